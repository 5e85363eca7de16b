/*
 * Provides C-string primitives that write into buffers sized by the caller, free functions that
 * classify and format text, and VRString methods that treat a string as a list of delimited tokens
 * numbered from 0. An empty string holds no tokens, while adjacent or trailing delimiters stand
 * for empty ones. Token lookup folds ASCII case: addToken, unionTokens and deleteToken by value
 * rest on containsToken and so on tokenIndex. Edits by number or position are built from smaller
 * ones, as in replaceToken, which deletes and then inserts. Sorting splits the list, orders the
 * pieces with one of three comparison functions and joins them again.
 */
#include "core/vrstring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/vrerr.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

// Folding covers ASCII letters only and ignores the locale; bytes from 128 up pass through
// unchanged.
inline unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline unsigned char upperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(static_cast<unsigned char>(a[i])) != lowerAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Case-insensitive comparison with letters folded to lower case; -1, 0, 1.
int compareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = lowerAscii(static_cast<unsigned char>(*a));
    unsigned char cb = lowerAscii(static_cast<unsigned char>(*b));
    // Folding to lower case decides where the characters between 'Z' and 'a' go: '_' (95) sorts
    // before every letter, as 'A' is compared as 97.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Every token of a list with a one-character delimiter (none for "").
std::vector<std::string> splitTokens(const std::string& list, char d) {
  std::vector<std::string> out;
  // Without this test the loop would return one empty token for an empty list. A trailing
  // delimiter does yield one: "a|" gives "a" and "".
  if (list.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t at = list.find(d, start);
    if (at == std::string::npos) {
      out.emplace_back(list.substr(start));
      return out;
    }
    out.emplace_back(list.substr(start, at - start));
    start = at + 1;
  }
}

// Reads a run of decimal digits; runs longer than 18 digits saturate.
long long readDigitRun(const char* p) {
  long long v = 0;
  int digits = 0;
  while (isDigit(static_cast<unsigned char>(*p))) {
    // Eighteen digits reach at most 999999999999999999, which fits a 64-bit long long, so v cannot
    // overflow. Later digits are only stepped over.
    if (digits < 18) v = v * 10 + (*p - '0');
    ++digits;
    ++p;
  }
  return v;
}

}  // namespace

// ---- C-string primitives ----

char* copyN(char* dest, const char* src, int n) {
  int i = 0;
  for (; i < n && src[i] != '\0'; ++i) dest[i] = src[i];
  dest[i] = '\0';
  return dest;
}

// The limit max is the total length of the result without its terminator, so dest needs max + 1
// bytes. With "abc", "defg" and max 5, take is 5 - 3 = 2 and the result is "abcde". A dest already
// at or over max is left alone.
char* catN(char* dest, const char* src, int max) {
  int len = static_cast<int>(std::strlen(dest));
  int srcLen = static_cast<int>(std::strlen(src));
  int take = srcLen;
  if (len + srcLen > max) take = max - len;
  if (take <= 0) return dest;
  std::memcpy(dest + len, src, take);
  dest[len + take] = '\0';
  return dest;
}

// Strips blanks only; tabs and line ends stop the trimming.
char* trimRight(char* text) {
  size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
  return text;
}

char* upperCase(char* text) {
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(upperAscii(static_cast<unsigned char>(*p)));
  return text;
}

