// The multi-month picker's windows offscreen: clicks mapped to text
// positions, the messages before and after each change, keys, Escape to the
// parent, a held arrow button under recorded timers, tool tips, painting of
// today's and a holiday's colours, and the views made by name.
#include <QApplication>
#include <QImage>
#include <QTest>

#include "core/vrenv.h"
#include "dates_fixture.h"
#include "ui/controls/vrviewfactory.h"
#include "ui/dates/vrqmultipicker.h"
#include "ui/uitestutil.h"

namespace vr::test {
namespace {

// Takes the place of the picker's timers and runs none: a test fires a tick itself with onTimer,
// and the lists show what the picker asked for.
class RecordedTimers : public MultiPickerTimers {
 public:
  void start(int id, int periodMs) override { starts.emplace_back(id, periodMs); }
  void stop(int id) override { stops.push_back(id); }
  std::vector<std::pair<int, int>> starts;
  std::vector<int> stops;
};

class Owner : public DatePickerWndOwner {
 public:
  void datePickerMessage(uint32_t msg, int wParam, int32_t lParam) override {
    messages.push_back({msg, wParam, lParam});
  }
  struct Message {
    uint32_t msg;
    int wParam;
    int32_t lParam;
    bool operator==(const Message&) const = default;
  };
  std::vector<Message> messages;
};

class MultiPickerWidgetTest : public DataFolderTest {
 protected:
  MultiPickerWidgetTest() {
    ensureApp();
    // Fixes the day the picker takes as today, so titles and colours do not depend on the clock;
    // the destructor lifts it again.
    setWorkingDate(true, 2015, 6, 0, 10);  // Wednesday 06/10/2015
    parent = std::make_unique<QWidget>();
    parent->resize(900, 600);
    // Owned by the parent widget, so this pointer is not deleted here.
    w = new DatePickerWnd(parent.get());
    w->setOwner(&owner);
    w->setTimers(&timers);
    int h = QFontMetrics(w->monthFont()).height();
    monthW = 24 * QFontMetrics(w->monthFont()).averageCharWidth();
    // A month is 24 average characters wide and eight and a half lines high, cut to whole pixels;
    // with these sizes the picker below gets exactly three months in one row.
    monthH = 17 * h / 2;
    w->setGeometry(0, 0, 3 * monthW, monthH);
    w->initialize(3 * monthW, monthH, 40, nullptr);
    parent->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
  }
  ~MultiPickerWidgetTest() override {
    // Destroys the picker while owner and timers, which it points to, still exist; in the members'
    // own order of destruction parent would go after them.
    parent.reset();
    setWorkingDate(false, 0, 0, 0, 0);
  }
  // Clicks the middle of day d's last digit in month block k.
  void clickDay(int k, int day, bool twice = false) {
    const std::string& text = w->month(k).text;
    char cell[8];
    std::snprintf(cell, sizeof cell, "%3d", day);
    // The search starts after the header line, 21 characters and a line break. The padded cell
    // keeps day 1 from matching inside 10 or 21.
    const size_t at = text.find(cell, 23);
    ASSERT_NE(at, std::string::npos);
    // at + 2 is the cell's last digit; a quarter of a character in and half a line down, the point
    // lies inside the digit, not on an edge between two positions.
    const QPoint p = w->monthBlock(k)->pointOf(static_cast<int>(at) + 2) +
                     QPoint(w->charWidth() / 4, w->lineHeight() / 2);
    if (twice) {
      QTest::mouseDClick(w->monthBlock(k), Qt::LeftButton, Qt::NoModifier, p);
    } else {
      QTest::mouseClick(w->monthBlock(k), Qt::LeftButton, Qt::NoModifier, p);
    }
    QApplication::processEvents();  // the posted select-at-caret
    QApplication::processEvents();  // the posted change message
  }

