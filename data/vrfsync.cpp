// SyncFileObj: mirrored adds, updates and deletes, the audit writers, big
// updates and the synchronisation task counts.
#include "data/vrfsync.h"

#include <atomic>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrfldnum.h"
#include "data/vrnamedlock.h"
#include "data/vrrectext.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

// Both hooks stay null until a product installs an operation. Callers go through
// fixTrustAlphaSearch and clientHasTrustAccounts, which test the pointer first.
TrustAlphaSearchFixFn trustAlphaFix = nullptr;
TrustAccountCheckFn trustAccountCheck = nullptr;

// Cuts after the last slash of either kind and keeps any extension: "data/axclient" gives
// "AXCLIENT", but "axclient.dat" gives "AXCLIENT.DAT" and would not match the bare names compared
// below.
std::string upperBaseName(const std::string& path) {
  std::string base = path;
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return base;
}

}  // namespace

// ---- control ------------------------------------------------------------------------------

void SyncFileObj::setSyncSys(int32_t systemCode, int marker) {
  VR_TRACE("SyncFileObj::setSyncSys");
  if (fileManager == nullptr) return;
  // Every slot with this code takes the marker, and an unknown code changes nothing. A marker of 0
  // takes the mirror out of needToSync and takesPart.
  for (int i = 0; i < kMaxMirrors; ++i) {
    if (fileManager->partnerSystemCodes[i] == systemCode) partnerMarkers[i] = marker;
  }
}

// Markers at or beyond mirrorCount do not count: with mirrorCount 1 and markers {0, 1} the answer
// is false.
bool SyncFileObj::needToSync() const {
  VR_TRACE("SyncFileObj::needToSync");
  for (int i = 0; i < mirrorCount && i < kMaxMirrors; ++i) {
    if (partnerMarkers[i] != 0) return true;
  }
  return false;
}

bool SyncFileObj::disableSync() {
  VR_TRACE("SyncFileObj::disableSync");
  const bool was = mirrorCount > 0;
  // With a count of 0 every mirror loop is empty and needToSync is false, while the markers keep
  // their values. endBigUpdate then closes nothing, so a running big update has to end before this
  // call.
  mirrorCount = 0;
  return was;
}

// Passes the value on to the mirror files open at this moment. The returned old value is this
// file's own, not the mirrors'.
int SyncFileObj::setAlwaysValid(int value) {
  VR_TRACE("SyncFileObj::setAlwaysValid");
  const int old = CtFileObj::setAlwaysValid(value);
  for (SyncFileObj* m : mirrorFiles) {
    if (m != nullptr) m->setAlwaysValid(value);
  }
  return old;
}

void SyncFileObj::prepareLockImage() {
  VR_TRACE("SyncFileObj::prepareLockImage");
  if (!lockImage) lockImage = std::make_unique<CtRecObj>(fileDef);
  // The image is read again only when it belongs to another record. Its text has to be the stored
  // one, so comparisons against it must come before the base class rewrites the record.
  if (lockImage->seqNo() != getCurrSeqNo()) readRecord(lockImage.get());
}

// Compares field texts, not bytes, and stops at the first mirrored field that differs. Field
// numbers start at 1. Index -1 goes to mirrorFieldFilter unchanged and is not used to address a
// mirror here.
bool SyncFileObj::isMirrorFldChg(int index) {
  VR_TRACE("SyncFileObj::isMirrorFldChg");
  prepareLockImage();
  const int n = static_cast<int>(fileDef->physOrder().size());
  for (int i = 1; i <= n; ++i) {
    BaseFldObj* cur = recObj->fldObj(i);
    BaseFldObj* old = lockImage->fldObj(i);
    if (cur == nullptr || old == nullptr || cur->getFldDef() == nullptr) continue;
    if ((cur->getFldDef()->flags & FLD_MIRRORED) == 0 || !mirrorFieldFilter(index)) continue;
    if (fieldText(cur) != fieldText(old)) return true;
  }
  return false;
}

