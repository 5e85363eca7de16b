// The restore of the conversion's own archive as the program's start offers
// it, on folders of the version-14 writer: an untouched folder comes back
// byte for byte without a question, and the work files of a backup or a
// restore that was killed are gone at the next start while everything else
// stays.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlsearchset.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "core/arq/arqengine.h"
#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "platform/vrpath.h"
#include "support/childwait.h"
#include "support/faultio.h"
#include "support/killrun.h"
#include "support/superuser.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"
#include "support/v14/v14trust.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

constexpr const char* kRestoreOffer = "A backup of data to be converted has been found.\nDo you want to restore it?";
constexpr const char* kFinishQuestion =
    "The restore of the backup of the data to be converted was interrupted: the data files are partly "
    "restored.\nDo you want to finish the restore now?";
constexpr const char* kSearchNotice =
    "Veltrano Search settings have changed.  You may need to rebuild the search indexes.";

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Adds a byte to each file of the data folder that the archive at path
// holds by a name inside it: a restore must write every one of them again
// (one found as the archive has it is kept as it is).
void changeArchivedFiles(const std::string& path) {
  arqInit();
  ArqEntryInfo e;
  e.archiveHandle = arqFileOpen(path.c_str(), kArqRead);
  ASSERT_GE(e.archiveHandle, 0) << path;
  for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e)) {
    std::string name = e.name;
    if (name.empty() || name[0] == '\\' || name[0] == '/' || (name.size() > 1 && name[1] == ':')) continue;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!fs::is_regular_file(name)) continue;
    std::FILE* f = std::fopen(name.c_str(), "ab");
    ASSERT_NE(f, nullptr) << name;
    std::fputc('\n', f);
    std::fclose(f);
  }
  arqFileClose(e.archiveHandle);
}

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

