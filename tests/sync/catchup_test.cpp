// Catch-up synchronisation: audit records of one product applied to the
// other product's mirrored file, with field exceptions for fields both
// sides changed.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "data/vrcatchup.h"
#include "sync_fixture.h"

namespace vr::test {
namespace {

class CatchUpTest : public SyncTest {
 protected:
  // What the catch-up view does for one side: replays every audit record
  // of the file in order and deletes those dealt with. The answers.
  std::vector<int> replay(const char* auditName, AuditFileDefObj& def, int product, SyncData& data) {
    std::vector<int> answers;
    SyncClient file(product);
    file.startBigUpdate(true);
    AuditFileObj audit(auditName, &def, 0);
    audit.setIndex(1);
    int r = audit.stepRecord(CT_FIRST);
    while (r == 1) {
      CtTransProc scope;
      const int answer = file.doCUSync(audit.auditRec(), 0, &data);
      answers.push_back(answer);
      if (answer == CUSYNC_DONE) audit.deleteRecord();
      scope.commit();
      r = audit.stepRecord(CT_NEXT);
    }
    file.endBigUpdate();
    return answers;
  }
};

TEST_F(CatchUpTest, ChangesWithoutConflictReachTheOtherProduct) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  change(a, "C1", "City", "Boston");   // field update
  ASSERT_EQ(a.add("C2", "New", "Reno"), 1);  // add
  ASSERT_EQ(a.find("C1"), 1);
  change(b, "C1", "Name", "Orig");     // unchanged: no audit record
  SyncData data(&manager1(), &manager2());
  EXPECT_EQ(replay("tsaudit1", manager1().auditDef, 1, data), (std::vector<int>{0, 0}));
  EXPECT_TRUE(audit1().empty());
  ASSERT_EQ(b.find("C1"), 1);
  EXPECT_EQ(b.text("City"), "Boston");
  ASSERT_EQ(b.find("C2"), 1);
  EXPECT_EQ(b.text("Name"), "New");
  EXPECT_EQ(b.text("City"), "Reno");
  EXPECT_TRUE(data.entries.empty());
  EXPECT_TRUE(audit2().empty());  // the mirror does not audit back

  // A delete reaches the other product by the record's key.
  ASSERT_EQ(a.find("C2"), 1);
  ASSERT_EQ(a.lockRecord(0, nullptr, 0), 1);
  ASSERT_EQ(a.deleteRecord(), 1);
  a.unlockRecord(0);
  EXPECT_EQ(replay("tsaudit1", manager1().auditDef, 1, data), (std::vector<int>{0}));
  EXPECT_EQ(b.find("C2"), 0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CatchUpTest, SameFieldChangedOnBothSidesGivesOneFieldException) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  seed(a, b, "C3", "Third", "Waco");
  change(a, "C1", "Name", "A-name");
  change(b, "C1", "Name", "B-name");
  change(a, "C3", "City", "Dallas");
  change(b, "C3", "City", "Dallas");  // same value both sides: no conflict
  SyncData data(&manager1(), &manager2());
  EXPECT_EQ(replay("tsaudit1", manager1().auditDef, 1, data), (std::vector<int>{1, 0}));
  EXPECT_EQ(replay("tsaudit2", manager2().auditDef, 2, data), (std::vector<int>{0, 0}));
  EXPECT_EQ(audit1().size(), 1u);  // the exception's record stays
  EXPECT_TRUE(audit2().empty());

  ASSERT_EQ(data.entries.size(), 2u);
  EXPECT_EQ(data.entries[0].kind, 1);
  EXPECT_EQ(data.entries[0].description, "Client File");
  const SyncExcpRecObj& e = data.entries[1];
  EXPECT_EQ(e.kind, 0);
  EXPECT_EQ(e.fileId, "TSCLIENT");
  EXPECT_EQ(e.description, "Client Number: C1");
  EXPECT_EQ(e.fieldCount, 1);
  EXPECT_EQ(e.useA, 0);  // neither option: system B's values
  EXPECT_EQ(e.useB, 1);
  ASSERT_EQ(data.fields.size(), 1u);
  EXPECT_EQ(data.fields[0].name, "Name");
  EXPECT_EQ(data.fields[0].aValue, "A-name");
  EXPECT_EQ(data.fields[0].bValue, "B-name");
  EXPECT_NE(e.a.lastChange, "Not Available");
  EXPECT_NE(e.b.lastChange, "Not Available");  // refreshed by B's record
  // Neither side was changed.
  ASSERT_EQ(b.find("C1"), 1);
  EXPECT_EQ(b.text("Name"), "B-name");
  ASSERT_EQ(a.find("C1"), 1);
  EXPECT_EQ(a.text("Name"), "A-name");

