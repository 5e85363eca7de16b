// Case management's mirror with billing, with billing's file classes
// linked in as the program links them: every change of a mirrored
// case-management file leaves exactly its pending records in
// "VLSYSTEM\VLSYNCAX" (task registration always refuses here), by installed
// product; a catch-up replays them into billing's files; billing opens
// case management's files as its partners.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vlfixture.h"
#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbdep.h"
#include "billing/xbnote.h"
#include "billing/xbsync.h"
#include "casemgmt/vlcase.h"
#include "casemgmt/vlcodes.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlfilemgr.h"
#include "casemgmt/vljournal.h"
#include "casemgmt/vlpartners.h"
#include "casemgmt/vlsettings.h"
#include "casemgmt/vltrans.h"
#include "conversion/vrproductlinks.h"
#include "core/vrappstate.h"
#include "data/vraudit.h"
#include "data/vrcatchup.h"
#include "data/vrmemo.h"

namespace vr::test {
namespace {


class VLMirrorTest : public VLFileTest {
 protected:
  void SetUp() override {
    VLFileTest::SetUp();
    installProducts({});
    linkBillingAndCaseMgmt();
  }
  void TearDown() override {
    unlinkBillingAndCaseMgmt();
    VLFileTest::TearDown();
  }
  // "type:File_ID:Field_Name" of every pending record, in the file's order.
  static std::vector<std::string> pending() {
    AuditFileObj audit(vlFileManager().ownAuditNames[0], vlFileManager().auditFileDef(0), 0);
    std::vector<std::string> out;
    if (!audit.opened()) return out;
    audit.setIndex(0);
    for (int r = audit.stepRecord(CT_FIRST); r == 1; r = audit.stepRecord(CT_NEXT)) {
      CtRecObj* a = audit.record();
      std::string field = a->fldRef("Field_Name").cvtToStr();
      out.push_back(std::string(a->fldRef("Audit_Type").cvtToStr()) + ":" + a->fldRef("File_ID").cvtToStr() +
                    (field.empty() ? "" : ":" + field));
    }
    return out;
  }
  // One change of each mirrored file.
  static void changeEachFile() {
    VLCaseFileObj cases(0);
    cases.record()->initializeRecord();
    cases.record()->fldRef("Client_ID").setFromStr("1000.00");
    cases.record()->fldRef("Name").setFromStr("Acme");
    cases.record()->fldRef("State").setFromStr("NY");
    ASSERT_EQ(cases.addRecordPF(), 1);
    VLTkprFileObj tkpr(0);
    tkpr.record()->initializeRecord();
    tkpr.record()->fldRef("Empl").setFromStr("7");
    ASSERT_EQ(tkpr.addRecordPF(), 1);
    VLTextMacroFileObj macros(0);
    macros.record()->initializeRecord();
    macros.record()->fldRef("Macro_Text").setFromStr("HELLO");
    ASSERT_EQ(macros.addRecordPF(), 1);
    VLTimerFileObj journal(0);
    for (const char* type : {"T", "B"}) {
      journal.record()->initializeRecord();
      journal.record()->fldRef("Client_ID").setFromStr("1000.00");
      journal.record()->fldRef("Record_Type").setFromStr(type);
      ASSERT_EQ(journal.addRecordPF(), 1);
    }
    VLSecCaseFileObj secure(0);
    secure.record()->initializeRecord();
    secure.record()->fldRef("Client_ID").setFromStr("1000.00");
    secure.record()->fldRef("User_ID").setFromStr("ANNE");
    ASSERT_EQ(secure.addRecordPF(), 1);
  }
};

// Pending records by installed product: billing takes cases, text macros,
// B journal entries and secure clients (never timekeepers, never T
// entries); trust accounting alone takes cases and timekeepers; neither
// takes anything.
TEST_F(VLMirrorTest, PendingRecordsByInstalledProduct) {
  const struct {
    std::set<int> products;
    std::vector<std::string> expected;
  } rows[] = {
      {{}, {}},
      {{1}, {"2:VLCLIENT", "2:VLMACRO", "2:VLJRNL", "2:VLSECCAS"}},
      {{5}, {"2:VLCLIENT", "2:VLEMPL"}},
      {{1, 5}, {"2:VLCLIENT", "2:VLMACRO", "2:VLJRNL", "2:VLSECCAS"}},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(n);
    // Each row in a data folder of its own.
    const std::string folder = "row" + std::to_string(n++);
    std::filesystem::create_directories(folder + "/VLSYSTEM");
    std::filesystem::current_path(folder);
    installProducts(r.products);
    changeEachFile();
    EXPECT_EQ(pending(), r.expected);
    std::filesystem::current_path("..");
  }
}

// A change of a mirrored field leaves one update record per field; a
// change of fields that are not mirrored leaves none.
TEST_F(VLMirrorTest, UpdatesLeaveOneRecordPerMirroredField) {
  installProducts({1});
  changeEachFile();
  const size_t before = pending().size();
  VLCaseFileObj cases(0);
  ASSERT_EQ(cases.searchCase("1000.00"), 1);
  int lock = 0;
  ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
  cases.record()->fldRef("State").setFromStr("ca");
  cases.record()->fldRef("City").setFromStr("Albany");
  cases.record()->fldRef("Style").setFromStr("not mirrored");
  ASSERT_EQ(cases.updateRecord(), 1);
  cases.unlockRecord(0);
  std::vector<std::string> after = pending();
  ASSERT_EQ(after.size(), before + 2);
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(before), after.end()),
            (std::vector<std::string>{"3:VLCLIENT:City", "3:VLCLIENT:State"}));
}

