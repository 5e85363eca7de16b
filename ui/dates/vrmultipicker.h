// The multi-month date picker's rules, without a window: up to twelve
// consecutive months, each kept as the text a month block shows (a weekday
// line, then rows of seven three-character day cells, lines ended by CR LF,
// positions counting CR and LF one each), with its colours, its selection
// and a caret; the layout of the months, titles and four arrow buttons for
// a client size; moving the selected day by scanning the text; the keys and
// buttons that scroll the shown months; holidays of one venue of
// "VLHDAY.DAT" in red and today in blue.
//
// The core is the second base of its host window (ui/dates/vrqmultipicker.h)
// and reaches it through the protected virtual operations below: measuring
// the month font, repainting, timers, the arrow buttons' pushed state,
// posting the select-at-caret message and the Escape key. Headless tests
// derive a host of their own.
//
// Holidays: the day file is read whole once; a missing or empty file gives
// one blank venue, a file of the wrong length or a short read gives a blank
// venue that is never written back. With holiday editing on (only an owner
// turns it on) the destructor writes toggled days and changed descriptions;
// a write that fails is reported and the changes stay counted.
//
// Dates stay within 01/01/0100..12/31/9999: a step or scroll that would
// leave it beeps and changes nothing. One thread (the window's).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/vrdate.h"
#include "ui/dates/vrpickercore.h"

namespace vr {

// Messages of the multi-month picker (their values are part of the interface).
enum : uint32_t {
  MP_SELECT_AT_CARET = 1246,  // select the day at a month's caret
  MP_DATE_CHANGING = 1279,    // sent before the selected date changes
  MP_DATE_CHANGED = 1280,     // posted after it changed
};
// Arrow buttons and their repeat timers.
enum : int { MP_PREV_MONTH = 101, MP_NEXT_MONTH = 102, MP_PREV_YEAR = 103, MP_NEXT_YEAR = 104 };
enum : int { MP_FIRST_DELAY_MS = 10, MP_SECOND_DELAY_MS = 400, MP_REPEAT_MS = 100 };
// Keys the picker handles (virtual-key values).
enum : int {
  MP_VK_ESCAPE = 0x1B, MP_VK_SPACE = 0x20, MP_VK_PRIOR = 0x21, MP_VK_NEXT = 0x22, MP_VK_HOME = 0x24,
  MP_VK_LEFT = 0x25, MP_VK_UP = 0x26, MP_VK_RIGHT = 0x27, MP_VK_DOWN = 0x28,
  MP_VK_COMMA = 0xBC, MP_VK_PERIOD = 0xBE,
};
constexpr int kMaxPickerMonths = 12;
constexpr int kMonthHeaderChars = 23;  // "  S  M  T  W  T  F  S" CR LF
constexpr int32_t kColorDefault = -1;  // the text's default colour
constexpr int32_t kColorToday = 0xC80000;    // RGB(0, 0, 200) as 0xBBGGRR
constexpr int32_t kColorHoliday = 0x0000C8;  // RGB(200, 0, 0)
constexpr int32_t kColorBlack = 0;

struct MpCharFormat {
  int32_t color = kColorDefault;  // 0xBBGGRR or kColorDefault
  bool bold = false;
  bool underline = false;
  bool operator==(const MpCharFormat&) const = default;
};

// One month block: its text, the format of each character, the selection
// (start == end: a caret) and the title above it.
struct MpMonth {
  std::string text;
  std::vector<MpCharFormat> formats;
  int selStart = 0, selEnd = 0;
  bool selectionHidden = false;
  std::string title;
  DpRect rect, titleRect;
  bool titleEnabled = false;
};

// The text of a month block: the weekday line, then the days' cells (see above).
std::string multiPickerMonthText(int month, int year);

class DatePickerCore {
 public:
  DatePickerCore();
  // Writes the holiday files when editing is on (storeHolList, storeHolDesc).
  virtual ~DatePickerCore();
  DatePickerCore(const DatePickerCore&) = delete;
  DatePickerCore& operator=(const DatePickerCore&) = delete;

  // Start-up: base id, today, the venue (a message when it is unknown), then
  // the layout for width x height.
  void initialize(int width, int height, int baseId, const char* venue);
  // julian 0: the current date. A change repaints when repaint is set.
  void setTodayDate(int32_t julian, bool repaint);
  void doOnSize(int width, int height);
  // Shows the months around (month, year). False (a beep, nothing changed)
  // when the months would leave 0100..9999 and scrolling was asked for;
  // otherwise the shown months are kept inside that span.
  bool printScreen(int month, int year);
  void printMonth(int index, int month, int year);
  // Moves the selected date by n days (-28 < n < 28).
  void skipDays(int n);
  DateObject getSelDate() const;
  // Makes julian the selected date (inside 0100..9999) and shows its month,
  // without notifying: an owner's choice of the starting day.
  void setSelDate(int32_t julian);
  int32_t selectedJulian() const;
  void onTimer(int id);
  static void adjustMonth(int& month, int& year, int delta);
  int setHolVenue(const char* name);
  void toggleHoliday();
  void getHolOffset(int* byteIndex, uint8_t* mask, int32_t day) const;
  // 1 when written or nothing was to be written; 0 when a write failed (the
  // changes stay counted) or the file could not be loaded.
  int storeHolList();
  int storeHolDesc();

