/*
 * Defines the billing client file: its layout, built from one table, the record with its defaults,
 * and the search by client number. Part of a client record lives outside the stored buffer, in
 * note and bill-to texts, sharing clients and statement totals, so clearing and copying treat
 * those members separately from the base class's work. Statement options reach a client from the
 * settings or from another client through one table of paired field names. The file object
 * searches on its first index, puts the caller's index back afterwards, and finds the
 * case-management copy by the same client number.
 */
#include "billing/xbclient.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "billing/axsettings.h"
#include "billing/xbcodes.h"
#include "billing/xbcustom.h"
#include "billing/xbfld.h"
#include "billing/xbnote.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {

// One row of the layout table below, turned into one addXBField call.
struct ClientField {
  const char* name;
  const char* label;
  int32_t type;
  int32_t length;  // 0: the type's own length
  int32_t decimals;
  int mirrored;
};

// The order of the rows is the order in which the fields are added to the layout. The names are
// what the slots below and kOptions look up, so a name changed here has to change there as well,
// COVER_STATMENT for example. The last column marks the fields that are kept in step with the
// case-management copy.
const ClientField kClientFields[] = {
    {"CLIENT_ID", "Client ID", FT_CLIENT_ID, 0, 0, 1},
    {"NAME", "Client Name", FT_ALPHA, 51, 0, 1},
    {"ALPHA_SEARCH", "Alpha Search", FT_ALPHA, 17, 0, 1},
    {"ADDR1", "Address Line 1", FT_ALPHA, 36, 0, 1},
    {"ADDR2", "Address Line 2", FT_ALPHA, 36, 0, 1},
    {"ADDR3", "Address Line 3", FT_ALPHA, 36, 0, 1},
    {"CITY", "City", FT_ALPHA, 21, 0, 1},
    {"STATE", "State", FT_ALPHA, 4, 0, 1},
    {"COUNTRY", "Country", FT_ALPHA, 21, 0, 1},
    {"ZIP", "Zip Code", FT_ALPHA, 11, 0, 1},
    {"CONTACT", "Contact Name", FT_ALPHA, 26, 0, 1},
    {"PHONE", "Phone 1", FT_PHONE, 26, 0, 1},
    {"PHONE_EXT", "Phone 1 ext", FT_ALPHA, 6, 0, 1},
    {"FAX_PHONE", "Phone 2", FT_PHONE, 26, 0, 1},
    {"FAX_PHONE_EXT", "Phone 2 ext", FT_ALPHA, 6, 0, 1},
    {"HOME_PHONE", "Phone 3", FT_PHONE, 26, 0, 1},
    {"CELLULAR_PHONE", "Phone 4", FT_PHONE, 26, 0, 1},
    {"DESC", "Work Description", FT_ALPHA, 51, 0, 1},
    {"MISC_1", "Misc Description1", FT_ALPHA, 51, 0, 1},
    {"MISC_2", "Misc Description2", FT_ALPHA, 51, 0, 1},
    {"MISC_3", "Misc Description3", FT_ALPHA, 51, 0, 1},
    {"DATE_OPEN", "Open Date", FT_DATE, 0, 0, 1},
    {"CLOSE_DATE", "Close Date", FT_DATE, 0, 0, 1},
    {"BILLING_RATE_CODE", "Billing Rate Code", FT_SHORT, 0, 0, 0},
    {"HOURLY_RATE", "Hourly Rate", FT_NUMBER, 0, 2, 0},
    {"PRIM_TKPR", "Primary Tkpr", FT_TIMEKEEPER, 0, 0, 1},
    {"SEC_TKPR", "Secondary Tkpr", FT_TIMEKEEPER, 0, 0, 1},
    {"ORIG_TKPR", "Originating Tkpr", FT_TIMEKEEPER, 0, 0, 1},
    {"CATEGORY", "Category", FT_CATEGORY, 0, 0, 1},
    {"LEVEL_TYPE_CODE", "Level Type Code", FT_CHARACTER, 0, 0, 0},
    {"LEVEL_HOURLY_RATE1", "Level Hourly Rate 1", FT_NUMBER, 0, 2, 0},
    {"LEVEL_HOURLY_RATE2", "Level Hourly Rate 2", FT_NUMBER, 0, 2, 0},
    {"LEVEL_HOURLY_RATE3", "Level Hourly Rate 3", FT_NUMBER, 0, 2, 0},
    {"LEVEL_HOURLY_RATE4", "Level Hourly Rate 4", FT_NUMBER, 0, 2, 0},
    {"LEVEL_HOURLY_RATE5", "Level Hourly Rate 5", FT_NUMBER, 0, 2, 0},
    {"LEVEL_HOURLY_RATE6", "Level Hourly Rate 6", FT_NUMBER, 0, 2, 0},
    {"LEVEL_HOURLY_RATE7", "Level Hourly Rate 7", FT_NUMBER, 0, 2, 0},
    {"LEVEL_HOURLY_RATE8", "Level Hourly Rate 8", FT_NUMBER, 0, 2, 0},
    {"LEVEL_HOURLY_RATE9", "Level Hourly Rate 9", FT_NUMBER, 0, 2, 0},
    {"LEVEL_CODE1", "Level Code 1", FT_SHORT, 0, 0, 0},
    {"LEVEL_CODE2", "Level Code 2", FT_SHORT, 0, 0, 0},
    {"LEVEL_CODE3", "Level Code 3", FT_SHORT, 0, 0, 0},
    {"LEVEL_CODE4", "Level Code 4", FT_SHORT, 0, 0, 0},
    {"LEVEL_CODE5", "Level Code 5", FT_SHORT, 0, 0, 0},
    {"LEVEL_CODE6", "Level Code 6", FT_SHORT, 0, 0, 0},
    {"LEVEL_CODE7", "Level Code 7", FT_SHORT, 0, 0, 0},
    {"LEVEL_CODE8", "Level Code 8", FT_SHORT, 0, 0, 0},
    {"LEVEL_CODE9", "Level Code 9", FT_SHORT, 0, 0, 0},
    {"LOCATION", "Location", FT_ALPHA, 9, 0, 1},
    {"BUDGET_HOURS", "Budget Hours", FT_NUMBER, 0, 2, 0},
    {"BUDGET_AMOUNT", "Budget Amount", FT_MONEY, 0, 0, 0},
    {"DISCOUNT_TYPE", "Discount Type", FT_CHARACTER, 0, 0, 0},
    {"DISCOUNT_AMOUNT", "Discount Amount", FT_MONEY, 0, 0, 0},
    {"DISCOUNT_PERCENT", "Discount Percent", FT_NUMBER, 0, 2, 0},
    {"RESET_COURTESY_DISC", "Reset Courtesy Discount", FT_BOOLEAN, 0, 0, 0},
    {"TASK_BASED_BILLING", "Task Based Billing", FT_BOOLEAN, 0, 0, 1},
    {"INACTIVE", "Inactive", FT_BOOLEAN, 0, 0, 1},
    {"BILL_ON_DEMAND", "Bill On Demand", FT_BOOLEAN, 0, 0, 0},
    {"RELEASE_TO_BILL", "Release to Bill", FT_BOOLEAN, 0, 0, 0},
    {"PROGRESS_BILLING", "Progress Billing", FT_BOOLEAN, 0, 0, 0},
    {"BILLING_FREQUENCY", "Billing Frequency", FT_ALPHA, 9, 0, 0},
    {"NONBILLABLE", "Nonbillable", FT_BOOLEAN, 0, 0, 0},
    {"BILL_TO_CODE", "Bill To Code", FT_CHARACTER, 0, 0, 0},
    {"FINANCE_CHARGE", "Finance Charge", FT_BOOLEAN, 0, 0, 0},
    {"FINANCE_CHARGE_DAYS", "Finance Charge Days", FT_SHORT, 0, 0, 0},
    {"FINANCE_CHARGE_RATE", "Finance Charge Rate", FT_SHORT, 0, 0, 0},
    {"FEE_SALES_TAX_CODE", "Fee Sales Tax Code", FT_SHORT, 0, 0, 0},
    {"EXP_SALES_TAX_CODE", "Exp Sales Tax Code", FT_SHORT, 0, 0, 0},
    {"ADV_SALES_TAX_CODE", "Adv Sales Tax Code", FT_SHORT, 0, 0, 0},
    {"PYMT_ALLOC_METHOD", "Pymt Alloc Method", FT_SHORT, 0, 0, 0},
    {"FINCHG_ALLOC_METHOD", "Fin Chg Alloc Method", FT_CHARACTER, 0, 0, 0},
    {"RA_BY_INVOICE", "RA By Invoice", FT_BOOLEAN, 0, 0, 0},
    {"COVER_STATMENT", "Cover Statement", FT_CHARACTER, 0, 0, 0},
    {"COMBINE_MATTERS", "Combine Files", FT_BOOLEAN, 0, 0, 0},
    {"TRUST_INTEGRATION", "Trust Integration", FT_CHARACTER, 0, 0, 0},
    {"DRAFT_STMT_CODES", "Draft Stmt Code", FT_ALPHA, 9, 0, 0},
    {"FINAL_STMT_CODES", "Final Stmt Code", FT_ALPHA, 9, 0, 0},
    {"FEE_REFERENCE_NUM", "Fee Reference Num", FT_LONG, 0, 0, 0},
    {"COST_REFERENCE_NUM", "Cost Reference Num", FT_LONG, 0, 0, 0},
    {"PYMT_REFERENCE_NUM", "Pymt Reference Num", FT_LONG, 0, 0, 0},
    {"LEDG_REFERENCE_NUM", "Ledger Reference Num", FT_LONG, 0, 0, 0},
    {"FUND_REFERENCE_NUM", "Fund Reference Num", FT_LONG, 0, 0, 0},
    {"STATEMENT_NUM", "Statement Num", FT_LONG, 0, 0, 0},
    {"FUND_BALANCE", "Fund Balance", FT_MONEY, 0, 0, 0},
    {"REPLENISH_BELOW", "Replenish Below", FT_MONEY, 0, 0, 0},
    {"REPLENISH_TO", "Replenish To", FT_MONEY, 0, 0, 0},
    {"FUND_APPLICATION", "Fund Application", FT_CHARACTER, 0, 0, 0},
    {"ONE_TIME_FUND_BILL", "One Time Fund Bill", FT_BOOLEAN, 0, 0, 0},
    {"FUND_STMT_FORMAT", "Fund Stmt Format", FT_CHARACTER, 0, 0, 0},
    {"SECURE_CLIENT", "Secure Client", FT_BOOLEAN, 0, 0, 1},
    {"MAIN_COVER_CLIENT", "Main Cover Client", FT_BOOLEAN, 0, 0, 0},
    {"FEE_THRESHOLD", "Fee Threshold", FT_MONEY, 0, 0, 0},
    {"EXP_THRESHOLD", "Exp Threshold", FT_MONEY, 0, 0, 0},
    {"ADV_THRESHOLD", "Adv Threshold", FT_MONEY, 0, 0, 0},
    {"THRESHOLD_BILLING", "Threshold Billing", FT_CHARACTER, 0, 0, 0},
    {"TOTAL_THRESHOLD", "Total Threshold", FT_MONEY, 0, 0, 0},
    {"RESET_BEG_NOTES", "Reset Beg Notes", FT_BOOLEAN, 0, 0, 0},
    {"RESET_END_NOTES", "Reset End Notes", FT_BOOLEAN, 0, 0, 0},
    {"_FEE_TAX_AMT", "_Fee Tax Amount", FT_MONEY, 0, 0, 0},
    {"_EXP_TAX_AMT", "_Exp Tax Amount", FT_MONEY, 0, 0, 0},
    {"_ADV_TAX_AMT", "_Adv Tax Amount", FT_MONEY, 0, 0, 0},
    {"_FIN_CHG_AMT", "_Fin Charge Amount", FT_MONEY, 0, 0, 0},
    {"_AMT_FOR_FIN_CHG", "_Amount For Fin Charge", FT_MONEY, 0, 0, 0},
    {"_FIN_STMT_RUN", "_Fin Stmt Run", FT_BOOLEAN, 0, 0, 0},
    {"_FIN_STMT_DATE", "_Fin Stmt Date", FT_DATE, 0, 0, 0},
    {"_FUND_BILL_AMT", "_Fund Bill Amount", FT_MONEY, 0, 0, 0},
    {"_PASTDUE_AMT1", "_Past Due Amount 1", FT_MONEY, 0, 0, 0},
    {"_PASTDUE_AMT2", "_Past Due Amount 2", FT_MONEY, 0, 0, 0},
    {"_PASTDUE_AMT3", "_Past Due Amount 3", FT_MONEY, 0, 0, 0},
    {"_PASTDUE_AMT4", "_Past Due Amount 4", FT_MONEY, 0, 0, 0},
    {"_PASTDUE_AMT5", "_Past Due Amount 5", FT_MONEY, 0, 0, 0},
    {"_PASTDUE_AMT6", "_Past Due Amount 6", FT_MONEY, 0, 0, 0},
    {"_PREV_STMT_DATE", "_Prev Stmt Date", FT_DATE, 0, 0, 0},
    {"_FEE_BEGIN_DATE", "_Fee Begin Date", FT_DATE, 0, 0, 0},
    {"_FEE_END_DATE", "_Fee End Date", FT_DATE, 0, 0, 0},
    {"_COST_BEGIN_DATE", "_Cost Begin Date", FT_DATE, 0, 0, 0},
    {"_COST_END_DATE", "_Cost End Date", FT_DATE, 0, 0, 0},
    {"_PYMT_BEGIN_DATE", "_Pymt Begin Date", FT_DATE, 0, 0, 0},
    {"_PYMT_END_DATE", "_Pymt End Date", FT_DATE, 0, 0, 0},
    {"BUDGET_WARNING", "Budget Warning", FT_BOOLEAN, 0, 0, 0},
    {"QBEditSeq", "QB Edit Sequence", FT_ALPHA, 40, 0, 1},
    {"QBListID", "QB List ID", FT_ALPHA, 40, 0, 1},
    {"EMAIL_ADDRESS", "E-mail Address", FT_EMAIL, 101, 0, 1},
    {"QB_INTEGRATION", "Integrate with QuickBooks", FT_BOOLEAN, 0, 0, 1},
    {"VN_INTEGRATION", "_Veltrano Integration", FT_BOOLEAN, 0, 0, 0},
    {"_FUND_FEES_DUE", "_Fund Fees Due", FT_MONEY, 0, 0, 0},
    {"_FUND_EXPS_DUE", "_Fund Exps Due", FT_MONEY, 0, 0, 0},
    {"_FUND_ADVS_DUE", "_Fund Advs Due", FT_MONEY, 0, 0, 0},
    {"_FUND_FIN_CHG_DUE", "_Fund Fin Charge Due", FT_MONEY, 0, 0, 0},
    {"_FIN_STMT_CHANGED", "_Fin Stmt Changed", FT_BOOLEAN, 0, 0, 0},
    {"_SKIP_LEDG_DFIC_SW", "_Skip Ledger DFIC", FT_BOOLEAN, 0, 0, 0},
};
// Stops the build when a row is added or lost by accident; a deliberate change of the layout has
// to change this number too.
static_assert(sizeof(kClientFields) / sizeof(kClientFields[0]) == 131);

