// Amount values: MoneyObject for money amounts (arithmetic rounds to cents,
// magnitudes below amountEpsilon count as zero) and RndDbl for other numbers
// held as doubles, with the rounding routines every amount goes through.
//
// Both classes hold an 8-byte IEEE double through a pointer that every
// constructor points at the object's own value; bind() points it at a double
// stored elsewhere (a record buffer field, say), so the object reads and
// writes that double. A value is used by one thread at a time.
#pragma once

#include "core/vrdate.h"

namespace vr {

// Two amounts are equal when their difference is below this; an amount is
// zero when its magnitude is below it.
inline constexpr double amountEpsilon = 0.00001;
// A divisor whose magnitude is below this counts as zero.
inline constexpr double divisionEpsilon = 0.000000001;

// Rounds to two decimals, halves away from zero (with amountEpsilon of
// tolerance for representation error); zero, negative zero included, and
// anything that rounds to zero give +0.0.
double roundToCents(double x);
// Rounds to a whole number on the first decimal digit only (2.45 -> 2,
// 2.5 -> 3, -2.5 -> -3).
double roundToWhole(double x);

class MoneyObject : public BaseValueObject {
 public:
  MoneyObject();  // 0.0
  explicit MoneyObject(double value);
  MoneyObject(const MoneyObject& other);             // a new, unbound copy of the value
  MoneyObject& operator=(const MoneyObject& other);  // assigns the value, keeps the binding
  ~MoneyObject() override;

  // Reads and writes through *where from now on. REQUIRES: where outlives
  // the object or the next bind().
  void bind(double* where) { value_ = where; }
  double raw() const { return *value_; }   // the bound value as stored
  void setRaw(double v) { *value_ = v; }

  // The bound value, or 0.0 when its magnitude is below amountEpsilon.
  operator double() const;
  // 8 bytes, the IEEE double little-endian.
  void serialize(ValueArchive& ar) override;

 private:
  double own_;
  double* value_;
};

// Each result is roundToCents of the operation on the raw bound values.
MoneyObject operator+(const MoneyObject& a, const MoneyObject& b);
MoneyObject operator-(const MoneyObject& a, const MoneyObject& b);
MoneyObject operator*(const MoneyObject& a, double factor);
// 0.0 when the divisor's magnitude is below divisionEpsilon.
MoneyObject operator/(const MoneyObject& a, double divisor);
// The quotient of two amounts: the divisor taken as stored (not read as zero
// below amountEpsilon), 0.0 when its magnitude is below divisionEpsilon.
MoneyObject operator/(const MoneyObject& a, const MoneyObject& divisor);
MoneyObject abs(const MoneyObject& a);
// Whole-number factors and divisors take the same path (without these, an int
// argument would be ambiguous with the built-in operators on double).
inline MoneyObject operator*(const MoneyObject& a, int factor) { return a * static_cast<double>(factor); }
inline MoneyObject operator/(const MoneyObject& a, int divisor) { return a / static_cast<double>(divisor); }

class RndDbl : public BaseValueObject {
 public:
  explicit RndDbl(double value = 0.0);
  RndDbl(const RndDbl& other);
  RndDbl& operator=(const RndDbl& other);
  ~RndDbl() override;

  void bind(double* where) { value_ = where; }
  double raw() const { return *value_; }
  void setRaw(double v) { *value_ = v; }
  // 8 bytes, the IEEE double little-endian.
  void serialize(ValueArchive& ar) override;

 private:
  double own_;
  double* value_;
};

}  // namespace vr
