// The help display through a recording backend: the path cache, other help
// files, the commands, the default-topic fallback and the failure prompts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/vrenv.h"
#include "platform/vrui.h"
#include "support/tempdir.h"
#include "ui/controls/ctlcore/vrhelp.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

// Help requests run against a temporary folder of small pages, with a backend and a host that only
// record what they are asked to do. A request resolves a help file path, looks for the topic's
// page in the matching folder and hands it to the backend, while the host sees the wait cursor,
// tracking and prompt calls in order. The program path reader, the path cache and the backend are
// global, so the fixture sets them before each test and puts them back afterwards. Opened pages
// are noted as "page@folder", which keeps the temporary path out of the comparisons.
struct RecordingBackend : HelpBackend {
  std::vector<std::string> opened;
  uintptr_t answer = 77;
  uintptr_t openPage(const std::string& path) override {
    opened.push_back(fs::path(path).filename().string() + "@" + fs::path(path).parent_path().filename().string());
    return answer;
  }
};

// One list holds all the calls, so the tests can check their order as well as their number.
// Failures are noted as "fail:style:text".
struct RecordingHost : HelpHost {
  std::vector<std::string> calls;
  void cancelTracking() override { calls.push_back("cancel"); }
  void beginWaitCursor() override { calls.push_back("wait"); }
  void endWaitCursor() override { calls.push_back("endwait"); }
  void showNotLocalNotice(const std::string&) override { calls.push_back("notice"); }
  void showFailure(const std::string& text, uint32_t style) override {
    calls.push_back("fail:" + std::to_string(style) + ":" + text);
  }
};

class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    prog_ = dir_.file("vrconv15");
    // Counting the reads shows whether a request used the cached path or asked for the program
    // path again.
    setProgramPathReader([this] {
      ++reads_;
      return prog_;
    });
    // The cache outlives a test, so a path left from an earlier temporary folder would otherwise
    // be used here.
    resetHelpPathCache();
    previous_ = setHelpBackend(&backend_);
    // The folder names differ in letter case from the program name "vrconv15" and from the
    // requested "VRSSCE", so the lookup has to ignore case.
    page("VRCONV15.help", "index.html");
    page("VRCONV15.help", "keywords.html");
    page("VRCONV15.help", "1126.html");
    page("vrssce.HELP", "200.html");
  }
  void TearDown() override {
    // The global backend must not go on pointing at backend_, which is destroyed with the fixture.
    setHelpBackend(previous_);
    setProgramPathReader(nullptr);
    resetHelpPathCache();
  }
  void page(const std::string& folder, const std::string& name) {
    fs::create_directories(dir_.path() / folder);
    std::ofstream(dir_.path() / folder / name) << "<html></html>";
  }

  test::TempDir dir_;
  std::string prog_;
  int reads_ = 0;
  RecordingBackend backend_;
  RecordingHost host_;
  HelpBackend* previous_ = nullptr;
};

TEST_F(Help, NullWindowDoesNothing) {
  // Without a host the call returns before it reads the program path, so the cache stays empty
  // too.
  EXPECT_EQ(displayHelpTopic(nullptr, 1126, HELP_CONTEXT, nullptr, false), 0u);
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(helpPathCache(), "");
  EXPECT_TRUE(backend_.opened.empty());
}

TEST_F(Help, ContextTopicAndCache) {
  EXPECT_EQ(displayHelpTopic(&host_, 1126, HELP_CONTEXT, nullptr, false), 77u);
  EXPECT_EQ(displayHelpTopic(&host_, 1126, HELP_CONTEXT, nullptr, false), 77u);
  // Two requests, one read: the second takes its path from the cache.
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(helpPathCache(), prog_ + ".CHM");
  EXPECT_EQ(backend_.opened, (std::vector<std::string>{"1126.html@VRCONV15.help", "1126.html@VRCONV15.help"}));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"wait", "cancel", "endwait", "wait", "cancel", "endwait"}));
}

