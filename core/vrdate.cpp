/*
 * Converts calendar dates to day numbers and back, and derives weekdays, month and year limits and
 * begin/end pairs from them. A date is one 32-bit day number reached through value_, and 0 means
 * no date. Text becomes a number in dateStrToNum, which holds the validity rules. The month and
 * year methods split the number with dateToInts4, change a part and rebuild it through
 * setDateFromInts, which formats a text and parses it again, so those rules apply to computed
 * dates too. DateRange::setRange builds its pairs from these steps, starting from today or from
 * the reference date.
 */
#include "core/vrdate.h"

#include <cstdio>
#include <cstring>

#include "core/vrenv.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

// Years 0 to 99 are moved into 1970 to 2069 when read, so 100 is the earliest year a text can
// name. Check with toNumber: 306 + 36159 + 1 + 0 + 1721119 = 1757585.
constexpr int32_t kFirstTextDate = 1757585;  // 01/01/0100
constexpr int32_t kLastTextDate = 5373484;   // 12/31/9999

// Two-digit years turn at 70: 69 gives 2069 and 70 gives 1970. Years from 100 on, and negative
// ones, pass unchanged.
int windowYear(int year) {
  if (year >= 0 && year < 100) return year >= 70 ? 1900 + year : 2000 + year;
  return year;
}

struct Civil {
  long long year, month, day;
};

// Month, day and year of a day number (the inverse of the number formula).
Civil toCivil(int32_t n) {
  // From here t counts in quarter days, so the 146097 days of 400 years also serve as the divisor
  // for one century. Example: 2451545 gives t = 2921703 and c = 19.
  long long t = 4LL * n - 6884477LL;
  long long c = t / 146097;
  t -= 146097 * c;
  // The rest is cut to whole days and set to the last quarter of the day before dividing by 1461,
  // the days of four years. In the example 145860 becomes 145863, so a = 99 and u = 307.
  t = (t / 4) * 4 + 3;
  long long a = t / 1461;
  long long u = (t - 1461 * a + 4) / 4;
  // k is the month counted from March = 0, since five months from March on have 153 days. In the
  // example 1532 / 153 is 10 with rest 2, which is January, day 1.
  long long k = (5 * u - 3) / 153;
  Civil r;
  r.day = ((5 * u - 3) % 153 + 5) / 5;
  r.year = 100 * c + a;
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 1999 becomes 2000 in the example.
  if (k > 9) {
    r.month = k - 9;
    r.year += 1;
  } else {
    r.month = k + 3;
  }
  return r;
}

// The year is taken to start in March, so that a leap day comes last and shifts no other month.
// Nothing is checked here; dateStrToNum does that first. Example for 01/01/2000: 306 + 36159 + 1 +
// 693960 + 1721119 = 2451545.
int32_t toNumber(int month, int day, int year) {
  long long mp, yp;
  if (month <= 2) {
    mp = month + 9;
    yp = year - 1;
  } else {
    mp = month - 3;
    yp = year;
  }
  long long c = yp / 100;
  long long a = yp % 100;
  return static_cast<int32_t>((153 * mp + 2) / 5 + (1461 * a) / 4 + day + (146097 * c) / 4 + 1721119);
}

bool hasTextForm(int32_t n) { return n >= kFirstTextDate && n <= kLastTextDate; }

// The buffer needs room for the name and its zero: 10 bytes for the longest full names used here,
// such as "Wednesday", and 4 for a short one.
void copyName(char* buffer, const char* name, bool shortName) {
  size_t n = std::strlen(name);
  if (shortName && n > 3) n = 3;
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
}

}  // namespace

BaseValueObject::~BaseValueObject() = default;
void BaseValueObject::serialize(ValueArchive&) {}

