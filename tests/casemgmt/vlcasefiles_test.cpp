// The case-management file classes on the real engine: the case file (new
// cases, area and QuickBooks checks, header flags that reach the client's
// records, deletes), the journal (status rules, intervals, the B entries),
// the code files (16-bit number keys, QuickBooks checks), the secure-client
// file (scrambled user keys), and the silent case-related process.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vlfixture.h"
#include "casemgmt/vlcase.h"
#include "casemgmt/vlcodes.h"
#include "casemgmt/vlconchk.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vljournal.h"
#include "casemgmt/vlrelpty.h"
#include "casemgmt/vlsettings.h"
#include "casemgmt/vlsilent.h"
#include "core/vrappstate.h"
#include "core/vrmainpost.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrfmtid.h"
#include "data/vrmemo.h"
#include "sysconfig/vruser.h"

namespace vr::test {
namespace {


// Fixture for the case files. Tests start with no products installed and current product 20, which
// is not the case-management program; tests of that program switch to 2. The installed products
// are read when a file object is made, so they must be set before it.
class VLCaseFilesTest : public VLFileTest {
 protected:
  void SetUp() override {
    VLFileTest::SetUp();
    installProducts({});
    appState().currentProductId = 20;
  }
  // The product id is process-wide, and several tests set it to 2, which changes both the
  // QuickBooks rules and the spread of header flags.
  void TearDown() override {
    appState().currentProductId = 20;
    VLFileTest::TearDown();
  }
  // The case gets its id as its name, so a search test can tell from Name which record was found.
  // The file object closes when the helper returns, before the test opens its own.
  static void addCase(const char* id, const char* aop = "") {
    VLCaseFileObj cases(0);
    ASSERT_TRUE(cases.opened());
    cases.record()->initializeRecord();
    cases.record()->fldRef("Client_ID").setFromStr(id);
    cases.record()->fldRef("Name").setFromStr(id);
    cases.record()->fldRef("AOP").setFromStr(aop);
    ASSERT_EQ(cases.addRecordPF(), 1);
  }
  // The default fee number 0 gives the entry status U when it is added, except for type B, which
  // has no status rule.
  static void addEntry(const char* client, const char* type, const char* fee = "0") {
    VLTimerFileObj journal(0);
    ASSERT_TRUE(journal.opened());
    journal.record()->initializeRecord();
    journal.record()->fldRef("Client_ID").setFromStr(client);
    journal.record()->fldRef("Record_Type").setFromStr(type);
    journal.record()->fldRef("Fee_SeqNo").setFromStr(fee);
    ASSERT_EQ(journal.addRecordPF(), 1);
  }
  // "client:type:status:flags" of every journal entry in entry order (the
  // client id in its stored, right-aligned form).
  static std::vector<std::string> journal() {
    VLTimerFileObj j(VLF_PLAIN_OPEN);
    std::vector<std::string> out;
    // Entries whose header flags are set must appear in the list as well, so the validity setting
    // is made before the first step. Index 0 returns the entries in the order they were added.
    j.setAlwaysValid(1);
    j.setIndex(0);
    for (int r = j.stepRecord(CT_FIRST); r == 1; r = j.stepRecord(CT_NEXT)) {
      CtRecObj* rec = j.record();
      out.push_back(std::string(rec->fldRef("Client_ID").cvtToStr()) + ":" + rec->fldRef("Record_Type").cvtToStr() +
                    ":" + rec->fldRef("Status").cvtToStr() + ":" + std::to_string(rec->hdrFlags()));
    }
    return out;
  }
  // Answers -1 when the file or its record could not be made, so a failed open is not mistaken for
  // an empty file with count 0.
  static int countRecords(int file) {
    std::unique_ptr<CtFileObj> f = newVLFileObj(0, file, VLF_PLAIN_OPEN);
    if (f == nullptr || f->record() == nullptr) return -1;
    f->setAlwaysValid(1);
    f->setIndex(0);
    int n = 0;
    for (int r = f->stepRecord(CT_FIRST); r == 1; r = f->stepRecord(CT_NEXT)) ++n;
    return n;
  }
};

// ---- case file ----------------------------------------------------------------------------

TEST_F(VLCaseFilesTest, NewCaseDefaults) {
  VLCaseFileObj cases(0);
  ASSERT_TRUE(cases.opened());
  ASSERT_NE(cases.caseRec(), nullptr);
  // caseRec is the same object as record, only with the case type. A value set through one is seen
  // through the other.
  EXPECT_EQ(cases.record(), cases.caseRec());
  cases.record()->initializeRecord();
  auto* open = dynamic_cast<Date*>(cases.record()->fldPtr("Date_Open"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->storedValue(), DateObject(0).value());
  EXPECT_STREQ(cases.record()->fldRef("QB_Integration").cvtToStr(), "Y");
  // These four number fields start at 1 and not at 0 in a new case.
  for (const char* f : {"Prim_Tkpr", "Sec_Tkpr", "Orig_Tkpr", "Category"}) {
    EXPECT_EQ(cases.record()->fldRef(f).cvtToDouble(), 1.0) << f;
  }
  EXPECT_EQ(VLCaseFileObj::getEmailKeyList(), "Name||Contact");
}

TEST_F(VLCaseFilesTest, AreaOfPracticeMustNameAnArea) {
  VLCaseFileObj cases(0);
  auto* rec = cases.caseRec();
  ASSERT_NE(rec, nullptr);
  BaseFldObj* fld = rec->fldPtr("AOP");
  // The test adds no area of its own, yet VLSYSTEM passes, in lower case too, and so does an empty
  // text. LAW is refused with code 7 both ways; the field object only selects the short wording.
  const struct {
    const char* text;
    bool withField;
    int valid;
    const char* message;
  } rows[] = {
      {"VLSYSTEM", true, 1, ""},
      {"vlsystem", false, 1, ""},
      {"", true, 1, ""},
      {"LAW", true, 0, "NOT IN LIST"},
      {"LAW", false, 0, "Not found in the list of valid options."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.text) + (r.withField ? " field" : " none"));
    std::string message;
    int code = 0;
    EXPECT_EQ(rec->validateFld("AOP", r.text, &message, &code, r.withField ? fld : nullptr), r.valid);
    if (r.valid == 0) {
      EXPECT_EQ(code, 7);
      EXPECT_EQ(message, r.message);
    }
  }
}

// The QuickBooks name rules of the case, timekeeper, category and
// transaction-code records apply only with the link in force and the
// case-management program running.
TEST_F(VLCaseFilesTest, QuickBooksRules) {
  struct Row {
    int file;
    const char* field;
    const char* value;
    int kind;
    const char* link;
    int product;
    std::vector<std::string> errors;
  };
  // The rules need three things together: link kind 2, a link name, and product 2. The rows with
  // the name A:B drop one of them at a time and expect no message. File numbers 0, 8, 9 and 10 are
  // the case, timekeeper, category and transaction-code files.
  const Row rows[] = {
      {0, "Name", "", 2, "QB", 2, {"QuickBooks requires Name."}},
      {0, "Name", "A:B", 2, "QB", 2, {"Invalid QuickBooks Name. Colon not allowed."}},
      {0, "Name", "A:B", 2, "", 2, {}},
      {0, "Name", "A:B", 1, "QB", 2, {}},
      {0, "Name", "A:B", 2, "QB", 20, {}},
      {0, "Name", "Acme", 2, "QB", 2, {}},
      {8, "Name", "A:B", 2, "QB", 2, {"Invalid QuickBooks Name. Colon not allowed.", "QuickBooks needs Initials."}},
      {8, "Name", "A:B", 2, "", 2, {}},
      {9, "Description", "", 2, "QB", 2, {"QuickBooks requires Desc."}},
      {9, "Description", "X:Y", 2, "QB", 2, {"Invalid QuickBooks Name. Colon not allowed in Description."}},
      {10, "Alpha_Code", "", 2, "QB", 2, {"QuickBooks requires Alpha Code."}},
      {10, "Alpha_Code", "FEE", 2, "QB", 2, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.file) + " " + r.value + " " + std::to_string(r.kind) + r.link);
    // Settings and product id are in place before the file object is made and the record
    // validated, so the row's conditions hold for the whole check.
    vlSettings().linkKind = r.kind;
    vlSettings().linkName = r.link;
    appState().currentProductId = r.product;
    std::unique_ptr<CtFileObj> f = newVLFileObj(0, r.file, 0);
    ASSERT_NE(f, nullptr);
    CtRecObj* rec = f->record();
    rec->initializeRecord();
    // Every required field filled, so only the QuickBooks rules speak.
    if (r.file == 0) rec->fldRef("Client_ID").setFromStr("1000.00");
    // Each file has its own number field to fill. The initials of a timekeeper are left empty,
    // which is why that row expects a second message.
    if (r.file == 8) rec->fldRef("Empl").setFromStr("5");
    if (r.file == 9) rec->fldRef("Category_Number").setFromStr("5");
    if (r.file == 10) rec->fldRef("Tcode").setFromStr("5");
    rec->fldRef(r.field).setFromStr(r.value);
    ErrListObj errors;
    const int answer = rec->validateRec(errors);
    std::vector<std::string> qb;
    for (const std::string& m : errors.messages()) {
      // Other rules may still report something, so the lists are narrowed to messages that mention
      // QuickBooks before they are compared.
      if (m.find("QuickBooks") != std::string::npos) qb.push_back(m);
    }
    EXPECT_EQ(qb, r.errors);
    // The answer is checked only where a QuickBooks error is expected. In the other rows a
    // different rule might refuse the record, which says nothing about these ones.
    if (!r.errors.empty()) {
      EXPECT_EQ(answer, 0);
    }
  }
}

TEST_F(VLCaseFilesTest, SearchCaseNormalisesTheClientId) {
  addCase("1000.00");
  VLCaseFileObj cases(0);
  cases.setIndex(0);
  // The id 1000 is brought to the form 1000.00 before the search. The search must leave the chosen
  // index at 0, and 1001 must not settle for a neighbouring record.
  EXPECT_EQ(cases.searchMain("1000"), 1);
  EXPECT_EQ(cases.getIndex(), 0);
  EXPECT_STREQ(cases.record()->fldRef("Name").cvtToStr(), "1000.00");
  EXPECT_EQ(cases.searchMain("1001"), 0);
}

// A change of a case's header flags reaches every record of the client
// (billing installed, not from the case-management program itself); the
// flags of a new case come from its own fields.
TEST_F(VLCaseFilesTest, HeaderFlagChangeReachesTheClientsRecords) {
  // Billing has to be installed before the update, since the change is carried to the journal only
  // then. The second client is there to show that its entry is left alone.
  installProducts({1});
  addCase("1000.00");
  addCase("2000.00");
  addEntry("1000.00", "T");
  addEntry("2000.00", "T");
  addEntry("1000.00", "N");
  {
    VLCaseFileObj cases(0);
    ASSERT_EQ(cases.searchCase("1000.00"), 1);
    int lock = 0;
    ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
    // Both fields set give header flags 3. When Inactive is taken back below, 1 remains, so
    // Secure_Client stands for 1 and Inactive for 2.
    cases.record()->fldRef("Secure_Client").setFromStr("Y");
    cases.record()->fldRef("Inactive").setFromStr("Y");
    ASSERT_EQ(cases.updateRecord(), 1);
    cases.unlockRecord(0);
    EXPECT_EQ(cases.record()->hdrFlags(), 3);
  }
  // Both entries of 1000.00 carry the new flags whatever their type, and the one of 2000.00 keeps
  // 0.
  EXPECT_EQ(journal(), (std::vector<std::string>{"     1000.00:T:U:3", "     2000.00:T:U:0", "     1000.00:N:U:3"}));

  // The case-management program leaves the client's records to its own
  // processes.
  appState().currentProductId = 2;
  {
    VLCaseFileObj cases(0);
    // The case is now both secure and inactive. Turning the validity check off lets the search
    // reach it regardless of those flags.
    cases.setAlwaysValid(1);
    ASSERT_EQ(cases.searchCase("1000.00"), 1);
    int lock = 0;
    ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
    cases.record()->fldRef("Inactive").setFromStr("N");
    ASSERT_EQ(cases.updateRecord(), 1);
    cases.unlockRecord(0);
    // The case itself has gone from 3 to 1, while the journal list below still shows 3. That
    // difference proves the change was not passed on.
    EXPECT_EQ(cases.record()->hdrFlags(), 1);
  }
  EXPECT_EQ(journal(), (std::vector<std::string>{"     1000.00:T:U:3", "     2000.00:T:U:0", "     1000.00:N:U:3"}));
}

// A delete that cannot reach billing deletes nothing and says so: neither
// product installed (the billing pair is not active), or billing installed
// (its synchronisation task is refused).
TEST_F(VLCaseFilesTest, RefusedCaseDeleteAnswersZero) {
  addCase("1000.00");
  addEntry("1000.00", "T");
  // One case serves all three rounds, which works only because each refused delete leaves it in
  // place for the next search. The products are installed before the file object is made.
  for (const std::set<int>& products : {std::set<int>{}, std::set<int>{1}, std::set<int>{5}}) {
    SCOPED_TRACE(products.size());
    installProducts(products);
    VLCaseFileObj cases(0);
    ASSERT_EQ(cases.searchCase("1000.00"), 1);
    int lock = 0;
    ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
    EXPECT_EQ(cases.deleteRecord(), 0);
    // The lock is released even though the delete was refused; otherwise the next round would meet
    // a record that is still locked.
    cases.unlockRecord(0);
    // A refused delete must leave the mirror count at 1, so the object is in the same state as
    // before the attempt.
    EXPECT_EQ(cases.mirrorCount, 1);
  }
  // File 0 holds the cases and file 1 the journal. The journal entry must survive too, so the
  // refusal has to come before the client's other records are touched.
  EXPECT_EQ(countRecords(0), 1);
  EXPECT_EQ(countRecords(1), 1);
}

// A case delete that goes ahead deletes the client's journal and
// secure-client records and nothing of other clients.
TEST_F(VLCaseFilesTest, CaseDeleteRemovesTheClientsRecords) {
  addCase("1000.00");
  addCase("2000.00");
  // The entries get the numbers 1, 2 and 3 in this order, and 1 and 3 belong to the client that is
  // deleted. The timer list below refers to those numbers.
  addEntry("1000.00", "T");
  addEntry("2000.00", "N");
  addEntry("1000.00", "E");
  {
    VLSecCaseFileObj secure(0);
    for (const char* c : {"1000.00", "2000.00"}) {
      secure.record()->initializeRecord();
      secure.record()->fldRef("Client_ID").setFromStr(c);
      secure.record()->fldRef("User_ID").setFromStr("ANNE");
      ASSERT_EQ(secure.addRecordPF(), 1);
    }
  }
  // The current user's timer list holds the three journal entries.
  appState().currentUserId = "ANNE";
  {
    UserFileObj users(0);
    users.record()->initializeRecord();
    users.record()->fldRef("USER_ID").setFromStr("ANNE");
    ASSERT_EQ(users.addRecordPF(), 1);
    for (int32_t seq : {1, 2, 3}) ASSERT_EQ(users.updateTimerTaskList(seq, false, true), 1);
  }
  VLCaseFileObj cases(0);
  // With a mirror count of 0 the delete is not refused for want of billing, as it is in the test
  // above with a count of 1.
  cases.mirrorCount = 0;  // no billing pair to ask
  ASSERT_EQ(cases.searchCase("1000.00"), 1);
  int lock = 0;
  ASSERT_EQ(cases.lockRecord(0, &lock, 0), 1);
  EXPECT_EQ(cases.deleteRecord(), 1);
  {
    // The user file is opened anew, so the list is read as it was stored and not from an older
    // buffer.
    UserFileObj users(0);
    ASSERT_EQ(users.searchUser("ANNE"), 1);
    const char* timers = users.getUserProfileStrST("VLTimer", "seqNoList");
    ASSERT_NE(timers, nullptr);
    EXPECT_STREQ(timers, "2|");  // the deleted entries 1 and 3 are gone
  }
  cases.unlockRecord(0);
  EXPECT_EQ(cases.mirrorCount, 0);
  EXPECT_EQ(cases.searchCase("1000.00"), 0);
  EXPECT_EQ(cases.searchCase("2000.00"), 1);
  EXPECT_EQ(journal(), (std::vector<std::string>{"     2000.00:N:U:0"}));
  VLSecCaseFileObj secure(0);
  // The secure-client record of the deleted client is gone for ANNE, while the one for 2000.00,
  // with the same user, is still found.
  EXPECT_EQ(secure.searchCase("1000.00", "ANNE"), 0);
  EXPECT_EQ(secure.searchCase("2000.00", "ANNE"), 1);
}

// ---- silent process ------------------------------------------------------------------------

// The wait box appears only once more than five seconds passed, and is then
// served; a short run shows none.
TEST_F(VLCaseFilesTest, SilentProcessWaitBoxAfterFiveSeconds) {
  addCase("1000.00");
  VLCaseFileObj cases(0);
  ASSERT_EQ(cases.searchCase("1000.00"), 1);
  // The clock is replaced by a variable the test moves itself, so the limit can be hit to the
  // millisecond without waiting. It is handed over before startProcess, which takes the starting
  // time.
  uint32_t now = 1000;
  SilentCRP_HeaderFlag process(&cases, 0, 1);
  process.setTicks([&now] { return now; });
  process.startProcess();
  // Exactly 5000 milliseconds have passed, which is not yet more than five seconds. One more,
  // 5001, brings up the box at the next poll.
  now += 5000;
  process.pollProcess();
  EXPECT_FALSE(process.waitBoxShown());
  now += 1;
  process.pollProcess();
  EXPECT_TRUE(process.waitBoxShown());
  process.stopProcess();

  // The clock does not move during run, so the elapsed time is 0 however long the work really
  // takes, and no box may appear.
  SilentCRP_HeaderFlag quick(&cases, 0, 1);
  quick.setTicks([&now] { return now; });
  EXPECT_EQ(quick.run(), 1);
  EXPECT_FALSE(quick.waitBoxShown());
}

// ---- journal --------------------------------------------------------------------------------

TEST_F(VLCaseFilesTest, JournalStatusRules) {
  appState().currentUserId = "ANNE";
  const struct {
    const char* type;
    const char* fee;
    const char* presetStatus;
    const char* added;     // status after the add
    const char* user;      // User_ID after the add
    const char* updated;   // status after an update
  } rows[] = {
      {"T", "0", "", "U", "ANNE", "U"},   {"T", "-1", "", "H", "ANNE", "H"}, {"P", "7", "", "P", "ANNE", "P"},
      {"N", "0", "X", "U", "ANNE", "U"},  {"E", "3", "", "P", "ANNE", "P"},  {"B", "0", "X", "X", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.type) + r.fee);
    VLTimerFileObj j(0);
    j.record()->initializeRecord();
    j.record()->fldRef("Client_ID").setFromStr("1000.00");
    j.record()->fldRef("Record_Type").setFromStr(r.type);
    j.record()->fldRef("Fee_SeqNo").setFromStr(r.fee);
    j.record()->fldRef("Status").setFromStr(r.presetStatus);
    ASSERT_EQ(j.addRecordPF(), 1);
    EXPECT_STREQ(j.record()->fldRef("Status").cvtToStr(), r.added);
    EXPECT_STREQ(j.record()->fldRef("User_ID").cvtToStr(), r.user);
    int lock = 0;
    ASSERT_EQ(j.lockRecord(0, &lock, 0), 1);
    // An update that changes nothing applies the rule again and must reach the same status. The B
    // entry is the exception, as its status X is blank after the update.
    ASSERT_EQ(j.updateRecord(), 1);
    j.unlockRecord(0);
    EXPECT_STREQ(j.record()->fldRef("Status").cvtToStr(), r.updated);
  }
}

