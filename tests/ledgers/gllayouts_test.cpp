// The ledger's file layouts: field offsets, record lengths, index segments
// and conditions, and the version-14 journal's one-byte difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "ledgers/gllayouts.h"

namespace vr::test {
namespace {

// Checks the ledger's file definitions against a hand-written table and then against a real file.
// layouts() builds one Layout row per definition, and the first test walks the rows, comparing
// sizes, offsets and index segments. Two further tests cover what the table leaves out: the
// journal's index conditions, and the full run of monthly account fields. The last test adds
// journal records and steps through the conditional indexes to see which records they hold.
struct Offset {
  const char* field;
  int offset;
  int length;
};

// indexes and dups run in parallel: entry i of both describes index i + 1. recLen counts the
// 10-byte header, so in the accrual row DESC at 52 with length 41 ends at 93, the record length.
struct Layout {
  const char* name;
  FileDefObj* def;
  const char* title;
  // The definition's full field count, which may exceed the offsets listed: the account row has 88
  // fields but names only the ends of its monthly runs and a pair in the middle.
  int fields;
  int recLen;
  std::vector<Offset> offsets;
  std::vector<std::vector<std::string>> indexes;
  std::vector<bool> dups;
};

// In the version-14 journal RECEIPT_TYPE takes one byte instead of two, so what follows moves down
// by one: AMT from 45 to 44, DEPOSIT_ID from 134 to 133, the record from 138 to 137. A changed
// field width must be carried through every later offset of its row.
std::vector<Layout> layouts() {
  return {
      {"accrual", &glAccrualFileDef(), "Accrual Posting", 6, 93,
       {{"ACCRUAL_KEY", 10, 20}, {"TOTAL", 30, 8}, {"DATE", 38, 4}, {"ACCT", 42, 8}, {"JRNL", 50, 2},
        {"DESC", 52, 41}},
       {{"ACCRUAL_KEY"}}, {false}},
      {"dept", &deptFileDef(), "Department", 2, 43, {{"DEPT", 10, 2}, {"DESC", 12, 31}}, {{"DEPT"}}, {false}},
      {"deposit", &jrnlDepFileDef(), "Deposit", 6, 53,
       {{"ACCT", 10, 8}, {"DEPOSIT_ID", 18, 21}, {"DATE", 39, 4}, {"AMT", 43, 8}, {"RECON", 51, 1},
        {"CLEARED", 52, 1}},
       {{"ACCT", "DATE", "Entry Order"}, {"ACCT", "RECON", "DATE"}}, {false, true}},
      {"journal names", &jrnlNameFileDef(), "Journal Master", 2, 43, {{"JRNL", 10, 2}, {"DESC", 12, 31}},
       {{"JRNL"}}, {false}},
      {"account", &accountFileDef(), "KLD Account", 88, 723,
       {{"ACCT", 10, 8}, {"DEPT", 18, 2}, {"DESC", 20, 31}, {"TYPE", 51, 1}, {"PRINT_TYPE", 52, 1},
        {"BAL_TYPE", 53, 1}, {"DET_SEQ", 54, 2}, {"SUM_SEQ", 56, 2}, {"PRINT", 58, 1}, {"REPORT_OPT", 59, 1},
        {"UNDERSCORE", 60, 1}, {"PAGE_CTRL", 61, 1}, {"BANK_ACCT_SW", 62, 1}, {"BANK_NAME", 63, 51},
        {"BANK_ACCT_NAME", 114, 31}, {"BANK_ACCT_NO", 145, 18}, {"BANK_ROUTE_NO", 163, 10}, {"MTD_BAL", 173, 8},
        {"QTD_BAL", 181, 8}, {"YTD_BAL", 189, 8}, {"MTD_BUDGET", 197, 8}, {"QTD_BUDGET", 205, 8},
        {"YTD_BUDGET", 213, 8}, {"BALANCE1", 221, 8}, {"BALANCE12", 309, 8}, {"BALANCE13", 317, 8},
        {"BALANCE36", 501, 8}, {"BUDGET1", 509, 8}, {"BUDGET24", 693, 8}, {"STMT_DATE", 701, 4},
        {"BEG_STMT_BAL", 705, 8}, {"END_STMT_BAL", 713, 8}, {"RECON_ACTIVE", 721, 1}, {"RECON_GROUP_OPT", 722, 1}},
       {{"ACCT"}, {"DESC", "ACCT"}, {"DEPT", "ACCT"}}, {false, false, false}},
      {"journal", &journalFileDef(), "Journal", 23, 138,
       {{"ACCT", 10, 8}, {"JRNL", 18, 2}, {"DATE", 20, 4}, {"REF", 24, 13}, {"CHECK_NUM", 37, 4}, {"DBCR", 41, 1},
        {"TRANS_TYPE", 42, 1}, {"RECEIPT_TYPE", 43, 2}, {"AMT", 45, 8}, {"DEPT", 53, 2}, {"SOURCE", 55, 1},
        {"RECON", 56, 1}, {"CLEARED", 57, 1}, {"DESC", 58, 41}, {"AX_FILE", 99, 1}, {"AX_SEQNO", 100, 4},
        {"AX_AMT", 104, 8}, {"BATCH", 112, 4}, {"USER_ID", 116, 9}, {"CREATE_DATE", 125, 4},
        {"CREATE_TIME", 129, 4}, {"REVERSED", 133, 1}, {"DEPOSIT_ID", 134, 4}},
       {{"Entry Order"},
        {"ACCT"},
        {"DATE"},
        {"JRNL"},
        {"AX_FILE", "AX_SEQNO", "REVERSED", "Entry Order"},
        {"ACCT", "RECON", "DATE"},
        {"BATCH"},
        {"CREATE_DATE", "CREATE_TIME"},
        {"DEPOSIT_ID", "RECEIPT_TYPE", "DATE"},
        {"ACCT", "DATE"}},
       {false, true, true, true, false, true, true, true, true, true}},
      {"journal 14", &journalFileDef14(), "Journal", 23, 137,
       {{"TRANS_TYPE", 42, 1}, {"RECEIPT_TYPE", 43, 1}, {"AMT", 44, 8}, {"DESC", 57, 41}, {"AX_FILE", 98, 1},
        {"AX_SEQNO", 99, 4}, {"DEPOSIT_ID", 133, 4}},
       {}, {}},
      {"verification", &jrnlVerifFileDef(), "Journal Verification", 17, 148,
       {{"ACCT", 10, 8}, {"ACCT_NAME", 18, 31}, {"JRNL", 49, 2}, {"DATE", 51, 4}, {"REF", 55, 13},
        {"CHECK_NUM", 68, 4}, {"DBCR", 72, 1}, {"AMT", 73, 8}, {"DEPT", 81, 2}, {"SOURCE", 83, 1}, {"RECON", 84, 1},
        {"DESC", 85, 41}, {"AX_SEQNO", 126, 4}, {"USER_ID", 130, 9}, {"MODE", 139, 1}, {"RECNO", 140, 4},
        {"CREATE_DATE", 144, 4}},
       {{"USER_ID", "Entry Order"}, {"USER_ID", "MODE", "Entry Order"}, {"USER_ID", "RECNO", "MODE"}},
       {false, false, true}},
      {"recurring", &recurFileDef(), "Recurring Entry", 9, 90,
       {{"ACCT", 10, 8}, {"JRNL", 18, 2}, {"REF", 20, 13}, {"CHECK_NUM", 33, 4}, {"DBCR", 37, 1}, {"AMT", 38, 8},
        {"DUE_DAY", 46, 2}, {"HOLD", 48, 1}, {"DESC", 49, 41}},
       {{"Entry Order"}, {"ACCT"}}, {false, true}},
  };
}

TEST(GLLayoutsTest, OffsetsLengthsAndIndexesAreAsTabled) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    // The journal definitions get this call in more than one test, so repeating it in one process
    // must leave the same layout.
    l.def->staticFileInit();
    EXPECT_EQ(l.def->getDescription(), l.title);
    EXPECT_EQ(l.def->getFldCount(), l.fields);
    EXPECT_EQ(l.def->getRecLen(), l.recLen);
    // The header takes bytes 0 to 9, which is why a record's first field starts at offset 10.
    EXPECT_EQ(l.def->hdrLen(), 10);
    for (const Offset& o : l.offsets) {
      SCOPED_TRACE(o.field);
      EXPECT_EQ(l.def->getFldOffset(o.field), o.offset);
      EXPECT_EQ(l.def->getFldLen(o.field), o.length);
    }
    // An empty list means the indexes are not tabled here, not that there are none: the version-14
    // journal has ten, counted in the next test.
    if (l.indexes.empty()) continue;
    // Fatal, because the loop below reads both lists by position. A mismatch ends the whole test,
    // so later rows go unchecked.
    ASSERT_EQ(l.def->getIndexCount(), static_cast<int>(l.indexes.size()));
    for (size_t i = 0; i < l.indexes.size(); ++i) {
      SCOPED_TRACE(i + 1);
      // Index numbers start at 1, the table's positions at 0.
      IndexDefObj* idx = l.def->getIndDef(static_cast<int>(i + 1));
      ASSERT_NE(idx, nullptr);
      EXPECT_TRUE(idx->name.empty());
      // Only the duplicates bit is compared, so the journal's conditional indexes pass here
      // whatever their other flags.
      EXPECT_EQ((idx->flags & IDX_ALLOW_DUPS) != 0, l.dups[i]);
      ASSERT_EQ(idx->segments.size(), l.indexes[i].size());
      for (size_t s = 0; s < idx->segments.size(); ++s) {
        EXPECT_EQ(idx->segments[s].fieldName, l.indexes[i][s]);
        // No segment may carry a positive length of its own; zero and negative values both pass.
        EXPECT_LE(idx->segments[s].segLen, 0);
        EXPECT_EQ(idx->segments[s].descending, 0);
      }
    }
  }
}

