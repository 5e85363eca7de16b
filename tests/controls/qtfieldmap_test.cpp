// The field-mapping dialog and the transparent radio button, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include "ui/controls/vrshareddlg.h"
#include "ui/uitestutil.h"

namespace vr {
namespace {

// A dialog background in a colour no style uses; records what it repaints.
class Backdrop : public QWidget {
 public:
  // Adds up every region painted since the test last emptied it, so it shows what a single focus
  // change caused.
  QRegion painted;

 protected:
  void paintEvent(QPaintEvent* ev) override {
    painted += ev->region();
    QPainter(this).fillRect(rect(), QColor(200, 0, 0));
  }
};

TEST(QtTransparentRadio, ShowsTheBackgroundAndRepaintsAroundItselfOnFocus) {
  test::ensureApp();
  Backdrop back;
  back.resize(300, 200);
  auto* a = new TransparentRadio(QStringLiteral("&Remind me"), &back);
  auto* b = new TransparentRadio(QStringLiteral("&Never"), &back);
  a->setGeometry(40, 40, 200, 24);
  b->setGeometry(40, 100, 200, 24);
  back.show();
  // The radio buttons can only get the focus in an active window.
  QApplication::setActiveWindow(&back);
  QCoreApplication::processEvents();

  // The button's empty right part shows the dialog's colour.
  const QImage shot = back.grab().toImage();
  EXPECT_EQ(shot.pixelColor(a->geometry().right() - 2, a->geometry().center().y()), QColor(200, 0, 0));

  // Starts with no focus anywhere, so the first round has a button gaining it and none losing it.
  if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
  for (int round = 0; round < 2; ++round) {
    TransparentRadio* to = round == 0 ? a : b;
    TransparentRadio* from = round == 0 ? b : a;
    // Paints still waiting from earlier steps are worked off first, or they would count as caused
    // by the focus change.
    QCoreApplication::processEvents();
    back.painted = QRegion();
    to->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(to->hasFocus());
    // Both the button gaining focus and the one losing it get their
    // surroundings repainted, 3 pixels beyond their rectangles.
    for (TransparentRadio* r : {to, from}) {
      if (round == 0 && r == from) continue;  // b had no focus to lose
      const QRect around = r->geometry().adjusted(-3, -3, 3, 3);
      // The whole rectangle must be covered, not just touched. For the first button, at 40, 40 and
      // 200 by 24, that is 206 by 30 pixels from 37, 37.
      EXPECT_EQ(back.painted.intersected(around), QRegion(around)) << round;
    }
  }
}

// A double click as the window system delivers it.
void doubleClick(QWidget* w, QPoint at) {
  const QPointF p(at), g(w->mapToGlobal(at));
  // The second press arrives as the double-click event itself, so there is only one plain press.
  // The button state is set for the two downs and empty for the releases.
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                         QEvent::MouseButtonRelease}) {
    const bool down = t != QEvent::MouseButtonRelease;
    QMouseEvent ev(t, p, g, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
  }
}

// Opens the dialog with 30 rows in both lists, enough to scroll, and three default names. Lists
// are loaded from one string with the entries separated by a bar.
class QtFieldMap : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    dlg = std::make_unique<FieldMapDlg>(defaults, 30);
    dlg->resize(400, 200);
    std::string src, cur;
    for (int i = 0; i < 30; ++i) {
      src += (i ? "|" : "") + std::string("Src") + std::to_string(i);
      // Row 4 differs from the default "City" in case only, which the editor test uses to check
      // how it finds the current entry.
      cur += (i ? "|" : "") + std::string(i == 4 ? "city" : "Name");
    }
    dlg->loadList(dlg->sourceList(), src);
    dlg->loadList(dlg->mapList(), cur);
    dlg->show();
    QCoreApplication::processEvents();
  }
  // The list scrolls by whole items, so the bar's value is the index of the top row.
  int top(QListWidget* l) { return l->verticalScrollBar()->value(); }

  std::string defaults = "Name|Address|City";
  std::unique_ptr<FieldMapDlg> dlg;
};

