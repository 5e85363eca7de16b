/*
 * Implements two text fields on one shared base: a time of day in 12- or 24-hour form, and a
 * duration in hours, minutes and optional seconds. onChar and onKeyDown pass accepted keys to
 * processChar, which first offers them to processCommonChar for deleting, stepping and clearing,
 * and then edits the text itself. The text may be half finished between keys; validate brings it
 * into normal form through formatString, while isValid only tests for that form. blankText stands
 * for a field without a value, and lastText is set together with each text written here.
 */
#include "ui/controls/ctlcore/vrtimeedit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/vrenv.h"
#include "core/vrstring.h"

namespace vr {

namespace {
std::string noSpaces(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}
std::vector<std::string> splitColons(const std::string& s) {
  // Starting with one part means parts[0] exists even for an empty text; "9::15" gives three parts
  // with an empty middle one.
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// The number of a short all-digit text; -1 for anything else.
int64_t digitsValue(const std::string& s, size_t maxLen) {
  // The length limit also keeps atoll within range, since the callers allow six digits at most.
  if (!allDigits(s) || s.size() > maxLen) return -1;
  return std::atoll(s.c_str());
}
// Shared overwrite/delete rules of both edits. Returns false for a key
// that was ignored.
bool removeChars(std::string& t, int s, int e, bool forward, int* caret) {
  // A selection is deleted whole in either direction; only with a bare caret does forward choose
  // between the character after it and the one before it.
  if (s != e) {
    t.erase(size_t(s), size_t(e - s));
    *caret = s;
    return true;
  }
  if (forward) {
    if (s >= static_cast<int>(t.size())) return false;
    t.erase(size_t(s), 1);
    *caret = s;
    return true;
  }
  if (s == 0) return false;
  t.erase(size_t(s - 1), 1);
  *caret = s - 1;
  return true;
}
}  // namespace

// ---- shared by both engines ----

bool ClockEditEngine::processCommonChar(int c, bool forward) {
  // The blank text is a placeholder, so any key starts from an empty text instead of editing its
  // letters. The selection is read only after this, because the positions must fit the emptied
  // text.
  if (text_ == blankText) {
    lastText.clear();
    rawSetText("");
  }
  std::string t = text_;
  const int s = selStart_, e = selEnd_;
  if (c == VK_BACK) {
    int caret = 0;
    if (!removeChars(t, s, e, forward, &caret)) return true;
    put(t, caret);
    postChanged();
    return true;
  }
  // strchr converts its argument to char, so without the range test a code such as 0x12B would
  // match '+' (0x2B).
  if (c < 0x80 && std::strchr("+-<>,.", c) != nullptr) {
    step(c);
    postChanged();
    return true;
  }
  if (c == 'C' || c == 'c') {
    put(blankText, 0);
    postChanged();
    return true;
  }
  return false;
}

// ---- time of day ----

TimeEditEngine::TimeEditEngine() {
  allowedChars = "0123456789+-<>,.CcTt: AaPpMm";
  setMode(true, false);
}

void TimeEditEngine::setMode(bool twelve, bool seconds) {
  twelveHour = twelve;
  showSeconds = seconds;
  // Rebuilt with each mode because the field's text is compared with it to detect a blank field;
  // text already in the field is not converted.
  blankText = std::string("hh:mm") + (seconds ? ":ss" : "") + (twelve ? " AM" : "");
}

std::string TimeEditEngine::getTextValue() const {
  if (noSpaces(text_).empty() || text_ == blankText) return std::string();
  return text_;
}

std::string TimeEditEngine::formatTime(int32_t ms) const {
  // Expects a time within one day. In 12-hour form 47100000 ms gives hour 13 and so "01:05 PM";
  // hour 0 is shown as 12 AM and hour 12 stays 12 PM.
  int h = ms / 3600000;
  const char* suffix = "AM";
  if (twelveHour) {
    if (h > 11) {
      suffix = "PM";
      if (h > 12) h -= 12;
    } else if (h == 0) {
      h = 12;
    }
  }
  std::string s = fmt("%02d:%02d", h, (ms / 60000) % 60);
  if (showSeconds) s += fmt(":%02d", (ms / 1000) % 60);
  if (twelveHour) s += fmt(" %s", suffix);
  return s;
}

int32_t TimeEditEngine::timeValue(const std::string& text) const {
  std::string msg, t = text;
  // The text is normalised in a copy first, which is what makes the fixed positions 0, 3 and 6
  // below valid. Bad and blank texts both give -1, so 0 can only mean midnight.
  if (formatString(t, &msg) != 1 || t.empty() || t == blankText) return -1;
  int h = std::atoi(t.substr(0, 2).c_str());
  const int m = std::atoi(t.substr(3, 2).c_str());
  const int sec = showSeconds ? std::atoi(t.substr(6, 2).c_str()) : 0;
  if (twelveHour) {
    const bool pm = t.find("PM") != std::string::npos;
    // Twelve counts as hour 0 of its half day: "12:30 AM" gives 1800000 ms, and 12 PM becomes 0 +
    // 12.
    if (h == 12) h = 0;
    if (pm) h += 12;
  }
  return h * 3600000 + m * 60000 + sec * 1000;
}

int TimeEditEngine::formatString(std::string& text, std::string* message) const {
  auto fail = [&](const char* m) {
    if (message) *message = m;
    return 0;
  };
  std::string k = noSpaces(text);
  if (k.empty()) {
    if (allowBlank) {
      text.clear();
      return 1;
    }
    return fail("Blank time field is not allowed.");
  }
  bool am = false, pm = false;
  // The first A or P decides the half of the day and everything from it on is cut off, so "9:30am"
  // leaves "9:30".
  size_t pos = k.find_first_of("Aa");
  if (pos != std::string::npos) {
    am = true;
    k.erase(pos);
  } else if ((pos = k.find_first_of("Pp")) != std::string::npos) {
    pm = true;
    k.erase(pos);
  }
  // An M still present means placeholder letters such as "hh:mm", which hold no time. This is the
  // only failure that rewrites text: it becomes blankText, which validate relies on to reset the
  // field.
  if (k.find_first_of("Mm") != std::string::npos) k.clear();
  if (k.empty()) {
    text = blankText;
    return fail("Invalid time field.");
  }
  // Parts that were not typed stay zero, so "9" means 9:00:00.
  std::string h = "0", m = "0", s = "0";
  const int colons = static_cast<int>(std::count(k.begin(), k.end(), ':'));
  const int len = static_cast<int>(k.size());
  if (colons > 2) return fail("Invalid time field.");
  if (colons == 2) {
    const auto parts = splitColons(k);
    h = parts[0], m = parts[1], s = parts[2];
  } else if (colons == 1) {
    const int at = static_cast<int>(k.find(':'));
    if (len > 7) return fail("Invalid time field.");
    // With one colon the length and its position tell the layout. Four or five characters are
    // hours and minutes, as in "9:30"; a longer part with a colon elsewhere, as in "123:4", is
    // refused by the size check below.
    if (len == 4 || len == 5) {
      const auto parts = splitColons(k);
      h = parts[0], m = parts[1];
    } else if ((len == 6 && at == 1) || (len == 7 && at == 2)) {
      // The colon follows the hours and the seconds are run on: "9:3015" is 9, 30, 15.
      h = k.substr(0, size_t(at));
      m = k.substr(size_t(len - 4), 2);
      s = k.substr(size_t(len - 2));
    } else if ((len == 6 && at == 3) || (len == 7 && at == 4)) {
      // The colon precedes the seconds and the hours and minutes are run together: "930:15" is 9,
      // 30, 15.
      h = k.substr(0, size_t(len - 5));
      m = k.substr(size_t(at - 2), 2);
      s = k.substr(size_t(at + 1));
    } else {
      return fail("Invalid time field.");
    }
  } else {
    // Without colons the digits are split from the right in pairs once there are three or more:
    // "930" is 9:30 and "93015" is 9:30:15.
    switch (len) {
      case 1: case 2: h = k; break;
      case 3: h = k.substr(0, 1), m = k.substr(1, 2); break;
      case 4: h = k.substr(0, 2), m = k.substr(2, 2); break;
      case 5: h = k.substr(0, 1), m = k.substr(1, 2), s = k.substr(3, 2); break;
      case 6: h = k.substr(0, 2), m = k.substr(2, 2), s = k.substr(4, 2); break;
      default: return fail("Invalid time field.");
    }
  }
  if (colons > 0) {
    for (const std::string* part : {&h, &m, &s})
      if (part->empty() || part->size() > 2) return fail("Invalid time field.");
  }
  int hh = std::atoi(h.c_str());
  const int mm = std::atoi(m.c_str()), ss = std::atoi(s.c_str());
  // Seconds are checked even when they are not shown, so "9:30:75" fails in either mode.
  if (hh < 0 || hh > 23) return fail("Invalid hour specified.");
  if (mm < 0 || mm > 59) return fail("Invalid minute specified.");
  if (ss < 0 || ss > 59) return fail("Invalid second specified.");
  // Hour 0 is AM and hours from 13 are PM whatever suffix was typed. Otherwise a suffix decides,
  // and without one 7 to 11 are taken as morning and the rest as afternoon: "730" gives "07:30
  // AM", "630" gives "06:30 PM".
  if (twelveHour) {
    bool isPm;
    if (hh == 0) {
      hh = 12;
      isPm = false;
    } else if (hh >= 13) {
      hh -= 12;
      isPm = true;
    } else if (am || pm) {
      isPm = pm;
    } else {
      isPm = !(hh >= 7 && hh <= 11);
    }
    text = showSeconds ? fmt("%.02d:%.02d:%.02d %s", hh, mm, ss, isPm ? "PM" : "AM")
                       : fmt("%.02d:%.02d %s", hh, mm, isPm ? "PM" : "AM");
  } else {
    // In 24-hour form the suffix is folded into the hour: "9pm" becomes "21:00" and "12am" becomes
    // "00:00".
    if (am && hh == 12) hh = 0;
    if (pm && hh >= 1 && hh <= 11) hh += 12;
    text = showSeconds ? fmt("%.02d:%02d:%.02d", hh, mm, ss) : fmt("%.02d:%.02d", hh, mm);
  }
  return 1;
}

bool TimeEditEngine::isValid(const std::string* textIn) const {
  const std::string t = textIn != nullptr ? *textIn : getTextValue();
  if (t.empty()) return allowBlank;
  // The exact length is checked first because the fixed indexes below depend on it: "hh:mm:ss AM"
  // has 11 characters, "hh:mm" has 5.
  const size_t want = twelveHour ? (showSeconds ? 11 : 8) : (showSeconds ? 8 : 5);
  if (t.size() != want) return false;
  if (t[2] != ':') return false;
  const int64_t hours = digitsValue(t.substr(0, 2), 2);
  const int64_t mins = digitsValue(t.substr(3, 2), 2);
  if (mins < 0 || mins > 59) return false;
  if (showSeconds) {
    if (t[5] != ':') return false;
    const int64_t secs = digitsValue(t.substr(6, 2), 2);
    if (secs < 0 || secs > 59) return false;
  }
  if (twelveHour) {
    const size_t at = showSeconds ? 9 : 6;
    if ((t[at] != 'A' && t[at] != 'P') || t[at + 1] != 'M' || t[at - 1] != ' ') return false;
    return hours >= 1 && hours <= 12;
  }
  return hours >= 0 && hours <= 23;
}

int TimeEditEngine::validateString(std::string& text, std::string* message, bool rewrite) const {
  // Rewriting accepts whatever formatString can read, such as "930"; without it the text must
  // already be in normal form.
  if (rewrite) return formatString(text, message);
  if (isValid(&text)) return 1;
  if (message) *message = "Invalid time field";
  return 0;
}

int TimeEditEngine::validate(std::string* message, bool rewrite) {
  // A field showing its blank text is read as "", so when blanks are allowed it is emptied here.
  // Nothing is posted; that is left to the caller.
  std::string t = getTextValue();
  const int r = validateString(t, message, rewrite);
  // A text without any time ("PM") goes back to the blank text.
  if ((r == 1 || t == blankText) && rewrite && t != text_) {
    lastText = t;
    rawSetText(t);
  }
  return r;
}

void TimeEditEngine::put(const std::string& text, int caret) {
  lastText = text;
  rawSetText(text);
  setSel(caret, caret);
}

void TimeEditEngine::setCurrentTime() {
  SystemTime now;
  VRGetLocalTime(&now);
  const int32_t ms = now.wHour * 3600000 + now.wMinute * 60000 + (showSeconds ? now.wSecond * 1000 : 0);
  lastText = formatTime(ms);
  rawSetText(lastText);
}

void TimeEditEngine::step(int c) {
  // The caret is saved first, since validating or filling in the current time may rewrite the
  // text, and is put back at the end.
  const int s = selStart_;
  std::string msg;
  // A blank or unreadable field starts from the current time, so the first '+' gives one minute
  // from now.
  if (validate(&msg, true) != 1 || getTextValue().empty()) setCurrentTime();
  int32_t ms = timeValue(text_);
  if (ms < 0) ms = 0;
  int32_t delta = 0;
  switch (c) {
    case '+': delta = 60000; break;
    case '-': delta = -60000; break;
    case '>': delta = 3600000; break;
    case '<': delta = -3600000; break;
    case '.': delta = showSeconds ? 1000 : 0; break;
    case ',': delta = showSeconds ? -1000 : 0; break;
    default: break;
  }
  ms += delta;
  // Times wrap at midnight: one minute before 12:00 AM is 86340000 ms, 11:59 PM. One correction is
  // enough because a step is at most an hour.
  if (ms < 0) ms += 86400000;
  if (ms >= 86400000) ms -= 86400000;
  put(formatTime(ms), s);
}

void TimeEditEngine::processChar(int c, bool forward) {
  if (processCommonChar(c, forward)) return;
  std::string t = text_;
  const int s = selStart_, e = selEnd_;
  if (c == 'T' || c == 't') {
    setCurrentTime();
    postChanged();
    return;
  }
  if (c == ':' || c == ' ') {
    // After a digit the caret already jumps over a separator, so in "12:30" a ':' typed after the
    // "12" finds one behind the caret and is dropped. At a separator the caret steps over it;
    // elsewhere one is inserted.
    if (s == 0 || t[size_t(s - 1)] == char(c)) return;
    if (s < static_cast<int>(t.size()) && t[size_t(s)] == char(c)) {
      setSel(s + 1, s + 1);
    } else {
      t.insert(size_t(s), 1, char(c));
      put(t, s + 1);
    }
    postChanged();
    return;
  }
  // The last index of a full text in each form, for example 7 for "hh:mm AM"; typing beyond it is
  // ignored, so the text cannot grow at its end.
  const int last = twelveHour ? (showSeconds ? 10 : 7) : (showSeconds ? 7 : 4);
  if (s > last) return;
  if (s == e) {
    if (s < static_cast<int>(t.size()))
      t[size_t(s)] = char(c);
    else
      t += char(c);
  } else {
    t.replace(size_t(s), size_t(e - s), 1, char(c));
  }
  int caret = s + 1;
  if (caret < static_cast<int>(t.size()) && (t[size_t(caret)] == ':' || t[size_t(caret)] == ' ')) ++caret;
  put(t, caret);
  postChanged();
}

KeyResult TimeEditEngine::onChar(int c) {
  // The range test comes before char(c), so no wide code can pass as an allowed one; refused codes
  // from 32 up beep, other control codes go to the caller.
  if (c == VK_BACK || (c >= 32 && c <= 126 && allowedChars.find(char(c)) != std::string::npos)) {
    processChar(c, false);
    return KeyResult::Handled;
  }
  if (c >= 32) {
    beep();
    return KeyResult::Handled;
  }
  return KeyResult::Default;
}

KeyResult TimeEditEngine::onKeyDown(int vk, uint32_t mods) {
  if (vk == VK_DELETE && !(mods & (KEY_CTRL | KEY_SHIFT))) {
    // Delete shares the Backspace path; forward makes it take the character after the caret.
    processChar(VK_BACK, true);
    return KeyResult::Handled;
  }
  return KeyResult::Default;
}

// ---- duration ----

TimeSpanEditEngine::TimeSpanEditEngine() {
  allowedChars = "0123456789+-<>,.Cc:dhmsDHMS";
  blankText = "0:00";
}

std::string TimeSpanEditEngine::getTextValue() const {
  // As "0:00" is the blank text, a zero duration shown that way also reads as no value.
  if (noSpaces(text_).empty() || text_ == blankText) return std::string();
  return text_;
}

int64_t TimeSpanEditEngine::str_to_timeSpan(const std::string& text) {
  const auto parts = splitColons(text);
  int64_t v[3] = {0, 0, 0};
  // Parts count from the hours, so "1:30" is 5400 seconds and a lone "45" is 45 hours; missing
  // parts are 0.
  for (size_t i = 0; i < parts.size() && i < 3; ++i) v[i] = std::atoll(parts[i].c_str());
  return v[0] * 3600 + v[1] * 60 + v[2];
}

int TimeSpanEditEngine::formatString(std::string& text, std::string* message) const {
  auto fail = [&](const char* m) {
    if (message) *message = m;
    return 0;
  };
  std::string k = noSpaces(text);
  if (k.empty()) {
    if (allowBlank) {
      text.clear();
      return 1;
    }
    return fail("Blank time span field not allowed.");
  }
  // 64-bit parts: days of any size times 24 must not wrap before the range
  // check, and a negative part is no duration.
  int64_t days = 0, hours = 0, mins = 0, secs = 0;
  auto num = [](const std::string& s) {
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      // Further digits are skipped once the value reaches twelve digits, which keeps the later
      // multiplication by 24 far from overflow.
      if (v < 100000000000LL) v = v * 10 + (*p - '0');
      ++p;
    }
    return neg ? -v : v;
  };
  // A colon, or no unit letter at all, means parts by position, so "90" is 90 hours. Otherwise
  // each number belongs to the letter after it: "1d 2h" gives "26:00", and a repeated unit
  // replaces the earlier number.
  if (k.find(':') != std::string::npos || k.find_first_of("dhmsDHMS") == std::string::npos) {
    const auto parts = splitColons(k);
    hours = num(parts[0]);
    if (parts.size() >= 2) mins = num(parts[1]);
    if (parts.size() >= 3) secs = num(parts[2]);
  } else {
    size_t at;
    while ((at = k.find_first_of("dhmsDHMS")) != std::string::npos) {
      const int64_t n = num(k.substr(0, at));
      switch (std::tolower(static_cast<unsigned char>(k[at]))) {
        case 'd': days = n; break;
        case 'h': hours = n; break;
        case 'm': mins = n; break;
        default: secs = n; break;
      }
      k.erase(0, at + 1);
    }
  }
  if (days < 0 || hours < 0 || mins < 0 || secs < 0) return fail("Invalid time span field");
  // Seconds carry before minutes because they may push the minutes past 59: "0:59:60" becomes one
  // hour. The limit is tested only after the carries and the days are in the hours.
  if (secs > 59) mins += secs / 60, secs %= 60;
  if (mins > 59) hours += mins / 60, mins %= 60;
  hours += days * 24;
  if (hours > kMaxHours) return fail("Invalid time span field");
  text = showSeconds ? fmt("%lld:%.02lld:%.02lld", static_cast<long long>(hours),
                           static_cast<long long>(mins), static_cast<long long>(secs))
                     : fmt("%lld:%.02lld", static_cast<long long>(hours), static_cast<long long>(mins));
  return 1;
}

bool TimeSpanEditEngine::isValid(const std::string* textIn) const {
  const std::string t = textIn != nullptr ? *textIn : getTextValue();
  if (t.empty()) return allowBlank;
  const size_t first = t.find(':'), last = t.rfind(':');
  if (first == std::string::npos) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != first && i != last && !(t[i] >= '0' && t[i] <= '9')) return false;
  const int len = static_cast<int>(t.size());
  if (showSeconds) {
    // Twelve characters are six hour digits plus ":mm:ss"; without seconds the limit is nine.
    // Fixing the first and last colon leaves any further colon to fail the digit test above.
    if (len > 12 || first == last || int(last) != len - 3 || int(first) != len - 6) return false;
  } else {
    if (len > 9 || first != last || int(first) != len - 3) return false;
  }
  const int64_t h = digitsValue(t.substr(0, first), 6);
  const int64_t m = digitsValue(t.substr(first + 1, 2), 2);
  const int64_t s = showSeconds ? digitsValue(t.substr(last + 1, 2), 2) : 0;
  return h >= 0 && h <= kMaxHours && m >= 0 && m <= 59 && s >= 0 && s <= 59;
}

