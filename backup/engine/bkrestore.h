// Backup and restore of the suite's data through one archive.
//
// BackupRestore packs the products' data files into "<base>.tmp", with the
// header member "ARQ.TMP" first, proves every listed file is in it and
// every entry's CRC, and only then puts it in place as "<base>.arq" (the
// previous archive kept as "<base>.bak"). Restore checks the whole archive
// first and extracts it into the data folder (the working folder).
//
// Names: relative names are taken from the data folder. A file outside it
// (a ledger client folder "C:\GL\CL1\") is stored under its absolute name
// with its drive letter. The engine confines every extracted name below its
// destination, so a restore never extracts an absolute entry in its main
// pass: it takes one only when its folder is a client folder of the
// archive's header that is also in the present client list and the entry is
// a bare file name in it; the user is asked once (default No); on Yes those
// files are extracted into a new staging folder under "backup\" and each is
// moved into place atomically. Every other absolute entry is written nowhere
// and named in the closing message.
//
// The operations show progress through a BackupView (the Qt dialogs; a
// headless view in tests) and messages through the user-interface service.
// Main thread only; the archive engine serves one operation at a time.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/arq/arqengine.h"
#include "backup/arqmetadata.h"

namespace vr {

class FindCache;
class WorkRecord;

// The controls an operation updates. Bars take 0 to 100.
class BackupView {
 public:
  virtual ~BackupView() = default;
  virtual void setTypeText(const std::string& /*text*/) {}      // the "Type" line
  virtual void setCurrentLabel(const std::string& /*text*/) {}  // "Current Program"
  virtual void setCurrentBar(int /*percent*/) {}
  virtual void setTotalBar(int /*percent*/) {}
  // A product row's check mark in the backup or the restore column.
  virtual void tick(int /*product*/, bool /*restoreColumn*/) {}
  virtual void setOkButton(bool /*enabled*/, const std::string& /*text*/) {}
  // The "Last Backup" box: date line, creator and type.
  virtual void setLastBackup(const std::string& /*date*/, const std::string& /*creator*/,
                             const std::string& /*type*/) {}
};

// An archive's creation time as the "Last Backup" box shows it, in local
// time: "MM/DD/YYYY   h:mm AM" (hour 0 shown as 12, "PM" from noon).
std::string formatBackupDate(int64_t created);

// Product indexes of the per-product arrays (3 names no product).
inline constexpr int kBkProducts[] = {0, 1, 2, 4, 5, 6};

// Location numbers of the error reports.
enum BkLocation : int16_t {
  kLocEngineExit = 1, kLocEngineInit = 2, kLocDelete = 3, kLocMove = 4,
  kLocCrcOpen = 5, kLocCrcEntry = 6, kLocCrcClose = 7, kLocBackupFolder = 8,
  kLocOpenRetry = 9, kLocOpen = 10, kLocAddNames = 11, kLocProcess = 12,
  kLocClose = 13, kLocCleanUp = 14, kLocRestoreOpen = 15, kLocRestoreNames = 16,
  kLocRestoreProcess = 17, kLocRestoreClose = 18, kLocRestoreCheck = 19,
  kLocHeader = 97, kLocIntegrityOpen = 98, kLocIntegrityClose = 99, kLocCallback = 0,
};

class BackupRestore {
 public:
  BackupRestore(bool isRestore, BackupView* view);
  virtual ~BackupRestore();
  BackupRestore(const BackupRestore&) = delete;
  BackupRestore& operator=(const BackupRestore&) = delete;

  // The dialog's start: the ledger scope, the base name, both headers and
  // the archive engine. Call once before an operation.
  void start();

  // The backup; secondary: the restore's own backup, left as "<base>.snd".
  // True when this operation put its checked archive in place.
  bool backup(bool secondary);
  // The restore of "<base>.arq". True when every entry was restored (or
  // deliberately left out and named) and no error was reported.
  bool restore();

  // Reads the header of "<base>.arq" again (after a secondary backup).
  void readArchiveHeader();
  // Whether this operation is a restore, and whether one is running.
  bool isRestore() const { return isRestore_; }
  bool restoring() const { return restoring_; }