const char* findNoCase(const char* text, const char* pattern) {
  // An empty pattern matches at the start here, whereas the VRString member of the same name
  // returns -1 for it.
  if (*pattern == '\0') return text;
  for (const char* t = text; *t != '\0'; ++t) {
    const char* a = t;
    const char* b = pattern;
    while (*a != '\0' && *b != '\0' &&
           upperAscii(static_cast<unsigned char>(*a)) == upperAscii(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    if (*b == '\0') return t;
    // The text ran out in the middle of a match. Every later start has even fewer characters left,
    // so none can hold the pattern.
    if (*a == '\0') return nullptr;
  }
  return nullptr;
}

char* findNoCase(char* text, const char* pattern) {
  return const_cast<char*>(findNoCase(static_cast<const char*>(text), pattern));
}

bool containsChar(const char* text, char ch) {
  for (; *text != '\0'; ++text)
    if (*text == ch) return true;
  return false;
}

int countChar(const char* text, char ch) {
  int n = 0;
  for (; *text != '\0'; ++text)
    if (*text == ch) ++n;
  return n;
}

// The buffer needs n + 1 bytes, as the terminator follows the fill.
char* fillN(char* buffer, char ch, int n) {
  if (n < 0) n = 0;
  std::memset(buffer, static_cast<unsigned char>(ch), n);
  buffer[n] = '\0';
  return buffer;
}

// ---- traced free functions ----

std::string fmt(const char* format, ...) {
  VR_TRACE("fmt");
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass consumes args, so the writing pass needs its own copy, and both lists have
  // to be ended.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  // An empty result and a formatting error (negative n) both return the empty string.
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // vsnprintf also writes a terminator, which lands on the one the string already keeps after
    // its n characters.
    std::vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, again);
  }
  va_end(again);
  return out;
}

bool is_blank(const char* text) {
  VR_TRACE("is_blank");
  for (; *text != '\0'; ++text)
    if (*text != ' ') return false;
  return true;
}

// True as soon as one character is neither a digit nor a point, so "12.5" and "" give false while
// "-5" gives true.
bool isAlpha(const char* text) {
  VR_TRACE("isAlpha");
  for (; *text != '\0'; ++text)
    if (*text != '.' && !isDigit(static_cast<unsigned char>(*text))) return true;
  return false;
}

std::string underline(const char* text) {
  VR_TRACE("underline");
  return fmt("%c%s%c", 3, text, 3);
}

// The separators include the carriage return but neither the tab nor the line feed.
bool isMacroWhitespaceChar(int ch) {
  VR_TRACE("isMacroWhitespaceChar");
  static const char kSeparators[] = {' ', ',', '.', '?', ';', ':', '[', ']',
                                     '{', '}', '!', ')', '(', '`', '"', '\r'};
  for (char s : kSeparators)
    if (ch == static_cast<unsigned char>(s)) return true;
  return false;
}

bool isKeywordChar(int ch) {
  VR_TRACE("isKeywordChar");
  if (isMacroWhitespaceChar(ch)) return false;
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
  static const char kExtra[] = "$%^&*-_+=~@#<>|/\\";
  // The range test has to come first: strchr finds the terminator when asked for 0 and would
  // accept it, and it narrows larger values to char.
  if (ch > 0 && ch < 128 && std::strchr(kExtra, ch) != nullptr) return true;
  return ch == '\'';
}

