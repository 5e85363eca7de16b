#include "ui/lists/vrezlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vrenv.h"
#include "lists/listfakes.h"
#include "support/tempini.h"

namespace vr {
namespace {

using test::FakeMetrics;

// Rows of text cells in memory; 10 rows shown.
class ArrayList : public EZListArrayCore {
 public:
  ArrayList(const std::string& widths, const std::string& titles, std::vector<std::vector<std::string>> data,
            bool sortable = true, bool paint = true)
      : EZListArrayCore(widths, titles, "", sortable), rows(std::move(data)) {
    setMetrics(&metrics);
    setClientSize(400, 8 + 16 + 10 * 16);
    if (paint) prepareDraw();
  }
  int32_t arrayCount() override { return static_cast<int32_t>(rows.size()); }
  void drawRow(ListHandle h, int, bool) override {
    ++draws;
    if (isCollectingSortKeys()) ++keyDraws;
    const auto& r = rows[static_cast<size_t>(h)];
    for (size_t c = 0; c < r.size(); ++c) {
      if (r[c] == "#graphic") {
        printGraphic(static_cast<int>(c), 0);
      } else {
        printLeft(static_cast<int>(c), r[c]);
      }
    }
  }
  bool columnsSizable() override { return sizable; }
  std::string profileKey() override { return key; }
  // The handles in display order.
  std::vector<ListHandle> order() {
    std::vector<ListHandle> out;
    ListHandle h;
    if (!itemMove(kMoveFirst, kNullHandle, &h)) return out;
    out.push_back(h);
    while (itemMove(kMoveNext, h, &h)) out.push_back(h);
    return out;
  }
  std::vector<std::string> column(int c) {
    std::vector<std::string> out;
    for (ListHandle h : order()) out.push_back(rows[static_cast<size_t>(h)][static_cast<size_t>(c)]);
    return out;
  }

