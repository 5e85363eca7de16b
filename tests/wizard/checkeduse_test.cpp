// What the checks before a run passed is what the run uses: names another
// member of the data folder's group changes once the checks are done (the
// backup is the first step after them) are refused, never followed.
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "conversion/vrconvlog.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "core/arq/arqengine.h"
#include "core/vrbeneath.h"
#include "platform/vrpath.h"
#include "../conversion/convtest.h"
#include "filelists/vrfilelists.h"
#include "support/childwait.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

// Each member of an archive: its name -> its bytes.
std::map<std::string, std::string> archiveMembers(const std::string& path) {
  std::map<std::string, std::string> out;
  arqInit();
  ArqEntryInfo e;
  e.archiveHandle = arqFileOpen(path.c_str(), kArqRead);
  EXPECT_GE(e.archiveHandle, 0) << path;
  if (e.archiveHandle < 0) return out;
  for (int r = arqReadFirstEntry(&e); r == 0; r = arqReadNextEntry(&e)) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(arqReadEntryData(&e, &bytes, 64u << 20), 0) << e.name;
    out[e.name] = std::string(bytes.begin(), bytes.end());
  }
  arqFileClose(e.archiveHandle);
  return out;
}

// Writes folder as client n's folder into "k5client.dat" by plain writes,
// as another user of the folder's group would.
void writeClientFolder(int n, const std::string& folder) {
  std::fstream f("k5client.dat", std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good());
  std::string padded = folder;
  padded.resize(60, ' ');
  f.seekp((n - 1) * 124 + 60);
  f.write(padded.data(), static_cast<std::streamsize>(padded.size()));
}

class CheckedUseTest : public WizardTest {
 public:
  // The sample with the ledger and its programs, and beside the data folder
  // an "outside" folder holding a copy of client 1's version-14 ledger and
  // an empty folder; the drive "Q:" is that folder.
  void makeLedgerFolder() {
    makeFolder(true);
    v14::writeSampleLedger(*folder_);
    v14::writeProgramFile(*folder_, "glmain.exe", 14, 0);
    v14::writeProgramFile(*folder_, "GLNEW.EXE", 15, 1);
    outside_ = dir_.path() / "outside";
    fs::remove_all(outside_);
    fs::create_directories(outside_ / "empty");
    fs::copy(fs::path(folder_->path()) / "GL/ONE", outside_ / "GL", fs::copy_options::recursive);
    ::setenv("VRX_DRIVE_Q", outside_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VRX_DRIVE_Q");
    WizardTest::TearDown();
  }
  // Next, the backup taken (what the test wants done once the checks
  // passed is done as it begins), Convert, the boxes answered OK.
  bool runWithBackup(std::function<void()> afterChecks) {
    if (!sheet_.onWizardNext()) return false;
    view_.skip = false;
    dialogs_.whileBackingUp = std::move(afterChecks);
    archived_.clear();
    dialogs_.afterBackingUp = [this] {
      if (has("backup/vrconv15.arq")) archived_ = archiveMembers(folder_->file("backup/vrconv15.arq"));
    };
    for (int i = 0; i < 4; ++i) ui_.answerBox(IDOK);
    RunPage page(sheet_, view_);
    const bool ran = runPage(page);
    dialogs_.whileBackingUp = nullptr;
    return ran && page.converted();
  }
  // Convert pressed in a forked child as a user drives it (the sheet's
  // start, Next, the backup skipped), on the page makePage gives: the
  // child's exit code (the program's own where it ended itself; else 0, 4
  // where the page converted, 3 where the sheet did not start) and what its
  // boxes and reports said, one a line. The child tears the wizard down
  // after the run, as the program does.
  std::pair<int, std::string> convertInChild(const std::function<std::unique_ptr<RunPage>()>& makePage) {
    const std::string said = dir_.file("said.txt");
    fs::remove(said);
    stopTestEngine();
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, ""};
    if (pid == 0) {
      NotingUi noting(said);
      startTestEngine();
      if (startSheet() != 0 || !sheet_.onWizardNext()) ::_exit(3);
      view_.skip = true;
      const std::unique_ptr<RunPage> page = makePage();
      runPage(*page);
      const bool converted = page->converted();
      tearDownAfterWizard(1);
      ::_exit(converted ? 4 : 0);
    }
    ChildGuard child(pid);
    const int code = child.wait(120000);
    std::ifstream in(said);
    std::stringstream text;
    text << in.rdbuf();
    return {code, text.str()};
  }
  fs::path outside_;
  // The members of the backup as it was made.
  std::map<std::string, std::string> archived_;
};

