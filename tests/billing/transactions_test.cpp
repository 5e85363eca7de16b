// The billing transaction files on real files: reference numbers and the
// client's counters, the creation stamps, a refused add, the billed rules,
// the final-statement mark, the accounts-payable links of a cost, the
// allocations of a payment, the stepping and mirroring filters, and the
// update of a record whose stored copy has gone.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "billing/xbapcost.h"
#include "billing/xbclient.h"
#include "billing/xbdep.h"
#include "billing/xbsync.h"
#include "billing/xbtran.h"
#include "billing/xbver.h"
#include "billing_fixture.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrstring.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "platform/vrpath.h"

namespace vr::test {
namespace {

// Drives the fee, cost and payment files against real client records and checks what ends up on
// disk: numbers, stamps, marks, linked records and verification journals. A transaction file works
// through the client file it was given, whose current record supplies the client ID, so tests call
// onClient before they add or read back. A refusal is prepared by queuing an answer with
// answerReport before the call, and is counted afterwards with reportsOf. The small helpers here
// find a field through the file definition and work on the record's buffer; nothing reaches the
// file until an add or update.
uint8_t* fieldAt(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
// This and textOf go through the field's own string conversion, so they suit fields of different
// types.
void setText(CtRecObj& r, const char* field, const std::string& value) { r.fldRef(field).setFromStr(value.c_str()); }
std::string textOf(CtRecObj& r, const char* field) { return r.fldRef(field).cvtToStr(); }
// The helpers from here on take raw bytes and do not check the field's type. Their width must
// match: a 32-bit store into a 16-bit field would overwrite its neighbour.
int32_t i32Of(CtRecObj& r, const char* f) { return loadI32(fieldAt(r, f)); }
int16_t i16Of(CtRecObj& r, const char* f) { return loadI16(fieldAt(r, f)); }
void putI32At(CtRecObj& r, const char* f, int32_t v) { storeI32(fieldAt(r, f), v); }
void putI16At(CtRecObj& r, const char* f, int16_t v) { storeI16(fieldAt(r, f), v); }
void putDblAt(CtRecObj& r, const char* f, double v) { storeDoubleLE(fieldAt(r, f), v); }
void putChrAt(CtRecObj& r, const char* f, char c) { *fieldAt(r, f) = static_cast<uint8_t>(c); }

// Two clients, "100.01" and "200.02", and the current user "VRCONV15".
class TranTest : public BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    // The application state outlives the test, so the user is saved here and put back in TearDown.
    savedUser_ = appState().currentUserId;
    appState().currentUserId = "VRCONV15";
    client_ = std::make_unique<ClientFileObj>(0);
    for (const char* id : {"100.01", "200.02"}) {
      client_->clientRec()->initializeRecord();
      setText(*client_->recObj, "CLIENT_ID", id);
      setText(*client_->recObj, "NAME", std::string("Client ") + id);
      setText(*client_->recObj, "DESC", std::string("Work ") + id);
      // The qualified name calls the base class version directly and passes by any override in the
      // client file class.
      ASSERT_EQ(client_->CtFileObj::addRecordPF(), 1);
    }
  }
  void TearDown() override {
    // The client file is closed before the base fixture is taken down, the reverse of the order in
    // SetUp.
    client_.reset();
    appState().currentUserId = savedUser_;
    BillingTest::TearDown();
  }
  // A failing ASSERT leaves only this function, and the calling test goes on.
  void onClient(const char* id) { ASSERT_EQ(client_->searchMain(id), 1); }
  int32_t clientNumber(const char* field) {
    // Reads the current client again, so the result is the stored counter and not an older value
    // in the buffer.
    client_->readRecord();
    return i32Of(*client_->recObj, field);
  }
  bool finStmtChanged() {
    client_->readRecord();
    return *fieldAt(*client_->recObj, "_FIN_STMT_CHANGED") != 0;
  }
  void clearFinStmtChanged() {
    client_->readRecord();
    *fieldAt(*client_->recObj, "_FIN_STMT_CHANGED") = 0;
    // A plain base class update, so that clearing the mark does not run the client file's own
    // update rules.
    ASSERT_EQ(client_->CtFileObj::updateRecord(), 1);
  }
  // A new transaction of the current client with an amount.
  static int add(TranFileObj& f, double amount, char hold = 'P') {
    // Must come first: it sets the defaults of a new record and would wipe values stored before
    // it.
    f.recObj->initializeRecord();
    // The ID is copied as raw bytes at its full length from the client's current record, which is
    // how onClient decides the owner of the new transaction.
    std::memcpy(fieldAt(*f.recObj, "CLIENT_ID"), fieldAt(*f.clientFile()->recObj, "CLIENT_ID"),
                ClientIdObject::kIdLen);
    putDblAt(*f.recObj, "AMOUNT", amount);
    putChrAt(*f.recObj, "HOLD", hold);
    f.tranRec()->setDescription("Work done");
    // The result is returned unchecked, because some tests want the add refused. After a success
    // the record holds its new reference number.
    return f.addRecordPF();
  }
  // Reads a transaction back by its reference number (index 1).
  static bool readBack(TranFileObj& f, int32_t ref) {
    // The found record stays current on index 1, so a lock, update or delete that follows acts on
    // it.
    f.setIndex(1);
    f.keyObj.reset();
    f.keyObj.addBuffer(fieldAt(*f.clientFile()->recObj, "CLIENT_ID"));
    // The result of the + is not used: the call itself appends the number to the key. The client
    // ID has to go in first, as the key is client and then number.
    f.keyObj + ref;
    return f.searchRecord(SRCH_EQ) == 1;
  }
  static int records(CtFileObj& f) { return f.recordCount(); }

