// The ledger's account and journal files: the posting rule, the all-or-
// nothing postings of journal changes, batches, the edit merge, deletes and
// the verification trail.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "core/vrdate.h"
#include "data/vrnamedlock.h"
#include "ledgers/glfiles.h"
#include "ledgers/glformats.h"
#include "ledgers/gllayouts.h"
#include "ledgers/glsettings.h"
#include "support/filebytes.h"
#include "support/tempdir.h"

namespace vr::test {
namespace {

using Balances = std::array<double, 36>;

// Drives the real account and journal file objects over a small five-account ledger set in April
// 2005, and compares stored balances, entry counts and trail records before and after each
// operation. SetUp builds the shared state, the ledger context and the log file, before the
// accounts go in. The helpers open a new file object for each call, so tests read what was stored
// and not what another object still holds in its buffer. Tests that change or delete an entry
// first step an object to it, then act on that object's current record.
class GLFilesTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    // The context is global, so values left by an earlier test are dropped here. It has to come
    // before the accounts are added, because adding the R account is what fills in
    // retainedAccountSeqNo.
    glContext() = GLContext();
    applyGLAccountFormat(8.2);
    // Current period April 2005 in a calendar fiscal year.
    GLContext& g = glContext();
    g.firstFiscalMonth = 1;
    // Counts from 0, while the BALANCE fields count from 1: index 3 is April, whose balance is
    // BALANCE4 and sits at [3] in a Balances array.
    g.currentPeriodIndex = 3;
    g.periodStart = date(4, 1, 5);
    g.periodEnd = date(4, 30, 5);
    g.fiscalYearStart = date(1, 1, 5);
    g.priorYearStart = date(1, 1, 4);
    g.secondPriorYearStart = date(1, 1, 3);
    std::string log = "VRXV15  03050101/01/050182";
    // The literal has 26 characters, so bytes 24 and 25 start as '8' and '2'. The delete test
    // later finds zeros there, which shows those bytes were really rewritten.
    log.resize(52, '\0');
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first account is added.
    std::ofstream("k5log.dat", std::ios::binary) << log;
    addAccount(1000, 'A', 'D', "Cash");
    addAccount(2000, 'L', 'C', "Payables");
    addAccount(4000, 'I', 'C', "Fees");
    addAccount(5000, 'E', 'D', "Rent");
    // Must stay the fifth account added: tests expect its sequence number, 5, in
    // retainedAccountSeqNo.
    addAccount(3000, 'R', 'C', "Retained");
  }
  void TearDown() override {
    // Every test must end with the global lock released, including those whose postings are
    // refused halfway.
    EXPECT_FALSE(glGlobalLock().isLocked());
    CtFileTest::TearDown();
  }

  // A failed ASSERT here returns from this helper only; SetUp goes on with the next account.
  void addAccount(double number, char type, char balType, const char* desc) {
    AccountFileObj f(0);
    ASSERT_TRUE(f.opened());
    f.acctRec()->initializeRecord();
    f.acctRec()->acct(number);
    f.acctRec()->charField("TYPE", type);
    f.acctRec()->charField("BAL_TYPE", balType);
    f.acctRec()->fldRef("DESC").setFromStr(desc);
    ASSERT_EQ(f.addRecordPF(), 1);
  }

