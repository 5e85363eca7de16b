/*
 * Checks file locks taken through MainFileObj, first inside one process and then against a forked
 * child that holds the same lock. A lock is looked at from three sides: the counts in
 * lockRegistry(), a second open of the file, and the holder record left in the file. The registry,
 * appState(), taskUserNumber and the wait clock are process-wide, so LockFileTest sets or resets
 * them around its tests. The waiting tests need a fixed order: the child locks and reports, the
 * parent starts to wait, TellingUi tells the child to let go, and the parent gets the lock.
 */
#include "data/vrlockfile.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/datatest.h"
#include "data/vrfile.h"
#include "platform/vrlock.h"
#include "data/vrtaskstate.h"
#include "support/childwait.h"

namespace vr {
namespace {

using test::DataFolderTest;

// True when another open of path could take the lock range now.
bool lockFree(const std::string& path) {
  // The probe has its own descriptor, and the nesting test expects it to conflict with a lock held
  // by this same process. The lock must therefore belong to the open file and not to the process.
  MainFileObj probe(path, 2048);
  LockConflict found;
  // A result of 0 says that the query worked; whether the range is taken comes back in
  // found.conflict.
  EXPECT_EQ(testRange(probe.fd(), 0, 4, LockMode::Exclusive, &found), 0);
  return !found.conflict;
}

class LockFileTest : public DataFolderTest {
 protected:
  void SetUp() override {
    appState().currentUserId = "VRCONV15";
    taskUserNumber = 7;
  }
  // A lock left behind would carry over into the next test, so the registry must be empty here.
  // Resetting the clock undoes fastLockWaits().
  void TearDown() override {
    taskUserNumber = 0;
    setLockWaitClock(nullptr, nullptr);
    EXPECT_TRUE(lockRegistry().lockCounts.empty());
    EXPECT_EQ(lockRegistry().globalLockCount, 0);
  }
};

TEST_F(LockFileTest, NestedLocksOnlyCountAndTheLastUnlockReleases) {
  MainFileObj f("vrxlock.dat", 2048);
  f.vrLockFile();
  f.vrLockFile();
  EXPECT_EQ(lockRegistry().lockCounts["vrxlock.dat"], 2);
  EXPECT_EQ(lockRegistry().heldLocks["vrxlock.dat"], &f);
  // Counts locked files, not nesting levels: two locks on one file give 1.
  EXPECT_EQ(lockRegistry().globalLockCount, 1);
  f.vrUnlockFile();
  EXPECT_FALSE(lockFree("vrxlock.dat"));
  f.vrUnlockFile();
  EXPECT_TRUE(lockFree("vrxlock.dat"));
  // count() is used because operator[] would insert the missing entry it is asked about.
  EXPECT_EQ(lockRegistry().heldLocks.count("vrxlock.dat"), 0u);
  // Unlocking what this process does not hold does nothing.
  f.vrUnlockFile();
  EXPECT_EQ(lockRegistry().globalLockCount, 0);
}

// Three locks on one file and one on another make a global count of 2, and a single call must free
// both files whatever their depth.
TEST_F(LockFileTest, ReleaseGlobalLocksFreesEveryNestingLevel) {
  MainFileObj a("xblock.dat", 2048);
  MainFileObj b("anyfile.dat", 2048);
  a.vrLockFile();
  a.vrLockFile();
  a.vrLockFile();
  b.vrLockFile();
  EXPECT_EQ(lockRegistry().globalLockCount, 2);
  releaseGlobalLocks();
  EXPECT_TRUE(lockRegistry().heldLocks.empty());
  EXPECT_TRUE(lockFree("xblock.dat"));
  EXPECT_TRUE(lockFree("anyfile.dat"));
}

// The record starts at offset 4, behind the four bytes that lockFree() probes: user id at 4 to 11,
// number at 12 to 15, trace from 16 with a closing zero. It is still readable after the unlock.
TEST_F(LockFileTest, FirstLockWritesTheHolderRecord) {
  MainFileObj f("vrxlock.dat", 2048);
  {
    TraceFrame frame1("TaskTrackingClient::startTask, Task ID: 3 (\"Convert\" in CV)");
    TraceFrame frame2("TaskFile::write");
    TraceFrame frame3("DataFileObj::lockSystemFile");
    f.vrLockFile();
  }
  f.vrUnlockFile();
  std::string bytes = readAll("vrxlock.dat");
  // 4 + 8 + 4 + 1 = 17 bytes is the size with an empty trace; the substr calls below rely on it.
  ASSERT_GE(bytes.size(), 17u);
  EXPECT_EQ(bytes.substr(4, 8), "VRCONV15");  // 8 characters, no zero
  // The number 7 is stored low byte first. The length 4 is needed because the literal contains
  // zeros.
  EXPECT_EQ(bytes.substr(12, 4), std::string("\x07\0\0\0", 4));
  std::string trace = bytes.substr(16);
  EXPECT_EQ(trace.back(), '\0');
  trace.pop_back();
  // The caller's frames: the two innermost (the lock itself and its caller)
  // skipped.
  EXPECT_EQ(trace, "TaskTrackingClient::startTask, Task ID: 3 (\"Convert\" in CV) -> TaskFile::write");
}

// The record is written at the moment of locking, so it can be read after the three frames are
// gone. "Inner" is the caller of the lock and is left out.
TEST_F(LockFileTest, GetLockInfoReadsTheHolderBack) {
  MainFileObj f("trlock.dat", 2048);
  {
    TraceFrame frame4("Outer");
    TraceFrame frame5("Middle");
    TraceFrame frame6("Inner");
    f.vrLockFile();
  }
  std::string user;
  std::string trace;
  int32_t number = 0;
  std::time_t when = 0;
  RVal got = f.getLockInfo(&user, &trace, &number, &when);
  EXPECT_TRUE(static_cast<bool>(got));
  EXPECT_EQ(user, "VRCONV15");
  EXPECT_EQ(number, 7);
  EXPECT_EQ(trace, "Outer -> Middle");
  EXPECT_GT(when, 0);
  f.vrUnlockFile();
}

// The name is compared with its folder part, so "sub/vrxlock.dat" is an ordinary file: locking
// works but writes nothing. Asking for its holder gives false with an empty message, which means
// no information and not an error.
TEST_F(LockFileTest, LockFileUnderAFolderGetsNoHolderRecord) {
  std::filesystem::create_directory("sub");
  MainFileObj f("sub/vrxlock.dat", 2048);
  EXPECT_FALSE(f.isLockInfoFile());
  f.vrLockFile();
  f.vrUnlockFile();
  EXPECT_EQ(readAll("sub/vrxlock.dat"), "");
  std::string user;
  std::string trace;
  RVal got = f.getLockInfo(&user, &trace);
  EXPECT_FALSE(static_cast<bool>(got));
  EXPECT_EQ(got.getMsg(), "");
  // Whole-name match without case.
  EXPECT_TRUE(isLockInfoFileName("SyncLock.DAT"));
  // A comparison of the name's end alone would wrongly accept this one.
  EXPECT_FALSE(isLockInfoFileName("xvrxlock.dat"));
}

TEST_F(LockFileTest, EmptyComputerUserIdFallsBackToTheComputerName) {
  appState().currentUserId = "COMPUTER";
  EXPECT_EQ(lockHolderUserId(), lockComputerName());
  appState().currentUserId = "";
  EXPECT_EQ(lockHolderUserId(), lockComputerName());
  appState().currentUserId = "VRCONV15";
  EXPECT_EQ(lockHolderUserId(), "VRCONV15");
}

// The full record is 8 + 4 + 244 + 1 = 257 bytes: user id, number, trace, closing zero. Offsets
// here are 4 lower than in the file.
TEST(HolderRecordTest, LongTracePathIsCutTo244Characters) {
  std::string trace(300, 'x');
  size_t bytes = 0;
  std::vector<uint8_t> rec = makeHolderRecord("ABCDEFGHIJ", -2, trace, &bytes);
  ASSERT_EQ(rec.size(), 257u);
  EXPECT_EQ(bytes, 13u + 244u);
  EXPECT_EQ(std::string(rec.begin(), rec.begin() + 8), "ABCDEFGH");
  // -2 is FE FF FF FF with the low byte first, so bytes 8 and 11 show both ends of the number.
  EXPECT_EQ(rec[8], 0xFE);
  EXPECT_EQ(rec[11], 0xFF);
  EXPECT_EQ(rec[12 + 243], 'x');
  EXPECT_EQ(rec[12 + 244], 0);
}

// The task is taken from a "Task ID" frame wherever it stands in the trace, here between A and B.
// A trace without one gives the general text, and an unknown holder becomes "Another user".
TEST(LockWaitMessageTest, NamesTheHolderAndItsTask) {
  const std::string suffix =
      " is currently updating this record. Depending on the task being performed, it may be "
      "some time before the record is available.  Processing will resume once the record is "
      "available.  Please wait.";
  struct Case {
    bool known;
    const char* user;
    const char* trace;
    std::string expected;
  } cases[] = {
      {false, "", "", "Another user" + suffix},
      {true, "JDOE", "Main -> Save", "\"JDOE\"" + suffix},
      {true, "JDOE", "A -> TaskTrackingClient::startTask, Task ID: 12 (\"Month End\" in AX) -> B",
       "\"JDOE\" is currently updating this record using \"Month End\" in AX.  It may be some "
       "time before the record is available.  Processing will resume once the record is "
       "available.  Please wait."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lockWaitMessage(c.known, c.user, c.trace), c.expected) << c.trace;
  }
}

// The parent's user interface: tells the child to let go once the wait box
// names the child as the holder (or, when the user ends waits, once the
// time-out has been reported).
class TellingUi : public test::ScriptedUi {
 public:
  TellingUi(int fd, bool onReport) : fd_(fd), onReport_(onReport) {}
  void showWait(const std::string& text) override {
    // The base class runs first so that the text is recorded even when it triggers the release.
    // The first box does not name the holder yet; telling the child then would end the wait too
    // early to see the name.
    ScriptedUi::showWait(text);
    if (!onReport_ && text.find("\"CHILDUSR\"") != std::string::npos) tell();
  }
  int errorReport(const ErrorReportInfo& report) override {
    int answer = ScriptedUi::errorReport(report);
    if (onReport_) tell();
    return answer;
  }
  bool told_ = false;

