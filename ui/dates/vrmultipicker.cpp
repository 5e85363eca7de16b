// The multi-month date picker's rules (see vrmultipicker.h).
#include "ui/dates/vrmultipicker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "data/vrfile.h"
#include "platform/vrui.h"
#include "ui/dates/vrholiday.h"

namespace vr {

namespace {

constexpr int kFileFlags = 2048;
// Both limits count months as year * 12 + month - 1, the same scale as monthNumber(), so they can
// be compared with its results directly.
constexpr int kLowestMonth = 100 * 12;         // January 0100
constexpr int kHighestMonth = 9999 * 12 + 11;  // December 9999

// Julian day numbers of the proleptic Gregorian calendar.
int32_t julianOf(int year, int month, int day) {
  // The year is taken to start in March, which puts the leap day at its end and keeps the month
  // lengths before it regular. For 01/01/1980: y 1979, era 4, yoe 379, mp 10, doy 306, doe 138732,
  // and the result is 2444240.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between 01/03/0000 and 01/01/1970, whose Julian day number is 2440588.
  return static_cast<int32_t>(era * 146097 + doe - 719468 + 2440588);
}

// The inverse of julianOf(): it splits the day count into 400-year eras of 146097 days, then into
// a March-based year, day and month. A change to one function's constants must be matched in the
// other.
void civilOf(int32_t julian, int* year, int* month, int* day) {
  const int z = static_cast<int>(julian) - 2440588 + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  // Leap days are taken out before dividing by 365, so that a 29 February stays in its own year:
  // doe 1460 gives 1459 / 365 = 3, not 4.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

bool gregorianLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must already be 1..12, as it indexes the table unchecked; callers run adjustMonth() first
// where a month may have overflowed.
int monthDays(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && gregorianLeap(year) ? 29 : kDays[month - 1];
}

// Weekday of a Julian day: 0 Sunday .. 6 Saturday.
int weekdayOf(int32_t julian) { return static_cast<int>((julian + 1) % 7); }

// A position outside the text counts as no digit, which lets the scans in skipDays() and
// selectAtCaret() look one place past either end.
bool isDigit(const std::string& text, int pos) {
  return pos >= 0 && pos < static_cast<int>(text.size()) &&
         std::isdigit(static_cast<unsigned char>(text[static_cast<size_t>(pos)])) != 0;
}

char charAt(const std::string& text, int pos) {
  return pos >= 0 && pos < static_cast<int>(text.size()) ? text[static_cast<size_t>(pos)] : '\0';
}

void showBox(const std::string& text, uint32_t style) {
  MessageBoxRequest box;
  box.text = text;
  box.style = style;
  ui().messageBox(box);
}

}  // namespace

// The first f cells are blanks up to the weekday of day 1. Only a full row gets CR LF, so a short
// last row ends the text right after its last digit; skipDays() and selectAtCaret() handle both
// endings. January 1980 starts on a Tuesday, so f is 2 and the "1" is at position 31.
std::string multiPickerMonthText(int month, int year) {
  const int f = weekdayOf(julianOf(year, month, 1));
  const int days = monthDays(month, year);
  std::string text = "  S  M  T  W  T  F  S\r\n";
  char cell[16];
  for (int k = 1; k <= days + f; ++k) {
    if (k <= f) {
      text += "   ";
    } else {
      std::snprintf(cell, sizeof cell, "%3d", k - f);
      text += cell;
    }
    if (k % 7 == 0) text += "\r\n";
  }
  return text;
}

// The holiday span is half open: endDay_ is the first day outside it. Its 43830 days need 5479
// bytes, the size of one venue's day bits.
DatePickerCore::DatePickerCore()
    : firstDay_(julianOf(1980, 1, 1)), endDay_(julianOf(2100, 1, 1)) {}

// Both calls return at once when editing is off or nothing has changed, so a picker used only for
// choosing dates leaves the files alone.
DatePickerCore::~DatePickerCore() {
  VR_TRACE("DatePickerCore::~DatePickerCore");
  storeHolList();
  storeHolDesc();
}

// Corrects by one year at most, so month + delta must lie in -11..24. With delta 0 it just
// normalises a month such as 0 or 13 that a caller got by adding to a valid one.
void DatePickerCore::adjustMonth(int& month, int& year, int delta) {
  month += delta;
  if (month < 1) {
    month += 12;
    --year;
  } else if (month > 12) {
    month -= 12;
    ++year;
  }
}

// Year 0 marks a date that has not been set yet, and it gives 0 rather than a converted day.
int32_t DatePickerCore::today() const {
  return todayYear_ == 0 ? 0 : julianOf(todayYear_, todayMonth_, todayDay_);
}

int32_t DatePickerCore::selectedJulian() const {
  return selYear_ == 0 ? 0 : julianOf(selYear_, selMonth_, selDay_);
}

DateObject DatePickerCore::getSelDate() const {
  DateObject date;
  date.setValue(selectedJulian());
  return date;
}

// A day outside the span is ignored without a beep. Call this after initialize(), which overwrites
// the selection with today.
void DatePickerCore::setSelDate(int32_t julian) {
  if (julian < DatePicker_Core::kFirstDate || julian > DatePicker_Core::kLastDate) return;
  civilOf(julian, &selYear_, &selMonth_, &selDay_);
  // k is the cell number, blanks included, and selEnd_ must come from the same formula as in
  // printMonth(), which finds the selected day by comparing end positions. For 15/01/1980: k is
  // 17, selEnd_ 23 + 48 + 4 + 3 = 78 and selStart_ 76.
  const int k = selDay_ + weekdayOf(julianOf(selYear_, selMonth_, 1));
  selEnd_ = kMonthHeaderChars + (k - 1) * 3 + ((k - 1) / 7) * 2 + 3;
  selStart_ = selEnd_ - (selDay_ < 10 ? 1 : 2);
  if (initialized_ && shownMonths() > 0) {
    // Blocks are cleared first because printScreen() rewrites just the shown ones; the selected
    // day is then marked again by printMonth().
    for (int j = 0; j < kMaxPickerMonths; ++j) setSelection(j, 0, 0);
    printScreen(selMonth_, selYear_);
  }
}

void DatePickerCore::initialize(int width, int height, int baseId, const char* venue) {
  VR_TRACE("DatePickerCore::initialize");
  baseId_ = baseId;
  // -1 tells printMonth() to take the position of today's cell as the selection when it meets it.
  selEnd_ = -1;
  columns_ = rows_ = 0;
  setTodayDate(0, false);
  selMonth_ = todayMonth_;
  selYear_ = todayYear_;
  selDay_ = todayDay_;
  if (setHolVenue(venue) == 0) {
    showBox("Venue '" + std::string(venue ? venue : "") + "' not found.  Loading 'Standard' instead.", 0);
  }
  // Set after the venue is chosen, so that setHolVenue() does not print, and before doOnSize(),
  // which does nothing until it is set. The zero columns_ and rows_ above make that first call lay
  // out the months.
  initialized_ = true;
  doOnSize(width, height);
}

void DatePickerCore::setTodayDate(int32_t julian, bool repaint) {
  if (julian == 0) julian = DateObject(0).value();
  int y = 0, m = 0, d = 0;
  civilOf(julian, &y, &m, &d);
  const bool changed = y != todayYear_ || m != todayMonth_ || d != todayDay_;
  todayYear_ = y;
  todayMonth_ = m;
  todayDay_ = d;
  if (changed && repaint) printScreen(selMonth_, selYear_);
}

// Fits as many month blocks as the client area holds and drops rows while there are more than
// twelve. With a font of height 13 and width 7 a block is 168 x 110, so 700 x 500 would hold 4 x 4
// and becomes 4 x 3.
void DatePickerCore::doOnSize(int width, int height) {
  if (!initialized_) return;
  int h = 0, aw = 0;
  measureMonthFont(&h, &aw);
  const int W = std::max(1, 24 * aw);
  // At least 21, because 20 is taken off below for the title and a block must keep a positive
  // height.
  const int H = std::max(21, 17 * h / 2);
  int cols = std::max(1, width / W);
  int rows = std::max(1, height / H);
  while (cols * rows > kMaxPickerMonths && rows > 1) --rows;
  // A resize that leaves the grid unchanged keeps the rectangles and skips the repaint.
  if ((cols == columns_ && rows == rows_) || cols * rows > kMaxPickerMonths) return;
  buttons_.fill(DpRect{});
  auto rect = [](int x, int y, int w, int hh) { return DpRect{x, y, x + w, y + hh}; };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      MpMonth& m = months_[static_cast<size_t>(r * cols + c)];
      m.rect = rect(c * W, r * H + 20, W, H - 20);
      m.titleRect = rect(c * W, r * H, W, h + 6);
      m.titleEnabled = true;
      const bool first = r == 0 && c == 0;
      if (first) {
        m.titleRect = rect(41, 0, W - 41, h + 6);
        // buttons_ is indexed by id, not by screen order: previous month 0, next month 1, previous
        // year 2, next year 3.
        buttons_[MP_PREV_YEAR - MP_PREV_MONTH] = rect(0, 0, 20, h + 7);
        buttons_[MP_PREV_MONTH - MP_PREV_MONTH] = rect(20, 0, 20, h + 7);
      }
      if (r == rows - 1 && c == cols - 1) {
        // A single block is first and last at once, so its title has to give way to arrow pairs on
        // both sides; otherwise only the right side is shortened here.
        const int a = first ? 41 : 0;
        const int b = first ? 80 : 39;
        m.titleRect = rect(c * W + a, r * H, W - b, h + 6);
        buttons_[MP_NEXT_MONTH - MP_PREV_MONTH] = rect((c + 1) * W - 40, r * H, 20, h + 7);
        buttons_[MP_NEXT_YEAR - MP_PREV_MONTH] = rect((c + 1) * W - 20, r * H, 20, h + 7);
      }
    }
  }
  for (int k = cols * rows; k < kMaxPickerMonths; ++k) {
    MpMonth& m = months_[static_cast<size_t>(k)];
    m.rect = m.titleRect = DpRect{};
    m.titleEnabled = false;
  }
  // The new counts must be stored before printScreen(), which uses shownMonths() to decide how
  // many blocks to fill.
  columns_ = cols;
  rows_ = rows;
  layoutChanged();
  printScreen(selMonth_, selYear_);
}

