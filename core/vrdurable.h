// Durable file writing: the ways every writer of the program makes what it
// writes survive a crash or a power cut, in one place.
//
// A write reaches the disk only after a sync of its file; a name made,
// changed or removed in a folder (create, rename, unlink) only after a sync
// of that folder. The functions below pair each change with the syncs it
// needs:
//  - writeAll / pwriteAll: every byte of a buffer (short writes
//    and interruptions gone on with), no sync;
//  - rewriteInPlace: a file's whole content written at its start, cut to
//    that size, synced;
//  - replaceFile: the content written to a work file beside the target,
//    synced, renamed over the target, the folder synced;
//  - moveFile: a rename, then both folders synced (the target's first);
//  - removeFile: an unlink, then its folder synced;
//  - syncFile / syncPath / syncFolder / syncFolderOf for the files and
//    folders other code changed.
//
// All live in namespace vr::durable (durable::replaceFile, ...). Paths here
// are native (Linux) paths: callers resolve the program's paths
// through the path layer first. Results are 0 or an errno; the functions
// never report to the user. Safe from any thread (no shared state).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/vrbeneath.h"

namespace vr {
namespace durable {

// Writes all size bytes at the descriptor's offset. 0, or the errno of the
// write that failed (ENOSPC for one that wrote nothing); the bytes written
// go to *written when given (a caller that retries goes on from there).
int writeAll(int fd, const void* data, size_t size, size_t* written = nullptr);
// The same at offset (the descriptor's offset unchanged).
int pwriteAll(int fd, const void* data, size_t size, off_t offset);

// fsync of an open file (retried when interrupted). 0 or an errno.
int syncFile(int fd);
// fsync of the file at a native path (opened for reading only). 0 or an
// errno (ENOENT for a missing file).
int syncPath(const std::string& nativePath);
// fsync of a folder: makes the names created, renamed or removed in it
// durable. 0 or an errno; 0 also where the file system cannot sync a folder
// (EINVAL), as nothing more can be done there.
int syncFolder(const std::string& nativeFolder);
// fsync of the folder holding a native path. 0 or an errno.
int syncFolderOf(const std::string& nativePath);

// Writes bytes as the descriptor's whole content: at offset 0, the file cut
// to bytes.size(), then synced. 0 or an errno; on failure the file may hold
// part of the new content (callers that cannot accept that use
// replaceFile).
int rewriteInPlace(int fd, std::string_view bytes);

// Replaces the file at nativeTarget by bytes: writes them to a work file
// beside it (workPath, or nativeTarget + ".vrtmp" when empty; made anew),
// syncs it, renames it over the target and syncs the folder. The new file
// takes the mode of the target it replaces, or newMode when there is none.
// On a failure before the rename the work file is removed and the target is
// as it was. Only the file written is renamed into place: the work file's
// name is looked at in its folder's descriptor, without following a link,
// right before the rename (device and inode); anything else standing there
// then (another user renamed the file aside and put something at its name)
// is neither put in place nor removed: EEXIST, with *met (where given)
// naming it. 0 or an errno.
int replaceFile(const std::string& nativeTarget, std::string_view bytes, mode_t newMode = 0600,
                const std::string& workPath = std::string(), InTheWay* met = nullptr);

// The work file a killed copy of its own (unshareFile) left beside the file
// at nativePath: nativePath + ".vrtmp", a regular file of exactly that name,
// reached through real folders only (the open helpers of core/vrbeneath.h),
// is removed and its folder synced; *removed tells whether it was. Anything
// else at that name (a folder, a link, a pipe) is not this program's and is
// left as it is. 0 (also when there is none) or the errno of the removal.
int removeLeftCopy(const std::string& nativePath, bool* removed);

// Gives the file at nativePath a copy of its own where it has more than one
// name (a snapshot made with hard links): its bytes are copied to a work
// file beside it (nativePath + ".vrtmp", made anew; one a killed copy left
// is removed first, as removeLeftCopy removes it), which takes the file's
// mode and, where the process may, its group, is synced and renamed over
// nativePath (only the copy written, as replaceFile checks it: anything
// else at the copy's name is named in *met, EEXIST), and the folder is
// synced. The file's other names keep the
// file as it was; what is written under nativePath afterwards reaches the
// copy only. 0 (also for a missing file, or one of one name, left as it
// is) or an errno; on a failure the work file is removed and nativePath is
// as it was.
int unshareFile(const std::string& nativePath, InTheWay* met = nullptr);

// Renames from to to (over an existing to only when replace is true; else
// EEXIST), then syncs to's folder and, when it is another, from's folder.
// 0 or an errno; a failed folder sync after a rename that happened gives its
// errno too (the rename is not undone).
int moveFile(const std::string& from, const std::string& to, bool replace);
// Syncs the folders of a rename already made (to's folder, then from's when
// it is another). 0 or an errno.
int syncRenamed(const std::string& from, const std::string& to);

// Removes the file at nativePath and syncs its folder. 0 (also when the file
// was not there), or an errno.
int removeFile(const std::string& nativePath);

}  // namespace durable

// Older callers name the folder sync without the namespace.
using durable::syncFolderOf;

}  // namespace vr
