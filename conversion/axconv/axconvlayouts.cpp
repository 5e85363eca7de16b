/*
 * Builds the field and index layouts of billing files that the conversion reads and writes. The
 * first group spells out whole layouts field by field, and the order of the calls is the order of
 * the fields. The version-14 group runs the version-15 layout first and then turns it back by
 * inserting, removing, retyping and shortening fields by name. A change to a version-15 base class
 * therefore reaches its version-14 layout too, unless it is undone here. The accessors between the
 * two groups hand out shared instances.
 */
#include "conversion/axconv/axconvlayouts.h"

#include <initializer_list>

#include "billing/axsettings.h"
#include "billing/xbfld.h"
#include "core/vrtrace.h"
#include "data/vrflddef.h"

namespace vr {

namespace {

// A field of a version-15 layout given another type and length (length 0:
// the type's own).
void retype(FileDefObj& def, const char* name, int32_t type, int32_t length) {
  FldDefObj* f = def.searchFldName(name);
  // A name that is not found is passed over without a message, so after renaming a version-15
  // field the calls that use its old name must be changed as well.
  if (f == nullptr) return;
  f->type = type;
  f->length = length;
  // Comes after both assignments: with length 0, nothing else in this function can supply the
  // type's own length.
  f->setConstFldAttribs();
}

// Changes the length alone and leaves the type's attributes as they are. An unknown name is
// ignored, as in retype.
void relength(FileDefObj& def, const char* name, int32_t length) {
  FldDefObj* f = def.searchFldName(name);
  if (f != nullptr) f->length = length;
}

// Read from the settings at each call, so a description shows the prompt in force when its layout
// is built.
std::string timekeeperPrompt() {
  return axSettings().timekeeperPrompt;
}

}  // namespace

// ---- layouts converted as they stand ----------------------------------------------

void ProdFileDefObj::addFieldsIndexes() {
  VR_TRACE("ProdFileDefObj::addFieldsIndexes");
  // isCategory_ changes the title only; both kinds of productivity file share the fields and the
  // index below. The category title does not use the timekeeper prompt.
  setDescription(isCategory_
                     ? std::string("Category Productivity")
                     : promptDescription(timekeeperPrompt(), " Productivity", "Timekeeper Productivity"));
  addXBField(*this, "MAIN_KEY", "Main Key", FT_SHORT);
  addXBField(*this, "MONTH", "Month", FT_SHORT);
  addXBField(*this, "BILLED_HOURS", "Billed Hours", FT_NUMBER, 0, 2);
  addXBField(*this, "BILLED_WRITEUP_HRS", "Billed Writeup Hours", FT_NUMBER, 0, 2);
  addXBField(*this, "BILLED_WRITEDOWN_HRS", "Billed Writedown Hours", FT_NUMBER, 0, 2);
  addXBField(*this, "BILLED_AMOUNT", "Billed Amount", FT_MONEY);
  addXBField(*this, "BILLED_WRITEUP", "Billed Writeup", FT_MONEY);
  addXBField(*this, "BILLED_WRITEDOWN", "Billed Writedown", FT_MONEY);
  addXBField(*this, "BILLED_WORK_VALUE", "Billed Work Value", FT_MONEY);
  addXBField(*this, "WRITE_OFF", "Write Off", FT_MONEY);
  addXBField(*this, "WIP_BILLED_HRS", "WIP Billed Hrs", FT_NUMBER, 0, 2);
  addXBField(*this, "WIP_BILLED", "WIP Billed", FT_MONEY);
  addXBField(*this, "NONBILL_AMOUNT", "Nonbill Amount", FT_MONEY);
  addXBField(*this, "WORK_VALUE", "Work Value", FT_MONEY);
  addXBField(*this, "WORK_BILL_HRS", "Billed Hours Worked", FT_NUMBER, 0, 2);
  addXBField(*this, "WORK_NONBILL_HRS", "Nonbill Hours Worked", FT_NUMBER, 0, 2);
  addXBField(*this, "BILLED_WUP_HRS_VALUE", "Billed Wrtup Hrs Value", FT_MONEY);
  addXBField(*this, "BILLED_WDN_HRS_VALUE", "Billed Wrtdown Hrs Value", FT_MONEY);
  addXBField(*this, "COURTESY_DISCOUNT", "Courtesy Discount", FT_MONEY);
  // MAIN_KEY leads, so the months of one category or timekeeper lie together in the index.
  addIndexOver(false, {"MAIN_KEY", "MONTH"});
}

void OptProdFileDefObj::addFieldsIndexes() {
  VR_TRACE("OptProdFileDefObj::addFieldsIndexes");
  // Here both titles start from the timekeeper prompt, because both files are kept per timekeeper
  // and differ in what the second key stands for.
  setDescription(isCategory_ ? promptDescription(timekeeperPrompt(), " by Category Productivity",
                                                 "Timekeeper by Category Productivity")
                             : promptDescription(timekeeperPrompt(), " by Tcode Productivity",
                                                 "Timekeeper by Tcode Productivity"));
  addXBField(*this, "EMPL_NO", "Empl No", FT_SHORT);
  // One field serves both variants: going by the titles above, it is a category in one file and a
  // tcode in the other.
  addXBField(*this, "SECOND_KEY", "Second Key", FT_SHORT);
  addXBField(*this, "BILLED_HOURS", "Billed Hours", FT_NUMBER, 0, 2);
  addXBField(*this, "BILLED_AMOUNT", "Billed Amount", FT_MONEY);
  addIndexOver(false, {"EMPL_NO", "SECOND_KEY"});
}

// Adds fields but no index, unlike the other layouts of this group.
void LogFileDefObj::addFieldsIndexes() {
  VR_TRACE("LogFileDefObj::addFieldsIndexes");
  addXBField(*this, "CURRENT_MONTH", "Current Month", FT_SHORT);
  addXBField(*this, "CURRENT_YEAR", "Current Year", FT_SHORT);
  addXBField(*this, "UPDATE_IN_PROGRESS", "Update In Progress", FT_BOOLEAN);
  addXBField(*this, "LAST_MTD_CLEAR_DATE", "Last MTD Clear Date", FT_DATE);
  addXBField(*this, "LAST_YTD_CLEAR_DATE", "Last YTD Clear Date", FT_DATE);
  addXBField(*this, "UNUPDATE_IN_PROGRESS", "Un-Update In Progress", FT_BOOLEAN);
  addXBField(*this, "EMPL_PROD_DATE", "Empl Prod Date", FT_DATE);
  addXBField(*this, "CAT_PROD_DATE", "Cat Prod Date", FT_DATE);
  addXBField(*this, "RECPT_ALLOC_DATE", "Recpt Alloc Date", FT_DATE);
  addXBField(*this, "BEGINING_STMT_NUMBER", "Beginning Stmt Number", FT_LONG);
  addXBField(*this, "END_STMT_NUMBER", "End Stmt Number", FT_LONG);
}

void QBPymtFileDefObj::addFieldsIndexes() {
  VR_TRACE("QBPymtFileDefObj::addFieldsIndexes");
  addXBField(*this, "PYMT_SEQNO", "Pymt SeqNo", FT_LONG);
  addXBField(*this, "QB_ACCT", "QB Acct", FT_ALPHA, 160);
  addXBField(*this, "CHECK_NO", "Check Number", FT_LONG);
  addXBField(*this, "DBCR", "Debit/Credit", FT_CHARACTER);
  addXBField(*this, "DATE", "Date", FT_DATE);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);
  addXBField(*this, "NAME", "Name", FT_ALPHA, 41);
  addXBField(*this, "WORKDESC", "WorkDescription", FT_ALPHA, 41);
  addXBField(*this, "DESC", "Description", FT_MEMO, 4096);
  // The one index in this group built with true as its first argument; the others pass false. Keep
  // the difference when copying a layout.
  addIndexOver(true, {"PYMT_SEQNO"});
}

