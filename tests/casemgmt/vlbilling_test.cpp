// Billing and case management joined as the program joins them
// (linkBillingAndCaseMgmt), on the real files of both: a case delete asks
// billing's client delete; catch-up passes carry fees and costs from case
// management into billing and back, the billed side winning; archived
// costs wait as pending records of their own and are read back from
// billing's archive; earlier case-management entries reach billing repaired
// by billing and without billing verification records.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vlfixture.h"
#include "billing/axsettings.h"
#include "billing/xbarch.h"
#include "billing/xbclient.h"
#include "billing/xbdep.h"
#include "billing/xbsync.h"
#include "billing/xbtran.h"
#include "billing/xbver.h"
#include "casemgmt/vlcase.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlfilemgr.h"
#include "casemgmt/vlpartners.h"
#include "casemgmt/vlsettings.h"
#include "casemgmt/vltrans.h"
#include "conversion/vrproductlinks.h"
#include "core/vrappstate.h"
#include "data/vraudit.h"
#include "data/vrcatchup.h"
#include "data/vrrectext.h"

namespace vr::test {
namespace {


void set(CtRecObj* r, const char* field, const std::string& value) { r->fldRef(field).setFromStr(value.c_str()); }

class VLBillingTest : public VLFileTest {
 protected:
  void SetUp() override {
    VLFileTest::SetUp();
    installProducts({1});
    previousProduct_ = appState().currentProductId;
    axSettings() = AXSettings();
    applyClientIdSettings('N', 2);
    linkBillingAndCaseMgmt();
  }
  void TearDown() override {
    unlinkBillingAndCaseMgmt();
    axSettings() = AXSettings();
    appState().currentProductId = previousProduct_;
    VLFileTest::TearDown();
  }
  // A billing client written straight into billing's client file.
  static void addBillingClient(const char* id, int category) {
    ClientFileObj clients(0);
    ClientRecObj* r = clients.clientRec();
    r->initializeRecord();
    set(r, "CLIENT_ID", id);
    set(r, "NAME", std::string("Client ") + id);
    set(r, "CATEGORY", std::to_string(category));
    ASSERT_EQ(clients.CtFileObj::addRecordPF(), 1);
  }
  // Replays every pending record of a product's pending file through the
  // files its file manager opens; "File_ID:answer" each.
  static std::vector<std::string> catchUp(SysFileManager& manager) {
    AuditFileObj audit(manager.ownAuditNames[0], manager.auditFileDef(0), 0);
    std::vector<std::string> answers;
    if (!audit.opened()) return answers;
    audit.setIndex(0);
    std::vector<int32_t> done;
    for (int r = audit.stepRecord(CT_FIRST); r == 1; r = audit.stepRecord(CT_NEXT)) {
      const std::string fileId = fieldText(audit.record(), "File_ID");
      std::unique_ptr<SyncFileObj> source(manager.openFile(fileId.c_str()));
      if (source == nullptr) {
        answers.push_back(fileId + ":no file");
        continue;
      }
      source->openMirrorFile(0);
      const int answer = source->doCUSync(audit.auditRec(), 0, nullptr);
      answers.push_back(fileId + ":" + std::to_string(answer));
      source->closeMirrorFile(0);
      if (answer == CUSYNC_DONE) done.push_back(audit.record()->seqNo());
    }
    // Applied records leave the pending file, as the catch-up leaves it.
    for (int32_t seq : done) {
      if (audit.readSeqNo(seq) == 1) audit.CtFileObj::deleteRecord();
    }
    return answers;
  }
  // "type:File_ID[:Field_Name]" of every record of a pending file.
  static std::vector<std::string> pending(SysFileManager& manager) {
    AuditFileObj audit(manager.ownAuditNames[0], manager.auditFileDef(0), 0);
    std::vector<std::string> out;
    if (!audit.opened()) return out;
    audit.setIndex(0);
    for (int r = audit.stepRecord(CT_FIRST); r == 1; r = audit.stepRecord(CT_NEXT)) {
      const std::string field = fieldText(audit.record(), "Field_Name");
      out.push_back(fieldText(audit.record(), "Audit_Type") + ":" + fieldText(audit.record(), "File_ID") +
                    (field.empty() ? "" : ":" + field));
    }
    return out;
  }
  // Uses up sequence number 1 of a file: a partner number below 2 means
  // "never mirrored" or "pending" on both sides, so the first record of a
  // file could not be found as a partner.
  template <class F>
  static void useUpFirstNumber(F& f, const char* clientField, bool lockFirst) {
    f.mirrorCount = 0;
    f.record()->initializeRecord();
    set(f.record(), clientField, "1000.00");
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
    ASSERT_EQ(f.record()->seqNo(), 1);
    int lock = 0;
    if (lockFirst) {
      ASSERT_EQ(f.lockRecord(0, &lock, 0), 1);
    }
    ASSERT_EQ(f.CtFileObj::deleteRecord(), 1);
    if (lockFirst) f.unlockRecord(0);
  }
  // Sequence number 1 used up in billing's fee file (through client
  // 1000.00) and in case management's.
  static void useUpFirstFeeNumbers() {
    ClientFileObj clients(0);
    ASSERT_EQ(clients.searchMain("1000.00"), 1);
    FeeFileObj billingFees(&clients, 0);
    useUpFirstNumber(billingFees, "CLIENT_ID", true);
    VLFeeFileObj fees(0);
    useUpFirstNumber(fees, "Client_ID", false);
  }
  // A case-management fee of client 1000.00: 1.50 hours at 100.00.
  static void fillFee(CtRecObj* f, const char* description) {
    f->initializeRecord();
    set(f, "Client_ID", "1000.00");
    set(f, "Hours", "1.50");
    set(f, "Rate", "100.00");
    set(f, "Amount", "150.00");
    set(f, "Description", description);
  }
  // The one record of a billing transaction file (always valid).
  template <class F>
  static bool only(F& f) {
    f.setAlwaysValid(1);
    f.setIndex(0);
    return f.stepRecord(CT_FIRST) == 1 && f.recordCount() == 1;
  }
  int previousProduct_ = 0;
};

// A case delete asks billing to delete the client with billing's own
// rules: a split client of another client's split fee is refused (case and
// billing client stay), a plain one goes on both sides.
TEST_F(VLBillingTest, CaseDeleteGoesThroughBillingsClientDelete) {
  appState().currentProductId = 2;
  addBillingClient("1000.00", 0);
  addBillingClient("2000.00", 0);
  {
    VLCaseFileObj cases(0);
    cases.mirrorCount = 0;  // the cases exist on both sides already
    cases.record()->initializeRecord();
    set(cases.record(), "Client_ID", "1000.00");
    set(cases.record(), "Name", "Acme");
    ASSERT_EQ(cases.addRecordPF(), 1);
  }
  int32_t splitSeq = 0;
  {
    SplitFileObj split(nullptr, 0);
    split.record()->initializeRecord();
    set(split.record(), "MAIN_CLIENT_ID", "2000.00");
    set(split.record(), "SPLIT_CLIENT_ID", "1000.00");
    ASSERT_EQ(split.CtFileObj::addRecordPF(), 1);
    splitSeq = split.record()->seqNo();
  }
  auto deleteCase = [] {
    VLCaseFileObj cases(0);
    // The synchronisation task toward billing never registers here, so the
    // delete is asked with the mirror pair off.
    cases.mirrorCount = 0;
    if (cases.searchCase("1000.00") != 1) return -1;
    int lock = 0;
    if (cases.lockRecord(0, &lock, 0) != 1) return -2;
    const int r = cases.deleteRecord();
    if (r != 1) cases.unlockRecord(0);
    return r;
  };
  ui_.answerBox(IDOK);
  EXPECT_EQ(deleteCase(), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Client is specified as a split fee client for client 2000.00. Client cannot be deleted.");
  {
    VLCaseFileObj cases(0);
    EXPECT_EQ(cases.searchCase("1000.00"), 1);
    ClientFileObj clients(0);
    EXPECT_EQ(clients.searchMain("1000.00"), 1);
  }
  {
    SplitFileObj split(nullptr, 0);
    ASSERT_EQ(split.readSeqNo(splitSeq), 1);
    ASSERT_EQ(split.CtFileObj::deleteRecord(), 1);
  }
  EXPECT_EQ(deleteCase(), 1);
  EXPECT_EQ(ui_.boxes.size(), 1u);  // no history: no question
  VLCaseFileObj cases(0);
  EXPECT_EQ(cases.searchCase("1000.00"), 0);
  ClientFileObj clients(0);
  EXPECT_EQ(clients.searchMain("1000.00"), 0);
  EXPECT_EQ(clients.searchMain("2000.00"), 1);
}

// A fee and a cost recorded in case management reach billing in the
// catch-up (repaired by billing: the client's category, the description
// through billing's record); billing's changes come back in billing's
// catch-up; a case-management delete of the billed fee leaves billing's
// fee and brings the case-management copy back.
TEST_F(VLBillingTest, CatchUpCarriesFeesAndCostsBothWays) {
  installProducts({1, 2});
  addBillingClient("1000.00", 7);
  ASSERT_NO_FATAL_FAILURE(useUpFirstFeeNumbers());
  {
    VLFeeFileObj fees(0);
    fees.mirrorCount = 1;
    CtRecObj* f = fees.record();
    fillFee(f, "Research  ");
    set(f, "Category", "0");  // none: billing takes the client's
    ASSERT_EQ(fees.addRecordPF(), 1);
    VLCostFileObj costs(0);
    CtRecObj* c = costs.record();
    c->initializeRecord();
    set(c, "Client_ID", "1000.00");
    set(c, "Amount", "12.00");
    set(c, "Rate", "12.00");
    set(c, "Units", "1.00");
    set(c, "Description", "Copies");
    ASSERT_EQ(costs.addRecordPF(), 1);
  }
  EXPECT_EQ(pending(vlFileManager()), (std::vector<std::string>{"2:VLFEE", "2:VLCOST"}));
  EXPECT_EQ(catchUp(vlFileManager()), (std::vector<std::string>{"VLFEE:0", "VLCOST:0"}));
  EXPECT_TRUE(pending(vlFileManager()).empty());

  FeeFileObj billingFees(nullptr, 0);
  ASSERT_TRUE(only(billingFees));
  EXPECT_EQ(fieldText(billingFees.record(), "AMOUNT"), "150.00");
  EXPECT_EQ(fieldText(billingFees.record(), "CATEGORY"), "7");
  EXPECT_EQ(billingFees.tranRec()->getDescription(), "Research");
  const int32_t billingFeeSeq = billingFees.record()->seqNo();
  CostFileObj billingCosts(nullptr, 0);
  ASSERT_TRUE(only(billingCosts));
  EXPECT_EQ(fieldText(billingCosts.record(), "AMOUNT"), "12.00");
  EXPECT_EQ(billingCosts.tranRec()->getDescription(), "Copies");
  {
    VLFeeFileObj fees(0);
    fees.setAlwaysValid(1);
    fees.setIndex(0);
    ASSERT_EQ(fees.stepRecord(CT_FIRST), 1);
    EXPECT_EQ(fieldText(fees.record(), "Mirror_Seq_No"), std::to_string(billingFeeSeq));
    EXPECT_EQ(fieldText(fees.record(), "Category"), "7");  // billing's repair, written back
  }

  // Billing bills the fee at a new amount: the change comes back.
  {
    FeeFileObj fees(nullptr, 0);
    fees.openPrimaryFileForSync();
    ASSERT_EQ(fees.readSeqNo(billingFeeSeq), 1);
    int lock = 0;
    ASSERT_EQ(fees.lockRecord(0, &lock, 0), 1);
    set(fees.record(), "AMOUNT", "175.00");
    set(fees.record(), "HOLD", "s");
    ASSERT_EQ(fees.updateRecord(), 1);
    fees.unlockRecord(0);
  }
  const std::vector<std::string> billingPending = pending(axFileManager());
  EXPECT_EQ(std::set<std::string>(billingPending.begin(), billingPending.end()),
            (std::set<std::string>{"3:VLFEE:AMOUNT", "3:VLFEE:HOLD"}));
  for (const std::string& a : catchUp(axFileManager())) EXPECT_EQ(a, "VLFEE:0");
  {
    VLFeeFileObj fees(0);
    fees.setAlwaysValid(1);
    fees.setIndex(0);
    ASSERT_EQ(fees.stepRecord(CT_FIRST), 1);
    EXPECT_EQ(fieldText(fees.record(), "Amount"), "175.00");
    EXPECT_EQ(fieldText(fees.record(), "Hold"), "s");
    // Case management deletes the billed fee.
    int lock = 0;
    ASSERT_EQ(fees.lockRecord(0, &lock, 0), 1);
    ASSERT_EQ(fees.deleteRecord(), 1);
    fees.unlockRecord(0);
    EXPECT_EQ(fees.recordCount(), 0);
  }
  EXPECT_EQ(pending(vlFileManager()), (std::vector<std::string>{"1:VLFEE"}));
  EXPECT_EQ(catchUp(vlFileManager()), (std::vector<std::string>{"VLFEE:0"}));
  // Billing keeps its billed fee and case management has it back, the two
  // numbering each other.
  FeeFileObj after(nullptr, 0);
  ASSERT_TRUE(only(after));
  EXPECT_EQ(fieldText(after.record(), "AMOUNT"), "175.00");
  EXPECT_EQ(fieldText(after.record(), "HOLD"), "s");
  VLFeeFileObj back(0);
  back.setAlwaysValid(1);
  back.setIndex(0);
  ASSERT_EQ(back.stepRecord(CT_FIRST), 1);
  EXPECT_EQ(back.recordCount(), 1);
  EXPECT_EQ(fieldText(back.record(), "Amount"), "175.00");
  EXPECT_EQ(fieldText(back.record(), "Hold"), "s");
  EXPECT_EQ(fieldText(back.record(), "Mirror_Seq_No"), std::to_string(billingFeeSeq));
  EXPECT_EQ(fieldText(after.record(), "MIRROR_SEQ_NO"), std::to_string(back.record()->seqNo()));
}

// A change made in case management reaches billing in the catch-up only
// while neither copy is billed; otherwise billing's values win: the billing
// record keeps them (billed or not) and the case-management copy takes them.
TEST_F(VLBillingTest, CatchUpOfACaseChangeKeepsTheBilledSide) {
  installProducts({1, 2});
  addBillingClient("1000.00", 7);
  axSettings().feeVerification = 1;  // every write to billing's fees leaves a record
  auto verified = [] {
    FeeVerFileObj ver(nullptr, 0);
    return ver.record() != nullptr ? ver.recordCount() : 0;
  };
  ASSERT_NO_FATAL_FAILURE(useUpFirstFeeNumbers());
  struct Row {
    const char* billingHold;  // billing's status before the change
    const char* field;        // what case management changes
    const char* value;
    const char* amount;  // both copies after the catch-up
    const char* hold;
  };
  const Row rows[] = {
      {"s", "Amount", "200.00", "150.00", "s"},  // billed: billing keeps its amount
      {"U", "Amount", "200.00", "150.00", "U"},
      {"s", "Hold", "P", "150.00", "s"},         // a billed fee is never made unbilled
      {"P", "Hold", "s", "150.00", "P"},         // nor billed from case management
      {"P", "Amount", "200.00", "200.00", "P"},  // unbilled: the change reaches billing
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.billingHold) + " " + row.field + "=" + row.value);
    int32_t caseSeq = 0;
    {
      VLFeeFileObj fees(0);
      CtRecObj* f = fees.record();
      fillFee(f, "Research");
      ASSERT_EQ(fees.addRecordPF(), 1);
      caseSeq = f->seqNo();
    }
    EXPECT_EQ(catchUp(vlFileManager()), (std::vector<std::string>{"VLFEE:0"}));
    int32_t billingSeq = 0;
    {
      VLFeeFileObj fees(0);
      ASSERT_EQ(fees.readSeqNo(caseSeq), 1);
      billingSeq = std::stoi(fieldText(fees.record(), "Mirror_Seq_No"));
      ASSERT_GT(billingSeq, 1);
    }
    if (std::string(row.billingHold) != "P") {
      // Billing bills the fee; its catch-up brings the status over.
      FeeFileObj fees(nullptr, 0);
      fees.openPrimaryFileForSync();
      ASSERT_EQ(fees.readSeqNo(billingSeq), 1);
      int lock = 0;
      ASSERT_EQ(fees.lockRecord(0, &lock, 0), 1);
      set(fees.record(), "HOLD", row.billingHold);
      ASSERT_EQ(fees.updateRecord(), 1);
      fees.unlockRecord(0);
      for (const std::string& a : catchUp(axFileManager())) EXPECT_EQ(a, "VLFEE:0");
    }
    const auto verifiedBefore = verified();
    {
      VLFeeFileObj fees(0);
      ASSERT_EQ(fees.readSeqNo(caseSeq), 1);
      ASSERT_EQ(fieldText(fees.record(), "Hold"), row.billingHold);
      int lock = 0;
      ASSERT_EQ(fees.lockRecord(0, &lock, 0), 1);
      set(fees.record(), row.field, row.value);
      ASSERT_EQ(fees.updateRecord(), 1);
      fees.unlockRecord(0);
    }
    EXPECT_EQ(pending(vlFileManager()), (std::vector<std::string>{std::string("3:VLFEE:") + row.field}));
    EXPECT_EQ(catchUp(vlFileManager()), (std::vector<std::string>{"VLFEE:0"}));
    EXPECT_TRUE(pending(axFileManager()).empty());
    FeeFileObj billing(nullptr, 0);
    ASSERT_EQ(billing.readSeqNo(billingSeq), 1);
    EXPECT_EQ(fieldText(billing.record(), "AMOUNT"), row.amount);
    EXPECT_EQ(fieldText(billing.record(), "HOLD"), row.hold);
    // A billed fee is not even rewritten; an unbilled one takes the change.
    if (std::string(row.billingHold) != "P") {
      EXPECT_EQ(verified(), verifiedBefore);
    } else if (std::string(row.field) == "Amount") {
      EXPECT_GT(verified(), verifiedBefore);
    }
    VLFeeFileObj fees(0);
    ASSERT_EQ(fees.readSeqNo(caseSeq), 1);
    EXPECT_EQ(fieldText(fees.record(), "Amount"), row.amount);
    EXPECT_EQ(fieldText(fees.record(), "Hold"), row.hold);
    EXPECT_EQ(fieldText(fees.record(), "Description"), "Research");
  }
  // Only the billing side's own status changes touched the client's final
  // statement: no case-management change reached a billed fee.
  ClientFileObj clients(0);
  ASSERT_EQ(clients.searchMain("1000.00"), 1);
  EXPECT_EQ(fieldText(clients.record(), "_FIN_STMT_CHANGED"), "N");
}

// An archived cost changed or deleted in billing leaves a pending record
// naming "VLCOST": "6" for the change, "5" for the delete only while case
// management's archive-delete switch is on. The change is replayed into the
// case-management copy from billing's archive file.
TEST_F(VLBillingTest, ArchivedCostsWaitAndAreReadFromTheArchive) {
  installProducts({1, 2});
  addBillingClient("1000.00", 0);
  for (int switchOn : {1, 0}) {
    SCOPED_TRACE(switchOn);
    vlSettings().archiveDelete = switchOn;
    int32_t archSeq = 0;
    {
      ArchFileObj arch(nullptr, 0);
      CtRecObj* a = arch.record();
      a->initializeRecord();
      set(a, "CLIENT_ID", "1000.00");
      set(a, "REC_TYPE", "C");
      set(a, "AMOUNT", "40.00");
      set(a, "DESCRIPTION", "Courier");
      ASSERT_EQ(arch.addRecordPF(), 1);
      archSeq = a->seqNo();
    }
    // Case management's archived copy, built from billing's archive.
    {
      VLCostFileObj costs(0);
      ASSERT_EQ(costs.spcNewRecord(nullptr, std::to_string(archSeq).c_str()), 1);
      EXPECT_EQ(fieldText(costs.record(), "Archived"), "Y");
      EXPECT_EQ(fieldText(costs.record(), "Description"), "Courier");
      costs.mirrorCount = 0;
      ASSERT_EQ(costs.addRecordPF(), 1);
    }
    {
      ArchFileObj arch(nullptr, 0);
      ASSERT_EQ(arch.readSeqNo(archSeq), 1);
      set(arch.record(), "AMOUNT", "45.00");
      ASSERT_EQ(arch.updateRecord(), 1);
    }
    EXPECT_EQ(pending(axFileManager()), (std::vector<std::string>{"6:VLCOST:AMOUNT"}));
    EXPECT_EQ(catchUp(axFileManager()), (std::vector<std::string>{"VLCOST:0"}));
    {
      VLCostFileObj costs(0);
      costs.setAlwaysValid(1);
      costs.setIndex(0);
      ASSERT_EQ(costs.stepRecord(CT_FIRST), 1);
      EXPECT_EQ(fieldText(costs.record(), "Amount"), "45.00");  // read from the archive
    }
    {
      ArchFileObj arch(nullptr, 0);
      ASSERT_EQ(arch.readSeqNo(archSeq), 1);
      ASSERT_EQ(arch.deleteRecord(1), 1);
    }
    EXPECT_EQ(pending(axFileManager()), switchOn != 0 ? std::vector<std::string>{"5:VLCOST"} : std::vector<std::string>{});
    catchUp(axFileManager());
    VLCostFileObj costs(0);
    EXPECT_EQ(costs.recordCount(), switchOn != 0 ? 0 : 1);
    // A clean start for the next row.
    costs.setAlwaysValid(1);
    costs.setIndex(0);
    while (costs.stepRecord(CT_FIRST) == 1) ASSERT_EQ(costs.CtFileObj::deleteRecord(), 1);
  }
}

// Earlier case-management fees (never mirrored) sent to billing: billing
// repairs its copy and hands the repaired values back, the description goes
// through billing's record, and billing keeps no verification record of
// them, though it keeps one of its own adds.
TEST_F(VLBillingTest, EarlierFeesReachBillingRepairedAndUnverified) {
  addBillingClient("1000.00", 7);
  axSettings().feeVerification = 1;
  {
    VLFeeFileObj fees(0);
    fees.mirrorCount = 0;  // recorded before billing was installed
    CtRecObj* f = fees.record();
    f->initializeRecord();
    set(f, "Client_ID", "1000.00");
    set(f, "Amount", "60.00");
    set(f, "Category", "0");
    set(f, "Description", "Earlier  ");
    ASSERT_EQ(fees.addRecordPF(), 1);
    EXPECT_EQ(fieldText(f, "Mirror_Seq_No"), "0");
  }
  VLFeeFileObj fees(0);
  VLPrevRecordOptions options;
  ASSERT_EQ(fees.specialUpdateSync(nullptr, options, nullptr), 1);
  EXPECT_EQ(options.counter, 1);
  FeeFileObj billing(nullptr, 0);
  ASSERT_TRUE(only(billing));
  EXPECT_EQ(fieldText(billing.record(), "CATEGORY"), "7");
  EXPECT_EQ(fieldText(billing.record(), "SOURCE"), "P");
  EXPECT_EQ(billing.tranRec()->getDescription(), "Earlier");
  const int32_t billingSeq = billing.record()->seqNo();
  fees.setAlwaysValid(1);
  fees.setIndex(0);
  ASSERT_EQ(fees.stepRecord(CT_FIRST), 1);
  EXPECT_EQ(fieldText(fees.record(), "Mirror_Seq_No"), std::to_string(billingSeq));
  EXPECT_EQ(fieldText(fees.record(), "Category"), "7");
  EXPECT_EQ(fieldText(fees.record(), "Description"), "Earlier");
  {
    FeeVerFileObj ver(nullptr, 0);
    EXPECT_EQ(ver.record() != nullptr ? ver.recordCount() : 0, 0);
  }
  // Billing's own add of a fee is verified (the setting is on).
  ClientFileObj clients(0);
  ASSERT_EQ(clients.searchMain("1000.00"), 1);
  FeeFileObj own(&clients, 0);
  own.record()->initializeRecord();
  set(own.record(), "CLIENT_ID", "1000.00");
  set(own.record(), "AMOUNT", "5.00");
  ASSERT_EQ(own.addRecordPF(), 1);
  FeeVerFileObj ver(nullptr, 0);
  ASSERT_NE(ver.record(), nullptr);
  EXPECT_EQ(ver.recordCount(), 1);
}

}  // namespace
}  // namespace vr::test
