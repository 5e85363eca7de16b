// The client funds and their verification journal on real files: numbers,
// stamps, the processed rules, the final-statement mark, a refused add, an
// update whose stored copy has gone, and the journal of one user's add,
// change and delete.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "billing/xbclient.h"
#include "billing/xbfund.h"
#include "billing_fixture.h"
#include "core/vrappstate.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr::test {
namespace {

// Runs fund adds, changes and deletes through FundFileObj against one stored client, then checks
// what they leave behind: the fund, the client's counter and mark, the journal and the reports.
// The fixture keeps client 100.01 open in client_ and hands it to the fund objects, so a test can
// alter the client's stored record and watch the next fund call react. Where a call is expected to
// be refused, answerReport has to come first, because the report is raised inside that call.
uint8_t* at(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
void setText(CtRecObj& r, const char* f, const std::string& v) { r.fldRef(f).setFromStr(v.c_str()); }
std::string textOf(CtRecObj& r, const char* f) { return r.fldRef(f).cvtToStr(); }
double dbl(CtRecObj& r, const char* f) { return loadDoubleLE(at(r, f)); }
int32_t i32(CtRecObj& r, const char* f) { return loadI32(at(r, f)); }

class FundsTest : public BillingTest {
 protected:
  // The user id goes in before a fund is stored, as the add stamps it into USER_ID. The qualified
  // addRecordPF runs the base class's add directly, without virtual dispatch.
  void SetUp() override {
    BillingTest::SetUp();
    savedUser_ = appState().currentUserId;
    appState().currentUserId = "VRCONV15";
    client_ = std::make_unique<ClientFileObj>(0);
    client_->clientRec()->initializeRecord();
    setText(*client_->recObj, "CLIENT_ID", "100.01");
    setText(*client_->recObj, "NAME", "Client A");
    ASSERT_EQ(client_->CtFileObj::addRecordPF(), 1);
    ASSERT_EQ(client_->searchMain("100.01"), 1);
  }
  void TearDown() override {
    client_.reset();
    appState().currentUserId = savedUser_;
    BillingTest::TearDown();
  }
  // Returns the result of addRecordPF: 1 when stored, 0 when refused. The client id is copied as
  // raw bytes, so client_'s buffer must still hold the client's record.
  int add(FundFileObj& f, double amount, char status = 'P') {
    f.recObj->initializeRecord();
    std::memcpy(at(*f.recObj, "CLIENT_ID"), at(*client_->recObj, "CLIENT_ID"), ClientIdObject::kIdLen);
    storeDoubleLE(at(*f.recObj, "AMOUNT"), amount);
    *at(*f.recObj, "STATUS") = static_cast<uint8_t>(status);
    setText(*f.recObj, "DESCRIPTION", "Retainer");
    return f.addRecordPF();
  }
  // Re-reads the client first, so the number comes from the file; unsaved edits in client_'s
  // buffer are lost.
  int32_t counter() {
    client_->readRecord();
    return i32(*client_->recObj, "FUND_REFERENCE_NUM");
  }
  bool finChanged() {
    client_->readRecord();
    return *at(*client_->recObj, "_FIN_STMT_CHANGED") != 0;
  }
  // Gives one text per journal record, with the amount cut to a whole number: 100.01 would show as
  // 100. The walk stops at the first result other than 1, so an empty journal gives an empty
  // vector.
  std::vector<std::string> journal() {
    FundVerFileObj v(nullptr, 0);
    std::vector<std::string> out;
    v.setIndex(0);
    for (int s = v.stepRecord(CT_FIRST); s == 1; s = v.stepRecord(CT_NEXT))
      out.push_back(textOf(*v.recObj, "MODE") + textOf(*v.recObj, "STATUS") + " " +
                    std::to_string(static_cast<int>(dbl(*v.recObj, "AMOUNT"))) + " " + v.verRec()->getDescription());
    return out;
  }
  std::unique_ptr<ClientFileObj> client_;
  std::string savedUser_;
};

TEST_F(FundsTest, JournalOfOneUsersAddChangeAndDelete) {
  axSettings().fundVerification = 1;
  FundFileObj f(client_.get(), 0);
  ASSERT_EQ(add(f, 500.0), 1);
  EXPECT_EQ(i32(*f.recObj, "REFERENCE_NUMBER"), 1);
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(textOf(*f.recObj, "USER_ID"), "VRCONV15");
  EXPECT_GE(i32(*f.recObj, "CREATE_TIME"), 0);
  ASSERT_EQ(f.lockRecord(0, nullptr, 0), 1);
  storeDoubleLE(at(*f.recObj, "AMOUNT"), 600.0);
  ASSERT_EQ(f.updateRecord(), 1);
  f.unlockRecord(0);
  ASSERT_EQ(f.deleteRecord(), 1);
  // The change leaves two entries, the new amount 600 before the old 500. The add's entry shows
  // amount 0 although 500 was stored.
  EXPECT_EQ(journal(), (std::vector<std::string>{"AD 0 Retainer", "CP 600 Retainer", "CP 500 ", "DP 600 Retainer"}));
}

TEST_F(FundsTest, ProcessedRulesAndTheFinalStatementMark) {
  const struct {
    char status;
    bool processed;
  } cases[] = {{'U', true}, {'s', true}, {'S', false}, {'P', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.status));
    FundFileObj f(client_.get(), 0);
    ASSERT_EQ(add(f, 100.0, c.status), 1);
    ASSERT_EQ(f.lockRecord(0, nullptr, 0), 1);
    // Amount within the tolerance: no mark.
    storeDoubleLE(at(*f.recObj, "AMOUNT"), 100.000005);
    ASSERT_EQ(f.updateRecord(), 1);
    EXPECT_FALSE(finChanged());
    // A cent more than the stored amount is a real change, so the mark appears for 'U' and 's'.
    // Case matters: 'S' is not processed.
    storeDoubleLE(at(*f.recObj, "AMOUNT"), 100.01);
    ASSERT_EQ(f.updateRecord(), 1);
    EXPECT_EQ(finChanged(), c.processed);
    *at(*client_->recObj, "_FIN_STMT_CHANGED") = 0;
    // Saves the cleared mark, so the next status starts from an unmarked client.
    ASSERT_EQ(client_->CtFileObj::updateRecord(), 1);
    *at(*f.recObj, "STATUS") = 'P';
    if (c.processed) ui_.answerReport(IDIGNORE);
    EXPECT_EQ(f.updateRecord(), c.processed ? 0 : 1);
    f.unlockRecord(0);
    *at(*f.recObj, "STATUS") = static_cast<uint8_t>(c.status);  // as stored
    if (c.processed) {
      ui_.answerReport(IDIGNORE);
      EXPECT_EQ(f.deleteRecord(), 0);
      f.setAlwaysValid(1);
    }
    EXPECT_EQ(f.deleteRecord(), 1);
  }
  // Two processed statuses, each with one refused update and one refused delete, make 4 reports.
  EXPECT_EQ(reportsOf(2005), 4);
}

TEST_F(FundsTest, RefusedAddAndVanishedRecord) {
  axSettings().fundVerification = 1;
  FundFileObj f(client_.get(), 0);
  ASSERT_EQ(add(f, 10.0), 1);
  ASSERT_EQ(add(f, 20.0), 1);
  const int32_t seq2 = f.recObj->seqNo();
  client_->readRecord();
  // Two adds brought the counter to 2. Set back to 1, it makes the next add take number 2 again,
  // which is in use, so that add is refused and the counter stays at 1.
  storeI32(at(*client_->recObj, "FUND_REFERENCE_NUM"), 1);
  ASSERT_EQ(client_->CtFileObj::updateRecord(), 1);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(add(f, 30.0), 0);
  EXPECT_EQ(reportsOf(1340), 1);
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(journal().size(), 2u);
  // The record read as number 2 was deleted meanwhile: the update writes
  // nothing over number 1.
  ASSERT_EQ(f.readSeqNo(seq2), 1);
  ASSERT_EQ(f.CtFileObj::deleteRecord(), 1);
  f.setIndex(1);
  ASSERT_EQ(f.stepRecord(CT_FIRST), 1);
  // Gives the buffer of fund 1 the sequence number of the deleted fund. The update must notice
  // that no stored copy is left, and fund 1 must keep its 10.0.
  f.recObj->seqNo(seq2);
  storeDoubleLE(at(*f.recObj, "AMOUNT"), 99.0);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(f.updateRecord(), 0);
  ASSERT_EQ(f.stepRecord(CT_FIRST), 1);
  EXPECT_EQ(dbl(*f.recObj, "AMOUNT"), 10.0);
  EXPECT_EQ(journal().size(), 2u);
}

TEST_F(FundsTest, NoJournalWithoutTheSetting) {
  FundFileObj f(client_.get(), 0);
  ASSERT_EQ(add(f, 10.0), 1);
  ASSERT_EQ(f.deleteRecord(), 1);
  FundVerFileObj v(nullptr, 0);
  EXPECT_EQ(v.recordCount(), 0);
  EXPECT_EQ(fundFileDef().getDescription(), "Client Funds");
}

}  // namespace
}  // namespace vr::test
