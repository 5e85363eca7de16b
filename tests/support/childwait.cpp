#include "support/childwait.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "support/otheruser.h"

namespace vr::test {

namespace {
using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

bool readWithin(int fd, void* buf, size_t n, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    struct pollfd pfd = {fd, POLLIN, 0};
    const int r = ::poll(&pfd, 1, msLeft(until));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

int waitExitWithin(pid_t pid, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {
// A file as /proc/locks names it: device major, minor and inode.
using FileId = std::tuple<unsigned, unsigned, unsigned long>;

std::set<FileId> filesIn(const std::filesystem::path& folder) {
  std::set<FileId> ids;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ids.emplace(major(st.st_dev), minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
  }
  return ids;
}

// Whether /proc/locks shows a lock (held or waited for) on one of ids.
bool anyLocked(const std::set<FileId>& ids) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    // "1: OFDLCK ADVISORY WRITE -1 fe:00:1234 0 EOF": the sixth word.
    std::size_t pos = 0;
    std::string word;
    for (int n = 0; n < 6 && pos != std::string::npos; ++n) {
      const std::size_t start = line.find_first_not_of(" \t", pos);
      if (start == std::string::npos) break;
      pos = line.find_first_of(" \t", start);
      word = line.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      // A waiter's line starts with "1: ->": one word more.
      if (word == "->") --n;
    }
    unsigned maj = 0;
    unsigned min = 0;
    unsigned long ino = 0;
    if (std::sscanf(word.c_str(), "%x:%x:%lu", &maj, &min, &ino) == 3 && ids.count({maj, min, ino}) != 0) return true;
  }
  return false;
}
}  // namespace

bool waitFilesUnlocked(const std::filesystem::path& folder, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::set<FileId> ids = filesIn(folder);
  while (anyLocked(ids)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

ChildGuard::~ChildGuard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

int ChildGuard::wait(int timeoutMs) {
  const pid_t pid = pid_;
  pid_ = -1;
  return pid > 0 ? waitExitWithin(pid, timeoutMs) : -1;
}

ChildLink::ChildLink() {
  ok_ = ::pipe(toChild_) == 0 && ::pipe(toParent_) == 0;
  oldPipeHandler_ = ::signal(SIGPIPE, SIG_IGN);
}

ChildLink::~ChildLink() {
  for (int* p : {toChild_, toParent_})
    for (int i = 0; i < 2; ++i)
      if (p[i] >= 0) ::close(p[i]);
  if (pid_ != 0) ::signal(SIGPIPE, oldPipeHandler_);
}

namespace {
void closeEnd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

pid_t ChildLink::fork() {
  if (!ok_) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  pid_ = pid;
  if (pid == 0) {
    closeEnd(toChild_[1]);
    closeEnd(toParent_[0]);
  } else {
    closeEnd(toChild_[0]);
    closeEnd(toParent_[1]);
    guard_.reset(pid);
  }
  return pid;
}

bool ChildLink::send(const void* data, size_t n) {
  const int fd = pid_ == 0 ? toParent_[1] : toChild_[1];
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ChildLink::receive(void* data, size_t n, int timeoutMs) {
  return readWithin(pid_ == 0 ? toChild_[0] : toParent_[0], data, n, timeoutMs);
}

int ChildLink::wait(int timeoutMs) {
  return guard_.wait(timeoutMs);
}

int runAsNobody(const std::function<int()>& body, int timeoutMs) {
  if (::geteuid() != 0) return body();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!becomeUser(65534, 65534)) _exit(90);
    // The body's own failures are its result; nothing may get back into
    // the test program, which would go on running tests in the child.
    int result = 91;
    try {
      result = body();
    } catch (...) {
    }
    _exit(result);
  }
  const int code = waitExitWithin(child, timeoutMs);
  return code > 127 ? -1 : code;
}

}  // namespace vr::test