TEST_F(VLCaseFilesTest, JournalNewEntryAndUpdateDates) {
  appState().currentUserId = "ANNE";
  VLTimerFileObj j(0);
  j.record()->initializeRecord();
  EXPECT_STREQ(j.record()->fldRef("User_ID").cvtToStr(), "ANNE");
  auto* time = dynamic_cast<Time*>(j.record()->fldPtr("Time"));
  ASSERT_NE(time, nullptr);
  // The real time of day cannot be predicted, so only its form is checked: a new entry starts on a
  // full minute, with no seconds or milliseconds.
  EXPECT_EQ(time->getTimeValue() % 60000, 0);
  auto* date = dynamic_cast<Date*>(j.record()->fldPtr("Date"));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->storedValue(), DateObject(0).value());

  // An update of a timed entry without date and time takes them from its
  // first interval; one with a date keeps it.
  j.record()->fldRef("Client_ID").setFromStr("1000.00");
  j.record()->fldRef("Record_Type").setFromStr("T");
  ASSERT_EQ(j.addRecordPF(), 1);
  int lock = 0;
  ASSERT_EQ(j.lockRecord(0, &lock, 0), 1);
  // Both fields are emptied after the add, because initialising the record had filled them and the
  // update replaces only what is missing.
  j.record()->fldRef("Date").clear();
  j.record()->fldRef("Time").clear();
  // After the leading token comes one interval: start day and time, then end day and time.
  // First_Date and First_Time are read from this text.
  j.record()->fldRef("Date_Time").setFromStr("0|2451545|36000000|2451545|39600000");
  // Makes sure the first interval really yields a date. Otherwise the comparison after the update
  // could succeed with two empty texts.
  ASSERT_STRNE(j.record()->fldRef("First_Date").cvtToStr(), "");
  const std::string firstDate = j.record()->fldRef("First_Date").cvtToStr();
  const std::string firstTime = j.record()->fldRef("First_Time").cvtToStr();
  ASSERT_EQ(j.updateRecord(), 1);
  EXPECT_EQ(j.record()->fldRef("Date").cvtToStr(), firstDate);
  EXPECT_EQ(j.record()->fldRef("Time").cvtToStr(), firstTime);
  // This date differs from that of the first interval, which is still in the record, so keeping it
  // proves that a filled date is not replaced.
  j.record()->fldRef("Date").setFromStr("01/02/2003");
  ASSERT_EQ(j.updateRecord(), 1);
  EXPECT_STREQ(j.record()->fldRef("Date").cvtToStr(), "01/02/2003");
  j.unlockRecord(0);
}