// The check happens before anything is printed. With six months shown, two come before the centre
// and three after, so centring on January 0100 would start at month number 1198, below 1200, and
// is refused.
bool DatePickerCore::scrollTo(int month, int year) {
  adjustMonth(month, year, 0);
  const int n = std::max(1, shownMonths());
  const int first = monthNumber(month, year) - (n - 1) / 2;
  if (first < kLowestMonth || first + n - 1 > kHighestMonth) {
    beep();
    return false;
  }
  return printScreen(month, year);
}

bool DatePickerCore::printScreen(int month, int year) {
  adjustMonth(month, year, 0);
  const int n = shownMonths();
  const int span = std::max(1, n);
  int first = monthNumber(month, year) - (n - 1) / 2;
  // Keep every shown month inside 0100..9999.
  first = std::clamp(first, kLowestMonth, kHighestMonth - span + 1);
  // The centre is recomputed from the clamped start, so that the next scroll continues from what
  // is really shown. With twelve months, asking for December 9999 shows January to December 9999
  // and the centre becomes June.
  const int centre = first + (n - 1) / 2;
  centreYear_ = centre / 12;
  centreMonth_ = centre % 12 + 1;
  firstYear_ = first / 12;
  firstMonth_ = first % 12 + 1;
  printMonth(0, firstMonth_, firstYear_);
  for (int i = 1; i < n; ++i) printMonth(i, firstMonth_ + i, firstYear_);
  return true;
}

