// Several processes on one task file: forked children synchronised through
// pipes (every wait bounded). A super-exclusive task refuses registrations;
// the conversion's start waits at the Conflicting Activities list behind its
// lock-out row until the other login has gone; concurrent registrations get
// unique login numbers; a killed process's records are freed (and logged)
// when they belong to this workstation or this program, and kept otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/vrappstate.h"
#include "data/vrtaskstate.h"
#include "support/childwait.h"
#include "tasks/vrtaskfile.h"
#include "tasks/vrtasktracking.h"
#include "tasktest.h"

namespace vr {
namespace {

using test::ChildLink;
using test::TaskFolderTest;

TaskRequest conversionRequest() {
  TaskRequest r;
  r.taskId = kConversionTaskId;
  r.mode = 'O';
  r.access = 'W';
  return r;
}

// The active records of the task file other than the counter, as rows.
std::vector<TaskTableElement> activeRows() {
  std::vector<TaskTableElement> rows;
  TaskFileObj file;
  for (int n = 1; n <= file.recordCount(); ++n) {
    if (file.readRec(n) && file.isActive() && !file.isCounter()) rows.push_back(file.currentRow());
  }
  return rows;
}

int32_t lastLoginIssued() {
  TaskFileObj file;
  for (int n = 1; n <= file.recordCount(); ++n) {
    if (file.readRec(n) && file.isCounter()) return file.rec()->int32("TASK_ID");
  }
  return -1;
}

class TaskProcessTest : public TaskFolderTest {};

TEST_F(TaskProcessTest, ARunningSuperExclusiveTaskRefusesRegistrationAndNothingIsWritten) {
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 1;
    {
      TaskTracking tracker(20, nullptr);
      const TaskRequest request = conversionRequest();
      if (tracker.taskRecordWritten() && tracker.startTask(&request, true, nullptr, false, nullptr) == 0 &&
          link.send('O') && link.expect('E')) {
        tracker.endTask(kConversionTaskId, true, 0);
        rc = 0;
      }
    }
    ::_exit(rc);
  }
  ASSERT_TRUE(link.expect('O'));
  const std::string before = taskFile();
  {
    TaskFileObj file;
    std::string message;
    EXPECT_EQ(file.addToFile(20, false, &message), ADDTOFILE_BLOCKED);
    EXPECT_EQ(message, "Version 15 Conversion is accessing files using\nVersion 15 Conversion.");
  }
  {
    TaskTracking tracker(20, nullptr);
    EXPECT_FALSE(tracker.taskRecordWritten());  // no owner window: no box
  }
  EXPECT_EQ(taskFile(), before);
  ASSERT_TRUE(link.send('E'));
  EXPECT_EQ(link.wait(), 0);
  EXPECT_TRUE(activeRows().empty());
  EXPECT_TRUE(ui_.boxes.empty());
}

// The Conflicting Activities list as a test script: each refresh is one tick
// of the list's timer, driven by the test instead of a clock.
class ScriptedConflictList : public TaskListUi {
 public:
  explicit ScriptedConflictList(ChildLink& other) : other_(other) { previous_ = setTaskListUi(this); }
  ~ScriptedConflictList() override { setTaskListUi(previous_); }

  int showConflictList(TaskTrackingClient* tracker, const TaskRequest& request, int, bool lockOut,
                       TaskWindow) override {
    ++shown;
    lockOutShown = lockOut;
    requestShown = request.taskId;
    // First tick: the other login conflicts; this login's lock-out row is
    // in the file.
    conflictsAtFirstTick = conflicts(tracker);
    for (const TaskTableElement& r : activeRows()) {
      if (r.login == taskUserNumber && r.mode == 'L' && r.access == 'R') lockOutRowSeen = true;
    }
    // The other program tries a task of its own meanwhile, then ends.
    if (!other_.send('T') || !other_.receiveValue(otherStartResult)) return IDCANCEL;
    if (!other_.send('E') || !other_.expect('D')) return IDCANCEL;
    // Next tick: nothing conflicts any more; the list closes itself.
    conflictsAtLastTick = conflicts(tracker);
    return IDCANCEL;
  }