  // BALANCEn is returned at [n - 1]. The search uses EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  Balances balances(double number) {
    AccountFileObj f(0);
    Balances b{};
    EXPECT_EQ(f.searchAcct(number), 1) << number;
    for (int i = 1; i <= 36; ++i) b[i - 1] = f.acctRec()->balance(i);
    return b;
  }
  std::map<double, Balances> allBalances() {
    std::map<double, Balances> m;
    for (double a : {1000.0, 2000.0, 3000.0, 4000.0, 5000.0}) m[a] = balances(a);
    return m;
  }

  // Only fills the buffer; nothing is stored until the caller adds the record. The values are
  // copied as raw bytes to the offsets of the file definition, with memcpy because a field need
  // not be aligned for its type.
  void fill(JournalFileObj& j, double acct, int32_t when, char dbcr, double amt, const char* desc = "entry") {
    JournalRecObj& r = *j.jrnlRec();
    r.initializeRecord();
    const FileDefObj& d = journalFileDef();
    std::memcpy(r.buffer() + d.getFldOffset("ACCT"), &acct, 8);
    std::memcpy(r.buffer() + d.getFldOffset("DATE"), &when, 4);
    r.buffer()[d.getFldOffset("DBCR")] = static_cast<uint8_t>(dbcr);
    std::memcpy(r.buffer() + d.getFldOffset("AMT"), &amt, 8);
    r.fldRef("DESC").setFromStr(desc);
  }
  // Returns the result of addRecord: 1 when the entry was stored and posted, 0 when it was
  // refused.
  int add(double acct, int32_t when, char dbcr, double amt) {
    JournalFileObj j(0);
    fill(j, acct, when, dbcr, amt);
    return j.addRecord();
  }
  int journalCount() {
    JournalFileObj j(0);
    int n = 0;
    j.setIndex(1);
    for (int r = j.stepRecord(CT_FIRST); r == 1; r = j.stepRecord(CT_NEXT)) ++n;
    return n;
  }

  struct Verif {
    std::string user;
    char mode;
    int32_t recno;
    double amt;
    int32_t axSeqNo;
    std::string desc;
    std::string acctName;
  };
  // Copies each record's fields out of the buffer, since the next step overwrites it and the file
  // object is gone when the caller looks at the result.
  std::vector<Verif> trail() {
    JrnlVerifFileObj v(0);
    std::vector<Verif> out;
    v.setIndex(0);  // in the order written
    const FileDefObj& d = jrnlVerifFileDef();
    for (int r = v.stepRecord(CT_FIRST); r == 1; r = v.stepRecord(CT_NEXT)) {
      const uint8_t* b = v.verifRec()->buffer();
      Verif x;
      x.user = std::string(v.verifRec()->fldRef("USER_ID").cvtToStr());
      x.mode = static_cast<char>(b[d.getFldOffset("MODE")]);
      std::memcpy(&x.recno, b + d.getFldOffset("RECNO"), 4);
      std::memcpy(&x.amt, b + d.getFldOffset("AMT"), 8);
      std::memcpy(&x.axSeqNo, b + d.getFldOffset("AX_SEQNO"), 4);
      x.desc = std::string(v.verifRec()->fldRef("DESC").cvtToStr());
      x.acctName = std::string(v.verifRec()->fldRef("ACCT_NAME").cvtToStr());
      out.push_back(x);
    }
    return out;
  }
};

// Expected balance changes: account -> (balance number -> change).
using Changes = std::map<double, std::map<int, double>>;

