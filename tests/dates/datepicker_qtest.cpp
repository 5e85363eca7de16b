// The date picker widget offscreen: a 2 x 2 picker driven through QTest
// (click, drag, Ctrl-drag, arrows, a held button under recorded timers), its
// painting read back from grab(), tool tips, and the view made by name.
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QToolTip>
#include <map>
#include <set>

#include "core/vrdate.h"
#include "core/vrenv.h"
#include "dates_fixture.h"
#include "ui/controls/vrviewfactory.h"
#include "ui/dates/vrqdatepicker.h"
#include "ui/uitestutil.h"

namespace vr::test {
namespace {

// Records which timer ids run and with what period; nothing fires by itself. A test plays a tick
// by calling core().onTimer(), so no waiting is needed.
class RecordedTimers : public PickerTimers {
 public:
  void start(int id, int periodMs) override { running[id] = periodMs; }
  void stop(int id) override { running.erase(id); }
  std::map<int, int> running;
};

class Owner : public DatePickerOwner {
 public:
  // The answer matters for DPN_MARKED, where 1 makes the picker show the date as marked. Changed
  // dates are kept in order of arrival, so a test can also see that a key changed nothing.
  int datePickerNotify(const DatePickerNotify& n) override {
    codes.push_back(n.code);
    if (n.code == DPN_SELCHANGE) changes.push_back(n.date);
    if (n.code == DPN_MARKED) return marked.count(n.date) != 0 ? 1 : 0;
    return 0;
  }
  std::vector<uint32_t> codes;
  std::vector<int32_t> changes;
  std::set<int32_t> marked;
};

class DatePickerWidgetTest : public ::testing::Test {
 protected:
  DatePickerWidgetTest() {
    // Qt needs the application object before a widget can exist, and the working date is set
    // before the picker is made so that its today is June 10 from the beginning.
    ensureApp();
    setWorkingDate(true, 2015, 6, 0, 10);  // Wednesday 06/10/2015
    w = std::make_unique<DatePicker_Wnd>(nullptr, 77);
    w->setTimers(&timers);
    w->core().notifyWnd = &owner;
    owner.marked.insert(jdn(2015, 6, 19));
    w->resize(w->setRowCol(2, 2));
    w->show();
    // An ASSERT would not compile here: it returns from the function, which a constructor does not
    // allow in that form.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  ~DatePickerWidgetTest() override {
    w.reset();
    setWorkingDate(false, 0, 0, 0, 0);
  }
  DatePicker_Core& core() { return w->core(); }
  QPoint pointOf(int32_t date) {
    DayLocation where;
    core().locateDay(date, &where, false);
    EXPECT_GE(where.month, 0);
    return cellRect(where.month, where.cell).center();
  }
  // Turns a month index and a cell number into widget coordinates. Months run row by row: in the 2
  // x 2 grid month 3 is one width right and one height down. Week rows begin at rowRects[1], so
  // cell 9 lies in rowRects[2], column 2. cols must not be 0.
  QRect cellRect(int month, int cell) {
    const int ox = (month % core().cols) * core().monthWidth();
    const int oy = (month / core().cols) * core().monthHeight();
    const DpRect& row = core().rowRects[static_cast<size_t>(cell / 7 + 1)];
    const DpRect c = core().cellRects[static_cast<size_t>(cell % 7)].moved(row.left + ox, row.top + oy);
    return QRect(c.left, c.top, c.width(), c.height());
  }
  QRect cellOf(int32_t date) {
    DayLocation where;
    core().locateDay(date, &where, false);
    return cellRect(where.month, where.cell);
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& m : core().months) out.emplace_back(m->title);
    return out;
  }
  // Sorted, so that the tests do not depend on the order in which the picker holds its entries.
  std::vector<int32_t> selected() {
    std::vector<int32_t> out;
    for (const auto& e : core().selection.entries()) out.push_back(e.date);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Counts exact matches, so blended edge pixels of text are left out. right() and bottom() of a
  // QRect still belong to it, hence <= in both loops.
  static int countColor(const QImage& img, const QRect& r, QColor c) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) n += img.pixelColor(x, y).rgb() == c.rgb() ? 1 : 0;
    }
    return n;
  }
  // QTest::mouseMove() takes no buttons or modifiers, so the event is built by hand. A move has no
  // button of its own; the left one is passed as held, which makes it a drag.
  void moveTo(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton, mods);
    QApplication::sendEvent(w.get(), &move);
  }

  // The picker holds pointers to timers and owner, so they are declared before it: members are
  // destroyed in reverse order.
  RecordedTimers timers;
  Owner owner;
  std::unique_ptr<DatePicker_Wnd> w;
};

