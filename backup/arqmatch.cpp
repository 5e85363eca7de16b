// Wildcard matching of add and extract requests.
#include <cctype>
#include <string>

#include "core/arq/arqengine.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

// toupper is undefined for negative values other than EOF, so a char above 0x7F goes through
// unsigned char first.
inline char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Parses the set starting after '[' at p; returns the index after ']' or
// npos when malformed. *hit tells whether c belongs to the set.
size_t parseSet(const std::string& pat, size_t p, char c, bool* hit) {
  bool negate = false;
  if (p < pat.size() && (pat[p] == '!' || pat[p] == '^')) {
    negate = true;
    ++p;
  }
  bool in = false;
  // A ']' directly after '[' or after the negation mark is a member and not the end, so "[]A]"
  // holds ']' and 'A'.
  bool first = true;
  while (true) {
    if (p >= pat.size()) return std::string::npos;
    if (pat[p] == ']' && !first) break;
    const char lo = pat[p];
    if (p + 1 < pat.size() && pat[p + 1] == '-') {
      // A range needs an upper end, so "[A-]" and a pattern that stops at "[A-" are malformed.
      if (p + 2 >= pat.size() || pat[p + 2] == ']') return std::string::npos;
      const char hi = pat[p + 2];
      if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
          static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi))
        in = true;
      p += 3;
    } else {
      if (c == lo) in = true;
      ++p;
    }
    first = false;
  }
  *hit = in != negate;
  return p + 1;
}

}  // namespace

// Returns false for a null argument or a malformed pattern; a well-formed pattern that does not
// fit returns true with *matched false. For "*.arq" and "data.arq" the star is held pending, '.'
// is found at index 4, and ARQ then takes the name to its end at 8.
bool arqMatchName(const char* pattern, const char* name, bool* matched) {
  VR_TRACE("arqMatchName");
  *matched = false;
  if (!pattern || !name) return false;
  std::string pat;
  for (const char* q = pattern; *q; ++q) pat += upper(*q);
  if (!pat.empty() && pat.back() == '\\') return false;
  // Names without a dot match too, as the pattern becomes a bare star.
  if (pat == "*.*") pat = "*";
  const std::string nm(name);
  size_t p = 0;
  size_t n = 0;
  int stars = 0;
  // After a mismatch the scan goes on with ok false, so that a malformed set further on is still
  // reported.
  bool ok = true;
  while (p < pat.size()) {
    const char pc = pat[p];
    if (pc == '*') {
      ++stars;
      ++p;
    } else if (pc == '+') {
      if (ok && n < nm.size()) ++n; else ok = false;
      ++stars;
      ++p;
    } else if (pc == '?') {
      if (ok && n < nm.size()) ++n; else ok = false;
      if (stars) --stars;
      ++p;
    } else if (pc == '[') {
      bool hit = false;
      if (stars) {
        size_t k = n;
        size_t next = std::string::npos;
        while (k < nm.size()) {
          next = parseSet(pat, p + 1, nm[k], &hit);
          if (next == std::string::npos) return false;
          if (hit) break;
          ++k;
        }
        if (k >= nm.size()) {
          // No remaining character fits, but the set must still be parsed to check its form; '\0'
          // is only a filler here.
          next = parseSet(pat, p + 1, '\0', &hit);
          if (next == std::string::npos) return false;
          ok = false;
        }
        n = k;
        stars = 0;
        p = next;
      } else {
        const size_t next = parseSet(pat, p + 1, n < nm.size() ? nm[n] : '\0', &hit);
        if (next == std::string::npos) return false;
        if (ok && n < nm.size() && hit) ++n; else ok = false;
        p = next;
      }
    } else {
      if (ok) {
        if (stars) {
          size_t k = n;
          while (k < nm.size() && upper(nm[k]) != pc) ++k;
          if (k < nm.size()) n = k + 1; else ok = false;
          stars = 0;
        } else if (n < nm.size() && upper(nm[n]) == pc) {
          ++n;
        } else {
          ok = false;
        }
      }
      ++p;
    }
  }
  // A star still pending takes the rest of the name; without one the name must be used up exactly.
  if (ok && stars) n = nm.size();
  *matched = ok && n == nm.size();
  return true;
}

}  // namespace vr
