// The date calculator's rules headless: formulas from settings and back,
// the calculated date, the reverse interval against the standard library's
// calendar, and the saved-formula lock and Create under another holder and
// a failing write.
#include "ui/dates/vrdatecalc.h"

#include <random>
#include <set>

#include "dates_fixture.h"
#include "ui/dates/vrholiday.h"
#include "ui/dates/vrtempolink.h"

namespace vr::test {
namespace {

using namespace std::chrono;

// Tests the date calculator in both directions and then the saving of its formulas. Settings are
// made into a formula, the formula is applied to a date, and calcOffset finds the offset that lies
// between two dates. The later tests use two TempolinkCollection objects as two users, of which
// one at a time can hold the lock. Answers to message boxes and reports are queued before the call
// that raises them, and the boxes shown are read from ui.boxes.
class DateCalcTest : public DataFolderTest {};

// Goes the whole way from settings to date. A formula that yields no date is recorded as a
// failure, and 0 is returned so that the calling comparison can still run.
int32_t calc(DateCalcSettings s, int32_t from, HolidayCollection* holidays = nullptr) {
  std::unique_ptr<DateFormula> f = createCalcFormula(s, holidays);
  EXPECT_NE(f, nullptr);
  std::optional<int32_t> to = calcToDate(*f, from);
  EXPECT_TRUE(to.has_value());
  return to.value_or(0);
}

TEST_F(DateCalcTest, CalculatedDatesOfTheCalculator) {
  DateCalcSettings s;
  s.offset = 1;
  EXPECT_EQ(calc(s, jdn(2009, 3, 13)), jdn(2009, 3, 14));  // a Friday: Saturday with weekends counted
  s.countWeekends = false;
  EXPECT_EQ(calc(s, jdn(2009, 3, 13)), jdn(2009, 3, 16));
  // Starts again from the defaults, so that countWeekends = false does not carry over into the
  // months case.
  s = DateCalcSettings{};
  s.type = CALC_MONTHS;
  s.offset = 1;
  EXPECT_EQ(calc(s, jdn(2009, 1, 31)), jdn(2009, 2, 28));
  s.moveToWorkday = true;  // Saturday 02/28/2009, next workday
  EXPECT_EQ(calc(s, jdn(2009, 1, 31)), jdn(2009, 3, 2));
  s.moveToWorkday = false;
  EXPECT_EQ(createCalcFormula(s, nullptr)->workdayAdjust, DateFormula::kLeave);
}

// The settings come back from the formula they made.
TEST_F(DateCalcTest, SettingsRoundTripThroughTheFormula) {
  HolidayCollection holidays(false);
  const std::vector<std::string> venues = {"Standard Holidays"};
  std::vector<DateCalcSettings> cases;
  for (int type = 0; type < 4; ++type) {
    DateCalcSettings s;
    s.type = type;
    // Gives -150, -50, 50 and 150 for the four kinds, so both signs go through the formula.
    s.offset = type * 100 - 150;
    s.countWeekends = type != 0;  // only the days kind keeps them
    s.countHolidays = true;
    s.moveToWorkday = type % 2 == 1;
    // The workday mode and the mail days are filled in only together with their switches, since
    // the final comparison covers the settings as a whole.
    s.workdayMode = s.moveToWorkday ? 2 : 0;
    s.adjustForMail = type >= 2;
    s.mailDays = s.adjustForMail ? -type : 0;
    s.mailDaysOnly = type == 3;
    s.venue = "Standard Holidays";
    cases.push_back(s);
  }
  for (DateCalcSettings s : cases) {
    std::unique_ptr<DateFormula> f = createCalcFormula(s, &holidays);
    ASSERT_NE(f, nullptr);
    DateCalcSettings back;
    // Starts with a different venue, so the comparison succeeds only if initCalcSettings really
    // sets it.
    back.venue = "other";
    initCalcSettings(back, *f, venues);
    EXPECT_EQ(back, s) << s.type;
  }
  ui.answerReport(IDIGNORE);
  DateCalcSettings odd;
  // A monthly formula is none of the calculator's four kinds. The settings fall back to years and
  // one corruption report is made, for which the answer is queued above.
  initCalcSettings(odd, *DateFormula::newDateFormula(DateFormula::kMonthly), venues);
  EXPECT_EQ(odd.type, CALC_YEARS);
  EXPECT_EQ(corruptReports(), 1);
}

TEST_F(DateCalcTest, OffsetsOfTheCalculatorsEdgeCases) {
  struct Case {
    int type;
    bool weekends;
    int32_t from, to, offset;
  };
  // The start day is counted and the end day is not: Friday 13 to Friday 20 March without weekends
  // counts the 13th and Monday to Thursday, so 5. Weeks are cut toward zero, 13 days giving 1 or
  // -1. Months and years ignore the day: 31 January to 1 March is 2 months, and December 2008 to
  // January 2009 is 1 / 12 = 0 years.
  const Case cases[] = {
      {CALC_DAYS, false, jdn(2009, 3, 13), jdn(2009, 3, 20), 5},
      {CALC_DAYS, false, jdn(2009, 3, 13), jdn(2009, 3, 6), -5},
      {CALC_DAYS, true, jdn(2009, 3, 13), jdn(2009, 3, 6), -7},
      {CALC_WEEKS, true, jdn(2009, 3, 13), jdn(2009, 3, 26), 1},
      {CALC_WEEKS, true, jdn(2009, 3, 13), jdn(2009, 2, 28), -1},
      {CALC_MONTHS, true, jdn(2009, 1, 31), jdn(2009, 3, 1), 2},
      {CALC_YEARS, true, jdn(2008, 12, 31), jdn(2009, 1, 1), 0},
      {CALC_YEARS, true, jdn(2009, 1, 1), jdn(2007, 12, 31), -1},
  };
  for (const Case& c : cases) {
    DateCalcSettings s;
    s.type = c.type;
    s.countWeekends = c.weekends;
    EXPECT_EQ(calcOffset(s, c.from, c.to, nullptr), c.offset) << c.type << " " << c.to;
  }
}

// Seeded pairs across the calendar against the standard library: days with
// and without weekends and holidays, weeks, months and years.
TEST_F(DateCalcTest, OffsetsMatchTheCalendarForSeededPairs) {
  HolidayCollection holidays(false);
  std::string venue = "Standard Holidays";
  holidays.setVenue(venue);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> any(jdn(100, 1, 1), jdn(9999, 12, 31));
  std::uniform_int_distribution<int32_t> near(-800, 800);
  std::uniform_int_distribution<int32_t> span(jdn(1979, 6, 1), jdn(2100, 6, 1));
  for (int i = 0; i < 400; ++i) {
    // Even rounds start anywhere from year 100 to 9999, odd ones between 1979 and 2100. The end
    // lies within 800 days, which keeps the day-by-day count below short, and is clamped to the
    // valid range.
    const int32_t from = i % 2 == 0 ? any(rng) : span(rng);
    const int32_t to = std::clamp(from + near(rng), jdn(100, 1, 1), jdn(9999, 12, 31));
    const year_month_day a = ymdOf(from), b = ymdOf(to);
    // This is start minus end, so the expected offsets below negate it. January 2009 to December
    // 2007 gives 24109 - 24096 = 13, and -13 / 12 is cut to -1 year.
    const int months = (static_cast<int>(a.year()) * 12 + static_cast<int>(static_cast<unsigned>(a.month()))) -
                       (static_cast<int>(b.year()) * 12 + static_cast<int>(static_cast<unsigned>(b.month())));
    // The two bits of mask run through the four combinations of counting weekends and holidays.
    for (int mask = 0; mask < 4; ++mask) {
      DateCalcSettings s;
      s.countWeekends = (mask & 1) != 0;
      s.countHolidays = (mask & 2) != 0;
      int32_t want = 0;
      const int step = to < from ? -1 : 1;
      // Walks from the start day up to, but not including, the end day in either direction. A
      // start on a skipped day therefore adds nothing, while a skipped end day makes no
      // difference.
      for (int32_t d = from; d != to; d += step) {
        const unsigned wd = weekdayOf(d);
        if (!s.countWeekends && (wd == 0 || wd == 6)) continue;
        if (!s.countHolidays && holidays.isHoliday(d)) continue;
        want += step;
      }
      ASSERT_EQ(calcOffset(s, from, to, &holidays), want) << from << " " << to << " " << mask;
    }
    DateCalcSettings s;
    s.type = CALC_WEEKS;
    ASSERT_EQ(calcOffset(s, from, to, nullptr), (to - from) / 7);
    s.type = CALC_MONTHS;
    ASSERT_EQ(calcOffset(s, from, to, nullptr), -months);
    s.type = CALC_YEARS;
    ASSERT_EQ(calcOffset(s, from, to, nullptr), -months / 12);
  }
}

TEST_F(DateCalcTest, LockRootFolderOffersRetryWhileAnotherHolds) {
  TempolinkCollection other;
  ASSERT_EQ(other.lock(), 1);
  // The two answers lead to two boxes: Retry makes a second attempt, which meets the same lock,
  // and Cancel then gives up with 0 and no lock held.
  ui.answerBox(IDRETRY);
  ui.answerBox(IDCANCEL);
  TempolinkCollection mine;
  EXPECT_EQ(lockRootFolder(mine), 0);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, "Another user is currently accessing Tempolink Setup.  Access Denied.");
  EXPECT_EQ(ui.boxes[0].style, 53u);
  EXPECT_EQ(mine.lockCount(), 0);
  other.unlock();
  // Once the other holder has let go, the same collection can be locked, so the earlier refusal
  // left nothing behind.
  EXPECT_EQ(lockRootFolder(mine), 1);
  EXPECT_EQ(mine.lockCount(), 1);
}

TEST_F(DateCalcTest, CreateAppendsANewTempolinkToTheRoot) {
  DateCalcSettings s;
  s.offset = 10;
  std::string offered;
  // An empty name is replaced by a default before the callback sees the formula. The callback runs
  // while the lock is held, and its result decides whether the formula is written.
  const std::optional<std::string> name =
      createSavedFormula("", createCalcFormula(s, nullptr), [&](TempolinkFormula& f, TempolinkCollection& c) {
        offered = f.name;
        EXPECT_EQ(c.lockCount(), 1);
        return true;
      });
  EXPECT_EQ(offered, "New Tempolink");
  ASSERT_TRUE(name.has_value());
  // Reads the data again through a new collection, so the formula is found only if it was really
  // stored.
  TempolinkCollection check;
  ASSERT_EQ(check.read(), 1);
  ASSERT_NE(check.findFormulaByPath("New Tempolink"), nullptr);
  EXPECT_EQ(check.findFormulaByPath("New Tempolink")->rule->interval, 10);
  // A second collection can take the lock only if createSavedFormula has given it up.
  EXPECT_EQ(check.lock(), 1);  // released again
  check.unlock();

  // Cancelled in the properties: nothing is written.
  EXPECT_FALSE(createSavedFormula("X", createCalcFormula(s, nullptr),
                                  [](TempolinkFormula&, TempolinkCollection&) { return false; }));
  TempolinkCollection again;
  again.read();
  EXPECT_EQ(again.findFormulaByPath("X"), nullptr);
}

// A write that fails keeps no formula, releases the lock and says why.
TEST_F(DateCalcTest, CreateWithAFailingWriteReportsAndKeepsNothing) {
  std::filesystem::create_directory("TEMPOLNK.DAT");  // nothing can open it as a file
  ui.answerReport(IDIGNORE);                          // the file object's report of the failed open
  ui.answerBox(IDOK);
  DateCalcSettings s;
  const std::optional<std::string> name = createSavedFormula(
      "Due", createCalcFormula(s, nullptr), [](TempolinkFormula&, TempolinkCollection&) { return true; });
  EXPECT_FALSE(name.has_value());
  ASSERT_EQ(ui.boxes.size(), 1u);
  // The message has to name the file that could not be written.
  EXPECT_NE(ui.boxes[0].text.find("TEMPOLNK.DAT"), std::string::npos);
  EXPECT_EQ(ui.boxes[0].style, 48u);
  ui.answerReport(IDIGNORE);
  TempolinkCollection other;
  EXPECT_EQ(other.lock(), 1);
}

TEST_F(DateCalcTest, EditRunsTheSetupUnderTheLock) {
  std::string path = "A\\F";
  // The callback gets the locked collection and may change the path in place; its return value is
  // passed on as the result.
  const int result = editSavedFormulas(path, [](TempolinkCollection& c, std::string& p) {
    EXPECT_EQ(c.lockCount(), 1);
    p = "B\\G";
    return IDOK;
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(path, "B\\G");
  TempolinkCollection holder;
  // Succeeds only if the edit above has released its lock. It then blocks the next edit, which
  // returns -1 after Cancel instead of the callback's IDOK.
  ASSERT_EQ(holder.lock(), 1);
  ui.answerBox(IDCANCEL);
  EXPECT_EQ(editSavedFormulas(path, [](TempolinkCollection&, std::string&) { return IDOK; }), -1);
}

}  // namespace
}  // namespace vr::test
