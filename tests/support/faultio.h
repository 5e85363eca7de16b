// Fault injection for file writes in tests.
//
// The test program defines write, pwrite, writev, fsync, fdatasync, syncfs, rename,
// renameat2, unlink, unlinkat and fcntl itself; each forwards to the next definition
// (the C library, or a sanitizer's interceptor that forwards in turn). The
// program exports them (see tests/CMakeLists.txt), so the engine libraries
// it loads at run time call them as well. While a plan is armed, calls on
// files below the plan's folder are recorded and can be made to fail:
//  - the write that crosses byte N (counted over every matching write since
//    arm) writes what still fits and returns short; every later write fails
//    with the plan's error, as a file system does when it fills up; or the
//    crossing write fails whole;
//  - the k-th fsync/fdatasync, the k-th rename fails (a syncfs is not
//    counted among them);
//  - posix_fallocate (a reservation of room) fails with the plan's error
//    once the writes have used the room up, or when it asks for more than
//    is left, as on a full file system;
//  - a new name (a file or folder made by open, openat, creat, mkdir,
//    mkdirat, link, linkat, mkdtemp, mkostemp, mkstemp, fopen) fails with
//    ENOSPC once the plan's new names are used up, as on a file system
//    without free inodes (a name that exists already takes none);
//  - statvfs and fstatvfs of a folder or file below it report the plan's
//    free bytes less what the watched writes have written since arm.
// With Plan::streamWrites, a stream's fwrite counts as a write when it is
// asked for; other writes
// made by stdio (fputs, fprintf, the flush of what they buffered) go through
// the C library's internal entry and are not seen: for those,
// runWithFileSizeLimit gives a full file system through RLIMIT_FSIZE in a
// child process.
//
// A power cut (Plan::powerCutImage) is a kill point at which, besides the
// process, every write not yet made durable is lost. From arm on, the layer
// keeps what a power cut would leave of the folder: each file's contents as
// of its last fsync/fdatasync (or as at arm), and each folder's entries as of
// its last sync (or as at arm). It reads what is on disk when a sync comes,
// so every way of writing counts, stdio and shared memory maps included, and
// none counts before its sync; a syncfs of the folder's file system makes
// everything below the folder durable. A rename is one step: once either folder it
// touched is synced, it is durable in both (as a journaling file system
// commits it); a create or unlink is durable once its folder is synced. A
// file whose entry is durable but whose contents never were is empty.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vr::test::faultio {

// Reserve: a posix_fallocate the plan made fail (recorded only then).
// Create: a new name the plan made fail (recorded only then).
// SyncFs: a syncfs of the file system that holds the plan's folder.
enum class Op { Write, Fsync, DirFsync, Rename, Unlink, Reserve, Create, SyncFs };

struct Call {
  Op op;
  std::string path;   // the file (resolved from the descriptor), or rename's source
  std::string path2;  // rename's target
  int64_t size = -1;  // write: bytes asked for; fsync: the file's size then
  bool failed = false;
  // write: where in the file it starts (a stream's write: the stream's
  // position), -1 when unknown.
  int64_t offset = -1;
};