// Returns 0 for a well-formed number and 1 otherwise. "-12.50e+3" sets the outputs to 1, 2, 1, 2,
// 1, 1 in parameter order. On a failure they keep what was counted up to that point.
int analyze_number(const char* text, int* signCount, int* intDigits, int* pointPresent,
                   int* fracDigits, int* expSignPresent, int* expDigits) {
  VR_TRACE("analyze_number");
  int dummy[6];
  int* out[6] = {signCount, intDigits, pointPresent, fracDigits, expSignPresent, expDigits};
  for (int i = 0; i < 6; ++i) {
    // A caller may pass null for a count it does not want; the scan still needs that count for its
    // own tests, so it goes to a dummy.
    if (out[i] == nullptr) out[i] = &dummy[i];
    *out[i] = 0;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  if (*p == '+' || *p == '-') {
    *out[0] = 1;
    ++p;
  }
  while (isDigit(*p)) {
    ++*out[1];
    ++p;
  }
  if (*p == '.') {
    *out[2] = 1;
    ++p;
    while (isDigit(*p)) {
      ++*out[3];
      ++p;
    }
  }
  if (*out[1] == 0 && *out[3] == 0) return 1;  // no digits, or a lone point
  if (*p == 'e' || *p == 'E') {
    if (*out[2] == 1 && *out[3] == 0) return 1;  // "12.e+5"
    ++p;
    // The exponent must carry a sign: "12e+5" is accepted, "12e5" is not.
    if (*p != '+' && *p != '-') return 1;
    *out[4] = 1;
    ++p;
    while (isDigit(*p)) {
      ++*out[5];
      ++p;
    }
    if (*out[5] == 0) return 1;
  }
  // Leftover characters, trailing blanks included, make the text malformed.
  return *p == '\0' ? 0 : 1;
}

// Copies field n, counted from 0, of a list separated by '|', cut to max characters:
// "red|green|blue" with n 1 and max 3 gives "gre". Returns null when the list has too few fields.
// A given buffer needs max + 1 bytes; with a null buffer the result is allocated with malloc and
// the caller must free it.
char* pickn(const char* list, int n, char* buffer, int max) {
  VR_TRACE("pickn");
  // Clearing first leaves an empty string in the buffer when the field is missing. It also means
  // that list must not start at buffer.
  if (buffer != nullptr) buffer[0] = '\0';
  const char* p = list;
  for (int i = 0; i < n; ++i) {
    p = std::strchr(p, '|');
    if (p == nullptr) return nullptr;
    ++p;
  }
  const char* end = std::strchr(p, '|');
  int len = end != nullptr ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
  if (max < 0) max = 0;
  len = std::min(len, max);
  if (buffer == nullptr) {
    buffer = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (buffer == nullptr) return nullptr;
  }
  std::memcpy(buffer, p, static_cast<size_t>(len));
  buffer[len] = '\0';
  return buffer;
}

// Lowers everything, then capitalises the first character and the first non-blank after the first
// run of blanks: "PART  NUMBER CODE" becomes "Part  Number code". With a leading blank no word is
// capitalised.
std::string convertPromptStr(const char* key) {
  VR_TRACE("convertPromptStr");
  std::string s(key);
  for (char& c : s) c = static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
  if (s.empty()) return s;
  s[0] = static_cast<char>(upperAscii(static_cast<unsigned char>(s[0])));
  size_t blank = s.find(' ');
  if (blank != std::string::npos && blank > 0) {
    size_t i = blank;
    while (i + 1 < s.size() && s[i] == ' ') ++i;
    s[i] = static_cast<char>(upperAscii(static_cast<unsigned char>(s[i])));
  }
  return s;
}

// ---- VRString ----

int VRString::chrCnt(char ch) const {
  VR_TRACE("VRString::chrCnt");
  return static_cast<int>(std::count(begin(), end(), ch));
}

VRString& VRString::cpyAtmost(const char* src, int n) {
  VR_TRACE("VRString::cpyAtmost");
  if (src == nullptr || n <= 0) {
    clear();
    return *this;
  }
  // strnlen looks at no more than n bytes, so src need not be terminated within them.
  size_t len = strnlen(src, static_cast<size_t>(n));
  assign(src, len);
  return *this;
}

VRString& VRString::cpyUpto(const char* src, char stop) {
  VR_TRACE("VRString::cpyUpto");
  const char* at = std::strchr(src, stop);
  if (at == nullptr || stop == '\0')
    assign(src);
  else
    assign(src, static_cast<size_t>(at - src));
  return *this;
}

VRString& VRString::removeChar(char ch) {
  erase(std::remove(begin(), end(), ch), end());
  return *this;
}

// A position outside the string changes nothing, and a negative or too large n removes the rest:
// del(2, -1) on "abcdef" leaves "ab".
VRString& VRString::del(int pos, int n) {
  VR_TRACE("VRString::del");
  int len = static_cast<int>(size());
  if (pos < 0 || pos >= len) return *this;
  // Comparing n with len - pos avoids the overflow that pos + n could cause for a huge n.
  if (n < 0 || n > len - pos) n = len - pos;
  erase(static_cast<size_t>(pos), static_cast<size_t>(n));
  return *this;
}

int VRString::findFrom(const char* pattern, int start) const {
  if (pattern == nullptr || *pattern == '\0') return -1;
  int len = static_cast<int>(size());
  // A start at or past the end falls back to 0 instead of finding nothing, so a loop that advances
  // start must stop by itself at the end or it will find the first match again.
  if (!(start > 0 && start < len)) start = 0;
  size_t at = find(pattern, static_cast<size_t>(start));
  return at == npos ? -1 : static_cast<int>(at);
}

int VRString::findNoCase(const char* pattern, int start) const {
  if (pattern == nullptr || *pattern == '\0') return -1;
  int len = static_cast<int>(size());
  if (!(start > 0 && start < len)) start = 0;
  const char* base = c_str();
  const char* at = vr::findNoCase(base + start, pattern);
  return at == nullptr ? -1 : static_cast<int>(at - base);
}

// Returns the number of replacements made. The replacement must not be null; an empty one deletes
// the matches.
int VRString::findReplace(const char* search, const char* replacement, bool all) {
  VR_TRACE("VRString::findReplace");
  if (search == nullptr || *search == '\0') return 0;
  size_t searchLen = std::strlen(search);
  size_t replLen = std::strlen(replacement);
  int count = 0;
  size_t from = 0;
  for (;;) {
    size_t at = find(search, from);
    if (at == npos) break;
    std::string::replace(at, searchLen, replacement, replLen);
    ++count;
    // Continuing behind the inserted text keeps it from being searched, so replacing "a" by "aa"
    // ends. It also leaves new matches alone: "aaa" with "aa" replaced by "a" becomes "aa", with a
    // count of 1.
    from = at + replLen;
    if (!all) break;
  }
  return count;
}

// Each pass cuts one token and moves pos behind its delimiter, so "x::12::y" with "::" and n 1
// gives "12". A negative n is reported through errorHandlerBase and gives an empty string.
std::string VRString::getToken(const char* delimiter, int n) const {
  VR_TRACE("VRString::getToken");
  if (n < 0) {
    setErrorSourceFile("vrstring");
    errorHandlerBase(kDataCorrupt, 0, "", true);
    return std::string();
  }
  size_t dlen = std::strlen(delimiter);
  // An empty delimiter would match at every position without moving on, so the whole string counts
  // as token 0.
  if (dlen == 0) return n == 0 ? std::string(*this) : std::string();
  size_t pos = 0;
  std::string token;
  for (int i = 0; i <= n; ++i) {
    size_t at = find(delimiter, pos, dlen);
    if (at == npos) {
      token = substr(std::min(pos, size()));
      // With pos at the end, further passes find no delimiter and cut an empty piece. A number
      // past the last token therefore gives "", just as an empty token does.
      pos = size();
    } else {
      token = substr(pos, at - pos);
      pos = at + dlen;
    }
  }
  return token;
}

std::string VRString::getToken(char delimiter, int n) const {
  VR_TRACE("VRString::getToken.2");
  if (n < 0) {
    setErrorSourceFile("vrstring");
    errorHandlerBase(kDataCorrupt, 0, "", true);
    return std::string();
  }
  size_t pos = 0;
  std::string token;
  for (int i = 0; i <= n; ++i) {
    size_t at = find(delimiter, pos);
    if (at == npos) {
      token = substr(std::min(pos, size()));
      pos = size();
    } else {
      token = substr(pos, at - pos);
      pos = at + 1;
    }
  }
  return token;
}

bool VRString::containsToken(char delimiter, std::string_view token) const {
  VR_TRACE("VRString::containsToken");
  return tokenIndex(delimiter, token) >= 0;
}

// Returns the number of the first match, or -1. Whole tokens are compared: "ab" is not found in
// "abc|d", while an empty token is found at 1 in "a||b".
int VRString::tokenIndex(char delimiter, std::string_view token) const {
  VR_TRACE("VRString::tokenIndex");
  // An empty string has no tokens, so even an empty token is not found in it.
  if (empty()) return -1;
  size_t start = 0;
  for (int i = 0;; ++i) {
    size_t at = find(delimiter, start);
    size_t end = at == npos ? size() : at;
    if (equalNoCase(std::string_view(*this).substr(start, end - start), token)) return i;
    if (at == npos) return -1;
    start = at + 1;
  }
}

bool VRString::addToken(char delimiter, std::string_view token) {
  VR_TRACE("VRString::addToken");
  if (containsToken(delimiter, token)) return false;
  if (!empty()) push_back(delimiter);
  append(token);
  return true;
}

// Removes every match and rebuilds the list through addToken, which drops duplicates among the
// remaining tokens too: deleting "b" from "a|b|A|c" leaves "a|c".
bool VRString::deleteToken(char delimiter, std::string_view token) {
  VR_TRACE("VRString::deleteToken");
  if (!containsToken(delimiter, token)) return false;
  std::vector<std::string> tokens = splitTokens(*this, delimiter);
  // The view may point into this very string, so it is copied before clear() destroys the text.
  std::string wanted(token);
  clear();
  for (const std::string& t : tokens)
    if (!equalNoCase(t, wanted)) addToken(delimiter, t);
  return true;
}

bool VRString::deleteToken(char delimiter, int n) {
  VR_TRACE("VRString::deleteToken.2");
  std::vector<std::string> tokens = splitTokens(*this, delimiter);
  if (n < 0 || n >= static_cast<int>(tokens.size())) return false;
  std::string out;
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    if (i == n) continue;
    out += tokens[i];
    out += delimiter;
  }
  // Each kept token was followed by a delimiter, so exactly one surplus delimiter is removed; an
  // empty last token keeps its own.
  if (!out.empty() && out.back() == delimiter) out.pop_back();
  assign(out);
  return true;
}