  // Transaction files are given this pointer without owning it. They are locals of the test body,
  // so they are gone before TearDown resets it.
  std::unique_ptr<ClientFileObj> client_;
  std::string savedUser_;
};

// ---- numbers, stamps, refused adds ------------------------------------------------------

TEST_F(TranTest, NumbersFollowEachClientsCounter) {
  onClient("100.01");
  FeeFileObj fees(client_.get(), 0);
  CostFileObj costs(client_.get(), 0);
  PymtFileObj pymts(client_.get(), 0);
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(add(fees, 10.0 * n), 1);
    EXPECT_EQ(fees.tranRec()->refNum(), n);
  }
  ASSERT_EQ(add(costs, 5.0), 1);
  ASSERT_EQ(add(pymts, 7.0), 1);
  EXPECT_EQ(costs.tranRec()->refNum(), 1);
  EXPECT_EQ(pymts.tranRec()->refNum(), 1);
  EXPECT_EQ(clientNumber("FEE_REFERENCE_NUM"), 3);
  EXPECT_EQ(clientNumber("COST_REFERENCE_NUM"), 1);
  EXPECT_EQ(clientNumber("PYMT_REFERENCE_NUM"), 1);
  onClient("200.02");
  // The same fee file now numbers for the other client, because the shared client file has moved.
  // Its first fee is 1 again.
  ASSERT_EQ(add(fees, 1.0), 1);
  EXPECT_EQ(fees.tranRec()->refNum(), 1);
  // Stepping by client finds each client's own.
  onClient("100.01");
  int n = 0;
  fees.setIndex(1);
  // Clearing the record makes the stepping start before the client's first fee. Four fees exist by
  // now, and only the three of this client are counted.
  fees.clearRecord();
  while (fees.stepByClient(CT_NEXT) == 1) ++n;
  EXPECT_EQ(n, 3);
  // A new record's values.
  fees.recObj->initializeRecord();
  EXPECT_EQ(textOf(*fees.recObj, "HOLD"), "P");
  EXPECT_EQ(textOf(*fees.recObj, "SOURCE"), "B");
  EXPECT_EQ(i32Of(*fees.recObj, "CREATE_TIME"), -1);
  costs.recObj->initializeRecord();
  EXPECT_EQ(*fieldAt(*costs.recObj, "EXPENSE_ADVANCE"), ' ');
  pymts.recObj->initializeRecord();
  EXPECT_EQ(i16Of(*pymts.recObj, "GL_RECEIPT_TYPE"), -1);
  EXPECT_EQ(textOf(*pymts.recObj, "GL_REF"), "");
}

