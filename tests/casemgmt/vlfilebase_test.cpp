// The case-management file base on the real engine: files opened through
// the catalogue, record history of adds and changes, header flags taken
// from the record's client, the factory, new records and copies, the
// visibility of secure records, the related-party category list and the
// count of never-mirrored records.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "vlfixture.h"
#include "casemgmt/vlaudit.h"
#include "casemgmt/vlconchk.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlfilemgr.h"
#include "casemgmt/vlsettings.h"
#include "core/vrappstate.h"
#include "data/vrctrec.h"
#include "data/vrfldtext.h"
#include "data/vrfmtid.h"
#include "sysconfig/vremxref.h"
#include "sysconfig/vruser.h"

namespace vr::test {
namespace {

// A case file as the lookup of Client_ID fields needs it: index 1 finds a
// client by its id.
class TestCaseFile : public VLFileObj {
 public:
  explicit TestCaseFile(int flags) : VLFileObj(0, 0, flags) {}
  int searchMain(const char* text) override {
    const int previous = setIndex(1);
    recObj->fldRef("Client_ID").setFromStr(text != nullptr ? text : "");
    keyObj.reset();
    keyObj + recObj->fldRef("Client_ID").cvtToStr();
    const int found = searchRecord(SRCH_EQ);
    setIndex(previous);
    return found;
  }
};

// The related-party file as its lookup needs it: index 1 finds a party by
// its key.
class TestPartyFile : public VLFileObj {
 public:
  explicit TestPartyFile(int flags) : VLFileObj(0, 6, flags) {}
  int searchMain(const char* text) override {
    const int previous = setIndex(1);
    keyObj.reset();
    keyObj + (text != nullptr ? text : "");
    const int found = searchRecord(SRCH_EQ);
    setIndex(previous);
    return found;
  }
};

std::unique_ptr<CtFileObj> openTestLookup(int index) {
  if (index == 0) return std::make_unique<TestCaseFile>(0);
  if (index == 6) return std::make_unique<TestPartyFile>(0);
  return newVLFileObj(0, index, 0);
}

class VLFileBaseTest : public VLFileTest {
 protected:
  void SetUp() override {
    VLFileTest::SetUp();
  }
  void TearDown() override {
    setVLLookupOpener(nullptr);
    appState().allRecordAccess = 0;
    ClientIdObject::setStaticVars(0, 0);
    VLFileTest::TearDown();
  }
  // The history records as "type:field" in sequence order.
  static std::string history() {
    VLAuditFileObj audit("", 0);
    std::string out;
    audit.setIndex(0);
    for (int r = audit.stepRecord(CT_FIRST); r == 1; r = audit.stepRecord(CT_NEXT)) {
      out += std::string(out.empty() ? "" : " ") + audit.record()->fldRef("Audit_Type").cvtToStr() + ":" +
             audit.record()->fldRef("Field_Name").cvtToStr() + ":" + audit.record()->fldRef("File_ID").cvtToStr();
    }
    return out;
  }
  // The record-history data and index files in "VLSYSTEM", any spelling.
  static int historyFilesOnDisk() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("VLSYSTEM")) {
      std::string name = e.path().filename().string();
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      n += name.rfind("vlaudit.", 0) == 0 ? 1 : 0;
    }
    return n;
  }
  static void addCase(const char* id, bool secure, bool inactive) {
    VLFileObj cases(0, 0, 0);
    ASSERT_TRUE(cases.opened());
    CtRecObj* r = cases.record();
    r->initializeRecord();
    r->fldRef("Client_ID").setFromStr(id);
    r->fldRef("Name").setFromStr(id);
    r->fldRef("Secure_Client").setFromStr(secure ? "Y" : "N");
    r->fldRef("Inactive").setFromStr(inactive ? "Y" : "N");
    ASSERT_EQ(cases.CtFileObj::addRecordPF(), 1);
  }
};

