// Message pumps, the spinner, the window-placement test and the program-file
// texts.
#include "ui/controls/vrpump.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "core/vrappstate.h"
#include "platform/vrversion.h"
#include "support/tempdir.h"
#include "ui/controls/vrprogfile.h"
#include "ui/controls/vrtwirler.h"
#include "uitestutil.h"

namespace vr {
namespace {

// Drives the two message pumps, DoEvents and Breathe, with queued calls, posted input and quit
// requests, then checks the window-placement test, the spinner and the version texts of program
// files. DoEvents delivers whatever is queued, while Breathe first weighs input by its target: the
// allowed window, the main window or another. A pump answers true only for a quit request, so side
// effects such as click counters show what was delivered. The main window and the recorded main
// thread are process-wide state, which tests that change them in this process must put back before
// they end.
TEST(PumpTest, PumpsDispatchOnTheMainThreadOnly) {
  test::ensureApp();
  int delivered = 0;
  QObject receiver;
  QMetaObject::invokeMethod(&receiver, [&] { ++delivered; }, Qt::QueuedConnection);
  bool doEvents = true;
  bool breathe = true;
  // The join below makes reading the two flags race-free. They start as true so that a false must
  // come from the pumps.
  std::thread worker([&] {
    doEvents = DoEvents();
    breathe = Breathe();
  });
  worker.join();
  EXPECT_FALSE(doEvents);
  EXPECT_FALSE(breathe);
  EXPECT_EQ(delivered, 0);  // the worker touched nothing
  // The false answer is the same as on the worker; only the counter tells a pump that ran from one
  // that refused.
  EXPECT_FALSE(DoEvents());
  EXPECT_EQ(delivered, 1);
}

// A loop that pumps until TRUE stops once the application has been asked to
// quit: by QCoreApplication::quit while the event loop runs, or by the
// window system's Quit event. A request stays (as WM_QUIT stays queued), so
// each case runs in a child process of its own.
TEST(PumpTest, PumpsAnswerTrueOnceTheApplicationWasAskedToQuit) {
  // The threadsafe style runs the test binary anew for each child instead of continuing from a
  // bare fork, which matters because an earlier test has already started a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations inside the child would not reach the parent. The child therefore prints
  // its findings to stderr, and the parent matches that text along with the exit code.
  EXPECT_EXIT(
      {
        test::ensureApp();
        appState().mainThreadId = std::this_thread::get_id();
        watchForQuit();
        const bool before = DoEvents() || Breathe() || quitRequested();
        bool doEvents = false;
        bool breathe = false;
        bool breatheOne = false;
        QObject receiver;
        QTimer::singleShot(0, [&] {
          // quit() has no effect before exec() is running, hence the zero timer that fires inside
          // the loop. Both pumps are then asked in the same callback, before exec() returns.
          QCoreApplication::quit();
          doEvents = DoEvents();
          breathe = Breathe();
          // A plain user event carries no quit request of its own, so a true answer from the
          // single-event form must come from the earlier quit().
          QEvent event(QEvent::User);
          breatheOne = Breathe(&receiver, &event, nullptr);
        });
        // Ends the loop should quit() not end it, so a fault fails, never hangs.
        QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
        const int loop = QCoreApplication::exec();
        std::fprintf(stderr, "before=%d loop=%d doEvents=%d breathe=%d breatheOne=%d\n", before, loop,
                     doEvents, breathe, breatheOne);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "before=0 loop=0 doEvents=1 breathe=1 breatheOne=1");
  // The second route needs no running event loop: the Quit event is sent straight to the
  // application object, and the pumps must answer true from then on.
  EXPECT_EXIT(
      {
        test::ensureApp();
        appState().mainThreadId = std::this_thread::get_id();
        const bool before = DoEvents();
        QEvent quit(QEvent::Quit);  // what the window system sends to end the application
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        std::fprintf(stderr, "before=%d requested=%d doEvents=%d breathe=%d\n", before, quitRequested(),
                     DoEvents(), Breathe());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "before=0 requested=1 doEvents=1 breathe=1");
}

TEST(PumpTest, RecordedMainThreadDecides) {
  test::ensureApp();
  const std::thread::id saved = appState().mainThreadId;
  std::thread other([] {});
  // The id has to be read before join(), since a joined std::thread reports the empty id. While
  // both threads live, their ids differ.
  appState().mainThreadId = other.get_id();
  other.join();
  EXPECT_FALSE(isMainThread());
  appState().mainThreadId = std::this_thread::get_id();
  EXPECT_TRUE(isMainThread());
  appState().mainThreadId = saved;
}

// An event filter runs just before the watched object gets an event, so the count rises only for
// closes that were really dispatched. Returning false lets the event go on to its target.
class CloseCounter : public QObject {
 public:
  int closes = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Close) ++closes;
    return false;
  }
};

TEST(PumpTest, BreatheRefusesClicksOutsideTheAllowedWindow) {
  test::ensureApp();
  QWidget main;
  auto* mainButton = new QPushButton(QStringLiteral("main"), &main);
  QWidget allowed;
  auto* allowedButton = new QPushButton(QStringLiteral("allowed"), &allowed);
  setMainWindow(&main);
  main.show();
  allowed.show();
  int mainClicks = 0;
  int allowedClicks = 0;
  QObject::connect(mainButton, &QPushButton::clicked, [&] { ++mainClicks; });
  QObject::connect(allowedButton, &QPushButton::clicked, [&] { ++allowedClicks; });
  // QPushButton emits clicked only after a press and a release, so both are posted. postEvent
  // takes ownership of the events, which is why they are on the heap.
  auto postClick = [](QWidget* w) {
    const QPointF at(5, 5);
    QApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, w->mapToGlobal(at),
                                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, w->mapToGlobal(at),
                                               Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  };
  postClick(mainButton);
  postClick(allowedButton);
  Breathe(&allowed);
  EXPECT_EQ(mainClicks, 0);
  EXPECT_EQ(allowedClicks, 1);
  // DoEvents lets everything through.
  postClick(mainButton);
  DoEvents();
  // One click, not two: the pair refused by Breathe was discarded, not kept for the next pump. The
  // close count below proves the same for close requests.
  EXPECT_EQ(mainClicks, 1);
  // A close request for the main window is refused while breathing.
  CloseCounter counter;
  main.installEventFilter(&counter);
  QApplication::postEvent(&main, new QCloseEvent);
  Breathe(&allowed);
  EXPECT_EQ(counter.closes, 0);
  QApplication::postEvent(&main, new QCloseEvent);
  DoEvents();
  EXPECT_EQ(counter.closes, 1);
  // The widget is a local, so the global pointer is cleared before it goes out of scope.
  setMainWindow(nullptr);
}

TEST(PumpTest, BreatheGivenAnEventHandlesOnlyThatEvent) {
  test::ensureApp();
  QWidget main;
  setMainWindow(&main);
  CloseCounter counter;
  // One counter watches both windows, so the final count of 1 can only be the close that was let
  // through.
  main.installEventFilter(&counter);
  int queued = 0;
  QObject receiver;
  QMetaObject::invokeMethod(&receiver, [&] { ++queued; }, Qt::QueuedConnection);
  QCloseEvent refused;
  Breathe(&main, &refused, nullptr);  // the main window's close: refused
  EXPECT_EQ(counter.closes, 0);
  QWidget allowed;
  allowed.installEventFilter(&counter);
  // The event is handled before Breathe returns, so it may live on the stack, unlike a posted one.
  QCloseEvent passing;
  Breathe(&allowed, &passing, &allowed);
  EXPECT_EQ(counter.closes, 1);
  EXPECT_EQ(queued, 0);  // the queue was not read
  DoEvents();
  EXPECT_EQ(queued, 1);
  setMainWindow(nullptr);
}

TEST(PumpTest, BreatheVerdicts) {
  using T = BreatheTarget;
  using V = BreatheVerdict;
  struct Case { T target; QEvent::Type type; V verdict; };
  // Presses beep and releases are dropped silently, so a refused click beeps once. Paint passes
  // for both refused targets, which keeps their windows drawn during a wait. Mouse moves differ:
  // the main window still gets them, while other windows lose them and show the hourglass.
  const Case cases[] = {
      {T::Allowed, QEvent::MouseButtonPress, V::Pass},
      {T::MainWindow, QEvent::MouseButtonPress, V::DropBeep},
      {T::MainWindow, QEvent::MouseButtonRelease, V::Drop},
      {T::MainWindow, QEvent::MouseMove, V::Pass},
      {T::MainWindow, QEvent::Paint, V::Pass},
      {T::MainWindow, QEvent::Move, V::Pass},
      {T::MainWindow, QEvent::Close, V::DropBeep},
      {T::MainWindow, QEvent::KeyPress, V::DropBeep},
      {T::Other, QEvent::MouseMove, V::DropHourglass},
      {T::Other, QEvent::MouseButtonDblClick, V::DropBeep},
      {T::Other, QEvent::KeyRelease, V::Drop},
      {T::Other, QEvent::NonClientAreaMouseButtonPress, V::DropBeep},
      {T::Other, QEvent::Paint, V::Pass},
      {T::Other, QEvent::Timer, V::Pass},
  };
  for (const Case& c : cases)
    EXPECT_EQ(breatheVerdict(c.target, c.type), c.verdict) << int(c.target) << " " << c.type;
}

TEST(WindowPosTest, SmallOrOffScreenRectanglesAreBad) {
  const WinRect screen{0, 0, 1920, 1080};
  EXPECT_TRUE(isBadWindowPos(WinRect{100, 100, 140, 400}, screen, 20));   // 40 wide
  EXPECT_FALSE(isBadWindowPos(WinRect{760, 390, 1160, 690}, screen, 20)); // centred 400 x 300
  // The rectangle is 400 wide, so its middle is at x = -250 + 200 = -50, left of the screen. In
  // the next case it is at -100 + 200 = 100.
  EXPECT_TRUE(isBadWindowPos(WinRect{-250, 390, 150, 690}, screen, 20));  // 250 px off the left
  EXPECT_FALSE(isBadWindowPos(WinRect{-100, 390, 300, 690}, screen, 20)); // middle still on screen
}

TEST(TwirlerTest, FirstFrameAfterTheFirstDelayThenEveryInterval) {
  test::ensureApp();
  QWidget host;
  host.resize(100, 100);
  uint32_t now = 0xFFFFFF00u;  // wraps along the way
  // The spinner reads time only through this callback, so the test moves the clock by changing now
  // and never sleeps.
  Twirler t(&host, 10, 10, 500, 333, [&] { return now; });
  t.start();
  EXPECT_EQ(t.frameIndex(), Twirler::kNotDrawn);
  // The counter wraps here already: 0xFFFFFF00 is 256 short of zero, so 500 more gives 244.
  // Elapsed time must come from unsigned subtraction; comparing raw values would go wrong.
  now += 500;
  EXPECT_FALSE(t.poll());
  now += 1;
  EXPECT_TRUE(t.poll());
  EXPECT_EQ(t.frameIndex(), 0);
  std::vector<int> frames;
  for (int i = 0; i < 9; ++i) {
    // The delay must be exceeded, not just reached: 333 ticks after the last frame poll() is still
    // false, and at 334 it draws.
    now += 333;
    EXPECT_FALSE(t.poll());
    now += 1;
    EXPECT_TRUE(t.poll());
    frames.push_back(t.frameIndex());
  }
  // There are eight frames, so index 7 is followed by 0. Frame 0 was drawn before the loop, which
  // is why the list starts at 1.
  EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
  QWidget* view = host.findChild<QWidget*>(QStringLiteral("twirler"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->geometry(), QRect(10, 10, 25, 25));
  // Frames differ from one another.
  EXPECT_NE(Twirler::frame(0, host.palette()).toImage(), Twirler::frame(1, host.palette()).toImage());
}

TEST(ProgramFileTest, VersionAndReleaseDateOfAProgramFile) {
  test::TempDir dir;
  ProgramVersionInfo info;
  info.fileVersion = {15, 1, 5, 661};
  const std::string program = dir.file("prog.exe");
  {
    // The inner scope closes the stream, so the bytes are on disk before getVersion opens the
    // file.
    std::ofstream out(program, std::ios::binary);
    // Bytes on both sides mean the block must be found by searching, not at the start or end of
    // the file.
    out << "leading bytes" << encodeVersionBlock(info) << "trailing";
  }
  std::string text = "untouched";
  EXPECT_TRUE(getVersion(program, &text));
  EXPECT_EQ(text, "15.1.5.661");
  EXPECT_TRUE(getReleaseDate(program, &text));
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text, "15.1.5.661");

  const std::string plain = dir.file("plain.exe");
  std::ofstream(plain) << "no block here";
  // On failure the output string must keep its old content, both for a file without a block and
  // for one that does not exist.
  text = "untouched";
  EXPECT_FALSE(getVersion(plain, &text));
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(getReleaseDate(dir.file("missing.exe"), &text));
  EXPECT_EQ(text, "untouched");
}

}  // namespace
}  // namespace vr
