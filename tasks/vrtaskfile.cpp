#include "tasks/vrtaskfile.h"

#include <fcntl.h>
#include <signal.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/vrbeneath.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "data/vrctfile.h"
#include "platform/vrfileid.h"
#include "platform/vrle.h"
#include "platform/vrlock.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "data/vrtaskstate.h"
#include "tasks/vrtaskbase.h"
#include "tasks/vrtaskenv.h"

namespace vr {

namespace {

struct FieldRow {
  const char* name;
  int type;
  int length;
};

const FieldRow kFields[] = {
    {"SYSTEM_NO", FT_SHORT, 2},         {"ACTIVE_SW", FT_BOOLEAN, 1},
    {"USER_ID", FT_ALPHA, 9},           {"USER_NAME", FT_ALPHA, 31},
    {"COMPUTER_NAME", FT_ALPHA, 31},    {"TASK_DESCRIPTION", FT_ALPHA, 66},
    {"TASK_ID", FT_LONG, 4},            {"MULT_SINGLE_EXCL", FT_CHARACTER, 1},
    {"READ_WRITE", FT_CHARACTER, 1},    {"FAST_MODE", FT_BOOLEAN, 1},
    {"ARDX_INTER_SYSTEM", FT_CHARACTER, 1}, {"VL_INTER_SYSTEM", FT_CHARACTER, 1},
    {"KLD_INTER_SYSTEM", FT_CHARACTER, 1},  {"FDX_INTER_SYSTEM", FT_CHARACTER, 1},
    {"PVX_INTER_SYSTEM", FT_CHARACTER, 1},  {"SCNFG_INTER_SYSTEM", FT_CHARACTER, 1},
    {"LOGIN_NUM", FT_LONG, 4},
};

// Offset of ACTIVE_SW in every layout.
constexpr int kActiveOffset = 2;

OwnLoginsSource ownLoginsSource = nullptr;

}  // namespace

void setOwnLoginsSource(OwnLoginsSource source) { ownLoginsSource = source; }

namespace {
LoginEventHook eventHook = nullptr;
}  // namespace

void setLoginEventHook(LoginEventHook hook) { eventHook = hook; }

namespace {
std::string loginRefusal;
bool loginRefused = false;
RunLineTakeHooks takeHooks;
}  // namespace

void refuseLoginRecord(const std::string& why) {
  loginRefused = true;
  loginRefusal = why;
}

bool takeLoginRefusal(std::string* why) {
  if (!loginRefused) return false;
  loginRefused = false;
  if (why != nullptr) *why = loginRefusal;
  loginRefusal.clear();
  return true;
}

void setRunLineTakeHooks(const RunLineTakeHooks& hooks) { takeHooks = hooks; }

void loginEvent(LoginEvent event, int32_t login, const std::string& file) {
  if (eventHook != nullptr) eventHook(event, login, file);
}

namespace {
LivenessProbe livenessProbe = nullptr;
}  // namespace

void setLivenessProbe(LivenessProbe probe) { livenessProbe = probe; }

namespace {

// Whether a line of the run marker is proven this computer's own: the same
// full host name and the same machine id (a line without one proves
// nothing).
bool provenHere(const OwnLogin& o, const std::string& host, const std::string& machine) {
  return !host.empty() && !machine.empty() && o.host == host && o.machine == machine;
}

}  // namespace

namespace {

std::atomic<int64_t> alivePeriodMs{0};

// A line the last watch looked at: its proof of life when last seen, and
// whether it moved meanwhile.
struct WatchedLine {
  OwnLogin line;
  bool moved = false;
};
std::vector<WatchedLine> watchedLines;

// The same line of the same run (its proof of life moving aside).
bool sameRunLine(const OwnLogin& a, const OwnLogin& b) {
  return a.login == b.login && a.taskId == b.taskId && a.host == b.host && a.machine == b.machine &&
         a.file == b.file && a.userId == b.userId && a.alive.boot == b.alive.boot && a.alive.pid == b.alive.pid;
}

bool sameProof(const RunProofOfLife& a, const RunProofOfLife& b) {
  return a.at == b.at && a.beat == b.beat && a.boot == b.boot && a.pid == b.pid;
}

bool ofThisBoot(const OwnLogin& o) {
  return !o.alive.boot.empty() && o.alive.boot == taskBootId() && o.alive.pid > 0;
}

bool ofThisProcess(const OwnLogin& o) { return ofThisBoot(o) && o.alive.pid == ::getpid(); }

// On this very boot of this computer its process tells at once.
bool processGone(const OwnLogin& o) {
  return ofThisBoot(o) && ::kill(static_cast<pid_t>(o.alive.pid), 0) != 0 && errno == ESRCH;
}

bool needsWatch(const OwnLogin& o) { return o.alive.at > 0 && !ofThisProcess(o) && !processGone(o); }

}  // namespace

int64_t runAlivePeriodMs() {
  const int64_t ms = alivePeriodMs.load();
  return ms > 0 ? ms : kRunAliveRefreshSeconds * 1000;
}

void setRunAlivePeriodMs(int64_t ms) { alivePeriodMs.store(ms); }

std::string runWatchText(const std::vector<OwnLogin>& lines, int64_t periodMs, int64_t secondsLeft) {
  std::string who;
  for (const OwnLogin& o : lines)
    who += (who.empty() ? "" : ", ") + runComputerText(o) + " (user " + o.userId + ", login " +
           std::to_string(o.login) + ")";
  return "Looking whether Version 15 Conversion still runs on " + who +
         ", as the run marker \"backup\\vrconv15.run\" names it: a running conversion marks its line there "
         "every " +
         agoText((periodMs + 999) / 1000) + ".  Waiting up to " +
         agoText((kRunWatchPeriods * periodMs + 999) / 1000) +
         " for the line to change: " + agoText(secondsLeft) +
         " left.\n\nCancel ends this start; nothing is changed.";
}

bool watchRunLines() {
  VR_TRACE("watchRunLines");
  watchedLines.clear();
  if (ownLoginsSource == nullptr) return true;
  std::vector<OwnLogin> watched;
  for (const OwnLogin& o : ownLoginsSource()) {
    if (!needsWatch(o)) continue;
    watchedLines.push_back({o, false});
    watched.push_back(o);
  }
  if (watchedLines.empty()) return true;
  const int64_t periodMs = runAlivePeriodMs();
  const auto span = std::chrono::milliseconds(kRunWatchPeriods * periodMs);
  const auto pass = std::chrono::milliseconds(std::clamp<int64_t>(periodMs / 10, 5, 250));
  const auto until = std::chrono::steady_clock::now() + span;
  // The text says how long is left, in whole seconds (rounded up), anew
  // whenever that changes.
  int64_t shownLeft = -1;
  const auto showLeft = [&] {
    const auto leftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    const int64_t left = std::max<int64_t>(0, (leftMs + 999) / 1000);
    if (left == shownLeft) return;
    const std::string text = runWatchText(watched, periodMs, left);
    if (shownLeft < 0)
      ui().showWait(text);
    else
      ui().setWaitText(text);
    shownLeft = left;
  };
  showLeft();
  bool cancelled = false;
  for (;;) {
    const std::vector<OwnLogin> now = ownLoginsSource();
    bool decided = true;
    for (WatchedLine& w : watchedLines) {
      if (w.moved) continue;
      const auto seen = std::find_if(now.begin(), now.end(), [&](const OwnLogin& o) { return sameRunLine(o, w.line); });
      // A line gone meanwhile is decided too: its run ended and took it.
      if (seen != now.end() && !sameProof(seen->alive, w.line.alive)) w.moved = true;
      decided = decided && (w.moved || seen == now.end());
    }
    if (decided || std::chrono::steady_clock::now() >= until) break;
    ui().breatheWait();
    // Cancel ends the start: what the watch saw decides nothing.
    if (ui().waitCancelled()) {
      cancelled = true;
      break;
    }
    std::this_thread::sleep_for(pass);
    showLeft();
  }
  ui().hideWait();
  if (cancelled) watchedLines.clear();
  return !cancelled;
}

bool runSeenAlive(const OwnLogin& o) {
  if (o.alive.at <= 0 || ofThisProcess(o) || processGone(o)) return false;
  for (const WatchedLine& w : watchedLines)
    if (sameRunLine(w.line, o)) return w.moved || !sameProof(w.line.alive, o.alive);
  return true;
}

bool runLineMayGo(const OwnLogin& o) { return ofThisProcess(o) || !runSeenAlive(o); }

std::string agoText(int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  const int64_t minutes = seconds / 60;
  if (minutes < 120) return std::to_string(minutes) + " minutes";
  return std::to_string(minutes / 60) + " hours";
}

std::string runComputerText(const OwnLogin& o) {
  const std::string here = taskHostName();
  const std::string machine = taskMachineId();
  // A run stamped on another boot: a computer imaged from this one's disk
  // (or this computer before a restart), which the name and id do not tell
  // apart.
  if (provenHere(o, here, machine) && !o.alive.boot.empty() && o.alive.boot != taskBootId())
    return "the computer " + o.host +
           " with this computer's machine id (another computer imaged from the same disk, or this computer before "
           "it was restarted)";
  if (provenHere(o, here, machine)) return "this computer (" + o.host + ")";
  if (o.host == here && !o.machine.empty())
    return "the computer " + o.host + " with the machine id " + o.machine +
           " (another computer of this computer's name, whose machine id is " +
           (machine.empty() ? std::string("unknown") : machine) + ")";
  return "the computer " + o.host;
}

bool runLineWatched(const OwnLogin& o) {
  return std::any_of(watchedLines.begin(), watchedLines.end(),
                     [&](const WatchedLine& w) { return sameRunLine(w.line, o); });
}

std::string runAliveAdvice(const OwnLogin* o) {
  // A line this start never watched (written after it looked, or since
  // moved in a way it did not see) counts as alive without having been seen
  // to change.
  const bool watched =
      o == nullptr || std::any_of(watchedLines.begin(), watchedLines.end(),
                                  [&](const WatchedLine& w) { return sameRunLine(w.line, *o); });
  const std::string how =
      watched ? std::string(
                    "Its line in the run marker \"backup\\vrconv15.run\" changed while this start watched "
                    "it, as a running conversion's line does every ")
              : std::string(
                    "Its line in the run marker \"backup\\vrconv15.run\" was written after this start "
                    "looked at the marker, as a conversion that has just begun writes it, so it counts as "
                    "running; a running conversion's line changes every ");
  return how + agoText((runAlivePeriodMs() + 999) / 1000) +
         ".  Should it have stopped without ending (its computer switched off, restarted or cut off from the "
         "data folder), its line no longer changes, and a start that finds it unchanged for " +
         agoText((kRunWatchPeriods * runAlivePeriodMs() + 999) / 1000) + " counts it as stopped: start the conversion again then.";
}

std::string holderAdvice(const TaskFileObj& file, const TaskTableElement& holder) {
  if (holder.userId.empty() && holder.description.empty()) return std::string();
  const bool named = holder.userName.find_first_not_of(' ') != std::string::npos;
  const std::string who = named ? holder.userName : holder.userId;
  // The program is named once where the holder's name is the program's.
  const std::string program = holder.description.empty() ? std::string("its program") : holder.description;
  std::string out = "\n\nThe data is held by " + who + " (user " + holder.userId + ", login " +
                    std::to_string(holder.login) + ")" + (program == who ? std::string() : " in " + program) + ".";
  out += holder.computerName.empty() ? "\n\nThe task file does not name the computer it runs on."
                                     : "\n\nIt runs on the computer " + holder.computerName + ".";
  // What clears a record nobody can free by a start, done from any
  // computer: with every program of the suite closed, the task file holds
  // no live record, and the next program makes a new one.
  const std::string moveOut = "have every user close the programs of the suite on every computer, then move "
                              "\"vrtask.dat\" out of the data folder (the next program started makes a new one) "
                              "and start the conversion again.";
  if (holder.system != kConversionSystem) {
    out += "\n\nWhen that program no longer runs, start the conversion again; should the record of user " +
           holder.userId + " (login " + std::to_string(holder.login) +
           ") stay (that program was stopped before its end), " + moveOut;
    return out;
  }
  // The run marker's lines naming the login: one recorded in this file says
  // which computer's run it is; one of another task file (the folder
  // copied, or the file replaced, since) proves nothing here, but says
  // which computer's run it was.
  std::optional<OwnLogin> ranOn;
  std::optional<OwnLogin> ranOnElsewhere;
  const std::string identity = file.identity();
  if (ownLoginsSource != nullptr && !identity.empty()) {
    for (const OwnLogin& o : ownLoginsSource()) {
      if (o.login != holder.login || o.userId != holder.userId) continue;
      if (sameTaskFile(o.file, identity))
        ranOn = o;
      else
        ranOnElsewhere = o;
    }
  }
  const std::string here = taskHostName();
  const std::string machine = taskMachineId();
  // Seen alive by its stamp where its lock is not seen (a share that does
  // not carry byte-range locks, another computer of this one's name and
  // machine id).
  const bool stampAlive = ranOn && runSeenAlive(*ranOn);
  const bool lockAlive = file.loginAlive(holder.login);
  if (lockAlive || stampAlive) {
    // A live run whose lock this computer sees: this computer's own, or
    // another's where the share carries the locks.
    const std::string where = ranOn ? " on " + runComputerText(*ranOn)
                              : holder.computerName.empty() ? std::string()
                                                            : " on the computer " + holder.computerName;
    out += "\n\nVersion 15 Conversion runs" + where +
           " with that login: let it end, then start the conversion again.";
    if (!lockAlive) out += "  " + runAliveAdvice(ranOn ? &*ranOn : nullptr);
    return out;
  }
  if (ranOn && !ranOn->machine.empty() && !provenHere(*ranOn, here, machine)) {
    // That computer frees it at its next start; one that no longer starts
    // the program (broken, renamed, gone) never will.
    const std::string there = ranOn->host == here ? "that computer" : "the computer " + ranOn->host;
    out += "\n\nThe run marker names " + runComputerText(*ranOn) +
           " as the one it runs on.  When no Version 15 Conversion runs there, it was stopped before its end: "
           "start Version 15 Conversion again on " + there + ", which clears it and finishes its run.  Should " +
           there + " no longer be able to start the program (it is broken, renamed or gone), when no Version 15 "
           "Conversion runs on any computer, " + moveOut;
    return out;
  }
  if (ranOn && ranOn->machine.empty()) {
    out += "\n\nThe run marker names it a login of " +
           (ranOn->host == here ? "a computer named " + ranOn->host + " (this computer's name)"
                                : "the computer " + ranOn->host) +
           ", recorded without the computer's machine id (by an earlier build of the program, or on a computer "
           "that has none), so no computer can prove it a stopped run of its own.  When no Version 15 Conversion "
           "runs on any computer, " + moveOut;
    return out;
  }
  if (!ranOn && ranOnElsewhere) {
    out += "\n\nThe run marker names it a login of " +
           (provenHere(*ranOnElsewhere, here, machine) ? "this computer (" + ranOnElsewhere->host + ")"
                                                       : "the computer " + ranOnElsewhere->host) +
           " in another task file: the folder was copied, or \"vrtask.dat\" replaced, since that run, so no "
           "computer can prove it a stopped run of its own.  When no Version 15 Conversion runs on any computer, " +
           moveOut;
    return out;
  }
  out += "\n\nNo computer can prove it a stopped run of its own.  When no Version 15 Conversion runs on any "
         "computer, " + moveOut;
  return out;
}

std::string taskFileFullMessage() {
  return "The task file \"" + resolvePath(kTaskFileName) + "\" is full: it holds the " +
         std::to_string(kTaskFileMaxRecords) +
         " records a task file can hold.  Access Denied.\n\nHave every user close the programs of the suite on "
         "every computer, then move \"vrtask.dat\" out of the data folder; the next program started makes a new "
         "one.";
}

// ---- layout -------------------------------------------------------------------

TaskFileDefObj::TaskFileDefObj(int version) : version_(version) { setDescription("Task File"); }

void TaskFileDefObj::addFieldsIndexes() {
  VR_TRACE("TaskFileDefObj::addFieldsIndexes");
  for (const FieldRow& row : kFields) {
    if (version_ < 15 && std::strcmp(row.name, "COMPUTER_NAME") == 0) continue;
    FldDefObj f;
    f.type = row.type;
    f.name = row.name;
    f.length = row.length;
    addNewField(f, -1, 0);
  }
}

TaskFileDefObj& taskFileDef(int version) {
  static TaskFileDefObj v14(14);
  static TaskFileDefObj v15(15);
  TaskFileDefObj& def = version >= 15 ? v15 : v14;
  if (def.getRecLen() == 0) def.staticFileInit();
  return def;
}

const char* const TaskRecObj::kSystemFields[6] = {
    "ARDX_INTER_SYSTEM", "VL_INTER_SYSTEM", "KLD_INTER_SYSTEM",
    "FDX_INTER_SYSTEM",  "PVX_INTER_SYSTEM", "SCNFG_INTER_SYSTEM",
};

TaskRecObj::TaskRecObj(TaskFileDefObj* def) : CtRecObj(def), def_(def) {}

void TaskRecObj::initializeRecord() {
  std::memset(buffer_.data(), 0, buffer_.size());
  letter("MULT_SINGLE_EXCL", ' ');
  letter("READ_WRITE", ' ');
}

int TaskRecObj::offsetOf(const char* field) const { return def_->getFldOffset(field); }
int TaskRecObj::lengthOf(const char* field) const { return def_->getFldLen(field); }

int16_t TaskRecObj::systemNo() const { return static_cast<int16_t>(le::getI16(buffer_.data())); }
void TaskRecObj::systemNo(int16_t v) { le::put16(buffer_.data(), static_cast<uint16_t>(v)); }
uint8_t TaskRecObj::activeSw() const { return buffer_[kActiveOffset]; }
void TaskRecObj::activeSw(uint8_t v) { buffer_[kActiveOffset] = v; }

std::string TaskRecObj::text(const char* field) const {
  const char* p = reinterpret_cast<const char*>(buffer_.data()) + offsetOf(field);
  const int len = lengthOf(field);
  return std::string(p, strnlen(p, static_cast<size_t>(len)));
}

void TaskRecObj::text(const char* field, const std::string& value) {
  newPutStrPad(offsetOf(field), value.c_str(), lengthOf(field));
}

int32_t TaskRecObj::int32(const char* field) const {
  return static_cast<int32_t>(le::getI32(buffer_.data() + offsetOf(field)));
}
void TaskRecObj::int32(const char* field, int32_t v) {
  le::put32(buffer_.data() + offsetOf(field), static_cast<uint32_t>(v));
}
char TaskRecObj::letter(const char* field) const {
  return static_cast<char>(buffer_[static_cast<size_t>(offsetOf(field))]);
}
void TaskRecObj::letter(const char* field, char v) {
  buffer_[static_cast<size_t>(offsetOf(field))] = static_cast<uint8_t>(v);
}

// ---- the global lock ------------------------------------------------------------

TaskGlobalLock::TaskGlobalLock() : lock_(std::make_unique<GlobalLockFile>()) { lock_->lockRecord(); }
TaskGlobalLock::~TaskGlobalLock() { lock_->unlockRecord(); }

// ---- reset log --------------------------------------------------------------------

std::string resetLogLine(const std::string& systemCode, const std::string& userId,
                         const std::string& computer, const std::string& task) {
  SystemTime t;
  VRGetLocalTime(&t);
  char buf[512];
  const std::string quoted = "\"" + userId + "\"";
  std::snprintf(buf, sizeof buf,
                "**System: %s Date: %02d-%02d-%d  Time: %02d:%02d:%02d  User %-10s  Computer: %-*s"
                "  was reset while in %s\r\n",
                systemCode.c_str(), t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond,
                quoted.c_str(), 15, computer.c_str(), task.c_str());
  return buf;
}

bool appendResetLog(const std::string& lines) {
  // Appended only to a real file of the data folder, never through a link.
  std::FILE* f = fopenBeneath("reset.log", "ab");
  if (f == nullptr) return false;
  bool ok = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// ---- the file ---------------------------------------------------------------------

TaskFileObj::TaskFileObj(int flags) : TaskFileObj(flags, true) {}

namespace {

// The flags a task file is opened with: the caller's (0 and 2048 standing
// for the usual read-write opens), the open made quiet so that a file the
// disk has no room for is said as a full disk, not reported as a failure.
int quietOpenFlags(int flags) {
  if (flags == 0) flags = 0x46;
  else if (flags == 2048) flags = 0x42;
  return flags | FF_QUIET_OPEN;
}

}  // namespace

TaskFileObj::TaskFileObj(int flags, bool report)
    : DataFileObj(kTaskFileName, quietOpenFlags(flags)), quiet_(!report), quietOpen_((flags & FF_QUIET_OPEN) != 0) {
  VR_TRACE("TaskFileObj::TaskFileObj");
  readFileVersion();
  setRecordObj(new TaskRecObj(&taskFileDef(version_)));
  // Reported here, where the trackers hold no lock yet: a box shown under
  // the global lock would hold every other program of the suite.
  if (!damaged_) findDamage();
  if (damaged_) reportDamage();
}

TaskFileObj::~TaskFileObj() { VR_TRACE("TaskFileObj::~TaskFileObj"); }

void TaskFileObj::readFileVersion() {
  VR_TRACE("TaskFileObj::readFileVersion");
  // Any other failure of the open is reported as the caller's flags ask.
  if (!isOpen() && !isDiskFullError(openError()) && !quietOpen_) openReporting();
  if (!isOpen()) {
    noRoom_ = isDiskFullError(openError());
    damaged_ = true;
    damage_ = "it cannot be opened";
    return;
  }
  if (fileSize() < 4) {
    // A new or short file gets its header, once the size is still short
    // with the global lock held (another program may just have written it).
    TaskGlobalLock lock;
    if (fileSize() < 4) {
      uint8_t header[4];
      le::put32(header, static_cast<uint32_t>(-kTaskFileVersion));
      vrSeekEx(0, SEEK_SET);
      vrWrite(header, 4);
    }
  }
  uint8_t header[4] = {};
  vrSeekEx(0, SEEK_SET);
  if (vrRead(header, 4) != 4) {
    damaged_ = true;
    damage_ = "its header cannot be read";
    return;
  }
  const int32_t value = static_cast<int32_t>(le::getI32(header));
  if (value >= 0) {
    version_ = 14;
    headerLength_ = 0;
  } else if (value <= -15 && value >= -99) {
    version_ = -value;
    headerLength_ = 4;
  } else {
    damaged_ = true;
    damage_ = "its first four bytes hold " + std::to_string(value) +
              " (offset 0), which names no file version";
  }
}

bool TaskFileObj::findDamage() {
  VR_TRACE("TaskFileObj::findDamage");
  if (damaged_) return true;
  const int len = rec()->recordLength();
  const int64_t size = fileSize();
  const int64_t body = size - headerLength_;
  const int64_t most = headerLength_ + int64_t{kTaskFileMaxRecords} * len;
  if (size > most) {
    // Checked before anything is read: a task file can never be this long.
    damaged_ = true;
    damage_ = "it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(most) +
              " bytes of the " + std::to_string(kTaskFileMaxRecords) + " records a task file can hold";
    return true;
  }
  if (body % len != 0) {
    const int64_t at = headerLength_ + body / len * len;
    damaged_ = true;
    damage_ = "it ends in a partial record of " + std::to_string(body % len) +
              " bytes at offset " + std::to_string(at);
    return true;
  }
  std::vector<uint8_t> all(static_cast<size_t>(body));
  if (body > 0 && ::pread(fd(), all.data(), all.size(), headerLength_) != body) {
    damaged_ = true;
    damage_ = "it cannot be read";
    return true;
  }
  for (int64_t n = 0; n < body / len; ++n) {
    const uint8_t active = all[static_cast<size_t>(n * len + kActiveOffset)];
    if (active > 1) {
      damaged_ = true;
      damage_ = "record " + std::to_string(n + 1) + " (offset " +
                std::to_string(headerLength_ + n * len) + ") has the in-use flag " +
                std::to_string(active) + " where only 0 or 1 can stand";
      return true;
    }
  }
  return false;
}

void TaskFileObj::reportDamage() {
  if (reported_ || quiet_) return;
  reported_ = true;
  MessageBoxRequest box;
  box.style = MB_ICONSTOP;
  if (noRoom_) {
    // A task file that cannot be made on a full disk is no damage.
    box.text = "The task file \"" + resolvePath(kTaskFileName) + "\" cannot be opened.  " +
               diskFullText("", "start the program again") + "  Nothing was changed.";
    ui().messageBox(box);
    return;
  }
  box.text = "The task file \"" + resolvePath(kTaskFileName) + "\" is damaged: " + damage_ +
             ".  Nothing was changed.\n\nClose every program of the suite on every workstation, "
             "then move \"vrtask.dat\" out of the data folder; the next program started makes a "
             "new one.";
  box.style = MB_ICONSTOP;
  ui().messageBox(box);
}

bool TaskFileObj::usable() {
  if (!damaged_) findDamage();
  if (damaged_) reportDamage();
  return !damaged_;
}

int TaskFileObj::recordCount() {
  const int len = recordObj() != nullptr ? recordObj()->recordLength() : 0;
  if (len <= 0) return 0;
  const int64_t body = fileSize() - headerLength_;
  return body > 0 ? static_cast<int>(body / len) : 0;
}

bool TaskFileObj::readRec(int n) {
  if (n < 1 || n > recordCount()) return false;
  readRecord(n);
  return true;
}

void TaskFileObj::writeRec(int n) { writeRecord(n); }

int TaskFileObj::appendRec() {
  const int n = recordCount() + 1;
  writeRecord(n);
  return n;
}

TaskTableElement TaskFileObj::currentRow() const {
  TaskRecObj* r = rec();
  TaskTableElement row;
  row.serverConnection = 0;
  row.system = r->systemNo();
  row.login = r->int32("LOGIN_NUM");
  row.userId = r->text("USER_ID");
  row.userName = r->text("USER_NAME");
  if (r->hasComputerName()) row.computerName = r->text("COMPUTER_NAME");
  row.description = r->text("TASK_DESCRIPTION");
  row.fastMode = r->letter("FAST_MODE") != 0;
  row.taskId = r->int32("TASK_ID");
  row.mode = r->letter("MULT_SINGLE_EXCL");
  row.access = r->letter("READ_WRITE");
  for (int i = 0; i < 6; ++i) row.interSystem[i] = r->letter(TaskRecObj::kSystemFields[i]);
  row.recordNumber = currentRecord();
  return row;
}

bool TaskFileObj::addLoginRecord(int* freeSlot, int* counterSlot, std::string* message) {
  VR_TRACE("TaskFileObj::addLoginRecord");
  if (freeSlot == nullptr || counterSlot == nullptr || message == nullptr) return true;
  TaskGlobalLock lock;
  bool blocked = false;
  blocker_ = TaskTableElement();
  const int count = recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!readRec(n)) break;
    if (!isActive()) {
      *freeSlot = n;
      continue;
    }
    const char mode = rec()->letter("MULT_SINGLE_EXCL");
    if (mode == 'O' || (mode == 'L' && rec()->text("USER_ID") != currentUserId())) {
      blocked = true;
      ConflictInfo info;
      info.system = static_cast<int16_t>(getCurrentProductId());
      blocker_ = currentRow();
      *message = BaseTaskTracking::getErrMsg(info, blocker_);
    }
    if (rec()->systemNo() == -1) *counterSlot = n;
  }
  return blocked;
}

