// The rate and amount computation of fees and costs from the billing rate
// tables, and the repair of a fee or cost filled from a case-management
// record (with the repaired values written back into that record).
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbdep.h"
#include "billing/xbempl.h"
#include "billing/xbtran.h"
#include "core/vrdate.h"
#include "core/vrmoney.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

// Finds a field by name in the record's own layout, so the helpers below work on fee, cost,
// client, rate and code records alike. The caller must use the type the field is stored in:
// nothing here checks it.
uint8_t* at(CtRecObj& r, const char* field) { return r.buffer() + r.getFileDef()->getFldOffset(field); }
int16_t i16(CtRecObj& r, const char* f) { return loadI16(at(r, f)); }
int32_t i32(CtRecObj& r, const char* f) { return loadI32(at(r, f)); }
double dbl(CtRecObj& r, const char* f) { return loadDoubleLE(at(r, f)); }
void putI16(CtRecObj& r, const char* f, int16_t v) { storeI16(at(r, f), v); }
void putI32(CtRecObj& r, const char* f, int32_t v) { storeI32(at(r, f), v); }
void putDbl(CtRecObj& r, const char* f, double v) { storeDoubleLE(at(r, f), v); }
char chr(CtRecObj& r, const char* f) { return static_cast<char>(*at(r, f)); }
// Amounts, rates and hours are doubles, so "empty" means closer to 0 than amountEpsilon, not equal
// to 0.
bool zero(double v) { return std::fabs(v) < amountEpsilon; }
// Turns rounding residue and a negative zero into a plain 0.0, so that fmt2 cannot print "-0.00".
double money(double v) { return zero(v) ? 0.0 : v; }
// Answers 0 for a divisor of practically nothing instead of an infinity. An amount of 250 over 2
// hours gives a rate of 125.
double divideToCents(double a, double b) { return std::fabs(b) < 0.000000001 ? 0.0 : roundToCents(a / b); }

// The effective-date rule: the new rate from its effective date on, when it
// has one and is not zero.
double effective(int32_t date, int32_t effectiveDate, double rate, double newRate) {
  // All three conditions must hold. With rate 100, new rate 120 and an effective date, a
  // transaction of that very day gets 120 and one of the day before gets 100. An effective date of
  // 0 or a new rate of zero leaves 100.
  return date >= effectiveDate && effectiveDate != 0 && !zero(newRate) ? newRate : rate;
}

// Fields numbered 1..count of a consecutive run ("RATE1".."RATE6"); n
// outside the run names no field.
bool numbered(char* out, size_t size, const char* stem, int n, int count) {
  // The range test comes first, so a false answer leaves out unwritten and the caller must not use
  // it. Stem "LEVEL_CODE" with n 3 gives "LEVEL_CODE3".
  if (n < 1 || n > count) return false;
  std::snprintf(out, size, "%s%d", stem, n);
  return true;
}

std::string fmtInt(long v) { return std::to_string(v); }
std::string fmt2(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}
std::string fmtShort(int16_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%hd", v);
  return b;
}

// Empty or non-numeric text counts as 0, which is how the repairs below notice a missing number.
long partnerNumber(CtRecObj& r, const char* name) { return std::strtol(fieldText(r, name).c_str(), nullptr, 10); }
// Stores a number itself into a partner's numeric field.
void setPartnerNumber(CtRecObj& r, const char* name, double value) {
  // Writes by the partner field's own type: the two integer types drop the fraction, and other
  // types take an 8-byte double. No text form is involved, so a rate of 0.125 keeps its third
  // decimal, which fmt2 would round away. A partner without the field is left alone.
  BaseFldObj* f = r.fldPtr(name);
  if (f == nullptr || f->getFldDef() == nullptr) return;
  const int off = r.getFileDef()->getFldOffset(name);
  switch (f->getFldDef()->type) {
    case FT_SHORT: storeI16(r.buffer() + off, static_cast<int16_t>(value)); break;
    case FT_LONG: storeI32(r.buffer() + off, static_cast<int32_t>(value)); break;
    default: storeDoubleLE(r.buffer() + off, value); break;
  }
}

