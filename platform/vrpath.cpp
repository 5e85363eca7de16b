#include "platform/vrpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/vrkeptlisting.h"

namespace vr {

namespace {

inline bool isSep(char c) { return c == '\\' || c == '/'; }

inline char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The folder standing for the root of drive letter d; empty when the drive
// is not mapped.
std::string driveRoot(char d) {
  char var[] = "VRX_DRIVE_X";
  var[10] = static_cast<char>(d >= 'a' && d <= 'z' ? d - 32 : d);
  const char* mapped = std::getenv(var);
  if (mapped != nullptr && *mapped != '\0') {
    std::string root(mapped);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  return std::string();
}

// Splits the native path into its root ("/" or "") and components.
void splitNative(const std::string& native, std::string* root, std::vector<std::string>* parts) {
  size_t i = 0;
  if (!native.empty() && native[0] == '/') {
    *root = "/";
    i = 1;
  } else {
    root->clear();
  }
  while (i < native.size()) {
    size_t j = native.find('/', i);
    if (j == std::string::npos) j = native.size();
    if (j > i) parts->emplace_back(native, i, j - i);
    i = j + 1;
  }
}

std::string join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

bool entryExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The folders a FolderListingScope keeps, by their native path.
struct KeptFolder {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  struct timespec ctime = {};
  std::vector<std::string> names;
  // Each name with its ASCII letters folded, to the first of its case
  // variants in byte order.
  std::unordered_map<std::string, std::string> byFolded;
};
struct KeptFolders {
  int depth = 0;
  std::unordered_map<std::string, std::unique_ptr<KeptFolder>> folders;
};
thread_local KeptFolders tKept;

std::string foldedName(std::string_view n) {
  std::string s(n);
  for (char& c : s) c = foldAscii(c);
  return s;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The kept folder native, read anew where it changed; null when no scope is
// alive or the folder cannot be read.
const KeptFolder* keptFolder(const std::string& nativeIn) {
  if (tKept.depth == 0) return nullptr;
  const std::string native = nativeIn.empty() ? std::string(".") : nativeIn;
  struct stat st;
  if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  std::unique_ptr<KeptFolder>& kept = tKept.folders[native];
  if (kept && kept->dev == st.st_dev && kept->ino == st.st_ino && sameTime(kept->mtime, st.st_mtim) &&
      sameTime(kept->ctime, st.st_ctim))
    return kept.get();
  kept.reset();
  DIR* d = ::opendir(native.c_str());
  if (d == nullptr) return nullptr;
  noteCaseListing();
  auto folder = std::make_unique<KeptFolder>();
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") {
      folder->names.emplace_back(n);
      auto [it, added] = folder->byFolded.emplace(foldedName(n), std::string(n));
      if (!added && n < it->second) it->second = std::string(n);
    }
    errno = 0;
  }
  const bool whole = errno == 0;
  ::closedir(d);
  if (!whole) return nullptr;
  // The folder's change time has the steps of the kernel's coarse clock: a
  // folder changed within the step it is read in may change again without
  // its time moving, and its listing is used once, never kept.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const bool settled = st.st_ctim.tv_sec < now.tv_sec ||
                       (st.st_ctim.tv_sec == now.tv_sec && st.st_ctim.tv_nsec < now.tv_nsec);
  folder->dev = st.st_dev;
  folder->ino = settled ? st.st_ino : 0;  // else compared with no status it can match
  folder->mtime = st.st_mtim;
  folder->ctime = st.st_ctim;
  kept = std::move(folder);
  return kept.get();
}

// Finds name in folder dir ("" for the working folder) whatever its case.
// Returns false when there is no such entry; *listed tells whether the
// folder was read whole (false when it could not be opened).
bool findNoCase(const std::string& dir, const std::string& name, std::string* found, bool* listed) {
  *listed = false;
  if (const KeptFolder* kept = keptFolder(dir)) {
    *listed = true;
    const auto it = kept->byFolded.find(foldedName(name));
    if (it == kept->byFolded.end()) return false;
    *found = it->second;
    return true;
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  *listed = true;
  noteCaseListing();
  bool any = false;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (sameNameNoCase(n, name) && (!any || n < *found)) {
      *found = std::string(n);
      any = true;
    }
  }
  ::closedir(d);
  return any;
}

// Resolves as many leading components as exist. *complete is true when the
// whole path exists; *leafAbsent when every component but the last exists
// and the last was looked for in its folder's whole listing and found in
// no case.
std::string resolveNative(const std::string& native, bool* complete, bool* leafAbsent = nullptr) {
  if (leafAbsent != nullptr) *leafAbsent = false;
  std::string root;
  std::vector<std::string> parts;
  splitNative(native, &root, &parts);
  std::string cur = root;
  bool ok = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (!ok || part == "." || part == "..") {
      cur = join(cur, part);
      if (ok && !entryExists(cur)) ok = false;
      continue;
    }
    std::string exact = join(cur, part);
    if (entryExists(exact)) {
      cur = std::move(exact);
      continue;
    }
    std::string found;
    bool listed = false;
    if (findNoCase(cur, part, &found, &listed)) {
      cur = join(cur, found);
    } else {
      cur = std::move(exact);
      ok = false;
      if (leafAbsent != nullptr) *leafAbsent = listed && i + 1 == parts.size();
    }
  }
  if (cur.empty()) cur = native.empty() ? std::string() : std::string(".");
  if (complete != nullptr) *complete = ok;
  return cur;
}

bool statPath(std::string_view programPath, struct stat* st) {
  std::string native;
  if (!resolveExisting(programPath, &native)) return false;
  return ::stat(native.c_str(), st) == 0;
}

}  // namespace