// The names whose bytes differ between two folders' contents (one side
// only, or other bytes): short enough to read in a failure.
std::vector<std::string> differing(const Contents& a, const Contents& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    if (it == b.end()) out.push_back("-" + name);
    else if (it->second != bytes) out.push_back("~" + name);
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back("+" + name);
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

  // Makes the data folder (without the sample), writes into it in a child
  // process (so that this one starts with the layouts as a program does)
  // and starts the engine here again.
  void writeFolderInChild(const std::function<void()>& write) {
    makeFolder(false);
    stopTestEngine();
    {
      ChildLink link;
      ASSERT_TRUE(link.ok());
      const pid_t pid = link.fork();
      if (pid == 0) {
        startTestEngine();
        write();
        stopTestEngine();
        ::_exit(0);
      }
      ASSERT_EQ(link.wait(120000), 0);
    }
    restartEngine();
  }

  // The run's archive put back where its backup left it; its bytes.
  std::string putArchiveBack() {
    fs::create_directories(folder_->file("backup"));
    fs::rename(folder_->file("VRV14OLD/backup/vrconv15.arq"), folder_->file("backup/vrconv15.arq"));
    return read("backup/vrconv15.arq");
  }

  // The folder's contents but what differs from start to start without
  // being data: the task file's login records, the note of a dead login
  // freed, and the run's log (its place and its lines of the starts).
  Contents dataContents() const {
    Contents c = contents(folder_->path());
    for (auto it = c.begin(); it != c.end();)
      it = it->first.find("vrtask.dat") != std::string::npos || it->first.find("vrconv15.log") != std::string::npos ||
                   it->first == "reset.log"
               ? c.erase(it)
               : std::next(it);
    return c;
  }

  // A start answered as a person would, in this process; with convert, the
  // person goes on from the first page and converts, every box of the run
  // answered OK. The sheet's start result and the boxes shown; their
  // styles in lastStyles_, whether the run converted in lastConverted_.
  std::pair<int, std::vector<std::string>> startAnswering(std::vector<int> answers, bool convert = false) {
    restartEngine();
    forgetProcessState();
    dialogs_ = RecordingDialogs();
    ScriptedUi ui;
    for (int a : answers) ui.answerBox(a);
    ui.answerBox(IDOK);  // the search notice after a restore
    const int r = startSheet();
    lastConverted_ = false;
    if (r == 0 && convert) {
      for (int i = 0; i < 12; ++i) ui.answerBox(IDOK);
      if (sheet_.onWizardNext()) {
        RunPage page(sheet_, view_);
        lastConverted_ = runPage(page) && page.converted();
      }
    }
    tearDownAfterWizard(r == 0 ? 1 : kSheetEarlyEnd);
    stopTestEngine();
    std::vector<std::string> shown;
    lastStyles_.clear();
    for (const auto& b : ui.boxes) {
      shown.push_back(b.text);
      lastStyles_.push_back(b.style);
    }
    for (const auto& rep : ui.reports) ADD_FAILURE() << rep.message;
    return std::make_pair(r, shown);
  }
  // An uninterrupted start from a copy of the folder `from`, the restore
  // offer answered Yes: its result, the boxes shown, its kill points (the
  // syncs, renames and unlinks of the whole start), and the points at which
  // the restore marker is written (marker) and removed (unmark); -1 when
  // not found.
  struct CountedRestore {
    int result = -1;
    std::vector<std::string> shown;
    std::vector<faultio::Call> points;
    int marker = -1, unmark = -1;
  };
  CountedRestore countedRestore(const fs::path& from) {
    CountedRestore c;
    freshCopy(from, folder_->path());
    faultio::Plan count;
    count.under = folder_->path();
    faultio::arm(count);
    std::tie(c.result, c.shown) = startAnswering({IDYES});
    for (const auto& call : faultio::disarm())
      if (faultio::isKillPoint(call.op)) c.points.push_back(call);
    for (size_t i = 0; i < c.points.size() && c.marker < 0; ++i)
      if (c.points[i].op == faultio::Op::Rename && endsWith(c.points[i].path2, "vrconv15.rst"))
        c.marker = static_cast<int>(i);
    for (size_t i = static_cast<size_t>(std::max(c.marker, 0)); c.marker >= 0 && i < c.points.size() && c.unmark < 0; ++i)
      if (c.points[i].op == faultio::Op::Unlink && endsWith(c.points[i].path, "vrconv15.rst"))
        c.unmark = static_cast<int>(i);
    return c;
  }

  // The same start from a copy of `from` in a child, killed just before its
  // kill point k; returns once the child is gone and the files are free.
  // With image, the kill is a power cut: the folder is left as the cut
  // leaves it (what it lost in *lost), every rename durable as soon as made
  // with renamesDurableAtOnce.
  void killedStartAt(const fs::path& from, int k, const std::string& image = std::string(),
                     std::string* lost = nullptr, bool renamesDurableAtOnce = false) {
    freshCopy(from, folder_->path());
    forgetProcessState();
    {
      ChildLink link;
      ASSERT_TRUE(link.ok());
      const pid_t pid = link.fork();
      if (pid == 0) {
        startTestEngine();
        ScriptedUi ui;
        ui.answerBox(IDYES);
        ui.answerBox(IDOK);
        faultio::Plan plan;
        plan.under = folder_->path();
        plan.killAt = k;
        plan.powerCutImage = image;
        plan.renamesDurableAtOnce = renamesDurableAtOnce;
        faultio::arm(plan);
        // The whole start, its end included, as the counted one.
        const int r = sheet_.start();
        tearDownAfterWizard(r == 0 ? 1 : kSheetEarlyEnd);
        stopTestEngine();
        ::_exit(4);  // not reached: killed on the way
      }
      ASSERT_EQ(link.wait(), 128 + SIGKILL);
    }
    if (!image.empty()) ASSERT_TRUE(faultio::applyPowerCut(image, folder_->path(), lost));
    ASSERT_TRUE(waitFilesUnlocked(folder_->path()));
  }

  std::vector<uint32_t> lastStyles_;
  bool lastConverted_ = false;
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

// A run that held a product (case management, for its empty file list)
// archives nothing of it; the restore of that archive at the next start
// leaves the folder as it was before the run: every file at its place with
// its bytes, or (a program or obsolete file the run replaced or retired)
// kept whole in the holding folder, and nothing made that the archive did
// not hold: the empty list stays empty, so that the start after the restore
// holds case management again instead of converting it by a default list.
TEST_F(RestoreAtStartTest, TheRestoreOfARunThatHeldAProductLeavesTheFolderAsItWas) {
  makeSample(true);
  fs::resize_file(folder_->file("vlo3lst.dat"), 0);
  restartEngine();
  const Contents before = contents(folder_->path());
  const std::set<std::string> foldersBefore = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder_->path()))
      if (e.is_directory()) out.insert(lowered(fs::relative(e.path(), folder_->path()).string()));
    return out;
  }();
  convertWithBackup();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(productStatus(PROD_CASEMGMT), STAT_CONVERTED);
  putArchiveBack();
  const auto [result, shown] = startAnswering({IDYES});
  ASSERT_EQ(result, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], kRestoreOffer);
  EXPECT_EQ(dialogs_.restores, 1);
  // The start after the restore finds case management as the run did.
  EXPECT_NE(productStatus(PROD_CASEMGMT), STAT_CONVERT);
  EXPECT_NE(productStatus(PROD_CASEMGMT), STAT_CONVERTED);

  const Contents after = contents(folder_->path());
  EXPECT_EQ(after.count("vlo3lst.dat") ? after.at("vlo3lst.dat") : std::string("(gone)"), "");
  for (const auto& [name, bytes] : before) {
    const auto here = after.find(name);
    if (here != after.end() && here->second == bytes) continue;
    // The parked server configuration the run's ledger check put back, and
    // the task table every start registers in (the run retires the old one).
    if (name == "vrsrvr.kld" && after.count("vrsrvr.cfg") && after.at("vrsrvr.cfg") == bytes) continue;
    if (name == "vrtask.dat") continue;
    // The settings file keeps the search indexes switched off: the run
    // deleted their files, which no backup holds.
    if (name == "vrconfig.dat" || name == "vrconfig.idx") continue;
    const bool program = endsWith(name, ".exe");
    const auto kept = after.find("vrv14old/" + name);
    EXPECT_TRUE(program || (kept != after.end() && kept->second == bytes)) << name << " is not as it was";
  }
  // Nothing new beside the conversion's own records of the run (its log,
  // the error log the old text one became and its style sheet) and the
  // holding folder.
  for (const auto& [name, bytes] : after) {
    if (before.count(name) || name.rfind("vrv14old/", 0) == 0 || name.rfind("backup/", 0) == 0) continue;
    if (name == "vrconv15.log" || name == "vrsrvr.cfg" || name == "reset.log" || name == "vrerror.xml" ||
        name == "vrerror.xsl")
      continue;
    ADD_FAILURE() << name << " was made by the run or the restore";
  }
  for (const auto& e : fs::recursive_directory_iterator(folder_->path())) {
    if (!e.is_directory()) continue;
    const std::string name = lowered(fs::relative(e.path(), folder_->path()).string());
    if (foldersBefore.count(name) || name.rfind("vrv14old", 0) == 0 || name.rfind("backup", 0) == 0) continue;
    ADD_FAILURE() << "the folder " << name << " was made by the run or the restore";
  }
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
    if (restore) ASSERT_NO_FATAL_FAILURE(changeArchivedFiles("backup\\vrconv15.arq"));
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
    // the data folder (there, the work files of the members written before
    // it: they take their places together, as one batch). The restore never
    // writes the header member "ARQ.TMP" into the data folder.
    const fs::path where = restore ? folder_->path() : folder_->file("backup");
    ASSERT_FALSE(workFiles(where).empty());
    const std::vector<std::string> killedRunsOwn = workFiles(where);
    if (restore) {
      ASSERT_FALSE(has("ARQ.TMP"));
    } else {
      ASSERT_TRUE(has("ARQ.TMP"));
      ASSERT_TRUE(has("backup/vrconv15.tmp"));
    }
    // Files of the firm at names of the same kind (the killed run wrote none
    // of them down), and files that only look alike.
    std::vector<std::string> firmsAtWorkNames = {"backup\\CX90017.$$$", "CX90018.$$$"};
    if (restore) firmsAtWorkNames.push_back("ARQ.TMP");
    for (const std::string& name : firmsAtWorkNames) v14::writeFile(*folder_, name, "work");
    const std::vector<std::string> unrelated = {"CX0001.$$$", "CX000001.$$$", "CXABCDE.$$$", "CX00002.DAT",
                                                "notes.$$$",  "ARQ.TMP.DAT",  "backup\\vrconv15.bak",
                                                "backup\\VRBACK.tmp", "OTHER\\CX00003.$$$"};
    for (const std::string& name : unrelated) v14::writeFile(*folder_, name, "keep");
    fs::create_directories(folder_->file("CX00004.$$$"));
    // The staging folder of a restore stopped while it put a ledger client's
    // files outside the data folder in place (named by the killed restore's
    // marker; without one it is not the restore's), and folders and links
    // that only look alike.
    v14::writeFile(*folder_, "backup\\RSTq7Z0aB\\CLIENTS\\GL1\\k5trans.dat", "staged");
    v14::writeFile(*folder_, "backup\\RSTq7Z0aB\\CLIENTS\\GL1\\k5log.dat", "staged");
    const std::vector<std::string> unrelatedFolders = {"backup\\RST12345\\x.dat", "backup\\RSTabc-12\\x.dat",
                                                       "RSTabc123\\x.dat", "backup\\RSTkeep12.dat"};
    for (const std::string& name : unrelatedFolders) v14::writeFile(*folder_, name, "keep");
    v14::writeFile(*folder_, "OUTSIDE\\x.dat", "keep");
    fs::create_directory_symlink(folder_->file("OUTSIDE"), folder_->file("backup/RSTlink01"));
    // The firm's own folders of the staging folders' form: only a folder the
    // killed restore's marker names is its own.
    v14::writeFile(*folder_, "backup\\RST2024Q1\\x.dat", "keep");
    v14::writeFile(*folder_, "backup\\RSTORE123\\x.dat", "keep");
    ASSERT_EQ(has("backup/vrconv15.rst"), restore);
    if (restore) {
      // Named as the restore names the folder it made: with its identity.
      struct stat st;
      ASSERT_EQ(::lstat(folder_->file("backup/RSTq7Z0aB").c_str(), &st), 0);
      std::ofstream(folder_->file("backup/vrconv15.rst"), std::ios::app)
          << "staging backup\\RSTq7Z0aB " << st.st_dev << " " << st.st_ino << "\n";
    }
    const std::string archive = has("backup/vrconv15.arq") ? read("backup/vrconv15.arq") : std::string();

    forgetProcessState();
    restartEngine();
    ui_.boxes.clear();
    if (restore) ui_.answerBox(IDYES);  // the interrupted restore finished
    ASSERT_EQ(startSheet(), 0);
    // The killed run's own work files are gone, the firm's stay.
    EXPECT_EQ(workFiles(folder_->path()), std::vector<std::string>{"CX90018.$$$"});
    EXPECT_EQ(workFiles(folder_->file("backup")), std::vector<std::string>{"CX90017.$$$"});
    for (const std::string& name : killedRunsOwn) EXPECT_FALSE(fs::exists(where / name)) << name;
    for (const std::string& name : firmsAtWorkNames) EXPECT_EQ(read(name), "work") << name;
    EXPECT_EQ(has("ARQ.TMP"), restore);
    EXPECT_FALSE(has("backup/vrconv15.tmp"));
    for (const std::string& name : unrelated) EXPECT_EQ(read(name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(folder_->file("CX00004.$$$")));
    EXPECT_EQ(fs::exists(folder_->file("backup/RSTq7Z0aB")), !restore);
    EXPECT_EQ(read("backup\\RST2024Q1\\x.dat"), "keep");
    EXPECT_EQ(read("backup\\RSTORE123\\x.dat"), "keep");
    EXPECT_FALSE(has("backup/vrconv15.rst"));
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


// A restore killed part way, at a spread of its kill points (the syncs,
// renames and unlinks from the start of the program on). Once it began to
// replace files, the next start says the restore was interrupted: Yes (the
// default) finishes it, No ends the program without converting or backing
// up, and the start after that asks again. Before that, the start offers
// the archive as before. Every way ends with the folder as the uninterrupted
// restore leaves it (or as it was, where the restore never began and the
// offer is declined), and with the archive as it was backed up.
TEST_F(RestoreAtStartTest, ARestoreKilledPartWayIsFinishedBeforeAnythingElse) {
  makeSample(false);
  convertWithBackup();
  ASSERT_FALSE(HasFatalFailure());
  const std::string archive = putArchiveBack();
  stopTestEngine();
  const fs::path converted = dir_.file("converted");
  fs::copy(folder_->path(), converted, fs::copy_options::recursive);
  const auto data = [this] { return dataContents(); };
  const Contents before = data();


  // The uninterrupted restore, its kill points counted.
  const CountedRestore counted = countedRestore(converted);
  ASSERT_EQ(counted.result, 0);
  const Contents reference = data();
  ASSERT_NE(reference, before);
  const std::vector<faultio::Call>& points = counted.points;
  const int marker = counted.marker, unmark = counted.unmark;
  ASSERT_GE(marker, 0) << "no restore marker written";
  ASSERT_GT(unmark, marker + 4) << "the restore marker is not removed after the files";
  const int span = unmark - marker;
  const std::set<int> chosen{marker - 1,         marker,     marker + 1, marker + span / 4, marker + span / 2,
                             marker + 3 * span / 4, unmark - 1, unmark,     unmark + 1};

  for (const int k : chosen) {
    for (const bool declineFirst : {false, true}) {
      SCOPED_TRACE("killed before " + std::string(faultio::opName(points[k].op)) + " " + points[k].path +
                   " (point " + std::to_string(k) + "), " + (declineFirst ? "other button" : "default button"));
      ASSERT_NO_FATAL_FAILURE(killedStartAt(converted, k));
      EXPECT_EQ(read("backup/vrconv15.arq"), archive);
      const bool interrupted = has("backup/vrconv15.rst");
      EXPECT_EQ(interrupted, k > marker && k <= unmark);
      if (interrupted) {
        if (declineFirst) {
          const auto [r, shown] = startAnswering({IDNO});
          EXPECT_EQ(r, kSheetEarlyEnd);
          ASSERT_FALSE(shown.empty());
          EXPECT_EQ(shown.front(), kFinishQuestion);
          EXPECT_EQ(shown.size(), 2u);
          EXPECT_TRUE(has("backup/vrconv15.rst"));
          EXPECT_EQ(read("backup/vrconv15.arq"), archive);
          EXPECT_FALSE(has("backup/vrconv15.bak"));
        }
        const auto [r, shown] = startAnswering({IDYES});  // the default button
        EXPECT_EQ(r, 0);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), kFinishQuestion);
        EXPECT_EQ(lastStyles_.front() & MB_DEFBUTTON2, 0u);
        EXPECT_FALSE(has("backup/vrconv15.rst"));
        EXPECT_EQ(differing(data(), reference), std::vector<std::string>{});
      } else {
        // The offer: No (its default) keeps the folder as the kill left it,
        // Yes restores it.
        const auto [r, shown] = startAnswering({declineFirst ? IDYES : IDNO});
        EXPECT_EQ(r, 0);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), kRestoreOffer);
        EXPECT_EQ(differing(data(), declineFirst || k > marker ? reference : before), std::vector<std::string>{});
      }
      EXPECT_EQ(read("backup/vrconv15.arq"), archive);
      EXPECT_FALSE(has("backup/vrconv15.rst.new"));
    }
  }
}

