#include "core/vrbeneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/vrfirmguard.h"
#include "platform/vrfileid.h"
#include "platform/vrfind.h"
#include "platform/vrkeptlisting.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

thread_local std::string tRefused;

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string joinPlace(const std::string& place, const std::string& name) {
  return place.empty() ? name : place + "\\" + name;
}

// The components of native below the data folder; false when native lies
// outside it (an absolute path elsewhere).
bool partsBeneath(const std::string& native, std::vector<std::string>* parts) {
  std::string rest = native;
  if (!native.empty() && native[0] == '/') {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return false;
    std::string cwd(buf);
    if (cwd != "/" && native.compare(0, cwd.size(), cwd) == 0 &&
        (native.size() == cwd.size() || native[cwd.size()] == '/'))
      rest = native.substr(cwd.size());
    else if (cwd == "/")
      rest = native.substr(1);
    else
      return false;
  }
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    // A path that climbs with ".." is not taken as below the data folder.
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(std::move(part));
    i = j + 1;
  }
  return true;
}

bool isLinkAt(int dirfd, const std::string& name) {
  struct stat st;
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The name on disk of name in the folder dirfd: the exact name when it
// exists, else the first case-variant in byte order, else name itself.
std::string nameIn(int dirfd, const std::string& name) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  const int dup = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return name;
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    ::close(dup);
    return name;
  }
  noteCaseListing();
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (sameNameNoCase(n, name) && (found.empty() || n < found)) found = std::string(n);
  }
  ::closedir(d);
  return found.empty() ? name : found;
}

thread_local InTheWay tInTheWay;

// What stands at name in the folder dirfd where the program wants a file
// (or, folderWanted or not last, a folder): empty when that is what is
// there, or nothing; a link is never followed but to tell whether it leads
// to a folder.
std::string standingKind(int dirfd, const std::string& name, bool last, bool folderWanted) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::string();
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    return ::fstatat(dirfd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode) ? "a link to a folder"
                                                                                        : "a symbolic link";
  }
  if (!last) {
    // Where a folder belongs on the way.
    if (S_ISDIR(st.st_mode)) return std::string();
    if (S_ISFIFO(st.st_mode)) return "a fifo";
    return S_ISREG(st.st_mode) ? "a file" : "not a folder";
  }
  if (S_ISDIR(st.st_mode)) return folderWanted ? std::string() : "a folder";
  if (S_ISFIFO(st.st_mode)) return "a fifo";
  if (!S_ISREG(st.st_mode)) return "not a file";
  return std::string();
}

int refuse(int err, const std::string& place) {
  tRefused = place;
  errno = err;
  return -1;
}

// Opens the folder that holds the last of parts, from the data folder down,
// never through a link; *leaf is the last component's name (on disk when
// findLeaf, else as given: a rename names its target exactly, and a name the
// path layer has just searched its folder for in vain is not searched for
// again) and *place its program form. -1 with errno (and the refused place)
// on failure.
int openParent(const std::vector<std::string>& parts, std::string* leaf, std::string* place, bool findLeaf = true) {
  Fd cur(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return -1;
  place->clear();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name = nameIn(cur.get(), parts[i]);
    *place = joinPlace(*place, name);
    const int next = ::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int e = errno;
      if (e == ELOOP || isLinkAt(cur.get(), name)) return refuse(ELOOP, *place);
      errno = e;
      return -1;
    }
    cur.reset(next);
  }
  *leaf = findLeaf ? nameIn(cur.get(), parts.back()) : parts.back();
  *place = joinPlace(*place, *leaf);
  return cur.release();
}

bool forWriting(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0; }

