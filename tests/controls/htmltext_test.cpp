// HTML text to plain text.
#include <gtest/gtest.h>

#include "ui/controls/ctlcore/vrhtmltext.h"

namespace vr {
namespace {

// One function is tested here through a table of inputs, flags and expected plain text, followed
// by a long input and a null one. Line ends in the result are CR LF, and flag 1 limits the output
// to the body.
struct HtmlCase {
  const char* name;
  const char* in;
  uint32_t flags;
  const char* want;
};
class HtmlToText : public ::testing::TestWithParam<HtmlCase> {};
TEST_P(HtmlToText, Table) {
  const HtmlCase& c = GetParam();
  EXPECT_EQ(htmlToText(c.in, c.flags), c.want);
}
// Text that does not start as HTML keeps its tags and entities and loses only the leading line
// end. In HTML, runs of blanks shrink to one, while a non-breaking space adds its own. Numeric
// entities become single Windows-1252 bytes: 8364 gives 0x80, and 1234 has no such byte and
// vanishes.
const HtmlCase kHtml[] = {
    {"NoHtmlKeptAsIs", "\r\n<b>a &amp; b</b>  ", 0, "<b>a &amp; b</b>  "},
    {"Break", "<html>a<br>b", 0, "a\r\nb"},
    {"Paragraph", "<html>a<p>b", 0, "a\r\n\r\nb"},
    {"EntitiesIgnoreCase", "<html>x &AMP; y &lt;z&GT; &quot;q&quot;", 0, "x & y <z> \"q\""},
    {"HeadingAtStart", "<html><h1>Title</h1>text", 0, "Title\r\ntext"},
    {"TrailingParagraphKept", "<html>a<p>", 0, "a\r\n\r\n"},
    {"LeadingParagraphDropped", "<html><p>a", 0, "a"},
    {"SelfClosingBreak", "<html>a<br/>b<br />c", 0, "ab\r\nc"},
    {"WhitespaceCollapses", "<html>  a \t\r\n b  ", 0, "a b"},
    {"UnknownEntityVanishes", "<html>a &bogus; b", 0, "a b"},
    {"NbspAddsSpace", "<html>a &nbsp;b", 0, "a  b"},
    {"CopyReg", "<html>&copy; &reg;", 0, "(C) (R)"},
    // A bare "&" stays and the names after it reach the index.
    {"BareAmpersand", "<html>Smith & Jones LLP", 0, "Smith & Jones LLP"},
    {"AmpersandWithoutSemicolon", "<html>A&B Corp; Brown", 0, "A&B Corp; Brown"},
    {"NumericEntities", "<html>Caf&#233; &#x41;&#8364; &#1234;.", 0, "Caf\xe9 A\x80 ."},
    {"BodyOnly", "<html><head><title>T</title></head><body>in</body>out", 1, "in"},
    {"WholeTextWithoutFlag", "<html><head><title>T</title></head><body>in</body>out", 0, "Tinout"},
    {"ListAndDiv", "<html>a<li>b<div>c</div>d", 0, "a\r\nb\r\nc\r\nd"},
};
INSTANTIATE_TEST_SUITE_P(Table, HtmlToText, ::testing::ValuesIn(kHtml),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlToText, LongInputAndLongTags) {
  std::string in = "<html>";
  for (int i = 0; i < 3000; ++i) in += "word ";
  in += "<a href=\"" + std::string(600, 'x') + "\">end";
  const std::string out = htmlToText(in.c_str(), 0);
  // Each "word " gives five characters and "end" three, 15003 together. The tag with its
  // 600-character address must add nothing.
  EXPECT_EQ(out.size(), 3000u * 5u + 3u);
  EXPECT_EQ(out.substr(out.size() - 8), "word end");
  EXPECT_EQ(htmlToText(nullptr, 0), "");
}

}  // namespace
}  // namespace vr