  // The Abort button: the engine stops within its current entry.
  void abort() { failed_ = true; }
  bool failed() const { return failed_; }
  // The last restore stopped with the data files partly restored: it had
  // begun to replace them, or it was to finish a restore interrupted so.
  // Its marker stands: a restore must finish it before the data is used.
  bool partlyRestored() const { return partlyRestored_; }

  // The header of the archive on disk (after a backup: the one written),
  // and of the present data.
  const ARQMetaData* existingHeader() const { return existingHeader_.get(); }
  const ARQMetaData* currentHeader() const { return currentHeader_.get(); }
  const std::string& baseName() const { return baseName_; }
  // The names of the last list pass.
  std::vector<std::string> listedNames() const;
  uint64_t listedBytes() const { return listedBytes_; }
  uint64_t productBytes(int index) const { return productBytes_[static_cast<size_t>(index)]; }
  // Absolute entries the last restore left where they were.
  const std::vector<std::string>& notRestored() const { return notRestored_; }

  // The header member of an archive, or null with error set (class-wide).
  // The header member also names every file the backup put in the archive
  // (after the header object); files, when given, receives those names
  // (see entryKey), or stays empty for an archive made without them.
  static std::unique_ptr<ARQMetaData> getBackupInfo(const std::string& path, std::string* error,
                                                    std::optional<std::set<std::string>>* files = nullptr);
  // How an entry name compares with the names the backup recorded: "\"
  // separators, without the leading separators and dots the engine drops,
  // in lower case.
  static std::string entryKey(const std::string& name);
  // The text of an engine code; location 8 (the "backup" folder) has its own.
  static std::string getErrMsg(int16_t code, int16_t location = -1);
  // Whether the last backup or restore this process began was stopped by a
  // full disk, told to the person in its own box (which says what state
  // the data is in): what follows from it needs no box of its own.
  static bool stoppedByFullDisk();
  // The ledger clients whose folder holds "k5log.dat" (record numbers,
  // 0 for an empty slot). False without a ledger, and without a client list
  // fit to walk (glClientListDamage), which is then not opened.
  static bool backupScope(std::array<uint32_t, kArqClientSlots>& clients);
  // Shows a header (or its absence) in the view's "Last Backup" box.
  static void updateBKInfoGroupBox(BackupView* view, const ARQMetaData* header);
  // What a backup or restore of the archive "<baseName>.arq" leaves behind
  // when it is stopped (the program killed, the power gone), removed while
  // no such operation can run: the files its work record names (see
  // workRecordName), each only while it is the very file recorded there
  // (a name recorded before its file was made: a regular file of one name
  // of this account), never through a link; the record goes with them.
  // Without a record nothing is removed. Returns the names removed.
  static std::vector<std::string> removeLeftovers(const std::string& baseName);
  // The durable record "<baseName>.rwk" of the work names a backup or a
  // restore makes (core/vrworkrecord.h): each written down before it is
  // made, with the identity of what it holds once known (the engine's work
  // files "CXnnnnn.$$$" a batch at a time, the header member, the work
  // archive, the previous archive's new name and the marker's work file).
  // removeLeftovers removes only the files the record names, by their
  // identities: a file of the firm at such a name stays.
  static std::string workRecordName(const std::string& baseName);

  // The restore marker "<baseName>.rst": written and synced before a
  // restore replaces its first file, removed once the last one and its
  // folder are synced. While it stands the folder holds part of the archive
  // and part of what it replaced: the restore must be finished, and nothing
  // may be converted or backed up over the archive. It names the staging
  // folders ("staging backup\RSTxxxxxx") the restore made.
  static std::string restoreMarkerName(const std::string& baseName);
  // True only for a marker of this program's form naming this archive.
  static bool restoreInterrupted(const std::string& baseName);

