/*
 * Turns folder entries into Windows-style records and selects them by Windows wildcard. A search
 * splits the program path into folder and last component, resolves the folder through the path
 * layer, tests the names against the pattern and takes a record only of a name that matches. The
 * free search lists the folder on each call, or takes the names a listing scope keeps, and passes
 * over entries it cannot look at. The cached search keeps listings and records between calls and
 * fails on an entry that is still there but unreadable. Both end in the same sort, which also
 * turns an empty result into the no-match error.
 */
#include "platform/vrfind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/vrkeptlisting.h"
#include "platform/vrpath.h"
#include "platform/vrwinerr.h"

namespace vr {

namespace {

inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Goes back only to the last '*' seen, letting it take one more character each time the rest
// fails. With "*ab" and "aab" the star first takes nothing, 'a' fits and the second 'a' fails
// against 'b'; the star then takes the first 'a' and "ab" fits the rest.
bool globNoCase(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0, starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && fold(p[pi]) == fold(s[si])))) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starS = si;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The name is used up here, so only trailing stars may have been left in the pattern.
  return pi == p.size();
}

// Windows file time of a Linux time.
uint64_t fileTime(const struct statx_timestamp& t) {
  constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
  // Time 0 of 1970 becomes 116444736000000000; nanoseconds below a full 100 are dropped.
  return static_cast<uint64_t>((t.tv_sec + kEpochDiff) * 10000000LL + t.tv_nsec / 100);
}