// ---- big updates and tasks --------------------------------------------------------------

void SyncFileObj::startBigUpdate(bool force) {
  VR_TRACE("SyncFileObj::startBigUpdate");
  // Set before the files are opened: from here on closeMirrorFile, closeSyncAudFile and
  // endSyncTask return at once, so the files and the task last through all the single changes.
  bigUpdate = 1;
  if (!needToSync()) return;
  for (int i = 0; i < mirrorCount && i < kMaxMirrors; ++i) {
    // The true argument makes startSyncTask register a task although bigUpdate is already 1;
    // without it the call would only report the existing count. A refused task opens the audit
    // file instead of the mirror.
    if (force || startSyncTask(i, true)) {
      openMirrorFile(i);
    } else {
      openSyncAudFile(i);
    }
  }
}

void SyncFileObj::endBigUpdate() {
  VR_TRACE("SyncFileObj::endBigUpdate");
  // Cleared first, because the three closing calls below do nothing while bigUpdate is set.
  bigUpdate = 0;
  if (!needToSync()) return;
  for (int i = 0; i < mirrorCount && i < kMaxMirrors; ++i) {
    closeMirrorFile(i);
    closeSyncAudFile(i);
    endSyncTask(i);
  }
}

// Outside a big update, or when forced, a task is registered and counted. Inside one, the answer
// is only whether a task is already held. Example: startBigUpdate registers one (count 1), a
// hundred adds each get true without registering, and endBigUpdate brings the count back to 0.
bool SyncFileObj::startSyncTask(int index, bool force) {
  VR_TRACE("SyncFileObj::startSyncTask");
  if (!validIndex(index)) return false;
  if (force || bigUpdate == 0) {
    const int32_t code = fileManager != nullptr ? fileManager->partnerSystemCodes[index] : 0;
    if (vr::startSyncTask(code)) {
      ++taskCounts[index];
      return true;
    }
    return false;
  }
  return taskCounts[index] > 0;
}

void SyncFileObj::endSyncTask(int index) {
  VR_TRACE("SyncFileObj::endSyncTask");
  // The count check keeps endBigUpdate from ending a task for a mirror whose registration was
  // refused.
  if (!validIndex(index) || bigUpdate != 0 || taskCounts[index] <= 0) return;
  vr::endSyncTask(fileManager != nullptr ? fileManager->partnerSystemCodes[index] : 0);
  --taskCounts[index];
}

// ---- mirror files -------------------------------------------------------------------------

void SyncFileObj::closeMirrorFile(int index) {
  VR_TRACE("SyncFileObj::closeMirrorFile");
  if (!validIndex(index) || bigUpdate != 0) return;
  // The mirror file and its companion are owned here. The pointers are cleared so that mirrorFile
  // answers null and a second close deletes nothing.
  delete mirrorFiles[index];
  mirrorFiles[index] = nullptr;
  delete mirrorCompanions[index];
  mirrorCompanions[index] = nullptr;
}

// Answers the status filled in by lockRecord, not its return value; callers compare it with
// LOCK_OK and LOCK_GONE. The result is 0 when no mirror is open, so callers check for the mirror
// first.
int SyncFileObj::lockMirrorRec(int index, int mode) {
  VR_TRACE("SyncFileObj::lockMirrorRec");
  SyncFileObj* m = mirrorFile(index);
  if (m == nullptr) return 0;
  if (taskAllowsTransactions() && mirrorCompanions[index] != nullptr) mode |= LOCKF_DEP_CLEAR;
  int status = 0;
  m->lockRecord(mode, &status, 0);
  return status;
}

void SyncFileObj::unlockMirrorRec(int index) {
  VR_TRACE("SyncFileObj::unlockMirrorRec");
  SyncFileObj* m = mirrorFile(index);
  if (m != nullptr) m->unlockRecord(0);
}