TEST_F(Help, OtherHelpFileIsNotCached) {
  // A bare name is looked up in the program's folder with ".CHM" added. Its path stays out of the
  // cache, which holds only the program's own help file.
  EXPECT_EQ(displayHelpTopic(&host_, 200, HELP_CONTEXT, "VRSSCE", false), 77u);
  EXPECT_EQ(backend_.opened, (std::vector<std::string>{"200.html@vrssce.HELP"}));
  EXPECT_EQ(helpPathCache(), "");
  EXPECT_EQ(displayHelpTopic(&host_, 0, HELP_FINDER, (dir_.str() + "/vrssce.chm").c_str(), true), 0u);
  // A full path is used as it stands: vrssce.help has no index page.
  EXPECT_EQ(host_.calls.back(), "endwait");
}

TEST_F(Help, Commands) {
  // These commands open fixed pages, keywords.html and index.html, and ignore the topic number 5.
  EXPECT_EQ(displayHelpTopic(&host_, 5, HELP_INDEX, nullptr, false), 77u);
  EXPECT_EQ(displayHelpTopic(&host_, 5, HELP_FINDER, nullptr, false), 77u);
  EXPECT_EQ(backend_.opened, (std::vector<std::string>{"keywords.html@VRCONV15.help", "index.html@VRCONV15.help"}));
  host_.calls.clear();
  // Quit and pop-up requests open nothing and return 0, yet the wait cursor and tracking calls
  // still run in pairs.
  EXPECT_EQ(displayHelpTopic(&host_, 5, HELP_QUIT, nullptr, false), 0u);
  EXPECT_EQ(displayHelpTopic(&host_, 5, HELP_CONTEXTPOPUP, nullptr, false), 0u);
  EXPECT_EQ(backend_.opened.size(), 2u);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"wait", "cancel", "endwait", "wait", "cancel", "endwait"}));
}

TEST_F(Help, UnknownContextFallsBackToTheDefaultTopic) {
  EXPECT_EQ(displayHelpTopic(&host_, 999999, HELP_CONTEXT, nullptr, false), 77u);
  // No page exists for 999999, so the index page opens in its place, and the host sees no failure
  // prompt.
  EXPECT_EQ(backend_.opened, (std::vector<std::string>{"index.html@VRCONV15.help"}));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"wait", "cancel", "endwait"}));
}

TEST_F(Help, FailurePrompts) {
  // No help folder at all: the last error's description, warning icon.
  EXPECT_EQ(displayHelpTopic(&host_, 1, HELP_CONTEXT, "NOSUCH", false), 0u);
  // The prompt comes between "cancel" and "endwait", so the wait cursor is ended on the failure
  // path as well.
  ASSERT_EQ(host_.calls.size(), 4u);
  EXPECT_EQ(host_.calls[2], "fail:48:The help file \"" + dir_.str() + "/NOSUCH.CHM\" cannot be found.");
  host_.calls.clear();
  // The page is there but the browser does not open: the framework's prompt.
  backend_.answer = 0;
  EXPECT_EQ(displayHelpTopic(&host_, 1126, HELP_CONTEXT, nullptr, false), 0u);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"wait", "cancel", std::string("fail:0:") + kFailedToLaunchHelp, "endwait"}));
  // No program path: an empty path fails as well.
  host_.calls.clear();
  // Without this reset the path cached by the previous request would be used and the empty program
  // path would go unnoticed.
  resetHelpPathCache();
  prog_.clear();
  backend_.answer = 77;
  EXPECT_EQ(displayHelpTopic(&host_, 1126, HELP_CONTEXT, nullptr, false), 0u);
  EXPECT_EQ(helpPathCache(), "");
  EXPECT_EQ(host_.calls.size(), 4u);
}

TEST_F(Help, NoNoticeBeforeStartUpIsDone) {
  EXPECT_TRUE(pathIsNetworkPath("\\\\server\\share\\VRCONV15.CHM"));
  EXPECT_FALSE(pathIsNetworkPath(prog_));
  // The check states the precondition: start-up is not done in this process, so even the network
  // path below must not raise the notice.
  EXPECT_EQ(InitInstanceDone, 0);
  displayHelpTopic(&host_, 1126, HELP_CONTEXT, "\\\\server\\share\\x", true);
  for (const std::string& c : host_.calls) EXPECT_NE(c, "notice");
}

}  // namespace
}  // namespace vr