// The transaction-code record's values; all zero when the code is unknown.
struct Tcode {
  bool found = false;
  int16_t type = 0, billCode = 0, costType = 0;
  bool taxable = false;
  char expAdv = 0;
  double rate = 0, newRate = 0, amount = 0;
  int32_t costDate = 0;
};
// Copies the values out of the code file's current record, so a later search in that file cannot
// change them under the caller.
Tcode lookTcode(TcodeFileObj& f, int16_t code) {
  Tcode t;
  if (f.recObj == nullptr || f.searchTcode(code) != 1) return t;
  CtRecObj& r = *f.recObj;
  t.found = true;
  t.type = i16(r, "TCODE_TYPE");
  t.billCode = i16(r, "BILL_CODE");
  t.costType = i16(r, "COST_TYPE");
  t.taxable = *at(r, "TAXABLE") != 0;
  t.expAdv = chr(r, "EXP_ADV_FEE_TYPE");
  t.rate = dbl(r, "RATE");
  t.newRate = dbl(r, "NEW_RATE");
  t.amount = dbl(r, "AMOUNT");
  t.costDate = i32(r, "COST_DATE");
  return t;
}

}  // namespace

// ---- fees -------------------------------------------------------------------------------

void FeeFileObj::setFeeRateAmt() {
  // Settles the rate first and the amount from it. RATE_CODE 0 means "work it out": the client's
  // own rate for the timekeeper wins, then the client's rate for the employee's level, then a rate
  // code from the level or the client. The code found is used here but not stored back in
  // RATE_CODE.
  VR_TRACE("FeeFileObj::setFeeRateAmt");
  CtRecObj& f = *recObj;
  CtRecObj* c = client_ != nullptr ? client_->recObj : nullptr;
  const int32_t date = i32(f, "DATE");
  const int16_t tk = i16(f, "TIMEKEEPER");
  auto emplRec = [&]() -> CtRecObj* {
    // Opened on first need and kept for later calls; the destructor deletes it.
    if (empl_ == nullptr) empl_ = new EmplFileObj(0);
    if (empl_->recObj == nullptr) return nullptr;
    if (empl_->searchEmpl(tk) != 1) {
      // A failed search clears the employee record, so that no values of an earlier employee stay
      // behind in it.
      empl_->recObj->initializeRecord();
      return nullptr;
    }
    return empl_->recObj;
  };
  int r = i16(f, "RATE_CODE");
  bool settled = false;
  if (r == 0) {
    if (rates_ == nullptr) rates_ = new ClntRateFileObj(nullptr, 0);
    const std::string id(reinterpret_cast<const char*>(at(f, "CLIENT_ID")));
    // A rate record for this client and timekeeper ends the search, even when the rate it holds is
    // zero.
    if (rates_->recObj != nullptr && rates_->searchRate(id.c_str(), tk) == 1) {
      CtRecObj& cr = *rates_->recObj;
      putDbl(f, "RATE", effective(date, i32(cr, "FEE_DATE"), dbl(cr, "RATE"), dbl(cr, "NEW_RATE")));
      settled = true;
    } else {
      CtRecObj* e = emplRec();
      // Without an employee the level is 0, which numbered refuses, so both level rules drop out
      // and the client's BILLING_RATE_CODE decides.
      const int level = e != nullptr ? i16(*e, "LEVEL") : 0;
      const char levelType = c != nullptr ? chr(*c, "LEVEL_TYPE_CODE") : 0;
      char name[32];
      // A level outside 1-9 has no level fields: no level rate, no level code.
      if (c != nullptr && levelType == 'R' && numbered(name, sizeof name, "LEVEL_HOURLY_RATE", level, 9) &&
          !zero(dbl(*c, name))) {
        putDbl(f, "RATE", dbl(*c, name));
        settled = true;
      } else {
        // The client's general code is the fallback, and a non-zero code for the level replaces
        // it. With level type 'C', level 3 and LEVEL_CODE3 of 4, r becomes 4 and the employee's
        // RATE4 is used below.
        r = c != nullptr ? i16(*c, "BILLING_RATE_CODE") : 0;
        if (c != nullptr && levelType == 'C' && numbered(name, sizeof name, "LEVEL_CODE", level, 9) &&
            i16(*c, name) != 0)
          r = i16(*c, name);
      }
    }
  }
  if (!settled) {
    // Neither the client nor the level gave a code: the employee's first rate applies.
    if (r == 0) r = 1;
    char name[32], newName[32];
    if (r >= 1 && r <= 6) {
      CtRecObj* e = emplRec();
      // The results need no check, because r was just tested to be within 1 to 6.
      numbered(name, sizeof name, "RATE", r, 6);
      numbered(newName, sizeof newName, "NEW_RATE", r, 6);
      // NEW_RATE1 to NEW_RATE6 share the single FEE_DATE of the employee. An unknown employee
      // gives a rate of 0.
      putDbl(f, "RATE", e != nullptr ? effective(date, i32(*e, "FEE_DATE"), dbl(*e, name), dbl(*e, newName)) : 0.0);
    } else if (r == 7) {
      const Tcode t = lookTcode(*tcodeFile(), i16(f, "TCODE"));
      putDbl(f, "RATE", effective(date, t.costDate, t.rate, t.newRate));
    } else if (r == 8) {
      // Code 8 is a fixed amount: one already entered wins over the amount of the transaction
      // code. The rate is then worked back from the hours, and without hours it stays as it was.
      if (zero(dbl(f, "AMOUNT"))) putDbl(f, "AMOUNT", money(lookTcode(*tcodeFile(), i16(f, "TCODE")).amount));
      if (!zero(dbl(f, "HOURS"))) putDbl(f, "RATE", divideToCents(dbl(f, "AMOUNT"), dbl(f, "HOURS")));
    } else if (r == 9) {
      putDbl(f, "RATE", c != nullptr ? dbl(*c, "HOURLY_RATE") : 0.0);
    }
    // A code below 1 or of 10 and more: no rule, the rate stays.
  }
  // An entered amount is kept. Otherwise types 0 and 5 get hours times rate: 1.5 hours at 200 give
  // 300.
  const int16_t type = i16(f, "TCODE_TYPE");
  if (zero(dbl(f, "AMOUNT")) && (type == 0 || type == 5))
    putDbl(f, "AMOUNT", money(roundToCents(dbl(f, "HOURS") * dbl(f, "RATE"))));
}

