/*
 * Gives access to flat files of fixed-length records that can follow a header, with the record
 * count kept as text at the start of the file. A write fills the record object's buffer from its
 * struct, turns the record number into an offset, seeks and writes; a read runs the same path
 * backwards. Failed system calls go through reportError, and the handler's answer in
 * lastHandlerResult_ decides whether the retry loops go round again. Key files add a numeric key
 * that leads to a record number. Data files share process-wide counters for the system lock files,
 * and while one of counters 1 to 5 is above 0, vrWrite also locks the bytes it writes.
 */
#include "data/vrfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vrdurable.h"
#include "core/vrbeneath.h"
#include "core/vrfileutil.h"
#include "core/vrfirmguard.h"
#include "core/vrtrace.h"
#include "data/vrnumconv.h"
#include "data/vrwaitdlg.h"
#include "platform/vrlock.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "platform/vrwinerr.h"

namespace vr {

namespace {

constexpr const char* kSource = "VRFILE";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1,023 characters is cut off, so a long path shortens the report but cannot overrun
// the buffer.
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Slots 1 to 5 belong to the system lock files counterFor knows; slot 0 takes the rest.
int systemFileCounters[6] = {};

}  // namespace

bool lockWaitFlag = false;

// Returns a reference, so lockSystemFile and unlockSystemFile change the shared count itself. A
// number outside 1 to 5 lands on slot 0: 9 and -1 both give systemFileCounters[0].
int& systemFileLockCount(int counter) {
  if (counter < 1 || counter > 5) counter = 0;
  return systemFileCounters[counter];
}

// Starts at 1 on purpose: a count in slot 0 does not make vrWrite lock its ranges.
bool anySystemFileLockHeld() {
  for (int i = 1; i <= 5; ++i) {
    if (systemFileCounters[i] > 0) return true;
  }
  return false;
}

bool isLockInfoFileName(const std::string& path) {
  static const char* const names[] = {"vrxlock.dat", "xblock.dat", "gllock.dat",
                                      "aplock.dat",  "trlock.dat", "synclock.dat"};
  for (const char* n : names) {
    if (sameNameNoCase(path, n)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// MainRecObj

MainRecObj::MainRecObj(int recordLength) : recordLength_(recordLength) {
  VR_TRACE("MainRecObj::MainRecObj");
  if (recordLength > 0) buffer_.assign(static_cast<size_t>(recordLength), 0);
}

MainRecObj::~MainRecObj() { VR_TRACE("MainRecObj::~MainRecObj"); }

// A record is marked deleted by '*' in its first byte; a record object without a buffer counts as
// not deleted.
bool MainRecObj::isDeleted() const {
  VR_TRACE("MainRecObj::isDeleted");
  return !buffer_.empty() && buffer_[0] == '*';
}

// Without src the number comes from the first 8 bytes of the record's own buffer, and a shorter
// buffer gives 0.0. With src the caller must supply 8 readable bytes. Either way the result also
// stays in clientNum, which NumKeyRecObj::bufferToStruct relies on.
double MainRecObj::getClientNum(const uint8_t* src) {
  VR_TRACE("MainRecObj::getClientNum");
  if (src == nullptr) {
    if (buffer_.size() < 8) return clientNum = 0.0;
    src = buffer_.data();
  }
  uint8_t ieee[8];
  mbfToDouble(src, ieee);
  uint64_t bits = 0;
  // Builds the value from the highest byte down, so ieee[0] ends up lowest and the result does not
  // depend on the machine's byte order.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | ieee[i];
  std::memcpy(&clientNum, &bits, sizeof clientNum);
  return clientNum;
}

// ---------------------------------------------------------------------------
// MainFileObj

MainFileObj::MainFileObj(const std::string& path, int flags) : path_(path) {
  VR_TRACE("MainFileObj::MainFileObj");
  // 0 and 2048 stand for whole flag sets and are replaced, not added to; other values are taken as
  // they are.
  if (flags == 0) flags = 0x46;
  else if (flags == 2048) flags = 0x42;
  flags_ = flags;
  // The static makes the hooks go in once per process, at the first file object, and before
  // open(), which may already have an error to report.
  static const bool hooksInstalled = (installFlatFileHooks(), true);
  (void)hooksInstalled;
  open();
  // Comes after open(), which may have replaced a %d pattern in path_ with the name really used.
  lockInfoFile_ = isLockInfoFileName(path_);
}

// Second attempt for an object whose quiet open failed. The quiet flag stays off afterwards, and
// an object that is already open is left alone.
bool MainFileObj::openReporting() {
  if (fd_ >= 0) return true;
  flags_ &= ~FF_QUIET_OPEN;
  open();
  return fd_ >= 0;
}

// errno must still hold the failed call's error on entry, which is why callers that get an error
// as a return value store it in errno first. The answer left in lastHandlerResult_ is valid only
// until the next report.
void MainFileObj::reportError(int code, int16_t location, const std::string& text) {
  // The report shows the Windows form of the failed call's error.
  setLastError(winErrorFromErrno(errno));
  ++failureCount_;
  setLastErrorFileName(path_);
  setErrorSourceFile(kSource);
  lastHandlerResult_ = errorHandlerBase(code, location, text.c_str(), true);
}

void MainFileObj::open() {
  VR_TRACE("MainFileObj::open");
  if (path_.find("%d") != std::string::npos) {
    // A pattern: the first free name is created new, read and write, only
    // for this object (error 1040 when every name is taken).
    char name[kVrMaxPath] = {};
    // The chosen name replaces the pattern in path_, so later locking and deleting work on the
    // real file. FF_TEMPORARY makes the destructor remove it.
    int fd = vrMakeUnique(path_.c_str(), name, false);
    if (fd >= 0) {
      fd_ = fd;
      path_ = name;
      flags_ |= FF_TEMPORARY;
    }
    return;
  }
  int mode = (flags_ & FF_READ_ONLY) ? O_RDONLY : O_RDWR;
  // O_CREAT applies to read-only opens too, so opening a missing file creates it empty instead of
  // failing.
  mode |= O_CREAT | O_CLOEXEC;
  if (flags_ & FF_CREATE_NEW) mode |= O_TRUNC;
  for (;;) {
    int fd = openBeneath(path_, mode, 0666);  // never through a link
    if (fd >= 0) {
      fd_ = fd;
      openError_ = 0;
      return;
    }
    openError_ = errno;
    // A quiet failure leaves fd_ negative and the reason in openError_; the caller has to check,
    // and may call openReporting() to try again with a report.
    if (flags_ & FF_QUIET_OPEN) return;
    reportError(FERR_OPEN, 1, format("path:%s, flags:%d", path_.c_str(), flags_));
    if (lastHandlerResult_ != IDRETRY) return;
  }
}

MainFileObj::~MainFileObj() {
  VR_TRACE("MainFileObj::~MainFileObj");
  record_.reset();
  if (fd_ < 0) return;
  // A lock the process still holds through this object goes with it.
  auto& reg = lockRegistry();
  auto held = reg.heldLocks.find(path_);
  // The entry is removed only if it names this object: another object may hold the lock on the
  // same path, and its entry has to stay.
  if (held != reg.heldLocks.end() && held->second == this) {
    reg.heldLocks.erase(held);
    reg.lockCounts.erase(path_);
    --reg.globalLockCount;
  }
  struct stat st {};
  // A failed fstat gives -1, not 0, so a file of unknown size is not taken for an empty one and
  // deleted.
  int64_t size = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  const bool goes = ((flags_ & FF_DELETE_IF_EMPTY) && size == 0) || (flags_ & FF_TEMPORARY);
  // A file about to be deleted needs no sync; any other must reach the disk before its descriptor
  // is closed.
  if (!goes) syncWrites();
  ::close(fd_);
  fd_ = -1;
  if (goes) {
    unlinkBeneath(path_);
  }
}

// Records count from 1. With a 256-byte header and 100-byte records, record 3 starts at 2 * 100 +
// 256 = 456. The cast comes before the multiplication so that large files do not overflow 32 bits.
int64_t MainFileObj::offset(int n) const {
  VR_TRACE("MainFileObj::offset");
  int len = record_ ? record_->recordLength() : 0;
  return static_cast<int64_t>(n - 1) * len + headerLength_;
}

void MainFileObj::readBuffer(int n, uint8_t* buffer) {
  VR_TRACE("MainFileObj::readBuffer");
  if (!record_) return;
  if (buffer == nullptr) buffer = record_->buffer();
  int len = record_->recordLength();
  int64_t off = offset(n);
  vrSeekEx(off, SEEK_SET);
  if (len <= 0 || buffer == nullptr) return;
  // Only a read of no bytes counts as past the end; a shorter last record is accepted. The buffer
  // must hold a full record length.
  if (vrRead(buffer, static_cast<uint32_t>(len)) == 0) {
    // Inside the error handler no further report is made. Clearing currentRecord_ is the signal
    // instead, and stepRecord turns it into a result of 0.
    if (errorHandlerActive) {
      currentRecord_ = 0;
      return;
    }
    reportError(FERR_READ_PAST_END, 0,
                format("offset=%lld, recordLen=%d", static_cast<long long>(off), len));
  }
}

void MainFileObj::writeBuffer(int n, const uint8_t* buffer) {
  VR_TRACE("MainFileObj::writeBuffer");
  if (!record_) return;
  if (buffer == nullptr) buffer = record_->buffer();
  vrSeekEx(offset(n), SEEK_SET);
  if (buffer != nullptr) vrWrite(buffer, static_cast<uint32_t>(record_->recordLength()));
}

// Record 0 means the current one. Reading into a foreign record object leaves the file's own
// record, and after a successful read its position, untouched.
void MainFileObj::readRecord(int n, MainRecObj* record) {
  VR_TRACE("MainFileObj::readRecord");
  if (n == 0) n = currentRecord_;
  bool own = record == nullptr || record == record_.get();
  if (record == nullptr) record = record_.get();
  if (record == nullptr) return;
  // Must be set before readBuffer, which may reset it to 0 on failure; set afterwards, it would
  // hide that signal.
  if (own) currentRecord_ = n;
  readBuffer(n, record->buffer());
  record->bufferToStruct();
}

void MainFileObj::writeRecord(int n, MainRecObj* record) {
  VR_TRACE("MainFileObj::writeRecord");
  if (n == 0) n = currentRecord_;
  bool own = record == nullptr || record == record_.get();
  if (record == nullptr) record = record_.get();
  if (record == nullptr) return;
  // The buffer is refilled from the struct first, otherwise the bytes of the last read would be
  // written back.
  record->structToBuffer();
  writeBuffer(n, record->buffer());
  if (own) currentRecord_ = n;
}

int MainFileObj::recordCount() {
  VR_TRACE("MainFileObj::recordCount");
  return getCount(0, countWidth());
}

void MainFileObj::recordCount(int n) {
  VR_TRACE("MainFileObj::recordCount.2");
  setCount(0, countWidth(), n);
}

// Derives the count from the file's size instead of the stored number. An incomplete record at the
// end is dropped: 1,050 bytes with 100-byte records give 10.
int MainFileObj::lofRecordCount() {
  VR_TRACE("MainFileObj::lofRecordCount");
  int len = record_ ? record_->recordLength() : 0;
  if (len <= 0) return 0;
  return static_cast<int>(fileSize() / len);
}

// Reads a decimal number stored as text. The width is held to 0 to 19 so that the digits and their
// NUL fit the 20 bytes. A file too short to hold the number gives 0, so a newly created file has
// no records.
int MainFileObj::getCount(int64_t off, int width) {
  VR_TRACE("MainFileObj::getCount");
  if (width < 0) width = 0;
  if (width > 19) width = 19;
  if (fileSize() < off + width) return 0;
  char text[20] = {};
  vrSeekEx(off, SEEK_SET);
  vrRead(text, static_cast<uint32_t>(width));
  text[width] = '\0';
  return std::atoi(text);
}

void MainFileObj::setCount(int64_t off, int width, int value) {
  VR_TRACE("MainFileObj::setCount");
  if (width < 0) width = 0;
  if (width > 19) width = 19;
  char text[64];
  // Pads with blanks on the left, which atoi skips in getCount: 42 in width 6 is stored as four
  // blanks and 42.
  int n = std::snprintf(text, sizeof text, "%*d", width, value);
  vrSeekEx(off, SEEK_SET);
  vrWrite(text, static_cast<uint32_t>(n));
}

// Returns the index used before, so that a caller can switch for a while and put it back.
int MainFileObj::setIndex(int index) {
  VR_TRACE("MainFileObj::setIndex");
  if (index < 0 || index > 3) reportError(FERR_BAD_INDEX, 0, format("idx=%d", index));
  int previous = index_;
  index_ = index;
  return previous;
}

int MainFileObj::stepNext() {
  VR_TRACE("MainFileObj::stepNext");
  return record_ ? record_->nextInKeyOrder(index_, 0) : 0;
}

int MainFileObj::stepPrev() {
  VR_TRACE("MainFileObj::stepPrev");
  return record_ ? record_->prevInKeyOrder(index_, 0) : 0;
}

// Returns the number of the record reached, now loaded into the file's own record, or 0 when there
// is none in that direction. Running off either end leaves the current record as it was.
int MainFileObj::stepRecord(int type) {
  VR_TRACE("MainFileObj::stepRecord");
  int count = recordCount();
  if (count == 0) return 0;
  // With no current record, next starts at the first record and previous at the last.
  if (currentRecord_ == 0) {
    if (type == STEP_NEXT) type = STEP_FIRST;
    else if (type == STEP_PREV) type = STEP_LAST;
  }
  int result = 0;
  if (index_ == kPhysicalIndex) {
    int n = 0;
    int dir = 1;
    switch (type) {
      case STEP_FIRST: n = 1; dir = 1; break;
      case STEP_LAST: n = count; dir = -1; break;
      case STEP_NEXT: n = currentRecord_ + 1; dir = 1; break;
      case STEP_PREV: n = currentRecord_ - 1; dir = -1; break;
      default: return 0;
    }
    // The scan has its own record object, so records passed over neither overwrite the file's
    // record nor move currentRecord_.
    MainRecObj scan(record_ ? record_->recordLength() : 0);
    for (; n >= 1 && n <= count; n += dir) {
      readRecord(n, &scan);
      // With FF_SKIP_DELETED, five records, the current one 3 and record 4 deleted, next tries 4,
      // passes it and stops at 5. Without the flag it stops at 4.
      if (!(flags_ & FF_SKIP_DELETED) || !scan.isDeleted()) {
        result = n;
        break;
      }
    }
  } else {
    switch (type) {
      case STEP_FIRST: result = firstInKeyOrder(); break;
      case STEP_LAST: result = lastInKeyOrder(); break;
      case STEP_NEXT: result = stepNext(); break;
      case STEP_PREV: result = stepPrev(); break;
      default: return 0;
    }
  }
  if (result > 0) readRecord(result);
  // The load just above can fail while the error handler runs; the cleared currentRecord_ then
  // tells that nothing was reached.
  if (errorHandlerActive && currentRecord_ == 0) return 0;
  return result;
}

// The record is written before the count is raised, so a run that stops in between leaves only a
// record beyond the count, which the next add overwrites. The count is read and raised in separate
// steps, so the caller must keep other processes from adding meanwhile.
int MainFileObj::addRecord() {
  VR_TRACE("MainFileObj::addRecord");
  int n = recordCount() + 1;
  writeRecord(n);
  recordCount(n);
  return n;
}

// The file ends at the current position afterwards, so the caller seeks to the wanted length
// first.
void MainFileObj::vrSetEOF() {
  VR_TRACE("MainFileObj::vrSetEOF");
  // Cuts the file as a write changes it: not after another start took the
  // folder.
  requireFirm();
  for (;;) {
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos >= 0 && ::ftruncate(fd_, pos) == 0) {
      unsynced_ = true;
      return;
    }
    reportError(FERR_EOF, 0, "");
    if (lastHandlerResult_ != IDRETRY) return;
  }
}

void MainFileObj::syncWrites() {
  if (fd_ < 0 || !unsynced_) return;
  for (;;) {
    const int e = durable::syncFile(fd_);
    if (e == 0) break;
    errno = e;
    reportError(FERR_WRITE, 3, "fsync");
    if (lastHandlerResult_ != IDRETRY) break;
  }
  // Cleared even when the handler gave up, so the same failure is not reported again.
  unsynced_ = false;
}

void MainFileObj::vrClose() {
  VR_TRACE("MainFileObj::vrClose");
  if (fd_ < 0) return;
  // What was written is on the disk before the file counts as closed: a
  // caller that goes on to mark its step done may rely on it.
  if (!(flags_ & FF_TEMPORARY)) syncWrites();
  if (::close(fd_) != 0) reportError(FERR_CLOSE, 0, "");
  fd_ = -1;
}

// Returns the bytes read, which may be fewer than asked for. 0 means end of file, no open file or
// a failure that was given up.
uint32_t MainFileObj::vrRead(void* buffer, uint32_t count) {
  VR_TRACE("MainFileObj::vrRead");
  if (fd_ < 0 || count == 0) return 0;
  std::unique_ptr<WaitDlg> wait;
  for (;;) {
    ssize_t got = ::read(fd_, buffer, count);
    if (got >= 0) return static_cast<uint32_t>(got);
    // A signal interrupted the call before any data came; it is simply repeated.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) {
      // Blocked by another process's lock: wait for it.
      if (!wait) {
        WaitDlgParms parms(
            "Another user is currently accessing this file. Depending on the task being "
            "performed, it may be some time before the file is available.  Processing will "
            "resume once the file is available.  Please wait.",
            false);
        // While the error handler runs the wait gets a limit of its own and ends with a result of
        // 0, as another report would enter the handler again.
        if (errorHandlerActive) {
          parms.showAfter = -1;
          parms.timeout = 10;
        } else {
          parms.showAfter = 10;
          parms.abortableAfter = 60;
        }
        wait = std::make_unique<WaitDlg>(parms);
      }
      if (wait->sleep()) {
        if (errorHandlerActive) return 0;
        // The wait may have changed errno, so the reason for the report is put back.
        errno = EAGAIN;
        reportError(FERR_LOCK_TIMEOUT, 3, "");
        // The next round starts a new wait with fresh time limits.
        wait.reset();
      }
      continue;
    }
    reportError(FERR_READ, 0, "");
    if (lastHandlerResult_ != IDRETRY) return 0;
  }
}

void MainFileObj::vrSeek(int32_t off, int origin) {
  VR_TRACE("MainFileObj::vrSeek");
  lastSeekPos_ = off;
  for (;;) {
    if (::lseek(fd_, off, origin) >= 0) return;
    reportError(FERR_SEEK, 0, format("offset:%ld, origin:%ld", static_cast<long>(off),
                                     static_cast<long>(origin)));
    if (lastHandlerResult_ != IDRETRY) return;
  }
}

void MainFileObj::vrSeekEx(int64_t off, int origin) {
  VR_TRACE("MainFileObj::vrSeekEx");
  // vrWrite takes the start of its locked range from here and does not advance it, so while system
  // locks are held each write needs its own seek from the start of the file.
  lastSeekPos_ = off;
  for (;;) {
    if (::lseek(fd_, static_cast<off_t>(off), origin) >= 0) return;
    reportError(FERR_SEEK, 0, format("offset:%lld, origin:%ld", static_cast<long long>(off),
                                     static_cast<long>(origin)));
    if (lastHandlerResult_ != IDRETRY) return;
  }
}

void MainFileObj::vrWrite(const void* buffer, uint32_t count) {
  VR_TRACE("MainFileObj::vrWrite");
  if (count == 0) return;
  // A run whose folder another start took writes nothing more to it.
  requireFirm();
  // Kept for the whole call so that locking and unlocking go together even if a counter changes in
  // between.
  bool ranged = anySystemFileLockHeld();
  int64_t start = lastSeekPos_;
  if (ranged && lockRange(fd_, static_cast<uint64_t>(start), count, LockMode::Exclusive, false) != 0) {
    reportError(FERR_LOCK, 1, "");
  }
  const char* p = static_cast<const char*>(buffer);
  // A retry goes on after the bytes already written: if 300 of 512 got out before the error, the
  // next round writes the remaining 212 from p + 300.
  for (size_t done = 0; done < count;) {
    size_t put = 0;
    const int e = durable::writeAll(fd_, p + done, count - done, &put);
    done += put;
    if (e == 0) break;
    errno = e;
    reportError(FERR_WRITE, 1, format("numBytes:%ld", static_cast<long>(count)));
    if (lastHandlerResult_ != IDRETRY) break;
  }
  // Set after a failed write too, since part of the data may have reached the file.
  unsynced_ = true;
  if (flags_ & FF_WRITE_THROUGH) {
    while (::fdatasync(fd_) != 0) {
      reportError(FERR_WRITE, 2, format("numBytes:%ld", static_cast<long>(count)));
      if (lastHandlerResult_ != IDRETRY) break;
    }
  }
  if (ranged && unlockRange(fd_, static_cast<uint64_t>(start), count) != 0) {
    reportError(FERR_UNLOCK, 2, "");
  }
}

// Gives 0 when the handler does not ask for a retry, which getCount then treats as a file too
// short for its number.
int64_t MainFileObj::fileSize() {
  VR_TRACE("MainFileObj::fileSize");
  struct stat st {};
  for (;;) {
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) return st.st_size;
    reportError(FERR_FILE_SIZE, 0, "");
    if (lastHandlerResult_ != IDRETRY) return 0;
  }
}

std::time_t MainFileObj::getLastUpdTime() {
  VR_TRACE("MainFileObj::getLastUpdTime");
  struct stat st {};
  std::string native;
  // The path is asked first, so a file replaced under the same name gives the new file's time. The
  // open descriptor serves when the path no longer leads to a file.
  if (resolveExisting(path_, &native) && ::stat(native.c_str(), &st) == 0) return st.st_mtime;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) return st.st_mtime;
  reportError(FERR_LAST_WRITE_TIME, 0, "");
  return 0;
}

