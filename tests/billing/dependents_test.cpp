// The billing files whose records belong to a client or to a ledger record:
// reference numbers, steps, the ledger delete cascade, trust links, rate
// searches, the pre-bill tracking dummy record, the invalid-record check and
// the field and record checks, on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "billing/xbclient.h"
#include "billing/xbdep.h"
#include "billing_fixture.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrmemo.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

// Gives the client number in the form the files keep it, for searches that take a stored id. The
// answer of isValidClntStr() is not looked at, so pass well-formed numbers only. Callers use
// c_str() on the temporary inside one call expression, which keeps it alive just long enough.
std::string storedId(const char* text) {
  ClientIdObject id;
  id.isValidClntStr(text, ClientIdObject::kStore);
  char out[ClientIdObject::kIdLen] = {};
  id.copyId(out);
  return std::string(out);
}
// Goes through the field's own text conversion, so the value ends up as the field stores it. Tests
// that need a malformed value copy bytes into the buffer instead.
void set(CtRecObj& r, const char* field, const std::string& value) { r.fldRef(field).setFromStr(value.c_str()); }
std::string text(CtRecObj& r, const char* field) { return r.fldRef(field).cvtToStr(); }
// Reads the record buffer at the field's offset, without the field object. The caller must pick
// i32 or i16 to match the field's real width, since nothing here checks it.
int32_t i32(CtRecObj& r, const char* field) { return loadI32(r.buffer() + r.getFileDef()->getFldOffset(field)); }
int16_t i16(CtRecObj& r, const char* field) { return loadI16(r.buffer() + r.getFileDef()->getFldOffset(field)); }

// Starts each test with clients 100.01 and 200.02 on file and client_ open on them. Dependent file
// objects are built on client_ and work for whichever client it is positioned on, so tests call
// onClient() first.
class DependentsTest : public BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    client_ = std::make_unique<ClientFileObj>(0);
    for (const char* id : {"100.01", "200.02"}) {
      client_->clientRec()->initializeRecord();
      set(*client_->recObj, "CLIENT_ID", id);
      set(*client_->recObj, "NAME", std::string("Client ") + id);
      // The qualified call runs the base class's add directly, bypassing virtual dispatch. Tests
      // below use the same form to place records without the extra work of a file's own add.
      ASSERT_EQ(client_->CtFileObj::addRecordPF(), 1);
    }
  }
  // client_ is released before the base fixture tears down, so no file object outlives the set-up
  // it was opened in.
  void TearDown() override {
    client_.reset();
    BillingTest::TearDown();
  }
  // A failed ASSERT leaves only this helper, not the calling test, which would carry on with the
  // client record that was current before.
  void onClient(const char* id) { ASSERT_EQ(client_->searchMain(id), 1); }
  // Rereads the client first, so the number comes from the file and not from an older copy in the
  // buffer. It also leaves the buffer fresh for a test that goes on to change and update the
  // record.
  int32_t ledgerCounter() {
    client_->readRecord();
    return i32(*client_->recObj, "LEDG_REFERENCE_NUM");
  }
  // Adds a ledger record for the current client.
  int addLedger(LedgerFileObj& l, const char* id, std::vector<std::pair<int, double>> trust = {}) {
    // No reference number is set here: the ledger's own addRecordPF(), called unqualified below,
    // draws it from the client's counter and writes the trust links from trustAmount.
    l.recObj->initializeRecord();
    set(*l.recObj, "CLIENT_ID", id);
    for (double& a : l.ledgerRec()->trustAmount) a = 0.0;  // the table is the caller's to fill
    // Bank numbers index the table directly and are not checked, so they must lie within it. The
    // highest one used here is 99.
    for (auto [bank, amount] : trust) l.ledgerRec()->trustAmount[bank] = amount;
    return l.addRecordPF();
  }
  // Records of a file (all of them, in index 1 order) as "client/number".
  template <class F>
  std::vector<std::string> rows(F& f, const char* numberField) {
    // Walks the whole file through index 1, so the result also shows that index's order. The walk
    // leaves index 1 selected and overwrites the record buffer. Any step answer other than 1 ends
    // it.
    std::vector<std::string> out;
    f.setIndex(1);
    for (int s = f.stepRecord(CT_FIRST); s == 1; s = f.stepRecord(CT_NEXT))
      out.push_back(text(*f.recObj, "CLIENT_ID") + "/" + std::to_string(i32(*f.recObj, numberField)));
    return out;
  }
  std::unique_ptr<ClientFileObj> client_;
};

// ---- the ledger ------------------------------------------------------------------------

