/*
 * Keeps a number as formatted text and edits it key by key, with a small chained calculator on
 * top. onChar and onKeyDown sort the keys; processChar edits a copy of the text and commits it
 * through applyText, which saves the undo text, reformats, places the caret and posts the change.
 * Text set through setWindowText passes through reformatNumString and is remembered in lastText,
 * which paste falls back on. NumCalcCore runs a second engine as its entry line and hands the
 * total to the source field through setValueValidate.
 */
#include "ui/controls/ctlcore/vrnumedit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/vrstring.h"

namespace vr {

namespace {
int countCommas(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), ',')); }
std::string fixed(double v, int decimals) { return fmt("%0.*f", decimals, v); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

// Drops everything up to the last "$", then commas and spaces: "$1,234.50" gives "1234.50". A
// point before a "$", or more than one point, makes the result "0".
std::string NumEditEngine::getRawText(const std::string& textIn) {
  std::string text = textIn;
  for (size_t dollar; (dollar = text.find('$')) != std::string::npos;) {
    const size_t point = text.find('.');
    if (point != std::string::npos && point < dollar) return "0";
    text.erase(0, dollar + 1);
  }
  if (std::count(text.begin(), text.end(), '.') > 1) return "0";
  std::string out;
  for (char c : text)
    if (c != ',' && c != ' ') out += c;
  return out;
}

std::string NumEditEngine::reformatNumString(const std::string& text) const {
  std::string s = getRawText(text);
  bool negative = false;
  // The sign is set aside so that the comma positions count digits only; it goes back on at the
  // end.
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.erase(0, 1);
  }
  // With allowBlank an empty text stays empty, and a lone "-" stays "-". Otherwise atof reads the
  // empty text as 0 and it becomes a formatted zero.
  if (!(allowBlank && s.empty())) {
    s = fixed(std::atof(s.c_str()), decimals);
    if (useSeparators) {
      auto pointPos = [&] {
        const size_t p = s.find('.');
        return static_cast<int>(p == std::string::npos || decimals == 0 ? s.size() : p);
      };
      // Each limit allows for the commas already inserted. For "1234567" the point position is 7,
      // so a comma goes in at 4; it is then 8, so one goes in at 1, giving "1,234,567"; 9 is below
      // 12, so no more follow.
      for (int limit : {4, 8, 12, 16}) {
        const int p = pointPos();
        if (p >= limit) s.insert(size_t(p - (limit - 1)), 1, ',');
      }
    }
  }
  if (negative) s.insert(0, 1, '-');
  return s;
}

void NumEditEngine::setWindowText(const std::string& textIn) {
  size_t b = 0;
  while (b < textIn.size() && std::strchr(" \t\r\n", textIn[b]) != nullptr) ++b;
  lastText = reformatNumString(textIn.substr(b));
  rawSetText(lastText);
}

std::string NumEditEngine::windowText() const { return displayMode ? text_ : getRawText(text_); }

void NumEditEngine::setLength(double length) {
  digits = static_cast<int32_t>(length);
  // The length packs two numbers: 8.2 means 8 digits and 2 decimals. Adding 0.5 before the cut
  // absorbs the binary error in 8.2 * 10. The text is then reformatted to the new number of
  // decimals.
  decimals = static_cast<int32_t>(length * 10 - digits * 10 + 0.5);
  setWindowText(getRawText(text_));
}

double NumEditEngine::getDblValue() const { return std::atof(getRawText(text_).c_str()); }
long NumEditEngine::getLongValue() const { return std::atol(getRawText(text_).c_str()); }

void NumEditEngine::setValue(double value) { setWindowText(fixed(value, decimals)); }

void NumEditEngine::applyText(const std::string& text, int caret) {
  // The undo text has to be saved before setWindowText overwrites text_, and the caret set after
  // it, because replacing the text moves the caret to 0.
  undoText_ = text_;
  setWindowText(text);
  setSel(caret, caret);
  postChanged();
}

