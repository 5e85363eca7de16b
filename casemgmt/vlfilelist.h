// VLFileListObj: the catalogue of the case-management data, kept in the flat
// file "vlo3lst.dat" in the data folder: the areas of practice, the files of
// each area and a handful of product-wide case-management settings.
//
// Area 0 is the system area; its first 18 files are the case-management
// system files in system-file order (0 client file ... 17 instant-message
// file). File number 1024 names the system user file "VRUSER" in every area.
//
// The file: 32-bit little-endian unaligned integers, strings ended by one
// NUL byte without a length prefix. In order: version id; area count; per
// area its name, title, documents folder, file count and the file entries
// (base name, title, flags); the client-number format letter (1 byte) and
// decimal places; the client and timekeeper labels; the archive-delete and
// record-history switches; the maximum record-history size; a reserved text;
// then an optional part: the accounting-link kind and a 392-byte block of
// the link name, the option word, two further words and zero fill.
//
// Reading never goes past what was read from the file; a damaged file is
// reported as error 2005 and leaves the list empty and invalid.
//
// Every listed file, and the user file, has a definition (allocFileDefs:
// the layout by flat index, casemgmt/vllayouts.h). Definitions are shared:
// a file object opened on one keeps it alive (aopFileDefShared) when the
// list reloads and replaces its own. Every listed file also has a slot of
// the lookup-file cache, the open file that lookup fields read; a slot is
// empty, being opened (its file is on the way, a lookup through it finds
// nothing) or holds an open file.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/vrfile.h"

namespace vr {

class CtFileObj;
class FileDefObj;
class FldLookupFile;

inline constexpr const char* kVLFileListName = "vlo3lst.dat";
// Version ids of the list.
inline constexpr const char* kVLListId14 = "VL14";
inline constexpr const char* kVLListId15 = "VRXV15";
inline constexpr const char* kVLListId15A = "VRXV15A";
// The file number of the system user file.
inline constexpr int kVLUserFileNo = 1024;
inline constexpr const char* kVLUserFileName = "VRUSER";
// Size of the optional block after the accounting-link kind.
inline constexpr int kVLOptionalBlockSize = 392;
// Longest link name that fits the optional block with its NUL and three words.
inline constexpr int kVLMaxLinkNameLen = kVLOptionalBlockSize - 1 - 12;
// The marker file of a data folder checked out to a laptop edition.
inline constexpr const char* kVLRemoteMarkerName = "vlbr.dat";

// One area of practice.
struct AopRec {
  std::string name;       // also the area's subfolder of the data folder
  std::string title;
  std::string docFolder;  // relative, ending in a backslash
  int32_t fileCount = 0;
};

// What a lookup-file slot holds. Its address is stable: a lookup field
// keeps a pointer to `ref` (the open file, or null while the slot is empty
// or being opened, so that a lookup through it finds nothing), and a record
// that bound the field keeps the cell alive.
struct VLLookupCell {
  enum class State { Empty, Opening, Open };
  State state = State::Empty;
  FldLookupFile* ref = nullptr;
  // The definition the file was opened on, kept alive as long as the file.
  std::shared_ptr<FileDefObj> def;
  std::unique_ptr<CtFileObj> file;
  // Closes the file (before its definition may go) and empties the cell.
  void reset();
  ~VLLookupCell();
};

// A lookup-file slot of a listed file. A copy of a record starts with an
// empty slot of its own (the open file stays with the list's record);
// moving a record moves its slot.
class VLLookupSlot {
 public:
  using State = VLLookupCell::State;
  VLLookupSlot();
  ~VLLookupSlot();
  VLLookupSlot(const VLLookupSlot&);
  VLLookupSlot& operator=(const VLLookupSlot&);
  VLLookupSlot(VLLookupSlot&&) noexcept;
  VLLookupSlot& operator=(VLLookupSlot&&) noexcept;

  VLLookupCell& cell() const { return *cell_; }
  const std::shared_ptr<VLLookupCell>& shared() const { return cell_; }
  void reset() { cell_->reset(); }

