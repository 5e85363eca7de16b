// The date picker's rules without a window: geometry, the grid, the owner's
// queries, selection and drag scripts, arrow buttons under a fake timer,
// keys, and the calendar's ends.
#include "ui/dates/vrpickercore.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/vrdate.h"
#include "core/vrenv.h"
#include "dates_fixture.h"

namespace vr::test {
namespace {

// Stands in for the window behind the picker. It counts calls and keeps the last capture state, so
// a test can read the picker's side effects as plain numbers.
class FakeHost : public DatePickerHost {
 public:
  void invalidateRect(const DpRect&, bool) override { ++invalidations; }
  void invalidateAll() override { ++invalidations; }
  void beep() override { ++beeps; }
  void setCapture(bool on) override { captured = on; }
  int startPickerTimer(int id, int periodMs) override {
    // Keyed by id, so starting a running id again only replaces its period. Tests compare the
    // whole map, which makes a timer left running show up as an extra entry.
    timers[id] = periodMs;
    return id;
  }
  void killPickerTimer(int id) override { timers.erase(id); }
  void toolTipsChanged() override { ++toolTipChanges; }
  int beeps = 0;
  int invalidations = 0;
  int toolTipChanges = 0;
  bool captured = false;
  std::map<int, int> timers;  // running timers: id -> period
};

// Plays the owner that the picker notifies and questions. A test attaches it through notifyWnd,
// and fills marked and look beforehand to decide the answers.
class RecordingOwner : public DatePickerOwner {
 public:
  int datePickerNotify(const DatePickerNotify& n) override {
    // Logged before it is answered, so queries and announcements share one list in the order they
    // were sent. The order checks on log[0] depend on this.
    log.push_back(n);
    if (n.code == DPN_MARKED) return marked.count(n.date) != 0 ? 1 : 0;
    // The count test comes first because operator[] on the map would insert an entry for each date
    // asked about. A date without an entry answers 0.
    if (n.code == DPN_DAYLOOK) return look.count(n.date) != 0 ? look[n.date] : 0;
    return 0;
  }
  // Filters the log by one code and keeps sending order and repeats, so a date asked about twice
  // appears twice and fails a comparison with range().
  std::vector<int32_t> codes(uint32_t code) const {
    std::vector<int32_t> out;
    for (const auto& n : log) {
      if (n.code == code) out.push_back(n.date);
    }
    return out;
  }
  std::vector<DatePickerNotify> log;
  std::set<int32_t> marked;
  std::map<int32_t, int> look;
};

// Each test gets a fresh picker with a fixed today and known cell sizes, but no grid yet:
// setRowCol or fitToSize has to run before a helper can find a month to point at.
class PickerCoreTest : public ::testing::Test {
 protected:
  PickerCoreTest() : picker(&host) {
    // The working date lives outside the picker, so it is set before a grid is built around today
    // and switched off again in the destructor, or later tests would inherit June 2015.
    setWorkingDate(true, 2015, 6, 0, 10);  // today: Wednesday 06/10/2015
    picker.doProperties(12, 13, 90, 13);
  }
  ~PickerCoreTest() override { setWorkingDate(false, 0, 0, 0, 0); }

