// A conversion killed at any moment loses nothing: a child process converts
// a generated version-14 folder and is killed (SIGKILL) at each step
// boundary in turn and at random moments. Each file then holds exactly its
// old or its converted records (as the next run finds it, after mending),
// the product stays named in the run marker, and a re-run ends equal to an
// uninterrupted conversion.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "convtest.h"
#include "support/childwait.h"
#include "support/faultio.h"
#include "support/killrun.h"
#include "support/v14/v14data.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

LayoutPlan baseLayout(bool uniqueName) {
  LayoutPlan s;
  s.fields = {{"Name", FT_ALPHA, 20}, {"Amount", FT_MONEY}, {"Count", FT_SHORT}, {"Notes", FT_MEMO}};
  s.indexes = {{!uniqueName, {"Name"}}};
  return s;
}

LayoutPlan plus(LayoutPlan s, const std::function<void(LayoutPlan&)>& change) {
  change(s);
  return s;
}

struct KillFile {
  FilePair pair;
  v14::DefForm form;
  bool tpMark;
  int records;
  bool fewNames;  // names repeat: duplicates on a new unique index
};

std::vector<KillFile> killFiles() {
  return {
      {{"Copied", "copied", baseLayout(true), plus(baseLayout(true), [](LayoutPlan& s) {
          s.fields.push_back({"Added", FT_ALPHA, 12});
          s.fields[2].type = FT_LONG;
        })},
       v14::DefForm::Unstamped, true, 150, false},
      {{"Refused", "refused", baseLayout(false), plus(baseLayout(true), [](LayoutPlan& s) { s.extended = true; })},
       v14::DefForm::Unstamped, true, 60, true},
      {{"Indexed", "indexed", baseLayout(true),
        plus(baseLayout(true), [](LayoutPlan& s) { s.indexes.push_back({true, {"Count"}}); })},
       v14::DefForm::Unstamped, true, 80, false},
      {{"Marked", "marked", baseLayout(true), baseLayout(true)}, v14::DefForm::Unstamped, false, 50, false},
      {{"Stamped", "stamped", baseLayout(true), baseLayout(true)}, v14::DefForm::Unstamped, true, 30, false},
      {{"Current", "current", baseLayout(true), baseLayout(true)}, v14::DefForm::Stamped, true, 20, false},
  };
}

std::vector<FilePair> pairsOf(const std::vector<KillFile>& files) {
  std::vector<FilePair> pairs;
  for (const KillFile& f : files) pairs.push_back(f.pair);
  return pairs;
}

using Snapshot = std::map<std::string, std::vector<Record>>;  // file -> records, sorted

std::vector<Record> sorted(std::vector<Record> v) {
  std::sort(v.begin(), v.end());
  return v;
}