// The checks after an open: only a file or a folder is opened (the open
// was made without waiting, and a pipe or a device at the name is refused
// with ENXIO); a file to be written has one name only; an asked truncation
// is made once that is known; the descriptor then blocks as the caller
// asked.
int finishOpen(int fd, int flags, const std::string& place) {
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink > 1 && forWriting(flags)) {
    ::close(fd);
    return refuse(EMLINK, place);
  }
  if ((flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void findIn(int dirfd, const std::string& place, int depth, std::vector<LinkFound>* out) {
  const int dup = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return;
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    ::close(dup);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n(e->d_name);
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    struct stat st;
    if (::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string here = joinPlace(place, n);
    if (S_ISLNK(st.st_mode)) {
      out->push_back(LinkFound{here, true});
    } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
      out->push_back(LinkFound{here, false});
    } else if (S_ISDIR(st.st_mode) && depth < 64) {
      Fd sub(::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() >= 0) findIn(sub.get(), here, depth + 1, out);
    }
  }
}

// Gives a file or folder this process has just made the folder's sharing,
// whatever the umask took: the group of the folder dirfd that holds it
// (where the process may give it) and exactly the permission bits mode; a
// folder also takes the sticky and set-group-ID bits of mode and keeps the
// set-group-ID bit the kernel gave it. Where the file system keeps no modes
// or groups of its own (the kernel made it with mode less the umask: never
// more open), it stays as made.
void shareAsFolder(int fd, int dirfd, mode_t mode) {
  struct stat st, parent;
  if (::fstat(fd, &st) != 0) return;
  if (::fstat(dirfd, &parent) == 0 && parent.st_gid != st.st_gid &&
      ::fchown(fd, static_cast<uid_t>(-1), parent.st_gid) == 0 && ::fstat(fd, &st) != 0)
    return;
  const mode_t want =
      S_ISDIR(st.st_mode) ? (mode & (0777 | S_ISVTX | S_ISGID)) | (st.st_mode & S_ISGID) : (mode & 0777);
  if ((st.st_mode & 07777) != want && ::fchmod(fd, want) != 0) {
    // Kept as made.
  }
}

}  // namespace

std::string linkRefusedPlace() { return tRefused; }

bool isBeneath(std::string_view programPath) {
  const std::string native = resolvePath(programPath);
  std::vector<std::string> parts;
  return !native.empty() && partsBeneath(native, &parts);
}

unsigned newFileMode() {
  struct stat st;
  if (::stat(".", &st) != 0) return 0666;
  return st.st_mode & 0666;
}

namespace {

// openBeneath; replace: whatever file is at the name is first removed in the
// folder opened for the new one (an exclusive create follows).
int openBeneathAt(std::string_view programPath, int flags, unsigned mode, bool replace) {
  // A name made or removed here is seen by the next look into its folder.
  if ((flags & O_CREAT) != 0 || replace) forgetKeptFolders();
  tRefused.clear();
  bool leafAbsent = false;
  const std::string native = resolvePath(programPath, &leafAbsent);
  if (native.empty()) {
    errno = programPath.empty() ? ENOENT : ENOTDIR;
    return -1;
  }
  const int asked = flags | O_CLOEXEC | O_NOFOLLOW;
  // Never waiting on a pipe another user put at the name (see finishOpen).
  const int opened = (asked & ~O_TRUNC) | O_NONBLOCK;
  std::vector<std::string> parts;
  if (!partsBeneath(native, &parts)) {
    // Outside the data folder: the path layer's path, its last component
    // never followed.
    if (replace && ::unlink(native.c_str()) != 0 && errno != ENOENT) return -1;
    const int fd = ::open(native.c_str(), opened, static_cast<mode_t>(mode));
    if (fd < 0 && errno == ELOOP) return refuse(ELOOP, toProgramPath(native));
    return finishOpen(fd, asked, toProgramPath(native));
  }
  if (parts.empty()) return ::open(".", asked & ~O_TRUNC, static_cast<mode_t>(mode));
  std::string leaf, place;
  Fd dir(openParent(parts, &leaf, &place, !leafAbsent));
  if (dir.get() < 0) return -1;
  if (replace && ::unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return -1;
  // The data folder's own mode is looked at only where a file may be made.
  const mode_t newMode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(mode & newFileMode()) : 0;
  bool created = false;
  int fd = -1;
  if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
    fd = ::openat(dir.get(), leaf.c_str(), opened, newMode);
    created = fd >= 0 && (flags & O_CREAT) != 0;
  } else {
    // Whether this open makes the file decides who sets its mode: an
    // exclusive create first, else the file that is there.
    for (int tries = 0; tries < 16; ++tries) {
      fd = ::openat(dir.get(), leaf.c_str(), opened | O_EXCL, newMode);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) break;
      fd = ::openat(dir.get(), leaf.c_str(), opened & ~O_CREAT, 0);
      if (fd >= 0 || errno != ENOENT) break;
    }
  }
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP || ((e == ENOTDIR || e == EEXIST) && isLinkAt(dir.get(), leaf))) return refuse(ELOOP, place);
    errno = e;
    return -1;
  }
  if (created) shareAsFolder(fd, dir.get(), newMode);
  return finishOpen(fd, asked, place);
}

}  // namespace

