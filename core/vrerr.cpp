#include "core/vrerr.h"
#include "core/vrerradvice.h"
#include "core/vrfileutil.h"
#include "core/vrmainpost.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrerrlog.h"
#include "core/vrerrtab.h"
#include "core/vrexcept.h"
#include "core/vrfirmguard.h"
#include "core/vrstring.h"
#include "core/vrdbhooks.h"
#include "platform/vrui.h"
#include "platform/vrwinerr.h"

namespace vr {

std::atomic<int> errorHandlerActive{0};
uint32_t lastExceptionCode = 0;
char lastErrorFileName[260] = {};
int currentTaskId = 0;

namespace {

bool isBlank(const char* s) { return s == nullptr || is_blank(s); }
bool isBlank(const std::string& s) { return is_blank(s); }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The name and extension of a path, upper case.
std::string sourceFileName(const char* path) {
  if (path == nullptr) return std::string();
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The frames from frame outward as XML steps, innermost first, every name
// escaped for the log.
std::string xmlStepsFrom(const TraceFrame& frame, int skip) {
  std::string out;
  int index = 0;
  for (const TraceFrame* f = &frame; f != nullptr; f = f->previous(), ++index) {
    if (index < skip) continue;
    out += "<step>" + xmlEscape(f->name() != nullptr ? f->name() : "") + "</step>\r\n";
  }
  return out;
}

// Created by the first report and never destroyed, so threads still running
// at exit can use it.
std::recursive_timed_mutex& errorMutex() {
  static auto* mu = new std::recursive_timed_mutex;
  return *mu;
}

int showBox(const std::string& text, uint32_t style, const std::string& caption) {
  MessageBoxRequest box;
  box.kind = 0;
  box.text = text;
  box.caption = caption;
  box.style = style;
  return ui().messageBox(box);
}

bool isMainThread() { return std::this_thread::get_id() == appState().mainThreadId; }

}  // namespace

// ---- process-wide state ------------------------------------------------------

void setLastErrorFileName(const std::string& path) {
  VR_TRACE("setLastErrorFileName");
  const size_t n = std::min(path.size(), sizeof lastErrorFileName - 1);
  std::memcpy(lastErrorFileName, path.data(), n);
  lastErrorFileName[n] = '\0';
}

namespace {
std::string& folderId() {
  static std::string id;
  return id;
}
}  // namespace

const std::string& dataFolderId() {
  VR_TRACE("dataFolderId");
  return folderId();
}

void setDataFolderId(const std::string& id) {
  VR_TRACE("setDataFolderId");
  folderId() = id;
}

LockRegistry& lockRegistry() {
  static LockRegistry registry;
  return registry;
}

ErrorHandlerHooks& errorHandlerHooks() {
  static ErrorHandlerHooks hooks;
  return hooks;
}

ReportAdviceHooks& reportAdviceHooks() {
  static ReportAdviceHooks hooks;
  return hooks;
}

std::string& localInstallDir() {
  static std::string dir;
  return dir;
}

void endProcess(int code) {
  VR_TRACE("endProcess");
  std::fflush(nullptr);
  _exit(code);
}

// ---- helpers of the module ------------------------------------------------------

void releaseGlobalLocks() {
  VR_TRACE("releaseGlobalLocks");
  LockRegistry& reg = lockRegistry();
  // Each unlock removes its own entry, so work from a copy.
  std::vector<std::pair<std::string, LockHolder*>> held(reg.heldLocks.begin(), reg.heldLocks.end());
  for (auto& [name, holder] : held) {
    reg.lockCounts[name] = 1;
    if (holder != nullptr) holder->vrUnlockFile();
  }
}

std::string fmtTaskStr(int taskId, const char* description) {
  VR_TRACE("fmtTaskStr");
  return fmt(", Task ID: %d (\"%s\" in %s)", taskId, description != nullptr ? description : "",
              productCodeOf(appState().currentProductId).c_str());
}

std::string toCrLf(const char* text) {
  VR_TRACE("toCrLf");
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') out += '\r';
    out += *p;
  }
  return out;
}

void pumpMessagesWhileWaiting() {
  VR_TRACE("pumpMessagesWhileWaiting");
  ui().pumpMessages();
  runMainThreadPosts();
}

// ---- the handler ----------------------------------------------------------------

namespace {

// One report while it is being composed.
// The error of a file that could not be opened (the flat-file layer's).
constexpr int kFileOpenError = 1020;

struct Report {
  int code = 0;
  int16_t location = 0;
  const char* text = nullptr;
  bool fatal = true;
  const ErrorTableEntry* row = nullptr;
  int flags = 0;
  uint32_t sysError = 0;  // the Windows last error when the handler was entered
  int uerr = 99999, isam = 99999, sysiocod = 99999;
  bool dataMadeSafe = false;
  std::string src;
  std::string errorNumber, xmlAttributes;
  std::string message, xmlMessage;
  std::string plainTraceback, xmlSteps, caption, caller;
  // A fatal open refused because a link stands at the name or on its way
  // (another user of the shared folder put it there): its place, said in a
  // plain box, never as a fault of the program.
  std::string linkPlace;
  std::string linkText;
  // Something another user put at a name the program uses (a link, a fifo,
  // a folder), noted by the place that met it: said in a plain box, and no
  // error record is kept (nothing is wrong with the program).
  bool inTheWay = false;
};

// The engine's last user error, ISAM error and system I/O code, for rows
// that show them; 99999 when no engine is loaded.
void readEngineNumbers(Report& r) {
  if ((r.flags & EF_CTREE) == 0) return;
  int16_t u = 0, i = 0, s = 0;
  if (dbEngineErrors(&u, &i, &s)) {
    r.uerr = u;
    r.isam = i;
    r.sysiocod = s;
  }
}

// Takes the process-wide report mutex (the main thread keeps its window alive
// while a worker's report holds it) and counts this thread's nesting. A third
// level ends the process at once.
void enterHandler(ThreadDiagBlock& diag, std::recursive_timed_mutex& mu) {
  diag.inErrorHandler = 1;
  if (isMainThread()) {
    while (!mu.try_lock_for(std::chrono::milliseconds(10))) pumpMessagesWhileWaiting();
  } else {
    mu.lock();
  }
  errorHandlerActive = 1;
  if (++diag.nesting > 2) {
    showBox("VRX fatal error handler recursion detected. Please record your actions for Tech Support. "
            "Program will exit now.",
            MB_OK, "");
    mu.unlock();
    endProcess(1);
  }
}

// For a fatal report: aborts the open transaction and releases every lock
// file before anything is shown, so that nothing waits on a dialog.
void makeDataSafe(Report& r) {
  if (!r.fatal) return;
  if (dbTransactionOpen()) {
    dbAbortTransaction();
    r.dataMadeSafe = true;
  }
  if (!lockRegistry().heldLocks.empty() || lockRegistry().globalLockCount > 0) {
    releaseGlobalLocks();
    r.dataMadeSafe = true;
  }
}

// The error number "code-location[-engine][-windows][-exception]" and the
// same numbers as XML attributes.
void composeNumbers(Report& r) {
  r.errorNumber = fmt("%d-%d", r.code, r.location);
  r.xmlAttributes = fmt("VRX=\"%d\" Location=\"%d\"", r.code, r.location);
  if ((r.flags & EF_CTREE) != 0) {
    const int n = r.isam != 0 ? r.isam : r.uerr;
    r.errorNumber += fmt("-%d", n);
    r.xmlAttributes += fmt(" Ctree=\"%d\"", n);
  }
  if ((r.flags & EF_NO_WINDOWS_CODE) == 0) {
    r.errorNumber += fmt("-%u", r.sysError);
    r.xmlAttributes += fmt(" Windows=\"%u\"", r.sysError);
  }
  if ((r.flags & EF_EXCEPTION_CODE) != 0) {
    r.errorNumber += fmt("-%X", lastExceptionCode);
    r.xmlAttributes += fmt(" Windows=\"%X\"", lastExceptionCode);
  }
}

// Who holds the lock whose wait ended in a time-out (error 1070), as text
// for the message and as XML; both empty when nothing is known.
void lockHolderTexts(std::string* lockText, std::string* lockXml) {
  if (errorHandlerHooks().lockInfo == nullptr) return;
  LockHolderInfo info;
  std::string failure;
  const int got = errorHandlerHooks().lockInfo(lastErrorFileName, &info, &failure);
  if (got == 1) {
    *lockText += fmt("User: %-10s  Login Number: %-5d  Locked at: %s\nLock Traceback Path: %s",
                     ("\"" + info.userId + "\"").c_str(), info.userNumber, info.lockTime.c_str(),
                     info.tracebackPath.c_str());
    *lockXml += "\r\n<LockInformation User=\"" + xmlEscape(fmt("%-10s", info.userId.c_str())) +
                "\" LoginNumber=\"" + fmt("%-5d", info.userNumber) + "\" LockTime=\"" +
                xmlEscape(info.lockTime) + "\" />\r\n";
    *lockXml += "<LockTraceback>" + xmlEscape(info.tracebackPath) + "</LockTraceback>\r\n";
  } else if (got == 0 && !failure.empty()) {
    *lockText += failure;
    *lockXml += "\r\n<Message>" + xmlEscape(failure) + "</Message>\r\n";
  }
}

// The message shown to the user and its XML form; every text in the XML is
// escaped.
void composeMessage(Report& r) {
  const int flags = r.flags;
  r.message = fmt("Error %s %s has occurred", r.errorNumber.c_str(), r.row->message);
  r.message += (flags & EF_NO_SOURCE) != 0 ? std::string(".") : " in " + r.src + ".";
  r.xmlMessage = "<Message>\r\n<Text>" + xmlEscape(r.message) + "</Text>\r\n";
  if ((flags & EF_TASK_ID) != 0) {
    r.message += fmt("\nTask ID: %d", currentTaskId);
    r.xmlMessage += fmt("<TaskID>%d</TaskID>\r\n", currentTaskId);
  }
  if ((flags & EF_FILE_NAME) != 0) {
    r.message += std::string("\nFilename: \"") + lastErrorFileName + "\"";
    r.xmlMessage += "<FileName>" + xmlEscape(lastErrorFileName) + "</FileName>";
  }
  if ((flags & EF_CTREE) != 0) {
    r.message += fmt("\nuerr:%d   sysiocod:%d", r.uerr, r.sysiocod);
    r.xmlMessage += fmt("<uerr>%d</uerr>\r\n<sysiocod>%d</sysiocod>\r\n", r.uerr, r.sysiocod);
  }
  r.xmlMessage += "</Message>\r\n";
  const bool textBlank = isBlank(r.text);
  if (!textBlank) {
    r.message += std::string("\n\nAdditional Information:\n") + r.text;
    r.xmlMessage += "<AdditionalInformation>\r\n<Message>" + xmlEscape(r.text) + "</Message>\r\n";
  }
  if (r.code == 1070) {
    std::string lockText, lockXml;
    lockHolderTexts(&lockText, &lockXml);
    if (!lockText.empty()) {
      r.message += "\n\nLock held by:\n" + lockText;
      r.xmlMessage +=
          textBlank ? "<AdditionalInformation>\r\n" + lockXml + "</AdditionalInformation>\r\n" : lockXml;
    }
  }
  if (!textBlank) r.xmlMessage += "</AdditionalInformation>\r\n";
}

// The traceback (from the reporting function outward), the caption and the
// name of the reporting function, taken from the handler's own frame.
void composeContext(Report& r, const TraceFrame& handlerFrame) {
  r.plainTraceback = handlerFrame.getTracebackSteps(1, false);
  if (isBlank(r.plainTraceback)) r.plainTraceback = "* * * Not Available * * *";
  r.xmlSteps = xmlStepsFrom(handlerFrame, 1);
  r.caption = trim(appState().appName) + ((r.flags & EF_WARNING) != 0 ? " Warning" : " Fatal Error");
  r.caller = handlerFrame.getCallerName();
}

// Shows the report and gives the user's answer: IDIGNORE for an assertion
// (only logged), a box once the application is shutting down, else the
// error report dialog. Once the data was made safe, retrying or going on is
// no longer offered; a dialog that cannot be shown counts as OK.
int showReport(const Report& r) {
  int result;
  if (!r.fatal) {
    result = IDIGNORE;
  } else if (!r.linkPlace.empty()) {
    result = showBox(r.linkText, MB_OK | MB_ICONSTOP, r.caption);
    result = IDOK;
  } else if (appState().exitInstanceStarted.load() != 0) {
    const uint32_t style =
        r.dataMadeSafe ? (MB_OK | MB_ICONSTOP) : (MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION);
    result = showBox(fmt("%s\n\nTraceback path:\n%s", toCrLf(r.message.c_str()).c_str(),
                         toCrLf(r.plainTraceback.c_str()).c_str()),
                     style, r.caption);
    if (result == IDABORT) result = IDOK;
    if (r.dataMadeSafe && (result == IDRETRY || result == IDIGNORE)) result = IDOK;
  } else {
    ErrorReportInfo info;
    info.caption = r.caption;
    info.errorNumber = r.errorNumber;
    info.flags = static_cast<uint16_t>(r.dataMadeSafe ? (r.flags & ~EF_RETRY_IGNORE) : r.flags);
    info.function =
        ((r.flags & EF_NO_FUNCTION) != 0 || isBlank(r.caller)) ? std::string("N/A") : r.caller;
    info.sourceFile = ((r.flags & EF_NO_SOURCE) != 0 || isBlank(r.src)) ? std::string("N/A") : r.src;
    info.fileName = ((r.flags & EF_FILE_NAME) != 0 && !isBlank(lastErrorFileName))
                        ? std::string(lastErrorFileName)
                        : std::string("N/A");
    info.message = toCrLf(r.message.c_str());
    info.traceback = toCrLf(r.plainTraceback.c_str());
    result = ui().errorReport(info);
    if (r.dataMadeSafe && (result == IDRETRY || result == IDIGNORE)) result = IDOK;
  }
  if (result == -1) result = IDOK;
  return result;
}

// Appends the record to the error log and, once it is there, clears its
// registry slot. A process out of file handles only parks it, and so does
// one without a data-folder id (the log lives in the data folder).
void logReport(const Report& r, const std::string& record, int slot) {
  if (r.code == 1020 && r.sysError == WIN_ERROR_TOO_MANY_OPEN_FILES) return;
  if (dataFolderId().empty()) return;
  if (appendErrorLog(record)) {
    clearRegistryEntry(slot);
    discardCrashRecord();
  }
}

}  // namespace

int errorHandlerBase(int code, int16_t location, const char* text, bool fatal) {
  // A run whose folder another start took reports nothing and logs nothing:
  // what failed is the other start's doing (it mended or converted the
  // folder while the run was held up), and the run stops in its own box.
  if (!mayChangeFirm()) stopFirmTaken();
  Report r;
  // The Windows last error first, before anything can change it.
  r.sysError = getLastError();
  r.code = code;
  r.location = location;
  r.text = text;
  r.fatal = fatal;
  // Read before the handler opens anything (its own opens clear it).
  if (fatal && code == kFileOpenError && r.sysError == WIN_ERROR_CANT_RESOLVE_FILENAME)
    r.linkPlace = linkRefusedPlace();
  // What stands in the way, where the failing place of use noted it (taken
  // whatever the report, so that it never reaches a later one).
  InTheWay met = takeInTheWay();
  // A file the program was to write that has a second name now (the open
  // refuses to write it, so that its other names do not change with it):
  // another user of the folder gave it one while the program worked, and it
  // is said as what stands in the way, never as a fault of the program.
  if (fatal && !met.found() && code == kFileOpenError && r.sysError == WIN_ERROR_TOO_MANY_LINKS)
    met = InTheWay{linkRefusedPlace(), "a file with more than one name"};
  if (fatal && met.found()) {
    r.linkPlace = met.place;
    r.inTheWay = true;
  }
  r.row = lookupError(code);
  r.flags = r.row->flags;
  readEngineNumbers(r);

  ThreadDiagBlock& diag = threadDiag();
  std::recursive_timed_mutex& mu = errorMutex();
  enterHandler(diag, mu);

  // The handler's own frame: the traceback starts below it.
  VR_TRACE("errorHandlerBase");

  // Assertions are only logged.
  if (code == 2013 || code == 2014 || code == 2015) r.fatal = false;
  makeDataSafe(r);

  r.src = sourceFileName(diag.sourceFile);
  if (code == 1340 && text != nullptr && std::strcmp(text, "Duplicate Key") == 0) {
    r.isam = 2;
    r.location = 0;
  }
  // What the program around the handler can tell about a stop.
  std::string advised;
  std::string advice;
  // A report whose system error is a full disk is told as one, whatever
  // the engine's numbers say.
  const bool diskFull = r.sysError == WIN_ERROR_DISK_FULL || isDiskFullError(r.sysiocod);
  if (r.fatal && !r.inTheWay && reportAdviceHooks().advice != nullptr) {
    const int sys = r.sysError == WIN_ERROR_DISK_FULL ? static_cast<int>(WIN_ERROR_DISK_FULL) : r.sysiocod;
    advice = reportAdviceHooks().advice(code, r.isam != 0 ? r.isam : r.uerr, sys);
  }
  // Without the program's word, a full disk is still said, with its folder.
  if (advice.empty() && diskFull && r.fatal) advice = diskFullText("", "start the program again");
  if (!advice.empty()) {
    advised = isBlank(text) ? advice : std::string(text) + "\n" + advice;
    r.text = advised.c_str();
  }
  if (r.inTheWay) {
    if (reportAdviceHooks().inTheWay != nullptr) r.linkText = reportAdviceHooks().inTheWay(met.place, met.what);
    if (r.linkText.empty())
      r.linkText = met.place + " (" + met.what + ") is in the way of a file the program works on: another user of "
                   "the data folder may have put it there while the program was working.  Nothing was read or "
                   "changed through it, and the program stops here.  Move it out of the data folder, then start "
                   "the program again.";
  } else if (!r.linkPlace.empty()) {
    const std::string file = isBlank(lastErrorFileName) ? r.linkPlace : std::string(lastErrorFileName);
    r.linkText = r.linkPlace + " is a link now, or is reached through one: another user of the data folder may "
                 "have put it in the place of a file (" + file + ") while the program was working.  Nothing was "
                 "read or changed through it, and the program stops here.  Put the real file in its place (or "
                 "remove the link), then start the program again." + (advice.empty() ? "" : "\n\n" + advice);
  }
  composeNumbers(r);
  composeMessage(r);
  composeContext(r, vrTraceFrame_);

  // A report raised while this thread was already reporting: shown, never
  // saved, and the process ends.
  if (diag.nesting > 1) {
    showBox("VRX fatal error handler recursion detected.  Record this information for Tech Support.  "
            "It will not be saved.\n" +
                r.errorNumber + "\n" + r.message + "\n" + r.plainTraceback,
            MB_OK, "");
    mu.unlock();
    endProcess(1);
  }

  // Park the record before anything is shown.
  // (Nothing of the program's to record where something stood in the way.)
  const std::string record =
      r.inTheWay ? std::string() : buildErrorRecord(r.xmlAttributes, r.row, r.src, r.xmlMessage, r.xmlSteps);
  const int slot = r.inTheWay ? -1 : writeErrorRegistrySlot(record);
  if (slot >= 0) discardCrashRecord();
  // The program's own log gets what the user is shown: the plain box of a
  // link met, or the report its advice added to.
  if (reportAdviceHooks().advised != nullptr) {
    if (!r.linkPlace.empty())
      reportAdviceHooks().advised(r.linkText);
    else if (!advice.empty())
      reportAdviceHooks().advised(r.message);
  }

  // The director ended the transaction: leave at once, but never with the
  // database open.
  if (code == 5220) {
    dbCloseDatabase(true);
    endProcess(2);
  }

  const int result = showReport(r);
  if (!r.inTheWay) logReport(r, record, slot);

  // The user chose to end the program.
  if (result == IDOK) {
    dbCloseDatabase(true);
    mu.unlock();
    endProcess(1);
  }

  // Going on: leave the handler for the next report.
  --diag.nesting;
  errorHandlerActive = 0;
  mu.unlock();
  diag.inErrorHandler = 0;
  return result;
}

}  // namespace vr
