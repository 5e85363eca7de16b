/*
 * Turns VRX text, where single bytes toggle attributes, into RTF and back, and makes the small
 * decisions about pasted bytes, typed macro names and spelling results. On the way out, the texts
 * of rtfHeader and rtfDefaultFormat go into VRXToRTF, which writes toggles as control words. On
 * the way back, RtfTokenizer::next cuts the RTF into tokens, RTFToVRX follows them with a stack of
 * group states, and cleanUpVrxText can then take off the line end that the trailer's \par adds.
 * State between calls lives in two objects: the tokenizer's position and the name held by
 * MacroTyping.
 */
#include "ui/controls/ctlcore/vrrtf.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vrstring.h"

namespace vr {

// Splits at the first comma, so "Arial,17" gives the face Arial and 17 half-points. Both outputs
// are written after the last check, so a refused value leaves the caller's defaults in place. Text
// after the digits is not looked at.
bool parseRichTextEditFont(const char* value, std::string* face, int* halfPoints) {
  if (!value) return false;
  const char* comma = std::strchr(value, ',');
  if (!comma || comma == value) return false;
  // "%d": optional blanks, a sign, at least one digit.
  const char* p = comma + 1;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  const char* digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return false;
  *face = std::string(value, size_t(comma - value));
  *halfPoints = int(std::strtol(p, nullptr, 10));
  return true;
}

std::string rtfHeader(std::string_view face, int red, int green, int blue) {
  const std::string before = "{\\rtf1\\pc\\deff0\\deftab720{\\fonttbl{\\f0 ";
  const std::string after = fmt(
      ";}}\r\n{\\colortbl\\red%d\\green%d\\blue%d;\\red255\\green0\\blue0;}\r\n\\deflang1033\\pard ",
      red, green, blue);
  // The colour numbers count as fixed text too, so longer ones leave less room for the face.
  const size_t fixed = before.size() + after.size();
  const size_t room = fixed < kRtfHeaderMax ? kRtfHeaderMax - fixed : 0;
  std::string escaped;
  for (char c : face) {
    const size_t need = (c == '\\' || c == '{' || c == '}') ? 2 : 1;
    // A character and its escape go in together or not at all. Cutting between them would leave a
    // lone backslash that takes the ";" after the face as its own.
    if (escaped.size() + need > room) break;
    if (need == 2) escaped += '\\';
    escaped += c;
  }
  return before + escaped + after;
}

std::string rtfDefaultFormat(int halfPoints) { return fmt("\\plain\\f0\\fs%d\r\n", halfPoints); }

// Walks the text once and keeps an on/off flag per attribute, because a VRX byte merely says
// "switch" while RTF needs to know which way. With 0x01, A, 0x01 the body becomes "\b A\b0 "
// before the trailer.
std::string VRXToRTF(std::string_view vrx, std::string_view header, std::string_view defaultFormat) {
  std::string out;
  out.reserve(header.size() + defaultFormat.size() + vrx.size() * 2 + 16);
  out += header;
  out += defaultFormat;
  bool bold = false, italic = false, underline = false, red = false, pendingSpace = false;
  for (size_t i = 0; i < vrx.size(); ++i) {
    const char c = vrx[i];
    switch (c) {
      case kVrxBold:
        bold = !bold;
        out += bold ? "\\b" : "\\b0";
        pendingSpace = true;
        continue;
      case kVrxItalic:
        italic = !italic;
        out += italic ? "\\i" : "\\i0";
        pendingSpace = true;
        continue;
      case kVrxUnderline:
        underline = !underline;
        out += underline ? "\\ul" : "\\ul0";
        pendingSpace = true;
        continue;
      case kVrxRed:
        red = !red;
        out += red ? "\\cf1" : "\\cf0";
        pendingSpace = true;
        continue;
      case '\r':
        out += '\r';
        // The line feed of the pair goes out as it stands; a CR without one
        // leaves the next byte to be written as text.
        if (i + 1 < vrx.size() && vrx[i + 1] == '\n') {
          out += '\n';
          ++i;
        }
        out += "\\par";
        pendingSpace = true;
        continue;
      case '\n':
        continue;  // a line feed without its CR
      default:
        break;
    }
    // A control word needs a delimiter before text, or "\b" and "old" would read as one word. The
    // reader swallows one space, so a space that belongs to the text still survives after this
    // one. Waiting until text comes lets several control words share one delimiter.
    if (pendingSpace) {
      out += ' ';
      pendingSpace = false;
    }
    if (c == '\\' || c == '{' || c == '}') out += '\\';
    out += c;
  }
  if (pendingSpace) out += ' ';
  out += kRtfTrailer;
  return out;
}

bool isRtfDestinationKeyword(std::string_view word) {
  // The array size must match the list: a spare slot would hold an empty view, and an empty word
  // would then count as a destination.
  static constexpr std::array<std::string_view, 33> kWords = {
      "author",   "buptim",   "colortbl", "comment",  "creatim",  "doccomm",    "fonttbl",
      "footer",   "footerf",  "footerl",  "footerr",  "footnote", "ftncn",      "ftnsep",
      "ftnsepc",  "header",   "headerf",  "headerl",  "headerr",  "info",       "keywords",
      "operator", "pict",     "printim",  "private1", "revtim",   "rxe",        "stylesheet",
      "subject",  "tc",       "title",    "txe",      "xe"};
  for (std::string_view w : kWords)
    if (w == word) return true;
  return false;
}

namespace {
// The -1 also covers the 0 that peek gives at the end, which stops the digit loop in next().
int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Takes one token and moves past it. At the end or at a NUL the position stays put, so further
// calls keep answering End.
RtfToken RtfTokenizer::next() {
  RtfToken t;
  const int c = peek();
  if (c == 0) return t;  // End
  ++pos_;
  if (c == '{') {
    t.kind = RtfToken::GroupOpen;
    return t;
  }
  if (c == '}') {
    t.kind = RtfToken::GroupClose;
    return t;
  }
  if (c != '\\') {
    t.kind = RtfToken::Text;
    t.ch = static_cast<unsigned char>(c);
    return t;
  }
  const int d = peek();
  if (d == 0) return t;  // a backslash that ends the text
  if (d == '\\' || d == '{' || d == '}') {
    ++pos_;
    t.kind = RtfToken::Text;
    t.ch = static_cast<unsigned char>(d);
    return t;
  }
  if (d == '\'') {
    ++pos_;
    int value = 0, digits = 0;
    // Takes up to two hex digits: \'e9 gives 14 * 16 + 9 = 233. With no hex digit after it the
    // sequence stands for a plain apostrophe.
    while (digits < 2 && hexValue(peek()) >= 0) {
      value = value * 16 + hexValue(peek());
      ++pos_;
      ++digits;
    }
    t.kind = RtfToken::Text;
    t.ch = static_cast<unsigned char>(digits ? value : '\'');
    return t;
  }
  // Without a lower-case letter after the backslash the token is that one character, as in \* or
  // \~, and what follows is read afresh.
  if (d < 'a' || d > 'z') {
    ++pos_;
    t.kind = RtfToken::Symbol;
    t.ch = static_cast<unsigned char>(d);
    return t;
  }
  t.kind = RtfToken::Word;
  while (peek() >= 'a' && peek() <= 'z') {
    // Letters past the limit are still consumed, though not stored; otherwise the rest of an
    // overlong word would turn up as document text.
    if (t.word.size() < kRtfTokenMax) t.word += char(peek());
    ++pos_;
  }
  if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
    t.param += char(peek());
    ++pos_;
    while (peek() >= '0' && peek() <= '9') {
      if (t.param.size() < kRtfTokenMax) t.param += char(peek());
      ++pos_;
    }
  }
  // One space belongs to the control word; a second one is text. This matches the delimiter that
  // VRXToRTF writes.
  if (peek() == ' ') ++pos_;
  return t;
}

namespace {
// Copied to the next level when a group opens, so changes made inside it vanish at its "}". A
// destination that is not empty means the group's text is dropped, and nested groups inherit that.
struct GroupState {
  bool bold = false, italic = false, underline = false, red = false;
  std::string destination;
};

// Entry n (from 0) of a "|"-separated list; empty past its end.
std::string colourEntry(const std::string& list, int n) {
  // Skips n bars, then takes the text up to the next one: in "0,0,0|255,0,0|" entry 1 is
  // "255,0,0".
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const size_t bar = list.find('|', start);
    if (bar == std::string::npos) return {};
    start = bar + 1;
  }
  const size_t bar = list.find('|', start);
  return list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
}
}  // namespace

