// Arbitrary bytes as a data file: open (read-only, then for repair), walk
// the records both ways, read every record and resource, check, repair and
// add. Every outcome must be a result, never a crash or a hang.
#include "engine/store/ctstore.h"
#include "fuzz/enginefuzzfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace vr::store;

namespace {

std::string scratchPath() {
  static std::string path = [] {
    char tmpl[] = "/tmp/enginestore_fuzz_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(tmpl);
  }();
  return path;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = size == 0 || write(fd, data, size) == ssize_t(size);
  close(fd);
  return ok;
}

void walk(DataFile& df) {
  std::string rec;
  Pos p = 0;
  int steps = 0;
  for (Result r = df.first(p); r == Result::Ok && steps < 4096; r = df.next(p, p), ++steps) {
    df.read(p, rec);
    uint32_t len = 0;
    df.recordLengthAt(p, len);
  }
  steps = 0;
  for (Result r = df.last(p); r == Result::Ok && steps < 4096; r = df.prev(p, p), ++steps) {
    uint32_t total = 0;
    df.readPrefix(p, 16, rec, &total);
  }
  std::vector<ResourceInfo> res;
  if (df.listResources(res) == Result::Ok) {
    for (const ResourceInfo& info : res) {
      df.readResource(info.type, info.number, rec);
      df.readResourceAt(info.pos, false, rec);
    }
  }
  df.scan([](Pos, std::string_view) { return true; });
  // The walk in runs, with a small span so that records cross its end.
  steps = 0;
  for (Pos from = 0, next = 0; steps < 4096; from = next, ++steps) {
    if (df.readSlots(from, 700, [](Pos, std::string_view) { return true; }, next) != Result::Ok || next <= from)
      break;
  }
  df.fileMode();
  df.transactionMark();
  df.headerItem(20);
  df.readUserArea(0, 16, rec);
  df.recordCount();
  df.fileSize();
  df.check(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratchPath();
  if (!writeFile(path, data, size)) return 0;
  {
    DataFile df;
    if (df.open(path, kReadOnly) == Result::Ok) walk(df);
  }
  {
    DataFile df;
    if (df.open(path, kExclusive) == Result::Ok) {
      walk(df);
      DataCheckReport rep;
      if (df.check(true, &rep) == Result::Ok) {
        if (df.check(false) != Result::Ok) __builtin_trap();  // a repair must hold
        walk(df);
        // A repaired file takes a record and gives it back unchanged.
        uint32_t len = df.recordLength() < 4096 ? df.recordLength() : 4096;
        std::string rec(len, 'x');
        Pos p = 0;
        if (df.add(rec, p) == Result::Ok) {
          std::string back;
          if (df.read(p, back) != Result::Ok || back != rec) __builtin_trap();
          df.remove(p);
        }
      }
      df.close();
    }
  }
  vr::store::fuzz::forgetKept(path);
  return 0;
}
