// The billing files whose records belong to a client, or to a ledger record
// of a client. They share one pattern (XBDepFileObj): the owner file (the
// client file, the ledger file, or for the allocation files another billing
// file), locks through the owning client record, the steps through one
// client's or one ledger record's records, and the invalid-record check.
//
//   client-owned: ledger "axledger", fee rates "axclrate", cost rates
//     "axcostrt", timekeeper allocation rules "axemplra", client trust links
//     "axf6clnt", bill-to "axbillto", task budgets "axtbbudg", custom fields
//     "axclntct", pre-bill tracking "axstrack", split fees "axsplit";
//   ledger-owned: ledger allocations "axldgal", statement detail "axstmtdt",
//     statement detail allocations "axstdtal", ledger trust links "axf6ledg";
//   and the statement template layout "axstcode" (layout only).
//
// A dependent file object is only as good as its owner: the owner must stay
// open and outlive it. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "billing/xbfld.h"
#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"
#include "data/vrmemo.h"

namespace vr {

class ClientFileObj;
class LedgerFileObj;
class DateObject;

// ---- layouts ---------------------------------------------------------------------

#define XB_DEFCLASS(cls)                      \
  class cls : public FileDefObj {             \
   public:                                    \
    cls();                                    \
    void addFieldsIndexes() override;         \
  };                                          \
  cls& cls##Instance();
XB_DEFCLASS(LedgerFileDefObj)
XB_DEFCLASS(LedgerAllocFileDefObj)
XB_DEFCLASS(StmtDetailAllocFileDefObj)
XB_DEFCLASS(StmtDetailFileDefObj)
XB_DEFCLASS(ClntRateFileDefObj)
XB_DEFCLASS(CostRateFileDefObj)
XB_DEFCLASS(RATkRuleFileDefObj)
XB_DEFCLASS(ClientTrustFileDefObj)
XB_DEFCLASS(LedgerTrustFileDefObj)
XB_DEFCLASS(BilltoFileDefObj)
XB_DEFCLASS(TaskBudgetFileDefObj)
XB_DEFCLASS(ClntCustFileDefObj)
XB_DEFCLASS(StmtCodeFileDefObj)
XB_DEFCLASS(StmtTrackFileDefObj)
XB_DEFCLASS(SplitFileDefObj)
#undef XB_DEFCLASS

// ---- records -----------------------------------------------------------------------

class LedgerRecObj : public CtRecObj {
 public:
  explicit LedgerRecObj(FileDefObj* def) : CtRecObj(def) {}
  // RECORD_TYPE "S", STATEMENT_TYPE and PAYMENT_TYPE a blank.
  void initializeRecord() override;
  char statementType();
  int32_t referenceNumber();
  // Trust amounts by bank number 0..99 (not stored in the ledger record).
  double trustAmount[100] = {};
};

class LedgerAllocRecObj : public CtRecObj {
 public:
  explicit LedgerAllocRecObj(FileDefObj* def) : CtRecObj(def) {}
  void setMainRefNum(int32_t n);
  // An amount below the money tolerance is stored as 0.0.
  void setAmount(double amount);
  void setDate(const DateObject& date);
  // ALLOC_TYPE C/P/W (7), RECORD_TYPE 1, 1003, 1013, 1023..1026 (5),
  // APPLYTO_SEQNO >= 1 or -1 (5).
  int validateFld(const char* name, const char* value, std::string* message, int* result,
                  BaseFldObj* fld) override;
  // WIP_SW on needs ALLOC_TYPE "P".
  int validateRec(ErrListObj& errors) override;
};

class StmtDetailAllocRecObj : public CtRecObj {
 public:
  explicit StmtDetailAllocRecObj(FileDefObj* def) : CtRecObj(def) {}
  int validateFld(const char* name, const char* value, std::string* message, int* result,
                  BaseFldObj* fld) override;
  int validateRec(ErrListObj& errors) override;
};

class StmtDetailRecObj : public CtRecObj {
 public:
  explicit StmtDetailRecObj(FileDefObj* def) : CtRecObj(def) {}
  // RECORD_TYPE 1..999, 1003..1022 (5).
  int validateFld(const char* name, const char* value, std::string* message, int* result,
                  BaseFldObj* fld) override;
};

class RateRecObj : public CtRecObj {
 public:
  explicit RateRecObj(FileDefObj* def) : CtRecObj(def) {}
  // CLIENT_ID and SHARED_CLIENT_ID empty, SHARED_SWITCH off, RATE 0.
  void initializeRecord() override;
};

class RATkRuleRecObj : public CtRecObj {
 public:
  explicit RATkRuleRecObj(FileDefObj* def) : CtRecObj(def) {}
  // TK_DESIGNATOR "P".
  void initializeRecord() override;
  // TK_DESIGNATOR one of P, S, O (7).
  int validateFld(const char* name, const char* value, std::string* message, int* result,
                  BaseFldObj* fld) override;
  int validateRec(ErrListObj& errors) override;
};

using ClntRateRecObj = RateRecObj;
using CostRateRecObj = RateRecObj;

// Records whose defaults are the data layer's empty values (an empty client
// id, zero amounts): client trust, ledger trust, task budget.
class ClientTrustRecObj : public CtRecObj {
 public:
  explicit ClientTrustRecObj(FileDefObj* def) : CtRecObj(def) {}
};
using LedgerTrustRecObj = ClientTrustRecObj;
using TaskBudgetRecObj = ClientTrustRecObj;

class ClntCustRecObj : public CtRecObj {
 public:
  explicit ClntCustRecObj(FileDefObj* def) : CtRecObj(def) {}
  // An empty client id; FLD_TYPE 15 (Alpha).
  void initializeRecord() override;
};

class SplitRecObj : public CtRecObj {
 public:
  explicit SplitRecObj(FileDefObj* def) : CtRecObj(def) {}
  // Empty ids, MAIN_RECORD_SW 'M', percentages 0, remainder flags off.
  void initializeRecord() override;
};

class StmtTrackRecObj : public CtRecObj {
 public:
  explicit StmtTrackRecObj(FileDefObj* def) : CtRecObj(def) {}
  // CLIENT_ID the minimum client id of the format in force, switches off.
  void initializeRecord() override;
};

// ---- the dependent file base -----------------------------------------------------------

class XBDepFileObj : public CtFileObj {
 public:
  ~XBDepFileObj() override;

