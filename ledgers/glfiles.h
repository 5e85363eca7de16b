// The ledger's c-tree file objects with rules of their own:
//
// GLFileObj      every ledger file: record locks are taken together with the
//                ledger lock "gllock.dat", ledger lock first.
// AccountFileObj "k5mstr": lookups, the edit merge of balances, deletes that
//                take the account's entries with them, and the posting rule.
// JournalFileObj "k5trans": adds, changes and deletes post their amounts to
//                the account balances, stamp batches and write the trail.
// JrnlVerifFileObj "k5verif": the trail of journal changes per user.
//
// Posting is all or nothing: every account a journal change posts to (the
// entry's account and, for income and expense accounts, the account of type
// "R") is found and locked before the entry is written; when one is missing
// or cannot be locked the change is refused with a message and nothing is
// written. Balances change only after the entry was written.
//
// Files live in the current client's folder (glClientPath). Main thread only.
#pragma once

#include <cstdio>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/vrctfile.h"
#include "data/vrctrec.h"

namespace vr {

class AccountFileObj;
struct GLEntryValues;

class GLFileObj : public CtFileObj {
 public:
  GLFileObj();
  ~GLFileObj() override;

  // The ledger lock, then the record lock; the ledger lock is given back
  // when the record lock fails.
  int lockEx(int flags, int32_t seqNo) override;
  // The record lock, then the ledger lock.
  void unlockEx(int arg) override;
  // Only while this process holds the ledger lock (kind 2 always asks).
  int isRecordLocked(int kind) override;

  // The bad-record check's questions: kind 1, whether the file takes part
  // (yes); kind 2, whether the current record is bad (its ACCT is not a
  // valid account number); kind 3, the deletion's line written to log
  // (yes). Any other kind, or a file without a name for the line: no.
  using CtFileObj::delBadData;
  int delBadData(int kind, std::FILE* log);

 protected:
  // "Account" or "Journal", for the deletion's line; null: the file takes
  // no part in the check.
  virtual const char* badDataFileName() const { return nullptr; }
};

// ---- accounts ----

class AccountRecObj : public CtRecObj {
 public:
  explicit AccountRecObj(FileDefObj* def) : CtRecObj(def) {}
  // Everything after the record header; the own header stays.
  AccountRecObj& operator=(const AccountRecObj& other);
  // ACCT 0, TYPE "A", PRINT_TYPE "D", BAL_TYPE "D", PRINT on, REPORT_OPT
  // "B", UNDERSCORE "N", PAGE_CTRL "0", balances and budgets 0.
  void initializeRecord() override;

  double acct() const;
  void acct(double v);
  char charField(const char* name) const;
  void charField(const char* name, char c);
  // BALANCE1 .. BALANCE36 (n from 1).
  double balance(int n) const;
  void balance(int n, double v);
  double money(const char* name) const;
  void money(const char* name, double v);
};

class AccountFileObj : public GLFileObj {
 public:
  // "k5mstr" in glClientPath with the static account layout.
  explicit AccountFileObj(int openFlags = 0);
  ~AccountFileObj() override;
  const char* badDataFileName() const override { return "Account"; }
  bool opened() const { return opened_; }
  AccountRecObj* acctRec() const { return static_cast<AccountRecObj*>(recObj); }
  // Posts one entry to its account's balances (add false: takes it back).
  // rec is the account's record; the rule alone, no file access.
  static void updateAcctBals(AccountRecObj& rec, const GLEntryValues& entry, bool add);
  AccountRecObj* beforeImage() const { return before_.get(); }

  // 1 when the account (number through the account format) was found and
  // made current; else the search's other result or 0.
  int searchAcct(double account);
  int readSeqNo(int32_t seqNo);
  // UNDERSCORE "N" unless PRINT_TYPE "T"; the add; an "R" account becomes
  // the retained account (context and log). 1 or 0.
  int addRecordPF() override;
  // Rewrites the user's edit: balances latest + edit - before-image (PRINT_
  // TYPE "D"), period totals from the latest record ("T"). 1 or 0.
  int updateEditRecord();
  // Rewrites the current record unchanged after re-reading it locked.
  int updateUnchanged();
  // Locks the account first, then deletes its journal entries (each taken
  // back and trailed) and the account. 1 or 0 (nothing deleted when the
  // account cannot be locked).
  int deleteRecord() override;

 private:
  bool opened_ = false;
  std::unique_ptr<AccountRecObj> before_;
};

// ---- journal ----

// The values of a journal entry the posting reads.
struct GLEntryValues {
  double acct = 0.0;
  double amt = 0.0;
  int32_t date = 0;
  char dbcr = 'D';
};

class JournalRecObj : public CtRecObj {
 public:
  explicit JournalRecObj(FileDefObj* def) : CtRecObj(def) {}
  // ACCT 0, DATE today, DBCR "D", SOURCE "B", AMT 0, TRANS_TYPE 0,
  // RECEIPT_TYPE -1, CREATE_TIME cleared.
  void initializeRecord() override;
  GLEntryValues values() const;
};

// The counter-posting of an income or expense entry to the "R" account.
void postToRetained(AccountRecObj& rec, const GLEntryValues& entry, bool add);

class JournalFileObj : public GLFileObj {
 public:
  // "k5trans" in glClientPath with the static journal layout (the
  // conversion passes 0x14400 and the file name it builds under).
  explicit JournalFileObj(int openFlags = 0, const std::string& fileName = "");
  ~JournalFileObj() override;
  const char* badDataFileName() const override { return "Journal"; }
  bool opened() const { return opened_; }
  JournalRecObj* jrnlRec() const { return static_cast<JournalRecObj*>(recObj); }

  // Adds the current record: accounts locked, stamps and batch, the add,
  // then the posting and the trail. 1, or 0 when refused (nothing changed).
  int addRecord();
  // Rewrites the current record (the edit): the stored entry is taken back
  // and the edit posted unless date, side, account and amount are the same.
  int updateEntry();
  // Deletes the current record and takes it back from the balances.
  int deleteRecord() override;

  // The account file whose current record this process holds locked (an
  // account delete in progress): postings to it go through it.
  void setHeldAccount(AccountFileObj* held) { held_ = held; }

  bool writeVerification = true;
  int32_t batchNo = -1;

 private:
  bool opened_ = false;
  AccountFileObj* held_ = nullptr;
};

// ---- verification trail ----

class JrnlVerifRecObj : public CtRecObj {
 public:
  explicit JrnlVerifRecObj(FileDefObj* def) : CtRecObj(def) {}
  // The fields of the same name, ACCT_NAME from the account file.
  JrnlVerifRecObj& operator=(JournalRecObj& entry);
};

class JrnlVerifFileObj : public GLFileObj {
 public:
  explicit JrnlVerifFileObj(int openFlags = 0);
  ~JrnlVerifFileObj() override;
  bool opened() const { return opened_; }
  JrnlVerifRecObj* verifRec() const { return static_cast<JrnlVerifRecObj*>(recObj); }

  // Fills the current record from the entry ('O' is stored as 'C') and
  // appends it.
  int addRecord(char mode, JournalRecObj& entry);
  // Appends the current record; for 'C' and 'D' the same user's 'A' record
  // of the entry follows the change.
  int addRecord(char mode);
  void buildSrchKey();
  bool isAddRec();
  void modifyAddRec(char mode);

 private:
  bool opened_ = false;
  std::unique_ptr<JrnlVerifRecObj> saved_;
};

}  // namespace vr
