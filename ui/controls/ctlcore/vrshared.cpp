/*
 * Holds the working rules behind several separate controls: saved printer settings, objects kept
 * until program end, reminder dates, a start-time countdown, the expression pickers' rows and
 * field-mapping rows. These parts share no state with one another. In ReminderDateCore, validate
 * turns a typed offset into a date counted from baseDate, and setValue turns a date back into an
 * offset text; baseDate must be set before either. The countdown needs repeated ticks, since it
 * compares each count with the last one. In fieldmap, editorItems fills the list, editorSelection
 * picks the entry for a row and commitEdit stores the choice.
 */
#include "ui/controls/ctlcore/vrshared.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/vrdate.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "ui/controls/ctlcore/vrdateedit.h"

namespace vr {

VR_IMPLEMENT_SERIAL(PrinterProfile, VrObject, 1)
// The class record of the system-tray class (its base, the framework's
// command target, has no record of its own here).
VR_IMPLEMENT_DYNAMIC(VRSysTray, VrObject)

void PrinterProfile::reset() { settings = {1, 3, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 20, 40, 1000, 1000}; }

// One loop serves both directions, so writing and reading cannot drift apart in order. The number
// and order of the settings are the stored format; changing either makes existing archives read
// wrongly.
void PrinterProfile::Serialize(VrArchive& ar) {
  for (int32_t& v : settings) {
    if (ar.IsStoring())
      ar << v;
    else
      ar >> v;
  }
}

Demodalizer::~Demodalizer() {
  // Deleted in key order 0, 1, 2, ...
  for (auto& [key, object] : objects_) object.reset();
  objects_.clear();
}

// Takes ownership. Keeping an object under a key already in use deletes the one held there.
void Demodalizer::keep(uint32_t key, std::unique_ptr<VrObject> object) { objects_[key] = std::move(object); }

Demodalizer& theDemodalizer() {
  // Built on the first call and destroyed at program exit, which is when the kept objects go.
  static Demodalizer instance;
  return instance;
}

// ---- reminder ----

namespace {
std::string plural(const char* unit, int64_t n) {
  // 0, 1 and -1 take no "s": "-1 Day", but "-2 Days".
  return fmt("%lld %s%s", static_cast<long long>(n), unit, (n > 1 || n < -1) ? "s" : "");
}
bool hasTextForm(int32_t date) { return date >= kFirstDate && date <= kLastDate; }
}  // namespace

// Reads a sign, a number and the first letter after it as the unit, with days when there is none:
// "2w" sets baseDate + 14 and rewrites the text as "2 Weeks". Returns 1 on success. On 0 errorText
// holds the reason, and reminderDate and textIn are unchanged.
int ReminderDateCore::validate(std::string& textIn) {
  if (baseDate < 1) {
    errorText = "Base date is invalid.";
    return 0;
  }
  const std::string text = textIn.substr(0, 256);
  size_t i = 0;
  bool negative = false;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Each minus before the number flips the sign, so "--5" is 5. Other characters there are
    // skipped, as in "in 3 days".
    if (text[i] == '-') negative = !negative;
    ++i;
  }
  // Text without a digit means no reminder and counts as success, with date 0.
  if (i == text.size()) {
    reminderDate = 0;
    textIn.clear();
    return 1;
  }
  int64_t n = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Stops adding digits once n reaches 1000000000. The result stays below 10000000000, which
    // fits int64_t and is still far over every limit below, so overlong input is refused instead
    // of wrapping round.
    if (n < 1000000000) n = n * 10 + (text[i] - '0');
    ++i;
  }
  // Zero is settled before the unit is read, so "0 weeks" simply means the base date.
  if (n == 0) {
    reminderDate = baseDate;
    textIn = "0";
    return 1;
  }
  if (negative) n = -n;
  while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
  const char unit = i < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : 'D';
  const int64_t a = n < 0 ? -n : n;
  DateObject d;
  d.setValue(baseDate);
  std::string shown;
  switch (unit) {
    case 'Y':
      // The unit limits all sit near 99 years: 99 * 12 = 1188 months, 99 * 52 = 5148 weeks, and
      // 36159 days. Checking before the cast ensures that n fits an int.
      if (a > 99) {
        errorText = fmt("Year adjustment too large.  Must be less than %d years.", 100);
        return 0;
      }
      d.adjustYear(static_cast<int>(n));
      shown = plural("Year", n);
      break;
    case 'M':
      if (a > 1188) {
        errorText = fmt("Month adjustment too large.  Must be less than %d months.", 1189);
        return 0;
      }
      d.adjustMonth(static_cast<int>(n));
      shown = plural("Month", n);
      break;
    case 'W':
      if (a > 5148) {
        errorText = fmt("Week adjustment too large.  Must be less than %d weeks.", 5149);
        return 0;
      }
      d.setValue(static_cast<int32_t>(baseDate + 7 * n));
      shown = plural("Week", n);
      break;
    default:
      if (a > 36159) {
        errorText = fmt("Day adjustment too large.  Must be less than %d days.", 36160);
        return 0;
      }
      d.setValue(static_cast<int32_t>(baseDate + n));
      shown = plural("Day", n);
      break;
  }
  // An offset that leaves the dates with a text form is refused, never
  // taken as "no reminder".
  if (!hasTextForm(d.value())) {
    errorText = "The reminder date must lie between 01/01/0100 and 12/31/9999.";
    return 0;
  }
  reminderDate = d.value();
  textIn = shown;
  return 1;
}

