// Condition expressions of conditional indexes over a record schema.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/gate/ctcondexpr.h"
#include "engine/gate/ctresult.h"
#include "engine/gate/ctschema.h"

using namespace vr::engine;

namespace {

// Header (10 bytes), Fee_SeqNo long, Type text 2, AlarmSw bool, Due_Date
// date, DEPOSIT_ID short, Rate double, Notes memo.
Schema sampleSchema() {
  // The order of the add calls fixes the layout: each field starts where the one before it ends,
  // with no padding for alignment. The header takes 2 + 4 + 4 = 10 bytes, so FEE_SEQNO starts at
  // 10, TYPE at 14, ALARMSW at 16 and DUE_DATE at the odd offset 17.
  Schema s;
  s.add("_DELETE_FLAG", CT_TYPE_UFLAG, 2);
  s.add("_SEQUENCE_NO", CT_TYPE_ULONG4, 4);
  s.add("_VRX_INTERNAL", CT_TYPE_ULONG4, 4);
  s.add("FEE_SEQNO", CT_TYPE_LONG, 4);    // 10
  s.add("TYPE", CT_TYPE_TEXT, 2);         // 14
  s.add("ALARMSW", CT_TYPE_BOOL, 1);      // 16
  s.add("DUE_DATE", CT_TYPE_DATE, 4);     // 17
  s.add("DEPOSIT_ID", CT_TYPE_SHORT, 2);  // 21
  s.add("RATE", CT_TYPE_DOUBLE, 8);       // 23
  // NOTES takes no room in the fixed part; its text follows that part in the record, so the 100
  // here moves no offset.
  s.add("NOTES", CT_TYPE_VTEXT, 100);     // variable 0
  return s;
}

// The end of RATE, 23 + 8. This value and the offsets written into Rec have to change together
// with sampleSchema().
constexpr size_t kFixed = 31;

// Builds a record for sampleSchema(). It starts as an all-zero fixed part with nothing behind it,
// so a field that a test does not set reads as zero. The setters return the record itself so that
// calls can be chained, and they copy with memcpy because the packed numbers may be unaligned.
struct Rec {
  std::vector<uint8_t> b = std::vector<uint8_t>(kFixed, 0);
  Rec& fee(int32_t v) { std::memcpy(b.data() + 10, &v, 4); return *this; }
  // Both bytes are cleared first, so a shorter text leaves nothing of an earlier one. The text may
  // have at most two characters; a third would land in ALARMSW at 16.
  Rec& type(const char* t) { std::memset(b.data() + 14, 0, 2); std::memcpy(b.data() + 14, t, std::strlen(t)); return *this; }
  Rec& alarm(uint8_t v) { b[16] = v; return *this; }
  Rec& due(int32_t v) { std::memcpy(b.data() + 17, &v, 4); return *this; }
  Rec& deposit(int16_t v) { std::memcpy(b.data() + 21, &v, 2); return *this; }
  Rec& rate(double v) { std::memcpy(b.data() + 23, &v, 8); return *this; }
  Rec& notes(const char* t) {
    // Cutting back to the fixed part makes a second call replace the text instead of appending to
    // it. With "hello" the record becomes 31 + 6 = 37 bytes, the NUL included.
    b.resize(kFixed);
    b.insert(b.end(), t, t + std::strlen(t) + 1);
    return *this;
  }
};

// Compiles and evaluates in one step. A text that does not compile gives false, but it also
// records a test failure, so a case that expects false cannot pass that way.
bool eval(const std::string& text, const Rec& r) {
  Schema s = sampleSchema();
  int err = -1;
  auto e = CondExpr::compile(text, s, &err);
  EXPECT_TRUE(e) << text << " error " << err;
  // EXPECT_TRUE does not stop the function, so the null check is still needed before the call.
  return e && e->matches(r.b.data(), r.b.size(), kFixed);
}

}  // namespace

