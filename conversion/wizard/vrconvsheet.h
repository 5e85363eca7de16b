// The conversion wizard without its widgets: the sheet's start (the
// conversion registered as an exclusive task, the restore of an earlier
// run's backup offered, the product statuses detected), the first page's
// product lines and its Next rule, and the program's teardown after the
// wizard. The Qt sheet (conversion/wizardui) shows what these decide; the
// user is reached only through the user-interface service and the dialogs
// of WizardDialogs.
//
// Main thread only; the data folder is the working folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/wizard/vrconvbackup.h"

namespace vr {

// The sheet's early end: the program stops before the wizard is used.
inline constexpr int kSheetEarlyEnd = 4;
// The conversion's task and the system number it runs as.
inline constexpr int32_t kConvTaskId = 0xE002;
inline constexpr int16_t kConvSystemNumber = 20;
inline constexpr const char* kTaskFile = "vrtask.dat";

// The modal dialogs the wizard runs. The defaults run the operations
// without a window (tests, and a program without a display); the Qt sheet
// shows the shared backup and restore dialogs.
class WizardDialogs {
 public:
  virtual ~WizardDialogs() = default;
  // The conversion backup; starts by itself and ends when done.
  virtual ConvBackupOutcome runBackup();
  // The restore of the conversion archive (the user confirms in it).
  virtual void runRestore();
};

// One product line of the first page.
struct ProductLine {
  int control;       // 1016 ... 1021
  const char* name;  // "System Configuration", "Veltrano", ...
  int code;          // product code
  std::string text;  // name and status sentence
  bool enabled;      // false (greyed) at status 0
};

class ConvSheet {
 public:
  explicit ConvSheet(WizardDialogs& dialogs) : dialogs_(dialogs) {}

  // The sheet's start: 0 when the wizard may be used, kSheetEarlyEnd when
  // the program must stop (the user was told why).
  int start();

  // The status texts by product code (any other code: System Configuration's).
  const std::string& getStatStr(int code) const;
  void setStatStr(int code, const std::string& text);

  // The first page's six lines, in page order; stores each as the status
  // text of its product.
  std::vector<ProductLine> updateStrings();
  // The first page's Next: true when any product will be converted;
  // otherwise the user is told there is nothing to convert and the caller
  // cancels the wizard (told nothing more when the start finished an
  // interrupted run: its closing box said what the two runs did).
  bool onWizardNext();

  WizardDialogs& dialogs() { return dialogs_; }

 private:
  // At the start after a killed run (statuses known): says plainly what
  // cannot be finished and offers the restore (false: the sheet ends), or
  // finishes the end of a run whose product steps all ended.
  bool finishInterruptedRun(const std::vector<std::string>& unfinished);

  WizardDialogs& dialogs_;
  std::string texts_[7];
  bool runFinished_ = false;  // the start told an interrupted run's closing box
};

// The program's end after the wizard (result: the wizard's; kSheetEarlyEnd
// for an early end). After a wizard that was used: the conversion task
// ended and the tracker destroyed, the case-management catalogue dropped,
// the database closed, and the task file moved into the holding folder.
// After an early end the tracker (if any) is destroyed and the database
// closed too, but the task file stays: it may hold other users' tasks.
// Either way the director connection (if any) then signs off.
void tearDownAfterWizard(int wizardResult);

// The box of a run whose folder another start took while it was held up:
// what happened, where the backup of the data to be converted is now (in
// its place, or moved into the holding folder by the other start's end),
// and what to do.
std::string takenFolderText();

}  // namespace vr
