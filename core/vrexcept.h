// The process's last-resort report of a fatal signal or an uncaught C++
// exception (installExceptionFilter in core/vrerr.h).
//
// A signal handler may only make async-signal-safe calls, so before the full
// report is attempted the handler writes an emergency record with plain
// open/write/close calls into "vrcrash.xml" beside the error log (path fixed
// when the filter is installed). The full report (errorHandlerBase) then
// parks the record in the registry and appends it to the log; once either has
// the record the emergency file is deleted. A file left by a process that did
// not get that far is appended to the log by the next installExceptionFilter.
#pragma once

#include <string>

namespace vr {

// Reports the fatal event: sets lastExceptionCode, removes the filter, and
// calls errorHandlerBase with 3001 for a segmentation or bus fault and 3000
// otherwise. Returns only when the report returns (shut-down Retry/Ignore).
void topLevelExceptionFilter(int signalNumber);

// Full path of the emergency record file.
std::string crashRecordPath();
// Writes the emergency record for code with the calling thread's trace
// frames; only async-signal-safe calls. Returns false when it was not written.
bool writeEmergencyRecord(int code, unsigned exceptionCode);
// Deletes the pending emergency record once the full report of the thread
// that wrote it holds the record (does nothing on any other thread).
void discardCrashRecord();
// Appends a record left by an earlier process to the log and deletes the
// file; true when there was none or it is now in the log.
bool collectCrashRecord();

}  // namespace vr