void DatePickerCore::applyFormat(MpMonth& m, int from, int to, const MpCharFormat& f) {
  from = std::max(0, from);
  to = std::min(to, static_cast<int>(m.formats.size()));
  for (int i = from; i < to; ++i) m.formats[static_cast<size_t>(i)] = f;
}

// Rebuilds one block from scratch: text, then holiday and selection positions in one pass over the
// days, then formats. It also updates the shared textEnds_, selStart_ and selDay_, so the
// selection survives a reprint as long as selEnd_ matches a cell of the selected month.
void DatePickerCore::printMonth(int index, int month, int year) {
  if (index < 0 || index >= kMaxPickerMonths) return;
  adjustMonth(month, year, 0);
  MpMonth& m = months_[static_cast<size_t>(index)];
  m.selectionHidden = true;
  char name[16];
  m.title = std::string(monthName(month, name, false)) + " " + std::to_string(year);

  const int32_t first = julianOf(year, month, 1);
  const int f = weekdayOf(first);
  const int days = monthDays(month, year);
  int byte = 0;
  uint8_t mask = 0;
  // Looked up once for day 1; the loop then moves the mask on one bit a day. That works because
  // the span starts and ends on a 1 January, so a month is wholly inside or wholly outside it, and
  // a mask of 0 stays 0.
  getHolOffset(&byte, &mask, first);

  textEnds_[0] = 0;
  m.text = multiPickerMonthText(month, year);
  const bool selectedMonth = month == selMonth_ && year == selYear_;
  int selectedEnd = 0, selectedDay = 0;
  for (int d = 1; d <= days; ++d) {
    const int k = d + f;
    // Cells start after the weekday line; each line of seven ends in CR LF.
    const int end = kMonthHeaderChars + (k - 1) * 3 + ((k - 1) / 7) * 2 + 3;
    if (year == todayYear_ && month == todayMonth_ && d == todayDay_) {
      textEnds_[0] = end;
      if (selEnd_ == -1) selEnd_ = end;
    }
    // The day is matched by its end position, not by selDay_. While skipDays() holds selEnd_ at 0
    // no cell matches, so a month printed midway gets no selection.
    if (selectedMonth && selEnd_ == end) {
      selectedDay = d;
      selectedEnd = end;
    }
    const bool holiday = mask != 0 && byte >= 0 && byte < static_cast<int>(holData_.size()) &&
                         (holData_[static_cast<size_t>(byte)] & mask) != 0;
    // 0 stands for no holiday. Entries past the month's last day keep values from an earlier
    // month, so loops over this array must stop at days.
    textEnds_[static_cast<size_t>(d)] = holiday ? end : 0;
    if (mask != 0) {
      if (mask == 0x80) {
        ++byte;
        mask = 1;
      } else {
        mask = static_cast<uint8_t>(mask << 1);
      }
    }
  }

  m.formats.assign(m.text.size(), MpCharFormat{});
  // The weekday letters stand at positions 2, 5, ... 20 of the first line.
  for (int c = 1; c <= 7; ++c) applyFormat(m, 3 * c - 1, 3 * c, MpCharFormat{kColorDefault, true, true});
  // Index 0, today, goes first, so the holiday colour replaces today's when the two fall on the
  // same day.
  for (int d = 0; d <= days; ++d) {
    const int end = textEnds_[static_cast<size_t>(d)];
    if (end == 0) continue;
    const int day = d == 0 ? todayDay_ : d;
    applyFormat(m, end - (day < 10 ? 1 : 2), end, MpCharFormat{d == 0 ? kColorToday : kColorHoliday, true, false});
  }
  m.selectionHidden = false;
  if (selectedDay != 0) {
    selDay_ = selectedDay;
    selStart_ = selectedEnd - (selectedDay < 10 ? 1 : 2);
    m.selStart = selStart_;
    m.selEnd = selectedEnd;
  } else {
    m.selStart = m.selEnd = 0;
  }
  monthChanged(index);
}