// Repairs the fee and writes the repaired values into the partner record too, so both sides agree.
// Answers 0 when the client cannot be found, else 1, also without a partner. Code, timekeeper and
// date are put right before the rate, because setFeeRateAmt reads them.
int FeeFileObj::setInvalidFields(CtRecObj* partner) {
  VR_TRACE("FeeFileObj::setInvalidFields");
  if (partner == nullptr) return 1;
  CtRecObj& b = *recObj;
  CtRecObj& v = *partner;
  // positionClient also opens a client file when there is none, so client_ can be used from here
  // on.
  if (positionClient(std::string(reinterpret_cast<const char*>(at(b, "CLIENT_ID")))) != 1) return 0;
  CtRecObj& c = *client_->recObj;
  Tcode t = lookTcode(*tcodeFile(), i16(b, "TCODE"));
  if (!t.found) {
    putI16(b, "TCODE", get1stTcode('F'));
    setFieldText(v, "Tcode", fmtInt(i16(b, "TCODE")));
    t = Tcode();
  }
  putI16(b, "TCODE_TYPE", t.type);
  if (partnerNumber(v, "Category") < 1) {
    putI16(b, "CATEGORY", i16(c, "CATEGORY"));
    setFieldText(v, "Category", fmtInt(i16(b, "CATEGORY")));
  }
  if (partnerNumber(v, "Timekeeper") < 1) {
    putI16(b, "TIMEKEEPER", i16(c, "PRIM_TKPR"));
    setFieldText(v, "Timekeeper", fmtInt(i16(b, "TIMEKEEPER")));
  }
  DateObject vd;
  // A date that does not parse, or an empty one, becomes today in both records.
  if (vd.dateStrToNum(fieldText(v, "Date").c_str()) == 0) {
    DateObject now;
    now.setToCurrent();
    putI32(b, "DATE", now.value());
    setFieldText(v, "Date", now.getDateStr4());
  }
  // A rate that came with the record is kept. One is looked up when it is zero and there are hours
  // to charge.
  if (zero(dbl(b, "RATE")) && !zero(dbl(b, "HOURS"))) {
    setFeeRateAmt();
    setFieldText(v, "Amount", fmt2(money(dbl(b, "AMOUNT"))));
    setFieldText(v, "Rate", fmt2(dbl(b, "RATE")));
  }
  int16_t bill = i16(b, "BILL_CODE");
  if (bill == 1 || bill == 2) {
    putI16(b, "SALES_TAX", 0);
  } else {
    if (t.taxable) putI16(b, "SALES_TAX", i16(c, "FEE_SALES_TAX_CODE"));
    if (*at(c, "NONBILLABLE") != 0) {
      // A nonbillable client forces bill code 1 or 2. The transaction code's own value is taken
      // when it is one of these: 1 stays 1, while 0 or 3 becomes 2.
      putI16(b, "BILL_CODE", t.billCode == 1 || t.billCode == 2 ? t.billCode : int16_t{2});
      setFieldText(v, "Bill_Code", fmtShort(i16(b, "BILL_CODE")));
    }
  }
  // Read again because the branch above may have changed it. With bill code 1 or 2 a negative
  // amount such as -50 is raised to 0.
  bill = i16(b, "BILL_CODE");
  if ((bill == 1 || bill == 2) && dbl(b, "AMOUNT") < -amountEpsilon) {
    putDbl(b, "AMOUNT", 0.0);
    setFieldText(v, "Amount", fmt2(0.0));
  }
  const int16_t type = i16(b, "TCODE_TYPE");
  // Types 4 and 6 carry no hours or rate, and type 4 no amount either: isValidRecord answers 2 for
  // a type 4 record with an amount.
  if (type == 4 || type == 6) {
    for (const auto& [mine, theirs] : {std::pair{"HOURS", "Hours"}, std::pair{"WORKED_HOURS", "Worked_Hours"},
                                      std::pair{"RATE", "Rate"}}) {
      putDbl(b, mine, 0.0);
      setFieldText(v, theirs, fmt2(0.0));
    }
    if (type == 4) {
      putDbl(b, "AMOUNT", 0.0);
      setFieldText(v, "Amount", fmt2(0.0));
    }
  }
  return 1;
}

