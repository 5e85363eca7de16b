// The task file shared with the suite's other programs, which know only its
// layout and the global lock: a peer written here from those alone registers
// in a forked process and holds no lock while it runs. Its record is never
// freed by the conversion, alive or dead; the conversion does not start
// beside it; login numbers an active record carries are not issued again;
// the task file leaves the data folder only while nobody else is
// registered, also when a peer registers as the run ends; the refusals say
// why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/vrappstate.h"
#include "data/vrctfile.h"
#include "data/vrtaskstate.h"
#include "platform/vrlock.h"
#include "support/childwait.h"
#include "support/faultio.h"
#include "tasks/vrtaskfile.h"
#include "tasks/vrtasktracking.h"
#include "tasktest.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using test::ChildLink;
using test::HandRecord;
using test::kV15Header;
using test::TaskFolderTest;

constexpr size_t kRec = 157;

int32_t le32At(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

std::string readFd(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n = 0;
  off_t at = 0;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    all.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return all;
}

bool writeAt(int fd, const std::string& bytes, size_t at) {
  return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
}

// The peer's registration, under the global lock the caller holds, on the
// open task file fd: the counter's last number + 1 (no other check), the
// record into the last free slot or at the end. Returns the record number,
// 0 on failure.
int peerWrite(int fd, HandRecord record) {
  std::string all = readFd(fd);
  if (all.size() < 4) {
    all = kV15Header;
    if (!writeAt(fd, all, 0)) return 0;
  }
  size_t count = (all.size() - 4) / kRec;
  size_t counter = 0;
  size_t freeSlot = 0;
  for (size_t n = 1; n <= count; ++n) {
    const size_t at = 4 + (n - 1) * kRec;
    if (all[at + 2] == 0) freeSlot = n;
    else if (all[at] == '\xFF' && all[at + 1] == '\xFF') counter = n;
  }
  int32_t last = 0;
  if (counter == 0) {
    counter = ++count;
  } else {
    last = le32At(all, 4 + (counter - 1) * kRec + 140);
  }
  const int32_t login = (last > 2000000000 || last < 1) ? 1 : last + 1;
  if (!writeAt(fd, HandRecord::counter(login).bytes, 4 + (counter - 1) * kRec)) return 0;
  const size_t slot = freeSlot != 0 ? freeSlot : count + 1;
  record.login(login);
  return writeAt(fd, record.bytes, 4 + (slot - 1) * kRec) ? static_cast<int>(slot) : 0;
}

// A peer's whole registration: global lock, task file, write, unlock.
int peerRegister(const HandRecord& record) {
  GlobalLockFile lock;
  lock.lockRecord();
  const int fd = ::open("vrtask.dat", O_RDWR | O_CREAT, 0666);
  const int slot = fd >= 0 ? peerWrite(fd, record) : 0;
  if (fd >= 0) ::close(fd);
  lock.unlockRecord();
  return slot;
}

std::string recordAt(const std::string& file, int slot) {
  return file.substr(4 + static_cast<size_t>(slot - 1) * kRec, kRec);
}

// The active records other than the counter.
int activeRecords(const std::string& file) {
  int n = 0;
  for (size_t at = 4; at + kRec <= file.size(); at += kRec) {
    if (file[at + 2] != 0 && !(file[at] == '\xFF' && file[at + 1] == '\xFF')) ++n;
  }
  return n;
}

TaskRequest conversionRequest() {
  TaskRequest r;
  r.taskId = kConversionTaskId;
  r.mode = 'O';
  r.access = 'W';
  return r;
}

class TaskPeerTest : public TaskFolderTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(lockRegistry().globalLockCount, 0) << "the global lock is still held";
    TaskFolderTest::TearDown();
  }
  // The conversion's registration and start as the wizard runs them; the
  // tracker is gone again afterwards. Returns whether the task started.
  bool conversionStarts(std::string* refusal) {
    TaskTracking tracker(20, nullptr);
    if (!tracker.taskRecordWritten()) {
      *refusal = tracker.getMessage();
      return false;
    }
    const TaskRequest request = conversionRequest();
    std::string message;
    if (tracker.startTask(&request, false, nullptr, false, &message) != 0) {
      *refusal = ui_.boxes.empty() ? message : ui_.boxes.back().text;
      return false;
    }
    tracker.endTask(kConversionTaskId, true, 0);
    return true;
  }
};

