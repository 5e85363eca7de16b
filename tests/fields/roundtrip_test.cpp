// Every field type through set-from-text, stored bytes and back to text:
// the text that a field gives must set a field of the same definition to
// the same stored value, which is how every value crosses layouts.
#include <cmath>
#include <cstring>

#include "fieldstest.h"

namespace vr::test {
namespace {

// A null bytes entry skips the byte check for fixed-length rows as well. Stored numbers are
// little-endian. "930" as a time is 34200000 milliseconds, 0x0209D9C0, hence "c0d90902". A short
// wraps instead of stopping at its limit: 40000 - 65536 = -25536. An empty amount is negative
// zero, seen as 80 in the last byte, while "0" stores eight zero bytes.
struct Case {
  int32_t type;
  int32_t length;  // layout length for Alpha/Phone/memo types, else 0
  const char* input;
  const char* text;   // cvtToStr after setFromStr(input)
  const char* bytes;  // stored bytes as hex, or null (memos: not checked)
};

// Client numbers numeric with 2 decimals, accounts and vendors 6.2.
const Case kCases[] = {
    {FT_CLIENT_ID, 0, "123", "      123.00", "2020202020203132332e303000"},
    {FT_CLIENT_ID, 0, "0123.45", "      123.45", nullptr},
    {FT_CLIENT_ID, 0, "", "", "00000000000000000000000000"},
    {FT_CLIENT_ID, 0, "12A", "", "00000000000000000000000000"},
    {FT_CLIENT_ID, 0, "999999999.99", "999999999.99", nullptr},
    {FT_RELATED_PARTY, 0, "Smith & Jones  ", "Smith & Jones", nullptr},
    {FT_CALENDAR_CODE, 0, "COURT_1", "COURT_1", nullptr},
    {FT_TIMEKEEPER, 0, "12", "12", "0c00"},
    {FT_TIMEKEEPER, 0, "", "0", "0000"},
    {FT_CATEGORY, 0, "999", "999", "e703"},
    {FT_TCODE, 0, "x", "0", "0000"},
    {FT_TASK_CODE, 0, "AB123", "AB123", "41423132330000"},
    {FT_LOOKUP, 0, "SYS_LOOKUP", "SYS_LOOKUP", nullptr},
    {FT_USER, 0, "JSMITH", "JSMITH", "4a534d4954480000" "00"},
    {FT_AOP_ID, 0, "LITIG", "LITIG", nullptr},
    {FT_LOCATION, 0, "NY-3", "NY-3", nullptr},
    {FT_MACROID, 0, "addr$1", "addr$1", nullptr},
    {FT_MONEY, 0, "$1,234.565", "1234.57", nullptr},
    {FT_MONEY, 0, "", "", "0000000000000080"},
    {FT_MONEY, 0, "0", "0.00", "0000000000000000"},
    {FT_MONEY, 0, "-0.00", "0.00", "0000000000000000"},
    {FT_MONEY, 0, "-123456789.12", "-123456789.12", nullptr},
    {FT_MONEY, 0, "abc", "0.00", "0000000000000000"},
    {FT_TIME, 0, "930", "09:30:00 AM", "c0d90902"},
    {FT_TIME, 0, "", "hh:mm:ss AM", "ffffffff"},
    {FT_TIME, 0, "10:30 pm", "10:30:00 PM", nullptr},
    {FT_TIME, 0, "12am", "12:00:00 AM", "00000000"},
    {FT_TIME, 0, "23:59:59", "11:59:59 PM", nullptr},
    {FT_TIME, 0, "25:00", "hh:mm:ss AM", "ffffffff"},
    {FT_BOOLEAN, 0, "yes", "Y", "01"},
    {FT_BOOLEAN, 0, "maybe", "N", "00"},
    {FT_ALPHA, 5, "ABCDEFG", "ABCD", "4142434400"},
    {FT_ALPHA, 10, "AB  ", "AB", "41420000000000000000"},
    {FT_ALPHA, 10, "", "", "00000000000000000000"},
    {FT_MEMO, 0, "a note  ", "a note", nullptr},
    {FT_MEMO, 0, "", "", nullptr},
    {FT_DATE, 0, "01/02/2003", "01/02/2003", nullptr},
    {FT_DATE, 0, "", "mm/dd/yyyy", "00000000"},
    {FT_DATE, 0, "13/01/2000", "mm/dd/yyyy", "00000000"},
    {FT_DATE, 0, "01/01/0100", "01/01/0100", nullptr},
    {FT_DATE, 0, "12/31/9999", "12/31/9999", nullptr},
    {FT_NUMBER, 0, "1,234.5", "1234.50", nullptr},
    {FT_NUMBER, 0, "", "", "0000000000000080"},
    {FT_NUMBER, 0, "-0.000", "0.00", "0000000000000000"},
    {FT_PHONE, 15, "(212) 555-0100", "(212) 555-0100", nullptr},
    {FT_EMAIL, 0, "a@b.example", "a@b.example", nullptr},
    {FT_SHORT, 0, "-32768", "-32768", "0080"},
    {FT_SHORT, 0, "32767", "32767", "ff7f"},
    {FT_SHORT, 0, "40000", "-25536", "409c"},
    {FT_LONG, 0, "-2147483648", "-2147483648", "00000080"},
    {FT_LONG, 0, "2147483647", "2147483647", "ffffff7f"},
    {FT_LONG, 0, "x", "0", "00000000"},
    {FT_FILE, 0, "C:\\docs\\a.doc", "C:\\docs\\a.doc", nullptr},
    {FT_BITMAP_FILE, 0, "logo.bmp", "logo.bmp", nullptr},
    {FT_WEB_PAGE, 0, "http://example.com", "http://example.com", nullptr},
    {FT_TIME_SPAN, 0, "|2458850|3600000|2458850|7200000", "|2458850|3600000|2458850|7200000", nullptr},
    {FT_RPCAT, 0, "Opposing", "Opposing", nullptr},
    {FT_CHARACTER, 0, "Q", "Q", "51"},
    {FT_CHARACTER, 0, "", "", "00"},
    {FT_KLD_ACCOUNT, 0, "123.45", "   123.45", nullptr},
    {FT_KLD_ACCOUNT, 0, "", "     0.00", "0000000000000000"},
    {FT_FEE_COST_DESC, 0, "Filing fee ", "Filing fee", nullptr},
    {FT_FEE_COST_DESC, 0, " ", "", nullptr},
    {FT_PVX_VENDOR, 0, "12A", "    -1.00", "000000000000f0bf"},
    {FT_PVX_VENDOR, 0, "", "     0.00", "0000000000000000"},
    {FT_PVX_VENDOR, 0, " 42.5 ", "    42.50", nullptr},
    {FT_HTML_EDIT, 0, "<b>x</b>", "<b>x</b>", nullptr},
    {FT_EMAIL_EDIT, 0, "Dear client,\r\n", "Dear client,\r\n", nullptr},
    {FT_ARCHIVE_EDIT, 0, "archived", "archived", nullptr},
};

// The formats are process-wide and other tests change them, so they are set again before each
// test. Without this the expected id, account and vendor texts would depend on test order.
class FieldsRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    applyClientIdSettings('N', 2);
    applyGLAccountFormat(6.2);
    applyAPVendorFormat(6.2);
  }
};

