// The version-14 billing data: "axcustom.dat" (the 8962-byte settings record
// tagged "ARDX14"), the billing c-tree files in their version-14 layouts
// with no stored definition version (the accounts-payable cost link file
// under its old name "p8axcost"), the version-14 general-ledger account map
// (maps 0 to 4) and the verification files the conversion retires.
//
// Clients share rates: client 3's fee and cost rates are client 2's (same
// effective dates), client 4's are client 2's too (other dates). The
// effective dates, amounts and times include the edge values a conversion
// must carry over to the bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr::v14 {

class Folder;

struct BillingOptions {
  int clients = 12;
  // The settings' general-ledger integration and the version-14 allocation
  // codes (-1: not used; then the account map stays as it is).
  bool kldIntegration = false;
  int16_t feePriAlloc = 4, feeSecAlloc = 1, costPriAlloc = 4, costSecAlloc = 0;
  bool withAccountMap = true;
  // A category file holding two records of one category number (written
  // with a duplicates index, so only the conversion's rebuild refuses it).
  bool duplicateCategory = false;
  // A link file "axp8cost" already beside "p8axcost".
  bool staleLinkFile = false;
};

// The client ids the writer stores (CLIENT_ID text), client n at n - 1.
std::vector<std::string> billingClientIds(int clients);
// The effective fee and cost dates (mm/dd/yyyy, "" none) of client n.
std::string billingFeeDate(int n);
std::string billingCostDate(int n);

// The archived transactions the writer makes, record n at n - 1: REC_TYPE,
// TCODE_TYPE and the sequence number COST_PYMT_SEQNO refers to.
struct ArchiveKind {
  char recType;
  int16_t tcodeType;
  int32_t seq;
};
const std::vector<ArchiveKind>& archiveKinds();

// The c-tree files the writer makes (base names, "p8axcost" included).
const std::vector<std::string>& billingCtFiles();
// The verification files (base names of c-tree pairs) and single files.
const std::vector<std::string>& billingVerifPairs();
const std::vector<std::string>& billingVerifSingles();

// The bytes of the version-14 settings record.
std::string billingSettingsBytes(const BillingOptions& options);

void writeBillingFiles(const Folder& folder, const BillingOptions& options);
// The sample: the default options with the ledger integration on, and the
// billing programs of both versions.
void writeSampleBilling(const Folder& folder);
void registerBillingWriter();

}  // namespace vr::v14