// With the record-history switch on, an add writes one history record, an
// update one per changed audited field, a delete none.
TEST_F(VLFileBaseTest, HistoryOfAddsAndChanges) {
  vlSettings().recordHistory = 1;
  VLFileObj fee(0, 4, 0);
  ASSERT_TRUE(fee.opened());
  EXPECT_EQ(fee.getAuditMode(), VLAUDIT_ON);
  ASSERT_NE(fee.historyFile(), nullptr);
  CtRecObj* r = fee.record();
  r->initializeRecord();
  r->fldRef("Hours").setFromStr("1.50");
  r->fldRef("Rate").setFromStr("100.00");
  ASSERT_EQ(fee.addRecordPF(), 1);
  EXPECT_GT(historyFilesOnDisk(), 0);
  EXPECT_EQ(history(), "2::VLFEE");

  int lock = 0;
  ASSERT_EQ(fee.lockRecord(0, &lock, 0), 1);
  r->fldRef("Hours").setFromStr("2.00");
  r->fldRef("Amount").setFromStr("200.00");
  r->fldRef("Rate").setFromStr("120.00");  // not audited
  ASSERT_EQ(fee.updateRecord(), 1);
  fee.unlockRecord(0);
  EXPECT_EQ(history(), "2::VLFEE 3:Hours:VLFEE 3:Amount:VLFEE");

  ASSERT_EQ(fee.lockRecord(0, &lock, 0), 1);
  ASSERT_EQ(fee.deleteRecord(), 1);
  fee.unlockRecord(0);
  EXPECT_EQ(history(), "2::VLFEE 3:Hours:VLFEE 3:Amount:VLFEE");
  EXPECT_TRUE(ui_.reports.empty());
}

// Without the switch, or without an audited field, no history file is
// opened at all.
TEST_F(VLFileBaseTest, NoHistoryWithoutTheSwitchOrAnAuditedField) {
  {
    VLFileObj fee(0, 4, 0);
    EXPECT_EQ(fee.getAuditMode(), VLAUDIT_OFF);
    EXPECT_EQ(fee.historyFile(), nullptr);
  }
  vlSettings().recordHistory = 1;
  {
    VLFileObj codes(0, 12, 0);  // locations: nothing audited
    ASSERT_TRUE(codes.opened());
    EXPECT_EQ(codes.getAuditMode(), VLAUDIT_OFF);
    EXPECT_EQ(codes.historyFile(), nullptr);
  }
  {
    VLFileObj plain(0, 4, VLF_PLAIN_OPEN);
    EXPECT_EQ(plain.historyFile(), nullptr);
  }
  EXPECT_EQ(historyFilesOnDisk(), 0);
}

