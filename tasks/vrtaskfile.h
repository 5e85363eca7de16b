// The task file "vrtask.dat": the shared task table of the programs that
// work without the director service.
//
// Layout (integers little-endian):
//   version 15 and later: bytes 0-3 hold minus the version (-15: F1 FF FF FF);
//   records of 157 bytes follow from byte 4.
//   version 14: no header; records of 126 bytes from byte 0, without
//   COMPUTER_NAME (every later field 31 bytes earlier).
//   record n lies at header + (n - 1) * record length; the record count is
//   (file size - header) / record length. There is no index and no stored
//   count.
// Record (version-15 offsets): 0 SYSTEM_NO (16), 2 ACTIVE_SW (1 in use, 0
// free), 3 USER_ID (9), 12 USER_NAME (31), 43 COMPUTER_NAME (31), 74
// TASK_DESCRIPTION (66), 140 TASK_ID (32), 144 MULT_SINGLE_EXCL, 145
// READ_WRITE, 146 FAST_MODE, 147-152 the system letters of systems 1, 2, 4,
// 5, 6, 0, 153 LOGIN_NUM (32). A text holds at most its length - 1
// characters, without trailing blanks, zero-filled. The counter record is
// active with SYSTEM_NO -1 and LOGIN_NUM -1, USER_NAME "Login Count" and the
// last login number issued in TASK_ID.
//
// Each file object reads its own file's header: a process may meet a
// version-14 and a version-15 file in turn. Records are always addressed by
// number; the flat-file layer's deleted mark ("*" as first byte) means
// nothing here (system 42 begins with "*").
//
// Every change is made under the global lock on "vrxlock.dat"
// (GlobalLockFile, re-entrant within the process), released on every way
// out. A file that is missing or shorter than its header gets the header
// under that lock (its size is checked again once the lock is held).
//
// Damage: a negative header outside -15 ... -99, a partial record after the
// header, or an ACTIVE_SW other than 0 and 1. A damaged file is reported in a
// message box (file, record or offset, fault, what to do) and never written:
// every operation refuses (kTaskFileDamaged).
//
// Liveness: every tracker holds, on a descriptor of its own, an exclusive
// open-file-description lock on the byte at kLivenessBase + its login number
// (beyond the end of the file: the bytes and length of the file do not
// change). The lock goes with the process, however it ends, and is seen on
// this computer only (or on every computer, where the share carries
// byte-range locks). The other programs of the suite hold no such byte.
// freeDeadRecords frees a record only when it is proven this program's own:
// an earlier run of it on this computer (same full host name and the same
// machine id, see taskMachineId) recorded the record's login, task and user
// id in this very file (its identity: inode and birth time, see
// identity()), and nobody holds the login's byte. A host name alone proves
// nothing: two computers may share one (cloned machines, a default name),
// and a live run of the other one holds its byte where this computer does
// not see it. Nor is a record freed while its run is seen alive by the
// beat of its marker line moving (runSeenAlive below): a computer imaged from
// this one's disk shares the host name and the machine id too. A line recorded without a machine id (by an earlier build, or
// on a computer that has none) is never proof: its record stays until the
// task file is moved out with every program of the suite closed. The
// program records the number a registration will issue before the record is
// written (a process killed at any point after leaves a record it can
// prove), takes the line back when the registration is refused, and when it
// is given a number drops every other computer's line naming that number,
// whatever file it names (a line whose registration died before its record
// was written, or one of a file since replaced): all under the global lock,
// so that a line never names a login another computer was given. A number
// recorded in a file since replaced proves nothing, nor does a computer
// name: it is cut to 15 characters, and a version-14 file has none.
//
// Size: at most 999 records; a longer file is damaged and is refused before
// it is read.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/vrfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"
#include "tasks/vrtaskelem.h"

struct statx;

