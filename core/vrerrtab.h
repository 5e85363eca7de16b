// The error table: every code the system reports, with its symbolic name,
// the flag bits that shape a report, and its short message; and the
// routines that turn system failures into text.
//
// The table is read-only after static initialisation; any thread may read it.
#pragma once

#include <exception>
#include <string>

namespace vr {

// Flag bits of a row (no other bit has a meaning).
enum : int {
  EF_CTREE = 0x40,             // engine error numbers are read and reported
  EF_NO_FUNCTION = 0x80,       // dialogs show "N/A" as the function
  EF_TASK_ID = 0x100,          // the current task id is added to the message
  EF_NO_SOURCE = 0x200,        // no source file in message, dialogs and log
  EF_RETRY_IGNORE = 0x400,     // the details dialog offers Retry and Ignore
  EF_NO_WINDOWS_CODE = 0x1000, // the system error number is not reported
  EF_FILE_NAME = 0x2000,       // the file involved is reported
  EF_WARNING = 0x4000,         // " Warning" caption, "&Terminate" button
  EF_EXCEPTION_CODE = 0x8000,  // the last fatal-signal code is reported (hex)
};

struct ErrorTableEntry {
  int code;
  const char* name;     // symbolic name; null only in the terminating row
  int flags;
  const char* message;  // short message; "" for row 0
};

// The rows in table order followed by a terminating row whose name is null.
const ErrorTableEntry* errorTable();
// Number of rows before the terminating row.
int errorTableSize();

// The first row whose code equals code; row 0 (UNKNOWN_ERR) when none does.
// Never fails.
const ErrorTableEntry* lookupError(int code);

// The system's text for an error or result number of the platform stand-ins
// (they answer with the Win32 numbers: registry, file layers). With
// withNumber: "(%d) %s". An undescribed code gives
// "Unknown error: hex: 0x%x decimal: %d" (empty with noFallback).
std::string getErrorString(int code, bool withNumber, bool noFallback = false);

// The text of the calling thread's last system error (errno here), with
// "(%d) " in front when withNumber is set.
std::string getLastErrorString(bool withNumber);

// The text of a caught exception: its own message, or "Unknown memory error"
// (allocation failures), "Unknown file error" (file-system and stream
// failures without a message), "Unknown error".
std::string getErrorMessage(const std::exception& e);

}  // namespace vr
