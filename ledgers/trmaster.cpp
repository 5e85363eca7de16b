/*
 * Passes trust alpha search fixes to a registered function, and answers 0 while none is set.
 */
#include "ledgers/trmaster.h"

namespace vr {

namespace {
TrustAlphaSearchFixFn alphaFix = nullptr;
}

void setTrustAlphaSearchFix(TrustAlphaSearchFixFn fn) { alphaFix = fn; }

int fixTrustAlphaSearch(const std::string& clientId, const std::string& alphaSearch) {
  return alphaFix != nullptr ? alphaFix(clientId, alphaSearch) : 0;
}

}  // namespace vr
