// Whole runs of the wizard on a folder with the general ledger (a client in
// a sub-folder, one in the data folder, a deleted one with its files),
// billing integrated with ledger client 1 and accounts payable, stopped
// where a kill leaves its marks at the edges of the ledger, billing and
// accounts-payable steps (or with the files a stopped billing settings
// rewrite leaves laid in place), then started again as the user would: the
// sheet's start with its status detection, Next, Convert with the ledger
// path check. What the folder holds then is compared with an uninterrupted
// run of the same folder.
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "../conversion/convtest.h"
#include "../wizard/wizardtest.h"
#include "billing/xbcustom.h"
#include "conversion/axconv/xbconv.h"
#include "conversion/vrglmarker.h"
#include "conversion/vrholding.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "support/killrun.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"

namespace vr::test {
namespace {

// Where the box that ends a run that converted goes, and where every box's
// text is added, when a test asks.
std::string gSummaryFile, gBoxesFile;

// The user of a resumed run: no restore, the backup skipped, every other
// box acknowledged. Error reports are counted (none is expected).
class ResumingUser : public UiService {
 public:
  ResumingUser() : previous_(setUi(this)) {}
  ~ResumingUser() override { setUi(previous_); }
  int messageBox(const MessageBoxRequest& r) override {
    if (!gBoxesFile.empty()) std::ofstream(gBoxesFile, std::ios::binary | std::ios::app) << r.text << "\n--\n";
    if (r.text.find("Do you want to restore it?") != std::string::npos) return IDNO;
    if (r.text.find("Are you sure you want to skip the backup?") != std::string::npos) return IDYES;
    if (r.text.rfind("Data conversion completed", 0) == 0) {
      completed = true;
      if (!gSummaryFile.empty()) std::ofstream(gSummaryFile, std::ios::binary | std::ios::trunc) << r.text;
    }
    return IDOK;
  }
  int errorReport(const ErrorReportInfo& report) override {
    ++reports;
    std::fprintf(stderr, "unexpected error report %s: %s\n", report.errorNumber.c_str(),
                 report.message.c_str());
    return 1;
  }
  void pumpMessages() override {}
  void showWait(const std::string&) override {}
  void hideWait() override {}
  bool waitCancelled() override { return false; }

  int reports = 0;
  bool completed = false;

 private:
  UiService* previous_;
};

// Where a run is stopped (SIGKILL).
enum class Stop {
  None,
  // Ledger client 1's journal half swapped: its log already stamped.
  JournalSwap,
  // The ledger step's work after its clients done, before the run marker
  // let go of the ledger.
  LedgerEndedUnmarked,
  // The billing step begun: nothing of billing changed yet.
  BillingStart,
  // The accounts-payable step begun.
  PayablesStart,
  // Every product step ended, the end of the run begun: no program file
  // put in place yet.
  RunEnd,
};

void dieNow() { ::kill(::getpid(), SIGKILL); }

// The run page of a run that dies at the step boundary stop picks.
class StoppingPage : public RunPage {
 public:
  StoppingPage(ConvSheet& sheet, RunPageView& view, Stop stop) : RunPage(sheet, view), stop_(stop) {}
  void stepBoundary(const char* step, const std::string& file) override {
    // Client 1's journal: the old data file moved aside, the old index not.
    if (stop_ == Stop::JournalSwap && std::string(step) == "move" && file == "gl\\one\\k5trans.idx") dieNow();
  }
  void setStatusText(const std::string& text) override {
    if (stop_ == Stop::RunEnd && text == "Renaming program files...") dieNow();
    RunPage::setStatusText(text);
  }

