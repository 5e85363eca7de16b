// The list widgets offscreen: keys, clicks, the header and the scroll bar
// reach the logic, and what the logic decides is what shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QItemSelectionModel>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/vrenv.h"
#include "support/scriptedui.h"
#include "support/tempini.h"
#include "ui/lists/vrxlist.h"
#include "ui/uitestutil.h"

namespace vr {
namespace {

// 1000 rows of a name and a number; sortable, marked selection, sizable.
class TaskList : public EZList_Array {
 public:
  // The parent widget owns the list and deletes it, so tests create it with plain new. The width
  // string gives one letter and one character count per column, and 100 is the control id.
  explicit TaskList(QWidget* parent, int rows = 1000)
      : EZList_Array(parent, nullptr, 0, 100, "A12|N6|X10", "Name|Number|Note", "", true), count(rows) {
    // The list takes its time from now, so a test moves time by hand instead of waiting.
    setClock([this] { return now; });
  }
  // Read afresh on each call, so a test can shrink count under a live list without telling it.
  int32_t arrayCount() override { return count; }
  void drawRow(ListHandle h, int, bool) override {
    // 37 and 1000 share no factor, so handles 0 to 999 get 1000 different names in scrambled
    // order. Handle 0 is user1000, handle 1 is user1037, and handle 27 is user1999 because 27 * 37
    // = 999.
    printLeft(0, "user" + std::to_string(1000 + (h * 37) % 1000));
    printLeft(1, std::to_string(h));
    // Odd rows carry format bytes around a word, and the model has to hand the text out without
    // them.
    printLeft(2, h % 2 ? "\x01odd\x01 row" : "even");
  }
  bool isMultiSelect() override { return true; }
  bool isMarkSelect() override { return true; }
  bool columnsSizable() override { return true; }
  std::string profileKey() override { return "TaskListTest"; }
  // Packs handle and button into one number: handle 7 with button 1 is recorded as 71.
  void rowClick(ListHandle h, int button) override { clicks.push_back(h * 10 + button); }
  int count;
  uint32_t now = 5000;
  std::vector<int> clicks;
};

// Shows a 1000-row TaskList in a dialog for each test, with the cursor on row 0 and the focus on
// the list. Its helpers turn row numbers into mouse positions and the selection bag into a vector
// that can be compared.
class ListWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    dialog_ = std::make_unique<QDialog>();
    dialog_->resize(420, 300);
    list_ = new TaskList(dialog_.get());
    list_->setGeometry(10, 10, 400, 280);
    dialog_->show();
    // Row pitch, rows shown and column positions depend on a shown, laid out window, so nothing
    // may measure before this. A failed ASSERT in SetUp also keeps the test body from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    list_->setCursorToFirst(true);
    list_->setFocus();
    QApplication::processEvents();
  }
  // Rows count from 1 here while handles count from 0. The point is the middle of the row in
  // viewport coordinates: row 3 with a pitch of 17 gives y = 2 * 17 + 8 = 42, which hits handle 2.
  QPoint rowPoint(int row) const {
    const int pitch = list_->listLayout().rowPitch(list_->listMetrics());
    return QPoint(20, (row - 1) * pitch + pitch / 2);
  }
  void click(int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, mods, rowPoint(row));
  }
  // Passing false leaves the marks as they are, so this can be called repeatedly between clicks.
  // Passing true clears them once the bag is filled.
  std::vector<int32_t> selection() {
    auto bag = list_->getSelectionBag(false);
    std::vector<int32_t> v;
    for (int32_t i = 0; i < bag->count(); ++i) v.push_back(bag->handleAt(i));
    return v;
  }

  // Declared before dialog_ and so destroyed after it: a list saves its column widths as it goes
  // away, and the temporary ini must still be there.
  test::TempIni ini_;
  std::unique_ptr<QDialog> dialog_;
  // Not owned. It dangles as soon as dialog_ is reset.
  TaskList* list_ = nullptr;
};

