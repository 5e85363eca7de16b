// The case-management fee and cost files "VLSYSTEM\VLFEE" (area 0, file 4)
// and "VLSYSTEM\VLCOST" (file 5): time and expense entries, mirrored with
// billing's fee and cost files.
//
// Mirror state of a record: Mirror_Seq_No 0 never mirrored (a previous-time
// or previous-cost record), 1 mirroring pending, otherwise the billing
// partner's sequence number; Archived records are copies of billed
// transactions that billing moved to its archive, never mirrored again. A
// transaction is billed when its status (Hold) is 's' or 'U'; the two
// products never disagree about it: the billing record wins.
//
// The previous-record pass (specialUpdateSync) saves the never-mirrored
// records into "VLSYSTEM\VLFEEO" / "VLSYSTEM\VLCOSTO" and deletes the ones
// it saved (a record whose save failed stays), or deletes them, or adds them
// to billing; and may import the billed archive.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "casemgmt/vlfile.h"

namespace vr {

class ErrListObj;

class VLTranRecObj : public VLRecObj {
 public:
  VLTranRecObj(FileDefObj* def, CtFileObj* owner, char codeKind);
  // The base defaults; Archived false; empty Timekeeper, Tcode (and
  // Category on a fee) take the first codes; Hold 'P'.
  void initializeRecord() override;
  // Hold: empty or one of PSHU/pshu (else code 7); Bill_Code 0 to 4 (else
  // code 5).
  int validateFld(const char* name, const char* value, std::string* message, int* result, BaseFldObj* fld) override;
  // Non-printable (Bill_Code 3) and non-billable (1, 2) credits refused.
  int validateRec(ErrListObj& errors) override;

 private:
  char codeKind_;
};

class VLFeeRecObj : public VLTranRecObj {
 public:
  explicit VLFeeRecObj(FileDefObj* def, CtFileObj* owner = nullptr) : VLTranRecObj(def, owner, 'F') {}
};
class VLCostRecObj : public VLTranRecObj {
 public:
  explicit VLCostRecObj(FileDefObj* def, CtFileObj* owner = nullptr) : VLTranRecObj(def, owner, 'C') {}
};

// What the previous-record pass shows: a start with a total, then steps.
class VLSyncProgress {
 public:
  virtual ~VLSyncProgress() = default;
  virtual void start(const std::string& text, int total) = 0;
  virtual void step(int done) = 0;
};

// The options of the previous-record pass; counter counts what it did.
struct VLPrevRecordOptions {
  int savePrevious = 0;    // save the never-mirrored records
  int deletePrevious = 0;  // 1: delete them (when not saving)
  int loadArchive = 0;     // import billing's archived transactions
  int counter = 0;
};

class VLTranFileObj : public VLFileObj {
 public:
  ~VLTranFileObj() override;

  bool isFee() const { return fileNo == 4; }

  int addRecordPF() override;
  int addRecord() override;
  int isValidRecord() override;
  using CtFileObj::checkFileOp;
  // 'C' change, 'D' delete of a billed record refused (and, for costs,
  // every operation while billing's QuickBooks integration is 2); the
  // reason goes to errors when given. 1 allowed.
  int checkFileOp(char op, ErrListObj* errors);

  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  int checkSyncOp(int index, const char* auditType) override;
  void moveMirrorFlds(CtRecObj* dest, CtRecObj* source) override;
  void syncStepSetup() override;
  int stepSync() override;
  int getSyncKey(CtRecObj* rec, void* keyOut) override;
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;
  int newRecord(CtRecObj* source) override;
  int spcNewRecord(CtRecObj* rec, const char* text) override;
  void afterAddUpdate(CtRecObj* rec) override;
  // Before a catch-up copies a changed field into billing: when either copy
  // is billed, billing's values win and come into this record, which is
  // rewritten here (nothing is mirrored), so billing keeps its own values.
  void doCUSyncHelper(AuditRecObj* audit, int index, SyncData* data) override;

  using SyncFileObj::specialUpdateSync;
  // The previous-record pass; 1 done, 0 stopped by a failed add. data (or
  // null) takes the log lines.
  int specialUpdateSync(VLSyncProgress* progress, VLPrevRecordOptions& options, SyncData* data);

 protected:
  VLTranFileObj(int file, int openFlags);

 private:
  const char* syncName() const { return isFee() ? "VLFEE" : "VLCOST"; }
  // The never-mirrored records (Archived false, Mirror_Seq_No 0).
  std::vector<int32_t> previousRecords();
  void log(SyncData* data, const std::string& line);
  std::unique_ptr<CtFileObj> archive_;
};

class VLFeeFileObj : public VLTranFileObj {
 public:
  explicit VLFeeFileObj(int openFlags);
};

class VLCostFileObj : public VLTranFileObj {
 public:
  explicit VLCostFileObj(int openFlags);
};

}  // namespace vr
