// The case-management fee and cost files on the real engine: new records,
// field and record checks, the billed-transaction rules, the mirror search
// by partner sequence number, and the previous-record pass.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vlfixture.h"
#include "casemgmt/vlcodes.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vllayouts.h"
#include "casemgmt/vlpartners.h"
#include "casemgmt/vlsettings.h"
#include "casemgmt/vltrans.h"
#include "core/vrappstate.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrfsync.h"
#include "data/vrmemo.h"

namespace vr::test {
namespace {

class VLTransTest : public VLFileTest {
 protected:
  void SetUp() override {
    VLFileTest::SetUp();
    appState().currentUserId = "ANNE";
  }
  void TearDown() override {
    vlBillingPartners() = VLBillingPartners();
    VLFileTest::TearDown();
  }
  // Adds a fee of client with the mirror state given.
  static void addFee(const char* client, const char* mirror, const char* archived = "N", const char* amount = "10.00") {
    VLFeeFileObj fees(0);
    CtRecObj* r = fees.record();
    r->initializeRecord();
    r->fldRef("Client_ID").setFromStr(client);
    r->fldRef("Amount").setFromStr(amount);
    r->fldRef("Mirror_Seq_No").setFromStr(mirror);
    r->fldRef("Archived").setFromStr(archived);
    ASSERT_EQ(fees.addRecordPF(), 1);
  }
  // "client/amount/mirror" of every record of a file in entry order.
  static std::vector<std::string> records(CtFileObj& f) {
    std::vector<std::string> out;
    f.setAlwaysValid(1);
    f.setIndex(0);
    for (int r = f.stepRecord(CT_FIRST); r == 1; r = f.stepRecord(CT_NEXT)) {
      CtRecObj* rec = f.record();
      std::string mirror = rec->fldPtr("Mirror_Seq_No") != nullptr ? rec->fldRef("Mirror_Seq_No").cvtToStr() : "-";
      out.push_back(std::string(rec->fldRef("Client_ID").cvtToStr()) + "/" + rec->fldRef("Amount").cvtToStr() + "/" +
                    mirror);
    }
    return out;
  }
};

TEST_F(VLTransTest, NewRecordsTakeTheFirstCodes) {
  {
    VLTkprFileObj t(0);
    t.record()->initializeRecord();
    t.record()->fldRef("Empl").setFromStr("7");
    ASSERT_EQ(t.CtFileObj::addRecordPF(), 1);
    VLTcodeFileObj c(0);
    const struct {
      const char* code;
      const char* kind;
    } codes[] = {{"3", "E"}, {"4", "F"}};
    for (const auto& k : codes) {
      c.record()->initializeRecord();
      c.record()->fldRef("Tcode").setFromStr(k.code);
      c.record()->fldRef("Tcode_Type").setFromStr("0");
      c.record()->fldRef("Exp_Adv_Fee_Type").setFromStr(k.kind);
      ASSERT_EQ(c.CtFileObj::addRecordPF(), 1);
    }
  }
  VLFeeFileObj fees(0);
  fees.record()->initializeRecord();
  EXPECT_STREQ(fees.record()->fldRef("Hold").cvtToStr(), "P");
  EXPECT_STREQ(fees.record()->fldRef("Archived").cvtToStr(), "N");
  EXPECT_EQ(fees.record()->fldRef("Timekeeper").cvtToDouble(), 7);
  EXPECT_EQ(fees.record()->fldRef("Tcode").cvtToDouble(), 4);
  EXPECT_EQ(fees.record()->fldRef("Category").cvtToDouble(), 1);
  VLCostFileObj costs(0);
  costs.record()->initializeRecord();
  EXPECT_EQ(costs.record()->fldRef("Tcode").cvtToDouble(), 3);
  EXPECT_STREQ(costs.record()->fldRef("Hold").cvtToStr(), "P");
}

TEST_F(VLTransTest, FieldAndRecordChecks) {
  VLFeeFileObj fees(0);
  CtRecObj* r = fees.record();
  const struct {
    const char* field;
    const char* value;
    int valid;
    int code;
    const char* shortText;
  } fields[] = {
      {"Hold", "x", 0, 7, "NOT IN LIST"}, {"Hold", "u", 1, 0, ""},          {"Hold", "", 1, 0, ""},
      {"Bill_Code", "5", 0, 5, "OUT OF RANGE"}, {"Bill_Code", "-1", 0, 5, "OUT OF RANGE"}, {"Bill_Code", "4", 1, 0, ""},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(std::string(f.field) + "=" + f.value);
    std::string message;
    int code = 0;
    EXPECT_EQ(r->validateFld(f.field, f.value, &message, &code, r->fldPtr(f.field)), f.valid);
    if (f.valid == 0) {
      EXPECT_EQ(code, f.code);
      EXPECT_EQ(message, f.shortText);
    }
  }
  const struct {
    const char* bill;
    const char* amount;
    std::vector<std::string> errors;
  } recs[] = {
      {"3", "-0.000001", {}},
      {"3", "-0.01", {"Non-printable credits are not allowed."}},
      {"1", "-0.01", {"Non-billable credits are not allowed."}},
      {"2", "-0.01", {"Non-billable credits are not allowed."}},
      {"0", "-0.01", {}},
  };
  for (const auto& c : recs) {
    SCOPED_TRACE(std::string(c.bill) + " " + c.amount);
    r->initializeRecord();
    r->fldRef("Client_ID").setFromStr("1000.00");
    r->fldRef("Bill_Code").setFromStr(c.bill);
    r->fldRef("Amount").setFromStr(c.amount);
    ErrListObj errors;
    const int answer = r->validateRec(errors);
    std::vector<std::string> credit;
    for (const std::string& m : errors.messages()) {
      if (m.find("credits") != std::string::npos) credit.push_back(m);
    }
    EXPECT_EQ(credit, c.errors);
    if (!c.errors.empty()) {
      EXPECT_EQ(answer, 0);
    }
  }
}

TEST_F(VLTransTest, AddDefaults) {
  VLFeeFileObj fees(0);
  for (int asMirror : {0, 1}) {
    SCOPED_TRACE(asMirror);
    fees.record()->initializeRecord();
    fees.record()->fldRef("Client_ID").setFromStr("1000.00");
    fees.record()->fldRef("Hours").setFromStr("1.50");
    fees.record()->fldRef("User_ID").setFromStr("");
    fees.mirrorAdd = asMirror;
    ASSERT_EQ(fees.addRecordPF(), 1);
    EXPECT_EQ(fees.record()->fldRef("Worked_Hours").cvtToDouble(), asMirror == 0 ? 1.5 : 0.0);
    EXPECT_STREQ(fees.record()->fldRef("User_ID").cvtToStr(), "ANNE");
    auto* created = dynamic_cast<Date*>(fees.record()->fldPtr("Create_Date"));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->storedValue(), DateObject(0).value());
  }
  fees.mirrorAdd = 0;
}

TEST_F(VLTransTest, BilledTransactionsAndQuickBooksCosts) {
  const struct {
    int fee;
    const char* hold;
    int qb;
    char op;
    int allowed;
    const char* message;
  } rows[] = {
      {1, "P", 0, 'C', 1, ""},
      {1, "s", 0, 'C', 0, "Update of a billed trans. not allowed."},
      {1, "U", 0, 'D', 0, "Deletion of a billed trans. not allowed."},
      {1, "S", 0, 'D', 1, ""},
      {1, "u", 0, 'C', 1, ""},
      {1, "s", 0, 'A', 1, ""},
      {1, "P", 2, 'C', 1, ""},
      {0, "P", 2, 'C', 0, "Costs browse only when integ. with QB."},
      {0, "s", 2, 'C', 0, "Costs browse only when integ. with QB."},
      {0, "s", 1, 'D', 0, "Deletion of a billed trans. not allowed."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.fee != 0 ? "fee " : "cost ") + r.hold + " " + r.op);
    const int qb = r.qb;
    vlBillingPartners().qbIntegration = [qb] { return qb; };
    std::unique_ptr<VLTranFileObj> f;
    if (r.fee != 0) {
      f = std::make_unique<VLFeeFileObj>(0);
    } else {
      f = std::make_unique<VLCostFileObj>(0);
    }
    f->record()->initializeRecord();
    f->record()->fldRef("Hold").setFromStr(r.hold);
    ErrListObj errors;
    EXPECT_EQ(f->checkFileOp(r.op, &errors), r.allowed);
    if (r.allowed == 0) {
      ASSERT_EQ(errors.getCount(), 1);
      EXPECT_EQ(errors.messages()[0], r.message);
    } else {
      EXPECT_EQ(errors.getCount(), 0);
    }
  }
}

