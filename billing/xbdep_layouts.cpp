/*
 * Fills in the record layouts of the billing files that hang off a client or a ledger record, plus
 * the statement template layout. Each layout is one object reached through its Instance function;
 * constructing it adds no fields, and its fields and indexes exist only once addFieldsIndexes has
 * run. Most layouts get a fixed description in the constructor, while those that carry a
 * user-chosen prompt read it from the settings in addFieldsIndexes. The order of the index calls
 * is a contract with the file objects, which select indexes by number and build keys from the
 * leading fields.
 */
#include "billing/xbdep.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "billing/xbfld.h"
#include "billing/xbnote.h"
#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrmoney.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrcttrans.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {

// Reads the setting afresh on each call and returns a copy, so a description gets whatever prompt
// is in force when its layout is filled. The rate, trust, budget and custom field layouts use it.
std::string clientPrompt() { return axSettings().clientPrompt; }

}  // namespace

// The object is a function-local static: it is built on the first call, which avoids depending on
// the initialization order of other source files, and each later call returns the same one.
// Callers therefore share a single layout, may keep its address, as the file objects do with their
// FileDefObj pointer, and must not delete it.
#define XB_INSTANCE(cls)   \
  cls& cls##Instance() {   \
    static cls d;          \
    return d;              \
  }

