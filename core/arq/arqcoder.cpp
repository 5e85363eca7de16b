// The -lh4- coder: match finder, block Huffman encoder and a hardened
// table-driven decoder. See arqcoder.h for the stream layout.
#include "core/arq/arqcoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/vrtrace.h"
#include "platform/vrle.h"

namespace vr::arq {

namespace {

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t load64be(const uint8_t* p) { return __builtin_bswap64(load64(p)); }

// Number of significant bits of v (0 for 0).
inline int bitLength(unsigned v) { return v ? 32 - __builtin_clz(v) : 0; }

// ---------------------------------------------------------------------------
// Huffman code lengths for the encoder.

// Fills len[0..n) with code lengths of at most maxLen bits for freq[0..n).
// Returns the number of symbols in use; with fewer than two, every length is
// 0 and *single names the symbol to send in the single-symbol form (0 when
// none is used). symbols, where given, receives the symbols in use in
// ascending order (room for n).
int buildLengths(const uint32_t* freq, int n, int maxLen, uint8_t* len, int* single, uint16_t* symbols = nullptr) {
  std::memset(len, 0, n);
  uint32_t order[kNC];
  int used = 0;
  uint32_t most = 0;
  // Without a branch per symbol: which of a small block's symbols occur
  // follows no pattern a branch could learn.
  for (int i = 0; i < n; ++i) {
    order[used] = static_cast<uint32_t>(i);
    used += freq[i] != 0;
    most = std::max(most, freq[i]);
  }
  if (symbols != nullptr)
    for (int i = 0; i < used; ++i) symbols[i] = static_cast<uint16_t>(order[i]);
  if (used < 2) {
    *single = used ? static_cast<int>(order[0]) : 0;
    return used;
  }
  // By weight, equal weights in symbol order (the order they were listed
  // in). Small weights are counted into place; larger ones are packed with
  // their symbol in one word, which sorts as a plain number, far faster than
  // a comparison that looks the weights up (a block's weights always fit;
  // the last branch keeps any weight right).
  constexpr int kSymBits = 10;
  static_assert(kNC <= (1 << kSymBits), "a symbol fits its field");
  constexpr uint32_t kCountedWeights = 1024;
  if (most < kCountedWeights) {
    // A small file's block: the symbols taken in ascending order, so that
    // equal weights keep it.
    uint16_t at[kCountedWeights + 1];
    std::memset(at, 0, sizeof(uint16_t) * (most + 2));
    for (int i = 0; i < used; ++i) at[freq[order[i]] + 1]++;
    for (uint32_t w = 1; w <= most; ++w) at[w + 1] = static_cast<uint16_t>(at[w + 1] + at[w]);
    uint32_t sorted[kNC];
    for (int i = 0; i < used; ++i) sorted[at[freq[order[i]]]++] = order[i];
    std::memcpy(order, sorted, sizeof(uint32_t) * static_cast<size_t>(used));
  } else if (most < (uint32_t{1} << (32 - kSymBits))) {
    for (int i = 0; i < used; ++i) order[i] |= freq[order[i]] << kSymBits;
    std::sort(order, order + used);
    for (int i = 0; i < used; ++i) order[i] &= (1u << kSymBits) - 1;
  } else {
    std::sort(order, order + used, [freq](uint32_t a, uint32_t b) {
      return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
    });
  }
  // In-place minimum-redundancy code lengths (Moffat and Katajainen) over
  // the weights in ascending order.
  uint32_t a[kNC];
  for (int i = 0; i < used; ++i) a[i] = freq[order[i]];
  const int m = used;
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < m - 1; ++next) {
    if (leaf >= m || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<uint32_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= m || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<uint32_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[m - 2] = 0;
  for (int next = m - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int avail = 1, usedNodes = 0, depth = 0;
  root = m - 2;
  int next = m - 1;
  while (avail > 0) {
    while (root >= 0 && static_cast<int>(a[root]) == depth) {
      ++usedNodes;
      --root;
    }
    while (avail > usedNodes) {
      a[next--] = static_cast<uint32_t>(depth);
      --avail;
    }
    avail = 2 * usedNodes;
    ++depth;
    usedNodes = 0;
  }
  // a[i] is now the length of order[i]; a[0] is the longest. Limit it.
  int count[64] = {};
  for (int i = 0; i < m; ++i) count[std::min<uint32_t>(a[i], 63)]++;
  bool over = false;
  for (int l = maxLen + 1; l < 64; ++l)
    if (count[l]) {
      count[maxLen] += count[l];
      count[l] = 0;
      over = true;
    }
  if (over) {
    uint64_t kraft = 0;
    for (int l = 1; l <= maxLen; ++l) kraft += static_cast<uint64_t>(count[l]) << (maxLen - l);
    const uint64_t full = uint64_t{1} << maxLen;
    while (kraft > full) {
      int bits = maxLen - 1;
      while (count[bits] == 0) --bits;
      count[bits]--;
      count[bits + 1] += 2;
      count[maxLen]--;
      --kraft;
    }
  }
  // Longest lengths go to the least frequent symbols.
  int idx = 0;
  for (int l = maxLen; l >= 1; --l)
    for (int k = 0; k < count[l]; ++k) len[order[idx++]] = static_cast<uint8_t>(l);
  return used;
}

// Canonical codes for lengths (shortest first, then by symbol). symbols,
// where given, lists the used symbols (those of non-zero length) in
// ascending order: only they are looked at; every other code is 0.
void makeCodes(const uint8_t* len, int n, uint16_t* code, const uint16_t* symbols = nullptr, int used = 0) {
  uint32_t count[kMaxCodeLen + 2] = {};
  uint32_t start[kMaxCodeLen + 2] = {};
  if (symbols == nullptr) {
    for (int i = 0; i < n; ++i) count[len[i]]++;
    count[0] = 0;
    for (int l = 1; l <= kMaxCodeLen; ++l) start[l + 1] = (start[l] + count[l]) << 1;
    for (int i = 0; i < n; ++i) code[i] = len[i] ? static_cast<uint16_t>(start[len[i]]++) : 0;
    return;
  }
  std::memset(code, 0, sizeof(uint16_t) * static_cast<size_t>(n));
  for (int k = 0; k < used; ++k) count[len[symbols[k]]]++;
  for (int l = 1; l <= kMaxCodeLen; ++l) start[l + 1] = (start[l] + count[l]) << 1;
  for (int k = 0; k < used; ++k) {
    const unsigned sym = symbols[k];
    code[sym] = static_cast<uint16_t>(start[len[sym]]++);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoder

struct Lh4Encoder::Impl {
  static constexpr int kHashBits = 15;
  static constexpr int kPrevSize = 2 * kDicSize;
  static constexpr int kPrevMask = kPrevSize - 1;
  static constexpr size_t kChunk = 512 * 1024;
  static constexpr size_t kBufSize = kDicSize + kChunk + kMaxMatch + 64;
  static constexpr size_t kSlack = 16;
  static constexpr size_t kBlockSyms = 32768;
  static constexpr size_t kOutSize = 1 << 16;
  // Search effort.
  static constexpr int kMaxChain = 48;
  static constexpr int kGoodLen = 16;
  static constexpr int kMaxLazy = 32;
  static constexpr int kNiceLen = 96;

  std::vector<uint8_t> buf = std::vector<uint8_t>(kBufSize + kSlack, 0);
  std::vector<int32_t> head = std::vector<int32_t>(size_t{1} << kHashBits, -1);
  std::vector<int32_t> prev = std::vector<int32_t>(kPrevSize, -1);
  std::vector<uint16_t> syms = std::vector<uint16_t>(kBlockSyms);
  std::vector<uint16_t> dists = std::vector<uint16_t>(kBlockSyms);
  size_t nsym = 0;
  uint32_t cfreq[kNC] = {};
  uint32_t pfreq[kNP] = {};

  uint64_t bb = 0;
  int bc = 0;
  std::vector<uint8_t> out = std::vector<uint8_t>(kOutSize);
  size_t outPos = 0;
  const CoderWrite* sink = nullptr;
  bool writeFailed = false;

  uint64_t inTotal = 0;   // bytes read
  uint64_t codedIn = 0;   // bytes represented by emitted symbols
  uint64_t outTotal = 0;  // bytes written, including the buffered ones
  // The bytes of buf the last run filled: an encoder used again starts from
  // a buffer as zero as a new one's.
  size_t bufUsed = 0;

  void reset() {
    // After a small input, whose bytes never slid, only the heads its
    // positions hashed to and the links they took are cleared: clearing the
    // whole tables would cost more than packing a small file.
    constexpr size_t kSmallInput = 16384;
    static_assert(kSmallInput < kDicSize + kChunk / 2, "a small input never slides");
    if (bufUsed <= kSmallInput) {
      for (size_t p = 0; p + kThreshold <= bufUsed; ++p) head[hashAt(p)] = -1;
      // Positions wrap round the links from the start.
      std::fill(prev.begin(), prev.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bufUsed, kPrevSize)), -1);
    } else {
      std::fill(head.begin(), head.end(), -1);
      std::fill(prev.begin(), prev.end(), -1);
    }
    std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(buf.size(), bufUsed)), uint8_t{0});
    bufUsed = 0;
    nsym = 0;
    std::memset(cfreq, 0, sizeof cfreq);
    std::memset(pfreq, 0, sizeof pfreq);
    bb = 0;
    bc = 0;
    outPos = 0;
    writeFailed = false;
    inTotal = codedIn = outTotal = 0;
  }

  void flushOut() {
    if (outPos && !writeFailed && !(*sink)(out.data(), outPos)) writeFailed = true;
    outPos = 0;
  }

  inline void put(int n, uint32_t v) {
    if (n == 0) return;
    bc += n;
    bb |= static_cast<uint64_t>(v) << (64 - bc);
    if (bc >= 32) {
      if (outPos + 4 > out.size()) flushOut();
      const uint32_t w = __builtin_bswap32(static_cast<uint32_t>(bb >> 32));
      std::memcpy(out.data() + outPos, &w, 4);
      outPos += 4;
      outTotal += 4;
      bb <<= 32;
      bc -= 32;
    }
  }

  void finishBits() {
    put(7, 0);
    while (bc > 0) {
      if (outPos + 1 > out.size()) flushOut();
      out[outPos++] = static_cast<uint8_t>(bb >> 56);
      ++outTotal;
      bb <<= 8;
      bc = bc > 8 ? bc - 8 : 0;
    }
    flushOut();
  }

  inline uint32_t hashAt(size_t p) const {
    return ((le::get32(&buf[p]) & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHashBits);
  }

  inline int32_t insert(size_t p) {
    const uint32_t h = hashAt(p);
    const int32_t cand = head[h];
    prev[p & kPrevMask] = cand;
    head[h] = static_cast<int32_t>(p);
    return cand;
  }

  static inline int matchLength(const uint8_t* s, const uint8_t* c, int maxLen) {
    int len = 0;
    while (len < maxLen) {
      const uint64_t x = load64(s + len) ^ load64(c + len);
      if (x) {
        len += __builtin_ctzll(x) >> 3;
        return std::min(len, maxLen);
      }
      len += 8;
    }
    return maxLen;
  }

  // Longest match at pos that is longer than prevLen; 0 when there is none.
  int longest(size_t pos, int32_t cand, int prevLen, int maxLen, int* dist) const {
    if (prevLen >= maxLen) return 0;
    int best = prevLen;
    int chain = prevLen >= kGoodLen ? kMaxChain / 4 : kMaxChain;
    const int32_t limit = pos > static_cast<size_t>(kDicSize) ? static_cast<int32_t>(pos - kDicSize) : 0;
    const int nice = std::min(kNiceLen, maxLen);
    const uint8_t* s = &buf[pos];
    int found = 0;
    while (cand >= limit && chain-- > 0) {
      const uint8_t* c = &buf[static_cast<size_t>(cand)];
      if (c[best] == s[best] && c[0] == s[0] && c[1] == s[1]) {
        const int len = matchLength(s, c, maxLen);
        if (len > best) {
          best = len;
          *dist = static_cast<int>(pos - static_cast<size_t>(cand));
          found = len;
          if (len >= nice) break;
        }
      }
      cand = prev[static_cast<size_t>(cand) & kPrevMask];
    }
    // A three-byte match far back costs more than three literals.
    if (found == kThreshold && *dist > 2048) return 0;
    return found;
  }

  inline void literal(uint8_t c) {
    syms[nsym++] = c;
    cfreq[c]++;
    codedIn++;
  }
  inline void match(int len, int dist) {
    const unsigned p = static_cast<unsigned>(dist - 1);
    syms[nsym] = static_cast<uint16_t>(len + 256 - kThreshold);
    dists[nsym++] = static_cast<uint16_t>(p);
    cfreq[len + 256 - kThreshold]++;
    pfreq[bitLength(p)]++;
    codedIn += static_cast<uint64_t>(len);
  }

  void writePtLen(const uint8_t* len, int nn, int nbit, int special) {
    int n = nn;
    while (n > 0 && len[n - 1] == 0) --n;
    put(nbit, static_cast<uint32_t>(n));
    int i = 0;
    while (i < n) {
      const int k = len[i++];
      if (k <= 6)
        put(3, static_cast<uint32_t>(k));
      else
        put(k - 3, (1u << (k - 3)) - 2);
      if (i == special) {
        while (i < 6 && len[i] == 0) ++i;
        put(2, static_cast<uint32_t>(i - 3) & 3);
      }
    }
  }

  static int trimmedC(const uint8_t* clen) {
    int n = kNC;
    while (n > 0 && clen[n - 1] == 0) --n;
    return n;
  }

  static void countTFreq(const uint8_t* clen, uint32_t* tfreq) {
    std::memset(tfreq, 0, sizeof(uint32_t) * kNT);
    const int n = trimmedC(clen);
    int i = 0;
    while (i < n) {
      const int k = clen[i++];
      if (k == 0) {
        int count = 1;
        while (i < n && clen[i] == 0) {
          ++i;
          ++count;
        }
        if (count <= 2)
          tfreq[0] += static_cast<uint32_t>(count);
        else if (count <= 18)
          tfreq[1]++;
        else if (count == 19) {
          tfreq[0]++;
          tfreq[1]++;
        } else
          tfreq[2]++;
      } else {
        tfreq[k + 2]++;
      }
    }
  }

  void writeCLen(const uint8_t* clen, const uint8_t* tlen, const uint16_t* tcode) {
    const int n = trimmedC(clen);
    put(kCBit, static_cast<uint32_t>(n));
    int i = 0;
    while (i < n) {
      const int k = clen[i++];
      if (k == 0) {
        int count = 1;
        while (i < n && clen[i] == 0) {
          ++i;
          ++count;
        }
        if (count <= 2) {
          for (int j = 0; j < count; ++j) put(tlen[0], tcode[0]);
        } else if (count <= 18) {
          put(tlen[1], tcode[1]);
          put(4, static_cast<uint32_t>(count - 3));
        } else if (count == 19) {
          put(tlen[0], tcode[0]);
          put(tlen[1], tcode[1]);
          put(4, 15);
        } else {
          put(tlen[2], tcode[2]);
          put(kCBit, static_cast<uint32_t>(count - 20));
        }
      } else {
        put(tlen[k + 2], tcode[k + 2]);
      }
    }
  }

  void sendBlock() {
    if (nsym == 0) return;
    uint8_t clen[kNC];
    uint16_t ccode[kNC];
    int csingle = 0;
    uint16_t csyms[kNC];
    const int cused = buildLengths(cfreq, kNC, kMaxCodeLen, clen, &csingle, csyms);
    put(16, static_cast<uint32_t>(nsym));
    if (cused >= 2) {
      makeCodes(clen, kNC, ccode, csyms, cused);
      uint32_t tfreq[kNT];
      countTFreq(clen, tfreq);
      uint8_t tlen[kNT];
      uint16_t tcode[kNT];
      int tsingle = 0;
      const int tused = buildLengths(tfreq, kNT, kMaxCodeLen, tlen, &tsingle);
      if (tused >= 2) {
        makeCodes(tlen, kNT, tcode);
        writePtLen(tlen, kNT, kTBit, 3);
      } else {
        std::memset(tcode, 0, sizeof tcode);
        put(kTBit, 0);
        put(kTBit, static_cast<uint32_t>(tsingle));
      }
      writeCLen(clen, tlen, tcode);
    } else {
      std::memset(ccode, 0, sizeof ccode);
      put(kTBit, 0);
      put(kTBit, 0);
      put(kCBit, 0);
      put(kCBit, static_cast<uint32_t>(csingle));
    }
    uint8_t plen[kNP];
    uint16_t pcode[kNP];
    int psingle = 0;
    const int pused = buildLengths(pfreq, kNP, kMaxCodeLen, plen, &psingle);
    if (pused >= 2) {
      makeCodes(plen, kNP, pcode);
      writePtLen(plen, kNP, kPBit, -1);
    } else {
      std::memset(pcode, 0, sizeof pcode);
      put(kPBit, 0);
      put(kPBit, static_cast<uint32_t>(psingle));
    }
    for (size_t i = 0; i < nsym; ++i) {
      const unsigned s = syms[i];
      put(clen[s], ccode[s]);
      if (s >= 256) {
        const unsigned p = dists[i];
        const int np = bitLength(p);
        if (np <= 1) {
          put(plen[np], pcode[np]);
        } else {
          put(plen[np] + np - 1, (static_cast<uint32_t>(pcode[np]) << (np - 1)) | (p & ((1u << (np - 1)) - 1)));
        }
      }
    }
    nsym = 0;
    std::memset(cfreq, 0, sizeof cfreq);
    std::memset(pfreq, 0, sizeof pfreq);
  }

  CoderStatus run(const CoderRead& read, const CoderWrite& write, bool giveUp, const CoderProgress& progress) {
    reset();
    sink = &write;
    size_t bufLen = 0;  // valid bytes in buf
    size_t pos = 0;
    bool eof = false;
    bool matchAvailable = false;
    int prevLen = 0;
    int prevDist = 0;
    uint64_t nextProgress = 8192;

    auto fill = [&]() -> bool {
      // Slide so that the dictionary and the lookahead fit.
      if (pos > kDicSize + kChunk / 2) {
        const size_t shift = (pos - kDicSize) & ~static_cast<size_t>(kPrevSize - 1);
        if (shift) {
          std::memmove(buf.data(), buf.data() + shift, bufLen - shift);
          bufLen -= shift;
          pos -= shift;
          const int32_t s = static_cast<int32_t>(shift);
          for (auto& h : head) h = h >= s ? h - s : -1;
          for (auto& h : prev) h = h >= s ? h - s : -1;
        }
      }
      while (!eof && bufLen < kBufSize) {
        const long r = read(buf.data() + bufLen, kBufSize - bufLen);
        if (r < 0) return false;
        bufUsed = std::max(bufUsed, bufLen + static_cast<size_t>(r));
        if (r == 0) {
          eof = true;
          break;
        }
        bufLen += static_cast<size_t>(r);
        inTotal += static_cast<uint64_t>(r);
      }
      std::memset(buf.data() + bufLen, 0, kSlack);
      return true;
    };

    auto blockDone = [&]() -> CoderStatus {
      sendBlock();
      if (writeFailed) return CoderStatus::kWriteError;
      if (giveUp && outTotal >= codedIn) return CoderStatus::kDoesNotPay;
      return CoderStatus::kOk;
    };

    for (;;) {
      if (!eof && bufLen - pos < static_cast<size_t>(kMaxMatch) + 2) {
        if (!fill()) return CoderStatus::kReadError;
      }
      const size_t look = bufLen - pos;
      if (look == 0) break;
      int curLen = 0;
      int curDist = 0;
      if (look >= static_cast<size_t>(kThreshold)) {
        const int32_t cand = insert(pos);
        if (prevLen < kMaxLazy || !matchAvailable)
          curLen = longest(pos, cand, matchAvailable ? std::max(prevLen, kThreshold - 1) : kThreshold - 1,
                           static_cast<int>(std::min<size_t>(look, kMaxMatch)), &curDist);
      }
      if (matchAvailable && prevLen >= kThreshold && curLen <= prevLen) {
        match(prevLen, prevDist);
        const size_t end = pos - 1 + static_cast<size_t>(prevLen);
        for (size_t p = pos + 1; p < end; ++p)
          if (bufLen - p >= static_cast<size_t>(kThreshold)) insert(p);
        pos = end;
        matchAvailable = false;
        prevLen = 0;
      } else {
        if (matchAvailable) literal(buf[pos - 1]);
        matchAvailable = true;
        prevLen = curLen;
        prevDist = curDist;
        ++pos;
      }
      if (nsym >= kBlockSyms - 2) {
        const CoderStatus st = blockDone();
        if (st != CoderStatus::kOk) return st;
      }
      if (codedIn >= nextProgress) {
        nextProgress = codedIn + 8192;
        if (progress && !progress(codedIn)) return CoderStatus::kCancelled;
      }
    }
    if (matchAvailable) {
      if (prevLen >= kThreshold)
        match(prevLen, prevDist);
      else
        literal(buf[pos - 1]);
    }
    if (nsym) {
      const CoderStatus st = blockDone();
      if (st != CoderStatus::kOk) return st;
    }
    finishBits();
    if (writeFailed) return CoderStatus::kWriteError;
    if (giveUp && outTotal >= inTotal) return CoderStatus::kDoesNotPay;
    return CoderStatus::kOk;
  }
};

Lh4Encoder::Lh4Encoder() : impl_(std::make_unique<Impl>()) { VR_TRACE("Lh4Encoder::Lh4Encoder"); }
Lh4Encoder::~Lh4Encoder() = default;

CoderStatus Lh4Encoder::encode(const CoderRead& read, const CoderWrite& write, bool giveUp,
                               const CoderProgress& progress) {
  VR_TRACE("Lh4Encoder::encode");
  return impl_->run(read, write, giveUp, progress);
}
uint64_t Lh4Encoder::bytesIn() const { return impl_->inTotal; }
uint64_t Lh4Encoder::bytesOut() const { return impl_->outTotal; }

std::vector<uint8_t> lh4Compress(const uint8_t* src, size_t n) {
  VR_TRACE("lh4Compress");
  std::vector<uint8_t> result;
  size_t off = 0;
  Lh4Encoder enc;
  enc.encode(
      [&](uint8_t* dst, size_t want) -> long {
        const size_t k = std::min(want, n - off);
        if (k) std::memcpy(dst, src + off, k);
        off += k;
        return static_cast<long>(k);
      },
      [&](const uint8_t* p, size_t k) {
        result.insert(result.end(), p, p + k);
        return true;
      },
      false);
  return result;
}

// ---------------------------------------------------------------------------
// Decoder

namespace {

// A decoding table: a direct table of kBits bits, canonical search for
// longer codes. Entries: symbol << 16 | flags | length.
constexpr uint32_t kLongCode = 0x100;
constexpr uint32_t kBadCode = 0x200;

template <int kBits>
struct DecodeTable {
  uint32_t fast[1 << kBits];
  uint16_t count[kMaxCodeLen + 1];
  uint32_t first[kMaxCodeLen + 1];  // first code of each length
  uint16_t index[kMaxCodeLen + 1];  // index of that code's symbol in syms
  uint16_t syms[kNC];

  void single(int sym) {
    const uint32_t e = static_cast<uint32_t>(sym) << 16;
    std::fill(fast, fast + (1 << kBits), e);
  }

  // False for an over-subscribed set of lengths. Unused codes of an
  // incomplete set decode as errors.
  bool build(const uint8_t* len, int n) {
    uint16_t cnt[kMaxCodeLen + 1] = {};
    for (int i = 0; i < n; ++i) {
      if (len[i] > kMaxCodeLen) return false;
      cnt[len[i]]++;
    }
    cnt[0] = 0;
    int left = 1;
    for (int l = 1; l <= kMaxCodeLen; ++l) {
      left <<= 1;
      left -= cnt[l];
      if (left < 0) return false;
    }
    std::memcpy(count, cnt, sizeof count);
    uint32_t code = 0;
    uint16_t idx = 0;
    uint32_t next[kMaxCodeLen + 2];
    for (int l = 1; l <= kMaxCodeLen; ++l) {
      first[l] = code;
      index[l] = idx;
      next[l] = code;
      idx = static_cast<uint16_t>(idx + cnt[l]);
      code = (code + cnt[l]) << 1;
    }
    uint16_t pos[kMaxCodeLen + 1];
    for (int l = 1; l <= kMaxCodeLen; ++l) pos[l] = index[l];
    for (int i = 0; i < n; ++i)
      if (len[i]) syms[pos[len[i]]++] = static_cast<uint16_t>(i);
    std::fill(fast, fast + (1 << kBits), kBadCode);
    for (int i = 0; i < n; ++i) {
      const int l = len[i];
      if (!l) continue;
      const uint32_t c = next[l]++;
      if (l <= kBits) {
        const uint32_t e = (static_cast<uint32_t>(i) << 16) | static_cast<uint32_t>(l);
        const uint32_t startIdx = c << (kBits - l);
        const uint32_t span = 1u << (kBits - l);
        for (uint32_t k = 0; k < span; ++k) fast[startIdx + k] = e;
      } else {
        fast[c >> (l - kBits)] = kLongCode;
      }
    }
    return true;
  }
};

}  // namespace

struct Lh4Decoder::Impl {
  // Input.
  CoderRead read;
  uint64_t packedLeft = 0;   // bytes not yet asked of read
  std::vector<uint8_t> inBuf;
  const uint8_t* in = nullptr;
  const uint8_t* inEnd = nullptr;
  uint32_t overrun = 0;      // zero bytes supplied past the end
  bool readFailed = false;
  uint64_t bb = 0;
  int bc = 0;

  // Output.
  uint64_t total = 0;
  uint64_t produced = 0;
  uint32_t blockLeft = 0;
  int pendLen = 0;
  int pendDist = 0;
  bool corrupt = false;
  std::vector<uint8_t> window;  // history + piece for streaming

  DecodeTable<12> ctab;
  DecodeTable<8> ttab;
  DecodeTable<8> ptab;

  static constexpr uint32_t kMaxOverrun = 64;

  // Ready for a new stream; the buffers keep what they hold (the history
  // of a stream is never read before its own first byte: see decodeInto).
  void reset(CoderRead r, uint64_t packedSize, uint64_t unpackedSize) {
    read = std::move(r);
    packedLeft = packedSize;
    in = inEnd = nullptr;
    overrun = 0;
    readFailed = false;
    bb = 0;
    bc = 0;
    total = unpackedSize;
    produced = 0;
    blockLeft = 0;
    pendLen = 0;
    pendDist = 0;
    corrupt = false;
  }

  void slowRefill() {
    while (bc <= 56) {
      uint8_t byte;
      if (in < inEnd) {
        byte = *in++;
      } else if (packedLeft && read && !readFailed) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(packedLeft, inBuf.size()));
        const long r = read(inBuf.data(), want);
        if (r <= 0) {
          readFailed = r < 0;
          packedLeft = 0;
          if (readFailed) corrupt = true;
          continue;
        }
        packedLeft -= static_cast<uint64_t>(r);
        in = inBuf.data();
        inEnd = in + r;
        continue;
      } else {
        byte = 0;
        if (++overrun > kMaxOverrun) corrupt = true;
      }
      bb |= static_cast<uint64_t>(byte) << (56 - bc);
      bc += 8;
    }
  }