// Keeps two sets of attributes: those the RTF asks for, in the group state, and those the output
// has switched on so far. They are compared when text arrives, so "\b\b0" with nothing between
// leaves no toggle bytes behind.
std::string RTFToVRX(std::string_view rtf) {
  std::array<GroupState, kRtfMaxLevels> stack;
  int level = 0;
  int ignoredOpens = 0;  // groups opened beyond the deepest level
  bool outBold = false, outItalic = false, outUnderline = false, outRed = false;
  // One entry per colour of the table, each ended by "|": its red, green
  // and blue values, or nothing for the automatic colour (an entry that
  // names no parts). Colour n (of \cf n) is entry n, whether or not the
  // table starts with the automatic colour.
  std::string colours, colour;
  // colourSeen records that \cf or a red \highlight has come since the last \plain; while it is
  // set, \fs leaves red alone.
  bool inColourTable = false, colourSeen = false;
  std::string out;
  RtfTokenizer tok(rtf);
  for (;;) {
    RtfToken t = tok.next();
    GroupState& g = stack[size_t(level)];
    switch (t.kind) {
      case RtfToken::End:
        return out;
      case RtfToken::GroupOpen:
        // The stack has 20 levels, 0 to 19, so the twentieth nested "{" is counted instead of
        // stored. Closing braces pay off that count first, which keeps the outer groups matched to
        // their own braces.
        if (level + 1 < kRtfMaxLevels) {
          stack[size_t(level + 1)] = g;
          ++level;
        } else {
          ++ignoredOpens;
        }
        break;
      case RtfToken::GroupClose:
        if (ignoredOpens > 0) {
          --ignoredOpens;
        } else if (level > 0) {
          --level;
        }
        // A last colour without its ";" still counts.
        if (inColourTable && !colour.empty()) colours += colour + "|";
        colour.clear();
        inColourTable = false;
        break;
      case RtfToken::Symbol:
        // Any non-empty destination drops text, so a group marked with \* is skipped even when its
        // keyword is unknown.
        if (t.ch == '*') g.destination = "*";
        break;
      case RtfToken::Text: {
        // A leading ";" adds an empty entry, which keeps the numbering right for tables that begin
        // with the automatic colour. The table of rtfHeader with black text becomes
        // "0,0,0|255,0,0|".
        if (inColourTable && t.ch == ';') {
          colours += colour + "|";
          colour.clear();
        }
        // A NUL (from "\'00") would end the VRX text: it is dropped.
        if (!g.destination.empty() || t.ch == 0) break;
        // Writes a byte only where wanted and written state differ, since a needless toggle would
        // switch the attribute the wrong way.
        auto sync = [&out](bool& have, bool want, char byte) {
          if (have != want) {
            out += byte;
            have = want;
          }
        };
        sync(outBold, g.bold, kVrxBold);
        sync(outItalic, g.italic, kVrxItalic);
        sync(outUnderline, g.underline, kVrxUnderline);
        sync(outRed, g.red, kVrxRed);
        if (t.ch != '\r' && t.ch != '\n') out += char(t.ch);
        break;
      }
      case RtfToken::Word: {
        const std::string& w = t.word;
        if (isRtfDestinationKeyword(w)) {
          g.destination = w;
          if (w == "colortbl") inColourTable = true;
          break;
        }
        const int value = int(std::strtol(t.param.c_str(), nullptr, 10));
        if (inColourTable) {
          // Builds "r,g,b" from parts given in that order; the test for red below compares this
          // exact text, so the commas must stay as they are.
          if (w == "red" || w == "green") colour += fmt("%d,", value);
          else if (w == "blue") colour += fmt("%d", value);
        }
        if (w == "b") {
          g.bold = t.param.empty() || t.param[0] == '1';
        } else if (w == "i") {
          g.italic = t.param.empty() || t.param[0] == '1';
        } else if (w == "ulnone") {
          g.underline = false;
        } else if (w == "ul" || w == "ulwave") {
          // A zero parameter switches the underline off, as "\b0" does bold.
          g.underline = !(t.param.size() == 1 && t.param[0] == '0');
        } else if (w == "plain") {
          g.bold = g.italic = g.underline = g.red = false;
          colourSeen = false;
        } else if (w == "fs") {
          if (!colourSeen) g.red = false;
        } else if (w == "cf" || w == "highlight") {
          // Red is recognised by its table entry, not its number. \highlight can switch red on but
          // not off, while \cf with another colour switches it off. A missing parameter reads as
          // 0, which skips the lookup and so means not red.
          const std::string entry = value >= 1 ? colourEntry(colours, value) : std::string();
          if (entry == "255,0,0") {
            g.red = true;
            colourSeen = true;
          } else if (w == "cf") {
            g.red = false;
            colourSeen = true;
          }
        } else if (w == "par") {
          out += "\r\n";
        } else if (w == "lquote" || w == "rquote") {
          out += '\'';
        } else if (w == "ldblquote" || w == "rdblquote") {
          out += '"';
        }
        break;
      }
    }
  }
}

