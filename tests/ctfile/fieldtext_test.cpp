// Reading a record's field as text by name (fieldText): the field's text
// form, and empty for a missing field, a null record or a field that gives
// no text, never with a report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ctfile_fixture.h"
#include "data/vrctrec.h"
#include "data/vrrectext.h"

namespace vr::test {
namespace {

// A record that also answers a name of its own with a bare field object,
// whose text form is null.
class BareFieldRec : public CtRecObj {
 public:
  using CtRecObj::CtRecObj;
  BaseFldObj* fldPtr(const char* name) override {
    if (name != nullptr && std::strcmp(name, "Bare") == 0) return &bare_;
    return CtRecObj::fldPtr(name);
  }

 private:
  BaseFldObj bare_{nullptr};
};

class FieldTextTest : public FeeRecTest {};

TEST_F(FieldTextTest, ReadsTheFieldByNameAndMissingFieldsAsEmpty) {
  BareFieldRec rec(&def);
  rec.fldRef("Client_ID").setFromStr("SMITH");
  rec.fldRef("Amount").setFromStr("12.5");
  rec.fldRef("Tkpr_No").setFromStr("7");
  rec.fldRef("Notes").setFromStr("line one");
  ASSERT_NE(rec.fldPtr("Bare"), nullptr);
  ASSERT_EQ(rec.fldPtr("Bare")->cvtToStr(), nullptr);

  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"Client_ID", "SMITH"},  // text
      {"Amount", "12.50"},     // money, in its own text form
      {"Tkpr_No", "7"},        // number
      {"Notes", "line one"},   // memo
      {"Extra", ""},           // memo never set
      {"No_Such_Field", ""},   // not in the definition
      {nullptr, ""},           // no name
      {"Bare", ""},            // found through the record's own lookup, no text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(fieldText(&rec, c.name), c.want);
    EXPECT_EQ(fieldText(static_cast<CtRecObj&>(rec), c.name), c.want);
  }
  // Unlike fldRef, a missing field is not reported.
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(FieldTextTest, NullRecordReadsEmpty) {
  EXPECT_EQ(fieldText(static_cast<CtRecObj*>(nullptr), "Client_ID"), "");
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
