// SilentCaseRelatedProcess: when a case changes in a way that concerns all
// records of its client (new header flags, or the case is deleted), every
// record of that client in the client-related case-management files
// follows, without asking the user. SilentCRP_HeaderFlag writes the new
// header flags; SilentCRP_Delete deletes the records (and also visits the
// secure-client file).
//
// Files visited: the area-0 files whose flag word holds 0x10 and 0x1, then
// (delete only) the secure-client file, then the calendar, then the files
// of the case's own area of practice (never area 0 a second time). Nothing
// done here is mirrored to billing.
//
// A run longer than five seconds shows a wait box, served every 300 ms
// afterwards. The tick source is injectable so that the timing is tested
// without waiting.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vr {

class CtFileObj;
class CtRecObj;
class VLFileObj;
class WaitDlg;

class SilentCaseRelatedProcess {
 public:
  // A millisecond tick counter (32 bits, wraps).
  using Ticks = std::function<uint32_t()>;

  SilentCaseRelatedProcess(VLFileObj* caseFile, int allowAll);
  virtual ~SilentCaseRelatedProcess();
  SilentCaseRelatedProcess(const SilentCaseRelatedProcess&) = delete;
  SilentCaseRelatedProcess& operator=(const SilentCaseRelatedProcess&) = delete;

  // 1 when every visited record was processed; 0 when a record could not
  // be locked, the edit rights refused it, or its operation answered 0.
  virtual int run();
  // Whether the secure-client file is visited too.
  virtual int visitsSecureCases() { return 0; }
  virtual int processAssocFileRecs(int area, int file, const std::string& clientId);
  virtual int processAssocRec(CtFileObj* file) { (void)file; return 1; }
  virtual int lockRecord(CtFileObj* file, int mode);
  virtual void unlockRecord(CtFileObj* file);

  void startProcess();
  void pollProcess();
  void stopProcess();

  // The tick source (default: a monotonic clock) and the wait box's own
  // tick source and sleeper (tests pass ones that do not wait).
  void setTicks(Ticks ticks) { ticks_ = std::move(ticks); }
  bool waitBoxShown() const { return waitBoxCreated_; }

 protected:
  int allowAll_ = 0;
  VLFileObj* caseFile_ = nullptr;
  CtRecObj* caseRec_ = nullptr;

 private:
  uint32_t now() const;
  struct Timer {
    uint32_t start = 0;
    uint32_t interval = 0;
  };
  std::unique_ptr<Timer> timer_;
  std::unique_ptr<WaitDlg> wait_;
  Ticks ticks_;
  bool waitBoxCreated_ = false;
};

class SilentCRP_HeaderFlag : public SilentCaseRelatedProcess {
 public:
  SilentCRP_HeaderFlag(VLFileObj* caseFile, int32_t hdrFlags, int allowAll);
  int processAssocRec(CtFileObj* file) override;

 private:
  int32_t hdrFlags_ = 0;
};

class SilentCRP_Delete : public SilentCaseRelatedProcess {
 public:
  SilentCRP_Delete(VLFileObj* caseFile, int allowAll);
  int visitsSecureCases() override { return 1; }
  int processAssocRec(CtFileObj* file) override;
};

}  // namespace vr
