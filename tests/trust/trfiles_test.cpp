// The trust master, transaction, bank and verification files: balances and
// last check numbers, the refusals, the faults mended (a change without its
// stored record, balances before an unchecked write, a bank skipped
// silently), the account delete, and the hooks the data layer calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "billing/xbempl.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrtrace.h"
#include "data/vrfmtid.h"
#include "data/vrfsync.h"
#include "trust/trfiles.h"
#include "trust/trlayouts.h"
#include "support/childwait.h"
#include "support/testengine.h"

namespace vr::test {
namespace {

// Product code 5 is the trust product here; the case with billing installed accepts code 1 as
// well.
bool trustInstalled(int code) { return code == 5; }
bool nothingInstalled(int) { return false; }

class TRFilesTest : public CtFileTest {
 protected:
  // Records store the user as "CLERK   ", padded to eight. BadDataLines switches the client-number
  // format, so it is set back here for each test.
  void SetUp() override {
    CtFileTest::SetUp();
    appState().currentUserId = "CLERK";
    ClientIdObject::setStaticVars('A', 0);
    setProductInstalled(trustInstalled);
  }
  void TearDown() override {
    setProductInstalled(nullptr);
    CtFileTest::TearDown();
  }

  static void addBank(int16_t bank, double balance, int32_t lastCheck) {
    BankFileObj f(0);
    f.bankRec()->initializeRecord();
    f.bankRec()->i16("BANK", bank);
    f.bankRec()->money("CURR_BAL", balance);
    f.bankRec()->i32("LAST_CHECK", lastCheck);
    ASSERT_EQ(f.addRecordPF(), 1);
  }
  // kMasterNoClientFile keeps the billing client file out of it, so an account can be set up
  // without creating a client.
  static void addAccount(const std::string& id, int16_t bank, double balance, const std::string& alpha = "OLD") {
    MasterFileObj m(kMasterNoClientFile);
    m.masterRec()->initializeRecord();
    m.masterRec()->text("CASE_ID", id);
    m.masterRec()->i16("BANK", bank);
    m.masterRec()->money("CURR_BAL", balance);
    m.masterRec()->text("ALPHA_SEARCH", alpha);
    ASSERT_EQ(m.addRecordPF(), 1);
  }
  // The transaction's sequence number.
  static int32_t addTrans(const std::string& id, int16_t bank, int32_t ref, char type, double amount,
                          int32_t check = 0, char recon = 'N', char savePurge = 'S') {
    ChkDepFileObj f(nullptr, 0);
    ChkDepRecObj& r = *f.transRec();
    r.initializeRecord();
    r.text("CASE_ID", id);
    r.i16("BANK", bank);
    r.i32("REF_NUM", ref);
    r.ch("REC_TYPE", type);
    r.money("AMOUNT", amount);
    r.i32("CHECK_NUM", check);
    r.ch("RECON", recon);
    r.ch("SAVE_PURGE", savePurge);
    // The qualified call runs the base class's add, so the account and the bank keep the balances
    // given to addAccount and addBank; the expected changes are counted from those. EXPECT is used
    // because the function returns a value, which gtest's ASSERT macros do not allow.
    EXPECT_EQ(f.CtFileObj::addRecordPF(), 1);
    return f.getCurrSeqNo();
  }
  // Opens its own file object, so it sees what was stored and not a buffer of the test. An account
  // that is not found gives -999999.0, a value no case expects.
  static double accountBalance(const std::string& id, int16_t bank) {
    MasterFileObj m(kMasterNoClientFile);
    return m.searchTrustBank(id, bank) == 1 ? m.masterRec()->money("CURR_BAL") : -999999.0;
  }
  static double bankBalance(int16_t bank) {
    BankFileObj b(0);
    return b.searchBank(bank) == 1 ? b.bankRec()->money("CURR_BAL") : -999999.0;
  }
  static int32_t lastCheck(int16_t bank) {
    BankFileObj b(0);
    return b.searchBank(bank) == 1 ? b.bankRec()->i32("LAST_CHECK") : -1;
  }
  static int transCount() {
    ChkDepFileObj f(nullptr, 0);
    return f.recordCount();
  }
  // A verification file that does not open counts as 0 entries, which is the answer wanted where
  // no trail has been written.
  static int verifCount() {
    ChkDepVerFileObj f(CTF_QUIET);
    return f.opened() ? f.recordCount() : 0;
  }
};

TEST_F(TRFilesTest, NewRecordsTakeTheirDefaults) {
  ChkDepFileObj f(nullptr, 0);
  ChkDepRecObj& r = *f.transRec();
  r.initializeRecord();
  DateObject today;
  today.setToCurrent();
  EXPECT_EQ(r.ch("REC_TYPE"), 'C');
  EXPECT_EQ(r.ch("SAVE_PURGE"), 'S');
  EXPECT_EQ(r.ch("RECON"), 'N');
  EXPECT_EQ(r.ch("INTEGRATE"), 'N');
  EXPECT_EQ(r.ch("1099_BOX"), 'N');
  EXPECT_EQ(r.i32("DATE"), today.value());
  EXPECT_EQ(r.i32("CREATE_DATE"), today.value());
  EXPECT_EQ(r.i32("CREATE_TIME"), -1);
  EXPECT_EQ(r.text("USER_ID"), "CLERK   ");
  EXPECT_EQ(r.money("AMOUNT"), 0.0);
}

// Each case: one transaction of an account with 1000.00 at a bank with
// 5000.00, changed or deleted.
TEST_F(TRFilesTest, ChangesAndDeletesCarryIntoTheBalances) {
  // A check lowers the account when it is entered but the bank when it gets its number. So
  // deleting an unprinted check of 100.00 gives 100.00 back to the account and nothing to the
  // bank, and numbering a 25.00 check takes 25.00 from the bank alone. Deposits and expenses move
  // both: 50.00 to 80.00 adds 30.00, and 10.00 to 15.00 takes 5.00.
  struct Case {
    const char* name;
    char type;
    double amount;
    int32_t check;
    bool remove;
    double newAmount;
    int32_t newCheck;
    int32_t lastBefore;
    double accountDelta, bankDelta;
    int32_t lastAfter;
  } cases[] = {
      {"delete an unprinted check", 'C', 100.0, 0, true, 0, 0, 500, 100.0, 0.0, 500},
      {"deposit 50.00 to 80.00", 'D', 50.0, 0, false, 80.0, 0, 500, 30.0, 30.0, 500},
      {"an unprinted check gets its number", 'C', 25.0, 0, false, 25.0, 1001, 500, 0.0, -25.0, 1001},
      {"check 1 after 99999999", 'C', 25.0, 0, false, 25.0, 1, 99999999, 0.0, -25.0, 1},
      {"a lower number leaves the last check", 'C', 25.0, 0, false, 25.0, 300, 500, 0.0, -25.0, 500},
      {"delete a deposit", 'D', 40.0, 0, true, 0, 0, 500, -40.0, -40.0, 500},
      {"an expense 10.00 to 15.00", 'E', 10.0, 0, false, 15.0, 0, 500, -5.0, -5.0, 500},
  };
  // Each case has a bank and an account of its own, bank 1 with "C1", bank 2 with "C2" and so on,
  // so changes do not add up across cases.
  int16_t bank = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "C" + std::to_string(bank);
    addBank(bank, 5000.0, c.lastBefore);
    addAccount(id, bank, 1000.0);
    const int32_t seq = addTrans(id, bank, 1, c.type, c.amount, c.check);
    {
      // t reaches the account through m, so m comes first and outlives it. Both are closed before
      // the balances are read.
      MasterFileObj m(kMasterNoClientFile);
      ChkDepFileObj t(&m, 0);
      ASSERT_EQ(t.lockRecord(0, nullptr, seq), 1);
      if (c.remove) {
        EXPECT_EQ(t.deleteRecord(), 1);
      } else {
        t.transRec()->money("AMOUNT", c.newAmount);
        t.transRec()->i32("CHECK_NUM", c.newCheck);
        EXPECT_EQ(t.updateRecord(), 1);
      }
      t.unlockRecord(0);
    }
    EXPECT_DOUBLE_EQ(accountBalance(id, bank), 1000.0 + c.accountDelta);
    EXPECT_DOUBLE_EQ(bankBalance(bank), 5000.0 + c.bankDelta);
    // The bank's last check follows a higher number, so 300 leaves 500 in place. Going from
    // 99999999 to 1 counts as the numbering starting over, and 1 is stored.
    EXPECT_EQ(lastCheck(bank), c.lastAfter);
    ++bank;
  }
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(TRFilesTest, RefusalsChangeNothing) {
  addBank(1, 5000.0, 100);
  addAccount("A", 1, 1000.0);
  // A check number other than 0 marks a check as printed, and RECON 'Y' below marks a transaction
  // as reconciled; either one bars the delete.
  const int32_t printed = addTrans("A", 1, 1, 'C', 70.0, 101);
  const int32_t reconciled = addTrans("A", 1, 2, 'D', 30.0, 0, 'Y');
  MasterFileObj m(kMasterNoClientFile);
  ChkDepFileObj t(&m, 0);
  // Deleting a printed check or a reconciled transaction does nothing.
  for (int32_t seq : {printed, reconciled}) {
    ASSERT_EQ(t.lockRecord(0, nullptr, seq), 1);
    EXPECT_EQ(t.deleteRecord(), 0);
    t.unlockRecord(0);
  }
  // An assigned check number cannot change.
  ASSERT_EQ(t.lockRecord(0, nullptr, printed), 1);
  t.transRec()->i32("CHECK_NUM", 102);
  t.transRec()->money("AMOUNT", 90.0);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(t.updateRecord(), 0);
  t.unlockRecord(0);
  // One report, from the changed check number: the two refused deletes were silent.
  EXPECT_EQ(reportsOf(2005), 1);
  // Reading again replaces the edited buffer with the stored record, which shows that the new
  // amount was refused along with the new number.
  ASSERT_EQ(t.readSeqNo(printed), 1);
  EXPECT_EQ(t.transRec()->i32("CHECK_NUM"), 101);
  EXPECT_DOUBLE_EQ(t.transRec()->money("AMOUNT"), 70.0);
  EXPECT_EQ(transCount(), 2);
  EXPECT_DOUBLE_EQ(accountBalance("A", 1), 1000.0);
  EXPECT_DOUBLE_EQ(bankBalance(1), 5000.0);
  EXPECT_EQ(verifCount(), 0);
  // A transaction without an account file is never locked.
  ChkDepFileObj alone(nullptr, 0);
  EXPECT_EQ(alone.lockRecord(0, nullptr, printed), 0);
}

// The transaction was deleted by someone else after it was read: the
// change stops with 2005 and nothing is written.
TEST_F(TRFilesTest, AChangeWithoutItsStoredRecordStops) {
  addBank(1, 5000.0, 100);
  addAccount("A", 1, 1000.0);
  const int32_t seq = addTrans("A", 1, 1, 'D', 50.0);
  MasterFileObj m(kMasterNoClientFile);
  ChkDepFileObj t(&m, 0);
  ASSERT_EQ(t.readSeqNo(seq), 1);
  {
    // A second file object deletes the record through the base class, so no balance moves, while t
    // still holds the copy it read.
    ChkDepFileObj other(nullptr, 0);
    ASSERT_EQ(other.readSeqNo(seq), 1);
    ASSERT_EQ(other.CtFileObj::deleteRecord(), 1);
  }
  t.transRec()->money("AMOUNT", 80.0);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(t.updateRecord(), 0);
  EXPECT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(reportsOf(2005), 1);
  EXPECT_DOUBLE_EQ(accountBalance("A", 1), 1000.0);
  EXPECT_DOUBLE_EQ(bankBalance(1), 5000.0);
  EXPECT_EQ(transCount(), 0);
}

// A bank someone else holds: the change and the delete are refused before
// anything is written, and no balance moves.
TEST_F(TRFilesTest, ABankThatCannotBeLockedRefusesTheChange) {
  addBank(1, 5000.0, 100);
  addAccount("A", 1, 1000.0);
  const int32_t seq = addTrans("A", 1, 1, 'D', 50.0);
  BankFileObj holder(0);
  ASSERT_EQ(holder.searchBank(1), 1);
  ASSERT_EQ(holder.lockRecord(0, nullptr, 0), 1);
  {
    MasterFileObj m(kMasterNoClientFile);
    ChkDepFileObj t(&m, 0);
    ASSERT_EQ(t.lockRecord(0, nullptr, seq), 1);
    t.transRec()->money("AMOUNT", 80.0);
    // The transaction's own lock was granted, so the refusal comes from the bank. It is silent,
    // unlike the report in AMissingBankIsReported.
    EXPECT_EQ(t.updateRecord(), 0);
    EXPECT_EQ(t.deleteRecord(), 0);
    t.unlockRecord(0);
  }
  holder.unlockRecord(0);
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_DOUBLE_EQ(accountBalance("A", 1), 1000.0);
  EXPECT_DOUBLE_EQ(bankBalance(1), 5000.0);
  EXPECT_EQ(transCount(), 1);
  EXPECT_EQ(verifCount(), 0);
  // A new file object reads the stored record, since t's buffer had been given the refused 80.00.
  ChkDepFileObj check(nullptr, 0);
  ASSERT_EQ(check.readSeqNo(seq), 1);
  EXPECT_DOUBLE_EQ(check.transRec()->money("AMOUNT"), 50.0);
}

// A change the file refuses (its key is another transaction's): no
// balance moves, as the balances follow only a written record.
TEST_F(TRFilesTest, AChangeTheFileRefusesMovesNoBalance) {
  addBank(1, 5000.0, 100);
  addAccount("A", 1, 1000.0);
  const int32_t seq = addTrans("A", 1, 1, 'D', 50.0);
  addTrans("A", 1, 2, 'D', 20.0);
  MasterFileObj m(kMasterNoClientFile);
  ChkDepFileObj t(&m, 0);
  ASSERT_EQ(t.lockRecord(0, nullptr, seq), 1);
  // Reference number 2 belongs to the second transaction of this account and bank, so the new key
  // would be a duplicate.
  t.transRec()->i32("REF_NUM", 2);
  t.transRec()->money("AMOUNT", 80.0);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(t.updateRecord(), 0);
  t.unlockRecord(0);
  EXPECT_DOUBLE_EQ(accountBalance("A", 1), 1000.0);
  EXPECT_DOUBLE_EQ(bankBalance(1), 5000.0);
}

// A bank that does not exist is reported; the account's balance follows.
TEST_F(TRFilesTest, AMissingBankIsReported) {
  addAccount("A", 7, 1000.0);
  const int32_t seq = addTrans("A", 7, 1, 'D', 50.0);
  MasterFileObj m(kMasterNoClientFile);
  ChkDepFileObj t(&m, 0);
  ASSERT_EQ(t.lockRecord(0, nullptr, seq), 1);
  t.transRec()->money("AMOUNT", 80.0);
  ui_.answerReport(IDIGNORE);
  // The change is stored although there is no bank 7 to follow it. The account gains 80.00 - 50.00
  // and goes from 1000.00 to 1030.00.
  EXPECT_EQ(t.updateRecord(), 1);
  t.unlockRecord(0);
  EXPECT_EQ(reportsOf(2005), 1);
  EXPECT_DOUBLE_EQ(accountBalance("A", 7), 1030.0);
}

TEST_F(TRFilesTest, StepByTrustPassesVoidedTransactions) {
  // Stepping starts at the end the direction names and goes inward past records with 'V'. From the
  // front, 'V', 'V', 'S', 'S' reaches 3; from the back, 'S', 'S', 'V' reaches 2.
  struct Case {
    const char* name;
    std::vector<char> savePurge;  // REF_NUM 1, 2, ...
    int direction;
    int32_t want;                 // REF_NUM reached, 0 none
  } cases[] = {{"first two voided", {'V', 'V', 'S', 'S'}, CT_FIRST, 3},
               {"all voided", {'V', 'V'}, CT_FIRST, 0},
               {"last voided", {'S', 'S', 'V'}, CT_LAST, 2},
               {"none voided", {'S', 'S'}, CT_FIRST, 1}};
  int16_t bank = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addAccount("S", bank, 0.0);
    // T follows S in the same bank, so a step that ran on past S's last voided record could land
    // on T's transaction instead of answering none.
    addAccount("T", bank, 0.0);
    addTrans("T", bank, 1, 'D', 1.0);  // another account's transaction
    for (size_t i = 0; i < c.savePurge.size(); ++i)
      addTrans("S", bank, static_cast<int32_t>(i + 1), 'D', 1.0, 0, 'N', c.savePurge[i]);
    MasterFileObj m(kMasterNoClientFile);
    // stepByTrust takes the account from the record m stands on, so the search has to come first.
    ASSERT_EQ(m.searchTrustBank("S", bank), 1);
    ChkDepFileObj t(&m, 0);
    const int r = t.stepByTrust(c.direction);
    EXPECT_EQ(r == 1 ? t.transRec()->i32("REF_NUM") : 0, c.want);
    if (r == 1) {
      EXPECT_EQ(t.transRec()->caseId(), "S");
    }
    ++bank;
  }
}

TEST_F(TRFilesTest, DeletingAnAccountDeletesItsTransactionsButTheReconciledOne) {
  addBank(1, 5000.0, 100);
  addAccount("A", 1, 1000.0);
  addAccount("B", 1, 10.0);
  addTrans("A", 1, 1, 'D', 10.0);
  addTrans("A", 1, 2, 'D', 20.0, 0, 'Y');
  addTrans("A", 1, 3, 'C', 5.0);
  addTrans("B", 1, 1, 'D', 1.0);
  {
    MasterFileObj m(kMasterNoClientFile);
    ASSERT_EQ(m.searchTrustBank("A", 1), 1);
    ASSERT_EQ(m.lockRecord(0, nullptr, 0), 1);
    EXPECT_EQ(m.deleteRecord(), 1);
  }
  MasterFileObj m(kMasterNoClientFile);
  EXPECT_EQ(m.searchTrust("A"), 0);
  EXPECT_EQ(m.searchTrust("B"), 1);
  ChkDepFileObj t(nullptr, 0);
  std::vector<std::string> left;
  // By this index the records come by client and then by reference number, hence "A2" before "B1".
  t.setIndex(1);
  for (int r = t.stepRecord(CT_FIRST); r == 1; r = t.stepRecord(CT_NEXT))
    left.push_back(t.transRec()->caseId() + std::to_string(t.transRec()->i32("REF_NUM")));
  EXPECT_EQ(left, (std::vector<std::string>{"A2", "B1"}));
  EXPECT_EQ(verifCount(), 0);  // an account delete writes no trail
  // The bank followed the deposit taken away.
  EXPECT_DOUBLE_EQ(bankBalance(1), 4990.0);
}

TEST_F(TRFilesTest, AddingAnAccountTakesTheLastReferenceNumber) {
  // The transactions are there before the account, so adding the account has to look up their
  // highest reference number, 9.
  addTrans("N", 2, 7, 'D', 1.0);
  addTrans("N", 2, 9, 'D', 1.0, 0, 'N', 'V');  // voided ones count too
  addAccount("N", 2, 0.0);
  MasterFileObj m(kMasterNoClientFile);
  ASSERT_EQ(m.searchTrustBank("N", 2), 1);
  EXPECT_EQ(m.masterRec()->i32("LAST_REF_NUM"), 9);
  EXPECT_FALSE(m.isRecordLocked(0));
}

// With the billing client file: an account for a client the file lacks
// creates the client from the account.
TEST_F(TRFilesTest, AddingAnAccountCreatesItsBillingClient) {
  {
    // Opened with 0, the master file also opens the billing client file, in which addRecord
    // creates the client.
    MasterFileObj m(0);
    ASSERT_NE(m.clientFile(), nullptr);
    m.masterRec()->initializeRecord();
    m.masterRec()->text("CASE_ID", "NEWCL");
    m.masterRec()->text("ALPHA_SEARCH", "NEWCLIENT");
    m.masterRec()->i16("BANK", 1);
    // This one attorney number ends up in all three timekeeper fields of the new client.
    m.masterRec()->i16("RESP_ATTY", 12);
    DateObject open;
    open.setDateFromInts(3, 4, 2006);
    m.masterRec()->i32("DATE_OPEN", open.value());
    ASSERT_EQ(m.addRecord(), 1);
    EXPECT_FALSE(m.isRecordLocked(0));
  }
  ClientFileObj clients(0);
  ASSERT_EQ(clients.searchClient("NEWCL"), 1);
  ClientRecObj& c = *clients.clientRec();
  EXPECT_EQ(std::string(c.fldRef("Alpha_Search").cvtToStr()), "NEWCLIENT");
  for (const char* f : {"Prim_Tkpr", "Sec_Tkpr", "Orig_Tkpr"}) EXPECT_EQ(std::string(c.fldRef(f).cvtToStr()), "12") << f;
  EXPECT_EQ(std::string(c.fldRef("Date_Open").cvtToStr()), "03/04/2006");
  EXPECT_EQ(clientHasTrustAccounts("NEWCL"), 1);
}

// A second account of an existing client refreshes the client's name,
// address texts and alpha search from the linked client record.
TEST_F(TRFilesTest, AnotherAccountRefreshesTheBillingClient) {
  // The first pass creates the client from the account. The second finds it there and takes the
  // name and city from linkedClient, the client record attached to the account record.
  for (int16_t bank : {1, 2}) {
    MasterFileObj m(0);
    m.masterRec()->initializeRecord();
    m.masterRec()->text("CASE_ID", "OLDCL");
    m.masterRec()->text("ALPHA_SEARCH", bank == 1 ? "FIRST" : "SECOND");
    m.masterRec()->i16("BANK", bank);
    if (bank == 2) {
      ClientRecObj* linked = m.masterRec()->linkedClient;
      ASSERT_NE(linked, nullptr);
      linked->fldRef("Name").setFromStr("Old Client Ltd");
      linked->fldRef("City").setFromStr("Springfield");
    }
    ASSERT_EQ(m.addRecord(), 1);
  }
  ClientFileObj clients(0);
  ASSERT_EQ(clients.searchClient("OLDCL"), 1);
  ClientRecObj& c = *clients.clientRec();
  EXPECT_EQ(std::string(c.fldRef("Name").cvtToStr()), "Old Client Ltd");
  EXPECT_EQ(std::string(c.fldRef("City").cvtToStr()), "Springfield");
  EXPECT_EQ(std::string(c.fldRef("Alpha_Search").cvtToStr()), "SECOND");
  EXPECT_FALSE(clients.isRecordLocked(0));
}

// A further account of an existing client rewrites the client with its
// side files: the client's notes are read and kept, and the change reaches
// billing's client export as a changed ('C') client.
TEST_F(TRFilesTest, AnotherAccountRewritesTheClientWithItsSideFiles) {
  // Switches on the export that writes ardx_za3.dta. The setting outlives the file objects, so it
  // is put back to its default once the accounts are added.
  axSettings().za3Integration = 1;
  {
    MasterFileObj m(0);
    m.masterRec()->initializeRecord();
    m.masterRec()->text("CASE_ID", "OLDCL");
    m.masterRec()->i16("BANK", 1);
    // Given with the first account and left out of the second, so the note survives the rewrite
    // just if it is read from the stored client first.
    m.masterRec()->linkedClient->noteText[ClientRecObj::NOTE_N] = "Keep this note";
    ASSERT_EQ(m.addRecord(), 1);
  }
  {
    MasterFileObj m(0);
    m.masterRec()->initializeRecord();
    m.masterRec()->text("CASE_ID", "OLDCL");
    m.masterRec()->i16("BANK", 2);
    m.masterRec()->linkedClient->fldRef("Name").setFromStr("Old Client Ltd");
    ASSERT_EQ(m.addRecord(), 1);
  }
  axSettings() = AXSettings();
  std::ifstream in("ardx_za3.dta", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string exported = bytes.str();
  // Two export records of 437 bytes, one per account added: 'A' for the new client at offset 0 and
  // 'C' for the changed one at 437. Within a record the id starts at 1 and the name at 13.
  ASSERT_EQ(exported.size(), 2u * 437u);
  EXPECT_EQ(exported[0], 'A');
  EXPECT_EQ(exported[437], 'C');
  EXPECT_EQ(exported.substr(437 + 1, 5), "OLDCL");
  EXPECT_EQ(exported.substr(437 + 13, 14), "Old Client Ltd");
  ClientFileObj clients(0);
  ASSERT_EQ(clients.searchClient("OLDCL"), 1);
  clients.readNotes();
  EXPECT_EQ(clients.clientRec()->noteText[ClientRecObj::NOTE_N], "Keep this note");
  EXPECT_EQ(std::string(clients.clientRec()->fldRef("Name").cvtToStr()), "Old Client Ltd");
}

// The responsible-attorney check: only with the check switched on and for a
// user limited to a list of timekeepers, an account whose attorney billing
// does not know is not valid.
TEST_F(TRFilesTest, TheResponsibleAttorneyCheck) {
  {
    EmplFileObj empl(0);
    empl.recObj->initializeRecord();
    // Timekeeper 12 is the one number billing knows; 77 below has no record.
    const int16_t known = 12;
    std::memcpy(empl.recObj->buffer() + empl.recObj->getFileDef()->getFldOffset("EMPL"), &known, sizeof known);
    ASSERT_EQ(empl.CtFileObj::addRecordPF(), 1);
  }
  for (const auto& [id, attorney] : {std::pair{"KNOWN", int16_t{12}}, std::pair{"UNKNOWN", int16_t{77}}}) {
    MasterFileObj m(0);
    m.masterRec()->initializeRecord();
    m.masterRec()->text("CASE_ID", id);
    m.masterRec()->i16("BANK", 1);
    m.masterRec()->i16("RESP_ATTY", attorney);
    ASSERT_EQ(m.addRecord(), 1);
  }
  // The record is invalid in the one case where three things meet: the check is not skipped, the
  // filter is on, and the attorney is unknown.
  struct Case {
    const char* id;
    bool skip;
    int filter;
    int valid;
  } cases[] = {
      {"KNOWN", false, 1, 1},   {"UNKNOWN", false, 1, 0}, {"UNKNOWN", true, 1, 1},
      {"UNKNOWN", false, 0, 1}, {"KNOWN", true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.skip ? " skipped" : " checked") + " filter " + std::to_string(c.filter));
    MasterFileObj m(0);
    ASSERT_EQ(m.searchTrustBank(c.id, 1), 1);
    m.skipAttorneyCheck = c.skip;
    // The filter is kept outside the file object, so it is set for this one call and cleared
    // straight after; the account searches run without it.
    threadDiag().timekeeperFilterOn = c.filter;
    EXPECT_EQ(m.isValidRecord(), c.valid);
    threadDiag().timekeeperFilterOn = 0;
  }
  // A new master file checks nothing by default.
  MasterFileObj m(0);
  EXPECT_TRUE(m.skipAttorneyCheck);
}

// Deleting the last account of a client also deletes the billing client
// when neither billing nor case management is installed.
TEST_F(TRFilesTest, TheLastAccountTakesItsBillingClientAlongOnlyWithoutBilling) {
  struct Case {
    const char* name;
    ProductInstalledFn installed;
    bool clientStays;
  } cases[] = {{"trust alone", trustInstalled, false}, {"billing installed", [](int c) { return c == 1 || c == 5; }, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setProductInstalled(c.installed);
    const std::string id = "CL" + std::to_string(n++);
    for (int16_t bank : {1, 2}) {
      MasterFileObj m(0);
      m.masterRec()->initializeRecord();
      m.masterRec()->text("CASE_ID", id);
      m.masterRec()->i16("BANK", bank);
      ASSERT_EQ(m.addRecord(), 1);
    }
    // After bank 1 the account at bank 2 is left, so the client stays in both cases. After bank 2
    // none is left, and the client goes when trust alone is installed.
    for (int16_t bank : {1, 2}) {
      MasterFileObj m(0);
      ASSERT_EQ(m.searchTrustBank(id, bank), 1);
      ASSERT_EQ(m.lockRecord(0, nullptr, 0), 1);
      EXPECT_EQ(m.deleteRecord(), 1);
      ClientFileObj clients(0);
      // The client stays while an account is left.
      EXPECT_EQ(clients.searchClient(id.c_str()), bank == 1 || c.clientStays ? 1 : 0) << bank;
    }
  }
}

TEST_F(TRFilesTest, BadDataLines) {
  // With a numeric format and two matter digits "12.34" is a good client id and "x!" is not.
  // addAccount enters both all the same, which is how the bad record gets into the file.
  ClientIdObject::setStaticVars('N', 2);
  addAccount("12.34", 1, 0.0);
  addAccount("x!", 2, 0.0);
  MasterFileObj m(kMasterNoClientFile);
  ChkDepFileObj t(nullptr, 0);
  addTrans("x!", 2, 1, 'D', 1.0);
  char buffer[512] = {};
  // The log lines go to a memory buffer; fclose flushes them, so the buffer is compared after it.
  std::FILE* log = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(m.searchTrustBank("12.34", 1), 1);
  // For the good record the number 1 answers 1 and 2 answers 0; for the bad one 2 and 3 both
  // answer 1. The transaction file answers 0 to 9 even on its bad record.
  EXPECT_EQ(m.delBadData(1, log), 1);
  EXPECT_EQ(m.delBadData(2, log), 0);
  ASSERT_EQ(m.searchTrustBank("x!", 2), 1);
  EXPECT_EQ(m.delBadData(2, log), 1);
  EXPECT_EQ(m.delBadData(3, log), 1);
  t.setIndex(1);
  ASSERT_EQ(t.stepRecord(CT_FIRST), 1);
  EXPECT_EQ(t.delBadData(2, log), 1);
  EXPECT_EQ(t.delBadData(3, log), 1);
  EXPECT_EQ(t.delBadData(9, log), 0);
  std::fclose(log);
  EXPECT_EQ(std::string(buffer),
            "Trust Master File: Invalid Record has been deleted.  Client ID =            x!\n"
            "Trust Transaction File: Invalid Record has been deleted.  Client ID =            x!\n");
}

TEST_F(TRFilesTest, VerificationEntriesFollowTheUsersAddEntry) {
  addBank(1, 0.0, 100);
  addAccount("A", 1, 1000.0);
  const int32_t mine = addTrans("A", 1, 1, 'D', 50.0);
  const int32_t theirs = addTrans("A", 1, 2, 'D', 60.0);
  // CLERK added both ('A' entries); then CLERK deletes the first and
  // OTHER deletes the second.
  for (int32_t seq : {mine, theirs}) {
    ChkDepFileObj t(nullptr, 0);
    ASSERT_EQ(t.readSeqNo(seq), 1);
    ChkDepVerFileObj v(0);
    ASSERT_EQ(v.addRecord('A', *t.transRec(), nullptr), 1);
  }
  struct Step {
    const char* user;
    int32_t seq;
  } steps[] = {{"CLERK", mine}, {"OTHER", theirs}};
  for (const Step& s : steps) {
    // The trail is written under the current user, and that user decides whether the 'A' entry is
    // touched.
    appState().currentUserId = s.user;
    MasterFileObj m(kMasterNoClientFile);
    ChkDepFileObj t(&m, 0);
    ASSERT_EQ(t.lockRecord(0, nullptr, s.seq), 1);
    ASSERT_EQ(t.deleteRecord(), 1);
    t.unlockRecord(0);
  }
  struct Entry {
    std::string user;
    char mode;
    int32_t ref;
    char savePurge;
    double amount;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  ChkDepVerFileObj v(0);
  v.setIndex(1);
  for (int r = v.stepRecord(CT_FIRST); r == 1; r = v.stepRecord(CT_NEXT)) {
    const ChkDepVerRecObj& e = *v.verRec();
    entries.push_back({e.text("USER_ID"), e.ch("MODE"), e.i32("REF_NUM"), e.ch("SAVE_PURGE"), e.money("AMOUNT")});
  }
  // CLERK's own delete marks the 'A' entry of transaction 1 with 'D' in SAVE_PURGE and sets its
  // amount to 0.00, while a 'D' entry keeps the 50.00. OTHER's delete adds a 'D' entry and leaves
  // CLERK's 'A' entry at 60.00. The order is by user, then mode, then reference number.
  const std::vector<Entry> want = {{"CLERK   ", 'A', 1, 'D', 0.0},
                                   {"CLERK   ", 'A', 2, 'S', 60.0},
                                   {"CLERK   ", 'D', 1, 'S', 50.0},
                                   {"OTHER   ", 'D', 2, 'S', 60.0}};
  ASSERT_EQ(entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].user, want[i].user);
    EXPECT_EQ(entries[i].mode, want[i].mode);
    EXPECT_EQ(entries[i].ref, want[i].ref);
    EXPECT_EQ(entries[i].savePurge, want[i].savePurge);
    EXPECT_DOUBLE_EQ(entries[i].amount, want[i].amount);
  }
}

// A change entry copies itself into the same user's 'A' entry, which stays
// 'A'; the old side of a change ('O') is written as a 'C' entry without its
// description and leaves the 'A' entry alone, as does another user's change.
TEST_F(TRFilesTest, AChangeEntryRewritesOnlyTheSameUsersAddEntry) {
  addBank(1, 0.0, 100);
  addAccount("A", 1, 1000.0);
  const int32_t seq = addTrans("A", 1, 1, 'D', 50.0);
  {
    ChkDepFileObj t(nullptr, 0);
    ASSERT_EQ(t.readSeqNo(seq), 1);
    t.transRec()->fldRef("DESCRIPTION").setFromStr("Retainer");
    // The base class's update stores the description without writing a trail entry.
    ASSERT_EQ(t.CtFileObj::updateRecord(), 1);
  }
  // Keeps the old side at 50.00 while t's buffer is changed to 75.00 and then to 90.00.
  ChkDepFileObj before(nullptr, 0);
  ASSERT_EQ(before.readSeqNo(seq), 1);
  ChkDepFileObj t(nullptr, 0);
  ASSERT_EQ(t.readSeqNo(seq), 1);
  ChkDepVerFileObj v(0);
  ASSERT_EQ(v.addRecord('A', *t.transRec(), nullptr), 1);
  t.transRec()->money("AMOUNT", 75.0);
  // Adds a 'C' entry at 75.00 and brings CLERK's 'A' entry from 50.00 to 75.00.
  ASSERT_EQ(v.addRecord('C', *t.transRec(), nullptr), 1);
  // Comes after the 'C' call, so an 'O' that touched the 'A' entry would put it back to 50.00 and
  // be noticed.
  ASSERT_EQ(v.addRecord('O', *before.transRec(), nullptr), 1);
  appState().currentUserId = "OTHER";
  t.transRec()->money("AMOUNT", 90.0);
  ASSERT_EQ(v.addRecord('C', *t.transRec(), nullptr), 1);

  struct Entry {
    std::string user;
    char mode;
    double amount;
    std::string description;
  };
  std::vector<Entry> entries;
  ChkDepVerFileObj read(0);
  read.setIndex(1);
  for (int r = read.stepRecord(CT_FIRST); r == 1; r = read.stepRecord(CT_NEXT)) {
    ChkDepVerRecObj& e = *read.verRec();
    entries.push_back({e.text("USER_ID"), e.ch("MODE"), e.money("AMOUNT"), e.fldRef("DESCRIPTION").cvtToStr()});
  }
  const Entry want[] = {{"CLERK   ", 'A', 75.0, "Retainer"},
                        {"CLERK   ", 'C', 75.0, "Retainer"},
                        {"CLERK   ", 'C', 50.0, ""},
                        {"OTHER   ", 'C', 90.0, "Retainer"}};
  ASSERT_EQ(entries.size(), std::size(want));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].user, want[i].user);
    EXPECT_EQ(entries[i].mode, want[i].mode);
    EXPECT_DOUBLE_EQ(entries[i].amount, want[i].amount);
    EXPECT_EQ(entries[i].description, want[i].description);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(TRFilesTest, TheClientHasTrustAccountsAnswer) {
  addAccount("A", 1, 0.0);
  addAccount("A", 2, 0.0);
  EXPECT_EQ(clientHasTrustAccounts("A"), 1);
  EXPECT_EQ(clientHasTrustAccounts("a"), 1);  // client ids compare without case
  EXPECT_EQ(clientHasTrustAccounts("B"), 0);
  EXPECT_EQ(clientHasTrustAccounts(""), 0);
  // The accounts are still there; without the trust product the answer is 0 all the same.
  setProductInstalled(nothingInstalled);
  EXPECT_EQ(clientHasTrustAccounts("A"), 0);
}

