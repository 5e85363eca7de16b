// Transaction commit under failing writes and syncs: a failure before the
// commit point leaves data and index files as before, one after it is
// replayed on the next open; every failure is reported. The journals are
// made durable (file, then folder) before anything is applied, and removed
// only once the applied changes are durable.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "engine/store/storeinternal.h"
#include "enginestore/storetestutil.h"
#include "support/faultio.h"
#include "support/tempdir.h"

namespace vr::store::test {
namespace {

namespace fs = std::filesystem;
namespace fio = vr::test::faultio;

struct State {
  std::vector<std::string> records;  // sorted
  std::vector<std::vector<std::pair<std::string, Pos>>> keys;
  bool operator==(const State& o) const { return records == o.records && keys == o.keys; }
};

struct Outcome {
  Result commit = Result::Ok;
  bool injected = false;
  std::vector<fio::Call> calls;
  State state;
  std::string dataBytes;
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool isJournal(const std::string& p) {
  return endsWith(p, ".vjl") || endsWith(p, ".vjm");
}

struct JournalCase {
  const char* name;
  unsigned flags;
  bool withIndex;  // the index file joins the transaction (two journals and a commit record)
};

class EngineStoreJournalFault : public ::testing::TestWithParam<JournalCase> {
 protected:
  void SetUp() override {
    fs::create_directories(live_);
    makeSamplePair(dataPath_, indexPath_, 25);
    if (HasFatalFailure()) return;
    fs::copy(live_, saved_, fs::copy_options::recursive);
    before_ = Read(&beforeBytes_);
    Outcome ref = Run(fio::Plan{});
    ASSERT_OK(ref.commit);
    ASSERT_FALSE(ref.injected);
    after_ = ref.state;
    ASSERT_FALSE(after_ == before_);
    reference_ = ref.calls;
  }

  State Read(std::string* dataBytes) {
    State s;
    DataFile df;
    IndexFile ix;
    EXPECT_OK(df.open(dataPath_, GetParam().flags));
    EXPECT_OK(ix.open(indexPath_, GetParam().flags));
    EXPECT_OK(df.scan([&](Pos, std::string_view rec) {
      s.records.emplace_back(rec);
      return true;
    }));
    std::sort(s.records.begin(), s.records.end());
    for (uint32_t k = 0; k < 3; ++k) s.keys.push_back(allEntries(ix, k));
    EXPECT_OK(ix.close());
    EXPECT_OK(df.close());
    for (const auto& e : fs::directory_iterator(live_))
      EXPECT_FALSE(isJournal(e.path().string())) << "journal left after an open: " << e.path();
    if (dataBytes != nullptr) *dataBytes = fileBytes(dataPath_);
    return s;
  }

  // Restores the files, commits a transaction of adds, removals and
  // rewrites under the plan, and reads what the files hold after a new open.
  Outcome Run(fio::Plan plan) {
    fs::remove_all(live_);
    fs::copy(saved_, live_, fs::copy_options::recursive);
    Outcome out;
    {
      DataFile df;
      IndexFile ix;
      Transaction txn;
      EXPECT_OK(df.open(dataPath_, GetParam().flags));
      EXPECT_OK(ix.open(indexPath_, GetParam().flags));
      df.setTransaction(&txn);
      if (GetParam().withIndex) ix.setTransaction(&txn);
      EXPECT_OK(txn.begin());
      for (uint32_t i = 100; i < 110; ++i) {
        Pos p = 0;
        EXPECT_OK(GetParam().withIndex ? addWithKeys(df, ix, makeRecord(i), p) : df.add(makeRecord(i), p));
      }
      std::vector<std::pair<Pos, std::string>> recs;
      EXPECT_OK(df.scan([&](Pos p, std::string_view r) {
        recs.emplace_back(p, std::string(r));
        return recs.size() < 6;
      }));
      for (size_t i = 0; i < recs.size(); i += 2) {
        auto& [pos, rec] = recs[i];
        if (GetParam().withIndex) {
          for (uint32_t k = 0; k < 3; ++k) EXPECT_OK(ix.remove(k, keyOf(k, rec), pos));
        }
        EXPECT_OK(df.remove(pos));
      }
      plan.under = live_;
      fio::arm(plan);
      out.commit = txn.commit();
      out.calls = fio::disarm();
      out.injected = fio::injected();
      // A close after a failed commit may report it again; the files are
      // judged by the next open.
      ix.close();
      df.close();
    }
    out.state = Read(&out.dataBytes);
    return out;
  }

  // Index in the reference calls of the commit point: the folder sync that
  // makes the last journal (or the commit record) durable.
  size_t CommitPoint() const {
    size_t point = 0;
    for (size_t i = 0; i < reference_.size(); ++i) {
      const fio::Call& c = reference_[i];
      if (c.op == fio::Op::DirFsync) point = i;
      if ((c.op == fio::Op::Fsync || c.op == fio::Op::Write) && !isJournal(c.path)) break;
    }
    return point;
  }

