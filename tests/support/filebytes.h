// Whole files as bytes, and a date as the date layer stores it, for tests
// that look at or lay down stored data directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/vrdate.h"

namespace vr::test {

// The file's bytes; empty when it cannot be read.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the file anew, its folders made first.
inline void writeAll(const std::string& path, const std::string& bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream(path, std::ios::binary) << bytes;
}

// Damages every page of an engine's index file past its two header pages
// (16 bytes at each page's start; the page size as the first header page
// holds it at byte 40), its header left sound. False when the file has no
// such page or cannot be changed.
inline bool damageIndexPagesPastHeader(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char word[4] = {};
  if (!f.seekg(40) || !f.read(reinterpret_cast<char*>(word), 4)) return false;
  const uint32_t pageSize = word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec || pageSize < 512 || pageSize > 65536 || size <= 2ull * pageSize) return false;
  for (uint64_t at = 2ull * pageSize; at < size; at += pageSize) {
    f.seekp(static_cast<std::streamoff>(at));
    f << std::string(16, 'x');
  }
  return static_cast<bool>(f.flush());
}

// The stored value of a calendar date.
inline int32_t date(int m, int d, int y) {
  DateObject o;
  o.setDateFromInts(m, d, y);
  return o.value();
}

}  // namespace vr::test
