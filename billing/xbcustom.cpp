/*
 * Defines the billing settings file, whose single header-less record holds switches, rates,
 * prompts, statement wording and month names. kCustomFields drives it: addFieldsIndexes() turns
 * that table into the layout, and the record code then finds its fields by name through the
 * layout. initializeRecord() zeroes the whole buffer and writes the defaults, taking the wording
 * from kLines, kCoverLines and kMonths. CustomFileObj ties layout and record together and reads
 * and writes record 1 only. Apart from that, billingSettingsFile() chooses among three file names
 * by comparing file sizes.
 */
#include "billing/xbcustom.h"

#include <cstdio>

#include "billing/xbfld.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "data/vrflddef.h"

namespace vr {

namespace {

// One row of the table below, which is the stored format itself: a field's place follows from the
// sizes of the rows before it. Inserting, removing or resizing a row moves all later fields, and
// files already written would be read at the wrong places. The offsets show the sizes in use: 1
// byte for FT_BOOLEAN and FT_CHARACTER, 2 for FT_SHORT, 4 for FT_LONG, 8 for FT_NUMBER and
// FT_MONEY. The last row starts at 9086 and takes 1 byte, so the record is 9087 bytes long.
struct CustomField {
  // The lookup key for getFldOffset() and getFldLen(); code that names a field must spell it
  // exactly as its row does, as with COVER_STATMENT.
  const char* name;
  const char* label;
  int32_t type;
  int32_t length;  // 0: the type's own length
  // Nonzero only in FT_NUMBER rows, for example 2 for the timer values and 4 for the tax rates.
  int32_t decimals;
};

// Definition order is record order; the comment is the field's offset.
const CustomField kCustomFields[] = {
    {"SYSTEM_ID", "System ID", FT_ALPHA, 9, 0},  // 0
    {"KEY_TYPE", "Key Type", FT_CHARACTER, 0, 0},  // 9
    {"MATTER_LENGTH", "Matter Length", FT_SHORT, 0, 0},  // 10
    {"BEGIN_REPORT_MONTH", "Begin Report Month", FT_SHORT, 0, 0},  // 12
    {"CLIENT_PROMPT", "Client Prompt", FT_ALPHA, 11, 0},  // 14
    {"TIMEKEEPER_PROMPT", "Timekeeper Prompt", FT_ALPHA, 11, 0},  // 25
    {"PHONE1_PROMPT", "Phone 1 Prompt", FT_ALPHA, 13, 0},  // 36
    {"PHONE2_PROMPT", "Phone 2 Prompt", FT_ALPHA, 13, 0},  // 49
    {"PHONE3_PROMPT", "Phone 3 Prompt", FT_ALPHA, 13, 0},  // 62
    {"PHONE4_PROMPT", "Phone 4 Prompt", FT_ALPHA, 13, 0},  // 75
    {"EMAIL_PROMPT", "E-mail Prompt", FT_ALPHA, 13, 0},  // 88
    {"AUTO_SPELL_CHECK", "Auto Spell Check", FT_BOOLEAN, 0, 0},  // 101
    {"FEE_VERIFICATION", "Fee Verification", FT_BOOLEAN, 0, 0},  // 102
    {"COST_VERIFICATION", "Cost Verification", FT_BOOLEAN, 0, 0},  // 103
    {"PYMT_VERIFICATION", "Pymt Verification", FT_BOOLEAN, 0, 0},  // 104
    {"FUND_VERIFICATION", "Fund Verification", FT_BOOLEAN, 0, 0},  // 105
    {"VERIF_DELETE", "Verif Delete", FT_BOOLEAN, 0, 0},  // 106
    {"EDIT_RECEIPT_ALLOC", "Edit Receipt Alloc", FT_BOOLEAN, 0, 0},  // 107
    {"EDIT_LEDGER", "Edit Ledger", FT_BOOLEAN, 0, 0},  // 108
    {"FDX_INTEGRATION", "FDX Integration", FT_BOOLEAN, 0, 0},  // 109
    {"FDX_BALANCE_STMT", "FDX Balance Stmt", FT_BOOLEAN, 0, 0},  // 110
    {"FDX_WIP_ONLY", "FDX WIP Only", FT_BOOLEAN, 0, 0},  // 111
    {"ZA3_INTEGRATION", "ZA3 Integration", FT_BOOLEAN, 0, 0},  // 112
    {"TIMER_MINIMUM", "Timer Minimum", FT_NUMBER, 0, 2},  // 113
    {"TIMER_INCREMENT", "Timer Increment", FT_NUMBER, 0, 2},  // 121
    {"NUMBERING_LEVEL", "Numbering Level", FT_CHARACTER, 0, 0},  // 129
    {"AGE_CATEGORY1", "Age Category 1", FT_SHORT, 0, 0},  // 130
    {"AGE_CATEGORY2", "Age Category 2", FT_SHORT, 0, 0},  // 132
    {"AGE_CATEGORY3", "Age Category 3", FT_SHORT, 0, 0},  // 134
    {"AGE_CATEGORY4", "Age Category 4", FT_SHORT, 0, 0},  // 136
    {"AGE_CATEGORY5", "Age Category 5", FT_SHORT, 0, 0},  // 138
    {"FEE_TAX_SW", "Fee Tax Sw", FT_BOOLEAN, 0, 0},  // 140
    {"EXP_TAX_SW", "Exp Tax Sw", FT_BOOLEAN, 0, 0},  // 141
    {"ADV_TAX_SW", "Adv Tax Sw", FT_BOOLEAN, 0, 0},  // 142
    {"TAX_RATE1", "Tax Rate 1", FT_NUMBER, 0, 4},  // 143
    {"TAX_RATE2", "Tax Rate 2", FT_NUMBER, 0, 4},  // 151
    {"TAX_RATE3", "Tax Rate 3", FT_NUMBER, 0, 4},  // 159
    {"TAX_RATE4", "Tax Rate 4", FT_NUMBER, 0, 4},  // 167
    {"TAX_RATE5", "Tax Rate 5", FT_NUMBER, 0, 4},  // 175
    {"TAX_RATE6", "Tax Rate 6", FT_NUMBER, 0, 4},  // 183
    {"TAX_RATE7", "Tax Rate 7", FT_NUMBER, 0, 4},  // 191
    {"TAX_RATE8", "Tax Rate 8", FT_NUMBER, 0, 4},  // 199
    {"TAX_RATE9", "Tax Rate 9", FT_NUMBER, 0, 4},  // 207
    {"FINANCE_CHARGE", "Finance Charge", FT_BOOLEAN, 0, 0},  // 215
    {"FINCHG_ON_FINCHG", "Fin Chg on Fin Chg", FT_BOOLEAN, 0, 0},  // 216
    {"FINCHG_RATE1", "Fin Chg Rate 1", FT_NUMBER, 0, 2},  // 217
    {"FINCHG_RATE2", "Fin Chg Rate 2", FT_NUMBER, 0, 2},  // 225
    {"FINCHG_RATE3", "Fin Chg Rate 3", FT_NUMBER, 0, 2},  // 233
    {"FINCHG_RATE4", "Fin Chg Rate 4", FT_NUMBER, 0, 2},  // 241
    {"FINCHG_RATE5", "Fin Chg Rate 5", FT_NUMBER, 0, 2},  // 249
    {"CLIENT_ON_COVER", "Client On Cover", FT_BOOLEAN, 0, 0},  // 257
    {"PREV_BAL_POSITION", "Prev Bal Position", FT_CHARACTER, 0, 0},  // 258
    {"DBL_SPACE_FEES", "Dbl Space Fees", FT_BOOLEAN, 0, 0},  // 259
    {"DBL_SPACE_FEE_SUB", "Dbl Space Fee Sub", FT_BOOLEAN, 0, 0},  // 260
    {"CREDITS_ON_INVOICE", "Credits On Invoice", FT_BOOLEAN, 0, 0},  // 261
    {"FINCHG_ON_INVOICE", "Fin Chg On Invoice", FT_BOOLEAN, 0, 0},  // 262
    {"PRINT_NONBILL_HRS", "Print Nonbill Hrs", FT_CHARACTER, 0, 0},  // 263
    {"PRINT_BLANK_MISC", "Print Blank Misc", FT_BOOLEAN, 0, 0},  // 264
    {"BLANK_COMBINE_STMT", "Blank Combine Stmt", FT_SHORT, 0, 0},  // 265
    {"SPELL_STMT_DATE", "Spell Stmt Date", FT_BOOLEAN, 0, 0},  // 267
    {"COURT_DISC_POSITION", "Court Disc Position", FT_SHORT, 0, 0},  // 268
    {"MIN_FINCHG_AMT", "Min Fin Chg Amt", FT_MONEY, 0, 0},  // 270
    {"BILL_MIN_FINCHG", "Bill Min Fin Chg", FT_BOOLEAN, 0, 0},  // 278
    {"CURR_WORK_PAST_DUE", "Curr Work Past Due", FT_BOOLEAN, 0, 0},  // 279
    {"COMBINE_ALL_TOTALS", "Combine All Totals", FT_BOOLEAN, 0, 0},  // 280
    {"PRINT_ZERO_AMTS", "Print Zero Amts", FT_BOOLEAN, 0, 0},  // 281
    {"DRAFT_STMT_CODE", "Draft Stmt Code", FT_ALPHA, 9, 0},  // 282
    {"FINAL_STMT_CODE", "Final Stmt Code", FT_ALPHA, 9, 0},  // 291
    {"RELEASE_TO_BILL", "Release To Bill", FT_BOOLEAN, 0, 0},  // 300
    {"BILL_ON_DEMAND", "Bill On Demand", FT_BOOLEAN, 0, 0},  // 301
    {"RESET_COURTESY_DISC", "Reset Courtesy Disc", FT_BOOLEAN, 0, 0},  // 302
    {"TASK_BASED_BILLING", "Task Based Billing", FT_BOOLEAN, 0, 0},  // 303
    {"BILL_FREQ_CODE", "Bill Freq Code", FT_ALPHA, 9, 0},  // 304
    {"PROGRESS_BILLING", "Progress Billing", FT_BOOLEAN, 0, 0},  // 313
    {"NONBILLABLE", "Nonbillable", FT_BOOLEAN, 0, 0},  // 314
    {"BILL_TO_CODE", "Bill To Code", FT_CHARACTER, 0, 0},  // 315
    {"CLIENT_FINANCE_CHARG", "Client Finance Charge", FT_BOOLEAN, 0, 0},  // 316
    {"FINANCE_CHARGE_DAYS", "Finance Charge Days", FT_SHORT, 0, 0},  // 317
    {"FINANCE_CHARGE_RATE", "Finance Charge Rate", FT_SHORT, 0, 0},  // 319
    {"FEE_SALES_TAX_CODE", "Fee Sales Tax Code", FT_SHORT, 0, 0},  // 321
    {"EXP_SALES_TAX_CODE", "Exp Sales Tax Code", FT_SHORT, 0, 0},  // 323
    {"ADV_SALES_TAX_CODE", "Adv Sales Tax Code", FT_SHORT, 0, 0},  // 325
    {"PYMT_ALLOC_METHOD", "Pymt Alloc Method", FT_SHORT, 0, 0},  // 327
    {"FINCHG_ALLOC_METHOD", "Fin Chg Alloc Method", FT_CHARACTER, 0, 0},  // 329
    {"RA_BY_INVOICE", "RA By Invoice", FT_BOOLEAN, 0, 0},  // 330
    {"COVER_STATMENT", "Cover Statement", FT_CHARACTER, 0, 0},  // 331
    {"COMBINE_MATTERS", "Combine Files", FT_BOOLEAN, 0, 0},  // 332
    {"TRUST_INTEGRATION", "Trust Integration", FT_CHARACTER, 0, 0},  // 333
    {"AUTO_FEE_TCODE", "Auto Fee Tcode", FT_SHORT, 0, 0},  // 334
    {"AUTO_COST_TCODE", "Auto Cost Tcode", FT_SHORT, 0, 0},  // 336
    {"AUTO_EXP_TCODE", "Auto Exp Tcode", FT_SHORT, 0, 0},  // 338
    {"AUTO_ADV_TCODE", "Auto Adv Tcode", FT_SHORT, 0, 0},  // 340
    {"AUTO_ALL_TCODE", "Auto All Tcode", FT_SHORT, 0, 0},  // 342
    {"FUND_BAL_ONLY_STMT", "Fund Bal Only Stmt", FT_BOOLEAN, 0, 0},  // 344
    {"FUND_BAL_ONLY_WIPS", "Fund Bal Only WIPS", FT_BOOLEAN, 0, 0},  // 345
    {"FUND_BILL_INCREMENT", "Fund Billing Increment", FT_SHORT, 0, 0},  // 346
    {"HEADING_LINE1", "Heading Line 1", FT_ALPHA, 120, 0},  // 348
    {"HEADING_LINE2", "Heading Line 2", FT_ALPHA, 120, 0},  // 468
    {"HEADING_LINE3", "Heading Line 3", FT_ALPHA, 120, 0},  // 588
    {"HEADING_LINE4", "Heading Line 4", FT_ALPHA, 120, 0},  // 708
    {"HEADING_LINE5", "Heading Line 5", FT_ALPHA, 120, 0},  // 828
    {"HEADING_LINE6", "Heading Line 6", FT_ALPHA, 120, 0},  // 948
    {"HEADING_LINE7", "Heading Line 7", FT_ALPHA, 120, 0},  // 1068
    {"HEADING_LINE8", "Heading Line 8", FT_ALPHA, 120, 0},  // 1188
    {"HEADING_LINE9", "Heading Line 9", FT_ALPHA, 120, 0},  // 1308
    {"ENDING_MSG", "Ending Msg", FT_ALPHA, 500, 0},  // 1428
    {"LINE1", "Line 1", FT_ALPHA, 40, 0},  // 1928
    {"LINE2", "Line 2", FT_ALPHA, 120, 0},  // 1968
    {"LINE3", "Line 3", FT_ALPHA, 64, 0},  // 2088
    {"LINE4", "Line 4", FT_ALPHA, 120, 0},  // 2152
    {"LINE5", "Line 5", FT_ALPHA, 120, 0},  // 2272
    {"LINE6", "Line 6", FT_ALPHA, 120, 0},  // 2392
    {"LINE7", "Line 7", FT_ALPHA, 20, 0},  // 2512
    {"LINE8", "Line 8", FT_ALPHA, 120, 0},  // 2532
    {"LINE9", "Line 9", FT_ALPHA, 120, 0},  // 2652
    {"LINE10", "Line 10", FT_ALPHA, 120, 0},  // 2772
    {"LINE11", "Line 11", FT_ALPHA, 120, 0},  // 2892
    {"LINE12", "Line 12", FT_ALPHA, 120, 0},  // 3012
    {"LINE13", "Line 13", FT_ALPHA, 120, 0},  // 3132
    {"LINE14", "Line 14", FT_ALPHA, 120, 0},  // 3252
    {"LINE15", "Line 15", FT_ALPHA, 120, 0},  // 3372
    {"LINE16", "Line 16", FT_ALPHA, 120, 0},  // 3492
    {"LINE17", "Line 17", FT_ALPHA, 26, 0},  // 3612
    {"LINE18", "Line 18", FT_ALPHA, 26, 0},  // 3638
    {"LINE19", "Line 19", FT_ALPHA, 26, 0},  // 3664
    {"LINE20", "Line 20", FT_ALPHA, 26, 0},  // 3690
    {"LINE21", "Line 21", FT_ALPHA, 26, 0},  // 3716
    {"LINE22", "Line 22", FT_ALPHA, 120, 0},  // 3742
    {"LINE23", "Line 23", FT_ALPHA, 120, 0},  // 3862
    {"LINE24", "Line 24", FT_ALPHA, 120, 0},  // 3982
    {"LINE25", "Line 25", FT_ALPHA, 120, 0},  // 4102
    {"LINE26", "Line 26", FT_ALPHA, 120, 0},  // 4222
    {"LINE27", "Line 27", FT_ALPHA, 120, 0},  // 4342
    {"LINE28", "Line 28", FT_ALPHA, 120, 0},  // 4462
    {"LINE29", "Line 29", FT_ALPHA, 120, 0},  // 4582
    {"LINE30", "Line 30", FT_ALPHA, 120, 0},  // 4702
    {"LINE31", "Line 31", FT_ALPHA, 120, 0},  // 4822
    {"LINE32", "Line 32", FT_ALPHA, 120, 0},  // 4942
    {"LINE33", "Line 33", FT_ALPHA, 120, 0},  // 5062
    {"LINE34", "Line 34", FT_ALPHA, 120, 0},  // 5182
    {"LINE35", "Line 35", FT_ALPHA, 90, 0},  // 5302
    {"LINE36", "Line 36", FT_ALPHA, 120, 0},  // 5392
    {"LINE37", "Line 37", FT_ALPHA, 120, 0},  // 5512
    {"LINE38", "Line 38", FT_ALPHA, 120, 0},  // 5632
    {"LINE39", "Line 39", FT_ALPHA, 120, 0},  // 5752
    {"LINE40", "Line 40", FT_ALPHA, 120, 0},  // 5872
    {"LINE41", "Line 41", FT_ALPHA, 120, 0},  // 5992
    {"LINE42", "Line 42", FT_ALPHA, 120, 0},  // 6112
    {"LINE43", "Line 43", FT_ALPHA, 120, 0},  // 6232
    {"LINE44", "Line 44", FT_ALPHA, 120, 0},  // 6352
    {"LINE45", "Line 45", FT_ALPHA, 120, 0},  // 6472
    {"LINE46", "Line 46", FT_ALPHA, 120, 0},  // 6592
    {"LINE47", "Line 47", FT_ALPHA, 120, 0},  // 6712
    {"LINE48", "Line 48", FT_ALPHA, 120, 0},  // 6832
    {"LINE49", "Line 49", FT_ALPHA, 24, 0},  // 6952
    {"LINE50", "Line 50", FT_ALPHA, 20, 0},  // 6976
    {"LINE51", "Line 51", FT_ALPHA, 22, 0},  // 6996
    {"LINE52", "Line 52", FT_ALPHA, 22, 0},  // 7018
    {"LINE53", "Line 53", FT_ALPHA, 24, 0},  // 7040
    {"LINE54", "Line 54", FT_ALPHA, 32, 0},  // 7064
    {"LINE55", "Line 55", FT_ALPHA, 22, 0},  // 7096
    {"LINE56", "Line 56", FT_ALPHA, 64, 0},  // 7118
    {"LINE57", "Line 57", FT_ALPHA, 120, 0},  // 7182
    {"LINE58", "Line 58", FT_ALPHA, 120, 0},  // 7302
    {"LINE59", "Line 59", FT_ALPHA, 120, 0},  // 7422
    {"LINE60", "Line 60", FT_ALPHA, 120, 0},  // 7542
    {"LINE61", "Line 61", FT_ALPHA, 120, 0},  // 7662
    {"LINE62", "Line 62", FT_ALPHA, 120, 0},  // 7782
    {"LINE63", "Line 63", FT_ALPHA, 120, 0},  // 7902
    {"LINE64", "Line 64", FT_ALPHA, 120, 0},  // 8022
    {"LINE65", "Line 65", FT_ALPHA, 120, 0},  // 8142
    {"COVER_LINE1", "Cover Line 1", FT_ALPHA, 120, 0},  // 8262
    {"COVER_LINE2", "Cover Line 2", FT_ALPHA, 120, 0},  // 8382
    {"COVER_LINE3", "Cover Line 3", FT_ALPHA, 32, 0},  // 8502
    {"COVER_LINE4", "Cover Line 4", FT_ALPHA, 22, 0},  // 8534
    {"COVER_LINE5", "Cover Line 5", FT_ALPHA, 20, 0},  // 8556
    {"COVER_LINE6", "Cover Line 6", FT_ALPHA, 20, 0},  // 8576
    {"COVER_LINE7", "Cover Line 7", FT_ALPHA, 22, 0},  // 8596
    {"COVER_LINE8", "Cover Line 8", FT_ALPHA, 40, 0},  // 8618
    {"COVER_LINE9", "Cover Line 9", FT_ALPHA, 22, 0},  // 8658
    {"MONTH1", "Month 1", FT_ALPHA, 11, 0},  // 8680
    {"MONTH2", "Month 2", FT_ALPHA, 11, 0},  // 8691
    {"MONTH3", "Month 3", FT_ALPHA, 11, 0},  // 8702
    {"MONTH4", "Month 4", FT_ALPHA, 11, 0},  // 8713
    {"MONTH5", "Month 5", FT_ALPHA, 11, 0},  // 8724
    {"MONTH6", "Month 6", FT_ALPHA, 11, 0},  // 8735
    {"MONTH7", "Month 7", FT_ALPHA, 11, 0},  // 8746
    {"MONTH8", "Month 8", FT_ALPHA, 11, 0},  // 8757
    {"MONTH9", "Month 9", FT_ALPHA, 11, 0},  // 8768
    {"MONTH10", "Month 10", FT_ALPHA, 11, 0},  // 8779
    {"MONTH11", "Month 11", FT_ALPHA, 11, 0},  // 8790
    {"MONTH12", "Month 12", FT_ALPHA, 11, 0},  // 8801
    {"QB_INTEGRATION", "QB Integration", FT_LONG, 0, 0},  // 8812
    {"QB_COMPANY", "QB Company", FT_ALPHA, 260, 0},  // 8816
    {"QB_TIMER", "QB Timer Increment", FT_LONG, 0, 0},  // 9076
    {"QB_CLIENTSW", "QB Client Switch", FT_BOOLEAN, 0, 0},  // 9080
    {"KLD_INTEGRATION", "KLD Integration", FT_BOOLEAN, 0, 0},  // 9081
    {"KLD_CLIENT", "KLD Client", FT_SHORT, 0, 0},  // 9082
    {"ACCRUAL_SW", "KLD Accrual Posting", FT_BOOLEAN, 0, 0},  // 9084
    {"KLD_FEE_COMP", "KLD Fee Compensation", FT_BOOLEAN, 0, 0},  // 9085
    {"CC_ENABLESW", "Enable Credit Card", FT_BOOLEAN, 0, 0},  // 9086
};

// Default wording for LINE1 to LINE65, where entry i belongs to LINE(i + 1). The position is the
// only link between a text and its field, so entries may be reworded but not reordered. The null
// entry is LINE35, which has no default and stays empty. The "\x03" pieces are separate literals
// on purpose: a hex escape takes in all hex digits that follow, so "\x03Fees" would read the F and
// e as part of the number.
const char* const kLines[] = {
    "Account No:", "Attn:", "Interim Statement", "Previous Balance before Adjustments",
    "Previous Balance", "Hours", "Rate", "n/c", "\x03" "Fees" "\x03", "Courtesy Discount",
    "Net Fees after Courtesy Discount", "For Current Services Rendered", "Sales Tax on Services",
    "Sales Tax on Expenses", "Sales Tax on Advances", "Recapitulation", "\x03" "Timekeeper" "\x03",
    "\x03" "Title" "\x03", "\x03" "Hours" "\x03", "\x03" " Rate" "\x03", "\x03" " Total" "\x03",
    "Total Credits for Fees", "Total Non-billable Hours", "Adjustment for Prior Billings",
    "\x03" "Expenses" "\x03", "Total Expenses", "\x03" "Advances" "\x03", "Total Advances", "Thru",
    "Total Credits for Expenses", "Total Credits for Advances", "\x03" "Payments" "\x03",
    "Total Payments", "Finance Charge", nullptr, "Balance Due", "Credit Balance",
    "Total Balance Due", "Total Credit Balance", "(Continued)", "Page:",
    "Your account is 30 days past due.", "Your account is 60 days past due.",
    "Your account is 90 days past due.", "Your account is 120 days past due.",
    "Your account is 180 days past due.", "Aged Due Amounts", "Billing History",
    "\x03" "Fees" "\x03", "\x03" "Hours" "\x03", "\x03" "Expenses" "\x03", "\x03" "Advances" "\x03",
    "\x03" "Payments" "\x03", "\x03" "Finance Charge" "\x03", "Write Off", "Duplicate",
    "Total Current Work", "Statement No:", "\x03" "Client Funds" "\x03", "Client Funds Balance",
    "*Beginning Client Funds Balance", "Ending Client Funds Balance",
    "Please Remit to Replenish Client Funds Balance", "Please Remit Retainer Balance Due",
    "Please Remit"};
// The loop in initializeRecord() counts to a literal 65. With fewer entries it would read past the
// end, with more it would drop the last ones; this stops the build in either case.
static_assert(sizeof(kLines) / sizeof(kLines[0]) == 65);

// Defaults for COVER_LINE1 to COVER_LINE9, matched by position like kLines. The first two have
// none and stay empty. No assertion guards the count, so the 9 in initializeRecord() has to be
// kept in step by hand.
const char* const kCoverLines[] = {nullptr,    nullptr,    "Previous Balance", "Fees", "Expenses",
                                   "Advances", "Payments", "Finance Charge",   "Balance"};
// Defaults for MONTH1 to MONTH12. The loop that uses them makes no null test, so each entry must
// be a real text. The longest, "September", takes 9 of the 11 bytes of its field.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// Tells the files apart by size alone, without reading them. The usual name wins if its file has
// either of the two known record lengths; after that each alternative name is accepted only with
// the one length that belongs to it. If nothing fits, the usual name is returned all the same, so
// a result does not prove that the file exists or has a valid size.
std::string billingSettingsFile() {
  auto size = [](const char* name) { return static_cast<long long>(fileSizeNoOpen(name)); };
  const long long current = size(kCustomFileName);
  if (current == kCustomRecordLength || current == kCustomRecordLength14) return kCustomFileName;
  if (size(kCustom14FileName) == kCustomRecordLength14) return kCustom14FileName;
  if (size(kCustomNewFileName) == kCustomRecordLength) return kCustomNewFileName;
  return kCustomFileName;
}

// Puts kUnderlineMark before and after the text, which makes it two characters longer; an empty
// text gives the two marks alone. The field that receives the result needs room for both.
std::string underline(const std::string& text) {
  return std::string(1, kUnderlineMark) + text + std::string(1, kUnderlineMark);
}

// Shared by every CustomFileObj, and created on the first call.
CustomFileDefObj& customFileDef() {
  static CustomFileDefObj def;
  return def;
}

// Adds the fields in table order, since that order fixes their offsets. No index is defined, which
// fits a file with a single record; the CustomFileObj constructor selects kPhysicalIndex instead.
void CustomFileDefObj::addFieldsIndexes() {
  VR_TRACE("CustomFileDefObj::addFieldsIndexes");
  for (const CustomField& c : kCustomFields) {
    // A fresh object for each row, so no attribute of the previous field carries over.
    FldDefObj f;
    f.name = c.name;
    f.label = c.label;
    f.type = c.type;
    f.length = c.length;
    f.decimals = c.decimals;
    addNewField(f, -1, 0);
  }
}

// ---- CustomRecObj -------------------------------------------------------------

void CustomRecObj::initializeRecord() {
  VR_TRACE("CustomRecObj::initializeRecord");
  // The base clears from byte 10 on (a record header's place in files that
  // have one); this header-less record is cleared whole.
  CtRecObj::initializeRecord();
  // Without a buffer there is nothing to fill, and the direct writes below would go through a null
  // pointer.
  if (buffer() == nullptr) return;
  // Every field not set below therefore starts as zero, false or empty; VERIF_DELETE, the tax
  // rates and the heading lines are examples. This must come before the first default is written.
  std::fill(buffer(), buffer() + recordLength(), uint8_t{0});
  // Texts go through putText(), which pads to the field's length; the helpers further down write
  // raw values straight into the buffer.
  auto text = [this](const char* field, const char* value) { putText(field, value); };
  text("SYSTEM_ID", kBillingVersionId);
  text("CLIENT_PROMPT", "CLIENT");
  text("TIMEKEEPER_PROMPT", "TIMEKEEPER");
  text("PHONE1_PROMPT", "OFFICE");
  text("PHONE2_PROMPT", "HOME");
  text("PHONE3_PROMPT", "FAX");
  text("PHONE4_PROMPT", "CELLULAR");
  text("EMAIL_PROMPT", "E-MAIL");
  text("DRAFT_STMT_CODE", "VRX");
  text("FINAL_STMT_CODE", "VRX");
  text("BILL_FREQ_CODE", "VRX");

  FileDefObj& def = *fileDef;
  // Gives the address of a field inside the record. Unlike putText() it makes no check, so the
  // name must be one from kCustomFields.
  auto at = [this, &def](const char* field) { return buffer() + def.getFldOffset(field); };
  // Writes a single byte, so it suits only FT_CHARACTER and FT_BOOLEAN rows; a switch is turned on
  // with the value 1, not the character '1'.
  auto chr = [&at](const char* field, char c) { *at(field) = static_cast<uint8_t>(c); };
  // For FT_SHORT rows only: it fills two bytes, and used on a one-byte field it would overwrite
  // the start of the next one.
  auto i16 = [&at](const char* field, int16_t v) { storeI16(at(field), v); };
  // For FT_NUMBER rows, which take eight bytes: TIMER_MINIMUM fills 113 to 120 and TIMER_INCREMENT
  // starts at 121.
  auto dbl = [&at](const char* field, double v) { storeDoubleLE(at(field), v); };
  chr("KEY_TYPE", 'N');
  i16("MATTER_LENGTH", 2);
  i16("BEGIN_REPORT_MONTH", 1);
  // Four of the verification switches start on; VERIF_DELETE is not in the list and keeps the zero
  // from the fill.
  for (const char* f : {"FEE_VERIFICATION", "COST_VERIFICATION", "PYMT_VERIFICATION", "FUND_VERIFICATION"})
    chr(f, 1);
  i16("KLD_CLIENT", 1);
  dbl("TIMER_MINIMUM", 0.1);
  dbl("TIMER_INCREMENT", 0.1);
  chr("NUMBERING_LEVEL", 'F');
  const int16_t ages[] = {30, 60, 90, 120, 180};
  // Field names count from 1, the array from 0: i = 0 sets AGE_CATEGORY1 to 30 and i = 4 sets
  // AGE_CATEGORY5 to 180. The same five ages appear as fixed text in the past-due messages LINE42
  // to LINE46, so a change to the defaults has to be made in both places.
  for (int i = 0; i < 5; ++i) i16(("AGE_CATEGORY" + std::to_string(i + 1)).c_str(), ages[i]);
  chr("PREV_BAL_POSITION", 'T');
  chr("DBL_SPACE_FEE_SUB", 1);
  chr("PRINT_NONBILL_HRS", 'N');
  chr("PRINT_BLANK_MISC", 1);
  i16("BLANK_COMBINE_STMT", 1);
  i16("COURT_DISC_POSITION", 1);
  chr("CURR_WORK_PAST_DUE", 1);
  chr("RELEASE_TO_BILL", 1);
  chr("BILL_TO_CODE", 'N');
  i16("FINANCE_CHARGE_RATE", 1);
  i16("PYMT_ALLOC_METHOD", 1);
  chr("FINCHG_ALLOC_METHOD", 'F');
  chr("RA_BY_INVOICE", 1);
  chr("COVER_STATMENT", 'N');
  chr("TRUST_INTEGRATION", 'N');

  // The null test skips LINE35; passing null on would build a std::string from a null pointer,
  // which is undefined. A skipped line keeps its zeros from the fill.
  for (int i = 0; i < 65; ++i)
    if (kLines[i] != nullptr) stmtLine(i + 1, kLines[i]);
  // The same shift by one: index 2, "Previous Balance", goes to COVER_LINE3.
  for (int i = 0; i < 9; ++i)
    if (kCoverLines[i] != nullptr) coverLine(i + 1, kCoverLines[i]);
  // Index 0 is MONTH1, so "January" is month 1 and "December" month 12.
  for (int i = 0; i < 12; ++i) monthName(i + 1, kMonths[i]);
}

// Stores a text by field name, with length and offset both taken from the layout, so a resized row
// needs no change here. A field reported without a positive length is skipped silently; a default
// that fails to appear may therefore come from a name that does not match its row.
void CustomRecObj::putText(const std::string& field, const std::string& text) {
  const int len = fileDef->getFldLen(field);
  if (len <= 0) return;
  newPutStrPad(fileDef->getFldOffset(field), text.c_str(), len);
}

// Numbers count from 1, as in the field names, and run to 65. Room differs by line: most take 120
// bytes, but LINE7 and LINE50 only 20, so check the row in kCustomFields before lengthening a
// text.
void CustomRecObj::stmtLine(int n, const std::string& text) { putText("LINE" + std::to_string(n), text); }
// Valid numbers are 1 to 9; COVER_LINE5 and COVER_LINE6 are the shortest, with 20 bytes.
void CustomRecObj::coverLine(int n, const std::string& text) { putText("COVER_LINE" + std::to_string(n), text); }
// Valid numbers are 1 to 12.
void CustomRecObj::monthName(int n, const std::string& text) { putText("MONTH" + std::to_string(n), text); }

// ---- CustomFileObj ------------------------------------------------------------

CustomFileObj::CustomFileObj(int openFlags) : DataFileObj(kCustomFileName, openFlags) {
  VR_TRACE("CustomFileObj::CustomFileObj");
  // The shared layout is initialised before the record object that is built on it. The file itself
  // is opened by the base under kCustomFileName; billingSettingsFile() is not consulted here.
  customFileDef().staticFileInit();
  setRecordObj(new CustomRecObj(&customFileDef()));
  // The layout has no index to select, so access goes by physical position.
  setIndex(kPhysicalIndex);
}

void CustomFileObj::readRecord() {
  VR_TRACE("CustomFileObj::readRecord");
  // A file of 9 bytes or fewer is taken to hold no record: nothing is read, the buffer keeps its
  // contents, and the caller is not told, as there is no return value. Values set by
  // initializeRecord() beforehand thus remain in force.
  if (fileSize() > 9) MainFileObj::readRecord(1);
}

void CustomFileObj::writeRecord() {
  VR_TRACE("CustomFileObj::writeRecord");
  // The number is fixed at 1, so saving replaces the one record instead of adding another. There
  // is no size test here, unlike in readRecord().
  MainFileObj::writeRecord(1);
}

int CustomFileObj::stepRecord(int type) {
  (void)type;
  // There is no second record to step to, so the answer is 0 for every type and the current record
  // stays as it is.
  return 0;
}

}  // namespace vr
