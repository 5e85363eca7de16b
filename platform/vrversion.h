// Version resources of program files.
//
// Each program our build makes carries one version block (CMake:
// vr_embed_version(<target> ...)); the reader finds it in any file. Windows
// program files carry their version resource instead, which the readers
// take first (see "Windows program files" below).
//
// Block layout, all numbers little-endian:
//   offset 0   16 bytes  marker
//          16  u32       block size in bytes, marker and checksum included
//          20  u16       layout version (1)
//          22  u16       number of strings
//          24  4 x u16   file version: major, minor, build, revision
//          32  4 x u16   product version
//          40  u32       file flags (0)
//          44  strings   each: u16 key length, key bytes, u16 value length,
//                        value bytes (Windows-1252, no NUL)
//   size - 4   u32       FNV-1a 32 of every byte before it
// A marker followed by anything that does not check out is ignored, and the
// search goes on; the first sound block of the file counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vr {

// The usual string keys.
inline constexpr const char* kVerCompanyName = "CompanyName";
inline constexpr const char* kVerFileDescription = "FileDescription";
inline constexpr const char* kVerFileVersion = "FileVersion";
inline constexpr const char* kVerInternalName = "InternalName";
inline constexpr const char* kVerLegalCopyright = "LegalCopyright";
inline constexpr const char* kVerOriginalFilename = "OriginalFilename";
inline constexpr const char* kVerProductName = "ProductName";
inline constexpr const char* kVerProductVersion = "ProductVersion";
inline constexpr const char* kVerReleaseDate = "ReleaseDate";

// The contents of a version block.
struct ProgramVersionInfo {
  std::array<uint16_t, 4> fileVersion{};     // major, minor, build, revision
  std::array<uint16_t, 4> productVersion{};
  uint32_t fileFlags = 0;
  std::vector<std::pair<std::string, std::string>> strings;  // in block order

  // The fixed-information halves as Windows gives them (major << 16 | minor,
  // build << 16 | revision).
  uint32_t fileVersionMS() const { return uint32_t(fileVersion[0]) << 16 | fileVersion[1]; }
  uint32_t fileVersionLS() const { return uint32_t(fileVersion[2]) << 16 | fileVersion[3]; }
  uint32_t productVersionMS() const { return uint32_t(productVersion[0]) << 16 | productVersion[1]; }
  uint32_t productVersionLS() const { return uint32_t(productVersion[2]) << 16 | productVersion[3]; }
  // "15.1.5.661".
  std::string fileVersionText() const;
  std::string productVersionText() const;
  // The string of key (compared without regard to ASCII case); false when
  // the block has none.
  bool findString(std::string_view key, std::string* value) const;
  // The string of key, empty when absent.
  std::string string(std::string_view key) const;
};

// Encodes info as a block (tests write program files with it).
std::string encodeVersionBlock(const ProgramVersionInfo& info);

// ---------------------------------------------------------------------------
// Windows program files. The programs the data folders come with are
// Windows PE files: their version is the version resource (resource type 16)
// of the resource section, a VS_VERSIONINFO block whose fixed part
// (VS_FIXEDFILEINFO) starts with the signature 0xFEEF04BD and holds the file
// and product versions; its StringFileInfo holds the strings. The readers
// below take such a file first; a file that is no PE file, or one whose
// resource directory cannot be followed, is searched for a VS_VERSIONINFO
// block at a 4-byte boundary (where resource data lies), and then for our
// own block.

inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// Parses a VS_VERSIONINFO block: the fixed part, found from the block's
// start in 4-byte steps by its signature, and the strings of its first
// string table. False when the bytes hold no fixed part.
bool parseWindowsVersionResource(std::string_view bytes, ProgramVersionInfo* info);

// A VS_VERSIONINFO block of info (fixed part and one string table,
// language 0409, code page 04B0), as a resource compiler writes it.
std::string encodeWindowsVersionResource(const ProgramVersionInfo& info);

// A small PE program file (32-bit, one code section, one resource section)
// whose resources are the version resource of info; without info, a PE file
// with no resources. Tests and the sample folders write program files with
// it.
std::string encodePeProgramFile(const ProgramVersionInfo* info);

// The first sound block within bytes; false when there is none.
bool findVersionBlock(std::string_view bytes, ProgramVersionInfo* info, uint32_t* blockSize = nullptr);

// Reads the version block of a file (program path, through the path layer).
// False when the file cannot be read or carries no block.
bool readVersionInfo(std::string_view programPath, ProgramVersionInfo* info);

// The size of a file's version block, 0 when the file cannot be read or has
// none (the size query that comes before reading a version resource).
uint32_t versionInfoSize(std::string_view programPath);

// The path of the running program's own file, and its version block.
std::string ownProgramPath();
bool readOwnVersionInfo(ProgramVersionInfo* info);

// ---------------------------------------------------------------------------
// Compile-time encoder used by the sources vr_embed_version generates.

namespace versionblock {

struct Entry {
  std::string_view key;
  std::string_view value;
};

// The marker, stored masked so that no copy of it lies in a program except
// inside its real block.
inline constexpr unsigned char kMarkerMask = 0xA5;
inline constexpr unsigned char kMaskedMarker[16] = {
    0xA5 ^ 0xFE, 0xA5 ^ 'V', 0xA5 ^ 'R', 0xA5 ^ 'X', 0xA5 ^ '-', 0xA5 ^ 'V', 0xA5 ^ 'E', 0xA5 ^ 'R',
    0xA5 ^ 'S', 0xA5 ^ 'I', 0xA5 ^ 'O', 0xA5 ^ 'N', 0xA5 ^ 0x00, 0xA5 ^ 0x01, 0xA5 ^ 0x7F, 0xA5 ^ 0xEF};
inline constexpr size_t kMarkerSize = 16;
inline constexpr size_t kFixedSize = 44;
inline constexpr uint16_t kLayout = 1;

template <size_t N>
constexpr size_t blockSize(const Entry (&entries)[N]) {
  size_t n = kFixedSize + 4;
  for (const Entry& e : entries) n += 4 + e.key.size() + e.value.size();
  return n;
}

template <size_t Size, size_t N>
constexpr std::array<unsigned char, Size> build(const uint16_t (&fileVersion)[4],
                                                const uint16_t (&productVersion)[4],
                                                const Entry (&entries)[N]) {
  std::array<unsigned char, Size> b{};
  size_t at = 0;
  auto u16 = [&](uint32_t v) {
    b[at++] = static_cast<unsigned char>(v & 0xFF);
    b[at++] = static_cast<unsigned char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  for (size_t i = 0; i < kMarkerSize; ++i) b[at++] = kMaskedMarker[i] ^ kMarkerMask;
  u32(static_cast<uint32_t>(Size));
  u16(kLayout);
  u16(static_cast<uint32_t>(N));
  for (uint16_t v : fileVersion) u16(v);
  for (uint16_t v : productVersion) u16(v);
  u32(0);
  for (const Entry& e : entries) {
    u16(static_cast<uint32_t>(e.key.size()));
    for (char c : e.key) b[at++] = static_cast<unsigned char>(c);
    u16(static_cast<uint32_t>(e.value.size()));
    for (char c : e.value) b[at++] = static_cast<unsigned char>(c);
  }
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < at; ++i) h = (h ^ b[i]) * 16777619u;
  u32(h);
  return b;
}

}  // namespace versionblock

}  // namespace vr
