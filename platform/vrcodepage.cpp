/*
 * Converts single bytes and whole strings between Windows-1252 and Unicode, as UTF-8 or as code
 * points. One 32-entry table covers bytes 0x80 to 0x9F; the other bytes equal their code points.
 * The string functions go one character at a time through the two single-character functions, so a
 * change to the table takes effect in both directions.
 */
#include "platform/vrcodepage.h"

namespace vr {

namespace {

// Code points of 0x80..0x9F. Undefined bytes keep their C1 code point.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Picks the shortest form for the value: U+20AC needs three bytes and gives E2 82 AC. The code
// point is not checked; here it comes from cp1252ToCodePoint, which stays below 0x10000.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

char32_t cp1252ToCodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

bool codePointToCp1252(char32_t cp, unsigned char* byte) {
  // The range 0x80 to 0x9F is left to the table: U+0080 is not in it and so has no byte, and *byte
  // is then not written.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    *byte = static_cast<unsigned char>(cp);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == cp) {
      *byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::string cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) appendUtf8(out, cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string utf8ToCp1252(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    int len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    }
    // A length of 0 marks a byte that cannot start a character: 0x80 to 0xC1 and 0xF5 to 0xFF. A
    // sequence running past the end of the text is refused before its further bytes are read.
    bool good = len > 0 && i + len <= text.size();
    for (int k = 1; good && k < len; ++k) {
      const unsigned char cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) good = false;
      else cp = (cp << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if (good && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                 (cp >= 0xD800 && cp <= 0xDFFF))) {
      good = false;
    }
    if (!good) {
      out.push_back(replacement);
      // Only one byte is passed, so E2 82 followed by A gives two replacements and then the A.
      ++i;  // resynchronise on the next byte
      continue;
    }
    unsigned char byte = 0;
    out.push_back(codePointToCp1252(cp, &byte) ? static_cast<char>(byte) : replacement);
    i += len;
  }
  return out;
}

std::string codePointsToCp1252(std::u32string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    unsigned char byte = 0;
    out.push_back(codePointToCp1252(cp, &byte) ? static_cast<char>(byte) : replacement);
  }
  return out;
}

}  // namespace vr
