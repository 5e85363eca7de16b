// The conversion run: the wizard's last page without its widgets. The page
// checks the general-ledger client paths, takes the backup (or, asked
// twice, skips it), checks the disk space, converts every product with
// status 4 through the products this build registered (conversion/
// vrconvproducts.h), appends the engine's reindex messages to the
// conversion log, puts the newly installed program files in place, moves
// obsolete files away and writes the summary.
//
// The page is the conversion engine's running page for the whole run
// (conversion/vrconvprogress.h); it shows status, file and record progress
// through RunPageView. Main thread only; the data folder is the working
// folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "conversion/vrconvlog.h"
#include "conversion/vrconvprogress.h"
#include "ui/controls/vrreorgprogress.h"

namespace vr {

class ConvSheet;
class WizardDialogs;

// The reindex log the run keeps beside the conversion log.
inline constexpr const char* kReindexLog = "cvreorg.log";

// What the last page shows: its texts, check box and buttons, and the
// progress controls (the host of the page's progress display). Every
// operation has a default, so a view implements only what it has.
class RunPageView : public ReorgProgressHost {
 public:
  virtual void setHeading(const std::string& /*text*/) {}
  virtual void setInstructions(const std::string& /*text*/) {}
  virtual void showInstructionsFrame(bool /*show*/) {}
  virtual void setBackupText(const std::string& /*text*/) {}
  // The backup frame, its text and the check box.
  virtual void showBackupControls(bool /*show*/) {}
  virtual bool skipBackup() const { return false; }
  virtual void setSkipBackup(bool /*checked*/) {}
  virtual void setStatusText(const std::string& /*text*/) {}
  // The wizard's buttons, the finish button's text, the sheet's Cancel and
  // Help buttons, and the sheet window.
  virtual void setWizardButtons(bool /*back*/, bool /*finish*/) {}
  virtual void setFinishText(const std::string& /*text*/) {}
  virtual void enableCancelHelp(bool /*enable*/) {}
  virtual bool sheetEnabled() const { return true; }
  virtual void setSheetEnabled(bool /*enable*/) {}

  // ReorgProgressHost: without a timer the display redraws at its record
  // steps only.
  uint32_t startDisplayTimer(uint32_t /*id*/, uint32_t /*intervalMs*/) override { return 0; }
  void stopDisplayTimer(uint32_t /*timerId*/) override {}
  void pumpMessages() override {}
};

class RunPage : public ConvProgress {
 public:
  RunPage(ConvSheet& sheet, RunPageView& view);
  ~RunPage() override;
  RunPage(const RunPage&) = delete;
  RunPage& operator=(const RunPage&) = delete;

  // The page's initialisation: an earlier conversion log is moved into the
  // holding folder (never overwritten) and a new one started.
  void init();
  // The page shown: buttons and texts.
  void setActive();
  // The finish button: the run. True when the wizard ends; false when the
  // page stays (the skip-backup question answered No).
  bool finish();

  // A tick of the view's display timer.
  void onTimer(uint32_t id) { progress_.doTimer(id); }
  ReorgProgress& progress() { return progress_; }

  // After the run: whether the product steps ran to their end.
  bool converted() const { return converted_; }
  int messageCount() const { return messages_; }
  int rebuildMessages() const { return static_cast<int>(progress_.logLineCount); }
  ConvLog* log() const { return log_.get(); }

  // The base names (lower case, no extension) of the data files of the
  // products with status 4, a data file and its index giving one name.
  static void fillFileList(std::vector<std::string>& list);
  // The products (and steps they need) with status 4 that this build
  // cannot convert, as display names; empty when all can be converted.
  static std::vector<std::string> missingConversions();

  // ---- ConvProgress ----
  void setStatusText(const std::string& text) override;
  void setFileName(const std::string& text) override;
  void showProgress(bool show) override;
  void setTotFiles(int n) override;
  void stepFile() override;
  void setFilePhases(int n) override;
  void setPhase(int n) override;
  void setRecordTotal(int64_t n) override;
  void stepConvProg(int64_t n) override;
  void rebuildMessage(const std::string& line) override;
  bool rebuildReport(uint32_t counter, char event, const char* message) override;
  void pumpMessages() override;

 private:
  bool run();
  // False (after a box naming each) when a path the run uses holds a
  // symbolic link or a file with more than one name that the run writes in
  // place: the run does not start. Links elsewhere, and files of more than
  // one name the run only reads, replaces or moves, are kept for the run's
  // log.
  bool checkNoLinks();
  // A start refused before anything was changed: the page's log is taken
  // back (the earlier one put back in its place). True (the wizard ends).
  bool refuseStart();
  bool productSteps(std::vector<std::string>& files);
  void appendReindexLog();
  // Flushes the reindex log and syncs it (a failure is a message of the
  // run's log).
  void syncReindexLog();

  ConvSheet& sheet_;
  RunPageView& view_;
  std::unique_ptr<ConvLog> log_;
  std::FILE* reindex_ = nullptr;
  ReorgProgress progress_;

  bool converted_ = false;
  int messages_ = 0;
  bool earlierLogMoved_ = false;  // init moved an earlier log into the holding folder
  std::string earlierLog_;        // where it went
  bool holdingMade_ = false;      // and made that folder for it
  std::string earlierLogStays_;   // why an earlier log could not be moved (no new log then)
  std::string leftAlone_;         // the links found off the run's paths
  std::string sharedKept_;        // the files of more than one name on them that it never writes in place
};

// Whether the last run page refused its start (a product this build cannot
// convert, a link on the run's paths, a file it may not change): nothing
// was changed, and the teardown leaves the task file as the start found it.
bool startRefused();
void setStartRefused(bool refused);

// Registers this build's product conversions with the conversion engine:
// System Configuration, with the text error log converted to the XML error
// log as part of its step.
void registerWizardProducts();

// The end of a run, as far as the run marker still names its steps: the
// program files put in place, the clean-up (of every product of the run's
// plan and every product with status 4), the archive retired into the
// holding folder; each taken off the marker when done. The task file's
// step is left to the teardown after the wizard. The sentences of the
// program files left in use (copyTempNames).
std::vector<std::string> finishRunEnd();

// The products the run's clean-up covers: status 4 and the run marker's plan.
std::vector<int> runProducts();

// The products a product step converts data of: the ledger step works for
// accounts payable too, the billing step for trust (each runs for a firm
// that has the second product without the first).
std::vector<int> productsOfStep(int code);
// Whether the run would take the step of code with the statuses as they are
// now (some product it works for has status 4).
bool productStepRuns(int code);

// The closing box of a run whose product steps all ended, with messages
// counted and notes (each starting "\n\n": products left, programs left in
// use) to add.
std::string closingBoxText(int messages, const std::string& notes);

// A box a run shows after its end, before its closing box.
struct RunNotice {
  std::string text;
  uint32_t style;
};
// The notices of a run, in the order shown: those kept (names read from the
// kept messages: a run stopped before its closing box kept them for the run
// or start that finishes it) and, with ofThisProcess, those the steps of
// this process's run left; each once.
std::vector<RunNotice> runNotices(const std::vector<std::string>& kept, bool ofThisProcess);

}  // namespace vr
