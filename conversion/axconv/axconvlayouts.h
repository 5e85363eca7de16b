// Billing layouts that only the conversion uses, and the version-14 layouts
// of the billing files that changed.
//
// Layouts converted as they stand (no file class of their own): the
// productivity totals (ProdFileDefObj: "axcatpr", "axemplpr";
// OptProdFileDefObj: "axcprod", "axtprod"), the billing log record, the
// QuickBooks payment links "axqbpymt", the billing frequencies "axbfreq",
// the statement notes "axstnote" and the six verification report layouts.
//
// Version-14 layouts: each runs its version-15 layout's addFieldsIndexes and
// then applies what version 14 had differently. A version-14 layout marked
// with the 10-byte record header lets the version-15 constructor switch the
// extended header on and switches it off again.
//
// Main thread only.
#pragma once

#include "billing/xbarch.h"
#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbcustom.h"
#include "billing/xbdep.h"
#include "billing/xbfund.h"
#include "billing/xbtran.h"
#include "data/vrfiledef.h"

namespace vr {

// ---- layouts converted as they stand ----------------------------------------------

class ProdFileDefObj : public FileDefObj {
 public:
  // isCategory: the category totals; otherwise the timekeeper totals.
  explicit ProdFileDefObj(bool isCategory) : isCategory_(isCategory) {}
  void addFieldsIndexes() override;
  bool isCategory() const { return isCategory_; }

 private:
  bool isCategory_;
};

class OptProdFileDefObj : public FileDefObj {
 public:
  // isCategory: timekeeper by category; otherwise timekeeper by tcode.
  explicit OptProdFileDefObj(bool isCategory) : isCategory_(isCategory) {}
  void addFieldsIndexes() override;
  bool isCategory() const { return isCategory_; }

 private:
  bool isCategory_;
};

class LogFileDefObj : public FileDefObj {
 public:
  void addFieldsIndexes() override;
};

class QBPymtFileDefObj : public FileDefObj {
 public:
  QBPymtFileDefObj() { setDescription("QuickBooks Pymt G/L"); }
  void addFieldsIndexes() override;
};

class BillFreqFileDefObj : public FileDefObj {
 public:
  BillFreqFileDefObj() { setDescription("Billing Frequency"); }
  void addFieldsIndexes() override;
};

class GlobalNoteFileDefObj : public FileDefObj {
 public:
  GlobalNoteFileDefObj() { setDescription("Statement Notes"); }
  void addFieldsIndexes() override;
};

// The verification report layouts: USER_ID, then the report's line.
class UpdStmtVerFileDefObj : public FileDefObj {
 public:
  // undo: the report of undone statement updates.
  explicit UpdStmtVerFileDefObj(int undo);
  void addFieldsIndexes() override;
};

class WrtOffVerFileDefObj : public FileDefObj {
 public:
  // reverse: the report of reversed write-offs.
  explicit WrtOffVerFileDefObj(int reverse);
  void addFieldsIndexes() override;
};

// The one-text-line reports.
class TextVerFileDefObj : public FileDefObj {
 public:
  void addFieldsIndexes() override;

 protected:
  TextVerFileDefObj(const char* description, int textLength);

 private:
  int textLength_;
};

class WrtUpDnVerFileDefObj : public TextVerFileDefObj {
 public:
  WrtUpDnVerFileDefObj() : TextVerFileDefObj("Write-Up/Down Verification", 133) {}
};
class FlatFeeVerFileDefObj : public TextVerFileDefObj {
 public:
  FlatFeeVerFileDefObj() : TextVerFileDefObj("Flat Fee Verification", 133) {}
};
class SplitFeeVerFileDefObj : public TextVerFileDefObj {
 public:
  SplitFeeVerFileDefObj() : TextVerFileDefObj("Split Fee Verification", 161) {}
};
class TransfVerFileDefObj : public TextVerFileDefObj {
 public:
  TransfVerFileDefObj() : TextVerFileDefObj("Transfer Transactions Verification", 133) {}
};

// The process-wide instances (made on first use, kept for the process).
ProdFileDefObj& prodFileDef(bool isCategory);
OptProdFileDefObj& optProdFileDef(bool isCategory);
LogFileDefObj& logFileDef();
QBPymtFileDefObj& qbPymtFileDef();
BillFreqFileDefObj& billFreqFileDef();
GlobalNoteFileDefObj& globalNoteFileDef();
UpdStmtVerFileDefObj& updStmtVerFileDef(int undo);
WrtOffVerFileDefObj& wrtOffVerFileDef(int reverse);
WrtUpDnVerFileDefObj& wrtUpDnVerFileDef();
FlatFeeVerFileDefObj& flatFeeVerFileDef();
SplitFeeVerFileDefObj& splitFeeVerFileDef();
TransfVerFileDefObj& transfVerFileDef();

// ---- version-14 layouts -----------------------------------------------------------

class ClientFileDefObj14 : public ClientFileDefObj {
 public:
  ClientFileDefObj14() { setHdrFlag(HDR_EXTENDED, false); }
  void addFieldsIndexes() override;
};

class ClntRateFileDefObj14 : public ClntRateFileDefObj {
 public:
  void addFieldsIndexes() override;
};

class CostRateFileDefObj14 : public CostRateFileDefObj {
 public:
  void addFieldsIndexes() override;
};

class CatFileDefObj14 : public CatFileDefObj {
 public:
  void addFieldsIndexes() override;
};

class TaskCodeFileDefObj14 : public TaskCodeFileDefObj {
 public:
  void addFieldsIndexes() override;
};

class TaskBudgetFileDefObj14 : public TaskBudgetFileDefObj {
 public:
  void addFieldsIndexes() override;
};

class LedgerFileDefObj14 : public LedgerFileDefObj {
 public:
  void addFieldsIndexes() override;
};

// Fees and costs: the 10-byte header; PHASE_TASK and ACTIVITY 5 long.
class FeeFileDefObj14 : public FeeFileDefObj {
 public:
  FeeFileDefObj14() { setHdrFlag(HDR_EXTENDED, false); }
  void addFieldsIndexes() override;
};

class CostFileDefObj14 : public CostFileDefObj {
 public:
  CostFileDefObj14() { setHdrFlag(HDR_EXTENDED, false); }
  void addFieldsIndexes() override;
};

// Payments: the 10-byte header; the receipt type one character; no
// credit-card transaction id.
class PymtFileDefObj14 : public PymtFileDefObj {
 public:
  PymtFileDefObj14() { setHdrFlag(HDR_EXTENDED, false); }
  void addFieldsIndexes() override;
};

// Archived transactions: as payments and fees (same header in both
// versions).
class ArchFileDefObj14 : public ArchFileDefObj {
 public:
  void addFieldsIndexes() override;
};

// Client funds: the version-15 layout under the 10-byte header.
class FundFileDefObj14 : public FundFileDefObj {
 public:
  FundFileDefObj14() { setHdrFlag(HDR_EXTENDED, false); }
};

// The version-14 settings record: 8962 bytes (kCustomRecordLength14).
class CustomFileDefObj14 : public CustomFileDefObj {
 public:
  void addFieldsIndexes() override;
};

// The process-wide version-14 instances the version-14 file classes open
// their files with.
ClientFileDefObj14& clientFileDef14();
LedgerFileDefObj14& ledgerFileDef14();
PymtFileDefObj14& pymtFileDef14();
ArchFileDefObj14& archFileDef14();
CustomFileDefObj14& customFileDef14();

}  // namespace vr