  int shown = 0;
  bool lockOut = false;
  bool lockOutShown = false;
  int32_t requestShown = 0;
  int conflictsAtFirstTick = -1;
  int conflictsAtLastTick = -1;
  bool lockOutRowSeen = false;
  int32_t otherStartResult = -1;

 private:
  static int conflicts(TaskTrackingClient* tracker) {
    const TaskTableElement filter = tracker->getStartingTask();
    std::unique_ptr<TaskTrackingServer> table(tracker->getFilteredTaskTable(0, true, true, false, &filter));
    return table ? table->getElementCount() : -1;
  }
  ChildLink& other_;
  TaskListUi* previous_;
};

TEST_F(TaskProcessTest, TheStartWaitsBehindItsLockOutUntilTheOtherLoginHasGone) {
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 1;
    {
      currentUserId() = "ALICE";
      currentUserName() = "Alice";
      appState().currentProductId = 1;
      TaskTracking tracker(1, nullptr);
      if (tracker.taskRecordWritten() && link.send('R') && link.expect('T')) {
        TaskRequest task;
        task.taskId = 700;
        task.mode = 'M';
        task.access = 'W';
        const int32_t result = tracker.startTask(&task, true, nullptr, false, nullptr);
        if (link.sendValue(result) && link.expect('E')) rc = 0;
      }
    }
    // The tracker has gone with its records.
    if (rc == 0 && !link.send('D')) rc = 1;
    ::_exit(rc);
  }
  ASSERT_TRUE(link.expect('R'));
  TaskTracking tracker(20, nullptr);
  ASSERT_TRUE(tracker.taskRecordWritten());
  ScriptedConflictList list(link);
  const TaskRequest request = conversionRequest();
  EXPECT_EQ(tracker.startTask(&request, false, nullptr, false, nullptr), 0);
  EXPECT_EQ(link.wait(), 0);
  EXPECT_EQ(list.shown, 1);
  EXPECT_TRUE(list.lockOutShown);
  EXPECT_EQ(list.requestShown, kConversionTaskId);
  EXPECT_EQ(list.conflictsAtFirstTick, 1);
  EXPECT_TRUE(list.lockOutRowSeen);
  EXPECT_EQ(list.otherStartResult, 4);  // the other program met the lock-out
  EXPECT_EQ(list.conflictsAtLastTick, 0);
  // Started: the conversion's row alone, the lock-out ended again.
  const std::vector<TaskTableElement> rows = activeRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mode, 'O');
  EXPECT_EQ(rows[0].login, taskUserNumber);
  EXPECT_TRUE(tracker.isExclusiveActive());
  EXPECT_FALSE(tracker.isLockoutActive());
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(TaskProcessTest, EightProcessesRegisteringAtOnceGetUniqueLoginNumbers) {
  constexpr int kChildren = 8;
  constexpr int kRounds = 50;
  std::vector<std::unique_ptr<ChildLink>> links;
  for (int c = 0; c < kChildren; ++c) {
    links.push_back(std::make_unique<ChildLink>());
    ChildLink& link = *links.back();
    ASSERT_TRUE(link.ok());
    const pid_t pid = link.fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 0;
      if (!link.expect('G')) ::_exit(1);
      for (int i = 0; i < kRounds && rc == 0; ++i) {
        TaskTracking tracker(20, nullptr);
        if (!tracker.taskRecordWritten() || !link.sendValue(taskUserNumber)) rc = 1;
      }
      ::_exit(rc);
    }
  }
  for (auto& link : links) ASSERT_TRUE(link->send('G'));
  std::set<int32_t> logins;
  for (auto& link : links) {
    for (int i = 0; i < kRounds; ++i) {
      int32_t login = 0;
      ASSERT_TRUE(link->receiveValue(login));
      EXPECT_TRUE(logins.insert(login).second) << "login " << login << " issued twice";
    }
  }
  for (auto& link : links) EXPECT_EQ(link->wait(), 0);
  EXPECT_EQ(logins.size(), static_cast<size_t>(kChildren * kRounds));
  EXPECT_EQ(*logins.begin(), 1);
  EXPECT_EQ(*logins.rbegin(), kChildren * kRounds);
  EXPECT_EQ(lastLoginIssued(), kChildren * kRounds);
  EXPECT_TRUE(activeRows().empty());
}