// A valid text is empty or has one leading token and four per interval, so 5 or 9 tokens here. A
// start may equal the previous end, as with 39600000. The end 1000 is accepted because its day is
// one later.
TEST_F(VLCaseFilesTest, JournalIntervalsMustBeInOrder) {
  VLTimerFileObj j(0);
  auto* rec = dynamic_cast<VLTimerRecObj*>(j.record());
  ASSERT_NE(rec, nullptr);
  BaseFldObj* fld = rec->fldPtr("Date_Time");
  const struct {
    const char* text;
    int valid;
  } rows[] = {
      {"", 1},
      {"0|2451545|36000000|2451545|39600000", 1},
      {"0|2451545|36000000|2451545|39600000|2451545|39600000|2451546|1000", 1},
      {"0|2451545|36000000|2451545", 0},                                        // 4 tokens
      {"0|2451545|39600000|2451545|36000000", 0},                               // ends before it starts
      {"0|2451545|36000000|2451545|39600000|2451545|38000000|2451545|40000000", 0},  // starts too early
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // The null pointer needs the cast so that both list elements have the same type. As in the
    // other field checks, a null field selects the long wording.
    for (BaseFldObj* f : {fld, static_cast<BaseFldObj*>(nullptr)}) {
      std::string message;
      int code = 0;
      EXPECT_EQ(rec->validateFld("Date_Time", r.text, &message, &code, f), r.valid);
      if (r.valid == 0) {
        EXPECT_EQ(code, 4);
        EXPECT_EQ(message, f != nullptr ? "INVALID FORMAT" : "Invalid format or invalid characters.");
      }
    }
  }
  std::string reason;
  rec->fldRef("Record_Type").setFromStr("B");
  // When the type does not fit, the answer is 0 and the reason receives the list of types that
  // would. Turning an entry into a fee allows two more types than timing does: Notes and E-mail.
  EXPECT_EQ(rec->isTimerType(&reason), 0);
  EXPECT_EQ(reason, "Timer, Phone, and Research");
  EXPECT_EQ(rec->isTimer2FeeType(&reason), 0);
  EXPECT_EQ(reason, "Timer, Phone, Research, Notes, and E-mail");
}