  inline void refill() {
    if (bc >= 48) return;
    if (inEnd - in >= 8) {
      bb |= load64be(in) >> bc;
      in += (63 - bc) >> 3;
      bc |= 56;
    } else {
      slowRefill();
    }
  }

  inline void consume(int n) {
    bb <<= n;
    bc -= n;
  }

  uint32_t getBits(int n) {
    if (n == 0) return 0;
    refill();
    const uint32_t v = static_cast<uint32_t>(bb >> (64 - n));
    consume(n);
    return v;
  }

  template <int kBits>
  inline int decodeSym(const DecodeTable<kBits>& t) {
    const uint32_t e = t.fast[bb >> (64 - kBits)];
    if (__builtin_expect((e & (kLongCode | kBadCode)) == 0, 1)) {
      consume(static_cast<int>(e & 0xFF));
      return static_cast<int>(e >> 16);
    }
    if (e & kBadCode) return -1;
    for (int l = kBits + 1; l <= kMaxCodeLen; ++l) {
      const uint32_t code = static_cast<uint32_t>(bb >> (64 - l));
      const uint32_t off = code - t.first[l];
      if (code >= t.first[l] && off < t.count[l]) {
        consume(l);
        return t.syms[t.index[l] + off];
      }
    }
    return -1;
  }

