// Text utilities used by every subsystem: printf-style formatting, plain
// C-string primitives, the character classes of the text-macro parser, the
// syntax check of numeric text, the field picker of '|'-separated column
// descriptions, and VRString with its editing operations and token lists.
//
// Text is Windows-1252 bytes held in std::string (the program's CString).
// Windows-1252 is a single-byte code page, so every search here works byte by
// byte; no delimiter byte can be the trail byte of a double-byte character.
//
// Token list: tokens joined by a one-character delimiter that the caller names
// on every call. No quoting: a token never holds the delimiter. The empty
// string holds zero tokens; any other string holds one token more than it
// holds delimiters ("a;;b" is three tokens, "a;" two, " " one). Membership
// tests fold A-Z to a-z.
//
// All functions are reentrant and keep no state; a string is changed by one
// thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vr {

// ---- C-string primitives (no trace frames; texts are never null) ----

// Copies at most n characters of src and always writes the NUL.
// REQUIRES: dest holds n + 1 bytes.
char* copyN(char* dest, const char* src, int n);
// Appends src so that dest holds at most max characters; appends nothing when
// dest already holds max or more.
char* catN(char* dest, const char* src, int max);
// Removes trailing blanks (character 32 only).
char* trimRight(char* text);
// ASCII letters to upper case, in place.
char* upperCase(char* text);
// First occurrence of pattern with ASCII letters folded; null when absent;
// an empty pattern yields text itself.
const char* findNoCase(const char* text, const char* pattern);
char* findNoCase(char* text, const char* pattern);
bool containsChar(const char* text, char ch);
int countChar(const char* text, char ch);
// n copies of ch and a NUL. REQUIRES: buffer holds n + 1 bytes.
char* fillN(char* buffer, char ch, int n);

// ---- traced free functions ----

// printf-style formatting into a new string; no length limit.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True when text is empty or holds only blanks (character 32).
bool is_blank(const char* text);
inline bool is_blank(const std::string& text) { return is_blank(text.c_str()); }
// True when text holds any character other than '.' and the digits 0-9;
// false for the empty text.
bool isAlpha(const char* text);
// The text framed by the control character 3 on both sides.
std::string underline(const char* text);
// The 16 separator characters of the text-macro parser.
bool isMacroWhitespaceChar(int ch);
// Characters that may make up a text-macro keyword.
bool isKeywordChar(int ch);
// Syntax check of a number: [+-] (digits [. digits*] | . digits) [(e|E)(+|-)digits],
// nothing before or after. Returns 0 when well formed, 1 when not; the six
// outputs (each may be null) count what was seen up to the mismatch.
int analyze_number(const char* text, int* signCount, int* intDigits, int* pointPresent,
                   int* fracDigits, int* expSignPresent, int* expDigits);
// Field n (from 0) of a '|'-separated list: its first min(field length, max)
// characters and a NUL go into buffer. With a null buffer, one of that length
// plus one is taken from the C heap (malloc) and becomes the caller's.
// Returns the buffer, or null when the list has fewer than n + 1 fields.
// REQUIRES: a given buffer holds max + 1 bytes.
char* pickn(const char* list, int n, char* buffer, int max);
// "ACCOUNT NUMBER" -> "Account Number": lower case, first character and the
// first character after the first run of blanks in upper case.
std::string convertPromptStr(const char* key);

// ---- VRString ----

// The string class with editing operations and token lists. Adds no fields:
// any std::string can be handled as a VRString. Operations change the string
// in place unless they say they return a new string.
class VRString : public std::string {
 public:
  using std::string::string;
  VRString() = default;
  VRString(const std::string& s) : std::string(s) {}
  VRString(std::string&& s) noexcept : std::string(std::move(s)) {}
  VRString& operator=(const std::string& s) { std::string::operator=(s); return *this; }
  VRString& operator=(std::string&& s) { std::string::operator=(std::move(s)); return *this; }
  VRString& operator=(const char* s) { std::string::operator=(s); return *this; }

  int chrCnt(char ch) const;
  // Assigns the first min(length, n) characters; null assigns "".
  VRString& cpyAtmost(const char* src, int n);
  // Assigns src up to, not including, the first stop character.
  VRString& cpyUpto(const char* src, char stop);
  VRString& removeChar(char ch);
  // Deletes n characters at pos; n < 0 or past the end deletes to the end;
  // pos at or past the end (or negative) changes nothing.
  VRString& del(int pos, int n);
  // Index of the first occurrence at or after start (start counts only when
  // 0 < start < length); -1 when absent or pattern empty.
  int findFrom(const char* pattern, int start = 0) const;
  int findNoCase(const char* pattern, int start = 0) const;
  // Replaces the first (or every) occurrence; returns the number replaced.
  // A replacement is never searched again.
  int findReplace(const char* search, const char* replacement, bool all);

  // Token n; the empty string past the last token. A negative n reports
  // error 2005 and yields "".
  std::string getToken(const char* delimiter, int n) const;
  std::string getToken(char delimiter, int n) const;
  bool containsToken(char delimiter, std::string_view token) const;
  int tokenIndex(char delimiter, std::string_view token) const;
  // Appends the token unless already present; true when appended.
  bool addToken(char delimiter, std::string_view token);
  // By value: rebuilds the list from the other tokens with addToken (so later
  // duplicates of kept tokens go too); true when it was present.
  bool deleteToken(char delimiter, std::string_view token);
  // By number; false when n is not a valid token number.
  bool deleteToken(char delimiter, int n);
  void insertToken(char delimiter, int n, std::string_view token);
  void replaceToken(char delimiter, int n, std::string_view token);
  // addToken of every token of other; true when any was added.
  bool unionTokens(char delimiter, const std::string& other);
  // Sorts the tokens (natural, else case-sensitive byte order, else
  // case-insensitive); true when the order changed. A list already in
  // case-insensitive order is left alone whatever ordering is asked for.
  bool alphaSortTokens(char delimiter, bool natural, bool caseSensitive);
  // Comparison functions in sort-routine form: each argument points to a
  // const char*.
  static int tokenCmpFn(const void* a, const void* b);
  static int tokenCSCmpFn(const void* a, const void* b);
  static int alphaNumericCmpFn(const void* a, const void* b);
  int getTokenCount(char delimiter) const;
  int getTokenCount(const char* delimiter) const;

  bool isBlank() const;
  // Inserts text before pos; past the end the gap is filled with blanks.
  VRString& insert(int pos, const char* text);
  VRString& insert(int pos, char ch);
  VRString& replace(int pos, int n, const char* text);
  bool hasLower() const;
};

}  // namespace vr
