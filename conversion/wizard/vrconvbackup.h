// The conversion's backup and restore operations: one archive,
// "backup\vrconv15.arq" below the data folder, holding the data of exactly
// the products the run is about to convert (status 4), and its restore when
// a later start finds it.
//
// Both are the shared backup and restore operations (backup/engine) with
// their own archive name and file choice; the dialogs of backup/dialogs
// show them. The restore deletes nothing before the extraction: the
// archive's files replace the current files of the same names; the files a
// conversion made beside them are set aside afterwards (see
// Conv_Restore::cleanUp), other files stay.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/engine/bkrestore.h"

namespace vr {

// The archive's base name (the operations add ".tmp", ".arq", ".bak").
inline constexpr const char* kConvBackupBase = "backup\\vrconv15";
inline constexpr const char* kConvArchive = "backup\\vrconv15.arq";

class Conv_Backup : public Backup {
 public:
  explicit Conv_Backup(BackupView* view) : Backup(view) {}

 protected:
  void setBackupFileName(std::string& base) override;
  // List pass: "ARQ.TMP" and the backup lists of the products with status
  // 4, each sized into its product slot, then every other file of the
  // firm's that the run changes (runFileUses). Archive pass: every listed
  // file.
  int16_t addFileNames(bool listOnly) override;
};

class Conv_Restore : public Restore {
 public:
  explicit Conv_Restore(BackupView* view) : Restore(view) {
    removeStale_ = false;
    requireFileList_ = true;
  }

 protected:
  void setBackupFileName(std::string& base) override;
  // The restore: checks that the archive's table can be read (a failure is
  // reported and aborts the restore), then queues the extraction of every
  // entry into the data folder.
  int16_t addFileNames(bool listOnly) override;
  // After the extraction, the files a conversion made beside the restored
  // ones (a file's new pair "<name>_15" or old pair "<name>_14", and the new
  // name of a file the run renames, where the archive holds the old name
  // alone) go into the holding folder, each named in the conversion log:
  // the folder is then as it was backed up.
  int16_t cleanUp() override;

 private:
  void setAsideRunFiles();
};

// What stands in the way of the restore of archive, looked at before it
// changes anything: at each of its members' names (and the files the
// restore writes besides: the error log, the conversion log) a link on the
// way, a fifo, a folder or a device where a file belongs, and a file with
// more than one name (a snapshot made with hard links, whose other names the
// program's writes in place would reach). Each as "<place>  (<what it
// is>)", in the archive's order; empty when nothing is in the way or the
// archive cannot be read (the restore says why itself).
std::vector<std::string> restoreNamesInTheWay(const std::string& archive);

// The outcome of a backup as the run reads it.
struct ConvBackupOutcome {
  bool aborted = false;  // Abort pressed or an archive error reported
  bool made = false;     // the finished archive exists and its header reads
};

// Reads the outcome of a finished backup operation: made only when this
// operation put its archive in place (an earlier archive left where it was
// by a failed one does not count).
ConvBackupOutcome backupOutcome(const BackupRestore& op);

}  // namespace vr