 private:
  std::shared_ptr<VLLookupCell> cell_;
};

// One listed file.
struct AopFileRec {
  std::string name;   // base name without folder or extension
  std::string title;
  int32_t flags = 0;  // kept as stored
  std::shared_ptr<FileDefObj> def;  // null until allocFileDefs
  VLLookupSlot lookup;
};

class VLFileListObj : public MainFileObj {
 public:
  // folder: empty for the working directory, otherwise a path ending in a
  // backslash. Opens folder + "vlo3lst.dat" (created when missing) and loads
  // it; a missing or empty file gets the default list, written at once, and
  // the folder "VLSYSTEM" in the data folder. A damaged file is reported
  // (2005) unless reportDamaged is false: the caller then tells the person
  // itself (isDamaged).
  explicit VLFileListObj(const std::string& folder = std::string(), bool reportDamaged = true);
  ~VLFileListObj() override;

  // Loads the whole file. False when the file could not be read or is
  // damaged (reported as 2005); the list is then empty and invalid.
  bool readLists();
  // Stores the whole list, however long; the file is never left with part
  // of a list. False (reported as 2005, nothing written) for a link name
  // longer than kVLMaxLinkNameLen, or when the file could not be written;
  // false without a report (nothing written) for a list that is not valid.
  bool writeLists();
  // Gives every record without a definition its layout (by flat index) and
  // the user file its definition.
  void allocFileDefs();
  // Loads the list again when the file changed since this object last read
  // or wrote it: the list's definitions and lookup files are dropped (file
  // objects that share a definition keep it), the settings are published
  // process-wide and the definitions made again. True when it was loaded
  // again.
  bool refreshList();
  // Publishes the list's settings (casemgmt/vlsettings.h) and its
  // client-number format.
  void publishSettings() const;
  // Inserts a copy of rec into area j at position (-1: after the area's last
  // file), writes the list and gives the record its definition when it has
  // none. False for no such area or position, or when it was not written
  // (the list in memory then keeps the record).
  bool addAopFile(int j, const AopFileRec& rec, int position = -1);
  // Stamps the list as converted ("VRXV15A") and writes it (with an
  // inserted instant-message record); clears upgrade pending. False when it
  // could not be written or the list is not valid (then nothing changes).
  bool updateVersion();

  // ---- areas and files ----
  int aopCount() const { return static_cast<int>(areas_.size()); }
  int fileCount() const { return static_cast<int>(files_.size()); }
  // Flat index of area j's first file: the sum of the counts of the areas
  // before j (j is bounded to 0 .. area count).
  int startFilePos(int j) const;
  // File count of area j; 0 for no such area.
  int aopFileCnt(int j) const;
  // Area j's name; empty for no such area.
  std::string aopName(int j) const;
  // The area record of j; null for no such area.
  const AopRec* aop(int j) const;
  // The file record of file k of area j (the user file for j 0, k 1024);
  // null for no such file.
  const AopFileRec* aopFile(int j, int k) const;
  // Area number of name (any case), or -1.
  int aopNo(const std::string& name) const;
  // File number of name within area j: 1024 for "VRUSER" (any case), -1 for
  // no such area or file.
  int aopFileNo(int j, const std::string& name) const;
  // Base name and title of file k of area j ("VRUSER" / "User" for k 1024,
  // any area); empty for no such file.
  std::string aopFileName(int j, int k) const;
  std::string aopFileTitle(int j, int k) const;
  // Data folder + area name + "\" + base name, without extension; data
  // folder + "VRUSER" for k 1024. Empty for no such file.
  std::string aopFullName(int j, int k) const;
  // 1 when an area of that name exists (any case).
  int validAopName(const std::string& name) const { return aopNo(name) >= 0 ? 1 : 0; }
  // The definition of file k of area j (the user file's for j 0, k 1024);
  // null for no such file.
  FileDefObj* aopFileDef(int j, int k) const;
  std::shared_ptr<FileDefObj> aopFileDefShared(int j, int k) const;

  // ---- lookup-file cache (flat indexes, 1024 the user file) ----
  // True when the slot is taken (open or being opened). An empty slot is
  // marked as being opened and answers false: the caller opens the file and
  // hands it over with setLUFile; meanwhile a recursive request sees the
  // slot taken.
  bool isLUFileOpen(int index);
  // Stores file as the slot's open file (null: the slot is empty again,
  // after an open that failed). The file must be open on the slot's record's
  // definition, which the slot then keeps alive.
  void setLUFile(int index, std::unique_ptr<CtFileObj> file);
  // The slot's open file; null when empty or still being opened.
  CtFileObj* getLUFilePtr(int index) const;
  VLLookupSlot::State luState(int index) const;
  // The slot's cell itself, for lookup fields that follow whatever the slot
  // holds; null for no such slot.
  std::shared_ptr<VLLookupCell> getLUFileCell(int index) const;
  // Called when a case-management file object on def closes: closes the
  // cached lookup files once no other file is open on any listed definition.
  void checkCloseLUFiles(const FileDefObj* def);
  void closeLUFiles();