// Each kind of record a running peer may hold: the conversion refuses, the
// record stays as it was, nothing is logged as reset; the same once the
// peer has gone without a word (a crash): only a person resets it.
TEST_F(TaskPeerTest, APeersRecordIsNeverFreedAndTheConversionDoesNotStartBesideIt) {
  struct Case {
    const char* what;
    HandRecord record;
    bool registers;  // the conversion's login is written (its start refused)
    std::string refusal;
  };
  const auto peer = [](int16_t system, const char* computer) {
    HandRecord r;
    r.system(system).active(1).userId("BOB").userName("Bob").computer(computer).description("Ardox Billing System Menu");
    return r;
  };
  HandRecord update = peer(1, "\\\\TESTPC");
  update.mode('E').access('W').taskId(310).description("Billing Update");
  HandRecord otherConversion = HandRecord::conversionLogin(0);
  otherConversion.computer("\\\\OTHERPC").mode('O').access('W').taskId(kConversionTaskId).description(
      "Version 15 Conversion");
  // Each refusal names the holder, its computer, and the one thing that
  // clears it from this workstation.
  const auto heldBy = [](const std::string& user, const std::string& who, const std::string& task,
                         const std::string& computer, const std::string& then) {
    // The program is named once where it is the holder's name.
    return "\n\nThe data is held by " + who + " (user " + user + ", login 1)" +
           (task == who ? std::string() : " in " + task) + ".\n\nIt runs on the computer " + computer + ".\n\n" + then +
           "have every user close the programs of the suite on every computer, then move \"vrtask.dat\" out of the "
           "data folder (the next program started makes a new one) and start the conversion again.";
  };
  const std::string exitAll = "All other users must exit before this task can be run.";
  const std::string ended = "When that program no longer runs, start the conversion again; should the record of "
                            "user BOB (login 1) stay (that program was stopped before its end), ";
  const Case cases[] = {
      {"a login of another program on this workstation", peer(1, "\\\\TESTPC"), true,
       exitAll + heldBy("BOB", "Bob", "Ardox Billing System Menu", "\\\\TESTPC", ended)},
      {"Billing Update ('E', 'W') on this workstation", update, true,
       exitAll + heldBy("BOB", "Bob", "Billing Update", "\\\\TESTPC", ended)},
      // No run marker names it: no computer can clear it by a start.
      {"the conversion ('O') on another workstation", otherConversion, false,
       "Version 15 Conversion is accessing files using\nVersion 15 Conversion." +
           heldBy("VRCONV15", "Version 15 Conversion", "Version 15 Conversion", "\\\\OTHERPC",
                  "No computer can prove it a stopped run of its own.  When no Version 15 Conversion runs on any "
                  "computer, ")},
      {"a login on another workstation", peer(2, "\\\\OTHERPC"), true,
       exitAll + heldBy("BOB", "Bob", "Ardox Billing System Menu", "\\\\OTHERPC", ended)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("vrtask.dat");
    fs::remove("reset.log");
    ChildLink link;
    ASSERT_TRUE(link.ok());
    const pid_t pid = link.fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int slot = peerRegister(c.record);
      if (slot == 0 || !link.sendValue(slot)) ::_exit(1);
      ::_exit(link.expect('X') ? 0 : 1);  // running until told
    }
    int slot = 0;
    ASSERT_TRUE(link.receiveValue(slot));
    const std::string held = recordAt(taskFile(), slot);
    for (const bool alive : {true, false}) {
      SCOPED_TRACE(alive ? "peer running" : "peer gone");
      if (!alive) {
        ASSERT_TRUE(link.send('X'));
        ASSERT_EQ(link.wait(), 0);
      }
      if (c.registers) ui_.answerBox(IDOK);  // the refused start's box
      std::string refusal;
      EXPECT_FALSE(conversionStarts(&refusal));
      EXPECT_EQ(refusal, c.refusal);
      const std::string file = taskFile();
      EXPECT_EQ(recordAt(file, slot), held);
      EXPECT_EQ(activeRecords(file), 1);  // the peer's alone: the conversion's login is gone
      EXPECT_FALSE(fs::exists("reset.log"));
      EXPECT_FALSE(exclusiveTaskRunning);
      ui_.boxes.clear();
    }
  }
}

