// The right of this process to change the firm's data folder.
//
// A conversion run holds the folder through its line in the run marker;
// another start may take the folder from a run that stood still (frozen,
// suspended, cut off from the share) and convert it itself. From then on the
// first run must change nothing, at whatever instant it wakes. Every act
// that changes the folder (a move, a rename into place, a removal, a write
// in place) asks `mayChangeFirm()` right before it, and a move asks again
// right after it: a move made after the folder was taken is put back at
// once, then `stopFirmTaken()` ends the process.
//
// The core has no notion of a run: the conversion installs the hooks when a
// run begins to hold the folder and clears them when it ends. With no hooks
// installed every change is allowed (tools, tests, the restore before a run
// holds anything).
#pragma once

namespace vr {

struct FirmGuardHooks {
  // True while this process still holds the folder. Must not wait on a lock
  // another process can hold for long.
  bool (*stillHeld)() = nullptr;
  // Ends the process because the folder was taken: the program's plain box,
  // nothing more written. Never returns.
  void (*stopTaken)() = nullptr;
};

void setFirmGuardHooks(const FirmGuardHooks& hooks);
void clearFirmGuardHooks();
// The hooks installed now (none: both null); a test wraps them.
FirmGuardHooks firmGuardHooks();

// True when no hooks are installed or this process still holds the folder.
bool mayChangeFirm();

// The installed stop (never returns); without hooks, std::abort.
[[noreturn]] void stopFirmTaken();

// mayChangeFirm(), and stopFirmTaken() when it is false.
void requireFirm();

}  // namespace vr