TEST_F(DependentsTest, LedgerNumbersFollowTheClientCounter) {
  onClient("100.01");
  LedgerFileObj l(client_.get(), 0);
  EXPECT_EQ(l.stepByClient(CT_FIRST), 0);  // no ledger record yet
  // The counter starts at 0 and each add takes the next value, so the record and the client must
  // agree on 1, 2 and 3.
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(addLedger(l, "100.01"), 1);
    EXPECT_EQ(l.ledgerRec()->referenceNumber(), n);
    EXPECT_EQ(ledgerCounter(), n);
  }
  EXPECT_EQ(l.ledgerRec()->statementType(), ' ');
  EXPECT_EQ(text(*l.recObj, "RECORD_TYPE"), "S");
  // A counter set back makes the next number one in use: the add is refused,
  // reported, answered 0, and the counter has moved on to the number tried.
  storeI32(client_->recObj->buffer() + client_->fileDef->getFldOffset("LEDG_REFERENCE_NUM"), 1);
  // The stored counter is now 1 while numbers 1 to 3 are in use, so the next add tries 2.
  ASSERT_EQ(client_->CtFileObj::updateRecord(), 1);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(addLedger(l, "100.01"), 0);
  EXPECT_EQ(reportsOf(1340), 1);
  EXPECT_EQ(ledgerCounter(), 2);
  // Two answers are queued because the checked add makes two reports: the refused add and then the
  // "Unable to lock" message. With the one above that makes three.
  ui_.answerReport(IDIGNORE);
  ui_.answerReport(IDIGNORE);
  l.recObj->initializeRecord();
  set(*l.recObj, "CLIENT_ID", "100.01");
  EXPECT_EQ(l.addRecordChecked(), 0);  // 3 is taken too
  ASSERT_EQ(reportsOf(1340), 3);
  EXPECT_NE(ui_.reports.back().message.find("Unable to lock Client Record"), std::string::npos)
      << ui_.reports.back().message;
  // The refused adds moved the counter to 2 and then 3, so this one tries 4, which is free. A
  // counter that lags behind thus catches up by one number for each try.
  EXPECT_EQ(addLedger(l, "100.01"), 1);
  EXPECT_EQ(l.ledgerRec()->referenceNumber(), 4);

  // Without a client file there is no counter to draw a number from, and the add answers 0.
  LedgerFileObj noOwner(nullptr, 0);
  noOwner.recObj->initializeRecord();
  EXPECT_EQ(noOwner.addRecordPF(), 0);
}

TEST_F(DependentsTest, LedgerStepNeedsTheClientCounter) {
  onClient("100.01");
  LedgerFileObj l(client_.get(), 0);
  ASSERT_EQ(addLedger(l, "100.01"), 1);
  ASSERT_EQ(addLedger(l, "100.01"), 1);
  // Clearing the record makes CT_NEXT start before the client's first record. Otherwise it would
  // go on from the record just added and miss the earlier ones.
  l.clearRecord();
  int n = 0;
  while (l.stepByClient(CT_NEXT) == 1) ++n;
  EXPECT_EQ(n, 2);
  // A stray record of a client whose counter is 0 is not found.
  onClient("200.02");
  LedgerFileObj other(client_.get(), 0);
  other.recObj->initializeRecord();
  set(*other.recObj, "CLIENT_ID", "200.02");
  // The number is set by hand and the record added through the base class, so the counter of
  // 200.02 stays 0 although a record with number 9 exists.
  storeI32(other.recObj->buffer() + other.fileDef->getFldOffset("REFERENCE_NUMBER"), 9);
  ASSERT_EQ(other.CtFileObj::addRecordPF(), 1);
  other.clearRecord();
  EXPECT_EQ(other.stepByClient(CT_FIRST), 0);
}

TEST_F(DependentsTest, LedgerTrustLinksAreThoseOfNonZeroAmounts) {
  onClient("100.01");
  LedgerFileObj l(client_.get(), 0);
  // A negative amount counts as non-zero, so bank 42 gets a link. The 0.000001 for bank 7 counts
  // as zero and gets none, which leaves banks 0, 42 and 99.
  ASSERT_EQ(addLedger(l, "100.01", {{0, 5.0}, {42, -1.5}, {99, 2.0}, {7, 0.000001}}), 1);
  ASSERT_EQ(addLedger(l, "100.01"), 1);  // all zero: no link
  LedgerTrustFileObj t(&l, 0);
  // Lists the links as "reference:bank" in index 1 order. An extra link, say one for record 2,
  // would show up as well as a lost one.
  auto banks = [&t] {
    std::vector<std::string> out;
    t.setIndex(1);
    for (int s = t.stepRecord(CT_FIRST); s == 1; s = t.stepRecord(CT_NEXT))
      out.push_back(std::to_string(i32(*t.recObj, "REFERENCE_NUMBER")) + ":" + std::to_string(i16(*t.recObj, "BANK")));
    return out;
  };
  const std::vector<std::string> want = {"1:0", "1:42", "1:99"};
  EXPECT_EQ(banks(), want);
  ASSERT_EQ(l.stepByClient(CT_FIRST), 1);  // ledger record 1 again, its table as given
  // The links follow the table, not the links already on file, so the amounts must be in place
  // before updateTrustInfo() runs for the current record.
  l.ledgerRec()->trustAmount[0] = 5.0;
  l.ledgerRec()->trustAmount[42] = -1.5;
  l.ledgerRec()->trustAmount[99] = 2.0;
  // Called twice on purpose: the update must replace the links of record 1, so repeating it may
  // neither double nor drop any.
  l.updateTrustInfo();
  l.updateTrustInfo();
  EXPECT_EQ(banks(), want);
}

