// The conversion against the stand-in director, where "vrsrvr.cfg" names it:
// the conversation of a whole run, a start refused because another program
// is logged in, a director that goes away during the run, and one that
// stays silent at the registration.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>

#include "channel/vrchanbase.h"
#include "channel/vrinstmon.h"
#include "data/vrtaskstate.h"
#include "core/vrmainpost.h"
#include "support/childwait.h"
#include "support/director.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

constexpr int kIgnore = 5;  // IDIGNORE: a report that lets the test go on

std::atomic<uint64_t> fakeNow{0};
uint64_t fakeClock() { return fakeNow.load(); }

// The director's received frames in order: "filler", "<code>" or
// "<code> <class>" for channel messages that carry an object.
std::vector<std::string> conversation(const std::string& seen) {
  std::vector<std::string> out;
  std::istringstream in(seen);
  std::string line;
  auto field = [&](const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
  };
  while (std::getline(in, line)) {
    if (line.rfind("rx ", 0) != 0) continue;
    const std::string type = field("type");
    if (type == "1035") {
      out.push_back("filler");
    } else if (type == "1026") {
      const std::string code = field("code");
      const std::string cls = field("class");
      out.push_back(cls == "-" ? code : code + " " + cls);
    }
  }
  return out;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    files[fs::relative(e.path(), root).string()] = s.str();
  }
  return files;
}

class DirectorRun : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    ASSERT_NE(director_.port(), 0) << "vrdirector did not start";
  }
  void TearDown() override {
    WizardTest::TearDown();
    ZLRClientUtil::instance().disconnect(false);
    InstallationMonitorClient::instance().requestTiming() = TaskRequestTiming();
    setChannelClock(nullptr);
  }
  // The sample folder served by the stand-in; the program's start-up.
  void startProgram(bool sample = true) {
    makeFolder(sample);
    std::ofstream("vrsrvr.cfg") << "SERVER1\r\n127.0.0.1:" << director_.port() << "\r\n";
    restartEngine();
    ASSERT_TRUE(transactionMonitoring());
    ZLRClientUtil::instance().connect();
    ASSERT_TRUE(ZLRClientUtil::instance().isConnected());
    ZLRClientUtil::instance().sendUserId();
  }
  // A round trip: everything the client sent before has been read.
  void sync() { ASSERT_TRUE(director_.command("table")); }
  std::vector<std::string> rows() {
    sync();
    std::vector<std::string> out;
    std::istringstream in(director_.seen());
    std::string line;
    std::vector<std::string> last;
    while (std::getline(in, line)) {
      if (line.rfind("row ", 0) == 0) last.push_back(line);
      if (line == "ok table") {
        out = last;
        last.clear();
      }
    }
    return out;
  }

  StandInDirector director_;
};

