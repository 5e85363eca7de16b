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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversion/vrconvlog.h"
#include "conversion/vrconvprogress.h"

namespace vr {

class ConvSheet;
class WizardDialogs;

// The reindex log the run keeps beside the conversion log.
inline constexpr const char* kReindexLog = "cvreorg.log";

// What the last page shows. Every operation has an empty default, so a
// view implements only what it has.
class RunPageView {
 public:
  virtual ~RunPageView() = default;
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
  // The progress controls.
  virtual void showProgress(bool /*show*/) {}
  virtual void setSpecialText(const std::string& /*text*/) {}
  virtual void setFileName(const std::string& /*text*/) {}
  virtual void setRecordText(const std::string& /*text*/) {}
  virtual void setFileText(const std::string& /*text*/) {}
  // Bars: position out of range (range at least 1).
  virtual void setRecordBar(int64_t /*position*/, int64_t /*range*/) {}
  virtual void setFileBar(int64_t /*position*/, int64_t /*range*/) {}
  // Turns the busy spinner one frame.
  virtual void spin() {}
  // Handles pending window messages once.
  virtual void pump() {}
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

  // Milliseconds of a steady clock (the refresh throttle); tests set theirs.
  void setTicks(std::function<int64_t()> ticks) { ticks_ = std::move(ticks); }

  // After the run: whether the product steps ran to their end.
  bool converted() const { return converted_; }
  int messageCount() const { return messages_; }
  int rebuildMessages() const { return rebuildMessages_; }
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
  void pumpMessages() override;

 private:
  bool run();
  bool productSteps(std::vector<std::string>& files);
  void appendReindexLog();
  void refresh();

  ConvSheet& sheet_;
  RunPageView& view_;
  std::unique_ptr<ConvLog> log_;
  std::FILE* reindex_ = nullptr;
  std::function<int64_t()> ticks_;

  bool converted_ = false;
  int messages_ = 0;
  int rebuildMessages_ = 0;

  // Progress.
  int totFiles_ = 0;
  int curFile_ = 0;
  int phases_ = 1;
  int phase_ = 0;
  int64_t recordTotal_ = 0;
  int64_t record_ = 0;
  int64_t lastRefresh_ = 0;
};

// Registers this build's product conversions with the conversion engine:
// System Configuration, with the text error log converted to the XML error
// log as part of its step.
void registerWizardProducts();

}  // namespace vr
