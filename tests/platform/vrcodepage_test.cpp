#include "platform/vrcodepage.h"

#include <gtest/gtest.h>

#include <string>

namespace vr {
namespace {

TEST(CodePageTest, WindowsLettersDifferFromLatin1) {
  struct Case {
    unsigned char byte;
    char32_t cp;
    const char* utf8;
  } cases[] = {
      {0x80, 0x20AC, "\xE2\x82\xAC"},  // euro sign
      {0x93, 0x201C, "\xE2\x80\x9C"},  // left double quote
      {0x94, 0x201D, "\xE2\x80\x9D"},
      {0x96, 0x2013, "\xE2\x80\x93"},  // en dash
      {0x9F, 0x0178, "\xC5\xB8"},      // Y with diaeresis
      {0xA0, 0x00A0, "\xC2\xA0"},
      {0xE9, 0x00E9, "\xC3\xA9"},      // e acute, as in Latin-1
      {'A', 'A', "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp1252ToCodePoint(c.byte), c.cp) << int(c.byte);
    EXPECT_EQ(cp1252ToUtf8(std::string(1, char(c.byte))), c.utf8) << int(c.byte);
    EXPECT_EQ(utf8ToCp1252(c.utf8), std::string(1, char(c.byte))) << int(c.byte);
  }
}

TEST(CodePageTest, EveryByteRoundTripsIncludingUndefinedOnes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
  EXPECT_EQ(cp1252ToUtf8("\x81"), "\xC2\x81");  // undefined byte keeps its C1 code point
}

TEST(CodePageTest, UnmappableAndMalformedBecomeReplacement) {
  EXPECT_EQ(utf8ToCp1252("a\xE4\xB8\xAD" "b"), "a?b");         // CJK letter
  EXPECT_EQ(utf8ToCp1252("\xF0\x9F\x98\x80", '_'), "_");       // emoji
  EXPECT_EQ(utf8ToCp1252("x\xC3"), "x?");                     // cut short
  EXPECT_EQ(utf8ToCp1252("\xC0\xAF"), "??");                  // overlong
  EXPECT_EQ(utf8ToCp1252("\xED\xA0\x80"), "???");             // surrogate
  EXPECT_EQ(utf8ToCp1252("\xC3(" ), "?(");                    // bad continuation
  EXPECT_EQ(codePointsToCp1252(U"\u20AC\u4E2D\u00FC"), "\x80?\xFC");
}

}  // namespace
}  // namespace vr