// A restore over a firm whose many small files all changed since the backup
// (each is written again, in more than one batch), killed or cut off from
// its power at points spread at random over it (on a file system that may
// write a rename out before the renamed file's data): wherever it stopped,
// each file holds either the bytes it had or the archive's whole (never a
// file whose bytes were not yet on the disk), and the next start finishes the
// restore (or, where it had not begun, restores) to the folder the
// uninterrupted restore leaves, byte for byte.
TEST_F(RestoreAtStartTest, ARestoreOfManyChangedFilesStoppedAnywhereIsFinishedByteForByte) {
  makeSample(true);
  ASSERT_EQ(initStats(), 1);
  std::mt19937 rng(103);
  std::vector<std::string> small;
  for (int i = 0; i < 1300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 3 == 0 ? "c%04d.axd" : i % 3 == 1 ? "c%04d.apd" : "c%04d.trd", i);
    std::string text(1000 + rng() % 6000, ' ');
    for (char& c : text) c = static_cast<char>('a' + rng() % 26);
    v14::writeFile(*folder_, name, text);
    small.push_back(name);
  }
  ASSERT_TRUE(dialogs_.runBackup().made);
  const std::string archive = read("backup/vrconv15.arq");
  ASSERT_NO_FATAL_FAILURE(changeArchivedFiles("backup\\vrconv15.arq"));
  stopTestEngine();
  const fs::path changed = dir_.file("changed");
  fs::copy(folder_->path(), changed, fs::copy_options::recursive);
  const auto data = [this] { return dataContents(); };
  const Contents before = data();

  const CountedRestore counted = countedRestore(changed);
  ASSERT_EQ(counted.result, 0);
  const Contents reference = data();
  for (const std::string& n : small) ASSERT_NE(before.at(n), reference.at(n)) << n;
  const int marker = counted.marker, unmark = counted.unmark;
  ASSERT_GE(marker, 0) << "no restore marker written";
  ASSERT_GT(unmark, marker + 4);
  std::uniform_int_distribution<int> within(marker + 1, unmark);
  const std::string image = dir_.file("cut");
  bool partlyRestored = false;
  for (int round = 0; round < 6; ++round) {
    const bool cut = round % 2 == 1;
    const int k = within(rng);
    const faultio::Call& at = counted.points[static_cast<size_t>(k)];
    SCOPED_TRACE(std::string(cut ? "power cut" : "killed") + " before " + faultio::opName(at.op) + " " +
                 at.path + " (point " + std::to_string(k) + ")");
    std::string lost;
    ASSERT_NO_FATAL_FAILURE(killedStartAt(changed, k, cut ? image : std::string(), &lost, true));
    EXPECT_EQ(read("backup/vrconv15.arq"), archive);
    // Only a cut just after the marker was written can take it (its folder
    // not yet synced): then no file was replaced yet.
    const bool interrupted = has("backup/vrconv15.rst");
    EXPECT_TRUE(interrupted || (cut && k <= marker + 2));
    const Contents stopped = data();
    size_t restoredSoFar = 0;
    for (const std::string& n : small) {
      const auto it = stopped.find(n);
      if (it == stopped.end()) {
        ADD_FAILURE() << n << " is gone" << (cut ? "\nwhat the cut lost:\n" + lost : std::string());
        continue;
      }
      restoredSoFar += it->second == reference.at(n);
      EXPECT_TRUE(it->second == before.at(n) || it->second == reference.at(n))
          << n << " holds " << it->second.size() << " bytes, neither its own " << before.at(n).size()
          << " nor the archive's " << reference.at(n).size();
    }
    if (!interrupted) EXPECT_EQ(restoredSoFar, 0u);
    partlyRestored = partlyRestored || (restoredSoFar > 0 && restoredSoFar < small.size());
    // Yes: the finish, or (where the restore had not begun) the offer.
    const auto [r, shown] = startAnswering({IDYES});
    EXPECT_EQ(r, 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), interrupted ? kFinishQuestion : kRestoreOffer);
    EXPECT_FALSE(has("backup/vrconv15.rst"));
    EXPECT_EQ(differing(data(), reference), std::vector<std::string>{});
    EXPECT_TRUE(workFiles(folder_->path()).empty());
    EXPECT_EQ(read("backup/vrconv15.arq"), archive);
  }
  // Some stop fell where part of the files was restored.
  EXPECT_TRUE(partlyRestored);
}

// A backup whose start was stopped before the run changed anything: the
// next start offers it (declined), backs up again and converts. The run's
// end puts both archives into the holding folder: none stays in "backup",
// and the first is kept whole.
TEST_F(RestoreAtStartTest, TheArchiveOfAStoppedStartIsRetiredWithTheRunsOwn) {
  makeSample(false);
  ASSERT_EQ(initStats(), 1);
  ASSERT_TRUE(dialogs_.runBackup().made);
  const std::string first = read("backup/vrconv15.arq");
  dialogs_ = RecordingDialogs();
  forgetProcessState();
  restartEngine();
  ui_.answerBox(IDNO);  // the offer
  convertWithBackup();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(boxTexts().front(), kRestoreOffer);
  EXPECT_FALSE(has("backup/vrconv15.arq"));
  EXPECT_FALSE(has("backup/vrconv15.bak"));
  EXPECT_EQ(read("VRV14OLD/backup/vrconv15.bak"), first);
  EXPECT_TRUE(has("VRV14OLD/backup/vrconv15.arq"));
}


// Billing integrated with a ledger client beside the ledger, the firm's
// archive in "backup" and the ledger's client list gone: the start offers
// the restore without an error report (nothing at the start reads the
// billing settings before their layout is set up), Yes brings the list
// back, and the next start converts. The folder is written by a child
// process, so that this one starts with the layouts as a program does.
TEST_F(RestoreAtStartTest, TheOfferWithTheLedgerClientListMissingRestoresIt) {
  ASSERT_NO_FATAL_FAILURE(writeFolderInChild([&] {
    v14::writeConversionSample(*folder_, {});
    v14::writeSampleBilling(*folder_);
    v14::writeSampleLedger(*folder_);
    v14::writeProgramFile(*folder_, "glmain.exe", 14);
    v14::writeProgramFile(*folder_, "GLNEW.EXE", 15);
  }));
  ASSERT_EQ(initStats(), 1);
  ASSERT_TRUE(ui_.reports.empty());
  ASSERT_EQ(productStatus(PROD_BILLING), STAT_CONVERT);
  ASSERT_TRUE(dialogs_.runBackup().made);
  EXPECT_NE(std::find(dialogs_.listed.begin(), dialogs_.listed.end(), "k5client.dat"), dialogs_.listed.end())
      << ::testing::PrintToString(dialogs_.listed);
  const std::string list = read("k5client.dat");
  ASSERT_FALSE(list.empty());
  fs::remove(folder_->file("k5client.dat"));
  // Yes to the offer, and Yes to go on where the detection now finds the
  // installed products otherwise than the archive recorded them.
  const auto [result, shown] = startAnswering({IDYES, IDYES}, true);
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), kRestoreOffer);
  EXPECT_EQ(read("k5client.dat"), list) << ::testing::PrintToString(shown);
  EXPECT_TRUE(lastConverted_);
}

// Billing held by a run with the backup for its client file's missing
// index "axclient.idx"; the index put back; the restore offered at the next
// start. Yes: the restore brings back what the run changed and leaves
// billing's files as they were put right (the run did not touch them), so
// that the run after it converts billing. No: the start converts billing at
// once.
TEST_F(RestoreAtStartTest, ARestoreAfterARunThatHeldBillingForItsIndexKeepsTheIndexPutRight) {
  for (const int answer : {IDYES, IDNO}) {
    SCOPED_TRACE(answer == IDYES ? "restored" : "not restored");
    dialogs_ = RecordingDialogs();
    ASSERT_NO_FATAL_FAILURE(writeFolderInChild([&] {
      v14::writeConversionSample(*folder_, {});
      v14::writeBillingFiles(*folder_, v14::BillingOptions());
      v14::writeProgramFile(*folder_, "xbmain.exe", 14);
      v14::writeProgramFile(*folder_, "XBNEW.EXE", 15, 1);
    }));
    const Contents sound = contents(folder_->path());
    const std::string index = read("axclient.idx");
    ASSERT_FALSE(index.empty());
    fs::remove(folder_->file("axclient.idx"));
    ASSERT_EQ(initStats(), 1);
    ASSERT_EQ(productStatus(PROD_BILLING), STAT_NEWER);
    resetProductStatuses();
    convertWithBackup();
    ASSERT_FALSE(HasFatalFailure());
    // Put right, and the run's archive where the next start finds it.
    std::ofstream(folder_->file("axclient.idx"), std::ios::binary) << index;
    putArchiveBack();
    const auto [result, shown] = startAnswering({answer, IDYES}, answer == IDNO);
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), kRestoreOffer);
    if (answer == IDYES) {
      EXPECT_EQ(read("axclient.idx"), index);
      // Billing's files are as they were put right.
      const Contents now = contents(folder_->path());
      for (const auto& [name, bytes] : sound) {
        if (name.rfind("ax", 0) != 0 || name.find('/') != std::string::npos) continue;
        EXPECT_TRUE(now.count(name) && now.at(name) == bytes) << name;
      }
      startAnswering({IDNO}, true);
    }
    EXPECT_TRUE(lastConverted_);
    restartEngine();
    forgetProcessState();
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(PROD_BILLING), STAT_CONVERTED) << productStatusNote(PROD_BILLING);
    EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_CONVERTED);
    stopTestEngine();
  }
}