void BillFreqFileDefObj::addFieldsIndexes() {
  VR_TRACE("BillFreqFileDefObj::addFieldsIndexes");
  addXBField(*this, "FREQUENCY_ID", "Frequency Id", FT_ALPHA, 9);
  addXBField(*this, "REPORT_CHAR", "Report Char", FT_CHARACTER);
  addXBField(*this, "DESCRIPTION", "Description", FT_ALPHA, 41);
  addIndexOver(false, {"FREQUENCY_ID"});
}

void GlobalNoteFileDefObj::addFieldsIndexes() {
  VR_TRACE("GlobalNoteFileDefObj::addFieldsIndexes");
  addXBField(*this, "NOTE_ID", "Note Id", FT_ALPHA, 9);
  addXBField(*this, "TEXT", "Text", FT_ALPHA, 512);
  addIndexOver(false, {"NOTE_ID"});
}

// Any undo value other than 0 selects the undo title. The fields do not depend on it, so both runs
// write the same record form.
UpdStmtVerFileDefObj::UpdStmtVerFileDefObj(int undo) {
  setDescription(undo != 0 ? "Undo Updated Statements Verification" : "Update Statements Verification");
}

void UpdStmtVerFileDefObj::addFieldsIndexes() {
  VR_TRACE("UpdStmtVerFileDefObj::addFieldsIndexes");
  addXBField(*this, "USER_ID", "User ID", FT_USER);
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "CLIENT_NAME", "Client Name", FT_ALPHA, 51);
  addXBField(*this, "WORK_DESCRIPTION", "Work Description", FT_ALPHA, 51);
  addXBField(*this, "STATEMENT_DATE", "Statement Date", FT_DATE);
  addXBField(*this, "STATEMENT_NUMBER", "Statement Num", FT_LONG);
  addXBField(*this, "PREVIOUS_BALANCE", "Previous Balance", FT_MONEY);
  addXBField(*this, "FEES", "Fees", FT_MONEY);
  addXBField(*this, "EXPENSES", "Expenses", FT_MONEY);
  addXBField(*this, "ADVANCES", "Advances", FT_MONEY);
  addXBField(*this, "FINANCE_CHARGE", "Finance Charge", FT_MONEY);
  addXBField(*this, "PAYMENTS", "Payments", FT_MONEY);
  addXBField(*this, "CRT_DIS_RESET", "Crt Dis Reset", FT_BOOLEAN);
  addXBField(*this, "REL_BILL_CLEAR", "Rel Bill Clear", FT_BOOLEAN);
  // USER_ID leads the key, so the lines of one user lie together and apart from those of other
  // users.
  addIndexOver(false, {"USER_ID", kEntryOrder});
}