// The partner is found by the billing sequence number this record keeps;
// a pending record (1) and a never-mirrored one (0) find none; an archived
// record answers found with a partner that nothing is done to.
TEST_F(VLTransTest, MirrorSearchBySequenceNumber) {
  addFee("1000.00", "0");
  addFee("2000.00", "0");
  addFee("3000.00", "0");
  VLFeeFileObj fees(0);
  auto* partner = new VLFeeFileObj(0);  // stands in for billing's fee file
  fees.mirrorFiles[0] = partner;
  const struct {
    const char* mirror;
    const char* archived;
    int found;
    const char* client;
  } rows[] = {{"2", "N", 1, "     2000.00"}, {"1", "N", 0, ""}, {"0", "N", 0, ""}, {"3", "Y", 1, nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.mirror) + r.archived);
    fees.record()->initializeRecord();
    fees.record()->fldRef("Mirror_Seq_No").setFromStr(r.mirror);
    fees.record()->fldRef("Archived").setFromStr(r.archived);
    partner->record()->seqNo(99);
    EXPECT_EQ(fees.searchMirrorFile(0, nullptr), r.found);
    if (r.client == nullptr) {
      EXPECT_EQ(partner->record()->seqNo(), 0);
    } else if (r.found == 1) {
      EXPECT_STREQ(partner->record()->fldRef("Client_ID").cvtToStr(), r.client);
    }
  }
  EXPECT_EQ(fees.searchMirrorFile(0, "3"), 1);  // a key from a delete record
  fees.record()->fldRef("Mirror_Seq_No").setFromStr("2");
  EXPECT_EQ(fees.mirSrchKey(), "2");
  fees.closeMirrorFile(0);
}

