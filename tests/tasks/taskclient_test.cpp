// The tracker's own life beside the task table: startTask's own refusals,
// the lock-out wait's requests, the no-connection answers of the director's
// operations, the access check, the forced exit after a reset, the
// duplicate-user question, and the local tracker's queries over the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/vrerr.h"
#include "data/vrtaskstate.h"
#include "platform/vrlock.h"
#include "tasks/vrtaskfile.h"
#include "tasks/vrtasktracking.h"
#include "tasktest.h"

namespace vr {
namespace {

using test::HandRecord;
using test::kV15Header;
using test::TaskFolderTest;

// A tracker whose table operations only record what they were asked and
// answer as scripted: for startTask's and endTask's own logic.
class RecordingTracker : public TaskTrackingClient {
 public:
  // The window handle 0x10 is a made-up non-null value. It is only passed on and compared, as in
  // the forced-exit test, which expects it back in ListSpy's closed list.
  RecordingTracker() : TaskTrackingClient(20, reinterpret_cast<TaskWindow>(0x10), nullptr) {}
  // Notes each call as mode, "q" when quiet, and task id, so a quiet 'L' start of task 5 reads
  // "Lq5". It then answers with the next scripted number, or 0 once the script is used up.
  int addRecordToTable(const TaskRequest* request, bool quiet, TaskWindow, std::string*,
                       bool* listShown) override {
    starts.push_back(std::string(1, request->mode) + (quiet ? "q" : "") + std::to_string(request->taskId));
    if (!answers.empty()) {
      // The answer leaves the script before the list is opened, because the wait inside
      // showExclusiveList comes back to this method and must find the next answer at the front.
      const int a = answers.front();
      answers.erase(answers.begin());
      // Only a loud 'E' or 'O' start refused with more than 1 opens the list. The
      // waitingAtConflictList test stops the loud retry made during the wait from opening a second
      // list inside the first.
      if (a > 1 && !quiet && !waitingAtConflictList && (request->mode == 'E' || request->mode == 'O')) {
        *listShown = true;
        return showExclusiveList(request, nullptr);
      }
      return a;
    }
    return 0;
  }
  // Notes each end as mode and task id, with '*' where the caller gave no mode. The row always
  // counts as the login's last one.
  int delRecordInTable(TaskRequest* request, bool* lastRow, int32_t taskId, char mode) override {
    ends.push_back(std::string(1, mode == 0 ? '*' : mode) + std::to_string(taskId));
    // The mode goes back to endTask through the request. A caller that passes 0 thus learns from
    // lastMode which kind of task has ended, and so which counter or flag to take back.
    request->mode = mode == 0 ? lastMode : mode;
    *lastRow = true;
    return 0;
  }
  // These three answer without a task file, so no registration or login check gets in the way of
  // the start and end logic.
  bool taskRecordWritten() override { return true; }
  bool loginTaskCheck(bool) override { return true; }
  void resetUserByLogin(int32_t, bool) override {}

  std::vector<int> answers;
  std::vector<std::string> starts;
  std::vector<std::string> ends;
  char lastMode = 'M';
};

// Stands in for the list display for as long as it lives: the constructor installs it and keeps
// the interface it replaced, and the destructor puts that one back. Spies must therefore end in
// the reverse order of their making.
class ListSpy : public TaskListUi {
 public:
  ListSpy() { previous_ = setTaskListUi(this); }
  ~ListSpy() override { setTaskListUi(previous_); }
  int showConflictList(TaskTrackingClient* tracker, const TaskRequest& request, int, bool lockOut,
                       TaskWindow) override {
    shown.push_back(std::string(1, request.mode) + (lockOut ? "L" : ""));
    // Read while the list is up, since the starting task is known only during the start; after
    // startTask returns, startingRequest() is null again.
    startingWhileShown = tracker->getStartingTask().taskId;
    return answer;
  }
  void showActiveUserList(int system, TaskWindow) override { activeLists.push_back(system); }
  void requestClose(TaskWindow window) override { closed.push_back(window); }
  int answer = IDCANCEL;
  std::vector<std::string> shown;
  std::vector<int> activeLists;
  std::vector<TaskWindow> closed;
  int32_t startingWhileShown = 0;