// The expected numbers follow from three blocks of twelve: BALANCE1 to 12 are 2005, 13 to 24 are
// 2004 and 25 to 36 are 2003. November 2004 is 12 + 11 = 23, so that debit runs through 23 and 24,
// then 1 to 4, and stops at the current period. June 2001 is older than all three blocks and
// starts at June of the last one, 24 + 6 = 30.
TEST_F(GLFilesTest, PostingRuleAsOneTable) {
  struct Case {
    const char* name;
    double acct;
    int32_t when;
    char dbcr;
    double amt;
    Changes changes;
  } cases[] = {
      {"debit in the current period to a debit asset", 1000, date(4, 10, 5), 'D', 100.0, {{1000, {{4, 100.0}}}}},
      {"three months earlier runs up to the period", 1000, date(1, 10, 5), 'D', 100.0,
       {{1000, {{1, 100.0}, {2, 100.0}, {3, 100.0}, {4, 100.0}}}}},
      {"the same debit on a credit account lowers it", 2000, date(4, 10, 5), 'D', 100.0, {{2000, {{4, -100.0}}}}},
      {"credit to income: its month only, and the R account on", 4000, date(2, 3, 5), 'C', 50.0,
       {{4000, {{2, 50.0}}}, {3000, {{2, 50.0}, {3, 50.0}, {4, 50.0}}}}},
      {"expense debit lowers the credit R account", 5000, date(4, 3, 5), 'D', 20.0,
       {{5000, {{4, 20.0}}}, {3000, {{4, -20.0}}}}},
      {"prior year: rest of it and the current year up to the period", 1000, date(11, 5, 4), 'D', 10.0,
       {{1000, {{23, 10.0}, {24, 10.0}, {1, 10.0}, {2, 10.0}, {3, 10.0}, {4, 10.0}}}}},
      {"before the prior year: year 2 from its month", 1000, date(12, 1, 3), 'C', 1.25,
       {{1000,
         {{36, -1.25}, {13, -1.25}, {14, -1.25}, {15, -1.25}, {16, -1.25}, {17, -1.25}, {18, -1.25}, {19, -1.25},
          {20, -1.25}, {21, -1.25}, {22, -1.25}, {23, -1.25}, {24, -1.25}, {1, -1.25}, {2, -1.25}, {3, -1.25},
          {4, -1.25}}}}},
      {"older than that still goes to year 2", 1000, date(6, 1, 1), 'D', 3.0,
       {{1000, {{30, 3.0}, {31, 3.0}, {32, 3.0}, {33, 3.0}, {34, 3.0}, {35, 3.0}, {36, 3.0}, {13, 3.0}, {14, 3.0},
                {15, 3.0}, {16, 3.0}, {17, 3.0}, {18, 3.0}, {19, 3.0}, {20, 3.0}, {21, 3.0}, {22, 3.0}, {23, 3.0},
                {24, 3.0}, {1, 3.0}, {2, 3.0}, {3, 3.0}, {4, 3.0}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases pile up on the same accounts, so each is measured against a snapshot taken just
    // before it.
    const auto before = allBalances();
    ASSERT_EQ(add(c.acct, c.when, c.dbcr, c.amt), 1);
    const auto after = allBalances();
    // Walks all 36 balances of all five accounts, not just the listed ones, so a posting that
    // strays to another month or account fails too.
    for (const auto& [acct, b] : before) {
      for (int i = 1; i <= 36; ++i) {
        double expected = 0.0;
        auto a = c.changes.find(acct);
        // A balance the case does not list must not move: its expected change stays 0.
        if (a != c.changes.end() && a->second.count(i) != 0) expected = a->second.at(i);
        EXPECT_NEAR(after.at(acct)[i - 1] - b[i - 1], expected, 1e-9) << "account " << acct << " BALANCE" << i;
      }
    }
  }
}

TEST_F(GLFilesTest, MissingOrLockedAccountsLeaveEveryBalanceAndTheJournalAsTheyWere) {
  // Gives the ledger one entry and a balance that is not zero, so a refused posting that wiped
  // something would show.
  ASSERT_EQ(add(1000, date(4, 1, 5), 'D', 5.0), 1);
  const auto before = allBalances();
  const int entries = journalCount();
  // No such account.
  ui_.answerBox(IDOK);
  EXPECT_EQ(add(1234, date(4, 1, 5), 'D', 5.0), 0);
  // An income entry while the R account cannot be had.
  glContext().retainedAccountSeqNo = 99;
  ui_.answerBox(IDOK);
  EXPECT_EQ(add(4000, date(4, 1, 5), 'C', 5.0), 0);
  // Put back, since the postings below need the real R account again.
  glContext().retainedAccountSeqNo = 5;
  // The entry's account held by someone else (another file object here).
  {
    AccountFileObj holder(0);
    ASSERT_EQ(holder.searchAcct(2000), 1);
    int r = 0;
    // The lock belongs to holder, so the add below, working through its own file objects, cannot
    // get the account.
    ASSERT_TRUE(holder.lockRecord(0, &r, 0));
    ui_.answerReport(IDIGNORE);
    ui_.answerBox(IDOK);
    EXPECT_EQ(add(2000, date(4, 1, 5), 'D', 5.0), 0);
    holder.unlockRecord(0);
  }
  EXPECT_EQ(allBalances(), before);
  EXPECT_EQ(journalCount(), entries);
  // A change whose new account is missing changes nothing either.
  {
    JournalFileObj j(0);
    j.setIndex(1);
    ASSERT_EQ(j.stepRecord(CT_FIRST), 1);
    double other = 7777;
    // Changes the account in j's buffer only. The stored entry still names 1000, which is why the
    // last check reads it through a new object.
    std::memcpy(j.jrnlRec()->buffer() + journalFileDef().getFldOffset("ACCT"), &other, 8);
    ui_.answerBox(IDOK);
    EXPECT_EQ(j.updateEntry(), 0);
  }
  EXPECT_EQ(allBalances(), before);
  JournalFileObj j(0);
  j.setIndex(1);
  ASSERT_EQ(j.stepRecord(CT_FIRST), 1);
  EXPECT_EQ(j.jrnlRec()->values().acct, 1000.0);
}

TEST_F(GLFilesTest, ChangesPostTheDifferenceAndTrailThem) {
  ASSERT_EQ(add(1000, date(4, 1, 5), 'D', 10.0), 1);
  JournalFileObj j(0);
  j.setIndex(1);
  ASSERT_EQ(j.stepRecord(CT_FIRST), 1);
  // Kept to check that the trail's RECNO holds the sequence number of the journal entry.
  const int32_t s = j.getCurrSeqNo();
  j.jrnlRec()->fldRef("DESC").setFromStr("new words");
  const auto before = allBalances();
  ASSERT_EQ(j.updateEntry(), 1);
  // Only the description changed, so the amounts to post cancel out and no balance moves.
  EXPECT_EQ(allBalances(), before);
  double amt = 12.5;
  std::memcpy(j.jrnlRec()->buffer() + journalFileDef().getFldOffset("AMT"), &amt, 8);
  ASSERT_EQ(j.updateEntry(), 1);
  // The entry went from 10.00 to 12.50, so only 2.50 is added to BALANCE4.
  EXPECT_NEAR(balances(1000)[3] - before.at(1000)[3], 2.5, 1e-9);
  // Add, then two changes by the same user: the "A" record follows.
  const auto t = trail();
  // One record for the add and two for each change, the new values before the old: 1 + 2 + 2 = 5.
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].mode, 'A');
  EXPECT_EQ(t[0].recno, s);
  EXPECT_EQ(t[0].desc, "new words");  // took the latest values
  EXPECT_DOUBLE_EQ(t[0].amt, 12.5);
  EXPECT_EQ(t[0].acctName, "Cash");
  EXPECT_EQ(t[1].mode, 'C');
  EXPECT_EQ(t[1].desc, "new words");
  EXPECT_EQ(t[2].mode, 'C');  // 'O' stored as 'C'
  EXPECT_EQ(t[2].desc, "entry");
  EXPECT_DOUBLE_EQ(t[3].amt, 12.5);
  EXPECT_DOUBLE_EQ(t[4].amt, 10.0);
}

TEST_F(GLFilesTest, TrailSequencesPerUser) {
  ASSERT_EQ(add(1000, date(4, 1, 5), 'D', 10.0), 1);
  {
    // The change has to come from a different user than the add; the same user's change would have
    // altered the "A" record instead.
    appState().currentUserId = "OTHER";
    JournalFileObj j(0);
    j.setIndex(1);
    ASSERT_EQ(j.stepRecord(CT_FIRST), 1);
    j.jrnlRec()->fldRef("DESC").setFromStr("by other");
    ASSERT_EQ(j.updateEntry(), 1);
    // The deletion below must run as the user who added the entry, as its effect on the "A" record
    // is checked.
    appState().currentUserId = "VRCONV15";
  }
  auto t = trail();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].desc, "entry");  // U's "A" record as it was
  EXPECT_EQ(t[1].user, "OTHER   ");
  EXPECT_EQ(t[2].user, "OTHER   ");
  {
    JournalFileObj j(0);
    j.setIndex(1);
    ASSERT_EQ(j.stepRecord(CT_FIRST), 1);
    ASSERT_EQ(j.deleteRecord(), 1);
  }
  t = trail();
  ASSERT_EQ(t.size(), 4u);
  // Deleting does not remove the "A" record: its amount becomes 0 and AX_SEQNO -1, while a new "D"
  // record keeps the 10.00.
  EXPECT_DOUBLE_EQ(t[0].amt, 0.0);
  EXPECT_EQ(t[0].axSeqNo, -1);
  EXPECT_EQ(t[3].mode, 'D');
  EXPECT_DOUBLE_EQ(t[3].amt, 10.0);
  EXPECT_EQ(balances(1000), Balances{});
}