// Header flags: files whose flag word derives them take the flags of the
// record's case; a blank client gives 0, an unknown client leaves them; a
// file whose word has 0x1 without 0x10 and 0x4 always gives 0.
TEST_F(VLFileBaseTest, HeaderFlagsFromTheClient) {
  setVLLookupOpener(openTestLookup);
  addCase("1000.00", true, true);
  addCase("2000.00", false, true);
  addCase("3000.00", false, false);
  VLFileObj fee(0, 4, 0);  // flag word 0x51
  ASSERT_TRUE(fee.opened());
  const struct {
    const char* client;
    int32_t before;
    int32_t after;
  } cases[] = {
      {"1000.00", 0, 3}, {"2000.00", 1, 2}, {"3000.00", 3, 0}, {"", 3, 0}, {"9999.00", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    fee.record()->initializeRecord();
    fee.record()->fldRef("Client_ID").setFromStr(c.client);
    fee.record()->hdrFlags(c.before);
    fee.setHdrFlags(nullptr);
    EXPECT_EQ(fee.record()->hdrFlags(), c.after);
  }
  // The related-party file (word 0x49) never takes a client's flags.
  VLFileObj parties(0, 6, 0);
  ASSERT_TRUE(parties.opened());
  parties.record()->initializeRecord();
  parties.record()->hdrFlags(3);
  parties.setHdrFlags(nullptr);
  EXPECT_EQ(parties.record()->hdrFlags(), 0);
}

// The factory: the user file, the link and history files, system lookup
// and client-related files by flag word; nothing for unknown files and for
// system files whose classes are not built here.
TEST_F(VLFileBaseTest, Factory) {
  AopFileRec lookup;
  lookup.name = "VLLOOKUP";
  lookup.title = "Lookup";
  lookup.flags = 9;
  ASSERT_TRUE(vlFileList()->addAopFile(0, lookup));
  AopFileRec related = lookup;
  related.name = "VLFEEO";
  related.flags = 17;
  ASSERT_TRUE(vlFileList()->addAopFile(0, related));
  {
    auto f = newVLFileObj(0, 1024, 0);
    EXPECT_NE(dynamic_cast<UserFileObj*>(f.get()), nullptr);
  }
  {
    auto f = newVLFileObj(0, 15, 0);
    EXPECT_NE(dynamic_cast<VLRPLinkFileObj*>(f.get()), nullptr);
  }
  {
    auto f = newVLFileObj(0, 16, 0);
    EXPECT_NE(dynamic_cast<VLAuditFileObj*>(f.get()), nullptr);
  }
  {
    auto f = newVLFileObj(0, 18, 0);
    auto* lu = dynamic_cast<VLSysLUFileObj*>(f.get());
    ASSERT_NE(lu, nullptr);
    EXPECT_EQ(lu->definition()->getFldDef(std::string("Lookup_ID"))->lookupFile, 18);
    lu->record()->initializeRecord();
    lu->record()->fldRef("Lookup_ID").setFromStr("RED");
    ASSERT_EQ(lu->addRecordPF(), 1);
    lu->setIndex(0);
    EXPECT_EQ(lu->searchMain("RED"), 1);
    EXPECT_EQ(lu->getIndex(), 0);
    EXPECT_EQ(lu->searchMain("BLUE"), 0);
  }
  {
    auto f = newVLFileObj(0, 19, 0);
    auto* rel = dynamic_cast<VLCaseRelFileObj*>(f.get());
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(rel->fileId, "VLFEEO");
    EXPECT_EQ(rel->aopId, "VLSYSTEM");
  }
  EXPECT_EQ(newVLFileObj(0, 20, 0), nullptr);
  EXPECT_EQ(newVLFileObj(1, 0, 0), nullptr);
  EXPECT_TRUE(ui_.reports.empty());
}

// New records take their defaults; the reset copy keeps the kept fields at
// theirs; the assignment copies every field.
TEST_F(VLFileBaseTest, NewRecordsAndCopies) {
  VLFileObj codes(0, 7, 0);  // calendar codes
  ASSERT_TRUE(codes.opened());
  VLRecObj a(codes.definition(), &codes);
  a.initializeRecord();
  EXPECT_STREQ(a.fldRef("Type").cvtToStr(), "T");
  EXPECT_STREQ(a.fldRef("Priority").cvtToStr(), "5");
  EXPECT_DOUBLE_EQ(a.fldRef("Amount").cvtToDouble(), 0.0);
  a.fldRef("Cal_Code").setFromStr("HEAR");
  a.fldRef("Desc").setFromStr("Hearing");
  a.fldRef("Bk_Color").setFromStr("255");  // kept
  a.fldRef("Txt_Color").setFromStr("7");

  VLRecObj b(codes.definition(), &codes);
  b.initializeRecord();
  b.copyRecord(a, kVLResetCopy);
  EXPECT_STREQ(b.fldRef("Cal_Code").cvtToStr(), "HEAR");
  EXPECT_STREQ(b.fldRef("Desc").cvtToStr(), "Hearing");
  EXPECT_STREQ(b.fldRef("Txt_Color").cvtToStr(), "7");
  EXPECT_STREQ(b.fldRef("Bk_Color").cvtToStr(), "0");

  VLRecObj c(codes.definition(), &codes);
  c.initializeRecord();
  c.copyRecord(a, 0);
  EXPECT_STREQ(c.fldRef("Bk_Color").cvtToStr(), "255");
  VLRecObj d(codes.definition(), &codes);
  d.initializeRecord();
  d = a;
  EXPECT_STREQ(d.fldRef("Bk_Color").cvtToStr(), "255");
  EXPECT_STREQ(d.fldRef("Desc").cvtToStr(), "Hearing");
}

// Visibility: every record while the private-record checks are off; a
// secure record of a layout without Client_ID is reported and not shown.
TEST_F(VLFileBaseTest, VisibilityOfSecureRecords) {
  AopFileRec lookup;
  lookup.name = "VLLOOKUP";
  lookup.title = "Lookup";
  lookup.flags = 9;
  ASSERT_TRUE(vlFileList()->addAopFile(0, lookup));
  VLSysLUFileObj lu(18, 0);
  ASSERT_TRUE(lu.opened());
  lu.record()->initializeRecord();
  EXPECT_EQ(lu.isValidRecord(), 1);
  lu.record()->hdrFlags(VLHDR_SECURE);
  appState().allRecordAccess = 1;
  EXPECT_EQ(lu.isValidRecord(), 1);
  appState().allRecordAccess = 0;
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(lu.isValidRecord(), 0);
  EXPECT_EQ(reportsOf(2005), 1);
}

// A secure client's records are shown to the users the secure-client file
// names for that client, and to nobody else.
TEST_F(VLFileBaseTest, SecureClientsRecordsForTheirUsersOnly) {
  const std::string previousUser = appState().currentUserId;
  {
    VLFileObj secure(0, 14, 0);
    ASSERT_TRUE(secure.opened());
    for (const auto& [client, user] : {std::pair{"1000.00", "ANNA"}, std::pair{"2000.00", "BOB"},
                                       std::pair{"3000.00", "ANNA"}}) {
      secure.record()->initializeRecord();
      secure.record()->fldRef("Client_ID").setFromStr(client);
      secure.record()->fldRef("User_ID").setFromStr(user);
      ASSERT_EQ(secure.CtFileObj::addRecordPF(), 1);
    }
  }
  VLFileObj fee(0, 4, 0);
  ASSERT_TRUE(fee.opened());
  appState().allRecordAccess = 0;  // the private-record checks are on
  const struct {
    const char* user;
    const char* client;
    int valid;
  } cases[] = {
      {"ANNA", "1000.00", 1}, {"ANNA", "3000.00", 1}, {"ANNA", "2000.00", 0},
      {"BOB", "2000.00", 1},  {"BOB", "1000.00", 0},  {"CARL", "1000.00", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.client);
    appState().currentUserId = c.user;
    fee.record()->initializeRecord();
    fee.record()->fldRef("Client_ID").setFromStr(c.client);
    fee.record()->hdrFlags(VLHDR_SECURE);
    EXPECT_EQ(fee.isValidRecord(), c.valid);
  }
  appState().currentUserId = previousUser;
  vlSecureClientCache().freeCache(nullptr);
}

// The related-party category list is kept in the file and read back; a file
// without one answers the empty text. (A plain open: binding the lookups
// would open the related-party file class, which seeds the list.)
TEST_F(VLFileBaseTest, RelatedPartyCategoryList) {
  VLFileObj parties(0, 6, VLF_PLAIN_OPEN);
  ASSERT_TRUE(parties.opened());
  EXPECT_EQ(parties.RPCatList(), "");
  ASSERT_TRUE(parties.RPCatList("Court Reporter|Attorney|Court|Judge"));
  EXPECT_EQ(parties.RPCatList(), "Court Reporter|Attorney|Court|Judge");
  ASSERT_TRUE(parties.RPCatList("Judge"));
  EXPECT_EQ(parties.RPCatList(), "Judge");
  EXPECT_TRUE(ui_.reports.empty());
}

// The never-mirrored records of a fee file: Mirror_Seq_No 0, not archived.
TEST_F(VLFileBaseTest, MirSeqNoCount) {
  VLFileObj fee(0, 4, 0);
  ASSERT_TRUE(fee.opened());
  const struct {
    const char* archived;
    const char* mirror;
  } records[] = {{"N", "0"}, {"N", "0"}, {"N", "5"}, {"Y", "0"}, {"N", "1"}, {"N", "0"}};
  for (const auto& r : records) {
    fee.record()->initializeRecord();
    fee.record()->fldRef("Archived").setFromStr(r.archived);
    fee.record()->fldRef("Mirror_Seq_No").setFromStr(r.mirror);
    ASSERT_EQ(fee.CtFileObj::addRecordPF(), 1);
  }
  fee.setIndex(2);
  EXPECT_EQ(fee.mirSeqNoCount(), 3);
}

// Related-party cross-references: one per filled related-party field,
// whose number the field keeps; a changed party keeps its cross-reference
// with the new party, a cleared field deletes it, a filled one gets one, a
// deleted record takes its cross-references with it.
TEST_F(VLFileBaseTest, RelatedPartyCrossReferences) {
  setVLLookupOpener(openTestLookup);
  std::map<std::string, int32_t> party;
  {
    VLFileObj parties(0, 6, 0);
    EXPECT_EQ(parties.xrefFile(), nullptr);  // never for the related-party file
    for (const char* key : {"SMITH", "JONES"}) {
      parties.record()->initializeRecord();
      parties.record()->fldRef("RP_Key").setFromStr(key);
      ASSERT_EQ(parties.CtFileObj::addRecordPF(), 1);
      party[key] = parties.record()->seqNo();
    }
  }
  VLFileObj cases(0, 0, 0);
  ASSERT_NE(cases.xrefFile(), nullptr);
  CtRecObj* r = cases.record();
  auto number = [&](const char* field) { return dynamic_cast<RelPty&>(r->fldRef(field)).xrefSeqNo(); };
  // "party seq/field/record seq" of every cross-reference, in entry order.
  auto xrefs = [&]() {
    VLRPXrefFileObj x(0);
    std::string out;
    x.setIndex(0);
    for (int s = x.stepRecord(CT_FIRST); s == 1; s = x.stepRecord(CT_NEXT)) {
      CtRecObj* xr = x.record();
      out += std::string(out.empty() ? "" : " ") + xr->fldRef("RP_Seq_No").cvtToStr() + "/" +
             xr->fldRef("Field_No").cvtToStr() + "/" + xr->fldRef("File_ID").cvtToStr() + "/" +
             xr->fldRef("Client_ID").cvtToStr();
    }
    return out;
  };
  const std::string referred = std::to_string(cases.definition()->getFldPhyNo("Referred_By"));
  const std::string judge = std::to_string(cases.definition()->getFldPhyNo("Judge"));
  const std::string smith = std::to_string(party["SMITH"]);
  const std::string jones = std::to_string(party["JONES"]);

  r->initializeRecord();
  r->fldRef("Client_ID").setFromStr("1000.00");
  r->fldRef("Referred_By").setFromStr("SMITH");
  r->fldRef("Opp_Atty").setFromStr("NOBODY");  // not a party: no cross-reference
  ASSERT_EQ(cases.addRecordPF(), 1);
  EXPECT_NE(number("Referred_By"), 0);
  EXPECT_EQ(number("Opp_Atty"), 0);
  EXPECT_EQ(number("Judge"), 0);
  const std::string client = r->fldRef("Client_ID").cvtToStr();
  EXPECT_EQ(xrefs(), smith + "/" + referred + "/VLCLIENT/" + client);
  const int32_t first = number("Referred_By");

  int lock = 0;
  ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
  r->fldRef("Referred_By").setFromStr("JONES");
  r->fldRef("Judge").setFromStr("SMITH");
  ASSERT_EQ(cases.updateRecord(), 1);
  cases.unlockRecord(0);
  EXPECT_EQ(number("Referred_By"), first);
  EXPECT_NE(number("Judge"), 0);
  EXPECT_EQ(xrefs(), jones + "/" + referred + "/VLCLIENT/" + client + " " + smith + "/" + judge + "/VLCLIENT/" + client);

  ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
  r->fldRef("Referred_By").setFromStr("");
  ASSERT_EQ(cases.updateRecord(), 1);
  cases.unlockRecord(0);
  EXPECT_EQ(number("Referred_By"), 0);
  EXPECT_EQ(xrefs(), smith + "/" + judge + "/VLCLIENT/" + client);

  ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
  ASSERT_EQ(cases.deleteRecord(), 1);
  cases.unlockRecord(0);
  EXPECT_EQ(xrefs(), "");
  EXPECT_TRUE(ui_.reports.empty());
}

// The case file keeps its e-mail addresses in the e-mail cross-reference
// file: added, changed and deleted with the case; files other than the case
// and related-party files keep none.
TEST_F(VLFileBaseTest, EmailCrossReferences) {
  auto entries = []() {
    EmailXRefFileObj x(0);
    std::string out;
    x.setIndex(0);
    for (int s = x.stepRecord(CT_FIRST); s == 1; s = x.stepRecord(CT_NEXT)) {
      out += std::string(out.empty() ? "" : " ") + x.record()->fldRef("Key_FN").cvtToStr() + ":" +
             x.record()->fldRef("Email_Address").cvtToStr() + "/" + x.record()->fldRef("AOP_File_Name").cvtToStr();
    }
    return out;
  };
  VLFileObj cases(0, 0, 0);
  CtRecObj* r = cases.record();
  r->initializeRecord();
  r->fldRef("Client_ID").setFromStr("1000.00");
  r->fldRef("Name").setFromStr("Acme");
  r->fldRef("Email_Address").setFromStr("office@acme.example");
  ASSERT_EQ(cases.addRecordPF(), 1);
  // One entry per filled key field (the name, the address itself).
  EXPECT_EQ(entries(), "NAME:office@acme.example/VLCLIENT EMAIL_ADDRESS:office@acme.example/VLCLIENT");

  int lock = 0;
  ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
  r->fldRef("Email_Address").setFromStr("desk@acme.example");
  ASSERT_EQ(cases.updateRecord(), 1);
  cases.unlockRecord(0);
  EXPECT_EQ(entries(), "NAME:desk@acme.example/VLCLIENT EMAIL_ADDRESS:desk@acme.example/VLCLIENT");

  ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
  ASSERT_EQ(cases.deleteRecord(), 1);
  cases.unlockRecord(0);
  EXPECT_EQ(entries(), "");
  EXPECT_TRUE(ui_.reports.empty());
}

// The case-management file manager: its names and pending files, and the
// file objects it opens for synchronisation.
TEST_F(VLFileBaseTest, FileManager) {
  VLFileManager& m = vlFileManager();
  EXPECT_EQ(m.systemName, "VN");
  EXPECT_EQ(m.systemCode, 2);
  EXPECT_EQ(m.partnerSystemCodes[0], 1);
  EXPECT_EQ(m.partnerSystemCodes[1], 0);
  EXPECT_EQ(m.ownAuditNames[0], "VLSYSTEM\\VLSYNCAX");
  EXPECT_EQ(m.partnerAuditNames[0], "AXSYNCVL");
  EXPECT_EQ(m.ownAuditNames[1], "");
  const std::vector<std::string> names = m.getFileList();
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), "VLEMPL");
  EXPECT_EQ(names.back(), "VLJRNL");
  ASSERT_NE(m.auditFileDef(0), nullptr);
  EXPECT_EQ(m.auditFileDef(0)->getDescription(), "Record History");
  EXPECT_NE(m.auditFileDef(0), m.auditFileDef(1));
  EXPECT_EQ(m.auditFileDef(2), nullptr);

  EXPECT_EQ(m.openFile("VLTIMER"), nullptr);
  EXPECT_EQ(m.openFile("VRUSER"), nullptr);
  AopFileRec rec;
  rec.name = "VLFEEO";
  rec.title = "Previous Time File";
  rec.flags = 17;
  ASSERT_TRUE(vlFileList()->addAopFile(0, rec));
  std::unique_ptr<SyncFileObj> file(m.openFile("vlfeeo"));
  auto* related = dynamic_cast<VLCaseRelFileObj*>(file.get());
  ASSERT_NE(related, nullptr);
  EXPECT_EQ(related->syncOpen, 1);
  EXPECT_EQ(related->fileId, "VLFEEO");
}