namespace vr {

inline constexpr const char* kTaskFileName = "vrtask.dat";
inline constexpr int kTaskFileVersion = 15;
inline constexpr int kTaskRecLen15 = 157;
inline constexpr int kTaskRecLen14 = 126;
inline constexpr int kTaskFileMaxRecords = 999;
inline constexpr uint64_t kLivenessBase = uint64_t{1} << 40;
// What every operation answers on a damaged file.
inline constexpr int kTaskFileDamaged = -2;

// A run's proof of life (see runSeenAlive): when it was last stamped on
// its own clock (taskClockNow; for the box and for earlier builds, never
// compared with this computer's clock), the boot of the system it runs on
// (taskBootId), its process id and its beat, which the run advances at
// every refresh. at 0: none recorded; beat 0 in an earlier build's line
// (its stamp then moves instead).
struct RunProofOfLife {
  int64_t at = 0;
  std::string boot;
  int64_t pid = 0;
  int64_t beat = 0;
};

// A login this program recorded as its own once it was given it (the
// conversion keeps them in its run marker): login number, task id, the
// computer's full host name, the identity of the task file that issued it
// (TaskFileObj::identity) and the user id.
struct OwnLogin {
  int32_t login = 0;
  int32_t taskId = 0;
  std::string host;
  std::string userId;
  std::string file;
  std::string machine;  // the computer's machine id; empty when none was recorded
  RunProofOfLife alive;  // none where the line has none (an earlier build)
};

// A running conversion proves it is alive without the share's byte-range
// locks (a share mounted without them shows another computer's run as
// dead), without the computer's name or machine id (computers imaged from
// one disk share both) and without comparing its clock with the reader's
// (either may be wrong by any amount, and a run frozen for a while, its
// computer suspended, stamps nothing meanwhile): a thread of its own
// advances the beat in its line of the run marker every runAlivePeriodMs
// while it holds its login, so that a long step of the run never keeps it
// back. A start that must know whether such a run is alive watches its
// line (watchRunLines) for kRunWatchPeriods periods, on its own steady
// clock, and counts the run alive when the line moved. A line the start
// did not watch counts as alive; one of this very boot whose process is
// gone as stopped at once (a killed run is started again at once on its
// own computer); this process's own lines are never another run's.
inline constexpr int64_t kRunAliveRefreshSeconds = 10;
inline constexpr int kRunWatchPeriods = 4;
// The refresh period in milliseconds: kRunAliveRefreshSeconds, unless a
// test set another (0: back to it). Any thread may read it.
int64_t runAlivePeriodMs();
void setRunAlivePeriodMs(int64_t ms);
// Watches the lines the source of own logins gives (see
// setOwnLoginsSource) whose run may be alive elsewhere, for at most
// kRunWatchPeriods refresh periods (ended once every one moved or went),
// with the wait display saying what it waits for; what it saw is what
// runSeenAlive answers from until the next watch. Nothing to watch: no
// wait. Never under the global lock: the runs watched need it to move. The
// wait display says how long is left; its Cancel ends the watch: false then
// (the caller ends the start, nothing changed).
bool watchRunLines();
// The wait display's text while the watch looks at lines (their computers
// as runComputerText names them), each refreshed every periodMs, with
// secondsLeft of the watch to go.
std::string runWatchText(const std::vector<OwnLogin>& lines, int64_t periodMs, int64_t secondsLeft);
// Whether the run that recorded o is seen alive: its line moved during
// the last watch or since, or was not watched; false for a line without a
// proof of life (judged by the rules as before), one of this boot whose
// process is gone, one of this process and one that stood still through
// the whole watch.
bool runSeenAlive(const OwnLogin& o);
// Whether the last watch looked at the line (the same run's line, however
// it moved since): one it did not was written after the start looked.
bool runLineWatched(const OwnLogin& o);
// The one judge of whether a line of the run marker may be removed or
// replaced by this process: every path that drops or replaces lines asks
// it, whatever task file, login number, host name or machine id they name.
// True for this process's own lines and for lines whose run is not seen
// alive (runSeenAlive).
bool runLineMayGo(const OwnLogin& o);
// "12 seconds", "1 minute", "7 minutes": how long ago a run was last seen
// alive.
std::string agoText(int64_t seconds);
// The computer a line of the run marker names, as the boxes say it: this
// one only when proven (its host name and machine id, on this boot);
// another of this computer's name and machine id (stamped on another
// boot); another of this computer's name with its machine id; another.
std::string runComputerText(const OwnLogin& o);
// What the box says of a conversion's run seen alive by its line, after
// the sentence naming its computer: how it was seen, and when one that
// stopped counts as stopped.
// o (when given): the line the box speaks of; one this start never watched
// is said as such.
std::string runAliveAdvice(const OwnLogin* o = nullptr);
// Where freeDeadRecords learns the program's own logins; the program
// installs it (none: nothing is proven, nothing freed).
using OwnLoginsSource = std::vector<OwnLogin> (*)();
void setOwnLoginsSource(OwnLoginsSource source);
// What a registration tells the program's record of its own logins, under
// the global lock, with the login number and the identity of the file:
// Foreseen before the record is written (the program records the number),
// Refused when no record was written (it takes that line back), Given once
// the record is written and its liveness byte held (it drops every other
// computer's line naming the number, whatever file the line names). None
// installed: nothing is called.
enum class LoginEvent { Foreseen, Refused, Given };
using LoginEventHook = void (*)(LoginEvent event, int32_t login, const std::string& file);
void setLoginEventHook(LoginEventHook hook);
void loginEvent(LoginEvent event, int32_t login, const std::string& file);

// A registration whose login the program could not record (its line in
// the run marker could not be written, or another start records the same
// login at this very moment): the login event hook says so on Foreseen,
// and the registration is refused with why (kLoginNotRecorded), nothing
// written to the task file.
inline constexpr int kLoginNotRecorded = -3;
void refuseLoginRecord(const std::string& why);
// The refusal refuseLoginRecord left, once: true with why, and cleared.
bool takeLoginRefusal(std::string* why);

// Taking a stopped run's line together with its record: before
// freeDeadRecords frees a record that a line with a proof of life proves
// the program's own, take replaces that line by one of this process (the
// run, should it resume, finds it taken), under a claim that no other start
// can win at the same time; false (another start took it at this moment, or
// the line could not be written) keeps the record. Once the record is
// freed, freed drops that line. A start killed between the two leaves a
// line of its own, of a process gone, whose login no longer stands: the
// next start forgets it. None installed: records are freed as before.
struct RunLineTakeHooks {
  bool (*take)(const OwnLogin& stale) = nullptr;
  void (*freed)(const OwnLogin& stale) = nullptr;
};
void setRunLineTakeHooks(const RunLineTakeHooks& hooks);

class TaskFileObj;
// Whether some process holds the liveness byte of login in file, as this
// computer sees it; a test puts another answer in its place (a computer
// whose share does not carry another computer's locks). Null: the lock
// itself is tested.
using LivenessProbe = bool (*)(const TaskFileObj& file, int32_t login);
void setLivenessProbe(LivenessProbe probe);

// What the person can do about a record of file that holds the data: who
// holds it, the computer it runs on where the file names it, and the one
// action that clears it from the computer where it is shown. For a
// conversion's record: wait while it runs (naming the computer the run
// marker or the record names, never this one unless proven); start the
// conversion again on the computer whose run recorded the login in this
// file with its machine id (which frees it there), and should that computer
// no longer be able to start the program, the task file moved out of the
// data folder once every program of the suite is closed; else (the run
// marker names no computer, names the login in another task file: the
// folder copied, the file replaced, or without a machine id) the computer
// the marker names, if any, and the same move. For another program's
// record: start again once it has ended, the same move should its record
// stay. Starts with a blank line; empty for an empty row.
std::string holderAdvice(const TaskFileObj& file, const TaskTableElement& holder);
// The refusal of a task file that has no room for another record.
std::string taskFileFullMessage();

// Whether an identity recorded (identity(), or the form of earlier builds,
// "<device major>.<device minor>.<inode>.<birth seconds>.<birth
// nanoseconds>", whose device is passed over) names the file whose identity
// is seen: the same inode, and the same birth time where both know one.
// False when either cannot be read.
bool sameTaskFile(const std::string& recorded, const std::string& seen);

// The status identity() reads of the open task file (statx); a test puts
// another in its place (null: statx itself). Answers as statx does.
using TaskFileStatus = int (*)(int fd, unsigned int mask, struct ::statx* out);
void setTaskFileStatus(TaskFileStatus status);

// Results of addToFile.
enum : int { ADDTOFILE_OK = 0, ADDTOFILE_BLOCKED = 1, ADDTOFILE_DUPLICATE = 2, ADDTOFILE_FULL = 3 };

// The record layout of one file version: the fields in order with their
// type codes; COMPUTER_NAME only from version 15 on. A flat layout (no
// index): offsets from 0.
class TaskFileDefObj : public FileDefObj {
 public:
  explicit TaskFileDefObj(int version);
  void addFieldsIndexes() override;
  int fileVersion() const { return version_; }

