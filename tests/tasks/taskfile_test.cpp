// The task file byte for byte (hand-written from the file's table) through
// the conversion's registration, start, end and the tracker's destruction,
// in a new version-15 file and in a version-14 file; the file operations'
// edge cases; damaged files, which are reported and never written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/vrctfile.h"
#include "data/vrtaskstate.h"
#include "platform/vrlock.h"
#include "platform/vrpath.h"
#include "tasks/vrtaskfile.h"
#include "support/tempdir.h"
#include "tasks/vrtasktracking.h"
#include "tasktest.h"

namespace vr {
namespace {

using test::HandRecord;
using test::kV15Header;
using test::TaskFolderTest;

class TaskFileTest : public TaskFolderTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(lockRegistry().globalLockCount, 0) << "the global lock is still held";
    TaskFolderTest::TearDown();
  }
  static TaskRequest conversionRequest() {
    TaskRequest r;
    r.taskId = kConversionTaskId;
    r.mode = 'O';
    r.access = 'W';
    return r;
  }
  // The refusal of a full task file.
  static std::string fullText() {
    return "The task file \"" + resolvePath("vrtask.dat") +
           "\" is full: it holds the 999 records a task file can hold.  Access Denied.\n\nHave every user close the "
           "programs of the suite on every computer, then move \"vrtask.dat\" out of the data folder; the next "
           "program started makes a new one.";
  }
  // What a refusal adds about a holder: who, where, and the reset.
  static std::string heldBy(const std::string& who, const std::string& user, int32_t login, const std::string& task,
                            const std::string& where, const std::string& then) {
    // The program is named once where it is the holder's name.
    return "\n\nThe data is held by " + who + " (user " + user + ", login " + std::to_string(login) + ")" +
           (task == who ? std::string() : " in " + task) + ".\n\n" + where + "\n\n" + then + kMoveOut;
  }
  // What clears a record no start can free, from any computer.
  static constexpr const char* kMoveOut =
      "have every user close the programs of the suite on every computer, then move \"vrtask.dat\" out of the data "
      "folder (the next program started makes a new one) and start the conversion again.";
  // The start of the advice for another program's record.
  static std::string whenEnded(const std::string& user, int32_t login) {
    return "When that program no longer runs, start the conversion again; should the record of user " + user +
           " (login " + std::to_string(login) + ") stay (that program was stopped before its end), ";
  }
  // Another program's login on another workstation.
  static HandRecord otherLogin(int32_t loginNo, bool v15 = true) {
    HandRecord r(v15);
    r.system(1).active(1).userId("BOB").userName("Bob").computer("\\\\OTHERPC")
        .description("Ardox Billing System Menu").login(loginNo);
    return r;
  }
};

TEST_F(TaskFileTest, TheLayoutOfEachVersion) {
  TaskFileDefObj& v15 = taskFileDef(15);
  EXPECT_EQ(v15.getRecLen(), 157);
  EXPECT_EQ(v15.getFldOffset("COMPUTER_NAME"), 43);
  EXPECT_EQ(v15.getFldOffset("TASK_DESCRIPTION"), 74);
  EXPECT_EQ(v15.getFldOffset("TASK_ID"), 140);
  EXPECT_EQ(v15.getFldOffset("SCNFG_INTER_SYSTEM"), 152);
  EXPECT_EQ(v15.getFldOffset("LOGIN_NUM"), 153);
  TaskFileDefObj& v14 = taskFileDef(14);
  EXPECT_EQ(v14.getRecLen(), 126);
  EXPECT_EQ(v14.getFldOffset("TASK_DESCRIPTION"), 43);
  EXPECT_EQ(v14.getFldOffset("LOGIN_NUM"), 122);
}

TEST_F(TaskFileTest, TheConversionsRunInANewFileByteForByte) {
  {
    TaskTracking tracker(20, nullptr);
    ASSERT_TRUE(tracker.taskRecordWritten());
    EXPECT_EQ(taskUserNumber, 1);
    HandRecord login = HandRecord::conversionLogin(1);
    EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(1).bytes + login.bytes);

    const TaskRequest request = conversionRequest();
    ASSERT_EQ(tracker.startTask(&request, false, nullptr, false, nullptr), 0);
    HandRecord running = HandRecord::conversionLogin(1);
    running.mode('O').access('W').taskId(57346).description("Version 15 Conversion");
    EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(1).bytes + running.bytes);
    EXPECT_TRUE(exclusiveTaskRunning);
    EXPECT_FALSE(exclusiveTaskKeepsLocking);
    EXPECT_TRUE(exclusiveTaskCoversInstallation);

    tracker.endTask(kConversionTaskId, true, 0);
    EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(1).bytes + login.bytes);
    EXPECT_FALSE(exclusiveTaskRunning);
    EXPECT_FALSE(exclusiveTaskCoversInstallation);
  }
  EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(1).bytes + HandRecord().bytes);
  EXPECT_EQ(taskUserNumber, 0);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(TaskFileTest, AVersion14FileKeepsItsLayout) {
  // A version-14 file: no header, 126-byte records; one free slot.
  writeAll("vrtask.dat", HandRecord(false).bytes);
  {
    TaskTracking tracker(20, nullptr);
    ASSERT_TRUE(tracker.taskRecordWritten());
    // The login record takes the free slot, the counter is appended.
    EXPECT_EQ(taskFile(), HandRecord::conversionLogin(1, false).bytes + HandRecord::counter(1, false).bytes);
    const TaskRequest request = conversionRequest();
    ASSERT_EQ(tracker.startTask(&request, false, nullptr, false, nullptr), 0);
    HandRecord running = HandRecord::conversionLogin(1, false);
    running.mode('O').access('W').taskId(57346).description("Version 15 Conversion");
    EXPECT_EQ(taskFile(), running.bytes + HandRecord::counter(1, false).bytes);
    tracker.endTask(kConversionTaskId, true, 0);
  }
  EXPECT_EQ(taskFile(), HandRecord(false).bytes + HandRecord::counter(1, false).bytes);
  // A version-15 file opened next in the same process has its own layout.
  std::filesystem::remove("vrtask.dat");
  TaskTracking tracker(20, nullptr);
  ASSERT_TRUE(tracker.taskRecordWritten());
  EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(1).bytes + HandRecord::conversionLogin(1).bytes);
}