TEST_F(ListWidgetTest, ShowsTheLogicsWindow) {
  EXPECT_EQ(list_->objectName(), "VRXLISTBOX");
  ASSERT_GT(list_->rowsShown(), 5);
  EXPECT_EQ(list_->model()->rowCount(), list_->rowsShown());
  EXPECT_EQ(list_->model()->columnCount(), 3);
  // Model rows are window rows counted from 0. With the list at the top, row 2 is handle 2, whose
  // Number column is its own handle.
  EXPECT_EQ(list_->model()->index(2, 1).data().toString(), "2");
  EXPECT_EQ(list_->model()->index(1, 2).data().toString(), "odd row");  // format bytes dropped
  // The stretch column fills the window up to the scroll bar.
  EXPECT_EQ(list_->listLayout().columnsExtent(), list_->insideWidth());
  auto* vbar = test::child<QScrollBar>(list_, "vscroll");
  ASSERT_NE(vbar, nullptr);
  // Without tracking, dragging the thumb leaves the value alone until release.
  EXPECT_FALSE(vbar->hasTracking());
  // The value is the top row, so the largest one puts the last row at the bottom of the window: 15
  // rows shown would give 985.
  EXPECT_EQ(vbar->maximum(), 1000 - list_->rowsShown());
  QSize min;
  list_->getMinSize(&min, 11);
  EXPECT_EQ(min.height(), 8 + list_->listLayout().hdrHeight(list_->listMetrics()) +
                              11 * list_->listLayout().rowPitch(list_->listMetrics()));
}

