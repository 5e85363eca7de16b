// The layouts of the trust-accounting product's six c-tree files: the short
// record header (10 bytes), fields in the order added without gaps, the
// description memos in the variable part, unnamed indexes numbered from 1.
// One static instance of each is what the file objects open their files
// with; the conversion makes instances of its own.
#pragma once

#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kTRBankFile = "f6bank";
inline constexpr const char* kTRVoidChkFile = "f6chkvod";
inline constexpr const char* kTRMasterFile = "f6mstr";
inline constexpr const char* kTRPayeeFile = "f6payee";
inline constexpr const char* kTRTransFile = "f6trans";
inline constexpr const char* kTRVerifFile = "f6verif";

// "f6bank", "Bank": 651 bytes.
class BankFileDefObj : public FileDefObj {
 public:
  BankFileDefObj();
  void addFieldsIndexes() override;
};

// "f6chkvod", "Voided Check": 54 bytes.
class VoidChkFileDefObj : public FileDefObj {
 public:
  VoidChkFileDefObj();
  void addFieldsIndexes() override;
};

// "f6mstr", "Trust Master": 112 bytes, one record per client and bank.
class MasterFileDefObj : public FileDefObj {
 public:
  MasterFileDefObj();
  void addFieldsIndexes() override;
};

// "f6payee", "Payee": 167 bytes.
class PayeeFileDefObj : public FileDefObj {
 public:
  PayeeFileDefObj();
  void addFieldsIndexes() override;
};

// "f6trans", "Transaction": 320 bytes and the description memo.
class ChkDepFileDefObj : public FileDefObj {
 public:
  ChkDepFileDefObj();
  void addFieldsIndexes() override;
};

// "f6verif", "Transaction Verification": 382 bytes and the description memo.
class ChkDepVerFileDefObj : public FileDefObj {
 public:
  ChkDepVerFileDefObj();
  void addFieldsIndexes() override;
};

BankFileDefObj& trBankFileDef();
VoidChkFileDefObj& trVoidChkFileDef();
MasterFileDefObj& masterFileDef();
PayeeFileDefObj& payeeFileDef();
ChkDepFileDefObj& chkDepFileDef();
ChkDepVerFileDefObj& chkDepVerFileDef();

}  // namespace vr
