// The journal "VLSYSTEM\VLJRNL" (area 0, file 1): timed activities (T timer,
// P phone, R research), notes (N), e-mails (E), and B, case management's
// copy of the client's billing note, the only mirrored type (with billing's
// note of type 'N' of the same client).
//
// Status of the timed, note and e-mail entries: U unprocessed (Fee_SeqNo
// 0), P processed (above 0), H held (below 0). Deleting a B entry never
// deletes the billing note.
//
// Main thread only.
#pragma once

#include <string>

#include "casemgmt/vlfile.h"

namespace vr {

class VLTimerRecObj : public VLRecObj {
 public:
  explicit VLTimerRecObj(FileDefObj* def, CtFileObj* owner = nullptr);
  // The base defaults; User_ID the current user; Date today; Time now to
  // the whole minute.
  void initializeRecord() override;
  // Date_Time also needs its intervals in order: (tokens - 1) a multiple
  // of 4, each interval ending no earlier than it starts and starting no
  // earlier than the previous one ended (result code 4 otherwise).
  int validateFld(const char* name, const char* value, std::string* message, int* result, BaseFldObj* fld) override;
  // 1 for T, P, R; else 0 with "Timer, Phone, and Research" in reason.
  int isTimerType(std::string* reason = nullptr);
  // 1 for T, P, R, N, E; else 0 with "Timer, Phone, Research, Notes, and
  // E-mail" in reason.
  int isTimer2FeeType(std::string* reason = nullptr);
};

class VLTimerFileObj : public VLFileObj {
 public:
  explicit VLTimerFileObj(int openFlags);
  ~VLTimerFileObj() override;

  int addRecordPF() override;
  int updateRecord(CtRecObj* rec = nullptr) override;
  int deleteRecord() override;
  int addRecord() override;

  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  void syncStepSetup() override;
  int stepSync() override;
  int syncFilter() override;
  int getSyncKey(CtRecObj* rec, void* keyOut) override;
  int syncKeyCompare(const void* a, const void* b) override;
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;
  int newRecord(CtRecObj* source) override;

  // The first B entry of a client (any format) in entry order; 1 found.
  int searchAXCase(const char* clientId);

 private:
  // U, P or H from Fee_SeqNo.
  static void applyStatusRule(CtRecObj* rec);
  VLTimerRecObj* timerRec_ = nullptr;
  bool stepStarted_ = false;
};

}  // namespace vr