// Saving previous time: the never-mirrored, unarchived records move into
// "VLFEEO", which the file list gains; mirrored and archived records stay.
TEST_F(VLTransTest, PreviousTimeIsSavedAndRemoved) {
  addFee("1000.00", "0", "N", "1.00");
  addFee("2000.00", "5", "N", "2.00");
  addFee("3000.00", "0", "N", "3.00");
  addFee("4000.00", "0", "Y", "4.00");
  VLFeeFileObj fees(0);
  VLPrevRecordOptions options;
  options.savePrevious = 1;
  ASSERT_EQ(fees.specialUpdateSync(nullptr, options, nullptr), 1);
  const int prevNo = vlFileList()->aopFileNo(0, "VLFEEO");
  ASSERT_EQ(prevNo, vlFileList()->aopFileCnt(0) - 1);
  EXPECT_EQ(vlFileList()->aopFileTitle(0, prevNo), "Previous Time File");
  EXPECT_EQ(vlFileList()->aopFile(0, prevNo)->flags, 17);
  std::unique_ptr<CtFileObj> prev = newVLFileObj(0, prevNo, 0);
  ASSERT_NE(prev, nullptr);
  EXPECT_EQ(records(*prev), (std::vector<std::string>{"     1000.00/1.00/0", "     3000.00/3.00/0"}));
  EXPECT_EQ(records(fees), (std::vector<std::string>{"     2000.00/2.00/5", "     4000.00/4.00/0"}));
  EXPECT_EQ(options.counter, 4);  // two saved, two deleted
}

