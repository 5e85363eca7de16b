/*
 * Places, removes and queries byte-range locks through fcntl, handing errors back as return
 * values. Each call builds a flock record from start and length and runs it through one retry
 * loop; RangeLock remembers the range it got so that it can unlock it later.
 */
#include "platform/vrlock.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>

namespace vr {

namespace {

// Refuses values beyond off_t, which the casts could turn negative; fcntl reads a negative length
// as the bytes before start.
bool fill(struct flock* fl, short type, uint64_t start, uint64_t length) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (start > kMax || length > kMax) return false;
  *fl = {};
  fl->l_type = type;
  fl->l_whence = SEEK_SET;
  fl->l_start = static_cast<off_t>(start);
  fl->l_len = static_cast<off_t>(length);
  fl->l_pid = 0;  // required for open-file-description locks
  return true;
}

// A signal restarts the call, and EACCES becomes EAGAIN so callers test one value for a conflict.
int control(int fd, int cmd, struct flock* fl) {
  for (;;) {
    if (::fcntl(fd, cmd, fl) == 0) return 0;
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
}

}  // namespace

int lockRange(int fd, uint64_t start, uint64_t length, LockMode mode, bool wait) {
  struct flock fl;
  if (!fill(&fl, mode == LockMode::Exclusive ? F_WRLCK : F_RDLCK, start, length)) return EINVAL;
  return control(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
}

int unlockRange(int fd, uint64_t start, uint64_t length) {
  struct flock fl;
  if (!fill(&fl, F_UNLCK, start, length)) return EINVAL;
  return control(fd, F_OFD_SETLK, &fl);
}

int testRange(int fd, uint64_t start, uint64_t length, LockMode mode, LockConflict* found) {
  struct flock fl;
  if (!fill(&fl, mode == LockMode::Exclusive ? F_WRLCK : F_RDLCK, start, length)) return EINVAL;
  if (int rc = control(fd, F_OFD_GETLK, &fl); rc != 0) return rc;
  if (found != nullptr) {
    *found = {};
    // The kernel overwrites fl with a conflicting lock, or sets only its type to F_UNLCK when
    // there is none.
    if (fl.l_type != F_UNLCK) {
      found->conflict = true;
      found->exclusive = fl.l_type == F_WRLCK;
      found->start = static_cast<uint64_t>(fl.l_start);
      found->length = static_cast<uint64_t>(fl.l_len);
    }
  }
  return 0;
}

int RangeLock::acquire(int fd, uint64_t start, uint64_t length, LockMode mode, bool wait) {
  // The old range is given up first, so a failed acquire leaves nothing held.
  release();
  int rc = lockRange(fd, start, length, mode, wait);
  if (rc == 0) {
    fd_ = fd;
    start_ = start;
    length_ = length;
  }
  return rc;
}

// Must run while fd_ is still open, as the descriptor is borrowed and not closed here. Repeated
// calls do nothing.
void RangeLock::release() {
  if (fd_ >= 0) unlockRange(fd_, start_, length_);
  fd_ = -1;
}

}  // namespace vr
