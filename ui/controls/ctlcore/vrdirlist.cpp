/*
 * Lists the files and folders matching a pattern and checks the folder a user enters. fillListDir
 * builds full names from the pattern's folder part and adds those the list lacks, using a mapped
 * drive when the pattern starts at the root. validateDirField normalizes the text before testing
 * it, with makeSubdirRelativeStrict confining it to the working folder on request. Paths may use
 * either slash, and names are compared ignoring case.
 */
#include "ui/controls/ctlcore/vrdirlist.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "core/vrfileiter.h"
#include "core/vrfileutil.h"
#include "platform/vrwinerr.h"

namespace vr {

namespace {
bool isSep(char c) { return c == '\\' || c == '/'; }

class AllEntries : public FileIterFilter {
 public:
  // Accepts everything, because take in fillListDir does the name filtering.
  bool isMatch(const std::string&, const char*, const FindData&) override { return true; }
};

// Components of a path with "." dropped and ".." taking one back; the
// leading part (drive, root) stays in front.
std::vector<std::string> components(const std::string& path, std::string* head) {
  // The drive and leading separators go to head, with each separator stored as a backslash:
  // "C:/a/./b/../c" gives head "C:\" and the parts a and c.
  size_t i = 0;
  head->clear();
  if (path.size() >= 2 && path[1] == ':') {
    *head = path.substr(0, 2);
    i = 2;
  }
  while (i < path.size() && isSep(path[i])) {
    *head += '\\';
    ++i;
  }
  std::vector<std::string> out;
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      // A ".." with nothing left to take back is dropped, so a path cannot climb above its head.
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    part.clear();
  };
  for (; i < path.size(); ++i) {
    if (isSep(path[i]))
      flush();
    else
      part += path[i];
  }
  // The last component has no separator after it to trigger the flush.
  flush();
  return out;
}
}  // namespace

