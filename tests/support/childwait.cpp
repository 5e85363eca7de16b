#include "support/childwait.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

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

}  // namespace vr::test
