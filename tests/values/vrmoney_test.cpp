/*
 * Checks cent and whole-unit rounding, the MoneyObject built on it, and the eight-byte stored form
 * of MoneyObject and RndDbl. Comparisons are exact, without a tolerance, so a result must be the
 * same double as the literal. Signed zero gets separate signbit checks because -0.0 == 0.0 holds.
 * Serialization runs through a small in-memory archive that stands in for a real one.
 */
#include "core/vrmoney.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vr {
namespace {

// Write appends to bytes, and read copies from pos and moves it on. The tests fill or inspect
// bytes directly, and storing_ alone tells serialize which direction to take.
class BytesArchive : public ValueArchive {
 public:
  explicit BytesArchive(bool storing) : storing_(storing) {}
  bool isStoring() const override { return storing_; }
  void write(const void* data, size_t n) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  }
  size_t read(void* data, size_t n) override {
    // A read past the end is cut to what is left, so pos stays within the size and the unsigned
    // subtraction does not wrap.
    if (n > bytes.size() - pos) n = bytes.size() - pos;
    std::memcpy(data, bytes.data() + pos, n);
    pos += n;
    return n;
  }
  std::vector<uint8_t> bytes;
  size_t pos = 0;

 private:
  bool storing_;
};

struct RoundCase {
  double in;
  double out;
};

// Ties follow the decimal value: the double for 2.675 lies slightly below it, yet -2.675 must give
// -2.68.
TEST(AmountRoundingTest, RoundToCentsHalvesAwayFromZero) {
  const RoundCase cases[] = {
      {1234.565, 1234.57}, {-0.005, -0.01},   {0.004, 0.0},          {0.005, 0.01},
      {0.125, 0.13},       {-2.675, -2.68},   {2.345, 2.35},         {1.0, 1.0},
      {-19.999, -20.0},    {1e-12, 0.0},      {21474836.475, 21474836.48},
      {9.87654321e13, 98765432100000.0},
  };
  for (const RoundCase& c : cases) EXPECT_EQ(roundToCents(c.in), c.out) << c.in;
  // Zero of either sign, and what rounds to zero, come back as +0.0.
  for (double z : {0.0, -0.0, -0.004, 0.0049}) {
    EXPECT_EQ(roundToCents(z), 0.0) << z;
    EXPECT_FALSE(std::signbit(roundToCents(z))) << z;
  }
}

// 2.45 must give 2: rounding to 2.5 first and then to a whole number would wrongly give 3.
TEST(AmountRoundingTest, RoundToWholeLooksAtFirstDecimalOnly) {
  const RoundCase cases[] = {
      {2.45, 2.0}, {2.5, 3.0}, {-2.5, -3.0}, {2.95, 3.0}, {0.4, 0.0}, {1.99999999, 2.0}, {-0.49, 0.0}, {7.0, 7.0},
  };
  for (const RoundCase& c : cases) EXPECT_EQ(roundToWhole(c.in), c.out) << c.in;
}

// Converting to double hides magnitudes below 0.00001, and the limit itself is still visible;
// raw() shows the stored value.
TEST(MoneyObjectTest, TinyAmountsReadAsZero) {
  EXPECT_EQ(static_cast<double>(MoneyObject(0.000009)), 0.0);
  EXPECT_EQ(static_cast<double>(MoneyObject(-0.000009)), 0.0);
  EXPECT_EQ(static_cast<double>(MoneyObject(-0.00001)), -0.00001);
  EXPECT_EQ(static_cast<double>(MoneyObject(0.00001)), 0.00001);
  EXPECT_EQ(static_cast<double>(MoneyObject()), 0.0);
  double blank = -0.0;  // a blank amount field
  MoneyObject m;
  m.bind(&blank);
  EXPECT_EQ(static_cast<double>(m), 0.0);
  EXPECT_FALSE(std::signbit(static_cast<double>(m)));
  EXPECT_TRUE(std::signbit(m.raw()));  // the stored bytes are left as they are
}

TEST(MoneyObjectTest, ArithmeticRoundsToCents) {
  EXPECT_EQ((MoneyObject(0.1) + MoneyObject(0.2)).raw(), 0.30);
  EXPECT_EQ((MoneyObject(10.00) / 3.0).raw(), 3.33);
  EXPECT_EQ((MoneyObject(-10.00) / 3.0).raw(), -3.33);
  EXPECT_EQ((MoneyObject(1.005) * 1.0).raw(), 1.01);
  EXPECT_EQ((MoneyObject(0.3) - MoneyObject(0.1)).raw(), 0.2);
  // A divisor very close to zero counts as zero and gives 0.0, whereas -0.000000001 still divides:
  // 5 / -1e-9 is -5000000000.
  EXPECT_EQ((MoneyObject(5.0) / 0.0000000005).raw(), 0.0);
  EXPECT_EQ((MoneyObject(5.0) / 0.0).raw(), 0.0);
  EXPECT_EQ((MoneyObject(5.0) / -0.000000001).raw(), -5000000000.0);
  EXPECT_EQ(abs(MoneyObject(-2.345)).raw(), 2.35);
  EXPECT_EQ((MoneyObject(10.00) / 3).raw(), 3.33);
  EXPECT_EQ((MoneyObject(1.005) * 1).raw(), 1.01);
  EXPECT_EQ((MoneyObject(7.0) / 0).raw(), 0.0);
  // The arithmetic reads raw values: two tiny amounts that each read as zero
  // still add up.
  EXPECT_EQ((MoneyObject(0.004) + MoneyObject(0.004)).raw(), 0.01);
  MoneyObject negZero(-0.0);
  EXPECT_FALSE(std::signbit((negZero + negZero).raw()));
}

// After bind, assignment writes through to the field, so the field must outlive its use. A copy
// gets its own storage, and changing it leaves the field alone.
TEST(MoneyObjectTest, BindingAndCopies) {
  double field = 12.5;
  MoneyObject m;
  m.bind(&field);
  m = MoneyObject(3.25);
  EXPECT_EQ(field, 3.25);
  MoneyObject copy(m);
  copy.setRaw(9.0);
  EXPECT_EQ(field, 3.25);
}

TEST(MoneyObjectTest, SerializesEightBytesLittleEndian) {
  MoneyObject m(1.5);
  BytesArchive out(true);
  m.serialize(out);
  // 1.5 is 0x3FF8000000000000 as an IEEE double, written low byte first.
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}));

  BytesArchive in(false);
  in.bytes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};  // negative zero survives loading
  m.serialize(in);
  EXPECT_TRUE(std::signbit(m.raw()));
  EXPECT_EQ(m.raw(), 0.0);

  RndDbl r(-2.0);
  BytesArchive rout(true);
  r.serialize(rout);
  EXPECT_EQ(rout.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x00, 0xC0}));
  RndDbl back;
  BytesArchive rin(false);
  rin.bytes = rout.bytes;
  back.serialize(rin);
  EXPECT_EQ(back.raw(), -2.0);
}

}  // namespace
}  // namespace vr
