// How case management reaches billing's mirrored files, and how billing
// reaches case management's.
//
// Neither library links the other (both sit on the data layer), so each
// side owns a small table of operations that the program fills at start-up
// from a library that sees both:
// - VLBillingPartners (here): billing's file object for a case-management
//   synchronisation name, its search, the split-fee check, billing's client
//   delete, its archive file, its QuickBooks setting, and what a fee or cost
//   copy into billing needs of billing's transaction classes. Empty members
//   answer "no partner": a case-management change then waits in
//   "VLSYSTEM\VLSYNCAX", the split-fee check answers "not in a split fee", a
//   case delete has nothing to ask of billing and a copy into billing takes
//   the plain field copy.
// - billing/xbsync.h caseMgmtPartners(): filled with vlOpenSyncPartner and
//   vlSearchSyncPartner below, which open and search the case-management
//   file classes by synchronisation name, and with the archive-delete switch
//   of vlSettings().
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vr {

class CtFileObj;
class CtRecObj;
class SyncFileObj;

struct VLBillingPartners {
  // A new billing file object (open flags 0) for a synchronisation name
  // (billing's names): "VLCLIENT" the client file, "VLTIMER" the note file,
  // "VLFEE" and "VLCOST" the transaction files, "VLEMPL", "VLCAT",
  // "VLTCODE", "VLTBCODE", "VLLOC", "VLMACRO", "VLSECCAS" the code and
  // secure-client files. Owned by the caller; null when billing has none.
  std::function<SyncFileObj*(const std::string& syncName)> open;
  // Searches a file made by open: key holds the client id ("VLCLIENT"), the
  // client id ("VLTIMER": its note of type 'N'), the client id and the user
  // id ("VLSECCAS"), or the code as text. 1 found (the file's current
  // record), else 0.
  std::function<int(SyncFileObj* partner, const std::string& syncName, const std::vector<std::string>& key)>
      search;
  // 1 when the client takes part in a billing split fee, as main or split
  // client; 0 otherwise.
  std::function<int(const std::string& clientId)> splitFeeClient;
  // Billing's delete of a client with its own rules: 1 deleted or not there,
  // 0 refused.
  std::function<int(const std::string& clientId)> deleteClient;
  // Billing's archive file of billed transactions (record types 'F' and
  // 'C'), opened with flags 0, owned by the caller; null when billing has
  // none.
  std::function<CtFileObj*()> openArchive;
  // Billing's QuickBooks integration setting (2: costs are browse-only in
  // case management); 0 when unknown.
  std::function<int()> qbIntegration;

  // A fee or cost copy between the two products ("VLFEE", "VLCOST"; the
  // billing file made by open, its current record the billing record):
  // - description / setDescription: the billing record's description through
  //   billing's own accessors (its memo field).
  std::function<std::string(SyncFileObj* billingFile)> description;
  std::function<void(SyncFileObj* billingFile, const std::string& text)> setDescription;
  // - repair: billing's repair of its current record just filled from the
  //   case-management record caseRec (codes billing does not know, rates,
  //   amounts, units); every repaired value is written back into caseRec.
  //   1 done, 0 the client is not a billing client.
  std::function<int(SyncFileObj* billingFile, CtRecObj* caseRec)> repair;
  // - setVerification: billing's verification records of the file's writes
  //   on or off (they stay off for the earlier case-management entries that
  //   case management adds to billing itself).
  std::function<void(SyncFileObj* billingFile, bool on)> setVerification;
};
VLBillingPartners& vlBillingPartners();

// The case-management partner file for a synchronisation name that billing
// uses ("VLCLIENT", "VLEMPL", "VLTCODE", "VLCAT", "VLTBCODE", "VLLOC",
// "VLMACRO", "VLSECCAS", "VLFEE", "VLCOST", and "VLTIMER" for the journal),
// opened with the flags; owned by the caller; null without a file list or
// for any other name.
SyncFileObj* vlOpenSyncPartner(const std::string& syncName, int openFlags);
// Searches a partner made by vlOpenSyncPartner: "VLSECCAS" takes the client
// id and the user id, "VLTIMER" the client id (its "B" entry), the others
// their key text. 1 found, else 0.
int vlSearchSyncPartner(SyncFileObj* partner, const std::string& syncName, const std::vector<std::string>& key);

}  // namespace vr