// ---------------------------------------------------------------------------
// Key files

namespace {

// Same conversion as MainRecObj::getClientNum, but without touching clientNum, so a key can be
// read beside a record number.
double mbfAt(const uint8_t* src) {
  uint8_t ieee[8];
  mbfToDouble(src, ieee);
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | ieee[i];
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void putMbf(double value, uint8_t* dest) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t ieee[8];
  // Lowest byte first, the reverse of mbfAt: 1.0 is 0x3FF0000000000000, so ieee[7] is 0x3F,
  // ieee[6] is 0xF0 and the rest are 0.
  for (int i = 0; i < 8; ++i) ieee[i] = static_cast<uint8_t>(bits >> (8 * i));
  doubleToMbf(ieee, dest);
}

}  // namespace

KeyFileObj::KeyFileObj(const std::string& path, int flags, MainFileObj* dataFile)
    : MainFileObj(path, flags),
      dataFile_(dataFile),
      dataRecord_(dataFile != nullptr ? dataFile->recordObj() : nullptr) {
  VR_TRACE("KeyFileObj::KeyFileObj");
  // The data file's record object is fetched once, at construction, so it must be set before the
  // key file is built. Without a data file dataBuffer_ gets no space here.
  if (dataRecord_ != nullptr && dataRecord_->recordLength() > 0) {
    dataBuffer_.assign(static_cast<size_t>(dataRecord_->recordLength()), 0);
  }
}

