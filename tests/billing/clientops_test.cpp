// The billing client file's add, change and mirror operations on real files:
// defaults of a new client, its side files (bill-to, notes, trust links,
// rule sharing link), counters from surviving transactions, the opening
// receivable records to the cent, the mirror copy's rules against a small
// case-management layout of the test, the validity test and the trust
// master's alpha-search hook.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "billing/xbclient.h"
#include "billing/xbdep.h"
#include "billing/xbempl.h"
#include "billing/xbfld.h"
#include "billing/xbnote.h"
#include "billing/xbtran.h"
#include "billing_fixture.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrstring.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrfsync.h"
#include "data/vrseccache.h"

namespace vr::test {
namespace {

// A raw pointer into the record buffer. The typed readers below build on it, so they show the
// current record and need the field's true width: i16 for short fields, i32 for dates and
// counters, dbl for amounts.
uint8_t* at(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
void setText(CtRecObj& r, const char* f, const std::string& v) { r.fldRef(f).setFromStr(v.c_str()); }
std::string textOf(CtRecObj& r, const char* f) { return r.fldRef(f).cvtToStr(); }
double dbl(CtRecObj& r, const char* f) { return loadDoubleLE(at(r, f)); }
int16_t i16(CtRecObj& r, const char* f) { return loadI16(at(r, f)); }
int32_t i32(CtRecObj& r, const char* f) { return loadI32(at(r, f)); }
std::string rawId(CtRecObj& r) { return trimWhite(reinterpret_cast<const char*>(at(r, "CLIENT_ID"))); }

// The case-management side of a client: the partner's names, mirrored.
class CaseDef : public FileDefObj {
 public:
  // The names match the billing client's, and the fields carry FLD_MIRRORED, so the mirror copy
  // takes them over between the two layouts.
  void addFieldsIndexes() override {
    addXBField(*this, "CLIENT_ID", "Client", FT_CLIENT_ID, 0, 0, FLD_MIRRORED);
    addXBField(*this, "STATE", "State", FT_ALPHA, 4, 0, FLD_MIRRORED);
    // At 200 this is longer than the client's own field. The address rule in MirrorCopyRules
    // depends on that difference.
    addXBField(*this, "EMAIL_ADDRESS", "E-mail", FT_ALPHA, 200, 0, FLD_MIRRORED);
    addXBField(*this, "TASK_BASED_BILLING", "Task", FT_BOOLEAN, 0, 0, FLD_MIRRORED);
    addXBField(*this, "INACTIVE", "Inactive", FT_BOOLEAN, 0, 0, FLD_MIRRORED);
    addXBField(*this, "NAME", "Name", FT_ALPHA, 51, 0, FLD_MIRRORED);
    addNewIndex(1, "");
    // The segment call names no index, so it has to follow the addNewIndex call that it belongs
    // to.
    addNewIndexSegment("CLIENT_ID", 0, 0);
  }
};

// A case with the partner's own field names.
class CaseRecDef : public FileDefObj {
 public:
  // Here just the client number is flagged as mirrored. The category, the timekeepers and the
  // opening date get their values from newRecord and not from the flag.
  void addFieldsIndexes() override {
    addXBField(*this, "Client_ID", "Client", FT_CLIENT_ID, 0, 0, FLD_MIRRORED);
    addXBField(*this, "Category", "Category", FT_SHORT);
    addXBField(*this, "Prim_Tkpr", "Prim", FT_SHORT);
    addXBField(*this, "Sec_Tkpr", "Sec", FT_SHORT);
    addXBField(*this, "Orig_Tkpr", "Orig", FT_SHORT);
    addXBField(*this, "Date_Open", "Open", FT_DATE);
    addNewIndex(1, "");
    addNewIndexSegment("Client_ID", 0, 0);
  }
};

class ClientOpsTest : public BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    // The user id is shared application state. It is kept here and put back in TearDown, because
    // some tests switch to another user.
    savedUser_ = appState().currentUserId;
    appState().currentUserId = "VRCONV15";
    EmplFileObj empl(0);
    empl.recObj->initializeRecord();
    // Employee 4 is the one employee on file, and the number that a new client without a primary
    // timekeeper is expected to receive.
    storeI16(at(*empl.recObj, "EMPL"), 4);
    ASSERT_EQ(empl.CtFileObj::addRecordPF(), 1);
    client_ = std::make_unique<ClientFileObj>(0);
    // The definition must be built before a record object can be made on it.
    caseDef_.staticFileInit();
  }
  void TearDown() override {
    client_.reset();
    appState().currentUserId = savedUser_;
    setTrustAlphaSearchFix(nullptr);
    BillingTest::TearDown();
  }
  // Returns the client file's own record, not a copy. Two references from two calls are the same
  // object, and a second call wipes what the first one set. Nothing is stored until the test adds
  // it.
  ClientRecObj& fresh(const char* id) {
    ClientRecObj& c = *client_->clientRec();
    c.initializeRecord();
    setText(c, "CLIENT_ID", id);
    setText(c, "NAME", std::string("Client ") + id);
    return c;
  }
  template <class F>
  static std::vector<std::string> rows(F& f, std::string (*row)(CtRecObj&)) {
    // Each record becomes one text, so a test can compare a whole file with a list, including its
    // order and any extra record.
    std::vector<std::string> out;
    f.setIndex(0);
    for (int s = f.stepRecord(CT_FIRST); s == 1; s = f.stepRecord(CT_NEXT)) out.push_back(row(*f.recObj));
    return out;
  }
  std::unique_ptr<ClientFileObj> client_;
  CaseDef caseDef_;
  std::string savedUser_;
};

TEST_F(ClientOpsTest, NewClientDefaultsAndSideFiles) {
  ClientRecObj& c = fresh("100.01");
  // A primary timekeeper of 0 is replaced by 4 on adding, while the secondary 5, being set, is
  // kept.
  storeI16(at(c, "PRIM_TKPR"), 0);
  storeI16(at(c, "SEC_TKPR"), 5);
  *at(c, "INACTIVE") = 0xFF;
  *at(c, "BILL_TO_CODE") = 'Y';
  c.billTo[0] = "Payer Inc";
  c.noteText[ClientRecObj::NOTE_N] = "A note";
  // The array index is the bank number. Banks 0 and 98 get a link record, which covers both the
  // first entry and a high one. The 0.000001 for bank 7 counts as nothing and gets none.
  c.trustAmount[0] = 5.0;
  c.trustAmount[98] = 1.0;
  c.trustAmount[7] = 0.000001;
  ASSERT_EQ(client_->addRecordPF(), 1);
  ASSERT_EQ(client_->searchMain("100.01"), 1);
  EXPECT_EQ(i16(*client_->recObj, "PRIM_TKPR"), 4);
  EXPECT_EQ(i16(*client_->recObj, "SEC_TKPR"), 5);
  EXPECT_EQ(*at(*client_->recObj, "INACTIVE"), 0);
  DateObject today;
  today.setToCurrent();
  // The opening date was not set by the test, so the add must have filled in today.
  EXPECT_EQ(i32(*client_->recObj, "DATE_OPEN"), today.value());
  BilltoFileObj b(nullptr, 0);
  ASSERT_EQ(b.searchBillto(reinterpret_cast<const char*>(at(*client_->recObj, "CLIENT_ID"))), 1);
  EXPECT_EQ(textOf(*b.recObj, "NAME"), "Payer Inc");
  NoteFileObj notes(nullptr, 0);
  EXPECT_EQ(notes.recordCount(), 1);  // only the non-empty text
  ClientTrustFileObj trust(nullptr, 0);
  EXPECT_EQ(rows(trust, [](CtRecObj& r) { return std::to_string(loadI16(at(r, "BANK"))); }),
            (std::vector<std::string>{"0", "98"}));
  EXPECT_FALSE(client_->isRecordLockedNow());  // unlocked at the end
  // "N": no bill-to record.
  ClientRecObj& d = fresh("200.02");
  *at(d, "BILL_TO_CODE") = 'N';
  // The count stays at 1, the record of the first client, so code N really suppresses the bill-to
  // record.
  ASSERT_EQ(client_->addRecordPF(), 1);
  EXPECT_EQ(b.recordCount(), 1);
  // The same number again is refused, nothing else written.
  fresh("200.02");
  ui_.answerReport(IDIGNORE);
  // A duplicate number answers 0 and raises report 1340, so the caller has to check the answer.
  EXPECT_EQ(client_->addRecord(), 0);
  EXPECT_EQ(reportsOf(1340), 1);
}

TEST_F(ClientOpsTest, CountersContinueAfterSurvivingTransactions) {
  {
    FeeFileObj fees(nullptr, 0);
    PymtFileObj pymts(nullptr, 0);
    // The fees are stored before any client record exists, as if left behind by an earlier client
    // with the same number.
    for (int32_t n = 1; n <= 7; ++n) {
      fees.recObj->initializeRecord();
      setText(*fees.recObj, "CLIENT_ID", "100.01");
      storeI32(at(*fees.recObj, "REF_NUM"), n);
      ASSERT_EQ(fees.CtFileObj::addRecordPF(), 1);
    }
    pymts.recObj->initializeRecord();
    setText(*pymts.recObj, "CLIENT_ID", "100.01");
    // One payment with number 3: a counter that merely counted records would give 1, so the 3
    // expected below has to come from the number itself.
    storeI32(at(*pymts.recObj, "REF_NUM"), 3);
    ASSERT_EQ(pymts.CtFileObj::addRecordPF(), 1);
  }
  ClientRecObj& c = fresh("100.01");
  // There are no costs on file for this client, so the counter set here must come through
  // unchanged.
  storeI32(at(c, "COST_REFERENCE_NUM"), 11);
  ASSERT_EQ(client_->addRecordPF(), 1);
  ASSERT_EQ(client_->searchMain("100.01"), 1);
  EXPECT_EQ(i32(*client_->recObj, "FEE_REFERENCE_NUM"), 7);
  EXPECT_EQ(i32(*client_->recObj, "PYMT_REFERENCE_NUM"), 3);
  EXPECT_EQ(i32(*client_->recObj, "COST_REFERENCE_NUM"), 11);
}

TEST_F(ClientOpsTest, NotesAreRewrittenNeverDeleted) {
  ClientRecObj& c = fresh("100.01");
  ASSERT_EQ(client_->addRecordPF(), 1);
  NoteFileObj notes(nullptr, 0);
  EXPECT_EQ(notes.recordCount(), 0);  // four empty texts: nothing
  ASSERT_EQ(client_->searchMain("100.01"), 1);
  c.noteText[ClientRecObj::NOTE_N] = "First";
  client_->updateNotes();
  // An emptied text rewrites the stored record as empty. An empty text without a stored record
  // creates none, as the count of 0 above shows.
  c.noteText[ClientRecObj::NOTE_N].clear();
  client_->updateNotes();
  EXPECT_EQ(notes.recordCount(), 1);
  // Loads the texts from the file again, so the comparison is with what was stored.
  client_->readNotes();
  EXPECT_EQ(c.noteText[ClientRecObj::NOTE_N], "");
}

// One client's opening balances and the records that adding it should produce. The amounts go into
// the client record's opening fields. The three lists hold the ledger, the statement details and
// the payment allocations as text with two decimals.
struct RAScenario {
  const char* what;
  double fees, feeTax, exps, fin, lastFees, unapplied;
  int16_t feeTimekeeper;
  char numbering;
  std::vector<std::string> ledger;   // "S<type> fee/due" or "P<type> amount/left"
  std::vector<std::string> details;  // "type:amount/due"
  std::vector<std::string> allocs;   // "type:amount"
};

TEST_F(ClientOpsTest, OpeningReceivablesToTheCent) {
  // Fees still due are compared with the fees last billed. With 300 due of 500, one statement of
  // 500 has 300 open and a payment of 200 is fully used, with an allocation of 200. With 500 due
  // and 300 last billed, an earlier statement takes the other 200. A credit of 50 becomes a
  // payment with 50 left beside a zero statement.
  const RAScenario cases[] = {
      {"nothing", 0, 0, 0, 0, 0, 0, 0, 'F', {}, {}, {}},
      {"unapplied payment", 0, 0, 0, 0, 0, 100.0, 0, 'F', {"S  0.00/0.00", "PR 100.00/100.00"}, {}, {}},
      {"fee credit", -50.0, 0, 0, 0, 0, 0, 0, 'F', {"S  0.00/0.00", "PF 50.00/50.00"}, {}, {}},
      {"paid statement", 300.0, 0, 0, 0, 500.0, 0, 0, 'F', {"SP 500.00/300.00", "PF 200.00/0.00"}, {}, {"1:200.00"}},
      {"two statements", 500.0, 0, 0, 0, 300.0, 0, 6, 'F', {"S  200.00/200.00", "SP 300.00/300.00"}, {"6:200.00/200.00"},
       {}},
      {"finance charge alone", 0, 0, 0, -10.0, 0, 0, 0, 'F', {"S  0.00/0.00"}, {}, {}},
      {"fee timekeeper from the client", 80.0, 0, 20.0, 0, 0, 0, 0, 'F', {"S  80.00/80.00"},
       {"9:80.00/80.00", "1003:20.00/20.00"}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    axSettings().numberingLevel = c.numbering;
    // The seven cases use clients 100.01 to 106.01. Their records stay in the files, so the detail
    // and allocation walks below have to filter by client.
    const std::string id = std::to_string(100 + n) + ".01";
    ++n;
    ClientRecObj& r = fresh(id.c_str());
    // Used where a case gives no fee timekeeper: in the last case the 80.00 of fees is expected
    // under 9. The case with timekeeper 6 keeps its own.
    storeI16(at(r, "PRIM_TKPR"), 9);
    r.arDue[ClientRecObj::AR_FEES].setRaw(c.fees);
    r.arDue[ClientRecObj::AR_FEE_TAX].setRaw(c.feeTax);
    r.arDue[ClientRecObj::AR_EXPENSES].setRaw(c.exps);
    r.arDue[ClientRecObj::AR_FINCHG].setRaw(c.fin);
    r.arDue[ClientRecObj::AR_LAST_FEES].setRaw(c.lastFees);
    r.unappliedPayment.setRaw(c.unapplied);
    r.feeTimekeeper = c.feeTimekeeper;
    ASSERT_EQ(client_->addRecordPF(), 1);
    // The ledger file is opened on the client file and steps through the current client's records,
    // so the new client must be made current first.
    ASSERT_EQ(client_->searchMain(id.c_str()), 1);
    LedgerFileObj ledger(client_.get(), 0);
    std::vector<std::string> got;
    char line[96];
    ledger.setIndex(1);
    // The walk starts from an empty record, so nothing from an earlier use can affect where it
    // begins.
    ledger.clearRecord();
    int32_t firstSeq = 0;
    for (int s = ledger.stepByClient(CT_FIRST); s == 1; s = ledger.stepByClient(CT_NEXT)) {
      CtRecObj& l = *ledger.recObj;
      // Zero means not yet set. The first ledger record is the statement, and the payments and
      // allocations are checked against its number.
      if (firstSeq == 0) firstSeq = l.seqNo();
      // An ordinary statement has a blank type, so its line shows two blanks after the S. Payments
      // are told apart by their type: R for an unapplied payment, F for one from fees.
      if (*at(l, "RECORD_TYPE") == 'S')
        std::snprintf(line, sizeof line, "S%c %.2f/%.2f", *at(l, "STATEMENT_TYPE"), dbl(l, "FEE_AMOUNT"),
                      dbl(l, "FEE_AMOUNT_DUE"));
      else
        std::snprintf(line, sizeof line, "P%c %.2f/%.2f", *at(l, "PAYMENT_TYPE"), dbl(l, "PAYMENT_AMOUNT"),
                      dbl(l, "PAYMENT_LEFT"));
      got.push_back(line);
      if (*at(l, "RECORD_TYPE") == 'P') {
        EXPECT_EQ(i32(l, "STATEMENT_ID"), firstSeq);
      }
      // The ledger lines show fees and payments alone, so the finance charge is checked
      // separately. It keeps its sign: -10 stays on the statement and makes no payment.
      if (std::string(c.what) == "finance charge alone") {
        EXPECT_DOUBLE_EQ(dbl(l, "FINCHG_AMOUNT"), -10.0);
      }
    }
    EXPECT_EQ(got, c.ledger);
    StmtDetailFileObj detail(nullptr, 0);
    std::vector<std::string> details;
    detail.setIndex(0);
    for (int s = detail.stepRecord(CT_FIRST); s == 1; s = detail.stepRecord(CT_NEXT)) {
      // This walk covers the whole file, including the clients of earlier cases.
      if (rawId(*detail.recObj) != id) continue;
      std::snprintf(line, sizeof line, "%d:%.2f/%.2f", i16(*detail.recObj, "RECORD_TYPE"),
                    dbl(*detail.recObj, "AMOUNT"), dbl(*detail.recObj, "AMOUNT_DUE"));
      details.push_back(line);
    }
    EXPECT_EQ(details, c.details);
    LedgerAllocFileObj alloc(static_cast<CtFileObj*>(client_.get()), 0);
    std::vector<std::string> allocs;
    alloc.setIndex(0);
    for (int s = alloc.stepRecord(CT_FIRST); s == 1; s = alloc.stepRecord(CT_NEXT)) {
      if (rawId(*alloc.recObj) != id) continue;
      std::snprintf(line, sizeof line, "%d:%.2f", i16(*alloc.recObj, "RECORD_TYPE"), dbl(*alloc.recObj, "AMOUNT"));
      allocs.push_back(line);
      // The allocation must point to the statement that the payment was applied to, here the first
      // record of the ledger.
      EXPECT_EQ(i32(*alloc.recObj, "APPLYTO_SEQNO"), firstSeq);
    }
    EXPECT_EQ(allocs, c.allocs);
  }
  // Numbering by client: the two statements are 1 and 2, the client's
  // STATEMENT_NUM 2.
  axSettings().numberingLevel = 'C';
  ClientRecObj& r = fresh("300.03");
  r.arDue[ClientRecObj::AR_FEES].setRaw(500.0);
  r.arDue[ClientRecObj::AR_LAST_FEES].setRaw(300.0);
  // With numbering by client this value is not taken up: the statements of 200 and 300 are
  // numbered 1 and 2, and the client's counter ends at 2 instead of 40.
  r.statementNumber = 40;
  ASSERT_EQ(client_->addRecordPF(), 1);
  ASSERT_EQ(client_->searchMain("300.03"), 1);
  EXPECT_EQ(i32(*client_->recObj, "STATEMENT_NUM"), 2);
  LedgerFileObj ledger(client_.get(), 0);
  std::vector<int32_t> numbers;
  ledger.setIndex(1);
  ledger.clearRecord();
  for (int s = ledger.stepByClient(CT_FIRST); s == 1; s = ledger.stepByClient(CT_NEXT))
    numbers.push_back(i32(*ledger.recObj, "STATEMENT_NUMBER"));
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2}));
}