int TaskFileObj::checkDupLockout(int16_t system, bool ignoreDuplicates, std::string* message) {
  VR_TRACE("TaskFileObj::checkDupLockout");
  if (currentUserId().empty()) return 0;
  if (message == nullptr) return 0;
  TaskGlobalLock lock;
  if (!usable()) return kTaskFileDamaged;
  int result = 0;
  const int count = recordCount();
  for (int n = 1; n <= count && result == 0; ++n) {
    if (!readRec(n) || !isActive()) continue;
    const std::string id = rec()->text("USER_ID");
    if (rec()->letter("MULT_SINGLE_EXCL") == 'L' && id != currentUserId()) {
      const std::string name = rec()->text("USER_NAME");
      const bool blank = name.find_first_not_of(' ') == std::string::npos;
      *message = (blank ? id : name) + " has locked the system.  Access Denied.";
      result = 4;
    } else if (id == currentUserId() && rec()->systemNo() == system &&
               rec()->int32("LOGIN_NUM") != taskUserNumber && !ignoreDuplicates) {
      *message = "Duplicate users not allowed.  Access Denied.";
      result = 2;
    }
  }
  return result;
}

int TaskFileObj::checkAdd(int16_t system, bool ignoreDuplicates, std::string* message, int* freeSlot,
                          int* counterSlot) {
  if (!usable()) return kTaskFileDamaged;
  message->clear();
  int result = 0;
  const bool blocked = addLoginRecord(freeSlot, counterSlot, message);
  if (!blocked && !currentUserId().empty()) {
    result = checkDupLockout(system, ignoreDuplicates, message);
  }
  if (result != 0) return result;
  if (blocked) return ADDTOFILE_BLOCKED;
  // The records the registration appends: the counter when there is none,
  // the login record when no slot is free. The file never grows past its
  // last record.
  const int appended = (*counterSlot <= 0 ? 1 : 0) + (*freeSlot == 0 ? 1 : 0);
  if (recordCount() + appended > kTaskFileMaxRecords) {
    *message = taskFileFullMessage();
    return ADDTOFILE_FULL;
  }
  return ADDTOFILE_OK;
}