TEST(GLLayoutsTest, JournalConditionsAreStoredVerbatimWithFlagEight) {
  // The casts give both pointers one type, without which the braced list has no single element
  // type to deduce.
  for (FileDefObj* def : {static_cast<FileDefObj*>(&journalFileDef()), static_cast<FileDefObj*>(&journalFileDef14())}) {
    def->staticFileInit();
    ASSERT_EQ(def->getIndexCount(), 10);
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(def->getIndDef(n)->flags & IDX_CONDITIONAL, 0);
    // Compared whole rather than masked, so an extra flag fails as well as a missing one.
    EXPECT_EQ(def->getIndDef(9)->flags, IDX_ALLOW_DUPS | IDX_CONDITIONAL);
    EXPECT_EQ(def->getIndDef(9)->condition, "DEPOSIT_ID != 0");
    EXPECT_EQ(def->getIndDef(10)->flags, IDX_ALLOW_DUPS | IDX_CONDITIONAL);
    EXPECT_EQ(def->getIndDef(10)->condition, "TRANS_TYPE == 'R' && DEPOSIT_ID == 0 && RECON == 0");
  }
  // The one-byte difference is a change of type too: a character in version 14, a short in the
  // current journal.
  EXPECT_EQ(journalFileDef14().searchFldName("RECEIPT_TYPE")->type, FT_CHARACTER);
  EXPECT_EQ(journalFileDef().searchFldName("RECEIPT_TYPE")->type, FT_SHORT);
}

