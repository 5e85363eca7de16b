// The date calculator's rules (see vrdatecalc.h).
#include "ui/dates/vrdatecalc.h"

#include <algorithm>

#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "platform/vrui.h"
#include "ui/dates/vrholiday.h"
#include "ui/dates/vrtempolink.h"

namespace vr {

namespace {

void reportCorrupt() {
  // The source name is set first, so that the error raised next carries it.
  setErrorSourceFile("VRDATED");
  errorHandlerBase(kDataCorrupt, 0, "", true);
}

int showBox(const std::string& text, uint32_t style) {
  MessageBoxRequest box;
  box.text = text;
  box.style = style;
  return ui().messageBox(box);
}

void monthYear(int32_t julian, int* month, int* year) {
  DateObject d(julian);
  int day = 0;
  d.dateToInts4(year, month, &day);
}

}  // namespace

// Builds the rule for the chosen unit, then adds what all units share: interval, workday move,
// mail days and venue. The formula keeps the holidays pointer without owning it, so the collection
// must outlive the formula. Holidays are attached only when a venue is named.
std::unique_ptr<DateFormula> createCalcFormula(DateCalcSettings& s, HolidayCollection* holidays,
                                               bool* venueReplaced) {
  VR_TRACE("createCalcFormula");
  if (venueReplaced != nullptr) *venueReplaced = false;
  std::unique_ptr<DateFormula> f;
  switch (s.type) {
    case CALC_DAYS: {
      auto daily = std::make_unique<DateFormula_DailyCalc>();
      daily->countWeekends = s.countWeekends ? 1 : 0;
      daily->countHolidays = s.countHolidays ? 1 : 0;
      f = std::move(daily);
      break;
    }
    case CALC_WEEKS: f = DateFormula::newDateFormula(DateFormula::kWeeklyCalc); break;
    case CALC_MONTHS: f = DateFormula::newDateFormula(DateFormula::kMonthlyCalc); break;
    case CALC_YEARS: f = DateFormula::newDateFormula(DateFormula::kYearlyCalc); break;
    default: break;
  }
  if (!f) {
    reportCorrupt();
    return nullptr;
  }
  f->setInterval(s.offset);
  if (s.moveToWorkday) f->setWorkdayAdjust(s.workdayMode);
  if (s.adjustForMail) {
    f->mailDays = s.mailDays;
    f->mailDaysOnly = s.mailDaysOnly ? 1 : 0;
  }
  if (!s.venue.empty() && holidays != nullptr) {
    std::string name = s.venue;
    // A result of 0 means the collection did not find the venue and has put its own choice into
    // name. The copy keeps s.venue unchanged when the venue is found.
    if (holidays->setVenue(name) == 0) {
      s.venue = name;
      if (venueReplaced != nullptr) *venueReplaced = true;
    }
    // This comes after setVenue(), because the formula copies the collection's current venue name
    // at this moment.
    f->setHolidayCollection(holidays);
  } else {
    f->setHolidayCollection(nullptr);
  }
  return f;
}

void initCalcSettings(DateCalcSettings& s, const DateFormula& formula, const std::vector<std::string>& venues) {
  switch (formula.getKind()) {
    case DateFormula::kDailyCalc: {
      s.type = CALC_DAYS;
      // The kind tested by the switch is what makes this cast valid.
      const auto& daily = static_cast<const DateFormula_DailyCalc&>(formula);
      s.countWeekends = daily.countWeekends != 0;
      s.countHolidays = daily.countHolidays != 0;
      break;
    }
    case DateFormula::kWeeklyCalc: s.type = CALC_WEEKS; break;
    case DateFormula::kMonthlyCalc: s.type = CALC_MONTHS; break;
    case DateFormula::kYearlyCalc: s.type = CALC_YEARS; break;
    default:
      reportCorrupt();
      s.type = CALC_YEARS;
      break;
  }
  s.offset = formula.interval;
  // kLeave stands for no move, so it clears the check box and resets the mode to 0; any other
  // value is taken over as the mode.
  if (formula.workdayAdjust == DateFormula::kLeave) {
    s.workdayMode = 0;
    s.moveToWorkday = false;
  } else {
    s.workdayMode = formula.workdayAdjust;
    s.moveToWorkday = true;
  }
  s.mailDays = formula.mailDays;
  s.mailDaysOnly = formula.mailDaysOnly != 0;
  s.adjustForMail = formula.mailDays != 0;
  // With an unknown venue name s.venue keeps the value it had before the call.
  if (std::find(venues.begin(), venues.end(), formula.venueName) != venues.end()) s.venue = formula.venueName;
}

std::optional<int32_t> calcToDate(DateFormula& formula, int32_t from) {
  // Sets the start date and a count of one in the formula itself, so the caller's formula is
  // changed. No date comes back when the result would leave the range of dates.
  formula.setCalculatorDate(from);
  std::vector<int32_t> out;
  formula.generate(out);
  if (out.empty()) return std::nullopt;
  return out.front();
}

// Reverses calcToDate() for the same settings. The result is negative when `to` lies before
// `from`, and 0 for equal dates.
int32_t calcOffset(const DateCalcSettings& s, int32_t from, int32_t to, const HolidayCollection* holidays) {
  switch (s.type) {
    case CALC_DAYS: {
      const int step = to < from ? -1 : 1;
      int32_t count = 0;
      // Counts `from` but not `to`. From a Friday to the next Monday without weekends, Friday
      // counts and Saturday and Sunday are passed over, which gives 1; going back from Monday to
      // Friday gives -1.
      for (int32_t d = from; d != to; d += step) {
        const int weekday = static_cast<int>((d + 1) % 7);
        // The weekday is 0 for Sunday and 6 for Saturday, the two values that 6 divides.
        if (!s.countWeekends && weekday % 6 == 0) continue;
        if (!s.countHolidays && holidays != nullptr && holidays->isHoliday(d)) continue;
        count += step;
      }
      return count;
    }
    case CALC_WEEKS:
      // Integer division drops the part week towards zero: 10 days give 1 and -10 days give -1.
      return (to - from) / 7;
    case CALC_MONTHS:
    case CALC_YEARS: {
      int fm = 0, fy = 0, tm = 0, ty = 0;
      monthYear(from, &fm, &fy);
      monthYear(to, &tm, &ty);
      // Only calendar months are compared, not days, so 31 January to 1 February is one month.
      // November 2020 to January 2022 is -10 + 24 = 14 months, which makes 1 year.
      const int32_t months = (tm - fm) + 12 * (ty - fy);
      return s.type == CALC_MONTHS ? months : months / 12;
    }
    default:
      return 0;
  }
}

int lockRootFolder(TempolinkCollection& collection) {
  VR_TRACE("lockRootFolder");
  for (;;) {
    if (collection.lock() != 0) {
      // The file is looked at only once the lock is held, so that no other holder of the lock can
      // change it between the check and the edit. On the result 1 the caller must unlock.
      if (!collection.checkForUpdate() || collection.read() != 0) return 1;
      // The lock is released before the box opens, so other users do not wait for this one to
      // close it.
      collection.unlock();
      showBox(collection.getErrorText(), MB_ICONSTOP);
      return 0;
    }
    const int answer = showBox("Another user is currently accessing Tempolink Setup.  Access Denied.",
                               MB_RETRYCANCEL | MB_ICONEXCLAMATION);
    if (answer != IDRETRY) return 0;
  }
}

// The lock stays held while props runs, so the collection shown to the user is the one written.
// The rule belongs to this call from the start: it is destroyed when the lock is refused or props
// answers false.
std::optional<std::string> createSavedFormula(
    const std::string& text, std::unique_ptr<DateFormula> rule,
    const std::function<bool(TempolinkFormula&, TempolinkCollection&)>& props) {
  VR_TRACE("createSavedFormula");
  TempolinkCollection collection;
  if (lockRootFolder(collection) == 0) return std::nullopt;
  auto formula = std::make_unique<TempolinkFormula>();
  formula->name = text.empty() ? "New Tempolink" : text;
  formula->rule = std::move(rule);
  std::optional<std::string> created;
  if (props(*formula, collection)) {
    // The name is copied after props, which may have changed it, and before the move below leaves
    // `formula` null.
    const std::string name = formula->name;
    collection.formulas.push_back(std::move(formula));
    if (collection.write() == 0) {
      // Nothing half-saved: the formula leaves the root again and the
      // user hears why.
      collection.formulas.pop_back();
      collection.unlock();
      showBox(collection.getErrorText(), MB_ICONEXCLAMATION);
      return std::nullopt;
    }
    created = name;
  }
  collection.unlock();
  return created;
}

// Nothing is written here, so saving is up to setup; the lock is held until it returns.
int editSavedFormulas(std::string& path, const std::function<int(TempolinkCollection&, std::string&)>& setup) {
  TempolinkCollection collection;
  if (lockRootFolder(collection) == 0) return -1;
  const int result = setup(collection, path);
  collection.unlock();
  return result;
}

}  // namespace vr
