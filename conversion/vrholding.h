// The holding folders and the program-file replacement.
//
// The conversion never deletes a data or program file it replaces or
// retires: vrRemoveConv moves it, keeping its path relative to the data
// folder, into "VRV14OLD" ("VRV15OLD" in install mode) inside the data
// folder. copyTempNames puts the program files the installer delivered under
// "<code>NEW.<ext>" in place of the installed ones.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

inline constexpr const char* kHoldingFolder = "VRV14OLD";
inline constexpr const char* kInstallHoldingFolder = "VRV15OLD";

// vrRemoveConv flags.
inline constexpr uint32_t RMCONV_QUIET = 0x1;  // a failed move is returned, not reported

// Moves path (relative to the data folder, "\" or "/" separated) into the
// holding folder under the same relative path, replacing a file there. True
// when the file was moved or did not exist. A path that is absolute, names a
// drive or holds ".." is refused (error 2005) and nothing moves.
bool vrRemoveConv(const std::string& path, uint32_t flags, bool installMode);

// The holding folder's relative path of a file: "VRV14OLD\<path>".
std::string holdingPath(const std::string& path, bool installMode);

}  // namespace vr
