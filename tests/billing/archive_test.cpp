// The billing archive on real files: a new record, payments, counts by type,
// the accounts-payable links of a deleted cost, the pending changes and
// deletes of archived fees and costs for case management, the partner
// cache, and billing's half of the case-management partner interface.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "billing/xbapcost.h"
#include "billing/xbarch.h"
#include "billing/xbclient.h"
#include "billing/xbsync.h"
#include "billing/xbtran.h"
#include "billing_fixture.h"
#include "data/vraudit.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr::test {
namespace {

// A pointer straight into the record's own buffer, so it shows the current record and writes
// bypass the text conversion that setText and textOf go through.
uint8_t* at(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
void setText(CtRecObj& r, const char* f, const std::string& v) { r.fldRef(f).setFromStr(v.c_str()); }
std::string textOf(CtRecObj& r, const char* f) { return r.fldRef(f).cvtToStr(); }

// A case-management partner that exists only to be counted.
int g_livePartners = 0;
// The open hook in CachedPartnersGoWithTheFile makes these. The count goes up on construction and
// down on destruction, so a count back at zero means the archive file deleted the partners it was
// handed.
class CountedPartner : public SyncFileObj {
 public:
  CountedPartner() { ++g_livePartners; }
  ~CountedPartner() override { --g_livePartners; }
};

class ArchiveTest : public BillingTest {
 protected:
  // The hooks are process-wide, and the tests install lambdas that hold references to their own
  // locals. Left in place, they would refer to dead variables in the next test.
  void TearDown() override {
    caseMgmtPartners() = CaseMgmtPartners();
    BillingTest::TearDown();
  }
  static int addArch(ArchFileObj& a, const char* client, char type, int16_t tk, int16_t tcodeType = 0,
                     char source = 'B') {
    // Initialising first gives the fields not set below their defaults instead of the previous
    // record's values.
    a.recObj->initializeRecord();
    setText(*a.recObj, "CLIENT_ID", client);
    *at(*a.recObj, "REC_TYPE") = static_cast<uint8_t>(type);
    storeI16(at(*a.recObj, "TIMEKEEPER"), tk);
    storeI16(at(*a.recObj, "TCODE_TYPE"), tcodeType);
    *at(*a.recObj, "SOURCE") = static_cast<uint8_t>(source);
    // A fixed amount that the mirroring test can change to 12.5 to produce a real difference.
    storeDoubleLE(at(*a.recObj, "AMOUNT"), 10.0);
    return a.addRecord();
  }
  // Pending records as "type/file".
  static std::vector<std::string> pending() {
    std::vector<std::string> out;
    // Both spellings are tried because file names are case-sensitive on some systems. With no file
    // there is nothing pending, and the audit file is not opened at all.
    if (!std::filesystem::exists("axsyncvl.dat") && !std::filesystem::exists("AXSYNCVL.DAT")) return out;
    AuditFileObj audit("axsyncvl", axFileManager().auditFileDef(0), 0);
    // The expected lists rely on the order of this walk: the change (6) comes before the delete
    // (5).
    audit.setIndex(0);
    for (int s = audit.stepRecord(CT_FIRST); s == 1; s = audit.stepRecord(CT_NEXT))
      out.push_back(textOf(*audit.recObj, "Audit_Type") + "/" + textOf(*audit.recObj, "File_ID"));
    return out;
  }
  static void clearPending() {
    // Data and index go together. std::filesystem::remove answers false for a name that does not
    // exist rather than throwing, so the four names can be tried without a check.
    for (const char* n : {"axsyncvl.dat", "axsyncvl.idx", "AXSYNCVL.DAT", "AXSYNCVL.IDX"})
      std::filesystem::remove(n);
  }
};

TEST_F(ArchiveTest, NewRecordPaymentsAndCounts) {
  ArchFileObj a(nullptr, 0);
  ASSERT_TRUE(a.opened());
  // The buffer is filled with a pattern first, so a field that initializeRecord skipped would show
  // 0x55 bytes. The zero dates and discount below can't pass just because the buffer was clean.
  std::memset(a.recObj->buffer(), 0x55, static_cast<size_t>(a.fileDef->getRecLen()));
  a.recObj->initializeRecord();
  EXPECT_EQ(textOf(*a.recObj, "HOLD"), "P");
  EXPECT_EQ(textOf(*a.recObj, "SOURCE"), "B");
  EXPECT_EQ(loadI16(at(*a.recObj, "GL_RECEIPT_TYPE")), -1);
  EXPECT_EQ(loadI32(at(*a.recObj, "DATE")), 0);
  EXPECT_EQ(loadI32(at(*a.recObj, "STATEMENT_DATE")), 0);
  EXPECT_EQ(loadDoubleLE(at(*a.recObj, "COURTESY_DISCOUNT")), 0.0);
  EXPECT_EQ(archFileDef().getFldCount(), 42);
  EXPECT_EQ(archFileDef().getIndexCount(), 9);
  // A payment needs both record type P and a transaction code type from 1 to 3. P with 4 or 0 is
  // refused, and so is F with 2, which shows that the code type alone is not enough.
  const struct {
    char type;
    int16_t tcodeType;
    int want;
  } pays[] = {{'P', 1, 1}, {'P', 2, 1}, {'P', 3, 1}, {'P', 4, 0}, {'P', 0, 0}, {'F', 2, 0}};
  for (const auto& p : pays) {
    *at(*a.recObj, "REC_TYPE") = static_cast<uint8_t>(p.type);
    storeI16(at(*a.recObj, "TCODE_TYPE"), p.tcodeType);
    EXPECT_EQ(a.archRec()->isPymt(), p.want) << p.type << p.tcodeType;
  }
  // Three fees of one client under different timekeepers must still count as 3, so the count by
  // type has to span the timekeepers.
  for (int16_t tk : {int16_t{0}, int16_t{7}, int16_t{4095}}) ASSERT_EQ(addArch(a, "100.01", 'F', tk), 1);
  ASSERT_EQ(addArch(a, "100.01", 'C', 7), 1);
  ASSERT_EQ(addArch(a, "100.01", 'P', 7, 1), 1);
  EXPECT_EQ(a.typeRecordCount('F'), 3);
  EXPECT_EQ(a.typeRecordCount('C'), 1);
  EXPECT_EQ(a.typeRecordCount('U'), 0);
  EXPECT_TRUE(pending().empty());  // adding is not mirrored
}

TEST_F(ArchiveTest, FullDeleteTakesTheCostsPayableLinks) {
  install(6);
  ArchFileObj a(nullptr, 0);
  ASSERT_EQ(addArch(a, "100.01", 'C', 1, 0, 'A'), 1);
  const int32_t other = a.recObj->seqNo();
  ASSERT_EQ(addArch(a, "100.01", 'C', 1, 0, 'A'), 1);
  const int32_t mine = a.recObj->seqNo();
  APCostFileObj links(nullptr, 0);
  // The qualified call runs the base class's add, whatever the link class overrides. An ASSERT in
  // here ends the lambda and not the test.
  auto link = [&](char file, int32_t seq) {
    links.recObj->initializeRecord();
    setText(*links.recObj, "CLIENT_ID", "100.01");
    *at(*links.recObj, "AX_FILE") = static_cast<uint8_t>(file);
    storeI32(at(*links.recObj, "AX_SEQNO"), seq);
    ASSERT_EQ(links.CtFileObj::addRecordPF(), 1);
  };
  // Just the first link matches the deleted cost in both file letter and record number. The second
  // has another number and the third another file letter.
  link('A', mine);
  link('A', other);
  link('C', mine);
  ASSERT_EQ(a.readSeqNo(other), 1);
  ASSERT_EQ(a.deleteRecord(0), 1);  // the record only
  EXPECT_EQ(links.recordCount(), 3);
  ASSERT_EQ(a.readSeqNo(mine), 1);
  // With 1 the links go too: the count drops from 3 to 2, where the call with 0 above left it at
  // 3.
  ASSERT_EQ(a.deleteRecord(1), 1);
  EXPECT_EQ(links.recordCount(), 2);
  links.setIndex(3);
  std::vector<std::string> left;
  for (int s = links.stepRecord(CT_FIRST); s == 1; s = links.stepRecord(CT_NEXT))
    left.push_back(textOf(*links.recObj, "AX_FILE") + std::to_string(loadI32(at(*links.recObj, "AX_SEQNO")) == mine));
  // "A0" is the link to the other cost and "C1" the one with the same number under file letter C,
  // so the removal must compare both fields.
  EXPECT_EQ(left, (std::vector<std::string>{"A0", "C1"}));
  EXPECT_EQ(a.recordCount(), 0);
}

TEST_F(ArchiveTest, ArchivedChangesAndDeletesWaitForCaseManagement) {
  install(1);
  install(2);
  bool archiveDelete = false;
  // The hook reads the local variable at the time of the call, so each case flips the switch
  // without installing the hook again.
  caseMgmtPartners().archiveDelete = [&archiveDelete] { return archiveDelete; };
  // Entries are "type/file", with 6 for the change and 5 for the delete. The switch governs the
  // delete alone: with it off, the cost still queues 6/VLCOST and then nothing more. Code type 4
  // and record type U queue neither.
  const struct {
    const char* what;
    char type;
    int16_t tcodeType;
    bool switchOn;
    std::vector<std::string> afterChange;
    std::vector<std::string> afterDelete;
  } cases[] = {
      {"cost", 'C', 0, true, {"6/VLCOST"}, {"6/VLCOST", "5/VLCOST"}},
      {"fee", 'F', 5, true, {"6/VLFEE"}, {"6/VLFEE", "5/VLFEE"}},
      {"switch off", 'C', 0, false, {"6/VLCOST"}, {"6/VLCOST"}},
      {"type 4", 'C', 4, true, {}, {}},
      {"never mirrored", 'U', 0, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Pending records outlive a file object, so they are removed before the case opens its archive
    // file.
    clearPending();
    archiveDelete = c.switchOn;
    ArchFileObj a(nullptr, 0);
    ASSERT_EQ(addArch(a, "100.01", c.type, 1, c.tcodeType), 1);
    const int32_t seq = a.recObj->seqNo();
    ASSERT_EQ(a.readSeqNo(seq), 1);
    storeDoubleLE(at(*a.recObj, "AMOUNT"), 12.5);  // a mirrored field
    ASSERT_EQ(a.updateRecord(), 1);
    EXPECT_EQ(pending(), c.afterChange);
    // Reading again proves that the new amount reached the file, and makes the record current for
    // the delete.
    ASSERT_EQ(a.readSeqNo(seq), 1);
    EXPECT_EQ(loadDoubleLE(at(*a.recObj, "AMOUNT")), 12.5);
    ASSERT_EQ(a.deleteRecord(1), 1);
    EXPECT_EQ(pending(), c.afterDelete);
    EXPECT_EQ(a.readSeqNo(seq), 0);
  }
}

TEST_F(ArchiveTest, CachedPartnersGoWithTheFile) {
  install(1);
  install(2);
  std::vector<std::string> asked;
  // The hook hands over a raw pointer, and from then on the archive file owns the partner.
  caseMgmtPartners().open = [&asked](const std::string& name, int) -> SyncFileObj* {
    asked.push_back(name);
    return new CountedPartner;
  };
  {
    // The inner scope ends the file's life before the final counts are checked.
    ArchFileObj a(nullptr, 0);
    ASSERT_EQ(addArch(a, "100.01", 'F', 1), 1);
    a.startBigUpdate(true);  // opens the partner and keeps it across records
    ASSERT_NE(a.mirrorFile(0), nullptr);
    ASSERT_EQ(addArch(a, "100.01", 'C', 1), 1);
    // The partner follows the type of the current record, here the cost just added, so the file
    // asks for VLCOST beside the VLFEE it already holds.
    a.openMirrorFile(0);
    a.openMirrorFile(0);  // cached: not opened again
    ASSERT_EQ(addArch(a, "100.01", 'P', 1, 1), 1);
    a.openMirrorFile(0);
    EXPECT_EQ(a.mirrorFile(0), nullptr);  // no partner for payments
    EXPECT_EQ(g_livePartners, 2);
  }
  EXPECT_EQ(g_livePartners, 0);
  // Each name was asked for once, although the cost partner was wanted twice.
  EXPECT_EQ(asked, (std::vector<std::string>{"VLFEE", "VLCOST"}));
}

// The catch-up of an archived fee or cost reads the archive through the
// transaction file, without a client file.
TEST_F(ArchiveTest, CaseManagementOpensTheArchiveWithoutAClientFile) {
  FeeFileObj fees(nullptr, 0);
  // The caller owns the file it gets back.
  std::unique_ptr<CtFileObj> f(fees.openArchFileForSync());
  ASSERT_NE(f, nullptr);
  auto* a = dynamic_cast<ArchFileObj*>(f.get());
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(addArch(*a, "100.01", 'F', 1), 1);
  EXPECT_EQ(f->readSeqNo(a->recObj->seqNo()), 1);
  EXPECT_EQ(a->isRecordLocked(1), 0);
}

}  // namespace
}  // namespace vr::test