// Bytes of a bound fixed-length field, or the memo text.
std::string stored(BaseFldObj* f, const FldDefObj& def) {
  // Variable-length types are compared by their text, not by bytes in the record. The cast relies
  // on each of these types having a class derived from Memo.
  if (isVariableLengthType(def.type)) {
    const char* t = dynamic_cast<Memo*>(f)->getText();
    // The two forms keep a memo with no text apart from one with an empty text.
    return t != nullptr ? std::string("memo:") + t : std::string("memo:(null)");
  }
  return hex(f->getDataPtr(), def.length);
}

// Field a takes the input and its bytes and text are checked; field b, in a record of its own, is
// then set from a's text alone. Whatever the text fails to carry shows up as a difference between
// the two.
TEST_F(FieldsRoundTrip, EveryTypeReadsBackWhatItWrites) {
  // Marks the types that have a row, so that a new type without one fails at the end.
  bool seen[kFldTypeCount] = {};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(fldTypeNames[c.type]) + " <- \"" + c.input + "\"");
    seen[c.type] = true;
    FldDefObj def = makeDef(c.type, c.length);
    // A number takes its decimals from the definition; the expected "1234.50" needs two.
    if (c.type == FT_NUMBER) def.decimals = 2;
    // The records are declared before the fields, so they outlive the fields bound to them.
    TestRecord rec1, rec2;
    std::unique_ptr<BaseFldObj> a(createFldObj(&def));
    std::unique_ptr<BaseFldObj> b(createFldObj(&def));
    ASSERT_NE(a, nullptr);
    a->bindToRecord(&rec1);
    b->bindToRecord(&rec2);
    a->setFromStr(c.input);
    if (c.bytes != nullptr) {
      EXPECT_EQ(hex(a->getDataPtr(), def.length), c.bytes);
    }
    // A copy is taken because the pointer from cvtToStr may not outlast later calls.
    std::string text = a->cvtToStr();
    EXPECT_EQ(text, c.text);
    // Through the text into a second record: the same stored value and text.
    b->setFromStr(text.c_str());
    // (A fee description of one blank shows, and so copies, as no text.)
    if (c.type != FT_FEE_COST_DESC || std::strcmp(c.input, " ") != 0) {
      // For that one input, a holds a blank and b an empty text; the text and blank checks below
      // still apply to it.
      EXPECT_EQ(stored(b.get(), def), stored(a.get(), def));
    }
    EXPECT_EQ(std::string(b->cvtToStr()), text);
    // Being blank must cross as well: an empty amount must not arrive as 0.00.
    EXPECT_EQ(b->isBlank(), a->isBlank());
    // The bytes before and after a fixed-length field are never touched.
    if (!isVariableLengthType(c.type)) {
      // makeDef puts the field at offset 10. A two-byte short therefore leaves bytes 0 to 9 and 12
      // to 255 to be found zero.
      for (int i = 0; i < 10; ++i) EXPECT_EQ(rec1.bytes[size_t(i)], 0) << i;
      for (size_t i = size_t(10 + def.length); i < rec1.bytes.size(); ++i) EXPECT_EQ(rec1.bytes[i], 0) << i;
    }
  }
  for (int t = 0; t < kFldTypeCount; ++t) {
    // Codes 30 to 33 have no class, so no row can exist for them.
    if (t >= 30 && t <= 33) continue;
    EXPECT_TRUE(seen[t]) << "no case for type " << t;
  }
}

