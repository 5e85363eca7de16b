// Index rebuild: form every key from the data file, sort, and write a new
// LMDB environment in key order (MDB_APPEND), then put it in place.
#include "engine/store/storeinternal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace vr::store {

namespace detail {
uint64_t g_rebuildMemoryLimit = uint64_t(200) << 20;
size_t g_rebuildPartMin = 500000;
}

using namespace detail;

namespace {

constexpr uint64_t kProgressEvery = 65536;
constexpr uint64_t kEntriesPerTxn = 250000;

// Keys of one key number. Each item holds the first words of its stored
// key (big-endian, so integer order is byte order; as many words as the
// key needs, at most kMaxWords) and then its position: sorting and writing
// read the items in order and touch nothing else. A key longer than the
// words keeps the rest in the arena (position, then the rest of the key)
// and its item's last word is the entry's number there. Memory traffic is
// what a rebuild costs, so nothing is copied twice.
constexpr uint32_t kMaxWords = 4;

template <uint32_t W>
struct Item {
  uint64_t w[W];
  uint64_t v;  // position, or the entry's number in the arena
};
static_assert(sizeof(Item<1>) == 16 && sizeof(Item<kMaxWords>) == 8 * (kMaxWords + 1));

// The items of a key number: a piece of the rebuild's key memory (one
// region for every group, its pages made once), or memory of its own when
// the items outgrow their piece.
class Words {
 public:
  Words() = default;
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;
  void place(uint64_t* at, size_t capacity) {
    std::vector<uint64_t>().swap(own_);
    data_ = at;
    cap_ = at == nullptr ? 0 : capacity;
    size_ = 0;
  }
  // Room for n more words, returned to be filled.
  uint64_t* extend(size_t n) {
    while (cap_ - size_ < n) grow();
    uint64_t* at = data_ + size_;
    size_ += n;
    return at;
  }
  size_t size() const { return size_; }
  uint64_t* data() { return data_; }
  const uint64_t* data() const { return data_; }
  void clear() { size_ = 0; }

 private:
  void grow() {
    std::vector<uint64_t> more(std::max<size_t>(1024, cap_ * 2));
    std::copy(data_, data_ + size_, more.begin());
    own_.swap(more);
    data_ = own_.data();
    cap_ = own_.size();
  }
  uint64_t* data_ = nullptr;
  size_t size_ = 0, cap_ = 0;
  std::vector<uint64_t> own_;
};

struct KeyRun {
  uint32_t keyBytes = 0;   // stored key length (with suffix)
  uint32_t words = 1;      // key words in an item
  uint32_t stride = 2;     // words per item
  uint32_t tailBytes = 0;  // key bytes beyond the item's words
  uint32_t extra = 0;      // arena bytes per entry: position, tail (with a tail)
  // Packed items: the stored key and then its position (big-endian, the
  // bytes the file's positions need) fill the item's words, with no word
  // of their own for the position; a key whose suffix already holds the
  // position whole keeps it only there. Comparing the words then gives key
  // order, equal keys by position, and the keys take less memory (new
  // memory is what the rebuild's key pass costs most).
  bool packed = false;
  uint32_t posAt = 0;   // packed: where the position starts in the item's bytes
  uint32_t posLen = 0;  // packed: its length
  Words items;  // count() items of stride words
  std::string arena;
  // Sorted parts [bounds[k], bounds[k + 1]) to be merged; empty: all sorted.
  std::vector<size_t> bounds;

  // bytes: the stored key; posBytes: bytes every position of the file fits
  // in; suffixBytes: the position suffix within bytes (0: none).
  void shape(uint32_t bytes, uint32_t posBytes, uint32_t suffixBytes) {
    keyBytes = bytes;
    const bool inSuffix = suffixBytes >= posBytes;
    const uint32_t own = inSuffix ? 0 : posBytes;
    if (bytes + own <= 8 * kMaxWords) {
      packed = true;
      words = std::max<uint32_t>(1, (bytes + own + 7) / 8);
      stride = words;
      tailBytes = 0;
      extra = 0;
      posAt = inSuffix ? bytes - suffixBytes : bytes;
      posLen = inSuffix ? suffixBytes : posBytes;
      return;
    }
    packed = false;
    words = std::clamp<uint32_t>((bytes + 7) / 8, 1, kMaxWords);
    stride = words + 1;
    tailBytes = bytes > 8 * words ? bytes - 8 * words : 0;
    extra = tailBytes > 0 ? 8 + tailBytes : 0;
  }
  uint64_t bytesPerEntry() const { return 8 * uint64_t(stride) + extra; }
  size_t count() const { return items.size() / stride; }
  const uint64_t* at(size_t k) const { return items.data() + k * stride; }

  static uint64_t word(const uint8_t* k, uint32_t from, uint32_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (from + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, k + from, 8);
      return __builtin_bswap64(w);
    }
#endif
    uint64_t w = 0;
    for (uint32_t j = from; j < from + 8; ++j) w = (w << 8) | (j < n ? k[j] : 0);
    return w;
  }
  static uint64_t getBE(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t j = 0; j < n; ++j) v = (v << 8) | p[j];
    return v;
  }
  // A packed item's bytes (8 * words) into out.
  void unpack(const uint64_t* it, uint8_t* out) const {
    for (uint32_t j = 0; j < words; ++j) putBE(out + 8 * j, it[j], 8);
  }
  void add(const uint8_t* key, Pos pos) {
    if (packed) {
      uint8_t b[8 * kMaxWords] = {};
      std::memcpy(b, key, keyBytes);
      if (posAt == keyBytes) putBE(b + keyBytes, pos, int(posLen));
      uint64_t* it = items.extend(stride);
      for (uint32_t j = 0; j < words; ++j) it[j] = word(b, 8 * j, 8 * kMaxWords);
      return;
    }
    uint64_t* it = items.extend(stride);
    for (uint32_t j = 0; j < words; ++j) it[j] = word(key, 8 * j, keyBytes);
    if (tailBytes == 0) {
      it[words] = pos;
      return;
    }
    it[words] = arena.size() / extra;
    uint8_t b[8];
    put64(b, pos);
    arena.append(reinterpret_cast<const char*>(b), 8);
    arena.append(reinterpret_cast<const char*>(key) + 8 * kMaxWords, tailBytes);
  }
  const uint8_t* entry(uint64_t v) const { return reinterpret_cast<const uint8_t*>(arena.data()) + v * extra; }
  Pos pos(const uint64_t* it) const {
    if (packed) {
      uint8_t b[8 * kMaxWords];
      unpack(it, b);
      return getBE(b + posAt, posLen);
    }
    return tailBytes == 0 ? it[words] : get64(entry(it[words]));
  }
  // Beyond the words: the tail, then the position.
  bool tailLess(uint64_t va, uint64_t vb) const {
    const uint8_t* ea = entry(va);
    const uint8_t* eb = entry(vb);
    int c = std::memcmp(ea + 8, eb + 8, tailBytes);
    if (c != 0) return c < 0;
    return get64(ea) < get64(eb);
  }
  // Key order; equal keys (unique key numbers) keep the earlier record first.
  bool less(const uint64_t* a, const uint64_t* b) const {
    for (uint32_t j = 0; j < words; ++j)
      if (a[j] != b[j]) return a[j] < b[j];
    if (packed) return false;
    return tailBytes == 0 ? a[words] < b[words] : tailLess(a[words], b[words]);
  }
  // The stored key of an item into out (keyBytes long).
  void key(const uint64_t* it, uint8_t* out) const {
    uint8_t w[8 * kMaxWords];
    if (packed) {
      unpack(it, w);
      std::memcpy(out, w, keyBytes);
      return;
    }
    for (uint32_t j = 0; j < words; ++j) putBE(w + 8 * j, it[j], 8);
    std::memcpy(out, w, std::min<uint32_t>(8 * words, keyBytes));
    if (tailBytes > 0) std::memcpy(out + 8 * kMaxWords, entry(it[words]) + 8, tailBytes);
  }
};

