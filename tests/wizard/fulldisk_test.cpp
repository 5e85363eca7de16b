// A full disk at the program's start, at the conversion's backup, in the
// conversion and in the restore at the next start, with no inode left for a
// new file or no byte left for a write: the person is told that the disk is
// full, which folder's disk and what to free, and no other cause is blamed;
// a failed backup leaves only the earlier archive, as it was, to be
// offered; a stopped restore is finished at the next start; the error log
// is never left empty.
#include <algorithm>
#include <map>
#include <set>

#include "conversion/vrstatus.h"
#include "core/vrcfg.h"
#include "core/vrfileutil.h"
#include "support/faultio.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

// What the person must never read about a disk that is only full.
constexpr const char* kOtherCauses[] = {
    "Invalid Path", "invalid KLD", "Error opening", "must be created", "Error -1", "general-purpose",
    "bad file handle", "file write error", "Possible data corruption", "Unable to move", "(28)",
    "No space left on device", "damaged", "locked", "Locked"};

enum class Stage { kStart, kBackup, kConversion, kRestore };
enum class Room { kInodes, kBytes };

const char* stageName(Stage s) {
  switch (s) {
    case Stage::kStart: return "start";
    case Stage::kBackup: return "backup";
    case Stage::kConversion: return "conversion";
    case Stage::kRestore: return "restore";
  }
  return "?";
}

// The new names and the bytes one stage makes.
struct StageUse {
  std::vector<std::string> names;
  int64_t bytes = 0;
};

StageUse useOf(const std::vector<faultio::Call>& calls) {
  StageUse u;
  for (const faultio::Call& c : calls) {
    if (c.op == faultio::Op::Create) u.names.push_back(c.path);
    if (c.op == faultio::Op::Write && !c.failed) u.bytes += c.size;
  }
  return u;
}

class FullDiskTest : public WizardTest {
 protected:
  // What a start and a run show, answered as a person would: the restore
  // offer answered restoreAnswer, every other box OK, a report not ended.
  struct Seen {
    std::vector<std::string> shown;  // boxes and reports
    std::vector<std::string> reports;
    bool converted = false;
  };

  // The plan that counts (fails nothing) or fails as the row says.
  faultio::Plan plan(Room room, int64_t limit) const {
    faultio::Plan p;
    p.under = folder_->path();
    p.streamWrites = true;
    p.newNames = room == Room::kInodes ? static_cast<int>(limit) : 1 << 30;
    if (room == Room::kBytes) p.failAfterBytes = limit;
    return p;
  }

  // A start and, with run, the run with its backup that the person starts
  // after it; the plan is armed during the stage only (the restore is the
  // start's). uses: what each stage made, when counting.
  Seen startAndRun(Stage stage, const faultio::Plan& p, int restoreAnswer, bool run,
                   std::map<Stage, StageUse>* uses = nullptr) {
    restartEngine();
    resetProductStatuses();
    setProductInstalled(nullptr);
    dialogs_ = RecordingDialogs();
    Seen s;
    ScriptedUi ui;
    ui.answerBox(restoreAnswer);
    for (int i = 0; i < 20; ++i) ui.answerBox(IDOK);
    for (int i = 0; i < 60; ++i) ui.answerReport(IDCANCEL);  // going on after each
    Stage current = Stage::kStart;
    bool armed = false;
    auto begins = [&](Stage next, bool end = false) {
      if (armed) {
        std::vector<faultio::Call> calls = faultio::disarm();
        if (uses) (*uses)[current] = useOf(calls);
        armed = false;
      }
      current = next;
      if (!end && (uses || next == stage)) {
        faultio::arm(p);
        armed = true;
      }
    };
    begins(stage == Stage::kRestore ? Stage::kRestore : Stage::kStart);
    const int r = startSheet();
    begins(Stage::kStart, true);
    if (r == 0 && run) {
      dialogs_.whileBackingUp = [&] { begins(Stage::kBackup); };
      dialogs_.afterBackingUp = [&] { begins(Stage::kConversion); };
      if (sheet_.onWizardNext()) {
        RunPage page(sheet_, view_);
        s.converted = runPage(page) && page.converted();
      }
      begins(Stage::kStart, true);
    }
    tearDownAfterWizard(r == 0 ? 1 : kSheetEarlyEnd);
    stopTestEngine();
    for (const auto& b : ui.boxes) s.shown.push_back(b.text);
    for (const auto& rep : ui.reports) {
      s.shown.push_back(rep.message);
      s.reports.push_back(rep.message);
    }
    return s;
  }

