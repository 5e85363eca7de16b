// The one-month calendar's rules (see vrcalendarcore.h).
#include "ui/dates/vrcalendarcore.h"

#include <cstdio>

#include "core/vrenv.h"

namespace vr {

CalendarCore::CalendarCore(CalendarOwner* owner, int32_t date, CalendarHost* host)
    : owner_(owner), host_(host), current_(date), firstOfMonth_(1) {
  // Date 0 is replaced before DateTomdy() splits the date into day, month and year. The year
  // limits are not applied here, only in ChangeMonth().
  if (date == 0) current_.setToCurrent();
  DateTomdy();
}

// Both tables are used from index 1. Row tops lie 3w apart from w, column centres 5w apart from
// 2w: with w = 8, row 3, the first row of days, starts at 56 and column 7 is centred at 256.
void CalendarCore::setUnit(int w) {
  w_ = w;
  for (int r = 1; r <= 8; ++r) rowTops_[r] = (3 * r - 2) * w;
  for (int c = 1; c <= 7; ++c) colCentres_[c] = (5 * c - 3) * w;
}

// A cell is 3w wide and 3w high. With w = 8 the first row of days covers 52 to 76 and the next
// begins at 76, so rows touch, while columns leave a gap of 2w in which hitTest() finds no day.
DpRect CalendarCore::getRect(int day) const {
  const int x = colCentres_[getCol(day)];
  const int y = rowTops_[getRow(day)];
  const int half = 3 * w_ / 2;
  return {x - half, y - w_ / 2, x + half, y + 5 * w_ / 2};
}

DpRect CalendarCore::buttonRect(int id) const {
  int x = w_;
  switch (id) {
    case CAL_MONTH_FORWARD: x = 16 * w_; break;
    case CAL_YEAR_BACK: x = 20 * w_; break;
    case CAL_YEAR_FORWARD: x = 30 * w_; break;
    default: break;
  }
  return {x, w_, x + kCalendarButtonSize, w_ + kCalendarButtonSize};
}

int CalendarCore::hitTest(int x, int y) const {
  for (int d = 1; d <= days_; ++d) {
    if (getRect(d).contains(x, y)) return d;
  }
  return 0;
}

int CalendarCore::minYear() {
  const int product = getCurrentProductId();
  return product == 4 || product == 6 ? 1970 : 100;
}

int CalendarCore::maxYear() {
  const int product = getCurrentProductId();
  return product == 4 || product == 6 ? 2069 : 9999;
}

// ChangeYear(0) moves nothing but passes the date through the year limits and redraws. With a
// lower limit of 1970, 29 February 1960 becomes 28 February 1970. No command is posted, since the
// change comes from the program.
void CalendarCore::SetCurrentDate(int32_t date) {
  current_.setValue(date);
  DateTomdy();
  ChangeYear(0);
}

void CalendarCore::DateTomdy() {
  current_.dateToInts4(&year_, &month_, &day_);
  days_ = daysInMonth(month_, year_);
  setFirstOfMonth();
}

// Finds the weekday of the first, from which getRow() and getCol() place every day. It must run
// after each change of month or year, or the days would stand under the wrong weekdays.
void CalendarCore::setFirstOfMonth() {
  char text[32];
  std::snprintf(text, sizeof text, "%2.2d/01/%4.4d", month_, year_);
  firstOfMonth_.setDateFromStr(text);
  firstWeekday_ = firstOfMonth_.dayOfWeek();
}

void CalendarCore::ChangeYear(int delta) {
  year_ += delta;
  ChangeMonth(0);
}

// Only the values 13 and 0 wrap, so delta has to be -1, 0 or 1.
void CalendarCore::ChangeMonth(int delta) {
  month_ += delta;
  if (month_ == 13) {
    month_ = 1;
    ++year_;
  } else if (month_ == 0) {
    month_ = 12;
    --year_;
  }
  if (year_ > maxYear()) year_ = maxYear();
  if (year_ < minYear()) year_ = minYear();
  days_ = daysInMonth(month_, year_);
  // The day is cut to the new month's length before the date is rebuilt: 31 March back one month
  // gives 28 or 29 February.
  if (day_ > days_) day_ = days_;
  setFirstOfMonth();
  ChangeDay();
}

// Rebuilds the date from the three fields, so they must form a real date by now; every move ends
// here and so redraws.
void CalendarCore::ChangeDay() {
  char text[32];
  std::snprintf(text, sizeof text, "%2.2d/%2.2d/%4.4d", month_, day_, year_);
  current_.setDateFromStr(text);
  Redraw();
}

void CalendarCore::Redraw() {
  if (host_ != nullptr) host_->redraw();
}

void CalendarCore::post(uint32_t id) {
  if (owner_ != nullptr) owner_->calendarCommand(id);
}

void CalendarCore::onKeyDown(int key, bool control) {
  switch (key) {
    case CAL_VK_LEFT:
      if (--day_ < 1) day_ = days_;
      ChangeDay();
      break;
    case CAL_VK_RIGHT:
      if (++day_ > days_) day_ = 1;
      ChangeDay();
      break;
    case CAL_VK_UP:
      if (day_ > 7) {
        day_ -= 7;
      } else {
        // Up from the first week goes to the last day with the same weekday in this month: in a
        // month of 31 days, 3 becomes 31, while 5 becomes 33 and then 26.
        day_ += 28;
        if (day_ > days_) day_ -= 7;
      }
      ChangeDay();
      break;
    case CAL_VK_DOWN:
      if (day_ + 7 <= days_) {
        day_ += 7;
      } else {
        // Down from the last week goes to the first day with the same weekday: in a month of 30
        // days, 30 becomes 2, while 28 becomes 0 and then 7.
        day_ -= 28;
        if (day_ < 1) day_ += 7;
      }
      ChangeDay();
      break;
    case CAL_VK_PRIOR:
      if (control) {
        ChangeYear(-1);
      } else {
        ChangeMonth(-1);
      }
      break;
    case CAL_VK_NEXT:
      if (control) {
        ChangeYear(1);
      } else {
        ChangeMonth(1);
      }
      break;
    default:
      break;
  }
  post(CAL_CHANGED);
}

void CalendarCore::onButton(int id) {
  switch (id) {
    case CAL_MONTH_BACK: ChangeMonth(-1); break;
    case CAL_MONTH_FORWARD: ChangeMonth(1); break;
    case CAL_YEAR_BACK: ChangeYear(-1); break;
    case CAL_YEAR_FORWARD: ChangeYear(1); break;
    default: return;
  }
  post(CAL_CHANGED);
  if (host_ != nullptr) host_->takeFocus();
}

void CalendarCore::onLButtonDown(int x, int y) {
  const int d = hitTest(x, y);
  // A click outside the cells changes nothing and posts nothing; a click on the current day still
  // posts.
  if (d == 0) return;
  if (!hasFocus_ && host_ != nullptr) host_->takeFocus();
  if (d != day_) {
    day_ = d;
    ChangeDay();
  }
  if (host_ != nullptr) host_->takeFocus();
  post(CAL_CHANGED);
}

void CalendarCore::onLButtonDblClk() { post(CAL_CHOSEN); }

void CalendarCore::onSetFocus() {
  hasFocus_ = true;
  Redraw();
}

void CalendarCore::onKillFocus() {
  hasFocus_ = false;
  Redraw();
}

}  // namespace vr