// Field slots of the client layout.
XBFld cClientId("CLIENT_ID");
// Each slot finds its field by name, so the table above can be reordered without touching the code
// that uses the slots.
XBFld cDateOpen("DATE_OPEN");
XBFld cCloseDate("CLOSE_DATE");
XBFld cBillingRateCode("BILLING_RATE_CODE");
XBFld cPrimTkpr("PRIM_TKPR");
XBFld cSecTkpr("SEC_TKPR");
XBFld cOrigTkpr("ORIG_TKPR");
XBFld cCategory("CATEGORY");
XBFld cLevelTypeCode("LEVEL_TYPE_CODE");
XBFld cBudgetWarning("BUDGET_WARNING");
XBFld cDiscountType("DISCOUNT_TYPE");
XBFld cFundApplication("FUND_APPLICATION");
XBFld cFundStmtFormat("FUND_STMT_FORMAT");
XBFld cThresholdBilling("THRESHOLD_BILLING");
XBFld cQbIntegration("QB_INTEGRATION");
XBFld cBillToCode("BILL_TO_CODE");
XBFld cLedgRefNum("LEDG_REFERENCE_NUM");
XBFld cFeeSalesTax("FEE_SALES_TAX_CODE");
XBFld cExpSalesTax("EXP_SALES_TAX_CODE");
XBFld cAdvSalesTax("ADV_SALES_TAX_CODE");
XBFld cFeeThreshold("FEE_THRESHOLD");
XBFld cExpThreshold("EXP_THRESHOLD");
XBFld cAdvThreshold("ADV_THRESHOLD");
XBFld cTotalThreshold("TOTAL_THRESHOLD");