// The year goes through the two-digit window first, so 0 is asked as 2000 and is a leap year,
// while 1900 is not.
bool leapYear(int year) {
  VR_TRACE("leapYear");
  year = windowYear(year);
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month is not checked: a number outside 1 to 12 gives 31, so callers must test the month
// themselves.
int daysInMonth(int month, int year) {
  VR_TRACE("daysInMonth");
  if (month == 2) return leapYear(year) ? 29 : 28;
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  return 31;
}

// Day 0 is Sunday, the same numbering that dayOfWeek returns; its -1 for no date comes out as
// "Day".
char* dayName(int day, char* buffer, bool shortName) {
  VR_TRACE("dayName");
  static const char* const kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
  copyName(buffer, day >= 0 && day <= 6 ? kNames[day] : "Day", shortName);
  return buffer;
}

char* monthName(int month, char* buffer, bool shortName) {
  VR_TRACE("monthName");
  static const char* const kNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
  copyName(buffer, month >= 1 && month <= 12 ? kNames[month - 1] : "Month", shortName);
  return buffer;
}

// The four numbers left out between 0 and 17 are those for which setRange has no case.
bool isValidDateRange(int kind) {
  VR_TRACE("isValidDateRange");
  if (kind < 0 || kind > 17) return false;
  return kind != 3 && kind != 6 && kind != 8 && kind != 11;
}

// ---- DateObject ----

DateObject::DateObject() : own_(0), value_(&own_) {}

DateObject::DateObject(int32_t julian) : own_(julian), value_(&own_) {
  // Zero asks for today here, while the default constructor leaves the date empty.
  if (julian == 0) setToCurrent();
}

DateObject::DateObject(const char* text) : own_(0), value_(&own_) { own_ = dateStrToNum(text); }

// The copy takes over the value but always points at its own storage, even when the other object's
// value_ points elsewhere.
DateObject::DateObject(const DateObject& other) : BaseValueObject(), own_(*other.value_), value_(&own_) {}

DateObject& DateObject::operator=(const DateObject& other) {
  *value_ = *other.value_;
  return *this;
}

DateObject::~DateObject() = default;

// This reads month, day and year separated by "/" or "-" and returns 0 for anything else. Leading
// zeros are optional: "3/4/99" and "03-04-1999" give the same number.
int32_t DateObject::dateStrToNum(const char* text) const {
  VR_TRACE("DateObject::dateStrToNum");
  if (text == nullptr) return 0;
  // At most 29 characters are looked at, and a text of four or fewer cannot hold a full date.
  size_t len = strnlen(text, 29);
  if (len <= 4) return 0;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (first == ' ' || first < 32 || first >= 128) return 0;
  long long parts[3] = {0, 0, 0};
  int separators = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    if (c == '/' || c == '-') {
      // Refusing a third separator also keeps the index into parts within 0 to 2.
      if (++separators > 2) return 0;
    } else if (c >= '0' && c <= '9') {
      long long& p = parts[separators];
      if (p < 100000) p = p * 10 + (c - '0');  // any larger number is invalid anyway
    } else {
      return 0;
    }
  }
  if (separators != 2) return 0;
  long long month = parts[0], day = parts[1], year = parts[2];
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0 || year > 9999) return 0;
  // toNumber takes the year as it is, so the window must be applied before it is called.
  int y = windowYear(static_cast<int>(year));
  // Only this test knows the real month length: 02/29/2000 passes, and 02/29/2001 gives 0.
  if (day > daysInMonth(static_cast<int>(month), y)) return 0;
  return toNumber(static_cast<int>(month), static_cast<int>(day), y);
}

void DateObject::setDateFromStr(const char* text) {
  VR_TRACE("DateObject::setDateFromStr");
  *value_ = dateStrToNum(text);
}

// Going through text gives numbers the same checks as typed dates. A negative part brings its own
// "-", which counts as an extra separator, so the date becomes 0.
void DateObject::setDateFromInts(int month, int day, int year) {
  VR_TRACE("DateObject::setDateFromInts");
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year);
  *value_ = dateStrToNum(text);
}

void DateObject::setDateFrommmddyy(const char* text) {
  VR_TRACE("DateObject::setDateFrommmddyy");
  // The length is checked first so that the six fixed positions can be read; characters after the
  // sixth are ignored. Example: "122599" is read as "12/25/99".
  if (text == nullptr || strnlen(text, 6) < 6) {
    *value_ = 0;
    return;
  }
  char buf[9] = {text[0], text[1], '/', text[2], text[3], '/', text[4], text[5], '\0'};
  *value_ = dateStrToNum(buf);
}

void DateObject::setDateFrommm_dd_yyStr(const char* text) {
  VR_TRACE("DateObject::setDateFrommm_dd_yyStr");
  if (text == nullptr) {
    *value_ = 0;
    return;
  }
  char buf[9];
  // Only the first eight characters count, so a four-digit year is cut: "12/25/1999" is read as
  // "12/25/19" and means 2019.
  size_t n = strnlen(text, 8);
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  *value_ = dateStrToNum(buf);
}