// Picks the largest unit that gives the offset exactly. From 15 March, 15 June of the same year is
// "3 Months"; 14 days on is "2 Weeks" and 17 days on "17 Days". A date below 1 gives an empty text
// and leaves reminderDate alone.
std::string ReminderDateCore::setValue(int32_t date) {
  if (date < 1) return std::string();
  reminderDate = date;
  const int64_t diff = int64_t(date) - baseDate;
  if (diff == 0) return "0";
  DateObject b, r;
  b.setValue(baseDate);
  r.setValue(date);
  int by, bm, bd, ry, rm, rd;
  b.dateToInts4(&by, &bm, &bd);
  r.dateToInts4(&ry, &rm, &rd);
  // Tested before weeks, so 1 February to 1 March shows as "1 Month" even when it is exactly 28
  // days.
  if (bd == rd) {
    if (bm == rm) return plural("Year", ry - by);
    return plural("Month", (ry - by) * 12 + (rm - bm));
  }
  // Weeks only while the field takes them back (5148 at most); beyond that
  // the same offset is shown in days, which it takes up to 36159.
  if (diff % 7 == 0 && diff / 7 <= 5148 && diff / 7 >= -5148) return plural("Week", diff / 7);
  return plural("Day", diff);
}

// ---- start-time countdown ----

bool StartTimeCountdown::tick(const SystemTime& now) {
  // The date parts and the current AM/PM come from this call, while the clock digits and the
  // countdown come from now.
  std::string date, time;
  getCurrSystemDateTime(&date, &time, false);
  if (date.size() >= 8) {
    dateMonth = date.substr(0, 2);
    dateDay = date.substr(3, 2);
    dateYear = date.substr(date.size() - 2);
  }
  const int ch = now.wHour, cm = now.wMinute, cs = now.wSecond;
  if (state == 0) {
    // Takes the hours modulo 24: start hour 8 at 22 o'clock gives 10, and start hour 14 at 13
    // gives 1.
    int h = startHour - ch + 24;
    if (h > 23) h = startHour - ch;
    int m = startMinute - cm + 60;
    // Going below zero wraps to 23, since a start time already past today means tomorrow's.
    auto borrowHour = [&h] {
      h -= 1;
      if (h < 0) h += 24;
    };
    if (m < 60)
      borrowHour();
    else
      m = startMinute - cm;
    // The start falls on second 0, so a part-used minute costs one from m. For a start at 14:00
    // and a time of 13:58:30, h goes from 1 to 0, m from 2 to 1 and s is 30, which makes left 90.
    int s = 60 - cs;
    if (s == 60) s = 0;
    if (s > 0) {
      m -= 1;
      if (m < 0) {
        m += 60;
        borrowHour();
      }
    }
    const int64_t left = int64_t(h) * 3600 + m * 60 + s;
    // A tick that skipped the start second sees the count jump back up to
    // nearly a day: the start has passed all the same.
    if (left == 0 || (lastLeft_ >= 0 && left > lastLeft_)) {
      // Once state is not 0 this block is skipped, so the three texts stay at zero and later ticks
      // keep returning true.
      state = 2;
      h = m = s = 0;
    }
    lastLeft_ = left;
    hoursLeft = fmt("%2d", h);
    minutesLeft = fmt("%02d", m);
    secondsLeft = fmt("%02d", s);
  }
  int sh = startHour;
  startAmPm = sh >= 12 ? "PM" : "AM";
  if (sh > 12) sh -= 12;
  // Hour 0 is shown as 12 AM; hour 12 stays 12 and is PM.
  if (sh == 0) sh = 12;
  startHour12 = fmt("%2d", sh);
  startMinuteText = fmt("%02d", startMinute);
  curAmPm = time.size() >= 2 ? time.substr(time.size() - 2) : std::string();
  int h12 = ch % 12;
  if (h12 == 0) h12 = 12;
  curHour = fmt("%2d", h12);
  curMinute = fmt("%02d", cm);
  return state > 0;
}

