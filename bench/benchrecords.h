// Record-like bench data: fixed-length 160-byte records of names, matters,
// numbers, amounts, dates and codes as the products' data files hold them,
// generated deterministically from a seed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace vr::bench {

// Builds whole records until size is reached, then cuts the tail, so equal size and seed give
// equal bytes. Size 0 gives an empty vector.
inline std::vector<uint8_t> recordLikeBytes(size_t size, uint32_t seed) {
  static const char* const kNames[] = {"SMITH, JOHN",   "O'NEIL & PARTNERS", "ACME HOLDINGS LLC",
                                       "GARCIA, MARIA", "NORTHWIND TRADERS", "WAYNE ENTERPRISES",
                                       "KOWALSKI, ANNA", "BLUE RIVER TRUST"};
  static const char* const kMatters[] = {"Estate planning",     "Contract review",      "Litigation - appeal",
                                         "Real estate closing", "Trust administration", "Probate"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  // The last record overshoots size by at most 159 bytes, so the spare 256 avoid a reallocation.
  v.reserve(size + 256);
  uint32_t seq = 1;
  while (v.size() < size) {
    uint8_t rec[160] = {};
    rec[0] = 0xFA;
    // Low byte first: record 258 stores 02 01 00 00.
    for (int i = 0; i < 4; ++i) rec[2 + i] = static_cast<uint8_t>(seq >> (8 * i));
    // Each statement draws from rng at most once, so argument evaluation order cannot change the
    // data. Adding or moving a draw changes all later bytes.
    std::snprintf(reinterpret_cast<char*>(rec + 10), 40, "%-30s", kNames[rng() % 8]);
    std::snprintf(reinterpret_cast<char*>(rec + 50), 30, "%-24s", kMatters[rng() % 6]);
    std::snprintf(reinterpret_cast<char*>(rec + 80), 16, "%08u", 1000 + static_cast<unsigned>(rng() % 9000));
    const double amount = (rng() % 1000000) / 100.0;
    std::memcpy(rec + 96, &amount, 8);
    const uint32_t date = 2450000 + rng() % 9000;
    std::memcpy(rec + 104, &date, 4);
    // The number wraps: record 50000 ends in 00000.
    std::snprintf(reinterpret_cast<char*>(rec + 108), 20, "%c%05u", 'A' + static_cast<char>(rng() % 4),
                  static_cast<unsigned>(seq % 50000));
    // Every seventh record is "Unbilled".
    std::snprintf(reinterpret_cast<char*>(rec + 120), 40, "%-20s%6.2f", (seq % 7) ? "Billed" : "Unbilled",
                  (rng() % 40000) / 100.0);
    v.insert(v.end(), rec, rec + sizeof rec);
    ++seq;
  }
  // Size 200 makes two records, 320 bytes, and keeps 40 bytes of the second.
  v.resize(size);
  return v;
}

}  // namespace vr::bench
