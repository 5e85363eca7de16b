// The one-month calendar's rules without a window: its layout, the key
// table, header buttons, clicks and the commands they post, the year limits
// of each product, and a long seeded walk checked against the standard
// library's calendar.
#include "ui/dates/vrcalendarcore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "dates_fixture.h"

namespace vr::test {
namespace {

using namespace std::chrono;

class RecordingOwner : public CalendarOwner {
 public:
  void calendarCommand(uint32_t id) override { posted.push_back(id); }
  std::vector<uint32_t> posted;
};

// takeFocus only counts and never calls back into the core. The core's own focus state therefore
// changes only when a test calls onSetFocus or onKillFocus.
class CountingHost : public CalendarHost {
 public:
  void redraw() override { ++redraws; }
  void takeFocus() override { ++focusRequests; }
  int redraws = 0;
  int focusRequests = 0;
};

class CalendarTest : public ::testing::Test {
 protected:
  CalendarTest() : previousProduct_(appState().currentProductId) {}
  // Runs after a failed assertion as well, so a product id set by setProduct or by walk does not
  // leak into the next test.
  ~CalendarTest() override { appState().currentProductId = previousProduct_; }
  static void setProduct(int id) { appState().currentProductId = id; }

  RecordingOwner owner;
  CountingHost host;