Snapshot snapshot(const std::vector<KillFile>& files, const std::string& prefix = "") {
  Snapshot s;
  for (const KillFile& f : files) s[f.pair.name] = sorted(readRecords(prefix + f.pair.name));
  return s;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    files_ = killFiles();
    registerConvProduct({PROD_BILLING, "Ardox",
                         [this](std::vector<std::string>* list, ConvLog* log) {
                           return std::make_unique<PairManager>(pairsOf(files_), list, log);
                         },
                         nullptr, nullptr});
    // The version-14 folder.
    fs::current_path(template_.path());
    startTestEngine();
    ASSERT_TRUE(databaseInitialised());
    {
      const v14::Folder folder = v14::Folder::make(template_.str(), 1413);
      std::vector<std::unique_ptr<PlanLayout>> layouts;
      for (size_t i = 0; i < files_.size(); ++i) {
        const KillFile& f = files_[i];
        layouts.push_back(std::make_unique<PlanLayout>(f.pair.oldLayout));
        v14::CtFileRecipe recipe;
        recipe.name = f.pair.name;
        recipe.layout = layouts.back().get();
        recipe.defForm = f.form;
        recipe.version = kDefVersion;
        recipe.transactionMark = f.tpMark;
        recipe.records = f.records;
        recipe.seed = static_cast<uint32_t>(i + 1);
        const bool fewNames = f.fewNames;
        recipe.fill = [fewNames](CtRecObj& rec, int n, std::mt19937&) {
          const int k = fewNames ? n % 17 : n;
          rec.fldRef("Name").setFromStr(("N" + std::to_string(k)).c_str());
          rec.fldRef("Notes").setFromStr(std::string(static_cast<size_t>(n % 50), 'x').c_str());
        };
        if (i == 0) recipe.resources = {{0x10012, 1, "carried"}};
        v14::writeCtFile(folder, recipe);
      }
    }
    old_ = snapshot(files_);
    stopTestEngine();

    // The uninterrupted conversion, counting the step boundaries.
    copyTemplate(reference_.str());
    fs::current_path(reference_.path());
    startTestEngine();
    bool ran = false;
    boundaries_ = stepBoundaries([&] {
      ConvLog log;
      ran = runProductStep(PROD_BILLING, nullptr, &log);
    });
    ASSERT_TRUE(ran);
    converted_ = snapshot(files_);
    heldOld_ = snapshot(copiedFiles(), "VRV14OLD/");
    stopTestEngine();
    fs::current_path(previous_);
  }
  void TearDown() override {
    clearConvProducts();
    fs::current_path(previous_);
  }

  std::vector<KillFile> copiedFiles() const {
    std::vector<KillFile> out;
    for (const KillFile& f : files_) {
      PlanLayout a(f.pair.oldLayout), b(f.pair.newLayout);
      a.staticFileInit();
      b.staticFileInit();
      if (a.compareToNew(b) == 3) out.push_back(f);
    }
    for (KillFile& f : out) f.pair.name += "_14";
    return out;
  }

  void copyTemplate(const std::string& to) {
    fs::remove_all(to);
    fs::copy(template_.path(), to, fs::copy_options::recursive);
  }

  // Converts the work folder in a child; kill(child) decides when it dies:
  // at the boundary numbered killAt (1-based), or (killAt 0) whenever the
  // parent kills it after delayUs microseconds from the start of the run.
  int runChild(int killAt, int delayUs) {
    return runStepInChild(
        killAt,
        [this] {
          fs::current_path(work_.path());
          startTestEngine();
        },
        [] {
          ConvLog log;
          return runProductStep(PROD_BILLING, nullptr, &log);
        },
        killAt == 0 ? delayUs : -1);
  }

  // After the kill: as the next run finds it, every file holds its old or
  // its converted records; a re-run ends equal to the uninterrupted one.
  void checkAndFinish(const std::string& what, bool killed) {
    std::string left;
    for (const auto& e : fs::recursive_directory_iterator(work_.path()))
      left += " " + fs::relative(e.path(), work_.path()).string();
    SCOPED_TRACE(what + "; left:" + left);
    fs::current_path(work_.path());
    startTestEngine();
    // Killed before its step began or after it ended, the product's files
    // are all old or all converted; in between the marker names it.
    const bool marked = productInProgress(PROD_BILLING);
    if (!killed) {
      EXPECT_FALSE(marked);
    }
    int olds = 0, news = 0;
    for (const KillFile& f : files_) {
      ConvManager::mendInterrupted(f.pair.name);
      const std::vector<Record> now = sorted(readRecords(f.pair.name));
      const bool isOld = now == old_.at(f.pair.name), isNew = now == converted_.at(f.pair.name);
      EXPECT_TRUE(isOld || isNew) << f.pair.name;
      olds += isOld && !isNew ? 1 : 0;
      news += isNew && !isOld ? 1 : 0;
    }
    if (!marked) {
      EXPECT_TRUE(olds == 0 || news == 0) << olds << " old, " << news << " converted";
    }
    {
      ConvLog log;
      EXPECT_TRUE(runProductStep(PROD_BILLING, nullptr, &log));
    }
    EXPECT_FALSE(productInProgress(PROD_BILLING));
    EXPECT_EQ(snapshot(files_), converted_);
    EXPECT_EQ(snapshot(copiedFiles(), "VRV14OLD/"), heldOld_);
    for (const KillFile& f : files_) {
      EXPECT_EQ(storedVersion(f.pair.name), kDefVersion) << f.pair.name;
      for (const char* s : {"_14.dat", "_14.idx", "_15.dat", "_15.idx"}) {
        EXPECT_FALSE(fs::exists(work_.path() / (f.pair.name + s))) << f.pair.name << s;
      }
    }
    stopTestEngine();
    fs::current_path(previous_);
  }

  fs::path previous_;
  TempRegistry registry_;
  ScriptedUi ui_;
  TempDir template_, reference_, work_;
  std::vector<KillFile> files_;
  Snapshot old_, converted_, heldOld_;
  int boundaries_ = 0;
};