TEST(EngineCondExpr, TheProgramsExpressions) {
  EXPECT_TRUE(eval("Fee_SeqNo > 0", Rec().fee(7)));
  EXPECT_FALSE(eval("Fee_SeqNo > 0", Rec().fee(0)));
  // A negative number shows that the field is read as signed; the same bytes taken as unsigned
  // would be greater than 0.
  EXPECT_FALSE(eval("Fee_SeqNo > 0", Rec().fee(-3)));
  EXPECT_TRUE(eval("strcmp(Type, \"E\") == 0", Rec().type("E")));
  EXPECT_FALSE(eval("strcmp(Type, \"E\") == 0", Rec().type("F")));
  EXPECT_FALSE(eval("strcmp(Type, \"E\") == 0", Rec().type("")));
  EXPECT_TRUE(eval("strlen(Type) > 0", Rec().type("E")));
  EXPECT_FALSE(eval("strlen(Type) > 0", Rec().type("")));
  EXPECT_TRUE(eval("strlen(Notes) == 5", Rec().notes("hello")));
  EXPECT_TRUE(eval("AlarmSw != 0 && Due_Date > 0", Rec().alarm(1).due(2451545)));
  EXPECT_FALSE(eval("AlarmSw != 0 && Due_Date > 0", Rec().alarm(0).due(2451545)));
  EXPECT_FALSE(eval("AlarmSw != 0 && Due_Date > 0", Rec().alarm(1).due(0)));
  EXPECT_TRUE(eval("DEPOSIT_ID != 0", Rec().deposit(-1)));
  EXPECT_FALSE(eval("DEPOSIT_ID != 0", Rec().deposit(0)));
}

TEST(EngineCondExpr, OperatorsPrecedenceAndParentheses) {
  // One record serves all the cases. RATE is 2.5 so that a comparison which dropped the fraction
  // would show: 2 > 2 is false, while 2.5 > 2 is true.
  Rec r = Rec().fee(5).type("E").deposit(3).rate(2.5).notes("hello");
  struct Case { const char* text; bool want; } cases[] = {
      {"Fee_SeqNo >= 5 && Fee_SeqNo <= 5", true},
      {"Fee_SeqNo < 5 || DEPOSIT_ID == 3", true},
      {"Fee_SeqNo == 4 || DEPOSIT_ID == 3 && Fee_SeqNo == 9", false},  // && binds tighter
      {"(Fee_SeqNo == 4 || DEPOSIT_ID == 3) && Fee_SeqNo == 5", true},
      {"!(Fee_SeqNo == 5)", false},
      {"Fee_SeqNo > -1", true},
      {"Rate > 2", true},
      {"Rate < 2.4", false},
      {"strcmp(Notes, \"hello\") == 0", true},
      {"strcmp(Type, \"D\") > 0", true},
      {"fee_seqno", true},  // a bare value: true when not zero
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text, r), c.want) << c.text;
}

TEST(EngineCondExpr, RefusesWhatDoesNotParse) {
  Schema s = sampleSchema();
  for (const char* bad : {"", "Fee_SeqNo >", "(Fee_SeqNo > 0", "Fee_SeqNo > 0)", "strcmp(Type \"E\") == 0",
                          "Fee_SeqNo >> 0", "\"unterminated", "Fee_SeqNo > 0 &&", "12abc > 1"}) {
    // Reset for each text, so that the code left by the previous refusal cannot satisfy the check.
    int err = 0;
    EXPECT_FALSE(CondExpr::compile(bad, s, &err)) << bad;
    EXPECT_EQ(err, CT_BADEXPR) << bad;
  }
  int err = 0;
  // This text parses, but its name is not in the schema, which has an error code of its own.
  EXPECT_FALSE(CondExpr::compile("NoSuchField > 0", s, &err));
  EXPECT_EQ(err, CT_EXPRFLD);
}

