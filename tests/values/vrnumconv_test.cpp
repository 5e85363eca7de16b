/*
 * Checks conversion between IEEE doubles and the eight-byte mbf form, then the helpers that fill
 * fixed-width text fields and integer arrays. The tests pin down a layout with the exponent in the
 * last byte, the sign in the top bit of the byte before it and the fraction below that. Both
 * converters return 0 for an exact result and 1 when something was lost or did not fit. Buffers
 * are filled with a marker first, so bytes left unwritten or written past the end become visible.
 */
#include "data/vrnumconv.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace vr {
namespace {

using Bytes = std::array<uint8_t, 8>;

Bytes bytesOf(double d) {
  Bytes b;
  std::memcpy(b.data(), &d, 8);  // the host is little-endian, like the stored format
  return b;
}

double doubleOf(const Bytes& b) {
  double d;
  std::memcpy(&d, b.data(), 8);
  return d;
}

struct MbfCase {
  Bytes mbf;
  double value;
  int result;
};

// The value is 1.fraction times 2^(last byte - 129). For 10.0, 0x84 is 132, giving 2^3, and 0x20
// is a fraction of 1/4: 1.25 * 8 = 10.
TEST(MbfTest, ToDoubleFromKnownBytes) {
  const MbfCase cases[] = {
      {{0, 0, 0, 0, 0, 0, 0x00, 0x81}, 1.0, 0},
      {{0, 0, 0, 0, 0, 0, 0x80, 0x81}, -1.0, 0},
      {{0, 0, 0, 0, 0, 0, 0x20, 0x84}, 10.0, 0},
      {{0, 0, 0, 0, 0, 0, 0x00, 0x80}, 0.5, 0},
      {{0, 0, 0, 0, 0, 0, 0x40, 0x82}, 3.0, 0},
      {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0x00}, 0.0, 0},  // exponent 0 is zero
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0.0, 0},
  };
  for (const MbfCase& c : cases) {
    Bytes out;
    out.fill(0xAA);
    EXPECT_EQ(mbfToDouble(c.mbf.data(), out.data()), c.result);
    EXPECT_EQ(doubleOf(out), c.value);
    if (c.value == 0.0) {
      // Comparing bytes is needed because -0.0 equals 0.0; even with the sign bit set in the
      // input, the output must be all zero bytes.
      EXPECT_EQ(out, Bytes{}) << "zero is +0.0";
    }
  }
}

// The stored fraction has 55 bits and a double has 52, so the lowest three are dropped, not
// rounded. The result 1 reports the loss, and the truncated value is still written.
TEST(MbfTest, ToDoubleTruncatesTheThreeLowestBits) {
  for (uint8_t low : {1, 2, 4, 7}) {
    Bytes mbf = {low, 0, 0, 0, 0, 0, 0x00, 0x81};
    Bytes out;
    EXPECT_EQ(mbfToDouble(mbf.data(), out.data()), 1) << int(low);
    EXPECT_EQ(doubleOf(out), 1.0);
  }
  Bytes mbf = {0x08, 0, 0, 0, 0, 0, 0x00, 0x81};  // the lowest bit that fits
  Bytes out;
  EXPECT_EQ(mbfToDouble(mbf.data(), out.data()), 0);
  EXPECT_EQ(doubleOf(out), 1.0 + std::ldexp(1.0, -52));
}

// Runs from 2^-128 at exponent 1 to 2^126 at 255, all within the normal range of a double, so no
// case may lose anything.
TEST(MbfTest, ToDoubleCoversEveryExponent) {
  for (int e = 1; e <= 255; ++e) {
    Bytes mbf = {0x08, 0, 0, 0, 0, 0, 0xC0, static_cast<uint8_t>(e)};  // -(1 + 1/2 + 2^-52) * 2^(e-129)
    Bytes out;
    ASSERT_EQ(mbfToDouble(mbf.data(), out.data()), 0);
    EXPECT_EQ(doubleOf(out), -std::ldexp(1.5 + std::ldexp(1.0, -52), e - 129)) << e;
  }
}