// Fields are matched by upper-cased name rather than position, so the two files may have different
// layouts. The source's FLD_MIRRORED flag decides. Fields the destination lacks are skipped, and
// its other fields keep their contents.
void SyncFileObj::moveMirrorFlds(CtRecObj* dest, CtRecObj* source) {
  VR_TRACE("SyncFileObj::moveMirrorFlds");
  if (dest == nullptr || source == nullptr) return;
  FileDefObj* sdef = source->getFileDef();
  FileDefObj* ddef = dest->getFileDef();
  const int n = static_cast<int>(sdef->physOrder().size());
  for (int i = 1; i <= n; ++i) {
    BaseFldObj* from = source->fldObj(i);
    if (from == nullptr || from->getFldDef() == nullptr) continue;
    if ((from->getFldDef()->flags & FLD_MIRRORED) == 0) continue;
    std::string name = from->getFldDef()->name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ddef->searchFldName(name) == nullptr) continue;
    BaseFldObj* to = dest->fldPtr(name.c_str());
    if (to != nullptr) to->copyFrom(from);
  }
}

int SyncFileObj::newRecord(CtRecObj* source) {
  VR_TRACE("SyncFileObj::newRecord");
  recObj->seqNo(0);
  // Has to come before moveMirrorFlds, or it would clear the fields just moved in.
  recObj->initializeRecord();
  moveMirrorFlds(recObj, source);
  return 1;
}