// A blank or empty user, date 0 and time -1 count as unset and are filled in. Anything else is
// kept, as the second case shows with all three values given.
TEST_F(TranTest, CreationStampsOnlyWhereUnset) {
  onClient("100.01");
  FeeFileObj fees(client_.get(), 0);
  DateObject today;
  today.setToCurrent();
  const struct {
    const char* user;
    int32_t date;
    int32_t time;
    const char* wantUser;
    bool keepsDate;
    bool keepsTime;
  } cases[] = {
      {"   ", 0, -1, "VRCONV15", false, false},
      {"OTHER", 700000, 3600000, "OTHER", true, true},
      {"", 0, 0, "VRCONV15", false, true},  // midnight is a time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    fees.recObj->initializeRecord();
    std::memcpy(fieldAt(*fees.recObj, "CLIENT_ID"), fieldAt(*client_->recObj, "CLIENT_ID"), ClientIdObject::kIdLen);
    // The whole field is zeroed first, since only the characters of the new user are copied and
    // the rest would keep its former content.
    std::memset(fieldAt(*fees.recObj, "USER_ID"), 0, static_cast<size_t>(fees.fileDef->getFldLen("USER_ID")));
    std::memcpy(fieldAt(*fees.recObj, "USER_ID"), c.user, std::strlen(c.user));
    putI32At(*fees.recObj, "CREATE_DATE", c.date);
    putI32At(*fees.recObj, "CREATE_TIME", c.time);
    ASSERT_EQ(fees.addRecordPF(), 1);
    // Reading back replaces the buffer, so the checks below see what was stored.
    ASSERT_TRUE(readBack(fees, fees.tranRec()->refNum()));
    EXPECT_EQ(textOf(*fees.recObj, "USER_ID"), c.wantUser);
    EXPECT_EQ(i32Of(*fees.recObj, "CREATE_DATE"), c.keepsDate ? c.date : today.value());
    if (c.keepsTime)
      EXPECT_EQ(i32Of(*fees.recObj, "CREATE_TIME"), c.time);
    else
      EXPECT_GE(i32Of(*fees.recObj, "CREATE_TIME"), 0);
  }
}

// A refused add must leave everything as it was: the client's counter, the number of fees and the
// number of journal records.
TEST_F(TranTest, RefusedAddTakesNoNumberAndLeavesNoVerification) {
  axSettings().feeVerification = 1;
  onClient("100.01");
  FeeFileObj fees(client_.get(), 0);
  ASSERT_EQ(add(fees, 10.0), 1);
  ASSERT_EQ(add(fees, 20.0), 1);
  FeeVerFileObj ver(nullptr, 0);
  const int verBefore = records(ver);
  EXPECT_EQ(verBefore, 2);
  // The counter set back: the next number is taken.
  client_->readRecord();
  // With the counter at 1 the next add tries number 2, which the second fee already has, and fails
  // on the duplicate key.
  putI32At(*client_->recObj, "FEE_REFERENCE_NUM", 1);
  ASSERT_EQ(client_->CtFileObj::updateRecord(), 1);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(add(fees, 30.0), 0);
  EXPECT_EQ(reportsOf(1340), 1);
  EXPECT_NE(ui_.reports.back().message.find("Duplicate Key"), std::string::npos);
  EXPECT_EQ(clientNumber("FEE_REFERENCE_NUM"), 1);
  EXPECT_EQ(records(ver), verBefore);
  EXPECT_EQ(records(fees), 2);
  // addChecked reports only the refusal it knows of.
  ui_.answerReport(IDIGNORE);
  // The counter is still 1, so this add runs into number 2 once more.
  fees.recObj->initializeRecord();
  std::memcpy(fieldAt(*fees.recObj, "CLIENT_ID"), fieldAt(*client_->recObj, "CLIENT_ID"), ClientIdObject::kIdLen);
  EXPECT_EQ(fees.addChecked(), 0);
  EXPECT_EQ(reportsOf(1340), 2);
  // Without a client file nothing is locked: "Unable to lock Client Record".
  FeeFileObj orphan(nullptr, 0);
  orphan.recObj->initializeRecord();
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(orphan.addChecked(), 0);
  ASSERT_EQ(reportsOf(1340), 3);
  EXPECT_NE(ui_.reports.back().message.find("Unable to lock Client Record"), std::string::npos);
}

// ---- billed rules --------------------------------------------------------------------------