TEST_F(ListWidgetTest, KeysMoveTheCursorAndBeepAtTheEnd) {
  QTest::keyClick(list_, Qt::Key_Down);
  QTest::keyClick(list_, Qt::Key_Down);
  EXPECT_EQ(list_->getCursor(), 2);
  QTest::keyClick(list_, Qt::Key_End);
  EXPECT_EQ(list_->getCursor(), 999);
  EXPECT_EQ(list_->bottomMostVisibleH(), 999);
  // The clock stands still between these two presses, so the second falls inside the quiet time
  // after the first beep and makes no sound.
  QTest::keyClick(list_, Qt::Key_Down);
  QTest::keyClick(list_, Qt::Key_Down);
  EXPECT_EQ(list_->beepCount(), 1);
  // Moves the clock from 5000 to 6001, far enough for the next beep to sound.
  list_->now += 1001;
  QTest::keyClick(list_, Qt::Key_Down);
  EXPECT_EQ(list_->beepCount(), 2);
  EXPECT_EQ(list_->getCursor(), 999);
  // Qt's own selection never decides.
  EXPECT_TRUE(list_->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(ListWidgetTest, ClicksMarkRows) {
  // Click rows are one above the handles: rows 3, 7 and 9 mark handles 2, 6 and 8.
  click(3);
  click(7, Qt::ControlModifier);
  click(9, Qt::ControlModifier);
  EXPECT_EQ(selection(), (std::vector<int32_t>{2, 6, 8}));
  // A second Ctrl click on a marked row takes its mark away.
  click(7, Qt::ControlModifier);
  EXPECT_EQ(selection(), (std::vector<int32_t>{2, 8}));
  // A plain click drops the earlier marks and sets the anchor at handle 1. The Shift click extends
  // from there to handle 4, and the Ctrl click adds handle 7 without disturbing the range.
  click(2);
  click(5, Qt::ShiftModifier);
  click(8, Qt::ControlModifier);
  EXPECT_EQ(selection(), (std::vector<int32_t>{1, 2, 3, 4, 7}));
  // The bag still holds all five handles, though the marks are cleared. After that the selection
  // falls back to the cursor row, handle 7.
  auto bag = list_->getSelectionBag(true);
  EXPECT_EQ(bag->count(), 5);
  EXPECT_EQ(selection(), (std::vector<int32_t>{7}));  // the cursor alone
  EXPECT_FALSE(list_->clicks.empty());
  EXPECT_EQ(list_->clicks.back(), 71);
}

// Rows of a range vanished under the list: the user is told, nothing is
// returned and nothing stays selected.
TEST_F(ListWidgetTest, LostRangeIsReported) {
  test::ScriptedUi ui;
  // Queued before the bag is asked for, since the error box opens inside that call and needs its
  // answer ready.
  ui.answerBox(1);
  click(2);
  click(6, Qt::ShiftModifier);
  // The marked range is handles 1 to 5, so its far end no longer exists when the list walks it.
  list_->count = 3;  // rows 3 .. 999 deleted
  auto bag = list_->getSelectionBag(false);
  EXPECT_EQ(bag->count(), 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].style, 0u);
  // A find from the end limited to position 0 is a starts-with test; the rest of the message is
  // left open.
  EXPECT_EQ(ui.boxes[0].text.rfind("Error Marking List:", 0), 0u);
  EXPECT_EQ(list_->selectionAnchor(), kNullHandle);
}

TEST_F(ListWidgetTest, WideColumnsScrollSideways) {
  list_->setColWidths("A40|N6|X30");
  // New widths take effect when the next paint lays the columns out. The flag asks for that
  // layout, invalidate asks for the paint, and processEvents runs it before anything is measured.
  list_->listLayout().layoutPending = true;
  list_->invalidate();
  QApplication::processEvents();
  // Saves a picture for viewing when the variable names a file; no check depends on it.
  if (const char* out = std::getenv("VR_LIST_SNAPSHOT")) list_->grab().save(out);
  auto* hbar = test::child<QScrollBar>(list_, "hscroll");
  ASSERT_NE(hbar, nullptr);
  ASSERT_TRUE(list_->horzScrollOn());
  EXPECT_TRUE(hbar->isVisible());
  EXPECT_EQ(hbar->maximum(), list_->listLayout().columnsExtent() - list_->insideWidth());
  QTest::keyClick(list_, Qt::Key_Right);
  const int step = 12 * list_->listMetrics().aveCharWidth();
  // One key press moves 12 average character widths, but never past the end of the bar. With a
  // width of 7 that is 84 pixels, or less if fewer are hidden.
  EXPECT_EQ(list_->horzOffset(), std::min(step, hbar->maximum()));
  EXPECT_EQ(hbar->value(), list_->horzOffset());
  EXPECT_EQ(list_->horizontalScrollBar()->value(), list_->horzOffset());  // Qt's view follows
  QTest::keyClick(list_, Qt::Key_Left);
  EXPECT_EQ(list_->horzOffset(), 0);
}

TEST(ListWidget, DisabledStyle) {
  test::ensureApp();
  QWidget parent;
  // Declared after its parent, so it is destroyed first and leaves the parent's child list. In the
  // other order the parent would try to delete an object on the stack.
  EZList_Array list(&parent, nullptr, VRXListView::kWsDisabled, 7, "A5", "K", "", false);
  EXPECT_FALSE(list.isEnabled());
  EXPECT_EQ(list.controlId(), 7);
  EXPECT_EQ(list.frameShape(), QFrame::Panel);
  EXPECT_EQ(list.frameShadow(), QFrame::Sunken);
}

TEST_F(ListWidgetTest, HeaderClickSortsAndShowsTheTriangle) {
  auto* header = test::child<QHeaderView>(list_, "header");
  ASSERT_NE(header, nullptr);
  const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
  // Taken before the click, as the triangle is detected by the section's picture changing.
  const QImage before = header->grab(section).toImage();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, section.center());
  EXPECT_EQ(list_->sortColumn(), 0);
  EXPECT_EQ(list_->hdrCellState(0), 9);
  QApplication::processEvents();
  EXPECT_NE(header->grab(section).toImage(), before);
  ASSERT_FALSE(list_->sortedHandles().empty());
  // Handle 0 has the smallest name, user1000, so the ascending order starts with it.
  EXPECT_EQ(list_->sortedHandles().front(), 0);
  EXPECT_EQ(list_->topHandle(), 0);
  // The first row shown is the smallest name.
  EXPECT_EQ(list_->model()->index(0, 0).data().toString(), "user1000");
  // A second click on the sorted column reverses the order, and the header state goes from 9 to
  // 11.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, section.center());
  EXPECT_EQ(list_->hdrCellState(0), 11);
  // Descending, and the cursor row (user1000) kept on screen: at the bottom.
  EXPECT_EQ(list_->model()->index(list_->rowsShown() - 1, 0).data().toString(), "user1000");
  // Home brings up the first row of the descending order: handle 27, named user1999.
  QTest::keyClick(list_, Qt::Key_Home);
  EXPECT_EQ(list_->model()->index(0, 0).data().toString(), "user1999");
}

