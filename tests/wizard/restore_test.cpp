// The restore of the conversion's own archive as the program's start offers
// it, on folders of the version-14 writer: an untouched folder comes back
// byte for byte without a question, and the work files of a backup or a
// restore that was killed are gone at the next start while everything else
// stays.
#include <signal.h>
#include <unistd.h>

#include <map>

#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlsearchset.h"
#include "conversion/vrstatus.h"
#include "core/vrappstate.h"
#include "support/childwait.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"
#include "support/v14/v14trust.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

constexpr const char* kRestoreOffer = "A backup of data to be converted has been found.\nDo you want to restore it?";
constexpr const char* kSearchNotice =
    "Veltrano Search settings have changed.  You may need to rebuild the search indexes.";

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every regular file below root with its bytes, by relative path in lower
// case: the programs name files without regard to case, so a file the
// conversion wrote back under other letters is the same file. Two files
// that differ only in case would be one file to them: a failure.
using Contents = std::map<std::string, std::string>;
Contents contents(const fs::path& root) {
  Contents out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // The lock files say who holds what while a program runs; they are not
    // data.
    const std::string leaf = lowered(e.path().filename().string());
    if (leaf == "vrxlock.dat" || (leaf.size() > 5 && leaf.compare(leaf.size() - 5, 5, "-lock") == 0)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string name = lowered(fs::relative(e.path(), root).string());
    EXPECT_TRUE(out.emplace(name, s.str()).second) << "two files named " << name;
  }
  return out;
}

// The engine's work files "CXnnnnn.$$$" in a folder.
std::vector<std::string> workFiles(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (e.is_regular_file() && n.size() == 11 && n.rfind("CX", 0) == 0 && n.compare(7, 4, ".$$$") == 0 &&
        n.find_first_not_of("0123456789", 2) == 7)
      out.push_back(n);
  }
  return out;
}

// What a freshly started program knows: no statuses, no installed
// products, no case-management catalogue.
void forgetProcessState() {
  resetProductStatuses();
  setProductInstalled(nullptr);
  setVLFileList(nullptr);
}

class RestoreAtStartTest : public WizardTest {
 protected:
  // The conversion sample, with every product of the writer when all.
  void makeSample(bool all) {
    makeFolder(true);
    if (all) writeEveryProduct();
  }

  // Converts the sample (with every product when all) with a backup, and
  // restores it at the next start.
  void untouchedFolderComesBack(bool all);

  // The run as the user starts it, with its backup; every box answered OK.
  void convertWithBackup() {
    ASSERT_EQ(startSheet(), 0);
    ASSERT_TRUE(sheet_.onWizardNext());
    for (int i = 0; i < 12; ++i) ui_.answerBox(IDOK);
    {
      RunPage page(sheet_, view_);
      ASSERT_TRUE(runPage(page));
      ASSERT_TRUE(page.converted());
    }
    ASSERT_EQ(dialogs_.backups, 1);
    tearDownAfterWizard(1);
  }
};