// Packed items of P words, in word order.
template <uint32_t P>
struct Packed {
  uint64_t w[P];
};
template <uint32_t P>
inline bool packedLess(const Packed<P>& a, const Packed<P>& c) {
  for (uint32_t j = 0; j < P; ++j)
    if (a.w[j] != c.w[j]) return a.w[j] < c.w[j];
  return false;
}

// Byte d of a packed item in word order (0: the highest byte of its first
// word).
template <uint32_t P>
inline uint32_t packedByte(const Packed<P>& a, uint32_t d) {
  return uint32_t(a.w[d / 8] >> (56 - 8 * (d % 8))) & 0xFF;
}

// Sorts n packed items whose first d bytes are equal, byte by byte from
// byte d (a most-significant-digit radix sort, moving items in place); a
// few items are left to std::sort. Stored keys share long beginnings and
// have few distinct bytes, so this reads the items a few times where
// comparing sorts moves each about log2(n) times.
template <uint32_t P>
void radixSortPacked(Packed<P>* a, size_t n, uint32_t d) {
  constexpr size_t kFew = 64;
  auto less = [](const Packed<P>& x, const Packed<P>& y) { return packedLess<P>(x, y); };
  while (d < 8 * P && n > kFew) {
    size_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[packedByte<P>(a[i], d)];
    if (count[packedByte<P>(a[0], d)] == n) {  // one byte value: on to the next byte
      ++d;
      continue;
    }
    size_t start[256], next[256];
    size_t at = 0;
    for (uint32_t b = 0; b < 256; ++b) {
      start[b] = next[b] = at;
      at += count[b];
    }
    for (uint32_t b = 0; b < 256; ++b) {
      const size_t end = start[b] + count[b];
      while (next[b] < end) {
        Packed<P> v = a[next[b]];
        uint32_t vb = packedByte<P>(v, d);
        while (vb != b) {
          std::swap(v, a[next[vb]++]);
          vb = packedByte<P>(v, d);
        }
        a[next[b]++] = v;
      }
    }
    for (uint32_t b = 0; b < 256; ++b)
      if (count[b] > 1) radixSortPacked<P>(a + start[b], count[b], d + 1);
    return;
  }
  if (d < 8 * P && n > 1) std::sort(a, a + n, less);
}

// Sorts the packed items [from, to) of a run. Keys that arrive in order
// (a serial number of records added in turn) are found sorted at once.
template <uint32_t P>
void sortPacked(KeyRun& run, size_t from, size_t to) {
  Packed<P>* b = reinterpret_cast<Packed<P>*>(run.items.data());
  auto less = [](const Packed<P>& a, const Packed<P>& c) { return packedLess<P>(a, c); };
  if (std::is_sorted(b + from, b + to, less)) return;
  radixSortPacked<P>(b + from, to - from, 0);
}

// Sorts the items [from, to) of a run.
template <uint32_t W>
void sortItems(KeyRun& run, size_t from, size_t to) {
  Item<W>* b = reinterpret_cast<Item<W>*>(run.items.data());
  auto wordsLess = [](const Item<W>& a, const Item<W>& c, bool& equal) {
    for (uint32_t j = 0; j < W; ++j)
      if (a.w[j] != c.w[j]) {
        equal = false;
        return a.w[j] < c.w[j];
      }
    equal = true;
    return false;
  };
  if (run.tailBytes == 0) {
    std::sort(b + from, b + to, [&](const Item<W>& a, const Item<W>& c) {
      bool eq;
      bool l = wordsLess(a, c, eq);
      return eq ? a.v < c.v : l;
    });
  } else {
    std::sort(b + from, b + to, [&](const Item<W>& a, const Item<W>& c) {
      bool eq;
      bool l = wordsLess(a, c, eq);
      return eq ? run.tailLess(a.v, c.v) : l;
    });
  }
}

void sortItems(KeyRun& run, size_t from, size_t to) {
  if (run.packed) {
    switch (run.words) {
      case 1: sortPacked<1>(run, from, to); break;
      case 2: sortPacked<2>(run, from, to); break;
      case 3: sortPacked<3>(run, from, to); break;
      default: sortPacked<kMaxWords>(run, from, to); break;
    }
    return;
  }
  switch (run.words) {
    case 1: sortItems<1>(run, from, to); break;
    case 2: sortItems<2>(run, from, to); break;
    case 3: sortItems<3>(run, from, to); break;
    default: sortItems<kMaxWords>(run, from, to); break;
  }
}

void sortRun(KeyRun& run) {
  run.bounds.clear();
  sortItems(run, 0, run.count());
}

// The processors this process may run on (a process held to a few of the
// machine's cores sorts in as many parts, and merges fewer).
size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return size_t(CPU_COUNT(&set));
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// A large run is sorted in parts, each in a thread of its own, which the
// reader merges as it goes (no second copy of the items): a group of one
// key number still sorts on several cores.
void sortRunInParts(KeyRun& run) {
  const size_t n = run.count();
  const size_t cores = usableCores();
  const size_t parts = std::min<size_t>({4, cores, std::max<size_t>(1, n / std::max<size_t>(g_rebuildPartMin, 1))});
  if (parts <= 1) {
    sortRun(run);
    return;
  }
  run.bounds.clear();
  for (size_t k = 0; k <= parts; ++k) run.bounds.push_back(n * k / parts);
  std::vector<std::thread> workers;
  for (size_t k = 0; k < parts; ++k) {
    const size_t from = run.bounds[k], to = run.bounds[k + 1];
    workers.emplace_back([&run, from, to] { sortItems(run, from, to); });
  }
  for (std::thread& w : workers) w.join();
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

// A run in memory, sorted by a thread of its own (started for every key
// number at once); the first entry waits for that sort, so writing key
// number 0 overlaps the sorting of the rest.
// The keys' memory is new and touched once, page by page, as the keys are
// stored: a large run asks for huge pages (one fault per 2 MiB rather than
// per 4 KiB; where the system gives none, nothing changes).
void preferHugePages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr size_t kLarge = size_t(4) << 20;
  if (p == nullptr || n < kLarge) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) / kPage * kPage;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) / kPage * kPage;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// The rebuild's key memory: one region for the items of every group in
