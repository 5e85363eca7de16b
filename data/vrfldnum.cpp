/*
 * Converts amounts, integers, yes/no flags, characters, dates and times between text and the raw
 * bytes behind valPtr_. Constructors point valPtr_ at a member of the object, and the typed load
 * and store helpers read and write through it. setFromStr does not call validate, so callers must
 * check the text first; validate returns 0 for acceptable text, 2 for too long, 3 for missing, 4
 * for malformed and 5 for out of range. Setters leave virtual fields alone, whose values come from
 * another field. The blank differs by class: negative zero for amounts, 0 for dates, -1 for times.
 */
#include "data/vrfldnum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/vrenv.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

// Only the sign bit is set, which is the double -0.0. It marks a blank amount, as distinct from an
// entered zero.
constexpr uint64_t kNegZeroBits = 0x8000000000000000ULL;

// Compares bytes because -0.0 == 0.0 is true, so a numeric test could not tell a blank from a
// zero. The pattern is in little-endian order, with the sign byte last, as in the record.
bool isNegZero(const void* where) {
  unsigned char b[8];
  std::memcpy(b, where, 8);
  static const unsigned char nz[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
  return std::memcmp(b, nz, 8) == 0;
}

// Null gives an empty string, and commas go wherever they stand: "1,234.50" becomes "1234.50".
std::string withoutCommas(const char* text) {
  std::string s;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p != ',') s += *p;
  }
  return s;
}

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// Steps shared by validate of Money and Number.
int amountChecks(const FldDefObj* def, const char* text, bool money) {
  // The required test comes before the general one for empty text, which would otherwise accept a
  // missing value.
  if (def != nullptr && (def->flags & FLD_REQUIRED) != 0 && empty(text)) return 3;
  if (empty(text)) return 0;
  const char* p = text;
  if (money && *p == '$') ++p;
  for (const char* q = p; *q != '\0'; ++q) {
    unsigned char c = static_cast<unsigned char>(*q);
    // This range covers the letters, so exponent notation such as "1e5" is refused.
    if (c >= 0x3A && c <= 0x7F) return 4;
  }
  std::string s = withoutCommas(p);
  std::string digits = (!s.empty() && s[0] == '-') ? s.substr(1) : s;
  // Allows nine characters before the decimal point, not counting a leading minus or commas.
  // "-123,456,789.50" has its point at index 9 and passes; "1234567890" has no point and returns
  // 2.
  if (digits.size() > 9) {
    size_t dot = digits.find('.');
    if (dot == std::string::npos || dot > 9) return 2;
  }
  if (def != nullptr && (!def->minValue.empty() || !def->maxValue.empty()) && !s.empty()) {
    double v = leadingNumber(s.c_str());
    // Rounds as Money::setFromStr does, so the limits are tested against the amount that would be
    // stored. The epsilon below keeps a value equal to a limit from failing over a binary
    // fraction.
    if (money) v = roundToCents(v);
    if (!def->minValue.empty() && v < leadingNumber(def->minValue.c_str()) - amountEpsilon) return 5;
    if (!def->maxValue.empty() && v > leadingNumber(def->maxValue.c_str()) + amountEpsilon) return 5;
  }
  return 0;
}

}  // namespace

// ---- Money ----

Money::Money(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("Money::Money");
  valPtr_ = &num_;
  bind(&num_);
}

void Money::bindToRecord(FldRecord* rec) {
  VR_TRACE("Money::bindToRecord");
  BaseFldObj::bindToRecord(rec);
  // The base call may have changed valPtr_, so the typed binding made in the constructor has to be
  // renewed from it.
  bind(static_cast<double*>(valPtr_));
}

double Money::storedValue() const { return loadDoubleLE(valPtr_); }

const char* Money::cvtToStr() {
  VR_TRACE("Money::cvtToStr");
  if (isVirtualFld()) return useVirtual();
  // A blank gives an empty text, whereas a stored zero is formatted as a number.
  if (isNegZero(valPtr_)) return setText("");
  return setText(fmtFixed(storedValue(), 2));
}