TEST_F(ClientOpsTest, MirrorCopyRules) {
  fresh("100.01");
  ASSERT_EQ(client_->addRecordPF(), 1);
  {
    // One split record puts 100.01 on the main side and 200.02 on the split side, so the inactive
    // rule can be tried from both.
    SplitFileObj split(nullptr, 0);
    split.recObj->initializeRecord();
    setText(*split.recObj, "MAIN_CLIENT_ID", "100.01");
    setText(*split.recObj, "SPLIT_CLIENT_ID", "200.02");
    ASSERT_EQ(split.CtFileObj::addRecordPF(), 1);
  }
  // Three rules are tried. A state is raised to capitals. Task-based billing is refused for a
  // client with progress billing. A client on either side of a split cannot be made inactive,
  // while 300.03, which has no split, can.
  const struct {
    const char* what;
    const char* client;
    bool progress;
    const char* state;
    const char* task;
    const char* inactive;
    const char* wantState;
    const char* wantTask;
    const char* wantInactive;
  } cases[] = {
      {"state raised", "300.03", false, "tx", "N", "N", "TX", "N", "N"},
      {"task-based with progress billing", "300.03", true, "TX", "Y", "N", "TX", "N", "N"},
      {"task-based", "300.03", false, "TX", "Y", "N", "TX", "Y", "N"},
      {"main client of a split", "100.01", false, "TX", "N", "Y", "TX", "N", "N"},
      {"split client", "200.02", false, "TX", "N", "Y", "TX", "N", "N"},
      {"no split", "300.03", false, "TX", "N", "Y", "TX", "N", "Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientRecObj& target = fresh(c.client);
    *at(target, "PROGRESS_BILLING") = c.progress ? 1 : 0;
    *at(target, "INACTIVE") = 0;
    // A record without a file behind it is enough, since the copy works from one record's fields
    // to the other's.
    CtRecObj partner(&caseDef_);
    partner.initializeRecord();
    setText(partner, "CLIENT_ID", c.client);
    setText(partner, "STATE", c.state);
    setText(partner, "TASK_BASED_BILLING", c.task);
    setText(partner, "INACTIVE", c.inactive);
    // The target comes first and the source second. Here the values go from case management to
    // billing, and further down the other way.
    client_->moveMirrorFlds(&target, &partner);
    EXPECT_EQ(textOf(target, "STATE"), c.wantState);
    EXPECT_EQ(textOf(partner, "STATE"), c.wantState);  // changed in place in both
    EXPECT_EQ(textOf(target, "TASK_BASED_BILLING"), c.wantTask);
    EXPECT_EQ(textOf(target, "INACTIVE"), c.wantInactive);
  }
  // A longer address kept in the mirror survives a client whose 100
  // characters are its beginning.
  std::string longAddress(120, 'a');
  longAddress.append("@example.com");
  ClientRecObj& source = fresh("300.03");
  // The stored address is 120 letters plus 12 characters, 132 in all. The client holds the first
  // 100, which match its beginning, so copying must not cut the partner's address short.
  source.fldRef("EMAIL_ADDRESS").setFromStr(longAddress.substr(0, 100).c_str());
  CtRecObj partner(&caseDef_);
  partner.initializeRecord();
  setText(partner, "EMAIL_ADDRESS", longAddress);
  client_->moveMirrorFlds(&partner, &source);
  EXPECT_EQ(textOf(partner, "EMAIL_ADDRESS"), longAddress);
  // This text is not the beginning of the stored address, so it is a real change and replaces it.
  source.fldRef("EMAIL_ADDRESS").setFromStr("other@example.com");
  client_->moveMirrorFlds(&partner, &source);
  EXPECT_EQ(textOf(partner, "EMAIL_ADDRESS"), "other@example.com");
}

TEST_F(ClientOpsTest, SecureClientsAndBadData) {
  ClientRecObj& c = fresh("100.01");
  *at(c, "SECURE_CLIENT") = 1;
  ASSERT_EQ(client_->addRecordPF(), 1);
  SecureClientCache cache([] { return uint64_t{1}; });
  SecureClientCache* saved = xbSecureClientCache();
  // The accessor gives a reference to the pointer, so this puts the test's cache in place. The
  // cache is a local, and the earlier pointer has to be back before it goes out of scope.
  xbSecureClientCache() = &cache;
  const int savedAccess = appState().allRecordAccess;
  // With access to all records switched on, the cache would not decide anything, as the last
  // search shows.
  appState().allRecordAccess = 0;
  ASSERT_EQ(client_->searchMain("100.01"), 0);  // skipped: nobody may see it
  // The entry pairs one client with one user: the search then succeeds for that user and fails
  // again for CLERK.
  cache.addValidClient(reinterpret_cast<const char*>(at(c, "CLIENT_ID")), "VRCONV15");
  EXPECT_EQ(client_->searchMain("100.01"), 1);
  appState().currentUserId = "CLERK";
  EXPECT_EQ(client_->searchMain("100.01"), 0);
  appState().allRecordAccess = 1;
  EXPECT_EQ(client_->searchMain("100.01"), 1);
  appState().allRecordAccess = savedAccess;
  xbSecureClientCache() = saved;
  EXPECT_EQ(client_->delBadData(3, nullptr), 1);
  EXPECT_EQ(client_->delBadData(1, nullptr), 1);
  EXPECT_EQ(client_->delBadData(2, nullptr), 0);
}

int g_alphaCalls = 0;
std::string g_alpha;
// Takes the place of the trust master and keeps the number of calls and the last text.
int recordAlpha(const std::string&, const std::string& alpha) {
  ++g_alphaCalls;
  g_alpha = alpha;
  return 2;
}

TEST_F(ClientOpsTest, ChangedAlphaSearchReachesTheTrustMaster) {
  setTrustAlphaSearchFix(recordAlpha);
  fresh("100.01");
  setText(*client_->recObj, "ALPHA_SEARCH", "ACME");
  ASSERT_EQ(client_->addRecordPF(), 1);
  // The first pass runs without product 5 and expects no call even for a changed text. The second
  // runs with it and expects exactly one.
  for (bool trust : {false, true}) {
    SCOPED_TRACE(trust);
    install(5, trust);
    g_alphaCalls = 0;
    ASSERT_EQ(client_->searchMain("100.01"), 1);
    // The lock is held over both updates and let go after the second.
    ASSERT_EQ(client_->lockRecord(0, nullptr, 0), 1);
    setText(*client_->recObj, "NAME", "Renamed");
    ASSERT_EQ(client_->updateRecord(), 1);
    EXPECT_EQ(g_alphaCalls, 0);  // the alpha search did not change
    // The first pass leaves ACME1 on file, so the second needs a different text. Storing ACME1
    // again would be no change and cause no call.
    setText(*client_->recObj, "ALPHA_SEARCH", trust ? "ACME2" : "ACME1");
    ASSERT_EQ(client_->updateRecord(), 1);
    client_->unlockRecord(0);
    EXPECT_EQ(g_alphaCalls, trust ? 1 : 0);
    if (trust) {
      EXPECT_EQ(g_alpha, "ACME2");
    }
  }
}

TEST_F(ClientOpsTest, NewMatterFromCaseManagementTakesTheLastMattersValues) {
  ClientRecObj& last = fresh("100.01");
  setText(last, "ALPHA_SEARCH", "ACME");
  storeI16(at(last, "PRIM_TKPR"), 4);
  storeI16(at(last, "CATEGORY"), 3);
  ASSERT_EQ(client_->addRecordPF(), 1);
  {
    // The rate record belongs to the last matter and also marks it as sharing another client's
    // table, so both the rate and the link can be followed to the new matter.
    ClntRateFileObj rates(nullptr, 0);
    rates.recObj->initializeRecord();
    setText(*rates.recObj, "CLIENT_ID", "100.01");
    storeI16(at(*rates.recObj, "TIMEKEEPER"), 4);
    storeDoubleLE(at(*rates.recObj, "RATE"), 210.0);
    *at(*rates.recObj, "SHARED_SWITCH") = 1;  // the matter shares client 900.01's table
    setText(*rates.recObj, "SHARED_CLIENT_ID", "900.01");
    ASSERT_EQ(rates.CtFileObj::addRecordPF(), 1);
  }
  CaseRecDef def;
  def.staticFileInit();
  CtRecObj kase(&def);
  kase.initializeRecord();
  // The same client part with the next matter number, so 100.01 is the last matter to take values
  // from.
  setText(kase, "Client_ID", "100.02");
  // The values flow both ways: the new client takes those of the last matter, and the case record
  // passed in has its empty fields filled from the result.
  ASSERT_EQ(client_->newRecord(&kase), 1);
  // This is the client file's own record, so it has to be checked before the next newRecord call
  // below overwrites it.
  ClientRecObj& made = *client_->clientRec();
  EXPECT_EQ(rawId(made), "100.02");
  EXPECT_EQ(textOf(made, "NAME"), "Client 100.01");
  EXPECT_EQ(textOf(made, "ALPHA_SEARCH"), "ACME");
  EXPECT_EQ(i16(made, "PRIM_TKPR"), 4);
  // The case takes the billing values it lacked.
  EXPECT_EQ(textOf(kase, "Prim_Tkpr"), "4");
  EXPECT_EQ(textOf(kase, "Category"), "3");
  EXPECT_NE(textOf(kase, "Date_Open"), "");
  EXPECT_EQ(trimWhite(made.shareRateClient.c_str()), "900.01");
  // The last matter's sharing record, stored for the new matter.
  ClntRateFileObj rates(nullptr, 0);
  // The expected list depends on this index putting the matters in client order.
  rates.setIndex(1);
  std::vector<std::string> got;
  for (int s = rates.stepRecord(CT_FIRST); s == 1; s = rates.stepRecord(CT_NEXT))
    got.push_back(rawId(*rates.recObj) + "/" + std::to_string(static_cast<int>(dbl(*rates.recObj, "RATE"))));
  EXPECT_EQ(got, (std::vector<std::string>{"100.01/210", "100.02/210"}));
  // A client of its own: the settings' defaults.
  CtRecObj other(&def);
  other.initializeRecord();
  // No earlier matter exists for this client part, so nothing may be carried over. The empty name
  // also shows that nothing is left from the record made just before.
  setText(other, "Client_ID", "700.01");
  ASSERT_EQ(client_->newRecord(&other), 1);
  EXPECT_EQ(rawId(*client_->recObj), "700.01");
  EXPECT_EQ(textOf(*client_->recObj, "NAME"), "");
}

}  // namespace
}  // namespace vr::test