TEST_F(DependentsTest, LedgerDeleteTakesExactlyItsDependants) {
  // The same records are built and deleted twice, first with the dependents flag on and then with
  // it off. The counter is reset at the end of a round, so both rounds use the same numbers.
  for (bool dependents : {true, false}) {
    SCOPED_TRACE(dependents);
    onClient("100.01");
    LedgerFileObj l(client_.get(), 0);
    ASSERT_EQ(addLedger(l, "100.01", {{3, 1.0}}), 1);
    const int32_t first = l.ledgerRec()->referenceNumber();
    ASSERT_EQ(addLedger(l, "100.01", {{3, 1.0}}), 1);
    const int32_t second = l.ledgerRec()->referenceNumber();
    StmtDetailFileObj detail(&l, 0);
    LedgerAllocFileObj alloc(&l, 0);
    StmtDetailAllocFileObj detailAlloc(&l, 0);
    // Each ledger record gets two statement details, of types 1 and 1003, and in each allocation
    // file one record with WIP_SW off and one with it on. That makes four records in each of the
    // three files.
    for (int32_t ref : {first, second}) {
      for (int16_t type : {int16_t{1}, int16_t{1003}}) {
        detail.recObj->initializeRecord();
        set(*detail.recObj, "CLIENT_ID", "100.01");
        storeI32(detail.recObj->buffer() + detail.fileDef->getFldOffset("LEDGER_REF_NUM"), ref);
        storeI16(detail.recObj->buffer() + detail.fileDef->getFldOffset("RECORD_TYPE"), type);
        ASSERT_EQ(detail.CtFileObj::addRecordPF(), 1);
      }
      for (bool wip : {false, true}) {
        // The casts give both pointers the same base type, which the braced list needs. The two
        // files share their field names, so one loop body fills either.
        for (XBDepFileObj* f : {static_cast<XBDepFileObj*>(&alloc), static_cast<XBDepFileObj*>(&detailAlloc)}) {
          f->recObj->initializeRecord();
          set(*f->recObj, "CLIENT_ID", "100.01");
          storeI32(f->recObj->buffer() + f->fileDef->getFldOffset("MAIN_REF_NUM"), ref);
          f->recObj->buffer()[f->fileDef->getFldOffset("WIP_SW")] = wip ? 1 : 0;
          storeI32(f->recObj->buffer() + f->fileDef->getFldOffset("DATE"), 700000);
          ASSERT_EQ(f->CtFileObj::addRecordPF(), 1);
        }
      }
    }
    // Delete the first ledger record.
    l.clearRecord();
    ASSERT_EQ(l.stepByClient(CT_FIRST), 1);
    ASSERT_EQ(l.ledgerRec()->referenceNumber(), first);
    // The flag must be set before the delete. The unqualified deleteRecord() then runs the
    // ledger's own delete, which reads it.
    l.dependents = dependents ? 1 : 0;
    ASSERT_EQ(l.deleteRecord(), 1);
    const std::string id = text(*client_->recObj, "CLIENT_ID");
    const std::string f1 = id + "/" + std::to_string(first), f2 = id + "/" + std::to_string(second);
    using V = std::vector<std::string>;
    // With the flag on, both details of the first ledger record go, whatever their type, and those
    // of the second stay. With it off all four remain.
    EXPECT_EQ(rows(detail, "LEDGER_REF_NUM"), dependents ? V({f2, f2}) : V({f1, f1, f2, f2}));
    // Allocation records in progress stay: the step never finds them.
    EXPECT_EQ(rows(alloc, "MAIN_REF_NUM"), dependents ? V({f2, f1, f2}) : V({f1, f2, f1, f2}));
    // Index 1 lists the records with WIP_SW off first and then those with it on, hence f1, f2, f1,
    // f2. The cascade removes only the first f1, which leaves f2, f1, f2.
    EXPECT_EQ(rows(detailAlloc, "MAIN_REF_NUM"), dependents ? V({f2, f1, f2}) : V({f1, f2, f1, f2}));
    LedgerTrustFileObj t(&l, 0);
    // The trust links of the deleted record go in both rounds: unlike the details and allocations,
    // they do not depend on the flag.
    EXPECT_EQ(rows(t, "REFERENCE_NUMBER"), V({f2}));
    EXPECT_EQ(rows(l, "REFERENCE_NUMBER"), V({f2}));
    // Empty the files for the next round.
    for (XBDepFileObj* f : std::vector<XBDepFileObj*>{&detail, &alloc, &detailAlloc, &t, &l}) {
      // Each delete is followed by CT_FIRST again, so the loop never steps on from a deleted
      // record. The base class's delete is used, which takes out one record without any cascade.
      f->setIndex(1);
      while (f->stepRecord(CT_FIRST) == 1) ASSERT_EQ(f->CtFileObj::deleteRecord(), 1);
    }
    // Puts the counter back to 0 so that the next round numbers its ledger records from 1 again,
    // to match the emptied files.
    storeI32(client_->recObj->buffer() + client_->fileDef->getFldOffset("LEDG_REFERENCE_NUM"), 0);
    ASSERT_EQ(client_->CtFileObj::updateRecord(), 1);
  }
}

// ---- client trust links ------------------------------------------------------------------

TEST_F(DependentsTest, ClientTrustRewrite) {
  onClient("100.01");
  ClientTrustFileObj t(client_.get(), 0);
  double amounts[100] = {};
  amounts[3] = 10.0;
  amounts[7] = -2.0;
  amounts[99] = 1.0;
  amounts[50] = 0.000001;
  const std::string id = storedId("100.01");
  // rewrite() makes the client's links match the table: banks 3, 7 and 99 get one, while the
  // 0.000001 at bank 50 counts as zero. The last argument is the table's length.
  t.rewrite(id, amounts, 100);
  auto banks = [&t] {
    std::vector<int> out;
    t.setIndex(1);
    for (int s = t.stepRecord(CT_FIRST); s == 1; s = t.stepRecord(CT_NEXT)) out.push_back(i16(*t.recObj, "BANK"));
    return out;
  };
  EXPECT_EQ(banks(), (std::vector<int>{3, 7, 99}));
  amounts[3] = 0.0;
  amounts[99] = 0.0;
  // Banks 3 and 99 are now zero, so their links must disappear while that of bank 7 stays. The
  // all-zero table further down removes the last one too.
  t.rewrite(id, amounts, 100);
  EXPECT_EQ(banks(), (std::vector<int>{7}));
  double none[100] = {};
  t.rewrite(id, none, 100);
  EXPECT_TRUE(banks().empty());
}