TEST_F(TaskFileTest, ASecondTaskTakesASlotOfItsOwnAndTheLastEndIsTheLoginRecordAgain) {
  TaskTracking tracker(20, nullptr);
  ASSERT_TRUE(tracker.taskRecordWritten());
  TaskRequest first;
  first.taskId = 500;
  first.mode = 'M';
  first.access = 'W';
  first.interSystem[2] = 'S';
  TaskRequest second = first;
  second.taskId = 501;
  ASSERT_EQ(tracker.startTask(&first, false, nullptr, false, nullptr), 0);
  ASSERT_EQ(tracker.startTask(&second, false, nullptr, false, nullptr), 0);
  EXPECT_EQ(tracker.multipleTasks(), 2);
  HandRecord one = HandRecord::conversionLogin(1);
  one.mode('M').access('W').taskId(500).description("").letter(2, 'S');
  HandRecord two = one;
  two.taskId(501);
  EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(1).bytes + one.bytes + two.bytes);

  // Ending the first task blanks its slot; ending the last one makes its
  // record the login record again.
  tracker.endTask(500, true, 0);
  EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(1).bytes + HandRecord().bytes + two.bytes);
  tracker.endTask(501, true, 0);
  EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(1).bytes + HandRecord().bytes +
                            HandRecord::conversionLogin(1).bytes);
  EXPECT_EQ(tracker.multipleTasks(), 0);
}

TEST_F(TaskFileTest, AFastAccessProbeWritesNothing) {
  TaskTracking tracker(20, nullptr);
  ASSERT_TRUE(tracker.taskRecordWritten());
  const std::string before = taskFile();
  TaskRequest probe;
  probe.taskId = 9;
  probe.mode = 'F';
  EXPECT_EQ(tracker.startTask(&probe, false, nullptr, false, nullptr), 0);
  EXPECT_EQ(taskFile(), before);
  EXPECT_TRUE(tracker.isFastMode());
  EXPECT_EQ(tracker.multipleTasks() + tracker.singleTasks(), 0);
  EXPECT_FALSE(tracker.isExclusiveActive());
}