// The archive of a whole run restored over its converted folder: the files
// the run made beside the backed-up ones (the cost link file under its new
// name "axp8cost", where the archive holds "p8axcost") are set aside into
// the holding folder and named in the log, so that the next conversion
// renames the link file again and ends with billing's files, counters
// included, as the first run left them.
TEST_F(RestoreAtStartTest, ARestoreSetsAsideWhatTheRunMadeAndTheNextRunEndsAsTheFirst) {
  makeSample(true);
  ASSERT_TRUE(has("p8axcost.dat"));
  ASSERT_FALSE(has("axp8cost.dat"));
  convertWithBackup();
  ASSERT_FALSE(HasFatalFailure());
  auto billing = [&] {
    Contents out;
    for (const auto& [name, bytes] : contents(folder_->path()))
      if (name.rfind("ax", 0) == 0 && name.find('/') == std::string::npos) out.emplace(name, bytes);
    return out;
  };
  const Contents first = billing();
  ASSERT_TRUE(first.count("axp8cost.dat"));
  const std::string converted = read("axp8cost.dat");
  fs::create_directories(folder_->file("backup"));
  fs::rename(folder_->file("VRV14OLD/backup/vrconv15.arq"), folder_->file("backup/vrconv15.arq"));

  forgetProcessState();
  restartEngine();
  {
    ScriptedUi ui;
    ui.answerBox(IDYES);
    ui.answerBox(IDOK);
    ASSERT_EQ(startSheet(), 0);
    tearDownAfterWizard(1);
  }
  EXPECT_TRUE(has("p8axcost.dat"));
  EXPECT_FALSE(has("axp8cost.dat"));
  EXPECT_FALSE(has("axp8cost.idx"));
  EXPECT_EQ(read("VRV14OLD/axp8cost.dat"), converted);
  const std::string log = read("VRV14OLD/VRConv15.log");
  const size_t heading = log.find("set aside into VRV14OLD by the restore:");
  ASSERT_NE(heading, std::string::npos) << log;
  EXPECT_NE(log.find("  axp8cost.dat", heading), std::string::npos) << log;
  EXPECT_NE(log.find("  axp8cost.idx", heading), std::string::npos) << log;

  // The next run, its own backup taken (the offer declined).
  forgetProcessState();
  restartEngine();
  dialogs_ = RecordingDialogs();
  ui_.answerBox(IDNO);
  convertWithBackup();
  ASSERT_FALSE(HasFatalFailure());
  const Contents second = billing();
  EXPECT_EQ(second.size(), first.size());
  for (const auto& [name, bytes] : first) {
    const auto it = second.find(name);
    EXPECT_TRUE(it != second.end() && it->second == bytes) << name;
  }
}



// The restore of a whole converted folder of every product, killed at a
// spread of its kill points and started again as a person does. A folder
// of the six products is converted with its backup, and the run's archive
// put back where a stopped run leaves it; the uninterrupted restore is the
// reference. At each kill point the next start is answered with the
// default button (the interrupted restore finished, or the offer declined)
// and with the other one (the interrupted restore declined once, then
// finished; or the offer taken): the folder ends as the uninterrupted
// restore leaves it, every file of the archive byte for byte as it was
// backed up and the search indexes switched off as there (the conversion
// deleted them; no backup holds them), and the archive is never changed.
// In CI a chosen few points run; VRX_RESTORE_SWEEP asks for every point of
// the start (see sweepPoints), and there the person goes on to
// convert after the default button: the folder ends as the uninterrupted
// restore and conversion in one start leave it.
TEST_F(RestoreAtStartTest, AWholeConvertedFolderKilledWhileRestoredEndsAsItWasBackedUp) {
  makeSample(true);
  stopTestEngine();
  const fs::path original = dir_.file("original");
  fs::copy(folder_->path(), original, fs::copy_options::recursive);
  restartEngine();
  convertWithBackup();
  ASSERT_FALSE(HasFatalFailure());
  const std::string archive = putArchiveBack();
  stopTestEngine();
  const fs::path converted = dir_.file("converted");
  fs::copy(folder_->path(), converted, fs::copy_options::recursive);
  const auto data = [this] { return dataContents(); };
  const Contents convertedData = data();


  // The uninterrupted restore, its kill points counted.
  const CountedRestore counted = countedRestore(converted);
  ASSERT_EQ(counted.result, 0);
  ASSERT_FALSE(counted.shown.empty());
  EXPECT_EQ(counted.shown.front(), kRestoreOffer);
  const Contents restored = data();
  // The search settings as a program reads them.
  auto searchSettings = [&] {
    restartEngine();
    std::vector<int32_t> out;
    {
      SearchUpdateTypes types(7);
      RebuildDates dates(7);
      out = {types.conflict.get(),  types.emailAttachments.get(), types.linkedDocuments.get(),
             dates.coiRebuild.get(), dates.emailRebuild.get(),    dates.emailRefresh.get(),
             dates.linkedRebuild.get(), dates.linkedRefresh.get()};
      types.clearFlags(0x38);
      dates.clearFlags(0x38);
    }
    stopTestEngine();
    return out;
  };
  const std::vector<int32_t> restoredSettings = searchSettings();
  freshCopy(converted, folder_->path());
  const std::vector<int32_t> convertedSettings = searchSettings();
  // Two uninterrupted restores in this process may differ in the bytes of a
  // few files all the same: the settings database stores the records it
  // adds in an order the process's memory decides (their numbers and places
  // differ, the settings do not), and a conversion carries that into what it
  // derives from them. Such files are compared by name (and the search
  // settings by value); every other file byte for byte.
  auto bytesDifferingBetween = [](const Contents& a, const Contents& b) {
    std::set<std::string> out;
    for (const std::string& d : differing(a, b))
      if (d[0] == '~') out.insert(d.substr(1));
    return out;
  };
  freshCopy(converted, folder_->path());
  ASSERT_EQ(startAnswering({IDYES}, false).first, 0);
  const std::set<std::string> restoreNoise = bytesDifferingBetween(data(), restored);
  EXPECT_EQ(searchSettings(), restoredSettings);
  for (const std::string& name : restoreNoise) EXPECT_EQ(name.rfind("vrconfig.", 0), 0u) << name;
  auto differs = [&](const Contents& got, const Contents& want, const std::set<std::string>& noise) {
    std::vector<std::string> out;
    for (const std::string& d : differing(got, want))
      if (d[0] != '~' || !noise.count(d.substr(1))) out.push_back(d);
    return out;
  };
  // Every file the folder held when it was backed up is back byte for byte,
  // but for the search settings (the run deleted the search indexes, which
  // no backup holds, so the restore switches them off and says so), the
  // parked server configuration the run's ledger check put back, and the
  // program files the run replaced (kept whole in the holding folder).
  {
    const Contents before = contents(original);
    size_t same = 0;
    for (const auto& [name, bytes] : before) {
      if (name.find("vrtask.dat") != std::string::npos) continue;
      const auto here = restored.find(name);
      if (here != restored.end() && here->second == bytes) {
        ++same;
        continue;
      }
      if (name == "vrconfig.dat" || name == "vrconfig.idx") continue;
      if (name == "vrsrvr.kld" && restored.count("vrsrvr.cfg") && restored.at("vrsrvr.cfg") == bytes) continue;
      const bool program = name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
      const auto kept = restored.find("vrv14old/" + name);
      EXPECT_TRUE(program || (kept != restored.end() && kept->second == bytes)) << name;
    }
    EXPECT_GE(same, before.size() / 2) << "of " << before.size();
  }
  const std::vector<faultio::Call>& points = counted.points;
  const int marker = counted.marker, unmark = counted.unmark;
  ASSERT_GE(marker, 0) << "no restore marker written";
  ASSERT_GT(unmark, marker + 40) << "the restore marker is not removed after the files";
  int renames = 0;
  for (int i = marker + 1; i < unmark; ++i) renames += points[i].op == faultio::Op::Rename;
  EXPECT_GT(renames, 40) << "the restore renames each file into place";

  // The kill points: a chosen few, or those the sweep asks for. Only the
  // sweep goes on to convert after the default button (a conversion costs
  // more than a restore).
  std::vector<int> chosen = sweepPoints(static_cast<int>(points.size()), "VRX_RESTORE_SWEEP");
  const bool sweep = !chosen.empty();
  if (!sweep) {
    const int span = unmark - marker;
    // Half-way through the files; just before the marker goes; just after.
    chosen = {marker + span / 2, unmark, unmark + 1};
  }

  // The uninterrupted restore and a conversion of the restored folder in the
  // same start (twice, for the files of the note above).
  Contents reconverted;
  std::set<std::string> convertNoise;
  for (int round = 0; round < (sweep ? 2 : 0); ++round) {
    freshCopy(converted, folder_->path());
    const auto [r, shown] = startAnswering({IDYES}, true);
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(lastConverted_);
    ASSERT_EQ(dialogs_.backups, 1);
    if (round == 0) reconverted = data();
    else convertNoise = bytesDifferingBetween(data(), reconverted);
  }
  std::vector<int32_t> reconvertedSettings;
  if (sweep) {
    reconvertedSettings = searchSettings();
    ASSERT_EQ(reconverted.at("vrv14old/backup/vrconv15.bak"), archive);
    EXPECT_LT(convertNoise.size(), 10u);
  }
  int interruptedRuns = 0;
  for (const int k : chosen) {
    for (const bool other : {false, true}) {
      SCOPED_TRACE("killed before " + std::string(faultio::opName(points[k].op)) + " " + points[k].path + " " +
                   points[k].path2 + " (point " + std::to_string(k) + " of " + std::to_string(points.size()) +
                   "), " + (other ? "other button" : "default button"));
      ASSERT_NO_FATAL_FAILURE(killedStartAt(converted, k));
      EXPECT_EQ(read("backup/vrconv15.arq"), archive);
      const bool interrupted = has("backup/vrconv15.rst");
      EXPECT_EQ(interrupted, k > marker && k <= unmark);
      // Killed outside the restore, within a write of the start's own (the
      // settings before the offer, the user file after the restore): the
      // engine repairs that data file pair at the next open, whole but not
      // byte for byte as a finished write leaves it. The pair, and the copy
      // of it a conversion retires, are compared by name.
      std::set<std::string> interruptedWrite;
      if (k <= marker || k > unmark) {
        std::string leaf = lowered(fs::path(points[k].path).filename().string());
        if (endsWith(leaf, "-lock")) leaf.resize(leaf.size() - 5);
        if (endsWith(leaf, ".dat") || endsWith(leaf, ".idx")) {
          const std::string stem = leaf.substr(0, leaf.size() - 4);
          for (const char* ext : {".dat", ".idx"}) {
            interruptedWrite.insert(stem + ext);
            interruptedWrite.insert("vrv14old/" + stem + "_14" + ext);
          }
        }
      }
      auto with = [&](std::set<std::string> noise) {
        noise.insert(interruptedWrite.begin(), interruptedWrite.end());
        return noise;
      };
      if (interrupted) {
        ++interruptedRuns;
        if (other) {
          // Declined: the program ends without converting or backing up,
          // and the next start asks again.
          const auto [r, shown] = startAnswering({IDNO}, false);
          EXPECT_EQ(r, kSheetEarlyEnd);
          ASSERT_FALSE(shown.empty());
          EXPECT_EQ(shown.front(), kFinishQuestion);
          EXPECT_EQ(dialogs_.backups, 0);
          EXPECT_TRUE(has("backup/vrconv15.rst"));
          EXPECT_EQ(read("backup/vrconv15.arq"), archive);
          EXPECT_FALSE(has("backup/vrconv15.bak"));
        }
        const auto [r, shown] = startAnswering({IDYES}, sweep && !other);
        EXPECT_EQ(r, 0);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), kFinishQuestion);
        EXPECT_EQ(lastStyles_.front() & MB_DEFBUTTON2, 0u);  // Yes is the default
        EXPECT_FALSE(has("backup/vrconv15.rst"));
        if (other || !sweep) {
          EXPECT_EQ(differs(data(), restored, restoreNoise), std::vector<std::string>{});
          EXPECT_EQ(searchSettings(), restoredSettings);
          EXPECT_EQ(read("backup/vrconv15.arq"), archive);
        } else {
          EXPECT_TRUE(lastConverted_);
          EXPECT_EQ(differs(data(), reconverted, convertNoise), std::vector<std::string>{});
          EXPECT_EQ(searchSettings(), reconvertedSettings);
        }
      } else {
        // The offer: No (its default) keeps the folder as the kill left it
        // (converted, or restored where the kill came after the restore's
        // end) and goes on; Yes restores it.
        // Where the folder is restored and the offer declined, the person
        // goes on to convert it (in the sweep).
        const bool convert = sweep && !other && k > marker;
        const auto [r, shown] = startAnswering({other ? IDYES : IDNO}, convert);
        EXPECT_EQ(r, 0);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), kRestoreOffer);
        if (convert) EXPECT_TRUE(lastConverted_);
        if (convert) {
          EXPECT_EQ(differs(data(), reconverted, with(convertNoise)), std::vector<std::string>{});
          EXPECT_EQ(searchSettings(), reconvertedSettings);
        } else if (other || k > marker) {
          EXPECT_EQ(differs(data(), restored, with(restoreNoise)), std::vector<std::string>{});
          EXPECT_EQ(searchSettings(), restoredSettings);
        } else {
          // Killed before the restore began (the start writes the settings
          // before it offers the restore).
          EXPECT_EQ(differs(data(), convertedData, interruptedWrite), std::vector<std::string>{});
          EXPECT_EQ(searchSettings(), convertedSettings);
        }
        if (!convert) EXPECT_EQ(read("backup/vrconv15.arq"), archive);
      }
      EXPECT_FALSE(has("backup/vrconv15.rst.new"));
    }
  }
  if (sweepPoints(static_cast<int>(points.size()), "VRX_RESTORE_SWEEP").empty()) EXPECT_EQ(interruptedRuns, 4);
  std::printf("restore kill sweep: %zu points of %zu (marker at %d, removed at %d), %d interrupted runs\n",
              chosen.size(), points.size(), marker, unmark, interruptedRuns);
}