void DateObject::setToCurrent() {
  VR_TRACE("DateObject::setToCurrent");
  SystemTime now;
  VRGetLocalTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d", now.wMonth, now.wDay, now.wYear);
  *value_ = dateStrToNum(text);
}

char* DateObject::getDateStr4(char* buffer) const {
  VR_TRACE("DateObject::getDateStr4");
  int32_t n = *value_;
  // No date gives the placeholder, while a number outside the text range gives an empty string.
  // The buffer needs 11 bytes.
  if (n < 1) {
    std::strcpy(buffer, "mm/dd/yyyy");
    return buffer;
  }
  // Only dates that read back to the same number have a text; the check also
  // keeps a damaged value from writing more than 11 bytes.
  buffer[0] = '\0';
  if (!hasTextForm(n)) return buffer;
  Civil c = toCivil(n);
  char text[64];
  std::snprintf(text, sizeof text, "%2.2lld/%2.2lld/%4.4lld", c.month, c.day, c.year);
  if (dateStrToNum(text) == n) std::strcpy(buffer, text);
  return buffer;
}

std::string DateObject::getDateStr4() const {
  VR_TRACE("DateObject::getDateStr4.2");
  char buf[16];
  return getDateStr4(buf);
}

char* DateObject::getDateStr(char* buffer) const {
  VR_TRACE("DateObject::getDateStr");
  getDateStr4(buffer);
  // The move takes the last two digits and the zero from offset 8 to offset 6: "12/25/1999"
  // becomes "12/25/99". The long form is written first, so this buffer needs 11 bytes too.
  if (std::strlen(buffer) == 10) std::memmove(buffer + 6, buffer + 8, 3);  // drop the century
  return buffer;
}

std::string DateObject::getDateStr() const {
  VR_TRACE("DateObject::getDateStr.2");
  char buf[16];
  return getDateStr(buf);
}

// Exactly six characters are written, without a closing zero. No date gives the letters "mmddyy",
// taken from the placeholder; a number without a text form gives six spaces.
char* DateObject::getmmddyyStr(char* buffer) const {
  VR_TRACE("DateObject::getmmddyyStr");
  char text[16];
  getDateStr(text);
  if (std::strlen(text) != 8) {
    std::memset(buffer, ' ', 6);
    return buffer;
  }
  const char six[6] = {text[0], text[1], text[3], text[4], text[6], text[7]};
  std::memcpy(buffer, six, 6);
  return buffer;
}

void DateObject::dateToInts(int* year, int* month, int* day) const {
  VR_TRACE("DateObject::dateToInts");
  int y, m, d;
  dateToInts4(&y, &m, &d);
  // The year 2000 gives 0 here, just as no date does; a month of 0 tells the two apart.
  if (year != nullptr) *year = y % 100;
  if (month != nullptr) *month = m;
  if (day != nullptr) *day = d;
}

// Each pointer may be null. A number outside the text range gives three zeros, and since real
// years start at 100, the methods below take year 0 to mean no date.
void DateObject::dateToInts4(int* year, int* month, int* day) const {
  VR_TRACE("DateObject::dateToInts4");
  int y = 0, m = 0, d = 0;
  if (hasTextForm(*value_)) {
    Civil c = toCivil(*value_);
    y = static_cast<int>(c.year);
    m = static_cast<int>(c.month);
    d = static_cast<int>(c.day);
  }
  if (year != nullptr) *year = y;
  if (month != nullptr) *month = m;
  if (day != nullptr) *day = d;
}

int DateObject::dayOfWeek(int32_t julian) const {
  VR_TRACE("DateObject::dayOfWeek");
  int32_t n = julian != 0 ? julian : *value_;
  if (n < 1) return -1;
  // The sum is done in 64 bits so that adding 1 to the largest number cannot overflow. Example:
  // 2451545 + 1 leaves 6 when divided by 7, a Saturday.
  return static_cast<int>((static_cast<long long>(n) + 1) % 7);
}