void Money::setFromStr(const char* text) {
  VR_TRACE("Money::setFromStr");
  if (isVirtualFld()) return;
  const char* p = text != nullptr ? text : "";
  if (*p == '$') ++p;
  std::string s = withoutCommas(p);
  // A lone "$" or "," also ends up empty here and stores the blank.
  if (s.empty()) {
    clear();
    return;
  }
  double v = roundToCents(leadingNumber(s.c_str()));
  // Negative zero compares equal to 0.0, so this assignment swaps it for positive zero; otherwise
  // "-0.00" could be stored with the blank's bit pattern.
  if (v == 0.0) v = 0.0;  // a zero amount is never the blank
  storeDoubleLE(valPtr_, v);
}

// The copy is a new object that the caller has to delete. Its constructor points it at its own
// storage, not at this field's record.
BaseFldObj* Money::clone() {
  VR_TRACE("Money::clone");
  auto* copy = new Money(def_);
  copy->copyFromAsText(this);
  return copy;
}

int Money::validate(const char* text) {
  VR_TRACE("Money::validate");
  return amountChecks(def_, text, true);
}

int Money::isBlank() {
  VR_TRACE("Money::isBlank");
  if (isVirtualFld()) return empty(useVirtual()) ? 1 : 0;
  return isNegZero(valPtr_) ? 1 : 0;
}

void Money::clear() {
  VR_TRACE("Money::clear");
  if (isVirtualFld()) return;
  // The bit pattern is turned into a double unchanged, so that isNegZero recognises it later.
  storeDoubleLE(valPtr_, std::bit_cast<double>(kNegZeroBits));
}

double Money::cvtToDouble() {
  VR_TRACE("Money::cvtToDouble");
  if (isVirtualFld()) {
    BaseFldObj* source = getVirtFldObj();
    return source != nullptr ? source->cvtToDouble() : 0.0;
  }
  double v = storedValue();
  // Turns the blank and tiny remainders into a plain 0.0, so callers do not receive negative zero
  // from the stored value.
  return std::fabs(v) < amountEpsilon ? 0.0 : v;
}

// ---- Number ----

Number::Number(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("Number::Number");
  valPtr_ = &num_;
  bind(&num_);
}

void Number::bindToRecord(FldRecord* rec) {
  VR_TRACE("Number::bindToRecord");
  BaseFldObj::bindToRecord(rec);
  bind(static_cast<double*>(valPtr_));
}

double Number::storedValue() const { return loadDoubleLE(valPtr_); }

const char* Number::cvtToStr() {
  VR_TRACE("Number::cvtToStr");
  if (isVirtualFld()) return useVirtual();
  if (isNegZero(valPtr_)) return setText("");
  // Without a definition, six decimals are used.
  return setText(fmtFixed(storedValue(), def_ != nullptr ? def_->decimals : 6));
}

void Number::setFromStr(const char* text) {
  VR_TRACE("Number::setFromStr");
  if (isVirtualFld()) return;
  std::string s = withoutCommas(text);
  if (s.empty()) {
    clear();
    return;
  }
  double v = leadingNumber(s.c_str());
  // A text such as "-0.00" names the number zero, not the blank.
  if (v == 0.0) v = 0.0;
  storeDoubleLE(valPtr_, v);
}

BaseFldObj* Number::clone() {
  VR_TRACE("Number::clone");
  auto* copy = new Number(def_);
  copy->copyFromAsText(this);
  return copy;
}

int Number::validate(const char* text) {
  VR_TRACE("Number::validate");
  return amountChecks(def_, text, false);
}

int Number::isBlank() {
  VR_TRACE("Number::isBlank");
  if (isVirtualFld()) return empty(useVirtual()) ? 1 : 0;
  return isNegZero(valPtr_) ? 1 : 0;
}

void Number::clear() {
  VR_TRACE("Number::clear");
  if (isVirtualFld()) return;
  storeDoubleLE(valPtr_, std::bit_cast<double>(kNegZeroBits));
}

double Number::cvtToDouble() {
  VR_TRACE("Number::cvtToDouble");
  if (isVirtualFld()) {
    BaseFldObj* source = getVirtFldObj();
    return source != nullptr ? source->cvtToDouble() : 0.0;
  }
  // Unlike Money, the stored value is returned as it is: a blank arrives as -0.0, which still
  // compares equal to zero.
  return storedValue();
}