// Random bytes where the archive is, or a pipe another user put there: no
// offer of a backup that cannot be read, but plain words that it is
// damaged, or no file at all; nothing is restored or waited on, the name is left as it is and
// the start goes on.
TEST_F(RestoreAtStartTest, WhatIsNoArchiveIsNamedDamagedAndNotOffered) {
  std::string junk;
  std::mt19937 rng(52);
  for (int i = 0; i < 5000; ++i) junk += static_cast<char>(rng());
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "random bytes");
    makeSample(false);
    if (pipe) {
      fs::create_directories(folder_->file("backup"));
      ASSERT_EQ(::mkfifo(folder_->file("backup/vrconv15.arq").c_str(), 0666), 0);
    } else {
      v14::writeFile(*folder_, "backup\\vrconv15.arq", junk);
    }
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    ::alarm(60);  // an archive waited on fails the test instead of hanging it
    ASSERT_EQ(startSheet(), 0);
    ::alarm(0);
    EXPECT_EQ(dialogs_.restores, 0);
    const std::vector<std::string> shown = boxTexts();
    ASSERT_EQ(shown.size(), 1u);
    if (pipe) {
      // No archive at all, and in the way of the backup: said so, with
      // what to do, never called a damaged backup.
      EXPECT_EQ(shown[0],
                "\"backup\\vrconv15.arq\" is not a backup: it is not a file. It is left as it is.\nThe backup of "
                "the data to be converted is made under that name: remove it or give it another name before you "
                "convert.");
    } else {
      EXPECT_EQ(shown[0].rfind("The backup of the data to be converted, \"backup\\vrconv15.arq\", is damaged: ", 0),
                0u)
          << shown[0];
      EXPECT_NE(shown[0].find(".\nIt cannot be restored. It is left as it is."), std::string::npos) << shown[0];
    }
    struct stat st;
    ASSERT_EQ(::lstat(folder_->file("backup/vrconv15.arq").c_str(), &st), 0);
    if (pipe)
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    else
      EXPECT_EQ(read("backup/vrconv15.arq"), junk);
    EXPECT_FALSE(has("ARQ.TMP"));
    if (pipe) {
      // The backup cannot take that name: one box says why and what to do,
      // and the pipe stays.
      ui_.boxes.clear();
      ui_.answerBox(IDOK);
      ::alarm(60);
      EXPECT_FALSE(dialogs_.runBackup().made);
      ::alarm(0);
      EXPECT_EQ(boxTexts(), std::vector<std::string>{
                                "The backup cannot be put in its place: 'backup\\vrconv15.arq' is not a file (a pipe "
                                "or a device has its name).  Backup aborted.\nRemove it or give it another name, then "
                                "back up again."});
      ASSERT_EQ(::lstat(folder_->file("backup/vrconv15.arq").c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    tearDownAfterWizard(1);
  }
}

// The marker an interrupted restore of the conversion's archive leaves
// before it replaces its first file, with the lines given after its own.
std::string conversionMarker(const std::string& archive, const std::string& more = std::string()) {
  const size_t n = static_cast<uint8_t>(archive.at(6)) | (static_cast<size_t>(static_cast<uint8_t>(archive.at(7))) << 8);
  uint32_t crc = 0;
  for (int i = 3; i >= 0; --i) crc = (crc << 8) | static_cast<uint8_t>(archive.at(8 + n + 18 + static_cast<size_t>(i)));
  char identity[64];
  std::snprintf(identity, sizeof identity, "identity %zu %08x\n", archive.size(), crc);
  return std::string("VRX restore marker 1\narchive backup\\vrconv15.arq\n") + identity + more;
}

// Sets or clears a file's immutable flag; false where it cannot be set.
bool setImmutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// The backup of a firm with many small files of its own among its data
// (billing's, payables' and trust's notes beside it) holds each of them
// byte for byte, and looks into the data folder's names a few times only,
// however many files it holds and names its lists look for: a name looked
// for in another case, or missing, is found in the names as read once,
// never by reading the folder again for each, and no step's list of what
// it rewrites is asked again for each file.
TEST_F(RestoreAtStartTest, TheBackupOfManySmallFilesHoldsEachAndReadsTheFolderAFewTimes) {
  makeSample(true);
  ASSERT_EQ(initStats(), 1);
  std::map<std::string, std::string> small;
  std::mt19937 rng(96);
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 3 == 0 ? "n%03d.axd" : i % 3 == 1 ? "n%03d.apd" : "n%03d.trd", i);
    std::string text(1000 + rng() % 3000, ' ');
    for (char& c : text) c = static_cast<char>('a' + rng() % 26);
    v14::writeFile(*folder_, name, text);
    small[name] = text;
  }
  // Each step's register of what it rewrites, as it answers now, counted.
  int asked = 0;
  for (int code : convProductCodes()) {
    const std::vector<RewrittenFile> files = rewrittenFiles(code);
    registerRewrittenFiles(code, [&asked, files] {
      ++asked;
      return files;
    });
  }
  const uint64_t before = caseListingsRead();
  ASSERT_TRUE(dialogs_.runBackup().made);
  EXPECT_LE(caseListingsRead() - before, 40u);
  EXPECT_LE(asked, 2 * static_cast<int>(convProductCodes().size()));
  arqInit();
  ArqEntryInfo e;
  e.archiveHandle = arqFileOpen("backup\\vrconv15.arq", kArqRead);
  ASSERT_GE(e.archiveHandle, 0);
  std::map<std::string, std::string> archived;
  for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e)) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(arqReadEntryData(&e, &bytes, 1u << 20), kArqOk) << e.name;
    archived[lowered(e.name)] = std::string(bytes.begin(), bytes.end());
  }
  arqFileClose(e.archiveHandle);
  for (const auto& [name, text] : small) {
    const auto it = archived.find(name);
    ASSERT_NE(it, archived.end()) << name << " is not in the archive";
    EXPECT_EQ(it->second, text) << name;
  }
}

