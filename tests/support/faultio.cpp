#include "support/faultio.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vr::test::faultio {
namespace {

template <typename Fn>
Fn next(const char* name) {
  void* p = ::dlsym(RTLD_NEXT, name);
  if (p == nullptr) {
    // Without the real call nothing the test does would mean anything.
    static const char msg[] = "faultio: no next definition of a libc call\n";
    ::syscall(SYS_write, 2, msg, sizeof msg - 1);
    std::abort();
  }
  return reinterpret_cast<Fn>(p);
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WritevFn = ssize_t (*)(int, const struct iovec*, int);
using SyncFn = int (*)(int);
using RenameFn = int (*)(const char*, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
using UnlinkFn = int (*)(const char*);
using UnlinkatFn = int (*)(int, const char*, int);
using RenameatFn = int (*)(int, const char*, int, const char*);
using FcntlFn = int (*)(int, int, ...);
using FallocateFn = int (*)(int, off_t, off_t);
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CreatFn = int (*)(const char*, mode_t);
using MkdirFn = int (*)(const char*, mode_t);
using MkdiratFn = int (*)(int, const char*, mode_t);
using LinkFn = int (*)(const char*, const char*);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
using MkdtempFn = char* (*)(char*);
using MkostempFn = int (*)(char*, int);
using MkstempFn = int (*)(char*);
using FopenFn = FILE* (*)(const char*, const char*);
using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);
using StatvfsFn = int (*)(const char*, struct statvfs*);
using FstatvfsFn = int (*)(int, struct statvfs*);

struct Real {
  WriteFn write = next<WriteFn>("write");
  PwriteFn pwrite = next<PwriteFn>("pwrite");
  WritevFn writev = next<WritevFn>("writev");
  SyncFn fsync = next<SyncFn>("fsync");
  SyncFn fdatasync = next<SyncFn>("fdatasync");
  SyncFn syncfs = next<SyncFn>("syncfs");
  RenameFn rename = next<RenameFn>("rename");
  Renameat2Fn renameat2 = next<Renameat2Fn>("renameat2");
  UnlinkFn unlink = next<UnlinkFn>("unlink");
  UnlinkatFn unlinkat = next<UnlinkatFn>("unlinkat");
  RenameatFn renameat = next<RenameatFn>("renameat");
  FcntlFn fcntl = next<FcntlFn>("fcntl");
  FallocateFn posix_fallocate = next<FallocateFn>("posix_fallocate");
  OpenFn open = next<OpenFn>("open");
  OpenFn open64 = next<OpenFn>("open64");
  OpenatFn openat = next<OpenatFn>("openat");
  OpenatFn openat64 = next<OpenatFn>("openat64");
  CreatFn creat = next<CreatFn>("creat");
  MkdirFn mkdir = next<MkdirFn>("mkdir");
  MkdiratFn mkdirat = next<MkdiratFn>("mkdirat");
  LinkFn link = next<LinkFn>("link");
  LinkatFn linkat = next<LinkatFn>("linkat");
  MkdtempFn mkdtemp = next<MkdtempFn>("mkdtemp");
  MkostempFn mkostemp = next<MkostempFn>("mkostemp");
  MkstempFn mkstemp = next<MkstempFn>("mkstemp");
  FopenFn fopen = next<FopenFn>("fopen");
  FopenFn fopen64 = next<FopenFn>("fopen64");
  FwriteFn fwrite = next<FwriteFn>("fwrite");
  StatvfsFn statvfs = next<StatvfsFn>("statvfs");
  FstatvfsFn fstatvfs = next<FstatvfsFn>("fstatvfs");
};

const Real& real() {
  static const Real r;
  return r;
}

std::atomic<bool> g_armed{false};
std::atomic<void (*)()> g_lockHook{nullptr};
std::atomic<bool> g_locksNotCarried{false};

// A file or folder: its inode and birth time (an inode number freed by an
// unlink may come back for a new file).
struct FileId {
  uint64_t dev = 0, ino = 0;
  int64_t born = 0;
  uint32_t bornNs = 0;
  bool operator<(const FileId& o) const {
    if (dev != o.dev) return dev < o.dev;
    if (ino != o.ino) return ino < o.ino;
    if (born != o.born) return born < o.born;
    return bornNs < o.bornNs;
  }
  bool operator==(const FileId& o) const { return !(*this < o) && !(o < *this); }
};

struct Entry {
  FileId id;
  bool dir = false;
  unsigned mode = 0644;
};
using Listing = std::map<std::string, Entry>;

// What a power cut would leave below the plan's folder (see faultio.h).
struct Durable {
  bool on = false;
  std::string rootPath;
  FileId root;
  std::map<FileId, std::string> content;  // a file's contents as of its last sync
  std::map<FileId, Listing> dirs;         // a folder's entries as of its last sync
};

// Recursive: the layer's own opens (fopen of a power cut's image, say) come
// through the interposed calls while it holds the lock.
using Mutex = std::recursive_mutex;

struct State {
  Mutex mu;
  Plan plan;
  std::vector<Call> calls;
  int64_t written = 0;
  int syncs = 0;
  int renames = 0;
  int links = 0;   // hard links made
  int points = 0;  // kill points passed
  int writes = 0;  // writes passed (Plan::killAtWrite)
  bool failing = false;  // the byte limit was reached: every later write fails
  bool injected = false;
  Durable durable;
};

State& state() {
  static State* s = new State;  // never destroyed: writes may come during exit
  return *s;
}

std::string fdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// An absolute path with its folder resolved (the name itself need not exist).
std::string canonical(int dirfd, const char* path) {
  if (path == nullptr) return {};
  std::string p = path;
  if (p.empty() || p[0] != '/') {
    std::string base;
    if (dirfd == AT_FDCWD) {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
    } else {
      base = fdPath(dirfd);
    }
    p = base + "/" + p;
  }
  const size_t slash = p.rfind('/');
  const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
  char buf[PATH_MAX];
  if (::realpath(dir.c_str(), buf) == nullptr) return p;
  std::string out = buf;
  if (out != "/") out += "/";
  return out + p.substr(slash + 1);
}

bool below(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
    return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

bool idOf(int dirfd, const char* path, int flags, FileId* id, bool* dir = nullptr, unsigned* mode = nullptr) {
  struct statx st;
  if (::statx(dirfd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME, &st) != 0)
    return false;
  id->dev = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  id->ino = st.stx_ino;
  if ((st.stx_mask & STATX_BTIME) != 0) {
    id->born = st.stx_btime.tv_sec;
    id->bornNs = st.stx_btime.tv_nsec;
  }
  if (dir != nullptr) *dir = S_ISDIR(st.stx_mode);
  if (mode != nullptr) *mode = st.stx_mode & 07777;
  return S_ISDIR(st.stx_mode) || S_ISREG(st.stx_mode);
}

bool readFd(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// The bytes of an open file (read through a descriptor of its own, as the
// file's may be open for writing only).
bool readOpen(int fd, std::string* out) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int r = ::open(link, O_RDONLY | O_CLOEXEC);
  if (r < 0) return false;
  const bool ok = readFd(r, out);
  ::close(r);
  return ok;
}

// The regular files and folders of a folder.
Listing listFolder(const std::string& path) {
  Listing out;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return out;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry;
    if (idOf(::dirfd(d), e->d_name, 0, &entry.id, &entry.dir, &entry.mode)) out[name] = entry;
  }
  ::closedir(d);
  return out;
}

// Takes the folder at path (id) and everything below it as durable.
void takeTree(Durable& d, const std::string& path, const FileId& id, int depth = 0) {
  if (depth > 64) return;
  const Listing listing = listFolder(path);
  d.dirs[id] = listing;
  for (const auto& [name, e] : listing) {
    const std::string child = path + "/" + name;
    if (e.dir) {
      takeTree(d, child, e.id, depth + 1);
      continue;
    }
    const int fd = ::open(child.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    readFd(fd, &d.content[e.id]);
    ::close(fd);
  }
}

// Where each file and folder below the plan's folder is now: its folder
// and name.
void whereNow(const std::string& path, const FileId& id, std::map<FileId, std::pair<FileId, std::string>>* out,
              int depth = 0) {
  if (depth > 64) return;
  for (const auto& [name, e] : listFolder(path)) {
    (*out)[e.id] = {id, name};
    if (e.dir) whereNow(path + "/" + name, e.id, out, depth + 1);
  }
}

// A sync of the file (or folder) open as fd: what it holds is durable now.
void madeDurable(Durable& d, int fd, const std::string& path, bool dir) {
  FileId id;
  if (!idOf(fd, "", AT_EMPTY_PATH, &id)) return;
  if (!dir) {
    readOpen(fd, &d.content[id]);
    return;
  }
  const Listing now = listFolder(path);
  const Listing before = d.dirs[id];
  std::map<FileId, std::pair<FileId, std::string>> where;
  bool scanned = false;
  for (const auto& [name, e] : before) {
    auto it = now.find(name);
    if (it != now.end() && it->second.id == e.id) continue;
    // Gone from here: moved to another folder, the rename is durable there
    // too.
    if (!scanned) {
      whereNow(d.rootPath, d.root, &where);
      scanned = true;
    }
    auto w = where.find(e.id);
    if (w != where.end() && !(w->second.first == id)) d.dirs[w->second.first][w->second.second] = e;
  }
  for (const auto& [name, e] : now) {
    auto it = before.find(name);
    if (it != before.end() && it->second.id == e.id) continue;
    // Come here: if renamed from another folder, it has left that one.
    for (auto& [other, listing] : d.dirs) {
      if (other == id) continue;
      for (auto l = listing.begin(); l != listing.end();) l = l->second.id == e.id ? listing.erase(l) : std::next(l);
    }
  }
  d.dirs[id] = now;
}

// Writes the folder dirId as the durable state has it to path.
void writeDurable(const Durable& d, const std::string& path, const FileId& dirId, int depth = 0) {
  auto listing = d.dirs.find(dirId);
  if (listing == d.dirs.end() || depth > 64) return;
  for (const auto& [name, e] : listing->second) {
    const std::string child = path + "/" + name;
    if (e.dir) {
      ::mkdir(child.c_str(), 0755);
      writeDurable(d, child, e.id, depth + 1);
    } else {
      std::ofstream out(child, std::ios::binary | std::ios::trunc);
      auto c = d.content.find(e.id);
      if (c != d.content.end()) out.write(c->second.data(), static_cast<std::streamsize>(c->second.size()));
    }
    ::chmod(child.c_str(), e.mode);
  }
}

// What a cut now would lose below the folder path (id), one line each.
void describeLost(const Durable& d, const std::string& path, const std::string& rel, const FileId& id,
                  std::string* out, int depth = 0) {
  if (depth > 64) return;
  static const Listing none;
  auto found = d.dirs.find(id);
  const Listing& durable = found == d.dirs.end() ? none : found->second;
  const Listing now = listFolder(path);
  for (const auto& [name, e] : now) {
    const std::string r = rel + name;
    auto it = durable.find(name);
    if (it == durable.end() || !(it->second.id == e.id)) *out += "entry not durable: " + r + "\n";
    if (e.dir) {
      describeLost(d, path + "/" + name, r + "/", e.id, out, depth + 1);
      continue;
    }
    std::string bytes;
    const int fd = ::open((path + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    readFd(fd, &bytes);
    ::close(fd);
    auto c = d.content.find(e.id);
    const size_t kept = c == d.content.end() ? 0 : c->second.size();
    if (c == d.content.end() ? !bytes.empty() : c->second != bytes)
      *out += "writes not durable: " + r + " (" + std::to_string(kept) + " bytes durable, " +
              std::to_string(bytes.size()) + " written)\n";
  }
  for (const auto& [name, e] : durable)
    if (now.count(name) == 0) *out += "removal not durable: " + rel + name + "\n";
}

// The power cut (the state's lock held): what survives goes to the plan's
// image folder, then the process dies.
[[noreturn]] void powerCut(State& s) {
  g_armed.store(false);  // this thread's own file calls below are not watched
  const std::string image = s.plan.powerCutImage;
  std::error_code ec;
  std::filesystem::remove_all(image, ec);
  std::filesystem::remove(image + ".complete", ec);
  if (::mkdir(image.c_str(), 0755) == 0) {
    std::string lost;
    describeLost(s.durable, s.durable.rootPath, std::string(), s.durable.root, &lost);
    std::ofstream(image + ".lost") << lost;
    writeDurable(s.durable, image, s.durable.root);
    std::ofstream(image + ".complete") << "cut\n";
  }
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

// Counts a kill point (the state's lock held); the process dies at the
// plan's.
bool endsWith(const std::string& text, const std::string& end) {
  return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::atomic<void (*)(Op, const std::string&)> g_actHook{nullptr};

// Tells the act hook of a watched call about to be made.
void atAct(Op op, const std::string& path) {
  if (auto hook = g_actHook.load()) hook(op, path);
}

void killPoint(State& s, const std::string& path, const std::string& path2 = std::string()) {
  const bool here = s.points++ == s.plan.killAt || endsWith(path, s.plan.killAtPath) || endsWith(path2, s.plan.killAtPath);
  if (!here) return;
  if (s.durable.on) powerCut(s);
  ::kill(::getpid(), SIGKILL);
}

// Where a write starts: at the descriptor's own position.
constexpr int64_t kAtFilePosition = -2;

// How much of a write of n bytes to fd may happen: n when it is not watched
// or fits; less (possibly 0) when it crosses the limit; -1 when it must
// fail whole. Records the write, starting at offset (kAtFilePosition: the
// descriptor's position).
ssize_t admitWrite(int fd, size_t n, bool* watched, int64_t offset = kAtFilePosition) {
  *watched = false;
  if (!g_armed.load()) return static_cast<ssize_t>(n);
  const std::string path = fdPath(fd);
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  if (!below(path, s.plan.under)) return static_cast<ssize_t>(n);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return static_cast<ssize_t>(n);
  *watched = true;
  atAct(Op::Write, path);
  if (s.writes++ == s.plan.killAtWrite) ::kill(::getpid(), SIGKILL);
  Call c{Op::Write, path, {}, static_cast<int64_t>(n), false};
  c.offset = offset == kAtFilePosition ? static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR)) : offset;
  ssize_t allow = static_cast<ssize_t>(n);
  if (s.failing) {
    allow = -1;
  } else if (s.plan.failAfterBytes >= 0 && s.written + static_cast<int64_t>(n) > s.plan.failAfterBytes) {
    s.failing = true;
    const int64_t room = s.plan.failAfterBytes - s.written;
    allow = s.plan.shortWrite && room > 0 ? static_cast<ssize_t>(room) : -1;
  }
  if (allow < static_cast<ssize_t>(n)) {
    s.injected = true;
    c.failed = true;
  }
  s.calls.push_back(c);
  return allow;
}

// Whether a reservation of n bytes for fd must fail: the file is watched
// and the plan's room is used up or too small for it (a reservation takes
// no room itself: only writes count).
bool reservationFails(int fd, off_t n) {
  if (!g_armed.load()) return false;
  const std::string path = fdPath(fd);
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  if (!below(path, s.plan.under)) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!s.failing && (s.plan.failAfterBytes < 0 || s.written + static_cast<int64_t>(n) <= s.plan.failAfterBytes))
    return false;
  s.injected = true;
  s.calls.push_back(Call{Op::Reserve, path, {}, static_cast<int64_t>(n), true});
  return true;
}

void countWritten(ssize_t w) {
  if (w <= 0) return;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  s.written += w;
}

int syncCall(int fd, SyncFn fn) {
  if (!g_armed.load()) return fn(fd);
  const std::string path = fdPath(fd);
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  bool fail = false;
  {
    State& s = state();
    std::lock_guard<Mutex> lock(s.mu);
    if (!below(path, s.plan.under)) return fn(fd);
    atAct(Op::Fsync, path);
    killPoint(s, path);
    fail = s.syncs++ == s.plan.failSync;
    if (fail) s.injected = true;
    const bool dir = known && S_ISDIR(st.st_mode);
    if (!fail && s.durable.on) madeDurable(s.durable, fd, path, dir);
    s.calls.push_back(Call{dir ? Op::DirFsync : Op::Fsync, path, {}, known && !dir ? st.st_size : -1, fail});
  }
  if (fail) {
    errno = EIO;
    return -1;
  }
  return fn(fd);
}

// After a rename from one path to another (exchange: RENAME_EXCHANGE):
// with Plan::renamesDurableAtOnce, both folders' entries are durable now.
int renameMade(int r, const std::string& from, const std::string& to, bool exchange = false) {
  if (r != 0 || !g_armed.load()) return r;
  const int saved = errno;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  if (s.durable.on && s.plan.renamesDurableAtOnce && below(from, s.plan.under) && below(to, s.plan.under)) {
    const size_t f = from.rfind('/'), t = to.rfind('/');
    FileId fromDir, toDir;
    Entry moved, back;
    if (idOf(AT_FDCWD, from.substr(0, f).c_str(), 0, &fromDir) &&
        idOf(AT_FDCWD, to.substr(0, t).c_str(), 0, &toDir) &&
        idOf(AT_FDCWD, to.c_str(), 0, &moved.id, &moved.dir, &moved.mode)) {
      if (exchange && idOf(AT_FDCWD, from.c_str(), 0, &back.id, &back.dir, &back.mode))
        s.durable.dirs[fromDir][from.substr(f + 1)] = back;
      else
        s.durable.dirs[fromDir].erase(from.substr(f + 1));
      s.durable.dirs[toDir][to.substr(t + 1)] = moved;
    }
  }
  errno = saved;
  return r;
}

// A syncfs of the file system of fd: a kill point, and everything below
// the plan's folder durable, when that folder is on the same file system.
int syncFsCall(int fd) {
  if (!g_armed.load()) return real().syncfs(fd);
  struct stat st, root;
  {
    State& s = state();
    std::lock_guard<Mutex> lock(s.mu);
    if (::fstat(fd, &st) != 0 || ::stat(s.plan.under.c_str(), &root) != 0 || st.st_dev != root.st_dev)
      return real().syncfs(fd);
    atAct(Op::SyncFs, fdPath(fd));
    killPoint(s, fdPath(fd));
    if (s.durable.on) takeTree(s.durable, s.durable.rootPath, s.durable.root);
    s.calls.push_back(Call{Op::SyncFs, fdPath(fd), {}, -1, false});
  }
  return real().syncfs(fd);
}

// Records a rename below the plan's folder; true when it must fail.
bool renameFails(const std::string& from, const std::string& to) {
  if (!g_armed.load()) return false;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  if (!below(from, s.plan.under) && !below(to, s.plan.under)) return false;
  atAct(Op::Rename, from);
  killPoint(s, from, to);
  if (endsWith(from, s.plan.killBeforeRenameFrom)) ::kill(::getpid(), SIGKILL);
  const bool fail = s.renames++ == s.plan.failRename || endsWith(from, s.plan.failRenameFrom);
  if (fail) s.injected = true;
  s.calls.push_back(Call{Op::Rename, from, to, -1, fail});
  return fail;
}

// Whether a new name at path (relative to dirfd) must fail for want of an
// inode: it lies below the plan's folder, does not exist yet (inTmp: an
// unnamed file in the folder path, which always takes one) and the plan's
// new names are used up. One that may be made is counted.
bool createFails(int dirfd, const char* path, bool inTmp = false) {
  if (!g_armed.load() || path == nullptr) return false;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  if (s.plan.newNames < 0) return false;
  const std::string p = canonical(dirfd, path);
  if (!below(p, s.plan.under)) return false;
  struct stat st;
  if (!inTmp && ::fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  atAct(Op::Create, p);
  if (s.plan.newNames > 0) {
    --s.plan.newNames;
    s.calls.push_back(Call{Op::Create, p, {}, -1, false});
    return false;
  }
  s.injected = true;
  s.calls.push_back(Call{Op::Create, p, {}, -1, true});
  return true;
}

bool streamsWatched() {
  if (!g_armed.load()) return false;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  return s.plan.streamWrites;
}

// A template's folder (mkdtemp and the like) as the path of a new name in it.
bool templateFails(const char* templ) { return templ != nullptr && createFails(AT_FDCWD, templ); }

bool createsByFlags(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

bool createsByMode(const char* mode) {
  return mode != nullptr && (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr);
}

// The plan's free bytes in place of the file system's, below its folder.
void adjustFree(const std::string& path, struct statvfs* buf) {
  if (!g_armed.load()) return;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  if (s.plan.freeBytes < 0 || !below(path, s.plan.under) || buf->f_frsize == 0) return;
  const int64_t left = std::max<int64_t>(0, s.plan.freeBytes - s.written);
  buf->f_bavail = buf->f_bfree = static_cast<fsblkcnt_t>(static_cast<uint64_t>(left) / buf->f_frsize);
}

}  // namespace

void arm(const Plan& plan) {
  (void)real();
  State& s = state();
  {
    std::lock_guard<Mutex> lock(s.mu);
    s.plan = plan;
    char buf[PATH_MAX];
    if (!plan.under.empty() && ::realpath(plan.under.c_str(), buf) != nullptr) s.plan.under = buf;
    s.calls.clear();
    s.written = 0;
    s.syncs = 0;
    s.renames = 0;
    s.links = 0;
    s.points = 0;
    s.writes = 0;
    s.failing = false;
    s.injected = false;
    s.durable = Durable();
    if (!s.plan.powerCutImage.empty() && idOf(AT_FDCWD, s.plan.under.c_str(), 0, &s.durable.root)) {
      s.durable.on = true;
      s.durable.rootPath = s.plan.under;
      takeTree(s.durable, s.durable.rootPath, s.durable.root);
    }
  }
  g_armed.store(true);
}

std::vector<Call> disarm() {
  g_armed.store(false);
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  return std::move(s.calls);
}

int killPointsPassed() {
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  return s.points;
}

int linksMade() {
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  return s.links;
}

bool injected() {
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  return s.injected;
}

int64_t bytesWritten() {
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  return s.written;
}

namespace {

// Puts what the image of a folder holds in the folder's place. A file or
// folder found at the same name in both keeps its identity (inode, birth
// time), its content rewritten in place, as a power cut keeps the file
// behind a name that was durable; every other entry is the image's.
void putImageInPlace(const std::filesystem::path& image, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> gone;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (!fs::exists(fs::symlink_status(image / e.path().filename()))) gone.push_back(e.path());
  for (const fs::path& p : gone) fs::remove_all(p);
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(image)) entries.push_back(e.path());
  for (const fs::path& from : entries) {
    const fs::path there = folder / from.filename();
    const fs::file_status kind = fs::symlink_status(from);
    const fs::file_status now = fs::symlink_status(there);
    if (fs::is_directory(kind) && fs::is_directory(now)) {
      putImageInPlace(from, there);
    } else if (fs::is_regular_file(kind) && fs::is_regular_file(now)) {
      std::ifstream in(from, std::ios::binary);
      std::ofstream(there, std::ios::binary | std::ios::trunc) << in.rdbuf();
    } else {
      fs::remove_all(there);
      fs::rename(from, there);
    }
  }
}

}  // namespace

bool applyPowerCut(const std::string& image, const std::string& folder, std::string* lost) {
  namespace fs = std::filesystem;
  if (!fs::exists(image + ".complete") || !fs::is_directory(image)) return false;
  if (lost != nullptr) {
    std::ifstream in(image + ".lost", std::ios::binary);
    lost->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(image + ".lost");
  putImageInPlace(image, folder);
  fs::remove_all(image);
  fs::remove(image + ".complete");
  return true;
}

void setActHook(void (*hook)(Op op, const std::string& path)) { g_actHook.store(hook); }

void setLockRefusedHook(void (*hook)()) {
  g_lockHook.store(hook);
}

void setLocksNotCarried(bool notCarried) {
  g_locksNotCarried.store(notCarried);
}

int runWithFileSizeLimit(uint64_t limit, const std::function<int()>& body, int timeoutMs) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    ::getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = static_cast<rlim_t>(limit);
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(250);
    ::_exit(body() & 0xFF);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

const char* opName(Op op) {
  switch (op) {
    case Op::Write:
      return "write";
    case Op::Fsync:
      return "fsync";
    case Op::DirFsync:
      return "dirfsync";
    case Op::Rename:
      return "rename";
    case Op::Unlink:
      return "unlink";
    case Op::Reserve:
      return "reserve";
    case Op::Create:
      return "create";
    case Op::SyncFs:
      return "syncfs";
  }
  return "?";
}

std::string describe(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& c : calls) {
    out += opName(c.op);
    out += ' ' + c.path;
    if (!c.path2.empty()) out += " -> " + c.path2;
    if (c.size >= 0) out += " size=" + std::to_string(c.size);
    if (c.failed) out += " FAILED";
    out += '\n';
  }
  return out;
}

}  // namespace vr::test::faultio

using namespace vr::test::faultio;

// The interposed calls. C linkage, default visibility: the program exports
// them to the libraries it loads.
extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  bool watched = false;
  const ssize_t allow = admitWrite(fd, n, &watched);
  if (allow < 0) {
    errno = state().plan.writeError;
    return -1;
  }
  if (watched && allow == 0 && n > 0) {
    errno = state().plan.writeError;
    return -1;
  }
  const ssize_t w = real().write(fd, buf, static_cast<size_t>(allow));
  if (watched) countWritten(w);
  return w;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  bool watched = false;
  const ssize_t allow = admitWrite(fd, n, &watched, static_cast<int64_t>(off));
  if (allow < 0 || (watched && allow == 0 && n > 0)) {
    errno = state().plan.writeError;
    return -1;
  }
  const ssize_t w = real().pwrite(fd, buf, static_cast<size_t>(allow), off);
  if (watched) countWritten(w);
  return w;
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  bool watched = false;
  const ssize_t allow = admitWrite(fd, n, &watched);
  if (allow < 0 || (watched && allow == 0 && n > 0)) {
    errno = state().plan.writeError;
    return -1;
  }
  if (static_cast<size_t>(allow) == n) {
    const ssize_t w = real().writev(fd, iov, count);
    if (watched) countWritten(w);
    return w;
  }
  // Only the first allow bytes.
  std::vector<struct iovec> part;
  size_t left = static_cast<size_t>(allow);
  for (int i = 0; i < count && left > 0; ++i) {
    struct iovec v = iov[i];
    if (v.iov_len > left) v.iov_len = left;
    left -= v.iov_len;
    part.push_back(v);
  }
  const ssize_t w = real().writev(fd, part.data(), static_cast<int>(part.size()));
  countWritten(w);
  return w;
}

int fsync(int fd) {
  return syncCall(fd, real().fsync);
}
int fdatasync(int fd) {
  return syncCall(fd, real().fdatasync);
}
int syncfs(int fd) {
  return syncFsCall(fd);
}

// Whether a rename about to be made to path (relative to dirfd) replaces a
// file below the plan's folder whose inode a full file system gets back
// (Plan::unlinkFrees).
static bool replacesFreedFile(int dirfd, const char* path) {
  if (!g_armed.load() || path == nullptr) return false;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  if (!s.plan.unlinkFrees || s.plan.newNames < 0 || !below(canonical(dirfd, path), s.plan.under)) return false;
  struct stat st;
  return ::fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

// A rename made: the file it replaced gave its inode back.
static int renameAnswered(bool frees, int r) {
  if (r == 0 && frees) {
    State& s = state();
    std::lock_guard<Mutex> lock(s.mu);
    if (s.plan.newNames >= 0) ++s.plan.newNames;
  }
  return r;
}

int rename(const char* from, const char* to) {
  if (g_armed.load() && renameFails(canonical(AT_FDCWD, from), canonical(AT_FDCWD, to))) {
    errno = state().plan.renameError;
    return -1;
  }
  const bool frees = replacesFreedFile(AT_FDCWD, to);
  const bool armed = g_armed.load();
  const std::string fromPath = armed ? canonical(AT_FDCWD, from) : std::string(),
                    toPath = armed ? canonical(AT_FDCWD, to) : std::string();
  return renameAnswered(frees, renameMade(real().rename(from, to), fromPath, toPath));
}

// True when the plan refuses a no-replace rename below its folder.
bool noReplaceRefused(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  if (!g_armed.load() || (flags & kRenameNoReplace) == 0) return false;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  return s.plan.refuseNoReplace &&
         (below(canonical(fromDir, from), s.plan.under) || below(canonical(toDir, to), s.plan.under));
}

// Counts a link made below the plan's folder.
void noteLink(int toDir, const char* to) {
  if (!g_armed.load() || to == nullptr) return;
  State& s = state();
  std::lock_guard<Mutex> lock(s.mu);
  if (below(canonical(toDir, to), s.plan.under)) ++s.links;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (noReplaceRefused(fromDir, from, toDir, to, flags)) {
    errno = EINVAL;
    return -1;
  }
  if (g_armed.load() && renameFails(canonical(fromDir, from), canonical(toDir, to))) {
    errno = state().plan.renameError;
    return -1;
  }
  constexpr unsigned kRenameExchange = 2;  // RENAME_EXCHANGE: nothing is replaced
  const bool frees = (flags & kRenameExchange) == 0 && replacesFreedFile(toDir, to);
  const bool armed = g_armed.load();
  const std::string fromPath = armed ? canonical(fromDir, from) : std::string(),
                    toPath = armed ? canonical(toDir, to) : std::string();
  return renameAnswered(frees, renameMade(real().renameat2(fromDir, from, toDir, to, flags), fromPath, toPath,
                                          (flags & kRenameExchange) != 0));
}

// An unlink of path (relative to dirfd) as a kill point and a recorded call.
// The unlink about to be made: a kill point, and a call of the record;
// answers the call's place in the record (-1: not recorded).
static long noteUnlink(int dirfd, const char* path) {
  long at = -1;
  if (g_armed.load()) {
    const std::string p = canonical(dirfd, path);
    State& s = state();
    std::lock_guard<Mutex> lock(s.mu);
    if (below(p, s.plan.under)) {
      atAct(Op::Unlink, p);
      killPoint(s, p);
      at = static_cast<long>(s.calls.size());
      s.calls.push_back(Call{Op::Unlink, p, {}, -1, false});
      const std::string& end = s.plan.killBeforeUnlink;
      if (!end.empty() && p.size() >= end.size() && p.compare(p.size() - end.size(), end.size(), end) == 0)
        ::kill(::getpid(), SIGKILL);
    }
  }
  return at;
}

// An unlink the system refused (no such file, say) removed nothing: the
// record says so, and no folder counts as changed by it.
static int unlinkAnswered(long at, int r) {
  if (r == 0 && at >= 0) {
    State& s = state();
    std::lock_guard<Mutex> lock(s.mu);
    if (s.plan.unlinkFrees && s.plan.newNames >= 0) ++s.plan.newNames;
  }
  if (r == 0 || at < 0) return r;
  const int e = errno;
  State& s = state();
  {
    std::lock_guard<Mutex> lock(s.mu);
    const size_t i = static_cast<size_t>(at);
    if (i < s.calls.size() && s.calls[i].op == Op::Unlink)
      s.calls[i].failed = true;
  }
  errno = e;
  return r;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (g_armed.load() && renameFails(canonical(fromDir, from), canonical(toDir, to))) {
    errno = state().plan.renameError;
    return -1;
  }
  const bool frees = replacesFreedFile(toDir, to);
  const bool armed = g_armed.load();
  const std::string fromPath = armed ? canonical(fromDir, from) : std::string(),
                    toPath = armed ? canonical(toDir, to) : std::string();
  return renameAnswered(frees, renameMade(real().renameat(fromDir, from, toDir, to), fromPath, toPath));
}

int unlink(const char* path) {
  const long at = noteUnlink(AT_FDCWD, path);
  return unlinkAnswered(at, real().unlink(path));
}

int unlinkat(int dirfd, const char* path, int flags) {
  const long at = (flags & AT_REMOVEDIR) == 0 ? noteUnlink(dirfd, path) : -1;
  return unlinkAnswered(at, real().unlinkat(dirfd, path, flags));
}

// posix_fallocate answers its error instead of setting errno.
int posix_fallocate(int fd, off_t off, off_t n) {
  if (reservationFails(fd, n)) return state().plan.writeError;
  return real().posix_fallocate(fd, off, n);
}

static int openWith(OpenatFn fn, int dirfd, const char* path, int flags, mode_t mode) {
  if (createsByFlags(flags) && createFails(dirfd, path, (flags & O_TMPFILE) == O_TMPFILE)) {
    errno = ENOSPC;
    return -1;
  }
  return fn(dirfd, path, flags, mode);
}

static mode_t modeArg(int flags, va_list ap) {
  return createsByFlags(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeArg(flags, ap);
  va_end(ap);
  if (createsByFlags(flags) && createFails(AT_FDCWD, path, (flags & O_TMPFILE) == O_TMPFILE)) {
    errno = ENOSPC;
    return -1;
  }
  return real().open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeArg(flags, ap);
  va_end(ap);
  if (createsByFlags(flags) && createFails(AT_FDCWD, path, (flags & O_TMPFILE) == O_TMPFILE)) {
    errno = ENOSPC;
    return -1;
  }
  return real().open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return openWith(real().openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return openWith(real().openat64, dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  if (createFails(AT_FDCWD, path)) {
    errno = ENOSPC;
    return -1;
  }
  return real().creat(path, mode);
}

int mkdir(const char* path, mode_t mode) {
  if (createFails(AT_FDCWD, path)) {
    errno = ENOSPC;
    return -1;
  }
  return real().mkdir(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (createFails(dirfd, path)) {
    errno = ENOSPC;
    return -1;
  }
  return real().mkdirat(dirfd, path, mode);
}

int link(const char* from, const char* to) {
  if (createFails(AT_FDCWD, to)) {
    errno = ENOSPC;
    return -1;
  }
  noteLink(AT_FDCWD, to);
  return real().link(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (createFails(toDir, to)) {
    errno = ENOSPC;
    return -1;
  }
  noteLink(toDir, to);
  return real().linkat(fromDir, from, toDir, to, flags);
}

char* mkdtemp(char* templ) {
  if (templateFails(templ)) {
    errno = ENOSPC;
    return nullptr;
  }
  return real().mkdtemp(templ);
}

int mkostemp(char* templ, int flags) {
  if (templateFails(templ)) {
    errno = ENOSPC;
    return -1;
  }
  return real().mkostemp(templ, flags);
}

int mkstemp(char* templ) {
  if (templateFails(templ)) {
    errno = ENOSPC;
    return -1;
  }
  return real().mkstemp(templ);
}

FILE* fopen(const char* path, const char* mode) {
  if (createsByMode(mode) && createFails(AT_FDCWD, path)) {
    errno = ENOSPC;
    return nullptr;
  }
  return real().fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (createsByMode(mode) && createFails(AT_FDCWD, path)) {
    errno = ENOSPC;
    return nullptr;
  }
  return real().fopen64(path, mode);
}

// A stream's write counts when it is asked for (its buffer reaches the file
// later); one that does not fit writes what fits and fails as write does.
size_t fwrite(const void* p, size_t size, size_t count, FILE* fp) {
  const size_t n = size * count;
  bool watched = false;
  const ssize_t allow = n == 0 || fp == nullptr || !streamsWatched()
                            ? static_cast<ssize_t>(n)
                            : admitWrite(::fileno(fp), n, &watched, static_cast<int64_t>(::ftello(fp)));
  if (!watched || static_cast<size_t>(allow) == n) {
    const size_t w = real().fwrite(p, size, count, fp);
    if (watched) countWritten(static_cast<ssize_t>(w * size));
    return w;
  }
  const size_t fits = allow > 0 ? static_cast<size_t>(allow) / size : 0;
  const size_t w = fits > 0 ? real().fwrite(p, size, fits, fp) : 0;
  countWritten(static_cast<ssize_t>(w * size));
  errno = state().plan.writeError;
  return w;
}

int statvfs(const char* path, struct statvfs* buf) {
  const int r = real().statvfs(path, buf);
  if (r == 0 && g_armed.load()) adjustFree(canonical(AT_FDCWD, path), buf);
  return r;
}

int fstatvfs(int fd, struct statvfs* buf) {
  const int r = real().fstatvfs(fd, buf);
  if (r == 0 && g_armed.load()) adjustFree(fdPath(fd), buf);
  return r;
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  // Every command takes at most one argument: an int or a pointer, both
  // passed in a full register.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  // A share that carries no byte-range locks: every lock is granted, and
  // none is seen held.
  if (g_locksNotCarried.load()) {
    if (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) return 0;
    if (cmd == F_GETLK || cmd == F_OFD_GETLK) {
      static_cast<struct flock*>(arg)->l_type = F_UNLCK;
      return 0;
    }
  }
  const int r = real().fcntl(fd, cmd, arg);
  if (r == -1 && (cmd == F_SETLK || cmd == F_OFD_SETLK) && (errno == EAGAIN || errno == EACCES)) {
    const int e = errno;
    if (void (*hook)() = g_lockHook.load()) hook();
    errno = e;
  }
  return r;
}

}  // extern "C"
