// VLAuditFileObj: the case-management record history "VLSYSTEM\VLAUDIT", an
// audit file in the "Record History" layout (data/vraudit.h) whose records
// carry the area name in AOP_ID.
//
// Main thread only.
#pragma once

#include <string>

#include "data/vraudit.h"

namespace vr {

// The shared "Record History" definition of the record-history file.
AuditFileDefObj& vlAuditFileDef();

class VLAuditFileObj : public AuditFileObj {
 public:
  // Opens (creating when missing) dataFolder + "VLSYSTEM\VLAUDIT" with the
  // open flags of CtFileObj::openFile. An empty folder means the working
  // directory.
  VLAuditFileObj(const std::string& dataFolder, int openFlags);
  ~VLAuditFileObj() override;

  static std::string pathIn(const std::string& dataFolder);
};

}  // namespace vr
