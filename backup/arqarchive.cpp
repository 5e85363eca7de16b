// The archive engine's file operations: engine file table, entry headers,
// CRC checks, and the queued add and extract requests of one archive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/arqcoder.h"
#include "backup/arqengine.h"
#include "backup/arqstate.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"

namespace vr {

namespace {

constexpr uint8_t kMagic[4] = {0x67, 0x57, 0x04, 0x01};
constexpr uint8_t kMadeBy = 0x31;
constexpr uint8_t kNeeded = 0x12;
constexpr uint8_t kHostCode = 16;
constexpr int kSlots = 20;
constexpr size_t kCopyChunk = 4096;
constexpr size_t kCrcChunk = 8192;

struct Slot {
  std::FILE* fp = nullptr;
  std::string path;  // native path
};
Slot g_slots[kSlots];

enum class RequestKind { kAdd, kExtract };
struct Request {
  RequestKind kind;
  std::string pattern;
  std::string folder;
  bool done = false;
};

struct ArchiveState {
  bool modified = false;
  bool readOnly = false;
  bool storeNames = false;
  bool accepting = false;  // requests may still be queued
  std::string archivePath;  // native
  std::string workPath;     // native
  int archiveHandle = -1;
  int workHandle = -1;
  std::vector<Request> queue;
};
ArchiveState g_arc;
unsigned g_workCounter = 0;

// ---------------------------------------------------------------------------
// Little helpers.

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t get32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

std::FILE* slotFile(int h) {
  if (h < 0 || h >= kSlots) return nullptr;
  return g_slots[h].fp;
}

int takeSlot(std::FILE* fp, const std::string& path) {
  for (int i = 0; i < kSlots; ++i) {
    if (!g_slots[i].fp) {
      g_slots[i].fp = fp;
      g_slots[i].path = path;
      return i;
    }
  }
  return kArqTableFull;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// The bare file name of a program path (after the last "\", "/" or ":").
std::string bareName(const std::string& p) {
  const size_t k = p.find_last_of("\\/:");
  return k == std::string::npos ? p : p.substr(k + 1);
}

// Removes a drive ("C:") and leading "." and "\" characters.
std::string stripLead(const std::string& p, bool drive) {
  size_t k = 0;
  if (drive && p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) k = 2;
  while (k < p.size() && (p[k] == '.' || isSep(p[k]))) ++k;
  return p.substr(k);
}

std::string upperCopy(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A work file "CXnnnnn.$$$" created exclusively in folder (native, may be
// empty for the current folder). Returns its path, or empty.
std::string createWorkFile(const std::string& folder, std::FILE** out) {
  VR_TRACE("arq::createWorkFile");
  for (int tries = 0; tries < 65534; ++tries) {
    g_workCounter = g_workCounter % 99999 + 1;
    char name[32];
    std::snprintf(name, sizeof name, "CX%05u.$$$", g_workCounter);
    std::string path = folder.empty() ? std::string(name) : folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    *out = ::fdopen(fd, "w+b");
    if (!*out) {
      ::close(fd);
      ::unlink(path.c_str());
      return {};
    }
    return path;
  }
  return {};
}

std::string nativeFolderOf(const std::string& nativePath) {
  const size_t k = nativePath.rfind('/');
  if (k == std::string::npos) return {};
  if (k == 0) return "/";
  return nativePath.substr(0, k);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void pumpIfQuiet(int event) {
  if (!arq::engineState().eventCallback && (event == kArqEvCompress || event == kArqEvExtractProgress ||
                                            event == kArqEvCopyProgress))
    ui().pumpMessages();
}

int event(ArqEntryInfo* e, int ev, int64_t value) {
  VR_TRACE("arq::event");
  pumpIfQuiet(ev);
  return arq::raiseEvent(e, ev, value);
}

// ---------------------------------------------------------------------------
// Headers.

std::vector<uint8_t> makeHeader(const ArqEntryInfo& e, const std::string& storedName) {
  VR_TRACE("arq::makeHeader");
  std::vector<uint8_t> h(kArqHeaderFixed + storedName.size(), 0);
  std::memcpy(h.data(), kMagic, 4);
  h[4] = static_cast<uint8_t>(e.madeBy);
  h[5] = static_cast<uint8_t>(e.needed);
  put16(&h[6], static_cast<uint32_t>(storedName.size()));
  std::memcpy(&h[8], storedName.data(), storedName.size());
  uint8_t* q = &h[8 + storedName.size()];
  put32(q + 0, e.modTime);
  put16(q + 4, static_cast<uint16_t>(e.mode));
  put16(q + 6, e.userId);
  put16(q + 8, e.groupId);
  put32(q + 10, e.packedSize);
  put32(q + 14, e.unpackedSize);
  put32(q + 18, e.crc);
  q[22] = static_cast<uint8_t>(e.method);
  q[23] = static_cast<uint8_t>(e.hostCode);
  q[24] = static_cast<uint8_t>(e.flags);
  q[25] = 0;
  // check data (4), check byte (1) and extra length (2) stay 0.
  return h;
}

std::vector<uint8_t> terminator() {
  std::vector<uint8_t> h(kArqHeaderFixed, 0);
  std::memcpy(h.data(), kMagic, 4);
  h[4] = kMadeBy;
  h[5] = kNeeded;
  return h;
}

// Reads one header at the file's position into e. Returns 0, or an error;
// -10 at the terminator.
int readHeader(ArqEntryInfo* e) {
  VR_TRACE("arq::readHeader");
  std::FILE* fp = slotFile(e->archiveHandle);
  if (!fp) return kArqBadHandle;
  uint8_t fixed[8];
  const size_t got = std::fread(fixed, 1, 8, fp);
  if (got != 8 || std::memcmp(fixed, kMagic, 4) != 0) {
    return std::ftell(fp) <= 0 ? kArqNotArchive : kArqBadHeader;
  }
  e->madeBy = fixed[4];
  e->needed = fixed[5];
  const uint32_t major = fixed[5] >> 4, minor = fixed[5] & 15;
  if (major > 3 || (major == 3 && minor > 1)) return kArqNewerVersion;
  const uint32_t n = get16(&fixed[6]);
  if (n > static_cast<uint32_t>(kArqMaxNameLen)) {
    e->nameLength = 0;
    return kArqBadHeader;
  }
  e->nameLength = n;
  char name[kArqMaxNameLen + 1] = {};
  if (n && std::fread(name, 1, n, fp) != n) return kArqBadHeader;
  uint8_t rest[33];
  if (std::fread(rest, 1, 33, fp) != 33) return kArqBadHeader;
  e->modTime = get32(rest);
  e->mode = static_cast<int16_t>(get16(rest + 4));
  e->userId = get16(rest + 6);
  e->groupId = get16(rest + 8);
  e->packedSize = get32(rest + 10);
  e->unpackedSize = get32(rest + 14);
  e->crc = get32(rest + 18);
  e->method = rest[22];
  e->hostCode = rest[23];
  e->flags = rest[24];
  e->reserved = rest[25];
  std::memcpy(e->checkData, rest + 26, 4);
  e->checkByte = rest[30];
  e->extraLength = get16(rest + 31);
  if (e->extraLength && std::fseek(fp, e->extraLength, SEEK_CUR) != 0) return kArqBadHeader;
  for (uint32_t i = 0; i < n; ++i) e->name[i] = name[i] == '/' ? '\\' : name[i];
  e->name[n] = '\0';
  if (n == 0) return kArqEndOfArchive;
  return kArqOk;
}

bool writeAll(std::FILE* fp, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, fp) == n; }

// The stored form of an entry name ("\" -> "/").
std::string storedForm(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Confines an entry name below the destination folder: drops a drive and
// leading separators, drops "." components; empty when a ".." component
// (or nothing) remains.
std::string confinedName(const std::string& name) {
  VR_TRACE("arq::confinedName");
  std::string rest = name;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) rest = rest.substr(2);
  std::vector<std::string> parts;
  std::string cur;
  auto flush = [&]() -> bool {
    if (cur == "..") return false;
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    cur.clear();
    return true;
  };
  for (char c : rest) {
    if (isSep(c)) {
      if (!flush()) return {};
    } else {
      cur += c;
    }
  }
  if (!flush()) return {};
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

bool makeFolders(const std::string& nativeFolder) {
  VR_TRACE("arq::makeFolders");
  if (nativeFolder.empty()) return true;
  std::string cur;
  size_t k = 0;
  if (nativeFolder[0] == '/') {
    cur = "/";
    k = 1;
  }
  while (k <= nativeFolder.size()) {
    const size_t e = nativeFolder.find('/', k);
    const std::string part = nativeFolder.substr(k, e == std::string::npos ? std::string::npos : e - k);
    if (!part.empty()) {
      if (!cur.empty() && cur.back() != '/') cur += '/';
      cur += part;
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
      struct stat st;
      if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    if (e == std::string::npos) break;
    k = e + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Adding one file into the work file.

bool alreadyCompressedKind(const std::string& name) {
  static const std::string kKinds = ".ARQ.ZIP.ZOO.ARC.ARJ.LBR.PAK.LZH.CAB";
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  return kKinds.find(name.substr(name.size() - 4)) != std::string::npos;
}

// Adds one file. Returns 0, a negative error (write failure, no memory), or
// kArqCancelled.
int addOneFile(const std::string& nativePath, const std::string& storedName, bool replacing) {
  VR_TRACE("arq::addOneFile");
  std::FILE* out = slotFile(g_arc.workHandle);
  ArqEntryInfo e;
  std::snprintf(e.name, sizeof e.name, "%s", storedName.c_str());
  for (char* c = e.name; *c; ++c)
    if (*c == '/') *c = '\\';
  e.nameLength = static_cast<uint32_t>(storedName.size());
  event(&e, replacing ? kArqEvReplace : kArqEvCompress, 0);

  std::FILE* in = std::fopen(nativePath.c_str(), "rb");
  if (!in) return kArqOk;  // left out; the caller's listing finds it missing
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> inGuard(in, std::fclose);
  struct stat st;
  if (::fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return kArqOk;
  if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) return kArqOk;  // cannot be described

  e.madeBy = kMadeBy;
  e.needed = kNeeded;
  e.hostCode = kHostCode;
  e.method = kArqMethodLh4;
  e.modTime = static_cast<uint32_t>(st.st_mtime);
  e.mode = static_cast<int16_t>(st.st_mode & 0xFFFF);
  e.unpackedSize = static_cast<uint32_t>(st.st_size);
  const long start = std::ftell(out);
  if (start < 0) return kArqWriteError;
  const std::string stored = storedForm(storedName);
  std::vector<uint8_t> hdr = makeHeader(e, stored);
  if (!writeAll(out, hdr.data(), hdr.size())) return kArqWriteError;
  const long dataStart = start + static_cast<long>(hdr.size());

  uint64_t readBytes = 0;
  uint32_t crc = 0;
  uint64_t packed = 0;
  bool compressed = false;
  bool cancelled = false;
  if (!alreadyCompressedKind(storedName)) {
    bool writeFailed = false;
    arq::Lh4Encoder enc;
    const arq::CoderStatus status = enc.encode(
        [&](uint8_t* d, size_t n) -> long {
          const size_t r = std::fread(d, 1, n, in);
          if (r == 0 && std::ferror(in)) return -1;
          readBytes += r;
          return static_cast<long>(r);
        },
        [&](const uint8_t* p, size_t n) {
          if (packed + n >= 0xFFFFFFFFull || !writeAll(out, p, n)) {
            writeFailed = true;
            return false;
          }
          crc = arqCrc32(crc, p, n);
          packed += n;
          return true;
        },
        true,
        [&](uint64_t done) {
          event(&e, kArqEvCompress, static_cast<int64_t>(done));
          return e.cancel == 0;
        });
    if (status == arq::CoderStatus::kOk && readBytes <= 0xFFFFFFFFull) {
      compressed = true;
    } else if (status == arq::CoderStatus::kCancelled) {
      cancelled = true;
    } else if (status == arq::CoderStatus::kWriteError && writeFailed && packed + 65536 < 0xFFFFFFFFull) {
      std::fseek(out, start, SEEK_SET);
      return kArqWriteError;
    } else if (status == arq::CoderStatus::kReadError) {
      std::fseek(out, start, SEEK_SET);
      return kArqReadError;
    }
  }
  if (cancelled) {
    std::fseek(out, start, SEEK_SET);
    return kArqCancelled;
  }
  if (!compressed) {
    // Store the bytes as they are.
    if (std::fseek(out, dataStart, SEEK_SET) != 0 || std::fseek(in, 0, SEEK_SET) != 0) {
      std::fseek(out, start, SEEK_SET);
      return kArqWriteError;
    }
    e.method = kArqMethodStored;
    crc = 0;
    packed = 0;
    readBytes = 0;
    std::vector<uint8_t> chunk(kCopyChunk);
    int n = 0;
    for (;;) {
      const size_t r = std::fread(chunk.data(), 1, chunk.size(), in);
      if (r == 0) {
        if (std::ferror(in)) {
          std::fseek(out, start, SEEK_SET);
          return kArqReadError;
        }
        break;
      }
      if (readBytes + r > 0xFFFFFFFFull || !writeAll(out, chunk.data(), r)) {
        std::fseek(out, start, SEEK_SET);
        return kArqWriteError;
      }
      crc = arqCrc32(crc, chunk.data(), r);
      readBytes += r;
      packed += r;
      if (++n % 2 == 0) {
        event(&e, kArqEvCompress, static_cast<int64_t>(readBytes));
        if (e.cancel) {
          std::fseek(out, start, SEEK_SET);
          return kArqCancelled;
        }
      }
    }
  }
  e.packedSize = static_cast<uint32_t>(packed);
  e.unpackedSize = static_cast<uint32_t>(readBytes);
  e.crc = crc;
  hdr = makeHeader(e, stored);
  const long end = std::ftell(out);
  if (end < 0 || std::fseek(out, start, SEEK_SET) != 0 || !writeAll(out, hdr.data(), hdr.size()) ||
      std::fseek(out, dataStart + static_cast<long>(packed), SEEK_SET) != 0) {
    std::fseek(out, start, SEEK_SET);
    return kArqWriteError;
  }
  event(&e, kArqEvAdded, 0);
  return kArqOk;
}

// Names of the entries already in the archive (upper case, without drive and
// leading "." and "\").
std::vector<std::string> existingNames() {
  VR_TRACE("arq::existingNames");
  std::vector<std::string> names;
  std::FILE* fp = slotFile(g_arc.archiveHandle);
  if (!fp) return names;
  ArqEntryInfo e;
  e.archiveHandle = g_arc.archiveHandle;
  int r = arqReadFirstEntry(&e);
  while (r == kArqOk) {
    names.push_back(upperCopy(stripLead(e.name, true)));
    r = arqReadNextEntry(&e);
  }
  return names;
}

// Splits a program pattern into folder part (with its separator, or a drive
// "C:") and name part.
void splitPattern(const std::string& pattern, std::string* folder, std::string* name) {
  VR_TRACE("arq::splitPattern");
  const size_t k = pattern.find_last_of("\\/:");
  if (k == std::string::npos) {
    folder->clear();
    *name = pattern;
  } else {
    *folder = pattern.substr(0, k + 1);
    *name = pattern.substr(k + 1);
  }
}

bool patternValid(const char* pattern) {
  bool m = false;
  return arqMatchName(pattern, "", &m);
}

// ---------------------------------------------------------------------------
// Extracting one entry. The archive's position is at the entry's data.
// Returns 0 (done or skipped) or a negative code that ends the processing.

int extractEntry(ArqEntryInfo* e, const Request& req, int* badNames) {
  VR_TRACE("arq::extractEntry");
  const std::string entryName = g_arc.storeNames ? std::string(e->name) : bareName(e->name);
  const std::string confined = confinedName(entryName);
  if (confined.empty()) {
    ++*badNames;
    event(e, kArqEvBadName, 0);
    return kArqOk;
  }
  std::string dest = req.folder + confined;
  if (dest.size() > 507) dest.resize(507);

  if (event(e, kArqEvBeforeExtract, 0) != 0) return kArqOk;

  const std::string native = resolvePath(dest);
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0) {
    bool overwrite = true;
    const bool writable = S_ISREG(st.st_mode) && ::access(native.c_str(), R_OK | W_OK) == 0;
    if (writable) {
      if (ArqCallback q = arq::engineState().existsCallback) {
        ArqEntryInfo info = *e;
        std::snprintf(info.name, sizeof info.name, "%s", dest.c_str());
        overwrite = q(&info, kArqCallbackExists, 0) != 0;
      }
    } else {
      event(e, kArqEvLocked, 0);
      if (!(S_ISREG(st.st_mode) && ::access(native.c_str(), R_OK | W_OK) == 0)) {
        event(e, kArqEvLocked, 1);
        overwrite = false;
      }
    }
    if (!overwrite) return kArqOk;
  }
  if (e->flags & 4) {
    event(e, kArqEvEnciphered, 0);
    event(e, kArqEnciphered, 0);
    return kArqOk;
  }
  if (e->method != kArqMethodStored && e->method != kArqMethodLh4) {
    event(e, kArqEvUnknownMethod, 0);
    return kArqOk;
  }
  const std::string folder = nativeFolderOf(native);
  if (!makeFolders(folder)) {
    event(e, kArqWriteError, 0);
    return kArqWriteError;
  }
  // Space check on the destination's file system.
  const int driveNo = (dest.size() >= 2 && dest[1] == ':') ? std::toupper(static_cast<unsigned char>(dest[0])) - 'A' : 2;
  struct statvfs vfs;
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0 ||
      static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < e->unpackedSize) {
    event(e, kArqNoSpace, driveNo);
    return kArqNoSpace;
  }
  std::FILE* work = nullptr;
  const std::string workPath = createWorkFile(folder, &work);
  if (workPath.empty()) {
    event(e, kArqEvCannotReplace, 0);
    return kArqNoWorkFile;
  }
  auto fail = [&](int code) {
    std::fclose(work);
    ::unlink(workPath.c_str());
    return code;
  };

  std::FILE* arc = slotFile(g_arc.archiveHandle);
  uint32_t crc = 0;
  uint64_t packedRead = 0;
  auto readPacked = [&](uint8_t* d, size_t n) -> long {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, e->packedSize - packedRead));
    const size_t r = want ? std::fread(d, 1, want, arc) : 0;
    if (r < want) return -1;
    crc = arqCrc32(crc, d, r);
    packedRead += r;
    return static_cast<long>(r);
  };
  std::vector<uint8_t> chunk(kCopyChunk);
  uint64_t written = 0;
  bool damaged = false;
  if (e->method == kArqMethodStored) {
    event(e, kArqEvStoredBegin, 0);
    if (e->packedSize != e->unpackedSize) damaged = true;
    int n = 0;
    while (!damaged && packedRead < e->packedSize) {
      if (++n % 8 == 0) event(e, kArqEvExtractProgress, static_cast<int64_t>(written));
      const long r = readPacked(chunk.data(), chunk.size());
      if (r <= 0) {
        damaged = true;
        break;
      }
      if (!writeAll(work, chunk.data(), static_cast<size_t>(r))) return fail(kArqWriteError);
      written += static_cast<uint64_t>(r);
      if (e->cancel) {
        event(e, kArqCancelled, 0);
        return fail(kArqCancelled);
      }
    }
  } else {
    arq::Lh4Decoder dec(readPacked, e->packedSize, e->unpackedSize);
    while (written < e->unpackedSize) {
      event(e, kArqEvExtractProgress, static_cast<int64_t>(written));
      if (e->cancel) {
        event(e, kArqCancelled, 0);
        return fail(kArqCancelled);
      }
      const size_t k = static_cast<size_t>(std::min<uint64_t>(chunk.size(), e->unpackedSize - written));
      if (dec.decode(chunk.data(), k) != arq::CoderStatus::kOk) {
        damaged = true;
        break;
      }
      if (!writeAll(work, chunk.data(), k)) return fail(kArqWriteError);
      written += k;
    }
    // The CRC covers every stored byte, also those the decoder did not need.
    while (!damaged && packedRead < e->packedSize) {
      if (readPacked(chunk.data(), chunk.size()) <= 0) damaged = true;
    }
  }
  if (damaged || crc != e->crc) {
    event(e, kArqCrcError, crc);
    return fail(kArqCrcError);
  }
  if (std::fflush(work) != 0 || ::fsync(fileno(work)) != 0) return fail(kArqWriteError);
  ::fchmod(fileno(work), static_cast<mode_t>(static_cast<uint16_t>(e->mode)) & 0777);
  struct timeval tv[2] = {};
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(e->modTime);
  ::futimes(fileno(work), tv);
  if (std::fclose(work) != 0) {
    ::unlink(workPath.c_str());
    return kArqWriteError;
  }
  // The new file takes the old one's place in one step.
  if (::rename(workPath.c_str(), native.c_str()) != 0) {
    ::unlink(workPath.c_str());
    event(e, kArqEvCannotReplace, 0);
    return kArqOk;
  }
  event(e, kArqEvExtracted, 0);
  return kArqOk;
}

// Copies an entry unchanged (header at headerStart, total bytes) into the
// work file.
int copyEntry(ArqEntryInfo* e, long headerStart, uint64_t total) {
  VR_TRACE("arq::copyEntry");
  std::FILE* arc = slotFile(g_arc.archiveHandle);
  std::FILE* out = slotFile(g_arc.workHandle);
  if (std::fseek(arc, headerStart, SEEK_SET) != 0) return kArqReadError;
  std::vector<uint8_t> chunk(kCopyChunk);
  uint64_t done = 0;
  while (done < total) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - done));
    if (std::fread(chunk.data(), 1, k, arc) != k) return kArqReadError;
    if (!writeAll(out, chunk.data(), k)) return kArqWriteError;
    done += k;
    event(e, kArqEvCopyProgress, static_cast<int64_t>(done));
  }
  return kArqOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine file table.

int arqFileOpen(const char* path, int mode) {
  VR_TRACE("arqFileOpen");
  if (!path) return kArqBadArgument;
  const bool rd = mode & kArqRead;
  const char* m = nullptr;
  if (mode & kArqCreate)
    m = rd ? "w+b" : "wb";
  else if (mode & kArqAppend)
    m = rd ? "a+b" : "ab";
  else if (mode & kArqWrite)
    m = rd ? "r+b" : "wb";
  else if (rd)
    m = "rb";
  if (!m) return kArqBadArgument;
  int free = -1;
  for (int i = 0; i < kSlots; ++i)
    if (!g_slots[i].fp) {
      free = i;
      break;
    }
  if (free < 0) return kArqTableFull;
  std::FILE* fp = fopenPath(path, m);
  if (!fp) return kArqError;
  return takeSlot(fp, resolvePath(path));
}

int arqFileClose(int handle) {
  VR_TRACE("arqFileClose");
  std::FILE* fp = slotFile(handle);
  if (!fp) return kArqBadHandle;
  std::fclose(fp);
  g_slots[handle].fp = nullptr;
  g_slots[handle].path.clear();
  return kArqOk;
}

// ---------------------------------------------------------------------------
// Reading entries.

int arqReadFirstEntry(ArqEntryInfo* entry) {
  VR_TRACE("arqReadFirstEntry");
  if (!entry) return kArqBadArgument;
  std::FILE* fp = slotFile(entry->archiveHandle);
  if (!fp) return kArqBadHandle;
  if (std::fseek(fp, 0, SEEK_SET) != 0) return kArqReadError;
  return readHeader(entry);
}

int arqReadNextEntry(ArqEntryInfo* entry) {
  VR_TRACE("arqReadNextEntry");
  if (!entry) return kArqBadArgument;
  std::FILE* fp = slotFile(entry->archiveHandle);
  if (!fp) return kArqBadHandle;
  if (entry->nameLength == 0) return kArqEndOfArchive;
  if (std::fseek(fp, static_cast<long>(entry->packedSize), SEEK_CUR) != 0) return kArqBadHeader;
  return readHeader(entry);
}

int arqCheckEntryCrc(ArqEntryInfo* entry) {
  VR_TRACE("arqCheckEntryCrc");
  if (!entry) return kArqBadArgument;
  std::FILE* fp = slotFile(entry->archiveHandle);
  if (!fp) return kArqBadHandle;
  if (entry->nameLength == 0) return kArqEndOfArchive;
  const long pos = std::ftell(fp);
  std::vector<uint8_t> buf;
  try {
    buf.resize(kCrcChunk);
  } catch (const std::bad_alloc&) {
    return kArqNoMemory;
  }
  event(entry, kArqEvCrcProgress, 0);
  uint32_t crc = 0;
  uint64_t done = 0;
  int result = kArqOk;
  while (done < entry->packedSize) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(buf.size(), entry->packedSize - done));
    if (std::fread(buf.data(), 1, k, fp) != k) {
      result = kArqReadError;
      break;
    }
    crc = arqCrc32(crc, buf.data(), k);
    done += k;
    event(entry, kArqEvCrcProgress, static_cast<int64_t>(done));
  }
  std::clearerr(fp);
  std::fseek(fp, pos, SEEK_SET);
  if (result != kArqOk) return result;
  event(entry, kArqEvCrcDone, crc);
  return crc == entry->crc ? kArqOk : kArqCrcError;
}

// ---------------------------------------------------------------------------
// Archive operations.

int arqOpenArchive(const char* name, int flags) {
  VR_TRACE("arqOpenArchive");
  if (!name) return kArqBadArgument;
  arq::EngineState& s = arq::engineState();
  if (s.archiveOpen || s.memoryMode) return kArqBusy;
  std::string path(name);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  {
    const size_t dot = path.rfind('.');
    const size_t sep = path.find_last_of("\\/");
    const bool hasExt = dot != std::string::npos && dot != 0 && (sep == std::string::npos || dot > sep + 1) &&
                        path[dot - 1] != '.' && !isSep(path[dot - 1]);
    if (!hasExt) path += ".arq";
  }
  g_arc = ArchiveState{};
  g_arc.storeNames = flags & kArqStoreNames;
  g_arc.readOnly = flags & kArqReadOnly;
  const int h = arqFileOpen(path.c_str(), g_arc.readOnly ? kArqRead : (kArqRead | kArqWrite | kArqAppend));
  if (h < 0) return h == kArqTableFull ? kArqTableFull : kArqBadHandle;
  g_arc.archiveHandle = h;
  g_arc.archivePath = g_slots[h].path;
  if (!g_arc.readOnly) {
    std::FILE* wf = nullptr;
    const std::string work = createWorkFile(nativeFolderOf(g_arc.archivePath), &wf);
    if (work.empty()) {
      arqFileClose(h);
      g_arc.archiveHandle = -1;
      struct stat st;
      if (::stat(g_arc.archivePath.c_str(), &st) == 0 && st.st_size == 0) ::unlink(g_arc.archivePath.c_str());
      return kArqNoWorkFile;
    }
    const int wh = takeSlot(wf, work);
    if (wh < 0) {
      std::fclose(wf);
      ::unlink(work.c_str());
      arqFileClose(h);
      g_arc.archiveHandle = -1;
      return kArqTableFull;
    }
    g_arc.workHandle = wh;
    g_arc.workPath = work;
  }
  s.archiveOpen = true;
  g_arc.accepting = true;
  event(nullptr, kArqEvOpened, 0);
  return kArqOk;
}

int arqAddFile(const char* pattern) {
  VR_TRACE("arqAddFile");
  if (!arq::engineState().archiveOpen || arq::engineState().memoryMode || !g_arc.accepting) return kArqNotArchive;
  if (!pattern || !patternValid(pattern)) return kArqBadArgument;
  g_arc.queue.push_back(Request{RequestKind::kAdd, pattern, {}, false});
  return kArqOk;
}

int arqAddExtract(const char* pattern, const char* folder) {
  VR_TRACE("arqAddExtract");
  if (!pattern || !folder) return kArqBadArgument;
  if (!arq::engineState().archiveOpen || arq::engineState().memoryMode || !g_arc.accepting) return kArqNotArchive;
  if (!patternValid(pattern)) return kArqBadArgument;
  std::string f(folder);
  if (!f.empty() && f.back() != ':' && f.back() != '\\') f += '\\';
  g_arc.queue.push_back(Request{RequestKind::kExtract, pattern, f, false});
  return kArqOk;
}

int arqProcess() {
  VR_TRACE("arqProcess");
  if (!arq::engineState().archiveOpen || arq::engineState().memoryMode || !g_arc.accepting) return kArqNotArchive;
  if (!slotFile(g_arc.archiveHandle)) return kArqBadHandle;
  if (!g_arc.readOnly && !slotFile(g_arc.workHandle)) return kArqNoWorkFile;
  g_arc.accepting = false;
  event(nullptr, kArqEvProcessBegin, 0);

  int result = kArqOk;
  bool anyAdd = false;
  bool addFailed = false;
  int badNames = 0;

  // Phase 1: adds.
  if (!g_arc.readOnly) {
    const std::vector<std::string> existing = existingNames();
    bool stop = false;
    for (Request& req : g_arc.queue) {
      if (req.kind != RequestKind::kAdd) continue;
      anyAdd = true;
      if (stop) continue;
      std::string folder, namePat;
      splitPattern(req.pattern, &folder, &namePat);
      const std::string nativeFolder = folder.empty() ? std::string(".") : resolvePath(folder);
      std::vector<std::string> names;
      if (DIR* d = ::opendir(nativeFolder.c_str())) {
        while (dirent* de = ::readdir(d)) names.emplace_back(de->d_name);
        ::closedir(d);
      }
      int added = 0;
      for (const std::string& fname : names) {
        bool m = false;
        if (!arqMatchName(namePat.c_str(), fname.c_str(), &m) || !m) continue;
        const std::string native = nativeFolder == "." ? fname : nativeFolder + "/" + fname;
        struct stat st;
        if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (sameFile(native, g_arc.archivePath) || sameFile(native, g_arc.workPath)) continue;
        const std::string stored = stripLead(g_arc.storeNames ? folder + fname : fname, false);
        if (stored.empty() || stored.size() > static_cast<size_t>(kArqMaxNameLen)) {
          // Such a name cannot be read back: refuse it here.
          ++badNames;
          ArqEntryInfo info;
          std::snprintf(info.name, sizeof info.name, "%s", stored.c_str());
          event(&info, kArqEvBadName, 0);
          continue;
        }
        const std::string key = upperCopy(stripLead(stored, true));
        const bool replacing = std::find(existing.begin(), existing.end(), key) != existing.end();
        const int r = addOneFile(native, stored, replacing);
        if (r == kArqCancelled) {
          event(nullptr, kArqEvStopped, 0);
          result = kArqCancelled;
          stop = true;
          break;
        }
        if (r < 0) {
          result = r;
          addFailed = true;
          stop = true;
          break;
        }
        ++added;
      }
      event(nullptr, kArqEvAddDone, added);
    }
    if (anyAdd && !addFailed) g_arc.modified = true;
  }

  // Phase 2: scan of the archive.
  std::FILE* arc = slotFile(g_arc.archiveHandle);
  const bool copyKept = anyAdd && !g_arc.readOnly && !addFailed;
  bool scanOk = true;
  if (!addFailed) {
    ArqEntryInfo e;
    e.archiveHandle = g_arc.archiveHandle;
    std::fseek(arc, 0, SEEK_SET);
    long headerStart = 0;
    int r = arqReadFirstEntry(&e);
    while (r == kArqOk) {
      const long dataStart = std::ftell(arc);
      const std::string entryName = g_arc.storeNames ? bareName(e.name) : std::string(e.name);
      Request* decided = nullptr;
      for (Request& req : g_arc.queue) {
        std::string folder, namePat;
        splitPattern(stripLead(req.pattern, true), &folder, &namePat);
        bool m = false;
        if (arqMatchName(namePat.c_str(), entryName.c_str(), &m) && m) {
          decided = &req;
          break;
        }
      }
      if (decided && decided->kind == RequestKind::kExtract) {
        const int x = extractEntry(&e, *decided, &badNames);
        if (x < 0) {
          result = kArqError;
          scanOk = false;
          break;
        }
        if (decided->pattern.find_first_of("*?[") == std::string::npos) decided->done = true;
      } else if (!decided && copyKept) {
        const int c = copyEntry(&e, headerStart, static_cast<uint64_t>(dataStart - headerStart) + e.packedSize);
        if (c < 0) {
          result = c;
          scanOk = false;
          g_arc.modified = false;
          break;
        }
      }
      if (e.cancel) {
        event(&e, (e.cancel == 30 || e.cancel == 31) ? kArqEvStopped : kArqEvStoppedOther, 0);
        if (copyKept) {
          // Keeping the old archive is the only way not to lose its entries.
          g_arc.modified = false;
        }
        result = kArqCancelled;
        break;
      }
      if (!g_arc.queue.empty() && std::all_of(g_arc.queue.begin(), g_arc.queue.end(), [](const Request& q) {
            return q.kind == RequestKind::kExtract && q.done;
          }))
        break;
      if (std::fseek(arc, dataStart + static_cast<long>(e.packedSize), SEEK_SET) != 0) break;
      headerStart = dataStart + static_cast<long>(e.packedSize);
      r = readHeader(&e);
    }
    // A damaged old archive cannot be carried over whole: keep it as it is.
    if (copyKept && r != kArqEndOfArchive && r != kArqOk && !(r == kArqNotArchive && headerStart == 0)) {
      g_arc.modified = false;
      if (result == kArqOk) result = r;
    }
  }
  if (g_arc.modified && scanOk) {
    std::FILE* out = slotFile(g_arc.workHandle);
    const std::vector<uint8_t> t = terminator();
    if (!writeAll(out, t.data(), t.size()) || std::fflush(out) != 0 || ::fsync(fileno(out)) != 0) {
      g_arc.modified = false;
      result = kArqWriteError;
    } else if (::ftruncate(fileno(out), std::ftell(out)) != 0) {
      g_arc.modified = false;
      result = kArqWriteError;
    }
  } else if (!scanOk) {
    g_arc.modified = false;
  }
  if (result == kArqOk && badNames) result = kArqBadName;
  event(nullptr, kArqEvProcessEnd, 0);
  return result;
}

int arqCloseArchive() {
  VR_TRACE("arqCloseArchive");
  arq::EngineState& s = arq::engineState();
  if (s.memoryMode) return kArqBusy;
  int result = kArqOk;
  if (g_arc.archiveHandle >= 0) arqFileClose(g_arc.archiveHandle);
  if (g_arc.workHandle >= 0) arqFileClose(g_arc.workHandle);
  if (!g_arc.workPath.empty()) {
    if (g_arc.modified) {
      // The finished work file replaces the archive in one step; the old
      // archive stays whole until then.
      if (::rename(g_arc.workPath.c_str(), g_arc.archivePath.c_str()) != 0) {
        result = kArqWriteError;
        ::unlink(g_arc.workPath.c_str());
      } else if (!g_arc.archivePath.empty()) {
        const std::string dir = nativeFolderOf(g_arc.archivePath);
        const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
          ::fsync(dfd);
          ::close(dfd);
        }
      }
    } else {
      ::unlink(g_arc.workPath.c_str());
    }
  }
  struct stat st;
  if (!g_arc.archivePath.empty() && ::stat(g_arc.archivePath.c_str(), &st) == 0 && st.st_size == 0)
    ::unlink(g_arc.archivePath.c_str());
  g_arc = ArchiveState{};
  s.archiveOpen = false;
  event(nullptr, kArqEvClosed, 0);
  return result;
}

}  // namespace vr