TEST_F(DirectorRun, TheConversationOfARun) {
  startProgram();
  ASSERT_EQ(startSheet(), 0);
  EXPECT_TRUE(ui_.boxes.empty()) << (ui_.boxes.empty() ? "" : ui_.boxes[0].text);
  // Registered and started at the director.
  const auto during = rows();
  ASSERT_EQ(during.size(), 1u);  // the task row took the menu row's place
  EXPECT_NE(during[0].find("user=VRCONV15 task=57346 mode=O name=Version 15 Conversion"), std::string::npos)
      << during[0];
  EXPECT_TRUE(exclusiveTaskRunning);
  EXPECT_TRUE(exclusiveTaskCoversInstallation);
  EXPECT_TRUE(runSkippingBackup());
  tearDownAfterWizard(1);
  EXPECT_FALSE(databaseInitialised());
  EXPECT_FALSE(ZLRClientUtil::instance().isConnected());
  ASSERT_FALSE(director_.waitLine("closed client=1").empty());
  EXPECT_TRUE(rows().empty());  // nothing of ours is left
  EXPECT_TRUE(ui_.reports.empty());

  std::vector<std::string> expected = {"10", "6103 InstallationId", "6100 VersionInfoProc",
                                       "6102 ChannelLongObj"};
  for (int p = 1; p < kProcCount; ++p) expected.push_back(std::string("6100 ") + kProcClassNames[p]);
  for (int i = 0; i < 3; ++i) expected.push_back("6100 NullProc");
  expected.push_back("6102 ChannelLongObj");  // the shared-table download
  expected.push_back("6104");
  for (const char* cmd : {
           "TaskCmd_SetSystems", "TaskCmd_AddNewUser", "TaskCmd_GetFilteredTaskTable",  // registration
           "TaskCmd_AddTableRec", "TaskCmd_GetFilteredTaskTable",                       // the start
           "TaskCmd_DelTableRec", "TaskCmd_DelTableRec", "TaskCmd_GetFilteredTaskTable",  // the end
           "TaskCmd_ResetUser", "TaskCmd_ResetUser"}) {                                 // the sign-out
    expected.push_back(std::string("6102 ") + cmd);
    expected.push_back("filler");
  }
  expected.push_back("6105");
  for (int i = 0; i < kProcCount; ++i) expected.push_back("6101");
  EXPECT_EQ(conversation(director_.seen()), expected);
}

TEST_F(DirectorRun, AnotherLoginRefusesTheStartAndNothingIsTouched) {
  ASSERT_TRUE(director_.command("login CLERK 1 M 0"));
  startProgram();
  const auto before = snapshot(folder_->path());
  ui_.answerBox(IDOK);
  EXPECT_EQ(startSheet(), kSheetEarlyEnd);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("All other users must exit before this task can be run."),
            std::string::npos)
      << ui_.boxes[0].text;
  EXPECT_EQ(getTaskTracking(), nullptr);
  EXPECT_FALSE(exclusiveTaskRunning);
  // Only the other program's rows are left.
  const auto left = rows();
  ASSERT_EQ(left.size(), 1u);
  for (const std::string& r : left) EXPECT_NE(r.find("user=CLERK"), std::string::npos) << r;
  tearDownAfterWizard(kSheetEarlyEnd);
  EXPECT_EQ(snapshot(folder_->path()), before);
}

// The global lock's name holding no file: the same plain box as a start
// without a director, which names it, and nothing is touched.
TEST_F(DirectorRun, AGlobalLockThatIsNoFileIsNamedInAPlainBox) {
  startProgram();
  fs::remove(folder_->file("vrxlock.dat"));
  fs::create_directory(folder_->file("vrxlock.dat"));
  const auto before = snapshot(folder_->path());
  ui_.answerBox(IDOK);
  EXPECT_EQ(startSheet(), kSheetEarlyEnd);
  EXPECT_TRUE(ui_.reports.empty()) << (ui_.reports.empty() ? "" : ui_.reports[0].message);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("The conversion cannot start: it opens this file to change it before anything "
                                   "else, and cannot:\n\n    vrxlock.dat  (not a file)"),
            std::string::npos)
      << ui_.boxes[0].text;
  EXPECT_EQ(getTaskTracking(), nullptr);
  tearDownAfterWizard(kSheetEarlyEnd);
  EXPECT_EQ(snapshot(folder_->path()), before);
  EXPECT_TRUE(rows().empty());
}

TEST_F(DirectorRun, DirectorGoneDuringTheRunStopsNothingBeforeTheEnd) {
  startProgram();
  ASSERT_EQ(startSheet(), 0);
  const uint16_t port = director_.port();
  director_.kill();
  EXPECT_TRUE(runSkippingBackup());
  EXPECT_TRUE(ui_.reports.empty());
  StandInDirector again(port);  // back on the same port: never asked
  ui_.answerReport(kIgnore);
  tearDownAfterWizard(1);
  // One report, at the end's first request, with the reason; the task's
  // bookkeeping cleared by the mode it was started with (no internal error).
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("5203"), std::string::npos);
  EXPECT_NE(ui_.reports[0].message.find("Task tracking timeout (the connection to the director closed"),
            std::string::npos)
      << ui_.reports[0].message;
  EXPECT_FALSE(exclusiveTaskRunning);
  EXPECT_FALSE(databaseInitialised());
  EXPECT_TRUE(again.command("table"));
  EXPECT_EQ(again.seen().find("accepted"), std::string::npos);
}