  // The data folder put back as it was saved.
  void putBack(const fs::path& saved) {
    fs::current_path(dir_.path());
    fs::remove_all(folder_->path());
    fs::copy(saved, folder_->path(), fs::copy_options::recursive);
    fs::current_path(folder_->path());
  }

  // The conversion sample with every product and its conversion's backup,
  // saved aside: the folder a restore at the start is tried on.
  fs::path backedUpEveryProduct() {
    makeFolder(true);
    writeEveryProduct();
    stopTestEngine();
    restartEngine();
    EXPECT_EQ(initStats(), 1);
    EXPECT_TRUE(dialogs_.runBackup().made);
    stopTestEngine();
    const fs::path saved = dir_.file("saved");
    fs::copy(folder_->path(), saved, fs::copy_options::recursive);
    return saved;
  }

  // The words of a full disk, and no other cause.
  void expectFullDiskSaid(const Seen& s) {
    const std::string folder = fs::canonical(folder_->path()).string();
    bool said = false;
    for (const std::string& t : s.shown) {
      for (const char* other : kOtherCauses) EXPECT_EQ(t.find(other), std::string::npos) << t;
      if (t.find("The disk that holds " + folder) != std::string::npos && t.find(" is full") != std::string::npos &&
          t.find("Free space on that disk: delete or move files you no longer need from it, then ") !=
              std::string::npos)
        said = true;
    }
    EXPECT_TRUE(said) << testing::PrintToString(s.shown);
    // A report that stops the program says it too (the first: the person
    // ends the program there).
    if (!s.reports.empty())
      EXPECT_NE(s.reports.front().find("The disk that holds " + folder + " is full"), std::string::npos)
          << s.reports.front();
    EXPECT_FALSE(s.converted);
    // The error log is there with its lines, or not there at all.
    if (fs::exists(folder_->file("vrerror.xml"))) EXPECT_GT(fs::file_size(folder_->file("vrerror.xml")), 0u);
  }
};

