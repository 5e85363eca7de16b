// Process-wide case-management settings that the case-management files use.
// Whoever loads the case-management file list ("vlo3lst.dat") publishes its
// values here before a case-management file is opened; until then the
// defaults below stand (the file list's own defaults).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

// Default maximum size of the record-history data file: 5 MB.
inline constexpr int32_t kVLDefaultMaxHistorySize = 5242880;

struct VLSettings {
  // Data folder put in front of the case-management file names; empty for
  // the working directory, otherwise ending in a backslash.
  std::string dataFolder;
  // Maximum size in bytes of the record-history data file "VLAUDIT.DAT"
  // (without its index); above it every audit record written drops the
  // oldest one.
  int32_t maxHistorySize = kVLDefaultMaxHistorySize;
};

VLSettings& vlSettings();

}  // namespace vr
