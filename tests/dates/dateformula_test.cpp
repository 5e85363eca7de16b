// Date formulas: the documented cases as one table, seeded property tests of
// the month and year kinds against the standard library's calendar, the
// workday counting of the day-offset kind against a plain day walk, the
// stored form, and rules that would never end.
#include "ui/dates/vrdateformula.h"

#include <climits>
#include <cstring>
#include <random>
#include <set>

#include "core/vrdate.h"
#include "core/vrenv.h"
#include "core/vrmemio.h"
#include "dates_fixture.h"
#include "ui/dates/vrholiday.h"

namespace vr::test {
namespace {

using namespace std::chrono;

class DateFormulaTest : public DataFolderTest {};

// The expected list is compared exactly, order and repeats included. Day numbers rise by one per
// day, so fri + 3 is three days later.
struct Case {
  const char* what;
  int kind;
  int32_t start;
  int count;
  std::vector<int32_t> expected;
  // Settings beyond kind, start and count.
  void (*setup)(DateFormula& f);
  bool holidays = false;  // the built-in venue attached
};

// Reaches the fields of one kind through the base reference. A reference cast throws std::bad_cast
// when the kind does not match, so a wrong row fails instead of writing through a null pointer.
template <class T>
T& as(DateFormula& f) {
  return dynamic_cast<T&>(f);
}

TEST_F(DateFormulaTest, DocumentedCases) {
  // Three mail days from this Friday are Saturday, Monday and Tuesday, June 9: Sunday is passed
  // over uncounted. The Memorial Day row also skips Monday, May 25, and so ends on Wednesday the
  // 27th.
  const int32_t fri = jdn(2015, 6, 5);  // a Friday
  // The two-week row uses mask 0x22, bits 1 and 5 with Sunday as bit 0. The week of the start
  // gives only Friday, as its Monday has passed; the next week is skipped; then Monday the 15th
  // (wed + 12) and Friday the 19th (wed + 16) follow.
  const int32_t wed = jdn(2015, 6, 3);  // a Wednesday
  // Workday mode 0 moves to the next workday, 1 to the previous, 2 to the closer one. In the
  // second row Saturday and Sunday both move to Monday, which also comes up by itself, so fri + 3
  // stands three times: moved dates are not merged. With mode 1 from Saturday, June 6, both
  // weekend days would fall back to the 5th, ahead of the start, so the first date given is Monday
  // the 8th.
  const std::vector<Case> cases = {
      {"daily, leave weekends", 0, fri, 5, {fri, fri + 1, fri + 2, fri + 3, fri + 4}, nullptr},
      {"daily, weekend to next workday", 0, fri, 5, {fri, fri + 3, fri + 3, fri + 3, fri + 4},
       [](DateFormula& f) { f.setWorkdayAdjust(0); }},
      {"every workday across Labor Day", 1, jdn(2015, 9, 4), 5,
       {jdn(2015, 9, 4), jdn(2015, 9, 8), jdn(2015, 9, 9), jdn(2015, 9, 10), jdn(2015, 9, 11)},
       nullptr, true},
      {"Monday and Friday every two weeks", 3, wed, 4, {wed + 2, wed + 12, wed + 16, wed + 26},
       [](DateFormula& f) { as<DateFormula_Weekly>(f).weekdayMask = 0x22; f.setInterval(2); }},
      {"weekly without weekdays", 3, wed, 4, {},
       [](DateFormula& f) { as<DateFormula_Weekly>(f).weekdayMask = 0; }},
      {"15th and last day", 5, jdn(2015, 1, 20), 5,
       {jdn(2015, 1, 31), jdn(2015, 2, 15), jdn(2015, 2, 28), jdn(2015, 3, 15), jdn(2015, 3, 31)},
       [](DateFormula& f) { as<DateFormula_SemiMonthly>(f).firstDay = 15; as<DateFormula_SemiMonthly>(f).secondDay = 31; }},
      {"15th and last day in a leap year", 5, jdn(2016, 2, 1), 4,
       {jdn(2016, 2, 15), jdn(2016, 2, 29), jdn(2016, 3, 15), jdn(2016, 3, 31)},
       [](DateFormula& f) { as<DateFormula_SemiMonthly>(f).firstDay = 15; as<DateFormula_SemiMonthly>(f).secondDay = 31; }},
      {"day 31 only in long months", 6, jdn(2015, 1, 1), 4,
       {jdn(2015, 1, 31), jdn(2015, 3, 31), jdn(2015, 5, 31), jdn(2015, 7, 31)},
       [](DateFormula& f) { as<DateFormula_Monthly>(f).dayOfMonth = 31; }},
      {"last Monday", 7, jdn(2015, 1, 1), 3, {jdn(2015, 1, 26), jdn(2015, 2, 23), jdn(2015, 3, 30)},
       [](DateFormula& f) { as<DateFormula_MonthlySeq>(f).sequence = 5; as<DateFormula_MonthlySeq>(f).weekday = 1; }},
      {"last day", 7, jdn(2016, 1, 1), 3, {jdn(2016, 1, 31), jdn(2016, 2, 29), jdn(2016, 3, 31)},
       [](DateFormula& f) { as<DateFormula_MonthlySeq>(f).sequence = 5; as<DateFormula_MonthlySeq>(f).weekday = 7; }},
      {"sequence 0 is a week before the first", 7, jdn(2015, 1, 1), 1, {jdn(2015, 1, 26)},
       [](DateFormula& f) { as<DateFormula_MonthlySeq>(f).sequence = 0; as<DateFormula_MonthlySeq>(f).weekday = 1; }},
      {"Saturday to the closer Friday", 2, fri, 1, {fri},
       [](DateFormula& f) { f.setInterval(1); f.setWorkdayAdjust(2); }},
      {"Sunday to the closer Monday", 2, fri, 1, {jdn(2015, 6, 8)},
       [](DateFormula& f) { f.setInterval(2); f.setWorkdayAdjust(2); }},
      {"Saturday to the previous workday", 2, fri, 1, {fri},
       [](DateFormula& f) { f.setInterval(1); f.setWorkdayAdjust(1); }},
      {"a series never moves a date before its start", 0, jdn(2015, 6, 6), 1, {jdn(2015, 6, 8)},
       [](DateFormula& f) { f.setWorkdayAdjust(1); }},
      {"mail days count Saturday, not Sunday", 0, fri, 1, {jdn(2015, 6, 9)},
       [](DateFormula& f) { f.mailDays = 3; f.mailDaysOnly = 1; }},
      {"mail days back, none before the start", 0, fri, 2, {fri, fri + 1},
       [](DateFormula& f) { f.mailDays = -3; }},
      {"mail days only over Memorial Day", 0, jdn(2015, 5, 22), 1, {jdn(2015, 5, 27)},
       [](DateFormula& f) { f.mailDays = 3; f.mailDaysOnly = 1; }, true},
      {"end date stops the series", 0, fri, 1000, {fri, fri + 1, fri + 2},
       [](DateFormula& f) { f.endDate = jdn(2015, 6, 7); }},
      {"calculator: 10 workdays", 2, fri, 1, {jdn(2015, 6, 19)},
       [](DateFormula& f) { f.setInterval(10); as<DateFormula_DailyCalc>(f).countWeekends = 0; }},
      {"calculator: 10 workdays back", 2, jdn(2015, 6, 19), 1, {fri},
       [](DateFormula& f) { f.setInterval(-10); as<DateFormula_DailyCalc>(f).countWeekends = 0; }},
      {"calculator: 3 weeks back", 4, fri, 1, {fri - 21}, [](DateFormula& f) { f.setInterval(-3); }},
      {"calculator: one month from January 31", 8, jdn(2015, 1, 31), 1, {jdn(2015, 2, 28)},
       [](DateFormula& f) { f.setInterval(1); f.setCalculatorDate(jdn(2015, 1, 31)); }},
      {"calculator: one year from February 29", 11, jdn(2016, 2, 29), 1, {jdn(2017, 2, 28)},
       [](DateFormula& f) { f.setInterval(1); f.setCalculatorDate(jdn(2016, 2, 29)); }},
      {"calculator: a month back, then to the next workday", 8, jdn(2015, 4, 7), 1, {jdn(2015, 3, 9)},
       [](DateFormula& f) { f.setInterval(-1); f.setWorkdayAdjust(0); f.setCalculatorDate(jdn(2015, 4, 7)); }},
      {"calculator: Christmas moves to the next workday", 8, jdn(2015, 11, 25), 1, {jdn(2015, 12, 28)},
       [](DateFormula& f) { f.setInterval(1); f.setWorkdayAdjust(0); f.setCalculatorDate(jdn(2015, 11, 25)); },
       true},
      {"February 29 only in leap years", 9, jdn(2015, 1, 1), 3, {jdn(2016, 2, 29), jdn(2020, 2, 29), jdn(2024, 2, 29)},
       [](DateFormula& f) { as<DateFormula_Yearly>(f).month = 2; as<DateFormula_Yearly>(f).dayOfMonth = 29; }},
      {"fourth Thursday of November", 10, jdn(2015, 12, 1), 2, {jdn(2016, 11, 24), jdn(2017, 11, 23)},
       [](DateFormula& f) {
         auto& y = as<DateFormula_YearlySeq>(f);
         y.month = 11;
         y.sequence = 4;
         y.weekday = 4;
       }},
  };
  // The formulas get the address of this collection, so it is declared outside the loop and
  // outlives each of them.
  HolidayCollection standard(false);
  std::string venue = "Standard Holidays";
  standard.setVenue(venue);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DateFormula> f = DateFormula::newDateFormula(c.kind);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->getKind(), c.kind);
    f->startDate = c.start;
    f->count = c.count;
    if (c.setup != nullptr) c.setup(*f);
    if (c.holidays) f->setHolidayCollection(&standard);
    // The stale 42 shows that generate() replaces the vector's contents, also for the row that
    // expects an empty list.
    std::vector<int32_t> out = {42};
    f->generate(out);
    EXPECT_EQ(out, c.expected);
  }
}

