// The rate and amount computation of fees and costs from the rate tables,
// and the repair of a fee or cost filled from a case-management record with
// the repaired values written back into that record. The rate tables are
// written by the billing file classes; the case-management record is a small
// layout of the test with the partner's field names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbdep.h"
#include "billing/xbempl.h"
#include "billing/xbfld.h"
#include "billing/xbtran.h"
#include "billing_fixture.h"
#include "core/vrdate.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr::test {
namespace {

// Fills fee and cost records in memory, runs the rate computation or the repair on them and reads
// the results from the same buffers. The fixture stores client 100.01 and timekeeper 5, whose
// values are chosen so that a result shows where it came from. Fee and cost objects share client_,
// so edits to its buffer count at once without being saved, while timekeepers, codes and client
// rates have to be in their files first. The repair and mirror tests add a second record in the
// partner's layout and check both sides.
uint8_t* at(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
void setText(CtRecObj& r, const char* f, const std::string& v) { r.fldRef(f).setFromStr(v.c_str()); }
std::string textOf(CtRecObj& r, const char* f) { return r.fldRef(f).cvtToStr(); }
double dbl(CtRecObj& r, const char* f) { return loadDoubleLE(at(r, f)); }
int16_t i16(CtRecObj& r, const char* f) { return loadI16(at(r, f)); }
// Writes 8 bytes straight into the buffer without looking at the field's type; putI16 writes 2 and
// putI32 writes 4. The helper has to match the field's width, or the bytes of the next field are
// overwritten.
void putDbl(CtRecObj& r, const char* f, double v) { storeDoubleLE(at(r, f), v); }
void putI16(CtRecObj& r, const char* f, int16_t v) { storeI16(at(r, f), v); }
void putI32(CtRecObj& r, const char* f, int32_t v) { storeI32(at(r, f), v); }
// Gives the number a date field stores, so dates can go through putI32 and be compared as
// integers.
int32_t day(const char* text) { return DateObject(text).value(); }

// The case-management side of a fee or cost: the partner's field names.
class PartnerDef : public FileDefObj {
 public:
  // Three fields are mirrored: Amount, Hold and Description. These are the ones the mirror test
  // expects to be copied between the two sides; the other fields get values through the repair.
  void addFieldsIndexes() override {
    addXBField(*this, "Client_ID", "Client", FT_CLIENT_ID);
    addXBField(*this, "Tcode", "Tcode", FT_SHORT);
    addXBField(*this, "Category", "Category", FT_SHORT);
    addXBField(*this, "Timekeeper", "Timekeeper", FT_SHORT);
    addXBField(*this, "Date", "Date", FT_DATE);
    addXBField(*this, "Amount", "Amount", FT_MONEY, 0, 0, FLD_MIRRORED);
    addXBField(*this, "Rate", "Rate", FT_NUMBER, 0, 3);
    addXBField(*this, "Hours", "Hours", FT_NUMBER, 0, 2);
    addXBField(*this, "Worked_Hours", "Worked", FT_NUMBER, 0, 2);
    addXBField(*this, "Units", "Units", FT_NUMBER, 0, 2);
    addXBField(*this, "Bill_Code", "Bill Code", FT_SHORT);
    addXBField(*this, "Hold", "Hold", FT_CHARACTER, 0, 0, FLD_MIRRORED);
    addXBField(*this, "Description", "Description", FT_ALPHA, 200, 0, FLD_MIRRORED);
    addNewIndex(1, "");
    addNewIndexSegment("Client_ID", 0, 0);
  }
};

class RatesTest : public BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    client_ = std::make_unique<ClientFileObj>(0);
    client_->clientRec()->initializeRecord();
    setText(*client_->recObj, "CLIENT_ID", "100.01");
    // Category 7 is what a fee without a category must receive in the repair test.
    putI16(*client_->recObj, "CATEGORY", 7);
    putI16(*client_->recObj, "PRIM_TKPR", 5);
    // The three tax codes differ, so the code found on a repaired record tells which client field
    // was used: 3 for a fee, 4 or 6 for a cost.
    putI16(*client_->recObj, "FEE_SALES_TAX_CODE", 3);
    putI16(*client_->recObj, "EXP_SALES_TAX_CODE", 4);
    putI16(*client_->recObj, "ADV_SALES_TAX_CODE", 6);
    ASSERT_EQ(client_->CtFileObj::addRecordPF(), 1);
    ASSERT_EQ(client_->searchMain("100.01"), 1);
    // Timekeeper 5, level 3, standard rates 10, 20, ..., 60 (new rates x10
    // from 2009).
    EmplFileObj empl(0);
    empl.recObj->initializeRecord();
    putI16(*empl.recObj, "EMPL", 5);
    putI16(*empl.recObj, "LEVEL", 3);
    // Rate i is 10 times i, so a result names its source: 40 can only be RATE4, while 400 would
    // mean that NEW_RATE4 was taken before its date.
    for (int i = 1; i <= 6; ++i) {
      putDbl(*empl.recObj, ("RATE" + std::to_string(i)).c_str(), 10.0 * i);
      putDbl(*empl.recObj, ("NEW_RATE" + std::to_string(i)).c_str(), 100.0 * i);
    }
    putI32(*empl.recObj, "FEE_DATE", day("01/01/2009"));
    ASSERT_EQ(empl.CtFileObj::addRecordPF(), 1);
    // The partner layout needs its fields before a test builds a record on it.
    def_.staticFileInit();
  }
  void TearDown() override {
    client_.reset();
    BillingTest::TearDown();
  }
  void clientSet(void (*edit)(CtRecObj&)) {
    ASSERT_EQ(client_->searchMain("100.01"), 1);
    edit(*client_->recObj);
    ASSERT_EQ(client_->CtFileObj::updateRecord(), 1);
  }
  // Stores one transaction code. A failed ASSERT inside ends this helper alone; the failure is
  // recorded, but the calling test goes on.
  static void tcode(int16_t code, int16_t type, double rate, double amount, char expAdv = 'E', bool taxable = false,
                    int16_t billCode = 0) {
    TcodeFileObj t(0);
    t.recObj->initializeRecord();
    putI16(*t.recObj, "TCODE", code);
    putI16(*t.recObj, "TCODE_TYPE", type);
    putDbl(*t.recObj, "RATE", rate);
    putDbl(*t.recObj, "AMOUNT", amount);
    *at(*t.recObj, "EXP_ADV_FEE_TYPE") = static_cast<uint8_t>(expAdv);
    *at(*t.recObj, "TAXABLE") = taxable ? 1 : 0;
    putI16(*t.recObj, "BILL_CODE", billCode);
    ASSERT_EQ(t.CtFileObj::addRecordPF(), 1);
  }
  // Clears the record and then sets client, timekeeper and date, so it has to come before a test
  // puts in its own fields. The client id is taken from client_'s buffer, which must hold the
  // client.
  void newTran(TranFileObj& f, const char* date) {
    f.recObj->initializeRecord();
    std::memcpy(at(*f.recObj, "CLIENT_ID"), at(*client_->recObj, "CLIENT_ID"), ClientIdObject::kIdLen);
    putI16(*f.recObj, "TIMEKEEPER", 5);
    putI32(*f.recObj, "DATE", day(date));
  }
  std::unique_ptr<ClientFileObj> client_;
  PartnerDef def_;
};

