// Shared files between processes: a transaction's changes stay private
// until commit, then every user sees them.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

#include <poll.h>
#include <signal.h>

namespace vr::store::test {
namespace {

// Forks a second process that opens the same shared files, and passes one-byte messages both ways
// so that each side looks at or changes them at a known moment. The first test covers a
// transaction spanning a data file and its index, the second a group of index adds between
// beginChanges and endChanges without a transaction. In both, the child looks once while changes
// are pending and once after they end, and its exit code tells the parent which check failed.
TEST(EngineStoreSharedFiles, OtherProcessSeesATransactionOnlyAfterCommit) {
  vr::test::TempDir dir;
  std::string dat = dir.file("SHARED.DAT"), idx = dir.file("SHARED.IDX");
  ASSERT_OK(DataFile::create(dat, DataFileShape{kRecLen}));
  ASSERT_OK(IndexFile::create(idx, threeKeys()));
  DataFile df;
  IndexFile ix;
  ASSERT_OK(df.open(dat, kShared));
  ASSERT_OK(ix.open(idx, kShared));
  Pos first = 0;
  ASSERT_OK(addWithKeys(df, ix, makeRecord(1), first));

  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DataFile cdf;
    IndexFile cix;
    int code = 0;
    IndexEntry e;
    std::string key = keyOf(2, makeRecord(2));
    if (!link.expect('t')) _exit(20);  // parent's transaction is open
    if (cdf.open(dat, kShared) != Result::Ok || cix.open(idx, kShared) != Result::Ok) _exit(21);
    // A failed check is only noted here, so the child still sends 'a' and the parent is not left
    // waiting for it.
    if (cdf.recordCount() != 1) code = 22;
    if (cix.find(2, FindMode::Equal, key, e) != Result::NotFound) code = 23;
    if (!link.send('a')) _exit(24);
    if (!link.expect('c')) _exit(25);  // committed
    std::string rec;
    // Testing code first keeps the earliest failure and skips the read when find has not filled e.
    if (code == 0 && cdf.recordCount() != 2) code = 26;
    if (code == 0 && cix.find(2, FindMode::Equal, key, e) != Result::Ok) code = 27;
    if (code == 0 && (cdf.read(e.pos, rec) != Result::Ok || rec != makeRecord(2))) code = 28;
    _exit(code);
  }
  Transaction txn;
  df.setTransaction(&txn);
  ix.setTransaction(&txn);
  ASSERT_OK(txn.begin());
  Pos p = 0;
  ASSERT_OK(addWithKeys(df, ix, makeRecord(2), p));
  // Sent only after the adds, so the child's first look falls inside the open transaction; the
  // commit then waits for 'a'.
  ASSERT_TRUE(link.send('t'));
  ASSERT_TRUE(link.expect('a'));
  ASSERT_OK(txn.commit());
  ASSERT_TRUE(link.send('c'));
  EXPECT_EQ(0, link.wait());
}

// One byte from fd within ms milliseconds; false when none came.
bool readByte(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  // A closed pipe also wakes poll, but read then returns 0, so a peer that has exited gives false
  // without the full wait.
  return poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

TEST(EngineStoreSharedFiles, ARecordsKeysReachOtherUsersTogether) {
  vr::test::TempDir dir;
  std::string idx = dir.file("GROUP.IDX");
  ASSERT_OK(IndexFile::create(idx, threeKeys()));
  IndexFile ix;
  ASSERT_OK(ix.open(idx, kShared));
  const std::string rec = makeRecord(7);
  const Pos pos = 4096;

  int toParent[2], toChild[2];
  ASSERT_EQ(0, pipe(toParent));
  ASSERT_EQ(0, pipe(toChild));
  pid_t pid = fork();
  if (pid == 0) {
    close(toParent[0]);
    close(toChild[1]);
    IndexFile cix;
    if (cix.open(idx, kShared) != Result::Ok) _exit(20);
    if (!readByte(toChild[0], 5000)) _exit(21);  // the keys are added, not ended
    IndexEntry e;
    for (uint32_t k = 0; k < 3; ++k)
      if (cix.find(k, FindMode::Equal, keyOf(k, rec), e) != Result::NotFound) _exit(22 + int(k));
    if (write(toParent[1], "a", 1) != 1) _exit(25);
    if (!readByte(toChild[0], 5000)) _exit(26);  // ended
    for (uint32_t k = 0; k < 3; ++k)
      if (cix.find(k, FindMode::Equal, keyOf(k, rec), e) != Result::Ok || e.pos != pos) _exit(27 + int(k));
    _exit(0);
  }
  close(toParent[1]);
  close(toChild[0]);
  ix.beginChanges();
  for (uint32_t k = 0; k < 3; ++k) ASSERT_OK(ix.add(k, keyOf(k, rec), pos));
  // This process sees its own changes at once.
  IndexEntry e;
  ASSERT_OK(ix.find(0, FindMode::Equal, keyOf(0, rec), e));
  ASSERT_EQ(1, write(toChild[1], "t", 1));
  EXPECT_TRUE(readByte(toParent[0], 5000)) << "no answer from the other user";
  ASSERT_OK(ix.endChanges());
  ASSERT_EQ(1, write(toChild[1], "e", 1));
  int status = -1;
  // Waits up to 100 * 50 ms = 5 s. If the child never ends, status stays -1, which WIFEXITED does
  // not take for an exit, so the child is killed and reaped below.
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  close(toParent[0]);
  close(toChild[1]);

  // A duplicate inside a group refuses that key only; the others are kept.
  const std::string other = makeRecord(8);
  ix.beginChanges();
  ASSERT_OK(ix.add(0, keyOf(0, other), pos + 4096));
  // Record 7's key 2 is already stored at 4096, and threeKeys lets only key 1 repeat, so the
  // different position 8192 does not make it acceptable.
  EXPECT_EQ(Result::Duplicate, ix.add(2, keyOf(2, rec), pos + 4096));
  ASSERT_OK(ix.endChanges());
  ASSERT_OK(ix.find(0, FindMode::Equal, keyOf(0, other), e));
  EXPECT_EQ(pos + 4096, e.pos);
  // Outside a group endChanges has nothing to do.
  EXPECT_OK(ix.endChanges());
  ASSERT_OK(ix.close());
}

}  // namespace
}  // namespace vr::store::test