// Some kinds pin a setting: the setter then quietly keeps the fixed value. The fields stay public,
// so a direct write, as in tests below, goes past this.
TEST_F(DateFormulaTest, FixedSettingsOfTheKinds) {
  auto f1 = DateFormula::newDateFormula(1);
  f1->setInterval(5);
  f1->setWorkdayAdjust(0);
  EXPECT_EQ(f1->interval, 1);
  EXPECT_EQ(f1->workdayAdjust, 3);
  auto f3 = DateFormula::newDateFormula(3);
  f3->setWorkdayAdjust(0);
  EXPECT_EQ(f3->workdayAdjust, 4);
  auto f5 = DateFormula::newDateFormula(5);
  f5->setInterval(3);
  EXPECT_EQ(f5->interval, 1);
  // The last Monday is never on a weekend, so kind 7 holds the mode at 4, leave. With weekday 7,
  // any day of the month, the date may be a Saturday or Sunday and the setter takes effect. Set
  // weekday first, since the setter goes by its value at the time of the call.
  auto f7 = DateFormula::newDateFormula(7);
  f7->setWorkdayAdjust(0);
  EXPECT_EQ(f7->workdayAdjust, 4);
  as<DateFormula_MonthlySeq>(*f7).weekday = 7;
  f7->setWorkdayAdjust(1);
  EXPECT_EQ(f7->workdayAdjust, 1);
  for (int kind : {9, 10}) {
    auto f = DateFormula::newDateFormula(kind);
    EXPECT_EQ(f->interval, 12);
    f->setInterval(1);
    EXPECT_EQ(f->interval, 12);
  }
  auto f2 = DateFormula::newDateFormula(2);
  EXPECT_EQ(as<DateFormula_DailyCalc>(*f2).countWeekends, 1);
  EXPECT_EQ(as<DateFormula_DailyCalc>(*f2).countHolidays, 1);
  // The answer has to be in place before the call that raises the report. An unknown kind gives a
  // null pointer and one corruption report.
  ui.answerReport(IDIGNORE);
  EXPECT_FALSE(DateFormula::newDateFormula(12));
  EXPECT_EQ(corruptReports(), 1);
}

