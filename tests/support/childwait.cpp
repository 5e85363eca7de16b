#include "support/childwait.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(it->path());
  }
  return files;
}

// Whether some lock is held on a byte of the file, asked of the kernel
// itself: an exclusive open-file-description lock over the whole file is
// tested on a description of our own, which every other description's lock
// conflicts with (this process's other ones included). Closing it releases
// nothing (the program's locks are open-file-description locks, never
// classic ones). A file that is gone holds no lock; one this process may not
// open it cannot open later either, and is not asked.
bool locked(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_GETLK, &fl);
  } while (r != 0 && errno == EINTR);
  ::close(fd);
  // A query that fails says nothing: counted as held, so that the wait
  // fails rather than passing over a lock it could not see.
  return r != 0 || fl.l_type != F_UNLCK;
}
}  // namespace

bool waitFilesUnlocked(const std::filesystem::path& folder, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::vector<std::filesystem::path> files = filesIn(folder);
  const auto anyLocked = [&files] {
    for (const auto& f : files)
      if (locked(f)) return true;
    return false;
  };
  while (anyLocked()) {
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