  // What stands at the marker's name, read and checked: nothing; a marker
  // of this program (its first line, the archive "<baseName>.arq" named);
  // something else (a folder, an empty or foreign file, a marker of
  // another archive), which is never taken as an unfinished restore; or a
  // file that cannot be read (it may be this program's marker: no backup
  // or restore goes ahead beside it).
  enum class MarkerState { kNone, kOurs, kForeign, kUnreadable };
  // Whether the archive an unfinished restore read can finish it.
  enum class MarkedArchive { kWhole, kMissing, kDamaged };
  struct InterruptedRestore {
    MarkerState state = MarkerState::kNone;
    std::string foreign;  // kForeign, kUnreadable: what is there, in words
    MarkedArchive archive = MarkedArchive::kWhole;
    std::string damage;   // kDamaged: why, in words
  };
  // With checkArchive, for a marker of this program: whether the archive
  // is there, is the file the interrupted restore was reading (its size and
  // its header member), and reads whole (every entry's data and CRC).
  static InterruptedRestore interruptedRestore(const std::string& baseName, bool checkArchive);

 protected:
  virtual void setBackupFileName(std::string& base);
  // List pass (listOnly) or archive pass; 0 or the first negative result.
  virtual int16_t addFileNames(bool listOnly);
  virtual int16_t cleanUp() { return 0; }
  virtual ARQMetaData& fillBackupInfo(ARQMetaData& out);
  // Whether a product takes part: the installed flag (index 0 always).
  virtual bool productSelected(int index) const;
  // Free bytes of the folder's file system; negative when unknown.
  virtual double diskSpaceRemaining(const std::string& folder) const;
  // Lines ("<key> <values>\n" each) the restore marker carries besides its
  // own: what the operation noted of the folder before the restore replaced
  // its first file. A restore that finishes an interrupted one finds the
  // folder partly restored, and takes such notes from the marker instead
  // (markerNote).
  virtual std::string restoreMarkerNotes() const { return std::string(); }
  // The values of the line "<key> ..." of the marker of an interrupted
  // restore of this operation's archive; empty when there is none.
  std::string markerNote(const std::string& key) const;

  int16_t appendFiles(bool listOnly, std::vector<std::string>& names, uint64_t* productTotal);
  // The size slot of a product index (0 to 6) of the list pass, for
  // subclasses that list the products' files themselves.
  uint64_t* productTotalSlot(int index) { return &productBytes_[static_cast<size_t>(index)]; }
  int16_t addFileName(bool listOnly, const std::string& name);
  // The name the archive pass hands the engine for a listed name: a name
  // rooted at "\" gets the data folder's drive ("" when it has none).
  static std::string storedName(const std::string& name);
  void krimpErr(int16_t code, int16_t location, const std::string& extra = std::string());
  // Whether a failure with the engine's code came from a full disk (no room
  // for a write or a new file).
  bool diskFull(int16_t code) const;
  // A restore refused before it replaced anything, in plain words: the
  // archive is damaged (damaged) or cannot be restored here, why (one or
  // more lines), and that every file is as it was. No error report.
  void refuseRestore(bool damaged, const std::string& why);
  void message(const std::string& text, uint32_t style = 0x30);

  // Entry names of the last CRC pass, and the absolute entries put back.
  const std::vector<std::string>& entryNames() const { return entryNames_; }
  std::vector<std::string> stagedEntries() const;
  // The ledger client folders of the client list as it was before the
  // extraction (lower case, "\" separators, trailing "\").
  const std::set<std::string>& presentClientFolders() const { return presentFolders_; }

  // The archive this operation restores is always one that lists the
  // files it holds: an archive without that list is refused.
  bool requireFileList_ = false;

  bool isRestore_;
  bool failed_ = false;
  // The system's error of the last file operation of this object's own that
  // failed (the header member, the staging folder, the restore marker, the
  // archive's move): with the engine's, what tells a full disk.
  int sysError_ = 0;
  bool storePaths_ = true;
  bool restoring_ = false;
  // The restore began to replace files (its marker stands).
  bool replacing_ = false;
  bool partlyRestored_ = false;
  std::string baseName_;
  std::array<uint32_t, kArqClientSlots> glClients_{};

