// The archive engine's file operations: engine file table, entry headers,
// CRC checks, and the queued add and extract requests of one archive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/arq/arqcoder.h"
#include "core/arq/arqengine.h"
#include "core/arq/arqstate.h"
#include "core/vrbeneath.h"
#include "core/vrdurable.h"
#include "core/vrfirmguard.h"
#include "core/vrtrace.h"
#include "core/vrworkrecord.h"
#include "platform/vrfileid.h"
#include "platform/vrle.h"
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
// addOneFile's answer for a name that is no regular file, or is the archive
// or its work file: passed over, not counted as added.
constexpr int kArqLeftOut = 1;
constexpr size_t kCrcChunk = 8192;

struct Slot {
  std::FILE* fp = nullptr;
  std::string path;  // native path
  // Where the data of the entry whose header was read last starts (-1 when
  // none was read whole): the reads of an entry's data start there, and the
  // next header lies its packed size further on, wherever the reads left
  // the stream.
  long dataStart = -1;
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
  bool deferSync = false;  // extracted files are put in place in batches (MemberBatch)
  bool accepting = false;  // requests may still be queued
  std::string archivePath;  // native
  std::string workPath;     // native
  // A writable archive's folder, opened through real folders only: the
  // archive is read, the work file made and renamed over it, in this very
  // folder, whatever is put at their names meanwhile.
  int folderFd = -1;
  std::string archiveLeaf;  // the names in that folder
  std::string workLeaf;
  std::string workPlace;  // the work file's program form
  // The files themselves, as opened (device, inode), never added to
  // themselves.
  std::pair<uint64_t, uint64_t> archiveId{0, 0};
  std::pair<uint64_t, uint64_t> workId{0, 0};
  // The work file's permission bits: never more open than the most private
  // file whose data it holds.
  mode_t workMode = 0600;
  int archiveHandle = -1;
  int workHandle = -1;
  // Where the entry addOneFile wrote last ends in the work file, while
  // nothing else has moved its position since (else -1): asking the stream
  // costs a system call per file.
  long workEnd = -1;
  std::vector<Request> queue;
  // One encoder for every file an archive's pass adds: its tables are made
  // once, not per file.
  std::unique_ptr<arq::Lh4Encoder> encoder;
};
ArchiveState g_arc;
unsigned g_workCounter = 0;

// Decoded data of -lh4- entries that arqVerifyEntry proved, kept for the
// extraction that follows from the same, unchanged archive file: each entry
// is decoded once. At most keptBudget() in all; an entry taken is dropped, and
// what is left goes when the archive is closed.
struct KeptKey {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t changedNs = 0;
  long offset = 0;
  uint32_t crc = 0, packed = 0, unpacked = 0;
  bool operator<(const KeptKey& o) const {
    return std::tie(device, inode, size, changedNs, offset, crc, packed, unpacked) <
           std::tie(o.device, o.inode, o.size, o.changedNs, o.offset, o.crc, o.packed, o.unpacked);
  }
};
// An eighth of the machine's memory, at least 64 MB and at most 512 MB: a
// data folder of a few hundred megabytes is decoded once whole.
size_t keptBudget() {
  static const size_t budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    return static_cast<size_t>(std::clamp<uint64_t>(memory / 8, uint64_t{64} << 20, uint64_t{512} << 20));
  }();
  return budget;
}
// Kept entries' bytes: an entry of up to kArenaLargest bytes is cut from
// large blocks asked of the system in one piece each (in huge pages where it
// gives them: the many small members of a restore would otherwise each cost
// page faults of their own), a larger one is a buffer of its own. Every
// block goes when the kept entries are dropped.
class KeptArena {
 public:
  static constexpr size_t kBlock = size_t{32} << 20;
  static constexpr size_t kArenaLargest = size_t{1} << 20;

  KeptArena() = default;
  KeptArena(const KeptArena&) = delete;
  KeptArena& operator=(const KeptArena&) = delete;
  ~KeptArena() { release(); }

  // n bytes (n <= kArenaLargest), or null when the system has none.
  uint8_t* take(size_t n) {
    if (blocks_.empty() || kBlock - used_ < n) {
      void* p = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return nullptr;
      ::madvise(p, kBlock, MADV_HUGEPAGE);  // a hint: refused where there are none
      blocks_.push_back(static_cast<uint8_t*>(p));
      used_ = 0;
    }
    uint8_t* at = blocks_.back() + used_;
    used_ += (n + 15) & ~size_t{15};
    return at;
  }

  void release() {
    for (uint8_t* b : blocks_) ::munmap(b, kBlock);
    blocks_.clear();
    used_ = 0;
  }

 private:
  std::vector<uint8_t*> blocks_;
  size_t used_ = 0;
};
KeptArena g_keptArena;

struct KeptData {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  std::vector<uint8_t> own;  // a large entry's
};
std::map<KeptKey, KeptData> g_kept;
size_t g_keptBytes = 0;

// The archive's status as the pass over its entries saw it at its start: a
// pass reads the entries in file order, so an offset not past the last one
// asked about starts a new pass and looks again. (The stored bytes of a kept
// entry are read for their CRC at the extraction all the same.)
struct PassStat {
  std::FILE* fp = nullptr;
  long lastOffset = -1;
  struct stat st {};
};
PassStat g_passStat;

// Whether the caller's folder of a pass over an archive's entries (the
// folderFd of arqCheckTarget) may be written in, asked once per pass: the
// caller keeps that folder open for the pass, which starts anew at
// arqReadFirstEntry.
struct CallerFolderWritable {
  int fd = -1;
  bool writable = false;
};
CallerFolderWritable g_callerFolderWritable;

bool folderWritable(int at, int callerFd) {
  if (at < 0 || at != callerFd) return ::faccessat(at, ".", W_OK, 0) == 0;
  if (g_callerFolderWritable.fd != at) g_callerFolderWritable = {at, ::faccessat(at, ".", W_OK, 0) == 0};
  return g_callerFolderWritable.writable;
}

// The key of the entry whose data starts at offset in the open file fp.
bool keptKey(std::FILE* fp, long offset, const ArqEntryInfo& e, KeptKey* k) {
  if (offset < 0) return false;
  if (g_passStat.fp != fp || offset <= g_passStat.lastOffset) {
    g_passStat.fp = nullptr;
    if (::fstat(fileno(fp), &g_passStat.st) != 0) return false;
    g_passStat.fp = fp;
  }
  g_passStat.lastOffset = offset;
  const struct stat& st = g_passStat.st;
  k->device = static_cast<uint64_t>(st.st_dev);
  k->inode = static_cast<uint64_t>(st.st_ino);
  k->size = static_cast<uint64_t>(st.st_size);
  k->changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  k->offset = offset;
  k->crc = e.crc;
  k->packed = e.packedSize;
  k->unpacked = e.unpackedSize;
  return true;
}

void dropKept() {
  g_kept.clear();
  g_keptArena.release();
  g_keptBytes = 0;
  g_passStat = PassStat{};
}

// ---------------------------------------------------------------------------
// Little helpers.

std::FILE* slotFile(int h) {
  if (h < 0 || h >= kSlots) return nullptr;
  return g_slots[h].fp;
}

