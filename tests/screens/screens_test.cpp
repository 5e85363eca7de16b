// The restore offer, the Restore Data Files dialog and the closing box
// ("Data conversion completed") on the screen, and every page of the wizard,
// with every text whole, at 96 dpi and at 144 (the X resource Xft.dpi, as
// a desktop sets it), under a virtual display:
// the picture tool vrconv15shots runs the sample folder's conversion (the
// first run makes the backup), then the folder with that backup, where it
// takes up the restore offer. The tool saves the screen (the X root
// window, not the widget) while each box is up; every box must show more
// than its background there: a window that was never painted is one
// colour on the screen. Then, on two small screens at a large text size,
// the same pages and the largest boxes of the program (the tool's
// "--boxes"), each of which must fit the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

fs::path programFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// An executable on the search path, or empty.
std::string onPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// How much of the rectangle is not its most common colour, and how many
// colours it has.
struct Spread {
  double otherShare = 0;
  int colours = 0;
};
Spread spreadOf(const QImage& image, const QRect& r) {
  std::map<QRgb, int> count;
  const QRect in = r.intersected(image.rect());
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x) ++count[image.pixel(x, y) & 0xFFFFFF];
  int most = 0, all = 0;
  for (const auto& [colour, n] : count) {
    most = std::max(most, n);
    all += n;
  }
  Spread s;
  s.colours = static_cast<int>(count.size());
  s.otherShare = all == 0 ? 0 : 1.0 - static_cast<double>(most) / all;
  return s;
}

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform plugin's session-bus library keeps a buffer to the end
    // of the process; the leak checker is told it is not the program's.
    const std::string suppressions = dir_.file("lsan.supp");
    std::FILE* f = std::fopen(suppressions.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("leak:libdbus-1.so\n", f);
    std::fclose(f);
    suppressions_ = suppressions;
  }
  void TearDown() override { stopDisplay(); }

  // Starts a virtual display of the size given ("1024x768x24") with a
  // window manager when one is installed; empty, or why there is none.
  std::string startDisplay(const char* screen) {
    stopDisplay();
    const std::string xvfb = onPath("Xvfb");
    if (xvfb.empty())
      return "no Xvfb on this machine (scripts/setup.sh installs it): the screens are not checked";
    // The server picks a free display and says which.
    xvfb_.setProgram(QString::fromStdString(xvfb));
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QString::fromLatin1(screen), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    xvfb_.start();
    QByteArray number;
    while (!number.contains('\n') && xvfb_.waitForReadyRead(30000)) number += xvfb_.readAllStandardOutput();
    if (!number.contains('\n')) return "the X server did not start: the screens are not checked";
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A loaded machine runs the sanitized program slowly: the tool's own
    // limit stays below this test's.
    env_.insert(QStringLiteral("VRCONV15SHOTS_LIMIT"), QStringLiteral("400"));
    env_.insert(QStringLiteral("LSAN_OPTIONS"),
                QStringLiteral("suppressions=") + QString::fromStdString(suppressions_) + QStringLiteral(":print_suppressions=0"));
    // A window manager frames, places and activates the windows as on a desktop.
    const std::string wm = onPath("openbox");
    if (wm.empty()) {
      std::printf("no window manager (openbox) installed: the screens are taken without one\n");
    } else {
      wm_.setProcessEnvironment(env_);
      wm_.start(QString::fromStdString(wm), {});
      wm_.waitForStarted(10000);
      // Until it has taken the screen it would set up the root window's
      // properties anew (the text size set below among them).
      for (int i = 0; i < 300 && rootProperty("_NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos; ++i)
        ::usleep(100000);
    }
    return {};
  }
  // xprop's line for a property of the root window; empty without xprop.
  std::string rootProperty(const char* name) {
    const std::string xprop = onPath("xprop");
    if (xprop.empty()) return {};
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(QString::fromStdString(xprop), {QStringLiteral("-root"), QString::fromLatin1(name)});
    p.waitForFinished(30000);
    return p.readAllStandardOutput().toStdString();
  }
  void stopDisplay() {
    for (QProcess* p : {&wm_, &xvfb_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(10000)) {
        p->kill();
        p->waitForFinished(10000);
      }
    }
  }

  // Runs a program of the build on the display; its standard output, or
  // a failure when it does not end well within its time.
  std::string run(const char* program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString::fromStdString((programFolder() / program).string()), args);
    const bool ended = p.waitForFinished(600000);
    const std::string out = p.readAllStandardOutput().toStdString();
    if (!ended) {
      p.kill();
      p.waitForFinished(10000);
    }
    EXPECT_TRUE(ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << program << " ended with " << p.exitCode() << "\n" << out;
    return out;
  }

  // Sets the X resource Xft.dpi on the display, as a desktop does: the
  // programs started after it take their fonts' size from it.
  bool setXftDpi(int dpi) {
    const std::string xprop = onPath("xprop");
    if (xprop.empty()) return false;
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(QString::fromStdString(xprop),
            {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("RESOURCE_MANAGER"), QStringLiteral("8s"),
             QStringLiteral("-set"), QStringLiteral("RESOURCE_MANAGER"), QStringLiteral("Xft.dpi:\t%1\n").arg(dpi)});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
           rootProperty("RESOURCE_MANAGER").find("Xft.dpi:\\t" + std::to_string(dpi)) != std::string::npos;
  }

  QProcess xvfb_, wm_;
  QProcessEnvironment env_;
  std::string suppressions_;
  TempDir dir_;
};

// "screen: <file> <x> <y> <width> <height> <box-file>" for each box saved:
// the screen, where the box's inside is, and the box as it draws itself.
// Checks that the screen shows each box; the boxes saved, by picture.
std::map<std::string, int> checkBoxesOnScreen(const std::string& out) {
  std::map<std::string, int> seen;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("screen: ", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    std::string file, boxFile;
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(static_cast<bool>(words >> file >> x >> y >> w >> h >> boxFile)) << line;
    ++seen[fs::path(file).filename().string()];
    const QImage shot(QString::fromStdString(file));
    const QImage box(QString::fromStdString(boxFile));
    EXPECT_FALSE(shot.isNull()) << file;
    EXPECT_FALSE(box.isNull()) << boxFile;
    EXPECT_GT(w, 20) << line;
    EXPECT_GT(h, 20) << line;
    EXPECT_EQ(box.size(), QSize(w, h)) << line;
    if (shot.isNull() || box.size() != QSize(w, h) || !shot.rect().contains(QRect(x, y, w, h))) {
      ADD_FAILURE() << "the box does not lie in the picture of the screen: " << line;
      continue;
    }
    // A painted box has its text, icon and buttons on its background; a
    // window never painted is one colour on the screen.
    const Spread s = spreadOf(shot, QRect(x, y, w, h));
    EXPECT_GE(s.colours, 3) << file;
    EXPECT_GE(s.otherShare, 0.01) << file;
    // And the screen shows the box itself, not the window behind it.
    int same = 0;
    for (int by = 0; by < h; ++by)
      for (int bx = 0; bx < w; ++bx)
        same += (shot.pixel(x + bx, y + by) & 0xFFFFFF) == (box.pixel(bx, by) & 0xFFFFFF) ? 1 : 0;
    EXPECT_GE(same, w * h * 9 / 10) << file;
  }
  return seen;
}

// The lines of out that begin with prefix, the prefix left out.
std::vector<std::string> linesOf(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

TEST_F(ScreensTest, EveryBoxIsPaintedOnTheScreen) {
  if (const std::string why = startDisplay("1024x768x24"); !why.empty()) FAIL() << why;
  const std::string data = dir_.file("data");
  run("mkv14sample", {QString::fromStdString(data)});
  // The first run converts, with its backup, and ends with the closing box.
  std::string out = run("vrconv15shots", {QString::fromStdString(data), QString::fromStdString(dir_.file("first"))});
  ASSERT_FALSE(HasFailure());
  // The wait box of a start that watches a still line of the run marker,
  // with its longest texts, at each text size.
  out += run("vrconv15shots", {QStringLiteral("--wait-boxes"), QString::fromStdString(dir_.file("first"))});
  // Its archive where a run that did not retire it leaves it: the next
  // start offers it for restore.
  fs::create_directories(fs::path(data) / "backup");
  fs::copy_file(fs::path(data) / "VRV14OLD" / "backup" / "vrconv15.arq", fs::path(data) / "backup" / "vrconv15.arq");
  // The second run at 144 dpi, set as a desktop sets it (the X resource
  // Xft.dpi): the wizard's pages and its boxes again, at half as large again,
  // on the same screen of 1024 x 768 (where a sheet left to size itself took
  // two thirds of the screen and squeezed the first page's warning).
  ASSERT_TRUE(setXftDpi(144)) << "xprop could not set Xft.dpi on the display";
  out += run("vrconv15shots", {QString::fromStdString(data), QString::fromStdString(dir_.file("second"))});
  out += run("vrconv15shots", {QStringLiteral("--wait-boxes"), QString::fromStdString(dir_.file("second"))});

  const std::map<std::string, int> expected = {{"wizard-0a-restore-offer.png", 1},
                                               {"wizard-0b-restore.png", 1},
                                               {"wizard-4-done.png", 2},
                                               {"box-wait-restarted.png", 2},
                                               {"box-wait-other-computer.png", 2}};
  EXPECT_EQ(checkBoxesOnScreen(out), expected) << out;
  // A screen of this size holds each of them whole: nothing scrolls.
  for (const std::string& s : linesOf(out, "scrolls: "))
    if (s.rfind("box-wait-", 0) == 0) ADD_FAILURE() << "scrolls: " << s;
  // Every page of the wizard pictured at both sizes, and every text on the
  // pages and in the boxes shown whole: no "cut:" line.
  for (const std::string& cut : linesOf(out, "cut: ")) ADD_FAILURE() << "cut: " << cut;
  std::map<std::string, int> pages;
  for (const std::string& saved : linesOf(out, "saved "))
    ++pages[fs::path(saved).parent_path().filename().string() + "/" + fs::path(saved).filename().string()];
  const std::map<std::string, int> everyPage = {
      {"first/wizard-1-first.png", 1},  {"first/wizard-2-last.png", 1},  {"first/wizard-3-running.png", 1},
      {"second/wizard-1-first.png", 1}, {"second/wizard-2-last.png", 1}, {"second/wizard-3-running.png", 1}};
  EXPECT_EQ(pages, everyPage) << out;
  // The second run took the desktop's 144 dpi, and its pages are larger.
  EXPECT_NE(out.find("dpi: 96\n"), std::string::npos) << out;
  EXPECT_NE(out.find("dpi: 144\n"), std::string::npos) << out;
  const QImage small(QString::fromStdString(dir_.file("first/wizard-1-first.png")));
  const QImage large(QString::fromStdString(dir_.file("second/wizard-1-first.png")));
  EXPECT_GT(large.width(), small.width() * 6 / 5) << small.width() << " " << large.width();
}

// Small screens at a desktop's large text: a laptop's 1366 x 768 at 168 dpi
// (where the windows are drawn at twice their size, leaving 683 x 384 to
// lay them out in), 800 x 600 at 144 dpi and at 168 (400 x 300 to lay them
// out in). The wizard's every page, the run's boxes and the largest boxes
// of the program each fit the screen with their buttons: no "cut:" line,
// no window reaching out of the screen or held larger than it, no field
// that scrolls past its content. A long list and thirty paragraphs scroll
// in their box; a sentence naming a long folder wraps instead, and the task
// file's long refusals take the height they need. Where the screen is too
// small even for those (800 x 600 at 168 dpi), the plain box grows to the
// screen's height before their text scrolls, as the list's does (and the
// long folder's name scrolls across). The Conflicting Activities list opens
// within the screen with its heading, its sentence and every column whole.
struct SmallScreen {
  const char* size;
  int dpi;
  const char* scale;
  bool tooSmallForTheRefusals = false;
};

class SmallScreensTest : public ScreensTest, public ::testing::WithParamInterface<SmallScreen> {};

TEST_P(SmallScreensTest, EveryWindowFitsTheScreenAtALargeTextSize) {
  const SmallScreen& screen = GetParam();
  if (const std::string why = startDisplay(screen.size); !why.empty()) FAIL() << why;
  ASSERT_TRUE(setXftDpi(screen.dpi)) << "xprop could not set Xft.dpi on the display";
  const std::string data = dir_.file("data");
  const std::string pictures = dir_.file("pictures");
  run("mkv14sample", {QString::fromStdString(data)});
  std::string out = run("vrconv15shots", {QString::fromStdString(data), QString::fromStdString(pictures)});
  out += run("vrconv15shots", {QStringLiteral("--boxes"), QString::fromStdString(pictures)});
  EXPECT_NE(out.find("dpi: " + std::to_string(screen.dpi) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("scale: ") + screen.scale + "\n"), std::string::npos) << out;
  for (const std::string& cut : linesOf(out, "cut: ")) ADD_FAILURE() << "cut: " << cut;
  std::map<std::string, int> pages;
  for (const std::string& saved : linesOf(out, "saved ")) ++pages[fs::path(saved).filename().string()];
  const std::map<std::string, int> everyPage = {
      {"wizard-1-first.png", 1}, {"wizard-2-last.png", 1}, {"wizard-3-running.png", 1}};
  EXPECT_EQ(pages, everyPage) << out;
  const std::map<std::string, int> boxes = {{"wizard-4-done.png", 1},
                                            {"box-list-system.png", 1},
                                            {"box-list-own.png", 1},
                                            {"box-paragraphs-system.png", 1},
                                            {"box-paragraphs-own.png", 1},
                                            {"box-folder-system.png", 1},
                                            {"box-folder-own.png", 1},
                                            {"box-in-use-own.png", 1},
                                            {"box-task-copied-system.png", 1},
                                            {"box-task-copied-own.png", 1},
                                            {"box-task-other-computer-system.png", 1},
                                            {"box-task-other-computer-own.png", 1},
                                            {"box-conflict-list.png", 1},
                                            {"box-conflict-list-saved.png", 1},
                                            {"box-wait-restarted.png", 1},
                                            {"box-wait-other-computer.png", 1}};
  EXPECT_EQ(checkBoxesOnScreen(out), boxes) << out;
  std::set<std::string> scrolled;
  for (const std::string& s : linesOf(out, "scrolls: "))
    if (s.rfind("box-", 0) == 0) scrolled.insert(s.substr(0, s.find(' ')));
  // The task file's refusals fit the screen as they are: their advice is
  // seen without scrolling. So do the Conflicting Activities list's
  // columns, whatever size was saved for it on a larger screen.
  std::set<std::string> longOnes = {"box-list-system.png", "box-list-own.png", "box-paragraphs-system.png",
                                    "box-paragraphs-own.png"};
  const std::set<std::string> refusals = {"box-task-copied-system.png", "box-task-other-computer-system.png"};
  if (screen.tooSmallForTheRefusals) {
    longOnes.insert(refusals.begin(), refusals.end());
    longOnes.insert("box-folder-system.png");
  }
  EXPECT_EQ(scrolled, longOnes) << out;
  // A box whose text scrolls down has grown to the screen first (the
  // pictures are in the screen's pixels).
  const int screenHeight = std::atoi(std::strchr(screen.size, 'x') + 1);
  for (const std::string& line : linesOf(out, "screen: ")) {
    std::istringstream words(line);
    std::string file;
    int x = 0, y = 0, w = 0, h = 0;
    words >> file >> x >> y >> w >> h;
    const std::string name = fs::path(file).filename().string();
    if (scrolled.count(name) != 0 && name != "box-folder-system.png")
      EXPECT_GE(h, screenHeight * 3 / 4) << name << " scrolls at " << w << "x" << h;
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, SmallScreensTest,
                         ::testing::Values(SmallScreen{"1366x768x24", 168, "2"}, SmallScreen{"800x600x24", 144, "1"},
                                           SmallScreen{"800x600x24", 168, "2", true}),
                         [](const ::testing::TestParamInfo<SmallScreen>& info) {
                           return std::string(info.param.size).substr(0, std::string(info.param.size).rfind('x')) +
                                  "at" + std::to_string(info.param.dpi) + "dpi";
                         });

}  // namespace
}  // namespace vr::test