  void Check(const Outcome& o, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(o.injected) << fio::describe(o.calls);
    size_t failedAt = 0;
    while (failedAt < o.calls.size() && !o.calls[failedAt].failed) ++failedAt;
    ASSERT_LT(failedAt, o.calls.size());
    const fio::Call& failed = o.calls[failedAt];
    if (failedAt <= CommitPoint()) {
      EXPECT_NE(Result::Ok, o.commit) << "a failed journal was not reported";
      EXPECT_TRUE(o.state == before_) << "uncommitted changes reached the files";
      EXPECT_TRUE(o.dataBytes == beforeBytes_) << "data file changed by an uncommitted transaction";
    } else {
      // Committed: the commit is durable whatever fails after its commit
      // point, so it may answer Ok; a part that could not be applied stays
      // pending in its journal and the next call or open finishes it.
      (void)failed;
      EXPECT_TRUE(o.state == after_) << "a committed transaction was lost";
    }
  }

  vr::test::TempDir dir_;
  std::string live_ = dir_.file("live");
  std::string saved_ = dir_.file("saved");
  std::string dataPath_ = live_ + "/LEDGER.DAT";
  std::string indexPath_ = live_ + "/LEDGER.IDX";
  State before_, after_;
  std::string beforeBytes_;
  std::vector<fio::Call> reference_;
};

// A file system that fills up at any byte of the commit, the crossing write
// either short or refused whole.
TEST_P(EngineStoreJournalFault, AWriteFailingAtAnyByteKeepsOldOrCommittedState) {
  std::vector<int64_t> ends;
  int64_t total = 0;
  for (const fio::Call& c : reference_)
    if (c.op == fio::Op::Write) ends.push_back(total += c.size);
  ASSERT_GT(total, 0);
  std::set<int64_t> limits;
  int64_t start = 0;
  for (int64_t end : ends) {
    for (int64_t n : {start, start + 1, end - 1}) limits.insert(std::clamp<int64_t>(n, 0, total - 1));
    start = end;
  }
  for (int64_t n = 0; n < total; n += std::max<int64_t>(1, total / 8)) limits.insert(n);
  for (int64_t limit : limits) {
    for (bool shortWrite : {true, false}) {
      fio::Plan plan;
      plan.failAfterBytes = limit;
      plan.shortWrite = shortWrite;
      Check(Run(plan),
            "writes fail after byte " + std::to_string(limit) + (shortWrite ? " (short)" : " (refused)"));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(EngineStoreJournalFault, ASyncFailingAnywhereKeepsOldOrCommittedState) {
  int syncs = 0;
  for (const fio::Call& c : reference_) syncs += c.op == fio::Op::Fsync || c.op == fio::Op::DirFsync;
  ASSERT_GE(syncs, 4);
  for (int k = 0; k < syncs; ++k) {
    fio::Plan plan;
    plan.failSync = k;
    Check(Run(plan), "sync " + std::to_string(k) + " fails");
    if (HasFatalFailure()) return;
  }
}

// Journal written, synced at full length, folder synced; only then the data
// and index files are changed and synced; only then the journals go.
TEST_P(EngineStoreJournalFault, JournalsAreDurableBeforeApplyAndOutliveIt) {
  const std::vector<fio::Call>& c = reference_;
  const std::string folder = fs::canonical(live_).string();
  std::map<std::string, int64_t> journalBytes;
  for (const fio::Call& k : c)
    if (k.op == fio::Op::Write && isJournal(k.path)) journalBytes[k.path] += k.size;
  ASSERT_EQ(journalBytes.size(), GetParam().withIndex ? 3u : 1u) << fio::describe(c);
  auto find = [&](fio::Op op, auto pred, size_t from = 0) {
    for (size_t i = from; i < c.size(); ++i)
      if (c[i].op == op && pred(c[i])) return i;
    return c.size();
  };
  size_t firstApply = c.size();
  for (size_t i = 0; i < c.size(); ++i)
    if ((c[i].op == fio::Op::Write || c[i].op == fio::Op::Fsync) && !isJournal(c[i].path)) {
      firstApply = i;
      break;
    }
  ASSERT_LT(firstApply, c.size()) << fio::describe(c);
  size_t lastApplySync = 0;
  for (const std::string& file : {fs::canonical(dataPath_).string(), fs::canonical(indexPath_).string()}) {
    if (file == fs::canonical(indexPath_).string() && !GetParam().withIndex) continue;
    size_t lastWrite = 0;
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i].op == fio::Op::Write && c[i].path == file) lastWrite = i;
    const size_t sync = find(
        fio::Op::Fsync, [&](const fio::Call& k) { return k.path == file; }, lastWrite);
    EXPECT_LT(sync, c.size()) << file << " not synced after its changes\n" << fio::describe(c);
    lastApplySync = std::max(lastApplySync, sync);
  }
  // With several files the commit record is the commit point: it is made
  // only once every journal it names is durable.
  const size_t record = find(fio::Op::Write, [&](const fio::Call& k) { return endsWith(k.path, ".vjm"); });
  for (const auto& entry : journalBytes) {
    const std::string& journal = entry.first;
    const auto bytes = entry.second;
    SCOPED_TRACE(journal);
    const size_t due = endsWith(journal, ".vjl") ? std::min(record, firstApply) : firstApply;
    const size_t sync =
        find(fio::Op::Fsync, [&](const fio::Call& k) { return k.path == journal && k.size == bytes; });
    EXPECT_LT(sync, due) << "journal not synced whole in time\n" << fio::describe(c);
    const size_t dirSync = find(
        fio::Op::DirFsync, [&](const fio::Call& k) { return k.path == folder; }, sync);
    EXPECT_LT(dirSync, due) << "folder not synced in time\n" << fio::describe(c);
    const size_t gone = find(fio::Op::Unlink, [&](const fio::Call& k) { return k.path == journal; });
    EXPECT_LT(gone, c.size()) << fio::describe(c);
    EXPECT_GT(gone, lastApplySync) << "journal removed before the changes were durable\n" << fio::describe(c);
    const size_t goneSync = find(
        fio::Op::DirFsync, [&](const fio::Call& k) { return k.path == folder; }, gone);
    EXPECT_LT(goneSync, c.size()) << "removal not made durable\n" << fio::describe(c);
  }
}

// The process killed before any rename, sync or unlink of the commit: the
// next open finds the files as before or as committed, and no journal or
// commit record is left (killed after the last journal went, the commit
// record used to stay for good).
TEST_P(EngineStoreJournalFault, AKillAnywhereInTheCommitLeavesNothingAfterTheNextOpen) {
  int points = 0;
  for (const fio::Call& c : reference_) points += fio::isKillPoint(c.op);
  ASSERT_GE(points, 4);
  for (int k = 0; k < points; ++k) {
    SCOPED_TRACE("killed before kill point " + std::to_string(k));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      fio::Plan plan;
      plan.killAt = k;
      Run(plan);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed: " << status;
    const State s = Read(nullptr);  // also: no journal left after the open
    EXPECT_TRUE(s == before_ || s == after_) << "neither the old nor the committed state";
    if (HasFailure()) return;
  }
}

// Commit records left in a folder by a kill: the first open of any data
// file there removes those no journal needs any more, even when that file
// took no part in their commit (the files named may have been renamed or
// replaced since), and keeps one that a journal of its transaction still
// names. One that is not whole (torn or left empty by a kill) is kept only
// while the journal of the file it is named after is one of its
// transaction: the commit writes that journal first, and may be writing the
// record still.
TEST(EngineStoreLeftCommitRecords, TheFirstOpenInTheFolderRemovesThoseNoJournalNeeds) {
  vr::test::TempDir dir;
  const std::string data = dir.file("CLEAN.DAT");
  ASSERT_OK(DataFile::create(data, DataFileShape{kRecLen}));
  const std::string folder = detail::canonicalPath(dir.str());
  auto master = [&](const std::string& name, uint64_t id) {
    const std::string m = detail::masterPath(folder + "/" + name, id);
    EXPECT_OK(detail::writeFileSynced(m, detail::buildMaster(id, {folder + "/" + name + ".vjl"})));
    return m;
  };
  auto journal = [&](const std::string& name, uint64_t id) {
    detail::JournalHeader h;
    h.txnId = id;
    h.master = detail::masterPath(folder + "/" + name, id);
    EXPECT_OK(detail::writeFileSynced(folder + "/" + name + ".vjl", detail::buildJournal(h, 0, std::string())));
  };
  const std::string gone = master("GONE.DAT", 0x1111);  // its journal went
  const std::string other = master("OTHER.DAT", 0x2222);
  journal("OTHER.DAT", 0x2223);  // the journal of a later commit
  const std::string needed = master("NEEDED.DAT", 0x3333);
  journal("NEEDED.DAT", 0x3333);  // not replayed yet
  const std::string torn = master("TORN.DAT", 0x4444);
  const std::string whole = fileBytes(torn);
  ASSERT_EQ(0, ::truncate(torn.c_str(), off_t(whole.size() - 3)));
  const std::string empty = detail::masterPath(folder + "/EMPTY.DAT", 0x5555);
  ASSERT_OK(detail::writeFileSynced(empty, std::string()));
  const std::string writing = master("WRITING.DAT", 0x6666);
  journal("WRITING.DAT", 0x6666);  // written before the record
  ASSERT_EQ(0, ::truncate(writing.c_str(), 5));
  if (HasFailure()) return;

  DataFile df;
  ASSERT_OK(df.open(data, kShared));
  EXPECT_FALSE(detail::fileExists(gone));
  EXPECT_FALSE(detail::fileExists(other));
  EXPECT_TRUE(detail::fileExists(needed));
  EXPECT_FALSE(detail::fileExists(torn));
  EXPECT_FALSE(detail::fileExists(empty));
  EXPECT_TRUE(detail::fileExists(writing));
  EXPECT_TRUE(detail::fileExists(folder + "/NEEDED.DAT.vjl"));
  ASSERT_OK(df.close());
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineStoreJournalFault,
                         ::testing::Values(JournalCase{"ExclusiveDataAndIndex", kExclusive, true},
                                           JournalCase{"SharedDataAndIndex", kShared, true},
                                           JournalCase{"SharedDataOnly", kShared, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vr::store::test
