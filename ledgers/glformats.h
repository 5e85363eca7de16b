// The number formats of the accounting products that the shared data layer
// depends on: the general-ledger account format (read from the current
// ledger client's log file) and the accounts-payable vendor format (read
// from the accounts-payable settings). A format number's integer part is the
// width of the number's text including its point, its first decimal digit
// the number of decimal places (6.2: width 6, 2 decimals).
//
// The readers of those files hand the number they read to these functions,
// which keep it and set the process-wide format of KLDAccountObject and
// VendorObject (data/vrfmtid.h). Main thread only.
#pragma once

namespace vr {

// The format numbers as last applied (0.0 until then).
double glAccountFormat();
double apVendorFormat();

void applyGLAccountFormat(double formatNo);
void applyAPVendorFormat(double formatNo);

}  // namespace vr