// Stores the text only if it passes every check and returns whether it did. The message, if
// wanted, is empty on success. No change notice is posted and no undo text saved; paste does both
// itself.
bool NumEditEngine::setValueValidate(const std::string& text, std::string* message) {
  std::string msg;
  std::string w;
  bool negative = false;
  bool invalid = false;
  bool barredSign = false;
  bool point = false;
  for (char c : text) {
    // strchr also matches the terminator of the list, so a NUL in the text needs its own test.
    if (std::strchr("+-,.0123456789", c) == nullptr || c == '\0') {
      invalid = true;
      break;
    }
    if (c == '-') {
      if (allowNegative) {
        negative = true;
      } else {
        barredSign = true;
        msg = fmt("The number %s is not valid.\n(Negative numbers are not allowed in this field)",
                  reformatNumString(text).c_str());
      }
      // The sign is noted and left out of w, so its place does not matter: "5-" reads as -5 where
      // negatives are allowed. Scanning goes on after a barred sign, and an invalid character
      // found later replaces the message.
      continue;
    }
    if (c == '+') continue;
    if (c == '.') {
      if (point) {
        invalid = true;
        break;
      }
      point = true;
    }
    w += c;
  }
  bool ok = false;
  if (invalid) {
    msg = "An invalid character was found.";
  } else if (barredSign) {
    // A sign the field does not take refuses the number; dropping it would
    // turn -5 into 5 without the user seeing why.
  } else {
    std::string f = fixed(std::atof(getRawText(w).c_str()), decimals);
    // The length includes the point and the sign, so "-12.50" counts as 6 against digits.
    int len = static_cast<int>(f.size());
    if (negative) {
      ++len;
      f.insert(0, 1, '-');
    }
    // The limits are whole numbers, so the fraction is cut off first: 100.75 is compared as 100.
    const int whole = std::atoi(f.c_str());
    if ((checkMax && whole > maxValue) || (checkMin && whole < minValue)) {
      const std::string lo = checkMin ? reformatNumString(fmt("%d", minValue)) : "-";
      const std::string hi = checkMax ? reformatNumString(fmt("%d", maxValue)) : "-";
      msg = fmt("The number %s is not in the valid range.\n(Valid range is %s to %s)",
                reformatNumString(f).c_str(), lo.c_str(), hi.c_str());
    } else if (len > digits) {
      msg = fmt("The number %s is too long.\n(This field is limited to %d digits).", f.c_str(),
                digits);
    } else {
      setWindowText(reformatNumString(f));
      ok = true;
    }
  }
  if (message != nullptr) *message = msg;
  return ok;
}

KeyResult NumEditEngine::onChar(int c) {
  // A minus is an operator unless it could be a sign, that is, with the caret at the start of a
  // field that takes negatives.
  const bool minusIsOp = c == '-' && calculatorOn && (selStart_ != 0 || !allowNegative);
  // The c < 0x80 test matters for kNoByteChar: 0x100 converted to char is 0, which would match the
  // list's terminator. Operator keys are consumed even when no calculator opens.
  if (minusIsOp || (c < 0x80 && c != 0 && std::strchr("+*/=mM", c) != nullptr)) {
    if (calculatorOn && openCalculator) openCalculator((c == 'm' || c == 'M') ? '=' : char(c));
    return KeyResult::Handled;
  }
  if (c > 126) {
    beep();
    return KeyResult::Handled;
  }
  if (isDigit(c) || c == '.' || c == '<' || c == '>' || c == VK_BACK || (c == '-' && allowNegative)) {
    processChar(c, false);
    return KeyResult::Handled;
  }
  if (c >= 32) {
    beep();
    return KeyResult::Handled;
  }
  // Control characters other than Backspace, such as Tab or Return, are left to the default
  // handling.
  return KeyResult::Default;
}

KeyResult NumEditEngine::onKeyDown(int vk, uint32_t mods) {
  // Delete is run as a forward Backspace; Shift+Delete is left to the default handling.
  if (vk == VK_DELETE && !(mods & KEY_SHIFT)) {
    processChar(VK_BACK, true);
    return KeyResult::Handled;
  }
  return KeyResult::Default;
}

