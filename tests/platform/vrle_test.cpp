/*
 * Checks the le:: helpers that store integers with the low byte first, whatever the byte order of
 * the machine. Values are written to raw memory and read back, read with a sign, and appended to
 * strings and byte vectors, each time against bytes spelled out by hand.
 */
#include "platform/vrle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vr {
namespace {

// Every width written at an odd offset reads back the same, with the low
// byte first and the bytes around it untouched.
TEST(LittleEndian, WritesLowByteFirstAtAnyOffsetAndReadsItBack) {
  struct Case {
    int width;
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {2, 0x1234u, {0x34, 0x12}},
      {2, 0xFFFEu, {0xFE, 0xFF}},
      {4, 0x12345678u, {0x78, 0x56, 0x34, 0x12}},
      {4, 0x80000001u, {0x01, 0x00, 0x00, 0x80}},
      {8, 0x0102030405060708ull, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {8, 0xFF00000000000080ull, {0x80, 0, 0, 0, 0, 0, 0, 0xFF}},
  };
  for (const Case& c : cases) {
    // The filler 0xAA makes a write outside the value visible. Twelve bytes leave room for the
    // widest value and a filler byte on both sides.
    std::vector<uint8_t> buf(12, 0xAA);
    // Starting one byte in gives an odd address relative to the buffer, so the helpers cannot
    // count on alignment.
    uint8_t* at = buf.data() + 1;
    uint64_t back = 0;
    if (c.width == 2) {
      le::put16(at, static_cast<uint16_t>(c.value));
      back = le::get16(at);
    } else if (c.width == 4) {
      le::put32(at, static_cast<uint32_t>(c.value));
      back = le::get32(at);
    } else {
      le::put64(at, c.value);
      back = le::get64(at);
    }
    EXPECT_EQ(std::vector<uint8_t>(at, at + c.width), c.bytes) << c.width << " " << c.value;
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[static_cast<size_t>(1 + c.width)], 0xAA);
  }
}

// The same bytes give -2 at all three widths. In the second array the top bit is clear, so 0x7FFF
// stays 32767.
TEST(LittleEndian, SignedReadsKeepTheSign) {
  const uint8_t minus2[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(le::getI16(minus2), -2);
  EXPECT_EQ(le::getI32(minus2), -2);
  EXPECT_EQ(le::getI64(minus2), -2);
  const uint8_t plus[4] = {0xFF, 0x7F, 0x00, 0x00};
  EXPECT_EQ(le::getI16(plus), 32767);
  EXPECT_EQ(le::getI32(plus), 32767);
}

TEST(LittleEndian, AppendsToStringsAndByteVectors) {
  std::string s = "x";
  le::append16(s, 0x0201);
  le::append32(s, 0x06050403u);
  le::append64(s, 0x0E0D0C0B0A090807ull);
  // None of the appended bytes is zero, so the literal is not cut short when it is made into a
  // string.
  EXPECT_EQ(s, std::string("x\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"));
  std::vector<uint8_t> v;
  le::append32(v, 0xCAFEBABEu);
  EXPECT_EQ(v, (std::vector<uint8_t>{0xBE, 0xBA, 0xFE, 0xCA}));
  EXPECT_EQ(le::get32(v.data()), 0xCAFEBABEu);
}

}  // namespace
}  // namespace vr