TEST_F(TranTest, BilledRulesByHold) {
  onClient("100.01");
  const struct {
    char hold;
    bool billed;
  } holds[] = {{'s', true}, {'U', true}, {'S', false}, {'P', false}};
  for (const auto& h : holds) {
    SCOPED_TRACE(std::string(1, h.hold));
    for (int kind = 0; kind < 3; ++kind) {
      std::unique_ptr<TranFileObj> f;
      if (kind == 0) f = std::make_unique<FeeFileObj>(client_.get(), 0);
      if (kind == 1) f = std::make_unique<CostFileObj>(client_.get(), 0);
      if (kind == 2) f = std::make_unique<PymtFileObj>(client_.get(), 0);
      ASSERT_EQ(add(*f, 10.0, h.hold), 1);
      const int32_t ref = f->tranRec()->refNum();
      const int before = reportsOf(2005);
      // Made unbilled by an update.
      int result = 0;
      ASSERT_EQ(f->lockRecord(0, &result, 0), 1);
      // The buffer says 'P' from here on, so a refusal can come only from the hold the record had
      // before the change.
      putChrAt(*f->recObj, "HOLD", 'P');
      if (h.billed) ui_.answerReport(IDIGNORE);
      EXPECT_EQ(f->updateRecord(), h.billed ? 0 : 1);
      f->unlockRecord(0);
      // Also drops the changed buffer, so the hold compared next is the stored one.
      ASSERT_TRUE(readBack(*f, ref));
      EXPECT_EQ(f->tranRec()->hold(), h.billed ? h.hold : 'P');
      // Deleted: refused while billed, unless the file is always valid.
      ASSERT_TRUE(readBack(*f, ref));
      if (h.billed) {
        ui_.answerReport(IDIGNORE);
        EXPECT_EQ(f->deleteRecord(), 0);
        EXPECT_TRUE(readBack(*f, ref));
        // With this set even a billed record can be deleted. It is switched off again after the
        // delete.
        f->setAlwaysValid(1);
      }
      EXPECT_EQ(f->deleteRecord(), 1);
      f->setAlwaysValid(0);
      EXPECT_FALSE(readBack(*f, ref));
      // A billed record causes two reports, one for the update and one for the first delete. The
      // delete under setAlwaysValid adds none.
      EXPECT_EQ(reportsOf(2005) - before, h.billed ? 2 : 0);
    }
  }
}

// A change of 0.000005 is too small to count, while a cent marks the client for fees and payments
// alike. A new description marks nothing, and a new billing code marks it for a fee.
TEST_F(TranTest, FinalStatementChangedByWhatMatters) {
  onClient("100.01");
  const struct {
    const char* what;
    double amountDelta;
    int16_t billCode;
    bool description;
    bool feeMarks;
    bool pymtMarks;
  } cases[] = {
      {"tiny amount", 0.000005, 0, false, false, false},
      {"a cent", 0.01, 0, false, true, true},
      {"description only", 0.0, 0, true, false, false},
      {"billing code", 0.0, 2, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool payment : {false, true}) {
      std::unique_ptr<TranFileObj> f;
      if (payment)
        f = std::make_unique<PymtFileObj>(client_.get(), 0);
      else
        f = std::make_unique<FeeFileObj>(client_.get(), 0);
      // The hold is 'U' and stays 'U', so the update goes through, unlike the change to 'P' in
      // BilledRulesByHold.
      ASSERT_EQ(add(*f, 100.0, 'U'), 1);
      // Cleared after the add, so that a mark found later can come only from the update.
      clearFinStmtChanged();
      ASSERT_EQ(f->lockRecord(0, nullptr, 0), 1);
      putDblAt(*f->recObj, "AMOUNT", 100.0 + c.amountDelta);
      // The payment run changes nothing in the billing code case, and no mark is expected there.
      if (c.billCode != 0 && !payment) putI16At(*f->recObj, "BILL_CODE", c.billCode);
      if (c.description) f->tranRec()->setDescription("Other words");
      EXPECT_EQ(f->updateRecord(), 1);
      f->unlockRecord(0);
      EXPECT_EQ(finStmtChanged(), payment ? c.pymtMarks : c.feeMarks) << (payment ? "payment" : "fee");
    }
  }
}

TEST_F(TranTest, UpdateOfARecordThatHasGoneWritesNothing) {
  onClient("100.01");
  FeeFileObj fees(client_.get(), 0);
  ASSERT_EQ(add(fees, 10.0), 1);
  ASSERT_EQ(add(fees, 20.0), 1);
  ASSERT_TRUE(readBack(fees, 1));
  // Kept so that the fee file can be pointed at this record after it has been deleted.
  const int32_t seq = fees.recObj->seqNo();
  // Another user deleted it; this copy is changed and written back.
  {
    FeeFileObj other(client_.get(), 0);
    ASSERT_TRUE(readBack(other, 1));
    ASSERT_EQ(other.deleteRecord(), 1);
  }
  ASSERT_TRUE(readBack(fees, 2));
  // The buffer now holds fee 2 but the sequence number of the deleted fee 1. The update has to
  // fail, and the checks below show that fee 2 keeps its 20.0 and fee 1 does not come back.
  fees.recObj->seqNo(seq);
  putDblAt(*fees.recObj, "AMOUNT", 99.0);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(fees.updateRecord(), 0);
  EXPECT_EQ(reportsOf(2005), 1);
  ASSERT_TRUE(readBack(fees, 2));
  EXPECT_DOUBLE_EQ(fees.tranRec()->amount(), 20.0);
  EXPECT_FALSE(readBack(fees, 1));
}