int openBeneath(std::string_view programPath, int flags, unsigned mode) {
  return openBeneathAt(programPath, flags, mode, false);
}

int createAnewBeneath(std::string_view programPath, int flags, unsigned mode) {
  return openBeneathAt(programPath, flags | O_CREAT | O_EXCL, mode, true);
}

std::FILE* fopenBeneath(std::string_view programPath, const char* mode) {
  std::string fdMode;
  const int flags = mode != nullptr ? fopenFlags(mode, &fdMode) : -1;
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = openBeneath(programPath, flags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, fdMode.c_str());
  if (f == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

namespace {

// One side of a rename or a link: the parent folder opened without links
// (none for a path outside the data folder, which goes by its path) and the
// name in it.
struct Side {
  Fd dir;
  std::string name;
  int at() const { return dir.get() >= 0 ? dir.get() : AT_FDCWD; }
};

int openSide(const std::string& native, Side* s) {
  std::vector<std::string> parts;
  if (!partsBeneath(native, &parts)) {
    s->dir.reset(-1);
    s->name = native;
    return 0;
  }
  if (parts.empty()) return EBUSY;  // the data folder itself
  std::string place;
  s->dir.reset(openParent(parts, &s->name, &place, false));
  return s->dir.get() < 0 ? errno : 0;
}

}  // namespace

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// renameat2 with RENAME_NOREPLACE. Where the file system refuses the flag
// (FUSE mounts such as bindfs, NFS: EINVAL), the target's name is claimed
// first by an exclusive create of an empty file, and a plain rename then
// replaces that claim only: the file moved never has a second name (a
// mount that caches link counts would show it with two for a moment), and
// a name taken by anyone else is never replaced (the create refuses it).
// A claim another user took away is never renamed over: EEXIST. 0 or the
// errno.
int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
  if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  const int claim = ::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (claim < 0) return errno;
  struct stat made;
  const bool stated = ::fstat(claim, &made) == 0;
  ::close(claim);
  // The claim, still at the name, in the very folder the rename goes to.
  const auto claimStands = [&] {
    struct stat st;
    return stated && ::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, made);
  };
  if (!claimStands()) return EEXIST;
  if (::renameat(fromDir, from, toDir, to) == 0) return 0;
  const int r = errno;
  if (claimStands()) ::unlinkat(toDir, to, 0);
  return r;
}

// The rename flags ask for: without replacing through renameNoReplaceAt
// (which works where the file system refuses the flag), else renameat2.
// 0 or the errno.
int renameAsAsked(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if ((flags & RENAME_NOREPLACE) != 0) return renameNoReplaceAt(fromDir, from, toDir, to);
  return ::renameat2(fromDir, from, toDir, to, flags) == 0 ? 0 : errno;
}

// The program form of a native path (for a name met in the way).
std::string placeOf(const std::string& native) {
  std::vector<std::string> parts;
  std::string place;
  if (partsBeneath(native, &parts))
    for (const std::string& part : parts) place = joinPlace(place, part);
  else
    place = toProgramPath(native);
  return place;
}

}  // namespace

int renameBeneath(const std::string& fromNative, const std::string& toNative, unsigned flags) {
  forgetKeptFolders();
  tRefused.clear();
  Side from, to;
  if (int e = openSide(fromNative, &from); e != 0) return e;
  if (int e = openSide(toNative, &to); e != 0) return e;
  requireFirm();
  const bool noReplace = (flags & RENAME_NOREPLACE) != 0;
  const int e = renameAsAsked(from.at(), from.name.c_str(), to.at(), to.name.c_str(), flags);
  if (e == 0 && !mayChangeFirm()) {
    // The folder was taken while the rename was made: a move that replaced
    // nothing is put back before the process stops.
    if (noReplace) renameNoReplaceAt(to.at(), to.name.c_str(), from.at(), from.name.c_str());
    stopFirmTaken();
  }
  return e;
}