// The client list rewritten once the check of the ledger's paths passed,
// client 1's folder pointed outside the data folder: at a drive, climbing
// out of the data folder, at a folder without a ledger. The run never opens
// what the list names now: nothing outside changes, the backup holds only
// the data folder's files, the client is named in the log and held (its
// own folder stays version 14, the ledger's settings unstamped, its program
// not replaced), and the run says so in its closing box, with no error
// report.
TEST_F(CheckedUseTest, AClientFolderChangedAfterTheCheckIsNeverUsed) {
  for (const char* changed : {"Q:\\GL\\", "..\\outside\\GL\\", "..\\outside\\empty\\"}) {
    SCOPED_TRACE(changed);
    makeLedgerFolder();
    const auto before = contentOf(outside_);
    const std::string settings = read("k5config.dat");
    const std::string ownLog = read("GL/ONE/k5log.dat");
    ASSERT_EQ(startSheet(), 0);
    ASSERT_EQ(productStatus(PROD_LEDGER), STAT_CONVERT);
    ui_.boxes.clear();
    ui_.reports.clear();
    EXPECT_TRUE(runWithBackup([&] { writeClientFolder(1, changed); }));
    EXPECT_EQ(changedNames(before, contentOf(outside_)), "");
    EXPECT_TRUE(ui_.reports.empty());
    const std::string log = read("VRConv15.log");
    EXPECT_NE(log.find(std::string("KLD client 1 was not converted: k5client.dat now names the folder \"") + changed +
                       "\" for it"),
              std::string::npos)
        << log;
    // Held: the firm's own folder as it was, the ledger not finished.
    EXPECT_EQ(read("GL/ONE/k5log.dat"), ownLog);
    EXPECT_EQ(read("k5config.dat"), settings);
    EXPECT_TRUE(has("GLNEW.EXE"));
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_NE(ui_.boxes.back().text.find("Some of the KLD data was not converted"), std::string::npos)
        << ui_.boxes.back().text;
    // The backup: the data folder's files only, client 1's from its own
    // folder.
    const auto& members = archived_;
    ASSERT_FALSE(members.empty());
    for (const auto& [name, bytes] : members) {
      EXPECT_EQ(name.find(':'), std::string::npos) << name;
      EXPECT_EQ(name.find(".."), std::string::npos) << name;
      EXPECT_NE(name[0], '\\') << name;
    }
    bool ownLogKept = false;
    for (const auto& [name, bytes] : members)
      ownLogKept = ownLogKept || (strcasecmp(name.c_str(), "GL\\ONE\\k5log.dat") == 0 && bytes == ownLog);
    EXPECT_TRUE(ownLogKept);
    tearDownAfterWizard(1);
    dialogs_ = RecordingDialogs();
  }
}

// A firm whose ledger was converted before and whose accounts payable
// converts now: the ledger's step passes over each client's folder for
// accounts payable. Client 1's folder pointed outside the data folder (at a
// drive, climbing out of it), before the run or once its checks passed: the
// run never opens what the list names. Planted before, the run is refused
// on the path's name before anything starts; written after the checks, the
// client is held and named in the log. Nothing outside changes either way,
// and no error report is shown.
TEST_F(CheckedUseTest, AnAccountsPayableRunUsesOnlyCheckedClientFolders) {
  for (const bool before : {true, false}) {
    for (const char* changed : {"Q:\\GL\\", "..\\outside\\GL\\"}) {
      SCOPED_TRACE(std::string(changed) + (before ? " before the run" : " after the checks"));
      makeLedgerFolder();
      v14::writeSamplePayables(*folder_);
      v14::writeProgramFile(*folder_, "apmain.exe", 14, 0);
      v14::writeProgramFile(*folder_, "APNEW.EXE", 15, 1);
      v14::writeFile(*folder_, "k5config.dat", "VRXV15\r\nY,N,Y\r\n");
      {
        // The ledger converted before: its data files stamped so.
        FileNameList pairs;
        GLCtreeFiles(pairs);
        stampEachAsConverted(folder_->path(), pairs);
      }
      if (before) writeClientFolder(1, changed);
      const auto outsideBefore = contentOf(outside_);
      ASSERT_EQ(startSheet(), 0);
      ASSERT_EQ(productStatus(PROD_LEDGER), STAT_CONVERTED);
      ASSERT_EQ(productStatus(PROD_PAYABLES), STAT_CONVERT);
      ui_.boxes.clear();
      ui_.reports.clear();
      const bool converted = runWithBackup([&] {
        if (!before) writeClientFolder(1, changed);
      });
      EXPECT_EQ(changedNames(outsideBefore, contentOf(outside_)), "");
      EXPECT_TRUE(ui_.reports.empty());
      const std::string log = read("VRConv15.log");
      if (before) {
        EXPECT_FALSE(converted);
        EXPECT_FALSE(has("backup/vrconv15.arq"));
        EXPECT_NE(log.find("Path Is Not Relative for KLD Client 1"), std::string::npos) << log;
        EXPECT_EQ(read("p8config.dat").substr(0, 8), "OLDPVX14");
      } else {
        EXPECT_NE(log.find(std::string("KLD client 1 was not converted: k5client.dat now names the folder \"") +
                           changed + "\" for it"),
                  std::string::npos)
            << log;
      }
      tearDownAfterWizard(1);
      dialogs_ = RecordingDialogs();
    }
  }
}