// One copied option: the client field, the settings field (null: none).
struct StmtOption {
  XBFld client;
  XBFld settings;
  bool text;
};

}  // namespace

// Created on first use and shared by every client file and record in the process; a change to it
// is seen by all of them.
ClientFileDefObj& clientFileDef() {
  static ClientFileDefObj def;
  return def;
}

void ClientFileDefObj::addFieldsIndexes() {
  VR_TRACE("ClientFileDefObj::addFieldsIndexes");
  // The description follows the prompt chosen in the settings, with "Client" as the fallback, so
  // the settings have to be available before the layout is built.
  setDescription(promptDescription(axSettings().clientPrompt, "", "Client"));
  for (const ClientField& c : kClientFields)
    addXBField(*this, c.name, c.label, c.type, c.length, c.decimals, c.mirrored != 0 ? static_cast<uint32_t>(FLD_MIRRORED) : 0u);
  // This becomes index 1, the one searchClient selects. An index added in front of it would send
  // that search to the wrong key.
  addNewIndex(0, "");
  addNewIndexSegment("CLIENT_ID", 0, 0);
  // Indexes 2 to 5, in this order. CLIENT_ID follows the leading field, so clients with the same
  // primary timekeeper, say, are listed by client number.
  for (const char* lead : {"ALPHA_SEARCH", "PRIM_TKPR", "SEC_TKPR", "ORIG_TKPR"}) {
    addNewIndex(0, "");
    addNewIndexSegment(lead, 0, 0);
    addNewIndexSegment("CLIENT_ID", 0, 0);
  }
}