int SyncFileObj::addRecord() {
  VR_TRACE("SyncFileObj::addRecord");
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

// Steps forward until a record passes syncFilter or a step fails; any status other than 1 ends the
// loop and is returned.
int SyncFileObj::stepSync() {
  VR_TRACE("SyncFileObj::stepSync");
  int status = 0;
  do {
    status = stepRecord(CT_NEXT);
  } while (status == 1 && syncFilter() != 1);
  return status;
}

int SyncFileObj::getSyncKey(CtRecObj* rec, void* keyOut) {
  VR_TRACE("SyncFileObj::getSyncKey");
  return getKeyValue(1, rec, keyOut);
}

int SyncFileObj::syncKeyCompare(const void* a, const void* b) {
  VR_TRACE("SyncFileObj::syncKeyCompare");
  return fileDef->compareKeys(1, a, b);
}

// Text of the first field; auditDelRec stores it ahead of the description.
std::string SyncFileObj::mirSrchKey() {
  VR_TRACE("SyncFileObj::mirSrchKey");
  return fieldText(recObj->fldObj(1));
}

std::string SyncFileObj::mainKeyDesc() {
  VR_TRACE("SyncFileObj::mainKeyDesc");
  BaseFldObj* first = recObj->fldObj(1);
  const std::string label = first != nullptr && first->getFldDef() != nullptr ? first->getFldDef()->label : "";
  return label + ": " + fieldText(first);
}

// ---- add ------------------------------------------------------------------------------------

void SyncFileObj::addToMirror(int index, int& result) {
  VR_TRACE("SyncFileObj::addToMirror");
  int status = 0;
  if (lockRecord(0, &status, 0) != 1) {
    // The mirror cannot be brought in step without the record; the audit
    // step below still carries the add.
    syncFailed = 1;
    return;
  }
  openMirrorFile(index);
  SyncFileObj* m = mirrorFiles[index];
  if (m == nullptr) {
    syncFailed = 1;
  } else {
    m->mirrorAdd = 1;
    // A result other than 1 from an override of newRecord skips the mirror add, and through the
    // reference also ends the mirror loop in addRecordPF.
    result = m->newRecord(recObj);
    if (result == 1) {
      if (m->addRecordPF() == 1) {
        afterAddUpdate(m->recObj);
      } else if (searchMirrorFile(index, nullptr) == 1) {
        const int lock = lockMirrorRec(index, LOCKF_NO_WAIT);
        if (lock == LOCK_OK) {
          // The base version is named so that storing this record does not enter the mirroring
          // updateRecord, which would start on the mirrors again and reset syncFailed.
          CtFileObj::updateRecord(nullptr);
          moveMirrorFlds(m->recObj, recObj);
          m->updateRecord(nullptr);
          unlockMirrorRec(index);
        } else if (lock != LOCK_GONE) {
          syncFailed = 1;
        }
      } else {
        syncFailed = 1;
      }
    }
    m->mirrorAdd = 0;
    closeMirrorFile(index);
  }
  unlockRecord(0);
}

int SyncFileObj::addRecordPF() {
  VR_TRACE("SyncFileObj::addRecordPF");
  syncFailed = 0;
  // The own record is stored first; if that fails, no mirror is touched and nothing is audited.
  int result = CtFileObj::addRecordPF();
  if (result != 1 || !needToSync() || syncFilter() != 1) return result;
  for (int i = 0; i < mirrorCount && i < kMaxMirrors && result == 1; ++i) {
    if (!takesPart(i)) continue;
    // Reset for each mirror, so a failure on mirror 0 does not cause an audit record for mirror 1.
    syncFailed = 0;
    if (!startSyncTask(i, false)) {
      syncFailed = 1;
    } else {
      addToMirror(i, result);
      endSyncTask(i);
    }
    if (syncFailed != 0) {
      setMirrorSyncState(2);
      // The audit record is written even when the record cannot be locked
      // (another user holds it already): the add must reach the other
      // product, and the record's identity is in the buffer.
      int status = 0;
      const bool locked = lockRecord(0, &status, 0) == 1;
      openSyncAudFile(i);
      auditAddRec(auditFiles[i], false);
      afterAddUpdate(nullptr);
      closeSyncAudFile(i);
      // Releases only the lock taken here; one that could not be had is not ours to release.
      if (locked) unlockRecord(0);
    }
  }
  return result;
}

// ---- update -----------------------------------------------------------------------------------

void SyncFileObj::updateMirror(int index) {
  VR_TRACE("SyncFileObj::updateMirror");
  openMirrorFile(index);
  SyncFileObj* m = mirrorFiles[index];
  if (m != nullptr && searchMirrorFile(index, nullptr) == 1) {
    if (m->recObj->seqNo() != 0) {
      // Asks without waiting: a mirror record in use elsewhere sends the change to the audit file
      // instead of holding up this update.
      const int lock = lockMirrorRec(index, LOCKF_NO_WAIT);
      if (lock == LOCK_OK) {
        // Must run before moveMirrorFlds: once the fields are moved, both alpha-search texts are
        // equal and the change could no longer be seen.
        fixClientAlphaSearch(m);
        moveMirrorFlds(m->recObj, recObj);
        m->updateRecord(nullptr);
        unlockMirrorRec(index);
      } else if (lock != LOCK_GONE) {
        syncFailed = 1;
      }
    }
  } else {
    syncFailed = 1;
  }
  closeMirrorFile(index);
}

// When the billing client's alpha-search text changes and trust accounting is
// installed, the client's trust master records take the new text.
void SyncFileObj::fixClientAlphaSearch(SyncFileObj* mirror) {
  VR_TRACE("SyncFileObj::fixClientAlphaSearch");
  if (upperBaseName(mirror->fileName) != "AXCLIENT" || !productInstalled(5)) return;
  BaseFldObj* mine = recObj->fldPtr("ALPHA_SEARCH");
  BaseFldObj* theirs = mirror->recObj->fldPtr("Alpha_Search");
  BaseFldObj* client = mirror->recObj->fldPtr("Client_ID");
  if (mine == nullptr || theirs == nullptr || client == nullptr || mine->getDataPtr() == nullptr ||
      theirs->getDataPtr() == nullptr || mine->getFldDef() == nullptr || theirs->getFldDef() == nullptr)
    return;
  // Compares over the shorter field so neither buffer is overrun: lengths 10 and 12 compare 10
  // bytes.
  const int n = std::min(mine->getFldDef()->length, theirs->getFldDef()->length);
  if (std::memcmp(mine->getDataPtr(), theirs->getDataPtr(), n) == 0) return;
  const std::string alpha = mine->cvtToStr();
  fixTrustAlphaSearch(client->cvtToStr(), alpha);
}

int SyncFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("SyncFileObj::updateRecord");
  syncFailed = 0;
  // The mirrors are handled before the record is stored, because isMirrorFldChg and auditUpdRec
  // find changes by comparing the buffer with the stored text.
  if (needToSync() && syncFilter() == 1 && isMirrorFldChg(-1)) {
    for (int i = 0; i < mirrorCount && i < kMaxMirrors; ++i) {
      if (!takesPart(i)) continue;
      // With a single mirror the check above has already answered; with two, each is asked again
      // through its own field filter.
      if (mirrorCount != 1 && !isMirrorFldChg(i)) continue;
      syncFailed = 0;
      if (!startSyncTask(i, false)) {
        syncFailed = 1;
      } else {
        updateMirror(i);
        endSyncTask(i);
      }
      if (syncFailed != 0) {
        setMirrorSyncState(2);
        openSyncAudFile(i);
        auditUpdRec(auditFiles[i], false, 2);
        closeSyncAudFile(i);
      }
    }
  }
  const int result = CtFileObj::updateRecord(rec);
  if (needToSync() && syncFilter() == 1) {
    if (!lockImage) lockImage = std::make_unique<CtRecObj>(fileDef);
    // The record just passed on becomes the image for the next comparison. The flag is on for this
    // one assignment, so the header is copied along with the fields.
    lockImage->copyHdrOnAssign = 1;
    *lockImage = rec != nullptr ? *rec : *recObj;
    lockImage->copyHdrOnAssign = 0;
  }
  return result;
}