// The key takes bytes 0 to 7 and the record number bytes 8 to 15, both stored as 8-byte
// floating-point numbers; structToBuffer must keep the same layout.
void NumKeyRecObj::bufferToStruct() {
  VR_TRACE("NumKeyRecObj::bufferToStruct");
  key = mbfAt(buffer());
  getClientNum(buffer() + 8);
  recordNumber = static_cast<int>(clientNum);
}

void NumKeyRecObj::structToBuffer() {
  VR_TRACE("NumKeyRecObj::structToBuffer");
  putMbf(key, buffer());
  putMbf(static_cast<double>(recordNumber), buffer() + 8);
}

NumKeyObj::NumKeyObj(const std::string& path, int flags, MainFileObj* dataFile)
    : KeyFileObj(path, flags, dataFile) {
  VR_TRACE("NumKeyObj::NumKeyObj");
  // Puts the first key record at byte 256. Key position 0 and width 8 must match where
  // NumKeyRecObj stores its key.
  headerLength_ = 256;
  keyPosition_ = 0;
  keyWidth_ = 8;
  keyBuffer_.assign(8, 0);
  setRecordObj(new NumKeyRecObj);
}

// ---------------------------------------------------------------------------
// DataFileObj

DataFileObj::DataFileObj(const std::string& path, int flags) : MainFileObj(path, flags) {
  VR_TRACE("DataFileObj::DataFileObj");
}