// The weekday line has no digits, so the first '1' in the text is the cell of day 1.
int DatePickerCore::firstOne(const std::string& text) {
  const size_t at = text.find('1');
  return at == std::string::npos ? 0 : static_cast<int>(at);
}

// end is exclusive. A blank in the tens place counts as 0, so "  7" gives 7 and " 17" gives 17.
int DatePickerCore::numberEndingAt(const std::string& text, int end) {
  const char units = charAt(text, end - 1);
  const char tens = charAt(text, end - 2);
  const int u = std::isdigit(static_cast<unsigned char>(units)) ? units - '0' : 0;
  const int t = std::isdigit(static_cast<unsigned char>(tens)) ? tens - '0' : 0;
  return t * 10 + u;
}

// Changes the block alone; selStart_, selEnd_ and selDay_ are left to the caller. k is not
// checked.
void DatePickerCore::setSelection(int k, int start, int end) {
  MpMonth& m = months_[static_cast<size_t>(k)];
  m.selStart = start;
  m.selEnd = end;
  monthChanged(k);
}

// Years can be left out because at most twelve consecutive months are shown: with November first,
// January gives 1 - 11 + 12 = 2. The index means something only while the selected month is among
// the shown ones.
int DatePickerCore::monthIndexOfSelection() const {
  int k = selMonth_ - firstMonth_;
  if (k < 0) k += 12;
  return k;
}

