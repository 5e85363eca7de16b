// Transactions: begin, save points, abort, and the journaled commit.
#include "engine/store/storeinternal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vr::store {

namespace detail {
void (*g_commitHook)(int stage) = nullptr;

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMappedFrom = size_t(1) << 20;
size_t mappedLength(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* takeTxnMemory(size_t bytes) {
  if (bytes < kMappedFrom) return ::operator new(bytes);
  // Mapped at a 2 MiB boundary (a little more is mapped, and the ends are
  // given back) so that the kernel can back it with huge pages.
  const size_t len = mappedLength(bytes);
  void* m = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  char* base = static_cast<char*>(m);
  char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
  if (p > base) ::munmap(base, size_t(p - base));
  if (size_t tail = size_t(base + len + kHugePage - (p + len)); tail > 0) ::munmap(p + len, tail);
  ::madvise(p, len, MADV_HUGEPAGE);  // advice only: without huge pages it is ordinary memory
  return p;
}

void giveTxnMemory(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kMappedFrom) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, mappedLength(bytes));
}

void* TxnArena::take(size_t n) {
  n = (n + 15) & ~size_t(15);
  if (chunks_.empty() || used_ + n > chunks_.back().size) {
    size_t size = std::min(kHugePage, (size_t(64) << 10) << std::min<size_t>(chunks_.size(), 8));
    size = std::max(size, n);
    chunks_.reserve(chunks_.size() + 1);
    chunks_.push_back({static_cast<char*>(takeTxnMemory(size)), size});
    used_ = 0;
  }
  void* p = chunks_.back().p + used_;
  used_ += n;
  return p;
}

void TxnArena::clear() noexcept {
  for (const Chunk& c : chunks_) giveTxnMemory(c.p, c.size);
  chunks_.clear();
  chunks_.shrink_to_fit();
  used_ = 0;
}
}  // namespace detail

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

// The data journal's entries (page number, length, page bytes) in page
// order, as pieces pointing at the overlay pages; heads holds the 12-byte
// entry heads.
// Pages from fromPage on are left out (see writeAppendedPages).
std::vector<JournalPiece> dataPayload(DataFile::Impl* df, uint64_t fromPage, uint32_t& entries,
                                      std::vector<uint8_t>& heads) {
  std::vector<uint64_t> order;
  order.reserve(df->pages.size());
  for (auto& [pg, bytes] : df->pages)
    if (pg < fromPage) order.push_back(pg);
  std::sort(order.begin(), order.end());
  heads.assign(order.size() * 12, 0);
  std::vector<JournalPiece> pieces;
  pieces.reserve(order.size() * 2);
  for (size_t i = 0; i < order.size(); ++i) {
    uint8_t* h = heads.data() + i * 12;
    put64(h, order[i]);
    put32(h + 8, kPage);
    pieces.push_back({h, 12});
    pieces.push_back({df->pages[order[i]].data(), kPage});
  }
  entries = uint32_t(order.size());
  return pieces;
}

// Pages wholly past the file's committed end of file hold nothing that a
// user, the repair walk or a replay reads until the new end is committed
// (in shared mode the transaction holds the header lock, so nobody else
// appends meanwhile). They are written in place and synced before the
// commit point and left out of the journal: appended records are written
// once, not twice. fromPage is the first such page.
Result writeAppendedPages(DataFile::Impl* df, uint64_t& fromPage) {
  uint64_t end = df->committedEnd();
  fromPage = UINT64_MAX;
  if (end < kPage / 8) return Result::Ok;  // no valid end: journal every page
  fromPage = (end + kPage - 1) / kPage;
  std::vector<uint64_t> order;
  for (auto& [pg, bytes] : df->pages)
    if (pg >= fromPage) order.push_back(pg);
  if (order.empty()) return Result::Ok;
  std::sort(order.begin(), order.end());
  Result r = df->ensurePhysical((order.back() + 1) * kPage);
  if (r != Result::Ok) return r;
  // Written to the file, not copied through the map: the map's pages would
  // each be faulted in first, and the sync would then have to clean every
  // one of them again in this process's page tables. Runs of consecutive
  // pages go out in pieces of up to 1 MiB.
  constexpr size_t kRun = 256;
  std::vector<uint8_t, TxnAlloc<uint8_t>> buf;
  for (size_t i = 0; i < order.size();) {
    const uint64_t first = order[i];
    size_t n = 0;
    buf.resize(std::min(kRun, order.size() - i) * kPage);
    for (; i < order.size() && n < kRun && order[i] == first + n; ++i, ++n)
      std::memcpy(buf.data() + n * kPage, df->pages.find(order[i])->second.data(), kPage);
    if (Result r = pwriteAll(df->fd, buf.data(), n * kPage, first * kPage); r != Result::Ok) return r;
  }
  if (fdatasync(df->fd) != 0) return failErrno();
  return Result::Ok;
}

