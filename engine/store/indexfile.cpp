// Index files on LMDB: one environment per file per process, one named
// database per key number, meta record in the main database.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "engine/gate/ctnums.h"
#include "engine/store/storeinternal.h"

namespace vr::store {

using namespace detail;

namespace {

constexpr char kMetaKey[] = "vrx.meta";
constexpr char kMetaMagic[8] = {'V', 'R', 'X', 'I', 'D', 'X', '0', '1'};
constexpr uint32_t kMetaVersion = 1;
constexpr uint32_t kBatchLimit = 20000;
// A batch holds a copy of every page it changed until its commit, and the
// commit writes each of them once more. Past kBatchLimit changes the batch
// goes on (fewer commits and page copies) while its copies, at most the
// pages of the index as the batch sees it, stay within kBatchPages.
constexpr uint32_t kBatchLimitMax = 250000;
constexpr uint32_t kBatchCheckEvery = 1024;
constexpr uint64_t kBatchPages = 16384;  // 64 MiB

bool batchFull(const Env* e) {
  if (e->batchOps < kBatchLimit) return false;
  if (e->batchOps >= kBatchLimitMax) return true;
  if (e->batchOps != kBatchLimit && e->batchOps % kBatchCheckEvery != 0) return false;
  uint64_t pages = 0;
  auto count = [&](MDB_dbi dbi) {
    MDB_stat st;
    if (mdb_stat(e->batch, dbi, &st) != 0) return false;
    pages += st.ms_branch_pages + st.ms_leaf_pages + st.ms_overflow_pages;
    return true;
  };
  // The free-page and main trees (0, 1), then every key number's.
  if (!count(0) || !count(1)) return true;
  for (MDB_dbi dbi : e->dbis)
    if (!count(dbi)) return true;
  return pages >= kBatchPages;
}
constexpr int kHeaderLockWaitMs = 10000;

std::mutex g_envMutex;
std::map<std::string, Env*>& envRegistry() {
  static std::map<std::string, Env*> registry;
  return registry;
}

MDB_val val(std::string_view s) {
  MDB_val v;
  v.mv_size = s.size();
  v.mv_data = const_cast<char*>(s.data());
  return v;
}

std::string_view view(const MDB_val& v) {
  return std::string_view(static_cast<const char*>(v.mv_data), v.mv_size);
}

Result replayIndexJournal(const std::string& canon, Env* env, bool& replayed);

std::string posValue(Pos pos) {
  std::string s;
  append64(s, pos);
  return s;
}

}  // namespace

namespace detail {
bool validShape(const KeyShape& k) {
  return k.keyLength >= 1 && k.keyLength <= IndexFile::kMaxKeyLength &&
         (!k.duplicates || k.suffixLength == 4 || k.suffixLength == 8);
}

}  // namespace detail

namespace {

bool parseMeta(std::string_view m, std::vector<KeyShape>& shapes) {
  if (m.size() < 16 || std::memcmp(m.data(), kMetaMagic, 8) != 0) return false;
  Reader rd(reinterpret_cast<const uint8_t*>(m.data()) + 8, m.size() - 8);
  uint32_t version, n;
  if (!rd.u32(version) || version != kMetaVersion || !rd.u32(n) || n > IndexFile::kMaxKeys) return false;
  shapes.clear();
  for (uint32_t i = 0; i < n; ++i) {
    KeyShape k;
    uint8_t dups, suffix;
    if (!rd.u16(k.keyLength) || !rd.u8(dups) || !rd.u8(suffix) || dups > 1) return false;
    k.duplicates = dups != 0;
    k.suffixLength = suffix;
    if (!validShape(k)) return false;
    shapes.push_back(k);
  }
  return rd.left() == 0;
}

}  // namespace

namespace detail {

std::string dbName(uint32_t keyNo) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%03u", keyNo);
  return buf;
}

std::string metaImage(const std::vector<KeyShape>& shapes) {
  std::string s(kMetaMagic, 8);
  append32(s, kMetaVersion);
  append32(s, uint32_t(shapes.size()));
  for (const KeyShape& k : shapes) {
    append16(s, k.keyLength);
    s.push_back(char(k.duplicates ? 1 : 0));
    s.push_back(char(k.duplicates ? k.suffixLength : 4));
  }
  return s;
}

Result loadMeta(Env* e, MDB_txn* txn) {
  int rc = mdb_dbi_open(txn, nullptr, 0, &e->metaDbi);
  if (rc != 0) return fail(rc);
  MDB_val k = val(kMetaKey), v;
  rc = mdb_get(txn, e->metaDbi, &k, &v);
  if (rc == MDB_NOTFOUND) return Result::NotOurFile;
  if (rc != 0) return fail(rc);
  std::vector<KeyShape> shapes;
  if (!parseMeta(view(v), shapes)) return Result::Corrupt;
  std::vector<MDB_dbi> dbis;
  for (uint32_t i = 0; i < shapes.size(); ++i) {
    MDB_dbi dbi;
    rc = mdb_dbi_open(txn, dbName(i).c_str(), 0, &dbi);
    if (rc == MDB_NOTFOUND) return Result::Corrupt;
    if (rc != 0) return fail(rc);
    dbis.push_back(dbi);
  }
  e->shapes = std::move(shapes);
  e->dbis = std::move(dbis);
  return Result::Ok;
}

std::string machineTag() {
  static const std::string tag = [] {
    // The machine id names this computer (and its containers apart when
    // they have their own); the host name is added for systems without one.
    std::string seed;
    for (const char* idFile : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      const int fd = ::open(idFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue;
      char buf[128];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      if (n > 0) {
        seed.assign(buf, size_t(n));
        break;
      }
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) seed += std::string("\n") + host;
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : seed) h = (h ^ c) * 1099511628211ull;
    char out[24];
    std::snprintf(out, sizeof out, "m%016llx", static_cast<unsigned long long>(h));
    return std::string(out);
  }();
  return tag;
}

namespace {
// LMDB's lock file for 1024 readers: the reader table's header and slots.
// The program counts it as the room an open takes (ctnums.h).
constexpr off_t kLockFileBytes = 65664;
static_assert(kLockFileBytes == vr::engine::kIndexLockFileBytes);

// LMDB sizes its lock file with ftruncate and writes its reader table
// through a shared map of it: on a full disk a page without room kills the
// process with SIGBUS. The room is reserved before LMDB maps it, so a full
// disk answers NoSpace here. A lock file that exists keeps its size (other
// users may have it mapped); only its holes are filled.
Result reserveLockRoom(int fd) {
  struct stat st;
  int rc = fstat(fd, &st) != 0 ? errno : 0;
  if (rc == 0) rc = posix_fallocate(fd, 0, std::max<off_t>(st.st_size, kLockFileBytes));
  if (rc == EOPNOTSUPP || rc == EINVAL) rc = 0;  // no way to reserve here
  return rc == 0 ? Result::Ok : fail(rc);
}

// LMDB opens the index and "<index>-lock" by their names itself. Both are
// first opened here as every file of the engine is (no link followed, one
// name only), and LMDB is then handed names that lead to exactly these
// files: links in a private folder of this process to the descriptors
// ("/proc/self/fd/<n>", descriptors opened with O_PATH, whose close drops
// none of LMDB's record locks), the folder itself reached through its own
// descriptor, so that no name of another user's is on the way. The
// private folder is made in TMPDIR, else in /tmp, else (a missing, full or
// unwritable temporary folder) beneath the index's own folder; where none
// can be made, or without /proc, the open fails. A link planted at either
// name, before or while LMDB opens, is refused and never followed.
//
// The private folders are named "vrxenv-<machine>-<pid>-..."
// (".vrxenv-<machine>-<pid>-..." beneath the index's folder), <machine>
// being machineTag(): a folder beside a shared index may be another
// computer's, whose live process has a number that is free here.
constexpr char kPrivatePrefix[] = "vrxenv-";

// Removes the private folders (of this user) that processes of this
// computer killed while LMDB opened left behind in the folder top (a
// descriptor; prefix: the names' first characters). Another computer's
// folders, and folders named without the computer, are left alone.
void sweepPrivateIn(int top, const char* prefix) {
  const int rd = ::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = rd < 0 ? nullptr : ::fdopendir(rd);
  if (d == nullptr) {
    if (rd >= 0) ::close(rd);
    return;
  }
  const std::string mine = std::string(prefix) + machineTag() + "-";
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, mine.c_str(), mine.size()) != 0) continue;
    const char* digits = e->d_name + mine.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    const int sub = ::openat(top, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (sub < 0) continue;
    if (::fstat(sub, &st) == 0 && st.st_uid == ::geteuid()) {
      ::unlinkat(sub, "i", 0);
      ::unlinkat(sub, "i-lock", 0);
      ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR);
    }
    ::close(sub);
  }
  ::closedir(d);
}

// The same, once per process, in the temporary folder base.
void sweepPrivateFolders(const std::string& base) {
  static std::once_flag once;
  std::call_once(once, [&base] {
    const int top = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return;
    sweepPrivateIn(top, kPrivatePrefix);
    ::close(top);
  });
}

}  // namespace

const char* g_systemTempFolder = "/tmp";
void (*g_envNamesReadyHook)(const std::string& indexPath) = nullptr;
void (*g_claimStepHook)(const char* step) = nullptr;
bool g_noUnnamedFiles = false;