// A file of the backup swapped by another user, once the checks passed,
// for a link to a file only the run's account may read (the test's private
// file outside the data folder). The backup never reads through the link:
// no archive holds the private text (nor any other file from outside), the
// backup stops with a plain box that names the file, the run converts
// nothing, and no error report is shown.
TEST_F(CheckedUseTest, ABackupFileSwappedForALinkIsNeverReadThrough) {
  for (const char* swapped : {"k5config.dat", "GL/ONE/k5log.dat"}) {
    SCOPED_TRACE(swapped);
    makeLedgerFolder();
    const fs::path secret = outside_ / "private.txt";
    std::ofstream(secret) << "PRIVATE TEXT OF THE RUN'S ACCOUNT";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const auto before = contentOf(outside_);
    const std::string ledgerLog = read("GL/ONE/k5log.dat");
    ASSERT_EQ(startSheet(), 0);
    ASSERT_EQ(productStatus(PROD_LEDGER), STAT_CONVERT);
    ui_.boxes.clear();
    ui_.reports.clear();
    const fs::path at = fs::path(folder_->path()) / swapped;
    EXPECT_FALSE(runWithBackup([&] {
      fs::rename(at, outside_ / "aside");
      fs::create_symlink(secret, at);
    }));
    fs::remove(at);
    fs::rename(outside_ / "aside", at);
    EXPECT_TRUE(ui_.reports.empty());
    bool named = false;
    std::string name = swapped;
    std::replace(name.begin(), name.end(), '/', '\\');
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string text : boxTexts()) {
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      named = named || (text.find("backup not successful: '" + name + "'") != std::string::npos &&
                        text.find("nothing was read through it") != std::string::npos);
    }
    EXPECT_TRUE(named) << ::testing::PrintToString(boxTexts());
    // Nothing read from outside reached the data folder; nothing converted.
    for (const auto& e : fs::recursive_directory_iterator(folder_->path())) {
      if (!e.is_regular_file() || e.is_symlink()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      EXPECT_EQ(bytes.str().find("PRIVATE TEXT"), std::string::npos) << e.path();
    }
    EXPECT_FALSE(has("backup/vrconv15.arq"));
    EXPECT_EQ(read("GL/ONE/k5log.dat"), ledgerLog);
    fs::remove(outside_ / "private.txt");
    auto after = contentOf(outside_);
    auto was = before;
    was.erase("private.txt");
    EXPECT_EQ(changedNames(was, after), "");
    tearDownAfterWizard(1);
    dialogs_ = RecordingDialogs();
  }
}

// A link at each product's settings file, to a copy outside the data
// folder, planted before the run: the run starts nothing; one box names
// every link, and nothing outside is opened to be changed.
TEST_F(CheckedUseTest, ALinkAtEachSettingsFileIsNamedInOneBox) {
  makeFolder(true);
  writeEveryProduct();
  const fs::path outside = dir_.path() / "outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  // (A link at the case-management file list stops the sheet's start
  // already.)
  const std::vector<std::string> settings = {"axcustom.dat", "k5config.dat", "p8config.dat", "f6config.dat"};
  const fs::path data(folder_->path());
  for (const std::string& name : settings) {
    ASSERT_TRUE(has(name)) << name;
    fs::copy_file(data / name, outside / name);
    fs::remove(data / name);
    fs::create_symlink(outside / name, data / name);
  }
  const auto before = contentOf(outside);
  ASSERT_EQ(startSheet(), 0);
  ui_.boxes.clear();
  ui_.reports.clear();
  ASSERT_TRUE(sheet_.onWizardNext());
  view_.skip = true;
  ui_.answerBox(IDOK);
  {
    RunPage page(sheet_, view_);
    runPage(page);
    EXPECT_FALSE(page.converted());
  }
  EXPECT_TRUE(ui_.reports.empty());
  ASSERT_EQ(ui_.boxes.size(), 1u) << ::testing::PrintToString(boxTexts());
  const std::string& text = ui_.boxes[0].text;
  for (const std::string& name : settings) EXPECT_NE(text.find(name + "  (a symbolic link)"), std::string::npos) << name << "\n" << text;
  EXPECT_EQ(changedNames(before, contentOf(outside)), "");
  EXPECT_FALSE(has("backup/vrconv15.arq"));
  tearDownAfterWizard(1);
}

