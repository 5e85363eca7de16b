// Whole-file locks of flat files and the holder record of the
// lock-information files.
//
// Layout of a lock-information file (little-endian):
//   0   4    the locked range (no meaning)
//   4   8    holder's user id, zero-terminated only when shorter than 8
//   12  4    holder's user number (signed 32-bit)
//   16  245  holder's trace path, at most 244 characters and a zero
// The holder is written by every first lock and left in place at unlock.
#include "data/vrlockfile.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/vrappstate.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrerrtab.h"
#include "core/vrtrace.h"
#include "data/vrfile.h"
#include "data/vrtaskstate.h"
#include "data/vrwaitdlg.h"
#include "platform/vrle.h"
#include "platform/vrlock.h"

namespace vr {

namespace {

// Passed to setErrorSourceFile by report, so errors raised here carry this name.
constexpr const char* kSource = "VRFILE";
// 8 bytes of user id, 4 of user number, 244 of trace path and its zero make 257. Offsets within
// the record are 4 less than offsets in the file.
constexpr int kHolderRecordSize = 257;
constexpr int kTraceMax = 244;
constexpr uint32_t kRefreshMs = 1000;

constexpr const char* kLockWaitSuffix =
    " is currently updating this record. Depending on the task being performed, it may be some "
    "time before the record is available.  Processing will resume once the record is "
    "available.  Please wait.";

void report(const std::string& path, int code, int16_t location, const char* text) {
  setLastErrorFileName(path);
  setErrorSourceFile(kSource);
  errorHandlerBase(code, location, text, true);
}

WaitDlg::Ticks waitTicks;
WaitDlg::Sleeper waitSleeper;

// The 32-bit count wraps after about 49 days. Callers compare times by unsigned subtraction, which
// stays right across one wrap.
uint32_t nowMs() {
  if (waitTicks) return waitTicks();
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void setLockWaitClock(WaitDlg::Ticks ticks, WaitDlg::Sleeper sleeper) {
  waitTicks = std::move(ticks);
  waitSleeper = std::move(sleeper);
}

std::string lockComputerName() {
  std::string name = vrGetComputerName();  // "\\NAME", or empty
  if (name.rfind("\\\\", 0) == 0) name.erase(0, 2);
  return name.empty() ? std::string("COMPUTER") : name;
}

std::string lockHolderUserId() {
  const std::string& user = appState().currentUserId;
  if (user.empty() || user == "COMPUTER") return lockComputerName();
  return user;
}

// Example: a trace path ending in ", Task ID: 12 (Post Batch)" leaves "12 (Post Batch)" after the
// mark, and the cuts at the parentheses reduce that to "Post Batch". Without an opening
// parenthesis, everything after the mark is shown as the task.
std::string lockWaitMessage(bool holderKnown, const std::string& userId,
                            const std::string& tracePath) {
  VR_TRACE("lockWaitMessage");
  if (!holderKnown) return std::string("Another user") + kLockWaitSuffix;
  static const std::string kTaskMark = ", Task ID: ";
  size_t mark = tracePath.find(kTaskMark);
  if (mark == std::string::npos) return "\"" + userId + "\"" + kLockWaitSuffix;
  std::string task = tracePath.substr(mark + kTaskMark.size());
  size_t open = task.find('(');
  if (open != std::string::npos) {
    task = task.substr(open + 1);
    size_t again = task.find('(');
    if (again != std::string::npos) task.resize(again);
    size_t close = task.find(')');
    if (close != std::string::npos) task.resize(close);
  }
  return "\"" + userId + "\" is currently updating this record using " + task +
         ".  It may be some time before the record is available.  Processing will resume once "
         "the record is available.  Please wait.";
}

std::vector<uint8_t> makeHolderRecord(const std::string& userId, int32_t userNumber,
                                      const std::string& tracePath, size_t* bytesToWrite) {
  std::vector<uint8_t> rec(kHolderRecordSize, 0);
  // An id of 8 or more characters fills the field and leaves no zero, so readers must add their
  // own terminator, as getLockInfo does.
  std::memcpy(rec.data(), userId.data(), std::min<size_t>(userId.size(), 8));
  // Made unsigned so that the shifts below split a negative number into its bytes, lowest byte
  // first.
  uint32_t n = static_cast<uint32_t>(userNumber);
  for (int i = 0; i < 4; ++i) rec[8 + i] = static_cast<uint8_t>(n >> (8 * i));
  // strlen stops at a zero inside the string, so the copied path holds none and ends where a
  // reader will end it.
  size_t traceLen = std::min<size_t>(std::strlen(tracePath.c_str()), kTraceMax);
  std::memcpy(rec.data() + 12, tracePath.data(), traceLen);
  // 13 is the id, the number and the terminating zero: a path of 20 characters gives 33 bytes. The
  // zero must be written too, because it hides the tail of a longer path left in the file by an
  // earlier holder.
  if (bytesToWrite != nullptr) *bytesToWrite = 13 + traceLen;
  return rec;
}

// Takes the system lock once per path and process; further takes, even through another object with
// the same path, only raise the count. There is no failure result: the loop is left only with the
// lock held.
void MainFileObj::vrLockFile() {
  VR_TRACE("MainFileObj::vrLockFile");
  LockRegistry& reg = lockRegistry();
  auto counted = reg.lockCounts.find(path_);
  if (counted != reg.lockCounts.end() && counted->second >= 1) {
    ++counted->second;
    return;
  }
  // Stays true during the whole wait, so that the probe set by installFlatFileHooks can tell that
  // this process is waiting for a lock.
  lockWaitFlag = true;
  vrSeekEx(0, SEEK_SET);
  uint32_t lastRefresh = nowMs();
  std::unique_ptr<WaitDlg> wait;
  for (;;) {
    int rc = lockRange(fd_, 0, 4, LockMode::Exclusive, false);
    if (rc == 0) break;
    // EAGAIN means that another process holds the range. Other codes are reported and the attempt
    // is repeated.
    if (rc != EAGAIN) {
      errno = rc;
      report(path_, FERR_LOCK, 4, "");
      continue;
    }
    // Entries with a count of 1 or more returned early above, and vrUnlockFile erases an entry
    // rather than leaving it at 0. An entry found here therefore contradicts the bookkeeping.
    if (reg.lockCounts.count(path_) != 0) report(path_, kDataCorrupt, 0, "");
    // Built at the first conflict, so a lock that is free at once creates no wait box.
    if (!wait) {
      WaitDlgParms parms(std::string("Another user") + kLockWaitSuffix, false);
      parms.showAfter = 10;
      parms.abortableAfter = 60;
      parms.logAfter = 10;
      parms.extraText = path_;
      wait = std::make_unique<WaitDlg>(parms, waitTicks, waitSleeper);
    }
    // The holder may change during a long wait, so the text is reread, but not more often than
    // once in kRefreshMs and not before the box can be seen.
    if (lockInfoFile_ && wait->onScreen() && nowMs() - lastRefresh > kRefreshMs) {
      std::string user;
      std::string trace;
      // The holder record starts at byte 4 and the lock covers bytes 0 to 3, so the record lies
      // outside the range another process has locked.
      RVal info = getLockInfo(&user, &trace);
      wait->setMsg(lockWaitMessage(static_cast<bool>(info), user, trace));
      lastRefresh = nowMs();
    }
    if (wait->sleep()) {
      // Cancelling does not give up the lock request: after the report the loop tries again.
      errno = EAGAIN;
      report(path_, FERR_LOCK_TIMEOUT, 1, "File Lock Timeout Dialog was cancelled");
      wait.reset();  // a fresh wait after the report
    }
  }
  // (The lock-wait log is written only while diagnostics are on; they are
  // always off in this program.)
  wait.reset();
  // Registered only once the system lock is held. globalLockCount rises once per locked path, not
  // once per nested take.
  reg.lockCounts[path_] = 1;
  reg.heldLocks[path_] = this;
  ++reg.globalLockCount;
  lockWaitFlag = false;

  if (lockInfoFile_) {
    TraceFrame* frame = currentFrame();
    std::string trace = frame != nullptr ? frame->getTracebackPath(2, 6) : std::string();
    size_t bytes = 0;
    std::vector<uint8_t> rec = makeHolderRecord(lockHolderUserId(), taskUserNumber, trace, &bytes);
    // Done after the lock is obtained, so two processes taking the lock do not write their holder
    // records at the same time. Without a trace frame the path is empty and 13 bytes are written.
    vrSeekEx(4, SEEK_SET);
    vrWrite(rec.data(), static_cast<uint32_t>(bytes));
  }
}

// Undoes one take; the one that brings the count to zero releases the system lock. The result is 0
// in every case, so callers learn of a failed release through the error report alone.
int MainFileObj::vrUnlockFile() {
  VR_TRACE("MainFileObj::vrUnlockFile");
  LockRegistry& reg = lockRegistry();
  auto counted = reg.lockCounts.find(path_);
  if (counted == reg.lockCounts.end()) return 0;
  if (counted->second > 1) {
    --counted->second;
    return 0;
  }
  vrSeekEx(0, SEEK_SET);
  bool released = unlockRange(fd_, 0, 4) == 0;
  // The bookkeeping is cleared before a failure is reported, so code run by the report already
  // finds the path unregistered.
  reg.lockCounts.erase(path_);
  reg.heldLocks.erase(path_);
  --reg.globalLockCount;
  if (!released) report(path_, FERR_UNLOCK, 0, "");
  return 0;
}

RVal MainFileObj::getLockInfo(std::string* userId, std::string* tracePath, int32_t* userNumber,
                              std::time_t* lastWrite) {
  VR_TRACE("MainFileObj::getLockInfo");
  std::string why = "Unable to retrieve information from \"" + path_ + "\".\nReason: ";
  if (path_.empty()) return RVal(false, (why + "Program error").c_str());
  // The empty reason marks a file that keeps no holder record, as opposed to a failed read.
  if (!lockInfoFile_) return RVal(false, "");
  if (::lseek(fd_, 4, SEEK_SET) < 0) {
    return RVal(false, (why + "SetFilePointer failed: " + getLastErrorString(false)).c_str());
  }
  lastSeekPos_ = 4;
  // Zero-filled because records are written only as long as needed: a short read, even of 0 bytes,
  // still gives terminated texts.
  uint8_t rec[kHolderRecordSize] = {};
  ssize_t got;
  do {
    got = ::read(fd_, rec, kHolderRecordSize - 1);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return RVal(false, (why + "ReadFile failed: " + getLastErrorString(false)).c_str());
  }
  // This is index 256, the last byte of the buffer. The read stops one byte short of it, so a path
  // without a zero still ends here.
  rec[12 + kTraceMax] = 0;
  char user[9] = {};
  std::memcpy(user, rec, 8);
  if (userId != nullptr) *userId = user;
  if (userNumber != nullptr) {
    *userNumber = le::getI32(&rec[8]);
  }
  if (tracePath != nullptr) *tracePath = reinterpret_cast<const char*>(rec + 12);
  // Taking the lock writes the record, so the file's last update time serves as the time of the
  // lock.
  if (lastWrite != nullptr) *lastWrite = getLastUpdTime();
  return RVal(true, nullptr);
}

namespace {

// The error handler's view of a lock file's holder (error 1070 reports).
int lockInfoForReport(const std::string& path, LockHolderInfo* info, std::string* message) {
  VR_TRACE("lockInfoForReport");
  MainFileObj file(path, FF_SHARED | FF_QUIET_OPEN);
  // Results: -1 when the file cannot be opened, 0 when the holder cannot be read (message then has
  // the reason), 1 when the holder was read.
  if (!file.isOpen()) return -1;
  std::string user;
  std::string trace;
  int32_t number = 0;
  std::time_t when = 0;
  RVal got = file.getLockInfo(&user, &trace, &number, &when);
  if (!got) {
    if (message != nullptr) *message = got.getMsg();
    return 0;
  }
  if (info != nullptr) {
    info->userId = user;
    info->tracebackPath = trace;
    info->userNumber = number;
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32] = {};
    std::strftime(text, sizeof text, "%m-%d-%Y %H:%M:%S", &tm);
    info->lockTime = text;
  }
  return 1;
}

}  // namespace

void installFlatFileHooks() {
  errorHandlerHooks().lockInfo = lockInfoForReport;
  setLockWaitProbe([] { return lockWaitFlag; });
}

}  // namespace vr