// ---- Short and the code classes ----

Short::Short(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("Short::Short");
  valPtr_ = &num_;
}

int16_t Short::storedValue() const { return loadI16(valPtr_); }
void Short::storeValue(int16_t v) { storeI16(valPtr_, v); }

const char* Short::cvtToStr() {
  VR_TRACE("Short::cvtToStr");
  if (isVirtualFld()) return useVirtual();
  return setText(std::to_string(storedValue()));
}

void Short::setFromStr(const char* text) {
  VR_TRACE("Short::setFromStr");
  if (isVirtualFld()) return;
  // Keeps the low 16 bits, so "70000" is stored as 4464 (70000 - 65536).
  storeValue(static_cast<int16_t>(static_cast<uint16_t>(leadingInt(text))));
}

BaseFldObj* Short::clone() {
  VR_TRACE("Short::clone");
  auto* copy = new Short(def_);
  copy->copyFromAsText(this);
  return copy;
}

// Treats the exact text "0" like an empty one: it returns 3 on a required field and skips the
// range otherwise. With a minimum of 1, "0" passes on an optional field, but "00" is compared as
// the number 0 and returns 5.
int Short::shortChecks(const char* text) {
  VR_TRACE("Short::shortChecks");
  const bool zero = text != nullptr && std::strcmp(text, "0") == 0;
  if (isRequired() && (empty(text) || zero)) return 3;
  if (def_ != nullptr && (!def_->minValue.empty() || !def_->maxValue.empty()) && !empty(text) && !zero) {
    // The comparison uses 32 bits, before any narrowing to 16. With a maximum of 999, "70000" is
    // therefore refused, not judged as the 4464 that setFromStr would store.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(leadingInt(text)));
    if (!def_->minValue.empty() && v < static_cast<int32_t>(leadingInt(def_->minValue.c_str()))) return 5;
    if (!def_->maxValue.empty() && v > static_cast<int32_t>(leadingInt(def_->maxValue.c_str()))) return 5;
  }
  return 0;
}

int Short::validate(const char* text) {
  VR_TRACE("Short::validate");
  return shortChecks(text);
}

double Short::cvtToDouble() {
  VR_TRACE("Short::cvtToDouble");
  if (isVirtualFld()) {
    BaseFldObj* source = getVirtFldObj();
    return source != nullptr ? source->cvtToDouble() : 0.0;
  }
  return storedValue();
}

// Overridden so that the copy has the same class as the original; the inherited clone would build
// a Short, without the lookup in validate.
BaseFldObj* Tkpr::clone() {
  VR_TRACE("Tkpr::clone");
  auto* copy = new Tkpr(def_);
  copy->copyFromAsText(this);
  return copy;
}

int Tkpr::validate(const char* text) {
  VR_TRACE("Tkpr::validate");
  // The number checks run first, and their result is passed on to the lookup step.
  return lookupCheck(shortChecks(text), text, true);
}

// For these codes, 0 stands for no entry, which is also the value that clear stores.
int Tkpr::isBlank() {
  VR_TRACE("Tkpr::isBlank");
  return storedValue() == 0 ? 1 : 0;
}

void Tkpr::clear() {
  VR_TRACE("Tkpr::clear");
  if (isVirtualFld()) return;
  storeValue(0);
}

BaseFldObj* Cat::clone() {
  VR_TRACE("Cat::clone");
  auto* copy = new Cat(def_);
  copy->copyFromAsText(this);
  return copy;
}

BaseFldObj* Tcode::clone() {
  VR_TRACE("Tcode::clone");
  auto* copy = new Tcode(def_);
  copy->copyFromAsText(this);
  return copy;
}

// ---- LongInt ----

LongInt::LongInt(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("LongInt::LongInt");
  valPtr_ = &num_;
}

int32_t LongInt::storedValue() const { return loadI32(valPtr_); }

const char* LongInt::cvtToStr() {
  VR_TRACE("LongInt::cvtToStr");
  return setText(std::to_string(storedValue()));
}

