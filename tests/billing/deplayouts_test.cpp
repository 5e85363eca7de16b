// The layouts of the files that belong to a client or a ledger record,
// against their tables: field count, index segments with their duplicate
// flags, the record header, descriptions, and the spellings that the stored
// definitions carry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "billing/xbdep.h"
#include "billing_fixture.h"

namespace vr::test {
namespace {

// Checks file definition objects against tables of expected values. Each table row carries a
// pointer to an instantiation of the factory below, so one loop can build, initialise and inspect
// many unrelated definition classes through their common base. A definition is made,
// staticFileInit() fills it, and only then are its fields, indexes and description read. The
// descriptions also depend on the process-wide axSettings(), so the tests that compare them set or
// reset those settings first.
template <class T>
std::unique_ptr<FileDefObj> make() {
  return std::make_unique<T>();
}

// One expected index. The segments are compared as a whole list, so their order counts as much as
// their names.
struct Index {
  bool dups;
  std::vector<std::string> segments;
};

// One row of the layout table. It holds a function pointer and not an object, so no definition
// exists until the loop calls make, after the settings have been reset.
struct DepLayout {
  const char* name;
  std::unique_ptr<FileDefObj> (*make)();
  int fields;
  std::vector<Index> indexes;
  const char* description;  // with an empty client and timekeeper prompt
  int memos;
};

TEST(DependentLayouts, FieldsIndexesAndDescriptions) {
  // The descriptions are built from the prompts in these settings. A leftover client prompt of
  // "Matter" would turn the expected "Client Rate" into "Matter Rate".
  axSettings() = AXSettings();
  const DepLayout cases[] = {
      {"ledger", make<LedgerFileDefObj>, 69,
       {{false, {"CLIENT_ID", "REFERENCE_NUMBER"}},
        {true, {"CLIENT_ID", "RECORD_TYPE", "STATEMENT_NUMBER"}},
        {true, {"STATEMENT_NUMBER", "RECORD_TYPE", "REFERENCE_NUMBER"}},
        {false, {"CLIENT_ID", "DATE", "REFERENCE_NUMBER"}},
        {true, {"STATEMENT_ID", "RECORD_TYPE", "REFERENCE_NUMBER"}},
        {true, {"FUND_SW", "WIP_PYMT_SEQNO"}}},
       "Ledger", 0},
      {"ledger allocation", make<LedgerAllocFileDefObj>, 10,
       {{true, {"CLIENT_ID", "WIP_SW", "MAIN_REF_NUM", "RECORD_TYPE"}},
        {true, {"APPLYTO_SEQNO", "ALLOC_TYPE", "WIP_SW", "RECORD_TYPE"}},
        {true, {"CLIENT_ID", "ALLOC_TYPE", "DATE", "RECORD_TYPE"}}},
       "Ledger Allocation", 0},
      {"statement detail allocation", make<StmtDetailAllocFileDefObj>, 13,
       {{true, {"CLIENT_ID", "WIP_SW", "MAIN_REF_NUM", "RECORD_TYPE"}},
        {true, {"APPLYTO_SEQNO", "ALLOC_TYPE", "WIP_SW", "RECORD_TYPE"}},
        {true, {"CLIENT_ID", "ALLOC_TYPE", "DATE", "RECORD_TYPE"}}},
       "Statement Detail Allocation", 1},
      {"statement detail", make<StmtDetailFileDefObj>, 8, {{false, {"CLIENT_ID", "LEDGER_REF_NUM", "RECORD_TYPE"}}},
       "Statement Detail", 0},
      {"fee rate", make<ClntRateFileDefObj>, 8, {{false, {"CLIENT_ID", "TIMEKEEPER"}}, {true, {"SHARED_CLIENT_ID"}}},
       "Client Rate", 0},
      {"cost rate", make<CostRateFileDefObj>, 9,
       {{true, {"CLIENT_ID", "TCODE"}}, {true, {"CLIENT_ID", "ACTIVITY"}}, {true, {"SHARED_CLIENT_ID"}}}, "Cost Rate", 0},
      {"timekeeper rule", make<RATkRuleFileDefObj>, 12,
       {{false, {"CLIENT_ID", "Entry Order"}}, {true, {"SHARED_CLIENT_ID"}}}, "Timekeeper Rule", 1},
      {"client trust", make<ClientTrustFileDefObj>, 3, {{false, {"CLIENT_ID", "BANK"}}}, "Client Trust Bill", 0},
      {"ledger trust", make<LedgerTrustFileDefObj>, 4, {{false, {"CLIENT_ID", "REFERENCE_NUMBER", "BANK"}}},
       "Ledger Trust Bill", 0},
      {"bill-to", make<BilltoFileDefObj>, 9, {{false, {"CLIENT_ID"}}}, "Bill To", 0},
      {"task budget", make<TaskBudgetFileDefObj>, 4, {{false, {"CLIENT_ID", "PHASE_TASK_ID"}}}, "Client Budget", 0},
      {"custom fields", make<ClntCustFileDefObj>, 5,
       {{false, {"CLIENT_ID", "LINE_NUMBER"}}, {false, {"CLIENT_ID", "LABEL"}}, {true, {"LABEL"}}}, "Client Custom", 0},
      {"statement template", make<StmtCodeFileDefObj>, 38, {{false, {"CODE_ID"}}}, "Statement Template", 0},
      {"pre-bill tracking", make<StmtTrackFileDefObj>, 8,
       {{false, {"CLIENT_ID"}}, {false, {"DRAFT_RUN_DATE", "BATCH_NUMBER", "CLIENT_ID"}}}, "Pre-Bill Tracking", 0},
      {"split fee", make<SplitFileDefObj>, 9,
       {{false, {"MAIN_CLIENT_ID", "MAIN_RECORD_SW", "SPLIT_CLIENT_ID"}}, {false, {"SPLIT_CLIENT_ID"}}}, "Split Fee", 0},
  };
  for (const DepLayout& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FileDefObj> def = c.make();
    def->staticFileInit();
    EXPECT_EQ(def->getFldCount(), c.fields);
    EXPECT_EQ(def->getVarLenCount(), c.memos);
    EXPECT_FALSE(def->hdrFlag(HDR_EXTENDED));
    EXPECT_EQ(def->getDescription(), c.description);
    // This must be an assertion that stops the test: the loop below uses the definition's own
    // index count to subscript c.indexes, and a larger count would read past the end of the
    // vector.
    ASSERT_EQ(def->getIndexCount(), static_cast<int>(c.indexes.size()));
    for (int i = 0; i < def->getIndexCount(); ++i) {
      // Indexes are numbered from 1 in the definition but from 0 in the table, so i = 0 compares
      // index 1 with the first entry.
      const IndexDefObj* idx = def->getIndDef(i + 1);
      // The whole flag word is compared, so an index with any flag besides the duplicate one fails
      // too.
      EXPECT_EQ(idx->flags, c.indexes[static_cast<size_t>(i)].dups ? IDX_ALLOW_DUPS : 0) << "index " << i + 1;
      std::vector<std::string> segs;
      for (const IndexSegment& s : idx->segments) segs.push_back(s.fieldName);
      EXPECT_EQ(segs, c.indexes[static_cast<size_t>(i)].segments) << "index " << i + 1;
    }
    for (int i = 1; i <= def->getFldCount(); ++i) {
      const FldDefObj* f = def->getFldDef(i);
      // Masking out the required bit leaves all other flag bits, which must be zero in every field
      // of these layouts.
      EXPECT_EQ(f->flags & ~static_cast<uint32_t>(FLD_REQUIRED), 0u) << f->name;
      // Only the allocation files' DATE is required.
      const bool allocation = std::string(c.name).find("allocation") != std::string::npos;
      // The expectation hangs on the row's name containing "allocation", so renaming a row can
      // change what is demanded of its DATE field. The comparison works both ways: a missing
      // required flag fails, and so does an extra one.
      EXPECT_EQ((f->flags & FLD_REQUIRED) != 0, allocation && f->name == "DATE") << f->name;
    }
  }
}

// Pins labels, types, lengths and decimals exactly as the definitions hold them. Odd spellings
// such as "Fee Paragragh" and INVOICE_STATMENT are the expected values, and fields are looked up
// by those names, so tidying a spelling in a definition breaks this test.
TEST(DependentLayouts, StoredSpellingsAndAttributes) {
  StmtCodeFileDefObj code;
  code.staticFileInit();
  EXPECT_EQ(code.getFldDef(std::string("FEE_PARAGRAPH"))->label, "Fee Paragragh");
  EXPECT_NE(code.searchFldName("INVOICE_STATMENT"), nullptr);
  EXPECT_EQ(code.getFldDef(std::string("INVOICE_STATMENT"))->label, "Invoice Statement");
  EXPECT_EQ(code.getFldDef(std::string("WIDOW_ORPHAN_CNT"))->label, "Widow/Orphan Protection");
  EXPECT_EQ(code.getFldLen("LAYOUT_FILE"), 261);
  LedgerTrustFileDefObj trust;
  trust.staticFileInit();
  EXPECT_EQ(trust.getFldDef(std::string("BANK"))->label, "BankAcct");
  ClntRateFileDefObj rate;
  rate.staticFileInit();
  EXPECT_EQ(rate.getFldDef(std::string("NEW_RATE"))->decimals, 3);
  RATkRuleFileDefObj rule;
  rule.staticFileInit();
  EXPECT_EQ(rule.getFldDef(std::string("TIMEKEEPER"))->type, FT_TIMEKEEPER);
  EXPECT_EQ(rule.getFldLen("ALLOCATION_TK"), 4000);
  LedgerFileDefObj ledger;
  ledger.staticFileInit();
  EXPECT_EQ(ledger.getFldDef(std::string("BILLABLE_HOURS"))->decimals, 2);
}

// Shows which descriptions follow the prompts: "Client Rate" becomes "Matter Rate" and "Timekeeper
// Rule" becomes "Lawyer Rule", while "Cost Rate" contains neither word and stays the same.
TEST(DependentLayouts, DescriptionsFromPrompts) {
  axSettings().clientPrompt = "Matter";
  axSettings().timekeeperPrompt = "Lawyer";
  const struct {
    std::unique_ptr<FileDefObj> (*make)();
    const char* want;
  } cases[] = {{make<ClntRateFileDefObj>, "Matter Rate"},   {make<RATkRuleFileDefObj>, "Lawyer Rule"},
               {make<ClientTrustFileDefObj>, "Matter Trust Bill"}, {make<TaskBudgetFileDefObj>, "Matter Budget"},
               {make<ClntCustFileDefObj>, "Matter Custom"}, {make<CostRateFileDefObj>, "Cost Rate"}};
  for (const auto& c : cases) {
    std::unique_ptr<FileDefObj> def = c.make();
    def->staticFileInit();
    EXPECT_EQ(def->getDescription(), c.want);
  }
  // The settings outlive the test, so the prompts are cleared for whatever runs next. The checks
  // above are EXPECTs, which do not return early, so a wrong description still reaches this line.
  axSettings() = AXSettings();
}

}  // namespace
}  // namespace vr::test