  // The records of the owning client's current record (set 0, index 1 key
  // prefix the client id); modes 0 first, 1 last, 2 next, 3 previous.
  int stepByClient(int mode);
  // The records of the owning ledger record: client id, (allocation files:
  // a one-byte 0 for WIP_SW off), REFERENCE_NUMBER.
  int stepByLedger(int mode);

  int lockRecord(int flags, int* result, int32_t seqNo) override;
  void unlockRecord(int arg) override;
  int isRecordLocked(int mode) override;
  // kind 1: 1 when the file takes part; kind 2: 1 when the current record's
  // client id is bad; kind 3: its line to log, 0; others 0.
  using CtFileObj::delBadData;
  int delBadData(int kind, std::FILE* log);

  // The client file whose record guards this file's records (the owner, or
  // the ledger owner's client file); null when there is none.
  ClientFileObj* guardingClient() const;
  CtFileObj* owner() const { return owner_; }
  bool opened() const { return opened_; }

 protected:
  enum class Owner { None, Client, Ledger, Other };
  struct FileDesc {
    FileDefObj* def;
    const char* file;
    int addFlags;        // CTF_VARLEN for layouts with a memo
    bool lockViaOwner;   // lock and unlock through the owning client record
    bool shortcut;       // isRecordLocked mode 2 answers yes at once
    const char* badLine; // the kind-3 line's file name; null: takes no part
    bool allocKey;       // stepByLedger adds the WIP_SW 0 byte
    const char* clientField;  // the field the bad-data check reads
  };
  XBDepFileObj(const FileDesc& desc, CtFileObj* owner, Owner kind, int openFlags);
  template <class Rec>
  void makeRecord(int openFlags) {
    if ((openFlags & CTF_QUIET) == 0 || opened_) recObj = new Rec(fileDef);
  }
  // addRecordPF; a refused add reports 1340 "Duplicate Key". 1 added.
  int addReported();
  // The rate files' shared-client rule on the selected index: the client's
  // first record, and the id whose rates apply (the shared client's when
  // the record says so, else the client's own) in target. False when the
  // client has no record.
  bool sharedRateTarget(const char* clientId, XBFld& clientFld, XBFld& sharedFld, XBFld& sharedIdFld,
                        char* target);

  FileDesc desc_;
  XBFld badId_;  // the field the invalid-record check reads
  CtFileObj* owner_ = nullptr;
  Owner ownerKind_ = Owner::None;
  bool opened_ = false;
};

// ---- client-owned files ------------------------------------------------------------------

class LedgerTrustFileObj;

class LedgerFileObj : public XBDepFileObj {
 public:
  LedgerFileObj(ClientFileObj* client, int openFlags);
  ~LedgerFileObj() override;
  LedgerRecObj* ledgerRec() const { return static_cast<LedgerRecObj*>(recObj); }
  ClientFileObj* clientFile() const;

