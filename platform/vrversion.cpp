#include "platform/vrversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/vrle.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

using versionblock::kFixedSize;
using versionblock::kMarkerSize;

// Blocks larger than this are not ours.
constexpr uint32_t kMaxBlock = 1u << 20;

std::array<unsigned char, kMarkerSize> marker() {
  std::array<unsigned char, kMarkerSize> m{};
  for (size_t i = 0; i < kMarkerSize; ++i)
    m[i] = versionblock::kMaskedMarker[i] ^ versionblock::kMarkerMask;
  return m;
}

uint32_t fnv1a(const unsigned char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// The block size a marker at p announces, when it is plausible.
uint32_t announcedSize(const unsigned char* p, size_t avail) {
  if (avail < kFixedSize + 4) return 0;
  uint32_t size = le::get32(p + kMarkerSize);
  if (size < kFixedSize + 4 || size > kMaxBlock) return 0;
  return size;
}

// Parses one complete candidate block; false when anything is off.
bool parseBlock(const unsigned char* p, size_t n, VersionInfo* info) {
  if (n < kFixedSize + 4 || le::get32(p + kMarkerSize) != n) return false;
  if (le::get16(p + 20) != versionblock::kLayout) return false;
  if (fnv1a(p, n - 4) != le::get32(p + n - 4)) return false;
  VersionInfo v;
  const uint16_t count = le::get16(p + 22);
  for (int i = 0; i < 4; ++i) v.fileVersion[i] = le::get16(p + 24 + 2 * i);
  for (int i = 0; i < 4; ++i) v.productVersion[i] = le::get16(p + 32 + 2 * i);
  v.fileFlags = le::get32(p + 40);
  size_t at = kFixedSize;
  const size_t end = n - 4;
  for (uint16_t i = 0; i < count; ++i) {
    std::string kv[2];
    for (std::string& s : kv) {
      if (at + 2 > end) return false;
      const uint16_t len = le::get16(p + at);
      at += 2;
      if (at + len > end) return false;
      s.assign(reinterpret_cast<const char*>(p + at), len);
      at += len;
    }
    v.strings.emplace_back(std::move(kv[0]), std::move(kv[1]));
  }
  if (at != end) return false;
  if (info != nullptr) *info = std::move(v);
  return true;
}

// Searches the open file fd; reads it in pieces so large programs are fine.
bool scanFile(int fd, VersionInfo* info, uint32_t* sizeOut) {
  const auto m = marker();
  constexpr size_t kChunk = 1 << 20;
  std::string buf;
  off_t bufStart = 0;  // file offset of buf[0]
  std::string chunk(kChunk, '\0');
  for (;;) {
    ssize_t got = ::pread(fd, chunk.data(), kChunk, bufStart + static_cast<off_t>(buf.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const bool eof = got == 0;
    buf.append(chunk.data(), static_cast<size_t>(got));
    size_t searchFrom = 0;
    for (;;) {
      const auto* base = reinterpret_cast<const unsigned char*>(buf.data());
      const void* hit = ::memmem(base + searchFrom, buf.size() - searchFrom, m.data(), m.size());
      if (hit == nullptr) break;
      const size_t pos = static_cast<const unsigned char*>(hit) - base;
      const uint32_t size = announcedSize(base + pos, buf.size() - pos);
      if (size == 0 && !eof && buf.size() - pos < kFixedSize + 4) {
        searchFrom = pos;  // header not read yet: read on and look again
        goto readMore;
      }
      if (size != 0) {
        if (buf.size() - pos >= size) {
          if (parseBlock(base + pos, size, info)) {
            if (sizeOut != nullptr) *sizeOut = size;
            return true;
          }
        } else {
          std::string block(size, '\0');
          ssize_t r = ::pread(fd, block.data(), size, bufStart + static_cast<off_t>(pos));
          if (r == static_cast<ssize_t>(size) &&
              parseBlock(reinterpret_cast<const unsigned char*>(block.data()), size, info)) {
            if (sizeOut != nullptr) *sizeOut = size;
            return true;
          }
        }
      }
      searchFrom = pos + 1;
    }
    if (eof) return false;
    // Keep a tail that may hold the start of a marker.
    searchFrom = buf.size() > kMarkerSize - 1 ? buf.size() - (kMarkerSize - 1) : 0;
  readMore:
    bufStart += static_cast<off_t>(searchFrom);
    buf.erase(0, searchFrom);
  }
}

bool scanPath(std::string_view programPath, VersionInfo* info, uint32_t* size) {
  int fd = openPath(programPath, O_RDONLY);
  if (fd < 0) return false;
  bool ok = scanFile(fd, info, size);
  ::close(fd);
  return ok;
}

std::string dotted(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

}  // namespace

std::string VersionInfo::fileVersionText() const { return dotted(fileVersion); }
std::string VersionInfo::productVersionText() const { return dotted(productVersion); }

bool VersionInfo::findString(std::string_view key, std::string* value) const {
  for (const auto& [k, v] : strings) {
    if (sameNameNoCase(k, key)) {
      if (value != nullptr) *value = v;
      return true;
    }
  }
  return false;
}

std::string VersionInfo::string(std::string_view key) const {
  std::string v;
  findString(key, &v);
  return v;
}

std::string encodeVersionBlock(const VersionInfo& info) {
  std::string b;
  for (unsigned char c : marker()) b.push_back(static_cast<char>(c));
  le::append32(b, 0);  // size, filled below
  le::append16(b, versionblock::kLayout);
  le::append16(b, static_cast<uint32_t>(info.strings.size()));
  for (uint16_t v : info.fileVersion) le::append16(b, v);
  for (uint16_t v : info.productVersion) le::append16(b, v);
  le::append32(b, info.fileFlags);
  for (const auto& [k, v] : info.strings) {
    le::append16(b, static_cast<uint32_t>(std::min<size_t>(k.size(), 0xFFFF)));
    b.append(k, 0, 0xFFFF);
    le::append16(b, static_cast<uint32_t>(std::min<size_t>(v.size(), 0xFFFF)));
    b.append(v, 0, 0xFFFF);
  }
  const uint32_t size = static_cast<uint32_t>(b.size() + 4);
  for (int i = 0; i < 4; ++i) b[kMarkerSize + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  le::append32(b, fnv1a(reinterpret_cast<const unsigned char*>(b.data()), b.size()));
  return b;
}

bool findVersionBlock(std::string_view bytes, VersionInfo* info, uint32_t* blockSize) {
  const auto m = marker();
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t from = 0;
  while (from < bytes.size()) {
    const void* hit = ::memmem(base + from, bytes.size() - from, m.data(), m.size());
    if (hit == nullptr) return false;
    const size_t pos = static_cast<const unsigned char*>(hit) - base;
    const uint32_t size = announcedSize(base + pos, bytes.size() - pos);
    if (size != 0 && bytes.size() - pos >= size && parseBlock(base + pos, size, info)) {
      if (blockSize != nullptr) *blockSize = size;
      return true;
    }
    from = pos + 1;
  }
  return false;
}

bool readVersionInfo(std::string_view programPath, VersionInfo* info) {
  return scanPath(programPath, info, nullptr);
}

uint32_t versionInfoSize(std::string_view programPath) {
  uint32_t size = 0;
  return scanPath(programPath, nullptr, &size) ? size : 0;
}

std::string ownProgramPath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool readOwnVersionInfo(VersionInfo* info) {
  const std::string self = ownProgramPath();
  return !self.empty() && readVersionInfo(self, info);
}

}  // namespace vr