// createFldObj answers an unknown code with null, and callers must test for it. Every code below
// kFldTypeCount except 30 to 33 must give an object, so a new type needs its class there too.
TEST_F(FieldsRoundTrip, UnusedTypeCodesHaveNoClass) {
  for (int t : {30, 31, 32, 33, 39, 40, -1}) {
    FldDefObj def = makeDef(t, 4);
    // Set again so that the code under test is exact whatever makeDef did to it.
    def.type = t;
    EXPECT_EQ(createFldObj(&def), nullptr) << t;
  }
  for (int t = 0; t < kFldTypeCount; ++t) {
    if (t >= 30 && t <= 33) continue;
    // The length of 20 matters for types without a width of their own; the others keep theirs.
    FldDefObj def = makeDef(t, 20);
    std::unique_ptr<BaseFldObj> f(createFldObj(&def));
    EXPECT_NE(f, nullptr) << t;
  }
}

// Blank and zero differ only in the sign bit, and -0.0 == 0.0 holds, so a comparison of values
// cannot tell them apart. That is why the stored bytes are checked.
TEST_F(FieldsRoundTrip, BlankAmountsAreNegativeZeroAndZeroIsAValue) {
  for (int32_t type : {FT_MONEY, FT_NUMBER}) {
    SCOPED_TRACE(type);
    FldDefObj def = makeDef(type);
    TestRecord rec;
    std::unique_ptr<BaseFldObj> f(createFldObj(&def));
    f->bindToRecord(&rec);
    f->clear();
    EXPECT_EQ(hex(f->getDataPtr(), 8), "0000000000000080");
    EXPECT_EQ(f->isBlank(), 1);
    EXPECT_STREQ(f->cvtToStr(), "");
    // As a double, a blank amount also counts as 0, so callers that care must ask isBlank.
    EXPECT_EQ(f->cvtToDouble(), 0.0);
    f->setFromStr("0");
    EXPECT_EQ(f->isBlank(), 0);
    EXPECT_EQ(hex(f->getDataPtr(), 8), "0000000000000000");
    // A tiny negative amount never turns into the blank on its way through.
    storeDoubleLE(f->getDataPtr(), -0.001);
    std::string text = f->cvtToStr();
    f->setFromStr(text.c_str());
    EXPECT_EQ(f->isBlank(), 0) << text;
  }
}