// The new client rate needs an effective date, a value other than 0 and a transaction dated on or
// after that day. With 01/01/2009, a fee of 12/31/2008 gets 150 and one of 01/01/2009 gets 175;
// with a zero date or a zero new rate it stays at 150.
TEST_F(RatesTest, FeeClientRateByEffectiveDate) {
  const struct {
    int32_t effective;
    double newRate;
    const char* date;
    double want;
  } cases[] = {{day("01/01/2009"), 175.0, "12/31/2008", 150.0}, {day("01/01/2009"), 175.0, "01/01/2009", 175.0},
               {0, 175.0, "01/01/2009", 150.0},                 {day("01/01/2009"), 0.0, "01/01/2009", 150.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    {
      // Earlier client rates are deleted first, since each case stores one for the same client and
      // timekeeper. The inner block ends this object's life before the fee is computed from the
      // file.
      ClntRateFileObj rates(nullptr, 0);
      rates.setIndex(0);
      rates.clearRecord();
      while (rates.stepRecord(CT_FIRST) == 1) ASSERT_EQ(rates.deleteRecord(), 1);
      rates.recObj->initializeRecord();
      setText(*rates.recObj, "CLIENT_ID", "100.01");
      putI16(*rates.recObj, "TIMEKEEPER", 5);
      putDbl(*rates.recObj, "RATE", 150.0);
      putDbl(*rates.recObj, "NEW_RATE", c.newRate);
      putI32(*rates.recObj, "FEE_DATE", c.effective);
      ASSERT_EQ(rates.CtFileObj::addRecordPF(), 1);
    }
    FeeFileObj fees(client_.get(), 0);
    newTran(fees, c.date);
    putDbl(*fees.recObj, "HOURS", 2.0);
    fees.setFeeRateAmt();
    EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "RATE"), c.want);
    // With 2 hours the amounts are 300 at the old rate and 350 at the new one.
    EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "AMOUNT"), 2.0 * c.want);
  }
}

