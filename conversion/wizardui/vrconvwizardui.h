// The conversion wizard's windows over the logic of conversion/wizard: the
// sheet (Back, Next, Finish reading "Convert", Cancel, Help), the first page
// (the warning and one line per product, greyed when the product is not
// installed), the last page (texts, the skip-backup box, the status line and
// the progress controls), the bad ledger-path dialog and the conversion's
// backup and restore dialogs. Every control a test reads or drives has an
// object name. Each page's controls lie in a field that scrolls
// ("FirstPageScroll", "LastPageScroll") where the screen is lower than they
// need; the sheet never takes more than the screen's available area.
//
// The run stays on the main thread (the data layer is main-thread only);
// the progress display's timer and the pumps of the long steps keep the
// windows painting.
#pragma once

#include <QDialog>
#include <QWizard>
#include <QWizardPage>
#include <memory>
#include <string>
#include <vector>

#include "conversion/wizard/vrconvrun.h"
#include "conversion/wizard/vrconvsheet.h"

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QTimer;

namespace vr {

class BackupDialog;
class RestoreDialog;
class Twirler;

// The conversion's backup and restore in the shared dialogs of backup/.
class QtWizardDialogs : public WizardDialogs {
 public:
  ConvBackupOutcome runBackup() override;
  void runRestore() override;
  // The dialogs as they are shown ("ConvBackup", which starts by itself,
  // and "ConvRestore"), each with its operation started.
  static std::unique_ptr<BackupDialog> backupDialog();
  static std::unique_ptr<RestoreDialog> restoreDialog();
};

class FirstPageWidget : public QWizardPage {
  Q_OBJECT

 public:
  FirstPageWidget(ConvSheet& sheet, QWidget* parent = nullptr);
  // Shows the six product lines ("line1016" ... "line1021").
  void showLines(const std::vector<ProductLine>& lines);
  bool validatePage() override;

 private:
  ConvSheet& sheet_;
  std::vector<QLabel*> lines_;
};

class LastPageWidget : public QWizardPage, public RunPageView {
  Q_OBJECT

 public:
  LastPageWidget(ConvSheet& sheet, QWidget* parent = nullptr);
  ~LastPageWidget() override;
  void initializePage() override;
  bool validatePage() override;
  bool running() const { return running_; }
  RunPage* runPage() const { return run_.get(); }

  // RunPageView.
  void setHeading(const std::string& text) override;
  void setInstructions(const std::string& text) override;
  void showInstructionsFrame(bool show) override;
  void setBackupText(const std::string& text) override;
  void showBackupControls(bool show) override;
  bool skipBackup() const override;
  void setSkipBackup(bool checked) override;
  void setStatusText(const std::string& text) override;
  void setWizardButtons(bool back, bool finish) override;
  void setFinishText(const std::string& text) override;
  void enableCancelHelp(bool enable) override;
  bool sheetEnabled() const override;
  void setSheetEnabled(bool enable) override;
  // ReorgProgressHost.
  void setProgressText(ReorgText which, const std::string& text) override;
  void setProgressBarRange(ReorgBar which, int32_t low, int32_t high) override;
  void setProgressBarPos(ReorgBar which, int32_t pos) override;
  void showProgressBar(ReorgBar which, bool show) override;
  bool hasSpinnerPlace() const override { return true; }
  void flashSpinnerPlace() override;
  void createSpinner(uint32_t firstDelayMs, uint32_t frameIntervalMs) override;
  void pollSpinner() override;
  void deleteSpinner() override;
  uint32_t startDisplayTimer(uint32_t id, uint32_t intervalMs) override;
  void stopDisplayTimer(uint32_t timerId) override;
  void pumpMessages() override;

 private:
  QLabel* label(const char* name);
  QProgressBar* bar(ReorgBar which) const;

  ConvSheet& sheet_;
  std::unique_ptr<RunPage> run_;
  bool running_ = false;
  QLabel* heading_;
  QFrame* instructionsFrame_;
  QLabel* instructions_;
  QFrame* backupFrame_;
  QLabel* backupText_;
  QCheckBox* skip_;
  QLabel* status_;
  QLabel* texts_[4];
  QProgressBar* recordBar_;
  QProgressBar* fileBar_;
  QWidget* spinnerPlace_;
  // Set once the run first shows its progress: from then on the status
  // line and the spinner's place keep their room.
  bool progressShown_ = false;
  std::unique_ptr<Twirler> spinner_;
  QTimer* timer_;
  uint32_t timerId_ = 0;
};

// The wizard sheet ("ConvPropSheet").
class ConvWizard : public QWizard {
  Q_OBJECT

 public:
  explicit ConvWizard(WizardDialogs& dialogs, QWidget* parent = nullptr);
  ~ConvWizard() override;

  // Shows the sheet and runs its start; kSheetEarlyEnd when the program
  // must stop, else the wizard runs modally and its result is returned
  // (QDialog::Accepted after a run, Rejected when cancelled).
  int run();

  ConvSheet& sheet() { return sheet_; }
  FirstPageWidget* firstPage() const { return first_; }
  LastPageWidget* lastPage() const { return last_; }

  // Cancel; refused while the run converts.
  void reject() override;

 private:
  ConvSheet sheet_;
  FirstPageWidget* first_;
  LastPageWidget* last_;
};

// The bad ledger-path dialog ("GLBadPathDlg"). Its knowledge-base link
// ("kbLink") goes to the address kept in the setting
// HKEY_LOCAL_MACHINE\Software\VRX\VRCONV15 "KnowledgeBaseAddress"; while
// that is empty the article number is plain text.
class GLBadPathDlg : public QDialog {
  Q_OBJECT

 public:
  explicit GLBadPathDlg(QWidget* parent = nullptr);
  static std::string knowledgeBaseAddress();
};

// Installs the wizard's bad ledger-path dialog for the ledger-path check.
void installGLBadPathDialog();

// The program's icon and the product icons (codes of vrconvstatus.h),
// drawn from the built-in icon resources.
QIcon programIcon();
// Called before the application object is made: a desktop's text size
// (the X resource Xft.dpi, 144 for half as large again) scales the fonts,
// and with them every dialog measured in dialog units; the windows scale by
// whole steps only (Qt rounds 1.75 up: 2 from 168 dpi), so that no line or
// frame edge falls between two pixels of the screen and is lost.
void chooseScreenScaling();
QPixmap productIcon(int productCode);

}  // namespace vr
