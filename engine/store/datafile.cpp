// Data files: header, record slots, deleted-space reuse, resources, locks.
// Layout in engine/FORMAT.md.
#include "engine/store/storeinternal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <thread>

namespace vr::store {

using namespace detail;

namespace {

// Header offsets.
constexpr char kMagic[8] = {'V', 'R', 'X', 'D', 'A', 'T', '0', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kOffVersion = 8;
constexpr uint32_t kOffHeaderSize = 12;
constexpr uint32_t kOffRecLen = 16;
constexpr uint32_t kOffFlags = 20;
constexpr uint32_t kOffExtension = 24;
constexpr uint32_t kOffClean = 28;
constexpr uint32_t kOffEof = 32;
constexpr uint32_t kOffCount = 40;
constexpr uint32_t kOffMode = 50;
constexpr uint32_t kOffFreeHead = 56;
constexpr uint32_t kOffResHead = 64;
constexpr uint32_t kOffLastSlot = 72;
constexpr uint32_t kOffSerial = 80;
constexpr uint32_t kOffDeleted = 88;
constexpr uint32_t kOffTranMark = 99;
constexpr uint32_t kOffItems = 100;
constexpr uint32_t kOffWriters = kDataOffWriters;
static_assert(kOffItems + 4 * DataFile::kHeaderItems <= DataFile::kUserAreaOffset);
static_assert(DataFile::kUserAreaOffset + DataFile::kUserAreaSize == DataFile::kHeaderSize);

constexpr uint32_t kFlagVariable = 1;
constexpr uint32_t kFlagLarge = 2;

// Slots: 16-byte header, then capacity bytes of payload.
constexpr uint32_t kSlotHeader = 16;
constexpr uint8_t kKindRecord = 0xA1;
constexpr uint8_t kKindDeleted = 0xD1;
constexpr uint8_t kKindResource = 0xB1;
// Bytes a repair found damaged and set aside: never a record, never reused,
// kept so that nothing readable is overwritten.
constexpr uint8_t kKindDamaged = 0xE1;
// Byte 1 of a record slot written by a shared add outside a transaction:
// its keys may not be in the indexes yet. The add's caller clears it once
// they are (confirm); a writer killed in between leaves it, and a rebuild
// never keeps such a record over another under a unique key. Four bits
// set: no single flipped bit of the byte's usual 0 (or of the mark) is
// taken for the other.
constexpr uint8_t kKeysPending = 0x4B;
// The same for a shared rewrite: the record was acknowledged by its add,
// only its new keys may be missing. It gives way under a unique key to a
// record without a mark, never to one whose add was not answered. Every
// bit differs from the add's mark, four from 0.
constexpr uint8_t kRewritePending = 0xB4;
constexpr uint32_t kResFixed = 18;  // next, type, number, name length
constexpr int kFreeWalkLimit = 32;
constexpr int kHeaderLockWaitMs = 10000;
constexpr uint64_t kSmallFileLimit = 0xFFFFFFFFull;

uint16_t slotCheck(Pos pos) {
  return uint16_t((pos ^ (pos >> 16) ^ (pos >> 32) ^ (pos >> 48) ^ 0x5AC3u) & 0xFFFFu);
}

uint32_t round8(uint32_t n) { return (n + 7u) & ~7u; }

// A slot header as it stands on disk at pos.
void encodeSlotHeader(uint8_t* b, Pos pos, const DataFile::Impl::Slot& s) {
  b[0] = s.kind;
  b[1] = s.kind == kKindRecord ? s.mark : 0;
  put16(b + 2, slotCheck(pos));
  put32(b + 4, s.capacity);
  put32(b + 8, s.length);
  put32(b + 12, s.prevSize);
}

bool knownKind(uint8_t k) {
  return k == kKindRecord || k == kKindDeleted || k == kKindResource || k == kKindDamaged;
}

// The byte after the kind: 0, or a keys-pending mark of a record.
bool markOk(uint8_t kind, uint8_t mark) {
  return mark == 0 || (kind == kKindRecord && (mark == kKeysPending || mark == kRewritePending));
}

}  // namespace

// ---------------------------------------------------------------- byte access

bool DataFile::Impl::inTxn() const { return txn != nullptr && txn->d_->active; }

uint64_t DataFile::Impl::physicalSize() {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  return uint64_t(st.st_size);
}

bool DataFile::Impl::tailHasData(uint64_t from, uint64_t to) {
  ChunkBuffer buf(to > from ? to - from : 0);
  uint64_t at = from;
  while (at < to) {
    // Holes read as zeros: only the parts holding data are read.
    off_t data = lseek(fd, off_t(at), SEEK_DATA);
    if (data < 0) return errno != ENXIO;  // ENXIO: nothing but a hole follows
    at = std::max<uint64_t>(at, uint64_t(data));
    if (at >= to) return false;
    off_t hole = lseek(fd, off_t(at), SEEK_HOLE);
    uint64_t end = hole < 0 ? to : std::min<uint64_t>(to, uint64_t(hole));
    while (at < end) {
      size_t n = size_t(std::min<uint64_t>(buf.size(), end - at));
      ssize_t got = ::pread(fd, buf.data(), n, off_t(at));
      if (got <= 0) return got < 0;  // unreadable: taken as data, never cut
      for (ssize_t i = 0; i < got; ++i)
        if (buf[size_t(i)] != 0) return true;
      at += uint64_t(got);
    }
  }
  return false;
}

namespace {
// The folder that holds the data file fd at path, opened as the engine opens
// its files (never through a link), and proven to hold that very file at its
// name: every kept-bytes name is then looked at, made and removed through
// this descriptor. *leaf is the data file's name in it, *prefix the path of
// the folder as path names it ("" or ending in "/").
int openOwnFolder(const std::string& path, int fd, std::string* leaf, std::string* prefix) {
  int dir = openFolderOf(path, *leaf);
  if (dir < 0) return -1;
  struct stat mine, there;
  if (::fstat(fd, &mine) != 0 || ::fstatat(dir, leaf->c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
    ::close(dir);
    errno = ESTALE;  // the name no longer holds the file opened
    return -1;
  }
  const size_t slash = path.rfind('/');
  *prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return dir;
}

// The file name in the folder dir, opened to be read: never through a link,
// never waiting on a pipe or a device put at the name; -1 unless a file.
int openKeptFile(int dir, const std::string& name) {
  const int fd = openAtBeneath(dir, name, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A new kept-bytes file name in dir, never one that exists: made private,
// then given the data file's mode and group (old), so that the bytes set
// aside are exactly as open as the file they came from.
int createKeptFile(int dir, const std::string& name, const struct stat& old) {
  const int fd = openAtBeneath(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  if (!keepMode(fd, old)) {
    const int e = errno;
    ::close(fd);
    ::unlinkat(dir, name.c_str(), 0);
    errno = e;
    return -1;
  }
  return fd;
}

// fsync of the folder dir (an O_PATH descriptor): new names durable.
Result syncFolderFd(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failErrno();
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  return rc == 0 ? Result::Ok : fail(e);
}

// Whether the file name of dir ends with the bytes [from, to) of fd: a copy
// an earlier open made, of these bytes or of more before them (since written
// over by adds).
bool sameBytes(int fd, uint64_t from, uint64_t to, int dir, const std::string& name) {
  int other = openKeptFile(dir, name);
  if (other < 0) return false;
  struct stat st;
  bool same = fstat(other, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= to - from;
  const uint64_t base = same ? uint64_t(st.st_size) - (to - from) : 0;
  const size_t window = size_t(std::min<uint64_t>(uint64_t(1) << 20, same ? to - from : 0));
  ChunkBuffer a(window), b(window);
  for (uint64_t at = 0; same && at < to - from;) {
    size_t n = size_t(std::min<uint64_t>(a.size(), to - from - at));
    same = ::pread(fd, a.data(), n, off_t(from + at)) == ssize_t(n) &&
           ::pread(other, b.data(), n, off_t(base + at)) == ssize_t(n) &&
           std::memcmp(a.data(), b.data(), n) == 0;
    at += n;
  }
  ::close(other);
  return same;
}
}  // namespace

namespace {
// Every numbered name taken by other bytes: a new file "<stem>-XXXXXX" of
// dir (created, never one that exists), so kept bytes always find a place.
// One of them holding the same bytes already (same(name)) is used again:
// the answer is then kNameInUse and nothing is open. *name the name used.
constexpr int kNameInUse = -2;
template <typename Same>
int openUnusedName(int dir, const std::string& base, const struct stat& old, std::string* name, Same same) {
  const std::string stem = base + "-";
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* d = listed < 0 ? nullptr : ::fdopendir(listed)) {
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() != stem.size() + 6 || n.compare(0, stem.size(), stem) != 0) continue;
      if (same(n)) {
        *name = n;
        found = true;
        break;
      }
    }
    ::closedir(d);
    if (found) return kNameInUse;
  } else if (listed >= 0) {
    ::close(listed);
  }
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  (uint64_t(::getpid()) << 32) ^ uint64_t(reinterpret_cast<uintptr_t>(name));
  for (int tries = 0; tries < 100; ++tries) {
    std::string n = stem;
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      n.push_back(kLetters[(seed >> 33) % (sizeof kLetters - 1)]);
    }
    const int out = createKeptFile(dir, n, old);
    if (out >= 0) {
      *name = n;
      return out;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Opens the file that keeps bytes of the data file fd (at path) beside it:
// "<leaf><suffix>", then "<leaf><suffix>2" to "99", then a name
// openUnusedName makes; each created, never one that exists, with the data
// file's mode and group. A name among them that holds the bytes already
// (same(name)) is used again: the answer is then kNameInUse and nothing is
// open. *dir the data file's folder, open (-1 when it could not be opened);
// *prefix the path's part before the leaf; *name the name used. -1 with
// errno on failure.
template <typename Same>
int openKeptFile(const std::string& path, int fd, const char* suffix, int* dir, std::string* prefix,
                 std::string* name, Same same) {
  std::string leaf;
  *dir = openOwnFolder(path, fd, &leaf, prefix);
  if (*dir < 0) return -1;
  struct stat own;
  if (::fstat(fd, &own) != 0) return -1;
  for (int n = 1; n <= 99; ++n) {
    *name = leaf + suffix + (n == 1 ? std::string() : std::to_string(n));
    if (same(*name)) return kNameInUse;
    const int out = createKeptFile(*dir, *name, own);
    if (out >= 0 || errno != EEXIST) return out;
  }
  return openUnusedName(*dir, leaf + suffix, own, name, same);
}
}  // namespace

Result DataFile::Impl::keepTail(uint64_t from, uint64_t to, std::string& keptPath) {
  int dir = -1;
  std::string prefix, name;
  const int out = openKeptFile(path, fd, ".tail", &dir, &prefix, &name,
                               [&](const std::string& n) { return sameBytes(fd, from, to, dir, n); });
  if (out == -1) {
    const int e = errno;
    if (dir >= 0) ::close(dir);
    return fail(e);
  }
  if (out == kNameInUse) {
    ::close(dir);
    keptPath = prefix + name;
    return Result::Ok;  // kept by an earlier open
  }
  ChunkBuffer buf(to > from ? to - from : 0);
  Result r = Result::Ok;
  for (uint64_t at = from; at < to && r == Result::Ok;) {
    size_t n = size_t(std::min<uint64_t>(buf.size(), to - at));
    ssize_t got = ::pread(fd, buf.data(), n, off_t(at));
    if (got <= 0) {
      r = got < 0 ? failErrno() : fail(EIO);
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t w = ::pwrite(out, buf.data() + done, size_t(got - done), off_t(at - from + uint64_t(done)));
      if (w <= 0) {
        r = w < 0 ? failErrno() : fail(EIO);
        break;
      }
      done += w;
    }
    at += uint64_t(got);
  }
  if (r == Result::Ok && fsync(out) != 0) r = failErrno();
  ::close(out);
  if (r == Result::Ok) r = syncFolderFd(dir);  // the new name durable too
  if (r != Result::Ok) ::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
  if (r != Result::Ok) return r;
  keptPath = prefix + name;
  return Result::Ok;
}

namespace {
using Range = std::pair<uint64_t, uint64_t>;

// Where the last byte that is not zero in [from, to) ends (from when none).
uint64_t dataEnd(int fd, uint64_t from, uint64_t to) {
  ChunkBuffer buf(to > from ? to - from : 0);
  uint64_t end = from, at = from;
  while (at < to) {
    off_t data = lseek(fd, off_t(at), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? end : to;  // unreadable: all of it
    at = std::max<uint64_t>(at, uint64_t(data));
    if (at >= to) break;
    off_t hole = lseek(fd, off_t(at), SEEK_HOLE);
    const uint64_t stop = hole < 0 ? to : std::min<uint64_t>(to, uint64_t(hole));
    while (at < stop) {
      size_t n = size_t(std::min<uint64_t>(buf.size(), stop - at));
      ssize_t got = ::pread(fd, buf.data(), n, off_t(at));
      if (got <= 0) return to;
      for (ssize_t i = got; i-- > 0;)
        if (buf[size_t(i)] != 0) {
          end = at + uint64_t(i) + 1;
          break;
        }
      at += uint64_t(got);
    }
  }
  return end;
}

// Whether the file name of dir holds exactly the bytes of ranges of fd, in
// order.
bool holdsRanges(int fd, const std::vector<Range>& ranges, uint64_t total, int dir, const std::string& name) {
  int other = openKeptFile(dir, name);
  if (other < 0) return false;
  struct stat st;
  bool same = fstat(other, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == total;
  // Buffers only for a file of the right size (a repair may meet many
  // earlier copies of other sizes), no larger than the bytes compared.
  const size_t chunk = same ? size_t(std::min<uint64_t>(total, uint64_t(1) << 20)) : 0;
  ChunkBuffer a(chunk), b(chunk);
  uint64_t out = 0;
  for (const Range& rg : ranges) {
    for (uint64_t at = rg.first; same && at < rg.second;) {
      size_t n = size_t(std::min<uint64_t>(a.size(), rg.second - at));
      same = ::pread(fd, a.data(), n, off_t(at)) == ssize_t(n) &&
             ::pread(other, b.data(), n, off_t(out)) == ssize_t(n) && std::memcmp(a.data(), b.data(), n) == 0;
      at += n;
      out += n;
    }
  }
  ::close(other);
  return same;
}
}  // namespace

Result DataFile::Impl::keepRepaired(const std::vector<Range>& aside, Range cut, DataCheckReport& rep) {
  std::vector<Range> ranges;
  uint64_t asideBytes = 0, cutBytes = 0;
  for (const Range& rg : aside) {
    if (rg.second <= rg.first || !tailHasData(rg.first, rg.second)) continue;
    ranges.push_back(rg);
    asideBytes += rg.second - rg.first;
  }
  if (cut.second > cut.first) {
    const uint64_t end = dataEnd(fd, cut.first, cut.second);
    if (end > cut.first) {
      ranges.emplace_back(cut.first, end);
      cutBytes = end - cut.first;
    }
  }
  if (ranges.empty()) return Result::Ok;
  const uint64_t total = asideBytes + cutBytes;
  int dir = -1;
  std::string prefix, name;
  int out = openKeptFile(path, fd, ".cut", &dir, &prefix, &name,
                         [&](const std::string& n) { return holdsRanges(fd, ranges, total, dir, n); });
  if (out == -1) {
    const int e = errno;
    if (dir >= 0) ::close(dir);
    return fail(e);
  }
  if (out == kNameInUse) out = -1;  // kept by an earlier repair
  if (out >= 0) {
    ChunkBuffer buf(total);
    Result r = Result::Ok;
    uint64_t written = 0;
    for (const Range& rg : ranges) {
      for (uint64_t at = rg.first; at < rg.second && r == Result::Ok;) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), rg.second - at));
        ssize_t got = ::pread(fd, buf.data(), n, off_t(at));
        if (got <= 0) {
          r = got < 0 ? failErrno() : fail(EIO);
          break;
        }
        for (ssize_t done = 0; done < got && r == Result::Ok;) {
          ssize_t w = ::pwrite(out, buf.data() + done, size_t(got - done), off_t(written + uint64_t(done)));
          if (w <= 0) r = w < 0 ? failErrno() : fail(EIO);
          else done += w;
        }
        at += uint64_t(got);
        written += uint64_t(got);
      }
    }
    if (r == Result::Ok && fsync(out) != 0) r = failErrno();
    ::close(out);
    if (r == Result::Ok) r = syncFolderFd(dir);  // the new name durable too
    if (r != Result::Ok) {
      ::unlinkat(dir, name.c_str(), 0);
      ::close(dir);
      return r;
    }
  }
  ::close(dir);
  const std::string target = prefix + name;
  rep.keptAsideBytes += asideBytes;
  rep.keptCutBytes += cutBytes;
  rep.keptCutPath = target;
  return Result::Ok;
}

// The file is mapped into an address range reserved at open, large enough
// for every position the file may have: growing maps only the new part at
// its place, so the mapping never moves (a moved mapping loses its page
// tables, and each page then faults again).
Result DataFile::Impl::remap() {
  uint64_t size = physicalSize();
  if (map == nullptr) {
    size_t want = large ? (size_t(1) << 40) : (size_t(1) << 32) + (size_t(64) << 20);
    void* p = mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return failErrno();
    map = static_cast<uint8_t*>(p);
    reserved = want;
    mapLen = 0;
  }
  if (size > reserved) return Result::FileFull;
  if (size <= mapLen) {
    mapLen = size;  // shorter only when cut from outside: never read past it
    return Result::Ok;
  }
  uint64_t from = mapLen / kPage * kPage;
  void* p = mmap(map + from, size - from, readOnly ? PROT_READ : (PROT_READ | PROT_WRITE),
                 MAP_SHARED | MAP_FIXED, fd, off_t(from));
  if (p == MAP_FAILED) return failErrno();
  mapLen = size;
  return Result::Ok;
}

void DataFile::Impl::unmap() {
  if (map != nullptr) munmap(map, reserved);
  map = nullptr;
  mapLen = 0;
  reserved = 0;
  appendMapped = appendDropped = 0;
}

namespace {
// A sync drops the map's pages first once the file grew by this much.
constexpr uint64_t kUnmapBeforeSync = uint64_t(1) << 20;
}  // namespace

void DataFile::Impl::unmapWritten() {
  // A page written through the map costs the sync a write-protect and a
  // TLB flush of its own; dropped from the map first (the bytes stay in the
  // page cache, still to be written), the sync only writes them. Later
  // reads and appends map the pages again, which costs more than it saves
  // when only a few pages were added since the last sync.
  if (map == nullptr || mapLen < kHeaderSize || readOnly) return;
  uint64_t end = committedEnd();
  if (end < syncedEnd + kUnmapBeforeSync) return;
  syncedEnd = end;
  madvise(map, size_t((mapLen + kPage - 1) / kPage * kPage), MADV_DONTNEED);
  appendMapped = appendDropped = 0;
}

const uint8_t* DataFile::Impl::mapped(uint64_t off, size_t n) {
  if (off + n < off) return nullptr;
  if (!gather.empty() && off + n > gatherAt && flushGather() != Result::Ok) return nullptr;
  if (off + n > mapLen) {
    if (remap() != Result::Ok || off + n > mapLen) return nullptr;
  }
  return map + off;
}

Result DataFile::Impl::ensurePhysical(uint64_t end) {
  if (end <= mapLen) return Result::Ok;
  uint64_t phys = physicalSize();
  if (phys < end) {
    uint64_t grow = std::max<uint64_t>({end, phys + extension, phys + phys / 8});
    grow = (grow + kPage - 1) / kPage * kPage;
    int rc = posix_fallocate(fd, off_t(phys), off_t(grow - phys));
    if (rc == EOPNOTSUPP || rc == EINVAL) {
      rc = ftruncate(fd, off_t(grow)) == 0 ? 0 : errno;
    }
    if (rc != 0) return fail(rc);
    return remap();
  }
  return remap();
}

namespace {
// Mapped ahead in one call; kept behind (a smaller file stays mapped whole).
constexpr uint64_t kMapWindow = uint64_t(8) << 20;
constexpr uint64_t kMapKeep = uint64_t(96) << 20;
// Gathered appends are written in pieces of this size.
constexpr size_t kGatherPiece = size_t(1) << 20;
}

void DataFile::Impl::appendWindow(uint64_t end) {
  if (appendMapped == 0) {
    // Nothing mapped for appends yet: from where the file ends now.
    uint64_t eof = committedEnd();
    appendMapped = appendDropped = std::max<uint64_t>(eof / kPage * kPage, kPage);
  }
  if (end <= appendMapped || end > mapLen) return;
  uint64_t from = std::max(appendMapped, (end - 1) / kPage * kPage);
  uint64_t to = std::min(mapLen, from + kMapWindow);
#ifdef MADV_POPULATE_WRITE
  // Fault the pages in with one call instead of one fault per page.
  madvise(map + from, to - from, MADV_POPULATE_WRITE);
#endif
  appendMapped = to;
  dropBehind(from, appendDropped);
}

void DataFile::Impl::dropBehind(uint64_t from, uint64_t& dropped) {
  if (from <= kMapKeep + kPage) return;
  uint64_t dropTo = (from - kMapKeep) / kPage * kPage;
  if (dropTo > dropped) {
    madvise(map + dropped, dropTo - dropped, MADV_DONTNEED);
    dropped = dropTo;
  }
}

Result DataFile::Impl::writeAppended(uint64_t off, const void* src, size_t n) {
  if (readOnly) return Result::ReadOnly;
  checkedSound = false;
  // The room is taken now (a full disk answers at the add that needs it),
  // also for gathered bytes.
  Result r = ensurePhysical(off + n);
  if (r != Result::Ok) return r;
  if (gatherOn && !inTxn()) {
    if (gatherFailed != Result::Ok) return gatherResult();
    // The unused end of the slot before (its capacity past its length) is
    // gathered as zeros, so that the pieces stay whole.
    if (!gather.empty() && off > gatherAt + gather.size() && off - (gatherAt + gather.size()) < kPage)
      gather.resize(size_t(off - gatherAt), '\0');
    if (!gather.empty() && gatherAt + gather.size() != off && (r = flushGather()) != Result::Ok) return r;
    if (gather.empty()) {
      // The header in the file stays as it is before the piece's first
      // slot until the piece is written: its end of file never covers
      // room a kill would leave unwritten. Until then the end, the last
      // slot and the record count are held here.
      gatherAt = off;
      gatherHead[0] = h64(kOffEof);
      gatherHead[1] = h64(kOffLastSlot);
      gatherHead[2] = h64(kOffCount);
    }
    gather.append(static_cast<const char*>(src), n);
    return gather.size() >= kGatherPiece ? flushGather() : Result::Ok;
  }
  return store::pwriteAll(fd, src, n, off);
}

Result DataFile::Impl::flushGather() {
  if (gather.empty()) return gatherResult();
  const char* in = gather.data();
  uint64_t off = gatherAt;
  size_t n = gather.size();
  Result r = Result::Ok;
  while (n > 0) {
    ssize_t w = ::pwrite(fd, in, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      r = w < 0 ? failErrno() : fail(EIO);
      break;
    }
    in += w;
    off += uint64_t(w);
    n -= size_t(w);
  }
  const uint64_t held[3] = {gatherHead[0], gatherHead[1], gatherHead[2]};
  gather.clear();
  if (r != Result::Ok) {
    // The piece's records are lost: the header stays as it was before
    // them, so that the file stays whole without them.
    if (gatherFailed == Result::Ok) {
      gatherFailed = r;
      gatherCode = lastSystemCode();
    }
    return gatherResult();
  }
  // The piece is in the file: now the header may cover it (through the
  // map, also when a transaction's first change wrote the piece: the
  // records were added before it began).
  if (mapLen < kHeaderSize) {
    gatherFailed = fail(EIO);
    gatherCode = EIO;
    return gatherFailed;
  }
  put64(map + kOffLastSlot, held[1]);
  put64(map + kOffCount, held[2]);
  put64(map + kOffEof, held[0]);
  return gatherResult();
}

Result DataFile::setGatherAppends(bool on) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  if (!d.exclusive) return Result::FileInUse;
  Result r = d.gather.empty() ? Result::Ok : d.flushGather();
  d.gatherOn = on;
  if (!on) {
    std::string().swap(d.gather);
    if (r == Result::Ok) r = d.gatherResult();
  }
  return r;
}

void DataFile::Impl::walkWindow(WalkWindow& w, uint64_t at) {
  if (at < w.mapped || at >= mapLen) return;
  uint64_t from = at / kPage * kPage;
  uint64_t to = std::min(mapLen, from + kMapWindow);
#ifdef MADV_POPULATE_READ
  madvise(map + from, to - from, MADV_POPULATE_READ);
#endif
  w.mapped = to;
  if (w.dropped < kPage) w.dropped = kPage;  // the header page stays
  dropBehind(from, w.dropped);
}

uint64_t DataFile::Impl::committedEnd() {
  const uint8_t* p = mapped(kOffEof, 8);
  return p != nullptr ? get64(p) : 0;
}

bool DataFile::Impl::readBytes(uint64_t off, void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (!gather.empty() && off >= gatherAt && off + n <= gatherAt + gather.size()) {
    std::memcpy(out, gather.data() + (off - gatherAt), n);
    return true;
  }
  if (!inTxn() || pages.empty()) {
    const uint8_t* p = mapped(off, n);
    if (p == nullptr) return false;
    std::memcpy(out, p, n);
    return true;
  }
  while (n > 0) {
    uint64_t pg = off / kPage;
    uint32_t in = uint32_t(off % kPage);
    size_t k = std::min<size_t>(n, kPage - in);
    auto it = pages.find(pg);
    if (it != pages.end()) {
      std::memcpy(out, it->second.data() + in, k);
    } else {
      const uint8_t* p = mapped(off, k);
      if (p == nullptr) return false;
      std::memcpy(out, p, k);
    }
    out += k;
    off += k;
    n -= k;
  }
  return true;
}

Result DataFile::Impl::writeBytes(uint64_t off, const void* src, size_t n) {
  if (readOnly) return Result::ReadOnly;
  checkedSound = false;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  // Gathered appends go to the file first: a transaction's page copies
  // whole pages, and a write through the map must not be overwritten.
  if (!gather.empty() && (inTxn() || off + n > gatherAt)) {
    Result r = flushGather();
    if (r != Result::Ok) return r;
  }
  if (!inTxn()) {
    Result r = ensurePhysical(off + n);
    if (r != Result::Ok) return r;
    if (off + n > appendMapped) appendWindow(off + n);
    std::memcpy(map + off, in, n);
    return Result::Ok;
  }
  Transaction::Impl& t = *txn->d_;
  // Every page of the range into the overlay first, so that a save point
  // can save the range's bytes as they are before this write.
  for (uint64_t pg = off / kPage, last = (off + n - 1) / kPage; pg <= last; ++pg) {
    if (pages.find(pg) != pages.end()) continue;
    uint64_t base = pg * kPage;
    // Copy the page as the file holds it now: another user may have grown
    // the file past the end of this open's map since it was last mapped.
    if (base + kPage > mapLen) {
      Result r = remap();
      if (r != Result::Ok) return r;
    }
    uint8_t* page = nullptr;
    if (!freePages.empty()) {
      page = freePages.back();
      freePages.pop_back();
    } else {
      page = static_cast<uint8_t*>(pageArena.take(kPage));
    }
    size_t have = base < mapLen ? size_t(std::min<uint64_t>(kPage, mapLen - base)) : 0;
    if (have > 0) std::memcpy(page, map + base, have);
    if (have < kPage) std::memset(page + have, 0, kPage - have);
    if (t.recordUndo()) {
      Undo u(Undo::DataNewPage);
      u.df = this;
      u.off = pg;
      t.undo.push_back(u);
    }
    pages.emplace(pg, OverlayPage{page});
  }
  if (t.recordUndo()) t.saveDataBytes(this, off, n);
  while (n > 0) {
    uint64_t pg = off / kPage;
    uint32_t at = uint32_t(off % kPage);
    size_t k = std::min<size_t>(n, kPage - at);
    std::memcpy(pages.find(pg)->second.data() + at, in, k);
    in += k;
    off += k;
    n -= k;
  }
  return Result::Ok;
}

uint64_t* DataFile::Impl::gatheredHeader(uint32_t off) {
  if (gather.empty()) return nullptr;
  switch (off) {
    case kOffEof: return &gatherHead[0];
    case kOffLastSlot: return &gatherHead[1];
    case kOffCount: return &gatherHead[2];
    default: return nullptr;
  }
}

uint64_t DataFile::Impl::h64(uint32_t off) {
  if (const uint64_t* held = gatheredHeader(off)) return *held;
  uint8_t b[8] = {};
  readBytes(off, b, 8);
  return get64(b);
}
uint32_t DataFile::Impl::h32(uint32_t off) {
  uint8_t b[4] = {};
  readBytes(off, b, 4);
  return get32(b);
}
Result DataFile::Impl::setH64(uint32_t off, uint64_t v) {
  if (uint64_t* held = gatheredHeader(off)) {
    *held = v;
    return Result::Ok;
  }
  uint8_t b[8];
  put64(b, v);
  return writeBytes(off, b, 8);
}
Result DataFile::Impl::setH32(uint32_t off, uint32_t v) {
  uint8_t b[4];
  put32(b, v);
  return writeBytes(off, b, 4);
}

Result DataFile::Impl::settlePending() {
  checkedSound = false;
  if (mapLen < kHeaderSize || get32(map + kDataOffPending) == 0) return Result::Ok;
  bool replayed = false;
  Result r = replayDataJournal(canon, fd, replayed);
  if (r != Result::Ok) return r;
  return replayed ? remap() : Result::Ok;
}

Result DataFile::Impl::beginWrite() {
  checkedSound = false;
  if (fd < 0) return Result::NotOpen;
  if (readOnly) return Result::ReadOnly;
  // A commit killed or failed after its commit point left its journal: it
  // is applied before anything else changes the file (the pending word is
  // in the shared map, so every user sees it).
  auto settleOrRelease = [&]() {
    Result r = settlePending();
    if (r != Result::Ok && headerLockHeld) {
      ofdLock(fd, kHeaderLockByte, 1, F_UNLCK);
      headerLockHeld = false;
    }
    return r;
  };
  if (inTxn()) {
    Transaction::Impl& t = *txn->d_;
    if (t.broken) return Result::Internal;
    if (!participant) {
      if (!exclusive && !headerLockHeld) {
        Result r = ofdLockWait(fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
        if (r != Result::Ok) return r;
        headerLockHeld = true;
      }
      Result r = settleOrRelease();
      if (r != Result::Ok) return r;
      participant = true;
      t.dataParts.push_back(this);
    }
    return Result::Ok;
  }
  if (!exclusive) {
    if (headerLockHeld && holds > 0) return Result::Ok;  // held since the hold's first change
    Result r = ofdLockWait(fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
    if (r != Result::Ok) return r;
    headerLockHeld = true;
  }
  return settleOrRelease();
}

void DataFile::Impl::endWrite() {
  if (!inTxn() && headerLockHeld && holds == 0) {
    ofdLock(fd, kHeaderLockByte, 1, F_UNLCK);
    headerLockHeld = false;
  }
}

void DataFile::hold() { ++d_->holds; }

// The marked write of this open is settled: its hold of the header lock ends.
void DataFile::Impl::endPending() {
  if (pendingPos == 0) return;
  pendingPos = 0;
  pendingMark = 0;
  pendingOwn = false;
  if (holds > 0 && --holds == 0) endWrite();
}

// A marked write of this open: the header lock stays held until its
// confirm (or until the record is removed or the file closed).
void DataFile::Impl::beginPending(Pos pos, uint8_t mark, bool own) {
  if (pendingPos == 0) ++holds;
  pendingPos = pos;
  pendingMark = mark;
  pendingOwn = own;
}

void DataFile::endHold() {
  Impl& d = *d_;
  if (d.holds > 0 && --d.holds == 0) d.endWrite();
}

namespace {
// Holds the header lock (shared files) for one change outside transactions.
class WriteScope {
 public:
  explicit WriteScope(DataFile::Impl* d) : d_(d) { r_ = d_->beginWrite(); }
  ~WriteScope() {
    if (r_ == Result::Ok) d_->endWrite();
  }
  Result result() const { return r_; }

 private:
  DataFile::Impl* d_;
  Result r_;
};
}  // namespace

void DataFile::Impl::dropTxnState() {
  pages.clear();
  freePages.clear();
  pageArena.clear();
  participant = false;
  if (headerLockHeld) {
    ofdLock(fd, kHeaderLockByte, 1, F_UNLCK);
    headerLockHeld = false;
  }
}

// ---------------------------------------------------------------- slots

Result DataFile::Impl::slotAt(Pos pos, Slot& s) {
  uint64_t eof = h64(kOffEof);
  if (pos < DataFile::kHeaderSize || pos > eof || eof - pos < kSlotHeader) return Result::BadPosition;
  uint8_t b[kSlotHeader];
  if (!readBytes(pos, b, kSlotHeader)) return Result::Corrupt;
  return slotFrom(pos, eof, b, s);
}

Result DataFile::Impl::slotFrom(Pos pos, uint64_t eof, const uint8_t* b, Slot& s) {
  if (!knownKind(b[0]) || !markOk(b[0], b[1]) || get16(b + 2) != slotCheck(pos)) return Result::BadPosition;
  s.kind = b[0];
  s.mark = b[1];
  s.capacity = get32(b + 4);
  s.length = get32(b + 8);
  s.prevSize = get32(b + 12);
  if (s.capacity > eof - pos - kSlotHeader || s.length > s.capacity) return Result::Corrupt;
  if (s.kind == kKindRecord) {
    if (varLen ? s.length < recLen : s.length != recLen) return Result::Corrupt;
  }
  if (s.kind == kKindResource && s.length < kResFixed) return Result::Corrupt;
  if ((s.kind == kKindDeleted) && s.capacity < 8) return Result::Corrupt;
  if (s.kind == kKindDamaged && s.length != 0) return Result::Corrupt;
  return Result::Ok;
}

Result DataFile::Impl::writeSlotHeader(Pos pos, const Slot& s) {
  uint8_t b[kSlotHeader];
  encodeSlotHeader(b, pos, s);
  return writeBytes(pos, b, kSlotHeader);
}

Result DataFile::Impl::activeAt(Pos pos, Slot& s) {
  Result r = slotAt(pos, s);
  if (r != Result::Ok) return r;
  if (s.kind == kKindDeleted) return Result::RecordDeleted;
  if (s.kind != kKindRecord) return Result::BadPosition;
  return Result::Ok;
}

// Finds room for need payload bytes: first fit on the deleted-space chain
// (a bounded walk), else a new slot at the end of the file. The slot comes
// back unlinked, with its capacity and prevSize; the caller writes it.
Result DataFile::Impl::allocate(uint32_t need, Pos& pos, Slot& s, bool plan) {
  Pos prev = 0;
  Pos cur = h64(kOffFreeHead);
  for (int steps = 0; cur != 0 && steps < kFreeWalkLimit; ++steps) {
    Slot c;
    if (slotAt(cur, c) != Result::Ok || c.kind != kKindDeleted) break;  // stale chain: append
    uint8_t nb[8];
    if (!readBytes(cur + kSlotHeader, nb, 8)) break;
    Pos next = get64(nb);
    if (c.capacity >= need && plan) {
      pos = cur;
      s = c;
      return Result::Ok;
    }
    if (c.capacity >= need) {
      Result r = prev != 0 ? writeBytes(prev + kSlotHeader, nb, 8) : setH64(kOffFreeHead, next);
      if (r != Result::Ok) return r;
      uint64_t del = h64(kOffDeleted);
      if ((r = setH64(kOffDeleted, del > 0 ? del - 1 : 0)) != Result::Ok) return r;
      pos = cur;
      s = c;
      return Result::Ok;
    }
    prev = cur;
    cur = next;
  }
  uint64_t eof = h64(kOffEof);
  uint32_t cap = need;
  if (varLen || need != recLen) cap = std::max<uint32_t>(round8(need), 16);
  cap = std::max<uint32_t>(cap, 8);
  uint64_t end = eof + kSlotHeader + cap;
  if (!large && end > kSmallFileLimit) return Result::FileFull;
  Pos last = h64(kOffLastSlot);
  pos = eof;
  s = Slot{};
  s.capacity = cap;
  s.prevSize = last != 0 ? uint32_t(eof - last) : 0;
  // The file grows as the slot is written; the end of file moves after
  // the caller wrote the slot (see addSlot).
  return Result::Ok;
}

Result DataFile::Impl::freeSlot(Pos pos, Slot& s) {
  s.kind = kKindDeleted;
  s.length = 0;
  Result r = writeSlotHeader(pos, s);
  if (r != Result::Ok) return r;
  uint8_t nb[8];
  put64(nb, h64(kOffFreeHead));
  if ((r = writeBytes(pos + kSlotHeader, nb, 8)) != Result::Ok) return r;
  if ((r = setH64(kOffFreeHead, pos)) != Result::Ok) return r;
  return setH64(kOffDeleted, h64(kOffDeleted) + 1);
}

namespace {
// A new slot of at least this many bytes is written with pwrite, a smaller
// one through the map: a system call per slot costs more than the map's
// fault per page once more than about eight slots share a page.
constexpr size_t kAppendWriteMin = 512;

// Writes a slot (header and payload parts) where allocate put it and moves
// the end of file when the slot is new.
Result addSlot(DataFile::Impl* d, uint8_t kind, Pos pos, DataFile::Impl::Slot& s,
               std::initializer_list<std::string_view> parts) {
  uint32_t len = 0;
  for (std::string_view p : parts) len += uint32_t(p.size());
  s.kind = kind;
  s.length = len;
  uint64_t eof = d->h64(kOffEof);
  Result r = Result::Ok;
  if (pos == eof && !d->inTxn() && (kSlotHeader + len >= kAppendWriteMin || d->gatherOn)) {
    // Header and payload in one write (the buffer keeps its room).
    std::string& b = d->appendBuf;
    b.resize(kSlotHeader + len);
    encodeSlotHeader(reinterpret_cast<uint8_t*>(b.data()), pos, s);
    size_t at = kSlotHeader;
    for (std::string_view p : parts) {
      if (!p.empty()) std::memcpy(b.data() + at, p.data(), p.size());
      at += p.size();
    }
    r = d->writeAppended(pos, b.data(), b.size());
  } else {
    r = d->writeSlotHeader(pos, s);
    uint64_t at = pos + kSlotHeader;
    for (std::string_view p : parts) {
      if (r != Result::Ok) return r;
      if (!p.empty()) r = d->writeBytes(at, p.data(), p.size());
      at += p.size();
    }
  }
  if (r != Result::Ok) return r;
  if (pos == eof) {
    if ((r = d->setH64(kOffLastSlot, pos)) != Result::Ok) return r;
    r = d->setH64(kOffEof, pos + kSlotHeader + s.capacity);
  }
  return r;
}
}  // namespace

Result DataFile::Impl::findResource(uint32_t type, uint32_t number, Pos& pos, Pos& prevInChain) {
  uint64_t eof = h64(kOffEof);
  uint64_t limit = eof / kSlotHeader + 1;
  Pos prev = 0;
  Pos cur = h64(kOffResHead);
  for (uint64_t steps = 0; cur != 0; ++steps) {
    if (steps > limit) return Result::Corrupt;
    Slot s;
    Result r = slotAt(cur, s);
    if (r != Result::Ok) return Result::Corrupt;
    if (s.kind != kKindResource) return Result::Corrupt;
    uint8_t b[kResFixed];
    if (!readBytes(cur + kSlotHeader, b, kResFixed)) return Result::Corrupt;
    if (get32(b + 8) == type && get32(b + 12) == number) {
      pos = cur;
      prevInChain = prev;
      return Result::Ok;
    }
    prev = cur;
    cur = get64(b);
  }
  return Result::NotFound;
}

// ---------------------------------------------------------------- DataFile

DataFile::DataFile() : d_(std::make_unique<Impl>()) {}

DataFile::~DataFile() {
  if (d_->txn != nullptr) {
    Transaction::Impl& t = *d_->txn->d_;
    if (t.active && d_->participant) t.broken = true;
    t.dataJoined.erase(d_.get());
    t.dataParts.erase(std::remove(t.dataParts.begin(), t.dataParts.end(), d_.get()), t.dataParts.end());
    for (Undo& u : t.undo)
      if (u.kind != Undo::IndexOp && u.df == d_.get()) u.df = nullptr;
    d_->dropTxnState();
    d_->txn = nullptr;
  }
  close();
}

Result DataFile::create(const std::string& path, const DataFileShape& shape, FileId* made) {
  if (shape.recordLength == 0 || shape.recordLength > kMaxRecordLength) return Result::BadArgument;
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  put32(h + kOffVersion, kVersion);
  put32(h + kOffHeaderSize, kHeaderSize);
  put32(h + kOffRecLen, shape.recordLength);
  put32(h + kOffFlags, (shape.variableLength ? kFlagVariable : 0) | (shape.largeFile ? kFlagLarge : 0));
  put32(h + kOffExtension, shape.extensionSize == 0 ? 65536 : shape.extensionSize);
  put32(h + kOffClean, 1);
  put64(h + kOffEof, kHeaderSize);
  put16(h + kOffMode, shape.fileMode);
  h[kOffTranMark] = shape.transactionMark;
  int fd = openBeneath(path, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) return failErrno();
  // Every undo below removes the file this call made, by its identity:
  // never another's file put at the name meanwhile.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(e);
  }
  if (made != nullptr) *made = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  // Made after the folder was taken from this process: taken back at once.
  if (!mayChangeFolder()) {
    ::close(fd);
    removeMadeBeneath(path, st);
    return Result::FileInUse;
  }
  if (Result j = dropJournalOfNewFile(path); j != Result::Ok) {
    ::close(fd);
    removeMadeBeneath(path, st);
    return j;
  }
  ssize_t w = ::pwrite(fd, h, kHeaderSize, 0);
  int e = errno;
  if (w != ssize_t(kHeaderSize) || fdatasync(fd) != 0) {
    if (w == ssize_t(kHeaderSize)) e = errno;
    ::close(fd);
    removeMadeBeneath(path, st);
    return fail(w < 0 || w == ssize_t(kHeaderSize) ? e : ENOSPC);
  }
  ::close(fd);
  syncParentDir(path);
  return Result::Ok;
}

namespace detail {

void (*g_lastCloseHook)(int stage) = nullptr;
void (*g_joinedUncleanHook)() = nullptr;
void (*g_readerLookedHook)() = nullptr;
void (*g_readerCountedHook)() = nullptr;

Result replayDataJournal(const std::string& canon, int fd, bool& replayed) {
  replayed = false;
  std::string jpath = journalPath(canon);
  JournalHeader h;
  uint32_t entries = 0;
  std::string payload;
  bool present = false;
  Result r = loadCommittedJournal(jpath, JournalKind::Data, h, entries, payload, present);
  if (r != Result::Ok) return r;
  auto pwriteAll = [&](const void* src, size_t n, uint64_t off) { return store::pwriteAll(fd, src, n, off); };
  if (present) {
    // The pages a transaction journals lie within the file it changed; only
    // when it journals its appended pages too do they run on past the end,
    // whole and one after another. A page no transaction of this file could
    // have written is damage: the journal is refused before anything is
    // written, and no file grows for it.
    struct stat st;
    if (fstat(fd, &st) != 0) return failErrno();
    uint64_t reach = (uint64_t(st.st_size) + kPage - 1) / kPage;
    Reader check(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    for (uint32_t i = 0; i < entries; ++i) {
      uint64_t page;
      uint32_t len;
      if (!check.u64(page) || !check.u32(len) || len > kPage || !check.skip(len)) return Result::Corrupt;
      if (page >= reach) {
        if (page != reach || len != kPage) return Result::Corrupt;
        reach = page + 1;
      }
    }
    Reader rd(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    for (uint32_t i = 0; i < entries; ++i) {
      uint64_t page;
      uint32_t len;
      std::string bytes;
      if (!rd.u64(page) || !rd.u32(len) || len > kPage || !rd.bytes(len, bytes)) return Result::Corrupt;
      if (page == 0 && bytes.size() >= kDataOffWriters + 4) {
        // The writers word is live: kept as the file has it.
        if ((r = pwriteAll(bytes.data(), kDataOffWriters, 0)) != Result::Ok ||
            (r = pwriteAll(bytes.data() + kDataOffWriters + 4, bytes.size() - kDataOffWriters - 4,
                           kDataOffWriters + 4)) != Result::Ok)
          return r;
        continue;
      }
      if ((r = pwriteAll(bytes.data(), bytes.size(), page * kPage)) != Result::Ok) return r;
    }
  }
  if (present) {
    if (fdatasync(fd) != 0) return failErrno();
    unlinkBeneath(jpath);
    syncParentDir(jpath);
    retireMaster(h.master);
    replayed = true;
  }
  // The journal's header page carries the pending word: it is cleared only
  // once the journal is gone, so a replay cut short is done again.
  uint8_t zero[4] = {};
  uint8_t cur[4] = {};
  if (::pread(fd, cur, 4, kDataOffPending) == 4 && get32(cur) != 0)
    return pwriteAll(zero, 4, kDataOffPending);
  return Result::Ok;
}

}  // namespace detail

Result DataFile::open(const std::string& path, unsigned flags) {
  if (d_->fd >= 0) return Result::BadArgument;
  Impl& d = *d_;
  d.path = path;
  d.flags = flags;
  d.readOnly = (flags & kReadOnly) != 0;
  d.exclusive = (flags & kExclusive) != 0 && !d.readOnly;
  d.recovered = false;
  d.checkedSound = false;
  d.needsRecovery = false;
  d.first = false;
  d.holdingUsers = false;
  d.fd = openBeneath(path, d.readOnly ? O_RDONLY : O_RDWR);
  if (d.fd < 0) return failErrno();
  // The users lock needs a descriptor open for writing: a read-only open
  // takes it through a second one when it may (else it does without).
  int ufd = d.readOnly ? openBeneath(path, O_RDWR) : d.fd;
  bool usersRead = false;  // a reader without such a descriptor holds it for reading
  auto dropUsers = [&]() {
    if (ufd >= 0 && ufd != d.fd) ::close(ufd);
    else if (ufd >= 0) ofdLock(ufd, kUsersByte, 1, F_UNLCK);
    if (usersRead) ofdLock(d.fd, kUsersByte, 1, F_UNLCK);
    ufd = -1;
    usersRead = false;
  };
  auto bail = [&](Result r) {
    if (ufd >= 0 && ufd != d.fd) ::close(ufd);
    if (usersRead) ofdLock(d.fd, kUsersByte, 1, F_UNLCK);
    d.unmap();
    ::close(d.fd);
    d.fd = -1;
    d.holdingUsers = false;
    return r;
  };
  struct stat st;
  if (fstat(d.fd, &st) != 0) return bail(failErrno());
  if (!S_ISREG(st.st_mode)) return bail(Result::NotOurFile);
  // A writing open marks the header (and may repair) below: asked now that
  // the descriptor holds the file, so that it writes only to a file opened
  // while the folder was still this process's, never to one another
  // process put at the name after taking the folder.
  if (!d.readOnly && !mayChangeFolder()) return bail(Result::FileInUse);

  // Whether this open is the first user, and (in close) whether a user is
  // the last, is decided under the users lock, so a join never slips
  // between the last user's look at the others and its clean mark.
  if (ufd >= 0) {
    Result r = ofdLockWait(ufd, kUsersByte, 1, F_WRLCK, d.exclusive ? 5000 : kUsersLockWaitMs);
    if (r == Result::Busy) r = Result::FileInUse;
    if (r != Result::Ok) return bail(r);
  } else {
    // A reader who may not write the file holds the users lock for reading:
    // no writer opens or leaves (both hold it for writing) between this
    // open's look at the other users and its look at the clean mark, so a
    // writer that comes meanwhile is never taken for a killed one. Other
    // readers look at the same time.
    Result r = ofdLockWait(d.fd, kUsersByte, 1, F_RDLCK, kUsersLockWaitMs);
    if (r == Result::Busy) r = Result::FileInUse;
    if (r != Result::Ok) return bail(r);
    usersRead = true;
  }

  // The open byte: write-locked by an exclusive user and, briefly, by the
  // first user while it repairs the file; read-locked by shared users.
  auto joinShared = [&]() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      Result r = ofdLock(d.fd, kOpenLockByte, 1, F_RDLCK);
      if (r != Result::LockedByOther) return r;
      bool excl = false;
      if (ofdTest(d.fd, kExclusiveByte, 1, F_RDLCK, excl) != Result::Ok || excl) return Result::FileInUse;
      if (std::chrono::steady_clock::now() >= until) return Result::FileInUse;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  };
  bool first = false;
  bool alone = false;  // read-only: nobody else has the file open
  if (!d.readOnly) {
    Result r = ofdLock(d.fd, kOpenLockByte, 1, F_WRLCK);
    if (r == Result::Ok) {
      first = true;
      if (d.exclusive && (r = ofdLock(d.fd, kExclusiveByte, 1, F_WRLCK)) != Result::Ok) return bail(r);
    } else if (r == Result::LockedByOther) {
      if (d.exclusive) return bail(Result::FileInUse);
      if ((r = joinShared()) != Result::Ok) return bail(r);
    } else {
      return bail(r);
    }
  } else {
    bool others = true;
    if (ofdTest(d.fd, kOpenLockByte, 1, F_WRLCK, others) == Result::Ok) alone = !others;
    if (ufd < 0 && g_readerLookedHook != nullptr) g_readerLookedHook();
    Result r = joinShared();
    if (r != Result::Ok) return bail(r);
  }
  d.first = first || alone;

  d.canon = canonicalPath(path);
  // A journal left by a crash: replay it when its transaction committed.
  const bool journalFound = fileExists(journalPath(d.canon));
  if (journalFound) {
    int wfd = d.readOnly ? openBeneath(path, O_RDWR) : d.fd;
    if (wfd < 0) return bail(failErrno());
    Result r = ofdLockWait(wfd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
    bool replayed = false;
    if (r == Result::Ok) {
      r = replayDataJournal(d.canon, wfd, replayed);
      ofdLock(wfd, kHeaderLockByte, 1, F_UNLCK);
    }
    if (wfd != d.fd) ::close(wfd);
    if (r != Result::Ok) return bail(r);
    if (replayed) d.recovered = true;
  }

  // The flags decide how much address space the map reserves.
  uint8_t head[kDataOffPending + 4] = {};
  const bool headRead = ::pread(d.fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                        std::memcmp(head, kMagic, 8) == 0;
  d.large = headRead && (get32(head + kOffFlags) & kFlagLarge) != 0;
  // Commit records left by a kill: looked for by the first user, once per
  // folder and process, and again whenever this file shows a kill or a
  // failed commit (another process may have left one since).
  if (first)
    retireLeftMasters(d.canon, journalFound || !headRead || get32(head + kOffClean) != 1 ||
                                   get32(head + kDataOffPending) != 0);
  Result r = d.remap();
  if (r != Result::Ok) return bail(r);
  if (d.mapLen < kHeaderSize || std::memcmp(d.map, kMagic, 8) != 0) return bail(Result::NotOurFile);
  if (get32(d.map + kOffVersion) != kVersion || get32(d.map + kOffHeaderSize) != kHeaderSize)
    return bail(Result::NotOurFile);
  uint32_t fl = get32(d.map + kOffFlags);
  d.recLen = get32(d.map + kOffRecLen);
  if ((fl & ~(kFlagVariable | kFlagLarge)) != 0 || d.recLen == 0 || d.recLen > kMaxRecordLength)
    return bail(Result::Corrupt);
  d.varLen = (fl & kFlagVariable) != 0;
  d.large = (fl & kFlagLarge) != 0;
  d.extension = std::clamp<uint32_t>(get32(d.map + kOffExtension), 4096, 64u << 20);

  bool unclean = get32(d.map + kOffClean) != 1;
  // A writer that joined while another user had the file open, and finds
  // it not marked clean: the others may have gone since its first look (a
  // writer killed while this open waited for the users lock, or in the
  // moment after). Nobody can join meanwhile (the users lock is held): when
  // the open byte can now be write-locked this open is alone, so it is the
  // first user after all and repairs, rather than being refused as a later
  // user of a file a killed writer left behind.
  if (!first && !d.readOnly && unclean && g_joinedUncleanHook != nullptr) g_joinedUncleanHook();
  if (!first && !d.readOnly && unclean && ofdLock(d.fd, kOpenLockByte, 1, F_WRLCK) == Result::Ok) {
    first = true;
    d.first = true;
    retireLeftMasters(d.canon, true);
    // The map was made while the others still wrote: it may end before
    // what they added since, and the repair must see the whole file.
    if ((r = d.remap()) != Result::Ok) return bail(r);
  }
  d.openRepair = DataCheckReport{};
  if (first && unclean) {
    r = d.checkImpl(true, &d.openRepair, !d.readOnly);
    if (r != Result::Ok) return bail(r);
    d.recovered = true;
  } else {
    // A later user of a file that a killed writer left behind (writers
    // counted, none of them still open): its data may hold a record without
    // its keys, and only a first user can repair it and rebuild the indexes.
    // A writer never writes against such indexes: its open is refused until
    // the other users have gone; a reader is told, like one alone.
    bool killedWriter = false;
    if (unclean && get32(d.map + kOffWriters) != 0) {
      bool live = true;
      if (d.readOnly && g_readerCountedHook != nullptr) g_readerCountedHook();
      if (ofdTest(d.fd, kWriterByte, 1, F_WRLCK, live) == Result::Ok) killedWriter = !live;
    }
    if (killedWriter && !d.readOnly) return bail(Result::FileInUse);
    // A reader alone on a file not marked clean needs the repair. The last
    // writer to leave marks the file clean even while readers stay (see
    // close), so a reader who may not write and leaves last never leaves a
    // sound file unclean; a file not marked clean is one a writer was killed
    // in (or left by a build that kept no count of writers).
    if ((alone || killedWriter) && unclean) d.needsRecovery = true;
    // Dynamic fields must at least point inside the file. Other users may
    // be adding while this open looks: the file may have grown since it was
    // mapped, and an add names its slot the last one just before it moves
    // the end of file past it.
    uint64_t eof = get64(d.map + kOffEof);
    if (eof > d.mapLen && !first && (r = d.remap()) != Result::Ok) return bail(r);
    eof = get64(d.map + kOffEof);
    auto inside = [&](uint64_t p) { return p == 0 || (p >= kHeaderSize && p < eof); };
    uint64_t lastSlot = get64(d.map + kOffLastSlot);
    bool lastOk = inside(lastSlot) || (!first && lastSlot == eof);
    if (eof < kHeaderSize || eof > d.mapLen || !inside(get64(d.map + kOffFreeHead)) ||
        !inside(get64(d.map + kOffResHead)) || !lastOk)
      return bail(Result::Corrupt);
  }
  // Bytes past the end of file that the file's own zero room does not
  // explain are kept: never cut by a close, and copied beside the file
  // before a writing open may write over them.
  // A file left unclean holds past its end only what its killed writer
  // had not finished (the repair counted a cut damaged end): the repairing
  // open, alone on the file, cuts it now, so that nothing of it is taken for
  // such bytes later.
  if (first && unclean && !d.readOnly) {
    const uint64_t eof = get64(d.map + kOffEof);
    if (eof >= kHeaderSize && eof < d.physicalSize()) {
      d.unmap();
      if (ftruncate(d.fd, off_t(eof)) != 0) return bail(failErrno());
      if ((r = d.remap()) != Result::Ok) return bail(r);
    }
  } else if (d.first && !unclean) {
    const uint64_t eof = get64(d.map + kOffEof);
    const uint64_t phys = d.physicalSize();
    if (eof >= kHeaderSize && phys > eof && d.tailHasData(eof, phys)) {
      d.openRepair.keptTailBytes = phys - eof;
      if (!d.readOnly && (r = d.keepTail(eof, phys, d.openRepair.keptTailPath)) != Result::Ok) return bail(r);
    }
  }
  // Held by every writing open until it closes: a count of writers that
  // nobody holds this lock for is a killed writer's trace (see above).
  if (!d.readOnly && (r = ofdLock(d.fd, kWriterByte, 1, F_RDLCK)) != Result::Ok) return bail(r);
  if (first) {
    put32(d.map + kOffClean, 0);
    put32(d.map + kOffWriters, 1);
    if (!d.exclusive) {
      r = ofdLock(d.fd, kOpenLockByte, 1, F_RDLCK);  // downgrade: others may join
      if (r != Result::Ok) return bail(r);
    }
  } else if (!d.readOnly) {
    // A writer joining readers only: they opened the file marked clean, and
    // it must not stay so while this writer has it (a kill would leave a
    // record in no index that no open repairs).
    if (get32(d.map + kOffClean) != 0) put32(d.map + kOffClean, 0);
    // Another writer: counted, so that the last user can tell whether every
    // writer closed (a writer killed outside a transaction may have left a
    // record without its keys). The word is changed atomically in the shared
    // map and never by a commit or a replay (they skip it).
    __atomic_add_fetch(reinterpret_cast<uint32_t*>(d.map + kOffWriters), 1u, __ATOMIC_SEQ_CST);
  }
  if (first && !d.readOnly && (flags & kHoldNewUsers) != 0) {
    d.holdingUsers = true;  // until admitOthers() or close
  } else {
    dropUsers();
  }
  return Result::Ok;
}

bool DataFile::needsRecovery() const { return d_->needsRecovery; }
bool DataFile::firstUser() const { return d_->first; }

bool DataFile::alone() const {
  const Impl& d = *d_;
  return d.fd >= 0 && !d.readOnly && (d.exclusive || (d.first && d.holdingUsers));
}

void DataFile::admitOthers() {
  Impl& d = *d_;
  if (!d.holdingUsers || d.fd < 0) return;
  ofdLock(d.fd, kUsersByte, 1, F_UNLCK);
  d.holdingUsers = false;
}

Result DataFile::Impl::closeReader() {
  if (map == nullptr || mapLen < kHeaderSize) return Result::Ok;
  // The users lock and the clean mark need a descriptor open for writing
  // (of this very file): without one the mark is left to the next writer.
  int ufd = openBeneath(path, O_RDWR);
  if (ufd < 0) return Result::Ok;
  struct stat mine, other;
  if (fstat(fd, &mine) != 0 || fstat(ufd, &other) != 0 || mine.st_dev != other.st_dev ||
      mine.st_ino != other.st_ino || ofdLockWait(ufd, kUsersByte, 1, F_WRLCK, kUsersLockWaitMs) != Result::Ok) {
    ::close(ufd);
    return Result::Ok;
  }
  Result result = Result::Ok;
  // Leaving: this open's read lock goes, then the open byte is last if
  // nobody else holds it (a join waits for the users lock meanwhile).
  ofdLock(fd, kOpenLockByte, 1, F_UNLCK);
  if (ofdLock(ufd, kOpenLockByte, 1, F_WRLCK) == Result::Ok) {
    // Clean only when no write is unaccounted for: every writer closed
    // normally (a killed one left its count), no commit is pending, and
    // the file did not need a repair when this reader opened it.
    const uint64_t eof = get64(map + kOffEof);
    if (get32(map + kOffClean) != 1 && __atomic_load_n(reinterpret_cast<uint32_t*>(map + kOffWriters),
                                                       __ATOMIC_SEQ_CST) == 0 &&
        get32(map + kDataOffPending) == 0 && !needsRecovery) {
      unmap();
      uint8_t one[4];
      put32(one, 1);
      if (::pwrite(ufd, one, 4, kOffClean) != 4) result = failErrno();
      // Only the file's own zero room is cut: other bytes past the end stay.
      const uint64_t phys = physicalSize();
      if (result == Result::Ok && eof >= kHeaderSize && eof < phys && !tailHasData(eof, phys) &&
          ftruncate(ufd, off_t(eof)) != 0)
        result = failErrno();
      if (fdatasync(ufd) != 0 && result == Result::Ok) result = failErrno();
    }
    ofdLock(ufd, kOpenLockByte, 1, F_UNLCK);
  }
  ofdLock(ufd, kUsersByte, 1, F_UNLCK);
  ::close(ufd);
  return result;
}

Result DataFile::close() {
  Impl& d = *d_;
  if (d.fd < 0) return Result::Ok;
  if (d.participant && d.inTxn()) return Result::TransactionActive;
  // Gathered appends written (a failure leaves the file not marked clean:
  // the next open sets the slots not written aside).
  const Result gathered = d.gather.empty() ? d.gatherResult() : d.flushGather();
  std::string().swap(d.gather);
  d.gatherOn = false;
  d.gatherFailed = Result::Ok;
  if (d.txn != nullptr) {
    d.txn->d_->dataJoined.erase(&d);
    d.txn = nullptr;
  }
  d.pendingPos = 0;
  d.pendingMark = 0;
  d.pendingOwn = false;
  d.holds = 0;
  d.dropTxnState();
  d.locks.clear();
  Result result = gathered;
  if (result == Result::Ok && !d.readOnly && d.mapLen >= kHeaderSize && get32(d.map + kDataOffPending) != 0) {
    // A commit left pending: finish it now; if that fails, the journal
    // stays for the next user and the file is not marked clean.
    Result r = d.exclusive ? Result::Ok : ofdLockWait(d.fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
    if (r == Result::Ok) {
      r = d.settlePending();
      if (!d.exclusive) ofdLock(d.fd, kHeaderLockByte, 1, F_UNLCK);
    }
    result = r;
  }
  // This user's changes are made durable before it leaves, outside the
  // users lock; the last user syncs once more after its clean mark.
  if (!d.readOnly && result == Result::Ok) {
    d.unmapWritten();
    if (fdatasync(d.fd) != 0) result = failErrno();
  }
  // Leaving is decided under the users lock (see open): of two users
  // closing at once one is the last, and a join waits until the last
  // user's clean mark is written, so it clears it again as first user.
  bool haveUsers = d.holdingUsers;
  if (!d.readOnly && !haveUsers)
    haveUsers = ofdLockWait(d.fd, kUsersByte, 1, F_WRLCK, kUsersLockWaitMs) == Result::Ok;
  if (!d.readOnly && d.mapLen >= kHeaderSize) {
    uint32_t* w = reinterpret_cast<uint32_t*>(d.map + kOffWriters);
    uint32_t v = __atomic_load_n(w, __ATOMIC_SEQ_CST);
    while (v > 0 && !__atomic_compare_exchange_n(w, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
  }
  // Counted out first, then the writer lock: nobody finds the lock free
  // while this writer is still counted.
  if (!d.readOnly) ofdLock(d.fd, kWriterByte, 1, F_UNLCK);
  // The last writer to leave, with every writer counted out and no commit
  // pending, marks the file clean although readers stay: its changes are
  // durable (above), readers change nothing, and a writer joining clears
  // the mark again. A reader who may not write the file could not mark it
  // when it leaves last, and the next user alone would take a sound file
  // for one a writer was killed in.
  if (!d.readOnly && haveUsers && result == Result::Ok && d.mapLen >= kHeaderSize &&
      __atomic_load_n(reinterpret_cast<uint32_t*>(d.map + kOffWriters), __ATOMIC_SEQ_CST) == 0 &&
      get32(d.map + kDataOffPending) == 0 && get32(d.map + kOffClean) != 1)
    put32(d.map + kOffClean, 1);
  if (d.readOnly) result = d.closeReader();
  bool last = false;
  if (!d.readOnly && haveUsers && result == Result::Ok &&
      ofdLock(d.fd, kOpenLockByte, 1, F_WRLCK) == Result::Ok) {
    // Last user: mark clean, cut the preallocated tail, make it durable. A
    // writer that never closed (killed) leaves the file unclean: the next
    // open repairs it and reports it recovered, so its indexes are rebuilt.
    if (g_lastCloseHook != nullptr) g_lastCloseHook(0);
    last = true;
    uint64_t eof = d.mapLen >= kHeaderSize ? get64(d.map + kOffEof) : 0;
    if (d.mapLen >= kHeaderSize && get32(d.map + kOffWriters) == 0) put32(d.map + kOffClean, 1);
    d.unmap();
    // Only the file's own zero room is cut: other bytes past the end (kept
    // beside the file by the open that found them) stay where they are.
    const uint64_t phys = d.physicalSize();
    if (eof >= kHeaderSize && eof < phys && !d.tailHasData(eof, phys) && ftruncate(d.fd, off_t(eof)) != 0)
      result = failErrno();
    if (fdatasync(d.fd) != 0 && result == Result::Ok) result = failErrno();
  }
  d.unmap();
  // Given back before the close: a child forked while the file was open
  // shares this open file description, and would keep the lock. The open
  // bytes go first: a join that gets the users lock next must find this
  // user gone, not still holding the open byte it took as the last user
  // (it would join as a later user and inherit the clean mark).
  if (haveUsers) {
    ofdLock(d.fd, kExclusiveByte, 1, F_UNLCK);
    ofdLock(d.fd, kOpenLockByte, 1, F_UNLCK);
    ofdLock(d.fd, kUsersByte, 1, F_UNLCK);
  }
  if (last && g_lastCloseHook != nullptr) g_lastCloseHook(1);
  ::close(d.fd);  // gives back every lock of this open
  d.fd = -1;
  d.holdingUsers = false;
  return result;
}

bool DataFile::isOpen() const { return d_->fd >= 0; }
const std::string& DataFile::path() const { return d_->path; }
unsigned DataFile::openFlags() const { return d_->flags; }
bool DataFile::recoveredAfterCrash() const { return d_->recovered; }
const DataCheckReport& DataFile::repairedAtOpen() const { return d_->openRepair; }
uint32_t DataFile::recordLength() const { return d_->recLen; }
bool DataFile::variableLength() const { return d_->varLen; }
bool DataFile::largeFile() const { return d_->large; }

// ---------------------------------------------------------------- records

Result DataFile::add(std::string_view record, Pos& pos, bool keysPending) {
  Impl& d = *d_;
  pos = 0;
  if (d.fd < 0) return Result::NotOpen;
  if (d.varLen ? (record.size() < d.recLen || record.size() > kMaxVariableRecord)
               : record.size() != d.recLen)
    return record.size() > d.recLen ? Result::TooLong : Result::BadArgument;
  if (d.gatherFailed != Result::Ok) return d.gatherResult();  // gathered records were lost
  WriteScope w(&d);
  if (w.result() != Result::Ok) return w.result();
  Impl::Slot s;
  Pos at = 0;
  Result r = d.allocate(uint32_t(record.size()), at, s);
  if (r != Result::Ok) return r;
  // Marked only where other users see the record before its keys (shared,
  // outside a transaction): elsewhere a kill loses nothing another user saw.
  s.mark = keysPending && !d.exclusive && !d.inTxn() ? kKeysPending : 0;
  if ((r = addSlot(&d, kKindRecord, at, s, {record})) != Result::Ok) return r;
  if ((r = d.setH64(kOffCount, d.h64(kOffCount) + 1)) != Result::Ok) return r;
  if (s.mark != 0) d.beginPending(at, s.mark, true);
  pos = at;
  return Result::Ok;
}

Result DataFile::confirm(Pos pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  // Only the mark of this open's own marked write: the slot cannot have
  // changed hands since, as the header lock was held all along.
  if (pos == 0 || pos != d.pendingPos) return Result::Ok;
  const uint8_t mark = d.pendingMark;
  const bool own = d.pendingOwn;
  Result r = Result::Ok;
  uint8_t b[2];
  if (pos < kHeaderSize || pos + kSlotHeader > d.h64(kOffEof) || !d.readBytes(pos, b, 2)) {
    r = Result::BadPosition;
  } else if (own && b[0] == kKindRecord && b[1] == mark) {
    const uint8_t zero = 0;
    r = d.writeBytes(pos + 1, &zero, 1);
  }
  d.endPending();
  return r;
}

Result DataFile::clearMark(Pos pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  if (!alone() || d.inTxn()) return Result::FileInUse;
  uint8_t b[2];
  if (pos < kHeaderSize || pos + kSlotHeader > d.h64(kOffEof) || !d.readBytes(pos, b, 2)) return Result::BadPosition;
  if (b[0] != kKindRecord || b[1] == 0) return Result::Ok;
  const uint8_t zero = 0;
  return d.writeBytes(pos + 1, &zero, 1);
}

Result DataFile::takeOutUnacknowledged(const std::vector<Pos>& positions, DataCheckReport& rep) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  if (!alone() || d.inTxn()) return Result::FileInUse;
  std::vector<Range> ranges;
  std::vector<std::pair<Pos, Impl::Slot>> slots;
  for (Pos p : positions) {
    Impl::Slot s;
    Result r = d.activeAt(p, s);
    if (r != Result::Ok) return r;
    if (s.mark != kKeysPending) continue;  // only a record whose add was never answered
    ranges.emplace_back(p, p + kSlotHeader + s.capacity);
    slots.emplace_back(p, s);
  }
  if (slots.empty()) return Result::Ok;
  std::sort(ranges.begin(), ranges.end());
  // Copied beside the file before anything changes, as a repair keeps
  // what it takes out.
  const uint64_t aside = rep.keptAsideBytes;
  Result r = d.keepRepaired(ranges, {0, 0}, rep);
  const uint64_t copied = rep.keptAsideBytes - aside;
  rep.keptAsideBytes = aside;
  if (r != Result::Ok) return r;
  rep.keptTakenOutBytes += copied;
  WriteScope w(&d);
  if (w.result() != Result::Ok) return w.result();
  for (auto& [p, s] : slots) {
    if ((r = d.freeSlot(p, s)) != Result::Ok) return r;
    uint64_t n = d.h64(kOffCount);
    if ((r = d.setH64(kOffCount, n > 0 ? n - 1 : 0)) != Result::Ok) return r;
    rep.takenOut.push_back(p);
  }
  return Result::Ok;
}

Result DataFile::nextAddPosition(size_t length, Pos& pos) {
  Impl& d = *d_;
  pos = 0;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  if (!d.exclusive) return Result::FileInUse;
  if (d.inTxn()) return Result::TransactionActive;
  if (d.varLen ? (length < d.recLen || length > kMaxVariableRecord) : length != d.recLen)
    return length > d.recLen ? Result::TooLong : Result::BadArgument;
  if (d.gatherFailed != Result::Ok) return d.gatherResult();
  // A commit left pending is applied by the next change, before its slot
  // is chosen.
  if (d.mapLen < kHeaderSize || get32(d.map + kDataOffPending) != 0) return Result::Busy;
  Impl::Slot s;
  return d.allocate(uint32_t(length), pos, s, true);
}

Result DataFile::read(Pos pos, std::string& record) {
  return readPrefix(pos, SIZE_MAX, record, nullptr);
}

Result DataFile::readPrefix(Pos pos, size_t maxBytes, std::string& out, uint32_t* totalLength) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  Impl::Slot s;
  Result r = d.activeAt(pos, s);
  if (r != Result::Ok) return r;
  size_t n = std::min<size_t>(s.length, maxBytes);
  out.resize(n);
  if (!d.readBytes(pos + kSlotHeader, out.data(), n)) return Result::Corrupt;
  if (totalLength != nullptr) *totalLength = s.length;
  return Result::Ok;
}

Result DataFile::recordLengthAt(Pos pos, uint32_t& length) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  Impl::Slot s;
  Result r = d.activeAt(pos, s);
  if (r == Result::Ok) length = s.length;
  return r;
}

Result DataFile::rewrite(Pos pos, std::string_view record, Pos& newPos, bool keysPending) {
  Impl& d = *d_;
  newPos = pos;
  if (d.fd < 0) return Result::NotOpen;
  if (d.varLen ? (record.size() < d.recLen || record.size() > kMaxVariableRecord)
               : record.size() != d.recLen)
    return record.size() > d.recLen ? Result::TooLong : Result::BadArgument;
  WriteScope w(&d);
  if (w.result() != Result::Ok) return w.result();
  Impl::Slot s;
  Result r = d.activeAt(pos, s);
  if (r != Result::Ok) return r;
  // Marked as an add is (see add): a record another user sees with keys
  // that may not be its own yet. A record whose add was never answered
  // (its writer killed) keeps that mark: a rewrite does not make it an
  // acknowledged one.
  const bool marking = keysPending && !d.exclusive && !d.inTxn();
  const bool ownPending = pos == d.pendingPos && d.pendingPos != 0;
  const bool clears = s.mark != kKeysPending || (ownPending && d.pendingOwn);
  const uint8_t mark = !marking ? s.mark : s.mark == kKeysPending ? kKeysPending : kRewritePending;
  auto settle = [&](Pos at) {
    if (marking) d.beginPending(at, mark, clears);
    else if (ownPending) d.pendingPos = at;  // the own marked record moved
  };
  if (record.size() <= s.capacity) {
    if (s.length != record.size() || s.mark != mark) {
      s.length = uint32_t(record.size());
      s.mark = mark;
      if ((r = d.writeSlotHeader(pos, s)) != Result::Ok) return r;
    }
    if ((r = d.writeBytes(pos + kSlotHeader, record.data(), record.size())) != Result::Ok) return r;
    settle(pos);
    return Result::Ok;
  }
  // Longer variable-length record: a new slot first, then free the old one.
  Impl::Slot ns;
  Pos at = 0;
  if ((r = d.allocate(uint32_t(record.size()), at, ns)) != Result::Ok) return r;
  ns.mark = mark;
  if ((r = addSlot(&d, kKindRecord, at, ns, {record})) != Result::Ok) return r;
  if ((r = d.freeSlot(pos, s)) != Result::Ok) return r;
  settle(at);
  newPos = at;
  return Result::Ok;
}

Result DataFile::remove(Pos pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  WriteScope w(&d);
  if (w.result() != Result::Ok) return w.result();
  Impl::Slot s;
  Result r = d.activeAt(pos, s);
  if (r != Result::Ok) return r;
  if ((r = d.freeSlot(pos, s)) != Result::Ok) return r;
  if (pos == d.pendingPos) d.endPending();  // an add taken back
  uint64_t n = d.h64(kOffCount);
  return d.setH64(kOffCount, n > 0 ? n - 1 : 0);
}

Result DataFile::first(Pos& pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  uint64_t eof = d.h64(kOffEof);
  for (Pos p = kHeaderSize; p < eof;) {
    Impl::Slot s;
    if (d.slotAt(p, s) != Result::Ok) return Result::Corrupt;
    if (s.kind == kKindRecord) {
      pos = p;
      return Result::Ok;
    }
    p += kSlotHeader + s.capacity;
  }
  return Result::NotFound;
}

Result DataFile::next(Pos cur, Pos& pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  Impl::Slot s;
  Result r = d.slotAt(cur, s);
  if (r != Result::Ok) return r;
  uint64_t eof = d.h64(kOffEof);
  for (Pos p = cur + kSlotHeader + s.capacity; p < eof;) {
    if (d.slotAt(p, s) != Result::Ok) return Result::Corrupt;
    if (s.kind == kKindRecord) {
      pos = p;
      return Result::Ok;
    }
    p += kSlotHeader + s.capacity;
  }
  return Result::NotFound;
}

namespace {
Result walkBack(DataFile::Impl& d, Pos p, DataFile::Impl::Slot s, Pos& pos) {
  // s is the slot at p, already validated; step to earlier slots.
  for (;;) {
    if (s.prevSize == 0) return Result::NotFound;
    if (s.prevSize > p - DataFile::kHeaderSize) return Result::Corrupt;
    Pos q = p - s.prevSize;
    DataFile::Impl::Slot t;
    if (d.slotAt(q, t) != Result::Ok || q + kSlotHeader + t.capacity != p) return Result::Corrupt;
    if (t.kind == kKindRecord) {
      pos = q;
      return Result::Ok;
    }
    p = q;
    s = t;
  }
}
}  // namespace

Result DataFile::last(Pos& pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  Pos p = d.h64(kOffLastSlot);
  if (p == 0) return Result::NotFound;
  Impl::Slot s;
  if (d.slotAt(p, s) != Result::Ok || p + kSlotHeader + s.capacity != d.h64(kOffEof))
    return Result::Corrupt;
  if (s.kind == kKindRecord) {
    pos = p;
    return Result::Ok;
  }
  return walkBack(d, p, s, pos);
}

Result DataFile::prev(Pos cur, Pos& pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  Impl::Slot s;
  Result r = d.slotAt(cur, s);
  if (r != Result::Ok) return r;
  return walkBack(d, cur, s, pos);
}

uint64_t DataFile::recordCount() { return d_->fd < 0 ? 0 : d_->h64(kOffCount); }
uint64_t DataFile::fileSize() { return d_->fd < 0 ? 0 : d_->h64(kOffEof); }

// ---------------------------------------------------------------- header items

uint16_t DataFile::fileMode() {
  uint8_t b[2] = {};
  if (d_->fd >= 0) d_->readBytes(kOffMode, b, 2);
  return get16(b);
}

Result DataFile::setFileMode(uint16_t mode) {
  WriteScope w(d_.get());
  if (w.result() != Result::Ok) return w.result();
  uint8_t b[2];
  put16(b, mode);
  return d_->writeBytes(kOffMode, b, 2);
}

uint8_t DataFile::transactionMark() {
  uint8_t b = 0;
  if (d_->fd >= 0) d_->readBytes(kOffTranMark, &b, 1);
  return b;
}

Result DataFile::setTransactionMark(uint8_t mark) {
  WriteScope w(d_.get());
  if (w.result() != Result::Ok) return w.result();
  return d_->writeBytes(kOffTranMark, &mark, 1);
}

uint32_t DataFile::headerItem(uint32_t n) {
  if (d_->fd < 0 || n >= kHeaderItems) return 0;
  return d_->h32(kOffItems + 4 * n);
}

Result DataFile::setHeaderItem(uint32_t n, uint32_t value) {
  if (n >= kHeaderItems) return Result::BadArgument;
  WriteScope w(d_.get());
  if (w.result() != Result::Ok) return w.result();
  return d_->setH32(kOffItems + 4 * n, value);
}

uint64_t DataFile::serial() { return d_->fd < 0 ? 0 : d_->h64(kOffSerial); }

Result DataFile::nextSerial(uint64_t& value) {
  WriteScope w(d_.get());
  if (w.result() != Result::Ok) return w.result();
  value = d_->h64(kOffSerial) + 1;
  return d_->setH64(kOffSerial, value);
}

Result DataFile::setSerial(uint64_t value) {
  WriteScope w(d_.get());
  if (w.result() != Result::Ok) return w.result();
  return d_->setH64(kOffSerial, value);
}

Result DataFile::raiseSerial(uint64_t atLeast) {
  WriteScope w(d_.get());
  if (w.result() != Result::Ok) return w.result();
  if (d_->h64(kOffSerial) >= atLeast) return Result::Ok;
  return d_->setH64(kOffSerial, atLeast);
}

Result DataFile::readUserArea(uint32_t offset, uint32_t length, std::string& out) {
  if (d_->fd < 0) return Result::NotOpen;
  if (offset > kUserAreaSize || length > kUserAreaSize - offset) return Result::BadArgument;
  out.resize(length);
  return d_->readBytes(kUserAreaOffset + offset, out.data(), length) ? Result::Ok : Result::Corrupt;
}

Result DataFile::writeUserArea(uint32_t offset, std::string_view bytes) {
  if (offset > kUserAreaSize || bytes.size() > kUserAreaSize - offset) return Result::BadArgument;
  WriteScope w(d_.get());
  if (w.result() != Result::Ok) return w.result();
  return d_->writeBytes(kUserAreaOffset + offset, bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- resources

namespace {
Result readResourceSlot(DataFile::Impl& d, Pos pos, std::string* data, ResourceInfo* info) {
  DataFile::Impl::Slot s;
  Result r = d.slotAt(pos, s);
  if (r != Result::Ok) return r;
  if (s.kind != kKindResource) return Result::BadPosition;
  std::string body(s.length, '\0');
  if (!d.readBytes(pos + kSlotHeader, body.data(), s.length)) return Result::Corrupt;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(body.data());
  uint16_t nameLen = get16(b + 16);
  if (kResFixed + nameLen > s.length) return Result::Corrupt;
  if (info != nullptr) {
    info->type = get32(b + 8);
    info->number = get32(b + 12);
    info->name.assign(body.data() + kResFixed, nameLen);
    info->length = s.length - kResFixed - nameLen;
    info->pos = pos;
  }
  if (data != nullptr) data->assign(body.data() + kResFixed + nameLen, s.length - kResFixed - nameLen);
  return Result::Ok;
}

std::string resourceHead(Pos next, uint32_t type, uint32_t number, std::string_view name) {
  std::string h;
  append64(h, next);
  append32(h, type);
  append32(h, number);
  append16(h, uint16_t(name.size()));
  h += name;
  return h;
}
}  // namespace

Result DataFile::addResource(uint32_t type, uint32_t number, std::string_view name,
                             std::string_view data, Pos* pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (name.size() > 0xFFFF || data.size() > kMaxVariableRecord) return Result::TooLong;
  WriteScope w(&d);
  if (w.result() != Result::Ok) return w.result();
  Pos found, prev;
  Result r = d.findResource(type, number, found, prev);
  if (r == Result::Ok) return Result::Duplicate;
  if (r != Result::NotFound) return r;
  std::string head = resourceHead(d.h64(kOffResHead), type, number, name);
  Impl::Slot s;
  Pos at = 0;
  if ((r = d.allocate(uint32_t(head.size() + data.size()), at, s)) != Result::Ok) return r;
  if ((r = addSlot(&d, kKindResource, at, s, {head, data})) != Result::Ok) return r;
  if ((r = d.setH64(kOffResHead, at)) != Result::Ok) return r;
  if (pos != nullptr) *pos = at;
  return Result::Ok;
}

Result DataFile::readResource(uint32_t type, uint32_t number, std::string& data, ResourceInfo* info) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  Pos found, prev;
  Result r = d.findResource(type, number, found, prev);
  if (r != Result::Ok) return r;
  return readResourceSlot(d, found, &data, info);
}

Result DataFile::deleteResource(uint32_t type, uint32_t number) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  WriteScope w(&d);
  if (w.result() != Result::Ok) return w.result();
  Pos found, prev;
  Result r = d.findResource(type, number, found, prev);
  if (r != Result::Ok) return r;
  uint8_t nb[8];
  if (!d.readBytes(found + kSlotHeader, nb, 8)) return Result::Corrupt;
  r = prev != 0 ? d.writeBytes(prev + kSlotHeader, nb, 8) : d.setH64(kOffResHead, get64(nb));
  if (r != Result::Ok) return r;
  Impl::Slot s;
  if ((r = d.slotAt(found, s)) != Result::Ok) return r;
  return d.freeSlot(found, s);
}

Result DataFile::updateResource(uint32_t type, uint32_t number, std::string_view name,
                                std::string_view data, Pos* pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (name.size() > 0xFFFF || data.size() > kMaxVariableRecord) return Result::TooLong;
  WriteScope w(&d);
  if (w.result() != Result::Ok) return w.result();
  Pos found, prev;
  Result r = d.findResource(type, number, found, prev);
  if (r != Result::Ok) return r;
  Impl::Slot s;
  if ((r = d.slotAt(found, s)) != Result::Ok) return r;
  uint8_t nb[8];
  if (!d.readBytes(found + kSlotHeader, nb, 8)) return Result::Corrupt;
  std::string head = resourceHead(get64(nb), type, number, name);
  if (head.size() + data.size() <= s.capacity) {
    s.length = uint32_t(head.size() + data.size());
    if ((r = d.writeSlotHeader(found, s)) != Result::Ok) return r;
    if ((r = d.writeBytes(found + kSlotHeader, head.data(), head.size())) != Result::Ok) return r;
    if (pos != nullptr) *pos = found;
    return d.writeBytes(found + kSlotHeader + head.size(), data.data(), data.size());
  }
  // Does not fit: unlink and free the old slot, add a new one at the chain head.
  r = prev != 0 ? d.writeBytes(prev + kSlotHeader, nb, 8) : d.setH64(kOffResHead, get64(nb));
  if (r != Result::Ok) return r;
  if ((r = d.freeSlot(found, s)) != Result::Ok) return r;
  head = resourceHead(d.h64(kOffResHead), type, number, name);
  Impl::Slot ns;
  Pos at = 0;
  if ((r = d.allocate(uint32_t(head.size() + data.size()), at, ns)) != Result::Ok) return r;
  if ((r = addSlot(&d, kKindResource, at, ns, {head, data})) != Result::Ok) return r;
  if ((r = d.setH64(kOffResHead, at)) != Result::Ok) return r;
  if (pos != nullptr) *pos = at;
  return Result::Ok;
}

Result DataFile::listResources(std::vector<ResourceInfo>& out) {
  Impl& d = *d_;
  out.clear();
  if (d.fd < 0) return Result::NotOpen;
  uint64_t limit = d.h64(kOffEof) / kSlotHeader + 1;
  Pos cur = d.h64(kOffResHead);
  for (uint64_t steps = 0; cur != 0; ++steps) {
    if (steps > limit) return Result::Corrupt;
    ResourceInfo info;
    Result r = readResourceSlot(d, cur, nullptr, &info);
    if (r != Result::Ok) return Result::Corrupt;
    out.push_back(info);
    uint8_t nb[8];
    if (!d.readBytes(cur + kSlotHeader, nb, 8)) return Result::Corrupt;
    cur = get64(nb);
  }
  return Result::Ok;
}

Result DataFile::readResourceAt(Pos pos, bool lock, std::string& data, ResourceInfo* info) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (lock) {
    Result r = lockRecord(pos, LockKind::Write);
    if (r != Result::Ok) return r;
  }
  Result r = readResourceSlot(d, pos, &data, info);
  if (r != Result::Ok && lock) unlockRecord(pos);
  return r;
}

// ---------------------------------------------------------------- locks

Result DataFile::lockRecord(Pos pos, LockKind kind) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (pos == 0 || pos >= kLockBase) return Result::BadPosition;
  if (kind == LockKind::Write && d.readOnly) return Result::ReadOnly;
  Result r = ofdLock(d.fd, kRecordLockOffset + pos, 1, kind == LockKind::Read ? F_RDLCK : F_WRLCK);
  if (r == Result::Ok) d.locks[pos] = kind;
  return r;
}

Result DataFile::unlockRecord(Pos pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  auto it = d.locks.find(pos);
  if (it == d.locks.end()) return Result::NotLocked;
  d.locks.erase(it);
  return ofdLock(d.fd, kRecordLockOffset + pos, 1, F_UNLCK);
}

Result DataFile::unlockAll() {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  Result result = Result::Ok;
  for (auto& [pos, kind] : d.locks) {
    Result r = ofdLock(d.fd, kRecordLockOffset + pos, 1, F_UNLCK);
    if (r != Result::Ok) result = r;
  }
  d.locks.clear();
  return result;
}

Result DataFile::isLockedByOther(Pos pos, bool& locked) {
  Impl& d = *d_;
  locked = false;
  if (d.fd < 0) return Result::NotOpen;
  if (pos == 0 || pos >= kLockBase) return Result::BadPosition;
  return ofdTest(d.fd, kRecordLockOffset + pos, 1, F_WRLCK, locked);
}

Result DataFile::flush() {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::Ok;
  if (Result r = d.gather.empty() ? d.gatherResult() : d.flushGather(); r != Result::Ok) return r;
  d.unmapWritten();
  return fdatasync(d.fd) == 0 ? Result::Ok : failErrno();
}

// ---------------------------------------------------------------- check and scan

Result DataFile::Impl::checkImpl(bool repair, DataCheckReport* report, bool cutToEnd) {
  if (Result r = gather.empty() ? gatherResult() : flushGather(); r != Result::Ok) return r;
  DataCheckReport rep;
  // The walk's limits come from the map: it covers the file as it is now
  // (another user may have grown it since it was last mapped), so that no
  // slot written past an older end of the map is taken for a damaged end.
  if (Result r = remap(); r != Result::Ok) return r;
  uint64_t eof = h64(kOffEof);
  uint64_t lastSlot = h64(kOffLastSlot);
  // The end of file is written after each slot, so it is trusted; only an
  // end that cannot be right (damage, a cut file) makes the walk go on to
  // the physical end.
  bool plausible = eof >= DataFile::kHeaderSize && eof <= mapLen && (lastSlot == 0 || lastSlot < eof);
  uint64_t limit = plausible ? eof : mapLen;
  bool bad = !plausible;
  // Capacities the allocation hands out: the record length (at least 8) in
  // a fixed-length file, otherwise a multiple of 8 of at least 16 (a
  // fixed-length file's resources, and slots they left behind).
  const uint32_t fixedCap = std::max<uint32_t>(recLen, 8);
  auto capacityFits = [&](uint32_t cap) {
    return (!varLen && cap == fixedCap) || (cap % 8 == 0 && cap >= 16);
  };
  // The walk reads the slot headers from a window of the file read with
  // pread (a copy) rather than through the map (a fault per page); the
  // search for the next sound slot after damage reads the map. A pointer
  // from bytes is good until the next call.
  constexpr size_t kWindow = size_t(4) << 20;
  std::unique_ptr<uint8_t[]> window;
  uint64_t windowAt = 0;
  size_t windowLen = 0;
  auto bytes = [&](Pos at, size_t n) -> const uint8_t* {
    if (at >= windowAt && at + n <= windowAt + windowLen) return window.get() + (at - windowAt);
    if (at + n > mapLen) return map + at;  // callers stay inside the walk's limit
    if (!window) window.reset(new uint8_t[kWindow]);
    const size_t have = preadFull(fd, window.get(), size_t(std::min<uint64_t>(kWindow, mapLen - at)), at);
    windowAt = at;
    windowLen = have;
    return have >= n ? window.get() : map + at;
  };
  // A slot header that passes every check, with its capacity.
  // anyMark: a record's mark byte may hold anything (where the walk
  // expects a slot: the rest of its header vouches for it).
  auto slotOk = [&](Pos at, uint32_t& cap, bool anyMark = false) {
    if (limit - at < kSlotHeader) return false;
    const uint8_t* b = bytes(at, kSlotHeader);
    uint8_t kind = b[0];
    if (!knownKind(kind) || get16(b + 2) != slotCheck(at)) return false;
    if (!markOk(kind, b[1]) && !(anyMark && kind == kKindRecord)) return false;
    cap = get32(b + 4);
    uint32_t len = get32(b + 8);
    if (cap > limit - at - kSlotHeader || len > cap) return false;
    if (kind != kKindDamaged && !capacityFits(cap)) return false;
    if (kind == kKindRecord) return varLen ? len >= recLen : len == recLen;
    if (kind == kKindResource) return len >= kResFixed && kResFixed + get16(bytes(at + kSlotHeader + 16, 2)) <= len;
    if (kind == kKindDeleted) return len == 0;
    return len == 0;  // set aside
  };
  // The first position after the slot header at from that holds a sound
  // slot; limit when none does. (Within a file whose slots hold together
  // it is the slot after the one at from.)
  auto firstSound = [&](Pos from) -> Pos {
    uint32_t c = 0;
    for (Pos q = from + kSlotHeader; q + kSlotHeader <= limit; ++q) {
      if (!knownKind(map[q]) || !markOk(map[q], map[q + 1])) continue;
      if (slotOk(q, c)) return q;
    }
    return limit;
  };
  // Whether a slot header at n that fails its checks still begins a slot
  // there, so that the slot before it (capacity cap) really ends at n:
  // when two of the header's three position marks agree (kind byte, check
  // word, previous size: only a field of it is damaged), or when the next
  // sound slot names n as its predecessor's place (the header is lost, its
  // neighbour remembers it). A zeroed header is believed too where the file
  // ends in doubt, where it is named the last slot, or where zeros run from
  // it to the end (a tail never written). Only the slot at n is set aside
  // then: the sound slot before it is kept, however near other damage lies.
  auto damagedHeaderEnds = [&](Pos n, uint32_t cap) {
    if (limit - n < kSlotHeader) return false;
    uint8_t h[kSlotHeader];
    std::memcpy(h, bytes(n, kSlotHeader), kSlotHeader);
    auto zero = [](uint8_t c) { return c == 0; };
    if (std::all_of(h, h + kSlotHeader, zero)) {
      if (!plausible || n == lastSlot) return true;
      Pos q = firstSound(n);
      if (q >= limit) return std::all_of(map + n, map + limit, zero);
      return get32(map + q + 12) == q - n;
    }
    const uint32_t namedPrev = get32(h + 12);
    const int marks = (knownKind(h[0]) && markOk(h[0], h[1]) ? 1 : 0) +
                      (get16(h + 2) == slotCheck(n) ? 1 : 0) + (namedPrev == kSlotHeader + cap ? 1 : 0);
    if (marks >= 2) return true;
    Pos q = firstSound(n);
    return q < limit && get32(map + q + 12) == q - n;
  };
  // Whether q holds a sound slot that is either the last one or followed by
  // a slot that names it as its predecessor, sound or damaged only in a way
  // that still shows where it begins (a stray pattern inside a record is
  // not taken for a slot).
  auto confirmed = [&](Pos q) {
    uint32_t c = 0, c2 = 0;
    if (!slotOk(q, c)) return false;
    Pos after = q + kSlotHeader + c;
    if (after == limit) return true;
    if (slotOk(after, c2)) return get32(map + after + 12) == kSlotHeader + c;
    return damagedHeaderEnds(after, c);
  };
  // Where the slots go on after damage at from: the first later position
  // holding a confirmed slot; limit when none follows.
  auto resync = [&](Pos from) -> Pos {
    uint32_t cap = 0;
    // The damaged header's own capacity, when the slot there confirms it.
    const uint8_t* b = map + from;
    uint64_t guess = from + kSlotHeader + uint64_t(get32(b + 4));
    if (guess < limit && slotOk(guess, cap) && get32(map + guess + 12) == guess - from && confirmed(guess))
      return guess;
    for (Pos q = from + kSlotHeader; q + kSlotHeader <= limit; ++q) {
      if (!knownKind(map[q]) || !markOk(map[q], map[q + 1])) continue;
      if (confirmed(q)) return q;
    }
    return limit;
  };
  std::vector<Pos> deleted, resources, markFixes;
  struct Damaged {
    Pos at;
    uint32_t capacity, prevSize;
  };
  std::vector<Damaged> damaged;  // found by this walk
  Pos p = DataFile::kHeaderSize;
  Pos lastGood = 0;
  uint32_t prevTotal = 0;
  uint64_t active = 0;
  std::vector<std::pair<Pos, uint32_t>> prevFixes;
  // Sets [from, to) aside, in pieces when it is longer than a slot can hold
  // (every piece at least a slot header long); p ends at to.
  auto setAside = [&](Pos from, Pos to) {
    constexpr uint64_t kMaxSpan = 0xFFFFFFF0u;
    p = from;
    while (p < to) {
      uint64_t rest = to - p;
      uint64_t span = rest <= kMaxSpan ? rest : rest - kMaxSpan < kSlotHeader ? kMaxSpan - kSlotHeader : kMaxSpan;
      damaged.push_back({p, uint32_t(span - kSlotHeader), prevTotal});
      lastGood = p;
      prevTotal = uint32_t(span);
      p += span;
    }
  };
  // The last slot capacityConfirmed found sound, with its capacity (the
  // walk's next step need not check it again).
  Pos soundAt = 0;
  uint32_t soundCap = 0;
  // Whether the sound slot at at (capacity cap, not the last) really ends
  // where its capacity says. Yes when the slot there names it as its
  // predecessor. When that slot is sound but names another size, either
  // this capacity or that previous size is damaged: the capacity is, when
  // the size it names leads back to a sound slot after at that ends there
  // (the capacity swallowed it). When the slot there fails its checks, the
  // capacity is still believed when that header still shows where its slot
  // begins (damagedHeaderEnds): only that slot is damaged, and the walk sets
  // it aside next.
  auto capacityConfirmed = [&](Pos at, uint32_t cap) {
    Pos n = at + kSlotHeader + cap;
    if (limit - n < kSlotHeader) return false;
    uint8_t h[kSlotHeader];
    std::memcpy(h, bytes(n, kSlotHeader), kSlotHeader);
    uint32_t namedPrev = get32(h + 12);
    uint32_t c2 = 0;
    if (slotOk(n, c2)) {
      soundAt = n;
      soundCap = c2;
      if (namedPrev == kSlotHeader + cap) return true;
      if (namedPrev < kSlotHeader || namedPrev >= n - at) return true;
      Pos m = n - namedPrev;
      uint32_t cm = 0;
      return !(slotOk(m, cm) && m + kSlotHeader + cm == n);
    }
    if (damagedHeaderEnds(n, cap)) return true;
    // Damage begins at n and nothing there tells where (several headers
    // in a row lost, whole slots zeroed). The slot at at passed every check
    // of its own, so it is kept unless the slots around say its capacity
    // is wrong: a confirmed slot inside its payload, or the first one after
    // the damage, naming at as its predecessor (the capacity grew or shrank).
    for (Pos q = at + kSlotHeader; q + kSlotHeader <= n; ++q) {
      if (!knownKind(map[q]) || !markOk(map[q], map[q + 1])) continue;
      if (get32(map + q + 12) == q - at && confirmed(q)) return false;
    }
    const Pos q = resync(n);
    return !(q < limit && get32(map + q + 12) == q - at);
  };
  while (p < limit) {
    uint32_t cap = 0;
    if (p == soundAt) {
      cap = soundCap;
    } else if (!slotOk(p, cap, true)) {
      if (limit - p < kSlotHeader) break;
      Pos q = resync(p);
      // Nothing sound follows a damaged stretch that runs to a physical end
      // we do not trust (preallocated or cut): cut it off as before.
      if (q == limit && !plausible) break;
      setAside(p, q);
      bad = true;
      continue;
    }
    // The slot's capacity must end where the next slot begins: a sound slot
    // naming this one as its predecessor. A damaged capacity that still
    // lands inside the file would otherwise swallow the records after it.
    if (Pos n = p + kSlotHeader + cap; n < limit && !capacityConfirmed(p, cap)) {
      Pos q = resync(p);
      if (q == limit && !plausible) break;
      setAside(p, q);
      bad = true;
      continue;
    }
    const uint8_t* b = bytes(p, kSlotHeader);
    uint8_t kind = b[0];
    uint32_t prevSize = get32(b + 12);
    if (prevSize != prevTotal) prevFixes.emplace_back(p, prevTotal);
    if (kind == kKindRecord) ++active;
    if (kind == kKindRecord && b[1] == kKeysPending) rep.unconfirmed.push_back(p);
    if (kind == kKindRecord && b[1] == kRewritePending) rep.rewritesUnconfirmed.push_back(p);
    if (kind == kKindRecord && !markOk(kind, b[1])) {
      // A mark byte nobody writes on an otherwise sound slot: the record
      // is kept, marked as a rewrite whose keys the rebuild puts right.
      markFixes.push_back(p);
      rep.rewritesUnconfirmed.push_back(p);
    }
    if (kind == kKindDeleted) deleted.push_back(p);
    if (kind == kKindResource) resources.push_back(p);
    if (kind == kKindDamaged) ++rep.setAsideSlots;
    lastGood = p;
    prevTotal = kSlotHeader + cap;
    p += prevTotal;
  }
  uint64_t newEof = p;
  if (newEof != eof) {
    bad = true;
    rep.truncatedBytes = eof > newEof ? eof - newEof : 0;
  }
  if (!prevFixes.empty()) bad = true;
  rep.marksRepaired = markFixes.size();
  if (!markFixes.empty()) bad = true;
  std::set<Pos> damageEnds;
  for (const Damaged& dm : damaged) damageEnds.insert(dm.at + kSlotHeader + dm.capacity);
  for (const auto& fix : prevFixes) {
    // The slot after a set-aside stretch names the stretch's size, which
    // the repair writes; only a disagreement between two sound slots is
    // damage of the field itself.
    Pos at = fix.first;
    if (damageEnds.count(at) != 0) continue;
    ++rep.prevSizesRepaired;
    if (rep.prevSizeRepaired.size() < DataCheckReport::kListedDamage) rep.prevSizeRepaired.push_back(at);
  }
  if (h64(kOffCount) != active || h64(kOffDeleted) != deleted.size() || h64(kOffLastSlot) != lastGood)
    bad = true;
  // The chains must hold exactly the deleted slots and the resources.
  auto chainMatches = [&](uint32_t headOff, uint32_t nextOff, const std::vector<Pos>& want) {
    std::set<Pos> seen;
    Pos cur = h64(headOff);
    while (cur != 0) {
      if (seen.size() > want.size()) return false;
      if (!std::binary_search(want.begin(), want.end(), cur) || !seen.insert(cur).second) return false;
      uint8_t nb[8];
      if (!readBytes(cur + kSlotHeader + nextOff, nb, 8)) return false;
      cur = get64(nb);
    }
    return seen.size() == want.size();
  };
  if (!chainMatches(kOffFreeHead, 0, deleted) || !chainMatches(kOffResHead, 0, resources)) bad = true;
  rep.activeRecords = active;
  rep.deletedSlots = deleted.size();
  rep.resources = resources.size();
  rep.damagedSlots = damaged.size();
  for (const Damaged& dm : damaged) {
    rep.damagedBytes += kSlotHeader + uint64_t(dm.capacity);
    if (rep.damaged.size() < DataCheckReport::kListedDamage) rep.damaged.push_back(dm.at);
  }
  rep.headerRepaired = bad;
  if (repair && !readOnly) {
    // Nothing a repair takes out of the records is lost: the stretches it
    // sets aside and what it cuts off are copied beside the file first.
    std::vector<Range> aside;
    for (const Damaged& dm : damaged) aside.emplace_back(dm.at, dm.at + kSlotHeader + uint64_t(dm.capacity));
    const uint64_t cutEnd = cutToEnd ? std::max<uint64_t>(physicalSize(), mapLen) : (plausible ? eof : mapLen);
    if (Result r = keepRepaired(aside, {newEof, cutEnd}, rep); r != Result::Ok) {
      if (report != nullptr) *report = rep;
      return r;
    }
  }
  if (report != nullptr) *report = rep;
  if (!bad) return Result::Ok;
  if (!repair) return Result::Corrupt;

  Result r = Result::Ok;
  for (const Damaged& dm : damaged) {
    Slot aside;
    aside.kind = kKindDamaged;
    aside.capacity = dm.capacity;
    aside.length = 0;
    aside.prevSize = dm.prevSize;
    if ((r = writeSlotHeader(dm.at, aside)) != Result::Ok) return r;
  }
  for (auto& [at, size] : prevFixes) {
    uint8_t b[4];
    put32(b, size);
    if ((r = writeBytes(at + 12, b, 4)) != Result::Ok) return r;
  }
  for (Pos at : markFixes)
    if ((r = writeBytes(at + 1, &kRewritePending, 1)) != Result::Ok) return r;
  auto relink = [&](uint32_t headOff, const std::vector<Pos>& list) {
    Pos next = 0;
    for (size_t i = list.size(); i-- > 0;) {
      uint8_t nb[8];
      put64(nb, next);
      Result rr = writeBytes(list[i] + kSlotHeader, nb, 8);
      if (rr != Result::Ok) return rr;
      next = list[i];
    }
    return setH64(headOff, next);
  };
  if ((r = relink(kOffFreeHead, deleted)) != Result::Ok) return r;
  if ((r = relink(kOffResHead, resources)) != Result::Ok) return r;
  if ((r = setH64(kOffCount, active)) != Result::Ok) return r;
  if ((r = setH64(kOffDeleted, deleted.size())) != Result::Ok) return r;
  if ((r = setH64(kOffLastSlot, lastGood)) != Result::Ok) return r;
  return setH64(kOffEof, newEof);
}

Result DataFile::check(bool repair, DataCheckReport* report) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.inTxn() && (d.participant || repair)) return Result::TransactionActive;
  if (repair && (d.readOnly || !d.exclusive)) return repair && d.readOnly ? Result::ReadOnly : Result::FileInUse;
  if (d.mapLen < kHeaderSize) return Result::Corrupt;
  // A rebuild checks the file its caller has just checked: nobody else can
  // have changed an exclusive open since, so the walk is not made twice.
  if (d.checkedSound && d.exclusive && !d.inTxn()) {
    if (report != nullptr) *report = d.soundReport;
    return Result::Ok;
  }
  DataCheckReport rep;
  Result r = d.checkImpl(repair, &rep);
  if (report != nullptr) *report = rep;
  if (r == Result::Ok && d.exclusive && !d.inTxn()) {
    // What a walk of the file as it now is would report.
    DataCheckReport now;
    now.activeRecords = rep.activeRecords;
    now.deletedSlots = rep.deletedSlots;
    now.resources = rep.resources;
    now.setAsideSlots = rep.setAsideSlots + rep.damagedSlots;
    now.unconfirmed = rep.unconfirmed;
    now.rewritesUnconfirmed = rep.rewritesUnconfirmed;
    d.soundReport = now;
    d.checkedSound = true;
  }
  return r;
}

Result DataFile::scan(const RecordVisitor& visit) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (Result r = d.gather.empty() ? d.gatherResult() : d.flushGather(); r != Result::Ok) return r;
  uint64_t eof = d.h64(kOffEof);
  if (!d.inTxn() || d.pages.empty()) return d.scanRead(eof, visit);
  std::string buf;
  Impl::WalkWindow window;
  for (Pos p = kHeaderSize; p < eof;) {
    d.walkWindow(window, p);
    Impl::Slot s;
    if (d.slotAt(p, s) != Result::Ok) return Result::Corrupt;
    if (s.kind == kKindRecord) {
      std::string_view rec;
      const uint8_t* m = (d.inTxn() && !d.pages.empty()) ? nullptr : d.mapped(p + kSlotHeader, s.length);
      if (m != nullptr) {
        rec = std::string_view(reinterpret_cast<const char*>(m), s.length);
      } else {
        buf.resize(s.length);
        if (!d.readBytes(p + kSlotHeader, buf.data(), s.length)) return Result::Corrupt;
        rec = buf;
      }
      if (!visit(p, rec)) return Result::Ok;
    }
    p += kSlotHeader + s.capacity;
  }
  return Result::Ok;
}

// The file as it is (no transaction pages of this open's own), read in
// large pieces with pread rather than through the map: a walk over every
// record (a rebuild reads them once per group of key numbers) then costs a
// copy instead of a fault per page.
Result DataFile::Impl::scanRead(uint64_t eof, const RecordVisitor& visit) {
  // No more than the file holds (a small file reads whole), not zeroed.
  const size_t kPiece = size_t(std::min<uint64_t>(uint64_t(4) << 20, std::max<uint64_t>(eof, kPage)));
  std::unique_ptr<uint8_t[]> owned(new uint8_t[kPiece]);
  uint8_t* const bufData = owned.get();
  uint64_t from = 0;
  size_t have = 0;
  auto fill = [&](uint64_t at, size_t n) {
    from = at;
    have = preadFull(fd, bufData, n, at);
    return have == n;
  };
  std::string big;
  for (Pos p = DataFile::kHeaderSize; p < eof;) {
    if (p < from || p + kSlotHeader > from + have) {
      if (eof - p < kSlotHeader || !fill(p, size_t(std::min<uint64_t>(kPiece, eof - p)))) return Result::Corrupt;
    }
    Slot s;
    if (slotFrom(p, eof, bufData + (p - from), s) != Result::Ok) return Result::Corrupt;
    if (s.kind == kKindRecord) {
      const uint64_t at = p + kSlotHeader;
      std::string_view rec;
      if (at + s.length <= from + have) {
        rec = std::string_view(reinterpret_cast<const char*>(bufData + (at - from)), s.length);
      } else if (kSlotHeader + uint64_t(s.length) <= kPiece) {
        if (!fill(p, size_t(std::min<uint64_t>(kPiece, eof - p)))) return Result::Corrupt;
        rec = std::string_view(reinterpret_cast<const char*>(bufData + kSlotHeader), s.length);
      } else {
        big.resize(s.length);
        if (preadFull(fd, big.data(), big.size(), at) != big.size()) return Result::Corrupt;
        rec = big;
      }
      if (!visit(p, rec)) return Result::Ok;
    }
    p += kSlotHeader + s.capacity;
  }
  return Result::Ok;
}

// ---------------------------------------------------------------- transactions

void DataFile::setTransaction(Transaction* txn) {
  Impl& d = *d_;
  if (d.txn == txn) return;
  if (d.participant && d.inTxn()) return;  // uncommitted changes: stays joined
  if (!d.gather.empty()) d.flushGather();  // a failure is answered by the next add, flush or close
  if (d.txn != nullptr) d.txn->d_->dataJoined.erase(&d);
  d.dropTxnState();
  d.txn = txn;
  if (txn != nullptr) txn->d_->dataJoined.insert(&d);
}

Transaction* DataFile::transaction() const { return d_->txn; }

}  // namespace vr::store

// ---------------------------------------------------------------- reading in runs

namespace vr::store {

// One pread of the span from the slot at from: a walk over the whole file
// in runs costs a copy per run instead of a fault per page of the map, and
// keeps no more than the span in memory.
Result DataFile::readSlots(Pos from, size_t span, const RecordVisitor& visit, Pos& next) {
  Impl& d = *d_;
  next = from;
  if (d.fd < 0) return Result::NotOpen;
  if (Result r = d.gather.empty() ? d.gatherResult() : d.flushGather(); r != Result::Ok) return r;
  const uint64_t eof = d.h64(kOffEof);
  if (from < kHeaderSize) from = next = kHeaderSize;
  if (from >= eof) {
    next = eof;
    return from == eof ? Result::Ok : Result::BadPosition;
  }
  if (span < kSlotHeader) span = kSlotHeader;
  std::string one;
  if (d.inTxn() && !d.pages.empty()) {
    // This open's transaction pages: slot by slot through them.
    uint64_t used = 0;
    for (Pos p = from; p < eof;) {
      Impl::Slot s;
      if (d.slotAt(p, s) != Result::Ok) return Result::Corrupt;
      const uint64_t size = kSlotHeader + uint64_t(s.capacity);
      if (p != from && used + size > span) break;
      if (s.kind == kKindRecord) {
        one.resize(s.length);
        if (!d.readBytes(p + kSlotHeader, one.data(), s.length)) return Result::Corrupt;
        if (!visit(p, one)) return Result::Ok;
      }
      used += size;
      p += size;
      next = p;
    }
    return Result::Ok;
  }
  thread_local std::vector<uint8_t> piece;
  const size_t n = size_t(std::min<uint64_t>(span, eof - from));
  if (n < kSlotHeader) return Result::Corrupt;
  if (piece.size() < n) piece.resize(n);
  if (preadFull(d.fd, piece.data(), n, from) != n) return Result::Corrupt;
  const uint64_t end = from + n;
  for (Pos p = from; p < eof && p + kSlotHeader <= end;) {
    Impl::Slot s;
    if (d.slotFrom(p, eof, piece.data() + (p - from), s) != Result::Ok) return Result::Corrupt;
    if (s.kind == kKindRecord) {
      std::string_view rec;
      if (p + kSlotHeader + s.length <= end) {
        rec = std::string_view(reinterpret_cast<const char*>(piece.data() + (p - from) + kSlotHeader), s.length);
      } else if (p == from) {
        // Longer than the span: read alone.
        one.resize(s.length);
        if (preadFull(d.fd, one.data(), one.size(), p + kSlotHeader) != one.size()) return Result::Corrupt;
        rec = one;
      } else {
        break;
      }
      if (!visit(p, rec)) return Result::Ok;
    }
    p += kSlotHeader + s.capacity;
    next = p;
  }
  return Result::Ok;
}

}  // namespace vr::store
