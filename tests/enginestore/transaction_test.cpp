// Transactions: abort and save-point rollback restore data and index files
// exactly; commits survive a crash; uncommitted work does not.
#include "enginestore/storetestutil.h"
#include "engine/store/storeinternal.h"
#include "support/tempdir.h"

#include <signal.h>

#include <map>

namespace vr::store::test {
namespace {

using detail::fileExists;

// The data file is kept as raw bytes, the index as the entries read back for each key. Two
// snapshots can therefore match although the index file is laid out differently on disk.
struct Snapshot {
  std::string data;
  std::vector<std::vector<std::pair<std::string, Pos>>> keys;
};

// Every test starts with 38 records, numbered 0 to 39 without 5 and 17. pos_ is the test's own
// account of where each record lies. It knows nothing of transactions, so after an abort or
// rollback it still describes the undone state until the test corrects it.
class EngineStoreTransactionTest : public FlagsAndVariableTest {
 protected:

  void SetUp() override {
    DataFileShape shape;
    shape.recordLength = kRecLen;
    shape.variableLength = Variable();
    ASSERT_OK(DataFile::create(dataPath_, shape));
    ASSERT_OK(IndexFile::create(indexPath_, threeKeys()));
    OpenBoth();
    for (uint32_t i = 0; i < 40; ++i) {
      Pos p = 0;
      ASSERT_OK(addWithKeys(df_, ix_, Rec(i), p));
      pos_[i] = p;
    }
    // Later steps must not name records 5 and 17 again: pos_[n] on a missing number would quietly
    // insert position 0.
    for (uint32_t i : {5u, 17u}) RemoveWithKeys(i);
    // ChangeEverything updates this resource, so it has to exist beforehand.
    ASSERT_OK(df_.addResource(1, 1, "", "stored description"));
  }

  void OpenBoth() {
    ASSERT_OK(df_.open(dataPath_, Flags()));
    ASSERT_OK(ix_.open(indexPath_, Flags()));
  }
  void CloseBoth() {
    ASSERT_OK(ix_.close());
    ASSERT_OK(df_.close());
  }

  // The record is read first because its keys are computed from its bytes. Its three index entries
  // go next, then the record, and the pos_ entry last, since each step before needs the position.
  void RemoveWithKeys(uint32_t n) {
    std::string rec;
    ASSERT_OK(df_.read(pos_[n], rec));
    for (uint32_t k = 0; k < 3; ++k) ASSERT_OK(ix_.remove(k, keyOf(k, rec), pos_[n]));
    ASSERT_OK(df_.remove(pos_[n]));
    pos_.erase(n);
  }

  // Record n takes the contents of Rec(n + 1000, version) but stays filed under n in pos_, so
  // afterwards Rec(n) no longer describes it. The old bytes must be read before the rewrite, as
  // the old keys can't be computed once they are replaced.
  void RewriteWithKeys(uint32_t n, uint32_t version) {
    std::string old, rec = Rec(n + 1000, version);
    ASSERT_OK(df_.read(pos_[n], old));
    Pos np = 0;
    ASSERT_OK(df_.rewrite(pos_[n], rec, np));
    for (uint32_t k = 0; k < 3; ++k) {
      // The rewrite may hand back another position, so the old key goes with the old position and
      // the new key with np. pos_[n] may change only after the loop.
      ASSERT_OK(ix_.remove(k, keyOf(k, old), pos_[n]));
      ASSERT_OK(ix_.add(k, keyOf(k, rec), np));
    }
    pos_[n] = np;
  }

  void AddWithKeys(uint32_t n) {
    Pos p = 0;
    ASSERT_OK(addWithKeys(df_, ix_, Rec(n), p));
    pos_[n] = p;
  }

  // The data bytes come from the file on disk, not through df_, while the keys come through ix_.
  // The tests call this only outside a running transaction, where both show settled state.
  Snapshot Take() {
    Snapshot s;
    s.data = fileBytes(dataPath_);
    for (uint32_t k = 0; k < 3; ++k) s.keys.push_back(allEntries(ix_, k));
    return s;
  }

  void ExpectSame(const Snapshot& before) {
    Snapshot now = Take();
    // Comparing inside EXPECT_TRUE keeps two whole binary files out of the failure message; the
    // size check below gives a readable hint instead.
    EXPECT_TRUE(before.data == now.data) << "data file differs";
    EXPECT_EQ(before.data.size(), now.data.size());
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(before.keys[k], now.keys[k]) << "key " << k;
  }

