#include "core/vrfileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/vrbeneath.h"
#include "core/vrerr.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "platform/vrfind.h"
#include "platform/vrpath.h"
#include "platform/vrresource.h"
#include "platform/vrwinerr.h"

namespace vr {

namespace {

constexpr const char* kSource = "vrfileutil";

std::atomic<void (*)()> engineHandleRelease{nullptr};

// The one slot of setCWD.
std::string savedCwd;

inline bool isSep(char c) { return c == '\\' || c == '/'; }

char sepFor(const std::string& path) {
  return (path.find('/') != std::string::npos && path.find('\\') == std::string::npos) ? '/' : '\\';
}

int report(int code, int16_t location, const std::string& text) {
  setErrorSourceFile(kSource);
  return errorHandlerBase(code, location, text.c_str(), true);
}

std::string currentFolder() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::string();
  return buf.data();
}

// Applies the bare-drive and trailing-separator rules of the access tests;
// false when the path is refused.
bool accessPath(const char* path, size_t maxLen, std::string* out) {
  if (path == nullptr || *path == '\0') return false;
  std::string p(path);
  if (p.size() > maxLen) return false;
  if (p.size() == 2 && p[1] == ':') {
    const char d = static_cast<char>(p[0] >= 'a' && p[0] <= 'z' ? p[0] - 32 : p[0]);
    if (d < 'A' || d > 'Z') return false;
    p += ".";  // the drive's current folder
  } else if (p.size() > 1 && isSep(p.back()) && !(p.size() == 3 && p[1] == ':')) {
    p.pop_back();  // a folder named with its trailing separator
  }
  *out = p;
  return true;
}

int accessNative(const std::string& programPath, int how) {
  std::string native;
  if (!resolveExisting(programPath, &native)) return -1;
  return ::faccessat(AT_FDCWD, native.c_str(), how, AT_EACCESS) == 0 ? 0 : -1;
}

}  // namespace

