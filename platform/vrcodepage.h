// Windows-1252 <-> UTF-8, for the boundary to Qt and to anything else that
// speaks Unicode. Program strings hold Windows-1252 bytes.
//
// 0x00-0x7F and 0xA0-0xFF are the same code points as in Latin-1; 0x80-0x9F
// carry the Windows-1252 letters and signs (0x80 is U+20AC, 0x93/0x94 are
// the curly double quotes). The five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to their C1 control code points
// U+0081.. and back, as Windows itself converts them, so every byte string
// survives a round trip through UTF-8 unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vr {

// The code point of one Windows-1252 byte.
char32_t cp1252ToCodePoint(unsigned char byte);

// The Windows-1252 byte of a code point; false when it has none.
bool codePointToCp1252(char32_t cp, unsigned char* byte);

// Windows-1252 bytes to UTF-8.
std::string cp1252ToUtf8(std::string_view text);

// UTF-8 to Windows-1252 bytes. A character without a Windows-1252 byte, and
// every malformed UTF-8 sequence, becomes replacement ('?' unless given).
std::string utf8ToCp1252(std::string_view text, char replacement = '?');

// UTF-32 code points to Windows-1252 (same replacement rule).
std::string codePointsToCp1252(std::u32string_view text, char replacement = '?');

}  // namespace vr