void LongInt::setFromStr(const char* text) {
  VR_TRACE("LongInt::setFromStr");
  if (isVirtualFld()) return;
  storeI32(valPtr_, static_cast<int32_t>(static_cast<uint32_t>(leadingInt(text))));
}

BaseFldObj* LongInt::clone() {
  VR_TRACE("LongInt::clone");
  auto* copy = new LongInt(def_);
  copy->copyFromAsText(this);
  return copy;
}

int LongInt::validate(const char* text) {
  VR_TRACE("LongInt::validate");
  // Unlike in shortChecks, "0" is a real value here: it satisfies a required field and is compared
  // with the limits.
  if (isRequired() && empty(text)) return 3;
  if (def_ != nullptr && (!def_->minValue.empty() || !def_->maxValue.empty()) && !empty(text)) {
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(leadingInt(text)));
    if (!def_->minValue.empty() && v < static_cast<int32_t>(leadingInt(def_->minValue.c_str()))) return 5;
    if (!def_->maxValue.empty() && v > static_cast<int32_t>(leadingInt(def_->maxValue.c_str()))) return 5;
  }
  return 0;
}

double LongInt::cvtToDouble() {
  VR_TRACE("LongInt::cvtToDouble");
  if (isVirtualFld()) {
    BaseFldObj* source = getVirtFldObj();
    return source != nullptr ? source->cvtToDouble() : 0.0;
  }
  return storedValue();
}

// ---- Boolean ----

namespace {
// Looks at a single character, so "Yes", "true" and "1" all count as true through their first
// letter or digit.
bool isTrueChar(char c) { return c == 'Y' || c == 'y' || c == '1' || c == 'T' || c == 't'; }
bool isFalseChar(char c) { return c == 'N' || c == 'n' || c == '0' || c == 'F' || c == 'f'; }
}  // namespace

Boolean::Boolean(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("Boolean::Boolean");
  valPtr_ = &flag_;
}

const char* Boolean::cvtToStr() {
  VR_TRACE("Boolean::cvtToStr");
  if (isVirtualFld()) return useVirtual();
  // Any non-zero byte reads as Y, although setFromStr itself stores only 1 or 0.
  return setText(*static_cast<unsigned char*>(valPtr_) != 0 ? "Y" : "N");
}

// Everything that does not start with a true character is stored as 0, including null and
// unrecognised words; only validate tells those from a real no.
void Boolean::setFromStr(const char* text) {
  VR_TRACE("Boolean::setFromStr");
  if (isVirtualFld()) return;
  *static_cast<unsigned char*>(valPtr_) = (text != nullptr && isTrueChar(text[0])) ? 1 : 0;
}

BaseFldObj* Boolean::clone() {
  VR_TRACE("Boolean::clone");
  auto* copy = new Boolean(def_);
  copy->copyFromAsText(this);
  return copy;
}

int Boolean::validate(const char* text) {
  VR_TRACE("Boolean::validate");
  if (empty(text)) return 0;
  // Five characters leave room for "false", the longest usual word.
  if (std::strlen(text) >= 6) return 2;
  if (!isTrueChar(text[0]) && !isFalseChar(text[0])) return 4;
  return 0;
}

void Boolean::clear() {
  VR_TRACE("Boolean::clear");
  if (isVirtualFld()) return;
  *static_cast<unsigned char*>(valPtr_) = 0;
}

// ---- Character ----

Character::Character(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("Character::Character");
  valPtr_ = &ch_;
}

const char* Character::cvtToStr() {
  VR_TRACE("Character::cvtToStr");
  char c = *static_cast<char*>(valPtr_);
  // A NUL byte means blank and gives an empty text, not a string containing a NUL.
  return setText(c == '\0' ? std::string() : std::string(1, c));
}

// Keeps the first character only. An empty text supplies its terminator, which is the blank value.
void Character::setFromStr(const char* text) {
  VR_TRACE("Character::setFromStr");
  if (isVirtualFld()) return;
  *static_cast<char*>(valPtr_) = text != nullptr ? text[0] : '\0';
}

