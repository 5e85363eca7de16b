// VLFileObj: the base of the case-management data files, a mirrored file
// (data/vrfsync.h) that keeps beside each record what case management keeps:
// the record header flags taken from the record's client, a record history
// of its own in "VLSYSTEM\VLAUDIT" (casemgmt/vlaudit.h) and the e-mail
// cross-references of the case and related-party files.
//
// A file object opened through the catalogue (the (area, file) constructor)
// takes its names, definition and path from the process-wide file list
// (casemgmt/vlfilelist.h) and keeps a share of the definition, so a reload
// of the list never frees the layout of an open file.
//
// The record history: any audit mode but VLAUDIT_OFF opens the history file;
// an add writes one history record, an update one per changed audited field,
// a delete none. Before every history record the size cap runs: above the
// configured maximum (casemgmt/vlsettings.h) the oldest record goes.
//
// VLRecObj is the base of the case-management records: fields take their
// defaults in a new record, and fields whose type names a lookup file are
// bound to the file list's lookup-file cache.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "casemgmt/vlaudit.h"
#include "data/vrctrec.h"
#include "data/vrfsync.h"
#include "data/vrseccache.h"

namespace vr {

class EmailXRefFileObj;
class VLRPXrefFileObj;
struct VLLookupCell;

// Audit modes.
enum : int { VLAUDIT_ON = 0, VLAUDIT_OFF = 2 };

// Open flags of the case-management files (beside those of CtFileObj).
enum : int {
  VLF_PLAIN_OPEN = 0x10000,  // no lookup binding, history or cross-references
  VLF_OWN_RECORD = 0x20000,  // the subclass supplies its record
  VLF_SYNC_OPEN = 0x40000,   // opened by the file manager for synchronisation
};

// Record header flag bits of the case-management records.
enum : int32_t { VLHDR_SECURE = 0x1, VLHDR_INACTIVE = 0x2 };

// copyRecord mode: start from a new record and keep its values in the
// fields flagged FLD_INTERNAL (the reset copy).
inline constexpr int kVLResetCopy = 0x1;

// The engine's code for a file found damaged at open.
inline constexpr int kVLCorruptFileError = 14;

class VLRecObj : public CtRecObj {
 public:
  // owner: the file the record belongs to (its plain-open flag turns the
  // lookup binding off), or null.
  explicit VLRecObj(FileDefObj* def, CtFileObj* owner = nullptr);
  ~VLRecObj() override;

  // The empty record, then every field's default.
  void initializeRecord() override;
  // Copies every field from source (over the same definition) by text; with
  // kVLResetCopy the record is first initialised and the fields flagged
  // FLD_INTERNAL keep their initial values.
  virtual void copyRecord(CtRecObj& source, int mode);
  // Copies every field by text, and the record header when either record is
  // a stored-record image (copyHdrOnAssign).
  VLRecObj& operator=(const CtRecObj& source);

  // Binds the fields whose type names a lookup file to the file list's
  // lookup-file cache, opening a missing lookup file through the opener.
  void setFldFilePtrs(CtFileObj* owner);

  // The lookup file number a field type names (the field's own number for
  // Lookup fields, 1024 for User fields), or -1 for none.
  static int lookupFileNo(const FldDefObj& fld);

 private:
  std::vector<std::shared_ptr<VLLookupCell>> cells_;
};

// Who opens a lookup file for the cache: (flat index) -> a new open file
// object, or null when none can be opened. The factory newVLFileObj serves
// unless another opener is installed.
using VLLookupOpener = std::unique_ptr<CtFileObj> (*)(int index);
void setVLLookupOpener(VLLookupOpener opener);

class VLFileObj : public SyncFileObj {
 public:
  VLFileObj() = default;
  // Opens file k of area j of the process-wide file list with the open
  // flags (CtFileObj's, plus VLF_*). Without a file list nothing is opened.
  VLFileObj(int area, int file, int openFlags);
  ~VLFileObj() override;

  bool opened() const { return opened_; }

  // Sets the audit mode; any mode but VLAUDIT_OFF opens the record history
  // (open flags 0) when it is not open yet.
  void setAuditMode(int mode);
  int getAuditMode() const { return auditMode; }
  VLAuditFileObj* historyFile() const { return vlAuditFile; }

  // When the record-history data file (without its index) is larger than
  // the configured maximum, deletes its oldest record (the first in the
  // order of the data file's first index, the record sequence number). A
  // record another holder has locked is left alone: the lock does not
  // wait. One record per call.
  void checkAuditFileSize() override;

  // ---- records ----
  CtFileObj* clone() override;
  // The header flags of rec (null: the current record) from its client:
  // files whose flag word lacks 0x1, or has 0x10 or 0x4, take the flags of
  // the case their Client_ID finds (0 for a blank client; a client not
  // found leaves them); every other file gives 0.
  virtual void setHdrFlags(CtRecObj* rec = nullptr);
  // The header flags of the case file's current case record (0 for none).
  static int32_t calcHdrFlags(CtFileObj* caseFile);
  int addRecordPF() override;
  int updateRecord(CtRecObj* rec = nullptr) override;
  int deleteRecord() override;
  int isValidRecord() override;
  void tranProcLockWriteBack() override {}

