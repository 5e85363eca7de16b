// SyncFileObj: a c-tree file that the billing and case-management products
// both keep, one copy in each product. Every add, update and delete is
// repeated on the matching record of the other product's file (the mirror
// record) when a synchronisation task can be registered and the mirror
// record can be locked at once; otherwise the change goes to the audit file
// of that mirror (data/vraudit.h), from which catch-up synchronisation
// applies it later. Task registration always refuses in this system, so
// every change takes the audit path.
//
// Subclasses (the products' mirrored files) set the mirror count, file id,
// title, file manager and partner markers in their constructors, and supply
// openMirrorFile and searchMirrorFile.
//
// Only fields whose definition carries FLD_MIRRORED are mirrored.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "data/vraudit.h"
#include "data/vrctfile.h"

namespace vr {

class SyncData;

inline constexpr int kMaxMirrors = 2;

class SyncFileObj : public CtFileObj {
 public:
  SyncFileObj() = default;
  ~SyncFileObj() override = default;

  // ---- CtFileObj ----
  int addRecordPF() override;
  int updateRecord(CtRecObj* rec = nullptr) override;
  int deleteRecord() override;
  int setAlwaysValid(int value) override;

  // ---- mirror operations ----
  // Whether the file takes part in synchronisation at all.
  virtual bool fileSyncs() { return true; }
  virtual void openMirrorFile(int index) { (void)index; }
  virtual void closeMirrorFile(int index);
  // 1 when the mirror record is found (left in the mirror file's buffer).
  virtual int searchMirrorFile(int index, const char* key) { (void)index; (void)key; return 0; }
  virtual int spcSrchMirrorFile(int index, const char* key) { (void)index; (void)key; return 0; }
  virtual int lockMirrorRec(int index, int mode);
  virtual void unlockMirrorRec(int index);
  virtual int checkSyncOp(int index, const char* auditType) { (void)index; (void)auditType; return 1; }
  // Per-mirror field filter of isMirrorFldChg (-1: any mirror).
  virtual bool mirrorFieldFilter(int index) { (void)index; return true; }
  virtual void checkAuditFileSize() {}
  virtual void moveMirrorFlds(CtRecObj* dest, CtRecObj* source);
  // addRecordPF; a failure reports 1340 "Duplicate Key".
  virtual int addRecord();
  virtual void syncStepSetup() {}
  virtual int stepSync();
  virtual int syncFilter() { return 1; }
  // The key of index 1 for rec; keyOut holds kCtKeyBuf bytes.
  virtual int getSyncKey(CtRecObj* rec, void* keyOut);
  virtual int syncKeyCompare(const void* a, const void* b);
  virtual int specialUpdateSync(int a, int b) { (void)a; (void)b; return 1; }
  virtual std::string mainKeyDesc();
  virtual std::string mirSrchKey();
  virtual int newRecord(CtRecObj* source);
  virtual int spcNewRecord(CtRecObj* rec, const char* text) { (void)rec; (void)text; return 1; }
  virtual void afterAddUpdate(CtRecObj* rec) { (void)rec; }
  virtual void doCUSyncHelper(AuditRecObj* audit, int index, SyncData* data) { (void)audit; (void)index; (void)data; }
  virtual void openPrimaryFileForSync() {}

  // ---- synchronisation control ----
  void setSyncSys(int32_t systemCode, int marker);
  bool needToSync() const;
  bool isMirrorFldChg(int index);
  void startBigUpdate(bool force);
  void endBigUpdate();
  bool disableSync();

  // ---- audit files and tasks ----
  void openSyncAudFile(int index);
  void closeSyncAudFile(int index);
  bool startSyncTask(int index, bool force);
  void endSyncTask(int index);
  // The audit writers (sizeCheck: checkAuditFileSize before each record;
  // selection: 0 every field, 1 audited fields, 2 mirrored fields). 1 when
  // every record was written.
  int auditAddRec(AuditFileObj* audit, bool sizeCheck);
  int auditUpdRec(AuditFileObj* audit, bool sizeCheck, int selection);
  int auditDelRec(AuditFileObj* audit, bool sizeCheck);
  int auditSpcRec(AuditFileObj* audit, const char* type, const char* oldValue);

