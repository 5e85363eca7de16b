// The accounts-payable cost link file "axp8cost": one record per billing
// transaction (a cost, AX_FILE 'C') that an accounts-payable invoice wrote,
// naming the client, the invoice's sequence number and the transaction's.
//
// The layout and the file class live in billing so that both sides reach
// them: billing removes a cost's links when the cost is deleted, accounts
// payable removes an invoice's links (and the costs still unbilled) when the
// invoice is deleted. A link is guarded by the record lock of its client in
// the billing client file the link file is opened over.
//
// Main thread only.
#pragma once

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

class ClientFileObj;

inline constexpr const char* kAPCostFileName = "axp8cost";
// Its name in version 14, which the conversion renames.
inline constexpr const char* kOldAPCostFileName = "p8axcost";

// Title "AP Cost Link"; fields CLIENT_ID, DATE, AMOUNT, INV_SEQNO, AX_FILE,
// AX_SEQNO (fixed part 44 bytes); indexes CLIENT_ID (duplicates),
// INV_SEQNO (duplicates), AX_FILE + AX_SEQNO (unique: one transaction links
// to at most one invoice).
class APCostFileDefObj : public FileDefObj {
 public:
  APCostFileDefObj();
  void addFieldsIndexes() override;
};
APCostFileDefObj& apCostFileDef();

class APCostRecObj : public CtRecObj {
 public:
  explicit APCostRecObj(FileDefObj* def) : CtRecObj(def) {}
  // The data layer's clearing, then CLIENT_ID empty, DATE today, AMOUNT 0.00.
  void initializeRecord() override;
};

class APCostFileObj : public CtFileObj {
 public:
  // Opens "axp8cost" over the billing client file (which must outlive this
  // object); the record is made unless a quiet open (0x2000) failed.
  APCostFileObj(ClientFileObj* client, int openFlags);
  ~APCostFileObj() override;
  APCostFileObj(const APCostFileObj&) = delete;
  APCostFileObj& operator=(const APCostFileObj&) = delete;

  // Whether the link's client is the client file's current record and that
  // record is locked.
  int isRecordLocked(int mode) override;

  ClientFileObj* clientFile() const { return client_; }
  bool opened() const { return opened_; }

 private:
  ClientFileObj* client_ = nullptr;
  bool opened_ = false;
};

}  // namespace vr