 private:
  int previousProduct_;
};

// Turns a day number into text so that a failed comparison shows readable dates. Years are padded
// to four digits: the year 100 prints as 0100.
std::string ymdText(int32_t julian) {
  const year_month_day d = ymdOf(julian);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return text;
}

TEST_F(CalendarTest, LayoutIsMeasuredInAverageCharacterWidths) {
  CalendarCore cal(&owner, jdn(2026, 2, 10));  // 1 February 2026 is a Sunday
  cal.setUnit(7);
  EXPECT_EQ(cal.firstWeekday(), 0);
  // Rows and columns are numbered from 1, so entry 0 is only a filler. Row tops start at w and go
  // up by 3w, here 7, 28, 49; the weeks begin at row 3.
  const int rows[9] = {0, 7, 28, 49, 70, 91, 112, 133, 154};
  for (int r = 1; r <= 8; ++r) EXPECT_EQ(cal.rowTop(r), rows[r]) << r;
  // Column centres start at 2w and go up by 5w, here 14, 49, 84.
  const int cols[8] = {0, 14, 49, 84, 119, 154, 189, 224};
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(cal.colCentre(c), cols[c]) << c;
  // Halves of an odd w are cut toward zero: 1.5w = 10, 0.5w = 3, 2.5w = 17.
  EXPECT_EQ(cal.getRect(1), (DpRect{4, 46, 24, 66}));
  // Day 14 is in row 4, column 7: left is 224 - 10 = 214 and top is 70 - 3 = 67. The right and
  // bottom edges follow 20 pixels further on.
  EXPECT_EQ(cal.getRect(14), (DpRect{214, 67, 234, 87}));
  EXPECT_EQ(cal.getRect(28), (DpRect{214, 109, 234, 129}));
  EXPECT_EQ(cal.monthNameCentre(), 70);
  EXPECT_EQ(cal.yearCentre(), 185);  // 26.5w
  EXPECT_EQ(cal.headerTop(), 7);
  EXPECT_EQ(cal.weekdayTop(), 28);
  EXPECT_EQ(cal.ruleLeft(), 7);
  EXPECT_EQ(cal.ruleRight(), 231);
  EXPECT_EQ(cal.ruleY(), 42);
  EXPECT_EQ(cal.buttonRect(CAL_MONTH_BACK), (DpRect{7, 7, 27, 27}));
  EXPECT_EQ(cal.buttonRect(CAL_MONTH_FORWARD), (DpRect{112, 7, 132, 27}));
  EXPECT_EQ(cal.buttonRect(CAL_YEAR_BACK), (DpRect{140, 7, 160, 27}));
  EXPECT_EQ(cal.buttonRect(CAL_YEAR_FORWARD), (DpRect{210, 7, 230, 27}));
  // With base units 7 and 15 the width is 7 * 120 / 4 = 210 and the height 15 * 90 / 8 = 168.75,
  // cut to 168.
  EXPECT_EQ(CalendarCore::windowSize(7, 15), (DpSize{210, 168}));

  // Hit tests: corners are inside on the left and top edge only; the gaps
  // between cells belong to no day.
  struct Hit {
    int x, y, day;
  };
  // Day 1 covers x 4 to 23 and y 46 to 65, so 24 and 66 already miss, while y 67 is the first line
  // of day 8. The point (14, 130) is where day 29 would start, but February 2026 has 28 days, so
  // it hits nothing.
  const Hit hits[] = {{4, 46, 1},   {23, 65, 1},  {24, 50, 0}, {3, 50, 0},   {10, 66, 0},
                      {10, 67, 8},  {39, 46, 2},  {38, 46, 0}, {233, 128, 28}, {14, 130, 0},
                      {14, 10, 0}};
  for (const Hit& h : hits) EXPECT_EQ(cal.hitTest(h.x, h.y), h.day) << h.x << "," << h.y;
}

TEST_F(CalendarTest, RowsAndColumnsFollowTheFirstWeekday) {
  // August 2026 starts on a Saturday and needs all six week rows.
  CalendarCore cal(&owner, jdn(2026, 8, 1));
  cal.setUnit(8);
  EXPECT_EQ(cal.firstWeekday(), 6);
  EXPECT_EQ(cal.getRow(1), 3);
  EXPECT_EQ(cal.getCol(1), 7);
  EXPECT_EQ(cal.getRow(2), 4);
  EXPECT_EQ(cal.getCol(2), 1);
  // Day 31 is 6 + 30 = 36 places after the first Sunday cell: 36 / 7 = 5 rows below row 3 gives
  // row 8, and the remainder 1 gives column 2.
  EXPECT_EQ(cal.getRow(31), 8);
  EXPECT_EQ(cal.getCol(31), 2);
  // Checks the first and the last pixel of each cell, so getRect and hitTest must agree on the
  // exclusive right and bottom edges.
  for (int d = 1; d <= 31; ++d) {
    const DpRect r = cal.getRect(d);
    EXPECT_EQ(cal.hitTest(r.left, r.top), d);
    EXPECT_EQ(cal.hitTest(r.right - 1, r.bottom - 1), d);
  }
}

TEST_F(CalendarTest, StartDateZeroIsToday) {
  // Today is read before and after the core is created. If midnight passes in between, the core
  // may hold either day, and both are accepted.
  const int32_t before = DateObject(0).value();
  CalendarCore cal(&owner, 0);
  const int32_t after = DateObject(0).value();
  EXPECT_TRUE(cal.GetCurrentDate() == before || cal.GetCurrentDate() == after);
  EXPECT_EQ(cal.day(), static_cast<int>(static_cast<unsigned>(ymdOf(cal.GetCurrentDate()).day())));
  EXPECT_TRUE(owner.posted.empty());
}

TEST_F(CalendarTest, KeyTable) {
  struct Case {
    int product;
    year_month_day start;
    int key;
    bool control;
    year_month_day expect;
  };
  const auto d = [](int y, unsigned m, unsigned dd) { return year_month_day(year(y), month(m), day(dd)); };
  // Day moves wrap inside the month. Up from 3 January adds 28 and gives 31; in April 31 does not
  // exist, so it ends on 24. Down from 25 February 2026 subtracts 21 and gives 4, and from 30 May
  // it subtracts 28 and gives 2. Control changes only the month keys, which then move a year. A
  // month or year move cuts the day to the length of the new month.
  const Case cases[] = {
      {20, d(2026, 1, 3), CAL_VK_UP, false, d(2026, 1, 31)},
      {20, d(2026, 4, 3), CAL_VK_UP, false, d(2026, 4, 24)},
      {20, d(2026, 4, 10), CAL_VK_UP, true, d(2026, 4, 3)},
      {20, d(2026, 2, 25), CAL_VK_DOWN, false, d(2026, 2, 4)},
      {20, d(2026, 2, 21), CAL_VK_DOWN, false, d(2026, 2, 28)},
      {20, d(2024, 2, 22), CAL_VK_DOWN, false, d(2024, 2, 29)},
      {20, d(2026, 5, 30), CAL_VK_DOWN, false, d(2026, 5, 2)},
      {20, d(2026, 3, 1), CAL_VK_LEFT, false, d(2026, 3, 31)},
      {20, d(2026, 3, 31), CAL_VK_RIGHT, false, d(2026, 3, 1)},
      {20, d(2026, 6, 30), CAL_VK_RIGHT, true, d(2026, 6, 1)},
      {20, d(2026, 1, 31), CAL_VK_NEXT, false, d(2026, 2, 28)},
      {20, d(2024, 1, 31), CAL_VK_NEXT, false, d(2024, 2, 29)},
      {20, d(2026, 12, 15), CAL_VK_NEXT, false, d(2027, 1, 15)},
      {20, d(2026, 1, 15), CAL_VK_PRIOR, false, d(2025, 12, 15)},
      {20, d(2024, 2, 29), CAL_VK_PRIOR, true, d(2023, 2, 28)},
      {20, d(2024, 2, 29), CAL_VK_NEXT, true, d(2025, 2, 28)},
      {20, d(2026, 7, 4), 'A', false, d(2026, 7, 4)},
      {20, d(2026, 7, 4), 'A', true, d(2026, 7, 4)},
      // The year limits of the general ledger (4) and accounts payable (6).
      {4, d(2069, 12, 31), CAL_VK_NEXT, false, d(2069, 1, 31)},
      {6, d(2069, 12, 31), CAL_VK_NEXT, false, d(2069, 1, 31)},
      {4, d(1970, 1, 5), CAL_VK_PRIOR, false, d(1970, 12, 5)},
      {6, d(2069, 2, 10), CAL_VK_NEXT, true, d(2069, 2, 10)},
      {4, d(1970, 3, 31), CAL_VK_PRIOR, true, d(1970, 3, 31)},
      // Every other product: 100 to 9999.
      {5, d(2069, 12, 31), CAL_VK_NEXT, false, d(2070, 1, 31)},
      {20, d(1970, 1, 5), CAL_VK_PRIOR, false, d(1969, 12, 5)},
      {20, d(9999, 12, 31), CAL_VK_NEXT, false, d(9999, 1, 31)},
      {20, d(9999, 6, 1), CAL_VK_NEXT, true, d(9999, 6, 1)},
      {20, d(100, 1, 31), CAL_VK_PRIOR, false, d(100, 12, 31)},
      {20, d(100, 3, 2), CAL_VK_PRIOR, true, d(100, 3, 2)},
      {20, d(101, 3, 29), CAL_VK_PRIOR, false, d(101, 2, 28)},
      // A start date beyond the limits stays until the month or year moves.
      {4, d(2080, 5, 6), CAL_VK_RIGHT, false, d(2080, 5, 7)},
      {4, d(2080, 5, 6), CAL_VK_PRIOR, false, d(2069, 4, 6)},
  };
  for (const Case& c : cases) {
    // The product is set before the core is built, so both the start date and the key are handled
    // under the limits of this case. At a limit the month still wraps while the year is held:
    // December 2069 goes to January 2069 under product 4.
    setProduct(c.product);
    RecordingOwner o;
    CalendarCore cal(&o, jdn(c.start));
    cal.onKeyDown(c.key, c.control);
    const std::string what = "product " + std::to_string(c.product) + " from " + ymdText(jdn(c.start)) + " key " +
                             std::to_string(c.key) + (c.control ? " ctrl" : "");
    EXPECT_EQ(ymdText(cal.GetCurrentDate()), ymdText(jdn(c.expect))) << what;
    EXPECT_EQ(cal.year(), static_cast<int>(c.expect.year())) << what;
    EXPECT_EQ(cal.month(), static_cast<int>(static_cast<unsigned>(c.expect.month()))) << what;
    EXPECT_EQ(cal.day(), static_cast<int>(static_cast<unsigned>(c.expect.day()))) << what;
    // Exactly one command is expected in each case, even when a letter key or a blocked year move
    // leaves the date as it was.
    EXPECT_EQ(o.posted, std::vector<uint32_t>{CAL_CHANGED}) << what;
  }
}

TEST_F(CalendarTest, HeaderButtonsMoveMonthOrYearPostAndTakeTheFocus) {
  setProduct(20);
  CalendarCore cal(&owner, jdn(2024, 3, 31), &host);
  // The moves are chained to show that a shortened day is not remembered: 31 March becomes 29
  // February, then 28 in 2025, and it stays 28 when the month is March again.
  cal.onButton(CAL_MONTH_BACK);
  EXPECT_EQ(ymdText(cal.GetCurrentDate()), "2024-02-29");
  cal.onButton(CAL_YEAR_FORWARD);
  EXPECT_EQ(ymdText(cal.GetCurrentDate()), "2025-02-28");
  cal.onButton(CAL_MONTH_FORWARD);
  EXPECT_EQ(ymdText(cal.GetCurrentDate()), "2025-03-28");
  cal.onButton(CAL_YEAR_BACK);
  EXPECT_EQ(ymdText(cal.GetCurrentDate()), "2024-03-28");
  EXPECT_EQ(owner.posted, std::vector<uint32_t>(4, CAL_CHANGED));
  // The core was never told that it has the focus, yet a button asks for it just once, unlike a
  // click on a cell.
  EXPECT_EQ(host.focusRequests, 4);
  EXPECT_EQ(host.redraws, 4);
  // An unknown id must change neither the date nor the list of commands.
  cal.onButton(105);  // not a header button
  EXPECT_EQ(owner.posted.size(), 4U);
  EXPECT_EQ(ymdText(cal.GetCurrentDate()), "2024-03-28");
}

TEST_F(CalendarTest, ClicksOnCellsPostAndClicksBetweenThemDoNot) {
  CalendarCore cal(&owner, jdn(2026, 2, 10), &host);  // February 2026 starts on Sunday
  cal.setUnit(7);
  cal.onSetFocus();
  // Restarts the count so that a repaint asked for by onSetFocus is not mixed with those of the
  // clicks.
  host.redraws = 0;

  cal.onLButtonDown(24, 50);  // between days 1 and 2
  cal.onLButtonDown(10, 66);  // between days 1 and 8
  EXPECT_TRUE(owner.posted.empty());
  EXPECT_EQ(host.focusRequests, 0);
  EXPECT_EQ(cal.day(), 10);

  const DpRect cell = cal.getRect(17);
  cal.onLButtonDown(cell.left, cell.top);
  EXPECT_EQ(ymdText(cal.GetCurrentDate()), "2026-02-17");
  EXPECT_EQ(owner.posted, std::vector<uint32_t>{CAL_CHANGED});
  EXPECT_EQ(host.redraws, 1);
  EXPECT_EQ(host.focusRequests, 1);  // has the focus: asked once

  // Clicking the current day posts again but asks for no repaint, since nothing on the screen
  // changes.
  cal.onLButtonDown(cell.left + 1, cell.top + 1);  // the current day again
  EXPECT_EQ(owner.posted, std::vector<uint32_t>(2, CAL_CHANGED));
  EXPECT_EQ(host.redraws, 1);

  cal.onKillFocus();
  EXPECT_FALSE(cal.hasFocus());
  EXPECT_EQ(host.redraws, 2);
  const DpRect first = cal.getRect(1);
  cal.onLButtonDown(first.left, first.top);
  EXPECT_EQ(cal.day(), 1);
  // The running total is 1 for day 17, 1 for clicking it again and 2 for this click without the
  // focus.
  EXPECT_EQ(host.focusRequests, 4);  // without the focus: asked before and after

  // The double click takes no position: it reports the day already chosen and leaves it alone.
  cal.onLButtonDblClk();
  EXPECT_EQ(owner.posted.back(), CAL_CHOSEN);
  EXPECT_EQ(cal.day(), 1);
}

TEST_F(CalendarTest, SetCurrentDateRepaintsAppliesTheLimitsAndPostsNothing) {
  struct Case {
    int product;
    int32_t date;
    const char* expect;
  };
  // The limits replace the year and keep the month, then the day is cut to fit: 29 February 2080
  // becomes 28 February 2069 under product 4, because 2069 is not a leap year. Product 20 keeps
  // the date.
  const Case cases[] = {
      {20, jdn(2031, 7, 19), "2031-07-19"}, {4, jdn(2080, 2, 29), "2069-02-28"}, {6, jdn(1960, 8, 31), "1970-08-31"},
      {4, jdn(1968, 2, 29), "1970-02-28"},  {20, jdn(2080, 2, 29), "2080-02-29"},
  };
  for (const Case& c : cases) {
    setProduct(c.product);
    RecordingOwner o;
    CountingHost h;
    CalendarCore cal(&o, jdn(2000, 1, 1), &h);
    cal.SetCurrentDate(c.date);
    EXPECT_EQ(ymdText(cal.GetCurrentDate()), c.expect) << c.product << " " << ymdText(c.date);
    // A date set by code must repaint once and post nothing, so that the owner is not told of its
    // own change.
    EXPECT_EQ(h.redraws, 1);
    EXPECT_TRUE(o.posted.empty());
  }
}

// A model of the calendar on the standard library's dates.
struct Model {
  int y;
  unsigned m, d;
  // The first and last year allowed, both inclusive.
  int lo, hi;
  unsigned last() const { return static_cast<unsigned>((year(y) / month(m) / std::chrono::last).day()); }
  // Handles steps of one month only: n can leave 1 to 12 just as 0 or 13. From 31 December 2069 a
  // step forward gives n = 13, so January 2070, and clamp brings the year back to 2069.
  void moveMonths(int delta) {
    int n = static_cast<int>(m) + delta;
    if (n == 13) {
      n = 1;
      ++y;
    } else if (n == 0) {
      n = 12;
      --y;
    }
    m = static_cast<unsigned>(n);
    clamp();
  }
  // The year has to be settled before the day, because last() depends on it. With the order
  // reversed, 29 February 2080 would pass the day check and then become 29 February 2069, which
  // does not exist.
  void clamp() {
    if (y > hi) y = hi;
    if (y < lo) y = lo;
    if (d > last()) d = last();
  }
  int32_t julian() const { return jdn(y, m, d); }
};

// Applies the same random action to the core and to the model, then compares date, month length,
// first weekday, number of commands and hit test. It returns void because the ASSERT macros need
// that; a failure ends this walk only, and the caller goes on to its next seed.
void walk(int product, uint32_t seed, int steps) {
  appState().currentProductId = product;
  const bool narrow = product == 4 || product == 6;
  const int lo = narrow ? 1970 : 100;
  const int hi = narrow ? 2069 : 9999;
  std::mt19937 rng(seed);
  // Both ends are included. The draws come from one generator in a fixed order, so adding or
  // moving a pick changes every later step of a seed.
  auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  Model model{2000, 6, 15, lo, hi};
  RecordingOwner owner;
  CountingHost host;
  CalendarCore cal(&owner, model.julian(), &host);
  cal.setUnit(pick(5, 12));
  size_t expectPosts = 0;
  bool sawLow = false, sawHigh = false;
  for (int i = 0; i < steps; ++i) {
    // Sixteen values share the switch: paging by key has two values in each direction, and 14 and
    // 15 fall through to the click on a cell.
    const int action = pick(0, 15);
    // Drawn at each step, although in the model it matters only for the two paging keys. For the
    // other keys this checks that control makes no difference.
    const bool control = pick(0, 1) == 1;
    std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(i) + " action " +
                       std::to_string(action) + (control ? " ctrl" : "");
    switch (action) {
      case 0: {  // jump, often close to an end of the range
        // Span 0 aims at the lower limit, 1 at the upper one, and 2 anywhere between. Under
        // products 4 and 6 the first two also pick years outside the limits, such as 1967 or 2072,
        // which the core has to pull back.
        const int span = pick(0, 2);
        // Dates have a text form from 0100 to 9999 only.
        const int y = span == 0   ? pick(std::max(lo - 3, 100), lo + 3)
                      : span == 1 ? pick(hi - 3, std::min(hi + 3, 9999))
                                  : pick(lo, hi);
        const unsigned m = static_cast<unsigned>(pick(1, 12));
        const unsigned last = static_cast<unsigned>((year(y) / month(m) / std::chrono::last).day());
        const unsigned d = static_cast<unsigned>(pick(1, static_cast<int>(last)));
        // Setting the date posts nothing, so expectPosts is left alone here.
        cal.SetCurrentDate(jdn(y, m, d));
        model = Model{y, m, d, lo, hi};
        model.clamp();
        what += " to " + std::to_string(y);
        break;
      }
      case 1:
        cal.onKeyDown(CAL_VK_LEFT, control);
        model.d = model.d == 1 ? model.last() : model.d - 1;
        ++expectPosts;
        break;
      case 2:
        cal.onKeyDown(CAL_VK_RIGHT, control);
        model.d = model.d == model.last() ? 1 : model.d + 1;
        ++expectPosts;
        break;
      case 3:
        cal.onKeyDown(CAL_VK_UP, control);
        // Day 5 of a 30-day month goes to 33, which is too far, and then back to 26, the last day
        // in the same column.
        if (model.d > 7) {
          model.d -= 7;
        } else {
          model.d += 28;
          if (model.d > model.last()) model.d -= 7;
        }
        ++expectPosts;
        break;
      case 4:
        cal.onKeyDown(CAL_VK_DOWN, control);
        // Neither subtraction can reach zero: d is above 28 in the first, and in the second it is
        // at least 22, since months have 28 days or more. Day 25 of a 30-day month goes to 4.
        if (model.d + 7 <= model.last()) {
          model.d += 7;
        } else if (model.d > 28) {
          model.d -= 28;
        } else {
          model.d -= 21;
        }
        ++expectPosts;
        break;
      case 5:
      case 6:
        cal.onKeyDown(CAL_VK_PRIOR, control);
        if (control) {
          // At the first year allowed, clamp undoes the step and the date stays put, but a command
          // is still expected.
          --model.y;
          model.clamp();
        } else {
          model.moveMonths(-1);
        }
        ++expectPosts;
        break;
      case 7:
      case 8:
        cal.onKeyDown(CAL_VK_NEXT, control);
        if (control) {
          ++model.y;
          model.clamp();
        } else {
          model.moveMonths(1);
        }
        ++expectPosts;
        break;
      case 9:
        // The codes from '0' to 'Z' are 48 to 90, above those of the arrow and paging keys, so the
        // model does not move.
        cal.onKeyDown(pick('0', 'Z'), control);
        ++expectPosts;
        break;
      case 10:
        cal.onButton(CAL_MONTH_BACK);
        model.moveMonths(-1);
        ++expectPosts;
        break;
      case 11:
        cal.onButton(CAL_MONTH_FORWARD);
        model.moveMonths(1);
        ++expectPosts;
        break;
      case 12:
        cal.onButton(CAL_YEAR_BACK);
        --model.y;
        model.clamp();
        ++expectPosts;
        break;
      case 13:
        cal.onButton(CAL_YEAR_FORWARD);
        ++model.y;
        model.clamp();
        ++expectPosts;
        break;
      default: {  // a click on a random day's cell
        const int d = pick(1, static_cast<int>(model.last()));
        const DpRect r = cal.getRect(d);
        // The right and bottom edges are exclusive and the ends of pick are not, hence the - 1. A
        // click on the day already current counts as a post too.
        cal.onLButtonDown(pick(r.left, r.right - 1), pick(r.top, r.bottom - 1));
        model.d = static_cast<unsigned>(d);
        ++expectPosts;
        break;
      }
    }
    // Stops at the first difference, because later steps would only repeat it. The text in what
    // gives the seed, step and action needed to find it again.
    ASSERT_EQ(ymdText(cal.GetCurrentDate()), ymdText(model.julian())) << what;
    ASSERT_EQ(cal.daysInShownMonth(), static_cast<int>(model.last())) << what;
    ASSERT_EQ(cal.firstWeekday(), static_cast<int>(weekdayOf(jdn(model.y, model.m, 1)))) << what;
    ASSERT_EQ(owner.posted.size(), expectPosts) << what;
    const DpRect cell = cal.getRect(cal.day());
    ASSERT_EQ(cal.hitTest((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2), cal.day()) << what;
    // Notes whether the walk has stood in the first and the last year. Without the two checks
    // after the loop, a walk that never came near a limit would pass without having tested it.
    sawLow = sawLow || model.y == lo;
    sawHigh = sawHigh || model.y == hi;
  }
  EXPECT_TRUE(sawLow);
  EXPECT_TRUE(sawHigh);
  for (uint32_t id : owner.posted) EXPECT_EQ(id, CAL_CHANGED);
}

TEST_F(CalendarTest, SeededWalkFollowsTheCalendarAcrossTheWholeRange) {
  for (uint32_t seed : {1U, 2U, 3U}) walk(20, seed, 4000);
}

// Products 4 and 6 share the limits 1970 to 2069, and each is walked because the core gets only
// the product id.
TEST_F(CalendarTest, SeededWalkKeepsTheLedgerYearLimits) {
  for (uint32_t seed : {11U, 12U}) walk(4, seed, 3000);
  walk(6, 13U, 3000);
}

}  // namespace
}  // namespace vr::test