// The logins "recorded" by the killed process's run, as the conversion's
// run marker would name them.
std::vector<OwnLogin> g_recorded;
std::vector<OwnLogin> recordedLogins() { return g_recorded; }

// A process killed while registered: its records are freed (one reset.log
// line each) only when they are proven this program's own: its run recorded
// the login, task and user id with this computer's full host name, and
// nobody holds the login's liveness byte. That holds in a version-14 task
// file too, which names no computer. Every other record stays until a
// person resets it: another program holds no liveness lock, another
// computer's locks are not seen, a computer name cut to 15 characters is
// no proof (two hosts alike in their first 15 characters never free each
// other's record), and neither is a login recorded in a task file since
// replaced. A record kept says who holds it and the one thing that clears
// it on this computer: the start on the computer whose run recorded it, or
// a reset in another program's list.
TEST_F(TaskProcessTest, AKilledProcesssRecordsAreFreedOnlyWhenProvenOurs) {
  struct Case {
    const char* what;
    const char* computer;  // of the killed process
    const char* host;      // of the killed process
    int16_t system;
    bool v14;              // a version-14 task file (no computer names)
    const char* recordedHost;  // the host its run recorded; null: none recorded
    bool freed;
    bool otherFile = false;    // recorded in a task file since replaced
    // Recorded by an earlier build, in its form with the device number in
    // front, through a mount with another device number, and without a
    // machine id: no proof.
    bool earlierBuild = false;
    // Recorded by another computer of this computer's host name (another
    // machine id).
    bool twin = false;
  };
  const char* here = "testpc.example.org";
  const char* alike1 = "paralegal-station-1";
  const char* alike2 = "paralegal-station-2";
  const Case cases[] = {
      {"this program holding 'O', recorded", "\\\\TESTPC", here, 20, false, here, true},
      {"this program holding 'O' in a version-14 file, recorded", "\\\\TESTPC", here, 20, true, here, true},
      {"this program holding 'O', not recorded", "\\\\TESTPC", here, 20, false, nullptr, false},
      {"this program holding 'O' in a version-14 file, not recorded", "\\\\TESTPC", here, 20, true, nullptr, false},
      {"this program on another workstation", "\\\\OTHERPC", "otherpc.example.org", 20, false,
       "otherpc.example.org", false},
      {"this program on a computer alike in its first 15 characters", "\\\\PARALEGAL-STATI", alike2, 20, false,
       alike2, false},
      {"the same in a version-14 file", "\\\\PARALEGAL-STATI", alike2, 20, true, alike2, false},
      {"this program holding 'O', recorded in a task file since replaced", "\\\\TESTPC", here, 20, false, here,
       false, true},
      {"recorded in a version-14 task file since replaced", "\\\\TESTPC", here, 20, true, here, false, true},
      {"recorded by an earlier build through another device number", "\\\\TESTPC", here, 20, false, here, false,
       false, true},
      {"the same in a version-14 file", "\\\\TESTPC", here, 20, true, here, false, false, true},
      {"recorded by another computer of this computer's name", "\\\\TESTPC", here, 20, false, here, false, false,
       false, true},
      {"the same in a version-14 file", "\\\\TESTPC", here, 20, true, here, false, false, false, true},
      {"recorded by an earlier build in a task file since replaced", "\\\\TESTPC", here, 20, false, here, false,
       true, true},
      {"another program of this workstation", "\\\\TESTPC", here, 1, false, here, false},
      {"another program of another workstation", "\\\\OTHERPC", "otherpc.example.org", 1, false,
       "otherpc.example.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("vrtask.dat");
    std::filesystem::remove("reset.log");
    if (c.v14) writeAll("vrtask.dat", test::HandRecord::counter(0, false).bytes);
    // This computer: the first of the two alike when the other one ran.
    const bool alike = std::string(c.host) == alike2;
    const std::string ourHost = alike ? alike1 : here;
    const std::string ourComputer = alike ? "\\\\PARALEGAL-STATI" : "\\\\TESTPC";
    ChildLink link;
    ASSERT_TRUE(link.ok());
    const pid_t pid = link.fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string computer = c.computer;
      const std::string host = c.host;
      setTaskComputerName(&computer);
      setTaskHostName(&host);
      appState().currentProductId = c.system;
      auto* tracker = new TaskTracking(c.system, nullptr);  // never destroyed: the process is killed
      const TaskRequest request = conversionRequest();
      const bool ok = tracker->taskRecordWritten() &&
                      (c.system != 20 || tracker->startTask(&request, true, nullptr, false, nullptr) == 0);
      if (!ok || !link.send('H')) ::_exit(1);
      link.expect('X');  // until killed
      ::_exit(2);
    }
    ASSERT_TRUE(link.expect('H'));
    const std::vector<TaskTableElement> held = activeRows();
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(link.wait(), 128 + SIGKILL);

    g_recorded.clear();
    std::string identity = c.otherFile ? std::string("1d4c.65f0a1b2.0") : TaskFileObj().identity();
    ASSERT_FALSE(identity.empty());
    if (c.earlierBuild) identity = "fd.13." + identity;
    if (c.recordedHost != nullptr)
      g_recorded.push_back({held[0].login, kConversionTaskId, c.recordedHost, "VRCONV15", identity,
                            c.earlierBuild                              ? std::string()
                            : c.recordedHost == ourHost && !c.twin ? test::kTestMachineId
                                                                        : test::kOtherMachineId,
                            {}});
    setOwnLoginsSource(recordedLogins);
    setTaskHostName(&ourHost);
    setTaskComputerName(&ourComputer);
    {
      TaskTracking tracker(20, nullptr);
      // A kept 'O' row refuses the registration, any other kept row the start.
      const bool registers = c.freed || c.system != 20;
      ASSERT_EQ(tracker.taskRecordWritten(), registers);
      const TaskRequest request = conversionRequest();
      if (registers) {
        if (!c.freed) ui_.answerBox(IDOK);  // the refusal of the start
        EXPECT_EQ(tracker.startTask(&request, false, nullptr, false, nullptr), c.freed ? 0 : 4);
      } else {
        // The refusal names the holder, its computer where the file names
        // it, and what the person can do.
        const std::string& why = tracker.getMessage();
        EXPECT_EQ(why.rfind("Version 15 Conversion is accessing files using\nVersion 15 Conversion.", 0), 0u) << why;
        EXPECT_NE(why.find(c.v14 ? std::string("The task file does not name the computer it runs on.")
                                 : "It runs on the computer " + std::string(c.computer) + "."),
                  std::string::npos)
            << why;
        EXPECT_NE(why.find("(user VRCONV15, login " + std::to_string(held[0].login) + ")"), std::string::npos) << why;
        const bool elsewhere = c.recordedHost != nullptr && !c.otherFile && !c.earlierBuild && ourHost != c.recordedHost;
        const std::string recordedOn = c.recordedHost == nullptr ? std::string()
                                       : c.recordedHost == ourHost && !c.earlierBuild && !c.twin
                                           ? "this computer (" + ourHost + ")"
                                           : "the computer " + std::string(c.recordedHost);
        EXPECT_NE(why.find(elsewhere ? "start Version 15 Conversion again on the computer " + std::string(c.recordedHost) +
                                           ", which clears it"
                           : c.otherFile ? "The run marker names it a login of " + recordedOn +
                                               " in another task file: the folder was copied, or \"vrtask.dat\" "
                                               "replaced, since that run, so no computer can prove it a stopped run "
                                               "of its own."
                           : c.earlierBuild ? "The run marker names it a login of a computer named " + ourHost +
                                                  " (this computer's name), recorded without the computer's machine "
                                                  "id (by an earlier build of the program, or on a computer that has "
                                                  "none), so no computer can prove it a stopped run of its own."
                           : c.twin ? "The run marker names the computer " + ourHost + " with the machine id " +
                                          test::kOtherMachineId + " (another computer of this computer's name, whose "
                                          "machine id is " + test::kTestMachineId + ") as the one it runs on.  When no "
                                          "Version 15 Conversion runs there, it was stopped before its end: start "
                                          "Version 15 Conversion again on that computer, which clears it"
                                    : std::string("No computer can prove it a stopped run of its own.")),
                  std::string::npos)
            << why;
        // Also where the computer that can clear it no longer starts the
        // program: the task file moved out.
        EXPECT_NE(why.find("hen no Version 15 Conversion runs on any computer, have every user close the programs "
                             "of the suite on every computer, then move \"vrtask.dat\" out of the data folder"),
                  std::string::npos)
            << why;
      }
      const std::string log = readAll("reset.log");
      if (c.freed) {
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
        if (!c.v14) EXPECT_NE(log.find(std::string("Computer: ") + c.computer), std::string::npos) << log;
        EXPECT_NE(log.find("was reset while in " + held[0].description), std::string::npos) << log;
      } else {
        EXPECT_TRUE(log.empty()) << log;
        bool kept = false;
        for (const TaskTableElement& r : activeRows()) kept = kept || r.login == held[0].login;
        EXPECT_TRUE(kept);
      }
      if (c.freed) tracker.endTask(kConversionTaskId, true, 0);
    }
    const std::string testpc = "\\\\TESTPC";
    const std::string testHost = here;
    setTaskComputerName(&testpc);
    setTaskHostName(&testHost);
    setOwnLoginsSource(nullptr);
    ui_.boxes.clear();
  }
}