  // A mix of every kind of change.
  void ChangeEverything(uint32_t base) {
    // Bases must lie at least 30 apart or the record numbers overlap. Each call adds 30 records
    // and removes 5, so 38 become 63, and a second call makes 88.
    for (uint32_t i = 0; i < 30; ++i) AddWithKeys(base + i);
    for (uint32_t i : {1u, 2u, 3u, 20u, 30u}) RewriteWithKeys(i, base);
    // Bases 200 and 300 run in the same test, so they must not remove the same records: 200 / 100
    // is even and takes the first list, 300 / 100 is odd and takes the second. The rewritten
    // records are in neither list, so they can be rewritten twice.
    const std::vector<uint32_t> removals = (base / 100) % 2 == 0 ? std::vector<uint32_t>{4, 6, 7, 25, 39}
                                                                : std::vector<uint32_t>{8, 9, 10, 26, 38};
    for (uint32_t i : removals) RemoveWithKeys(i);
    ASSERT_OK(df_.setFileMode(0x7777));
    uint64_t s = 0;
    ASSERT_OK(df_.nextSerial(s));
    ASSERT_OK(df_.setHeaderItem(21, 512));
    // The new text is far longer than the stored one, so the resource can't simply be overwritten
    // within its old length.
    ASSERT_OK(df_.updateResource(1, 1, "", std::string(3000, 'd')));
    // Using base as part of the resource's key keeps a second batch from adding the same resource
    // again.
    ASSERT_OK(df_.addResource(2, base, "x", "new"));
  }