TEST_F(FieldsRoundTrip, NumberAndMoneyTextForms) {
  FldDefObj d3 = makeDef(FT_NUMBER);
  d3.decimals = 3;
  Number n3(&d3);
  n3.setFromStr("2.5");
  EXPECT_STREQ(n3.cvtToStr(), "2.500");
  // Without a definition a number prints six decimals.
  Number free(nullptr);
  free.setFromStr("2.5");
  EXPECT_STREQ(free.cvtToStr(), "2.500000");
  FldDefObj dm = makeDef(FT_MONEY);
  Money m(&dm);
  m.setFromStr("$1,234.565");
  // Money is rounded to cents when it is set, not only when shown: 1234.565 is held as 1234.57,
  // and 0.000001 as 0.
  EXPECT_DOUBLE_EQ(m.cvtToDouble(), 1234.57);
  m.setFromStr("0.000001");
  EXPECT_EQ(m.cvtToDouble(), 0.0);
}

// The first nine bytes are scrambled, zero padding included, and the tenth stays a plain NUL. For
// "abc", byte 0 is 0x61 ^ 0x5A = 0x3B, and byte 3, a scrambled zero, is the key itself, 0x6F.
TEST_F(FieldsRoundTrip, ScrambledAlphaStoresScrambledBytesAndReadsPlainText) {
  FldDefObj def = makeDef(FT_ALPHA, 10);
  def.flags |= FLD_SCRAMBLED;
  TestRecord rec;
  Alpha a(&def);
  a.bindToRecord(&rec);
  a.setFromStr("abc");
  const char* p = a.getDataPtr();
  EXPECT_EQ(p[9], '\0');
  for (int i = 0; i < 9; ++i) {
    char plain = i < 3 ? "abc"[i] : '\0';
    EXPECT_EQ(p[i], static_cast<char>(plain ^ TestRecord::key(i))) << i;
  }
  EXPECT_STREQ(a.cvtToStr(), "abc");
  EXPECT_EQ(a.isBlank(), 0);
  // Clearing writes plain zeros, not scrambled ones. Unscrambling them would yield the key bytes,
  // "Zah" and so on, so the field has to recognise this state before it converts.
  a.clear();  // zero bytes: no text
  EXPECT_STREQ(a.cvtToStr(), "");
  EXPECT_EQ(a.isBlank(), 1);
  a.setFromStr("");
  EXPECT_EQ(a.isBlank(), 1);
  a.setFromStr("abc");
  Alpha b(&def);
  TestRecord rec2;
  b.bindToRecord(&rec2);
  // The copy goes through plain text and is scrambled again. The bytes agree because both records
  // use the same key for each position.
  b.copyFromAsText(&a);
  EXPECT_EQ(std::memcmp(b.getDataPtr(), a.getDataPtr(), 10), 0);
}