// ---- ClientRecObj -------------------------------------------------------------

ClientRecObj::ClientRecObj(FileDefObj* def) : CtRecObj(def) {}

std::string ClientRecObj::clientId() { return cClientId.getStr(*this); }

// Sets the defaults of a new client. The base call clears the buffer and has to come first, since
// it would wipe whatever was stored before it. After that only values that differ from empty need
// storing, and then the members outside the buffer are cleared.
void ClientRecObj::initializeRecord() {
  VR_TRACE("ClientRecObj::initializeRecord");
  CtRecObj::initializeRecord();
  // A record without a buffer is left here, before its text members are cleared.
  if (buffer() == nullptr) return;
  // CLIENT_ID: the empty client number (13 zero bytes after the base).
  DateObject today;
  today.setToCurrent();
  cDateOpen.putI32(*this, today.value());
  cCloseDate.putI32(*this, 0);
  cBillingRateCode.putI16(*this, 1);
  // Looked up once, so the primary, secondary and originating timekeeper of a new client start out
  // the same.
  const int16_t tk = get1stTimekeeper();
  cPrimTkpr.putI16(*this, tk);
  cSecTkpr.putI16(*this, tk);
  cOrigTkpr.putI16(*this, tk);
  cCategory.putI16(*this, get1stCategory());
  cLevelTypeCode.putChar(*this, 'N');
  cBudgetWarning.putBool(*this, true);
  cDiscountType.putChar(*this, 'N');
  cFundApplication.putChar(*this, 'M');
  cFundStmtFormat.putChar(*this, 'D');
  cThresholdBilling.putChar(*this, 'I');
  cQbIntegration.putBool(*this, true);
  cBillToCode.putChar(*this, 'N');
  // The zero amounts, dates and switches of the defaults are the base's
  // empty values already.
  for (std::string& t : noteText) t.clear();
  // These texts are members, not fields, so the base class's clearing does not reach them. A
  // record object used for one client after another would otherwise carry the old texts along.
  for (std::string& t : billTo) t.clear();
  shareRuleClient.clear();
  shareRateClient.clear();
  shareCostClient.clear();
  initStmtAndAR();
}

