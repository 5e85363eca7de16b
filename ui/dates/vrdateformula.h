// Date formulas: rules that produce a series of dates from a start date
// (every n days, every workday, chosen weekdays every n weeks, two days of
// every month, a day or the n-th weekday of every n months or of one month
// each year) or, for the date calculator, one date a number of days, weeks,
// months or years away. Each produced date can be moved off weekends and
// holidays and shifted by mail-delivery days.
//
// Dates are Julian day numbers (DateObject); weekdays 0 Sunday..6 Saturday.
// A workday is neither a Saturday, a Sunday nor a holiday of the attached
// collection's current venue.
//
// Stored form (MemIoObj, every integer 32-bit little-endian): startDate,
// endDate, count, interval, mailDays, mailDaysOnly, venueName (string),
// workdayAdjust, then the kind's own values. The kind itself is written by
// the owner before it.
//
// Generation always ends: it stops when the loop date leaves 01/01/0100 -
// 12/31/9999 and after 100,000 steps in a row that add no date not produced
// before (a rule read from a shared file may ask for a series that never
// ends or never produces anything).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vr {

class DateObject;
class HolidayCollection;
class MemIoObj;

class DateFormula {
 public:
  enum Kind : int {
    kDaily = 0, kDailyWeek = 1, kDailyCalc = 2, kWeekly = 3, kWeeklyCalc = 4, kSemiMonthly = 5,
    kMonthly = 6, kMonthlySeq = 7, kMonthlyCalc = 8, kYearly = 9, kYearlySeq = 10, kYearlyCalc = 11,
  };
  enum WorkdayAdjust : int { kNextWorkday = 0, kPrevWorkday = 1, kClosestWorkday = 2, kDrop = 3, kLeave = 4 };
  static constexpr int32_t kFirstDate = 1757585;  // 01/01/0100
  static constexpr int32_t kLastDate = 5373484;   // 12/31/9999
  static constexpr int kStepsWithoutNewDate = 100000;
  // Days walked one at a time (mail days, counted day offsets) without a
  // new date before the generation gives up.
  static constexpr int64_t kWalkWithoutNewDate = 20000000;

  // A formula of kind 0..11 with its defaults; any other kind reports error
  // 2005 ("Possible data corruption") and gives none.
  static std::unique_ptr<DateFormula> newDateFormula(int kind);

  virtual ~DateFormula();
  DateFormula(const DateFormula&) = delete;
  DateFormula& operator=(const DateFormula&) = delete;

  virtual int getKind() const = 0;
  // startDate := date, count := 1 (kinds 8 and 11 also take its day of month).
  virtual void setCalculatorDate(int32_t date);
  // Ignored by the kinds that fix the interval (1, 5, 9, 10).
  virtual void setInterval(int n);
  // Ignored by kinds 1 and 3; kinds 7 and 10 store 4 unless weekday >= 7.
  virtual void setWorkdayAdjust(int mode);
  // False when the stream ran short (a quiet stream reports nothing).
  virtual bool readMem(MemIoObj& mem);
  virtual bool writeMem(MemIoObj& mem) const;
  // Moves the first loop date to where the kind's steps start.
  virtual void alignStart(DateObject& date) const;
  // One step: hands its candidates to addDate and advances the loop date.
  virtual void generateStep(DateObject& date) = 0;

  // Attaches (or detaches, null) the collection whose current venue says
  // which days are holidays; venueName follows it.
  void setHolidayCollection(HolidayCollection* holidays);
  HolidayCollection* holidayCollection() const { return holidays_; }

  // Computes the series; out receives it.
  void generate(std::vector<int32_t>& out);
  bool isDone(int32_t date) const;
  void addDate(int32_t candidate, bool forced);
  bool isWorkday(int32_t date) const;
  bool isHoliday(int32_t date) const;
  int32_t snapToNextWorkday(int32_t date) const;
  int32_t snapToPrevWorkday(int32_t date) const;
  // startDate, or today when it is 0 (taken afresh on every use).
  int32_t effectiveStart() const;
  const std::vector<int32_t>& dates() const { return dates_; }

  // The rule (stored).
  int32_t startDate = 0;
  int32_t endDate = 0;
  int32_t count = 0;
  std::string venueName;
  int32_t mailDays = 0;
  int32_t mailDaysOnly = 0;
  int32_t workdayAdjust = kLeave;
  int32_t interval = 1;
  // Working state of generate.
  int32_t remaining = 0;
  int32_t done = 0;