  // The directory is declared first because the paths are built from it. Members are destroyed in
  // reverse order, so both file objects are gone before it is.
  vr::test::TempDir dir_;
  std::string dataPath_ = dir_.file("TRUST.DAT");
  std::string indexPath_ = dir_.file("TRUST.IDX");
  DataFile df_;
  IndexFile ix_;
  std::map<uint32_t, Pos> pos_;
};

TEST_P(EngineStoreTransactionTest, AbortRestoresDataAndIndexExactly) {
  Snapshot before = Take();
  Transaction txn;
  df_.setTransaction(&txn);
  ix_.setTransaction(&txn);
  ASSERT_OK(txn.begin());
  ChangeEverything(100);
  // The transaction sees its own changes.
  std::string rec;
  ASSERT_OK(df_.read(pos_[100], rec));
  EXPECT_EQ(Rec(100), rec);
  EXPECT_EQ(38u + 30u - 5u, df_.recordCount());
  expectIndexMatchesData(df_, ix_);
  // A refused close must leave both files usable: the abort and the checks after it still work on
  // them.
  EXPECT_EQ(Result::TransactionActive, df_.close());
  EXPECT_EQ(Result::TransactionActive, ix_.close());
  ASSERT_OK(txn.abort());
  ExpectSame(before);
  EXPECT_EQ(38u, df_.recordCount());
  // The mode is asked of the open file object, so this also catches a header value that was
  // restored on disk but not in the object.
  EXPECT_NE(0x7777, df_.fileMode());
  expectIndexMatchesData(df_, ix_);
  // The first abort ended the transaction, so there is nothing left to abort.
  EXPECT_EQ(Result::NoTransaction, txn.abort());
}

TEST_P(EngineStoreTransactionTest, RollbackToSavePointUndoesOnlyLaterChanges) {
  Snapshot before = Take();
  Transaction txn;
  df_.setTransaction(&txn);
  ix_.setTransaction(&txn);
  int sp = 0;
  EXPECT_EQ(Result::NoTransaction, txn.setSavePoint(sp));
  ASSERT_OK(txn.begin());
  int sp1 = 0, sp2 = 0;
  ASSERT_OK(txn.setSavePoint(sp1));
  ChangeEverything(200);
  ASSERT_OK(txn.setSavePoint(sp2));
  // The second batch moves and removes entries in pos_, so the positions valid at the second save
  // point are copied here.
  std::map<uint32_t, Pos> atSp2 = pos_;
  std::string rec200;
  ASSERT_OK(df_.read(pos_[200], rec200));
  ChangeEverything(300);
  ASSERT_OK(txn.rollbackTo(sp2));
  // Back at the second save point: the first batch of changes is there.
  std::string rec;
  ASSERT_OK(df_.read(atSp2[200], rec));
  EXPECT_EQ(rec200, rec);
  // The second batch had brought the count to 88; rolling it back must give 63 again.
  EXPECT_EQ(38u + 30u - 5u, df_.recordCount());
  expectIndexMatchesData(df_, ix_);
  // Only two save points were set. The refused call must not harm the transaction, as the next
  // line still rolls back to the first one.
  EXPECT_EQ(Result::BadSavePoint, txn.rollbackTo(3));
  ASSERT_OK(txn.rollbackTo(sp1));
  // Nothing changed since the first save point: committing writes nothing.
  ASSERT_OK(txn.commit());
  ExpectSame(before);
}

TEST_P(EngineStoreTransactionTest, CommittedChangesAreKeptAfterReopen) {
  Transaction txn;
  df_.setTransaction(&txn);
  ix_.setTransaction(&txn);
  ASSERT_OK(txn.begin());
  int sp = 0;
  ChangeEverything(400);
  ASSERT_OK(txn.setSavePoint(sp));
  AddWithKeys(999);
  ASSERT_OK(txn.rollbackTo(sp));
  // Record 999 was added after the save point and rolled back, but pos_ still lists it; left
  // there, the count and the reads below would fail.
  pos_.erase(999);
  ASSERT_OK(txn.commit());
  EXPECT_FALSE(fileExists(dataPath_ + ".vjl"));
  EXPECT_FALSE(fileExists(indexPath_ + ".vjl"));
  CloseBoth();
  OpenBoth();
  EXPECT_EQ(pos_.size(), df_.recordCount());
  // Only readability is checked here, because the rewritten records hold other contents than
  // Rec(n).
  for (auto& [n, p] : pos_) {
    std::string rec;
    ASSERT_OK(df_.read(p, rec)) << n;
  }
  EXPECT_EQ(0x7777, df_.fileMode());
  EXPECT_EQ(512u, df_.headerItem(21));
  std::string res;
  ASSERT_OK(df_.readResource(2, 400, res));
  EXPECT_EQ("new", res);
  expectIndexMatchesData(df_, ix_);
  ASSERT_OK(df_.check(false));
}

TEST_P(EngineStoreTransactionTest, ACommitAppendingOverAMegabyteKeepsEveryRecordInPlace) {
  // More than a megabyte appended in one transaction: the appended pages go to
  // the file in pieces, each of which must land where its records are.
  Transaction txn;
  df_.setTransaction(&txn);
  ix_.setTransaction(&txn);
  ASSERT_OK(txn.begin());
  for (uint32_t i = 0; i < 6000; ++i) AddWithKeys(1000 + i);
  ASSERT_OK(txn.commit());
  CloseBoth();
  OpenBoth();
  EXPECT_EQ(pos_.size(), df_.recordCount());
  for (auto& [n, p] : pos_) {
    std::string rec;
    ASSERT_OK(df_.read(p, rec)) << n;
    // No record was rewritten in this test, so each one, old or new, must still equal Rec(n). A
    // piece written at the wrong offset would show up here.
    ASSERT_EQ(Rec(n), rec) << n;
  }
  expectIndexMatchesData(df_, ix_);
  ASSERT_OK(df_.check(false));
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineStoreTransactionTest,
                         ::testing::Combine(::testing::Values(unsigned(kExclusive), unsigned(kShared)),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           // Yields names such as SharedFixed, one for each of the four
                           // combinations.
                           return std::string(std::get<0>(info.param) == kExclusive ? "Exclusive"
                                                                                    : "Shared") +
                                  (std::get<1>(info.param) ? "Variable" : "Fixed");
                         });

// ---------------------------------------------------------------- crashes

class EngineStoreCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeSamplePair(dataPath_, indexPath_, 25);
  }