std::string cleanUpVrxText(std::string vrx) {
  // Trailing blanks and line ends; the attribute bytes among them stay.
  {
    // Walking backwards collects the bytes in reverse, hence the reversed append below: x, 0x01,
    // space, 0x02, CR, LF becomes x, 0x01, 0x02.
    std::string kept;  // attribute bytes passed over, in reverse
    size_t end = vrx.size();
    while (end > 0) {
      const unsigned char c = static_cast<unsigned char>(vrx[end - 1]);
      if (c == '\r' || c == '\n' || c == ' ') {
        --end;
      } else if (c >= 0x01 && c <= 0x05) {
        kept += char(c);
        --end;
      } else {
        break;
      }
    }
    vrx.resize(end);
    vrx.append(kept.rbegin(), kept.rend());
  }
  // Attribute spans that enclose no text.
  for (char byte = 1; byte <= 5; ++byte) {
    size_t from = 0;
    for (;;) {
      const size_t first = vrx.find(byte, from);
      if (first == std::string::npos) break;
      const size_t second = vrx.find(byte, first + 1);
      if (second == std::string::npos) break;
      // Line ends and other attribute bytes do not count as text, so 0x01, CR, LF, 0x01 shrinks to
      // CR LF.
      bool empty = true;
      for (size_t i = first + 1; i < second; ++i)
        if (static_cast<unsigned char>(vrx[i]) >= 0x20) {
          empty = false;
          break;
        }
      if (empty) {
        // The later byte goes first, because erasing the earlier one would shift its position.
        vrx.erase(second, 1);
        vrx.erase(first, 1);
        from = first;
      } else {
        // Moves past the closing toggle, so it is not mistaken for the opening one of the next
        // pair.
        from = second + 1;
      }
    }
  }
  return vrx;
}

