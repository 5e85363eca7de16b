/*
 * Runs a date field whose text is the working copy: typed keys edit it in place, and validate
 * reads it, fills missing parts from today and rewrites it in full. onKeyDown turns arrow and page
 * keys into quick keys, while onChar sends an allowed character either to the quick keys or to the
 * digit editor. Day steps and the calculator validate first, then pass their new day number to
 * writeDate, which keeps text, dateValue and weekday label in step.
 */
#include "ui/controls/ctlcore/vrdateedit.h"

#include <cstdlib>
#include <cstring>

#include "core/vrdate.h"
#include "core/vrstring.h"
#include "platform/vrui.h"
#include "ui/controls/ctlcore/vrdatelookups.h"

namespace vr {

// Each quickKey is a case of processQuickKey; ';' and 'l' are the month steps that onKeyDown also
// sends for Page Down and Page Up.
const DateMenuItem kDateMenu[7] = {
    {33022, "&Tempolink Calculator\tQ", 'M'}, {33023, "&Previous Day\t< or Dn", '<'},
    {33024, "&Next Day\t> or Up", '>'},       {33230, "Previous Month\tPg Dn", ';'},
    {33231, "Next Month\tPg Up", 'l'},        {33025, "&Clear Date\tC", 'C'},
    {33026, "Current &Date\tT or D", 'D'},
};

namespace {
int32_t today() {
  DateObject d;
  d.setToCurrent();
  return d.value();
}
// validate cuts month, day and year out of this text at offsets 0, 3 and 6, so the parts must keep
// their fixed widths.
std::string dateText(int32_t date) {
  DateObject d;
  d.setValue(date);
  return d.getDateStr4();
}
// Callers take 0 to mean that the text holds no date.
int32_t readDate(const std::string& text) {
  DateObject d;
  return d.dateStrToNum(text.c_str());
}
// Month lengths for splitting digit strings: no leap-year test.
int splitDaysInMonth(int month) {
  if (month == 2) return 29;
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  // Month 0, from an empty or placeholder month, also ends here and allows days up to 31.
  return 31;
}
}  // namespace

DateEditEngine::DateEditEngine() {
  // quickKeys has to be filled before allowedChars, which includes it: onChar tests allowedChars
  // first, so a quick key absent there would only beep.
  quickKeys = "+,<.>;lCcDdTtMmQq";
  allowedChars = "0123456789/-" + quickKeys;
  rawSetText(blankText);
  lastText = blankText;
}

int32_t DateEditEngine::getDateObj() const { return readDate(text_); }

void DateEditEngine::setDowText(int32_t date) {
  if (!weekdayLabel) return;
  if (date < 1) {
    weekdayLabel("");
    return;
  }
  char name[16];
  DateObject d(date);
  weekdayLabel(dayName(d.dayOfWeek(), name, false));
}

// Date 0 writes the blank text. dateValue is read back from the text just written, so the two
// agree.
void DateEditEngine::writeDate(int32_t date) {
  const std::string t = date == 0 ? blankText : dateText(date);
  rawSetText(t);
  dateValue = readDate(t);
  setDowText(dateValue);
  lastText = t;
}

void DateEditEngine::setValue(int32_t date) { writeDate(date); }

void DateEditEngine::message(const std::string& text) {
  if (showMessage) {
    showMessage(text);
    return;
  }
  MessageBoxRequest r;
  r.text = text;
  r.style = MB_ICONEXCLAMATION;
  ui().messageBox(r);
}

// On success the text is rewritten in full. On a refusal it stays as typed, though dateValue may
// already hold the parsed value, even one out of range. An accepted blank leaves dateValue alone.
bool DateEditEngine::validate(std::string* msg) {
  std::string t = text_;
  stripCharsFromOutside(t, separators);
  if (t == blankText || t.empty()) {
    if (allowBlank) return true;
    if (msg) *msg = "Blank date is not allowed.";
    return false;
  }
  std::string m, d, y;
  auto hasSep = [&](const std::string& s) { return s.find_first_of(separators) != std::string::npos; };
  // One or two characters are a day alone: "15" becomes the 15th of the current month and year.
  if (t.size() < 3) {
    d = t;
  } else {
    size_t used = 0;
    // An odd count of bare digits means a one-digit month: "31524" splits into 3, 15 and 24.
    if ((t.size() == 3 || t.size() == 5 || t.size() == 7) && !hasSep(t)) {
      m = t.substr(0, 1);
      stripCharsFromOutside(m, "m");
      used = 1;
    } else {
      m = t.substr(0, 2);
      // A leftover placeholder becomes empty here and is later filled from today, so "mm/15/yyyy"
      // needs only its day typed.
      stripCharsFromOutside(m, "m");
      // A month above 12 gives its second digit back, and the day below does the same when it
      // exceeds the month's length: "1324" splits into 1, 3 and 24.
      if (std::atoi(m.c_str()) > 12 || isSep(t[1])) {
        m = t.substr(0, 1);
        used = 1;
      } else {
        used = 2;
      }
    }
    std::string rest = t.substr(used);
    stripCharsFromOutside(rest, separators);
    used = 0;
    if (!rest.empty()) {
      if (rest.size() == 1 || isSep(rest[1])) {
        d = rest.substr(0, 1);
        used = 1;
      } else {
        d = rest.substr(0, 2);
        stripCharsFromOutside(d, "d");
        if (std::atoi(d.c_str()) > splitDaysInMonth(std::atoi(m.c_str()))) {
          d = rest.substr(0, 1);
          used = 1;
        } else {
          used = 2;
        }
      }
    }
    rest = rest.substr(used);
    stripCharsFromOutside(rest, separators);
    if (!rest.empty()) {
      y = rest;
      stripCharsFromOutside(y, "y");
    }
  }
  const std::string now = dateText(today());
  if (m.empty()) m = now.substr(0, 2);
  if (d.empty()) d = now.substr(3, 2);
  if (y.empty()) y = now.substr(6, 4);
  const int32_t value = readDate(m + "/" + d + "/" + y);
  // The value is formatted and read again; one that does not come back as the same number is
  // refused.
  if (value == 0 || readDate(dateText(value)) != value) {
    dateValue = value;
    if (msg) *msg = "Invalid date.";
    return false;
  }
  dateValue = value;
  // A limit of 0 is no limit; the message names the end of the date range.
  const int32_t lo = minDate > 0 ? minDate : kFirstDate;
  const int32_t hi = maxDate > 0 ? maxDate : kLastDate;
  if (value < lo || value > hi) {
    if (msg)
      *msg = fmt("Date must be in the range of %s through %s.", dateText(lo).c_str(),
                 dateText(hi).c_str());
    return false;
  }
  writeDate(value);
  if (msg) msg->clear();
  return true;
}

// Edits the text by one character; false tells onChar to beep. Shorter text takes insert typing
// through defaultChar, full text is overwritten. A read-only field swallows the key silently.
bool DateEditEngine::processNumKey(int c) {
  if (readOnly_) return true;
  const std::string before = text_;
  std::string& t = text_;
  int p1 = -1, p2 = -1, n = 0;
  for (int i = 0; i < static_cast<int>(t.size()) && n < 2; ++i) {
    if (isSep(t[size_t(i)])) {
      (n == 0 ? p1 : p2) = i;
      ++n;
    }
  }
  // Eight digits plus the separators found: 10 for "03/15/2024", 8 for "03152024".
  const int full = 8 + n;
  // With the whole placeholder selected, the typed character replaces it instead of mixing with
  // it.
  if (t == blankText && !(selStart_ == 0 && selEnd_ == 10)) setSel(0, 10);
  int s = selStart_, e = selEnd_;
  const int l = static_cast<int>(t.size());
  bool selSep = false, selDigit = false;
  for (int i = s; i < e; ++i) {
    if (isSep(t[size_t(i)])) selSep = true;
    if (t[size_t(i)] >= '0' && t[size_t(i)] <= '9') selDigit = true;
  }
  const bool isBlank = t == blankText;
  auto finish = [&] {
    // A caret before a slash becomes a selection of that slash: the next digit skips it, and a
    // typed slash replaces it.
    if (selStart_ == selEnd_ && text_.size() == 10 && selStart_ < 10 && text_[size_t(selStart_)] == '/')
      setSel(selStart_, selStart_ + 1);
    if (text_ != before) postChanged();
    return true;
  };
  if (c == VK_BACK) {
    // Collapsing a selected slash to a caret makes Backspace take the digit before it and spares
    // the slash.
    if (p1 == 2 && p2 == 5 && l == 10 && e - s == 1 && isSep(t[size_t(s)])) setSel(s, s);
    defaultChar(VK_BACK);
    if (text_ != before) postChanged();
    return true;
  }
  // '-' is left out of quickKeys because it is also a separator. In a full date it steps back,
  // unless the selection covers a slash but not the whole text.
  if (c == '-' && l == 10 && !isBlank && n == 2 && ((s == 0 && e == 10) || !selSep)) {
    processQuickKey('-');
    return true;
  }
  if (c < 0x80 && isSep(char(c))) {
    // There is no room for another separator, so the key may only step over a slash at the caret.
    if ((l >= 10 || n == 2) && !selSep) {
      if (!(s < l && t[size_t(s)] == '/' && n == 2)) return false;
      // Nine characters can lack one leading zero, which is added as the caret leaves that part:
      // "3/15/2024" with the caret at 1 becomes "03/15/2024" with the caret at 3.
      if (l == 9) {
        if (p1 == 1 && p2 == 4 && s == 1) {
          t.insert(0, 1, '0');
          ++s;
        } else if (p1 == 2 && p2 == 4 && s == 4) {
          t.insert(3, 1, '0');
          ++s;
        }
      }
      setSel(s + 1, s + 1);
      if (text_ != before) postChanged();
      return true;
    }
    defaultChar(c);
    // Other code here compares with '/' alone, so every separator is brought to that form.
    if (c != '/') {
      const int ss = selStart_, se = selEnd_;
      for (char& ch : t)
        if (isSep(ch)) ch = '/';
      setSel(ss, se);
    }
    return finish();
  }
  if (l >= full && !isBlank) {
    if (selDigit) {
      // No month starts with a digit above 1 and no day with one above 3, so a zero goes in front:
      // '3' typed over a selected "12" gives "03".
      if (s == 0 && e == 2 && p1 == 2 && c > '1') {
        t[0] = '0';
        s = 1;
      } else if (s == 3 && e == 5 && p1 == 2 && p2 == 5 && c > '3') {
        t[3] = '0';
        s = 4;
        e = 5;
      }
    } else {
      // Without a selected digit, the character at the caret is overwritten. In "12/05/2024" with
      // the caret at 2, '4' zeroes index 3 and replaces index 4, giving "12/04/2024"; '1' just
      // skips the slash and replaces index 3.
      e = s + 1;
      if (s == 0 && p1 == 2 && c > '1') {
        t[0] = '0';
        s = 1;
        e = 2;
      } else if ((s == 2 || s == 3) && p1 == 2 && p2 == 5 && c > '3') {
        t[3] = '0';
        s = 4;
        e = 5;
      }
      while (s < l && isSep(t[size_t(s)])) {
        ++s;
        ++e;
      }
      // Behind the last digit there is nothing to overwrite, so the key is refused.
      if (s >= full || e > full) {
        text_ = before;
        return false;
      }
    }
    setSel(s, e);
    defaultChar(c);
    return finish();
  }
  defaultChar(c);
  return finish();
}

void DateEditEngine::processQuickKey(int k) {
  if (readOnly_) return;
  const std::string before = text_;
  // Read before validate runs, because validate may rewrite the text and shift the positions; p1,
  // p2 and l describe this same earlier text.
  const int oldS = selStart_, oldE = selEnd_;
  int p1 = -1, p2 = -1, n = 0;
  for (int i = 0; i < static_cast<int>(before.size()) && n < 2; ++i) {
    if (isSep(before[size_t(i)])) {
      (n == 0 ? p1 : p2) = i;
      ++n;
    }
  }
  const int l = static_cast<int>(before.size());
  auto validated = [&]() -> bool {
    std::string msg;
    if (!validate(&msg)) {
      message(msg);
      return false;
    }
    return true;
  };
  // dateValue can be stale beside an accepted blank, so the text is tested too and a blank field
  // starts from today.
  auto startDate = [&] { return dateValue >= 1 && text_ != blankText ? dateValue : today(); };
  const int32_t lo = minDate > 0 ? minDate : kFirstDate;
  const int32_t hi = maxDate > 0 ? maxDate : kLastDate;
  int32_t date = 0;
  int selFrom = -1, selTo = -1;  // the part to select afterwards; -1: caret at oldS
  enum { kDay, kMonth, kYear } unit = kDay;
  int step = 0;
  switch (k) {
    case '+':
    case '-': {
      // The selection must match a part exactly, else the day is stepped. In "3/5/2024" with 0 to
      // 1 selected the month steps, and 0 to 2 is selected afterwards because writeDate pads the
      // month.
      if (oldS == 0 && oldE == p1 && p1 > 0) {
        unit = kMonth;
        selFrom = 0, selTo = 2;
      } else if (p2 >= 0 && oldS == p2 + 1 && oldE == l) {
        unit = kYear;
        selFrom = 6, selTo = 10;
      } else if (p1 >= 0 && oldS == p1 + 1 && (oldE == (p2 >= 0 ? p2 : l)) && oldE > oldS) {
        selFrom = 3, selTo = 5;
      }
      if (!validated()) return;
      date = startDate();
      step = k == '+' ? 1 : -1;
      break;
    }
    case ',':
    case '<':
    case '.':
    case '>':
      if (!validated()) return;
      date = startDate();
      step = (k == '.' || k == '>') ? 1 : -1;
      break;
    case ';':
    case 'l': {
      // The month keys do not validate: unreadable text starts from today without a message.
      const int32_t v = readDate(text_);
      date = v >= 1 ? v : today();
      unit = kMonth;
      step = k == 'l' ? 1 : -1;
      break;
    }
    case 'C':
    case 'c':
      if (!allowBlank) return;
      rawSetText(blankText);
      lastText = blankText;
      dateValue = 0;
      setDowText(0);
      setSel(0, -1);
      postChanged();
      return;
    case 'D':
    case 'd':
    case 'T':
    case 't':
      date = today();
      break;
    case 'M':
    case 'm':
    case 'Q':
    case 'q': {
      if (!validated()) return;
      DateLookups* lookups = dateLookups();
      if (lookups == nullptr) {
        beep();
        return;
      }
      const std::optional<int32_t> got = lookups->runCalculator(startDate());
      if (!got) return;
      date = *got;
      break;
    }
    default:
      return;
  }
  if (step != 0) {
    // A step back only while after the lower limit, forward only while
    // before the upper one.
    if ((step < 0 && date <= lo) || (step > 0 && date >= hi)) step = 0;
  }
  if (step != 0) {
    DateObject d(date);
    if (unit == kDay)
      d.setValue(date + step);
    else if (unit == kMonth)
      d.adjustMonth(step);
    else
      d.adjustYear(step);
    // A step that leaves the dates with a text form is refused.
    if (d.value() < kFirstDate || d.value() > kLastDate || readDate(dateText(d.value())) != d.value()) {
      beep();
      return;
    }
    date = d.value();
  }
  // A step stopped at a limit arrives here too and writes its starting date again.
  writeDate(date);
  if (selFrom >= 0)
    setSel(selFrom, selTo);
  else
    setSel(oldS, oldS);
  postChanged();
}

// Quick keys come before typing, so letters such as 'd' and 'm' act as commands and are not
// inserted. Control characters other than Backspace are left to the default handling.
KeyResult DateEditEngine::onChar(int c) {
  if (c > 126) {
    beep();
    return KeyResult::Handled;
  }
  if (c == VK_BACK || (c >= 32 && allowedChars.find(char(c)) != std::string::npos)) {
    if (c != VK_BACK && quickKeys.find(char(c)) != std::string::npos)
      processQuickKey(c);
    else if (!processNumKey(c))
      beep();
    return KeyResult::Handled;
  }
  if (c >= 32) {
    beep();
    return KeyResult::Handled;
  }
  return KeyResult::Default;
}

KeyResult DateEditEngine::onKeyDown(int vk, uint32_t mods) {
  if (mods & KEY_ALT) {
    if ((vk == VK_DOWN || vk == VK_UP) && lookupClick) {
      lookupClick();
      return KeyResult::Handled;
    }
    return KeyResult::Default;
  }
  switch (vk) {
    case VK_DOWN: processQuickKey('<'); return KeyResult::Handled;
    case VK_UP: processQuickKey('>'); return KeyResult::Handled;
    case VK_PRIOR: processQuickKey('l'); return KeyResult::Handled;
    case VK_NEXT: processQuickKey(';'); return KeyResult::Handled;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END:
      // On the blank text the caret keys are swallowed, so the caret cannot move into the
      // placeholder.
      return text_ == blankText ? KeyResult::Handled : KeyResult::Default;
    default:
      return KeyResult::Default;
  }
}

// A plain click in a full, readable date selects the part under the caret, ready for '+' or '-' to
// step it. A click in the part already selected leaves the caret, so single digits can be edited.
void DateEditEngine::afterClick(int prevStart, int prevEnd) {
  if (text_ == blankText) {
    setSel(0, -1);
    return;
  }
  if (selStart_ != selEnd_ || text_.size() != 10 || getDateObj() == 0) return;
  const int c = selStart_;
  int a = 6, b = 10;
  if (c <= 2)
    a = 0, b = 2;
  else if (c <= 5)
    a = 3, b = 5;
  if (prevStart == a && prevEnd == b) return;
  setSel(a, b);
}

bool DateEditEngine::onSetFocus() {
  // advanceAfterPick works once: it is cleared here so that the next focus stays in the field.
  if (advanceAfterPick && tabAfterPick) {
    advanceAfterPick = false;
    return true;
  }
  if (text_ == blankText) setSel(0, -1);
  return false;
}

// A good short form is completed on leaving; a refused text stays as typed.
void DateEditEngine::onKillFocus() { validate(nullptr); }

}  // namespace vr
