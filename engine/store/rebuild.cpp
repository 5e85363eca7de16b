// Index rebuild: form every key from the data file, sort, and write a new
// LMDB environment in key order (MDB_APPEND), then put it in place.
#include "engine/store/storeinternal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace vr::store {

namespace detail {
uint64_t g_rebuildMemoryLimit = uint64_t(1) << 30;
}

using namespace detail;

namespace {

constexpr uint64_t kProgressEvery = 65536;
constexpr uint64_t kEntriesPerTxn = 250000;

// Keys of one key number. Each item holds the first 16 bytes of its stored
// key (big-endian words, so integer order is byte order); the arena holds
// the position and the rest of the key. Memory traffic is what a rebuild
// costs, so nothing is copied twice.
struct Item {
  uint64_t p0, p1;
  uint32_t idx;
};

struct KeyRun {
  uint32_t keyBytes = 0;   // stored key length (with suffix)
  uint32_t tailBytes = 0;  // key bytes beyond the first 16
  uint32_t extra = 8;      // arena bytes per entry: position, tail
  std::vector<Item> items;
  std::string arena;

  static uint64_t word(const uint8_t* k, uint32_t from, uint32_t n) {
    uint64_t w = 0;
    for (uint32_t j = from; j < from + 8; ++j) w = (w << 8) | (j < n ? k[j] : 0);
    return w;
  }
  void add(const uint8_t* key, Pos pos) {
    items.push_back(Item{word(key, 0, keyBytes), word(key, 8, keyBytes), uint32_t(items.size())});
    uint8_t b[8];
    put64(b, pos);
    arena.append(reinterpret_cast<const char*>(b), 8);
    if (tailBytes > 0) arena.append(reinterpret_cast<const char*>(key) + 16, tailBytes);
  }
  const uint8_t* entry(const Item& it) const {
    return reinterpret_cast<const uint8_t*>(arena.data()) + size_t(it.idx) * extra;
  }
  // Key order; equal keys (unique key numbers) keep the earlier record first.
  bool less(const Item& a, const Item& b) const {
    if (a.p0 != b.p0) return a.p0 < b.p0;
    if (a.p1 != b.p1) return a.p1 < b.p1;
    const uint8_t* ea = entry(a);
    const uint8_t* eb = entry(b);
    if (tailBytes > 0) {
      int c = std::memcmp(ea + 8, eb + 8, tailBytes);
      if (c != 0) return c < 0;
    }
    return get64(ea) < get64(eb);
  }
  bool sameKey(const Item& a, const Item& b) const {
    return a.p0 == b.p0 && a.p1 == b.p1 &&
           (tailBytes == 0 || std::memcmp(entry(a) + 8, entry(b) + 8, tailBytes) == 0);
  }
  // The stored key of an item into out (keyBytes long).
  void key(const Item& it, uint8_t* out) const {
    uint8_t w[16];
    putBE(w, it.p0, 8);
    putBE(w + 8, it.p1, 8);
    std::memcpy(out, w, std::min<uint32_t>(16, keyBytes));
    if (tailBytes > 0) std::memcpy(out + 16, entry(it) + 8, tailBytes);
  }
};

void sortRun(KeyRun& run) {
  std::sort(run.items.begin(), run.items.end(), [&run](const Item& a, const Item& b) { return run.less(a, b); });
}

// The sorted entries of one key number, one at a time.
class Source {
 public:
  virtual ~Source() = default;
  // Copies the next stored key into key and its position into pos; false
  // at the end (or on a read error, see result).
  virtual bool next(uint8_t* key, Pos& pos) = 0;
  virtual Result result() const { return Result::Ok; }
};

// A run in memory, sorted by a thread of its own; the first entry waits
// for that sort, so writing key number 0 overlaps the sorting of the rest.
class MemorySource : public Source {
 public:
  explicit MemorySource(KeyRun& run)
      : run_(run), sorted_(std::async(std::launch::async, [&run] { sortRun(run); })) {}
  ~MemorySource() override {
    if (sorted_.valid()) sorted_.wait();
    std::string().swap(run_.arena);
    std::vector<Item>().swap(run_.items);
  }
  bool next(uint8_t* key, Pos& pos) override {
    if (sorted_.valid()) sorted_.get();
    if (at_ >= run_.items.size()) return false;
    const Item& it = run_.items[at_++];
    run_.key(it, key);
    pos = get64(run_.entry(it));
    return true;
  }