// Clears the results of statement runs and the receivable totals, in the buffer as well as in the
// members. It touches no name, address or billing option, so it can also be used on a filled
// record.
void ClientRecObj::initStmtAndAR() {
  VR_TRACE("ClientRecObj::initStmtAndAR");
  // Only the stored fields need a buffer; the members further down are reset without one as well.
  if (buffer() != nullptr) {
    // The slot arrays are static and so built once, then shared by all client records. That relies
    // on the layout being the same for each of them, and on use from the main thread only.
    static XBFld money[] = {XBFld("_FEE_TAX_AMT"),  XBFld("_EXP_TAX_AMT"),  XBFld("_ADV_TAX_AMT"),
                            XBFld("_FIN_CHG_AMT"),  XBFld("_AMT_FOR_FIN_CHG"), XBFld("_FUND_BILL_AMT"),
                            XBFld("_PASTDUE_AMT1"), XBFld("_PASTDUE_AMT2"), XBFld("_PASTDUE_AMT3"),
                            XBFld("_PASTDUE_AMT4"), XBFld("_PASTDUE_AMT5"), XBFld("_PASTDUE_AMT6")};
    static XBFld flags[] = {XBFld("_FIN_STMT_RUN"), XBFld("_FIN_STMT_CHANGED")};
    static XBFld dates[] = {XBFld("_FIN_STMT_DATE"),   XBFld("_PREV_STMT_DATE"), XBFld("_FEE_BEGIN_DATE"),
                            XBFld("_FEE_END_DATE"),    XBFld("_COST_BEGIN_DATE"), XBFld("_COST_END_DATE"),
                            XBFld("_PYMT_BEGIN_DATE"), XBFld("_PYMT_END_DATE")};
    for (XBFld& f : money) f.putDbl(*this, 0.0);
    for (XBFld& f : flags) f.putBool(*this, false);
    for (XBFld& f : dates) f.putI32(*this, 0);
  }
  // From here on the values are members of the record object and are not part of the stored
  // record.
  for (double& a : trustAmount) a = 0.0;
  for (MoneyObject& m : arDue) m = MoneyObject(0.0);
  unappliedPayment = MoneyObject(0.0);
  lastPaymentAmount = MoneyObject(0.0);
  statementDate.setValue(0);
  lastPaymentDate.setValue(0);
  statementNumber = 0;
  feeTimekeeper = 0;
}