int TimeSpanEditEngine::validateString(std::string& text, std::string* message, bool rewrite) const {
  if (rewrite) return formatString(text, message);
  if (isValid(&text)) return 1;
  if (message) *message = "Invalid time span field";
  return 0;
}

int TimeSpanEditEngine::validate(std::string* message, bool rewrite) {
  std::string t = getTextValue();
  const int r = validateString(t, message, rewrite);
  if (r == 1 && rewrite && t != text_) {
    lastText = t;
    rawSetText(t);
  }
  return r;
}

void TimeSpanEditEngine::put(const std::string& text, int caret) {
  lastText = text;
  rawSetText(text);
  setSel(caret, caret);
}

void TimeSpanEditEngine::step(int c) {
  const int s = selStart_;
  std::string msg;
  // A text that cannot be read counts as zero here, not as the current time.
  std::string t = validate(&msg, true) == 1 ? text_ : blankText;
  int64_t secs = str_to_timeSpan(t);
  switch (c) {
    case '+': secs += 60; break;
    case '-': secs -= 60; break;
    case '>': secs += 3600; break;
    case '<': secs -= 3600; break;
    case '.': if (showSeconds) secs += 1; break;
    case ',': if (showSeconds) secs -= 1; break;
    default: break;
  }
  // A duration stops at its limits instead of wrapping: '<' on "0:30" gives -1800 seconds and so
  // "0:00".
  secs = std::clamp<int64_t>(secs, 0, kMaxSeconds);
  const long long h = secs / 3600, m = (secs / 60) % 60, sec = secs % 60;
  put(showSeconds ? fmt("%lld:%02lld:%02lld", h, m, sec) : fmt("%lld:%02lld", h, m), s);
}

