/*
 * Gives the synchronisation code this side's identity and file objects looked up by name: openFile
 * resolves the name to a file number in area 0, builds the object for that number and hands it out
 * only if it is a SyncFileObj.
 */
#include "casemgmt/vlfilemgr.h"

#include <memory>

#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

AuditFileDefObj* syncFileDefs() {
  static AuditFileDefObj defs[2];
  return defs;
}

}  // namespace

VLFileManager::VLFileManager() {
  systemName = "VN";
  systemCode = 2;
  partnerSystemCodes[0] = 1;
  partnerSystemCodes[1] = 0;
  ownAuditNames[0] = "VLSYSTEM\\VLSYNCAX";
  partnerAuditNames[0] = "AXSYNCVL";
}

std::vector<std::string> VLFileManager::getFileList() {
  return {"VLEMPL", "VLTCODE", "VLCAT", "VLTBCODE", "VLLOC", "VLMACRO",
          "VLCLIENT", "VLSECCAS", "VLFEE", "VLCOST", "VLJRNL"};
}

SyncFileObj* VLFileManager::openFile(const char* syncName) {
  VR_TRACE("VLFileManager::openFile");
  VLFileListObj* list = vlFileList();
  if (list == nullptr || syncName == nullptr) return nullptr;
  const int k = list->aopFileNo(0, syncName);
  if (k < 0 || k == kVLUserFileNo) return nullptr;
  // The unique_ptr owns the object until the cast has succeeded, so one of another class is
  // destroyed on the null return; release() then passes the same object to the caller.
  std::unique_ptr<CtFileObj> file = newVLFileObj(0, k, VLF_SYNC_OPEN);
  auto* sync = dynamic_cast<SyncFileObj*>(file.get());
  if (sync == nullptr) return nullptr;
  file.release();
  return sync;
}

AuditFileDefObj* VLFileManager::auditFileDef(int index) {
  return index == 0 || index == 1 ? &syncFileDefs()[index] : nullptr;
}

VLFileManager& vlFileManager() {
  static VLFileManager manager;
  return manager;
}

}  // namespace vr