// ---- what goes with a delete -----------------------------------------------------------------

TEST_F(TranTest, CostDeleteTakesItsPayableLinks) {
  onClient("100.01");
  const struct {
    const char* what;
    char source;
    bool apInstalled;
    bool linksGo;
  } cases[] = {
      {"lower-case a", 'a', true, true},
      {"upper-case A", 'A', true, true},
      {"billing cost", 'B', true, false},
      {"no accounts payable", 'A', false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install(6, c.apInstalled);
    CostFileObj costs(client_.get(), 0);
    ASSERT_EQ(add(costs, 12.0), 1);
    ASSERT_EQ(add(costs, 13.0), 1);
    const int32_t keep = costs.recObj->seqNo();
    // The second cost is current after the adds, so one number less is the first. The counter runs
    // on between cases: the second case adds 3 and 4 and goes back to 3.
    ASSERT_TRUE(readBack(costs, costs.tranRec()->refNum() - 1));
    const int32_t gone = costs.recObj->seqNo();
    APCostFileObj links(client_.get(), 0);
    // A link names its transaction by a file letter and a sequence number together, so the same
    // number under 'F' belongs to something else.
    auto link = [&](char file, int32_t seq) {
      links.recObj->initializeRecord();
      std::memcpy(fieldAt(*links.recObj, "CLIENT_ID"), fieldAt(*client_->recObj, "CLIENT_ID"),
                  ClientIdObject::kIdLen);
      putI32At(*links.recObj, "INV_SEQNO", 77);
      putChrAt(*links.recObj, "AX_FILE", file);
      putI32At(*links.recObj, "AX_SEQNO", seq);
      ASSERT_EQ(links.CtFileObj::addRecordPF(), 1);
    };
    const int base = records(links);
    link('C', gone);
    link('C', keep);
    link('F', gone);  // a fee's link with the same number
    ASSERT_TRUE(readBack(costs, costs.tranRec()->refNum()));
    // Changed in the buffer only and never written, so the delete decides by the source in memory.
    putChrAt(*costs.recObj, "SOURCE", c.source);
    EXPECT_EQ(costs.deleteRecord(), 1);
    // Three links were added. When they go with the cost only the 'C' link to the deleted one
    // disappears, which leaves 2.
    EXPECT_EQ(records(links) - base, c.linksGo ? 2 : 3);
    // Tidy for the next case.
    links.setIndex(0);
    // The loop can ask for the first record each time, because every pass deletes the one it
    // found.
    links.clearRecord();
    while (links.stepRecord(CT_FIRST) == 1) ASSERT_EQ(links.deleteRecord(), 1);
  }
}

// An allocation goes only if its client and payment number match and WIP_SW is set. The record
// type does not matter: 1 and 1003 both go.
TEST_F(TranTest, PaymentDeleteTakesOnlyItsWorkInProcessAllocations) {
  onClient("100.01");
  PymtFileObj pymts(client_.get(), 0);
  ASSERT_EQ(add(pymts, 50.0), 1);
  ASSERT_EQ(add(pymts, 60.0), 1);
  LedgerAllocFileObj alloc(static_cast<CtFileObj*>(&pymts), 0);
  StmtDetailAllocFileObj detail(static_cast<CtFileObj*>(&pymts), 0);
  auto put = [&](XBDepFileObj& f, const char* client, int32_t ref, bool wip, int16_t type) {
    f.recObj->initializeRecord();
    setText(*f.recObj, "CLIENT_ID", client);
    putI32At(*f.recObj, "MAIN_REF_NUM", ref);
    *fieldAt(*f.recObj, "WIP_SW") = wip ? 1 : 0;
    putChrAt(*f.recObj, "ALLOC_TYPE", 'P');
    putI16At(*f.recObj, "RECORD_TYPE", type);
    putI32At(*f.recObj, "DATE", 700000);
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
  };
  // Both allocation files get the same five records, and payment 2 should take the first two from
  // each.
  for (XBDepFileObj* f : {static_cast<XBDepFileObj*>(&alloc), static_cast<XBDepFileObj*>(&detail)}) {
    put(*f, "100.01", 2, true, 1);
    put(*f, "100.01", 2, true, 1003);
    put(*f, "100.01", 2, false, 1);    // not in progress
    put(*f, "100.01", 1, true, 1);     // another payment
    put(*f, "200.02", 2, true, 1);     // another client
  }
  ASSERT_TRUE(readBack(pymts, 2));
  ASSERT_EQ(pymts.deleteRecord(), 1);
  for (XBDepFileObj* f : {static_cast<XBDepFileObj*>(&alloc), static_cast<XBDepFileObj*>(&detail)}) {
    std::vector<std::string> left;
    f->setIndex(1);
    for (int s = f->stepRecord(CT_FIRST); s == 1; s = f->stepRecord(CT_NEXT))
      left.push_back(trimWhite(reinterpret_cast<const char*>(fieldAt(*f->recObj, "CLIENT_ID"))) + "/" + std::to_string(i32Of(*f->recObj, "MAIN_REF_NUM")) +
                     (*fieldAt(*f->recObj, "WIP_SW") ? "w" : ""));
    // A trailing "w" shows that WIP_SW is set. The order is that of index 1 and not of the payment
    // numbers, so 100.01/2 comes before 100.01/1w.
    EXPECT_EQ(left, (std::vector<std::string>{"100.01/2", "100.01/1w", "200.02/2w"}));
  }
}

// ---- stepping and mirroring filters -------------------------------------------------------------

TEST_F(TranTest, ValidityAndMirrorFilters) {
  onClient("100.01");
  FeeFileObj fees(client_.get(), 0);
  CostFileObj costs(client_.get(), 0);
  PymtFileObj pymts(client_.get(), 0);
  const struct {
    int16_t type;
    double amount;
    int valid;
    int feeMirrors;
    int costMirrors;
  } cases[] = {{0, 10.0, 1, 1, 1}, {4, 0.0, 1, 0, 0}, {4, 10.0, 2, 0, 0}, {4, -0.00001, 2, 0, 0},
               {6, 10.0, 1, 0, 1}, {5, 0.0, 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    for (TranFileObj* f : {static_cast<TranFileObj*>(&fees), static_cast<TranFileObj*>(&costs)}) {
      f->recObj->initializeRecord();
      putI16At(*f->recObj, "TCODE_TYPE", c.type);
      putDblAt(*f->recObj, "AMOUNT", c.amount);
      EXPECT_EQ(f->isValidRecord(), c.valid);
    }
    EXPECT_EQ(fees.syncFilter(), c.feeMirrors);
    EXPECT_EQ(costs.syncFilter(), c.costMirrors);
    pymts.recObj->initializeRecord();
    putI16At(*pymts.recObj, "TCODE_TYPE", c.type);
    putDblAt(*pymts.recObj, "AMOUNT", c.amount);
    // Payments ignore type and amount, so even type 4 with an amount gives 1.
    EXPECT_EQ(pymts.isValidRecord(), 1);
  }
  fees.recObj->initializeRecord();
  // A mirror number alone is not enough: with no mirror file the search finds nothing.
  putI32At(*fees.recObj, "MIRROR_SEQ_NO", 1);
  EXPECT_EQ(fees.searchMirrorFile(0, nullptr), 0);
  EXPECT_EQ(fees.mirrorFile(0), nullptr);
}

TEST_F(TranTest, BadDataLinesNameTheFile) {
  FeeFileObj fees(nullptr, 0);
  CostFileObj costs(nullptr, 0);
  PymtFileObj pymts(nullptr, 0);
  const struct {
    TranFileObj* f;
    const char* prefix;
  } cases[] = {{&fees, "Fee File: "}, {&costs, "Cost File: "}, {&pymts, "Payment File: "}};
  // The first argument of delBadData selects the step. Step 2 judges the client ID in the buffer,
  // and step 3 writes the line to the log and returns 0.
  for (const auto& c : cases) {
    c.f->recObj->initializeRecord();
    std::memcpy(fieldAt(*c.f->recObj, "CLIENT_ID"), "1234.5", 6);
    EXPECT_EQ(c.f->delBadData(1, nullptr), 1);
    EXPECT_EQ(c.f->delBadData(2, nullptr), 1);  // two matter places wanted
    std::memcpy(fieldAt(*c.f->recObj, "CLIENT_ID"), "1234.50", 7);
    EXPECT_EQ(c.f->delBadData(2, nullptr), 0);
    char buf[256] = {};
    std::FILE* log = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(c.f->delBadData(3, log), 0);
    // The stream is buffered, so buf is complete only once the log is closed.
    std::fclose(log);
    // A search from the end limited to position 0 is a test for how the text begins.
    EXPECT_EQ(std::string(buf).rfind(c.prefix, 0), 0u) << buf;
    EXPECT_NE(std::string(buf).find("Invalid Record has been deleted.  Client ID = "), std::string::npos);
  }
}

TEST_F(TranTest, FileManagerOpensTheFeeAndCostFiles) {
  for (const char* name : {"VLFEE", "VLCOST"}) {
    // The caller owns the returned file, so it goes straight into a unique_ptr.
    std::unique_ptr<SyncFileObj> f(axFileManager().openFile(name));
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->fileId, name);
    auto* t = dynamic_cast<TranFileObj*>(f.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->clientFile(), nullptr);
    t->openPrimaryFileForSync();
    EXPECT_NE(t->clientFile(), nullptr);  // its own, deleted with it
  }
}

// ---- verification journals -------------------------------------------------------------------

struct VerRow {
  char mode;
  char hold;
  double amount;
  double hours;
  std::string description;
  std::string user;
  bool operator==(const VerRow&) const = default;
};
// Lets the test framework print readable rows when two journals differ.
std::ostream& operator<<(std::ostream& os, const VerRow& r) {
  return os << r.mode << "/" << r.hold << "/" << r.amount << "/" << r.hours << "/" << r.description << "/" << r.user;
}
std::vector<VerRow> feeJournal() {
  // Opens the journal afresh on each call, so the rows come from the file and not from the fee
  // file's own state.
  FeeVerFileObj v(nullptr, 0);
  std::vector<VerRow> out;
  v.setIndex(0);  // the order written
  for (int s = v.stepRecord(CT_FIRST); s == 1; s = v.stepRecord(CT_NEXT))
    out.push_back({static_cast<char>(*fieldAt(*v.recObj, "MODE")), static_cast<char>(*fieldAt(*v.recObj, "HOLD")),
                   loadDoubleLE(fieldAt(*v.recObj, "AMOUNT")), loadDoubleLE(fieldAt(*v.recObj, "HOURS")),
                   v.verRec()->getDescription(), textOf(*v.recObj, "USER_ID")});
  return out;
}
bool fileThere(const char* stem) {
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::current_path())) {
    std::string n = e.path().filename().string();
    // Only the file name is lowered, so the stem must be given in lower case. The cast is needed
    // because tolower is undefined for negative values.
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n.rfind(stem, 0) == 0) return true;
  }
  return false;
}