void TimeSpanEditEngine::processChar(int c, bool forward) {
  if (processCommonChar(c, forward)) return;
  std::string t = text_;
  const int s = selStart_, e = selEnd_;
  // Insert mode adds at the caret and a selection is replaced in either mode; otherwise the
  // character under the caret is overwritten. Colons and unit letters are ordinary characters here
  // and are sorted out by formatString.
  if (insertToggled || s != e) {
    t.replace(size_t(s), size_t(e - s), 1, char(c));
  } else if (s < static_cast<int>(t.size())) {
    t[size_t(s)] = char(c);
  } else {
    t += char(c);
  }
  put(t, s + 1);
  postChanged();
}

KeyResult TimeSpanEditEngine::onChar(int c) {
  if (c == VK_BACK || (c >= 32 && c <= 126 && allowedChars.find(char(c)) != std::string::npos)) {
    processChar(c, false);
    return KeyResult::Handled;
  }
  if (c >= 32) {
    beep();
    return KeyResult::Handled;
  }
  return KeyResult::Default;
}

KeyResult TimeSpanEditEngine::onKeyDown(int vk, uint32_t mods) {
  if (vk == VK_DELETE && !(mods & (KEY_CTRL | KEY_SHIFT))) {
    processChar(VK_BACK, true);
    return KeyResult::Handled;
  }
  // Only a plain Insert toggles the mode, and the key still goes on to the caller.
  if (vk == VK_INSERT && mods == 0) insertToggled = !insertToggled;
  return KeyResult::Default;
}

}  // namespace vr
