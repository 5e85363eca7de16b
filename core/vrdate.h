// Date values. DateObject holds a calendar date as one signed 32-bit Julian
// day number (1 January 2000 = 2451545; day of week = (number + 1) mod 7,
// 0 = Sunday); 0, and any value below 1, is "no date". Dates from 01/01/0100
// (1757585) to 12/31/9999 (5373484) have a text form "mm/dd/yyyy".
//
// Two-digit years go through the century window: 70..99 -> 1970..1999,
// 0..69 -> 2000..2069.
//
// DateRange turns a range kind of the date-range selector into a begin and an
// end date relative to today. Nothing here reports errors: invalid text,
// numbers or combinations give no date.
//
// A value is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/vrobject.h"  // ValueArchive, which the framework archive implements

namespace vr {

// Root of the value classes (dates, amounts, identifiers, memos).
class BaseValueObject {
 public:
  virtual ~BaseValueObject();
  // Stores or loads the value; the base has nothing to store.
  virtual void serialize(ValueArchive& ar);
};

// Calendar functions. Years below 100 go through the century window.
bool leapYear(int year);
// 29/28 for month 2, 30 for 4, 6, 9, 11, 31 for every other value.
int daysInMonth(int month, int year);
// "Sunday".."Saturday" for 0..6, else "Day"; shortName keeps 3 characters.
// REQUIRES: buffer holds 10 bytes.
char* dayName(int day, char* buffer, bool shortName);
// "January".."December" for 1..12, else "Month". REQUIRES: 10 bytes.
char* monthName(int month, char* buffer, bool shortName);
// Kinds 0..17 except 3, 6, 8 and 11.
bool isValidDateRange(int kind);

class DateObject : public BaseValueObject {
 public:
  DateObject();                          // no date
  explicit DateObject(int32_t julian);   // 0 means today
  explicit DateObject(const char* text);
  DateObject(const DateObject& other);             // a new, unbound copy of the value
  DateObject& operator=(const DateObject& other);  // assigns the value, keeps the binding
  ~DateObject() override;

  // Reads and writes through *where from now on. REQUIRES: where outlives
  // the object or the next bind().
  void bind(int32_t* where) { value_ = where; }
  int32_t value() const { return *value_; }
  void setValue(int32_t julian) { *value_ = julian; }
  bool isDate() const { return *value_ >= 1; }

  // The number a "mm/dd/yyyy" (or "mm/dd/yy", "-" for "/") text names, 0 for
  // none; the object is not changed. Null is no date.
  int32_t dateStrToNum(const char* text) const;
  void setDateFromStr(const char* text);
  // Through the text "%02d/%02d/%04d": invalid combinations give no date.
  void setDateFromInts(int month, int day, int year);
  // The first six characters as mmddyy; no date when there are fewer.
  void setDateFrommmddyy(const char* text);
  // The first 8 characters (mm-dd-yy or mm/dd/yy).
  void setDateFrommm_dd_yyStr(const char* text);
  // Today: the date part of VRGetLocalTime, which honours the working date.
  void setToCurrent();

  // "mm/dd/yyyy"; the literal "mm/dd/yyyy" for no date; "" for a date
  // without a text form. REQUIRES: buffer holds 11 bytes.
  char* getDateStr4(char* buffer) const;
  std::string getDateStr4() const;
  // "mm/dd/yy" (the literal "mm/dd/yy" for no date). REQUIRES: 11 bytes.
  char* getDateStr(char* buffer) const;
  std::string getDateStr() const;
  // Exactly 6 characters mmddyy, no terminator; six blanks for a date
  // without a text form.
  char* getmmddyyStr(char* buffer) const;
  // Month, day and two-digit year (each pointer may be null); all 0 for no
  // date or a date without a text form.
  void dateToInts(int* year, int* month, int* day) const;
  void dateToInts4(int* year, int* month, int* day) const;
  // 0 (Sunday)..6 of julian, or of the object's value when julian is 0;
  // -1 for no date.
  int dayOfWeek(int32_t julian = 0) const;

  // Each snap or adjustment of no date (or of a date without a text form)
  // gives no date.
  void snapToDayOfWeek(int weekday);
  // month > 0 replaces the date's month.
  void snapToBegMonth(int month = 0);
  void snapToEndMonth(int month = 0);
  void snapToBegYear();
  void snapToEndYear();
  void snapToFirstDayOfMonth(int weekday, int month = 0);
  void snapToLastDayOfMonth(int weekday, int month = 0);
  // Whole months or years; a day beyond the new month's last is cut to it.
  void adjustMonth(int months);
  void adjustYear(int years);

  // 4 bytes, the value little-endian.
  void serialize(ValueArchive& ar) override;

 private:
  int32_t own_;
  int32_t* value_;
};

// The process-wide reference date of range kinds 14 and 16; no date, and no
// operation of the system sets it.
const DateObject& referenceDate();

class DateRange {
 public:
  DateRange() = default;
  // Stores a valid kind and sets begin and end from today (or the reference
  // date); an invalid kind changes nothing. Kind 13 keeps both dates.
  void setRange(int kind);
  int getRange() const { return kind_; }
  DateObject& getBeginningDate() { return begin_; }
  DateObject& getEndDate() { return end_; }

 private:
  int kind_ = 0;
  DateObject begin_;
  DateObject end_;
};

}  // namespace vr