 protected:
  DateFormula() = default;
  static bool inRange(int64_t date) { return date >= kFirstDate && date <= kLastDate; }
  // The day of month `day` of the month the date lies in, or the month's
  // last day when the month is shorter.
  static int32_t dayOfMonthClamped(const DateObject& date, int day);
  // Counts one day walked; false (and done set) once the budget is spent.
  bool spendWalk();
  // The mail adjustment; false when the date leaves the calendar.
  bool shiftMailDays(int32_t& candidate);

 private:
  HolidayCollection* holidays_ = nullptr;
  std::vector<int32_t> dates_;
  std::unordered_set<int32_t> seen_;  // every date added in this generation
  int stepsWithoutNew_ = 0;
  int64_t walkedWithoutNew_ = 0;
};

class DateFormula_Daily : public DateFormula {
 public:
  int getKind() const override { return kDaily; }
  void generateStep(DateObject& date) override;
};

class DateFormula_DailyWeek : public DateFormula_Daily {
 public:
  DateFormula_DailyWeek();
  int getKind() const override { return kDailyWeek; }
  void setInterval(int) override {}
  void setWorkdayAdjust(int) override {}
};

class DateFormula_DailyCalc : public DateFormula_Daily {
 public:
  int getKind() const override { return kDailyCalc; }
  bool readMem(MemIoObj& mem) override;
  bool writeMem(MemIoObj& mem) const override;
  void generateStep(DateObject& date) override;
  int32_t countWeekends = 1;
  int32_t countHolidays = 1;
};

class DateFormula_Weekly : public DateFormula {
 public:
  DateFormula_Weekly() { workdayAdjust = kLeave; }
  int getKind() const override { return kWeekly; }
  void setWorkdayAdjust(int) override {}
  bool readMem(MemIoObj& mem) override;
  bool writeMem(MemIoObj& mem) const override;
  void alignStart(DateObject& date) const override;
  void generateStep(DateObject& date) override;
  int32_t weekdayMask = 0;
};

class DateFormula_WeeklyCalc : public DateFormula_Daily {
 public:
  int getKind() const override { return kWeeklyCalc; }
  void generateStep(DateObject& date) override;
};

class DateFormula_SemiMonthly : public DateFormula {
 public:
  int getKind() const override { return kSemiMonthly; }
  void setInterval(int) override {}
  bool readMem(MemIoObj& mem) override;
  bool writeMem(MemIoObj& mem) const override;
  void alignStart(DateObject& date) const override;
  void generateStep(DateObject& date) override;
  int32_t firstDay = 1;
  int32_t secondDay = 2;
};

class DateFormula_Monthly : public DateFormula {
 public:
  int getKind() const override { return kMonthly; }
  bool readMem(MemIoObj& mem) override;
  bool writeMem(MemIoObj& mem) const override;
  void alignStart(DateObject& date) const override;
  void generateStep(DateObject& date) override;
  int32_t dayOfMonth = 1;
};

class DateFormula_MonthlySeq : public DateFormula {
 public:
  int getKind() const override { return kMonthlySeq; }
  void setWorkdayAdjust(int mode) override;
  bool readMem(MemIoObj& mem) override;
  bool writeMem(MemIoObj& mem) const override;
  void alignStart(DateObject& date) const override;
  void generateStep(DateObject& date) override;
  int32_t sequence = 0;
  int32_t weekday = 0;
};

class DateFormula_MonthlyCalc : public DateFormula_Monthly {
 public:
  int getKind() const override { return kMonthlyCalc; }
  void setCalculatorDate(int32_t date) override;
  void generateStep(DateObject& date) override;
};

class DateFormula_Yearly : public DateFormula_Monthly {
 public:
  DateFormula_Yearly() { interval = 12; }
  int getKind() const override { return kYearly; }
  void setInterval(int) override {}
  bool readMem(MemIoObj& mem) override;
  bool writeMem(MemIoObj& mem) const override;
  void alignStart(DateObject& date) const override;
  void generateStep(DateObject& date) override;
  int32_t month = 1;
};

class DateFormula_YearlySeq : public DateFormula_MonthlySeq {
 public:
  DateFormula_YearlySeq() { interval = 12; }
  int getKind() const override { return kYearlySeq; }
  void setInterval(int) override {}
  bool readMem(MemIoObj& mem) override;
  bool writeMem(MemIoObj& mem) const override;
  void alignStart(DateObject& date) const override;
  int32_t month = 1;
};

class DateFormula_YearlyCalc : public DateFormula_MonthlyCalc {
 public:
  int getKind() const override { return kYearlyCalc; }
  void generateStep(DateObject& date) override;
};

}  // namespace vr