// Copies the stored record and the texts that belong to it. The trust amounts are set to zero
// instead of being taken over, and the other statement and receivable members keep the values they
// had in the target.
ClientRecObj& ClientRecObj::operator=(const ClientRecObj& other) {
  VR_TRACE("ClientRecObj::operator=");
  // Needed for more than speed: the next step clears the target, which in a self-assignment is
  // also the source.
  if (this == &other) return *this;
  // Named with its class, so the base version runs and not the client's own. Client defaults such
  // as today's opening date are not set here.
  CtRecObj::initializeRecord();
  CtRecObj::operator=(other);
  for (int i = 0; i < 4; ++i) noteText[i] = other.noteText[i];
  for (int i = 0; i < kBillToTexts; ++i) billTo[i] = other.billTo[i];
  shareRuleClient = other.shareRuleClient;
  shareRateClient = other.shareRateClient;
  shareCostClient = other.shareCostClient;
  for (double& a : trustAmount) a = 0.0;
  return *this;
}

// A reference number of 0, as the defaults leave it, means that no ledger record has been numbered
// yet.
bool ClientRecObj::hasLedgerRec() { return cLedgRefNum.getI32(*this) != 0; }

namespace {

// The 22 options in the order the copy from another client takes them; the
// settings field of each ("" for BILL_TO_CODE, always "N" from the settings).
struct OptionName {
  const char* client;
  const char* settings;
};
// The two names of a pair are not always alike: BILLING_FREQUENCY takes its value from
// BILL_FREQ_CODE, and DRAFT_STMT_CODES from DRAFT_STMT_CODE. An entry's position is also its
// position in both slot lists, so one index serves all three.
constexpr OptionName kOptions[] = {
    {"RESET_COURTESY_DISC", "RESET_COURTESY_DISC"}, {"TASK_BASED_BILLING", "TASK_BASED_BILLING"},
    {"BILL_ON_DEMAND", "BILL_ON_DEMAND"},           {"RELEASE_TO_BILL", "RELEASE_TO_BILL"},
    {"PROGRESS_BILLING", "PROGRESS_BILLING"},       {"BILLING_FREQUENCY", "BILL_FREQ_CODE"},
    {"NONBILLABLE", "NONBILLABLE"},                 {"BILL_TO_CODE", ""},
    {"FINANCE_CHARGE", "CLIENT_FINANCE_CHARG"},     {"FINANCE_CHARGE_DAYS", "FINANCE_CHARGE_DAYS"},
    {"FINANCE_CHARGE_RATE", "FINANCE_CHARGE_RATE"}, {"FEE_SALES_TAX_CODE", "FEE_SALES_TAX_CODE"},
    {"EXP_SALES_TAX_CODE", "EXP_SALES_TAX_CODE"},   {"ADV_SALES_TAX_CODE", "ADV_SALES_TAX_CODE"},
    {"PYMT_ALLOC_METHOD", "PYMT_ALLOC_METHOD"},     {"FINCHG_ALLOC_METHOD", "FINCHG_ALLOC_METHOD"},
    {"RA_BY_INVOICE", "RA_BY_INVOICE"},             {"COVER_STATMENT", "COVER_STATMENT"},
    {"COMBINE_MATTERS", "COMBINE_MATTERS"},         {"TRUST_INTEGRATION", "TRUST_INTEGRATION"},
    {"DRAFT_STMT_CODES", "DRAFT_STMT_CODE"},        {"FINAL_STMT_CODES", "FINAL_STMT_CODE"}};
constexpr int kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
// Adding an option means changing this number as well as the table.
static_assert(kOptionCount == 22);

// The process-wide field slots of the options: the client's and the
// settings' field of each.
std::vector<XBFld>& optionSlots(bool settings) {
  // Both lists are filled on their first use and not changed in size afterwards. clientOptionSlot
  // and settingsOptionSlot hand out pointers into them, and these would dangle if a list grew
  // later.
  static std::vector<XBFld> client, custom;
  std::vector<XBFld>& v = settings ? custom : client;
  if (v.empty()) {
    v.reserve(kOptionCount);
    for (const OptionName& o : kOptions) v.emplace_back(settings ? o.settings : o.client);
  }
  return v;
}
XBFld* clientOptionSlot(int i) { return &optionSlots(false)[static_cast<size_t>(i)]; }
XBFld* settingsOptionSlot(int i) { return &optionSlots(true)[static_cast<size_t>(i)]; }

// Copies one option field: texts through the padded store, the others byte
// for byte (1 or 2 bytes).
void copyOption(CtRecObj& to, XBFld& toFld, CtRecObj& from, XBFld& fromFld) {
  // The type is looked up in the target's layout and decides how the value is copied; the source
  // field is expected to be of the same kind.
  const FldDefObj* f = to.getFileDef()->getFldDef(std::string(toFld.name()));
  // An option the target layout does not know is passed over without an error.
  if (f == nullptr) return;
  if (f->type == FT_ALPHA) {
    // Alpha fields can differ in length between the settings and the client, so the text is read
    // out and stored again to the target's own length.
    toFld.putStr(to, fromFld.getStr(from));
  } else {
    // The shorter of the two lengths limits the copy, so it neither reads past the source field
    // nor writes past the target field.
    const int n = std::min(toFld.length(*to.getFileDef()), fromFld.length(*from.getFileDef()));
    std::memcpy(toFld.at(to), fromFld.at(from), static_cast<size_t>(n));
  }
}

}  // namespace