TEST_F(FullDiskTest, EveryStageSaysTheDiskIsFullAndLosesNothing) {
  makeFolder(true);
  stopTestEngine();
  // An earlier backup of the conversion, offered at every start.
  {
    restartEngine();
    ASSERT_EQ(initStats(), 1);
    ASSERT_TRUE(dialogs_.runBackup().made);
    stopTestEngine();
  }
  const std::string earlier = read("backup/vrconv15.arq");
  const fs::path saved = dir_.file("saved");
  fs::copy(folder_->path(), saved, fs::copy_options::recursive);

  // What each stage makes, counted in a whole run (the earlier archive not
  // restored).
  std::map<Stage, StageUse> uses;
  const Seen counted = startAndRun(Stage::kConversion, plan(Room::kInodes, 1 << 30), IDNO, true, &uses);
  ASSERT_TRUE(counted.converted) << testing::PrintToString(counted.shown);
  // The converted folder with its run's archive back in place: what the
  // restore at the next start puts back.
  fs::create_directories(folder_->file("backup"));
  fs::rename(folder_->file("VRV14OLD/backup/vrconv15.arq"), folder_->file("backup/vrconv15.arq"));
  const std::string runArchive = read("backup/vrconv15.arq");
  const fs::path converted = dir_.file("converted");
  fs::copy(folder_->path(), converted, fs::copy_options::recursive);
  startAndRun(Stage::kRestore, plan(Room::kInodes, 1 << 30), IDYES, false, &uses);
  const fs::path restored = dir_.file("restored");
  fs::copy(folder_->path(), restored, fs::copy_options::recursive);

  // The first name made that ends with tail (and holds part).
  auto nameIndex = [&](Stage stage, const std::string& tail, const std::string& part = std::string()) {
    const auto& names = uses[stage].names;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].size() >= tail.size() && names[i].compare(names[i].size() - tail.size(), tail.size(), tail) == 0 &&
          names[i].find(part) != std::string::npos)
        return static_cast<int64_t>(i);
    ADD_FAILURE() << stageName(stage) << " makes no " << part << "..." << tail;
    return int64_t{0};
  };
  struct Row {
    Stage stage;
    Room room;
    int64_t limit;
    const char* what;
  };
  const Row rows[] = {
      {Stage::kStart, Room::kInodes, 0, "no inode at the start"},
      {Stage::kBackup, Room::kInodes, nameIndex(Stage::kBackup, "/ARQ.TMP"), "no inode for the header member"},
      {Stage::kBackup, Room::kInodes, nameIndex(Stage::kBackup, "/vrconv15.tmp"), "no inode for the archive"},
      {Stage::kBackup, Room::kBytes, uses[Stage::kBackup].bytes / 2, "the archive half written"},
      {Stage::kConversion, Room::kInodes, nameIndex(Stage::kConversion, "cvreorg.log"), "no inode for the reindex log"},
      {Stage::kConversion, Room::kInodes, nameIndex(Stage::kConversion, ".tmp", "/vrconv15.run."), "no inode for the run marker"},
      {Stage::kConversion, Room::kInodes, nameIndex(Stage::kConversion, "_15.dat"), "no inode for a converted file"},
      {Stage::kConversion, Room::kBytes, uses[Stage::kConversion].bytes / 2, "the conversion half way"},
      {Stage::kRestore, Room::kInodes, nameIndex(Stage::kRestore, "$$$"), "no inode for a restored file"},
      {Stage::kRestore, Room::kBytes, uses[Stage::kRestore].bytes / 2, "the restore half way"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(stageName(row.stage)) + ": " + row.what + " (" + std::to_string(row.limit) + ")");
    if (row.stage == Stage::kRestore) {
      putBack(converted);
      const Seen s = startAndRun(row.stage, plan(row.room, row.limit), IDYES, false);
      expectFullDiskSaid(s);
      // The next start, with room again, finishes the restore.
      startAndRun(Stage::kStart, plan(Room::kInodes, 1 << 30), IDYES, false);
      EXPECT_TRUE(read("backup/vrconv15.arq") == runArchive) << "the run's archive changed";
      for (const char* f : {"vruser.dat", "vrudata.dat", "vraccess.dat"})
        EXPECT_EQ(read(f), [&] {
          std::ifstream in(restored / f, std::ios::binary);
          std::stringstream b;
          b << in.rdbuf();
          return b.str();
        }()) << f;
      continue;
    }
    putBack(saved);
    const Seen s = startAndRun(row.stage, plan(row.room, row.limit), IDNO, true);
    expectFullDiskSaid(s);
    // Nothing half made; before the conversion, only the earlier archive,
    // as it was (the conversion's own stop, after its backup, and its
    // resume are tested elsewhere).
    EXPECT_FALSE(has("backup/vrconv15.tmp"));
    EXPECT_FALSE(has("ARQ.TMP"));
    if (row.stage == Stage::kConversion) continue;
    EXPECT_TRUE(read("backup/vrconv15.arq") == earlier) << "the earlier archive changed";
    // The next start offers the earlier archive alone.
    const Seen next = startAndRun(Stage::kStart, plan(Room::kInodes, 1 << 30), IDNO, false);
    ASSERT_FALSE(next.shown.empty());
    EXPECT_EQ(next.shown.front(), "A backup of data to be converted has been found.\nDo you want to restore it?");
    EXPECT_TRUE(read("backup/vrconv15.arq") == earlier) << "the earlier archive changed";
  }
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// The name with its digits left out: the engine's numbered work files of
// a folder and a lock file made again are one kind of new name.
std::string kindOf(const std::string& name) {
  std::string out;
  for (char c : name)
    if (c < '0' || c > '9') out += c;
  return out;
}