  bool readPtLen(DecodeTable<8>& t, int nn, int nbit, int special) {
    const int n = static_cast<int>(getBits(nbit));
    if (n == 0) {
      const int c = static_cast<int>(getBits(nbit));
      if (c >= nn) return false;
      t.single(c);
      return true;
    }
    if (n > nn) return false;
    uint8_t len[kNT] = {};
    int i = 0;
    while (i < n) {
      refill();
      int c = static_cast<int>(bb >> 61);
      if (c == 7) {
        uint64_t m = bb << 3;
        while (m >> 63) {
          if (++c > kMaxCodeLen) return false;
          m <<= 1;
        }
        consume(c - 3);
      } else {
        consume(3);
      }
      len[i++] = static_cast<uint8_t>(c);
      if (i == special) {
        int k = static_cast<int>(getBits(2));
        while (k-- > 0 && i < nn) len[i++] = 0;
      }
    }
    return t.build(len, nn);
  }

  bool readCLen() {
    const int n = static_cast<int>(getBits(kCBit));
    if (n == 0) {
      const int c = static_cast<int>(getBits(kCBit));
      if (c >= kNC) return false;
      ctab.single(c);
      return true;
    }
    if (n > kNC) return false;
    uint8_t len[kNC] = {};
    int i = 0;
    while (i < n) {
      refill();
      const int c = decodeSym(ttab);
      if (c < 0) return false;
      if (c <= 2) {
        int count = 1;
        if (c == 1)
          count = static_cast<int>(getBits(4)) + 3;
        else if (c == 2)
          count = static_cast<int>(getBits(kCBit)) + 20;
        if (i + count > kNC) return false;
        i += count;  // len[] is zero already
      } else {
        len[i++] = static_cast<uint8_t>(c - 2);
      }
    }
    return ctab.build(len, kNC);
  }

