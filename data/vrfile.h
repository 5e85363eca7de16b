// The flat-file layer: files that are not database files. Fixed-length
// record files with an optional header that holds the record count as text,
// the products' small system files, lock files and text files.
//
// One open descriptor per object, explicit positioning with 64-bit offsets,
// every failure reported through the error handler with the file's path
// (source "VRFILE"). Main thread only; the system-file lock counters and the
// lock registry are not guarded.
//
// Cross-process safety: whole-file locks on lock files (vrLockFile, an
// open-file-description lock on bytes 0..3) and range locks around writes
// while a product's system-file lock is held.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/vrerr.h"
#include "core/vrrval.h"

namespace vr {

// Open and behaviour flags of MainFileObj.
enum : int {
  FF_SHARED = 0x02,          // other processes may read and write
  FF_WRITE_THROUGH = 0x04,   // every write is flushed to the disk
  FF_TEMPORARY = 0x08,       // deleted when the object goes away
  FF_DELETE_IF_EMPTY = 0x10, // deleted at close when empty
  FF_CREATE_NEW = 0x20,      // an existing file is truncated
  FF_SKIP_DELETED = 0x40,    // physical stepping passes over deleted records
  FF_READ_ONLY = 0x80,
  FF_QUIET_OPEN = 0x2000,    // an open failure is stored, not reported
};

// Error codes of the layer.
enum : int {
  FERR_BAD_INDEX = 1000, FERR_FILE_SIZE = 1010, FERR_OPEN = 1020, FERR_UNIQUE_NAME = 1040,
  FERR_EOF = 1060, FERR_LOCK_TIMEOUT = 1070, FERR_LOCK = 1080, FERR_UNLOCK = 1090,
  FERR_CLOSE = 1100, FERR_READ_PAST_END = 1110, FERR_READ = 1120, FERR_WRITE = 1130,
  FERR_SEEK = 1140, FERR_LAST_WRITE_TIME = 1170,
};

// Step types of stepRecord.
enum : int { STEP_FIRST = 0, STEP_LAST = 1, STEP_NEXT = 2, STEP_PREV = 3 };
// The physical-order index.
inline constexpr int kPhysicalIndex = 2;

// A record buffer of a flat file (also the base of the database record
// buffer).
class MainRecObj {
 public:
  // A zero-filled buffer of recordLength bytes (none when 0).
  explicit MainRecObj(int recordLength);
  virtual ~MainRecObj();
  MainRecObj(const MainRecObj&) = delete;
  MainRecObj& operator=(const MainRecObj&) = delete;

  // Buffer to members and back; nothing here.
  virtual void bufferToStruct() {}
  virtual void structToBuffer() {}
  // Key-order hooks of the non-physical indexes: the record number before or
  // after the current one in index order; 0 here.
  virtual int prevInKeyOrder(int index, int reserved) { (void)index; (void)reserved; return 0; }
  virtual int nextInKeyOrder(int index, int reserved) { (void)index; (void)reserved; return 0; }
  // TRUE when the buffer's first byte is the deleted-record mark "*".
  virtual bool isDeleted() const;
  virtual void initializeRecord() {}
  // The first 8 bytes of src (own buffer when null) read as a Microsoft
  // Binary Format double; stored as the client number and returned.
  virtual double getClientNum(const uint8_t* src = nullptr);

  uint8_t* buffer() { return buffer_.empty() ? nullptr : buffer_.data(); }
  const uint8_t* buffer() const { return buffer_.empty() ? nullptr : buffer_.data(); }
  int recordLength() const { return recordLength_; }

  double clientNum = 0.0;