int linkBeneath(const std::string& fromNative, const std::string& toNative) {
  forgetKeptFolders();
  tRefused.clear();
  Side from, to;
  if (int e = openSide(fromNative, &from); e != 0) return e;
  if (int e = openSide(toNative, &to); e != 0) return e;
  requireFirm();
  return ::linkat(from.at(), from.name.c_str(), to.at(), to.name.c_str(), 0) == 0 ? 0 : errno;
}

int checkBeneath(std::string_view programPath, bool writing) {
  tRefused.clear();
  bool leafAbsent = false;
  const std::string native = resolvePath(programPath, &leafAbsent);
  if (native.empty()) return 0;  // no path: the open fails on its own
  std::vector<std::string> parts;
  Fd dir;
  std::string leaf, place;
  if (!partsBeneath(native, &parts)) {
    leaf = native;
    place = toProgramPath(native);
  } else {
    if (parts.empty()) return 0;
    dir.reset(openParent(parts, &leaf, &place, !leafAbsent));
    if (dir.get() < 0) return errno == ELOOP ? ELOOP : 0;  // a missing folder fails the open itself
  }
  struct stat st;
  if (::fstatat(dir.get() >= 0 ? dir.get() : AT_FDCWD, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISLNK(st.st_mode)) {
    tRefused = place;
    return ELOOP;
  }
  if (writing && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    tRefused = place;
    return EMLINK;
  }
  return 0;
}

int makeDirBeneath(std::string_view programPath, std::string* identity) {
  forgetKeptFolders();
  tRefused.clear();
  bool leafAbsent = false;
  const std::string native = resolvePath(programPath, &leafAbsent);
  if (native.empty()) return programPath.empty() ? ENOENT : ENOTDIR;
  // The data folder's sharing whole: in a sticky folder another member of
  // its group may not remove what the run keeps in the folders it makes.
  struct stat top;
  const unsigned limit = ::stat(".", &top) == 0 ? (top.st_mode & (0777 | S_ISVTX | S_ISGID)) : 0777;
  std::vector<std::string> parts;
  if (!partsBeneath(native, &parts)) return ::mkdir(native.c_str(), 0777) == 0 ? 0 : errno;
  if (parts.empty()) return EEXIST;
  std::string leaf, place;
  Fd dir(openParent(parts, &leaf, &place, !leafAbsent));
  if (dir.get() < 0) return errno;
  if (::mkdirat(dir.get(), leaf.c_str(), static_cast<mode_t>(limit)) == 0) {
    // The folder just made, never a link put in its place meanwhile.
    Fd made(::openat(dir.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0) {
      const int e = errno;
      if (e == ELOOP || isLinkAt(dir.get(), leaf)) {
        tRefused = place;
        return ELOOP;
      }
      return e;
    }
    shareAsFolder(made.get(), dir.get(), static_cast<mode_t>(limit));
    if (identity != nullptr) *identity = fileIdentityAt(made.get(), std::string());
    return 0;
  }
  const int e = errno;
  if (e == EEXIST && isLinkAt(dir.get(), leaf)) {
    tRefused = place;
    return ELOOP;
  }
  return e;
}

bool keepMode(int fd, const struct stat& old) {
  if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not a group the process may give: the folder's group stays.
  }
  return ::fchmod(fd, old.st_mode & 0777) == 0;
}

bool keepModeOfFile(std::string_view fromProgramPath, std::string_view toProgramPath) {
  Fd from(openBeneath(fromProgramPath, O_RDONLY));
  struct stat st;
  if (from.get() < 0 || ::fstat(from.get(), &st) != 0) return false;
  Fd to(openBeneath(toProgramPath, O_RDONLY));
  return to.get() >= 0 && keepMode(to.get(), st);
}

int unlinkBeneath(std::string_view programPath) {
  forgetKeptFolders();
  tRefused.clear();
  bool leafAbsent = false;
  const std::string native = resolvePath(programPath, &leafAbsent);
  if (native.empty()) return programPath.empty() ? ENOENT : ENOTDIR;
  std::vector<std::string> parts;
  if (!partsBeneath(native, &parts)) {
    requireFirm();
    return ::unlink(native.c_str()) == 0 ? 0 : errno;
  }
  if (parts.empty()) return EISDIR;
  std::string leaf, place;
  Fd dir(openParent(parts, &leaf, &place, !leafAbsent));
  if (dir.get() < 0) return errno;
  requireFirm();
  return ::unlinkat(dir.get(), leaf.c_str(), 0) == 0 ? 0 : errno;
}

int removeDirBeneath(std::string_view programPath) {
  forgetKeptFolders();
  tRefused.clear();
  bool leafAbsent = false;
  const std::string native = resolvePath(programPath, &leafAbsent);
  if (native.empty()) return programPath.empty() ? ENOENT : ENOTDIR;
  std::vector<std::string> parts;
  if (!partsBeneath(native, &parts)) {
    requireFirm();
    return ::rmdir(native.c_str()) == 0 ? 0 : errno;
  }
  if (parts.empty()) return EBUSY;  // the data folder itself
  std::string leaf, place;
  Fd dir(openParent(parts, &leaf, &place, !leafAbsent));
  if (dir.get() < 0) return errno;
  requireFirm();
  return ::unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

InTheWay inTheWayAt(std::string_view programPath, bool folderWanted) {
  InTheWay met;
  const std::string native = resolvePath(programPath);
  if (native.empty()) return met;
  std::vector<std::string> parts;
  if (!partsBeneath(native, &parts)) {
    met.what = standingKind(AT_FDCWD, native, true, folderWanted);
    if (!met.what.empty()) met.place = toProgramPath(native);
    return met;
  }
  Fd cur(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string place;
  for (size_t i = 0; i < parts.size() && cur.get() >= 0; ++i) {
    const std::string name = nameIn(cur.get(), parts[i]);
    place = joinPlace(place, name);
    const bool last = i + 1 == parts.size();
    met.what = standingKind(cur.get(), name, last, folderWanted);
    if (!met.what.empty()) {
      met.place = place;
      return met;
    }
    if (last) break;
    cur.reset(::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return InTheWay();
}

namespace {
std::atomic<UseHook> gUseHook{nullptr};
}  // namespace

void setUseHook(UseHook hook) { gUseHook = hook; }

void atUse(const char* use, const std::string& path) {
  if (const UseHook hook = gUseHook.load()) hook(use, path);
}

void noteInTheWay(const InTheWay& met) { tInTheWay = met; }

bool noteInTheWayAt(std::initializer_list<std::string_view> programPaths, bool folderWanted) {
  for (std::string_view path : programPaths) {
    const InTheWay met = inTheWayAt(path, folderWanted);
    if (met.found()) {
      tInTheWay = met;
      return true;
    }
  }
  return false;
}

InTheWay takeInTheWay() {
  InTheWay met = std::move(tInTheWay);
  tInTheWay = InTheWay();
  return met;
}

int renameWrittenBeneath(const std::string& fromNative, const std::string& toNative, const struct stat& written,
                         unsigned flags, InTheWay* met) {
  forgetKeptFolders();
  tRefused.clear();
  Side from, to;
  if (int e = openSide(fromNative, &from); e != 0) return e;
  if (int e = openSide(toNative, &to); e != 0) return e;
  const auto another = [&](const std::string& what) {
    const std::string place = placeOf(fromNative);
    tRefused = place;
    if (met != nullptr) {
      met->place = place;
      met->what = what;
    }
    return EEXIST;
  };
  // The name looked at in the very folder the rename goes through.
  struct stat st;
  if (::fstatat(from.at(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!sameFile(st, written)) {
    const std::string what = standingKind(from.at(), from.name, true, false);
    return another(what.empty() ? "another file" : what);
  }
  requireFirm();
  const bool noReplace = (flags & RENAME_NOREPLACE) != 0;
  const int e = renameAsAsked(from.at(), from.name.c_str(), to.at(), to.name.c_str(), flags);
  if (e != 0) return e;
  // Looked at again after the act: another entry put at the name between
  // the look and the rename was moved instead; it goes back at once.
  if (::fstatat(to.at(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !sameFile(st, written)) {
    const std::string what = standingKind(to.at(), to.name, true, false);
    if (noReplace) renameNoReplaceAt(to.at(), to.name.c_str(), from.at(), from.name.c_str());
    return another(what.empty() ? "another file" : what);
  }
  if (!mayChangeFirm()) {
    if (noReplace) renameNoReplaceAt(to.at(), to.name.c_str(), from.at(), from.name.c_str());
    stopFirmTaken();
  }
  return 0;
}

int removeWrittenBeneath(const std::string& native, const struct stat& own, InTheWay* met) {
  forgetKeptFolders();
  tRefused.clear();
  Side side;
  if (int e = openSide(native, &side); e != 0) return e;
  struct stat st;
  if (::fstatat(side.at(), side.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  const auto another = [&](const std::string& what) {
    const std::string place = placeOf(native);
    tRefused = place;
    if (met != nullptr) {
      met->place = place;
      met->what = what.empty() ? "another file" : what;
    }
    return EEXIST;
  };
  if (!sameFile(st, own)) return another(standingKind(side.at(), side.name, true, false));
  // Set aside under a name of this process's own in the same folder, looked
  // at there, and only then removed: what another user put at the name
  // between the look and the act is put back, never removed.
  static std::atomic<unsigned> serial{0};
  const std::string leaf = side.name.substr(side.name.find_last_of('/') + 1);
  const std::string aside = (side.dir.get() >= 0 || leaf.size() == side.name.size()
                                 ? std::string()
                                 : side.name.substr(0, side.name.size() - leaf.size())) +
                            ".vrgone-" + std::to_string(::getpid()) + "-" +
                            std::to_string(serial.fetch_add(1)) + "-" + leaf;
  requireFirm();
  if (const int e = renameNoReplaceAt(side.at(), side.name.c_str(), side.at(), aside.c_str()); e != 0)
    return e;
  const auto putBack = [&] { renameNoReplaceAt(side.at(), aside.c_str(), side.at(), side.name.c_str()); };
  if (::fstatat(side.at(), aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, own)) {
    const std::string what = standingKind(side.at(), aside, true, false);
    putBack();
    return another(what);
  }
  if (!mayChangeFirm()) {
    putBack();
    stopFirmTaken();
  }
  return ::unlinkat(side.at(), aside.c_str(), 0) == 0 ? 0 : errno;
}

namespace {

// What stands at name in dir, for a name met where the file want belongs,
// with no more names than it had when looked at: empty when it is that file.
// What the entry whose status st was just taken is, if not want (see
// otherThan).
std::string otherThanSeen(int dir, const std::string& name, const struct stat& st, const struct stat& want) {
  if (!sameFile(st, want)) {
    const std::string kind = standingKind(dir, name, true, false);
    return kind.empty() ? "another file" : kind;
  }
  if (!S_ISREG(st.st_mode)) return "not a file";
  return st.st_nlink <= std::max<nlink_t>(want.st_nlink, 1) ? std::string() : "a file with more than one name";
}

// Empty when name is want (the same file, of no more names); else what
// stands there ("nothing" when no entry). *seen receives its status.
std::string otherThan(int dir, const std::string& name, const struct stat& want, struct stat* seen = nullptr) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "nothing";
  if (seen != nullptr) *seen = st;
  return otherThanSeen(dir, name, st, want);
}

std::string asideName(const std::string& leaf) {
  static std::atomic<unsigned> serial{0};
  return ".vrgone-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) + "-" + leaf;
}

bool cannotExchange(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

}  // namespace

int renameWrittenAt(int fromDir, const std::string& from, const std::string& fromPlace, int toDir,
                    const std::string& to, const std::string& toPlace, const struct stat& written,
                    const struct stat* replaced, InTheWay* met, struct stat* leftAtFrom) {
  forgetKeptFolders();
  if (leftAtFrom != nullptr) leftAtFrom->st_ino = 0;
  tRefused.clear();
  const auto another = [&](const std::string& place, const std::string& what) {
    tRefused = place;
    if (met != nullptr) {
      met->place = place;
      met->what = what;
    }
    return EEXIST;
  };
  // The file written, of one name, at from; at to nothing, or the file the
  // caller saw there, still of one name.
  if (std::string what = otherThan(fromDir, from, written); !what.empty())
    return what == "nothing" ? ENOENT : another(fromPlace, what);
  struct stat st;
  if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (replaced == nullptr) {
      const std::string kind = standingKind(toDir, to, true, false);
      return another(toPlace, kind.empty() ? "another file" : kind);
    }
    if (std::string what = otherThanSeen(toDir, to, st, *replaced); !what.empty()) return another(toPlace, what);
  } else if (errno != ENOENT) {
    return errno;
  } else {
    replaced = nullptr;  // the old file went meanwhile: nothing to exchange with
  }
  requireFirm();
  enum class Done { kMoved, kExchanged, kSetAside } done = Done::kMoved;
  std::string aside;
  if (replaced == nullptr) {
    if (const int e = renameNoReplaceAt(fromDir, from.c_str(), toDir, to.c_str()); e != 0) {
      if (e != EEXIST) return e;
      const std::string kind = standingKind(toDir, to, true, false);
      return another(toPlace, kind.empty() ? "another file" : kind);
    }
  } else if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_EXCHANGE) == 0) {
    done = Done::kExchanged;
  } else if (!cannotExchange(errno)) {
    return errno;
  } else {
    // The old file set aside (looked at there), the new one put at its name,
    // the old one then at the name the new one left.
    aside = asideName(to);
    if (const int e = renameNoReplaceAt(toDir, to.c_str(), toDir, aside.c_str()); e != 0) return e;
    if (std::string what = otherThan(toDir, aside, *replaced); !what.empty()) {
      renameNoReplaceAt(toDir, aside.c_str(), toDir, to.c_str());
      return another(toPlace, what);
    }
    if (const int e = renameNoReplaceAt(fromDir, from.c_str(), toDir, to.c_str()); e != 0) {
      renameNoReplaceAt(toDir, aside.c_str(), toDir, to.c_str());
      return e;
    }
    done = Done::kSetAside;
    if (renameNoReplaceAt(toDir, aside.c_str(), fromDir, from.c_str()) != 0)
      ::unlinkat(toDir, aside.c_str(), 0);  // the old file, checked above
  }
  const auto undo = [&] {
    if (done == Done::kExchanged)
      ::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_EXCHANGE);
    else if (done == Done::kMoved)
      renameNoReplaceAt(toDir, to.c_str(), fromDir, from.c_str());
    // (Set aside: the old file's name is not taken back; the caller's
    // marker makes the restore be finished.)
  };
  // Looked at again after the act: what slipped in at either name between
  // the look and the act goes back at once.
  std::string what = otherThan(toDir, to, written);
  if (!what.empty()) {
    undo();
    return another(toPlace, what);
  }
  if (done == Done::kExchanged) {
    struct stat left;
    what = otherThan(fromDir, from, *replaced, &left);
    if (!what.empty() && what != "nothing") {
      undo();
      return another(toPlace, what);
    }
    if (what.empty() && leftAtFrom != nullptr) *leftAtFrom = left;
  } else if (done == Done::kSetAside && leftAtFrom != nullptr) {
    struct stat left;
    if (::fstatat(fromDir, from.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(left, *replaced))
      *leftAtFrom = left;
  }
  if (!mayChangeFirm()) {
    undo();
    stopFirmTaken();
  }
  return 0;
}

int removeWrittenAt(int dir, const std::string& name, const std::string& place, const struct stat& own,
                    InTheWay* met, bool stopWhenTaken) {
  forgetKeptFolders();
  tRefused.clear();
  const auto another = [&](const std::string& what) {
    tRefused = place;
    if (met != nullptr) {
      met->place = place;
      met->what = what;
    }
    return EEXIST;
  };
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!sameFile(st, own)) {
    const std::string kind = standingKind(dir, name, true, false);
    return another(kind.empty() ? "another file" : kind);
  }
  const std::string aside = asideName(name);
  if (stopWhenTaken) requireFirm();
  else if (!mayChangeFirm()) return ECANCELED;
  if (const int e = renameNoReplaceAt(dir, name.c_str(), dir, aside.c_str()); e != 0) return e;
  const auto putBack = [&] { renameNoReplaceAt(dir, aside.c_str(), dir, name.c_str()); };
  if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, own)) {
    const std::string kind = standingKind(dir, aside, true, false);
    putBack();
    return another(kind.empty() ? "another file" : kind);
  }
  if (!mayChangeFirm()) {
    putBack();
    if (!stopWhenTaken) return ECANCELED;
    stopFirmTaken();
  }
  return ::unlinkat(dir, aside.c_str(), 0) == 0 ? 0 : errno;
}

int takeBackMadeAt(int dir, const std::string& name, const std::string& place, const struct stat& own) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!sameFile(st, own)) return EEXIST;
  atUse("take back", place);
  const std::string aside = asideName(name);
  if (const int e = renameNoReplaceAt(dir, name.c_str(), dir, aside.c_str()); e != 0) return e;
  if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, own)) {
    renameNoReplaceAt(dir, aside.c_str(), dir, name.c_str());
    return EEXIST;
  }
  return ::unlinkat(dir, aside.c_str(), 0) == 0 ? 0 : errno;
}

std::vector<LinkFound> findLinksBeneath() {
  std::vector<LinkFound> out;
  Fd top(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() >= 0) findIn(top.get(), "", 0, &out);
  return out;
}

// ---- the links on a run's own paths ----------------------------------------

namespace {

// The components of a program path relative to the data folder; false when
// it leaves the folder (rooted, a drive, "..").
bool relativeParts(const std::string& path, std::vector<std::string>* parts) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.empty() || separator(path.front()) || path.find(':') != std::string::npos) return false;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !separator(path[j])) ++j;
    std::string part = path.substr(i, j - i);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(std::move(part));
    i = j + 1;
  }
  return true;
}