TEST_F(TranTest, VerificationOfOneUsersAddChangeAndDelete) {
  axSettings().feeVerification = 1;
  onClient("100.01");
  FeeFileObj fees(client_.get(), 0);
  fees.recObj->initializeRecord();
  std::memcpy(fieldAt(*fees.recObj, "CLIENT_ID"), fieldAt(*client_->recObj, "CLIENT_ID"), ClientIdObject::kIdLen);
  putDblAt(*fees.recObj, "AMOUNT", 100.0);
  putDblAt(*fees.recObj, "HOURS", 1.0);
  fees.tranRec()->setDescription("Draft");
  ASSERT_EQ(fees.addRecordPF(), 1);
  {
    // The journal record carries the client's name and work description, copied from the client
    // record at the time of the add.
    FeeVerFileObj v(nullptr, 0);
    v.setIndex(1);
    ASSERT_EQ(v.stepRecord(CT_FIRST), 1);
    EXPECT_EQ(textOf(*v.recObj, "CLIENT_NAME"), "Client 100.01");
    EXPECT_EQ(textOf(*v.recObj, "WORK_DESCRIPTION"), "Work 100.01");
  }
  ASSERT_EQ(fees.lockRecord(0, nullptr, 0), 1);
  putDblAt(*fees.recObj, "AMOUNT", 150.0);
  putDblAt(*fees.recObj, "HOURS", 1.5);
  fees.tranRec()->setDescription("Final");
  ASSERT_EQ(fees.updateRecord(), 1);
  fees.unlockRecord(0);
  using V = std::vector<VerRow>;
  // A change by the user who added the fee also updates the 'A' row to the new values. The two 'C'
  // rows hold the new values and then the old ones, the latter without a description.
  EXPECT_EQ(feeJournal(), (V{{'A', 'P', 150.0, 1.5, "Final", "VRCONV15"},
                             {'C', 'P', 150.0, 1.5, "Final", "VRCONV15"},
                             {'C', 'P', 100.0, 1.0, "", "VRCONV15"}}));
  ASSERT_EQ(fees.deleteRecord(), 1);
  // The delete adds a 'D' row with the last values and turns the 'A' row to hold 'D' with zero
  // amount and hours. The 'C' rows stay as they were.
  EXPECT_EQ(feeJournal(), (V{{'A', 'D', 0.0, 0.0, "Final", "VRCONV15"},
                             {'C', 'P', 150.0, 1.5, "Final", "VRCONV15"},
                             {'C', 'P', 100.0, 1.0, "", "VRCONV15"},
                             {'D', 'P', 150.0, 1.5, "Final", "VRCONV15"}}));
}

