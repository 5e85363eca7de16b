// Little-endian integers in byte buffers: the one set of helpers for every
// file format and record layout of the program (records, headers, archives,
// resources). Byte by byte, so any alignment and any host order work.
// Header-only; the engine includes it too.
#pragma once

#include <cstdint>
#include <cstring>

namespace vr::le {

inline uint16_t get16(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get32(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t get64(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

inline int16_t getI16(const void* at) {
  return static_cast<int16_t>(get16(at));
}
inline int32_t getI32(const void* at) {
  return static_cast<int32_t>(get32(at));
}
inline int64_t getI64(const void* at) {
  return static_cast<int64_t>(get64(at));
}

inline void put16(void* at, uint16_t v) {
  auto* p = static_cast<unsigned char*>(at);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put32(void* at, uint32_t v) {
  auto* p = static_cast<unsigned char*>(at);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void put64(void* at, uint64_t v) {
  auto* p = static_cast<unsigned char*>(at);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appends the bytes of a value to a byte container (std::string,
// std::vector<uint8_t>, ...), low byte first.
template <typename Bytes>
void appendN(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<typename Bytes::value_type>((v >> (8 * i)) & 0xFF));
}

template <typename Bytes>
void append16(Bytes& out, uint16_t v) {
  appendN(out, v, 2);
}

template <typename Bytes>
void append32(Bytes& out, uint32_t v) {
  appendN(out, v, 4);
}

template <typename Bytes>
void append64(Bytes& out, uint64_t v) {
  appendN(out, v, 8);
}

}  // namespace vr::le
