// Byte-range locks on Linux open-file-description locks (F_OFD_SETLK,
// F_OFD_SETLKW, F_OFD_GETLK).
//
// A lock belongs to the open file description (one open() call), like a
// Windows lock belongs to its handle: two opens of the same file conflict
// even within one process, closing some other descriptor of the file keeps
// the lock, and the lock goes when the last descriptor of that description
// closes. Classic POSIX record locks (F_SETLK) are never used: a process
// loses all of those when it closes any descriptor of the file.
//
// Ranges are [start, start + length); length 0 runs to the end of the file
// and beyond. Thread-safe (the kernel keeps the state).
#pragma once

#include <cstdint>

namespace vr {

enum class LockMode { Shared, Exclusive };

// Locks the range. wait: block until it can be had (a signal does not end
// the wait). Returns 0, or the errno: EAGAIN when another description holds
// a conflicting lock and wait is false, EDEADLK, EBADF (an exclusive lock
// needs a descriptor open for writing, a shared one for reading), EINVAL.
// Locking a range this description already holds changes its mode.
int lockRange(int fd, uint64_t start, uint64_t length, LockMode mode, bool wait);

// Unlocks the range (parts not locked are ignored). Returns 0 or the errno.
int unlockRange(int fd, uint64_t start, uint64_t length);

// What testRange found.
struct LockConflict {
  bool conflict = false;     // another description holds a conflicting lock
  bool exclusive = false;    // the conflicting lock is exclusive
  uint64_t start = 0;        // its range (length 0: to the end)
  uint64_t length = 0;
};

// Tests whether the range could be locked in mode by this description now.
// Returns 0 (and fills *found) or the errno.
int testRange(int fd, uint64_t start, uint64_t length, LockMode mode, LockConflict* found);

// Holds a lock for its lifetime.
class RangeLock {
 public:
  RangeLock() = default;
  ~RangeLock() { release(); }
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;

  // Returns the result of lockRange; on success the lock is held here.
  int acquire(int fd, uint64_t start, uint64_t length, LockMode mode, bool wait);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  uint64_t start_ = 0;
  uint64_t length_ = 0;
};

}  // namespace vr
