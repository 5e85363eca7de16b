// The director-backed tracker against the stand-in director: every remote
// operation's answer for each kind of reply, and the registration, start and
// end rules over the director's table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "channel/vrinstmon.h"
#include "channel/vrnetcom.h"
#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "support/director.h"
#include "channel/taskremote/vrtaskcmd.h"
#include "channel/taskremote/vrtaskremote.h"
#include "tasks/vrtaskserver.h"
#include "tasktest.h"

namespace vr::test {
namespace {

bool waitFor(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Records the Conflicting Activities list.
class ListUi : public TaskListUi {
 public:
  int showConflictList(TaskTrackingClient*, const TaskRequest& request, int, bool lockOut,
                       TaskWindow) override {
    ++shown;
    lastLockOut = lockOut;
    lastMode = request.mode;
    return answer;
  }
  int shown = 0;
  bool lastLockOut = false;
  char lastMode = 0;
  int answer = IDCANCEL;
};

class RemoteTracker : public TaskFolderTest {
 protected:
  void SetUp() override {
    TaskFolderTest::SetUp();
    ASSERT_NE(director_.port(), 0) << "vrdirector did not start";
    appState().currentUserId = "VRCONV15";
    mgr_.start();
    ConnectorAddress a;
    a.host = "127.0.0.1";
    a.port = director_.port();
    a.connectTimeoutMs = 3000;
    VrConnector* c = mgr_.createClientConnector(&a);
    mgr_.connectToService(c, "InstMonChannelService_V0.1");
    ASSERT_TRUE(waitFor([&] { return c->polledWaitForConnect() == 1; }));
    ASSERT_EQ(client_.create(c), 1);
    ASSERT_TRUE(client_.isConnected());
    previousList_ = setTaskListUi(&list_);
  }
  void TearDown() override {
    tracker_.reset();
    setTaskListUi(previousList_);
    client_.destroy(false);
    EXPECT_EQ(mgr_.stop(), 1);
    TaskFolderTest::TearDown();
  }
  DirectorTaskTracking& tracker() {
    if (!tracker_) tracker_ = std::make_unique<DirectorTaskTracking>(kConversionSystem, nullptr, &client_);
    return *tracker_;
  }
  // How many task commands the director has run so far.
  size_t commands() {
    EXPECT_TRUE(director_.command("table"));
    size_t n = 0;
    std::istringstream in(director_.seen());
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("task client=", 0) == 0) ++n;
    return n;
  }
  // The director's rows as "table" prints them now.
  std::vector<std::string> rows() {
    const size_t from = director_.seen().size();
    EXPECT_TRUE(director_.command("table"));
    std::vector<std::string> out;
    std::istringstream in(director_.seen().substr(from));
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("row ", 0) == 0) out.push_back(line);
    return out;
  }
  // Everything the director printed up to now.
  std::string seenNow() {
    EXPECT_TRUE(director_.command("table"));
    return director_.seen();
  }
  int loginOf(const std::string& spec) {
    EXPECT_TRUE(director_.command("login " + spec));
    const std::string seen = director_.seen();
    const size_t at = seen.rfind("login=");
    return std::atoi(seen.c_str() + at + 6);
  }
  static TaskRequest request(char mode, int32_t taskId = kConversionTaskId) {
    TaskRequest r;
    r.taskId = taskId;
    r.mode = mode;
    r.access = 'W';
    return r;
  }

