// Every rule of the month-grid date picker, without a window: the geometry
// of a month from measured text sizes, the grid of months (built, resized,
// scrolled, stepped), the day styles asked of the owner, the selection map,
// mouse selection and drags, the hit test, the arrow buttons with their
// repeat timers, and the keyboard commands.
//
// The window (ui/dates/vrdatepicker.h) measures the fonts, paints, and
// forwards input; it reaches back through DatePickerHost (repaint, beep,
// mouse capture, timers, focus). The owner answers the notifications through
// DatePickerOwner, synchronously, as a WM_NOTIFY handler answers.
//
// Dates are Julian day numbers. The picker never shows or steps to a day
// outside 01/01/0100..12/31/9999 (the dates with a text form): such a step
// beeps and changes nothing, and cells beyond the ends stay empty.
//
// One thread (the window's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/dates/vrpickermonth.h"

namespace vr {

struct DpRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  DpRect moved(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const DpRect&) const = default;
};

struct DpSize {
  int cx = 0, cy = 0;
  bool operator==(const DpSize&) const = default;
};

// Notification codes and options (their values are part of the interface).
enum : uint32_t {
  DPN_SELCHANGE = 1280,  // the single selected day changed
  DPN_DAYLOOK = 1285,    // > 0 bold, < 0 dimmed, 0 plain
  DPN_CHOSEN = 1286,     // a day was chosen (space bar, double click)
  DPN_MARKED = 1288,     // non-zero: drawn red
  DPN_RANGE = 1289,      // days date..date2 are about to be shown
};
enum : uint32_t { DPO_NO_MARKED = 0x01, DPO_NO_LOOK = 0x02 };

// The record a notification carries.
struct DatePickerNotify {
  uintptr_t hwndFrom = 0;
  uint32_t idFrom = 0;
  uint32_t code = 0;
  int32_t date = 0;
  int32_t date2 = -1;
};

class DatePickerOwner {
 public:
  virtual ~DatePickerOwner() = default;
  virtual int datePickerNotify(const DatePickerNotify& n) = 0;
};

// What the picker asks of its window.
class DatePickerHost {
 public:
  virtual ~DatePickerHost() = default;
  virtual void invalidateRect(const DpRect& /*r*/, bool /*erase*/) {}
  virtual void invalidateAll() {}
  virtual void beep() {}
  virtual void setCapture(bool /*on*/) {}
  virtual void takeFocus() {}
  // Starts timer id with the period; returns the running timer's id (0: none).
  virtual int startPickerTimer(int id, int periodMs) { (void)periodMs; return id; }
  virtual void killPickerTimer(int /*id*/) {}
  // The arrow buttons' tool-tip rectangles changed (see toolTipRects()).
  virtual void toolTipsChanged() {}
  virtual uintptr_t windowHandle() const { return 0; }
  virtual uint32_t controlId() const { return 0; }
};

// Where a selected day is shown: month index and cell index; {-1, -1} none.
struct DayLocation {
  int month = -1;
  int cell = -1;
};

// The selection: date -> location in 17 buckets ((date >> 4) mod 17), a new
// entry at the head of its bucket; iteration visits the buckets in order and
// each chain from its head.
class DaySelectionMap {
 public:
  static constexpr int kBuckets = 17;
  struct Entry {
    int32_t date;
    DayLocation where;
  };
  bool contains(int32_t date) const { return find(date) != nullptr; }
  const DayLocation* find(int32_t date) const;
  void set(int32_t date, DayLocation where);
  bool remove(int32_t date, DayLocation* where);
  int size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Entries in iteration order.
  std::vector<Entry> entries() const;
  static int bucketOf(int32_t date) { return static_cast<int>((static_cast<uint32_t>(date) >> 4) % kBuckets); }

 private:
  std::array<std::vector<Entry>, kBuckets> chains_;  // each chain head first
  int count_ = 0;
};

// hitCode bits.
enum : uint32_t {
  DPH_START = 0x001, DPH_ABOVE = 0x002, DPH_LEFT = 0x004, DPH_RIGHT = 0x008, DPH_BELOW = 0x010,
  DPH_MONTH = 0x020, DPH_PREV_YEAR = 0x040, DPH_PREV_MONTH = 0x080, DPH_TITLE = 0x100,
  DPH_NEXT_MONTH = 0x200, DPH_NEXT_YEAR = 0x400, DPH_DAY = 0x800,
  DPH_BUTTONS = 0x6C0,
};
// Key-state flags of mouse events.
enum : uint32_t { DP_MK_CONTROL = 0x08 };
// Keyboard command ids.
enum : int {
  DPC_DOWN = 33035, DPC_UP = 33036, DPC_LEFT = 33037, DPC_RIGHT = 33038, DPC_SHIFT_DOWN = 33039,
  DPC_HOME = 33040, DPC_SHIFT_UP = 33041, DPC_SHIFT_LEFT = 33042, DPC_SHIFT_RIGHT = 33043, DPC_SPACE = 33044,
};
enum : int { DP_TIMER_DELAY = 10, DP_TIMER_REPEAT = 11, DP_DELAY_MS = 500, DP_REPEAT_MS = 125 };

class DatePicker_Core {
 public:
  static constexpr int32_t kFirstDate = 1757585;  // 01/01/0100
  static constexpr int32_t kLastDate = 5373484;   // 12/31/9999

