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
    if (cdf.recordCount() != 1) code = 22;
    if (cix.find(2, FindMode::Equal, key, e) != Result::NotFound) code = 23;
    if (!link.send('a')) _exit(24);
    if (!link.expect('c')) _exit(25);  // committed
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
  ASSERT_TRUE(link.send('t'));
  ASSERT_TRUE(link.expect('a'));
  ASSERT_OK(txn.commit());
  ASSERT_TRUE(link.send('c'));
  EXPECT_EQ(0, link.wait());
}

}  // namespace
}  // namespace vr::store::test
