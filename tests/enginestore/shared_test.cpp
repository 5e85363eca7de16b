// Shared files between processes: a transaction's changes stay private
// until commit, then every user sees them.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

namespace vr::store::test {
namespace {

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

  int toParent[2], toChild[2];
  ASSERT_EQ(0, pipe(toParent));
  ASSERT_EQ(0, pipe(toChild));
  pid_t pid = fork();
  if (pid == 0) {
    DataFile cdf;
    IndexFile cix;
    char c = 0;
    int code = 0;
    IndexEntry e;
    std::string key = keyOf(2, makeRecord(2));
    if (read(toChild[0], &c, 1) != 1) _exit(20);  // parent's transaction is open
    if (cdf.open(dat, kShared) != Result::Ok || cix.open(idx, kShared) != Result::Ok) _exit(21);
    if (cdf.recordCount() != 1) code = 22;
    if (cix.find(2, FindMode::Equal, key, e) != Result::NotFound) code = 23;
    if (write(toParent[1], "a", 1) != 1) _exit(24);
    if (read(toChild[0], &c, 1) != 1) _exit(25);  // committed
    std::string rec;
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
  ASSERT_EQ(1, write(toChild[1], "t", 1));
  char c = 0;
  ASSERT_EQ(1, read(toParent[0], &c, 1));
  ASSERT_OK(txn.commit());
  ASSERT_EQ(1, write(toChild[1], "c", 1));
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

}  // namespace
}  // namespace vr::store::test
