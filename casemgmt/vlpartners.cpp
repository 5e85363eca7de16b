/*
 * Opens and searches case-management files for a caller that knows only a synchronisation name,
 * and holds the single table of billing's operations. The name is turned into a file number of
 * area 0 and the file object is built from that number; the search then picks its method by the
 * same name, so both calls must be given the same one.
 */
#include "casemgmt/vlpartners.h"

#include <memory>

#include "casemgmt/vlcase.h"
#include "casemgmt/vlcodes.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vljournal.h"
#include "core/vrtrace.h"

namespace vr {

VLBillingPartners& vlBillingPartners() {
  static VLBillingPartners partners;
  return partners;
}

SyncFileObj* vlOpenSyncPartner(const std::string& syncName, int openFlags) {
  VR_TRACE("vlOpenSyncPartner");
  VLFileListObj* list = vlFileList();
  if (list == nullptr) return nullptr;
  // Billing's note file names its partner "VLTIMER": the journal.
  const int k = syncName == "VLTIMER" ? 1 : list->aopFileNo(0, syncName);
  // Index 1 answers to "VLTIMER" alone; a list name that resolves to 1 is refused.
  if (k < 0 || k == kVLUserFileNo || (k == 1 && syncName != "VLTIMER")) return nullptr;
  std::unique_ptr<CtFileObj> file = newVLFileObj(0, k, openFlags);
  auto* sync = dynamic_cast<SyncFileObj*>(file.get());
  if (sync == nullptr || file->record() == nullptr) return nullptr;
  // Ownership passes to the caller here; on the return above, the unique_ptr still deletes the
  // file.
  file.release();
  return sync;
}

int vlSearchSyncPartner(SyncFileObj* partner, const std::string& syncName, const std::vector<std::string>& key) {
  VR_TRACE("vlSearchSyncPartner");
  if (partner == nullptr || key.empty()) return 0;
  if (syncName == "VLSECCAS") {
    auto* secure = dynamic_cast<VLSecCaseFileObj*>(partner);
    if (secure == nullptr) return 0;
    return secure->searchCase(key[0].c_str(), key.size() > 1 ? key[1].c_str() : nullptr) == 1 ? 1 : 0;
  }
  if (syncName == "VLTIMER") {
    auto* journal = dynamic_cast<VLTimerFileObj*>(partner);
    return journal != nullptr && journal->searchAXCase(key[0].c_str()) == 1 ? 1 : 0;
  }
  return partner->searchMain(key[0].c_str()) == 1 ? 1 : 0;
}

}  // namespace vr