// First codes: empty files give their defaults; the tcode kinds; the
// timekeeper restriction.
TEST_F(VLFileBaseTest, FirstCodes) {
  EXPECT_EQ(vlGet1stTimekeeper(), 0);
  EXPECT_EQ(vlGet1stTcode('F'), 1);
  EXPECT_EQ(vlGet1stCategory(), 1);
  {
    VLFileObj tkpr(0, 8, 0);
    for (const char* n : {"7", "3", "12"}) {
      tkpr.record()->initializeRecord();
      tkpr.record()->fldRef("Empl").setFromStr(n);
      ASSERT_EQ(tkpr.CtFileObj::addRecordPF(), 1);
    }
    VLFileObj cat(0, 9, 0);
    for (const char* n : {"9", "4"}) {
      cat.record()->initializeRecord();
      cat.record()->fldRef("Category_Number").setFromStr(n);
      ASSERT_EQ(cat.CtFileObj::addRecordPF(), 1);
    }
    VLFileObj tcode(0, 10, 0);
    const struct {
      const char* code;
      const char* type;
      const char* fee;
    } codes[] = {{"2", "1", "F"}, {"3", "0", "A"}, {"4", "5", "F"}, {"5", "0", "E"}, {"6", "5", "X"}};
    for (const auto& c : codes) {
      tcode.record()->initializeRecord();
      tcode.record()->fldRef("Tcode").setFromStr(c.code);
      tcode.record()->fldRef("Tcode_Type").setFromStr(c.type);
      tcode.record()->fldRef("Exp_Adv_Fee_Type").setFromStr(c.fee);
      ASSERT_EQ(tcode.CtFileObj::addRecordPF(), 1);
    }
  }
  EXPECT_EQ(vlGet1stTimekeeper(), 3);
  EXPECT_EQ(vlGet1stCategory(), 4);
  const struct {
    char kind;
    int tcode;
  } kinds[] = {{'F', 4}, {'C', 3}, {' ', 3}, {'E', 5}, {'X', 6}, {'Z', 1}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string(1, k.kind));
    EXPECT_EQ(vlGet1stTcode(k.kind), k.tcode);
  }
  vlTimekeeperRestriction().on = true;
  vlTimekeeperRestriction().numbers = {12};
  EXPECT_EQ(vlGet1stTimekeeper(), 12);
  EXPECT_EQ(vlTimekeeperAccess(0), 1);
  EXPECT_EQ(vlTimekeeperAccess(7), 0);
  vlTimekeeperRestriction() = VLTimekeeperRestriction();
  EXPECT_EQ(vlTimekeeperAccess(7), 1);
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// The words of the keys in an intermediate conflict index, in key order.
std::string indexWords(const char* name) {
  ConChkFileObj file(std::string("VLSYSTEM\\") + name);
  if (!std::filesystem::exists(std::string("VLSYSTEM/") + name)) return "(none)";
  file.openFile(false);
  std::string out;
  uint8_t key[kConChkKeyLen] = {};
  int32_t value = 0;
  if (!file.getStartIndex(key, &value)) return out;
  do {
    out += std::string(out.empty() ? "" : " ") + reinterpret_cast<const char*>(key) + "@" + std::to_string(value);
  } while (static_cast<bool>(file.getNextIndex(key, &value)));
  return out;
}