DataFileObj::~DataFileObj() { VR_TRACE("DataFileObj::~DataFileObj"); }

namespace {

int counterFor(const std::string& lockName) {
  if (sameNameNoCase(lockName, "xblock.dat")) return SYSLOCK_BILLING;
  if (sameNameNoCase(lockName, "vrxlock.dat")) return SYSLOCK_SYSCONFIG;
  if (sameNameNoCase(lockName, "gllock.dat")) return SYSLOCK_LEDGER;
  if (sameNameNoCase(lockName, "trlock.dat")) return SYSLOCK_TRUST;
  if (sameNameNoCase(lockName, "aplock.dat")) return SYSLOCK_PAYABLE;
  return 0;
}

// The open lock-file object of each system-file counter while it is above 0.
// Kept per counter, not per file object, so that the last release frees the
// lock whichever object makes it. Plain pointers: a lock still held at exit
// goes with the process, and no destructor runs after the lock registry's.
MainFileObj* systemLockFiles[6] = {};

}  // namespace

// Only the first lock opens and locks the file; later ones just count, from whichever object they
// come. With two locks taken the count is 2, and only the second unlock frees the file.
void DataFileObj::lockSystemFile() {
  VR_TRACE("DataFileObj::lockSystemFile");
  int which = counterFor(lockFileName());
  int& count = systemFileLockCount(which);
  if (count == 0) {
    systemLockFiles[which] = new MainFileObj(lockFileName(), 2048);
    systemLockFiles[which]->vrLockFile();
  }
  ++count;
}

void DataFileObj::unlockSystemFile() {
  VR_TRACE("DataFileObj::unlockSystemFile");
  int which = counterFor(lockFileName());
  int& count = systemFileLockCount(which);
  // An unlock without a matching lock is ignored, which keeps the count from going below 0.
  if (count <= 0) return;
  if (--count == 0 && systemLockFiles[which] != nullptr) {
    systemLockFiles[which]->vrUnlockFile();
    delete systemLockFiles[which];
    systemLockFiles[which] = nullptr;
  }
}

// Writes the file's own record back to the place it was last read from or written to. The result
// is true in any case; a failed write shows only through the error handler.
bool DataFileObj::updateRecord() {
  VR_TRACE("DataFileObj::updateRecord");
  writeRecord(currentRecord());
  return true;
}

}  // namespace vr