// A start without an inode for the n-th new name it makes, for every kind
// of name a start makes up to the end of a restore's extraction (the task
// file, the run marker, the engine's lock files of the user and settings
// files, the restore's marker, the work files of each folder it puts
// back), with and without the restore: the full disk is said once, in one
// box that says what state the data is in, never as a report or as damage,
// and no box tells a consequence of it.
TEST_F(FullDiskTest, EachNewNameOfTheStartSaysTheFullDiskOnce) {
  const fs::path saved = backedUpEveryProduct();
  if (HasFatalFailure()) return;
  const std::string folder = fs::canonical(folder_->path()).string();
  struct Start {
    int answer;
    bool taskFile;
    const char* what;
  };
  // The restore writes only what differs from the archive: the files of
  // the products' folders below the data folder have grown since, so that
  // it makes work files in each of them.
  const fs::path changed = dir_.file("changed");
  fs::copy(saved, changed, fs::copy_options::recursive);
  int grown = 0;
  for (const auto& e : fs::recursive_directory_iterator(changed)) {
    const fs::path rel = fs::relative(e.path(), changed);
    if (!e.is_regular_file() || !rel.has_parent_path() || rel.begin()->string() == "backup") continue;
    std::ofstream(e.path(), std::ios::binary | std::ios::app) << 'x';
    ++grown;
  }
  ASSERT_GT(grown, 0);
  for (const Start& start : {Start{IDNO, false, "no task file, no restore"}, Start{IDNO, true, "no restore"},
                             Start{IDYES, true, "the restore"}}) {
    auto prepare = [&] {
      putBack(start.answer == IDYES ? changed : saved);
      if (!start.taskFile) fs::remove(folder_->file("vrtask.dat"));
    };
    prepare();
    std::map<Stage, StageUse> uses;
    startAndRun(Stage::kRestore, plan(Room::kInodes, 1 << 30), start.answer, false, &uses);
    const std::vector<std::string> names = uses[Stage::kRestore].names;
    ASSERT_FALSE(names.empty()) << start.what;
    if (!start.taskFile) EXPECT_NE(names.front().find("vrtask.dat"), std::string::npos) << names.front();
    // The restore's extraction makes its work files ("$$$") last: up to
    // the last of them, a stop leaves the restore to be finished.
    size_t end = names.size();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].find("$$$") != std::string::npos) end = i + 1;
    int rows = 0;
    std::set<std::string> kinds;
    for (size_t i = 0; i < end; ++i) {
      if (!kinds.insert(kindOf(names[i])).second) continue;  // the first of each kind
      ++rows;
      SCOPED_TRACE(std::string(start.what) + ": no inode for " + names[i] + " (" + std::to_string(i) + ")");
      prepare();
      const Seen s = startAndRun(Stage::kRestore, plan(Room::kInodes, static_cast<int64_t>(i)), start.answer, false);
      EXPECT_TRUE(s.reports.empty()) << testing::PrintToString(s.reports);
      int said = 0;
      for (const std::string& t : s.shown) {
        for (const char* other : kOtherCauses) EXPECT_EQ(t.find(other), std::string::npos) << t;
        if (t.find("The disk that holds " + folder + " is full") == std::string::npos) continue;
        ++said;
        // What state the data is in.
        EXPECT_TRUE(t.find("Nothing was") != std::string::npos || t.find("partly restored") != std::string::npos)
            << t;
      }
      EXPECT_EQ(said, 1) << testing::PrintToString(s.shown);
    }
    EXPECT_GE(rows, start.answer == IDYES ? 3 : 2) << start.what;
  }
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// A restore refused for want of room on a full disk (no byte and, from the
// restore's first own name on, no inode left): its one box, and the start
// ends there, with no box about the user file after it and no report.
TEST_F(FullDiskTest, ARestoreRefusedForRoomIsSaidInOneBox) {
  const fs::path saved = backedUpEveryProduct();
  if (HasFatalFailure()) return;
  std::map<Stage, StageUse> uses;
  startAndRun(Stage::kRestore, plan(Room::kInodes, 1 << 30), IDYES, false, &uses);
  const std::vector<std::string>& names = uses[Stage::kRestore].names;
  const std::string offer = "A backup of data to be converted has been found.\nDo you want to restore it?";
  int64_t marker = -1;
  for (size_t i = 0; i < names.size() && marker < 0; ++i)
    if (names[i].find("vrconv15.rst") != std::string::npos) marker = static_cast<int64_t>(i);
  ASSERT_GE(marker, 0) << testing::PrintToString(names);
  putBack(saved);
  faultio::Plan p = plan(Room::kInodes, marker);
  p.freeBytes = 1;
  const Seen s = startAndRun(Stage::kRestore, p, IDYES, false);
  EXPECT_TRUE(s.reports.empty()) << testing::PrintToString(s.shown);
  ASSERT_EQ(s.shown.size(), 2u) << testing::PrintToString(s.shown);
  EXPECT_EQ(s.shown[0], offer);
  EXPECT_EQ(s.shown[1].rfind("Not enough free disk space available. ", 0), 0u) << s.shown[1];
  // The disk is named by the data folder, as the user knows it.
  std::string folder = vrGetCWD();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  EXPECT_NE(s.shown[1].find(" bytes available on '" + folder + "'"), std::string::npos) << s.shown[1];
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// A restore over a converted folder stopped part way by a disk without
// free inodes, where each file removed or replaced gives its inode back (as
// on a real file system): the one box that says the data files are partly
// restored and to start again, and nothing after it (the search settings,
// whose commit would fail too, are left to the restore that finishes it).
TEST_F(FullDiskTest, ARestoreStoppedPartWayIsSaidInOneBoxWithoutAReport) {
  makeFolder(true);
  writeEveryProduct();
  stopTestEngine();
  const Seen run = startAndRun(Stage::kConversion, plan(Room::kInodes, 1 << 30), IDNO, true);
  ASSERT_TRUE(run.converted) << testing::PrintToString(run.shown);
  fs::create_directories(folder_->file("backup"));
  fs::rename(folder_->file("VRV14OLD/backup/vrconv15.arq"), folder_->file("backup/vrconv15.arq"));
  const fs::path converted = dir_.file("converted");
  fs::copy(folder_->path(), converted, fs::copy_options::recursive);
  // Inodes left at the restore's start: a few, and some more.
  for (int64_t left : {4, 16}) {
    SCOPED_TRACE(std::to_string(left) + " inodes left");
    putBack(converted);
    faultio::Plan p = plan(Room::kInodes, left);
    p.unlinkFrees = true;
    const Seen s = startAndRun(Stage::kRestore, p, IDYES, false);
    EXPECT_TRUE(s.reports.empty()) << testing::PrintToString(s.shown);
    ASSERT_EQ(s.shown.size(), 2u) << testing::PrintToString(s.shown);
    EXPECT_EQ(s.shown[0], "A backup of data to be converted has been found.\nDo you want to restore it?");
    EXPECT_EQ(s.shown[1].rfind("The restore of 'backup\\vrconv15.arq' stopped: the data files are partly restored.", 0),
              0u)
        << s.shown[1];
  }
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// The program's start up to the wizard's sheet, as the program runs it:
// the data folder's checks and the keyed configuration file. -1 where the
// sheet's start (task record, run marker, restore offer, status detection)
// comes next, else kSheetEarlyEnd.
int programStart() {
  if (!checkStartFolder() || !checkStartFiles({"vrcfg.dat"})) return kSheetEarlyEnd;
  VrCfg cfg;
  cfg.create("vrcfg.dat", false);
  if (!cfg.damage().empty()) return kSheetEarlyEnd;
  return -1;
}

// A disk with a few KiB free, less than the start itself writes before it
// could say a full disk in a box (its task record, the run marker, the
// reservation of the user file's index lock file): every start says the
// disk is full in the one box of the start's check, no report, and nothing
// in the data folder changed; once room is freed the next start converts.
TEST_F(FullDiskTest, AFewKiBFreeGiveTheSpaceBoxAtEveryStartAndChangeNothing) {
  makeFolder(true);
  stopTestEngine();
  const fs::path saved = dir_.file("saved");
  fs::copy(folder_->path(), saved, fs::copy_options::recursive);
  const std::string folder = fs::canonical(folder_->path()).string();
  for (const int kib : {0, 4, 8, 12, 16}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB free");
    putBack(saved);
    const std::map<std::string, std::string> before = contentOf(folder_->path());
    restartEngine();
    resetProductStatuses();
    setProductInstalled(nullptr);
    setFreeSpaceSource(nullptr);  // the file system's figure, as faultio gives it
    ui_.boxes.clear();
    ui_.reports.clear();
    ui_.clearAnswers();
    for (int i = 0; i < 10; ++i) ui_.answerBox(IDOK);
    for (int i = 0; i < 10; ++i) ui_.answerReport(IDCANCEL);
    faultio::Plan p;
    p.under = folder_->path();
    p.streamWrites = true;
    p.freeBytes = p.failAfterBytes = kib * 1024;
    faultio::arm(p);
    int r = programStart();
    if (r == -1) r = startSheet();
    tearDownAfterWizard(r == 0 ? 1 : kSheetEarlyEnd);
    faultio::disarm();
    stopTestEngine();
    EXPECT_NE(r, 0);
    EXPECT_TRUE(ui_.reports.empty()) << ui_.reports.front().message;
    ASSERT_EQ(boxTexts().size(), 1u) << testing::PrintToString(boxTexts());
    EXPECT_EQ(boxTexts()[0],
              "The conversion cannot start.  The disk that holds " + folder +
                  " is full: there is no room on it for more data or for more files.  Free space "
                  "on that disk: delete or move files you no longer need from it, then start the "
                  "conversion again.  Nothing was changed.");
    const std::map<std::string, std::string> after = contentOf(folder_->path());
    EXPECT_TRUE(after == before) << "the data folder changed";
  }
  // Room again: the next start converts.
  restartEngine();
  resetProductStatuses();
  setProductInstalled(nullptr);
  setFreeSpaceSource([](const std::string&) { return 1e12; });
  ui_.boxes.clear();
  ui_.clearAnswers();
  ASSERT_EQ(programStart(), -1) << testing::PrintToString(boxTexts());
  ASSERT_EQ(startSheet(), 0) << testing::PrintToString(boxTexts());
  EXPECT_TRUE(runSkippingBackup()) << testing::PrintToString(boxTexts());
}

}  // namespace
}  // namespace vr::test