// Links at 28 of billing's data and index files and a folder at the name of a new
// file a step makes: one box names every link and the folder at once (its
// list scrolls), not some of them at each start.
TEST_F(CheckedUseTest, EveryLinkAndEverythingInTheWayIsNamedInOneBox) {
  makeFolder(true);
  writeEveryProduct();
  const fs::path data(folder_->path());
  const fs::path outside = dir_.path() / "outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  std::vector<std::string> linked;
  for (const auto& e : fs::directory_iterator(data)) {
    const std::string name = e.path().filename().string();
    if (linked.size() < 28 && name.size() > 6 && strncasecmp(name.c_str(), "ax", 2) == 0 &&
        (strcasecmp(name.c_str() + name.size() - 4, ".dat") == 0 ||
         strcasecmp(name.c_str() + name.size() - 4, ".idx") == 0) &&
        strncasecmp(name.c_str(), "axcustom.", 9) != 0 && strncasecmp(name.c_str(), "axclient.", 9) != 0)
      linked.push_back(name);
  }
  ASSERT_EQ(linked.size(), 28u);
  for (const std::string& name : linked) {
    fs::copy_file(data / name, outside / name);
    fs::remove(data / name);
    fs::create_symlink(outside / name, data / name);
  }
  ASSERT_TRUE(has("axclient.dat"));
  fs::create_directory(data / "axclient_15.dat");
  ASSERT_EQ(startSheet(), 0);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_CONVERT) << productStatusNote(PROD_BILLING);
  ui_.boxes.clear();
  ui_.reports.clear();
  ASSERT_TRUE(sheet_.onWizardNext());
  view_.skip = true;
  ui_.answerBox(IDOK);
  {
    RunPage page(sheet_, view_);
    runPage(page);
    EXPECT_FALSE(page.converted());
  }
  EXPECT_TRUE(ui_.reports.empty());
  ASSERT_EQ(ui_.boxes.size(), 1u) << ::testing::PrintToString(boxTexts());
  const std::string& text = ui_.boxes[0].text;
  for (const std::string& name : linked)
    EXPECT_NE(text.find("\n" + name + "  (a symbolic link)"), std::string::npos) << name << "\n" << text;
  EXPECT_NE(text.find("\naxclient_15.dat  (a folder)"), std::string::npos) << text;
  EXPECT_EQ(text.find("more"), std::string::npos) << text;
  tearDownAfterWizard(1);
}

// A link at a product's settings file is called a link on the first page,
// never "empty or damaged".
TEST_F(CheckedUseTest, TheFirstPageCallsALinkAtASettingsFileALink) {
  makeFolder(true);
  writeEveryProduct();
  const fs::path data(folder_->path());
  const fs::path outside = dir_.path() / "outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  fs::copy_file(data / "axcustom.dat", outside / "axcustom.dat");
  fs::remove(data / "axcustom.dat");
  fs::create_symlink(outside / "axcustom.dat", data / "axcustom.dat");
  ASSERT_EQ(startSheet(), 0);
  EXPECT_NE(productStatus(PROD_BILLING), STAT_CONVERT);
  const std::string& note = productStatusNote(PROD_BILLING);
  EXPECT_NE(note.find("axcustom.dat is a symbolic link"), std::string::npos) << note;
  EXPECT_EQ(note.find("damaged"), std::string::npos) << note;
  tearDownAfterWizard(kSheetEarlyEnd);
}

// A running page that, at the first boundary of the given step, does what
// another user of the data folder does then.
class SwappingPage : public RunPage {
 public:
  SwappingPage(ConvSheet& sheet, RunPageView& view, std::string step, std::function<void()> act)
      : RunPage(sheet, view), step_(std::move(step)), act_(std::move(act)) {}
  void stepBoundary(const char* step, const std::string& file) override {
    RunPage::stepBoundary(step, file);
    if (act_ && step_ == step) {
      act_();
      act_ = nullptr;
    }
  }

 private:
  std::string step_;
  std::function<void()> act_;
};

// The ledger's settings, written in place at the end of its step, swapped
// by another user for a link to a private file just before: the run never
// opens the private file; it stops with a plain box naming the link, and
// no error report (the program ends there, as on any stop: a child process
// runs it).
TEST_F(CheckedUseTest, AFileSwappedForALinkDuringTheRunEndsInAPlainBox) {
  makeLedgerFolder();
  const fs::path secret = outside_ / "private.txt";
  std::ofstream(secret) << "PRIVATE TEXT OF THE RUN'S ACCOUNT";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const auto before = contentOf(outside_);
  const fs::path settings = fs::path(folder_->path()) / "k5config.dat";
  const std::string text = convertInChild([&] {
                             return std::make_unique<SwappingPage>(sheet_, view_, "client done", [&] {
                               fs::rename(settings, dir_.path() / "aside.dat");
                               fs::create_symlink(secret, settings);
                             });
                           }).second;
  fs::remove(settings);
  ASSERT_TRUE(fs::exists(dir_.path() / "aside.dat"));
  fs::rename(dir_.path() / "aside.dat", settings);
  EXPECT_EQ(text.find("REPORT"), std::string::npos) << text;
  EXPECT_NE(text.find("BOX k5config.dat is a link now, or is reached through one"), std::string::npos) << text;
  EXPECT_NE(text.find("Nothing was read or changed through it"), std::string::npos) << text;
  EXPECT_EQ(changedNames(before, contentOf(outside_)), "");
  // The stop is in the run's own log too, where the firm looks for what the run did.
  std::ifstream logIn(fs::path(folder_->path()) / kConvLogName);
  std::stringstream logText;
  logText << logIn.rdbuf();
  EXPECT_NE(logText.str().find("k5config.dat is a link now, or is reached through one"), std::string::npos)
      << logText.str();
}