  FakeMetrics metrics;
  std::vector<std::vector<std::string>> rows;
  int draws = 0;
  int keyDraws = 0;
  bool sizable = true;
  std::string key = "TaskList";
};

using Strings = std::vector<std::string>;

TEST(EZListArray, SortKeysByColumnLetter) {
  struct Case {
    const char* widths;
    Strings keys;
    Strings sorted;
  };
  const Case cases[] = {
      {"A10", {"cherry", "apple", "Banana"}, {"apple", "Banana", "cherry"}},
      {"D10", {"1/5/2009", "12/25/2008", "n/a"}, {"n/a", "12/25/2008", "1/5/2009"}},
      {"N6", {"10", "9.5", "-3", "nan", "1e2"}, {"-3", "nan", "9.5", "10", "1e2"}},
      {"T6", {"\x01" "b", "a\x05" "z", "A"}, {"A", "a\x05" "z", "\x01" "b"}},  // format bytes dropped
  };
  for (const Case& c : cases) {
    std::vector<Strings> rows;
    for (const auto& k : c.keys) rows.push_back({k});
    ArrayList list(c.widths, "Key", rows);
    list.sortData(0);
    EXPECT_EQ(list.sortColumn(), 0) << c.widths;
    EXPECT_EQ(list.column(0), c.sorted) << c.widths;
  }
  {  // keys are cut to 100 characters: equal there, array order
    const std::string k(100, 'k');
    ArrayList cut("A9", "Key", {{k + "b"}, {k + "a"}, {"j"}});
    cut.sortData(0);
    EXPECT_EQ(cut.order(), (std::vector<ListHandle>{2, 0, 1}));
  }
  // Letters that sort nothing, one row, a "~" title and graphics.
  ArrayList q("Q5|A5|A5|A5", "Q|{~0}|~~2|G", {{"b", "x", "x", "#graphic"}, {"a", "y", "y", "y"}});
  for (int col : {0, 1, 2, 3}) {
    q.sortData(col);
    EXPECT_EQ(q.sortColumn(), -1) << col;
  }
  EXPECT_FALSE(q.isColumnSortable(1));
  EXPECT_FALSE(q.isColumnSortable(3));  // a graphic was printed there once
  ArrayList one("A5", "K", {{"x"}});
  one.sortData(0);
  EXPECT_EQ(one.sortColumn(), -1);
  EXPECT_EQ(one.hdrCellState(0), 7);
}

TEST(EZListArray, TiesKeepThePreviousOrder) {
  ArrayList list("A5|A5", "First|Second",
                 {{"c", "x"}, {"a", "y"}, {"b", "x"}, {"d", "y"}, {"e", "x"}});
  list.sortData(1);  // a fresh list: equal keys in array order
  EXPECT_EQ(list.order(), (std::vector<ListHandle>{0, 2, 4, 1, 3}));
  list.sortData(0);
  list.sortData(1);  // equal keys in the first column's order
  EXPECT_EQ(list.order(), (std::vector<ListHandle>{2, 0, 4, 1, 3}));
}

// Rows added since the last sort have no previous position. They go behind
// the rows that have one; compared "equal" to every row instead, the order
// would not be a strict weak order and std::sort could read out of bounds.
TEST(EZListArray, RowsNewSinceTheLastSortKeepAStrictWeakOrder) {
  std::vector<int32_t> previous = {2, 0, 1};
  std::vector<EZListArrayCore::SortItem> items;
  for (uint32_t h = 0; h < 6; ++h) {
    EZListArrayCore::SortItem it;
    it.handle = h;
    it.keyText = "same";
    it.previousPositions = &previous;
    it.previousCount = 3;
    items.push_back(it);
  }
  const auto less = [](const auto& a, const auto& b) { return EZListArrayCore::qsortCompare(&a, &b) < 0; };
  for (const auto& a : items) {
    EXPECT_FALSE(less(a, a));
    for (const auto& b : items) {
      EXPECT_FALSE(less(a, b) && less(b, a));
      for (const auto& c : items) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c));
        }
        const bool eqAB = !less(a, b) && !less(b, a);
        const bool eqBC = !less(b, c) && !less(c, b);
        const bool eqAC = !less(a, c) && !less(c, a);
        if (eqAB && eqBC) {
          EXPECT_TRUE(eqAC) << a.handle << " " << b.handle << " " << c.handle;
        }
      }
    }
  }
  // Through the list: 40 rows of equal keys, sorted, then 40 more and a reload.
  std::vector<Strings> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({i % 2 ? "k" : "K", std::to_string(39 - i)});
  ArrayList list("A5|N5", "Key|Num", rows);
  list.sortData(1);
  list.sortData(0);
  for (int i = 0; i < 40; ++i) list.rows.push_back({"k", "0"});
  list.reload(kNullHandle, kNullHandle, false);
  const auto order = list.order();
  ASSERT_EQ(order.size(), 80u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], 39 - i);
  for (int i = 40; i < 80; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(EZListArray, HeaderClicksAndDescendingNavigation) {
  std::vector<Strings> rows;
  for (int i = 0; i < 30; ++i) rows.push_back({std::to_string(100 + (i * 7) % 30), "x"});
  ArrayList list("N5|~5", "Num|~0", rows);
  list.columnHeaderClick(0);
  EXPECT_EQ(list.keyDraws, 30);
  EXPECT_EQ(list.hdrCellState(0), 9);
  EXPECT_EQ(list.hdrCellState(1), 3);
  EXPECT_EQ(list.column(0).front(), "100");
  list.columnHeaderClick(0);
  EXPECT_EQ(list.hdrCellState(0), 11);
  EXPECT_EQ(list.column(0).front(), "129");
  list.columnHeaderClick(0);
  EXPECT_EQ(list.hdrCellState(0), 9);
  EXPECT_EQ(list.keyDraws, 30);  // only the first click collected keys
  list.columnHeaderClick(1);     // unsortable: nothing
  EXPECT_EQ(list.sortColumn(), 0);

  list.columnHeaderClick(0);  // descending
  const auto& sorted = list.sortedHandles();
  ListHandle h;
  ASSERT_TRUE(list.itemMove(kMoveFirst, kNullHandle, &h));
  EXPECT_EQ(h, sorted.back());
  h = 77;
  EXPECT_EQ(list.itemMove(kMoveNext, sorted.front(), &h), 0);  // from the last displayed row
  EXPECT_EQ(h, 77);
  EXPECT_LT(list.cmpH(sorted.back(), sorted.front()), 0);
  // The thumb: the count less the ascending position.
  EXPECT_EQ(list.thumbVal(sorted.back()), 30 - 29);
  EXPECT_EQ(list.thumbVal(sorted.front()), 30);
  int mn, mx;
  list.thumbLimits(&mn, &mx);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 20);
  // The window and the cursor follow the display order.
  list.setCursorToFirst(true);
  EXPECT_EQ(list.getCursor(), sorted.back());
  list.onKeyDown(ListKey::kDown, false, false);
  EXPECT_EQ(list.getCursor(), sorted[28]);
  // Codes of 0 and more are array positions also while sorted.
  ASSERT_TRUE(list.itemMove(3, kNullHandle, &h));
  EXPECT_EQ(h, 3);
}