namespace {

void claimStep(const char* step) {
  if (g_claimStepHook != nullptr) g_claimStepHook(step);
}

// Removes what makers of an index's lock file (lockLeaf: its name) killed
// on this computer left in the folder dir: their claims' own names
// ("<lock file>.making.<machine>-<pid>-<n>") and their lock files not yet
// named ("<lock file>.<machine>-<pid>-<n>"), told by the name alone: the
// process it names is gone. Another computer's are left alone.
void sweepLeftByDead(int dir, const std::string& lockLeaf) {
  const int rd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = rd < 0 ? nullptr : ::fdopendir(rd);
  if (d == nullptr) {
    if (rd >= 0) ::close(rd);
    return;
  }
  const std::string prefix = lockLeaf + ".", making = "making.", mine = machineTag() + "-";
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* rest = e->d_name + prefix.size();
    if (std::strncmp(rest, making.c_str(), making.size()) == 0) rest += making.size();
    if (std::strncmp(rest, mine.c_str(), mine.size()) != 0) continue;
    const char* digits = rest + mine.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// How long an open waits for another user making the index's lock file
// under a name of its own (a few milliseconds when it works).
constexpr int kMakingWaitMs = 10000;

// The names beside an index change hands under the claim gate, a flock of
// the index file (every user has it open, readers who may not write it
// too; flock needs no write access): a maker holds it shared while it puts
// its claim at the claim's name and locks it, and whoever removes a claim
// or a lock file it judged holds it exclusively from its judgement to the
// removal. So the name cannot pass to another file in between, and a
// removal never takes a live claim or another user's lock file. Held only
// for those few steps; a holder stopped there keeps the others waiting at
// most as long as an open waits for a maker (false then).
class ClaimGate {
 public:
  ClaimGate(int indexFd, bool exclusive, int waitMs = kMakingWaitMs) : fd_(indexFd) {
    const int op = exclusive ? LOCK_EX : LOCK_SH;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool told = false;
    while (::flock(fd_, op | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return;
      if (!told) claimStep("gate wait");
      told = true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    held_ = true;
  }
  ~ClaimGate() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  ClaimGate(const ClaimGate&) = delete;
  ClaimGate& operator=(const ClaimGate&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// Whether leaf beneath dir is the file st describes.
bool sameAt(int dir, const std::string& leaf, const struct stat& st) {
  struct stat there;
  return ::fstatat(dir, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev &&
         there.st_ino == st.st_ino;
}

// Once the last user has removed the lock file (lockLeaf in the folder
// dir): a claim to make it that is still named, held by nobody, was left
// by a maker killed after the lock file got its name. It is removed as a
// waiting maker would (see EnvPlace::claimMaking): judged and removed
// under the claim gate of the index (indexFd).
void removeLeftClaim(int dir, const std::string& lockLeaf, int indexFd) {
  const std::string claimLeaf = lockLeaf + ".making";
  struct stat st;
  if (::fstatat(dir, claimLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const int c = openAtBeneath(dir, claimLeaf, O_RDONLY);
  if (c < 0) return;
  if (ofdLock(c, 0, 1, F_RDLCK) == Result::Ok && fstat(c, &st) == 0) {
    ClaimGate gate(indexFd, true);
    struct stat lock;
    if (gate.held() && sameAt(dir, claimLeaf, st) &&
        ::fstatat(dir, lockLeaf.c_str(), &lock, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      claimStep("left claim judged");
      ::unlinkat(dir, claimLeaf.c_str(), 0);
    }
  }
  ::close(c);
}

// Removes the lock file at lockLeaf in dir when it is still the file lock
// is open on (its judge holds it), under the claim gate of the index.
void removeJudgedLock(int dir, const std::string& lockLeaf, int lock, int indexFd) {
  struct stat st;
  if (lock < 0 || fstat(lock, &st) != 0) return;
  ClaimGate gate(indexFd, true);
  if (gate.held() && sameAt(dir, lockLeaf, st)) {
    claimStep("lock file judged");
    ::unlinkat(dir, lockLeaf.c_str(), 0);
  }
}

// The last user's removal of LMDB's lock file "<index>-lock", and of a
// claim to make it left behind.
void removeLockFile(const std::string& indexPath, int indexFd) {
  std::string leaf;
  const int dir = openFolderOf(indexPath + "-lock", leaf);
  if (dir < 0) return;
  {
    ClaimGate gate(indexFd, true);
    struct stat st;
    if (gate.held() && ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      claimStep("lock file judged");
      if (sameAt(dir, leaf, st)) ::unlinkat(dir, leaf.c_str(), 0);
    }
  }
  removeLeftClaim(dir, leaf, indexFd);
  ::close(dir);
}

class EnvPlace {
 public:
  ~EnvPlace() {
    if (priv_ >= 0) {
      ::unlinkat(priv_, "i-lock", 0);
      ::unlinkat(priv_, "i", 0);
      ::unlinkat(privParent_, privLeaf_.c_str(), AT_REMOVEDIR);
      ::close(priv_);
    }
    if (!tempLeaf_.empty()) ::unlinkat(dir_, tempLeaf_.c_str(), 0);
    if (!claimTemp_.empty()) ::unlinkat(dir_, claimTemp_.c_str(), 0);
    dropClaim();
    for (int fd : {privParent_, idxPath_, lockPath_, idx_, dir_})
      if (fd >= 0) ::close(fd);
  }
  // Opens the index (indexFd: as the caller opened it) and its lock file:
  // fresh, both made anew (nobody else may have them open); else the lock
  // file of the users who have the index open, or one made when absent.
  // readOnly: LMDB opens the environment read-only.
  Result prepare(const std::string& path, int indexFd, bool fresh, bool readOnly) {
    dir_ = openFolderOf(path, leaf_);
    if (dir_ < 0) return failErrno();
    if (indexFd >= 0) {
      idx_ = ::fcntl(indexFd, F_DUPFD_CLOEXEC, 0);
    } else if (fresh) {
      idx_ = createFreshAt(dir_, leaf_, O_RDWR);
      madeIdx_ = idx_ >= 0;
    } else {
      idx_ = openAtBeneath(dir_, leaf_, O_RDWR);
      // A file this process may only read: LMDB refuses it as it always has.
      if (idx_ < 0 && (errno == EACCES || errno == EROFS)) idx_ = openAtBeneath(dir_, leaf_, O_RDONLY);
    }
    if (idx_ < 0) return failErrno();
    if (fstat(idx_, &idxStat_) != 0) return failErrno();
    const std::string lockLeaf = leaf_ + "-lock";
    int lock = -1;
    if (fresh) {
      lock = createFreshAt(dir_, lockLeaf, O_RDWR);
      madeLock_ = lock >= 0;
    } else {
      // A lock file given its name while another was linking it in (two
      // names for a moment, see publish) is waited for, briefly. Where
      // there is none, this open makes it, or (EAGAIN) another user has
      // made it meanwhile: it is opened again.
      for (int rounds = 0;; ++rounds) {
        for (int tries = 0;; ++tries) {
          lock = openAtBeneath(dir_, lockLeaf, O_RDWR);
          if (lock >= 0 || errno != EMLINK || tries >= 1000) break;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (lock >= 0 || errno != ENOENT) break;
        lock = makeUnnamedLock(lockLeaf);
        if (lock >= 0 || errno != EAGAIN) break;
        if (rounds >= 1000) {
          errno = EBUSY;
          break;
        }
      }
      // Another user's making it took longer than an open waits.
      if (lock < 0 && errno == EBUSY) return Result::FileInUse;
      if (lock >= 0 && !madeLock_ && !inUseAsLock(lock)) {
        // Not the lock file of the index's users: something put at its name.
        ::close(lock);
        return fail(ELOOP);
      }
    }
    if (lock >= 0 && (fresh || madeLock_) && fstat(lock, &lockStat_) != 0) lockStat_ = {};
    // Asked once the index and its lock file are held, before either is
    // written: a lock file made after the folder was taken from this process
    // is taken back (undo), one found there is left as it is.
    if (!mayChangeFolder()) {
      if (lock >= 0) ::close(lock);
      return Result::FileInUse;
    }
    // LMDB's lock file is written by every user of the index: one made here
    // takes the index's group (the folder's mode bits it has already), so
    // that whoever opened first, every user whom the index's mode and group
    // let write it can join. Without the set-group-ID bit on the folder the
    // system would give it the maker's own group. A group this process may
    // not give leaves the one the system gave.
    if (lock >= 0 && (fresh || madeLock_)) {
      struct stat ls;
      if (fstat(lock, &ls) == 0 && ls.st_gid != idxStat_.st_gid &&
          ::fchown(lock, static_cast<uid_t>(-1), idxStat_.st_gid) == 0)
        ::fchmod(lock, ls.st_mode & 0777);  // a change of group may clear bits
    }
    if (lock < 0) {
      // On a read-only file system nobody writes the index: a reader goes
      // without the lock file (as LMDB itself would). Otherwise a lock file
      // this process cannot have is an error, as it is to LMDB.
      if (errno != EROFS || !readOnly) return failErrno();
      noLock_ = true;
    } else {
      Result r = reserveLockRoom(lock);
      if (r == Result::Ok && (lockPath_ = reopenPath(lock)) < 0) r = failErrno();
      ::close(lock);
      if (r != Result::Ok) return r;
    }
    if ((idxPath_ = reopenPath(idx_)) < 0) return failErrno();
    // The private folder: in the temporary folder, else beneath the index's.
    const char* tmp = std::getenv("TMPDIR");
    std::vector<std::string> bases;
    if (tmp != nullptr && *tmp == '/') bases.emplace_back(tmp);
    if (bases.empty() || bases[0] != g_systemTempFolder) bases.emplace_back(g_systemTempFolder);
    int err = 0;
    for (const std::string& base : bases) {
      const int top = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (top < 0) {
        err = errno;
        continue;
      }
      sweepPrivateFolders(base);
      if ((err = makePrivate(top, kPrivatePrefix)) == 0) return Result::Ok;
    }
    const int top = ::fcntl(dir_, F_DUPFD_CLOEXEC, 0);
    if (top >= 0) {
      const std::string hidden = std::string(".") + kPrivatePrefix;
      sweepPrivateIn(top, hidden.c_str());
      if ((err = makePrivate(top, hidden)) == 0) return Result::Ok;
    } else {
      err = errno;
    }
    return fail(err != 0 ? err : EACCES);
  }
  // The name to give LMDB: the index's link in the private folder, reached
  // through the folder's descriptor.
  std::string envName() const { return "/proc/self/fd/" + std::to_string(priv_) + "/i"; }
  // Flags LMDB needs beyond the caller's.
  unsigned flags() const { return noLock_ ? MDB_NOLOCK : 0; }
  // Whether LMDB's descriptor is the index checked here.
  bool opened(MDB_env* env) const {
    int fd = -1;
    struct stat st;
    return mdb_env_get_fd(env, &fd) == 0 && fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == idxStat_.st_dev &&
           st.st_ino == idxStat_.st_ino;
  }
  int indexFd() const { return idx_; }
  // Whether the lock file LMDB was given has lost its name meanwhile. A
  // share may keep a removed file that is open under a hidden name of its
  // own: then the name is free, or another user's new lock file has it. (A
  // link put at the name is refused by every user, who never joins through
  // it: the lock file opened stays the users' one.)
  // The file itself may be gone too (the share tells nothing of it).
  bool lockUnlinked() const {
    struct stat st, named;
    if (lockPath_ < 0) return false;
    const bool seen = fstat(lockPath_, &st) == 0;
    if (seen && st.st_nlink == 0) return true;
    if (::fstatat(dir_, (leaf_ + "-lock").c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return S_ISREG(named.st_mode) && (!seen || named.st_dev != st.st_dev || named.st_ino != st.st_ino);
  }
  // A lock file made here without its name (nobody had one) gets it once
  // LMDB has set it up, unless another user's lock file got it first: lost
  // then (LMDB has to open again, with that one).
  Result publish(bool& lost) {
    lost = false;
    if (!unnamed_) return Result::Ok;
    // Named only while the folder is this process's, and asked again after:
    // a name given once it was taken is taken back (undo).
    if (!mayChangeFolder()) return Result::FileInUse;
    const std::string lockLeaf = leaf_ + "-lock";
    int rc;
    if (tempLeaf_.empty()) {
      rc = ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(lockPath_)).c_str(), dir_, lockLeaf.c_str(),
                    AT_SYMLINK_FOLLOW);
    } else {
      // Renamed, never linked: a share without unnamed files may take
      // each name of a file for a file of its own (a FUSE file system's
      // names: record locks and maps not shared between them). Never over
      // a name there, where the file system can tell; else only when the
      // name is free (the claim keeps every other maker out meanwhile).
      rc = ::renameat2(dir_, tempLeaf_.c_str(), dir_, lockLeaf.c_str(), RENAME_NOREPLACE);
      struct stat st;
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        rc = ::fstatat(dir_, lockLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (errno = EEXIST, -1) : 0;
        if (rc == 0) {
          claimStep("name free");
          rc = ::renameat(dir_, tempLeaf_.c_str(), dir_, lockLeaf.c_str());
        }
      }
      const int e = errno;
      if (rc != 0) ::unlinkat(dir_, tempLeaf_.c_str(), 0);
      if (rc == 0) claimStep("published");
      tempLeaf_.clear();
      dropClaim();
      errno = e;
    }
    if (rc != 0 && errno != EEXIST) return failErrno();
    lost = rc != 0;
    unnamed_ = false;
    if (!lost && !mayChangeFolder()) return Result::FileInUse;
    return Result::Ok;
  }
  // A failed open leaves no file this call made.
  // Only the very files it made (by their identity): another user's put at
  // either name meanwhile is kept.
  void undo() {
    if (madeLock_ && !unnamed_ && lockStat_.st_ino != 0) removeMadeAt(dir_, leaf_ + "-lock", lockStat_);
    if (madeIdx_) removeMadeAt(dir_, leaf_, idxStat_);
    madeLock_ = madeIdx_ = false;
  }

 private:
  // Makes the private folder beneath top (taken over: closed here or by
  // the destructor) with its links; 0, or the error.
  int makePrivate(int top, const std::string& prefix) {
    static std::atomic<unsigned> serial{0};
    int err = 0;
    std::string leaf;
    for (int tries = 0; tries < 16; ++tries) {
      leaf = prefix + machineTag() + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(serial.fetch_add(1)) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFF);
      if (::mkdirat(top, leaf.c_str(), 0700) == 0) break;
      err = errno;
      leaf.clear();
      if (err != EEXIST) break;
    }
    if (leaf.empty()) {
      ::close(top);
      return err != 0 ? err : EEXIST;
    }
    const int priv = ::openat(top, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    err = priv < 0 ? errno : 0;
    if (err == 0 && (::fstat(priv, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) err = EPERM;
    if (err == 0 && ::symlinkat(("/proc/self/fd/" + std::to_string(idxPath_)).c_str(), priv, "i") != 0) err = errno;
    if (err == 0 && !noLock_ &&
        ::symlinkat(("/proc/self/fd/" + std::to_string(lockPath_)).c_str(), priv, "i-lock") != 0)
      err = errno;
    if (err != 0) {
      if (priv >= 0) {
        ::unlinkat(priv, "i", 0);
        ::close(priv);
      }
      ::unlinkat(top, leaf.c_str(), AT_REMOVEDIR);
      ::close(top);
      return err;
    }
    priv_ = priv;
    privParent_ = top;
    privLeaf_ = leaf;
    return 0;
  }
  // LMDB's lock file where the index has none: made whole (mode and group
  // as the folder gives, set up by LMDB) before it gets its name, so that
  // no other user, a reader who may not write the index among them, ever
  // finds it half made. Made without a name (O_TMPFILE), else under a name
  // of this open's own while this open holds the claim to make it (see
  // claimMaking); publish gives it its name. -1 with errno on failure,
  // EAGAIN when another user made it meanwhile (it is opened then).
  int makeUnnamedLock(const std::string& lockLeaf) {
    int fd = g_noUnnamedFiles ? (errno = EOPNOTSUPP, -1) : ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
      if (!claimMaking(lockLeaf)) return -1;
      struct stat st;
      if (::fstatat(dir_, lockLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Made by another user between the look and the claim.
        dropClaim();
        errno = EAGAIN;
        return -1;
      }
      static std::atomic<unsigned> serial{0};
      const std::string temp = lockLeaf + "." + machineTag() + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(serial.fetch_add(1));
      fd = openAtBeneath(dir_, temp, O_RDWR | O_CREAT | O_EXCL);
      if (fd >= 0) tempLeaf_ = temp;
      else dropClaim();
    } else if (fd >= 0 && ::fchmod(fd, newFileModeIn(dir_) & 0666) != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    madeLock_ = unnamed_ = fd >= 0;
    return fd;
  }
  // Where the lock file is made under a name of its own, one user at a
  // time makes it: the one whose claim "<index>-lock.making" has that name
  // (and who holds its write lock until the lock file has its name). The
  // claim is made whole (a mode that lets every user read it) under a name
  // of the maker's own and only then linked to the claim's name, never over
  // another's: whoever finds it there can open it and judge it at once.
  // Another user waits for its lock (at most kMakingWaitMs in all), then
  // opens again: the lock file is there, or the maker failed or was killed
  // (a claim still named then, held by nobody, which the waiter removes)
  // and the next open makes it. True with the claim held; false with
  // errno: EAGAIN to open again, EBUSY when the wait is over.
  bool claimMaking(const std::string& lockLeaf) {
    const std::string claimLeaf = lockLeaf + ".making";
    if (makingUntil_ == std::chrono::steady_clock::time_point{})
      makingUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMakingWaitMs);
    // The claim takes its name and its lock under the claim gate (shared
    // with other makers): no judged claim is removed meanwhile.
    int made = 0;
    {
      ClaimGate gate(idx_, false);
      if (!gate.held()) {
        errno = EBUSY;
        return false;
      }
      const int c = makeClaim(claimLeaf);
      made = errno;
      if (c >= 0) {
        // A claim a waiter took for a killed maker's before this one locked
        // it has lost its name (or is held by that waiter): open again.
        if (ofdLock(c, 0, 1, F_WRLCK) == Result::Ok && namedAt(c, claimLeaf)) {
          claimStep("locked");
          dropClaimTemp();
          claim_ = c;
          sweepOnce(lockLeaf);
          return true;
        }
        dropClaimTemp();
        ::close(c);
        errno = EAGAIN;
        return false;
      }
    }
    if (made != EEXIST) {
      errno = made;
      return false;
    }
    const int w = openAtBeneath(dir_, claimLeaf, O_RDONLY);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(makingUntil_ -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (w >= 0) ::close(w);
      errno = EBUSY;
      return false;
    }
    if (w < 0) {
      // Gone meanwhile, or (made where nothing could be linked) not yet
      // readable: its maker gives it its mode at once.
      if (errno != ENOENT) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      errno = EAGAIN;
      return false;
    }
    Result r = ofdLock(w, 0, 1, F_RDLCK);
    if (r == Result::LockedByOther) {
      claimStep("claim wait");
      r = ofdLockWait(w, 0, 1, F_RDLCK, int(left.count()));
    }
    const int err = r == Result::Ok ? EAGAIN : r == Result::Busy ? EBUSY : errno;
    if (r == Result::Ok) {
      // Held by nobody: its maker is gone (or gave it up). Judged and
      // removed under the claim gate, so that the name still holds the very
      // claim judged when it is removed (the read lock held meanwhile keeps
      // its maker, should it still come to lock it, from taking it).
      claimStep("claim read-locked");
      ClaimGate gate(idx_, true, int(std::max<long>(1, left.count())));
      struct stat st;
      if (gate.held() && namedAt(w, claimLeaf) &&
          ::fstatat(dir_, lockLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        claimStep("claim judged");
        ::unlinkat(dir_, claimLeaf.c_str(), 0);  // its maker is gone without a lock file
      }
    }
    ::close(w);
    errno = err;
    return false;
  }
  // Makes the claim and gives it its name; its descriptor (open for
  // writing, not yet locked), or -1 with errno: EEXIST when another's claim
  // has the name, EAGAIN to try again. Made under "<claim>.<machine>-<pid>-
  // <n>" (removed by a later maker when its process is gone, see
  // sweepLeftByDead), readable by everyone who may reach the folder (it
  // holds nothing; a waiter only takes its lock), then linked to the
  // claim's name and opened by it (its own name goes once it is locked,
  // see dropClaimTemp). Where the file system has no second names it is
  // renamed there without replacing; where it cannot do that either, made
  // at the name itself and given its mode next.
  int makeClaim(const std::string& claimLeaf) {
    static std::atomic<unsigned> serial{0};
    const std::string temp = claimLeaf + "." + machineTag() + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(serial.fetch_add(1));
    const unsigned mode = (newFileModeIn(dir_) & 0666) | 0444;
    int t = openAtBeneath(dir_, temp, O_RDWR | O_CREAT | O_EXCL);
    if (t < 0) return -1;
    claimStep("made");
    int rc = ::fchmod(t, mode);
    int e = errno;
    ::close(t);
    if (rc != 0) {
      ::unlinkat(dir_, temp.c_str(), 0);
      errno = e;
      return -1;
    }
    claimStep("mode set");
    rc = ::linkat(dir_, temp.c_str(), dir_, claimLeaf.c_str(), 0);
    if (rc != 0 && errno != EEXIST && errno != ENOENT) {
      rc = ::renameat2(dir_, temp.c_str(), dir_, claimLeaf.c_str(), RENAME_NOREPLACE);
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        ::unlinkat(dir_, temp.c_str(), 0);
        t = openAtBeneath(dir_, claimLeaf, O_RDWR | O_CREAT | O_EXCL);
        if (t >= 0 && ::fchmod(t, mode) != 0) {
          e = errno;
          ::unlinkat(dir_, claimLeaf.c_str(), 0);
          ::close(t);
          errno = e;
          return -1;
        }
        return t;
      }
    }
    e = errno;
    if (rc != 0) {
      ::unlinkat(dir_, temp.c_str(), 0);
      // ENOENT: its own name removed meanwhile (taken for a killed maker's).
      errno = e == ENOENT ? EAGAIN : e;
      return -1;
    }
    claimStep("linked");
    // Opened by the claim's name (a FUSE share may give each name of a
    // file record locks of its own) before anything else, so that it is
    // locked as soon as it can be: a waiter that finds it held by nobody
    // takes it for a killed maker's. Its own name goes once it is locked.
    claimTemp_ = temp;
    const int c = ::openat(dir_, claimLeaf.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (c < 0 || fstat(c, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (c >= 0) ::close(c);
      dropClaimTemp();
      errno = EAGAIN;
      return -1;
    }
    claimStep("opened");
    return c;
  }
  // Removes the claim's own name, once it is locked (or given up).
  void dropClaimTemp() {
    if (claimTemp_.empty()) return;
    ::unlinkat(dir_, claimTemp_.c_str(), 0);
    claimTemp_.clear();
    claimStep("own name removed");
  }
  // What killed makers left beside this index (see sweepLeftByDead) is
  // looked for once per process: a folder is read whole for it.
  void sweepOnce(const std::string& lockLeaf) {
    static std::mutex lock;
    static std::set<std::string> swept;
    struct stat st;
    if (fstat(dir_, &st) != 0) return;
    const std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + lockLeaf;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!swept.insert(key).second) return;
    }
    sweepLeftByDead(dir_, lockLeaf);
  }
  // Gives the claim back: its name first, then its lock.
  void dropClaim() {
    if (claim_ < 0) return;
    // The name holds this very claim: while it is held nobody judges it
    // (it is locked) and no other claim can take the name.
    if (namedAt(claim_, leaf_ + "-lock.making")) ::unlinkat(dir_, (leaf_ + "-lock.making").c_str(), 0);
    ::close(claim_);
    claim_ = -1;
  }
  // Whether leaf beneath the folder is the file open at fd.
  bool namedAt(int fd, const std::string& leaf) const {
    struct stat mine, there;
    return fstat(fd, &mine) == 0 && ::fstatat(dir_, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  }
  // Whether the file holds LMDB's lock header (its first user wrote it
  // before anybody could join).
  static bool inUseAsLock(int fd) {
    uint32_t magic = 0;
    return ::pread(fd, &magic, sizeof magic, 0) == ssize_t(sizeof magic) && magic == 0xBEEFC0DEu;
  }
  static int reopenPath(int fd) {
    return ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_PATH | O_CLOEXEC);
  }
  int dir_ = -1, idx_ = -1, idxPath_ = -1, lockPath_ = -1, priv_ = -1, privParent_ = -1;
  std::string leaf_, privLeaf_;
  // The lock file's own name while it has not got the index's (see
  // makeUnnamedLock); empty when it has none.
  std::string tempLeaf_;
  // The claim to make the lock file under that name (see claimMaking), and
  // how long this open waits for another maker's.
  int claim_ = -1;
  std::string claimTemp_;
  std::chrono::steady_clock::time_point makingUntil_{};
  bool madeIdx_ = false, madeLock_ = false, noLock_ = false, unnamed_ = false;
  struct stat idxStat_ {};
  struct stat lockStat_ {};  // the lock file this open made
};
Result openRawEnvOnce(const std::string& path, MDB_env*& env, int indexFd, bool fresh, unsigned extraFlags,
                      bool& lockGone);
}  // namespace

Result openRawEnv(const std::string& path, MDB_env*& env, int indexFd, bool fresh, unsigned extraFlags) {
  // A reader that may not write the index removes the lock file as its
  // last user under the lock file's own lock (see IndexFile::close): an
  // open that got to the file just before finds it without a name once
  // LMDB holds it, and opens again with the lock file in its place. So
  // does one whose new lock file lost the name to another user's.
  for (int tries = 0;; ++tries) {
    bool lockGone = false;
    Result r = openRawEnvOnce(path, env, indexFd, fresh, extraFlags, lockGone);
    if (r != Result::Ok || !lockGone) return r;
    if (env != nullptr) mdb_env_close(env);
    env = nullptr;
    // A lock file of nobody else's never serves: the users' one keeps
    // changing (a fault), and the open is refused as in use.
    if (tries >= 8) return Result::FileInUse;
  }
}

namespace {
Result openRawEnvOnce(const std::string& path, MDB_env*& env, int indexFd, bool fresh, unsigned extraFlags,
                      bool& lockGone) {
  env = nullptr;
  EnvPlace place;
  Result prepared = place.prepare(path, indexFd, fresh, (extraFlags & MDB_RDONLY) != 0);
  if (prepared != Result::Ok) {
    place.undo();
    return prepared;
  }
  if (g_envNamesReadyHook != nullptr) g_envNamesReadyHook(path);
  int rc = mdb_env_create(&env);
  if (rc != 0) {
    place.undo();
    return fail(rc);
  }
  if ((rc = mdb_env_set_maxdbs(env, IndexFile::kMaxKeys + 2)) != 0 ||
      (rc = mdb_env_set_maxreaders(env, 1024)) != 0 ||
      (rc = mdb_env_set_mapsize(env, kEnvMapSize)) != 0 ||
      (rc = mdb_env_open(env, place.envName().c_str(), kEnvFlags | extraFlags | place.flags(), newFileModeAt(path))) !=
          0) {
    mdb_env_close(env);
    env = nullptr;
    // The lock file removed by its last user before LMDB opened it: a
    // share that kept it under a hidden name meanwhile may have let it go
    // (ENOENT). Opened again with the users' lock file.
    if (place.lockUnlinked()) {
      lockGone = true;
      return Result::Ok;
    }
    // Writing a new file's first pages may fail for want of room (EIO).
    Result r = lmdbWriteFailure(rc, place.indexFd());
    place.undo();
    return r;
  }
  if (!place.opened(env)) {
    // The name led elsewhere by the time LMDB opened it.
    mdb_env_close(env);
    env = nullptr;
    place.undo();
    return fail(ELOOP);
  }
  bool lost = false;
  if (Result r = place.publish(lost); r != Result::Ok) {
    mdb_env_close(env);
    env = nullptr;
    place.undo();
    return r;
  }
  lockGone = lost || place.lockUnlinked();
  return Result::Ok;
}
}  // namespace

namespace {

// LMDB trusts its file: a page number beyond the file's end kills the
// process with SIGBUS, and damaged page headers or node offsets make it read
// and write outside its buffers. Before LMDB sees an index file, every page
// reachable from its meta pages is checked (read with pread, never through a
// map): page headers, node offsets and sizes, child and overflow page
// numbers within the file, no page twice, leaves at the tree's depth. A file
// that fails is Corrupt (a rebuild makes a new index).
class EnvFileCheck {
 public:
  EnvFileCheck(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

  Result run() {
    // Meta pages: page header (16 bytes), then magic, version, address, map
    // size, the free and main databases (48 bytes each; the page size is
    // the first word of the free one), last page, transaction id.
    uint8_t meta[kMetaBytes];
    uint64_t bestTxn = 0;
    int best = 0;
    uint8_t chosen[kMetaBytes] = {};
    for (int i = 0; i < 2; ++i) {
      uint64_t at = i == 0 ? 0 : psize_;
      if (::pread(fd_, meta, kMetaBytes, off_t(at)) != ssize_t(kMetaBytes)) return Result::NotOurFile;
      if (get32(meta + 16) != 0xBEEFC0DEu || get32(meta + 20) != 1) return Result::NotOurFile;
      if (i == 0) {
        psize_ = get32(meta + 40);
        if (psize_ < 512 || psize_ > 65536 || (psize_ & (psize_ - 1)) != 0) return Result::Corrupt;
      } else if (get32(meta + 40) != psize_) {
        // LMDB takes the page size of the newer meta page, and finds the
        // second meta page by the first one's.
        return Result::Corrupt;
      }
      // The last page number may lie past the file's end: pages a
      // transaction took and gave back before its commit are counted but
      // never written (the commit extends the file to them afterwards, and
      // a process killed in between leaves it short). Only pages the trees
      // reach must lie in the file; the number is held to the map's size.
      uint64_t last = get64(meta + 136), txn = get64(meta + 144);
      if (last < 1 || last >= kEnvMapSize / psize_) return Result::Corrupt;
      if (i == 1) otherTxn_ = txn > bestTxn ? bestTxn : txn;
      if (i == 0 || txn > bestTxn) {
        bestTxn = txn;
        best = i;
        std::memcpy(chosen, meta, kMetaBytes);
      }
    }
    // A commit writes the meta page its transaction number's parity names,
    // and readers pick the meta page by that parity: a newer meta page in
    // the other slot would be checked here and another one read.
    if (int(bestTxn & 1) != best) return Result::Corrupt;
    // Each commit writes the other meta page with the next number: the two
    // are one apart (both 0 before the first commit). An older meta page
    // whose number was damaged upwards would bring back an old tree whose
    // pages may long have been reused.
    const uint64_t t0 = get64(chosen + 144), tOther = otherTxn_;
    if (!(t0 == 0 && tOther == 0) && t0 != tOther + 1) return Result::Corrupt;
    last_ = get64(chosen + 136);
    txn_ = t0;
    page_.resize(psize_);
    seen_.assign(last_ + 1, false);
    freeSeen_.assign(last_ + 1, false);
    // The free database (lists of free page numbers) and the main one (our
    // meta record and one named database per key number), then the key
    // numbers' databases the main one names, each with the key shape our
    // meta record gives it.
    Result r = tree(chosen + 40, Tree::Free, nullptr);
    if (r == Result::Ok) r = tree(chosen + 88, Tree::Main, nullptr);
    for (size_t i = 0; r == Result::Ok && i < keyDbs_.size(); ++i) {
      const KeyDb& k = keyDbs_[i];
      const KeyShape* shape = k.keyNo < shapes_.size() ? &shapes_[k.keyNo] : nullptr;
      r = tree(k.record.data(), Tree::Keys, shape);
    }
    // A page both free and in use would be handed out again by the next
    // change while its entries are still read.
    for (size_t i = 0; r == Result::Ok && i < freePages_.size(); ++i) {
      uint64_t pg = freePages_[i];
      if (seen_[pg] || freeSeen_[pg]) r = Result::Corrupt;
      freeSeen_[pg] = true;
    }
    return r;
  }

 private:
  static constexpr size_t kMetaBytes = 152;
  static constexpr uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04;
  static constexpr uint16_t kBigData = 0x01, kSubData = 0x02;
  static constexpr uint64_t kNoPage = ~uint64_t(0);
  enum class Tree { Free, Main, Keys };

  bool inFile(uint64_t pgno, uint64_t count) const { return pgno + count <= fileSize_ / psize_; }
  bool read(uint64_t pgno) {
    if (pgno < 2 || pgno > last_ || !inFile(pgno, 1)) return false;
    return ::pread(fd_, page_.data(), psize_, off_t(pgno * psize_)) == ssize_t(psize_) && get64(page_.data()) == pgno;
  }
  bool mark(uint64_t pgno, uint64_t count = 1) {
    if (pgno < 2 || pgno > last_ || count > last_ - pgno + 1 || !inFile(pgno, count)) return false;
    for (uint64_t p = pgno; p < pgno + count; ++p) {
      if (seen_[p]) return false;
      seen_[p] = true;
    }
    return true;
  }

  // What a walk over one database counts, to compare with its record.
  struct Counts {
    uint64_t branch = 0, leaf = 0, overflow = 0, entries = 0;
  };
  // Keys of a page are ascending (LMDB's default order: bytes, then
  // length), and within the bounds its parent's separators give.
  struct Bounds {
    const std::string* low = nullptr;   // inclusive
    const std::string* high = nullptr;  // exclusive
  };
  static int compareBytes(const uint8_t* a, size_t an, const std::string& b) {
    size_t n = std::min(an, b.size());
    int c = n == 0 ? 0 : std::memcmp(a, b.data(), n);
    if (c != 0) return c;
    return an < b.size() ? -1 : (an > b.size() ? 1 : 0);
  }

  // db: a 48-byte database record (pad, flags, depth, page counts, entries,
  // root). shape: for a key number's database, the shape of its keys.
  Result tree(const uint8_t* db, Tree kind, const KeyShape* shape) {
    uint16_t flags = get16(db + 4);
    uint16_t depth = get16(db + 6);
    uint64_t root = get64(db + 40);
    Counts want{get64(db + 8), get64(db + 16), get64(db + 24), get64(db + 32)};
    // Only plain databases are ours: no reversed or integer keys (except in
    // the free one), no sorted duplicates; empty ones too (LMDB sets up its
    // cursors by these flags before it looks at the root).
    const uint16_t refused = kind == Tree::Free ? 0x76 : 0x7E;
    if ((flags & refused) != 0) return Result::Corrupt;
    if (root == kNoPage) {
      bool empty = want.branch == 0 && want.leaf == 0 && want.overflow == 0 && want.entries == 0;
      return depth == 0 && empty ? Result::Ok : Result::Corrupt;
    }
    if (depth == 0 || depth > 32) return Result::Corrupt;
    // The main database's branch-page count carries the transaction mark in
    // its byte 3 (the file's byte 99).
    if (kind == Tree::Main) want.branch &= ~(uint64_t(0xFF) << 24);
    Counts got;
    shape_ = shape;
    Result r = walk(root, depth, kind, Bounds{}, got);
    if (r != Result::Ok) return r;
    // The record's counts are kept by every change: a page or an entry the
    // walk did not meet (or met too often) is damage the walk cannot see.
    if (got.branch != want.branch || got.leaf != want.leaf || got.overflow != want.overflow ||
        got.entries != want.entries)
      return Result::Corrupt;
    return Result::Ok;
  }

  Result walk(uint64_t pgno, uint32_t depth, Tree kind, Bounds bounds, Counts& counts) {
    if (!mark(pgno) || !read(pgno)) return Result::Corrupt;
    const uint8_t* p = page_.data();
    uint16_t flags = get16(p + 10), lower = get16(p + 12), upper = get16(p + 14);
    bool branch = flags == kBranch, leaf = flags == kLeaf;
    if ((!branch && !leaf) || branch != (depth > 1)) return Result::Corrupt;
    if (lower < 16 || lower > upper || upper > psize_ || (lower - 16) % 2 != 0) return Result::Corrupt;
    uint32_t n = (lower - 16) / 2;
    if (branch && n == 0) return Result::Corrupt;
    ++(branch ? counts.branch : counts.leaf);
    counts.entries += leaf ? n : 0;
    // The free database's keys are transaction numbers (integer keys, in
    // native order); the others are ordered by their bytes.
    const bool ordered = kind != Tree::Free;
    // The page is re-read for each child, so gather what is needed first.
    std::vector<uint64_t> children;
    std::vector<std::string> separators;  // a branch's keys (the first is not used)
    std::vector<std::vector<uint8_t>> subs;
    std::string prevKey;
    uint64_t prevTxn = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t at = get16(p + 16 + 2 * i);
      if (at < upper || uint64_t(at) + 8 > psize_) return Result::Corrupt;
      const uint8_t* node = p + at;
      uint32_t lo = get16(node), hi = get16(node + 2);
      uint16_t nflags = get16(node + 4), ksize = get16(node + 6);
      if (uint64_t(at) + 8 + ksize > psize_) return Result::Corrupt;
      const uint8_t* key = node + 8;
      if (ordered && (!branch || i > 0)) {
        if (ksize == 0 || ksize > IndexFile::kMaxKeyLength + 8) return Result::Corrupt;
        if (bounds.low != nullptr && compareBytes(key, ksize, *bounds.low) < 0) return Result::Corrupt;
        if (bounds.high != nullptr && compareBytes(key, ksize, *bounds.high) >= 0) return Result::Corrupt;
        if (i > (branch ? 1u : 0u) && compareBytes(key, ksize, prevKey) <= 0) return Result::Corrupt;
        prevKey.assign(reinterpret_cast<const char*>(key), ksize);
      }
      if (!ordered && (!branch || i > 0)) {
        // A free list is filed under the transaction that freed its pages:
        // a committed one (1 up to the meta page's), ascending. LMDB takes
        // a list filed under any other number again and again, and hands
        // its pages out twice.
        if (ksize != 8) return Result::Corrupt;
        const uint64_t txn = get64(key);
        if (txn == 0 || txn > txn_ || (i > (branch ? 1u : 0u) && txn <= prevTxn)) return Result::Corrupt;
        prevTxn = txn;
      }
      if (branch) {
        children.push_back(uint64_t(lo) | uint64_t(hi) << 16 | uint64_t(nflags) << 32);
        separators.push_back(prevKey);
        continue;
      }
      uint64_t dsize = uint64_t(lo) | uint64_t(hi) << 16;
      const uint8_t* value = key + ksize;
      if ((nflags & ~(kBigData | kSubData)) != 0 || nflags == (kBigData | kSubData)) return Result::Corrupt;
      if (nflags & kBigData) {
        if (kind != Tree::Free || uint64_t(at) + 8 + ksize + 8 > psize_) return Result::Corrupt;
        uint64_t over = get64(value);
        children.push_back(over | uint64_t(1) << 63);  // an overflow run, checked below
        std::vector<uint8_t> size(8);
        put64(size.data(), dsize);
        subs.push_back(size);
        continue;
      }
      if (uint64_t(at) + 8 + ksize + dsize > psize_) return Result::Corrupt;
      if (nflags & kSubData) {
        if (kind != Tree::Main || dsize != 48) return Result::Corrupt;
        // The name of a key number's database: "k" and three digits.
        uint32_t keyNo = 0;
        bool named = ksize == 4 && key[0] == 'k';
        for (int d = 1; named && d < 4; ++d) {
          named = key[d] >= '0' && key[d] <= '9';
          keyNo = keyNo * 10 + uint32_t(key[d] - '0');
        }
        if (!named) return Result::Corrupt;
        // Walked after the whole main database, whose meta record gives
        // its key shape.
        keyDbs_.push_back(KeyDb{keyNo, std::vector<uint8_t>(value, value + 48)});
      } else if (kind == Tree::Free) {
        if (!freeList(value, dsize)) return Result::Corrupt;
      } else if (kind == Tree::Keys) {
        if (dsize != 8 || !keyFits(key, ksize, get64(value))) return Result::Corrupt;
      } else if (ksize == sizeof kMetaKey - 1 && std::memcmp(key, kMetaKey, ksize) == 0) {
        std::string_view m(reinterpret_cast<const char*>(value), dsize);
        if (!parseMeta(m, shapes_)) return Result::Corrupt;
      }
    }
    size_t sub = 0;
    for (size_t i = 0; i < children.size(); ++i) {
      uint64_t c = children[i];
      if (c >> 63) {
        counts.overflow += get32Overflow(c & ~(uint64_t(1) << 63));
        Result r = overflow(c & ~(uint64_t(1) << 63), get64(subs[sub++].data()), kind);
        if (r != Result::Ok) return r;
        continue;
      }
      Bounds inner = bounds;
      if (ordered) {
        if (i > 0) inner.low = &separators[i];
        if (i + 1 < separators.size()) inner.high = &separators[i + 1];
      }
      Result r = walk(c, depth - 1, kind, inner, counts);
      if (r != Result::Ok) return r;
    }
    return Result::Ok;
  }

  // A key number's stored key: its key length (and the position's suffix
  // when duplicates are allowed, which must be the position's), and a
  // position that is one.
  bool keyFits(const uint8_t* key, uint16_t ksize, uint64_t pos) const {
    if (pos == 0) return false;
    if (shape_ == nullptr) return true;
    if (!shape_->duplicates) return ksize == shape_->keyLength;
    uint32_t suffix = shape_->suffixLength;
    if (ksize != shape_->keyLength + suffix) return false;
    uint64_t named = 0;
    for (uint32_t i = 0; i < suffix; ++i) named = named << 8 | key[shape_->keyLength + i];
    return named == pos;
  }

  // The page count of an overflow run (0 when it cannot be read: overflow
  // then fails).
  uint64_t get32Overflow(uint64_t pgno) {
    if (!read(pgno)) return 0;
    return get32(page_.data() + 12);
  }

  // A value on overflow pages: only long lists of free pages are.
  Result overflow(uint64_t pgno, uint64_t dsize, Tree kind) {
    if (kind != Tree::Free || !read(pgno)) return Result::Corrupt;
    uint32_t pages = get32(page_.data() + 12);
    if (get16(page_.data() + 10) != kOverflow || pages == 0 || !mark(pgno, pages)) return Result::Corrupt;
    if (dsize > uint64_t(pages) * psize_ - 16) return Result::Corrupt;
    // The list's first words are on this page; the rest is checked by count.
    uint64_t count = get64(page_.data() + 16);
    return dsize % 8 == 0 && dsize >= 8 && count == dsize / 8 - 1 ? Result::Ok : Result::Corrupt;
  }

  // A list of free pages: its count, then that many page numbers. The
  // count is checked against the value's size before any of them is read.
  bool freeList(const uint8_t* v, uint64_t dsize) {
    if (dsize < 8 || dsize % 8 != 0) return false;
    uint64_t count = get64(v);
    if (count != dsize / 8 - 1) return false;
    for (uint64_t i = 1; i <= count; ++i) {
      uint64_t pg = get64(v + 8 * i);
      if (pg < 2 || pg > last_) return false;
      freePages_.push_back(pg);
    }
    return true;
  }

  struct KeyDb {
    uint32_t keyNo;
    std::vector<uint8_t> record;
  };
  int fd_;
  uint64_t fileSize_;
  uint64_t psize_ = 0, last_ = 0;
  std::vector<uint8_t> page_;
  std::vector<bool> seen_, freeSeen_;
  std::vector<KeyShape> shapes_;
  std::vector<KeyDb> keyDbs_;
  std::vector<uint64_t> freePages_;
  uint64_t txn_ = 0;  // the chosen meta page's transaction number
  const KeyShape* shape_ = nullptr;
  uint64_t otherTxn_ = 0;  // the transaction number of the older meta page
};

}  // namespace

Result acquireEnv(const std::string& path, Env*& out, int indexFd, bool first, bool readOnly) {
  std::lock_guard<std::mutex> guard(g_envMutex);
  auto& reg = envRegistry();
  auto it = reg.find(path);
  if (it != reg.end() && it->second->pid == getpid()) {
    // An environment opened read-only cannot take a writer's changes.
    if (it->second->readOnly && !readOnly) return fail(EACCES);
    ++it->second->users;
    out = it->second;
    return Result::Ok;
  }
  auto e = std::make_unique<Env>();
  e->path = path;
  e->pid = getpid();
  // A reader that may not write the file (read rights only) opens the
  // environment read-only; otherwise it is opened for writing, as another
  // open of this process may write through it.
  e->readOnly = readOnly && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
  Result r = openRawEnv(path, e->env, indexFd, first, e->readOnly ? MDB_RDONLY : 0);
  if (r != Result::Ok) return r;
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(e->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) {
    mdb_env_close(e->env);
    return fail(rc);
  }
  r = loadMeta(e.get(), txn);
  if (r == Result::Ok) {
    rc = mdb_txn_commit(txn);  // keeps the database handles
    if (rc != 0) r = fail(rc);
  } else {
    mdb_txn_abort(txn);
  }
  if (r != Result::Ok) {
    mdb_env_close(e->env);
    return r;
  }
  // The first page, for the journal byte (the file is at least 8 KiB and
  // never shorter; its first page is always allocated).
  int envFd = -1;
  if (mdb_env_get_fd(e->env, &envFd) == 0 && envFd >= 0) {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, envFd, 0);
    if (p == MAP_FAILED) p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, envFd, 0);
    else e->mapWritable = true;
    if (p != MAP_FAILED) e->mapBase = static_cast<uint8_t*>(p);
  }
  e->users = 1;
  out = e.release();
  reg[path] = out;  // an entry of a parent process (after fork) is left alone
  return Result::Ok;
}

void releaseEnv(Env* e) {
  std::lock_guard<std::mutex> guard(g_envMutex);
  if (--e->users > 0) return;
  auto& reg = envRegistry();
  auto it = reg.find(e->path);
  if (it != reg.end() && it->second == e) reg.erase(it);
  if (e->batch != nullptr) mdb_txn_commit(e->batch);
  if (e->wtxn != nullptr) mdb_txn_abort(e->wtxn);
  mdb_env_close(e->env);
  if (e->mapBase != nullptr) munmap(e->mapBase, 4096);
  delete e;
}

}  // namespace detail

// ---------------------------------------------------------------- Impl

bool IndexFile::Impl::inTxn() const { return txn != nullptr && txn->d_->active; }

bool IndexFile::Impl::participant() const {
  return env != nullptr && inTxn() && env->wtxn != nullptr && env->wtxnOwner == txn->d_.get();
}

Result IndexFile::Impl::settle(bool haveLock) {
  // An open batch holds LMDB's writer: it ends first (its changes are
  // older than nothing the journal holds: a batch never spans a commit).
  Result r = commitBatch();
  if (r != Result::Ok) return r;
  bool locked = false;
  if (!haveLock && !exclusive) {
    r = ofdLockWait(fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
    if (r != Result::Ok) return r;
    locked = true;
  }
  bool replayed = false;
  r = replayIndexJournal(canon, env, replayed);
  if (locked) ofdLock(fd, kHeaderLockByte, 1, F_UNLCK);
  if (r == Result::Ok) env->pending = false;
  return r;
}

void IndexFile::Impl::markLost(Result why) {
  env->batchLost = true;
  if (env->lostResult == Result::Ok) env->lostResult = why;
  // Kept in the file too, so that the next open knows the index is behind
  // its data file (a single byte in a page the file has: it needs no space).
  if (!readOnly) writeIndexStale(fd, true);
}

Result IndexFile::Impl::readTxn(MDB_txn*& t, bool& release) {
  release = false;
  if (env->batchLost) return Result::Corrupt;
  if (env->pending && env->wtxn == nullptr) {
    Result r = settle(false);
    if (r != Result::Ok) return r;
  }
  if (participant()) {
    t = env->wtxn;
    return Result::Ok;
  }
  if (env->batch != nullptr) {
    t = env->batch;
    return Result::Ok;
  }
  if (group != nullptr) {
    t = group;
    return Result::Ok;
  }
  int rc;
  if (rtxn == nullptr) {
    rc = mdb_txn_begin(env->env, nullptr, MDB_RDONLY, &rtxn);
    if (rc != 0) rtxn = nullptr;
  } else {
    rc = mdb_txn_renew(rtxn);
  }
  if (rc != 0) return fail(rc);
  t = rtxn;
  release = true;
  return Result::Ok;
}

void IndexFile::Impl::doneRead(bool release) {
  if (release) mdb_txn_reset(rtxn);
}

// A batch that cannot be committed loses its changes (LMDB ends the
// transaction): the index is then behind its data file, which is kept in
// the file and answered by every later call until a rebuild.
Result IndexFile::Impl::commitBatch() {
  if (env == nullptr || env->batch == nullptr) return Result::Ok;
  int rc = mdb_txn_commit(env->batch);
  env->batch = nullptr;
  env->batchOps = 0;
  if (rc == 0) return Result::Ok;
  Result r = lmdbWriteFailure(rc, fd);
  markLost(r);
  return r;
}

Result IndexFile::Impl::writeTxn(MDB_txn*& t) {
  if (fd < 0) return Result::NotOpen;
  if (readOnly) return Result::ReadOnly;
  if (env->batchLost) return Result::Corrupt;
  // A journal left by a commit that was killed (another user) or failed
  // (this process) after its commit point is applied before any change.
  auto mustSettle = [&]() { return env->pending || (!exclusive && indexJournalMarked(env)); };
  if (inTxn()) {
    Transaction::Impl* owner = txn->d_.get();
    if (owner->broken) return Result::Internal;
    if (env->wtxn != nullptr) {
      if (env->wtxnOwner != owner) return Result::Busy;
      t = env->wtxn;
      return Result::Ok;
    }
    Result r = commitBatch();
    if (r != Result::Ok) return r;
    if (!exclusive) {
      r = ofdLockWait(fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
      if (r != Result::Ok) return r;
      env->headerFd = fd;
    }
    if (mustSettle() && (r = settle(true)) != Result::Ok) {
      if (env->headerFd >= 0) ofdLock(env->headerFd, kHeaderLockByte, 1, F_UNLCK);
      env->headerFd = -1;
      return r;
    }
    int rc = mdb_txn_begin(env->env, nullptr, 0, &env->wtxn);
    if (rc != 0) {
      if (env->headerFd >= 0) ofdLock(env->headerFd, kHeaderLockByte, 1, F_UNLCK);
      env->headerFd = -1;
      env->wtxn = nullptr;
      return fail(rc);
    }
    env->wtxnOwner = owner;
    env->redo.clear();
    owner->envParts.push_back(env);
    t = env->wtxn;
    return Result::Ok;
  }
  if (env->wtxn != nullptr) return Result::Busy;  // another transaction holds the writer
  if (exclusive) {
    if (env->batch == nullptr) {
      if (env->pending) {
        Result r = settle(true);
        if (r != Result::Ok) return r;
      }
      int rc = mdb_txn_begin(env->env, nullptr, 0, &env->batch);
      if (rc != 0) {
        env->batch = nullptr;
        return fail(rc);
      }
    }
    t = env->batch;
    return Result::Ok;
  }
  if (group != nullptr) {
    if (groupFailure != Result::Ok) return groupFailure;
    t = group;
    return Result::Ok;
  }
  Result r = ofdLockWait(fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
  if (r != Result::Ok) return r;
  if (mustSettle() && (r = settle(true)) != Result::Ok) {
    ofdLock(fd, kHeaderLockByte, 1, F_UNLCK);
    return r;
  }
  int rc = mdb_txn_begin(env->env, nullptr, 0, &t);
  if (rc != 0) {
    ofdLock(fd, kHeaderLockByte, 1, F_UNLCK);
    return fail(rc);
  }
  if (grouping) group = t;
  return Result::Ok;
}

Result IndexFile::Impl::finishWrite(MDB_txn* t, Result r) {
  if (inTxn()) return r;
  if (exclusive) {
    if (r == Result::Ok && (++env->batchOps, batchFull(env))) r = commitBatch();
    if (r != Result::Ok && r != Result::Duplicate && r != Result::NotFound && env->batch != nullptr) {
      // A failed change leaves LMDB's transaction unusable, and the batch's
      // earlier changes are lost with it: from now on the index answers
      // Corrupt until it is rebuilt, so that no answer hides the loss.
      mdb_txn_abort(env->batch);
      env->batch = nullptr;
      env->batchOps = 0;
      markLost(r);
    }
    return r;
  }
  if (t == group) {
    // Committed (or dropped) by endChanges.
    if (r != Result::Ok && r != Result::Duplicate && r != Result::NotFound && groupFailure == Result::Ok)
      groupFailure = r;
    return r;
  }
  if (r == Result::Ok) {
    int rc = mdb_txn_commit(t);
    if (rc != 0) r = lmdbWriteFailure(rc, fd);
  } else {
    mdb_txn_abort(t);
  }
  ofdLock(fd, kHeaderLockByte, 1, F_UNLCK);
  return r;
}

// ---------------------------------------------------------------- IndexFile

IndexFile::IndexFile() : d_(std::make_unique<Impl>()) {}

IndexFile::~IndexFile() {
  Impl& d = *d_;
  if (d.txn != nullptr) {
    Transaction::Impl& t = *d.txn->d_;
    if (d.participant()) {
      // Going away with uncommitted changes: they are abandoned and the
      // transaction can no longer commit.
      t.broken = true;
      Env* e = d.env;
      mdb_txn_abort(e->wtxn);
      e->wtxn = nullptr;
      e->wtxnOwner = nullptr;
      e->redo.clear();
      if (e->headerFd >= 0) ofdLock(e->headerFd, kHeaderLockByte, 1, F_UNLCK);
      e->headerFd = -1;
      t.envParts.erase(std::remove(t.envParts.begin(), t.envParts.end(), e), t.envParts.end());
      for (Undo& u : t.undo)
        if (u.kind == Undo::IndexOp && u.env == e) u.env = nullptr;
    }
    t.indexJoined.erase(&d);
    d.txn = nullptr;
  }
  close();
}

Result IndexFile::create(const std::string& path, const std::vector<KeyShape>& keys, FileId* made) {
  if (keys.size() > kMaxKeys) return Result::BadArgument;
  for (const KeyShape& k : keys)
    if (!validShape(k)) return Result::BadArgument;
  int fd = openBeneath(path, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) return failErrno();
  // Every undo below removes the index this call made, by its identity,
  // and its lock file only with it: never another's put at the name.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(e);
  }
  if (made != nullptr) *made = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  auto undo = [&] {
    if (removeMadeBeneath(path, st) == 0) unlinkBeneath(path + "-lock");
  };
  // Made after the folder was taken from this process: taken back at once.
  if (!mayChangeFolder()) {
    ::close(fd);
    removeMadeBeneath(path, st);  // no lock file is made yet
    return Result::FileInUse;
  }
  if (Result j = dropJournalOfNewFile(path); j != Result::Ok) {
    ::close(fd);
    undo();
    return j;
  }
  MDB_env* env = nullptr;
  Result r = openRawEnv(path, env, fd, true);
  ::close(fd);
  if (r != Result::Ok) {
    undo();
    return r;
  }
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env, nullptr, 0, &txn);
  MDB_dbi main = 0;
  if (rc == 0) rc = mdb_dbi_open(txn, nullptr, 0, &main);
  if (rc == 0) {
    std::string meta = metaImage(keys);
    MDB_val k = val(kMetaKey), v = val(meta);
    rc = mdb_put(txn, main, &k, &v, 0);
  }
  for (uint32_t i = 0; rc == 0 && i < keys.size(); ++i) {
    MDB_dbi dbi;
    rc = mdb_dbi_open(txn, dbName(i).c_str(), MDB_CREATE, &dbi);
  }
  if (rc == 0) {
    rc = mdb_txn_commit(txn);
  } else if (txn != nullptr) {
    mdb_txn_abort(txn);
  }
  if (rc == 0) rc = mdb_env_sync(env, 1);
  mdb_env_close(env);
  if (rc != 0) {
    undo();
    return fail(rc);
  }
  syncParentDir(path);
  return Result::Ok;
}

namespace {

Result replayIndexJournal(const std::string& canon, Env* env, bool& replayed) {
  replayed = false;
  std::string jpath = journalPath(canon);
  JournalHeader h;
  uint32_t entries = 0;
  std::string payload;
  bool present = false;
  Result r = loadCommittedJournal(jpath, JournalKind::Index, h, entries, payload, present);
  if (r != Result::Ok) return r;
  if (!present) {
    markIndexJournal(env, false);
    return r;
  }
  if ((r = applyIndexJournal(env, entries, payload)) != Result::Ok) return r;
  unlinkBeneath(jpath);
  syncParentDir(jpath);
  markIndexJournal(env, false);
  retireMaster(h.master);
  replayed = true;
  return Result::Ok;
}

}  // namespace

namespace detail {

Result applyIndexJournal(Env* env, uint32_t entries, std::string_view payload) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env->env, nullptr, 0, &txn);
  if (rc != 0) return fail(rc);
  Reader rd(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  for (uint32_t i = 0; i < entries && rc == 0; ++i) {
    uint8_t op;
    uint32_t keyNo;
    uint16_t klen, vlen;
    std::string key, value;
    if (!rd.u8(op) || !rd.u32(keyNo) || !rd.u16(klen) || !rd.bytes(klen, key) || !rd.u16(vlen) ||
        !rd.bytes(vlen, value) || keyNo >= env->dbis.size() || (op != 1 && op != 2)) {
      mdb_txn_abort(txn);
      return Result::Corrupt;
    }
    MDB_val k = val(key), v = val(value);
    if (op == 1) {
      rc = mdb_put(txn, env->dbis[keyNo], &k, &v, 0);
    } else {
      rc = mdb_del(txn, env->dbis[keyNo], &k, nullptr);
      if (rc == MDB_NOTFOUND) rc = 0;
    }
  }
  int fd = -1;
  mdb_env_get_fd(env->env, &fd);
  if (rc != 0) {
    mdb_txn_abort(txn);
    return lmdbWriteFailure(rc, fd);
  }
  if ((rc = mdb_txn_commit(txn)) != 0) return lmdbWriteFailure(rc, fd);
  if ((rc = mdb_env_sync(env->env, 1)) != 0) return lmdbWriteFailure(rc, fd);
  return Result::Ok;
}

Result lmdbWriteFailure(int rc, int fd) {
  if ((rc == EIO || rc == EFBIG || rc == ENOSPC || rc == EDQUOT) && fd >= 0) {
    // LMDB gives EIO for a short write. Probe whether the file can take
    // what one write of LMDB may hold (64 pages) at its end; if not, the
    // disk (or the file-size limit) is full. A probe of one page could
    // still fit where the short write did not (the blocks a file system
    // keeps back for root, freed metadata).
    struct statvfs vs;
    if (fstatvfs(fd, &vs) == 0 && uint64_t(vs.f_bavail) * vs.f_frsize < 64 * 4096) return fail(ENOSPC);
    struct stat st;
    if (fstat(fd, &st) == 0) {
      int probe = posix_fallocate(fd, st.st_size, 64 * 4096);
      if (probe == 0) {
        if (ftruncate(fd, st.st_size) != 0) return fail(errno);
      } else if (probe == ENOSPC || probe == EDQUOT || probe == EFBIG) {
        return fail(ENOSPC);
      }
    }
  }
  return fail(rc);
}

Result readIndexByte(int fd, uint64_t off, uint8_t& value) {
  value = 0;
  ssize_t n = ::pread(fd, &value, 1, off_t(off));
  if (n < 0) return failErrno();
  return n == 1 ? Result::Ok : Result::Corrupt;
}

namespace {
Result pwriteByte(int fd, uint8_t b, uint64_t off) {
  for (;;) {
    ssize_t n = ::pwrite(fd, &b, 1, off_t(off));
    if (n == 1) return Result::Ok;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? failErrno() : fail(EIO);
  }
}
}  // namespace

// Byte 99 lies in LMDB's meta page: byte 3 of the main database's
// branch-page count, a statistic that LMDB only counts up and down by
// whole pages (the main database holds a few dozen entries, so the count
// stays far below 2^24 and never carries into this byte). Each LMDB commit
// rewrites one meta page from a copy of the newest one, so the byte is set
// in both meta pages while LMDB's writer lock is held: later commits carry
// it on. The page size is LMDB's own (first 4 bytes of the free database's
// description, byte 40).
Result writeIndexMark(int fd, uint8_t mark) {
  uint8_t b[4];
  if (::pread(fd, b, 4, 40) != 4) return Result::Corrupt;
  uint32_t psize = get32(b);
  if (psize < 4096 || psize > 65536 || (psize & (psize - 1)) != 0) return Result::Corrupt;
  Result r = pwriteByte(fd, mark, kIndexMarkOffset);
  if (r == Result::Ok) r = pwriteByte(fd, mark, psize + kIndexMarkOffset);
  if (r == Result::Ok && fdatasync(fd) != 0) r = failErrno();
  return r;
}

bool indexJournalMarked(const Env* e) {
  if (e->mapBase != nullptr) return e->mapBase[kIndexJournalOffset] != 0;
  return fileExists(journalPath(e->path));
}

// Written through the shared map of the first page, as the data file's
// pending word is, and never synced: the byte matters only to the users
// working on the file now (after a system crash the next open looks for a
// journal file anyway), and the page is the file's own, so the write needs
// no space.
void markIndexJournal(Env* e, bool on) {
  if (e->mapBase != nullptr && (e->mapBase[kIndexJournalOffset] != 0) == on) return;
  if (e->mapWritable) {
    e->mapBase[kIndexJournalOffset] = on ? 1 : 0;
    return;
  }
  int fd = -1;
  if (mdb_env_get_fd(e->env, &fd) == 0 && fd >= 0) pwriteByte(fd, on ? 1 : 0, kIndexJournalOffset);
}

// The stale byte lies in the first page behind LMDB's meta data, which LMDB
// writes only when it creates the file (an empty file).
Result writeIndexStale(int fd, bool stale) {
  Result r = pwriteByte(fd, stale ? 1 : 0, kIndexStaleOffset);
  if (r == Result::Ok) fdatasync(fd);
  return r;
}

// As a rebuild lists them (FORMAT.md 2): the key's prefix and the position
// big-endian, the position as the value.
int putWaitingEntry(MDB_txn* txn, MDB_dbi main, Pos pos) {
  uint8_t key[kIndexWaitingKeyLength], value[8];
  std::memcpy(key, kIndexWaitingKey, sizeof kIndexWaitingKey - 1);
  for (int b = 0; b < 8; ++b) key[sizeof kIndexWaitingKey - 1 + b] = uint8_t(pos >> (56 - 8 * b));
  put64(value, pos);
  MDB_val k{sizeof key, key}, v{sizeof value, value};
  return mdb_put(txn, main, &k, &v, 0);
}

}  // namespace detail

namespace {
// The records waiting for a unique key as the main database lists them
// (FORMAT.md 2, bytes 776 ..), in position order; out keeps what it holds
// when the database lists none.
Result readWaiting(MDB_txn* txn, MDB_dbi main, std::vector<Pos>& out) {
  MDB_cursor* c = nullptr;
  int rc = mdb_cursor_open(txn, main, &c);
  std::vector<Pos> found;
  const size_t prefix = sizeof kIndexWaitingKey - 1;
  MDB_val k{prefix, const_cast<char*>(kIndexWaitingKey)}, v;
  for (MDB_cursor_op op = MDB_SET_RANGE; rc == 0; op = MDB_NEXT) {
    rc = mdb_cursor_get(c, &k, &v, op);
    if (rc != 0 || k.mv_size < prefix || std::memcmp(k.mv_data, kIndexWaitingKey, prefix) != 0) break;
    if (k.mv_size == kIndexWaitingKeyLength && v.mv_size == 8)
      if (const Pos p = get64(static_cast<const uint8_t*>(v.mv_data)); p != 0) found.push_back(p);
  }
  if (c != nullptr) mdb_cursor_close(c);
  if (rc != 0 && rc != MDB_NOTFOUND) return fail(rc);
  if (!found.empty()) out = std::move(found);
  return Result::Ok;
}
}  // namespace

Result IndexFile::check(const std::string& path) {
  const int fd = openBeneath(path, O_RDONLY);
  if (fd < 0) return failErrno();
  struct stat st;
  Result r = Result::Ok;
  if (fstat(fd, &st) != 0) {
    r = failErrno();
  } else if (!S_ISREG(st.st_mode) || st.st_size < 8192) {
    r = Result::NotOurFile;
  } else if ((r = ofdLockWait(fd, kUsersByte, 1, F_RDLCK, kUsersLockWaitMs)) == Result::Ok) {
    // As a read-only open: holding the users lock for reading no first user
    // is in its check, and with nobody holding the open byte the file is
    // checked while no writer can come in.
    bool others = true;
    if ((r = ofdTest(fd, kOpenLockByte, 1, F_WRLCK, others)) == Result::Ok && !others)
      r = EnvFileCheck(fd, uint64_t(st.st_size)).run();
    ofdLock(fd, kUsersByte, 1, F_UNLCK);
  } else if (r == Result::Busy) {
    r = Result::FileInUse;
  }
  ::close(fd);
  return r;
}

Result IndexFile::open(const std::string& path, unsigned flags) {
  Impl& d = *d_;
  if (d.fd >= 0) return Result::BadArgument;
  d.path = path;
  d.flags = flags;
  d.readOnly = (flags & kReadOnly) != 0;
  d.exclusive = (flags & kExclusive) != 0 && !d.readOnly;
  struct stat st;
  d.fd = openBeneath(path, d.readOnly ? O_RDONLY : O_RDWR);
  if (d.fd < 0) return failErrno();
  if (fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const Result r = S_ISREG(st.st_mode) ? failErrno() : Result::NotOurFile;
    ::close(d.fd);
    d.fd = -1;
    return r;
  }
  // Asked once the descriptor holds the file, before the open makes the
  // lock file beside it or writes: only a file opened while the folder was
  // still this process's is changed, never one put at the name since.
  if (!d.readOnly && !mayChangeFolder()) {
    ::close(d.fd);
    d.fd = -1;
    return Result::FileInUse;
  }
  auto bail = [&](Result r) {
    if (d.env != nullptr) releaseEnv(d.env);
    d.env = nullptr;
    ::close(d.fd);
    d.fd = -1;
    return r;
  };
  // Joining is decided under the users lock, which the last user's close
  // also takes while it removes LMDB's lock file (FORMAT.md 5): nobody
  // opens the environment between its look at the others and the removal.
  // A write lock needs a descriptor open for writing: a read-only open takes
  // it through a second one when it may (else it does without).
  int ufd = d.readOnly ? openBeneath(path, O_RDWR) : d.fd;
  bool haveUsers = false;
  if (ufd >= 0) {
    Result u = ofdLockWait(ufd, kUsersByte, 1, F_WRLCK, d.exclusive ? 5000 : kUsersLockWaitMs);
    if (u == Result::Busy) u = Result::FileInUse;
    if (u != Result::Ok) {
      if (ufd != d.fd) ::close(ufd);
      return bail(u);
    }
    haveUsers = true;
  }
  // A reader who may not write the index holds the users lock for reading
  // instead: it waits while a first user opens the index (its check, LMDB's
  // lock file made and set up), and no writer opens or leaves meanwhile.
  bool usersRead = false;
  if (ufd < 0) {
    Result u = ofdLockWait(d.fd, kUsersByte, 1, F_RDLCK, kUsersLockWaitMs);
    if (u == Result::Busy) u = Result::FileInUse;
    if (u != Result::Ok) return bail(u);
    usersRead = true;
  }
  struct UsersRelease {
    int& fd;
    int ufd;
    bool& held;
    bool& heldForReading;
    ~UsersRelease() {
      if (ufd >= 0 && ufd != fd) ::close(ufd);  // gives back its lock
      else if ((held || heldForReading) && fd >= 0) ofdLock(fd, kUsersByte, 1, F_UNLCK);
    }
  } usersRelease{d.fd, ufd, haveUsers, usersRead};
  // The first user (nobody else has the file open) checks the file's
  // structure while no one can change it (holding the open byte's write
  // lock), then shared users join with read locks. Exclusive users also
  // hold the exclusive byte, so a shared open fails at once instead of
  // waiting for a first user's check. A read-only open (its descriptor
  // cannot hold a write lock) joins with a read lock and checks the file
  // when, holding it, it finds nobody else: no writer can come first and
  // change the file meanwhile.
  Result r = d.readOnly ? Result::LockedByOther : ofdLock(d.fd, kOpenLockByte, 1, F_WRLCK);
  bool first = r == Result::Ok;
  if (first && d.exclusive) r = ofdLock(d.fd, kExclusiveByte, 1, F_WRLCK);
  if (r == Result::LockedByOther && !d.exclusive) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      r = ofdLock(d.fd, kOpenLockByte, 1, F_RDLCK);
      if (r != Result::LockedByOther) break;
      bool excl = false;
      if (ofdTest(d.fd, kExclusiveByte, 1, F_RDLCK, excl) != Result::Ok || excl ||
          std::chrono::steady_clock::now() >= until)
        break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  if (r == Result::LockedByOther) return bail(Result::FileInUse);
  if (r != Result::Ok) return bail(r);
  if (d.readOnly) {
    bool others = true;
    if ((r = ofdTest(d.fd, kOpenLockByte, 1, F_WRLCK, others)) != Result::Ok) return bail(r);
    first = !others;
  }
  // Small or foreign files are refused before LMDB sees them.
  if (st.st_size < 8192) return bail(Result::NotOurFile);
  if (first && (r = EnvFileCheck(d.fd, uint64_t(st.st_size)).run()) != Result::Ok) return bail(r);
  if (first && !d.exclusive && (r = ofdLock(d.fd, kOpenLockByte, 1, F_RDLCK)) != Result::Ok) return bail(r);
  d.canon = canonicalPath(path);
  r = acquireEnv(d.canon, d.env, d.fd, first && haveUsers, d.readOnly);
  if (r != Result::Ok) {
    d.env = nullptr;
    return bail(r);
  }
  if (fileExists(journalPath(d.canon))) {
    r = ofdLockWait(d.fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
    bool replayed = false;
    if (r == Result::Ok) {
      r = replayIndexJournal(d.canon, d.env, replayed);
      ofdLock(d.fd, kHeaderLockByte, 1, F_UNLCK);
    }
    if (r != Result::Ok) return bail(r);
  }
  uint8_t staleByte = 0;
  d.stale = readIndexByte(d.fd, kIndexStaleOffset, staleByte) == Result::Ok && staleByte != 0;
  d.waiting.clear();
  d.waitingCount = 0;
  uint8_t w[8 + 8 * kIndexWaitingListed] = {};
  if (::pread(d.fd, w, sizeof w, off_t(kIndexWaitingOffset)) == ssize_t(sizeof w)) {
    d.waitingCount = get32(w);
    for (uint32_t i = 0; i < std::min<uint64_t>(d.waitingCount, kIndexWaitingListed); ++i)
      if (const Pos p = get64(w + 8 + 8 * i); p != 0) d.waiting.push_back(p);
  }
  // More than the first page lists: all of them are entries of the main
  // database (an index a build before that wrote lists the first ones only:
  // recordsWaiting then gives fewer than its count).
  if (d.waitingCount > kIndexWaitingListed) {
    MDB_txn* t = nullptr;
    bool release = false;
    if ((r = d.readTxn(t, release)) == Result::Ok) {
      r = readWaiting(t, d.env->metaDbi, d.waiting);
      d.doneRead(release);
    }
    if (r != Result::Ok) {
      if (d.rtxn != nullptr) mdb_txn_abort(d.rtxn);
      d.rtxn = nullptr;
      return bail(r);
    }
  }
  return Result::Ok;
}

void IndexFile::beginChanges() {
  Impl& d = *d_;
  if (d.fd < 0 || d.exclusive || d.group != nullptr) return;
  d.grouping = true;
  d.groupFailure = Result::Ok;
}

Result IndexFile::endChanges() {
  Impl& d = *d_;
  d.grouping = false;
  if (d.group == nullptr) return Result::Ok;
  Result r = d.groupFailure;
  if (r == Result::Ok) {
    int rc = mdb_txn_commit(d.group);
    if (rc != 0) r = lmdbWriteFailure(rc, d.fd);
  } else {
    mdb_txn_abort(d.group);
  }
  d.group = nullptr;
  d.groupFailure = Result::Ok;
  ofdLock(d.fd, kHeaderLockByte, 1, F_UNLCK);
  return r;
}

namespace {
// A reader that may not write the index, leaving: when nobody else has the
// index open, it removes the lock file (one it could make, so one it may
// lock). Its read lock of the users byte keeps writers from joining or
// leaving meanwhile; the lock file's write lock shows that no LMDB user
// holds the file (each holds a read lock of its first byte) and keeps
// readers that got to it just before waiting until it has lost its name
// (they then open again, see openRawEnv).
void leaveAsReader(IndexFile::Impl& d) {
  if (ofdLockWait(d.fd, kUsersByte, 1, F_RDLCK, kUsersLockWaitMs) != Result::Ok) return;
  ofdLock(d.fd, kOpenLockByte, 1, F_UNLCK);
  bool others = true;
  std::string leaf;
  const int dir = ofdTest(d.fd, kOpenLockByte, 1, F_WRLCK, others) == Result::Ok && !others
                      ? openFolderOf(d.canon + "-lock", leaf)
                      : -1;
  if (dir >= 0) {
    const int lfd = openAtBeneath(dir, leaf, O_RDWR);
    if (lfd >= 0 && ofdLock(lfd, 0, 1, F_WRLCK) == Result::Ok) removeJudgedLock(dir, leaf, lfd, d.fd);
    if (lfd >= 0) ::close(lfd);
    removeLeftClaim(dir, leaf, d.fd);
    ::close(dir);
  }
  ofdLock(d.fd, kUsersByte, 1, F_UNLCK);
}
}  // namespace

Result IndexFile::close() {
  Impl& d = *d_;
  if (d.fd < 0) return Result::Ok;
  if (d.participant()) return Result::TransactionActive;
  Result grouped = endChanges();
  if (d.txn != nullptr) {
    d.txn->d_->indexJoined.erase(&d);
    d.txn = nullptr;
  }
  // A clean close leaves the index durable: the batch is committed, a
  // commit left pending is finished, and the environment is synced.
  Result r = grouped;
  if (!d.readOnly) {
    if (d.env->batchLost) {
      r = d.env->lostResult != Result::Ok ? d.env->lostResult : Result::Corrupt;
    } else {
      Result b = d.commitBatch();
      if (r == Result::Ok) r = b;
      if (r == Result::Ok && d.env->pending) r = d.settle(false);
      if (r == Result::Ok && d.pendingMark >= 0 && d.env->wtxn == nullptr) {
        r = d.writeMark(static_cast<uint8_t>(d.pendingMark));
        d.pendingMark = -1;
      }
      if (r == Result::Ok) {
        int rc = mdb_env_sync(d.env->env, 1);
        if (rc != 0) r = lmdbWriteFailure(rc, d.fd);
      }
    }
  }
  d.stale = false;
  if (d.rtxn != nullptr) mdb_txn_abort(d.rtxn);
  d.rtxn = nullptr;
  releaseEnv(d.env);
  d.env = nullptr;
  // The last user removes LMDB's lock file ("<path>-lock"): nobody has the
  // environment open (every user holds the open byte), and nobody can open
  // it before this close ends (joins wait for the users lock). A user that
  // was killed leaves it behind; the next last close removes it.
  if (!d.readOnly && ofdLockWait(d.fd, kUsersByte, 1, F_WRLCK, kUsersLockWaitMs) == Result::Ok &&
      ofdLock(d.fd, kOpenLockByte, 1, F_WRLCK) == Result::Ok)
    removeLockFile(d.canon, d.fd);
  if (d.readOnly) {
    // A reader may be the last user too: through a second descriptor open
    // for writing (of this very file), when it may have one, it gives its
    // read lock back and removes the lock file when nobody else holds it.
    int ufd = openBeneath(d.path, O_RDWR);
    struct stat mine, other;
    if (ufd >= 0 && fstat(d.fd, &mine) == 0 && fstat(ufd, &other) == 0 && mine.st_dev == other.st_dev &&
        mine.st_ino == other.st_ino && ofdLockWait(ufd, kUsersByte, 1, F_WRLCK, kUsersLockWaitMs) == Result::Ok) {
      ofdLock(d.fd, kOpenLockByte, 1, F_UNLCK);
      if (ofdLock(ufd, kOpenLockByte, 1, F_WRLCK) == Result::Ok) removeLockFile(d.canon, d.fd);
    }
    if (ufd < 0) leaveAsReader(d);
    if (ufd >= 0) ::close(ufd);  // gives back its locks
  }
  // Given back before the close: a child forked while the file was open
  // shares this open file description, and would keep the lock. The open
  // byte goes first: this close no longer uses the environment, and a user
  // who closes as soon as it has the users lock must find itself the last
  // (else neither removes the lock file).
  ofdLock(d.fd, kOpenLockByte, 1, F_UNLCK);
  ofdLock(d.fd, kUsersByte, 1, F_UNLCK);
  claimStep("users given back");
  ::close(d.fd);  // gives back every lock of this open
  d.fd = -1;
  return r;
}

bool IndexFile::isOpen() const { return d_->fd >= 0; }
const std::string& IndexFile::path() const { return d_->path; }
uint32_t IndexFile::keyCount() const { return d_->env == nullptr ? 0 : uint32_t(d_->env->shapes.size()); }

KeyShape IndexFile::keyShape(uint32_t keyNo) const {
  if (d_->env == nullptr || keyNo >= d_->env->shapes.size()) return KeyShape{0, false, 0};
  return d_->env->shapes[keyNo];
}

Result IndexFile::Impl::beginMainWrite(MDB_txn*& txn) {
  txn = nullptr;
  if (inTxn() || env->wtxn != nullptr) return Result::TransactionActive;
  Result r = commitBatch();
  if (r != Result::Ok) return r;
  r = ofdLockWait(fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
  if (r != Result::Ok) return r;
  const int rc = mdb_txn_begin(env->env, nullptr, 0, &txn);
  if (rc == 0) return Result::Ok;
  txn = nullptr;
  ofdLock(fd, kHeaderLockByte, 1, F_UNLCK);
  return fail(rc);
}

Result IndexFile::addKeyNumber(const KeyShape& shape, uint32_t& keyNo) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  if (!validShape(shape)) return Result::BadArgument;
  if (d.env->shapes.size() >= kMaxKeys) return Result::BadArgument;
  MDB_txn* txn = nullptr;
  Result r = d.beginMainWrite(txn);
  if (r != Result::Ok) return r;
  // Another process may have added one meanwhile: read the meta again.
  std::vector<KeyShape> shapes;
  MDB_val metaKey = val(kMetaKey), metaValue;
  int rc = mdb_get(txn, d.env->metaDbi, &metaKey, &metaValue);
  if (rc == 0 && !parseMeta(view(metaValue), shapes)) rc = MDB_CORRUPTED;
  MDB_dbi dbi = 0;
  if (rc == 0 && shapes.size() >= kMaxKeys) rc = EINVAL;
  if (rc == 0) {
    shapes.push_back(shape);
    std::string meta = metaImage(shapes);
    MDB_val k = val(kMetaKey), v = val(meta);
    rc = mdb_put(txn, d.env->metaDbi, &k, &v, 0);
  }
  if (rc == 0) rc = mdb_dbi_open(txn, dbName(uint32_t(shapes.size() - 1)).c_str(), MDB_CREATE, &dbi);
  if (rc == 0) {
    rc = mdb_txn_commit(txn);
  } else if (txn != nullptr) {
    mdb_txn_abort(txn);
  }
  if (rc == 0) rc = mdb_env_sync(d.env->env, 1);
  ofdLock(d.fd, kHeaderLockByte, 1, F_UNLCK);
  if (rc != 0) return fail(rc);
  // Reload the handles of every key number (others may have come too).
  MDB_txn* rt = nullptr;
  rc = mdb_txn_begin(d.env->env, nullptr, MDB_RDONLY, &rt);
  if (rc != 0) return fail(rc);
  r = loadMeta(d.env, rt);
  if (r == Result::Ok) {
    mdb_txn_commit(rt);
  } else {
    mdb_txn_abort(rt);
    return r;
  }
  keyNo = uint32_t(shapes.size() - 1);
  return Result::Ok;
}

std::string IndexFile::storedKey(uint32_t keyNo, std::string_view key, Pos pos) const {
  std::string s(key);
  if (d_->env != nullptr && keyNo < d_->env->shapes.size() && d_->env->shapes[keyNo].duplicates) {
    uint8_t b[8];
    int n = d_->env->shapes[keyNo].suffixLength;
    putBE(b, pos, n);
    s.append(reinterpret_cast<const char*>(b), n);
  }
  return s;
}

Result IndexFile::add(uint32_t keyNo, std::string_view key, Pos pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (keyNo >= d.env->shapes.size()) return Result::BadArgument;
  const KeyShape& shape = d.env->shapes[keyNo];
  if (key.size() != shape.keyLength) return key.size() > shape.keyLength ? Result::TooLong : Result::BadArgument;
  if (pos == 0 || (shape.duplicates && shape.suffixLength == 4 && pos > 0xFFFFFFFFull))
    return Result::BadPosition;
  MDB_txn* t = nullptr;
  Result r = d.writeTxn(t);
  if (r != Result::Ok) return r;
  std::string k = storedKey(keyNo, key, pos);
  std::string v = posValue(pos);
  MDB_val mk = val(k), mv = val(v);
  bool txnOn = d.inTxn();
  int rc = mdb_put(t, d.env->dbis[keyNo], &mk, &mv, MDB_NOOVERWRITE);
  r = rc == 0 ? Result::Ok : fail(rc);
  if (r == Result::Ok && txnOn) {
    d.env->redo.push_back(1, keyNo, k, v);
    // The entry cannot have existed (no overwrite): undo deletes it.
    if (d.txn->d_->recordUndo()) d.txn->d_->saveIndexOp(d.env, keyNo, k, false, {});
  }
  if (r != Result::Ok && r != Result::Duplicate && txnOn) d.txn->d_->broken = true;
  return d.finishWrite(t, r);
}

Result IndexFile::remove(uint32_t keyNo, std::string_view key, Pos pos) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (keyNo >= d.env->shapes.size()) return Result::BadArgument;
  const KeyShape& shape = d.env->shapes[keyNo];
  if (key.size() != shape.keyLength) return Result::BadArgument;
  MDB_txn* t = nullptr;
  Result r = d.writeTxn(t);
  if (r != Result::Ok) return r;
  std::string k = storedKey(keyNo, key, pos);
  MDB_val mk = val(k), mv;
  int rc = mdb_get(t, d.env->dbis[keyNo], &mk, &mv);
  std::string old;
  if (rc == 0) {
    old.assign(static_cast<const char*>(mv.mv_data), mv.mv_size);
    if (old.size() != 8 || get64(reinterpret_cast<const uint8_t*>(old.data())) != pos) rc = MDB_NOTFOUND;
  }
  if (rc == 0) rc = mdb_del(t, d.env->dbis[keyNo], &mk, nullptr);
  r = rc == 0 ? Result::Ok : fail(rc);
  if (r == Result::Ok && d.inTxn()) {
    d.env->redo.push_back(2, keyNo, k, {});
    if (d.txn->d_->recordUndo()) d.txn->d_->saveIndexOp(d.env, keyNo, k, true, old);
  }
  if (r != Result::Ok && r != Result::NotFound && d.inTxn()) d.txn->d_->broken = true;
  return d.finishWrite(t, r);
}

namespace {
bool hasPrefix(const MDB_val& k, std::string_view prefix) {
  return k.mv_size >= prefix.size() && std::memcmp(k.mv_data, prefix.data(), prefix.size()) == 0;
}
int compareKey(const MDB_val& k, std::string_view s) {
  size_t n = std::min(k.mv_size, s.size());
  int c = n == 0 ? 0 : std::memcmp(k.mv_data, s.data(), n);
  if (c != 0) return c;
  return k.mv_size < s.size() ? -1 : (k.mv_size > s.size() ? 1 : 0);
}
}  // namespace

Result IndexFile::find(uint32_t keyNo, FindMode mode, std::string_view key, IndexEntry& out) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (keyNo >= d.env->shapes.size()) return Result::BadArgument;
  if (key.size() > kMaxKeyLength + 8) return Result::TooLong;
  bool needKey = mode != FindMode::First && mode != FindMode::Last;
  if (needKey && key.empty() && mode != FindMode::GreaterEqual) return Result::BadArgument;
  MDB_txn* t = nullptr;
  bool release = false;
  Result r = d.readTxn(t, release);
  if (r != Result::Ok) return r;
  const KeyShape& shape = d.env->shapes[keyNo];
  if (mode == FindMode::Equal && !shape.duplicates && key.size() == shape.keyLength) {
    // A whole key of a unique key number: its one stored key, without a
    // cursor (the duplicate check of every add and every keyed search).
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
    int rc = mdb_get(t, d.env->dbis[keyNo], &k, &v);
    if (rc == 0) {
      if (v.mv_size != 8) {
        rc = MDB_CORRUPTED;
      } else {
        out.key.assign(key.data(), key.size());
        out.pos = get64(static_cast<const uint8_t*>(v.mv_data));
      }
    }
    d.doneRead(release);
    return rc == 0 ? Result::Ok : fail(rc);
  }
  MDB_cursor* c = nullptr;
  int rc = mdb_cursor_open(t, d.env->dbis[keyNo], &c);
  if (rc != 0) {
    d.doneRead(release);
    return fail(rc);
  }
  std::string probe(key);
  if (mode == FindMode::LastWithPrefix) probe.append(kMaxKeyLength + 9 - key.size(), '\xFF');
  MDB_val k = val(probe), v;
  auto get = [&](MDB_cursor_op op) { return mdb_cursor_get(c, &k, &v, op); };
  switch (mode) {
    case FindMode::First: rc = get(MDB_FIRST); break;
    case FindMode::Last: rc = get(MDB_LAST); break;
    case FindMode::Equal:
      rc = probe.empty() ? get(MDB_FIRST) : get(MDB_SET_RANGE);
      if (rc == 0 && !hasPrefix(k, key)) rc = MDB_NOTFOUND;
      break;
    case FindMode::GreaterEqual:
      rc = probe.empty() ? get(MDB_FIRST) : get(MDB_SET_RANGE);
      break;
    case FindMode::Greater:
      rc = get(MDB_SET_RANGE);
      if (rc == 0 && compareKey(k, key) == 0) rc = get(MDB_NEXT);
      break;
    case FindMode::LessEqual:
    case FindMode::Less:
    case FindMode::LastWithPrefix:
      rc = get(MDB_SET_RANGE);
      if (rc == MDB_NOTFOUND) {
        rc = get(MDB_LAST);
      } else if (rc == 0 && !(mode == FindMode::LessEqual && compareKey(k, probe) == 0)) {
        rc = get(MDB_PREV);
      }
      if (rc == 0 && mode == FindMode::LastWithPrefix && !hasPrefix(k, key)) rc = MDB_NOTFOUND;
      break;
  }
  if (rc == 0) {
    out.key.assign(static_cast<const char*>(k.mv_data), k.mv_size);
    if (v.mv_size != 8) {
      rc = MDB_CORRUPTED;
    } else {
      out.pos = get64(static_cast<const uint8_t*>(v.mv_data));
    }
  }
  mdb_cursor_close(c);
  d.doneRead(release);
  return rc == 0 ? Result::Ok : fail(rc);
}

Result IndexFile::count(uint32_t keyNo, uint64_t& n) {
  Impl& d = *d_;
  n = 0;
  if (d.fd < 0) return Result::NotOpen;
  if (keyNo >= d.env->shapes.size()) return Result::BadArgument;
  MDB_txn* t = nullptr;
  bool release = false;
  Result r = d.readTxn(t, release);
  if (r != Result::Ok) return r;
  MDB_stat st;
  int rc = mdb_stat(t, d.env->dbis[keyNo], &st);
  if (rc == 0) n = st.ms_entries;
  d.doneRead(release);
  return rc == 0 ? Result::Ok : fail(rc);
}

Result IndexFile::countRange(uint32_t keyNo, std::string_view low, std::string_view high, uint64_t& n) {
  Impl& d = *d_;
  n = 0;
  if (d.fd < 0) return Result::NotOpen;
  if (keyNo >= d.env->shapes.size()) return Result::BadArgument;
  const KeyShape& shape = d.env->shapes[keyNo];
  size_t stored = shape.keyLength + (shape.duplicates ? shape.suffixLength : 0);
  std::string hi(high);
  if (hi.size() < stored) hi.append(stored - hi.size(), '\xFF');
  MDB_txn* t = nullptr;
  bool release = false;
  Result r = d.readTxn(t, release);
  if (r != Result::Ok) return r;
  MDB_cursor* c = nullptr;
  int rc = mdb_cursor_open(t, d.env->dbis[keyNo], &c);
  if (rc == 0) {
    MDB_val k = val(low), v;
    rc = low.empty() ? mdb_cursor_get(c, &k, &v, MDB_FIRST) : mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
    while (rc == 0 && compareKey(k, hi) <= 0) {
      ++n;
      rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
    }
    if (rc == MDB_NOTFOUND) rc = 0;
    mdb_cursor_close(c);
  }
  d.doneRead(release);
  return rc == 0 ? Result::Ok : fail(rc);
}

Result IndexFile::flush() {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.env->batchLost) return d.env->lostResult != Result::Ok ? d.env->lostResult : Result::Corrupt;
  Result r = d.commitBatch();
  if (r == Result::Ok && d.env->pending && d.env->wtxn == nullptr) r = d.settle(false);
  if (r != Result::Ok) return r;
  int rc = mdb_env_sync(d.env->env, 1);
  return rc == 0 ? Result::Ok : lmdbWriteFailure(rc, d.fd);
}

bool IndexFile::needsRebuild() const {
  return d_->fd >= 0 && (d_->stale || (d_->env != nullptr && d_->env->batchLost));
}

Result IndexFile::checkPositions(DataFile& data, bool& sound) {
  Impl& d = *d_;
  sound = true;
  if (d.fd < 0 || !data.isOpen()) return Result::NotOpen;
  // The records are taken in windows of at most kWindow positions (16
  // bytes each with the entries that name them), so memory stays bounded
  // whatever the record count: each window is one run of the sequential
  // walk (in file order, so ascending), then one cursor pass per key number
  // gathers the positions its entries name within the window, sorted and
  // merged with the records'.
  constexpr size_t kWindow = size_t(8) << 20;
  constexpr size_t kSpan = size_t(8) << 20;
  const uint64_t eof = data.fileSize();
  std::vector<Pos> live, named;
  live.reserve(size_t(std::min<uint64_t>(data.recordCount(), kWindow)));
  Pos at = DataFile::kHeaderSize, low = 0;
  while (sound) {
    live.clear();
    bool full = false;
    while (!full && at < eof) {
      Pos next = at;
      Result r = data.readSlots(
          at, kSpan,
          [&](Pos p, std::string_view) {
            if (live.size() == kWindow) {
              full = true;
              return false;
            }
            live.push_back(p);
            return true;
          },
          next);
      if (r != Result::Ok) return r;
      if (next <= at && !full) return Result::Corrupt;  // no progress
      at = next;
    }
    // The window holds the entries naming [low, high); the first one also
    // those below the records, the last one those beyond them.
    const Pos high = full ? at : ~Pos(0);
    for (uint32_t keyNo = 0; sound && keyNo < d.env->shapes.size(); ++keyNo) {
      named.clear();
      MDB_txn* t = nullptr;
      bool release = false;
      if (Result r = d.readTxn(t, release); r != Result::Ok) return r;
      MDB_cursor* c = nullptr;
      int rc = mdb_cursor_open(t, d.env->dbis[keyNo], &c);
      if (rc == 0) {
        MDB_val k, v;
        for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
          const Pos p = v.mv_size == 8 ? get64(static_cast<const uint8_t*>(v.mv_data)) : 0;
          if (v.mv_size != 8 || (p >= low && p < high && named.size() == live.size())) {
            // More entries than records in the window: one names no record
            // or a record twice.
            sound = false;
            break;
          }
          if (p >= low && p < high) named.push_back(p);
        }
        if (rc == MDB_NOTFOUND) rc = 0;
        mdb_cursor_close(c);
      }
      d.doneRead(release);
      if (rc != 0) return fail(rc);
      std::sort(named.begin(), named.end());
      size_t j = 0;
      for (size_t i = 0; sound && i < named.size(); ++i) {
        if (i > 0 && named[i] == named[i - 1]) sound = false;
        while (j < live.size() && live[j] < named[i]) ++j;
        if (j == live.size() || live[j] != named[i]) sound = false;
      }
    }
    if (!full) break;
    low = high;
  }
  return Result::Ok;
}

uint64_t IndexFile::recordsLeftOut(uint32_t keyNo) const {
  uint8_t b[4] = {};
  if (d_->fd < 0 || keyNo >= kMaxKeys) return 0;
  if (::pread(d_->fd, b, 4, off_t(kIndexLeftOutOffset + 4 * keyNo)) != 4) return 0;
  return get32(b);
}

Result IndexFile::listWaiting(const std::vector<Pos>& positions) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  std::vector<Pos> all = d.waiting;
  for (Pos p : positions)
    if (p != 0) all.push_back(p);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  d.waiting = std::move(all);
  if (d.group != nullptr) return Result::TransactionActive;
  MDB_txn* txn = nullptr;
  Result r = d.beginMainWrite(txn);
  if (r != Result::Ok) return r;
  int rc = 0;
  for (size_t n = 0; rc == 0 && n < positions.size(); ++n)
    if (positions[n] != 0) rc = putWaitingEntry(txn, d.env->metaDbi, positions[n]);
  if (rc == 0) {
    rc = mdb_txn_commit(txn);
  } else if (txn != nullptr) {
    mdb_txn_abort(txn);
  }
  ofdLock(d.fd, kHeaderLockByte, 1, F_UNLCK);
  return rc == 0 ? Result::Ok : lmdbWriteFailure(rc, d.fd);
}

const std::vector<Pos>& IndexFile::recordsWaiting(uint64_t& count) const {
  count = d_->fd >= 0 ? d_->waitingCount : 0;
  return d_->waiting;
}

bool IndexFile::roomForRebuild() const {
  const Impl& d = *d_;
  struct stat st;
  struct statvfs vs;
  if (d.fd < 0 || fstat(d.fd, &st) != 0 || fstatvfs(d.fd, &vs) != 0) return false;
  // The new index takes about what the old one does; its lock file and a
  // margin (LMDB's write of 64 pages, the run files' rounding) come on top.
  const uint64_t need = uint64_t(st.st_size) + uint64_t(kLockFileBytes) + 64 * 4096;
  return uint64_t(vs.f_bavail) * vs.f_frsize >= need;
}

Result IndexFile::markNeedsRebuild() {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  Result r = writeIndexStale(d.fd, true);
  if (r == Result::Ok) d.stale = true;
  return r;
}

uint8_t IndexFile::transactionMark() {
  if (d_->pendingMark >= 0) return static_cast<uint8_t>(d_->pendingMark);
  uint8_t b = 0;
  if (d_->fd >= 0) readIndexByte(d_->fd, kIndexMarkOffset, b);
  return b;
}

Result IndexFile::setTransactionMark(uint8_t mark) {
  Impl& d = *d_;
  if (d.fd < 0) return Result::NotOpen;
  if (d.readOnly) return Result::ReadOnly;
  if (d.env->batchLost) return Result::Corrupt;
  if (d.inTxn() || d.env->wtxn != nullptr) {
    // A write transaction started before the byte changed would write the
    // old byte back when it commits: the mark waits for the close.
    d.pendingMark = mark;
    return Result::Ok;
  }
  d.pendingMark = -1;
  return d.writeMark(mark);
}

Result IndexFile::Impl::writeMark(uint8_t mark) {
  Impl& d = *this;
  Result r = d.commitBatch();
  if (r != Result::Ok) return r;
  if (!d.exclusive) {
    r = ofdLockWait(d.fd, kHeaderLockByte, 1, F_WRLCK, kHeaderLockWaitMs);
    if (r != Result::Ok) return r;
  }
  // LMDB's writer lock keeps every commit out while both meta pages get
  // the byte; the transaction itself changes nothing and is aborted.
  MDB_txn* t = nullptr;
  int rc = mdb_txn_begin(d.env->env, nullptr, 0, &t);
  if (rc == 0) {
    r = writeIndexMark(d.fd, mark);
    mdb_txn_abort(t);
  } else {
    r = fail(rc);
  }
  if (!d.exclusive) ofdLock(d.fd, kHeaderLockByte, 1, F_UNLCK);
  return r;
}

void IndexFile::setTransaction(Transaction* txn) {
  Impl& d = *d_;
  if (d.txn == txn) return;
  if (d.participant()) return;  // uncommitted changes: stays joined
  if (d.txn != nullptr) d.txn->d_->indexJoined.erase(&d);
  d.txn = txn;
  if (txn != nullptr) txn->d_->indexJoined.insert(&d);
}

Transaction* IndexFile::transaction() const { return d_->txn; }

Result removeIndexFile(const std::string& indexPath) {
  Result r = Result::Ok;
  for (const std::string& p : {indexPath, indexPath + "-lock"}) {
    if (unlinkBeneath(p) != 0 && errno != ENOENT) r = failErrno();
  }
  return r;
}

}  // namespace vr::store