// turn, so its pages are made (zeroed by the system, the dearest part of
// holding keys) once rather than for each group. A thread makes them ahead
// of the first pass over the records, which then writes keys into pages
// that already exist.
class KeyMemory {
 public:
  KeyMemory() = default;
  KeyMemory(const KeyMemory&) = delete;
  KeyMemory& operator=(const KeyMemory&) = delete;
  ~KeyMemory() {
    stop_ = true;
    if (maker_.joinable()) maker_.join();
    if (base_ != nullptr) ::munmap(base_, len_);
  }
  // At least bytes, 8-aligned; null when the system has no memory to map
  // (the items then grow in memory of their own).
  uint64_t* get(size_t bytes) {
    if (base_ == nullptr && bytes > 0) {
      constexpr size_t kHuge = size_t(2) << 20;
      len_ = (bytes + kHuge - 1) / kHuge * kHuge + kHuge;
      void* p = ::mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return nullptr;
      base_ = static_cast<uint8_t*>(p);
      // From a 2 MiB boundary, for huge pages.
      start_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base_) + kHuge - 1) / kHuge * kHuge);
      preferHugePages(start_, len_ - size_t(start_ - base_));
      made_ = bytes;
#ifdef MADV_POPULATE_WRITE
      if (bytes >= (size_t(8) << 20)) {
        maker_ = std::thread([this] {
          constexpr size_t kStep = size_t(8) << 20;
          for (size_t at = 0; at < made_ && !stop_; at += kStep)
            if (::madvise(start_ + at, std::min(kStep, made_ - at), MADV_POPULATE_WRITE) != 0) break;
        });
      }
#endif
    }
    return base_ == nullptr || bytes > made_ ? nullptr : reinterpret_cast<uint64_t*>(start_);
  }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* start_ = nullptr;
  size_t len_ = 0, made_ = 0;
  std::atomic<bool> stop_{false};
  std::thread maker_;
};

class MemorySource : public Source {
 public:
  MemorySource(KeyRun& run, std::future<void>& sorted) : run_(run), sorted_(sorted) {}
  ~MemorySource() override {
    if (sorted_.valid()) sorted_.wait();
    run_.items.place(nullptr, 0);
    std::string().swap(run_.arena);
  }
  bool next(uint8_t* key, Pos& pos) override {
    if (sorted_.valid()) {
      sorted_.get();
      for (size_t k = 0; k + 1 < run_.bounds.size(); ++k) heads_.emplace_back(run_.bounds[k], run_.bounds[k + 1]);
    }
    const uint64_t* it = nullptr;
    if (heads_.empty()) {
      if (at_ >= run_.count()) return false;
      it = run_.at(at_++);
    } else {
      // The smallest head of the sorted parts (at most four).
      size_t best = SIZE_MAX;
      for (size_t k = 0; k < heads_.size(); ++k) {
        if (heads_[k].first >= heads_[k].second) continue;
        if (best == SIZE_MAX || run_.less(run_.at(heads_[k].first), run_.at(heads_[best].first))) best = k;
      }
      if (best == SIZE_MAX) return false;
      it = run_.at(heads_[best].first++);
    }
    run_.key(it, key);
    pos = run_.pos(it);
    return true;
  }

 private:
  KeyRun& run_;
  std::future<void>& sorted_;
  size_t at_ = 0;
  std::vector<std::pair<size_t, size_t>> heads_;
};

// A run in memory of items of one shape, sorted in parts: each step takes
// the smallest head of the parts, comparing the item words in line. This
// loop runs once per index entry.
template <typename T, bool (*Less)(const T&, const T&)>
class ItemsSource : public Source {
 public:
  ItemsSource(KeyRun& run, std::future<void>& sorted) : run_(run), sorted_(sorted) {}
  ~ItemsSource() override {
    if (sorted_.valid()) sorted_.wait();
    run_.items.place(nullptr, 0);
  }

 protected:
  // The next item in key order (null after the last), its words written
  // big-endian to w (the order they compare in).
  const T* nextItem(uint8_t* w) {
    if (!started_) {
      if (sorted_.valid()) sorted_.get();
      started_ = true;
      for (size_t k = 0; k + 1 < run_.bounds.size(); ++k)
        if (run_.bounds[k] < run_.bounds[k + 1]) heads_.emplace_back(run_.bounds[k], run_.bounds[k + 1]);
      if (run_.bounds.empty() && run_.count() > 0) heads_.emplace_back(0, run_.count());
    }
    const T* b = reinterpret_cast<const T*>(run_.items.data());
    if (heads_.empty()) return nullptr;
    size_t best = 0;
    for (size_t k = 1; k < heads_.size(); ++k)
      if (Less(b[heads_[k].first], b[heads_[best].first])) best = k;
    const T& it = b[heads_[best].first];
    if (++heads_[best].first == heads_[best].second) heads_.erase(heads_.begin() + ptrdiff_t(best));
    constexpr size_t n = sizeof it.w / sizeof it.w[0];
    for (size_t j = 0; j < n; ++j) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      const uint64_t be = __builtin_bswap64(it.w[j]);
      std::memcpy(w + 8 * j, &be, 8);
#else
      putBE(w + 8 * j, it.w[j], 8);
#endif
    }
    return &it;
  }
  KeyRun& run_;

 private:
  std::future<void>& sorted_;
  bool started_ = false;
  std::vector<std::pair<size_t, size_t>> heads_;  // sorted parts not yet written
};

template <uint32_t W>
inline bool itemLess(const Item<W>& a, const Item<W>& c) {
  for (uint32_t j = 0; j < W; ++j)
    if (a.w[j] != c.w[j]) return a.w[j] < c.w[j];
  return a.v < c.v;
}

// A run in memory whose keys lie whole in its items (no arena): the same
// as MemorySource with the item shape known.
template <uint32_t W>
class WordsSource : public ItemsSource<Item<W>, itemLess<W>> {
 public:
  using ItemsSource<Item<W>, itemLess<W>>::ItemsSource;
  bool next(uint8_t* key, Pos& pos) override {
    uint8_t w[8 * W];
    const Item<W>* it = this->nextItem(w);
    if (it == nullptr) return false;
    std::memcpy(key, w, this->run_.keyBytes);
    pos = it->v;
    return true;
  }
};

// A run of packed items in memory: as WordsSource, the key and its
// position taken out of the item's words.
template <uint32_t P>
class PackedSource : public ItemsSource<Packed<P>, packedLess<P>> {
 public:
  using ItemsSource<Packed<P>, packedLess<P>>::ItemsSource;
  bool next(uint8_t* key, Pos& pos) override {
    uint8_t w[8 * P];
    if (this->nextItem(w) == nullptr) return false;
    std::memcpy(key, w, this->run_.keyBytes);
    pos = KeyRun::getBE(w + this->run_.posAt, this->run_.posLen);
    return true;
  }
};

