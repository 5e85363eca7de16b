// What case management asks of billing, installed by billing at start-up
// (the two libraries do not link each other; whoever links both has both
// halves). Header only: the one instance lives in this inline function.
//
//   openArchFile: billing's archive "axarch" opened without a client file,
//     owned by the caller; case management's catch-up reads archived fees
//     and costs (pending kind "6") through it. Empty: billing is absent.
//   deleteCase: billing's delete of a client for a case delete, answering 1
//     deleted, 0 not deleted (reported to the user by billing). Empty: no
//     billing client to delete.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

namespace vr {

class CtFileObj;

struct VLBillingPartner {
  std::function<CtFileObj*()> openArchFile;
  std::function<int(const std::string& clientId)> deleteCase;
};

inline VLBillingPartner& vlBillingPartner() {
  static VLBillingPartner p;
  return p;
}

}  // namespace vr