bool checkPastedBytes(std::string_view vrx, bool extendedAllowed, std::string* cleaned) {
  bool ok = true;
  std::string kept;
  for (char ch : vrx) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool valid = extendedAllowed || (c >= 32 && c <= 126) || c == '\r' || c == '\n' ||
                       c == 0x01 || c == 0x02 || c == 0x03 || c == 0x05;
    if (valid) kept += ch;
    else ok = false;
  }
  // Written after the loop, so cleaned may be the very string that vrx views.
  if (cleaned) *cleaned = std::move(kept);
  return ok;
}

// The mask bits do not follow the byte values: byte 0x02 is italic and needs bit 4, while bit 2
// allows underline, byte 0x03. Compare through the names.
std::string stripDisallowedAttributes(std::string_view vrx, uint32_t mask) {
  std::string out;
  out.reserve(vrx.size());
  for (char c : vrx) {
    if ((c == kVrxBold && !(mask & kAllowBold)) || (c == kVrxItalic && !(mask & kAllowItalic)) ||
        (c == kVrxUnderline && !(mask & kAllowUnderline)) || (c == kVrxRed && !(mask & kAllowRed)))
      continue;
    out += c;
  }
  return out;
}

bool macroHasAttributes(std::string_view text) {
  for (char c : text)
    if (c == kVrxBold || c == kVrxItalic || c == kVrxUnderline || c == kVrxRed) return true;
  return false;
}

