// The clean-up after a conversion run: the files the version-15 programs no
// longer use (data, key, log, help, installer and program files of earlier
// versions, temporary files, the snapshot report's temporary pages) are
// moved into the holding folder "VRV14OLD", each keeping its sub-folder.
//
// Each product has its table of names and wildcard patterns, kept as a
// built-in list resource (resources/cleanup/<table>.lst, type "CLEANUP",
// embedded into each program that cleans up); a table is used only for a
// product converted in this run. The conversion log gets one counted line
// per file that stays; the running page shows the status line.
//
// Main thread only; the data folder is the working folder.
#pragma once

#include <string>
#include <vector>

namespace vr {

// The built-in list resource type and the tables' resource names.
inline constexpr const char* kCleanupResourceType = "CLEANUP";

// The entries of a list resource (blank lines and "#" lines passed over);
// a missing resource is reported (error 2005) and gives no entries.
std::vector<std::string> cleanupListResource(const char* name);

// The process-wide list of a product (codes of conversion/vrconvstatus.h).
std::vector<std::string>& fileDeleteList(int productCode);
// Empties every list (a new run in the same process; tests).
void clearFileDeleteLists();

// Each appends its product's entries to the product's list.
void fillSCFileDeleteList();
void fillXBFileDeleteList();
void fillVLFileDeleteList();
void fillGLFileDeleteList();
void fillTRFileDeleteList();
void fillAPFileDeleteList();
// Appends the entries below one ledger client folder ("" for the data
// folder itself; otherwise ending in a separator) to the ledger list.
void glSubfolderFileDeleteList(const std::string& folder);

// The names moved back from the holding folder after the clean-up: files a
// pattern takes that must stay in the data folder.
const std::vector<std::string>& moveBackNames();

// A file of the tables that could not be moved into the holding folder
// (it stays in the data folder; the log says "Unable to delete file").
struct CleanupLeft {
  std::string name;  // relative to the data folder, as on disk
  int error;         // why: the errno of the move (EEXIST: every name it can take there is taken)
};
// The whole clean-up (status line, snapshot pages, the tables of the
// products with status 4, the old billing utilities and "WORKINST", the
// move-back). Returns the files of the tables left in the data folder.
std::vector<CleanupLeft> cleanupOldFiles();
// The same with the tables of the given products (a run that finishes an
// interrupted one cleans up after every product either of them converted).
std::vector<CleanupLeft> cleanupOldFiles(const std::vector<int>& products);
// The files (relative to the data folder, as on disk) that
// cleanupOldFiles(products) would move into the holding folder now, found as
// it finds them; the process-wide lists stay as they are.
std::vector<std::string> cleanupFilesFound(const std::vector<int>& products);
// Moves the snapshot report's temporary pages ("snapshot\html\_temp*.htm")
// into the holding folder; nothing of it can fail the clean-up.
void delOldSnapshotFiles();

}  // namespace vr