// Start date 0 is resolved inside each generate() call and not written back. Had the first call
// stored March 15, 2016 in startDate, the second would repeat it instead of giving August 2, 2017.
TEST_F(DateFormulaTest, StartDateZeroIsTodayTakenAfresh) {
  auto f = DateFormula::newDateFormula(0);
  f->count = 1;
  std::vector<int32_t> out;
  setWorkingDate(true, 2016, 3, 0, 15);
  f->generate(out);
  EXPECT_EQ(out, std::vector<int32_t>{jdn(2016, 3, 15)});
  setWorkingDate(true, 2017, 8, 0, 2);
  f->generate(out);
  setWorkingDate(false, 0, 0, 0, 0);
  EXPECT_EQ(out, std::vector<int32_t>{jdn(2017, 8, 2)});
  EXPECT_EQ(f->startDate, 0);
}

// Checks the layout byte by byte: seven 32-bit values, the venue name, then the kind's own fields.
// The kind is not among them, so a reader must know it and create the matching object before
// readMem().
TEST_F(DateFormulaTest, StoredFormRoundTripsAndHasTheDocumentedOrder) {
  auto f = DateFormula::newDateFormula(10);
  auto& y = as<DateFormula_YearlySeq>(*f);
  f->startDate = 11;
  f->endDate = 22;
  f->count = 33;
  f->mailDays = -4;
  f->mailDaysOnly = 1;
  f->venueName = "Court";
  y.workdayAdjust = 2;
  y.sequence = 3;
  y.weekday = 5;
  y.month = 9;
  MemIoObj mem;
  ASSERT_TRUE(f->writeMem(mem));
  // The 12 is the interval this kind has from its creation; the closing 6 is the length of the
  // venue name with its terminating zero.
  const int32_t expected[] = {11, 22, 33, 12, -4, 1, 6};
  ASSERT_EQ(mem.getLength(), 7 * 4 + 6 + 4 * 4u);
  for (int i = 0; i < 7; ++i) {
    int32_t v = 0;
    std::memcpy(&v, mem.data() + 4 * i, 4);
    EXPECT_EQ(v, expected[i]) << i;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem.data()) + 28, 6), std::string("Court\0", 6));
  // Mode, sequence, weekday and month, in that order. They begin at byte 28 + 6 = 34, not a
  // multiple of 4, hence memcpy instead of a read through an int32_t pointer.
  const int32_t tail[] = {2, 3, 5, 9};
  for (int i = 0; i < 4; ++i) {
    int32_t v = 0;
    std::memcpy(&v, mem.data() + 34 + 4 * i, 4);
    EXPECT_EQ(v, tail[i]) << i;
  }
  mem.seek(0);
  auto back = DateFormula::newDateFormula(10);
  ASSERT_TRUE(back->readMem(mem));
  // Writing the copy again and comparing bytes covers each stored field at once.
  MemIoObj again;
  back->writeMem(again);
  ASSERT_EQ(again.getLength(), mem.getLength());
  EXPECT_EQ(std::memcmp(again.data(), mem.data(), mem.getLength()), 0);
}

