// The layouts of the general ledger's eight c-tree files per client, and the
// version-14 journal layout the conversion reads old journals with.
//
// Every layout has the short record header (10 bytes), fields in the order
// added without gaps, and unnamed indexes numbered from 1 (index 0 is the
// record number). One static instance of each is what the file objects
// open their files with; the conversion makes instances of its own.
#pragma once

#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kGLAccountFile = "k5mstr";
inline constexpr const char* kGLJournalFile = "k5trans";
inline constexpr const char* kGLVerifFile = "k5verif";
inline constexpr const char* kGLDeptFile = "k5dept";
inline constexpr const char* kGLJrnlNameFile = "k5jrmstr";
inline constexpr const char* kGLDepositFile = "k5jnldep";
inline constexpr const char* kGLRecurFile = "k5recur";
inline constexpr const char* kGLAccrualFile = "k5accrul";

// "k5accrul", "Accrual Posting": 93 bytes.
class GLAccrualFileDefObj : public FileDefObj {
 public:
  GLAccrualFileDefObj();
  void addFieldsIndexes() override;
};

// "k5dept", "Department": 43 bytes.
class DeptFileDefObj : public FileDefObj {
 public:
  DeptFileDefObj();
  void addFieldsIndexes() override;
};

// "k5jnldep", "Deposit": 53 bytes.
class JrnlDepFileDefObj : public FileDefObj {
 public:
  JrnlDepFileDefObj();
  void addFieldsIndexes() override;
};

// "k5jrmstr", "Journal Master": 43 bytes.
class JrnlNameFileDefObj : public FileDefObj {
 public:
  JrnlNameFileDefObj();
  void addFieldsIndexes() override;
};

// "k5mstr", "KLD Account": 723 bytes; 36 month balances (three fiscal
// years, current first) and 24 month budgets.
class AccountFileDefObj : public FileDefObj {
 public:
  AccountFileDefObj();
  void addFieldsIndexes() override;
};

// "k5trans", "Journal": 138 bytes, ten indexes, the last two conditional.
class JournalFileDefObj : public FileDefObj {
 public:
  JournalFileDefObj();
  void addFieldsIndexes() override;
};

// The version-14 journal: RECEIPT_TYPE one character, so 137 bytes and every
// later field one byte lower.
class JournalFileDefObj14 : public JournalFileDefObj {
 public:
  void addFieldsIndexes() override;
};

// "k5verif", "Journal Verification": 148 bytes.
class JrnlVerifFileDefObj : public FileDefObj {
 public:
  JrnlVerifFileDefObj();
  void addFieldsIndexes() override;
};

// "k5recur", "Recurring Entry": 90 bytes.
class RecurFileDefObj : public FileDefObj {
 public:
  RecurFileDefObj();
  void addFieldsIndexes() override;
};

// The process's static instances.
GLAccrualFileDefObj& glAccrualFileDef();
DeptFileDefObj& deptFileDef();
JrnlDepFileDefObj& jrnlDepFileDef();
JrnlNameFileDefObj& jrnlNameFileDef();
AccountFileDefObj& accountFileDef();
JournalFileDefObj& journalFileDef();
JournalFileDefObj14& journalFileDef14();
JrnlVerifFileDefObj& jrnlVerifFileDef();
RecurFileDefObj& recurFileDef();

}  // namespace vr