XB_INSTANCE(LedgerFileDefObj)
LedgerFileDefObj::LedgerFileDefObj() { setDescription("Ledger"); }
// Bank trust amounts have no field here. LedgerRecObj holds them in its trustAmount array, and
// LedgerFileObj writes them to the ledger trust file as separate records when a ledger record is
// added.
void LedgerFileDefObj::addFieldsIndexes() {
  VR_TRACE("LedgerFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "REFERENCE_NUMBER", "Reference Num", FT_LONG);
  // A single character here ("S" for a new record), while the RECORD_TYPE of the allocation and
  // detail layouts is a number. The fields share a name but not a type, so values cannot be copied
  // from one to the other.
  addXBField(*this, "RECORD_TYPE", "Record Type", FT_CHARACTER);
  addXBField(*this, "DATE", "Date", FT_DATE);
  addXBField(*this, "STATEMENT_NUMBER", "Statement Num", FT_LONG);
  addXBField(*this, "STATEMENT_ID", "Statement Id", FT_LONG);
  addXBField(*this, "APPLYTO_STMT_ID", "Apply To Statement Id", FT_LONG);
  addXBField(*this, "_LAST_PYMT_DATE", "Last Pymt Date", FT_DATE);
  addXBField(*this, "_LAST_PYMT_AMOUNT", "Last Pymt Amount", FT_MONEY);
  addXBField(*this, "STATEMENT_TYPE", "Statement Type", FT_CHARACTER);
  addXBField(*this, "FEE_AMOUNT_DUE", "Fee Amount Due", FT_MONEY);
  addXBField(*this, "NONBILL_FEES", "Nonbill Fees", FT_MONEY);
  addXBField(*this, "FEE_WRITEUP", "Fee Writeup", FT_MONEY);
  addXBField(*this, "FEE_WRITEDOWN", "Fee Writedown", FT_MONEY);
  addXBField(*this, "FEE_TAX_AMOUNT_DUE", "Fee Tax Amount Due", FT_MONEY);
  addXBField(*this, "FEE_COURTESY_DISCNT", "Fee Courtesy Discount", FT_MONEY);
  // The three trailing arguments are length, decimals and flags. Hours keep two decimals, while
  // the rates and split percentages further down keep three.
  addXBField(*this, "BILLABLE_HOURS", "Billable Hours", FT_NUMBER, 0, 2, 0);
  addXBField(*this, "NONBILLABLE_HOURS", "Nonbillable Hours", FT_NUMBER, 0, 2, 0);
  addXBField(*this, "WORKED_BILL_HOURS", "Worked Bill Hours", FT_NUMBER, 0, 2, 0);
  addXBField(*this, "WORKED_NONBILL_HOURS", "Worked Nonbill Hours", FT_NUMBER, 0, 2, 0);
  addXBField(*this, "FEE_WRITEUP_HOURS", "Fee Writeup Hours", FT_NUMBER, 0, 2, 0);
  addXBField(*this, "FEE_WRITEDOWN_HOURS", "Fee Writedown Hours", FT_NUMBER, 0, 2, 0);
  addXBField(*this, "FEE_WUP_HRS_VALUE", "Fee Wrtup Hrs Value", FT_MONEY);
  addXBField(*this, "FEE_WDN_HRS_VALUE", "Fee Wrtdown Hrs Value", FT_MONEY);
  addXBField(*this, "EXPENSE_AMOUNT_DUE", "Expense Amount Due", FT_MONEY);
  addXBField(*this, "NONBILL_EXPENSES", "Nonbill Expenses", FT_MONEY);
  addXBField(*this, "EXPENSE_WRITEUP", "Expense Writeup", FT_MONEY);
  addXBField(*this, "EXPENSE_WRITEDOWN", "Expense Writedown", FT_MONEY);
  addXBField(*this, "EXP_TAX_AMOUNT_DUE", "Exp Tax Amount Due", FT_MONEY);
  addXBField(*this, "ADVANCE_AMOUNT_DUE", "Advance Amount Due", FT_MONEY);
  addXBField(*this, "NONBILL_ADVANCES", "Nonbill Advances", FT_MONEY);
  addXBField(*this, "ADVANCE_WRITEUP", "Advance Writeup", FT_MONEY);
  addXBField(*this, "ADVANCE_WRITEDOWN", "Advance Writedown", FT_MONEY);
  addXBField(*this, "ADV_TAX_AMOUNT_DUE", "Adv Tax Amount Due", FT_MONEY);
  addXBField(*this, "FINCHG_AMOUNT_DUE", "Fin Chg Amount Due", FT_MONEY);
  addXBField(*this, "PAYMENT_TYPE", "Payment Type", FT_CHARACTER);
  addXBField(*this, "PAYMENT_AMOUNT", "Payment Amount", FT_MONEY);
  addXBField(*this, "PAYMENT_LEFT", "Payment Left", FT_MONEY);
  addXBField(*this, "REFUND_AMOUNT", "Refund Amount", FT_MONEY);
  addXBField(*this, "UNAPPLIED_REFUND_AMT", "Unapplied Refund Amt", FT_MONEY);
  addXBField(*this, "WIP_PYMT_SEQNO", "WIP Payment SeqNo", FT_LONG);
  addXBField(*this, "FUND_SW", "Fund Sw", FT_BOOLEAN);
  addXBField(*this, "FEE_AMOUNT", "Fee Amount", FT_MONEY);
  addXBField(*this, "EXPENSE_AMOUNT", "Expense Amount", FT_MONEY);
  addXBField(*this, "ADVANCE_AMOUNT", "Advance Amount", FT_MONEY);
  addXBField(*this, "FEE_TAX_AMOUNT", "Fee Tax Amount", FT_MONEY);
  addXBField(*this, "EXP_TAX_AMOUNT", "Exp Tax Amount", FT_MONEY);
  addXBField(*this, "ADV_TAX_AMOUNT", "Adv Tax Amount", FT_MONEY);
  addXBField(*this, "FINCHG_AMOUNT", "Fin Chg Amount", FT_MONEY);
  addXBField(*this, "APPLYTO_STMT_NUM", "Apply To Stmt Num", FT_LONG);
  addXBField(*this, "REVERSED_SW", "Reversed Sw", FT_BOOLEAN);
  addXBField(*this, "PREVIOUS_BALANCE", "Previous Balance", FT_MONEY);
  addXBField(*this, "UPDATE_MONTH", "Update Month", FT_SHORT);
  addXBField(*this, "UPDATE_YEAR", "Update Year", FT_SHORT);
  addXBField(*this, "_FUND_BALANCE", "_Fund Balance", FT_MONEY);
  addXBField(*this, "_FUND_BILL_AMT", "_Fund Bill Amt", FT_MONEY);
  addXBField(*this, "_PASTDUE_AMT1", "_Past Due Amt 1", FT_MONEY);
  addXBField(*this, "_PASTDUE_AMT2", "_Past Due Amt 2", FT_MONEY);
  addXBField(*this, "_PASTDUE_AMT3", "_Past Due Amt 3", FT_MONEY);
  addXBField(*this, "_PASTDUE_AMT4", "_Past Due Amt 4", FT_MONEY);
  addXBField(*this, "_PASTDUE_AMT5", "_Past Due Amt 5", FT_MONEY);
  addXBField(*this, "_PASTDUE_AMT6", "_Past Due Amt 6", FT_MONEY);
  addXBField(*this, "_PREV_STMT_DATE", "_Prev Stmt Date", FT_DATE);
  addXBField(*this, "_FEE_BEGIN_DATE", "_Fee Begin Date", FT_DATE);
  addXBField(*this, "_FEE_END_DATE", "_Fee End Date", FT_DATE);
  addXBField(*this, "_COST_BEGIN_DATE", "_Cost Begin Date", FT_DATE);
  addXBField(*this, "_COST_END_DATE", "_Cost End Date", FT_DATE);
  addXBField(*this, "_PYMT_BEGIN_DATE", "_Pymt Begin Date", FT_DATE);
  addXBField(*this, "_PYMT_END_DATE", "_Pymt End Date", FT_DATE);

  // Index 1 is the identity of a ledger record. Reference numbers are counted per client, from the
  // client's LEDG_REFERENCE_NUM plus 1, so clients A and B can both own a record 1 and only the
  // pair tells them apart. The leading CLIENT_ID is also what stepByClient uses as its key prefix.
  addIndexOver(false, {"CLIENT_ID", "REFERENCE_NUMBER"});
  addIndexOver(true, {"CLIENT_ID", "RECORD_TYPE", "STATEMENT_NUMBER"});
  // The key has no client id, so it runs across all clients. As reference numbers repeat between
  // clients, two records with the same statement number and type can have equal keys here; a match
  // must still be checked against the client wanted. The STATEMENT_ID index below behaves the same
  // way.
  addIndexOver(true, {"STATEMENT_NUMBER", "RECORD_TYPE", "REFERENCE_NUMBER"});
  // REFERENCE_NUMBER comes last to tell apart a client's records of the same date: two records
  // dated alike with numbers 4 and 5 get different keys and sort in the order they were numbered.
  addIndexOver(false, {"CLIENT_ID", "DATE", "REFERENCE_NUMBER"});
  addIndexOver(true, {"STATEMENT_ID", "RECORD_TYPE", "REFERENCE_NUMBER"});
  addIndexOver(true, {"FUND_SW", "WIP_PYMT_SEQNO"});
}

XB_INSTANCE(LedgerAllocFileDefObj)
LedgerAllocFileDefObj::LedgerAllocFileDefObj() { setDescription("Ledger Allocation"); }
void LedgerAllocFileDefObj::addFieldsIndexes() {
  VR_TRACE("LedgerAllocFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "MAIN_REF_NUM", "Main Ref Num", FT_LONG);
  addXBField(*this, "WIP_SW", "WIP Sw", FT_BOOLEAN);
  addXBField(*this, "ALLOC_TYPE", "Allocation Type", FT_CHARACTER);
  // Must be a number wider than a character: the record check accepts codes such as 1003, 1013 and
  // 1023 to 1026.
  addXBField(*this, "RECORD_TYPE", "Record Type", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);
  addXBField(*this, "APPLYTO_SEQNO", "Apply To SeqNo", FT_LONG);
  // DATE is marked required in both allocation layouts and in no other layout here. It is also a
  // key part of the third index, which orders a client's allocations of one type by date.
  addXBField(*this, "DATE", "Date", FT_DATE, 0, 0, FLD_REQUIRED);
  addXBField(*this, "MANUAL_SW", "Manual Sw", FT_BOOLEAN);
  addXBField(*this, "PROGRESS_SW", "Progress Sw", FT_BOOLEAN);

  // stepByLedger builds its prefix from exactly these leading fields: client id, a zero byte for
  // WIP_SW, then the ledger reference number. For ledger record 12 it looks for (client, 0, 12)
  // and meets the allocations of that record grouped by RECORD_TYPE. An allocation with WIP_SW on
  // and MAIN_REF_NUM 12 lies under another prefix and is not met. Moving or retyping one of these
  // fields breaks the stepping, and with it the deletion of a ledger record's dependants.
  addIndexOver(true, {"CLIENT_ID", "WIP_SW", "MAIN_REF_NUM", "RECORD_TYPE"});
  // Looks from the other side: starting from the record an allocation is applied to, it finds the
  // allocations that point there, whichever client or main record they belong to.
  addIndexOver(true, {"APPLYTO_SEQNO", "ALLOC_TYPE", "WIP_SW", "RECORD_TYPE"});
  addIndexOver(true, {"CLIENT_ID", "ALLOC_TYPE", "DATE", "RECORD_TYPE"});
}

XB_INSTANCE(StmtDetailAllocFileDefObj)
StmtDetailAllocFileDefObj::StmtDetailAllocFileDefObj() { setDescription("Statement Detail Allocation"); }
// The first nine fields and all three indexes match the ledger allocation layout, so both files
// can be stepped with the same key prefix. Keep the two in step when either changes.
void StmtDetailAllocFileDefObj::addFieldsIndexes() {
  VR_TRACE("StmtDetailAllocFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "MAIN_REF_NUM", "Main Ref Num", FT_LONG);
  addXBField(*this, "WIP_SW", "WIP Sw", FT_BOOLEAN);
  addXBField(*this, "ALLOC_TYPE", "Allocation Type", FT_CHARACTER);
  addXBField(*this, "RECORD_TYPE", "Record Type", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);
  addXBField(*this, "APPLYTO_SEQNO", "Apply To SeqNo", FT_LONG);
  addXBField(*this, "DATE", "Date", FT_DATE, 0, 0, FLD_REQUIRED);
  addXBField(*this, "MANUAL_SW", "Manual Sw", FT_BOOLEAN);
  addXBField(*this, "SOURCE_TKPR", "Source Tkpr", FT_TIMEKEEPER);
  addXBField(*this, "DESIGNATOR", "Designator", FT_CHARACTER);
  addXBField(*this, "NET_PAID", "Net Paid", FT_MONEY);
  // A memo makes the record variable in length, so the file object for this layout has to pass
  // CTF_VARLEN in its FileDesc. The same holds for the timekeeper rule layout.
  addXBField(*this, "_RULE_INFO", "Rule Info", FT_MEMO);

  addIndexOver(true, {"CLIENT_ID", "WIP_SW", "MAIN_REF_NUM", "RECORD_TYPE"});
  addIndexOver(true, {"APPLYTO_SEQNO", "ALLOC_TYPE", "WIP_SW", "RECORD_TYPE"});
  addIndexOver(true, {"CLIENT_ID", "ALLOC_TYPE", "DATE", "RECORD_TYPE"});
}

XB_INSTANCE(StmtDetailFileDefObj)
StmtDetailFileDefObj::StmtDetailFileDefObj() { setDescription("Statement Detail"); }
void StmtDetailFileDefObj::addFieldsIndexes() {
  VR_TRACE("StmtDetailFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "LEDGER_REF_NUM", "Ledger Ref Num", FT_LONG);
  addXBField(*this, "RECORD_TYPE", "Record Type", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);
  addXBField(*this, "AMOUNT_DUE", "Amount Due", FT_MONEY);
  addXBField(*this, "BILLED_HOURS", "Billed Hours", FT_NUMBER, 0, 2, 0);
  addXBField(*this, "WORKED_HOURS", "Worked Hours", FT_NUMBER, 0, 2, 0);
  addXBField(*this, "WORKED_VALUE", "Worked Value", FT_MONEY);

  // Like the allocation key but without WIP_SW, so the FileDesc of this file must leave allocKey
  // off. With the extra zero byte in the prefix, that byte would fall where LEDGER_REF_NUM begins
  // and the search would miss the records.
  addIndexOver(false, {"CLIENT_ID", "LEDGER_REF_NUM", "RECORD_TYPE"});
}

XB_INSTANCE(ClntRateFileDefObj)
ClntRateFileDefObj::ClntRateFileDefObj() {  }
void ClntRateFileDefObj::addFieldsIndexes() {
  VR_TRACE("ClntRateFileDefObj::addFieldsIndexes");
  // Set here and not in the constructor because the text depends on the client prompt in the
  // settings. The constructor runs at the first use of the instance, whereas this runs when the
  // layout is filled.
  setDescription(promptDescription(clientPrompt(), " Rate", "Client Rate"));
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  // Read from the client's first rate record only, to decide whose rates apply. If client A's
  // first record has the switch on and SHARED_CLIENT_ID B, a search for A and timekeeper 5 becomes
  // a search for B and timekeeper 5. The cost rates follow the same rule.
  addXBField(*this, "SHARED_SWITCH", "Shared Switch", FT_BOOLEAN);
  addXBField(*this, "SHARED_CLIENT_ID", "Shared Client ID", FT_CLIENT_ID);
  addXBField(*this, "FIRST_RECORD", "First Record", FT_BOOLEAN);
  addXBField(*this, "TIMEKEEPER", "Timekeeper", FT_SHORT);
  addXBField(*this, "RATE", "Rate", FT_NUMBER, 0, 3, 0);
  addXBField(*this, "NEW_RATE", "New Rate", FT_NUMBER, 0, 3, 0);
  addXBField(*this, "FEE_DATE", "Effective Fee Date", FT_DATE);

  // searchRate needs the client id first, to reach the client's first record, and the timekeeper
  // second, for the final lookup. TIMEKEEPER is a short to match the int16_t that searchRate
  // takes.
  addIndexOver(false, {"CLIENT_ID", "TIMEKEEPER"});
  // Answers the reverse question: which records name a given client as the source of their rates.
  addIndexOver(true, {"SHARED_CLIENT_ID"});
}

XB_INSTANCE(CostRateFileDefObj)
CostRateFileDefObj::CostRateFileDefObj() { setDescription("Cost Rate"); }
void CostRateFileDefObj::addFieldsIndexes() {
  VR_TRACE("CostRateFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "SHARED_SWITCH", "Shared Switch", FT_BOOLEAN);
  addXBField(*this, "SHARED_CLIENT_ID", "Shared Client ID", FT_CLIENT_ID);
  addXBField(*this, "FIRST_RECORD", "First Record", FT_BOOLEAN);
  addXBField(*this, "TCODE", "Tcode", FT_SHORT);
  addXBField(*this, "ACTIVITY", "Activity", FT_ALPHA, 7, 0, 0);
  addXBField(*this, "RATE", "Rate", FT_NUMBER, 0, 3, 0);
  addXBField(*this, "NEW_RATE", "New Rate", FT_NUMBER, 0, 3, 0);
  addXBField(*this, "COST_DATE", "Effective Cost Date", FT_DATE);

  // The order of these two indexes is fixed by CostRateFileObj: the search by transaction code
  // uses index 1 and the search by activity uses index 2, and each leaves its index selected.
  // Swapping them, or putting a new index in front, would make each search build a key for the
  // wrong field.
  addIndexOver(true, {"CLIENT_ID", "TCODE"});
  addIndexOver(true, {"CLIENT_ID", "ACTIVITY"});
  addIndexOver(true, {"SHARED_CLIENT_ID"});
}

XB_INSTANCE(RATkRuleFileDefObj)
RATkRuleFileDefObj::RATkRuleFileDefObj() {  }
// These rules carry a SHARED_CLIENT_ID but no SHARED_SWITCH, unlike the two rate layouts.
// sharedRateTarget needs a switch field, so it cannot be applied to this file as it stands.
void RATkRuleFileDefObj::addFieldsIndexes() {
  VR_TRACE("RATkRuleFileDefObj::addFieldsIndexes");
  setDescription(promptDescription(axSettings().timekeeperPrompt, " Rule", "Timekeeper Rule"));
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "SHARED_CLIENT_ID", "Shared Client ID", FT_CLIENT_ID);
  addXBField(*this, "FIRST_RECORD", "First Record", FT_BOOLEAN);
  addXBField(*this, "FIRM_RULE_SW", "Firm Rule Switch", FT_BOOLEAN);
  addXBField(*this, "TIMEKEEPER", "Timekeeper", FT_TIMEKEEPER);
  // New records start with "P", and the record check accepts only P, S or O.
  addXBField(*this, "TK_DESIGNATOR", "Tk Designator", FT_CHARACTER);
  addXBField(*this, "ALLOCATION_PERC", "Allocation Percentage", FT_SHORT);
  addXBField(*this, "EFFECTIVE_DATE", "Effective Date", FT_DATE);
  addXBField(*this, "END_RULE_DATE", "End Rule Date", FT_DATE);
  addXBField(*this, "BEG_ALLOCATION_AMT", "Begin Allocation Amount", FT_MONEY);
  addXBField(*this, "END_ALLOCATION_AMT", "End Allocation Amount", FT_MONEY);
  addXBField(*this, "ALLOCATION_TK", "Allocation Tk", FT_MEMO, 4000, 0, 0);

  // "Entry Order" is not one of the fields added above, unlike the other key parts in these
  // layouts, so it is not to be treated as a field name when fields are renamed. CLIENT_ID still
  // leads, which keeps the prefix for stepByClient valid.
  addIndexOver(false, {"CLIENT_ID", "Entry Order"});
  addIndexOver(true, {"SHARED_CLIENT_ID"});
}

XB_INSTANCE(ClientTrustFileDefObj)
ClientTrustFileDefObj::ClientTrustFileDefObj() {  }
void ClientTrustFileDefObj::addFieldsIndexes() {
  VR_TRACE("ClientTrustFileDefObj::addFieldsIndexes");
  setDescription(promptDescription(clientPrompt(), " Trust Bill", "Client Trust Bill"));
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "BANK", "Bank Account", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);

  // One link per client and bank. ClientTrustFileObj::rewrite deletes the client's links and
  // writes back only amounts that are not zero: with 50 for bank 0, 0 for bank 3 and 20 for bank
  // 7, two records remain. A bank without a record therefore means an amount of zero.
  addIndexOver(false, {"CLIENT_ID", "BANK"});
}

XB_INSTANCE(LedgerTrustFileDefObj)
LedgerTrustFileDefObj::LedgerTrustFileDefObj() { setDescription("Ledger Trust Bill"); }
void LedgerTrustFileDefObj::addFieldsIndexes() {
  VR_TRACE("LedgerTrustFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "REFERENCE_NUMBER", "Reference Num", FT_LONG);
  addXBField(*this, "BANK", "BankAcct", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);

  // Starts with the client id and ledger reference number, the prefix stepByLedger uses, so one
  // ledger record's links lie together in bank order. The reference number alone would not do,
  // since it repeats between clients.
  addIndexOver(false, {"CLIENT_ID", "REFERENCE_NUMBER", "BANK"});
}

XB_INSTANCE(BilltoFileDefObj)
BilltoFileDefObj::BilltoFileDefObj() { setDescription("Bill To"); }
void BilltoFileDefObj::addFieldsIndexes() {
  VR_TRACE("BilltoFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "NAME", "Name", FT_ALPHA, 36, 0, 0);
  addXBField(*this, "ADDRESS1", "Address 1", FT_ALPHA, 36, 0, 0);
  addXBField(*this, "ADDRESS2", "Address 2", FT_ALPHA, 36, 0, 0);
  addXBField(*this, "ADDRESS3", "Address 3", FT_ALPHA, 36, 0, 0);
  addXBField(*this, "CITY", "City", FT_ALPHA, 21, 0, 0);
  addXBField(*this, "STATE", "State", FT_ALPHA, 4, 0, 0);
  addXBField(*this, "COUNTRY", "Country", FT_ALPHA, 21, 0, 0);
  addXBField(*this, "ZIPCODE", "Zip Code", FT_ALPHA, 11, 0, 0);

  // The client id is the whole key, so the exact search in searchBillto needs nothing but the id.
  addIndexOver(false, {"CLIENT_ID"});
}

XB_INSTANCE(TaskBudgetFileDefObj)
TaskBudgetFileDefObj::TaskBudgetFileDefObj() {  }
void TaskBudgetFileDefObj::addFieldsIndexes() {
  VR_TRACE("TaskBudgetFileDefObj::addFieldsIndexes");
  setDescription(promptDescription(clientPrompt(), " Budget", "Client Budget"));
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "PHASE_TASK_ID", "Phase Task ID", FT_ALPHA, 7, 0, 0);
  addXBField(*this, "ACTIVITY_BUDGET", "Activity Budget", FT_MONEY);
  addXBField(*this, "EXPENSE_BUDGET", "Expense Budget", FT_MONEY);

  // Putting the client id first keeps one client's budgets together for stepByClient, in order of
  // PHASE_TASK_ID.
  addIndexOver(false, {"CLIENT_ID", "PHASE_TASK_ID"});
}

XB_INSTANCE(ClntCustFileDefObj)
ClntCustFileDefObj::ClntCustFileDefObj() {  }
void ClntCustFileDefObj::addFieldsIndexes() {
  VR_TRACE("ClntCustFileDefObj::addFieldsIndexes");
  setDescription(promptDescription(clientPrompt(), " Custom", "Client Custom"));
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "LINE_NUMBER", "Line Num", FT_LONG);
  addXBField(*this, "LABEL", "Label", FT_ALPHA, 21, 0, 0);
  addXBField(*this, "TEXT", "Text", FT_ALPHA, 51, 0, 0);
  // New records get type 15 (Alpha) from ClntCustRecObj, not the data layer's empty value.
  addXBField(*this, "FLD_TYPE", "Field Type", FT_LONG);

  // Being index 1, this gives stepByClient the custom fields in line order. The next index finds a
  // field of one client by its label, and the last finds a label across clients, where the same
  // label can occur many times.
  addIndexOver(false, {"CLIENT_ID", "LINE_NUMBER"});
  addIndexOver(false, {"CLIENT_ID", "LABEL"});
  addIndexOver(true, {"LABEL"});
}

XB_INSTANCE(StmtCodeFileDefObj)
StmtCodeFileDefObj::StmtCodeFileDefObj() { setDescription("Statement Template"); }
// There is no client id or ledger reference in this layout, so the stepping, locking and
// bad-record check of the dependent files have nothing to work on here. CODE_ID alone identifies a
// template.
void StmtCodeFileDefObj::addFieldsIndexes() {
  VR_TRACE("StmtCodeFileDefObj::addFieldsIndexes");
  addXBField(*this, "CODE_ID", "Code Id", FT_ALPHA, 9, 0, 0);
  addXBField(*this, "DESCRIPTION", "Description", FT_ALPHA, 41, 0, 0);
  addXBField(*this, "FEE_FORMAT", "Fee Format", FT_SHORT);
  addXBField(*this, "PRINT_DATE", "Print Date", FT_BOOLEAN);
  addXBField(*this, "PRINT_INITIALS", "Print Initials", FT_BOOLEAN);
  addXBField(*this, "PRINT_DESCRIPTION", "Print Description", FT_BOOLEAN);
  addXBField(*this, "PRINT_RATE", "Print Rate", FT_BOOLEAN);
  addXBField(*this, "NONBILL_FEE_TOTALS", "Nonbill Fee Totals", FT_BOOLEAN);
  addXBField(*this, "FEE_HOURS", "Fee Hours", FT_SHORT);
  addXBField(*this, "FEE_AMOUNT", "Fee Amount", FT_SHORT);
  addXBField(*this, "FEE_PARAGRAPH", "Fee Paragragh", FT_SHORT);
  addXBField(*this, "FEE_SUBTOTAL", "Fee Subtotal", FT_SHORT);
  addXBField(*this, "FEE_RECAP", "Fee Recap", FT_SHORT);
  addXBField(*this, "RECAP_LEVEL_DESC", "Recap Level Desc", FT_BOOLEAN);
  addXBField(*this, "RECAP_HOURS", "Recap Hours", FT_BOOLEAN);
  addXBField(*this, "RECAP_AMOUNT", "Recap Amount", FT_BOOLEAN);
  addXBField(*this, "RECAP_RATE", "Recap Rate", FT_SHORT);
  addXBField(*this, "EXP_FORMAT", "Exp Format", FT_SHORT);
  addXBField(*this, "ADV_FORMAT", "Adv Format", FT_SHORT);
  addXBField(*this, "PYMT_FORMAT", "Pymt Format", FT_SHORT);
  addXBField(*this, "INVOICE_STATMENT", "Invoice Statement", FT_SHORT);
  addXBField(*this, "BILLING_HISTORY", "Billing History", FT_SHORT);
  addXBField(*this, "PAST_DUE_CODE", "Past Due Code", FT_SHORT);
  addXBField(*this, "BEGIN_NOTES", "Begin Notes", FT_ALPHA, 9, 0, 0);
  addXBField(*this, "END_NOTES", "End Notes", FT_ALPHA, 9, 0, 0);
  // The second argument is the name and the third only its label, and the two may differ, as here.
  // A label can be reworded freely, but code that looks a field up by name needs the exact
  // spelling.
  addXBField(*this, "NOTES_ON_MATTER", "Notes On File", FT_BOOLEAN);
  addXBField(*this, "NOTES_ON_COVER", "Notes On Cover", FT_BOOLEAN);
  addXBField(*this, "INC_STMT_COMMENTS", "Inc Stmt Comments", FT_BOOLEAN);
  addXBField(*this, "WIDOW_ORPHAN_CNT", "Widow/Orphan Protection", FT_SHORT);
  addXBField(*this, "LAYOUT_FILE", "Layout File", FT_ALPHA, 261, 0, 0);
  addXBField(*this, "PAGECAD_0", "PageCad_0", FT_ALPHA, 65, 0, 0);
  addXBField(*this, "PAGECAD_1", "PageCad_1", FT_ALPHA, 65, 0, 0);
  addXBField(*this, "PAGECAD_2", "PageCad_2", FT_ALPHA, 65, 0, 0);
  addXBField(*this, "PAGECAD_3", "PageCad_3", FT_ALPHA, 65, 0, 0);
  addXBField(*this, "PAGECAD_4", "PageCad_4", FT_ALPHA, 65, 0, 0);
  addXBField(*this, "PAGECAD_5", "PageCad_5", FT_ALPHA, 65, 0, 0);
  addXBField(*this, "PAGECAD_6", "PageCad_6", FT_ALPHA, 65, 0, 0);
  addXBField(*this, "PAGECAD_7", "PageCad_7", FT_ALPHA, 65, 0, 0);

  addIndexOver(false, {"CODE_ID"});
}

XB_INSTANCE(StmtTrackFileDefObj)
StmtTrackFileDefObj::StmtTrackFileDefObj() { setDescription("Pre-Bill Tracking"); }
void StmtTrackFileDefObj::addFieldsIndexes() {
  VR_TRACE("StmtTrackFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "DRAFT_RUN_DATE", "Draft Run Date", FT_DATE);
  addXBField(*this, "BATCH_NUMBER", "Batch Number", FT_LONG);
  addXBField(*this, "FINAL_BILL_SW", "Final Bill Sw", FT_BOOLEAN);
  addXBField(*this, "FINAL_RUN_DATE", "Final Run Date", FT_DATE);
  addXBField(*this, "REVIEWED_BILL_SW", "Reviewed Bill Sw", FT_BOOLEAN);
  addXBField(*this, "HOLD_BILL_SW", "Hold Bill Sw", FT_BOOLEAN);
  addXBField(*this, "PRINT_STMT_SW", "Print Stmt Sw", FT_BOOLEAN);

  // Index 1 serves searchClient, which takes an exact client id and returns 0 for an empty one.
  // New records start with the minimum client id of the format in force, so a real id must be set
  // before an ordinary record is added.
  addIndexOver(false, {"CLIENT_ID"});
  // Brings the records of one draft run and batch together in client order. The client id at the
  // end keeps apart the clients of one batch, which share the date and batch number.
  addIndexOver(false, {"DRAFT_RUN_DATE", "BATCH_NUMBER", "CLIENT_ID"});
}

XB_INSTANCE(SplitFileDefObj)
SplitFileDefObj::SplitFileDefObj() { setDescription("Split Fee"); }
void SplitFileDefObj::addFieldsIndexes() {
  VR_TRACE("SplitFileDefObj::addFieldsIndexes");
  // The owning client's id is called MAIN_CLIENT_ID here, not CLIENT_ID as in the other
  // client-owned layouts. Code that handles several of these files must take the field name per
  // file, as FileDesc::clientField allows.
  addXBField(*this, "MAIN_CLIENT_ID", "Main Client ID", FT_CLIENT_ID);
  // A character and not a boolean despite the ending of its name: new records hold 'M' in it. It
  // is the second key part, so a client's records are grouped by this value before they are
  // ordered by split client.
  addXBField(*this, "MAIN_RECORD_SW", "Main Record Sw", FT_CHARACTER);
  addXBField(*this, "SPLIT_CLIENT_ID", "Split Client ID", FT_CLIENT_ID);
  addXBField(*this, "FEE_PERCENT", "Fee Percent", FT_NUMBER, 0, 3);
  addXBField(*this, "EXPENSE_PERCENT", "Expense Percent", FT_NUMBER, 0, 3);
  addXBField(*this, "ADVANCE_PERCENT", "Advance Percent", FT_NUMBER, 0, 3);
  addXBField(*this, "FEE_REMAINDER", "Fee Remainder", FT_BOOLEAN);
  addXBField(*this, "EXPENSE_REMAINDER", "Expense Remainder", FT_BOOLEAN);
  addXBField(*this, "ADVANCE_REMAINDER", "Advance Remainder", FT_BOOLEAN);
  addIndexOver(false, {"MAIN_CLIENT_ID", "MAIN_RECORD_SW", "SPLIT_CLIENT_ID"});
  // Finds a split record from the split client's side, when the main client is not known.
  addIndexOver(false, {"SPLIT_CLIENT_ID"});
}

#undef XB_INSTANCE

}  // namespace vr