 private:
  TaskListUi* previous_;
};

class TaskClientTest : public TaskFolderTest {
 protected:
  // The default id 5 is the one seen in the recorded strings, such as "O5" or "Kq5".
  static TaskRequest request(char mode, int32_t id = 5) {
    TaskRequest r;
    r.taskId = id;
    r.mode = mode;
    r.access = 'W';
    r.interSystem[0] = 'S';
    return r;
  }
};

// Each case first brings a fresh tracker into a running state and then tries one more start. The
// result tells the reasons apart: 3 when ordinary tasks block an exclusive one, 2 when an
// exclusive or lock-out task blocks the new one.
TEST_F(TaskClientTest, StartTasksOwnRefusals) {
  struct Case {
    const char* what;
    std::vector<char> running;
    char mode;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"an exclusive task beside a running one", {'M'}, 'O', 3,
       "This task cannot be started while other tasks are active."},
      {"anything while an exclusive task runs", {'E'}, 'M', 2,
       "This task cannot be started because an exclusive task is active."},
      {"a second lock-out", {'L'}, 'K', 2, "This task cannot be started while a lock out task is active."},
      {"a task beside a lock-out", {'L'}, 'S', 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTracker t;
    for (char m : c.running) {
      // The running task has id 1 and the one tried has id 5, so a refusal comes from the modes
      // and not from a repeated id.
      const TaskRequest r = request(m, 1);
      ASSERT_EQ(t.startTask(&r, true, nullptr, false, nullptr), 0);
    }
    // Drops the entries of the tasks started as preparation; otherwise the check that the table
    // was not asked would fail on them.
    t.starts.clear();
    ui_.boxes.clear();
    if (c.result != 0) ui_.answerBox(IDOK);
    std::string message;
    const TaskRequest r = request(c.mode);
    EXPECT_EQ(t.startTask(&r, false, nullptr, false, &message), c.result);
    EXPECT_EQ(message, c.text);
    if (c.result != 0) {
      EXPECT_TRUE(t.starts.empty());  // refused before the table is asked
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].text, c.text);
    }
  }
}

// Starts and ends a single task and then an exclusive one, checking the tracker's counter for the
// first and the shared exclusive flags for the second.
TEST_F(TaskClientTest, CountersAndFlagsFollowStartsAndEnds) {
  RecordingTracker t;
  const TaskRequest s = request('S');
  const TaskRequest p = request('P');
  ASSERT_EQ(t.startTask(&s, true, nullptr, false, nullptr), 0);
  EXPECT_EQ(t.singleTasks(), 1);
  // The end below passes mode 0, so the mode comes from the table's answer: 'S' takes the
  // single-task counter from 1 back to 0.
  t.lastMode = 'S';
  t.endTask(5, true, 0);
  EXPECT_EQ(t.singleTasks(), 0);
  ASSERT_EQ(t.startTask(&p, true, nullptr, false, nullptr), 0);
  EXPECT_TRUE(exclusiveTaskRunning);
  EXPECT_TRUE(exclusiveTaskKeepsLocking);  // bound to one login
  EXPECT_FALSE(exclusiveTaskCoversInstallation);
  // Here the caller names the mode itself, so lastMode, still 'S', plays no part and the exclusive
  // flags are cleared.
  t.endTask(5, true, 'P');
  EXPECT_FALSE(exclusiveTaskRunning);
  EXPECT_FALSE(t.isExclusiveActive());
}

