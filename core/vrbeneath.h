// Opening, creating and renaming beneath the data folder without following
// links.
//
// The data folder is shared: every user of the suite may write to it, so any
// of them may plant a symbolic link or a hard link at a name the program is
// about to write. Below the data folder (the working folder) the program
// therefore opens, creates and renames only through real folders and files:
// each component is opened from its parent's descriptor with O_NOFOLLOW, so
// a link, planted before or during the run, is refused instead of followed,
// and a file with more than one hard link is never opened for writing.
// Paths outside the data folder (a ledger client's own folder) are opened as
// the path layer opens them, with the last component never followed and the
// same hard-link rule.
//
// Names are found whatever their case, as the path layer finds them
// (platform/vrpath.h). A path that climbs with ".." is treated as outside.
//
// Files the program creates are never more open than the data folder's data
// files, and never less open than it shares them, whatever the umask: the
// mode of a file made here is set to exactly the asked one limited by
// newFileMode(), its group to its folder's (where the process may); a file
// that replaces another takes the replaced file's mode (and group, where the
// process may set it) through keepMode.
//
// Only a file or a folder is opened: the open never waits on a pipe (or a
// device) another user put at the name, and refuses it with ENXIO.
//
// Errors: -1 (or null, or an errno result) with errno ELOOP when a link was
// met, EMLINK when a file to be written has several hard links, ENXIO for
// a pipe or a device;
// linkRefusedPlace() then names the place
// met (program form, "GL\ONE"). Thread-safe; nothing is reported through the
// error handler (callers report with the path they were given).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

// open(2) of programPath as described above. O_TRUNC empties the file only
// after its links were checked; a file this call creates gets exactly
// mode & newFileMode() (an existing file keeps its own).
int openBeneath(std::string_view programPath, int flags, unsigned mode = 0666);

// Removes the file programPath where there is one (a link at the name is
// the entry removed, never followed) and creates it anew, as
// openBeneath(programPath, flags | O_CREAT | O_EXCL, mode) would, with the
// name and its folder looked up once for both.
int createAnewBeneath(std::string_view programPath, int flags, unsigned mode = 0666);

// fopen(3) over openBeneath ("r", "w", "a", "r+", "w+", "a+", with "b"/"e").
std::FILE* fopenBeneath(std::string_view programPath, const char* mode);

// Renames one native path (as the path layer resolves it) over another with
// the flags of renameat2 (0 or RENAME_NOREPLACE); 0 or the errno. Both
// parents are opened without following links; a link at either name is the
// entry renamed or replaced, never followed. Where the file system refuses
// RENAME_NOREPLACE (EINVAL: FUSE mounts, NFS) the target's name is claimed
// with an exclusive create and the rename replaces only that claim: the
// file never has two names, and a taken name is refused (EEXIST). The firm
// guard is asked right before the rename and after it (a no-replace move
// made after the folder was taken is put back, then the process stops).
int renameBeneath(const std::string& fromNative, const std::string& toNative, unsigned flags = 0);

// Gives the file fromNative the second name toNative (never replacing one
// there), both parents reached as renameBeneath reaches them; a link at
// fromNative is the entry linked, never followed. 0 or the errno.
int linkBeneath(const std::string& fromNative, const std::string& toNative);

// For a file another component opens by its path (the database engine):
// 0 when programPath is reached from the data folder through real folders
// only and, where it exists, is no link and, for writing, has one name;
// else ELOOP or EMLINK with linkRefusedPlace() naming the place. A file
// that does not exist yet passes (its folder was checked).
int checkBeneath(std::string_view programPath, bool writing);

// Creates the folder programPath (one level) through real folders with
// exactly the data folder's permission bits, sticky bit and set-group-ID
// bit (whatever the umask), its folder's group and the set-group-ID bit the
// kernel gives it. 0 or the
// errno; EEXIST when it exists. identity: where given, the identity of the
// folder made below the data folder (platform/vrfileid.h), read from its
// own descriptor.
int makeDirBeneath(std::string_view programPath, std::string* identity = nullptr);

// The place the last refusal of this thread met (program form); empty when
// none.
std::string linkRefusedPlace();

