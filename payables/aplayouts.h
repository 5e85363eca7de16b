// The layouts of the accounts-payable product's c-tree files in the data
// folder (the link file "axp8cost" is billing's). Every layout has the short
// record header (10 bytes), fields in the order added without gaps, the
// vendor's e-mail field in the variable part, and unnamed indexes numbered
// from 1. One static instance of each is what the file objects open their
// files with; the conversion makes instances of its own.
#pragma once

#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kAPBankFile = "p8bank";
inline constexpr const char* kAPVendorFile = "p8vendor";
inline constexpr const char* kAPInvoiceFile = "p8invoic";
inline constexpr const char* kAPInvGLFile = "p8invgl";
inline constexpr const char* kAPVerifFile = "p8verif";
inline constexpr const char* kAPRecurFile = "p8recur";
inline constexpr const char* kAPRecurGLFile = "p8recgl";
inline constexpr const char* kAPVoidChkFile = "p8chkvod";
inline constexpr const char* kAPMiscVendorFile = "p8mscvnd";

// "p8bank", "Bank": 63 bytes.
class APBankFileDefObj : public FileDefObj {
 public:
  APBankFileDefObj();
  void addFieldsIndexes() override;
};

// "p8vendor", "Vendor": 486 bytes and the e-mail address.
class VendorFileDefObj : public FileDefObj {
 public:
  VendorFileDefObj();
  void addFieldsIndexes() override;
};

// The version-14 vendor layout: phone extensions of 5, a one-character 1099
// box, the e-mail address a fixed 101-byte text, no "CHECKS_TO_POST".
class VendorFileDefObj14 : public VendorFileDefObj {
 public:
  void addFieldsIndexes() override;
};

// "p8invoic", "Invoice": 199 bytes.
class InvoiceFileDefObj : public FileDefObj {
 public:
  InvoiceFileDefObj();
  void addFieldsIndexes() override;
};

// "p8invgl", "Invoice KLD Info": 40 bytes.
class APInvGLFileDefObj : public FileDefObj {
 public:
  APInvGLFileDefObj();
  void addFieldsIndexes() override;
};

// "p8verif", "Verification": 385 bytes.
class APVerifFileDefObj : public FileDefObj {
 public:
  APVerifFileDefObj();
  void addFieldsIndexes() override;
};

// "p8recur", "Recurring Entry": 96 bytes.
class APRecurFileDefObj : public FileDefObj {
 public:
  APRecurFileDefObj();
  void addFieldsIndexes() override;
};

// "p8recgl", "Recurring Entry KLD": 32 bytes.
class APRecurGLFileDefObj : public FileDefObj {
 public:
  APRecurGLFileDefObj();
  void addFieldsIndexes() override;
};

// "p8chkvod", "Voided Check": 58 bytes.
class APVoidChkFileDefObj : public FileDefObj {
 public:
  APVoidChkFileDefObj();
  void addFieldsIndexes() override;
};

// "p8mscvnd", "Misc. Vendor": 195 bytes.
class MiscVendorFileDefObj : public FileDefObj {
 public:
  MiscVendorFileDefObj();
  void addFieldsIndexes() override;
};

// The process's static instances.
APBankFileDefObj& apBankFileDef();
VendorFileDefObj& vendorFileDef();
VendorFileDefObj14& vendorFileDef14();
InvoiceFileDefObj& invoiceFileDef();
APInvGLFileDefObj& apInvGLFileDef();
APVerifFileDefObj& apVerifFileDef();
APRecurFileDefObj& apRecurFileDef();
APRecurGLFileDefObj& apRecurGLFileDef();
APVoidChkFileDefObj& apVoidChkFileDef();
MiscVendorFileDefObj& miscVendorFileDef();

}  // namespace vr
