// The billing transaction files: fees "axfee", costs "axcost" and payments
// "axpymt", on one base (TranFileObj) that binds a transaction file to the
// billing client file. Locks on a transaction are taken on its client's
// record; a client's transactions are stepped with the client file's current
// record as the client; reference numbers come from the client's counters
// (FEE_, COST_, PYMT_REFERENCE_NUM).
//
// Billed transactions (HOLD exactly 's' or 'U') are never made unbilled and
// never deleted outside an always-valid file; a change to a billed
// transaction's amount (fees and costs: billing code and sales tax too) marks
// the client's final statement changed. Every add, change and delete leaves
// a verification record when the file's switch and the billing setting say
// so (xbver.h). Fees and costs mirror to the case-management fee and cost
// files through the partner interface (xbsync.h); payments are not mirrored.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "billing/xbsync.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

class ClientFileObj;
class ClntRateFileObj;
class CostRateFileObj;
class EmplFileObj;
class TcodeFileObj;
class VerFileObj;

inline constexpr const char* kFeeFileName = "axfee";
inline constexpr const char* kCostFileName = "axcost";
inline constexpr const char* kPymtFileName = "axpymt";

// ---- layouts ---------------------------------------------------------------------

class FeeFileDefObj : public FileDefObj {
 public:
  FeeFileDefObj();
  void addFieldsIndexes() override;
};
class CostFileDefObj : public FileDefObj {
 public:
  CostFileDefObj();
  void addFieldsIndexes() override;
};
class PymtFileDefObj : public FileDefObj {
 public:
  PymtFileDefObj();
  void addFieldsIndexes() override;
};
FeeFileDefObj& feeFileDef();
CostFileDefObj& costFileDef();
PymtFileDefObj& pymtFileDef();

// A transaction is billed when HOLD is exactly 's' or 'U'.
inline bool isBilledHold(char hold) { return hold == 's' || hold == 'U'; }

// ---- records ---------------------------------------------------------------------

class TranRecObj : public CtRecObj {
 public:
  explicit TranRecObj(FileDefObj* def) : CtRecObj(def) {}
  // The data layer's defaults; USER_ID the current user, CREATE_DATE today,
  // CREATE_TIME no time (addRecord stamps the time).
  void initializeRecord() override;
  // The DESCRIPTION memo as text.
  virtual void setDescription(const std::string& text) = 0;
  virtual std::string getDescription() = 0;

  std::string clientId();
  char hold();
  int32_t refNum();
  double amount();
};

class FeeRecObj : public TranRecObj {
 public:
  explicit FeeRecObj(FileDefObj* def) : TranRecObj(def) {}
  // Empty client id, the first timekeeper, today, amount 0, HOLD 'P',
  // SOURCE 'B', rate and hours 0.
  void initializeRecord() override;
  void setDescription(const std::string& text) override;
  std::string getDescription() override;
};

class CostRecObj : public TranRecObj {
 public:
  explicit CostRecObj(FileDefObj* def) : TranRecObj(def) {}
  // Empty client id, the first timekeeper, today, amount 0, HOLD 'P',
  // SOURCE 'B', EXPENSE_ADVANCE ' ', ORIGINAL_AMT 0.
  void initializeRecord() override;
  void setDescription(const std::string& text) override;
  std::string getDescription() override;
};

class PymtRecObj : public TranRecObj {
 public:
  explicit PymtRecObj(FileDefObj* def) : TranRecObj(def) {}
  // Empty client id, today, amount 0, HOLD 'P', SOURCE 'B', EXPENSE_ADVANCE
  // ' ', GL_RECEIPT_TYPE -1, GL_CHECK_NUM 0, GL_REF empty, TR_SEQNO 0.
  void initializeRecord() override;
  void setDescription(const std::string& text) override;
  std::string getDescription() override;
};

// ---- the transaction file base ------------------------------------------------------

class TranFileObj : public XBSyncFileObj {
 public:
  ~TranFileObj() override;

  // Locks the client's record of the transaction (seqNo != 0: the
  // transaction is read first; gone: result 4, answer 0).
  int lockRecord(int flags, int* result, int32_t seqNo) override;
  void unlockRecord(int arg) override;
  int isRecordLocked(int mode) override;
  // Stamps USER_ID when blank, CREATE_DATE when 0 and CREATE_TIME when it
  // holds no time, then adds and mirrors the record; a refused add reports
  // 1340 "Duplicate Key". 1 added.
  int addRecord() override;
  // Opens a client file of its own when none was given.
  void openPrimaryFileForSync() override;

  // The transactions of the client file's current client (set 0 on the
  // current index, which must begin with CLIENT_ID).
  int stepByClient(int mode);

  // A new transaction under the client lock: number, add, counter, 'A'
  // verification. 1 added; 0 without a client file, when the client cannot
  // be locked or when the add was refused (nothing numbered, no
  // verification).
  int addRecordPF() override;
  // The billed rules, the final-statement mark, the rewrite with its mirror,
  // 'C' and 'O' verification. 0 when nothing was written.
  int updateRecord(CtRecObj* rec = nullptr) override;
  // A billed transaction outside an always-valid file is refused (2005);
  // else verification 'D', what the file removes with the transaction, the
  // delete with its mirror.
  int deleteRecord() override;
  // addRecordPF; when the client could not be locked, 1340 "Unable to lock
  // Client Record" (a refused add was reported already).
  virtual int addChecked();

  int delBadData(int kind, std::FILE* log);
  using CtFileObj::delBadData;

