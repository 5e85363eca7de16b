// validate of every field class: result codes for the texts the classes
// accept and refuse, and the lookup check against a lookup file.
#include "data/vrfiledef.h"
#include "fieldstest.h"

namespace vr::test {
namespace {

// In the results below, 0 accepts the text, 2 means too long, 3 a required value missing, 4
// malformed, 5 out of range, 6 not found by the lookup and 7 not in the list of valid values.
struct VCase {
  int32_t type;
  int32_t length;  // 0: the type's own width
  uint32_t flags;
  const char* text;
  int expected;
};

// A text needs room for its terminator: an Alpha of length 5 takes "ABCD", and a memo of length 10
// takes nine characters. The memo row with control bytes is eleven bytes long and still passes, so
// not every byte counts. Amounts allow nine digits before the point, and a minus sign, a dollar
// sign or commas do not use these up.
const VCase kValidate[] = {
    // amounts
    {FT_MONEY, 0, 0, "1234567890", 2},
    {FT_MONEY, 0, 0, "123456789.12", 0},
    {FT_MONEY, 0, 0, "-123456789", 0},
    {FT_MONEY, 0, 0, "12a", 4},
    {FT_MONEY, 0, 0, "$1,234.56", 0},
    {FT_NUMBER, 0, 0, "12a", 4},
    {FT_NUMBER, 0, 0, "1,234,567,890", 2},
    // small integers: 1..999 from the definition
    {FT_SHORT, 0, 0, "0", 0},
    {FT_SHORT, 0, FLD_REQUIRED, "0", 3},
    {FT_SHORT, 0, FLD_REQUIRED, "", 3},
    {FT_LONG, 0, FLD_REQUIRED, "", 3},
    // flags and characters
    {FT_BOOLEAN, 0, 0, "maybe", 4},
    {FT_BOOLEAN, 0, 0, "FALSE", 0},
    {FT_BOOLEAN, 0, 0, "falsey", 2},
    {FT_BOOLEAN, 0, 0, "", 0},
    {FT_CHARACTER, 0, 0, "ab", 2},
    {FT_CHARACTER, 0, 0, "\t", 4},
    {FT_CHARACTER, 0, 0, "~", 0},
    // dates and times
    {FT_DATE, 0, FLD_REQUIRED, "mm/dd/yyyy", 3},
    {FT_DATE, 0, 0, "mm/dd/yyyy", 0},
    {FT_DATE, 0, 0, "13/01/2000", 4},
    {FT_DATE, 0, 0, "02/29/2000", 0},
    {FT_TIME, 0, 0, "0123456789012345", 2},
    {FT_TIME, 0, FLD_REQUIRED, "hh:mm:ss AM", 3},
    {FT_TIME, 0, 0, "25:00", 4},
    {FT_TIME, 0, 0, "9:30 pm", 0},
    // texts
    {FT_ALPHA, 5, 0, "ABCDEFG", 2},
    {FT_ALPHA, 5, 0, "ABCD", 0},
    {FT_ALPHA, 5, FLD_REQUIRED, "", 3},
    {FT_USER, 0, 0, "A;B", 4},
    {FT_USER, 0, 0, "A|B", 4},
    {FT_USER, 0, 0, " AB", 4},
    {FT_USER, 0, 0, "AB CD", 0},
    {FT_LOCATION, 0, 0, "NY 3", 4},
    {FT_LOCATION, 0, 0, "NY-3", 0},
    {FT_MACROID, 0, 0, "ab c", 4},
    {FT_TASK_CODE, 0, 0, "A123", 0},
    {FT_TASK_CODE, 0, 0, "AB123", 0},
    {FT_TASK_CODE, 0, 0, "a123", 4},
    {FT_TASK_CODE, 0, 0, "AB12C", 4},
    {FT_TASK_CODE, 0, 0, "ABC12", 4},
    {FT_TASK_CODE, 5, 0, "AB123", 2},
    {FT_TASK_CODE, 0, 0, "", 0},
    {FT_AOP_ID, 0, 0, "LIT.1", 4},
    {FT_AOP_ID, 0, 0, "ABCDEFGHI", 2},
    {FT_AOP_ID, 0, 0, "LITIG", 0},
    {FT_LOOKUP, 0, 0, "A-B", 4},
    {FT_CALENDAR_CODE, 0, 0, "ABCDEFGHIJ", 2},
    {FT_CALENDAR_CODE, 0, 0, "C_1", 0},
    {FT_RELATED_PARTY, 0, 0, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 2},
    {FT_MEMO, 10, 0, "123456789", 0},
    {FT_MEMO, 10, 0, "1234567890", 2},
    {FT_MEMO, 10, 0, "12345678\x01\x02\x81", 0},
    {FT_EMAIL, 0, FLD_REQUIRED, "", 3},
    {FT_CLIENT_ID, 0, FLD_REQUIRED, "", 3},
    {FT_CLIENT_ID, 0, 0, "0.00", 4},
    {FT_CLIENT_ID, 0, 0, "12A", 4},
    {FT_CLIENT_ID, 0, 0, "1", 0},
    {FT_KLD_ACCOUNT, 0, 0, "junk", 0},
    {FT_PVX_VENDOR, 0, 0, "junk", 0},
};

// Client ids are checked under the process-wide format, so it is set before each test. The account
// and vendor rows expect 0 even for junk, so no format is set for them.
class FieldsValidate : public ::testing::Test {
 protected:
  void SetUp() override { applyClientIdSettings('N', 2); }
};

TEST_F(FieldsValidate, ResultCodesPerClass) {
  for (const VCase& c : kValidate) {
    SCOPED_TRACE(std::string(fldTypeNames[c.type]) + " \"" + c.text + "\"");
    FldDefObj def = makeDef(c.type, c.length);
    // makeDef ignores a length for types with their own width, so the row's length is forced here.
    // "AB123" fits the usual seven bytes of a task code but gives 2 when the length is 5.
    if (c.length != 0) def.length = c.length;
    // Flags are added, so those that makeDef has set remain.
    def.flags |= c.flags;
    std::unique_ptr<BaseFldObj> f(createFldObj(&def));
    ASSERT_NE(f, nullptr);
    // The field is bound to no record; validate has to work without one.
    EXPECT_EQ(f->validate(c.text), c.expected);
  }
}

// Both limits are inclusive. A short of 0 passes although the minimum is 1, while -1 is refused:
// zero counts as no entry and is left to the required check.
TEST_F(FieldsValidate, RangesFromTheDefinition) {
  FldDefObj ds = makeDef(FT_SHORT);
  ds.minValue = "1";
  ds.maxValue = "999";
  Short s(&ds);
  EXPECT_EQ(s.validate("0"), 0);
  EXPECT_EQ(s.validate("1000"), 5);
  EXPECT_EQ(s.validate("999"), 0);
  EXPECT_EQ(s.validate("-1"), 5);
  FldDefObj dm = makeDef(FT_MONEY);
  dm.minValue = "0";
  dm.maxValue = "100";
  Money m(&dm);
  EXPECT_EQ(m.validate("100.004"), 0);  // rounds to 100.00
  EXPECT_EQ(m.validate("100.01"), 5);
  EXPECT_EQ(m.validate("-0.01"), 5);
  // The copy keeps the range and width of the money definition, so only the type differs. 100.004
  // then exceeds 100, where money had rounded it down to the limit.
  FldDefObj dn = dm;
  dn.type = FT_NUMBER;
  Number n(&dn);
  EXPECT_EQ(n.validate("100.004"), 5);  // numbers are not rounded
}

// Matching is case-sensitive. An empty text passes the list unless the field is required, and then
// the answer is 3, not 7. Without FLD_VALID_VALUES_ONLY the list no longer restricts anything.
TEST_F(FieldsValidate, ValidValuesList) {
  FldDefObj def = makeDef(FT_ALPHA, 10);
  def.flags |= FLD_HAS_VALID_VALUES | FLD_VALID_VALUES_ONLY;
  def.validValues = {"Open", "Closed"};
  Alpha a(&def);
  EXPECT_EQ(a.validate("open"), 7);
  EXPECT_EQ(a.validate("Open"), 0);
  EXPECT_EQ(a.validate(""), 0);
  // The field reads its definition through the pointer, so this change takes effect although the
  // object already exists.
  def.flags |= FLD_REQUIRED;
  EXPECT_EQ(a.validate(""), 3);
  def.flags &= ~FLD_VALID_VALUES_ONLY;
  EXPECT_EQ(a.validate("open"), 0);
}

// validate is not read-only for a client id: an accepted text is written to the bound record in
// its stored form.
TEST_F(FieldsValidate, ValidatingAClientIdStoresItsNormalForm) {
  FldDefObj def = makeDef(FT_CLIENT_ID);
  TestRecord rec;
  CaseID id(&def);
  id.bindToRecord(&rec);
  EXPECT_EQ(id.validate("123"), 0);
  EXPECT_STREQ(id.cvtToStr(), "      123.00");
}

// The field is given the address of a slot, not a file. A file can therefore appear later without
// attaching the field again, but the slot must outlive its use. No slot and an empty slot both
// skip the check.
TEST_F(FieldsValidate, LookupCheckOnlyWithALookupFile) {
  FldDefObj def = makeDef(FT_CATEGORY);
  Cat cat(&def);
  // No lookup file attached (as while case management is absent).
  EXPECT_EQ(cat.validate("5"), 0);
  EXPECT_EQ(cat.lookUp("5"), 0);
  FldLookupFile* slot = nullptr;
  cat.setLookupRef(&slot);
  EXPECT_EQ(cat.validate("5"), 0);  // empty slot: still no file

  TestLookupFile file;
  TestRecord found;
  file.records["5"] = &found;
  slot = &file;
  EXPECT_EQ(cat.validate("5"), 0);
  EXPECT_EQ(cat.validate("6"), 6);
  // Emptied so that the checks below can prove that no search took place, not merely that the
  // result was 0.
  file.searches.clear();
  EXPECT_EQ(cat.validate("0"), 0);
  EXPECT_EQ(cat.validate(""), 0);
  EXPECT_TRUE(file.searches.empty());
  // 1000 fails the range check, which returns before the lookup is reached.
  EXPECT_EQ(cat.validate("1000"), 5);  // other checks first
  EXPECT_TRUE(file.searches.empty());

  // Never looked up in the field's own file.
  FileDefObj own;
  // The field's owner and the file's definition are now the same object, so "6", refused above
  // with 6, passes without the check.
  def.owner = &own;
  file.def = &own;
  EXPECT_EQ(cat.validate("6"), 0);
}

// These classes pass the text itself as the search key, so a single file with one record serves
// them all. Each type gets its own definition and field, while the slot is shared.
TEST_F(FieldsValidate, TextCodesEndWithTheLookupCheck) {
  TestLookupFile file;
  TestRecord found;
  file.records["JSMITH"] = &found;
  FldLookupFile* slot = &file;
  for (int32_t type : {FT_USER, FT_LOCATION, FT_MACROID, FT_LOOKUP, FT_CALENDAR_CODE}) {
    SCOPED_TRACE(type);
    FldDefObj def = makeDef(type);
    std::unique_ptr<BaseFldObj> f(createFldObj(&def));
    f->setLookupRef(&slot);
    EXPECT_EQ(f->validate("JSMITH"), 0);
    EXPECT_EQ(f->validate("NOBODY"), 6);
  }
  // An AopID also accepts the slot, but its validate ends without a search, so an unknown code
  // gives 0.
  FldDefObj aop = makeDef(FT_AOP_ID);
  AopID a(&aop);
  a.setLookupRef(&slot);
  EXPECT_EQ(a.validate("NOBODY"), 0);  // no lookup check
}

}  // namespace
}  // namespace vr::test