 private:
  KeyRun& run_;
  std::future<void> sorted_;
  size_t at_ = 0;
};

// Sorted runs spilled to files (stored key, then position, per entry),
// merged.
class MergeSource : public Source {
 public:
  MergeSource(const std::vector<std::string>& files, uint32_t keyBytes) : keyBytes_(keyBytes) {
    size_t entry = keyBytes + 8;
    for (const std::string& f : files) {
      Chunk c;
      c.fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (c.fd < 0) {
        result_ = failErrno();
        continue;
      }
      c.buf.resize(std::max<size_t>(1, (size_t(1) << 20) / entry) * entry);
      chunks_.push_back(std::move(c));
    }
    for (size_t i = 0; i < chunks_.size(); ++i)
      if (fill(chunks_[i])) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), greater());
  }
  ~MergeSource() override {
    for (Chunk& c : chunks_)
      if (c.fd >= 0) ::close(c.fd);
  }
  bool next(uint8_t* key, Pos& pos) override {
    if (heap_.empty() || result_ != Result::Ok) return false;
    std::pop_heap(heap_.begin(), heap_.end(), greater());
    size_t i = heap_.back();
    Chunk& c = chunks_[i];
    const uint8_t* e = c.buf.data() + c.at;
    std::memcpy(key, e, keyBytes_);
    pos = get64(e + keyBytes_);
    c.at += keyBytes_ + 8;
    if (fill(c)) {
      std::push_heap(heap_.begin(), heap_.end(), greater());
    } else {
      heap_.pop_back();
    }
    return true;
  }
  Result result() const override { return result_; }

 private:
  struct Chunk {
    int fd = -1;
    uint64_t offset = 0;
    std::vector<uint8_t> buf;
    size_t at = 0, len = 0;
  };
  // True when the chunk has an entry at c.at (reading more when needed).
  bool fill(Chunk& c) {
    if (c.at < c.len) return true;
    ssize_t n = ::pread(c.fd, c.buf.data(), c.buf.size(), off_t(c.offset));
    if (n < 0) {
      result_ = failErrno();
      return false;
    }
    if (size_t(n) % (keyBytes_ + 8) != 0) {
      result_ = Result::IoError;
      return false;
    }
    c.offset += uint64_t(n);
    c.at = 0;
    c.len = size_t(n);
    return n > 0;
  }
  // Heap order: smallest key first, equal keys by position.
  struct Greater {
    const MergeSource* self;
    bool operator()(size_t a, size_t b) const {
      const uint8_t* ea = self->chunks_[a].buf.data() + self->chunks_[a].at;
      const uint8_t* eb = self->chunks_[b].buf.data() + self->chunks_[b].at;
      int c = std::memcmp(ea, eb, self->keyBytes_);
      if (c != 0) return c > 0;
      return get64(ea + self->keyBytes_) > get64(eb + self->keyBytes_);
    }
  };
  Greater greater() const { return Greater{this}; }
  uint32_t keyBytes_;
  std::vector<Chunk> chunks_;
  std::vector<size_t> heap_;
  Result result_ = Result::Ok;
};

// Writes a sorted run to a chunk file.
Result spillRun(const KeyRun& run, const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failErrno();
  std::string buf;
  buf.reserve(size_t(1) << 20);
  uint8_t key[IndexFile::kMaxKeyLength + 8];
  Result r = Result::Ok;
  auto flush = [&] {
    size_t done = 0;
    while (r == Result::Ok && done < buf.size()) {
      ssize_t w = ::write(fd, buf.data() + done, buf.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) r = failErrno();
      else done += size_t(w);
    }
    buf.clear();
  };
  for (const Item& it : run.items) {
    run.key(it, key);
    buf.append(reinterpret_cast<const char*>(key), run.keyBytes);
    buf.append(reinterpret_cast<const char*>(run.entry(it)), 8);
    if (buf.size() >= (size_t(1) << 20)) flush();
  }
  flush();
  ::close(fd);
  return r;
}