// Walks the folders of parts from the data folder, never through a link;
// the folder reached (or -1; *place its program form, as on the disk) and,
// where a link was met, it is added to out.
int walkFolders(const std::vector<std::string>& parts, size_t count, std::string* place,
                std::vector<LinkFound>* out) {
  Fd cur(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  place->clear();
  for (size_t i = 0; i < count && cur.get() >= 0; ++i) {
    const std::string name = nameIn(cur.get(), parts[i]);
    *place = joinPlace(*place, name);
    struct stat st;
    if (::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      out->push_back(LinkFound{*place, true});
      return -1;
    }
    if (!S_ISDIR(st.st_mode)) return -1;
    cur.reset(::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return cur.release();
}

}  // namespace

std::vector<LinkFound> findLinksOnPaths(const std::vector<std::string>& patterns,
                                        const std::vector<std::string>& trees) {
  std::vector<LinkFound> found;
  for (const std::string& pattern : patterns) {
    std::vector<std::string> parts;
    if (!relativeParts(pattern, &parts) || parts.empty()) continue;
    std::string folderPlace;
    Fd dir(walkFolders(parts, parts.size() - 1, &folderPlace, &found));
    if (dir.get() < 0) continue;
    const int dup = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (d == nullptr) {
      if (dup >= 0) ::close(dup);
      continue;
    }
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      const std::string n(e->d_name);
      if (n != "." && n != ".." && matchWildcard(n, parts.back())) names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
      struct stat st;
      if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string place = joinPlace(folderPlace, n);
      if (S_ISLNK(st.st_mode)) {
        struct stat target;
        const bool toFolder = ::fstatat(dir.get(), n.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        if (!toFolder) found.push_back(LinkFound{place, true});
      } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        found.push_back(LinkFound{place, false});
      }
    }
  }
  for (const std::string& tree : trees) {
    std::vector<std::string> parts;
    if (!relativeParts(tree, &parts) || parts.empty()) continue;
    std::string parentPlace;
    Fd parent(walkFolders(parts, parts.size() - 1, &parentPlace, &found));
    if (parent.get() < 0) continue;
    const std::string name = nameIn(parent.get(), parts.back());
    const std::string place = joinPlace(parentPlace, name);
    struct stat st;
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      found.push_back(LinkFound{place, true});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    Fd sub(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() >= 0) findIn(sub.get(), place, 1, &found);
  }
  // Each place once, in order.
  std::sort(found.begin(), found.end(), [](const LinkFound& a, const LinkFound& b) { return a.place < b.place; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const LinkFound& a, const LinkFound& b) { return a.place == b.place; }),
              found.end());
  return found;
}

}  // namespace vr
