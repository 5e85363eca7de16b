// The products' data-file lists: the one place that says, product by
// product, which files in the data folder belong to a product.
//
//   - Backup lists: names and "*"/"?" patterns a product's backup takes (the
//     consumer expands the patterns and drops names it already has).
//   - C-tree name lists: the exact lower-case names of a product's c-tree
//     data and index files, gathered by getCtreeFileList into one
//     process-wide list that FileIterFilter_Ctree matches against.
//   - Restore-removal lists: files the restore deletes after it has queued an
//     archive's extraction, so that files the archive does not hold do not
//     survive the restore.
//   - The case-management non-backup list: the conflict-of-interest search
//     files the backup leaves out.
//
// Every function appends at the tail of the caller's list in a fixed order
// and never removes or reorders what is there (getCtreeFileList alone
// empties the process-wide list first). Names are relative to the data
// folder (the working folder), may carry a sub-folder with "\", and are
// written in the case the product uses; the file system ignores case.
// No function reports an error. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/vrfileiter.h"

namespace vr {

class VLFileListObj;

using FileNameList = std::vector<std::string>;

// The file an outside payroll program leaves in a ledger client's folder
// for the ledger to import.
inline constexpr const char* kGLPayrollImportFile = "KLDPAYRL.IN";
// The stem of the case-management document-archive files ("VLArc0.idx",
// "VLArc1.dat" ...).
inline constexpr const char* kVLArchiveStem = "VLArc";
// The e-mail cross-reference file's base name.
inline constexpr const char* kEmailXRefBase = "vremxref";

// ---- backup lists ----
void addSCBackupFileList(FileNameList& list);
void addXBBackupFileList(FileNameList& list);
// Nothing at all without a catalogue.
void addVLBackupFileList(FileNameList& list, VLFileListObj* catalogue, bool withoutReports);
void addVLNonBackupFileList(FileNameList& list);
void addGLBackupCommonFiles(FileNameList& list, bool withClientList);
// folder: a ledger client's folder, with or without its trailing separator;
// empty for the data folder itself (no prefix).
void addGLBackupClientFiles(const std::string& folder, FileNameList& list);
// The common files, then the files of every client whose folder holds its
// "k5log.dat" (deleted clients skipped). Without a client list: the common
// files only.
void addGLBackupFileList(FileNameList& list);
void addTRBackupFileList(FileNameList& list, bool withBilling);
void addAPBackupFileList(FileNameList& list);

// ---- c-tree name lists ----
void SCCtreeFiles(FileNameList& list);
void XBCtreeFiles(FileNameList& list);
void GLCtreeFiles(FileNameList& list);
void TRCtreeFiles(FileNameList& list);
void APCtreeFiles(FileNameList& list);
void VLCtreeFiles(FileNameList& list, VLFileListObj* catalogue);

// The process-wide c-tree name list: empty at start, refilled by
// getCtreeFileList.
FileNameList& ctreeFileList();
void getCtreeFileList();

// A file-iterator filter that takes the files named in the process-wide
// c-tree name list, whatever their case, and nothing else.
class FileIterFilter_Ctree : public FileIterFilter {
 public:
  bool isMatch(const std::string& folder, const char* fileName, const FindData& data) override;
  // name: a file name, with or without its folder; data: its directory
  // record, null when there is none (never a match).
  static bool matches(const std::string& name, const FindData* data);
};

// ---- restore-removal lists ----
void addSCRestoreFileList(FileNameList& list);
void addXBRestoreFileList(FileNameList& list);
void addVLRestoreFileList(FileNameList& list);
void addGLRestoreCommonFiles(FileNameList& list, bool skip);
void addGLRestoreClientFiles(FileNameList& list, const std::string& folder);
void addTRRestoreFileList(FileNameList& list);
void addAPRestoreFileList(FileNameList& list);

// ---- task tracking ----
// Gives task tracking's blocking of server files (tasks/vrblockfiles.h) the
// back-up lists above and the c-tree name list; the program calls it at
// start-up.
void installTaskFileLists();

}  // namespace vr