// A restore over a folder where most files are as the backup found them
// rewrites only those that differ: afterwards every member is byte for byte
// the archive's, with the permission bits and modification time a restored
// file gets, also a file changed since in its bytes but not its size, one
// changed only in its permission bits or its time, one cut short and one
// gone; a file that is one of two names
// for the same data is rewritten as its own. The unchanged ones take no
// work file and no rename.
TEST_F(RestoreAtStartTest, ARestoreOverAFolderOfUnchangedFilesRewritesOnlyThoseThatDiffer) {
  makeSample(true);
  ASSERT_EQ(initStats(), 1);
  std::mt19937 rng(97);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 2 ? "r%03d.apd" : "r%03d.trd", i);
    std::string text(1000 + rng() % 3000, ' ');
    for (char& c : text) c = static_cast<char>('a' + rng() % 26);
    v14::writeFile(*folder_, name, text);
    names.push_back(name);
  }
  ASSERT_TRUE(dialogs_.runBackup().made);
  arqInit();
  // The archive's members: bytes, stored time and permission bits.
  struct Member {
    std::string bytes;
    uint32_t time = 0;
    int16_t mode = 0;
  };
  std::map<std::string, Member> archived;
  {
    ArqEntryInfo e;
    e.archiveHandle = arqFileOpen("backup\\vrconv15.arq", kArqRead);
    ASSERT_GE(e.archiveHandle, 0);
    for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e)) {
      std::vector<uint8_t> bytes;
      ASSERT_EQ(arqReadEntryData(&e, &bytes, 1u << 24), kArqOk) << e.name;
      std::string name = e.name;
      std::replace(name.begin(), name.end(), '\\', '/');
      archived[name] = {std::string(bytes.begin(), bytes.end()), e.modTime, e.mode};
    }
    arqFileClose(e.archiveHandle);
  }
  for (const std::string& n : names) ASSERT_TRUE(archived.count(n)) << n;
  const auto path = [this](const std::string& n) { return folder_->file(n); };
  // Changed since the backup.
  {
    std::string same = archived.at(names[0]).bytes;
    same[same.size() / 2] = same[same.size() / 2] == 'x' ? 'y' : 'x';
    v14::writeFile(*folder_, names[0], same);  // the same size, one byte else
    ASSERT_EQ(::chmod(path(names[1]).c_str(), 0600), 0);  // its permission bits only
    const struct timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(archived.at(names[2]).time) + 7, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(names[2]).c_str(), later, 0), 0);  // its time only
    std::string shorter = archived.at(names[3]).bytes;
    shorter.pop_back();
    v14::writeFile(*folder_, names[3], shorter);
    fs::remove(path(names[4]));
    fs::create_hard_link(path(names[6]), path("elsewhere.txt"));
  }
  // The restore, its calls below the folder recorded.
  stopTestEngine();
  faultio::Plan count;
  count.under = folder_->path();
  faultio::arm(count);
  {
    startTestEngine();
    ui_.answerBox(IDOK);  // the search indexes' settings came back
    Conv_Restore op(nullptr);
    op.start();
    ASSERT_NE(op.existingHeader(), nullptr);
    EXPECT_TRUE(op.restore());
    stopTestEngine();
  }
  int renames = 0;
  for (const auto& call : faultio::disarm()) renames += call.op == faultio::Op::Rename;
  struct stat folder;
  ASSERT_EQ(::stat(folder_->path().c_str(), &folder), 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Member& m = archived.at(name);
    EXPECT_TRUE(read(name) == m.bytes);
    struct stat st;
    ASSERT_EQ(::stat(path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, (static_cast<mode_t>(static_cast<uint16_t>(m.mode)) & folder.st_mode & 0777) |
                                      S_IRUSR | S_IWUSR);
    EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(m.time));
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  }
  // The file with a second name is the restore's own now; the other name
  // keeps the data it had.
  struct stat one, other;
  ASSERT_EQ(::stat(path(names[6]).c_str(), &one), 0);
  ASSERT_EQ(::stat(path("elsewhere.txt").c_str(), &other), 0);
  EXPECT_NE(one.st_ino, other.st_ino);
  EXPECT_EQ(one.st_nlink, 1u);
  // The changed bytes, the short, the missing and the twice-named file:
  // four work files put in place, and a few renames of the restore's own
  // (its marker, its description member).
  EXPECT_GE(renames, 4);
  EXPECT_LE(renames, 15) << "of " << archived.size() << " members";
}

// A backup that fails (the disk full) touches only its own work archive:
// the earlier archive stays where it is, byte for byte, also through the
// run that the failure stops, and is offered at the next start; whatever
// is at "backup\vrconv15.failed" (a file, a folder, nothing) stays as it is.
TEST_F(RestoreAtStartTest, AFailedBackupLeavesTheEarlierArchiveWhereItIsAndOffered) {
  for (const char* failed : {"nothing", "a file", "a folder"}) {
    SCOPED_TRACE(std::string(".failed is ") + failed);
    makeSample(false);
    ASSERT_EQ(initStats(), 1);
    ASSERT_TRUE(dialogs_.runBackup().made);
    const std::string earlier = read("backup/vrconv15.arq");
    if (std::string(failed) == "a file") v14::writeFile(*folder_, "backup\\vrconv15.failed", "the firm's");
    if (std::string(failed) == "a folder") v14::writeFile(*folder_, "backup\\vrconv15.failed\\x.dat", "the firm's");
    // The backup again on a disk that fills up half way through the archive.
    stopTestEngine();
    ui_.answerBox(IDOK);
    const int rc = faultio::runWithFileSizeLimit(
        earlier.size() / 2,
        [] {
          startTestEngine();
          Conv_Backup op(nullptr);
          op.start();
          const bool made = op.backup(false);
          stopTestEngine();
          return made ? 0 : 3;
        },
        120000);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(read("backup/vrconv15.arq"), earlier);
    EXPECT_FALSE(has("backup/vrconv15.tmp"));
    // The run the failed backup stops.
    dialogs_ = RecordingDialogs();
    forgetProcessState();
    restartEngine();
    ui_.boxes.clear();
    ui_.answerBox(IDNO);  // the offer of the earlier archive
    ASSERT_EQ(startSheet(), 0);
    ASSERT_TRUE(sheet_.onWizardNext());
    dialogs_.scripted = true;
    dialogs_.outcome = {true, false};
    ui_.answerBox(IDOK);
    {
      RunPage page(sheet_, view_);
      EXPECT_TRUE(runPage(page));
      EXPECT_FALSE(page.converted());
    }
    EXPECT_EQ(dialogs_.backups, 1);
    EXPECT_EQ(read("backup/vrconv15.arq"), earlier);
    EXPECT_FALSE(has("backup/vrconv15.bak"));
    if (std::string(failed) == "nothing") EXPECT_FALSE(has("backup/vrconv15.failed"));
    if (std::string(failed) == "a file") EXPECT_EQ(read("backup/vrconv15.failed"), "the firm's");
    if (std::string(failed) == "a folder") EXPECT_EQ(read("backup/vrconv15.failed/x.dat"), "the firm's");
    tearDownAfterWizard(1);
    const auto [r, shown] = startAnswering({IDNO});
    EXPECT_EQ(r, 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), kRestoreOffer);
    EXPECT_EQ(read("backup/vrconv15.arq"), earlier);
    dialogs_ = RecordingDialogs();
  }
}

// Whatever else stands at the restore marker's name (an empty or garbage
// file, a folder, the marker of another archive) is named in a box and left
// as it is: no restore is taken to be unfinished, nothing is restored, and
// the start goes on, every time.
TEST_F(RestoreAtStartTest, AnythingElseAtTheMarkersNameIsNamedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(v14::Folder&)> plant;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"empty", [](v14::Folder& f) { v14::writeFile(f, "backup\\vrconv15.rst", ""); }, "it is an empty file"},
      {"garbage", [](v14::Folder& f) { v14::writeFile(f, "backup\\vrconv15.rst", "no marker at all\n"); },
       "it is not a restore marker of this program"},
      {"a folder", [](v14::Folder& f) { v14::writeFile(f, "backup\\vrconv15.rst\\x.dat", "the firm's"); },
       "it is a folder"},
      {"another archive's",
       [](v14::Folder& f) {
         v14::writeFile(f, "backup\\vrconv15.rst", "VRX restore marker 1\narchive backup\\VRBACK.arq\n");
       },
       "it is the restore marker of another backup, 'backup\\VRBACK.arq'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeSample(false);
    c.plant(*folder_);
    stopTestEngine();
    const Contents before = dataContents();
    for (int start = 0; start < 2; ++start) {
      const auto [r, shown] = startAnswering({IDOK});
      EXPECT_EQ(r, 0);
      ASSERT_FALSE(shown.empty());
      // Each thing said once, with what the person may do.
      EXPECT_EQ(shown[0], std::string("\"backup\\vrconv15.rst\" is not taken for the marker of an interrupted "
                                      "restore: ") +
                              c.why +
                              ".\nIt is left as it is, no restore is taken to be unfinished, and the conversion "
                              "can go on. Remove it or move it elsewhere if nobody needs it: while it is there, "
                              "this is said at every start.");
      EXPECT_EQ(std::count(shown.begin(), shown.end(), kFinishQuestion), 0);
      EXPECT_EQ(dialogs_.restores, 0);
      EXPECT_EQ(differing(dataContents(), before), std::vector<std::string>{});
    }
    startTestEngine();
  }
}

