// Shared set-up of the wizard tests: a version-14 folder of the sample
// writer as the working folder with the single-user engine open, the
// wizard's products registered, scripted boxes, a fixed clock and ample
// free space; a recording view of the last page and dialogs that run the
// conversion's backup and restore without windows, recording what they did.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrprecheck.h"
#include "conversion/wizard/vrconvrun.h"
#include "conversion/wizard/vrconvident.h"
#include "conversion/wizard/vrconvsheet.h"
#include "core/vrenv.h"
#include "data/vrctinit.h"
#include "data/vrtaskstate.h"
#include "support/scriptedui.h"
#include "tasks/vrtaskenv.h"
#include "support/tempdir.h"
#include "support/testengine.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14data.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"
#include "support/v14/v14sample.h"
#include "support/v14/v14sysconfig.h"
#include "support/v14/v14trust.h"

namespace vr::test {

namespace fs = std::filesystem;

// Everything the last page was told, in order, and the sheet's state.
class RecordingView : public RunPageView {
 public:
  void setHeading(const std::string& t) override { headings.push_back(t); }
  void setInstructions(const std::string& t) override { instructions = t; }
  void setBackupText(const std::string& t) override { backupText = t; }
  void showBackupControls(bool show) override { backupShown = show; }
  bool skipBackup() const override { return skip; }
  void setSkipBackup(bool checked) override { skip = checked; }
  void setStatusText(const std::string& t) override {
    if (!t.empty()) statusTexts.push_back(t);
  }
  void setWizardButtons(bool b, bool f) override {
    back = b;
    finish = f;
  }
  void setFinishText(const std::string& t) override { finishText = t; }
  void enableCancelHelp(bool e) override { cancelHelp = e; }
  bool sheetEnabled() const override { return enabled; }
  void setSheetEnabled(bool e) override { enabled = e; }
  // The progress host.
  void setProgressText(ReorgText which, const std::string& t) override {
    texts[static_cast<int>(which)] = t;
    if (which == ReorgText::FileName && !t.empty()) fileNames.push_back(t);
  }
  void showProgressBar(ReorgBar which, bool show) override { barShown[static_cast<int>(which)] = show; }
  void setProgressBarRange(ReorgBar which, int32_t low, int32_t high) override {
    barRange[static_cast<int>(which)] = {low, high};
  }
  void setProgressBarPos(ReorgBar which, int32_t pos) override { barPos[static_cast<int>(which)] = pos; }
  void pumpMessages() override { ++pumps; }

  std::vector<std::string> headings, statusTexts, fileNames;
  std::string instructions, backupText, finishText;
  bool backupShown = true, skip = false, back = false, finish = false, cancelHelp = true;
  bool enabled = true;
  std::string texts[4];
  bool barShown[2] = {false, false};
  std::pair<int32_t, int32_t> barRange[2] = {{0, 0}, {0, 0}};
  int32_t barPos[2] = {-1, -1};
  int pumps = 0;
};

// The conversion's backup and restore without windows, recording them; a
// scripted outcome replaces the backup when set.
class RecordingDialogs : public WizardDialogs {
 public:
  ConvBackupOutcome runBackup() override {
    ++backups;
    if (whileBackingUp) whileBackingUp();
    if (scripted) return outcome;
    Conv_Backup op(nullptr);
    op.start();
    op.backup(false);
    listed = op.listedNames();
    for (int p : {0, 1, 2, 4, 5, 6}) productSlots[p] = op.productBytes(p);
    ConvBackupOutcome out = backupOutcome(op);
    if (afterBackingUp) afterBackingUp();
    return out;
  }
  void runRestore() override {
    ++restores;
    WizardDialogs::runRestore();
  }
  int backups = 0, restores = 0;
  bool scripted = false;
  ConvBackupOutcome outcome;
  std::function<void()> whileBackingUp;  // what happens in the folder during the backup
  std::function<void()> afterBackingUp;  // and once it has ended
  std::vector<std::string> listed;
  uint64_t productSlots[7] = {};
};

// What a child's boxes and reports said, one a line, into a file.
class NotingUi : public ScriptedUi {
 public:
  explicit NotingUi(std::string file) : file_(std::move(file)) {}
  int messageBox(const MessageBoxRequest& request) override {
    std::ofstream(file_, std::ios::app) << "BOX " << request.text << "\n";
    return request.style & MB_YESNO ? IDYES : IDOK;
  }
  int errorReport(const ErrorReportInfo& report) override {
    std::ofstream(file_, std::ios::app) << "REPORT " << report.errorNumber << " " << report.message << "\n";
    return IDOK;
  }

