// The binary-field codec's decode on arbitrary text (NUL-terminated copy of
// the input): any result, never a crash or a read past the block.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/vrcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  char* out = nullptr;
  const int n = vr::decode(text.c_str(), &out);
  if (n > 0 && !out) __builtin_trap();
  std::free(out);
  // Blocks handed straight to decompress.
  out = nullptr;
  vr::decompress(data, static_cast<int>(size), &out);
  std::free(out);
  return 0;
}
