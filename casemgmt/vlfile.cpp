#include "casemgmt/vlfile.h"

#include "casemgmt/vlsettings.h"
#include "core/vrtrace.h"

namespace vr {

VLFileObj::~VLFileObj() {
  VR_TRACE("VLFileObj::~VLFileObj");
  delete vlAuditFile;
  vlAuditFile = nullptr;
}

void VLFileObj::setAuditMode(int mode) {
  VR_TRACE("VLFileObj::setAuditMode");
  auditMode = mode;
  if (mode != VLAUDIT_OFF && vlAuditFile == nullptr) vlAuditFile = new VLAuditFileObj(vlSettings().dataFolder, 0);
}

void VLFileObj::checkAuditFileSize() {
  VR_TRACE("VLFileObj::checkAuditFileSize");
  VLAuditFileObj* audit = vlAuditFile;
  if (audit == nullptr || !audit->opened() || audit->auditRec() == nullptr) return;
  if (audit->fileSize(1) <= static_cast<int64_t>(vlSettings().maxHistorySize)) return;
  // Index 0 orders the records by sequence number: the first is the oldest.
  const int previous = audit->setIndex(0);
  if (audit->stepRecord(CT_FIRST) == 1) {
    int result = 0;
    if (audit->lockRecord(LOCKF_NO_WAIT, &result, 0) == 1) {
      audit->deleteRecord();
      audit->unlockRecord(0);
    }
  }
  audit->setIndex(previous);
}

}  // namespace vr
