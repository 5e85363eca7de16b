#include "billing/xbpso.h"

namespace vr {

VR_IMPLEMENT_SERIAL(PsoRule, VrObject, 1)
VR_IMPLEMENT_SERIAL(PsoPaid, VrObject, 1)

void PsoRule::Serialize(VrArchive& ar) {
  VR_TRACE("PsoRule::Serialize");
  if (ar.IsStoring()) {
    ar << text;
    ar << intValue;
  } else {
    ar >> text;
    ar >> intValue;
  }
  numberValue.serialize(ar);
  date1.serialize(ar);
  date2.serialize(ar);
  amount1.serialize(ar);
  amount2.serialize(ar);
}

void PsoPaid::Serialize(VrArchive& ar) {
  VR_TRACE("PsoPaid::Serialize");
  rule.Serialize(ar);
  paidAmount.serialize(ar);
}

void linkBillingRuleClasses() {
  // Naming the class records keeps this object file, and with it their
  // registration, in every program that starts the billing library.
  (void)VR_RUNTIME_CLASS(PsoRule);
  (void)VR_RUNTIME_CLASS(PsoPaid);
}

}  // namespace vr
