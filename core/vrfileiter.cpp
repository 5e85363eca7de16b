/*
 * Collects the files that match a folder and pattern, on request with all subfolders, and then
 * lets a caller step through them or ask by index. VRFileIter keeps entries in the order found,
 * and the same file can appear twice when searches are added up. VRFileIterEx keeps its own list
 * sorted by name without regard to case, and drops a file already listed for the same folder. In
 * both, an entry holds only a folder index, and the path is put together on request. After a
 * search, rewind or clear there may be no current entry, so getNext comes before any call with
 * index -1.
 */
#include "core/vrfileiter.h"

#include <cstring>

#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

// Changes only A to Z and ignores the locale, so accented letters still differ by case in the
// comparisons built on it.
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// stricmp: compared with ASCII letters in lower case.
int compareNoCase(const char* a, const char* b) {
  // Bytes are compared as unsigned, so those above 127 sort after ASCII. The end of a string
  // counts as 0: "a" against "AB" is equal at the first byte, then 0 against 'b' gives -1. The
  // zero test on x alone is enough, because it is reached only when both bytes are equal.
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(lowerAscii(*a));
    const unsigned char y = static_cast<unsigned char>(lowerAscii(*b));
    if (x != y || x == 0) return x < y ? -1 : (x > y ? 1 : 0);
  }
}

bool isDotName(const char* n) { return std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0; }

// An empty folder stays empty, so that the pattern joined to it does not turn into a path from the
// root. A folder ending in ':' is also left alone: "C:" and "*.*" join to "C:*.*".
std::string withSeparator(const std::string& folder) {
  if (folder.empty()) return folder;
  const char last = folder.back();
  if (last == ':' || last == '\\' || last == '/') return folder;
  return fixPath(folder, true);
}

// Subfolders of folder (listing order) to descend into: without "." and
// "..", and without links to folders, which could loop, list files twice or
// lead out of the searched tree.
std::vector<std::string> subfolders(const std::string& folder) {
  std::vector<std::string> out;
  std::vector<FindData> found;
  // Lists with "*.*" and not with the caller's pattern, so a search for "*.txt" also descends into
  // folders whose own names do not match it.
  if (findFiles(folder + "*.*", &found)) {
    for (const FindData& d : found) {
      if (d.isRealDirectory() && !isDotName(d.fileName)) out.emplace_back(d.fileName);
    }
  }
  return out;
}

// Joins the two 32-bit halves: high 1 and low 5 give 4294967301. A double holds whole numbers
// exactly up to 2 to the power 53, far beyond what the low half alone can express.
double sizeOf(const FindData& d) { return static_cast<double>(d.sizeHigh) * 4294967296.0 + d.sizeLow; }

}  // namespace

