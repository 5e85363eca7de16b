// The wait box: its delays on a fake clock with the scripted service, and its
// Qt face.
#include "data/vrwaitdlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "support/scriptedui.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrqtui.h"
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

}  // namespace
}  // namespace vr