std::vector<OwnLogin> loginsOfTheFile();
// The logins recorded as the conversion's run marker records them, in a
// file of the data folder that every process (every "computer") shares:
// "<login> <host> <file identity>" lines. A login given drops every other
// computer's line naming it, whatever file that line names.
void recordToFile(LoginEvent event, int32_t login, const std::string& file) {
  const std::string host = taskHostName();
  std::vector<OwnLogin> kept;
  for (const OwnLogin& o : loginsOfTheFile()) {
    if (o.login == login && ((event == LoginEvent::Refused && o.host == host && o.file == file) ||
                             (event == LoginEvent::Given && o.host != host)))
      continue;
    kept.push_back(o);
  }
  if (event == LoginEvent::Foreseen) kept.push_back({login, kConversionTaskId, host, "VRCONV15", file, taskMachineId(), {}});
  std::ofstream out("own.txt", std::ios::trunc);
  for (const OwnLogin& o : kept) out << o.login << ' ' << o.host << ' ' << o.file << ' ' << o.machine << '\n';
}
std::vector<OwnLogin> loginsOfTheFile() {
  std::vector<OwnLogin> out;
  std::ifstream in("own.txt");
  OwnLogin o;
  while (in >> o.login >> o.host >> o.file >> o.machine) {
    o.taskId = kConversionTaskId;
    o.userId = "VRCONV15";
    out.push_back(o);
  }
  return out;
}

