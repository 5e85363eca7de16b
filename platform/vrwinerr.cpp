/*
 * Maps Linux errno values to Windows error numbers and keeps one error number per thread. The two
 * halves are independent: converting an errno does not store it, so a caller that wants it
 * reported passes the result to setLastError itself.
 */
#include "platform/vrwinerr.h"

#include <cerrno>

namespace vr {

namespace {
// Starts at 0, the success code, in every thread; a value set in one thread is not seen by
// another.
thread_local uint32_t lastError = 0;
}

uint32_t winErrorFromErrno(int err) {
  switch (err) {
    case 0: return WIN_ERROR_SUCCESS;
    case ENOENT: return WIN_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return WIN_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return WIN_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return WIN_ERROR_ACCESS_DENIED;
    case EBADF: return WIN_ERROR_INVALID_HANDLE;
    case ENOMEM: return WIN_ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return WIN_ERROR_NOT_SAME_DEVICE;
    case EROFS: return WIN_ERROR_WRITE_PROTECT;
    case ETXTBSY: return WIN_ERROR_SHARING_VIOLATION;
    case EAGAIN: return WIN_ERROR_LOCK_VIOLATION;
    case ENOSPC:
    case EDQUOT: return WIN_ERROR_DISK_FULL;
    case EOPNOTSUPP: return WIN_ERROR_NOT_SUPPORTED;
    case EEXIST: return WIN_ERROR_FILE_EXISTS;
    case EINVAL: return WIN_ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return WIN_ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return WIN_ERROR_DIR_NOT_EMPTY;
    case EBUSY: return WIN_ERROR_BUSY;
    case EIO: return WIN_ERROR_IO_DEVICE;
    case ELOOP: return WIN_ERROR_CANT_RESOLVE_FILENAME;
    case EMLINK: return WIN_ERROR_TOO_MANY_LINKS;
    // The errno stays readable in the low bits: EPIPE, 32 on Linux, becomes 0x20000020.
    default: return 0x20000000u | static_cast<uint32_t>(err);
  }
}

uint32_t getLastError() { return lastError; }
void setLastError(uint32_t code) { lastError = code; }

}  // namespace vr