// The marker's work file renamed aside between its sync and its rename,
// and a link put at its name: what stands there then is not the file the
// run wrote, and never becomes the run marker.
std::string gTheirFile;
void swapTheWorkFile(const std::string& work) {
  fs::rename(work, work + ".aside");
  fs::create_symlink(gTheirFile, work);
}

TEST_F(CheckedUseTest, OnlyTheFileTheRunWroteBecomesTheRunMarker) {
  makeFolder(true);
  const fs::path theirs = dir_.path() / "theirs.run";
  std::ofstream(theirs) << "P4\nE1\n";
  gTheirFile = theirs.string();
  setRunMarkerWriteHook(swapTheWorkFile);
  const bool marked = markProductBegun(PROD_LEDGER);
  setRunMarkerWriteHook(nullptr);
  EXPECT_FALSE(marked);
  struct stat st;
  EXPECT_NE(::lstat(folder_->file("backup/vrconv15.run").c_str(), &st), 0) << "a marker stands at its name";
  std::ifstream in(theirs);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "P4\nE1\n");
  // Without the swap the marker is written.
  for (const auto& e : fs::directory_iterator(folder_->file("backup")))
    if (e.path().extension() == ".aside" || e.is_symlink()) fs::remove(e.path());
  EXPECT_TRUE(markProductBegun(PROD_LEDGER));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_->file("backup/vrconv15.run"))));
  EXPECT_TRUE(markProductEnded(PROD_LEDGER));
}

// A folder at the name where accounts payable's step builds its new vendor
// file ("p8vendor_15.dat"), which the step can neither remove nor write
// over: the run stops before anything changes, with a plain box that names
// it and no error report (a stop ends the program: a child process runs
// it), and with it a fifo at a name the swap sets an old file aside under;
// a regular file a stopped run left at such a name is the step's own and not
// named. Moved out, the next run converts accounts payable.
TEST_F(CheckedUseTest, AFolderAtTheNameOfAStepsNewFileStopsTheRunInAPlainBox) {
  makeLedgerFolder();
  v14::writeSamplePayables(*folder_);
  v14::writeProgramFile(*folder_, "apmain.exe", 14, 0);
  v14::writeProgramFile(*folder_, "APNEW.EXE", 15, 1);
  const fs::path data(folder_->path());
  ASSERT_TRUE(has("p8vendor.dat"));
  const fs::path inTheWay = data / "p8vendor_15.dat";
  fs::create_directory(inTheWay);
  std::ofstream(inTheWay / "notes.txt") << "the firm's notes";
  // A file of the firm's at the name of the new invoice file, with no
  // stopped run to claim it: named, never removed; and (not read for the
  // snapshot) a fifo at the name the old bank index is set aside under at
  // the swap.
  std::ofstream(data / "p8invoic_15.dat", std::ios::binary) << std::string(300, 'x');
  const auto before = contentOf(data);
  const fs::path fifo = data / "p8bank_14.idx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto [code, text] = convertInChild([&] { return std::make_unique<RunPage>(sheet_, view_); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text.find("REPORT"), std::string::npos) << text;
  EXPECT_NE(text.find("BOX The conversion cannot start: these names in the data folder are in the way of files the "
                      "conversion makes:\n\n    p8bank_14.idx  (not a file)\n    p8invoic_15.dat  (a file no interrupted "
                      "conversion left)\n    p8vendor_15.dat  (a folder)\n\nMove "
                      "each out of the data folder, then run the conversion again.  Nothing has been converted."),
            std::string::npos)
      << text;
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::remove(fifo);
  // Only the task file and its lock, which the sheet's start writes, have changed.
  EXPECT_EQ(changedNames(before, contentOf(data)), "  changed: vrtask.dat\n  changed: vrxlock.dat\n");
  EXPECT_FALSE(has("backup/vrconv15.arq"));

  EXPECT_EQ(read("p8invoic_15.dat"), std::string(300, 'x'));
  fs::remove_all(inTheWay);
  fs::rename(data / "p8invoic_15.dat", dir_.path() / "p8invoic_15.dat");
  startTestEngine();
  ui_.boxes.clear();
  ui_.reports.clear();
  ASSERT_EQ(startSheet(), 0);
  EXPECT_TRUE(runSkippingBackup(12));
  EXPECT_TRUE(ui_.reports.empty());
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back().text, "Data conversion completed.");
  tearDownAfterWizard(1);
  restartEngine();
  resetProductStatuses();
  EXPECT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_PAYABLES), STAT_CONVERTED);
  EXPECT_EQ(productStatus(PROD_LEDGER), STAT_CONVERTED);
  for (const char* work : {"p8vendor_15.dat", "p8bank_14.idx", "p8invoic_15.dat"}) EXPECT_FALSE(has(work)) << work;
}

