// The month model of the date picker: every month of 0100..9999 against the
// standard library's calendar, the neighbour days, and the range ends.
#include "ui/dates/vrpickermonth.h"

#include <string>

#include "core/vrdate.h"
#include "dates_fixture.h"

namespace vr::test {
namespace {

using namespace std::chrono;

// Indexed by m - 1, because chrono months count from 1. The title the model must build is this
// name, a space and the year without padding, so the first month tested reads "January 100".
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

TEST(PickerMonthTest, EveryMonthOfTheCalendar) {
  const int32_t firstDay = jdn(100, 1, 1);
  const int32_t lastDay = jdn(9999, 12, 31);
  int months = 0;
  for (int y = 100; y <= 9999; ++y) {
    for (unsigned m = 1; m <= 12; ++m) {
      const int32_t first = jdn(y, m, 1);
      const int length = static_cast<int>(static_cast<unsigned>(year_month_day_last(year(y), month_day_last(month(m))).day()));
      // Weekdays count from Sunday as 0, so the number is also how many cells stand before the 1st
      // in a row that starts on Sunday. August 2015 begins on a Saturday and gives 6.
      const int lead = static_cast<int>(weekdayOf(first));
      // 0x10 asks for the neighbour days before the month and 0x20 for those after it; the sweep
      // runs with neither and with both. The extra 0x0f bits prove that init keeps the other flag
      // bits as they were passed.
      for (uint32_t flags : {0u, 0x30u}) {
        DatePicker_Month month;
        month.init(DateObject(first), flags | 0x0f);
        ASSERT_EQ(month.flags, flags | 0x0f);
        ASSERT_EQ(std::string(month.title), std::string(kMonths[m - 1]) + " " + std::to_string(y));
        ASSERT_EQ(month.begIdx, lead) << y << "-" << m;
        ASSERT_EQ(month.endIdx, lead + length - 1) << y << "-" << m;
        ASSERT_EQ(month.begDateNum(), first);
        ASSERT_EQ(month.endDateNum(), first + length - 1);
        for (int i = 0; i < 42; ++i) {
          // The grid runs without gaps, so a cell's date follows from its index alone. For August
          // 2015 cell 0 is 1 August less 6 days, 26 July, and cell 41 is 5 September.
          const int32_t date = first - lead + i;
          const bool inMonth = i >= lead && i < lead + length;
          const bool shown = (inMonth || flags != 0) && date >= firstDay && date <= lastDay;
          const DatePicker_Day* cell = month.day(i);
          ASSERT_EQ(cell != nullptr, shown) << y << "-" << m << " cell " << i;
          if (!shown) continue;
          ASSERT_EQ(cell->dateNum, date);
          ASSERT_EQ(cell->style, inMonth ? 0u : 0x10u);
          ASSERT_EQ(std::string(cell->text), std::to_string(static_cast<unsigned>(ymdOf(date).day())));
        }
        // With neighbours shown the range covers the 42 cells, cut off at the calendar's ends;
        // without them it is just the month.
        const int32_t wantFirst = flags != 0 ? std::max(first - lead, firstDay) : first;
        const int32_t wantLast = flags != 0 ? std::min(first - lead + 41, lastDay) : first + length - 1;
        ASSERT_EQ(month.firstDateNum(), wantFirst);
        ASSERT_EQ(month.lastDateNum(), wantLast);
      }
      ++months;
    }
  }
  EXPECT_EQ(months, 9900 * 12);
}

TEST(PickerMonthTest, NeighbourDaysComeAndGo) {
  // February 2015: 28 days from a Sunday.
  DatePicker_Month feb;
  feb.init(DateObject(jdn(2015, 2, 1)), 0);
  EXPECT_EQ(feb.begIdx, 0);
  EXPECT_EQ(feb.endIdx, 27);
  EXPECT_EQ(feb.firstDateNum(), feb.begDateNum());
  feb.clearEndDays();  // no flag: nothing
  feb.clearBegDays();
  EXPECT_EQ(feb.flags, 0u);
  EXPECT_NE(feb.day(27), nullptr);
  feb.fillEndDays();
  EXPECT_EQ(feb.flags, 0x20u);
  for (int i = 28; i < 42; ++i) {
    ASSERT_NE(feb.day(i), nullptr);
    // Cell 28 is 1 March and cell 41 is 14 March.
    EXPECT_EQ(feb.day(i)->dateNum, jdn(2015, 3, 1) + (i - 28));
    EXPECT_EQ(feb.day(i)->style, 0x10u);
  }
  // The end is 28 February plus 41 - 27 = 14 days, so 14 March.
  EXPECT_EQ(feb.lastDateNum(), feb.endDateNum() + 41 - feb.endIdx);
  feb.clearEndDays();
  EXPECT_EQ(feb.day(28), nullptr);
  EXPECT_EQ(feb.lastDateNum(), feb.endDateNum());

  // August 2015: 31 days from a Saturday, into the sixth row.
  DatePicker_Month aug;
  aug.init(DateObject(jdn(2015, 8, 1)), 0);
  // Six leading cells and 31 days: 6 + 31 - 1 = 36, one past the fifth row's last cell, 34, and
  // more.
  EXPECT_EQ(aug.endIdx, 36);
  aug.fillBegDays();
  EXPECT_EQ(aug.flags, 0x10u);
  EXPECT_EQ(aug.day(0)->dateNum, jdn(2015, 7, 26));
  EXPECT_EQ(aug.firstDateNum(), jdn(2015, 7, 26));
  aug.clearBegDays();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(aug.day(i), nullptr);

  // The calendar's ends: no cells before 0100 or after 9999.
  DatePicker_Month first;
  first.init(DateObject(jdn(100, 1, 1)), 0);
  first.fillBegDays();
  for (int i = 0; i < first.begIdx; ++i) EXPECT_EQ(first.day(i), nullptr);
  EXPECT_EQ(first.firstDateNum(), jdn(100, 1, 1));
  DatePicker_Month last;
  last.init(DateObject(jdn(9999, 12, 1)), 0);
  last.fillEndDays();
  for (int i = last.endIdx + 1; i < 42; ++i) EXPECT_EQ(last.day(i), nullptr);
  EXPECT_EQ(last.lastDateNum(), jdn(9999, 12, 31));
}

TEST(PickerMonthTest, NotTheFirstOfAMonthGivesAnEmptyUnknownMonth) {
  DatePicker_Month m;
  // Both neighbour flags are set, so a month that init rejects must stay empty even when cells
  // were asked for.
  m.init(DateObject(jdn(2015, 6, 15)), 0x30);
  EXPECT_STREQ(m.title, "????");
  EXPECT_EQ(m.begIdx, -1);
  EXPECT_EQ(m.endIdx, -1);
  for (int i = 0; i < 42; ++i) EXPECT_EQ(m.day(i), nullptr);
  EXPECT_EQ(m.begDateNum(), 0);
  EXPECT_EQ(m.endDateNum(), 0);
  EXPECT_EQ(m.firstDateNum(), 0);
  EXPECT_EQ(m.lastDateNum(), 0);
  // Filling later must not bring cells back either, since there is no first day to count from.
  m.fillBegDays();
  m.fillEndDays();
  for (int i = 0; i < 42; ++i) EXPECT_EQ(m.day(i), nullptr);
  DatePicker_Day heading("Wed");
  EXPECT_STREQ(heading.text, "Wed");
  EXPECT_EQ(heading.dateNum, 0);
  // A heading keeps three characters, so a longer name is cut instead of running past the cell's
  // text.
  DatePicker_Day longHeading("Wednesday");
  EXPECT_STREQ(longHeading.text, "Wed");
}

}  // namespace
}  // namespace vr::test