namespace {

// Moves src to dst without ever replacing dst: atomically where the file
// system can, else by link and unlink, and across file systems by copying.
// 0 or an errno.
int copyThenRemove(const std::string& src, const std::string& dst) {
  int in = openBeneath(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EXDEV : errno;
    ::close(in);
    return e;
  }
  // Made through real folders only; the moved file keeps its mode and group.
  int out = openBeneath(dst, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  int err = keepMode(out, st) ? 0 : errno;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    err = durable::writeAll(out, buf.data(), static_cast<size_t>(n));
    if (err != 0) break;
  }
  if (err == 0) err = durable::syncFile(out);
  if (err == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  // The copy's name must be durable before the source can go.
  if (err == 0) err = syncFolderOf(dst);
  if (err != 0) {
    unlinkBeneath(dst);  // only the copy made here
    return err;
  }
  return unlinkBeneath(src);  // both exist on failure: nothing lost
}

int moveNoReplace(const std::string& src, const std::string& dst) {
  // A file system without the no-replace rename is met inside
  // renameBeneath, never with a second name on the file.
  const int e = renameBeneath(src, dst, RENAME_NOREPLACE);
  if (e == 0) return 0;
  if (e == EXDEV) return copyThenRemove(src, dst);
  return e;
}

// Expands the one integer conversion of tmpl with n; false when tmpl does not
// hold exactly one (%d, %i or %u with flags and width) besides "%%".
bool expandTemplate(const char* tmpl, int n, std::string* out) {
  out->clear();
  int conversions = 0;
  for (const char* p = tmpl; *p; ++p) {
    if (*p != '%') {
      out->push_back(*p);
      continue;
    }
    if (p[1] == '%') {
      out->push_back('%');
      ++p;
      continue;
    }
    std::string format = "%";
    const char* q = p + 1;
    while (*q && std::strchr("-+ 0#", *q)) format.push_back(*q++);
    while (*q >= '0' && *q <= '9') format.push_back(*q++);
    if (*q != 'd' && *q != 'i' && *q != 'u') return false;
    if (++conversions > 1 || format.size() > 8) return false;
    format.push_back('d');
    char buf[64];
    std::snprintf(buf, sizeof buf, format.c_str(), n);
    out->append(buf);
    p = q;
  }
  return conversions == 1;
}

struct SplitParts {
  std::string drive, dir, name, ext;
};

// The C runtime's _splitpath.
SplitParts splitPath(const char* path) {
  SplitParts s;
  if (path == nullptr) return s;
  std::string p(path);
  size_t at = 0;
  if (p.size() >= 2 && p[1] == ':') {
    s.drive = p.substr(0, 2);
    at = 2;
  }
  size_t lastSep = std::string::npos;
  for (size_t i = at; i < p.size(); ++i) {
    if (isSep(p[i])) lastSep = i;
  }
  if (lastSep != std::string::npos) {
    s.dir = p.substr(at, lastSep + 1 - at);
    at = lastSep + 1;
  }
  std::string rest = p.substr(at);
  size_t dot = rest.rfind('.');
  if (dot != std::string::npos) {
    s.name = rest.substr(0, dot);
    s.ext = rest.substr(dot);
  } else {
    s.name = rest;
  }
  return s;
}

// Native absolute path of a program path, "." and ".." taken out lexically.
// Empty for a path on an unmapped drive.
std::string absoluteNative(const std::string& path) {
  std::string native = toNativePath(path);
  if (native.empty()) return native;
  if (native[0] != '/') native = currentFolder() + "/" + native;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= native.size()) {
    size_t j = native.find('/', i);
    if (j == std::string::npos) j = native.size();
    std::string part = native.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

}  // namespace

// ---------------------------------------------------------------------------

int vrAccess(const char* path, int mode) {
  VR_TRACE("vrAccess");
  std::string p;
  if (!accessPath(path, kVrMaxPath - 1, &p)) return -1;
  int how;
  switch (mode) {
    case 0: how = F_OK; break;
    case 2: how = W_OK; break;
    case 4: how = R_OK; break;
    case 6: how = R_OK | W_OK; break;
    default: return -1;
  }
  return accessNative(p, how);
}

int vrAccess(const char* path, uint32_t rights) {
  VR_TRACE("vrAccess.2");
  std::string p;
  if (!accessPath(path, kVrMaxPath - 1, &p)) return -1;
  const bool all = (rights & GENERIC_ALL) != 0;
  const bool read = all || (rights & (FILE_READ_DATA | GENERIC_READ)) != 0;
  const bool write = all || (rights & (FILE_WRITE_DATA | GENERIC_WRITE)) != 0;
  const bool exec = all || (rights & (FILE_EXECUTE | GENERIC_EXECUTE)) != 0;
  if (rights == 0) return accessNative(p, F_OK);
  if (read && write && accessNative(p, R_OK | W_OK) != 0 && !isDirectory(p)) return -1;
  // The rights check proper: the kernel's answer for this process.
  std::string native;
  if (!resolveExisting(p, &native)) return -1;
  int how = (read ? R_OK : 0) | (write ? W_OK : 0) | (exec ? X_OK : 0);
  if (how == 0) how = F_OK;
  if (::faccessat(AT_FDCWD, native.c_str(), how, AT_EACCESS) == 0) return 0;
  const int e = errno;
  return (e == EACCES || e == EPERM || e == EROFS || e == ENOENT || e == ENOTDIR || e == ETXTBSY)
             ? -1
             : -2;
}

bool vrFileExists(const char* path) {
  VR_TRACE("vrFileExists");
  return vrAccess(path, 0) == 0;
}

bool ValidPath(const char* folder, int mode, std::string& message) {
  VR_TRACE("ValidPath");
  if (mode != 1) return true;
  const std::string dir(folder != nullptr ? folder : "");
  // The probe is always a file of our own making: an existing "vrx.$$$"
  // belongs to someone else and is neither opened nor removed; a free
  // "vrx<n>.$$$" stands in for it.
  std::string probe = dir + "vrx.$$$";
  int fd = vrCreateFile(probe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, 0);
  if (fd < 0 && getLastError() == WIN_ERROR_FILE_EXISTS) {
    char name[kVrMaxPath] = {};
    fd = vrMakeUnique((dir + "vrx%d.$$$").c_str(), name, true);
    probe = name;
  }
  if (fd < 0) {
    message = getLastError() == WIN_ERROR_DISK_FULL ? diskFullText(dir, "try again")
                                                    : "Path entered does not exist or insufficient privileges.";
    return false;
  }
  ::close(fd);
  unlinkBeneath(probe);
  return true;
}

bool isDiskFullError(int err) { return err == ENOSPC || err == EDQUOT; }

std::string diskFullText(const std::string& folder, const std::string& next) {
  std::string where = folder.empty() ? vrGetCWD() : resolvePath(folder);
  if (where.empty()) where = folder;
  if (!where.empty() && where[0] != '/' && !folder.empty()) where = vrGetCWD() + where;
  while (where.size() > 1 && (where.back() == '/' || where.back() == '\\')) where.pop_back();
  return "The disk that holds " + where +
         " is full: there is no room on it for more data or for more files.  Free space on that disk: delete "
         "or move files you no longer need from it, then " +
         next + ".";
}

BlockedFolder blockedFolderOnWay(const std::string& programPath) {
  BlockedFolder blocked;
  if (programPath.empty() || !isBeneath(programPath)) return blocked;
  std::string built;
  size_t i = 0;
  while (i < programPath.size()) {
    size_t j = i;
    while (j < programPath.size() && !isSep(programPath[j])) ++j;
    if (j > i) {
      built += (built.empty() ? "" : "\\") + programPath.substr(i, j - i);
      // Each level above was listed and entered: this one is found whatever
      // the case of its name, or is not there.
      std::string native;
      struct stat st;
      if (!resolveExisting(built, &native) || ::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return blocked;
      blocked.list = ::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0;
      blocked.enter = ::faccessat(AT_FDCWD, native.c_str(), X_OK, AT_EACCESS) != 0;
      if (blocked.list || blocked.enter) {
        // Named as on disk, relative to the data folder.
        const std::string cwd = vrGetCWD();
        if (native.size() > cwd.size() && native.compare(0, cwd.size(), cwd) == 0)
          native.erase(0, cwd.size());
        blocked.place = toProgramPath(native);
        return blocked;
      }
    }
    i = j + 1;
  }
  return blocked;
}

std::string blockedFolderText(const BlockedFolder& blocked) {
  if (blocked.list && blocked.enter)
    return "cannot be looked into or entered: your user account may neither list what it holds nor open anything "
           "in it";
  if (blocked.list) return "cannot be looked into: your user account may not list what it holds";
  return "cannot be entered: your user account may not open anything in it";
}

int vrMakeDir(const char* path) {
  VR_TRACE("vrMakeDir");
  if (path == nullptr || *path == '\0') return 0;
  const std::string p(path);
  std::string built;
  int failed = 0;  // the error of a level that could not be made
  size_t i = 0;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    built = p.substr(0, 2);
    i = 2;
  } else if (isSep(p[0])) {
    built = p.substr(0, 1);
    i = 1;
  }
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && !isSep(p[j])) ++j;
    if (j > i) {
      built += p.substr(i, j - i);
      // Failures are expected (the level exists, or is a drive or server).
      // Below the data folder a level is made only inside real folders; a
      // level made here lasts only once its parent folder is synced (a file
      // moved into it is durable only with it).
      const int made = makeDirBeneath(built);
      if (made == 0) syncFolderOf(resolvePath(built));
      else if (made != EEXIST) failed = made;
      built.push_back(j < p.size() ? p[j] : '\\');
    }
    i = j + 1;
  }
  std::string check = p;
  if (check.size() > 1 && isSep(check.back())) check.pop_back();
  // A link in the folder's place is no folder of ours.
  const int fd = openBeneath(check, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (failed != 0) errno = failed;
    return -1;
  }
  ::close(fd);
  return 0;
}

