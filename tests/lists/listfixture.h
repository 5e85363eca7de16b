// A list control over rows 0 .. n-1 in handle order, measured with the fake
// metrics, 10 rows shown under one header line, recording what it tells its
// view and its subclass.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "lists/listfakes.h"
#include "ui/lists/vrlistcontrol.h"

namespace vr::test {

// Stands in for a list subclass whose rows carry no data: a handle is simply the row's index, and
// the base control asks the overrides for moves, thumb values and order. Tests send it keys or
// clicks, then compare the window, the selected rows and the recorded vectors, which grow until a
// test clears them. Fields such as n, scale and gone may be changed between steps, as the
// overrides read them afresh at each call.
class TestList : public ListControl {
 public:
  explicit TestList(int rows, int model = 2) : n(rows), model_(model) {
    setMetrics(&metrics);
    // The lambda reads now at each call, so a test moves time on by adding to the field. It
    // captures this, so the object must stay where it was built.
    setClock([this] { return now; });
    listLayout().setColWidths("A10|A10|A10");
    listLayout().hdrCount(1);
    listLayout().addStaticHdr(0, "One|Two|Three");
    // Header 16 pixels, rows 16 pixels apart: 10 rows.
    setClientSize(400, 16 + 10 * 16);
    doLayout();
  }
  int itemMove(int code, ListHandle h, ListHandle* out) override {
    if (n == 0) return 0;
    switch (code) {
      case kMoveFirst: *out = 0; return 1;
      case kMoveLast: *out = n - 1; return 1;
      case kMoveNext:
        // From above, a vanished row looks like the end of the list: with 4 in gone the step from
        // 3 fails, though kMovePrev and a direct jump still reach 4.
        if (h < 0 || h + 1 >= n || gone.count(h + 1)) return 0;
        *out = h + 1;
        return 1;
      case kMovePrev:
        if (h <= 0) return 0;
        *out = h - 1;
        return 1;
      default:
        // A code that is no move is taken as a row number: of 1000 rows, 500 is found and 5000
        // fails.
        if (code >= 0 && code < n) { *out = code; return 1; }
        return 0;
    }
  }
  // With 1000 rows, 10 shown and scale 100 the maximum is 990 / 100 = 9, a value row 985 shares
  // although rows lie below it.
  int thumbLimits(int* mn, int* mx) override {
    *mn = 0;
    *mx = std::max(0, n - rowsShown()) / scale;
    return 0;
  }
  int thumbVal(ListHandle h) override { return h / scale; }
  int cmpH(ListHandle a, ListHandle b) override { return a < b ? -1 : (a > b ? 1 : 0); }
  bool isMultiSelect() override { return model_ >= 1; }
  bool isMarkSelect() override { return model_ == 2; }
  bool columnsSizable() override { return sizable; }
  void drawRow(ListHandle h, int, bool) override {
    if (h < static_cast<ListHandle>(cells.size())) {
      for (size_t c = 0; c < cells[static_cast<size_t>(h)].size(); ++c)
        printLeft(static_cast<int>(c), cells[static_cast<size_t>(h)][c]);
    }
  }
  void rowClick(ListHandle h, int button, int column, int, int) override {
    events.push_back("click " + std::to_string(h) + " " + std::to_string(button) + " " + std::to_string(column));
  }
  void rowDblClick(ListHandle h, int button, int, int, int) override {
    events.push_back("dbl " + std::to_string(h) + " " + std::to_string(button));
  }
  void columnHeaderClick(int column) override { events.push_back("header " + std::to_string(column)); }
  void soundBeep(int kind) override { beeps.push_back(kind); }
  void showMessage(const std::string& m) override { messages.push_back(m); }

  // Pointer helpers: a row's middle, a column's middle.
  int rowY(int row) const { return listLayout().fullRect(metrics, 0, row).top + 5; }
  int colX(int column) const { return listLayout().fullRect(metrics, column, 1).left + 5; }
  // Rows count from 1 on screen, so in an unscrolled list row 3 is handle 2.
  void click(int row, bool shift = false, bool ctrl = false, int column = 0) {
    onButtonDown(colX(column), rowY(row), 1, false, shift, ctrl);
    onButtonUp(colX(column), rowY(row), shift, ctrl);
  }
  // The selected rows on screen, by row number.
  std::vector<int> selectedRows() {
    std::vector<int> out;
    for (int r = 1; r <= rowsLoaded(); ++r)
      if (isSelected(entry(r))) out.push_back(r);
    return out;
  }
  std::vector<ListHandle> window() const {
    std::vector<ListHandle> w;
    // Runs to rowsShown, not rowsLoaded, so empty places at the end are included.
    for (int i = 1; i <= rowsShown(); ++i) w.push_back(entry(i));
    return w;
  }

  FakeMetrics metrics;
  int n;
  int scale = 1;
  bool sizable = false;
  uint32_t now = 100000;
  std::set<ListHandle> gone;  // rows that vanished under the list
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> events;
  std::vector<int> beeps;
  std::vector<std::string> messages;

 private:
  // 0 selects a single row, 1 allows a range, 2 allows marks as well.
  int model_;
};

}  // namespace vr::test