void DateObject::snapToDayOfWeek(int weekday) {
  VR_TRACE("DateObject::snapToDayOfWeek");
  int dow = dayOfWeek(0);
  if (weekday < 0 || weekday > 6 || dow < 0 || dow > 6) {
    *value_ = 0;
    return;
  }
  // The date only moves back, by 0 to 6 days. Example: from Wednesday (3) to Friday (5) the
  // difference is -2, plus 7 is 5 days back.
  int diff = dow - weekday;
  if (diff < 0) diff += 7;
  *value_ -= diff;
}

void DateObject::snapToBegMonth(int month) {
  VR_TRACE("DateObject::snapToBegMonth");
  int y, m;
  dateToInts4(&y, &m, nullptr);
  if (y == 0) {  // no date stays no date, whatever month is asked for
    *value_ = 0;
    return;
  }
  // A month of 0 or less keeps the date's own month; a number above 12 ends in no date. The year
  // stays the same.
  if (month > 0) m = month;
  if (m < 1 || m > 12) {
    *value_ = 0;
    return;
  }
  setDateFromInts(m, 1, y);
}

void DateObject::snapToEndMonth(int month) {
  VR_TRACE("DateObject::snapToEndMonth");
  int y, m;
  dateToInts4(&y, &m, nullptr);
  if (y == 0) {
    *value_ = 0;
    return;
  }
  if (month > 0) m = month;
  if (m < 1 || m > 12) {
    *value_ = 0;
    return;
  }
  // The last day is worked out for the date's own year, so February ends on the 28th or 29th as
  // needed.
  setDateFromInts(m, daysInMonth(m, y), y);
}

void DateObject::snapToBegYear() {
  VR_TRACE("DateObject::snapToBegYear");
  int y;
  dateToInts4(&y, nullptr, nullptr);
  if (y == 0) {
    *value_ = 0;
    return;
  }
  setDateFromInts(1, 1, y);
}

void DateObject::snapToEndYear() {
  VR_TRACE("DateObject::snapToEndYear");
  int y;
  dateToInts4(&y, nullptr, nullptr);
  if (y == 0) {
    *value_ = 0;
    return;
  }
  setDateFromInts(12, 31, y);
}

void DateObject::snapToFirstDayOfMonth(int weekday, int month) {
  VR_TRACE("DateObject::snapToFirstDayOfMonth");
  snapToBegMonth(month);
  // A failed step before this leaves 0. Without the test, adding 6 would turn it into a day number
  // that looks valid.
  if (*value_ < 1) return;
  *value_ += 6;
  // The date is now the 7th, and going back at most 6 days lands on the 1st to the 7th. Example:
  // if the 7th is a Friday, the first Monday is 4 days earlier, the 3rd.
  snapToDayOfWeek(weekday);
}

void DateObject::snapToLastDayOfMonth(int weekday, int month) {
  VR_TRACE("DateObject::snapToLastDayOfMonth");
  snapToEndMonth(month);
  if (*value_ < 1) return;
  snapToDayOfWeek(weekday);
}

void DateObject::adjustMonth(int months) {
  VR_TRACE("DateObject::adjustMonth");
  if (months == 0) return;
  int y, m, d;
  dateToInts4(&y, &m, &d);
  if (y == 0) {
    *value_ = 0;
    return;
  }
  long long mm = static_cast<long long>(m) + months;
  long long yy = y;
  // Whole years first, then the remaining months, so a huge step cannot loop.
  yy += mm / 12;
  mm %= 12;
  // The remainder is between -11 and 11, so this runs at most once. Example: November plus 1 is
  // 12, which gives a year more and month 0, then December of the same year. January minus 3 is
  // -2, so October of the year before.
  while (mm <= 0) {
    mm += 12;
    --yy;
  }
  if (yy < 0 || yy > 9999) {
    *value_ = 0;
    return;
  }
  int dim = daysInMonth(static_cast<int>(mm), static_cast<int>(yy));
  // A day the new month lacks becomes its last day: 01/31/2001 plus one month is 02/28/2001. Going
  // back one month then gives 01/28, not the 31st.
  if (d > dim) d = dim;
  setDateFromInts(static_cast<int>(mm), d, static_cast<int>(yy));
}

