// The date calculator's rules, without a window: the settings of one
// calculator formula (interval and unit, weekends and holidays counted,
// the final move onto a workday, extra mail days, the holiday venue), the
// formula built from them and the settings read back from a formula, the
// calculated date, the reverse calculation of the interval between two
// dates, and the cooperative lock the saved-formula buttons take.
//
// The dialogs (ui/dates/vrqdatecalc.h) exchange their controls with
// DateCalcSettings and call these functions. One thread (the dialog's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/dates/vrdateformula.h"

namespace vr {

class HolidayCollection;
class TempolinkCollection;
class TempolinkFormula;

// Interval units (the radio group's order).
enum : int { CALC_DAYS = 0, CALC_WEEKS = 1, CALC_MONTHS = 2, CALC_YEARS = 3 };
constexpr int kCalcOffsetMin = -999, kCalcOffsetMax = 999;
constexpr int kCalcMailMin = -30, kCalcMailMax = 30;

struct DateCalcSettings {
  int32_t offset = 0;
  int32_t type = CALC_DAYS;
  bool countWeekends = true;
  bool countHolidays = true;
  bool moveToWorkday = false;
  int32_t workdayMode = 0;  // 0 next, 1 previous, 2 closest workday
  bool adjustForMail = false;
  int32_t mailDays = 0;
  bool mailDaysOnly = false;
  std::string venue;
  bool operator==(const DateCalcSettings&) const = default;
};

// A new formula from the settings. With a venue, the collection's venue is
// made current; when it was not found the settings' venue becomes the name
// the collection took instead and *venueReplaced is set. Error 2005 (and
// null) for a kind that cannot be made.
std::unique_ptr<DateFormula> createCalcFormula(DateCalcSettings& s, HolidayCollection* holidays,
                                               bool* venueReplaced = nullptr);

// Loads the settings from a calculator formula (kinds 2, 4, 8, 11; any
// other kind is error 2005 and counts as years). The venue is taken only
// when venues holds exactly that name.
void initCalcSettings(DateCalcSettings& s, const DateFormula& formula, const std::vector<std::string>& venues);

// The first date the formula gives from `from`, or none.
std::optional<int32_t> calcToDate(DateFormula& formula, int32_t from);

// The interval from `from` to `to` in the settings' unit (days skip
// weekends or holidays that are not counted).
int32_t calcOffset(const DateCalcSettings& s, int32_t from, int32_t to, const HolidayCollection* holidays);

// Takes the collection's editing lock, re-reading a changed file: 1 with the
// lock held; 0 after the error text (stop icon) or a Cancel to the
// "Access Denied" question (Retry tries again).
int lockRootFolder(TempolinkCollection& collection);

// The Create button: under the lock, a new saved formula named text (or
// "New Tempolink") with the given rule is offered to props (true: OK); an
// accepted one is appended to the root folder and the file written. The new
// formula's name when it was saved, else none (a failed write releases the
// lock, shows the error text and keeps no formula).
std::optional<std::string> createSavedFormula(
    const std::string& text, std::unique_ptr<DateFormula> rule,
    const std::function<bool(TempolinkFormula&, TempolinkCollection&)>& props);

// The Edit button: under the lock, setup runs the saved-formula setup on the
// collection with the path (in and out) and answers the dialog's result.
// -1 when the lock was not taken.
int editSavedFormulas(std::string& path, const std::function<int(TempolinkCollection&, std::string&)>& setup);

}  // namespace vr