 private:
  int version_;
};

// The layout of a version, prepared on first use (one for version 14, one
// for 15 and later).
TaskFileDefObj& taskFileDef(int version);

// The record buffer over a task-file layout.
class TaskRecObj : public CtRecObj {
 public:
  explicit TaskRecObj(TaskFileDefObj* def);
  // Every byte 0, mode and access ' '.
  void initializeRecord() override;

  int16_t systemNo() const;
  void systemNo(int16_t v);
  uint8_t activeSw() const;
  void activeSw(uint8_t v);
  std::string text(const char* field) const;
  void text(const char* field, const std::string& value);
  int32_t int32(const char* field) const;
  void int32(const char* field, int32_t v);
  char letter(const char* field) const;
  void letter(const char* field, char v);
  bool hasComputerName() const { return def_->fileVersion() >= 15; }

  static const char* const kSystemFields[6];

 private:
  int offsetOf(const char* field) const;
  int lengthOf(const char* field) const;
  TaskFileDefObj* def_;
};

class TaskFileObj : public DataFileObj {
 public:
  // Opens "vrtask.dat" in the working folder (flags 0x800: shared, created
  // when missing), reads its version (writing the header of a new or short
  // file) and checks the file for damage, reported here: open the file
  // before taking the global lock.
  explicit TaskFileObj(int flags = 2048);
  // The same; damage is reported only when report is set (a reader that
  // only looks leaves the box to the registration).
  TaskFileObj(int flags, bool report);
  ~TaskFileObj() override;

