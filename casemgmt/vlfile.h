// VLFileObj: the base of the case-management data files, a mirrored file
// (data/vrfsync.h) that keeps a record history of its own in
// "VLSYSTEM\VLAUDIT" (casemgmt/vlaudit.h).
//
// This base carries the record history: the audit mode, the history file
// and the size cap that keeps the history file within the configured
// maximum (casemgmt/vlsettings.h). The audit writers of SyncFileObj ask the
// cap before every record they write when told to check the size.
//
// Main thread only.
#pragma once

#include "casemgmt/vlaudit.h"
#include "data/vrfsync.h"

namespace vr {

// Audit modes.
enum : int { VLAUDIT_ON = 0, VLAUDIT_OFF = 2 };

class VLFileObj : public SyncFileObj {
 public:
  VLFileObj() = default;
  ~VLFileObj() override;

  // Sets the audit mode; any mode but VLAUDIT_OFF opens the record history
  // (open flags 0) when it is not open yet.
  void setAuditMode(int mode);
  int getAuditMode() const { return auditMode; }
  VLAuditFileObj* historyFile() const { return vlAuditFile; }

  // When the record-history data file (without its index) is larger than
  // the configured maximum, deletes its oldest record (the first in the
  // order of the data file's first index, the record sequence number). A
  // record another holder has locked is left alone: the lock does not
  // wait. One record per call.
  void checkAuditFileSize() override;

  int auditMode = VLAUDIT_OFF;
  int areaNo = 0;
  int fileNo = 0;

 protected:
  VLAuditFileObj* vlAuditFile = nullptr;
};

}  // namespace vr