// As with the statement verification, the argument picks the title and has no effect on the
// fields.
WrtOffVerFileDefObj::WrtOffVerFileDefObj(int reverse) {
  setDescription(reverse != 0 ? "Reverse Write Off Verification" : "Write Off Verification");
}

void WrtOffVerFileDefObj::addFieldsIndexes() {
  VR_TRACE("WrtOffVerFileDefObj::addFieldsIndexes");
  addXBField(*this, "USER_ID", "User ID", FT_USER);
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "CLIENT_NAME", "Client Name", FT_ALPHA, 51);
  addXBField(*this, "WORK_DESCRIPTION", "Work Description", FT_ALPHA, 51);
  addXBField(*this, "DATE", "Date", FT_DATE);
  addXBField(*this, "FEES_WRITEOFF", "Fees Write Off", FT_MONEY);
  addXBField(*this, "EXPS_WRITEOFF", "Exps Write Off", FT_MONEY);
  addXBField(*this, "ADVS_WRITEOFF", "Advs Write Off", FT_MONEY);
  addXBField(*this, "FINCHG_WRITEOFF", "Fin Chg Write Off", FT_MONEY);
  addXBField(*this, "FEE_TAX_WRITEOFF", "Fee Tax Write Off", FT_MONEY);
  addXBField(*this, "EXP_TAX_WRITEOFF", "Exp Tax Write Off", FT_MONEY);
  addXBField(*this, "ADV_TAX_WRITEOFF", "Adv Tax Write Off", FT_MONEY);
  addXBField(*this, "ENTIRE_BALANCE", "Entire Balance", FT_BOOLEAN);
  addXBField(*this, "APPLYTO_STMT_NUM", "Apply To Stmt Num", FT_LONG);
  addIndexOver(false, {"USER_ID", kEntryOrder});
}

