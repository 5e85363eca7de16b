/*
 * Rounds money amounts and moves doubles through an archive as eight bytes. The arithmetic
 * operators compute on the stored values without the near-zero cut of the conversion to double,
 * then let roundToCents settle the result. Both value classes work through a pointer, so a copy
 * starts on its own double while an assignment writes into whatever the target is bound to.
 */
#include "core/vrmoney.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/vrtrace.h"

namespace vr {

namespace {

// Shifting fixes the byte order whatever the machine's own is: 1.0, with the bits
// 0x3FF0000000000000, goes out as six zero bytes, then F0 3F.
void storeDouble(ValueArchive& ar, double* where) {
  uint64_t bits;
  std::memcpy(&bits, where, 8);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  ar.write(bytes, 8);
}

// On a short count *where keeps its old value.
void loadDouble(ValueArchive& ar, double* where) {
  uint8_t bytes[8] = {};
  if (ar.read(bytes, 8) != 8) return;  // the archive reports its own short read
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  std::memcpy(where, &bits, 8);
}

}  // namespace

// 1.005 * 100 comes out just under 100.5; the added epsilon lifts the sum past 101, so the result
// is 1.01.
double roundToCents(double x) {
  VR_TRACE("roundToCents");
  if (x == 0.0) return 0.0;
  // The integer part is taken in floating point: amounts far above the range
  // of a 32-bit integer round as well as small ones.
  double c = std::trunc(std::fabs(x) * 100.0 + 0.5 + amountEpsilon);
  // c is a whole number of cents, so this catches c == 0: -0.004 truncates 0.90001 to 0 and
  // returns +0.0 rather than -0.0.
  if (c < amountEpsilon) return 0.0;
  double r = c / 100.0;
  return x < 0 ? -r : r;
}

// Cuts to tenths before rounding: 2.49 becomes 2.4, then 2.9 truncates to 2. The small addend
// keeps a tenth stored slightly low from falling to the one below.
double roundToWhole(double x) {
  VR_TRACE("roundToWhole");
  double t = std::trunc(std::fabs(x) * 10.0 + 0.00001) / 10.0;
  double w = std::trunc(t + 0.5);
  return x < 0 ? -w : w;
}

MoneyObject::MoneyObject() : own_(0.0), value_(&own_) {}
MoneyObject::MoneyObject(double value) : own_(value), value_(&own_) {}
// Copying other's pointer instead would tie the new object to other's storage.
MoneyObject::MoneyObject(const MoneyObject& other) : BaseValueObject(), own_(*other.value_), value_(&own_) {}
MoneyObject& MoneyObject::operator=(const MoneyObject& other) {
  *value_ = *other.value_;
  return *this;
}
MoneyObject::~MoneyObject() = default;

MoneyObject::operator double() const {
  VR_TRACE("MoneyObject::operator double");
  double v = *value_;
  if (v >= amountEpsilon || v <= -amountEpsilon) return v;
  return 0.0;
}

void MoneyObject::serialize(ValueArchive& ar) {
  VR_TRACE("MoneyObject::serialize");
  if (ar.isStoring())
    storeDouble(ar, value_);
  else
    loadDouble(ar, value_);
}

MoneyObject operator+(const MoneyObject& a, const MoneyObject& b) {
  VR_TRACE("operator+(MoneyObject,MoneyObject)");
  return MoneyObject(roundToCents(a.raw() + b.raw()));
}

MoneyObject operator-(const MoneyObject& a, const MoneyObject& b) {
  VR_TRACE("operator-(MoneyObject,MoneyObject)");
  return MoneyObject(roundToCents(a.raw() - b.raw()));
}

MoneyObject operator*(const MoneyObject& a, double factor) {
  VR_TRACE("operator*(MoneyObject,double)");
  return MoneyObject(roundToCents(a.raw() * factor));
}

MoneyObject operator/(const MoneyObject& a, double divisor) {
  VR_TRACE("operator/(MoneyObject,double)");
  if (std::fabs(divisor) < divisionEpsilon) return MoneyObject(0.0);
  return MoneyObject(roundToCents(a.raw() / divisor));
}

MoneyObject operator/(const MoneyObject& a, const MoneyObject& divisor) { return a / divisor.raw(); }

MoneyObject abs(const MoneyObject& a) {
  VR_TRACE("abs(MoneyObject)");
  return MoneyObject(roundToCents(std::fabs(a.raw())));
}

RndDbl::RndDbl(double value) : own_(value), value_(&own_) {}
RndDbl::RndDbl(const RndDbl& other) : BaseValueObject(), own_(*other.value_), value_(&own_) {}
RndDbl& RndDbl::operator=(const RndDbl& other) {
  *value_ = *other.value_;
  return *this;
}
RndDbl::~RndDbl() = default;

void RndDbl::serialize(ValueArchive& ar) {
  VR_TRACE("RndDbl::serialize");
  if (ar.isStoring())
    storeDouble(ar, value_);
  else
    loadDouble(ar, value_);
}

}  // namespace vr