// What stands at the run marker's name in the place of the marker a killed
// run left (a pipe, a folder) cannot tell what that run did: the start
// names it and ends, nothing is mended, restored or converted, the marker
// is left as it is and never waited on, every time.
TEST_F(RestoreAtStartTest, ARunMarkerThatCannotBeReadStopsTheStart) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a pipe", [this] { ASSERT_EQ(::mkfifo(folder_->file("backup/vrconv15.run").c_str(), 0666), 0); },
       "it is not a file"},
      {"a folder", [this] { v14::writeFile(*folder_, "backup\\vrconv15.run\\x.dat", "the firm's"); },
       "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeSample(false);
    ASSERT_EQ(initStats(), 1);
    ASSERT_TRUE(dialogs_.runBackup().made);
    ASSERT_TRUE(markRunPlan({PROD_SYSCONFIG}));
    ASSERT_TRUE(markProductBegun(PROD_SYSCONFIG));
    fs::remove(folder_->file("backup/vrconv15.run"));
    c.plant();
    stopTestEngine();
    const Contents before = dataContents();
    for (int start = 0; start < 2; ++start) {
      ::alarm(60);  // a marker waited on fails the test instead of hanging it
      const auto [r, shown] = startAnswering({IDOK});
      ::alarm(0);
      EXPECT_EQ(r, kSheetEarlyEnd);
      ASSERT_EQ(shown.size(), 1u);
      // What stands there is no marker: the marker the run left belongs
      // there, or the data back as they were.
      EXPECT_EQ(shown[0], std::string("The run marker \"backup\\vrconv15.run\" cannot be used: ") + c.why +
                              ".\nA conversion may have been interrupted, and what it did cannot be told without "
                              "the marker, so nothing was converted. Put the marker the interrupted run left back "
                              "in the place of what is there now and start the program again; or delete "
                              "\"backup\\vrconv15.run\" and restore the data as it was before the conversion "
                              "(the backup of the data to be converted, offered at the next start when there is "
                              "one, or your own backup) before converting again.");
      EXPECT_EQ(dialogs_.restores, 0);
      EXPECT_EQ(differing(dataContents(), before), std::vector<std::string>{});
      struct stat st;
      ASSERT_EQ(::lstat(folder_->file("backup/vrconv15.run").c_str(), &st), 0);
      EXPECT_TRUE(std::string(c.what) == "a pipe" ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    }
    startTestEngine();
  }
}

// An interrupted restore whose archive was removed, damaged or cut cannot
// be finished: the start says so (partly restored, the backup missing or
// damaged, what to do), asks nothing and restores nothing, at every start.
// Its staging folders stay while it is unfinished. With the archive put
// back, read-only, it is finished, and only the staging folder it made
// goes.
TEST_F(RestoreAtStartTest, AnInterruptedRestoreThatCannotBeFinishedSaysWhyAndWhatToDo) {
  makeSample(false);
  ASSERT_EQ(initStats(), 1);
  ASSERT_TRUE(dialogs_.runBackup().made);
  const std::string archive = read("backup/vrconv15.arq");
  dialogs_ = RecordingDialogs();
  v14::writeFile(*folder_, "backup\\RSTq7Z0aB\\x.dat", "staged");
  v14::writeFile(*folder_, "backup\\RST2024Q1\\x.dat", "the firm's");
  struct stat st;
  ASSERT_EQ(::lstat(folder_->file("backup/RSTq7Z0aB").c_str(), &st), 0);
  v14::writeFile(*folder_, "backup\\vrconv15.rst",
                 conversionMarker(archive, "staging backup\\RSTq7Z0aB " + std::to_string(st.st_dev) + " " +
                                               std::to_string(st.st_ino) + "\nstaging backup\\RST2024Q1\n"));
  stopTestEngine();
  std::string flipped = archive;
  flipped[archive.size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"removed", [&] { fs::remove(folder_->file("backup/vrconv15.arq")); }, "is missing"},
      {"damaged", [&] { v14::writeFile(*folder_, "backup\\vrconv15.arq", flipped); },
       "cannot be used: it is damaged ("},
      {"cut", [&] { v14::writeFile(*folder_, "backup\\vrconv15.arq", archive.substr(0, archive.size() - 500)); },
       "cannot be used: it is not the backup the interrupted restore was reading (another backup, or this one "
       "changed since)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const Contents before = dataContents();
    for (int start = 0; start < 2; ++start) {
      const auto [r, shown] = startAnswering({IDOK});
      EXPECT_EQ(r, kSheetEarlyEnd);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].find(kFinishQuestion), std::string::npos);
      EXPECT_NE(shown[0].find("partly restored"), std::string::npos) << shown[0];
      EXPECT_NE(shown[0].find(std::string("\"backup\\vrconv15.arq\" ") + c.says), std::string::npos) << shown[0];
      EXPECT_NE(shown[0].find("your own backup"), std::string::npos) << shown[0];
      EXPECT_EQ(shown[0].find("every file is as it was"), std::string::npos) << shown[0];
      EXPECT_EQ(dialogs_.restores, 0);
      EXPECT_EQ(differing(dataContents(), before), std::vector<std::string>{});
      EXPECT_TRUE(has("backup/vrconv15.rst"));
      EXPECT_TRUE(has("backup/RSTq7Z0aB/x.dat"));
    }
  }
  // Put back whole and read-only: asked, declined (everything stays),
  // then finished.
  v14::writeFile(*folder_, "backup\\vrconv15.arq", archive);
  if (!setImmutable(folder_->file("backup/vrconv15.arq"), true))
    VR_CANNOT_RUN("the immutable flag cannot be set here");
  {
    const auto [r, shown] = startAnswering({IDNO});
    EXPECT_EQ(r, kSheetEarlyEnd);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), kFinishQuestion);
    EXPECT_TRUE(has("backup/RSTq7Z0aB/x.dat"));
    EXPECT_TRUE(has("backup/RST2024Q1/x.dat"));
  }
  const auto [r, shown] = startAnswering({IDYES});
  setImmutable(folder_->file("backup/vrconv15.arq"), false);
  EXPECT_EQ(r, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), kFinishQuestion);
  EXPECT_FALSE(has("backup/vrconv15.rst"));
  EXPECT_FALSE(has("backup/RSTq7Z0aB"));
  EXPECT_EQ(read("backup/RST2024Q1/x.dat"), "the firm's");
  EXPECT_EQ(read("backup/vrconv15.arq"), archive);
  startTestEngine();
}

// What another member of the folder's group does as the restore comes to a
// member: given the member's name; true once it acted.
std::function<bool(const std::string&)> gAtRestoreMember;
void atRestoreMember(const char* use, const std::string& member) {
  if (std::string(use) == "restore" && gAtRestoreMember && gAtRestoreMember(member)) gAtRestoreMember = nullptr;
}

// A link to a file outside the data folder, a fifo or a link to a folder
// put, while the restore runs, in the place of a top-level data file, or in
// the place of a folder of the archive's (a ledger client's, case
// management's) as the restore comes to a member in it: the restore stops
// in a plain box that names it, never an error report; nothing outside
// changes and nothing is put there or read through it; the restore stays
// to be finished, and once the entry is gone the next start finishes it,
// the folder then as an undisturbed restore leaves it.
// A file of the firm with a second name before the restore (a snapshot
// tool's hard link on each settings file in turn, then the whole folder
// copied with "cp -al"): the start names it in a plain box before the
// restore changes anything, says what to do, and writes no error report;
// the folder and the archive stay as they were. With the other names gone
// the next start restores without a word more.
TEST_F(RestoreAtStartTest, AFileWithASecondNameIsNamedBeforeTheRestoreChangesAnything) {
  makeSample(true);
  ASSERT_EQ(initStats(), 1);
  ASSERT_TRUE(dialogs_.runBackup().made);
  std::vector<std::string> settings;
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    for (const StatusFile& f : productStatusFiles(code)) {
      std::string native;
      if (f.role == StatusFileRole::kSettings && resolveExisting(f.name, &native))
        settings.push_back(fs::path(native).filename().string());
    }
  ASSERT_FALSE(settings.empty());
  const fs::path snapshot = dir_.path() / "snapshot";
  std::vector<std::string> cases = settings;
  cases.push_back("");  // the whole folder
  for (const std::string& linked : cases) {
    SCOPED_TRACE(linked.empty() ? std::string("cp -al of the folder") : linked);
    fs::remove_all(snapshot);
    fs::create_directories(snapshot);
    if (linked.empty()) {
      for (const auto& e : fs::recursive_directory_iterator(folder_->path())) {
        const fs::path to = snapshot / fs::relative(e.path(), folder_->path());
        if (e.is_directory())
          fs::create_directories(to);
        else if (e.is_regular_file())
          fs::create_hard_link(e.path(), to);
      }
    } else {
      fs::create_hard_link(folder_->file(linked), snapshot / linked);
    }
    const Contents before = contents(folder_->path());
    const auto [result, shown] = startAnswering({IDYES});
    EXPECT_EQ(result, kSheetEarlyEnd);
    ASSERT_FALSE(shown.empty());
    // Named by the start's own check of the files it writes first (the
    // user data file), or else by the restore's before it begins.
    const std::string& said = shown.back();
    EXPECT_NE(said.find(" cannot start: "), std::string::npos) << said;
    const std::string named =
        (linked.empty() ? std::string() : "\n    " + linked) + "  (a file with more than one name";
    EXPECT_NE(said.find(named), std::string::npos) << said;
    EXPECT_NE(said.find("a copy of its own"), std::string::npos) << said;
    if (shown.size() > 1) {
      EXPECT_EQ(shown.size(), 2u) << ::testing::PrintToString(shown);
      EXPECT_EQ(shown[0], kRestoreOffer);
      EXPECT_NE(said.find("Nothing was restored"), std::string::npos) << said;
    }
    EXPECT_EQ(dialogs_.restores, 0);
    EXPECT_FALSE(has("vrerror.xml"));
    EXPECT_FALSE(has("backup/vrconv15.rst"));
    Contents after = contents(folder_->path());
    for (auto it = after.begin(); it != after.end();)
      it = it->first.find("vrtask.dat") != std::string::npos || it->first == "reset.log" ? after.erase(it)
                                                                                         : std::next(it);
    Contents was = before;
    for (auto it = was.begin(); it != was.end();)
      it = it->first.find("vrtask.dat") != std::string::npos || it->first == "reset.log" ? was.erase(it)
                                                                                         : std::next(it);
    EXPECT_EQ(after, was);
  }
  fs::remove_all(snapshot);
  const auto [result, shown] = startAnswering({IDYES});
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], kRestoreOffer);
  EXPECT_EQ(dialogs_.restores, 1);
  EXPECT_FALSE(has("vrerror.xml"));
}