int TaskFileObj::refusal(int16_t system, bool ignoreDuplicates, std::string* message) {
  VR_TRACE("TaskFileObj::refusal");
  std::string scratch;
  if (message == nullptr) message = &scratch;
  TaskGlobalLock lock;
  int freeSlot = 0;
  int counterSlot = -1;
  return checkAdd(system, ignoreDuplicates, message, &freeSlot, &counterSlot);
}

int TaskFileObj::addToFile(int16_t system, bool ignoreDuplicates, std::string* message) {
  VR_TRACE("TaskFileObj::addToFile");
  std::string scratch;
  if (message == nullptr) message = &scratch;
  TaskGlobalLock lock;
  int freeSlot = 0;
  int counterSlot = -1;
  if (const int result = checkAdd(system, ignoreDuplicates, message, &freeSlot, &counterSlot); result != 0)
    return result;
  // The counter record.
  if (counterSlot <= 0) {
    rec()->initializeRecord();
    rec()->activeSw(1);
    rec()->systemNo(-1);
    rec()->text("USER_NAME", "Login Count");
    rec()->int32("LOGIN_NUM", -1);
    rec()->int32("TASK_ID", 0);
    counterSlot = appendRec();
  } else {
    readRec(counterSlot);
  }
  if (rec()->int32("LOGIN_NUM") != -1) {
    setErrorSourceFile("TASKFILE");
    errorHandlerBase(2005, 1, ("The counter record " + std::to_string(counterSlot) +
                               " of \"vrtask.dat\" has the login number " +
                               std::to_string(rec()->int32("LOGIN_NUM")))
                                  .c_str(),
                     false);
  }
  const int32_t login = loginToIssue(counterSlot);
  readRec(counterSlot);
  rec()->int32("TASK_ID", login);
  writeRec(counterSlot);

  const std::string computer = taskComputerName();
  if (currentUserId().empty() && currentUserName().empty() && !computer.empty()) {
    currentUserId() = "COMPUTER";
    currentUserName() = computer.substr(0, 30);
  }
  rec()->initializeRecord();
  rec()->systemNo(system);
  rec()->activeSw(1);
  rec()->text("USER_ID", currentUserId());
  rec()->text("USER_NAME", currentUserName());
  if (rec()->hasComputerName()) rec()->text("COMPUTER_NAME", computer);
  rec()->int32("LOGIN_NUM", login);
  rec()->text("TASK_DESCRIPTION", getTaskDesc(0));
  if (freeSlot > 0) writeRec(freeSlot);
  else appendRec();
  return ADDTOFILE_OK;
}