// The catch-up replays the pending records into billing's files: the case
// arrives as a billing client, its later state arrives in upper case, the
// text macro arrives; the applied records are done.
TEST_F(VLMirrorTest, CatchUpReplaysIntoBilling) {
  installProducts({1});
  changeEachFile();
  {
    VLCaseFileObj cases(0);
    ASSERT_EQ(cases.searchCase("1000.00"), 1);
    int lock = 0;
    ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
    cases.record()->fldRef("State").setFromStr("ca");
    ASSERT_EQ(cases.updateRecord(), 1);
    cases.unlockRecord(0);
  }
  AuditFileObj audit(vlFileManager().ownAuditNames[0], vlFileManager().auditFileDef(0), 0);
  ASSERT_TRUE(audit.opened());
  audit.setIndex(0);
  std::vector<std::string> answers;
  for (int r = audit.stepRecord(CT_FIRST); r == 1; r = audit.stepRecord(CT_NEXT)) {
    const std::string fileId = audit.record()->fldRef("File_ID").cvtToStr();
    std::unique_ptr<SyncFileObj> source(vlFileManager().openFile(fileId.c_str()));
    ASSERT_NE(source, nullptr) << fileId;
    source->openMirrorFile(0);
    ASSERT_NE(source->mirrorFile(0), nullptr) << fileId;
    answers.push_back(fileId + ":" + std::to_string(source->doCUSync(audit.auditRec(), 0, nullptr)));
    source->closeMirrorFile(0);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"VLCLIENT:0", "VLMACRO:0", "VLJRNL:0", "VLSECCAS:0", "VLCLIENT:0"}));
  ClientFileObj clients(0);
  ASSERT_EQ(clients.searchMain("1000.00"), 1);
  EXPECT_STREQ(clients.record()->fldRef("NAME").cvtToStr(), "Acme");
  EXPECT_STREQ(clients.record()->fldRef("STATE").cvtToStr(), "CA");
  TextMacroFileObj macros(0);
  EXPECT_EQ(macros.searchMacro("HELLO"), 1);
  // The B journal entry became the client's note of type 'N'; the secure
  // client's user arrived (keyed by the scrambled user id on both sides).
  NoteFileObj notes(nullptr, 0);
  EXPECT_EQ(notes.searchType("     1000.00", 'N'), 1);
  SecClntFileObj secure(nullptr, 0);
  EXPECT_EQ(secure.searchClient("     1000.00", "ANNE"), 1);
  EXPECT_EQ(secure.searchClient("     1000.00", "BOB"), 0);
}