// The default rule accepts whatever is not a directory and ignores folder and name. A filter that
// overrides it is shown directory entries too and must turn them away itself if it wants files
// only.
bool FileIterFilter::isMatch(const std::string&, const char*, const FindData& data) {
  VR_TRACE("FileIterFilter::isMatch");
  return (data.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// ---------------------------------------------------------------------------

VRFileIter::VRFileIter() {
  VR_TRACE("VRFileIter::VRFileIter");
  VRFileIter::clear();
}

VRFileIter::~VRFileIter() {
  VR_TRACE("VRFileIter::~VRFileIter");
  VRFileIter::clear();
}

// The filter lives on the stack for the length of this call, which is enough because the search
// uses it only while running and does not store it.
void VRFileIter::findFiles(const char* folder, const char* pattern, bool recurse) {
  VR_TRACE("VRFileIter::findFiles");
  FileIterFilter filter;
  findFiles(folder, pattern, recurse, &filter);
}

// Starts from an empty result, where addFiles keeps what is there and adds to it. Null strings
// become empty ones here, since a std::string cannot be made from null.
void VRFileIter::findFiles(const char* folder, const char* pattern, bool recurse, FileIterFilter* filter) {
  VR_TRACE("VRFileIter::findFiles.2");
  clear();
  findFilesLoop(folder != nullptr ? folder : "", pattern != nullptr ? pattern : "", recurse, filter);
}

void VRFileIter::addFiles(const char* folder, const char* pattern, bool recurse, FileIterFilter* filter) {
  VR_TRACE("VRFileIter::addFiles");
  findFilesLoop(folder != nullptr ? folder : "", pattern != nullptr ? pattern : "", recurse, filter);
}

void VRFileIter::findFilesLoop(const std::string& folderIn, const std::string& patternIn, bool recurse,
                               FileIterFilter* filter) {
  VR_TRACE("VRFileIter::findFilesLoop");
  FileIterFilter baseFilter;
  if (filter == nullptr) filter = &baseFilter;
  ++foldersSearched;
  const std::string folder = withSeparator(folderIn);
  const std::string pattern = patternIn.empty() ? std::string("*.*") : patternIn;
  // Recorded even when nothing in it matches. The index stays right during the recursion below,
  // because folders are only appended until the next clear.
  folders_.push_back(folder);
  const int32_t pathIndex = static_cast<int32_t>(folders_.size() - 1);
  std::vector<FindData> found;
  if (vr::findFiles(folder + pattern, &found)) {
    for (const FindData& d : found) {
      ++entriesExamined;
      if (filter->isMatch(folder, d.fileName, d)) {
        add(pathIndex, d);
        ++filesAccepted;
        totalSize += sizeOf(d);
      }
    }
  }
  if (recurse) {
    // The filter and the pattern, already defaulted, go down unchanged. The subfolder names are
    // collected in full before the first descent, so no listing is open while deeper folders are
    // read.
    for (const std::string& sub : subfolders(folder)) findFilesLoop(folder + sub, pattern, recurse, filter);
  }
}

void VRFileIter::add(int32_t pathIndex, const FindData& data) {
  VR_TRACE("VRFileIter::add");
  auto e = std::make_unique<FileEntry>();
  e->pathIndex = pathIndex;
  e->findData = data;
  entries_.push_back(std::move(e));
}

// Index -1 means the current entry. Before the first getNext current_ is itself -1, so that
// request falls into the range check, is reported as error 2005 and gives null. The entry stays
// owned by the iterator, and the pointer dies with the next clear.
FileEntry* VRFileIter::getIterNode(int index) {
  VR_TRACE("VRFileIter::getIterNode");
  const int at = index == -1 ? current_ : index;
  if (at < 0 || at >= static_cast<int>(entries_.size())) {
    setErrorSourceFile("vrfileutil");
    errorHandlerBase(2005, 0, "", true);
    return nullptr;
  }
  return entries_[static_cast<size_t>(at)].get();
}

// Drops entries and folders together, because the entries' folder indexes mean nothing without the
// folder list.
void VRFileIter::clear() {
  VR_TRACE("VRFileIter::clear");
  foldersSearched = filesAccepted = entriesExamined = 0;
  totalSize = 0.0;
  current_ = -1;
  entries_.clear();
  folders_.clear();
  folders_.shrink_to_fit();
}

void VRFileIter::rewind() {
  VR_TRACE("VRFileIter::rewind");
  current_ = -1;
}

// At the end the position stays on the last entry, so index -1 still answers after the loop has
// finished. Only rewind or clear makes it start over.
bool VRFileIter::getNext() {
  VR_TRACE("VRFileIter::getNext");
  if (current_ + 1 < static_cast<int>(entries_.size())) {
    ++current_;
    return true;
  }
  return false;
}

int VRFileIter::getCount() {
  VR_TRACE("VRFileIter::getCount");
  return static_cast<int>(entries_.size());
}

std::string VRFileIter::getFilePath(int index) {
  VR_TRACE("VRFileIter::getFilePath");
  FileEntry* e = getIterNode(index);
  if (e == nullptr || e->pathIndex < 0 || e->pathIndex >= static_cast<int32_t>(folders_.size()))
    return std::string();
  return folders_[static_cast<size_t>(e->pathIndex)];
}

bool VRFileIter::getFileInfo(int index, FindData* out) {
  VR_TRACE("VRFileIter::getFileInfo");
  FileEntry* e = getIterNode(index);
  if (e == nullptr || out == nullptr) return false;
  *out = e->findData;
  return true;
}

// Answers -1.0 when there is no such entry, which keeps that case apart from an empty file with
// size 0.
double VRFileIter::getFileSize(int index) {
  VR_TRACE("VRFileIter::getFileSize");
  FileEntry* e = getIterNode(index);
  return e != nullptr ? sizeOf(e->findData) : -1.0;
}

// Moves the shared position: it rewinds and leaves the iterator on the last entry. Do not call it
// inside a getNext loop, and rewind before starting one afterwards. With no entries the result is
// 0.
double VRFileIter::getMaxFileSize() {
  VR_TRACE("VRFileIter::getMaxFileSize");
  double largest = 0.0;
  rewind();
  while (getNext()) {
    const double s = getFileSize(-1);
    if (s > largest) largest = s;
  }
  return largest;
}

std::string VRFileIter::getFileName(int index) {
  VR_TRACE("VRFileIter::getFileName");
  FileEntry* e = getIterNode(index);
  return e != nullptr ? std::string(e->findData.fileName) : std::string();
}

std::string VRFileIter::getPathName(int index) {
  VR_TRACE("VRFileIter::getPathName");
  return getFilePath(index) + getFileName(index);
}

// ---------------------------------------------------------------------------

VRFileIterEx::~VRFileIterEx() {
  VR_TRACE("VRFileIterEx::~VRFileIterEx");
  VRFileIterEx::clear();
}

// Does not clear first, so several patterns can be gathered into one sorted list by calling it
// repeatedly.
void VRFileIterEx::addFiles(const char* pattern, bool recurse) {
  VR_TRACE("VRFileIterEx::addFiles");
  std::string folder, name;
  splitPattern(pattern, folder, name);
  FileIterFilter filter;
  findFilesLoop(folder, name, recurse, &filter);
}

void VRFileIterEx::splitPattern(const char* pattern, std::string& folder, std::string& name) {
  VR_TRACE("VRFileIterEx::splitPattern");
  name = filename(pattern);
  folder = dirname(pattern);
  // A pattern without a folder part is searched in the current directory, resolved now so that the
  // stored path does not depend on later directory changes.
  if (folder.empty()) folder = vrGetCWD();
  fixLocalPath(folder);
}

void VRFileIterEx::findFilesLoop(const std::string& folderIn, const std::string& patternIn, bool recurse,
                                 FileIterFilter* filter) {
  VR_TRACE("VRFileIterEx::findFilesLoop");
  FileIterFilter baseFilter;
  if (filter == nullptr) filter = &baseFilter;
  std::string folder = folderIn;
  if (folder.empty()) folder = dirname(patternIn.c_str());
  if (folder.empty()) folder = vrGetCWD();
  folder = withSeparator(folder);
  // Full path with the names as they are on disk: one spelling per folder.
  fixLocalPath(folder);
  const std::string pattern = patternIn.empty() ? std::string("*.*") : patternIn;
  // The index is provisional: the record joins the list only when a file is accepted. The list
  // grows by one per record and shrinks only in clear, so its present size is a number not yet
  // given out.
  FolderRecord record{static_cast<int32_t>(folderRecs_.size()), folder};
  bool recordAdded = false;
  std::vector<FindData> found;
  if (vr::findFiles(folder + pattern, &found)) {
    for (const FindData& d : found) {
      ++entriesExamined;
      if (!filter->isMatch(folder, d.fileName, d)) continue;
      if (!recordAdded) {
        // If the folder is already known from an earlier search, addPath returns its old index.
        // checkDuplicate relies on that to recognise the same file again.
        record.pathIndex = addPath(record);
        recordAdded = true;
      }
      FileList::iterator position = files_.end();
      if (checkDuplicate(record.pathIndex, d, position)) {
        addFile(record.pathIndex, d, position);
        ++filesAccepted;
        totalSize += sizeOf(d);
      }
    }
  }
  if (recurse) {
    for (const std::string& sub : subfolders(folder)) findFilesLoop(folder + sub, pattern, recurse, filter);
  }
  // Counts the folders that hold an accepted match, not every folder visited, which differs from
  // the base class.
  foldersSearched = static_cast<int32_t>(folderRecs_.size());
}

// New records are inserted in path order, so a record's place in the list is not its pathIndex.
// Look records up by the pathIndex field, never by position.
int32_t VRFileIterEx::addPath(const FolderRecord& record) {
  VR_TRACE("VRFileIterEx::addPath");
  for (auto it = folderRecs_.begin(); it != folderRecs_.end(); ++it) {
    if (compareNoCase(it->path.c_str(), record.path.c_str()) == 0) return it->pathIndex;
    if (std::strcmp(it->path.c_str(), record.path.c_str()) > 0) {
      folderRecs_.insert(it, record);
      return record.pathIndex;
    }
  }
  folderRecs_.push_back(record);
  return record.pathIndex;
}

// Walks from the back of the name-sorted list. With a.txt, c.txt and e.txt listed, d.txt passes
// e.txt and stops at c.txt, which becomes the position to insert behind. Nothing before a smaller
// name can be equal, so the search may end there. The same name in another folder is no duplicate,
// and the walk goes on past it.
bool VRFileIterEx::checkDuplicate(int32_t pathIndex, const FindData& data, FileList::iterator& position) {
  VR_TRACE("VRFileIterEx::checkDuplicate");
  for (auto it = files_.end(); it != files_.begin();) {
    --it;
    position = it;
    const int c = compareNoCase(data.fileName, (*it)->findData.fileName);
    if (c > 0) return true;
    if (c == 0 && (*it)->pathIndex == pathIndex) {
      position = files_.end();
      return false;
    }
  }
  // No smaller name exists, so there is no entry to insert behind; end() tells addFile to find the
  // place itself.
  position = files_.end();
  return true;
}

void VRFileIterEx::addFile(int32_t pathIndex, const FindData& data, FileList::iterator position) {
  VR_TRACE("VRFileIterEx::addFile");
  auto e = std::make_unique<FileEntry>();
  e->pathIndex = pathIndex;
  e->findData = data;
  if (files_.empty()) {
    files_.push_back(std::move(e));
    return;
  }
  if (position != files_.end()) {
    files_.insert(std::next(position), std::move(e));
    return;
  }
  // Reached when the new name is not above any listed one. With b.txt of folder 0 and c.txt
  // listed, b.txt of folder 1 goes right behind the first b.txt; a.txt finds no place in the loop
  // and goes to the front.
  for (auto it = files_.end(); it != files_.begin();) {
    --it;
    if (compareNoCase((*it)->findData.fileName, data.fileName) <= 0) {
      files_.insert(std::next(it), std::move(e));
      return;
    }
  }
  files_.push_front(std::move(e));
}

FileEntry* VRFileIterEx::getIterNode(int index) {
  VR_TRACE("VRFileIterEx::getIterNode");
  // Without a current entry the answer is null for every index, so a successful getNext is needed
  // first. Unlike the base version, nothing is reported.
  if (!hasPosition_) return nullptr;
  if (index == -1) return position_->get();
  if (index < 0 || index >= static_cast<int>(files_.size())) return nullptr;
  auto it = files_.begin();
  // Steps through the list from its start, so a loop over indexes costs far more than one with
  // getNext on a long list.
  std::advance(it, index);
  return it->get();
}

void VRFileIterEx::clear() {
  VR_TRACE("VRFileIterEx::clear");
  VRFileIter::clear();
  files_.clear();
  folderRecs_.clear();
  // Set after the list is emptied, since clearing it invalidates iterators to its entries.
  // hasPosition_ tells whether position_ may be dereferenced.
  position_ = files_.end();
  hasPosition_ = false;
}

void VRFileIterEx::rewind() {
  VR_TRACE("VRFileIterEx::rewind");
  position_ = files_.end();
  hasPosition_ = false;
}

// The first call after clear or rewind goes to the first entry, later ones move on by one. At the
// end it returns false and keeps the last entry current.
bool VRFileIterEx::getNext() {
  VR_TRACE("VRFileIterEx::getNext");
  if (!hasPosition_) {
    if (files_.empty()) return false;
    position_ = files_.begin();
    hasPosition_ = true;
    return true;
  }
  auto next = std::next(position_);
  if (next == files_.end()) return false;
  position_ = next;
  return true;
}

int VRFileIterEx::getCount() {
  VR_TRACE("VRFileIterEx::getCount");
  return static_cast<int>(files_.size());
}

std::string VRFileIterEx::getFilePath(int index) {
  VR_TRACE("VRFileIterEx::getFilePath");
  FileEntry* e = getIterNode(index);
  if (e == nullptr) return std::string();
  // Searches by the stored number because the records are sorted by path: a folder with index 1
  // may well stand first.
  for (const FolderRecord& r : folderRecs_) {
    if (r.pathIndex == e->pathIndex) return r.path;
  }
  return std::string();
}

// Each part is cut from the full input independently, so the order of the four calls does not
// matter.
SplitPath::SplitPath(const std::string& path) {
  VR_TRACE("SplitPath::SplitPath");
  drive = getNameComponent(path.c_str(), 3);
  folder = getNameComponent(path.c_str(), 2);
  name = getNameComponent(path.c_str(), 1);
  extension = getNameComponent(path.c_str(), 0);
}

}  // namespace vr