// Works on copies, s for the text and p for the caret, so a refused key leaves the field
// untouched. Only a change that passes the range test at the end reaches applyText.
void NumEditEngine::processChar(int c, bool forward) {
  if (readOnly_) {
    beep();
    return;
  }
  std::string s = text_;
  int p = selStart_;
  bool changed = false;
  if (selStart_ != selEnd_ && c != '<' && c != '>' && c != 'm' && c != 'M') {
    // Removing the selection can also remove commas, and the caret moves left by as many. With
    // "234" selected in "1,234.00", p is 2 and the remainder reformats to "1.00"; one comma is
    // gone, so p becomes 1.
    s.erase(size_t(selStart_), size_t(selEnd_ - selStart_));
    const int before = countCommas(s);
    s = reformatNumString(s);
    const int removed = before - countCommas(s);
    if (removed > 0) p = std::max(0, p - removed);
    changed = true;
    // Backspace has done its work by deleting the selection; clearing c stops it from taking one
    // more character.
    if (c == VK_BACK) c = 0;
  }
  const size_t dp = s.find('.');
  const int d = static_cast<int>(dp == std::string::npos ? s.size() : dp);
  const int len = static_cast<int>(s.size());
  if (c == '<' || c == '>') {
    double v = std::atof(getRawText(s).c_str());
    // Where negatives are barred, "<" needs a value of at least 1, so stepping down cannot pass
    // zero.
    if (allowNegative || v >= 1 || c == '>') {
      v += c == '>' ? 1 : -1;
      const std::string f = fixed(v, decimals);
      if (static_cast<int>(f.size()) <= digits) {
        s = f;
        p = 0;
        changed = true;
      }
    }
  } else if (c == '-') {
    if (!s.empty() && s[0] != '-' && static_cast<int>(getRawText(s).size()) < digits) {
      s.insert(0, 1, '-');
      ++p;
      changed = true;
    }
  } else if (c == '.') {
    if (decimals > 0) {
      // The point is not typed in; the caret jumps past the existing one. If a selection was just
      // deleted, the jump travels in p with that edit; otherwise only the caret moves and no
      // change is posted.
      if (changed) {
        p = d + 1;
      } else {
        setSel(d + 1, d + 1);
        return;
      }
    }
  } else if (c == VK_BACK) {
    bool go = true;
    if (!forward) {
      if (p == 0) {
        go = false;
      } else {
        --p;
        // Backspace steps over a comma or point and takes the digit before it. In "1,234" with the
        // caret at 2, p goes to 1, then 0, and the "1" is deleted, leaving "234".
        if (s[size_t(p)] == ',' || s[size_t(p)] == '.') --p;
        if (p < 0) p = 0;
      }
    }
    if (go && p < len) {
      // A forward delete passes over the separator and takes the digit behind it.
      if (s[size_t(p)] == ',' || s[size_t(p)] == '.') ++p;
      if (p < len) {
        s.erase(size_t(p), 1);
        const int before = countCommas(s);
        s = reformatNumString(s);
        if (countCommas(s) < before) p = std::max(0, p - 1);
        changed = true;
      }
    }
  } else if (isDigit(c)) {
    // A digit cannot go in front of the minus sign.
    if (p == 0 && !s.empty() && s[0] == '-') p = 1;
    const bool startsMinus = !s.empty() && s[0] == '-';
    // Ignored are digits typed after the last decimal and zeros that would only lead the number.
    const bool drop = (p > 0 && p == len && decimals > 0) || (p == 0 && c == '0' && !s.empty()) ||
                      (p == 1 && c == '0' && startsMinus);
    if (!drop) {
      // Decimals are overwritten, which keeps their count fixed: typing 7 at position 2 of "1.25"
      // gives "1.75" with the caret at 3.
      if (p > d) {
        if (p < len) s[size_t(p)] = char(c);
        ++p;
        changed = true;
      } else if (d == 1 && s[0] == '0' && p <= 1) {
        s[0] = char(c);
        p = 1;
        changed = true;
      } else if (d == 2 && s.compare(0, 2, "-0") == 0 && p <= 2) {
        s[1] = char(c);
        p = 2;
        changed = true;
      } else if (static_cast<int>(getRawText(s).size()) < digits) {
        s.insert(size_t(p), 1, char(c));
        const int before = countCommas(s);
        s = reformatNumString(s);
        // One step for the digit and one more for a new comma: 4 typed at the end of "123" gives
        // "1,234" and moves the caret from 3 to 5.
        ++p;
        if (countCommas(s) > before) ++p;
        changed = true;
      }
    }
  }
  if (!changed) return;
  // atol stops at a comma and would read "1,234" as 1, so the separators come out first.
  const std::string n = useSeparators ? getRawText(s) : s;
  const long whole = std::atol(n.c_str());
  if ((checkMax && whole > maxValue) || (checkMin && whole < minValue)) {
    beep();
    return;
  }
  applyText(s, p);
}

void NumEditEngine::paste(const std::string& clip) {
  if (readOnly_) return;
  std::string s = text_;
  s.replace(size_t(selStart_), size_t(selEnd_ - selStart_), clip);
  // setValueValidate overwrites text_ on success, so the undo text has to be copied beforehand.
  const std::string before = text_;
  if (setValueValidate(getRawText(s), nullptr)) {
    undoText_ = before;
    postChanged();
  } else {
    rawSetText(lastText);
    beep();
  }
}

void NumEditEngine::clearSelection() {
  if (readOnly_ || selStart_ == selEnd_) return;
  undoText_ = text_;
  std::string s = text_;
  const int caret = selStart_;
  s.erase(size_t(selStart_), size_t(selEnd_ - selStart_));
  setWindowText(getRawText(s));
  // setSel clamps the caret, since the reformatted text may be shorter than the old position.
  setSel(caret, caret);
  postChanged();
}

void NumEditEngine::undo() {
  if (readOnly_) return;
  const std::string now = text_;
  setWindowText(undoText_);
  // The current text becomes the undo text, so a second undo brings it back.
  undoText_ = now;
  postChanged();
}

// ---- calculator ----