  std::unique_ptr<QWidget> parent;
  DatePickerWnd* w = nullptr;
  Owner owner;
  RecordedTimers timers;
  int monthW = 0, monthH = 0;
};

TEST_F(MultiPickerWidgetTest, StartsOnTodayInThreeMonths) {
  EXPECT_EQ(w->columns(), 3);
  EXPECT_EQ(w->rows(), 1);
  EXPECT_EQ(w->selectedJulian(), jdn(2015, 6, 10));
  EXPECT_EQ(w->titleLabel(0)->text(), "May 2015");
  EXPECT_EQ(w->titleLabel(2)->text(), "July 2015");
  // QRect::right() is the last pixel inside, so one is added to get the edge.
  EXPECT_EQ(w->arrowButton(MP_NEXT_YEAR)->geometry().right() + 1, 3 * monthW);
}

TEST_F(MultiPickerWidgetTest, ClickSendsBeforeAndPostsAfter) {
  clickDay(2, 17);
  EXPECT_EQ(w->selectedJulian(), jdn(2015, 7, 17));
  ASSERT_EQ(owner.messages.size(), 2u);
  // The message before the change carries the old day and the one after it the new; 40 is the id
  // given to initialize.
  EXPECT_EQ(owner.messages[0], (Owner::Message{MP_DATE_CHANGING, 40, jdn(2015, 6, 10)}));
  EXPECT_EQ(owner.messages[1], (Owner::Message{MP_DATE_CHANGED, 40, jdn(2015, 7, 17)}));

  owner.messages.clear();
  pressKey(w, Qt::Key_Right);
  ASSERT_EQ(owner.messages.size(), 1u);  // the second one is posted
  EXPECT_EQ(owner.messages[0], (Owner::Message{MP_DATE_CHANGING, 40, jdn(2015, 7, 17)}));
  QApplication::processEvents();
  ASSERT_EQ(owner.messages.size(), 2u);
  EXPECT_EQ(owner.messages[1], (Owner::Message{MP_DATE_CHANGED, 40, jdn(2015, 7, 18)}));
}

// Painted months have no drag selection: a press picks its day, and moving
// with the button held and releasing elsewhere changes nothing more.
TEST_F(MultiPickerWidgetTest, DraggingAcrossDaysSelectsOnlyThePressedDay) {
  MultiPickerMonthBlock* block = w->monthBlock(1);
  const std::string& text = w->month(1).text;
  auto centre = [&](int day) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "%3d", day);
    const int at = static_cast<int>(text.find(cell, 23)) + 2;
    return block->pointOf(at) + QPoint(w->charWidth() / 4, w->lineHeight() / 2);
  };
  QTest::mousePress(block, Qt::LeftButton, Qt::NoModifier, centre(5));
  // A move names no button as its cause, but the buttons held say the left one is down, which
  // makes it a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(centre(20)), QPointF(block->mapToGlobal(centre(20))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(block, &move);
  QTest::mouseRelease(block, Qt::LeftButton, Qt::NoModifier, centre(20));
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(w->selectedJulian(), jdn(2015, 6, 5));
  // Day 5 has a single digit, so a selection of one character shows that the move did not widen
  // it.
  EXPECT_EQ(w->month(1).selEnd - w->month(1).selStart, 1);
  EXPECT_EQ(owner.messages.size(), 2u);
}

TEST_F(MultiPickerWidgetTest, KeysScrollAndEscapeGoesToTheParent) {
  pressKey(w, Qt::Key_PageDown);
  EXPECT_EQ(w->titleLabel(1)->text(), "June 2016");
  pressKey(w, Qt::Key_Period);
  EXPECT_EQ(w->titleLabel(1)->text(), "July 2016");
  // Page Down went on by a year and the period key by a month; neither moves the selected day, and
  // Home returns to the month of today.
  EXPECT_EQ(w->selectedJulian(), jdn(2015, 6, 10));
  pressKey(w, Qt::Key_Home);
  EXPECT_EQ(w->titleLabel(1)->text(), "June 2015");

  class EscapeSpy : public QObject {
   public:
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ++count;
      return false;
    }
    int count = 0;
  } spy;
  parent->installEventFilter(&spy);
  pressKey(w, Qt::Key_Escape);
  QApplication::processEvents();
  parent->removeEventFilter(&spy);
  EXPECT_EQ(spy.count, 1);
}

