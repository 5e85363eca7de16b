// VLFileManager: case management's side of the mirror synchronisation with
// billing (data/vraudit.h): system "VN" (code 2) with billing (code 1) as
// its one partner, the pending-synchronisation files "VLSYSTEM\VLSYNCAX"
// (this side's) and "AXSYNCVL" (billing's), the synchronisation names of
// the mirrored files, and their file objects opened for synchronisation.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "data/vraudit.h"

namespace vr {

class VLFileManager : public SysFileManager {
 public:
  VLFileManager();
  // The synchronisation names, "VLJRNL" last.
  std::vector<std::string> getFileList() override;
  // The file object of the area-0 file of that name (any case), opened for
  // synchronisation; null for a name area 0 does not hold (the billing
  // note file's "VLTIMER") or whose class is not built. The caller owns it.
  SyncFileObj* openFile(const char* syncName) override;
  // The pending-synchronisation layout of partner entry index (0 or 1).
  AuditFileDefObj* auditFileDef(int index) override;
};

// The process-wide instance the mirrored case-management files point to.
VLFileManager& vlFileManager();

}  // namespace vr