 private:
  Stop stop_;
};

// The product hooks of the run that dies at a step's edge.
void installStop(Stop stop) {
  auto wrapBefore = [](int code) {
    ConvProduct p = *convProduct(code);
    p.before = [](ConvManager&) {
      dieNow();
      return false;
    };
    registerConvProduct(std::move(p));
  };
  if (stop == Stop::BillingStart) wrapBefore(PROD_BILLING);
  if (stop == Stop::PayablesStart) wrapBefore(PROD_PAYABLES);
  if (stop == Stop::LedgerEndedUnmarked) {
    ConvProduct p = *convProduct(PROD_LEDGER);
    std::function<void()> after = p.after;
    p.after = [after] {
      if (after) after();
      dieNow();
    };
    registerConvProduct(std::move(p));
  }
}

// One run as the user starts it, in this process; true when it converted,
// said so and reported no error.
bool wholeRun(Stop stop) {
  ResumingUser user;
  RecordingDialogs dialogs;
  ConvSheet sheet(dialogs);
  RecordingView view;
  if (sheet.start() != 0) return false;
  if (!sheet.onWizardNext()) {
    tearDownAfterWizard(2);  // the wizard cancelled
    return false;
  }
  view.skip = true;
  bool converted = false;
  {
    StoppingPage page(sheet, view, stop);
    page.init();
    page.setActive();
    page.finish();
    converted = page.converted();
  }
  tearDownAfterWizard(1);
  return converted && user.completed && user.reports == 0;
}

const char* const kLedgerFiles[] = {"k5accrul", "k5dept",  "k5jnldep", "k5jrmstr",
                                    "k5mstr",   "k5recur", "k5trans"};
const char* const kClientFolders[] = {"GL\\ONE\\", "", "GL\\GONE\\"};

std::string nativeOf(const std::string& programPath) {
  std::string s = programPath;
  for (char& c : s) c = c == '\\' ? '/' : c;
  return s;
}

// What a file's records are, short: their count and a hash of their bytes.
std::string recordsDigest(const std::string& name) {
  const std::vector<RawRecord> records = rawRecords(name);
  std::string all;
  for (const RawRecord& r : records) {
    for (const auto& [field, bytes] : r) all += field + '=' + bytes + ';';
    all += '\n';
  }
  return std::to_string(records.size()) + " records, " + std::to_string(std::hash<std::string>{}(all));
}

std::string bytesDigest(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
}

using Facts = std::map<std::string, std::string>;

// Every fact of the uninterrupted run, one by one.
void expectSame(const Facts& got, const Facts& expected) {
  for (const auto& [what, value] : expected) {
    auto it = got.find(what);
    EXPECT_EQ(it == got.end() ? "<none>" : it->second, value) << what;
  }
  for (const auto& [what, value] : got) EXPECT_TRUE(expected.count(what)) << what << ": " << value;
}

class ResumeRunTest : public WizardTest {
 public:
  void SetUp() override {
    WizardTest::SetUp();
    makeFolder(false);
    std::vector<v14::GLClientEntry> clients(3);
    clients[0] = {"Main", "GL\\ONE\\", folder_.get(), "GL\\ONE\\", false, true, 24};
    clients[1] = {"Here", "", folder_.get(), "", false, true, 12};
    clients[2] = {"Gone", "GL\\GONE", folder_.get(), "GL\\GONE\\", true, true, 6};
    v14::writeLedgerFiles(*folder_, clients);
    v14::BillingOptions billing;
    billing.clients = 4;
    billing.kldIntegration = true;
    v14::writeBillingFiles(*folder_, billing);
    v14::PayablesPlan payables;
    payables.vendors = 4;
    payables.invoices = 6;
    v14::writePayablesFiles(*folder_, payables);
    for (const auto& [name, major, minor] :
         {std::tuple{"glmain.exe", 14, 0}, std::tuple{"GLNEW.EXE", 15, 1}, std::tuple{"xbmain.exe", 14, 0},
          std::tuple{"XBNEW.EXE", 15, 1}, std::tuple{"apmain.exe", 14, 0}, std::tuple{"APNEW.EXE", 15, 1}})
      v14::writeProgramFile(*folder_, name, major, minor);
    template_ = folder_->path();
    work_ = fs::path(dir_.str()) / "work";
    stopTestEngine();
  }

  // A run in a child process; its exit code (128 + SIGKILL when stopped).
  static int runInChildProcess(Stop stop) {
    return runInChild(
        [stop] {
          startTestEngine();
          installStop(stop);
        },
        [stop] { return wholeRun(stop); });
  }

