/*
 * Describes the records of six trust files as ordered lists of fields and indexes, and hands out
 * one shared definition object for each file. A constructor sets the description; addFieldsIndexes
 * then adds the fields, followed by the indexes that refer to them by name. The order of the calls
 * is itself the format: a field's offset depends on the fields added before it, and an index's
 * number on the indexes before it. Transactions and their verification records take their common
 * fields from two helpers, which keeps both definitions in step.
 */
#include "trust/trlayouts.h"

#include <initializer_list>

#include "core/vrtrace.h"
#include "data/vrflddef.h"

namespace vr {

namespace {

// The transaction fields the verification record shares, "CASE_ID" to
// "RECON".
void transactionHead(FileDefObj& d) {
  // A change of type, length or order here moves the fields behind it in both f6trans and f6verif,
  // so existing files of both kinds would have to be converted.
  d.addField("CASE_ID", "Client ID", FT_CLIENT_ID, 0);
  d.addField("BANK", "Bank Account", FT_SHORT, 0);
  d.addField("REF_NUM", "Reference Num", FT_LONG, 0);
  d.addField("DATE", "Date", FT_DATE, 0);
  d.addField("REC_TYPE", "Record Type", FT_CHARACTER, 0);
  d.addField("CHECK_NUM", "Check Num", FT_LONG, 0);
  d.addField("SAVE_PURGE", "Save/Purge", FT_CHARACTER, 0);
  d.addField("AMOUNT", "Amount", FT_MONEY, 0);
  d.addField("RECON", "Reconciled", FT_CHARACTER, 0);
}

// "1099_BOX" to "USER_ID", shared as well.
void transactionTail(FileDefObj& d) {
  d.addField("1099_BOX", "1099 Box", FT_CHARACTER, 0);
  d.addField("STATE_TAX", "State Tax", FT_MONEY, 0);
  d.addField("PAYEE", "Payee", FT_ALPHA, 36);
  d.addField("PAYEE_ADDR1", "Payee Address 1", FT_ALPHA, 36);
  d.addField("PAYEE_ADDR2", "Payee Address 2", FT_ALPHA, 36);
  d.addField("PAYEE_ADDR3", "Payee Address 3", FT_ALPHA, 36);
  d.addField("INTEGRATE", "Integrate", FT_CHARACTER, 0);
  d.addField("GL_REG_PYMT", "KLD Reg Credit", FT_MONEY, 0);
  d.addField("GL_FEE_PYMT", "KLD Fee Credit", FT_MONEY, 0);
  d.addField("GL_EXP_PYMT", "KLD Exp Credit", FT_MONEY, 0);
  d.addField("GL_ADV_PYMT", "KLD Adv Credit", FT_MONEY, 0);
  d.addField("AX_REG_PYMT", "Ardox Reg Pymt", FT_MONEY, 0);
  d.addField("AX_FEE_PYMT", "Ardox Fee Credit", FT_MONEY, 0);
  d.addField("AX_EXP_PYMT", "Ardox Exp Credit", FT_MONEY, 0);
  d.addField("AX_ADV_PYMT", "Ardox Adv Credit", FT_MONEY, 0);
  d.addField("USER_ID", "User ID", FT_USER, 0);
}

}  // namespace

// Only the description can be set up here: a base constructor cannot reach the override of
// addFieldsIndexes, so the fields have to be added by a call on the finished object.
BankFileDefObj::BankFileDefObj() { setDescription("Bank"); }

void BankFileDefObj::addFieldsIndexes() {
  VR_TRACE("BankFileDefObj::addFieldsIndexes");
  addField("BANK", "Bank Account", FT_SHORT, 0);
  addField("DESC", "Description", FT_ALPHA, 31);
  addField("LAST_CHECK", "Last Check Used", FT_LONG, 0);
  addField("NEG_BAL", "Allow Negative Balance", FT_BOOLEAN, 0);
  addField("CURR_BAL", "Current Balance", FT_MONEY, 0);
  addField("GL_DEBIT_ACCT", "KLD Debit Acct", FT_KLD_ACCOUNT, 0);
  addField("GL_Journal", "KLD Journal", FT_SHORT, 0);
  addField("GL_REG_ACCT", "KLD Regular Pymt Acct", FT_KLD_ACCOUNT, 0);
  addField("GL_FEE_ACCT", "KLD Fee Pymt Acct", FT_KLD_ACCOUNT, 0);
  addField("GL_EXP_ACCT", "KLD Expense Pymt Acct", FT_KLD_ACCOUNT, 0);
  addField("GL_ADV_ACCT", "KLD Advance Pymt Acct", FT_KLD_ACCOUNT, 0);
  addField("AX_REG_TCODE", "Ardox Regular Pymt Tcode", FT_SHORT, 0);
  addField("AX_FEE_TCODE", "Ardox Fee Pymt Tcode", FT_SHORT, 0);
  addField("AX_EXP_TCODE", "Ardox Expense Pymt Tcode", FT_SHORT, 0);
  addField("AX_ADV_TCODE", "Ardox Advance Pymt Tcode", FT_SHORT, 0);
  addField("ACCRUAL_POST_SW", "KLD Accrual Posting", FT_BOOLEAN, 0);
  addField("ACCRUAL_DB_ACCT", "Accrual Debit Acct", FT_KLD_ACCOUNT, 0);
  addField("ACCRUAL_CR_ACCT", "Accrual Credit Acct", FT_KLD_ACCOUNT, 0);
  addField("ACCRUAL_JOURNAL", "Accrual Journal", FT_SHORT, 0);
  addField("ACCRUAL_DESC", "Accrual Desc.", FT_ALPHA, 41);
  addField("BalDesc", "Balance Desc.", FT_ALPHA, 121);
  addField("OpenBalDesc", "Opening Balance Desc.", FT_ALPHA, 61);
  addField("CloseBalDesc", "Closing Balance Desc.", FT_ALPHA, 61);
  addField("RemitDesc", "Remittance Desc.", FT_ALPHA, 121);
  addField("TargetDesc", "Target Remittance Desc.", FT_ALPHA, 121);
  // The flag is false where a key belongs to one record: two banks cannot have the same number.
  addIndexOver(false, {"BANK"});
}

VoidChkFileDefObj::VoidChkFileDefObj() { setDescription("Voided Check"); }

void VoidChkFileDefObj::addFieldsIndexes() {
  VR_TRACE("VoidChkFileDefObj::addFieldsIndexes");
  addField("BANK", "Bank Account", FT_SHORT, 0);
  addField("CHECK_NUM", "Check Num", FT_LONG, 0);
  addField("CASE_ID", "Client ID", FT_CLIENT_ID, 0);
  addField("REF_NUM", "Reference Num", FT_LONG, 0);
  addField("DATE", "Date", FT_DATE, 0);
  addField("AMOUNT", "Amount", FT_MONEY, 0);
  addField("USER_ID", "User ID", FT_USER, 0);
  addIndexOver(true, {"BANK", "CHECK_NUM"});
  // Here the flag is true because a client may have several voided checks at the same bank, all
  // with the same key.
  addIndexOver(true, {"CASE_ID", "BANK"});
}

MasterFileDefObj::MasterFileDefObj() { setDescription("Trust Master"); }

void MasterFileDefObj::addFieldsIndexes() {
  VR_TRACE("MasterFileDefObj::addFieldsIndexes");
  addField("CASE_ID", "Client ID", FT_CLIENT_ID, 0);
  addField("ALPHA_SEARCH", "Alpha Search", FT_ALPHA, 17);
  addField("BANK", "Bank", FT_SHORT, 0);
  addField("FED_ID", "Federal ID", FT_ALPHA, 12);
  addField("RESP_ATTY", "Resp. Attorney", FT_SHORT, 0);
  addField("DATE_OPEN", "Open Date", FT_DATE, 0);
  addField("CURR_BAL", "Current Balance", FT_MONEY, 0);
  addField("MIN_BAL", "Minimum Balance", FT_MONEY, 0);
  addField("AX_BILL_AMT", "AX Bill Amount", FT_MONEY, 0);
  addField("AX_TARGET_BAL", "AX Target Balance", FT_MONEY, 0);
  addField("LAST_REF_NUM", "Last Reference Num", FT_LONG, 0);
  addField("INACTIVE", "Inactive", FT_BOOLEAN, 0);
  addField("STATE_ID", "State ID", FT_ALPHA, 15);
  // CASE_ID and BANK together identify an account, while index 2 needs the flag true: a client
  // with accounts at banks 1 and 2 has two records with the same CASE_ID.
  addIndexOver(false, {"CASE_ID", "BANK"});
  addIndexOver(true, {"CASE_ID"});
  // Several clients may share an alpha search text, so CASE_ID and BANK complete the key and keep
  // it unique. The text comes first, which sorts the accounts by it.
  addIndexOver(false, {"ALPHA_SEARCH", "CASE_ID", "BANK"});
}

PayeeFileDefObj::PayeeFileDefObj() { setDescription("Payee"); }

void PayeeFileDefObj::addFieldsIndexes() {
  VR_TRACE("PayeeFileDefObj::addFieldsIndexes");
  addField("PAYEE", "Payee", FT_ALPHA, 36);
  addField("ADDR1", "Address Line 1", FT_ALPHA, 36);
  addField("ADDR2", "Address Line 2", FT_ALPHA, 36);
  addField("ADDR3", "Address Line 3", FT_ALPHA, 36);
  addField("FED_ID", "Federal ID", FT_ALPHA, 12);
  // Worked size: the header's 10 bytes, four texts of 36 (144), FED_ID with 12 and this single
  // character make the 167 bytes of the record. A text length therefore counts in full as record
  // bytes.
  addField("1099_BOX", "1099 Box", FT_CHARACTER, 0);
  addIndexOver(false, {"PAYEE"});
  addIndexOver(true, {"FED_ID"});
}

ChkDepFileDefObj::ChkDepFileDefObj() { setDescription("Transaction"); }

void ChkDepFileDefObj::addFieldsIndexes() {
  VR_TRACE("ChkDepFileDefObj::addFieldsIndexes");
  transactionHead(*this);
  // This one byte stands between the two shared groups, so from 1099_BOX on a transaction's fields
  // lie one byte further along than in the verification record. Copy between the two by field
  // name, never as a block of bytes.
  addField("RECON_TEMP", "Reconciled Temp", FT_CHARACTER, 0);
  transactionTail(*this);
  addField("CREATE_DATE", "Creation Date", FT_DATE, 0);
  addField("CREATE_TIME", "Creation Time", FT_TIME, 0);
  addField("CHECK_MEMO", "Check Memo", FT_ALPHA, 36);
  // The 180 is not part of the 320 bytes: a memo is kept in the variable part, so the fixed record
  // ends with CHECK_MEMO.
  addField("DESCRIPTION", "Description", FT_MEMO, 180);
  // ChkDepFileObj steps an account's transactions on this index by its first two parts, CASE_ID
  // and BANK; REF_NUM then puts them in order and makes the key unique within the account.
  addIndexOver(false, {"CASE_ID", "BANK", "REF_NUM"});
  addIndexOver(true, {"BANK", "CHECK_NUM"});
  addIndexOver(true, {"PAYEE", "DATE"});
  // Has the same key as index 2. It still takes number 4, so removing it would renumber the four
  // indexes that follow.
  addIndexOver(true, {"BANK", "CHECK_NUM"});
  addIndexOver(true, {"RECON"});
  addIndexOver(true, {"RECON_TEMP"});
  addIndexOver(true, {"DATE"});
  addIndexOver(true, {"CREATE_DATE", "CREATE_TIME"});
}

ChkDepVerFileDefObj::ChkDepVerFileDefObj() { setDescription("Transaction Verification"); }

void ChkDepVerFileDefObj::addFieldsIndexes() {
  VR_TRACE("ChkDepVerFileDefObj::addFieldsIndexes");
  transactionHead(*this);
  transactionTail(*this);
  // MODE, CLIENT_NAME and WORK_DESCRIPTION have no field of that name in a transaction. A copy by
  // name leaves them cleared, and they must be filled separately before the entry is added.
  addField("MODE", "Mode", FT_CHARACTER, 0);
  addField("CLIENT_NAME", "Client Name", FT_ALPHA, 51);
  addField("WORK_DESCRIPTION", "Work Description", FT_ALPHA, 51);
  addField("CREATE_DATE", "Creation Date", FT_DATE, 0);
  addField("DESCRIPTION", "Description", FT_MEMO, 180);
  // The four indexes begin with USER_ID, so one user's entries lie together and can be read
  // without passing those of others.
  addIndexOver(false, {"USER_ID", kEntryOrder});
  addIndexOver(false, {"USER_ID", "MODE", kEntryOrder});
  // Puts the entries for one transaction side by side, with MODE last: an 'A' and a 'C' entry for
  // the same reference number are neighbours.
  addIndexOver(true, {"USER_ID", "CASE_ID", "BANK", "REF_NUM", "MODE"});
  addIndexOver(false, {"USER_ID", "MODE", "BANK", kEntryOrder});
}

// The object is built on the first call, not at program start. Code that runs while other static
// objects are still being set up therefore gets a finished definition, whatever the order of the
// source files. Callers share the one object by reference, so a change to it is seen by all of
// them.
#define VR_STATIC_DEF(Type, name) \
  Type& name() {                  \
    static Type def;              \
    return def;                   \
  }
VR_STATIC_DEF(BankFileDefObj, trBankFileDef)
VR_STATIC_DEF(VoidChkFileDefObj, trVoidChkFileDef)
VR_STATIC_DEF(MasterFileDefObj, masterFileDef)
VR_STATIC_DEF(PayeeFileDefObj, payeeFileDef)
VR_STATIC_DEF(ChkDepFileDefObj, chkDepFileDef)
VR_STATIC_DEF(ChkDepVerFileDefObj, chkDepVerFileDef)
#undef VR_STATIC_DEF

}  // namespace vr
