// CtFileObj (source "VRCTFILE"): one open c-tree data file with its index
// file, seen through one file definition and one current record.
//
// Several file objects may have the same definition open at once: the data
// file is opened once per definition (the definition counts its users) and
// each object gets its own ISAM context, record, index and set selection and
// record locks.
//
// Record operations: vrctfile.cpp. Searching, stepping and sets:
// vrctsearch.cpp. Resource records and file services: vrctres.cpp. Record
// locks and transactions: vrcttrans.cpp (CtTransProc in data/vrcttrans.h).
//
// A delete the engine answers with 4 or 420 did not happen: deleteRecord
// rolls back to its save point and returns 0, never 1.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/vrbuildkey.h"
#include "data/vrctrec.h"
#include "data/vrdefres.h"
#include "data/vrfile.h"
#include "data/vrfiledef.h"
#include "data/vrfldobj.h"
#include "data/vrwaitdlg.h"

namespace vr {

// openFile flags.
enum : int {
  CTF_FLUSH = 0x4,
  CTF_VARLEN = 0x200,
  CTF_EXCLUSIVE = 0x400,
  CTF_DEF_ONLY = 0x1000,
  CTF_QUIET = 0x2000,
  CTF_DATA_ONLY = 0x4000,
  CTF_DATA_ONLY_NUMBERED = 0x8000,
};

// `ctErr` after a quiet open refused because the file's transaction mode
// does not match its definition (set by the file object, not the engine).
constexpr int CT_TRAN_MODE_MISMATCH = 53;

// Record-lock results and flags.
enum : int {
  LOCK_OK = 1,
  LOCK_CANCELLED = 2,
  LOCK_GONE = 4,
  LOCK_BUSY = 8,
  LOCK_DUPLICATE = 16,
};
enum : int {
  LOCKF_CANCEL_AT_ONCE = 0x20,
  LOCKF_NO_WAIT = 0x40,
  LOCKF_REREAD = 0x100,
  LOCKF_DEP_CLEAR = 0x200,
  LOCKF_DEP_NO_REREAD = 0x400,
};

// Search modes (10..14: the key is passed raw) and step types.
enum : int { SRCH_EQ = 0, SRCH_GE = 1, SRCH_LE = 2, SRCH_GT = 3, SRCH_LT = 4, SRCH_RAW = 10 };
enum : int { CT_FIRST = 0, CT_LAST = 1, CT_NEXT = 2, CT_PREV = 3 };

inline constexpr int kCtKeyBuf = 200;
inline constexpr int kCtSets = 10;
inline constexpr int kCtEngineSets = 1000;

// The shared lock file "vrxlock.dat": serialises the creation of data files
// between workstations. Re-entrant within the process.
class GlobalLockFile : public MainFileObj {
 public:
  GlobalLockFile();
  void lockRecord();
  void unlockRecord();
};

// The millisecond clock and sleeper of the engine retries and record-lock
// waits. Tests install fakes; empty functions restore the real ones.
void setCtWaitClock(WaitDlg::Ticks ticks, WaitDlg::Sleeper sleeper);

// Record locking is in force (no exclusive task, or one that keeps locking;
// the task-tracking flags of data/vrtaskstate.h).
bool taskAllowsTransactions();
bool isExclusiveTaskActive();
// Sets the three task-tracking flags.
void setExclusiveTaskFlags(bool running, bool keepsLocking, bool coversInstallation);
bool isTPActive(int checkServer);
// Locks taken minus locks released by every file object.
int recordLockCount();
// While set (the conversion sets it for its steps), a data file that the
// engine refuses to open as damaged (14) although its last user closed it
// cleanly is marked as left open and opened once more: the engine's repair
// at open then sets the damaged records aside and cuts a record cut short
// at the end, keeping those bytes beside the file ("<file>.dat.cut"), as
// for a file a writer was killed in. Off: such an open fails as before.
bool& repairDamagedOnOpen();
// While set (the conversion sets it for its steps), a pair opened for
// writing whose data or index file has more than one name (a snapshot of
// the data folder made with hard links) is first given a copy of its own
// under its name (durable::unshareFile): the file's other names keep it as
// it was, and nothing this open writes reaches them. The function is told
// each file so given a copy (program path). Before that, whatever its names,
// the work file such a copy of a killed run left beside the file
// ("<file>.vrtmp", see durable::removeLeftCopy) is removed, and the
// function told so, or told that it could not be (with the errno; the
// open goes on where the file needs no copy). Unset (the default): a file
// of several names is refused, as every open for writing through a second
// name is, and a left work file stays.
enum class UnshareEvent { kCopied, kLeftCopyRemoved, kLeftCopyKept };
std::function<void(const std::string& fileName, UnshareEvent event, int error)>& unshareOnOpen();
// Marks the data file datName (closed) as left open by its last user, so
// that the engine's next open repairs it (see repairDamagedOnOpen). False
// when it is not marked as closed cleanly (nothing is changed).
bool markDataFileLeftOpen(const std::string& datName);
// What the header of the index file idxName (engine/FORMAT.md 2) shows to
// be wrong with it, as the end of a sentence ("is cut short", "is not an
// index of the database engine ..."); empty when its header is sound or the
// file cannot be opened to be read (the caller's to name). Read only: the
// file is read (through openBeneath), never opened through the engine. The header alone is
// looked at (its size in whole pages, its two meta pages and the main
// tree's root page within the file): the engine's open checks every page
// and may still find one damaged further in.
std::string ctIndexHeaderFault(const std::string& idxName);

// Why the index file, its header sound, cannot be opened by the engine: a
// page the engine reaches from its header is damaged ("is damaged (a page
// past its header)"). The engine checks every such page as it does at a
// pair's first open (a read of the index's tree pages, not of the data
// file), without opening the index for use: no lock file is made, nothing
// is written or left open. Empty when the pages are sound, or when it
// cannot say (another user holds the index open, whose first open checked
// it; the account may not read it). Needs the engine started.
std::string ctIndexPagesFault(const std::string& idxName);

class CtFileObj : public DefResourceFile, public FldLookupFile {
 public:
  CtFileObj();
  ~CtFileObj() override;
  CtFileObj(const CtFileObj&) = delete;
  CtFileObj& operator=(const CtFileObj&) = delete;

