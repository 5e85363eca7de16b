// The wait box: its delays on a fake clock with the scripted service, and its
// Qt face.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <string>

#include "data/vrwaitdlg.h"
#include "support/scriptedui.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrqtui.h"
#include "ui/controls/vrwaitview.h"
#include "uitestutil.h"

namespace vr {
namespace {

// Records what the wait box asks of the service beyond ScriptedUi.
class WaitUi : public test::ScriptedUi {
 public:
  void showWaitDialog(const std::string& text, bool abortable, bool terminate) override {
    ScriptedUi::showWaitDialog(text, abortable, terminate);
    shownAbortable = abortable;
    terminateLabel = terminate;
    ++shows;
  }
  void setWaitAbortable() override { madeAbortable = true; }
  void pollWaitIndicator() override { ++indicatorPolls; }
  int shows = 0;
  bool shownAbortable = false;
  bool terminateLabel = false;
  bool madeAbortable = false;
  int indicatorPolls = 0;
};

class WaitDlgTest : public ::testing::Test {
 protected:
  WaitDlg::Ticks ticks() { return [this] { return now; }; }
  WaitDlg::Sleeper sleeper() {
    return [this](uint32_t ms) {
      slept.push_back(ms);
      now += ms;
    };
  }
  uint32_t now = 100000;
  std::vector<uint32_t> slept;
  WaitUi ui;
};

TEST_F(WaitDlgTest, ShownAfterItsDelayAndPumpingOncePerPassWhileShown) {
  WaitDlgParms p("Another user is updating this record.", false);
  p.showAfter = 10;
  WaitDlg w(p, ticks(), sleeper());
  EXPECT_FALSE(w.sleep());
  EXPECT_FALSE(w.onScreen());
  EXPECT_EQ(ui.pumps, 0);
  EXPECT_EQ(slept, std::vector<uint32_t>{50});
  now = 100000 + 9999;
  w.sleep();
  EXPECT_FALSE(ui.waitShown);
  now = 100000 + 10000;
  w.sleep();
  EXPECT_TRUE(ui.waitShown);
  EXPECT_EQ(ui.waitTexts.back(), "Another user is updating this record.");
  EXPECT_EQ(ui.pumps, 1);
  EXPECT_EQ(ui.indicatorPolls, 1);
  w.sleep();
  EXPECT_EQ(ui.pumps, 2);
  EXPECT_EQ(ui.shows, 1);
}

TEST_F(WaitDlgTest, NeverShownWithNegativeDelayAndEndsAtTheTimeout) {
  WaitDlgParms p("blocked read", false);
  p.showAfter = -1;
  p.timeout = 10;
  WaitDlg w(p, ticks(), sleeper());
  now += 9999;
  EXPECT_FALSE(w.sleep());
  now += 1;
  EXPECT_TRUE(w.sleep());
  EXPECT_EQ(ui.shows, 0);
  EXPECT_EQ(ui.pumps, 0);
}

TEST_F(WaitDlgTest, BecomesAbortableOnlyAfterTheSixtiethSecondHasFullyPassed) {
  WaitDlgParms p("lock wait", false);
  p.abortableAfter = 60;
  WaitDlg w(p, ticks(), sleeper());  // show after 0: at once
  EXPECT_TRUE(ui.waitShown);
  EXPECT_TRUE(ui.terminateLabel);
  EXPECT_FALSE(ui.shownAbortable);
  ui.cancelWait = true;  // the user presses the disabled button: nothing
  now += 60999;
  EXPECT_FALSE(w.sleep());
  EXPECT_FALSE(ui.madeAbortable);
  EXPECT_FALSE(w.abortable());
  now += 1;  // 61 seconds
  EXPECT_TRUE(w.sleep());  // abortable now, and the user's Cancel ends the wait
  EXPECT_TRUE(ui.madeAbortable);
  EXPECT_FALSE(ui.waitShown);
  EXPECT_TRUE(w.sleep());  // stays ended and away
  EXPECT_FALSE(ui.waitShown);
}

TEST_F(WaitDlgTest, WrappedCounterRestartsTheCountAndLogThresholdClears) {
  now = 0xFFFFFFF0u;
  WaitDlgParms p("wrap", false);
  p.showAfter = 5;
  p.logAfter = 3;
  WaitDlg w(p, ticks(), sleeper());
  now = 2000;  // wrapped: counted from the counter's zero
  w.sleep();
  EXPECT_EQ(w.parms().logAfter, 3);
  EXPECT_FALSE(ui.waitShown);
  now = 3000;
  w.sleep();
  EXPECT_EQ(w.parms().logAfter, 0);
  now = 5000;
  w.sleep();
  EXPECT_TRUE(ui.waitShown);
}

TEST_F(WaitDlgTest, PassSleepsOnlyWhatIsLeftAndSetMsgReachesTheDisplay) {
  WaitDlgParms p("pass", true);
  p.passLength = 300;
  auto ticking = [this] { return now += 120; };  // each read of the clock costs 120 ms
  WaitDlg w(p, ticking, sleeper());
  w.sleep();
  EXPECT_EQ(slept, std::vector<uint32_t>{180});
  w.setMsg("new text");
  EXPECT_EQ(ui.waitTexts.back(), "new text");
  EXPECT_TRUE(ui.waitShown);
}

TEST(WaitViewTest, QtDisplayFollowsTheWaitAndBlocksClosingTheMainWindow) {
  test::ensureApp();
  QtUi qt;
  UiService* previous = setUi(&qt);
  QWidget main;
  main.show();
  setMainWindow(&main);
  uint32_t now = 0;
  qt.setWaitTicks([&] { return now; });
  {
    WaitDlgParms p("Please wait for the lock.", false);
    p.abortableAfter = 60;
    WaitDlg w(p, [&] { return now; }, [&](uint32_t ms) { now += ms; });
    WaitView* view = qt.waitView();
    ASSERT_NE(view, nullptr);
    auto* cancel = test::child<QPushButton>(view, "cancelButton");
    EXPECT_EQ(cancel->text(), "Terminate");
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(test::child<QLabel>(view, "message")->text(), "Please wait for the lock.");
    test::pressKey(view, Qt::Key_Escape);
    EXPECT_FALSE(qt.waitCancelled());
    EXPECT_FALSE(main.close());  // refused while the wait is up
    now = 1001;
    w.sleep();
    EXPECT_EQ(view->twirler().frameIndex(), 0);
    now = 61000;
    w.sleep();
    EXPECT_TRUE(cancel->isEnabled());
    cancel->click();
    EXPECT_TRUE(w.sleep());
    EXPECT_EQ(qt.waitView(), nullptr);
  }
  EXPECT_TRUE(main.close());
  setMainWindow(nullptr);
  setUi(previous);
}

// The box takes the lines of its text: a short one in the box's own size,
// a longer one (a start watching a run's line, with the computers it
// names) grown to its lines, one taller than the screen scrolling in a box
// as high as the screen allows, its buttons on the screen. Changing the
// text fits the box again.
TEST(WaitViewTest, TheTextIsWholeOrScrollsInABoxTheScreenHolds) {
  test::ensureApp();
  std::string grown;
  for (int i = 0; i < 8; ++i)
    grown += "Looking whether the run on the computer front-desk.example.org still runs. ";
  std::string tall;
  for (int i = 1; i <= 60; ++i) tall += "Paragraph " + std::to_string(i) + " of a long wait.\n\n";
  struct Case {
    const char* name;
    std::string text;
    bool scrolls;
  };
  const Case cases[] = {
      {"short", "Please wait for the lock.", false}, {"grown", grown, false}, {"tall", tall, true}};
  WaitView view(QStringLiteral("Please wait."), true, false);
  const int shortHeight = view.height();
  const QRect work = view.screen()->availableGeometry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.setMessage(QString::fromStdString(c.text));
    auto* message = test::child<QLabel>(&view, "message");
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("messageScroll"));
    auto* cancel = test::child<QPushButton>(&view, "cancelButton");
    auto* help = test::child<QPushButton>(&view, "helpButton");
    EXPECT_LE(view.height(), work.height());
    EXPECT_LE(view.width(), work.width());
    // The buttons lie below the text, within the box.
    const QWidget* text = scroll != nullptr ? static_cast<QWidget*>(scroll) : message;
    for (const QPushButton* b : {cancel, help}) {
      EXPECT_TRUE(view.rect().contains(b->geometry())) << b->objectName().toStdString();
      EXPECT_GE(b->y(), text->geometry().bottom());
    }
    EXPECT_TRUE(view.rect().contains(text->geometry()));
    // Every line of the text: in the box, or in the field that scrolls.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_EQ(scroll != nullptr, c.scrolls);
    if (c.scrolls && scroll != nullptr) {
      EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
      EXPECT_GE(view.height(), work.height() * 3 / 4);
    } else {
      EXPECT_EQ(message->parentWidget(), &view);
    }
    if (std::string(c.name) == "short") EXPECT_EQ(view.height(), shortHeight);
    if (std::string(c.name) == "grown") EXPECT_GT(view.height(), shortHeight);
  }
  // Back to a short text: the box as at first.
  view.setMessage(QStringLiteral("Please wait."));
  EXPECT_EQ(view.findChild<QScrollArea*>(QStringLiteral("messageScroll")), nullptr);
  EXPECT_EQ(view.height(), shortHeight);
}

}  // namespace
}  // namespace vr
