// Key building and the program's own key comparison (keys in the program's
// form: segments side by side, numbers little-endian, untransformed).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/vrdate.h"
#include "data/vrbuildkey.h"
#include "data/vrfiledef.h"
#include "defs_fixture.h"
#include "platform/vrle.h"

namespace vr {
namespace {

using test::addField;
using Bytes = std::vector<uint8_t>;

// Checks how a key is built segment by segment and how the file definition compares and cleans
// finished keys. Set-up defines four index layouts over one set of fields and computes the offsets
// before the builder is bound to them. The builder is given the address of index, so a test picks
// a layout by assigning index, calling reset and then appending values in segment order. Since one
// builder makes many keys, keyBytes copies each one out before the next reset.
class BuildKeyTest : public test::DefsTest {
 protected:
  void SetUp() override {
    test::DefsTest::SetUp();
    addField(def, "Client_ID", FT_CLIENT_ID);
    addField(def, "When", FT_DATE);
    addField(def, "Count", FT_SHORT);
    addField(def, "Total", FT_LONG);
    addField(def, "Kind", FT_CHARACTER);
    addField(def, "Amount", FT_MONEY);
    addField(def, "Flag", FT_BOOLEAN);
    addField(def, "Notes", FT_MEMO, 300);
    def.addNewIndex(0, "Client/Date");   // 1
    def.addNewIndexSegment("Client_ID", 0, 0);
    def.addNewIndexSegment("When", 0, 0);
    // The widths are 2, 4, 1, 8, 1 and 4, so a full key of this index has 20 bytes. Entry Order is
    // not among the fields added above, yet it can be used as a segment.
    def.addNewIndex(1, "Numbers");       // 2
    def.addNewIndexSegment("Count", 0, 0);
    def.addNewIndexSegment("Total", 0, 0);
    def.addNewIndexSegment("Kind", 0, 0);
    def.addNewIndexSegment("Amount", 0, 0);
    def.addNewIndexSegment("Flag", 0, 0);
    def.addNewIndexSegment("Entry Order", 0, 0);
    def.addNewIndex(0, "Notes");         // 3
    def.addNewIndexSegment("Notes", 0, 0);
    // The length 5 takes just the first five bytes of the 13-byte field, while the 0 given for
    // Notes leads to a 32-byte segment.
    def.addNewIndexSegment("Client_ID", 5, 0);
    def.addNewIndex(0, "Latest");        // 4
    def.addNewIndexSegment("When", 0, 1);
    ASSERT_TRUE(def.setOffsetsIFIL());
    bko.setIndexStruct(&def, &index);
  }
  // Copies n bytes whatever the key's length is, so a test can also look at the bytes behind the
  // key.
  Bytes keyBytes(int n) const { return Bytes(bko.key(), bko.key() + n); }

