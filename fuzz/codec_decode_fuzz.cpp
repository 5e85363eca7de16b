// The binary-field codec's decode on arbitrary text (NUL-terminated copy of
// the input) and decompress on arbitrary blocks: any result, never a crash
// or a read past the block. Blocks that claim more than 1 MB are passed over
// (a valid stream may expand that far; that costs time, not coverage).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/vrcodec.h"

namespace {

bool smallBlock(const uint8_t* b, size_t n) {
  if (n < 5) return true;
  int32_t full;
  std::memcpy(&full, b + 1, 4);
  return full < (1 << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!smallBlock(data, size)) return 0;
  // Blocks handed straight to decompress.
  char* out = nullptr;
  if (vr::decompress(data, static_cast<int>(size), &out) < 0 && out) __builtin_trap();
  std::free(out);
  // Texts: only those without compression, or those whose block is small.
  const std::string text(reinterpret_cast<const char*>(data), size);
  int enc = 0, comp = 0;
  if (vr::getMethods(text.c_str(), &enc, &comp) && comp != 1 && size > 12) return 0;
  out = nullptr;
  const int n = vr::decode(text.c_str(), &out);
  if (n > 0 && !out) __builtin_trap();
  if (n <= 0 && out) __builtin_trap();
  std::free(out);
  return 0;
}