void DatePickerCore::skipDays(int n) {
  VR_TRACE("DatePickerCore::skipDays");
  // Fewer than 28 steps can cross one month boundary at most.
  if (!(n > -28 && n < 28) || shownMonths() == 0) return;
  const int32_t target = selectedJulian() + n;
  if (target < DatePicker_Core::kFirstDate || target > DatePicker_Core::kLastDate) {
    beep();
    return;
  }
  preNotifyDateChg();
  const int sel = monthNumber(selMonth_, selYear_);
  const int first = monthNumber(firstMonth_, firstYear_);
  // The selected month may have been scrolled out of view; it must be shown again before its block
  // index is used.
  if (sel < first || sel > first + shownMonths() - 1) printScreen(selMonth_, selYear_);

  int k = monthIndexOfSelection();
  std::string text = months_[static_cast<size_t>(k)].text;
  int start = months_[static_cast<size_t>(k)].selStart;
  setSelection(k, start, start);
  // No cell ends at 0, so the printScreen() calls below cannot mark a day before the final one is
  // known.
  selEnd_ = 0;
  if (start < 0 || start >= static_cast<int>(text.size())) start = firstOne(text);
  // From here on start stays on the units digit, which lies at the same place in each
  // three-character cell.
  if (isDigit(text, start + 1)) ++start;

  for (int i = 0; i < n; ++i) {
    start += 3;
    if (start >= static_cast<int>(text.size())) {
      // When the last shown block is left, the view scrolls by one month and k stays, because the
      // same block now holds the following month.
      if (k + 1 < shownMonths()) {
        ++k;
      } else {
        printScreen(centreMonth_ + 1, centreYear_);
      }
      adjustMonth(selMonth_, selYear_, 1);
      text = months_[static_cast<size_t>(k)].text;
      start = firstOne(text);
    }
    // From the last cell of a row, three places on is the leading blank of the next row, since CR
    // LF lies between; two more reach the units digit.
    if (charAt(text, start) == ' ') start += 2;
  }
  for (int i = 0; i < -n; ++i) {
    start -= 3;
    if (start < firstOne(text)) {
      if (k <= 0) {
        printScreen(centreMonth_ - 1, centreYear_);
      } else {
        --k;
      }
      adjustMonth(selMonth_, selYear_, -1);
      text = months_[static_cast<size_t>(k)].text;
      // The last day is 28 to 31, so the last '2' or '3' in the text that comes later is its tens
      // digit, and the place after it is the units digit.
      const size_t two = text.rfind('2');
      const size_t three = text.rfind('3');
      const int lastTwo = two == std::string::npos ? -1 : static_cast<int>(two);
      const int lastThree = three == std::string::npos ? -1 : static_cast<int>(three);
      start = std::max(lastTwo, lastThree) + 1;
    }
    // From the first cell of a row, three places back is the LF of the row above; two more skip
    // the CR and land on the units digit of that row's last cell.
    if (charAt(text, start) == '\n') start -= 2;
  }

  selEnd_ = start + 1;
  const int from = isDigit(text, start - 1) ? start - 1 : start;
  selStart_ = from;
  setSelection(k, from, selEnd_);
  selDay_ = numberEndingAt(text, selEnd_);
  postNotifyDateChg();
}

// Turns a caret into a day: it picks the number the caret touches, else the next one to the right,
// else the month's last. The notifications enclose the change, and the month comes from the
// block's distance to the first shown one.
void DatePickerCore::selectAtCaret(int k, bool toggle) {
  VR_TRACE("DatePickerCore::selectAtCaret");
  if (k < 0) k = monthIndexOfSelection();
  // Only shown blocks hold the text of a shown month.
  if (k < 0 || k >= kMaxPickerMonths || k >= shownMonths()) return;
  for (int j = 0; j < kMaxPickerMonths; ++j) {
    if (j != k && (months_[static_cast<size_t>(j)].selStart != 0 || months_[static_cast<size_t>(j)].selEnd != 0)) {
      setSelection(j, 0, 0);
    }
  }
  preNotifyDateChg();
  selMonth_ = firstMonth_;
  selYear_ = firstYear_;
  adjustMonth(selMonth_, selYear_, k);
  const std::string& text = months_[static_cast<size_t>(k)].text;
  const int len = static_cast<int>(text.size());
  const int start = months_[static_cast<size_t>(k)].selStart;
  // Starts with the character left of the caret, so a caret just behind a number still picks it. A
  // caret in the weekday line starts at its CR, position 21, and so finds day 1.
  int p = start < 21 ? 21 : start - 1;
  while (p > 0 && isDigit(text, p)) --p;
  while (p < len && !isDigit(text, p)) ++p;
  int q = p;
  while (q < len && isDigit(text, q)) ++q;
  // Reached when the caret lies behind the last number, or when that number ends the text; walking
  // back gives the last day in both cases.
  if (q >= len) {
    while (q - 1 > 0 && !isDigit(text, q - 1)) --q;
    p = q;
    while (p - 1 > 0 && isDigit(text, p - 1)) --p;
  }
  selStart_ = p;
  selEnd_ = q;
  setSelection(k, p, q);
  selDay_ = numberEndingAt(text, q);
  // Must follow setSelection() and selDay_: toggleHoliday() works on the selected date and
  // recolours the block's selection.
  if (holidayEditing_ && toggle) toggleHoliday();
  postNotifyDateChg();
}

