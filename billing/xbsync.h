// The billing side of the mirror synchronisation with case management:
// the billing file manager (AXFileManager), the base of the mirrored billing
// files, and the hooks through which billing reaches the case-management
// partner files.
//
// Case-management partners: the billing files open their partner by its
// synchronisation name and search it by key. Case management installs the
// two operations when its file classes are present; until then there is no
// partner: openMirrorFile leaves the slot empty and every mirrored change
// goes to the pending-synchronisation file "axsyncvl".
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/vraudit.h"
#include "data/vrfsync.h"

namespace vr {

struct CaseMgmtPartners {
  // A new case-management file object for a synchronisation name ("VLEMPL",
  // "VLCLIENT", ...) opened with the given flags, owned by the caller; null
  // when there is none.
  std::function<SyncFileObj*(const std::string& syncName, int openFlags)> open;
  // Searches a partner opened by open for one record: key holds one number
  // or text, or for "VLSECCAS" the client id and the user id. 1 found (the
  // partner's current record), else 0.
  std::function<int(SyncFileObj* partner, const std::string& syncName, const std::vector<std::string>& key)>
      search;
  // Case management's archive-delete switch (its file list fills it): on,
  // deleting an archived billing fee or cost deletes the case-management
  // copy too. Empty: off.
  std::function<bool()> archiveDelete;
};
// Installed by case management; empty members answer "no partner".
CaseMgmtPartners& caseMgmtPartners();

// Billing's synchronisation system code and case management's.
inline constexpr int32_t kBillingSystem = 1;
inline constexpr int32_t kCaseMgmtSystem = 2;

class AXFileManager : public SysFileManager {
 public:
  // "Ardox", system 1, partner 0 case management with the pending files
  // "axsyncvl" (billing's) and "vlsystem\vlsyncax" (the partner's).
  AXFileManager();
  // "VLEMPL", "VLTCODE", "VLCAT", "VLTBCODE", "VLLOC", "VLMACRO",
  // "VLCLIENT", "VLSECCAS", "VLFEE", "VLCOST", "VLTIMER".
  std::vector<std::string> getFileList() override;
  // The billing file object for a synchronisation name (exact case), owned
  // by the caller; null for any other name. The fee and cost files open
  // their own client file when the synchronisation needs it.
  SyncFileObj* openFile(const char* syncName) override;
  AuditFileDefObj* auditFileDef(int index) override;
};
// The process-wide billing file manager.
AXFileManager& axFileManager();

// The base of the mirrored billing files: one mirror (case management).
class XBSyncFileObj : public SyncFileObj {
 public:
  XBSyncFileObj() = default;

 protected:
  // Mirror count 1, the synchronisation name and title, the billing file
  // manager, mirror 0 active or not.
  void setupSync(const char* syncName, const char* fileTitle, bool active);
  // When slot index is empty: the partner for syncName opened with flags,
  // whose own mirroring back to billing is off and which takes this file's
  // always-valid setting. An open slot stays.
  void openPartner(int index, const char* syncName, int flags);
  // The partner search of slot index; 0 without a partner.
  int searchPartner(int index, const char* syncName, const std::vector<std::string>& key);
};

}  // namespace vr
