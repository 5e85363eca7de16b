/*
 * Checks date text, date arithmetic, calendar helpers and date ranges, with dates held as Julian
 * day numbers and 0 meaning no date. Expected numbers are either written out or come from jdn,
 * which uses the standard library's calendar. Tests that depend on today create a FixedToday
 * first, since the working date it sets lies outside the date objects and lasts until it is
 * destroyed. Tables hold the special cases, while sweeps over long stretches of days look for
 * errors between them.
 */
#include "core/vrdate.h"
#include "core/vrenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vr {
namespace {

// Julian day number from the standard library's calendar, independent of the
// code under test: 1 January 1970 is 2440588.
int32_t jdn(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Counts the days since 1 January 1970 and shifts them: 1 January 2000 is day 10957, which gives
  // 2451545. Pass real dates only, as a day too many runs on into the next month instead of being
  // refused.
  return static_cast<int32_t>(sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count() +
                              2440588);
}

// Holds today's date fixed, through the working date, for the lifetime of
// the object.
class FixedToday {
 public:
  // The day is the last argument of setWorkingDate, after a 0, and not the one that follows the
  // month.
  FixedToday(int y, int m, int d) {
    setWorkingDate(true, static_cast<uint16_t>(y), static_cast<uint16_t>(m), 0, static_cast<uint16_t>(d));
  }
  // Switches the fixed date off rather than restoring an earlier one, so two of these objects
  // should not overlap.
  ~FixedToday() { setWorkingDate(false, 0, 0, 0, 0); }
};

// An archive in memory. The direction given at construction is what serialize asks for through
// isStoring; the bytes are open to the test, which reads them after storing or fills them before
// loading.
class BytesArchive : public ValueArchive {
 public:
  explicit BytesArchive(bool storing) : storing_(storing) {}
  bool isStoring() const override { return storing_; }
  void write(const void* data, size_t n) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  }
  size_t read(void* data, size_t n) override {
    // Hands out what is left when more is asked for, and the return value tells the caller.
    // Because of this limit pos cannot pass the end, so the subtraction does not wrap around.
    if (n > bytes.size() - pos) n = bytes.size() - pos;
    std::memcpy(data, bytes.data() + pos, n);
    pos += n;
    return n;
  }
  std::vector<uint8_t> bytes;
  // The read position; writing appends to the end and does not move it.
  size_t pos = 0;

 private:
  bool storing_;
};

// An expected value of 0 means that the text must be refused.
struct TextCase {
  const char* text;
  int32_t expected;
};

// Short years fall into a window from 1970 to 2069, so 70 is 1970 and 69 is 2069. Years in full
// run from 0100 to 9999. Blanks, a trailing separator or an impossible day give no date instead of
// a corrected one.
TEST(DateTextTest, ReadsTextOrGivesNoDate) {
  const TextCase cases[] = {
      {"12/31/99", jdn(1999, 12, 31)},
      {"12-31-1999", 2451544},
      {"12/31/1999", 2451544},
      {"12-31/1999", 2451544},
      {"1/1/00", 2451545},
      {"1/1/0", 2451545},
      {"01/01/1970", 2440588},
      {"1/1/70", 2440588},
      {"1/1/69", jdn(2069, 1, 1)},
      {"2/29/00", jdn(2000, 2, 29)},
      {"2/29/2008", jdn(2008, 2, 29)},
      {"2/29/2400", jdn(2400, 2, 29)},
      {"01/01/0100", 1757585},
      {"12/31/9999", 5373484},
      {"2/29/1900", 0},
      {"2/29/2100", 0},
      {"2/29/2009", 0},
      {"2/30/2009", 0},
      {"4/31/2009", 0},
      {"13/1/2009", 0},
      {"0/1/2009", 0},
      {"1/0/2009", 0},
      {"1//2009", 0},
      {"12/32/2009", 0},
      {"1/1/20000", 0},
      {"1/1/99999999999999999999", 0},
      {" 1/1/2009", 0},
      {"\t1/1/2009", 0},
      {"\xb9/1/2009", 0},
      {"1/1/2009/", 0},
      {"1/1/2009 ", 0},
      {"1.1.2009", 0},
      {"1/1/", 0},
      {"", 0},
      {"mm/dd/yyyy", 0},
      {"mm/dd/yy", 0},
      // Only the first 29 characters count: the tail after them is never read.
      {"0000000000000000000001/1/2009xyz", jdn(2009, 1, 1)},
  };
  // One object serves every row, so the last check of the test covers all the readings before it.
  DateObject d;
  for (const TextCase& c : cases) EXPECT_EQ(d.dateStrToNum(c.text), c.expected) << c.text;
  EXPECT_EQ(d.dateStrToNum(nullptr), 0);
  EXPECT_EQ(d.value(), 0);  // reading a text does not change the object
}

