// Folder listings kept for a pass of many looks into the same folders.
#pragma once

#include <string>
#include <vector>

namespace vr {

// While one lives on this thread, each folder the path layer reads whole (to
// find a name whatever its case, and findFiles of platform/vrfind.h) is read
// once and its names kept: a later look in it takes the kept names after a
// look at the folder's own status shows it unchanged since (a folder changed
// since it was read, or changed within the clock tick it was read in, whose
// change time could not show a further change, is read again), and while the
// program made, renamed or removed no name through core/vrbeneath.h. For a
// pass of many looks into folders of many files that changes nothing in them
// (the backup's list pass). Scopes nest; the outermost ends the keeping.
class FolderListingScope {
 public:
  FolderListingScope();
  ~FolderListingScope();
  FolderListingScope(const FolderListingScope&) = delete;
  FolderListingScope& operator=(const FolderListingScope&) = delete;
};

// The names in the folder native ("" or "." for the working folder, "." and
// ".." left out) as a FolderListingScope of this thread keeps them, reading
// the folder where needed (counted by caseListingsRead of vrpath.h); null
// when no scope is alive or the folder cannot be read (the caller reads it
// itself and meets the error).
const std::vector<std::string>* keptFolderNames(const std::string& native);

// Drops the names the scopes of this thread keep (the program made, renamed
// or removed a name: the opens beneath the data folder call it).
void forgetKeptFolders();

}  // namespace vr