  // ---- DataFileObj ----
  std::string lockFileName() const override { return std::string(); }
  void lockSystemFile() override {}
  void unlockSystemFile() override {}
  int recordCount() override;
  void recordCount(int n) override { (void)n; }

  int fileVersion() const { return version_; }
  bool damaged() const { return damaged_; }
  // The fault found, empty when none.
  const std::string& damage() const { return damage_; }
  TaskRecObj* rec() const { return static_cast<TaskRecObj*>(recordObj()); }

  // 0 login record written (the current record), 1 blocked by a
  // super-exclusive task or another user's lock-out, 2 duplicate user, 3 the
  // file is full, kTaskFileDamaged.
  int addToFile(int16_t system, bool ignoreDuplicates, std::string* message);
  // 0, 2 duplicate user, 4 another user's lock-out, kTaskFileDamaged.
  int checkDupLockout(int16_t system, bool ignoreDuplicates, std::string* message);
  // What addToFile would answer now, without writing anything (under the
  // caller's lock): 0 when it would write the login record.
  int refusal(int16_t system, bool ignoreDuplicates, std::string* message);
  // Whether the login is blocked; the last free slot and the counter slot.
  bool addLoginRecord(int* freeSlot, int* counterSlot, std::string* message);
  // The record that blocked the last addLoginRecord (system 0 when none).
  const TaskTableElement& blocker() const { return blocker_; }
  // The login number addToFile would issue now (under the caller's lock).
  int32_t nextLogin();
  // A prepared slot for a task (under the caller's lock).
  int getNextAvailable(int16_t system);
  // Whether a record can be added: a free slot, or fewer than 999 records.
  bool hasRoom();
  void updateUserID(int16_t system, int32_t login);
  void resetRecord(int n);

