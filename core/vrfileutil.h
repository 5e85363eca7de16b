// File-system utilities: access tests, folder creation, quiet and loud
// deletion and moving, unique temporary files, path text, current folder,
// disk space, the writable-folder probe, the per-user folder's rights and
// writing a built-in resource to disk.
//
// Paths are the program's (Windows-style, "\" or "/", drive letters allowed);
// every file access goes through the path layer (platform/vrpath.h), so an
// existing name is found whatever its case. Functions that add a separator
// add "/" to a path written with "/" only, else "\".
//
// Failures the caller does not ask to hear as codes are reported through
// errorHandlerBase (source "vrfileutil"), fatal; the report returns only when
// the user chooses to go on. File handles are Linux descriptors; -1 is the
// invalid handle.
#pragma once

#include <cstdint>
#include <string>

#include "core/vrdurable.h"  // syncFolderOf and the other durable writes

namespace vr {

constexpr int kVrMaxPath = 260;  // the program's path limit, terminator included
constexpr int INVALID_HANDLE_VALUE = -1;

// Flags of vrMoveFile.
inline constexpr uint32_t VRMOVE_REPLACE = 0x1;  // rename over an existing target
inline constexpr uint32_t VRMOVE_QUIET = 0x10000;  // return the Windows error instead of reporting
inline constexpr uint32_t VRMOVE_MISSING_IS_2 = 0x20000;  // a missing source gives 2, not 0
// Flags of vrRemove.
inline constexpr uint32_t VRREMOVE_QUIET = 0x1;

// Windows access rights understood by vrAccess (second form) and
// vrCreateFile.
inline constexpr uint32_t FILE_READ_DATA = 0x0001;
inline constexpr uint32_t FILE_WRITE_DATA = 0x0002;
inline constexpr uint32_t FILE_EXECUTE = 0x0020;
inline constexpr uint32_t GENERIC_ALL = 0x10000000;
inline constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t GENERIC_READ = 0x80000000;
// Share modes, dispositions and flags of vrCreateFile. Share modes are
// accepted and not enforced: byte-range locks (platform/vrlock.h) keep
// concurrent users apart.
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;
inline constexpr uint32_t FILE_FLAG_RANDOM_ACCESS = 0x10000000;

// Counts of vrGetDiskInfo, in bytes.
struct DiskInfo {
  uint64_t availableToCaller = 0;
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};

// ---- access and existence ----

// Like the C runtime's _access: mode 0 existence, 2 write, 4 read, 6 both.
// 0 granted, -1 otherwise (also for null, empty and paths of 260 or more
// characters, and for a bare drive "1:").
int vrAccess(const char* path, int mode);
// Checks the process's rights (Windows access mask) on the file: 0 granted,
// -1 refused or not present, -2 when the rights cannot be determined.
int vrAccess(const char* path, uint32_t rights);
bool vrFileExists(const char* path);
// mode 1: true when a probe file "vrx.$$$" can be made (appended directly to
// folder, so folder ends in its separator) and removed again; an existing
// file of that name is left alone and "vrx<n>.$$$" probes instead. Other
// modes: true without a test. On failure message is set; a probe refused
// for want of room leaves getLastError() at WIN_ERROR_DISK_FULL and says
// that the disk is full.
bool ValidPath(const char* folder, int mode, std::string& message);

// ---- a full disk ----

// True for the errors of a file system that has no room left for a write or
// a new file: no free block or inode (ENOSPC), the user's quota used up
// (EDQUOT).
bool isDiskFullError(int err);
// What the person reads when a write or a new file did not fit: "The disk
// that holds <folder> is full: ..." and what to free, ending "then <next>."
// (folder: a native or program path; empty: the data folder).
std::string diskFullText(const std::string& folder, const std::string& next);

// ---- folders the account cannot look into ----

// A folder on a path that this process may not list (no read right: a name
// in it can be neither found whatever its case nor told missing) or may not
// enter (no search right: nothing in it can be opened).
struct BlockedFolder {
  std::string place;   // program form, as on disk ("GL", "GL\\ONE"); empty: none
  bool list = false;   // may not list it
  bool enter = false;  // may not enter it
  bool found() const { return !place.empty(); }
};
// Looks at each level of programPath, a folder relative to the data folder
// (the data folder itself not included), from the top down, and gives the
// first that this process may not list or enter. Nothing when the path
// leaves the data folder, or a level is missing or no folder (what stands
// there is for the caller to name).
BlockedFolder blockedFolderOnWay(const std::string& programPath);
// What a blocked folder prevents, for a sentence: "cannot be looked into:
// your user account may not list what it holds", "cannot be entered: your
// user account may not open anything in it", or both.
std::string blockedFolderText(const BlockedFolder& blocked);

// ---- creation, deletion, moving ----

// Creates every missing level, each synced into its parent; 0 when the
// folder exists afterwards (also for a null or empty path), -1 otherwise,
// errno then the failure of the level that could not be made.
int vrMakeDir(const char* path);
// Deletes one file and syncs its folder; true when it is gone for good (also
// when it was not there).
bool vrRemove(const char* path, uint32_t flags = 0);
// Moves one file; never overwrites an existing target unless VRMOVE_REPLACE
// is given, which renames over it in one step (the target's name is never
// missing; across file systems the target goes before the copy is made).
// Both folders are synced after the move (see core/vrdurable.h: moveFile);
// a failed sync is a failed move. 0 on success; 2 for a missing source with VRMOVE_MISSING_IS_2;
// the Windows error of a failure (reported first unless VRMOVE_QUIET).
int vrMoveFile(const char* oldPath, const char* newPath, uint32_t flags = 0);
// Opens a file the Windows way (access, disposition); the descriptor or -1
// with the Windows error in getLastError(). When the open fails while the
// database engine has installed its handle release, that runs and the open
// is tried once more.
int vrCreateFile(const char* name, uint32_t desiredAccess, uint32_t shareMode, void* security,
                 uint32_t disposition, uint32_t flagsAndAttributes, int templateFile);
// Installed by the database start-up while an engine instance is open: gives
// back the descriptors the engine holds for its own files. Null: none.
void setEngineHandleRelease(void (*release)());
// Creates a new file under the first free name of tmpl (one integer
// conversion, expanded with 0..999); the name goes into outName (at least
// kVrMaxPath bytes). The descriptor (read/write) or -1.
int vrMakeUnique(const char* tmpl, char* outName, bool quiet);
// Deletes the files (not subfolders) of a temporary or index folder, then
// optionally the folder itself. Other folders are refused with a report.
void emptyDirectory(const std::string& folder, bool removeFolder);
// Writes the built-in resource id of type to target; false when there is no
// such resource or the file cannot be written completely.
bool writeResourceToFile(uint32_t id, const char* target, const char* type);

// Makes sure the per-user folder exists and its owner may use it fully. The
// folder is never opened to other users (kind 0 Users, kind 1 Everyone are
// accepted and grant nothing). 0, -1 when the folder cannot be made or kind
// is unknown, or the Windows error of a failed change.
int setAppDataAccess(const std::string& folder, int kind);

// ---- path text ----

std::string fixPath(const std::string& path, bool wantTrailingSeparator);
// Full path with a trailing separator and the names as they are on disk.
void fixLocalPath(std::string& path);
// The absolute path with every existing name spelt as on disk; its length,
// or 0 with out = path when the path does not exist.
int getLongPathName(const std::string& path, std::string& out);
bool makeSubdirRelative(std::string& path, const std::string& base);
// 0 extension (with its dot), 1 name without extension, 2 folder (with its
// separators), 3 drive ("C:"); other selectors give "".
std::string getNameComponent(const char* path, int selector);
std::string extension(const char* path);
std::string filename(const char* path);
std::string dirname(const char* path);
bool validShortFname(const char* name);

// ---- current folder and disk ----

std::string vrGetCWD();
void setCWD(const char* path);
void restoreCWD();
// The counts of the volume that holds path (of its nearest existing folder);
// for a path shorter than two characters, of the current folder's volume.
// False when the volume cannot be read.
bool vrGetDiskInfo(const char* path, DiskInfo* out);
double getDiskSpaceRemaining(const std::string& path);
// Size of the first entry matching path (wildcards allowed), -1.0 when none.
double fileSizeNoOpen(const char* path);

}  // namespace vr