// Puts the token before the current token n: "a|c" with n 1 and "b" becomes "a|b|c". If the list
// has fewer than n delimiters, the token goes to the end and no empty tokens are added to fill the
// gap.
void VRString::insertToken(char delimiter, int n, std::string_view token) {
  VR_TRACE("VRString::insertToken");
  if (empty()) {
    assign(token);
    return;
  }
  size_t pos = 0;
  int passed = 0;
  while (passed < n && pos < size()) {
    if ((*this)[pos] == delimiter) ++passed;
    ++pos;
  }
  if (passed < n) pos = size();
  // At the end the delimiter has to precede the token, elsewhere it follows.
  if (pos >= size() && n > 0) {
    push_back(delimiter);
    append(token);
  } else {
    std::string piece(token);
    piece += delimiter;
    std::string::insert(pos, piece);
  }
}

// If token n does not exist, the deletion does nothing and the insertion still adds the token, at
// the end for a large n.
void VRString::replaceToken(char delimiter, int n, std::string_view token) {
  VR_TRACE("VRString::replaceToken");
  deleteToken(delimiter, n);
  insertToken(delimiter, n, token);
}

bool VRString::unionTokens(char delimiter, const std::string& other) {
  VR_TRACE("VRString::unionTokens");
  bool added = false;
  for (const std::string& t : splitTokens(other, delimiter))
    if (addToken(delimiter, t)) added = true;
  return added;
}

