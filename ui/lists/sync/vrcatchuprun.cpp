/*
 * Works off the audit records that two mirrored systems have stored: it removes redundant ones,
 * replays the rest, applies the user's choices for conflicts and deletes the audit files once both
 * are empty. The work is a chain of posted messages; a handler deals with one audit record or one
 * conflict, then posts the message for the next step. The stages run in the order cleaning,
 * replay, exceptions (only when data_ holds conflicting fields) and end, and the end stage closes
 * the run, starts it over or returns to the wait timer. Serial numbers noted when cleaning starts
 * separate this pass's records from later ones. The count of removed records decides whether
 * another pass follows at once.
 */
#include "ui/lists/sync/vrcatchuprun.h"

#include <cstdlib>
#include <vector>

#include "channel/vrinstmon.h"
#include "core/vrenv.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "data/vrcttrans.h"
#include "data/vrrectext.h"
#include "data/vrtaskstate.h"
#include "tasks/vrtaskclient.h"
#include "platform/vrui.h"

namespace vr {

SyncProgressSink::~SyncProgressSink() = default;
CatchupView::~CatchupView() = default;

bool liveBackupRunning(InstallationMonitorClient& monitor) {
  VR_TRACE("liveBackupRunning");
  if (!monitor.isConnected()) return false;
  // Asked on this (the main) thread: the client's request, its pauses and
  // its report of a silent director belong there, and a question given up
  // on a helper thread would leave that thread to take the answer meant for
  // the next question. The client's own wait is bounded; a director that
  // does not answer counts as a running backup.
  return monitor.isBackupActive(0);
}

namespace {

// Text that does not start with a number gives 0, which still differs from the -1 that
// startGroup() sets.
int32_t fieldSeq(CtRecObj* rec) {
  return static_cast<int32_t>(std::strtol(fieldText(rec, "File_Seq_No").c_str(), nullptr, 10));
}
// Cleaning passes over these types: they neither begin a new group nor get deleted, and remain for
// the replay.
bool isTransactionType(const std::string& type) { return type == "4" || type == "5" || type == "6"; }

// The key of the current record in the file's current index, as the engine
// forms it; a deleted record's key still finds the records around it.
std::vector<uint8_t> keyOf(CtFileObj& f) {
  // The buffer has room for the longest key and is then cut to the length returned. A length of 0
  // or less gives an empty key, which seek() answers with false.
  std::vector<uint8_t> key(kCtKeyBuf);
  const int n = f.getKeyValue(f.getIndex(), f.record(), key.data());
  key.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return key;
}
// Reads the record at, before or after a key (SRCH_EQ, SRCH_LT, SRCH_GT).
bool seek(CtFileObj& f, const std::vector<uint8_t>& key, int mode) {
  // The test for an empty key lets onCleanDups() pass its deleteKey unconditionally: left empty,
  // it means there is no delete record to remove.
  return !key.empty() && f.searchRecord(key.data(), static_cast<int>(key.size()), mode) == 1;
}

}  // namespace

// Takes over both audit files. Either may be null; onTimer() and dispatch() then do nothing. The
// names are copied here because onEndSync() needs them after it has released the file objects.
CatchupSyncRun::CatchupSyncRun(CatchupView& view, SyncData& data, std::unique_ptr<AuditFileObj> auditA,
                               std::unique_ptr<AuditFileObj> auditB, int mirrorIndexA, int mirrorIndexB)
    : view_(view), data_(data), mirrorIndex_{mirrorIndexA, mirrorIndexB} {
  audit_[0] = std::move(auditA);
  audit_[1] = std::move(auditB);
  for (int i = 0; i < 2; ++i) auditNames_[i] = audit_[i] ? audit_[i]->fileName : std::string();
  asyncAllowed = [] { return doAsyncProcess(); };
  backupRunning = [] { return liveBackupRunning(InstallationMonitorClient::instance()); };
  // Both functions share one lock object, so the unlock releases what the lock took, and the
  // object lives as long as either function does.
  auto lock = std::make_shared<GlobalLockFile>();
  lockGlobal = [lock] { lock->lockRecord(); };
  unlockGlobal = [lock] { lock->unlockRecord(); };
}

// A run can be destroyed in the middle of a replay; closeSide() then ends the big update still
// open on a data file.
CatchupSyncRun::~CatchupSyncRun() {
  VR_TRACE("CatchupSyncRun::~CatchupSyncRun");
  for (int i = 0; i < 2; ++i) {
    audit_[i].reset();
    closeSide(i);
  }
  if (TaskTrackingClient* tracker = getTaskTracking()) tracker->endTask(kCatchupSyncTask, false, 0);
}

void CatchupSyncRun::initialUpdate() {
  view_.progress().progMsg("");
  view_.progress().initProg("", 0);
  view_.startWaitTimer();
}

// The timer keeps ticking until both audit files exist and asynchronous work is allowed. It is
// stopped before the start message is posted, so a later tick cannot start a second chain beside
// the first.
void CatchupSyncRun::onTimer() {
  if (!audit_[0] || !audit_[1] || !asyncAllowed()) return;
  view_.stopWaitTimer();
  view_.post(WM_SYNC_START_CLEAN);
}

void CatchupSyncRun::dispatch(int message) {
  if (!audit_[0] || !audit_[1]) return;  // finished: the audit files are gone
  switch (message) {
    case WM_SYNC_START_CLEAN: onStartClean(); break;
    case WM_SYNC_CLEAN_DUPS: onCleanDups(); break;
    case WM_SYNC_START_CATCHUP: onStartCatchUpSync(); break;
    case WM_SYNC_CATCHUP: onCatchUpSync(); break;
    case WM_SYNC_START_EXCEPTIONS: onStartExceptions(); break;
    case WM_SYNC_EXCEPTIONS: onExceptions(); break;
    case WM_SYNC_END: onEndSync(); break;
    default: break;
  }
}

// The flag is set before the close is requested, so a cleaning, replay or exception message still
// in the queue ends in its cancel branch.
void CatchupSyncRun::closeIt() {
  cancelRequested_ = true;
  view_.requestClose();
}

void CatchupSyncRun::startGroup() {
  groupSeq_ = -1;
  groupFile_.clear();
  groupDeleted_ = false;
}

// pending_ holds the answer of a positioning already made: -1 for none, 0 for the end of the file,
// 1 for a record that is already current. It is used once. After a deletion resumeAfter() stands
// on the following record, and stepping again here would skip it.
int CatchupSyncRun::advance(int side) {
  const int known = pending_[side];
  pending_[side] = -1;
  return known >= 0 ? known : audit_[side]->stepRecord(CT_NEXT);
}

// Searching for a greater key works even when the record with this key has just been deleted. A
// failed search is stored as 0, which advance() reports as the end of the file.
void CatchupSyncRun::resumeAfter(int side, const std::vector<uint8_t>& key) {
  pending_[side] = seek(*audit_[side], key, SRCH_GT) ? 1 : 0;
}

// REQUIRES: the caller holds the record's lock and the record is current. removed_ counts
// successful deletions only, since onEndSync() reads it as a sign of progress.
bool CatchupSyncRun::deleteLocked(AuditFileObj& audit) {
  if (audit.deleteRecord() != 1) return false;
  ++removed_;
  return true;
}

// ---- cleaning ---------------------------------------------------------------------------------

void CatchupSyncRun::onStartClean() {
  VR_TRACE("CatchupSyncRun::onStartClean");
  removed_ = 0;
  for (int i = 0; i < 2; ++i) {
    // Cleaning depends on this index: it must bring the records of one File_ID and File_Seq_No
    // together, with the delete before the add.
    audit_[i]->setIndex(2);
    audit_[i]->clearRecord();
    pending_[i] = -1;
    // Taken before any record is read. Audit records added later get past deleteCapturedAudit()
    // and make onEndSync() wait for another pass.
    serial_[i] = audit_[i]->currentSerialNumber();
  }
  view_.progress().progMsg("Eliminating Duplicate Records");
  view_.progress().initProg(fmt("%s File", systemName(0).c_str()), audit_[0]->recordCount());
  step_ = 0;
  cleaning_ = 0;
  startGroup();
  view_.post(WM_SYNC_CLEAN_DUPS);
}

// Handles one audit record per message, the first file to its end and then the second. For one
// data record with audit types 1, 2, 3, the 1 sets groupDeleted_, the 2 is removed together with
// the 1, and the 3 is removed because groupDeleted_ is still set: nothing is left to replay. With
// types 1, 3 only the 3 goes, and the delete is still replayed.
void CatchupSyncRun::onCleanDups() {
  VR_TRACE("CatchupSyncRun::onCleanDups");
  if (cancelRequested_) {
    closeIt();
    return;
  }
  AuditFileObj& f = *audit_[cleaning_];
  if (advance(cleaning_) == 1) {
    view_.progress().stepProg(++step_);
    AuditRecObj* rec = f.auditRec();
    const std::string type = fieldText(rec, "Audit_Type");
    if (!isTransactionType(type)) {
      const std::string fileId = fieldText(rec, "File_ID");
      const int32_t seq = fieldSeq(rec);
      if (seq != groupSeq_ || fileId != groupFile_) {
        groupSeq_ = seq;
        groupFile_ = fileId;
        groupDeleted_ = false;
      }
      CtTransProc scope;
      int status = 0;
      if (type == "1") {
        // The lock is only a test here. A delete record that someone else holds does not set
        // groupDeleted_, so it gives no reason to remove the records after it.
        if (f.lockRecord(0, &status, 0) == 1) {
          groupDeleted_ = true;
          f.unlockRecord(0);
        }
      } else if ((type == "2" || type == "3") && groupDeleted_) {
        // The key is saved first because the search for the delete record moves the file away from
        // this one.
        const std::vector<uint8_t> key = keyOf(f);
        // An add of a deleted record: the delete sorts just before it and
        // goes with it. Anything else there (a record of another group)
        // is left alone.
        std::vector<uint8_t> deleteKey;
        if (type == "2" && seek(f, key, SRCH_LT) && fieldText(f.auditRec(), "Audit_Type") == "1" &&
            fieldText(f.auditRec(), "File_ID") == groupFile_ && fieldSeq(f.auditRec()) == groupSeq_)
          deleteKey = keyOf(f);
        if (seek(f, key, SRCH_EQ) && f.lockRecord(0, &status, 0) == 1) {
          deleteLocked(f);
          f.unlockRecord(0);
          if (seek(f, deleteKey, SRCH_EQ) && f.lockRecord(0, &status, 0) == 1) {
            deleteLocked(f);
            f.unlockRecord(0);
          }
        }
        // Needed even when nothing was deleted: the searches have moved the position, and a record
        // locked by someone else must be passed, not met again.
        resumeAfter(cleaning_, key);
      }
      scope.commit();
    }
    view_.post(WM_SYNC_CLEAN_DUPS);
    return;
  }
  view_.progress().maxProg();
  if (cleaning_ == 0) {
    view_.progress().initProg(fmt("%s File", systemName(1).c_str()), audit_[1]->recordCount());
    step_ = 0;
    cleaning_ = 1;
    startGroup();
    view_.post(WM_SYNC_CLEAN_DUPS);
  } else {
    view_.post(WM_SYNC_START_CATCHUP);
  }
}

// ---- replay -----------------------------------------------------------------------------------

void CatchupSyncRun::closeSide(int side) {
  // Files opened by openForResolution() are in no big update, hence the test. An open big update
  // is ended before the file object goes.
  if (!file_[side]) return;
  if (file_[side]->inBigUpdate()) file_[side]->endBigUpdate();
  file_[side].reset();
  replaying_[side] = false;
}

// Leaves file_[side] null when the side has no manager or the manager cannot open the file;
// callers test for that.
void CatchupSyncRun::openForReplay(int side, const std::string& syncName) {
  closeSide(side);
  SysFileManager* m = manager(side);
  file_[side].reset(m != nullptr ? m->openFile(syncName.c_str()) : nullptr);
  if (!file_[side]) return;
  file_[side]->setAlwaysValid(1);
  file_[side]->startBigUpdate(true);
  file_[side]->openPrimaryFileForSync();
  replaying_[side] = true;
}

// Sync is switched off because onExceptions() writes both systems' records itself. No big update
// is started either.
void CatchupSyncRun::openForResolution(int side, const std::string& syncName) {
  closeSide(side);
  SysFileManager* m = manager(side);
  file_[side].reset(m != nullptr ? m->openFile(syncName.c_str()) : nullptr);
  if (!file_[side]) return;
  file_[side]->disableSync();
  file_[side]->setAlwaysValid(1);
  file_[side]->openPrimaryFileForSync();
}

void CatchupSyncRun::onStartCatchUpSync() {
  VR_TRACE("CatchupSyncRun::onStartCatchUpSync");
  setMirrorSyncState(2);
  if (cancelRequested_) {
    closeIt();
    return;
  }
  for (int i = 0; i < 2; ++i) {
    // onCatchUpSync() merges the two files by compDT(), so each must be walked in that order; this
    // index has to supply it.
    audit_[i]->setIndex(0);
    audit_[i]->clearRecord();
    pending_[i] = -1;
    have_[i] = audit_[i]->stepRecord(CT_FIRST) == 1;
    if (have_[i]) openForReplay(i, fieldText(audit_[i]->auditRec(), "File_ID"));
  }
  view_.progress().progMsg("Processing Stored Changes");
  view_.progress().initProg("Change File", audit_[0]->recordCount() + audit_[1]->recordCount());
  step_ = 0;
  view_.post(WM_SYNC_CATCHUP);
}

void CatchupSyncRun::onCatchUpSync() {
  VR_TRACE("CatchupSyncRun::onCatchUpSync");
  if (cancelRequested_) {
    closeIt();
    return;
  }
  if (have_[0] || have_[1]) {
    view_.progress().stepProg(++step_);
    // Takes the earlier of the two current records, or the only one left. With A at 10:00 and B at
    // 10:05 side 0 goes first; on equal times side 1 does.
    const int side =
        have_[0] && (!have_[1] || audit_[0]->auditRec()->compDT(*audit_[1]->auditRec()) < 0) ? 0 : 1;
    AuditFileObj& f = *audit_[side];
    AuditRecObj* rec = f.auditRec();
    const std::string fileId = fieldText(rec, "File_ID");
    if (!file_[side] || file_[side]->fileId != fileId) openForReplay(side, fileId);
    // A file its system does not know keeps its audit records.
    if (file_[side]) {
      CtTransProc scope;
      int status = 0;
      // An audit record locked by someone else is passed over and stays in the file.
      if (f.lockRecord(0, &status, 0) == 1) {
        const int answer = file_[side]->doCUSync(rec, mirrorIndex_[side], &data_);
        // Only a change that reached the other system goes; a conflict
        // (kept for the user) and a held mirror record wait.
        if (answer == CUSYNC_DONE) {
          const std::vector<uint8_t> key = keyOf(f);
          // Returns to the audit record before deleting it, so the delete does not depend on where
          // the replay left the file.
          if (seek(f, key, SRCH_EQ)) deleteLocked(f);
          resumeAfter(side, key);
        }
        f.unlockRecord(0);
      }
      scope.commit();
    }
    have_[side] = advance(side) == 1;
    view_.post(WM_SYNC_CATCHUP);
    return;
  }
  closeSide(0);
  closeSide(1);
  view_.progress().maxProg();
  // doCUSync() was given data_; fields in it after the replay are conflicts that need the user's
  // decision.
  if (!data_.fields.empty()) {
    view_.post(WM_SYNC_START_EXCEPTIONS);
  } else {
    setMirrorSyncState(1);
    view_.post(WM_SYNC_END);
  }
}

// ---- exceptions -------------------------------------------------------------------------------

void CatchupSyncRun::onStartExceptions() {
  VR_TRACE("CatchupSyncRun::onStartExceptions");
  view_.progress().progMsg("");
  view_.progress().initProg("", 0);
  if (!view_.runExceptionDialog(data_)) {
    MessageBoxRequest box;
    box.text = "Synchronization has been canceled.";
    ui().messageBox(box);
    closeIt();
    return;
  }
  view_.progress().progMsg("Processing Exceptions");
  view_.progress().initProg("Exception Table", static_cast<int32_t>(data_.fields.size()));
  step_ = 0;
  view_.post(WM_SYNC_EXCEPTIONS);
  audit_[0]->setIndex(2);
  audit_[1]->setIndex(2);
  data_.cursor = -1;
}

// Walks the whole audit file and deletes the records of one data record, now that its conflict is
// settled. With serial_ at 120, a record numbered 120 goes and one numbered 121 stays.
void CatchupSyncRun::deleteCapturedAudit(int side, const std::string& fileId, int32_t seqNo) {
  AuditFileObj& f = *audit_[side];
  f.setIndex(2);
  f.clearRecord();
  pending_[side] = -1;
  for (int r = f.stepRecord(CT_FIRST); r == 1; r = advance(side)) {
    AuditRecObj* rec = f.auditRec();
    if (fieldText(rec, "File_ID") != fileId || fieldSeq(rec) != seqNo) continue;
    // Records written after the pass began belong to the next pass.
    if (rec->seqNo() > serial_[side]) continue;
    int status = 0;
    const std::vector<uint8_t> key = keyOf(f);
    if (seek(f, key, SRCH_EQ) && f.lockRecord(0, &status, 0) == 1) {
      deleteLocked(f);
      f.unlockRecord(0);
    }
    // Also runs when the lock failed, so a held record is skipped and the loop moves on.
    resumeAfter(side, key);
  }
}

void CatchupSyncRun::onExceptions() {
  VR_TRACE("CatchupSyncRun::onExceptions");
  if (cancelRequested_) {
    closeIt();
    return;
  }
  SyncExcpRecObj* e = data_.nextExcpRec();
  if (e != nullptr) {
    for (int i = 0; i < 2; ++i)
      if (!file_[i] || file_[i]->fileId != e->fileId) openForResolution(i, e->fileId);
    SyncFileObj* fa = file_[0].get();
    SyncFileObj* fb = file_[1].get();
    CtTransProc scope;
    bool applied = false;
    int status = 0;
    // Both data records must be locked before a field is copied. If either lock fails, applied
    // stays false and nothing is written.
    if (fa != nullptr && fb != nullptr && fa->lockRecord(0, &status, e->a.seqNo) == 1) {
      if (fb->lockRecord(0, &status, e->b.seqNo) == 1) {
        bool changedA = false, changedB = false;
        // The entry owns a run of data_.fields: firstField 4 with fieldCount 3 covers fields 4, 5
        // and 6.
        for (int32_t i = e->firstField; i < e->firstField + e->fieldCount; ++i) {
          if (i < 0 || i >= static_cast<int32_t>(data_.fields.size())) break;
          const SyncFieldExcp& fx = data_.fields[static_cast<size_t>(i)];
          BaseFldObj* fldA = fa->record()->fldPtr(fx.name.c_str());
          BaseFldObj* fldB = fb->record()->fldPtr(fx.name.c_str());
          if (fldA == nullptr || fldB == nullptr) continue;
          // The choice is made per field, so one conflict can change both records: A's value goes
          // to B for one field and B's to A for another.
          if (fx.useA != 0) {
            fldB->copyFrom(fldA);
            changedB = true;
          } else {
            fldA->copyFrom(fldB);
            changedA = true;
          }
        }
        // A side that received no value needs no write and counts as done.
        const bool okB = !changedB || fb->updateRecord(nullptr) == 1;
        const bool okA = !changedA || fa->updateRecord(nullptr) == 1;
        applied = okA && okB;
        fb->unlockRecord(0);
      }
      fa->unlockRecord(0);
    }
    // A resolution that was not written keeps its audit records, so the
    // conflict comes back in the next pass.
    if (applied) {
      deleteCapturedAudit(0, e->fileId, e->a.seqNo);
      deleteCapturedAudit(1, e->fileId, e->b.seqNo);
    }
    scope.commit();
    // Progress counts fields, not entries. With entries of 2 and 3 fields step_ goes 2, 5; at 5 of
    // 5 the stage ends without another message.
    step_ += e->fieldCount;
    view_.progress().stepProg(step_);
  }
  if (e != nullptr && step_ < static_cast<int32_t>(data_.fields.size())) {
    view_.post(WM_SYNC_EXCEPTIONS);
    return;
  }
  closeSide(0);
  closeSide(1);
  view_.progress().maxProg();
  view_.post(WM_SYNC_END);
  setMirrorSyncState(1);
}

// ---- end --------------------------------------------------------------------------------------

void CatchupSyncRun::onEndSync() {
  VR_TRACE("CatchupSyncRun::onEndSync");
  // Conflicts of this pass must not carry over: leftover fields would send the next replay into
  // the exception stage again.
  data_.entries.clear();
  data_.fields.clear();
  data_.cursor = -1;
  // The serial numbers are compared under the global lock, so no other
  // user can add an audit record between the test and the removal.
  lockGlobal();
  const bool unchanged = audit_[0]->currentSerialNumber() == serial_[0] &&
                         audit_[1]->currentSerialNumber() == serial_[1];
  if (unchanged) {
    const int left = audit_[0]->recordCount() + audit_[1]->recordCount();
    if (left > 0) {
      // Records kept by this pass (held, conflicting, unresolved) would
      // come straight back: only a pass that removed something starts over
      // at once; otherwise the run waits for the timer.
      if (removed_ > 0) view_.post(WM_SYNC_START_CLEAN);
      else view_.startWaitTimer();
    } else {
      // The file objects are released before their files are deleted from disk. From here on
      // dispatch() ignores further messages.
      audit_[0].reset();
      audit_[1].reset();
      // During a running backup the emptied files stay on disk, but the run still closes.
      if (!backupRunning()) {
        for (const std::string& name : auditNames_) {
          vrRemove(fmt("%s.dat", name.c_str()).c_str());
          vrRemove(fmt("%s.idx", name.c_str()).c_str());
        }
      }
      closeIt();
    }
  } else {
    // Audit records were added during the pass. The next timer start takes new serial numbers, so
    // those records then belong to the pass.
    view_.startWaitTimer();
  }
  unlockGlobal();
}

}  // namespace vr
