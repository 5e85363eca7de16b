// The billing archive "axarch": one record per billed transaction with the
// statement that billed it. Archived fees ('F') and costs ('C') keep their
// case-management copies: the partner is chosen by REC_TYPE (the fee or the
// cost partner of the partner interface, each opened once and cached), a
// change of a mirrored field goes to the copy and a delete removes the copy
// while case management's archive-delete switch is on. In this system no
// synchronisation task can be started, so the change waits in the pending
// file "axsyncvl" as kind "6" (change) or "5" (delete), naming "VLFEE" or
// "VLCOST". Adding to the archive is not mirrored.
//
// The archive works without a client file (the catch-up synchronisation of
// the case-management copies reads archived transactions with one).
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

inline constexpr const char* kArchFileName = "axarch";

class ArchFileDefObj : public FileDefObj {
 public:
  ArchFileDefObj() { setDescription("Archive"); }
  void addFieldsIndexes() override;
};
ArchFileDefObj& archFileDef();

class ArchRecObj : public CtRecObj {
 public:
  explicit ArchRecObj(FileDefObj* def) : CtRecObj(def) {}
  // Empty client id, the first timekeeper, no dates, zero amounts, HOLD
  // 'P', SOURCE 'B', GL_RECEIPT_TYPE -1.
  void initializeRecord() override;
  // REC_TYPE 'P' with TCODE_TYPE 1, 2 or 3.
  int isPymt();
};

class ArchFileObj : public XBSyncFileObj {
 public:
  ArchFileObj(ClientFileObj* client, int openFlags);
  ~ArchFileObj() override;
  ArchRecObj* archRec() const { return static_cast<ArchRecObj*>(recObj); }

  // Adds without mirror or audit; addRecord reports a refusal as 1340
  // "Duplicate Key".
  int addRecordPF() override;
  int addRecord() override;
  // The change reaches the case-management copy (or waits as kind "6"),
  // then the record is written.
  int updateRecord(CtRecObj* rec = nullptr) override;
  // full = 0: the record only. Otherwise also its accounts-payable links
  // ('A' + sequence number, when accounts payable is installed and SOURCE
  // is 'A') and, while the archive-delete switch is on, its
  // case-management copy (or a pending kind "5").
  int deleteRecord(int full);
  int deleteRecord() override { return deleteRecord(1); }
  int isRecordLocked(int mode) override;
  int isValidRecord() override;
  int delBadData(int kind, std::FILE* log);
  using CtFileObj::delBadData;
  // The number of records of a type (timekeepers 0-4095).
  int typeRecordCount(char recType);

  void openMirrorFile(int index) override;
  void closeMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  void syncStepSetup() override { setIndex(0); }
  // 'U' never; otherwise TCODE_TYPE 0 and 5 only.
  int syncFilter() override;
  int getSyncKey(CtRecObj* rec, void* keyOut) override;
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;

  // 1 done, 2 left pending, 0 nothing to do: the last mirror operation's
  // outcome.
  int syncResult = 0;
  bool opened() const { return opened_; }

 private:
  void pending(const char* kind);
  ClientFileObj* client_ = nullptr;
  SyncFileObj* costPartner_ = nullptr;
  SyncFileObj* feePartner_ = nullptr;
  bool opened_ = false;
};

}  // namespace vr