NumCalcCore::NumCalcCore(NumEditEngine* source, char op) : source_(source), pending_(op) {
  // The entry line must not open a calculator of its own.
  entry_.calculatorOn = false;
  entry_.setLength(source->getLength());
  entry_.useSeparators = source->useSeparators;
  entry_.setWindowText(source->getDisplayText());
  // Opened with "=", the entry keeps the field's value, and the first operation loads it into
  // acc_.
  if (op == '=') return;
  // The entry starts at the value that changes nothing, 1 for "*" and "/" and blank (0) for "+"
  // and "-", so finishing at once gives back the original number.
  if (op == '*' || op == '/')
    entry_.setValue(1.0);
  else
    entry_.setWindowText("");
  acc_ = source->getDblValue();
  addRow(op, source->getDisplayText());
}

void NumCalcCore::addRow(char op, const std::string& text) {
  if (rowCount() < kRows)
    rows_.push_back(Row{});
  else
    std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
  rows_.back() = Row{op, text};
}

// Applies the operator typed earlier to the entry, then keeps op for the next call, so sums run
// strictly left to right: 2 + 3 * 4 = gives 20.
bool NumCalcCore::onOperation(char op, bool addRowFlag) {
  const std::string t = entry_.getDisplayText();
  const double v = entry_.getDblValue();
  switch (pending_) {
    case '+': acc_ = v + acc_; break;
    case '-': acc_ = acc_ - v; break;
    case '*': acc_ = v * acc_; break;
    case '/':
      // Leaves before any state changes, so the division stays pending and the divisor can be
      // corrected.
      if (v == 0.0) {
        if (warn) warn("Cannot divide by 0.", "Warning");
        return false;
      }
      acc_ = acc_ / v;
      break;
    case '=': acc_ = v; break;
    default: break;
  }
  if (addRowFlag) addRow(op, t);
  if (op == '*' || op == '/')
    entry_.setValue(1.0);
  else
    entry_.setWindowText("");
  // Everything is selected so that the next digit replaces the neutral value.
  entry_.setSel(0, -1);
  if (op == '=' && addRowFlag) {
    // The result becomes the entry, with the caret at its end so that a following "-" counts as an
    // operator. Since "=" is now pending, the next operation reloads acc_ from this text, rounded
    // to the field's decimals.
    entry_.setWindowText(fmt("%f", acc_));
    addRow(0, entry_.getDisplayText());
    const int end = static_cast<int>(entry_.text().size());
    entry_.setSel(end, end);
  }
  pending_ = op;
  return true;
}

KeyResult NumCalcCore::entryChar(int c) {
  if (c == '+' || c == '*' || c == '/' || c == '=') {
    onOperation(char(c), true);
    return KeyResult::Handled;
  }
  // At the start of the entry a minus goes on to the entry engine, which may take it as a sign.
  if (c == '-' && entry_.selStart() > 0) {
    onOperation('-', true);
    return KeyResult::Handled;
  }
  if (c == 'm' || c == 'M') return KeyResult::Handled;
  return entry_.onChar(c);
}

void NumCalcCore::finish() {
  // A pending_ of 0 marks a finished calculator, so a second call does nothing.
  if (pending_ == 0) return;
  if (!onOperation(0, false)) {
    // The divisor was 0: the undivided value is no result, so the field
    // keeps what it held.
    pending_ = 0;
    return;
  }
  pending_ = 0;
  std::string message;
  // The total passes the source field's own range and length checks; if it is refused, the field
  // keeps its old value and the reason goes to warn.
  source_->setValueValidate(fmt("%f", acc_), &message);
  if (!message.empty() && warn) warn(message, "Warning");
}

NumCalcCore::Rect NumCalcCore::windowRect(const Rect& r) const {
  // The window grows upward by 15 for each row, so two rows put its top 60 above r.bottom.
  return Rect{r.left - 5, r.bottom - 30 - 15 * rowCount(), r.right + 15, r.bottom + 7};
}

NumCalcCore::Rect NumCalcCore::entryRect(const Rect& window) {
  const int w = window.width(), h = window.height();
  return Rect{15, h - 22, w - 5, h - 22 + 15};
}

std::vector<std::pair<int, int>> NumCalcCore::tornEdge(int width) {
  const int w1 = width - 1;
  const int n = (w1 + 4) / 5 + 3;
  std::vector<std::pair<int, int>> pts;
  pts.emplace_back(0, 6);
  // Teeth every 5 units alternate between heights 0 and 5.
  for (int i = 1; i <= n - 3; ++i) pts.emplace_back((i - 1) * 5, (i % 2 == 1) ? 0 : 5);
  const auto [px, py] = pts.back();
  const int dd = w1 - px;
  int y = py;
  // Continues the last slope as far as the edge. For a width of 19 the last tooth is (15, 5), 3
  // units remain, and the line ends at (18, 2). A remainder of 2 or less stays level.
  if (dd > 2) y = py == 0 ? dd : 5 - dd;
  pts.emplace_back(w1, y);
  pts.emplace_back(w1, 6);
  return pts;
}

}  // namespace vr
