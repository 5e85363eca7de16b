// Helpers of the flat-file lock files (the lock operations themselves are
// members of MainFileObj, data/vrfile.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/vrwaitdlg.h"

namespace vr {

// The tick counter and sleeper of lock waits (the wait box's and the holder
// refresh's). Tests install fakes; empty functions restore the real ones.
void setLockWaitClock(WaitDlg::Ticks ticks, WaitDlg::Sleeper sleeper);

// The machine's name; "COMPUTER" when it cannot be read.
std::string lockComputerName();
// The user id recorded for a holder: the program's current user id, or the
// computer name when that is empty or "COMPUTER".
std::string lockHolderUserId();
// The wait box text for a lock held by another process: "Another user ..."
// when the holder is not known, else the holder's user id and, when the
// holder's trace path carries a task text (", Task ID: %d (...)"), the task.
std::string lockWaitMessage(bool holderKnown, const std::string& userId,
                            const std::string& tracePath);
// The 257-byte holder record (user id at 0, at most 8 characters; user number
// at 8; trace path at 12, cut to 244 characters, with its zero).
// *bytesToWrite: 13 + the copied length of the trace path.
std::vector<uint8_t> makeHolderRecord(const std::string& userId, int32_t userNumber,
                                      const std::string& tracePath, size_t* bytesToWrite);

}  // namespace vr
