// The card authorisation file: the stored-version check against its layout
// version on real files (each location, the empty-file answer, the switch
// that turns the check off), merchant numbers and the record's field checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "billing/xbccauth.h"
#include "billing_fixture.h"
#include "data/vrcttrans.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr::test {
namespace {

// The lowest accepted version is 15, 1, 1, 470, compared part by part from the left. Location 1 is
// a lower first part or a text without four parts, 2 a higher first part, and 3, 4 and 5 a lower
// second, third or fourth part. A higher second or third part settles it: "15, 2, 0, 0" passes
// with zeros behind it.
TEST(CCAuthVersion, Locations) {
  const struct {
    const char* stored;
    int location;
  } cases[] = {{"15, 1, 5, 0661", 0}, {"15, 1, 1, 0470", 0}, {"15, 1, 1, 469", 5}, {"15, 0, 9, 9999", 3},
               {"14, 9, 9, 9999", 1}, {"16, 0, 0, 0", 2},     {"15, 2, 0, 0", 0},    {"15, 1, 0, 9999", 4},
               {"", 1},               {"15, 1, 1", 1},        {"15, 1, 2, 0", 0}};
  for (const auto& c : cases) EXPECT_EQ(ccAuthVersionMismatch(c.stored), c.location) << "'" << c.stored << "'";
}

// A number is one to nine digits, right-aligned in nine places, so " 42 " becomes seven blanks and
// 42. Outer blanks are dropped. An inner blank, a letter, a tenth digit or null gives an empty
// text, which is also what makes it invalid.
TEST(MerchantId, FormAndValidity) {
  const struct {
    const char* text;
    const char* want;  // "" empty
  } cases[] = {{" 42 ", "       42"}, {"1234567890", ""}, {"12 3", ""},        {"A12", ""},
               {"0", "        0"},   {"", ""},           {"123456789", "123456789"}, {nullptr, ""}};
  for (const auto& c : cases) {
    MerchantIdObject m(c.text);
    EXPECT_EQ(m.text(), c.want) << (c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(m.isValid(), std::string(c.want) != "");
  }
}

std::string textOfStatus(CCAuthFileObj& f) { return f.recObj->fldRef("STATUS").cvtToStr(); }

class CCAuthTest : public BillingTest {
 protected:
  // The environment belongs to the process, so a switch left set would turn the version check off
  // for later tests.
  void TearDown() override {
    ::unsetenv("noVrxFileVerCheck");
    BillingTest::TearDown();
  }
  // Rewrites the stored definition with a version text.
  static void stamp(CCAuthFileObj& f, const char* version) {
    // The new text is read at the next open, which is why the tests reopen the file in a new scope
    // after stamping.
    CCAuthFileDefObj d;
    d.staticFileInit();
    d.setVersion(version);
    ASSERT_TRUE(d.writeDefToFile(f));
  }
  static void addOne(CCAuthFileObj& f) {
    // The transaction object lives to the end of the function and so encloses the add.
    CtTransProc tran;
    f.recObj->initializeRecord();
    f.recObj->fldRef("CLIENT_ID").setFromStr("100.01");
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
  }
};

// The scopes share one file and depend on their order. The first stamps 469, just below the
// accepted 470. The second finds the file empty, the third adds a record, and the fourth meets the
// same mismatch with data present.
TEST_F(CCAuthTest, StoredVersionOnOpen) {
  {
    CCAuthFileObj f(0);
    ASSERT_TRUE(f.opened());
    ASSERT_NE(f.recObj, nullptr);
    EXPECT_EQ(f.storedVersion(), "15, 1, 5, 0661");  // as the data layer stamps it: passes
    f.recObj->initializeRecord();
    EXPECT_EQ(textOfStatus(f), "A");
    stamp(f, "15, 1, 1, 469");
  }
  {
    // An empty file with a mismatch: the caller asked, so no report.
    int empty = 0;
    CCAuthFileObj f(0, &empty);
    // When the caller asks for this answer, the constructor leaves recObj null, so it must be
    // tested before use.
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(f.recObj, nullptr);
  }
  {
    // The answer is queued first because the report is raised inside the constructor.
    ui_.answerReport(IDIGNORE);
    CCAuthFileObj f(0);  // no empty-file answer asked: reported
    ASSERT_EQ(reportsOf(1190), 1);
    // The report number ends in the mismatch location, 5 for the fourth part.
    EXPECT_NE(ui_.reports.back().errorNumber.find("1190-5"), std::string::npos) << ui_.reports.back().errorNumber;
    EXPECT_NE(ui_.reports.back().message.find("File Version: (15, 1, 1, 469)"), std::string::npos);
    ASSERT_NE(f.recObj, nullptr);
    addOne(f);
  }
  {
    int empty = 0;
    ui_.answerReport(IDIGNORE);
    CCAuthFileObj f(0, &empty);  // not empty: reported all the same
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(reportsOf(1190), 2);
    EXPECT_NE(f.recObj, nullptr);
  }
  ::setenv("noVrxFileVerCheck", "1", 1);
  {
    CCAuthFileObj f(0);
    // The count runs over the whole test, so 2 means that this open added no report.
    EXPECT_EQ(reportsOf(1190), 2);
    EXPECT_NE(f.recObj, nullptr);
  }
}

TEST_F(CCAuthTest, FieldChecks) {
  CCAuthFileObj f(0);
  ASSERT_NE(f.recObj, nullptr);
  // Both amount limits are inclusive: -999999.99 and 9999999.99 pass, and the next whole number
  // beyond each fails with reason 5. Reason 7 is a bad status and 4 a bad merchant number, with
  // empty counting as bad. NAME has no check that could refuse the text.
  const struct {
    const char* field;
    const char* value;
    int ok;
    int reason;
  } cases[] = {
      {"AMOUNT", "-999999.99", 1, 0}, {"AMOUNT", "-1000000", 0, 5},  {"AMOUNT", "9999999.99", 1, 0},
      {"AMOUNT", "10000000", 0, 5},   {"STATUS", "d", 0, 7},         {"STATUS", "X", 1, 0},
      {"STATUS", "A", 1, 0},          {"MERCHANT_ID", "42", 1, 0},   {"MERCHANT_ID", "A12", 0, 4},
      {"MERCHANT_ID", "", 0, 4},      {"NAME", "anything", 1, 0},
  };
  for (const auto& c : cases) {
    std::string message;
    // Reset for each case, so an accepted value must leave it at 0.
    int reason = 0;
    EXPECT_EQ(f.recObj->validateFld(c.field, c.value, &message, &reason, nullptr), c.ok) << c.field << "=" << c.value;
    EXPECT_EQ(reason, c.reason) << c.field << "=" << c.value;
    if (c.ok == 0) {
      EXPECT_FALSE(message.empty());
    }
  }
}

}  // namespace
}  // namespace vr::test