  bool readBlockHeader() {
    blockLeft = getBits(16);
    if (!readPtLen(ttab, kNT, kTBit, 3)) return false;
    if (!readCLen()) return false;
    if (!readPtLen(ptab, kNP, kPBit, -1)) return false;
    return !corrupt;
  }

  // Decodes output into out[pos, end); out[pos - k] for k <= min(produced,
  // kDicSize) holds the history. cap is the writable size of out.
  CoderStatus decodeInto(uint8_t* out, size_t pos, size_t end, size_t cap) {
    while (pos < end) {
      if (pendLen) {
        const size_t k = std::min<size_t>(static_cast<size_t>(pendLen), end - pos);
        const uint8_t* src = out + pos - pendDist;
        for (size_t i = 0; i < k; ++i) out[pos + i] = src[i];
        pos += k;
        produced += k;
        pendLen -= static_cast<int>(k);
        continue;
      }
      if (blockLeft == 0) {
        if (!readBlockHeader()) {
          corrupt = true;
          return CoderStatus::kCorrupt;
        }
        continue;
      }
      refill();
      if (corrupt) return CoderStatus::kCorrupt;
      const int c = decodeSym(ctab);
      if (c < 0) {
        corrupt = true;
        return CoderStatus::kCorrupt;
      }
      --blockLeft;
      if (c < 256) {
        out[pos++] = static_cast<uint8_t>(c);
        ++produced;
        continue;
      }
      const int len = c - (256 - kThreshold);
      const int j = decodeSym(ptab);
      if (j < 0) {
        corrupt = true;
        return CoderStatus::kCorrupt;
      }
      unsigned p = 0;
      if (j) p = (1u << (j - 1)) + static_cast<unsigned>(bb >> 1 >> (64 - j)), consume(j - 1);
      const int dist = static_cast<int>(p) + 1;
      if (static_cast<uint64_t>(dist) > produced || static_cast<uint64_t>(len) > total - produced) {
        corrupt = true;
        return CoderStatus::kCorrupt;
      }
      uint8_t* dst = out + pos;
      const uint8_t* src = dst - dist;
      if (pos + static_cast<size_t>(len) <= end) {
        if (dist >= 8 && pos + static_cast<size_t>(len) + 8 <= cap) {
          for (int i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
        } else if (dist == 1) {
          std::memset(dst, *src, static_cast<size_t>(len));
        } else {
          for (int i = 0; i < len; ++i) dst[i] = src[i];
        }
        pos += static_cast<size_t>(len);
        produced += static_cast<uint64_t>(len);
      } else {
        pendLen = len;
        pendDist = dist;
      }
    }
    return CoderStatus::kOk;
  }
};

namespace {
std::atomic<uint64_t> g_decodedBytes{0};
// The state of the thread's last decoder, taken by its next one: a restore
// makes a decoder for every member, most of them small, and its tables and
// buffers are neither allocated nor cleared again for each.
thread_local std::unique_ptr<Lh4Decoder::Impl> tSpareDecoder;
}  // namespace

Lh4Decoder::Lh4Decoder(CoderRead read, uint64_t packedSize, uint64_t unpackedSize)
    : impl_(tSpareDecoder ? std::move(tSpareDecoder) : std::make_unique<Impl>()) {
  VR_TRACE("Lh4Decoder::Lh4Decoder");
  impl_->reset(std::move(read), packedSize, unpackedSize);
  // Buffers no larger than the entry needs: a small entry's decoder is made
  // in a moment. The window is sized by the first decode that needs it.
  impl_->inBuf.resize(static_cast<size_t>(std::clamp<uint64_t>(packedSize, 16, 16384)));
}

Lh4Decoder::~Lh4Decoder() {
  if (!impl_ || tSpareDecoder) return;
  impl_->read = nullptr;  // what it reads from is the caller's
  tSpareDecoder = std::move(impl_);
}

uint64_t Lh4Decoder::remaining() const { return impl_->total - impl_->produced; }

bool Lh4Decoder::atStreamEnd() const {
  const Impl& d = *impl_;
  if (d.corrupt || d.readFailed || d.produced != d.total || d.blockLeft != 0 || d.pendLen != 0) return false;
  // Bits not yet used: those in the bit buffer (less the zero bytes made up
  // past the end) and those not yet taken from the input. The encoder closes
  // the stream with 7 zero bits and pads to a whole byte.
  const int64_t unused = static_cast<int64_t>(d.bc) + 8 * static_cast<int64_t>(d.inEnd - d.in) +
                         8 * static_cast<int64_t>(d.packedLeft) - 8 * static_cast<int64_t>(d.overrun);
  return unused >= 0 && unused < 16;
}

CoderStatus Lh4Decoder::decode(uint8_t* out, size_t n) {
  VR_TRACE("Lh4Decoder::decode");
  Impl& d = *impl_;
  if (d.corrupt) return CoderStatus::kCorrupt;
  if (n > d.total - d.produced) return CoderStatus::kCorrupt;
  g_decodedBytes.fetch_add(n, std::memory_order_relaxed);
  if (d.produced == 0 && n == d.total) {
    // The whole output at once: decoded in place, its own history.
    const CoderStatus st = d.decodeInto(out, 0, n, n);
    if (st != CoderStatus::kOk) return st;
    return d.readFailed ? CoderStatus::kReadError : CoderStatus::kOk;
  }
  const size_t windowSize = kDicSize + static_cast<size_t>(std::clamp<uint64_t>(d.total, 1, 65536)) + 16;
  if (d.window.size() != windowSize) d.window.resize(windowSize);
  uint8_t* w = d.window.data();
  const size_t piece = d.window.size() - kDicSize - 16;
  while (n) {
    const size_t k = std::min(n, piece);
    const CoderStatus st = d.decodeInto(w, kDicSize, kDicSize + k, d.window.size());
    if (st != CoderStatus::kOk) return st;
    std::memcpy(out, w + kDicSize, k);
    out += k;
    n -= k;
    // Keep the last kDicSize bytes as history in front of the next piece.
    const size_t end = kDicSize + k;
    std::memmove(w, w + end - kDicSize, kDicSize);
  }
  return d.readFailed ? CoderStatus::kReadError : CoderStatus::kOk;
}

uint64_t lh4DecodedBytes() { return g_decodedBytes.load(std::memory_order_relaxed); }

CoderStatus lh4Decompress(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  VR_TRACE("lh4Decompress");
  g_decodedBytes.fetch_add(dstLen, std::memory_order_relaxed);
  Lh4Decoder::Impl d;
  d.in = src;
  d.inEnd = src + srcLen;
  d.total = dstLen;
  return d.decodeInto(dst, 0, dstLen, dstLen);
}

}  // namespace vr::arq
