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
  // Non-zero: case-management files whose definition has audited fields
  // keep record history.
  int32_t recordHistory = 0;
  // Non-zero: deleting an archived billing fee or cost also deletes its
  // case-management mirror.
  int32_t archiveDelete = 0;
  // Accounting link: kind 2 with a name is the QuickBooks link.
  int32_t linkKind = 0;
  std::string linkName;
  // Client-number format letter and decimal places.
  char formatLetter = 'N';
  int32_t decimals = 2;
  // The product-wide labels.
  std::string clientLabel = "Client";
  std::string timekeeperLabel = "Timekeeper";
  // Two words of the list's optional block, kept for whoever reads them.
  int32_t word2 = 0;
  int32_t word3 = 0;

  // True when the QuickBooks link is in force.
  bool quickBooksLink() const { return linkKind == 2 && !linkName.empty(); }
};

VLSettings& vlSettings();

}  // namespace vr
