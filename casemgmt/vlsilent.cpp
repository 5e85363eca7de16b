/*
 * Applies one action to the records that other files hold for a client; the subclasses set header
 * flags or delete. run() chooses the files, processAssocFileRecs() walks one file by client key,
 * and processAssocRec() treats each locked record. pollProcess() is called along the way and
 * brings up a wait box once the work has lasted over five seconds. A failure turns the result to 0
 * but does not stop the walk.
 */
#include "casemgmt/vlsilent.h"

#include <chrono>

#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "core/vrtrace.h"
#include "data/vrwaitdlg.h"
#include "sysconfig/vruser.h"

namespace vr {

namespace {

uint32_t steadyTicks() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count wraps to 0 about every 49.7 days.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr uint32_t kFirstWait = 5000;
constexpr uint32_t kServeEvery = 300;

}  // namespace

SilentCaseRelatedProcess::SilentCaseRelatedProcess(VLFileObj* caseFile, int allowAll)
    : allowAll_(allowAll), caseFile_(caseFile), caseRec_(caseFile != nullptr ? caseFile->record() : nullptr) {}

SilentCaseRelatedProcess::~SilentCaseRelatedProcess() { stopProcess(); }

uint32_t SilentCaseRelatedProcess::now() const { return ticks_ ? ticks_() : steadyTicks(); }

void SilentCaseRelatedProcess::startProcess() {
  timer_ = std::make_unique<Timer>();
  timer_->start = now();
  timer_->interval = kFirstWait;
}

void SilentCaseRelatedProcess::pollProcess() {
  if (timer_ == nullptr) return;
  const uint32_t t = now();
  // Unsigned subtraction stays right across a wrap: start 4294967000 and t 704 give 1000 ms
  // elapsed.
  if (static_cast<uint32_t>(t - timer_->start) <= timer_->interval) return;
  timer_->start = t;
  if (wait_ != nullptr) {
    wait_->sleep();
    return;
  }
  WaitDlgParms parms("Please wait while Veltrano processes this Client record.", false);
  parms.passLength = 0;  // serve the box, never sleep here
  wait_ = std::make_unique<WaitDlg>(parms, ticks_, nullptr);
  waitBoxCreated_ = true;
  // With the box up, later polls serve it at the shorter interval.
  timer_->interval = kServeEvery;
}

void SilentCaseRelatedProcess::stopProcess() {
  // Safe to repeat, as run() and the destructor both come here; without a timer pollProcess() does
  // nothing.
  wait_.reset();
  timer_.reset();
}

int SilentCaseRelatedProcess::lockRecord(CtFileObj* file, int mode) { return file->lockEx(mode, 0) == 1 ? 1 : 0; }

void SilentCaseRelatedProcess::unlockRecord(CtFileObj* file) { file->unlockEx(0); }

int SilentCaseRelatedProcess::run() {
  VR_TRACE("SilentCaseRelatedProcess::run");
  int ok = 1;
  startProcess();
  VLFileListObj* list = vlFileList();
  // Having nothing to walk counts as success.
  if (caseRec_ == nullptr || list == nullptr) {
    stopProcess();
    return ok;
  }
  std::string client = caseRec_->fldRef("Client_ID").cvtToStr();
  // The search key uses at most 12 characters of the client id.
  if (client.size() > 12) client.resize(12);
  int area = -1;
  const std::string aop = caseRec_->fldRef("AOP").cvtToStr();
  if (list->validAopName(aop) != 0) area = list->aopNo(aop);
  // An unknown area stays at -1 and gives no user files; area 0 gives none either, since its files
  // are handled by the loop below.
  const int userFiles = area < 1 ? 0 : list->aopFileCnt(area);
  for (int i = 1; i < list->aopFileCnt(0); ++i) {
    pollProcess();
    const AopFileRec* f = list->aopFile(0, i);
    // Both bits are required: flags 0x11 pass, 0x10 or 0x01 alone do not.
    if (f != nullptr && (f->flags & 0x10) != 0 && (f->flags & 0x1) != 0) {
      if (processAssocFileRecs(0, i, client) == 0) ok = 0;
    }
  }
  // Files 14 and 2 are called by number, without the flag test above.
  if (visitsSecureCases() != 0 && processAssocFileRecs(0, 14, client) == 0) ok = 0;
  if (processAssocFileRecs(0, 2, client) == 0) ok = 0;
  for (int i = 0; i < userFiles; ++i) {
    pollProcess();
    if (processAssocFileRecs(area, i, client) == 0) ok = 0;
  }
  stopProcess();
  return ok;
}

int SilentCaseRelatedProcess::processAssocFileRecs(int area, int file, const std::string& clientId) {
  VR_TRACE("SilentCaseRelatedProcess::processAssocFileRecs");
  int ok = 1;
  std::unique_ptr<CtFileObj> f = newVLFileObj(area, file, 0);
  auto* sync = dynamic_cast<SyncFileObj*>(f.get());
  // A file that is not open or has no record is passed over without lowering the result.
  if (f == nullptr || f->record() == nullptr || !f->isOpen()) return ok;
  f->setAlwaysValid(allowAll_ != 0 ? 1 : 0);
  f->changeSet(0);
  if (sync != nullptr) sync->mirrorCount = 0;
  f->setIndex(1);
  BuildKeyObject& key = f->key();
  key.reset();
  key + clientId.c_str();
  std::vector<uint8_t> prefix(key.key(), key.key() + key.keyLength());
  f->record()->initializeRecord();
  for (int r = f->stepSet(prefix.data(), static_cast<int>(prefix.size()), CT_FIRST); r == 1;
       r = f->stepSet(prefix.data(), static_cast<int>(prefix.size()), CT_NEXT)) {
    pollProcess();
    // allowAll_ waives the edit-rights check but not the lock; a record that fails either is left
    // alone and makes the result 0.
    if ((allowAll_ != 0 || f->checkPrivateEditRights() == 1) && lockRecord(f.get(), 0) == 1) {
      if (processAssocRec(f.get()) == 0) ok = 0;
      unlockRecord(f.get());
    } else {
      ok = 0;
    }
  }
  return ok;
}

SilentCRP_HeaderFlag::SilentCRP_HeaderFlag(VLFileObj* caseFile, int32_t hdrFlags, int allowAll)
    : SilentCaseRelatedProcess(caseFile, allowAll), hdrFlags_(hdrFlags) {}

int SilentCRP_HeaderFlag::processAssocRec(CtFileObj* file) {
  file->record()->hdrFlags(hdrFlags_);
  file->updateRecord(nullptr);
  return 1;
}

SilentCRP_Delete::SilentCRP_Delete(VLFileObj* caseFile, int allowAll) : SilentCaseRelatedProcess(caseFile, allowAll) {}

int SilentCRP_Delete::processAssocRec(CtFileObj* file) {
  // Read before the delete, because the task-list update below still needs the number of the
  // deleted record.
  const int32_t seq = file->record()->seqNo();
  file->deleteRecord();
  auto* vl = dynamic_cast<VLFileObj*>(file);
  // Just area 0, file 1, the journal, has entries to follow up in the users' timer task lists.
  if (vl != nullptr && vl->areaNo == 0 && vl->fileNo == 1) {
    UserFileObj users(0, nullptr);
    users.updateTimerTaskList(seq, true, false);
  }
  return 1;
}

}  // namespace vr
