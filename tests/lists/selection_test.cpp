#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lists/listfixture.h"

namespace vr {
namespace {

using test::TestList;

std::vector<int32_t> bagOf(const HandleBag& b) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < b.count(); ++i) v.push_back(b.handleAt(i));
  return v;
}

TEST(ListSelection, MarkedModelClicks) {
  struct Step {
    int row;
    bool shift, ctrl;
    std::vector<int> selected;
  };
  const std::vector<std::vector<Step>> scripts = {
      {{3, false, false, {3}},
       {7, false, true, {3, 7}},
       {9, false, true, {3, 7, 9}},
       {7, false, true, {3, 9}},
       {1, false, false, {1}}},
      {{2, false, false, {2}},
       {5, true, false, {2, 3, 4, 5}},
       {8, false, true, {2, 3, 4, 5, 8}},
       {4, false, true, {2, 3, 5, 8}}},
  };
  for (const auto& script : scripts) {
    TestList list(100);
    list.setCursorToFirst(true);
    for (const Step& s : script) {
      list.click(s.row, s.shift, s.ctrl);
      EXPECT_EQ(list.selectedRows(), s.selected) << "row " << s.row;
    }
  }
}

TEST(ListSelection, RangeModelKeys) {
  TestList list(100, 1);
  list.setCursorToFirst(true);
  list.click(4);
  for (int i = 0; i < 3; ++i) list.onKeyDown(ListKey::kDown, true, false);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{4, 5, 6, 7}));
  list.onKeyDown(ListKey::kUp, false, false);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{6}));
  // Ctrl with Space marks nothing in the range model.
  list.onKeyDown(ListKey::kSpace, false, true);
  EXPECT_EQ(list.selectionBag().count(), 0);
}

TEST(ListSelection, MarkedModelKeys) {
  TestList list(100);
  list.setCursorToFirst(true);
  list.onKeyDown(ListKey::kDown, false, true);  // Ctrl-Down: the old row stays marked
  list.onKeyDown(ListKey::kDown, false, true);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{1}));
  list.onKeyDown(ListKey::kSpace, false, true);  // Ctrl-Space toggles the cursor row
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{1, 3}));
  list.onKeyDown(ListKey::kSpace, false, true);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{1}));
  list.onKeyDown(ListKey::kDown, false, false);  // a plain move clears the marks
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{4}));
}