bool sameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

std::string toNativePath(std::string_view p) {
  std::string out;
  if (p.empty()) return out;
  size_t i = 0;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // "\\server\share\..." : the share is mounted at /server/share.
    out = "/";
    i = 2;
  } else if (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == ':') {
    if (p.size() >= 3 && isSep(p[2])) {
      out = driveRoot(p[0]);
      if (out.empty()) return out;  // an unmapped drive has no Linux path
      if (out.back() != '/') out.push_back('/');
      i = 3;
    } else {
      i = 2;  // "C:name": relative to the working folder
    }
  } else if (isSep(p[0])) {
    out = "/";
    i = 1;
  }
  for (; i < p.size(); ++i) {
    char c = p[i];
    if (isSep(c)) {
      if (!out.empty() && out.back() == '/') continue;
      out.push_back('/');
    } else {
      out.push_back(c);
    }
  }
  if (out.empty()) out = ".";
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

namespace {
thread_local uint64_t tCaseListings = 0;
}  // namespace

uint64_t caseListingsRead() { return tCaseListings; }
void noteCaseListing() { ++tCaseListings; }

FolderListingScope::FolderListingScope() { ++tKept.depth; }

FolderListingScope::~FolderListingScope() {
  if (--tKept.depth == 0) tKept.folders.clear();
}

void forgetKeptFolders() {
  if (tKept.depth != 0) tKept.folders.clear();
}

const std::vector<std::string>* keptFolderNames(const std::string& native) {
  const KeptFolder* kept = keptFolder(native);
  return kept == nullptr ? nullptr : &kept->names;
}

std::string toProgramPath(std::string_view nativePath) {
  std::string out(nativePath);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string resolvePath(std::string_view programPath) {
  const std::string native = toNativePath(programPath);
  if (native.empty()) return native;
  return resolveNative(native, nullptr);
}

std::string resolvePath(std::string_view programPath, bool* leafAbsent) {
  const std::string native = toNativePath(programPath);
  *leafAbsent = false;
  if (native.empty()) return native;
  return resolveNative(native, nullptr, leafAbsent);
}

bool resolveExisting(std::string_view programPath, std::string* native) {
  const std::string converted = toNativePath(programPath);
  if (converted.empty()) return false;
  bool complete = false;
  std::string r = resolveNative(converted, &complete);
  if (!complete) return false;
  struct stat st;
  if (::stat(r.c_str(), &st) != 0) return false;  // dangling link
  if (native != nullptr) *native = std::move(r);
  return true;
}

bool pathExists(std::string_view programPath) { return resolveExisting(programPath, nullptr); }

bool isDirectory(std::string_view programPath) {
  struct stat st;
  return statPath(programPath, &st) && S_ISDIR(st.st_mode);
}

bool isRegularFile(std::string_view programPath) {
  struct stat st;
  return statPath(programPath, &st) && S_ISREG(st.st_mode);
}

namespace {
// The errno of a path without a Linux path: none given, or on an unmapped
// drive (ENOTDIR, the Windows "path not found").
int noPathErrno(std::string_view programPath) { return programPath.empty() ? ENOENT : ENOTDIR; }
}  // namespace

int openPath(std::string_view programPath, int flags, unsigned mode) {
  std::string native = resolvePath(programPath);
  if (native.empty()) {
    errno = noPathErrno(programPath);
    return -1;
  }
  return openNoWait(native, flags, mode);
}

int openNoWait(const std::string& native, int flags, unsigned mode) {
  const int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st;
  int e = 0;
  if (::fstat(fd, &st) != 0)
    e = errno;
  else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    e = ENXIO;
  else if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    e = errno;
  if (e != 0) {
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int readToEnd(int fd, std::string* out, size_t limit) {
  char buf[65536];
  while (out->size() <= limit) {
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno;
    if (k == 0) break;
    out->append(buf, static_cast<size_t>(k));
  }
  return 0;
}

bool readWholeFile(const std::string& native, std::string* out) {
  out->clear();
  const int fd = openNoWait(native, O_RDONLY);
  if (fd < 0) return false;
  const bool ok = readToEnd(fd, out) == 0;
  ::close(fd);
  return ok;
}

int fopenFlags(const char* mode, std::string* fdMode) {
  int flags = 0;
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return -1;
  }
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  fdMode->clear();
  for (const char* p = mode; *p; ++p)
    if (*p != 'x' && *p != 'e') fdMode->push_back(*p);
  return flags;
}

std::FILE* fopenNoWait(const std::string& native, const char* mode) {
  std::string m;
  const int flags = fopenFlags(mode, &m);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = openNoWait(native, flags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, m.c_str());
  if (f == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

std::FILE* fopenPath(std::string_view programPath, const char* mode) {
  std::string native = resolvePath(programPath);
  if (native.empty()) {
    errno = noPathErrno(programPath);
    return nullptr;
  }
  return fopenNoWait(native, mode);
}

std::string pathFileName(std::string_view p) {
  size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1])) --i;
  if (i == 0 && p.size() >= 2 && isDriveLetter(p[0]) && p[1] == ':') i = 2;
  return std::string(p.substr(i));
}

std::string pathParent(std::string_view p) {
  size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1])) --i;
  if (i == 0) {
    if (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == ':') return std::string(p.substr(0, 2));
    return std::string();
  }
  size_t end = i - 1;  // the separator
  // Keep the root separator: "\x" -> "\", "C:\x" -> "C:\".
  bool rootSep = end == 0 || (end == 2 && isDriveLetter(p[0]) && p[1] == ':');
  return std::string(p.substr(0, rootSep ? end + 1 : end));
}

}  // namespace vr