 private:
  void tell() {
    // The wait box can be shown many times, but the child needs a single byte.
    if (told_) return;
    told_ = true;
    ssize_t n = ::write(fd_, "g", 1);
    (void)n;
  }
  int fd_;
  bool onReport_;
};

// A child process that holds "vrxlock.dat" until the parent tells it to let
// go (at most 20 seconds).
class LockHoldingChild {
 public:
  // The file is created and closed before the fork, so the child inherits no descriptor of it and
  // both sides open it for themselves.
  LockHoldingChild() {
    EXPECT_EQ(::pipe(toParent_), 0);
    EXPECT_EQ(::pipe(toChild_), 0);
    { MainFileObj create("vrxlock.dat", 2048); }
    pid_ = ::fork();
    // runChild() does not return, which keeps the child out of the rest of the test run.
    if (pid_ == 0) runChild();
    guard_.reset(pid_);
    // Only this side's ends stay open: a child that ends early is seen at once.
    closeEnd(toParent_[1]);
    closeEnd(toChild_[0]);
    char c = 0;
    // Once this byte has arrived the child holds the lock, so a test can start its own wait right
    // after construction.
    EXPECT_TRUE(test::readWithin(toParent_[0], &c, 1)) << "the child did not take the lock";
  }
  ~LockHoldingChild() {
    for (int fd : {toParent_[0], toParent_[1], toChild_[0], toChild_[1]})
      if (fd >= 0) ::close(fd);
  }
  int tellFd() const { return toChild_[1]; }
  // True when the child was told in time and ended cleanly.
  bool endedWell() { return guard_.wait() == 0; }

