/*
 * Runs a nested transaction for the whole process and the record locks of the file objects. Only
 * the outermost begin and commit reach the engine; inner levels just change a depth counter, and
 * an abort ends all levels at once. A client of a database server first asks a monitor for leave
 * to begin and tells it when the transaction ends. Record locks are counted per record and file
 * object, and a record is read again after locking so that the caller works with current data.
 * When an exclusive task has switched locking off, the lock calls only read, or do nothing.
 */
#include "data/vrcttrans.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <strings.h>
#include <thread>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "core/vrdbhooks.h"
#include "data/vrnamedlock.h"
#include "data/vrtaskstate.h"

namespace vr {

namespace {

// State shared by all transactions and locks of the process. open can be false while depth is
// above 0, namely when the engine refused to begin. recordLocks counts nested locks too.
struct TransState {
  int depth = 0;
  bool open = false;
  int16_t mode = engine::MODE_TRAN_LOG;  // the logging mode FN_BEGIN starts with
  int nextId = 0;
  int recordLocks = 0;
  WaitDlg::Ticks ticks;
  WaitDlg::Sleeper sleeper;
};

TransState& ts() {
  static TransState s;
  return s;
}

uint32_t realTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Callers subtract two readings as unsigned 32-bit numbers, which stays right when the counter
// wraps: from 0xFFFFFFF0 to 0x10 gives 32 ms.
uint32_t nowTicks() { return ts().ticks ? ts().ticks() : realTicks(); }

void pause(uint32_t ms) {
  if (ts().sleeper) {
    ts().sleeper(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void transError(int16_t location) {
  setErrorSourceFile("VRCTFILE");
  errorHandlerBase(2070, location, "", true);
}

void assertion(int16_t location, const char* text) {
  setErrorSourceFile("VRCTFILE");
  errorHandlerBase(2005, location, text, true);
}

bool transactionOpenHook() { return ts().open; }
void abortHook() { CtTransProc::abort(); }
bool holdsLocksHook() { return ts().recordLocks > 0; }
bool serverTransactionHook() { return ts().open && isTPActive(1); }

// The installation monitor's leave for a transaction. Asked only by a client
// of a database server (isTPActive(1)); the monitor answers "granted" while it
// is not connected to the director.
TransactionMonitor& transactionMonitor() {
  static TransactionMonitor monitor;
  return monitor;
}

// Returns true when the transaction may go on. Answer 1 is yes and 2 is wait; any other answer is
// reported and then treated as yes, so that the caller does not wait forever.
bool checkDumpPendingVRXLS() {
  VR_TRACE("checkDumpPendingVRXLS");
  const auto check = transactionMonitor().checkTransactionAck;
  const int answer = check != nullptr ? check() : 1;
  if (answer == 1) return true;
  if (answer == 2) return false;
  transError(3);
  return true;
}

// Waits for the monitor's leave: about a second silently, asking every 50 ms, then with a dialog
// until leave comes or the dialog ends the wait. The latter raises an error.
void checkDumpPending() {
  VR_TRACE("checkDumpPending");
  if (!isTPActive(1)) return;
  if (const auto begin = transactionMonitor().beginTransaction) begin();
  const uint32_t start = nowTicks();
  while (static_cast<uint32_t>(nowTicks() - start) <= 999) {
    if (checkDumpPendingVRXLS()) return;
    pause(50);
  }
  WaitDlgParms parms(
      "Please wait while the system tries to finish a process or tries to reconnect to the VRX Server.  "
      "If your process does not resume, click Terminate to close this message and exit the software.  "
      "Please report any error you receive to your administrator or Technical Support.",
      false);
  parms.showAfter = 9;
  parms.abortableAfter = 59;
  WaitDlg dlg(parms, ts().ticks, ts().sleeper);
  while (true) {
    if (checkDumpPendingVRXLS()) return;
    if (dlg.sleep()) break;
  }
  transError(2);
}

void endTransactionVRXLS() {
  VR_TRACE("endTransactionVRXLS");
  if (!isTPActive(1)) return;
  if (const auto end = transactionMonitor().endTransaction) end();
}

}  // namespace

void setTransactionMonitor(const TransactionMonitor& monitor) { transactionMonitor() = monitor; }

// Replaces the clock and the sleep behind the waits here and the retries of engine reads. An empty
// function brings back the real one.
void setCtWaitClock(WaitDlg::Ticks ticks, WaitDlg::Sleeper sleeper) {
  ts().ticks = std::move(ticks);
  ts().sleeper = std::move(sleeper);
}

void pauseCtRetry(uint32_t ms) { pause(ms); }

bool isExclusiveTaskActive() { return exclusiveTaskRunning; }
// False only while an exclusive task runs that does not keep locking.
bool taskAllowsTransactions() { return !exclusiveTaskRunning || exclusiveTaskKeepsLocking; }
void setExclusiveTaskFlags(bool running, bool keepsLocking, bool coversInstallation) {
  exclusiveTaskRunning = running;
  exclusiveTaskKeepsLocking = keepsLocking;
  exclusiveTaskCoversInstallation = coversInstallation;
}

// With checkServer 0 this asks only whether transactions are allowed at all; otherwise the program
// must also be a multi-user client with a server name set.
bool isTPActive(int checkServer) {
  if (!taskAllowsTransactions()) return false;
  if (!checkServer) return true;
  return engineMode() == ENGINE_MULTI_USER && !serverName().empty();
}

int recordLockCount() { return ts().recordLocks; }
int16_t transactionMode() { return ts().mode; }
int transactionDepth() { return ts().depth; }
bool isTransOpen() { return ts().open; }

void freeGlobalTransactionLocks() {
  VR_TRACE("freeGlobalTransactionLocks");
  glGlobalLock().freeTransactionLocks();
  syncGlobalLock().freeTransactionLocks();
  xbGlobalLock().freeTransactionLocks();
}

// Repeated calls store the same pointers again, so begin() and lockEx() can call this every time.
void installTransactionHooks() {
  dbHooks().transactionOpen = &transactionOpenHook;
  dbHooks().serverTransactionOpen = &serverTransactionHook;
  dbHooks().abortTransaction = &abortHook;
  dbHooks().holdsRecordLocks = &holdsLocksHook;
  setServerTransactionProbe(&serverTransactionHook);
}

// ---- CtTransProc ---------------------------------------------------------------

CtTransProc::CtTransProc() : id_(begin()) {}

// Leaving the scope commits, unless commit() has already run and set id_ to -1. To discard the
// work, abort() must be called before that.
CtTransProc::~CtTransProc() {
  if (id_ != -1) commit(id_);
}

void CtTransProc::commit() {
  VR_TRACE("CtTransProc::commit");
  if (id_ == -1) return;
  commit(id_);
  id_ = -1;
}

// Opens the engine's transaction at depth 0 and otherwise only counts a level.
int CtTransProc::begin() {
  VR_TRACE("CtTransProc::begin");
  installTransactionHooks();
  TransState& s = ts();
  if (s.depth == 0) {
    checkDumpPending();
    const int32_t r = ctCall(engine::FN_BEGIN, {s.mode + engine::TRAN_BEGIN_FLAG});
    // Unlike the other engine calls here, this one signals failure with 0. The level is still
    // counted below, so the matching commit finds its pair.
    if (r == 0) {
      transError(0);
    } else {
      s.open = true;
    }
  }
  ++s.depth;
  // -1 marks an object that has already committed, so it is never given out as an id.
  if (++s.nextId == -1) ++s.nextId;
  return s.nextId;
}

// The id is not used; the depth alone decides. With depth 3, two commits only count down and the
// third one commits in the engine.
void CtTransProc::commit(int id) {
  VR_TRACE("CtTransProc::commit.2");
  (void)id;
  TransState& s = ts();
  if (s.depth <= 0) return;  // aborted meanwhile
  if (s.depth == 1) {
    const int32_t r = ctCall(engine::FN_COMMIT, {engine::TRAN_END});
    s.open = false;
    freeGlobalTransactionLocks();
    endTransactionVRXLS();
    s.depth = 0;
    // CT_TRNA is accepted quietly when isTPActive(1) is false; for a server client it is reported
    // like any other failure.
    if (r != 0 && (r != engine::CT_TRNA || isTPActive(1))) transError(1);
    return;
  }
  --s.depth;
}

// Ends the transaction at any depth. The depth drops to 0, so the commits of outer levels that are
// still to come find nothing to do.
void CtTransProc::abort() {
  VR_TRACE("CtTransProc::abort");
  TransState& s = ts();
  const int32_t r = ctCall(engine::FN_ABORT, {engine::TRAN_END});
  s.open = false;
  endTransactionVRXLS();
  s.depth = 0;
  if (r != 0 && (r != engine::CT_TRNA || isTPActive(1))) transError(2);
}

// ---- record locks -------------------------------------------------------------------

int CtFileObj::lockCount(int32_t seqNo) const {
  auto it = lockCounts.find(seqNo);
  return it != lockCounts.end() ? it->second : 0;
}

// Locks a record, or the current one when seqNo is 0. If the running task does without locks, the
// record is only read, and 4 is given when it is not there. Returns 1 only for result 1; the exact
// outcome goes to result.
int CtFileObj::lockRecord(int flags, int* result, int32_t seqNo) {
  VR_TRACE("CtFileObj::lockRecord");
  int r = 1;
  if (taskAllowsTransactions()) {
    r = lockEx(flags, seqNo);
  } else if (seqNo != 0) {
    r = readSeqNo(seqNo) ? 1 : 4;
  } else if ((flags & LOCKF_REREAD) != 0) {
    if (!readSeqNo(getCurrSeqNo())) assertion(0, "lockRecord: current record is gone");
  }
  if (result != nullptr) *result = r;
  return r == 1 ? 1 : 0;
}

void CtFileObj::unlockRecord(int arg) {
  VR_TRACE("CtFileObj::unlockRecord");
  if (taskAllowsTransactions()) unlockEx(arg);
}

// Takes the engine lock for a record and makes it the current one, or raises the count if this
// object already holds it. The record is found through the key over sequence numbers, one above
// the data file number.
int CtFileObj::lockEx(int flags, int32_t seqNo) {
  VR_TRACE("CtFileObj::lockEx");
  installTransactionHooks();
  setContext();
  const int32_t number = seqNo != 0 ? seqNo : getCurrSeqNo();
  const int keyNo = dataFileNo() + 1;
  uint8_t key[kCtKeyBuf] = {};
  storeI32(key, number);
  ctTransformKey(static_cast<int16_t>(keyNo), key);

  auto& owners = fileDef->recordLocks();
  auto own = owners.find(number);
  // The owner table belongs to the file definition, so it also sees locks held by other file
  // objects on the same definition. A second object must not lock the same record.
  if (own != owners.end() && own->second != this) {
    char text[128];
    std::snprintf(text, sizeof text, "Line Number: %d\nFailed Expression: %s", 11582, "Duplicate lock attempted");
    setErrorSourceFile("VRCTFILE");
    errorHandlerBase(2014, 0, text, true);
    return LOCK_DUPLICATE;
  }
  if (lockCount(number) > 0) {
    lockCounts[number] = lockCount(number) + 1;
    if (seqNo != 0 || (flags & LOCKF_REREAD) != 0) {
      if (!readSeqNo(number)) assertion(0, "lockEx: locked record is gone");
    }
    ++ts().recordLocks;
    return LOCK_OK;
  }

  // One pass looks up the position, locks it, reads the record and compares positions. It starts
  // over when the record moved between lookup and lock.
  for (;;) {
    int64_t pos = 0;
    int32_t r = engine::CT_DLOK;
    const uint32_t start = nowTicks();
    while (true) {
      // Looked up again on each try, since another user's update can move the record while this
      // one waits. Position 0 means it no longer exists.
      pos = ctKeyPosition(keyNo, key);
      if (pos == 0) {
        clearRecord();
        return LOCK_GONE;
      }
      r = ctLockAtPosition(dataFileNo(), pos, engine::RECLOCK_WRITE);
      if (r == 0) break;
      if (r != engine::CT_DLOK) {
        char text[128];
        std::snprintf(text, sizeof text, "ctErr = %d, seqNo = %d, offset = %" PRId64, r, number, pos);
        fileError(1380, 0, text);
        return LOCK_BUSY;
      }
      if (static_cast<uint32_t>(nowTicks() - start) >= 9999) break;
      pause(50);
    }
    if (r != 0) {
      // LOCKF_NO_WAIT leaves out the dialog only; the silent wait of about ten seconds above has
      // already taken place.
      if ((flags & LOCKF_NO_WAIT) != 0) return LOCK_BUSY;
      WaitDlgParms parms(
          "Another user is currently updating this record. Depending on the task being performed, it may be "
          "some time before the record is available.  Processing will resume once the record is available.  "
          "Please wait.",
          (flags & LOCKF_CANCEL_AT_ONCE) != 0);
      parms.showAfter = 0;
      parms.abortableAfter = 50;
      WaitDlg dlg(parms, ts().ticks, ts().sleeper);
      while (true) {
        pos = ctKeyPosition(keyNo, key);
        if (pos == 0) {
          clearRecord();
          return LOCK_GONE;
        }
        r = ctLockAtPosition(dataFileNo(), pos, engine::RECLOCK_WRITE);
        if (r == 0) break;
        if (r != engine::CT_DLOK) {
          char text[128];
          std::snprintf(text, sizeof text, "ctErr = %d, seqNo = %d, offset = %" PRId64, r, number, pos);
          fileError(1380, 1, text);
          return LOCK_BUSY;
        }
        if (dlg.sleep()) break;
      }
      if (r != 0) {
        // With LOCKF_CANCEL_AT_ONCE giving up is an expected answer and raises no error.
        if ((flags & LOCKF_CANCEL_AT_ONCE) != 0) return LOCK_CANCELLED;
        char text[128];
        std::snprintf(text, sizeof text, "File Lock Timeout Dialog was cancelled, seqNo = %d, offset = %" PRId64,
                      number, pos);
        fileError(1385, 1, text);
        return LOCK_CANCELLED;
      }
    }
    if (!readSeqNo(number)) {
      if (ctLockAtPosition(dataFileNo(), pos, engine::RECLOCK_FREE) != 0)
        assertion(0, "lockEx: unlock of a vanished record failed");
      return LOCK_GONE;
    }
    // The lock sits on the old position and does not protect the record where it is now, so it is
    // freed before the next pass.
    if (curPos != pos) {
      if (ctLockAtPosition(dataFileNo(), pos, engine::RECLOCK_FREE) != 0)
        assertion(0, "lockEx: unlock of a moved record failed");
      continue;
    }
    break;
  }
  // Keeps a copy of the record as it was when locked, header included. Nested locks return earlier
  // and leave this copy alone.
  if (!lockImage) lockImage = std::make_unique<CtRecObj>(fileDef);
  lockImage->copyHdrOnAssign = 1;
  *lockImage = *recObj;
  lockCounts[number] = 1;
  owners[number] = this;
  ++ts().recordLocks;
  tranProcLockWriteBack();
  return LOCK_OK;
}

// Takes back one lock on the current record, so the locked record must still be current. Does
// nothing if this object does not own the lock.
void CtFileObj::unlockEx(int arg) {
  VR_TRACE("CtFileObj::unlockEx");
  (void)arg;
  if (noCurRec != 0 || recObj == nullptr) return;
  const int32_t number = getCurrSeqNo();
  if (number == 0) return;
  auto& owners = fileDef->recordLocks();
  auto own = owners.find(number);
  if (own == owners.end() || own->second != this) return;
  const int count = lockCount(number) - 1;
  if (count <= 0) {
    // The tables are cleared before the engine is called, so a failed unlock does not leave the
    // record marked as owned. CT_NOLK is accepted, as the lock is then already gone.
    lockCounts.erase(number);
    owners.erase(own);
    setContext();
    const int32_t r = ctLockAtPosition(dataFileNo(), curPos, engine::RECLOCK_FREE);
    if (r != 0 && r != engine::CT_NOLK) {
      char text[128];
      std::snprintf(text, sizeof text, "ctErr = %d, seqNo = %d, offset = %" PRId64, r, number, curPos);
      fileError(1380, 1, text);
    }
  } else {
    lockCounts[number] = count;
  }
  --ts().recordLocks;
}

int CtFileObj::isRecordLocked(int mode) {
  VR_TRACE("CtFileObj::isRecordLocked");
  if (mode == 2) return 1;
  return lockCount(getCurrSeqNo()) > 0 ? 1 : 0;
}

// For a server client, writes the freshly locked record back unchanged. Stamp updates are off
// during the write and then return to their former setting.
void CtFileObj::tranProcLockWriteBack() {
  VR_TRACE("CtFileObj::tranProcLockWriteBack");
  if (!taskAllowsTransactions() || !isTPActive(1)) return;
  const int old = setStampUpdates(0);
  updateRecord();
  setStampUpdates(old);
}

// Tells whether the dependent file holds a lock on the record belonging to this one. They belong
// together when their first fields match, ignoring case.
int CtFileObj::dependent_isRecordLocked(CtFileObj* dependent, int mode, int force) {
  VR_TRACE("CtFileObj::dependent_isRecordLocked");
  if (mode == 2 && force) return 1;
  // Without force, mode 2 may not answer yes unchecked, so it is lowered to make isRecordLocked
  // look at the real count.
  if (mode == 2) mode = 1;
  if (dependent == nullptr || dependent->recObj == nullptr || recObj == nullptr) return 0;
  BaseFldObj* a = recObj->fldObj(1);
  BaseFldObj* b = dependent->recObj->fldObj(1);
  if (a == nullptr || b == nullptr) return 0;
  const std::string ta = a->cvtToStr();
  if (strcasecmp(ta.c_str(), b->cvtToStr()) != 0) return 0;
  return dependent->isRecordLocked(mode);
}

// Locks the record of the dependent file that has the same first field as this one, searching for
// it if needed, and then reads this file's record again.
int CtFileObj::dependent_lockRecord(CtFileObj* dependent, int flags, int* result) {
  VR_TRACE("CtFileObj::dependent_lockRecord");
  auto set = [&](int v) {
    if (result != nullptr) *result = v;
  };
  if (!taskAllowsTransactions()) {
    set(1);
    return 1;
  }
  if (dependent == nullptr) {
    assertion(0, "dependent_lockRecord: no dependent file");
    set(8);
    return 0;
  }
  BaseFldObj* mine = recObj->fldObj(1);
  const std::string myText = mine != nullptr ? mine->cvtToStr() : "";
  if (dependent->hasCurrentRecord()) {
    BaseFldObj* theirs = dependent->recObj->fldObj(1);
    const std::string t = theirs != nullptr ? theirs->cvtToStr() : "";
    // Any difference counts here, even in case: with LOCKF_DEP_CLEAR "abc" against "ABC" forces a
    // new search. Without the flag, only a difference beyond case raises the assertion.
    if (t != myText) {
      if ((flags & LOCKF_DEP_CLEAR) != 0) {
        dependent->clearRecord();
      } else if (strcasecmp(t.c_str(), myText.c_str()) != 0) {
        assertion(1, "dependent_lockRecord: dependent record of another key");
      }
    }
  }
  if (!dependent->hasCurrentRecord()) {
    if (!dependent->searchMain(myText.c_str())) {
      set(4);
      return 0;
    }
    BaseFldObj* theirs = dependent->recObj->fldObj(1);
    const std::string t = theirs != nullptr ? theirs->cvtToStr() : "";
    if (strcasecmp(t.c_str(), myText.c_str()) != 0) assertion(2, "dependent_lockRecord: found another key");
  }
  if (!dependent->lockRecord(flags, result, 0)) return 0;
  // This record may have changed while the lock was awaited. If it is gone, the dependent lock is
  // given back, so a failed call leaves no lock behind.
  if ((flags & LOCKF_DEP_NO_REREAD) == 0 && !readSeqNo(getCurrSeqNo())) {
    dependent->unlockRecord(0);
    set(4);
    return 0;
  }
  set(1);
  return 1;
}

// Without a dependent file, the lock on this object's own record is released instead.
void CtFileObj::dependent_unlockRecord(CtFileObj* dependent, int arg) {
  VR_TRACE("CtFileObj::dependent_unlockRecord");
  if (!taskAllowsTransactions()) return;
  if (dependent != nullptr) {
    dependent->unlockRecord(arg);
  } else {
    unlockRecord(arg);
  }
}

}  // namespace vr