TEST_F(DatePickerWidgetTest, ClickDragAndCtrlDrag) {
  // Four months centre today's month in the second place.
  EXPECT_EQ(titles(), (std::vector<std::string>{"May 2015", "June 2015", "July 2015", "August 2015"}));
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, pointOf(jdn(2015, 6, 12)));
  EXPECT_EQ(selected(), std::vector<int32_t>{jdn(2015, 6, 12)});
  // Drag from the 15th to the 18th.
  QTest::mousePress(w.get(), Qt::LeftButton, Qt::NoModifier, pointOf(jdn(2015, 6, 15)));
  // One jump, with no event over the 16th and 17th: the picker has to fill the range from the
  // pressed day by itself.
  moveTo(pointOf(jdn(2015, 6, 18)));
  QTest::mouseRelease(w.get(), Qt::LeftButton, Qt::NoModifier, pointOf(jdn(2015, 6, 18)));
  EXPECT_EQ(selected(), (std::vector<int32_t>{jdn(2015, 6, 15), jdn(2015, 6, 16), jdn(2015, 6, 17), jdn(2015, 6, 18)}));
  // Ctrl-drag from a selected day takes days out.
  QTest::mousePress(w.get(), Qt::LeftButton, Qt::ControlModifier, pointOf(jdn(2015, 6, 18)));
  moveTo(pointOf(jdn(2015, 6, 17)), Qt::ControlModifier);
  QTest::mouseRelease(w.get(), Qt::LeftButton, Qt::ControlModifier, pointOf(jdn(2015, 6, 17)));
  EXPECT_EQ(selected(), (std::vector<int32_t>{jdn(2015, 6, 15), jdn(2015, 6, 16)}));
  // Ctrl-click adds a day.
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ControlModifier, pointOf(jdn(2015, 7, 2)));
  EXPECT_EQ(selected(), (std::vector<int32_t>{jdn(2015, 6, 15), jdn(2015, 6, 16), jdn(2015, 7, 2)}));
}

TEST_F(DatePickerWidgetTest, ArrowKeysAndAHeldButton) {
  core().singleSelect = true;
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, pointOf(jdn(2015, 6, 1)));
  // One day left of June 1 is May 31, in the month before; Down then adds a week and reaches June
  // 7.
  QTest::keyClick(w.get(), Qt::Key_Left);
  EXPECT_EQ(titles().front(), "May 2015");
  EXPECT_EQ(core().curDate, jdn(2015, 5, 31));
  QTest::keyClick(w.get(), Qt::Key_Left, Qt::ShiftModifier);  // nothing
  EXPECT_EQ(core().curDate, jdn(2015, 5, 31));
  QTest::keyClick(w.get(), Qt::Key_Down);
  EXPECT_EQ(core().curDate, jdn(2015, 6, 7));
  // One entry per real change: Shift+Left added none.
  EXPECT_EQ(owner.changes, (std::vector<int32_t>{jdn(2015, 6, 1), jdn(2015, 5, 31), jdn(2015, 6, 7)}));
  QTest::keyClick(w.get(), Qt::Key_Home);
  EXPECT_EQ(core().curDate, jdn(2015, 6, 10));

  // The next-month button of the top-right month, held.
  const QPoint next(core().monthWidth() + core().nextMonthRect.left + 4, core().nextMonthRect.top + 4);
  const std::string first = titles().front();
  // The press itself moves the months and starts timer 10 as a first delay of 500 ms. Its tick
  // hands over to timer 11, which repeats at 125 ms until the release stops it.
  QTest::mousePress(w.get(), Qt::LeftButton, Qt::NoModifier, next);
  EXPECT_EQ(timers.running, (std::map<int, int>{{10, 500}}));
  const std::string afterPress = titles().front();
  EXPECT_NE(afterPress, first);
  core().onTimer(10);
  EXPECT_EQ(timers.running, (std::map<int, int>{{11, 125}}));
  core().onTimer(11);
  EXPECT_NE(titles().front(), afterPress);
  QTest::mouseRelease(w.get(), Qt::LeftButton, Qt::NoModifier, next);
  EXPECT_TRUE(timers.running.empty());
}