struct Plan {
  std::string under;            // a folder: only files at or below it count
  int64_t failAfterBytes = -1;  // bytes that may still be written; -1: no limit
  bool shortWrite = true;       // the crossing write writes what fits first
  int writeError = ENOSPC;
  bool streamWrites = false;  // fwrite counts (and fails) as a write
  // New names that may still be made below the folder; -1: no limit (and
  // none recorded). The next one fails with ENOSPC (no inode left), as does
  // every later one.
  int newNames = -1;
  // With newNames: each file unlinked below the folder, or replaced there by
  // a rename, gives its inode back (one more new name may be made), as on a
  // real file system.
  bool unlinkFrees = false;
  // Free bytes that statvfs and fstatvfs report below the folder at arm
  // (counted down by the watched writes); -1: the file system's own.
  int64_t freeBytes = -1;
  int failSync = -1;    // 0-based number of the fsync/fdatasync that fails (EIO)
  int failRename = -1;  // 0-based number of the rename that fails
  int renameError = EIO;
  // Every renameat2 with RENAME_NOREPLACE below the folder fails with
  // EINVAL, as on a FUSE mount (bindfs) or NFS; not counted as a rename.
  bool refuseNoReplace = false;
  // Not empty: every rename of a file whose path ends so fails (with
  // renameError), as the move of a program file in use does on Windows.
  std::string failRenameFrom;
  // Not empty: the process kills itself (SIGKILL) just before it unlinks a
  // file whose path ends so (a crash while the file still exists).
  std::string killBeforeUnlink;
  // Not empty: the process kills itself (SIGKILL) just before the first
  // rename of a file whose path ends so, after every call before it (the
  // renamed file's own sync included).
  std::string killBeforeRenameFrom;
  // 0 or more: the process kills itself (SIGKILL) just before its killAt-th
  // (0-based) kill point, the fsyncs, fdatasyncs, renames and unlinks on
  // files at or below the folder and the syncfs calls of its file system
  // counted together (a crash at any moment
  // between two of them is a crash just before the next).
  int killAt = -1;
  // Not empty: the process kills itself just before the first kill point
  // whose path (or rename target) ends so.
  std::string killAtPath;
  // 0 or more: the process kills itself just before its killAtWrite-th
  // (0-based) write on a file at or below the folder (not a kill point: a
  // crash between changes made through a memory map and the next write).
  int killAtWrite = -1;
  // Not empty: the kill point of killAt or killAtPath is a power cut. The
  // folder as the cut leaves it is written to this folder (outside under),
  // and a file of the same name with ".complete" added once it is whole;
  // then the process kills itself. applyPowerCut puts it in place.
  std::string powerCutImage;
  // With powerCutImage: a rename is durable as soon as it is made, in both
  // its folders, while a file's contents still are only once synced: a file
  // system that writes its folders' changes out on its own, before the
  // files' data (the worst a cut may leave of a rename not yet synced).
  bool renamesDurableAtOnce = false;
};

// True for the calls that count as kill points (see Plan::killAt).
inline bool isKillPoint(Op op) { return op != Op::Write && op != Op::Reserve && op != Op::Create; }

// Starts recording (and failing) as the plan says; clears what was recorded.
void arm(const Plan& plan);
// Stops; gives the calls recorded since arm.
std::vector<Call> disarm();
// True once the plan has made a call fail.
bool injected();
// The kill points passed since arm (the killAt of the next one).
int killPointsPassed();
// Hard links made below the folder since arm (link, linkat).
int linksMade();
// Bytes the matching writes have written since arm.
int64_t bytesWritten();

// After a child died of a power cut (Plan::powerCutImage = image): the
// folder is replaced by what the cut left of it (a file or folder at a name
// both hold keeps its inode, as behind a durable name; its content is the
// image's); lost (when given) gets
// what the cut took, a line each ("writes not durable: <file> ...", "entry
// not durable: ...", "removal not durable: ..."). False when the child
// wrote no whole image (it was not cut).
bool applyPowerCut(const std::string& image, const std::string& folder, std::string* lost = nullptr);

// Called, while a plan is armed, just before each watched call below its
// folder (a write, a new name where Plan::newNames counts them, an fsync, a
// rename, an unlink, a syncfs) with its op and path (a rename's source),
// the layer's lock held: for a test that acts at each act of the program
// (another process taking its folder at that instant). It must not call
// into the file layer. Null removes it.
void setActHook(void (*hook)(Op op, const std::string& path));

// Called (once per refused attempt) when a byte-range lock attempt of this
// process is refused because another process holds the range: lets a test
// learn that another process now waits for it. Null removes it.
void setLockRefusedHook(void (*hook)());

// While set, this process works as over a share that carries no byte-range
// locks: every lock it asks for is granted at once, whoever holds the
// range, and a test for a lock finds none.
void setLocksNotCarried(bool notCarried);

// Runs body in a forked child whose files may not grow past limit bytes
// (writes beyond fail with EFBIG, SIGXFSZ ignored). Returns the body's
// result (0..255), 1000 + signal when the child died of a signal, or -1 when
// it did not end within timeoutMs (it is killed then).
int runWithFileSizeLimit(uint64_t limit, const std::function<int()>& body, int timeoutMs = 20000);

// Readable name of an op, for messages.
const char* opName(Op op);
std::string describe(const std::vector<Call>& calls);

}  // namespace vr::test::faultio