// A transaction that took pages and gave them back before its commit (a
// rollback to a save point after many adds) leaves LMDB's last page number
// beyond the pages it wrote: the file may end before that page. The file
// is made to reach it (the free pages past the old end read as zeros, and
// are written when they are used again), so that the open's check, which
// holds the last page number to the file's length, finds the file whole.
// Before the sync, which makes the new length durable with the commit.
int coverLastPage(Env* e) {
  MDB_envinfo info;
  MDB_stat st;
  int fd = -1;
  int rc = mdb_env_info(e->env, &info);
  if (rc == 0) rc = mdb_env_stat(e->env, &st);
  if (rc == 0) rc = mdb_env_get_fd(e->env, &fd);
  if (rc != 0) return rc;
  const off_t need = off_t((uint64_t(info.me_last_pgno) + 1) * st.ms_psize);
  struct stat fs;
  if (::fstat(fd, &fs) != 0) return errno;
  if (fs.st_size < need && ::ftruncate(fd, need) != 0) return errno;
  return 0;
}

std::vector<JournalPiece> indexPayload(Env* e, uint32_t& entries) {
  entries = uint32_t(e->redo.size());
  return e->redo.pieces();
}

uint64_t pagesEnd(DataFile::Impl* df) {
  uint64_t end = 0;
  for (auto& [pg, bytes] : df->pages) end = std::max(end, (pg + 1) * kPage);
  return end;
}

// Copies the journaled pages (those before fromPage; the others are in
// place already) into the file and syncs it. Space for the pages is taken
// before the commit point (ensurePhysical), so copying them into the map
// cannot fail for want of space.
Result applyPages(DataFile::Impl* df, uint64_t fromPage) {
  uint64_t end = 0;
  for (auto& [pg, bytes] : df->pages)
    if (pg < fromPage) end = std::max(end, (pg + 1) * kPage);
  Result r = df->ensurePhysical(end);
  if (r != Result::Ok) return r;
  for (auto& [pg, bytes] : df->pages) {
    if (pg >= fromPage) continue;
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
  undoBytes.clear();
  undoBytes.shrink_to_fit();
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
  t.undoBytes.clear();
  t.savePoints.clear();
  t.dataParts.clear();
  t.envParts.clear();
  t.broken = false;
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
    size_t saved = u.savedBytes();
    const char* bytes = t.undoBytes.data() + (t.undoBytes.size() - saved);
    if (u.kind == Undo::DataBytes && u.df != nullptr) {
      // Every page of the range is in the overlay: it came in before the
      // bytes were saved, and its DataNewPage entry (if any) is older.
      uint64_t off = u.off;
      size_t n = u.len, done = 0;
      while (done < n) {
        uint64_t pg = off / kPage;
        uint32_t at = uint32_t(off % kPage);
        size_t k = std::min<size_t>(n - done, kPage - at);
        auto it = u.df->pages.find(pg);
        if (it != u.df->pages.end()) {
          if (u.zero) std::memset(it->second.data() + at, 0, k);
          else std::memcpy(it->second.data() + at, bytes + done, k);
        }
        off += k;
        done += k;
      }
    } else if (u.kind == Undo::DataNewPage && u.df != nullptr) {
      auto it = u.df->pages.find(u.off);
      if (it != u.df->pages.end()) {
        u.df->freePages.push_back(it->second.bytes);
        u.df->pages.erase(it);
      }
    } else if (u.kind == Undo::IndexOp && u.env != nullptr && u.env->wtxn != nullptr) {
      Env* e = u.env;
      const uint64_t ops = u.had ? 1 : u.adds;
      for (uint64_t op = 0; op < ops; ++op) {
        int rc = MDB_CORRUPTED;
        if (!e->redo.empty()) {
          // The change's journal entry is the last one: op, key number, key.
          const char* entry = e->redo.last();
          const uint32_t keyNo = get32(reinterpret_cast<const uint8_t*>(entry + 1));
          const uint16_t klen = get16(reinterpret_cast<const uint8_t*>(entry + 5));
          MDB_val k{klen, const_cast<char*>(entry + 7)};
          // One change: the entry must be the one saved; several adds: each
          // entry names its own key.
          const bool sound = ops == 1 ? keyNo == u.keyNo && klen == u.len : keyNo < e->dbis.size();
          if (sound) {
            if (u.had) {
              MDB_val v{u.valLen, const_cast<char*>(bytes)};
              rc = mdb_put(e->wtxn, e->dbis[keyNo], &k, &v, 0);
            } else {
              rc = mdb_del(e->wtxn, e->dbis[keyNo], &k, nullptr);
            }
          }
          e->redo.pop_back();
        }
        if (rc != 0 && result == Result::Ok) {
          result = fail(rc);
          t.broken = true;
        }
      }
    }
    t.undoBytes.resize(t.undoBytes.size() - saved);
    t.undo.pop_back();
  }
  t.savePoints.resize(size_t(id));
  return result;
}