// Follows a refused start through the wait: the first try, a quiet lock-out row, the list, the
// retry, and the end of the lock-out. The recorded strings fix both the order and the quietness of
// these steps.
TEST_F(TaskClientTest, ARefusedExclusiveStartWaitsBehindALockOutAndRetriesQuietly) {
  struct Case {
    char mode;
    int listAnswer;
    std::vector<std::string> starts;
    std::vector<std::string> ends;
    std::vector<std::string> lists;
  };
  const Case cases[] = {
      // 'O': the lock-out is 'L', read access, no system letters.
      {'O', IDCANCEL, {"O5", "Lq5", "Oq5"}, {"L5"}, {"OL"}},
      // 'E': a selective lock-out 'K'; nothing to show: the retry is loud.
      {'E', IDOK, {"E5", "Kq5", "E5"}, {"K5"}, {"EL"}},
      // 'P' is refused with its message only.
      {'P', IDCANCEL, {"P5"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingTracker t;
    ListSpy list;
    list.answer = c.listAnswer;
    // For 'O', "O5" takes the 4 and opens the list, "Lq5" takes the 0 and so the lock-out stands,
    // and "Oq5" takes the last 4, which becomes the result. 'P' uses the first answer only.
    t.answers = {4, 0, 4};
    // 'P' opens no list, so its refusal comes as a box that needs an answer.
    if (c.mode == 'P') ui_.answerBox(IDOK);
    const TaskRequest r = request(c.mode);
    EXPECT_EQ(t.startTask(&r, false, nullptr, false, nullptr), c.mode == 'P' ? 4 : 4);
    EXPECT_EQ(t.starts, c.starts);
    EXPECT_EQ(t.ends, c.ends);
    EXPECT_EQ(list.shown, c.lists);
    if (!c.lists.empty()) {
      EXPECT_EQ(list.startingWhileShown, 5);
    }
    // A failed wait must leave nothing behind: a lock-out, waiting mark or starting request that
    // stayed would affect the tracker's next start.
    EXPECT_FALSE(t.isLockoutActive());
    EXPECT_FALSE(t.isWaitingAtConflictList());
    EXPECT_EQ(t.startingRequest(), nullptr);
  }
}

// Without a director each operation must still return a definite value. The forms differ: -1 for
// the changing calls and getUserIDCount, 0 for getUserCount, an empty row for resetUser, null for
// the table, and false for the yes-or-no queries.
TEST_F(TaskClientTest, TheDirectorsOperationsGiveTheirNoConnectionAnswers) {
  RecordingTracker t;
  std::string message;
  TaskTableElement row;
  EXPECT_FALSE(t.isUserTaskActive(1, 1));
  EXPECT_EQ(t.addNewUser(&row, false, 0, &message), -1);
  EXPECT_EQ(message, "Missing connection to the director.");
  // Both faults are present here, the missing row and the missing connection; the text shows that
  // the row is checked first.
  EXPECT_EQ(t.addNewUser(nullptr, false, 0, &message), -1);
  EXPECT_EQ(message, "User info not provided.");
  // The connection text was already seen once above, so the string is emptied to make sure that
  // updNewUser writes it itself.
  message.clear();
  EXPECT_EQ(t.updNewUser(&row, 0, false, &message), -1);
  EXPECT_EQ(message, "Missing connection to the director.");
  EXPECT_TRUE(t.resetUser(&row, true, false) == TaskTableElement());
  EXPECT_EQ(t.addTableRec(&row, false, nullptr), -1);
  bool last = false;
  EXPECT_EQ(t.delTableRec(&row, false, false, &last), -1);
  EXPECT_EQ(t.getUserCount(1), 0);
  EXPECT_EQ(t.getUserIDCount(1, "X"), -1);
  EXPECT_FALSE(t.isSysTaskActive(1, 0));
  EXPECT_EQ(t.getFilteredTaskTable(0, true, false, false, &row), nullptr);
  EXPECT_FALSE(t.isCopyActive(&row));
  EXPECT_FALSE(t.isOtherTaskActive(1, 1, &message));
}

TEST_F(TaskClientTest, TheForcedExitShowsItsNoticeOnceAndClosesTheOwnerEachTime) {
  RecordingTracker t;
  ListSpy list;
  // One answer is enough for both exits, as the second shows no box.
  ui_.answerBox(IDOK);
  t.exitOnImproperReset();
  t.exitOnImproperReset();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, 3);
  EXPECT_EQ(list.closed.size(), 2u);
  EXPECT_EQ(list.closed[0], reinterpret_cast<TaskWindow>(0x10));
  // A missing request is a reset: logged once, then every start answers 1.
  EXPECT_EQ(t.startTask(nullptr, false, nullptr, false, nullptr), 1);
  EXPECT_TRUE(t.isReset());
  const TaskRequest r = request('M');
  // The request is valid this time; the 1 comes from the reset state, which stays with the
  // tracker.
  EXPECT_EQ(t.startTask(&r, false, nullptr, false, nullptr), 1);
  // Two forced exits and the two starts make three closes, not four: a start on a tracker already
  // reset does not always close the owner again.
  EXPECT_EQ(list.closed.size(), 3u);
}

bool noRights(int) { return false; }

TEST_F(TaskClientTest, TheAccessCheck) {
  RecordingTracker t;
  EXPECT_TRUE(t.checkUserAccess());  // the conversion's own system
  // From here the hook denies rights to whichever system is asked about, so the outcome depends on
  // the tracker and the user id.
  taskAccessHooks().anySystemRights = &noRights;
  TaskTracking billing(1, reinterpret_cast<TaskWindow>(0x20));
  ui_.answerBox(IDOK);
  EXPECT_FALSE(billing.checkUserAccess());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "User has no access rights to this system.  Access Denied.");
  currentUserId() = "";
  // The hook still denies, so this pass comes from the changed user id alone, and no further box
  // is expected.
  EXPECT_TRUE(billing.checkUserAccess());
  // The hooks outlive the test, so they go back to their defaults before another test runs.
  taskAccessHooks() = TaskAccessHooks();
}

