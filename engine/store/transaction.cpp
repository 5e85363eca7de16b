// Transactions: begin, save points, abort, and the journaled commit.
#include "engine/store/storeinternal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vr::store {

namespace detail {
void (*g_commitHook)(int stage) = nullptr;
}

using namespace detail;

namespace {

uint64_t newTxnId() {
  uint64_t id = 0;
  if (getrandom(&id, sizeof id, 0) != ssize_t(sizeof id)) {
    id = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (uint64_t(getpid()) << 32);
  }
  return id == 0 ? 1 : id;
}

void releaseEnvTxn(Env* e, bool commit, Result& result) {
  if (e->wtxn != nullptr) {
    if (commit) {
      int rc = mdb_txn_commit(e->wtxn);
      if (rc == 0) rc = mdb_env_sync(e->env, 1);
      if (rc != 0 && result == Result::Ok) result = fail(rc);
    } else {
      mdb_txn_abort(e->wtxn);
    }
  }
  e->wtxn = nullptr;
  e->wtxnOwner = nullptr;
  e->redo.clear();
  if (e->headerFd >= 0) ofdLock(e->headerFd, kHeaderLockByte, 1, F_UNLCK);
  e->headerFd = -1;
}

std::string dataPayload(DataFile::Impl* df, uint32_t& entries) {
  std::vector<uint64_t> order;
  order.reserve(df->pages.size());
  for (auto& [pg, bytes] : df->pages) order.push_back(pg);
  std::sort(order.begin(), order.end());
  std::string s;
  s.reserve(order.size() * (kPage + 12));
  for (uint64_t pg : order) {
    append64(s, pg);
    append32(s, kPage);
    const std::vector<uint8_t>& b = df->pages[pg];
    s.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  entries = uint32_t(order.size());
  return s;
}

std::string indexPayload(Env* e, uint32_t& entries) {
  std::string s;
  for (const Env::Op& op : e->redo) {
    s.push_back(char(op.op));
    append32(s, op.keyNo);
    append16(s, uint16_t(op.key.size()));
    s += op.key;
    append16(s, uint16_t(op.val.size()));
    s += op.val;
  }
  entries = uint32_t(e->redo.size());
  return s;
}

uint64_t pagesEnd(DataFile::Impl* df) {
  uint64_t end = 0;
  for (auto& [pg, bytes] : df->pages) end = std::max(end, (pg + 1) * kPage);
  return end;
}

// Space for the pages is taken before the commit point (ensurePhysical), so
// copying them into the map cannot fail for want of space.
Result applyPages(DataFile::Impl* df) {
  Result r = df->ensurePhysical(pagesEnd(df));
  if (r != Result::Ok) return r;
  for (auto& [pg, bytes] : df->pages) {
    if (pg == 0) {
      // The writers word is live (changed atomically by opens and closes).
      std::memcpy(df->map, bytes.data(), kDataOffWriters);
      std::memcpy(df->map + kDataOffWriters + 4, bytes.data() + kDataOffWriters + 4, kPage - kDataOffWriters - 4);
    } else {
      std::memcpy(df->map + pg * kPage, bytes.data(), kPage);
    }
  }
  if (fdatasync(df->fd) != 0) return failErrno();
  return Result::Ok;
}

void setPendingWord(DataFile::Impl* df, uint32_t v) {
  if (df->mapLen >= DataFile::kHeaderSize) put32(df->map + kDataOffPending, v);
  auto it = df->pages.find(0);
  if (it != df->pages.end()) put32(it->second.data() + kDataOffPending, v);
}

}  // namespace

void Transaction::Impl::endAll(bool commit) {
  Result ignored = Result::Ok;
  for (DataFile::Impl* df : dataParts) df->dropTxnState();
  for (Env* e : envParts) releaseEnvTxn(e, commit, ignored);
  dataParts.clear();
  envParts.clear();
  undo.clear();
  savePoints.clear();
  active = false;
  broken = false;
}

Transaction::Transaction() : d_(std::make_unique<Impl>()) {}

Transaction::~Transaction() {
  if (d_->active) abort();
  for (DataFile::Impl* df : d_->dataJoined) {
    df->dropTxnState();
    df->txn = nullptr;
  }
  for (IndexFile::Impl* ix : d_->indexJoined) ix->txn = nullptr;
}

bool Transaction::active() const { return d_->active; }

Result Transaction::begin() {
  Impl& t = *d_;
  if (t.active) return Result::TransactionActive;
  t.undo.clear();
  t.savePoints.clear();
  t.dataParts.clear();
  t.envParts.clear();
  t.broken = false;
  t.generation = 1;
  // Pending exclusive-mode batches of joined indexes end here, so that the
  // transaction's own changes are all that abort can take back.
  for (IndexFile::Impl* ix : t.indexJoined) {
    Result r = ix->commitBatch();
    if (r != Result::Ok) return r;
  }
  t.active = true;
  return Result::Ok;
}

Result Transaction::abort() {
  Impl& t = *d_;
  if (!t.active) return Result::NoTransaction;
  t.endAll(false);
  return Result::Ok;
}

Result Transaction::setSavePoint(int& id) {
  Impl& t = *d_;
  if (!t.active) return Result::NoTransaction;
  t.savePoints.push_back(t.undo.size());
  ++t.generation;
  id = int(t.savePoints.size());
  return Result::Ok;
}

Result Transaction::rollbackTo(int id) {
  Impl& t = *d_;
  if (!t.active) return Result::NoTransaction;
  if (id < 1 || size_t(id) > t.savePoints.size()) return Result::BadSavePoint;
  size_t mark = t.savePoints[size_t(id) - 1];
  Result result = Result::Ok;
  while (t.undo.size() > mark) {
    Undo& u = t.undo.back();
    if (u.kind == Undo::DataPage && u.df != nullptr) {
      if (u.had) {
        u.df->pages[u.page] = std::move(u.old);
      } else {
        u.df->pages.erase(u.page);
      }
      u.df->pageGen.erase(u.page);
    } else if (u.kind == Undo::IndexOp && u.env != nullptr && u.env->wtxn != nullptr) {
      Env* e = u.env;
      MDB_val k{u.key.size(), u.key.data()};
      int rc;
      if (u.had) {
        MDB_val v{u.oldVal.size(), u.oldVal.data()};
        rc = mdb_put(e->wtxn, e->dbis[u.keyNo], &k, &v, 0);
      } else {
        rc = mdb_del(e->wtxn, e->dbis[u.keyNo], &k, nullptr);
      }
      if (rc != 0 && result == Result::Ok) {
        result = fail(rc);
        t.broken = true;
      }
      if (!e->redo.empty()) e->redo.pop_back();
    }
    t.undo.pop_back();
  }
  t.savePoints.resize(size_t(id));
  ++t.generation;
  return result;
}

Result Transaction::commit() {
  Impl& t = *d_;
  if (!t.active) return Result::NoTransaction;
  if (t.broken) {
    t.endAll(false);
    return Result::Internal;
  }
  struct Part {
    std::string journal;
    std::string image;
  };
  std::vector<Part> parts;
  uint64_t id = newTxnId();
  std::vector<DataFile::Impl*> datas;
  std::vector<Env*> envs;
  for (DataFile::Impl* df : t.dataParts)
    if (!df->pages.empty()) datas.push_back(df);
  for (Env* e : t.envParts)
    if (!e->redo.empty()) envs.push_back(e);
  size_t n = datas.size() + envs.size();
  if (n == 0) {
    t.endAll(false);
    return Result::Ok;
  }
  std::string first = !datas.empty() ? datas.front()->canon : envs.front()->path;
  // Until the commit point a failure abandons the transaction.
  auto abandon = [&](Result r) {
    for (DataFile::Impl* df : datas) setPendingWord(df, 0);
    t.endAll(false);
    return r;
  };
  for (DataFile::Impl* df : datas) {
    // The data files' room is taken now, and a journal still beside a file
    // (never the case: it is applied before the first change) is never
    // overwritten.
    Result r = df->ensurePhysical(pagesEnd(df));
    if (r == Result::Ok && fileExists(journalPath(df->canon))) r = Result::Busy;
    if (r != Result::Ok) return abandon(r);
  }
  for (Env* e : envs)
    if (e->pending || fileExists(journalPath(e->path))) return abandon(Result::Busy);
  // Marked pending (in the map and in the journal's header page) until the
  // journals are gone, so that every user applies a journal left by a kill
  // before changing the file.
  for (DataFile::Impl* df : datas) setPendingWord(df, 1);

  JournalHeader h;
  h.txnId = id;
  h.master = n > 1 ? masterPath(first, id) : std::string();
  for (DataFile::Impl* df : datas) {
    uint32_t entries = 0;
    std::string payload = dataPayload(df, entries);
    h.kind = JournalKind::Data;
    parts.push_back(Part{journalPath(df->canon), buildJournal(h, entries, payload)});
  }
  std::vector<std::pair<uint32_t, std::string>> envPayloads;
  for (Env* e : envs) {
    uint32_t entries = 0;
    std::string payload = indexPayload(e, entries);
    h.kind = JournalKind::Index;
    parts.push_back(Part{journalPath(e->path), buildJournal(h, entries, payload)});
    envPayloads.emplace_back(entries, std::move(payload));
  }

  auto undoJournals = [&](size_t written) {
    for (size_t i = 0; i < written; ++i) ::unlink(parts[i].journal.c_str());
  };
  for (size_t i = 0; i < parts.size(); ++i) {
    Result r = writeFileSynced(parts[i].journal, parts[i].image);
    if (r == Result::Ok) r = syncParentDir(parts[i].journal);
    if (r != Result::Ok) {
      undoJournals(i + 1);
      return abandon(r);
    }
  }
  if (!h.master.empty()) {
    std::vector<std::string> names;
    for (const Part& p : parts) names.push_back(p.journal);
    Result r = writeFileSynced(h.master, buildMaster(id, names));
    if (r == Result::Ok) r = syncParentDir(h.master);
    if (r != Result::Ok) {
      ::unlink(h.master.c_str());
      undoJournals(parts.size());
      return abandon(r);
    }
  }

  // Committed: the transaction is durable from here on, whatever follows.
  // Apply; a part that fails is tried once more from its journal, and one
  // that still fails stays pending: its journal is kept, the next change
  // (or read, for an index) of any user tries again first and answers the
  // failure, and the next open finishes it.
  if (g_commitHook != nullptr) g_commitHook(1);
  std::vector<bool> applied(parts.size(), false);
  size_t at = 0;
  for (DataFile::Impl* df : datas) {
    Result r = applyPages(df);
    if (r != Result::Ok) {
      bool replayed = false;
      r = replayDataJournal(df->canon, df->fd, replayed);
    }
    applied[at++] = r == Result::Ok;
  }
  for (size_t i = 0; i < envs.size(); ++i) {
    Env* e = envs[i];
    int rc = mdb_txn_commit(e->wtxn);
    e->wtxn = nullptr;
    if (rc == 0) rc = mdb_env_sync(e->env, 1);
    Result r = rc == 0 ? Result::Ok : Result::IoError;
    if (r != Result::Ok) r = applyIndexJournal(e, envPayloads[i].first, envPayloads[i].second);
    if (r != Result::Ok) e->pending = true;
    applied[at++] = r == Result::Ok;
  }
  if (g_commitHook != nullptr) g_commitHook(2);
  bool all = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (applied[i]) {
      ::unlink(parts[i].journal.c_str());
    } else {
      all = false;
    }
  }
  for (const Part& p : parts) syncParentDir(p.journal);
  if (all && !h.master.empty()) {
    ::unlink(h.master.c_str());
    syncParentDir(h.master);
  }
  for (size_t i = 0; i < datas.size(); ++i)
    if (applied[i]) setPendingWord(datas[i], 0);
  t.endAll(false);  // what is left: locks
  return Result::Ok;
}

}  // namespace vr::store
