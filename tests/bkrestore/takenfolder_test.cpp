// A backup or a restore held up at any of its acts and woken after another
// start took the folder: it changes nothing more and shows no box of its
// own (the firm guard's stop is the only way out).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bkfixture.h"
#include "core/vrfirmguard.h"
#include "support/childwait.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// The child's acts and guard: the folder is taken at the act takenAt (that
// act itself goes ahead: it was asked about before the run was held up);
// every act that changes the folder after it, before the guard's first no,
// is counted. The stop ends the child with 75, 76 when a box was shown
// after the folder was taken, 77 when an act was made after it.
struct ActWatch {
  std::atomic<int> acts{0};
  int takenAt = 0;  // 0: never
  std::atomic<bool> taken{false};
  std::atomic<bool> saidNo{false};
  std::atomic<int> after{0};
  char first[512] = {};  // the first act after the taking: "<op> <path>"
  size_t boxesAtTaking = 0;
  ScriptedUi* ui = nullptr;
};
ActWatch* gWatch = nullptr;

void onAct(faultio::Op op, const std::string& path) {
  ActWatch& w = *gWatch;
  const int n = ++w.acts;
  if (w.takenAt != 0 && n == w.takenAt) {
    w.boxesAtTaking = w.ui->boxes.size() + w.ui->reports.size();
    w.taken = true;
    return;
  }
  // (The work record takes back a change of its own made after the taking:
  // its own tests hold it to that.)
  const bool record = path.size() > 4 && path.compare(path.size() - 4, 4, ".rwk") == 0;
  if (w.taken && !w.saidNo && !record && op != faultio::Op::Fsync && op != faultio::Op::SyncFs &&
      w.after++ == 0)
    std::snprintf(w.first, sizeof w.first, "%s %s", faultio::opName(op), path.c_str());
}

bool childStillHeld() {
  if (!gWatch->taken) return true;
  gWatch->saidNo = true;
  return false;
}

fs::path gFirstAct;

int childEnd(int code) {
  const ActWatch& w = *gWatch;
  if (w.after > 0) {
    std::ofstream(gFirstAct) << w.first;  // the child's own note, outside the folder
    return 77;
  }
  if (w.taken && w.ui->boxes.size() + w.ui->reports.size() > w.boxesAtTaking) return 76;
  return code;
}

[[noreturn]] void childStop() { ::_exit(childEnd(75)); }

class TakenFolderTest : public BkTest {
 protected:
  // A small firm: the System Configuration, the ledger with a client inside
  // the data folder and one on drive G:, accounts payable.
  void makeSmallFirm() {
    makeDataFolder();
    writeAll("VRFIRM.DAT", records(9000, 1), 0600);
    writeAll("p8vendor.dat", records(12000, 4), 0644);
    writeAll("CL2/K5MSTR.DAT", records(15000, 9), 0600);
    writeAll(drive_.path() / "GL/CL1/K5MSTR.DAT", records(8000, 12), 0600);
    writeAll(drive_.path() / "GL/CL1/k5trans.dat", records(12000, 13), 0644);
  }
  // Changes the firm after its backup: a restore has every kind of work.
  void changeFirm() {
    writeAll("VRFIRM.DAT", records(5000, 21), 0600);
    fs::remove("VRCFG.DAT");
    writeAll("p8vendor.dat", records(13000, 22), 0644);
    fs::remove_all("CL2");
    writeAll(drive_.path() / "GL/CL1/K5MSTR.DAT", records(100, 23), 0600);
  }
  std::vector<fs::path> roots() const { return {dir_.path(), drive_.path()}; }
  void saveFirm() {
    for (const fs::path& r : roots()) {
      const fs::path to = saved_.path() / r.filename();
      fs::remove_all(to);
      fs::copy(r, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }
  void putBackFirm() {
    for (const fs::path& r : roots()) {
      for (const auto& e : fs::directory_iterator(r)) fs::remove_all(e.path());
      fs::copy(saved_.path() / r.filename(), r, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }

  // Runs op in a child whose folder is taken at its act takenAt (0: never);
  // its exit code (see ActWatch), and with takenAt 0 the acts it made.
  int runWatched(const std::function<bool()>& op, int takenAt, int* acts = nullptr) {
    const fs::path count = notes_.path() / "acts";
    fs::remove(count);
    gFirstAct = notes_.path() / "first";
    fs::remove(gFirstAct);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ActWatch w;
      w.takenAt = takenAt;
      w.ui = &ui_;
      gWatch = &w;
      faultio::Plan plan;
      plan.under = dir_.path().string();
      plan.streamWrites = true;
      plan.newNames = 1 << 30;  // every new name seen
      faultio::arm(plan);
      faultio::setActHook(onAct);
      setFirmGuardHooks({childStillHeld, childStop});
      const bool ok = op();
      clearFirmGuardHooks();
      faultio::setActHook(nullptr);
      faultio::disarm();
      std::ofstream(count) << w.acts.load();
      ::_exit(childEnd(ok ? 0 : 1));
    }
    const int code = waitExitWithin(pid, 120000);
    if (acts != nullptr) {
      std::ifstream in(count);
      in >> *acts;
    }
    return code;
  }

  // For each act of op: the folder taken there, the child changes nothing
  // more and shows no box of its own; it stops at the guard's no (75), or
  // ends as it would have where no act was left to ask about.
  void expectNothingChangedOnceTaken(const std::function<bool()>& op) {
    putBackFirm();
    int acts = 0;
    ASSERT_EQ(runWatched(op, 0, &acts), 0);
    ASSERT_GT(acts, 10);
    for (int n = 1; n <= acts; ++n) {
      SCOPED_TRACE(::testing::Message() << "taken at act " << n << " of " << acts);
      putBackFirm();
      const int code = runWatched(op, n);
      std::ifstream first(gFirstAct);
      std::string act;
      std::getline(first, act);
      EXPECT_TRUE(code == 75 || code == 0 || code == 1) << code << " " << act;
    }
  }

  TempDir saved_;
  TempDir notes_;
};

TEST_F(TakenFolderTest, ARestoreWokenAfterTheFolderWasTakenChangesNothingMore) {
  makeSmallFirm();
  {
    HeadlessView view;
    Backup b(&view);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  changeFirm();
  saveFirm();
  expectNothingChangedOnceTaken([this] {
    ui_.clearAnswers();
    ui_.answerBox(IDYES);  // the ledger client outside the data folder
    HeadlessView view;
    Restore r(&view);
    r.start();
    return r.restore();
  });
}

TEST_F(TakenFolderTest, ABackupWokenAfterTheFolderWasTakenChangesNothingMore) {
  makeSmallFirm();
  {
    HeadlessView view;
    Backup b(&view);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  changeFirm();
  saveFirm();
  expectNothingChangedOnceTaken([] {
    HeadlessView view;
    Backup b(&view);
    b.start();
    return b.backup(false);
  });
}

}  // namespace
}  // namespace vr::test