// ---- rates ------------------------------------------------------------------------------------

TEST_F(DependentsTest, RateSearchesOwnAndShared) {
  ClntRateFileObj rates(nullptr, 0);
  // Adds a rate record through the base class. The switch, timekeeper and rate are written
  // straight into the buffer, so the fields' text conversion plays no part in them.
  auto addRate = [&rates](const char* client, bool shared, const char* sharedId, int16_t tk, double rate) {
    rates.recObj->initializeRecord();
    set(*rates.recObj, "CLIENT_ID", client);
    rates.recObj->buffer()[rates.fileDef->getFldOffset("SHARED_SWITCH")] = shared ? 1 : 0;
    set(*rates.recObj, "SHARED_CLIENT_ID", sharedId);
    storeI16(rates.recObj->buffer() + rates.fileDef->getFldOffset("TIMEKEEPER"), tk);
    storeDoubleLE(rates.recObj->buffer() + rates.fileDef->getFldOffset("RATE"), rate);
    return rates.CtFileObj::addRecordPF();
  };
  ASSERT_EQ(addRate("100.01", false, "", 5, 150.0), 1);
  ASSERT_EQ(addRate("200.02", true, "100.01", 1, 0.0), 1);
  // Client 200.02 has a rate of its own for timekeeper 5, but its shared record points to 100.01.
  // The search must follow that and find 150.0, not 99.0, even though the shared record itself
  // carries timekeeper 1.
  ASSERT_EQ(addRate("200.02", false, "", 5, 99.0), 1);
  const struct {
    const char* client;
    int16_t tk;
    int found;
    double rate;
  } cases[] = {{"100.01", 5, 1, 150.0}, {"200.02", 5, 1, 150.0}, {"100.01", 6, 0, 0}, {"300.03", 5, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.client << " " << c.tk);
    EXPECT_EQ(rates.searchRate(storedId(c.client).c_str(), c.tk), c.found);
    if (c.found == 1) {
      EXPECT_EQ(loadDoubleLE(rates.recObj->buffer() + rates.fileDef->getFldOffset("RATE")), c.rate);
    }
  }

  CostRateFileObj costs(nullptr, 0);
  costs.recObj->initializeRecord();
  set(*costs.recObj, "CLIENT_ID", "100.01");
  storeI16(costs.recObj->buffer() + costs.fileDef->getFldOffset("TCODE"), 12);
  set(*costs.recObj, "ACTIVITY", "a104");
  ASSERT_EQ(costs.CtFileObj::addRecordPF(), 1);
  // The activity was set as "a104" and is found as "A104", so case makes no difference.
  EXPECT_EQ(costs.searchRate(storedId("100.01").c_str(), "A104"), 1);
  EXPECT_EQ(costs.getIndex(), 2);  // the search's index stays selected
  EXPECT_EQ(costs.searchRate(storedId("100.01").c_str(), "A105"), 0);
  // The typed int16_t selects the overload that searches by TCODE. That one works through index 1,
  // the activity search through index 2, and each leaves its index selected.
  EXPECT_EQ(costs.searchRate(storedId("100.01").c_str(), int16_t{12}), 1);
  EXPECT_EQ(costs.getIndex(), 1);
  EXPECT_EQ(costs.searchRate(storedId("100.01").c_str(), int16_t{13}), 0);
  EXPECT_EQ(costs.searchRate(storedId("200.02").c_str(), int16_t{12}), 0);
}

// A record locked through a rate record holds its client record against
// another process.
TEST_F(DependentsTest, RateLockHoldsTheClientAgainstAnotherProcess) {
  // The client file goes before the database closes and the engine starts afresh. The rate record
  // is then added in its own block, so no file object is open when the process forks.
  client_.reset();
  closeDatabase(true);
  startEngine(true);
  {
    ClntRateFileObj rates(nullptr, 0);
    rates.recObj->initializeRecord();
    set(*rates.recObj, "CLIENT_ID", "100.01");
    storeI16(rates.recObj->buffer() + rates.fileDef->getFldOffset("TIMEKEEPER"), 5);
    ASSERT_EQ(rates.CtFileObj::addRecordPF(), 1);
  }
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t child = link.fork();
  ASSERT_GE(child, 0);
  // The child uses exit codes, since a failed expectation recorded here would not reach the
  // parent's test result. 10 means the search or lock failed, 12 that a lock did not show, and 11
  // that talking to the parent failed.
  if (child == 0) {
    initializeDatabase(true, -1);
    int code = 0;
    {
      ClientFileObj client(0);
      ClntRateFileObj rates(&client, 0);
      int result = 0;
      // Only the rate record is asked to lock. The check that follows expects the client record to
      // be locked along with it.
      if (rates.searchRate(storedId("100.01").c_str(), 5) != 1 || rates.lockRecord(0, &result, 0) != 1) code = 10;
      if (code == 0 && (client.isRecordLocked(0) != 1 || rates.isRecordLocked(1) != 1)) code = 12;
      // Tells the parent how it went, then waits for 'U', so the lock is held for as long as the
      // parent tests it. An earlier error code is kept over 11.
      if (!link.send(code == 0 ? 'L' : 'F') || !link.expect('U')) code = code == 0 ? 11 : code;
      rates.unlockRecord(0);
    }
    // The block above has already destroyed both file objects. _exit() then ends the child without
    // returning into the test runner or running the parent's exit handlers.
    closeDatabase(true);
    ::_exit(code);
  }
  // Waiting for 'L' makes sure that the child's lock is in place before this process tries for the
  // same client.
  ASSERT_TRUE(link.expect('L')) << "the other process did not lock through the rate record";
  uint32_t now = 1000;
  // A wait only moves now forward, so code that waits by this clock takes no real time.
  setCtWaitClock([&] { return now; }, [&](uint32_t ms) { now += ms; });
  ClientFileObj client(0);
  ASSERT_EQ(client.searchMain("100.01"), 1);
  int result = 0;
  // The client is busy although the other process locked through a rate record. This is what keeps
  // two processes from changing one client's rates together.
  EXPECT_EQ(client.lockRecord(LOCKF_NO_WAIT, &result, 0), 0);
  EXPECT_EQ(result, LOCK_BUSY);
  ClntRateFileObj mine(&client, 0);
  EXPECT_EQ(mine.isRecordLocked(2), 1);  // the new-record shortcut of the rate files
  ASSERT_TRUE(link.send('U'));
  // The child must be gone before the next lock is tried, otherwise it could still be holding the
  // client. An exit code of 0 also confirms the checks made on its side.
  EXPECT_EQ(link.wait(), 0);
  EXPECT_EQ(client.lockRecord(LOCKF_NO_WAIT, &result, 0), 1);
  client.unlockRecord(0);
}