TEST(ListSelection, SelectionBags) {
  {  // marks 9 and 3: ascending, and the clear flag clears them
    TestList list(100);
    list.setCursorToFirst(true);
    list.click(10);
    list.click(4, false, true);
    auto bag = list.getSelectionBag(true);
    EXPECT_EQ(bagOf(*bag), (std::vector<int32_t>{3, 9}));
    EXPECT_EQ(list.selectedRows(), (std::vector<int>{4}));  // the cursor alone again
  }
  {  // the single model: always empty
    TestList list(100, 0);
    list.setCursorToFirst(true);
    list.click(3, true);
    EXPECT_EQ(list.getSelectionBag(false)->count(), 0);
    EXPECT_EQ(list.selectedRows(), (std::vector<int>{3}));
  }
  {  // a range and marks together; without the clear flag they stay
    TestList list(100);
    list.setCursorToFirst(true);
    list.click(2);
    list.click(3, false, true);
    list.click(6);
    list.click(8, true);
    auto bag = list.getSelectionBag(false);
    EXPECT_EQ(bagOf(*bag), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(list.selectedRows(), (std::vector<int>{6, 7, 8}));
  }
  {  // a row of the range vanished: the message, an empty set, nothing selected
    TestList list(100);
    list.setCursorToFirst(true);
    list.click(2);
    list.click(6, true);
    list.gone.insert(4);
    auto bag = list.getSelectionBag(false);
    EXPECT_EQ(bag->count(), 0);
    ASSERT_EQ(list.messages.size(), 1u);
    EXPECT_EQ(list.messages[0],
              "Error Marking List:\n\nOne or more items not found -- they may have been deleted.\n"
              "All selections have been cleared.");
    EXPECT_EQ(list.selectionAnchor(), kNullHandle);
  }
  {  // the same in a Ctrl move: a plain beep, the marks cleared
    TestList list(100);
    list.setCursorToFirst(true);
    list.click(2);
    list.click(6, true);
    list.gone.insert(4);
    list.click(8, false, true);
    EXPECT_EQ(list.beeps, (std::vector<int>{0}));
    EXPECT_EQ(list.selectedRows(), (std::vector<int>{6, 8}));  // old cursor and the clicked row
  }
}

TEST(ListInput, BeepsAtTheEndsAtMostOnceASecond) {
  TestList list(12);
  list.setCursorToFirst(true);
  list.onKeyDown(ListKey::kEnd, false, false);
  EXPECT_EQ(list.getCursor(), 11);
  list.onKeyDown(ListKey::kDown, false, false);
  EXPECT_EQ(list.beeps.size(), 1u);
  list.now += 500;
  list.onKeyDown(ListKey::kDown, false, false);
  list.now += 500;
  list.onKeyDown(ListKey::kDown, false, false);  // exactly 1000 ms: still quiet
  EXPECT_EQ(list.beeps.size(), 1u);
  list.now += 1;
  list.onKeyDown(ListKey::kDown, false, false);
  EXPECT_EQ(list.beeps.size(), 2u);
  list.onKeyDown(ListKey::kPageDown, false, false);  // another kind beeps at once
  EXPECT_EQ(list.beeps.size(), 3u);
  list.onKeyDown(ListKey::kUp, false, false);  // a move ends the run
  list.onKeyDown(ListKey::kDown, false, false);
  list.onKeyDown(ListKey::kDown, false, false);
  EXPECT_EQ(list.beeps.size(), 4u);
  EXPECT_EQ(list.getCursor(), 11);
}

TEST(ListInput, PagesAndLines) {
  TestList list(25);
  list.setCursorToFirst(true);
  list.onKeyDown(ListKey::kPageDown, false, false);
  EXPECT_EQ(list.topHandle(), 10);
  EXPECT_EQ(list.getCursor(), 10);
  list.onKeyDown(ListKey::kPageDown, false, false);
  EXPECT_EQ(list.topHandle(), 20);
  list.onKeyDown(ListKey::kPageDown, false, false);
  EXPECT_EQ(list.beeps.size(), 1u);  // the last page
  list.onKeyDown(ListKey::kPageUp, false, false);
  EXPECT_EQ(list.getCursor(), 19);
  EXPECT_EQ(list.bottomMostVisibleH(), 19);
  list.onKeyDown(ListKey::kHome, false, false);
  list.onKeyDown(ListKey::kUp, false, false);
  EXPECT_EQ(list.beeps.size(), 2u);
  for (int i = 0; i < 10; ++i) list.onKeyDown(ListKey::kDown, false, false);
  EXPECT_EQ(list.getCursor(), 10);  // the row below the window: one-row scroll
  EXPECT_EQ(list.topHandle(), 1);
  // Scroll-bar moves leave the cursor.
  list.onVScroll(kSbPageDown, 0);
  EXPECT_EQ(list.topHandle(), 11);
  EXPECT_EQ(list.getCursor(), 10);
  list.onKeyDown(ListKey::kDown, false, false);  // off screen: brought back
  EXPECT_EQ(list.getCursor(), 11);
  EXPECT_EQ(list.handleRowNo(11), 1);
}

TEST(ListInput, WheelSteps) {
  const struct {
    int delta;
    int top;
  } cases[] = {{-120, 53}, {-360, 53}, {-480, 54}, {-59, 50}, {-60, 53}, {120, 47}, {480, 46}};
  for (const auto& c : cases) {
    TestList list(200);
    list.reload(50, 50, false);
    list.onMouseWheel(c.delta);
    EXPECT_EQ(list.topHandle(), c.top) << c.delta;
    EXPECT_EQ(list.getCursor(), 50) << c.delta;
  }
}

TEST(ListInput, ThumbKeepsItsEndsForTheTrueEnds) {
  TestList list(1000);
  list.scale = 100;  // a coarse scale: thumb 0 .. 9
  list.reload(kNullHandle, kNullHandle, false);
  EXPECT_EQ(list.thumbMin(), 0);
  EXPECT_EQ(list.thumbMax(), 9);
  EXPECT_EQ(list.thumbPos(), 0);
  list.onVScroll(kSbLineDown, 0);  // top row 1: value 0, but rows lie above
  EXPECT_EQ(list.thumbPos(), 1);
  list.reload(985, 985, false);  // value 9, but rows lie below
  EXPECT_EQ(list.thumbPos(), 8);
  list.onVScroll(kSbBottom, 0);
  EXPECT_EQ(list.thumbPos(), 9);

  TestList exact(1000);
  exact.reload(kNullHandle, kNullHandle, false);
  EXPECT_EQ(exact.thumbMax(), 990);
  exact.onVScroll(kSbThumbTrack, 500);  // dragging moves nothing
  EXPECT_EQ(exact.topHandle(), 0);
  exact.onVScroll(kSbThumbPosition, 500);
  EXPECT_EQ(exact.topHandle(), 500);
  exact.onVScroll(kSbThumbPosition, 990);  // the maximum: the last row at the bottom
  EXPECT_EQ(exact.bottomMostVisibleH(), 999);
  EXPECT_EQ(exact.rowsLoaded(), 10);
  exact.onVScroll(kSbThumbPosition, 0);
  EXPECT_EQ(exact.topHandle(), 0);
  exact.onVScroll(kSbThumbPosition, 5000);  // no such row
  EXPECT_EQ(exact.beeps.size(), 1u);
  EXPECT_EQ(exact.getCursor(), 0);  // scroll-bar moves never move the cursor
}

TEST(ListInput, ClicksDoubleClicksAndHeaderClicks) {
  TestList list(100);
  list.setCursorToFirst(true);
  list.click(3, false, false, 1);
  EXPECT_EQ(list.events, (std::vector<std::string>{"click 2 1 1"}));
  list.events.clear();
  // A double click: the second press reports it, its release no click.
  list.onButtonDown(list.colX(0), list.rowY(3), 1, true, false, false);
  list.onButtonUp(list.colX(0), list.rowY(3), false, false);
  EXPECT_EQ(list.events, (std::vector<std::string>{"dbl 2 1"}));
  list.events.clear();
  // Pressed on one row, released on another: no click, the cursor dragged.
  list.onButtonDown(list.colX(0), list.rowY(5), 1, false, false, false);
  list.onMouseMove(list.colX(0), list.rowY(7), false);
  list.onButtonUp(list.colX(0), list.rowY(7), false, false);
  EXPECT_TRUE(list.events.empty());
  EXPECT_EQ(list.getCursor(), 6);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{5, 6, 7}));
  // The header: press and release on the same column.
  list.onButtonDown(list.colX(2), 5, 1, false, false, false);
  list.onButtonUp(list.colX(2), 5, false, false);
  list.onButtonDown(list.colX(0), 5, 1, false, false, false);
  list.onButtonUp(list.colX(1), 5, false, false);
  EXPECT_EQ(list.events, (std::vector<std::string>{"header 2"}));
  list.active = false;
  list.click(2);
  EXPECT_EQ(list.events.size(), 1u);
}