  // What the folder holds that a resumed run must leave as an
  // uninterrupted one does.
  static Facts facts() {
    startTestEngine();
    Facts f;
    EXPECT_EQ(initStats(), 1);
    for (int code : {PROD_SYSCONFIG, PROD_LEDGER, PROD_BILLING, PROD_PAYABLES})
      f["status of " + std::to_string(code)] = std::to_string(productStatus(code));
    f["products in progress"] = std::to_string(productsInProgress().size());
    f["ledger client marker"] = fs::exists(nativeOf(kGLClientMarkerPath)) ? "there" : "gone";
    for (const std::string folder : kClientFolders) {
      f[folder + "k5log.dat"] = bytesDigest(fileBytes(nativeOf(folder + "k5log.dat")));
      f[folder + "k5log.dat tag"] = fileBytes(nativeOf(folder + "k5log.dat")).substr(0, 8);
      f[folder + "k5verif.dat"] = fs::exists(nativeOf(folder + "k5verif.dat")) ? "there" : "gone";
      for (const char* file : kLedgerFiles) {
        const std::string name = folder + file;
        if (!fs::exists(nativeOf(name + ".dat"))) continue;
        f[name] = storedVersion(name) + " / " + recordsDigest(name);
      }
    }
    for (std::string name : v14::billingCtFiles()) {
      if (name == "p8axcost") name = "axp8cost";
      if (!fs::exists(name + ".dat")) continue;
      f[name] = storedVersion(name) + " / " + recordsDigest(name);
    }
    for (const char* counted : {"axarch", "axcost", "axpymt"})
      f[std::string(counted) + " counter"] = std::to_string(openStored(counted)->serialCounter());
    for (const char* flat : {"axcustom.dat", "axcust14.dat", "axcust15.tmp", "k5config.dat", "p8config.dat"})
      f[flat] = fs::exists(flat) ? bytesDigest(fileBytes(flat)) : "missing";
    stopTestEngine();
    return f;
  }

  // The uninterrupted run of the folder: the same for every test of the
  // program, so run once and its facts kept (with the converted settings,
  // for the files a stopped rewrite leaves, in "uninterrupted.dat").
  Facts uninterrupted() {
    static std::optional<std::pair<Facts, std::string>> kept;
    if (!kept) {
      freshCopy(template_, work_);
      EXPECT_EQ(runInChildProcess(Stop::None), 0);
      if (HasFailure()) return facts();
      kept.emplace(facts(), fileBytes("axcustom.dat"));
    }
    std::ofstream(fs::path(dir_.str()) / "uninterrupted.dat", std::ios::binary | std::ios::trunc) << kept->second;
    return kept->first;
  }

  // The folder as a run stopped at stop left it (the working folder).
  void stoppedAt(Stop stop) {
    freshCopy(template_, work_);
    EXPECT_EQ(runInChildProcess(stop), 128 + SIGKILL);
  }

  // The run started again; what it left.
  Facts resumed() {
    EXPECT_EQ(runInChildProcess(Stop::None), 0) << "the resumed run did not complete";
    return facts();
  }

  // The status a start would give the product now.
  static int statusNow(int code) {
    startTestEngine();
    EXPECT_EQ(initStats(), 1);
    const int status = productStatus(code);
    stopTestEngine();
    return status;
  }

