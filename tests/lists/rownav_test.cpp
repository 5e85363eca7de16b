#include "ui/lists/vrrownav.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vr {
namespace {

// Rows 1 .. n in handle order; some may be hidden.
class Rows : public RowNavigator {
 public:
  explicit Rows(int n) : n_(n) {}
  int itemMove(int code, ListHandle h, ListHandle* out) override {
    ++calls;
    if (n_ == 0) return 0;
    switch (code) {
      case kMoveFirst: *out = 1; return 1;
      case kMoveLast: *out = n_; return 1;
      case kMoveNext:
        if (stuck) { *out = h; return 1; }
        if (h >= n_) return 0;
        *out = h + 1;
        return 1;
      case kMovePrev:
        if (h <= 1) return 0;
        *out = h - 1;
        return 1;
      default:
        if (code >= 1 && code <= n_) { *out = code; return 1; }
        return 0;
    }
  }
  bool isHiddenHandle(ListHandle h) override { return hidden.count(h) || hideAll; }
  int thumbVal(ListHandle h) override { return h; }
  void showMessage(const std::string& m) override { messages.push_back(m); }
  void cursorChanged(ListHandle h) override { changes.push_back(h); }
  std::vector<ListHandle> window() const {
    std::vector<ListHandle> w;
    for (int i = 1; i <= rowsShown(); ++i) w.push_back(entry(i));
    return w;
  }
  int n_;
  bool stuck = false;
  bool hideAll = false;
  int calls = 0;
  std::set<ListHandle> hidden;
  std::vector<std::string> messages;
  std::vector<ListHandle> changes;
};

std::vector<ListHandle> span(ListHandle from, ListHandle to, int size) {
  std::vector<ListHandle> v;
  for (ListHandle h = from; h <= to; ++h) v.push_back(h);
  while (static_cast<int>(v.size()) < size) v.push_back(kNullHandle);
  return v;
}

TEST(RowNavigator, FillBufferModes) {
  struct Case {
    ListHandle handle;
    int mode;
    ListHandle first, last;
    int loaded;
    ListHandle above, below;
  };
  const Case cases[] = {
      {3, 2, 1, 10, 10, kNullHandle, 11},   // only two rows above the 3rd
      {98, 2, 92, 100, 9, 91, kNullHandle},  // the list ends early: 10th place empty
      {50, 2, 45, 54, 10, 44, 55},
      {50, 0, 50, 59, 10, 49, 60},
      {50, 1, 41, 50, 10, 40, 51},
      {1, 1, 1, 10, 10, kNullHandle, 11},   // nothing above: filled downward
      {100, 0, 100, 100, 1, 99, kNullHandle},
  };
  for (const Case& c : cases) {
    Rows r(100);
    r.setRowsShown(10);
    r.fillBuffer(c.handle, c.mode);
    EXPECT_EQ(r.window(), span(c.first, c.last, 10)) << c.handle << " mode " << c.mode;
    EXPECT_EQ(r.rowsLoaded(), c.loaded) << c.handle;
    EXPECT_EQ(r.entry(0), c.above) << c.handle;
    EXPECT_EQ(r.entry(11), c.below) << c.handle;
  }
}

TEST(RowNavigator, BandParityFollowsScrolling) {
  Rows r(100);
  r.setRowsShown(10);
  r.fillBuffer(7, 0);
  EXPECT_EQ(r.bandParity(), 1);
  ASSERT_EQ(r.scroll_buffer(1), 1);
  EXPECT_EQ(r.topHandle(), 8);
  EXPECT_EQ(r.bandParity(), 0);
  ASSERT_EQ(r.scroll_buffer(0), 1);
  EXPECT_EQ(r.bandParity(), 1);
  r.fillBuffer(91, 0);
  EXPECT_EQ(r.scroll_buffer(1), 0);  // nothing below 100
  EXPECT_EQ(r.bandParity(), 1);
}

TEST(RowNavigator, EmptyListAndTinyWindows) {
  Rows empty(0);
  empty.setRowsShown(10);
  empty.reload(kNullHandle, kNullHandle, true);
  EXPECT_EQ(empty.getCursor(), -1);
  EXPECT_EQ(empty.rowsLoaded(), 0);
  EXPECT_EQ(empty.window(), span(1, 0, 10));

  Rows r(5);
  r.setRowsShown(0);
  r.fillBuffer(2, 2);
  EXPECT_EQ(r.rowsLoaded(), 0);
  EXPECT_EQ(r.handleRowNo(2), 0);
}

TEST(RowNavigator, HiddenRowsAreSkipped) {
  Rows r(20);
  r.hidden = {1, 2, 5, 6, 7, 20};
  r.setRowsShown(5);
  r.reload(kNullHandle, kNullHandle, false);
  EXPECT_EQ(r.window(), (std::vector<ListHandle>{3, 4, 8, 9, 10}));
  EXPECT_EQ(r.getCursor(), 3);
  EXPECT_EQ(r.entry(0), kNullHandle);  // 1 and 2 are hidden
  ListHandle x;
  ASSERT_TRUE(r.itemMove0(kMoveLast, kNullHandle, &x));
  EXPECT_EQ(x, 19);
  EXPECT_EQ(r.wriggle(19), 18);
  r.setCursor(6, true);  // a hidden row gives its neighbour
  EXPECT_EQ(r.getCursor(), 8);
}

TEST(RowNavigator, RecursionGuardsStopNavigationForGood) {
  {
    Rows r(50);
    r.setRowsShown(5);
    r.stuck = true;  // the next row of a row is itself
    r.fillBuffer(1, 0);
    EXPECT_EQ(r.rowsLoaded(), 1);
    ASSERT_EQ(r.messages, (std::vector<std::string>{"ListBox Recursion Error (2) - Operation Aborted."}));
    EXPECT_TRUE(r.navigationFailed());
    r.stuck = false;
    const int calls = r.calls;
    ListHandle x;
    EXPECT_EQ(r.itemMove0(kMoveFirst, kNullHandle, &x), 0);
    r.fillBuffer(3, 2);
    EXPECT_EQ(r.calls, calls);  // the subclass is not asked again
    EXPECT_EQ(r.messages.size(), 1u);
  }
  {
    Rows r(200000);
    r.setRowsShown(5);
    r.hideAll = true;
    ListHandle x;
    EXPECT_EQ(r.itemMove0(kMoveFirst, kNullHandle, &x), 0);
    ASSERT_EQ(r.messages, (std::vector<std::string>{"ListBox Recursion Error (1) - Operation Aborted."}));
    EXPECT_EQ(r.itemMove0(kMoveFirst, kNullHandle, &x), 0);
    EXPECT_EQ(r.messages.size(), 1u);
  }
}

TEST(RowNavigator, NormalizeAndSetCursor) {
  Rows r(100);
  r.setRowsShown(10);
  r.reload(kNullHandle, kNullHandle, false);
  EXPECT_EQ(r.changes, (std::vector<ListHandle>{1}));
  EXPECT_EQ(r.normalize(4), 4);  // on screen: no scroll, row number 4
  EXPECT_EQ(r.topHandle(), 1);
  EXPECT_EQ(r.normalize(40), 0);  // below: it becomes the bottom row
  EXPECT_EQ(r.window(), span(31, 40, 10));
  EXPECT_EQ(r.normalize(5), 0);  // above: it becomes the top row
  EXPECT_EQ(r.topHandle(), 5);
  EXPECT_EQ(r.getCursor(), 5);
  r.setCursor(80, false);  // without the scroll flag the window stays
  EXPECT_EQ(r.topHandle(), 5);
  EXPECT_EQ(r.getCursor(), 80);
  r.setCursor(80, true);
  EXPECT_EQ(r.window(), span(71, 80, 10));
  EXPECT_EQ(r.changes, (std::vector<ListHandle>{1, 4, 40, 5, 80}));
}

TEST(RowNavigator, DeleteAndInsertProtocol) {
  Rows r(30);
  r.setRowsShown(5);
  r.reload(10, 12, false);
  // Delete the top row (array positions: later rows move down by one).
  RowNavigator::DeleteRecord d = r.preDelete_array(10);
  EXPECT_TRUE(d.bufferTouched);
  EXPECT_EQ(d.newTop, 10);     // row 11 moves into place 10
  EXPECT_EQ(d.newCursor, 11);  // the cursor row 12 becomes 11
  r.n_ = 29;
  r.postDelete_array(d, true);
  EXPECT_EQ(r.window(), span(10, 14, 5));
  EXPECT_EQ(r.getCursor(), 11);
  // Delete the cursor row: its next row takes the cursor.
  d = r.preDelete_array(11);
  EXPECT_EQ(d.newCursor, 11);
  // A row off screen: the buffer is refilled all the same.
  d = r.preDelete_static(25);
  EXPECT_FALSE(d.bufferTouched);
  // Insert before the top: top and cursor move with their rows.
  const auto ins = r.preInsert_array(3, 3);
  r.n_ = 30;
  r.postInsert_array(ins, 3, false, false);
  EXPECT_EQ(r.topHandle(), 11);
  EXPECT_EQ(r.getCursor(), 12);
  r.postInsert_array(ins, 20, true, true);
  EXPECT_EQ(r.getCursor(), 20);
  EXPECT_EQ(r.handleRowNo(20), 5);
}

}  // namespace
}  // namespace vr
