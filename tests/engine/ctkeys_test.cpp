// Key forming and the key transform: the engine's stored order (memcmp of
// the engine form) must agree with the program's own comparison of keys in
// program form, segment mode by segment mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/gate/ctkeys.h"

using namespace vr::engine;

namespace {

// The program's comparison of two keys of one index: texts and raw bytes
// byte-wise, serial and signed integers as signed 2- or 4-byte values,
// floating point as doubles.
int programCompare(const KeyLayout& k, const uint8_t* a, const uint8_t* b) {
  int pos = 0;
  for (const KeySegment& s : k.segs) {
    int c = 0;
    switch (s.mode) {
      case SEG_REGULAR:
      case SEG_UPPER:
        c = std::memcmp(a + pos, b + pos, static_cast<size_t>(s.length));
        break;
      case SEG_SERIAL:
      case SEG_SIGNED:
        if (s.length == 2) {
          int16_t x, y;
          std::memcpy(&x, a + pos, 2);
          std::memcpy(&y, b + pos, 2);
          c = x < y ? -1 : x > y;
        } else {
          int32_t x, y;
          std::memcpy(&x, a + pos, 4);
          std::memcpy(&y, b + pos, 4);
          c = x < y ? -1 : x > y;
        }
        break;
      case SEG_FLOAT: {
        double x, y;
        std::memcpy(&x, a + pos, 8);
        std::memcpy(&y, b + pos, 8);
        c = x < y ? -1 : x > y;
        break;
      }
      default:
        ADD_FAILURE() << "mode the program does not compare";
    }
    if (c != 0) return c < 0 ? -1 : 1;
    pos += s.length;
  }
  return 0;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int engineCompare(const KeyLayout& k, std::vector<uint8_t> a, std::vector<uint8_t> b) {
  toEngineForm(k, a.data());
  toEngineForm(k, b.data());
  return sign(std::memcmp(a.data(), b.data(), static_cast<size_t>(k.partLen())));
}

KeyLayout oneSegment(int mode, int length) {
  KeyLayout k;
  k.segs.push_back({0, length, mode});
  k.keyLen = length;
  return k;
}

template <typename T>
std::vector<uint8_t> bytesOf(T v) {
  std::vector<uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

}  // namespace

TEST(EngineKeyTransform, IntegerAndFloatOrderAgreesWithProgramComparison) {
  std::mt19937 rng(42);
  std::vector<int32_t> ints = {0, 1, -1, 2, -2, 127, 128, -128, 255, 256, 65535, -65536,
                               INT32_MAX, INT32_MIN, 2451545 /* a day number */};
  for (int i = 0; i < 40; ++i) ints.push_back(static_cast<int32_t>(rng()));
  for (int mode : {SEG_SIGNED, SEG_SERIAL}) {
    KeyLayout k = oneSegment(mode, 4);
    for (int32_t a : ints)
      for (int32_t b : ints)
        ASSERT_EQ(engineCompare(k, bytesOf(a), bytesOf(b)), programCompare(k, bytesOf(a).data(), bytesOf(b).data()))
            << "mode " << mode << " " << a << " vs " << b;
  }
  KeyLayout k2 = oneSegment(SEG_SIGNED, 2);
  for (int16_t a : {int16_t{0}, int16_t{1}, int16_t{-1}, int16_t{300}, int16_t{-300}, int16_t{32767}, int16_t{-32768}})
    for (int16_t b : {int16_t{0}, int16_t{5}, int16_t{-5}, int16_t{256}, int16_t{-32768}})
      ASSERT_EQ(engineCompare(k2, bytesOf(a), bytesOf(b)), programCompare(k2, bytesOf(a).data(), bytesOf(b).data()));

  std::vector<double> dbls = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1e300, -1e300, 123.45, -123.45, 1e-300, -1e-300};
  KeyLayout kd = oneSegment(SEG_FLOAT, 8);
  for (double a : dbls)
    for (double b : dbls)
      ASSERT_EQ(engineCompare(kd, bytesOf(a), bytesOf(b)), programCompare(kd, bytesOf(a).data(), bytesOf(b).data()))
          << a << " vs " << b;
}

TEST(EngineKeyTransform, UnsignedAndDescendingSegments) {
  KeyLayout ku = oneSegment(SEG_UNSIGNED, 4);
  EXPECT_LT(engineCompare(ku, bytesOf(uint32_t{1}), bytesOf(uint32_t{0x80000000u})), 0);
  EXPECT_GT(engineCompare(ku, bytesOf(uint32_t{256}), bytesOf(uint32_t{255})), 0);
  KeyLayout kdesc = oneSegment(SEG_SIGNED | SEG_DESCENDING, 4);
  EXPECT_GT(engineCompare(kdesc, bytesOf(int32_t{1}), bytesOf(int32_t{2})), 0);
  EXPECT_LT(engineCompare(kdesc, bytesOf(int32_t{5}), bytesOf(int32_t{-5})), 0);
  KeyLayout kfd = oneSegment(SEG_FLOAT | SEG_DESCENDING, 8);
  EXPECT_GT(engineCompare(kfd, bytesOf(-2.0), bytesOf(3.0)), 0);
}

TEST(EngineKeyForm, TextSegmentsUpperCasedCutAndZeroFilled) {
  // Record: 10-byte header, text 13 at 10, then a variable part of two texts.
  std::vector<uint8_t> rec(23, 0);
  std::memcpy(rec.data() + 10, "smith\0XYZ", 9);  // bytes after the NUL are noise
  std::string var = std::string("first memo") + '\0' + "second" + '\0';
  rec.insert(rec.end(), var.begin(), var.end());

  KeyLayout k;
  k.segs = {{10, 13, SEG_UPPER}, {1, 4, SEG_VUPPER}, {10, 3, SEG_REGULAR}};
  k.keyLen = 20;
  ASSERT_TRUE(k.valid());
  std::vector<uint8_t> key(20, 0xEE);
  ASSERT_TRUE(formKey(k, rec.data(), rec.size(), 23, key.data()));
  EXPECT_EQ(std::memcmp(key.data(), "SMITH\0\0\0\0\0\0\0\0", 13), 0);  // noise after NUL dropped
  EXPECT_EQ(std::memcmp(key.data() + 13, "SECO", 4), 0);               // the segment's full width
  EXPECT_EQ(std::memcmp(key.data() + 17, "smi", 3), 0);                 // mode 0: raw bytes

  // A program-built key (lower case, zero-padded) transforms to the same
  // engine form as the formed key.
  std::vector<uint8_t> programKey(20, 0);
  std::memcpy(programKey.data(), "Smith", 5);
  std::memcpy(programKey.data() + 13, "seco", 4);
  std::memcpy(programKey.data() + 17, "smi", 3);
  toEngineForm(k, key.data());
  toEngineForm(k, programKey.data());
  EXPECT_EQ(key, programKey);
}

TEST(EngineKeyForm, TextFillingTheWholeSegmentKeepsEveryCharacter) {
  // A text field whose value fills its width has no NUL: its last byte is
  // part of the key, so two texts that differ only there get two keys.
  struct Case {
    int mode, width;
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {SEG_UPPER, 13, "ABCDEFGHIJKLM", "ABCDEFGHIJKLN", false},
      {SEG_UPPER, 13, "ABCDEFGHIJKLM", "abcdefghijklm", true},  // ASCII case is not compared
      {SEG_UPPER, 8, "SMITHSON", "SMITHSOX", false},           // a segment shorter than its field
      {SEG_UPPER, 1, "Y", "N", false},
      {SEG_UPPER, 1, "y", "Y", true},
      {SEG_UPPER, 4, "\xE4" "BC", "\xC4" "BC", false},              // bytes beyond ASCII are kept as they are
      {SEG_VUPPER, 4, "ABCD", "ABCE", false},
      {SEG_VUPPER, 4, "ABCDxx", "ABCDyy", true},                // a longer text is cut at the width
  };
  for (const Case& c : cases) {
    KeyLayout k;
    k.keyLen = c.width;
    k.segs = {{(c.mode == SEG_VUPPER) ? 0 : 10, c.width, c.mode}};
    ASSERT_TRUE(k.valid());
    auto keyOf = [&](const char* text) {
      std::vector<uint8_t> rec(10 + 13, 0);
      if (c.mode == SEG_VUPPER) {
        size_t n = std::strlen(text) + 1;
        rec.resize(23 + n);
        std::memcpy(rec.data() + 23, text, n);
      } else {
        std::memcpy(rec.data() + 10, text, std::min<size_t>(std::strlen(text), 13));
      }
      std::vector<uint8_t> key(static_cast<size_t>(c.width), 0xEE);
      EXPECT_TRUE(formKey(k, rec.data(), rec.size(), 23, key.data()));
      toEngineForm(k, key.data());
      return key;
    };
    EXPECT_EQ(keyOf(c.a) == keyOf(c.b), c.same) << c.a << " / " << c.b << " width " << c.width;
  }
}

TEST(EngineKeyForm, SegmentBeyondTheRecordIsRefused) {
  KeyLayout k = oneSegment(SEG_SIGNED, 4);
  k.segs[0].offset = 8;
  std::vector<uint8_t> rec(10, 0), key(4);
  EXPECT_FALSE(formKey(k, rec.data(), rec.size(), rec.size(), key.data()));
}

TEST(EngineKeyLayout, ValidityChecks) {
  KeyLayout k = oneSegment(SEG_UPPER, 13);
  k.duplicates = true;
  k.suffixLen = 4;
  k.keyLen = 17;
  EXPECT_TRUE(k.valid());
  k.keyLen = 16;  // no room for the position suffix
  EXPECT_FALSE(k.valid());
  KeyLayout bad = oneSegment(6, 4);  // mode 6 does not exist
  EXPECT_FALSE(bad.valid());
  KeyLayout many = oneSegment(SEG_REGULAR, 1);
  for (int i = 0; i < 7; ++i) many.segs.push_back({0, 1, SEG_REGULAR});
  many.keyLen = 8;
  EXPECT_FALSE(many.valid());
}

#include "engine/gate/ctengine.h"

TEST(EngineFileDesc, StoredDescriptionRoundTripsAndDamageIsRefused) {
  FileDesc d;
  d.name = "client";
  d.recLen = 41;
  d.dataExt = 16384;
  d.dataMode = 0x35;
  d.indexExt = 8192;
  d.indexMode = 0x8030;
  d.large = true;
  IndexDesc x;
  x.keyLen = 21;
  x.dup = true;
  x.segs = {{10, 13, SEG_UPPER}};
  d.indexes.push_back(x);
  std::string bytes = d.serialize();
  FileDesc back;
  ASSERT_TRUE(FileDesc::parse(bytes, back));
  EXPECT_EQ(back.name, "client");
  EXPECT_TRUE(back.large);
  ASSERT_EQ(back.indexes.size(), 1u);
  EXPECT_EQ(back.indexes[0].segs[0].mode, SEG_UPPER);
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(FileDesc::parse(bytes.substr(0, n), back)) << n;
  EXPECT_FALSE(FileDesc::parse(bytes + "x", back));
  // Any single damaged byte either still describes a sound file or is refused.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::string bad = bytes;
    bad[n] = static_cast<char>(bad[n] ^ 0x5A);
    FileDesc out;
    if (FileDesc::parse(bad, out)) {
      for (const IndexDesc& i : out.indexes) {
        KeyLayout k;
        k.segs = i.segs;
        k.keyLen = i.keyLen;
        k.duplicates = i.dup;
        k.suffixLen = i.dup ? (out.large ? 8 : 4) : 0;
        EXPECT_TRUE(k.valid()) << n;
      }
    }
  }
}