// ---- bill-to, custom fields, tracking --------------------------------------------------------

TEST_F(DependentsTest, BilltoSearchKeepsTheIndex) {
  BilltoFileObj b(nullptr, 0);
  b.recObj->initializeRecord();
  set(*b.recObj, "CLIENT_ID", "100.01");
  set(*b.recObj, "NAME", "Payer");
  ASSERT_EQ(b.CtFileObj::addRecordPF(), 1);
  // Index 0 is selected beforehand and must still be selected after the search, whether it finds a
  // record or not. The cost rate search, by contrast, leaves its own index selected.
  b.setIndex(0);
  EXPECT_EQ(b.searchBillto(storedId("100.01").c_str()), 1);
  EXPECT_EQ(text(*b.recObj, "NAME"), "Payer");
  EXPECT_EQ(b.getIndex(), 0);
  EXPECT_EQ(b.searchBillto(storedId("200.02").c_str()), 0);
  EXPECT_EQ(b.getIndex(), 0);
}

TEST_F(DependentsTest, CustomLabelsUniquePerClient) {
  ClntCustFileObj c(nullptr, 0);
  auto add = [&c](const char* client, int32_t line, const char* label) {
    c.recObj->initializeRecord();
    EXPECT_EQ(i32(*c.recObj, "FLD_TYPE"), FT_ALPHA);
    set(*c.recObj, "CLIENT_ID", client);
    storeI32(c.recObj->buffer() + c.fileDef->getFldOffset("LINE_NUMBER"), line);
    set(*c.recObj, "LABEL", label);
    return c.CtFileObj::addRecordPF();
  };
  EXPECT_EQ(add("100.01", 1, "Court"), 1);
  EXPECT_EQ(add("100.01", 2, "Court"), 0);
  EXPECT_EQ(add("200.02", 1, "Court"), 1);
}

TEST_F(DependentsTest, SplitRecordsOfTheMainClient) {
  onClient("100.01");
  SplitFileObj s(client_.get(), 0);
  s.recObj->initializeRecord();
  EXPECT_EQ(text(*s.recObj, "MAIN_RECORD_SW"), "M");
  EXPECT_EQ(s.stepByClient(CT_FIRST), 0);
  // 300.03 becomes a split client of 100.01 here, which is why the record for main client 400.04
  // below is refused.
  for (const char* split : {"200.02", "300.03"}) {
    s.recObj->initializeRecord();
    set(*s.recObj, "MAIN_CLIENT_ID", "100.01");
    set(*s.recObj, "SPLIT_CLIENT_ID", split);
    ASSERT_EQ(s.CtFileObj::addRecordPF(), 1);
  }
  s.recObj->initializeRecord();
  set(*s.recObj, "MAIN_CLIENT_ID", "400.04");
  set(*s.recObj, "SPLIT_CLIENT_ID", "300.03");
  EXPECT_EQ(s.CtFileObj::addRecordPF(), 0);  // a split client takes part in one split only
  s.clearRecord();
  int n = 0;
  while (s.stepByClient(CT_NEXT) == 1) ++n;
  EXPECT_EQ(n, 2);
  // 200.02 appears only as a split client. Steps go by the main client, so none of the records is
  // found from here.
  onClient("200.02");
  s.clearRecord();
  EXPECT_EQ(s.stepByClient(CT_FIRST), 0);
  applyClientIdSettings('N', 2);
  s.recObj->initializeRecord();
  // Copied as raw bytes to get an id with one decimal into the buffer while the format asks for
  // two. The check must call such a main client id bad.
  std::memcpy(s.recObj->buffer() + s.fileDef->getFldOffset("MAIN_CLIENT_ID"), "100.1", 5);
  EXPECT_EQ(s.delBadData(2, nullptr), 1);
}

