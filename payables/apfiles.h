// The accounts-payable file objects:
//
// APBankFileObj     "p8bank"; get1stAPBank, the default bank of new entries.
// VendorFileObj     "p8vendor": vendors; adding one takes its last reference
//                   number from its invoices, deleting one deletes its
//                   invoices and recurring entries.
// InvoiceFileObj    "p8invoic": invoices of the parent vendor file's current
//                   vendor. An invoice is locked through its vendor's record;
//                   its reference number comes from the vendor; adding and
//                   deleting leave verification records; deleting removes,
//                   with the billing link, its billing cost links and the
//                   linked costs not yet billed, its miscellaneous-vendor
//                   address and, with the ledger link, its distribution
//                   lines.
// APInvGLFileObj    "p8invgl", APRecurGLFileObj "p8recgl": distribution lines.
// APVerifFileObj    "p8verif": per user, the invoices added, changed and
//                   deleted.
// APRecurFileObj    "p8recur": recurring entries.
// MiscVendorFileObj "p8mscvnd": one-time vendors' addresses.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "ledgers/subledger.h"

namespace vr {

class ClientFileObj;

// Record field access shared by the accounts-payable records.
class APRecObj : public SubLedgerRecObj {
 public:
  using SubLedgerRecObj::SubLedgerRecObj;
};

// The bank number of the first "p8bank" record, 1 when there is none.
int16_t get1stAPBank();

class APBankFileObj : public CtFileObj {
 public:
  explicit APBankFileObj(int openFlags);
  ~APBankFileObj() override;
  bool opened() const { return opened_; }
  APRecObj* bankRec() const { return static_cast<APRecObj*>(recObj); }

 private:
  bool opened_ = false;
};

class VendorRecObj : public APRecObj {
 public:
  explicit VendorRecObj(FileDefObj* def) : APRecObj(def) {}
  // VENDOR 0, DISC_PERC 0, the six paid and discount totals 0.00.
  void initializeRecord() override;
};

class VendorFileObj : public CtFileObj {
 public:
  explicit VendorFileObj(int openFlags);
  ~VendorFileObj() override;
  bool opened() const { return opened_; }
  VendorRecObj* vendorRec() const { return static_cast<VendorRecObj*>(recObj); }

  // 1 when the vendor whose number equals vendor within the vendor-number
  // tolerance is the current record.
  int searchVendor(double vendor);
  // searchVendor for a number given as text.
  int searchMain(const char* key) override;
  // Adds the vendor, then (when its record can be locked) takes the last
  // reference number of its invoices that are not voided. 1 when added.
  int addRecordPF() override;
  // addRecordPF; a refusal reported as 1340 "Duplicate Key".
  virtual int addRecord();
  // Deletes the vendor's invoices that are not voided (without
  // verification records) and its recurring entries, then the vendor.
  int deleteRecord() override;
  using CtFileObj::delBadData;
  int delBadData(int kind, std::FILE* log);

 private:
  bool opened_ = false;
};

class InvoiceRecObj : public APRecObj {
 public:
  explicit InvoiceRecObj(FileDefObj* def) : APRecObj(def) {}
  // VENDOR 0, today's invoice date, no other dates, amounts 0.00, HOLD 'P',
  // SAVE_PURGE 'S', AUTO_MANUAL 'A', the first bank, CREATE_TIME cleared,
  // the miscellaneous-vendor texts emptied.
  void initializeRecord() override;
  void clearMiscTexts();
  bool miscTextsEmpty() const;

  // The miscellaneous vendor of the invoice (not part of the record): name,
  // address lines 1 to 3, city, state, zip code.
  enum { MISC_NAME, MISC_ADDR1, MISC_ADDR2, MISC_ADDR3, MISC_CITY, MISC_STATE, MISC_ZIP, MISC_TEXTS };
  std::string misc[MISC_TEXTS];
};

// The "p8mscvnd" field of each miscellaneous-vendor text.
extern const char* const kMiscFields[InvoiceRecObj::MISC_TEXTS];

class InvoiceFileObj : public OwnedFileObj<VendorFileObj> {
 public:
  // vendors: the parent vendor file (may be null: nothing is then added or
  // locked; with ownsOwner it is deleted with this file).
  InvoiceFileObj(VendorFileObj* vendors, int openFlags);
  ~InvoiceFileObj() override;
  bool opened() const { return opened_; }
  InvoiceRecObj* invoiceRec() const { return static_cast<InvoiceRecObj*>(recObj); }
  VendorFileObj* vendorFile() const { return owner_; }

