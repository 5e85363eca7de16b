// Reading an arbitrary archive: list every entry, check its CRC, and
// extract everything into a scratch folder. Nothing may be written outside
// that folder, and nothing may crash or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/arqengine.h"

namespace {

std::string scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vrfuzzarq-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (!d) std::abort();
    return std::string(d);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = scratch();
  const std::string arc = dir + "/in.arq";
  if (std::FILE* f = std::fopen(arc.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  vr::arqInit();
  vr::ArqEntryInfo e;
  e.archiveHandle = vr::arqFileOpen(arc.c_str(), vr::kArqRead);
  if (e.archiveHandle >= 0) {
    int r = vr::arqReadFirstEntry(&e);
    for (int i = 0; r == 0 && i < 1000; ++i) {
      vr::arqCheckEntryCrc(&e);
      r = vr::arqReadNextEntry(&e);
    }
    vr::arqFileClose(e.archiveHandle);
  }
  const std::string out = dir + "/out";
  if (vr::arqOpenArchive(arc.c_str(), vr::kArqReadOnly | vr::kArqStoreNames) == 0) {
    vr::arqAddExtract("*", out.c_str());
    vr::arqProcess();
  }
  vr::arqCloseArchive();
  // Only the scratch folder may have changed.
  std::error_code ec;
  for (const auto& p : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = p.path().filename().string();
    if (name != "in.arq" && name != "out") __builtin_trap();
  }
  std::filesystem::remove_all(out, ec);
  return 0;
}