  // ---- virtual operations ----
  virtual void postRead(CtRecObj* rec);
  virtual CtFileObj* clone();
  virtual void setVarLenReads(int value) { varLenReads = value; }
  virtual int addRecordPF();
  // 1 rewritten, 0 not (reported).
  virtual int updateRecord(CtRecObj* rec = nullptr);
  // 1 deleted; 0 not deleted (reported, or held by another user).
  virtual int deleteRecord();
  virtual void clearRecord();
  virtual int lockRecord(int flags, int* result, int32_t seqNo);
  virtual void unlockRecord(int arg);
  virtual int lockEx(int flags, int32_t seqNo);
  virtual void unlockEx(int arg);
  virtual void tranProcLockWriteBack();
  virtual int isRecordLocked(int mode);
  int searchMain(const char* key) override { (void)key; return 0; }
  virtual int isValidRecord() { return 1; }
  virtual int setAlwaysValid(int value) { const int old = alwaysValid; alwaysValid = value; return old; }
  virtual int setStampUpdates(int value) { const int old = stampUpdates; stampUpdates = value; return old; }
  virtual int delBadData() { return 0; }
  virtual int needsCatchUpSync() { return 0; }
  virtual int checkFileOp() { return 1; }

  // ---- FldLookupFile ----
  const FileDefObj* getLookupFileDef() const override { return fileDef; }
  FldRecord* getLookupRecord() override { return noCurRec ? nullptr : recObj; }

  // ---- DefResourceFile ----
  int readDefResource(std::vector<uint8_t>& data) override;
  bool writeDefResource(const std::vector<uint8_t>& data) override;
  std::string defFileName() const override { return fileName; }
  bool defQuiet() const override { return (openFlags & CTF_QUIET) != 0; }
  bool defReadOnly() const override { return isDefOnly(); }
  void setDefStatus(int status) override { ctErr = status; }

  // ---- opening ----
  // The object must have fileDef (and recObj) set first. False when the
  // file could not be opened (quiet: ctErr holds the engine's result).
  bool openFile(const char* name, int flags);
  bool createFile();
  void updateConditionalIndexes();
  void putDODA(FileDefObj* def);
  void closeFileEx();
  bool isOpen() const { return iconNo >= 0; }

  // ---- records ----
  void setContext();
  int setIndex(int index) { const int old = curIndex; curIndex = index; return old; }
  int getIndex() const { return curIndex; }
  int readRecord(CtRecObj* rec = nullptr);
  int getVariableBuffer(CtRecObj* rec = nullptr);
  int64_t getCurrOffset();
  int32_t getCurrSeqNo() const;
  int readSeqNo(int32_t seqNo, CtRecObj* rec = nullptr);
  int checkPrivateBrowseRights(CtRecObj* rec = nullptr);
  int checkPrivateEditRights(CtRecObj* rec = nullptr);
  void fileError(int code, int16_t location, const char* text);