// Lets one class serve files that differ in title and text length. The length is kept in
// textLength_ because the TEXT field is not added until addFieldsIndexes runs.
TextVerFileDefObj::TextVerFileDefObj(const char* description, int textLength) : textLength_(textLength) {
  setDescription(description);
}

void TextVerFileDefObj::addFieldsIndexes() {
  VR_TRACE("TextVerFileDefObj::addFieldsIndexes");
  addXBField(*this, "USER_ID", "User ID", FT_USER);
  // The length comes from the constructor, so two instances can have records of different size
  // under the same field names.
  addXBField(*this, "TEXT", "Text", FT_ALPHA, textLength_);
  addIndexOver(false, {"USER_ID", kEntryOrder});
}

ProdFileDefObj& prodFileDef(bool isCategory) {
  // Both instances are made on the first call, whichever one is asked for, and last until the
  // program ends. Callers share them, so a change made through the reference is seen by all.
  static ProdFileDefObj category(true), timekeeper(false);
  return isCategory ? category : timekeeper;
}
OptProdFileDefObj& optProdFileDef(bool isCategory) {
  static OptProdFileDefObj category(true), tcode(false);
  return isCategory ? category : tcode;
}
// Makes an accessor around a function-local static: the layout is built at the first call, once
// even if threads race for it, and not at program start. It suits classes that need no constructor
// argument; the layouts with a variant have accessors written out by hand.
#define AX_STATIC_LAYOUT(cls, fn) \
  cls& fn() {                     \
    static cls d;                 \
    return d;                     \
  }
AX_STATIC_LAYOUT(LogFileDefObj, logFileDef)
AX_STATIC_LAYOUT(QBPymtFileDefObj, qbPymtFileDef)
AX_STATIC_LAYOUT(BillFreqFileDefObj, billFreqFileDef)
AX_STATIC_LAYOUT(GlobalNoteFileDefObj, globalNoteFileDef)
AX_STATIC_LAYOUT(WrtUpDnVerFileDefObj, wrtUpDnVerFileDef)
AX_STATIC_LAYOUT(FlatFeeVerFileDefObj, flatFeeVerFileDef)
AX_STATIC_LAYOUT(SplitFeeVerFileDefObj, splitFeeVerFileDef)
AX_STATIC_LAYOUT(TransfVerFileDefObj, transfVerFileDef)
AX_STATIC_LAYOUT(ClientFileDefObj14, clientFileDef14)
AX_STATIC_LAYOUT(LedgerFileDefObj14, ledgerFileDef14)
AX_STATIC_LAYOUT(PymtFileDefObj14, pymtFileDef14)
AX_STATIC_LAYOUT(ArchFileDefObj14, archFileDef14)
AX_STATIC_LAYOUT(CustomFileDefObj14, customFileDef14)
#undef AX_STATIC_LAYOUT
UpdStmtVerFileDefObj& updStmtVerFileDef(int undo) {
  // Two separate objects, since the title is set at construction and one instance could not serve
  // both runs.
  static UpdStmtVerFileDefObj run(0), undone(1);
  return undo != 0 ? undone : run;
}
WrtOffVerFileDefObj& wrtOffVerFileDef(int reverse) {
  static WrtOffVerFileDefObj run(0), reversed(1);
  return reverse != 0 ? reversed : run;
}

// ---- version-14 layouts -----------------------------------------------------------