// What another user of the data folder put at a name the program uses,
// where only a file of the program's own (or a real folder on the way)
// belongs: its place (program form, "GL\\ONE\\k5accrul.dat") and what stands
// there ("a symbolic link", "a link to a folder", "a folder", "a fifo",
// "not a file"). Empty place: nothing in the way.
struct InTheWay {
  std::string place;
  std::string what;
  bool found() const { return !place.empty(); }
};

// Looks, without following a link, at programPath and each folder on its
// way from the data folder (for a path outside it, at the last component
// only): the first link, and at the name itself a folder (unless
// folderWanted), a fifo or a device. Nothing when the name is missing or
// holds a regular file (a real folder where folderWanted).
InTheWay inTheWayAt(std::string_view programPath, bool folderWanted = false);

// The stop of this thread at what stands in the way: a place of use that
// met it notes it just before it reports its failure as fatal; the error
// handler then takes it (takeInTheWay clears it) and says it in a plain
// box, never as a fault of the program. noteInTheWayAt notes what
// inTheWayAt finds at the first of the paths where something is (true), or
// nothing (false).
void noteInTheWay(const InTheWay& met);
bool noteInTheWayAt(std::initializer_list<std::string_view> programPaths, bool folderWanted = false);
InTheWay takeInTheWay();

// Takes back a change made after the folder was taken: removes the file
// this process made at the entry name of the folder dir (own: its status),
// without asking the guard, which refuses every change by then. The file is
// set aside under a name of this process's own, looked at there, and only
// then removed; what another user put at the name meanwhile (the start
// that took the folder writes its own files there) is put back, never
// removed. place: the name's program form, for the use hook ("take back").
// 0, EEXIST when another file stands at the name, or the errno.
int takeBackMadeAt(int dir, const std::string& name, const std::string& place, const struct stat& own);

// For tests: a function called at each place of use where another user of
// the folder may act between the program's steps, with what is about to be
// done ("rename": a work file about to be put in place; "open": a file a
// step is about to open; "restore": a member of a restore about to be put
// in place; "restore work" and "restore place", at the very act of putting
// a restored member in place: its work file's program path, then the
// member's; "take back": a file made after the folder was taken, looked at
// and about to be set aside) and the path. None by default.
using UseHook = void (*)(const char* use, const std::string& path);
void setUseHook(UseHook hook);
void atUse(const char* use, const std::string& path);

// Renames the file fromNative, the one whose fstat (taken when the run read
// or wrote it) is written, over toNative (as renameBeneath, flags 0 or
// RENAME_NOREPLACE), only when the name fromNative still holds that very
// file (device and inode, looked at with fstatat(AT_SYMLINK_NOFOLLOW) in the
// folder's descriptor the rename then uses). Another entry at the name
// (another member of the folder's group renamed the file aside and put a
// link, a fifo, a folder or a file there) is never moved: EEXIST, and *met
// (where given) names it. The firm guard (core/vrfirmguard.h) is asked right
// before the rename; after it the name toNative is looked at again: what
// another user slipped in between the look and the act is put back at once
// (EEXIST, named in *met), and where the guard now says the folder was
// taken, a move that replaced nothing is put back and the process stops
// (stopFirmTaken). 0 or the errno. There is no move by name alone: where the
// identity cannot be taken, the caller moves nothing.
int renameWrittenBeneath(const std::string& fromNative, const std::string& toNative,
                         const struct stat& written, unsigned flags = 0, InTheWay* met = nullptr);

// Removes the file native only when its name holds the very file own names
// (device and inode): it is first renamed to a name of this process's own
// in the same folder (".vrgone-<pid>-<n>-<name>"), looked at there, and only
// then unlinked; another user's entry met at the name, before or during the
// act, stays where it was (EEXIST, named in *met). The firm guard is asked
// before the act and again before the unlink (a file put aside after the
// folder was taken goes back, then the process stops). 0 or the errno
// (ENOENT when nothing is at the name).
int removeWrittenBeneath(const std::string& native, const struct stat& own, InTheWay* met = nullptr);