  // ---- searching and stepping ----
  int searchRecord(int mode);
  int searchRecord(const void* key, int length, int mode, CtRecObj* rec = nullptr);
  int stepRecord(int type);
  // A walk over the whole file in physical order (CT_FIRST, then CT_NEXT):
  // the records stepRecord gives with no index chosen, in the same order,
  // with many records fetched from the engine in one call. Only for a walk
  // that reads: until it ends, the engine's current record is the last one
  // fetched, not the one delivered (currentPosition() tells that one), and
  // records written meanwhile may be missed.
  int stepPhysical(int type);
  int stepSet(int type);
  int stepSet(const void* prefix, int length, int type);
  void changeSet(int n);

  // ---- record locks ----
  int dependent_isRecordLocked(CtFileObj* dependent, int mode, int force);
  int dependent_lockRecord(CtFileObj* dependent, int flags, int* result);
  void dependent_unlockRecord(CtFileObj* dependent, int arg);
  int lockCount(int32_t seqNo) const;

  // ---- file services ----
  int recordCount(const void* low = nullptr, const void* high = nullptr);
  int64_t fileSize(int dataOnly);
  void flush();
  int getKeyValue(int index, CtRecObj* rec, void* keyOut);
  uint8_t* getResBuffer(int* length);
  void setResBufferSize(int n);
  int readResRec(uint32_t type, uint32_t number);
  int updateResRec(uint32_t type, uint32_t number);
  int lockRereadResRec();
  int getResNo() const;
  int setTransProcMode(int from, int to);
  int rebuild(int kind);
  // The data file's serial counter (the next record the engine numbers
  // takes value + 1), and setting it; false when the engine refused.
  int32_t serialCounter();
  // The engine's current serial number of the data file: the sequence
  // numbers of records added so far are not above it.
  int32_t currentSerialNumber() { return serialCounter(); }
  bool setSerialCounter(int32_t value);

  BuildKeyObject& key() { return keyObj; }
  CtRecObj* record() const { return recObj; }
  FileDefObj* definition() const { return fileDef; }
  int dataFileNo() const { return fileDef->ifil().tfilno; }
  bool variableFile() const { return (fileDef->ifil().dfilmod & engine::MODE_VAR_LEN) != 0; }
  bool hasCurrentRecord() const { return noCurRec == 0; }
  int64_t currentPosition() const { return curPos; }

  int openFlags = 0;
  int curIndex = 0;
  std::string fileName;
  int noCurRec = 1;
  int dataFileExisted = 1;
  int32_t lastSerial = 0;
  int varLenReads = 1;
  int32_t varLen = 0;
  int setNos[kCtSets] = {};
  int curSet = 0;
  FileDefObj* fileDef = nullptr;
  int64_t curPos = 0;
  int16_t iconNo = -1;
  CtRecObj* recObj = nullptr;
  std::unique_ptr<CtRecObj> lockImage;
  int skippedInvalid = 0;
  // Set by the caller: a step that finds a record damaged (14) ends
  // without an error report and sets damageFound instead.
  bool quietOnDamage = false;
  bool damageFound = false;
  int alwaysValid = 0;
  int stampUpdates = 1;
  int64_t resPos = 0;
  std::vector<uint8_t> resRaw;
  int resDataLen = 0;
  BuildKeyObject keyObj;
  std::map<int32_t, int> lockCounts;
  int ctErr = 0;

 protected:
  int32_t gate(int32_t fn, std::initializer_list<int32_t> ints = {}, std::initializer_list<void*> ptrs = {});
  bool engineErrorSet(int16_t* value = nullptr) const;
  bool ignorable71(int result) const;
  // The engine's retry loop of searches and steps: at most 11 attempts 50 ms
  // apart while busy (158), growing the record when it is too small (598).
  int32_t attemptLoop(int fn, int keyNo, const void* target, int prefixLen, int argKind, CtRecObj* rec,
                      bool varForm, bool prepareAfterGrow);
  void preVarRecRead(CtRecObj* rec);
  void postVarRecRead(CtRecObj* rec);
  bool isDefOnly() const { return (openFlags & CTF_DEF_ONLY) != 0; }
  bool counted_ = false;  // counted in the definition's open count
  bool flushCounted_ = false;

 private:
  // stepPhysical's run: the engine's entries from runAt_ to runUsed_;
  // fetchRun: 1 fetched, 0 no record left, -1 failed (reported).
  int fetchRun(bool fromFirst);
  std::vector<uint8_t> run_;
  size_t runAt_ = 0, runUsed_ = 0;
};

// Releases the engine sets of a file object (its destructor does).
void releaseCtSets(CtFileObj* file);
// The pause between engine retries (the wait clock's sleeper).
void pauseCtRetry(uint32_t ms);

// The file object's own engine gate helper for code that has no object.
int32_t ctCall(int32_t fn, std::initializer_list<int32_t> ints = {}, std::initializer_list<void*> ptrs = {});

}  // namespace vr
