// Mirrored files: with task registration refusing, every add, update and
// delete of a mirrored file is carried to the audit file of its mirror.
#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace vr::test {
namespace {

// Changes mirrored files and reads tsaudit1 back to see what each change left there. An add gives
// one type 2 record, an update one type 3 record for each changed mirrored field, and a delete one
// type 1 record; the archived layout at the end gives type 6 for its updates. Outside a big update
// the audit file is opened for the write and closed again, while startBigUpdate keeps it open
// until endBigUpdate. Updates lock the record first, because the old values come from the image
// taken with the lock.
TEST_F(SyncTest, AddWritesOneAddAuditRecordAndOpensNoMirror) {
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  ASSERT_EQ(c.add("C100", "Smith", "Boston", "private"), 1);
  const int32_t seq = c.getCurrSeqNo();
  EXPECT_GT(seq, 0);
  // openMirrorFile counts its openings, so 0 shows that the add went to the audit file without
  // touching the other product's file.
  EXPECT_EQ(c.mirrorOpens, 0);
  EXPECT_EQ(c.auditFile(0), nullptr);  // closed again after the write
  const auto rows = audit1();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "2");
  EXPECT_EQ(rows[0].fileId, "TSCLIENT");
  EXPECT_EQ(rows[0].seqNo, std::to_string(seq));
  EXPECT_EQ(rows[0].user, "VRCONV15");
  EXPECT_EQ(rows[0].field, "");
  EXPECT_EQ(rows[0].oldValue, "");
  EXPECT_TRUE(audit2().empty());
  // Local_Note is not mirrored but is still stored in the primary file, which this fresh search
  // confirms.
  ASSERT_EQ(c.find("C100"), 1);
  EXPECT_EQ(c.text("Local_Note"), "private");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(SyncTest, FilesThatDoNotSynchroniseWriteNoAuditRecords) {
  // Three separate ways to stop synchronising: no mirrors, a partner marker of 0, and disableSync
  // on a file that would otherwise synchronise.
  SyncClient off(1);
  off.mirrorCount = 0;
  SyncClient noPartner(1, false);
  SyncClient disabled(1);
  ASSERT_TRUE(off.opened && noPartner.opened && disabled.opened);
  EXPECT_FALSE(off.needToSync());
  EXPECT_FALSE(noPartner.needToSync());
  EXPECT_TRUE(disabled.needToSync());
  EXPECT_TRUE(disabled.disableSync());
  // The answer tells whether the call switched anything off, so a second call answers false.
  EXPECT_FALSE(disabled.disableSync());  // already off

  int n = 0;
  // All three objects work on the same tsclient file, so each takes its own key, P1 to P3.
  for (SyncClient* c : {&off, &noPartner, &disabled}) {
    const std::string id = "P" + std::to_string(++n);
    ASSERT_EQ(c->add(id.c_str(), "Name"), 1);
    ASSERT_EQ(c->lockRecord(0, nullptr, 0), 1);
    c->set("Name", "Changed");
    ASSERT_EQ(c->updateRecord(), 1);
    c->unlockRecord(0);
    ASSERT_EQ(c->find(id.c_str()), 1);
    EXPECT_EQ(c->text("Name"), "Changed");
    ASSERT_EQ(c->deleteRecord(), 1);
    EXPECT_EQ(c->find(id.c_str()), 0);
  }
  EXPECT_TRUE(audit1().empty());
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(SyncTest, UpdateAuditsEachChangedMirroredFieldWithItsOldText) {
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  ASSERT_EQ(c.add("C200", "Jones", "Austin", "n1"), 1);

  // Only a field that is not mirrored: nothing is audited.
  ASSERT_EQ(c.find("C200"), 1);
  // One lock spans the three updates below, so each is compared with the image the previous one
  // left.
  ASSERT_EQ(c.lockRecord(0, nullptr, 0), 1);
  c.set("Local_Note", "n2");
  ASSERT_EQ(c.updateRecord(), 1);
  EXPECT_EQ(audit1().size(), 1u);  // the add only

  // Two mirrored fields: one record each, with the old texts.
  c.set("Name", "Jones-Hill");
  c.set("City", "Dallas");
  ASSERT_EQ(c.updateRecord(), 1);
  // The lock image follows the record written: a second change of Name is
  // compared with the text just written.
  c.set("Name", "Hill");
  ASSERT_EQ(c.updateRecord(), 1);
  c.unlockRecord(0);

  const auto rows = audit1();
  // One record for the add, none for the note, two for Name and City together, and one for the
  // second change of Name.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].type, "3");
  EXPECT_EQ(rows[1].field, "Name");
  EXPECT_EQ(rows[1].oldValue, "Jones");
  EXPECT_EQ(rows[2].type, "3");
  EXPECT_EQ(rows[2].field, "City");
  EXPECT_EQ(rows[2].oldValue, "Austin");
  EXPECT_EQ(rows[3].field, "Name");
  EXPECT_EQ(rows[3].oldValue, "Jones-Hill");
  // Updating keeps the record's sequence number, so the add and all three field records point to
  // the same client.
  for (const AuditRow& r : rows) EXPECT_EQ(r.seqNo, std::to_string(c.getCurrSeqNo()));
  // Searching again replaces the buffer, so the values checked are those in the file and not those
  // just set.
  ASSERT_EQ(c.find("C200"), 1);
  EXPECT_EQ(c.text("Name"), "Hill");
  EXPECT_EQ(c.text("City"), "Dallas");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(SyncTest, DeleteAuditsTheKeyAndDescriptionBeforeTheRecordGoes) {
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  ASSERT_EQ(c.add("C300", "Brown"), 1);
  // Taken while the record still exists, to compare with the number in the delete's audit record.
  const int32_t seq = c.getCurrSeqNo();
  ASSERT_EQ(c.find("C300"), 1);
  ASSERT_EQ(c.lockRecord(0, nullptr, 0), 1);
  ASSERT_EQ(c.deleteRecord(), 1);
  c.unlockRecord(0);
  EXPECT_EQ(c.find("C300"), 0);
  const auto rows = audit1();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].type, "1");
  // The old value is the key, a bar, and the description made of the key field's label and value.
  // Catch-up finds the mirror record by this key, as the primary record can no longer be read.
  EXPECT_EQ(rows[1].oldValue, "C300|Client Number: C300");
  EXPECT_EQ(rows[1].seqNo, std::to_string(seq));
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(SyncTest, AddWhoseRecordIsHeldByAnotherUserStillReachesTheAuditFile) {
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  // The next lockRecord call answers 0 with LOCK_BUSY and lowers this counter; later calls lock
  // normally.
  c.lockRefusals = 1;  // the lock of the audit step finds the record held
  ASSERT_EQ(c.add("C400", "Green"), 1);
  // Back at 0, so the audit step did try to lock and met the refusal, yet the add still answered
  // 1.
  EXPECT_EQ(c.lockRefusals, 0);
  const auto rows = audit1();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "2");
  EXPECT_EQ(rows[0].seqNo, std::to_string(c.getCurrSeqNo()));
  // No lock may stay behind after the refused attempt.
  EXPECT_EQ(recordLockCount(), 0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(SyncTest, BigUpdateKeepsTheAuditFileOpenAcrossChanges) {
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  c.startBigUpdate(false);
  EXPECT_TRUE(c.inBigUpdate());
  ASSERT_NE(c.auditFile(0), nullptr);  // the task could not be registered
  // The pointer is kept to show that both adds use this same object instead of opening the audit
  // file again for each one.
  AuditFileObj* open = c.auditFile(0);
  ASSERT_EQ(c.add("B1", "One"), 1);
  ASSERT_EQ(c.add("B2", "Two"), 1);
  EXPECT_EQ(c.auditFile(0), open);
  EXPECT_EQ(c.mirrorFile(0), nullptr);
  c.endBigUpdate();
  EXPECT_FALSE(c.inBigUpdate());
  EXPECT_EQ(c.auditFile(0), nullptr);
  const auto rows = audit1();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "2");
  EXPECT_EQ(rows[1].type, "2");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(SyncTest, ForcedBigUpdateOpensTheMirrorWhichDoesNotMirrorBack) {
  SyncClient c(1);
  ASSERT_TRUE(c.opened);
  // With true the mirror is opened although no task could be registered; with false, as in the
  // test before, it stays null.
  c.startBigUpdate(true);
  SyncFileObj* m = c.mirrorFile(0);
  ASSERT_NE(m, nullptr);
  // openMirrorFile clears the marker through setSyncSys. Otherwise a write to the mirror would
  // itself be audited in tsaudit2 and travel back.
  EXPECT_FALSE(m->needToSync());  // its marker toward system 1 is cleared
  EXPECT_EQ(c.setAlwaysValid(1), 0);
  // The setting made on the primary file is passed on to the mirror that is already open.
  EXPECT_EQ(m->alwaysValid, 1);
  c.closeMirrorFile(0);  // nothing while the big update runs
  EXPECT_EQ(c.mirrorFile(0), m);

  // A mirror record made from the primary record takes the mirrored fields
  // only, as a new record.
  ASSERT_EQ(c.add("M1", "Mirror", "Reno", "mine"), 1);
  ASSERT_EQ(m->newRecord(c.record()), 1);
  // The new record has no sequence number until addRecordPF stores it.
  EXPECT_EQ(m->record()->seqNo(), 0);
  EXPECT_STREQ(m->record()->fldRef("Client_ID").cvtToStr(), "M1");
  EXPECT_STREQ(m->record()->fldRef("Name").cvtToStr(), "Mirror");
  EXPECT_STREQ(m->record()->fldRef("City").cvtToStr(), "Reno");
  EXPECT_STREQ(m->record()->fldRef("Local_Note").cvtToStr(), "");
  ASSERT_EQ(m->addRecordPF(), 1);  // no audit record: the mirror does not sync back
  c.endBigUpdate();
  EXPECT_EQ(c.mirrorFile(0), nullptr);
  // The one record comes from the add of M1 on the primary file; adding the mirror record wrote
  // none.
  EXPECT_EQ(audit1().size(), 1u);
  EXPECT_TRUE(audit2().empty());
  // A separate object for product 2 proves that the record was stored in tmclient and did not just
  // sit in the mirror's buffer.
  SyncClient other(2);
  ASSERT_EQ(other.find("M1"), 1);
  EXPECT_EQ(other.text("Name"), "Mirror");
  EXPECT_TRUE(ui_.reports.empty());
}

// An archived-transaction layout: changes write type "6"; a cost carries
// the case-management cost file's id.
class ArchDef : public FileDefObj {
 public:
  void addFieldsIndexes() override {
    FldDefObj f;
    f.name = "Trans_ID";
    f.type = FT_ALPHA;
    f.length = 9;
    addNewField(f, -1, 0);
    f.name = "REC_TYPE";
    f.type = FT_CHARACTER;
    addNewField(f, -1, 0);
    f.name = "Amount";
    f.type = FT_MONEY;
    addNewField(f, -1, 0);
    // Amount is the only field with this flag, so it is the only one whose changes are audited.
    getFldDef(std::string("Amount"))->flags |= FLD_MIRRORED;
    addNewIndex(0, "Trans");
    addNewIndexSegment("Trans_ID", 0, 0);
  }
};

// Belongs to product 1, so its changes land in tsaudit1. The layout is only borrowed from the
// caller, while the record buffer is created and deleted here.
class ArchFile : public SyncFileObj {
 public:
  explicit ArchFile(FileDefObj* def) {
    fileDef = def;
    fileManager = &manager1();
    mirrorCount = 1;
    fileId = "AXARCH";
    partnerMarkers[0] = 1;
    opened = openFile("axarch", 0);
    recObj = new CtRecObj(def);
  }
  ~ArchFile() override {
    delete recObj;
    recObj = nullptr;
  }
  bool opened = false;
};

TEST_F(SyncTest, ArchivedTransactionChangesAreTypeSixAndCostsNameTheCostFile) {
  // Declared before the file so that it outlives the object holding a pointer to it.
  ArchDef def;
  ArchFile a(&def);
  ASSERT_TRUE(a.opened);
  // Keeps the two adds below out of the audit file.
  ASSERT_TRUE(a.disableSync());
  for (const char* type : {"F", "C"}) {
    a.record()->initializeRecord();
    // The type letter also serves as the key, so each record can be found by F or C later.
    a.record()->fldRef("Trans_ID").setFromStr(type);
    a.record()->fldRef("REC_TYPE").setFromStr(type);
    a.record()->fldRef("Amount").setFromStr("10.00");
    ASSERT_EQ(a.addRecordPF(), 1);
  }
  // Turns synchronising on again, so the two rows read at the end come from the updates alone.
  a.mirrorCount = 1;
  for (const char* type : {"F", "C"}) {
    a.setIndex(1);
    // The key is emptied before the letter is appended; otherwise the second pass would add C to
    // the F of the first.
    a.key().reset();
    a.key() + type;
    ASSERT_EQ(a.searchRecord(SRCH_EQ), 1);
    ASSERT_EQ(a.lockRecord(0, nullptr, 0), 1);
    a.record()->fldRef("Amount").setFromStr("25.00");
    ASSERT_EQ(a.updateRecord(), 1);
    a.unlockRecord(0);
  }
  const auto rows = audit1();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "6");
  EXPECT_EQ(rows[0].fileId, "AXARCH");
  EXPECT_EQ(rows[0].field, "Amount");
  EXPECT_EQ(rows[1].type, "6");
  // The record whose REC_TYPE is C is filed under VLCOST, while the F record keeps the file's own
  // id, AXARCH.
  EXPECT_EQ(rows[1].fileId, "VLCOST");
  EXPECT_NE(rows[1].oldValue, "");
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