  // True when "vlbr.dat" in the working directory is longer than 4 bytes.
  static bool isRemoteOut();
  const std::vector<AopRec>& areas() const { return areas_; }
  const std::vector<AopFileRec>& files() const { return files_; }

  // The one rule for the list's version id (the reader's and the status
  // detection's): exactly "VL14" is a version-14 list (14), exactly
  // "VRXV15" or "VRXV15A" a version-15 one (15); case counts, and any other
  // id is not recognised (0): such a list is not read and never written.
  static int versionOfId(const std::string& id);

  // ---- state ----
  // Valid: the id was recognised and the whole list read (or the default
  // list was just made). Only a valid list is ever written back.
  bool isValid() const { return valid_; }
  // The id was recognised but the list is damaged (reported as 2005).
  bool isDamaged() const { return damaged_; }
  bool upgradePending() const { return upgradePending_; }
  // True when the last reading of the list inserted the instant-message
  // file (a list without it at position 17 of the system area).
  bool ejotInserted() const { return ejotInserted_; }
  std::string versionId() const { return versionId_; }
  std::string dataFolder() const { return dataFolder_; }
  std::string linkName() const { return linkName_; }

  // ---- settings ----
  char formatLetter() const { return formatLetter_; }
  int32_t decimals() const { return decimals_; }
  const std::string& clientLabel() const { return clientLabel_; }
  const std::string& timekeeperLabel() const { return timekeeperLabel_; }
  int32_t archiveDeleteSw() const { return archiveDelete_; }
  int32_t recordHistorySw() const { return recordHistory_; }
  int32_t maxHistorySize() const { return maxHistorySize_; }
  const std::string& reservedText() const { return reserved_; }
  int32_t linkKind() const { return linkKind_; }
  int32_t optionWord() const { return optionWord_; }
  int32_t word2() const { return word2_; }
  int32_t word3() const { return word3_; }

 private:
  void buildDefaultList();
  void insertEJotRecord();
  VLLookupSlot* slot(int index);
  const VLLookupSlot* slot(int index) const;
  // The file's change stamp (modification time in nanoseconds and size).
  struct Stamp {
    int64_t mtimeNs = 0;
    int64_t size = -1;
    bool operator==(const Stamp&) const = default;
  };
  Stamp currentStamp() const;
  // Reads the file into the list; 0, or the location of the damage found
  // (the list is then empty and invalid; not reported yet).
  int load();
  int damaged(int location);
  void reportDamage(int location);

  std::vector<AopRec> areas_;
  std::vector<AopFileRec> files_;
  std::string dataFolder_;
  std::string reserved_;
  Stamp lastWrite_;
  int32_t optionWord_ = 0;
  bool valid_ = false;
  bool damaged_ = false;
  bool upgradePending_ = false;
  bool ejotInserted_ = false;
  bool closing_ = false;
  AopFileRec userFile_;
  std::string versionId_;
  char formatLetter_ = 0;
  int32_t decimals_ = 0;
  std::string clientLabel_;
  std::string timekeeperLabel_;
  int32_t archiveDelete_ = 0;
  int32_t recordHistory_ = 0;
  int32_t maxHistorySize_ = 0;
  int32_t linkKind_ = 0;
  std::string linkName_;
  int32_t word2_ = 0;
  int32_t word3_ = 0;
};

// The process-wide catalogue: made by the status detection, used and ended
// by the case-management conversion step; null when none.
VLFileListObj* vlFileList();
// Installs list (owned) as the process-wide catalogue; the previous one is
// destroyed. Null destroys the current one.
void setVLFileList(std::unique_ptr<VLFileListObj> list);

// The base names of the system files the default list holds ("VLCLIENT",
// "VLJRNL" ...): the files case management keeps whatever its list says.
std::vector<std::string> vlSystemFileNames();

// Whether an area's name (alone, or with a file's) leaves the data folder:
// rooted, naming a drive, or climbing with ".." (either separator). Such a
// name names another folder, perhaps another user's: nothing there is
// listed, looked at or written.
bool leavesDataFolder(const std::string& name);

}  // namespace vr