void DateObject::adjustYear(int years) {
  VR_TRACE("DateObject::adjustYear");
  if (years == 0) return;
  int y, m, d;
  dateToInts4(&y, &m, &d);
  if (y == 0) {
    *value_ = 0;
    return;
  }
  long long yy = static_cast<long long>(y) + years;
  if (yy < 0 || yy > 9999) {
    *value_ = 0;
    return;
  }
  int dim = daysInMonth(m, static_cast<int>(yy));
  // This matters for a leap day: 02/29/2000 plus one year becomes 02/28/2001 instead of an invalid
  // date.
  if (d > dim) d = dim;
  setDateFromInts(m, d, static_cast<int>(yy));
}

void DateObject::serialize(ValueArchive& ar) {
  VR_TRACE("DateObject::serialize");
  uint8_t bytes[4];
  if (ar.isStoring()) {
    // The number is stored lowest byte first, whatever the byte order of the machine. The unsigned
    // copy keeps the shifts well defined for negative values.
    uint32_t v = static_cast<uint32_t>(*value_);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    ar.write(bytes, 4);
  } else {
    if (ar.read(bytes, 4) != 4) return;  // the archive reports its own short read
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    *value_ = static_cast<int32_t>(v);
  }
}

// The shared object is made on the first call by the default constructor, so it holds 0, no date.
const DateObject& referenceDate() {
  static const DateObject reference;
  return reference;
}

// ---- DateRange ----

void DateRange::setRange(int kind) {
  VR_TRACE("DateRange::setRange");
  // An unknown kind changes nothing: the old kind and both dates stay.
  if (!isValidDateRange(kind)) return;
  kind_ = kind;
  // First and last day of the month, or of the calendar quarter, of `from`.
  auto monthBounds = [this](const DateObject& from) {
    begin_ = from;
    begin_.snapToBegMonth(0);
    end_ = from;
    end_.snapToEndMonth(0);
  };
  auto quarterBounds = [this](const DateObject& from) {
    int m;
    from.dateToInts4(nullptr, &m, nullptr);
    if (m == 0) {
      begin_.setValue(0);
      end_.setValue(0);
      return;
    }
    // Whole-number division finds the first month of the quarter: August gives (7 / 3) * 3 + 1 =
    // 7, so July to September.
    int first = ((m - 1) / 3) * 3 + 1;
    begin_ = from;
    begin_.snapToBegMonth(first);
    end_ = from;
    end_.snapToEndMonth(first + 2);
  };
  DateObject today;
  today.setToCurrent();
  switch (kind) {
    case 0:
    case 1:
      begin_.setValue(0);
      end_.setValue(0);
      break;
    case 2:
      begin_ = today;
      end_ = today;
      break;
    case 4:
      monthBounds(today);
      break;
    case 5:
      quarterBounds(today);
      break;
    case 7:
      begin_ = today;
      begin_.snapToBegYear();
      end_ = today;
      end_.snapToEndYear();
      break;
    case 9: {
      DateObject d(today);
      // adjustMonth shortens the day where needed, so from 03/31 the step lands in February and
      // not in March again.
      d.adjustMonth(-1);
      monthBounds(d);
      break;
    }
    case 10: {
      DateObject d(today);
      // Three months back always falls in the quarter before: 05/31 goes to the end of February,
      // and the range is January to March.
      d.adjustMonth(-3);
      quarterBounds(d);
      break;
    }
    case 12: {
      DateObject d(today);
      d.adjustYear(-1);
      begin_ = d;
      begin_.snapToBegYear();
      end_ = d;
      end_.snapToEndYear();
      break;
    }
    case 13:
      // Only kind_ changes for 13; the dates already held are kept.
      break;
    case 14: {
      DateObject d(referenceDate());
      d.adjustYear(-1);
      monthBounds(d);
      break;
    }
    case 15: {
      DateObject d(today);
      d.adjustYear(-1);
      monthBounds(d);
      break;
    }
    case 16: {
      DateObject d(referenceDate());
      d.adjustMonth(-1);
      d.adjustYear(-1);
      monthBounds(d);
      break;
    }
    case 17: {
      // Both steps are needed in January: 01/15/2001 goes to 12/15/2000 and then to 12/15/1999, so
      // the range is December 1999.
      DateObject d(today);
      d.adjustMonth(-1);
      d.adjustYear(-1);
      monthBounds(d);
      break;
    }
    default:
      break;
  }
}

}  // namespace vr
