// Recovery and durability of the storage core: a commit killed after its
// commit point is applied before another user's next change (never over
// it); a commit that fails after its commit point answers Ok and is
// finished by the next call or open; a lost index batch is reported by
// flush and close and marked in the file; a full file system answers
// NoSpace; a clean close syncs; byte 99 of an index file keeps its mark.
#include "enginestore/storetestutil.h"
#include "engine/store/storeinternal.h"
#include "support/faultio.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <set>

namespace vr::store::test {
namespace {

uint64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

struct Pipe {
  Pipe() {
    if (::pipe(fd) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int fd[2] = {-1, -1};
};

void limitFileSize(uint64_t bytes) {
  struct rlimit rl;
  getrlimit(RLIMIT_FSIZE, &rl);
  rl.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &rl);
}

void unlimitFileSize() {
  struct rlimit rl;
  getrlimit(RLIMIT_FSIZE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_FSIZE, &rl);
}

class EngineStoreRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataFileShape shape;
    shape.recordLength = kRecLen;
    ASSERT_OK(DataFile::create(dataPath_, shape));
    ASSERT_OK(IndexFile::create(indexPath_, threeKeys()));
  }

  // Every record is where it was added and found through key 0.
  void expectRecords(DataFile& df, IndexFile& ix, const std::map<uint32_t, Pos>& recs, const char* who) {
    for (auto& [n, pos] : recs) {
      std::string rec;
      ASSERT_OK(df.read(pos, rec)) << who << " record " << n;
      EXPECT_EQ(makeRecord(n), rec) << who << " record " << n;
      IndexEntry e;
      ASSERT_OK(ix.find(0, FindMode::Equal, keyOf(0, makeRecord(n)), e)) << who << " record " << n;
      EXPECT_EQ(pos, e.pos) << who << " record " << n;
    }
  }