void ClientFileDefObj14::addFieldsIndexes() {
  VR_TRACE("ClientFileDefObj14::addFieldsIndexes");
  // The base comes first in each version-14 layout: the edits below look fields up by name and
  // would find nothing in an empty definition.
  ClientFileDefObj::addFieldsIndexes();
  FldDefObj fee;
  fee.name = "FEE_DATE";
  fee.label = "Effective Fee Date";
  fee.type = FT_DATE;
  insertFieldAfter("BUDGET_WARNING", &fee);
  FldDefObj cost;
  cost.name = "COST_DATE";
  cost.label = "Effective Cost Date";
  cost.type = FT_DATE;
  // Uses the field inserted just above as its anchor, so the two steps cannot be swapped. The
  // result runs BUDGET_WARNING, FEE_DATE, COST_DATE.
  insertFieldAfter("FEE_DATE", &cost);
  // Version 14 keeps both extensions at length 5. A wrong length here would shift the fields that
  // follow and misread old records.
  relength(*this, "PHONE_EXT", 5);
  relength(*this, "FAX_PHONE_EXT", 5);
  // The last stored fields of version 14, in its order.
  struct Tail {
    const char* name;
    const char* label;
    int32_t type;
    int32_t length;
    uint32_t flags;
  };
  static const Tail tail[] = {
      {"EMAIL_ADDRESS", "E-mail Address", FT_ALPHA, 101, FLD_MIRRORED},
      {"QB_INTEGRATION", "Integrate with QuickBooks", FT_BOOLEAN, 0, FLD_MIRRORED},
      {"VN_INTEGRATION", "_Veltrano Integration", FT_BOOLEAN, 0, 0},
      {"_FUND_FEES_DUE", "_Fund Fees Due", FT_MONEY, 0, 0},
      {"_FUND_EXPS_DUE", "_Fund Exps Due", FT_MONEY, 0, 0},
      {"_FUND_ADVS_DUE", "_Fund Advs Due", FT_MONEY, 0, 0},
      {"_FUND_FIN_CHG_DUE", "_Fund Fin Charge Due", FT_MONEY, 0, 0},
      {"_FIN_STMT_CHANGED", "_Fin Stmt Changed", FT_BOOLEAN, 0, 0},
      {"_SKIP_LEDG_DFIC_SW", "_Skip Ledger DFIC", FT_BOOLEAN, 0, 0},
  };
  // Taking the names out first keeps a field that version 15 already has from appearing twice.
  // Adding them again puts them at the end in table order: with fields X, Y, Z and a tail of Y, X,
  // the removal leaves Z and the result is Z, Y, X.
  for (const Tail& t : tail) delField(t.name);
  for (const Tail& t : tail) addXBField(*this, t.name, t.label, t.type, t.length, 0, t.flags);
}

void ClntRateFileDefObj14::addFieldsIndexes() {
  VR_TRACE("ClntRateFileDefObj14::addFieldsIndexes");
  ClntRateFileDefObj::addFieldsIndexes();
  // In version 14 the effective fee date belongs to the client record, where ClientFileDefObj14
  // inserts it, so the rate record has none.
  delField("FEE_DATE");
}

void CostRateFileDefObj14::addFieldsIndexes() {
  VR_TRACE("CostRateFileDefObj14::addFieldsIndexes");
  CostRateFileDefObj::addFieldsIndexes();
  relength(*this, "ACTIVITY", 5);
  // The counterpart of the fee date: ClientFileDefObj14 holds COST_DATE on the client instead.
  delField("COST_DATE");
}

void CatFileDefObj14::addFieldsIndexes() {
  VR_TRACE("CatFileDefObj14::addFieldsIndexes");
  CatFileDefObj::addFieldsIndexes();
  // Length 0 asks for the character type's own length in place of the version-15 one.
  retype(*this, "CODE_SET", FT_CHARACTER, 0);
}

void TaskCodeFileDefObj14::addFieldsIndexes() {
  VR_TRACE("TaskCodeFileDefObj14::addFieldsIndexes");
  TaskCodeFileDefObj::addFieldsIndexes();
  // The phase, task and activity codes have length 5 in the version-14 layouts here; the budget,
  // fee, cost and archive layouts repeat it under their own field names.
  relength(*this, "PHASE_ACTIVITY_ID", 5);
}

void TaskBudgetFileDefObj14::addFieldsIndexes() {
  VR_TRACE("TaskBudgetFileDefObj14::addFieldsIndexes");
  TaskBudgetFileDefObj::addFieldsIndexes();
  relength(*this, "PHASE_TASK_ID", 5);
}

