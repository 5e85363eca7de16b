// The rich-text field's converters and plain rules.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ui/controls/ctlcore/vrrtf.h"

namespace vr {
namespace {

// Checks that text with one-byte attribute toggles survives conversion to RTF and back, and pins
// the small rules for fonts, pasting, macros and spelling. The converters are driven mostly by
// tables, where a row's input must give the row's exact output. Round trips chain toRtf, in some
// cases asRewritten, then RTFToVRX and cleanUpVrxText; the last step is needed because the writer
// ends the document with \par, which reads back as a line break. The header and format below are
// shared, so an expected body holds only what follows them. Among the toggles, byte 1 is bold, 2
// italic, 3 underline and 5 red.
const std::string kHeader = rtfHeader("Arial", 0, 0, 0);
const std::string kFormat = rtfDefaultFormat(20);

std::string toRtf(const std::string& vrx) { return VRXToRTF(vrx, kHeader, kFormat); }

// RTF as the field hands it back: its colour table starts with the automatic
// colour, so red is colour 2 of the table and entry 2 of the list.
std::string asRewritten(std::string rtf) {
  const std::string table = "{\\colortbl";
  const size_t at = rtf.find(table);
  if (at != std::string::npos) rtf.insert(at + table.size(), ";");
  size_t pos = 0;
  while ((pos = rtf.find("\\cf1", pos)) != std::string::npos) {
    // \cf0 needs no renumbering: it now names the empty entry, which is no more red than the text
    // colour was. The search is by plain characters and would also hit \cf10 or a literal \cf1 in
    // the text, so inputs must contain neither.
    rtf.replace(pos, 4, "\\cf2");
    pos += 4;
  }
  return rtf;
}

TEST(RtfHeader, DefaultFaceAndColours) {
  EXPECT_EQ(rtfHeader("MS Sans Serif", 1, 2, 3),
            "{\\rtf1\\pc\\deff0\\deftab720{\\fonttbl{\\f0 MS Sans Serif;}}\r\n"
            "{\\colortbl\\red1\\green2\\blue3;\\red255\\green0\\blue0;}\r\n\\deflang1033\\pard ");
  EXPECT_EQ(rtfDefaultFormat(17), "\\plain\\f0\\fs17\r\n");
}

TEST(RtfHeader, LongFaceIsCutToFit) {
  const std::string header = rtfHeader(std::string(300, 'F'), 255, 255, 255);
  EXPECT_LE(header.size(), kRtfHeaderMax);
  // Only the face may be shortened. The closing braces and the whole colour table must still
  // follow it, or the body would be read as part of the font table.
  EXPECT_NE(header.find(";}}\r\n{\\colortbl\\red255\\green255\\blue255;"), std::string::npos);
  // An escape is never split by the cut.
  const std::string braces = rtfHeader(std::string(300, '{'), 0, 0, 0);
  EXPECT_LE(braces.size(), kRtfHeaderMax);
  // The \r\n comes from the writer's final \par; the raw line breaks inside the header add nothing
  // to the text.
  EXPECT_EQ(RTFToVRX(VRXToRTF("x", braces, kFormat)), "x\r\n");
}

TEST(RtfHeader, FaceBracesAndBackslashesAreEscaped) {
  // Unescaped, this face would close the font table and the document and
  // leak its tail into the text.
  const std::string header = rtfHeader("A}}tail\\par{", 0, 0, 0);
  EXPECT_NE(header.find("A\\}\\}tail\\\\par\\{;"), std::string::npos);
  EXPECT_EQ(RTFToVRX(VRXToRTF("x", header, kFormat)), "x\r\n");
}

struct ToRtfCase {
  const char* name;
  std::string vrx;
  std::string body;  // what follows header and default format
};
class VrxToRtf : public ::testing::TestWithParam<ToRtfCase> {};
TEST_P(VrxToRtf, Table) {
  EXPECT_EQ(toRtf(GetParam().vrx), kHeader + kFormat + GetParam().body);
}
const ToRtfCase kToRtf[] = {
    {"Empty", "", "\\par }"},
    {"BoldWord", "\x01" "bold\x01 x", "\\b bold\\b0  x\\par }"},
    {"AllToggles", "\x01\x02\x03\x05" "a\x05\x03\x02\x01", "\\b\\i\\ul\\cf1 a\\cf0\\ul0\\i0\\b0 \\par }"},
    {"LineBreak", "a\r\nb", "a\r\n\\par b\\par }"},
    {"CrAtEnd", "a\r", "a\r\\par \\par }"},
    {"CrWithoutLf", "a\rb", "a\r\\par b\\par }"},
    {"LoneLfDropped", "a\nb", "ab\\par }"},
    {"Escapes", "\\{}", "\\\\\\{\\}\\par }"},
    {"HighBytesAsTheyAre", "caf\xe9", "caf\xe9\\par }"},
};
// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rtf, VrxToRtf, ::testing::ValuesIn(kToRtf),
                         [](const auto& info) { return std::string(info.param.name); });

// The texts are std::string rather than const char* so that a row can carry a NUL byte inside its
// input, as EndsAtNul does.
struct FromRtfCase {
  const char* name;
  std::string rtf;
  std::string vrx;
};
class RtfToVrx : public ::testing::TestWithParam<FromRtfCase> {};
TEST_P(RtfToVrx, Table) { EXPECT_EQ(RTFToVRX(GetParam().rtf), GetParam().vrx); }
const FromRtfCase kFromRtf[] = {
    {"PlainText", "{\\rtf1 abc}", "abc"},
    {"BoldOnOff", "\\b a\\b0 b", "\x01" "a\x01" "b"},
    {"BoldParameterOne", "\\b1 a\\b2 b", "\x01" "a\x01" "b"},
    {"ItalicGroupEnds", "{\\i a}b", "\x02" "a\x02" "b"},
    {"UnderlineZeroIsOff", "\\ul a\\ul0 b", "\x03" "a\x03" "b"},
    {"UnderlineZeroAloneIsPlain", "\\ul0 x", "x"},
    {"UnderlineWave", "\\ulwave a\\ulnone b", "\x03" "a\x03" "b"},
    {"PlainEndsAll", "\\b\\i\\ul a\\plain b", "\x01\x02\x03" "a\x01\x02\x03" "b"},
    {"RedFromTable", "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}\\cf2 r\\cf0 n",
     "\x05r\x05n"},
    {"RedWithoutAutomaticColour", "{\\colortbl\\red0\\green0\\blue0;\\red255\\green0\\blue0;}\\cf1 r\\cf0 n",
     "\x05r\x05n"},
    {"ColourNumbersCountEveryEntry", "{\\colortbl;;\\red255\\green0\\blue0;}\\cf1 a\\cf2 r", "a\x05r"},
    {"LastEntryWithoutSemicolon", "{\\colortbl;\\red255\\green0\\blue0}\\cf1 r", "\x05r"},
    {"OtherColourIsNotRed", "{\\colortbl;\\red0\\green0\\blue255;}\\cf1 b", "b"},
    {"HighlightRed", "{\\colortbl;\\red255\\green0\\blue0;}\\highlight1 h", "\x05h"},
    {"FontSizeEndsRedOnlyBeforeColour",
     "{\\colortbl;\\red255\\green0\\blue0;}\\cf1\\fs20 r\\plain\\fs20 p", "\x05r\x05p"},
    {"HexAndEscapes", "\\'e9\\\\\\{\\}\\'4", "\xe9\\{}\x04"},
    {"EscapedNulDropped", "a\\'00b\\'0", "ab"},
    {"Quotes", "\\lquote a\\rquote\\ldblquote\\rdblquote", "'a'\"\""},
    {"ParGivesCrLf", "a\r\n\\par b", "a\r\nb"},
    {"IgnorableDestination", "{\\*\\generator x}t", "t"},
    {"DestinationsDropText",
     "{\\fonttbl{\\f0 Arial;}}{\\info{\\title T}{\\author A}}{\\stylesheet s}x", "x"},
    {"ParInsideDestination", "{\\*\\x a\\par b}c", "\r\nc"},
    {"UnknownSymbolIgnored", "a\\~b\\-c", "abc"},
    {"EndsAtNul", std::string("ab\0cd", 5), "ab"},
    {"TrailingBackslash", "ab\\", "ab"},
    {"AttributesStayOnAtEnd", "\\b a", "\x01" "a"},
    {"StrayCloseAtLevelZero", "}}{\\b a}b", "\x01" "a\x01" "b"},
    {"DeepNestingFollowsDeepestLevel",
     std::string(30, '{') + "\\b x" + std::string(30, '}') + "y", "\x01x\x01y"},
    {"LongWordIsCut", "\\" + std::string(300, 'q') + " x", "x"},
    {"LongParameterIsCut", "\\b1" + std::string(300, '0') + " x", "\x01x"},
};
INSTANTIATE_TEST_SUITE_P(Rtf, RtfToVrx, ::testing::ValuesIn(kFromRtf),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtfTokens, KindsAndLimits) {
  RtfTokenizer t("\\fs-20 x\\*{}\\'41");
  RtfToken a = t.next();
  EXPECT_EQ(a.kind, RtfToken::Word);
  EXPECT_EQ(a.word, "fs");
  EXPECT_EQ(a.param, "-20");
  // The blank after \fs-20 ends the control word and is swallowed with it, so the next token is
  // already the x.
  EXPECT_EQ(t.next().ch, 'x');
  RtfToken star = t.next();
  EXPECT_EQ(star.kind, RtfToken::Symbol);
  EXPECT_EQ(star.ch, '*');
  EXPECT_EQ(t.next().kind, RtfToken::GroupOpen);
  EXPECT_EQ(t.next().kind, RtfToken::GroupClose);
  RtfToken hex = t.next();
  EXPECT_EQ(hex.kind, RtfToken::Text);
  EXPECT_EQ(hex.ch, 'A');
  EXPECT_EQ(t.next().kind, RtfToken::End);
  const std::string longText = "\\" + std::string(500, 'z') + "1" + std::string(500, '2');
  RtfTokenizer longWord(longText);
  RtfToken w = longWord.next();
  EXPECT_EQ(w.word.size(), kRtfTokenMax);
  // Both parts come from one next() call, so the letters beyond the limit must be consumed with
  // the word. Left in the input, they would stand before the digits and the parameter would be
  // empty.
  EXPECT_EQ(w.param.size(), kRtfTokenMax);
}

TEST(RtfTokens, DestinationKeywords) {
  for (const char* w : {"author", "colortbl", "fonttbl", "info", "pict", "private1", "xe", "txe"})
    EXPECT_TRUE(isRtfDestinationKeyword(w)) << w;
  // Matching is exact: "Info" fails on case, and "footnotes" does not pass for beginning like a
  // known word.
  for (const char* w : {"par", "Info", "b", "", "footnotes"}) EXPECT_FALSE(isRtfDestinationKeyword(w)) << w;
}

struct CleanCase {
  const char* name;
  std::string in;
  std::string want;
};
class CleanUp : public ::testing::TestWithParam<CleanCase> {};
TEST_P(CleanUp, Table) { EXPECT_EQ(cleanUpVrxText(GetParam().in), GetParam().want); }
// Two rules meet here. Blanks and breaks at the end go, even from behind closing toggles, while
// the toggles stay. A pair of equal toggles with no text between them goes too, though a line
// break inside it is kept. Pairs are formed in order, first with second and third with fourth: in
// 05 a 05 05 the first two enclose "a", so the third has no partner and all three stay. High bytes
// must count as text, although as signed chars they compare below a blank.
const CleanCase kClean[] = {
    {"Empty", "", ""},
    {"TrailingBlanksAndBreaks", "a \r\n \r\n", "a"},
    {"TrailingAttributeStays", "a\x01", "a\x01"},
    {"BlanksBeforeAttributesGo", "\x01" "a \r\n\x01\r\n", "\x01" "a\x01"},
    {"HighByteEndsScan", "\xe9 ", "\xe9"},
    {"EmptyBoldAroundBreak", "a\x01\r\n\x01" "b", "a\r\nb"},
    {"BoldWordStays", "\x01" "a\x01", "\x01" "a\x01"},
    {"HighByteCountsAsText", "\x01\xe9\x01", "\x01\xe9\x01"},
    {"NestedEmptySpans", "x\x01\x02\x01\x02y", "xy"},
    {"EmptyThenFull", "\x03\x03" "a\x03" "b\x03", "a\x03" "b\x03"},
    {"LoneLastOccurrence", "\x05\x05\x05" "a", "\x05" "a"},
    {"PairsAreConsecutive", "\x05" "a\x05\x05", "\x05" "a\x05\x05"},
};
INSTANTIATE_TEST_SUITE_P(Rtf, CleanUp, ::testing::ValuesIn(kClean),
                         [](const auto& info) { return std::string(info.param.name); });

// What a reader sees of VRX text: each character with the attributes it
// carries, line breaks as '\n', without the trailing blanks the field drops.
std::vector<std::pair<char, int>> rendered(const std::string& vrx) {
  std::vector<std::pair<char, int>> out;
  int attrs = 0;
  for (size_t i = 0; i < vrx.size(); ++i) {
    const char c = vrx[i];
    if (c >= 1 && c <= 5) {
      // Each toggle value flips its own bit, so 03 turns 8 on and the next 03 turns it off. An
      // empty pair therefore leaves no trace, and the order of neighbouring toggles does not
      // matter.
      attrs ^= 1 << c;
    } else if (c == '\r') {
      // Breaks carry no attributes, because cleanup may remove a bold pair that encloses nothing
      // but a break, and both forms must compare equal.
      out.emplace_back('\n', 0);
      if (i + 1 < vrx.size() && vrx[i + 1] == '\n') ++i;
    } else {
      out.emplace_back(c, attrs);
    }
  }
  while (!out.empty() && (out.back().first == '\n' || out.back().first == ' ')) out.pop_back();
  return out;
}

TEST(RtfRoundTrip, SeededTextsKeepTheirLook) {
  // Line breaks appear only as a full CR LF pair: the writer drops a lone LF, so such a text could
  // not come back with the same look.
  const std::vector<std::string> alphabet = {"a", "b", "Z", " ", "\\", "{", "}", "\xe9", "\x93",
                                             "\r\n", "\x01", "\x02", "\x03", "\x05"};
  // The fixed seed and the plain modulo give the same 500 texts on every platform, which a
  // standard distribution would not promise. A failure can be repeated from its text number.
  std::mt19937 rng(1234);
  for (int n = 0; n < 500; ++n) {
    std::string vrx;
    const int len = int(rng() % 40);
    for (int i = 0; i < len; ++i) vrx += alphabet[rng() % alphabet.size()];
    const std::string back = cleanUpVrxText(RTFToVRX(asRewritten(toRtf(vrx))));
    // Looks are compared, not bytes, since a valid trip may shorten the text: 01 01 a comes back
    // as just a.
    EXPECT_EQ(rendered(back), rendered(vrx)) << "text #" << n;
    // Toggles left on at the end go on the next reading; after that the
    // text stays as it is.
    const std::string again = cleanUpVrxText(RTFToVRX(asRewritten(toRtf(back))));
    EXPECT_EQ(rendered(again), rendered(vrx)) << "text #" << n;
    // By the third trip nothing is left to tidy, so here the bytes themselves must match.
    EXPECT_EQ(cleanUpVrxText(RTFToVRX(asRewritten(toRtf(again)))), again) << "text #" << n;
  }
}

TEST(RtfRoundTrip, EmptyAndBoldWord) {
  EXPECT_EQ(cleanUpVrxText(RTFToVRX(toRtf(""))), "");
  const std::string bold = "a \x01" "word\x01 b";
  EXPECT_EQ(cleanUpVrxText(RTFToVRX(toRtf(bold))), bold);
  EXPECT_EQ(cleanUpVrxText(RTFToVRX(toRtf("a\x01\r\n\x01" "b"))), "a\r\nb");
  EXPECT_EQ(cleanUpVrxText(RTFToVRX(toRtf("\\{x}"))), "\\{x}");
  // Red reads back from the field's own text, whose colour table starts
  // with the text colour, and after the field has put the automatic colour
  // first.
  EXPECT_EQ(cleanUpVrxText(RTFToVRX(toRtf("\x05red\x05 x"))), "\x05red\x05 x");
  EXPECT_EQ(cleanUpVrxText(RTFToVRX(asRewritten(toRtf("\x05red\x05 x")))), "\x05red\x05 x");
}

TEST(RtfLimits, HugeInputsStayBounded) {
  // Many groups, words and long texts; the sanitizer build checks the reads.
  std::string rtf = "\\b ";
  // Each piece opens two groups and closes three, leaving one stray close at level zero every time
  // round. The bold set before the loop must survive all 5000 of them, and the \* must not swallow
  // what comes after its group.
  for (int i = 0; i < 5000; ++i) rtf += "{\\b{\\*}}}";
  rtf += std::string(100000, 'x');
  EXPECT_EQ(RTFToVRX(rtf), "\x01" + std::string(100000, 'x'));
  const std::string big(200000, 'y');
  EXPECT_EQ(cleanUpVrxText(RTFToVRX(toRtf(big))), big);
}

// The value is a face, a comma and a number, and fails if any of them is missing. A blank before
// the number is accepted, a negative size too, and characters after the digits are ignored:
// "-3junk" gives -3.
TEST(RichTextEditFont, Parse) {
  struct Case {
    const char* value;
    bool ok;
    const char* face;
    int size;
  } cases[] = {{"Arial,20", true, "Arial", 20},   {"Times New Roman, 24", true, "Times New Roman", 24},
               {"Arial", false, "", 0},           {",20", false, "", 0},
               {"Arial,x", false, "", 0},         {"", false, "", 0},
               {"Courier,-3junk", true, "Courier", -3}};
  for (const Case& c : cases) {
    std::string face;
    int size = 0;
    EXPECT_EQ(parseRichTextEditFont(c.value, &face, &size), c.ok) << c.value;
    // For a rejected value only the result is checked; the face and size in those rows are
    // fillers.
    if (c.ok) {
      EXPECT_EQ(face, c.face);
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST(PasteCheck, InvalidBytesAreNamedAndDropped) {
  std::string cleaned;
  EXPECT_TRUE(checkPastedBytes("a\r\n\x01\x02\x03\x05~ ", false, &cleaned));
  EXPECT_EQ(cleaned, "a\r\n\x01\x02\x03\x05~ ");
  // With the flag off, tab, high bytes, 04 and 7f are refused. The output is still filled with the
  // rest, and it replaces the earlier content instead of adding to it.
  EXPECT_FALSE(checkPastedBytes("a\tb\xe9" "c\x04\x7f", false, &cleaned));
  EXPECT_EQ(cleaned, "abc");
  EXPECT_TRUE(checkPastedBytes("a\tb\xe9", true, &cleaned));
  EXPECT_EQ(cleaned, "a\tb\xe9");
}

TEST(Attributes, MaskAndMacroHelpers) {
  // The text ends in 04, which the mask never touches: it stays even when nothing is allowed.
  // stripMacroAttributes, in contrast, removes it.
  const std::string all = "\x01" "b\x02i\x03u\x05r\x04";
  EXPECT_EQ(stripDisallowedAttributes(all, kAllowAll), all);
  EXPECT_EQ(stripDisallowedAttributes(all, 0), "biur\x04");
  EXPECT_EQ(stripDisallowedAttributes(all, kAllowItalic | kAllowRed), "b\x02iu\x05r\x04");
  EXPECT_TRUE(macroHasAttributes("a\x05"));
  EXPECT_FALSE(macroHasAttributes("a\x04\xe9"));
  EXPECT_EQ(stripMacroAttributes(all + "\xe9"), "biur\xe9");
  EXPECT_EQ(caseMacroExpansion("Teh", "the"), "The");
  EXPECT_EQ(caseMacroExpansion("teh", "the"), "the");
  // The capital goes to the first character that is not an attribute byte. In "1st" that is a
  // digit, so nothing changes.
  EXPECT_EQ(caseMacroExpansion("Teh", "\x01the"), "\x01The");
  EXPECT_EQ(caseMacroExpansion("Teh", "1st"), "1st");
}

TEST(MacroTyping, NamesDelimitersAndCtrl) {
  struct Case {
    const char* name;
    std::string keys;  // the last key is the delimiter
    bool autoExpand;
    bool ctrl;
    bool lookup;
    const char* want;
  } cases[] = {
      {"SpaceEndsName", "teh ", true, false, true, "teh"},
      {"CtrlInvertsOn", "teh ", true, true, false, ""},
      {"CtrlInvertsOff", "teh ", false, true, true, "teh"},
      {"OffWithoutCtrl", "teh ", false, false, false, ""},
      {"TenCharacters", "abcdefghij,", true, false, true, "abcdefghij"},
      {"ElevenCharacters", "abcdefghijk ", true, false, false, ""},
      {"BackspaceShortens", "tehx\b ", true, false, true, "teh"},
      {"CrIsDelimiter", "addr\r", true, false, true, "addr"},
      {"OtherCharResets", "ab\tcd ", true, false, true, "cd"},
      {"DelimiterAlone", " ", true, false, false, ""},
  };
  for (const Case& c : cases) {
    MacroTyping m;
    MacroTyping::Step step;
    // Only the step for the last key, the delimiter, is judged. Lookup needs a name of one to ten
    // characters and auto-expansion switched on, with Ctrl inverting that switch. Eleven
    // characters give no lookup at all rather than a shortened name, and the tab in "ab\tcd "
    // starts the name afresh.
    for (unsigned char ch : c.keys) step = m.onChar(ch, c.autoExpand, c.ctrl);
    EXPECT_EQ(step.lookup, c.lookup) << c.name;
    if (c.lookup) {
      EXPECT_EQ(step.name, c.want) << c.name;
      EXPECT_EQ(step.typedLength, int(std::string(c.want).size())) << c.name;
    }
    // A delimiter clears the count whether or not it led to a lookup, so the next word starts from
    // nothing.
    EXPECT_EQ(m.typedLength(), 0) << c.name;
  }
}

TEST(Spelling, DecisionsAndSuggestions) {
  EXPECT_EQ(spellActionFor(-3, false), SpellAction::Error);
  EXPECT_EQ(spellActionFor(0, false), SpellAction::Clear);
  // Bit 2 is left out of the loop because it alone depends on the flag: replaced when the flag is
  // on, only marked when it is off.
  for (int bit : {1, 4, 8, 16, 32}) EXPECT_EQ(spellActionFor(bit, true), SpellAction::Mark) << bit;
  EXPECT_EQ(spellActionFor(2, true), SpellAction::AutoReplace);
  EXPECT_EQ(spellActionFor(2, false), SpellAction::Mark);
  for (int ch : {' ', '\r', '\t', '@', '`', '.', '}', '\\', '_'}) EXPECT_TRUE(isSpellCheckChar(ch)) << ch;
  // The apostrophe does not count, so "don't" is not broken in two. CR counts but LF does not.
  for (int ch : {int('a'), int('\''), int('"'), int('|'), int('\n'), 0, 200}) EXPECT_FALSE(isSpellCheckChar(ch)) << ch;
  EXPECT_FALSE(spellWordToCheck(""));
  // Eighty characters is the longest word accepted. An empty word or one with a trailing blank
  // also yields no value.
  EXPECT_FALSE(spellWordToCheck(std::string(81, 'a')));
  EXPECT_TRUE(spellWordToCheck(std::string(80, 'a')));
  EXPECT_FALSE(spellWordToCheck("word "));
  EXPECT_EQ(*spellWordToCheck("teh"), "teh");
  // Entries are separated by NULs, and an empty entry ends the list. sizeof also counts the NUL
  // that the compiler appends to the literal.
  const char list[] = "the\0ten\0tea\0\0";
  EXPECT_EQ(joinSuggestions(list, sizeof list), "the|ten|tea");
  // An empty first entry followed by more text gives the placeholder three times; two NULs at the
  // start give an empty result instead.
  const char none[] = "\0x\0";
  EXPECT_EQ(joinSuggestions(none, sizeof none), "No Suggestions|No Suggestions|No Suggestions");
  const char empty[] = "\0\0";
  EXPECT_EQ(joinSuggestions(empty, sizeof empty), "");
}

}  // namespace
}  // namespace vr
