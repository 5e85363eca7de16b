// The one-month calendar widget offscreen: its size and buttons, keys and
// clicks reaching the core, the commands arriving only through the event
// loop, Tab left to the dialog, and the highlight that follows the focus.
#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "core/vrappstate.h"
#include "dates_fixture.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/dates/vrqcalendar.h"
#include "ui/uitestutil.h"

namespace vr::test {
namespace {

// Drives the calendar widget with synthesized key, mouse and focus events inside a shown parent
// dialog, then reads the result back through its core, its command signal and the pixels it
// paints. Each test starts at 10 February 2026 under product 20. Dates change as soon as an event
// is handled, but commands can only be counted after processEvents, so the tests compare the date
// first and the signal count afterwards. The product id is shared application state and is put
// back when the test ends.
class CalendarWidgetTest : public ::testing::Test {
 protected:
  // The old product id is saved in the initializer list, before the body overwrites it. ensureApp
  // comes before the first QWidget, because Qt needs an application object to create one.
  CalendarWidgetTest() : previousProduct_(appState().currentProductId) {
    ensureApp();
    appState().currentProductId = 20;
    dialog = std::make_unique<QWidget>();
    dialog->resize(400, 300);
    cal = new CCalendar(dialog.get(), QPoint(10, 12), jdn(2026, 2, 10));  // February 2026 starts on Sunday
    dialog->show();
  }
  ~CalendarWidgetTest() override { appState().currentProductId = previousProduct_; }

  // Sends the event straight to the widget, so its handler has run on return and the result does
  // not depend on which window the platform has activated.
  void focus(bool in) {
    QFocusEvent e(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(cal, &e);
  }
  QPoint centreOf(int day) const {
    const DpRect r = cal->core().getRect(day);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  std::unique_ptr<QWidget> dialog;
  CCalendar* cal = nullptr;

 private:
  int previousProduct_;
};

TEST_F(CalendarWidgetTest, SizeUnitAndButtonsComeFromTheSystemFont) {
  const DialogUnits units(QApplication::font());
  // The size is 120 by 90 dialog units, and the product is formed before the division: a base
  // width of 7 gives 7 * 120 / 4 = 210, where dividing first would also lose fractions of other
  // sizes.
  EXPECT_EQ(cal->geometry(), QRect(10, 12, units.baseX() * 120 / 4, units.baseY() * 90 / 8));
  const int w = QFontMetrics(QApplication::font()).averageCharWidth();
  ASSERT_GT(w, 0);
  EXPECT_EQ(cal->core().unit(), w);
  const int xs[4] = {w, 16 * w, 20 * w, 30 * w};
  for (int i = 0; i < 4; ++i) {
    // The loop relies on the four header button ids being consecutive, in the order of xs from
    // left to right.
    CalendarArrowButton* b = cal->button(CAL_MONTH_BACK + i);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->geometry(), QRect(xs[i], w, 20, 20)) << i;
  }
  EXPECT_EQ(cal->focusPolicy(), Qt::StrongFocus);
}

TEST_F(CalendarWidgetTest, InputReachesTheCoreAndCommandsArriveQueued) {
  QSignalSpy spy(cal, &CCalendar::command);
  QTest::keyClick(cal, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(cal->GetCurrentDateObj(), jdn(2027, 2, 10));
  EXPECT_EQ(spy.count(), 0);  // not inside the key handler
  QTest::keyClick(cal, Qt::Key_Left);
  QTest::keyClick(cal, Qt::Key_X);
  // Qt's code for this character is 40, the same number as the Windows code of the down arrow.
  // Passed on untranslated, it would move the day from 9 to 16.
  QTest::keyClick(cal, Qt::Key_ParenLeft);  // not the down arrow
  EXPECT_EQ(cal->GetCurrentDateObj(), jdn(2027, 2, 9));
  QTest::keyClick(cal, Qt::Key_Tab);  // the dialog's
  QCoreApplication::processEvents();
  // Ctrl's own key press also reaches the calendar: 5, none for Tab.
  ASSERT_EQ(spy.count(), 5);
  for (const auto& args : spy) EXPECT_EQ(args.at(0).toUInt(), CAL_CHANGED);

  spy.clear();
  QTest::mouseClick(cal->button(CAL_MONTH_FORWARD), Qt::LeftButton);
  EXPECT_EQ(cal->GetCurrentDateObj(), jdn(2027, 3, 9));
  // This point lies left of and above the cells, so the press posts nothing. The double click
  // below uses it too, which leaves CAL_CHOSEN as its only command.
  QTest::mouseClick(cal, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));  // no cell
  QTest::mouseClick(cal, Qt::LeftButton, Qt::NoModifier, centreOf(20));
  EXPECT_EQ(cal->GetCurrentDateObj(), jdn(2027, 3, 20));
  QTest::mouseDClick(cal, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  QCoreApplication::processEvents();
  std::vector<uint32_t> ids;
  for (const auto& args : spy) ids.push_back(args.at(0).toUInt());
  EXPECT_EQ(ids, (std::vector<uint32_t>{CAL_CHANGED, CAL_CHANGED, CAL_CHOSEN}));

  spy.clear();
  cal->SetCurrentDate(jdn(2024, 2, 29));
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(cal->GetCurrentDateObj(), jdn(2024, 2, 29));
}

TEST_F(CalendarWidgetTest, CurrentDayIsHighlightedOnlyWithTheFocus) {
  const QColor highlight = cal->palette().color(QPalette::Highlight);
  const QColor face = cal->palette().color(QPalette::Button);
  ASSERT_NE(highlight.rgb(), face.rgb());
  const DpRect cur = cal->core().getRect(10);
  const QPoint inside(cur.left + 2, cur.top + 2);
  // Days 10 and 11 of this month share a week row, so cur.top serves for both cells.
  const QPoint otherCell(cal->core().getRect(11).left + 2, cur.top + 2);

  focus(false);
  QImage img = cal->grab().toImage();
  EXPECT_EQ(img.pixelColor(inside).rgb(), face.rgb());
  // The sunken edge: gray on top, white at the bottom.
  EXPECT_EQ(img.pixelColor(cur.left + 2, cur.top).rgb(), QColor(128, 128, 128).rgb());
  // The bottom of a cell is exclusive, so its last painted row is bottom - 1.
  EXPECT_EQ(img.pixelColor(cur.left + 2, cur.bottom - 1).rgb(), QColor(255, 255, 255).rgb());
  // The raised frame: white top left, gray bottom right.
  EXPECT_EQ(img.pixelColor(0, 5).rgb(), QColor(255, 255, 255).rgb());
  EXPECT_EQ(img.pixelColor(cal->width() - 1, 5).rgb(), QColor(128, 128, 128).rgb());

  focus(true);
  EXPECT_TRUE(cal->core().hasFocus());
  img = cal->grab().toImage();
  EXPECT_EQ(img.pixelColor(inside).rgb(), highlight.rgb());
  EXPECT_EQ(img.pixelColor(otherCell).rgb(), face.rgb());
}

}  // namespace
}  // namespace vr::test