// ---- expression pickers ----

std::vector<std::string> expressionFunctionRows(const std::vector<ExprFunction>& catalogue, int button) {
  std::vector<int> groups;
  switch (button) {
    case 1356: groups = {1, 2, 3, 4}; break;
    case 1350: groups = {1}; break;
    case 1348: groups = {2}; break;
    case 1352: groups = {3}; break;
    case 1354: groups = {4}; break;
    default: break;
  }
  std::vector<std::string> rows;
  // Rows follow the order of groups, then that of the catalogue; a button not listed above gives
  // no rows.
  for (int g : groups) {
    for (const ExprFunction& f : catalogue) {
      if (f.group != g) continue;
      bool present = false;
      // Compares over the length of the new name, so a name is also skipped when an earlier row
      // merely begins with it, in either case.
      for (const std::string& r : rows)
        if (strncasecmp(r.c_str(), f.name.c_str(), f.name.size()) == 0) present = true;
      if (!present) rows.push_back(f.name);
    }
  }
  return rows;
}

std::vector<std::string> expressionOperatorRows(int button) {
  static const char* const kAdd = "+        \tAddition";
  static const std::vector<std::string> numeric = {kAdd,
                                                   "-        \tSubtraction",
                                                   "-        \tUnary minus",
                                                   "*        \tMultiplication",
                                                   "/        \tDivision",
                                                   "^        \tExponentiation"};
  static const std::vector<std::string> relational = {
      "=        \tEqual to",         "<        \tLess than",
      "<=       \tLess than or equal to", "<>       \tNot equal to",
      "!=       \tNot equal to (same as <>)", ">=       \tGreater than or equal to",
      ">        \tGreater than",     "in       \tString contains operator"};
  static const std::vector<std::string> logical = {"AND      \tLogical and", "NOT      \tLogical negation",
                                                   "OR       \tLogical or"};
  std::vector<std::string> rows;
  auto addOnce = [&rows](const std::string& r) {
    for (const std::string& x : rows)
      if (strncasecmp(x.c_str(), r.c_str(), r.size()) == 0) return;
    rows.push_back(r);
  };
  auto numericRows = [&] {
    addOnce(kAdd);
    // Starts at the second entry because addOnce has already dealt with the addition row.
    rows.insert(rows.end(), numeric.begin() + 1, numeric.end());
  };
  switch (button) {
    case 1349: numericRows(); break;
    case 1351: addOnce(kAdd); break;
    case 1353: rows = relational; break;
    case 1355: rows = logical; break;
    case 1357:
      numericRows();
      addOnce(kAdd);
      rows.insert(rows.end(), relational.begin(), relational.end());
      rows.insert(rows.end(), logical.begin(), logical.end());
      break;
    default: break;
  }
  return rows;
}

// ---- field mapping ----

namespace fieldmap {

std::vector<std::string> loadRows(const std::string& names, int rowCount) {
  std::vector<std::string> rows;
  // An empty string means no rows, where the loop would give one blank row. Otherwise blanks
  // between bars are kept: "a||b" gives a, an empty row and b.
  if (names.empty()) return rows;
  size_t start = 0;
  while (static_cast<int>(rows.size()) < rowCount) {
    const size_t bar = names.find('|', start);
    rows.push_back(names.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return rows;
}

std::vector<std::string> editorItems(const std::string& defaultNames) {
  // The blank first item lets a row be emptied, and it is also what editorSelection falls back to
  // with index 0.
  std::vector<std::string> items{std::string()};
  const std::vector<std::string> names = loadRows(defaultNames, std::numeric_limits<int>::max());
  items.insert(items.end(), names.begin(), names.end());
  return items;
}

int editorSelection(const std::vector<std::string>& items, const std::string& rowText) {
  // Folds A to Z only, so the match does not depend on the locale.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& it = items[i];
    if (it.size() != rowText.size()) continue;
    bool same = true;
    for (size_t k = 0; k < it.size() && same; ++k)
      same = lower(static_cast<unsigned char>(it[k])) == lower(static_cast<unsigned char>(rowText[k]));
    if (same) return static_cast<int>(i);
  }
  return 0;
}

void commitEdit(std::vector<std::string>& rows, int row, const std::string& editorText, bool cancel) {
  // The range test must come before the cast, which would turn -1 into a huge index. A cancelled
  // edit leaves the row as it was.
  if (cancel || row < 0 || row >= static_cast<int>(rows.size())) return;
  rows[static_cast<size_t>(row)] = editorText;
}

}  // namespace fieldmap

}  // namespace vr