  ClientFileObj* clientFile() const { return client_; }
  TranRecObj* tranRec() const { return static_cast<TranRecObj*>(recObj); }
  TranRecObj* oldRec() const { return oldRec_; }
  bool opened() const { return opened_; }
  // The transaction-code file, opened on first need.
  TcodeFileObj* tcodeFile();
  int32_t newRefNumber();

  // Verification records on (the billing setting must be on as well).
  int verification = 1;

 protected:
  struct Kind {
    const char* counterField;  // the client's counter of reference numbers
    const char* badLine;       // the bad-data line's file name
  };
  TranFileObj(ClientFileObj* client, const Kind& kind);
  // Whether a change of the stored copy old into the current record marks
  // the client's final statement changed.
  virtual bool finStmtChange(TranRecObj& old, TranRecObj& now);
  // Called before the rewrite of a change.
  virtual void beforeRewrite() {}
  // Removes what belongs to the current transaction before it is deleted.
  virtual void deleteDependents() {}
  // The billing setting of this file's verification.
  virtual bool verificationSetting() const = 0;
  virtual VerFileObj* newVerFile() = 0;
  void verify(char mode, TranRecObj& rec);

  ClientFileObj* client_ = nullptr;
  bool ownsClient_ = false;
  TcodeFileObj* tcode_ = nullptr;
  TranRecObj* oldRec_ = nullptr;
  Kind kind_;
  bool opened_ = false;
  bool lockRefused_ = false;
};

// ---- fees and costs (mirrored) ---------------------------------------------------------

class MirroredTranFileObj : public TranFileObj {
 public:
  // The partner record by MIRROR_SEQ_NO (or the key text's number); below 2:
  // none.
  int searchMirrorFile(int index, const char* key) override;
  // The partner's archived copy: index 2 of the partner with the archived
  // flag and the number; 1 when its Archived is "Y" and Mirror_Seq_No is the
  // text.
  int spcSrchMirrorFile(int index, const char* key) override;
  // The archive file (no client file), from which the catch-up reads the
  // change of an archived transaction; owned by the caller.
  CtFileObj* openArchFileForSync() override;
  // The billed side wins the direction; the description is copied trimmed
  // both ways; a billing destination is repaired (setInvalidFields).
  void moveMirrorFlds(CtRecObj* dest, CtRecObj* source) override;
  int newRecord(CtRecObj* source) override;
  void afterAddUpdate(CtRecObj* rec) override;
  void syncStepSetup() override { setIndex(0); }
  int getSyncKey(CtRecObj* rec, void* keyOut) override;
  std::string mirSrchKey() override;
  std::string mainKeyDesc() override;
  int isValidRecord() override;

  // Repairs the current record built from the partner record and writes the
  // repaired values back into it. 1 done, 0 the client is not in the billing
  // client file.
  virtual int setInvalidFields(CtRecObj* partner) = 0;

 protected:
  MirroredTranFileObj(ClientFileObj* client, const Kind& kind, const char* syncName, const char* descWord)
      : TranFileObj(client, kind), syncName_(syncName), descWord_(descWord) {}
  // Positions the client file on the client of clientId (stored form). 0
  // when it is not there.
  int positionClient(const std::string& clientId);
  const char* syncName_;
  const char* descWord_;
};

class FeeFileObj : public MirroredTranFileObj {
 public:
  FeeFileObj(ClientFileObj* client, int openFlags);
  ~FeeFileObj() override;
  FeeRecObj* feeRec() const { return static_cast<FeeRecObj*>(recObj); }
  void openMirrorFile(int index) override;
  // Types 4 and 6 are never mirrored.
  int syncFilter() override;
  // Rate and amount from the rate tables (rate code, client and timekeeper
  // rates, transaction code).
  void setFeeRateAmt();
  int setInvalidFields(CtRecObj* partner) override;

 protected:
  bool verificationSetting() const override;
  VerFileObj* newVerFile() override;

 private:
  ClntRateFileObj* rates_ = nullptr;
  EmplFileObj* empl_ = nullptr;
};

class CostFileObj : public MirroredTranFileObj {
 public:
  CostFileObj(ClientFileObj* client, int openFlags);
  ~CostFileObj() override;
  CostRecObj* costRec() const { return static_cast<CostRecObj*>(recObj); }
  void openMirrorFile(int index) override;
  // Type 4 is never mirrored.
  int syncFilter() override;
  int newRecord(CtRecObj* source) override;
  // Rate, amount and units from the rate tables.
  void setCostRateAmt();
  int setInvalidFields(CtRecObj* partner) override;
  // The QuickBooks link: nothing to break in this system.
  void qbBreakLink() {}

 protected:
  bool verificationSetting() const override;
  VerFileObj* newVerFile() override;
  void beforeRewrite() override;
  // The cost's accounts-payable links ('C' + sequence number) when accounts
  // payable is installed and SOURCE is 'A' in either case.
  void deleteDependents() override;

 private:
  CostRateFileObj* rates_ = nullptr;
};

class PymtFileObj : public TranFileObj {
 public:
  PymtFileObj(ClientFileObj* client, int openFlags);
  ~PymtFileObj() override;
  PymtRecObj* pymtRec() const { return static_cast<PymtRecObj*>(recObj); }

  // On when made: deleting a payment deletes its allocations.
  int allocations = 1;

 protected:
  bool verificationSetting() const override;
  VerFileObj* newVerFile() override;
  // Payments: only the amount matters.
  bool finStmtChange(TranRecObj& old, TranRecObj& now) override;
  // The payment's work-in-process allocations in both allocation files.
  void deleteDependents() override;
};

}  // namespace vr