// ---- delete -----------------------------------------------------------------------------------

void SyncFileObj::deleteMirror(int index) {
  VR_TRACE("SyncFileObj::deleteMirror");
  openMirrorFile(index);
  SyncFileObj* m = mirrorFiles[index];
  // Unlike in updateMirror, a mirror record that is not found is no failure: there is nothing left
  // to delete.
  if (m != nullptr && searchMirrorFile(index, nullptr) == 1 && m->recObj->seqNo() != 0) {
    const int lock = lockMirrorRec(index, LOCKF_NO_WAIT);
    if (lock == LOCK_OK) {
      m->deleteRecord();
      unlockMirrorRec(index);
    } else if (lock != LOCK_GONE) {
      syncFailed = 1;
    }
  }
  closeMirrorFile(index);
}

int SyncFileObj::deleteRecord() {
  VR_TRACE("SyncFileObj::deleteRecord");
  syncFailed = 0;
  // Mirrors and audit come before the own delete, since auditDelRec takes key, description and
  // sequence number from the current record.
  if (needToSync() && syncFilter() == 1) {
    for (int i = 0; i < mirrorCount && i < kMaxMirrors; ++i) {
      if (!takesPart(i)) continue;
      syncFailed = 0;
      if (!startSyncTask(i, false)) {
        syncFailed = 1;
      } else {
        deleteMirror(i);
        endSyncTask(i);
      }
      if (syncFailed != 0) {
        setMirrorSyncState(2);
        openSyncAudFile(i);
        auditDelRec(auditFiles[i], false);
        closeSyncAudFile(i);
      }
    }
  }
  return CtFileObj::deleteRecord();
}

// ---- audit files ---------------------------------------------------------------------------

