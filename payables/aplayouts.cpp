/*
 * Describes the record layouts of the payables files: the fields with their names, titles, types
 * and lengths, and the indexes over them. Each constructor sets a description, and
 * addFieldsIndexes adds the fields first and then the indexes that name them. The file objects
 * pick an index by its place in this order, counted from 1, so inserting or moving one changes
 * what their searches find. Field names are just as binding, since records are read, copied and
 * compared by name. The accessor functions at the end hand out one shared definition per layout.
 */
#include "payables/aplayouts.h"

#include <initializer_list>

#include "core/vrtrace.h"
#include "data/vrflddef.h"

namespace vr {

namespace {

// The invoice fields the verification record shares, "VENDOR" to
// "MISC_SEQNO".
void invoiceHead(FileDefObj& d) {
  // Both layouts call this first, so the copy by field name carries the whole block from an
  // invoice to its verification record. A field added here enters both files. Text fields give a
  // length; the others pass 0 because their size follows from the type.
  d.addField("VENDOR", "Vendor", FT_PVX_VENDOR, 0);
  d.addField("REF_NUM", "Reference Num", FT_LONG, 0);
  d.addField("VOUCHER", "Voucher", FT_ALPHA, 11);
  d.addField("INVOICE", "Invoice", FT_ALPHA, 13);
  d.addField("INV_DATE", "Invoice Date", FT_DATE, 0);
  d.addField("DUE_DATE", "Due Date", FT_DATE, 0);
  d.addField("INV_AMT", "Invoice Amount", FT_MONEY, 0);
  d.addField("DISC_AMT", "Discount Amount", FT_MONEY, 0);
  d.addField("DISC_DATE", "Discount Date", FT_DATE, 0);
  d.addField("TAKE_DISC", "Task Discount", FT_BOOLEAN, 0);
  d.addField("HOLD", "Hold", FT_CHARACTER, 0);
  d.addField("SAVE_PURGE", "Save/Purge", FT_CHARACTER, 0);
  d.addField("BANK", "Bank Account", FT_SHORT, 0);
  d.addField("CHECK_NUM", "Check Number", FT_LONG, 0);
  d.addField("AMT_PAID", "Amount Paid", FT_MONEY, 0);
  d.addField("DATE_PAID", "Date Paid", FT_DATE, 0);
  d.addField("AUTO_MANUAL", "Auto/Manual", FT_CHARACTER, 0);
  d.addField("UNPAID_POSTED", "Unpaid Posted", FT_BOOLEAN, 0);
  d.addField("UNPAID_POST_DATE", "Unpaid Post Date", FT_DATE, 0);
  d.addField("AMT_TO_PAY", "Amount to Pay", FT_MONEY, 0);
  d.addField("ORIG_AMT", "Original Amount", FT_MONEY, 0);
  d.addField("MISC_SEQNO", "Misc Vendor SeqNo", FT_LONG, 0);
}

}  // namespace

APBankFileDefObj::APBankFileDefObj() { setDescription("Bank"); }

void APBankFileDefObj::addFieldsIndexes() {
  VR_TRACE("APBankFileDefObj::addFieldsIndexes");
  addField("BANK", "Bank Account", FT_SHORT, 0);
  addField("DESC", "Description", FT_ALPHA, 31);
  addField("LAST_CHECK", "Last Check Used", FT_LONG, 0);
  addField("GL_CASH_ACCT", "KLD Cash Acct", FT_KLD_ACCOUNT, 0);
  addField("GL_AP_ACCT", "KLD Accounts Payable Acct", FT_KLD_ACCOUNT, 0);
  // The single index orders the banks by number, which is the order get1stAPBank steps in.
  addIndexOver(false, {"BANK"});
}

VendorFileDefObj::VendorFileDefObj() { setDescription("Vendor"); }

void VendorFileDefObj::addFieldsIndexes() {
  VR_TRACE("VendorFileDefObj::addFieldsIndexes");
  addField("VENDOR", "Vendor", FT_PVX_VENDOR, 0);
  addField("NAME", "Vendor Name", FT_ALPHA, 41);
  addField("ALPHA_SEARCH", "Alpha Search", FT_ALPHA, 17);
  addField("ADDR1", "Address Line 1", FT_ALPHA, 36);
  addField("ADDR2", "Address Line 2", FT_ALPHA, 36);
  addField("ADDR3", "Address Line 3", FT_ALPHA, 36);
  addField("CITY", "City", FT_ALPHA, 21);
  addField("STATE", "State", FT_ALPHA, 4);
  addField("COUNTRY", "Country", FT_ALPHA, 21);
  addField("ZIP", "Zip Code", FT_ALPHA, 11);
  addField("CONTACT", "Contact Name", FT_ALPHA, 26);
  addField("PHONE", "Phone 1", FT_PHONE, 26);
  addField("PHONE_EXT", "Phone 1 ext", FT_ALPHA, 6);
  addField("FAX_PHONE", "Phone 2", FT_PHONE, 26);
  addField("FAX_PHONE_EXT", "Phone 2 ext", FT_ALPHA, 6);
  addField("HOME_PHONE", "Phone 3", FT_PHONE, 26);
  addField("CELLULAR_PHONE", "Phone 4", FT_PHONE, 26);
  addField("VENDOR_ACCT", "Vendor Account", FT_ALPHA, 17);
  addField("FED_ID", "Federal ID", FT_ALPHA, 12);
  addField("DISC_PERC", "Discount Percent", FT_NUMBER, 0);
  // addField takes no number of decimals, so it is set on the definition afterwards.
  if (FldDefObj* f = searchFldName("DISC_PERC")) f->decimals = 2;
  addField("MTD_PAID", "MTD Paid", FT_MONEY, 0);
  addField("YTD_PAID", "YTD Paid", FT_MONEY, 0);
  addField("TD_PAID", "TD Paid", FT_MONEY, 0);
  addField("MTD_DISC", "MTD Disc", FT_MONEY, 0);
  addField("YTD_DISC", "YTD Disc", FT_MONEY, 0);
  addField("TD_DISC", "TD Disc", FT_MONEY, 0);
  addField("1099_BOX", "1099 Box", FT_ALPHA, 4);
  addField("ONE_CHECK", "One Check Per Invoice", FT_BOOLEAN, 0);
  addField("MISC_VENDOR", "Misc Vendor", FT_BOOLEAN, 0);
  addField("DISC_DAYS", "Discount Days", FT_SHORT, 0);
  addField("GRACE_PERIOD", "Grace Period", FT_SHORT, 0);
  addField("DUE_DAYS", "Due Days", FT_SHORT, 0);
  addField("LAST_REF_NUM", "Last Reference Num", FT_LONG, 0);
  addField("EMAIL_ADDRESS", "Email Address", FT_EMAIL, 101);
  addField("INACTIVE", "Inactive", FT_BOOLEAN, 0);
  addField("CHECKS_TO_POST", "Checks To Post", FT_BOOLEAN, 0);
  // Index 1 serves searchVendor. Index 2 adds VENDOR behind the search text, so vendors sharing a
  // text still have distinct keys and sort by number.
  addIndexOver(false, {"VENDOR"});
  addIndexOver(false, {"ALPHA_SEARCH", "VENDOR"});
}

// Builds the other vendor layout as a set of differences from VendorFileDefObj: shorter phone
// extensions, a one-character 1099 box, a plain-text email address and no CHECKS_TO_POST. The base
// call must come first, because the lookups below use their results without a null test. The two
// indexes it adds name just VENDOR and ALPHA_SEARCH, which stay as they are.
void VendorFileDefObj14::addFieldsIndexes() {
  VR_TRACE("VendorFileDefObj14::addFieldsIndexes");
  VendorFileDefObj::addFieldsIndexes();
  searchFldName("PHONE_EXT")->length = 5;
  searchFldName("FAX_PHONE_EXT")->length = 5;
  FldDefObj* box = searchFldName("1099_BOX");
  box->type = FT_CHARACTER;
  // Has to follow the change of type, so that the field's fixed attributes are set for
  // FT_CHARACTER and not for the text type it had before.
  box->setConstFldAttribs();
  // These are the last three fields of the base layout. Removing them and adding two back keeps
  // EMAIL_ADDRESS and INACTIVE directly behind LAST_REF_NUM, in the same order as before.
  delField("EMAIL_ADDRESS");
  delField("INACTIVE");
  delField("CHECKS_TO_POST");
  addField("EMAIL_ADDRESS", "Email Address", FT_ALPHA, 101);
  addField("INACTIVE", "Inactive", FT_BOOLEAN, 0);
}

InvoiceFileDefObj::InvoiceFileDefObj() { setDescription("Invoice"); }

void InvoiceFileDefObj::addFieldsIndexes() {
  VR_TRACE("InvoiceFileDefObj::addFieldsIndexes");
  invoiceHead(*this);
  // InvoiceFileObj::addRecordPF fills the user and the creation date and time when the caller left
  // them unset.
  addField("USER_ID", "User ID", FT_USER, 0);
  addField("CREATE_DATE", "Creation Date", FT_DATE, 0);
  addField("CREATE_TIME", "Creation Time", FT_TIME, 0);
  addField("DESC", "Description", FT_ALPHA, 61);
  // Index 1 is the one stepByVendor uses. With REF_NUM behind VENDOR, the last entry of a vendor
  // carries its highest reference number, from which a re-added vendor's counter is restored.
  addIndexOver(false, {"VENDOR", "REF_NUM"});
  addIndexOver(true, {"BANK", "CHECK_NUM"});
  addIndexOver(true, {"INVOICE", "INV_DATE"});
  addIndexOver(true, {"VOUCHER", "INV_DATE"});
  addIndexOver(true, {"VENDOR", "INVOICE"});
  addIndexOver(true, {"BANK", "VENDOR", "CHECK_NUM"});
  // The entry order as last part separates invoices that share both dates.
  addIndexOver(false, {"DATE_PAID", "INV_DATE", kEntryOrder});
  addIndexOver(true, {"CREATE_DATE", "CREATE_TIME"});
}

APInvGLFileDefObj::APInvGLFileDefObj() { setDescription("Invoice KLD Info"); }

void APInvGLFileDefObj::addFieldsIndexes() {
  VR_TRACE("APInvGLFileDefObj::addFieldsIndexes");
  addField("INV_SEQNO", "Invoice SeqNo", FT_LONG, 0);
  addField("KLD_ACCT", "KLD Account", FT_KLD_ACCOUNT, 0);
  addField("KLD_JRNL", "KLD Journal", FT_SHORT, 0);
  addField("KLD_AMT", "KLD Amount", FT_MONEY, 0);
  addField("ADJ_AMT", "Disc Adjust Amount", FT_MONEY, 0);
  // INV_SEQNO leads the key so that deleteLines can find an invoice's lines by that number alone;
  // the entry order behind it keeps them in the order they were added.
  addIndexOver(true, {"INV_SEQNO", kEntryOrder});
}

APVerifFileDefObj::APVerifFileDefObj() { setDescription("Verification"); }

void APVerifFileDefObj::addFieldsIndexes() {
  VR_TRACE("APVerifFileDefObj::addFieldsIndexes");
  invoiceHead(*this);
  addField("DESC", "Description", FT_ALPHA, 61);
  // Shares its name with the invoice's field and is therefore copied too;
  // APVerifFileObj::addRecord overwrites it with the current user.
  addField("USER_ID", "User ID", FT_USER, 0);
  addField("MODE", "Mode", FT_CHARACTER, 0);
  // NAME to ZIP repeat the names in kMiscFields and the lengths of the miscellaneous-vendor file,
  // so an address fits both records alike. Change them together.
  addField("NAME", "Misc. Vendor Name", FT_ALPHA, 41);
  addField("ADDR1", "Misc. Addr. Line 1", FT_ALPHA, 36);
  addField("ADDR2", "Misc. Addr. Line 2", FT_ALPHA, 36);
  addField("ADDR3", "Misc. Addr. Line 3", FT_ALPHA, 36);
  addField("CITY", "Misc. City", FT_ALPHA, 21);
  addField("STATE", "Misc. State", FT_ALPHA, 4);
  addField("ZIP", "Misc. Zip Code", FT_ALPHA, 11);
  addField("INV_SEQNO", "Invoice SeqNo", FT_LONG, 0);
  addField("CREATE_DATE", "Create Date", FT_DATE, 0);
  // Every index starts with USER_ID, which keeps one user's entries together. The third finds an
  // entry by vendor, reference number and mode; addEntryKey supplies the VENDOR part.
  addIndexOver(false, {"USER_ID", kEntryOrder});
  addIndexOver(false, {"USER_ID", "MODE", kEntryOrder});
  addIndexOver(true, {"USER_ID", "VENDOR", "REF_NUM", "MODE"});
}

APRecurFileDefObj::APRecurFileDefObj() { setDescription("Recurring Entry"); }

void APRecurFileDefObj::addFieldsIndexes() {
  VR_TRACE("APRecurFileDefObj::addFieldsIndexes");
  addField("VENDOR", "Vendor", FT_PVX_VENDOR, 0);
  addField("DUE_DAY", "Due Day", FT_SHORT, 0);
  addField("AMT", "Amount", FT_MONEY, 0);
  addField("BANK", "Bank Account", FT_SHORT, 0);
  addField("HOLD", "Hold", FT_CHARACTER, 0);
  addField("LAST_POST_DATE", "Last Post Date", FT_DATE, 0);
  addField("DESC", "Description", FT_ALPHA, 61);
  // The entry-order index comes first, so VENDOR is index 2. VendorFileObj::deleteRecord selects
  // it by that number.
  addIndexOver(false, {kEntryOrder});
  addIndexOver(true, {"VENDOR"});
}

APRecurGLFileDefObj::APRecurGLFileDefObj() { setDescription("Recurring Entry KLD"); }

void APRecurGLFileDefObj::addFieldsIndexes() {
  VR_TRACE("APRecurGLFileDefObj::addFieldsIndexes");
  addField("RECUR_SEQNO", "Recurring SeqNo", FT_LONG, 0);
  addField("KLD_ACCT", "KLD Account", FT_KLD_ACCOUNT, 0);
  addField("KLD_JRNL", "KLD Journal", FT_SHORT, 0);
  addField("KLD_AMT", "KLD Amount", FT_MONEY, 0);
  // Built like the index of the invoice lines, with the owner's number in front, which lets
  // deleteLines work on both files with the same key.
  addIndexOver(true, {"RECUR_SEQNO", kEntryOrder});
}

APVoidChkFileDefObj::APVoidChkFileDefObj() { setDescription("Voided Check"); }

void APVoidChkFileDefObj::addFieldsIndexes() {
  VR_TRACE("APVoidChkFileDefObj::addFieldsIndexes");
  addField("BANK", "Bank Account", FT_SHORT, 0);
  addField("CHECK_NUM", "Check Number", FT_LONG, 0);
  addField("VENDOR", "Vendor", FT_PVX_VENDOR, 0);
  addField("DATE", "Date", FT_DATE, 0);
  addField("AMT", "Amount", FT_MONEY, 0);
  addField("INVOICE", "Invoice", FT_ALPHA, 13);
  addField("USER_ID", "User ID", FT_USER, 0);
  // One index finds a check within its bank, the other groups a vendor's voided checks by bank.
  addIndexOver(true, {"BANK", "CHECK_NUM"});
  addIndexOver(true, {"VENDOR", "BANK"});
}

MiscVendorFileDefObj::MiscVendorFileDefObj() { setDescription("Misc. Vendor"); }

void MiscVendorFileDefObj::addFieldsIndexes() {
  VR_TRACE("MiscVendorFileDefObj::addFieldsIndexes");
  addField("NAME", "Client Name", FT_ALPHA, 41);
  addField("ADDR1", "Address Line 1", FT_ALPHA, 36);
  addField("ADDR2", "Address Line 2", FT_ALPHA, 36);
  addField("ADDR3", "Address Line 3", FT_ALPHA, 36);
  addField("CITY", "City", FT_ALPHA, 21);
  addField("STATE", "State", FT_ALPHA, 4);
  addField("ZIP", "Zip Code", FT_ALPHA, 11);
  // No index covers the name or address. A record is reached through its sequence number, which
  // the invoice keeps in MISC_SEQNO.
  addIndexOver(false, {kEntryOrder});
}

// Each accessor builds its definition on the first call and returns the same object from then on,
// for the life of the program. File objects hold its address, so it must not be a temporary, and a
// change made through one reference is seen by all users of that layout.
#define VR_STATIC_DEF(Type, name) \
  Type& name() {                  \
    static Type def;              \
    return def;                   \
  }
VR_STATIC_DEF(APBankFileDefObj, apBankFileDef)
VR_STATIC_DEF(VendorFileDefObj, vendorFileDef)
VR_STATIC_DEF(VendorFileDefObj14, vendorFileDef14)
VR_STATIC_DEF(InvoiceFileDefObj, invoiceFileDef)
VR_STATIC_DEF(APInvGLFileDefObj, apInvGLFileDef)
VR_STATIC_DEF(APVerifFileDefObj, apVerifFileDef)
VR_STATIC_DEF(APRecurFileDefObj, apRecurFileDef)
VR_STATIC_DEF(APRecurGLFileDefObj, apRecurGLFileDef)
VR_STATIC_DEF(APVoidChkFileDefObj, apVoidChkFileDef)
VR_STATIC_DEF(MiscVendorFileDefObj, miscVendorFileDef)
#undef VR_STATIC_DEF

}  // namespace vr
