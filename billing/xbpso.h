// Two serializable rule records of the billing library, PsoRule and PsoPaid:
// framework objects creatable by class name whose archive form is fixed.
// Nothing else in the program makes them; their class records are kept
// linked in by linkBillingRuleClasses().
#pragma once

#include <cstdint>
#include <string>

#include "core/vrdate.h"
#include "core/vrmoney.h"
#include "core/vrobject.h"

namespace vr {

class PsoRule : public VrObject {
  VR_DECLARE_SERIAL(PsoRule)
 public:
  PsoRule() = default;
  // text (archive string), intValue (4 bytes), numberValue (8), date1 and
  // date2 (4 each), amount1 and amount2 (8 each); shortValue and byteValue
  // are not stored.
  void Serialize(VrArchive& ar) override;

  RndDbl numberValue;
  DateObject date1;
  DateObject date2;
  MoneyObject amount1;
  MoneyObject amount2;
  std::string text;
  int32_t intValue = 0;
  int16_t shortValue = 0;
  uint8_t byteValue = 0;
};

class PsoPaid : public VrObject {
  VR_DECLARE_SERIAL(PsoPaid)
 public:
  PsoPaid() = default;
  // The rule, then the paid amount (8 bytes).
  void Serialize(VrArchive& ar) override;

  PsoRule rule;
  MoneyObject paidAmount;
};

// Referenced at start-up so that the two class records are registered.
void linkBillingRuleClasses();

}  // namespace vr
