// The billing settings conversion: "axcustom.dat" from its version-14
// record (8962 bytes) to the version-15 record (9087 bytes, "VRXV15"), and
// with it the general-ledger account map when the version-14 allocation
// codes were in use.
//
// The version-14 file stays in place until the new record, written whole
// under a temporary name ("axcust15.tmp"), is renamed over it in one step:
// a run stopped at any point leaves either the old settings or the new
// ones, never an empty file. The copy "axcust14.dat" the account map
// conversion reads is retired into the holding folder afterwards. A run
// that finds the settings missing or cut short resumes from the whole copy
// "axcust14.dat", else puts a whole "axcust15.tmp" in place
// (billingSettingsFile).
//
// Main thread only; failures go to the error handler (2005 at
// "xbconvfile").
#pragma once

#include <string>

#include "billing/xbcustom.h"
#include "data/vrfile.h"

namespace vr {

inline constexpr const char* kBillingVersion14Id = "ARDX14";

// The version-14 settings file "axcust14.dat", read with the version-14
// layout.
class CustomFileObj14 : public DataFileObj {
 public:
  explicit CustomFileObj14(int openFlags);
  CustomRecObj* customRec() const { return static_cast<CustomRecObj*>(recordObj()); }
  using MainFileObj::readRecord;
  // Record 1 when the file is longer than 9 bytes; else the record stays.
  void readRecord();
  int stepRecord(int type) override;
};

// Copies every stored field of src whose name dst's layout has: a field of
// the same type and length byte for byte, any other through its value.
void copyFieldsWithSameName(CtRecObj& src, CtRecObj& dst);

void cvtAXCustom();

}  // namespace vr