int Character::validate(const char* text) {
  VR_TRACE("Character::validate");
  if (empty(text)) return 0;
  if (std::strlen(text) > 1) return 2;
  unsigned char c = static_cast<unsigned char>(text[0]);
  // Accepts printable ASCII, from the space to the tilde. A space is thus a valid value and is not
  // blank for isBlank.
  return (c >= 0x20 && c <= 0x7E) ? 0 : 4;
}

int Character::isBlank() {
  VR_TRACE("Character::isBlank");
  return *static_cast<char*>(valPtr_) == '\0' ? 1 : 0;
}

void Character::clear() {
  VR_TRACE("Character::clear");
  if (isVirtualFld()) return;
  *static_cast<char*>(valPtr_) = '\0';
}

// ---- Date ----

Date::Date(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("Date::Date");
  valPtr_ = &num_;
  bind(&num_);
}

void Date::bindToRecord(FldRecord* rec) {
  VR_TRACE("Date::bindToRecord");
  BaseFldObj::bindToRecord(rec);
  bind(static_cast<int32_t*>(valPtr_));
}

int32_t Date::storedValue() const { return loadI32(valPtr_); }

const char* Date::cvtToStr() {
  VR_TRACE("Date::cvtToStr");
  if (isVirtualFld()) return useVirtual();
  DateObject d;
  d.setValue(storedValue());
  return setText(d.getDateStr4());
}

void Date::setFromStr(const char* text) {
  VR_TRACE("Date::setFromStr");
  if (isVirtualFld()) return;
  DateObject d;
  d.setDateFromStr(text != nullptr ? text : "");
  storeI32(valPtr_, d.value());
}

BaseFldObj* Date::clone() {
  VR_TRACE("Date::clone");
  auto* copy = new Date(def_);
  copy->copyFromAsText(this);
  return copy;
}

int Date::validate(const char* text) {
  VR_TRACE("Date::validate");
  DateObject d;
  d.setDateFromStr(text != nullptr ? text : "");
  // The placeholder counts as no entry, so a field left untouched on screen is not reported as
  // malformed.
  const bool blank = empty(text) || std::strcmp(text, "mm/dd/yyyy") == 0;
  if (isRequired() && blank) return 3;
  // Non-blank text that leaves the date at 0 could not be read as a date and falls through to 4.
  if (blank || d.value() != 0) return 0;
  return 4;
}

int Date::isBlank() {
  VR_TRACE("Date::isBlank");
  // A virtual date has only its text to go by, and a text starting with the "mm" of the
  // placeholder is taken as blank.
  if (isVirtualFld()) return std::strncmp(useVirtual(), "mm", 2) == 0 ? 1 : 0;
  return storedValue() == 0 ? 1 : 0;
}

void Date::clear() {
  VR_TRACE("Date::clear");
  if (isVirtualFld()) return;
  storeI32(valPtr_, 0);
}

double Date::cvtToDouble() {
  VR_TRACE("Date::cvtToDouble");
  if (isVirtualFld()) {
    BaseFldObj* source = getVirtFldObj();
    return source != nullptr ? source->cvtToDouble() : 0.0;
  }
  return storedValue();
}

void Date::setToCurrent() {
  VR_TRACE("Date::setToCurrent");
  if (isVirtualFld()) return;
  DateObject d;
  d.setToCurrent();
  storeI32(valPtr_, d.value());
}

// ---- Time ----

Time::Time(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("Time::Time");
  valPtr_ = &num_;
}

// Milliseconds since midnight, or -1 for blank: 10:30 is 37800000. Reads the stored value without
// asking whether the field is virtual.
int32_t Time::getTimeValue() const { return loadI32(valPtr_); }
void Time::setTimeValue(int32_t ms) {
  if (isVirtualFld()) return;
  storeI32(valPtr_, ms);
}