TEST_F(TaskFileTest, ALoginFoundResetAnswersOneAndLogsItsRowsOnce) {
  TaskTracking tracker(20, nullptr);
  ASSERT_TRUE(tracker.taskRecordWritten());
  {
    TaskFileObj file;
    file.resetRecord(2);  // another user reset this login
  }
  ui_.answerBox(IDOK);
  const TaskRequest request = conversionRequest();
  EXPECT_EQ(tracker.startTask(&request, false, nullptr, false, nullptr), 1);
  EXPECT_TRUE(tracker.isReset());
  const std::string log = readAll("reset.log");
  EXPECT_EQ(log.substr(0, 13), "**System: CV ");
  EXPECT_NE(log.find("  User \"VRCONV15\"  Computer: \\\\TESTPC       "
                     "  was reset while in Unknown System Menu\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, 3);
  EXPECT_EQ(ui_.boxes[0].timeout, 0);
  EXPECT_EQ(ui_.boxes[0].timeoutMax, 30);
  EXPECT_TRUE(ui_.boxes[0].alwaysCounting);
  EXPECT_EQ(ui_.boxes[0].text,
            "System activity information has been reset.  You will have to exit the program.");
  EXPECT_EQ(lockRegistry().globalLockCount, 0);
  // From now on every start and end answers 1, without a second notice or
  // log line.
  EXPECT_EQ(tracker.startTask(&request, false, nullptr, false, nullptr), 1);
  tracker.endTask(kConversionTaskId, true, 0);
  EXPECT_EQ(readAll("reset.log"), log);
  EXPECT_EQ(ui_.boxes.size(), 1u);
}

// The data folder is shared: a "reset.log" another user made a link of is
// never appended through, whether the link is symbolic or hard.
TEST_F(TaskFileTest, ResetLogIsNeverAppendedThroughALink) {
  namespace fs = std::filesystem;
  test::TempDir outside;
  const fs::path victim = outside.path() / "victim.txt";
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic" : "hard");
    writeAll(victim.string(), "not the firm's");
    if (symbolic)
      fs::create_symlink(victim, "RESET.LOG");
    else
      fs::create_hard_link(victim, "RESET.LOG");
    EXPECT_FALSE(appendResetLog("a line\r\n"));
    EXPECT_EQ(readAll(victim.string()), "not the firm's");
    fs::remove("RESET.LOG");
  }
  EXPECT_TRUE(appendResetLog("a line\r\n"));
  EXPECT_EQ(readAll("reset.log"), "a line\r\n");
}

TEST_F(TaskFileTest, WithoutTheListTheRefusalOfTheConversionsStartIsABox) {
  writeAll("vrtask.dat", kV15Header + HandRecord::counter(7).bytes + otherLogin(7).bytes);
  TaskTracking tracker(20, nullptr);
  ASSERT_TRUE(tracker.taskRecordWritten());
  EXPECT_EQ(taskUserNumber, 8);
  ui_.answerBox(IDOK);
  std::string message;
  const TaskRequest request = conversionRequest();
  EXPECT_EQ(tracker.startTask(&request, false, nullptr, false, &message), 4);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "All other users must exit before this task can be run." +
                                   heldBy("Bob", "BOB", 7, "Ardox Billing System Menu",
                                          "It runs on the computer \\\\OTHERPC.", whenEnded("BOB", 7)));
  EXPECT_EQ(ui_.boxes[0].style, MB_ICONSTOP);
  EXPECT_FALSE(tracker.isExclusiveActive());
  EXPECT_FALSE(tracker.isLockoutActive());
  // The lock-out row of the wait has gone again; the login record stays.
  EXPECT_EQ(taskFile(), kV15Header + HandRecord::counter(8).bytes + otherLogin(7).bytes +
                            HandRecord::conversionLogin(8).bytes);
}

// A status whose device number is another than statx's.
int statusWithAnotherDevice(int fd, unsigned int mask, struct statx* out) {
  const int result = ::statx(fd, "", AT_EMPTY_PATH, mask, out);
  out->stx_dev_major += 3;
  out->stx_dev_minor += 5;
  return result;
}

// The task file's identity names the file, not the mount: another device
// number leaves it as it is, a file made anew at the name changes it. An
// identity recorded by an earlier build (the device in front) is compared
// without its device; where a view knows no birth time, the inode alone.
TEST_F(TaskFileTest, AnIdentityNamesTheFileWhateverTheDeviceNumber) {
  std::string seen;
  {
    TaskFileObj file;
    seen = file.identity();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '.'), 2) << seen;
    setTaskFileStatus(statusWithAnotherDevice);
    EXPECT_EQ(file.identity(), seen);
    setTaskFileStatus(nullptr);
  }
  // Replaced: the earlier file kept under another name (its inode cannot
  // come back).
  std::filesystem::rename("vrtask.dat", "vrtask.old");
  EXPECT_FALSE(sameTaskFile(seen, TaskFileObj().identity()));
  std::filesystem::remove("vrtask.old");

  const size_t dot = seen.find('.');
  const std::string inode = seen.substr(0, dot);
  const std::string otherInode = inode == "1" ? "2" : "1";
  struct Case {
    std::string recorded;
    std::string seen;
    bool same;
  };
  const Case cases[] = {
      {"1d4c.65f0a1b2.30f511f3", "1d4c.65f0a1b2.30f511f3", true},
      {"803.2.1d4c.65f0a1b2.30f511f3", "1d4c.65f0a1b2.30f511f3", true},  // an earlier build's, another device
      {"803.2.1d4c.65f0a1b2.30f511f3", "1d4c.65f0a1b2.30f511f4", false},
      {"1d4c.65f0a1b2.30f511f3", "1d4d.65f0a1b2.30f511f3", false},
      {"803.2.1d4c.65f0a1b2.0", "1d4c.77a0b1c2.0", false},
      {"1d4c.0.0", "1d4c.65f0a1b2.30f511f3", true},  // recorded without a birth time
      {"1d4c.65f0a1b2.30f511f3", "1d4c.0.0", true},  // seen without one
      {"1d4c.0.0", "1d4d.0.0", false},
      {"1d4c.65f0a1b2", "1d4c.65f0a1b2", false},
      {"8.1.1d4c.65f0a1b2", "1d4c.65f0a1b2.0", false},
      {"1d4c..0", "1d4c.0.0", false},
      {"1d4c.65f0a1b2.x", "1d4c.65f0a1b2.0", false},
      {"", "", false},
      {seen, seen, true},
      {"fd.13." + seen, seen, true},
      {otherInode + seen.substr(dot), seen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded + " / " + c.seen);
    EXPECT_EQ(sameTaskFile(c.recorded, c.seen), c.same);
  }
}

// The logins the conversion's run marker names, for the cases below.
std::vector<OwnLogin> g_marker;
std::vector<OwnLogin> markerLogins() { return g_marker; }