// Returns true only when the list was sorted and rewritten; lists with fewer than two tokens are
// left as they are. The natural flag takes precedence over caseSensitive.
bool VRString::alphaSortTokens(char delimiter, bool natural, bool caseSensitive) {
  VR_TRACE("VRString::alphaSortTokens");
  std::vector<std::string> tokens = splitTokens(*this, delimiter);
  if (tokens.size() < 2) return false;
  bool outOfOrder = false;
  for (size_t i = 1; i < tokens.size() && !outOfOrder; ++i)
    outOfOrder = compareNoCase(tokens[i].c_str(), tokens[i - 1].c_str()) < 0;
  if (!outOfOrder) return false;
  int (*cmp)(const void*, const void*) =
      natural ? alphaNumericCmpFn : (caseSensitive ? tokenCSCmpFn : tokenCmpFn);
  // A merge sort stays within bounds even for an ordering that is not a strict
  // weak order (the natural ordering treats "05" and "5" as equal).
  std::stable_sort(tokens.begin(), tokens.end(), [cmp](const std::string& a, const std::string& b) {
    // The comparison functions follow the qsort convention and expect the address of a char
    // pointer, hence the two local variables.
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    return cmp(&pa, &pb) < 0;
  });
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += delimiter;
    out += tokens[i];
  }
  assign(out);
  return true;
}

