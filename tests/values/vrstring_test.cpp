/*
 * Checks the string layer from the bottom up: primitives on char buffers, free text functions,
 * VRString editing and searching, and finally VRString used as a token list. A token list is plain
 * text with separators, so the token methods work on the same string that the editing methods
 * change. Tokens count from 0 and may be empty, and membership ignores case. Many tests reuse one
 * object through several steps, so a later expectation depends on the edits before it.
 */
#include "core/vrstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "values_fixture.h"

namespace vr {
namespace {

// The limit of copyN counts characters without the NUL, so 3 needs four bytes of buffer. The limit
// of catN is the total length of the result, not the number of characters added: "abc" with limit
// 5 takes two more, and a limit at or below the present length changes nothing.
TEST(CStringPrimitivesTest, CopyCatTrimFill) {
  char buf[16];
  EXPECT_STREQ(copyN(buf, "abcdef", 3), "abc");
  EXPECT_STREQ(copyN(buf, "ab", 5), "ab");

  std::strcpy(buf, "abc");
  EXPECT_STREQ(catN(buf, "defg", 5), "abcde");
  std::strcpy(buf, "abc");
  EXPECT_STREQ(catN(buf, "defg", 3), "abc");
  EXPECT_STREQ(catN(buf, "defg", 1), "abc");

  std::strcpy(buf, " a b  ");
  EXPECT_STREQ(trimRight(buf), " a b");
  std::strcpy(buf, "a\t");
  EXPECT_STREQ(trimRight(buf), "a\t");  // only blanks go

  EXPECT_STREQ(fillN(buf, 'x', 4), "xxxx");
  std::strcpy(buf, "aZ\xe9");
  EXPECT_STREQ(upperCase(buf), "AZ\xe9");  // only ASCII letters fold
  EXPECT_EQ(countChar("a;b;;", ';'), 3);
  EXPECT_TRUE(containsChar("abc", 'c'));
  EXPECT_FALSE(containsChar("abc", 'd'));
}

// The result points into the searched text, and an empty search text matches at its start.
TEST(CStringPrimitivesTest, FindNoCase) {
  const char* text = "Hello World";
  EXPECT_EQ(findNoCase(text, "WORLD"), text + 6);
  EXPECT_EQ(findNoCase(text, ""), text);
  EXPECT_EQ(findNoCase(text, "worlds"), nullptr);
  const char* t2 = "aab";
  EXPECT_EQ(findNoCase(t2, "AB"), t2 + 1);  // restarts after a partial match
}

TEST(StringTextFunctionsTest, BlankAlphaUnderlineFmt) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("   "));
  EXPECT_FALSE(is_blank(" \t"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_TRUE(is_blank(std::string("  ")));

  // Not a test for letters: digits with a point give false, while a slash or a byte above ASCII is
  // enough for true.
  EXPECT_FALSE(isAlpha(""));
  EXPECT_FALSE(isAlpha("12.50"));
  EXPECT_TRUE(isAlpha("1/2"));
  EXPECT_TRUE(isAlpha("12\xb0"));

  // The literals are split because a hex escape takes in all following hex digits, so "\x03ab"
  // would be read as one escape.
  EXPECT_EQ(underline("ab"), std::string("\x03" "ab" "\x03"));
  EXPECT_EQ(fmt("%s-%04d", "x", 42), "x-0042");
  // Much longer than a typical fixed buffer, to show that the result is not cut.
  std::string long_(5000, 'q');
  EXPECT_EQ(fmt("%s!", long_.c_str()).size(), 5001u);
  EXPECT_EQ(fmt("%s", ""), "");
}

TEST(StringTextFunctionsTest, MacroCharacterClasses) {
  for (int c : {' ', ',', '.', '?', ';', ':', '[', ']', '{', '}', '!', ')', '(', '`', '"', '\r'}) {
    EXPECT_TRUE(isMacroWhitespaceChar(c)) << c;
    EXPECT_FALSE(isKeywordChar(c)) << c;
  }
  // The two classes are not complements: a tab belongs to neither, so code that finds one class
  // false cannot assume the other.
  EXPECT_FALSE(isMacroWhitespaceChar('\t'));
  EXPECT_FALSE(isMacroWhitespaceChar('\n'));
  for (int c : {'a', 'Z', '5', '$', '%', '^', '&', '*', '-', '_', '+', '=', '~', '@', '#', '<', '>', '|', '/',
                '\\', '\''})
    EXPECT_TRUE(isKeywordChar(c)) << c;
  EXPECT_FALSE(isKeywordChar('\t'));
  EXPECT_FALSE(isKeywordChar(0xe9));
  EXPECT_FALSE(isKeywordChar(0));
}

// The outputs in order: sign present, digits before the point, point present, digits after it,
// signed exponent present, digits of the exponent. "+007" gives 1 and 3 and leaves the rest 0.
struct NumberCase {
  const char* text;
  int result;
  int out[6];
};

// Needs a digit before or after the point, so "12." and ".5" pass and "." fails. An exponent needs
// a sign and a digit, and may not follow a bare point. On failure the outputs describe what was
// accepted up to there: "1.2.3" keeps 1, 1, 1 for its first part.
TEST(StringTextFunctionsTest, AnalyzeNumber) {
  const NumberCase cases[] = {
      {"1.5e+3", 0, {0, 1, 1, 1, 1, 1}},
      {"-12.", 0, {1, 2, 1, 0, 0, 0}},
      {".5", 0, {0, 0, 1, 1, 0, 0}},
      {"15e-2", 0, {0, 2, 0, 0, 1, 1}},
      {"+007", 0, {1, 3, 0, 0, 0, 0}},
      {"", 1, {0, 0, 0, 0, 0, 0}},
      {"-", 1, {1, 0, 0, 0, 0, 0}},
      {".", 1, {0, 0, 1, 0, 0, 0}},
      {"1e5", 1, {0, 1, 0, 0, 0, 0}},
      {"12.e+5", 1, {0, 2, 1, 0, 0, 0}},
      {" 1", 1, {0, 0, 0, 0, 0, 0}},
      {"1 ", 1, {0, 1, 0, 0, 0, 0}},
      {"1e+", 1, {0, 1, 0, 0, 1, 0}},
      {"1.2.3", 1, {0, 1, 1, 1, 0, 0}},
  };
  for (const NumberCase& c : cases) {
    // Starting from 9 proves that each output is written, even for empty text.
    int o[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(analyze_number(c.text, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]), c.result) << c.text;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(o[i], c.out[i]) << c.text << " output " << i;
  }
  EXPECT_EQ(analyze_number("3", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// Fields are separated by '|' and count from 0. The last argument is the longest text without the
// NUL, hence 65 bytes of buffer for 64. An empty field returns "", which callers can tell from the
// nullptr of a missing one.
TEST(StringTextFunctionsTest, PicknFields) {
  char buf[65];
  EXPECT_STREQ(pickn("a|bb|ccc", 1, buf, 1), "b");
  EXPECT_STREQ(pickn("a|bb|ccc", 2, buf, 64), "ccc");
  EXPECT_STREQ(pickn("a||c", 1, buf, 64), "");
  std::strcpy(buf, "old");
  EXPECT_EQ(pickn("a|bb|ccc", 3, buf, 64), nullptr);
  EXPECT_STREQ(buf, "");  // cleared even when the field is missing
  // With no buffer given, the result is allocated and the caller must release it with std::free.
  char* owned = pickn("a|bb|ccc", 1, nullptr, 64);
  ASSERT_NE(owned, nullptr);
  EXPECT_STREQ(owned, "bb");
  std::free(owned);
}

// The first letter and a letter after a blank stay upper case and the rest is lowered. The closing
// NO is the exception and becomes "no", while ID becomes "Id". Runs of blanks keep their length.
TEST(StringTextFunctionsTest, ConvertPromptStr) {
  EXPECT_EQ(convertPromptStr("ACCOUNT NUMBER"), "Account Number");
  EXPECT_EQ(convertPromptStr("CLIENT ID NO"), "Client Id no");
  EXPECT_EQ(convertPromptStr("NAME   FIRST"), "Name   First");
  EXPECT_EQ(convertPromptStr(" LEAD"), " lead");  // a blank at 0 capitalises nothing more
  EXPECT_EQ(convertPromptStr("TRAIL  "), "Trail  ");
  EXPECT_EQ(convertPromptStr(""), "");
}

TEST(VRStringTest, EditingOperations) {
  VRString s("ab");
  // Inserting past the end pads with blanks first: length 2 and position 5 give three blanks
  // before the x.
  EXPECT_EQ(s.insert(5, "x"), "ab   x");
  s = "abc";
  EXPECT_EQ(s.insert(1, "XY"), "aXYbc");
  EXPECT_EQ(s.insert(0, '-'), "-aXYbc");
  EXPECT_EQ(s.insert(2, ""), "-aXYbc");

  s = "abcdef";
  // A count of -1 deletes to the end. Below, a start past the end changes nothing, and a count
  // that is too large stops at the end.
  EXPECT_EQ(s.del(2, -1), "ab");
  s = "abcdef";
  EXPECT_EQ(s.del(9, 2), "abcdef");
  EXPECT_EQ(s.del(1, 2), "adef");
  EXPECT_EQ(s.del(2, 10), "ad");
  s = "abcdef";
  EXPECT_EQ(s.replace(1, 3, "XY"), "aXYef");

  s = "a.b.c";
  EXPECT_EQ(s.removeChar('.'), "abc");
  EXPECT_EQ(s.chrCnt('b'), 1);
  // The copy methods replace the whole content of s, and a null source leaves it empty.
  EXPECT_EQ(s.cpyAtmost("hello", 3), "hel");
  EXPECT_EQ(s.cpyAtmost(nullptr, 3), "");
  EXPECT_EQ(s.cpyUpto("key=value", '='), "key");
  EXPECT_EQ(s.cpyUpto("novalue", '='), "novalue");

  s = "   ";
  EXPECT_TRUE(s.isBlank());
  s = "";
  EXPECT_TRUE(s.isBlank());
  s = " a";
  EXPECT_FALSE(s.isBlank());
  EXPECT_TRUE(s.hasLower());
  s = "ABC1";
  EXPECT_FALSE(s.hasLower());
}

TEST(VRStringTest, FindOperations) {
  VRString s("abcABCabc");
  EXPECT_EQ(s.findFrom("abc", 1), 6);
  EXPECT_EQ(s.findFrom("abc", 50), 0);  // a start past the end searches from 0
  // An empty search text is not found here, unlike in the free findNoCase, which returns the start
  // of the text.
  EXPECT_EQ(s.findFrom("", 0), -1);
  EXPECT_EQ(s.findFrom("xyz", 0), -1);
  EXPECT_EQ(s.findNoCase("ABC", 1), 3);
  EXPECT_EQ(s.findNoCase("", 0), -1);
  EXPECT_EQ(s.findNoCase("CA", 0), 2);

  s = "aaa";
  // Returns the number of replacements. The search goes on after the inserted text; otherwise
  // replacing "a" by "aa" would not end.
  EXPECT_EQ(s.findReplace("a", "aa", true), 3);  // a replacement is not searched again
  EXPECT_EQ(s, "aaaaaa");
  s = "x-y-z";
  EXPECT_EQ(s.findReplace("-", "+", false), 1);
  EXPECT_EQ(s, "x+y-z");
  EXPECT_EQ(s.findReplace("q", "+", true), 0);
  EXPECT_EQ(s.findReplace("", "+", true), 0);
}

// The count is the number of separators plus one, so a trailing separator adds an empty token.
// Empty text is the exception, with 0 tokens.
TEST(TokenListTest, CountAndGet) {
  EXPECT_EQ(VRString("").getTokenCount(';'), 0);
  EXPECT_EQ(VRString("a").getTokenCount(';'), 1);
  EXPECT_EQ(VRString("a;").getTokenCount(';'), 2);
  EXPECT_EQ(VRString(";").getTokenCount(';'), 2);
  EXPECT_EQ(VRString(" ").getTokenCount(';'), 1);
  EXPECT_EQ(VRString("a;;b").getTokenCount(';'), 3);
  EXPECT_EQ(VRString("a::b::::c").getTokenCount("::"), 4);
  EXPECT_EQ(VRString(":::").getTokenCount("::"), 2);  // non-overlapping, from the left

  VRString list("a;b");
  EXPECT_EQ(list.getToken(';', 0), "a");
  EXPECT_EQ(list.getToken(';', 1), "b");
  // A number past the end gives the same "" as an empty token, so a caller who must tell them
  // apart needs getTokenCount.
  EXPECT_EQ(list.getToken(';', 2), "");
  EXPECT_EQ(list.getToken(';', 9), "");
  VRString multi("one, two, three");
  EXPECT_EQ(multi.getToken(", ", 1), "two");
  EXPECT_EQ(multi.getToken(", ", 2), "three");
  EXPECT_EQ(multi.getToken(", ", 3), "");
  EXPECT_EQ(VRString("a;;c").getToken(';', 1), "");
}

// Only whole tokens match, so "alp" is not found in Alpha. The gap in ";;" is an empty token with
// index 2, which puts Gamma at 3 and makes "" a member. Empty text has no tokens, so there "" is
// not a member.
TEST(TokenListTest, MembershipIsCaseInsensitive) {
  VRString list("Alpha;beta;;Gamma");
  EXPECT_TRUE(list.containsToken(';', "ALPHA"));
  EXPECT_TRUE(list.containsToken(';', ""));
  EXPECT_FALSE(list.containsToken(';', "alp"));
  EXPECT_EQ(list.tokenIndex(';', "gamma"), 3);
  EXPECT_EQ(list.tokenIndex(';', "BETA"), 1);
  EXPECT_EQ(list.tokenIndex(';', "delta"), -1);
  EXPECT_FALSE(VRString("").containsToken(';', ""));
}

TEST(TokenListTest, AddDeleteInsertReplace) {
  VRString list("a;b");
  EXPECT_FALSE(list.addToken(';', "B"));
  EXPECT_EQ(list, "a;b");
  EXPECT_TRUE(list.addToken(';', "c"));
  EXPECT_EQ(list, "a;b;c");
  VRString empty;
  // The first token is added without a separator in front, which would otherwise create an empty
  // token.
  EXPECT_TRUE(empty.addToken(';', "B"));
  EXPECT_EQ(empty, "B");

  list = "a;B;c;A";
  // Deleting by text removes each token that matches without regard to case; deleting by number,
  // further down, removes one and refuses a number out of range.
  EXPECT_TRUE(list.deleteToken(';', "b"));
  EXPECT_EQ(list, "a;c");  // the later A goes too
  EXPECT_FALSE(list.deleteToken(';', "z"));
  EXPECT_EQ(list, "a;c");

  list = "a;b;";
  EXPECT_TRUE(list.deleteToken(';', 0));
  EXPECT_EQ(list, "b;");
  list = "a;b;c";
  EXPECT_FALSE(list.deleteToken(';', 3));
  EXPECT_FALSE(list.deleteToken(';', -1));
  EXPECT_EQ(list, "a;b;c");
  EXPECT_TRUE(list.deleteToken(';', 2));
  EXPECT_EQ(list, "a;b");

  // Numbers out of range are clamped, not refused: -3 inserts at the front and 5 at the end.
  for (auto [n, want] : {std::pair{0, "x;a;b"}, {1, "a;x;b"}, {2, "a;b;x"}, {5, "a;b;x"}, {-3, "x;a;b"}}) {
    VRString l("a;b");
    l.insertToken(';', n, "x");
    EXPECT_EQ(l, want) << n;
  }
  VRString e;
  e.insertToken(';', 3, "x");
  EXPECT_EQ(e, "x");

  list = "a;b;c";
  list.replaceToken(';', 1, "X");
  EXPECT_EQ(list, "a;X;c");
  list.replaceToken(';', 2, "Y");
  EXPECT_EQ(list, "a;X;Y");

  list = "a;b";
  // B is already there, c and d are added, and the final C is skipped because it matches the c
  // just added. The result tells whether anything was added.
  EXPECT_TRUE(list.unionTokens(';', "B;c;d;C"));
  EXPECT_EQ(list, "a;b;c;d");
  EXPECT_FALSE(list.unionTokens(';', "A;D"));
  EXPECT_FALSE(list.unionTokens(';', ""));
}

using TokenReportTest = test::ReportingTest;

// Covers both the char and the string form of the separator: each call gives one report and an
// empty result, and the list is unchanged.
TEST_F(TokenReportTest, NegativeTokenNumberIsReported) {
  VRString list("a;b");
  allowReports(2);
  EXPECT_EQ(list.getToken(';', -1), "");
  EXPECT_EQ(list.getToken(";", -1), "");
  EXPECT_EQ(corruptReports(), 2);
  EXPECT_EQ(list, "a;b");
}

// The comparison function takes the addresses of the string pointers, as a qsort callback over an
// array of char pointers does.
int cmpNatural(const char* a, const char* b) { return VRString::alphaNumericCmpFn(&a, &b); }

// Runs of digits compare by numeric value, so 9 comes before 10 and "05" equals "5". In "a2b" and
// "a10a" the numbers 2 and 10 decide before the last letters are looked at.
TEST(TokenListTest, NaturalOrdering) {
  EXPECT_LT(cmpNatural("file9", "File10"), 0);
  EXPECT_GT(cmpNatural("File10", "file9"), 0);
  EXPECT_EQ(cmpNatural("a5", "a05"), 0);
  EXPECT_LT(cmpNatural("abc", "abcd"), 0);
  EXPECT_EQ(cmpNatural("ABC", "abc"), 0);
  EXPECT_LT(cmpNatural("a2b", "a10a"), 0);
  EXPECT_LT(cmpNatural("x_1", "xa"), 0);  // '_' < 'a' once letters are lower-cased
  EXPECT_LT(cmpNatural("v99999999999999999999", "w"), 0);  // long runs stay consistent
}

TEST(TokenListTest, SortTokens) {
  VRString l("a10;a9");
  EXPECT_FALSE(l.alphaSortTokens(';', true, false));
  EXPECT_EQ(l, "a10;a9");
  l = "b;a10;a9";
  EXPECT_TRUE(l.alphaSortTokens(';', true, false));
  EXPECT_EQ(l, "a9;a10;b");
  l = "b;C;a";
  EXPECT_TRUE(l.alphaSortTokens(';', false, false));
  EXPECT_EQ(l, "a;b;C");
  l = "b;C;a";
  // With the last flag set, upper and lower case are no longer equal: 'C' (0x43) sorts before 'a'
  // (0x61).
  EXPECT_TRUE(l.alphaSortTokens(';', false, true));
  EXPECT_EQ(l, "C;a;b");
  l = "only";
  EXPECT_FALSE(l.alphaSortTokens(';', false, false));
  l = "A;b;c";
  EXPECT_FALSE(l.alphaSortTokens(';', false, true));  // in case-insensitive order already
  EXPECT_EQ(l, "A;b;c");
  // Many equal-under-natural tokens: the sort stays in bounds and keeps them all.
  VRString many;
  // Even tokens start with "x5" and odd ones with "x05", which compare as equal; each seventh gets
  // a "z". The "a" added last must move to the front, so the sort has work to do, and the count
  // must remain 200 + 1.
  for (int i = 0; i < 200; ++i) many += (i ? ";" : "") + std::string(i % 2 ? "x05" : "x5") + (i % 7 ? "" : "z");
  many += ";a";
  EXPECT_TRUE(many.alphaSortTokens(';', true, false));
  EXPECT_EQ(many.getTokenCount(';'), 201);
  EXPECT_EQ(many.getToken(';', 0), "a");
}

}  // namespace
}  // namespace vr
