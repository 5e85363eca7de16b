// The binary-field codec's decode on arbitrary text (NUL-terminated copy of
// the input) and decompress on arbitrary blocks: any result, never a crash
// or a read past the block. Blocks that claim more than 1 MB of data are
// passed over (a valid stream may expand that far; that costs time, not
// coverage); for a compressed text the claim is read from its block, which
// the same text with the compression byte set to "none" decodes to.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/vrcodec.h"

namespace {

constexpr int32_t kMaxClaim = 1 << 20;

bool smallBlock(const uint8_t* b, size_t n) {
  if (n < 5) return true;
  int32_t full;
  std::memcpy(&full, b + 1, 4);
  return full < kMaxClaim;
}

// True when text, once its encoding is undone, holds a block that claims at
// most kMaxClaim bytes (or no block at all).
bool smallTextBlock(const std::string& text, int encoding) {
  std::string plain = text;
  plain[0] = static_cast<char>(encoding + 16 * vr::kCodecNone);
  char* block = nullptr;
  const int n = vr::decode(plain.c_str(), &block);
  const bool small = n <= 0 || smallBlock(reinterpret_cast<const uint8_t*>(block), static_cast<size_t>(n));
  std::free(block);
  return small;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Blocks handed straight to decompress.
  if (smallBlock(data, size)) {
    char* out = nullptr;
    if (vr::decompress(data, static_cast<int>(size), &out) < 0 && out) __builtin_trap();
    std::free(out);
  }
  // Texts of any length and method; a compressed one only when its block's
  // claim is bounded.
  const std::string text(reinterpret_cast<const char*>(data), size);
  int enc = 0, comp = 0;
  if (vr::getMethods(text.c_str(), &enc, &comp) && comp != vr::kCodecNone && !smallTextBlock(text.c_str(), enc))
    return 0;
  char* out = nullptr;
  const int n = vr::decode(text.c_str(), &out);
  if (n > 0 && !out) __builtin_trap();
  if (n <= 0 && out) __builtin_trap();
  std::free(out);
  return 0;
}
