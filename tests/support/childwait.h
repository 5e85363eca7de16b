// Waiting on another process without ever hanging: every wait has a time
// limit of a few seconds, after which the test fails instead of waiting for
// the runner's timeout.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vr::test {

constexpr int kChildWaitMs = 20000;

// Reads exactly n bytes from fd. False on end of file, error, or when they
// do not arrive within timeoutMs.
bool readWithin(int fd, void* buf, size_t n, int timeoutMs = kChildWaitMs);

// The child's exit code, 128 + signal when a signal ended it, or -1 when it
// did not end within timeoutMs (it is killed and reaped then).
int waitExitWithin(pid_t pid, int timeoutMs = kChildWaitMs);

// Kills and reaps a forked child that is still running when the guard goes
// away (a failed assertion leaves the test early).
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid = -1) : pid_(pid) {}
  ~ChildGuard();
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  void reset(pid_t pid) { pid_ = pid; }
  // Waits for the child's end (see waitExitWithin); the guard lets it go.
  int wait(int timeoutMs = kChildWaitMs);

 private:
  pid_t pid_;
};

}  // namespace vr::test
