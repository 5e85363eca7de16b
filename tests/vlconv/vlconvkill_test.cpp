// The case-management step killed: a child runs the step (and the System
// Configuration step before it) and is killed at step boundaries and in a
// commit; the next run resumes and ends equal to an uninterrupted run.
#include <signal.h>

#include "vlconvrun.h"

namespace vr::test {
namespace {

// A child runs the step (after the System Configuration step began the
// rebuild) and is killed at a step boundary; the next run resumes and ends
// equal to an uninterrupted run, the cross-references included.
class VLConvKillTest : public VLConvRunTest {
 protected:
  void prepareTemplate() {
    writeSample();
    startRebuild();
    delete convEmailXRefFile;
    convEmailXRefFile = nullptr;
    rebuildEmailXRef = false;
    template_ = fs::current_path();
    work_ = fs::path(data_.str()) / "work";
  }
  void copyFresh() { freshCopy(template_, work_); }
  // The state the System Configuration step leaves in the process.
  static void sysConfigStepDone() {
    rebuildEmailXRef = true;
    convEmailXRefFile = new EmailXRefFileObj(kConvNewOpen);
    emailXRefSeqNo = 7;
  }
  std::map<std::string, std::vector<Record>> result() {
    auto s = snapshot();
    // Deleted space is reused: the entries are compared by number.
    s.erase("vremxref");
    std::vector<Record> xref;
    for (const auto& [seq, r] : xrefBySeq()) xref.push_back(r);
    s["vremxref by number"] = xref;
    return s;
  }
  void killAt(int boundary, const std::map<std::string, std::vector<Record>>& want, const std::string& wantList) {
    SCOPED_TRACE("killed at boundary " + std::to_string(boundary));
    copyFresh();
    closeDatabase(true);
    GenericFileDefMap::instance().clearAll();
    const int status = runStepInChild(
        boundary,
        [] {
          startTestEngine();
          sysConfigStepDone();
          setVLFileList(std::make_unique<VLFileListObj>());
          productStatus(PROD_CASEMGMT) = STAT_CONVERT;
          registerVLConversion();
        },
        [] {
          ConvLog log;
          return runProductStep(PROD_CASEMGMT, nullptr, &log);
        });
    ASSERT_NE(status, kNoChild);
    EXPECT_EQ(status, 128 + SIGKILL);
    startTestEngine();
    resetGlobals();
    const std::vector<std::string> lines = runStep();
    EXPECT_FALSE(productInProgress(PROD_CASEMGMT));
    std::string logged;
    for (const std::string& l : lines) logged += l + "\n";
    EXPECT_FALSE(productInProgress(kEmailXRefRebuildMark)) << "the run's log:\n" << logged;
    EXPECT_EQ(result(), want);
    EXPECT_EQ(fileBytes("vlo3lst.dat"), wantList);
    for (const char* s : {"VLSYSTEM/VLCLIENT_15.dat", "VLSYSTEM/VLCLIENT_14.dat", "VLArc0_15.idx", "VLArc0_14.idx"})
      EXPECT_FALSE(fs::exists(s)) << s;
  }
  void killedAtBoundaries(int part, int parts) {
    prepareTemplate();
    copyFresh();
    RecordingPage page;
    setRunningPage(&page);
    sysConfigStepDone();
    runStep();
    setRunningPage(&page_);
    const int boundaries = static_cast<int>(page.boundaries.size());
    ASSERT_GT(boundaries, 20);
    RecordProperty("boundaries", boundaries);
    const auto want = result();
    const std::string wantList = fileBytes("vlo3lst.dat");
    // A few kill points per test, spread over the whole step (every
    // boundary would take minutes): the parts share the boundaries of a
    // stride of an eighth of them, each from its own first one; the last
    // part also kills at the last boundary.
    const int stride = std::max(1, boundaries / 8);
    for (int b = 1 + part * stride; b <= boundaries; b += stride * parts) {
      RecordProperty("killed at " + std::to_string(b), b);
      killAt(b, want, wantList);
    }
    if (part == parts - 1) killAt(boundaries, want, wantList);
  }