TEST_F(TaskClientTest, ADuplicateUserIsAskedAboutOnlyWithAnOwnerWindow) {
  // Another login of the same user id in system 20.
  HandRecord other = HandRecord::conversionLogin(4);
  other.computer("\\\\OTHERPC");
  // Record 1 is the counter and record 2 the other login, which is why record 2 is read back
  // below.
  writeAll("vrtask.dat", kV15Header + HandRecord::counter(4).bytes + other.bytes);
  // That login is alive: its liveness byte is held.
  const int otherFd = ::open("vrtask.dat", O_RDWR | O_CLOEXEC);
  ASSERT_GE(otherFd, 0);
  // The liveness byte lies at kLivenessBase plus the login number, here 4, matching the login in
  // the record just written.
  ASSERT_EQ(lockRange(otherFd, kLivenessBase + 4, 1, LockMode::Exclusive, false), 0);
  {
    TaskTracking quiet(20, nullptr);
    EXPECT_TRUE(quiet.taskRecordWritten());  // accepted without a question
    EXPECT_TRUE(ui_.boxes.empty());
    TaskFileObj file;
    ASSERT_TRUE(file.readRec(2));
    EXPECT_EQ(file.rec()->int32("LOGIN_NUM"), 4);  // the other login stays
  }
  ListSpy list;
  struct Case {
    int answer;
    bool written;
    std::vector<int> lists;
  };
  // Yes registers and shows the active users, asking for system -1; No registers without the list;
  // Cancel refuses the registration.
  for (const Case& c : {Case{IDYES, true, {-1}}, Case{IDNO, true, {}}, Case{IDCANCEL, false, {}}}) {
    SCOPED_TRACE(c.answer);
    list.activeLists.clear();
    ui_.boxes.clear();
    ui_.answerBox(c.answer);
    // Made anew in each pass and destroyed at its end, so each answer meets a registration of its
    // own.
    TaskTracking asked(20, reinterpret_cast<TaskWindow>(0x30));
    EXPECT_EQ(asked.taskRecordWritten(), c.written);
    ASSERT_EQ(ui_.boxes.size(), 1u);  // a cancelled question shows nothing more
    EXPECT_EQ(ui_.boxes[0].caption, "Logon");
    EXPECT_EQ(ui_.boxes[0].style, 0x2233u);
    EXPECT_EQ(list.activeLists, c.lists);
  }
  ::close(otherFd);
}