// What real folders hold beside the programs' own files: verification
// journals without their index or cut short, which the steps only set
// aside, and the firm's own files at names near the programs'. The first
// page holds no product, the run converts every one with nothing in the
// way, the journals go into the holding folder whole and the firm's files
// stay as they are.
TEST_F(CheckedUseTest, AFolderWithWhatRealFoldersHoldConvertsEveryProduct) {
  makeFolder(true);
  writeEveryProduct();
  v14::writeFolderOddments(*folder_);
  const std::string journal = read("axcstver.dat");
  const std::map<std::string, std::string> firms = {
      {"axclient copy.dat", read("axclient copy.dat")},
      {"axfee_15.txt", read("axfee_15.txt")},
      {"k5mstr_14.doc", read("k5mstr_14.doc")}};
  ASSERT_FALSE(has("axcstver.idx"));
  ASSERT_TRUE(has("GL/ONE/k5verif.dat"));
  ASSERT_EQ(startSheet(), 0);
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    EXPECT_EQ(productStatus(code), STAT_CONVERT) << code << ": " << productStatusNote(code);
  EXPECT_TRUE(runSkippingBackup(12));
  for (const ErrorReportInfo& r : ui_.reports) ADD_FAILURE() << "an error report: " << r.message;
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back().text.rfind("Data conversion completed", 0), 0u) << ui_.boxes.back().text;
  tearDownAfterWizard(1);
  for (const auto& [name, bytes] : firms) EXPECT_EQ(read(name), bytes) << name;
  EXPECT_FALSE(has("axcstver.dat"));
  EXPECT_FALSE(has("axfeever.idx"));
  EXPECT_EQ(read("VRV14OLD/axcstver.dat"), journal);
  restartEngine();
  resetProductStatuses();
  EXPECT_EQ(initStats(), 1);
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    EXPECT_EQ(productStatus(code), STAT_CONVERTED) << code << ": " << productStatusNote(code);
}

// What another member of the folder's group plants at a name the run uses
// while it runs.
enum class Plant { kLink, kFifo, kFolder, kFolderLink };

const char* plantedKind(Plant p) {
  switch (p) {
    case Plant::kLink: return "a symbolic link";
    case Plant::kFifo: return "a fifo";
    case Plant::kFolder: return "a folder";
    case Plant::kFolderLink: return "a link to a folder";
  }
  return "";
}

// Plants p at path: a link to target (a file outside the data folder), a
// fifo, a folder, or a link to targetFolder (a folder outside).
void plant(Plant p, const fs::path& path, const fs::path& target, const fs::path& targetFolder) {
  switch (p) {
    case Plant::kLink: fs::create_symlink(target, path); break;
    case Plant::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; break;
    case Plant::kFolder: fs::create_directory(path); break;
    case Plant::kFolderLink: fs::create_directory_symlink(targetFolder, path); break;
  }
}

bool isPlanted(Plant p, const fs::path& path) {
  const fs::file_status st = fs::symlink_status(path);
  switch (p) {
    case Plant::kLink:
    case Plant::kFolderLink: return fs::is_symlink(st);
    case Plant::kFifo: return fs::is_fifo(st);
    case Plant::kFolder: return fs::is_directory(st);
  }
  return false;
}

// A running page that, at the first boundary of the given step, is given
// the file the step works on.
class PlantingPage : public RunPage {
 public:
  PlantingPage(ConvSheet& sheet, RunPageView& view, std::string step, std::function<void(const std::string&)> act)
      : RunPage(sheet, view), step_(std::move(step)), act_(std::move(act)) {}
  void stepBoundary(const char* step, const std::string& file) override {
    RunPage::stepBoundary(step, file);
    if (act_ && step_ == step) {
      act_(file);
      act_ = nullptr;
    }
  }

 private:
  std::string step_;
  std::function<void(const std::string&)> act_;
};

// The program path of a step's file as a path of this test's folder.
std::string nativeName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