 private:
  // Changes the user id and number in the child's copy of the globals alone. The inner block
  // closes the file and pops the frames before _exit, which runs no destructors.
  [[noreturn]] void runChild() {
    appState().currentUserId = "CHILDUSR";
    taskUserNumber = 42;
    int rc = 1;
    {
      closeEnd(toParent_[0]);
      // With its own copy of the write end open, the child would not notice the parent closing the
      // pipe.
      closeEnd(toChild_[1]);
      MainFileObj f("vrxlock.dat", 2048);
      TraceFrame frame1("ChildMain");
      // This frame survives the skipping of the two innermost ones and supplies "Backup" in CV for
      // the wait text.
      TraceFrame frame2("Caller, Task ID: 5 (\"Backup\" in CV)");
      TraceFrame frame3("Locker");
      f.vrLockFile();
      ssize_t n = ::write(toParent_[1], "l", 1);
      (void)n;
      pollfd p{toChild_[0], POLLIN, 0};
      // poll gives 1 for the byte or for a closed pipe and 0 after 20 seconds, which leaves rc at
      // 1.
      if (::poll(&p, 1, 20000) == 1) rc = 0;
      f.vrUnlockFile();
    }
    ::_exit(rc);
  }

  static void closeEnd(int& fd) {
    ::close(fd);
    // The -1 keeps the destructor from closing a descriptor number that may have been reused.
    fd = -1;
  }

  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  test::ChildGuard guard_;
};

// Each pass of a lock wait is one second on the fake clock.
void fastLockWaits() {
  static uint32_t fake = 0;
  // The real sleep of 2 ms gives the child time to run while the fake clock races ahead.
  setLockWaitClock([] { return fake += 1001; }, [](uint32_t) { ::usleep(2000); });
}

TEST_F(LockFileTest, WaiterIsToldWhoHoldsTheLockInAnotherProcess) {
  LockHoldingChild child;
  TellingUi ui(child.tellFd(), false);
  fastLockWaits();
  MainFileObj f("vrxlock.dat", 2048);
  f.vrLockFile();
  EXPECT_TRUE(ui.told_);
  ASSERT_FALSE(ui.waitTexts.empty());
  // rfind with position 0 tests whether the text starts with this sentence.
  EXPECT_EQ(ui.waitTexts.front().rfind("Another user is currently updating this record.", 0), 0u);
  EXPECT_NE(ui.waitTexts.back().find("\"CHILDUSR\" is currently updating this record using "
                                     "\"Backup\" in CV."),
            std::string::npos);
  EXPECT_FALSE(ui.waitShown);  // the box went away with the wait
  EXPECT_FALSE(lockWaitFlag);
  EXPECT_TRUE(child.endedWell());

  // The holder record now names this process.
  std::string user;
  std::string trace;
  int32_t number = 0;
  EXPECT_TRUE(static_cast<bool>(f.getLockInfo(&user, &trace, &number)));
  EXPECT_EQ(user, "VRCONV15");
  EXPECT_EQ(number, 7);
  f.vrUnlockFile();
}

TEST_F(LockFileTest, EndedWaitIsReportedWithTheHolderAndTriedAgain) {
  LockHoldingChild child;
  TellingUi ui(child.tellFd(), true);
  // The release is sent from the first error report, and the queued Retry answers send
  // vrLockFile() back to waiting until the child has let go.
  ui.cancelWait = true;  // the user ends the wait once it may be ended
  // The child may need a moment to let go: a wait ended again meanwhile is
  // reported again.
  for (int i = 0; i < 50; ++i) ui.answerReport(IDRETRY);
  fastLockWaits();
  MainFileObj f("vrxlock.dat", 2048);
  f.vrLockFile();
  EXPECT_TRUE(child.endedWell());
  ASSERT_GE(ui.reports.size(), 1u);
  const ErrorReportInfo& r = ui.reports[0];
  EXPECT_EQ(r.errorNumber.substr(0, 7), "1070-1-");
  EXPECT_EQ(r.fileName, "vrxlock.dat");
  EXPECT_NE(r.message.find("File Lock Timeout Dialog was cancelled"), std::string::npos);
  EXPECT_NE(r.message.find("Lock held by:"), std::string::npos);
  EXPECT_NE(r.message.find("\"CHILDUSR\""), std::string::npos);
  EXPECT_NE(r.message.find("Login Number: 42"), std::string::npos);
  // However many retries it took, the lock counts once.
  EXPECT_EQ(lockRegistry().lockCounts["vrxlock.dat"], 1);
  f.vrUnlockFile();
}

// The hook gives 1 with the holder filled in, -1 for a path in a folder that does not exist, and 0
// for a name that is not a lock file.
TEST_F(LockFileTest, ErrorHandlerHookReadsTheHolderOrSaysWhy) {
  { MainFileObj make("anyfile.dat", 2048); }  // installs the hooks
  ASSERT_NE(errorHandlerHooks().lockInfo, nullptr);
  MainFileObj f("gllock.dat", 2048);
  f.vrLockFile();
  LockHolderInfo info;
  std::string why;
  EXPECT_EQ(errorHandlerHooks().lockInfo("gllock.dat", &info, &why), 1);
  EXPECT_EQ(info.userId, "VRCONV15");
  EXPECT_EQ(info.userNumber, 7);
  EXPECT_EQ(info.lockTime.size(), 19u);  // mm-dd-yyyy hh:mm:ss
  f.vrUnlockFile();
  EXPECT_EQ(errorHandlerHooks().lockInfo("nofolder/gllock.dat", &info, &why), -1);
  EXPECT_EQ(errorHandlerHooks().lockInfo("plain.dat", &info, &why), 0);
  // The same string went through the failed call before, so it must be empty now whatever that
  // call left in it.
  EXPECT_EQ(why, "");
}

}  // namespace
}  // namespace vr