// A counter behind an active login, and no counter beside one: the new
// login passes over the numbers in use, and the conversion's end frees its
// own record only.
TEST_F(TaskPeerTest, ALoginNumberInUseIsNotIssuedAgain) {
  HandRecord bob;
  bob.system(1).active(1).userId("BOB").userName("Bob").computer("\\\\OTHERPC").description("Ardox Billing System Menu");
  struct Case {
    const char* what;
    std::string file;
    int32_t login;
    int32_t counterAfter;
  };
  const Case cases[] = {
      {"counter 1, logins 2 and 3 active",
       kV15Header + HandRecord::counter(1).bytes + HandRecord(bob).login(2).bytes + HandRecord(bob).login(3).bytes, 4,
       4},
      {"no counter, login 1 active", kV15Header + HandRecord(bob).login(1).bytes, 2, 2},
      {"counter at the top, login 1 active",
       kV15Header + HandRecord::counter(2000000001).bytes + HandRecord(bob).login(1).bytes, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll("vrtask.dat", c.file);
    {
      TaskTracking tracker(20, nullptr);
      ASSERT_TRUE(tracker.taskRecordWritten());
      EXPECT_EQ(taskUserNumber, c.login);
    }
    const std::string file = taskFile();
    // The peers' records are untouched by the conversion's end.
    for (size_t at = 4; at + kRec <= c.file.size(); at += kRec) {
      if (c.file[at] != '\xFF') EXPECT_EQ(file.substr(at, kRec), c.file.substr(at, kRec)) << "offset " << at;
    }
    EXPECT_EQ(activeRecords(file), activeRecords(c.file));
    size_t counter = 4;
    while (counter < file.size() && !(file[counter] == '\xFF' && file[counter + 1] == '\xFF')) counter += kRec;
    ASSERT_LT(counter, file.size());
    EXPECT_EQ(le32At(file, counter + 140), c.counterAfter);
    taskUserNumber = 0;
  }
}

// The end of the run moves the task file into the holding folder under the
// global lock, and only while no other login is active.
TEST_F(TaskPeerTest, TheTaskFileLeavesOnlyWhileNobodyElseIsRegistered) {
  int moves = 0;
  int locksAtMove = -1;
  const auto move = [&] {
    ++moves;
    locksAtMove = lockRegistry().globalLockCount;
    fs::create_directories("VRV14OLD");
    fs::rename("vrtask.dat", "VRV14OLD/vrtask.dat");
    return true;
  };
  // Missing: nothing is made.
  EXPECT_EQ(retireTaskFile(move), TaskFileRetired::Missing);
  EXPECT_FALSE(fs::exists("vrtask.dat"));

  // A peer registered: the file stays as it is.
  HandRecord bob;
  bob.system(1).active(1).userId("BOB").userName("Bob").computer("\\\\TESTPC").description("Ardox Billing System Menu");
  const std::string busy = kV15Header + HandRecord::counter(3).bytes + HandRecord().bytes + bob.login(3).bytes;
  writeAll("vrtask.dat", busy);
  EXPECT_EQ(retireTaskFile(move), TaskFileRetired::InUse);
  EXPECT_EQ(taskFile(), busy);

  // The conversion's own login still there (its record not ended yet).
  writeAll("vrtask.dat", kV15Header + HandRecord::counter(3).bytes + HandRecord::conversionLogin(3).bytes);
  EXPECT_EQ(retireTaskFile(move), TaskFileRetired::InUse);
  EXPECT_EQ(moves, 0);

  // Nobody: moved, under the lock.
  const std::string idle = kV15Header + HandRecord::counter(3).bytes + HandRecord().bytes;
  writeAll("vrtask.dat", idle);
  EXPECT_EQ(retireTaskFile(move), TaskFileRetired::Moved);
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(locksAtMove, 1);
  EXPECT_FALSE(fs::exists("vrtask.dat"));
  EXPECT_EQ(readAll("VRV14OLD/vrtask.dat"), idle);
  EXPECT_TRUE(ui_.boxes.empty());
}

ChildLink* g_peer = nullptr;
void letThePeerGoOn() {
  if (g_peer != nullptr) g_peer->send('G');
  g_peer = nullptr;
}

// The conversion's whole end while a peer registers: the peer holds the
// global lock as the run ends, writes its login and lets the lock go once
// the end waits for it. The file stays in the data folder with the peer's
// record; the tracker's end made no new file.
TEST_F(TaskPeerTest, APeerRegisteringAsTheRunEndsKeepsTheTaskFile) {
  writeAll("vrtask.dat", kV15Header);
  auto* tracker = new TaskTracking(20, nullptr);
  ASSERT_TRUE(tracker->taskRecordWritten());
  const TaskRequest request = conversionRequest();
  ASSERT_EQ(tracker->startTask(&request, false, nullptr, false, nullptr), 0);
  tracker->endTask(kConversionTaskId, true, 0);
  delete tracker;

  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HandRecord bob;
    bob.system(1).active(1).userId("BOB").userName("Bob").computer("\\\\OTHERPC").description(
        "Ardox Billing System Menu");
    GlobalLockFile lock;
    lock.lockRecord();
    const int fd = ::open("vrtask.dat", O_RDWR);
    int rc = 1;
    if (fd >= 0 && link.send('L') && link.expect('G') && peerWrite(fd, bob) != 0) rc = 0;
    lock.unlockRecord();
    if (fd >= 0) ::close(fd);
    ::_exit(rc);
  }
  ASSERT_TRUE(link.expect('L'));  // the peer holds the global lock
  g_peer = &link;
  test::faultio::setLockRefusedHook(letThePeerGoOn);
  const TaskFileRetired retired = retireTaskFile([] {
    fs::create_directories("VRV14OLD");
    fs::rename("vrtask.dat", "VRV14OLD/vrtask.dat");
    return true;
  });
  test::faultio::setLockRefusedHook(nullptr);
  g_peer = nullptr;
  EXPECT_EQ(link.wait(), 0);
  EXPECT_EQ(retired, TaskFileRetired::InUse);
  ASSERT_TRUE(fs::exists("vrtask.dat"));
  EXPECT_FALSE(fs::exists("VRV14OLD/vrtask.dat"));
  EXPECT_EQ(activeRecords(taskFile()), 1);

  // The tracker gone after the file has moved: no new file appears.
  writeAll("vrtask.dat", kV15Header);
  tracker = new TaskTracking(20, nullptr);
  ASSERT_TRUE(tracker->taskRecordWritten());
  fs::rename("vrtask.dat", "moved.dat");
  delete tracker;
  EXPECT_FALSE(fs::exists("vrtask.dat"));
}