// On failure errno tells why, which FindCache::findFiles uses to tell a removed entry from an
// unreadable one. The record carries the name passed in, so a link keeps its own name beside its
// target's times and size.
bool fill(int dirFd, const char* pathOrName, std::string_view name, FindData* d) {
  constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
  struct statx sx;
  if (::statx(dirFd, pathOrName, AT_SYMLINK_NOFOLLOW, kMask, &sx) != 0) return false;
  bool linkedFolder = false;
  if (S_ISLNK(sx.stx_mode)) {
    // A link to a file stands for the file; a link to a folder is marked so
    // that no recursive search goes through it. A dangling link keeps its
    // own record.
    struct statx target;
    if (::statx(dirFd, pathOrName, 0, kMask, &target) == 0) {
      linkedFolder = S_ISDIR(target.stx_mode);
      sx = target;
    }
  }
  // Leaves room for the terminating zero: 259 bytes is the longest name that fits. The zeros come
  // from the fresh FindData below, as the copy adds none.
  if (name.size() >= sizeof d->fileName) {
    errno = ENAMETOOLONG;
    return false;
  }
  *d = FindData();
  if (S_ISDIR(sx.stx_mode)) {
    d->attributes = FILE_ATTRIBUTE_DIRECTORY | (linkedFolder ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
  } else {
    d->attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (!(sx.stx_mode & S_IWUSR)) d->attributes |= FILE_ATTRIBUTE_READONLY;
    d->sizeHigh = static_cast<uint32_t>(sx.stx_size >> 32);
    d->sizeLow = static_cast<uint32_t>(sx.stx_size & 0xFFFFFFFFu);
  }
  if (!name.empty() && name[0] == '.' && name != "." && name != "..")
    d->attributes |= FILE_ATTRIBUTE_HIDDEN;
  d->unixMode = sx.stx_mode;
  d->lastWriteTime = fileTime(sx.stx_mtime);
  d->lastAccessTime = fileTime(sx.stx_atime);
  // statx may leave out the birth time even when asked; stx_mask says whether it was filled in.
  d->creationTime = (sx.stx_mask & STATX_BTIME) ? fileTime(sx.stx_btime) : fileTime(sx.stx_ctime);
  std::memcpy(d->fileName, name.data(), name.size());
  return true;
}

// Runs up to and including the shorter name's terminating zero, so "ab" sorts before "abc". Bytes
// are compared unsigned, which puts those of 0x80 and above after ASCII. Names that differ only in
// case fall through to strcmp, giving std::sort a fixed order for them: "A" before "a".
bool nameLess(const FindData& a, const FindData& b) {
  const size_t n = std::min(std::strlen(a.fileName), std::strlen(b.fileName));
  for (size_t i = 0; i <= n; ++i) {
    const char x = fold(a.fileName[i]), y = fold(b.fileName[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return std::strcmp(a.fileName, b.fileName) < 0;
}

// The entries found in name order; false with ERROR_FILE_NOT_FOUND when
// there are none.
bool sortedFound(std::vector<FindData>* found, uint32_t* error) {
  std::sort(found->begin(), found->end(), nameLess);
  if (found->empty()) {
    if (error != nullptr) *error = WIN_ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (error != nullptr) *error = 0;
  return true;
}

}  // namespace

bool matchWildcard(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (globNoCase(name, pattern)) return true;
  // The whole pattern was tried first, so this adds only names lacking what ".*" asks for:
  // "vrx*.*" is retried as "vrx*".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      globNoCase(name, pattern.substr(0, pattern.size() - 2))) {
    return true;
  }
  // "0100." is retried as "0100", but only for a name without a dot; otherwise "*." would become
  // "*" and take "a.txt" too.
  if (!pattern.empty() && pattern.back() == '.' && name.find('.') == std::string_view::npos &&
      globNoCase(name, pattern.substr(0, pattern.size() - 1))) {
    return true;
  }
  return false;
}

bool findFiles(std::string_view programPattern, std::vector<FindData>* found, uint32_t* error) {
  found->clear();
  const std::string pattern = pathFileName(programPattern);
  std::string folder = pathParent(programPattern);
  std::string native;
  if (folder.empty()) {
    native.assign(1, '.');  // not = ".": g++ 12 warns wrongly (-Wrestrict) on that form
  } else if (!resolveExisting(folder, &native)) {
    if (error != nullptr) *error = WIN_ERROR_PATH_NOT_FOUND;
    return false;
  }
  // A name ending in a dot asks for that name without an extension ("0100."
  // finds "0100"), as the Windows search does.
  const bool trailingDot =
      pattern.size() > 1 && pattern.back() == '.' && pattern.find_first_not_of('.') != std::string::npos;
  // "." and ".." are no trailing-dot patterns, having nothing but dots, and are compared as plain
  // names. A pattern without wildcards still goes through the listing, so that it matches in any
  // case and may find several case variants.
  const bool wild = trailingDot || pattern.find_first_of("*?") != std::string::npos;
  // The folder's names as a listing scope keeps them (see vrpath.h): only
  // the entries that match are looked at.
  if (const std::vector<std::string>* kept = keptFolderNames(native)) {
    const std::string base = native == "." ? std::string() : native + "/";
    for (const std::string& n : *kept) {
      const bool take = wild ? matchWildcard(n, pattern) : sameNameNoCase(n, pattern);
      if (!take) continue;
      FindData fd;
      const std::string path = base.empty() ? n : base + n;
      // An entry that cannot be looked at, such as one removed since the listing, is left out
      // without an error.
      if (fill(AT_FDCWD, path.c_str(), n, &fd)) found->push_back(fd);
    }
    // "." and "..", which the kept names leave out, where the pattern
    // takes them.
    for (const char* dot : {".", ".."}) {
      const bool take = wild ? matchWildcard(dot, pattern) : sameNameNoCase(dot, pattern);
      FindData fd;
      if (take && fill(AT_FDCWD, (base.empty() ? std::string(dot) : base + dot).c_str(), dot, &fd))
        found->push_back(fd);
    }
    return sortedFound(found, error);
  }
  DIR* d = ::opendir(native.c_str());
  if (d == nullptr) {
    // A missing folder is reported as path not found, keeping it apart from a folder in which
    // nothing matched.
    if (error != nullptr) *error = winErrorFromErrno(errno) == WIN_ERROR_FILE_NOT_FOUND
                                       ? WIN_ERROR_PATH_NOT_FOUND
                                       : winErrorFromErrno(errno);
    return false;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    const bool take = wild ? matchWildcard(n, pattern) : sameNameNoCase(n, pattern);
    if (!take) continue;
    FindData fd;
    // Looked up relative to the open folder, so the entry comes from the folder being listed even
    // if its path is renamed meanwhile.
    if (fill(::dirfd(d), e->d_name, n, &fd)) found->push_back(fd);
  }
  ::closedir(d);
  return sortedFound(found, error);
}

// Keeps only the first failure for unreadable(), while the caller's error is that of the present
// one.
bool FindCache::failed(const std::string& path, int systemError, uint32_t* error) {
  if (unreadable_.path.empty()) unreadable_ = Unreadable{path, systemError};
  if (error != nullptr) *error = winErrorFromErrno(systemError);
  return false;
}

bool FindCache::findFiles(std::string_view programPattern, std::vector<FindData>* found, uint32_t* error) {
  found->clear();
  const std::string pattern = pathFileName(programPattern);
  const std::string folderName = pathParent(programPattern);
  std::string native;
  if (folderName.empty()) {
    native.assign(1, '.');
  } else if (!resolveExisting(folderName, &native)) {
    if (error != nullptr) *error = WIN_ERROR_PATH_NOT_FOUND;
    return false;
  }
  Folder* folder = nullptr;
  // Folders are keyed by their resolved native path, so different spellings that resolve to the
  // same text share one listing.
  for (auto& [n, f] : folders_)
    if (n == native) folder = &f;
  if (folder == nullptr) {
    // Added before it is read, so a failed listing is remembered as well and not tried again. The
    // pointer taken next holds for this call only: a later emplace_back may move the folders.
    folders_.emplace_back(native, Folder());
    folder = &folders_.back().second;
    // Listed whole and closed at once: the entries are looked at later by
    // their paths, so that no descriptor stays open per folder.
    DIR* d = ::opendir(native.c_str());
    if (d == nullptr) {
      folder->systemError = errno;
    } else {
      // readdir returns null both at the end and on failure; only an errno cleared before each
      // call tells them apart.
      errno = 0;
      while (struct dirent* e = ::readdir(d)) {
        folder->entries.push_back(Entry{e->d_name, 0, 0, FindData()});
        errno = 0;
      }
      // A listing cut short is no listing.
      if (errno != 0) {
        folder->systemError = errno;
        folder->entries.clear();
      }
      ::closedir(d);
    }
    if (folder->systemError != 0) {
      const uint32_t e = winErrorFromErrno(folder->systemError);
      folder->error = e == WIN_ERROR_FILE_NOT_FOUND ? WIN_ERROR_PATH_NOT_FOUND : e;
    }
  }
  if (folder->error != 0) {
    // Gone (or no folder): nothing there to match. Any other failure is
    // the folder's, and named.
    if (folder->error == WIN_ERROR_PATH_NOT_FOUND || folder->systemError == ENOTDIR) {
      if (error != nullptr) *error = WIN_ERROR_PATH_NOT_FOUND;
      return false;
    }
    return failed(native, folder->systemError, error);
  }
  const bool trailingDot =
      pattern.size() > 1 && pattern.back() == '.' && pattern.find_first_not_of('.') != std::string::npos;
  const bool wild = trailingDot || pattern.find_first_of("*?") != std::string::npos;
  for (Entry& e : folder->entries) {
    const bool take = wild ? matchWildcard(e.name, pattern) : sameNameNoCase(e.name, pattern);
    if (!take) continue;
    // The record is made when a pattern first takes the entry, and the outcome, good or bad, is
    // kept in state for later patterns.
    if (e.state == 0) {
      const std::string path = native + "/" + e.name;
      errno = 0;
      if (fill(AT_FDCWD, path.c_str(), e.name, &e.data)) {
        e.state = 1;
      } else {
        // Removed since the listing: passed over, as findFiles would.
        e.systemError = errno == 0 ? EIO : errno;
        // Only ENOENT counts as gone and is skipped from then on; any other error makes each
        // search that matches this entry fail.
        e.state = e.systemError == ENOENT ? -1 : -2;
      }
    }
    if (e.state == -2) {
      // Matches gathered before the unreadable entry are dropped, so a caller never gets a partial
      // list with the error.
      found->clear();
      return failed(native + "/" + e.name, e.systemError, error);
    }
    if (e.state == 1) found->push_back(e.data);
  }
  return sortedFound(found, error);
}

// The name comes from the resolved path and so has the case used on disk; for "/", which has no
// last component, the path itself serves. A dangling link gives false here, though findFiles lists
// it.
bool findDataOf(std::string_view programPath, FindData* data) {
  std::string native;
  if (!resolveExisting(programPath, &native)) return false;
  std::string name = pathFileName(native);
  return fill(AT_FDCWD, native.c_str(), name.empty() ? std::string_view(native) : name, data);
}

}  // namespace vr