TEST(EngineCondExpr, ShortRecordReadsMissingFieldsAsZero) {
  Schema s = sampleSchema();
  int err = 0;
  auto e = CondExpr::compile("Rate != 0 || strcmp(Notes, \"\") != 0", s, &err);
  ASSERT_TRUE(e);
  // Twelve bytes end inside FEE_SEQNO, well before RATE at 23 and NOTES at 31. The expression is
  // true if either field yields anything but zero or empty text, so false proves both defaults.
  // The fill is 0xFF so that bytes wrongly taken from the record would not look like zero.
  std::vector<uint8_t> shortRec(12, 0xFF);
  EXPECT_FALSE(e->matches(shortRec.data(), shortRec.size(), kFixed));
  EXPECT_FALSE(e->matches(nullptr, 0, kFixed));
}

TEST(EngineSchema, StoredFormRoundTripsAndDamageIsRefused) {
  Schema s = sampleSchema();
  std::vector<uint8_t> bytes = s.serialize();
  auto back = Schema::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->fields().size(), s.fields().size());
  // The lookup ignores case: the field was added as DUE_DATE. Its offset is 10 + 4 + 2 + 1 = 17.
  EXPECT_EQ(back->find("due_date")->offset, 17u);
  EXPECT_TRUE(back->find("NOTES")->variable);
  // Every truncation and a huge count are refused, never read past the end.
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(Schema::parse(bytes.data(), n)) << n;
  std::vector<uint8_t> huge = bytes;
  huge[3] = 0x7F;
  EXPECT_FALSE(Schema::parse(huge.data(), huge.size()));
  // Damage is done to a fresh copy, so this refusal cannot come from the byte changed above.
  std::vector<uint8_t> longName = bytes;
  longName[4] = 0xFF;
  longName[5] = 0xFF;
  EXPECT_FALSE(Schema::parse(longName.data(), longName.size()));
}

namespace {

// A layout of the older files: a one-character field, a one-character text
// (no room for its NUL) and a number.
Schema charSchema() {
  Schema s;
  s.add("_DELETE_FLAG", CT_TYPE_UFLAG, 2);
  s.add("_SEQUENCE_NO", CT_TYPE_ULONG4, 4);
  s.add("_VRX_INTERNAL", CT_TYPE_ULONG4, 4);
  s.add("AddressBook", CT_TYPE_CHAR, 1);  // 10
  s.add("Initial", CT_TYPE_TEXT, 1);      // 11
  s.add("Count", CT_TYPE_LONG, 4);        // 12
  return s;
}

std::vector<uint8_t> charRec(char book, char initial, int32_t count) {
  // The record ends with Count, 12 + 4 = 16 bytes. There is no variable part, which is why the
  // caller passes the record's size as the fixed length too.
  std::vector<uint8_t> b(16, 0);
  b[10] = static_cast<uint8_t>(book);
  b[11] = static_cast<uint8_t>(initial);
  std::memcpy(b.data() + 12, &count, 4);
  return b;
}

}  // namespace

