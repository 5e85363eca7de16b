// The one-month calendar's rules, without a window: its layout in units of
// the average character width w, the current date and its moves by keys,
// header buttons and mouse clicks, the year limits, and the two commands it
// posts to its parent.
//
// The widget (ui/dates/vrqcalendar.h) measures w, paints from the layout
// below and forwards input; it reaches back through CalendarHost (repaint,
// focus). The parent hears the commands through CalendarOwner; the widget
// delivers them later (posted), never inside the handler that caused them.
//
// Dates are Julian day numbers. One thread (the window's).
#pragma once

#include <cstdint>

#include "core/vrdate.h"
#include "ui/dates/vrpickercore.h"

namespace vr {

// Commands posted to the parent (their values are part of the interface).
enum : uint32_t {
  CAL_CHANGED = 49154,  // after every key, header button and hit click
  CAL_CHOSEN = 49155,   // after a double click anywhere
};
// Header buttons' command ids, in creation order.
enum : int { CAL_MONTH_BACK = 101, CAL_MONTH_FORWARD = 102, CAL_YEAR_BACK = 103, CAL_YEAR_FORWARD = 104 };
// Key codes the calendar handles (virtual-key values); any other code is
// accepted and only posts CAL_CHANGED.
enum : int { CAL_VK_PRIOR = 0x21, CAL_VK_NEXT = 0x22, CAL_VK_LEFT = 0x25, CAL_VK_UP = 0x26,
             CAL_VK_RIGHT = 0x27, CAL_VK_DOWN = 0x28 };
constexpr int kCalendarId = 500;
constexpr int kCalendarButtonSize = 20;  // the arrow bitmaps are 20 x 20

class CalendarOwner {
 public:
  virtual ~CalendarOwner() = default;
  virtual void calendarCommand(uint32_t id) = 0;
};

class CalendarHost {
 public:
  virtual ~CalendarHost() = default;
  virtual void redraw() {}
  virtual void takeFocus() {}
};

class CalendarCore {
 public:
  // date 0: today.
  CalendarCore(CalendarOwner* owner, int32_t date, CalendarHost* host = nullptr);
  CalendarCore(const CalendarCore&) = delete;
  CalendarCore& operator=(const CalendarCore&) = delete;

  void setHost(CalendarHost* host) { host_ = host; }

  // ---- layout ----
  // The window size from the dialog base units (120 x 90 dialog units).
  static DpSize windowSize(int baseX, int baseY) { return {baseX * 120 / 4, baseY * 90 / 8}; }
  // Sets w and the row tops and column centres measured from it.
  void setUnit(int w);
  int unit() const { return w_; }
  int rowTop(int r) const { return rowTops_[r]; }        // 1..8
  int colCentre(int c) const { return colCentres_[c]; }  // 1..7, Sunday..Saturday
  int getRow(int day) const { return (day + firstWeekday_ - 1) / 7 + 3; }
  int getCol(int day) const { return (day + firstWeekday_ - 1) % 7 + 1; }
  DpRect getRect(int day) const;
  // Header texts: centres and top.
  int monthNameCentre() const { return 10 * w_; }
  int yearCentre() const { return 53 * w_ / 2; }
  int headerTop() const { return w_; }
  int weekdayTop() const { return 4 * w_; }
  // The rule under the weekday names: from (w, 6w) to (33w, 6w).
  int ruleLeft() const { return w_; }
  int ruleRight() const { return 33 * w_; }
  int ruleY() const { return 6 * w_; }
  // Top-left corner of header button 101..104.
  DpRect buttonRect(int id) const;
  // The day whose cell holds (x, y), the first in day order; 0 for none.
  int hitTest(int x, int y) const;

  // ---- the date ----
  void SetCurrentDate(int32_t date);
  int32_t GetCurrentDate() const { return current_.value(); }
  int day() const { return day_; }
  int month() const { return month_; }
  int year() const { return year_; }
  int daysInShownMonth() const { return days_; }
  int firstWeekday() const { return firstWeekday_; }
  bool hasFocus() const { return hasFocus_; }
  // The year limits of the running product.
  static int minYear();
  static int maxYear();

  // ---- input ----
  void onKeyDown(int key, bool control);
  void onButton(int id);
  void onLButtonDown(int x, int y);
  void onLButtonDblClk();
  void onSetFocus();
  void onKillFocus();

 private:
  void ChangeYear(int delta);
  void ChangeMonth(int delta);
  void ChangeDay();
  void DateTomdy();
  void setFirstOfMonth();
  void Redraw();
  void post(uint32_t id);

  CalendarOwner* owner_;
  CalendarHost* host_;
  int w_ = 0;
  int rowTops_[9] = {};
  int colCentres_[8] = {};
  int day_ = 0, days_ = 0, firstWeekday_ = 0;
  bool hasFocus_ = false;
  int month_ = 0, year_ = 0;
  DateObject current_;
  DateObject firstOfMonth_;
};

}  // namespace vr
