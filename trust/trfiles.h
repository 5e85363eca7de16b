// The trust files with rules of their own:
//
// BankFileObj      "f6bank": the bank accounts with their current balance and
//                  last check number.
// MasterFileObj    "f6mstr": one trust account per client and bank; adding
//                  one creates or refreshes the client's billing record,
//                  deleting one deletes its transactions.
// ChkDepFileObj    "f6trans": checks, deposits and other transactions. A
//                  transaction is locked through its account (the master
//                  record); a change or delete carries its amount into the
//                  account's and the bank's balances and the bank's last
//                  check number.
// ChkDepVerFileObj "f6verif": per user, the transactions added, changed and
//                  deleted.
//
// Balances are all or nothing: the account and the bank are locked before
// the transaction is written or deleted, a bank that cannot be locked
// refuses the change, and the balances change only after the transaction
// was written or deleted.
//
// startTrustLibrary installs what the data layer and billing ask of trust
// accounting (data/vrfsync.h): the alpha-search fix of a client's accounts
// and the "client has trust accounts" answer; both answer only while trust
// accounting is installed. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "ledgers/subledger.h"

namespace vr {

class ClientFileObj;
class ClientRecObj;

// MasterFileObj's open flag: no billing client file (the data layer's open
// does not see it).
inline constexpr int kMasterNoClientFile = 0x1000;

// Record field access shared by the trust records.
class TRRecObj : public SubLedgerRecObj {
 public:
  using SubLedgerRecObj::SubLedgerRecObj;
};

class BankRecObj : public TRRecObj {
 public:
  explicit BankRecObj(FileDefObj* def) : TRRecObj(def) {}
};

class MasterRecObj : public TRRecObj {
 public:
  explicit MasterRecObj(FileDefObj* def) : TRRecObj(def) {}
  // CASE_ID empty, DATE_OPEN today, RESP_ATTY the user's first timekeeper,
  // the amounts 0.00; the linked client record is initialised too.
  void initializeRecord() override;
  std::string caseId() const { return text("CASE_ID"); }
  ClientRecObj* linkedClient = nullptr;
};

class ChkDepRecObj : public TRRecObj {
 public:
  explicit ChkDepRecObj(FileDefObj* def) : TRRecObj(def) {}
  // A check dated today, saved, not reconciled, zero amounts, the current
  // user, created today.
  void initializeRecord() override;
  std::string caseId() const { return text("CASE_ID"); }
  std::string getDescription();
};

class ChkDepVerRecObj : public TRRecObj {
 public:
  explicit ChkDepVerRecObj(FileDefObj* def) : TRRecObj(def) {}
  // Cleared, then every field of the same name.
  ChkDepVerRecObj& operator=(CtRecObj& other);
};

class BankFileObj : public CtFileObj {
 public:
  explicit BankFileObj(int openFlags);
  ~BankFileObj() override;
  bool opened() const { return opened_; }
  BankRecObj* bankRec() const { return static_cast<BankRecObj*>(recObj); }
  // 1 when the bank is the current record.
  int searchBank(int16_t bank);
  double cachedBalance = 0.0;

 private:
  bool opened_ = false;
};

class MasterFileObj : public CtFileObj {
 public:
  explicit MasterFileObj(int openFlags);
  ~MasterFileObj() override;
  bool opened() const { return opened_; }
  MasterRecObj* masterRec() const { return static_cast<MasterRecObj*>(recObj); }
  ClientFileObj* clientFile() const { return clientFile_.get(); }

