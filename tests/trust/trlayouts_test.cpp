// The trust layouts: every field's type, length, offset and label, the
// record lengths and the indexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/vrflddef.h"
#include "support/layouttable.h"
#include "trust/trlayouts.h"

namespace vr::test {
namespace {

using Field = TabledField;
using Layout = TabledLayout;

// Builds the expected side of the comparison as literal values, so nothing here is computed from
// the definitions under test. A deliberate change to a trust layout therefore has to be made
// twice, once in its definition and once in its row here. Types are plain numbers, and most go
// with one length throughout: type 12 is 8 bytes, 21 is 2, and 22 and 17 are 4. Type 15 is the one
// whose length varies from field to field, from 12 up to 121.
std::vector<Layout> layouts() {
  // The index list for the transaction layout, one inner list per index with its key fields in
  // order. Position matters, because the eight flags at the end of the transaction row pair with
  // these entries one for one: the first index has false and the other seven true. BANK with
  // CHECK_NUM appears twice, as the second and the fourth entry. Dropping the repeat as redundant
  // would move the later indexes up one place and leave seven entries against eight flags.
  const std::vector<std::vector<std::string>> transIndexes = {
      {"CASE_ID", "BANK", "REF_NUM"}, {"BANK", "CHECK_NUM"}, {"PAYEE", "DATE"}, {"BANK", "CHECK_NUM"},
      {"RECON"},                      {"RECON_TEMP"},        {"DATE"},          {"CREATE_DATE", "CREATE_TIME"}};
  // Each field reads name, type, length, offset, label. Offsets start at 10 and run without gaps,
  // so each is the previous offset plus the previous length: in the bank layout DESC is at 12 with
  // length 31, which puts LAST_CHECK at 43. The record length is where the last placed field ends,
  // 530 + 121 = 651 for bank. Inserting or resizing a field shifts every offset after it and the
  // record length: RECON_TEMP, one byte in the transaction layout but absent from verification,
  // puts 1099_BOX at 49 in one and 48 in the other.
  return {
      {"bank", &trBankFileDef(), "Bank", 651,
       {{"BANK", 21, 2, 10, "Bank Account"},
        {"DESC", 15, 31, 12, "Description"},
        {"LAST_CHECK", 22, 4, 43, "Last Check Used"},
        {"NEG_BAL", 14, 1, 47, "Allow Negative Balance"},
        {"CURR_BAL", 12, 8, 48, "Current Balance"},
        {"GL_DEBIT_ACCT", 29, 8, 56, "KLD Debit Acct"},
        {"GL_Journal", 21, 2, 64, "KLD Journal"},
        {"GL_REG_ACCT", 29, 8, 66, "KLD Regular Pymt Acct"},
        {"GL_FEE_ACCT", 29, 8, 74, "KLD Fee Pymt Acct"},
        {"GL_EXP_ACCT", 29, 8, 82, "KLD Expense Pymt Acct"},
        {"GL_ADV_ACCT", 29, 8, 90, "KLD Advance Pymt Acct"},
        {"AX_REG_TCODE", 21, 2, 98, "Ardox Regular Pymt Tcode"},
        {"AX_FEE_TCODE", 21, 2, 100, "Ardox Fee Pymt Tcode"},
        {"AX_EXP_TCODE", 21, 2, 102, "Ardox Expense Pymt Tcode"},
        {"AX_ADV_TCODE", 21, 2, 104, "Ardox Advance Pymt Tcode"},
        {"ACCRUAL_POST_SW", 14, 1, 106, "KLD Accrual Posting"},
        {"ACCRUAL_DB_ACCT", 29, 8, 107, "Accrual Debit Acct"},
        {"ACCRUAL_CR_ACCT", 29, 8, 115, "Accrual Credit Acct"},
        {"ACCRUAL_JOURNAL", 21, 2, 123, "Accrual Journal"},
        {"ACCRUAL_DESC", 15, 41, 125, "Accrual Desc."},
        {"BalDesc", 15, 121, 166, "Balance Desc."},
        {"OpenBalDesc", 15, 61, 287, "Opening Balance Desc."},
        {"CloseBalDesc", 15, 61, 348, "Closing Balance Desc."},
        {"RemitDesc", 15, 121, 409, "Remittance Desc."},
        {"TargetDesc", 15, 121, 530, "Target Remittance Desc."}},
       {{"BANK"}},
       {false}},
      {"voided checks", &trVoidChkFileDef(), "Voided Check", 54,
       {{"BANK", 21, 2, 10, "Bank Account"},
        {"CHECK_NUM", 22, 4, 12, "Check Num"},
        {"CASE_ID", 0, 13, 16, "Client ID"},
        {"REF_NUM", 22, 4, 29, "Reference Num"},
        {"DATE", 17, 4, 33, "Date"},
        {"AMOUNT", 12, 8, 37, "Amount"},
        {"USER_ID", 8, 9, 45, "User ID"}},
       {{"BANK", "CHECK_NUM"}, {"CASE_ID", "BANK"}},
       {true, true}},
      {"master", &masterFileDef(), "Trust Master", 112,
       {{"CASE_ID", 0, 13, 10, "Client ID"},
        {"ALPHA_SEARCH", 15, 17, 23, "Alpha Search"},
        {"BANK", 21, 2, 40, "Bank"},
        {"FED_ID", 15, 12, 42, "Federal ID"},
        {"RESP_ATTY", 21, 2, 54, "Resp. Attorney"},
        {"DATE_OPEN", 17, 4, 56, "Open Date"},
        {"CURR_BAL", 12, 8, 60, "Current Balance"},
        {"MIN_BAL", 12, 8, 68, "Minimum Balance"},
        {"AX_BILL_AMT", 12, 8, 76, "AX Bill Amount"},
        {"AX_TARGET_BAL", 12, 8, 84, "AX Target Balance"},
        {"LAST_REF_NUM", 22, 4, 92, "Last Reference Num"},
        {"INACTIVE", 14, 1, 96, "Inactive"},
        {"STATE_ID", 15, 15, 97, "State ID"}},
       {{"CASE_ID", "BANK"}, {"CASE_ID"}, {"ALPHA_SEARCH", "CASE_ID", "BANK"}},
       {false, true, false}},
      {"payee", &payeeFileDef(), "Payee", 167,
       {{"PAYEE", 15, 36, 10, "Payee"},
        {"ADDR1", 15, 36, 46, "Address Line 1"},
        {"ADDR2", 15, 36, 82, "Address Line 2"},
        {"ADDR3", 15, 36, 118, "Address Line 3"},
        {"FED_ID", 15, 12, 154, "Federal ID"},
        {"1099_BOX", 28, 1, 166, "1099 Box"}},
       {{"PAYEE"}, {"FED_ID"}},
       {false, true}},
      {"transaction", &chkDepFileDef(), "Transaction", 320,
       {{"CASE_ID", 0, 13, 10, "Client ID"},
        {"BANK", 21, 2, 23, "Bank Account"},
        {"REF_NUM", 22, 4, 25, "Reference Num"},
        {"DATE", 17, 4, 29, "Date"},
        {"REC_TYPE", 28, 1, 33, "Record Type"},
        {"CHECK_NUM", 22, 4, 34, "Check Num"},
        {"SAVE_PURGE", 28, 1, 38, "Save/Purge"},
        {"AMOUNT", 12, 8, 39, "Amount"},
        {"RECON", 28, 1, 47, "Reconciled"},
        {"RECON_TEMP", 28, 1, 48, "Reconciled Temp"},
        {"1099_BOX", 28, 1, 49, "1099 Box"},
        {"STATE_TAX", 12, 8, 50, "State Tax"},
        {"PAYEE", 15, 36, 58, "Payee"},
        {"PAYEE_ADDR1", 15, 36, 94, "Payee Address 1"},
        {"PAYEE_ADDR2", 15, 36, 130, "Payee Address 2"},
        {"PAYEE_ADDR3", 15, 36, 166, "Payee Address 3"},
        {"INTEGRATE", 28, 1, 202, "Integrate"},
        {"GL_REG_PYMT", 12, 8, 203, "KLD Reg Credit"},
        {"GL_FEE_PYMT", 12, 8, 211, "KLD Fee Credit"},
        {"GL_EXP_PYMT", 12, 8, 219, "KLD Exp Credit"},
        {"GL_ADV_PYMT", 12, 8, 227, "KLD Adv Credit"},
        {"AX_REG_PYMT", 12, 8, 235, "Ardox Reg Pymt"},
        {"AX_FEE_PYMT", 12, 8, 243, "Ardox Fee Credit"},
        {"AX_EXP_PYMT", 12, 8, 251, "Ardox Exp Credit"},
        {"AX_ADV_PYMT", 12, 8, 259, "Ardox Adv Credit"},
        {"USER_ID", 8, 9, 267, "User ID"},
        {"CREATE_DATE", 17, 4, 276, "Creation Date"},
        {"CREATE_TIME", 13, 4, 280, "Creation Time"},
        {"CHECK_MEMO", 15, 36, 284, "Check Memo"},
        {"DESCRIPTION", 16, 180, -1, "Description"}},
       transIndexes,
       {false, true, true, true, true, true, true, true}},
      {"verification", &chkDepVerFileDef(), "Transaction Verification", 382,
       {{"CASE_ID", 0, 13, 10, "Client ID"},
        {"BANK", 21, 2, 23, "Bank Account"},
        {"REF_NUM", 22, 4, 25, "Reference Num"},
        {"DATE", 17, 4, 29, "Date"},
        {"REC_TYPE", 28, 1, 33, "Record Type"},
        {"CHECK_NUM", 22, 4, 34, "Check Num"},
        {"SAVE_PURGE", 28, 1, 38, "Save/Purge"},
        {"AMOUNT", 12, 8, 39, "Amount"},
        {"RECON", 28, 1, 47, "Reconciled"},
        {"1099_BOX", 28, 1, 48, "1099 Box"},
        {"STATE_TAX", 12, 8, 49, "State Tax"},
        {"PAYEE", 15, 36, 57, "Payee"},
        {"PAYEE_ADDR1", 15, 36, 93, "Payee Address 1"},
        {"PAYEE_ADDR2", 15, 36, 129, "Payee Address 2"},
        {"PAYEE_ADDR3", 15, 36, 165, "Payee Address 3"},
        {"INTEGRATE", 28, 1, 201, "Integrate"},
        {"GL_REG_PYMT", 12, 8, 202, "KLD Reg Credit"},
        {"GL_FEE_PYMT", 12, 8, 210, "KLD Fee Credit"},
        {"GL_EXP_PYMT", 12, 8, 218, "KLD Exp Credit"},
        {"GL_ADV_PYMT", 12, 8, 226, "KLD Adv Credit"},
        {"AX_REG_PYMT", 12, 8, 234, "Ardox Reg Pymt"},
        {"AX_FEE_PYMT", 12, 8, 242, "Ardox Fee Credit"},
        {"AX_EXP_PYMT", 12, 8, 250, "Ardox Exp Credit"},
        {"AX_ADV_PYMT", 12, 8, 258, "Ardox Adv Credit"},
        {"USER_ID", 8, 9, 266, "User ID"},
        {"MODE", 28, 1, 275, "Mode"},
        {"CLIENT_NAME", 15, 51, 276, "Client Name"},
        {"WORK_DESCRIPTION", 15, 51, 327, "Work Description"},
        {"CREATE_DATE", 17, 4, 378, "Creation Date"},
        {"DESCRIPTION", 16, 180, -1, "Description"}},
       {{"USER_ID", "Entry Order"},
        {"USER_ID", "MODE", "Entry Order"},
        {"USER_ID", "CASE_ID", "BANK", "REF_NUM", "MODE"},
        {"USER_ID", "MODE", "BANK", "Entry Order"}},
       {false, false, true, false}},
  };
}

// The loop covers all six layouts, and the two checks after it call the definitions directly to
// test name lookup. DESCRIPTION in the transaction and verification layouts has offset -1 and its
// 180 bytes are left out of the record length: transaction ends at 284 + 36 = 320 with CHECK_MEMO,
// and verification at 378 + 4 = 382 with CREATE_DATE. "Entry Order", used in three verification
// indexes, is a key part that matches no field name in that layout.
TEST(TRLayoutsTest, FieldsOffsetsLabelsAndIndexesAreAsTabled) {
  // The vector returned by layouts() is a temporary that the range-for keeps alive until the loop
  // ends, so binding each row by reference is valid and avoids copying its field lists.
  for (const Layout& l : layouts()) expectTabledLayout(l);
  // Any mix of case finds the same field.
  EXPECT_EQ(chkDepFileDef().searchFldName("Recon"), chkDepFileDef().searchFldName("RECON"));
  // GL_Journal is tabled in mixed case, unlike the GL_ names around it, so this covers a stored
  // name that is not all capitals, where the check above covers one that is. Both compare two
  // lookups with each other rather than with a fixed position, so they need no change when fields
  // move.
  EXPECT_EQ(trBankFileDef().searchFldName("gl_journal"), trBankFileDef().searchFldName("GL_Journal"));
}

}  // namespace
}  // namespace vr::test