// Holding the mouse above or below the rows while dragging extends the range
// by a row at each tick of the drag timer.
TEST(ListInput, DragOutsideTheRowsScrolls) {
  TestList list(100);
  list.reload(20, 20, false);
  list.onButtonDown(list.colX(0), list.rowY(2), 1, false, false, false);
  EXPECT_EQ(list.getCursor(), 21);
  list.onMouseMove(list.colX(0), 3, false);  // over the header
  list.onTimer(false);
  list.onTimer(false);
  EXPECT_EQ(list.getCursor(), 19);
  EXPECT_EQ(list.topHandle(), 19);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{1, 2, 3}));
  list.onMouseMove(list.colX(0), 1000, false);  // below the rows
  for (int i = 0; i < 12; ++i) list.onTimer(false);
  EXPECT_EQ(list.getCursor(), 31);
  EXPECT_EQ(list.bottomMostVisibleH(), 31);
  list.onButtonUp(list.colX(0), 1000, false, false);
  EXPECT_EQ(list.mouseMode(), 0);
  const int top = list.topHandle();
  list.onTimer(false);  // no drag: nothing
  EXPECT_EQ(list.topHandle(), top);
  auto bag = list.getSelectionBag(false);
  EXPECT_EQ(bag->count(), 31 - 21 + 1);
  EXPECT_EQ(bag->handleAt(0), 21);
}

TEST(ListInput, ColumnSizingSnapsToUnits) {
  TestList list(100);
  list.sizable = true;
  const int divider = list.listLayout().leftDividerX(1);
  EXPECT_EQ(list.listLayout().columnWidth(0), 60);
  list.onButtonDown(divider + 1, 5, 1, false, false, false);
  EXPECT_EQ(list.mouseMode(), 1);
  list.onMouseMove(divider + 31, 5, false);
  EXPECT_EQ(list.sizerBarX(), divider + 31);
  list.onButtonUp(divider + 31, 5, false, false);
  EXPECT_EQ(list.listLayout().getColWidths(), "A15|A10|A10");  // 90 / 6
  list.ensureLayout();
  EXPECT_EQ(list.listLayout().columnWidth(0), 90);
  list.onButtonDown(list.listLayout().leftDividerX(1), 5, 1, false, false, false);
  list.onButtonUp(list.listLayout().leftDividerX(1) + 5, 5, false, false);  // less than a unit
  EXPECT_EQ(list.listLayout().getColWidths(), "A15|A10|A10");
  list.sizable = false;  // without sizing the press is a header press
  list.onButtonDown(list.listLayout().leftDividerX(1), 5, 1, false, false, false);
  EXPECT_EQ(list.mouseMode(), 6);
}

}  // namespace
}  // namespace vr