TEST_F(MultiPickerWidgetTest, HeldArrowButtonUsesTheTimers) {
  MultiPickerArrowButton* next = w->arrowButton(MP_NEXT_MONTH);
  EXPECT_EQ(next->toolTip(), "Next Month");
  EXPECT_EQ(w->arrowButton(MP_PREV_YEAR)->toolTip(), "Previous Year");
  QTest::mousePress(next, Qt::LeftButton);
  ASSERT_EQ(timers.starts.size(), 1u);
  EXPECT_EQ(timers.starts[0], std::make_pair(3, 10));
  // The first tick steps a month and so does the second, which brings June to August and the
  // period to 100.
  w->onTimer(3);
  w->onTimer(3);
  EXPECT_EQ(timers.starts.back(), std::make_pair(3, 100));
  EXPECT_EQ(w->titleLabel(1)->text(), "August 2015");
  QTest::mouseRelease(next, Qt::LeftButton);
  // With the button up, a further tick takes no step, and the timer is stopped once.
  w->onTimer(3);
  EXPECT_EQ(timers.stops, std::vector<int>{3});
  EXPECT_EQ(w->titleLabel(1)->text(), "August 2015");
  EXPECT_EQ(w->selectedJulian(), jdn(2015, 6, 10));

  // A double click counts as two presses.
  timers.starts.clear();
  MultiPickerArrowButton* b = w->arrowButton(MP_PREV_YEAR);
  const QPointF at(b->width() / 2.0, b->height() / 2.0);
  // Qt sends MouseButtonDblClick in place of the second press. If the button listened to presses
  // alone, quick clicking would lose a step and only one start would be recorded.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, b->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(b, &e);
  }
  EXPECT_EQ(timers.starts, (std::vector<std::pair<int, int>>{{4, 10}, {4, 10}}));
}

// Today is painted blue and a selected day in the highlight colour.
TEST_F(MultiPickerWidgetTest, PaintsTodayInBlue) {
  // A selected day is painted in the highlight colour, which would hide the blue.
  clickDay(2, 1);  // move the selection away from today
  const QImage img = w->monthBlock(1)->grab().toImage();
  bool blue = false;
  for (int y = 0; y < img.height() && !blue; ++y) {
    for (int x = 0; x < img.width() && !blue; ++x) blue = img.pixelColor(x, y) == QColor(0, 0, 200);
  }
  EXPECT_TRUE(blue);
  // May does not contain today, so not one pixel of it may have that exact blue.
  const QImage other = w->monthBlock(0)->grab().toImage();
  for (int y = 0; y < other.height(); ++y) {
    for (int x = 0; x < other.width(); ++x) ASSERT_NE(other.pixelColor(x, y), QColor(0, 0, 200));
  }
}

TEST(MultiPickerViews, CreatedByName) {
  ensureApp();
  registerMultiPickerViews();
  std::unique_ptr<QWidget> view(createView("DatePickerView", nullptr));
  ASSERT_NE(view, nullptr);
  auto* v = dynamic_cast<DatePickerView*>(view.get());
  ASSERT_NE(v, nullptr);
  v->resize(600, 400);
  v->show();
  // No initialize call is made here: by the time the view is shown it has set itself up.
  EXPECT_TRUE(v->initialized());
  EXPECT_EQ(v->baseId(), 1);
  // How many months fit depends on the font, so only a minimum is checked.
  EXPECT_GE(v->shownMonths(), 1);
  std::unique_ptr<QWidget> wnd(createView("DatePickerWnd", nullptr));
  EXPECT_NE(dynamic_cast<DatePickerWnd*>(wnd.get()), nullptr);
}

}  // namespace
}  // namespace vr::test