// Writes the new environment, each key number in key order (MDB_APPEND),
// committing every kEntriesPerTxn entries to bound LMDB's dirty pages.
Result writeEnv(const std::string& path, const std::vector<KeyShape>& keys,
                std::vector<std::unique_ptr<Source>>& sources, const RebuildProgress& progress,
                RebuildReport& rep) {
  MDB_env* env = nullptr;
  Result r = openRawEnv(path, env);
  if (r != Result::Ok) return r;
  MDB_txn* txn = nullptr;
  std::vector<MDB_dbi> dbis(keys.size());
  int rc = mdb_txn_begin(env, nullptr, 0, &txn);
  MDB_dbi main = 0;
  if (rc == 0) rc = mdb_dbi_open(txn, nullptr, 0, &main);
  if (rc == 0) {
    std::string meta = metaImage(keys);
    MDB_val k{sizeof("vrx.meta") - 1, const_cast<char*>("vrx.meta")};
    MDB_val v{meta.size(), meta.data()};
    rc = mdb_put(txn, main, &k, &v, 0);
  }
  for (uint32_t i = 0; rc == 0 && i < keys.size(); ++i)
    rc = mdb_dbi_open(txn, dbName(i).c_str(), MDB_CREATE, &dbis[i]);
  if (rc == 0) {
    rc = mdb_txn_commit(txn);
    txn = nullptr;
  }
  uint64_t written = 0;
  Result sourceResult = Result::Ok;
  for (uint32_t i = 0; rc == 0 && sourceResult == Result::Ok && i < keys.size(); ++i) {
    const uint32_t keyBytes = keys[i].keyLength + (keys[i].duplicates ? keys[i].suffixLength : 0);
    Source& src = *sources[i];
    MDB_cursor* c = nullptr;
    uint64_t inTxn = 0;
    uint8_t keyBuf[IndexFile::kMaxKeyLength + 8];
    uint8_t prevKey[IndexFile::kMaxKeyLength + 8];
    bool havePrev = false;
    Pos pos = 0;
    while (rc == 0 && src.next(keyBuf, pos)) {
      if (!keys[i].duplicates && havePrev && std::memcmp(prevKey, keyBuf, keyBytes) == 0) {
        ++rep.duplicatesRejected[i];
        continue;
      }
      std::memcpy(prevKey, keyBuf, keyBytes);
      havePrev = true;
      if (txn == nullptr) {
        rc = mdb_txn_begin(env, nullptr, 0, &txn);
        if (rc == 0) rc = mdb_cursor_open(txn, dbis[i], &c);
        if (rc != 0) break;
      }
      uint8_t val[8];
      put64(val, pos);
      MDB_val k{keyBytes, keyBuf};
      MDB_val v{8, val};
      rc = mdb_cursor_put(c, &k, &v, MDB_APPEND);
      if (rc != 0) break;
      ++rep.keysWritten[i];
      if (++written % kProgressEvery == 0 && progress) progress(RebuildPhase::WriteIndex, written);
      if (++inTxn >= kEntriesPerTxn) {
        mdb_cursor_close(c);
        c = nullptr;
        rc = mdb_txn_commit(txn);
        txn = nullptr;
        inTxn = 0;
      }
    }
    sourceResult = src.result();
    if (c != nullptr) mdb_cursor_close(c);
    if (txn != nullptr) {
      if (rc == 0 && sourceResult == Result::Ok) {
        rc = mdb_txn_commit(txn);
      } else {
        mdb_txn_abort(txn);
      }
      txn = nullptr;
    }
    sources[i].reset();  // frees its memory before the next key number
  }
  if (txn != nullptr) mdb_txn_abort(txn);
  if (rc == 0 && sourceResult == Result::Ok) rc = mdb_env_sync(env, 1);
  mdb_env_close(env);
  if (rc != 0) return fail(rc);
  return sourceResult;
}

void sortRuns(std::vector<KeyRun>& runs) {
  std::vector<std::thread> workers;
  for (KeyRun& run : runs) workers.emplace_back([&run] { sortRun(run); });
  for (std::thread& w : workers) w.join();
}

}  // namespace