// The field is written directly to get a mode outside 0 to 4 into the formula. After the round
// trip it is 4, which moves nothing.
TEST_F(DateFormulaTest, AWorkdayModeNoSetterGivesIsReadAsLeave) {
  auto f = DateFormula::newDateFormula(0);
  f->workdayAdjust = 77;
  MemIoObj mem;
  f->writeMem(mem);
  mem.seek(0);
  auto back = DateFormula::newDateFormula(0);
  ASSERT_TRUE(back->readMem(mem));
  EXPECT_EQ(back->workdayAdjust, 4);
}

// Rules a shared file may hold that would run for ever: each generation ends
// (the test program's time-out is the failure otherwise).
TEST_F(DateFormulaTest, RulesThatNeverEndOrNeverProduceStop) {
  struct Hang {
    const char* what;
    int kind;
    void (*setup)(DateFormula& f);
    // Limit on different dates. A rule that stands still may repeat one date many times, so
    // repeats get a separate, loose bound.
    size_t maxDates;
  };
  // Why some rows have no result: 12 months on from February is always February, so day 30 never
  // exists and the count is never reached. 3,000,000 days are over 8,200 years, which from 2015
  // runs past year 9999. INT_MIN has no positive counterpart in int, so an offset negated without
  // care would overflow.
  const Hang hangs[] = {
      {"interval 0 with an end date", 0, [](DateFormula& f) { f.interval = 0; f.endDate = jdn(2015, 7, 1); }, 1},
      {"negative interval with an end date", 0,
       [](DateFormula& f) { f.interval = -1; f.endDate = jdn(2015, 7, 1); }, 1},
      {"interval 0 on a dropped day", 0,
       [](DateFormula& f) { f.interval = 0; f.workdayAdjust = 3; f.startDate = jdn(2015, 6, 6); f.count = 1; }, 0},
      {"day 30 of February every year", 6,
       [](DateFormula& f) { as<DateFormula_Monthly>(f).dayOfMonth = 30; f.interval = 12; f.startDate = jdn(2015, 2, 1); f.count = 3; },
       0},
      {"huge day offset", 2, [](DateFormula& f) { f.interval = INT_MAX; f.count = 1; }, 0},
      {"huge month offset", 8, [](DateFormula& f) { f.interval = INT_MIN; f.count = 1; }, 0},
      {"huge week offset", 4, [](DateFormula& f) { f.interval = INT_MAX; f.count = 1; }, 0},
      {"huge mail days", 0, [](DateFormula& f) { f.mailDays = INT_MAX; f.count = 1; }, 0},
      {"mail days that leave the calendar", 0,
       [](DateFormula& f) { f.mailDays = 3000000; f.mailDaysOnly = 1; f.count = 1; }, 0},
      {"weekly with interval 0 and an end date", 3,
       [](DateFormula& f) { as<DateFormula_Weekly>(f).weekdayMask = 1; f.interval = 0; f.endDate = jdn(2016, 1, 1); }, 2},
  };
  for (const Hang& h : hangs) {
    SCOPED_TRACE(h.what);
    auto f = DateFormula::newDateFormula(h.kind);
    // Set before setup, which may replace it: the dropped-day row needs a Saturday.
    f->startDate = jdn(2015, 6, 1);
    h.setup(*f);
    std::vector<int32_t> out;
    f->generate(out);
    EXPECT_LE(out.size(), h.maxDates + 100000u);
    std::set<int32_t> distinct(out.begin(), out.end());
    EXPECT_LE(distinct.size(), h.maxDates);
  }
}

