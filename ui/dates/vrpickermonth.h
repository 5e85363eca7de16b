// The data behind one month of the month-grid date picker: 42 day cells
// (six weeks, Sunday first), each with its date, its day-number text and its
// style bits, and the month that owns them with its title, the cells of its
// first and last day, and its title-bar and neighbour-day flags.
//
// Cells whose date lies outside 01/01/0100..12/31/9999 (the dates with a
// text form) stay empty. The window fills, trims and restyles the cells; the
// model draws nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace vr {

class DateObject;

// Style bits of a day cell.
enum : uint32_t {
  DPD_TODAY = 0x01,     // blue frame
  DPD_MARKED = 0x02,    // red text (the owner's marked-day answer)
  DPD_SELECTED = 0x04,  // selection colours
  DPD_BOLD = 0x08,      // bold font (a positive day-look answer)
  DPD_DIMMED = 0x10,    // a neighbouring month's day, or a negative day-look answer
};

// Flags of a month.
enum : uint32_t {
  DPM_PREV_YEAR = 0x01,
  DPM_PREV_MONTH = 0x02,
  DPM_NEXT_YEAR = 0x04,
  DPM_NEXT_MONTH = 0x08,
  DPM_LEAD_DAYS = 0x10,   // cells before the 1st hold the previous month's days
  DPM_TRAIL_DAYS = 0x20,  // cells after the last day hold the next month's days
};

class DatePicker_Day {
 public:
  // A heading cell: at most 3 characters of text, no date.
  explicit DatePicker_Day(const char* heading);
  // A day: its day of the month as text.
  DatePicker_Day(int32_t date, uint32_t style);
  virtual ~DatePicker_Day() = default;

  uint32_t style = 0;
  char text[4] = {};
  int32_t dateNum = 0;
};

class DatePicker_Month {
 public:
  static constexpr int kCells = 42;

  DatePicker_Month() = default;
  virtual ~DatePicker_Month() = default;
  DatePicker_Month(const DatePicker_Month&) = delete;
  DatePicker_Month& operator=(const DatePicker_Month&) = delete;

  // Fills a fresh month from its first day; a date that is not the 1st of a
  // month gives the title "????" and no cells.
  void init(const DateObject& first, uint32_t flags);

  int32_t begDateNum() const;
  int32_t endDateNum() const;
  int32_t firstDateNum() const;
  int32_t lastDateNum() const;

  void fillBegDays();
  void clearBegDays();
  void fillEndDays();
  void clearEndDays();

  DatePicker_Day* day(int index) const { return days[static_cast<size_t>(index)].get(); }

  uint32_t flags = 0;
  char title[16] = {};
  std::array<std::unique_ptr<DatePicker_Day>, kCells> days;
  int begIdx = -1;
  int endIdx = -1;

 private:
  int32_t numAt(int index) const;
  void setCell(int index, int32_t date, uint32_t style);
};

}  // namespace vr
