// HTML to text on arbitrary bytes (a NUL-terminated copy of the input,
// with and without the body-only flag): any result, never a crash or a
// read past the text. The output holds no byte the input did not allow: no
// NUL, and never more bytes than three per input byte (the longest
// replacement, "(C)", stands for six).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/controls/ctlcore/vrhtmltext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string in = text.c_str();  // up to the first NUL
  for (uint32_t flags : {0u, vr::kHtmlBodyOnly}) {
    const std::string out = vr::htmlToText(in.c_str(), flags);
    if (out.find('\0') != std::string::npos) std::abort();
    if (out.size() > 3 * in.size() + 4) std::abort();
  }
  return 0;
}