// Billing opens case management's files as its partners by its own
// synchronisation names, the note file's "VLTIMER" being the journal, and
// finds their records through the partner search.
TEST_F(VLMirrorTest, BillingOpensCaseManagementPartners) {
  installProducts({1});
  changeEachFile();
  const struct {
    const char* name;
    std::vector<std::string> key;
  } rows[] = {
      {"VLCLIENT", {"1000"}}, {"VLTIMER", {"1000.00"}}, {"VLEMPL", {"7"}},
      {"VLMACRO", {"HELLO"}}, {"VLSECCAS", {"1000.00", "ANNE"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<SyncFileObj> partner(caseMgmtPartners().open(r.name, 0x40000));
    ASSERT_NE(partner, nullptr);
    EXPECT_EQ(caseMgmtPartners().search(partner.get(), r.name, r.key), 1);
  }
  std::unique_ptr<SyncFileObj> journal(caseMgmtPartners().open("VLTIMER", 0));
  ASSERT_EQ(caseMgmtPartners().search(journal.get(), "VLTIMER", {"1000.00"}), 1);
  EXPECT_STREQ(journal->record()->fldRef("Record_Type").cvtToStr(), "B");
  EXPECT_EQ(caseMgmtPartners().open("VLJRNL", 0), nullptr);
  EXPECT_EQ(caseMgmtPartners().open("VLNOSUCH", 0), nullptr);
  std::unique_ptr<SyncFileObj> secure(caseMgmtPartners().open("VLSECCAS", 0));
  EXPECT_EQ(caseMgmtPartners().search(secure.get(), "VLSECCAS", {"1000.00", "BOB"}), 0);
}

// Copying a case to billing: the state in upper case, task-based billing
// off while billing bills progressively, and a client of a split fee stays
// active (on both sides) while one that is not becomes inactive.
TEST_F(VLMirrorTest, RulesOfTheCopyToBilling) {
  installProducts({1});
  for (bool split : {true, false}) {
    SCOPED_TRACE(split);
    if (split) {
      SplitFileObj fees(nullptr, 0);
      ASSERT_NE(fees.record(), nullptr);
      fees.record()->initializeRecord();
      fees.record()->fldRef("MAIN_CLIENT_ID").setFromStr("1000.00");
      fees.record()->fldRef("SPLIT_CLIENT_ID").setFromStr("2000.00");
      ASSERT_EQ(fees.CtFileObj::addRecordPF(), 1);
    }
    VLCaseFileObj cases(0);
    CtRecObj* c = cases.record();
    c->initializeRecord();
    c->fldRef("Client_ID").setFromStr(split ? "2000.00" : "3000.00");
    c->fldRef("State").setFromStr("ny");
    c->fldRef("Task_Based_Billing").setFromStr("Y");
    c->fldRef("Inactive").setFromStr("Y");
    c->hdrFlags(VLHDR_INACTIVE);
    ClientFileObj clients(0);
    CtRecObj* b = clients.record();
    b->initializeRecord();
    b->fldRef("PROGRESS_BILLING").setFromStr("Y");
    b->fldRef("INACTIVE").setFromStr("N");
    b->seqNo(5);
    cases.moveMirrorFlds(b, c);
    EXPECT_STREQ(b->fldRef("STATE").cvtToStr(), "NY");
    EXPECT_STREQ(b->fldRef("TASK_BASED_BILLING").cvtToStr(), "N");
    EXPECT_STREQ(b->fldRef("INACTIVE").cvtToStr(), split ? "N" : "Y");
    EXPECT_STREQ(c->fldRef("Inactive").cvtToStr(), split ? "N" : "Y");
    EXPECT_EQ(c->hdrFlags(), split ? 0 : VLHDR_INACTIVE);
  }
}

// A new case made from a billing client splits "last/first" names.
TEST_F(VLMirrorTest, NewCaseFromABillingClient) {
  const struct {
    const char* name;
    const char* first;
    const char* last;
    const char* full;
  } rows[] = {{"Smith/John", "John", "Smith", "John Smith"}, {"Acme Corp", "Acme Corp", "", "Acme Corp"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ClientFileObj clients(0);
    clients.record()->initializeRecord();
    clients.record()->fldRef("CLIENT_ID").setFromStr("1000.00");
    clients.record()->fldRef("NAME").setFromStr(r.name);
    VLCaseFileObj cases(0);
    ASSERT_EQ(cases.newRecord(clients.record()), 1);
    EXPECT_STREQ(cases.record()->fldRef("First_Name").cvtToStr(), r.first);
    EXPECT_STREQ(cases.record()->fldRef("Last_Name").cvtToStr(), r.last);
    EXPECT_STREQ(cases.record()->fldRef("Full_Name").cvtToStr(), r.full);
    EXPECT_STREQ(cases.record()->fldRef("Name").cvtToStr(), r.name);
  }
}

std::vector<std::string>& trustCalls() {
  static std::vector<std::string> calls;
  return calls;
}
int recordTrustFix(const std::string& client, const std::string& alpha) {
  trustCalls().push_back(client + "=" + alpha);
  return 1;
}

// Replays the case file's pending records into billing and removes those
// that are done.
void replayCases() {
  AuditFileObj audit(vlFileManager().ownAuditNames[0], vlFileManager().auditFileDef(0), 0);
  audit.setIndex(0);
  std::vector<int32_t> done;
  for (int r = audit.stepRecord(CT_FIRST); r == 1; r = audit.stepRecord(CT_NEXT)) {
    const std::string fileId = audit.record()->fldRef("File_ID").cvtToStr();
    if (fileId != "VLCLIENT") continue;
    std::unique_ptr<SyncFileObj> source(vlFileManager().openFile(fileId.c_str()));
    source->openMirrorFile(0);
    if (source->doCUSync(audit.auditRec(), 0, nullptr) == CUSYNC_DONE) done.push_back(audit.record()->seqNo());
    source->closeMirrorFile(0);
  }
  for (int32_t seq : done) {
    int lock = 0;
    if (audit.readSeqNo(seq) == 1 && audit.lockRecord(0, &lock, 0) == 1) {
      audit.deleteRecord();
      audit.unlockRecord(0);
    }
  }
}

// The catch-up of a changed alpha search gives the client's trust master
// records the new text when trust accounting is installed.
TEST_F(VLMirrorTest, CatchUpFixesTheTrustAlphaSearch) {
  setTrustAlphaSearchFix(recordTrustFix);
  trustCalls().clear();
  for (const std::set<int>& installedNow : {std::set<int>{1, 5}, std::set<int>{1}}) {
    SCOPED_TRACE(installedNow.size());
    std::filesystem::remove_all("VLSYSTEM");
    std::filesystem::create_directories("VLSYSTEM");
    for (const char* f : {"axclient.dat", "axclient.idx"}) std::filesystem::remove(f);
    installProducts(installedNow);
    changeEachFile();
    replayCases();  // billing has the client now
    {
      VLCaseFileObj cases(0);
      ASSERT_EQ(cases.searchCase("1000.00"), 1);
      int lock = 0;
      ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
      cases.record()->fldRef("Alpha_Search").setFromStr("ACMEINC");
      ASSERT_EQ(cases.updateRecord(), 1);
      cases.unlockRecord(0);
    }
    replayCases();
    ClientFileObj clients(0);
    ASSERT_EQ(clients.searchMain("1000.00"), 1);
    EXPECT_STREQ(clients.record()->fldRef("ALPHA_SEARCH").cvtToStr(), "ACMEINC");
  }
  setTrustAlphaSearchFix(nullptr);
  // Only the pass with trust accounting reaches the trust master: the case
  // file's catch-up step and billing's client rewrite each give it the new
  // text.
  EXPECT_EQ(std::set<std::string>(trustCalls().begin(), trustCalls().end()),
            (std::set<std::string>{"     1000.00=ACMEINC"}));
  EXPECT_LE(trustCalls().size(), 2u);
}

// Costs are browse-only in case management while billing integrates with
// QuickBooks (billing's setting, reached through the partner table).
TEST_F(VLMirrorTest, CostsBrowseOnlyWithBillingsQuickBooksSetting) {
  VLCostFileObj costs(0);
  costs.record()->initializeRecord();
  for (int32_t qb : {0, 2}) {
    SCOPED_TRACE(qb);
    axSettings().qbIntegration = qb;
    ErrListObj errors;
    EXPECT_EQ(costs.checkFileOp('C', &errors), qb == 2 ? 0 : 1);
  }
  axSettings() = AXSettings();
}

}  // namespace
}  // namespace vr::test
