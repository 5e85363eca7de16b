/*
 * Connects billing and case management by storing callbacks in two shared tables, each read by the
 * opposite side. Callers pass files as generic SyncFileObj pointers, and the billing callbacks
 * narrow them with dynamic_cast to the class they need. An object of an unexpected class therefore
 * ends in 0, an empty text or no action. Unlinking puts default-constructed tables back in place
 * of the filled ones.
 */
#include "conversion/vrproductlinks.h"

#include <strings.h>

#include <string>
#include <vector>

#include "billing/axsettings.h"
#include "billing/xbarch.h"
#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbdep.h"
#include "billing/xbnote.h"
#include "billing/xbsync.h"
#include "billing/xbtran.h"
#include "casemgmt/vlpartners.h"
#include "casemgmt/vlsettings.h"
#include "core/vrtrace.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

// Billing's file of the pair for a case-management search key.
int searchBilling(SyncFileObj* partner, const std::string& syncName, const std::vector<std::string>& key) {
  VR_TRACE("searchBilling");
  // An empty key has to be turned away here, because every branch below reads key[0].
  if (partner == nullptr || key.empty()) return 0;
  if (syncName == "VLCLIENT") {
    auto* clients = dynamic_cast<ClientFileObj*>(partner);
    return clients != nullptr ? clients->searchClient(key[0].c_str()) : 0;
  }
  if (syncName == "VLTIMER") {
    auto* notes = dynamic_cast<NoteFileObj*>(partner);
    return notes != nullptr ? notes->searchType(key[0].c_str(), 'N') : 0;
  }
  if (syncName == "VLSECCAS") {
    auto* secure = dynamic_cast<SecClntFileObj*>(partner);
    if (secure == nullptr) return 0;
    // The second key part is optional: a key of one part searches with "" in its place.
    return secure->searchClient(key[0].c_str(), key.size() > 1 ? key[1].c_str() : "");
  }
  if (syncName == "VLMACRO") {
    auto* macros = dynamic_cast<TextMacroFileObj*>(partner);
    return macros != nullptr ? macros->searchMacro(key[0].c_str()) : 0;
  }
  // Names without a branch of their own use the main search, which takes the first key part only.
  return partner->searchMain(key[0].c_str());
}

// Whether the client (stored form) is the main client or a split client of
// a billing split fee.
int splitFeeClient(const std::string& clientId) {
  VR_TRACE("splitFeeClient");
  SplitFileObj split(nullptr, 0);
  if (!split.isOpen() || split.record() == nullptr) return 0;
  const int previous = split.getIndex();
  int found = 0;
  // The order must follow the index numbers used below: index 1 is checked against fields[0],
  // index 2 against fields[1].
  const char* fields[] = {"MAIN_CLIENT_ID", "SPLIT_CLIENT_ID"};
  for (int index = 1; index <= 2 && found == 0; ++index) {
    split.setIndex(index);
    split.key().reset();
    split.key() + clientId.c_str();
    // A greater-or-equal search can succeed on a later key, so the field is compared as well:
    // looking for "1005" where only "1010" exists lands on "1010", which the comparison rejects.
    if (split.searchRecord(SRCH_GE) == 1 && strcasecmp(fieldText(split.record(), fields[index - 1]).c_str(), clientId.c_str()) == 0) {
      found = 1;
    }
  }
  split.setIndex(previous);
  return found;
}

// Billing's archive file without a client file (the archive reads and
// locks its records by itself then); null when it cannot be opened.
CtFileObj* openArchive() {
  auto* arch = new ArchFileObj(nullptr, 0);
  if (!arch->opened()) {
    delete arch;
    return nullptr;
  }
  return arch;
}

}  // namespace

void linkBillingAndCaseMgmt() {
  VR_TRACE("linkBillingAndCaseMgmt");
  // Held by reference, so the assignments below change the shared table itself and not a copy.
  CaseMgmtPartners& cm = caseMgmtPartners();
  cm.open = [](const std::string& syncName, int openFlags) { return vlOpenSyncPartner(syncName, openFlags); };
  cm.search = [](SyncFileObj* partner, const std::string& syncName, const std::vector<std::string>& key) {
    return vlSearchSyncPartner(partner, syncName, key);
  };
  VLBillingPartners& b = vlBillingPartners();
  b.open = [](const std::string& syncName) {
    // A null result passes straight through, since dynamic_cast of null gives null and the client
    // file step is skipped.
    SyncFileObj* f = axFileManager().openFile(syncName.c_str());
    // Billing's fees and costs lock through their client record: as case
    // management's partner they take a client file of their own.
    if (auto* t = dynamic_cast<TranFileObj*>(f)) t->openPrimaryFileForSync();
    return f;
  };
  b.search = searchBilling;
  b.splitFeeClient = splitFeeClient;
  // Read at each call, not captured at linking, so the callback reports the setting as it is then.
  b.qbIntegration = [] { return static_cast<int>(axSettings().qbIntegration); };
  b.deleteClient = deleteClientForCase;
  b.openArchive = openArchive;
  b.description = [](SyncFileObj* file) {
    auto* t = dynamic_cast<TranFileObj*>(file);
    // Callers cannot tell an empty description from a file of another class or one without a
    // record.
    return t != nullptr && t->tranRec() != nullptr ? t->tranRec()->getDescription() : std::string();
  };
  b.setDescription = [](SyncFileObj* file, const std::string& text) {
    auto* t = dynamic_cast<TranFileObj*>(file);
    if (t != nullptr && t->tranRec() != nullptr) t->tranRec()->setDescription(text);
  };
  b.repair = [](SyncFileObj* file, CtRecObj* caseRec) {
    // Narrower than the casts around it: a TranFileObj that is not also a MirroredTranFileObj gets
    // 0.
    auto* t = dynamic_cast<MirroredTranFileObj*>(file);
    return t != nullptr ? t->setInvalidFields(caseRec) : 0;
  };
  b.setVerification = [](SyncFileObj* file, bool on) {
    if (auto* t = dynamic_cast<TranFileObj*>(file)) t->verification = on ? 1 : 0;
  };
  cm.archiveDelete = [] { return vlSettings().archiveDelete != 0; };
}

void unlinkBillingAndCaseMgmt() {
  caseMgmtPartners() = CaseMgmtPartners();
  vlBillingPartners() = VLBillingPartners();
}

}  // namespace vr
