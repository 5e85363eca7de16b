// The date edit's engine: completion from today, typing, quick keys and
// the range, checked against std::chrono's calendar.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/vrdate.h"
#include "core/vrstring.h"
#include "tests/controls/ctltest.h"
#include "ui/controls/ctlcore/vrdateedit.h"
#include "ui/controls/ctlcore/vrshared.h"
#include "ui/controls/ctlcore/vrdatelookups.h"

namespace vr {
namespace {

using namespace std::chrono;
using test::BeepRecorder;
using test::FixedToday;

// Dates are checked as day numbers: this helper turns a std::chrono date into the engine's number
// by adding 2440588, the number of 1970-01-01. Most tests set a text and a selection on the
// engine, send one character or key, then read text, selection and beeps back. The working date is
// shared state, so tests whose result depends on today fix it with FixedToday before the engine
// completes a date. The last part runs the reminder core, which turns offsets such as "-2w" into a
// date relative to a base date and back.
int32_t julian(year_month_day ymd) { return static_cast<int32_t>(sys_days(ymd).time_since_epoch().count() + 2440588); }
std::string text(int32_t j) {
  DateObject d;
  d.setValue(j);
  return d.getDateStr4();
}

struct ValidateCase {
  const char* typed;
  const char* want;  // the rewritten text, or the message
  bool ok;
};
class DateValidate : public ::testing::TestWithParam<ValidateCase> {};
// A refused text must stay exactly as typed so that the user can correct it, while an accepted one
// is rewritten in full as mm/dd/yyyy.
TEST_P(DateValidate, OnJune10th2009) {
  FixedToday today(2009, 6, 10);
  const ValidateCase& c = GetParam();
  DateEditEngine e;
  e.setWindowText(c.typed);
  std::string msg;
  EXPECT_EQ(e.validate(&msg), c.ok) << c.typed;
  if (c.ok) {
    EXPECT_EQ(e.text(), c.want) << c.typed;
  } else {
    EXPECT_EQ(msg, c.want) << c.typed;
    EXPECT_EQ(e.text(), c.typed);
  }
}
// Missing parts come from the fixed today, so "15" becomes 06/15/2009 and "12/dd/yyyy" takes day
// 10 and year 2009. Three digits are month, day and year: "135" is 01/03/2005. "13/5" gives the
// same date, as 13 is no month, but with a full year it is refused. Two-digit years split at 70:
// "70" means 1970 and "69" means 2069.
const ValidateCase kValidate[] = {
    {"15", "06/15/2009", true},         {"3/5", "03/05/2009", true},
    {"1231", "12/31/2009", true},       {"123109", "12/31/2009", true},
    {"1/5/09", "01/05/2009", true},     {"1152009", "01/15/2009", true},
    {"135", "01/03/2005", true},        {"235", "02/03/2005", true},
    {"13/5", "01/03/2005", true},       {"13/5/2009", "Invalid date.", false},
    {"12/dd/yyyy", "12/10/2009", true}, {"2/29/2009", "Invalid date.", false},
    {"2/29/2008", "02/29/2008", true},  {"1/1/70", "01/01/1970", true},
    {"1/1/69", "01/01/2069", true},     {"1-5-2009", "01/05/2009", true},
    {"13/45/2009", "Invalid date.", false},
};
INSTANTIATE_TEST_SUITE_P(Table, DateValidate, ::testing::ValuesIn(kValidate));

TEST(DateEdit, BlankAndLimits) {
  FixedToday today(2009, 6, 10);
  DateEditEngine e;
  std::string msg;
  e.allowBlank = false;
  EXPECT_FALSE(e.validate(&msg));
  EXPECT_EQ(msg, "Blank date is not allowed.");
  // Only a lower limit: the unset upper limit of 0 takes every later date.
  e.minDate = julian(2009y / 1 / 1);
  e.setWindowText("7/4/2010");
  EXPECT_TRUE(e.validate(&msg));
  // The message names 12/31/9999 as the upper end although no upper limit has been set yet.
  e.setWindowText("7/4/2008");
  EXPECT_FALSE(e.validate(&msg));
  EXPECT_EQ(msg, "Date must be in the range of 01/01/2009 through 12/31/9999.");
  e.maxDate = julian(2009y / 12 / 31);
  e.setWindowText("7/4/2010");
  EXPECT_FALSE(e.validate(&msg));
  EXPECT_EQ(msg, "Date must be in the range of 01/01/2009 through 12/31/2009.");
}

// s and e are the selection before the key, ws and we the selection expected after it; equal
// numbers mean a bare caret.
struct TypeCase {
  const char* name;
  const char* text;
  int s, e;
  char key;
  const char* want;
  int ws, we;
};
class DateTyping : public ::testing::TestWithParam<TypeCase> {};
TEST_P(DateTyping, Overwrite) {
  FixedToday today(2009, 6, 10);
  BeepRecorder beeps;
  const TypeCase& c = GetParam();
  DateEditEngine e;
  e.setWindowText(c.text);
  e.setSel(c.s, c.e);
  e.onChar(c.key);
  EXPECT_EQ(e.text(), c.want);
  EXPECT_EQ(e.selStart(), c.ws);
  EXPECT_EQ(e.selEnd(), c.we);
  EXPECT_EQ(beeps.beeps, 0);
}
// A digit that cannot start a two-digit part is padded and ends it: '5' over the month gives "05"
// and selects the slash at 2 to 3, and '4' at the day's start gives "04". Elsewhere a digit
// overwrites one digit, so '1' at position 7 turns 2009 into 2109. The blank pattern is replaced
// as a whole by the first digit.
const TypeCase kTyping[] = {
    {"MonthSelected", "12/15/2009", 0, 2, '5', "05/15/2009", 2, 3},
    {"DayStart", "12/15/2009", 3, 3, '4', "12/04/2009", 5, 6},
    {"BlankReplaced", "mm/dd/yyyy", 4, 4, '1', "1", 1, 1},
    {"PartialInserts", "1", 1, 1, '2', "12", 2, 2},
    {"DashBecomesSlash", "12", 2, 2, '-', "12/", 3, 3},
    {"SlashMovesOver", "12/15/2009", 2, 2, '/', "12/15/2009", 3, 3},
    {"SlashPadsMonth", "1/15/2009", 1, 1, '/', "01/15/2009", 3, 3},
    {"DigitOverDigit", "12/15/2009", 7, 7, '1', "12/15/2109", 8, 8},
};
INSTANTIATE_TEST_SUITE_P(Table, DateTyping, ::testing::ValuesIn(kTyping),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DateEdit, QuickKeys) {
  FixedToday today(2009, 6, 10);
  BeepRecorder beeps;
  DateEditEngine e;
  e.setWindowText("03/01/2009");
  // The Down key goes back one day, here across a month's end.
  e.onKeyDown(VK_DOWN, 0);
  EXPECT_EQ(e.text(), "02/28/2009");
  e.setWindowText("01/31/2009");
  // VK_PRIOR goes one month forward. February 2009 has no 31st, so the day is cut to 28.
  e.onKeyDown(VK_PRIOR, 0);
  EXPECT_EQ(e.text(), "02/28/2009");
  e.setWindowText("02/29/2008");
  e.setSel(6, 10);
  // With the year part selected, '+' moves by a year. February 29 has no match in 2009 and becomes
  // the 28th, and the selection stays on the year so that the key can be repeated.
  e.onChar('+');
  EXPECT_EQ(e.text(), "02/28/2009");
  EXPECT_EQ(e.selStart(), 6);
  EXPECT_EQ(e.selEnd(), 10);
  e.setSel(0, 2);
  // The selected part decides the step: with the month selected, '-' goes back one month.
  e.onChar('-');
  EXPECT_EQ(e.text(), "01/28/2009");
  EXPECT_EQ(e.selEnd(), 2);
  e.onChar('t');
  EXPECT_EQ(e.text(), "06/10/2009");
  EXPECT_GT(e.takeChanges(), 0);
  e.allowBlank = false;
  // Clearing is ignored without a beep while blanks are barred; the same key works once allowBlank
  // is set.
  e.onChar('C');
  EXPECT_EQ(e.text(), "06/10/2009");
  e.allowBlank = true;
  std::string weekday = "?";
  // The callback receives the weekday's name whenever the date changes in the steps below, and an
  // empty name for a blank date.
  e.weekdayLabel = [&](const std::string& n) { weekday = n; };
  e.onChar('C');
  EXPECT_EQ(e.text(), "mm/dd/yyyy");
  EXPECT_EQ(weekday, "");
  e.onChar('>');  // a blank date steps from today
  EXPECT_EQ(e.text(), "06/11/2009");
  EXPECT_EQ(weekday, "Thursday");
  EXPECT_EQ(beeps.beeps, 0);
}

TEST(DateEdit, StepsNeverLeaveTheDatesWithAText) {
  BeepRecorder beeps;
  DateEditEngine e;
  // The first date that has a text; a step back from it must leave the text alone.
  e.setWindowText("01/01/0100");
  e.onKeyDown(VK_DOWN, 0);
  EXPECT_EQ(e.text(), "01/01/0100");
  e.setWindowText("06/15/9999");
  e.setSel(6, 10);
  e.onChar('+');
  EXPECT_EQ(e.text(), "06/15/9999");
  // The count covers both refused steps so far, the Down key and the '+'.
  EXPECT_EQ(beeps.beeps, 1);
  e.setWindowText("12/31/9999");
  e.onKeyDown(VK_UP, 0);
  EXPECT_EQ(e.text(), "12/31/9999");
}

TEST(DateEdit, CalculatorKeyBeepsUntilTheLookupsAreRegistered) {
  FixedToday today(2009, 6, 10);
  BeepRecorder beeps;
  DateEditEngine e;
  e.setWindowText("06/01/2009");
  e.onChar('Q');
  // take also resets the counter, so the check at the end counts only the second 'Q'.
  EXPECT_EQ(beeps.take(), 1);
  struct Lookups : DateLookups {
    std::optional<int32_t> runCalendar(int32_t, QWidget*) override { return std::nullopt; }
    std::optional<int32_t> runCalculator(int32_t d) override { return d + 30; }
  } lookups;
  // The registration is global and holds a pointer to a local object. The previous pointer is kept
  // and put back before that object goes out of scope.
  DateLookups* before = setDateLookups(&lookups);
  e.onChar('Q');
  setDateLookups(before);
  // The stand-alone calculator answer is the passed date plus 30 days: June 1 becomes July 1.
  EXPECT_EQ(e.text(), "07/01/2009");
  EXPECT_EQ(beeps.beeps, 0);
}

TEST(DateEdit, ClickSelectsThePartUnlessAlreadySelected) {
  DateEditEngine e;
  e.setWindowText("12/15/2009");
  e.setSel(4, 4);
  // The two arguments are the selection before the click. It was not the day part, so the click at
  // 4 selects the day, 3 to 5.
  e.afterClick(0, 0);
  EXPECT_EQ(e.selStart(), 3);
  EXPECT_EQ(e.selEnd(), 5);
  e.setSel(4, 4);
  // The day part was already selected, so this click leaves a bare caret where it landed.
  e.afterClick(3, 5);
  EXPECT_EQ(e.selStart(), 4);
  EXPECT_EQ(e.selEnd(), 4);
}

// Random dates over the whole text range, typed in the short forms that
// can name them, come back as themselves.
TEST(DateEdit, ShortFormsRoundTripOverTheRange) {
  FixedToday today(2009, 6, 10);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int32_t> day(kFirstDate, kLastDate);
  for (int i = 0; i < 3000; ++i) {
    const int32_t j = day(rng);
    // The reverse of julian; the assertion below confirms that both directions agree before the
    // engine is tested against them.
    const year_month_day ymd{sys_days{days{j - 2440588}}};
    const int y = int(ymd.year()), m = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
    ASSERT_EQ(julian(ymd), j);
    std::vector<std::string> forms = {fmt("%d/%d/%d", m, d, y), fmt("%02d/%02d/%04d", m, d, y),
                                      fmt("%d-%d-%d", m, d, y)};
    if (y >= 1000) forms.push_back(fmt("%02d%02d%04d", m, d, y));
    // Without a year the engine takes the one from the working date, so this form can name only
    // dates in 2009.
    if (y == 2009) forms.push_back(fmt("%d/%d", m, d));
    // Two-digit years cover 1970 to 2069. A 1969 date typed with "69" would come back as 2069, so
    // other years are left out.
    if (y >= 1970 && y <= 2069) forms.push_back(fmt("%02d%02d%02d", m, d, y % 100));
    for (const std::string& f : forms) {
      DateEditEngine e;
      e.setWindowText(f);
      std::string msg;
      ASSERT_TRUE(e.validate(&msg)) << f << " " << msg;
      ASSERT_EQ(e.dateValue, j) << f;
      ASSERT_EQ(e.text(), fmt("%02d/%02d/%04d", m, d, y)) << f;
    }
  }
}

// Month steps agree with chrono's month arithmetic cut to the month's end.
TEST(DateEdit, MonthStepsAgreeWithChrono) {
  std::mt19937 rng(99);
  // The margin of 40 days is longer than any month, so one step in either direction stays within
  // the supported dates.
  std::uniform_int_distribution<int32_t> day(kFirstDate + 40, kLastDate - 40);
  for (int i = 0; i < 2000; ++i) {
    const int32_t j = day(rng);
    const year_month_day ymd{sys_days{days{j - 2440588}}};
    for (int dir : {1, -1}) {
      year_month_day want = ymd.year() / (ymd.month() + months{dir}) / ymd.day();
      // Adding months to a chrono month wraps from December to January without touching the year,
      // so the year is carried by hand here and borrowed in the next line.
      if (dir == 1 && ymd.month() == December) want = (ymd.year() + years{1}) / January / ymd.day();
      if (dir == -1 && ymd.month() == January) want = (ymd.year() - years{1}) / December / ymd.day();
      // A day the target month lacks makes the date not ok: January 31 plus a month gives February
      // 31, which is cut to the month's last day.
      if (!want.ok()) want = want.year() / want.month() / last;
      DateEditEngine e;
      e.setWindowText(text(j));
      e.onKeyDown(dir == 1 ? VK_PRIOR : VK_NEXT, 0);
      ASSERT_EQ(e.text(), text(julian(want))) << text(j) << " " << dir;
    }
  }
}

// ---- reminder offsets ----

struct ReminderCase {
  const char* typed;
  const char* want;  // text, or the error
  // INT32_MIN is a marker rather than an offset: the case expects reminderDate to be 0, meaning no
  // date.
  int32_t offsetDays;  // from 03/15/2009 when ok
  bool ok;
};
class Reminder : public ::testing::TestWithParam<ReminderCase> {};
TEST_P(Reminder, FromMarch15th2009) {
  const ReminderCase& c = GetParam();
  ReminderDateCore r;
  r.baseDate = julian(2009y / 3 / 15);
  std::string t = c.typed;
  // validate returns 1 or 0 and rewrites the string it is given, but only when it accepts it.
  EXPECT_EQ(r.validate(t), c.ok ? 1 : 0);
  if (c.ok) {
    EXPECT_EQ(t, c.want);
    if (c.offsetDays == INT32_MIN)
      EXPECT_EQ(r.reminderDate, 0);
    else
      EXPECT_EQ(r.reminderDate, r.baseDate + c.offsetDays);
  } else {
    EXPECT_EQ(r.errorText, c.want);
    EXPECT_EQ(t, c.typed);
  }
}
// A bare number counts days. Months and years follow the calendar: one month from March 15 is 31
// days, and one year back is 365. The limits are exclusive, so 100 years, 1189 months and 36160
// days are the first values refused. A text without a number is accepted, but it leaves an empty
// text and no date.
const ReminderCase kReminders[] = {
    {"3", "3 Days", 3, true},
    {"-2w", "-2 Weeks", -14, true},
    {"-1y", "-1 Year", -365, true},
    {"1 mo", "1 Month", 31, true},
    {"0", "0", 0, true},
    {"abc", "", INT32_MIN, true},
    {"100 years", "Year adjustment too large.  Must be less than 100 years.", 0, false},
    {"1189m", "Month adjustment too large.  Must be less than 1189 months.", 0, false},
    {"36160", "Day adjustment too large.  Must be less than 36160 days.", 0, false},
};
INSTANTIATE_TEST_SUITE_P(Table, Reminder, ::testing::ValuesIn(kReminders));

TEST(Reminder, OffsetsThatLeaveTheRangeAreRefused) {
  ReminderDateCore r;
  // The offset is small enough by itself, but one year later would be in year 10000, past the last
  // date.
  r.baseDate = julian(9999y / 6 / 1);
  std::string t = "1y";
  EXPECT_EQ(r.validate(t), 0);
  EXPECT_EQ(t, "1y");
  EXPECT_NE(r.errorText, "");
}

TEST(Reminder, SetValueThenValidateGivesTheDateBack) {
  std::mt19937 rng(7);
  // The 40000-day margin exceeds the largest offset used, 36159 days, so base plus offset stays in
  // range. 36159 is also the most that the day limit admits.
  std::uniform_int_distribution<int32_t> base(kFirstDate + 40000, kLastDate - 40000);
  std::uniform_int_distribution<int32_t> off(-36159, 36159);
  for (int i = 0; i < 3000; ++i) {
    ReminderDateCore r;
    r.baseDate = base(rng);
    const int32_t want = r.baseDate + off(rng);
    // Whatever unit setValue picks for its text, validate must lead back to the same day.
    std::string t = r.setValue(want);
    ASSERT_EQ(r.validate(t), 1) << t << " " << r.errorText;
    ASSERT_EQ(r.reminderDate, want) << t;
  }
  ReminderDateCore r;
  r.baseDate = julian(2009y / 3 / 15);
  EXPECT_EQ(r.setValue(r.baseDate), "0");
  // The text uses the largest unit that fits exactly: a full year, else whole months such as 14,
  // else whole weeks (21 days are 3 weeks), else days.
  EXPECT_EQ(r.setValue(julian(2010y / 3 / 15)), "1 Year");
  EXPECT_EQ(r.setValue(julian(2010y / 5 / 15)), "14 Months");
  EXPECT_EQ(r.setValue(r.baseDate + 21), "3 Weeks");
  EXPECT_EQ(r.setValue(r.baseDate + 20), "20 Days");
}

}  // namespace
}  // namespace vr
