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
#include <map>
#include <set>
#include <sstream>

#include "conversion/vrrunmarker.h"
#include "core/arq/arqengine.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

// What a folder holds, read without following links: relative name ->
// bytes ("<dir>" for a folder, "<link> target" for a symbolic link).
std::map<std::string, std::string> contentBelow(const fs::path& root) {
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

// The names on which two folder contents differ.
std::string differences(const std::map<std::string, std::string>& was, const std::map<std::string, std::string>& is) {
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
    const auto before = contentBelow(outside_);
    const std::string settings = read("k5config.dat");
    const std::string ownLog = read("GL/ONE/k5log.dat");
    ASSERT_EQ(startSheet(), 0);
    ASSERT_EQ(productStatus(PROD_LEDGER), STAT_CONVERT);
    ui_.boxes.clear();
    ui_.reports.clear();
    EXPECT_TRUE(runWithBackup([&] { writeClientFolder(1, changed); }));
    EXPECT_EQ(differences(before, contentBelow(outside_)), "");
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
    const auto before = contentBelow(outside_);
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
    auto after = contentBelow(outside_);
    auto was = before;
    was.erase("private.txt");
    EXPECT_EQ(differences(was, after), "");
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
  const auto before = contentBelow(outside);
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
  EXPECT_EQ(differences(before, contentBelow(outside)), "");
  EXPECT_FALSE(has("backup/vrconv15.arq"));
  tearDownAfterWizard(1);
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

}  // namespace
}  // namespace vr::test