// Zero and negative values give the placeholder text. Positive values outside 1757585 to 5373484,
// the years 100 to 9999, give empty text in both forms.
TEST(DateTextTest, WritesTextForms) {
  struct Case {
    int32_t value;
    const char* four;
    const char* two;
  } cases[] = {
      {2451545, "01/01/2000", "01/01/00"},
      {2451544, "12/31/1999", "12/31/99"},
      {0, "mm/dd/yyyy", "mm/dd/yy"},
      {-7, "mm/dd/yyyy", "mm/dd/yy"},
      {1757585, "01/01/0100", "01/01/00"},
      {5373484, "12/31/9999", "12/31/99"},
      {jdn(50, 6, 1), "", ""},
      {1757584, "", ""},
      {5373485, "", ""},
      {INT_MAX, "", ""},
      {1, "", ""},
  };
  for (const Case& c : cases) {
    DateObject d;
    d.setValue(c.value);
    char buf[16];
    // The filler shows how far the function writes: ten characters and the terminator take bytes 0
    // to 10, so byte 11 must still be a '#'.
    std::memset(buf, '#', sizeof buf);
    d.getDateStr4(buf);
    EXPECT_STREQ(buf, c.four) << c.value;
    EXPECT_EQ(buf[11], '#') << "wrote past 11 bytes for " << c.value;
    EXPECT_EQ(d.getDateStr4(), c.four);
    EXPECT_EQ(d.getDateStr(), c.two) << c.value;
  }
}

TEST(DateTextTest, SixCharacterForm) {
  DateObject d;
  d.setValue(jdn(2009, 7, 7));
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  d.getmmddyyStr(buf);
  // Seven bytes are taken on purpose: six of text and the untouched filler, where a terminator
  // would have shown up.
  EXPECT_EQ(std::string(buf, 7), "070709#");  // no terminator
  d.setValue(0);
  d.getmmddyyStr(buf);
  EXPECT_EQ(std::string(buf, 7), "mmddyy#");
  // Year 50 lies before the first year that can be written, so the six places are filled with
  // blanks.
  d.setValue(jdn(50, 1, 1));
  d.getmmddyyStr(buf);
  EXPECT_EQ(std::string(buf, 7), "      #");

  d.setDateFrommmddyy("070709");
  EXPECT_EQ(d.value(), jdn(2009, 7, 7));
  // Five digits are too few, and the date set just before is replaced by no date instead of being
  // kept.
  d.setDateFrommmddyy("07070");
  EXPECT_EQ(d.value(), 0);
  d.setDateFrommmddyy("0707xx");
  EXPECT_EQ(d.value(), 0);
  // Reads the first eight characters and ignores the rest.
  d.setDateFrommm_dd_yyStr("07-07-09 and more");
  EXPECT_EQ(d.value(), jdn(2009, 7, 7));
  d.setDateFrommm_dd_yyStr("07/07/2009");  // only "07/07/20" is read
  EXPECT_EQ(d.value(), jdn(2020, 7, 7));
}

