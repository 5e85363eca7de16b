// Results, system helpers (locks, synced writes) and journal framing.
#include "engine/store/storeinternal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>

namespace vr::store {

namespace {
// Static thread-local storage although the library is loaded with dlopen
// (one int fits the loader's reserve): no per-thread block is allocated
// lazily, so nothing is left behind when the library is unloaded.
thread_local int t_lastSystemCode __attribute__((tls_model("initial-exec"))) = 0;
}

const char* resultName(Result r) {
  switch (r) {
    case Result::Ok: return "Ok";
    case Result::NotFound: return "NotFound";
    case Result::Duplicate: return "Duplicate";
    case Result::LockedByOther: return "LockedByOther";
    case Result::NotLocked: return "NotLocked";
    case Result::NoTransaction: return "NoTransaction";
    case Result::TransactionActive: return "TransactionActive";
    case Result::BadSavePoint: return "BadSavePoint";
    case Result::FileNotFound: return "FileNotFound";
    case Result::FileExists: return "FileExists";
    case Result::FileInUse: return "FileInUse";
    case Result::ReadOnly: return "ReadOnly";
    case Result::BadArgument: return "BadArgument";
    case Result::BadPosition: return "BadPosition";
    case Result::RecordDeleted: return "RecordDeleted";
    case Result::TooLong: return "TooLong";
    case Result::FileFull: return "FileFull";
    case Result::Corrupt: return "Corrupt";
    case Result::NotOurFile: return "NotOurFile";
    case Result::IoError: return "IoError";
    case Result::NoSpace: return "NoSpace";
    case Result::IndexFull: return "IndexFull";
    case Result::Busy: return "Busy";
    case Result::OutOfMemory: return "OutOfMemory";
    case Result::NotOpen: return "NotOpen";
    case Result::Internal: return "Internal";
  }
  return "Unknown";
}

Result resultFromSystem(int code) {
  if (code == 0) return Result::Ok;
  if (code >= MDB_KEYEXIST && code <= MDB_LAST_ERRCODE) {
    switch (code) {
      case MDB_KEYEXIST: return Result::Duplicate;
      case MDB_NOTFOUND: return Result::NotFound;
      case MDB_MAP_FULL:
      case MDB_TXN_FULL:
      case MDB_CURSOR_FULL:
      case MDB_PAGE_FULL:
      case MDB_DBS_FULL:
      case MDB_READERS_FULL:
      case MDB_MAP_RESIZED: return Result::IndexFull;
      case MDB_INVALID:
      case MDB_VERSION_MISMATCH: return Result::NotOurFile;
      case MDB_BAD_VALSIZE: return Result::TooLong;
      case MDB_CORRUPTED:
      case MDB_PAGE_NOTFOUND:
      case MDB_INCOMPATIBLE:
      case MDB_BAD_DBI: return Result::Corrupt;
      case MDB_BAD_TXN:
      case MDB_BAD_RSLOT:
      case MDB_PANIC:
      default: return Result::Internal;
    }
  }
  switch (code) {
    case ENOENT: return Result::FileNotFound;
    case EEXIST: return Result::FileExists;
    case EACCES:
    case EPERM:
    case EROFS: return Result::ReadOnly;
    case EAGAIN:
    case EBUSY: return Result::Busy;
    case ENOSPC:
    case EDQUOT: return Result::NoSpace;
    case ENOMEM: return Result::OutOfMemory;
    case EINVAL:
    case ENAMETOOLONG: return Result::BadArgument;
    case EFBIG: return Result::NoSpace;  // the file may grow no further (size limit)
    default: return Result::IoError;
  }
}

int lastSystemCode() { return t_lastSystemCode; }

namespace {
std::atomic<bool (*)()> g_mayChangeFolder{nullptr};
}

void setMayChangeFolderCheck(bool (*check)()) { g_mayChangeFolder.store(check); }

bool mayChangeFolder() {
  bool (*check)() = g_mayChangeFolder.load();
  return check == nullptr || check();
}

namespace detail {

Result fail(int code) {
  // A search that finds nothing, or an add that meets its key, is an
  // answer, not a failure: the code of the last failure stays for the
  // caller that reports it.
  if (code != MDB_NOTFOUND && code != MDB_KEYEXIST) t_lastSystemCode = code;
  return resultFromSystem(code);
}

Result failAgain(Result r, int code) {
  if (r != Result::Ok) t_lastSystemCode = code;
  return r;
}

Result failErrno() { return fail(errno); }

Result pwriteAll(int fd, const void* src, size_t n, uint64_t off) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, in, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return failErrno();
    if (w == 0) return fail(EIO);
    in += w;
    off += uint64_t(w);
    n -= size_t(w);
  }
  return Result::Ok;
}