// Gives a client the statement options of the settings. Values already in those fields are
// overwritten; all other fields of the client stay as they are.
void ClientRecObj::assignStmtFields(CustomRecObj& settings) {
  VR_TRACE("ClientRecObj::assignStmtFields");
  for (int i = 0; i < kOptionCount; ++i) {
    // BILL_TO_CODE has no field in the settings to copy from, so it is set directly and copyOption
    // is not called for it.
    if (kOptions[i].settings[0] == '\0') {
      clientOptionSlot(i)->putChar(*this, 'N');
      continue;
    }
    copyOption(*this, *clientOptionSlot(i), settings, *settingsOptionSlot(i));
  }
}

// Takes the options from another client instead. Both records share one layout, so the same slot
// serves as source and target, and BILL_TO_CODE is copied like the others rather than set to 'N'.
void ClientRecObj::assignStmtFields(ClientRecObj& other) {
  VR_TRACE("ClientRecObj::assignStmtFields.2");
  for (int i = 0; i < kOptionCount; ++i) copyOption(*this, *clientOptionSlot(i), other, *clientOptionSlot(i));
}

int16_t ClientRecObj::feeSalesTaxCode() { return cFeeSalesTax.getI16(*this); }
int16_t ClientRecObj::expSalesTaxCode() { return cExpSalesTax.getI16(*this); }
int16_t ClientRecObj::advSalesTaxCode() { return cAdvSalesTax.getI16(*this); }