// The end of the run opened the idle task file and waits for the global
// lock; meanwhile another program moved that file away and registered in a
// new one. The file the end has open is idle, but the file by that name now
// holds the other program's login: it stays where it is.
TEST_F(TaskPeerTest, AnotherProgramsNewTaskFileIsNeverMovedAway) {
  const std::string idle = kV15Header + HandRecord::counter(3).bytes + HandRecord().bytes;
  writeAll("vrtask.dat", idle);
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HandRecord bob;
    bob.system(1).active(1).userId("BOB").userName("Bob").computer("\\\\OTHERPC").description(
        "Ardox Billing System Menu");
    GlobalLockFile lock;
    lock.lockRecord();
    int rc = 1;
    if (link.send('L') && link.expect('G')) {
      std::error_code ec;
      fs::create_directories("elsewhere", ec);
      fs::rename("vrtask.dat", "elsewhere/vrtask.dat", ec);
      const int fd = ::open("vrtask.dat", O_RDWR | O_CREAT | O_EXCL, 0666);
      if (!ec && fd >= 0 && peerWrite(fd, bob) != 0) rc = 0;
      if (fd >= 0) ::close(fd);
    }
    lock.unlockRecord();
    ::_exit(rc);
  }
  ASSERT_TRUE(link.expect('L'));  // the peer holds the global lock
  g_peer = &link;
  test::faultio::setLockRefusedHook(letThePeerGoOn);
  int moves = 0;
  const TaskFileRetired retired = retireTaskFile([&] {
    ++moves;
    fs::create_directories("VRV14OLD");
    fs::rename("vrtask.dat", "VRV14OLD/vrtask.dat");
    return true;
  });
  test::faultio::setLockRefusedHook(nullptr);
  g_peer = nullptr;
  EXPECT_EQ(link.wait(), 0);
  EXPECT_EQ(retired, TaskFileRetired::Missing);
  EXPECT_EQ(moves, 0);
  EXPECT_FALSE(fs::exists("VRV14OLD/vrtask.dat"));
  ASSERT_TRUE(fs::exists("vrtask.dat"));
  EXPECT_EQ(activeRecords(taskFile()), 1);
  EXPECT_EQ(readAll("elsewhere/vrtask.dat"), idle);
}

}  // namespace
}  // namespace vr