// Client 1000.00 has only a T entry, so the search for B entries must not find it. The two B
// entries of 2000.00 have the numbers 2 and 3, and the search stops at the first.
TEST_F(VLCaseFilesTest, JournalBEntries) {
  addEntry("1000.00", "T");
  addEntry("2000.00", "B");
  addEntry("2000.00", "B");
  VLTimerFileObj j(0);
  EXPECT_EQ(j.searchAXCase("1000.00"), 0);
  j.setIndex(2);
  ASSERT_EQ(j.searchAXCase("2000"), 1);
  // The search has to look under its own order, yet the index chosen before, 2, must still be set
  // afterwards.
  EXPECT_EQ(j.getIndex(), 2);
  EXPECT_EQ(j.record()->seqNo(), 2);
  EXPECT_EQ(j.mainKeyDesc(), "Notes for Client:      2000.00");
  EXPECT_EQ(j.mirSrchKey(), "     2000.00");  // the stored form
  EXPECT_EQ(j.syncFilter(), 1);

  // Deleting a B entry never goes through the mirror, and leaves the mirror
  // count as it was.
  for (int count : {1, 0}) {
    SCOPED_TRACE(count);
    j.mirrorCount = count;
    ASSERT_EQ(j.searchAXCase("2000.00"), 1);
    int lock = 0;
    ASSERT_EQ(j.lockRecord(0, &lock, 0), 1);
    EXPECT_EQ(j.deleteRecord(), 1);
    j.unlockRecord(0);
    EXPECT_EQ(j.mirrorCount, count);
  }
  EXPECT_EQ(j.searchAXCase("2000.00"), 0);
}