void ClientRecObj::setFeeThreshold(double v) { cFeeThreshold.putDbl(*this, v); }
void ClientRecObj::setExpThreshold(double v) { cExpThreshold.putMoney(*this, v); }
void ClientRecObj::setAdvThreshold(double v) { cAdvThreshold.putMoney(*this, v); }
void ClientRecObj::setTotalThreshold(double v) { cTotalThreshold.putMoney(*this, v); }

// ---- ClientFileObj --------------------------------------------------------------

ClientFileObj::ClientFileObj(int openFlags) {
  VR_TRACE("ClientFileObj::ClientFileObj");
  fileDef = &clientFileDef();
  setupSync("VLCLIENT", "Client File", productInstalled(2));
  const bool opened = openFile(kClientFileName, openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened) return;
  recObj = new ClientRecObj(fileDef);
  // A second record of the same layout, owned by this object and freed in the destructor.
  beforeImage_ = new ClientRecObj(fileDef);
}

// Frees the helper files and both records. Helpers that were not opened are null, and deleting
// null does nothing.
ClientFileObj::~ClientFileObj() {
  VR_TRACE("ClientFileObj::~ClientFileObj");
  delete noteFile_;
  delete secClntFile_;
  delete trustFile_;
  delete beforeImage_;
  delete recObj;
  // The base destructor runs after this one and must not meet a pointer to the freed record.
  recObj = nullptr;
}

// Expects the client number in its stored form; searchMain is the way in for text as a user types
// it. The result is that of searchRecord, and on a hit the client becomes the current record.
int ClientFileObj::searchClient(const char* clientId) {
  VR_TRACE("ClientFileObj::searchClient");
  char id[ClientIdObject::kIdLen] = {};
  // Copies at most one byte less than the key holds into a zero-filled buffer. The key therefore
  // always ends in a zero byte and has no leftover bytes behind a short number: five characters
  // are followed by eight zeros in the 13-byte key. A null clientId searches for the empty client
  // number.
  if (clientId != nullptr) std::memcpy(id, clientId, strnlen(clientId, ClientIdObject::kIdLen - 1));
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj.addBuffer(id);
  const int found = searchRecord(SRCH_EQ);
  // Restored whether or not the client was found, so a caller walking the file by name or
  // timekeeper stays on its own index.
  setIndex(previous);
  return found;
}

// Turns entered text into the stored form by way of ClientIdObject and then searches for it. Null
// is treated as empty text.
int ClientFileObj::searchMain(const char* key) {
  ClientIdObject id;
  id.isValidClntStr(key != nullptr ? key : "", ClientIdObject::kStore);
  char stored[ClientIdObject::kIdLen] = {};
  // The stored form is fetched into a zeroed buffer of full key length, which searchClient can
  // take as it is.
  id.copyId(stored);
  return searchClient(stored);
}

void ClientFileObj::openMirrorFile(int index) { openPartner(index, "VLCLIENT", 0x40000); }

int ClientFileObj::searchMirrorFile(int index, const char* key) {
  // Without a key the current record's client number is used, so a record has to be loaded before
  // such a call. An update that has just changed the number would look for the new one; pass the
  // old number as key to find the copy under it.
  return searchPartner(index, "VLCLIENT", {key != nullptr ? std::string(key) : clientRec()->clientId()});
}

}  // namespace vr