TEST_F(DatePickerWidgetTest, PaintingShowsSelectionMarkedTodayAndNeighbours) {
  const QPalette pal = w->palette();
  core().selectOnly(jdn(2015, 6, 12), false);
  // Called directly, so the painting does not depend on whether the offscreen window really gets
  // the focus.
  core().onSetFocus();
  QImage img = w->grab().toImage();
  // The selected day in the highlight colour while focused.
  EXPECT_GT(countColor(img, cellOf(jdn(2015, 6, 12)), pal.color(QPalette::Highlight)), 100);
  // Without the focus, the button face.
  core().onKillFocus();
  img = w->grab().toImage();
  EXPECT_EQ(countColor(img, cellOf(jdn(2015, 6, 12)), pal.color(QPalette::Highlight)), 0);
  EXPECT_GT(countColor(img, cellOf(jdn(2015, 6, 12)), pal.color(QPalette::Button)), 100);
  // The marked day has red text; a plain day has none.
  EXPECT_GT(countColor(img, cellOf(jdn(2015, 6, 19)), QColor(255, 0, 0)), 0);
  EXPECT_EQ(countColor(img, cellOf(jdn(2015, 6, 18)), QColor(255, 0, 0)), 0);
  // Today's blue frame: the cell's corners.
  const QRect today = cellOf(jdn(2015, 6, 10));
  EXPECT_EQ(img.pixelColor(today.topLeft()).rgb(), QColor(0, 0, 255).rgb());
  EXPECT_EQ(img.pixelColor(today.bottomRight()).rgb(), QColor(0, 0, 255).rgb());
  EXPECT_EQ(countColor(img, cellOf(jdn(2015, 6, 11)), QColor(0, 0, 255)), 0);
  // A dimmed neighbour day (April 26 before May 1st) is drawn in the button
  // face, never in the text colour; a day of the month the other way round.
  const QRect may31 = cellRect(0, 0);
  // May 1, 2015 is a Friday and the weeks begin on Sunday, so cell 0 of the first month holds
  // April 26, not a day of May. If the layout differed, the colour checks below would mean
  // nothing, hence the ASSERT.
  ASSERT_EQ(core().months[0]->day(0)->dateNum, jdn(2015, 4, 26));
  EXPECT_GT(countColor(img, may31, pal.color(QPalette::Button)), 0);
  EXPECT_EQ(countColor(img, may31, pal.color(QPalette::Text)), 0);
  EXPECT_GT(countColor(img, cellOf(jdn(2015, 6, 11)), pal.color(QPalette::Text)), 0);
  // The previous-year arrow: two triangles, tips one pixel high pointing left.
  const DpRect& b = core().prevYearRect;
  const int cx = (b.left + b.right - 1) / 2;
  const int cy = (b.top + b.bottom - 1) / 2;
  // Counting columns from the tip, column k reaches k pixels above the middle, so column 3 is
  // black at cy - 3. Column 4 begins the second triangle and is one pixel high again, which leaves
  // cy - 1 clear.
  const int tip = cx - 4;
  EXPECT_EQ(img.pixelColor(tip, cy).rgb(), QColor(Qt::black).rgb());
  EXPECT_NE(img.pixelColor(tip, cy - 1).rgb(), QColor(Qt::black).rgb());
  EXPECT_EQ(img.pixelColor(tip + 3, cy - 3).rgb(), QColor(Qt::black).rgb());
  EXPECT_EQ(img.pixelColor(tip + 4, cy).rgb(), QColor(Qt::black).rgb());  // the second tip
  EXPECT_NE(img.pixelColor(tip + 4, cy - 1).rgb(), QColor(Qt::black).rgb());
}

