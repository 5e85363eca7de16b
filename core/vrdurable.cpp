// Durable file writing (see vrdurable.h).
#include "core/vrdurable.h"

#include "core/vrbeneath.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace vr::durable {

namespace {

std::string folderOf(const std::string& nativePath) {
  const size_t slash = nativePath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : nativePath.substr(0, slash);
}

}  // namespace

int writeAll(int fd, const void* data, size_t size, size_t* written) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  int e = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, p + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      e = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (written != nullptr) *written = done;
  return e;
}

int pwriteAll(int fd, const void* data, size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = ::pwrite(fd, p, size, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    p += w;
    offset += w;
    size -= static_cast<size_t>(w);
  }
  return 0;
}

int syncFile(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int syncPath(const std::string& nativePath) {
  // Never waiting on a pipe or a device put at the name.
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  const int e = syncFile(fd);
  ::close(fd);
  return e;
}

int syncFolder(const std::string& nativeFolder) {
  const int fd = ::open(nativeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = syncFile(fd);
  ::close(fd);
  // A file system that cannot sync a folder says so with EINVAL: its names
  // are as durable as it makes them, and nothing more can be done here.
  if (e == EINVAL) e = 0;
  return e;
}

int syncFolderOf(const std::string& nativePath) { return syncFolder(folderOf(nativePath)); }

int rewriteInPlace(int fd, std::string_view bytes) {
  int e = pwriteAll(fd, bytes.data(), bytes.size(), 0);
  if (e == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) e = errno;
  if (e == 0) e = syncFile(fd);
  return e;
}

namespace {

// The end of a work file written beside target (e: 0, or the errno of its
// writing): synced, closed, renamed over target and the folder synced; on
// any failure the work file goes and target is as it was. Only the file
// written becomes target: where another entry stands at the work file's
// name by the rename (another user renamed the file aside and put a link,
// a fifo or a folder there), nothing is put in place and nothing there is
// removed: EEXIST, and *met names it. 0 or an errno.
int commitWorkFile(int fd, int e, const std::string& work, const std::string& target, InTheWay* met) {
  if (e == 0) e = syncFile(fd);
  struct stat written;
  if (e == 0 && ::fstat(fd, &written) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0) atUse("rename", work);
  InTheWay other;
  if (e == 0) e = renameWrittenBeneath(work, target, written, 0, &other);
  if (other.found()) {
    if (met != nullptr) *met = other;
    return e;
  }
  if (e != 0) {
    unlinkBeneath(work);
    return e;
  }
  return syncFolderOf(target);
}

}  // namespace

int replaceFile(const std::string& nativeTarget, std::string_view bytes, mode_t newMode, const std::string& workPath,
                InTheWay* met) {
  const std::string work = workPath.empty() ? nativeTarget + ".vrtmp" : workPath;
  struct stat left;
  if (::lstat(work.c_str(), &left) == 0) unlinkBeneath(work);  // a work file a killed writer left
  // Made through real folders only (never through a link another user of
  // the shared folder planted).
  const int fd = openBeneath(work, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode);
  if (fd < 0) return errno;
  // The replaced file's rights and group, before a byte is written.
  int e = 0;
  const int old = openBeneath(nativeTarget, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (old >= 0 && ::fstat(old, &st) == 0 && S_ISREG(st.st_mode) && !keepMode(fd, st)) e = errno;
  if (old >= 0) ::close(old);
  if (e == 0) e = writeAll(fd, bytes.data(), bytes.size());
  return commitWorkFile(fd, e, work, nativeTarget, met);
}

int removeLeftCopy(const std::string& nativePath, bool* removed) {
  *removed = false;
  const std::string work = nativePath + ".vrtmp";
  // Exactly that name (never another letter case), and a regular file.
  struct stat at;
  if (::lstat(work.c_str(), &at) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (!S_ISREG(at.st_mode)) return 0;
  // The very file looked at, reached through real folders.
  const int fd = openBeneath(work, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat st;
  const bool same =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == at.st_dev && st.st_ino == at.st_ino;
  ::close(fd);
  if (!same) return 0;
  if (const int e = unlinkBeneath(work); e != 0) return e == ENOENT ? 0 : e;
  *removed = true;
  return syncFolderOf(work);
}

int unshareFile(const std::string& nativePath, InTheWay* met) {
  const int src = openBeneath(nativePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (src < 0) return errno == ENOENT ? 0 : errno;
  struct stat st;
  if (::fstat(src, &st) != 0) {
    const int e = errno;
    ::close(src);
    return e;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) {
    ::close(src);
    return 0;
  }
  const std::string work = nativePath + ".vrtmp";
  // A work file a killed copy left; anything else at its name stands in
  // the way of the new one (refused below).
  bool removed = false;
  if (const int e = removeLeftCopy(nativePath, &removed); e != 0) {
    ::close(src);
    return e;
  }
  const int fd = openBeneath(work, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    ::close(src);
    return e;
  }
  // The file's rights and group before a byte is written.
  int e = keepMode(fd, st) ? 0 : errno;
  std::vector<char> buffer(1 << 20);
  while (e == 0) {
    const ssize_t n = ::read(src, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    e = writeAll(fd, buffer.data(), static_cast<size_t>(n));
  }
  ::close(src);
  return commitWorkFile(fd, e, work, nativePath, met);
}

int syncRenamed(const std::string& from, const std::string& to) {
  const std::string toFolder = folderOf(to);
  const std::string fromFolder = folderOf(from);
  int e = syncFolder(toFolder);
  if (fromFolder != toFolder) {
    const int e2 = syncFolder(fromFolder);
    if (e == 0) e = e2;
  }
  return e;
}

int moveFile(const std::string& from, const std::string& to, bool replace) {
  if (replace) {
    const int e = renameBeneath(from, to);
    if (e != 0) return e;
  } else if (const int e = renameBeneath(from, to, RENAME_NOREPLACE); e != 0) {
    // (A file system without the no-replace rename is met inside
    // renameBeneath, never with a second name on the file.)
    return e;
  }
  return syncRenamed(from, to);
}

int removeFile(const std::string& nativePath) {
  if (const int e = unlinkBeneath(nativePath); e != 0) return e == ENOENT ? 0 : e;
  return syncFolderOf(nativePath);
}

}  // namespace vr::durable
