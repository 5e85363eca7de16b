/*
 * Writes field and index definitions to a memory buffer, checks single bytes of the result, reads
 * the bytes back and compares the two objects. The remaining tests call the flag setters, the
 * attributes fixed by a field's type and the compare methods, mostly from tables with one row per
 * case. Two builders, fullField and clientIndex, supply filled-in definitions, and a test changes
 * a copy in one place to see what that change alone does. Several offsets and lengths are counted
 * by hand from the builders' texts, so changing a text there means recounting them here.
 */
#include "data/vrflddef.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/vrmemio.h"
#include "defs_fixture.h"

namespace vr {
namespace {

using FldDefTest = test::DefsTest;

// Copies the written bytes out of the buffer, so a test can index them, damage them and hand them
// to a second MemIoObj for reading.
std::vector<uint8_t> bytesOf(const MemIoObj& s) { return std::vector<uint8_t>(s.data(), s.data() + s.getLength()); }

// Gives the texts distinct values, so that two members swapped between writing and reading would
// show up in the round trip.
FldDefObj fullField() {
  FldDefObj f;
  f.type = FT_ALPHA;
  f.length = 31;
  // These four flags together make 0x4C02, which the layout test expects in bytes 8 and 9.
  f.flags = FLD_SYSTEM | FLD_HAS_VALID_VALUES | FLD_VALID_VALUES_ONLY | FLD_MIRRORED;
  f.decimals = 3;
  f.spareNum = -7;
  f.lookupFile = 1024;
  f.name = "Salutation";
  f.label = "Salutation:";
  f.spareText1 = "s1";
  f.defaultValue = "Mr.";
  f.minValue = "A";
  f.maxValue = "Z";
  f.virtFldName = "Client_ID";
  f.srcFldName = "Name";
  f.spareText2 = "s2";
  // The empty value comes last on purpose: its stored form ends the record, where the layout test
  // can look for it. The damaged-count test also depends on the stored sizes of these four texts.
  f.validValues = {"Dr.", "Miss", "Mr.", ""};
  // Offset and physical number are set to non-zero values so that tests can show that storing and
  // comparing ignore them and that clear() keeps them.
  f.offset = 99;
  f.physNo = 5;
  return f;
}

TEST_F(FldDefTest, FieldStoredFormLayoutAndRoundTrip) {
  const FldDefObj f = fullField();
  MemIoObj out;
  ASSERT_TRUE(f.writeMem(out));
  const std::vector<uint8_t> b = bytesOf(out);
  // Six numbers first: type, length, flags, decimals, spare, lookup file.
  ASSERT_GE(b.size(), 24u);
  // Each number takes four bytes, low byte first, so number k (from 0) starts at byte 4 * k and
  // the first text starts at 24.
  EXPECT_EQ(b[0], FT_ALPHA);
  EXPECT_EQ(b[4], 31);
  EXPECT_EQ(b[8], 0x02);
  EXPECT_EQ(b[9], 0x4C);  // 0x4C02
  EXPECT_EQ(b[12], 3);
  // As a 32-bit number -7 is 0xFFFFFFF9, so its lowest byte, stored first, is F9.
  EXPECT_EQ(b[16], 0xF9);  // -7
  EXPECT_EQ(b[20], 0x00);
  EXPECT_EQ(b[21], 0x04);  // 1024
  // A text is stored as a four-byte count that includes the closing NUL, followed by the
  // characters: 10 + 1 = 11 here.
  EXPECT_EQ(b[24], 11);    // "Salutation" + NUL
  // Empty text: the count 1 and one zero byte; the last valid value is one.
  EXPECT_EQ(std::vector<uint8_t>(b.end() - 5, b.end()), (std::vector<uint8_t>{1, 0, 0, 0, 0}));

  // The cast is needed because b is const while the constructor takes a pointer to writable bytes.
  MemIoObj in(const_cast<uint8_t*>(b.data()), static_cast<int>(b.size()));
  FldDefObj g;
  // Reading has to replace the list. If readMem appended, g would end up with five values instead
  // of four.
  g.validValues = {"stale"};
  ASSERT_TRUE(g.readMem(in));
  // Reading must stop exactly at the end of the record; a byte too few or too many would shift
  // whatever is read after it.
  EXPECT_EQ(in.getPosition(), b.size());
  EXPECT_EQ(g.compare(f), 0);
  EXPECT_EQ(g.validValues, f.validValues);
  // Offset and physical number are not stored.
  EXPECT_EQ(g.offset, 0);
  EXPECT_EQ(g.physNo, 0);
}

// clear() empties the contents but leaves type, offset and physical number alone, so code that
// reuses a cleared field must set those three itself.
TEST_F(FldDefTest, ClearKeepsTypeOffsetAndPhysicalNumber) {
  FldDefObj f = fullField();
  f.clear();
  EXPECT_EQ(f.type, FT_ALPHA);
  EXPECT_EQ(f.offset, 99);
  EXPECT_EQ(f.physNo, 5);
  EXPECT_EQ(f.flags, 0u);
  EXPECT_EQ(f.length, 0);
  EXPECT_EQ(f.lookupFile, 0);
  EXPECT_TRUE(f.name.empty());
  EXPECT_TRUE(f.validValues.empty());
}

TEST_F(FldDefTest, SettersChangeExactlyTheirBit) {
  struct Case {
    void (FldDefObj::*setter)(BOOL);
    uint32_t bit;
  };
  // Pairs each setter with the one bit it may touch. Bits 0x40 and 0x80 have no row.
  const Case cases[] = {
      {&FldDefObj::setRequired, 0x1},        {&FldDefObj::setFlagBit1, 0x2},
      {&FldDefObj::setAudited, 0x4},         {&FldDefObj::setFlagBit3, 0x8},
      {&FldDefObj::setFlagBit4, 0x10},       {&FldDefObj::setFlagBit5, 0x20},
      {&FldDefObj::setFlagBit8, 0x100},      {&FldDefObj::setFlagBit9, 0x200},
      {&FldDefObj::setFlagBit10, 0x400},     {&FldDefObj::setFlagBit11, 0x800},
      {&FldDefObj::setFlagBit12, 0x1000},    {&FldDefObj::setFlagBit13, 0x2000},
      {&FldDefObj::setMirrored, 0x4000},     {&FldDefObj::setVirtual, 0x8000},
      {&FldDefObj::setFlagBit16, 0x10000},   {&FldDefObj::setFlagBit17, 0x20000},
      {&FldDefObj::setFlagBit18, 0x40000},   {&FldDefObj::setRequiredOption, 0x80000},
      {&FldDefObj::setFlagBit20, 0x100000},
  };
  for (const Case& c : cases) {
    FldDefObj f;
    // Bit 0x200000 belongs to no row, so it shows whether a setter disturbs its neighbours. For
    // setAudited the flags go from 0x200000 to 0x200004 and back; a setter that assigned instead
    // of combining would lose the high bit.
    f.flags = 0x200000;
    (f.*c.setter)(1);
    EXPECT_EQ(f.flags, 0x200000u | c.bit) << std::hex << c.bit;
    (f.*c.setter)(0);
    EXPECT_EQ(f.flags, 0x200000u) << std::hex << c.bit;
  }
}

TEST_F(FldDefTest, ConstantAttributesByType) {
  struct Case {
    int32_t type;
    int32_t length;
  };
  // Pairs of type number and the length expected after setConstFldAttribs. Types 15, 16 and 33
  // keep the 40 set beforehand, as their length is the definition's own choice; the others have it
  // overwritten.
  const Case cases[] = {{0, 13}, {1, 55}, {2, 9},  {3, 2},  {4, 2},  {5, 2},  {7, 31}, {8, 9},  {9, 9},
                        {10, 9}, {11, 11}, {12, 8}, {13, 4}, {14, 1}, {17, 4}, {18, 8}, {21, 2}, {30, 2},
                        {22, 4}, {31, 4}, {28, 1}, {32, 1}, {29, 8}, {35, 8}, {15, 40}, {16, 40}, {33, 40}};
  for (const Case& c : cases) {
    FldDefObj f;
    f.type = c.type;
    // 40 is no type's fixed length in the table, so a result of 40 can only mean that the length
    // was left alone.
    f.length = 40;
    f.setConstFldAttribs();
    EXPECT_EQ(f.length, c.length) << "type " << c.type;
  }
  FldDefObj money;
  money.type = FT_MONEY;
  // Money loses the required flag but keeps the audited one, and its decimals are forced to 2.
  money.flags = FLD_REQUIRED | FLD_AUDITED;
  money.setConstFldAttribs();
  EXPECT_EQ(money.decimals, 2);
  EXPECT_EQ(money.flags, FLD_AUDITED);
  FldDefObj tkpr;
  tkpr.type = FT_TIMEKEEPER;
  tkpr.setConstFldAttribs();
  // The limits are kept as text, even though they stand for numbers.
  EXPECT_EQ(tkpr.minValue, "1");
  EXPECT_EQ(tkpr.maxValue, "999");
  // A virtual field keeps only its virtual flags.
  FldDefObj v;
  v.type = FT_ALPHA;
  v.flags = FLD_VIRTUAL | FLD_AUDITED | FLD_REQUIRED;
  v.setConstFldAttribs();
  EXPECT_EQ(v.flags, FLD_VIRTUAL);
  // The flags are assigned afresh because the call above has already stripped them. This time the
  // mirrored flag goes and both virtual flags stay.
  v.flags = FLD_VIRTUAL | FLD_VIRTUAL_KEEP | FLD_MIRRORED;
  v.setConstFldAttribs();
  EXPECT_EQ(v.flags, FLD_VIRTUAL | FLD_VIRTUAL_KEEP);
}

// The length of a task code depends on the version of the file definition that the field's owner
// pointer leads to, so owner must be set before setConstFldAttribs is called.
TEST_F(FldDefTest, TaskCodeIsFiveBytesOnlyInAnUnstampedDefinition) {
  FileDefObj stamped;
  FileDefObj unstamped;
  unstamped.setVersion("");
  FldDefObj a = test::makeField("Task", FT_TASK_CODE);
  a.owner = &stamped;
  a.setConstFldAttribs();
  EXPECT_EQ(a.length, 7);
  // The same field is worked out again and goes from 7 to 5, so an earlier result does not stick.
  a.owner = &unstamped;
  a.setConstFldAttribs();
  EXPECT_EQ(a.length, 5);
}

// Pins the result codes of a field comparison: 0 for no difference that counts, 1 when type,
// length or the virtual flag differs, 2 for other differences. Code 1 wins when both kinds occur,
// as the row changing length and label shows.
TEST_F(FldDefTest, FieldCompare) {
  const FldDefObj base = fullField();
  struct Case {
    const char* what;
    void (*change)(FldDefObj&);
    int expected;
  };
  // Text is compared with regard to case, and the audited flag gives 2 while the virtual flag
  // gives 1, so flags are not all treated alike. The lambdas capture nothing, which lets them
  // convert to plain function pointers.
  const Case cases[] = {
      {"same", [](FldDefObj&) {}, 0},
      {"offset", [](FldDefObj& f) { f.offset = 1; }, 0},
      {"physical number", [](FldDefObj& f) { f.physNo = 77; }, 0},
      {"label", [](FldDefObj& f) { f.label = "Other"; }, 2},
      {"label case", [](FldDefObj& f) { f.label = "SALUTATION:"; }, 2},
      {"flags", [](FldDefObj& f) { f.flags |= FLD_AUDITED; }, 2},
      {"valid value", [](FldDefObj& f) { f.validValues[1] = "Ms."; }, 2},
      {"valid value count", [](FldDefObj& f) { f.validValues.pop_back(); }, 2},
      {"spare text 2", [](FldDefObj& f) { f.spareText2 = "x"; }, 2},
      {"lookup file", [](FldDefObj& f) { f.lookupFile = 8; }, 2},
      {"length", [](FldDefObj& f) { f.length = 30; }, 1},
      {"type", [](FldDefObj& f) { f.type = FT_PHONE; }, 1},
      {"virtual", [](FldDefObj& f) { f.flags |= FLD_VIRTUAL; }, 1},
      {"length and label", [](FldDefObj& f) { f.length = 30; f.label = "x"; }, 1},
  };
  for (const Case& c : cases) {
    FldDefObj other = base;
    c.change(other);
    EXPECT_EQ(base.compare(other), c.expected) << c.what;
    // The comparison must give the same code in either direction.
    EXPECT_EQ(other.compare(base), c.expected) << c.what;
  }
}

// Builds a two-segment index whose second segment is descending. The lengths of its texts enter
// the byte counts in the stored-form and damaged-count tests.
IndexDefObj clientIndex() {
  IndexDefObj i;
  i.flags = IDX_ALLOW_DUPS | IDX_SYSTEM;
  i.name = "Client/Seq";
  i.description = "Client/Entry Order";
  i.segments = {IndexSegment("Client_ID", 0, 0), IndexSegment("Entry Order", 0, 1)};
  return i;
}

TEST_F(FldDefTest, IndexStoredFormCarriesConditionOnlyWithFlag8) {
  IndexDefObj plain = clientIndex();
  // The condition is filled in without its flag, so writeMem must skip it; the size of 92 bytes
  // below leaves no room for it.
  plain.condition = "not stored";
  MemIoObj out;
  ASSERT_TRUE(plain.writeMem(out));
  // flags 4 + name 15 + description 23 + count 4 + (4 + 4 + 14) + (4 + 4 + 16)
  EXPECT_EQ(out.getLength(), 4u + 15 + 23 + 4 + 22 + 24);
  std::vector<uint8_t> b = bytesOf(out);
  MemIoObj in(b.data(), static_cast<int>(b.size()));
  IndexDefObj back;
  // Old values are planted in both members because the record carries neither; readMem has to
  // reset them rather than leave them standing.
  back.condition = "stale";
  back.ctKeyNo = 9;
  ASSERT_TRUE(back.readMem(in));
  EXPECT_EQ(in.getPosition(), b.size());
  EXPECT_EQ(back.condition, "");
  EXPECT_EQ(back.ctKeyNo, 0);
  EXPECT_EQ(back.segments, plain.segments);
  EXPECT_EQ(back.compare(plain), 0);

  IndexDefObj cond = clientIndex();
  cond.setFlagBit3(1);
  cond.condition = "Fee_SeqNo > 0";
  MemIoObj out2;
  ASSERT_TRUE(cond.writeMem(out2));
  // The condition adds a four-byte count, 13 characters and a NUL, which makes 18 bytes.
  EXPECT_EQ(out2.getLength(), out.getLength() + 18);
  std::vector<uint8_t> b2 = bytesOf(out2);
  MemIoObj in2(b2.data(), static_cast<int>(b2.size()));
  IndexDefObj back2;
  ASSERT_TRUE(back2.readMem(in2));
  EXPECT_EQ(back2.condition, "Fee_SeqNo > 0");
  EXPECT_EQ(back2.compare(cond), 0);
  EXPECT_TRUE(ui.reports.empty());
}

// Pins the codes of an index comparison: 0 equal, 1 for changed segments or duplicate rule, 2 for
// names, description or the system flag, 3 for a changed condition. When several apply, 3 beats 1
// and 1 beats 2.
TEST_F(FldDefTest, IndexCompare) {
  const IndexDefObj old = clientIndex();
  struct Case {
    const char* what;
    void (*change)(IndexDefObj&);
    int expected;
  };
  // The key type flag and the key number do not count as a difference.
  const Case cases[] = {
      {"same", [](IndexDefObj&) {}, 0},
      {"key type flag and key number", [](IndexDefObj& i) { i.flags |= IDX_KEY_TYPE_8; i.ctKeyNo = 5; }, 0},
      {"description", [](IndexDefObj& i) { i.description = "Other"; }, 2},
      {"name", [](IndexDefObj& i) { i.name = "client/seq"; }, 2},
      {"system flag", [](IndexDefObj& i) { i.flags &= ~IDX_SYSTEM; }, 2},
      {"segment field", [](IndexDefObj& i) { i.segments[0].fieldName = "Matter"; }, 1},
      {"segment length", [](IndexDefObj& i) { i.segments[0].segLen = 8; }, 1},
      {"descending", [](IndexDefObj& i) { i.segments[1].descending = 0; }, 1},
      {"segment count", [](IndexDefObj& i) { i.segments.pop_back(); }, 1},
      {"duplicates", [](IndexDefObj& i) { i.flags &= ~IDX_ALLOW_DUPS; i.description = "x"; }, 1},
      {"condition added", [](IndexDefObj& i) { i.setFlagBit3(1); i.condition = "A > 0"; }, 3},
      {"condition added with other changes",
       [](IndexDefObj& i) { i.setFlagBit3(1); i.segments.clear(); i.name = "x"; }, 3},
  };
  for (const Case& c : cases) {
    IndexDefObj nw = old;
    c.change(nw);
    EXPECT_EQ(old.compare(nw), c.expected) << c.what;
  }
  IndexDefObj a = clientIndex();
  a.setFlagBit3(1);
  a.condition = "A > 0";
  IndexDefObj b = a;
  EXPECT_EQ(a.compare(b), 0);
  // A condition present on both sides still gives 3 when its text differs; the flag alone does not
  // decide.
  b.condition = "A > 1";
  EXPECT_EQ(a.compare(b), 3);
}

TEST_F(FldDefTest, DamagedCountsAreReportedNotFollowed) {
  // A field record whose valid-value count promises more than there is.
  FldDefObj f = fullField();
  MemIoObj out;
  ASSERT_TRUE(f.writeMem(out));
  std::vector<uint8_t> b = bytesOf(out);
  // The count sits right before the four values ("Dr." 8, "Miss" 9, "Mr." 8, "" 5 bytes).
  const size_t countAt = b.size() - 30 - 4;
  ASSERT_EQ(b[countAt], 4);
  // Changing the highest byte turns 4 into 0x7F000004. The number stays positive, so a test for
  // negative counts would not catch it.
  b[countAt + 3] = 0x7F;  // about two thousand million values
  allowReports(1);
  MemIoObj in(b.data(), static_cast<int>(b.size()));
  FldDefObj g;
  EXPECT_FALSE(g.readMem(in));
  EXPECT_EQ(corruptReports(), 1);
  EXPECT_TRUE(g.validValues.empty());

  // An index whose segment count is negative.
  IndexDefObj idx = clientIndex();
  MemIoObj out2;
  ASSERT_TRUE(idx.writeMem(out2));
  std::vector<uint8_t> b2 = bytesOf(out2);
  const size_t segCountAt = 4 + 15 + 23;
  ASSERT_EQ(b2[segCountAt], 2);
  // The highest byte carries the sign, so 2 becomes 0xFF000002, which is -16777214.
  b2[segCountAt + 3] = 0xFF;
  allowReports(1);
  MemIoObj in2(b2.data(), static_cast<int>(b2.size()));
  IndexDefObj back;
  EXPECT_FALSE(back.readMem(in2));
  // The tally runs on through the test: one report from the field and one from the index.
  EXPECT_EQ(corruptReports(), 2);
  EXPECT_TRUE(back.segments.empty());
}

}  // namespace
}  // namespace vr