void SyncFileObj::openSyncAudFile(int index) {
  VR_TRACE("SyncFileObj::openSyncAudFile");
  // A file already open is kept, which lets one audit file serve a whole big update. When no
  // definition exists the pointer stays null, and the audit writers answer 0 for it.
  if (!validIndex(index) || auditFiles[index] != nullptr) return;
  AuditFileDefObj* def = fileManager != nullptr ? fileManager->auditFileDef(index) : nullptr;
  if (def == nullptr) {
    setLastErrorFileName(fileName);
    setErrorSourceFile("VRFSYNC");
    errorHandlerBase(2005, 1, "No audit file is defined for this mirror; the change was not recorded", true);
    return;
  }
  const std::string& name = fileManager->ownAuditNames[index];
  GlobalLockObj& lock = syncGlobalLock();
  lock.lock();
  // Tested under the global lock and before the file object is built, so it describes the state
  // before opening. Both spellings are tried for file systems that tell case apart.
  const bool existed = pathExists(name + ".DAT") || pathExists(name + ".dat");
  auditFiles[index] = new AuditFileObj(name, def, 0);
  lock.unlock(existed);
}

void SyncFileObj::closeSyncAudFile(int index) {
  VR_TRACE("SyncFileObj::closeSyncAudFile");
  if (!validIndex(index) || bigUpdate != 0) return;
  delete auditFiles[index];
  auditFiles[index] = nullptr;
}

void SyncFileObj::fillAuditCommon(AuditFileObj* audit, bool withAreaId) {
  VR_TRACE("SyncFileObj::fillAuditCommon");
  AuditRecObj& a = *audit->auditRec();
  // Clears whatever the previous audit record left, so callers set their own fields after this
  // call, and auditUpdRec repeats it for each field.
  a.initializeRecord();
  if (withAreaId && audit->noAreaId == 0) setFieldText(a, "AOP_ID", aopId);
  setFieldText(a, "File_ID", fileId);
  setFieldText(a, "File_Seq_No", std::to_string(getCurrSeqNo()));
  setFieldText(a, "User_ID", appState().currentUserId);
  if (Date* d = dynamic_cast<Date*>(a.fldPtr("Date"))) d->setToCurrent();
  if (Time* t = dynamic_cast<Time*>(a.fldPtr("Time"))) t->setToCurrent();
}

int SyncFileObj::writeAudit(AuditFileObj* audit) {
  VR_TRACE("SyncFileObj::writeAudit");
  // Naming CtFileObj bypasses any override of the add, so the audit record itself goes straight to
  // the base class.
  if (audit->CtFileObj::addRecordPF() == 1) return 1;
  // Other engine failures were reported by the add itself.
  if (audit->ctErr == engine::CT_KDUP || audit->ctErr == engine::CT_PEND)
    audit->fileError(1340, 0, "Duplicate Key");
  return 0;
}

// Writes only the new record's identity (File_ID and File_Seq_No) with type "2"; no field values
// are kept.
int SyncFileObj::auditAddRec(AuditFileObj* audit, bool sizeCheck) {
  VR_TRACE("SyncFileObj::auditAddRec");
  if (audit == nullptr || !audit->opened() || audit->auditRec() == nullptr) return 0;
  if (sizeCheck) checkAuditFileSize();
  fillAuditCommon(audit, true);
  setFieldText(*audit->auditRec(), "Audit_Type", "2");
  return writeAudit(audit);
}

int SyncFileObj::auditDelRec(AuditFileObj* audit, bool sizeCheck) {
  VR_TRACE("SyncFileObj::auditDelRec");
  if (audit == nullptr || !audit->opened() || audit->auditRec() == nullptr) return 0;
  if (sizeCheck) checkAuditFileSize();
  // Key text and description are saved because the record will no longer be there to read: a first
  // field labelled Client holding 123 gives "123|Client: 123".
  const std::string old = mirSrchKey() + "|" + mainKeyDesc();
  fillAuditCommon(audit, true);
  setFieldText(*audit->auditRec(), "Audit_Type", "1");
  setFieldText(*audit->auditRec(), "Old_Value", old);
  return writeAudit(audit);
}

