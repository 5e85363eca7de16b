/*
 * Describes in code the records and search keys of the ledger's files: accounts, journal entries,
 * the change trail, deposits, recurring entries and the small lookup files. The constructors here
 * set only a description; addFieldsIndexes adds the fields first and then the indexes, which refer
 * to the fields by name. The functions at the end hand out one shared object per layout. Field
 * names are also used as text by the record classes, so renaming a field means changing the index
 * lists, the conditions and those users together.
 */
#include "ledgers/gllayouts.h"

#include <string>

#include "core/vrtrace.h"

namespace vr {

namespace {

// A conditional index: duplicates allowed, flag 8 and the expression.
void conditionalIndex(FileDefObj& def, std::initializer_list<const char*> segments, const char* condition) {
  IndexDefObj idx;
  idx.setAllowDups(1);
  idx.setFlagBit3(1);
  // The condition is text that names fields, so the compiler does not notice when a field in it is
  // renamed.
  idx.condition = condition;
  // Segments go in as listed, so the first name is the leading part of the key and the records
  // sort by it before the others.
  for (const char* s : segments) idx.segments.emplace_back(s, 0, 0);
  def.addNewIndex(idx);
}

}  // namespace

GLAccrualFileDefObj::GLAccrualFileDefObj() { setDescription("Accrual Posting"); }

void GLAccrualFileDefObj::addFieldsIndexes() {
  VR_TRACE("GLAccrualFileDefObj::addFieldsIndexes");
  // A length is given for FT_ALPHA fields only; the other field types in these layouts pass 0.
  addField("ACCRUAL_KEY", "Accrual Key", FT_ALPHA, 20);
  addField("TOTAL", "Last Post Total", FT_MONEY, 0);
  addField("DATE", "Last Post Date", FT_DATE, 0);
  addField("ACCT", "Account", FT_KLD_ACCOUNT, 0);
  addField("JRNL", "Journal", FT_SHORT, 0);
  addField("DESC", "Description", FT_ALPHA, 41);
  addIndexOver(false, {"ACCRUAL_KEY"});
}

DeptFileDefObj::DeptFileDefObj() { setDescription("Department"); }

void DeptFileDefObj::addFieldsIndexes() {
  VR_TRACE("DeptFileDefObj::addFieldsIndexes");
  addField("DEPT", "Department Number", FT_SHORT, 0);
  addField("DESC", "Description", FT_ALPHA, 31);
  addIndexOver(false, {"DEPT"});
}

JrnlDepFileDefObj::JrnlDepFileDefObj() { setDescription("Deposit"); }

void JrnlDepFileDefObj::addFieldsIndexes() {
  VR_TRACE("JrnlDepFileDefObj::addFieldsIndexes");
  addField("ACCT", "Account", FT_KLD_ACCOUNT, 0);
  // DEPOSIT_ID is text here but FT_LONG in the journal layout, so values of the two fields cannot
  // be compared without converting one.
  addField("DEPOSIT_ID", "Deposit ID", FT_ALPHA, 21);
  addField("DATE", "Date", FT_DATE, 0);
  addField("AMT", "Amount", FT_MONEY, 0);
  addField("RECON", "Reconciled", FT_CHARACTER, 0);
  addField("CLEARED", "Cleared", FT_CHARACTER, 0);
  // Deposits of one account on the same day share ACCT and DATE; the closing kEntryOrder segment
  // orders them among themselves.
  addIndexOver(false, {"ACCT", "DATE", kEntryOrder});
  addIndexOver(true, {"ACCT", "RECON", "DATE"});
}

JrnlNameFileDefObj::JrnlNameFileDefObj() { setDescription("Journal Master"); }

void JrnlNameFileDefObj::addFieldsIndexes() {
  VR_TRACE("JrnlNameFileDefObj::addFieldsIndexes");
  addField("JRNL", "Journal", FT_SHORT, 0);
  addField("DESC", "Description", FT_ALPHA, 31);
  addIndexOver(false, {"JRNL"});
}

AccountFileDefObj::AccountFileDefObj() { setDescription("KLD Account"); }

void AccountFileDefObj::addFieldsIndexes() {
  VR_TRACE("AccountFileDefObj::addFieldsIndexes");
  addField("ACCT", "Account", FT_KLD_ACCOUNT, 0);
  addField("DEPT", "Department", FT_SHORT, 0);
  addField("DESC", "Description", FT_ALPHA, 31);
  addField("TYPE", "Account Type", FT_CHARACTER, 0);
  addField("PRINT_TYPE", "Print Type", FT_CHARACTER, 0);
  addField("BAL_TYPE", "Balance Type", FT_CHARACTER, 0);
  addField("DET_SEQ", "Detail Sequence", FT_SHORT, 0);
  addField("SUM_SEQ", "Summary Sequence", FT_SHORT, 0);
  addField("PRINT", "Print", FT_BOOLEAN, 0);
  addField("REPORT_OPT", "Report Option", FT_CHARACTER, 0);
  addField("UNDERSCORE", "Underscore", FT_CHARACTER, 0);
  addField("PAGE_CTRL", "Page Control", FT_CHARACTER, 0);
  addField("BANK_ACCT_SW", "Bank Account Sw", FT_BOOLEAN, 0);
  addField("BANK_NAME", "Bank Name", FT_ALPHA, 51);
  addField("BANK_ACCT_NAME", "Bank Account Name", FT_ALPHA, 31);
  addField("BANK_ACCT_NO", "Bank Account Number", FT_ALPHA, 18);
  addField("BANK_ROUTE_NO", "Routing Number", FT_ALPHA, 10);
  addField("MTD_BAL", "MTD Balance", FT_MONEY, 0);
  addField("QTD_BAL", "QTD Balance", FT_MONEY, 0);
  addField("YTD_BAL", "YTD Balance", FT_MONEY, 0);
  addField("MTD_BUDGET", "MTD Budget", FT_MONEY, 0);
  addField("QTD_BUDGET", "QTD Budget", FT_MONEY, 0);
  addField("YTD_BUDGET", "YTD Budget", FT_MONEY, 0);
  // The numbers start at 1 and have no leading zeros: the first pass adds BALANCE1 with the label
  // "Month 1 Balance", the last BALANCE36. This matches AccountRecObj::balance, which counts from
  // 1.
  for (int i = 1; i <= 36; ++i) {
    const std::string name = "BALANCE" + std::to_string(i);
    const std::string label = "Month " + std::to_string(i) + " Balance";
    addField(name.c_str(), label.c_str(), FT_MONEY, 0);
  }
  // Budgets stop at 24 while balances run to 36, so code that walks both with one counter must end
  // the budget part at BUDGET24.
  for (int i = 1; i <= 24; ++i) {
    const std::string name = "BUDGET" + std::to_string(i);
    const std::string label = "Month " + std::to_string(i) + " Budget";
    addField(name.c_str(), label.c_str(), FT_MONEY, 0);
  }
  addField("STMT_DATE", "Statement Date", FT_DATE, 0);
  addField("BEG_STMT_BAL", "Beg Statement Balance", FT_MONEY, 0);
  addField("END_STMT_BAL", "End Statement Balance", FT_MONEY, 0);
  addField("RECON_ACTIVE", "Reconcile In Process", FT_BOOLEAN, 0);
  addField("RECON_GROUP_OPT", "Reconciliation Grouping", FT_CHARACTER, 0);
  addIndexOver(false, {"ACCT"});
  // ACCT closes this key and the next, so accounts with the same description or department still
  // have different keys and are listed by account number within the group.
  addIndexOver(false, {"DESC", "ACCT"});
  addIndexOver(false, {"DEPT", "ACCT"});
}

JournalFileDefObj::JournalFileDefObj() { setDescription("Journal"); }

void JournalFileDefObj::addFieldsIndexes() {
  VR_TRACE("JournalFileDefObj::addFieldsIndexes");
  addField("ACCT", "Account", FT_KLD_ACCOUNT, 0);
  addField("JRNL", "Journal", FT_SHORT, 0);
  addField("DATE", "Date", FT_DATE, 0);
  addField("REF", "Reference", FT_ALPHA, 13);
  addField("CHECK_NUM", "Check Number", FT_LONG, 0);
  addField("DBCR", "Debit/Credit", FT_CHARACTER, 0);
  addField("TRANS_TYPE", "Transaction Type", FT_CHARACTER, 0);
  // A short can hold the -1 that a new entry starts with. JournalFileDefObj14 changes the type of
  // this field after the whole list has been added.
  addField("RECEIPT_TYPE", "Receipt Type", FT_SHORT, 0);
  addField("AMT", "Amount", FT_MONEY, 0);
  addField("DEPT", "Department", FT_SHORT, 0);
  addField("SOURCE", "Source", FT_CHARACTER, 0);
  addField("RECON", "Reconciled", FT_CHARACTER, 0);
  addField("CLEARED", "Cleared", FT_CHARACTER, 0);
  addField("DESC", "Description", FT_ALPHA, 41);
  addField("AX_FILE", "Ardox File", FT_CHARACTER, 0);
  addField("AX_SEQNO", "Ardox SeqNo", FT_LONG, 0);
  addField("AX_AMT", "Orig. Ardox Amt.", FT_MONEY, 0);
  addField("BATCH", "Batch No", FT_LONG, 0);
  addField("USER_ID", "User ID", FT_USER, 0);
  addField("CREATE_DATE", "Creation Date", FT_DATE, 0);
  addField("CREATE_TIME", "Creation Time", FT_TIME, 0);
  addField("REVERSED", "Reversed", FT_BOOLEAN, 0);
  addField("DEPOSIT_ID", "Deposit ID", FT_LONG, 0);
  // The keys passed with false contain kEntryOrder as their last segment; those passed with true
  // are plain fields, such as ACCT or DATE, that many entries can share.
  addIndexOver(false, {kEntryOrder});
  addIndexOver(true, {"ACCT"});
  addIndexOver(true, {"DATE"});
  addIndexOver(true, {"JRNL"});
  // REVERSED comes after the file and sequence number, so the entries of one source record lie
  // together, split into reversed and not reversed.
  addIndexOver(false, {"AX_FILE", "AX_SEQNO", "REVERSED", kEntryOrder});
  addIndexOver(true, {"ACCT", "RECON", "DATE"});
  addIndexOver(true, {"BATCH"});
  addIndexOver(true, {"CREATE_DATE", "CREATE_TIME"});
  // Holds only entries that belong to a deposit: one with DEPOSIT_ID 12 is in it, one with 0 is
  // left out.
  conditionalIndex(*this, {"DEPOSIT_ID", "RECEIPT_TYPE", "DATE"}, "DEPOSIT_ID != 0");
  // The counterpart for receipts still without a deposit. An entry with TRANS_TYPE 'R', DEPOSIT_ID
  // 0 and RECON 0 is found here; once its DEPOSIT_ID becomes 12 it drops out and appears in the
  // index above instead, so no entry is in both. RECON is compared with the number 0, not the
  // character '0'.
  conditionalIndex(*this, {"ACCT", "DATE"}, "TRANS_TYPE == 'R' && DEPOSIT_ID == 0 && RECON == 0");
}

void JournalFileDefObj14::addFieldsIndexes() {
  VR_TRACE("JournalFileDefObj14::addFieldsIndexes");
  // The base list has to run first, because the field changed below does not exist before it.
  JournalFileDefObj::addFieldsIndexes();
  FldDefObj* receipt = searchFldName("RECEIPT_TYPE");
  // Without the field the layout simply stays as the base class built it, and no error is
  // reported.
  if (receipt != nullptr) {
    receipt->type = FT_CHARACTER;
    // Called after the new type is set, so that it works from FT_CHARACTER and not from the short.
    receipt->setConstFldAttribs();
  }
}

JrnlVerifFileDefObj::JrnlVerifFileDefObj() { setDescription("Journal Verification"); }

void JrnlVerifFileDefObj::addFieldsIndexes() {
  VR_TRACE("JrnlVerifFileDefObj::addFieldsIndexes");
  addField("ACCT", "Account", FT_KLD_ACCOUNT, 0);
  // ACCT_NAME, MODE and RECNO have no counterpart in the journal layout, so they are filled
  // separately. The other fields carry the journal's names and types, because an entry is copied
  // into the trail by field name; a rename on one side would break the match.
  addField("ACCT_NAME", "Account Name", FT_ALPHA, 31);
  addField("JRNL", "Journal", FT_SHORT, 0);
  addField("DATE", "Date", FT_DATE, 0);
  addField("REF", "Reference", FT_ALPHA, 13);
  addField("CHECK_NUM", "Check Number", FT_LONG, 0);
  addField("DBCR", "Debit/Credit", FT_CHARACTER, 0);
  addField("AMT", "Amount", FT_MONEY, 0);
  addField("DEPT", "Department", FT_SHORT, 0);
  addField("SOURCE", "Source", FT_CHARACTER, 0);
  addField("RECON", "Reconciled", FT_CHARACTER, 0);
  addField("DESC", "Description", FT_ALPHA, 41);
  addField("AX_SEQNO", "Ardox Seq No", FT_LONG, 0);
  addField("USER_ID", "User ID", FT_USER, 0);
  addField("MODE", "Mode", FT_CHARACTER, 0);
  addField("RECNO", "Sequence Number", FT_LONG, 0);
  addField("CREATE_DATE", "Creation Date", FT_DATE, 0);
  addIndexOver(false, {"USER_ID", kEntryOrder});
  addIndexOver(false, {"USER_ID", "MODE", kEntryOrder});
  // Leads straight to one user's record for a given RECNO and mode, such as the 'A' record that a
  // later change or delete has to update.
  addIndexOver(true, {"USER_ID", "RECNO", "MODE"});
}

RecurFileDefObj::RecurFileDefObj() { setDescription("Recurring Entry"); }

void RecurFileDefObj::addFieldsIndexes() {
  VR_TRACE("RecurFileDefObj::addFieldsIndexes");
  addField("ACCT", "Account", FT_KLD_ACCOUNT, 0);
  addField("JRNL", "Journal", FT_SHORT, 0);
  addField("REF", "Reference", FT_ALPHA, 13);
  addField("CHECK_NUM", "Check Number", FT_LONG, 0);
  addField("DBCR", "Debit/Credit", FT_CHARACTER, 0);
  addField("AMT", "Amount", FT_MONEY, 0);
  // There is no DATE in this layout, only a day number, so a dated journal entry needs its month
  // and year from elsewhere.
  addField("DUE_DAY", "Due Day", FT_SHORT, 0);
  addField("HOLD", "Hold", FT_CHARACTER, 0);
  addField("DESC", "Description", FT_ALPHA, 41);
  addIndexOver(false, {kEntryOrder});
  addIndexOver(true, {"ACCT"});
}

// Each function keeps its object as a local static: it is built at the first call, and later calls
// return the same one. The reference is not const, so a change made through it is seen by every
// user of that layout.
#define VR_STATIC_LAYOUT(Type, fn) \
  Type& fn() {                     \
    static Type def;               \
    return def;                    \
  }
// The two journal layouts get separate objects, so the changed RECEIPT_TYPE of one leaves the
// other as it is.
VR_STATIC_LAYOUT(GLAccrualFileDefObj, glAccrualFileDef)
VR_STATIC_LAYOUT(DeptFileDefObj, deptFileDef)
VR_STATIC_LAYOUT(JrnlDepFileDefObj, jrnlDepFileDef)
VR_STATIC_LAYOUT(JrnlNameFileDefObj, jrnlNameFileDef)
VR_STATIC_LAYOUT(AccountFileDefObj, accountFileDef)
VR_STATIC_LAYOUT(JournalFileDefObj, journalFileDef)
VR_STATIC_LAYOUT(JournalFileDefObj14, journalFileDef14)
VR_STATIC_LAYOUT(JrnlVerifFileDefObj, jrnlVerifFileDef)
VR_STATIC_LAYOUT(RecurFileDefObj, recurFileDef)
#undef VR_STATIC_LAYOUT

}  // namespace vr
