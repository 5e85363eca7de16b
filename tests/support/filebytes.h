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

// The stored value of a calendar date.
inline int32_t date(int m, int d, int y) {
  DateObject o;
  o.setDateFromInts(m, d, y);
  return o.value();
}

}  // namespace vr::test