TEST(DateTextTest, EveryDateReadsBackItsOwnText) {
  DateObject d;
  // A fatal assertion inside a lambda leaves only the lambda, so the sweeps go on with the next
  // day after a failure.
  auto check = [&](int32_t n) {
    d.setValue(n);
    std::string text = d.getDateStr4();
    ASSERT_EQ(text.size(), 10u) << n;
    ASSERT_EQ(d.dateStrToNum(text.c_str()), n) << text;
  };
  // Every day across three turns of the century: 1900 and 2100 are not leap years, 2000 is.
  for (int32_t n = jdn(1899, 1, 1); n <= jdn(2101, 12, 31); ++n) check(n);
  // Covers the whole range in steps of 97 days, which is quick and still lands on varying days of
  // the month.
  for (int32_t n = 1757585; n <= 5373484; n += 97) check(n);
  // The sweep above ends at 5373454, 30 days short of the last valid day, so that day is checked
  // by itself.
  check(5373484);
  // And the number agrees with the standard calendar.
  for (int y : {100, 1582, 1600, 1900, 1999, 2000, 2024, 4000, 9999}) {
    // 1 March follows the leap day, so a wrong leap rule moves it by one. Early years are included
    // because the standard calendar applies today's leap rule to them as well.
    d.setDateFromInts(3, 1, y);
    EXPECT_EQ(d.value(), jdn(y, 3, 1)) << y;
  }
}

TEST(DateTextTest, FromIntsAndToInts) {
  DateObject d;
  // The arguments are month, day, year. Year 0 is taken as 2000, which does have a 29 February.
  d.setDateFromInts(2, 29, 0);
  EXPECT_EQ(d.value(), jdn(2000, 2, 29));
  d.setDateFromInts(2, 29, 2009);
  EXPECT_EQ(d.value(), 0);
  d.setDateFromInts(-1, 1, 2009);
  EXPECT_EQ(d.value(), 0);
  d.setDateFromInts(7, 4, 1976);
  // Start at -1 so that results left unwritten would be noticed.
  int y = -1, m = -1, day = -1;
  // The results come as year, month, day, unlike the order of setDateFromInts, and the year has
  // two digits. dateToInts4 gives it in full and accepts null for parts that are not wanted.
  d.dateToInts(&y, &m, &day);
  EXPECT_EQ(y, 76);
  EXPECT_EQ(m, 7);
  EXPECT_EQ(day, 4);
  d.dateToInts4(&y, nullptr, nullptr);
  EXPECT_EQ(y, 1976);
  // A value whose year cannot be written gives zeros for the three parts, the same as no date
  // does.
  d.setValue(jdn(50, 1, 1));
  d.dateToInts4(&y, &m, &day);
  EXPECT_EQ(y + m + day, 0);
  d.setValue(0);
  d.dateToInts(&y, &m, &day);
  EXPECT_EQ(y + m + day, 0);
}

TEST(DateObjectTest, ConstructorsBindingAndCopies) {
  // Needed because an integer 0 passed to the constructor means today, while the constructor
  // without arguments gives no date.
  FixedToday today(2009, 7, 7);
  EXPECT_EQ(DateObject().value(), 0);
  EXPECT_EQ(DateObject(0).value(), jdn(2009, 7, 7));
  EXPECT_EQ(DateObject(12345).value(), 12345);
  EXPECT_EQ(DateObject("7/4/1976").value(), jdn(1976, 7, 4));

  int32_t stored = jdn(2001, 1, 31);
  DateObject d;
  // From here the object works on the caller's variable: moving 31 January by a month puts 28
  // February into stored.
  d.bind(&stored);
  d.adjustMonth(1);
  EXPECT_EQ(stored, jdn(2001, 2, 28));
  DateObject copy(d);
  copy.adjustMonth(1);
  EXPECT_EQ(stored, jdn(2001, 2, 28));  // a copy is not bound to the holder
  EXPECT_EQ(copy.value(), jdn(2001, 3, 28));
  d = copy;
  EXPECT_EQ(stored, jdn(2001, 3, 28));  // assignment writes through the binding
}

TEST(DateObjectTest, SerializesFourBytesLittleEndian) {
  DateObject d;
  d.setValue(2451545);
  BytesArchive out(true);
  d.serialize(out);
  // 2451545 is 0x00256859, stored with the lowest byte first.
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x59, 0x68, 0x25, 0x00}));
  BytesArchive in(false);
  in.bytes = {0xFF, 0xFF, 0xFF, 0xFF};
  d.serialize(in);
  EXPECT_EQ(d.value(), -1);
  BytesArchive shortIn(false);
  // Two bytes where four are needed. The -1 loaded just before must remain, without a mix of old
  // and new bytes.
  shortIn.bytes = {1, 2};
  d.serialize(shortIn);
  EXPECT_EQ(d.value(), -1);  // a short archive leaves the value alone
}

