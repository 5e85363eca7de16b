/*
 * Checks the rules that turn list titles, cell texts and row states into what is drawn, by calling
 * the parsing and layout functions directly. Rich text is first split into runs of one attribute,
 * and the layout then places those runs as pieces on lines. Fake metrics with fixed character
 * widths let the expected pixel positions be worked out by hand. The tests of colours, searching
 * and thumbs go through a list object, since their results depend on its rows and scroll position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/listfixture.h"
#include "ui/lists/vrlistdraw.h"

namespace vr {
namespace {

using test::FakeMetrics;
using test::TestList;

// A pair of braces centres a title and a closing brace alone aligns it right; an opening brace
// alone is ordinary text and stays. Braces are taken off before the tilde is read, so "{~1}" is a
// centred circle. A tilde code that is not recognised becomes an image with number -1.
TEST(ListDrawing, TitleMarkers) {
  struct Case {
    const char* title;
    const char* text;
    int align;
    HeaderTitle::Kind kind;
    int image;
  };
  const Case cases[] = {
      {"{Amount}", "Amount", kAlignCentre, HeaderTitle::kText, -1},
      {"Amount}", "Amount", kAlignRight, HeaderTitle::kText, -1},
      {"{Amount", "{Amount", kAlignLeft, HeaderTitle::kText, -1},
      {"~0", "", kAlignLeft, HeaderTitle::kCheck, -1},
      {"{~1}", "", kAlignCentre, HeaderTitle::kCircle, -1},
      {"~~3", "", kAlignLeft, HeaderTitle::kImage, 3},
      {"~x", "", kAlignLeft, HeaderTitle::kImage, -1},
  };
  for (const Case& c : cases) {
    const HeaderTitle t = parseHeaderTitle(c.title);
    EXPECT_EQ(t.text, c.text) << c.title;
    EXPECT_EQ(t.align, c.align) << c.title;
    EXPECT_EQ(t.kind, c.kind) << c.title;
    EXPECT_EQ(t.image, c.image) << c.title;
  }
}

// Flattens the runs into one string, so a single comparison covers their order, attributes and
// line ends.
std::string describe(const std::vector<RichRun>& runs) {
  std::string s;
  for (const RichRun& r : runs) s += r.lineEnd ? std::string("<br>") : "[" + std::to_string(r.attr) + ":" + r.text + "]";
  return s;
}

TEST(ListDrawing, RichRuns) {
  struct Case {
    std::string text;
    bool wrap;
    const char* runs;
  };
  // Control bytes 1 to 5 switch the attribute bits 1, 2, 4, 8 and 16, and a second \x01 switches
  // its bit off again; the first four together give 15. Without wrapping, the text ends at the
  // first line break. The literals are split after an escape because a following A would be read
  // as another hex digit.
  const Case cases[] = {
      {"\x01" "A\x01" "B", false, "[1:A][0:B]"},
      {"\x05" "Alert now", false, "[16:Alert now]"},
      {"\x01\x02\x03\x04x", false, "[15:x]"},  // variant 15 % 16; bit 8 shows nothing
      {"one\r\ntwo", false, "[0:one]"},
      {"one\r\n\x02two", true, "[0:one]<br>[2:two]"},
      {"a\tb", false, "[0:a][0:b]"},  // other control bytes are skipped
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(richRuns(c.text, c.wrap)), c.runs) << c.text;
  EXPECT_TRUE(isRichText("a\x05"));
  EXPECT_FALSE(isRichText("a\x06\r\n"));
  // The variant is the attribute modulo 16, so 25 gives 9 and the alert bit does not affect the
  // font.
  EXPECT_EQ(fontVariant(16 + 8 + 1), 9);
}

std::string placed(const std::vector<RichPiece>& pieces) {
  std::string s;
  for (const RichPiece& p : pieces) s += std::to_string(p.line) + "@" + std::to_string(p.x) + ":" + p.text + "|";
  return s;
}

TEST(ListDrawing, WordWrap) {
  FakeMetrics m;  // 6 pixels a character, bold 7
  struct Case {
    std::string text;
    bool wrap;
    int width;
    int lines;
    const char* result;
  };
  // At 6 pixels a character "alpha beta" needs 60, too much for 50 but not for 66. The space or
  // hyphen at a break goes to the start of the next line. Pieces beyond the line limit are
  // dropped, and without wrapping the width is ignored. Two bold characters take 14 pixels, so
  // "cd" starts at 14.
  const Case cases[] = {
      {"alpha beta gamma", true, 50, 3, "0@0:alpha|1@0: beta|2@0: gamma|"},
      {"alpha beta gamma", true, 50, 2, "0@0:alpha|1@0: beta|"},
      {"alpha beta gamma", true, 66, 3, "0@0:alpha beta|1@0: gamma|"},
      {"alpha beta gamma", false, 66, 1, "0@0:alpha beta gamma|"},
      {"extraordinarily", true, 30, 2, "0@0:extraordinarily|"},  // one word overflows
      {"well-known", true, 42, 2, "0@0:well|1@0:-known|"},
      {"ab\r\ncd", true, 100, 2, "0@0:ab|1@0:cd|"},
      {"\x01" "AB\x01" "cd", false, 0, 1, "0@0:AB|0@14:cd|"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(placed(layoutRichText(c.text, m, c.wrap, c.width, c.lines)), c.result) << c.text;
  // Only the first line is measured: two bold characters and two plain ones, without "xyz".
  EXPECT_EQ(richTextWidth("\x01" "AB\x01" "cd\r\nxyz", m), 14 + 12);
}

TEST(ListDrawing, SingleLineRuleAndColoredCells) {
  // One line a row: any font above 4 pixels gives rows under 1.5 lines.
  for (int h : {5, 8, 13, 20}) EXPECT_TRUE(singleLineRow(h + 2, h)) << h;
  // Two lines of a 13-pixel font make a row of 30 pixels, above the limit of 19.5.
  EXPECT_FALSE(singleLineRow(2 * (13 + 2), 13));
  EXPECT_EQ(firstLine("one\r\ntwo"), "one");
  EXPECT_EQ(firstLine("one\ntwo"), "one");
  // The two leading numbers are the text and background colours in decimal, with red in the lowest
  // byte, so 255 is pure red. Only the first two bars separate; later ones belong to the body.
  const ColoredText c = parseColoredText("255|0|Alert");
  EXPECT_EQ(c.text, rgb(255, 0, 0));
  EXPECT_EQ(c.background, rgb(0, 0, 0));
  EXPECT_EQ(c.body, "Alert");
  EXPECT_EQ(parseColoredText("16777215|x|A|B").body, "A|B");
}

TEST(ListDrawing, RowColoursFollowTheRowsWhileScrolling) {
  TestList list(100);
  list.reload(0, 0, false);
  const auto colourOf = [&](ListHandle h) {
    return list.rowBkColor(list.handleRowNo(h), 0, false, true, false);
  };
  // Handles 2 to 8 are compared before and after scrolling one line. Each then sits on another row
  // number, so colours chosen by row number alone would swap. The check that neighbours differ
  // keeps the comparison from passing with a single colour.
  std::vector<ColorRef> before;
  for (ListHandle h = 2; h <= 8; ++h) before.push_back(colourOf(h));
  EXPECT_NE(before[0], before[1]);
  EXPECT_TRUE(before[0] == rgb(255, 255, 255) || before[0] == rgb(240, 240, 240));
  list.onVScroll(kSbLineDown, 0);
  std::vector<ColorRef> after;
  for (ListHandle h = 2; h <= 8; ++h) after.push_back(colourOf(h));
  EXPECT_EQ(after, before);
  // Selected rows use the highlight colours, also in a disabled list; an
  // unselected row of a disabled list greys its text.
  EXPECT_EQ(list.rowBkColor(1, 0, true, false, false), list.systemColors.highlight);
  EXPECT_EQ(list.rowTextColor(1, 0, true, false, false), list.systemColors.highlightText);
  EXPECT_EQ(list.rowTextColor(1, 0, false, false, false), list.systemColors.grayText);
}

TEST(ListDrawing, FindStringAndCells) {
  TestList list(3);
  list.cells = {{"Smith", "Jones"}, {std::string(300, 'a'), "MITH"}, {}};
  // The row's text is upper-cased for the search but the search string is not, so callers must
  // pass capitals: "MITH" is found in "Smith", "mith" is not.
  EXPECT_EQ(list.findString(0, "MITH"), 0);
  EXPECT_EQ(list.findString(0, "mith"), -1);
  EXPECT_EQ(list.findString(0, "SMITH\xFFJ"), 0);  // cells end with byte 255
  EXPECT_EQ(list.findString(1, "MITH"), -1);       // beyond the 256 captured bytes
  EXPECT_EQ(list.findString(kNullHandle, "X"), 0);
  const auto cells = list.collectRow(0, 1);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1].column, 1);
  EXPECT_EQ(cells[1].text, "Jones");
}

}  // namespace
}  // namespace vr

namespace vr {
namespace {

TEST(ListDrawing, SortIndicatorShapes) {
  TestList list(3);
  const struct {
    int state, shape;
  } cases[] = {{6, 0}, {7, 0}, {8, 1}, {9, 1}, {10, 2}, {11, 2}};
  // The states go in pairs, one shape to each: none, then ascending, then descending.
  for (const auto& c : cases) EXPECT_EQ(list.sortIndicatorShape(c.state), c.shape) << c.state;
}

// A subclass that gives no thumb: the base says so on every call.
TEST(ListDrawing, BaseWithoutThumbSaysSo) {
  struct Bare : ListControl {
    void showMessage(const std::string& m) override { messages.push_back(m); }
    std::vector<std::string> messages;
  } bare;
  // Both start at 5 so that the zeros below show that the base really writes them.
  int mn = 5, mx = 5;
  EXPECT_EQ(bare.thumbLimits(&mn, &mx), 1);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(bare.thumbVal(3), 0);
  EXPECT_EQ(bare.messages, (std::vector<std::string>{"VRXList_Base::thumbLimits() unimplemented!",
                                                     "VRXList_Base::thumbVal() unimplemented!"}));
  // Its sample row: three cells.
  test::FakeMetrics m;
  bare.setMetrics(&m);
  const auto cells = bare.collectRow(4, 2);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[1].text, "Cruel");
  EXPECT_EQ(cells[2].text, "RowNo 2");
}

}  // namespace
}  // namespace vr