// Adds index every word of the conflict fields once, with its phonetic key;
// an update adds only the new words; with the update type 2 nothing is
// opened or created.
TEST_F(VLFileBaseTest, ConflictIndexUpkeep) {
  vlSearchUpdateTypes() = VLSearchUpdateTypes();
  VLFileObj journal(0, 1, 0);
  ASSERT_TRUE(journal.opened());
  CtRecObj* r = journal.record();
  r->initializeRecord();
  r->fldRef("Subject").setFromStr("Smith's acme, ACME.");
  r->fldRef("Duration").setFromStr("words not indexed");
  ASSERT_EQ(journal.addRecordPF(), 1);
  const std::string seq = std::to_string(r->seqNo());
  EXPECT_EQ(indexWords("COIMAINW.IDX"), "ACME@" + seq + " SMITH@" + seq);
  EXPECT_EQ(indexWords("COIPHONW.IDX"), "AKM@" + seq + " SM0@" + seq);

  int lock = 0;
  ASSERT_EQ(journal.lockRecord(0, &lock, 0), 1);
  r->fldRef("Subject").setFromStr("Smith acme Thomas");
  ASSERT_EQ(journal.updateRecord(), 1);
  journal.unlockRecord(0);
  EXPECT_EQ(indexWords("COIMAINW.IDX"), "ACME@" + seq + " SMITH@" + seq + " THOMAS@" + seq);
  EXPECT_EQ(indexWords("COIPHONW.IDX"), "0MS@" + seq + " AKM@" + seq + " SM0@" + seq);
  EXPECT_TRUE(ui_.reports.empty());
}