class InTheWayTest : public CheckedUseTest {
 public:
  // The run's own log.
  std::string runLog() const {
    std::ifstream in(fs::path(folder_->path()) / kConvLogName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // What a stop at what stood in the way must have said: a plain box that
  // names it (place and kind), what is safe and what to do, no error
  // report, the same in the run's log; the run marker kept for the next
  // start.
  void expectPlainStop(int code, const std::string& said, const std::string& place, Plant p) {
    EXPECT_EQ(code, 1);
    EXPECT_EQ(said.find("REPORT"), std::string::npos) << said;
    const std::string named = place + " (" + plantedKind(p) + ") is in the way of a file the conversion works on.";
    EXPECT_NE(said.find("BOX The conversion stopped: " + named), std::string::npos) << said;
    EXPECT_NE(said.find("what was converted so far stays converted"), std::string::npos) << said;
    EXPECT_NE(said.find("Move " + place + " out of the data folder, then start the conversion again"),
              std::string::npos)
        << said;
    EXPECT_NE(runLog().find(named), std::string::npos) << runLog();
    EXPECT_TRUE(has("backup/vrconv15.run"));
  }
  // The next start, once what stood in the way is gone, finishes the run:
  // the ledger converted, no report.
  void expectNextStartFinishes() {
    restartEngine();
    resetProductStatuses();
    ui_.boxes.clear();
    ui_.reports.clear();
    ASSERT_EQ(startSheet(), 0);
    ASSERT_TRUE(sheet_.onWizardNext());
    view_.skip = true;
    for (int i = 0; i < 12; ++i) ui_.answerBox(IDOK);
    {
      RunPage page(sheet_, view_);
      EXPECT_TRUE(runPage(page));
      EXPECT_TRUE(page.converted());
    }
    for (const auto& r : ui_.reports) ADD_FAILURE() << r.message;
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes.back().text.rfind("Data conversion completed", 0), 0u) << ui_.boxes.back().text;
    tearDownAfterWizard(1);
    restartEngine();
    resetProductStatuses();
    EXPECT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(PROD_LEDGER), STAT_CONVERTED);
    EXPECT_FALSE(has("backup/vrconv15.run"));
  }
  // A file outside the data folder and a folder there, for links to point at.
  void makeTargets() {
    secret_ = outside_ / "private.txt";
    std::ofstream(secret_) << "PRIVATE TEXT OF ANOTHER ACCOUNT";
    fs::create_directories(outside_ / "theirs");
    std::ofstream(outside_ / "theirs" / "notes.txt") << "their notes";
  }
  fs::path secret_;
};

constexpr Plant kPlants[] = {Plant::kLink, Plant::kFifo, Plant::kFolder, Plant::kFolderLink};

// A link, a fifo, a folder or a link to a folder put, once the checks have
// passed, at the name where a step builds a file's new pair ("<name>_15")
// or sets its old pair aside ("<name>_14"), as the step comes to it: the
// run stops with a plain box that names it, nothing outside the data folder
// changes, what was planted stays and nothing of the run's is put there or
// read through it; removed, the next start finishes the run.
TEST_F(InTheWayTest, WhatIsPutAtAStepsWorkPairStopsTheRunInAPlainBox) {
  struct Case {
    const char* step;  // the boundary the other member acts at
    const char* at;    // the name planted, after the file's base
    Plant plant;
    bool swap = false;  // the run's finished work file renamed aside first
  };
  std::vector<Case> cases;
  for (Plant p : kPlants) cases.push_back({"copy", "_15.dat", p});
  cases.push_back({"copy", "_15.idx", Plant::kFolder});
  for (Plant p : kPlants) cases.push_back({"move", "_14.dat", p});
  // The new pair written and closed, before the swap takes its identity:
  // swapped for a link to an outside copy, it is never put in place.
  cases.push_back({"sync", "_15.dat", Plant::kLink, true});
  cases.push_back({"sync", "_15.idx", Plant::kLink, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.at + " " + plantedKind(c.plant));
    makeLedgerFolder();
    makeTargets();
    const fs::path aside = dir_.path() / "aside.dat";
    fs::remove(aside);
    const auto before = contentOf(outside_);
    std::string planted;  // program path
    const auto [code, said] = convertInChild([&] {
      return std::make_unique<PlantingPage>(sheet_, view_, c.step, [&](const std::string& file) {
        std::string base = file;
        if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dat") == 0) base.resize(base.size() - 4);
        planted = base + c.at;
        if (c.swap) fs::rename(resolvePath(planted), aside);
        plant(c.plant, resolvePath(planted), secret_, outside_ / "theirs");
      });
    });
    // (The child planted it: its name is known from what it left.)
    ASSERT_FALSE(said.empty());
    const size_t at = said.find("BOX The conversion stopped: ");
    ASSERT_NE(at, std::string::npos) << said;
    planted = said.substr(at + 28, said.find(" (", at) - at - 28);
    expectPlainStop(code, said, planted, c.plant);
    EXPECT_TRUE(isPlanted(c.plant, nativeName(planted))) << planted;
    EXPECT_EQ(changedNames(before, contentOf(outside_)), "");
    // The file whose pair it is stays the firm's own data file.
    std::string base = planted.substr(0, planted.size() - 7);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(nativeName(base + ".dat")))) << base;
    if (c.swap) EXPECT_TRUE(fs::is_regular_file(aside)) << "the run's work file is gone";
    fs::remove(nativeName(planted));
    fs::remove(aside);
    expectNextStartFinishes();
    EXPECT_FALSE(has(nativeName(base + "_15.dat")));
    EXPECT_FALSE(has(nativeName(base + "_14.dat")));
    EXPECT_EQ(changedNames(before, contentOf(outside_)), "");
  }
}

