// The engine's process-wide state, CRC-32 and memory mode.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/arq/arqcoder.h"
#include "core/arq/arqengine.h"
#include "core/arq/arqstate.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

// Slice-by-8 tables of the reflected polynomial 0xEDB88320.
struct CrcTables {
  uint32_t t[8][256];
  // Each entry of t[0] is one byte run through eight bitwise CRC steps. For i = 128, seven shifts
  // bring c down to 1, and the eighth yields 0xEDB88320.
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // t[s][i] advances t[s - 1][i] by one zero byte. This needs its own pass because the lookup
    // into t[0] can hit any index, so t[0] must already be complete.
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

const CrcTables& crcTables() {
  static const CrcTables tables;
  return tables;
}

}  // namespace

namespace arq {

EngineState& engineState() {
  static EngineState state;
  return state;
}

// The callback gets a non-null entry even when the caller has none, but whatever it writes into
// the blank one is lost on return.
int raiseEvent(ArqEntryInfo* entry, int event, int64_t value) {
  VR_TRACE("arq::raiseEvent");
  ArqCallback cb = engineState().eventCallback;
  if (!cb) return 0;
  ArqEntryInfo blank;
  return cb(entry ? entry : &blank, event, value);
}

}  // namespace arq

uint32_t arqCrc32(uint32_t crc, const void* data, uint64_t n) {
  const CrcTables& T = crcTables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The complement here undoes the one at the return, so a result can be passed back as crc to
  // continue over the next piece. With n = 0 crc comes back unchanged.
  uint32_t c = ~crc;
  while (n >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    // The lookups rely on p[0] being the low byte of lo, as on a little-endian host. That byte has
    // seven others after it in the block and so uses t[7], while the last byte uses t[0].
    c = T.t[7][lo & 0xFF] ^ T.t[6][(lo >> 8) & 0xFF] ^ T.t[5][(lo >> 16) & 0xFF] ^ T.t[4][lo >> 24] ^
        T.t[3][hi & 0xFF] ^ T.t[2][(hi >> 8) & 0xFF] ^ T.t[1][(hi >> 16) & 0xFF] ^ T.t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = T.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

int arqInit() {
  VR_TRACE("arqInit");
  (void)crcTables();
  return kArqOk;
}

int arqExit() {
  VR_TRACE("arqExit");
  // The CRC table is a constant built once; the coder's tables belong to
  // each call. Nothing is left to free.
  return kArqOk;
}

int arqSetCallback(int id, ArqCallback fn) {
  VR_TRACE("arqSetCallback");
  arq::EngineState& s = arq::engineState();
  if (id == kArqCallbackEvent) {
    s.eventCallback = fn;
  } else if (id == kArqCallbackExists) {
    s.existsCallback = fn;
  } else {
    return kArqBadArgument;
  }
  return kArqOk;
}

int arqBeginMemory() {
  VR_TRACE("arqBeginMemory");
  arq::EngineState& s = arq::engineState();
  if (s.archiveOpen || s.memoryMode) return kArqBusy;
  s.archiveOpen = true;
  s.memoryMode = true;
  return kArqOk;
}

int arqEndMemory() {
  VR_TRACE("arqEndMemory");
  arq::EngineState& s = arq::engineState();
  // Refusing here keeps a stray call from clearing archiveOpen while it stands for a real archive.
  if (!s.memoryMode) return kArqError;
  s.memoryMode = false;
  s.archiveOpen = false;
  return kArqOk;
}

int32_t arqCompressBuffer(const void* src, void* dst, int32_t length) {
  VR_TRACE("arqCompressBuffer");
  if (!arq::engineState().memoryMode) return kArqError;
  if (!src || !dst || length <= 0) return kArqBadArgument;
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  const size_t n = static_cast<size_t>(length);
  size_t inOff = 0;
  size_t outOff = 0;
  arq::CoderStatus st;
  try {
    arq::Lh4Encoder enc;
    st = enc.encode(
        [&](uint8_t* d, size_t want) -> long {
          // At the end of the input k becomes 0, which tells the encoder there is no more.
          const size_t k = std::min(want, n - inOff);
          std::memcpy(d, in + inOff, k);
          inOff += k;
          return static_cast<long>(k);
        },
        [&](const uint8_t* p, size_t k) {
          // The strict limit keeps outOff below n, so the subtraction cannot wrap. With n = 100
          // and outOff = 90, 9 bytes are accepted and 10 refused.
          if (k >= n - outOff) return false;  // would reach the input size
          std::memcpy(out + outOff, p, k);
          outOff += k;
          return true;
        },
        true);
  } catch (const std::bad_alloc&) {
    // The negative result code doubles as the event number, which keeps it apart from the positive
    // kArqEv values.
    arq::raiseEvent(nullptr, kArqNoMemory, 0);
    return kArqNoMemory;
  }
  if (st == arq::CoderStatus::kOk) return static_cast<int32_t>(outOff);
  // A write error can only come from the size limit in the write lambda, so it also means no gain.
  // The copy overwrites any partial output, and src and dst must not overlap.
  if (st == arq::CoderStatus::kDoesNotPay || st == arq::CoderStatus::kWriteError) {
    std::memcpy(out, in, n);
    return kArqNoShrink;
  }
  arq::raiseEvent(nullptr, kArqError, 0);
  return kArqError;
}

int32_t arqDecompressBuffer(const void* src, void* dst, int32_t unpackedLength, int32_t packedLength) {
  VR_TRACE("arqDecompressBuffer");
  if (!arq::engineState().memoryMode) return kArqError;
  if (unpackedLength < 0 || packedLength < 0) return kArqBadArgument;
  // A null pointer is accepted only together with a zero length.
  if ((!src && packedLength > 0) || (!dst && unpackedLength > 0)) return kArqBadArgument;
  arq::CoderStatus st;
  try {
    st = arq::lh4Decompress(static_cast<const uint8_t*>(src), static_cast<size_t>(packedLength),
                            static_cast<uint8_t*>(dst), static_cast<size_t>(unpackedLength));
  } catch (const std::bad_alloc&) {
    return kArqNoMemory;
  }
  ArqEntryInfo blank;
  // Raised for a damaged stream too, so only the return value tells success.
  arq::raiseEvent(&blank, kArqEvExtracted, 0);
  return st == arq::CoderStatus::kOk ? kArqOk : kArqError;
}

}  // namespace vr
