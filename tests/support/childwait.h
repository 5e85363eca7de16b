// Waiting on another process without ever hanging: every wait has a time
// limit of a few seconds, after which the test fails instead of waiting for
// the runner's timeout.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>

namespace vr::test {

constexpr int kChildWaitMs = 20000;

// Reads exactly n bytes from fd. False on end of file, error, or when they
// do not arrive within timeoutMs.
bool readWithin(int fd, void* buf, size_t n, int timeoutMs = kChildWaitMs);

// The child's exit code, 128 + signal when a signal ended it, or -1 when it
// did not end within timeoutMs (it is killed and reaped then).
int waitExitWithin(pid_t pid, int timeoutMs = kChildWaitMs);

// Waits until no process holds a lock on a file in folder (its
// sub-folders included, the files there when the wait starts), asking the
// kernel for each file whether a lock on it is held; false when some lock
// is still there after timeoutMs. A child killed by a signal can still hold
// its file locks for a moment after it was reaped: its files are closed
// for it by the kernel afterwards. A test that opens those files
// exclusively right after such a child waits for this first.
bool waitFilesUnlocked(const std::filesystem::path& folder, int timeoutMs = kChildWaitMs);

// Runs body in a forked child that has dropped to the user and group
// "nobody" (65534) when the test runs as root (else body runs here): the
// child's result is body's (0 = passed), 90 when the drop failed, 91 when
// body threw, -1 when the child could not start or ended by a signal.
// Nothing of the child gets back into the test program. timeoutMs bounds
// the wait for the child (a whole conversion takes longer than a check).
int runAsNobody(const std::function<int()>& body, int timeoutMs = kChildWaitMs);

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

// A hand-shake between a test and one child process it forks: a pipe each
// way. After the fork each side closes the ends it does not use, so that a
// side that ends (or fails early) is seen by the other as end of file at
// once; every wait is bounded; a child still running when the link goes
// away is killed and reaped. Writing to a side that has gone fails instead
// of raising SIGPIPE.
class ChildLink {
 public:
  ChildLink();
  ~ChildLink();
  ChildLink(const ChildLink&) = delete;
  ChildLink& operator=(const ChildLink&) = delete;

  bool ok() const { return ok_; }
  // fork(): 0 in the child, the child's pid in the test, -1 on failure.
  pid_t fork();
  bool inChild() const { return pid_ == 0; }

  // To the other side.
  bool send(const void* data, size_t n);
  bool send(char c) { return send(&c, 1); }
  template <typename T>
  bool sendValue(const T& v) {
    return send(&v, sizeof v);
  }
  // From the other side, within timeoutMs.
  bool receive(void* data, size_t n, int timeoutMs = kChildWaitMs);
  bool expect(char want, int timeoutMs = kChildWaitMs) {
    char c = 0;
    return receive(&c, 1, timeoutMs) && c == want;
  }
  template <typename T>
  bool receiveValue(T& v, int timeoutMs = kChildWaitMs) {
    return receive(&v, sizeof v, timeoutMs);
  }

  // In the test: the child's exit code (see waitExitWithin).
  int wait(int timeoutMs = kChildWaitMs);

 private:
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  bool ok_ = false;
  pid_t pid_ = -1;
  ChildGuard guard_;
  void (*oldPipeHandler_)(int) = nullptr;
};

}  // namespace vr::test