TEST_F(GLFilesTest, ABatchIsNumberedByItsFirstEntry) {
  JournalFileObj j(0);
  // Starts a new batch. All three entries must go through this one object, which carries the batch
  // number from one add to the next.
  j.batchNo = 0;
  std::vector<int32_t> seqs;
  for (int i = 0; i < 3; ++i) {
    fill(j, 1000, date(4, 1, 5), 'D', 1.0);
    ASSERT_EQ(j.addRecord(), 1);
    seqs.push_back(j.getCurrSeqNo());
  }
  j.setIndex(1);
  int n = 0;
  for (int r = j.stepRecord(CT_FIRST); r == 1; r = j.stepRecord(CT_NEXT), ++n) {
    int32_t batch = 0;
    std::memcpy(&batch, j.jrnlRec()->buffer() + journalFileDef().getFldOffset("BATCH"), 4);
    EXPECT_EQ(batch, seqs[0]);
    EXPECT_EQ(std::string(j.jrnlRec()->fldRef("USER_ID").cvtToStr()), "VRCONV15");
  }
  EXPECT_EQ(n, 3);
}

TEST_F(GLFilesTest, EditsMergeOtherUsersBalances) {
  AccountFileObj mine(0);
  // Reads the record before the other posting, so this buffer still has 0.00 in BALANCE4. Writing
  // it back whole would lose the 40.00.
  ASSERT_EQ(mine.searchAcct(1000), 1);
  // Someone posts meanwhile.
  ASSERT_EQ(add(1000, date(4, 1, 5), 'D', 40.0), 1);
  // My edit: description and +5.00 on BALANCE1.
  mine.acctRec()->fldRef("DESC").setFromStr("Cash at bank");
  mine.acctRec()->balance(1, 5.0);
  // Applies only what this edit changed: BALANCE1 goes from 0 to 5, and BALANCE4, not touched
  // here, keeps the stored 40.
  ASSERT_EQ(mine.updateEditRecord(), 1);
  const Balances b = balances(1000);
  EXPECT_DOUBLE_EQ(b[0], 5.0);
  EXPECT_DOUBLE_EQ(b[3], 40.0);  // kept
  AccountFileObj check(0);
  ASSERT_EQ(check.searchAcct(1000), 1);
  EXPECT_EQ(std::string(check.acctRec()->fldRef("DESC").cvtToStr()), "Cash at bank");
}