// The data files of a converted folder, outside the holding folders and the
// backup: what a run that was stopped and started again must leave as an
// uninterrupted run does.
std::map<std::string, std::string> dataFiles(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& [name, bytes] : snapshot(root)) {
    if (name.rfind("VRV14OLD", 0) == 0 || name.rfind("VRV15OLD", 0) == 0 || name.rfind("backup", 0) == 0) continue;
    const std::string ext = fs::path(name).extension().string();
    // The lock file records who held it last.
    if (name == "vrxlock.dat") continue;
    if (ext != ".dat" && ext != ".idx") continue;
    out[name] = bytes;
    // Each run draws the conversion user's verification id afresh.
    const std::string user = "Version 15 Conversion User";
    const size_t at = out[name].find(user);
    if (name == "vruser.dat" && at != std::string::npos) {
      const size_t from = at + user.size();
      std::fill_n(out[name].begin() + static_cast<std::ptrdiff_t>(from), std::min<size_t>(48, out[name].size() - from), '\0');
    }
  }
  return out;
}

// The director's terminate (7100) arrives while the run converts a file:
// the file is finished and the program ends before the next one, as the
// event loop of the program carries the command out; a run again through
// the program's start finishes the conversion as an uninterrupted run.
TEST_F(DirectorRun, TerminateDuringTheRunEndsBetweenFilesAndARunAgainFinishes) {
  // The uninterrupted run of the same folder.
  startProgram();
  ASSERT_EQ(startSheet(), 0);
  ASSERT_TRUE(runSkippingBackup());
  tearDownAfterWizard(1);
  ZLRClientUtil::instance().disconnect(false);
  const auto uninterrupted = dataFiles(folder_->path());
  ASSERT_FALSE(uninterrupted.empty());

  // The run again from the start, in a child that the command ends.
  makeFolder(true);
  std::ofstream("vrsrvr.cfg") << "SERVER1\r\n127.0.0.1:" << director_.port() << "\r\n";
  stopTestEngine();
  ui_.boxes.clear();
  std::string stoppedIn;
  {
    ChildLink link;
    ASSERT_TRUE(link.ok());
    const pid_t pid = link.fork();
    if (pid == 0) {
      // The view's pump is the program's event loop: it runs the posted
      // work. At the second file it asks the director for the command and
      // waits until the command is posted.
      class TerminatingView : public RecordingView {
       public:
        TerminatingView(StandInDirector& d, ChildLink& l) : director(d), link(l) {}
        void pumpMessages() override {
          RecordingView::pumpMessages();
          if (!asked && fileNames.size() >= 2 && fileNames.back().rfind("Converting ", 0) == 0) {
            asked = true;
            const std::string name = fileNames.back();
            link.send(name.data(), name.size());
            link.send('\n');
            if (!director.command("send 7100")) ::_exit(5);
            for (int i = 0; i < 10000 && pendingMainThreadPosts() == 0; ++i) ::usleep(1000);
            if (pendingMainThreadPosts() == 0) ::_exit(6);
          }
          runMainThreadPosts();
        }
        StandInDirector& director;
        ChildLink& link;
        bool asked = false;
      };
      startTestEngine();
      if (!transactionMonitoring()) ::_exit(7);
      ZLRClientUtil::instance().connect();
      if (!ZLRClientUtil::instance().isConnected()) ::_exit(8);
      ZLRClientUtil::instance().sendUserId();
      RecordingDialogs dialogs;
      ConvSheet sheet(dialogs);
      TerminatingView view(director_, link);
      if (sheet.start() != 0 || !sheet.onWizardNext()) ::_exit(3);
      view.skip = true;
      ui_.answerBox(IDYES);  // skip the backup
      link.send('g');
      RunPage page(sheet, view);
      page.init();
      page.setActive();
      page.finish();
      ::_exit(4);  // not reached: the command ends the process
    }
    ASSERT_TRUE(link.expect('g'));
    char c = 0;
    while (link.receive(&c, 1) && c != '\n') stoppedIn.push_back(c);
    EXPECT_EQ(link.wait(), 666 & 0xFF);  // the exit status keeps its low byte
  }
  ASSERT_EQ(stoppedIn.rfind("Converting ", 0), 0u) << stoppedIn;
  // Stopped between two files: no new file half written.
  for (const auto& e : fs::recursive_directory_iterator(folder_->path()))
    EXPECT_EQ(e.path().filename().string().find("_15."), std::string::npos) << e.path();
  // The file being converted when the command came was finished; the
  // next one was not begun.
  const std::string log = read("VRConv15.log");
  const std::string shown = stoppedIn.substr(11, stoppedIn.size() - 11 - 5);  // "Converting X File"
  const size_t at = log.find(shown + " (");
  ASSERT_NE(at, std::string::npos) << shown << "\n" << log;
  const std::string after = log.substr(at);
  EXPECT_NE(after.find("***"), std::string::npos) << after;
  EXPECT_EQ(after.find("):", after.find('\n')), std::string::npos) << after;

  // Started again as a user would: the backup not restored, the run again.
  ui_.boxes.clear();
  restartEngine();
  ZLRClientUtil::instance().connect();
  ASSERT_TRUE(ZLRClientUtil::instance().isConnected());
  ZLRClientUtil::instance().sendUserId();
  ASSERT_EQ(startSheet(), 0);
  ASSERT_TRUE(runSkippingBackup());
  EXPECT_EQ(boxTexts().back(), "Data conversion completed.");
  tearDownAfterWizard(1);
  const auto again = dataFiles(folder_->path());
  std::vector<std::string> names, namesBefore;
  for (const auto& [name, bytes] : again) names.push_back(name);
  for (const auto& [name, bytes] : uninterrupted) namesBefore.push_back(name);
  ASSERT_EQ(names, namesBefore);
  for (const auto& [name, bytes] : again) EXPECT_TRUE(bytes == uninterrupted.at(name)) << name;
}