TEST(EngineCondExpr, CharacterLiteralsAndOneCharacterFieldsCompareAsText) {
  Schema s = charSchema();
  // C++ removes one level of backslashes from these texts, so '\\'' below reaches the parser as
  // '\''.
  struct Case {
    const char* text;
    char book, initial;
    int32_t count;
    bool want;
  } cases[] = {
      {"AddressBook == 'Y'", 'Y', 0, 0, true},
      {"AddressBook == 'Y'", 'N', 0, 0, false},
      {"AddressBook == 'Y'", 0, 0, 0, false},
      {"AddressBook != 'Y'", 'N', 0, 0, true},
      {"AddressBook == \"Y\"", 'Y', 0, 0, true},          // a text against the field: as text
      {"AddressBook == \"Y\"", 'N', 0, 0, false},
      {"AddressBook == \"\"", 0, 0, 0, true},             // a zero byte is the empty text
      {"strcmp(AddressBook, \"Y\") == 0", 'Y', 0, 0, true},
      {"strcmp(AddressBook, 'Y') == 0", 'Y', 0, 0, true},
      {"AddressBook > 'M'", 'Y', 0, 0, true},
      {"AddressBook > 'M'", 'A', 0, 0, false},
      {"AddressBook", 'Y', 0, 0, true},
      {"AddressBook", 0, 0, 0, false},
      {"AddressBook != 0", 'N', 0, 0, true},               // against a number: its code
      {"AddressBook == 89", 'Y', 0, 0, true},
      {"Initial == 'K'", 0, 'K', 0, true},                 // a full one-byte text field
      {"Initial == 'K'", 0, 'L', 0, false},
      {"Initial == \"K\"", 0, 'K', 0, true},
      {"Count == 'A'", 0, 0, 65, true},                    // a number against a character: its code
      {"Count == 'A'", 0, 0, 66, false},
      {"AddressBook == '\\''", '\'', 0, 0, true},
      {"AddressBook == '\\\\'", '\\', 0, 0, true},
      {"AddressBook == '\"'", '"', 0, 0, true},
      {"AddressBook == '\\0'", 0, 0, 0, true},
      {"-'A' == -65", 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    int err = -1;
    auto e = CondExpr::compile(c.text, s, &err);
    // Has to be an ASSERT, because the expression is dereferenced below.
    ASSERT_TRUE(e) << c.text << " error " << err;
    std::vector<uint8_t> r = charRec(c.book, c.initial, c.count);
    EXPECT_EQ(e->matches(r.data(), r.size(), r.size()), c.want) << c.text << " with '" << c.book << "'";
  }
  // In turn: a lone quote, no character, two characters, an unknown escape and a missing closing
  // quote. C compilers commonly accept 'YN' as a number; here it is an error.
  for (const char* bad : {"AddressBook == '", "AddressBook == ''", "AddressBook == 'YN'", "AddressBook == '\\q'",
                          "AddressBook == 'Y"}) {
    int err = 0;
    EXPECT_FALSE(CondExpr::compile(bad, s, &err)) << bad;
    EXPECT_EQ(err, CT_BADEXPR) << bad;
  }
}

TEST(EngineCondExpr, DeepNestingIsRefusedWithoutRunningTheStackOut) {
  Schema s = sampleSchema();
  const size_t huge = 200000;
  auto repeat = [](const std::string& part, size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  // Each kind of nesting is tried by itself, since parentheses, prefix operators, chains and
  // function arguments can each deepen the parse or the tree. The last entry pins the limit:
  // kMaxDepth pairs of parentheses are refused, while the check after the loop accepts kMaxDepth -
  // 1.
  const std::string tooDeep[] = {
      repeat("(", huge) + "1" + repeat(")", huge),
      repeat("!", huge) + "Fee_SeqNo",
      repeat("-", huge) + "1",
      "Fee_SeqNo" + repeat(" || Fee_SeqNo", huge),   // a long flat chain is a deep tree
      repeat("Fee_SeqNo > 0 && ", huge) + "1",
      "strcmp(" + repeat("(", huge) + "Type" + repeat(")", huge) + ", \"E\") == 0",
      // One level beyond the limit.
      repeat("(", CondExpr::kMaxDepth) + "1" + repeat(")", CondExpr::kMaxDepth),
  };
  for (const std::string& text : tooDeep) {
    int err = 0;
    // Only the first 40 characters go into a failure message, as the longest of these texts has
    // 3,400,001.
    EXPECT_FALSE(CondExpr::compile(text, s, &err)) << text.substr(0, 40);
    EXPECT_EQ(err, CT_BADEXPR) << text.substr(0, 40);
    // The check without a schema has to refuse the same texts as compile does.
    EXPECT_FALSE(CondExpr::syntaxOk(text)) << text.substr(0, 40);
  }
  // Nesting within the limit still parses and evaluates.
  Rec r = Rec().fee(5);
  EXPECT_TRUE(eval(repeat("(", CondExpr::kMaxDepth - 1) + "Fee_SeqNo == 5" + repeat(")", CondExpr::kMaxDepth - 1), r));
  // A chain of 42 comparisons joined by 41 operators still fits. Only the last one is true for a
  // fee of 5, so the result depends on evaluating the chain to its end.
  EXPECT_TRUE(eval("Fee_SeqNo == 4" + repeat(" || Fee_SeqNo == 4", 40) + " || Fee_SeqNo == 5", r));
}