// The next number after the last one issued, passing over numbers an
// active record still carries (a counter behind the records, or none): no
// two logins may share a number.
int32_t TaskFileObj::loginToIssue(int counterSlot) {
  std::set<int32_t> held;
  for (int n = 1; n <= recordCount(); ++n) {
    if (n != counterSlot && readRec(n) && isActive()) held.insert(rec()->int32("LOGIN_NUM"));
  }
  int32_t last = 0;
  if (counterSlot > 0 && readRec(counterSlot)) last = rec()->int32("TASK_ID");
  const auto next = [](int32_t n) { return (n > 2000000000 || n < 1) ? 1 : n + 1; };
  int32_t login = next(last);
  while (held.count(login) != 0) login = next(login);
  return login;
}

int32_t TaskFileObj::nextLogin() {
  // The counter slot as addLoginRecord finds it: the last active record of
  // system -1.
  int counterSlot = 0;
  for (int n = 1; n <= recordCount(); ++n) {
    if (readRec(n) && isActive() && rec()->systemNo() == -1) counterSlot = n;
  }
  return loginToIssue(counterSlot);
}

int TaskFileObj::getNextAvailable(int16_t system) {
  VR_TRACE("TaskFileObj::getNextAvailable");
  const int count = recordCount();
  int n = count + 1;
  for (int i = 1; i <= count; ++i) {
    if (readRec(i) && !isActive()) {
      n = i;
      break;
    }
  }
  rec()->initializeRecord();
  rec()->systemNo(system);
  rec()->activeSw(1);
  rec()->text("USER_ID", currentUserId());
  rec()->text("USER_NAME", currentUserName());
  if (rec()->hasComputerName()) rec()->text("COMPUTER_NAME", taskComputerName());
  if (n > count) n = appendRec();
  return n;
}