std::string Time::formatTime() const {
  VR_TRACE("Time::formatTime");
  const int32_t v = getTimeValue();
  // The placeholder grows with the same flags as a real time. It always begins with "hh:mm", which
  // setFromStr, validate and isBlank recognise as blank, so the text can be fed back in.
  if (v == -1) {
    if (flags_ & kBlankEmpty) return std::string();
    std::string s = "hh:mm";
    if (flags_ & kShowSeconds) s += ":ss";
    if (flags_ & kShowMillis) s += ".sss";
    if (flags_ & kTwelveHour) s += " AM";
    return s;
  }
  int h = v / 3600000;
  const char* suffix = "AM";
  if (flags_ & kTwelveHour) {
    // Hour 0 shows as 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
    if (h > 11) {
      suffix = "PM";
      if (h > 12) h -= 12;
    } else if (h == 0) {
      h = 12;
    }
  }
  // Each unit is divided out and reduced to its remainder: 49530250 gives 13:45, then 30 seconds
  // and 250 milliseconds. Hours need no remainder because a stored time stays below one day.
  std::string s = fmt("%02d:%02d", h, (v / 60000) % 60);
  if (flags_ & kShowSeconds) s += fmt(":%02d", (v / 1000) % 60);
  if (flags_ & kShowMillis) s += fmt(".%03d", v % 1000);
  if (flags_ & kTwelveHour) s += fmt(" %s", suffix);
  return s;
}

const char* Time::cvtToStr() {
  VR_TRACE("Time::cvtToStr");
  if (isVirtualFld()) return useVirtual();
  return setText(formatTime());
}

// Works from both ends: an am or pm mark is cut off the tail, then hours, minutes, seconds and
// milliseconds are read from the front. "1:30 pm" becomes "1:30 " with pm noted and returns
// 48600000, which is 13:30. Empty text returns 0, or midnight, so setFromStr and validate filter
// out blanks before calling.
int32_t Time::str_to_time(const char* text) {
  VR_TRACE("Time::str_to_time");
  std::string s = text != nullptr ? text : "";
  if (s.empty()) return 0;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Returns NUL outside the text, so stepping back past the start of a short input needs no extra
  // test.
  auto at = [&s](int i) -> char { return (i >= 0 && i < int(s.size())) ? s[size_t(i)] : '\0'; };
  auto isDig = [](char c) { return c >= '0' && c <= '9'; };
  // Cuts the text to i characters, dropping the one at i as well; i itself then points just past
  // the end.
  auto endAt = [&s](int i) { s.resize(size_t(std::max(i, 0))); };

  bool am = false, pm = false, letterRemoved = false;
  int i = int(s.size()) - 1;
  if (at(i) == 'm') --i;
  if (at(i) == 'a' || at(i) == 'p') {
    (at(i) == 'a' ? am : pm) = true;
    endAt(i);
    letterRemoved = true;
  }
  if (at(i) != '\0' && !isDig(at(i))) endAt(i);
  // Digits without a separator get a colon before the last two: "1030" becomes "10:30" and "930"
  // becomes "9:30". One or two digits stay as an hour alone.
  if (!letterRemoved && i > 1 && isDig(at(i))) {
    bool sep = false;
    for (int k = 0; k <= i && k < int(s.size()); ++k) {
      if (s[size_t(k)] == ':' || s[size_t(k)] == '.') sep = true;
    }
    if (!sep) s.insert(size_t(i) - 1, 1, ':');
  }
  // Lets a space-padded hour such as " 9:30" pass the digit test below.
  if (!s.empty() && s[0] == ' ') s[0] = '0';

  size_t pos = 0;
  auto run = [&](int64_t* value) -> size_t {  // digits at pos; returns the end of the run
    int64_t v = 0;
    size_t e = pos;
    while (e < s.size() && isDig(s[e])) {
      v = v * 10 + (s[e] - '0');
      // The cap prevents overflow on long digit runs and is still far above every limit, so such
      // input ends as invalid.
      if (v > 1000000000) v = 1000000000;
      ++e;
    }
    *value = v;
    return e;
  };
  // "7.5" gives 5 * 10 * 0.6 = 30 minutes and "7.25" gives 25 * 0.6 = 15, while "7:5" keeps its 5
  // minutes. The result is cut to a whole number, so "7.33" gives 19.
  auto fraction = [&](size_t start, size_t e, int64_t* v) {
    // A one- or two-digit group after '.' is a decimal fraction of the
    // larger unit: a single digit counts as tens.
    int len = int(e - start);
    if ((len == 1 && at(int(e) - 2) == '.') || (len == 2 && at(int(e) - 3) == '.')) {
      int64_t group = len == 1 ? *v * 10 : *v;
      *v = static_cast<int64_t>(group * 0.6);
    }
  };

  if (!s.empty() && !isDig(s[0])) return kInvalidTime;
  int64_t hours = 0, minutes = 0, seconds = 0;
  size_t e = run(&hours);
  pos = e;
  if (pm && hours < 12) hours += 12;
  if (am && hours == 12) hours = 0;
  // Skips one separator, whichever character it is. The limit keeps pos inside the text, so
  // missing groups simply read as zero.
  pos = std::min(pos + 1, s.size());
  size_t start = pos;
  e = run(&minutes);
  fraction(start, e, &minutes);
  pos = std::min(e + 1, s.size());
  start = pos;
  e = run(&seconds);
  fraction(start, e, &seconds);
  pos = std::min(e + 1, s.size());
  int64_t millis = leadingInt(s.c_str() + pos);
  // The hour must be below 24, so "24:00" is invalid. The largest result is 86399999, which fits
  // easily in 32 bits.
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
      millis < 0 || millis > 999) {
    return kInvalidTime;
  }
  return static_cast<int32_t>(hours * 3600000 + minutes * 60000 + seconds * 1000 + millis);
}