TEST_F(ListWidgetTest, ThumbMovesTheListOnRelease) {
  auto* vbar = test::child<QScrollBar>(list_, "vscroll");
  ASSERT_NE(vbar, nullptr);
  // Plays a thumb drag: while the slider is down, a new position does not change the value.
  // Releasing it turns the position into the value, and the list then moves.
  vbar->setSliderDown(true);
  vbar->setSliderPosition(500);
  EXPECT_EQ(list_->topHandle(), 0);
  vbar->setSliderDown(false);
  EXPECT_EQ(list_->topHandle(), 500);
  EXPECT_EQ(vbar->value(), 500);
  EXPECT_EQ(list_->getCursor(), 0);  // the scroll bar never moves the cursor
  vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(list_->topHandle(), 501);
  vbar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(list_->bottomMostVisibleH(), 999);
  EXPECT_EQ(vbar->value(), vbar->maximum());
  // An angle delta of 120 is one wheel notch, positive for scrolling up. The list moves three
  // rows, so the bottom row goes from 999 to 996.
  QWheelEvent wheel(QPointF(20, 20), list_->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(list_->viewport(), &wheel);
  EXPECT_EQ(list_->bottomMostVisibleH(), 996);
}

TEST_F(ListWidgetTest, SizedColumnReachesTheProfile) {
  auto* header = test::child<QHeaderView>(list_, "header");
  ASSERT_NE(header, nullptr);
  // The divider on the left of column 1 is the right edge of column 0, so dragging it sizes column
  // 0.
  const int divider = list_->listLayout().leftDividerX(1);
  const int y = header->height() / 2;
  QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(divider, y));
  EXPECT_EQ(list_->mouseMode(), 1);
  QTest::mouseMove(header->viewport(), QPoint(divider + 40, y));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(divider + 40, y));
  const int ave = list_->listMetrics().aveCharWidth();
  // Pixels become whole characters by integer division. With an average width of 7, 12 * 7 + 40 =
  // 124 pixels gives 17, stored as A17.
  const std::string want = "A" + std::to_string((12 * ave + 40) / ave) + "|N6|X10";
  EXPECT_EQ(list_->getColWidths(), want);
  QApplication::processEvents();
  EXPECT_EQ(header->sectionSize(0), list_->listLayout().columnPitch(0));
  dialog_->close();
  // Destroys the list as well, so list_ must not be used from here on. What is read next comes
  // from the profile alone.
  dialog_.reset();
  char buf[161];
  vrGetProfile("VRX List ColWidths", "TaskListTest", "", buf, sizeof buf, "VRX.INI");
  EXPECT_EQ(std::string(buf), want);

  // The next list reads it at its first paint.
  QDialog again;
  auto* list = new TaskList(&again);
  // Still the widths given to the constructor, as the profile has not been read yet.
  EXPECT_EQ(list->getColWidths(), "A12|N6|X10");
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_EQ(list->getColWidths(), want);
}

// A list whose subclass makes its own preferences: two lines per row, no
// divider lines, its own row colours.
class TwoLineList : public TaskList {
 public:
  using TaskList::TaskList;
  static constexpr ColorRef kBack = rgb(250, 250, 200);
  static constexpr ColorRef kAltBack = rgb(200, 230, 250);
  // A call from a base constructor would not reach this override, so the list has to ask for its
  // preferences after construction.
  std::unique_ptr<ListPreferences> createListPreferences() override {
    auto p = std::make_unique<ListPreferences>();
    p->linesPerRow = 2;
    p->dividerLines = false;
    p->bkColor = kBack;
    p->altBkColor = kAltBack;
    ++made;
    return p;
  }
  // Counts the calls, so the test can tell that the preferences are made once and then kept.
  int made = 0;
};