// ---- costs ------------------------------------------------------------------------------

void CostFileObj::setCostRateAmt() {
  // Fills whichever of rate, amount and units is missing from the other two and the rate tables. A
  // rate already present, or a type other than 0 and 5, leaves the whole record untouched.
  VR_TRACE("CostFileObj::setCostRateAmt");
  CtRecObj& k = *recObj;
  CtRecObj* c = client_ != nullptr ? client_->recObj : nullptr;
  if (!zero(dbl(k, "RATE"))) return;
  const int16_t type = i16(k, "TCODE_TYPE");
  if (type != 0 && type != 5) return;
  const int r = i16(k, "RATE_CODE");
  const int32_t date = i32(k, "DATE");
  // With amount and units both given, the rate follows from them and no table is asked: 25 for 100
  // units gives 0.25.
  if ((r == 0 || r == 7) && !zero(dbl(k, "AMOUNT")) && !zero(dbl(k, "UNITS"))) {
    putDbl(k, "RATE", divideToCents(dbl(k, "AMOUNT"), dbl(k, "UNITS")));
    return;
  }
  bool settled = false;
  const int16_t code = i16(k, "TCODE");
  auto fromAmount = [&](const Tcode& t) {
    putDbl(k, "AMOUNT", money(t.amount));
    if (!zero(dbl(k, "UNITS"))) putDbl(k, "RATE", divideToCents(dbl(k, "AMOUNT"), dbl(k, "UNITS")));
  };
  if (r == 0) {
    if (rates_ == nullptr) rates_ = new CostRateFileObj(nullptr, 0);
    const std::string id(reinterpret_cast<const char*>(at(k, "CLIENT_ID")));
    int found = 0;
    if (rates_->recObj != nullptr) {
      // Clients with task-based billing have their cost rates looked up by activity, the others by
      // transaction code. The activity text is cut at 6 characters or at its terminator.
      if (c != nullptr && *at(*c, "TASK_BASED_BILLING") != 0) {
        const std::string act(reinterpret_cast<const char*>(at(k, "ACTIVITY")),
                              strnlen(reinterpret_cast<const char*>(at(k, "ACTIVITY")), 6));
        found = rates_->searchRate(id.c_str(), act.c_str());
      } else {
        found = rates_->searchRate(id.c_str(), code);
      }
    }
    if (found == 1) {
      CtRecObj& cr = *rates_->recObj;
      putDbl(k, "RATE", effective(date, i32(cr, "COST_DATE"), dbl(cr, "RATE"), dbl(cr, "NEW_RATE")));
      settled = true;
    } else {
      const Tcode t = lookTcode(*tcodeFile(), code);
      if (t.found) {
        putDbl(k, "RATE", effective(date, t.costDate, t.rate, t.newRate));
        // The code's rate comes first. Its fixed amount is the second choice, used when the rate
        // is zero and the cost has no amount yet.
        if (!zero(dbl(k, "RATE"))) {
          settled = true;
        } else if (zero(dbl(k, "AMOUNT")) && !zero(t.amount)) {
          fromAmount(t);
          settled = true;
        }
      }
    }
  }
  if (!settled) {
    if (r == 7) {
      const Tcode t = lookTcode(*tcodeFile(), code);
      if (t.found) putDbl(k, "RATE", effective(date, t.costDate, t.rate, t.newRate));
    } else if (r == 8) {
      if (zero(dbl(k, "AMOUNT"))) {
        const Tcode t = lookTcode(*tcodeFile(), code);
        if (t.found) fromAmount(t);
      }
    }
  }
  if (zero(dbl(k, "AMOUNT"))) putDbl(k, "AMOUNT", money(roundToCents(dbl(k, "UNITS") * dbl(k, "RATE"))));
  // The reverse case: 30 at a rate of 0.5 gives 60 units. A result outside 0.01 to 99999.99 is
  // stored as 0, so 200000 at a rate of 1 leaves no units.
  if (zero(dbl(k, "UNITS")) && !zero(dbl(k, "RATE")) && !zero(dbl(k, "AMOUNT"))) {
    double units = divideToCents(dbl(k, "AMOUNT"), dbl(k, "RATE"));
    const double m = std::fabs(units);
    if (m - 99999.99 > amountEpsilon || 0.01 - m > amountEpsilon) units = 0.0;
    putDbl(k, "UNITS", units);
  }
}