TEST_F(QtFieldMap, ListsKeepTheSameSelectionAndTopRow) {
  QListWidget* src = test::child<QListWidget>(dlg.get(), "1434");
  QListWidget* map = test::child<QListWidget>(dlg.get(), "1435");
  ASSERT_TRUE(src && map);
  EXPECT_EQ(test::child<QLabel>(dlg.get(), "1433")->text(), "Veltrano Fields:");
  // The scroll positions 9 and 4 used below must be reachable, or the bar would cut them short.
  ASSERT_GT(map->verticalScrollBar()->maximum(), 10);
  src->setCurrentRow(7);
  EXPECT_EQ(map->currentRow(), 7);
  map->setCurrentRow(2);
  EXPECT_EQ(src->currentRow(), 2);
  // Scrolling is checked in both directions, like the selection above, since either list can lead.
  src->verticalScrollBar()->setValue(9);
  EXPECT_EQ(top(map), 9);
  map->verticalScrollBar()->setValue(4);
  EXPECT_EQ(top(src), 4);
  dlg->setCurSel(12);
  EXPECT_EQ(src->currentRow(), 12);
  EXPECT_EQ(top(src), top(map));
}

TEST_F(QtFieldMap, EditorOffersTheDefaultsAndCommitsWhenTheListScrolls) {
  QListWidget* map = dlg->mapList();
  map->setCurrentRow(4);
  // Item views get their mouse events through the viewport, and item rectangles are in its
  // coordinates.
  doubleClick(map->viewport(), map->visualItemRect(map->item(4)).center());
  QComboBox* ed = test::child<QComboBox>(dlg.get(), "1437");
  ASSERT_NE(ed, nullptr);
  // An empty entry comes first, followed by the three defaults.
  ASSERT_EQ(ed->count(), 4);
  EXPECT_EQ(ed->itemText(0), "");
  EXPECT_EQ(ed->itemText(3), "City");
  EXPECT_EQ(ed->currentIndex(), 3);  // the row's "city"
  EXPECT_GE(ed->geometry().height(), map->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  ed->setCurrentIndex(2);
  // Scrolling would leave the editor over the wrong row, so it closes and writes "Address" to row
  // 4 first.
  map->verticalScrollBar()->setValue(3);
  EXPECT_EQ(dlg->editor(), nullptr);
  EXPECT_EQ(test::child<QComboBox>(dlg.get(), "1437"), nullptr);
  EXPECT_EQ(map->item(4)->text(), "Address");
  EXPECT_EQ(map->currentRow(), 4);
  EXPECT_EQ(top(dlg->sourceList()), 3);

  // A cancelled edit leaves the row alone; a row outside does nothing.
  dlg->beginEdit(5);
  EXPECT_EQ(dlg->sourceList()->currentRow(), 5);
  dlg->editor()->setCurrentIndex(0);
  // Passing true cancels: the empty choice is dropped and the row keeps "Name".
  dlg->endEdit(true);
  EXPECT_EQ(map->item(5)->text(), "Name");
  // Rows run from 0 to 29, so 30 is the first one outside.
  dlg->beginEdit(30);
  EXPECT_EQ(dlg->editor(), nullptr);
}

TEST_F(QtFieldMap, DefaultRestoresTheDefaultRows) {
  dlg->sourceList()->setCurrentRow(1);
  test::child<QPushButton>(dlg.get(), "1436")->click();
  // The defaults replace the whole list, so 30 rows shrink to three, while the selected row 1
  // still exists and stays selected.
  EXPECT_EQ(dlg->mapping(), (std::vector<std::string>{"Name", "Address", "City"}));
  EXPECT_EQ(dlg->mapList()->currentRow(), 1);
}

}  // namespace
}  // namespace vr
