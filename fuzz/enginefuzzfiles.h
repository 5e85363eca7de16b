// Helpers of the fuzz targets for damaged engine files: a scratch folder,
// a valid small data file with its index (made once), whole-file writes and
// the reads every target runs over what it opened.
#pragma once

#include "engine/store/ctstore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vr::store::fuzz {

inline std::string scratchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/enginefiles_fuzz_XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return dir;
}

inline bool writeFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = bytes.empty() || ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ::close(fd);
  return ok;
}

// Removes the copies an open or a repair kept beside a data file ("<data
// file>.tail", ".cut" and their numbered followers): each run starts with
// none, so every run's repair can keep its bytes under the first name.
inline void forgetKept(const std::string& dataPath) {
  for (const char* suffix : {".tail", ".cut"}) {
    for (int n = 1; n <= 99; ++n) {
      std::string name = dataPath + suffix + (n == 1 ? std::string() : std::to_string(n));
      if (::unlink(name.c_str()) != 0) break;
    }
  }
}

inline std::string readFile(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

constexpr uint32_t kRecLen = 40;

inline std::vector<KeyShape> keyShapes() { return {KeyShape{12, false, 4}, KeyShape{6, true, 4}}; }

inline std::string record(uint32_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "K%010u-G%04u-filler-filler-filler", n * 7919u % 1000003u, n % 9);
  return std::string(buf, kRecLen);
}

inline std::string keyOf(uint32_t keyNo, std::string_view rec) {
  return keyNo == 0 ? std::string(rec.substr(0, 12)) : std::string(rec.substr(13, 6));
}

// A data file of 60 records (a few deleted) and its index with both key
// numbers, closed cleanly; the images of both files.
struct Pair {
  std::string dataPath, indexPath, dataImage, indexImage;
  std::vector<Pos> positions;
};

inline const Pair& validPair() {
  static Pair pair = [] {
    Pair p;
    p.dataPath = scratchDir() + "/pair.dat";
    p.indexPath = scratchDir() + "/pair.idx";
    ::unlink(p.dataPath.c_str());
    removeIndexFile(p.indexPath);
    DataFileShape shape;
    shape.recordLength = kRecLen;
    if (DataFile::create(p.dataPath, shape) != Result::Ok) abort();
    if (IndexFile::create(p.indexPath, keyShapes()) != Result::Ok) abort();
    DataFile df;
    IndexFile ix;
    if (df.open(p.dataPath, kExclusive) != Result::Ok || ix.open(p.indexPath, kExclusive) != Result::Ok) abort();
    for (uint32_t i = 0; i < 60; ++i) {
      Pos pos = 0;
      std::string rec = record(i);
      if (df.add(rec, pos) != Result::Ok) abort();
      for (uint32_t k = 0; k < 2; ++k)
        if (ix.add(k, keyOf(k, rec), pos) != Result::Ok) abort();
      p.positions.push_back(pos);
    }
    for (uint32_t i = 5; i < 60; i += 11) {
      std::string rec = record(i);
      for (uint32_t k = 0; k < 2; ++k) ix.remove(k, keyOf(k, rec), p.positions[i]);
      df.remove(p.positions[i]);
    }
    if (ix.close() != Result::Ok || df.close() != Result::Ok) abort();
    p.dataImage = readFile(p.dataPath);
    p.indexImage = readFile(p.indexPath);
    return p;
  }();
  return pair;
}

// Searches and steps through every key number, bounded.
inline void readIndex(IndexFile& ix) {
  for (uint32_t k = 0; k < ix.keyCount() + 1; ++k) {
    IndexEntry e;
    int steps = 0;
    for (Result r = ix.find(k, FindMode::First, {}, e); r == Result::Ok && steps < 200; ++steps)
      r = ix.find(k, FindMode::Greater, e.key, e);
    steps = 0;
    for (Result r = ix.find(k, FindMode::Last, {}, e); r == Result::Ok && steps < 200; ++steps)
      r = ix.find(k, FindMode::Less, e.key, e);
    std::string probe = keyOf(k % 2, record(17));
    for (FindMode m : {FindMode::Equal, FindMode::GreaterEqual, FindMode::LessEqual, FindMode::LastWithPrefix})
      ix.find(k, m, probe, e);
    uint64_t n = 0;
    ix.count(k, n);
    ix.countRange(k, std::string(probe.size(), '\0'), std::string(probe.size(), '\xff'), n);
    ix.storedKey(k, probe, 512);
  }
}

// Walks, reads and checks a data file, bounded.
inline void readData(DataFile& df) {
  std::string rec;
  Pos p = 0;
  int steps = 0;
  for (Result r = df.first(p); r == Result::Ok && steps < 200; r = df.next(p, p), ++steps) df.read(p, rec);
  df.scan([](Pos, std::string_view) { return true; });
  df.recordCount();
  df.check(false);
}

}  // namespace vr::store::fuzz