std::string stripMacroAttributes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x01 || static_cast<unsigned char>(c) > 0x05) out += c;
  return out;
}

// Looks at the first character that is not an attribute byte and stops there, changed or not: "Br"
// typed for 0x01 followed by "best" gives 0x01 followed by "Best". Letters outside A to Z are left
// alone.
std::string caseMacroExpansion(std::string_view typedName, std::string expansion) {
  if (typedName.empty() || typedName[0] < 'A' || typedName[0] > 'Z') return expansion;
  for (char& c : expansion) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x01 && u <= 0x05) continue;  // attribute bytes do not count
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    break;
  }
  return expansion;
}

MacroTyping::Step MacroTyping::onChar(int ch, bool autoExpand, bool ctrlHeld) {
  Step step;
  if (ch == 8) {
    if (typed_ > 0) --typed_;
    return step;
  }
  if (isKeywordChar(ch)) {
    // Storing stops at kCapacity but the count goes on. A name of 12 characters is therefore not
    // looked up, yet two backspaces bring the count to 10, where the stored characters fit again.
    if (typed_ < kCapacity) {
      name_[typed_] = char(ch);
      name_[typed_ + 1] = '\0';
    }
    ++typed_;
    return step;
  }
  if (isMacroWhitespaceChar(ch)) {
    const bool wanted = autoExpand != ctrlHeld;
    if (wanted && typed_ >= 1 && typed_ <= kCapacity) {
      step.lookup = true;
      step.name = name();
      step.typedLength = typed_;
    }
    typed_ = 0;
    return step;
  }
  // Any other character ends the name without a lookup.
  typed_ = 0;
  return step;
}

bool isSpellCheckChar(int ch) {
  // The 0 has to be refused here, since strchr would find it as the end of the list.
  if (ch <= 0 || ch > 126) return false;
  return std::strchr(" \r\t@`.,~!#$%^&*()_-+=\\/<>?:;[]{}", ch) != nullptr;
}

SpellAction spellActionFor(int result, bool autoCorrectEnabled) {
  if (result < 0) return SpellAction::Error;
  // These bits outrank bit 2: a result of 3 is marked even with auto-correct on, while 2 alone may
  // be replaced.
  if (result & (1 | 32 | 4 | 8 | 16)) return SpellAction::Mark;
  if (result & 2) return autoCorrectEnabled ? SpellAction::AutoReplace : SpellAction::Mark;
  return SpellAction::Clear;
}

std::optional<std::string> spellWordToCheck(std::string_view word) {
  if (word.empty() || word.size() > 80) return std::nullopt;
  if (word.back() == ' ' || word.back() == '\t') return std::nullopt;
  return std::string(word);
}

std::string joinSuggestions(const char* buffer, size_t size) {
  if (!buffer || size == 0) return {};
  std::string out;
  size_t pos = 0;
  // Lengths are bounded by size, so a last word without its NUL ends at the buffer's end. The
  // words "cat" and "car" come out as "cat|car".
  const size_t firstLen = strnlen(buffer, size);
  if (firstLen == 0) {
    if (size > 1 && buffer[1] != '\0') return "No Suggestions|No Suggestions|No Suggestions";
    return {};
  }
  while (pos < size) {
    const size_t len = strnlen(buffer + pos, size - pos);
    if (len == 0) break;
    if (!out.empty()) out += '|';
    out.append(buffer + pos, len);
    pos += len + 1;
  }
  return out;
}

}  // namespace vr
