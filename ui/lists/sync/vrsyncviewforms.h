// The synchronisation forms: CatchupSyncFV (form 1852), the window of the
// catch-up run (vrcatchuprun.h), and FullSyncFV (form 1850), the options of a
// full synchronisation; SyncProgress writes a run's progress into either.
// Both forms are created by name ("CatchupSyncFV", "FullSyncFV") through the
// view factory once registerSyncViews has run; their creator then sets the
// members a form needs.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "ui/controls/vrticks.h"
#include "ui/lists/sync/vrcatchuprun.h"
#include "ui/lists/sync/vrsyncresolve.h"

class QButtonGroup;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace vr {

// The progress controls both forms share.
enum : int {
  IDC_SYNC_PHASE = 1872, IDC_SYNC_WHAT = 1861, IDC_SYNC_COUNT = 1862, IDC_SYNC_OF = 1864,
  IDC_SYNC_TOTAL = 1863, IDC_SYNC_BAR = 1860
};
// The frame's close command.
inline constexpr int ID_FILE_CLOSE = 57602;

// Writes progress into a form's controls 1872, 1861-1864 and the bar 1860;
// counts are shown at most every interval milliseconds, letting pending
// window events run (Breathe) after each.
class SyncProgress : public SyncProgressSink {
 public:
  SyncProgress(QWidget* form, uint32_t intervalMs, TickSource ticks = nullptr);
  void progMsg(const std::string& text) override;
  void initProg(const std::string& text, int32_t maximum) override;
  void stepProg(int32_t count) override;
  void maxProg() override;

 private:
  QLabel* label(int id) const;
  QProgressBar* bar() const;
  QWidget* form_;
  int32_t maximum_ = 0;
  TickSource ticks_;
  SyncProgressThrottle throttle_;
};

// Builds the six progress controls into a form (hidden when asked).
void addSyncProgressControls(QWidget* form, class QLayout* layout);

class CatchupSyncFV : public QWidget, public CatchupView {
  Q_OBJECT
 public:
  explicit CatchupSyncFV(QWidget* parent = nullptr);
  ~CatchupSyncFV() override;

  // Set by the creator before OnInitialUpdate: the data (not owned), the
  // audit files (owned from then on) and the mirror indexes.
  void setup(SyncData* data, std::unique_ptr<AuditFileObj> auditA, std::unique_ptr<AuditFileObj> auditB,
             int mirrorIndexA, int mirrorIndexB);
  void OnInitialUpdate();
  // WM_COMMAND: ID_FILE_CLOSE closes the form; command 56999 is handled
  // until a cancel or close. True when handled.
  bool OnCommand(int id);
  CatchupSyncRun* run() const { return run_.get(); }
  QTimer* waitTimer() const { return timer_; }
  // The exception dialog's runner (tests replace it; default SyncCompDlg).
  std::function<bool(SyncData&)> exceptionDialog;

  // ---- CatchupView ----
  void post(int message) override;
  void startWaitTimer() override;
  void stopWaitTimer() override;
  bool runExceptionDialog(SyncData& data) override;
  void requestClose() override;
  SyncProgressSink& progress() override { return *progress_; }

 signals:
  void closed();

 private:
  std::unique_ptr<SyncProgress> progress_;
  std::unique_ptr<CatchupSyncRun> run_;
  QTimer* timer_;
  QPushButton* cancel_;
};

class FullSyncFV : public QWidget {
  Q_OBJECT
 public:
  explicit FullSyncFV(QWidget* parent = nullptr);

  void OnInitialUpdate();
  // Exchanges the members with the controls (toControls false: controls
  // into members).
  void DoDataExchange(bool toControls);
  void OnChangeMode();
  void hideProgress();
  // The start of the synchronisation; nothing in this class.
  virtual void OnStartBtn() {}
  bool OnCommand(int id);
  // The form's keyboard handling, as a dialog's: Escape is the Cancel
  // button, Enter presses the push button that has the focus. True when
  // the key was taken.
  bool PreTranslateMessage(QKeyEvent* e);

  int promptChoice = 0;    // 0 prompt for every conflict, 1 do not prompt
  int resolvingSystem = 0; // 0 system A, 1 system B
  int convertArchive = 0;
  int saveTime = 0;
  int saveCost = 0;
  bool busy = false;
  std::string systemAName;
  std::string systemBName;

  QRadioButton* radio(int id) const;
  QCheckBox* check(int id) const;

 signals:
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QPushButton* cancel_;
  QButtonGroup* mode_;
  QButtonGroup* system_;
};

// Registers "CatchupSyncFV" and "FullSyncFV" with the view factory.
void registerSyncViews();

}  // namespace vr