// Follows the order of the fee repair: code, timekeeper and date first, then the rate, then tax
// and bill code. CostFileObj::newRecord gives up the new cost when this answers 0.
int CostFileObj::setInvalidFields(CtRecObj* partner) {
  VR_TRACE("CostFileObj::setInvalidFields");
  if (partner == nullptr) return 1;
  CtRecObj& b = *recObj;
  CtRecObj& v = *partner;
  if (positionClient(std::string(reinterpret_cast<const char*>(at(b, "CLIENT_ID")))) != 1) return 0;
  CtRecObj& c = *client_->recObj;
  Tcode t = lookTcode(*tcodeFile(), i16(b, "TCODE"));
  if (!t.found) {
    putI16(b, "TCODE", get1stTcode('E'));
    setFieldText(v, "Tcode", fmtInt(i16(b, "TCODE")));
    t = Tcode();
  }
  putI16(b, "TCODE_TYPE", t.type);
  *at(b, "EXPENSE_ADVANCE") = static_cast<uint8_t>(t.expAdv);
  putI16(b, "COST_TYPE", t.costType);
  // Taken before setCostRateAmt runs, so it holds the amount as it arrived and not a computed one.
  putDbl(b, "ORIGINAL_AMT", money(dbl(b, "AMOUNT")));
  // A negative number is replaced here, while 0 or an empty field stays. Fees demand at least 1.
  if (partnerNumber(v, "Timekeeper") < 0) {
    putI16(b, "TIMEKEEPER", i16(c, "PRIM_TKPR"));
    setFieldText(v, "Timekeeper", fmtInt(i16(b, "TIMEKEEPER")));
  }
  DateObject vd;
  if (vd.dateStrToNum(fieldText(v, "Date").c_str()) == 0) {
    DateObject now;
    now.setToCurrent();
    putI32(b, "DATE", now.value());
    setFieldText(v, "Date", now.getDateStr4());
  }
  if (zero(dbl(b, "RATE"))) {
    setCostRateAmt();
    setPartnerNumber(v, "Amount", money(dbl(b, "AMOUNT")));
    setPartnerNumber(v, "Rate", dbl(b, "RATE"));
    setPartnerNumber(v, "Units", dbl(b, "UNITS"));
  }
  int16_t bill = i16(b, "BILL_CODE");
  if (bill == 1 || bill == 2) {
    putI16(b, "SALES_TAX", 0);
  } else {
    // EXPENSE_ADVANCE was set from the transaction code above: 'E' takes the client's expense tax
    // code, anything else the advance one.
    if (t.taxable)
      putI16(b, "SALES_TAX", chr(b, "EXPENSE_ADVANCE") == 'E' ? i16(c, "EXP_SALES_TAX_CODE") : i16(c, "ADV_SALES_TAX_CODE"));
    if (*at(c, "NONBILLABLE") != 0) {
      putI16(b, "BILL_CODE", t.billCode == 1 || t.billCode == 2 ? t.billCode : int16_t{2});
      setFieldText(v, "Bill_Code", fmtShort(i16(b, "BILL_CODE")));
    }
  }
  bill = i16(b, "BILL_CODE");
  if ((bill == 1 || bill == 2) && dbl(b, "AMOUNT") < -amountEpsilon) {
    putDbl(b, "AMOUNT", 0.0);
    setFieldText(v, "Amount", fmt2(0.0));
  }
  if (i16(b, "TCODE_TYPE") == 4) {
    putDbl(b, "AMOUNT", 0.0);
    setFieldText(v, "Amount", fmt2(0.0));
  }
  return 1;
}

}  // namespace vr