// Weekdays run from 0 for Sunday to 6 for Saturday, and -1 answers for no date. With an argument
// the function goes by that number and not by the object's own value.
TEST(DateObjectTest, DayOfWeek) {
  DateObject d;
  EXPECT_EQ(d.dayOfWeek(), -1);
  EXPECT_EQ(d.dayOfWeek(2451545), 6);  // Saturday 1 January 2000
  d.setValue(jdn(2009, 7, 7));
  EXPECT_EQ(d.dayOfWeek(), 2);  // Tuesday
  using namespace std::chrono;
  // Steps of 13 days move one weekday back each time, so the sweep passes through all seven while
  // covering 800 years.
  for (int32_t n = jdn(1600, 1, 1); n < jdn(2400, 1, 1); n += 13) {
    sys_days sd{days{n - 2440588}};
    EXPECT_EQ(d.dayOfWeek(n), static_cast<int>(weekday(sd).c_encoding())) << n;
  }
}

// The operation is stored as a function, so a single table can hold calls with different names and
// arguments.
struct MoveCase {
  const char* what;
  int32_t from;
  std::function<void(DateObject&)> op;
  int32_t expected;
};

// Month and year moves pull the day back to the end of a shorter month: 31 January 2008 plus one
// month is 29 February. A weekday snap goes backwards or stays, so Friday from Sunday 5 July gives
// 3 July. A month argument of 0 means the date's own month. Bad arguments and results past the
// year 9999 give no date.
TEST(DateObjectTest, SnapsAndAdjustments) {
  // The two ends of one week, so the snap to Sunday is tried at its shortest and longest distance,
  // 0 and 6 days.
  const int32_t sunday = jdn(2009, 7, 5), saturday = jdn(2009, 7, 11);
  const MoveCase cases[] = {
      {"month +1 from Jan 31 2008", jdn(2008, 1, 31), [](DateObject& d) { d.adjustMonth(1); }, jdn(2008, 2, 29)},
      {"month -13 from Mar 15 2009", jdn(2009, 3, 15), [](DateObject& d) { d.adjustMonth(-13); }, jdn(2008, 2, 15)},
      {"month -1 from Mar 31 2009", jdn(2009, 3, 31), [](DateObject& d) { d.adjustMonth(-1); }, jdn(2009, 2, 28)},
      {"month +11 from Jan 15", jdn(2009, 1, 15), [](DateObject& d) { d.adjustMonth(11); }, jdn(2009, 12, 15)},
      {"month +12 from Dec 15", jdn(2009, 12, 15), [](DateObject& d) { d.adjustMonth(12); }, jdn(2010, 12, 15)},
      {"month +0", jdn(2009, 12, 15), [](DateObject& d) { d.adjustMonth(0); }, jdn(2009, 12, 15)},
      {"month of no date", 0, [](DateObject& d) { d.adjustMonth(3); }, 0},
      {"month past 9999", jdn(9999, 12, 1), [](DateObject& d) { d.adjustMonth(1); }, 0},
      {"huge month step", jdn(2009, 1, 1), [](DateObject& d) { d.adjustMonth(INT_MIN); }, 0},
      {"year +1 from Feb 29 2008", jdn(2008, 2, 29), [](DateObject& d) { d.adjustYear(1); }, jdn(2009, 2, 28)},
      {"year -4 from Feb 29 2008", jdn(2008, 2, 29), [](DateObject& d) { d.adjustYear(-4); }, jdn(2004, 2, 29)},
      {"year of no date", 0, [](DateObject& d) { d.adjustYear(1); }, 0},
      {"snap Sunday on Sunday", sunday, [](DateObject& d) { d.snapToDayOfWeek(0); }, sunday},
      {"snap Sunday on Saturday", saturday, [](DateObject& d) { d.snapToDayOfWeek(0); }, saturday - 6},
      {"snap Friday on Sunday", sunday, [](DateObject& d) { d.snapToDayOfWeek(5); }, sunday - 2},
      {"snap weekday 7", sunday, [](DateObject& d) { d.snapToDayOfWeek(7); }, 0},
      {"snap on no date", 0, [](DateObject& d) { d.snapToDayOfWeek(1); }, 0},
      {"first Monday of September", jdn(2009, 3, 3), [](DateObject& d) { d.snapToFirstDayOfMonth(1, 9); },
       jdn(2009, 9, 7)},
      {"last Friday of February", jdn(2009, 3, 3), [](DateObject& d) { d.snapToLastDayOfMonth(5, 2); },
       jdn(2009, 2, 27)},
      {"first Tuesday of own month", jdn(2009, 7, 20), [](DateObject& d) { d.snapToFirstDayOfMonth(2, 0); },
       jdn(2009, 7, 7)},
      {"begin of month", jdn(2009, 7, 20), [](DateObject& d) { d.snapToBegMonth(0); }, jdn(2009, 7, 1)},
      {"end of February 2008", jdn(2008, 7, 20), [](DateObject& d) { d.snapToEndMonth(2); }, jdn(2008, 2, 29)},
      {"end of December 9999", jdn(9999, 12, 5), [](DateObject& d) { d.snapToEndMonth(0); }, 5373484},
      {"end month 13", jdn(2009, 7, 20), [](DateObject& d) { d.snapToEndMonth(13); }, 0},
      {"begin of year", jdn(2009, 7, 20), [](DateObject& d) { d.snapToBegYear(); }, jdn(2009, 1, 1)},
      {"end of year", jdn(2009, 7, 20), [](DateObject& d) { d.snapToEndYear(); }, jdn(2009, 12, 31)},
      {"begin month of no date", 0, [](DateObject& d) { d.snapToBegMonth(9); }, 0},
      {"end year of no date", 0, [](DateObject& d) { d.snapToEndYear(); }, 0},
      {"first Monday of no date", 0, [](DateObject& d) { d.snapToFirstDayOfMonth(1, 9); }, 0},
  };
  for (const MoveCase& c : cases) {
    // A new object for each row, so a failed move cannot affect the next one.
    DateObject d;
    d.setValue(c.from);
    c.op(d);
    EXPECT_EQ(d.value(), c.expected) << c.what << ": got " << d.getDateStr4();
  }
}

