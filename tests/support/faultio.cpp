#include "support/faultio.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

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
using FcntlFn = int (*)(int, int, ...);

struct Real {
  WriteFn write = next<WriteFn>("write");
  PwriteFn pwrite = next<PwriteFn>("pwrite");
  WritevFn writev = next<WritevFn>("writev");
  SyncFn fsync = next<SyncFn>("fsync");
  SyncFn fdatasync = next<SyncFn>("fdatasync");
  RenameFn rename = next<RenameFn>("rename");
  Renameat2Fn renameat2 = next<Renameat2Fn>("renameat2");
  UnlinkFn unlink = next<UnlinkFn>("unlink");
  FcntlFn fcntl = next<FcntlFn>("fcntl");
};

const Real& real() {
  static const Real r;
  return r;
}

std::atomic<bool> g_armed{false};
std::atomic<void (*)()> g_lockHook{nullptr};

struct State {
  std::mutex mu;
  Plan plan;
  std::vector<Call> calls;
  int64_t written = 0;
  int syncs = 0;
  int renames = 0;
  int points = 0;  // kill points passed
  int writes = 0;  // writes passed (Plan::killAtWrite)
  bool failing = false;  // the byte limit was reached: every later write fails
  bool injected = false;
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

// Counts a kill point (the state's lock held); the process dies at the
// plan's.
bool endsWith(const std::string& text, const std::string& end) {
  return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void killPoint(State& s, const std::string& path, const std::string& path2 = std::string()) {
  if (s.points++ == s.plan.killAt) ::kill(::getpid(), SIGKILL);
  if (endsWith(path, s.plan.killAtPath) || endsWith(path2, s.plan.killAtPath)) ::kill(::getpid(), SIGKILL);
}

// How much of a write of n bytes to fd may happen: n when it is not watched
// or fits; less (possibly 0) when it crosses the limit; -1 when it must
// fail whole. Records the write.
ssize_t admitWrite(int fd, size_t n, bool* watched) {
  *watched = false;
  if (!g_armed.load()) return static_cast<ssize_t>(n);
  const std::string path = fdPath(fd);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!below(path, s.plan.under)) return static_cast<ssize_t>(n);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return static_cast<ssize_t>(n);
  *watched = true;
  if (s.writes++ == s.plan.killAtWrite) ::kill(::getpid(), SIGKILL);
  Call c{Op::Write, path, {}, static_cast<int64_t>(n), false};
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

void countWritten(ssize_t w) {
  if (w <= 0) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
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
    std::lock_guard<std::mutex> lock(s.mu);
    if (!below(path, s.plan.under)) return fn(fd);
    killPoint(s, path);
    fail = s.syncs++ == s.plan.failSync;
    if (fail) s.injected = true;
    const bool dir = known && S_ISDIR(st.st_mode);
    s.calls.push_back(Call{dir ? Op::DirFsync : Op::Fsync, path, {}, known && !dir ? st.st_size : -1, fail});
  }
  if (fail) {
    errno = EIO;
    return -1;
  }
  return fn(fd);
}

// Records a rename below the plan's folder; true when it must fail.
bool renameFails(const std::string& from, const std::string& to) {
  if (!g_armed.load()) return false;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!below(from, s.plan.under) && !below(to, s.plan.under)) return false;
  killPoint(s, from, to);
  const bool fail = s.renames++ == s.plan.failRename;
  if (fail) s.injected = true;
  s.calls.push_back(Call{Op::Rename, from, to, -1, fail});
  return fail;
}

}  // namespace

void arm(const Plan& plan) {
  (void)real();
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.plan = plan;
    char buf[PATH_MAX];
    if (!plan.under.empty() && ::realpath(plan.under.c_str(), buf) != nullptr) s.plan.under = buf;
    s.calls.clear();
    s.written = 0;
    s.syncs = 0;
    s.renames = 0;
    s.points = 0;
    s.writes = 0;
    s.failing = false;
    s.injected = false;
  }
  g_armed.store(true);
}

std::vector<Call> disarm() {
  g_armed.store(false);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return std::move(s.calls);
}

bool injected() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.injected;
}

int64_t bytesWritten() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.written;
}

void setLockRefusedHook(void (*hook)()) {
  g_lockHook.store(hook);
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
  const ssize_t allow = admitWrite(fd, n, &watched);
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

int rename(const char* from, const char* to) {
  if (g_armed.load() && renameFails(canonical(AT_FDCWD, from), canonical(AT_FDCWD, to))) {
    errno = state().plan.renameError;
    return -1;
  }
  return real().rename(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (g_armed.load() && renameFails(canonical(fromDir, from), canonical(toDir, to))) {
    errno = state().plan.renameError;
    return -1;
  }
  return real().renameat2(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  if (g_armed.load()) {
    const std::string p = canonical(AT_FDCWD, path);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (below(p, s.plan.under)) {
      killPoint(s, p);
      s.calls.push_back(Call{Op::Unlink, p, {}, -1, false});
      const std::string& end = s.plan.killBeforeUnlink;
      if (!end.empty() && p.size() >= end.size() && p.compare(p.size() - end.size(), end.size(), end) == 0)
        ::kill(::getpid(), SIGKILL);
    }
  }
  return real().unlink(path);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  // Every command takes at most one argument: an int or a pointer, both
  // passed in a full register.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const int r = real().fcntl(fd, cmd, arg);
  if (r == -1 && (cmd == F_SETLK || cmd == F_OFD_SETLK) && (errno == EAGAIN || errno == EACCES)) {
    const int e = errno;
    if (void (*hook)() = g_lockHook.load()) hook();
    errno = e;
  }
  return r;
}

}  // extern "C"