// Each way a record of a stopped conversion refuses the conversion's start
// on this computer, when this computer cannot prove the record its own: the
// refusal names the record and the one thing that clears it from here.
// Only the start on the computer whose run recorded the login frees it by
// itself; any other record is reset in another program's list.
TEST_F(TaskFileTest, EachRefusalByAStoppedConversionNamesItAndWhatClearsIt) {
  struct Case {
    const char* what;
    HandRecord row;
    const char* recordedOn;  // the host the marker names for the row's login; null: none
    bool atStart;            // refused at the start (a box), else at the registration
    std::string text;
    std::string machine = test::kOtherMachineId;  // the machine id the marker names with the host
    bool alive = false;  // the row's liveness lock seen held (another computer's, the share carrying locks)
  };
  const std::string head = "All other users must exit before this task can be run.";
  const std::string unproven = "No computer can prove it a stopped run of its own.  When no Version 15 Conversion "
                               "runs on any computer, ";
  HandRecord lockout = HandRecord::conversionLogin(7);
  lockout.mode('L').access('R').taskId(kConversionTaskId).description("Version 15 Conversion");
  HandRecord exclusive = HandRecord::conversionLogin(7);
  exclusive.mode('O').access('W').taskId(kConversionTaskId).description("Version 15 Conversion");
  const Case cases[] = {
      {"a killed conversion's login, no marker line", HandRecord::conversionLogin(7), nullptr, true,
       head + heldBy("Version 15 Conversion", "VRCONV15", 7, "Unknown System Menu",
                     "It runs on the computer \\\\TESTPC.", unproven)},
      {"a killed conversion's 'L' row, no marker line", lockout, nullptr, true,
       head + heldBy("Version 15 Conversion", "VRCONV15", 7, "Version 15 Conversion",
                     "It runs on the computer \\\\TESTPC.", unproven)},
      {"an 'O' row of this computer's name the marker does not prove", exclusive, nullptr, false,
       "Version 15 Conversion is accessing files using\nVersion 15 Conversion." +
           heldBy("Version 15 Conversion", "VRCONV15", 7, "Version 15 Conversion",
                  "It runs on the computer \\\\TESTPC.", unproven)},
      {"an 'O' row the marker names for another computer", exclusive, "otherpc.example.org", false,
       "Version 15 Conversion is accessing files using\nVersion 15 Conversion.\n\nThe data is held by Version 15 "
       "Conversion (user VRCONV15, login 7).\n\nIt runs on the computer \\\\TESTPC.\n\nThe "
       "run marker names the computer otherpc.example.org as the one it runs on.  When no Version 15 Conversion "
       "runs there, it was stopped before its end: start Version 15 Conversion again on the computer "
       "otherpc.example.org, which clears it and finishes its run.  Should the computer otherpc.example.org no "
       "longer be able to start the program (it is broken, renamed or gone), when no Version 15 Conversion runs on "
       "any computer, " + std::string(kMoveOut)},
      {"an 'O' row the marker names for another computer of this computer's name", exclusive, "testpc.example.org",
       false,
       "Version 15 Conversion is accessing files using\nVersion 15 Conversion." +
           heldBy("Version 15 Conversion", "VRCONV15", 7, "Version 15 Conversion",
                  "It runs on the computer \\\\TESTPC.",
                  "The run marker names the computer testpc.example.org with the machine id " + test::kOtherMachineId +
                      " (another computer of this computer's name, whose machine id is " + test::kTestMachineId +
                      ") as the one it runs on.  When no Version 15 Conversion runs there, it was stopped before its "
                      "end: start Version 15 Conversion again on that computer, which clears it and finishes its "
                      "run.  Should that computer no longer be able to start the program (it is broken, renamed or "
                      "gone), when no Version 15 Conversion runs on any computer, ")},
      {"an 'O' row the marker names for this computer's name without a machine id", exclusive, "testpc.example.org",
       false,
       "Version 15 Conversion is accessing files using\nVersion 15 Conversion." +
           heldBy("Version 15 Conversion", "VRCONV15", 7, "Version 15 Conversion",
                  "It runs on the computer \\\\TESTPC.",
                  "The run marker names it a login of a computer named testpc.example.org (this computer's name), "
                  "recorded without the computer's machine id (by an earlier build of the program, or on a computer "
                  "that has none), so no computer can prove it a stopped run of its own.  When no Version 15 "
                  "Conversion runs on any computer, "),
       ""},
      // Seen alive where the share carries another computer's locks: the
      // computer it runs on is named, never this one.
      {"a live 'O' row the marker names for another computer", exclusive, "otherpc.example.org", false,
       "Version 15 Conversion is accessing files using\nVersion 15 Conversion.\n\nThe data is held by Version 15 "
       "Conversion (user VRCONV15, login 7).\n\nIt runs on the computer \\\\TESTPC.\n\n"
       "Version 15 Conversion runs on the computer otherpc.example.org with that login: let it end, then start the "
       "conversion again.",
       test::kOtherMachineId, true},
      {"a live 'O' row of this computer's name the marker names for another machine", exclusive,
       "testpc.example.org", false,
       "Version 15 Conversion is accessing files using\nVersion 15 Conversion.\n\nThe data is held by Version 15 "
       "Conversion (user VRCONV15, login 7).\n\nIt runs on the computer \\\\TESTPC.\n\n"
       "Version 15 Conversion runs on the computer testpc.example.org with the machine id " + test::kOtherMachineId +
           " (another computer of this computer's name, whose machine id is " + test::kTestMachineId +
           ") with that login: let it end, then start the conversion again.",
       test::kOtherMachineId, true},
  };
  setOwnLoginsSource(markerLogins);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = kV15Header + HandRecord::counter(7).bytes + c.row.bytes;
    writeAll("vrtask.dat", bytes);
    g_marker.clear();
    if (c.recordedOn != nullptr)
      g_marker.push_back({7, kConversionTaskId, c.recordedOn, "VRCONV15", TaskFileObj().identity(), c.machine, {}});
    setLivenessProbe(c.alive ? +[](const TaskFileObj&, int32_t) { return true; } : nullptr);
    ui_.boxes.clear();
    TaskTracking tracker(20, nullptr);
    ASSERT_EQ(tracker.taskRecordWritten(), c.atStart);
    if (c.atStart) {
      ui_.answerBox(IDOK);
      const TaskRequest request = conversionRequest();
      EXPECT_EQ(tracker.startTask(&request, false, nullptr, false, nullptr), 4);
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].text, c.text);
    } else {
      EXPECT_EQ(tracker.getMessage(), c.text);
    }
    EXPECT_EQ(readAll("reset.log"), "");
  }
  g_marker.clear();
}

