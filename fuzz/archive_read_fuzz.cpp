// Reading an arbitrary archive: list every entry, check its CRC, verify it
// and its place as a restore does before extracting, and
// extract everything (stored names kept) into a destination folder three
// levels below the scratch folder. A symbolic link to a folder beside the
// destination is planted in it, as a hostile user could. After each run the
// whole scratch tree is checked: nothing written outside the destination,
// nothing written through the link, the link still in place, and no other
// link made anywhere. Nothing may crash or hang either.
//
// Layout (base made fresh once per fuzzing process):
//   base/a/b/in.arq            the input
//   base/a/b/c/outside/        target of the planted link: stays empty
//   base/a/b/c/dest/LINK       -> base/a/b/c/outside
//   base/a/b/c/dest/...        what the engine extracts
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/arq/arqengine.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path base, input, outside, dest, link;
};

// The scratch folder's name for the clean-up at exit, kept in plain storage
// that outlives every static object.
char g_base[] = "/tmp/vrfuzzarq-XXXXXX";

void removeScratch() {
  std::error_code ec;
  fs::remove_all(g_base, ec);
}

const Scratch& scratch() {
  static const Scratch s = [] {
    if (!::mkdtemp(g_base)) std::abort();
    std::atexit(removeScratch);
    Scratch r;
    r.base = g_base;
    r.input = r.base / "a/b/in.arq";
    r.outside = r.base / "a/b/c/outside";
    r.dest = r.base / "a/b/c/dest";
    r.link = r.dest / "LINK";
    fs::create_directories(r.outside);
    return r;
  }();
  return s;
}

// A fresh destination holding only the planted link.
void resetDestination(const Scratch& s) {
  std::error_code ec;
  fs::remove_all(s.dest, ec);
  fs::create_directories(s.dest, ec);
  fs::create_directory_symlink(s.outside, s.link, ec);
  if (ec) std::abort();
}

bool isUnder(const fs::path& p, const fs::path& folder) {
  const std::string path = p.string(), prefix = folder.string() + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

// Walks the whole scratch tree without following links and stops the run on
// anything the extraction must not have made.
void checkTree(const Scratch& s) {
  const fs::path known[] = {s.base / "a", s.base / "a/b", s.input, s.base / "a/b/c", s.outside, s.dest};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(s.base, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    const fs::file_status st = it->symlink_status();
    if (p == s.link) {
      std::error_code linkEc;
      if (!fs::is_symlink(st) || fs::read_symlink(p, linkEc) != s.outside) __builtin_trap();
      continue;
    }
    bool expected = false;
    for (const fs::path& k : known) expected = expected || p == k;
    if (expected) continue;
    // Everything else lies in the destination and is a plain file or folder.
    if (!isUnder(p, s.dest)) __builtin_trap();
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) __builtin_trap();
  }
  if (ec) __builtin_trap();
  if (!fs::is_empty(s.outside)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = scratch();
  resetDestination(s);
  if (std::FILE* f = std::fopen(s.input.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  vr::arqInit();
  vr::ArqEntryInfo e;
  e.archiveHandle = vr::arqFileOpen(s.input.c_str(), vr::kArqRead);
  if (e.archiveHandle >= 0) {
    int r = vr::arqReadFirstEntry(&e);
    for (int i = 0; r == 0 && i < 1000; ++i) {
      vr::arqCheckEntryCrc(&e);
      // The restore's checks before extracting: they read and decode only,
      // and make nothing.
      vr::arqVerifyEntry(&e);
      vr::arqCheckTarget(e.name, s.dest.c_str(), true);
      r = vr::arqReadNextEntry(&e);
    }
    vr::arqFileClose(e.archiveHandle);
  }
  if (vr::arqOpenArchive(s.input.c_str(), vr::kArqReadOnly | vr::kArqStoreNames) == 0) {
    vr::arqAddExtract("*", s.dest.c_str());
    vr::arqProcess();
  }
  vr::arqCloseArchive();
  checkTree(s);
  return 0;
}