TEST(DateCalendarTest, FreeFunctions) {
  EXPECT_TRUE(leapYear(2000));
  EXPECT_TRUE(leapYear(0));  // windowed to 2000
  EXPECT_FALSE(leapYear(1900));
  EXPECT_TRUE(leapYear(96));
  EXPECT_FALSE(leapYear(2100));
  // February of year 0 has 29 days because the year is read as 2000. Month numbers outside 1 to 12
  // answer 31.
  EXPECT_EQ(daysInMonth(2, 0), 29);
  EXPECT_EQ(daysInMonth(2, 2009), 28);
  EXPECT_EQ(daysInMonth(9, 2009), 30);
  EXPECT_EQ(daysInMonth(13, 2009), 31);
  EXPECT_EQ(daysInMonth(0, 2009), 31);

  char buf[16];
  EXPECT_STREQ(dayName(3, buf, false), "Wednesday");
  EXPECT_STREQ(dayName(3, buf, true), "Wed");
  // Weekday 7 does not exist, so a general word comes back instead of a name; month 0 below is
  // handled the same way.
  EXPECT_STREQ(dayName(7, buf, false), "Day");
  EXPECT_STREQ(monthName(9, buf, false), "September");
  EXPECT_STREQ(monthName(5, buf, true), "May");
  EXPECT_STREQ(monthName(0, buf, true), "Mon");

  // Goes past both ends of the valid numbers. Of 0 to 17, the kinds 3, 6, 8 and 11 are gaps.
  for (int k = -1; k <= 19; ++k) {
    bool want = k >= 0 && k <= 17 && k != 3 && k != 6 && k != 8 && k != 11;
    EXPECT_EQ(isValidDateRange(k), want) << k;
  }
}

struct Ymd {
  int year, month, day;
};

// A begin or end of 0 means that the kind leaves that side without a date.
struct RangeCase {
  Ymd today;
  int kind;
  int32_t begin;
  int32_t end;
};