void Time::setFromStr(const char* text) {
  VR_TRACE("Time::setFromStr");
  if (isVirtualFld()) return;
  const char* t = text != nullptr ? text : "";
  // Overlong text leaves the stored value as it was, whereas unreadable text further down clears
  // it. validate returns 2 for the same length.
  if (std::strlen(t) > 15) return;
  if (*t == '\0' || strncasecmp(t, "hh:mm", 5) == 0) {
    clear();
    return;
  }
  int32_t v = str_to_time(t);
  if (v == kInvalidTime) {
    clear();
    return;
  }
  storeI32(valPtr_, v);
}

int Time::validate(const char* text) {
  VR_TRACE("Time::validate");
  const char* t = text != nullptr ? text : "";
  if (std::strlen(t) > 15) return 2;
  const bool blank = *t == '\0' || strncasecmp(t, "hh:mm", 5) == 0;
  if (isRequired() && blank) return 3;
  if (!blank && str_to_time(t) == kInvalidTime) return 4;
  return 0;
}

int Time::isBlank() {
  VR_TRACE("Time::isBlank");
  if (isVirtualFld()) {
    const char* t = useVirtual();
    return (*t == '\0' || strncasecmp(t, "hh:mm", 5) == 0) ? 1 : 0;
  }
  return getTimeValue() == -1 ? 1 : 0;
}

void Time::clear() {
  VR_TRACE("Time::clear");
  if (isVirtualFld()) return;
  storeI32(valPtr_, -1);
}

double Time::cvtToDouble() {
  VR_TRACE("Time::cvtToDouble");
  if (isVirtualFld()) {
    BaseFldObj* source = getVirtFldObj();
    return source != nullptr ? source->cvtToDouble() : 0.0;
  }
  // The unsigned cast turns the blank -1 into 4294967295, so blanks compare higher than every real
  // time.
  return static_cast<double>(static_cast<uint32_t>(getTimeValue()));
}

// Copies the number and not the text, so seconds and milliseconds survive even when the display
// flags hide them. The copy uses its own storage, and the caller has to delete it.
Time* Time::copyTime() {
  VR_TRACE("Time::copyTime");
  auto* copy = new Time(def_);
  copy->num_ = getTimeValue();
  copy->flags_ = flags_;
  return copy;
}

void Time::setToCurrent() {
  VR_TRACE("Time::setToCurrent");
  if (isVirtualFld()) return;
  SystemTime now;
  VRGetLocalTime(&now);
  // Adds up the local time of day in milliseconds, the unit that formatTime takes apart: 08:05
  // gives 28800000 + 300000 = 29100000.
  storeI32(valPtr_, int32_t(now.wHour) * 3600000 + int32_t(now.wMinute) * 60000 + int32_t(now.wSecond) * 1000 +
                       int32_t(now.wMilliseconds));
}

}  // namespace vr