// The full synchronisation pass visits the B entries in client order.
TEST_F(VLCaseFilesTest, JournalPassVisitsTheBEntries) {
  addEntry("2000.00", "B");
  addEntry("1000.00", "T");
  addEntry("1000.00", "B");
  VLTimerFileObj j(0);
  // The setup chooses the order and the starting point, so it has to run before the first step.
  j.syncStepSetup();
  std::vector<std::string> seen;
  for (int r = j.stepSync(); r == 1; r = j.stepSync()) {
    // The buffer has the size of a client id and starts zeroed, so the key can be read as text.
    // The key comes in the stored form, padded on the left.
    char key[ClientIdObject::kIdLen] = {};
    j.getSyncKey(nullptr, key);
    seen.push_back(key);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"     1000.00", "     2000.00"}));
  EXPECT_LT(j.syncKeyCompare("     1000.00", "     2000.00"), 0);
}

// ---- code files -----------------------------------------------------------------------------

// Number keys: the C library's conversion, 16 bits; a number beyond 16 bits
// finds nothing (never the record of its low 16 bits).
TEST_F(VLCaseFilesTest, CodeFileSearches) {
  {
    VLTkprFileObj t(0);
    // The number 4464 is chosen because 70000 less 65536 is 4464. A conversion that merely cut
    // 70000 to 16 bits would find this record, and the search must answer 0 instead.
    for (const char* n : {"12", "4464"}) {
      t.record()->initializeRecord();
      t.record()->fldRef("Empl").setFromStr(n);
      t.record()->fldRef("Name").setFromStr(n);
      ASSERT_EQ(t.addRecordPF(), 1);
    }
    VLLocFileObj l(0);
    l.record()->initializeRecord();
    l.record()->fldRef("Location_ID").setFromStr("12abc");
    ASSERT_EQ(l.addRecordPF(), 1);
  }
  VLTkprFileObj t(0);
  // The conversion skips leading blanks and stops at the first character that is no digit, so both
  // " 12" and "12abc" find 12. The text x has no digits and finds nothing.
  const struct {
    const char* key;
    int found;
    const char* name;
  } rows[] = {{"12abc", 1, "12"}, {" 12", 1, "12"}, {"4464", 1, "4464"}, {"70000", 0, ""}, {"x", 0, ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(t.searchMain(r.key), r.found);
    if (r.found == 1) {
      EXPECT_STREQ(t.record()->fldRef("Name").cvtToStr(), r.name);
    }
  }
  VLLocFileObj l(0);
  // The location key is text, not a number: 12abc is found as it stands, and 12 does not match it.
  EXPECT_EQ(l.searchMain("12abc"), 1);
  EXPECT_EQ(l.searchMain("12"), 0);
  EXPECT_EQ(newVLFileObj(0, 13, 0)->searchMain("NONE"), 0);
}

// Mirror settings of the code files by installed products.
TEST_F(VLCaseFilesTest, CodeFileMirrorSettings) {
  const struct {
    std::set<int> products;
    int tkprCount, tkprOn, catOn, macroOn;
  } rows[] = {
      {{}, 0, 0, 0, 0},
      {{1}, 0, 1, 1, 1},
      {{5}, 1, 1, 0, 0},
      {{1, 5}, 0, 1, 1, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.products.size());
    installProducts(r.products);
    // The objects are made anew in each round, after the products were installed, because they
    // take their mirror settings when they are constructed.
    VLTkprFileObj t(0);
    EXPECT_EQ(t.mirrorCount, r.tkprCount);
    EXPECT_EQ(t.partnerMarkers[0], r.tkprOn);
    VLCatFileObj c(0);
    EXPECT_EQ(c.mirrorCount, 0);
    EXPECT_EQ(c.partnerMarkers[0], r.catOn);
    VLTextMacroFileObj m(0);
    EXPECT_EQ(m.mirrorCount, 1);
    EXPECT_EQ(m.partnerMarkers[0], r.macroOn);
  }
  // A transaction code's fee type is one of F, E, A, blank; new ones are F.
  VLTcodeFileObj codes(0);
  codes.record()->initializeRecord();
  EXPECT_STREQ(codes.record()->fldRef("Exp_Adv_Fee_Type").cvtToStr(), "F");
  std::string message;
  int code = 0;
  // X is refused and E accepted without a field object, so the check does not depend on one being
  // passed.
  EXPECT_EQ(codes.record()->validateFld("Exp_Adv_Fee_Type", "X", &message, &code, nullptr), 0);
  EXPECT_EQ(codes.record()->validateFld("Exp_Adv_Fee_Type", "E", &message, &code, nullptr), 1);
}

// ---- secure clients ----------------------------------------------------------------------------

TEST_F(VLCaseFilesTest, SecureClientSearches) {
  appState().currentUserId = "ANNE";
  {
    VLSecCaseFileObj s(0);
    for (const char* user : {"ANNE", "BOB", ""}) {
      s.record()->initializeRecord();
      s.record()->fldRef("Client_ID").setFromStr("1000.00");
      s.record()->fldRef("User_ID").setFromStr(user);
      // The record for the empty user is filled but not added. No such record exists, then, which
      // the search without a comma further down relies on.
      if (user[0] != '\0') {
        ASSERT_EQ(s.addRecordPF(), 1);
      }
    }
  }
  VLSecCaseFileObj s(0);
  const int width = s.definition()->getFldLen("User_ID");
  ASSERT_EQ(static_cast<int>(s.scrambledUser().size()), width);
  // With no user given, the search takes the current one, so ANNE's record is found and not BOB's.
  EXPECT_EQ(s.searchCase("1000.00"), 1);
  EXPECT_STREQ(s.record()->fldRef("User_ID").cvtToStr(), "ANNE");
  // The key is client and user separated by a comma, and the client part is normalised here as
  // well: 1000 finds 1000.00.
  EXPECT_EQ(s.searchMain("1000,BOB"), 1);
  EXPECT_STREQ(s.record()->fldRef("User_ID").cvtToStr(), "BOB");
  EXPECT_EQ(s.searchMain("1000.00"), 0);  // no comma: the empty user
  EXPECT_EQ(s.searchCase("2000.00"), 0);
  // Two searches have failed since BOB was found, and the description still names him, so a failed
  // search leaves the last found record in the buffer.
  EXPECT_EQ(s.mainKeyDesc(), "Client:      1000.00  User: BOB");
  EXPECT_EQ(s.mirSrchKey(), "     1000.00,BOB");
}

// A current user id longer than the field keys as the stored (cut) id: the
// scrambled key is sized from the field, never from the id.
TEST_F(VLCaseFilesTest, SecureClientLongUserId) {
  // Forty characters are more than the field holds, so the stored id is a cut one. Both searches
  // below pass or use the long id and must still meet the stored record.
  appState().currentUserId = std::string(40, 'Z');
  {
    VLSecCaseFileObj s(0);
    s.record()->initializeRecord();
    s.record()->fldRef("Client_ID").setFromStr("1000.00");
    s.record()->fldRef("User_ID").setFromStr(appState().currentUserId.c_str());
    ASSERT_EQ(s.addRecordPF(), 1);
  }
  VLSecCaseFileObj s(0);
  // The scrambled key keeps the field's width although the current id is longer. A key of any
  // other length could not match the stored one.
  EXPECT_EQ(static_cast<int>(s.scrambledUser().size()), s.definition()->getFldLen("User_ID"));
  EXPECT_EQ(s.searchCase("1000.00"), 1);
  EXPECT_EQ(s.searchCase("1000.00", appState().currentUserId.c_str()), 1);
}

// ---- related parties ---------------------------------------------------------------------------

// The link file follows RP_Cat: two categories give two link records; a
// change to one category leaves one; an update that did not set RP_Cat
// leaves them; a delete removes them.
TEST_F(VLCaseFilesTest, RelatedPartyCategoryLinks) {
  // Opens the link file anew for each call, so it shows what was written. Index 1 sorts by
  // category and then by key, which explains the order of the expected lists.
  auto links = [] {
    VLRPLinkFileObj l(0);
    std::vector<std::string> out;
    l.setIndex(1);
    for (int r = l.stepRecord(CT_FIRST); r == 1; r = l.stepRecord(CT_NEXT)) {
      out.push_back(std::string(l.record()->fldRef("RP_Cat").cvtToStr()) + "/" + l.record()->fldRef("RP_Key").cvtToStr());
    }
    return out;
  };
  {
    VLRelPtyFileObj p(0);
    ASSERT_TRUE(p.opened());
    for (const char* key : {"SMITH", "JONES"}) {
      p.record()->initializeRecord();
      p.record()->fldRef("RP_Key").setFromStr(key);
      // Two categories for each of two parties make four links.
      p.record()->fldRef("RP_Cat").setFromStr("Attorney|Judge");
      ASSERT_EQ(p.addRecordPF(), 1);
    }
  }
  EXPECT_EQ(links(), (std::vector<std::string>{"Attorney/JONES", "Attorney/SMITH", "Judge/JONES", "Judge/SMITH"}));
  VLRelPtyFileObj p(0);
  ASSERT_EQ(p.searchMain("SMITH"), 1);
  int lock = 0;
  ASSERT_EQ(p.lockRecord(0, &lock, 0), 1);
  // RP_Cat is not set in this update. The links must stay at four, so an untouched category field
  // is not taken for an emptied one.
  p.record()->fldRef("Name").setFromStr("John Smith");
  ASSERT_EQ(p.updateRecord(), 1);
  EXPECT_EQ(links().size(), 4u);
  // SMITH loses the Attorney link and keeps Judge, while the links of JONES are unaffected.
  p.record()->fldRef("RP_Cat").setFromStr("Judge");
  ASSERT_EQ(p.updateRecord(), 1);
  p.unlockRecord(0);
  EXPECT_EQ(links(), (std::vector<std::string>{"Attorney/JONES", "Judge/JONES", "Judge/SMITH"}));
  ASSERT_EQ(p.searchMain("JONES"), 1);
  ASSERT_EQ(p.lockRecord(0, &lock, 0), 1);
  // JONES still had two links, and both go with the party. The one link left belongs to SMITH.
  ASSERT_EQ(p.deleteRecord(), 1);
  p.unlockRecord(0);
  EXPECT_EQ(links(), (std::vector<std::string>{"Judge/SMITH"}));
  EXPECT_EQ(VLRelPtyFileObj::getEmailKeyList(), "RP_Key|Name|Organization");
}

TEST_F(VLCaseFilesTest, RelatedPartyCategoryListIsSeededOnce) {
  {
    VLRelPtyFileObj p(0);
    // Without an argument the call returns the list, filling in the four standard categories when
    // there is none yet. With an argument it stores a new list.
    EXPECT_EQ(p.RPCatList(), "Court Reporter|Attorney|Court|Judge");
    ASSERT_TRUE(p.RPCatList("Expert"));
  }
  // A second object reads the stored list. The standard categories must not come back, nor be
  // added to the user's own.
  VLRelPtyFileObj p(0);
  EXPECT_EQ(p.RPCatList(), "Expert");
}

TEST_F(VLCaseFilesTest, RelatedPartyCategoryRules) {
  VLRelPtyFileObj p(0);
  CtRecObj* rec = p.record();
  BaseFldObj* fld = rec->fldPtr("RP_Cat");
  // Both limits are tested at their edge: 20 characters pass and 21 fail, 8 categories pass and 9
  // fail. The text is a std::string because the long rows are built with a repeat count.
  const struct {
    std::string text;
    int valid;
    const char* parserWords;  // in the message without a field object
  } rows[] = {
      {"Attorney; Judge", 1, ""},
      {std::string(20, 'a'), 1, ""},
      {std::string(21, 'a'), 0, "exceeds the maximum length of 20"},
      {"a1|a2|a3|a4|a5|a6|a7|a8", 1, ""},
      {"a1|a2|a3|a4|a5|a6|a7|a8|a9", 0, "Only 8 Related Party Categories may be entered."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::string message;
    int code = 0;
    EXPECT_EQ(rec->validateFld("RP_Cat", r.text.c_str(), &message, &code, fld), r.valid);
    if (r.valid == 1) continue;
    EXPECT_EQ(code, 4);
    EXPECT_EQ(message, "INVALID FORMAT");
    // With the field object both errors read INVALID FORMAT. The check is repeated without it,
    // since only the long message tells which limit was broken.
    EXPECT_EQ(rec->validateFld("RP_Cat", r.text.c_str(), &message, &code, nullptr), 0);
    EXPECT_NE(message.find(r.parserWords), std::string::npos) << message;
  }
}

// ---- conflict index size -------------------------------------------------------------------------

// Above the entry limit the intermediate files' size warning is queued to
// the main thread once per process (a timed information box); the change
// itself goes on.
TEST_F(VLCaseFilesTest, ConflictIndexSizeWarningIsQueuedOnce) {
  // The limit is lowered to 3 so that a few short names exceed it. Limit and warning flag are
  // process-wide, so the flag is armed here as well.
  vlConChkWarnEntries() = 3;
  vlConChkSizeWarning() = true;
  // Runs whatever earlier tests left in the queue, so the counts below start from zero.
  runMainThreadPosts();
  addCase("1000.00");  // one word: below the limit
  EXPECT_EQ(pendingMainThreadPosts(), 0u);
  {
    VLCaseFileObj cases(0);
    cases.record()->initializeRecord();
    cases.record()->fldRef("Client_ID").setFromStr("2000.00");
    // These three words come on top of the one from the first case and take the index over the
    // limit of 3.
    cases.record()->fldRef("Name").setFromStr("Acme Widget Holdings");
    ASSERT_EQ(cases.addRecordPF(), 1);
  }
  EXPECT_TRUE(ui_.boxes.empty());  // queued, not shown during the change
  ASSERT_EQ(pendingMainThreadPosts(), 1u);
  // The box opens while the queue is being run, so its answer is supplied before that.
  ui_.answerBox(IDOK);
  EXPECT_EQ(runMainThreadPosts(), 1u);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, 3);
  EXPECT_EQ(ui_.boxes[0].style & MB_ICONINFORMATION, MB_ICONINFORMATION);
  EXPECT_EQ(ui_.boxes[0].text, kConChkSizeWarningText);
  addCase("3000.00", "");
  {
    VLCaseFileObj cases(0);
    cases.record()->initializeRecord();
    cases.record()->fldRef("Client_ID").setFromStr("4000.00");
    // This name adds several more words to an index already over the limit. Nothing may be queued,
    // because the warning has been given.
    cases.record()->fldRef("Name").setFromStr("Other Big Name Here");
    ASSERT_EQ(cases.addRecordPF(), 1);
  }
  EXPECT_EQ(pendingMainThreadPosts(), 0u);
  // Puts back the regular limit and arms the warning again, so that later tests in the same
  // process are not affected by the small limit.
  vlConChkWarnEntries() = kConChkWarnEntries;
  vlConChkSizeWarning() = true;
}

}  // namespace
}  // namespace vr::test