  // The related-party category list kept in resource 65555/1 ("" when it
  // cannot be read), and storing it.
  std::string RPCatList();
  bool RPCatList(const std::string& text);
  // Records of the current index whose key lies between {0, 0, 0} and
  // {0, 0, 2147483647}: the fee and cost files' never-mirrored records.
  int mirSeqNoCount();
  // Keeps the e-mail cross-reference file in step (1 add, 2 update,
  // 3 delete) for the case and related-party files.
  void updateEmailXRefFile(int kind);
  VLRPXrefFileObj* xrefFile() const { return rpXrefFile; }

  int auditMode = VLAUDIT_OFF;
  int areaNo = 0;
  int fileNo = 0;
  int syncOpen = 0;

 protected:
  // The mirror set-up of the mirrored files: mirror count, mirror 0 on or
  // off, the case-management file manager.
  void setupMirror(int count, bool active);
  // Opens billing's file for syncName (billing's name of the pair) as
  // mirror index when the slot is empty: its own mirroring back to case
  // management is switched off and it takes this file's always-valid
  // setting. Without billing's partner operations the slot stays empty.
  void openBillingMirror(int index, const char* syncName);
  // The partner search of mirror index (vlBillingPartners().search); 0
  // without a partner.
  int searchBillingMirror(int index, const char* syncName, const std::vector<std::string>& key);

  VLAuditFileObj* vlAuditFile = nullptr;
  VLRPXrefFileObj* rpXrefFile = nullptr;
  EmailXRefFileObj* emailXRefFile = nullptr;
  VLRecObj* ownRec = nullptr;
  std::shared_ptr<FileDefObj> heldDef;
  // The stored version of the record being updated (conflict index upkeep).
  std::unique_ptr<CtRecObj> oldRec;
  bool opened_ = false;
  bool catalogued_ = false;

 private:
  void openHistoryAtConstruction();
  // Related-party cross-references: the file keeps them, this is not the
  // related-party file, and the cross-reference file is open.
  bool keepsXrefs() const;
  // Fills the cross-reference record for field physNo of the current record
  // from the related-party record its lookup found.
  void fillXref(int physNo, BaseFldObj& field);
  void addXrefs();
  void updateXrefs();
  void deleteXrefs();
};

// The case-management secure-client cache: a user's list is the clients
// that the secure-client file (system file 14) gives the current user.
class VLSecureClientCache : public SecureClientCache {
 public:
  using SecureClientCache::SecureClientCache;
  int loadCache() override;
};

// The process-wide instance that isValidRecord asks.
VLSecureClientCache& vlSecureClientCache();

// First codes for new fee and cost records, each read from its code file
// in the order of the file's first index:
// - vlGet1stTimekeeper: the first timekeeper vlTimekeeperAccess allows, 0
//   when none;
// - vlGet1stTcode: the first transaction code of type 0 or 5 whose fee type
//   begins with kind, or any code for kind ' ', or for kind 'C' a type that
//   holds 'E' or 'A'; 1 when none;
// - vlGet1stCategory: the first category, 1 when there is none.
int vlGet1stTimekeeper();
int vlGet1stTcode(char kind);
int vlGet1stCategory();
// 1 when the timekeeper restriction is off or number is 0, or the number is
// in the restriction list; else 0.
int vlTimekeeperAccess(int number);
// The process-wide timekeeper restriction (off, empty list: every
// timekeeper passes). At most kVLTimekeeperListSize numbers count.
inline constexpr int kVLTimekeeperListSize = 20;
struct VLTimekeeperRestriction {
  bool on = false;
  std::vector<int> numbers;
};
VLTimekeeperRestriction& vlTimekeeperRestriction();

// The file object for file k of area j: the class of each system file of
// area 0 (the user file for 1024), the system lookup and client-related
// files by flag word; null for no file list and for no such file. The
// caller deletes it.
std::unique_ptr<CtFileObj> newVLFileObj(int area, int file, int openFlags);

// A user-defined client-related file (any area) and a user-defined system
// lookup file of area 0.
class VLCaseRelFileObj : public VLFileObj {
 public:
  VLCaseRelFileObj(int area, int file, int openFlags);
  ~VLCaseRelFileObj() override;
};

class VLSysLUFileObj : public VLFileObj {
 public:
  VLSysLUFileObj(int file, int openFlags);
  ~VLSysLUFileObj() override;
  // Searches index 1 for the text; the current index is kept.
  int searchSysLU(const char* text);
  int searchMain(const char* text) override { return searchSysLU(text); }
};

// The related-party cross-reference file "VLSYSTEM\VLXREF" and the category
// link file "VLSYSTEM\VLRELLNK", in the file list's data folder.
class VLRPXrefFileObj : public CtFileObj {
 public:
  explicit VLRPXrefFileObj(int openFlags);
  ~VLRPXrefFileObj() override;
  bool opened = false;
};

class VLRPLinkFileObj : public CtFileObj {
 public:
  explicit VLRPLinkFileObj(int openFlags);
  ~VLRPLinkFileObj() override;
  bool opened = false;
};

}  // namespace vr
