/*
 * Reads and writes the version data of program files in two forms: a Windows version resource, and
 * a block of its own that starts with a marker and ends with a checksum. Reading by path goes
 * through scanPath, which follows the PE resource directory first, then looks for a bare resource
 * in the file's bytes, then searches for the marker. The parsers fill a local record and hand it
 * over only on success, so a failed read leaves the caller's record alone. The encoders produce
 * what these parsers accept, so a layout change has to be made on both sides.
 */
#include "platform/vrversion.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Undoes the XOR mask byte by byte. The encoder and both searches take the marker from here, which
// keeps them in agreement.
std::array<unsigned char, kMarkerSize> marker() {
  std::array<unsigned char, kMarkerSize> m{};
  for (size_t i = 0; i < kMarkerSize; ++i)
    m[i] = versionblock::kMaskedMarker[i] ^ versionblock::kMarkerMask;
  return m;
}

// 32-bit FNV-1a; the multiplication is meant to wrap. With other constants, blocks already written
// would fail the check in parseBlock.
uint32_t fnv1a(const unsigned char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// The block size a marker at p announces, when it is plausible.
uint32_t announcedSize(const unsigned char* p, size_t avail) {
  // The size field may be read only once a whole fixed part and checksum are there. The result 0
  // therefore means either too few bytes or an impossible size, and scanFile has to tell the two
  // apart.
  if (avail < kFixedSize + 4) return 0;
  uint32_t size = le::get32(p + kMarkerSize);
  if (size < kFixedSize + 4 || size > kMaxBlock) return 0;
  return size;
}

// Parses one complete candidate block; false when anything is off.
bool parseBlock(const unsigned char* p, size_t n, ProgramVersionInfo* info) {
  // The stored size must be exactly n, because the checksum is looked for in the last four bytes
  // of that extent.
  if (n < kFixedSize + 4 || le::get32(p + kMarkerSize) != n) return false;
  if (le::get16(p + 20) != versionblock::kLayout) return false;
  // The checksum covers all that precedes it, marker and size included, so a marker that turns up
  // by chance in other data is rejected here.
  if (fnv1a(p, n - 4) != le::get32(p + n - 4)) return false;
  ProgramVersionInfo v;
  const uint16_t count = le::get16(p + 22);
  // The offsets from 20 to 43 mirror the order in which encodeVersionBlock appends its fields.
  for (int i = 0; i < 4; ++i) v.fileVersion[i] = le::get16(p + 24 + 2 * i);
  for (int i = 0; i < 4; ++i) v.productVersion[i] = le::get16(p + 32 + 2 * i);
  v.fileFlags = le::get32(p + 40);
  size_t at = kFixedSize;
  // Strings must end before the checksum; each length is tested against this limit before its
  // bytes are touched.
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
  // Bytes left over between the last string and the checksum mean that count and content disagree.
  if (at != end) return false;
  if (info != nullptr) *info = std::move(v);
  return true;
}

// Searches the open file fd; reads it in pieces so large programs are fine.
bool scanFile(int fd, ProgramVersionInfo* info, uint32_t* sizeOut) {
  const auto m = marker();
  constexpr size_t kChunk = 1 << 20;
  std::string buf;
  off_t bufStart = 0;  // file offset of buf[0]
  std::string chunk(kChunk, '\0');
  for (;;) {
    // Reads on from the end of what buf holds. pread takes an explicit offset, so the descriptor's
    // own position plays no part.
    ssize_t got = ::pread(fd, chunk.data(), kChunk, bufStart + static_cast<off_t>(buf.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // At the end of the file nothing is appended, but the search still runs once more over the
    // tail that was kept, now with no hope of further bytes.
    const bool eof = got == 0;
    buf.append(chunk.data(), static_cast<size_t>(got));
    size_t searchFrom = 0;
    for (;;) {
      const auto* base = reinterpret_cast<const unsigned char*>(buf.data());
      const void* hit = ::memmem(base + searchFrom, buf.size() - searchFrom, m.data(), m.size());
      if (hit == nullptr) break;
      const size_t pos = static_cast<const unsigned char*>(hit) - base;
      const uint32_t size = announcedSize(base + pos, buf.size() - pos);
      // A size of 0 this close to the end of buf may only mean that the header is cut off. At the
      // end of the file the candidate is dropped instead, or the loop would never finish.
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
          // The header is in buf but the block runs past it. The block is read on its own from its
          // place in the file, so buf need not grow; a short read counts as no match.
          std::string block(size, '\0');
          ssize_t r = ::pread(fd, block.data(), size, bufStart + static_cast<off_t>(pos));
          if (r == static_cast<ssize_t>(size) &&
              parseBlock(reinterpret_cast<const unsigned char*>(block.data()), size, info)) {
            if (sizeOut != nullptr) *sizeOut = size;
            return true;
          }
        }
      }
      // Moves on by one byte only, since a real marker may begin inside a false candidate.
      searchFrom = pos + 1;
    }
    if (eof) return false;
    // Keep a tail that may hold the start of a marker.
    searchFrom = buf.size() > kMarkerSize - 1 ? buf.size() - (kMarkerSize - 1) : 0;
  readMore:
    // Both lines go together: buf[0] must stay the byte at file offset bufStart, or the next read
    // and the separate block read would use wrong offsets.
    bufStart += static_cast<off_t>(searchFrom);
    buf.erase(0, searchFrom);
  }
}

// ---- Windows version resources --------------------------------------------------

constexpr size_t kFixedInfoSize = 52;       // VS_FIXEDFILEINFO
constexpr uint32_t kMaxResource = 1u << 20;  // larger version resources are not real
// The resource type number of version information (RT_VERSION).
constexpr uint32_t kRtVersion = 16;
// In an entry's offset word this bit says that the target is another directory; in its name word,
// that the entry goes by a string and not by an id.
constexpr uint32_t kSubdirBit = 0x80000000u;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Reads n bytes at off; false when the file holds fewer.
bool readAt(int fd, uint64_t off, size_t n, std::string* out) {
  out->assign(n, '\0');
  size_t got = 0;
  // pread may deliver less than asked for, so it is repeated until n bytes are there. A result of
  // 0 is the end of the file and fails the whole read.
  while (got < n) {
    const ssize_t r = ::pread(fd, out->data() + got, n - got, static_cast<off_t>(off + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The UTF-16 text at p (at most end), up to its NUL; *next is the position
// after the NUL. Code units above 255 become '?'.
bool utf16At(const unsigned char* base, size_t p, size_t end, std::string* text, size_t* next) {
  // Fails when no NUL comes before end; text then holds the units read so far.
  text->clear();
  for (; p + 2 <= end; p += 2) {
    const uint16_t c = le::get16(base + p);
    if (c == 0) {
      *next = p + 2;
      return true;
    }
    text->push_back(c < 256 ? static_cast<char>(c) : '?');
  }
  return false;
}

// One node of a version resource (VS_VERSIONINFO, StringFileInfo, a string
// table, a string): its extent, key, and where its value and children begin.
struct ResNode {
  size_t start = 0, end = 0;
  uint16_t valueLength = 0, type = 0;
  std::string key;
  size_t value = 0;  // 4-aligned, after the key
};

// Reads the six-byte header (length, value length, type) and the key of the node at offset at. All
// offsets count from b, the start of the whole block, and alignment is measured from there too.
bool nodeAt(const unsigned char* b, size_t at, size_t limit, ResNode* n) {
  if (at + 6 > limit) return false;
  const uint16_t len = le::get16(b + at);
  // A length of at least 6 puts end beyond at, so the loops that step from node to node always
  // advance; the limit keeps a child inside its parent.
  if (len < 6 || at + len > limit) return false;
  n->start = at;
  n->end = at + len;
  n->valueLength = le::get16(b + at + 2);
  n->type = le::get16(b + at + 4);
  size_t next = 0;
  if (!utf16At(b, at + 6, n->end, &n->key, &next)) return false;
  // May lie past end when the node stops right after its key; readers have to compare before they
  // use it.
  n->value = align4(next);
  return true;
}

// The strings of the first string table of a StringFileInfo node.
void readStringTable(const unsigned char* b, const ResNode& sfi, ProgramVersionInfo* v) {
  ResNode table;
  // The first child is taken to be the string table; further tables, for other languages, are not
  // read. A malformed node ends the reading, and the strings found before it are kept.
  if (!nodeAt(b, sfi.value, sfi.end, &table)) return;
  for (size_t at = table.value; at < table.end;) {
    ResNode str;
    if (!nodeAt(b, at, table.end, &str)) return;
    std::string value;
    size_t next = 0;
    // The value is valueLength UTF-16 units, its NUL usually included.
    const size_t valueEnd = std::min(str.end, str.value + 2 * static_cast<size_t>(str.valueLength));
    // Without a NUL inside the value, all of its units are taken as text.
    if (str.valueLength > 0 && !utf16At(b, str.value, valueEnd, &value, &next)) {
      value.clear();
      for (size_t p = str.value; p + 2 <= valueEnd; p += 2) {
        const uint16_t c = le::get16(b + p);
        value.push_back(c < 256 ? static_cast<char>(c) : '?');
      }
    }
    v->strings.emplace_back(str.key, value);
    at = align4(str.end);
  }
}

// The PE file's version resource data (type 16, its first name, its first
// language); false when the file is no PE file or has none.
bool peVersionResource(int fd, uint64_t fileSize, std::string* out) {
  std::string dos;
  if (!readAt(fd, 0, 64, &dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  // The DOS header holds the file offset of the PE signature at 0x3C.
  const uint32_t peAt = le::get32(dos.data() + 0x3C);
  std::string coff;
  // The 24 bytes are the four-byte signature and the 20-byte COFF header. The signature contains
  // NULs, so its length is passed explicitly.
  if (peAt < 64 || peAt > fileSize || !readAt(fd, peAt, 24, &coff) || coff.compare(0, 4, std::string("PE\0\0", 4)) != 0)
    return false;
  const uint16_t sections = le::get16(coff.data() + 6);
  const uint16_t optSize = le::get16(coff.data() + 20);
  std::string opt;
  if (optSize < 2 || !readAt(fd, uint64_t{peAt} + 24, optSize, &opt)) return false;
  size_t countAt = 0, dirsAt = 0;
  // PE32+ has wider address fields, which move the directory count and the directories 16 bytes
  // further on.
  switch (le::get16(opt.data())) {
    case 0x10b: countAt = 92; dirsAt = 96; break;   // PE32
    case 0x20b: countAt = 108; dirsAt = 112; break;  // PE32+
    default: return false;
  }
  // The resource directory is entry 2, so at least three entries of 8 bytes must be declared and
  // must fit into the optional header.
  if (dirsAt + 3 * 8 > optSize || le::get32(opt.data() + countAt) < 3) return false;
  const uint32_t resRva = le::get32(opt.data() + dirsAt + 16);
  if (resRva == 0 || sections == 0 || sections > 96) return false;
  std::string table;
  // The section table follows the optional header directly, with 40 bytes for each section.
  if (!readAt(fd, uint64_t{peAt} + 24 + optSize, size_t{sections} * 40, &table)) return false;
  // A relative address as a file offset, with the bytes of its section
  // that follow it.
  auto toOffset = [&](uint32_t rva, uint64_t* off, uint64_t* avail) {
    for (uint16_t i = 0; i < sections; ++i) {
      const char* sec = table.data() + size_t{i} * 40;
      const uint32_t va = le::get32(sec + 12);
      const uint32_t raw = le::get32(sec + 16);
      const uint32_t rawAt = le::get32(sec + 20);
      // The size in memory and the size in the file can differ either way; the larger one decides
      // whether the address belongs to this section.
      const uint32_t span = std::max(le::get32(sec + 8), raw);
      // The first test keeps the unsigned subtraction in the second from wrapping around.
      if (rva < va || rva - va >= span) continue;
      // With a section at address 0x2000 and file offset 0x400, address 0x2058 gives delta 0x58
      // and file offset 0x458.
      const uint32_t delta = rva - va;
      // Inside the section but past its bytes in the file: the loader fills that part with zeros,
      // so there is nothing to read.
      if (delta >= raw) return false;
      *off = uint64_t{rawAt} + delta;
      *avail = std::min<uint64_t>(raw - delta, fileSize > *off ? fileSize - *off : 0);
      return *avail > 0;
    }
    return false;
  };
  uint64_t resOff = 0, resAvail = 0;
  if (!toOffset(resRva, &resOff, &resAvail)) return false;
  // Directory entry of a directory at rel (from the resource section's
  // start): the one with id, or the first one (id < 0); its offset word.
  auto entryOf = [&](uint32_t rel, int64_t id, uint32_t* target) {
    std::string dir;
    if (uint64_t{rel} + 16 > resAvail || !readAt(fd, resOff + rel, 16, &dir)) return false;
    // Named entries come first and id entries follow, in one array of 8-byte items.
    const uint32_t count = uint32_t{le::get16(dir.data() + 12)} + le::get16(dir.data() + 14);
    if (count == 0 || uint64_t{rel} + 16 + uint64_t{count} * 8 > resAvail) return false;
    std::string entries;
    if (!readAt(fd, resOff + rel + 16, size_t{count} * 8, &entries)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t name = le::get32(entries.data() + size_t{i} * 8);
      // A search by id passes over named entries. id is 64 bits wide so that -1 cannot be mistaken
      // for an id.
      if (id >= 0 && ((name & kSubdirBit) != 0 || name != static_cast<uint32_t>(id))) continue;
      *target = le::get32(entries.data() + size_t{i} * 8 + 4);
      return true;
    }
    return false;
  };
  uint32_t typeDir = 0, nameDir = 0, dataEntry = 0;
  // Three levels lead to the data: type, name, language. The first two targets must be
  // directories, the third a data entry; this also bounds the walk, whatever the offsets say.
  if (!entryOf(0, kRtVersion, &typeDir) || (typeDir & kSubdirBit) == 0) return false;
  if (!entryOf(typeDir & ~kSubdirBit, -1, &nameDir) || (nameDir & kSubdirBit) == 0) return false;
  if (!entryOf(nameDir & ~kSubdirBit, -1, &dataEntry) || (dataEntry & kSubdirBit) != 0) return false;
  std::string entry;
  if (uint64_t{dataEntry} + 16 > resAvail || !readAt(fd, resOff + dataEntry, 16, &entry)) return false;
  const uint32_t dataRva = le::get32(entry.data());
  const uint32_t dataSize = le::get32(entry.data() + 4);
  uint64_t dataOff = 0, dataAvail = 0;
  // Unlike the offsets in the directories, the data's address is relative to the image and not to
  // the resource section, so it goes through toOffset again.
  if (dataSize == 0 || dataSize > kMaxResource || !toOffset(dataRva, &dataOff, &dataAvail) || dataAvail < dataSize)
    return false;
  return readAt(fd, dataOff, dataSize, out);
}

// A VS_VERSIONINFO block anywhere in the file at a 4-byte boundary, found by
// its key; false when there is none. Only files of a readable size.
bool alignedVersionResource(int fd, uint64_t fileSize, ProgramVersionInfo* info, uint32_t* size) {
  constexpr uint64_t kMaxScan = 256ull << 20;
  // The smallest possible block has 90 bytes: a header of 6, the key of 15 characters and a NUL in
  // UTF-16 (32), and the fixed part of 52.
  if (fileSize < 6 + 32 + kFixedInfoSize || fileSize > kMaxScan) return false;
  std::string all;
  if (!readAt(fd, 0, static_cast<size_t>(fileSize), &all)) return false;
  std::string key;
  // Spells the key in UTF-16, low byte first, as it stands in the file; the two zero bytes added
  // afterwards are its closing NUL.
  for (char c : std::string("VS_VERSION_INFO")) {
    key.push_back(c);
    key.push_back('\0');
  }
  key.append(2, '\0');
  for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) {
    // The key begins 6 bytes into its block, so a key at offset 94 means a block at 88, which is a
    // multiple of 4. Hits at other distances are skipped.
    if (at < 6 || (at - 6) % 4 != 0) continue;
    const size_t start = at - 6;
    const size_t len = le::get16(all.data() + start);
    if (len < 6 + 32 + kFixedInfoSize || start + len > all.size()) continue;
    // A hit on the key alone is not enough: the search goes on when the block has no fixed part
    // with the right signature.
    if (parseWindowsVersionResource(std::string_view(all).substr(start, len), info)) {
      if (size != nullptr) *size = static_cast<uint32_t>(len);
      return true;
    }
  }
  return false;
}

bool scanPath(std::string_view programPath, ProgramVersionInfo* info, uint32_t* size) {
  int fd = openPath(programPath, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  // Size 0 after a failed fstat rules out both Windows searches; the marker search needs no size
  // and still runs.
  const uint64_t fileSize = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::string resource;
  bool ok = false;
  // The resource wins over a marked block when a file holds both. size is then the length of the
  // whole resource data, not of a marked block.
  if (peVersionResource(fd, fileSize, &resource) && parseWindowsVersionResource(resource, info)) {
    if (size != nullptr) *size = static_cast<uint32_t>(resource.size());
    ok = true;
  }
  // A Windows program whose resource directory could not be followed.
  if (!ok && fileSize >= 2) {
    std::string magic;
    if (readAt(fd, 0, 2, &magic) && magic == "MZ") ok = alignedVersionResource(fd, fileSize, info, size);
  }
  // Last resort for every file, Windows program or not.
  if (!ok) ok = scanFile(fd, info, size);
  ::close(fd);
  return ok;
}

std::string dotted(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

}  // namespace

std::string ProgramVersionInfo::fileVersionText() const { return dotted(fileVersion); }
std::string ProgramVersionInfo::productVersionText() const { return dotted(productVersion); }

bool ProgramVersionInfo::findString(std::string_view key, std::string* value) const {
  // Of several equal keys the first one counts. Without a match *value stays as it was.
  for (const auto& [k, v] : strings) {
    if (sameNameNoCase(k, key)) {
      if (value != nullptr) *value = v;
      return true;
    }
  }
  return false;
}

// A missing key and an empty value look the same here; findString tells them apart.
std::string ProgramVersionInfo::string(std::string_view key) const {
  std::string v;
  findString(key, &v);
  return v;
}

std::string encodeVersionBlock(const ProgramVersionInfo& info) {
  std::string b;
  for (unsigned char c : marker()) b.push_back(static_cast<char>(c));
  le::append32(b, 0);  // size, filled below
  le::append16(b, versionblock::kLayout);
  le::append16(b, static_cast<uint32_t>(info.strings.size()));
  for (uint16_t v : info.fileVersion) le::append16(b, v);
  for (uint16_t v : info.productVersion) le::append16(b, v);
  le::append32(b, info.fileFlags);
  for (const auto& [k, v] : info.strings) {
    // The stored length and the bytes appended are cut at the same 65535, so the next length field
    // stays where parseBlock expects it.
    le::append16(b, static_cast<uint32_t>(std::min<size_t>(k.size(), 0xFFFF)));
    b.append(k, 0, 0xFFFF);
    le::append16(b, static_cast<uint32_t>(std::min<size_t>(v.size(), 0xFFFF)));
    b.append(v, 0, 0xFFFF);
  }
  // The size counts the four checksum bytes still to come. It has to be filled in before the
  // checksum is taken, because the checksum covers it.
  const uint32_t size = static_cast<uint32_t>(b.size() + 4);
  for (int i = 0; i < 4; ++i) b[kMarkerSize + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  le::append32(b, fnv1a(reinterpret_cast<const unsigned char*>(b.data()), b.size()));
  return b;
}

// The counterpart of scanFile for bytes already in memory. No more data can arrive, so a block
// that runs past the end is passed over like any other mismatch.
bool findVersionBlock(std::string_view bytes, ProgramVersionInfo* info, uint32_t* blockSize) {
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
    // One byte on, not a whole block, as the rejected candidate's size means nothing.
    from = pos + 1;
  }
  return false;
}

bool parseWindowsVersionResource(std::string_view bytes, ProgramVersionInfo* info) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  if (n >= 2) {
    const size_t declared = le::get16(b);
    // Bytes after the declared length are ignored. A declared length below 6 or beyond the data is
    // not believed, and all bytes are used.
    if (declared >= 6 && declared < n) n = declared;
  }
  // The fixed part, searched for from the start in 4-byte steps.
  size_t fixed = std::string_view::npos;
  // Finds the fixed part by its signature, without reading the key before it, so a block with an
  // unusual header still yields its numbers.
  for (size_t at = 0; at + kFixedInfoSize <= n; at += 4) {
    if (le::get32(b + at) == kFixedFileInfoSignature) {
      fixed = at;
      break;
    }
  }
  if (fixed == std::string_view::npos) return false;
  ProgramVersionInfo v;
  // Each 32-bit word packs two parts, the high half first: 0x00010002 is 1 and 2.
  const uint32_t fileMS = le::get32(b + fixed + 8), fileLS = le::get32(b + fixed + 12);
  const uint32_t productMS = le::get32(b + fixed + 16), productLS = le::get32(b + fixed + 20);
  v.fileVersion = {static_cast<uint16_t>(fileMS >> 16), static_cast<uint16_t>(fileMS & 0xFFFF),
                   static_cast<uint16_t>(fileLS >> 16), static_cast<uint16_t>(fileLS & 0xFFFF)};
  v.productVersion = {static_cast<uint16_t>(productMS >> 16), static_cast<uint16_t>(productMS & 0xFFFF),
                      static_cast<uint16_t>(productLS >> 16), static_cast<uint16_t>(productLS & 0xFFFF)};
  // Only the flags that the mask at offset 24 declares valid are kept.
  v.fileFlags = le::get32(b + fixed + 28) & le::get32(b + fixed + 24);
  // The strings, when the block is laid out as resource compilers write it.
  for (size_t at = align4(fixed + kFixedInfoSize); at < n;) {
    ResNode child;
    // Damage among the children ends the search for strings only; the version numbers already read
    // still count as success.
    if (!nodeAt(b, at, n, &child)) break;
    if (child.key == "StringFileInfo") {
      readStringTable(b, child, &v);
      break;
    }
    // Children of another kind, such as VarFileInfo, are stepped over whatever their order.
    at = align4(child.end);
  }
  if (info != nullptr) *info = std::move(v);
  return true;
}

namespace {

void appendUtf16(std::string& b, std::string_view text) {
  // Each byte becomes one unit. The cast prevents sign extension: 0xE9 must become 0x00E9 and not
  // 0xFFE9.
  for (char c : text) le::append16(b, static_cast<unsigned char>(c));
  le::append16(b, 0);
}

// Padding is measured from the node's own start. This holds inside a parent too, because resNode
// places each child at a multiple of 4.
void pad4(std::string& b) { b.resize(align4(b.size()), '\0'); }

// One node: length, value length, type, key, padding, value, children.
std::string resNode(std::string_view key, const std::string& value, uint16_t valueLength, uint16_t type,
                    const std::vector<std::string>& children) {
  // Room for the three header fields, which are filled in last, when the full length is known.
  std::string b(6, '\0');
  appendUtf16(b, key);
  pad4(b);
  b += value;
  for (const std::string& c : children) {
    pad4(b);
    b += c;
  }
  // The length includes the children but no padding after the last one. For "Translation" with a
  // 4-byte value it is 6 + 24, padded to 32, plus 4: 36.
  le::put16(b.data(), static_cast<uint16_t>(std::min<size_t>(b.size(), 0xFFFF)));
  le::put16(b.data() + 2, valueLength);
  le::put16(b.data() + 4, type);
  return b;
}

}  // namespace

std::string encodeWindowsVersionResource(const ProgramVersionInfo& info) {
  std::string fixed;
  le::append32(fixed, kFixedFileInfoSignature);
  le::append32(fixed, 0x00010000u);  // structure version 1.0
  le::append32(fixed, info.fileVersionMS());
  le::append32(fixed, info.fileVersionLS());
  le::append32(fixed, info.productVersionMS());
  le::append32(fixed, info.productVersionLS());
  // The reader masks the flags with this value, so flag bits above 0x3F do not survive a round
  // trip.
  le::append32(fixed, 0x3F);            // flags mask
  le::append32(fixed, info.fileFlags);  // flags
  le::append32(fixed, 0x00040004u);     // Windows NT, 32-bit
  le::append32(fixed, 1);               // an application
  le::append32(fixed, 0);               // subtype
  le::append32(fixed, 0);               // date, high and low
  le::append32(fixed, 0);
  std::vector<std::string> strings;
  for (const auto& [k, v] : info.strings) {
    std::string value;
    appendUtf16(value, v);
    // The value length of a text node counts UTF-16 units with the NUL, so "1.0" gives 4; for the
    // binary nodes below it counts bytes.
    strings.push_back(resNode(k, value, static_cast<uint16_t>(v.size() + 1), 1, {}));
  }
  // Language 0409 (US English) and code page 04B0 (1200, Unicode) in hexadecimal; the Translation
  // value below must name the same pair.
  const std::string table = resNode("040904B0", "", 0, 1, strings);
  const std::string stringInfo = resNode("StringFileInfo", "", 0, 1, {table});
  std::string translation;
  le::append16(translation, 0x0409);
  le::append16(translation, 0x04B0);
  const std::string var = resNode("Translation", translation, 4, 0, {});
  const std::string varInfo = resNode("VarFileInfo", "", 0, 1, {var});
  return resNode("VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), 0, {stringInfo, varInfo});
}

// Builds a minimal 32-bit PE file: headers, a code section with a single instruction and, when
// info is given, a resource section that peVersionResource can follow. With null the file carries
// no version data.
std::string encodePeProgramFile(const ProgramVersionInfo* info) {
  constexpr uint32_t kPeAt = 0x80, kFileAlign = 0x200, kSectionAlign = 0x1000;
  constexpr uint32_t kTextRva = 0x1000, kRsrcRva = 0x2000;
  const std::string resource = info != nullptr ? encodeWindowsVersionResource(*info) : std::string();
  // The resource section: three directory levels (type 16, name 1,
  // language 0409), the data entry, then the data.
  std::string rsrc;
  if (info != nullptr) {
    auto dir = [&](uint32_t id, uint32_t target) {
      le::append32(rsrc, 0);  // characteristics
      le::append32(rsrc, 0);  // time stamp
      le::append32(rsrc, 0);  // major and minor version
      le::append16(rsrc, 0);  // named entries
      le::append16(rsrc, 1);  // id entries
      le::append32(rsrc, id);
      le::append32(rsrc, target);
    };
    // Each directory with its one entry takes 24 bytes, so the levels lie at 0, 0x18 and 0x30, the
    // data entry at 0x48 and, 16 bytes later, the data at 0x58.
    dir(kRtVersion, kSubdirBit | 0x18);
    dir(1, kSubdirBit | 0x30);
    dir(0x0409, 0x48);
    // An address in the image and not an offset in the section: 0x2058.
    le::append32(rsrc, kRsrcRva + 0x58);
    le::append32(rsrc, static_cast<uint32_t>(resource.size()));
    le::append32(rsrc, 0);  // code page
    le::append32(rsrc, 0);
    rsrc.resize(0x58, '\0');
    rsrc += resource;
  }
  const uint16_t sectionCount = info != nullptr ? 2 : 1;
  // Rounded up to whole units: a section of 700 bytes takes 1024 in the file and 4096 in memory.
  const uint32_t rsrcRaw = static_cast<uint32_t>((rsrc.size() + kFileAlign - 1) / kFileAlign * kFileAlign);
  const uint32_t rsrcVirtual = static_cast<uint32_t>((rsrc.size() + kSectionAlign - 1) / kSectionAlign * kSectionAlign);

  std::string b(kPeAt, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  le::put32(b.data() + 0x3C, kPeAt);
  b += std::string("PE\0\0", 4);
  le::append16(b, 0x14C);  // i386
  le::append16(b, sectionCount);
  le::append32(b, 0);      // time stamp
  le::append32(b, 0);      // symbol table
  le::append32(b, 0);      // symbols
  // 96 bytes of fixed fields and 16 directories of 8 bytes.
  le::append16(b, 224);    // optional header size
  le::append16(b, 0x0102);  // executable, 32-bit
  const size_t opt = b.size();
  b.resize(opt + 224, '\0');
  // Valid only while b does not grow; the section headers, which append to b, come after its last
  // use.
  char* o = b.data() + opt;
  le::put16(o, 0x10B);
  le::put32(o + 4, kFileAlign);                  // size of code
  le::put32(o + 8, info != nullptr ? rsrcRaw : 0);  // initialised data
  le::put32(o + 16, kTextRva);                   // entry point
  le::put32(o + 20, kTextRva);                   // base of code
  le::put32(o + 24, kRsrcRva);                   // base of data
  le::put32(o + 28, 0x400000);                   // image base
  le::put32(o + 32, kSectionAlign);
  le::put32(o + 36, kFileAlign);
  le::put16(o + 40, 4);                          // operating system 4.0
  le::put16(o + 48, 4);                          // subsystem 4.0
  le::put32(o + 56, kRsrcRva + (info != nullptr ? rsrcVirtual : 0));  // image size
  le::put32(o + 60, kFileAlign);                 // headers size
  le::put16(o + 68, 2);                          // Windows GUI
  le::put32(o + 72, 0x100000);                   // stack reserve
  le::put32(o + 76, 0x1000);                     // stack commit
  le::put32(o + 80, 0x100000);                   // heap reserve
  le::put32(o + 84, 0x1000);                     // heap commit
  le::put32(o + 92, 16);                         // data directories
  if (info != nullptr) {
    // Directory entry 2 is the resource table, the one peVersionResource looks up.
    le::put32(o + 96 + 2 * 8, kRsrcRva);
    le::put32(o + 96 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
  }
  auto section = [&](const char* name, uint32_t virtualSize, uint32_t rva, uint32_t raw, uint32_t rawAt,
                     uint32_t flags) {
    // A header has 40 bytes: name 8, four sizes and positions 16, unused fields 12, flags 4. The
    // name is padded with NULs.
    std::string s(8, '\0');
    std::memcpy(s.data(), name, std::min<size_t>(std::strlen(name), 8));
    le::append32(s, virtualSize);
    le::append32(s, rva);
    le::append32(s, raw);
    le::append32(s, rawAt);
    s.append(12, '\0');  // relocations, line numbers
    le::append32(s, flags);
    b += s;
  };
  section(".text", 0x10, kTextRva, kFileAlign, kFileAlign, 0x60000020u);
  // The file holds the headers up to 0x200, the code up to 0x400 and the resources from there.
  if (info != nullptr) section(".rsrc", static_cast<uint32_t>(rsrc.size()), kRsrcRva, rsrcRaw, 2 * kFileAlign, 0x40000040u);
  // With two sections the headers end at 456 bytes, so this only pads and cuts nothing off.
  b.resize(kFileAlign, '\0');
  std::string text(kFileAlign, '\0');
  text[0] = static_cast<char>(0xC3);  // ret
  b += text;
  if (info != nullptr) {
    // Fills the section up to the raw size its header promises.
    rsrc.resize(rsrcRaw, '\0');
    b += rsrc;
  }
  return b;
}

bool readVersionInfo(std::string_view programPath, ProgramVersionInfo* info) {
  return scanPath(programPath, info, nullptr);
}

uint32_t versionInfoSize(std::string_view programPath) {
  uint32_t size = 0;
  // With a null record the block is still parsed in full, so a size is reported only for data that
  // readVersionInfo would accept.
  return scanPath(programPath, nullptr, &size) ? size : 0;
}

std::string ownProgramPath() {
  std::string buf(4096, '\0');
  // readlink adds no NUL; the length comes from its result alone.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool readOwnVersionInfo(ProgramVersionInfo* info) {
  const std::string self = ownProgramPath();
  return !self.empty() && readVersionInfo(self, info);
}

}  // namespace vr