TEST_F(ListWidgetTest, SubclassPreferencesShapeTheRows) {
  QDialog dialog;
  dialog.resize(420, 300);
  auto* list = new TwoLineList(&dialog);
  list->setGeometry(10, 10, 400, 280);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  list->setCursorToFirst(true);
  list->setFocus();
  QApplication::processEvents();

  EXPECT_EQ(list->made, 1);
  const QtListMetrics& m = list->listMetrics();
  ASSERT_EQ(list->listLayout().linesPerRow(), 2);
  // Each line takes the text height plus 2. With a text height of 14, two lines give 32, while the
  // fixture's single line with its divider gives 14 + 2 + 1 = 17.
  const int pitch = 2 * (m.textHeight() + 2);  // no divider line
  EXPECT_EQ(list->listLayout().rowPitch(m), pitch);
  EXPECT_EQ(list->verticalHeader()->defaultSectionSize(), pitch);
  // Integer division, so a row cut off at the bottom edge does not count as shown.
  EXPECT_EQ(list->rowsShown(), (list->viewport()->height()) / pitch);
  // The fixture's list, built without an override, keeps one line a row.
  EXPECT_EQ(list_->listLayout().linesPerRow(), 1);
  EXPECT_EQ(list_->listLayout().rowPitch(list_->listMetrics()), list_->listMetrics().textHeight() + 2 + 1);

  // A click on the second line of the second row lands on that row.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, pitch + pitch * 3 / 4));
  EXPECT_EQ(list->getCursor(), 1);
  // The rows are painted in the subclass's colours, alternating.
  const QImage shot = list->viewport()->grab().toImage();
  // Just left of the scroll bar, clear of the short texts, so the sampled pixel is background.
  const int x = list->viewport()->width() - list->vScroll()->width() - 4;
  // The grabbed image can have more pixels than the widget has units on a scaled display, so x is
  // converted to image pixels.
  const QColor first = shot.pixelColor(x * shot.width() / list->viewport()->width(), 2);
  const QColor third = shot.pixelColor(x * shot.width() / list->viewport()->width(), 2 * pitch + 2);
  EXPECT_EQ(first, QColor(redOf(TwoLineList::kAltBack), greenOf(TwoLineList::kAltBack), blueOf(TwoLineList::kAltBack)));
  EXPECT_EQ(third, QColor(redOf(TwoLineList::kAltBack), greenOf(TwoLineList::kAltBack), blueOf(TwoLineList::kAltBack)));
  // The second row holds the cursor after the click, so the fourth stands in for the rows in
  // bkColor.
  const QColor fourth = shot.pixelColor(x * shot.width() / list->viewport()->width(), 3 * pitch + 2);
  EXPECT_EQ(fourth, QColor(redOf(TwoLineList::kBack), greenOf(TwoLineList::kBack), blueOf(TwoLineList::kBack)));
}

// A list under a key of its own.
class KeyedList : public TaskList {
 public:
  // The base is built before key_ is set, so the key is not available to the list during
  // construction.
  KeyedList(QWidget* parent, std::string key) : TaskList(parent), key_(std::move(key)) {}
  std::string profileKey() override { return key_; }

 private:
  std::string key_;
};

// However the list goes away, the widths the user dragged are kept.
TEST_F(ListWidgetTest, SizedColumnsAreKeptHoweverTheListGoes) {
  enum How { kCloseDialog, kDeleteDialog, kDeleteList, kDeleteListAfterReshow };
  struct Case {
    const char* name;
    How how;
  } cases[] = {
      {"DialogClosed", kCloseDialog},
      {"DialogDeleted", kDeleteDialog},
      {"ListDeletedAlone", kDeleteList},
      {"ListDeletedAloneAfterTheDialogWasShownAgain", kDeleteListAfterReshow},
  };
  for (const Case& c : cases) {
    // A separate key per case, so widths saved by an earlier case cannot make a later one pass.
    const std::string key = std::string("Kept ") + c.name;
    auto dialog = std::make_unique<QDialog>();
    dialog->resize(420, 300);
    auto* list = new KeyedList(dialog.get(), key);
    list->setGeometry(10, 10, 400, 280);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get())) << c.name;
    if (c.how == kDeleteListAfterReshow) {
      // Hiding and showing again puts the list through a hide before the drag; widths changed
      // afterwards must still be saved.
      dialog->hide();
      dialog->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get())) << c.name;
    }
    auto* header = test::child<QHeaderView>(list, "header");
    ASSERT_NE(header, nullptr) << c.name;
    const int divider = list->listLayout().leftDividerX(1);
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(divider, y));
    QTest::mouseMove(header->viewport(), QPoint(divider + 40, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(divider + 40, y));
    const int ave = list->listMetrics().aveCharWidth();
    const std::string want = "A" + std::to_string((12 * ave + 40) / ave) + "|N6|X10";
    ASSERT_EQ(list->getColWidths(), want) << c.name;
    switch (c.how) {
      // The dialog and the list stay alive until the end of this pass, so the widths must already
      // be saved by the close.
      case kCloseDialog: dialog->close(); break;
      case kDeleteDialog: dialog.reset(); break;
      case kDeleteList:
      case kDeleteListAfterReshow:
        // Deleting a child takes it out of its parent, so the dialog will not delete it again. The
        // dialog staying visible shows that the list saved the widths by itself, with no close to
        // prompt it.
        delete list;
        EXPECT_TRUE(dialog->isVisible()) << c.name;
        break;
    }
    char buf[161] = {};
    vrGetProfile("VRX List ColWidths", key.c_str(), "", buf, sizeof buf, "VRX.INI");
    EXPECT_EQ(std::string(buf), want) << c.name;
  }
}

}  // namespace
}  // namespace vr