// With the counter at 4 and Bob's row in record 2, this tracker registers as login 5 in record 3.
// The numbers expected below follow from that.
TEST_F(TaskClientTest, TheLocalTrackersQueriesReadTheFile) {
  HandRecord bob;
  bob.system(1).active(1).userId("BOB").userName("Bob").computer("\\\\OTHERPC").description("Posting")
      .mode('M').access('W').taskId(33219).login(4);
  writeAll("vrtask.dat", kV15Header + HandRecord::counter(4).bytes + bob.bytes);
  TaskTracking t(20, nullptr);
  ASSERT_TRUE(t.taskRecordWritten());
  std::string name;
  EXPECT_TRUE(t.isOtherTaskActive(20, 0, &name));
  EXPECT_EQ(name, "Bob");
  EXPECT_TRUE(t.isSysTaskActive(1, 33219));
  EXPECT_FALSE(t.isSysTaskActive(2, 0));
  EXPECT_EQ(t.getUserIDCount(1, "BOB"), 1);
  EXPECT_EQ(t.getUserCount(1), 0);
  // The conversion is registered but has not started its task, so its id is not found active.
  EXPECT_FALSE(t.isTaskActive(57346));
  TaskTableElement filter;
  // The returned table belongs to the caller, hence the unique_ptr.
  std::unique_ptr<TaskTrackingServer> all(t.getFilteredTaskTable(0, true, false, false, &filter));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->getElementCount(), 2);  // the counter is never listed
  // The error report's task table comes from the tracker.
  std::vector<ActiveTask> rows;
  ASSERT_NE(errorHandlerHooks().taskTable, nullptr);
  // With false the hook gives this login's own row only, number 5; with true it gives Bob's as
  // well, two in all.
  EXPECT_TRUE(errorHandlerHooks().taskTable(false, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].loginNumber, 5);
  rows.clear();
  EXPECT_TRUE(errorHandlerHooks().taskTable(true, &rows));
  EXPECT_EQ(rows.size(), 2u);
  // Renaming a login's records.
  TaskTableElement renamed = all->getNextRec(nullptr) != nullptr ? *t.ownTaskTable()->headOf(5)
                                                                  : TaskTableElement();
  // The row is a copy of the tracker's own entry for login 5, so the new name reaches the file
  // only through changeUserNameID.
  renamed.userName = "Renamed";
  t.changeUserNameID(&renamed);
  TaskFileObj file;
  ASSERT_TRUE(file.readRec(3));
  EXPECT_EQ(file.rec()->text("USER_NAME"), "Renamed");
  EXPECT_EQ(getTaskTracking(), &t);
}

TEST_F(TaskClientTest, TheLoginCheckRenamesTheLoginAndMeetsLockOuts) {
  TaskTracking t(20, nullptr);
  ASSERT_TRUE(t.taskRecordWritten());
  // Changed after the registration, so the record still holds the earlier name until
  // loginTaskCheck writes the new one.
  currentUserName() = "Renamed Conversion";
  EXPECT_TRUE(t.loginTaskCheck(false));
  {
    TaskFileObj file;
    ASSERT_TRUE(file.readRec(2));
    EXPECT_EQ(file.rec()->text("USER_NAME"), "Renamed Conversion");
  }
  // Another user's lock-out, alive on another workstation.
  HandRecord lock;
  lock.system(1).active(1).userId("BOB").userName("Bob").computer("\\\\OTHERPC").mode('L')
      .access('R').taskId(9).login(40);
  {
    TaskFileObj file;
    // The record buffer is prepared first and then overlaid with the hand-made bytes, which puts
    // the lock-out into the file without going through a tracker.
    file.rec()->initializeRecord();
    std::memcpy(file.rec()->buffer(), lock.bytes.data(), lock.bytes.size());
    file.appendRec();
  }
  // This tracker has no owner window, yet the lock-out refusal is shown as a box, unlike the
  // duplicate-user question.
  ui_.answerBox(IDOK);
  EXPECT_FALSE(t.loginTaskCheck(false));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Bob has locked the system.  Access Denied.");
}

}  // namespace
}  // namespace vr