// ---- properties over the whole calendar ----

int32_t placed(int y, unsigned m, int sequence, int weekday) {
  // Sequences 1 to 4 count from the first match and 5 takes the last. With weekday 7 each day
  // matches, so sequence 3 is the 3rd of the month.
  const year_month ym = year(y) / month(m);
  const int32_t first = jdn(year_month_day(ym / 1));
  const int32_t last = jdn(year_month_day(ym / std::chrono::last));
  if (weekday == 7) return sequence < 5 ? first + sequence - 1 : last;
  // Sequence 5 is not the fifth match: January 2015 has Mondays on the 5th, 12th, 19th and 26th,
  // so the last is the 26th, while the first plus four weeks would be February 2.
  if (sequence >= 5) return jdn(year_month_day(sys_days(ym / std::chrono::weekday(weekday)[std::chrono::last])));
  return jdn(year_month_day(sys_days(ym / std::chrono::weekday(weekday)[1]))) + (sequence - 1) * 7;
}

// Day d, or the month's last day if that comes sooner: day 31 in February 2015 gives the 28th. d
// must be at least 1, as only the upper end is limited.
int32_t clampedDay(int y, unsigned m, int d) {
  const unsigned last = static_cast<unsigned>(year_month_day_last(year(y), month_day_last(month(m))).day());
  return jdn(y, m, std::min<unsigned>(static_cast<unsigned>(d), last));
}

