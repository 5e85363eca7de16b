/*
 * Keeps the account and vendor format numbers last applied and passes each on to its object class,
 * so the getters match that class while changes come only through here.
 */
#include "ledgers/glformats.h"

#include "core/vrtrace.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {
double accountFormat = 0.0;
double vendorFormat = 0.0;
}  // namespace

double glAccountFormat() { return accountFormat; }
double apVendorFormat() { return vendorFormat; }

void applyGLAccountFormat(double formatNo) {
  VR_TRACE("applyGLAccountFormat");
  accountFormat = formatNo;
  KLDAccountObject::setStaticVars(formatNo);
}

void applyAPVendorFormat(double formatNo) {
  VR_TRACE("applyAPVendorFormat");
  vendorFormat = formatNo;
  VendorObject::setStaticVars(formatNo);
}

}  // namespace vr