// The rows pick days where a simple shift would fail. Kind 9 on 31 March 2009 gives 1 to 28
// February, and kind 10 on 10 February 2009 gives October to December 2008. Kind 17 on 31 March
// 2009 gives February 2008, which ends on the 29th.
TEST(DateRangeTest, KindsResolveFromToday) {
  const RangeCase cases[] = {
      {{2009, 5, 31}, 0, 0, 0},
      {{2009, 5, 31}, 1, 0, 0},
      {{2009, 5, 31}, 2, jdn(2009, 5, 31), jdn(2009, 5, 31)},
      {{2009, 5, 31}, 4, jdn(2009, 5, 1), jdn(2009, 5, 31)},
      {{2009, 5, 31}, 5, jdn(2009, 4, 1), jdn(2009, 6, 30)},
      {{2009, 8, 31}, 5, jdn(2009, 7, 1), jdn(2009, 9, 30)},
      {{2009, 12, 1}, 5, jdn(2009, 10, 1), jdn(2009, 12, 31)},
      {{2009, 5, 31}, 7, jdn(2009, 1, 1), jdn(2009, 12, 31)},
      {{1950, 6, 15}, 7, jdn(1950, 1, 1), jdn(1950, 12, 31)},
      {{2009, 3, 31}, 9, jdn(2009, 2, 1), jdn(2009, 2, 28)},
      {{2009, 1, 15}, 9, jdn(2008, 12, 1), jdn(2008, 12, 31)},
      {{2009, 5, 31}, 10, jdn(2009, 1, 1), jdn(2009, 3, 31)},
      {{2009, 2, 10}, 10, jdn(2008, 10, 1), jdn(2008, 12, 31)},
      {{2009, 5, 31}, 12, jdn(2008, 1, 1), jdn(2008, 12, 31)},
      {{2009, 5, 31}, 14, 0, 0},  // the reference date is no date
      {{2008, 2, 29}, 15, jdn(2007, 2, 1), jdn(2007, 2, 28)},
      {{2009, 5, 31}, 16, 0, 0},
      {{2009, 3, 31}, 17, jdn(2008, 2, 1), jdn(2008, 2, 29)},
  };
  for (const RangeCase& c : cases) {
    // Set before the range is resolved, and ended with the row, so the next one can fix its own
    // day.
    FixedToday today(c.today.year, c.today.month, c.today.day);
    DateRange r;
    // Old values in both dates, so kinds that resolve to no date must clear them and cannot pass
    // by leaving them alone.
    r.getBeginningDate().setValue(77);
    r.getEndDate().setValue(78);
    r.setRange(c.kind);
    EXPECT_EQ(r.getRange(), c.kind);
    EXPECT_EQ(r.getBeginningDate().value(), c.begin) << "kind " << c.kind << " begin "
                                                     << r.getBeginningDate().getDateStr4();
    EXPECT_EQ(r.getEndDate().value(), c.end) << "kind " << c.kind << " end " << r.getEndDate().getDateStr4();
  }
  // The reason why kind 14 gives no dates in the table above.
  EXPECT_EQ(referenceDate().value(), 0);
}

TEST(DateRangeTest, InvalidKindAndKind13KeepTheDates) {
  FixedToday today(2009, 5, 31);
  DateRange r;
  // Gives the range a valid kind and dates first, so the refused kinds have something to leave
  // unchanged.
  r.setRange(4);
  for (int kind : {3, 6, 8, 11, 18, -1}) {
    r.setRange(kind);
    EXPECT_EQ(r.getRange(), 4) << kind;
    EXPECT_EQ(r.getBeginningDate().value(), jdn(2009, 5, 1)) << kind;
  }
  // Changed by hand, so that the check after kind 13 can tell a kept date from one worked out
  // again.
  r.getBeginningDate().setValue(100);
  // Kind 13 is accepted and recorded, unlike the numbers above, but it leaves both dates alone:
  // the end is still 31 May from kind 4.
  r.setRange(13);
  EXPECT_EQ(r.getRange(), 13);
  EXPECT_EQ(r.getBeginningDate().value(), 100);
  EXPECT_EQ(r.getEndDate().value(), jdn(2009, 5, 31));
}

}  // namespace
}  // namespace vr