// The boundaries and moments are shared out among shards, so that each test
// stays well within the suite's per-test limit on a slow machine.
constexpr int kKillShards = 4;

class KillShardTest : public KillTest, public ::testing::WithParamInterface<int> {};

TEST_P(KillShardTest, KilledAtEveryStepBoundary) {
  // Copy, rebuild, refusal pass, sync, four moves and the retirement for
  // each copied file; rebuild, switch and stamp for the others.
  ASSERT_GE(boundaries_, 20);
  RecordProperty("boundaries", boundaries_);
  for (const int n : shardKillPoints(GetParam(), kKillShards, boundaries_)) {
    copyTemplate(work_.str());
    const int status = runChild(n, 0);
    ASSERT_EQ(status, 128 + SIGKILL) << "boundary " << n;
    checkAndFinish("boundary " + std::to_string(n), true);
    if (HasFailure()) return;
  }
  if (GetParam() != 0) return;
  // One boundary past the last: the child runs to its end.
  copyTemplate(work_.str());
  ASSERT_EQ(runChild(boundaries_ + 1, 0), 0);
  checkAndFinish("not killed", false);
}

TEST_P(KillShardTest, KilledAtRandomMoments) {
  // The uninterrupted run's length in the child sets the range of moments.
  copyTemplate(work_.str());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runChild(-1, 0), 0);
  const auto spanUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                          .count();
  checkAndFinish("whole run", false);
  std::mt19937 rng(20261214 + static_cast<unsigned>(GetParam()));
  std::uniform_int_distribution<int> moment(0, static_cast<int>(std::max<int64_t>(spanUs, 1000)));
  for (int i = 0; i < 2; ++i) {
    copyTemplate(work_.str());
    const int delay = moment(rng);
    const int status = runChild(0, delay);
    ASSERT_TRUE(status == 128 + SIGKILL || status == 0) << status;
    checkAndFinish("kill after " + std::to_string(delay) + " us", status != 0);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, KillShardTest, ::testing::Range(0, kKillShards));

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// Killed while the engine's journal of the new pair still exists: the
// journal is the conversion's own work and goes with the new pair, so the
// next attempt builds a clean new pair (a journal left beside it would be
// applied to the new file).
TEST_F(KillTest, KilledWithAJournalBesideTheNewPair) {
  copyTemplate(work_.str());
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  if (pid == 0) {
    fs::current_path(work_.path());
    startTestEngine();
    faultio::Plan plan;
    plan.under = fs::canonical(work_.path()).string();
    plan.killBeforeUnlink = "_15.dat.vjl";
    faultio::arm(plan);
    link.send('g');
    ConvLog log;
    runProductStep(PROD_BILLING, nullptr, &log);
    ::_exit(0);
  }
  ASSERT_TRUE(link.expect('g'));
  ASSERT_EQ(link.wait(), 128 + SIGKILL) << "the conversion removed no journal beside its new pair";
  bool left = false;
  for (const auto& e : fs::directory_iterator(work_.path()))
    left |= e.path().filename().string().find("_15.dat.vjl") != std::string::npos;
  ASSERT_TRUE(left);
  checkAndFinish("journal beside the new pair", true);
}

}  // namespace
}  // namespace vr::test