// The arrow keys and Escape are consumed. Space and the scrolling keys act but answer false, so
// the host passes them on too. Scrolling moves the view and leaves the selected date as it is.
bool DatePickerCore::onKeyDown(int key) {
  takeFocus();
  switch (key) {
    case MP_VK_ESCAPE:
      postEscapeToParent();
      return true;
    case MP_VK_SPACE:
      postSelectAtCaret(-1, true);
      return false;
    case MP_VK_PRIOR:
      scrollTo(centreMonth_, centreYear_ - 1);
      return false;
    case MP_VK_NEXT:
      scrollTo(centreMonth_, centreYear_ + 1);
      return false;
    case MP_VK_HOME:
      scrollTo(todayMonth_, todayYear_);
      return false;
    case MP_VK_LEFT:
      skipDays(-1);
      return true;
    case MP_VK_UP:
      skipDays(-7);
      return true;
    case MP_VK_RIGHT:
      skipDays(1);
      return true;
    case MP_VK_DOWN:
      skipDays(7);
      return true;
    case MP_VK_COMMA:
      scrollTo(centreMonth_ - 1, centreYear_);
      return false;
    case MP_VK_PERIOD:
      scrollTo(centreMonth_ + 1, centreYear_);
      return false;
    default:
      return false;
  }
}

void DatePickerCore::onMonthPress(int k, int pos, bool toggle) {
  if (k < 0 || k >= kMaxPickerMonths) return;
  const int len = static_cast<int>(months_[static_cast<size_t>(k)].text.size());
  pos = std::clamp(pos, 0, len);
  // Places only the caret; the selected date changes later, when selectAtCaret() handles the
  // posted request.
  setSelection(k, pos, pos);
  // Painted blocks have no drag selection: nothing is injected, the caret
  // is simply where the press was.
  postSelectAtCaret(k, toggle);
}

void DatePickerCore::onButtonPress(int id) {
  if (id < MP_PREV_MONTH || id > MP_NEXT_YEAR) return;
  // Timer ids run from 2 to 5 in the order of the button ids, as the switch in onTimer() expects.
  // repeat_ marks that the first tick is still to come.
  repeat_ = startRepeatTimer(id - MP_PREV_MONTH + 2, MP_FIRST_DELAY_MS);
}

void DatePickerCore::onTimer(int id) {
  bool pushed = false;
  for (int b = MP_PREV_MONTH; b <= MP_NEXT_YEAR; ++b) pushed = pushed || buttonPushed(b);
  // With no button held down the timer ends without scrolling. Otherwise the first tick scrolls
  // and waits 400 ms, and later ones follow at 100 ms.
  if (!pushed) {
    killRepeatTimer(id);
    return;
  }
  startRepeatTimer(id, repeat_ ? MP_SECOND_DELAY_MS : MP_REPEAT_MS);
  repeat_ = false;
  switch (id) {
    case 2: scrollTo(centreMonth_ - 1, centreYear_); break;
    case 3: scrollTo(centreMonth_ + 1, centreYear_); break;
    case 4: scrollTo(centreMonth_, centreYear_ - 1); break;
    case 5: scrollTo(centreMonth_, centreYear_ + 1); break;
    default: break;
  }
}

// ---- holidays ----