bool TaskFileObj::hasRoom() {
  const int count = recordCount();
  if (count < kTaskFileMaxRecords) return true;
  for (int n = 1; n <= count; ++n) {
    if (readRec(n) && !isActive()) return true;
  }
  return false;
}

void TaskFileObj::updateUserID(int16_t system, int32_t login) {
  VR_TRACE("TaskFileObj::updateUserID");
  TaskGlobalLock lock;
  if (!usable()) return;
  const int count = recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!readRec(n) || !isActive()) continue;
    if (rec()->systemNo() != system || rec()->int32("LOGIN_NUM") != login) continue;
    rec()->text("USER_ID", currentUserId());
    rec()->text("USER_NAME", currentUserName());
    if (rec()->hasComputerName()) rec()->text("COMPUTER_NAME", taskComputerName());
    writeRec(n);
  }
}

void TaskFileObj::resetRecord(int n) {
  VR_TRACE("TaskFileObj::resetRecord");
  TaskGlobalLock lock;
  if (!usable()) return;
  rec()->initializeRecord();
  writeRec(n);
}

bool TaskFileObj::loginAlive(int32_t login) const {
  if (login < 0) return true;
  if (livenessProbe != nullptr) return livenessProbe(*this, login);
  LockConflict found;
  if (testRange(fd(), kLivenessBase + static_cast<uint32_t>(login), 1, LockMode::Exclusive,
                &found) != 0) {
    return true;  // cannot tell: the login counts as alive
  }
  return found.conflict;
}