// The table samples these fields; here each one is checked. BALANCE36 lies at 221 + 8 * 35 = 501
// and ends at 509, where BUDGET1 begins. BUDGET24 lies at 693 and ends at 701, the offset of
// STMT_DATE.
TEST(GLLayoutsTest, BalancesAndBudgetsAreContiguousAndLabelled) {
  AccountFileDefObj& def = accountFileDef();
  def.staticFileInit();
  for (int i = 1; i <= 36; ++i) {
    const std::string name = "BALANCE" + std::to_string(i);
    EXPECT_EQ(def.getFldOffset(name), 221 + 8 * (i - 1)) << name;
    EXPECT_EQ(def.searchFldName(name)->label, "Month " + std::to_string(i) + " Balance");
  }
  for (int i = 1; i <= 24; ++i) {
    const std::string name = "BUDGET" + std::to_string(i);
    EXPECT_EQ(def.getFldOffset(name), 509 + 8 * (i - 1)) << name;
    EXPECT_EQ(def.searchFldName(name)->label, "Month " + std::to_string(i) + " Budget");
  }
}

// Index 9 keeps only entries with a deposit, index 10 only unreconciled
// receipts without one: the engine applies the stored conditions.
class GLJournalFileTest : public CtFileTest {};

// The five entries become records 1 to 5. Index 9 must return 2 and 5, the ones with a deposit;
// index 10 must return only 1, as record 3 is reconciled and record 4 is no receipt.
TEST_F(GLJournalFileTest, ConditionalIndexesHoldOnlyTheirRecords) {
  struct Entry {
    char transType;
    int32_t deposit;
    char recon;
    bool in9, in10;
  } entries[] = {
      {'R', 0, 0, false, true},
      {'R', 5, 0, true, false},
      {'R', 0, 'Y', false, false},
      {'D', 0, 0, false, false},
      {'D', 7, 'Y', true, false},
  };
  {
    TestFile f(&journalFileDef(), "k5trans");
    ASSERT_TRUE(f.opened);
    for (const Entry& e : entries) {
      f.rec().initializeRecord();
      f.rec().fldRef("TRANS_TYPE").setFromStr(std::string(1, e.transType).c_str());
      f.rec().fldRef("DEPOSIT_ID").setFromStr(std::to_string(e.deposit).c_str());
      uint8_t* b = f.rec().buffer();
      // Written as a raw byte because the condition compares RECON with 0: a zero byte cannot
      // travel through a C string, and the digit '0' would be a different value.
      b[journalFileDef().getFldOffset("RECON")] = static_cast<uint8_t>(e.recon);
      ASSERT_EQ(f.addRecordPF(), 1);
    }
    for (int index : {9, 10}) {
      SCOPED_TRACE(index);
      std::vector<int32_t> seen;
      f.setIndex(index);
      // Any result other than 1 ends the walk, so an error shows up as a short list in the
      // comparison below.
      for (int r = f.stepRecord(CT_FIRST); r == 1; r = f.stepRecord(CT_NEXT)) seen.push_back(f.getCurrSeqNo());
      std::vector<int32_t> expected;
      for (size_t i = 0; i < std::size(entries); ++i) {
        if (index == 9 ? entries[i].in9 : entries[i].in10) expected.push_back(static_cast<int32_t>(i + 1));
      }
      EXPECT_EQ(seen, expected);
    }
  }
}

}  // namespace
}  // namespace vr::test
