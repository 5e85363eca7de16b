// Windows error numbers for Linux failures, and the per-thread "last error"
// that the program reads after a failed call (GetLastError).
#pragma once

#include <cstdint>

namespace vr {

inline constexpr uint32_t WIN_ERROR_SUCCESS = 0;
inline constexpr uint32_t WIN_ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t WIN_ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t WIN_ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t WIN_ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t WIN_ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t WIN_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t WIN_ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t WIN_ERROR_WRITE_PROTECT = 19;
inline constexpr uint32_t WIN_ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t WIN_ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t WIN_ERROR_HANDLE_DISK_FULL = 39;
inline constexpr uint32_t WIN_ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t WIN_ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t WIN_ERROR_DISK_FULL = 112;
inline constexpr uint32_t WIN_ERROR_INVALID_NAME = 123;
inline constexpr uint32_t WIN_ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t WIN_ERROR_BUSY = 170;
inline constexpr uint32_t WIN_ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t WIN_ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t WIN_ERROR_DIRECTORY = 267;
inline constexpr uint32_t WIN_ERROR_IO_DEVICE = 1117;
inline constexpr uint32_t WIN_ERROR_TOO_MANY_LINKS = 1142;
inline constexpr uint32_t WIN_ERROR_CANT_RESOLVE_FILENAME = 1921;

// The Windows error of an errno value (ERROR_ACCESS_DENIED for EACCES, ...;
// a symbolic link met where none is followed, ELOOP, is
// ERROR_CANT_RESOLVE_FILENAME, a second hard link, EMLINK,
// ERROR_TOO_MANY_LINKS). Values without a Windows counterpart map to
// 0x20000000 | errno (the customer bit of Windows codes), so that nothing
// is lost.
uint32_t winErrorFromErrno(int err);

// The calling thread's last error.
uint32_t getLastError();
void setLastError(uint32_t code);

}  // namespace vr