// A record the previous-time file refused to take stays in the fee file:
// only saved records are deleted.
TEST_F(VLTransTest, PreviousRecordThatWasNotSavedStays) {
  // A listed previous-time file whose key is the client alone: the second
  // record of a client cannot be saved.
  static const VLLayoutTable table{
      {{"Client_ID", "Client ID", FT_CLIENT_ID}, {"Amount", "Amount", FT_MONEY}, {"Mirror_Seq_No", "M", FT_LONG}},
      {{"Client", "Client", 0x2, nullptr, {"Client_ID"}}}};
  AopFileRec rec;
  rec.name = "VLFEEO";
  rec.title = "Previous Time File";
  rec.flags = 17;
  rec.def = std::make_shared<VLTableFileDefObj>("Fee", table);
  ASSERT_TRUE(vlFileList()->addAopFile(0, rec));
  addFee("1000.00", "0", "N", "1.00");
  addFee("1000.00", "0", "N", "2.00");
  addFee("3000.00", "0", "N", "3.00");
  VLFeeFileObj fees(0);
  VLPrevRecordOptions options;
  options.savePrevious = 1;
  // A listed previous-time file is reported, and so is the refused add
  // (both answered Ignore).
  ui_.answerReport(5);
  ui_.answerReport(5);
  ASSERT_EQ(fees.specialUpdateSync(nullptr, options, nullptr), 1);
  EXPECT_EQ(records(fees), (std::vector<std::string>{"     1000.00/2.00/0"}));
  ASSERT_EQ(ui_.reports.size(), 2u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("2005"), std::string::npos);
  EXPECT_NE(ui_.reports[1].errorNumber.find("1340"), std::string::npos);
}

// Deleting previous records without saving deletes every one.
TEST_F(VLTransTest, PreviousCostsDeleted) {
  VLCostFileObj costs(0);
  for (const char* mirror : {"0", "7", "0"}) {
    costs.record()->initializeRecord();
    costs.record()->fldRef("Client_ID").setFromStr("1000.00");
    costs.record()->fldRef("Mirror_Seq_No").setFromStr(mirror);
    costs.record()->fldRef("Amount").setFromStr("5.00");
    ASSERT_EQ(costs.addRecordPF(), 1);
  }
  VLPrevRecordOptions options;
  options.deletePrevious = 1;
  ASSERT_EQ(costs.specialUpdateSync(nullptr, options, nullptr), 1);
  EXPECT_EQ(records(costs), (std::vector<std::string>{"     1000.00/5.00/7"}));
  EXPECT_EQ(vlFileList()->aopFileNo(0, "VLCOSTO"), -1);
}

// A stand-in for billing's fee file "axfee" until billing has one: the
// mirrored fields by billing's names and the partner's sequence number.
class AxFeeDef : public FileDefObj {
 public:
  AxFeeDef() { setHdrFlag(HDR_EXTENDED, true); }
  void addFieldsIndexes() override {
    for (const char* name : {"CLIENT_ID", "HOLD", "AMOUNT", "MIRROR_SEQ_NO", "DESCRIPTION"}) {
      FldDefObj f;
      f.name = name;
      const std::string n = name;
      f.type = n == "AMOUNT" ? int32_t{FT_MONEY} : n == "MIRROR_SEQ_NO" ? int32_t{FT_LONG} : int32_t{FT_ALPHA};
      f.length = std::string(name) == "CLIENT_ID" ? 13 : std::string(name) == "HOLD" ? 2 : 41;
      if (f.type != FT_ALPHA) f.length = 0;
      f.flags = n == "MIRROR_SEQ_NO" ? 0u : static_cast<uint32_t>(FLD_MIRRORED);
      addNewField(f, -1, 0);
    }
    addNewIndex(1, "Client");
    addNewIndexSegment("CLIENT_ID", 0, 0);
    addNewIndexSegment("Entry Order", 0, 0);
  }
};