 protected:
  std::vector<uint8_t> buffer_;
  int recordLength_;
};

class MainFileObj : public LockHolder {
 public:
  // Opens or creates path (see the flags above; 0 means 0x46 and 2048 means
  // 0x42). A path holding "%d" is a pattern: the first free name with 0..999
  // in its place is created new and becomes the path; the file is temporary.
  MainFileObj(const std::string& path, int flags);
  // Deletes the record object, syncs what was written (see vrClose),
  // closes the file, and deletes it when temporary, or when
  // FF_DELETE_IF_EMPTY is set and it is empty.
  ~MainFileObj() override;
  MainFileObj(const MainFileObj&) = delete;
  MainFileObj& operator=(const MainFileObj&) = delete;

  // ---- virtual operations ----
  virtual int firstInKeyOrder() { return 0; }
  virtual int lastInKeyOrder() { return 0; }
  virtual int stepNext();
  virtual int stepPrev();
  virtual int countWidth() const { return 8; }
  // Offset of record n (1-based): (n - 1) * record length + header length.
  virtual int64_t offset(int n) const;
  virtual void recordCount(int n);
  virtual int recordCount();
  // type: STEP_FIRST, STEP_LAST, STEP_NEXT, STEP_PREV. The record number
  // reached (read into the own record), or 0.
  virtual int stepRecord(int type);
  // Writes the own record as record count + 1 and stores the new count.
  virtual int addRecord();

  // ---- records ----
  // buffer null: the own record's buffer.
  void readBuffer(int n, uint8_t* buffer);
  void writeBuffer(int n, const uint8_t* buffer);
  // n 0: the current record; record null: the own record (which makes n
  // current).
  void readRecord(int n, MainRecObj* record = nullptr);
  void writeRecord(int n, MainRecObj* record = nullptr);
  // File size / record length (the header is not subtracted).
  int lofRecordCount();
  // The integer printed in width bytes at offset; 0 when the file is shorter.
  int getCount(int64_t offset, int width);
  // Prints value right-aligned, blank-filled, in width bytes at offset.
  void setCount(int64_t offset, int width, int value);
  // Index 0..3 becomes current; returns the previous one. Any other value
  // reports error 1000 (and is set all the same when the handler returns).
  int setIndex(int index);

  // ---- raw file operations ----
  void vrSetEOF();
  void vrClose();
  // Bytes read (0 at the end of the file).
  uint32_t vrRead(void* buffer, uint32_t count);
  // origin: 0 start, 1 current position, 2 end.
  void vrSeek(int32_t offset, int origin);
  void vrSeekEx(int64_t offset, int origin);
  void vrWrite(const void* buffer, uint32_t count);
  int64_t fileSize();
  // The last write time as calendar seconds.
  std::time_t getLastUpdTime();

  // ---- lock files (vrlockfile.cpp) ----
  // Takes the whole-file lock (bytes 0..3), waiting for other processes;
  // nested takes within the process only count.
  void vrLockFile();
  // Undoes one take; the last one releases the lock. Returns 0.
  int vrUnlockFile() override;
  // The holder recorded in a lock-information file.
  RVal getLockInfo(std::string* userId, std::string* tracePath, int32_t* userNumber = nullptr,
                   std::time_t* lastWrite = nullptr);

  // ---- state ----
  const std::string& path() const { return path_; }
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int flags() const { return flags_; }
  int openError() const { return openError_; }
  // Failures this object has reported so far (open, read, write, seek,
  // truncate...): callers that must not claim success compare it before and
  // after a sequence of operations.
  int failureCount() const { return failureCount_; }
  bool isLockInfoFile() const { return lockInfoFile_; }
  int currentRecord() const { return currentRecord_; }
  int index() const { return index_; }
  int headerLength() const { return headerLength_; }
  int64_t lastSeekPos() const { return lastSeekPos_; }
  MainRecObj* recordObj() const { return record_.get(); }
  // Takes ownership.
  void setRecordObj(MainRecObj* record) { record_.reset(record); }

 protected:
  int headerLength_ = 0;
  // After an open made quiet (FF_QUIET_OPEN) failed: opens again as the
  // flags without it would have, its failure reported. True when open.
  bool openReporting();

