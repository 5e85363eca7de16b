// The audit file: its layout, the date-and-time order of two records and
// the writers' fields.
#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace vr::test {
namespace {

// Checks the audit record layout, the order compDT gives two records, the refusal of sync tasks
// and the fields the audit writers fill. The first two tests use a file of their own, tsaudit9.
// The last two write through a product 1 client into tsaudit1 and read it back with audit1(). They
// turn synchronising off before the add, so the only rows found are those written by the explicit
// audit calls.
TEST_F(SyncTest, AuditFileHasTheRecordHistoryLayout) {
  AuditFileDefObj def;
  AuditFileObj f("tsaudit9", &def, 0);
  ASSERT_TRUE(f.opened());
  ASSERT_NE(f.auditRec(), nullptr);
  // The flag starts at 1, so a test that wants AOP_ID filled has to set it to 0 itself.
  EXPECT_EQ(f.noAreaId, 1);
  const std::vector<std::string> expected = {"AOP_ID",   "File_ID",    "File_Seq_No", "User_ID",  "Date",
                                             "Time",     "Audit_Type", "Field_Name",  "Old_Value"};
  ASSERT_EQ(def.getFldCount(), 9);
  // Field numbers start at 1: expected[0], AOP_ID, is field 1 and Old_Value is field 9.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(def.getFldPhy(int(i) + 1)->name, expected[i]);
  EXPECT_EQ(def.getFldLen("Old_Value"), 45001);
  EXPECT_EQ(def.getFldLen("Field_Name"), 21);
  ASSERT_EQ(def.getIndexCount(), 2);
  EXPECT_EQ(def.getIndDef(1)->name, "User_Key");
  EXPECT_EQ(def.getIndDef(2)->name, "Rec Seq No");
  EXPECT_EQ(def.getIndDef(2)->segments.size(), 6u);
  // The closing segment, Entry Order, is not one of the nine fields listed above.
  EXPECT_EQ(def.getIndDef(2)->segments.back().fieldName, "Entry Order");
  EXPECT_TRUE(ui_.reports.empty());

  // A definition-only open makes no record buffer.
  AuditFileObj defOnly("tsaudit9", &def, AUDF_DEF_ONLY);
  EXPECT_EQ(defOnly.auditRec(), nullptr);
}

TEST_F(SyncTest, CompDTOrdersByDateThenUnsignedTimeAndNeverAnswersZero) {
  AuditFileDefObj def;
  AuditFileObj f("tsaudit9", &def, 0);
  ASSERT_TRUE(f.opened());
  // Both records are only buffers built on the layout; neither is written to the file.
  AuditRecObj a(&def), b(&def);
  struct Case {
    int32_t dateA;
    int32_t timeA;
    int32_t dateB;
    int32_t timeB;
    int aVsB;
    int bVsA;
  };
  // Both directions are listed because equal records answer -1 each way, so one answer is not the
  // negative of the other. Time -1 reads as 4294967295 unsigned and is therefore later than 4000.
  const Case cases[] = {
      {2460000, 1000, 2460000, 1000, -1, -1},  // equal: -1 both ways
      {2460001, 0, 2460000, 5000, 1, -1},      // later date wins over time
      {2460000, 5000, 2460000, 4000, 1, -1},   // same date, later time
      {2460000, -1, 2460000, 4000, 1, -1},     // times compare unsigned
      {-5, 0, 3, 0, -1, 1},                    // dates compare signed
  };
  for (const Case& c : cases) {
    a.initializeRecord();
    b.initializeRecord();
    // The raw integers go straight into the record buffer, without conversion from text.
    storeI32(a.fldRef("Date").getValuePtr(), c.dateA);
    storeI32(a.fldRef("Time").getValuePtr(), c.timeA);
    storeI32(b.fldRef("Date").getValuePtr(), c.dateB);
    storeI32(b.fldRef("Time").getValuePtr(), c.timeB);
    EXPECT_EQ(a.compDT(b), c.aVsB) << c.dateA << " " << c.timeA;
    EXPECT_EQ(b.compDT(a), c.bVsA) << c.dateA << " " << c.timeA;
  }
}

TEST_F(SyncTest, SyncTaskRegistrationAlwaysRefuses) {
  EXPECT_FALSE(startSyncTask(1));
  EXPECT_FALSE(startSyncTask(2));
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  EXPECT_FALSE(c.startSyncTask(0, false));
  EXPECT_FALSE(c.startSyncTask(0, true));
  EXPECT_EQ(c.taskCounts[0], 0);
  // Ending a task that was never registered has to leave the count at 0, not take it to -1.
  c.endSyncTask(0);
  EXPECT_EQ(c.taskCounts[0], 0);
}

TEST_F(SyncTest, SpecialAuditRecordsStoreTheCallersTextAndNoAreaOrField) {
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  c.aopId = "AOP1";
  // Without this the add would write its own type 2 row and three rows would be read back.
  ASSERT_EQ(c.disableSync(), true);
  ASSERT_EQ(c.add("C100", "Smith"), 1);
  AuditFileObj audit("tsaudit1", &manager1().auditDef, 0);
  // With 0 auditAddRec would fill AOP_ID, so the empty value below comes from auditSpcRec itself.
  audit.noAreaId = 0;
  ASSERT_EQ(c.auditSpcRec(&audit, "4", "fee|12.50"), 1);
  ASSERT_EQ(c.auditSpcRec(&audit, "5", "cost"), 1);
  const auto rows = audit1();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "4");
  EXPECT_EQ(rows[0].oldValue, "fee|12.50");
  EXPECT_EQ(rows[0].aop, "");
  EXPECT_EQ(rows[0].field, "");
  EXPECT_EQ(rows[0].fileId, "TSCLIENT");
  EXPECT_EQ(rows[0].seqNo, std::to_string(c.getCurrSeqNo()));
  EXPECT_EQ(rows[0].user, "VRCONV15");
  EXPECT_GT(rows[0].date, 0);
  EXPECT_EQ(rows[1].type, "5");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(SyncTest, AuditTrailFillsTheAreaIdSyncAuditFilesLeaveItEmpty) {
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  c.aopId = "AOP7";
  ASSERT_TRUE(c.disableSync());
  ASSERT_EQ(c.add("C1", "A"), 1);
  AuditFileObj trail("tsaudit1", &manager1().auditDef, 0);
  trail.noAreaId = 0;
  ASSERT_EQ(c.auditAddRec(&trail, false), 1);
  // The same client record is written again with only this flag changed, so the flag alone
  // accounts for the difference in AOP_ID.
  trail.noAreaId = 1;
  ASSERT_EQ(c.auditAddRec(&trail, false), 1);
  const auto rows = audit1();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].aop, "AOP7");
  EXPECT_EQ(rows[1].aop, "");
  EXPECT_EQ(rows[0].type, "2");
}

}  // namespace
}  // namespace vr::test
