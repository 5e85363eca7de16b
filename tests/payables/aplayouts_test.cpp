// The accounts-payable layouts: every field's type, length, offset and
// label, the record lengths, the indexes, and the version-14 vendor layout.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "data/vrflddef.h"
#include "support/layouttable.h"
#include "payables/aplayouts.h"

namespace vr::test {
namespace {

using Field = TabledField;
using Layout = TabledLayout;

// These rows are shared by the invoice and the verification layouts, and each holds name, type,
// length, offset and label. The fields lie without gaps from offset 10: VENDOR is 8 bytes at 10,
// so REF_NUM starts at 18, and MISC_SEQNO, 4 bytes at 117, ends at 121. Both layouts put their own
// first field at 121, so a length changed here moves every later offset in this table and in both
// of them.
const std::vector<Field> kInvoiceHead = {
    {"VENDOR", 35, 8, 10, "Vendor"},
    {"REF_NUM", 22, 4, 18, "Reference Num"},
    {"VOUCHER", 15, 11, 22, "Voucher"},
    {"INVOICE", 15, 13, 33, "Invoice"},
    {"INV_DATE", 17, 4, 46, "Invoice Date"},
    {"DUE_DATE", 17, 4, 50, "Due Date"},
    {"INV_AMT", 12, 8, 54, "Invoice Amount"},
    {"DISC_AMT", 12, 8, 62, "Discount Amount"},
    {"DISC_DATE", 17, 4, 70, "Discount Date"},
    {"TAKE_DISC", 14, 1, 74, "Task Discount"},
    {"HOLD", 28, 1, 75, "Hold"},
    {"SAVE_PURGE", 28, 1, 76, "Save/Purge"},
    {"BANK", 21, 2, 77, "Bank Account"},
    {"CHECK_NUM", 22, 4, 79, "Check Number"},
    {"AMT_PAID", 12, 8, 83, "Amount Paid"},
    {"DATE_PAID", 17, 4, 91, "Date Paid"},
    {"AUTO_MANUAL", 28, 1, 95, "Auto/Manual"},
    {"UNPAID_POSTED", 14, 1, 96, "Unpaid Posted"},
    {"UNPAID_POST_DATE", 17, 4, 97, "Unpaid Post Date"},
    {"AMT_TO_PAY", 12, 8, 101, "Amount to Pay"},
    {"ORIG_AMT", 12, 8, 109, "Original Amount"},
    {"MISC_SEQNO", 22, 4, 117, "Misc Vendor SeqNo"},
};

// Joins a shared head and a layout's own rows into one field list. The first list is taken by
// value, so the copy grows and kInvoiceHead stays as it is for the next layout that uses it.
std::vector<Field> plus(std::vector<Field> a, const std::vector<Field>& b) {
  // The order matters: the rows of b must follow the head, because the table lists fields in the
  // order of their offsets.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the expected tables when the test runs, because each entry holds the address of a file
// definition obtained by a function call. An entry gives the name for failure messages, the
// definition, its description, the record length, the fields, the key fields of each index, and
// one flag per index in the same order.
std::vector<Layout> layouts() {
  // In each entry the last fixed field ends at the record length: the bank's GL_AP_ACCT is 8 bytes
  // at 55, which gives 63. The vendor's EMAIL_ADDRESS is the exception with offset -1. It takes no
  // room in the fixed part, so INACTIVE at 484 directly follows LAST_REF_NUM, 4 bytes at 480.
  // "Entry Order" in an index is not a row of the field tables. When a field is added, correct the
  // offsets after it and the record length together.
  return {
      {"bank", &apBankFileDef(), "Bank", 63,
       {{"BANK", 21, 2, 10, "Bank Account"},
        {"DESC", 15, 31, 12, "Description"},
        {"LAST_CHECK", 22, 4, 43, "Last Check Used"},
        {"GL_CASH_ACCT", 29, 8, 47, "KLD Cash Acct"},
        {"GL_AP_ACCT", 29, 8, 55, "KLD Accounts Payable Acct"}},
       {{"BANK"}},
       {false}},
      {"vendor", &vendorFileDef(), "Vendor", 486,
       {{"VENDOR", 35, 8, 10, "Vendor"},
        {"NAME", 15, 41, 18, "Vendor Name"},
        {"ALPHA_SEARCH", 15, 17, 59, "Alpha Search"},
        {"ADDR1", 15, 36, 76, "Address Line 1"},
        {"ADDR2", 15, 36, 112, "Address Line 2"},
        {"ADDR3", 15, 36, 148, "Address Line 3"},
        {"CITY", 15, 21, 184, "City"},
        {"STATE", 15, 4, 205, "State"},
        {"COUNTRY", 15, 21, 209, "Country"},
        {"ZIP", 15, 11, 230, "Zip Code"},
        {"CONTACT", 15, 26, 241, "Contact Name"},
        {"PHONE", 19, 26, 267, "Phone 1"},
        {"PHONE_EXT", 15, 6, 293, "Phone 1 ext"},
        {"FAX_PHONE", 19, 26, 299, "Phone 2"},
        {"FAX_PHONE_EXT", 15, 6, 325, "Phone 2 ext"},
        {"HOME_PHONE", 19, 26, 331, "Phone 3"},
        {"CELLULAR_PHONE", 19, 26, 357, "Phone 4"},
        {"VENDOR_ACCT", 15, 17, 383, "Vendor Account"},
        {"FED_ID", 15, 12, 400, "Federal ID"},
        {"DISC_PERC", 18, 8, 412, "Discount Percent"},
        {"MTD_PAID", 12, 8, 420, "MTD Paid"},
        {"YTD_PAID", 12, 8, 428, "YTD Paid"},
        {"TD_PAID", 12, 8, 436, "TD Paid"},
        {"MTD_DISC", 12, 8, 444, "MTD Disc"},
        {"YTD_DISC", 12, 8, 452, "YTD Disc"},
        {"TD_DISC", 12, 8, 460, "TD Disc"},
        {"1099_BOX", 15, 4, 468, "1099 Box"},
        {"ONE_CHECK", 14, 1, 472, "One Check Per Invoice"},
        {"MISC_VENDOR", 14, 1, 473, "Misc Vendor"},
        {"DISC_DAYS", 21, 2, 474, "Discount Days"},
        {"GRACE_PERIOD", 21, 2, 476, "Grace Period"},
        {"DUE_DAYS", 21, 2, 478, "Due Days"},
        {"LAST_REF_NUM", 22, 4, 480, "Last Reference Num"},
        {"EMAIL_ADDRESS", 20, 101, -1, "Email Address"},
        {"INACTIVE", 14, 1, 484, "Inactive"},
        {"CHECKS_TO_POST", 14, 1, 485, "Checks To Post"}},
       {{"VENDOR"}, {"ALPHA_SEARCH", "VENDOR"}},
       {false, false}},
      {"invoice", &invoiceFileDef(), "Invoice", 199,
       plus(kInvoiceHead, {{"USER_ID", 8, 9, 121, "User ID"},
                           {"CREATE_DATE", 17, 4, 130, "Creation Date"},
                           {"CREATE_TIME", 13, 4, 134, "Creation Time"},
                           {"DESC", 15, 61, 138, "Description"}}),
       {{"VENDOR", "REF_NUM"},
        {"BANK", "CHECK_NUM"},
        {"INVOICE", "INV_DATE"},
        {"VOUCHER", "INV_DATE"},
        {"VENDOR", "INVOICE"},
        {"BANK", "VENDOR", "CHECK_NUM"},
        {"DATE_PAID", "INV_DATE", "Entry Order"},
        {"CREATE_DATE", "CREATE_TIME"}},
       {false, true, true, true, true, true, false, true}},
      {"invoice distribution", &apInvGLFileDef(), "Invoice KLD Info", 40,
       {{"INV_SEQNO", 22, 4, 10, "Invoice SeqNo"},
        {"KLD_ACCT", 29, 8, 14, "KLD Account"},
        {"KLD_JRNL", 21, 2, 22, "KLD Journal"},
        {"KLD_AMT", 12, 8, 24, "KLD Amount"},
        {"ADJ_AMT", 12, 8, 32, "Disc Adjust Amount"}},
       {{"INV_SEQNO", "Entry Order"}},
       {true}},
      {"verification", &apVerifFileDef(), "Verification", 385,
       plus(kInvoiceHead, {{"DESC", 15, 61, 121, "Description"},
                           {"USER_ID", 8, 9, 182, "User ID"},
                           {"MODE", 28, 1, 191, "Mode"},
                           {"NAME", 15, 41, 192, "Misc. Vendor Name"},
                           {"ADDR1", 15, 36, 233, "Misc. Addr. Line 1"},
                           {"ADDR2", 15, 36, 269, "Misc. Addr. Line 2"},
                           {"ADDR3", 15, 36, 305, "Misc. Addr. Line 3"},
                           {"CITY", 15, 21, 341, "Misc. City"},
                           {"STATE", 15, 4, 362, "Misc. State"},
                           {"ZIP", 15, 11, 366, "Misc. Zip Code"},
                           {"INV_SEQNO", 22, 4, 377, "Invoice SeqNo"},
                           {"CREATE_DATE", 17, 4, 381, "Create Date"}}),
       {{"USER_ID", "Entry Order"}, {"USER_ID", "MODE", "Entry Order"}, {"USER_ID", "VENDOR", "REF_NUM", "MODE"}},
       {false, false, true}},
      {"recurring", &apRecurFileDef(), "Recurring Entry", 96,
       {{"VENDOR", 35, 8, 10, "Vendor"},
        {"DUE_DAY", 21, 2, 18, "Due Day"},
        {"AMT", 12, 8, 20, "Amount"},
        {"BANK", 21, 2, 28, "Bank Account"},
        {"HOLD", 28, 1, 30, "Hold"},
        {"LAST_POST_DATE", 17, 4, 31, "Last Post Date"},
        {"DESC", 15, 61, 35, "Description"}},
       {{"Entry Order"}, {"VENDOR"}},
       {false, true}},
      {"recurring distribution", &apRecurGLFileDef(), "Recurring Entry KLD", 32,
       {{"RECUR_SEQNO", 22, 4, 10, "Recurring SeqNo"},
        {"KLD_ACCT", 29, 8, 14, "KLD Account"},
        {"KLD_JRNL", 21, 2, 22, "KLD Journal"},
        {"KLD_AMT", 12, 8, 24, "KLD Amount"}},
       {{"RECUR_SEQNO", "Entry Order"}},
       {true}},
      {"voided checks", &apVoidChkFileDef(), "Voided Check", 58,
       {{"BANK", 21, 2, 10, "Bank Account"},
        {"CHECK_NUM", 22, 4, 12, "Check Number"},
        {"VENDOR", 35, 8, 16, "Vendor"},
        {"DATE", 17, 4, 24, "Date"},
        {"AMT", 12, 8, 28, "Amount"},
        {"INVOICE", 15, 13, 36, "Invoice"},
        {"USER_ID", 8, 9, 49, "User ID"}},
       {{"BANK", "CHECK_NUM"}, {"VENDOR", "BANK"}},
       {true, true}},
      {"misc vendor", &miscVendorFileDef(), "Misc. Vendor", 195,
       {{"NAME", 15, 41, 10, "Client Name"},
        {"ADDR1", 15, 36, 51, "Address Line 1"},
        {"ADDR2", 15, 36, 87, "Address Line 2"},
        {"ADDR3", 15, 36, 123, "Address Line 3"},
        {"CITY", 15, 21, 159, "City"},
        {"STATE", 15, 4, 180, "State"},
        {"ZIP", 15, 11, 184, "Zip Code"}},
       {{"Entry Order"}},
       {false}},
  };
}

// Runs the shared table comparison on every layout, then adds the checks that the tables have no
// column for: decimals, name lookup in another letter case, and unnamed indexes.
TEST(APLayoutsTest, FieldsOffsetsLabelsAndIndexesAreAsTabled) {
  for (const Layout& l : layouts()) {
    // The helper does the comparison with the table, and the function passed to it adds a check
    // that pairs a tabled row with the definition's own field object.
    expectTabledLayout(l, [](const TabledField& f, const FldDefObj& d) {
      // The decimals are not a column of the table. Type 12 fields must have 2, and so must
      // DISC_PERC, which is type 18 and therefore has to be picked out by name.
      if (f.type == 12 || std::string(f.name) == "DISC_PERC") EXPECT_EQ(d.decimals, 2);
    });
    // Names the layout in the failures of the checks below, which would otherwise not show which
    // turn of the loop they came from.
    SCOPED_TRACE(l.name);
    // Looked up without regard to case.
    std::string lower = l.fields.back().name;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Compares the returned pointers, so both spellings must lead to the same field object and not
    // just to one that looks alike. The last field of each layout serves as the sample, for
    // example "gl_ap_acct" against "GL_AP_ACCT" for the bank.
    EXPECT_EQ(l.def->searchFldName(lower), l.def->searchFldName(l.fields.back().name));
    // Indexes are numbered from 1, so the loop includes the count itself. The streamed number
    // tells which index had a name.
    for (int i = 1; i <= l.def->getIndexCount(); ++i) EXPECT_TRUE(l.def->getIndDef(i)->name.empty()) << i;
  }
}

// Checks the older vendor layout by its differences from the tabled one instead of by a full table
// of its own. The expected offsets can be worked out from the vendor rows above and the changed
// lengths.
TEST(APLayoutsTest, Version14VendorLayout) {
  VendorFileDefObj14& old = vendorFileDef14();
  // This layout does not go through expectTabledLayout, so the test makes the initialising call
  // itself before it reads anything from the definition.
  old.staticFileInit();
  EXPECT_EQ(old.getDescription(), "Vendor");
  // The vendor table above has 36 rows, and one fewer gives 35. A wrong count ends the test here,
  // before the single fields are looked up.
  ASSERT_EQ(old.getFldCount(), 35);  // the version-15 fields without CHECKS_TO_POST
  EXPECT_EQ(old.searchFldName("CHECKS_TO_POST"), nullptr);
  // Each of the two extensions is one byte shorter than the 6 of the tabled layout. Together they
  // move the fields behind them down by two, so 1099_BOX lies at 466 and not at 468.
  EXPECT_EQ(old.getFldLen("PHONE_EXT"), 5);
  EXPECT_EQ(old.getFldLen("FAX_PHONE_EXT"), 5);
  EXPECT_EQ(old.searchFldName("1099_BOX")->type, FT_CHARACTER);
  // One byte here against 4 in the tabled layout, so the fields behind it lie 5 bytes lower than
  // there: 2 from the extensions and 3 from this one.
  EXPECT_EQ(old.getFldLen("1099_BOX"), 1);
  EXPECT_EQ(old.searchFldName("EMAIL_ADDRESS")->type, FT_ALPHA);
  EXPECT_EQ(old.getFldLen("EMAIL_ADDRESS"), 101);
  EXPECT_EQ(old.searchFldName("INACTIVE")->label, "Inactive");
  // In the fixed part now: the e-mail after LAST_REF_NUM, then INACTIVE.
  EXPECT_EQ(old.getFldOffset("1099_BOX"), 466);
  // LAST_REF_NUM is at 480 in the tabled layout and 5 lower here, at 475. Its 4 bytes end at 479,
  // where the e-mail begins.
  EXPECT_EQ(old.getFldOffset("EMAIL_ADDRESS"), 479);
  // The e-mail takes its full 101 bytes inside the record here: 479 + 101 = 580.
  EXPECT_EQ(old.getFldOffset("INACTIVE"), 580);
  // INACTIVE is one byte at 580 and the last field, which gives 581. The tabled record is shorter,
  // 486, although it has a field more, because its e-mail is outside the fixed part.
  EXPECT_EQ(old.getRecLen(), 581);
  EXPECT_EQ(old.getIndexCount(), 2);
}

}  // namespace
}  // namespace vr::test