  fs::path template_, work_;
};

// A stop inside the ledger step, after client 1's log was stamped while
// its journal is half swapped: the path check lets the stamped client pass
// (the client marker tells it was begun), the step converts it again.
TEST_F(ResumeRunTest, StoppedInsideALedgerClientEndsAsUninterrupted) {
  const Facts expected = uninterrupted();
  EXPECT_EQ(expected.at("status of 4"), std::to_string(STAT_CONVERTED));
  stoppedAt(Stop::JournalSwap);
  EXPECT_EQ(fileBytes("GL/ONE/k5log.dat").substr(0, 6), "VRXV15");
  EXPECT_FALSE(fs::exists("GL/ONE/k5trans.dat"));
  EXPECT_TRUE(fs::exists("GL/ONE/k5trans_14.dat"));
  EXPECT_TRUE(productInProgress(PROD_LEDGER));
  expectSame(resumed(), expected);
}

// The ledger step's work done, the run marker still naming the ledger: the
// run again passes the stamped clients as converted (no refusal, nothing
// redone), and billing, accounts payable and the counters end as in an
// uninterrupted run.
TEST_F(ResumeRunTest, StoppedAfterTheLedgerStepEndsAsUninterrupted) {
  const Facts expected = uninterrupted();
  stoppedAt(Stop::LedgerEndedUnmarked);
  EXPECT_TRUE(productInProgress(PROD_LEDGER));
  EXPECT_EQ(fileBytes("GL/ONE/k5log.dat").substr(0, 6), "VRXV15");
  expectSame(resumed(), expected);
}

// Stopped at the start of the accounts-payable step: the ledger's pass for
// accounts payable leaves the deleted client alone, as the ledger step of
// the stopped run did.
TEST_F(ResumeRunTest, StoppedInTheAccountsPayableStepLeavesTheDeletedClientAlone) {
  const Facts expected = uninterrupted();
  EXPECT_EQ(expected.at("GL\\GONE\\k5log.dat tag"), "GLLOG141");
  EXPECT_EQ(expected.at("GL\\GONE\\k5verif.dat"), "there");
  stoppedAt(Stop::PayablesStart);
  EXPECT_TRUE(productInProgress(PROD_PAYABLES));
  expectSame(resumed(), expected);
}

// Stopped between the ledger and billing steps: the integrated ledger
// client was converted by the stopped run, and the billing counters still
// rise past what its journal refers to.
TEST_F(ResumeRunTest, StoppedBeforeBillingRaisesTheCountersAsUninterrupted) {
  const Facts expected = uninterrupted();
  stoppedAt(Stop::BillingStart);
  EXPECT_TRUE(productInProgress(PROD_BILLING));
  EXPECT_FALSE(productInProgress(PROD_LEDGER));
  expectSame(resumed(), expected);
}

// The same stop with the files a settings rewrite stopped between its two
// renames left: no settings file beside the version-14 copy and the whole
// new record. Status detection sees billing to be converted (not "data not
// found") and the rewrite resumes from the copy.
TEST_F(ResumeRunTest, ASettingsRewriteStoppedHalfWayResumes) {
  const Facts expected = uninterrupted();
  const std::string v15Settings = fileBytes((fs::path(dir_.str()) / "uninterrupted.dat").string());
  ASSERT_EQ(v15Settings.size(), static_cast<size_t>(kCustomRecordLength));
  stoppedAt(Stop::BillingStart);
  const std::string v14Settings = fileBytes("axcustom.dat");
  ASSERT_EQ(v14Settings.size(), static_cast<size_t>(kCustomRecordLength14));
  fs::rename("axcustom.dat", kCustom14FileName);
  std::ofstream(kCustomNewFileName, std::ios::binary) << v15Settings;
  EXPECT_EQ(statusNow(PROD_BILLING), STAT_CONVERT);
  expectSame(resumed(), expected);
}

// Stopped inside the billing step between the two renames that give the
// cost link file its new name: the data file already "axp8cost", the index
// still "p8axcost". The resumed step finishes the rename; the renamed data
// file is not taken for one the firm already had.
TEST_F(ResumeRunTest, ACostLinkRenameStoppedHalfWayResumes) {
  const Facts expected = uninterrupted();
  stoppedAt(Stop::BillingStart);
  ASSERT_TRUE(fs::exists("p8axcost.dat"));
  ASSERT_FALSE(fs::exists("axp8cost.dat"));
  std::ofstream(nativeOf(kXBStepMarkerPath), std::ios::binary).flush();
  fs::rename("p8axcost.dat", "axp8cost.dat");
  expectSame(resumed(), expected);
}


// A client count in k5client.idx below the clients the list holds: the
// ledger step names the clients left over in one counted line. A run
// stopped at any step edge after that line and started again tells it
// once, in its log and in its closing count, as the uninterrupted run does
// (the ledger, which the stopped run ended, is taken again for its clients
// left over and says it again).
TEST_F(ResumeRunTest, AMessageSaidBeforeTheStopIsToldOnce) {
  const std::string said = "The KLD client list k5client.dat holds 1 client(s) after the 1 its count";
  gSummaryFile = dir_.file("summary.txt");
  const auto countLowered = [this] {
    freshCopy(template_, work_);
    std::string index = fileBytes("k5client.idx");
    index.replace(0, 4, "   1");
    std::ofstream("k5client.idx", std::ios::binary | std::ios::trunc) << index;
  };
  const auto linesSaying = [&said] {
    int n = 0;
    const std::string log = fileBytes("VRConv15.log");
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++n;
    return n;
  };
  countLowered();
  ASSERT_EQ(runInChildProcess(Stop::None), 0);
  const std::string summary = fileBytes(gSummaryFile);
  EXPECT_NE(summary.find("completed with 1 message(s)"), std::string::npos) << summary;
  EXPECT_EQ(linesSaying(), 1);
  for (const Stop stop : {Stop::LedgerEndedUnmarked, Stop::BillingStart, Stop::PayablesStart}) {
    SCOPED_TRACE(static_cast<int>(stop));
    countLowered();
    fs::remove(gSummaryFile);
    EXPECT_EQ(runInChildProcess(stop), 128 + SIGKILL);
    EXPECT_EQ(linesSaying(), 1) << "the stopped run did not say it";
    EXPECT_EQ(runInChildProcess(Stop::None), 0) << "the resumed run did not complete";
    EXPECT_EQ(fileBytes(gSummaryFile), summary);
    EXPECT_EQ(linesSaying(), 1) << fileBytes("VRConv15.log");
  }
  gSummaryFile.clear();
}

// The start after a stop in the end of the run finishes that end and tells
// the stopped run's closing box: one box, not followed by one that says
// there is nothing to convert. An old file of the ledger that the clean-up
// cannot move aside (every name it can take in the holding folder taken by
// other files) is named in it once, with what to do.
TEST_F(ResumeRunTest, TheEndOfAStoppedRunIsToldInOneClosingBox) {
  stoppedAt(Stop::RunEnd);
  std::ofstream("GLTERM.DTA") << "the firm's";
  fs::create_directories(kHoldingFolder);
  std::ofstream(fs::path(kHoldingFolder) / "GLTERM.DTA") << "kept 1";
  for (int n = 2; n <= kHoldingNumberedNames; ++n)
    std::ofstream(fs::path(kHoldingFolder) / ("GLTERM (" + std::to_string(n) + ").DTA")) << "kept " << n;
  gBoxesFile = dir_.file("boxes.txt");
  fs::remove(gBoxesFile);
  runInChildProcess(Stop::None);
  const std::string boxes = fileBytes(gBoxesFile);
  gBoxesFile.clear();
  const std::string closing = "Data conversion completed with 1 message(s).";
  const size_t at = boxes.find(closing);
  EXPECT_NE(at, std::string::npos) << boxes;
  EXPECT_EQ(boxes.find("Data conversion completed", at + 1), std::string::npos) << boxes;
  EXPECT_EQ(boxes.find("There is no data that requires conversion."), std::string::npos) << boxes;
  const std::string named = "\nGLTERM.DTA  (every name it can take there is taken)";
  EXPECT_NE(boxes.find(named), std::string::npos) << boxes;
  EXPECT_EQ(boxes.find(named), boxes.rfind(named)) << boxes;
  EXPECT_NE(boxes.find("move the older copies out of it"), std::string::npos) << boxes;
  EXPECT_EQ(fileBytes("GLTERM.DTA"), "the firm's");
  EXPECT_FALSE(fs::exists(nativeOf(kRunMarkerPath)));
}

// A run that would finish a stopped one refused before it starts (a link at
// the reindex log's name): its box does not say that nothing was converted,
// but what the stopped run had converted.
TEST_F(ResumeRunTest, ARefusalAfterAStopSaysWhatTheStoppedRunConverted) {
  stoppedAt(Stop::BillingStart);
  for (const char* name : {"cvreorg.log", "CVREORG.LOG"}) fs::remove(name);
  fs::create_symlink(dir_.file("elsewhere.log"), "cvreorg.log");
  gBoxesFile = dir_.file("boxes.txt");
  fs::remove(gBoxesFile);
  runInChildProcess(Stop::None);
  const std::string boxes = fileBytes(gBoxesFile);
  gBoxesFile.clear();
  EXPECT_NE(boxes.find("The conversion cannot start"), std::string::npos) << boxes;
  EXPECT_EQ(boxes.find("Nothing has been converted"), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("Nothing more has been converted: the interrupted run this run finishes had converted KLD "
                       "and had begun to convert Ardox."),
            std::string::npos)
      << boxes;
  EXPECT_TRUE(productInProgress(PROD_BILLING));
}

// Input that leaves the ledger in part or wholly unconverted, put right as
// the log says, then run again: the run ends as an uninterrupted run of the
// sound folder, billing's counters included (where the ledger converts in
// part, billing converts in the first run, past what the integrated
// client's journal refers to while the ledger keeps it at version 14).
// - A client count in k5client.idx below the clients the list holds: the
//   counted clients convert, the rest are named; the ledger keeps its
//   settings id and its programs.
// - A delivered GLNEW.EXE of version 14: it never replaces the working
//   program, it is named and stays; neither the ledger nor accounts payable
//   (which works on the ledger's clients) nor billing (whose step reads the
//   ledger's settings and the integrated client's log as the ledger's step
//   leaves them) is converted.
// - No client list k5client.dat (its key file and the client folders
//   kept): no client would be walked; the ledger, accounts payable and
//   billing (whose counters must pass the integrated client's journal,
//   found through the list) are held, named, and nothing of them changes.
// Then the firm's own copy of the folder laid back over the converted one.
TEST_F(ResumeRunTest, ALedgerLeftUnconvertedIsFinishedOnceTheInputIsPutRight) {
  const Facts expected = uninterrupted();
  // A program file of version 14, made outside the folder.
  const v14::Folder spare = v14::Folder::make(dir_.file("spare"), 3);
  v14::writeProgramFile(spare, "old14.exe", 14, 3);
  struct Case {
    const char* what;
    const char* file;   // the file damaged, then put back
    bool clientOneConverted;
    bool billingHeld;
    std::vector<std::string> told;
  } cases[] = {
      {"count below the clients", "k5client.idx", true, false,
       {"The KLD client list k5client.dat holds 1 client(s) after the 1 its count in k5client.idx gives; they were "
        "not converted.  Put the right client count into k5client.idx",
        "Some of the KLD data was not converted"}},
      // Nothing is left to convert: the first page names the three (the
      // status tests read its notes), and no run starts.
      {"version-14 GLNEW.EXE", "GLNEW.EXE", false, true, {}},
      {"no k5client.dat", "k5client.dat", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshCopy(template_, work_);
    const std::string good = fileBytes(c.file);
    const std::string settings = fileBytes("k5config.dat");
    const std::string program = fileBytes("glmain.exe");
    const std::string payables = fileBytes("p8config.dat");
    const std::string billingSettings = fileBytes("axcustom.dat");
    if (std::string(c.file) == "k5client.idx") {
      std::string damaged = good;
      damaged.replace(0, 4, "   1");
      std::ofstream(work_ / c.file, std::ios::binary | std::ios::trunc) << damaged;
    } else if (std::string(c.file) == "k5client.dat") {
      fs::remove(c.file);
    } else {
      fs::remove(c.file);
      fs::copy_file(spare.file("old14.exe"), c.file);
    }
    const std::string bad = fs::exists(c.file) ? fileBytes(c.file) : "<missing>";
    gBoxesFile = dir_.file("boxes.txt");
    fs::remove(gBoxesFile);
    const int first = runInChildProcess(Stop::None);
    gBoxesFile.clear();
    // No box mid-run about a file the start held.
    EXPECT_EQ(fileBytes(dir_.file("boxes.txt")).find("Invalid KLD Log file"), std::string::npos)
        << fileBytes(dir_.file("boxes.txt"));
    if (c.told.empty()) {
      EXPECT_NE(first, 0) << "a run converted with nothing to convert";
      EXPECT_NE(first, 128 + SIGKILL);
    } else {
      EXPECT_EQ(first, 0) << "the first run did not complete";
    }
    EXPECT_EQ(fileBytes("k5config.dat"), settings);
    EXPECT_EQ(fileBytes("glmain.exe"), program);
    EXPECT_TRUE(fs::exists("GLNEW.EXE"));
    EXPECT_EQ(fs::exists(c.file) ? fileBytes(c.file) : "<missing>", bad);
    EXPECT_EQ(fileBytes("GL/ONE/k5log.dat").substr(0, 6) == "VRXV15", c.clientOneConverted);
    EXPECT_NE(fileBytes("k5log.dat").substr(0, 6), "VRXV15");
    EXPECT_EQ(fileBytes("p8config.dat") == payables, !c.clientOneConverted);
    // Billing converts unless held with the ledger.
    EXPECT_EQ(fileBytes("axcustom.dat") == billingSettings, c.billingHeld);
    const std::string log = c.told.empty() ? std::string() : fileBytes("VRConv15.log");
    for (const std::string& line : c.told) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Put right as the log says.
    fs::remove(c.file);
    std::ofstream(work_ / c.file, std::ios::binary) << good;
    expectSame(resumed(), expected);
    if (HasFatalFailure()) return;
  }
  // The firm's own copy of the version-14 folder laid over the converted
  // one, as the stop box of a failed run advises: the programs the first
  // run put in place stand beside the old ones in another case, and the
  // holding folder keeps the first run's old programs. The run converts
  // again, every old program goes aside beside what is kept, and the
  // folder ends as the uninterrupted run's.
  const std::string keptProgram = fileBytes("VRV14OLD/apmain.exe");
  ASSERT_FALSE(keptProgram.empty());
  fs::copy(template_, work_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ASSERT_TRUE(fs::exists("APMAIN.EXE") && fs::exists("apmain.exe"));
  expectSame(resumed(), expected);
  EXPECT_EQ(fileBytes("VRV14OLD/apmain.exe"), keptProgram);
  EXPECT_FALSE(fs::exists("apmain.exe"));
}

}  // namespace
}  // namespace vr::test