  vr::test::TempDir dir_;
  std::string dataPath_ = dir_.file("recovery.dat");
  std::string indexPath_ = dir_.file("recovery.idx");
};

int g_killStage = 0;
void killAtStage(int stage) {
  if (stage == g_killStage) ::kill(::getpid(), SIGKILL);
}

// Two users share the files. The second one's commit is killed after its
// commit point (nothing applied yet, or applied with the journals still
// there); the first then adds records of its own. Its first change applies
// the journal first, so the next open's recovery finds nothing to replay
// over its records: every record of both users is there, one by one.
TEST_F(EngineStoreRecoveryTest, ACommitKilledAfterItsCommitPointNeverOverwritesAnotherUsersLaterChanges) {
  std::map<uint32_t, Pos> mine, theirs;
  uint32_t next = 0;
  {
    DataFile df;
    IndexFile ix;
    ASSERT_OK(df.open(dataPath_, kShared));
    ASSERT_OK(ix.open(indexPath_, kShared));
    for (int round = 0; round < 8; ++round) {
      for (int i = 0; i < 3; ++i, ++next) ASSERT_OK(addWithKeys(df, ix, makeRecord(next), mine[next]));
      const uint32_t first = next;
      const uint32_t count = 40;
      Pipe positions;
      pid_t pid = fork();
      if (pid == 0) {
        alarm(20);  // a child that hangs ends, and the test fails
        DataFile cdf;
        IndexFile cix;
        Transaction t;
        if (cdf.open(dataPath_, kShared) != Result::Ok || cix.open(indexPath_, kShared) != Result::Ok) _exit(10);
        cdf.setTransaction(&t);
        cix.setTransaction(&t);
        if (t.begin() != Result::Ok) _exit(11);
        for (uint32_t n = first; n < first + count; ++n) {
          Pos p = 0;
          if (addWithKeys(cdf, cix, makeRecord(n), p) != Result::Ok) _exit(12);
          if (::write(positions.fd[1], &p, sizeof p) != ssize_t(sizeof p)) _exit(13);
        }
        g_killStage = 1 + round % 2;
        detail::g_commitHook = killAtStage;
        t.commit();
        _exit(14);
      }
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << " status " << status;
      ::close(positions.fd[1]);
      positions.fd[1] = -1;
      for (uint32_t n = first; n < first + count; ++n) {
        Pos p = 0;
        ASSERT_EQ(ssize_t(sizeof p), ::read(positions.fd[0], &p, sizeof p));
        theirs[n] = p;
      }
      next = first + count;
      // The first user goes on while the journal lies there.
      for (int i = 0; i < 25; ++i, ++next) ASSERT_OK(addWithKeys(df, ix, makeRecord(next), mine[next]));
      expectRecords(df, ix, mine, "mine");
      expectRecords(df, ix, theirs, "theirs");
    }
    ASSERT_OK(ix.close());
    ASSERT_OK(df.close());
  }
  DataFile df;
  IndexFile ix;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  EXPECT_EQ(mine.size() + theirs.size(), df.recordCount());
  expectRecords(df, ix, mine, "mine");
  expectRecords(df, ix, theirs, "theirs");
  expectIndexMatchesData(df, ix);
  EXPECT_FALSE(detail::fileExists(detail::journalPath(detail::canonicalPath(dataPath_))));
  EXPECT_FALSE(detail::fileExists(detail::journalPath(detail::canonicalPath(indexPath_))));
}

// A commit killed after its commit point leaves its journals; the files are
// then deleted (a half-built file thrown away) and files of the same names
// created. The new files start empty: the journals belonged to the files
// that are gone and are never replayed into the new ones (they used to be,
// and the description could then not be stored: Duplicate).
TEST_F(EngineStoreRecoveryTest, AFileCreatedWhereAKilledCommitLeftItsJournalStartsEmpty) {
  int status = runChild([&] {
    alarm(20);  // a child that hangs ends, and the test fails
    DataFile df;
    IndexFile ix;
    Transaction t;
    if (df.open(dataPath_, kExclusive) != Result::Ok || ix.open(indexPath_, kExclusive) != Result::Ok) return 10;
    df.setTransaction(&t);
    ix.setTransaction(&t);
    if (t.begin() != Result::Ok) return 11;
    for (uint32_t n = 0; n < 30; ++n) {
      Pos p = 0;
      if (addWithKeys(df, ix, makeRecord(n), p) != Result::Ok) return 12;
    }
    g_killStage = 1;  // past the commit point, nothing applied
    detail::g_commitHook = killAtStage;
    t.commit();
    return 13;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string dataJournal = detail::journalPath(detail::canonicalPath(dataPath_));
  const std::string indexJournal = detail::journalPath(detail::canonicalPath(indexPath_));
  ASSERT_TRUE(detail::fileExists(dataJournal));
  ASSERT_TRUE(detail::fileExists(indexJournal));
  ASSERT_EQ(0, ::unlink(dataPath_.c_str()));
  ASSERT_OK(removeIndexFile(indexPath_));
  SetUp();
  EXPECT_FALSE(detail::fileExists(dataJournal));
  EXPECT_FALSE(detail::fileExists(indexJournal));
  std::map<uint32_t, Pos> recs;
  {
    DataFile df;
    IndexFile ix;
    ASSERT_OK(df.open(dataPath_, kExclusive));
    ASSERT_OK(ix.open(indexPath_, kExclusive));
    EXPECT_EQ(0u, df.recordCount());
    EXPECT_OK(df.addResource(7, 1, "", "description"));
    for (uint32_t n = 100; n < 105; ++n) ASSERT_OK(addWithKeys(df, ix, makeRecord(n), recs[n]));
    ASSERT_OK(ix.close());
    ASSERT_OK(df.close());
  }
  DataFile df;
  IndexFile ix;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  EXPECT_EQ(recs.size(), df.recordCount());
  expectRecords(df, ix, recs, "new");
  expectIndexMatchesData(df, ix);
}

std::string g_limitPath;
void limitAtCommitPoint(int stage) {
  if (stage == 1) limitFileSize(sizeOf(g_limitPath));
}

// The index part of a commit cannot be applied (the file may not grow any
// more once the commit point is passed). The commit is durable and answers
// Ok; every later call on the index tries again first and answers the
// failure meanwhile, a later transaction never overwrites the pending
// journal, and once the file may grow the commit is finished.
TEST_F(EngineStoreRecoveryTest, ACommitThatFailsAfterItsCommitPointIsFinishedNotLost) {
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "finished by the next open" : "finished by the next call");
    ASSERT_EQ(0, ::unlink(dataPath_.c_str()));
    ASSERT_OK(removeIndexFile(indexPath_));
    SetUp();
    int status = runChild([&] {
      alarm(20);  // a child that hangs ends, and the test fails
      signal(SIGXFSZ, SIG_IGN);
      DataFile df;
      IndexFile ix;
      Transaction t;
      if (df.open(dataPath_, kExclusive) != Result::Ok || ix.open(indexPath_, kExclusive) != Result::Ok) return 10;
      df.setTransaction(&t);
      ix.setTransaction(&t);
      if (t.begin() != Result::Ok) return 11;
      for (uint32_t n = 0; n < 3000; ++n) {
        Pos p = 0;
        if (addWithKeys(df, ix, makeRecord(n), p) != Result::Ok) return 12;
      }
      g_limitPath = indexPath_;
      detail::g_commitHook = limitAtCommitPoint;
      Result r = t.commit();
      detail::g_commitHook = nullptr;
      if (r != Result::Ok) return 20 + int(r);
      if (reopen) _exit(0);  // no close: the next open finishes it
      IndexEntry e;
      if (ix.find(0, FindMode::Equal, keyOf(0, makeRecord(7)), e) != Result::NoSpace) return 13;
      // A second transaction cannot change the index before the first is
      // applied: its change answers the failure and it is given up.
      if (t.begin() != Result::Ok) return 14;
      Pos p = 0;
      if (addWithKeys(df, ix, makeRecord(5000), p) != Result::NoSpace) return 15;
      if (t.abort() != Result::Ok) return 16;
      unlimitFileSize();
      if (ix.find(0, FindMode::Equal, keyOf(0, makeRecord(7)), e) != Result::Ok) return 17;
      if (t.begin() != Result::Ok || addWithKeys(df, ix, makeRecord(5001), p) != Result::Ok ||
          t.commit() != Result::Ok)
        return 18;
      df.setTransaction(nullptr);
      ix.setTransaction(nullptr);
      return ix.close() == Result::Ok && df.close() == Result::Ok ? 0 : 19;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(0, WEXITSTATUS(status));
    DataFile df;
    IndexFile ix;
    ASSERT_OK(df.open(dataPath_, kExclusive));
    ASSERT_OK(ix.open(indexPath_, kExclusive));
    EXPECT_EQ(reopen ? 3000u : 3001u, df.recordCount());
    expectIndexMatchesData(df, ix);
    IndexEntry e;
    EXPECT_OK(ix.find(0, FindMode::Equal, keyOf(0, makeRecord(2999)), e));
    EXPECT_FALSE(detail::fileExists(detail::journalPath(detail::canonicalPath(indexPath_))));
  }
}

// A batch of exclusive-mode index changes that cannot be committed (the
// file may not grow) is lost with LMDB's transaction: flush says so with
// NoSpace, so do the later calls and close, and the file itself keeps the
// mark, so that the next open knows the index needs a rebuild.
TEST_F(EngineStoreRecoveryTest, ALostIndexBatchIsAnsweredAndMarkedInTheFile) {
  int status = runChild([&] {
    alarm(20);  // a child that hangs ends, and the test fails
    signal(SIGXFSZ, SIG_IGN);
    DataFile df;
    IndexFile ix;
    if (df.open(dataPath_, kExclusive) != Result::Ok || ix.open(indexPath_, kExclusive) != Result::Ok) return 10;
    for (uint32_t n = 0; n < 3000; ++n) {
      Pos p = 0;
      if (addWithKeys(df, ix, makeRecord(n), p) != Result::Ok) return 11;
    }
    // A write that crosses the limit is cut short, as on a full disk (LMDB
    // answers a short write with EIO).
    limitFileSize(sizeOf(indexPath_) + 100);
    Result r = ix.flush();
    if (r != Result::NoSpace) return 20 + int(r);
    unlimitFileSize();  // room again: the lost changes stay lost
    Pos p = 0;
    if (addWithKeys(df, ix, makeRecord(9000), p) == Result::Ok) return 12;
    if (!ix.needsRebuild()) return 13;
    if (ix.flush() != Result::NoSpace) return 14;
    if (ix.close() != Result::NoSpace) return 15;
    return df.close() == Result::Ok ? 0 : 16;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(0, WEXITSTATUS(status));
  IndexFile ix;
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  EXPECT_TRUE(ix.needsRebuild());
  ASSERT_OK(ix.close());
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  ASSERT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer()));
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  EXPECT_FALSE(ix.needsRebuild());
  expectIndexMatchesData(df, ix);
}

// A clean close leaves both files durable: the index environment and the
// data file are synced by a user that is not the last one too.
TEST_F(EngineStoreRecoveryTest, ACleanCloseSyncsTheIndexAndTheDataFile) {
  for (unsigned flags : {kShared, kExclusive}) {
    SCOPED_TRACE(flags == kShared ? "shared" : "exclusive");
    DataFile other;
    if (flags == kShared) {
      ASSERT_OK(other.open(dataPath_, kShared));  // stays open
    }
    DataFile df;
    IndexFile ix;
    ASSERT_OK(df.open(dataPath_, flags));
    ASSERT_OK(ix.open(indexPath_, flags));
    for (uint32_t n = 0; n < 50; ++n) {
      Pos p = 0;
      ASSERT_OK(addWithKeys(df, ix, makeRecord(n + (flags == kShared ? 0 : 100)), p));
    }
    // Every sync of the storage core and of LMDB is recorded by path.
    vr::test::faultio::Plan plan;
    plan.under = dir_.str();
    vr::test::faultio::arm(plan);
    Result ri = ix.close();
    Result rd = df.close();
    std::set<std::string> synced;
    for (const auto& call : vr::test::faultio::disarm())
      if (call.op == vr::test::faultio::Op::Fsync) synced.insert(detail::canonicalPath(call.path));
    EXPECT_OK(ri);
    EXPECT_OK(rd);
    EXPECT_EQ(1u, synced.count(detail::canonicalPath(indexPath_)));
    EXPECT_EQ(1u, synced.count(detail::canonicalPath(dataPath_)));
    if (flags == kShared) {
      ASSERT_OK(other.close());
    }
  }
}

// Byte 99 (and the same byte of LMDB's second meta page) keeps the mark
// through many commits into both meta pages, reopening and a rebuild; the
// index goes on working.
TEST_F(EngineStoreRecoveryTest, Byte99OfAnIndexFileKeepsItsTransactionMark) {
  DataFile df;
  IndexFile ix;
  ASSERT_OK(df.open(dataPath_, kShared));
  ASSERT_OK(ix.open(indexPath_, kShared));
  EXPECT_EQ(0, ix.transactionMark());
  ASSERT_OK(ix.setTransactionMark(0x02));
  for (uint32_t n = 0; n < 500; ++n) {  // one LMDB commit per change
    Pos p = 0;
    ASSERT_OK(addWithKeys(df, ix, makeRecord(n), p));
  }
  std::string bytes = fileBytes(indexPath_);
  const uint32_t psize = detail::get32(reinterpret_cast<const uint8_t*>(bytes.data()) + 40);
  ASSERT_GE(bytes.size(), 2u * psize);
  EXPECT_EQ(0x02, bytes[99]);
  EXPECT_EQ(0x02, bytes[psize + 99]);
  EXPECT_EQ(0x02, ix.transactionMark());
  ASSERT_OK(ix.close());
  ASSERT_OK(df.close());
  ASSERT_OK(df.open(dataPath_, kExclusive));
  ASSERT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer()));
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  EXPECT_EQ(0x02, ix.transactionMark());
  expectIndexMatchesData(df, ix);
  ASSERT_OK(ix.setTransactionMark(0));
  EXPECT_EQ(0, fileBytes(indexPath_)[99]);
  ASSERT_OK(ix.close());
  ASSERT_OK(df.close());
}

// A mark set while a transaction holds the index (as a file created and
// marked inside the data layer's transaction) is kept and reaches byte 99
// when the file is closed.
TEST_F(EngineStoreRecoveryTest, ATransactionMarkSetDuringATransactionReachesTheFileAtClose) {
  DataFile df;
  IndexFile ix;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  Transaction t;
  df.setTransaction(&t);
  ix.setTransaction(&t);
  ASSERT_OK(t.begin());
  Pos p = 0;
  ASSERT_OK(addWithKeys(df, ix, makeRecord(1), p));
  ASSERT_OK(ix.setTransactionMark(0x04));
  EXPECT_EQ(0x04, ix.transactionMark());
  ASSERT_OK(t.commit());
  ASSERT_OK(ix.close());
  ASSERT_OK(df.close());
  EXPECT_EQ(0x04, fileBytes(indexPath_)[99]);
}

}  // namespace
}  // namespace vr::store::test
