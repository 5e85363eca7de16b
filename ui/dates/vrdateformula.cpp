// Date formulas (see vrdateformula.h).
#include "ui/dates/vrdateformula.h"

#include <cstdlib>

#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrmemio.h"
#include "core/vrtrace.h"
#include "ui/dates/vrholiday.h"

namespace vr {

namespace {

// Zero counts as forward.
int sign(int64_t n) { return n < 0 ? -1 : 1; }

int daysInMonthOf(const DateObject& d) {
  int y = 0, m = 0;
  d.dateToInts4(&y, &m, nullptr);
  return daysInMonth(m, y);
}

// Adds days to the loop date; a result outside the dates with a text form
// becomes no date (which ends the generation).
void addDays(DateObject& d, int64_t days) {
  // The sum is made in 64 bits, so a large interval cannot overflow before the range is tested.
  const int64_t next = static_cast<int64_t>(d.value()) + days;
  d.setValue(next >= DateFormula::kFirstDate && next <= DateFormula::kLastDate ? static_cast<int32_t>(next) : 0);
}

// adjustMonth for any count: a month outside 0100-9999 gives no date (the
// calendar below year 100 has no text form).
void addMonths(DateObject& d, int64_t months) {
  int y = 0, m = 0;
  d.dateToInts4(&y, &m, nullptr);
  if (y == 0) return;
  // Months are numbered from year 0, so the range test is one comparison: October 2024 is 24297,
  // and five months more give 24302, which is March 2025.
  const int64_t target = static_cast<int64_t>(y) * 12 + (m - 1) + months;
  if (target < 100 * 12 || target > 9999 * 12 + 11) {
    d.setValue(0);
    return;
  }
  // The count fits an int here, since both ends of the move passed as years of four digits at
  // most.
  d.adjustMonth(static_cast<int>(months));
}

}  // namespace

// Makes an empty formula of the kind, to be filled by the setters or by readMem(). An unknown kind
// raises the data error and gives null, so callers have to test the result.
std::unique_ptr<DateFormula> DateFormula::newDateFormula(int kind) {
  VR_TRACE("DateFormula::newDateFormula");
  switch (kind) {
    case kDaily: return std::make_unique<DateFormula_Daily>();
    case kDailyWeek: return std::make_unique<DateFormula_DailyWeek>();
    case kDailyCalc: return std::make_unique<DateFormula_DailyCalc>();
    case kWeekly: return std::make_unique<DateFormula_Weekly>();
    case kWeeklyCalc: return std::make_unique<DateFormula_WeeklyCalc>();
    case kSemiMonthly: return std::make_unique<DateFormula_SemiMonthly>();
    case kMonthly: return std::make_unique<DateFormula_Monthly>();
    case kMonthlySeq: return std::make_unique<DateFormula_MonthlySeq>();
    case kMonthlyCalc: return std::make_unique<DateFormula_MonthlyCalc>();
    case kYearly: return std::make_unique<DateFormula_Yearly>();
    case kYearlySeq: return std::make_unique<DateFormula_YearlySeq>();
    case kYearlyCalc: return std::make_unique<DateFormula_YearlyCalc>();
    default:
      setErrorSourceFile(__FILE__);
      errorHandlerBase(kDataCorrupt, 0, "", true);
      return nullptr;
  }
}

DateFormula::~DateFormula() = default;

// A calculator wants a single date, hence the count of one.
void DateFormula::setCalculatorDate(int32_t date) {
  startDate = date;
  count = 1;
}

void DateFormula::setInterval(int n) { interval = n; }
void DateFormula::setWorkdayAdjust(int mode) { workdayAdjust = mode; }

// The order of the fields is the stored format and must match readMem(). Derived kinds write this
// part first and their own fields after it. The holiday collection is stored only by its venue
// name.
bool DateFormula::writeMem(MemIoObj& mem) const {
  return mem.write(&startDate) && mem.write(&endDate) && mem.write(&count) && mem.write(&interval) &&
         mem.write(&mailDays) && mem.write(&mailDaysOnly) && mem.write(venueName) &&
         mem.write(&workdayAdjust);
}

// Stops at the first failed read, leaving the fields before it already changed, so an object that
// returns false should not be used.
bool DateFormula::readMem(MemIoObj& mem) {
  if (!(mem.read(&startDate) && mem.read(&endDate) && mem.read(&count) && mem.read(&interval) &&
        mem.read(&mailDays) && mem.read(&mailDaysOnly) && mem.read(venueName) &&
        mem.read(&workdayAdjust))) {
    return false;
  }
  // A value no setter can give means "leave the date as it is".
  if (workdayAdjust < kNextWorkday || workdayAdjust > kLeave) workdayAdjust = kLeave;
  return true;
}

void DateFormula::alignStart(DateObject&) const {}

// Keeps the pointer without owning it, and copies the venue name for saving. With null,
// isHoliday() answers false for every date and the name becomes empty.
void DateFormula::setHolidayCollection(HolidayCollection* holidays) {
  holidays_ = holidays;
  venueName = holidays != nullptr ? holidays->getVenue() : std::string();
}

int32_t DateFormula::effectiveStart() const { return startDate != 0 ? startDate : DateObject(0).value(); }

bool DateFormula::isHoliday(int32_t date) const { return holidays_ != nullptr && holidays_->isHoliday(date); }

// Weekday 0 is Sunday and 6 is Saturday.
bool DateFormula::isWorkday(int32_t date) const {
  const int wd = DateObject().dayOfWeek(date);
  return wd != 0 && wd != 6 && !isHoliday(date);
}

int32_t DateFormula::snapToNextWorkday(int32_t date) const {
  while (!isWorkday(date)) ++date;
  return date;
}

int32_t DateFormula::snapToPrevWorkday(int32_t date) const {
  while (!isWorkday(date)) --date;
  return date;
}

// An end date takes the place of the count: with one set, generation runs up to and including that
// day, however many dates this gives. Without one it ends when the count is used up.
bool DateFormula::isDone(int32_t date) const {
  if (done != 0) return true;
  if (endDate <= 0) return remaining == 0;
  return endDate < date;
}

// Takes one raw date through the mail days and the workday move, in that order, and appends the
// result. Forced dates come from the calculator kinds, whose result may lie before the start, so
// they skip the start and end tests but not the range tests.
void DateFormula::addDate(int32_t candidate, bool forced) {
  const int32_t start = effectiveStart();
  if (!inRange(candidate)) return;
  if (!forced && candidate < start) return;
  if (mailDays != 0 && !shiftMailDays(candidate)) return;
  if (workdayAdjust != kLeave && !isWorkday(candidate)) {
    switch (workdayAdjust) {
      case kDrop:
        return;
      case kPrevWorkday:
        candidate = snapToPrevWorkday(candidate);
        break;
      case kNextWorkday:
        candidate = snapToNextWorkday(candidate);
        break;
      default: {
        // Looks both ways and takes the nearer workday, the earlier one on a tie. Without holidays
        // a Saturday goes to Friday (1 day against 2) and a Sunday to Monday; a holiday on a
        // Wednesday goes to Tuesday.
        const int32_t prev = snapToPrevWorkday(candidate - 1);
        const int32_t next = snapToNextWorkday(candidate + 1);
        candidate = candidate - prev <= next - candidate ? prev : next;
        break;
      }
    }
    if (!inRange(candidate)) return;
  }
  // Tested again because the shifts may have carried the date before the start or past the end.
  if (!forced && (candidate < start || isDone(candidate))) return;
  // Duplicates are kept and use up the count: a Saturday and a Sunday both moved forward give the
  // same Monday twice. The seen_ set only tells whether the generation still makes progress.
  dates_.push_back(candidate);
  --remaining;
  if (seen_.insert(candidate).second) {
    stepsWithoutNew_ = -1;  // the step in progress counts as new
    walkedWithoutNew_ = 0;
  }
}

// Moves the candidate by the mail days, backward when they are negative. On false the candidate is
// unchanged and addDate() drops it.
bool DateFormula::shiftMailDays(int32_t& candidate) {
  const int step = mailDays < 0 ? -1 : 1;
  int64_t left = std::llabs(static_cast<long long>(mailDays));
  int64_t at = candidate;
  // Every counted day moves the date by at least one day.
  if (!inRange(at + step * left)) return false;
  if (mailDaysOnly == 0) {
    candidate = static_cast<int32_t>(at + step * left);
    return true;
  }
  // The holiday span includes its first day but not its end day.
  const int64_t spanFirst = holidays_ != nullptr ? holidays_->firstDay() : 0;
  const int64_t spanEnd = holidays_ != nullptr ? holidays_->endDay() : 0;
  while (left > 0) {
    // Whole weeks clear of the holiday span count their six days other than
    // Sunday, so they are passed over at once.
    const int64_t weeks = (left - 1) / 6;
    // At least one day is always left to be walked singly, so the result falls on a counted day.
    // Six days from a Sunday end on Saturday, whereas a jump of a whole week would end on the next
    // Sunday. With 13 days left, two weeks are jumped and one day is walked.
    if (weeks > 0) {
      // These are the first and last day the jump would pass over, in either direction. If they
      // touch the holiday span, a single day is walked and the jump is tried again from there.
      const int64_t lo = step > 0 ? at + 1 : at - 7 * weeks;
      const int64_t hi = step > 0 ? at + 7 * weeks : at - 1;
      if (holidays_ == nullptr || hi < spanFirst || lo >= spanEnd) {
        at += step * 7 * weeks;
        left -= 6 * weeks;
        if (!inRange(at)) return false;
        continue;
      }
    }
    at += step;
    if (!inRange(at) || !spendWalk()) return false;
    if (DateObject().dayOfWeek(static_cast<int32_t>(at)) == 0 || isHoliday(static_cast<int32_t>(at))) continue;
    --left;
  }
  candidate = static_cast<int32_t>(at);
  return true;
}

// Limits the days walked one by one since the last new date, over all candidates together. Going
// past the limit sets done, which ends the whole generation and not just this date.
bool DateFormula::spendWalk() {
  if (++walkedWithoutNew_ <= kWalkWithoutNewDate) return true;
  done = 1;
  return false;
}

// Runs the loop shared by all kinds: alignStart() puts the loop date where the kind's steps begin,
// and each generateStep() offers dates to addDate() and moves the loop date on. The working state
// is reset first, so a formula can generate again.
void DateFormula::generate(std::vector<int32_t>& out) {
  VR_TRACE("DateFormula::generate");
  remaining = count;
  done = 0;
  DateObject date(effectiveStart());
  alignStart(date);
  dates_.clear();
  seen_.clear();
  stepsWithoutNew_ = 0;
  walkedWithoutNew_ = 0;
  while (!isDone(date.value())) {
    // A loop date of 0 ends the loop here. The step limit ends rules that yield nothing new, such
    // as a yearly 30 February, or an interval of 0 with an end date, which offers the same day
    // again and again.
    if (!inRange(date.value()) || stepsWithoutNew_ >= kStepsWithoutNewDate) break;
    generateStep(date);
    ++stepsWithoutNew_;
  }
  out = dates_;
}

// Works on a copy, so the loop date stays where it is. Day 31 in April gives the 30th.
int32_t DateFormula::dayOfMonthClamped(const DateObject& date, int day) {
  DateObject d(date.value());
  const int dim = daysInMonthOf(d);
  if (day > dim) {
    d.snapToEndMonth();
    return d.value();
  }
  d.snapToBegMonth();
  return d.value() + (day - 1);
}

// ---- kinds ----

void DateFormula_Daily::generateStep(DateObject& date) {
  addDate(date.value(), false);
  addDays(date, interval);
}

DateFormula_DailyWeek::DateFormula_DailyWeek() {
  interval = 1;
  // With kDrop, addDate() discards weekends and holidays instead of moving them, so daily steps
  // leave just the workdays.
  workdayAdjust = kDrop;
}

bool DateFormula_DailyCalc::writeMem(MemIoObj& mem) const {
  return DateFormula::writeMem(mem) && mem.write(&countWeekends) && mem.write(&countHolidays);
}

bool DateFormula_DailyCalc::readMem(MemIoObj& mem) {
  return DateFormula::readMem(mem) && mem.read(&countWeekends) && mem.read(&countHolidays);
}

// Walks the interval day by day and counts only permitted days, the starting day not included. One
// day from a Friday without weekends gives Monday. An interval of 0 gives the starting date
// itself, even on a weekend.
void DateFormula_DailyCalc::generateStep(DateObject& date) {
  const int step = sign(interval);
  int32_t d = date.value();
  for (int64_t left = std::llabs(static_cast<long long>(interval)); left > 0;) {
    d += step;
    if (!inRange(d) || !spendWalk()) {
      // No date is added, and the loop date of 0 makes generate() stop.
      date.setValue(0);
      return;
    }
    const int wd = DateObject().dayOfWeek(d);
    const bool weekend = wd == 0 || wd == 6;
    // Either reason is enough to pass over a day, so a holiday on a Saturday counts only when both
    // flags are set.
    if ((weekend && countWeekends == 0) || (isHoliday(d) && countHolidays == 0)) continue;
    --left;
  }
  date.setValue(d);
  addDate(d, true);
}

bool DateFormula_Weekly::writeMem(MemIoObj& mem) const {
  return DateFormula::writeMem(mem) && mem.write(&weekdayMask);
}

bool DateFormula_Weekly::readMem(MemIoObj& mem) { return DateFormula::readMem(mem) && mem.read(&weekdayMask); }

// The step below reads the mask from bit 0, Sunday, so the loop date has to start on one.
void DateFormula_Weekly::alignStart(DateObject& date) const { date.snapToDayOfWeek(0); }

void DateFormula_Weekly::generateStep(DateObject& date) {
  // With no weekday chosen no step could give a date, so the generation ends at once.
  if (weekdayMask == 0) {
    done = 1;
    return;
  }
  // Days of the first week that lie before the start are offered too, and addDate() drops them.
  for (int n = 0; n < 7; ++n) {
    if ((weekdayMask & (1 << n)) != 0) addDate(date.value(), false);
    addDays(date, 1);
    if (!date.isDate()) return;
  }
  // The loop has already moved one week, so only the other weeks are added: an interval of 2 adds
  // 7 days here, 14 in all.
  addDays(date, (static_cast<int64_t>(interval) - 1) * 7);
}

void DateFormula_WeeklyCalc::generateStep(DateObject& date) {
  // The product is made in 64 bits, and addDays() turns a result out of range into no date.
  addDays(date, static_cast<int64_t>(interval) * 7);
  if (date.isDate()) addDate(date.value(), true);
}

bool DateFormula_SemiMonthly::writeMem(MemIoObj& mem) const {
  return DateFormula::writeMem(mem) && mem.write(&firstDay) && mem.write(&secondDay);
}

bool DateFormula_SemiMonthly::readMem(MemIoObj& mem) {
  return DateFormula::readMem(mem) && mem.read(&firstDay) && mem.read(&secondDay);
}

void DateFormula_SemiMonthly::alignStart(DateObject& date) const { date.snapToBegMonth(); }

void DateFormula_SemiMonthly::generateStep(DateObject& date) {
  // Days past the end of the month are cut to its last day, so 31 means the month's end. Days 30
  // and 31 both give the last day of February, which is then added twice.
  addDate(dayOfMonthClamped(date, firstDay), false);
  addDate(dayOfMonthClamped(date, secondDay), false);
  date.adjustMonth(1);
}

bool DateFormula_Monthly::writeMem(MemIoObj& mem) const {
  return DateFormula::writeMem(mem) && mem.write(&dayOfMonth);
}

bool DateFormula_Monthly::readMem(MemIoObj& mem) { return DateFormula::readMem(mem) && mem.read(&dayOfMonth); }

void DateFormula_Monthly::alignStart(DateObject& date) const { date.snapToBegMonth(); }

void DateFormula_Monthly::generateStep(DateObject& date) {
  // A month too short for the day is skipped, not cut: day 31 gives nothing in April. The sum
  // relies on alignStart() having put the loop date on the first.
  if (daysInMonthOf(date) >= dayOfMonth) addDate(date.value() + (dayOfMonth - 1), false);
  addMonths(date, interval);
}

// A rule for a named weekday (below 7) ignores the mode, since a move would take the date off that
// weekday. The weekday therefore has to be set before this call.
void DateFormula_MonthlySeq::setWorkdayAdjust(int mode) { workdayAdjust = weekday >= 7 ? mode : kLeave; }

bool DateFormula_MonthlySeq::writeMem(MemIoObj& mem) const {
  return DateFormula::writeMem(mem) && mem.write(&sequence) && mem.write(&weekday);
}

bool DateFormula_MonthlySeq::readMem(MemIoObj& mem) {
  return DateFormula::readMem(mem) && mem.read(&sequence) && mem.read(&weekday);
}

void DateFormula_MonthlySeq::alignStart(DateObject& date) const { date.snapToBegMonth(); }

// Finds the day on a copy, so the loop date keeps its place for the move by months. Weekday 7
// means any day: sequence 2 is then the 2nd of the month. For a named weekday, sequence 3 is its
// first occurrence plus 14 days. A sequence of 5 or more means the last one.
void DateFormula_MonthlySeq::generateStep(DateObject& date) {
  DateObject at(date.value());
  if (sequence < 5) {
    if (weekday == 7) {
      at.snapToBegMonth();
      addDays(at, static_cast<int64_t>(sequence) - 1);
    } else {
      at.snapToFirstDayOfMonth(weekday);
      if (at.isDate()) addDays(at, (static_cast<int64_t>(sequence) - 1) * 7);
    }
  } else if (weekday == 7) {
    at.snapToEndMonth();
  } else {
    at.snapToLastDayOfMonth(weekday);
  }
  if (at.isDate()) addDate(at.value(), false);
  addMonths(date, interval);
}

// The day is remembered apart from the loop date, because generateStep() needs the wanted day
// after the month has changed.
void DateFormula_MonthlyCalc::setCalculatorDate(int32_t date) {
  int d = 0;
  DateObject(date).dateToInts4(nullptr, nullptr, &d);
  dayOfMonth = d;
  DateFormula::setCalculatorDate(date);
}

void DateFormula_MonthlyCalc::generateStep(DateObject& date) {
  addMonths(date, interval);
  // The wanted day is cut to the month reached: 31 January plus one month gives the last day of
  // February. The date is forced, as a negative interval puts it before the start.
  if (date.isDate()) addDate(dayOfMonthClamped(date, dayOfMonth), true);
}

// The stored order is the common fields, the day of the month, then the month.
bool DateFormula_Yearly::writeMem(MemIoObj& mem) const {
  return DateFormula_Monthly::writeMem(mem) && mem.write(&month);
}

bool DateFormula_Yearly::readMem(MemIoObj& mem) { return DateFormula_Monthly::readMem(mem) && mem.read(&month); }

// The first of the chosen month may lie before the start date; addDate() then drops what comes too
// early.
void DateFormula_Yearly::alignStart(DateObject& date) const { date.snapToBegMonth(month); }

void DateFormula_Yearly::generateStep(DateObject& date) {
  // As in the monthly kind, a day the month lacks is skipped, so 29 February gives a date only in
  // leap years.
  if (daysInMonthOf(date) >= dayOfMonth) addDate(date.value() + (dayOfMonth - 1), false);
  addMonths(date, interval);
}

bool DateFormula_YearlySeq::writeMem(MemIoObj& mem) const {
  return DateFormula_MonthlySeq::writeMem(mem) && mem.write(&month);
}

bool DateFormula_YearlySeq::readMem(MemIoObj& mem) {
  return DateFormula_MonthlySeq::readMem(mem) && mem.read(&month);
}

void DateFormula_YearlySeq::alignStart(DateObject& date) const { date.snapToBegMonth(month); }

void DateFormula_YearlyCalc::generateStep(DateObject& date) {
  // Years are moved as twelve months each, so addMonths() checks the range here too. 29 February
  // 2024 plus one year becomes 28 February 2025 through the cut below.
  addMonths(date, static_cast<int64_t>(interval) * 12);
  if (date.isDate()) addDate(dayOfMonthClamped(date, dayOfMonth), true);
}

}  // namespace vr