// Each round draws a rule, builds the expected list month by month or year by year and compares it
// with generate(). The fixed seed makes a failure repeatable with the same standard library;
// another library's uniform_int_distribution may draw other values.
TEST_F(DateFormulaTest, MonthAndYearKindsAgreeWithTheCalendar) {
  std::mt19937 rng(20260101);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  size_t compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const int kind = pick(5, 11);
    // Starts near 9980 let a series run into the end of the calendar: eight dates on February 29
    // span at least 28 years, so the expected list is then cut short.
    const int y0 = pick(100, 9980);
    const unsigned m0 = static_cast<unsigned>(pick(1, 12));
    const int32_t start = clampedDay(y0, m0, pick(1, 31));
    const int count = pick(1, 8);
    auto f = DateFormula::newDateFormula(kind);
    f->startDate = start;
    f->count = count;
    std::vector<int32_t> want;
    // Drops dates of the start's month that lie before the start, and refuses a second date of the
    // same month once count is reached.
    auto keep = [&](int32_t d) {
      if (d >= start && static_cast<int>(want.size()) < count) want.push_back(d);
    };
    // Months from the start's month on, as (year, month) pairs.
    auto monthAt = [](int y, unsigned m, int64_t add, int* outY, unsigned* outM) {
      // Months since year 0: November 2015 plus 3 is 24180 + 10 + 3 = 24193, which is 2016 with
      // remainder 1, February. Division truncates towards zero, so the index must not be negative;
      // years from 100 and offsets down to -480 months keep it positive.
      const int64_t idx = static_cast<int64_t>(y) * 12 + (m - 1) + add;
      *outY = static_cast<int>(idx / 12);
      *outM = static_cast<unsigned>(idx % 12 + 1);
    };
    std::string what;
    switch (kind) {
      case 5: {
        auto& s = as<DateFormula_SemiMonthly>(*f);
        s.firstDay = pick(1, 31);
        s.secondDay = pick(1, 31);
        what = "semi-monthly " + std::to_string(s.firstDay) + "/" + std::to_string(s.secondDay);
        for (int k = 0; static_cast<int>(want.size()) < count; ++k) {
          int y; unsigned m;
          monthAt(y0, m0, k, &y, &m);
          if (y > 9999) break;
          // The order is that of the settings, not of the calendar: 20 and 5 give the 20th before
          // the 5th. Days clamped to the same date are both kept, so 30 and 31 give February 28
          // twice.
          keep(clampedDay(y, m, s.firstDay));
          keep(clampedDay(y, m, s.secondDay));
        }
        break;
      }
      case 6: {
        auto& s = as<DateFormula_Monthly>(*f);
        s.dayOfMonth = pick(1, 31);
        s.interval = pick(1, 14);
        what = "monthly day " + std::to_string(s.dayOfMonth) + " every " + std::to_string(s.interval);
        for (int64_t k = 0; static_cast<int>(want.size()) < count; k += s.interval) {
          int y; unsigned m;
          monthAt(y0, m0, k, &y, &m);
          if (y > 9999) break;
          // A month without the day is skipped, not shortened. For day 31 in April, clampedDay()
          // gives April 30 but the first plus 30 days is May 1, so the two differ.
          if (clampedDay(y, m, s.dayOfMonth) == jdn(y, m, 1) + s.dayOfMonth - 1) keep(jdn(y, m, 1) + s.dayOfMonth - 1);
        }
        break;
      }
      case 7:
      case 10: {
        auto& s = as<DateFormula_MonthlySeq>(*f);
        s.sequence = pick(1, 5);
        s.weekday = pick(0, 7);
        int y = y0;
        unsigned m = m0;
        int step = s.interval;
        if (kind == 7) {
          s.interval = step = pick(1, 14);
        } else {
          // The rule's month is drawn apart from the start's. If it comes earlier in the year, the
          // first date lies before the start and keep() drops it.
          m = static_cast<unsigned>(pick(1, 12));
          as<DateFormula_YearlySeq>(*f).month = static_cast<int32_t>(m);
          step = 12;
        }
        what = "sequence " + std::to_string(s.sequence) + " weekday " + std::to_string(s.weekday);
        for (int64_t k = 0; static_cast<int>(want.size()) < count; k += step) {
          int yy; unsigned mm;
          monthAt(y, m, k, &yy, &mm);
          if (yy > 9999) break;
          keep(placed(yy, mm, s.sequence, s.weekday));
        }
        break;
      }
      case 8:
      case 11: {
        const int n = pick(-40, 40);
        f->setInterval(n);
        f->setCalculatorDate(start);
        // Read back from start, as the drawn day may have been clamped there.
        const unsigned d = static_cast<unsigned>(ymdOf(start).day());
        int y; unsigned m;
        monthAt(y0, m0, kind == 8 ? n : n * 12, &y, &m);
        what = "offset " + std::to_string(n);
        // One date is expected whatever count was drawn, and none when the offset leaves the years
        // 100 to 9999. Unlike kind 6, a missing day is clamped, not skipped.
        if (y >= 100 && y <= 9999) want.push_back(clampedDay(y, m, static_cast<int>(d)));
        break;
      }
      case 9: {
        auto& s = as<DateFormula_Yearly>(*f);
        s.month = pick(1, 12);
        s.dayOfMonth = pick(1, 31);
        what = "yearly " + std::to_string(s.month) + "/" + std::to_string(s.dayOfMonth);
        for (int y = y0; y <= 9999 && static_cast<int>(want.size()) < count; ++y) {
          const unsigned m = static_cast<unsigned>(s.month);
          if (clampedDay(y, m, s.dayOfMonth) == jdn(y, m, 1) + s.dayOfMonth - 1) keep(jdn(y, m, 1) + s.dayOfMonth - 1);
        }
        break;
      }
    }
    std::vector<int32_t> out;
    f->generate(out);
    ASSERT_EQ(out, want) << "kind " << kind << " " << what << " from " << y0 << "-" << m0 << " count " << count;
    compared += want.size();
  }
  EXPECT_GT(compared, 3000u * 3);  // the rounds produced series, not empty lists
}

