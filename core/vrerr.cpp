#include "core/vrerr.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrerrlog.h"
#include "core/vrerrtab.h"
#include "core/vrexcept.h"
#include "core/vrstring.h"
#include "data/vrdbhooks.h"
#include "platform/vrui.h"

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
}

// ---- the handler ----------------------------------------------------------------

int errorHandlerBase(int code, int16_t location, const char* text, bool fatal) {
  // 1. The system error first, before anything can change it.
  const int sysError = errno;
  const ErrorTableEntry* row = lookupError(code);
  const int flags = row->flags;

  // 2. Engine numbers.
  int uerr = 99999, isam = 99999, sysiocod = 99999;
  if ((flags & EF_CTREE) != 0) {
    int16_t u = 0, i = 0, s = 0;
    if (dbEngineErrors(&u, &i, &s)) {
      uerr = u;
      isam = i;
      sysiocod = s;
    }
  }

  // 3.-5. Enter: one report at a time; the main thread keeps its window
  // alive while a worker's report holds the mutex.
  ThreadDiagBlock& diag = threadDiag();
  diag.inErrorHandler = 1;
  std::recursive_timed_mutex& mu = errorMutex();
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

  // 6.
  VR_TRACE("errorHandlerBase");

  // 7. Assertions are only logged.
  if (code == 2013 || code == 2014 || code == 2015) fatal = false;

  // 8. Make the data safe before anything is shown.
  bool dataMadeSafe = false;
  if (fatal) {
    if (dbTransactionOpen()) {
      dbAbortTransaction();
      dataMadeSafe = true;
    }
    if (!lockRegistry().heldLocks.empty() || lockRegistry().globalLockCount > 0) {
      releaseGlobalLocks();
      dataMadeSafe = true;
    }
  }

  // 9.-10.
  const std::string src = sourceFileName(diag.sourceFile);
  if (code == 1340 && text != nullptr && std::strcmp(text, "Duplicate Key") == 0) {
    isam = 2;
    location = 0;
  }

  // 11.-12. Error number and XML attributes.
  std::string errorNumber = fmt("%d-%d", code, location);
  std::string xmlAttributes = fmt("VRX=\"%d\" Location=\"%d\"", code, location);
  if ((flags & EF_CTREE) != 0) {
    const int n = isam != 0 ? isam : uerr;
    errorNumber += fmt("-%d", n);
    xmlAttributes += fmt(" Ctree=\"%d\"", n);
  }
  if ((flags & EF_NO_WINDOWS_CODE) == 0) {
    errorNumber += fmt("-%d", sysError);
    xmlAttributes += fmt(" Windows=\"%d\"", sysError);
  }
  if ((flags & EF_EXCEPTION_CODE) != 0) {
    errorNumber += fmt("-%X", lastExceptionCode);
    xmlAttributes += fmt(" Windows=\"%X\"", lastExceptionCode);
  }

  // 13.-19. The message and its XML form; every text in the XML is escaped.
  std::string message = fmt("Error %s %s has occurred", errorNumber.c_str(), row->message);
  message += (flags & EF_NO_SOURCE) != 0 ? std::string(".") : " in " + src + ".";
  std::string xmlMessage = "<Message>\r\n<Text>" + xmlEscape(message) + "</Text>\r\n";
  if ((flags & EF_TASK_ID) != 0) {
    message += fmt("\nTask ID: %d", currentTaskId);
    xmlMessage += fmt("<TaskID>%d</TaskID>\r\n", currentTaskId);
  }
  if ((flags & EF_FILE_NAME) != 0) {
    message += std::string("\nFilename: \"") + lastErrorFileName + "\"";
    xmlMessage += "<FileName>" + xmlEscape(lastErrorFileName) + "</FileName>";
  }
  if ((flags & EF_CTREE) != 0) {
    message += fmt("\nuerr:%d   sysiocod:%d", uerr, sysiocod);
    xmlMessage += fmt("<uerr>%d</uerr>\r\n<sysiocod>%d</sysiocod>\r\n", uerr, sysiocod);
  }
  xmlMessage += "</Message>\r\n";
  const bool textBlank = isBlank(text);
  if (!textBlank) {
    message += std::string("\n\nAdditional Information:\n") + text;
    xmlMessage += "<AdditionalInformation>\r\n<Message>" + xmlEscape(text) + "</Message>\r\n";
  }
  if (code == 1070 && errorHandlerHooks().lockInfo != nullptr) {
    LockHolderInfo info;
    std::string failure;
    std::string lockText, lockXml;
    const int got = errorHandlerHooks().lockInfo(lastErrorFileName, &info, &failure);
    if (got == 1) {
      lockText += fmt("User: %-10s  Login Number: %-5d  Locked at: %s\nLock Traceback Path: %s",
                       ("\"" + info.userId + "\"").c_str(), info.userNumber, info.lockTime.c_str(),
                       info.tracebackPath.c_str());
      lockXml += "\r\n<LockInformation User=\"" + xmlEscape(fmt("%-10s", info.userId.c_str())) +
                 "\" LoginNumber=\"" + fmt("%-5d", info.userNumber) + "\" LockTime=\"" +
                 xmlEscape(info.lockTime) + "\" />\r\n";
      lockXml += "<LockTraceback>" + xmlEscape(info.tracebackPath) + "</LockTraceback>\r\n";
    } else if (got == 0 && !failure.empty()) {
      lockText += failure;
      lockXml += "\r\n<Message>" + xmlEscape(failure) + "</Message>\r\n";
    }
    if (!lockText.empty()) {
      message += "\n\nLock held by:\n" + lockText;
      xmlMessage += textBlank ? "<AdditionalInformation>\r\n" + lockXml + "</AdditionalInformation>\r\n" : lockXml;
    }
  }
  if (!textBlank) xmlMessage += "</AdditionalInformation>\r\n";

  // 20.-22.
  std::string plainTraceback = vrTraceFrame_.getTracebackSteps(1, false);
  if (isBlank(plainTraceback)) plainTraceback = "* * * Not Available * * *";
  const std::string xmlSteps = xmlStepsFrom(vrTraceFrame_, 1);
  const std::string caption =
      trim(appState().appName) + ((flags & EF_WARNING) != 0 ? " Warning" : " Fatal Error");
  const std::string caller = vrTraceFrame_.getCallerName();

  // 23. A report raised while this thread was already reporting.
  if (diag.nesting > 1) {
    showBox("VRX fatal error handler recursion detected.  Record this information for Tech Support.  "
            "It will not be saved.\n" +
                errorNumber + "\n" + message + "\n" + plainTraceback,
            MB_OK, "");
    mu.unlock();
    endProcess(1);
  }

  // 24. Park the record before anything is shown.
  const std::string record = buildErrorRecord(xmlAttributes, row, src, xmlMessage, xmlSteps);
  const int slot = writeErrorRegistrySlot(record);
  if (slot >= 0) discardCrashRecord();

  // 25. The director ended the transaction: leave at once, but never with the
  // database open.
  if (code == 5220) {
    dbCloseDatabase(true);
    endProcess(2);
  }

  // 26. Show the report.
  int result;
  if (!fatal) {
    result = IDIGNORE;
  } else if (appState().exitInstanceStarted.load() != 0) {
    // Once step 8 aborted the transaction or released the locks, retrying or
    // going on is no longer safe: only OK is offered.
    const uint32_t style = dataMadeSafe ? (MB_OK | MB_ICONSTOP) : (MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION);
    result = showBox(fmt("%s\n\nTraceback path:\n%s", toCrLf(message.c_str()).c_str(),
                          toCrLf(plainTraceback.c_str()).c_str()),
                     style, caption);
    if (result == IDABORT) result = IDOK;
    if (dataMadeSafe && (result == IDRETRY || result == IDIGNORE)) result = IDOK;
  } else {
    ErrorReportInfo info;
    info.caption = caption;
    info.errorNumber = errorNumber;
    info.flags = static_cast<uint16_t>(dataMadeSafe ? (flags & ~EF_RETRY_IGNORE) : flags);
    info.function = ((flags & EF_NO_FUNCTION) != 0 || isBlank(caller)) ? std::string("N/A") : caller;
    info.sourceFile = ((flags & EF_NO_SOURCE) != 0 || isBlank(src)) ? std::string("N/A") : src;
    info.fileName = ((flags & EF_FILE_NAME) != 0 && !isBlank(lastErrorFileName)) ? std::string(lastErrorFileName)
                                                                                 : std::string("N/A");
    info.message = toCrLf(message.c_str());
    info.traceback = toCrLf(plainTraceback.c_str());
    result = ui().errorReport(info);
    if (dataMadeSafe && (result == IDRETRY || result == IDIGNORE)) result = IDOK;
  }
  if (result == -1) result = IDOK;

  // 27. Log, unless the process ran out of file handles.
  if (!(code == 1020 && sysError == EMFILE) && !dataFolderId().empty()) {
    if (appendErrorLog(record)) {
      clearRegistryEntry(slot);
      discardCrashRecord();
    }
  }

  // 28. The user chose to end the program.
  if (result == IDOK) {
    dbCloseDatabase(true);
    mu.unlock();
    endProcess(1);
  }

  // 29.
  --diag.nesting;
  errorHandlerActive = 0;
  mu.unlock();
  diag.inErrorHandler = 0;
  return result;
}

}  // namespace vr