// Writes one audit record per changed field, with its old text only. If three fields changed and
// two of them are mirrored, selection 2 writes two. A failed write makes the result 0 but the
// remaining fields are still tried; no changes at all gives 1.
int SyncFileObj::auditUpdRec(AuditFileObj* audit, bool sizeCheck, int selection) {
  VR_TRACE("SyncFileObj::auditUpdRec");
  if (audit == nullptr || !audit->opened() || audit->auditRec() == nullptr) return 0;
  prepareLockImage();
  const char* defName = lockImage->getFileDef()->ifil().pfilnam;
  const bool archive = upperBaseName(defName != nullptr ? defName : fileName) == "AXARCH";
  int ok = 1;
  const int n = static_cast<int>(fileDef->physOrder().size());
  for (int i = 1; i <= n; ++i) {
    BaseFldObj* cur = recObj->fldObj(i);
    BaseFldObj* old = lockImage->fldObj(i);
    if (cur == nullptr || old == nullptr || cur->getFldDef() == nullptr) continue;
    const uint32_t flags = cur->getFldDef()->flags;
    if (selection == 1 && (flags & FLD_AUDITED) == 0) continue;
    if (selection == 2 && (flags & FLD_MIRRORED) == 0) continue;
    const std::string now = fieldText(cur);
    const std::string before = fieldText(old);
    if (now == before) continue;
    if (sizeCheck) checkAuditFileSize();
    fillAuditCommon(audit, true);
    AuditRecObj& a = *audit->auditRec();
    if (archive) {
      BaseFldObj* type = recObj->fldPtr("REC_TYPE");
      // Replaces the File_ID that fillAuditCommon has just set, so it has to follow that call.
      if (type != nullptr && fieldText(type).substr(0, 1) == "C") setFieldText(a, "File_ID", "VLCOST");
    }
    setFieldText(a, "Field_Name", cur->getFldDef()->name);
    setFieldText(a, "Old_Value", before);
    setFieldText(a, "Audit_Type", archive ? "6" : "3");
    if (writeAudit(audit) != 1) ok = 0;
  }
  return ok;
}

int SyncFileObj::auditSpcRec(AuditFileObj* audit, const char* type, const char* oldValue) {
  VR_TRACE("SyncFileObj::auditSpcRec");
  if (audit == nullptr || !audit->opened() || audit->auditRec() == nullptr) return 0;
  const std::string kind = type != nullptr ? type : "";
  // Here oldValue is ignored: the old texts come from the lock image, and auditUpdRec picks the
  // type itself, "6" for AXARCH and "3" otherwise.
  if (kind == "6") return auditUpdRec(audit, false, 2);
  fillAuditCommon(audit, false);
  setFieldText(*audit->auditRec(), "Audit_Type", kind);
  setFieldText(*audit->auditRec(), "Old_Value", oldValue != nullptr ? oldValue : "");
  return writeAudit(audit);
}

void setTrustAlphaSearchFix(TrustAlphaSearchFixFn fn) { trustAlphaFix = fn; }

// The answer 0 means either that no operation is installed or that it changed no record.
int fixTrustAlphaSearch(const std::string& clientId, const std::string& alphaSearch) {
  return trustAlphaFix != nullptr ? trustAlphaFix(clientId, alphaSearch) : 0;
}

void setTrustAccountCheck(TrustAccountCheckFn fn) { trustAccountCheck = fn; }

int clientHasTrustAccounts(const std::string& clientId) {
  return trustAccountCheck != nullptr ? trustAccountCheck(clientId) : 0;
}

namespace {
std::atomic<int32_t> gMirrorSyncState{0};
}  // namespace

int32_t mirrorSyncState() { return gMirrorSyncState.load(); }
// Replaces the state outright, so storing 2 for each failed mirror has the same effect as storing
// it once.
void setMirrorSyncState(int32_t state) { gMirrorSyncState.store(state); }

}  // namespace vr
