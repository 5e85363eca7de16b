// The products the conversion knows and their process-wide status codes, set
// once by the status detection and read by the wizard, the checks and the
// run.
#pragma once

#include <string>

namespace vr {

// Product codes. System Configuration has no code of its own: 0 where a code
// is needed.
enum : int {
  PROD_SYSCONFIG = 0,
  PROD_BILLING = 1,
  PROD_CASEMGMT = 2,
  PROD_LEDGER = 4,
  PROD_TRUST = 5,
  PROD_PAYABLES = 6,
};

// Status codes.
enum : int {
  STAT_NOT_INSTALLED = 0,
  STAT_NO_V15 = 1,          // version-14 data, no version-15 program
  STAT_CONVERTED = 2,
  STAT_CONVERT = 4,         // will be converted
  STAT_OTHERS_FIRST = 8,    // data older than version 14
  STAT_NO_DATA = 16,        // version-15 program, no data
  STAT_NEWER = 32,          // data of a later version
  STAT_OLD_PROGRAMS = 64,   // programs older than version 15, no data
};

// The status of a product (0, 1, 2, 4, 5, 6); any other code has a dummy
// slot that nobody reads.
int& productStatus(int productCode);
// Sets every status to 0.
void resetProductStatuses();

// Data the run finds but cannot convert (older than version 14, or a
// settings file whose version id is not known): the product keeps its old
// programs and the run's end names it.
inline bool leftUnconverted(int status) { return status == STAT_OTHERS_FIRST || status == STAT_NEWER; }
// Set by a product's step that left some of the product's data in its old
// form (a settings file cut short, a listed file not found): the run keeps
// the product's programs, so that a later run converts what is left once
// the person has mended it. Cleared with the statuses.
bool& productDataLeft(int productCode);
// The sentence the first page and the log show after the product's name
// (" is not installed." ...); empty for an unknown status.
std::string statusSentence(int status);
// A sentence of the status detection that says more than the status (why a
// product will not be converted: a file list or settings file that is
// damaged, empty or of no known version), shown after the product's name in
// place of the status sentence; empty when there is none. Emptied with the
// statuses.
std::string& productStatusNote(int productCode);
// The product's note when it has one, else statusSentence of its status.
std::string productStatusSentence(int productCode);
// The product's display name in the log and on the first page:
// "System Configuration", "Ardox", "Veltrano", "KLD", "FDX", "PVX".
std::string productDisplayName(int productCode);

}  // namespace vr