// Sorted runs on disk: files of entries (stored key, then 8-byte position),
// each sorted by key, equal keys by position.
class RunMerger {
 public:
  // bufferBytes: read buffer per run (at least one entry).
  RunMerger(const std::vector<std::string>& files, uint32_t keyBytes, size_t bufferBytes)
      : keyBytes_(keyBytes), entry_(keyBytes + 8) {
    size_t per = std::max<size_t>(1, bufferBytes / entry_) * entry_;
    for (const std::string& f : files) {
      Run c;
      c.fd = openBeneath(f, O_RDONLY);
      if (c.fd < 0) {
        result_ = failErrno();
        return;
      }
      c.buf.resize(per);
      runs_.push_back(std::move(c));
    }
    for (size_t i = 0; i < runs_.size(); ++i)
      if (fill(runs_[i])) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), Greater{this});
  }
  ~RunMerger() {
    for (Run& c : runs_)
      if (c.fd >= 0) ::close(c.fd);
  }
  RunMerger(const RunMerger&) = delete;
  RunMerger& operator=(const RunMerger&) = delete;

  // The next entry (keyBytes + 8 bytes, valid until the next call), null
  // at the end or on a read error (see result).
  const uint8_t* next() {
    if (result_ != Result::Ok) return nullptr;
    if (pending_ != SIZE_MAX) {
      Run& c = runs_[pending_];
      c.at += entry_;
      if (fill(c)) {
        std::push_heap(heap_.begin(), heap_.end(), Greater{this});
      } else {
        heap_.pop_back();
      }
      pending_ = SIZE_MAX;
      if (result_ != Result::Ok) return nullptr;
    }
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), Greater{this});
    pending_ = heap_.back();
    const Run& c = runs_[pending_];
    return c.buf.data() + c.at;
  }
  Result result() const { return result_; }

 private:
  struct Run {
    int fd = -1;
    uint64_t offset = 0;
    std::vector<uint8_t> buf;
    size_t at = 0, len = 0;
  };
  // True when the run has an entry at c.at (reading more when needed).
  bool fill(Run& c) {
    if (c.at < c.len) return true;
    ssize_t n;
    do {
      n = ::pread(c.fd, c.buf.data(), c.buf.size(), off_t(c.offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      result_ = failErrno();
      return false;
    }
    if (size_t(n) % entry_ != 0) {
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
    const RunMerger* self;
    bool operator()(size_t a, size_t b) const {
      const uint8_t* ea = self->runs_[a].buf.data() + self->runs_[a].at;
      const uint8_t* eb = self->runs_[b].buf.data() + self->runs_[b].at;
      int c = std::memcmp(ea, eb, self->keyBytes_);
      if (c != 0) return c > 0;
      return get64(ea + self->keyBytes_) > get64(eb + self->keyBytes_);
    }
  };
  uint32_t keyBytes_;
  size_t entry_;
  std::vector<Run> runs_;
  std::vector<size_t> heap_;
  size_t pending_ = SIZE_MAX;  // run whose current entry was handed out
  Result result_ = Result::Ok;
};

class MergeSource : public Source {
 public:
  MergeSource(const std::vector<std::string>& files, uint32_t keyBytes, size_t bufferBytes)
      : merger_(files, keyBytes, bufferBytes), keyBytes_(keyBytes) {}
  bool next(uint8_t* key, Pos& pos) override {
    const uint8_t* e = merger_.next();
    if (e == nullptr) return false;
    std::memcpy(key, e, keyBytes_);
    pos = get64(e + keyBytes_);
    return true;
  }
  Result result() const override { return merger_.result(); }

 private:
  RunMerger merger_;
  uint32_t keyBytes_;
};

// Buffered writing of a run file.
class RunWriter {
 public:
  explicit RunWriter(const std::string& path) {
    fd_ = createFreshBeneath(path, O_WRONLY, 0600);
    if (fd_ < 0) result_ = failErrno();
    buf_.reserve(kBuffer);
  }
  ~RunWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;
  void append(const void* p, size_t n) {
    buf_.append(static_cast<const char*>(p), n);
    if (buf_.size() >= kBuffer) flush();
  }
  Result finish() {
    flush();
    if (fd_ >= 0 && ::close(fd_) != 0 && result_ == Result::Ok) result_ = failErrno();
    fd_ = -1;
    return result_;
  }

 private:
  static constexpr size_t kBuffer = size_t(1) << 20;
  void flush() {
    size_t done = 0;
    while (result_ == Result::Ok && done < buf_.size()) {
      ssize_t w = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) result_ = failErrno();
      else done += size_t(w);
    }
    buf_.clear();
  }
  int fd_ = -1;
  std::string buf_;
  Result result_ = Result::Ok;
};

// Writes a sorted run to a file.
Result spillRun(const KeyRun& run, const std::string& path) {
  RunWriter out(path);
  uint8_t key[IndexFile::kMaxKeyLength + 8];
  for (size_t k = 0; k < run.count(); ++k) {
    const uint64_t* it = run.at(k);
    run.key(it, key);
    out.append(key, run.keyBytes);
    uint8_t b[8];
    put64(b, run.pos(it));
    out.append(b, 8);
  }
  return out.finish();
}

// How runs on disk are merged within the memory budget: at most fanIn runs
// at a time, each with a read buffer of bufferBytes; more runs than that
// are first merged in groups into longer runs.
struct MergeShape {
  size_t fanIn = 2;
  size_t bufferBytes = 0;
  explicit MergeShape(uint64_t budget) {
    constexpr uint64_t kMinBuffer = 64 * 1024, kMaxBuffer = 4u << 20;
    fanIn = size_t(std::clamp<uint64_t>(budget / kMinBuffer, 2, 64));
    bufferBytes = size_t(std::clamp<uint64_t>(budget / fanIn, 1, kMaxBuffer));
  }
};

// Merges the runs of one key number in groups until at most shape.fanIn
// are left in files. New runs are named prefix + a number and listed in
// made (the caller removes what is listed there and in files at the end).
Result reduceRuns(std::vector<std::string>& files, uint32_t keyBytes, const MergeShape& shape,
                  const std::string& prefix, std::vector<std::string>& made) {
  while (files.size() > shape.fanIn) {
    std::vector<std::string> next;
    for (size_t from = 0; from < files.size(); from += shape.fanIn) {
      size_t to = std::min(files.size(), from + shape.fanIn);
      if (to - from == 1) {
        next.push_back(files[from]);
        continue;
      }
      std::vector<std::string> group(files.begin() + ptrdiff_t(from), files.begin() + ptrdiff_t(to));
      std::string out = prefix + std::to_string(made.size());
      made.push_back(out);
      next.push_back(out);
      Result r;
      {
        RunMerger merger(group, keyBytes, shape.bufferBytes);
        RunWriter writer(out);
        while (const uint8_t* e = merger.next()) writer.append(e, keyBytes + 8);
        r = merger.result();
        Result w = writer.finish();
        if (r == Result::Ok) r = w;
      }
      for (const std::string& f : group) unlinkBeneath(f);
      if (r != Result::Ok) return r;
    }
    files = std::move(next);
  }
  return Result::Ok;
}

// The records still marked as rewritten that gave way under a unique key
// (rejected: the marked records a key number left out, in any order): they
// wait for their key, in position order.
std::vector<Pos> waitingFor(std::vector<Pos> rejected, const RebuildReport& rep) {
  std::sort(rejected.begin(), rejected.end());
  rejected.erase(std::unique(rejected.begin(), rejected.end()), rejected.end());
  std::vector<Pos> kept;
  for (Pos p : rejected)
    if (std::binary_search(rep.data.rewritesUnconfirmed.begin(), rep.data.rewritesUnconfirmed.end(), p))
      kept.push_back(p);
  return kept;
}

// Writes the new environment, each key number in key order (MDB_APPEND),
// committing every kEntriesPerTxn entries to bound LMDB's dirty pages.
// sourceFor gives the sorted entries of a key number when its turn comes.
// keptFd: a descriptor of the file written, when it was written whole.
using SourceFor = std::function<Result(uint32_t keyNo, std::unique_ptr<Source>& out)>;
Result writeEnv(const std::string& path, const std::vector<KeyShape>& keys, const SourceFor& sourceFor,
                const RebuildProgress& progress, RebuildReport& rep, std::vector<Pos>& rejectedUnconfirmed,
                int& keptFd) {
  keptFd = -1;
  MDB_env* env = nullptr;
  Result r = openRawEnv(path, env, -1, true);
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
    if (progress) progress(RebuildPhase::WriteKeyNumber, i);
    std::unique_ptr<Source> source;
    sourceResult = sourceFor(i, source);
    if (sourceResult != Result::Ok) break;
    Source& src = *source;
    MDB_cursor* c = nullptr;
    uint64_t inTxn = 0;
    uint8_t keyBuf[IndexFile::kMaxKeyLength + 8];
    uint8_t prevKey[IndexFile::kMaxKeyLength + 8];
    bool havePrev = false;
    Pos pos = 0;
    // Of records with one key in a unique key number the first is kept,
    // unless a later one has a better claim: a record without a mark over
    // one marked as rewritten (its rewrite was never answered) over one
    // marked as added (its add was never answered): the entry waits in
    // prevKey until the next key differs.
    const std::vector<Pos>& added = rep.data.unconfirmed;
    const std::vector<Pos>& rewritten = rep.data.rewritesUnconfirmed;
    const bool anyMarked = !added.empty() || !rewritten.empty();
    auto rank = [&](Pos p) {
      if (std::binary_search(added.begin(), added.end(), p)) return 2;
      return std::binary_search(rewritten.begin(), rewritten.end(), p) ? 1 : 0;
    };
    Pos prevPos = 0;
    int prevRank = 0;
    auto reject = [&](Pos p, int pRank) {
      ++rep.duplicatesRejected[i];
      if (rep.rejected.size() < RebuildReport::kListed) rep.rejected.emplace_back(i, p);
      if (pRank != 0) rejectedUnconfirmed.push_back(p);
    };
    auto put = [&](const uint8_t* key, Pos at) {
      if (txn == nullptr) {
        rc = mdb_txn_begin(env, nullptr, 0, &txn);
        if (rc == 0) rc = mdb_cursor_open(txn, dbis[i], &c);
        if (rc != 0) return;
      }
      uint8_t val[8];
      put64(val, at);
      MDB_val k{keyBytes, const_cast<uint8_t*>(key)};
      MDB_val v{8, val};
      rc = mdb_cursor_put(c, &k, &v, MDB_APPEND);
      if (rc != 0) return;
      ++rep.keysWritten[i];
      if (++written % kProgressEvery == 0 && progress) progress(RebuildPhase::WriteIndex, written);
      if (++inTxn >= kEntriesPerTxn) {
        mdb_cursor_close(c);
        c = nullptr;
        rc = mdb_txn_commit(txn);
        txn = nullptr;
        inTxn = 0;
      }
    };
    const bool unique = !keys[i].duplicates;
    while (rc == 0 && src.next(keyBuf, pos)) {
      if (!unique) {
        put(keyBuf, pos);
        continue;
      }
      const int mine = anyMarked ? rank(pos) : 0;
      if (havePrev && std::memcmp(prevKey, keyBuf, keyBytes) == 0) {
        if (mine < prevRank) {
          reject(prevPos, prevRank);
          prevPos = pos;
          prevRank = mine;
        } else {
          reject(pos, mine);
        }
        continue;
      }
      if (havePrev) put(prevKey, prevPos);
      if (rc != 0) break;
      std::memcpy(prevKey, keyBuf, keyBytes);
      prevPos = pos;
      prevRank = mine;
      havePrev = true;
    }
    if (rc == 0 && unique && havePrev && src.result() == Result::Ok) put(prevKey, prevPos);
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
    source.reset();  // frees its memory before the next key number
    // The pages written so far go to the disk while the next key number
    // is read and sorted; the sync at the end then waits for the rest only.
    if (rc == 0 && sourceResult == Result::Ok) {
      int fd = -1;
      if (mdb_env_get_fd(env, &fd) == 0 && fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (progress) progress(RebuildPhase::WriteIndex, written);  // this key number is done
  }
  if (txn != nullptr) mdb_txn_abort(txn);
  // Every record left waiting for a unique key, however many, in the main
  // database (the first ones are also listed in the first page, see
  // rebuildPass): no other record may take a key one of them carries.
  if (rc == 0 && sourceResult == Result::Ok) {
    const std::vector<Pos> waiting = waitingFor(rejectedUnconfirmed, rep);
    for (size_t n = 0; rc == 0 && n < waiting.size(); ++n) {
      if (txn == nullptr && (rc = mdb_txn_begin(env, nullptr, 0, &txn)) != 0) break;
      rc = putWaitingEntry(txn, main, waiting[n]);
      if (rc == 0 && ((n + 1) % kEntriesPerTxn == 0 || n + 1 == waiting.size())) {
        rc = mdb_txn_commit(txn);
        txn = nullptr;
      }
    }
    if (txn != nullptr) mdb_txn_abort(txn);
    txn = nullptr;
  }
  if (rc == 0 && sourceResult == Result::Ok) rc = mdb_env_sync(env, 1);
 
 
  Result failed = Result::Ok;
  if (rc != 0) {
    // A short write on a full disk comes back from LMDB as EIO.
    int fd = -1;
    if (mdb_env_get_fd(env, &fd) != 0) fd = -1;
    failed = lmdbWriteFailure(rc, fd);
  }
  if (rc == 0 && sourceResult == Result::Ok) {
    int fd = -1;
    if (mdb_env_get_fd(env, &fd) != 0 || (keptFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0)
      rc = errno != 0 ? errno : EBADF;
    failed = rc != 0 ? fail(rc) : Result::Ok;
  }
  mdb_env_close(env);
  if (rc != 0) return failed;
  return sourceResult;
}

// Removes run files a killed rebuild left beside the index ("<temp>.*").
void removeStaleRuns(const std::string& temp) {
  std::string base;
  const int folder = openFolderOf(temp, base);
  if (folder < 0) return;
  base += ".";
  const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(folder);
  DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (d == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, base.c_str(), base.size()) == 0)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

Result rebuildIndexFile(DataFile& data, const std::string& indexPath, const std::vector<KeyShape>& keys,
                        const KeyFormer& former, const RebuildProgress& progress, RebuildReport* report) {
  if (!former) return Result::BadArgument;
  std::string key;
  RecordKeyFormer each = [&](Pos, std::string_view rec, const bool* wanted, uint8_t* const* out, bool* inIndex) {
    for (uint32_t i = 0; i < keys.size(); ++i) {
      if (!wanted[i]) continue;
      key.clear();
      Result fr = former(i, rec, key, inIndex[i]);
      if (fr != Result::Ok) return fr;
      if (!inIndex[i]) continue;
      if (key.size() != keys[i].keyLength) return Result::BadArgument;
      std::memcpy(out[i], key.data(), key.size());
    }
    return Result::Ok;
  };
  return rebuildIndexFile(data, indexPath, keys, each, progress, report);
}

namespace {
Result rebuildPass(DataFile& data, const std::string& indexPath, const std::vector<KeyShape>& keys,
                   const RecordKeyFormer& former, const RebuildProgress& progress, RebuildReport* report,
                   bool takeOut, bool& again);
}  // namespace

Result rebuildIndexFile(DataFile& data, const std::string& indexPath, const std::vector<KeyShape>& keys,
                        const RecordKeyFormer& former, const RebuildProgress& progress, RebuildReport* report) {
  RebuildReport first;
  bool again = false;
  Result r = rebuildPass(data, indexPath, keys, former, progress, &first, true, again);
  if (r != Result::Ok || !again) {
    if (report != nullptr) *report = std::move(first);
    return r;
  }
  // Records whose add was never answered lost a unique key to acknowledged
  // ones and were taken out of the file: the index is made again without
  // them, so that every record the file holds is in every key number.
  RebuildReport second;
  r = rebuildPass(data, indexPath, keys, former, progress, &second, false, again);
  if (report != nullptr) {
    DataCheckReport found = std::move(first.data);
    found.activeRecords = second.data.activeRecords;
    found.deletedSlots = second.data.deletedSlots;
    second.data = std::move(found);
    *report = std::move(second);
  }
  return r;
}

namespace {
Result rebuildPass(DataFile& data, const std::string& indexPath, const std::vector<KeyShape>& keys,
                   const RecordKeyFormer& former, const RebuildProgress& progress, RebuildReport* report,
                   bool takeOut, bool& again) {
  again = false;
  if (!data.isOpen()) return Result::NotOpen;
  if (keys.size() > IndexFile::kMaxKeys || !former) return Result::BadArgument;
  for (const KeyShape& k : keys)
    if (!validShape(k)) return Result::BadArgument;

  // Nobody may have the old index open while it is replaced.
  int lockFd = openBeneath(indexPath, O_RDWR);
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

 
  if (rep.data.damagedSlots > 0 && progress) progress(RebuildPhase::DamagedSlots, rep.data.damagedSlots);

  // Keys are held in memory up to the budget. Key numbers whose keys of
  // every record fit it together form a group, read in one pass over the
  // records; each further group reads the records again (from the page
  // cache) rather than keeping every key number's keys at once. A key
  // number that alone exceeds the budget spills its sorted runs to files
  // beside the index, merged while it is written.
  const uint64_t budget = std::max<uint64_t>(g_rebuildMemoryLimit, 4096);
  const uint64_t records = std::max<uint64_t>(data.recordCount(), 1);
  std::vector<KeyRun> runs(keys.size());
  // The bytes a record's position needs: every position lies before the
  // file's end, which nobody else moves while this open holds the file
  // alone; a shared file may grow during the passes, so all eight.
  uint32_t posBytes = 8;
  if ((data.openFlags() & kExclusive) != 0) {
    const uint64_t end = data.fileSize();
    posBytes = 1;
    while (posBytes < 8 && (end >> (8 * posBytes)) != 0) ++posBytes;
  }
  const uint64_t maxPos = posBytes >= 8 ? UINT64_MAX : (uint64_t(1) << (8 * posBytes)) - 1;
  std::vector<uint32_t> groupEnd;  // per group: one past its last key number
  {
    std::vector<uint64_t> bytes(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      KeyRun& run = runs[i];
      const uint32_t suffix = keys[i].duplicates ? keys[i].suffixLength : 0;
      run.shape(keys[i].keyLength + suffix, posBytes, suffix);
      bytes[i] = run.bytesPerEntry() * records;
    }
    // Key numbers in turn, a new group where the next would pass limit.
    auto split = [&](uint64_t limit) {
      std::vector<uint32_t> ends;
      uint64_t groupBytes = 0;
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && groupBytes + bytes[i] > limit) {
          ends.push_back(uint32_t(i));
          groupBytes = 0;
        }
        groupBytes += bytes[i];
      }
      if (!keys.empty()) ends.push_back(uint32_t(keys.size()));
      return ends;
    };
    groupEnd = split(budget);
    // The key memory is as large as the largest group, and new memory is
    // dear: the same number of passes with the keys shared out evenly
    // holds less (four key numbers of 1, 3, 2 and 2 parts in a budget of
    // 6: 3 + 3 rather than 6 + 2).
    if (groupEnd.size() > 1) {
      uint64_t total = 0;
      for (uint64_t b : bytes) total += b;
      std::vector<uint32_t> even = split(std::min(budget, (total + groupEnd.size() - 1) / groupEnd.size()));
      if (even.size() == groupEnd.size()) groupEnd = std::move(even);
    }
  }
  std::string temp = indexPath + ".rebuild";
  removeStaleRuns(temp);
  std::vector<std::vector<std::string>> runFiles(keys.size());
  std::vector<std::string> merged;
  struct RunCleaner {
    std::vector<std::vector<std::string>>& files;
    std::vector<std::string>& merged;
    ~RunCleaner() {
      for (auto& list : files)
        for (const std::string& f : list) unlinkBeneath(f);
      for (const std::string& f : merged) unlinkBeneath(f);
    }
  } cleaner{runFiles, merged};
  // The key memory: as much as the largest group's items need (before the
  // sorts that use it, which end first).
  KeyMemory keyMemory;
  size_t poolBytes = 0;
  for (size_t g = 0; g < groupEnd.size(); ++g) {
    const uint32_t first = g == 0 ? 0 : groupEnd[g - 1];
    uint64_t perRecord = 0;
    for (uint32_t i = first; i < groupEnd[g]; ++i) perRecord += runs[i].bytesPerEntry();
    const uint64_t recordsPerRun = perRecord == 0 ? 1 : budget / perRecord + 1;
    const size_t reserve = size_t(std::min<uint64_t>(data.recordCount(), recordsPerRun));
    size_t words = 0;
    for (uint32_t i = first; i < groupEnd[g]; ++i) words += reserve * runs[i].stride;
    poolBytes = std::max(poolBytes, words * 8);
  }
  std::vector<std::future<void>> sorted(keys.size());
  std::vector<std::future<void>> sorters;  // per group: its sorts, one after the other
  struct SortWaiter {
    std::vector<std::future<void>>& sorted;
    std::vector<std::future<void>>& sorters;
    ~SortWaiter() {
      for (auto& f : sorters)
        if (f.valid()) f.wait();
      for (auto& f : sorted)
        if (f.valid()) f.wait();
    }
  } waiter{sorted, sorters};
  std::vector<bool> onDisk(keys.size(), false);
  uint32_t spilled = 0;
  uint64_t scanned = 0;
  const MergeShape shape(budget);
  std::vector<uint8_t> keyArea(std::max<size_t>(keys.size(), 1) * (IndexFile::kMaxKeyLength + 8));
  std::vector<uint8_t*> keyPtr(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) keyPtr[i] = keyArea.data() + i * (IndexFile::kMaxKeyLength + 8);
  std::unique_ptr<bool[]> wanted(new bool[std::max<size_t>(keys.size(), 1)]());
  std::unique_ptr<bool[]> inIndex(new bool[std::max<size_t>(keys.size(), 1)]());

  // One pass over the records for key numbers [first, end).
  auto readGroup = [&](uint32_t first, uint32_t end) -> Result {
    uint64_t perRecord = 0;
    for (uint32_t i = first; i < end; ++i) perRecord += runs[i].bytesPerEntry();
    const uint64_t recordsPerRun = perRecord == 0 ? 1 : budget / perRecord + 1;
    const size_t reserve = size_t(std::min<uint64_t>(data.recordCount(), recordsPerRun));
    {
      size_t words = 0;
      for (uint32_t i = first; i < end; ++i) words += reserve * runs[i].stride;
      uint64_t* at = keyMemory.get(poolBytes >= words * 8 ? poolBytes : words * 8);
      for (uint32_t i = first; i < end; ++i) {
        const size_t need = reserve * runs[i].stride;
        runs[i].items.place(at, need);
        if (at != nullptr) at += need;
        runs[i].arena.reserve(reserve * runs[i].extra);
        preferHugePages(runs[i].arena.data(), runs[i].arena.capacity());
      }
    }
    for (size_t i = 0; i < keys.size(); ++i) wanted[i] = i >= first && i < end;
    const bool firstPass = first == 0;
    uint64_t inMemory = 0;
    bool spilledHere = false;
    auto spill = [&]() -> Result {
      std::vector<std::thread> workers;
      for (uint32_t i = first; i < end; ++i) workers.emplace_back([&run = runs[i]] { sortRun(run); });
      for (std::thread& w : workers) w.join();
      for (uint32_t i = first; i < end; ++i) {
        std::string f = temp + "." + std::to_string(spilled) + "." + std::to_string(i);
        runFiles[i].push_back(f);
        Result sr = spillRun(runs[i], f);
        if (sr != Result::Ok) return sr;
        runs[i].items.clear();
        runs[i].arena.clear();
      }
      ++spilled;
      spilledHere = true;
      inMemory = 0;
      return Result::Ok;
    };
    Result formed = Result::Ok;
    uint64_t seen = 0;
    Result rr = data.scan([&](Pos pos, std::string_view rec) {
      if (pos > maxPos) {
        // The file grew past what the items hold: never store a cut position.
        formed = Result::FileInUse;
        return false;
      }
      for (uint32_t i = first; i < end; ++i) inIndex[i] = true;
      formed = former(pos, rec, wanted.get(), keyPtr.data(), inIndex.get());
      if (formed != Result::Ok) return false;
      for (uint32_t i = first; i < end; ++i) {
        if (!inIndex[i]) continue;
        if (keys[i].duplicates) putBE(keyPtr[i] + keys[i].keyLength, pos, keys[i].suffixLength);
        runs[i].add(keyPtr[i], pos);
        inMemory += runs[i].bytesPerEntry();
      }
      ++seen;
      if (firstPass && seen % kProgressEvery == 0 && progress) progress(RebuildPhase::ScanRecords, seen);
      if (inMemory >= budget) {
        formed = spill();
        if (formed != Result::Ok) return false;
      }
      return true;
    });
   
   
    if (rr != Result::Ok) return rr;
    if (formed != Result::Ok) return formed;
    if (firstPass) {
      scanned = seen;
      if (progress) {
        progress(RebuildPhase::ScanRecords, scanned);
        progress(RebuildPhase::SortKeys, scanned);
      }
    }
    if (!spilledHere) {
      // The key numbers of the group are sorted in the order they are
      // written, each on every core it can use: the first is ready soonest
      // and the next sorts while the first is written.
      std::vector<std::promise<void>> done(end - first);
      for (uint32_t i = first; i < end; ++i) sorted[i] = done[i - first].get_future();
      sorters.push_back(std::async(std::launch::async, [&runs, first, end, done = std::move(done)]() mutable {
        for (uint32_t i = first; i < end; ++i) {
          try {
            sortRunInParts(runs[i]);
           
            done[i - first].set_value();
          } catch (...) {
            done[i - first].set_exception(std::current_exception());
          }
        }
      }));
      return Result::Ok;
    }
    if (inMemory > 0 && (rr = spill()) != Result::Ok) return rr;
    for (uint32_t i = first; i < end; ++i) {
      std::string().swap(runs[i].arena);
      runs[i].items.place(nullptr, 0);
      onDisk[i] = true;
    }
    return Result::Ok;
  };

  SourceFor sourceFor = [&](uint32_t i, std::unique_ptr<Source>& out) -> Result {
    for (size_t g = 0; g < groupEnd.size(); ++g) {
      const uint32_t first = g == 0 ? 0 : groupEnd[g - 1];
      if (first == i) {
        Result rr = readGroup(first, groupEnd[g]);
        if (rr != Result::Ok) return rr;
        break;
      }
    }
    if (!onDisk[i]) {
      if (runs[i].packed) {
        switch (runs[i].words) {
          case 1: out = std::make_unique<PackedSource<1>>(runs[i], sorted[i]); break;
          case 2: out = std::make_unique<PackedSource<2>>(runs[i], sorted[i]); break;
          case 3: out = std::make_unique<PackedSource<3>>(runs[i], sorted[i]); break;
          default: out = std::make_unique<PackedSource<kMaxWords>>(runs[i], sorted[i]); break;
        }
      } else if (runs[i].tailBytes > 0) out = std::make_unique<MemorySource>(runs[i], sorted[i]);
      else if (runs[i].words == 1) out = std::make_unique<WordsSource<1>>(runs[i], sorted[i]);
      else if (runs[i].words == 2) out = std::make_unique<WordsSource<2>>(runs[i], sorted[i]);
      else if (runs[i].words == 3) out = std::make_unique<WordsSource<3>>(runs[i], sorted[i]);
      else out = std::make_unique<WordsSource<kMaxWords>>(runs[i], sorted[i]);
      return Result::Ok;
    }
    Result rr = reduceRuns(runFiles[i], runs[i].keyBytes, shape, temp + ".m" + std::to_string(i) + ".", merged);
    if (rr != Result::Ok) return rr;
    auto src = std::make_unique<MergeSource>(runFiles[i], runs[i].keyBytes, shape.bufferBytes);
    if (src->result() != Result::Ok) return src->result();
    out = std::move(src);
    return Result::Ok;
  };
  removeIndexFile(temp);
  std::vector<Pos> rejectedUnconfirmed;
  int tfd = -1;  // the work index as written
  r = writeEnv(temp, keys, sourceFor, progress, rep, rejectedUnconfirmed, tfd);
  FdCloser tempCloser{tfd};
  if (r != Result::Ok) {
    removeIndexFile(temp);
    return r;
  }
  std::sort(rejectedUnconfirmed.begin(), rejectedUnconfirmed.end());
  rejectedUnconfirmed.erase(std::unique(rejectedUnconfirmed.begin(), rejectedUnconfirmed.end()),
                            rejectedUnconfirmed.end());
  if (takeOut && data.alone()) {
    // A record whose add was never answered and that lost a unique key is
    // no record anybody was told of: it goes (its bytes kept beside the
    // file), and the index is written again without it.
    std::vector<Pos> gone;
    for (Pos p : rejectedUnconfirmed)
      if (std::binary_search(rep.data.unconfirmed.begin(), rep.data.unconfirmed.end(), p)) gone.push_back(p);
    if (!gone.empty()) {
      removeIndexFile(temp);
      r = data.takeOutUnacknowledged(gone, rep.data);
      if (report != nullptr) *report = rep;
      if (r != Result::Ok) return r;
      again = true;
      return Result::Ok;
    }
  }
  // The new index is reached through LMDB's descriptor of it and its
  // folder's from here on: it is written, given its mode and renamed as the
  // very file written above, whatever another user plants at either name
  // meanwhile.
  std::string indexLeaf, tempLeaf;
  const int folder = openFolderOf(indexPath, indexLeaf);
  if (folder < 0) {
    r = failErrno();
    removeIndexFile(temp);
    return r;
  }
  FdCloser folderCloser{folder};
  tempLeaf = indexLeaf + ".rebuild";
  // The records left out of each key number, for the entry-count check at
  // open.
  {
    uint8_t left[4 * IndexFile::kMaxKeys] = {};
    for (size_t i = 0; i < keys.size(); ++i)
      put32(left + 4 * i, uint32_t(std::min<uint64_t>(scanned - std::min(scanned, rep.keysWritten[i]), 0xFFFFFFFFu)));
    if (::pwrite(tfd, left, 4 * keys.size(), off_t(kIndexLeftOutOffset)) != ssize_t(4 * keys.size()))
      r = failErrno();
    // The records that keep their mark for another's unique key: the next
    // first writing user puts them back once their key is free.
    // (Records whose add was never answered are no such records.)
    const std::vector<Pos> kept = waitingFor(rejectedUnconfirmed, rep);
    uint8_t waiting[8 + 8 * kIndexWaitingListed] = {};
    put32(waiting, uint32_t(std::min<size_t>(kept.size(), 0xFFFFFFFFu)));
    for (size_t i = 0; i < kept.size() && i < kIndexWaitingListed; ++i) put64(waiting + 8 + 8 * i, kept[i]);
    if (r == Result::Ok && ::pwrite(tfd, waiting, sizeof waiting, off_t(kIndexWaitingOffset)) != ssize_t(sizeof waiting))
      r = failErrno();
    if (r == Result::Ok && fdatasync(tfd) != 0) r = failErrno();
    if (r != Result::Ok) {
      removeIndexFile(temp);
      return r;
    }
  }
  // The new index keeps the old one's transaction mark.
  uint8_t mark = 0;
  if (lockFd >= 0 && readIndexByte(lockFd, kIndexMarkOffset, mark) == Result::Ok && mark != 0) {
    r = writeIndexMark(tfd, mark);
    if (r != Result::Ok) {
      removeIndexFile(temp);
      return r;
    }
  }
  // The rebuilt index takes the place, mode and group of the old one (a
  // new one keeps the mode its folder gives).
  struct stat old;
  if (lockFd >= 0 && fstat(lockFd, &old) == 0 && !keepMode(tfd, old)) {
    r = failErrno();
    removeIndexFile(temp);
    return r;
  }
  struct stat made, there, oldIndex {};
  if (fstat(tfd, &made) != 0) {
    r = failErrno();
    removeIndexFile(temp);
    return r;
  }
  // Put in place only while the folder is this process's (asked right
  // before the rename, and again after it).
  if (!mayChangeFolder()) {
    removeMadeAt(folder, tempLeaf, made);
    ::unlinkat(folder, (tempLeaf + "-lock").c_str(), 0);
    return Result::FileInUse;
  }
  // The old index keeps a second name of the rebuild's own until the new
  // one stands, so that a rebuild told no after its rename leaves the pair
  // as it found it. (One a killed rebuild left there goes first.)
  const std::string keepLeaf = tempLeaf + ".old";
  bool kept = false;
  ::unlinkat(folder, keepLeaf.c_str(), 0);
  if (lockFd >= 0 && fstat(lockFd, &oldIndex) == 0 &&
      ::linkat(folder, indexLeaf.c_str(), folder, keepLeaf.c_str(), 0) == 0) {
    kept = ::fstatat(folder, keepLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           there.st_dev == oldIndex.st_dev && there.st_ino == oldIndex.st_ino;
    if (!kept) ::unlinkat(folder, keepLeaf.c_str(), 0);  // not the index this rebuild holds
  }
  auto dropKept = [&] {
    if (kept) removeMadeAt(folder, keepLeaf, oldIndex);
    kept = false;
  };
  if (::renameat(folder, tempLeaf.c_str(), folder, indexLeaf.c_str()) != 0) {
    r = failErrno();
    dropKept();
    removeIndexFile(temp);
    return r;
  }
  if (::fstatat(folder, indexLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != made.st_dev ||
      there.st_ino != made.st_ino) {
    // Another name was put in the work index's place before the rename:
    // what now has the index's name is not the index built.
    dropKept();
    return fail(ELOOP);
  }
  if (!mayChangeFolder()) {
    // Renamed after the folder was taken: the index built is taken back by
    // its identity (another's file put at the name meanwhile is kept), and
    // the old index gets its name back where it is free.
    if (removeMadeAt(folder, indexLeaf, made) == 0 && kept && renameNoReplaceIn(folder, keepLeaf, indexLeaf) == 0)
      kept = false;
    dropKept();
    ::unlinkat(folder, (tempLeaf + "-lock").c_str(), 0);
    return Result::FileInUse;
  }
  dropKept();
  ::unlinkat(folder, (tempLeaf + "-lock").c_str(), 0);
  ::unlinkat(folder, (indexLeaf + "-lock").c_str(), 0);
  // A journal of the old index has nothing to say about the new one.
  unlinkBeneath(journalPath(canonicalPath(indexPath)));
  syncParentDir(indexPath);
  // The unconfirmed records the new index holds under all their keys are
  // confirmed now; one left out for another's key keeps its mark, so that
  // a later rebuild leaves it out again.
  if (data.alone()) {
    for (const std::vector<Pos>* marked : {&rep.data.unconfirmed, &rep.data.rewritesUnconfirmed})
      for (Pos p : *marked)
        if (!std::binary_search(rejectedUnconfirmed.begin(), rejectedUnconfirmed.end(), p)) data.clearMark(p);
  }
  if (progress) progress(RebuildPhase::Done, scanned);
  if (report != nullptr) *report = std::move(rep);
  return Result::Ok;
}
}  // namespace

}  // namespace vr::store