// The 55 bytes hold a name of at most 50 characters and the sequence number. Setting a name, even
// one that is cut from 60 characters, must not spill into the number; clear resets both.
TEST_F(FieldsRoundTrip, RelatedPartyKeepsItsSequenceNumber) {
  FldDefObj def = makeDef(FT_RELATED_PARTY);
  ASSERT_EQ(def.length, 55);
  TestRecord rec;
  RelPty r(&def);
  r.bindToRecord(&rec);
  // With an argument xrefSeqNo sets the number, without one it reads it.
  r.xrefSeqNo(77);
  std::string longName(60, 'x');
  r.setFromStr(longName.c_str());
  EXPECT_EQ(std::strlen(r.cvtToStr()), 50u);
  EXPECT_EQ(r.xrefSeqNo(), 77);
  r.setFromStr("Smith");
  EXPECT_STREQ(r.cvtToStr(), "Smith");
  EXPECT_EQ(r.xrefSeqNo(), 77);
  r.clear();
  EXPECT_EQ(r.xrefSeqNo(), 0);
}

// Exactly one blank is kept as stored text but reads as blank. Two blanks are trimmed to an empty
// text like those of any memo.
TEST_F(FieldsRoundTrip, FeeCostDescOneBlankMeansNoText) {
  FldDefObj def = makeDef(FT_FEE_COST_DESC);
  FeeCostDesc f(&def);
  f.setFromStr(" ");
  EXPECT_STREQ(f.getText(), " ");
  EXPECT_EQ(f.isBlank(), 1);
  EXPECT_STREQ(f.cvtToStr(), "");
  f.setFromStr("  ");
  EXPECT_STREQ(f.getText(), "");
  // The clone is a plain Memo, so casting it back to FeeCostDesc gives null.
  std::unique_ptr<BaseFldObj> c(f.clone());
  EXPECT_NE(dynamic_cast<Memo*>(c.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FeeCostDesc*>(c.get()), nullptr);
}

TEST_F(FieldsRoundTrip, TimeTextsAndParser) {
  Time t(nullptr);
  // 12:34:56 is 45296 seconds after midnight. -1 is the empty time and shows the input pattern.
  struct {
    int32_t v;
    const char* text;
  } forms[] = {{0, "12:00:00 AM"}, {43200000, "12:00:00 PM"}, {45296000, "12:34:56 PM"}, {-1, "hh:mm:ss AM"}};
  for (auto& f : forms) {
    t.setTimeValue(f.v);
    EXPECT_STREQ(t.cvtToStr(), f.text) << f.v;
  }
  // With milliseconds shown, the AM or PM marker is gone; the text must still parse back to the
  // same value.
  t.setDispFlags(Time::kShowSeconds | Time::kShowMillis);
  t.setTimeValue(45296123);
  EXPECT_STREQ(t.cvtToStr(), "12:34:56.123");
  t.setFromStr(t.cvtToStr());
  EXPECT_EQ(t.getTimeValue(), 45296123);
  // This flag makes an empty time print as nothing instead of the pattern.
  t.setDispFlags(Time::kBlankEmpty);
  t.clear();
  EXPECT_STREQ(t.cvtToStr(), "");

  // Digits without a colon are read as hours and minutes, so "930" is 9:30, or 34200000. A decimal
  // point means a part of an hour: "1.25" is 75 minutes, or 4500000. An empty text parses to 0
  // here, although setFromStr stores it as the empty time.
  struct {
    const char* text;
    int32_t ms;
  } parse[] = {{"930", 34200000},       {"1030", 37800000}, {"1.5", 5400000},
               {"1.25", 4500000},       {"10:30 pm", 81000000}, {"12am", 0},
               {"12:34:56.123", 45296123}, {"", 0},         {"25:00", Time::kInvalidTime},
               {"x10", Time::kInvalidTime}, {"12:60", Time::kInvalidTime}};
  for (auto& p : parse) EXPECT_EQ(Time::str_to_time(p.text), p.ms) << p.text;

  Time keep(nullptr);
  // A known value comes first, since otherwise an ignored text could not be told from a cleared
  // field.
  keep.setTimeValue(1000);
  keep.setFromStr("0123456789012345");  // 16 characters: unchanged
  EXPECT_EQ(keep.getTimeValue(), 1000);
  // The input pattern counts as empty in capitals too.
  keep.setFromStr("HH:MM:SS AM");
  EXPECT_EQ(keep.isBlank(), 1);
  // The empty value -1 is converted as unsigned, which gives 2^32 - 1.
  EXPECT_EQ(keep.cvtToDouble(), 4294967295.0);
  // copyTime returns a new object that the caller owns. It is the way to copy a time, as clone
  // gives null.
  std::unique_ptr<Time> copy(keep.copyTime());
  EXPECT_EQ(copy->getTimeValue(), -1);
  EXPECT_EQ(keep.clone(), nullptr);
}

// Amount and number texts: leading blanks, then the longest prefix that is a
// decimal number, else 0. The words the C number parser also accepts
// ("inf", "nan", "infinity") and hexadecimal texts are no decimal numbers:
// they must never store an infinity or a NaN in a record.
TEST_F(FieldsRoundTrip, NumberTextsTakeTheLongestDecimalPrefix) {
  // The same expected number serves for leadingNumber and for both field types. This works because
  // no value has more than two decimals, so the rounding of money changes nothing.
  struct NumCase {
    const char* text;
    double number;
  };
  // "0x1A" stops after its 0. "1e" stops before the e, as no exponent digits follow, while
  // "-2.25e1x" includes its exponent and gives -22.5. Two signs in a row leave no number at all.
  const NumCase cases[] = {
      {"inf", 0.0},    {"INF", 0.0},    {"-inf", 0.0},       {"  inf", 0.0},    {"nan", 0.0},
      {"NaN", 0.0},    {"-nan", 0.0},   {"nan(123)", 0.0},   {"Infinity", 0.0}, {"+Infinity", 0.0},
      {"0x1A", 0.0},   {".", 0.0},      {"--3", 0.0},        {"+-3", 0.0},      {"x12", 0.0},
      {"12inf", 12.0}, {"1.5nan", 1.5}, {"-2.25e1x", -22.5}, {".5", 0.5},       {"-.5", -0.5},
      {"+7", 7.0},     {"1e", 1.0},     {"  42.75 ", 42.75}, {"3.", 3.0},
  };
  FldDefObj dn = makeDef(FT_NUMBER);
  FldDefObj dm = makeDef(FT_MONEY);
  for (const NumCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(leadingNumber(c.text), c.number);
    for (FldDefObj* def : {&dn, &dm}) {
      // A fresh record and field for each text keep an earlier value from hiding a failed store.
      TestRecord rec;
      std::unique_ptr<BaseFldObj> f(createFldObj(def));
      f->bindToRecord(&rec);
      f->setFromStr(c.text);
      double stored = 0.0;
      // The raw stored bytes are read, so a NaN could not be masked by cvtToDouble. Copying also
      // avoids reading a double at offset 10, which need not be aligned.
      std::memcpy(&stored, f->getDataPtr(), sizeof stored);
      EXPECT_TRUE(std::isfinite(stored)) << def->name;
      EXPECT_EQ(f->cvtToDouble(), c.number) << def->name;
      EXPECT_EQ(f->isBlank(), 0) << def->name;  // a text that is no number is a zero amount
    }
  }
}

// Zero is an ordinary value for a short but means "no code" for a timekeeper. Even so, a cleared
// timekeeper prints "0", so its text alone does not show that it is blank.
TEST_F(FieldsRoundTrip, ShortCodesBlankAtZeroShortNever) {
  FldDefObj ds = makeDef(FT_SHORT), dt = makeDef(FT_TIMEKEEPER);
  Short s(&ds);
  Tkpr k(&dt);
  EXPECT_EQ(s.isBlank(), 0);
  EXPECT_EQ(k.isBlank(), 1);
  k.setFromStr("5");
  EXPECT_EQ(k.isBlank(), 0);
  k.clear();
  EXPECT_STREQ(k.cvtToStr(), "0");
}

}  // namespace
}  // namespace vr::test