// The clock and boot this computer is posed with below.
constexpr int64_t kNow = 1900000000;
int64_t posedNow() { return kNow; }

// The marker's lines as a source whose first line moves (its beat advances)
// at every read while g_moving is set: a run whose keeper refreshes it.
bool g_moving = false;
std::vector<OwnLogin> movingMarkerLogins() {
  if (g_moving && !g_marker.empty()) ++g_marker[0].alive.beat;
  return g_marker;
}

// A record this computer proves its own (its host name and machine id, this
// task file) whose lock is not seen: freed at the registration only once
// its run is not seen alive. Whether it is comes from its line moving while
// the start watches it, whatever its stamp says against this computer's
// clock (a day behind or ahead, or fresh: a run frozen or killed just now);
// on this very boot its process tells at once, without a watch; a line the
// start did not watch counts as alive; a line of an earlier build (no
// proof of life) is judged as before.
TEST_F(TaskFileTest, ARecordProvenOursIsFreedOnlyWhileItsLineStandsStill) {
  const std::string thisBoot = "7d0c4b1e-2f3a-4c5d-8e9f-0a1b2c3d4e5f";
  const std::string otherBoot = "e3b1a2c4-5d6e-4f70-8192-a3b4c5d6e7f8";
  // A process id no process has: a child that has ended and been waited for.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  // A process of this boot that is not this one.
  const pid_t parent = ::getppid();
  constexpr int64_t kDay = 24 * 3600;
  struct Case {
    const char* what;
    int64_t aliveAt;  // 0: no proof of life
    std::string boot;
    int64_t pid;
    bool moving;   // the line moves while watched
    bool watched;  // the start watched the marker before the line was there: false
    bool freed;
    bool waits;    // the wait display is shown
    std::string says;  // in the refusal, when not freed
  };
  const std::string advice =
      "Its line in the run marker \"backup\\vrconv15.run\" changed while this start watched it, as a running "
      "conversion's line does every 1 second.  Should it have stopped without ending (its computer switched off, "
      "restarted or cut off from the data folder), its line no longer changes, and a start that finds it unchanged "
      "for 1 second counts it as stopped: start the conversion again then.";
  const std::string twin =
      "Version 15 Conversion runs on the computer testpc.example.org with this computer's machine id (another "
      "computer imaged from the same disk, or this computer before it was restarted) with that login: let it end, "
      "then start the conversion again.  " + advice;
  const std::string here = "Version 15 Conversion runs on this computer (testpc.example.org) with that login: let "
                           "it end, then start the conversion again.  " + advice;
  // A line written after the start looked counts as alive, and is said
  // as such: this start never saw it change.
  const std::string twinUnwatched =
      "Version 15 Conversion runs on the computer testpc.example.org with this computer's machine id (another "
      "computer imaged from the same disk, or this computer before it was restarted) with that login: let it end, "
      "then start the conversion again.  Its line in the run marker \"backup\\vrconv15.run\" was written after this "
      "start looked at the marker, as a conversion that has just begun writes it, so it counts as running; a running "
      "conversion's line changes every 1 second.  Should it have stopped without ending (its computer switched off, "
      "restarted or cut off from the data folder), its line no longer changes, and a start that finds it unchanged "
      "for 1 second counts it as stopped: start the conversion again then.";
  const Case cases[] = {
      {"a line of an earlier build", 0, "", 0, false, true, true, false, ""},
      {"moving, stamped a day behind this clock", kNow - kDay, otherBoot, 4242, true, true, false, true, twin},
      {"moving, stamped a day ahead of this clock", kNow + kDay, otherBoot, 4242, true, true, false, true, twin},
      {"still, stamped a day ahead of this clock", kNow + kDay, otherBoot, 4242, false, true, true, true, ""},
      {"still, stamped a second ago (frozen or killed)", kNow - 1, otherBoot, 4242, false, true, true, true, ""},
      {"this boot, its process gone", kNow, thisBoot, gone, false, true, true, false, ""},
      {"this boot, its process there and moving", kNow, thisBoot, parent, true, true, false, true, here},
      {"this boot, its process there but still", kNow, thisBoot, parent, false, true, true, true, ""},
      {"not watched", kNow - kDay, otherBoot, 4242, false, false, false, false, twinUnwatched},
  };
  HandRecord exclusive = HandRecord::conversionLogin(7);
  exclusive.mode('O').access('W').taskId(kConversionTaskId).description("Version 15 Conversion");
  setOwnLoginsSource(movingMarkerLogins);
  setTaskClock(posedNow);
  setTaskBootId(&thisBoot);
  setRunAlivePeriodMs(20);
  std::vector<std::string> waits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll("vrtask.dat", kV15Header + HandRecord::counter(7).bytes + exclusive.bytes);
    std::filesystem::remove("reset.log");
    g_marker.clear();
    g_moving = false;
    if (!c.watched) watchRunLines();
    g_marker.push_back({7, kConversionTaskId, "testpc.example.org", "VRCONV15", TaskFileObj().identity(),
                        test::kTestMachineId, {c.aliveAt, c.boot, c.pid}});
    g_moving = c.moving;
    ui_.waitTexts.clear();
    if (c.watched) watchRunLines();
    EXPECT_EQ(!ui_.waitTexts.empty(), c.waits);
    EXPECT_FALSE(ui_.waitShown);
    if (c.waits) waits.push_back(ui_.waitTexts.front());
    setLivenessProbe(+[](const TaskFileObj&, int32_t) { return false; });
    {
      TaskTracking tracker(20, nullptr);
      EXPECT_EQ(tracker.taskRecordWritten(), c.freed);
      if (!c.freed) EXPECT_NE(tracker.getMessage().find("\n\n" + c.says), std::string::npos) << tracker.getMessage();
      setLivenessProbe(nullptr);
    }
    const std::string log = readAll("reset.log");
    EXPECT_EQ(log.find("was reset while in Version 15 Conversion") != std::string::npos, c.freed) << log;
  }
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits[0],
            "Looking whether Version 15 Conversion still runs on the computer testpc.example.org with this computer's "
            "machine id (another computer imaged from the same disk, or this computer before it was restarted) (user "
            "VRCONV15, login 7), as the run marker \"backup\\vrconv15.run\" names it: a running conversion marks "
            "its line there every 1 second.  Waiting up to 1 second for the line to change: 1 second left.\n\nCancel "
            "ends this start; nothing is changed.");
  setRunAlivePeriodMs(0);
  setTaskClock(nullptr);
  setTaskBootId(nullptr);
  g_marker.clear();
  g_moving = false;
}