// An HTML body is indexed by its text: no tag or entity name becomes a word.
TEST_F(VLFileBaseTest, ConflictIndexReadsHtmlFieldsAsText) {
  vlSearchUpdateTypes() = VLSearchUpdateTypes();
  VLFileObj journal(0, 1, 0);
  ASSERT_TRUE(journal.opened());
  CtRecObj* r = journal.record();
  r->initializeRecord();
  r->fldRef("Email_Body").setFromStr("<html><body><p class=x>Smith&amp;Jones</p></body></html>");
  ASSERT_EQ(journal.addRecordPF(), 1);
  const std::string seq = std::to_string(r->seqNo());
  EXPECT_EQ(indexWords("COIMAINW.IDX"), "JONES@" + seq + " SMITH@" + seq);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(VLFileBaseTest, ConflictIndexSwitchedOff) {
  vlSearchUpdateTypes().conflict = 2;
  VLFileObj journal(0, 1, 0);
  journal.record()->initializeRecord();
  journal.record()->fldRef("Subject").setFromStr("Smith");
  ASSERT_EQ(journal.addRecordPF(), 1);
  EXPECT_EQ(indexWords("COIMAINW.IDX"), "(none)");
  EXPECT_EQ(indexWords("COIPHONW.IDX"), "(none)");
  vlSearchUpdateTypes() = VLSearchUpdateTypes();
}

}  // namespace
}  // namespace vr::test