  // Fills the progress bars.
  void maxProgress();

 private:
  friend int bkProgressCallback(ArqEntryInfo* info, int event, int64_t value);
  struct Listed {
    std::string name;
    int mark = 0;
    bool regular = false;  // a regular file when it was listed
    mode_t mode = 0;       // its permission bits then
    uint64_t size = 0;     // and its size
    bool seen = false;     // the three above are known
  };
  struct Staged {
    std::string entry;   // the stored absolute name
    std::string target;  // native path it goes back to
  };

  bool setBackupInfo();
  // Writes "ARQ.TMP": the header, and with withList the names of the list
  // pass as the archive stores them.
  bool writeHeaderMember(bool withList);
  // The permission bits all the listed files share (limited as a new file of
  // the data folder is): the header member's, and so the archive's, mode.
  mode_t listedFilesMode() const;
  void setBackupDate();
  void setBackupScope();
  int16_t fillListDir(const std::string& pattern);
  void sumSizeOfFiles(bool crcPass);
  // The restore's checks of one entry before anything is replaced: a plain
  // file whose place in the data folder can be written, reached without a
  // link, not the archive itself, not named twice (destinations holds the
  // places seen so far). False after the refusal was reported.
  // replaced: the size of the file the entry replaces (0 when none).
  // dataFolderFd: the data folder, opened once for the pass (-1: opened here).
  // archive: the device and inode of the archive being restored (looked at
  // once for the pass; {0, 0} when unknown).
  bool checkRestoreEntry(const ArqEntryInfo& e, std::pair<uint64_t, uint64_t> archive,
                         std::set<std::string>& destinations, uint64_t* replaced, int dataFolderFd = -1);
  // What the text of an entry's verification code leaves unsaid.
  static std::string entryFault(int code);
  bool checkDiskSpace(const std::string& folder);
  void integrityCheck(const std::string& work);
  bool putArchiveInPlace(const std::string& work, bool secondary);
  bool planAbsoluteEntries();
  bool makeStagingFolder();
  // After the restore opened the archive for extracting: false (reported)
  // when it is not the file the check pass read, or changed since.
  bool openedArchiveIsChecked(bool anythingReplaced);
  void restoreStaged();
  bool writeRestoreMarker();
  bool removeRestoreMarker();
  // Makes every file the restore put in place durable.
  bool syncRestored();
  int onEvent(ArqEntryInfo* info, int event, int64_t value);

  // Progress.
  void setTotalProgress(uint64_t value);
  void setCRCProgress(uint64_t size);
  void stepProgress(uint64_t done, const std::string& name, uint64_t other);
  void setRestoreTotals(const std::string* name, uint64_t value);
  void updateScreen();

  BackupView* view_;
  // The folders the list pass reads, each once for all its patterns (only
  // while it runs).
  std::unique_ptr<FindCache> listCache_;
  // What stopped the list pass: a folder or file it could not read, named
  // for the box ("" when none).
  std::string listFault_;
  std::vector<Listed> fileList_;
  // The listed names in lower case: a name is listed once whatever its case.
  std::unordered_set<std::string> listedKeys_;
  uint64_t listedBytes_ = 0;
  size_t listedCount_ = 0;
  std::array<uint64_t, 7> productBytes_{};
  uint64_t crcBytes_ = 0;
  uint64_t restoreMark_ = 0;
  uint64_t bytesNeeded_ = 0;
  uint64_t progressDone_ = 0;
  uint64_t progressOther_ = 0;
  uint64_t currentFileBytes_ = 0;
  int64_t lastPump_ = 0;
  std::string lastLabel_;
  // The member the engine found to be a link as it added it (none: empty).
  std::string linkedMember_;
  // The place the restore is putting a member at while the engine tells of
  // it (a restored name, or a staged member's target): what another user
  // put there is named when that stops the restore.
  std::string usedPlace_;
  int lastCurrent_ = -1;
  int lastTotal_ = -1;
  std::unique_ptr<ARQMetaData> existingHeader_;
  std::unique_ptr<ARQMetaData> currentHeader_;
  // The work record of the operation running (null between operations).
  std::unique_ptr<WorkRecord> names_;
  // Starts the operation's work record with names (before any is made);
  // false (reported by the caller) when it cannot be written.
  bool recordNames(const std::vector<std::pair<std::string, std::string>>& names);
  // Writes down the identity of the file now at name, where recorded.
  void recordMade(const std::string& name);
  // The operation is over: its record goes.
  void dropNames();
  // The files the archive's header member names (none: made without them).
  std::optional<std::set<std::string>> archiveFiles_;
  bool engineReady_ = false;
  bool archiveExists_ = false;