  data.cursor = -1;
  EXPECT_EQ(data.nextExcpRec(), &data.entries[1]);
  EXPECT_EQ(data.nextExcpRec(), nullptr);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CatchUpTest, AddOverAnExistingMirrorRecordGivesOneExceptionPerDifferingField) {
  SyncClient a(1), b(2);
  b.mirrorCount = 0;
  ASSERT_EQ(b.add("C5", "Other", "Elsewhere"), 1);
  ASSERT_EQ(a.add("C5", "Mine", "Here"), 1);
  SyncData data(&manager1(), &manager2());
  data.systemAWins = 1;
  EXPECT_EQ(replay("tsaudit1", manager1().auditDef, 1, data), (std::vector<int>{1}));
  ASSERT_EQ(data.entries.size(), 2u);
  EXPECT_EQ(data.entries[1].fieldCount, 2);
  EXPECT_EQ(data.entries[1].useA, 1);
  ASSERT_EQ(data.fields.size(), 2u);
  EXPECT_EQ(data.fields[0].name, "Name");
  EXPECT_EQ(data.fields[1].name, "City");
  EXPECT_EQ(data.fields[1].aValue, "Here");
  EXPECT_EQ(data.fields[1].bValue, "Elsewhere");
  EXPECT_EQ(data.fields[1].useA, 1);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CatchUpTest, MirrorRecordHeldByAnotherUserKeepsTheAuditRecordForLater) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  change(a, "C1", "City", "Boston");
  SyncData data(&manager1(), &manager2());

  ASSERT_EQ(b.find("C1"), 1);
  ASSERT_EQ(b.lockRecord(0, nullptr, 0), 1);  // held by another object
  EXPECT_EQ(replay("tsaudit1", manager1().auditDef, 1, data), (std::vector<int>{CUSYNC_LATER}));
  b.unlockRecord(0);
  EXPECT_EQ(audit1().size(), 1u);
  ASSERT_EQ(b.find("C1"), 1);
  EXPECT_EQ(b.text("City"), "Austin");

  // The next pass applies it.
  EXPECT_EQ(replay("tsaudit1", manager1().auditDef, 1, data), (std::vector<int>{0}));
  EXPECT_TRUE(audit1().empty());
  ASSERT_EQ(b.find("C1"), 1);
  EXPECT_EQ(b.text("City"), "Boston");

  // A change whose mirror record is really gone is dropped.
  change(a, "C1", "City", "Chicago");
  b.mirrorCount = 0;
  ASSERT_EQ(b.find("C1"), 1);
  ASSERT_EQ(b.lockRecord(0, nullptr, 0), 1);
  ASSERT_EQ(b.deleteRecord(), 1);
  b.unlockRecord(0);
  EXPECT_EQ(replay("tsaudit1", manager1().auditDef, 1, data), (std::vector<int>{0}));
  EXPECT_TRUE(audit1().empty());
  EXPECT_TRUE(data.entries.empty());
  EXPECT_TRUE(ui_.reports.empty());
}

TEST(SyncExcpRecObjTest, IsALaterComparesDatesSignedAndTimesUnsigned) {
  struct Case {
    int32_t dateA, timeA, dateB, timeB;
    bool later;
  };
  const Case cases[] = {
      {0, 0, 5, 0, true},           // A has no date
      {5, 0, 0, 0, false},          // B has none
      {6, 0, 5, 99, true},          // later date
      {5, 99, 6, 0, false},         // earlier date
      {5, 100, 5, 99, true},        // same date, later time
      {5, 99, 5, 99, false},        // equal
      {5, -1, 5, 99, true},         // unsigned time
      {-3, 0, 2, 0, false},         // signed date
  };
  for (const Case& c : cases) {
    SyncExcpRecObj e;
    e.a.date = c.dateA;
    e.a.time = c.timeA;
    e.b.date = c.dateB;
    e.b.time = c.timeB;
    EXPECT_EQ(e.isALater(), c.later) << c.dateA << " " << c.timeA << " " << c.dateB << " " << c.timeB;
  }
}

TEST_F(CatchUpTest, LogLinesAreCutToTheLineBuffer) {
  SyncData data(&manager1(), &manager2());
  data.logMsg("no log yet: nothing happens");
  data.setLog(std::make_unique<SeqAsciiFileObj>("sync.log", 16, 0x22));
  data.logMsg(std::string(40, 'x'));
  data.logMsg("short");
  data.setLog(nullptr);
  std::ifstream in("sync.log", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::string(15, 'x') + "\r\nshort\r\n");
}

}  // namespace
}  // namespace vr::test
