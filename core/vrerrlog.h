// The XML error log "vrerror.xml" in the data folder and the registry slots
// in which a report is parked until it is in the log.
//
// Log file shape (Windows-1252 text, CR LF line ends):
//   <?xml version="1.0" encoding="windows-1252"?>
//   <?xml-stylesheet type="text/xsl" href="vrerror.xsl"?>
//   <ErrorLog>
//   <Error Date=...> ... </Error>      oldest first
//   </ErrorLog>
// Written only by the thread that holds the error handler's mutex; other
// processes are shut out by a write lock on the whole file while it is open.
#pragma once

#include <string>

#include "core/vrerrtab.h"
#include "core/vrxmlesc.h"

namespace vr {

// The two header lines of the log.
extern const char kErrorLogHeader[];


// One record of the log (see the element list in the log's documentation).
// Call from errorHandlerBase, whose frame must be the caller's.
std::string buildErrorRecord(const std::string& xmlAttributes, const ErrorTableEntry* row,
                             const std::string& sourceFile, const std::string& xmlMessage,
                             const std::string& xmlSteps);

// Process facts for reports made outside any traced function.
std::string getExtraInfo(bool xml);

// "Software\VRX\QETempDir\" + data-folder id + "\Errors" (current user).
std::string errorSlotKeyPath();
// Parks record in the first unused slot "Error0".."Error2"; the slot number,
// or -1 when it was not stored (ring full, registry failure).
int writeErrorRegistrySlot(const std::string& record);
// Deletes the slot's value; nothing for -1.
void clearRegistryEntry(int slot);
// The record parked in slot (empty when none).
std::string readRegistrySlot(int slot);

// Full path of "vrerror.xml" in the initial working directory.
std::string errorLogPath();
// Appends record to the log; true when it is in the file.
bool appendErrorLog(const std::string& record);
// Appends the records parked in this data folder's slots (by a process that
// could not write the log: a full disk, no data-folder id yet) and clears
// each slot whose record is now in the log. Nothing without a data-folder
// id. Call at start-up, before any report of this process is parked.
// The number of records moved.
int collectParkedErrors();

}  // namespace vr