  // Child: opens both files, adds 20 records in a transaction, then ends
  // itself at the given point (0: before commit; 1, 2: commit stages; 3:
  // right after commit; 4: appended pages written in place, no journal).
  int ChildTransaction(int killAt) {
    // A return value of 2 to 6 tells which step went wrong. The parent expects death by signal
    // instead, so a plain exit fails its WIFSIGNALED check.
    DataFile df;
    IndexFile ix;
    Transaction txn;
    if (df.open(dataPath_, kExclusive) != Result::Ok || ix.open(indexPath_, kExclusive) != Result::Ok)
      return 2;
    df.setTransaction(&txn);
    ix.setTransaction(&txn);
    if (txn.begin() != Result::Ok) return 3;
    for (uint32_t i = 100; i < 120; ++i) {
      Pos p = 0;
      if (addWithKeys(df, ix, makeRecord(i), p) != Result::Ok) return 4;
    }
    // SIGKILL can't be caught, so no destructor runs and nothing is closed or tidied up.
    if (killAt == 0) raise(SIGKILL);
    // The hook's lambdas capture nothing, so each has its stage written in as a constant.
    if (killAt == 1) detail::g_commitHook = [](int stage) { if (stage == 1) raise(SIGKILL); };
    if (killAt == 2) detail::g_commitHook = [](int stage) { if (stage == 2) raise(SIGKILL); };
    if (killAt == 4) detail::g_commitHook = [](int stage) { if (stage == 0) raise(SIGKILL); };
    if (txn.commit() != Result::Ok) return 5;
    // Reached with killAt 3, where no hook is set: the commit has returned, but neither file has
    // been closed.
    raise(SIGKILL);
    return 6;
  }

  // This expects the open to report a recovery, so it has to be the first open after the kill.
  void ExpectRecords(uint64_t n) {
    DataFile df;
    IndexFile ix;
    ASSERT_OK(df.open(dataPath_, kExclusive));
    ASSERT_OK(ix.open(indexPath_, kExclusive));
    EXPECT_TRUE(df.recoveredAfterCrash());
    EXPECT_EQ(n, df.recordCount());
    expectIndexMatchesData(df, ix);
    ASSERT_OK(df.check(false));
  }

  vr::test::TempDir dir_;
  std::string dataPath_ = dir_.file("LEDGER.DAT");
  std::string indexPath_ = dir_.file("LEDGER.IDX");
};

TEST_F(EngineStoreCrashTest, KillBeforeCommitLeavesFilesAsBefore) {
  std::string before = fileBytes(dataPath_);
  int status = runChild([&] { return ChildTransaction(0); });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ExpectRecords(25);
  EXPECT_TRUE(before == fileBytes(dataPath_));
}

TEST_F(EngineStoreCrashTest, KillAfterAppendedPagesBeforeTheCommitPointLeavesTheRecordsAsBefore) {
  // The transaction's new slots were written past the end of file in place;
  // the end of file and everything before it are as they were.
  std::string before = fileBytes(dataPath_);
  // The end of file is an 8-byte value at offset 32, so at least 40 bytes are needed to read it.
  ASSERT_GE(before.size(), 40u);
  uint64_t end = 0;
  std::memcpy(&end, before.data() + 32, 8);
  ASSERT_LE(end, before.size());
  int status = runChild([&] { return ChildTransaction(4); });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_FALSE(fileExists(dataPath_ + ".vjl"));
  EXPECT_FALSE(fileExists(indexPath_ + ".vjl"));
  std::string after = fileBytes(dataPath_);
  // The file may have grown by the appended pages but must not have lost anything before the old
  // end.
  ASSERT_GE(after.size(), end);
  // (The child's open cleared the clean word at 28 and counted itself in
  // the writers word, and its commit had set the journal-pending word, which
  // names no journal; nothing else moved.)
  for (size_t i = 0; i < end; ++i) {
    if (i >= 28 && i < 32) continue;
    if (i >= detail::kDataOffPending && i < detail::kDataOffWriters + 4) continue;
    ASSERT_EQ(before[i], after[i]) << "byte " << i;
  }
  ExpectRecords(25);
  // The space past the end is taken again by later adds.
  DataFile df;
  IndexFile ix;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  for (uint32_t i = 200; i < 210; ++i) {
    Pos p = 0;
    ASSERT_OK(addWithKeys(df, ix, makeRecord(i), p));
  }
  // The 25 old records plus the 10 just added; the child's 20 must not be counted.
  EXPECT_EQ(35u, df.recordCount());
  expectIndexMatchesData(df, ix);
  ASSERT_OK(df.check(false));
}

TEST_F(EngineStoreCrashTest, KillAtTheCommitPointIsReplayedOnOpen) {
  int status = runChild([&] { return ChildTransaction(1); });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(fileExists(dataPath_ + ".vjl"));
  EXPECT_TRUE(fileExists(indexPath_ + ".vjl"));
  // Replaying both journals adds the child's 20 records to the 25 already there.
  ExpectRecords(45);
  EXPECT_FALSE(fileExists(dataPath_ + ".vjl"));
  EXPECT_FALSE(fileExists(indexPath_ + ".vjl"));
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(".vjm", e.path().extension().string()) << e.path();
}

