// The one reporting path of the system: errorHandlerBase and the
// process-wide state it reads.
//
// A failing operation names its source file, then reports:
//     setErrorSourceFile(__FILE__ or a module name);
//     errorHandlerBase(code, location, text, true);
// Code that offers a retry loops while the handler returns 4 (IDRETRY).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/vrtrace.h"

namespace vr {

// Reports a failure (see the error table for codes). Does not return when
// the report ends the process; otherwise returns 4 (Retry), 5 (Ignore, or an
// assertion, which is only logged) or another dialog result that is not 1.
int errorHandlerBase(int code, int16_t location, const char* text, bool fatal);

// Releases every lock file the process holds, whatever their nesting.
void releaseGlobalLocks();

// ", Task ID: %d (\"%s\" in %s)" with the running product's two-letter code.
std::string fmtTaskStr(int taskId, const char* description);

// Every LF becomes CR LF (an LF already preceded by CR gets a second CR).
std::string toCrLf(const char* text);

// Handles pending window messages once (through the user-interface service).
void pumpMessagesWhileWaiting();

// Installs the process's fatal-signal handlers (segmentation and bus faults
// report 3001, every other fatal signal and an uncaught C++ exception 3000)
// and traps floating-point division by zero.
void installExceptionFilter();

// Process-wide state of the handler.
extern volatile int errorHandlerActive;   // 1 while a report holds the mutex
extern uint32_t lastExceptionCode;        // code of the last fatal signal/exception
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

// Ends the process with code after flushing the runtime's buffered streams.
// Tests replace it to observe the exit without dying.
[[noreturn]] void endProcess(int code);

}  // namespace vr
