// Record locks: nesting per file object, the duplicate lock of a second
// object, a record held by another process (multi-user engine), and a
// delete the engine did not carry out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ctfile_fixture.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

void fill(TestFile& f) {
  ASSERT_EQ(f.add("BAKER", 10, 2, "note b"), 1);
  ASSERT_EQ(f.add("ADAMS", 20, 1, "note a"), 1);
  ASSERT_EQ(f.add("CLARK", 40, 3, "note c"), 1);
}

TEST_F(CtFileTest, LocksNestPerObjectAndBelongToOneObject) {
  FeeDef def;
  TestFile f(&def, path("vlfee"));
  TestFile g(&def, path("vlfee"));
  ASSERT_TRUE(f.opened && g.opened);
  fill(f);
  ASSERT_EQ(f.findClient("ADAMS"), 1);
  int result = 0;
  ASSERT_EQ(f.lockRecord(0, &result, 0), 1);
  EXPECT_EQ(result, LOCK_OK);
  ASSERT_EQ(f.lockRecord(0, &result, 0), 1);
  EXPECT_EQ(f.lockCount(f.getCurrSeqNo()), 2);
  EXPECT_EQ(recordLockCount(), 2);
  EXPECT_TRUE(f.isRecordLocked(1));
  ASSERT_NE(f.lockImage, nullptr);
  EXPECT_EQ(f.lockImage->seqNo(), f.getCurrSeqNo());

  // A second object of the same definition may not take the same record.
  ASSERT_EQ(g.findClient("ADAMS"), 1);
  EXPECT_EQ(g.lockRecord(0, &result, 0), 0);
  EXPECT_EQ(result, LOCK_DUPLICATE);
  g.unlockRecord(0);  // not its lock: nothing happens
  EXPECT_EQ(f.lockCount(f.getCurrSeqNo()), 2);

  f.unlockRecord(0);
  EXPECT_TRUE(f.isRecordLocked(1));
  f.unlockRecord(0);
  EXPECT_FALSE(f.isRecordLocked(1));
  EXPECT_EQ(recordLockCount(), 0);
  ASSERT_EQ(g.lockRecord(0, &result, 0), 1);
  g.unlockRecord(0);

  // A sequence number that does not exist.
  EXPECT_EQ(f.lockRecord(0, &result, 999), 0);
  EXPECT_EQ(result, LOCK_GONE);
  EXPECT_FALSE(f.hasCurrentRecord());

  // Without locking (an exclusive task) the record is only read.
  setExclusiveTaskFlags(true, false, false);
  EXPECT_EQ(f.lockRecord(0, &result, 1), 1);
  EXPECT_EQ(f.text("Client_ID"), "BAKER");
  EXPECT_EQ(recordLockCount(), 0);
  setExclusiveTaskFlags(false, false, false);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, RecordLockedByAnotherProcessWaitsOrGivesUp) {
  closeDatabase(true);
  startEngine(true);
  FeeDef def;
  {
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    fill(f);
  }
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t child = link.fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    initializeDatabase(true, -1);
    int code = 0;
    {
      FeeDef mine;
      TestFile f(&mine, path("vlfee"));
      int result = 0;
      if (!f.opened || f.findClient("ADAMS") != 1 || !f.lockRecord(0, &result, 0)) code = 10;
      // Holds the record until the test says so, or has gone.
      if (!link.send(code == 0 ? 'L' : 'F') || !link.expect('U')) code = code == 0 ? 11 : code;
      f.unlockRecord(0);
    }
    closeDatabase(true);
    ::_exit(code);
  }
  ASSERT_TRUE(link.expect('L')) << "the other process did not lock the record";

  uint32_t now = 1000;
  setCtWaitClock([&] { return now; }, [&](uint32_t ms) { now += ms; });
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  ASSERT_EQ(f.findClient("ADAMS"), 1);
  int result = 0;
  EXPECT_EQ(f.lockRecord(LOCKF_NO_WAIT, &result, 0), 0);
  EXPECT_EQ(result, LOCK_BUSY);
  EXPECT_GE(now, 1000u + 9999u);  // the bounded retry ran first
  EXPECT_TRUE(ui_.waitTexts.empty());

  // The wait box comes up; the user ends the wait.
  ui_.cancelWait = true;
  EXPECT_EQ(f.lockRecord(LOCKF_CANCEL_AT_ONCE, &result, 0), 0);
  EXPECT_EQ(result, LOCK_CANCELLED);
  ASSERT_EQ(ui_.waitTexts.size(), 1u);
  EXPECT_NE(ui_.waitTexts[0].find("Another user is currently updating this record."), std::string::npos);
  ui_.cancelWait = false;
  EXPECT_FALSE(f.isRecordLocked(1));

  ASSERT_TRUE(link.send('U'));
  EXPECT_EQ(link.wait(), 0);

  EXPECT_EQ(f.lockRecord(0, &result, 0), 1);
  EXPECT_EQ(f.text("Client_ID"), "ADAMS");
  f.unlockRecord(0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, DeleteTheEngineDidNotCarryOutIsNotReportedAsDone) {
  FeeDef def;
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  fill(f);
  ASSERT_EQ(f.findClient("CLARK"), 1);
  // Take the record's key out of the client index behind the file's back.
  uint8_t work[kCtKeyBuf] = {}, key[kCtKeyBuf] = {};
  std::strcpy(reinterpret_cast<char*>(work), "CLARK");
  def.padKey(1, key, work);
  const int keyNo = def.getCtKeyNo(1);
  ctTransformKey(static_cast<int16_t>(keyNo), key);
  CtArgs a{};
  a.i[0] = keyNo;
  a.p[0] = key;
  a.i[1] = static_cast<int32_t>(f.currentPosition());
  ASSERT_EQ(ctGate(engine::FN_KEY_DELETE, &a), 0);

  ASSERT_EQ(f.readSeqNo(3), 1);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(f.deleteRecord(), 0);
  EXPECT_EQ(f.ctErr, engine::CT_KNOT_DEL);
  EXPECT_EQ(reportsOf(1370), 1);
  EXPECT_EQ(f.readSeqNo(3), 1);  // still there
  EXPECT_EQ(f.text("Client_ID"), "CLARK");
}

}  // namespace
}  // namespace vr::test
