// One month of the month-grid date picker (see vrpickermonth.h).
#include "ui/dates/vrpickermonth.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/vrdate.h"

namespace vr {

namespace {
// Builds the 42 cells of one month and answers which dates it shows. init() walks day numbers and
// cell indexes in step and records where the 1st and the last day fall. The fill and clear
// functions and the date queries then work from those two indexes and from the lead and trail
// flags. Cells are written through setCell(), which holds the date limits, so a cell can be null
// even inside a filled stretch.
constexpr int32_t kFirstDate = 1757585;  // 01/01/0100
constexpr int32_t kLastDate = 5373484;   // 12/31/9999
}  // namespace

DatePicker_Day::DatePicker_Day(const char* heading) {
  // Copies at most 3 bytes into the zero-filled 4-byte array, so the last byte stays as the
  // terminator.
  if (heading != nullptr) std::strncpy(text, heading, 3);
}

DatePicker_Day::DatePicker_Day(int32_t date, uint32_t s) : style(s), dateNum(date) {
  int day = 0;
  DateObject(date).dateToInts4(nullptr, nullptr, &day);
  std::snprintf(text, sizeof text, "%d", day);
}

void DatePicker_Month::setCell(int index, int32_t date, uint32_t style) {
  auto& cell = days[static_cast<size_t>(index)];
  if (date >= kFirstDate && date <= kLastDate) {
    cell = std::make_unique<DatePicker_Day>(date, style);
  } else {
    cell.reset();
  }
}

void DatePicker_Month::init(const DateObject& first, uint32_t f) {
  flags = f;
  int year = 0, month = 0, day = 0;
  first.dateToInts4(&year, &month, &day);
  // Leaving here keeps begIdx and endIdx at -1, so the date queries return 0 and the fill
  // functions do nothing.
  if (day != 1) {
    std::snprintf(title, sizeof title, "????");
    return;
  }
  char name[16];
  monthName(month, name, false);
  // "September 9999" is the longest title: 14 characters.
  const std::string text = std::string(name) + " " + std::to_string(year);
  std::snprintf(title, sizeof title, "%s", text.c_str());
  const int32_t firstNum = first.value();
  // Steps back to the start of the week. If dayOfWeek() is 3, d starts three days early, the 1st
  // lands in cell 3, and a 31-day month ends in cell 33.
  int32_t d = firstNum - first.dayOfWeek();
  if (d <= 0) return;
  int i = 0;
  for (; d < firstNum; ++i, ++d) {
    // Index and date advance even when the flag is off, so the 1st still lands under its weekday.
    if ((flags & DPM_LEAD_DAYS) != 0) setCell(i, d, DPD_DIMMED);
  }
  begIdx = i;
  const int32_t last = firstNum + daysInMonth(month, year) - 1;
  for (; d <= last; ++i, ++d) setCell(i, d, 0);
  endIdx = i - 1;
  for (; i < kCells; ++i, ++d) {
    if ((flags & DPM_TRAIL_DAYS) != 0) setCell(i, d, DPD_DIMMED);
  }
}

int32_t DatePicker_Month::numAt(int index) const {
  if (index < 0 || index >= kCells) return 0;
  const DatePicker_Day* cell = day(index);
  return cell != nullptr ? cell->dateNum : 0;
}

int32_t DatePicker_Month::begDateNum() const { return numAt(begIdx); }
int32_t DatePicker_Month::endDateNum() const { return numAt(endIdx); }
// The first (last) shown cell; cells before 0100 (after 9999) stay empty.
int32_t DatePicker_Month::firstDateNum() const {
  if ((flags & DPM_LEAD_DAYS) != 0) {
    for (int i = 0; i < begIdx; ++i) {
      if (day(i) != nullptr) return day(i)->dateNum;
    }
  }
  return begDateNum();
}
int32_t DatePicker_Month::lastDateNum() const {
  if ((flags & DPM_TRAIL_DAYS) != 0 && endIdx >= 0) {
    for (int i = kCells - 1; i > endIdx; --i) {
      if (day(i) != nullptr) return day(i)->dateNum;
    }
  }
  return endDateNum();
}

void DatePicker_Month::fillBegDays() {
  if (begIdx < 0) return;
  // Recomputes the date of cell 0 from the 1st, so the lead days can be filled long after init().
  int32_t d = begDateNum() - begIdx;
  for (int i = 0; i < begIdx; ++i, ++d) setCell(i, d, DPD_DIMMED);
  flags |= DPM_LEAD_DAYS;
}

void DatePicker_Month::clearBegDays() {
  if ((flags & DPM_LEAD_DAYS) == 0) return;
  for (int i = 0; i < begIdx; ++i) days[static_cast<size_t>(i)].reset();
  flags &= ~static_cast<uint32_t>(DPM_LEAD_DAYS);
}

void DatePicker_Month::fillEndDays() {
  if (endIdx < 0) return;
  int32_t d = endDateNum();
  for (int i = endIdx + 1; i < kCells; ++i) setCell(i, ++d, DPD_DIMMED);
  flags |= DPM_TRAIL_DAYS;
}

void DatePicker_Month::clearEndDays() {
  if ((flags & DPM_TRAIL_DAYS) == 0) return;
  for (int i = endIdx + 1; i < kCells; ++i) days[static_cast<size_t>(i)].reset();
  flags &= ~static_cast<uint32_t>(DPM_TRAIL_DAYS);
}

}  // namespace vr