void FeeFileDefObj14::addFieldsIndexes() {
  VR_TRACE("FeeFileDefObj14::addFieldsIndexes");
  FeeFileDefObj::addFieldsIndexes();
  // Both codes are shortened, and CostFileDefObj14 and ArchFileDefObj14 do the same to their
  // fields of these names. Keep the three in step.
  relength(*this, "PHASE_TASK", 5);
  relength(*this, "ACTIVITY", 5);
}

void CostFileDefObj14::addFieldsIndexes() {
  VR_TRACE("CostFileDefObj14::addFieldsIndexes");
  CostFileDefObj::addFieldsIndexes();
  relength(*this, "PHASE_TASK", 5);
  relength(*this, "ACTIVITY", 5);
}

void PymtFileDefObj14::addFieldsIndexes() {
  VR_TRACE("PymtFileDefObj14::addFieldsIndexes");
  PymtFileDefObj::addFieldsIndexes();
  retype(*this, "GL_RECEIPT_TYPE", FT_CHARACTER, 0);
  // Removed, not just ignored: a field left in would take up room that the version-14 record does
  // not have and push later fields out of place.
  delField("CC_TRANS_ID");
}

void ArchFileDefObj14::addFieldsIndexes() {
  VR_TRACE("ArchFileDefObj14::addFieldsIndexes");
  ArchFileDefObj::addFieldsIndexes();
  // The archive layout needs the edits of two others: the shorter codes of the fee and cost
  // layouts, and the receipt type and missing CC_TRANS_ID of the payment layout. A correction to
  // one of those belongs here as well.
  relength(*this, "PHASE_TASK", 5);
  relength(*this, "ACTIVITY", 5);
  retype(*this, "GL_RECEIPT_TYPE", FT_CHARACTER, 0);
  delField("CC_TRANS_ID");
}

void LedgerFileDefObj14::addFieldsIndexes() {
  VR_TRACE("LedgerFileDefObj14::addFieldsIndexes");
  LedgerFileDefObj::addFieldsIndexes();
  FldDefObj* date = searchFldName("_LAST_PYMT_DATE");
  FldDefObj* amount = searchFldName("_LAST_PYMT_AMOUNT");
  // Both or neither: if one field is missing, the version-15 names stay, so the layout is never
  // left half renamed.
  if (date == nullptr || amount == nullptr) return;
  // The same place and type under the version-14 names.
  FldDefObj d = *date;
  // The copies keep everything but the name. They are taken before the field list changes, so the
  // steps below do not depend on the two pointers found above.
  d.name = "LAST_PYMT_DATE";
  FldDefObj a = *amount;
  a.name = "LAST_PYMT_AMOUNT";
  // The old date field is the anchor, so it must stay until both inserts are done. With the old
  // date and amount side by side, the list goes from old date, old amount to old date, new date,
  // new amount, old amount, and the two deletions leave new date, new amount.
  insertFieldAfter("_LAST_PYMT_DATE", &d);
  insertFieldAfter("LAST_PYMT_DATE", &a);
  delField("_LAST_PYMT_DATE");
  delField("_LAST_PYMT_AMOUNT");
}

void CustomFileDefObj14::addFieldsIndexes() {
  VR_TRACE("CustomFileDefObj14::addFieldsIndexes");
  CustomFileDefObj::addFieldsIndexes();
  delField("CC_ENABLESW");
  // Taken out of its version-15 place because version 14 stores it last; it is added again below,
  // after the four allocation fields.
  delField("KLD_FEE_COMP");
  relength(*this, "QB_COMPANY", 128);
  addXBField(*this, "KLD_FEE_PRI_ALLOC", "KLD Primary Fee Alloc", FT_SHORT, 2);
  addXBField(*this, "KLD_FEE_SEC_ALLOC", "KLD Secondary Fee Alloc", FT_SHORT);
  addXBField(*this, "KLD_COST_PRI_ALLOC", "KLD Primary Cost Alloc", FT_SHORT);
  addXBField(*this, "KLD_COST_SEC_ALLOC", "KLD Secondary Cost Alloc", FT_SHORT);
  // Has to remain the last call, since fields are appended in call order and the version-14 record
  // ends with this one.
  addXBField(*this, "KLD_FEE_COMP", "KLD Fee Compensation", FT_BOOLEAN);
}

}  // namespace vr
