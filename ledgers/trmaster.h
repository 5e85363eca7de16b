// What the mirrored billing client file asks of trust accounting: when a
// client's alpha-search text changes, every trust master record of that client
// takes the new text. The trust product installs the operation with its
// master file; while it is absent there are no trust master records to fix.
#pragma once

#include <string>

namespace vr {

// Gives every trust master record of clientId the alpha-search text
// (stored padded to the field length), locking each record while it is
// written. Returns the number of records changed.
using TrustAlphaSearchFixFn = int (*)(const std::string& clientId, const std::string& alphaSearch);
void setTrustAlphaSearchFix(TrustAlphaSearchFixFn fn);
int fixTrustAlphaSearch(const std::string& clientId, const std::string& alphaSearch);

}  // namespace vr
