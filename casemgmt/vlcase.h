// The case file "VLSYSTEM\VLCLIENT" (area 0, file 0): one record per client
// of case management, mirrored with billing's client file "axclient".
//
// VLCaseRecObj: a new case opens today with QuickBooks integration on; the
// area of practice must name an area of the file list; with the QuickBooks
// link in force (and the case-management program running) the name must
// be present and free of ':'. Its header flags: 0x2 inactive, 0x1 secure.
//
// VLCaseFileObj: header flags of the case records; a change of them reaches
// every record of the client through SilentCRP_HeaderFlag (when billing is
// installed, and not from the case-management program itself unless a
// catch-up runs); a case delete asks billing to delete the client first and
// then deletes the client's associated records; the mirror rules with the
// billing client (upper-case state, a shortened billing e-mail never
// overwrites the longer one, task-based billing off while billing bills
// progressively, a split-fee client never becomes inactive through the
// mirror).
//
// Main thread only.
#pragma once

#include <string>

#include "casemgmt/vlfile.h"

namespace vr {

class ErrListObj;

class VLCaseRecObj : public VLRecObj {
 public:
  explicit VLCaseRecObj(FileDefObj* def, CtFileObj* owner = nullptr);
  void initializeRecord() override;
  int validateFld(const char* name, const char* value, std::string* message, int* result, BaseFldObj* fld) override;
  int validateRec(ErrListObj& errors) override;
  // 0x2 when Inactive is true, plus 0x1 when Secure_Client is true.
  int calcHdrFlags();
};

class VLCaseFileObj : public VLFileObj {
 public:
  explicit VLCaseFileObj(int openFlags);
  ~VLCaseFileObj() override;

  VLCaseRecObj* caseRec() const { return caseRec_; }

  void setHdrFlags(CtRecObj* rec = nullptr) override;
  int addRecordPF() override;
  int updateRecord(CtRecObj* rec = nullptr) override;
  // 1 deleted; 0 when nothing was deleted: a synchronisation task could not
  // be started, the billing pair is not active, or billing refused to
  // delete the client.
  int deleteRecord() override;
  int searchMain(const char* text) override;
  int isValidRecord() override;
  int addRecord() override;

  // Index 1, an equal key of the client id (any format; stored form); 1
  // found (the case record holds it).
  int searchCase(const char* clientId);
  static std::string getEmailKeyList() { return "Name||Contact"; }

  // ---- mirror hooks ----
  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  void moveMirrorFlds(CtRecObj* dest, CtRecObj* source) override;
  int newRecord(CtRecObj* source) override;
  void doCUSyncHelper(AuditRecObj* audit, int index, SyncData* data) override;

  // 1: deleting a case also deletes the client's associated records.
  int deleteRelated = 1;

 private:
  VLCaseRecObj* caseRec_ = nullptr;
};

// 1 when billing says the client (any format) takes part in a split fee.
int vlSplitFeeClient(const std::string& clientId);

}  // namespace vr
