// The billing layouts against their tables: field count, the mirrored and
// scrambled fields, the index segments (all unique), the record header and
// the description built from the firm's words.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbempl.h"
#include "billing/xbnote.h"
#include "billing_fixture.h"

namespace vr::test {
namespace {

// Builds the billing layouts one after another and compares them with tables of expected values. A
// LayoutCase carries a factory instead of a finished layout, so the test makes a fresh definition
// and calls staticFileInit on it before it looks at anything; fields, indexes and description are
// filled in by that call. Descriptions that follow the firm's prompts have a null entry here and
// are checked in a test of their own, which stores the settings and reads them back before the
// layouts are built.
struct LayoutCase {
  const char* name;
  std::unique_ptr<FileDefObj> (*make)();
  int fields;
  std::set<std::string> mirrored;
  // The outer position gives the index number, counted from 1 in the layout; the inner list names
  // its segments in key order.
  std::vector<std::vector<std::string>> indexes;
  bool extended;
  const char* fixedDescription;  // null: built from a prompt
};

// Turns a layout type into a plain function pointer with one signature, so that different types
// fit in the same table.
template <class T>
std::unique_ptr<FileDefObj> make() {
  return std::make_unique<T>();
}

// Compared as an exact set: a client field that gains or loses the mirrored flag fails the test
// until this list is changed too.
std::set<std::string> clientMirrored() {
  return {"CLIENT_ID", "NAME",    "ALPHA_SEARCH",  "ADDR1",     "ADDR2",       "ADDR3",
          "CITY",      "STATE",   "COUNTRY",       "ZIP",       "CONTACT",     "PHONE",
          "PHONE_EXT", "FAX_PHONE", "FAX_PHONE_EXT", "HOME_PHONE", "CELLULAR_PHONE", "DESC",
          "MISC_1",    "MISC_2",  "MISC_3",        "DATE_OPEN", "CLOSE_DATE",  "PRIM_TKPR",
          "SEC_TKPR",  "ORIG_TKPR", "CATEGORY",    "LOCATION",  "TASK_BASED_BILLING", "INACTIVE",
          "SECURE_CLIENT", "QBEditSeq", "QBListID", "EMAIL_ADDRESS", "QB_INTEGRATION"};
}

// Later indexes also contain the fields of the first one. That keeps their keys unique: two
// clients with the same ALPHA_SEARCH still differ in CLIENT_ID.
std::vector<LayoutCase> cases() {
  return {
      {"client", make<ClientFileDefObj>, 131, clientMirrored(),
       {{"CLIENT_ID"}, {"ALPHA_SEARCH", "CLIENT_ID"}, {"PRIM_TKPR", "CLIENT_ID"}, {"SEC_TKPR", "CLIENT_ID"},
        {"ORIG_TKPR", "CLIENT_ID"}},
       true, nullptr},
      {"timekeeper", make<EmplFileDefObj>, 41, {"EMPL", "NAME", "INITIALS", "RATE1"},
       {{"EMPL"}, {"INITIALS", "EMPL"}, {"NAME", "EMPL"}}, false, nullptr},
      {"tcode", make<TcodeFileDefObj>, 16,
       {"TCODE", "ALPHA_CODE", "TCODE_TYPE", "RATE", "AMOUNT", "EXP_ADV_FEE_TYPE", "BILL_CODE", "QB_INTEGRATION",
        "QB_DB_ACCT", "QB_CR_ACCT", "HOURS", "DESC"},
       {{"TCODE"}, {"ALPHA_CODE", "TCODE"}}, false, "Transaction Code"},
      {"category", make<CatFileDefObj>, 3, {"CATEGORY_NUMBER", "DESCRIPTION", "CODE_SET"},
       {{"CATEGORY_NUMBER"}, {"DESCRIPTION", "CATEGORY_NUMBER"}}, false, "Category"},
      {"task code", make<TaskCodeFileDefObj>, 4, {"PHASE_ACTIVITY_ID", "DESCRIPTION", "TCODE_TRANSLATION"},
       {{"PHASE_ACTIVITY_ID"}, {"TYPE", "PHASE_ACTIVITY_ID"}}, false, "Task Code"},
      {"location", make<LocationFileDefObj>, 2, {"LOCATION_ID", "DESCRIPTION"}, {{"LOCATION_ID"}}, false,
       "Location"},
      {"text macro", make<TextMacroFileDefObj>, 2, {"MACRO_TEXT", "FULL_TEXT"}, {{"MACRO_TEXT"}}, false,
       "Text Macro"},
      {"secure client", make<SecClntFileDefObj>, 2, {"CLIENT_ID", "USER_ID"},
       {{"CLIENT_ID", "USER_ID"}, {"USER_ID", "CLIENT_ID"}}, false, nullptr},
      {"note", make<NoteFileDefObj>, 3, {"CLIENT_ID", "DESC"}, {{"CLIENT_ID", "RECORD_TYPE"}, {"RECORD_TYPE", "CLIENT_ID"}},
       false, "Note"},
  };
}

class LayoutTest : public BillingTest {};

TEST_F(LayoutTest, FieldsIndexesAndHeaders) {
  for (const LayoutCase& c : cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FileDefObj> def = c.make();
    def->staticFileInit();
    // ASSERT rather than EXPECT: a wrong count ends the whole test here, so the layouts after it
    // in the table are not checked in that run.
    ASSERT_EQ(def->getFldCount(), c.fields);
    std::set<std::string> mirrored;
    // Fields are numbered from 1 up to and including getFldCount, and so are the indexes further
    // down, hence the i + 1 there.
    for (int i = 1; i <= def->getFldCount(); ++i) {
      const FldDefObj* f = def->getFldDef(i);
      ASSERT_NE(f, nullptr);
      if ((f->flags & FLD_MIRRORED) != 0) mirrored.insert(f->name);
      // Masks out the two flags that are checked by themselves; a bit left over means that the
      // field carries a flag the tables do not know.
      const uint32_t others = f->flags & ~static_cast<uint32_t>(FLD_MIRRORED | FLD_SCRAMBLED);
      EXPECT_EQ(others, 0u) << f->name;
      // USER_ID of the secure client layout is the one field that may be scrambled, and it must
      // be. The std::string makes the comparison one of text, not of pointers.
      EXPECT_EQ((f->flags & FLD_SCRAMBLED) != 0, c.name == std::string("secure client") && f->name == "USER_ID")
          << f->name;
    }
    EXPECT_EQ(mirrored, c.mirrored);
    ASSERT_EQ(def->getIndexCount(), static_cast<int>(c.indexes.size()));
    for (int i = 0; i < def->getIndexCount(); ++i) {
      IndexDefObj* idx = def->getIndDef(i + 1);
      ASSERT_NE(idx, nullptr);
      EXPECT_EQ(idx->flags, 0) << "index " << i + 1;
      std::vector<std::string> segs;
      for (const IndexSegment& s : idx->segments) {
        segs.push_back(s.fieldName);
        // A positive segment length fails; zero or a negative one passes.
        EXPECT_LE(s.segLen, 0);
        EXPECT_EQ(s.descending, 0);
      }
      // Compared as lists, so the order of segments counts, unlike the mirrored names above.
      EXPECT_EQ(segs, c.indexes[static_cast<size_t>(i)]) << "index " << i + 1;
    }
    EXPECT_EQ(def->hdrFlag(HDR_EXTENDED), c.extended);
    EXPECT_TRUE(def->hdrFlag(HDR_TRANSACTION));
    if (c.fixedDescription != nullptr) {
      EXPECT_EQ(def->getDescription(), c.fixedDescription);
    }
  }
}

TEST_F(LayoutTest, FieldAttributesThatOthersRelyOn) {
  ClientFileDefObj client;
  client.staticFileInit();
  EXPECT_EQ(client.getFldDef(std::string("HOURLY_RATE"))->decimals, 2);
  EXPECT_EQ(client.getFldDef(std::string("CLIENT_ID"))->type, FT_CLIENT_ID);
  EXPECT_EQ(client.getFldLen("BILLING_FREQUENCY"), 9);
  EXPECT_EQ(client.getFldDef(std::string("EMAIL_ADDRESS"))->type, FT_EMAIL);
  EXPECT_EQ(client.getFldLen("EMAIL_ADDRESS"), 101);
  EXPECT_EQ(client.getFldDef(std::string("COMBINE_MATTERS"))->label, "Combine Files");
  EmplFileDefObj empl;
  empl.staticFileInit();
  EXPECT_EQ(empl.getFldDef(std::string("EMPL"))->type, FT_TIMEKEEPER);
  // Two bytes, the width that code storing a timekeeper number as a 16-bit integer depends on; a
  // wider or narrower field would shift what such a write covers.
  EXPECT_EQ(empl.getFldLen("EMPL"), 2);
  EXPECT_EQ(empl.getFldDef(std::string("NEW_RATE6"))->decimals, 2);
  TcodeFileDefObj tcode;
  tcode.staticFileInit();
  // Three decimals here against two for the client's HOURLY_RATE, so a code's rate can hold a
  // fraction of a cent such as 0.125.
  EXPECT_EQ(tcode.getFldDef(std::string("RATE"))->decimals, 3);
  EXPECT_EQ(tcode.getFldDef(std::string("DESC"))->type, FT_MEMO);
  EXPECT_EQ(tcode.getVarLenCount(), 1);
  NoteFileDefObj note;
  note.staticFileInit();
  EXPECT_EQ(note.getFldLen("DESC"), 10500);
}

// The prompts are stored in capitals but appear in mixed case: MATTER gives "Matter", and "Matter
// Security" for the secure client layout. The pass with the firm's words runs first, so the second
// one also proves that no word from it lingers.
TEST_F(LayoutTest, DescriptionsFromTheFirmsWords) {
  const struct {
    const char* name;
    std::unique_ptr<FileDefObj> (*make)();
    const char* withPrompt;
    const char* without;
  } rows[] = {{"client", make<ClientFileDefObj>, "Matter", "Client"},
              {"secure client", make<SecClntFileDefObj>, "Matter Security", "Client Security"},
              {"timekeeper", make<EmplFileDefObj>, "Lawyer", "Timekeeper"}};
  for (bool prompts : {true, false}) {
    writeSettings([&](CustomRecObj& r) {
      putText(r, "CLIENT_PROMPT", prompts ? "MATTER" : "");
      putText(r, "TIMEKEEPER_PROMPT", prompts ? "LAWYER" : "");
    });
    // The settings must be read back before the layouts are built, since staticFileInit takes the
    // words from what was read. The result 0 means success.
    ASSERT_EQ(readCustomFile(), 0);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // A new definition for each pass, because the description is made during staticFileInit.
      std::unique_ptr<FileDefObj> def = row.make();
      EXPECT_EQ(def->getDescription(), "");  // built with the fields, not before
      def->staticFileInit();
      EXPECT_EQ(def->getDescription(), prompts ? row.withPrompt : row.without);
    }
  }
}

}  // namespace
}  // namespace vr::test
