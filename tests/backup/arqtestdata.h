// Deterministic inputs for the archive tests.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vr::test {

// A whole file written (its folder made first) and read back.
inline void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  // The parent folder is made first, because an ofstream creates a missing file but not a missing
  // folder.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Iterating the stream buffer takes the bytes unformatted, so whitespace is kept; a file that
  // cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  // The standard fixes mt19937's sequence for a given seed, so the same n and seed give the same
  // bytes everywhere. One draw is used per byte, of which only the low eight bits are kept.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Fixed-length records of text and numbers, like a product's data file.
inline std::vector<uint8_t> recordData(size_t n, uint32_t seed) {
  static const char* const kNames[] = {"SMITH, JOHN", "O'NEIL & PARTNERS", "ACME HOLDINGS LLC",
                                       "GARCIA, MARIA", "NORTHWIND TRADERS", "WAYNE ENTERPRISES"};
  static const char* const kMatters[] = {"Estate planning", "Contract review", "Litigation - appeal",
                                         "Real estate closing", "Trust administration"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  // The loop ends at most 127 bytes past n, so this reserve spares it any reallocation.
  v.reserve(n + 256);
  uint32_t seq = 1;
  while (v.size() < n) {
    uint8_t rec[128] = {};
    rec[0] = 0xFA;
    rec[1] = 0;
    // The record number is stored low byte first; it starts at 1 and makes otherwise similar
    // records differ.
    for (int i = 0; i < 4; ++i) rec[2 + i] = static_cast<uint8_t>(seq >> (8 * i));
    // The padded name fills bytes 10 to 39 and its terminating zero byte 40; the rest up to 50
    // stays zero from the initializer. Each statement draws from rng at most once, so the order of
    // draws does not hang on argument evaluation.
    std::snprintf(reinterpret_cast<char*>(rec + 10), 40, "%-30s", kNames[rng() % 6]);
    std::snprintf(reinterpret_cast<char*>(rec + 50), 30, "%-24s", kMatters[rng() % 5]);
    std::snprintf(reinterpret_cast<char*>(rec + 80), 16, "%08u", 1000 + static_cast<unsigned>(rng() % 9000));
    const double amount = (rng() % 1000000) / 100.0;
    // Copied bytewise, since rec is a byte array with no alignment promised for a double; the
    // bytes are in the host's order.
    std::memcpy(rec + 96, &amount, 8);
    const uint32_t date = 2450000 + rng() % 9000;
    std::memcpy(rec + 104, &date, 4);
    std::snprintf(reinterpret_cast<char*>(rec + 108), 20, "%c%c%05u", 'A' + static_cast<char>(rng() % 4),
                  'K', static_cast<unsigned>(seq % 50000));
    v.insert(v.end(), rec, rec + sizeof rec);
    ++seq;
  }
  // The last record is cut when n is no multiple of 128: n = 200 builds two records (256 bytes)
  // and keeps 72 bytes of the second.
  v.resize(n);
  return v;
}

inline std::vector<uint8_t> textData(size_t n) {
  const std::string para =
      "The firm shall keep every client's trust funds in a separate account, and shall render an "
      "accounting upon request. Fees are billed monthly; costs are advanced as incurred.\r\n";
  std::vector<uint8_t> v;
  for (size_t i = 0; v.size() < n; ++i) {
    // The leading number keeps the lines from being exact repeats of each other.
    std::string line = std::to_string(i) + ": " + para;
    v.insert(v.end(), line.begin(), line.end());
  }
  v.resize(n);
  return v;
}

inline std::vector<std::pair<std::string, std::vector<uint8_t>>> sampleInputs() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> s;
  s.emplace_back("empty", std::vector<uint8_t>{});
  s.emplace_back("one byte", std::vector<uint8_t>{0x41});
  s.emplace_back("one repeated byte", std::vector<uint8_t>(100000, 0x20));
  s.emplace_back("two bytes alternating", [] {
    std::vector<uint8_t> v(70000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = i & 1 ? 'x' : 'y';
    return v;
  }());
  s.emplace_back("text", textData(200000));
  s.emplace_back("random", randomBytes(150000, 1));
  s.emplace_back("records", recordData(3 << 20, 2));
  // Skewed frequencies that force code lengths past 16 bits before limiting.
  s.emplace_back("fibonacci frequencies", [] {
    std::vector<uint8_t> v;
    // The counts run 1, 1, 2, 3, 5 and so on up to 46,368 for the last of the 24 symbols, 121,392
    // bytes in all. Each count is about the sum of those before it, which makes a Huffman tree as
    // lopsided as it can be.
    uint64_t a = 1, b = 1;
    std::mt19937 rng(9);
    for (int sym = 0; sym < 24; ++sym) {
      for (uint64_t k = 0; k < a; ++k) v.push_back(static_cast<uint8_t>(sym * 7));
      const uint64_t c = a + b;
      a = b;
      b = c;
    }
    // Unshuffled, each symbol would be one long run that matching collapses, and the counts would
    // no longer shape the code lengths.
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  }());
  return s;
}

}  // namespace vr::test
