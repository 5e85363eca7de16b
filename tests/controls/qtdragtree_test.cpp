// The drag-and-drop tree's drops and scrolling, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include "support/scriptedui.h"
#include "ui/controls/vrdragtree.h"
#include "ui/uitestutil.h"

namespace vr {
namespace {

// Plays whole drags on the tree by calling beginDrag, dragMove, onTimer and endDrag in the order a
// mouse would cause them, so that no real pointer or clock is needed. This subclass counts the
// drops that pass the rules and then lets the base class carry them out, so the tests can check
// both the count and the resulting tree. Refusals show up as message boxes caught by the scripted
// interface.
struct CountingTree : DragDropTree {
  int drops = 0;
  void dropItem(QTreeWidgetItem* t, QTreeWidgetItem* d) override {
    ++drops;
    DragDropTree::dropItem(t, d);
  }
};

QPoint at(QTreeWidget& t, QTreeWidgetItem* item) { return t.visualItemRect(item).center(); }

TEST(DragDropTree, DropRulesAndCopies) {
  test::ensureApp();
  test::ScriptedUi ui;
  CountingTree tree;
  tree.resize(200, 300);
  auto* root = new QTreeWidgetItem(&tree, QStringList{"root"});
  auto* a = new QTreeWidgetItem(root, QStringList{"a"});
  auto* a1 = new QTreeWidgetItem(a, QStringList{"a1"});
  auto* b = new QTreeWidgetItem(root, QStringList{"b"});
  tree.expandAll();
  tree.show();
  EXPECT_FALSE(tree.beginDrag(root));  // root items stay
  const struct {
    QTreeWidgetItem* target;
    const char* message;
  } refused[] = {{a, "An item can't be dropped onto itself."},
                 {root, "An item can't be dropped onto its parent."},
                 {a1, "An item can't be dropped onto one of its children."}};
  for (const auto& r : refused) {
    // The answer has to be queued before endDrag, which raises the box.
    ui.answerBox(1);
    ASSERT_TRUE(tree.beginDrag(a));
    tree.endDrag(at(tree, r.target), false);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text, r.message);
  }
  EXPECT_EQ(tree.drops, 0);
  // Onto its parent with Alt on a tree that copies: a copy is dropped.
  tree.copyAllowed = true;
  ASSERT_TRUE(tree.beginDrag(a));
  tree.endDrag(at(tree, root), true);
  EXPECT_EQ(tree.drops, 1);
  EXPECT_TRUE(tree.copyDrop);
  // The root had a and b; the copy of a makes three, and a itself stays.
  EXPECT_EQ(root->childCount(), 3);
  ASSERT_TRUE(tree.beginDrag(b));
  tree.endDrag(at(tree, a), false);
  // Without Alt the same tree moves the item, so b itself now hangs under a.
  EXPECT_EQ(b->parent(), a);
}

TEST(DragDropTree, ScrollsUpNearTheTopUntilItReachesIt) {
  test::ensureApp();
  DragDropTree tree;
  tree.resize(200, 120);
  auto* root = new QTreeWidgetItem(&tree, QStringList{"root"});
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < 50; ++i) {
    auto* it = new QTreeWidgetItem(root, QStringList{QString::number(i)});
    if (i == 10) first = it;
  }
  tree.expandAll();
  tree.show();
  tree.scrollToItem(first, QAbstractItemView::PositionAtTop);
  const int start = tree.verticalScrollBar()->value();
  ASSERT_GT(start, 0);
  tree.scrollZone = 16;
  ASSERT_TRUE(tree.beginDrag(first));
  // A y of 10 lies within the scroll zone of 16 at the top, which starts the timer.
  tree.dragMove(QPoint(20, 10));
  EXPECT_TRUE(tree.timerRunning());
  int ticks = 0;
  // The limit ends the loop if the timer never stops.
  while (tree.timerRunning() && ticks < 1000) {
    tree.onTimer();
    ++ticks;
  }
  EXPECT_EQ(tree.verticalScrollBar()->value(), 0);
  // Each tick scrolls one step, and one more finds the bar at 0 and stops the timer.
  EXPECT_EQ(ticks, start + 1);
  tree.endDrag(QPoint(-50, -50), false);
}

}  // namespace
}  // namespace vr
