/*
 * Reduces an HTML document to plain text in one forward pass. htmlToText decides whether the input
 * is HTML at all; if so, a converter alternates between tag, which turns some tags into line ends,
 * and run, which copies text, collapses whitespace and decodes entities. All of them append to
 * out_, whose last character decides whether another space or line end is wanted.
 */
#include "ui/controls/ctlcore/vrhtmltext.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "platform/vrcodepage.h"

namespace vr {

namespace {

bool isWs(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

const char* findNoCase(const char* text, const char* pattern) {
  const size_t n = std::strlen(pattern);
  for (const char* p = text; *p != '\0'; ++p)
    if (strncasecmp(p, pattern, n) == 0) return p;
  return nullptr;
}

// Each step takes a position and returns the one after what it consumed, at least one character
// further, so the loop in convert ends. Output accumulates in out_ and is not cleared, so one
// object serves one conversion.
class HtmlTextConverter {
 public:
  explicit HtmlTextConverter(uint32_t flags) : flags_(flags) {}

  std::string convert(const char* text) {
    const char* p = text;
    // Without a "<body" the whole text is read.
    if (flags_ & kHtmlBodyOnly) {
      if (const char* body = findNoCase(text, "<body")) p = body;
    }
    end_ = p + std::strlen(p);
    while (p < end_) p = *p == '<' ? tag(p) : run(p);
    return out_;
  }

 private:
  bool endsWs() const { return !out_.empty() && isWs(out_.back()); }

  const char* run(const char* p) {
    while (p < end_ && *p != '<') {
      if (isWs(*p)) {
        while (p < end_ && isWs(*p)) ++p;
        // A space is added only after visible text: "a \n b" gives "a b", and blanks following a
        // line end vanish. "&nbsp;" bypasses this test, so several in a row keep their width.
        if (!out_.empty() && !endsWs()) out_ += ' ';
      } else if (*p == '&') {
        p = entity(p);
      } else {
        out_ += *p++;
      }
    }
    return p;
  }

  // An entity is "&" and a name of letters, digits and "#" closed by ";";
  // anything else leaves the "&" as text, so a bare "&" never swallows what
  // follows it.
  const char* entity(const char* p) {
    const char* q = p + 1;
    while (q < end_ && (isAlnum(*q) || *q == '#')) ++q;
    // "AT&T" has no closing ";", so the "&" is written and reading resumes at the "T".
    if (q == p + 1 || q >= end_ || *q != ';') {
      out_ += '&';
      return p + 1;
    }
    const std::string name(p + 1, q);
    if (name[0] == '#') {
      numeric(name.substr(1));
    } else if (strcasecmp(name.c_str(), "quot") == 0) {
      out_ += '"';
    } else if (strcasecmp(name.c_str(), "amp") == 0) {
      out_ += '&';
    } else if (strcasecmp(name.c_str(), "lt") == 0) {
      out_ += '<';
    } else if (strcasecmp(name.c_str(), "gt") == 0) {
      out_ += '>';
    } else if (strcasecmp(name.c_str(), "nbsp") == 0) {
      out_ += ' ';
    } else if (strcasecmp(name.c_str(), "copy") == 0) {
      out_ += "(C)";
    } else if (strcasecmp(name.c_str(), "reg") == 0) {
      out_ += "(R)";
    }
    // A closed but unknown name, such as "&foo;", is consumed and leaves nothing in the output.
    return q + 1;
  }

  // "#65" or "#x41": the character's Windows-1252 byte; nothing for a code
  // point without one (or for NUL).
  void numeric(const std::string& digits) {
    const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
    const std::string d = hex ? digits.substr(1) : digits;
    if (d.empty()) return;
    char32_t cp = 0;
    for (char c : d) {
      int v;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (hex && std::isxdigit(static_cast<unsigned char>(c)))
        v = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
      else
        return;
      cp = cp * (hex ? 16 : 10) + char32_t(v);
      // Checking after every digit keeps cp small enough that the next multiplication cannot
      // overflow 32 bits. "x41" runs 4, then 4 * 16 + 1 = 65, which is "A".
      if (cp > 0x10FFFF) return;
    }
    unsigned char byte;
    if (cp != 0 && codePointToCp1252(cp, &byte)) out_ += static_cast<char>(byte);
  }

  const char* tag(const char* p) {
    const char* q = p;
    while (q < end_ && *q != '>') ++q;
    // A tag without ">" reaches to the end of the text.
    const char* after = q < end_ ? q + 1 : q;
    // The name: letters and "/" directly after "<", digits of a heading
    // ("h1".."h6") included.
    const char* n = p + 1;
    while (n < after && (std::isalpha(static_cast<unsigned char>(*n)) || *n == '/' ||
                         (std::isdigit(static_cast<unsigned char>(*n)) && n > p + 1)))
      ++n;
    const std::string name(p + 1, n);
    // The whole name is compared, so "<link>" is not taken for "li".
    auto is = [&](const char* s) { return strcasecmp(name.c_str(), s) == 0; };
    // Accepts opening and closing forms, "h2" and "/h2", but not "hr" or "html".
    auto heading = [&] {
      const char* s = name.c_str();
      if (*s == '/') ++s;
      return (s[0] == 'h' || s[0] == 'H') && s[1] >= '1' && s[1] <= '6' && s[2] == '\0';
    };
    if (is("br")) {
      out_ += "\r\n";
    } else if (is("p")) {
      out_ += "\r\n\r\n";
    } else if (is("li") || is("div") || is("/div") || heading()) {
      // Adds a line end only if the output is not empty and not already at one, so "</div><div>"
      // breaks the line once.
      if (!out_.empty() && out_.back() != '\n') out_ += "\r\n";
    } else if (is("/body") && (flags_ & kHtmlBodyOnly)) {
      // Returning end_ stops the loop in convert, which drops everything after the body.
      return end_;
    }
    return after;
  }

  uint32_t flags_;
  const char* end_ = nullptr;
  std::string out_;
};

}  // namespace

std::string htmlToText(const char* text, uint32_t flags) {
  if (text == nullptr) return std::string();
  std::string work;
  if (findNoCase(text, "<html") == nullptr) {
    work = text;
  } else {
    // Only spaces are trimmed here; line ends at the end of the text stay.
    work = HtmlTextConverter(flags).convert(text);
    while (!work.empty() && work.back() == ' ') work.pop_back();
  }
  size_t b = 0;
  while (b < work.size() && (work[b] == '\r' || work[b] == '\n')) ++b;
  return work.substr(b);
}

}  // namespace vr