  // Restore planning.
  std::vector<std::string> entryNames_;        // of the CRC pass, in order
  std::vector<Staged> staged_;                  // accepted absolute entries
  std::string stageName_;                       // their staging folder
  // The archive file the restore's check pass read: the extraction reads
  // only that file, unchanged.
  ArqFileId checkedArchive_;
  bool archiveChecked_ = false;
  // The CRC of the archive's header member (its first entry) as checked.
  uint32_t headerCrc_ = 0;
  // This restore finishes an interrupted one: the folder is partly
  // restored already, whatever it refuses.
  bool finishing_ = false;
  // The staging folders the interrupted restore's marker names ("backup\
  // RSTxxxxxx <device> <inode>" lines), carried into this restore's marker
  // and removed once it is complete.
  std::vector<std::string> earlierStaging_;
  // The staging folder's identity ("<device> <inode>").
  std::string stageId_;
  std::vector<std::string> notRestored_;
  std::set<std::string> presentFolders_;
  int pass_ = 0;                                // 1 main pass, 2 staging pass
};

// The backup dialog's operation (archive "backup\VRBACK").
class Backup : public BackupRestore {
 public:
  explicit Backup(BackupView* view) : BackupRestore(false, view) {}
};

// The restore dialog's operation. It deletes no data file before
// extracting. After a successful extraction it deletes the files of the
// products' restore lists that the archive did not hold (so that they do not
// survive the restore): in the data folder, and in the ledger client folders
// of the present client list that the archive's header also names (outside
// the data folder only in folders whose files the user let the restore put
// back). A restore that cannot be used for another purpose (the
// conversion's) turns removeStale_ off.
//
// The process-wide configuration file and case-management catalogue are
// closed before the extraction replaces their files and opened again on the
// restored files afterwards, whatever the extraction's outcome; the firm's
// name is read again from the restored firm file. With case management
// installed, the search indexes whose content the restored data no longer
// matches (switched off before, rebuilt since the archive was made, or off
// in the restored settings) are switched off.
class Restore : public BackupRestore {
 public:
  explicit Restore(BackupView* view) : BackupRestore(true, view) {}

  // Before anything is changed: false without a header member ("Backup
  // missing program setup information ..."), when the archive was made for
  // other products or ledger clients and the user answers No, or when
  // case-management systems are checked out and the user answers No. With
  // case management installed it notes the search indexes' state.
  bool systemRestoreCheck();
  // The files the last restore deleted.
  const std::vector<std::string>& removed() const { return removed_; }

 protected:
  int16_t addFileNames(bool listOnly) override;
  int16_t cleanUp() override;

  bool removeStale_ = true;

 private:
  void removeStaleFiles();
  void reopenProcessObjects();
  void refreshFirmName();
  void switchOffStaleSearchIndexes();
  std::string restoreMarkerNotes() const override;

  // The search indexes' rebuild dates before the restore (seconds since
  // 1970), noted as numbers: the settings object they come from would
  // write them back over the restored settings.
  struct RebuildTimes {
    int64_t coi = 0, email = 0, linked = 0;
  };

  std::vector<std::string> removed_;
  std::unique_ptr<RebuildTimes> rebuildDates_;
  bool coiWasOff_ = false;
  bool attachmentsWasOff_ = false;
  bool linkedWasOff_ = false;
  bool reopenConfig_ = false;
  bool reopenFileList_ = false;
  std::string fileListFolder_;
};

}  // namespace vr
