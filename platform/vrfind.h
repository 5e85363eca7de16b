// Directory listings in the shape of the Windows find-file calls: one
// record per entry with attributes, times, size and name, selected by a
// Windows wildcard pattern.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace vr {

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;  // the owner may not write it
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;  // name starts with '.'
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;  // every regular file
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
// A symbolic link to a folder: listed as a folder with this mark, never to be
// descended into by a recursive search (a link loop would never end, a link
// to ".." would list files again, a link elsewhere would leave the tree).
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// One directory entry. Times are Windows file times: 100-ns units since
// 1601-01-01 UTC.
struct FindData {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;    // birth time where the file system keeps it, else last change
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  uint32_t reserved0 = 0;
  uint32_t reserved1 = 0;
  char fileName[260] = {};         // the name as it is on disk
  char alternateFileName[14] = {};  // no 8.3 names here: always empty
  // The type and permission bits (st_mode) of what the entry stands for (a
  // link's target): a lister needs no second look at the file.
  uint32_t unixMode = 0;

  uint64_t size() const { return uint64_t(sizeHigh) << 32 | sizeLow; }
  bool isDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  // A real folder (not a link to one): what a recursive search descends into.
  bool isRealDirectory() const {
    return isDirectory() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  }
};

// Windows wildcard match, ASCII letters folded: '*' any run, '?' one
// character; "*.*" and "*" match every name, a pattern ending in ".*" also
// matches the name without that extension ("vrx*.*" matches "vrxa"), one
// ending in "." matches names without an extension ("*." matches "abc").
bool matchWildcard(std::string_view name, std::string_view pattern);

// Lists the entries of a folder that match a pattern, as FindFirstFile and
// FindNextFile of "folder\pattern" would: programPattern is a program path
// whose last component is the pattern; the folder is found through the
// path layer. "." and ".." are listed when the pattern matches them.
// A symbolic link to a file is listed as that file; a link to a folder as a
// folder marked FILE_ATTRIBUTE_REPARSE_POINT; a dangling link as a file of
// the link's own size.
// Entries come sorted by name (ASCII letters folded, then bytes), the order
// NTFS lists them in, so results do not depend on the file system.
// False (and nothing listed) when the folder cannot be read or no entry
// matches; *error then holds the Windows error (2 no match, 3 no folder).
bool findFiles(std::string_view programPattern, std::vector<FindData>* found,
               uint32_t* error = nullptr);

// findFiles for a run of searches that must each see the folder as the
// first of them listed it (the list pass of a backup): each folder is read
// once, and each entry's record made once, however many patterns ask for
// it. The answers are findFiles' answers for the folder as it was listed.
// A folder is closed as soon as it is listed: the cache holds no
// descriptor between calls, however many folders it lists.
// A folder that exists but cannot be listed, or a listed entry that is
// still there but cannot be looked at, is no "no match": findFiles answers
// false with that Windows error and unreadable() names it.
class FindCache {
 public:
  FindCache() = default;
  FindCache(const FindCache&) = delete;
  FindCache& operator=(const FindCache&) = delete;

  bool findFiles(std::string_view programPattern, std::vector<FindData>* found, uint32_t* error = nullptr);

  // The first folder or entry that could not be read (its path on disk)
  // and the system's error number; an empty path while there is none.
  struct Unreadable {
    std::string path;
    int systemError = 0;
  };
  const Unreadable& unreadable() const { return unreadable_; }

 private:
  struct Entry {
    std::string name;
    int state = 0;  // 0 not looked at yet, 1 recorded, -1 gone, -2 cannot be looked at
    int systemError = 0;
    FindData data;
  };
  struct Folder {
    uint32_t error = 0;  // the folder could not be read
    int systemError = 0;
    std::vector<Entry> entries;
  };
  bool failed(const std::string& path, int systemError, uint32_t* error);

  std::vector<std::pair<std::string, Folder>> folders_;
  Unreadable unreadable_;
};

// The record of one existing file or folder; false when it does not exist.
bool findDataOf(std::string_view programPath, FindData* data);

}  // namespace vr
