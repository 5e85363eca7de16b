/*
 * Exercises byte-range file locks taken with lockRange, queried with testRange and dropped by
 * unlockRange, by RangeLock or by closing the file. The fixture opens one temporary file twice, so
 * two descriptors in a single process act as two independent lock owners. Further tests add a
 * third open, a forked child and a waiting thread. The lock calls return 0 or an errno value as
 * their result, so the tests compare that result and do not read errno.
 */
#include "platform/vrlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "support/childwait.h"
#include "support/tempdir.h"

namespace vr {
namespace {

// True once /proc/locks lists a lock request blocked on the file with the
// given inode (within a few seconds).
bool blockedOn(ino_t inode) {
  // /proc/locks writes a file as major:minor:inode followed by a space, so the colon and the space
  // keep inode 12 from matching 112 or 123.
  const std::string tag = ":" + std::to_string(inode) + " ";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // Opened anew on each round, because a stream that has reached its end would not show locks
    // requested later.
    std::ifstream in("/proc/locks");
    // A line holding "->" is a request waiting behind another lock; the lines without it are locks
    // already granted.
    for (std::string line; std::getline(in, line);)
      if (line.find("->") != std::string::npos && line.find(tag) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class LockTest : public ::testing::Test {
 protected:
  // Each call makes a separate open file description, which is what owns these locks; a dup() of
  // a_ would share its locks and never conflict with it.
  int open2() {
    int fd = ::open(dir_.file("locked.dat").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    return fd;
  }
  // Skips -1, which a test stores after closing a descriptor itself, so no number is closed twice.
  void TearDown() override {
    for (int fd : {a_, b_}) if (fd >= 0) ::close(fd);
  }
  // Declared before a_ and b_ because members are initialised in this order and open2() needs the
  // folder's path.
  test::TempDir dir_;
  int a_ = open2();
  int b_ = open2();  // a second description of the same file
};

TEST_F(LockTest, DescriptionsOfOneProcessConflictLikeWindowsHandles) {
  ASSERT_EQ(lockRange(a_, 100, 10, LockMode::Exclusive, false), 0);
  // Byte 105 lies inside 100 to 109, so both modes are refused at once; byte 110 below is the
  // first one past the range.
  EXPECT_EQ(lockRange(b_, 105, 1, LockMode::Exclusive, false), EAGAIN);
  EXPECT_EQ(lockRange(b_, 105, 1, LockMode::Shared, false), EAGAIN);
  EXPECT_EQ(lockRange(b_, 110, 5, LockMode::Exclusive, false), 0);  // adjacent range is free
  LockConflict c;
  // Length 0 means up to the end of the file, however far. The query also covers b_'s own lock on
  // 110 to 114, but an owner does not conflict with itself, so a_'s range is the one reported.
  ASSERT_EQ(testRange(b_, 0, 0, LockMode::Shared, &c), 0);
  EXPECT_TRUE(c.conflict);
  EXPECT_TRUE(c.exclusive);
  EXPECT_EQ(c.start, 100u);
  EXPECT_EQ(c.length, 10u);
  ASSERT_EQ(unlockRange(a_, 100, 10), 0);
  ASSERT_EQ(testRange(b_, 100, 10, LockMode::Exclusive, &c), 0);
  EXPECT_FALSE(c.conflict);
  EXPECT_EQ(lockRange(b_, 100, 10, LockMode::Exclusive, false), 0);
}

TEST_F(LockTest, SharedLocksCoexistAndKeepExclusiveOut) {
  ASSERT_EQ(lockRange(a_, 0, 50, LockMode::Shared, false), 0);
  ASSERT_EQ(lockRange(b_, 0, 50, LockMode::Shared, false), 0);
  int c = open2();
  EXPECT_EQ(lockRange(c, 10, 1, LockMode::Exclusive, false), EAGAIN);
  LockConflict found;
  // The query names the lock in the way, not the one asked for: an exclusive request is blocked
  // here by a shared lock, so exclusive comes back false.
  ASSERT_EQ(testRange(c, 10, 1, LockMode::Exclusive, &found), 0);
  EXPECT_TRUE(found.conflict);
  EXPECT_FALSE(found.exclusive);
  ::close(c);
}

TEST_F(LockTest, ClosingAnotherDescriptorKeepsTheLock) {
  ASSERT_EQ(lockRange(a_, 0, 1, LockMode::Exclusive, false), 0);
  ::close(open2());  // would drop a classic POSIX lock
  EXPECT_EQ(lockRange(b_, 0, 1, LockMode::Exclusive, false), EAGAIN);
  ::close(a_);
  a_ = -1;  // closing the description itself releases it
  EXPECT_EQ(lockRange(b_, 0, 1, LockMode::Exclusive, false), 0);
}

TEST_F(LockTest, OtherProcessSeesTheLock) {
  ASSERT_EQ(lockRange(a_, 40, 4, LockMode::Exclusive, false), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits a_ and with it the same lock owner, so it must open the file itself to
    // meet the lock as a stranger.
    int fd = ::open(dir_.file("locked.dat").c_str(), O_RDWR);
    // The lock covers bytes 40 to 43: 42 is refused even for sharing, 44 is free.
    bool ok = lockRange(fd, 42, 1, LockMode::Shared, false) == EAGAIN &&
              lockRange(fd, 44, 1, LockMode::Exclusive, false) == 0;
    // Leaves without running destructors or exit handlers, so the fixture's cleanup and the test
    // report stay with the parent.
    _exit(ok ? 0 : 1);
  }
  EXPECT_EQ(test::waitExitWithin(child), 0);
}

TEST_F(LockTest, WaitingLockIsGrantedOnRelease) {
  RangeLock held;
  ASSERT_EQ(held.acquire(a_, 0, 8, LockMode::Exclusive, false), 0);
  EXPECT_TRUE(held.held());
  struct stat st;
  ASSERT_EQ(::fstat(a_, &st), 0);
  // Shared with the thread, and the descriptor is copied, so that a detached waiter touches
  // nothing of the test after it has returned.
  auto result = std::make_shared<std::promise<int>>();
  std::future<int> granted = result->get_future();
  const int fd = b_;
  std::thread waiter([fd, result] { result->set_value(lockRange(fd, 0, 8, LockMode::Exclusive, true)); });
  // The kernel lists the waiter as blocked on the file before it is released.
  const bool waited = blockedOn(st.st_ino);
  // A wait of zero seconds only polls: a result that is ready before the release means the lock
  // was granted too soon.
  const bool early = granted.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  held.release();
  const bool done = granted.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (done) {
    waiter.join();
  } else {
    waiter.detach();  // still blocked: fail now rather than hang
  }
  // The checks come after join or detach, since a failed ASSERT returns at once and destroying a
  // joinable thread ends the program.
  EXPECT_TRUE(waited) << "the waiter did not wait for the lock";
  EXPECT_FALSE(early) << "the lock was granted while held";
  ASSERT_TRUE(done) << "the waiting lock was not granted on release";
  EXPECT_EQ(granted.get(), 0);
  EXPECT_FALSE(held.held());
}

TEST_F(LockTest, BadArgumentsAreReported) {
  EXPECT_EQ(lockRange(-1, 0, 1, LockMode::Shared, false), EBADF);
  int ro = ::open(dir_.file("locked.dat").c_str(), O_RDONLY);
  // An exclusive lock needs a descriptor open for writing.
  EXPECT_EQ(lockRange(ro, 0, 1, LockMode::Exclusive, false), EBADF);
  ::close(ro);
  // File offsets are signed, so a start this large cannot be expressed and is refused.
  EXPECT_EQ(lockRange(a_, UINT64_MAX, 1, LockMode::Shared, false), EINVAL);
}

}  // namespace
}  // namespace vr