void detail::Env::Redo::push_back(uint8_t op, uint32_t keyNo, std::string_view key, std::string_view val) {
  const size_t need = 9 + key.size() + val.size();
  if (chunks_.empty() || chunks_[cur_].cap - chunks_[cur_].used < need) {
    // The next chunk: one kept from before a rollback when it is big enough,
    // else a new one, the bigger the more chunks there are.
    const size_t next = chunks_.empty() ? 0 : cur_ + 1;
    if (next < chunks_.size() && chunks_[next].cap >= need) {
      chunks_[next].used = 0;
    } else {
      chunks_.resize(next);
      const size_t cap = std::max(need, (size_t(16) << 10) << std::min<size_t>(next, 6));
      chunks_.push_back({static_cast<char*>(arena_.take(cap)), 0, cap});
    }
    cur_ = next;
  }
  Chunk& c = chunks_[cur_];
  uint8_t* p = reinterpret_cast<uint8_t*>(c.p + c.used);
  p[0] = op;
  put32(p + 1, keyNo);
  put16(p + 5, uint16_t(key.size()));
  if (!key.empty()) std::memcpy(p + 7, key.data(), key.size());
  put16(p + 7 + key.size(), uint16_t(val.size()));
  if (!val.empty()) std::memcpy(p + 9 + key.size(), val.data(), val.size());
  c.used += need;
  if (count_ / kStarts == starts_.size())
    starts_.push_back(static_cast<const char**>(arena_.take(kStarts * sizeof(const char*))));
  starts_[count_ / kStarts][count_ % kStarts] = reinterpret_cast<const char*>(p);
  ++count_;
}

void detail::Env::Redo::pop_back() {
  const char* s = last();
  --count_;
  Chunk& c = chunks_[cur_];
  c.used = size_t(s - c.p);
  // Back to the chunk that now holds the last entry (a chunk may have been
  // left empty when an entry did not fit it).
  while (cur_ > 0 && chunks_[cur_].used == 0) --cur_;
}

void detail::Env::Redo::clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  starts_.clear();
  starts_.shrink_to_fit();
  arena_.clear();
  cur_ = 0;
  count_ = 0;
}

std::vector<JournalPiece> detail::Env::Redo::pieces() const {
  std::vector<JournalPiece> out;
  for (size_t i = 0; i < chunks_.size() && i <= cur_; ++i)
    if (chunks_[i].used > 0) out.push_back({chunks_[i].p, chunks_[i].used});
  return out;
}

std::string detail::Env::Redo::joined() const {
  std::string out;
  for (const JournalPiece& p : pieces()) out.append(static_cast<const char*>(p.data), p.size);
  return out;
}

uint64_t Transaction::savePointBytes() const {
  return uint64_t(d_->undo.size()) * sizeof(Undo) + d_->undoBytes.size();
}

void Transaction::Impl::saveDataBytes(DataFile::Impl* df, uint64_t off, size_t n) {
  size_t base = undoBytes.size();
  undoBytes.resize(base + n);
  char* dst = undoBytes.data() + base;
  df->readBytes(off, dst, n);
  bool zero = std::all_of(dst, dst + n, [](char c) { return c == 0; });
  // The last entry of this save point may end where this range starts:
  // extend it (an add writes its slot header, then its payload).
  if (undo.size() > savePoints.back()) {
    Undo& last = undo.back();
    if (last.kind == Undo::DataBytes && last.df == df && last.off + last.len == off &&
        last.zero == zero && uint64_t(last.len) + n <= UINT32_MAX) {
      last.len += uint32_t(n);
      if (zero) undoBytes.resize(base);
      return;
    }
  }
  Undo u(Undo::DataBytes);
  u.df = df;
  u.off = off;
  u.len = uint32_t(n);
  u.zero = zero;
  if (zero) undoBytes.resize(base);
  undo.push_back(u);
}