// The day-offset kind counts days as a plain walk over the calendar does,
// with the built-in venue's holidays.
TEST_F(DateFormulaTest, DayOffsetCountsLikeAPlainWalk) {
  HolidayCollection standard(false);
  std::string venue = "Standard Holidays";
  standard.setVenue(venue);
  // Taken from the same collection the formula uses, so this test checks the counting and not the
  // holiday dates themselves.
  std::set<int32_t> holidays;
  for (int32_t d = standard.firstDay(); d < standard.endDay(); ++d) {
    if (standard.isHoliday(d)) holidays.insert(d);
  }
  std::mt19937 rng(777);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 4000; ++round) {
    const int32_t start = pick(jdn(1979, 6, 1), jdn(2100, 6, 1));
    const int n = pick(-90, 90);
    const int weekends = pick(0, 1);
    const int hols = pick(0, 1);
    const int adjust = pick(0, 4);
    auto f = DateFormula::newDateFormula(2);
    auto& c = as<DateFormula_DailyCalc>(*f);
    c.countWeekends = weekends;
    c.countHolidays = hols;
    f->setInterval(n);
    f->setWorkdayAdjust(adjust);
    f->setHolidayCollection(&standard);
    f->setCalculatorDate(start);
    // Tells whether a result must be moved or dropped. It ignores the counting switches: a weekend
    // may count as a step and still be a day off to land on.
    auto off = [&](int32_t d) {
      const unsigned wd = weekdayOf(d);
      return wd == 0 || wd == 6 || holidays.count(d) != 0;
    };
    // Uses up a step only on a day that counts; a holiday on a weekend needs both switches on.
    // With n 3 from a Friday, weekends not counted and no holidays near, the steps are Monday,
    // Tuesday and Wednesday. With n 0 the date stays.
    auto walk = [&](int32_t d) {
      for (int left = std::abs(n); left > 0;) {
        d += n < 0 ? -1 : 1;
        const unsigned wd = weekdayOf(d);
        if ((wd == 0 || wd == 6) && !weekends) continue;
        if (holidays.count(d) != 0 && !hols) continue;
        --left;
      }
      return d;
    };
    std::vector<int32_t> want;
    int32_t d = start;
    // A dropped result makes the formula step again from there; a rule that
    // only ever lands on days off produces nothing.
    for (int tries = 0; tries < 200 && want.empty(); ++tries) {
      // d carries over between tries. With n 1, weekends counted and mode 3, a Friday start
      // reaches Saturday and Sunday, both dropped, then Monday on the third try if it is no
      // holiday.
      d = walk(d);
      if (adjust == 4 || !off(d)) {
        want.push_back(d);
      } else if (adjust != 3) {
        int32_t prev = adjust == 2 ? d - 1 : d, next = adjust == 2 ? d + 1 : d;
        while (off(prev)) --prev;
        while (off(next)) ++next;
        // On equal distance mode 2 takes the earlier day: a lone Wednesday holiday goes to
        // Tuesday. The result is not held to the start, so here a moved date may lie before it.
        want.push_back(adjust == 0 ? next : adjust == 1 ? prev : (d - prev <= next - d ? prev : next));
      }
    }
    std::vector<int32_t> out;
    f->generate(out);
    ASSERT_EQ(out, want) << "from " << start << " n " << n << " weekends " << weekends << " holidays " << hols
                         << " adjust " << adjust;
  }
}

}  // namespace
}  // namespace vr::test
