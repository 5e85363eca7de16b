// The run's counted messages kept for the run that finishes an interrupted
// one: each told exactly once, whatever a kill or a power cut took.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "conversion/vrconvproducts.h"
#include "conversion/vrrunmarker.h"
#include "convtest.h"
#include "core/vrdurable.h"
#include "platform/vrpath.h"
#include "support/faultio.h"
#include "support/filebytes.h"

namespace vr::test {
namespace {

// Lines told before, each matched once and only in its own section: a step
// done again says what it said then without a second count, the same words
// said once more (or said by another step) are messages of their own.
TEST(ConvLogToldBefore, EachEarlierLineMatchesOneLineOfItsOwnSection) {
  TempDir dir;
  const std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  struct Case {
    const char* what;
    std::vector<KeptMessage> earlier;
    std::vector<std::pair<int, std::string>> said;  // section, text
    int counted;
  } cases[] = {
      {"said again by its step", {{4, "A"}}, {{4, "A"}}, 0},
      {"said twice, told once before", {{4, "A"}}, {{4, "A"}, {4, "A"}}, 1},
      {"said twice, told twice before", {{4, "A"}, {4, "A"}}, {{4, "A"}, {4, "A"}}, 0},
      {"one told line, then a later line of the same words", {{4, "A"}}, {{4, "A"}, {5, "A"}}, 1},
      {"said by another step", {{4, "A"}}, {{5, "A"}}, 1},
      {"before any step", {{kNoSection, "B"}}, {{kNoSection, "B"}, {kNoSection, "B"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConvLog log;
    log.toldBefore(c.earlier);
    for (const auto& [section, text] : c.said) {
      if (section != kNoSection) log.keepSection(section);
      log.writeMessage(text);
    }
    EXPECT_EQ(log.messageCount(), c.counted);
  }
  std::filesystem::current_path(previous);
}

// A notice a step leaves for the run's end and the log's lines it refers
// to are kept with the messages, never counted: the run that finishes an
// interrupted one reads the notices back (each once) and the notes apart
// from the messages; a note said again by its step is told once, as a
// message is, and a note of the same words said once more is written.
TEST(ConvLogNotices, NoticesAndNotesAreKeptUncountedAndToldOnce) {
  TempDir dir;
  const std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directories("backup");
  {
    ConvLog log("first.log");
    log.keepMessagesIn(kRunMessagesPath, true);
    log.keepSection(4);
    log.writeMessage("M");
    log.keepNotice("dates");
    log.writeNote("N");
    log.writeNote("N");
    log.keepNotice("dates");
    log.keepSection(7);
    log.keepNotice("search");
    EXPECT_EQ(log.messageCount(), 1);
  }
  EXPECT_EQ(readRunMessages(), std::vector<std::string>{"M"});
  EXPECT_EQ(readKeptNotices(), (std::vector<std::string>{"dates", "search"}));
  std::string kept;
  for (const KeptMessage& m : readKeptMessages())
    kept += std::to_string(m.section) + (m.note ? " note " : " message ") + m.text + "\n";
  EXPECT_EQ(kept, "4 message M\n4 note N\n4 note N\n");
  {
    // The step done again says its note three times: the third is new.
    ConvLog log("second.log");
    log.toldBefore(readKeptMessages());
    log.keepMessagesIn(kRunMessagesPath);
    log.keepSection(4);
    for (int i = 0; i < 3; ++i) log.writeNote("N");
    log.writeMessage("N");  // a message of the same words is no note
    EXPECT_EQ(log.messageCount(), 1);
  }
  EXPECT_EQ(readAll("second.log"), "N\r\nN\r\n");
  EXPECT_EQ(readRunMessages(), (std::vector<std::string>{"M", "N"}));
  EXPECT_EQ(readKeptNotices(), (std::vector<std::string>{"dates", "search"}));
  std::filesystem::current_path(previous);
}

// A step that repairs a damaged file says so in one counted line, then
// replaces the file durably (as the repair of a damaged fee file does).
constexpr const char* kSaid = "600 bytes of damaged records of axfee.dat were set aside.";

class MessagesTest : public ConvTest {
 protected:
  void TearDown() override {
    clearConvProducts();
    ConvTest::TearDown();
  }
  static void registerRepair() {
    registerConvProduct({PROD_BILLING, "Ardox",
                         [](std::vector<std::string>* list, ConvLog* log) {
                           return std::make_unique<PairManager>(std::vector<FilePair>{}, list, log);
                         },
                         [](ConvManager&) {
                           if (readAll("axfee.dat") != "damaged") return true;
                           convLog()->writeMessage(kSaid);
                           return durable::replaceFile(resolvePath("axfee.dat"), "repaired") == 0;
                         },
                         nullptr});
  }
  // A run of the step, as the run does it: a run that finds the marker
  // finishes that run, telling its kept messages, and its steps said again
  // are told once; its messages kept too. Returns how often kSaid was told.
  static int run() {
    const bool resuming = runMarkerExists();
    int told = 0;
    if (resuming) {
      for (const std::string& m : readRunMessages()) told += m == kSaid ? 1 : 0;
    } else {
      removeRunMessages();
    }
    ConvLog log(kConvLogName, resuming);
    setConvLog(&log);
    if (resuming) log.toldBefore(readKeptMessages());
    log.keepMessagesIn(kRunMessagesPath, true);
    // The step is taken again: one that finds nothing to repair says nothing.
    bool ok = markRunPlan({PROD_BILLING}) && runProductStep(PROD_BILLING, nullptr, &log);
    ok = ok && markRunEndStepDone(kEndProgramFiles);
    told += log.messageCount();
    setConvLog(nullptr);
    return ok ? told : -1;
  }
  // run in a child: its result (100: it failed), or 128 + the signal that
  // ended it. With points given, the kill points it passed are written there.
  static int runInChildProcess(const faultio::Plan* plan, const std::string& points = std::string()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (plan != nullptr) faultio::arm(*plan);
      const int told = run();
      if (!points.empty()) std::ofstream(points) << faultio::killPointsPassed();
      ::_exit(told < 0 ? 100 : told);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
  void damagedFolder() {
    std::filesystem::remove_all(path("backup"));
    std::filesystem::remove(path(kConvLogName));
    std::ofstream(path("axfee.dat"), std::ios::binary | std::ios::trunc) << "damaged";
  }
};

// A power cut at every kill point of a run whose step says a message and
// makes the change it speaks of durable: what the cut keeps holds either
// both or neither, and the run started again tells the message once.
TEST_F(MessagesTest, APowerCutAnywhereInTheStepLeavesTheMessageToldOnce) {
  registerRepair();
  const std::string root = std::filesystem::current_path().string();
  TempDir outside;
  // The kill points of an uncut run.
  damagedFolder();
  faultio::Plan uncut;
  uncut.under = root;
  ASSERT_EQ(runInChildProcess(&uncut, outside.file("points")), 1) << "the uncut run did not tell the message once";
  const int points = std::atoi(readAll(outside.file("points")).c_str());
  ASSERT_GT(points, 6);
  for (int k = 0; k < points; ++k) {
    SCOPED_TRACE("cut before kill point " + std::to_string(k));
    damagedFolder();
    const std::string image = outside.file("cut" + std::to_string(k));
    faultio::Plan plan;
    plan.under = root;
    plan.killAt = k;
    plan.powerCutImage = image;
    ASSERT_EQ(runInChildProcess(&plan), 128 + SIGKILL);
    std::string lost;
    ASSERT_TRUE(faultio::applyPowerCut(image, root, &lost));
    std::filesystem::current_path(root);
    // Both or neither: a repair kept without its message is told nowhere.
    std::string kept;
    for (const std::string& m : readRunMessages()) kept += m + "\n";
    if (readAll("axfee.dat") == "repaired")
      EXPECT_EQ(kept, std::string(kSaid) + "\n") << "what the cut lost:\n" << lost;
    EXPECT_EQ(runInChildProcess(nullptr), 1) << "the run started again told the message another number of times";
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vr::test
