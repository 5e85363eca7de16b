// The one reporting path of the system: errorHandlerBase and the
// process-wide state it reads.
//
// A failing operation names its source file, then reports:
//     setErrorSourceFile(__FILE__ or a module name);
//     errorHandlerBase(code, location, text, true);
// Code that offers a retry loops while the handler returns 4 (IDRETRY).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/vrtrace.h"

namespace vr {

// Reports a failure (see the error table for codes). Does not return when
// the report ends the process; otherwise returns 4 (Retry), 5 (Ignore, or an
// assertion, which is only logged) or another dialog result that is not 1.
int errorHandlerBase(int code, int16_t location, const char* text, bool fatal);

// The code of "Possible data corruption": a file's contents are not what
// they must be.
inline constexpr int kDataCorrupt = 2005;

// Releases every lock file the process holds, whatever their nesting.
void releaseGlobalLocks();

// ", Task ID: %d (\"%s\" in %s)" with the running product's two-letter code.
std::string fmtTaskStr(int taskId, const char* description);

// Every LF becomes CR LF (an LF already preceded by CR gets a second CR).
std::string toCrLf(const char* text);

// Handles pending window messages once (through the user-interface service).
void pumpMessagesWhileWaiting();

// Installs the process's fatal-signal handlers (segmentation and bus faults
// report 3001, every other fatal signal and an uncaught C++ exception 3000;
// they run on an alternate signal stack of the installing thread) and traps
// floating-point division by zero (SIGFPE, reported as 3000). Call once, on
// the main thread, after the initial working directory is recorded: the
// emergency record file of a fatal signal lives there (core/vrexcept.h), and
// one left by an earlier process is appended to the log now.
void installExceptionFilter();

// Process-wide state of the handler.
extern std::atomic<int> errorHandlerActive;  // 1 while a report holds the mutex
extern uint32_t lastExceptionCode;        // signal number of the last fatal signal
                                          // (SIGABRT for an uncaught exception)
extern char lastErrorFileName[260];       // file involved in the next report
extern int currentTaskId;                 // printed for rows with flag 0x100

// Copies path into lastErrorFileName (truncated to fit).
void setLastErrorFileName(const std::string& path);

// The data-folder id read from the keyed configuration file at start-up; names
// the registry key of the error slots. Empty until set.
const std::string& dataFolderId();
void setDataFolderId(const std::string& id);

// A holder of a flat lock file (the flat-file layer's file object). The lock
// registry keeps one per held lock-file name.
class LockHolder {
 public:
  virtual ~LockHolder() = default;
  // Unlocks one nesting level; at level 1 unlocks the file's lock range and
  // removes the name from the registry.
  virtual int vrUnlockFile() = 0;
};

// The process's record of the lock files it holds (main thread only).
struct LockRegistry {
  std::map<std::string, int> lockCounts;         // nesting count per lock-file name
  std::map<std::string, LockHolder*> heldLocks;  // holder per lock-file name
  int globalLockCount = 0;
};
LockRegistry& lockRegistry();

// Ends the process with code after flushing the runtime's buffered streams
// (no static destructors run: other threads may still be working). Tests
// observe it with death tests (EXPECT_EXIT).
[[noreturn]] void endProcess(int code);

// ---- What the handler asks of its neighbours -------------------------------
// Each subsystem installs its operation when it starts; an unset hook answers
// as the subsystem's absence means (no tracker: no tasks; no engine: "None").

// One row of a task table.
struct ActiveTask {
  int16_t system = 0;       // product id
  int loginNumber = 0;
  std::string userId;
  std::string description;
  int command = 0;
};

// Who holds a lock file (the flat-file layer's lock information).
struct LockHolderInfo {
  std::string userId;
  std::string tracebackPath;
  int userNumber = 0;
  std::string lockTime;     // already formatted "%m-%d-%Y %H:%M:%S"
};

struct ErrorHandlerHooks {
  // Two-letter code / short name of a product id.
  const char* (*productCode)(int productId) = nullptr;
  const char* (*productShortName)(int productId) = nullptr;
  // The task tracker's table: filtered (system 0, switches 1, 0, 0, empty
  // filter row) or its own local table. False when there is no tracker or its
  // table is not valid.
  bool (*taskTable)(bool filtered, std::vector<ActiveTask>* rows) = nullptr;
  // Opens the lock file at path with a shared, quiet open and reads who holds
  // its lock. 1: info filled; 0: failed with message (may be empty); -1: the
  // file could not be opened.
  int (*lockInfo)(const std::string& path, LockHolderInfo* info, std::string* message) = nullptr;
  // File name of the database engine library in use; empty when none loaded.
  std::string (*engineLibraryName)() = nullptr;
  // The database server name; empty when none.
  std::string (*serverName)() = nullptr;
};
ErrorHandlerHooks& errorHandlerHooks();

// Product code and short name through the hooks ("CV" for the conversion
// program, "Unknown" for ids without a row when no table is installed).
std::string productCodeOf(int productId);
std::string productShortNameOf(int productId);

// The process-wide local installation folder; empty unless set.
std::string& localInstallDir();

}  // namespace vr