 private:
  std::string file_;
};

// The names on which two folder contents differ, one a line.
inline std::string changedNames(const std::map<std::string, std::string>& was,
                         const std::map<std::string, std::string>& is) {
  std::string out;
  for (const auto& [name, bytes] : was) {
    auto it = is.find(name);
    if (it == is.end()) out += "  gone: " + name + "\n";
    else if (it->second != bytes) out += "  changed: " + name + "\n";
  }
  for (const auto& [name, bytes] : is)
    if (!was.count(name)) out += "  new: " + name + "\n";
  return out;
}

// What a folder holds, read without following links: relative name ->
// bytes ("<dir>" for a folder, "<link> target" for a symbolic link).
inline std::map<std::string, std::string> contentOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_symlink()) {
      out[rel] = "<link> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[rel] = s.str();
    }
  }
  return out;
}

inline void fixedClock(SystemTime* t) {
  *t = SystemTime{};
  t->wYear = 2026;
  t->wMonth = 12;
  t->wDay = 14;
  t->wHour = 9;
  t->wMinute = 5;
  t->wSecond = 7;
}

// The machine id this test program poses with (the machine's own may be
// missing where the tests run).
inline const std::string kThisMachineId = "5e1f0c2a9b7d4e6f8a3c1b0d2e4f6a8c";

class WizardTest : public ::testing::Test {
 public:
  void SetUp() override {
    previous_ = fs::current_path();
    setTaskMachineId(&kThisMachineId);
    recordConversionIdentity();
    setLocalTimeSource(&fixedClock);
    setFreeSpaceSource([](const std::string&) { return 1e12; });
    clearConvProducts();
    registerWizardProducts();
  }
  void TearDown() override {
    if (getTaskTracking() != nullptr) tearDownAfterWizard(kSheetEarlyEnd);
    if (databaseInitialised()) stopTestEngine();
    clearConvProducts();
    setFreeSpaceSource(nullptr);
    setLocalTimeSource(nullptr);
    setTaskMachineId(nullptr);
    fs::current_path(previous_);
  }

  // Makes the data folder (sample: the conversion sample; else the writer's
  // marker alone), makes it the working folder and starts the engine.
  void makeFolder(bool sample, uint32_t seed = 15) {
    if (getTaskTracking() != nullptr) tearDownAfterWizard(kSheetEarlyEnd);
    if (databaseInitialised()) stopTestEngine();
    fs::current_path(dir_.path());
    folder_.reset();
    folder_ = std::make_unique<v14::Folder>(v14::Folder::make(dir_.file("data"), seed));
    fs::current_path(folder_->path());
    std::ofstream("vrsrvr.kld") << "";
    startTestEngine();
    ASSERT_TRUE(databaseInitialised());
    if (sample) v14::writeConversionSample(*folder_);
  }
  // Every other product of the writer beside the conversion sample, with
  // the old and the delivered programs of the ledger, payables and trust.
  void writeEveryProduct() {
    v14::writeSampleBilling(*folder_);
    v14::writeCaseMgmtFiles(*folder_);
    v14::writeSampleLedger(*folder_);
    v14::writeSampleTrust(*folder_);
    v14::writeSamplePayables(*folder_);
    for (const auto& [name, major, minor] : {std::tuple{"glmain.exe", 14, 0}, std::tuple{"GLNEW.EXE", 15, 1},
                                             std::tuple{"apmain.exe", 14, 0}, std::tuple{"APNEW.EXE", 15, 1},
                                             std::tuple{"trmain.exe", 14, 0}, std::tuple{"TANEW.EXE", 15, 1}})
      v14::writeProgramFile(*folder_, name, major, minor);
  }
  // Starts the engine again in the data folder (after a teardown).
  void restartEngine() {
    if (databaseInitialised()) stopTestEngine();
    startTestEngine();
    ASSERT_TRUE(databaseInitialised());
  }

  bool has(const std::string& name) const { return fs::exists(folder_->file(name)); }
  std::string read(const std::string& name) const {
    std::ifstream in(folder_->file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The texts of the boxes shown so far.
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> out;
    for (const MessageBoxRequest& r : ui_.boxes) out.push_back(r.text);
    return out;
  }

  // The wizard as the user drives it: the sheet's start, Next, the last
  // page's initialisation and Convert. Returns the sheet's start result.
  int startSheet() { return sheet_.start(); }
  bool runPage(RunPage& page) {
    page.init();
    page.setActive();
    return page.finish();
  }
  // Next, the backup skipped (the question answered Yes), Convert and the
  // boxes of the run (okBoxes of them, the closing box last) answered OK: a
  // whole run as a user drives it. True when the wizard ended with every
  // product step done.
  bool runSkippingBackup(int okBoxes = 1) {
    if (!sheet_.onWizardNext()) return false;
    view_.skip = true;
    ui_.answerBox(IDYES);
    for (int i = 0; i < okBoxes; ++i) ui_.answerBox(IDOK);
    RunPage page(sheet_, view_);
    return runPage(page) && page.converted();
  }

  TempRegistry registry_;
  TempDir dir_;
  fs::path previous_;
  std::unique_ptr<v14::Folder> folder_;
  ScriptedUi ui_;
  RecordingDialogs dialogs_;
  ConvSheet sheet_{dialogs_};
  RecordingView view_;
};

}  // namespace vr::test