TEST_F(DependentsTest, TrackingDummyRecord) {
  {
    // With only the definition loaded there is no dummy record to look at, yet the new-record
    // question still answers 1.
    StmtTrackFileObj none(nullptr, CTF_DEF_ONLY | CTF_QUIET);
    EXPECT_EQ(none.isRecordLocked(2), 1);
  }
  {
    // Opening the empty file creates the dummy record and keeps its sequence number in dummySeqNo.
    // It holds the lowest client id and batch number 1, as checked below.
    StmtTrackFileObj t(nullptr, 0);
    EXPECT_EQ(t.recordCount(), 1);
    EXPECT_NE(t.dummySeqNo, 0);
    t.setIndex(0);
    ASSERT_EQ(t.stepRecord(CT_FIRST), 1);
    ClientIdObject min;
    min.setToMin();
    char minId[ClientIdObject::kIdLen] = {};
    min.copyId(minId);
    EXPECT_EQ(std::memcmp(t.recObj->buffer() + t.fileDef->getFldOffset("CLIENT_ID"), minId, sizeof minId), 0);
    EXPECT_EQ(i32(*t.recObj, "BATCH_NUMBER"), 1);
    EXPECT_EQ(t.searchClient(""), 0);
    EXPECT_EQ(t.isRecordLocked(1), 0);
  }
  {
    // Opening again finds the dummy and must not add a second one.
    StmtTrackFileObj again(nullptr, 0);
    EXPECT_EQ(again.recordCount(), 1);
  }
  // A changed client-number format: the next open rewrites the dummy's id.
  applyClientIdSettings('N', 4);
  // The format has to change before this open, since the dummy's id is brought up to date while
  // opening. The lowest id is worked out again below for the same reason.
  StmtTrackFileObj t(nullptr, 0);
  t.setIndex(0);
  ASSERT_EQ(t.stepRecord(CT_FIRST), 1);
  ClientIdObject min;
  min.setToMin();
  char minId[ClientIdObject::kIdLen] = {};
  min.copyId(minId);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.recObj->buffer() + t.fileDef->getFldOffset("CLIENT_ID"))),
            std::string(minId));
  // The id was rewritten in the existing record, so there is still just one.
  EXPECT_EQ(t.recordCount(), 1);
}

// ---- the invalid-record check ---------------------------------------------------------------------

TEST_F(DependentsTest, BadClientIdsByFormat) {
  // In delBadData(), 1 asks whether the file takes part in the check, 2 whether the record in the
  // buffer is bad, and 3 writes the log line and answers 0.
  LedgerFileObj l(client_.get(), 0);
  const struct {
    char kind;
    int places;
    const char* id;
    int bad;
  } cases[] = {{'N', 4, "123.45", 1}, {'N', 4, "123.4500", 0}, {'N', 2, "100.1", 1}, {'N', 2, "", 1},
               {'N', 0, "17", 0},     {'M', 3, "AB.123", 0},   {'M', 3, "AB.12", 1}, {'M', 2, "AB", 0},
               {'M', 3, "AB", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << c.places << " '" << c.id << "'");
    applyClientIdSettings(c.kind, static_cast<int16_t>(c.places));
    l.recObj->initializeRecord();
    // The bytes are copied raw so that an id in the wrong form reaches the check. With four places
    // "123.45" is bad and "123.4500" good; for kind M, "AB" passes with two places but not with
    // three.
    std::memcpy(l.recObj->buffer() + l.fileDef->getFldOffset("CLIENT_ID"), c.id, std::strlen(c.id));
    EXPECT_EQ(l.delBadData(1, nullptr), 1);
    EXPECT_EQ(l.delBadData(2, nullptr), c.bad);
  }
  // The last case left the format at M with three places. The log text below depends on two
  // decimals: "12.5" comes out as 12.50, padded on the left.
  applyClientIdSettings('N', 2);
  const struct {
    XBDepFileObj* file;
    const char* line;
  } lines[] = {{&l, "Client Ledger File"}};
  for (const auto& c : lines) {
    c.file->recObj->initializeRecord();
    set(*c.file->recObj, "CLIENT_ID", "12.5");
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(c.file->delBadData(3, log), 0);
    std::rewind(log);
    char buf[200] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, log), nullptr);
    EXPECT_EQ(std::string(buf), std::string(c.line) + ": Invalid Record has been deleted.  Client ID =         12.50\n");
    std::fclose(log);
  }
  TaskBudgetFileObj budget(client_.get(), 0);
  EXPECT_EQ(budget.delBadData(1, nullptr), 0);  // takes no part
}

// ---- field and record checks -------------------------------------------------------------------------

