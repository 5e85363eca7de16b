// The version-14 accounts payable: "p8config.dat" tagged "OLDPVX14", the log
// "p8log.dat" with an 8-character version-14 tag, the vendor file in its
// version-14 layout and the other seven data files and the verification
// file in the version-15 layouts, every definition stored without a
// version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr::v14 {

class Folder;

struct PayablesPlan {
  int vendors = 12;
  int invoices = 20;
  int otherRecords = 6;
  bool glInterface = false;
  int glClient = 1;
  bool billingLink = false;
  bool withVerif = true;
  bool withLog = true;
};

// The 1099-box bytes the vendors take in turn (vendor n: (n - 1) modulo 4).
const std::vector<uint8_t>& apBoxBytes();
// The vendor number of vendor n: a double with two decimals.
double apVendorNumber(int n);

// The version-14 settings text and the 128-byte log of plan.
std::string apConfigText14(const PayablesPlan& plan);
std::string apLogBytes14();

void writePayablesFiles(const Folder& folder, const PayablesPlan& plan);
void writeSamplePayables(const Folder& folder);
void registerPayablesWriter();

}  // namespace vr::v14