// The archive of an untouched folder restores without the question about
// other installed programs, and every file the folder held before the run
// is as it was: at its place, or (a program or obsolete file the run
// replaced or retired) kept whole in the holding folder. With System
// Configuration alone the user-data file comes back too.
void RestoreAtStartTest::untouchedFolderComesBack(bool all) {
  {
    makeSample(all);
    const Contents before = contents(folder_->path());
    convertWithBackup();
    if (HasFatalFailure()) return;
    // The run's archive where a run that did not retire it leaves it.
    fs::create_directories(folder_->file("backup"));
    fs::rename(folder_->file("VRV14OLD/backup/vrconv15.arq"), folder_->file("backup/vrconv15.arq"));

    // The next start, as a new process: the restore offer answered Yes,
    // and nothing else asked or reported.
    forgetProcessState();
    restartEngine();
    {
      ScriptedUi ui;
      ui.answerBox(IDYES);
      if (all) ui.answerBox(IDOK);
      ASSERT_EQ(startSheet(), 0);
      EXPECT_EQ(dialogs_.restores, 1);
      // With case management, its search indexes: the run deleted their
      // files, which no backup holds, so the restored settings switch them
      // off and the user is told (the only difference the restore leaves).
      std::vector<std::string> expected{kRestoreOffer};
      if (all) expected.push_back(kSearchNotice);
      std::vector<std::string> shown;
      for (const auto& b : ui.boxes) shown.push_back(b.text);
      EXPECT_EQ(shown, expected);
      for (const auto& r : ui.reports) ADD_FAILURE() << r.message;
    }
    if (all) {
      SearchUpdateTypes types(7);
      EXPECT_EQ(types.conflict.get(), kSearchIndexOff);
      EXPECT_EQ(types.emailAttachments.get(), kSearchIndexOff);
      EXPECT_EQ(types.linkedDocuments.get(), kSearchIndexOff);
      types.clearFlags(0x38);
    }
    EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_CONVERT);
    if (all)
      for (int code : {PROD_BILLING, PROD_CASEMGMT, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
        EXPECT_EQ(productStatus(code), STAT_CONVERT) << code;

    const Contents after = contents(folder_->path());
    size_t same = 0;
    for (const auto& [name, bytes] : before) {
      const auto here = after.find(name);
      if (here != after.end() && here->second == bytes) {
        ++same;
        continue;
      }
      if (all && (name == "vrconfig.dat" || name == "vrconfig.idx")) continue;  // the search settings, above
      // The parked server configuration the run's ledger check put back.
      if (name == "vrsrvr.kld" && after.count("vrsrvr.cfg") && after.at("vrsrvr.cfg") == bytes) continue;
      // The task table: every start registers in it, and the run retires
      // the old one; it is there, or kept in the holding folder.
      if (name == "vrtask.dat") {
        EXPECT_TRUE(here != after.end() || after.count("vrv14old/vrtask.dat") != 0);
        continue;
      }
      const bool program = name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
      const auto kept = after.find("vrv14old/" + name);
      EXPECT_TRUE(program || (kept != after.end() && kept->second == bytes)) << name;
    }
    EXPECT_GE(same, 10u);
    tearDownAfterWizard(1);
  }
}

TEST_F(RestoreAtStartTest, AnUntouchedFolderOfEveryProductComesBackWithoutAQuestion) {
  untouchedFolderComesBack(true);
}

TEST_F(RestoreAtStartTest, TheUserDataFileComesBackWithSystemConfigurationAlone) {
  untouchedFolderComesBack(false);
}

// A view that ends the process (as a power cut would) once the operation
// shows progress on a file other than the header member; for a restore only
// once it extracts.
class KillingView : public BackupView {
 public:
  explicit KillingView(bool restore) : restore_(restore) {}
  void setTypeText(const std::string& t) override { extracting_ = t == "Restoring Data"; }
  void setCurrentLabel(const std::string& t) override {
    if (restore_ && !extracting_) return;
    if (t.find(" - ") != std::string::npos && t.find("ARQ.TMP") == std::string::npos) ::kill(::getpid(), SIGKILL);
  }

 private:
  bool restore_;
  bool extracting_ = false;
};

TEST_F(RestoreAtStartTest, TheNextStartRemovesTheWorkFilesOfAKilledBackupOrRestore) {
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restore killed" : "backup killed");
    makeFolder(true);
    ASSERT_EQ(initStats(), 1);
    if (restore) ASSERT_TRUE(dialogs_.runBackup().made);
    stopTestEngine();
    {
      ChildLink link;
      ASSERT_TRUE(link.ok());
      const pid_t pid = link.fork();
      if (pid == 0) {
        startTestEngine();
        KillingView view(restore);
        if (restore) {
          Conv_Restore op(&view);
          op.start();
          op.restore();
        } else {
          Conv_Backup op(&view);
          op.start();
          op.backup(false);
        }
        ::_exit(4);  // not reached: the view ends the process
      }
      EXPECT_EQ(link.wait(), 128 + SIGKILL);
    }
    ASSERT_TRUE(waitFilesUnlocked(folder_->path()));
    // The work file of the entry being written: beside the archive, or in
    // the data folder.
    const fs::path where = restore ? folder_->path() : folder_->file("backup");
    ASSERT_FALSE(workFiles(where).empty());
    ASSERT_TRUE(has("ARQ.TMP"));
    if (!restore) ASSERT_TRUE(has("backup/vrconv15.tmp"));
    // Another work file of the same kind, and files that only look alike.
    v14::writeFile(*folder_, "backup\\CX00017.$$$", "work");
    v14::writeFile(*folder_, "CX00018.$$$", "work");
    const std::vector<std::string> unrelated = {"CX0001.$$$", "CX000001.$$$", "CXABCDE.$$$", "CX00002.DAT",
                                                "notes.$$$",  "ARQ.TMP.DAT",  "backup\\vrconv15.bak",
                                                "backup\\VRBACK.tmp", "OTHER\\CX00003.$$$"};
    for (const std::string& name : unrelated) v14::writeFile(*folder_, name, "keep");
    fs::create_directories(folder_->file("CX00004.$$$"));
    // The staging folder of a restore stopped while it put a ledger client's
    // files outside the data folder in place, and folders and links that
    // only look alike.
    v14::writeFile(*folder_, "backup\\RSTq7Z0aB\\CLIENTS\\GL1\\k5trans.dat", "staged");
    v14::writeFile(*folder_, "backup\\RSTq7Z0aB\\CLIENTS\\GL1\\k5log.dat", "staged");
    const std::vector<std::string> unrelatedFolders = {"backup\\RST12345\\x.dat", "backup\\RSTabc-12\\x.dat",
                                                       "RSTabc123\\x.dat", "backup\\RSTkeep12.dat"};
    for (const std::string& name : unrelatedFolders) v14::writeFile(*folder_, name, "keep");
    v14::writeFile(*folder_, "OUTSIDE\\x.dat", "keep");
    fs::create_directory_symlink(folder_->file("OUTSIDE"), folder_->file("backup/RSTlink01"));
    const std::string archive = has("backup/vrconv15.arq") ? read("backup/vrconv15.arq") : std::string();

    forgetProcessState();
    restartEngine();
    ui_.boxes.clear();
    if (restore) ui_.answerBox(IDNO);  // not restored at this start
    ASSERT_EQ(startSheet(), 0);
    EXPECT_TRUE(workFiles(folder_->path()).empty());
    EXPECT_TRUE(workFiles(folder_->file("backup")).empty());
    EXPECT_FALSE(has("backup/CX00017.$$$"));
    EXPECT_FALSE(has("CX00018.$$$"));
    EXPECT_FALSE(has("ARQ.TMP"));
    EXPECT_FALSE(has("backup/vrconv15.tmp"));
    for (const std::string& name : unrelated) EXPECT_EQ(read(name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(folder_->file("CX00004.$$$")));
    EXPECT_FALSE(fs::exists(folder_->file("backup/RSTq7Z0aB")));
    for (const std::string& name : unrelatedFolders) EXPECT_EQ(read(name), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(folder_->file("backup/RSTlink01")));
    EXPECT_EQ(read("OUTSIDE\\x.dat"), "keep");
    // The archive a killed restore was reading is still there to restore.
    EXPECT_EQ(has("backup/vrconv15.arq"), restore);
    if (restore) EXPECT_EQ(read("backup/vrconv15.arq"), archive);
    tearDownAfterWizard(1);
    dialogs_ = RecordingDialogs();
  }
}

}  // namespace
}  // namespace vr::test
