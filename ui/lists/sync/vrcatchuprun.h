// The catch-up synchronisation run without its window: replays the audit
// files of two mirrored systems onto each other, lets the user resolve the
// records changed on both sides, writes the choices into both records and
// removes the audit files once the systems agree.
//
// The run is a chain of steps (the messages 0x72D to 0x733); each step
// handles one audit record or one record exception and asks its view to
// queue the next one, so the window stays responsive. The view (a Qt form,
// or a test) carries out the queued calls, the one-second wait timer, the
// exception dialog and the close request.
//
// Every step keeps what it did not finish: an audit record is deleted only
// once its change reached the other system (or the user's resolution was
// written into both records); the audit files go only under the global
// lock, when empty, unchanged since the run began, and never while a live
// backup runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/vraudit.h"
#include "data/vrcatchup.h"
#include "data/vrfsync.h"

namespace vr {

class InstallationMonitorClient;

// The steps of the run, with the message numbers of the form.
enum : int {
  WM_SYNC_START_CLEAN = 0x72D,
  WM_SYNC_CLEAN_DUPS = 0x72E,
  WM_SYNC_START_CATCHUP = 0x72F,
  WM_SYNC_CATCHUP = 0x730,
  WM_SYNC_START_EXCEPTIONS = 0x731,
  WM_SYNC_EXCEPTIONS = 0x732,
  WM_SYNC_END = 0x733,
};
// The task the catch-up view ends when it goes.
inline constexpr int32_t kCatchupSyncTask = 33034;
// The hosting frame's command the views answer.
inline constexpr int kSyncFrameCommand = 56999;
// The period of the wait timer.
inline constexpr int kSyncWaitTimerMs = 1000;

// What a run writes into its progress controls.
class SyncProgressSink {
 public:
  virtual ~SyncProgressSink();
  virtual void progMsg(const std::string& text) = 0;
  virtual void initProg(const std::string& text, int32_t maximum) = 0;
  virtual void stepProg(int32_t count) = 0;
  virtual void maxProg() = 0;
};

// What the run asks of its view.
class CatchupView {
 public:
  virtual ~CatchupView();
  // Queues the step (one of WM_SYNC_*) to run after the current one.
  virtual void post(int message) = 0;
  // Starts and stops the wait timer (period kSyncWaitTimerMs).
  virtual void startWaitTimer() = 0;
  virtual void stopWaitTimer() = 0;
  // Shows the exception dialog on the data; true for OK.
  virtual bool runExceptionDialog(SyncData& data) = 0;
  // Asks the frame to close the view (ID_FILE_CLOSE).
  virtual void requestClose() = 0;
  virtual SyncProgressSink& progress() = 0;
};

// Whether a live backup is running, asked of the installation monitor on
// the calling (main) thread; the monitor waits a bounded time for the
// director, and no answer counts as a running backup. Unconnected: false.
bool liveBackupRunning(InstallationMonitorClient& monitor);

class CatchupSyncRun {
 public:
  // data and the view stay the caller's; the audit files become the run's.
  // mirrorIndexA is the index of system B in system A's files' mirror
  // tables, mirrorIndexB that of system A in system B's.
  CatchupSyncRun(CatchupView& view, SyncData& data, std::unique_ptr<AuditFileObj> auditA,
                 std::unique_ptr<AuditFileObj> auditB, int mirrorIndexA, int mirrorIndexB);
  // Ends the open files' big updates and ends the catch-up task through the
  // process's task tracker.
  ~CatchupSyncRun();
  CatchupSyncRun(const CatchupSyncRun&) = delete;
  CatchupSyncRun& operator=(const CatchupSyncRun&) = delete;

  // The form's first update: empty progress, the wait timer started.
  void initialUpdate();
  // One tick of the wait timer: starts the run when background work may run.
  void onTimer();
  // Runs one queued step.
  void dispatch(int message);
  // The Cancel button: the next step closes the view.
  void cancel() { cancelRequested_ = true; }
  // The hosting frame's command 56999: handled until a cancel or close.
  bool handlesFrameCommand() const { return !cancelRequested_; }
  bool cancelRequested() const { return cancelRequested_; }

  // Replaceable pieces (tests): whether background work may run
  // (doAsyncProcess), whether a live backup runs (liveBackupRunning on
  // the process's monitor), and the global lock ("vrxlock.dat").
  std::function<bool()> asyncAllowed;
  std::function<bool()> backupRunning;
  std::function<void()> lockGlobal;
  std::function<void()> unlockGlobal;

  // The audit records this pass deleted (cleaning, replay, resolutions).
  int removedThisPass() const { return removed_; }

 private:
  void onStartClean();
  void onCleanDups();
  void onStartCatchUpSync();
  void onCatchUpSync();
  void onStartExceptions();
  void onExceptions();
  void onEndSync();
  void closeIt();

  SysFileManager* manager(int side) const { return side == 0 ? data_.sysA : data_.sysB; }
  const std::string& systemName(int side) const { return side == 0 ? data_.systemAName : data_.systemBName; }
  // Ends the side's open file (big update first when in one) and opens
  // the file named syncName for replaying or for writing resolutions.
  void openForReplay(int side, const std::string& syncName);
  void openForResolution(int side, const std::string& syncName);
  void closeSide(int side);
  void startGroup();
  // Deletes the audit records of one side for a record (by file and
  // sequence number) that existed when the pass began.
  void deleteCapturedAudit(int side, const std::string& fileId, int32_t seqNo);
  bool deleteLocked(AuditFileObj& audit);
  // The next record of a side's audit file: the one a deletion left
  // positioned (resumeAfter), else the next in its index.
  int advance(int side);
  void resumeAfter(int side, const std::vector<uint8_t>& key);

  CatchupView& view_;
  SyncData& data_;
  std::unique_ptr<AuditFileObj> audit_[2];
  std::string auditNames_[2];
  int mirrorIndex_[2];
  bool cancelRequested_ = false;
  int cleaning_ = 0;
  int32_t groupSeq_ = -1;
  std::string groupFile_;
  bool groupDeleted_ = false;
  bool have_[2] = {false, false};
  std::unique_ptr<SyncFileObj> file_[2];
  bool replaying_[2] = {false, false};
  int pending_[2] = {-1, -1};  // 1 or 0 when the next record is already read
  int32_t step_ = 0;
  int32_t serial_[2] = {0, 0};
  int removed_ = 0;
};

}  // namespace vr