void DatePickerCore::loadHolidays() {
  if (holLoadTried_) return;
  // Set before the attempt, so a failed load is not repeated and its message appears once.
  holLoadTried_ = true;
  if (vrAccess(HolidayCollection::kDayFile, 0) == 0) {
    MainFileObj file(HolidayCollection::kDayFile, kFileFlags);
    if (!file.isOpen()) {
      holLoadFailed_ = true;
    } else {
      const int64_t size = file.fileSize();
      // An empty file is treated like a missing one: holLoadFailed_ stays false and changes may be
      // saved to it.
      if (size > 0) {
        if (size == HolidayCollection::kDayBytes || size % HolidayCollection::kRecordBytes == 0) {
          std::vector<uint8_t> buffer(static_cast<size_t>(size));
          file.vrLockFile();
          file.vrSeekEx(0, SEEK_SET);
          const uint32_t got = file.vrRead(buffer.data(), static_cast<uint32_t>(size));
          file.vrUnlockFile();
          if (got == static_cast<uint32_t>(size)) {
            holData_ = std::move(buffer);
          } else {
            // A short read loads nothing: the blank venue stands in and is
            // never written over the file.
            holLoadFailed_ = true;
            setErrorSourceFile(__FILE__);
            errorHandlerBase(kDataCorrupt, 0, "", true);
          }
        } else {
          holLoadFailed_ = true;
          showBox("vlhday.dat file is corrupt.  Loading blank venue instead.", 0);
        }
      }
    }
  }
  if (holData_.empty()) {
    // One full named record; the zero fill means no holidays and also pads the name. Saving after
    // a change therefore writes 5520 bytes.
    holData_.assign(HolidayCollection::kRecordBytes, 0);
    std::memcpy(holData_.data() + HolidayCollection::kDayBytes, HolidayCollection::kStandardName,
                std::strlen(HolidayCollection::kStandardName));
  }
}

int DatePickerCore::setHolVenue(const char* name) {
  VR_TRACE("DatePickerCore::setHolVenue");
  loadHolidays();
  venueOffset_ = -1;
  const int length = static_cast<int>(holData_.size());
  int result = 1;
  // Data of 5479 bytes has no name field to search, so it goes to offset 0 and answers 1, as does
  // a null or empty name.
  if (length % HolidayCollection::kRecordBytes == 0 && name != nullptr && *name != '\0') {
    // The first record of the name wins, as in every other reader.
    for (int off = 0; off + HolidayCollection::kRecordBytes <= length; off += HolidayCollection::kRecordBytes) {
      const char* field = reinterpret_cast<const char*>(holData_.data() + off + HolidayCollection::kDayBytes);
      // The comparison includes the terminating NUL of names shorter than 40 characters, so a mere
      // prefix does not match.
      if (std::strncmp(field, name, HolidayCollection::kNameChars) == 0) {
        venueOffset_ = off;
        break;
      }
    }
    if (venueOffset_ < 0) {
      venueOffset_ = 0;
      result = 0;
    }
  } else {
    venueOffset_ = 0;
  }
  // Printing around the current centre keeps the same months in view and only refreshes the
  // holidays.
  if (initialized_ && shownMonths() > 0) printScreen(centreMonth_, centreYear_);
  return result;
}

// A mask of 0 means that no bit belongs to the day, and callers must test it before using the
// index. For 10/01/1980 the distance is 9, giving byte 1 and mask 2; in the second venue's record
// the byte is 5521.
void DatePickerCore::getHolOffset(int* byteIndex, uint8_t* mask, int32_t day) const {
  if (day < firstDay_ || day >= endDay_ || venueOffset_ < 0) {
    *byteIndex = 0;
    *mask = 0;
    return;
  }
  *byteIndex = (day - firstDay_) / 8 + venueOffset_;
  *mask = static_cast<uint8_t>(1u << ((day - firstDay_) % 8));
}

bool DatePickerCore::isHoliday(int32_t day) const {
  int byte = 0;
  uint8_t mask = 0;
  getHolOffset(&byte, &mask, day);
  return mask != 0 && byte < static_cast<int>(holData_.size()) && (holData_[static_cast<size_t>(byte)] & mask) != 0;
}

