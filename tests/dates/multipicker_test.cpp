// The multi-month picker's rules without a window: the text and colours of
// every month of the holiday span, moving the selection by scanning the
// text in several layouts against the standard library's calendar, the
// layout, scrolling, the arrow buttons' timers, and the holiday file.
#include "ui/dates/vrmultipicker.h"

#include <cstring>
#include <random>
#include <set>

#include "dates_fixture.h"
#include "ui/dates/vrholiday.h"

namespace vr::test {
namespace {

using namespace std::chrono;

constexpr int kH = 13, kAw = 7;         // the test host's month font
constexpr int kW = 24 * kAw, kMH = 110;  // one month: 168 x trunc(8.5 * 13)

// Replaces the picker's hooks with records and fixed answers, so its rules run without a window, a
// timer or a font. Tests call onKeyDown, onButtonPress, onTimer and onMonthPress and then read the
// lists.
class TestPicker : public DatePickerCore {
 public:
  struct Note {
    uint32_t msg;
    int32_t day;
  };
  std::vector<Note> notes;
  std::vector<std::pair<int, int>> timerStarts;
  std::vector<int> timerKills;
  std::set<int> pushed;
  int beeps = 0;
  int escapes = 0;
  bool timerRuns = true;

 protected:
  // The day is read at the moment of the call, so the list proves that the first note comes while
  // the old day is still selected and the second after the change.
  void preNotifyDateChg() override { notes.push_back({MP_DATE_CHANGING, selectedJulian()}); }
  void postNotifyDateChg() override { notes.push_back({MP_DATE_CHANGED, selectedJulian()}); }
  void measureMonthFont(int* height, int* aveWidth) override {
    *height = kH;
    *aveWidth = kAw;
  }
  void beep() override { ++beeps; }
  bool startRepeatTimer(int id, int periodMs) override {
    timerStarts.emplace_back(id, periodMs);
    return timerRuns;
  }
  void killRepeatTimer(int id) override { timerKills.push_back(id); }
  bool buttonPushed(int id) const override { return pushed.count(id) != 0; }
  void postEscapeToParent() override { ++escapes; }
};

// Client sizes for 1, 2, 3, 4 (2 x 2) and 12 (4 x 3) months.
struct Layout {
  int months, width, height, cols, rows;
};
constexpr Layout kLayouts[] = {
    {1, kW, kMH, 1, 1}, {2, 2 * kW, kMH, 2, 1}, {3, 3 * kW, kMH, 3, 1},
    {4, 2 * kW, 2 * kMH, 2, 2}, {12, 4 * kW + 5, 3 * kMH + 7, 4, 3},
};

int monthNo(int32_t day) {
  const year_month_day ymd = ymdOf(day);
  // Numbers the months without a gap across years, so that December 2009 and January 2010 differ
  // by 1; firstYear() * 12 + firstMonth() - 1 gives the same number for the first shown month.
  return static_cast<int>(ymd.year()) * 12 + static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
}

std::string selectedText(const DatePickerCore& p, int k) {
  const MpMonth& m = p.month(k);
  return m.text.substr(static_cast<size_t>(m.selStart), static_cast<size_t>(m.selEnd - m.selStart));
}

class MultiPickerTest : public DataFolderTest {
 protected:
  // A venue file written by the holiday collection: "Court" with the given days.
  void writeVenue(const std::vector<int32_t>& days) {
    // The destructor saves the file, so it is there once this helper returns.
    HolidayCollection h(true);
    ASSERT_EQ(h.createBlankVenue("Court"), 1);
    std::string name = "Court";
    ASSERT_EQ(h.setVenue(name), 1);
    // The answer 1 means the day became a holiday. A day given twice would be cleared again and
    // fail here, so the days must be distinct.
    for (int32_t d : days) ASSERT_EQ(h.toggleHoliday(d), 1);
  }
};

// Every month of 1980..2099: each day's "%3d" cell where the 1st's weekday
// (from the calendar) puts it, the weekday letters bold and underlined,
// holidays red, today blue, a holiday that is today red, nothing else coloured.
TEST_F(MultiPickerTest, TextAndColoursOfEveryMonthOfTheHolidaySpan) {
  std::set<int32_t> holidays;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> any(jdn(1980, 1, 1), jdn(2099, 12, 31));
  for (int i = 0; i < 800; ++i) holidays.insert(any(rng));
  holidays.insert(jdn(2099, 12, 31));
  holidays.insert(jdn(1980, 1, 1));
  const int32_t today = jdn(2004, 2, 29);
  holidays.insert(today);
  writeVenue({holidays.begin(), holidays.end()});

  TestPicker p;
  p.initialize(kW, kMH, 100, "Court");
  p.setTodayDate(today, false);
  ASSERT_EQ(p.shownMonths(), 1);
  const std::string header = "  S  M  T  W  T  F  S\r\n";
  for (int y = 1980; y <= 2099; ++y) {
    for (unsigned mo = 1; mo <= 12; ++mo) {
      p.printMonth(0, static_cast<int>(mo), y);
      const MpMonth& m = p.month(0);
      // Counted from 0 for Sunday, so it is also the number of blank cells before the 1st.
      const unsigned f = weekdayOf(jdn(y, mo, 1));
      const unsigned days = static_cast<unsigned>(year_month_day_last(year(y) / month(mo) / last).day());
      ASSERT_EQ(m.text.substr(0, 23), header);
      const unsigned cells = days + f;
      // A full week takes 7 cells of 3 characters and a line break, 23 in all. April 2009 has 3
      // blank cells and 30 days, 33 cells: 4 * 23 + 5 * 3 after the header, 130 characters. A
      // month that ends on a Saturday ends with a line break.
      ASSERT_EQ(m.text.size(), 23u + cells / 7 * 23 + cells % 7 * 3) << y << "/" << mo;
      ASSERT_EQ(m.formats.size(), m.text.size());
      std::set<size_t> coloured;
      for (unsigned d = 1; d <= days; ++d) {
        const unsigned cell = d - 1 + f;
        const size_t at = 23 + cell / 7 * 23 + cell % 7 * 3;
        char want[8];
        std::snprintf(want, sizeof want, "%3u", d);
        ASSERT_EQ(m.text.substr(at, 3), want) << y << "/" << mo << "/" << d;
        const int32_t j = jdn(y, mo, d);
        const size_t digits = d < 10 ? 1 : 2;
        int32_t color = kColorDefault;
        if (j == today) color = kColorToday;
        // Coming second, the holiday colour replaces today's, as it must in the picker.
        if (holidays.count(j) != 0) color = kColorHoliday;
        // Only the digits are formatted: for a day below 10 the two blanks of its cell keep the
        // plain format.
        for (size_t i = at + 3 - digits; i < at + 3; ++i) {
          const MpCharFormat expect = color == kColorDefault ? MpCharFormat{} : MpCharFormat{color, true, false};
          ASSERT_EQ(m.formats[i], expect) << y << "/" << mo << "/" << d;
          coloured.insert(i);
        }
      }
      // The letters stand in the third place of each 3-character cell, at 2, 5 and so on to 20.
      for (size_t c = 1; c <= 7; ++c) {
        ASSERT_EQ(m.formats[3 * c - 1], (MpCharFormat{kColorDefault, true, true}));
        coloured.insert(3 * c - 1);
      }
      for (size_t i = 0; i < m.formats.size(); ++i) {
        if (coloured.count(i) == 0) {
          ASSERT_EQ(m.formats[i], MpCharFormat{}) << i;
        }
      }
      char title[32];
      std::snprintf(title, sizeof title, " %d", y);
      ASSERT_NE(m.title.find(title), std::string::npos);
    }
  }
}

// Outside the span no month shows holidays, though the venue's bits near
// the ends are set.
TEST_F(MultiPickerTest, MonthsOutsideTheSpanShowNoHolidays) {
  writeVenue({jdn(1980, 1, 1), jdn(2099, 12, 31)});
  TestPicker p;
  p.initialize(kW, kMH, 100, "Court");
  // The months right next to the span, then the first and last month the picker can show.
  for (auto [y, mo] : {std::pair{1979, 12}, std::pair{2100, 1}, std::pair{100, 1}, std::pair{9999, 12}}) {
    p.printMonth(0, mo, y);
    for (const MpCharFormat& f : p.month(0).formats) EXPECT_NE(f.color, kColorHoliday) << y;
  }
  p.printMonth(0, 1, 1980);
  EXPECT_EQ(p.month(0).formats[23 + 2 * 3 + 2].color, kColorHoliday);  // 1 Jan 1980 is a Tuesday
}

// skipDays(n) from seeded dates, in every layout: the selected date moves by
// exactly n days, the selection covers its number, and the shown months
// move by one month only when the selection leaves them.
TEST_F(MultiPickerTest, SkipDaysWalksMatchTheCalendarInEveryLayout) {
  std::mt19937 rng(11);
  // The starts keep at least a year from both ends of the calendar, to leave a walk room before a
  // step would be refused.
  std::uniform_int_distribution<int32_t> start(jdn(101, 1, 1), jdn(9998, 12, 31));
  // 27 is less than the shortest month, so a step crosses one month boundary at most; that is why
  // a scroll by a single month is enough below.
  std::uniform_int_distribution<int> step(-27, 27);
  for (const Layout& l : kLayouts) {
    TestPicker p;
    p.initialize(l.width, l.height, 100, nullptr);
    ASSERT_EQ(p.columns(), l.cols);
    ASSERT_EQ(p.rows(), l.rows);
    for (int walk = 0; walk < 12; ++walk) {
      p.setSelDate(start(rng));
      for (int i = 0; i < 120; ++i) {
        const int n = step(rng);
        const int32_t before = p.selectedJulian();
        const int firstBefore = p.firstYear() * 12 + p.firstMonth() - 1;
        p.notes.clear();
        p.skipDays(n);
        const int32_t after = before + n;
        ASSERT_EQ(p.selectedJulian(), after) << l.months << " months, n " << n << " from " << before;
        ASSERT_EQ(p.notes.size(), 2u);
        EXPECT_EQ(p.notes[0].msg, MP_DATE_CHANGING);
        EXPECT_EQ(p.notes[0].day, before);
        EXPECT_EQ(p.notes[1].day, after);
        const int firstAfter = p.firstYear() * 12 + p.firstMonth() - 1;
        const int m = monthNo(after);
        if (m >= firstBefore && m < firstBefore + l.months) {
          ASSERT_EQ(firstAfter, firstBefore);
        } else {
          // The selection left the shown months on one side, so they move by one month towards it.
          // With one month shown, each change of month ends up here.
          ASSERT_EQ(firstAfter, firstBefore + (m < firstBefore ? -1 : 1));
        }
        // The block that must hold the selection; a stale position in its text would give another
        // number than the day.
        const int k = m - firstAfter;
        ASSERT_EQ(std::stoi(selectedText(p, k)), static_cast<int>(static_cast<unsigned>(ymdOf(after).day())));
      }
    }
  }
}

TEST_F(MultiPickerTest, StepsBeyondTheCalendarsEndsBeepAndChangeNothing) {
  TestPicker p;
  p.initialize(3 * kW, kMH, 100, nullptr);
  p.setSelDate(jdn(9999, 12, 30));
  // December cannot be in the middle, as January 10000 would then be shown, so the last three
  // months stay and the selection is in the third block.
  EXPECT_EQ(p.firstYear() * 12 + p.firstMonth() - 1, 9999 * 12 + 9);  // Oct..Dec 9999
  p.skipDays(1);
  EXPECT_EQ(p.selectedJulian(), jdn(9999, 12, 31));
  p.notes.clear();
  p.skipDays(1);
  p.skipDays(7);
  EXPECT_EQ(p.selectedJulian(), jdn(9999, 12, 31));
  EXPECT_EQ(p.beeps, 2);
  EXPECT_TRUE(p.notes.empty());
  p.onKeyDown(MP_VK_PERIOD);  // would show January 10000
  p.onKeyDown(MP_VK_NEXT);
  EXPECT_EQ(p.beeps, 4);
  EXPECT_EQ(p.centreYear(), 9999);
  EXPECT_EQ(p.centreMonth(), 11);

  p.setSelDate(jdn(100, 1, 2));
  // The same at the other end: January 100 is in the first block, not the middle one.
  EXPECT_EQ(p.firstYear(), 100);
  EXPECT_EQ(p.firstMonth(), 1);
  p.skipDays(-1);
  EXPECT_EQ(p.selectedJulian(), jdn(100, 1, 1));
  p.skipDays(-1);
  p.onKeyDown(MP_VK_COMMA);
  p.onKeyDown(MP_VK_PRIOR);
  EXPECT_EQ(p.beeps, 7);
  EXPECT_EQ(p.selectedJulian(), jdn(100, 1, 1));
}

TEST_F(MultiPickerTest, LayoutForTheHostSize) {
  struct Case {
    int width, height, cols, rows;
  };
  TestPicker p;
  p.initialize(5 * kW / 2, 2 * kMH, 100, nullptr);
  EXPECT_EQ(p.columns(), 2);
  EXPECT_EQ(p.rows(), 2);
  p.doOnSize(13 * kW, kMH);  // thirteen months wide: kept
  EXPECT_EQ(p.columns(), 2);
  EXPECT_EQ(p.rows(), 2);
  // At least one month is shown and at most twelve. Twelve columns leave one row although three
  // would fit, six columns leave two, and one column is cut from twenty rows to twelve.
  for (const Case& c : {Case{kW / 2, kMH, 1, 1}, Case{12 * kW, 3 * kMH, 12, 1}, Case{6 * kW, 3 * kMH, 6, 2},
                        Case{kW, 20 * kMH, 1, 12}}) {
    p.doOnSize(c.width, c.height);
    EXPECT_EQ(p.columns(), c.cols) << c.width;
    EXPECT_EQ(p.rows(), c.rows) << c.width;
  }
  // 2 x 2: titles, buttons and blocks in their places; the rest hidden.
  p.doOnSize(2 * kW, 2 * kMH);
  // The first title starts at 41 to clear the two 20-pixel buttons on its left, and the title of
  // the last month ends 39 pixels before the right edge for the two on the other side. The buttons
  // for going forward thus lie in the second row.
  EXPECT_EQ(p.month(0).titleRect, (DpRect{41, 0, kW, kH + 6}));
  EXPECT_EQ(p.month(1).titleRect, (DpRect{kW, 0, 2 * kW, kH + 6}));
  EXPECT_EQ(p.month(3).titleRect, (DpRect{kW, kMH, 2 * kW - 39, kMH + kH + 6}));
  EXPECT_EQ(p.month(3).rect, (DpRect{kW, kMH + 20, 2 * kW, 2 * kMH}));
  EXPECT_EQ(p.buttonRect(MP_PREV_YEAR), (DpRect{0, 0, 20, kH + 7}));
  EXPECT_EQ(p.buttonRect(MP_PREV_MONTH), (DpRect{20, 0, 40, kH + 7}));
  EXPECT_EQ(p.buttonRect(MP_NEXT_MONTH), (DpRect{2 * kW - 40, kMH, 2 * kW - 20, kMH + kH + 7}));
  EXPECT_EQ(p.buttonRect(MP_NEXT_YEAR), (DpRect{2 * kW - 20, kMH, 2 * kW, kMH + kH + 7}));
  // A month that is not shown has its rectangle cleared, although the 1 x 12 layout just before
  // used it.
  EXPECT_EQ(p.month(4).rect, DpRect{});
  // One month: its title leaves room for all four buttons.
  p.doOnSize(kW, kMH);
  EXPECT_EQ(p.month(0).titleRect, (DpRect{41, 0, 41 + kW - 80, kH + 6}));
}

TEST_F(MultiPickerTest, PrintScreenCentresTheMonth) {
  struct Case {
    Layout layout;
    int firstMonth;
  };
  // (months - 1) / 2 months come before the one asked for: 5 of twelve, so January; 1 of three, so
  // May; none of two, so June.
  for (const Case& c : {Case{kLayouts[4], 1}, Case{kLayouts[2], 5}, Case{kLayouts[1], 6}}) {
    TestPicker p;
    p.initialize(c.layout.width, c.layout.height, 100, nullptr);
    p.printScreen(6, 2009);
    EXPECT_EQ(p.firstYear(), 2009);
    EXPECT_EQ(p.firstMonth(), c.firstMonth);
    const int last = c.layout.months - 1;
    EXPECT_EQ(p.month(last).title, c.layout.months == 12 ? "December 2009" : c.layout.months == 3 ? "July 2009"
                                                                                                    : "July 2009");
  }
}

TEST_F(MultiPickerTest, ArrowKeysAcrossTheShownMonths) {
  TestPicker p;
  p.initialize(3 * kW, kMH, 100, nullptr);
  p.printScreen(11, 2010);  // Oct..Dec 2010
  p.setSelDate(jdn(2010, 12, 31));
  // Sets October to December again whatever setSelDate showed, so that 31 December is in the last
  // block and the step right has to scroll.
  p.printScreen(11, 2010);
  EXPECT_TRUE(p.onKeyDown(MP_VK_RIGHT));
  EXPECT_EQ(p.selectedJulian(), jdn(2011, 1, 1));
  EXPECT_EQ(p.firstMonth(), 11);  // scrolled by one month
  EXPECT_EQ(selectedText(p, 2), "1");
  p.printScreen(2, 2011);  // Jan..Mar 2011
  p.setSelDate(jdn(2011, 1, 1));
  p.printScreen(2, 2011);
  EXPECT_TRUE(p.onKeyDown(MP_VK_LEFT));
  EXPECT_EQ(p.selectedJulian(), jdn(2010, 12, 31));
  EXPECT_EQ(p.firstYear(), 2010);
  EXPECT_EQ(p.firstMonth(), 12);
  EXPECT_EQ(selectedText(p, 0), "31");
  p.setSelDate(jdn(2011, 4, 28));  // a 30-day month
  EXPECT_TRUE(p.onKeyDown(MP_VK_DOWN));
  EXPECT_EQ(p.selectedJulian(), jdn(2011, 5, 5));
  EXPECT_TRUE(p.onKeyDown(MP_VK_UP));
  EXPECT_EQ(p.selectedJulian(), jdn(2011, 4, 28));
}

TEST_F(MultiPickerTest, ScrollKeysKeepTheSelectedDate) {
  TestPicker p;
  p.initialize(3 * kW, kMH, 100, nullptr);
  p.setTodayDate(jdn(2012, 8, 8), false);
  p.setSelDate(jdn(2011, 4, 10));
  struct Case {
    int key, centreMonth, centreYear;
  };
  // Each case starts from the months the one before left, so the order counts: a year back, two
  // years on, a month back and forth, then Home to today's month.
  for (const Case& c : {Case{MP_VK_PRIOR, 4, 2010}, Case{MP_VK_NEXT, 4, 2011}, Case{MP_VK_NEXT, 4, 2012},
                        Case{MP_VK_COMMA, 3, 2012}, Case{MP_VK_PERIOD, 4, 2012}, Case{MP_VK_HOME, 8, 2012}}) {
    // Keys that scroll answer false, while the arrow keys and Escape answer true.
    EXPECT_FALSE(p.onKeyDown(c.key));
    EXPECT_EQ(p.centreMonth(), c.centreMonth);
    EXPECT_EQ(p.centreYear(), c.centreYear);
    EXPECT_EQ(p.selectedJulian(), jdn(2011, 4, 10));
  }
  EXPECT_TRUE(p.notes.empty());
  p.onKeyDown(MP_VK_RIGHT);  // brings April 2011 back first
  EXPECT_EQ(p.selectedJulian(), jdn(2011, 4, 11));
  EXPECT_EQ(p.centreMonth(), 4);
  EXPECT_EQ(p.centreYear(), 2011);
  EXPECT_EQ(selectedText(p, 1), "11");
  EXPECT_TRUE(p.onKeyDown(MP_VK_ESCAPE));
  EXPECT_EQ(p.escapes, 1);
}

// A click puts the caret into a block; the scan selects the day around it.
TEST_F(MultiPickerTest, ClicksSelectTheDayAtTheCaret) {
  TestPicker p;
  p.initialize(kW, kMH, 100, nullptr);
  p.setSelDate(jdn(2009, 4, 15));  // April 2009 starts on a Wednesday (f = 3)
  // The digit of the 1st: after the header, three blank cells and the two blanks in its own cell.
  const int firstUnits = 23 + 3 * 3 + 2;
  struct Case {
    int pos, day;
  };
  const int len = static_cast<int>(p.month(0).text.size());
  // A caret in the header or the blank cells takes the 1st. The 7th is in the third cell of the
  // second week: the caret inside it, and also the one just behind it, takes the 7th rather than
  // the 8th. The end of the text takes the 30th.
  for (const Case& c : {Case{0, 1}, Case{10, 1}, Case{23, 1}, Case{firstUnits - 1, 1}, Case{firstUnits + 1, 1},
                        Case{23 + 23 + 2 * 3 + 1, 7}, Case{23 + 23 + 2 * 3 + 3, 7}, Case{len, 30},
                        Case{len - 1, 30}}) {
    p.notes.clear();
    p.onMonthPress(0, c.pos, false);
    EXPECT_EQ(p.selectedJulian(), jdn(2009, 4, static_cast<unsigned>(c.day))) << c.pos;
    // Several cases pick the day that is already selected; both notes come even then.
    EXPECT_EQ(p.notes.size(), 2u);
  }
  // Space selects the selected day again (and would toggle it when editing).
  p.onKeyDown(MP_VK_SPACE);
  EXPECT_EQ(p.selectedJulian(), jdn(2009, 4, 30));
}

TEST_F(MultiPickerTest, HeldArrowButtonStepsAfter10Then400ThenEvery100Ms) {
  TestPicker p;
  p.initialize(kW, kMH, 100, nullptr);
  p.setSelDate(jdn(2009, 6, 15));
  p.pushed = {MP_NEXT_MONTH};
  p.onButtonPress(MP_NEXT_MONTH);
  ASSERT_EQ(p.timerStarts.size(), 1u);
  EXPECT_EQ(p.timerStarts[0], std::make_pair(3, 10));
  // The first tick steps and restarts the timer with the longer pause, so that a short click moves
  // one month only.
  p.onTimer(3);
  EXPECT_EQ(p.centreMonth(), 7);
  EXPECT_EQ(p.timerStarts.back(), std::make_pair(3, 400));
  for (int i = 0; i < 3; ++i) {
    p.onTimer(3);
    EXPECT_EQ(p.timerStarts.back(), std::make_pair(3, 100));
  }
  EXPECT_EQ(p.centreMonth(), 10);
  p.pushed.clear();
  // The button is checked at the tick: once it is up, the timer is stopped and no step is taken.
  p.onTimer(3);
  EXPECT_EQ(p.timerKills, std::vector<int>{3});
  EXPECT_EQ(p.centreMonth(), 10);
  struct Case {
    int button, timer, month, year;
  };
  // The display starts from October 2009 and goes on from case to case: a month back to September,
  // a year back, a year on.
  for (const Case& c : {Case{MP_PREV_MONTH, 2, 9, 2009}, Case{MP_PREV_YEAR, 4, 9, 2008}, Case{MP_NEXT_YEAR, 5, 9, 2009}}) {
    p.pushed = {c.button};
    p.onButtonPress(c.button);
    EXPECT_EQ(p.timerStarts.back(), std::make_pair(c.timer, 10));
    p.onTimer(c.timer);
    EXPECT_EQ(p.centreMonth(), c.month);
    EXPECT_EQ(p.centreYear(), c.year);
  }
  EXPECT_EQ(p.selectedJulian(), jdn(2009, 6, 15));
}

// A venue name that occurs twice selects the first record, as the holiday
// collection does; an unknown one takes the first record with a message.
TEST_F(MultiPickerTest, DuplicateVenueTakesTheFirstRecord) {
  std::string bytes(2 * HolidayCollection::kRecordBytes + HolidayCollection::kRecordBytes, '\0');
  auto name = [&bytes](int rec, const char* n) {
    // The name starts behind the day bits; the bytes after it are zero already and close it.
    std::memcpy(&bytes[static_cast<size_t>(rec * HolidayCollection::kRecordBytes + HolidayCollection::kDayBytes)], n,
                std::strlen(n));
  };
  name(0, "Other");
  name(1, "Court");
  name(2, "Court");
  // Only the first of the two has this day, so isHoliday tells which record was taken.
  bytes[static_cast<size_t>(HolidayCollection::kRecordBytes)] = 0x01;  // 1 Jan 1980 in the first "Court"
  writeAll("VLHDAY.DAT", bytes);
  TestPicker p;
  EXPECT_EQ(p.setHolVenue("Court"), 1);
  EXPECT_EQ(p.venueOffset(), HolidayCollection::kRecordBytes);
  EXPECT_TRUE(p.isHoliday(jdn(1980, 1, 1)));
  HolidayCollection h(false);
  std::string n = "Court";
  h.setVenue(n);
  EXPECT_EQ(h.currentOffset(), p.venueOffset());

  TestPicker q;
  ui.answerBox(IDOK);
  q.initialize(kW, kMH, 100, "Nowhere");
  EXPECT_EQ(q.venueOffset(), 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Venue 'Nowhere' not found.  Loading 'Standard' instead.");
}

TEST_F(MultiPickerTest, MissingFileGivesTheBlankVenueSilently) {
  TestPicker p;
  EXPECT_EQ(p.setHolVenue("Standard Holidays"), 1);
  EXPECT_EQ(p.holidayDataLength(), HolidayCollection::kRecordBytes);
  EXPECT_FALSE(p.isHoliday(jdn(2000, 1, 1)));
  EXPECT_TRUE(ui.boxes.empty());
  // A file of length 0 counts as no file, not as a damaged one.
  writeAll("VLHDAY.DAT", "");
  TestPicker q;
  EXPECT_EQ(q.setHolVenue(nullptr), 1);
  EXPECT_TRUE(ui.boxes.empty());
}

// A damaged file stands in as a blank venue that is never written back,
// even by an editing picker with toggled days.
TEST_F(MultiPickerTest, DamagedFileIsNeverWrittenBack) {
  const std::string damaged(1000, '\x55');
  writeAll("VLHDAY.DAT", damaged);
  ui.answerBox(IDOK);
  ui.answerBox(IDOK);
  {
    TestPicker p;
    p.setHolidayEditing(true);
    p.initialize(kW, kMH, 100, nullptr);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "vlhday.dat file is corrupt.  Loading blank venue instead.");
    EXPECT_TRUE(p.holidayLoadFailed());
    p.setSelDate(jdn(2010, 5, 5));
    // Saturday is the seventh cell, so six cells of 3 characters and two blanks come before the
    // digit; true makes the press a double click, which toggles the day.
    p.onMonthPress(0, 23 + 6 * 3 + 2 + 23 * 0, true);  // May 2010 starts on a Saturday: the 1st
    // The change is counted in memory although it cannot be saved; the second message, from the
    // destructor, says so.
    EXPECT_EQ(p.holidayChangeCount(), 1);
  }
  EXPECT_EQ(readAll("VLHDAY.DAT"), damaged);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_NE(ui.boxes[1].text.find("not saved"), std::string::npos);
}

// Editing: a double click toggles the day; the destructor writes the file;
// a write that cannot happen is reported and the changes stay counted.
TEST_F(MultiPickerTest, ToggledHolidaysAreWrittenOrReported) {
  writeVenue({});
  const int32_t day = jdn(2010, 5, 1);
  {
    TestPicker p;
    p.setHolidayEditing(true);
    p.initialize(kW, kMH, 100, "Court");
    p.setSelDate(jdn(2010, 5, 5));
    p.onMonthPress(0, 23 + 6 * 3 + 2, true);
    ASSERT_EQ(p.selectedJulian(), day);
    EXPECT_TRUE(p.isHoliday(day));
    EXPECT_EQ(p.month(0).formats[static_cast<size_t>(23 + 6 * 3 + 2)], (MpCharFormat{kColorHoliday, true, false}));
    // Position 0 selects the 1st again, so a toggle here would clear the holiday that was just
    // set.
    p.onMonthPress(0, 0, false);  // single clicks do not toggle
    EXPECT_EQ(p.holidayChangeCount(), 1);
  }
  {
    HolidayCollection h(false);
    std::string n = "Court";
    h.setVenue(n);
    EXPECT_TRUE(h.isHoliday(day));
  }
  std::filesystem::remove("VLHDAY.DAT");
  {
    TestPicker p;
    p.setHolidayEditing(true);
    p.initialize(kW, kMH, 100, nullptr);
    p.setSelDate(day);
    p.onKeyDown(MP_VK_SPACE);
    EXPECT_EQ(p.holidayChangeCount(), 1);
    std::filesystem::create_directory("VLHDAY.DAT");  // nothing can open it as a file
    // Two rounds of answers: one for the call of storeHolList and one for the destructor, which
    // tries again because the changes still count.
    for (int i = 0; i < 2; ++i) {
      ui.answerReport(IDIGNORE);  // the file object's report of the failed open
      ui.answerBox(IDOK);         // the picker's word that nothing was saved
    }
    EXPECT_EQ(p.storeHolList(), 0);
    EXPECT_EQ(p.holidayChangeCount(), 1);
    ui.boxes.clear();
  }
  ASSERT_EQ(ui.boxes.size(), 1u);  // the destructor's attempt, reported again
  EXPECT_NE(ui.boxes[0].text.find("VLHDAY.DAT"), std::string::npos);
}

TEST_F(MultiPickerTest, TogglingOutsideTheSpanIsRefused) {
  TestPicker p;
  p.setHolidayEditing(true);
  p.initialize(kW, kMH, 100, nullptr);
  p.setSelDate(jdn(1979, 12, 31));
  ui.answerBox(IDOK);
  p.onKeyDown(MP_VK_SPACE);
  EXPECT_EQ(p.holidayChangeCount(), 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Valid holidays range is 1/1/1980 to 12/31/2099.");
}

TEST_F(MultiPickerTest, DescriptionsAreWrittenAsSeventyThreeByteRecords) {
  {
    TestPicker p;
    p.setHolidayEditing(true);
    char key[64];
    // The map's key is the venue name followed by the day number in ten places, the same form the
    // number has in the file.
    std::snprintf(key, sizeof key, "Court%10d", jdn(2010, 5, 1));
    p.descriptionMap()[key] = "Law Day";
    p.setDescriptionsLoaded(true);
    // Both flags are set by hand as no file was read; the destructor then writes the map.
    p.setDescriptionsChanged(true);
  }
  const std::string rec = readAll("VLHDAYD.DAT");
  ASSERT_EQ(rec.size(), 73u);
  // The length 6 keeps the zero after the name, which a plain literal would lose.
  EXPECT_EQ(rec.substr(0, 6), std::string("Court\0", 6));
  EXPECT_EQ(rec[40], '|');
  EXPECT_EQ(std::stoi(rec.substr(41, 10)), jdn(2010, 5, 1));
  EXPECT_EQ(rec.substr(52, 7), "Law Day");
  EXPECT_EQ(rec[72], '|');
  HolidayCollection h(false);
  EXPECT_EQ(h.readDesc(), 1);
}

}  // namespace
}  // namespace vr::test