class AxFeeFile : public SyncFileObj {
 public:
  explicit AxFeeFile(FileDefObj* def) {
    fileDef = def;
    openFile("axfee", 0);
    recObj = new CtRecObj(def);
  }
  ~AxFeeFile() override { delete recObj; }
  void afterAddUpdate(CtRecObj* rec) override {
    recObj->fldRef("MIRROR_SEQ_NO").setFromStr(std::to_string(rec != nullptr ? rec->seqNo() : 1).c_str());
    CtFileObj::updateRecord(nullptr);
  }
};

// The catch-up of a case-management delete: a billed billing fee stays and
// its case-management copy is added again (billing then keeps the new
// number); an unbilled one may be deleted. A change never makes the two
// disagree about billed: the billing values win.
TEST_F(VLTransTest, BilledBillingFeeWins) {
  AxFeeDef def;
  VLFeeFileObj fees(0);
  auto* partner = new AxFeeFile(&def);
  fees.mirrorFiles[0] = partner;
  for (const char* hold : {"s", "P"}) {
    SCOPED_TRACE(hold);
    CtRecObj* b = partner->record();
    b->initializeRecord();
    b->fldRef("CLIENT_ID").setFromStr("1000.00");
    b->fldRef("HOLD").setFromStr(hold);
    b->fldRef("AMOUNT").setFromStr("25.00");
    ASSERT_EQ(partner->CtFileObj::addRecordPF(), 1);
    const int before = fees.recordCount();
    const int answer = fees.checkSyncOp(0, "1");
    if (hold[0] == 's') {
      EXPECT_EQ(answer, 0);
      ASSERT_EQ(fees.recordCount(), before + 1);
      EXPECT_STREQ(fees.record()->fldRef("Hold").cvtToStr(), "s");
      EXPECT_EQ(fees.record()->fldRef("Mirror_Seq_No").cvtToDouble(), b->seqNo());
      EXPECT_EQ(b->fldRef("MIRROR_SEQ_NO").cvtToDouble(), fees.record()->seqNo());
      EXPECT_EQ(fees.mirrorCount, 1);
    } else {
      EXPECT_EQ(answer, 1);
      EXPECT_EQ(fees.recordCount(), before);
    }
    EXPECT_EQ(fees.checkSyncOp(0, "3"), 1);
  }
  // Case management says billed, billing says unbilled: billing's values
  // come back into the case-management record; billing is not changed.
  CtRecObj* b = partner->record();
  b->fldRef("HOLD").setFromStr("P");
  b->fldRef("AMOUNT").setFromStr("25.00");
  fees.record()->fldRef("Hold").setFromStr("s");
  fees.record()->fldRef("Amount").setFromStr("99.00");
  fees.record()->fldRef("Description").setFromStr("mine  ");
  fees.moveMirrorFlds(b, fees.record());
  EXPECT_STREQ(fees.record()->fldRef("Hold").cvtToStr(), "P");
  EXPECT_STREQ(fees.record()->fldRef("Amount").cvtToStr(), "25.00");
  EXPECT_STREQ(b->fldRef("AMOUNT").cvtToStr(), "25.00");
  // Both unbilled: the case-management values go to billing, the
  // description without its trailing blanks.
  fees.record()->fldRef("Hold").setFromStr("P");
  fees.record()->fldRef("Amount").setFromStr("30.00");
  fees.record()->fldRef("Description").setFromStr("mine  ");
  fees.moveMirrorFlds(b, fees.record());
  EXPECT_STREQ(b->fldRef("AMOUNT").cvtToStr(), "30.00");
  EXPECT_STREQ(b->fldRef("DESCRIPTION").cvtToStr(), "mine");
  fees.closeMirrorFile(0);
}

}  // namespace
}  // namespace vr::test
