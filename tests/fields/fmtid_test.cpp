// Client numbers, account numbers and vendor numbers under the process-wide
// formats that the billing and accounting settings set.
#include <cstring>

#include "fieldstest.h"

namespace vr::test {
namespace {

// One row sets the process-wide format from kind and p, then gives the check result and the stored
// text. A refused text is expected to store as empty.
struct IdCase {
  char kind;
  int p;
  const char* text;
  int valid;           // check form
  const char* stored;  // storing form
};

// Stored ids have at most 12 characters. With kind 'N' and two decimals, nine columns remain
// before the point, so "123456789" fits and "1234567890" is refused; with no decimals all twelve
// may be digits. With kind 'M' and three, eight characters remain: "ABCDEFGH.1" becomes
// "ABCDEFGH.100", while one letter more is refused.
const IdCase kIds[] = {
    {'N', 2, "123", 1, "      123.00"},
    {'N', 2, "123.45", 1, "      123.45"},
    {'N', 2, "0123.45", 1, "      123.45"},
    {'N', 2, "12.3", 1, "       12.30"},
    {'N', 2, " 7 ", 1, "        7.00"},
    {'N', 2, "123456789", 1, "123456789.00"},
    {'N', 2, "1234567890", 0, ""},
    {'N', 2, "123.456", 0, ""},
    {'N', 2, "12A", 0, ""},
    {'N', 2, ".5", 0, ""},
    {'N', 2, "1.2.3", 0, ""},
    {'N', 2, "1234567890123", 0, ""},
    {'N', 0, "123.4", 0, ""},
    {'N', 0, "123", 1, "         123"},
    {'N', 0, "123456789012", 1, "123456789012"},
    {'A', 0, "ABC", 1, "ABC."},
    {'A', 0, "ABCDEFGHIJK", 1, "ABCDEFGHIJK"},
    {'A', 0, "ABCDEFGHIJK.", 0, ""},
    {'A', 0, "AB-1", 0, ""},
    {'A', 0, "AB.12", 1, "AB.12"},
    {'M', 3, "ABC", 1, "ABC.000"},
    {'M', 3, "ABC.5", 1, "ABC.500"},
    {'M', 3, "ABC.123", 1, "ABC.123"},
    {'M', 3, "ABC.12A", 0, ""},
    {'M', 3, "ABCDEFGHI.1", 0, ""},
    {'M', 3, "ABCDEFGH.1", 1, "ABCDEFGH.100"},
    {'M', 0, "ABC", 0, ""},
    {'X', 3, "ABC", 1, "ABC"},
    {0, 0, "ABC", 0, ""},
};

TEST(FieldsClientId, CheckAndStoringForms) {
  for (const IdCase& c : kIds) {
    // A kind of 0 is shown as '0', since a NUL character would be lost in the trace text.
    SCOPED_TRACE(std::string(1, c.kind ? c.kind : '0') + std::to_string(c.p) + " \"" + c.text + "\"");
    applyClientIdSettings(c.kind, static_cast<int16_t>(c.p));
    ClientIdObject id;
    EXPECT_EQ(id.isValidClntStr(c.text), c.valid);
    // Filling the id with 'z' makes leftovers visible: the store itself has to write the padding
    // and the terminator, and has to empty the id when the text is refused.
    std::memset(const_cast<char*>(id.idBytes()), 'z', ClientIdObject::kIdLen);
    id.isValidClntStr(c.text, ClientIdObject::kStore);
    EXPECT_EQ(id.getStr(), c.stored);
    // Byte 12 is the terminator after the twelve characters.
    EXPECT_EQ(id.idBytes()[12], '\0');
    // The stored form passes the check again and stores unchanged.
    if (c.valid) {
      std::string again = id.getStr();
      // A null text checks the id already held, here the one just stored.
      EXPECT_EQ(id.isValidClntStr(nullptr), 1);
      id.isValidClntStr(again.c_str(), ClientIdObject::kStore);
      EXPECT_EQ(id.getStr(), again);
    }
  }
}

// Only the part before the point decides: under 'M' "000.123" is refused although its second part
// is not zero, while "A00" passes because of its letter.
TEST(FieldsClientId, NewClientNumbersMustNotBeZero) {
  applyClientIdSettings('N', 2);
  ClientIdObject id;
  EXPECT_EQ(id.isValidNewClntStr("0"), 0);
  EXPECT_EQ(id.isValidNewClntStr("0.00"), 0);
  EXPECT_EQ(id.isValidNewClntStr("000"), 0);
  EXPECT_EQ(id.isValidNewClntStr(""), 0);
  EXPECT_EQ(id.isValidNewClntStr("1"), 1);
  // The check for new numbers also stores what it accepts, so "1" can be read back as "1.00".
  EXPECT_EQ(id.getEditStr(), "1.00");
  applyClientIdSettings('M', 3);
  EXPECT_EQ(id.isValidNewClntStr("000.123"), 0);
  EXPECT_EQ(id.isValidNewClntStr("A00"), 1);
}

// One id object lives through three settings. Its methods follow the settings in force at the time
// of the call, so setToMin gives "0.00" with padding, then "0.000", then "0.".
TEST(FieldsClientId, PartsMinimumAndSettings) {
  applyClientIdSettings('N', 2);
  EXPECT_EQ(axClientIdSettings().keyType, 'N');
  EXPECT_EQ(axClientIdSettings().matterLength, 2);
  EXPECT_DOUBLE_EQ(ClientIdObject::getMatterScale(), 100.0);
  ClientIdObject id;
  // Nine client columns and the point make 10, even before a text is stored.
  EXPECT_EQ(id.getClientOnlySetLen(), 10);
  id.setToMin();
  EXPECT_EQ(id.getStr(), "        0.00");
  EXPECT_EQ(id.isMin(), 1);
  id.isValidClntStr("5", ClientIdObject::kStore);
  EXPECT_EQ(id.isMin(), 0);
  EXPECT_EQ(id.getEditStr(), "5.00");
  // Numeric ids keep their leading blanks here: eight blanks and the digit fill the nine client
  // columns.
  EXPECT_EQ(id.getClientOnly(), "        5");

  applyClientIdSettings('M', 3);
  id.isValidClntStr("ABC", ClientIdObject::kStore);
  // The length counts the point after ABC; the text from getClientOnly leaves it out.
  EXPECT_EQ(id.getClientOnlySetLen(), 4);
  EXPECT_EQ(id.getClientOnly(), "ABC");
  id.setToMin();
  EXPECT_EQ(id.getStr(), "0.000");
  applyClientIdSettings('A', 0);
  id.setToMin();
  EXPECT_EQ(id.getStr(), "0.");
  // copyId needs room for twelve characters and the terminator.
  char copy[13];
  id.copyId(copy);
  EXPECT_EQ(std::string(copy), "0.");
  EXPECT_EQ(id.getLen(), 13);
}

// In format 6.2 the six columns include the point and two decimals, so valid accounts run from
// 0.01 to 999.99. Zero is refused, unlike for vendors.
TEST(FieldsAccountFormat, WidthDecimalsAndLimits) {
  applyGLAccountFormat(6.2);
  EXPECT_DOUBLE_EQ(glAccountFormat(), 6.2);
  EXPECT_EQ(KLDAccountObject::staticFormat().decimals, 2);
  KLDAccountObject a;
  struct {
    const char* text;
    int valid;
  } accounts[] = {{"0.01", 1}, {"999.99", 1}, {"0.00", 0}, {"1000.00", 0}, {"1.234", 0}, {"-5", 0}};
  for (auto& c : accounts) {
    // Setting does not enforce the limits. An account outside them is held all the same, and only
    // isValidAcct reports it.
    a.setFromStr(c.text);
    EXPECT_EQ(a.isValidAcct(), c.valid) << c.text;
  }
  // The number at the front is taken and the rest dropped. getStr then pads to nine columns, which
  // getEditStr does not.
  a.setFromStr("  12.5xyz");
  EXPECT_EQ(a.getEditStr(), "12.50");
  EXPECT_EQ(a.getStr(), "    12.50");
  EXPECT_DOUBLE_EQ(a.getFormat(), 6.2);
  applyGLAccountFormat(5.0);
  a.setFromStr("99999");
  EXPECT_EQ(a.isValidAcct(), 1);
  // Too wide for 5.0, yet the text still shows all six digits.
  a.setFromStr("100000");
  EXPECT_EQ(a.isValidAcct(), 0);
  EXPECT_EQ(a.getStr(), "   100000");
}

// A text with a foreign character does not give its leading number as it would for an account:
// "12/3" becomes -1, which isValidVendor refuses. An empty text becomes 0, which is allowed.
TEST(FieldsVendorFormat, ZeroAllowedTextWithLettersIsMinusOne) {
  applyAPVendorFormat(6.2);
  EXPECT_DOUBLE_EQ(apVendorFormat(), 6.2);
  VendorObject v;
  v.setFromStr("0.00");
  EXPECT_EQ(v.isValidVendor(), 1);
  v.setFromStr("12/3");
  EXPECT_EQ(v.value(), -1.0);
  EXPECT_EQ(v.isValidVendor(), 0);
  v.setFromStr(" 999.99 ");
  EXPECT_EQ(v.isValidVendor(), 1);
  v.setFromStr("");
  EXPECT_EQ(v.value(), 0.0);
  // Vendor numbers compare with a tolerance: a difference of 0.00005 counts as equal, one of 0.001
  // does not.
  EXPECT_EQ(VendorObject::compareVendorNos(1.0, 1.00005), 0);
  EXPECT_EQ(VendorObject::compareVendorNos(1.001, 1.0), 1);
  EXPECT_EQ(VendorObject::compareVendorNos(1.0, 1.001), -1);
}

// The text from cvtToStr has 21 characters here, but the field's fixed buffer keeps only the first
// 15. Code that carries a value onward must use cvtToStr, or digits are lost.
TEST(FieldsAccountText, WideValuesKeepTheirWholeTextAndTheBufferItsSize) {
  applyGLAccountFormat(6.2);
  applyAPVendorFormat(6.2);
  FldDefObj dg = makeDef(FT_KLD_ACCOUNT), dv = makeDef(FT_PVX_VENDOR);
  GLAcct g(&dg);
  APVendor v(&dv);
  // The casts give both list items one type, which the loop needs to deduce its list.
  for (BaseFldObj* f : {static_cast<BaseFldObj*>(&g), static_cast<BaseFldObj*>(&v)}) {
    f->setFromStr("123456789012345678.25");
    std::string text = f->cvtToStr();
    // Doubles of this size lie 16 apart, so the .25 and the last digit cannot survive.
    EXPECT_EQ(text, "123456789012345680.00");  // the double's nearest value
    const char* buf = f == &g ? g.textBuffer() : v.textBuffer();
    EXPECT_EQ(std::strlen(buf), 15u);
    EXPECT_EQ(std::string(buf), text.substr(0, 15));
    // Through the whole text the value is kept.
    double before = loadDoubleLE(f->getValuePtr());
    f->setFromStr(text.c_str());
    EXPECT_EQ(loadDoubleLE(f->getValuePtr()), before);
  }
  // An account field cannot be cloned, so callers of clone must expect null. Its validate accepts
  // even "x", and a zero or other value never makes it blank.
  EXPECT_EQ(g.clone(), nullptr);
  EXPECT_EQ(g.validate("x"), 0);
  EXPECT_EQ(g.isBlank(), 0);
}

}  // namespace
}  // namespace vr::test