void DatePickerCore::toggleHoliday() {
  const int32_t day = selectedJulian();
  if (day < firstDay_ || day >= endDay_) {
    showBox("Valid holidays range is 1/1/1980 to 12/31/2099.", 0);
    return;
  }
  int byte = 0;
  uint8_t mask = 0;
  getHolOffset(&byte, &mask, day);
  if (mask == 0 || byte >= static_cast<int>(holData_.size())) return;
  // Counts toggles, not differences: switching a day on and off again still leads to a write.
  ++holChanges_;
  holData_[static_cast<size_t>(byte)] ^= mask;
  const bool nowHoliday = (holData_[static_cast<size_t>(byte)] & mask) != 0;
  const int k = monthIndexOfSelection();
  if (k < 0 || k >= kMaxPickerMonths) return;
  MpMonth& m = months_[static_cast<size_t>(k)];
  MpCharFormat f{kColorBlack, false, false};
  if (nowHoliday) {
    f = MpCharFormat{kColorHoliday, true, false};
  } else if (day == today()) {
    f = MpCharFormat{kColorToday, true, false};
  }
  // Recolours the selected number in place instead of reprinting the month; a day that is no
  // longer a holiday gets today's colour back if it is today.
  applyFormat(m, m.selStart, m.selEnd, f);
  monthChanged(k);
}

int DatePickerCore::storeHolList() {
  if (!holidayEditing_ || holChanges_ == 0 || holData_.empty()) return 1;
  if (holLoadFailed_) {
    showBox("File VLHDAY.DAT could not be read, so the holiday changes were not saved.", MB_ICONEXCLAMATION);
    return 0;
  }
  MainFileObj file(HolidayCollection::kDayFile, kFileFlags);
  if (!file.isOpen()) {
    showBox("File VLHDAY.DAT could not be opened, so the holiday changes were not saved.", MB_ICONEXCLAMATION);
    return 0;
  }
  const int before = file.failureCount();
  file.vrLockFile();
  file.vrSeekEx(0, SEEK_SET);
  // The whole buffer is written, other venues included, and the file is then cut at its end.
  file.vrWrite(holData_.data(), static_cast<uint32_t>(holData_.size()));
  file.vrSetEOF();
  file.vrUnlockFile();
  // The results of the single calls are not looked at; a failure count that moved since the start
  // reveals a failure in the sequence. holChanges_ is then kept, so a later call tries again.
  if (file.failureCount() != before) {
    showBox("File VLHDAY.DAT could not be written completely.", MB_ICONEXCLAMATION);
    return 0;
  }
  holChanges_ = 0;
  return 1;
}

int DatePickerCore::storeHolDesc() {
  // Without descLoaded_ the map may lack the file's records, and writing it would drop them.
  if (!holidayEditing_ || !descChanged_ || !descLoaded_) return 1;
  std::vector<uint8_t> out(descriptions_.size() * HolidayCollection::kDescRecordBytes, 0);
  size_t at = 0;
  for (const auto& [key, value] : descriptions_) {
    uint8_t* rec = out.data() + at;
    // The last ten characters of a key are the day, the rest the venue name. A key of "Standard
    // Holidays" plus "   2444240" has 27 characters, so nameLen is 17; the zero-filled buffer
    // supplies the NUL padding.
    const size_t nameLen = key.size() > 10 ? key.size() - 10 : 0;
    std::memcpy(rec, key.data(), std::min<size_t>(nameLen, HolidayCollection::kNameChars));
    rec[40] = '|';
    if (key.size() >= 10) std::memcpy(rec + 41, key.data() + nameLen, 10);
    rec[51] = '|';
    std::memcpy(rec + 52, value.data(), std::min<size_t>(value.size(), HolidayCollection::kDescChars));
    rec[72] = '|';
    at += HolidayCollection::kDescRecordBytes;
  }
  MainFileObj file(HolidayCollection::kDescFile, kFileFlags);
  if (!file.isOpen()) {
    showBox("File VLHDAYD.DAT could not be opened, so the holiday descriptions were not saved.",
            MB_ICONEXCLAMATION);
    return 0;
  }
  const int before = file.failureCount();
  file.vrLockFile();
  file.vrSeekEx(0, SEEK_SET);
  // With no descriptions left nothing is written, and setting the end at position 0 empties the
  // file.
  if (!out.empty()) file.vrWrite(out.data(), static_cast<uint32_t>(out.size()));
  file.vrSetEOF();
  file.vrUnlockFile();
  if (file.failureCount() != before) {
    showBox("File VLHDAYD.DAT could not be written completely.", MB_ICONEXCLAMATION);
    return 0;
  }
  descChanged_ = false;
  return 1;
}

}  // namespace vr