// What a registration told of its login.
std::vector<std::string> g_events;
void recordEvent(LoginEvent event, int32_t login, const std::string&) {
  g_events.push_back(std::to_string(static_cast<int>(event)) + " " + std::to_string(login));
}

TEST_F(TaskFileTest, RegistrationRefusalsWriteNothing) {
  struct Case {
    const char* what;
    std::string file;
    int result;
    std::string message;
    // What the conversion's refusal adds: the holder, its computer, and
    // what clears it.
    std::string holder = "";
  };
  HandRecord superExclusive = otherLogin(3);
  superExclusive.system(42).mode('O').access('W').taskId(1);  // first byte '*'
  HandRecord lockout = otherLogin(3);
  lockout.mode('L').access('R').taskId(2).userName("   ");
  std::string full = kV15Header + HandRecord::counter(998).bytes;
  for (int i = 1; i < 999; ++i) full += otherLogin(i).bytes;
  // Without a counter record the registration needs two records.
  std::string noCounter = kV15Header;
  for (int i = 1; i <= 998; ++i) noCounter += otherLogin(i).bytes;
  std::string oneFreeNoCounter = noCounter + HandRecord().bytes;
  const Case cases[] = {
      {"a super-exclusive task of system 42", kV15Header + HandRecord::counter(3).bytes + superExclusive.bytes,
       ADDTOFILE_BLOCKED, "Bob, a Unknown user, is currently using\nArdox Billing System Menu.",
       heldBy("Bob", "BOB", 3, "Ardox Billing System Menu", "It runs on the computer \\\\OTHERPC.",
              whenEnded("BOB", 3))},
      {"another user's lock-out", kV15Header + HandRecord::counter(3).bytes + lockout.bytes,
       ADDTOFILE_BLOCKED, "   , a Ardox user, is currently using\nArdox Billing System Menu.",
       heldBy("BOB", "BOB", 3, "Ardox Billing System Menu", "It runs on the computer \\\\OTHERPC.",
              whenEnded("BOB", 3))},
      {"999 records and no free slot", full, ADDTOFILE_FULL, fullText()},
      {"998 records, no counter record", noCounter, ADDTOFILE_FULL, fullText()},
      {"999 records, one free, no counter record", oneFreeNoCounter, ADDTOFILE_FULL, fullText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll("vrtask.dat", c.file);
    {
      TaskFileObj file;
      std::string message;
      EXPECT_EQ(file.addToFile(20, false, &message), c.result);
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(taskFile(), c.file);
    // The conversion's registration keeps the text for its own box, and
    // tells its record of own logins nothing (the run marker a conversion
    // of another computer may be changing is left alone).
    g_events.clear();
    setLoginEventHook(recordEvent);
    {
      TaskTracking tracker(20, nullptr);
      EXPECT_FALSE(tracker.taskRecordWritten());
      EXPECT_EQ(tracker.getMessage(), c.message + c.holder);
    }
    setLoginEventHook(nullptr);
    EXPECT_EQ(g_events, std::vector<std::string>{});
    EXPECT_EQ(taskFile(), c.file);
  }
}

// The last free slot taken by the login: a second task of the login would
// make a 1000th record, which no task file may hold.
TEST_F(TaskFileTest, ATaskThatWouldOverfillTheFileIsRefused) {
  std::string bytes = kV15Header + HandRecord::counter(997).bytes;
  for (int i = 1; i <= 997; ++i) bytes += otherLogin(i).bytes;
  bytes += HandRecord().bytes;
  writeAll("vrtask.dat", bytes);
  TaskTracking tracker(20, nullptr);
  ASSERT_TRUE(tracker.taskRecordWritten());
  TaskRequest first;
  first.taskId = 700;
  first.mode = 'M';
  first.access = 'W';
  ASSERT_EQ(tracker.startTask(&first, true, nullptr, false, nullptr), 0);
  TaskRequest second = first;
  second.taskId = 701;
  std::string message;
  EXPECT_EQ(tracker.startTask(&second, true, nullptr, false, &message), 4);
  EXPECT_EQ(message, fullText());
  EXPECT_EQ(taskFile().size(), bytes.size());
  tracker.endTask(700, true, 0);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(TaskFileTest, TheLockOutHoldersNameOrIdInTheDuplicateCheck) {
  HandRecord lockout = otherLogin(3);
  lockout.mode('L').access('R').taskId(2).userName("   ");
  writeAll("vrtask.dat", kV15Header + HandRecord::counter(3).bytes + lockout.bytes);
  TaskFileObj file;
  std::string message;
  EXPECT_EQ(file.checkDupLockout(20, false, &message), 4);
  EXPECT_EQ(message, "BOB has locked the system.  Access Denied.");
  // The same user's lock-out blocks nothing.
  currentUserId() = "BOB";
  EXPECT_EQ(file.checkDupLockout(20, false, &message), 0);
  int freeSlot = 0;
  int counter = 0;
  EXPECT_FALSE(file.addLoginRecord(&freeSlot, &counter, &message));
  EXPECT_EQ(counter, 1);
}

TEST_F(TaskFileTest, LoginNumbersFreeSlotsAndShortFiles) {
  struct Wrap {
    int32_t last;
    int32_t next;
  };
  for (const Wrap w : {Wrap{0, 1}, Wrap{2000000000, 2000000001}, Wrap{2000000001, 1}, Wrap{-5, 1}}) {
    SCOPED_TRACE(w.last);
    writeAll("vrtask.dat", kV15Header + HandRecord::counter(w.last).bytes);
    TaskFileObj file;
    std::string message;
    ASSERT_EQ(file.addToFile(20, false, &message), 0);
    EXPECT_EQ(file.rec()->int32("LOGIN_NUM"), w.next);
    EXPECT_EQ(file.currentRecord(), 2);
  }

  // Free slots 3 and 7: the login takes the last, a task the first.
  std::string bytes = kV15Header + HandRecord::counter(10).bytes + otherLogin(10).bytes;
  for (int n = 3; n <= 8; ++n) bytes += (n == 3 || n == 7) ? HandRecord().bytes : otherLogin(n + 20).bytes;
  writeAll("vrtask.dat", bytes);
  {
    TaskFileObj file;
    std::string message;
    ASSERT_EQ(file.addToFile(20, false, &message), 0);
    EXPECT_EQ(file.currentRecord(), 7);
    EXPECT_EQ(file.getNextAvailable(20), 3);
  }

  // A missing, empty or short file gets the version-15 header.
  for (const char* start : {"", "\x01", "\x01\x02\x03"}) {
    SCOPED_TRACE(std::string(start).size());
    std::filesystem::remove("vrtask.dat");
    if (*start != '\0') writeAll("vrtask.dat", start);
    TaskFileObj file;
    EXPECT_EQ(file.fileVersion(), 15);
    EXPECT_EQ(taskFile(), kV15Header);
  }
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(TaskFileTest, TextsAreCutAndTrailingBlanksDropped) {
  writeAll("vrtask.dat", kV15Header);
  currentUserId() = "ALONGUSERID";
  currentUserName() = "Name   ";
  TaskFileObj file;
  std::string message;
  ASSERT_EQ(file.addToFile(3, false, &message), 0);
  EXPECT_EQ(file.rec()->text("USER_ID"), "ALONGUSE");
  EXPECT_EQ(file.rec()->text("USER_NAME"), "Name");
  file.rec()->text("TASK_DESCRIPTION", std::string(70, 'd'));
  EXPECT_EQ(file.rec()->text("TASK_DESCRIPTION"), std::string(65, 'd'));
}

// A scripted interface that notes, for each box, how many lock files this
// process held while it was shown.
class LockWatchUi : public test::ScriptedUi {
 public:
  int messageBox(const MessageBoxRequest& request) override {
    locksAtBox.push_back(lockRegistry().globalLockCount);
    return ScriptedUi::messageBox(request);
  }
  std::vector<int> locksAtBox;
};

// Damaged files are reported with the fault and the way out; nothing is
// written, neither at registration nor at a start.
TEST_F(TaskFileTest, DamagedFilesAreReportedAndNeverWritten) {
  LockWatchUi watch;  // no box may hold the global lock
  HandRecord badFlag = otherLogin(2);
  badFlag.active(2);
  struct Case {
    const char* what;
    std::string file;
    const char* fault;
  };
  const std::string good = kV15Header + HandRecord::counter(2).bytes + otherLogin(2).bytes;
  const Case cases[] = {
      {"a header of -14", std::string("\xF2\xFF\xFF\xFF", 4) + HandRecord::counter(2).bytes,
       "its first four bytes hold -14 (offset 0)"},
      {"a header of -100", std::string("\x9C\xFF\xFF\xFF", 4) + HandRecord::counter(2).bytes,
       "its first four bytes hold -100 (offset 0)"},
      {"a tail of 153 bytes", good + std::string(153, 'x'),
       "it ends in a partial record of 153 bytes at offset 318"},
      {"a partial version-14 record", HandRecord(false).bytes + std::string(10, '\0'),
       "it ends in a partial record of 10 bytes at offset 126"},
      {"an in-use flag of 2", kV15Header + HandRecord::counter(2).bytes + badFlag.bytes,
       "record 2 (offset 161) has the in-use flag 2"},
      {"1000 records", kV15Header + std::string(1000 * 157, '\0'),
       "it holds 157004 bytes, more than the 156847 bytes of the 999 records a task file can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll("vrtask.dat", c.file);
    watch.boxes.clear();
    watch.answerBox(IDOK);
    {
      TaskTracking tracker(20, nullptr);
      EXPECT_FALSE(tracker.taskRecordWritten());
    }
    ASSERT_EQ(watch.boxes.size(), 1u);
    const std::string& text = watch.boxes[0].text;
    EXPECT_NE(text.find("vrtask.dat\" is damaged: "), std::string::npos) << text;
    EXPECT_NE(text.find(c.fault), std::string::npos) << text;
    EXPECT_NE(text.find("Close every program of the suite"), std::string::npos) << text;
    EXPECT_NE(text.find("move \"vrtask.dat\" out of the data folder"), std::string::npos) << text;
    EXPECT_EQ(taskFile(), c.file);
    EXPECT_EQ(watch.locksAtBox, std::vector<int>{0});
    watch.locksAtBox.clear();
  }

  // A sparse file of 31.4 GB, 200 million whole records, is refused by its
  // size before it is read.
  {
    writeAll("vrtask.dat", kV15Header);
    std::filesystem::resize_file("vrtask.dat", 31400000004ULL);
    watch.boxes.clear();
    watch.answerBox(IDOK);
    {
      TaskTracking tracker(20, nullptr);
      EXPECT_FALSE(tracker.taskRecordWritten());
    }
    ASSERT_EQ(watch.boxes.size(), 1u);
    EXPECT_NE(watch.boxes[0].text.find("is damaged: it holds 31400000004 bytes, more than the 156847 bytes"),
              std::string::npos)
        << watch.boxes[0].text;
    EXPECT_EQ(std::filesystem::file_size("vrtask.dat"), 31400000004ULL);
    std::filesystem::remove("vrtask.dat");
    watch.locksAtBox.clear();
  }

  // Damaged while the conversion is registered: the start is refused.
  writeAll("vrtask.dat", good);
  TaskTracking tracker(20, nullptr);
  ASSERT_TRUE(tracker.taskRecordWritten());
  std::string damaged = taskFile() + std::string(5, '\0');
  writeAll("vrtask.dat", damaged);
  watch.boxes.clear();
  watch.answerBox(IDOK);
  const TaskRequest request = conversionRequest();
  EXPECT_EQ(tracker.startTask(&request, false, nullptr, false, nullptr), 4);
  EXPECT_EQ(taskFile(), damaged);
  ASSERT_EQ(watch.boxes.size(), 1u);
  EXPECT_EQ(watch.locksAtBox, std::vector<int>{0});
  watch.answerBox(IDOK);  // the tracker's end meets the damage too
}

}  // namespace
}  // namespace vr