bool TaskFileObj::holdsLogin(int32_t login) {
  const int count = recordCount();
  for (int n = 1; n <= count; ++n)
    if (readRec(n) && isActive() && !isCounter() && rec()->int32("LOGIN_NUM") == login) return true;
  return false;
}

namespace {

TaskFileStatus fileStatus = nullptr;

int statusOf(int fd, unsigned int mask, struct statx* out) {
  if (fileStatus != nullptr) return fileStatus(fd, mask, out);
  return ::statx(fd, "", AT_EMPTY_PATH, mask, out);
}

}  // namespace

void setTaskFileStatus(TaskFileStatus status) { fileStatus = status; }

bool sameTaskFile(const std::string& recorded, const std::string& seen) { return sameFileIdentity(recorded, seen); }

std::string TaskFileObj::identity() const {
  if (fd() < 0) return std::string();
  struct statx st {};
  if (statusOf(fd(), STATX_INO | STATX_BTIME, &st) != 0) return std::string();
  // Without a birth time (a file system that keeps none) the inode alone.
  return fileIdentityText(st);
}

int TaskFileObj::freeDeadRecords() {
  VR_TRACE("TaskFileObj::freeDeadRecords");
  if (!usable()) return 0;
  if (ownLoginsSource == nullptr) return 0;
  const std::vector<OwnLogin> own = ownLoginsSource();
  const std::string host = taskHostName();
  const std::string machine = taskMachineId();
  const std::string computer = taskComputerName();
  const std::string file = identity();
  if (own.empty() || host.empty() || machine.empty() || file.empty()) return 0;
  std::string lines;
  int freed = 0;
  const int count = recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!readRec(n) || !isActive() || isCounter()) continue;
    const TaskTableElement row = currentRow();
    // Only this program holds a liveness byte: every other program's record
    // looks dead here while it runs, and another computer's locks are not
    // seen (another computer of this one's name included: its host name
    // proves nothing, its machine id does). A record is ours only when this
    // computer recorded its login; every other record stays until a person
    // resets it in the task list.
    // A run proves itself alive by its stamp too (runSeenAlive): another
    // computer of this one's name and machine id holds its lock where this
    // one does not see it.
    bool ours = false;
    bool seenAlive = false;
    std::vector<OwnLogin> proving;
    for (const OwnLogin& o : own) {
      const bool match = o.login == row.login && provenHere(o, host, machine) && sameTaskFile(o.file, file) &&
                         o.userId == row.userId && (row.taskId == 0 || row.taskId == o.taskId);
      ours = ours || match;
      seenAlive = seenAlive || (match && !runLineMayGo(o));
      if (match && o.alive.at > 0 && !ofThisProcess(o)) proving.push_back(o);
    }
    ours = ours && row.system == kConversionSystem &&
           (!rec()->hasComputerName() || row.computerName == computer);
    if (!ours || seenAlive || loginAlive(row.login)) continue;
    // The stopped run's line is taken with its record, in one act: no
    // record is freed whose line its run could still find its own.
    std::vector<OwnLogin> taken;
    bool lost = false;
    if (takeHooks.take != nullptr) {
      for (const OwnLogin& o : proving) {
        if (!takeHooks.take(o)) {
          lost = true;
          break;
        }
        taken.push_back(o);
      }
    }
    if (lost) continue;
    lines += resetLogLine(productCodeOf(row.system), row.userId, row.computerName, row.description);
    rec()->initializeRecord();
    writeRec(n);
    ++freed;
    if (takeHooks.freed != nullptr)
      for (const OwnLogin& o : taken) takeHooks.freed(o);
  }
  if (!lines.empty()) appendResetLog(lines);
  return freed;
}

TaskFileRetired retireTaskFile(const std::function<bool()>& move) {
  VR_TRACE("retireTaskFile");
  if (!vrFileExists(kTaskFileName)) return TaskFileRetired::Missing;
  // Opened (and any damage reported) before the lock is taken.
  TaskFileObj file;
  TaskGlobalLock lock;
  struct stat named {};
  struct stat opened {};
  if (::stat(resolvePath(kTaskFileName).c_str(), &named) != 0 || ::fstat(file.fd(), &opened) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return TaskFileRetired::Missing;  // moved away meanwhile
  }
  if (!file.usable()) return TaskFileRetired::Damaged;
  const int count = file.recordCount();
  for (int n = 1; n <= count; ++n) {
    if (file.readRec(n) && file.isActive() && !file.isCounter()) return TaskFileRetired::InUse;
  }
  return move() ? TaskFileRetired::Moved : TaskFileRetired::MoveFailed;
}

}  // namespace vr