// Two computers and a holder: a start on host A is refused while another
// user holds the data and dies with its refusal up (and another start of A
// died between recording the number it foresaw and writing its record);
// once the holder has gone, host B's conversion is given the login number
// A's starts foresaw, and runs on (B is another computer: its liveness lock is not seen
// here, as if it had been killed). A's next start must not take B's live
// record for its own: nothing is freed, the start is refused, and the box
// names the computer B as the one to clear it on. In a version-14 task file
// (no computer names) and in a version-15 one where the two computers'
// names are alike in their first 15 characters.
TEST_F(TaskProcessTest, ARefusedStartThatDiedNeverFreesAnotherComputersLogin) {
  struct Case {
    const char* what;
    bool v14;
    const char* hostA;
    const char* hostB;
  };
  const Case cases[] = {
      {"a version-14 task file", true, "host-a.example.org", "host-b.example.org"},
      {"computer names alike in their first 15 characters", false, "paralegal-station-1", "paralegal-station-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("vrtask.dat");
    std::filesystem::remove("reset.log");
    std::filesystem::remove("own.txt");
    if (c.v14) writeAll("vrtask.dat", test::HandRecord::counter(0, false).bytes);
    const std::string computer = "\\\\PARALEGAL-STATI";  // both, cut to 15 characters
    // Runs body in a child on host; the child tells 'D' when body is done
    // and then waits until it is told 'X' (then leaves with its tracker's
    // end) or killed.
    const auto onHost = [&](ChildLink& link, const std::string& host, const std::function<bool(TaskTracking&)>& body) {
      const pid_t pid = link.fork();
      if (pid != 0) return pid;
      setTaskComputerName(&computer);
      setTaskHostName(&host);
      const std::string machine = host == c.hostA ? test::kTestMachineId : test::kOtherMachineId;
      setTaskMachineId(&machine);
      setOwnLoginsSource(loginsOfTheFile);
      setLoginEventHook(recordToFile);
      int rc = 1;
      {
        TaskTracking tracker(20, nullptr);
        if (body(tracker) && link.send('D') && link.expect('X')) rc = 0;
        tracker.endTask(kConversionTaskId, true, 0);
      }
      ::_exit(rc);
    };
    const TaskRequest request = conversionRequest();
    const auto converts = [&request](TaskTracking& t) {
      return t.taskRecordWritten() && t.startTask(&request, true, nullptr, false, nullptr) == 0;
    };
    ChildLink holder, a, b;
    ASSERT_TRUE(holder.ok() && a.ok() && b.ok());
    ASSERT_GE(onHost(holder, "holder.example.org", converts), 0);
    ASSERT_TRUE(holder.expect('D'));
    // A's start, refused; killed with its refusal up.
    const pid_t pidA = onHost(a, c.hostA, [](TaskTracking& t) { return !t.taskRecordWritten(); });
    ASSERT_GE(pidA, 0);
    ASSERT_TRUE(a.expect('D'));
    ASSERT_EQ(::kill(pidA, SIGKILL), 0);
    EXPECT_EQ(a.wait(), 128 + SIGKILL);
    ASSERT_TRUE(holder.send('X'));
    EXPECT_EQ(holder.wait(), 0);
    // The line of a start of A that died before it wrote its record.
    const int32_t next = lastLoginIssued() + 1;
    {
      const std::string identity = TaskFileObj().identity();
      std::ofstream("own.txt", std::ios::app) << next << ' ' << c.hostA << ' ' << identity << ' ' << test::kTestMachineId
                                              << '\n';
    }
    // B converts and runs on.
    const pid_t pidB = onHost(b, c.hostB, converts);
    ASSERT_GE(pidB, 0);
    ASSERT_TRUE(b.expect('D'));
    ASSERT_EQ(::kill(pidB, SIGKILL), 0);
    EXPECT_EQ(b.wait(), 128 + SIGKILL);
    const std::vector<TaskTableElement> running = activeRows();
    ASSERT_EQ(running.size(), 1u);  // B's login record, holding 'O'
    ASSERT_EQ(running[0].mode, 'O');
    const int32_t loginB = running[0].login;
    ASSERT_EQ(loginB, next);

    // A starts again.
    const std::string hostA = c.hostA;
    setTaskComputerName(&computer);
    setTaskHostName(&hostA);
    setOwnLoginsSource(loginsOfTheFile);
    setLoginEventHook(recordToFile);
    {
      TaskTracking tracker(20, nullptr);
      EXPECT_FALSE(tracker.taskRecordWritten());
      const std::string& why = tracker.getMessage();
      EXPECT_NE(why.find("(user VRCONV15, login " + std::to_string(loginB) + ")"), std::string::npos) << why;
      EXPECT_NE(why.find("start Version 15 Conversion again on the computer " + std::string(c.hostB) + ", which clears it"),
                std::string::npos)
          << why;
    }
    setLoginEventHook(nullptr);
    EXPECT_EQ(readAll("reset.log"), "");
    ASSERT_EQ(activeRows().size(), 1u);
    EXPECT_EQ(activeRows()[0].login, loginB);
    // Only the logins given were recorded: the holder's and B's.
    std::vector<std::string> hosts;
    for (const OwnLogin& o : loginsOfTheFile()) hosts.push_back(o.host + " " + std::to_string(o.login));
    EXPECT_EQ(hosts, (std::vector<std::string>{"holder.example.org 1", std::string(c.hostB) + " " + std::to_string(loginB)}));
    const std::string testpc = "\\\\TESTPC";
    const std::string testHost = "testpc.example.org";
    setTaskComputerName(&testpc);
    setTaskHostName(&testHost);
    setOwnLoginsSource(nullptr);
  }
}

}  // namespace
}  // namespace vr