  // ---- input, as the host's pre-translation forwards it ----
  // A key press: true when consumed (the host does not pass it on).
  bool onKeyDown(int key);
  // A button press in month block k at text position pos: the block takes
  // the caret there and MP_SELECT_AT_CARET is posted (toggle: a left
  // double click).
  void onMonthPress(int k, int pos, bool toggle);
  // A left press or double click on arrow button id: the repeat timer starts.
  void onButtonPress(int id);
  // MP_SELECT_AT_CARET: month block k, or -1 for the selected month's.
  void selectAtCaret(int k, bool toggle);

  // ---- holiday editing (an owner's choice) ----
  void setHolidayEditing(bool on) { holidayEditing_ = on; }
  // Key: venue name followed by the Julian day as "%10d"; value: description.
  std::map<std::string, std::string>& descriptionMap() { return descriptions_; }
  void setDescriptionsLoaded(bool on) { descLoaded_ = on; }
  void setDescriptionsChanged(bool on) { descChanged_ = on; }

  // ---- state read by the host and tests ----
  bool initialized() const { return initialized_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int shownMonths() const { return columns_ * rows_; }
  const MpMonth& month(int k) const { return months_[static_cast<size_t>(k)]; }
  DpRect buttonRect(int id) const { return buttons_[static_cast<size_t>(id - MP_PREV_MONTH)]; }
  int selectedDay() const { return selDay_; }
  int selectedMonth() const { return selMonth_; }
  int selectedYear() const { return selYear_; }
  int firstMonth() const { return firstMonth_; }
  int firstYear() const { return firstYear_; }
  int centreMonth() const { return centreMonth_; }
  int centreYear() const { return centreYear_; }
  int32_t today() const;
  int baseId() const { return baseId_; }
  int venueOffset() const { return venueOffset_; }
  int holidayDataLength() const { return static_cast<int>(holData_.size()); }
  int holidayChangeCount() const { return holChanges_; }
  bool holidayLoadFailed() const { return holLoadFailed_; }
  // End positions of today's number (index 0) and of holidays (1..31) in
  // the month printed last.
  int textEnd(int d) const { return textEnds_[static_cast<size_t>(d)]; }
  bool isHoliday(int32_t day) const;

 protected:
  // Hooks of the host window.
  virtual void preNotifyDateChg() {}
  virtual void postNotifyDateChg() {}
  // The month font's height and average character width.
  virtual void measureMonthFont(int* height, int* aveWidth) { *height = 13; *aveWidth = 7; }
  virtual void monthChanged(int /*k*/) {}  // text, formats, selection or title
  virtual void layoutChanged() {}          // rectangles moved
  virtual void beep() {}
  virtual void takeFocus() {}
  // Starts (or restarts) timer id with the period; true when it runs.
  virtual bool startRepeatTimer(int /*id*/, int /*periodMs*/) { return true; }
  virtual void killRepeatTimer(int /*id*/) {}
  virtual bool buttonPushed(int /*id*/) const { return false; }
  // Posts MP_SELECT_AT_CARET to the host (k as selectAtCaret takes it).
  virtual void postSelectAtCaret(int k, bool toggle) { selectAtCaret(k, toggle); }
  virtual void postEscapeToParent() {}

 private:
  static int monthNumber(int month, int year) { return year * 12 + month - 1; }
  bool scrollTo(int month, int year);  // a user's scroll: checked, beeps
  void setSelection(int k, int start, int end);
  void applyFormat(MpMonth& m, int from, int to, const MpCharFormat& f);
  int monthIndexOfSelection() const;
  static int firstOne(const std::string& text);
  static int numberEndingAt(const std::string& text, int end);
  void loadHolidays();

  bool repeat_ = false;
  bool initialized_ = false;
  std::array<int, 32> textEnds_{};
  int selDay_ = 0, selYear_ = 0, selMonth_ = 0;
  int todayYear_ = 0, todayMonth_ = 0, todayDay_ = 0;
  int centreYear_ = 0, centreMonth_ = 0;
  int firstYear_ = 0, firstMonth_ = 0;
  int selStart_ = 0, selEnd_ = -1;
  int columns_ = 0, rows_ = 0;
  std::array<MpMonth, kMaxPickerMonths> months_;
  std::array<DpRect, 4> buttons_{};
  int baseId_ = 0;
  int32_t firstDay_, endDay_;
  int venueOffset_ = -1;
  std::vector<uint8_t> holData_;
  bool holLoadTried_ = false;
  bool holLoadFailed_ = false;
  int holChanges_ = 0;
  bool descChanged_ = false;
  bool holidayEditing_ = false;
  bool descLoaded_ = false;
  std::map<std::string, std::string> descriptions_;
};

}  // namespace vr