int VRString::tokenCmpFn(const void* a, const void* b) {
  VR_TRACE("VRString::tokenCmpFn");
  return compareNoCase(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

int VRString::tokenCSCmpFn(const void* a, const void* b) {
  VR_TRACE("VRString::tokenCSCmpFn");
  int r = std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
  // strcmp promises only the sign of its result, so it is brought to the -1, 0, 1 that the other
  // comparisons return.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Skips the common prefix, ignoring case, and decides on what follows. For "rev9" and "rev10" the
// texts part at index 3, where 9 < 10 puts "rev9" first although '9' sorts after '1'.
int VRString::alphaNumericCmpFn(const void* a, const void* b) {
  VR_TRACE("VRString::alphaNumericCmpFn");
  const char* sa = *static_cast<const char* const*>(a);
  const char* sb = *static_cast<const char* const*>(b);
  if (compareNoCase(sa, sb) == 0) return 0;
  size_t la = std::strlen(sa);
  size_t lb = std::strlen(sb);
  size_t p = 0;
  while (p < la && p < lb &&
         lowerAscii(static_cast<unsigned char>(sa[p])) == lowerAscii(static_cast<unsigned char>(sb[p])))
    ++p;
  // One text is a prefix of the other, so the shorter comes first: "a1" before "a10".
  if (p == la || p == lb) {
    long long d = static_cast<long long>(la) - static_cast<long long>(lb);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  }
  if (isDigit(static_cast<unsigned char>(sa[p])) && isDigit(static_cast<unsigned char>(sb[p]))) {
    long long va = readDigitRun(sa + p);
    long long vb = readDigitRun(sb + p);
    return va < vb ? -1 : (va > vb ? 1 : 0);
  }
  return compareNoCase(sa + p, sb + p);
}

int VRString::getTokenCount(char delimiter) const {
  VR_TRACE("VRString::getTokenCount");
  // A '\0' delimiter turns into an empty string here, which the other overload counts as a single
  // token.
  const char d[2] = {delimiter, '\0'};
  return getTokenCount(d);
}

int VRString::getTokenCount(const char* delimiter) const {
  VR_TRACE("VRString::getTokenCount.2");
  if (empty()) return 0;
  size_t dlen = std::strlen(delimiter);
  if (dlen == 0) return 1;
  int count = 1;
  // Tokens are one more than the delimiters, found without overlap: "a||b|" has three delimiters
  // and so four tokens.
  for (size_t at = find(delimiter, 0, dlen); at != npos; at = find(delimiter, at + dlen, dlen)) ++count;
  return count;
}

// True for an empty string as well.
bool VRString::isBlank() const {
  return std::all_of(begin(), end(), [](char c) { return c == ' '; });
}

VRString& VRString::insert(int pos, const char* text) {
  VR_TRACE("VRString::insert");
  // Returning early means that an empty text does not pad the string either, however large pos is.
  if (text == nullptr || *text == '\0') return *this;
  if (pos < 0) pos = 0;
  if (static_cast<size_t>(pos) < size()) {
    std::string::insert(static_cast<size_t>(pos), text);
  } else {
    // Fills the gap with blanks up to pos: inserting "x" at 4 into "ab" gives "ab  x". With pos
    // equal to the length this adds nothing.
    resize(static_cast<size_t>(pos), ' ');
    append(text);
  }
  return *this;
}

VRString& VRString::insert(int pos, char ch) {
  VR_TRACE("VRString::insert.2");
  const char text[2] = {ch, '\0'};
  return insert(pos, text);
}

// The new text may differ in length from the n characters removed: replace(1, 2, "XYZ") on
// "abcdef" gives "aXYZdef". A negative pos removes nothing and inserts at the front, and a null
// text only deletes.
VRString& VRString::replace(int pos, int n, const char* text) {
  VR_TRACE("VRString::replace");
  del(pos, n);
  return insert(pos, text);
}

bool VRString::hasLower() const {
  VR_TRACE("VRString::hasLower");
  return std::any_of(begin(), end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace vr