int takeSlot(std::FILE* fp, const std::string& path) {
  for (int i = 0; i < kSlots; ++i) {
    if (!g_slots[i].fp) {
      g_slots[i].fp = fp;
      g_slots[i].path = path;
      g_slots[i].dataStart = -1;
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

// The system's error of the last write or creation that failed (see
// arqLastSystemError).
int g_systemError = 0;

bool isFull(int err) { return err == ENOSPC || err == EDQUOT; }

// Notes errno as the cause of a failed write or creation; false.
bool noteFailure() {
  if (errno != 0) g_systemError = errno;
  return false;
}

// The program form of leaf in the folder folderPlace ("" the data folder).
std::string inFolder(const std::string& folderPlace, const std::string& leaf) {
  return folderPlace.empty() ? leaf : folderPlace + "\\" + leaf;
}

// The durable record of the work names the engine makes (arqSetWorkRecord):
// each name is written down before its file is made (a folder's next names
// many at a time, each free when written down), the identities of what
// stands at the names once known, and the names are dropped once their
// files are gone. A later start removes only what the record names.
class WorkNames {
 public:
  void use(const std::string& programPath) {
    finish();
    if (programPath.empty()) return;
    record_ = std::make_unique<WorkRecord>(programPath);
    record_->load();
  }
  bool active() const { return record_ != nullptr; }

  // The next work name (a leaf) for the folder dirfd, whose program form
  // is folderPlace; written down before it is returned. Empty when the
  // record could not be written.
  std::string next(int dirfd, const std::string& folderPlace) {
    std::deque<std::string>& pool = pool_[folderPlace];
    if (pool.empty()) {
      // A folder that takes many names is given more at a time (up to a
      // batch's worth): one durable write for many members.
      size_t& ahead = ahead_[folderPlace];
      ahead = ahead == 0 ? kFirstAhead : std::min(ahead * 2, kMostAhead);
      std::vector<std::string> places;
      for (int tries = 0; tries < 65534 && pool.size() < ahead; ++tries) {
        g_workCounter = g_workCounter % 99999 + 1;
        char name[32];
        std::snprintf(name, sizeof name, "CX%05u.$$$", g_workCounter);
        struct stat st;
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
        if (record_->find(inFolder(folderPlace, name)) != nullptr) continue;
        pool.emplace_back(name);
        places.push_back(inFolder(folderPlace, name));
      }
      if (places.empty() || record_->add(places) != 0) {
        pool.clear();
        return {};
      }
    }
    std::string leaf = std::move(pool.front());
    pool.pop_front();
    return leaf;
  }
  // A name taken from the pool whose file was never made (taken meanwhile):
  // dropped with the rest at the end.
  void unused(const std::string& place) { unused_.push_back(place); }
  // The identities now at names (one durable write). 0 or an errno.
  int identify(const std::vector<WorkRecord::Entry>& named) {
    return record_ == nullptr || named.empty() ? 0 : record_->setIdentities(named);
  }
  // Names whose files are gone (one durable write).
  void drop(const std::vector<std::string>& places) {
    if (record_ != nullptr && !places.empty()) record_->remove(places);
  }
  // Drops the names written down but never used; the record is let go.
  void finish() {
    if (record_ == nullptr) return;
    std::vector<std::string> left = std::move(unused_);
    for (const auto& [folder, pool] : pool_)
      for (const std::string& leaf : pool) left.push_back(inFolder(folder, leaf));
    drop(left);
    pool_.clear();
    ahead_.clear();
    unused_.clear();
    record_.reset();
  }

 private:
  static constexpr size_t kFirstAhead = 64;
  static constexpr size_t kMostAhead = 1024;
  std::unique_ptr<WorkRecord> record_;
  std::map<std::string, std::deque<std::string>> pool_;
  std::map<std::string, size_t> ahead_;
  std::vector<std::string> unused_;
};
WorkNames g_workNames;
// The record the archives opened from now on use (arqSetWorkRecord).
std::string g_workRecordPath;

// A work file "CXnnnnn.$$$" created exclusively (never through a symbolic
// link) with permission bits mode, less the process umask. The name is taken
// relative to the folder dirfd (AT_FDCWD for the working folder) behind
// prefix ("" or a folder ending in "/"). Returns prefix + name, the file
// open in *fd, or empty. folderPlace: where given and a work record is in
// use, the folder's program form: the name is one the record holds.
std::string createWorkFdAt(int dirfd, const std::string& prefix, mode_t mode, int* fd,
                           const std::string* folderPlace = nullptr) {
  VR_TRACE("arq::createWorkFdAt");
  if (folderPlace != nullptr && g_workNames.active()) {
    for (int tries = 0; tries < 256; ++tries) {
      const std::string leaf = g_workNames.next(dirfd, *folderPlace);
      if (leaf.empty()) break;
      requireFirm();
      *fd = ::openat(dirfd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (*fd >= 0) return leaf;
      g_workNames.unused(inFolder(*folderPlace, leaf));
      if (errno != EEXIST) {
        noteFailure();
        break;
      }
    }
    *fd = -1;
    return {};
  }
  for (int tries = 0; tries < 65534; ++tries) {
    g_workCounter = g_workCounter % 99999 + 1;
    char name[32];
    std::snprintf(name, sizeof name, "CX%05u.$$$", g_workCounter);
    const std::string path = prefix + name;
    requireFirm();
    *fd = ::openat(dirfd, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (*fd < 0) {
      if (errno == EEXIST) continue;
      noteFailure();
      return {};
    }
    return path;
  }
  *fd = -1;
  return {};
}

// The same, the file open as a stream in *out.
std::string createWorkFileAt(int dirfd, const std::string& prefix, mode_t mode, std::FILE** out,
                             const std::string* folderPlace = nullptr) {
  int fd = -1;
  const std::string path = createWorkFdAt(dirfd, prefix, mode, &fd, folderPlace);
  if (path.empty()) return {};
  *out = ::fdopen(fd, "w+b");
  if (!*out) {
    ::close(fd);
    ::unlinkat(dirfd, path.c_str(), 0);
    return {};
  }
  return path;
}

std::pair<uint64_t, uint64_t> fileId(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Gives the open file fd the permission bits mode; true also where the file
// system keeps no modes of its own but the file is no more open than mode.
bool setWorkMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return true;
  struct stat st;
  return ::fstat(fd, &st) == 0 && (st.st_mode & 0777 & ~mode) == 0;
}

// Limits the archive's work file to the permission bits of a file whose data
// goes into it (its owner keeps reading and writing it), before that data is
// written. False when the file would stay more open.
bool narrowWorkMode(uint32_t fileMode) {
  const mode_t next = g_arc.workMode & ((static_cast<mode_t>(fileMode) & 0777) | S_IRUSR | S_IWUSR);
  if (next == g_arc.workMode) return true;
  std::FILE* out = slotFile(g_arc.workHandle);
  if (out == nullptr || !setWorkMode(fileno(out), next)) return false;
  g_arc.workMode = next;
  return true;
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
  le::put16(&h[6], static_cast<uint32_t>(storedName.size()));
  std::memcpy(&h[8], storedName.data(), storedName.size());
  uint8_t* q = &h[8 + storedName.size()];
  le::put32(q + 0, e.modTime);
  le::put16(q + 4, static_cast<uint16_t>(e.mode));
  le::put16(q + 6, e.userId);
  le::put16(q + 8, e.groupId);
  le::put32(q + 10, e.packedSize);
  le::put32(q + 14, e.unpackedSize);
  le::put32(q + 18, e.crc);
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
  long& dataStart = g_slots[e->archiveHandle].dataStart;
  dataStart = -1;
  uint8_t fixed[8];
  const size_t got = std::fread(fixed, 1, 8, fp);
  if (got != 8 || std::memcmp(fixed, kMagic, 4) != 0) {
    return std::ftell(fp) <= 0 ? kArqNotArchive : kArqBadHeader;
  }
  e->madeBy = fixed[4];
  e->needed = fixed[5];
  const uint32_t major = fixed[5] >> 4, minor = fixed[5] & 15;
  if (major > 3 || (major == 3 && minor > 1)) return kArqNewerVersion;
  const uint32_t n = le::get16(&fixed[6]);
  if (n > static_cast<uint32_t>(kArqMaxNameLen)) {
    e->nameLength = 0;
    return kArqBadHeader;
  }
  e->nameLength = n;
  char name[kArqMaxNameLen + 1] = {};
  if (n && std::fread(name, 1, n, fp) != n) return kArqBadHeader;
  uint8_t rest[33];
  if (std::fread(rest, 1, 33, fp) != 33) return kArqBadHeader;
  e->modTime = le::get32(rest);
  e->mode = static_cast<int16_t>(le::get16(rest + 4));
  e->userId = le::get16(rest + 6);
  e->groupId = le::get16(rest + 8);
  e->packedSize = le::get32(rest + 10);
  e->unpackedSize = le::get32(rest + 14);
  e->crc = le::get32(rest + 18);
  e->method = rest[22];
  e->hostCode = rest[23];
  e->flags = rest[24];
  e->reserved = rest[25];
  std::memcpy(e->checkData, rest + 26, 4);
  e->checkByte = rest[30];
  e->extraLength = le::get16(rest + 31);
  if (e->extraLength && std::fseek(fp, e->extraLength, SEEK_CUR) != 0) return kArqBadHeader;
  for (uint32_t i = 0; i < n; ++i) e->name[i] = name[i] == '/' ? '\\' : name[i];
  e->name[n] = '\0';
  if (n == 0) return kArqEndOfArchive;
  dataStart = std::ftell(fp);
  return kArqOk;
}

bool writeAll(std::FILE* fp, const void* p, size_t n) {
  requireFirm();
  errno = 0;
  return n == 0 || std::fwrite(p, 1, n, fp) == n || noteFailure();
}

// Moves the work file's position to offset. The move first writes out what
// the stream holds: a write that finds no room may fail only here, and its
// cause is noted as any failed write's.
bool seekWork(std::FILE* fp, long offset) {
  errno = 0;
  return std::fseek(fp, offset, SEEK_SET) == 0 || noteFailure();
}

// Where the data of the entry last read through handle starts: as its
// header reading noted, else the stream's position.
long entryDataStart(int handle, std::FILE* fp) {
  const long noted = g_slots[handle].dataStart;
  return noted >= 0 ? noted : std::ftell(fp);
}

// Moves the archive's read position to offset. A short way ahead is read
// over (the bytes are mostly in the stream's buffer already, where a seek
// costs a system call every time); anything else is a seek.
bool seekArchive(std::FILE* fp, long offset) {
  constexpr long kReadOver = 4096;
  const long at = std::ftell(fp);
  if (at == offset) return true;
  if (at >= 0 && offset > at && offset - at <= kReadOver) {
    char scratch[kReadOver];
    const size_t n = static_cast<size_t>(offset - at);
    if (std::fread(scratch, 1, n, fp) == n) return true;
  }
  return std::fseek(fp, offset, SEEK_SET) == 0;
}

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

// Makes the missing folders of a native folder path one level at a time
// (each level is the path's prefix up to a separator); below the data folder
// through real folders only, with the folder's sharing.
bool makeFolders(const std::string& nativeFolder) {
  VR_TRACE("arq::makeFolders");
  size_t k = !nativeFolder.empty() && nativeFolder[0] == '/' ? 1 : 0;
  while (k < nativeFolder.size()) {
    const size_t e = nativeFolder.find('/', k);
    const size_t stop = e == std::string::npos ? nativeFolder.size() : e;
    if (stop > k) {
      const std::string level = nativeFolder.substr(0, stop);
      const int made = makeDirBeneath(level);
      if (made != 0 && made != EEXIST) return false;
      const int fd = openBeneath(level, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return false;
      ::close(fd);
    }
    if (e == std::string::npos) break;
    k = e + 1;
  }
  return true;
}

// A file descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The folders a pass over an archive's entries walked to from the caller's
// folder (the folderFd of arqCheckTarget), by their components as the
// entries name them: the members of one folder are many, and the walk to it
// is made once per pass (arqReadFirstEntry starts a pass, arqFileClose ends
// it). At most kWalkedKept folders, each held open.
struct WalkedFolder {
  UniqueFd fd;
  std::string walked;  // program form, as the walk found the names on disk
  int writable = -1;   // unknown yet
};
struct WalkedFolders {
  int callerFd = -1;
  std::map<std::vector<std::string>, WalkedFolder> byParts;
};
constexpr size_t kWalkedKept = 64;
WalkedFolders g_walked;

bool knownWritable(WalkedFolder* w) {
  if (w->writable < 0) w->writable = ::faccessat(w->fd.get(), ".", W_OK, 0) == 0 ? 1 : 0;
  return w->writable == 1;
}

// The name under which name exists in the folder dirfd, whatever its case:
// an exact match wins, otherwise the first case-variant in byte order (the
// path layer's rule). name itself when there is no such entry.
// The names of a folder by their folded form (the first in byte order of
// those alike), read once and kept while the folder is unchanged: looking
// up every new file of a restore in its folder takes one scan of it, not
// one per file.
struct FolderNames {
  int64_t changedNs = 0;  // the folder's modification time when listed
  std::unordered_map<std::string, std::string> byFolded;
};
std::map<std::pair<uint64_t, uint64_t>, FolderNames> g_folderNames;

std::string folded(std::string_view n) {
  std::string out(n);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int64_t modifiedNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void noteName(FolderNames& f, const std::string& name) {
  auto [it, added] = f.byFolded.emplace(folded(name), name);
  if (!added && name < it->second) it->second = name;
}

// After this engine put name in place in the folder: the listing holds it
// and stays valid (nothing else changed the folder meanwhile, as far as the
// engine can tell).
void noteNewNames(int dirfd, const std::vector<std::string>& names) {
  if (names.empty()) return;
  struct stat st;
  if (::fstat(dirfd, &st) != 0) return;
  const auto it = g_folderNames.find({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  if (it == g_folderNames.end()) return;
  for (const std::string& name : names) noteName(it->second, name);
  it->second.changedNs = modifiedNs(st);
}
void noteNewName(int dirfd, const std::string& name) { noteNewNames(dirfd, {name}); }

// The name in the folder, as said above its listing's cache. With found
// given, *found tells whether the returned name exists (not following a
// symbolic link) and *entry holds its status then: the caller needs no
// second look.
std::string nameInFolder(int dirfd, const std::string& name, struct stat* entry = nullptr, bool* found = nullptr) {
  VR_TRACE("arq::nameInFolder");
  struct stat own;
  struct stat* const es = entry ? entry : &own;
  if (found) *found = false;
  if (::fstatat(dirfd, name.c_str(), es, AT_SYMLINK_NOFOLLOW) == 0) {
    if (found) *found = true;
    return name;
  }
  struct stat st;
  if (::fstat(dirfd, &st) != 0) return name;
  FolderNames& f = g_folderNames[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}];
  if (f.changedNs != modifiedNs(st) || f.byFolded.empty()) {
    // Stamped before the scan: a change during it is seen at the next call.
    f = FolderNames{};
    f.changedNs = modifiedNs(st);
    const int listFd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return name;
    DIR* d = ::fdopendir(listFd);
    if (!d) {
      ::close(listFd);
      return name;
    }
    while (dirent* de = ::readdir(d)) {
      const std::string_view n(de->d_name);
      if (n == "." || n == "..") continue;
      noteName(f, std::string(n));
    }
    ::closedir(d);
  }
  const auto it = f.byFolded.find(folded(name));
  if (it == f.byFolded.end()) return name;
  if (found) *found = ::fstatat(dirfd, it->second.c_str(), es, AT_SYMLINK_NOFOLLOW) == 0;
  return it->second;
}

enum class FolderWalk {
  kOpened,   // *out holds the folder
  kMissing,  // a folder does not exist (and was not to be created)
  kLinked,   // a component is a symbolic link: never followed
  kFailed,   // a component is no folder or cannot be opened or made
};

// Gives a file or folder fd just made in the folder dirfd exactly the
// permission bits mode, whatever the umask took (a folder keeps the
// set-group-ID bit the kernel gave it), and dirfd's group where the process
// may give it. False when the mode could not be set; where the file system
// keeps no modes of its own, what the kernel made (mode less the umask,
// never more open) stands.
// folderStat, when given, is dirfd's status, already at hand.
bool shareMade(int fd, int dirfd, mode_t mode, const struct stat* folderStat = nullptr,
               const struct stat* fileStat = nullptr) {
  requireFirm();
  struct stat st, folder;
  if (fileStat != nullptr) st = *fileStat;
  else if (::fstat(fd, &st) != 0) return false;
  if (folderStat) folder = *folderStat;
  if ((folderStat || ::fstat(dirfd, &folder) == 0) && folder.st_gid != st.st_gid &&
      ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) == 0 && ::fstat(fd, &st) != 0)
    return false;
  const mode_t want = (mode & 0777) | (S_ISDIR(st.st_mode) ? (st.st_mode & S_ISGID) : 0);
  return (st.st_mode & 07777) == want || ::fchmod(fd, want) == 0;
}

// Opens the folder that the components name below the folder base, one level
// at a time and never following a symbolic link, so that an entry cannot be
// steered out of its destination by a link planted there. Missing folders
// are made when create is set, with the permission bits folderMode.
FolderWalk openFolderBelow(int base, const std::vector<std::string>& parts, bool create, UniqueFd* out,
                           mode_t folderMode = 0777) {
  VR_TRACE("arq::openFolderBelow");
  UniqueFd cur(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!cur.valid()) return FolderWalk::kFailed;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (const std::string& part : parts) {
    const std::string n = nameInFolder(cur.get(), part);
    int fd = ::openat(cur.get(), n.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      if (!create) return FolderWalk::kMissing;
      requireFirm();
      const bool made = ::mkdirat(cur.get(), n.c_str(), folderMode) == 0;
      if (!made && errno != EEXIST) {
        noteFailure();
        return FolderWalk::kFailed;
      }
      fd = ::openat(cur.get(), n.c_str(), kFlags);
      if (made && fd >= 0) shareMade(fd, cur.get(), folderMode);
    }
    if (fd < 0) {
      struct stat st;
      if (::fstatat(cur.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return FolderWalk::kLinked;
      return FolderWalk::kFailed;
    }
    cur.reset(fd);
  }
  *out = std::move(cur);
  return FolderWalk::kOpened;
}

// The folder an entry is written into: the request's folder itself when the
// entry has no folders of its own (used as it is, not opened again), else
// the folder the walk below it opened.
class EntryFolder {
 public:
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    owned_.reset();
    fd_ = -1;
  }
  FolderWalk walk(int base, const std::vector<std::string>& parts, bool create, mode_t folderMode = 0777) {
    reset();
    if (parts.empty()) {
      fd_ = base;
      return FolderWalk::kOpened;
    }
    const FolderWalk w = openFolderBelow(base, parts, create, &owned_, folderMode);
    if (w == FolderWalk::kOpened) fd_ = owned_.get();
    return w;
  }

 private:
  UniqueFd owned_;
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Adding one file into the work file.

bool alreadyCompressedKind(const std::string& name) {
  static const std::string kKinds = ".ARQ.ZIP.ZOO.ARC.ARJ.LBR.PAK.LZH.CAB";
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  return kKinds.find(name.substr(name.size() - 4)) != std::string::npos;
}

// Adds one file. Returns 0, a negative error (write failure, no memory), or
// kArqCancelled when the callback set the cancel word at any event of the
// file.
// dirFd: where not negative, the folder that holds the file, opened as
// openBeneath opens a folder, and leaf the file's name on disk in it: the
// file is opened from it alone, never through a link at its name.
int addOneFile(const std::string& nativePath, const std::string& storedName, bool replacing, int dirFd = -1,
               const std::string& leaf = std::string()) {
  VR_TRACE("arq::addOneFile");
  std::FILE* out = slotFile(g_arc.workHandle);
  ArqEntryInfo e;
  std::snprintf(e.name, sizeof e.name, "%s", storedName.c_str());
  for (char* c = e.name; *c; ++c)
    if (*c == '/') *c = '\\';
  e.nameLength = static_cast<uint32_t>(storedName.size());

  // Opened where it is read, through real folders only and never through a
  // link at its name (another user of the data folder may have put one in
  // the file's place since the listing: what it points at is never read, and
  // the archive stops there), without waiting (a FIFO or a device is refused,
  // never read); taken only when the very file opened is a regular file and
  // neither the archive nor its work file.
  constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd in(dirFd >= 0 ? ::openat(dirFd, leaf.c_str(), kReadFlags | O_NOFOLLOW)
                         : openBeneath(nativePath, kReadFlags));
  if (!in.valid()) {
    const int err = errno;
    if (err == ELOOP) {
      event(&e, kArqEvLinked, 0);
      return kArqLinked;
    }
    // Gone since the listing, or no file: passed over as before; any other
    // failure is left to the caller's listing, which finds the file missing
    // from the archive.
    return err == ENOENT || err == ENOTDIR || err == ENXIO ? kArqLeftOut : kArqOk;
  }
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kArqLeftOut;
  if (fileId(st) == g_arc.archiveId || fileId(st) == g_arc.workId) return kArqLeftOut;
  if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) return kArqOk;  // cannot be described
  event(&e, replacing ? kArqEvReplace : kArqEvCompress, 0);
  if (e.cancel) return kArqCancelled;
  // Reads fill the buffer up to the end of the file; the end, once seen, is
  // not asked for again. A read that comes short exactly at the size the
  // file had when opened is taken as its end (as tar does), without a
  // further read to be told so.
  bool atEnd = false;
  uint64_t readSoFar = 0;
  const uint64_t openedSize = static_cast<uint64_t>(st.st_size);
  auto readIn = [&](uint8_t* d, size_t n) -> long {
    size_t got = 0;
    while (got < n && !atEnd) {
      const ssize_t r = ::read(in.get(), d + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) atEnd = true;
      got += static_cast<size_t>(r);
      readSoFar += static_cast<uint64_t>(r);
      if (got < n && readSoFar == openedSize) atEnd = true;
    }
    return static_cast<long>(got);
  };

  if (!narrowWorkMode(st.st_mode)) return kArqWriteError;
  e.madeBy = kMadeBy;
  e.needed = kNeeded;
  e.hostCode = kHostCode;
  e.method = kArqMethodLh4;
  e.modTime = static_cast<uint32_t>(st.st_mtime);
  e.mode = static_cast<int16_t>(st.st_mode & 0xFFFF);
  e.unpackedSize = static_cast<uint32_t>(st.st_size);
  const long start = g_arc.workEnd >= 0 ? g_arc.workEnd : std::ftell(out);
  g_arc.workEnd = -1;
  if (start < 0) return kArqWriteError;
  const std::string stored = storedForm(storedName);
  std::vector<uint8_t> hdr = makeHeader(e, stored);
  // A small file is packed in memory and written once, header first: no
  // going back over the work file to fill in its header.
  constexpr uint64_t kPackedInMemory = uint64_t{1} << 20;
  bool inMemory = static_cast<uint64_t>(st.st_size) <= kPackedInMemory;
  std::vector<uint8_t> packedBytes;
  if (!inMemory && !writeAll(out, hdr.data(), hdr.size())) return kArqWriteError;
  const long dataStart = start + static_cast<long>(hdr.size());

  uint64_t readBytes = 0;
  uint32_t crc = 0;
  uint64_t packed = 0;
  bool compressed = false;
  bool cancelled = false;
  if (!alreadyCompressedKind(storedName)) {
    bool writeFailed = false;
    if (!g_arc.encoder) g_arc.encoder = std::make_unique<arq::Lh4Encoder>();
    const arq::CoderStatus status = g_arc.encoder->encode(
        [&](uint8_t* d, size_t n) -> long {
          const long r = readIn(d, n);
          if (r > 0) readBytes += static_cast<uint64_t>(r);
          return r;
        },
        [&](const uint8_t* p, size_t n) {
          if (inMemory && packedBytes.size() + n > 4 * kPackedInMemory) {
            // The file grew while it was read: on through the work file.
            if (!writeAll(out, hdr.data(), hdr.size()) || !writeAll(out, packedBytes.data(), packedBytes.size())) {
              writeFailed = true;
              return false;
            }
            inMemory = false;
            packedBytes = {};
          }
          if (inMemory && packed + n < 0xFFFFFFFFull) {
            packedBytes.insert(packedBytes.end(), p, p + n);
          } else if (inMemory || packed + n >= 0xFFFFFFFFull || !writeAll(out, p, n)) {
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
  if (!compressed && inMemory) {
    // Stored after all: through the work file as a large file is.
    inMemory = false;
    packedBytes.clear();
    if (!writeAll(out, hdr.data(), hdr.size())) {
      std::fseek(out, start, SEEK_SET);
      return kArqWriteError;
    }
  }
  if (!compressed) {
    // Store the bytes as they are.
    atEnd = false;
    readSoFar = 0;
    if (!seekWork(out, dataStart) || ::lseek(in.get(), 0, SEEK_SET) != 0) {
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
      const long got = readIn(chunk.data(), chunk.size());
      if (got < 0) {
        std::fseek(out, start, SEEK_SET);
        return kArqReadError;
      }
      if (got == 0) break;
      const size_t r = static_cast<size_t>(got);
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
  if (inMemory) {
    if (!writeAll(out, hdr.data(), hdr.size()) || !writeAll(out, packedBytes.data(), packedBytes.size())) {
      std::fseek(out, start, SEEK_SET);
      return kArqWriteError;
    }
  } else {
    if (!seekWork(out, start) || !writeAll(out, hdr.data(), hdr.size()) ||
        !seekWork(out, dataStart + static_cast<long>(packed))) {
      std::fseek(out, start, SEEK_SET);
      return kArqWriteError;
    }
  }
  g_arc.workEnd = dataStart + static_cast<long>(packed);
  event(&e, kArqEvAdded, 0);
  return e.cancel ? kArqCancelled : kArqOk;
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

// Splits an entry's path below its destination folder ("A\B\C.DAT") into
// its folders and its file name. False when a component is empty, "." or
// "..", which cutting a long name down can leave behind.
bool splitBelow(const std::string& relative, std::vector<std::string>* folders, std::string* leaf) {
  folders->clear();
  size_t k = 0;
  for (;;) {
    const size_t e = relative.find('\\', k);
    const std::string part = relative.substr(k, e == std::string::npos ? std::string::npos : e - k);
    if (part.empty() || part == "." || part == "..") return false;
    if (e == std::string::npos) {
      *leaf = part;
      return true;
    }
    folders->push_back(part);
    k = e + 1;
  }
}

// The permission bits of the folder whose sharing what a restore makes in the
// request's folder base (native) takes: below the data folder the data
// folder's, elsewhere that folder's own.
mode_t sharingFolderMode(int base, const std::string& native) {
  struct stat st;
  if (isBeneath(native)) return ::stat(".", &st) == 0 ? (st.st_mode & 0777) : 0777;
  return ::fstat(base, &st) == 0 ? (st.st_mode & 0777) : 0777;
}

// Permission bits of a restored file: the stored permission bits without
// set-id and sticky bits, no more open than the sharing folder's bits (read
// and write as newFileMode() gives them to new files; execute where the
// folder gives search), and always read and write for the owner. Set on the
// file, never left to the umask.
mode_t restoredMode(int16_t stored, mode_t folderMode) {
  return (static_cast<mode_t>(static_cast<uint16_t>(stored)) & folderMode & 0777) | S_IRUSR | S_IWUSR;
}

// An entry whose destination lies outside its folder (a ".." component, or a
// symbolic link on the way) is passed over with event 54.
int refuseName(ArqEntryInfo* e, int* badNames) {
  ++*badNames;
  event(e, kArqEvBadName, 0);
  return kArqOk;
}

// Decides about an existing destination leaf in the folder dirfd: true when
// it may be overwritten (asking the existing-file query when installed),
// false when it is skipped (event 48, twice when it stays unwritable).
bool mayOverwrite(ArqEntryInfo* e, int dirfd, const std::string& leaf, const std::string& dest,
                  const struct stat& seen) {
  VR_TRACE("arq::mayOverwrite");
  // (The first look is the caller's, just taken.)
  bool looked = true;
  auto writable = [&] {
    struct stat st;
    const bool file = std::exchange(looked, false)
                          ? S_ISREG(seen.st_mode)
                          : ::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    return file && ::faccessat(dirfd, leaf.c_str(), R_OK | W_OK, 0) == 0;
  };
  if (writable()) {
    ArqCallback query = arq::engineState().existsCallback;
    if (!query) return true;
    ArqEntryInfo info = *e;
    std::snprintf(info.name, sizeof info.name, "%s", dest.c_str());
    return query(&info, kArqCallbackExists, 0) != 0;
  }
  event(e, kArqEvLocked, 0);
  if (writable()) return true;
  event(e, kArqEvLocked, 1);
  return false;
}

// Writes all n bytes at p to the file descriptor fd.
bool writeFd(int fd, const uint8_t* p, size_t n) {
  requireFirm();
  const int e = durable::writeAll(fd, p, n);
  if (e != 0) g_systemError = e;
  return e == 0;
}

// What takes an entry's bytes as they are decoded, in order: kArqOk to go
// on, anything else ends the decoding with that result.
using EntrySink = std::function<int(const uint8_t*, size_t)>;

// A sink result (no error): the bytes differ from those they were compared
// with; the entry's data were not all read.
constexpr int kEntryDiffers = 1;

// Decodes the entry's data (stored or -lh4-) into sink and checks the CRC of
// every stored byte. Returns 0, the sink's result, or an error, raised as an
// event where the caller must see it.
int decodeEntryData(ArqEntryInfo* e, const EntrySink& sink) {
  VR_TRACE("arq::decodeEntryData");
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
  // Written in pieces of this size, each a progress event.
  constexpr size_t kWriteChunk = size_t{64} << 10;
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(kWriteChunk, std::max<uint64_t>(
                                                                                      e->unpackedSize, kCopyChunk))));
  uint64_t written = 0;
  bool damaged = false;
  if (e->method == kArqMethodStored) {
    event(e, kArqEvStoredBegin, 0);
    if (e->packedSize != e->unpackedSize) damaged = true;
    while (!damaged && packedRead < e->packedSize) {
      event(e, kArqEvExtractProgress, static_cast<int64_t>(written));
      const long r = readPacked(chunk.data(), chunk.size());
      if (r <= 0) {
        damaged = true;
        break;
      }
      if (const int w = sink(chunk.data(), static_cast<size_t>(r)); w != kArqOk) return w;
      written += static_cast<uint64_t>(r);
      if (e->cancel) {
        event(e, kArqCancelled, 0);
        return kArqCancelled;
      }
    }
  } else if (KeptKey key; keptKey(arc, std::ftell(arc), *e, &key) && g_kept.count(key)) {
    // Decoded when it was verified: the stored bytes are read for their CRC
    // only. Dropped once its bytes went whole to the sink (a comparison that
    // found a difference leaves them for the write that follows).
    const auto it = g_kept.find(key);
    const uint8_t* const data = it->second.bytes;
    while (written < e->unpackedSize) {
      event(e, kArqEvExtractProgress, static_cast<int64_t>(written));
      if (e->cancel) {
        event(e, kArqCancelled, 0);
        return kArqCancelled;
      }
      const size_t k = static_cast<size_t>(std::min<uint64_t>(kWriteChunk, e->unpackedSize - written));
      if (const int w = sink(data + written, k); w != kArqOk) return w;
      written += k;
    }
    g_keptBytes -= it->second.size;
    g_kept.erase(it);
    while (!damaged && packedRead < e->packedSize) {
      if (readPacked(chunk.data(), chunk.size()) <= 0) damaged = true;
    }
  } else {
    arq::Lh4Decoder dec(readPacked, e->packedSize, e->unpackedSize);
    while (written < e->unpackedSize) {
      event(e, kArqEvExtractProgress, static_cast<int64_t>(written));
      if (e->cancel) {
        event(e, kArqCancelled, 0);
        return kArqCancelled;
      }
      const size_t k = static_cast<size_t>(std::min<uint64_t>(chunk.size(), e->unpackedSize - written));
      if (dec.decode(chunk.data(), k) != arq::CoderStatus::kOk) {
        damaged = true;
        break;
      }
      if (const int w = sink(chunk.data(), k); w != kArqOk) return w;
      written += k;
    }
    // The CRC covers every stored byte, also those the decoder did not need.
    while (!damaged && packedRead < e->packedSize) {
      if (readPacked(chunk.data(), chunk.size()) <= 0) damaged = true;
    }
  }
  if (damaged || crc != e->crc) {
    event(e, kArqCrcError, crc);
    return kArqCrcError;
  }
  return kArqOk;
}

// Writes the entry's data into the work file work (see decodeEntryData).
int writeEntryData(ArqEntryInfo* e, int work) {
  return decodeEntryData(e,
                         [work](const uint8_t* p, size_t n) { return writeFd(work, p, n) ? kArqOk : kArqWriteError; });
}

// Whether the file fd (opened for reading) holds exactly the entry's bytes:
// kArqOk when it does, kEntryDiffers when it does not, or the decoding's
// error (a damaged entry, raised as its event).
int compareEntryData(ArqEntryInfo* e, int fd) {
  std::vector<uint8_t> have;
  const int r = decodeEntryData(e, [&](const uint8_t* p, size_t n) {
    have.resize(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t k = ::read(fd, have.data() + got, n - got);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return kEntryDiffers;
      got += static_cast<size_t>(k);
    }
    return std::memcmp(have.data(), p, n) == 0 ? kArqOk : kEntryDiffers;
  });
  if (r != kArqOk) return r;
  // Nothing past the entry's end.
  uint8_t extra;
  ssize_t k;
  while ((k = ::read(fd, &extra, 1)) < 0 && errno == EINTR) {
  }
  return k == 0 ? kArqOk : kEntryDiffers;
}

// The folder of the extract requests, opened once for a pass over the
// archive and kept: each entry's walk starts from it instead of opening it
// (and making it) again.
class RequestFolders {
 public:
  // The folder native opened (made first when make is set and it cannot be
  // opened), or -1.
  int open(const std::string& native, bool make) {
    if (fd_.valid() && native == native_) return fd_.get();
    // Through real folders only below the data folder.
    fd_.reset(openBeneath(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.valid() && make && makeFolders(native))
      fd_.reset(openBeneath(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    native_ = fd_.valid() ? native : std::string();
    statted_ = fd_.valid() && ::fstat(fd_.get(), &stat_) == 0;
    if (fd_.valid()) sharing_ = sharingFolderMode(fd_.get(), native);
    spaceKnown_ = false;
    return fd_.get();
  }

  // The permission bits of the folder whose sharing what is made in the
  // folder opened last takes (see sharingFolderMode).
  mode_t sharing() const { return sharing_; }

  // The status of the folder fd when it is the request's folder, else null.
  const struct stat* statOf(int fd) const { return statted_ && fd == fd_.get() ? &stat_ : nullptr; }

  // Whether the file system of the folder fd has room for bytes more. In the
  // request's folder the free space is asked once and counted down by what
  // is written, asked again after every 64 files or 16 MB, and whenever the
  // count says there is no room.
  bool roomFor(int fd, uint64_t bytes) {
    const bool own = fd == fd_.get();
    if (!own || !spaceKnown_ || space_ < bytes || ++sinceAsked_ > 64 || spentSinceAsked_ > (uint64_t{16} << 20)) {
      struct statvfs vfs;
      if (::fstatvfs(fd, &vfs) != 0) return false;
      const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
      if (!own) return free >= bytes;
      space_ = free;
      spaceKnown_ = true;
      sinceAsked_ = 0;
      spentSinceAsked_ = 0;
    }
    if (space_ < bytes) return false;
    space_ -= bytes;
    spentSinceAsked_ += bytes;
    return true;
  }

 private:
  std::string native_;
  UniqueFd fd_;
  mode_t sharing_ = 0700;
  struct stat stat_ {};
  bool statted_ = false;
  bool spaceKnown_ = false;
  uint64_t space_ = 0;
  int sinceAsked_ = 0;
  uint64_t spentSinceAsked_ = 0;
};

// An existing file that already is what extracting the entry would make
// (the same bytes, its own and only name, this user's) is kept as it is: its
// permission bits, group and modification time are given as a new file's
// would be, and it counts as extracted (kArqOk). kEntryDiffers when it is
// not (the archive's position is back at the entry's data, for the write),
// or an error of the entry's data (raised as its event). Neither a work file
// nor a rename for the many files a restore finds unchanged.
int keepIfRestored(ArqEntryInfo* e, int dirfd, const std::string& leaf, const struct stat& seen,
                   RequestFolders* requestFolders) {
  VR_TRACE("arq::keepIfRestored");
  if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1 || static_cast<uint64_t>(seen.st_size) != e->unpackedSize ||
      seen.st_uid != ::geteuid())
    return kEntryDiffers;
  std::FILE* arc = slotFile(g_arc.archiveHandle);
  const long dataStart = std::ftell(arc);
  if (dataStart < 0) return kEntryDiffers;
  UniqueFd fd(::openat(dirfd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino ||
      !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size != seen.st_size)
    return kEntryDiffers;
  const int same = compareEntryData(e, fd.get());
  if (same == kArqOk) {
    const mode_t mode = restoredMode(e->mode, requestFolders->sharing());
    const bool timed = st.st_mtim.tv_sec == static_cast<time_t>(e->modTime) && st.st_mtim.tv_nsec == 0;
    const struct timespec times[2] = {{static_cast<time_t>(e->modTime), 0}, {static_cast<time_t>(e->modTime), 0}};
    if (shareMade(fd.get(), dirfd, mode, requestFolders->statOf(dirfd)) &&
        (timed || ::futimens(fd.get(), times) == 0)) {
      event(e, kArqEvExtracted, 0);
      return kArqOk;
    }
  } else if (same != kEntryDiffers) {
    return same;
  }
  return std::fseek(arc, dataStart, SEEK_SET) == 0 ? kEntryDiffers : kArqReadError;
}

// The program form of the name leaf in the folder of the member dest (the
// member's place as the request names it).
std::string placeBeside(const std::string& dest, const std::string& leaf) {
  const size_t k = dest.find_last_of("\\/");
  return k == std::string::npos ? leaf : dest.substr(0, k + 1) + leaf;
}

// A member written into its work file, to take its place: the folder it is
// in, the work file's name there and its status once written, the name it
// takes, and what stood there when the extraction looked.
struct WrittenMember {
  int dir = -1;
  std::string work, leaf, dest;
  struct stat written {};
  bool replaces = false;  // a regular file stood at leaf
  struct stat old {};
  // With a work record: the identities of the file written and of the one
  // it replaces (platform/vrfileid.h).
  std::string newId, oldId;
};

// The record's entry of the member's work name: the file written, and once
// exchanged the file it replaces.
WorkRecord::Entry recordedWork(const WrittenMember& m) {
  return WorkRecord::Entry{placeBeside(m.dest, m.work), m.oldId.empty() ? m.newId : m.newId + "," + m.oldId};
}

// The old file a member replaced, left at the member's work name by the
// exchange: removed by its identity.
struct ReplacedFile {
  int dir = -1;
  std::string name, place;
  struct stat id {};
};

// Puts the member m in place by the identities of the file written and of
// the file it replaces (core/vrbeneath.h: renameWrittenAt); the tests' hook
// sees the act first. 0, EEXIST (with *met naming what stood in the way) or
// the errno of the failed rename. *old receives the replaced file, left at
// the work name.
int putMemberInPlace(const WrittenMember& m, InTheWay* met, std::optional<ReplacedFile>* old) {
  const std::string workPlace = placeBeside(m.dest, m.work);
  atUse("restore work", workPlace);
  atUse("restore place", m.dest);
  struct stat st;
  const int r = renameWrittenAt(m.dir, m.work, workPlace, m.dir, m.leaf, m.dest, m.written,
                                m.replaces ? &m.old : nullptr, met, &st);
  if (r == 0 && m.replaces && st.st_ino != 0 && st.st_dev == m.old.st_dev && st.st_ino == m.old.st_ino)
    *old = ReplacedFile{m.dir, m.work, workPlace, st};
  return r;
}

// Removes the replaced files by their identities, many at a time: on a file
// system mounted with online discard, the unlink of a file whose blocks
// reached the disk waits for the discard of its blocks (a round trip to the
// device each), so the removals run on threads of their own. start() leaves
// them running (the caller goes on with other work); finish() waits for
// them. False when the firm guard said the folder was taken (the caller
// stops); what another user put at a name stays.
class Removal {
 public:
  Removal() = default;
  Removal(const Removal&) = delete;
  Removal& operator=(const Removal&) = delete;
  ~Removal() { finish(); }

  bool running() const { return !removers_.empty(); }

  void start(std::vector<ReplacedFile> files) {
    finish();
    files_ = std::move(files);
    taken_.store(false);
    const size_t n = files_.size();
    if (n == 0) return;
    const size_t threads = std::max<size_t>(1, std::min<size_t>(kRemovers, n / 8));
    for (size_t t = 0; t < threads; ++t) removers_.emplace_back([this, n, threads, t] { removeFrom(t, n, threads); });
  }

  bool finish() {
    for (std::thread& t : removers_) t.join();
    removers_.clear();
    files_.clear();
    return !taken_.load();
  }

 private:
  static constexpr size_t kRemovers = 16;

  void removeFrom(size_t first, size_t n, size_t step) {
    VR_TRACE("arq::Removal::removeFrom");
    for (size_t i = first; i < n && !taken_.load(); i += step)
      if (removeWrittenAt(files_[i].dir, files_[i].name, files_[i].place, files_[i].id, nullptr, false) == ECANCELED)
        taken_.store(true);
  }

  std::vector<ReplacedFile> files_;
  std::vector<std::thread> removers_;
  std::atomic<bool> taken_{false};
};

bool removeReplaced(std::vector<ReplacedFile> files) {
  VR_TRACE("arq::removeReplaced");
  Removal removal;
  removal.start(std::move(files));
  return removal.finish();
}

// The members a restore extracts (kArqDeferSync), put in place in batches:
// each member is written to a work file of its own, created exclusively
// beside its place, without a sync of its own; once a batch is written, one
// syncfs makes all their bytes durable, then each takes its place by its
// identity, then their folders are synced. So a name never holds a file
// whose bytes a power cut could still take, and the restore pays a few
// syncs per batch instead of one per file.
//
// A member is always a file the restore made: the file it replaces is
// exchanged with it (the member's name holds the new file, the work name the
// old one) and never written into or used again, whatever another process
// holds of it (descriptors, locks, flags). The old files are removed by
// their identities once the batch is in place, many at a time, while the
// next batch is written (each batch's removals are finished, synced and
// their names let go before the next batch takes its places). A stopped
// restore leaves them as work files "CXnnnnn.$$$".
class MemberBatch {
 public:
  MemberBatch() = default;
  MemberBatch(const MemberBatch&) = delete;
  MemberBatch& operator=(const MemberBatch&) = delete;
  ~MemberBatch() { discard(); }

  // Whether the next member in the folder dirfd needs the batch put in
  // place first (it is full, or its folder table is).
  bool fullFor(int dirfd) const {
    if (pending_.size() >= kMaxFiles || bytes_ >= kMaxBytes) return true;
    struct stat st;
    return folders_.size() >= kMaxFolders && ::fstat(dirfd, &st) == 0 && folderIndex(st) < 0;
  }

  // The member e, written whole into its work file (m.dir is the caller's
  // folder descriptor, kept open here as long as the batch needs it;
  // folderStat its status where the caller has it).
  bool add(const ArqEntryInfo& e, WrittenMember m, const struct stat* folderStat = nullptr) {
    struct stat st;
    if (folderStat != nullptr) st = *folderStat;
    else if (::fstat(m.dir, &st) != 0) return false;
    int k = folderIndex(st);
    if (k < 0) {
      UniqueFd own(::fcntl(m.dir, F_DUPFD_CLOEXEC, 0));
      if (!own.valid()) return false;
      folders_.push_back(
          Folder{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), std::move(own)});
      k = static_cast<int>(folders_.size()) - 1;
    }
    m.dir = folders_[static_cast<size_t>(k)].fd.get();
    bytes_ += e.unpackedSize;
    pending_.push_back(Pending{e, static_cast<size_t>(k), std::move(m)});
    return true;
  }

  // Puts the written members in place, in their order: their bytes made
  // durable, each put at its name by its identity, their folders synced,
  // then the files they replaced removed (a member raised kArqEvExtracted
  // once written; one that cannot take its place raises kArqEvCannotReplace
  // here, with EEXIST where something of another stood in the way, noted for
  // the error handler). kArqOk, or kArqWriteError when the bytes could not
  // be made durable (no member put in place). A callback that sets an
  // entry's cancel word stops the rest (removed unplaced); the word is given
  // to current's.
  int flush(ArqEntryInfo* current) {
    VR_TRACE("arq::MemberBatch::flush");
    settle();
    if (pending_.empty()) return kArqOk;
    // What the work names hold, written down before any takes its place.
    std::vector<WorkRecord::Entry> named;
    for (const Pending& p : pending_) named.push_back(recordedWork(p.member));
    if (const int e = g_workNames.identify(named); e != 0) {
      g_systemError = e;
      discard();
      return kArqWriteError;
    }
    std::vector<uint64_t> synced;
    for (const Pending& p : pending_) {
      const Folder& f = folders_[p.folder];
      if (std::find(synced.begin(), synced.end(), f.device) != synced.end()) continue;
      if (::syncfs(f.fd.get()) != 0) {
        noteFailure();
        discard();
        return kArqWriteError;
      }
      synced.push_back(f.device);
    }
    std::vector<bool> touched(folders_.size(), false);
    // The names put in place, by folder: noted once the batch is in place
    // (nothing looks into the folders meanwhile).
    std::vector<std::vector<std::string>> placed(folders_.size());
    std::vector<ReplacedFile> replaced;
    bool stopped = false;
    for (Pending& p : pending_) {
      if (stopped) {
        removeWork(p);
        continue;
      }
      InTheWay met;
      std::optional<ReplacedFile> old;
      const int why = putMemberInPlace(p.member, &met, &old);
      touched[p.folder] = true;
      if (why != 0) {
        removeWork(p);
        if (why == EEXIST && met.found()) noteInTheWay(met);
        event(&p.entry, kArqEvCannotReplace, why);
      } else {
        placed[p.folder].push_back(p.member.leaf);
        if (old) replaced.push_back(std::move(*old));
      }
      if (p.entry.cancel) {
        current->cancel = p.entry.cancel;
        stopped = true;
      }
    }
    for (size_t k = 0; k < folders_.size(); ++k) noteNewNames(folders_[k].fd.get(), placed[k]);
    for (size_t k = 0; k < folders_.size(); ++k)
      if (touched[k]) ::fsync(folders_[k].fd.get());
    // The files replaced go while the next batch is written; their folders
    // stay open for it.
    removing_.places = workPlaces();
    for (size_t k = 0; k < folders_.size(); ++k)
      if (touched[k]) removing_.folders.push_back(std::move(folders_[k].fd));
    removing_.removal.start(std::move(replaced));
    pending_.clear();
    bytes_ = 0;
    folders_.clear();
    return kArqOk;
  }

  // Waits for the removals of the batch put in place last, makes them
  // durable, then lets their names go; stops when the guard said the
  // folder was taken.
  void settle() {
    if (!removing_.removal.running() && removing_.places.empty()) return;
    VR_TRACE("arq::MemberBatch::settle");
    const bool held = removing_.removal.finish();
    // The removals durable before the record lets their names go.
    for (const UniqueFd& fd : removing_.folders) ::fsync(fd.get());
    g_workNames.drop(removing_.places);
    removing_.places.clear();
    removing_.folders.clear();
    if (!held) stopFirmTaken();
  }

  // Removes the work files of the members not put in place (by their
  // identities: what another put at a work name stays).
  void discard() {
    settle();
    for (const Pending& p : pending_) removeWork(p);
    for (const Folder& f : folders_) ::fsync(f.fd.get());
    g_workNames.drop(workPlaces());
    pending_.clear();
    bytes_ = 0;
  }

 private:
  static constexpr size_t kMaxFiles = 1024;
  static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;
  static constexpr size_t kMaxFolders = 64;

  struct Folder {
    uint64_t device = 0, inode = 0;
    UniqueFd fd;
  };
  struct Pending {
    ArqEntryInfo entry;
    size_t folder = 0;
    WrittenMember member;
  };

  std::vector<std::string> workPlaces() const {
    std::vector<std::string> out;
    for (const Pending& p : pending_) out.push_back(placeBeside(p.member.dest, p.member.work));
    return out;
  }

  static void removeWork(const Pending& p) {
    removeWrittenAt(p.member.dir, p.member.work, placeBeside(p.member.dest, p.member.work), p.member.written);
  }

  int folderIndex(const struct stat& st) const {
    for (size_t k = 0; k < folders_.size(); ++k)
      if (folders_[k].device == static_cast<uint64_t>(st.st_dev) &&
          folders_[k].inode == static_cast<uint64_t>(st.st_ino))
        return static_cast<int>(k);
    return -1;
  }

  // The removals of the batch put in place last, running.
  struct Removing {
    Removal removal;
    std::vector<UniqueFd> folders;
    std::vector<std::string> places;
  };

  std::vector<Folder> folders_;
  std::vector<Pending> pending_;
  uint64_t bytes_ = 0;
  Removing removing_;
};

int extractEntry(ArqEntryInfo* e, const Request& req, int* badNames, RequestFolders* requestFolders,
                 MemberBatch* batch) {
  VR_TRACE("arq::extractEntry");
  const std::string entryName = g_arc.storeNames ? std::string(e->name) : bareName(e->name);
  const std::string confined = confinedName(entryName);
  if (confined.empty()) return refuseName(e, badNames);
  std::string dest = req.folder + confined;
  if (dest.size() > 507) dest.resize(507);
  // Below the request's folder every component is opened without following
  // a symbolic link; the request's folder itself is the caller's choice.
  std::vector<std::string> folders;
  std::string leaf;
  if (dest.size() <= req.folder.size() || !splitBelow(dest.substr(req.folder.size()), &folders, &leaf))
    return refuseName(e, badNames);

  if (event(e, kArqEvBeforeExtract, 0) != 0) return kArqOk;

  const std::string baseNative = req.folder.empty() ? std::string(".") : resolvePath(req.folder);
  // The destination's folder, when it exists, and the leaf's name there: the
  // file is written into the very folder whose entry was looked at.
  EntryFolder parent;
  std::string leafOnDisk;
  struct stat existing {};
  bool exists = false;
  {
    const int base = requestFolders->open(baseNative, false);
    const FolderWalk walk = base >= 0 ? parent.walk(base, folders, false) : FolderWalk::kMissing;
    if (walk == FolderWalk::kLinked) return refuseName(e, badNames);
    if (walk == FolderWalk::kOpened) {
      leafOnDisk = nameInFolder(parent.get(), leaf, &existing, &exists);
      if (exists && !mayOverwrite(e, parent.get(), leafOnDisk, dest, existing)) return kArqOk;
    } else {
      parent.reset();
    }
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
  if (exists && parent.valid()) {
    const int kept = keepIfRestored(e, parent.get(), leafOnDisk, existing, requestFolders);
    if (kept != kEntryDiffers) return kept;
  }
  if (!parent.valid()) {
    // Missing folders are made one level at a time.
    const int base = requestFolders->open(baseNative, true);
    const FolderWalk walk = base >= 0
                                ? parent.walk(base, folders, true, requestFolders->sharing())
                                : FolderWalk::kFailed;
    if (walk == FolderWalk::kLinked) return refuseName(e, badNames);
    if (walk != FolderWalk::kOpened) {
      event(e, kArqWriteError, 0);
      return kArqWriteError;
    }
    leafOnDisk = nameInFolder(parent.get(), leaf);
  }
  // Space check on the destination's file system.
  const int driveNo = (dest.size() >= 2 && dest[1] == ':') ? std::toupper(static_cast<unsigned char>(dest[0])) - 'A' : 2;
  if (!requestFolders->roomFor(parent.get(), e->unpackedSize)) {
    event(e, kArqNoSpace, driveNo);
    return kArqNoSpace;
  }
  if (batch && batch->fullFor(parent.get())) {
    // The members written so far take their places first.
    if (batch->flush(e) != kArqOk) return kArqWriteError;
    if (e->cancel) return kArqOk;
  }
  // Always a new file of the restore's own, made exclusively: never the
  // file it replaces, whatever another process holds of that one.
  int work = -1;
  const mode_t mode = restoredMode(e->mode, requestFolders->sharing());
  requireFirm();
  const size_t cut = dest.find_last_of("\\/");
  const std::string folderPlace = cut == std::string::npos ? std::string() : dest.substr(0, cut);
  const std::string workName = createWorkFdAt(parent.get(), std::string(), mode, &work, &folderPlace);
  if (workName.empty()) {
    event(e, kArqEvCannotReplace, 0);
    return kArqNoWorkFile;
  }
  WrittenMember member;
  member.dir = parent.get();
  member.work = workName;
  member.leaf = leafOnDisk;
  member.dest = dest;
  member.replaces = exists && S_ISREG(existing.st_mode);
  member.old = existing;
  if (g_workNames.active()) {
    member.newId = fileIdentityAt(work, std::string());
    if (member.replaces) member.oldId = fileIdentityAt(parent.get(), leafOnDisk);
  }
  bool statted = ::fstat(work, &member.written) == 0;
  auto fail = [&](int code) {
    ::close(work);
    if (statted) removeWrittenAt(parent.get(), workName, placeBeside(dest, workName), member.written);
    return code;
  };
  if (!statted) return fail(kArqWriteError);
  // Its mode and group set before a byte is written, whatever the umask
  // took (seen in its status just taken); where the file system keeps no
  // modes, its owner must still read and write it.
  if (!shareMade(work, parent.get(), mode, requestFolders->statOf(parent.get()), &member.written)) {
    struct stat st;
    if (::fstat(work, &st) != 0 || (st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
      return fail(kArqWriteError);
  }
  const int written = writeEntryData(e, work);
  if (written != kArqOk) return fail(written);
  // The times are set once every byte has reached the file.
  const struct timespec times[2] = {{static_cast<time_t>(e->modTime), 0}, {static_cast<time_t>(e->modTime), 0}};
  requireFirm();
  ::futimens(work, times);
  if (!batch && ::fsync(work) != 0) return fail(kArqWriteError);
  if (::close(work) != 0) {
    work = -1;
    removeWrittenAt(parent.get(), workName, placeBeside(dest, workName), member.written);
    return kArqWriteError;
  }
  if (batch) {
    // Put in place with its batch.
    if (batch->add(*e, member, requestFolders->statOf(parent.get()))) {
      event(e, kArqEvExtracted, 0);
      return kArqOk;
    }
    removeWrittenAt(parent.get(), workName, placeBeside(dest, workName), member.written);
    return kArqWriteError;
  }
  // The new file takes the old one's place in one step, by the identities
  // of both, inside the folder opened above; the old file goes at once.
  InTheWay met;
  std::optional<ReplacedFile> old;
  const std::string workPlace = placeBeside(dest, workName);
  if (g_workNames.identify({recordedWork(member)}) != 0) {
    removeWrittenAt(parent.get(), workName, workPlace, member.written);
    g_workNames.drop({workPlace});
    return kArqWriteError;
  }
  if (const int why = putMemberInPlace(member, &met, &old); why != 0) {
    removeWrittenAt(parent.get(), workName, workPlace, member.written);
    g_workNames.drop({workPlace});
    if (why == EEXIST && met.found()) noteInTheWay(met);
    event(e, kArqEvCannotReplace, why);  // EPERM or EACCES is a permission, not a lock
    return kArqOk;
  }
  noteNewName(parent.get(), leafOnDisk);
  ::fsync(parent.get());
  if (old && !removeReplaced({*old})) stopFirmTaken();
  if (old && g_workNames.active()) ::fsync(parent.get());
  g_workNames.drop({workPlace});
  event(e, kArqEvExtracted, 0);
  return kArqOk;
}

// Copies an entry unchanged (header at headerStart, total bytes) into the
// work file.
int copyEntry(ArqEntryInfo* e, long headerStart, uint64_t total) {
  VR_TRACE("arq::copyEntry");
  std::FILE* arc = slotFile(g_arc.archiveHandle);
  std::FILE* out = slotFile(g_arc.workHandle);
  g_arc.workEnd = -1;
  if (!narrowWorkMode(static_cast<uint16_t>(e->mode))) return kArqWriteError;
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

// ---------------------------------------------------------------------------
// Carrying out the queue.

// What one arqProcess call has met so far.
struct ProcessRun {
  int result = kArqOk;
  bool anyAdd = false;     // the queue holds add requests
  bool addFailed = false;  // an add failed or was stopped: the old archive stays as it is
  bool scanOk = true;      // the scan was not ended by a failure
  int badNames = 0;        // names refused with event 54
};

// A folder's names as one pass of add requests reads them: once per folder,
// in the folder's order, with the positions of each name by its upper-case
// form for the requests that name a file without wildcards.
struct FolderListing {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::vector<size_t>> byUpper;
};
using FolderListings = std::unordered_map<std::string, FolderListing>;

const FolderListing& listFolder(const std::string& nativeFolder, FolderListings* listings) {
  const auto found = listings->find(nativeFolder);
  if (found != listings->end()) return found->second;
  FolderListing& l = (*listings)[nativeFolder];
  if (DIR* d = ::opendir(nativeFolder.c_str())) {
    while (dirent* de = ::readdir(d)) {
      l.byUpper[upperCopy(de->d_name)].push_back(l.names.size());
      l.names.emplace_back(de->d_name);
    }
    ::closedir(d);
  }
  return l;
}

// What one pass of add requests keeps between them: each folder's names,
// each requested folder as the path layer resolved it, and the folder of
// the files being added, opened through real folders only (as openBeneath
// opens it) for a run of files in it. One folder is held open at a time,
// however many the pass reads.
struct AddPass {
  FolderListings listings;
  std::unordered_map<std::string, std::string> resolved;
  std::string heldNative;
  UniqueFd held;
  bool heldTried = false;

  const std::string& nativeFolder(const std::string& folder) {
    auto it = resolved.find(folder);
    if (it == resolved.end()) it = resolved.emplace(folder, folder.empty() ? "." : resolvePath(folder)).first;
    return it->second;
  }
  // The folder nativeFolder open, or -1 (its files are then opened by
  // their paths, and a link on the way met there).
  int folderFd(const std::string& native) {
    if (!heldTried || heldNative != native) {
      heldNative = native;
      heldTried = true;
      held.reset(openBeneath(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return held.get();
  }
};

// Adds the files that one add request names. Returns false when adding must
// stop: a failure or a stop request, with run->result telling which; either
// way the old archive is kept whole.
bool addRequestFiles(const Request& req, const std::unordered_set<std::string>& existing, ProcessRun* run,
                     int* added, AddPass* pass) {
  VR_TRACE("arq::addRequestFiles");
  std::string folder, namePat;
  splitPattern(req.pattern, &folder, &namePat);
  const std::string nativeFolder = pass->nativeFolder(folder);
  const FolderListing& listing = listFolder(nativeFolder, &pass->listings);
  // A name without wildcards matches the names equal to it whatever their
  // case, and nothing else.
  std::vector<size_t> picked;
  const std::vector<size_t>* order = nullptr;
  if (namePat.find_first_of("*+?[") == std::string::npos) {
    const auto it = listing.byUpper.find(upperCopy(namePat));
    if (it != listing.byUpper.end()) order = &it->second;
  } else {
    picked.resize(listing.names.size());
    for (size_t i = 0; i < picked.size(); ++i) picked[i] = i;
    order = &picked;
  }
  static const std::vector<size_t> kNone;
  for (const size_t index : order ? *order : kNone) {
    const std::string& fname = listing.names[index];
    bool m = false;
    if (!arqMatchName(namePat.c_str(), fname.c_str(), &m) || !m) continue;
    const std::string native = nativeFolder == "." ? fname : nativeFolder + "/" + fname;
    const std::string stored = stripLead(g_arc.storeNames ? folder + fname : fname, false);
    // A name that cannot be read back (too long) or that extraction would
    // refuse (a ".." component) is refused here already.
    if (stored.size() > static_cast<size_t>(kArqMaxNameLen) || confinedName(stored).empty()) {
      // Only a file that would have been added counts.
      struct stat st;
      if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      ++run->badNames;
      ArqEntryInfo info;
      std::snprintf(info.name, sizeof info.name, "%s", stored.c_str());
      event(&info, kArqEvBadName, 0);
      continue;
    }
    const std::string key = upperCopy(stripLead(stored, true));
    const bool replacing = existing.count(key) != 0;
    const int r = addOneFile(native, stored, replacing, pass->folderFd(nativeFolder), fname);
    if (r == kArqCancelled) event(nullptr, kArqEvStopped, 0);
    if (r < 0) {
      run->result = r;
      run->addFailed = true;
      return false;
    }
    if (r != kArqLeftOut) ++*added;
  }
  return true;
}

// First phase: the add requests, in queue order, into the work file.
void addRequestedFiles(ProcessRun* run) {
  VR_TRACE("arq::addRequestedFiles");
  if (g_arc.readOnly) return;
  const std::vector<std::string> names = existingNames();
  const std::unordered_set<std::string> existing(names.begin(), names.end());
  AddPass pass;
  bool stop = false;
  for (Request& req : g_arc.queue) {
    if (req.kind != RequestKind::kAdd) continue;
    run->anyAdd = true;
    if (stop) continue;
    int added = 0;
    stop = !addRequestFiles(req, existing, run, &added, &pass);
    event(nullptr, kArqEvAddDone, added);
  }
  if (run->anyAdd && !run->addFailed) g_arc.modified = true;
}

// The request that decides about an entry: the first whose name pattern
// matches it, or null.
Request* decidingRequest(const ArqEntryInfo& e) {
  const std::string entryName = g_arc.storeNames ? bareName(e.name) : std::string(e.name);
  for (Request& req : g_arc.queue) {
    std::string folder, namePat;
    splitPattern(stripLead(req.pattern, true), &folder, &namePat);
    bool m = false;
    if (arqMatchName(namePat.c_str(), entryName.c_str(), &m) && m) return &req;
  }
  return nullptr;
}

bool allExtractsDone() {
  return !g_arc.queue.empty() && std::all_of(g_arc.queue.begin(), g_arc.queue.end(), [](const Request& q) {
           return q.kind == RequestKind::kExtract && q.done;
         });
}

// Second phase: reads the archive's entries from its start; each is
// extracted, dropped (replaced by an add) or copied into the work file.
void scanArchive(ProcessRun* run) {
  VR_TRACE("arq::scanArchive");
  if (run->addFailed) return;
  std::FILE* arc = slotFile(g_arc.archiveHandle);
  const bool copyKept = run->anyAdd && !g_arc.readOnly;
  ArqEntryInfo e;
  e.archiveHandle = g_arc.archiveHandle;
  long headerStart = 0;
  RequestFolders requestFolders;
  MemberBatch batch;
  MemberBatch* const batched = g_arc.deferSync ? &batch : nullptr;
  int r = arqReadFirstEntry(&e);
  while (r == kArqOk) {
    const long dataStart = std::ftell(arc);
    Request* decided = decidingRequest(e);
    if (decided && decided->kind == RequestKind::kExtract) {
      if (const int x = extractEntry(&e, *decided, &run->badNames, &requestFolders, batched); x < 0) {
        // A full disk is said as such; any other failure stays general.
        run->result = x == kArqNoSpace || (x != kArqBadName && isFull(g_systemError)) ? kArqDiskFull : kArqError;
        run->scanOk = false;
        break;
      }
      if (decided->pattern.find_first_of("*?[") == std::string::npos) decided->done = true;
    } else if (!decided && copyKept) {
      const int c = copyEntry(&e, headerStart, static_cast<uint64_t>(dataStart - headerStart) + e.packedSize);
      if (c < 0) {
        run->result = c;
        run->scanOk = false;
        break;
      }
    }
    if (e.cancel) {
      event(&e, (e.cancel == 30 || e.cancel == 31) ? kArqEvStopped : kArqEvStoppedOther, 0);
      // Keeping the old archive is the only way not to lose its entries.
      if (copyKept) g_arc.modified = false;
      run->result = kArqCancelled;
      break;
    }
    if (allExtractsDone()) break;
    headerStart = dataStart + static_cast<long>(e.packedSize);
    r = seekArchive(arc, headerStart) ? readHeader(&e) : kArqReadError;
  }
  // Only the terminator is a clean end; a new archive that files are added
  // to starts empty.
  const bool cleanEnd =
      r == kArqOk || r == kArqEndOfArchive || (copyKept && r == kArqNotArchive && headerStart == 0);
  if (!cleanEnd) {
    // A damaged old archive cannot be carried over whole: keep it as it is.
    if (copyKept) g_arc.modified = false;
    if (run->result == kArqOk) run->result = r;
  }
  // The last batch takes its places when nothing failed or was stopped;
  // else its members are left unplaced, as a member stopped while written.
  if (batched && run->result == kArqOk) {
    if (batch.flush(&e) != kArqOk) {
      run->result = isFull(g_systemError) ? kArqDiskFull : kArqError;
      run->scanOk = false;
    } else if (e.cancel) {
      event(&e, (e.cancel == 30 || e.cancel == 31) ? kArqEvStopped : kArqEvStoppedOther, 0);
      run->result = kArqCancelled;
    }
  }
  batch.discard();
}

// Ends a changed archive's work file with a terminator and makes it durable;
// arqCloseArchive then puts it in the archive's place.
void finishWorkFile(ProcessRun* run) {
  VR_TRACE("arq::finishWorkFile");
  if (!run->scanOk) g_arc.modified = false;
  if (!g_arc.modified) return;
  std::FILE* out = slotFile(g_arc.workHandle);
  g_arc.workEnd = -1;
  const std::vector<uint8_t> t = terminator();
  const long pos = std::ftell(out);
  const long end = pos + static_cast<long>(t.size());
  if (pos < 0 || !writeAll(out, t.data(), t.size()) || std::fflush(out) != 0 || ::ftruncate(fileno(out), end) != 0 ||
      ::fsync(fileno(out)) != 0) {
    noteFailure();
    g_arc.modified = false;
    run->result = kArqWriteError;
  }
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
  // What is written is written through real folders only, never a link.
  if ((mode & (kArqCreate | kArqAppend | kArqWrite)) != 0) {
    std::FILE* fp = fopenBeneath(path, m);
    if (!fp) {
      noteFailure();
      return kArqError;
    }
    return takeSlot(fp, resolvePath(path));
  }
  // What is only read is opened without waiting: a pipe or a device another
  // user put at the name is no archive, and is never read. Below the data
  // folder it is reached through real folders only, never a link (an
  // archive a link planted there names is no backup of this folder).
  const std::string native = resolvePath(path);
  if (native.empty()) return kArqError;
  const int fd = openBeneath(path, O_RDONLY | O_NOCTTY);
  if (fd < 0) return errno == ENXIO ? kArqNotArchive : kArqError;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kArqNotArchive;
  }
  std::FILE* fp = ::fdopen(fd, "rb");
  if (!fp) {
    ::close(fd);
    return kArqError;
  }
  return takeSlot(fp, native);
}

int arqFileIdentity(int handle, ArqFileId* id) {
  if (!id) return kArqBadArgument;
  std::FILE* fp = slotFile(handle);
  if (!fp) return kArqBadHandle;
  struct stat st;
  if (::fstat(fileno(fp), &st) != 0) return kArqReadError;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  id->size = static_cast<uint64_t>(st.st_size);
  id->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id->changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return kArqOk;
}

int arqArchiveHandle() {
  return arq::engineState().archiveOpen && slotFile(g_arc.archiveHandle) ? g_arc.archiveHandle : kArqNotArchive;
}

int arqFileClose(int handle) {
  VR_TRACE("arqFileClose");
  std::FILE* fp = slotFile(handle);
  if (!fp) return kArqBadHandle;
  // A stream opened later may get the same address: the status seen through
  // this one is not its.
  if (g_passStat.fp == fp) g_passStat = PassStat{};
  g_walked = WalkedFolders{};
  std::fclose(fp);
  g_slots[handle].fp = nullptr;
  g_slots[handle].path.clear();
  g_slots[handle].dataStart = -1;
  return kArqOk;
}

// ---------------------------------------------------------------------------
// Reading entries.

int arqReadFirstEntry(ArqEntryInfo* entry) {
  VR_TRACE("arqReadFirstEntry");
  g_callerFolderWritable = CallerFolderWritable{};
  g_walked = WalkedFolders{};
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
  const long at = entryDataStart(entry->archiveHandle, fp);
  if (at < 0 || !seekArchive(fp, at + static_cast<long>(entry->packedSize))) return kArqBadHeader;
  return readHeader(entry);
}

int arqCheckEntryCrc(ArqEntryInfo* entry) {
  VR_TRACE("arqCheckEntryCrc");
  if (!entry) return kArqBadArgument;
  std::FILE* fp = slotFile(entry->archiveHandle);
  if (!fp) return kArqBadHandle;
  if (entry->nameLength == 0) return kArqEndOfArchive;
  const long pos = entryDataStart(entry->archiveHandle, fp);
  if (pos < 0 || !seekArchive(fp, pos)) return kArqReadError;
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
  if (result != kArqOk) return result;
  event(entry, kArqEvCrcDone, crc);
  return crc == entry->crc ? kArqOk : kArqCrcError;
}

namespace {

// The checks before an entry's data is read, and the seek to its first
// packed byte: kArqOk with *fp the archive's stream there and *pos that
// place, else the error.
int seekEntryData(const ArqEntryInfo* entry, std::FILE** fp, long* pos) {
  *fp = slotFile(entry->archiveHandle);
  if (!*fp) return kArqBadHandle;
  if (entry->nameLength == 0) return kArqEndOfArchive;
  if (entry->flags & 4) return kArqEnciphered;
  if (entry->method != kArqMethodStored && entry->method != kArqMethodLh4) return kArqNotAvailable;
  if (entry->method == kArqMethodStored && entry->packedSize != entry->unpackedSize) return kArqBadHeader;
  *pos = entryDataStart(entry->archiveHandle, *fp);
  if (*pos < 0 || !seekArchive(*fp, *pos)) return kArqReadError;
  return kArqOk;
}

// Reads an entry's packed bytes, never more than it declares, and sums
// their CRC; with progress, each read is told as the CRC pass's progress.
struct PackedReader {
  ArqEntryInfo* entry;
  std::FILE* fp;
  bool progress;
  uint32_t crc = 0;
  uint64_t done = 0;
  bool failed = false;

  long read(uint8_t* d, size_t n) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, entry->packedSize - done));
    if (want == 0) return 0;
    if (std::fread(d, 1, want, fp) != want) {
      failed = true;
      return -1;
    }
    crc = arqCrc32(crc, d, want);
    done += want;
    if (progress) event(entry, kArqEvCrcProgress, static_cast<int64_t>(done));
    return static_cast<long>(want);
  }
};

}  // namespace

int arqVerifyEntry(ArqEntryInfo* entry) {
  VR_TRACE("arqVerifyEntry");
  if (!entry) return kArqBadArgument;
  std::FILE* fp = nullptr;
  long pos = 0;
  if (const int e = seekEntryData(entry, &fp, &pos); e != kArqOk) return e;
  event(entry, kArqEvCrcProgress, 0);
  PackedReader packed{entry, fp, true};
  auto readPacked = [&packed](uint8_t* d, size_t n) { return packed.read(d, n); };
  int result = kArqOk;
  std::vector<uint8_t> buf;
  try {
    buf.resize(kCrcChunk);
  } catch (const std::bad_alloc&) {
    return kArqNoMemory;
  }
  KeptKey key;
  const bool keyed = entry->method == kArqMethodLh4 && keptKey(fp, pos, *entry, &key);
  KeptData kept;
  if (entry->method == kArqMethodLh4 && !(keyed && g_kept.count(key))) {
    // The declared size must be exactly what the stream gives, and the
    // stream must end there. Decoded into memory kept for the extraction
    // when it fits, else to nowhere.
    bool keep = keyed && entry->unpackedSize > 0 && entry->unpackedSize <= keptBudget() - g_keptBytes;
    uint8_t* into = nullptr;
    if (keep && entry->unpackedSize <= KeptArena::kArenaLargest) {
      into = g_keptArena.take(entry->unpackedSize);
    } else if (keep) {
      try {
        kept.own.resize(entry->unpackedSize);
        into = kept.own.data();
      } catch (const std::bad_alloc&) {
        into = nullptr;
      }
    }
    keep = into != nullptr;
    arq::Lh4Decoder dec(readPacked, entry->packedSize, entry->unpackedSize);
    while (result == kArqOk && dec.remaining() > 0) {
      const uint64_t at = entry->unpackedSize - dec.remaining();
      const size_t k = static_cast<size_t>(std::min<uint64_t>(keep ? dec.remaining() : buf.size(), dec.remaining()));
      if (dec.decode(keep ? into + at : buf.data(), k) != arq::CoderStatus::kOk)
        result = packed.failed ? kArqReadError : kArqBadHeader;
    }
    if (result == kArqOk && !dec.atStreamEnd()) result = kArqBadHeader;
    if (keep) {
      kept.bytes = into;
      kept.size = entry->unpackedSize;
    }
  }
  // The CRC covers every stored byte, also those the decoder did not need.
  while (!packed.failed && packed.done < entry->packedSize) {
    if (readPacked(buf.data(), buf.size()) <= 0) break;
  }
  if (packed.failed) result = kArqReadError;
  std::clearerr(fp);
  if (result == kArqReadError) return result;
  event(entry, kArqEvCrcDone, packed.crc);
  if (packed.crc != entry->crc) return kArqCrcError;
  if (result == kArqOk && keyed && kept.bytes != nullptr && entry->unpackedSize == kept.size && !g_kept.count(key)) {
    g_keptBytes += kept.size;
    g_kept.emplace(key, std::move(kept));
  }
  return result;
}

int arqReadEntryData(ArqEntryInfo* entry, std::vector<uint8_t>* out, uint32_t limit) {
  VR_TRACE("arqReadEntryData");
  if (!entry || !out) return kArqBadArgument;
  out->clear();
  std::FILE* fp = nullptr;
  long pos = 0;
  if (const int e = seekEntryData(entry, &fp, &pos); e != kArqOk) return e;
  if (entry->unpackedSize > limit) return kArqNoMemory;
  PackedReader packed{entry, fp, false};
  auto readPacked = [&packed](uint8_t* d, size_t n) { return packed.read(d, n); };
  int result = kArqOk;
  try {
    out->resize(entry->unpackedSize);
  } catch (const std::bad_alloc&) {
    return kArqNoMemory;
  }
  if (entry->method == kArqMethodStored) {
    if (!out->empty() && readPacked(out->data(), out->size()) != static_cast<long>(out->size())) result = kArqReadError;
  } else {
    arq::Lh4Decoder dec(readPacked, entry->packedSize, entry->unpackedSize);
    if (!out->empty() && dec.decode(out->data(), out->size()) != arq::CoderStatus::kOk)
      result = packed.failed ? kArqReadError : kArqBadHeader;
    if (result == kArqOk && !dec.atStreamEnd()) result = kArqBadHeader;
    // The CRC covers every stored byte, also those the decoder did not need.
    std::vector<uint8_t> rest(4096);
    while (!packed.failed && packed.done < entry->packedSize)
      if (readPacked(rest.data(), rest.size()) <= 0) break;
  }
  if (packed.failed) result = kArqReadError;
  std::clearerr(fp);
  if (result == kArqOk && packed.crc != entry->crc) result = kArqCrcError;
  if (result != kArqOk) out->clear();
  return result;
}

ArqTarget arqCheckTarget(const char* entryName, const char* folder, bool storeNames, int folderFd) {
  VR_TRACE("arqCheckTarget");
  ArqTarget t;
  if (!entryName || !folder) {
    t.check = ArqTargetCheck::kBadName;
    return t;
  }
  std::string f(folder);
  if (!f.empty() && f.back() != ':' && f.back() != '\\') f += '\\';
  const std::string name = storeNames ? std::string(entryName) : bareName(entryName);
  const std::string confined = confinedName(name);
  std::string dest = f + confined;
  if (dest.size() > 507) dest.resize(507);
  std::vector<std::string> folders;
  std::string leaf;
  if (confined.empty() || dest.size() <= f.size() || !splitBelow(dest.substr(f.size()), &folders, &leaf)) {
    t.check = ArqTargetCheck::kBadName;
    return t;
  }
  t.path = dest.substr(f.size());
  // The caller's folder is used as it is; a folder opened here is closed
  // when the walk leaves it.
  UniqueFd owned;
  int at = folderFd;
  if (at < 0) {
    const std::string baseNative = f.empty() ? std::string(".") : resolvePath(f);
    owned.reset(::open(baseNative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!owned.valid()) return t;  // made by the extraction
    at = owned.get();
  }
  // The walk of the extraction, without making anything: each folder opened
  // without following a link; a folder walked to before in this pass is
  // taken as that walk left it.
  std::string walked;
  if (folderFd >= 0 && g_walked.callerFd != folderFd) {
    g_walked = WalkedFolders{};
    g_walked.callerFd = folderFd;
  }
  WalkedFolder* known = nullptr;
  if (folderFd >= 0 && !folders.empty()) {
    const auto it = g_walked.byParts.find(folders);
    if (it != g_walked.byParts.end()) known = &it->second;
  }
  if (known != nullptr) {
    at = known->fd.get();
    walked = known->walked;
  }
  for (const std::string& part : known != nullptr ? std::vector<std::string>() : folders) {
    const std::string n = nameInFolder(at, part);
    walked += (walked.empty() ? "" : "\\") + n;
    struct stat st;
    if (::fstatat(at, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return t;  // missing: made
    if (S_ISLNK(st.st_mode)) {
      t.check = ArqTargetCheck::kLinked;
      t.where = walked;
      return t;
    }
    if (!S_ISDIR(st.st_mode)) {
      t.check = ArqTargetCheck::kFileForFolder;
      t.where = walked;
      return t;
    }
    const int fd = ::openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      t.check = ArqTargetCheck::kNotWritable;
      t.where = walked;
      return t;
    }
    owned.reset(fd);
    at = fd;
  }
  if (known == nullptr && folderFd >= 0 && !folders.empty() && g_walked.byParts.size() < kWalkedKept) {
    WalkedFolder& w = g_walked.byParts[folders];
    w.fd = std::move(owned);
    w.walked = walked;
    known = &w;
  }
  struct stat st;
  bool exists = false;
  const std::string onDisk = nameInFolder(at, leaf, &st, &exists);
  t.where = walked.empty() ? onDisk : walked + "\\" + onDisk;
  if (exists) {
    t.exists = true;
    t.device = static_cast<uint64_t>(st.st_dev);
    t.inode = static_cast<uint64_t>(st.st_ino);
    t.size = static_cast<uint64_t>(st.st_size);
  }
  if (exists && S_ISLNK(st.st_mode)) {
    t.check = ArqTargetCheck::kLinked;
  } else if (exists && !S_ISREG(st.st_mode)) {
    t.check = ArqTargetCheck::kNotAFile;
  } else if ((exists && ::faccessat(at, onDisk.c_str(), R_OK | W_OK, 0) != 0) ||
             !(known != nullptr ? knownWritable(known) : folderWritable(at, folderFd))) {
    // The work file is made in the folder and renamed over the file.
    t.check = ArqTargetCheck::kNotWritable;
  } else if (exists && ::geteuid() != 0) {
    // In a folder with the sticky bit only the owner of the file or of the
    // folder may rename over the file.
    struct stat folder;
    if (::fstat(at, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && st.st_uid != ::geteuid() &&
        folder.st_uid != ::geteuid())
      t.check = ArqTargetCheck::kNotWritable;
  }
  return t;
}

// ---------------------------------------------------------------------------
// Archive operations.

namespace {

void closeArchiveFolder() {
  if (g_arc.folderFd >= 0) ::close(g_arc.folderFd);
  g_arc.folderFd = -1;
}

// Removes the archive when it is an empty file (one this engine made for an
// archive nothing was added to), in its folder, never through a link.
void removeEmptyArchive() {
  struct stat st;
  requireFirm();
  if (g_arc.folderFd >= 0) {
    if (::fstatat(g_arc.folderFd, g_arc.archiveLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_size == 0 && fileId(st) == g_arc.archiveId)
      ::unlinkat(g_arc.folderFd, g_arc.archiveLeaf.c_str(), 0);
  } else if (!g_arc.archivePath.empty() && ::lstat(g_arc.archivePath.c_str(), &st) == 0 &&
             S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlink(g_arc.archivePath.c_str());
  }
}

// Opens an archive that may be changed, and its work file beside it: the
// folder through real folders only (never a link, see core/vrbeneath.h),
// the archive in it without following a link (made empty when missing), the
// work file made exclusively in it. The work file starts as open as a new
// file of the data folder may be, no more open than the archive it
// replaces. 0 or an error.
int openWritableArchive(const std::string& path) {
  VR_TRACE("arq::openWritableArchive");
  const std::string folder = pathParent(path);
  g_arc.folderFd = folder.empty() ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : openBeneath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_arc.folderFd < 0) return kArqBadHandle;
  int free = -1;
  for (int i = 0; i < kSlots && free < 0; ++i)
    if (!g_slots[i].fp) free = i;
  if (free < 0) return kArqTableFull;
  // A link at the archive's name is refused (and named by linkRefusedPlace).
  int fd = openBeneath(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    requireFirm();
    fd = openBeneath(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) noteFailure();
  }
  // The file opened is the one in the folder opened above.
  g_arc.archiveLeaf = nameInFolder(g_arc.folderFd, pathFileName(path));
  struct stat st, there;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                  ::fstatat(g_arc.folderFd, g_arc.archiveLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                  fileId(there) != fileId(st))) {
    ::close(fd);
    fd = -1;
  }
  std::FILE* fp = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (fp == nullptr) {
    if (fd >= 0) ::close(fd);
    return kArqBadHandle;
  }
  g_arc.archiveId = fileId(st);
  g_arc.archivePath = resolvePath(path);
  g_arc.archiveHandle = takeSlot(fp, g_arc.archivePath);
  g_arc.workMode = static_cast<mode_t>(newFileMode() | S_IRUSR | S_IWUSR);
  if (st.st_size > 0) g_arc.workMode &= (st.st_mode & 0777) | S_IRUSR | S_IWUSR;
  std::FILE* wf = nullptr;
  g_arc.workLeaf = createWorkFileAt(g_arc.folderFd, std::string(), g_arc.workMode, &wf, &folder);
  g_arc.workPlace = inFolder(folder, g_arc.workLeaf);
  if (!g_arc.workLeaf.empty() &&
      g_workNames.identify({{g_arc.workPlace, fileIdentityAt(fileno(wf), std::string())}}) != 0) {
    std::fclose(wf);
    ::unlinkat(g_arc.folderFd, g_arc.workLeaf.c_str(), 0);
    g_workNames.drop({g_arc.workPlace});
    g_arc.workLeaf.clear();
  }
  // Its mode set, not left to the umask; its group the folder's, where the
  // process may give it.
  struct stat ws, folderSt;
  if (!g_arc.workLeaf.empty() && ::fstat(g_arc.folderFd, &folderSt) == 0 &&
      ::fchown(fileno(wf), static_cast<uid_t>(-1), folderSt.st_gid) != 0) {
    // Not a group of this process: its own stays.
  }
  if (!g_arc.workLeaf.empty() &&
      (!setWorkMode(fileno(wf), g_arc.workMode) || ::fstat(fileno(wf), &ws) != 0)) {
    std::fclose(wf);
    ::unlinkat(g_arc.folderFd, g_arc.workLeaf.c_str(), 0);
    g_arc.workLeaf.clear();
  }
  if (g_arc.workLeaf.empty()) {
    arqFileClose(g_arc.archiveHandle);
    g_arc.archiveHandle = -1;
    removeEmptyArchive();
    return kArqNoWorkFile;
  }
  g_arc.workPath = folder.empty() ? g_arc.workLeaf : resolvePath(folder + "\\" + g_arc.workLeaf);
  g_arc.workId = fileId(ws);
  const int wh = takeSlot(wf, g_arc.workPath);
  if (wh < 0) {
    std::fclose(wf);
    ::unlinkat(g_arc.folderFd, g_arc.workLeaf.c_str(), 0);
    arqFileClose(g_arc.archiveHandle);
    g_arc.archiveHandle = -1;
    return kArqTableFull;
  }
  g_arc.workHandle = wh;
  return kArqOk;
}

}  // namespace

int arqLastSystemError() { return g_systemError; }

int arqSetWorkRecord(const char* programPath) {
  g_workRecordPath = programPath != nullptr ? programPath : "";
  return kArqOk;
}

int arqOpenArchive(const char* name, int flags) {
  VR_TRACE("arqOpenArchive");
  if (!name) return kArqBadArgument;
  g_systemError = 0;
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
  g_folderNames.clear();
  g_workNames.use(g_workRecordPath);
  g_arc.storeNames = flags & kArqStoreNames;
  g_arc.readOnly = flags & kArqReadOnly;
  g_arc.deferSync = (flags & kArqDeferSync) && g_arc.readOnly;
  if (g_arc.readOnly) {
    const int h = arqFileOpen(path.c_str(), kArqRead);
    if (h < 0) {
      g_workNames.finish();
      return h == kArqTableFull ? kArqTableFull : kArqBadHandle;
    }
    g_arc.archiveHandle = h;
    g_arc.archivePath = g_slots[h].path;
  } else {
    const int r = openWritableArchive(path);
    if (r < 0) {
      closeArchiveFolder();
      g_workNames.finish();
      return r;
    }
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
  ProcessRun run;
  addRequestedFiles(&run);
  scanArchive(&run);
  finishWorkFile(&run);
  if (run.result == kArqOk && run.badNames) run.result = kArqBadName;
  event(nullptr, kArqEvProcessEnd, 0);
  return run.result;
}

int arqCloseArchive() {
  VR_TRACE("arqCloseArchive");
  arq::EngineState& s = arq::engineState();
  if (s.memoryMode) return kArqBusy;
  int result = kArqOk;
  if (g_arc.archiveHandle >= 0) arqFileClose(g_arc.archiveHandle);
  if (g_arc.workHandle >= 0) arqFileClose(g_arc.workHandle);
  if (!g_arc.workLeaf.empty()) {
    requireFirm();
    if (g_arc.modified) {
      // The finished work file replaces the archive in one step, in the
      // folder both were opened in; the old archive stays whole until then.
      if (::renameat2(g_arc.folderFd, g_arc.workLeaf.c_str(), g_arc.folderFd, g_arc.archiveLeaf.c_str(), 0) !=
          0) {
        result = kArqWriteError;
        ::unlinkat(g_arc.folderFd, g_arc.workLeaf.c_str(), 0);
      } else {
        g_arc.archiveId = g_arc.workId;
        ::fsync(g_arc.folderFd);
      }
    } else {
      ::unlinkat(g_arc.folderFd, g_arc.workLeaf.c_str(), 0);
    }
  }
  // The work file is in place or gone.
  if (!g_arc.workPlace.empty()) g_workNames.drop({g_arc.workPlace});
  g_workNames.finish();
  // An empty file the open for adding made is no archive; an archive only
  // read is never removed, whatever it holds.
  if (!g_arc.readOnly) removeEmptyArchive();
  closeArchiveFolder();
  g_arc = ArchiveState{};
  dropKept();
  s.archiveOpen = false;
  event(nullptr, kArqEvClosed, 0);
  return result;
}

}  // namespace vr