// The moves by identity for a caller that holds the folders open (the
// archive engine, which walked them itself through real folders only): the
// names are entries of the folders fromDir and toDir, and fromPlace and
// toPlace their program forms, which *met names.
//
// renameWrittenAt puts the file written (its fstat, taken once the caller
// wrote it) at the name to. replaced: null when nothing was at to when the
// caller looked (the move replaces nothing), else the file that was, which
// must still be there with no more names than it had then (the written
// file of one name): the two are exchanged in
// one step, so the name never stands empty (where the file system cannot
// exchange, the old file is first set aside under a name of this process's
// own); afterwards the name from holds the old file, which the caller
// removes with removeWrittenAt. Anything else met at either name, before
// the act or slipped in during it (a link, another file, a folder, a file
// given a second name), is never moved, or is put back at once: EEXIST, and
// *met names it. The firm guard is asked right before the act and after it
// (a move made after the folder was taken is undone, then the process
// stops). 0 or the errno. *leftAtFrom (when given) receives the status of
// the old file as the check after the exchange saw it at from (st_ino 0
// when nothing was exchanged).
int renameWrittenAt(int fromDir, const std::string& from, const std::string& fromPlace, int toDir,
                    const std::string& to, const std::string& toPlace, const struct stat& written,
                    const struct stat* replaced, InTheWay* met = nullptr, struct stat* leftAtFrom = nullptr);

// removeWrittenBeneath for the entry name of the folder dir (place: its
// program form). With stopWhenTaken false the guard's no is not acted on
// here: the file stays (put back at its name) and ECANCELED is returned, for
// a caller on another thread than the one that may stop the process.
int removeWrittenAt(int dir, const std::string& name, const std::string& place, const struct stat& own,
                    InTheWay* met = nullptr, bool stopWhenTaken = true);

// True when programPath lies below the data folder (or is it), as the calls
// above tell inside from outside.
bool isBeneath(std::string_view programPath);

// The widest mode a new file of the data folder may have: 0666 limited by
// the data folder's own mode (a 2770 folder gives 0660, a 2775 one 0664).
unsigned newFileMode();

// Gives the open file fd the mode (permission bits) of old and, where the
// process may, its group. False when the mode could not be set.
bool keepMode(int fd, const struct stat& old);

// Gives the file toProgramPath the mode and, where the process may, the
// group of the file fromProgramPath (both opened as openBeneath opens);
// false when either is missing or the mode could not be set.
bool keepModeOfFile(std::string_view fromProgramPath, std::string_view toProgramPath);

// Removes the file programPath, reached through real folders only (a link at
// the name itself is the entry removed, never followed); the firm guard is
// asked right before. 0 or the errno. A file of the firm is removed with
// removeWrittenBeneath, by its identity.
int unlinkBeneath(std::string_view programPath);

// Removes the empty folder programPath, reached through real folders only;
// a link at the name is neither followed nor removed (ENOTDIR), a folder
// with anything in it stays (ENOTEMPTY). The firm guard is asked right
// before. 0 or the errno.
int removeDirBeneath(std::string_view programPath);

// One link found below a folder: its place (program form, relative to the
// folder searched) and its kind.
struct LinkFound {
  std::string place;
  bool symbolic = false;  // else a file with several hard links
};

// Every symbolic link and every file with more than one hard link below the
// data folder, in a stable order; links are reported, never followed.
std::vector<LinkFound> findLinksBeneath();

// The links on the paths a run uses, in a stable order, each place once;
// links are reported, never followed. patterns: program paths relative to
// the data folder with "*" and "?" in their last component only ("GL\\ONE\\
// K5*.DAT", "*" for every file of the data folder itself): every folder on
// the way that is a symbolic link, and every entry of the last folder that
// matches and is a symbolic link (but one to a folder: a file pattern does
// not reach into it) or a file with several hard links. trees: folders the
// run writes or moves into, each with everything below it, as
// findLinksBeneath finds them (the folder itself when it is a link). A name
// that leaves the data folder (rooted, with a drive, climbing with "..") is
// not looked at.
std::vector<LinkFound> findLinksOnPaths(const std::vector<std::string>& patterns,
                                        const std::vector<std::string>& trees);

}  // namespace vr