int VectorDirList::findExact(const std::string& text) const {
  for (size_t i = 0; i < names_->size(); ++i)
    if (strcasecmp((*names_)[i].c_str(), text.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

std::string currentDriveOfCwd() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
  const std::string here(cwd);
  // Letters are tried from A to Z and the first root holding the folder wins, even if a later one
  // lies deeper.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string var = std::string("VRX_DRIVE_") + letter;
    const char* root = std::getenv(var.c_str());
    if (root == nullptr || *root == '\0') continue;
    char real[PATH_MAX];
    // Links are resolved so that the root can be compared with what getcwd returns; a root that
    // cannot be resolved is skipped.
    if (::realpath(root, real) == nullptr) continue;
    const std::string r(real);
    // The character after the root must be a slash, so "/data" does not claim "/database". The
    // root "/" is let through separately, since it already ends in one.
    if (here == r || (here.size() > r.size() && here.compare(0, r.size(), r) == 0 &&
                      (r == "/" || here[r.size()] == '/')))
      return std::string(1, letter) + ":";
  }
  return std::string();
}

bool fillListDir(const std::string& patternIn, DirList& list, FindCache* cache) {
  std::string pattern = patternIn;
  // Two leading separators name a network path and need no drive.
  if (!pattern.empty() && isSep(pattern[0]) && !(pattern.size() >= 2 && isSep(pattern[1]))) {
    const std::string drive = currentDriveOfCwd();
    if (drive.empty()) return false;
    pattern = drive + pattern;
  }
  // The colon counts as a split point too: "C:*.txt" gives the prefix "C:" and the name part
  // "*.txt".
  const size_t k = pattern.find_last_of("\\/:");
  const std::string prefix = k == std::string::npos ? std::string() : pattern.substr(0, k + 1);
  const std::string namePart = k == std::string::npos ? pattern : pattern.substr(k + 1);
  // Each match as the listing recorded it.
  auto take = [&](const std::string& name, const FindData* found) {
    // ".", ".." and dot names are left out here, so that entries the list
    // held before are never taken away.
    if (name.empty() || name[0] == '.') return;
    const std::string full = prefix + name;
    // Checked against the growing list, so a name found twice is added once.
    if (list.findExact(full) >= 0) return;
    if (found)
      list.addFound(full, *found);
    else
      list.add(full);
  };
  if (cache != nullptr) {
    // The prefix ends with its separator already: the folder iterator's
    // search, read through the cache.
    std::vector<FindData> found;
    uint32_t error = 0;
    // No match and no folder add nothing; a folder or file that could not
    // be read fails the search (the cache names it).
    if (!cache->findFiles(prefix + (namePart.empty() ? std::string("*.*") : namePart), &found, &error) &&
        error != WIN_ERROR_FILE_NOT_FOUND && error != WIN_ERROR_PATH_NOT_FOUND)
      return false;
    for (const FindData& f : found) take(f.fileName, &f);
    return true;
  }
  VRFileIter it;
  AllEntries all;
  it.findFiles(prefix.c_str(), namePart.c_str(), false, &all);
  for (int i = 0; i < it.getCount(); ++i) {
    FindData found;
    const bool known = it.getFileInfo(i, &found);
    take(it.getFileName(i), known ? &found : nullptr);
  }
  return true;
}

// Whole components are compared, so with base "C:\work" the path "C:\work\a\..\b" becomes "b\"
// while "C:\work2" is refused. An empty path stands for base itself and gives an empty result.
// path changes only on success.
bool makeSubdirRelativeStrict(std::string& path, const std::string& base) {
  std::string ph, bh;
  const std::vector<std::string> p = components(path.empty() ? base : path, &ph);
  const std::vector<std::string> b = components(base, &bh);
  if (strcasecmp(ph.c_str(), bh.c_str()) != 0 || p.size() < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (strcasecmp(p[i].c_str(), b[i].c_str()) != 0) return false;
  std::string rel;
  for (size_t i = b.size(); i < p.size(); ++i) rel += p[i] + "\\";
  path = rel;
  return true;
}

// The steps depend on their order: trimming and the relative form come before the separator is
// added, and the blank test before the disk is touched. text keeps these rewrites even when a
// later step refuses it.
bool validateDirField(std::string& text, const DirFieldRules& rules, std::string* message,
                      std::string* lastValid) {
  auto fail = [&](const std::string& m) {
    if (message) *message = m;
    return false;
  };
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (rules.insideWorkingFolder) {
    const std::string cwd = vrGetCWD();
    std::string rel = text;
    if (!makeSubdirRelativeStrict(rel, cwd))
      return fail("You must select a directory at or below \"" + cwd + "\".");
    if (strcasecmp(rel.c_str(), text.c_str()) != 0) text = rel;
  }
  // "C:" is left alone because a backslash would turn the drive's current folder into its root.
  if (!text.empty() && text.back() != '\\' && text.back() != ':' && text.back() != '/') {
    // A text of exactly maxLength characters has no room for the separator.
    if (static_cast<int>(text.size()) == rules.maxLength) return fail("Directory name too long.");
    text += '\\';
  }
  if (text == rules.blankText) {
    if (rules.blankAllowed) {
      if (message) message->clear();
      return true;
    }
    return fail("Blank directory is not allowed.");
  }
  if (vrAccess(text.c_str(), 0) != 0) {
    if (rules.createWhenMissing != 1) return fail("Path does not exist.");
    // A missing confirmCreate counts as No. The message stays empty because the user has just
    // answered the question.
    if (!rules.confirmCreate || !rules.confirmCreate("Path is not found.\nDo you want to create it?"))
      return fail("");
    if (vrMakeDir(text.c_str()) != 0) return fail("New path could not be created.");
  }
  std::string m;
  if (!ValidPath(text.c_str(), 1, m)) return fail(m);
  // Set only after every check; an accepted blank returns earlier and leaves lastValid unchanged.
  if (lastValid) *lastValid = text;
  if (message) message->clear();
  return true;
}

std::string chosenDirectory(const std::string& folder) {
  if (folder.empty() || isSep(folder.back())) return folder;
  // The separator follows the folder's own style: "C:\data" gets a backslash, "/home/x" a slash.
  return folder + (folder.find('\\') != std::string::npos ? "\\" : "/");
}

}  // namespace vr