TEST_F(DependentsTest, AllocationFieldChecks) {
  // The cast gives the null owner a definite pointer type, so the constructor taking a CtFileObj*
  // is chosen.
  LedgerAllocFileObj la(static_cast<CtFileObj*>(nullptr), 0);
  StmtDetailAllocFileObj sa(static_cast<CtFileObj*>(nullptr), 0);
  StmtDetailFileObj sd(nullptr, 0);
  RATkRuleFileObj rk(nullptr, 0);
  // The numbers sit at the edges of the accepted types: ledger allocations take 1026 but not 1027,
  // and details take 999 and 1003 but not 1000 or 1002. APPLYTO_SEQNO accepts -1 but refuses 0 and
  // -2.
  const struct {
    CtRecObj* rec;
    const char* field;
    const char* value;
    int reason;  // 0: passes
  } cases[] = {
      {la.recObj, "RECORD_TYPE", "1002", 5}, {la.recObj, "RECORD_TYPE", "1026", 0}, {la.recObj, "RECORD_TYPE", "1027", 5},
      {la.recObj, "RECORD_TYPE", "1", 0},    {la.recObj, "RECORD_TYPE", "1013", 0}, {la.recObj, "ALLOC_TYPE", "W", 0},
      {la.recObj, "ALLOC_TYPE", "X", 7},     {la.recObj, "APPLYTO_SEQNO", "-1", 0}, {la.recObj, "APPLYTO_SEQNO", "0", 5},
      {la.recObj, "APPLYTO_SEQNO", "-2", 5}, {sa.recObj, "RECORD_TYPE", "1000", 0}, {sa.recObj, "RECORD_TYPE", "1001", 5},
      {sa.recObj, "RECORD_TYPE", "1022", 0}, {sa.recObj, "DESIGNATOR", "F", 0},     {sa.recObj, "DESIGNATOR", "Q", 7},
      {sd.recObj, "RECORD_TYPE", "999", 0},  {sd.recObj, "RECORD_TYPE", "1000", 5}, {sd.recObj, "RECORD_TYPE", "1002", 5},
      {sd.recObj, "RECORD_TYPE", "1003", 0}, {sd.recObj, "RECORD_TYPE", "1023", 5}, {rk.recObj, "TK_DESIGNATOR", "S", 0},
      {rk.recObj, "TK_DESIGNATOR", "", 7},   {rk.recObj, "TK_DESIGNATOR", "W", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.field << "=" << c.value);
    std::string message;
    int reason = 0;
    const int ok = c.rec->validateFld(c.field, c.value, &message, &reason, nullptr);
    EXPECT_EQ(ok, c.reason == 0 ? 1 : 0);
    if (c.reason != 0) {
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(message, c.reason == 5 ? "Out of range." : "Not found in the list of valid options.");
    }
  }
  std::string message;
  int reason = 0;
  // Passing a field as the last argument changes the wording: the same refusal now reads "OUT OF
  // RANGE" instead of "Out of range.".
  EXPECT_EQ(la.recObj->validateFld("RECORD_TYPE", "1002", &message, &reason, &la.recObj->fldRef("RECORD_TYPE")), 0);
  EXPECT_EQ(message, "OUT OF RANGE");
}

struct RecCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> fields;
  std::vector<std::string> errors;  // "FIELD: message"
};

// Starts from an initialized record, so values from the previous case do not carry over and
// unnamed fields keep their defaults. Field names and messages are parallel lists, joined by
// position. The answer must be 1 exactly when no error was listed.
std::vector<std::string> recordErrors(CtRecObj& r, const RecCase& c) {
  r.initializeRecord();
  for (const auto& [f, v] : c.fields) r.fldRef(f).setFromStr(v.c_str());
  ErrListObj errors;
  const int ok = r.validateRec(errors);
  std::vector<std::string> out;
  for (int i = 0; i < errors.getCount(); ++i)
    out.push_back(errors.fieldNames()[static_cast<size_t>(i)] + ": " + errors.messages()[static_cast<size_t>(i)]);
  EXPECT_EQ(ok, out.empty() ? 1 : 0) << c.name;
  return out;
}

TEST_F(DependentsTest, AllocationRecordChecks) {
  StmtDetailAllocFileObj sa(static_cast<CtFileObj*>(nullptr), 0);
  const std::string date = "01/02/2020";
  // Type 1000 is refused for designator P but accepted for F and W, while F with type 5 is
  // refused. A write-off payment needs NET_PAID equal to AMOUNT, so 5.00 against 4.00 is an error.
  // Errors are compared in order, so reordering the checks in validateRec() breaks these cases.
  const RecCase cases[] = {
      {"firm payment", {{"DATE", date}, {"DESIGNATOR", "F"}, {"RECORD_TYPE", "1000"}, {"ALLOC_TYPE", "P"}}, {}},
      {"firm type on a timekeeper line",
       {{"DATE", date}, {"DESIGNATOR", "P"}, {"RECORD_TYPE", "1000"}, {"ALLOC_TYPE", "P"}},
       {"RECORD_TYPE: Must be a Timekeeper."}},
      {"firm designator, timekeeper type",
       {{"DATE", date}, {"DESIGNATOR", "F"}, {"RECORD_TYPE", "5"}, {"ALLOC_TYPE", "C"}, {"AMOUNT", "3.00"}},
       {"RECORD_TYPE: Must be Firm.", "AMOUNT: Amount is not zero.", "ALLOC_TYPE: Alloc type is not a pymt."}},
      {"write-off with a timekeeper",
       {{"DATE", date}, {"DESIGNATOR", "W"}, {"SOURCE_TKPR", "4"}, {"RECORD_TYPE", "1000"}, {"ALLOC_TYPE", "P"},
        {"AMOUNT", "5.00"}, {"NET_PAID", "4.00"}},
       {"SOURCE_TKPR: Timekeeper is not zero", "NET_PAID: Not equal to 'AMOUNT'."}},
      {"write-off not a payment",
       {{"DATE", date}, {"DESIGNATOR", "W"}, {"ALLOC_TYPE", "C"}, {"NET_PAID", "1.00"}, {"WIP_SW", "Y"}},
       {"ALLOC_TYPE: Alloc type is not a pymt.", "NET_PAID: Amount is not zero."}},
  };
  for (const RecCase& c : cases) EXPECT_EQ(recordErrors(*sa.recObj, c), c.errors) << c.name;

  LedgerAllocFileObj la(static_cast<CtFileObj*>(nullptr), 0);
  // With WIP_SW on, the allocation must be a payment: C gives one error and P none.
  const RecCase ledger[] = {{"in progress, not a payment", {{"DATE", date}, {"WIP_SW", "Y"}, {"ALLOC_TYPE", "C"}},
                             {"ALLOC_TYPE: Alloc type is not a pymt."}},
                            {"in progress payment", {{"DATE", date}, {"WIP_SW", "Y"}, {"ALLOC_TYPE", "P"}}, {}}};
  for (const RecCase& c : ledger) EXPECT_EQ(recordErrors(*la.recObj, c), c.errors) << c.name;
}