  // Record n becomes the current record; false when it is not there.
  bool readRec(int n);
  void writeRec(int n);
  // Appends the own record; returns its number.
  int appendRec();
  bool isActive() const { return rec()->activeSw() != 0; }
  bool isCounter() const { return rec()->systemNo() == -1 && rec()->int32("LOGIN_NUM") == -1; }
  // The current record as a row (record number := the current record).
  TaskTableElement currentRow() const;

  // Frees the records of dead logins (see above): active records other than
  // the counter that are proven this program's own (system 20, a login,
  // task and user id its source of own logins names for this computer's
  // full host name, the computer name of a version-15 record) and whose
  // liveness byte nobody holds. One "reset.log" line each. REQUIRES: the
  // global lock is held.
  int freeDeadRecords();
  // Whether some descriptor holds the liveness byte of login (as the
  // liveness probe says, where a test installed one).
  bool loginAlive(int32_t login) const;
  // Whether an active record other than the counter carries login.
  bool holdsLogin(int32_t login);
  // What tells this file from any other at its name, before or after it,
  // and stays the same across a restart, a remount and every computer's
  // mount of the share: "<inode>.<birth seconds>.<birth nanoseconds>" in
  // hex, without blanks; "<inode>.0.0" where the file system keeps no birth
  // time. Never the device number: a mount may be given another one. Empty
  // when unknown.
  std::string identity() const;

  // Checks the whole file again; answers false when damaged (reported once
  // per file object).
  bool usable();

 private:
  void readFileVersion();
  // The number after the counter's last one (counter slot 0: none),
  // passing over the numbers active records carry.
  int32_t loginToIssue(int counterSlot);
  bool findDamage();
  void reportDamage();
  // The checks of addToFile (under the caller's lock): 0, or what it
  // answers; the free slot and the counter slot found.
  int checkAdd(int16_t system, bool ignoreDuplicates, std::string* message, int* freeSlot, int* counterSlot);

  int version_ = kTaskFileVersion;
  bool damaged_ = false;
  bool reported_ = false;
  bool quiet_ = false;
  TaskTableElement blocker_;
  std::string damage_;
  // The file could not be opened for want of room on its disk (no inode
  // for a new task file): no damage, the full disk is said instead.
  bool noRoom_ = false;
  // The caller's open flags asked for a quiet open.
  bool quietOpen_ = false;
};

// Holds the global lock on "vrxlock.dat" for its lifetime.
class TaskGlobalLock {
 public:
  TaskGlobalLock();
  ~TaskGlobalLock();
  TaskGlobalLock(const TaskGlobalLock&) = delete;
  TaskGlobalLock& operator=(const TaskGlobalLock&) = delete;

 private:
  std::unique_ptr<class GlobalLockFile> lock_;
};

// What retireTaskFile did.
enum class TaskFileRetired { Moved, Missing, InUse, Damaged, MoveFailed };

// Moves the task file out of the data folder at the end of the run, with
// move (the caller's move into its holding folder), under the global lock
// and only while no record but the counter is active: a program that has
// registered meanwhile keeps the file, and one that waits for the lock
// finds it gone. The caller's own records must be ended first. A missing
// file is not made.
TaskFileRetired retireTaskFile(const std::function<bool()>& move);

// One "reset.log" line (CR LF at the end) in the reset format.
std::string resetLogLine(const std::string& systemCode, const std::string& userId,
                         const std::string& computer, const std::string& task);
// Appends lines to "reset.log" in the working folder; false when it cannot
// be opened.
bool appendResetLog(const std::string& lines);

}  // namespace vr
