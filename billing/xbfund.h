// The client funds "axfund" (deposits and their applications, numbered per
// client from the client's FUND_REFERENCE_NUM) and their verification
// journal "axfndver". A processed fund record (STATUS 'U' or 's') is never
// made unprocessed and never deleted outside an always-valid file; a change
// of its amount marks the client's final statement changed.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "billing/xbdep.h"
#include "billing/xbver.h"

namespace vr {

class ClientFileObj;

class FundFileDefObj : public FileDefObj {
 public:
  FundFileDefObj();
  // Description: the client prompt + " Funds", or "Client Funds".
  void addFieldsIndexes() override;
};
class FundVerFileDefObj : public FileDefObj {
 public:
  FundVerFileDefObj();
  // Description: the client prompt + " Funds Verification", or "Client
  // Funds Verification".
  void addFieldsIndexes() override;
};
FundFileDefObj& fundFileDef();
FundVerFileDefObj& fundVerFileDef();

class FundRecObj : public CtRecObj {
 public:
  explicit FundRecObj(FileDefObj* def) : CtRecObj(def) {}
  // Empty client id, RECORD_TYPE 'P', FUND_APPLICATION 'L', today, amount
  // 0, STATUS 'P', USER_ID the current user, CREATE_DATE today, no time.
  void initializeRecord() override;
};

class FundVerFileObj : public VerFileObj {
 public:
  FundVerFileObj(ClientFileObj* client, int openFlags);
};

class FundFileObj : public XBDepFileObj {
 public:
  FundFileObj(ClientFileObj* client, int openFlags);
  ~FundFileObj() override;

  // Under the client lock: number, stamps (USER_ID when blank, CREATE_DATE
  // when 0, CREATE_TIME when unset), add, counter, 'A' verification. 1
  // added; 0 without a client file, when the client cannot be locked or the
  // add was refused (then nothing is numbered or journalled).
  int addRecordPF() override;
  // The processed rules, the final-statement mark, the rewrite, 'C' and 'O'
  // verification. 0 when nothing was written.
  int updateRecord(CtRecObj* rec = nullptr) override;
  int deleteRecord() override;
  int32_t newRefNumber();

  // Verification records on (the billing setting must be on as well).
  int verification = 1;

 private:
  void verify(char mode, CtRecObj& rec);
  FundRecObj* old_ = nullptr;
};

}  // namespace vr