 private:
  void open();
  void reportError(int code, int16_t location, const std::string& text);
  // Makes the writes since the last sync durable (the file's own fsync);
  // a failure is reported, with a retry offered.
  void syncWrites();

  std::unique_ptr<MainRecObj> record_;
  int lastHandlerResult_ = 0;
  int fd_ = -1;
  std::string path_;
  int currentRecord_ = 0;
  int index_ = kPhysicalIndex;
  int openError_ = 0;
  int failureCount_ = 0;
  int64_t lastSeekPos_ = 0;
  int flags_ = 0;
  bool lockInfoFile_ = false;
  bool unsynced_ = false;  // written or cut since the last sync
};

// The five product system-file lock counters (process-wide, start at 0).
enum : int { SYSLOCK_BILLING = 1, SYSLOCK_SYSCONFIG = 2, SYSLOCK_LEDGER = 3, SYSLOCK_TRUST = 4,
             SYSLOCK_PAYABLE = 5 };
int& systemFileLockCount(int counter);
// True while any product's system-file lock is held in this process.
bool anySystemFileLockHeld();

// A product system file, written under the product's system-file lock.
class DataFileObj : public MainFileObj {
 public:
  DataFileObj(const std::string& path, int flags);
  ~DataFileObj() override;

  // The product's lock-information file; "xblock.dat" here.
  virtual std::string lockFileName() const { return "xblock.dat"; }
  // Takes the product's system-file lock: the first take in the process
  // opens the lock file and locks it, later ones only count. The last
  // release unlocks it, whichever object makes it.
  virtual void lockSystemFile();
  virtual void unlockSystemFile();
  // Writes the own record at the current record number.
  virtual bool updateRecord();
};

// A key file attached to a data file.
class KeyFileObj : public MainFileObj {
 public:
  // dataFile (not owned) is the file the keys point into; may be null.
  KeyFileObj(const std::string& path, int flags, MainFileObj* dataFile);

  // Orders two keys (-1, 0, 1); 0 here.
  virtual int compareKeys(const uint8_t* a, const uint8_t* b) { (void)a; (void)b; return 0; }

  MainFileObj* dataFile() const { return dataFile_; }
  MainRecObj* dataRecord() const { return dataRecord_; }
  int keyPosition() const { return keyPosition_; }
  int keyWidth() const { return keyWidth_; }
  uint8_t* keyBuffer() { return keyBuffer_.data(); }
  uint8_t* dataBuffer() { return dataBuffer_.data(); }

 protected:
  MainFileObj* dataFile_;
  MainRecObj* dataRecord_;
  int keyPosition_ = 0;
  int keyWidth_ = 0;
  std::vector<uint8_t> keyBuffer_;
  std::vector<uint8_t> dataBuffer_;  // the data record's length
};

// A record of a numeric key file: bytes 0..7 the key, 8..15 the record
// number, both Microsoft Binary Format doubles.
class NumKeyRecObj : public MainRecObj {
 public:
  NumKeyRecObj() : MainRecObj(16) {}
  void bufferToStruct() override;
  void structToBuffer() override;

  double key = 0.0;
  int recordNumber = 0;  // truncated from the client-number double
};

// A numeric key file: a 256-byte header and 16-byte records.
class NumKeyObj : public KeyFileObj {
 public:
  NumKeyObj(const std::string& path, int flags, MainFileObj* dataFile);
  // Numeric order of two keys: -1, 0 or 1.
  static int compareKeyVals(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }
  NumKeyRecObj* keyRecord() const { return static_cast<NumKeyRecObj*>(recordObj()); }
};

// The lock-information files, whose holder is recorded (bare names).
bool isLockInfoFileName(const std::string& path);

// Installs the layer's operations in the error handler's hooks (the holder
// of a lock file for lock time-out reports). Done by the first file object.
void installFlatFileHooks();

// The lock registry's lock-wait flag: TRUE while a first lock is waiting.
extern bool lockWaitFlag;

}  // namespace vr
