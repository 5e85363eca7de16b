// RTF to VRX text on arbitrary bytes: any result, never a crash or a read
// past the text. The output never holds a NUL and never grows by more than
// the line breaks of "\par" (two bytes for four) and one toggle of each
// attribute per input byte; the clean-up of the result only shrinks it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/controls/ctlcore/vrrtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string out = vr::RTFToVRX(in);
  if (out.find('\0') != std::string::npos) std::abort();
  if (out.size() > 5 * in.size()) std::abort();
  if (vr::cleanUpVrxText(out).size() > out.size()) std::abort();
  return 0;
}