// A ledger client's file swapped, as the ledger step comes to the client,
// for a link to a copy outside the data folder, a fifo, a folder or a link
// to a folder: the step's open stops the run in a plain box naming it, and
// nothing is read or changed through it; with the file put back, the next
// start finishes the run.
TEST_F(InTheWayTest, AClientFileSwappedAsTheLedgerStepOpensItStopsTheRunInAPlainBox) {
  for (Plant p : kPlants) {
    SCOPED_TRACE(plantedKind(p));
    makeLedgerFolder();
    makeTargets();
    const fs::path file = fs::path(folder_->path()) / "GL/ONE/k5accrul.dat";
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string bytes = read("GL/ONE/k5accrul.dat");
    const auto before = contentOf(outside_);
    const auto [code, said] = convertInChild([&] {
      return std::make_unique<SwappingPage>(sheet_, view_, "client", [&] {
        fs::rename(file, dir_.path() / "aside.dat");
        plant(p, file, outside_ / "GL" / "k5accrul.dat", outside_ / "theirs");
      });
    });
    expectPlainStop(code, said, "GL\\ONE\\k5accrul.dat", p);
    EXPECT_TRUE(isPlanted(p, file));
    EXPECT_EQ(changedNames(before, contentOf(outside_)), "");
    fs::remove(file);
    fs::rename(dir_.path() / "aside.dat", file);
    EXPECT_TRUE(read("GL/ONE/k5accrul.dat") == bytes);
    expectNextStartFinishes();
    EXPECT_EQ(changedNames(before, contentOf(outside_)), "");
  }
}

// The copy of its own a file of two names is given ("<file>.vrtmp"),
// renamed aside by another member just before it is renamed over the file,
// with a link, a fifo, a folder or a link to a folder put at its name: that
// is never put in place; the file keeps both names and its bytes, the run
// stops in a plain box naming it, and once it is removed the next start
// gives the file its copy and finishes.
std::function<void(const std::string&)> gAtCopyRename;
void atCopyRename(const char* use, const std::string& path) {
  const std::string tail = "/k5accrul.dat.vrtmp";
  if (std::string(use) == "rename" && gAtCopyRename && path.size() > tail.size() &&
      strcasecmp(path.c_str() + path.size() - tail.size(), tail.c_str()) == 0)
    gAtCopyRename(path);
}

TEST_F(InTheWayTest, OnlyTheCopyWrittenIsRenamedOverAFileOfTwoNames) {
  for (Plant p : kPlants) {
    SCOPED_TRACE(plantedKind(p));
    makeLedgerFolder();
    makeTargets();
    const fs::path file = fs::path(folder_->path()) / "GL/ONE/k5accrul.dat";
    const fs::path snapshot = dir_.path() / "snapshot.dat";
    fs::remove(snapshot);
    ASSERT_EQ(::link(file.c_str(), snapshot.c_str()), 0);
    const std::string bytes = read("GL/ONE/k5accrul.dat");
    const auto before = contentOf(outside_);
    const fs::path copy = fs::path(folder_->path()) / "GL/ONE/k5accrul.dat.vrtmp";
    gAtCopyRename = [&](const std::string&) {
      fs::rename(copy, dir_.path() / "copy.aside");
      plant(p, copy, secret_, outside_ / "theirs");
    };
    setUseHook(atCopyRename);
    const auto [code, said] = convertInChild([&] { return std::make_unique<RunPage>(sheet_, view_); });
    setUseHook(nullptr);
    gAtCopyRename = nullptr;
    expectPlainStop(code, said, "GL\\ONE\\k5accrul.dat.vrtmp", p);
    EXPECT_TRUE(isPlanted(p, copy));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    EXPECT_TRUE(read("GL/ONE/k5accrul.dat") == bytes);
    EXPECT_EQ(changedNames(before, contentOf(outside_)), "");
    fs::remove(copy);
    fs::remove(dir_.path() / "copy.aside");
    expectNextStartFinishes();
    EXPECT_EQ(fs::hard_link_count(snapshot), 1u);
    std::ifstream in(snapshot, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_TRUE(kept.str() == bytes);
    EXPECT_EQ(changedNames(before, contentOf(outside_)), "");
    fs::remove(snapshot);
  }
}

}  // namespace
}  // namespace vr::test