// The 'A' row is brought up to date only for the user who made it. Here it keeps 10.0, and the
// change by CLERK shows only in the two 'C' rows.
TEST_F(TranTest, AnotherUsersChangeLeavesTheAddRecord) {
  axSettings().feeVerification = 1;
  onClient("100.01");
  FeeFileObj fees(client_.get(), 0);
  ASSERT_EQ(add(fees, 10.0), 1);
  appState().currentUserId = "CLERK";
  ASSERT_EQ(fees.lockRecord(0, nullptr, 0), 1);
  putDblAt(*fees.recObj, "AMOUNT", 12.0);
  ASSERT_EQ(fees.updateRecord(), 1);
  fees.unlockRecord(0);
  const std::vector<VerRow> rows = feeJournal();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (VerRow{'A', 'P', 10.0, 0.0, "Work done", "VRCONV15"}));
  EXPECT_EQ(rows[1].user, "CLERK");
  EXPECT_EQ(rows[1].amount, 12.0);
  EXPECT_EQ(rows[2].amount, 10.0);
}

// A journal is written only when both the setting for that kind of file and the switch on the file
// object are on. Costs fail the first condition and payments at first the second, and in neither
// case is a journal file created.
TEST_F(TranTest, VerificationNeedsTheSettingAndTheSwitch) {
  onClient("100.01");
  axSettings().feeVerification = 1;
  axSettings().costVerification = 0;
  axSettings().pymtVerification = 1;
  CostFileObj costs(client_.get(), 0);
  ASSERT_EQ(add(costs, 10.0), 1);
  ASSERT_EQ(costs.deleteRecord(), 1);
  EXPECT_FALSE(fileThere("axcstver"));
  PymtFileObj pymts(client_.get(), 0);
  pymts.verification = 0;
  ASSERT_EQ(add(pymts, 10.0), 1);
  EXPECT_FALSE(fileThere("axpytver"));
  pymts.verification = 1;
  ASSERT_EQ(pymts.deleteRecord(), 1);
  EXPECT_TRUE(fileThere("axpytver"));
  PymtVerFileObj v(nullptr, 0);
  EXPECT_EQ(v.recordCount(), 1);  // the delete only
}

TEST_F(TranTest, RefusedVerificationAddMergesNothing) {
  onClient("100.01");
  FeeFileObj fees(client_.get(), 0);
  // Keeps the add from writing its own journal record, so the journal holds only what the test
  // writes by hand.
  fees.verification = 0;
  ASSERT_EQ(add(fees, 40.0), 1);
  FeeVerFileObj v(client_.get(), 0);
  ASSERT_EQ(v.addRecord('A', *fees.tranRec(), client_.get()), 1);
  // The journal's serial counter set back: the next add is refused.
  ASSERT_TRUE(v.setSerialCounter(0));
  ui_.answerReport(IDIGNORE);  // the engine's refusal
  ui_.answerReport(IDIGNORE);  // "Duplicate Key"
  // A successful 'D' would also turn the 'A' row to hold 'D' with zero amount. As this add fails,
  // the row must keep 'P' and 40.0.
  EXPECT_EQ(v.addRecord('D', *fees.tranRec(), client_.get()), 0);
  EXPECT_GE(reportsOf(1340), 1);
  const std::vector<VerRow> rows = feeJournal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].hold, 'P');
  EXPECT_EQ(rows[0].amount, 40.0);
}

}  // namespace
}  // namespace vr::test