TEST_F(GLFilesTest, DeletingAnAccountTakesItsEntriesBackAndClearsTheRetainedAccount) {
  EXPECT_EQ(glContext().retainedAccountSeqNo, 5);
  ASSERT_EQ(add(4000, date(4, 1, 5), 'C', 30.0), 1);
  ASSERT_EQ(add(4000, date(3, 1, 5), 'C', 20.0), 1);
  ASSERT_EQ(add(1000, date(3, 1, 5), 'D', 20.0), 1);
  // April holds both income entries, 30 + 20, because the March one runs on to the current period.
  // The debit to 1000 does not reach the R account.
  EXPECT_NEAR(balances(3000)[3], 50.0, 1e-9);
  {
    AccountFileObj f(0);
    ASSERT_EQ(f.searchAcct(4000), 1);
    ASSERT_EQ(f.deleteRecord(), 1);
  }
  // The two entries of account 4000 went with it; the one on 1000 remains.
  EXPECT_EQ(journalCount(), 1);
  EXPECT_EQ(balances(3000), Balances{});
  const auto t = trail();
  int deletes = 0;
  for (const Verif& v : t) deletes += v.mode == 'D' ? 1 : 0;
  EXPECT_EQ(deletes, 2);
  {
    AccountFileObj f(0);
    ASSERT_EQ(f.searchAcct(3000), 1);
    ASSERT_EQ(f.deleteRecord(), 1);
  }
  EXPECT_EQ(glContext().retainedAccountSeqNo, 0);
  std::ifstream in("k5log.dat", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(log.size(), 52u);
  // The log holds the R account's sequence number in these four bytes, so they must be cleared
  // along with the one in the context.
  EXPECT_EQ(log.substr(24, 4), std::string(4, '\0'));
}

// The bad-record check's questions: an account number the format cannot
// hold is bad; the deletion is logged with the number.
TEST_F(GLFilesTest, BadRecordQuestionsOfBothFiles) {
  AccountFileObj accounts(0);
  ASSERT_EQ(accounts.searchAcct(1000), 1);
  EXPECT_EQ(accounts.delBadData(1, nullptr), 1);
  EXPECT_EQ(accounts.delBadData(2, nullptr), 0);
  EXPECT_EQ(accounts.delBadData(4, nullptr), 0);
  // Changes the buffer only: the question is asked about the record in memory, and the stored
  // account stays as it was.
  accounts.acctRec()->acct(1000.125);  // three decimals: not a number of format 8.2
  EXPECT_EQ(accounts.delBadData(2, nullptr), 1);
  TempDir logDir;
  const std::string path = (logDir.path() / "bad.log").string();
  std::FILE* log = std::fopen(path.c_str(), "w");
  ASSERT_NE(log, nullptr);
  // The log line prints the number from the buffer, so the valid one has to be back first.
  accounts.acctRec()->acct(1000);
  EXPECT_EQ(accounts.delBadData(3, log), 1);
  JournalFileObj journal(0);
  // Never added to the file; the filled buffer is enough for the questions.
  fill(journal, 2000, date(4, 2, 5), 'D', 1.0);
  EXPECT_EQ(journal.delBadData(2, nullptr), 0);
  EXPECT_EQ(journal.delBadData(3, log), 1);
  // Must come before the file is read, or the lines may still sit in the stream's buffer.
  std::fclose(log);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "KLD Account File: Invalid Record has been deleted.  Account ID =       1000.00\n"
            "KLD Journal File: Invalid Record has been deleted.  Account ID =       2000.00\n");
}

}  // namespace
}  // namespace vr::test
