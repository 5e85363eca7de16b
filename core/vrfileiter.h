// File iterators: find files by a Windows wildcard pattern in a folder
// (and optionally its subfolders), keep what was found and walk through it.
//
// VRFileIter keeps the files in the order the folders were searched (depth
// first, a folder's own files before its subfolders'). VRFileIterEx merges
// any number of searches into one list sorted by file name (ASCII letters
// folded) and lists a file found again in the same folder only once.
// Listings come sorted by name (see platform/vrfind.h), so results do not
// depend on the file system's order.
//
// An iterator belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/vrfind.h"

namespace vr {

// One file found: the index of its folder and its directory record.
struct FileEntry {
  int32_t pathIndex = 0;
  FindData findData;
};

// Decides which directory entries a search takes. The base takes every
// entry that is not a folder.
class FileIterFilter {
 public:
  virtual ~FileIterFilter() = default;
  // folder: as the iterator built it, with its trailing separator.
  virtual bool isMatch(const std::string& folder, const char* fileName, const FindData& data);
};

class VRFileIter {
 public:
  VRFileIter();
  virtual ~VRFileIter();
  VRFileIter(const VRFileIter&) = delete;
  VRFileIter& operator=(const VRFileIter&) = delete;

  // A new search (the base filter / the given one). A null folder counts as
  // empty: the current folder, with entries whose folder text is empty.
  void findFiles(const char* folder, const char* pattern, bool recurse);
  void findFiles(const char* folder, const char* pattern, bool recurse, FileIterFilter* filter);
  // A further search; results accumulate.
  void addFiles(const char* folder, const char* pattern, bool recurse, FileIterFilter* filter);

  virtual void findFilesLoop(const std::string& folder, const std::string& pattern, bool recurse,
                             FileIterFilter* filter);
  virtual void add(int32_t pathIndex, const FindData& data);
  // index -1: the current entry. A bad index is reported (error 2005) and
  // gives null.
  virtual FileEntry* getIterNode(int index);
  virtual void clear();
  virtual void rewind();
  virtual bool getNext();
  virtual int getCount();
  // The entry's folder (with its trailing separator when it has one).
  virtual std::string getFilePath(int index);
  virtual void dump() {}

  // False (out untouched) when index names no entry.
  bool getFileInfo(int index, FindData* out);
  double getFileSize(int index);  // -1.0 when index names no entry
  double getMaxFileSize();
  std::string getFileName(int index);
  std::string getPathName(int index);

  // Counters, read directly by users.
  int32_t foldersSearched = 0;
  int32_t filesAccepted = 0;
  int32_t entriesExamined = 0;
  double totalSize = 0.0;

 protected:
  std::vector<std::unique_ptr<FileEntry>> entries_;
  std::vector<std::string> folders_;
  int32_t current_ = -1;
};

class VRFileIterEx : public VRFileIter {
 public:
  struct FolderRecord {
    int32_t pathIndex;
    std::string path;
  };
  using FileList = std::list<std::unique_ptr<FileEntry>>;

  VRFileIterEx() = default;
  ~VRFileIterEx() override;

  using VRFileIter::addFiles;
  // A further search for one pattern ("folder\*.dat"; no folder: the
  // current one).
  void addFiles(const char* pattern, bool recurse);
  void splitPattern(const char* pattern, std::string& folder, std::string& name);

  void findFilesLoop(const std::string& folder, const std::string& pattern, bool recurse,
                     FileIterFilter* filter) override;
  void add(int32_t, const FindData&) override {}
  FileEntry* getIterNode(int index) override;
  void clear() override;
  void rewind() override;
  bool getNext() override;
  int getCount() override;
  std::string getFilePath(int index) override;
  void dump() override {}

  int32_t addPath(const FolderRecord& record);
  // True when the entry belongs in the list; position: where it goes (after
  // it), or end() for none.
  bool checkDuplicate(int32_t pathIndex, const FindData& data, FileList::iterator& position);
  void addFile(int32_t pathIndex, const FindData& data, FileList::iterator position);

  const std::list<FolderRecord>& folderRecords() const { return folderRecs_; }

 private:
  FileList files_;
  std::list<FolderRecord> folderRecs_;
  FileList::iterator position_ = files_.end();
  bool hasPosition_ = false;
};

// The four parts of one path, as the C runtime splits it.
class SplitPath {
 public:
  explicit SplitPath(const std::string& path);
  std::string drive;
  std::string folder;
  std::string name;
  std::string extension;
};

}  // namespace vr
