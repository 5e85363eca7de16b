// The saved-formula file reader on arbitrary bytes: a file image is either
// refused with the collection's contents unchanged, or read whole into a
// tree whose own stored form reads back equal. Never a crash, a read past
// the image or an allocation the image cannot justify.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/vrmemio.h"
#include "ui/dates/vrtempolink.h"

namespace {
std::string& workFolder() {
  static std::string folder;
  return folder;
}
void removeWorkFolder() {
  std::error_code ec;
  std::filesystem::remove_all(workFolder(), ec);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The collection opens "TEMPOLNK.DAT" of the working folder: a private
  // one, removed when the fuzzer exits.
  std::string dir = (std::filesystem::temp_directory_path() / "vrfuzz-tempolink-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) std::abort();
  workFolder() = dir;
  std::atexit(removeWorkFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vr::TempolinkCollection collection;
  vr::TempolinkFolder before;
  before = collection;
  if (collection.readFromBytes(data, size) == 0) {
    if (!(static_cast<vr::TempolinkFolder&>(collection) == before)) std::abort();
    return 0;
  }
  vr::MemIoObj mem;
  collection.writeMem(mem);
  mem.seek(0);
  vr::TempolinkFolder again;
  if (!again.readMem(mem) || !(again == collection)) std::abort();
  return 0;
}