  fs::path template_;
  fs::path work_;
};

TEST_F(VLConvKillTest, KilledAtBoundariesPart1ThenRunAgain) { killedAtBoundaries(0, 4); }
TEST_F(VLConvKillTest, KilledAtBoundariesPart2ThenRunAgain) {
  killedAtBoundaries(1, 4);
}
TEST_F(VLConvKillTest, KilledAtBoundariesPart3ThenRunAgain) { killedAtBoundaries(2, 4); }
TEST_F(VLConvKillTest, KilledAtBoundariesPart4ThenRunAgain) { killedAtBoundaries(3, 4); }

// The System Configuration step as the run registers it: the rebuild enters
// the run marker when the step begins and leaves it at the step's end only
// when nothing is rebuilt.
void registerSysConfigStep() {
  registerSysConfigConversion([] { return true; });
  ConvProduct p = *convProduct(PROD_SYSCONFIG);
  auto before = p.before;
  auto after = p.after;
  p.before = [before](ConvManager& m) {
    if (before && !before(m)) return false;
    return !rebuildEmailXRef || markProductBegun(kEmailXRefRebuildMark);
  };
  p.after = [after] {
    if (after) after();
    if (!rebuildEmailXRef) markProductEnded(kEmailXRefRebuildMark);
  };
  registerConvProduct(std::move(p));
}

// A child killed anywhere in the System Configuration step (the user file
// already converted, or not): the resumed run, both steps, ends with the
// cross-reference file of an uninterrupted run.
class SCKillTest : public VLConvKillTest {
 protected:
  void prepare() {
    writeSample();
    oldXRef_ = fileBytes("vremxref.dat");
    v14::writeSysConfigFiles(v14::Folder::open(fs::current_path().string()));
    template_ = fs::current_path();
    work_ = fs::path(data_.str()) / "work";
  }
  static bool sysConfigStep() {
    productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
    registerSysConfigStep();
    ConvLog log;
    return runProductStep(PROD_SYSCONFIG, nullptr, &log);
  }
  void bothSteps() {
    EXPECT_TRUE(sysConfigStep());
    runStep();
  }
  std::string oldXRef_;
  std::vector<Record> xref() {
    std::vector<Record> x;
    for (const auto& [seq, r] : xrefBySeq()) x.push_back(r);
    return x;
  }
};

TEST_F(SCKillTest, KilledInTheSystemConfigurationStepThenRunAgain) {
  prepare();
  copyFresh();
  RecordingPage page;
  setRunningPage(&page);
  EXPECT_TRUE(sysConfigStep());
  const std::vector<std::string> scBoundaries = page.boundaries;
  runStep();
  setRunningPage(&page_);
  const std::vector<Record> want = xref();
  // The users' entries and the clients' after them.
  ASSERT_GT(want.size(), 6u);
  EXPECT_EQ(field(want.front(), "AOP_File_Name"), "VRUSER");
  EXPECT_EQ(field(want.back(), "AOP_File_Name"), "VLRELATE");
  const auto userSwap = std::find(scBoundaries.begin(), scBoundaries.end(), "move vruser.dat");
  ASSERT_NE(userSwap, scBoundaries.end());
  ASSERT_GT(scBoundaries.size(), 8u);
  // Before the user file, inside its swap, just after it, and the step's
  // last boundary.
  const int swapAt = static_cast<int>(userSwap - scBoundaries.begin()) + 1;
  ASSERT_GT(static_cast<int>(scBoundaries.size()), swapAt + 4);
  for (const int boundary : {1, swapAt, swapAt + 4, static_cast<int>(scBoundaries.size())}) {
    SCOPED_TRACE("killed at " + scBoundaries[static_cast<size_t>(boundary - 1)]);
    copyFresh();
    closeDatabase(true);
    GenericFileDefMap::instance().clearAll();
    const int status = runStepInChild(
        boundary,
        [] {
          startTestEngine();
          // A fresh process: the numbering starts over.
          resetGlobals();
          clearConvProducts();
        },
        [] { return sysConfigStep(); });
    ASSERT_NE(status, kNoChild);
    EXPECT_EQ(status, 128 + SIGKILL);
    startTestEngine();
    resetGlobals();
    clearConvProducts();
    bothSteps();
    EXPECT_FALSE(productInProgress(kEmailXRefRebuildMark));
    EXPECT_EQ(xref(), want);
    // The file kept in the holding folder is the version-14 one: a
    // half-built file never takes its place.
    EXPECT_EQ(fileBytes("VRV14OLD/vremxref.dat"), oldXRef_);
  }
}

// Killed inside a commit on the new cross-reference file, its journal
// written (the commit point passed, nothing applied): the resumed step
// throws the half-built file away and makes it anew, and the journal of the
// file thrown away is never replayed into the new one (it used to be: the
// file could not be made, the program ended at an error report). The
// resumed run, both steps, in a child of its own, since such a report ends
// the process.
TEST_F(SCKillTest, KilledInACommitOnTheNewCrossReferenceFileThenRunAgain) {
  prepare();
  copyFresh();
  EXPECT_TRUE(sysConfigStep());
  runStep();
  const std::vector<Record> want = xref();
  ASSERT_GT(want.size(), 6u);
  copyFresh();
  closeDatabase(true);
  GenericFileDefMap::instance().clearAll();
  const std::string under = fs::canonical(work_).string();
  const int status = runStepInChild(
      0,
      [&under] {
        startTestEngine();
        resetGlobals();
        clearConvProducts();
        faultio::Plan plan;
        plan.under = under;
        plan.killAtPath = "vremxref.dat.vjl";
        faultio::arm(plan);
      },
      [] { return sysConfigStep(); });
  ASSERT_NE(status, kNoChild);
  ASSERT_EQ(status, 128 + SIGKILL) << "no commit on the new cross-reference file";
  ASSERT_TRUE(fs::exists(work_ / "vremxref.dat.vjl"));
  ASSERT_TRUE(productInProgress(kEmailXRefRebuildMark));
  const int resumed = runInChild(
      [] {
        startTestEngine();
        resetGlobals();
        clearConvProducts();
      },
      [this] {
        const bool converted = sysConfigStep();
        runStep();
        closeDatabase(true);
        return converted && ui_.reports.empty();
      });
  EXPECT_EQ(resumed, 0) << "the resumed run ended at an error report (1) or failed (3)";
  startTestEngine();
  resetGlobals();
  clearConvProducts();
  EXPECT_FALSE(productInProgress(kEmailXRefRebuildMark));
  EXPECT_FALSE(fs::exists(work_ / "vremxref.dat.vjl"));
  EXPECT_EQ(xref(), want);
  EXPECT_EQ(fileBytes("VRV14OLD/vremxref.dat"), oldXRef_);
}

}  // namespace
}  // namespace vr::test