  StandInDirector director_;
  VrConnectionManager mgr_;
  InstallationMonitorClient client_;
  ListUi list_;
  TaskListUi* previousList_ = nullptr;
  std::unique_ptr<DirectorTaskTracking> tracker_;
};

// ---- every remote operation for every kind of reply

struct Outcome {
  int result = 0;
  std::string text;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Outcome& v) { return o << v.result << " \"" << v.text << '"'; }

TEST_F(RemoteTracker, EveryOperationForEveryKindOfReply) {
  const int clerk = loginOf("CLERK 1 M 33");
  const char* kMissing = "Missing connection to the director.";
  const char* kLost = "Network connection may have been lost.";
  struct Op {
    const char* name;
    std::function<Outcome(TaskTrackingClient&)> call;
    // no connection, NullTaskCmdAck, TaskCmdError, the expected reply, another class
    Outcome answers[5];
  };
  auto row = [&] {
    TaskTableElement r;
    r.system = 20;
    r.userId = "VRCONV15";
    return r;
  };
  const Op ops[] = {
      {"isUserTaskActive", [&](TaskTrackingClient& t) { return Outcome{t.isUserTaskActive(clerk, 33), ""}; },
       {{0, ""}, {0, ""}, {0, ""}, {1, ""}, {0, ""}}},
      {"isSysTaskActive", [&](TaskTrackingClient& t) { return Outcome{t.isSysTaskActive(1, 33), ""}; },
       {{0, ""}, {0, ""}, {0, ""}, {1, ""}, {0, ""}}},
      {"getUserCount", [&](TaskTrackingClient& t) { return Outcome{t.getUserCount(1), ""}; },
       {{0, ""}, {0, ""}, {0, ""}, {1, ""}, {0, ""}}},
      {"getUserIDCount", [&](TaskTrackingClient& t) { return Outcome{t.getUserIDCount(1, "CLERK"), ""}; },
       {{-1, ""}, {-1, ""}, {-1, ""}, {1, ""}, {0, ""}}},
      {"addNewUser",
       [&](TaskTrackingClient& t) {
         TaskTableElement r = row();
         std::string m = "before";
         const int res = t.addNewUser(&r, false, 0, &m);
         return Outcome{res, m};
       },
       {{-1, kMissing}, {-1, kLost}, {-1, kLost}, {0, ""}, {-1, kLost}}},
      {"updNewUser",
       [&](TaskTrackingClient& t) {
         TaskTableElement r = row();
         std::string m = "before";
         const int res = t.updNewUser(&r, 0, false, &m);
         return Outcome{res, m};
       },
       // The director's refusal and its text come through (the user was
       // registered just before).
       {{-1, kMissing}, {-1, kLost}, {-1, kLost}, {2, "Duplicate users not allowed.  Access Denied."},
        {-1, kLost}}},
      {"addTableRec",
       [&](TaskTrackingClient& t) {
         TaskTableElement r = row();
         r.login = clerk;
         r.mode = 'M';
         std::string m = "before";
         const int res = t.addTableRec(&r, false, &m);
         return Outcome{res, m};
       },
       {{-1, kMissing}, {-1, kLost}, {-1, kLost}, {0, ""}, {-1, kLost}}},
      {"delTableRec",
       [&](TaskTrackingClient& t) {
         TaskTableElement r;
         r.login = clerk;
         r.taskId = 33;
         r.mode = 0;
         bool last = false;
         const int res = t.delTableRec(&r, false, true, &last);
         return Outcome{res, std::string(1, r.mode != 0 ? r.mode : '0')};
       },
       {{-1, "0"}, {-1, "0"}, {-1, "0"}, {0, "M"}, {-1, "0"}}},
      {"resetUser",
       [&](TaskTrackingClient& t) {
         TaskTableElement r;
         r.login = clerk;
         const TaskTableElement got = t.resetUser(&r, true, false);
         return Outcome{got.login, got.userId};
       },
       {{0, ""}, {0, ""}, {0, ""}, {clerk, "CLERK"}, {0, ""}}},
      {"getFilteredTaskTable",
       [&](TaskTrackingClient& t) {
         TaskTableElement filter;
         std::unique_ptr<TaskTrackingServer> table(t.getFilteredTaskTable(0, true, false, false, &filter));
         return Outcome{table ? table->getElementCount() : -1, ""};
       },
       // The other login's two rows and the one registered above.
       {{-1, ""}, {-1, ""}, {-1, ""}, {3, ""}, {-1, ""}}},
  };
  const char* replies[5] = {nullptr, "NullTaskCmdAck", "TaskCmdError", "none", "TaskCmdAck"};
  for (int column = 0; column < 5; ++column) {
    SCOPED_TRACE(replies[column] == nullptr ? "no connection" : replies[column]);
    if (replies[column] != nullptr) {
      ASSERT_TRUE(director_.command(std::string("reply TaskTrackProc ") + replies[column]));
    }
    for (const Op& op : ops) {
      SCOPED_TRACE(op.name);
      DirectorTaskTracking t(kConversionSystem, nullptr, column == 0 ? nullptr : &client_);
      EXPECT_EQ(op.call(t), op.answers[column]);
    }
  }
  // The replies the director was made to give were all taken: the channel
  // holds nothing more.
  EXPECT_EQ(client_.getMsg(static_cast<uint32_t>(client_.taskChannel())), nullptr);
  EXPECT_TRUE(ui_.reports.empty());
}

// ---- registration, starts and ends

TEST_F(RemoteTracker, RegistrationStartAndEnd) {
  ASSERT_TRUE(tracker().taskRecordWritten());
  EXPECT_TRUE(tracker().isRegistered());
  EXPECT_GT(taskUserNumber, 0);
  ASSERT_NE(tracker().ownTaskTable(), nullptr);
  EXPECT_EQ(tracker().ownTaskTable()->getElementCount(), 1);
  const TaskRequest multiple = request('M', 40000);
  ASSERT_EQ(tracker().startTask(&multiple, false, nullptr, false, nullptr), 0);
  EXPECT_EQ(tracker().multipleTasks(), 1);
  // 'O' beside this program's own 'M': refused here, nothing sent.
  const size_t before = commands();
  const TaskRequest whole = request('O');
  std::string message;
  ui_.answerBox(IDOK);
  EXPECT_EQ(tracker().startTask(&whole, false, nullptr, false, &message), 3);
  EXPECT_EQ(message, "This task cannot be started while other tasks are active.");
  EXPECT_EQ(commands(), before);
  // 'F': the fast flag of every later row, no counter.
  const TaskRequest fast = request('F', 40001);
  ASSERT_EQ(tracker().startTask(&fast, false, nullptr, false, nullptr), 0);
  EXPECT_TRUE(tracker().isFastMode());
  EXPECT_EQ(tracker().multipleTasks(), 1);
  EXPECT_FALSE(tracker().isExclusiveActive());
  tracker().endTask(40000, true, 'M');
  EXPECT_EQ(tracker().multipleTasks(), 0);
  // The destructor resets the login: nothing of ours stays.
  EXPECT_EQ(rows().size(), 1u);
  tracker_.reset();
  EXPECT_TRUE(rows().empty());
}

TEST_F(RemoteTracker, DuplicateUserWithoutOwnerIsRegisteredWithForceAtOnce) {
  loginOf("VRCONV15 20 - 0");
  ASSERT_TRUE(tracker().taskRecordWritten());
  EXPECT_TRUE(ui_.boxes.empty());
  // Refused as a duplicate (2), then registered with force.
  const std::string seen = seenNow();
  EXPECT_NE(seen.find("task client=1 TaskCmd_AddNewUser id="), std::string::npos);
  const size_t first = seen.find("TaskCmd_AddNewUser id=");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(seen.substr(seen.find("result=", first), 8), "result=2");
  const size_t second = seen.find("TaskCmd_AddNewUser id=", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(seen.substr(seen.find("result=", second), 8), "result=0");
}

TEST_F(RemoteTracker, RefusedWholeInstallationStartShowsTheListAndRetries) {
  ASSERT_TRUE(tracker().taskRecordWritten());
  loginOf("CLERK 1 - 0");
  // The list shown (IDCANCEL): the retry is quiet. The list with nothing to
  // show (IDOK at once): the retry's refusal is shown.
  for (const int answer : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(answer == IDCANCEL ? "shown" : "nothing to show");
    list_.shown = 0;
    list_.answer = answer;
    ui_.boxes.clear();
    if (answer == IDOK) ui_.answerBox(IDOK);
    const TaskRequest whole = request('O');
    EXPECT_NE(tracker().startTask(&whole, false, nullptr, false, nullptr), 0);
    // The lock-out row ('L' for 'O') was registered, so the list came up
    // for the requested task.
    ASSERT_EQ(list_.shown, 1);
    EXPECT_TRUE(list_.lastLockOut);
    EXPECT_EQ(list_.lastMode, 'O');
    EXPECT_EQ(ui_.boxes.size(), answer == IDOK ? 1u : 0u);
    // The lock-out ended again; only the other login's row and ours stay.
    EXPECT_FALSE(tracker().isLockoutActive());
    EXPECT_FALSE(tracker().isWaitingAtConflictList());
    EXPECT_FALSE(tracker().isExclusiveActive());
    for (const std::string& r : rows()) EXPECT_EQ(r.find("mode=L"), std::string::npos) << r;
  }
}

TEST_F(RemoteTracker, RefusedLoginBoundStartShowsOnlyTheMessage) {
  ASSERT_TRUE(tracker().taskRecordWritten());
  const TaskRequest first = request('P', 40002);
  ASSERT_EQ(tracker().startTask(&first, false, nullptr, false, nullptr), 0);
  ui_.answerBox(IDOK);
  const TaskRequest second = request('P', 40003);
  EXPECT_NE(tracker().startTask(&second, false, nullptr, false, nullptr), 0);
  EXPECT_EQ(list_.shown, 0);
}

TEST_F(RemoteTracker, LoginDroppedAtTheDirectorEndsInTheResetLog) {
  ASSERT_TRUE(tracker().taskRecordWritten());
  const TaskRequest multiple = request('M', 40000);
  ASSERT_EQ(tracker().startTask(&multiple, false, nullptr, false, nullptr), 0);
  ASSERT_TRUE(director_.command("drop " + std::to_string(taskUserNumber)));
  ui_.answerBox(IDOK);  // the notice
  tracker().endTask(40000, true, 'M');
  EXPECT_TRUE(tracker().isReset());
  EXPECT_EQ(tracker().multipleTasks(), 1);  // unchanged
  const std::string log = readAll("reset.log");
  // One line for each row this login had: the task and the login row
  // before, as last fetched.
  EXPECT_NE(log.find("was reset while in"), std::string::npos) << log;
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "System activity information has been reset.  You will have to exit the program.");
  // Later ends: no second notice, no second log.
  tracker().endTask(40000, true, 'M');
  EXPECT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(readAll("reset.log"), log);
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// The error report's task table: the director is asked on the main thread
// only; a report on another thread lists the rows last fetched.
TEST_F(RemoteTracker, ErrorReportTaskTableAsksTheDirectorOnlyOnTheMainThread) {
  ASSERT_TRUE(tracker().taskRecordWritten());
  loginOf("CLERK 1 M 33");
  const std::thread::id previousMain = appState().mainThreadId;
  appState().mainThreadId = std::this_thread::get_id();
  ASSERT_NE(errorHandlerHooks().taskTable, nullptr);
  std::vector<ActiveTask> here;
  EXPECT_TRUE(errorHandlerHooks().taskTable(true, &here));
  EXPECT_EQ(here.size(), 2u);  // the director's whole table
  const size_t before = commands();
  std::vector<ActiveTask> there;
  bool answered = false;
  std::thread other([&] { answered = errorHandlerHooks().taskTable(true, &there); });
  other.join();
  appState().mainThreadId = previousMain;
  EXPECT_TRUE(answered);
  ASSERT_EQ(there.size(), 1u);  // this login's row only
  EXPECT_EQ(there[0].userId, "VRCONV15");
  EXPECT_EQ(commands(), before);  // nothing asked of the director
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

TEST_F(RemoteTracker, DuplicateUserWithOwnerAsksFirst) {
  loginOf("VRCONV15 20 - 0");
  int owner = 0;
  struct Case {
    int answer;
    bool registered;
  };
  for (const Case c : {Case{IDCANCEL, false}, Case{IDNO, true}}) {
    SCOPED_TRACE(c.answer);
    ui_.boxes.clear();
    ui_.answerBox(c.answer);
    DirectorTaskTracking t(kConversionSystem, &owner, &client_);
    EXPECT_EQ(t.taskRecordWritten(), c.registered);
    ASSERT_GE(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].caption, "Logon");
    EXPECT_EQ(ui_.boxes[0].style, 0x2233u);
    EXPECT_EQ(ui_.boxes.size(), 1u);  // cancelled: nothing more is shown
  }
}

TEST_F(RemoteTracker, LoginRecheck) {
  ASSERT_TRUE(tracker().taskRecordWritten());
  EXPECT_TRUE(tracker().loginTaskCheck(false));
  EXPECT_TRUE(ui_.boxes.empty());
  // A connection that is gone: the message is shown, the login may not go on.
  ASSERT_TRUE(director_.command("reply TaskTrackProc NullTaskCmdAck"));
  ui_.answerBox(IDOK);
  EXPECT_FALSE(tracker().loginTaskCheck(false));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Network connection may have been lost.");
  ASSERT_TRUE(director_.command("reply TaskTrackProc none"));
}

}  // namespace
}  // namespace vr::test