  // 0 at once while the client's LEDG_REFERENCE_NUM is 0.
  int stepByClient(int mode);
  // Re-reads the client record: its LEDG_REFERENCE_NUM + 1.
  int32_t newRefNumber();
  // Locks the client (no re-read of this record), numbers the record, adds
  // it (1340 "Duplicate Key" when refused), stores the number in the client
  // and rewrites it, writes the trust links, unlocks. 1 added; 0 without an
  // owner, when the client cannot be locked, or when the add was refused.
  int addRecordPF() override;
  // addRecordPF; 0 reports 1340 "Unable to lock Client Record".
  virtual int addRecordChecked();
  void updateTrustInfo();
  // The trust links, and with the dependents switch the statement detail,
  // ledger allocation and statement detail allocation records, then the
  // ledger record.
  int deleteRecord() override;
  int isRecordLocked(int mode) override;

  // On when made: deleting a ledger record deletes its dependants too.
  int dependents = 1;

 private:
  LedgerTrustFileObj* trustFile();
  LedgerTrustFileObj* trust_ = nullptr;
};

class ClntRateFileObj : public XBDepFileObj {
 public:
  ClntRateFileObj(ClientFileObj* client, int openFlags);
  // The client's rate record for a timekeeper, or its shared client's when
  // the client's first rate record has SHARED_SWITCH on. 1 found.
  int searchRate(const char* clientId, int16_t timekeeper);
  bool positioned() const { return hasCurrentRecord(); }
};

class CostRateFileObj : public XBDepFileObj {
 public:
  CostRateFileObj(ClientFileObj* client, int openFlags);
  // By transaction code on index 1, or by activity (ignoring case) on index
  // 2; the index stays selected. The shared-client rule as for fee rates.
  int searchRate(const char* clientId, int16_t tcode);
  int searchRate(const char* clientId, const char* activity);
};

class RATkRuleFileObj : public XBDepFileObj {
 public:
  RATkRuleFileObj(ClientFileObj* client, int openFlags);
};

class ClientTrustFileObj : public XBDepFileObj {
 public:
  ClientTrustFileObj(ClientFileObj* client, int openFlags);
  // Deletes the client's links and writes one per bank whose amount is not
  // zero (banks 0..99).
  void rewrite(const std::string& clientId, const double* amounts, int banks);
};

class BilltoFileObj : public XBDepFileObj {
 public:
  BilltoFileObj(ClientFileObj* client, int openFlags);
  // Exact search on index 1; the previous index is selected again.
  int searchBillto(const char* clientId);
};

class TaskBudgetFileObj : public XBDepFileObj {
 public:
  TaskBudgetFileObj(ClientFileObj* client, int openFlags);
};

class ClntCustFileObj : public XBDepFileObj {
 public:
  ClntCustFileObj(ClientFileObj* client, int openFlags);
};

class StmtTrackFileObj : public XBDepFileObj {
 public:
  // Unless openFlags hold 0x1000, makes sure the dummy record exists.
  StmtTrackFileObj(ClientFileObj* client, int openFlags);
  void openDummyRecord();
  // 0 for an empty id; else the exact search on index 1.
  int searchClient(const char* clientId);
  int isRecordLocked(int mode) override;
  int32_t dummySeqNo = 0;
};

class SplitFileObj : public XBDepFileObj {
 public:
  SplitFileObj(ClientFileObj* client, int openFlags);
};

// ---- ledger-owned files ------------------------------------------------------------------

class LedgerAllocFileObj : public XBDepFileObj {
 public:
  LedgerAllocFileObj(LedgerFileObj* ledger, int openFlags);
  // Another owner (a payment file): the lock test is that file's.
  LedgerAllocFileObj(CtFileObj* other, int openFlags);
  // addRecordPF; a refused add reports 1340 "Duplicate Key".
  int addRecordChecked();
};

class StmtDetailAllocFileObj : public XBDepFileObj {
 public:
  StmtDetailAllocFileObj(LedgerFileObj* ledger, int openFlags);
  StmtDetailAllocFileObj(CtFileObj* other, int openFlags);
  int isValidRecord() override { return 1; }
};

class StmtDetailFileObj : public XBDepFileObj {
 public:
  StmtDetailFileObj(LedgerFileObj* ledger, int openFlags);
  int isValidRecord() override { return 1; }
};

class LedgerTrustFileObj : public XBDepFileObj {
 public:
  LedgerTrustFileObj(LedgerFileObj* ledger, int openFlags);
};

}  // namespace vr