Result rebuildIndexFile(DataFile& data, const std::string& indexPath, const std::vector<KeyShape>& keys,
                        const KeyFormer& former, const RebuildProgress& progress, RebuildReport* report) {
  if (!data.isOpen()) return Result::NotOpen;
  if (keys.size() > IndexFile::kMaxKeys || !former) return Result::BadArgument;
  for (const KeyShape& k : keys)
    if (!validShape(k)) return Result::BadArgument;

  // Nobody may have the old index open while it is replaced.
  int lockFd = ::open(indexPath.c_str(), O_RDWR | O_CLOEXEC);
  if (lockFd < 0 && errno != ENOENT) return failErrno();
  if (lockFd >= 0) {
    Result r = ofdLock(lockFd, kOpenLockByte, 1, F_WRLCK);
    if (r != Result::Ok) {
      ::close(lockFd);
      return r == Result::LockedByOther ? Result::FileInUse : r;
    }
  }
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{lockFd};

  RebuildReport rep;
  rep.keysWritten.assign(keys.size(), 0);
  rep.duplicatesRejected.assign(keys.size(), 0);
  if (progress) progress(RebuildPhase::CheckData, 0);
  bool repair = (data.openFlags() & kExclusive) != 0 && (data.openFlags() & kReadOnly) == 0;
  Result r = data.check(repair, &rep.data);
  if (r != Result::Ok) return r;

  std::vector<KeyRun> runs(keys.size());
  uint64_t expected = data.recordCount();
  for (size_t i = 0; i < keys.size(); ++i) {
    KeyRun& run = runs[i];
    run.keyBytes = keys[i].keyLength + (keys[i].duplicates ? keys[i].suffixLength : 0);
    run.tailBytes = run.keyBytes > 16 ? run.keyBytes - 16 : 0;
    run.extra = 8 + run.tailBytes;
    size_t reserve = size_t(std::min<uint64_t>(expected, uint64_t(1) << 26));
    run.items.reserve(reserve);
    run.arena.reserve(reserve * run.extra);
  }
  // Keys beyond the memory limit go to sorted chunk files beside the index,
  // merged while the index is written.
  std::string temp = indexPath + ".rebuild";
  std::vector<std::vector<std::string>> chunkFiles(keys.size());
  struct ChunkCleaner {
    std::vector<std::vector<std::string>>& files;
    ~ChunkCleaner() {
      for (auto& list : files)
        for (const std::string& f : list) ::unlink(f.c_str());
    }
  } cleaner{chunkFiles};
  uint64_t inMemory = 0;
  uint32_t chunks = 0;
  auto spill = [&]() -> Result {
    sortRuns(runs);
    for (size_t i = 0; i < runs.size(); ++i) {
      std::string f = temp + "." + std::to_string(chunks) + "." + std::to_string(i);
      chunkFiles[i].push_back(f);
      Result sr = spillRun(runs[i], f);
      if (sr != Result::Ok) return sr;
      runs[i].items.clear();
      runs[i].arena.clear();
    }
    ++chunks;
    inMemory = 0;
    return Result::Ok;
  };

  Result formed = Result::Ok;
  uint64_t scanned = 0;
  std::string key;
  const uint64_t limit = g_rebuildMemoryLimit;
  r = data.scan([&](Pos pos, std::string_view rec) {
    for (uint32_t i = 0; i < keys.size(); ++i) {
      key.clear();
      bool inIndex = true;
      Result fr = former(i, rec, key, inIndex);
      if (fr != Result::Ok) {
        formed = fr;
        return false;
      }
      if (!inIndex) continue;
      if (key.size() != keys[i].keyLength) {
        formed = Result::BadArgument;
        return false;
      }
      uint8_t stored[IndexFile::kMaxKeyLength + 8];
      std::memcpy(stored, key.data(), key.size());
      if (keys[i].duplicates) putBE(stored + key.size(), pos, keys[i].suffixLength);
      runs[i].add(stored, pos);
      inMemory += sizeof(Item) + runs[i].extra;
    }
    if (++scanned % kProgressEvery == 0 && progress) progress(RebuildPhase::ScanRecords, scanned);
    if (inMemory >= limit) {
      formed = spill();
      if (formed != Result::Ok) return false;
    }
    return true;
  });
  if (r != Result::Ok) return r;
  if (formed != Result::Ok) return formed;
  if (progress) {
    progress(RebuildPhase::ScanRecords, scanned);
    progress(RebuildPhase::SortKeys, scanned);
  }

  std::vector<std::unique_ptr<Source>> sources;
  if (chunks == 0) {
    for (KeyRun& run : runs) sources.push_back(std::make_unique<MemorySource>(run));
  } else {
    if (inMemory > 0 && (r = spill()) != Result::Ok) return r;
    for (size_t i = 0; i < runs.size(); ++i)
      sources.push_back(std::make_unique<MergeSource>(chunkFiles[i], runs[i].keyBytes));
  }

  removeIndexFile(temp);
  r = writeEnv(temp, keys, sources, progress, rep);
  if (r != Result::Ok) {
    removeIndexFile(temp);
    return r;
  }
  // The new index keeps the old one's transaction mark.
  uint8_t mark = 0;
  if (lockFd >= 0 && readIndexByte(lockFd, kIndexMarkOffset, mark) == Result::Ok && mark != 0) {
    int tfd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
    r = tfd < 0 ? failErrno() : writeIndexMark(tfd, mark);
    if (tfd >= 0) ::close(tfd);
    if (r != Result::Ok) {
      removeIndexFile(temp);
      return r;
    }
  }
  if (::rename(temp.c_str(), indexPath.c_str()) != 0) {
    r = failErrno();
    removeIndexFile(temp);
    return r;
  }
  ::unlink((temp + "-lock").c_str());
  ::unlink((indexPath + "-lock").c_str());
  // A journal of the old index has nothing to say about the new one.
  ::unlink(journalPath(canonicalPath(indexPath)).c_str());
  syncParentDir(indexPath);
  if (progress) progress(RebuildPhase::Done, scanned);
  if (report != nullptr) *report = std::move(rep);
  return Result::Ok;
}

}  // namespace vr::store