  // The window point of a shown date's cell (the first cell that shows it).
  std::pair<int, int> pointOf(int32_t date) {
    DayLocation where;
    // The answer depends on the grid as it stands now, so a point must be looked up again after
    // any scroll. A date that is not shown fails the expectation but does not stop the test.
    picker.locateDay(date, &where, false);
    EXPECT_GE(where.month, 0) << "date " << date << " is not shown";
    return cellPoint(where.month, where.cell);
  }
  // Gives the centre of a cell in window coordinates. The extra row skips the weekday headings
  // above the first week. In a 1 x 2 grid, July 1st 2015 is month 1, cell 3: x = 146 + 17 + 3 * 16
  // + 8 = 219 and y = 18 + 15 + 7 = 40.
  std::pair<int, int> cellPoint(int month, int cell) {
    const int ox = (month % picker.cols) * picker.monthWidth();
    const int oy = (month / picker.cols) * picker.monthHeight();
    return {ox + picker.leftMarginRect.right + (cell % 7) * picker.cellWidth + picker.cellWidth / 2,
            oy + picker.gridRect.top + (cell / 7 + 1) * picker.cellHeight + picker.cellHeight / 2};
  }
  void press(int32_t date, uint32_t keys = 0) {
    auto [x, y] = pointOf(date);
    picker.onLButtonDown(keys, x, y);
  }
  void move(int32_t date) {
    auto [x, y] = pointOf(date);
    picker.onMouseMove(0, x, y);
  }
  void release(int32_t date) {
    auto [x, y] = pointOf(date);
    picker.onLButtonUp(0, x, y);
  }
  // Press and release each look up the date's cell for themselves, so if the press scrolls the
  // grid, the release still lands on the same date.
  void click(int32_t date, uint32_t keys = 0) {
    press(date, keys);
    release(date);
  }
  // Reads the selection map, which also holds days that are scrolled out of view. Sorted because
  // the map iterates by bucket, not by date.
  std::vector<int32_t> selected() {
    std::vector<int32_t> out;
    for (const auto& e : picker.selection.entries()) out.push_back(e.date);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every cell that has the selected bit, by date.
  std::vector<int32_t> selectedCells() {
    std::vector<int32_t> out;
    for (const auto& m : picker.months) {
      for (int i = 0; i < 42; ++i) {
        // day() is null for a cell that shows no date, such as a blank cell before the 1st in a
        // month without leading neighbour days.
        if (m->day(i) != nullptr && (m->day(i)->style & DPD_SELECTED) != 0) out.push_back(m->day(i)->dateNum);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& m : picker.months) out.emplace_back(m->title);
    return out;
  }
  // Both ends are included; a greater than b gives an empty list.
  static std::vector<int32_t> range(int32_t a, int32_t b) {
    std::vector<int32_t> out;
    for (int32_t d = a; d <= b; ++d) out.push_back(d);
    return out;
  }

  // Declared before picker because picker's constructor takes its address: members are built in
  // this order and destroyed in reverse, so the host outlives the picker.
  FakeHost host;
  DatePicker_Core picker;
  RecordingOwner owner;
};

// The widths follow from the title bar: 2 + 13 + 13 + 90 + 13 + 13 + 2 = 146. Seven cells of 16
// need only 112, so the remaining 34 is split into two margins of 17.
TEST_F(PickerCoreTest, GeometryOfTheDocumentedExample) {
  EXPECT_EQ(picker.cellWidth, 16);
  EXPECT_EQ(picker.cellHeight, 15);
  EXPECT_EQ(picker.leftMarginRect.right, 17);
  EXPECT_EQ(picker.monthWidth(), 146);
  EXPECT_EQ(picker.monthHeight(), 123);
  EXPECT_EQ(picker.titleRect, (DpRect{0, 0, 146, 18}));
  EXPECT_EQ(picker.prevYearRect, (DpRect{2, 2, 15, 16}));
  EXPECT_EQ(picker.prevMonthRect, (DpRect{15, 2, 28, 16}));
  EXPECT_EQ(picker.titleTextRect, (DpRect{28, 2, 118, 16}));
  EXPECT_EQ(picker.nextMonthRect, (DpRect{118, 2, 131, 16}));
  EXPECT_EQ(picker.nextYearRect, (DpRect{131, 2, 144, 16}));
  // The grid's height of 105 is seven rows of 15: one for the headings and six for weeks. That is
  // why rowRects[1], the first week, starts at 18 + 15 = 33.
  EXPECT_EQ(picker.gridRect, (DpRect{0, 18, 146, 123}));
  EXPECT_EQ(picker.rightMarginRect, (DpRect{129, 18, 146, 123}));
  EXPECT_EQ(picker.rowRects[1], (DpRect{17, 33, 129, 48}));
  // Relative to the row, not the window: column 2 starts at 32, and the text is inset by 2 on each
  // side of the 16 wide cell.
  EXPECT_EQ(picker.cellTextRects[2], (DpRect{34, 0, 46, 15}));
  EXPECT_FALSE(picker.doProperties(12, 13, 200, 20));  // same cells: nothing recomputed
  EXPECT_EQ(picker.monthWidth(), 146);
  // Whole months only: 300 / 146 and 260 / 123 both round down to 2, so the size returned is 2 *
  // 146 by 2 * 123.
  EXPECT_EQ(picker.fitToSize(300, 260), (DpSize{292, 246}));
  EXPECT_EQ(picker.rows, 2);
  EXPECT_EQ(picker.cols, 2);
  // Three columns would need 438 and three rows 369, so 437 by 300 still holds 2 x 2.
  EXPECT_EQ(picker.fitToSize(437, 300), (DpSize{292, 246}));  // less than a month more: no change
  EXPECT_EQ(picker.setRowCol(3, 1), (DpSize{146, 369}));
  // A wide grid: the title text takes what the cells leave.
  DatePicker_Core wide;
  // Here seven cells of 34 plus a border of 2 on each side give 242, more than the title needs.
  // The margins shrink to 2 and the title text grows from 90 to 186.
  wide.doProperties(30, 13, 90, 13);
  EXPECT_EQ(wide.monthWidth(), 7 * 34 + 4);
  EXPECT_EQ(wide.titleTextRect.width(), 90 + (7 * 34 - 142));
  EXPECT_EQ(wide.leftMarginRect.right, 2);
}

// A fit asked for while another fit is still running (from any picker)
// resizes nothing and answers the current grid's size.
class RefittingHost : public DatePickerHost {
 public:
  void toolTipsChanged() override {
    // Runs in the middle of the outer picker's fit, which is how the test gets a nested call
    // without threads. While other is null, as during setup, it does nothing.
    if (other != nullptr) nested = other->fitToSize(1000, 1000);
  }
  DatePicker_Core* other = nullptr;
  // Starts at a size no grid can have, so the test also fails if the callback never ran.
  DpSize nested{-1, -1};
};

// Two pickers take part, so the guard under test has to be shared between them: a flag kept in
// each picker would let the inner fit go ahead.
TEST_F(PickerCoreTest, FitToSizeIsNotReentered) {
  RefittingHost refitter;
  DatePicker_Core outer(&refitter);
  outer.doProperties(12, 13, 90, 13);
  picker.setRowCol(1, 1);
  // Set only after both pickers are prepared, so that nothing in the setup triggers the nested
  // fit.
  refitter.other = &picker;
  EXPECT_EQ(outer.fitToSize(300, 260), (DpSize{292, 246}));
  EXPECT_EQ(refitter.nested, (DpSize{146, 123}));  // picker's 1 x 1 grid, untouched
  EXPECT_EQ(picker.rows, 1);
  EXPECT_EQ(picker.cols, 1);
  EXPECT_EQ(picker.fitToSize(300, 130), (DpSize{292, 123}));  // outside a fit it resizes
}

TEST_F(PickerCoreTest, CentringPutsTodaysMonthWhereTheGridSizeSays) {
  // The index is (rows * cols - 1) / 2 rounded down: 12 months give 11 / 2 = 5, and 4 give 3 / 2 =
  // 1. With an even count, today's month is therefore the earlier of the two middle ones.
  const struct { int rows, cols, index; } cases[] = {{1, 3, 1}, {1, 4, 1}, {1, 2, 0}, {3, 4, 5}, {1, 1, 0}};
  for (const auto& c : cases) {
    DatePicker_Core p;
    p.doProperties(12, 13, 90, 13);
    p.setRowCol(c.rows, c.cols);
    ASSERT_EQ(p.months.size(), static_cast<size_t>(c.rows * c.cols));
    EXPECT_STREQ(p.months[static_cast<size_t>(c.index)]->title, "June 2015") << c.rows << "x" << c.cols;
    EXPECT_EQ(p.getSelect(), jdn(2015, 6, 10));
    EXPECT_EQ(p.curDate, jdn(2015, 6, 10));
  }
}

TEST_F(PickerCoreTest, ButtonsAndNeighbourDaysSitAtTheGridsCorners) {
  picker.setRowCol(2, 2);
  ASSERT_EQ(picker.months.size(), 4u);
  // The flags belong to places in the grid, not to months. The first month, the top right one and
  // the last one each carry their own bits, and a month in none of these places has 0.
  EXPECT_EQ(picker.months[0]->flags, 0x13u);
  EXPECT_EQ(picker.months[1]->flags, 0x0Cu);
  EXPECT_EQ(picker.months[2]->flags, 0x00u);
  EXPECT_EQ(picker.months[3]->flags, 0x20u);
  // A step shifts the months along, so each place's flags must be handed to the month that now
  // stands there.
  picker.onNextMonth();
  EXPECT_EQ(picker.months[0]->flags, 0x13u);
  EXPECT_EQ(picker.months[1]->flags, 0x0Cu);
  EXPECT_EQ(picker.months[3]->flags, 0x20u);
  picker.setRowCol(1, 3);
  ASSERT_EQ(picker.months.size(), 3u);
  EXPECT_EQ(picker.months[1]->flags, 0x00u);
  // In a single row the top right month is also the last one, so both sets of bits combine: 0x0C |
  // 0x20 = 0x2C. A 1 x 1 grid joins all three: 0x13 | 0x2C = 0x3F.
  EXPECT_EQ(picker.months[2]->flags, 0x2Cu);
  DatePicker_Core one;
  one.doProperties(12, 13, 90, 13);
  one.setRowCol(1, 1);
  EXPECT_EQ(one.months[0]->flags, 0x3Fu);
  // With one month, each step replaces the whole grid, so no neighbour is left to take over flags
  // from. The steps go both ways, by month and by year.
  for (auto step : {&DatePicker_Core::onNextMonth, &DatePicker_Core::onPrevMonth, &DatePicker_Core::onPrevMonth,
                    &DatePicker_Core::onNextYear, &DatePicker_Core::onPrevYear}) {
    (one.*step)();
    ASSERT_EQ(one.months.size(), 1u);
    EXPECT_EQ(one.months[0]->flags, 0x3Fu);
  }
  const DatePicker_Core::ToolTipRects t = picker.toolTipRects();
  EXPECT_TRUE(t.active);
  EXPECT_EQ(t.prevYear, picker.prevYearRect);
  // The button rectangles are stored relative to one month. The forward buttons sit in the third
  // column here, so the tool tip's rectangle is shifted by two month widths.
  EXPECT_EQ(t.nextMonth, picker.nextMonthRect.moved(2 * 146, 0));
  DatePicker_Core none;
  EXPECT_FALSE(none.toolTipRects().active);
}

// An owner may load its data when the range arrives, so the range has to cover the days that are
// then asked about, neighbour days included.
TEST_F(PickerCoreTest, TheRangeIsAnnouncedBeforeItsDaysAreAsked) {
  picker.notifyWnd = &owner;
  owner.marked.insert(jdn(2015, 7, 3));
  owner.look[jdn(2015, 7, 4)] = 1;
  owner.look[jdn(2015, 7, 5)] = -1;
  picker.setRowCol(1, 2);
  ASSERT_FALSE(owner.log.empty());
  EXPECT_EQ(owner.log[0].code, DPN_RANGE);
  EXPECT_EQ(owner.log[0].date, jdn(2015, 5, 31));  // the Sunday before June 1st
  // July 1st sits in cell 3, so July 31st is cell 33 and the last cell, 41, shows August 8th.
  EXPECT_EQ(owner.log[0].date2, jdn(2015, 8, 8));
  // Each shown day asked once, marked first, then its look.
  EXPECT_EQ(owner.codes(DPN_MARKED), range(jdn(2015, 5, 31), jdn(2015, 8, 8)));
  EXPECT_EQ(owner.codes(DPN_DAYLOOK), range(jdn(2015, 5, 31), jdn(2015, 8, 8)));
  DayLocation w;
  picker.locateDay(jdn(2015, 7, 3), &w, false);
  // Exact equality, not a bit test: a marked day without a look answer must gain no other style. A
  // look of 1 makes a day bold, -1 dims it and 0 leaves it plain.
  EXPECT_EQ(picker.months[1]->day(w.cell)->style, DPD_MARKED);
  picker.locateDay(jdn(2015, 7, 4), &w, false);
  EXPECT_EQ(picker.months[1]->day(w.cell)->style, DPD_BOLD);
  picker.locateDay(jdn(2015, 7, 5), &w, false);
  EXPECT_EQ(picker.months[1]->day(w.cell)->style, DPD_DIMMED);
  picker.locateDay(jdn(2015, 6, 10), &w, false);
  EXPECT_EQ(picker.months[0]->day(w.cell)->style, DPD_TODAY | DPD_SELECTED);

  // A month step asks only about the new month and the cells that gained
  // neighbour days; the range comes first.
  owner.log.clear();
  picker.onNextMonth();
  ASSERT_FALSE(owner.log.empty());
  EXPECT_EQ(owner.log[0].code, DPN_RANGE);
  EXPECT_EQ(owner.log[0].date, jdn(2015, 8, 1));
  EXPECT_EQ(owner.log[0].date2, jdn(2015, 9, 5));  // August: Saturday 1st, ends Monday 31st
  std::vector<int32_t> want = range(jdn(2015, 8, 1), jdn(2015, 9, 5));
  // July was the second month and had blank cells before the 1st. Now it comes first and shows
  // June 28th to 30th there. These days are asked about after the new month, and the announced
  // range does not include them.
  const std::vector<int32_t> lead = range(jdn(2015, 6, 28), jdn(2015, 6, 30));  // July's new leading days
  want.insert(want.end(), lead.begin(), lead.end());
  EXPECT_EQ(owner.codes(DPN_DAYLOOK), want);

  // Options: no marked query; no look query and no range.
  owner.log.clear();
  picker.setOption(DPO_NO_MARKED, true);
  picker.refresh();
  EXPECT_TRUE(owner.codes(DPN_MARKED).empty());
  EXPECT_FALSE(owner.codes(DPN_DAYLOOK).empty());
  owner.log.clear();
  // DPO_NO_MARKED is still on from above, so with both options set a refresh sends nothing at all
  // and the log stays empty.
  picker.setOption(DPO_NO_LOOK, true);
  picker.refresh();
  EXPECT_TRUE(owner.log.empty());
  for (const auto& m : picker.months) {
    for (int i = 0; i < 42; ++i) {
      if (m->day(i) == nullptr) continue;
      EXPECT_EQ(m->day(i)->style & (DPD_MARKED | DPD_BOLD), 0u);
      // With no look answers, dimming depends on position alone: cells outside begIdx..endIdx
      // belong to the neighbouring months.
      const bool neighbour = i < m->begIdx || i > m->endIdx;
      EXPECT_EQ((m->day(i)->style & DPD_DIMMED) != 0, neighbour);
    }
  }
  EXPECT_EQ(picker.getSelect(), jdn(2015, 6, 10));  // kept through refresh, not shown
}

// In single selection the change is reported on release, and only if the selected day then differs
// from the one before the press. The pointer may pass over many days in between.
TEST_F(PickerCoreTest, SingleSelectionScripts) {
  picker.notifyWnd = &owner;
  picker.singleSelect = true;
  picker.setRowCol(1, 2);  // June and July 2015
  owner.log.clear();
  const int32_t d12 = jdn(2015, 6, 12);
  press(d12);
  EXPECT_TRUE(owner.codes(DPN_SELCHANGE).empty());  // only on release
  EXPECT_TRUE(host.captured);
  release(d12);
  EXPECT_FALSE(host.captured);
  EXPECT_EQ(owner.codes(DPN_SELCHANGE), std::vector<int32_t>{d12});
  EXPECT_EQ(picker.curDate, d12);
  click(d12);  // the selected day again: nothing
  EXPECT_EQ(owner.codes(DPN_SELCHANGE).size(), 1u);
  // A drag moves the one selected day with the pointer.
  press(jdn(2015, 6, 15));
  move(jdn(2015, 6, 16));
  move(jdn(2015, 6, 24));
  EXPECT_EQ(selected(), std::vector<int32_t>{jdn(2015, 6, 24)});
  release(jdn(2015, 6, 24));
  EXPECT_EQ(owner.codes(DPN_SELCHANGE), (std::vector<int32_t>{d12, jdn(2015, 6, 24)}));
  // Released off the days: the selection before the press comes back.
  press(jdn(2015, 6, 3));
  move(jdn(2015, 6, 4));
  // Leaving the days does not end the drag; the release there does. The point lies on the previous
  // year button, but a drag that began on a day must not work it.
  picker.onMouseMove(0, 5, 5);  // the title bar
  picker.onLButtonUp(0, 5, 5);
  EXPECT_EQ(selected(), std::vector<int32_t>{jdn(2015, 6, 24)});
  // The restored day has to return in the cells as well as in the map, and since nothing changed
  // in the end, no notice is sent.
  EXPECT_EQ(selectedCells(), selected());
  EXPECT_EQ(owner.codes(DPN_SELCHANGE).size(), 2u);
  // Double click chooses; space chooses the current day.
  auto [x, y] = pointOf(jdn(2015, 6, 5));
  // The four calls a window delivers for a double click: the first pair selects the day, and the
  // second press chooses it. Exactly one DPN_CHOSEN may result.
  picker.onLButtonDown(0, x, y);
  picker.onLButtonUp(0, x, y);
  picker.onLButtonDblClk(0, x, y);
  picker.onLButtonUp(0, x, y);
  EXPECT_EQ(owner.codes(DPN_CHOSEN), std::vector<int32_t>{jdn(2015, 6, 5)});
  picker.onCommand(DPC_SPACE);
  EXPECT_EQ(owner.codes(DPN_CHOSEN), (std::vector<int32_t>{jdn(2015, 6, 5), jdn(2015, 6, 5)}));
}

// Each step is checked against the full selection, since a drag has to be recomputed at each move:
// days are taken in as it grows and given back as it shrinks.
TEST_F(PickerCoreTest, MultipleSelectionDragScripts) {
  picker.setRowCol(1, 2);
  struct Step {
    char what;  // p press, P ctrl-press, m move, r release
    int day;    // of June 2015
    std::vector<int> selectedAfter;
  };
  auto june = [](std::vector<int> days) {
    std::vector<int32_t> out;
    for (int d : days) out.push_back(jdn(2015, 6, static_cast<unsigned>(d)));
    return out;
  };
  // In the third script the ctrl-drag from 6 to 2 covers 2 to 6, but 3 and 4 were selected before
  // it. Moving back to 5 therefore gives back only 2, leaving 3, 4, 5, 6. In the fourth, ctrl on
  // the selected 5 turns the drag into a removal; reaching 3 would empty the selection, so 3
  // stays.
  const std::vector<std::pair<const char*, std::vector<Step>>> scripts = {
      {"drag out and back",
       {{'p', 10, {10}}, {'m', 14, {10, 11, 12, 13, 14}}, {'m', 12, {10, 11, 12}}, {'r', 12, {10, 11, 12}}}},
      {"drag backwards", {{'p', 10, {10}}, {'m', 7, {7, 8, 9, 10}}, {'r', 7, {7, 8, 9, 10}}}},
      {"ctrl adds a range and gives back only its own days",
       {{'p', 3, {3}}, {'m', 4, {3, 4}}, {'r', 4, {3, 4}}, {'P', 6, {3, 4, 6}}, {'m', 2, {2, 3, 4, 5, 6}},
        {'m', 5, {3, 4, 5, 6}}, {'r', 5, {3, 4, 5, 6}}}},
      {"ctrl-drag from a selected day takes days out, never the last",
       {{'p', 3, {3}}, {'m', 5, {3, 4, 5}}, {'r', 5, {3, 4, 5}}, {'P', 5, {3, 4}}, {'m', 3, {3}}, {'r', 3, {3}}}},
      {"ctrl-press on the only selected day beeps", {{'p', 8, {8}}, {'r', 8, {8}}, {'P', 8, {8}}, {'r', 8, {8}}}},
  };
  for (const auto& [name, steps] : scripts) {
    SCOPED_TRACE(name);
    // The scripts share one picker, so each starts from an empty selection. A script that opens
    // with a plain press would also replace what was there.
    picker.unselectAll();
    const int beepsBefore = host.beeps;
    for (const Step& s : steps) {
      const int32_t d = jdn(2015, 6, static_cast<unsigned>(s.day));
      switch (s.what) {
        case 'p': press(d); break;
        case 'P': press(d, DP_MK_CONTROL); break;
        case 'm': move(d); break;
        case 'r': release(d); break;
      }
      EXPECT_EQ(selected(), june(s.selectedAfter)) << s.what << " " << s.day;
      EXPECT_EQ(selectedCells(), selected());
    }
    // The expected beep is chosen by the word "beeps" in the script's name, so renaming a script
    // can change what is tested. The script that drags down to its last day must stay silent.
    EXPECT_EQ(host.beeps, beepsBefore + (std::string(name).find("beeps") != std::string::npos ? 1 : 0));
  }
}

// Neighbour days appear only before the first month and after the last, so July as the second
// month has blank cells in front of its 1st.
TEST_F(PickerCoreTest, ClicksOnNeighbourAndEmptyCells) {
  picker.setRowCol(1, 2);  // June, July 2015
  // The empty cells before July 1st (a Wednesday) take the 1st.
  auto [x, y] = cellPoint(1, 0);
  picker.onLButtonDown(0, x, y);
  picker.onLButtonUp(0, x, y);
  EXPECT_EQ(selected(), std::vector<int32_t>{jdn(2015, 7, 1)});
  // A dimmed day of August in July's trailing cells: the grid moves so that
  // August is the last month.
  click(jdn(2015, 8, 3));
  EXPECT_EQ(titles(), (std::vector<std::string>{"July 2015", "August 2015"}));
  EXPECT_EQ(selected(), std::vector<int32_t>{jdn(2015, 8, 3)});
  EXPECT_EQ(selectedCells(), selected());
  // The selection survives scrolling away and back.
  picker.onNextMonth();
  picker.onNextMonth();
  EXPECT_EQ(selectedCells(), std::vector<int32_t>{});
  picker.onPrevMonth();
  picker.onPrevMonth();
  EXPECT_EQ(selectedCells(), std::vector<int32_t>{jdn(2015, 8, 3)});
}

TEST_F(PickerCoreTest, ArrowKeysMoveAcrossMonthsAndStopAtTheCalendarsEnds) {
  picker.notifyWnd = &owner;
  picker.singleSelect = true;
  picker.setRowCol(1, 2);
  picker.selectOnly(jdn(2015, 6, 1), false);
  owner.log.clear();
  picker.onCommand(DPC_LEFT);
  // May 31st was already in view as a dimmed day before June 1st, yet the key still scrolls, so
  // that the current day is shown inside its own month.
  EXPECT_EQ(titles(), (std::vector<std::string>{"May 2015", "June 2015"}));
  EXPECT_EQ(selected(), std::vector<int32_t>{jdn(2015, 5, 31)});
  EXPECT_EQ(owner.codes(DPN_SELCHANGE), std::vector<int32_t>{jdn(2015, 5, 31)});
  // Up and down move by seven days: May 31st to June 7th here, and July 1st back to June 24th
  // below.
  picker.onCommand(DPC_DOWN);
  EXPECT_EQ(picker.curDate, jdn(2015, 6, 7));
  picker.selectOnly(jdn(2015, 6, 30), false);
  picker.onCommand(DPC_RIGHT);
  EXPECT_EQ(titles(), (std::vector<std::string>{"June 2015", "July 2015"}));
  EXPECT_EQ(picker.curDate, jdn(2015, 7, 1));
  // In single selection a shifted arrow has no range to extend, so the current day stays put.
  for (int id : {DPC_SHIFT_LEFT, DPC_SHIFT_RIGHT, DPC_SHIFT_UP, DPC_SHIFT_DOWN}) {
    picker.onCommand(id);
    EXPECT_EQ(picker.curDate, jdn(2015, 7, 1));
  }
  picker.onCommand(DPC_UP);
  EXPECT_EQ(picker.curDate, jdn(2015, 6, 24));
  owner.log.clear();
  picker.onCommand(DPC_HOME);
  EXPECT_EQ(owner.codes(DPN_SELCHANGE), std::vector<int32_t>{jdn(2015, 6, 10)});
  picker.onCommand(DPC_HOME);  // sent every time
  EXPECT_EQ(owner.codes(DPN_SELCHANGE).size(), 2u);

  // The last day of the calendar.
  picker.setBegDate(jdn(9999, 12, 31), true, false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"November 9999", "December 9999"}));
  const int beeps = host.beeps;
  picker.onCommand(DPC_RIGHT);
  picker.onNextMonth();
  picker.onNextYear();
  // One beep for each refused call: the right key, the month step and the year step. The four
  // refusals at the other end bring the total to 7.
  EXPECT_EQ(host.beeps, beeps + 3);
  EXPECT_EQ(picker.curDate, jdn(9999, 12, 31));
  EXPECT_EQ(titles(), (std::vector<std::string>{"November 9999", "December 9999"}));
  EXPECT_EQ(picker.months[1]->day(41), nullptr);  // no cells after 9999
  // The first day of the calendar.
  picker.setBegDate(jdn(100, 1, 1), true, false);
  EXPECT_EQ(titles(), (std::vector<std::string>{"January 100", "February 100"}));
  EXPECT_EQ(picker.months[0]->begDateNum(), jdn(100, 1, 1));
  picker.onCommand(DPC_LEFT);
  picker.onCommand(DPC_UP);
  picker.onPrevMonth();
  picker.onPrevYear();
  EXPECT_EQ(host.beeps, beeps + 7);
  EXPECT_EQ(picker.curDate, jdn(100, 1, 1));
  EXPECT_EQ(picker.months[0]->day(0), nullptr);  // Friday the 1st: no days of year 99
  // Cells 0 to 4 stay empty, so the first date shown is the 1st itself and not a leading neighbour
  // day.
  EXPECT_EQ(picker.months[0]->firstDateNum(), jdn(100, 1, 1));
}

// Timer 10 is the first delay of 500 ms, and timer 11 the repeat of 125 ms. Only one of them runs
// at a time, and the first expiry only switches over without stepping.
TEST_F(PickerCoreTest, AHeldArrowButtonRepeatsUnderTheTimer) {
  picker.setRowCol(1, 2);
  // Three pixels inside the button of the second month, because the forward buttons sit at the
  // grid's top right.
  const int nextX = picker.monthWidth() + picker.nextMonthRect.left + 3;
  const int nextY = picker.nextMonthRect.top + 3;
  picker.onLButtonDown(0, nextX, nextY);
  EXPECT_EQ(titles(), (std::vector<std::string>{"July 2015", "August 2015"}));  // once at once
  EXPECT_EQ(host.timers, (std::map<int, int>{{10, 500}}));
  picker.onTimer(11);  // not the running timer: ignored
  EXPECT_EQ(titles()[0], "July 2015");
  picker.onTimer(10);
  EXPECT_EQ(host.timers, (std::map<int, int>{{11, 125}}));
  EXPECT_EQ(titles()[0], "July 2015");
  // Each tick of the repeat timer is one step: July to August, then to September.
  picker.onTimer(11);
  picker.onTimer(11);
  EXPECT_EQ(titles()[0], "September 2015");
  picker.onMouseMove(0, 5, 60);  // off the button: the repeat pauses
  EXPECT_TRUE(host.timers.empty());
  picker.onMouseMove(0, nextX, nextY);  // back on it: at once at 125 ms
  EXPECT_EQ(host.timers, (std::map<int, int>{{11, 125}}));
  // A right press during the hold cancels it completely: timer, mouse state and capture all have
  // to go, or the grid would keep scrolling with no button held.
  picker.onRButtonDown(0, nextX, nextY);
  EXPECT_TRUE(host.timers.empty());
  EXPECT_EQ(picker.mouseState, 0);
  EXPECT_FALSE(host.captured);
  // A double click on a button steps twice in all.
  picker.onLButtonDown(0, nextX, nextY);
  picker.onLButtonUp(0, nextX, nextY);
  picker.onLButtonDblClk(0, nextX, nextY);
  picker.onLButtonUp(0, nextX, nextY);
  // Counts from September: one step for the press and one for the double click. It also shows that
  // coming back onto the button and the right press added no step.
  EXPECT_EQ(titles()[0], "November 2015");
  EXPECT_TRUE(host.timers.empty());
}

TEST_F(PickerCoreTest, HitTestAndPressesThatDoNothing) {
  picker.setRowCol(1, 2);
  // The outside points lie just past each edge: 292 is two months of 146, and 123 is one month's
  // height, so the right and bottom edges are exclusive. For the last case, (120 - 18) / 15 gives
  // row 6, the sixth week, and column 6, so the cell is 5 * 7 + 6 = 41.
  const struct { int x, y; bool result; uint32_t code; int cell; } cases[] = {
      {-1, 5, false, 0x005, -1},
      {5, -1, false, 0x003, -1},
      {292, 5, false, 0x009, -1},
      {5, 123, false, 0x011, -1},
      {5, 5, true, 0x060, -1},             // previous year, top-left month
      {146 + 5, 5, true, 0x020, -1},       // the second month has no backward buttons
      {60, 5, true, 0x120, -1},            // title text
      {146 + 120, 5, true, 0x220, -1},     // next month
      {146 + 135, 5, true, 0x420, -1},     // next year
      {60, 25, true, 0x020, -1},           // heading row
      {3, 40, true, 0x820, 0},             // left margin: the nearest column
      {140, 120, true, 0x820, 41},         // right margin, last row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picker.hitTest(c.x, c.y), c.result) << c.x << "," << c.y;
    EXPECT_EQ(picker.hitCode, c.code) << c.x << "," << c.y;
    // hitCell is compared only for points inside the grid; for the others the table's -1 is a
    // filler.
    if (c.result) {
      EXPECT_EQ(picker.hitCell, c.cell) << c.x << "," << c.y;
    }
  }
  const std::vector<std::string> before = titles();
  const int beeps = host.beeps;
  // A title text, a heading, the place where the second month has no button, and a point outside
  // the grid: each press beeps once and the grid stays as it was.
  for (auto [x, y] : {std::pair{60, 5}, std::pair{60, 25}, std::pair{146 + 5, 5}, std::pair{400, 5}}) {
    picker.onLButtonDown(0, x, y);
    picker.onLButtonUp(0, x, y);
  }
  EXPECT_EQ(host.beeps, beeps + 4);
  EXPECT_EQ(titles(), before);
  // The same position twice: the second move is ignored.
  press(jdn(2015, 6, 3));
  auto [x, y] = pointOf(jdn(2015, 6, 5));
  picker.onMouseMove(0, x, y);
  // Taken out behind the drag's back: if the repeated move were handled, the drag from the 3rd
  // would select the 5th again.
  picker.unselectDay(jdn(2015, 6, 5));
  picker.onMouseMove(0, x, y);
  EXPECT_FALSE(picker.selection.contains(jdn(2015, 6, 5)));
}

TEST_F(PickerCoreTest, SelectionMapIteratesBucketsInOrderNewestFirst) {
  // No grid has been built yet, so nothing is selected and getSelect answers -1.
  EXPECT_EQ(picker.getSelect(), -1);
  DaySelectionMap map;
  // 16 consecutive days share a bucket; days 17 * 16 apart too.
  const int32_t base = 2457216;  // divisible by 16
  ASSERT_EQ(base % 16, 0);
  const int b = DaySelectionMap::bucketOf(base);
  map.set(base + 1, {});
  map.set(base + 2, {});
  map.set(base + 16 * 17, {});  // same bucket again
  map.set(base + 16, {});       // the next bucket
  std::vector<int32_t> order;
  for (const auto& e : map.entries()) order.push_back(e.date);
  // If base fell into the last bucket, 16, the next one would wrap round to 0 and base + 16 would
  // come first, so the order is checked only below that.
  if (b < 16) {
    EXPECT_EQ(order, (std::vector<int32_t>{base + 16 * 17, base + 2, base + 1, base + 16}));
  }
  DayLocation where;
  EXPECT_TRUE(map.remove(base + 2, &where));
  // The second removal finds nothing and must leave the count alone: four entries less one makes
  // 3.
  EXPECT_FALSE(map.remove(base + 2, &where));
  EXPECT_EQ(map.size(), 3);
  // getSelect agrees with that order.
  picker.setRowCol(1, 2);
  picker.unselectAll();
  picker.selectDay(jdn(2015, 6, 20), false, false);
  picker.selectDay(jdn(2015, 6, 3), false, false);
  picker.selectDay(jdn(2015, 6, 4), false, false);
  // getSelect returns the first entry in map order, which need not be the earliest date or the one
  // selected last.
  EXPECT_EQ(picker.getSelect(), picker.selection.entries().front().date);
}

}  // namespace
}  // namespace vr::test