namespace {
struct flock lockDesc(uint64_t off, uint64_t len, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(off);
  fl.l_len = off_t(len);
  fl.l_pid = 0;  // required by open-file-description locks
  return fl;
}
}  // namespace

Result ofdLock(int fd, uint64_t off, uint64_t len, short type) {
  struct flock fl = lockDesc(off, len, type);
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return Result::Ok;
  if (errno == EAGAIN || errno == EACCES) return Result::LockedByOther;
  return failErrno();
}

Result ofdLockWait(int fd, uint64_t off, uint64_t len, short type, int waitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    Result r = ofdLock(fd, off, len, type);
    if (r != Result::LockedByOther) return r;
    if (std::chrono::steady_clock::now() >= until) return Result::Busy;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

Result ofdTest(int fd, uint64_t off, uint64_t len, short type, bool& conflict) {
  struct flock fl = lockDesc(off, len, type);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return failErrno();
  conflict = fl.l_type != F_UNLCK;
  return Result::Ok;
}

// ---------------------------------------------------------------- places

namespace {

// The folders of absolute paths as first resolved by this process (the
// folder as named -> its path without links).
std::mutex g_realFoldersLock;
std::unordered_map<std::string, std::string> g_realFolders;

// Opens name beneath dir as a folder, never following a link (ELOOP).
int openFolderStep(int dir, const char* name) {
  int fd = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return fd;
}

// Opens folder (relative to the working folder unless absolute) one
// component after another.
int walkFolder(const std::string& folder) {
  int fd = ::open(folder.empty() || folder[0] != '/' ? "." : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t pos = 0;
  while (fd >= 0 && pos < folder.size()) {
    size_t slash = folder.find('/', pos);
    if (slash == std::string::npos) slash = folder.size();
    const std::string comp = folder.substr(pos, slash - pos);
    pos = slash + 1;
    if (comp.empty() || comp == ".") continue;
    int next = openFolderStep(fd, comp.c_str());
    int e = errno;
    ::close(fd);
    errno = e;
    fd = next;
  }
  return fd;
}

}  // namespace

int openFolderOf(const std::string& path, std::string& leaf) {
  const size_t slash = path.rfind('/');
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    errno = EISDIR;
    return -1;
  }
  std::string folder = slash == std::string::npos ? std::string()
                       : slash == 0               ? std::string("/")
                                                  : path.substr(0, slash);
  if (!folder.empty() && folder[0] == '/') {
    std::lock_guard<std::mutex> hold(g_realFoldersLock);
    auto it = g_realFolders.find(folder);
    if (it != g_realFolders.end()) {
      folder = it->second;
    } else {
      char* rp = ::realpath(folder.c_str(), nullptr);
      if (rp == nullptr) return -1;
      std::string real(rp);
      std::free(rp);
      if (g_realFolders.size() > 4096) g_realFolders.clear();
      g_realFolders.emplace(folder, real);
      folder = std::move(real);
    }
  }
  return walkFolder(folder);
}

unsigned newFileModeIn(int dir) {
  struct stat st;
  if (::fstat(dir, &st) != 0) return 0600;
  return st.st_mode & 0666;
}

int openAtBeneath(int dir, const std::string& leaf, int flags, unsigned mode, bool* made) {
  if (made != nullptr) *made = false;
  const bool truncate = (flags & O_TRUNC) != 0;
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  // Opened without O_TRUNC and non-blocking (a fifo planted at the name
  // neither blocks nor is written); emptied only once checked.
  flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  bool created = false;
  for (int tries = 0; fd < 0 && tries < 8; ++tries) {
    if ((flags & O_CREAT) != 0) {
      fd = ::openat(dir, leaf.c_str(), flags | O_EXCL, 0600);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
    }
    fd = ::openat(dir, leaf.c_str(), flags & ~(O_CREAT | O_EXCL));
    if (fd < 0 && (errno != ENOENT || (flags & O_CREAT) == 0)) return -1;
  }
  if (fd < 0) return -1;
  struct stat st;
  int e = 0;
  if (::fstat(fd, &st) != 0) e = errno;
  else if (!S_ISREG(st.st_mode) && writing) e = S_ISDIR(st.st_mode) ? EISDIR : ELOOP;
  else if (!S_ISREG(st.st_mode)) return fd;  // only read: the caller refuses what is no file of its own
  else if (writing && st.st_nlink != 1) e = EMLINK;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
  else if (created && ::fchmod(fd, newFileModeIn(dir) & mode & 07777) != 0) e = errno;
  else if (truncate && !created && ::ftruncate(fd, 0) != 0) e = errno;
  if (e != 0) {
    if (created) ::unlinkat(dir, leaf.c_str(), 0);
    ::close(fd);
    errno = e;
    return -1;
  }
  if (made != nullptr) *made = created;
  return fd;
}

int openBeneath(const std::string& path, int flags, unsigned mode, bool* made) {
  if (made != nullptr) *made = false;
  std::string leaf;
  int dir = openFolderOf(path, leaf);
  if (dir < 0) return -1;
  int fd = openAtBeneath(dir, leaf, flags, mode, made);
  int e = errno;
  ::close(dir);
  errno = e;
  return fd;
}

int createFreshAt(int dir, const std::string& leaf, int flags, unsigned mode) {
  flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL;
  for (int tries = 0; tries < 8; ++tries) {
    struct stat st;
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT)
      return -1;
    int fd = openAtBeneath(dir, leaf, flags, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int createFreshBeneath(const std::string& path, int flags, unsigned mode) {
  std::string leaf;
  int dir = openFolderOf(path, leaf);
  if (dir < 0) return -1;
  int fd = createFreshAt(dir, leaf, flags, mode);
  int e = errno;
  ::close(dir);
  errno = e;
  return fd;
}

int unlinkBeneath(const std::string& path) {
  std::string leaf;
  int dir = openFolderOf(path, leaf);
  if (dir < 0) return -1;
  int rc = ::unlinkat(dir, leaf.c_str(), 0);
  int e = errno;
  ::close(dir);
  errno = e;
  return rc;
}

int renameNoReplaceIn(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

int removeMadeAt(int dir, const std::string& leaf, const struct stat& made) {
  auto same = [&](const std::string& name, bool& gone) {
    struct stat st;
    gone = false;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      gone = errno == ENOENT;
      return false;
    }
    return st.st_dev == made.st_dev && st.st_ino == made.st_ino;
  };
  bool gone = false;
  if (!same(leaf, gone)) return gone ? 0 : EEXIST;
  static std::atomic<unsigned> serial{0};
  const std::string aside = ".vrxgone-" + machineTag() + "-" + std::to_string(::getpid()) + "-" +
                            std::to_string(serial.fetch_add(1)) + "-" + leaf.substr(0, 64);
  // The aside name is this process's own: nothing else has it.
  if (::renameat(dir, leaf.c_str(), dir, aside.c_str()) != 0) return errno == ENOENT ? 0 : errno;
  if (!same(aside, gone)) {
    // Another user's file reached the name between the look and the
    // rename: it goes back, never over a name taken since.
    if (!gone) renameNoReplaceIn(dir, aside, leaf);
    return EEXIST;
  }
  return ::unlinkat(dir, aside.c_str(), 0) == 0 ? 0 : errno;
}

int removeMadeBeneath(const std::string& path, const struct stat& made) {
  std::string leaf;
  int dir = openFolderOf(path, leaf);
  if (dir < 0) return errno;
  const int e = removeMadeAt(dir, leaf, made);
  ::close(dir);
  return e;
}

bool existsBeneath(const std::string& path) {
  std::string leaf;
  int dir = openFolderOf(path, leaf);
  if (dir < 0) return errno != ENOENT;
  struct stat st;
  const bool there = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  ::close(dir);
  return there;
}

Result syncParentDir(const std::string& path) {
  std::string leaf;
  int dir = openFolderOf(path, leaf);
  if (dir < 0) return failErrno();
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int e = errno;
  ::close(dir);
  if (fd < 0) return fail(e);
  int rc = fsync(fd);
  e = errno;
  ::close(fd);
  return rc == 0 ? Result::Ok : fail(e);
}

Result writeFileSynced(const std::string& path, const std::string& bytes) {
  return writePiecesSynced(path, {JournalPiece{bytes.data(), bytes.size()}});
}

Result readWholeFile(const std::string& path, std::string& out, size_t limit) {
  int fd = openBeneath(path, O_RDONLY);
  if (fd < 0) return failErrno();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(e);
  }
  if (uint64_t(st.st_size) > limit) {
    ::close(fd);
    return Result::Corrupt;
  }
  try {
    out.resize(size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return Result::OutOfMemory;
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t r = ::pread(fd, out.data() + done, out.size() - done, off_t(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(e);
    }
    if (r == 0) break;
    done += size_t(r);
  }
  out.resize(done);
  ::close(fd);
  return Result::Ok;
}

size_t preadFull(int fd, void* buf, size_t n, uint64_t off, bool* failed) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::pread(fd, static_cast<uint8_t*>(buf) + got, n - got, off_t(off + got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && failed != nullptr) *failed = true;
    if (k <= 0) break;
    got += size_t(k);
  }
  return got;
}

bool fileExists(const std::string& path) { return existsBeneath(path); }

std::string canonicalPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return path;
  char* rp = ::realpath(folder.c_str(), nullptr);
  if (rp == nullptr) return path;
  std::string s(rp);
  std::free(rp);
  if (s != "/") s += '/';
  return s + leaf;
}

uint32_t crc32Of(const void* p, size_t n) {
  uLong c = crc32(0L, Z_NULL, 0);
  const Bytef* b = static_cast<const Bytef*>(p);
  while (n > 0) {
    uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
    c = crc32(c, b, chunk);
    b += chunk;
    n -= chunk;
  }
  return uint32_t(c);
}

// ---------------------------------------------------------------- journals
//
// Journal image: "VRXJNL01", u8 kind, u64 txn id, u16 master length, master
// path, u32 entry count, u64 payload length, payload, u32 CRC-32 of all
// bytes before it.

namespace {
constexpr char kJournalMagic[8] = {'V', 'R', 'X', 'J', 'N', 'L', '0', '1'};
constexpr char kMasterMagic[8] = {'V', 'R', 'X', 'J', 'C', 'R', '0', '1'};
}  // namespace

std::string journalPath(const std::string& path) { return path + ".vjl"; }

unsigned newFileModeAt(const std::string& path) {
  std::string leaf;
  int dir = openFolderOf(path, leaf);
  if (dir < 0) return 0600;
  const unsigned mode = newFileModeIn(dir);
  ::close(dir);
  return mode;
}

bool keepMode(int fd, const struct stat& old) {
  if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not a group the process may give: the folder's stays.
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

Result dropJournalOfNewFile(const std::string& path) {
  const std::string jpath = journalPath(canonicalPath(path));
  if (!fileExists(jpath)) return Result::Ok;
  if (unlinkBeneath(jpath) != 0) return errno == ENOENT ? Result::Ok : failErrno();
  return syncParentDir(jpath);
}

std::string masterPath(const std::string& firstPath, uint64_t txnId) {
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%016llx.vjm", static_cast<unsigned long long>(txnId));
  return firstPath + buf;
}

namespace {

// The journal's fixed part: magic, kind, transaction id, commit record name,
// entry count and payload length.
std::string journalHead(const JournalHeader& h, uint32_t entries, uint64_t length) {
  std::string s;
  s.reserve(8 + 1 + 8 + 2 + h.master.size() + 4 + 8);
  s.append(kJournalMagic, 8);
  s.push_back(char(h.kind));
  append64(s, h.txnId);
  append16(s, uint16_t(h.master.size()));
  s += h.master;
  append32(s, entries);
  append64(s, length);
  return s;
}

}  // namespace

Result writePiecesSynced(const std::string& path, const std::vector<JournalPiece>& pieces) {
  int fd = createFreshBeneath(path, O_WRONLY);
  if (fd < 0) return failErrno();
  size_t at = 0, done = 0;  // piece, bytes of it written
  while (at < pieces.size()) {
    iovec iov[IOV_MAX];
    int cnt = 0;
    for (size_t i = at; i < pieces.size() && cnt < IOV_MAX; ++i, ++cnt) {
      size_t skip = i == at ? done : 0;
      iov[cnt].iov_base = const_cast<char*>(static_cast<const char*>(pieces[i].data) + skip);
      iov[cnt].iov_len = pieces[i].size - skip;
    }
    ssize_t w = ::writev(fd, iov, cnt);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(e);
    }
    size_t left = size_t(w);
    while (at < pieces.size() && left >= pieces[at].size - done) {
      left -= pieces[at].size - done;
      done = 0;
      ++at;
    }
    done += left;
  }
  if (fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(e);
  }
  ::close(fd);
  return Result::Ok;
}

std::string buildJournal(const JournalHeader& h, uint32_t entries, const std::string& payload) {
  std::string s = journalHead(h, entries, payload.size());
  s += payload;
  append32(s, crc32Of(s.data(), s.size()));
  return s;
}

Result writeJournalSynced(const std::string& path, const JournalHeader& h, uint32_t entries,
                          const std::vector<JournalPiece>& payload) {
  uint64_t length = 0;
  for (const JournalPiece& p : payload) length += p.size;
  const std::string head = journalHead(h, entries, length);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<JournalPiece> all;
  all.reserve(payload.size() + 2);
  all.push_back({head.data(), head.size()});
  all.insert(all.end(), payload.begin(), payload.end());
  for (const JournalPiece& p : all) {
    const Bytef* b = static_cast<const Bytef*>(p.data);
    for (size_t n = p.size; n > 0;) {
      uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
      crc = crc32(crc, b, chunk);
      b += chunk;
      n -= chunk;
    }
  }
  uint8_t tail[4];
  put32(tail, uint32_t(crc));
  all.push_back({tail, 4});
  return writePiecesSynced(path, all);
}

Result parseJournal(const std::string& image, JournalHeader& h, uint32_t& entries,
                    std::string& payload) {
  if (image.size() < 8 + 1 + 8 + 2 + 4 + 8 + 4) return Result::Corrupt;
  if (std::memcmp(image.data(), kJournalMagic, 8) != 0) return Result::Corrupt;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.data());
  uint32_t crc = get32(p + image.size() - 4);
  if (crc != crc32Of(p, image.size() - 4)) return Result::Corrupt;
  Reader rd(p + 8, image.size() - 12);
  uint8_t kind;
  uint16_t mlen;
  uint64_t plen;
  if (!rd.u8(kind) || !rd.u64(h.txnId) || !rd.u16(mlen) || !rd.bytes(mlen, h.master) ||
      !rd.u32(entries) || !rd.u64(plen) || plen != rd.left() || !rd.bytes(plen, payload))
    return Result::Corrupt;
  if (kind != uint8_t(JournalKind::Data) && kind != uint8_t(JournalKind::Index))
    return Result::Corrupt;
  h.kind = JournalKind(kind);
  return Result::Ok;
}

std::string buildMaster(uint64_t txnId, const std::vector<std::string>& journals) {
  std::string s(kMasterMagic, 8);
  append64(s, txnId);
  append32(s, uint32_t(journals.size()));
  for (const std::string& j : journals) {
    append16(s, uint16_t(j.size()));
    s += j;
  }
  append32(s, crc32Of(s.data(), s.size()));
  return s;
}

namespace {
bool parseMaster(const std::string& image, uint64_t& id, std::vector<std::string>& journals) {
  if (image.size() < 8 + 8 + 4 + 4 || std::memcmp(image.data(), kMasterMagic, 8) != 0)
    return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.data());
  if (get32(p + image.size() - 4) != crc32Of(p, image.size() - 4)) return false;
  Reader rd(p + 8, image.size() - 12);
  uint32_t n;
  if (!rd.u64(id) || !rd.u32(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t len;
    std::string j;
    if (!rd.u16(len) || !rd.bytes(len, j)) return false;
    journals.push_back(std::move(j));
  }
  return rd.left() == 0;
}
}  // namespace

bool journalCommitted(const JournalHeader& h) {
  if (h.master.empty()) return true;
  std::string image;
  if (readWholeFile(h.master, image, 1 << 20) != Result::Ok) return false;
  uint64_t id = 0;
  std::vector<std::string> journals;
  return parseMaster(image, id, journals) && id == h.txnId;
}

Result loadCommittedJournal(const std::string& jpath, JournalKind kind, JournalHeader& h,
                            uint32_t& entries, std::string& payload, bool& present) {
  present = false;
  std::string image;
  Result r = readWholeFile(jpath, image, size_t(1) << 40);
  if (r == Result::FileNotFound) return Result::Ok;
  if (r != Result::Ok) return r;
  entries = 0;
  if (parseJournal(image, h, entries, payload) != Result::Ok || h.kind != kind || !journalCommitted(h)) {
    // Never reached its commit point: the file was not touched.
    unlinkBeneath(jpath);
    syncParentDir(jpath);
    return Result::Ok;
  }
  present = true;
  return Result::Ok;
}

namespace {

// What a journal's header says of the commit record naming it.
enum class JournalOf { Gone, Other, This, Unknown };

// Reads only the fixed start of the journal at path (magic, kind,
// transaction id): whether it is (still) a journal of transaction id.
JournalOf journalOf(const std::string& path, uint64_t id) {
  int fd = openBeneath(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT ? JournalOf::Gone : JournalOf::Unknown;
  uint8_t head[8 + 1 + 8];
  bool failed = false;
  const size_t got = preadFull(fd, head, sizeof head, 0, &failed);
  ::close(fd);
  if (failed) return JournalOf::Unknown;
  // Too short or no journal: never reached its commit point.
  if (got < sizeof head || std::memcmp(head, kJournalMagic, 8) != 0) return JournalOf::Other;
  return get64(head + 9) == id ? JournalOf::This : JournalOf::Other;
}

// Retires one commit record; false when it could not tell whether a journal
// still needs it (kept, to be looked at again).
bool retireOneMaster(const std::string& master) {
  std::string image;
  const Result read = readWholeFile(master, image, 1 << 20);
  if (read == Result::FileNotFound) return true;
  if (read != Result::Ok) return false;
  uint64_t id = 0;
  std::vector<std::string> journals;
  // Not whole: a commit in progress is still writing it, or it was torn
  // (or left empty) by a kill before its commit point and is harmless. The
  // commit writes the journal of the file the record is named after before
  // the record: while that journal is there with the record's transaction
  // id the commit may still be writing; otherwise the record goes.
  if (!parseMaster(image, id, journals)) {
    if (master.size() <= 21) return true;
    const std::string hex = master.substr(master.size() - 20, 16);
    char* end = nullptr;
    const unsigned long long named = std::strtoull(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 16) return true;  // not a name a commit gives
    switch (journalOf(journalPath(master.substr(0, master.size() - 21)), named)) {
      case JournalOf::This: return true;
      case JournalOf::Unknown: return false;
      case JournalOf::Gone:
      case JournalOf::Other: break;
    }
    ::unlink(master.c_str());
    syncParentDir(master);
    return true;
  }
  for (const std::string& j : journals) {
    switch (journalOf(j, id)) {
      case JournalOf::Gone:
      case JournalOf::Other: continue;
      case JournalOf::This: return true;  // still needed: its replay retires it
      case JournalOf::Unknown: return false;
    }
  }
  unlinkBeneath(master);
  syncParentDir(master);
  return true;
}

// Folders (path, device, inode) this process has looked through for
// commit records left behind, and found none it could not settle.
std::mutex g_foldersLock;
std::set<std::string> g_foldersLooked;

}  // namespace

void retireMaster(const std::string& master) {
  if (!master.empty()) retireOneMaster(master);
}

void retireLeftMasters(const std::string& path, bool crashSeen) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  std::string leaf;
  int dir = openFolderOf(path, leaf);
  if (dir < 0) return;
  struct stat st;
  if (::fstat(dir, &st) != 0) {
    ::close(dir);
    return;
  }
  const std::string key = folder + '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
  {
    std::lock_guard<std::mutex> hold(g_foldersLock);
    if (!crashSeen && g_foldersLooked.count(key) != 0) {
      ::close(dir);
      return;
    }
  }
  const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(dir);
  std::vector<std::string> masters;
  if (DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd)) {
    while (const dirent* e = ::readdir(d)) {
      // "<name>.<16 hex digits>.vjm"
      const std::string name = e->d_name;
      if (name.size() > 21 && name.compare(name.size() - 4, 4, ".vjm") == 0 && name[name.size() - 21] == '.')
        masters.push_back(folder + "/" + name);
    }
    ::closedir(d);
  } else {
    if (listFd >= 0) ::close(listFd);
    return;
  }
  bool settled = true;
  for (const std::string& m : masters) settled = retireOneMaster(m) && settled;
  if (settled) {
    std::lock_guard<std::mutex> hold(g_foldersLock);
    g_foldersLooked.insert(key);
  }
}

}  // namespace detail

Result removeMadeFile(const std::string& path, const FileId& made) {
  if (!made.known()) return Result::Ok;
  struct stat st {};
  st.st_dev = dev_t(made.dev);
  st.st_ino = ino_t(made.ino);
  const int e = detail::removeMadeBeneath(path, st);
  if (e == 0) return Result::Ok;
  return e == EEXIST ? Result::FileExists : fail(e);
}

}  // namespace vr::store