// Rows deleted from a sorted list: the list sorts again with the rows left.
TEST(EZListArray, DeleteFromASortedList) {
  ArrayList list("A5", "K", {{"d"}, {"b"}, {"e"}, {"a"}, {"c"}});
  list.sortData(0);
  list.reload(kNullHandle, 1, false);
  EXPECT_EQ(list.column(0), (Strings{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(list.getCursor(), 1);
  const auto rec = list.preDelete_array(1);  // "b", the cursor row
  list.rows.erase(list.rows.begin() + 1);
  list.postDelete_array(rec, true);
  EXPECT_EQ(list.column(0), (Strings{"a", "c", "d", "e"}));
  EXPECT_EQ(list.sortColumn(), 0);
  // The cursor goes to the next row shown ("c", now handle 3).
  EXPECT_EQ(list.getCursor(), 3);
  EXPECT_EQ(list.rows[3][0], "c");
}

TEST(EZListArray, UnsortableListIgnoresClicks) {
  ArrayList list("A5", "K", {{"b"}, {"a"}}, false);
  list.sortData(0);
  list.columnHeaderClick(0);
  EXPECT_EQ(list.sortColumn(), -1);
  EXPECT_EQ(list.hdrCellState(0), 3);
  EXPECT_EQ(list.order(), (std::vector<ListHandle>{0, 1}));
}

TEST(EZList, ColumnWidthProfile) {
  struct Case {
    const char* stored;  // nullptr: no value
    bool sizable;
    const char* key;
    const char* taken;
    bool written;
  };
  const Case cases[] = {
      {"T12|A25", true, "TaskList", "T12|A25", true},
      {"  T12|A25|N4  trailing", true, "TaskList", "T12|A25|N4", true},
      {"A20|A20", true, "TaskList", "T8|A18", true},   // another layout: ignored
      {"T12|A25", false, "TaskList", "T8|A18", false},  // not sizable: no profile
      {nullptr, true, "  ", "T8|A18", false},           // blank key: no profile
      {nullptr, true, "TaskList", "T8|A18", true},
      {"", true, "TaskList", "T8|A18", true},
  };
  for (const Case& c : cases) {
    test::TempIni ini;
    if (c.stored) {
      ASSERT_EQ(vrWriteProfile("VRX List ColWidths", c.key, c.stored, "VRX.INI"), 1);
    }
    {
      ArrayList list("T8|A18", "A|B", {}, true, false);
      list.sizable = c.sizable;
      list.key = c.key;
      EXPECT_EQ(list.listLayout().getColWidths(), "T8|A18");  // read at the first paint only
      list.prepareDraw();
      EXPECT_EQ(list.listLayout().getColWidths(), c.taken) << (c.stored ? c.stored : "(none)");
      list.listLayout().setColWidths("T3|A4");
      list.onDestroy();
    }
    char buf[161];
    vrGetProfile("VRX List ColWidths", c.key, "(none)", buf, sizeof buf, "VRX.INI");
    EXPECT_EQ(std::string(buf), c.written ? "T3|A4" : (c.stored ? c.stored : "(none)")) << c.key;
  }
}

// The file is the user's to edit: a huge count is held to 9999 units before
// it becomes pixels.
TEST(EZList, ProfileCountsAreBounded) {
  test::TempIni ini;
  ASSERT_EQ(vrWriteProfile("VRX List ColWidths", "TaskList", "T99999999|A2147483647", "VRX.INI"), 1);
  ArrayList list("T8|A18", "A|B", {}, true, false);
  list.prepareDraw();
  EXPECT_EQ(list.listLayout().columnWidth(0), 9999 * 11);
  EXPECT_EQ(list.listLayout().columnWidth(1), 9999 * 6);
  EXPECT_TRUE(list.horzScrollOn());
  EXPECT_EQ(list.horzRange(), list.listLayout().columnsExtent() - list.insideWidth());
}

}  // namespace
}  // namespace vr
