/*
 * Checks how typed category text becomes a token string joined with bars, how bad text is refused
 * with a message, and how tokens turn back into edit text. One table feeds the same row to the
 * combined call and to the two narrower ones, which must agree.
 */
#include "core/vrcatlist.h"

#include <gtest/gtest.h>

#include <string>

namespace vr {
namespace {

// The tokens are compared for refused text too: "A$B;C" is invalid and still yields "C".
struct ParseCase {
  std::string text;
  bool valid;
  std::string tokens;
  std::string message;
};

// The limit of 8 counts entries before repeats are dropped: a to h followed by A is refused
// although eight tokens remain. A name that is too long wins over an earlier bad character and
// ends the parsing, so "later" is missing from the tokens.
TEST(CategoryListTest, ParsesAndValidatesEditText) {
  const std::string name21 = "abcdefghijklmnopqrstu";
  const ParseCase cases[] = {
      {"Expert ;  Opposing   Counsel; expert", true, "Expert|Opposing Counsel", ""},
      {"", true, "", ""},
      {" ; | ;", true, "", ""},
      {"a\tb|c\n", true, "a b|c", ""},
      {"Under_Score|x9", true, "Under_Score|x9", ""},
      {"A$B;C", false, "C", "A ??? $B;C"},
      {"ab  $x;c", false, "c", "ab   ??? $x;c"},
      {"a$;b#", false, "", "a ??? $;b#"},  // only the first invalid character is named
      {"$", false, "", " ??? $"},
      {"ok;" + name21 + ";later", false, "ok",
       "The Related Party Category \"" + name21 + "\" exceeds the maximum length of 20."},
      {"x$;" + name21, false, "", "The Related Party Category \"" + name21 + "\" exceeds the maximum length of 20."},
      {"a;b;c;d;e;f;g;h;i", false, "a|b|c|d|e|f|g|h|i", "Only 8 Related Party Categories may be entered."},
      {"a;b;c;d;e;f;g;h;A", false, "a|b|c|d|e|f|g|h", "Only 8 Related Party Categories may be entered."},
      {"a;b;c;d;e;f;g;h", true, "a|b|c|d|e|f|g|h", ""},
      {"exactly_twenty_chars", true, "exactly_twenty_chars", ""},
  };
  RPCatnameParser parser;
  for (const ParseCase& c : cases) {
    // Start with old text, so rows that expect an empty result prove that the parser clears both
    // outputs.
    std::string tokens = "stale", message = "stale";
    EXPECT_EQ(parser.parseAndValidateEditStr(c.text.c_str(), tokens, message), c.valid) << c.text;
    EXPECT_EQ(tokens, c.tokens) << c.text;
    EXPECT_EQ(message, c.message) << c.text;
    std::string m2;
    EXPECT_EQ(parser.validateEditString(c.text.c_str(), m2), c.valid) << c.text;
    EXPECT_EQ(parser.toTokenString(c.text.c_str()), c.tokens) << c.text;
  }
}

TEST(CategoryListTest, VeryLongNameIsCutInTheMessage) {
  RPCatnameParser parser;
  std::string tokens, message;
  EXPECT_FALSE(parser.parseAndValidateEditStr(std::string(300, 'n').c_str(), tokens, message));
  // The closing quote right after 254 letters shows exactly where the name of 300 is cut.
  EXPECT_NE(message.find("\"" + std::string(254, 'n') + "\""), std::string::npos);
  EXPECT_EQ(tokens, "");
}

TEST(CategoryListTest, TokenFormToEditForm) {
  RPCatnameParser parser;
  // The edit form is sorted and does not keep the token order.
  EXPECT_EQ(parser.toEditString("b|A|c"), "A; b; c");
  EXPECT_EQ(parser.toEditString("Only"), "Only");
  EXPECT_EQ(parser.toEditString(""), "");
  EXPECT_EQ(parser.getItemName(false), "Related Party Category");
  EXPECT_EQ(parser.getMaxLength(), 20);
  EXPECT_EQ(parser.getMaxCount(), 8);
}

}  // namespace
}  // namespace vr
