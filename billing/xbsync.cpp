/*
 * Connects the billing files with case management. The file manager turns a synchronisation name
 * into a new billing file object, while XBSyncFileObj goes the other way and opens and searches
 * the partner file through the hooks in caseMgmtPartners(). A mirrored file calls setupSync while
 * it is constructed and openPartner when its mirror is needed. With no hooks installed the mirror
 * slot stays null and searches answer 0.
 */
#include "billing/xbsync.h"

#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbempl.h"
#include "billing/xbnote.h"
#include "billing/xbtran.h"
#include "core/vrtrace.h"

namespace vr {

CaseMgmtPartners& caseMgmtPartners() {
  static CaseMgmtPartners p;
  return p;
}

// ---- AXFileManager --------------------------------------------------------------

namespace {
// Does not check index: auditFileDef lets 0 and 1 through and answers null for the rest.
AuditFileDefObj& syncFileDef(int index) {
  static AuditFileDefObj defs[2];
  return defs[index];
}
}  // namespace

AXFileManager::AXFileManager() {
  systemName = "Ardox";
  systemCode = kBillingSystem;
  partnerSystemCodes[0] = kCaseMgmtSystem;
  partnerSystemCodes[1] = 0;
  ownAuditNames[0] = "axsyncvl";
  partnerAuditNames[0] = "vlsystem\\vlsyncax";
}

AXFileManager& axFileManager() {
  static AXFileManager m;
  return m;
}

std::vector<std::string> AXFileManager::getFileList() {
  // Every name here has its branch in openFile; a new one must be added in both places.
  return {"VLEMPL", "VLTCODE", "VLCAT", "VLTBCODE", "VLLOC", "VLMACRO",
          "VLCLIENT", "VLSECCAS", "VLFEE", "VLCOST", "VLTIMER"};
}

SyncFileObj* AXFileManager::openFile(const char* syncName) {
  VR_TRACE("AXFileManager::openFile");
  if (syncName == nullptr) return nullptr;
  const std::string n = syncName;
  if (n == "VLCLIENT") return new ClientFileObj(0);
  if (n == "VLEMPL") return new EmplFileObj(0);
  if (n == "VLTCODE") return new TcodeFileObj(0);
  if (n == "VLCAT") return new CatFileObj(0);
  if (n == "VLTBCODE") return new TaskCodeFileObj(0);
  if (n == "VLLOC") return new LocationFileObj(0);
  if (n == "VLMACRO") return new TextMacroFileObj(0);
  // Dependent files start without a client file.
  if (n == "VLSECCAS") return new SecClntFileObj(nullptr, 0);
  if (n == "VLTIMER") return new NoteFileObj(nullptr, 0);
  if (n == "VLFEE") return new FeeFileObj(nullptr, 0);
  if (n == "VLCOST") return new CostFileObj(nullptr, 0);
  return nullptr;
}

AuditFileDefObj* AXFileManager::auditFileDef(int index) {
  return index == 0 || index == 1 ? &syncFileDef(index) : nullptr;
}

// ---- XBSyncFileObj ----------------------------------------------------------------

void XBSyncFileObj::setupSync(const char* syncName, const char* fileTitle, bool active) {
  mirrorCount = 1;
  fileId = syncName;
  title = fileTitle;
  fileManager = &axFileManager();
  partnerMarkers[0] = active ? 1 : 0;
}

void XBSyncFileObj::openPartner(int index, const char* syncName, int flags) {
  VR_TRACE("XBSyncFileObj::openPartner");
  // An open slot is kept, since overwriting it would lose the partner object.
  if (index < 0 || index >= kMaxMirrors || mirrorFiles[index] != nullptr) return;
  const CaseMgmtPartners& p = caseMgmtPartners();
  if (!p.open) return;
  SyncFileObj* m = p.open(syncName, flags);
  if (m == nullptr) return;
  // Turns off the partner's mirroring back to billing, so a change does not return to its origin.
  m->setSyncSys(kBillingSystem, 0);
  m->setAlwaysValid(alwaysValid);
  mirrorFiles[index] = m;
}

int XBSyncFileObj::searchPartner(int index, const char* syncName, const std::vector<std::string>& key) {
  SyncFileObj* m = mirrorFile(index);
  const CaseMgmtPartners& p = caseMgmtPartners();
  if (m == nullptr || !p.search) return 0;
  // Any result but 1 counts as not found.
  return p.search(m, syncName, key) == 1 ? 1 : 0;
}

}  // namespace vr
