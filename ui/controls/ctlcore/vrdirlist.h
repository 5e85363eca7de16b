// The directory list filler, the folder field's validation and the folder
// chooser's result.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/vrfind.h"

namespace vr {

// The list fillListDir adds to (a list box, or a plain list).
class DirList {
 public:
  virtual ~DirList() = default;
  // Index of an entry equal to text ignoring case, -1 when none.
  virtual int findExact(const std::string& text) const = 0;
  virtual void add(const std::string& text) = 0;
  // The same with what the folder's listing said of the entry.
  virtual void addFound(const std::string& text, const FindData& found) {
    (void)found;
    add(text);
  }
};
// A DirList over a vector of names.
class VectorDirList : public DirList {
 public:
  explicit VectorDirList(std::vector<std::string>* names) : names_(names) {}
  int findExact(const std::string& text) const override;
  void add(const std::string& text) override { names_->push_back(text); }

 private:
  std::vector<std::string>* names_;
};

// The drive ("C:") of the current folder, when a mapped drive holds it;
// "" otherwise.
std::string currentDriveOfCwd();

// Adds the folder prefix + name of every file and folder matching pattern
// (wildcards in its last component) that the list does not hold yet. A
// pattern beginning with one "\" (or "/") gets the current drive in front.
// Names beginning with "." are never added; entries already in the list
// stay. False, with nothing added, when such a pattern has no drive to
// stand on. With cache, the folders are read through it (see FindCache),
// and false, with nothing added, also when the folder or a matching file
// exists but could not be read (the cache's unreadable() names it).
bool fillListDir(const std::string& pattern, DirList& list, FindCache* cache = nullptr);

// The rules of the folder field's validation, with the questions it asks.
struct DirFieldRules {
  int maxLength = 260;
  std::string blankText;
  bool blankAllowed = false;
  int createWhenMissing = 0;   // 1: offer to create a missing folder
  bool insideWorkingFolder = false;
  // "Path is not found.\nDo you want to create it?": true for Yes.
  std::function<bool(const std::string& question)> confirmCreate;
};
// Validates text (rewritten in place as the field shows it); message gets
// the reason of a refusal. lastValid gets the folder when it passes.
bool validateDirField(std::string& text, const DirFieldRules& rules, std::string* message,
                      std::string* lastValid);
// The path relative to base when it lies at or below it: "." and ".." are
// resolved and whole components compared (ignoring case); false otherwise.
bool makeSubdirRelativeStrict(std::string& path, const std::string& base);

// The folder chooser's result: the folder with a trailing separator.
std::string chosenDirectory(const std::string& folder);

}  // namespace vr