bool vrRemove(const char* path, uint32_t flags) {
  VR_TRACE("vrRemove");
  if (path == nullptr || *path == '\0') return true;
  const std::string native = resolvePath(path);
  // Below the data folder through real folders only.
  int e = native.empty() ? ENOENT : unlinkBeneath(native);
  if (e == 0) {
    // Gone for good only once its folder is synced.
    e = syncFolderOf(native);
    if (e == 0) return true;
  }
  uint32_t win = winErrorFromErrno(e);
  if (e == ENOENT) {
    // A missing file is gone; a missing folder on the way is a failure.
    const std::string parent = pathParent(path);
    win = (parent.empty() || isDirectory(parent)) ? WIN_ERROR_FILE_NOT_FOUND : WIN_ERROR_PATH_NOT_FOUND;
  }
  setLastError(win);
  if (win == WIN_ERROR_FILE_NOT_FOUND) return true;
  setLastErrorFileName(path);
  if (!(flags & VRREMOVE_QUIET)) {
    if (win == WIN_ERROR_ACCESS_DENIED) {
      report(1030, 0, fmt("filename %s", path));
    } else {
      report(1150, 0, fmt("filename %s, errCode=%d", path, static_cast<int>(win)));
    }
  }
  return false;
}

int vrMoveFile(const char* oldPath, const char* newPath, uint32_t flags) {
  VR_TRACE("vrMoveFile");
  const std::string from(oldPath != nullptr ? oldPath : "");
  const std::string to(newPath != nullptr ? newPath : "");
  setLastErrorFileName(from);
  std::string src;
  if (!resolveExisting(from, &src)) return (flags & VRMOVE_MISSING_IS_2) ? 2 : 0;
  std::string text =
      fmt("oldFile:\"%s\", newFile:\"%s\", flags:%ld", from.c_str(), to.c_str(), static_cast<long>(flags));

  std::string existing;
  bool sameFile = false;
  bool replace = false;
  if (resolveExisting(to, &existing)) {
    struct stat a, b;
    sameFile = ::stat(src.c_str(), &a) == 0 && ::stat(existing.c_str(), &b) == 0 &&
               a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (sameFile) {
      // The same file under another spelling: a rename of its case.
    } else if (flags & VRMOVE_REPLACE) {
      // Renamed over the target in one step below: the name never goes
      // missing, whenever the program is stopped.
      replace = true;
    } else {
      setLastError(WIN_ERROR_FILE_EXISTS);
      if (flags & VRMOVE_QUIET) return static_cast<int>(WIN_ERROR_FILE_EXISTS);
      report(1050, 1, text);
      // The move below is still tried; it never replaces the target.
    }
  }
  std::string dst;
  if (sameFile) {
    const std::string parent = pathParent(to);
    dst = (parent.empty() ? std::string() : resolvePath(parent) + "/") + pathFileName(to);
  } else {
    dst = resolvePath(to);
  }
  int e = 0;
  // Below the data folder both names are reached through real folders
  // only: a folder another user swapped for a link is refused.
  if (sameFile) {
    e = renameBeneath(src, dst);
  } else if (replace) {
    // The target's name on disk (dst) is the one replaced; the file then
    // takes the spelling asked for.
    const std::string parent = pathParent(to);
    const std::string asked = (parent.empty() ? std::string() : resolvePath(parent) + "/") + pathFileName(to);
    e = renameBeneath(src, dst);
    if (e == 0 && asked != dst) renameBeneath(dst, asked);
    if (e == EXDEV) {
      // Another file system: the target goes first, then the copy is made.
      vrRemove(to.c_str(), (flags & VRMOVE_QUIET) ? VRREMOVE_QUIET : 0);
      e = moveNoReplace(src, asked);
    }
  } else {
    e = moveNoReplace(src, dst);
  }
  // The move durable: both folders' entries synced before it counts as
  // done (a failed sync is a failed move: the caller must not go on as if
  // the move were safe).
  if (e == 0) e = durable::syncRenamed(src, dst);
  if (e == 0) return 0;
  // A folder on either side that is a link is named.
  const std::string linked = linkRefusedPlace();
  if (!linked.empty()) text += fmt(", a link at \"%s\"", linked.c_str());
  // The source was there, so a missing name is the target's folder.
  const uint32_t win = e == ENOENT ? WIN_ERROR_PATH_NOT_FOUND : winErrorFromErrno(e);
  setLastError(win);
  if (flags & VRMOVE_QUIET) return static_cast<int>(win);
  report(1050, 2, text);
  // Reported and gone on with: the caller still learns that nothing moved.
  return static_cast<int>(win);
}

