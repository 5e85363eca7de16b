// Named process-wide locks over the lock-information files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "data/vrnamedlock.h"
#include "dbstart_fixture.h"
#include "platform/vrlock.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

// Checks locks that are counted inside the process and backed by a lock on a file that other
// processes see. Each test compares the process's own view (lock state, references, registry
// counts) with the outside view that lockedForOthers gets from the file. The flag here is what
// probe reports, and set-up installs probe, so a test opens or ends a server transaction just by
// changing the flag.
bool serverTransaction = false;
bool probe() { return serverTransaction; }

class DbStartNamedLock : public DbStartTest {
 protected:
  void SetUp() override {
    DbStartTest::SetUp();
    serverTransaction = false;
    setServerTransactionProbe(&probe);
  }
  // The probe goes before the base tear-down closes the database, the reverse of set-up.
  void TearDown() override {
    setServerTransactionProbe(nullptr);
    DbStartTest::TearDown();
  }

  // Whether another open file description could take the lock file's lock
  // now (what another process sees).
  bool lockedForOthers(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDWR);
    // A file that cannot be opened counts as unlocked, so a false result does not prove that the
    // file exists.
    if (fd < 0) return false;
    LockConflict found;
    EXPECT_EQ(testRange(fd, 0, 4, LockMode::Exclusive, &found), 0);
    ::close(fd);
    return found.conflict;
  }
};

TEST_F(DbStartNamedLock, NestedTakesLockOnceAndTheLastUnlockReleases) {
  GlobalLockObj lock("gllock.dat");
  EXPECT_FALSE(lock.fileOpen());
  EXPECT_FALSE(lock.isLocked());

  lock.lock();
  lock.lock();
  EXPECT_TRUE(lock.isLocked());
  EXPECT_EQ(lockRegistry().lockCounts["gllock.dat"], 2);
  // Each take also holds a reference, so the file stays open until the second unlock brings the
  // count from 2 to 0.
  EXPECT_EQ(lock.references(), 2);
  EXPECT_TRUE(lockedForOthers("gllock.dat"));

  lock.unlock();
  EXPECT_TRUE(lock.isLocked());
  EXPECT_TRUE(lockedForOthers("gllock.dat"));
  EXPECT_TRUE(lock.fileOpen());

  lock.unlock();
  EXPECT_FALSE(lock.isLocked());
  EXPECT_FALSE(lockedForOthers("gllock.dat"));
  EXPECT_EQ(lock.references(), 0);
  EXPECT_FALSE(lock.fileOpen());
  EXPECT_EQ(lockRegistry().globalLockCount, 0);
}

TEST_F(DbStartNamedLock, ReferencesKeepTheFileOpenBetweenTakes) {
  GlobalLockObj lock("xblock.dat");
  lock.addRef();  // a file object that uses the lock
  lock.lock();
  // The references go 1, 2, 1: the unlock gives up the lock itself, but addRef's share keeps the
  // file open.
  lock.unlock();
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(lock.fileOpen());
  EXPECT_EQ(lock.references(), 1);
  lock.release();
  EXPECT_FALSE(lock.fileOpen());
  lock.release();  // one too many gives nothing back
  EXPECT_EQ(lock.references(), 0);
  lock.unlock();   // never locked: nothing to undo
  EXPECT_EQ(lock.references(), 0);
}

TEST_F(DbStartNamedLock, LastUnlockInAServerTransactionIsHeldUntilItEnds) {
  // This object is shared by the whole process, so the test has to bring it back to no references.
  GlobalLockObj& lock = glGlobalLock();
  serverTransaction = true;
  lock.lock();
  lock.lock();
  lock.unlock();  // not the last: released normally
  EXPECT_FALSE(lock.heldForTransaction());
  EXPECT_EQ(lockRegistry().lockCounts["gllock.dat"], 1);

  lock.unlock();  // the last one is held back
  EXPECT_TRUE(lock.heldForTransaction());
  EXPECT_TRUE(lock.isLocked());
  EXPECT_TRUE(lockedForOthers("gllock.dat"));

  // The probe is asked again here; while it still reports a transaction, the held lock stays.
  lock.freeTransactionLocks();  // the transaction is still open
  EXPECT_TRUE(lock.isLocked());

  serverTransaction = false;  // committed
  lock.freeTransactionLocks();
  EXPECT_FALSE(lock.heldForTransaction());
  EXPECT_FALSE(lock.isLocked());
  EXPECT_FALSE(lockedForOthers("gllock.dat"));
  EXPECT_EQ(lock.references(), 0);
  EXPECT_FALSE(lock.fileOpen());
}

TEST_F(DbStartNamedLock, UnlockWithKeepReleasesInsideATransaction) {
  GlobalLockObj lock("synclock.dat");
  serverTransaction = true;
  lock.lock();
  // With true, the last unlock releases at once although the probe reports an open transaction.
  lock.unlock(true);
  EXPECT_FALSE(lock.heldForTransaction());
  EXPECT_FALSE(lock.isLocked());
  EXPECT_FALSE(lockedForOthers("synclock.dat"));
}

TEST_F(DbStartNamedLock, WithoutAServerEngineNoTransactionHoldsTheLock) {
  setServerTransactionProbe(nullptr);
  dbHooks().transactionOpen = [] { return true; };  // a local transaction
  EXPECT_FALSE(serverTransactionOpen());
  GlobalLockObj lock("xblock.dat");
  lock.lock();
  lock.unlock();
  EXPECT_FALSE(lock.isLocked());
}

TEST_F(DbStartNamedLock, AnotherProcessHoldingTheFileIsNotThisProcessLockAndIsWaitedFor) {
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t child = link.fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GlobalLockObj lock("gllock.dat");
    lock.lock();
    const bool told = link.send('L') && link.expect('U');  // until the parent has looked
    // The exit code tells the parent what failed: 2 for the link, 1 for a lock still held after
    // unlock, 0 for success.
    lock.unlock();
    ::_exit(!told ? 2 : lock.isLocked() ? 1 : 0);
  }
  // Waiting for 'L' ensures that the child holds the lock before the parent looks at the file.
  ASSERT_TRUE(link.expect('L'));
  GlobalLockObj lock("gllock.dat");
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(lockedForOthers("gllock.dat"));

  // Let the holder go; this process's take waits until it has.
  ASSERT_TRUE(link.send('U'));
  lock.lock();
  EXPECT_TRUE(lock.isLocked());
  EXPECT_EQ(link.wait(), 0);
  lock.unlock();
  EXPECT_FALSE(lockedForOthers("gllock.dat"));
}

TEST(DbStartGlobalLocks, TheThreeProcessWideLocksNameTheirFiles) {
  EXPECT_EQ(glGlobalLock().name(), "gllock.dat");
  EXPECT_EQ(syncGlobalLock().name(), "synclock.dat");
  EXPECT_EQ(xbGlobalLock().name(), "xblock.dat");
  EXPECT_EQ(&glGlobalLock(), &glGlobalLock());
}

}  // namespace
}  // namespace vr::test