TEST_F(RestoreAtStartTest, WhatIsPutAtAMembersPlaceStopsTheRestoreInAPlainBox) {
  makeSample(true);
  convertWithBackup();
  ASSERT_FALSE(HasFatalFailure());
  putArchiveBack();
  stopTestEngine();
  const fs::path converted = dir_.file("converted");
  fs::copy(folder_->path(), converted, fs::copy_options::recursive);
  const fs::path data(folder_->path());
  // The restore undisturbed.
  freshCopy(converted, data);
  {
    const auto [r, shown] = startAnswering({IDYES});
    ASSERT_EQ(r, 0);
  }
  const Contents reference = dataContents();
  const fs::path outside = dir_.file("outside");
  fs::create_directories(outside / "theirs");
  std::ofstream(outside / "private.txt") << "PRIVATE TEXT OF ANOTHER ACCOUNT";
  std::ofstream(outside / "theirs" / "notes.txt") << "their notes";
  enum class Plant { kLink, kFifo, kFolderLink };
  struct Case {
    bool folder;  // in the place of the member's folder, else of the member itself
    Plant plant;
    const char* kind;
  } cases[] = {
      {false, Plant::kLink, "a symbolic link"}, {false, Plant::kFifo, "a fifo"},
      {false, Plant::kFolderLink, "a link to a folder"}, {true, Plant::kFolderLink, "a link to a folder"},
      {true, Plant::kFifo, "a fifo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder ? "the folder: " : "the file: ") + c.kind);
    freshCopy(converted, data);
    forgetProcessState();
    const auto before = contentOf(outside);
    const std::string said = dir_.file("said.txt");
    fs::remove(said);
    const fs::path aside = dir_.file("aside");
    fs::remove_all(aside);
    {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        NotingUi noting(said);
        startTestEngine();
        gAtRestoreMember = [&](const std::string& member) {
          std::string rel = member;
          std::replace(rel.begin(), rel.end(), '\\', '/');
          const size_t slash = rel.find('/');
          if (c.folder == (slash == std::string::npos) || rel.rfind("backup/", 0) == 0) return false;
          const fs::path at = data / (c.folder ? rel.substr(0, slash) : rel);
          if (c.folder ? !fs::is_directory(fs::symlink_status(at)) : !fs::is_regular_file(fs::symlink_status(at)))
            return false;
          fs::rename(at, aside);
          switch (c.plant) {
            case Plant::kLink: fs::create_symlink(outside / "private.txt", at); break;
            case Plant::kFifo: ::mkfifo(at.c_str(), 0644); break;
            case Plant::kFolderLink: fs::create_directory_symlink(outside / "theirs", at); break;
          }
          std::ofstream(dir_.file("planted.txt")) << at.lexically_relative(data).string();
          return true;
        };
        setUseHook(atRestoreMember);
        const int r = sheet_.start();
        tearDownAfterWizard(r == 0 ? 1 : kSheetEarlyEnd);
        ::_exit(r == 0 ? 4 : 5);
      }
      ChildGuard child(pid);
      EXPECT_EQ(child.wait(120000), 1);
    }
    std::ifstream in(said);
    std::stringstream text;
    text << in.rdbuf();
    std::ifstream plantedIn(dir_.file("planted.txt"));
    std::string planted;
    std::getline(plantedIn, planted);
    ASSERT_FALSE(planted.empty()) << text.str();
    std::string place = planted;
    std::replace(place.begin(), place.end(), '/', '\\');
    EXPECT_EQ(text.str().find("REPORT"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("BOX The restore stopped: " + place + " (" + c.kind +
                              ") is in the way of a file the restore puts back."),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("start the program again and answer Yes to finish the restore"), std::string::npos)
        << text.str();
    EXPECT_NE(read("VRConv15.log").find("The restore stopped: " + place), std::string::npos);
    EXPECT_TRUE(has("backup/vrconv15.rst"));
    const fs::file_status st = fs::symlink_status(data / planted);
    EXPECT_TRUE(c.plant == Plant::kFifo ? fs::is_fifo(st) : fs::is_symlink(st)) << planted;
    EXPECT_EQ(changedNames(before, contentOf(outside)), "");
    // Moved out (the folder back in its place): the next start finishes.
    fs::remove(data / planted);
    if (c.folder) fs::rename(aside, data / planted);
    const auto [r, shown] = startAnswering({IDYES});
    EXPECT_EQ(r, 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), kFinishQuestion);
    EXPECT_FALSE(has("backup/vrconv15.rst"));
    // (The search settings each restore of every product turns off, as the
    // notice after it says, are not compared.)
    Contents restored = dataContents();
    Contents expected = reference;
    for (const char* settings : {"vrconfig.dat", "vrconfig.idx"}) {
      restored.erase(settings);
      expected.erase(settings);
    }
    EXPECT_EQ(differing(restored, expected), std::vector<std::string>{});
    EXPECT_EQ(changedNames(before, contentOf(outside)), "");
  }
  startTestEngine();
}

// What stands in the way of the restore is found at whichever member it
// stands, the first of its folder or a later one, in the data folder or in
// a folder below it: a link, a fifo, a folder, a file of a second name, a
// link in a folder's place. Each is named once, in the archive's order, as
// a look at that member alone names it.
TEST_F(RestoreAtStartTest, WhatStandsAtAnyMemberIsNamedAsALookAtItAloneNamesIt) {
  makeSample(true);
  ASSERT_EQ(initStats(), 1);
  for (int i = 0; i < 6; ++i) v14::writeFile(*folder_, "n" + std::to_string(i) + ".axd", "note " + std::to_string(i));
  ASSERT_TRUE(dialogs_.runBackup().made);
  arqInit();
  std::vector<std::string> members;
  std::map<std::string, std::vector<std::string>> byFolder;  // members below the data folder
  {
    ArqEntryInfo e;
    e.archiveHandle = arqFileOpen("backup\\vrconv15.arq", kArqRead);
    ASSERT_GE(e.archiveHandle, 0);
    for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e)) {
      const std::string name = e.name;
      members.push_back(name);
      const size_t k = name.rfind('\\');
      if (k != std::string::npos && k > 0 && name.find(':') == std::string::npos && name[0] != '\\')
        byFolder[name.substr(0, k)].push_back(name);
    }
    arqFileClose(e.archiveHandle);
  }
  for (const char* name : {"n2.axd", "n3.axd", "n4.axd", "n5.axd"})
    ASSERT_NE(std::find(members.begin(), members.end(), std::string(name)), members.end()) << name;
  // A folder below the data folder with two members at least: its second.
  std::string folder, later;
  for (const auto& [f, names] : byFolder)
    if (names.size() >= 2) {
      folder = f;
      later = names[1];
      break;
    }
  ASSERT_FALSE(later.empty());
  const auto native = [&](const std::string& name) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    return fs::path(folder_->path()) / n;
  };
  // Each name alone, as the restore's start looked before it listed folders.
  const auto oneByOne = [&] {
    std::vector<std::string> out;
    std::set<std::string> said;
    for (const std::string& name : members) {
      const InTheWay met = inTheWayAt(name);
      if (met.found()) {
        if (said.insert(met.place).second) out.push_back(met.place + "  (" + met.what + ")");
        continue;
      }
      std::string at;
      struct stat st;
      if (resolveExisting(name, &at) && ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
        out.push_back(toProgramPath(at) + "  (a file with more than one name)");
    }
    return out;
  };
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "n.axd") << "outside";
  struct Case {
    const char* what;
    std::function<void()> put;
    std::vector<std::string> named;  // what the list must hold
  };
  const std::vector<Case> cases = {
      {"later members of the data folder and of a folder below it",
       [&] {
         fs::remove(native("n3.axd"));
         fs::create_symlink(outside / "n.axd", native("n3.axd"));
         fs::remove(native("n4.axd"));
         EXPECT_EQ(::mkfifo(native("n4.axd").c_str(), 0600), 0);
         fs::remove(native("n5.axd"));
         fs::create_directories(native("n5.axd"));
         fs::create_hard_link(native("n2.axd"), outside / "second");
         fs::remove(native(later));
         EXPECT_EQ(::mkfifo(native(later).c_str(), 0600), 0);
       },
       {"n3.axd  (a symbolic link)", "n4.axd  (a fifo)", "n5.axd  (a folder)", later + "  (a fifo)"}},
      {"a link in a folder's place",
       [&] {
         fs::rename(native(folder), outside / "moved");
         fs::create_directory_symlink(outside / "moved", native(folder));
       },
       {folder + "  (a link to a folder)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.put();
    const std::vector<std::string> listed = restoreNamesInTheWay(kConvArchive);
    EXPECT_EQ(listed, oneByOne());
    for (const std::string& n : c.named)
      EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end()) << n << "\n"
                                                                         << ::testing::PrintToString(listed);
  }
  const std::vector<std::string> listed = restoreNamesInTheWay(kConvArchive);
  EXPECT_NE(std::find_if(listed.begin(), listed.end(),
                         [](const std::string& n) { return n.find("  (a file with more than one name)") != n.npos; }),
            listed.end());
}

}  // namespace
}  // namespace vr::test
