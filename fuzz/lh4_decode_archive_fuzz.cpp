// The -lh4- decoder on arbitrary streams: the first four bytes give the
// unpacked size (at most 256 KB); the rest is the packed stream. Both the
// buffer decoder and the streaming decoder must stay in bounds and agree on
// every stream both accept.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/arq/arqcoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t n;
  std::memcpy(&n, data, 4);
  n %= (1u << 18);
  const uint8_t* src = data + 4;
  const size_t srcLen = size - 4;
  std::vector<uint8_t> a(n);
  const auto st = vr::arq::lh4Decompress(src, srcLen, a.data(), a.size());
  size_t off = 0;
  vr::arq::Lh4Decoder dec(
      [&](uint8_t* d, size_t k) -> long {
        const size_t m = std::min(k, srcLen - off);
        std::memcpy(d, src + off, m);
        off += m;
        return static_cast<long>(m);
      },
      srcLen, n);
  std::vector<uint8_t> b(n);
  size_t pos = 0;
  auto st2 = vr::arq::CoderStatus::kOk;
  while (pos < n && st2 == vr::arq::CoderStatus::kOk) {
    const size_t k = std::min<size_t>(n - pos, 5000);
    st2 = dec.decode(b.data() + pos, k);
    pos += k;
  }
  // On a damaged block the two decoders may notice the damage at different
  // points (each reads only what it needs for the bytes asked for), so one
  // can refuse a stream the other decodes in part; what both decode must be
  // the same bytes.
  if (st == vr::arq::CoderStatus::kOk && st2 == vr::arq::CoderStatus::kOk && a != b) __builtin_trap();
  // Whatever decoded must survive our own encoder and decoder.
  if (st == vr::arq::CoderStatus::kOk && n <= 8192) {
    const auto packed = vr::arq::lh4Compress(a.data(), a.size());
    std::vector<uint8_t> c(n);
    if (vr::arq::lh4Decompress(packed.data(), packed.size(), c.data(), c.size()) != vr::arq::CoderStatus::kOk ||
        c != a)
      __builtin_trap();
  }
  return 0;
}