void setEngineHandleRelease(void (*release)()) {
  VR_TRACE("setEngineHandleRelease");
  engineHandleRelease = release;
}

int vrCreateFile(const char* name, uint32_t desiredAccess, uint32_t /*shareMode*/, void* /*security*/,
                 uint32_t disposition, uint32_t /*flagsAndAttributes*/, int /*templateFile*/) {
  VR_TRACE("vrCreateFile");
  if (name == nullptr || *name == '\0') {
    setLastError(WIN_ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool all = (desiredAccess & GENERIC_ALL) != 0;
  const bool rd = all || (desiredAccess & (GENERIC_READ | FILE_READ_DATA)) != 0;
  const bool wr = all || (desiredAccess & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
  int flags = wr ? (rd ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
      setLastError(WIN_ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  auto attempt = [&]() -> int {
    const bool existed = pathExists(name);
    int fd = openBeneath(name, flags, 0666);  // never through a link
    if (fd < 0) {
      setLastError(winErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);  // a folder is not a file
      setLastError(WIN_ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    setLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                     ? WIN_ERROR_ALREADY_EXISTS
                     : 0);
    return fd;
  };
  int fd = attempt();
  if (fd < 0) {
    if (void (*release)() = engineHandleRelease.load(); release != nullptr) {
      const uint32_t first = getLastError();
      release();
      fd = attempt();
      if (fd < 0 && getLastError() == 0) setLastError(first);
    }
  }
  return fd;
}

int vrMakeUnique(const char* tmpl, char* outName, bool quiet) {
  VR_TRACE("vrMakeUnique");
  std::string name;
  bool valid = tmpl != nullptr;
  for (int n = 0; valid && n < 1000; ++n) {
    if (!expandTemplate(tmpl, n, &name)) {
      valid = false;
      break;
    }
    if (outName != nullptr) copyN(outName, name.c_str(), kVrMaxPath - 1);
    if (vrAccess(name.c_str(), 0) == 0) continue;
    int fd = vrCreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, 0);
    if (fd >= 0) return fd;
  }
  if (!quiet) {
    setLastErrorFileName(valid ? name : std::string(tmpl != nullptr ? tmpl : ""));
    report(1040, 0, "");
  }
  return INVALID_HANDLE_VALUE;
}

void emptyDirectory(const std::string& folder, bool removeFolder) {
  VR_TRACE("emptyDirectory");
  if (folder.empty() || folder == "\\" || folder == "/" || folder == ".\\" || folder == "./" ||
      folder.find("..") != std::string::npos) {
    report(2005, 0, "");
    return;  // never empties the root, the current folder or a folder above
  }
  std::string slashed = folder;
  for (char& c : slashed) {
    if (c == '/') c = '\\';
  }
  auto endsWith = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return slashed.size() >= n && slashed.compare(slashed.size() - n, n, tail) == 0;
  };
  if (findNoCase(folder.c_str(), "VRXTemp") == nullptr && !endsWith("VLSYSTEM\\ATTIDX") &&
      !endsWith("VLSYSTEM\\DOCIDX")) {
    report(1180, 0, fmt("Path=\"%s\"", folder.c_str()));
    return;
  }
  const std::string dir = fixPath(folder, true);
  std::vector<FindData> entries;
  if (findFiles(dir + "*", &entries)) {
    for (const FindData& e : entries) {
      if (e.isDirectory()) continue;  // "." and ".." are folders too
      vrRemove((dir + e.fileName).c_str(), VRREMOVE_QUIET);
    }
  }
  if (removeFolder) removeDirBeneath(folder);  // only when empty
}

bool writeResourceToFile(uint32_t id, const char* target, const char* type) {
  const EmbeddedResource* r = findResource(id, type != nullptr ? type : "");
  if (r == nullptr || target == nullptr) return false;
  // Never through a link another user planted at the name.
  int fd = openBeneath(target, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  bool ok = durable::writeAll(fd, r->data, r->size) == 0 && durable::syncFile(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

int setAppDataAccess(const std::string& folder, int kind) {
  if (!isDirectory(folder) && vrMakeDir(folder.c_str()) != 0) return -1;
  if (kind != 0 && kind != 1) return -1;
  // Other users are never given access to the per-user folder; only its
  // owner's own rights are repaired.
  std::string native;
  if (!resolveExisting(folder, &native)) return -1;
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return static_cast<int>(winErrorFromErrno(errno));
  if ((st.st_mode & S_IRWXU) != S_IRWXU && ::chmod(native.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
    return static_cast<int>(winErrorFromErrno(errno));
  return 0;
}

std::string fixPath(const std::string& path, bool want) {
  VR_TRACE("fixPath");
  if (path.empty()) return path;
  std::string out = path;
  if (isSep(out.back())) {
    if (!want) out.pop_back();
  } else if (want) {
    out.push_back(sepFor(out));
  }
  return out;
}

void fixLocalPath(std::string& path) {
  VR_TRACE("fixLocalPath");
  if (path.empty()) return;
  std::string full = absoluteNative(fixPath(path, true));
  if (full.empty()) return;  // an unmapped drive: left as given, its use fails
  full += "/";
  if (full == "//") full = "/";
  std::string longName;
  getLongPathName(full, longName);
  path = longName;
}

int getLongPathName(const std::string& path, std::string& out) {
  VR_TRACE("getLongPathName");
  const bool trailing = !path.empty() && isSep(path.back());
  std::string native;
  if (path.empty() || !resolveExisting(path, &native)) {
    out = path;
    return 0;
  }
  std::string result = absoluteNative(native);
  if (trailing && result != "/") result.push_back('/');
  out = result;
  return static_cast<int>(out.size());
}

bool makeSubdirRelative(std::string& path, const std::string& base) {
  VR_TRACE("makeSubdirRelative");
  if (path.empty()) path = vrGetCWD();
  std::string b = base;
  std::string p = path;
  fixLocalPath(b);
  fixLocalPath(p);
  if (b.empty() || p.size() < b.size() || !sameNameNoCase(std::string_view(p).substr(0, b.size()), b))
    return false;
  path = p.substr(b.size());
  return true;
}

std::string getNameComponent(const char* path, int selector) {
  VR_TRACE("getNameComponent");
  const SplitParts s = splitPath(path);
  switch (selector) {
    case 0: return s.ext;
    case 1: return s.name;
    case 2: return s.dir;
    case 3: return s.drive;
    default: return std::string();
  }
}

std::string extension(const char* path) {
  VR_TRACE("extension");
  return getNameComponent(path, 0);
}

std::string filename(const char* path) {
  VR_TRACE("filename");
  const SplitParts s = splitPath(path);
  return s.name + s.ext;
}

std::string dirname(const char* path) {
  VR_TRACE("dirname");
  const SplitParts s = splitPath(path);
  return s.drive + s.dir;
}

bool validShortFname(const char* name) {
  VR_TRACE("validShortFname");
  if (name == nullptr) return true;
  static const char kForbidden[] = " \\.=|^~[]{}:><,+;?*$#&/@!%()-'\"`";
  if (std::strlen(name) >= 9) return false;
  for (const char* p = name; *p; ++p) {
    if (std::strchr(kForbidden, *p) != nullptr) return false;
  }
  return true;
}

std::string vrGetCWD() {
  VR_TRACE("vrGetCWD");
  return fixPath(currentFolder(), true);
}

void setCWD(const char* path) {
  VR_TRACE("setCWD");
  savedCwd = currentFolder();
  if (path == nullptr || *path == '\0') return;
  std::string p(path);
  if (p.size() > 1 && isSep(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  if (::chdir(resolvePath(p).c_str()) != 0) {
    // Failures are ignored, as the callers expect.
  }
}

void restoreCWD() {
  VR_TRACE("restoreCWD");
  if (!savedCwd.empty() && ::chdir(savedCwd.c_str()) != 0) {
    // Failures are ignored.
  }
}

bool vrGetDiskInfo(const char* path, DiskInfo* out) {
  VR_TRACE("vrGetDiskInfo");
  std::string where = ".";
  if (path != nullptr && std::strlen(path) >= 2) {
    if (out != nullptr) *out = DiskInfo();
    const std::string p(path);
    const bool driveRoot = p[1] == ':' && (p.size() == 2 || (p.size() == 3 && isSep(p[2])));
    // The drive's root, else the path, whose nearest existing folder is on
    // the volume that would hold it.
    where = driveRoot ? toNativePath(p.substr(0, 2) + "\\") : resolvePath(p);
    if (where.empty()) {
      setLastError(WIN_ERROR_PATH_NOT_FOUND);  // an unmapped drive
      return false;
    }
    struct stat st;
    while (!driveRoot && ::stat(where.c_str(), &st) != 0) {
      const size_t cut = where.find_last_of('/');
      if (cut == std::string::npos) {
        where = ".";
        break;
      }
      where = cut == 0 ? "/" : where.substr(0, cut);
    }
  }
  // Only the asked volume answers; when it cannot, that is a failure.
  struct statvfs vfs;
  if (::statvfs(where.c_str(), &vfs) != 0) return false;
  if (out != nullptr) {
    const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    out->availableToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    out->totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    out->freeBytes = static_cast<uint64_t>(vfs.f_bfree) * unit;
  }
  return true;
}

double getDiskSpaceRemaining(const std::string& path) {
  VR_TRACE("getDiskSpaceRemaining");
  DiskInfo info;
  if (!vrGetDiskInfo(path.c_str(), &info)) return -1.0;
  return static_cast<double>(info.availableToCaller);
}

double fileSizeNoOpen(const char* path) {
  VR_TRACE("fileSizeNoOpen");
  if (path == nullptr || *path == '\0') return -1.0;
  std::vector<FindData> found;
  if (!findFiles(path, &found)) return -1.0;
  return static_cast<double>(found.front().sizeHigh) * 4294967296.0 + found.front().sizeLow;
}

}  // namespace vr