TEST_F(DependentsTest, TimekeeperRuleChecks) {
  RATkRuleFileObj rk(nullptr, 0);
  EXPECT_EQ(rk.opened(), true);
  // The percentage must be above 0 and at most 10000, so 10001 fails. A rule that names a shared
  // client turns the demands round: percentage, dates, amounts and timekeeper list must then be
  // empty, which is why "shared, empty" passes while "nothing" fails.
  const RecCase cases[] = {
      {"full percentage", {{"ALLOCATION_PERC", "10000"}, {"ALLOCATION_TK", "1=100"}}, {}},
      {"too much", {{"ALLOCATION_PERC", "10001"}, {"ALLOCATION_TK", "1=100"}}, {"ALLOCATION_PERC: Invalid Percentage."}},
      {"nothing", {}, {"ALLOCATION_PERC: Invalid Percentage.", "ALLOCATION_TK: Should not be blank."}},
      {"equal amounts",
       {{"ALLOCATION_PERC", "50"}, {"ALLOCATION_TK", "x"}, {"BEG_ALLOCATION_AMT", "5.00"}, {"END_ALLOCATION_AMT", "5.00"}},
       {"END_ALLOCATION_AMT: Invalid Amount."}},
      {"end before start",
       {{"ALLOCATION_PERC", "50"}, {"ALLOCATION_TK", "x"}, {"EFFECTIVE_DATE", "02/01/2020"}, {"END_RULE_DATE", "01/01/2020"}},
       {"END_RULE_DATE: Invalid Date."}},
      {"firm rule with a timekeeper",
       {{"FIRM_RULE_SW", "Y"}, {"TIMEKEEPER", "3"}, {"ALLOCATION_PERC", "100"}, {"ALLOCATION_TK", "x"}},
       {"TIMEKEEPER: Timekeeper is not zero."}},
      {"shared with values",
       {{"SHARED_CLIENT_ID", "100.01"}, {"FIRM_RULE_SW", "Y"}, {"ALLOCATION_PERC", "5"}, {"EFFECTIVE_DATE", "01/01/2020"},
        {"END_RULE_DATE", "01/01/2021"}, {"BEG_ALLOCATION_AMT", "1.00"}, {"END_ALLOCATION_AMT", "2.00"},
        {"ALLOCATION_TK", "x"}},
       {"FIRM_RULE_SW: Firm Rule is not false.", "ALLOCATION_PERC: Percentage is not zero.",
        "EFFECTIVE_DATE: Date is not blank.", "END_RULE_DATE: Date is not blank.", "BEG_ALLOCATION_AMT: Amount is not zero.",
        "END_ALLOCATION_AMT: Amount is not zero.", "ALLOCATION_TK: Should be blank."}},
      {"shared, empty", {{"SHARED_CLIENT_ID", "100.01"}}, {}},
  };
  for (const RecCase& c : cases) EXPECT_EQ(recordErrors(*rk.recObj, c), c.errors) << c.name;
  // A new rule starts with designator P, which is why none of the cases above has to set one.
  rk.recObj->initializeRecord();
  EXPECT_EQ(text(*rk.recObj, "TK_DESIGNATOR"), "P");
}

TEST_F(DependentsTest, AllocationAccessors) {
  LedgerAllocFileObj la(static_cast<CtFileObj*>(nullptr), 0);
  // recObj is a pointer to the base record type, so reaching the setters needs a downcast. It is
  // valid only because this file creates a LedgerAllocRecObj.
  auto* r = static_cast<LedgerAllocRecObj*>(la.recObj);
  r->initializeRecord();
  // The amount is cleaned on the way in: 0.000004 is stored as exactly 0.0, while -0.01 keeps its
  // sign and value. The stored bytes are read back through the file definition, which also checks
  // that each setter writes to the right field.
  r->setAmount(0.000004);
  EXPECT_EQ(loadDoubleLE(r->buffer() + la.fileDef->getFldOffset("AMOUNT")), 0.0);
  r->setAmount(-0.01);
  EXPECT_EQ(loadDoubleLE(r->buffer() + la.fileDef->getFldOffset("AMOUNT")), -0.01);
  r->setMainRefNum(77);
  EXPECT_EQ(i32(*r, "MAIN_REF_NUM"), 77);
  r->setDate(DateObject(int32_t{123456}));
  EXPECT_EQ(i32(*r, "DATE"), 123456);
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

TEST(BillingAmounts, QuotientAndMagnitude) {
  const struct {
    double a, b, q;
  } cases[] = {{10.0, 0.0000000001, 0.0}, {10.0, 0.000001, 10000000.0}, {10.0, 3.0, 3.33}, {-10.0, 3.0, -3.33},
               {0.005, 1.0, 0.01}};
  for (const auto& c : cases) {
    const MoneyObject q = MoneyObject(c.a) / MoneyObject(c.b);
    EXPECT_DOUBLE_EQ(q.raw(), c.q) << c.a << " / " << c.b;
  }
  EXPECT_DOUBLE_EQ(abs(MoneyObject(-12.34)).raw(), 12.34);
  // The magnitude is rounded to cents too, so -0.004 becomes 0.
  EXPECT_DOUBLE_EQ(abs(MoneyObject(-0.004)).raw(), 0.0);
}

}  // namespace
}  // namespace vr::test
