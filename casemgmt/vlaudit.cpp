/*
 * Locates the case-management record history below a data folder and opens it as an audit file
 * with one shared definition.
 */
#include "casemgmt/vlaudit.h"

#include "core/vrtrace.h"

namespace vr {

AuditFileDefObj& vlAuditFileDef() {
  static AuditFileDefObj def;
  return def;
}

std::string VLAuditFileObj::pathIn(const std::string& dataFolder) {
  VR_TRACE("VLAuditFileObj::pathIn");
  std::string path = dataFolder;
  // "C:\DATA" and "C:\DATA\" lead to the same file; an empty folder gets no separator, so the path
  // stays relative.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + "VLSYSTEM\\VLAUDIT";
}

VLAuditFileObj::VLAuditFileObj(const std::string& dataFolder, int openFlags)
    : AuditFileObj(pathIn(dataFolder), &vlAuditFileDef(), openFlags) {
  VR_TRACE("VLAuditFileObj::VLAuditFileObj");
  // The record history names the area of every change.
  noAreaId = 0;
}

VLAuditFileObj::~VLAuditFileObj() { VR_TRACE("VLAuditFileObj::~VLAuditFileObj"); }

}  // namespace vr