  explicit DatePicker_Core(DatePickerHost* host = nullptr);
  ~DatePicker_Core();
  DatePicker_Core(const DatePicker_Core&) = delete;
  DatePicker_Core& operator=(const DatePicker_Core&) = delete;

  void setHost(DatePickerHost* host) { host_ = host; }

  // ---- geometry ----
  // From the extent of "88" in the bold font and of "September 8888 " in
  // the normal font. False (nothing recomputed) when the cell size is the
  // same as before.
  bool doProperties(int digitWidth, int digitHeight, int textWidth, int textHeight);
  int monthWidth() const { return monthRect.right; }
  int monthHeight() const { return monthRect.bottom; }

  // ---- the grid ----
  DpSize setRowCol(int rows, int cols);
  DpSize fitToSize(int cx, int cy);
  void refresh();
  void setOption(uint32_t bits, bool on);
  void setBegDate(int32_t date, bool select, bool centre);
  void setEndDate(int32_t date, bool select, bool centre);
  // First and last shown dates of the grid; 1 when both are positive.
  int getDateRange(int32_t* first, int32_t* last) const;
  void onPrevMonth();
  void onNextMonth();
  void onPrevYear();
  void onNextYear();
  void invalidate(int month, int cell);

  // ---- selection ----
  int32_t getSelect() const;
  void selectOnly(int32_t date, bool scroll);
  void selectDay(int32_t date, bool scroll, bool notify);
  void unselectDay(int32_t date);
  void unselectAll();
  void locateDay(int32_t date, DayLocation* where, bool scroll);

  // ---- input ----
  bool hitTest(int x, int y);
  void onLButtonDown(uint32_t keys, int x, int y);
  void onLButtonUp(uint32_t keys, int x, int y);
  void onLButtonDblClk(uint32_t keys, int x, int y);
  void onRButtonDown(uint32_t keys, int x, int y);
  void onMouseMove(uint32_t keys, int x, int y);
  void onTimer(int id);
  // A keyboard command of the table (DPC_*); false for any other id.
  bool onCommand(int id);
  void onSetFocus();
  void onKillFocus();

  // Tool-tip rectangles of the four buttons (ids 64, 128, 1024, 512) in
  // window coordinates; active only while months exist.
  struct ToolTipRects {
    bool active = false;
    DpRect prevYear, prevMonth, nextYear, nextMonth;
  };
  ToolTipRects toolTipRects() const;

  // ---- state (read by the window and tests) ----
  DatePickerOwner* notifyWnd = nullptr;
  uint32_t notifyOptions = 0;
  int32_t today = 0;
  std::vector<std::unique_ptr<DatePicker_Month>> months;
  std::array<std::unique_ptr<DatePicker_Day>, 7> dowDays;
  std::vector<int32_t> dragSnapshot;
  DaySelectionMap selection;
  int32_t curDate = -1;
  bool hasFocus = false;
  int digitWidth = 0, digitHeight = 0, cellHeight = 0, cellWidth = 0;
  int rows = 0, cols = 0;
  DpRect monthRect, titleRect, prevYearRect, nextYearRect, prevMonthRect, nextMonthRect, titleTextRect,
      gridRect, leftMarginRect, rightMarginRect;
  std::array<DpRect, 7> rowRects, cellRects, cellTextRects;
  uint32_t hitCode = 0;
  int hitMonth = -1, hitCell = -1;
  int mouseState = 0;
  bool singleSelect = false;
  int lastX = -1, lastY = -1;
  int32_t anchorDate = -1, endDate = -1;
  uint32_t pressKeys = 0;
  int timerId = 0;
  uint32_t pressedButton = 0;

 private:
  int32_t sendNotify(uint32_t code, int32_t date, int32_t date2);
  void beep();
  // Month arithmetic on "month numbers" (year * 12 + month - 1).
  static int monthNumber(int32_t date);
  static int32_t firstOfMonthNumber(int number);
  void initMonthAry(int32_t first, bool centre);
  void clearMonthAry() { months.clear(); }
  void resizeGrid(int newRows, int newCols);
  void initMonthStyle(size_t from, size_t to);
  void styleMonth(DatePicker_Month& m);
  void styleDays(DatePicker_Month& m, int from, int to);
  void styleDay(DatePicker_Day* cell);
  void fillBegDays(DatePicker_Month& m);
  void fillEndDays(DatePicker_Month& m);
  void setButtons(size_t index, uint32_t bits, bool on);

  std::vector<int32_t> saveSelection() const;
  int restoreSelection(const std::vector<int32_t>& dates);
  int addStyle(DaySelectionMap* map, int32_t date, uint32_t bits, bool scroll);
  void removeStyle(DaySelectionMap* map, int32_t date, uint32_t bits);
  void removeAll(DaySelectionMap& map, uint32_t bits);
  int toggleStyle(int32_t date, DayLocation where, uint32_t bits);
  void invalidateSelection();
  static int findDate(const std::vector<int32_t>& sorted, int32_t date);

  void doClick();
  void doDblClick();
  void beginMouseSelection(const DatePicker_Day& cell);
  void doMouseSelection(int32_t d);
  void endMouseSelection(bool commit);
  int clampedHitCell() const;
  bool beginButtonClick(uint32_t bits);
  void doButtonClick();
  void endButtonClick();
  void startButtonTimer(int id);
  void killButtonTimer();
  void doArrow(int direction, int step, bool extend);
  void onHome();
  void onSpacebar();

  DatePickerHost* host_;
};

}  // namespace vr