  // Empties the miscellaneous-vendor texts after every read.
  void postRead(CtRecObj* rec) override;
  // Locks the vendor (a refusal answers 0, nothing written), takes the next
  // reference number, adds the invoice and its verification record. 1 when
  // the invoice was added; 0 when the vendor could not be locked or the file
  // refused the invoice ("Duplicate Key"; no verification record, the
  // vendor's counter may stay advanced).
  int addRecordPF() override;
  // addRecordPF; a vendor that could not be locked reported as 1340 "Unable
  // to lock Vendor Record".
  virtual int addRecord();
  // Marks the vendor's checks to post for a held invoice with a paid date,
  // then rewrites the invoice.
  virtual int updateInvoice();
  // With the billing link, the invoice's cost links (and the linked costs
  // not yet billed) of clients that can be locked; the invoice's trail
  // record, its miscellaneous address and (with the ledger link) its
  // distribution lines; then the invoice.
  int deleteRecord() override;
  // The invoice's lock is its vendor's record lock.
  int lockRecord(int flags, int* result, int32_t seqNo) override;
  using CtFileObj::delBadData;
  int delBadData(int kind, std::FILE* log);

  // The vendor's LAST_REF_NUM + 1 (the vendor found by the invoice's VENDOR).
  int32_t newRefNumber();
  // Steps the invoices of the vendor file's current vendor, passing voided
  // ones while skipVoided is on. 1 when one was read.
  int stepByVendor(int direction);
  // Stores the miscellaneous-vendor texts in "p8mscvnd" (MISC_SEQNO 0 when
  // they are all empty).
  void writeMiscAddress();

  bool writeVerification = true;
  // The billing client file a delete reaches the cost links through (not
  // owned; when null, the delete opens one for its own length).
  ClientFileObj* billingClients = nullptr;

 private:
  // Removes the current invoice's billing cost links and their costs.
  void deleteBillingLinks();
  bool opened_ = false;
  bool lockRefused_ = false;
};

class APInvGLFileObj : public CtFileObj {
 public:
  APInvGLFileObj(InvoiceFileObj* invoices, int openFlags);
  ~APInvGLFileObj() override;
  bool opened() const { return opened_; }
  APRecObj* lineRec() const { return static_cast<APRecObj*>(recObj); }
  // Locked when the line belongs to the invoice file's current invoice and
  // that invoice's vendor record is locked.
  int isRecordLocked(int mode) override;

 private:
  bool opened_ = false;
  InvoiceFileObj* invoices_ = nullptr;
};

class APVerifRecObj : public APRecObj {
 public:
  explicit APVerifRecObj(FileDefObj* def) : APRecObj(def) {}
  // The invoice's fields of the same name; the miscellaneous-vendor texts
  // when the invoice has a miscellaneous vendor.
  APVerifRecObj& operator=(InvoiceRecObj& invoice);
};

class APVerifFileObj : public TrailFileObj<APVerifRecObj> {
 public:
  explicit APVerifFileObj(int openFlags);
  APVerifRecObj* verifRec() const { return trailRec(); }

  using TrailFileObj::addRecord;
  // Fills the record from the invoice (and the vendor's name when it has no
  // miscellaneous vendor) and adds it; 'O' is written as 'C' without
  // description.
  int addRecord(char mode, InvoiceRecObj& invoice, CtRecObj* vendor);

 protected:
  // The entry is the vendor's reference number: VENDOR (within the
  // vendor-number tolerance); a deleted invoice's 'A' record is held 'D'
  // with no amounts.
  void addEntryKey(const APVerifRecObj& v) override;
  bool sameEntry(const APVerifRecObj& a, const APVerifRecObj& b) const override;
  void markDeleted(APVerifRecObj& addRec) override;
};

class APRecurRecObj : public APRecObj {
 public:
  explicit APRecurRecObj(FileDefObj* def) : APRecObj(def) {}
  // VENDOR 0, the first bank, HOLD 'N', AMT 0.00.
  void initializeRecord() override;
};

class APRecurFileObj : public CtFileObj {
 public:
  explicit APRecurFileObj(int openFlags);
  ~APRecurFileObj() override;
  bool opened() const { return opened_; }
  APRecurRecObj* recurRec() const { return static_cast<APRecurRecObj*>(recObj); }
  // With the ledger link, the entry's distribution lines first.
  int deleteRecord() override;
  using CtFileObj::delBadData;
  int delBadData(int kind, std::FILE* log);

 private:
  bool opened_ = false;
};

class APRecurGLFileObj : public CtFileObj {
 public:
  APRecurGLFileObj(APRecurFileObj* recur, int openFlags);
  ~APRecurGLFileObj() override;
  bool opened() const { return opened_; }
  APRecObj* lineRec() const { return static_cast<APRecObj*>(recObj); }
  int isRecordLocked(int mode) override;

 private:
  bool opened_ = false;
  APRecurFileObj* recur_ = nullptr;
};

class MiscVendorFileObj : public CtFileObj {
 public:
  explicit MiscVendorFileObj(int openFlags);
  ~MiscVendorFileObj() override;
  bool opened() const { return opened_; }
  APRecObj* miscRec() const { return static_cast<APRecObj*>(recObj); }

 private:
  bool opened_ = false;
};

}  // namespace vr