TEST_F(RatesTest, FeeLevelsRateCodesAndAmounts) {
  // Code 20 has an amount but no rate; it serves the rate code 8 check at the end of this test.
  tcode(20, 0, 0.0, 100.0);
  const struct {
    const char* what;
    char levelType;
    double levelRate3;
    int16_t levelCode3;
    int16_t billingCode;
    int16_t rateCode;
    int16_t level;
    double hours;
    double presetRate;
    // How the rows are decided while the fee's own rate code is 0: 'R' takes the client's hourly
    // rate for the timekeeper's level, and if that is 0 the client's billing code decides. 'C'
    // takes the level's code as the number of a timekeeper rate, so 4 gives 40. 'N' goes straight
    // to the billing code, where 0 means rate 1, 2 gives 20 and 9 the client's HOURLY_RATE.
    double want;
  } cases[] = {
      {"level rate", 'R', 120.0, 0, 0, 0, 3, 1.0, 0.0, 120.0},
      {"level rate 0: billing code", 'R', 0.0, 0, 2, 0, 3, 1.0, 0.0, 20.0},
      {"level code", 'C', 0.0, 4, 2, 0, 3, 1.0, 0.0, 40.0},
      {"billing code 0: rate 1", 'N', 0.0, 0, 0, 0, 3, 1.0, 0.0, 10.0},
      {"hourly rate", 'N', 0.0, 0, 9, 0, 3, 1.25, 0.0, 0.0},
      // A level outside 1-9 has no level fields: the billing code decides.
      {"level 0", 'R', 120.0, 0, 0, 0, 0, 1.0, 0.0, 10.0},
      {"level 10", 'C', 0.0, 4, 2, 0, 10, 1.0, 0.0, 20.0},
      // A rate code below 1 has no rule: the rate stays.
      {"rate code -1", 'N', 0.0, 0, 0, -1, 3, 2.0, 33.0, 33.0},
      {"rate code 12", 'N', 0.0, 0, 0, 12, 3, 2.0, 33.0, 33.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The level is saved to the timekeeper's file, because the fee computation looks the
      // timekeeper up there. The record is locked around the update.
      EmplFileObj empl(0);
      ASSERT_EQ(empl.searchEmpl(5), 1);
      ASSERT_EQ(empl.lockRecord(0, nullptr, 0), 1);
      putI16(*empl.recObj, "LEVEL", c.level);
      ASSERT_EQ(empl.CtFileObj::updateRecord(), 1);
      empl.unlockRecord(0);
    }
    // Reading the client again drops the previous row's edits, as they were never saved. The
    // values set below also stay in the buffer, which the fee object sees through client_.
    ASSERT_EQ(client_->searchMain("100.01"), 1);
    CtRecObj& cl = *client_->recObj;
    *at(cl, "LEVEL_TYPE_CODE") = static_cast<uint8_t>(c.levelType);
    // Neighbours of the level fields hold values a stray read would take.
    for (int i = 1; i <= 9; ++i) {
      // Slot 3 alone holds the row's values. A read from another slot would show up as a rate of
      // 999, or as 60 through code 6.
      putDbl(cl, ("LEVEL_HOURLY_RATE" + std::to_string(i)).c_str(), i == 3 ? c.levelRate3 : 999.0);
      putI16(cl, ("LEVEL_CODE" + std::to_string(i)).c_str(), static_cast<int16_t>(i == 3 ? c.levelCode3 : 6));
    }
    setText(cl, "LOCATION", "ZZ");  // right after the level codes
    putI16(cl, "BILLING_RATE_CODE", c.billingCode);
    putDbl(cl, "HOURLY_RATE", 123.45);
    FeeFileObj fees(client_.get(), 0);
    newTran(fees, "06/01/2008");
    putI16(*fees.recObj, "RATE_CODE", c.rateCode);
    putDbl(*fees.recObj, "HOURS", c.hours);
    putDbl(*fees.recObj, "RATE", c.presetRate);
    fees.setFeeRateAmt();
    // The "hourly rate" row gets its expected value here, from the HOURLY_RATE set above; its
    // table entry is not used.
    const double want = std::string(c.what) == "hourly rate" ? 123.45 : c.want;
    EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "RATE"), want);
    // The amount is rounded to cents while the rate is not: 1.25 hours at 123.45 is 154.3125 and
    // is stored as 154.31.
    EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "AMOUNT"), roundToCents(c.hours * want));
  }
  // 123.45 x 1.25 = 154.3125: 154.31; type 2 keeps a zero amount.
  for (int16_t type : {int16_t{0}, int16_t{2}}) {
    FeeFileObj fees(client_.get(), 0);
    newTran(fees, "06/01/2008");
    // Rate code 9 on the fee itself leads to the client's hourly rate. The 123.45 is still in
    // client_'s buffer from the last row of the loop above.
    putI16(*fees.recObj, "RATE_CODE", 9);
    putI16(*fees.recObj, "TCODE_TYPE", type);
    putDbl(*fees.recObj, "HOURS", 1.25);
    fees.setFeeRateAmt();
    EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "AMOUNT"), type == 0 ? 154.31 : 0.0);
  }
  // Rate code 8: the code's amount over the hours.
  FeeFileObj fees(client_.get(), 0);
  newTran(fees, "06/01/2008");
  putI16(*fees.recObj, "RATE_CODE", 8);
  putI16(*fees.recObj, "TCODE", 20);
  putDbl(*fees.recObj, "HOURS", 2.0);
  fees.setFeeRateAmt();
  EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "AMOUNT"), 100.0);
  EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "RATE"), 50.0);
}