void Transaction::Impl::saveIndexOp(Env* env, uint32_t keyNo, std::string_view key, bool had,
                                    std::string_view oldVal) {
  // Adds to the same index file, one after another in one save point
  // (an add's keys), share one entry.
  if (!had && undo.size() > savePoints.back()) {
    Undo& last = undo.back();
    if (last.kind == Undo::IndexOp && !last.had && last.env == env) {
      ++last.adds;
      return;
    }
  }
  Undo u(Undo::IndexOp);
  u.env = env;
  u.adds = had ? 0 : 1;
  u.keyNo = keyNo;
  u.had = had;
  u.len = uint32_t(key.size());
  u.valLen = had ? uint32_t(oldVal.size()) : 0;
  if (had) undoBytes.insert(undoBytes.end(), oldVal.begin(), oldVal.end());
  undo.push_back(u);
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
    JournalHeader header;
    uint32_t entries = 0;
    std::vector<JournalPiece> payload;
    std::vector<uint8_t> heads;  // storage of data entry heads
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
  bool envsMarked = false;
  auto abandon = [&](Result r) {
    for (DataFile::Impl* df : datas) setPendingWord(df, 0);
    if (envsMarked)
      for (Env* e : envs) markIndexJournal(e, false);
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
  for (Env* e : envs) markIndexJournal(e, true);
  envsMarked = true;

  JournalHeader h;
  h.txnId = id;
  h.master = n > 1 ? masterPath(first, id) : std::string();
  parts.reserve(n);
  std::vector<uint64_t> appendedFrom;  // per data file: first page written in place
  for (DataFile::Impl* df : datas) {
    uint64_t& fromPage = appendedFrom.emplace_back(UINT64_MAX);
    Result r = writeAppendedPages(df, fromPage);
    if (r != Result::Ok) return abandon(r);
    Part& p = parts.emplace_back();
    p.journal = journalPath(df->canon);
    p.header = h;
    p.header.kind = JournalKind::Data;
    p.payload = dataPayload(df, fromPage, p.entries, p.heads);
  }
  for (Env* e : envs) {
    Part& p = parts.emplace_back();
    p.journal = journalPath(e->path);
    p.header = h;
    p.header.kind = JournalKind::Index;
    p.payload = indexPayload(e, p.entries);
  }

  if (g_commitHook != nullptr) g_commitHook(0);
  auto undoJournals = [&](size_t written) {
    for (size_t i = 0; i < written; ++i) unlinkBeneath(parts[i].journal);
  };
  for (size_t i = 0; i < parts.size(); ++i) {
    Result r = writeJournalSynced(parts[i].journal, parts[i].header, parts[i].entries, parts[i].payload);
    if (r == Result::Ok) r = syncParentDir(parts[i].journal);
    if (r != Result::Ok) {
      undoJournals(i + 1);
      return abandon(r);
    }
  }
  if (!h.master.empty()) {
    if (g_commitHook != nullptr) g_commitHook(3);
    std::vector<std::string> names;
    for (const Part& p : parts) names.push_back(p.journal);
    Result r = writeFileSynced(h.master, buildMaster(id, names));
    if (r == Result::Ok) r = syncParentDir(h.master);
    if (r != Result::Ok) {
      unlinkBeneath(h.master);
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
    Result r = applyPages(df, appendedFrom[at]);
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
    if (rc == 0) rc = coverLastPage(e);
    if (rc == 0) rc = mdb_env_sync(e->env, 1);
    Result r = rc == 0 ? Result::Ok : Result::IoError;
    // The journal's entries are still the environment's own (kept until
    // the transaction ends).
    if (r != Result::Ok)
      r = applyIndexJournal(e, uint32_t(e->redo.size()), e->redo.joined());
    if (r != Result::Ok) e->pending = true;
    applied[at++] = r == Result::Ok;
  }
  if (g_commitHook != nullptr) g_commitHook(2);
  bool all = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (applied[i]) {
      unlinkBeneath(parts[i].journal);
    } else {
      all = false;
    }
  }
  for (const Part& p : parts) syncParentDir(p.journal);
  if (all && !h.master.empty()) {
    unlinkBeneath(h.master);
    syncParentDir(h.master);
  }
  for (size_t i = 0; i < datas.size(); ++i)
    if (applied[i]) setPendingWord(datas[i], 0);
  for (size_t i = 0; i < envs.size(); ++i)
    if (applied[datas.size() + i]) markIndexJournal(envs[i], false);
  t.endAll(false);  // what is left: locks
  return Result::Ok;
}

}  // namespace vr::store