TEST_F(DatePickerWidgetTest, ToolTipsNameTheButtonsOnlyWhileMonthsExist) {
  const DpRect& py = core().prevYearRect;
  QHelpEvent help(QEvent::ToolTip, QPoint(py.left + 3, py.top + 3), w->mapToGlobal(QPoint(py.left + 3, py.top + 3)));
  EXPECT_TRUE(QApplication::sendEvent(w.get(), &help));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Previous Year"));
  QToolTip::hideText();
  const DpRect& nm = core().nextMonthRect;
  // Button rectangles are relative to one month, so the top-right month needs monthWidth() added.
  EXPECT_EQ(w->toolTipTextAt(QPoint(core().monthWidth() + nm.left + 2, nm.top + 2)), QStringLiteral("Next Month"));
  EXPECT_EQ(w->toolTipTextAt(QPoint(nm.left + 2, nm.top + 2)), QString());  // not the top-right month
  w->setRowCol(0, 0);
  EXPECT_EQ(w->toolTipTextAt(QPoint(py.left + 3, py.top + 3)), QString());
  QHelpEvent again(QEvent::ToolTip, QPoint(py.left + 3, py.top + 3), w->mapToGlobal(QPoint(py.left + 3, py.top + 3)));
  QApplication::sendEvent(w.get(), &again);
  // Qt creates events as accepted, so false means that the picker ignored this one explicitly.
  EXPECT_FALSE(again.isAccepted());
}

TEST(DatePickerViewTest, MadeByNameFitsWholeMonthsCentred) {
  ensureApp();
  // The name has to be registered before createView() can find it; an unknown name gives a null
  // pointer.
  registerDatePickerView();
  std::unique_ptr<QWidget> view(createView("DatePicker_View", nullptr));
  ASSERT_NE(view, nullptr);
  auto* v = qobject_cast<DatePicker_View*>(view.get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(createView("NoSuchView", nullptr), nullptr);
  DatePicker_Wnd* p = v->picker();
  EXPECT_EQ(p->controlId(), DatePicker_View::kPickerId);
  EXPECT_TRUE(p->core().singleSelect);
  EXPECT_EQ(p->core().notifyWnd, nullptr);
  const int mw = p->core().monthWidth();
  const int mh = p->core().monthHeight();
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v));
  v->resize(2 * mw + 4 + 30, mh + 4 + 10);
  EXPECT_EQ(p->core().cols, 2);
  EXPECT_EQ(p->core().rows, 1);
  // The spare width of 30 is halved to x = 15. The spare height is not: the picker starts at -2,
  // ends at mh + 2 and leaves 12 pixel rows free below.
  EXPECT_EQ(p->geometry(), QRect(15, -2, 2 * mw + 4, mh + 4));
  v->resize(2 * mw + 4 + 31, mh + 4 + 10);  // wider by less than a month: only the centring moves
  EXPECT_EQ(p->core().cols, 2);
  // 31 / 2 is 15 in whole numbers, so x stays the same.
  EXPECT_EQ(p->geometry().x(), 15);
  QImage img = v->grab().toImage();
  const QColor face = v->palette().color(QPalette::Button);
  EXPECT_EQ(img.pixelColor(3, 20).rgb(), face.rgb());               // left strip
  EXPECT_EQ(img.pixelColor(img.width() - 3, 20).rgb(), face.rgb());  // right strip
  EXPECT_EQ(img.pixelColor(40, img.height() - 3).rgb(), face.rgb());  // below
  // Smaller than one month: no months, a picker of its edge alone.
  v->resize(mw - 1, mh);
  EXPECT_EQ(p->core().cols, 0);
  EXPECT_EQ(p->size(), QSize(4, 4));
  img = v->grab().toImage();
  EXPECT_EQ(img.pixelColor(mw / 2, mh / 2).rgb(), face.rgb());
  // The focus given to the view goes to the picker.
  v->activateWindow();
  v->setFocus();
  // Activation and focus changes may arrive as events, so these are processed before the focus is
  // read.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), p);
}

}  // namespace
}  // namespace vr::test