  // Catch-up synchronisation (vrcatchup.cpp): applies one audit record of
  // this file to mirror index; CUSYNC_DONE, CUSYNC_EXCEPTION or CUSYNC_LATER.
  int doCUSync(AuditRecObj* audit, int index, SyncData* data);
  int compCUSyncRecs(AuditRecObj* audit, SyncData* data, SyncFileObj* mirror);
  // The billing archived-transaction file for type "6" records, owned by
  // the caller; none in the base.
  virtual CtFileObj* openArchFileForSync() { return nullptr; }

  SyncFileObj* mirrorFile(int index) const { return validIndex(index) ? mirrorFiles[index] : nullptr; }
  AuditFileObj* auditFile(int index) const { return validIndex(index) ? auditFiles[index] : nullptr; }
  bool inBigUpdate() const { return bigUpdate != 0; }

  int32_t mirrorCount = 0;
  std::string aopId;
  std::string fileId;
  std::string title;
  AuditFileObj* auditFiles[kMaxMirrors] = {nullptr, nullptr};
  SysFileManager* fileManager = nullptr;
  SyncFileObj* mirrorFiles[kMaxMirrors] = {nullptr, nullptr};
  CtFileObj* mirrorCompanions[kMaxMirrors] = {nullptr, nullptr};
  int bigUpdate = 0;
  int catchUp = 0;
  int taskCounts[kMaxMirrors] = {0, 0};
  int mirrorAdd = 0;
  int partnerMarkers[kMaxMirrors] = {0, 0};
  int syncFailed = 0;

 protected:
  static bool validIndex(int index) { return index >= 0 && index < kMaxMirrors; }
  bool takesPart(int index) const { return index < mirrorCount && partnerMarkers[index] != 0; }
  // The lock image holds the stored form of the current record.
  void prepareLockImage();
  // Clears the audit record and fills the fields every writer sets.
  void fillAuditCommon(AuditFileObj* audit, bool withAreaId);
  // Adds the audit record; a failed add reports 1340 "Duplicate Key".
  int writeAudit(AuditFileObj* audit);
  // Carries one mirror of an add, update or delete.
  void addToMirror(int index, int& result);
  void updateMirror(int index);
  void deleteMirror(int index);
  // The billing client's alpha-search change reaches the client's trust
  // master records (when trust accounting is installed).
  void fixClientAlphaSearch(SyncFileObj* mirror);
};

// The process-wide mirror state: 2 while changes wait in an audit file (a
// write whose mirror was not updated sets it), 1 when both systems are in
// step (catch-up synchronisation sets it); 0 until either happens.
int32_t mirrorSyncState();
void setMirrorSyncState(int32_t state);

// What the mirrored billing client file asks of trust accounting: when a
// client's alpha-search text changes, every trust master record of that client
// takes the new text. The trust product installs the operation with its
// master file; while it is absent there are no trust master records to fix.
//
// The operation gives every trust master record of clientId the alpha-search
// text (stored padded to the field length), locking each record while it is
// written, and returns the number of records changed.
using TrustAlphaSearchFixFn = int (*)(const std::string& clientId, const std::string& alphaSearch);
void setTrustAlphaSearchFix(TrustAlphaSearchFixFn fn);
int fixTrustAlphaSearch(const std::string& clientId, const std::string& alphaSearch);

// What billing's client delete asks of trust accounting: whether the client
// has trust accounts. The trust product installs the search over its master
// file; while it is absent a client has no trust accounts (answer 0). The
// operation answers 1 when at least one trust master record names clientId,
// else 0.
using TrustAccountCheckFn = int (*)(const std::string& clientId);
void setTrustAccountCheck(TrustAccountCheckFn fn);
int clientHasTrustAccounts(const std::string& clientId);

}  // namespace vr