// The alpha-search fix changes only the given client's accounts and skips
// one that another process holds locked.
TEST_F(TRFilesTest, TheAlphaSearchFixSkipsALockedAccount) {
  addAccount("A", 1, 0.0);
  addAccount("A", 2, 0.0);
  addAccount("A", 3, 0.0);
  // "AB" begins with the same letter and must not be taken for a match of "A".
  addAccount("AB", 1, 0.0);
  addAccount("B", 1, 0.0);
  // The database is closed before the fork, so parent and child each start an engine of their own
  // and do not share open files.
  closeDatabase(true);
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  // The child locks account A at bank 2, sends 'g' once the lock is held and keeps it until 'q'
  // arrives. An 'x' and exit code 3 report that the lock failed.
  if (pid == 0) {
    startTestEngine();
    bool ok = false;
    {
      MasterFileObj m(kMasterNoClientFile);
      ok = m.searchTrustBank("A", 2) == 1 && m.lockRecord(0, nullptr, 0) == 1;
      link.send(ok ? 'g' : 'x');
      link.expect('q');
      m.unlockRecord(0);
    }
    closeDatabase(true);
    ::_exit(ok ? 0 : 3);
  }
  startEngine(false);
  // Waits until the lock is held; started earlier, the fix could reach bank 2 while it is still
  // free.
  ASSERT_TRUE(link.expect('g'));
  // The engine's retries take no real time here.
  uint32_t now = 0;
  // Each reading of the clock moves it on by 1000 and the sleep does nothing, so a wait for the
  // lock runs out after some readings instead of seconds.
  setCtWaitClock([&now] { return now += 1000; }, [](uint32_t) {});
  // Banks 1 and 3 are changed, so the answer is 2; the locked account is not counted.
  EXPECT_EQ(fixTrustAlphaSearch("A", "NEW ALPHA"), 2);
  // Lets the child release its lock. Sent after the fix has returned, so the lock covered the
  // whole run; wait() then confirms that the child had it.
  link.send('q');
  EXPECT_EQ(link.wait(), 0);
  MasterFileObj m(kMasterNoClientFile);
  struct Want {
    const char* id;
    int16_t bank;
    const char* alpha;
  } wants[] = {{"A", 1, "NEW ALPHA"}, {"A", 2, "OLD"}, {"A", 3, "NEW ALPHA"}, {"AB", 1, "OLD"}, {"B", 1, "OLD"}};
  for (const Want& w : wants) {
    SCOPED_TRACE(std::string(w.id) + " " + std::to_string(w.bank));
    ASSERT_EQ(m.searchTrustBank(w.id, w.bank), 1);
    EXPECT_EQ(m.masterRec()->text("ALPHA_SEARCH"), w.alpha);
  }
  setProductInstalled(nothingInstalled);
  EXPECT_EQ(fixTrustAlphaSearch("B", "X"), 0);
}

}  // namespace
}  // namespace vr::test