  // 1 when the client has a trust account (the first becomes current).
  int searchTrust(const std::string& clientId);
  // 1 when the client's account at bank is the current record.
  int searchTrustBank(const std::string& clientId, int16_t bank);
  // searchTrust for the text normalised to the client-number format.
  int searchMain(const char* key) override;
  // Adds the account; with a client file the client's billing record is
  // created or refreshed first. 1 added, 0 not.
  int addRecordPF() override;
  // addRecordPF; a failure reported as 1340 "Duplicate Key".
  virtual int addRecord();
  // Deletes the account's transactions (those the transaction file
  // refuses stay), the account, and the billing client when neither billing
  // nor case management is installed and no account of it is left.
  int deleteRecord() override;
  // Valid without a client file; otherwise the account's billing client's
  // validity and, with skipAttorneyCheck off for a user limited to a list
  // of timekeepers, a responsible attorney that billing knows.
  int isValidRecord() override;
  using CtFileObj::delBadData;
  int delBadData(int kind, std::FILE* log);

  double cachedBalance = 0.0;
  bool deleteTransactions = true;
  bool skipAttorneyCheck = true;

 private:
  void positionClient();
  bool opened_ = false;
  std::unique_ptr<ClientFileObj> clientFile_;
};

class ChkDepFileObj : public OwnedFileObj<MasterFileObj> {
 public:
  // master may be null (the conversion's target): such a file is not locked.
  // With ownsOwner it is deleted with this file.
  ChkDepFileObj(MasterFileObj* master, int openFlags);
  ~ChkDepFileObj() override;
  bool opened() const { return opened_; }
  ChkDepRecObj* transRec() const { return static_cast<ChkDepRecObj*>(recObj); }
  ChkDepRecObj* storedRec() const { return stored_.get(); }
  MasterFileObj* master() const { return owner_; }

  // Steps the current account's transactions (CASE_ID, BANK on index 1),
  // passing voided ones while skipVoided is on. 1 when one was read.
  int stepByTrust(int direction);
  // Locks the transaction's account (the master file's record); with a
  // sequence number the transaction is read first. 1 locked, 0 refused.
  int lockRecord(int flags, int* result, int32_t seqNo) override;
  // Rewrites the current transaction: refused (0) when the stored one is
  // gone or its assigned check number would change (2005), or when the
  // account or bank cannot be locked; balances follow the write.
  int updateRecord(CtRecObj* rec = nullptr) override;
  // Deletes the current transaction unless it is reconciled or a printed
  // check; balances follow the delete. 1 deleted, 0 not.
  int deleteRecord() override;
  // Carries the current transaction into the balances at once: 'C' the
  // change against the stored record, 'D' a delete, anything else the full
  // amount. 0 when the account or bank could not be locked.
  int updateBalances(char op);
  using CtFileObj::delBadData;
  int delBadData(int kind, std::FILE* log);

  bool writeVerification = true;

 private:
  struct Balances;
  bool lockBalances(Balances& b, char op);
  void applyBalances(Balances& b);
  void releaseBalances(Balances& b);

  bool opened_ = false;
  std::unique_ptr<ChkDepRecObj> stored_;
};

class ChkDepVerFileObj : public TrailFileObj<ChkDepVerRecObj> {
 public:
  explicit ChkDepVerFileObj(int openFlags);
  ChkDepVerRecObj* verRec() const { return trailRec(); }

  using TrailFileObj::addRecord;
  // Fills the current record from the transaction and its account's client
  // ('O' is written as a 'C' entry without description), then addRecord.
  int addRecord(char mode, ChkDepRecObj& trans, MasterFileObj* master);

 protected:
  // The entry is the account's reference number: CASE_ID (in any case) and
  // BANK; a deleted transaction's 'A' record is purged 'D' with no amount.
  void addEntryKey(const ChkDepVerRecObj& v) override;
  bool sameEntry(const ChkDepVerRecObj& a, const ChkDepVerRecObj& b) const override;
  void markDeleted(ChkDepVerRecObj& addRec) override;
};

// The hooks of data/vrfsync.h over the master file.
int trustFixAlphaSearch(const std::string& clientId, const std::string& alphaSearch);
int trustClientHasAccounts(const std::string& clientId);
// Installs both; runs by itself when the process starts.
void startTrustLibrary();

}  // namespace vr