  FileDefObj def;
  int index = 1;
  BuildKeyObject bko;
};

Bytes le(uint64_t v, int n) {
  // All eight bytes are written first and the low n kept, so n may be at most 8; le(0xFFFE, 2)
  // gives FE FF, which is -2 as a short.
  Bytes b(8);
  le::put64(b.data(), v);
  b.resize(static_cast<size_t>(n));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const std::string& s, int width) {
  Bytes b(s.begin(), s.end());
  b.resize(static_cast<size_t>(width), 0);
  return b;
}
Bytes doubleBytes(double d) {
  // Takes the double in the machine's own byte order, which is the key's form on a little-endian
  // machine.
  Bytes b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
}

TEST_F(BuildKeyTest, TextThenDate) {
  int32_t day = 2455000;
  DateObject date;
  date.bind(&day);
  bko.reset();
  bko + "abc" + date;
  EXPECT_EQ(keyBytes(17), cat({text("abc", 13), le(2455000, 4)}));
  EXPECT_EQ(bko.keyLength(), 17);
  // The number is that of the next segment: after two appended segments it is 3.
  EXPECT_EQ(bko.segmentNo(), 3);
  EXPECT_EQ(bko.bufferSize(), 8192);
}

TEST_F(BuildKeyTest, EachSegmentKindInItsOwnWidth) {
  struct Case {
    const char* what;
    int index;
    std::function<void(BuildKeyObject&)> append;
    Bytes expected;
  };
  // The zero in fourth place shows that addBuffer copies the segment's full 13 bytes and does not
  // stop as text would.
  const Bytes raw13 = {'R', 'A', 'W', 0, 'X', 'Y', 'Z', 1, 2, 3, 4, 5, 6};
  const Case cases[] = {
      {"text of 12 characters fits", 1, [](BuildKeyObject& b) { b + "123456789012"; },
       text("123456789012", 13)},
      {"text of 13 characters is cut to 12", 1, [](BuildKeyObject& b) { b + "ABCDEFGHIJKLM"; },
       text("ABCDEFGHIJKL", 13)},
      {"case is kept", 1, [](BuildKeyObject& b) { b + "MixedCase"; }, text("MixedCase", 13)},
      {"null text leaves zeros", 1, [](BuildKeyObject& b) { b + static_cast<const char*>(nullptr); },
       text("", 13)},
      {"raw bytes", 1, [&raw13](BuildKeyObject& b) { b.addBuffer(raw13.data()); }, raw13},
      {"numbers little-endian", 2,
       [](BuildKeyObject& b) {
         // The C++ type of each operand picks the overload, hence the casts; 77L fills the last
         // segment with four bytes.
         b + static_cast<int16_t>(-2) + static_cast<int32_t>(0x01020304) + 'Q' + 12.5 + 'x' + 77L;
       },
       cat({le(0xFFFE, 2), le(0x01020304, 4), {'Q'}, doubleBytes(12.5), {'x'}, le(77, 4)})},
      {"long is four bytes", 2,
       [](BuildKeyObject& b) { b + static_cast<int16_t>(1) + -5L; },
       cat({le(1, 2), le(0xFFFFFFFB, 4)})},
      {"variable-length text is 32 bytes", 3,
       [](BuildKeyObject& b) { b + "note" + "CLIENT12"; },
       cat({text("note", 32), text("CLIEN", 5)})},
      // As the engine keys the record's bytes: a segment over the first
      // bytes of a wider field or of a memo keeps its whole width.
      {"first bytes of wider fields keep the whole width", 3,
       [](BuildKeyObject& b) { b + std::string(40, 'n').c_str() + "ABCDE"; },
       cat({text(std::string(32, 'n'), 32), text("ABCDE", 5)})},
      {"descending date keeps its own bytes", 4, [](BuildKeyObject& b) { b + static_cast<int32_t>(100); },
       le(100, 4)},
  };
  for (const Case& c : cases) {
    index = c.index;
    // The reset must clear the old key, or the check behind the key would fail: the 6-byte case
    // follows a 20-byte one whose byte 6 is 'Q'.
    bko.reset();
    c.append(bko);
    EXPECT_EQ(keyBytes(static_cast<int>(c.expected.size())), c.expected) << c.what;
    EXPECT_EQ(bko.keyLength(), static_cast<int>(c.expected.size())) << c.what;
    // Nothing beyond the key.
    EXPECT_EQ(bko.key()[c.expected.size()], 0) << c.what;
  }
}

TEST_F(BuildKeyTest, ChangingTheIndexChangesTheLayoutAndExtraSegmentsWriteNothing) {
  index = 4;
  bko.reset();
  // Index 4 has one segment, so the text and the double write nothing, yet each still moves the
  // segment number on, from 2 to 4.
  bko + static_cast<int32_t>(7) + "beyond the index" + 3.0;
  EXPECT_EQ(bko.keyLength(), 4);
  EXPECT_EQ(bko.segmentNo(), 4);
  EXPECT_EQ(keyBytes(12), cat({le(7, 4), Bytes(8, 0)}));
  // An unbound builder writes nothing at all.
  BuildKeyObject unbound;
  unbound + "x" + static_cast<int32_t>(1);
  EXPECT_EQ(unbound.keyLength(), 0);
}

TEST_F(BuildKeyTest, AssignmentCopiesKeyAndPosition) {
  bko.reset();
  bko + "SMITH";
  BuildKeyObject other;
  int otherIndex = 1;
  other.setIndexStruct(&def, &otherIndex);
  // The next append must land at offset 13 in both builders, which needs the position copied along
  // with the bytes.
  other = bko;
  EXPECT_EQ(other.keyLength(), 13);
  EXPECT_EQ(other.segmentNo(), 2);
  other + static_cast<int32_t>(5);
  bko + static_cast<int32_t>(5);
  EXPECT_EQ(Bytes(other.key(), other.key() + 17), keyBytes(17));
}

TEST_F(BuildKeyTest, CompareKeysByMode) {
  auto key1 = [&](const char* id, int32_t day) {
    index = 1;
    bko.reset();
    bko + id + day;
    return keyBytes(17);
  };
  struct TextCase {
    const char* a;
    int32_t da;
    const char* b;
    int32_t db;
    int expected;
  };
  // The first differing segment decides: "ABC" beats "AB" because 'C' meets a padding zero, and
  // the larger day 9 is not reached. Day 256 is stored as 00 01 00 00 and 255 as FF 00 00 00, so
  // comparing bytes would give the wrong order.
  const TextCase textCases[] = {
      {"ABC", 5, "ABC", 5, 0},     {"ABC", 5, "ABD", 1, -1},  {"ABC", 5, "AB", 9, 1},
      {"ABC", -1, "ABC", 1, -1},   {"ABC", 256, "ABC", 255, 1},  // signed, not byte order
      {"\xE9", 0, "z", 0, 1},  // unsigned bytes
  };
  for (const TextCase& c : textCases) {
    const Bytes a = key1(c.a, c.da);
    const Bytes b = key1(c.b, c.db);
    EXPECT_EQ(def.compareKeys(1, a.data(), b.data()), c.expected) << c.a << "/" << c.da << " " << c.b << "/" << c.db;
  }

  auto key2 = [&](int16_t count, int32_t total, double amount, int32_t seq) {
    index = 2;
    bko.reset();
    // Kind and Flag get the same letters in every key, so they tie and the numbers around them
    // decide.
    bko + count + total + 'k' + amount + 'f' + seq;
    return keyBytes(20);
  };
  struct NumCase {
    Bytes a, b;
    int expected;
  };
  // Each row differs first in the segment under test; -1 against 1 in Count gives -1 although the
  // later segments of the first key are larger. 300 is 2C 01 and 255 is FF 00, so this too needs a
  // numeric comparison.
  const NumCase numCases[] = {
      {key2(1, 2, 3.0, 4), key2(1, 2, 3.0, 4), 0},
      {key2(-1, 9, 9.0, 9), key2(1, 0, 0.0, 0), -1},
      {key2(300, 0, 0.0, 0), key2(255, 9, 9.0, 9), 1},
      {key2(1, -70000, 0.0, 0), key2(1, 5, 0.0, 0), -1},
      {key2(1, 2, -0.5, 0), key2(1, 2, 0.25, 0), -1},
      {key2(1, 2, 1e10, 0), key2(1, 2, 2.0, 0), 1},
      {key2(1, 2, 3.0, -4), key2(1, 2, 3.0, 4), -1},
  };
  for (size_t i = 0; i < sizeof numCases / sizeof numCases[0]; ++i) {
    EXPECT_EQ(def.compareKeys(2, numCases[i].a.data(), numCases[i].b.data()), numCases[i].expected) << i;
  }
  EXPECT_EQ(corruptReports(), 0);
}

TEST_F(BuildKeyTest, DescendingAndVariableSegmentsAreNotComparedHere) {
  const Bytes a(64, 1), b(64, 1);
  // One report is expected for each of the two refused indexes. The buffers are equal, so the
  // reports, not the result 0, show the refusal.
  allowReports(2);
  EXPECT_EQ(def.compareKeys(4, a.data(), b.data()), 0);
  EXPECT_EQ(def.compareKeys(3, a.data(), b.data()), 0);
  EXPECT_EQ(corruptReports(), 2);
  // The last message comes from index 3, whose Notes segment is of the variable-length kind.
  EXPECT_NE(lastMessage().find("mode 5"), std::string::npos) << lastMessage();
}

TEST_F(BuildKeyTest, PadKeyCleansTextSegmentsOnly) {
  // Index 1: a 13-byte text then a 4-byte date.
  Bytes src = {'A', 'B', 0, 'j', 'u', 'n', 'k', 1, 2, 3, 4, 5, 6, 0xFF, 0, 0, 0x80};
  // The filler 0xAA makes a write beyond the 17-byte key visible.
  Bytes dest(20, 0xAA);
  // The text ends at its first zero, so "junk" and the bytes after it become zeros, while the
  // date's own zeros and its 0x80 are copied as they are.
  def.padKey(1, dest.data(), src.data());
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 17), cat({text("AB", 13), {0xFF, 0, 0, 0x80}}));
  EXPECT_EQ(dest[17], 0xAA);  // nothing past the key
  // A full-width text without its zero stays within the segment.
  Bytes full(17, 'Z');
  def.padKey(1, dest.data(), full.data());
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 17), full);

  char s[8] = {'h', 'i', 0, 'x', 'y', 'z', 'w', 'v'};
  // Works in place: everything after the first zero within the eight bytes is cleared.
  FileDefObj::padStr(s, 8);
  EXPECT_EQ(std::string(s, 8), std::string("hi\0\0\0\0\0\0", 8));
}

}  // namespace
}  // namespace vr
