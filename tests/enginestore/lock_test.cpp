// Record locks between open files and between processes.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

namespace vr::store::test {
namespace {

// Each test starts with one record at pos_ in a fresh file that a_ keeps open shared; the tests
// then contend for that position through further opens.
class EngineStoreLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(DataFile::create(path_, DataFileShape{kRecLen}));
    ASSERT_OK(a_.open(path_, kShared));
    ASSERT_OK(a_.add(makeRecord(1), pos_));
  }
  vr::test::TempDir dir_;
  std::string path_ = dir_.file("CASE.DAT");
  DataFile a_;
  Pos pos_ = 0;
};

TEST_F(EngineStoreLockTest, SecondProcessIsRefusedUntilTheFirstUnlocks) {
  ASSERT_OK(a_.lockRecord(pos_));
  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit code, 10 to 16 naming the step that failed, and leaves by
  // _exit so that it never runs the parent's fixture teardown.
  if (pid == 0) {
    DataFile b;
    int code = 0;
    bool locked = false;
    if (b.open(path_, kShared) != Result::Ok) code = 10;
    else if (b.lockRecord(pos_) != Result::LockedByOther) code = 11;
    else if (b.isLockedByOther(pos_, locked) != Result::Ok || !locked) code = 12;
    // Sent even after a failed step, since the parent waits for it before it unlocks.
    if (!link.send('r')) code = 13;
    if (!link.expect('u')) code = 14;
    if (code == 0 && b.lockRecord(pos_) != Result::Ok) code = 15;
    if (code == 0 && b.unlockRecord(pos_) != Result::Ok) code = 16;
    _exit(code);
  }
  // Waiting here keeps the unlock from overtaking the child's refused attempt.
  ASSERT_TRUE(link.expect('r'));
  ASSERT_OK(a_.unlockRecord(pos_));
  ASSERT_TRUE(link.send('u'));
  EXPECT_EQ(0, link.wait());
}

TEST_F(EngineStoreLockTest, OpenFilesOfOneProcessLockAgainstEachOther) {
  DataFile b, c;
  ASSERT_OK(b.open(path_, kShared));
  ASSERT_OK(a_.lockRecord(pos_, LockKind::Read));
  ASSERT_OK(b.lockRecord(pos_, LockKind::Read));
  // Both hold a read lock, so a_'s share alone blocks b's upgrade.
  EXPECT_EQ(Result::LockedByOther, b.lockRecord(pos_, LockKind::Write));
  ASSERT_OK(b.unlockRecord(pos_));
  // The single unlock before this gave back all b held: the refused upgrade left no second lock to
  // release.
  EXPECT_EQ(Result::NotLocked, b.unlockRecord(pos_));
  ASSERT_OK(a_.lockRecord(pos_, LockKind::Write));
  // Closing another open of the same file must not drop the lock (the
  // classic record-lock trap).
  ASSERT_OK(c.open(path_, kShared));
  ASSERT_OK(c.close());
  EXPECT_EQ(Result::LockedByOther, b.lockRecord(pos_));
  ASSERT_OK(a_.unlockAll());
  ASSERT_OK(b.lockRecord(pos_));
  bool locked = false;
  ASSERT_OK(a_.isLockedByOther(pos_, locked));
  EXPECT_TRUE(locked);
  // Resources lock by their position too.
  Pos rp = 0;
  ASSERT_OK(a_.addResource(3, 1, "", "r", &rp));
  std::string data;
  ASSERT_OK(a_.readResourceAt(rp, true, data));
  // With true the read also asks for the lock, which a_ holds; with false it succeeds regardless.
  EXPECT_EQ(Result::LockedByOther, b.readResourceAt(rp, true, data));
  ASSERT_OK(b.readResourceAt(rp, false, data));
  EXPECT_EQ("r", data);
}

}  // namespace
}  // namespace vr::store::test