// The two directions cover different ranges: mbfToDouble reads a stored 0.5, but doubleToMbf
// returns 1 for it and writes zero bytes. Magnitudes from 2^127 up, infinity and NaN also return
// 1.
TEST(MbfTest, FromDoubleWritesKnownBytes) {
  struct Case {
    double value;
    Bytes mbf;
    int result;
  } cases[] = {
      {1.0, {0, 0, 0, 0, 0, 0, 0x00, 0x81}, 0},
      {-1.0, {0, 0, 0, 0, 0, 0, 0x80, 0x81}, 0},
      {10.0, {0, 0, 0, 0, 0, 0, 0x20, 0x84}, 0},
      {1.0 + std::ldexp(1.0, -52), {0x08, 0, 0, 0, 0, 0, 0x00, 0x81}, 0},
      {0.0, {}, 0},
      {0.5, {}, 1},
      {-0.5, {0, 0, 0, 0, 0, 0, 0x80, 0x00}, 1},   // only the sign bit
      {-0.0, {0, 0, 0, 0, 0, 0, 0x80, 0x00}, 1},   // negative zero is not all-zero bytes
      {std::ldexp(1.0, 127), {}, 1},
      {std::numeric_limits<double>::infinity(), {}, 1},
      {std::numeric_limits<double>::quiet_NaN(), {}, 1},
  };
  for (const auto& c : cases) {
    Bytes in = bytesOf(c.value);
    Bytes out;
    out.fill(0xAA);
    EXPECT_EQ(doubleToMbf(in.data(), out.data()), c.result) << c.value;
    EXPECT_EQ(out, c.mbf) << c.value;
  }
}

TEST(MbfTest, RoundTripIsExactFromOneUpToTwoTo127) {
  std::mt19937_64 rng(20091214);
  for (int i = 0; i < 20000; ++i) {
    // The shift leaves 52 random bits, a full double fraction, and the exponent runs from 0 to
    // 126, so the magnitude lies in [1, 2^127).
    double magnitude = std::ldexp(1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52), static_cast<int>(rng() % 127));
    double value = (rng() & 1) ? -magnitude : magnitude;
    Bytes in = bytesOf(value), mbf, back;
    ASSERT_EQ(doubleToMbf(in.data(), mbf.data()), 0) << value;
    ASSERT_EQ(mbfToDouble(mbf.data(), back.data()), 0) << value;
    ASSERT_EQ(back, in) << value;
  }
  // The largest double below 2^127 has exponent 126, and 126 + 129 = 255 fills the exponent byte.
  double largest = std::nextafter(std::ldexp(1.0, 127), 0.0);
  Bytes in = bytesOf(largest), mbf, back;
  EXPECT_EQ(doubleToMbf(in.data(), mbf.data()), 0);
  EXPECT_EQ(mbf[7], 0xFF);
  EXPECT_EQ(mbfToDouble(mbf.data(), back.data()), 0);
  EXPECT_EQ(doubleOf(back), largest);
}

// Text too long for the width is cut on the right: 1234 in three columns gives "123". 70000 wraps
// to 70000 - 65536 = 4464 before it is formatted.
TEST(FixedWidthFieldTest, IntToZeroPadded) {
  struct Case {
    int value;
    int width;
    const char* text;
  } cases[] = {
      {5, 3, "005"}, {1234, 3, "123"}, {0, 2, "00"}, {-5, 3, "-00"}, {-5, 4, "-000"},  // the sign takes a column: the last digit is cut
      {70000, 5, "04464"},  // taken as a 16-bit integer
      {32767, 5, "32767"},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    intToZeroPadded(buf, c.value, c.width);
    EXPECT_EQ(std::string(buf, c.width), c.text) << c.value;
    EXPECT_EQ(buf[c.width], '#') << "no terminator";
  }
}

// A width of 0 means the width is in a byte stored next to the text: before the source for
// padCopy, before the destination for trimCopy. padCopy writes exactly the width with no
// terminator, while trimCopy drops trailing blanks and adds a NUL.
TEST(FixedWidthFieldTest, PadCopyAndTrimCopy) {
  char dst[16];
  std::memset(dst, '#', sizeof dst);
  padCopy(dst, "AB", 6);
  EXPECT_EQ(std::string(dst, 7), "AB    #");
  std::memset(dst, '#', sizeof dst);
  padCopy(dst, "ABCDEFGH", 4);
  EXPECT_EQ(std::string(dst, 5), "ABCD#");
  char counted[] = {3, 'x', 'y', '\0'};  // the width stored just before the text
  std::memset(dst, '#', sizeof dst);
  padCopy(dst, counted + 1, 0);
  EXPECT_EQ(std::string(dst, 4), "xy #");

  std::memset(dst, '#', sizeof dst);
  trimCopy(dst, "AB   ", 5);
  EXPECT_STREQ(dst, "AB");
  EXPECT_EQ(dst[6], '#');  // length + 1 bytes at most
  char field[8] = {4, '#', '#', '#', '#', '#', '#', '#'};  // the length stored just before the destination
  // The stored 4 limits the copy to "Q R ", which is trimmed to "Q R"; the byte at index 6 lies
  // beyond those four characters and the NUL.
  trimCopy(field + 1, "Q R xyz", 0);
  EXPECT_STREQ(field + 1, "Q R");
  EXPECT_EQ(field[6], '#');

  int32_t ints[4] = {1, 2, 3, 4};
  zeroFillInts(ints, 3);
  EXPECT_EQ(ints[0] + ints[1] + ints[2], 0);
  EXPECT_EQ(ints[3], 4);
}

}  // namespace
}  // namespace vr