TEST_F(EngineStoreCrashTest, KillWhileRemovingJournalsKeepsTheCommit) {
  int status = runChild([&] { return ChildTransaction(2); });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // At this stage one journal may already be gone, yet data and index must both show all 45
  // records.
  ExpectRecords(45);
}

TEST_F(EngineStoreCrashTest, KillRightAfterCommitKeepsTheTransaction) {
  int status = runChild([&] { return ChildTransaction(3); });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ExpectRecords(45);
}

TEST_F(EngineStoreCrashTest, TornJournalWithoutCommitIsDiscarded) {
  std::string before = fileBytes(dataPath_);
  // This text sits where a journal belongs but holds no complete one, so the open must drop it and
  // leave the data alone.
  ASSERT_OK(detail::writeFileSynced(dataPath_ + ".vjl", "VRXJNL01 torn"));
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  EXPECT_EQ(25u, df.recordCount());
  ASSERT_OK(df.close());
  EXPECT_FALSE(fileExists(dataPath_ + ".vjl"));
  EXPECT_TRUE(before == fileBytes(dataPath_));
}

// A committed journal (its checksum holds) whose page entries no
// transaction of the file could have written: a page far past the end, one
// past the end with a gap before it, a part of a page past the end. The
// open refuses it as damage before writing anything: the file neither
// grows nor changes, and the journal stays for whoever looks into it.
TEST_F(EngineStoreCrashTest, AJournalPageNoTransactionCouldReachIsRefusedAndGrowsNothing) {
  const std::string before = fileBytes(dataPath_);
  // Rounded up, so a partly filled last page counts. Pages are numbered from 0, which makes this
  // the number of the first page past the end.
  const uint64_t pages = (before.size() + detail::kPage - 1) / detail::kPage;
  struct Entry {
    uint64_t page;
    uint32_t len;
  };
  // Page 0 and a full page directly at the end are entries a transaction could write; they
  // accompany a bad one so that the whole journal is refused for a single entry.
  const std::vector<std::pair<const char*, std::vector<Entry>>> cases = {
      {"far past the end", {{0, detail::kPage}, {pages + 250000, detail::kPage}}},
      {"a gap past the end", {{pages, detail::kPage}, {pages + 2, detail::kPage}}},
      {"part of a page past the end", {{pages, 100}}},
      {"far past, alone", {{uint64_t(1) << 40, 8}}},
  };
  for (const auto& [what, entries] : cases) {
    std::string payload;
    for (const Entry& e : entries) {
      detail::append64(payload, e.page);
      detail::append32(payload, e.len);
      // Page 0 gets the file's own bytes, leaving the other entry as the only thing wrong.
      payload += e.page == 0 ? before.substr(0, e.len) : std::string(e.len, 'J');
    }
    detail::JournalHeader h;
    h.txnId = 9;
    h.kind = detail::JournalKind::Data;
    ASSERT_OK(detail::writeFileSynced(dataPath_ + ".vjl", detail::buildJournal(h, uint32_t(entries.size()), payload)));
    DataFile df;
    EXPECT_EQ(Result::Corrupt, df.open(dataPath_, kExclusive)) << what;
    df.close();
    EXPECT_TRUE(before == fileBytes(dataPath_)) << what << ": the file changed";
    // Removal succeeds only if the refused open left the journal in place; it also clears the way
    // for the next case.
    ASSERT_EQ(0, std::remove((dataPath_ + ".vjl").c_str())) << what;
  }
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  EXPECT_EQ(25u, df.recordCount());
  ASSERT_OK(df.check(false));
}

// df is never given the transaction through setTransaction, so its add goes straight to the file
// and the abort doesn't take it back.
TEST(EngineStoreTransactionRules, FilesNotJoinedAreWrittenDirectly) {
  vr::test::TempDir dir;
  std::string path = dir.file("a.dat");
  ASSERT_OK(DataFile::create(path, DataFileShape{8}));
  DataFile df;
  ASSERT_OK(df.open(path, kExclusive));
  Transaction txn;
  ASSERT_OK(txn.begin());
  EXPECT_EQ(Result::TransactionActive, txn.begin());
  Pos p = 0;
  ASSERT_OK(df.add("12345678", p));
  ASSERT_OK(txn.abort());
  EXPECT_EQ(1u, df.recordCount());
  EXPECT_EQ(Result::NoTransaction, txn.commit());
}

}  // namespace
}  // namespace vr::store::test