TEST_F(DirectorRun, SilentAtRegistrationTimesOutAndTouchesNothing) {
  startProgram();
  ASSERT_TRUE(director_.command("silence TaskTrackProc"));
  const auto before = snapshot(folder_->path());
  fakeNow = 5000000;
  setChannelClock(&fakeClock);
  uint64_t shownAt = 0;
  TaskRequestTiming& timing = InstallationMonitorClient::instance().requestTiming();
  timing.busyPollMs = 0;
  timing.pause = [&](uint32_t ms) {
    if (ui_.waitShown && shownAt == 0) shownAt = fakeNow.load();
    fakeNow += ms * 500;
  };
  ui_.answerReport(kIgnore);
  ui_.answerBox(IDOK);
  EXPECT_EQ(startSheet(), kSheetEarlyEnd);
  EXPECT_EQ(shownAt, 5000000u + 10000u);
  EXPECT_GE(fakeNow.load(), 5000000u + 60000u);
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("5203"), std::string::npos);
  EXPECT_NE(ui_.reports[0].message.find("Task tracking timeout"), std::string::npos);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Failed to write the task record.  Access Denied.");
  tearDownAfterWizard(kSheetEarlyEnd);
  EXPECT_EQ(snapshot(folder_->path()), before);
}

}  // namespace
}  // namespace vr::test