TEST_F(RatesTest, CostRateAmountAndUnits) {
  tcode(30, 0, 0.25, 0.0);
  tcode(31, 0, 0.10, 0.0);
  const struct {
    const char* what;
    int16_t code;
    int16_t rateCode;
    double rate, amount, units;
    // A given amount and units set the rate, 30 / 4 = 7.50, ahead of the code's 0.25. A given rate
    // stays, and with nothing given the code's rate is filled in. Rate code 7 derives what is
    // missing: 50 / 0.10 = 500 units, or 3 x 0.10 = 0.30 as the amount. For 20000 the units would
    // be 200000, which is out of range, so they stay 0 and the amount is kept.
    double wantRate, wantAmount, wantUnits;
  } cases[] = {
      {"amount over units", 30, 0, 0.0, 30.0, 4.0, 7.50, 30.0, 4.0},
      {"rate kept", 30, 0, 2.50, 0.0, 0.0, 2.50, 0.0, 0.0},
      {"code rate", 30, 0, 0.0, 0.0, 0.0, 0.25, 0.0, 0.0},
      {"units out of range", 31, 7, 0.0, 20000.0, 0.0, 0.10, 20000.0, 0.0},
      {"units from amount", 31, 7, 0.0, 50.0, 0.0, 0.10, 50.0, 500.0},
      {"units times rate", 31, 7, 0.0, 0.0, 3.0, 0.10, 0.30, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CostFileObj costs(client_.get(), 0);
    newTran(costs, "06/01/2008");
    putI16(*costs.recObj, "TCODE", c.code);
    putI16(*costs.recObj, "RATE_CODE", c.rateCode);
    putDbl(*costs.recObj, "RATE", c.rate);
    putDbl(*costs.recObj, "AMOUNT", c.amount);
    putDbl(*costs.recObj, "UNITS", c.units);
    costs.setCostRateAmt();
    EXPECT_DOUBLE_EQ(dbl(*costs.recObj, "RATE"), c.wantRate);
    // The macro allows a difference of a few units in the last place, which matters because 3 x
    // 0.10 is not exactly 0.30 in binary.
    EXPECT_DOUBLE_EQ(dbl(*costs.recObj, "AMOUNT"), c.wantAmount);
    EXPECT_DOUBLE_EQ(dbl(*costs.recObj, "UNITS"), c.wantUnits);
  }
}

// ---- repair of records filled from case management ----------------------------------------------

TEST_F(RatesTest, FeeRepairWritesBack) {
  // Code 1 is taxable with billing code 3, code 2 has type 6 and billing code 1, code 3 has type
  // 4. Code 99 is left out on purpose, so that one row can ask for it.
  tcode(1, 0, 0.0, 0.0, 'F', true, 3);
  tcode(2, 6, 0.0, 0.0, 'F', false, 1);
  tcode(3, 4, 0.0, 0.0, 'F');
  const struct {
    const char* what;
    int16_t code;
    int16_t category;
    bool nonbillable;
    int16_t billCode;
    double amount, hours, rate;
    const char* date;
    // Expected: billing side, then the partner's texts.
    int16_t wantCode, wantCategory, wantBill, wantTax;
    // Type 6 keeps the amount of 150 and clears hours and rate; type 4 clears all three. The
    // credit of -25 on billing code 2 becomes 0.
    double wantAmount, wantHours, wantRate;
    const char* partnerCategory;
    // For a non-billable client, a code with billing code 3 ends as 2, while one with billing code
    // 1 keeps its 1. The unknown code 99 becomes code 1 and ends with billing code 2, without tax
    // although code 1 is taxable.
    const char* partnerBill;
    const char* partnerAmount;
  } cases[] = {
      {"category from client", 1, 0, false, 0, 10.0, 0.0, 0.0, "06/01/2008", 1, 7, 0, 3, 10.0, 0.0, 0.0, "7", "0",
       "10.00"},
      {"unknown code", 99, 2, true, 0, 10.0, 0.0, 0.0, "06/01/2008", 1, 2, 2, 0, 10.0, 0.0, 0.0, "2", "2", "10.00"},
      {"non-billable, code billing 3", 1, 2, true, 0, 10.0, 0.0, 0.0, "06/01/2008", 1, 2, 2, 3, 10.0, 0.0, 0.0, "2",
       "2", "10.00"},
      {"non-billable, code billing 1", 2, 2, true, 0, 10.0, 0.0, 0.0, "06/01/2008", 2, 2, 1, 0, 10.0, 0.0, 0.0, "2",
       "1", "10.00"},
      {"credit on billing code 2", 1, 2, false, 2, -25.0, 0.0, 0.0, "06/01/2008", 1, 2, 2, 0, 0.0, 0.0, 0.0, "2", "2",
       "0.00"},
      {"type 6", 2, 2, false, 0, 150.0, 1.5, 100.0, "06/01/2008", 2, 2, 0, 0, 150.0, 0.0, 0.0, "2", "0", "150.00"},
      {"type 4", 3, 2, false, 0, 150.0, 1.5, 100.0, "06/01/2008", 3, 2, 0, 0, 0.0, 0.0, 0.0, "2", "0", "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(client_->searchMain("100.01"), 1);
    *at(*client_->recObj, "NONBILLABLE") = c.nonbillable ? 1 : 0;
    // The partner record starts with the same code, category, billing code and amount as the fee,
    // so a difference found afterwards was written back by the repair.
    CtRecObj partner(&def_);
    partner.initializeRecord();
    setText(partner, "Client_ID", "100.01");
    putI16(partner, "Tcode", c.code);
    putI16(partner, "Category", c.category);
    putI16(partner, "Timekeeper", 5);
    putI16(partner, "Bill_Code", c.billCode);
    setText(partner, "Amount", std::to_string(c.amount));
    setText(partner, "Date", c.date);
    FeeFileObj fees(client_.get(), 0);
    newTran(fees, c.date);
    CtRecObj& b = *fees.recObj;
    putI16(b, "TCODE", c.code);
    putI16(b, "CATEGORY", c.category);
    putI16(b, "BILL_CODE", c.billCode);
    putDbl(b, "AMOUNT", c.amount);
    putDbl(b, "HOURS", c.hours);
    // Worked hours start equal to hours, and the repair must clear or keep both together.
    putDbl(b, "WORKED_HOURS", c.hours);
    putDbl(b, "RATE", c.rate);
    ASSERT_EQ(fees.setInvalidFields(&partner), 1);
    EXPECT_EQ(i16(b, "TCODE"), c.wantCode);
    EXPECT_EQ(i16(b, "CATEGORY"), c.wantCategory);
    EXPECT_EQ(i16(b, "BILL_CODE"), c.wantBill);
    EXPECT_EQ(i16(b, "SALES_TAX"), c.wantTax);
    EXPECT_DOUBLE_EQ(dbl(b, "AMOUNT"), c.wantAmount);
    EXPECT_DOUBLE_EQ(dbl(b, "HOURS"), c.wantHours);
    EXPECT_DOUBLE_EQ(dbl(b, "WORKED_HOURS"), c.wantHours);
    EXPECT_DOUBLE_EQ(dbl(b, "RATE"), c.wantRate);
    EXPECT_EQ(textOf(partner, "Tcode"), std::to_string(c.wantCode));
    EXPECT_EQ(textOf(partner, "Category"), c.partnerCategory);
    EXPECT_EQ(textOf(partner, "Bill_Code"), c.partnerBill);
    // Compared as numbers, so the way the partner's field formats its text does not matter; the
    // code, category and billing code are compared as text.
    EXPECT_DOUBLE_EQ(std::stod(textOf(partner, "Amount")), std::stod(c.partnerAmount));
  }
}

// A taxable cost takes its tax code by the letter on its transaction code: 'E' on code 40 gives
// the client's 4, 'A' on code 41 gives 6.
TEST_F(RatesTest, RepairDatesClientsAndCostTax) {
  tcode(40, 0, 0.0, 0.0, 'E', true);
  tcode(41, 0, 0.0, 0.0, 'A', true);
  DateObject today;
  today.setToCurrent();
  for (int16_t code : {int16_t{40}, int16_t{41}}) {
    CtRecObj partner(&def_);
    partner.initializeRecord();
    setText(partner, "Client_ID", "100.01");
    putI16(partner, "Timekeeper", -1);
    CostFileObj costs(client_.get(), 0);
    newTran(costs, "06/01/2008");
    putI16(*costs.recObj, "TCODE", code);
    putDbl(*costs.recObj, "AMOUNT", 30.0);
    putDbl(*costs.recObj, "UNITS", 4.0);
    ASSERT_EQ(costs.setInvalidFields(&partner), 1);
    EXPECT_EQ(i16(*costs.recObj, "SALES_TAX"), code == 40 ? 4 : 6);
    // The partner's timekeeper of -1 must not end up in the cost, which has to show 5.
    EXPECT_EQ(i16(*costs.recObj, "TIMEKEEPER"), 5);
    // The partner's date decides, even though the cost itself was dated 06/01/2008: without one,
    // both sides get today's date.
    EXPECT_EQ(loadI32(at(*costs.recObj, "DATE")), today.value());  // the partner had no date
    EXPECT_EQ(loadI32(at(partner, "Date")), today.value());
    // The cost repair stores the numbers themselves.
    EXPECT_DOUBLE_EQ(dbl(partner, "Rate"), 7.50);
    // Units and amount stay as given; the partner's rate of 7.50 checked above is 30 / 4, worked
    // out by the repair.
    EXPECT_DOUBLE_EQ(dbl(partner, "Units"), 4.0);
    EXPECT_DOUBLE_EQ(dbl(partner, "Amount"), 30.0);
  }
  // A client billing does not have: no repair.
  CtRecObj partner(&def_);
  partner.initializeRecord();
  FeeFileObj fees(client_.get(), 0);
  fees.recObj->initializeRecord();
  setText(*fees.recObj, "CLIENT_ID", "300.03");
  // Client 300.03 was never stored, so the repair gives 0. The next line passes the same record
  // with a null partner and gets 1.
  EXPECT_EQ(fees.setInvalidFields(&partner), 0);
  EXPECT_EQ(fees.setInvalidFields(nullptr), 1);
}

// In these rows billing wins when exactly one side's hold is 'U' or 's', no matter which: 'U' with
// 'P' and 'P' with 'U' both keep 100.00. When both sides are, as in 'U' with 's', or neither is,
// the partner's 99.00 is taken.
TEST_F(RatesTest, BilledSideWinsTheMirrorCopy) {
  tcode(1, 0, 0.0, 0.0, 'F');
  const struct {
    char hold;
    const char* partnerHold;
    bool billingWins;
  } cases[] = {{'U', "P", true}, {'s', "P", true}, {'P', "U", true}, {'U', "s", false}, {'P', "P", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.hold) + c.partnerHold);
    FeeFileObj fees(client_.get(), 0);
    fees.verification = 0;
    newTran(fees, "06/01/2008");
    putI16(*fees.recObj, "TCODE", 1);
    putDbl(*fees.recObj, "AMOUNT", 100.0);
    *at(*fees.recObj, "HOLD") = static_cast<uint8_t>(c.hold);
    // The trailing blanks are there to be trimmed: the text must arrive as "Billed words" on the
    // partner's side, and likewise "Their words" on the billing side.
    fees.tranRec()->setDescription("Billed words   ");
    ASSERT_EQ(fees.addRecordPF(), 1);  // stored: the direction rule applies
    CtRecObj partner(&def_);
    partner.initializeRecord();
    setText(partner, "Client_ID", "100.01");
    putI16(partner, "Tcode", 1);
    putI16(partner, "Timekeeper", 5);
    setText(partner, "Date", "06/01/2008");
    setText(partner, "Amount", "99.00");
    setText(partner, "Hold", c.partnerHold);
    setText(partner, "Description", "Their words  ");
    // The arguments stand in the same order for each row; the call picks the direction from the
    // two holds, which must be set by now.
    fees.moveMirrorFlds(fees.recObj, &partner);
    if (c.billingWins) {
      EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "AMOUNT"), 100.0);
      EXPECT_DOUBLE_EQ(dbl(partner, "Amount"), 100.0);
      EXPECT_EQ(textOf(partner, "Hold"), std::string(1, c.hold));
      EXPECT_EQ(textOf(partner, "Description"), "Billed words");
    } else {
      EXPECT_DOUBLE_EQ(dbl(*fees.recObj, "AMOUNT"), 99.0);
      EXPECT_EQ(fees.tranRec()->getDescription(), "Their words");
    }
  }
}

}  // namespace
}  // namespace vr::test
