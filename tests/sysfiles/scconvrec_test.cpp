// The version-14 user layout and the user converter's text rules: command-id
// translation, the case-management file folder, calendar-rights lists.
#include <gtest/gtest.h>

#include <string>

#include "conversion/scconv/vrscconv.h"

namespace vr::test {
namespace {

// Compares the version-14 user layout with the current one field by field and runs the user
// converter's text functions on tables of inputs and expected results. The two layouts differ in
// the type of EMAIL_ADDRESS, so the loop skips that field and holds the others to the same type,
// length and flags. Both layouts need staticFileInit before they can be compared. The text
// functions are static and work on plain strings, so no data folder or open file is needed.
TEST(UserLayout14, EmailAddressIsAlphaAndTheOrderIsKept) {
  UserFileDefObj14 old;
  old.staticFileInit();
  userFileDef().staticFileInit();
  EXPECT_EQ(old.defOrder(), userFileDef().defOrder());
  EXPECT_EQ(old.searchFldName("EMAIL_ADDRESS")->type, FT_ALPHA);
  EXPECT_EQ(old.searchFldName("EMAIL_ADDRESS")->length, 101);
  EXPECT_EQ(userFileDef().searchFldName("EMAIL_ADDRESS")->type, FT_EMAIL);
  EXPECT_EQ(old.getDescription(), "User");
  EXPECT_TRUE(old.hdrFlag(HDR_EXTENDED));
  for (const std::string& name : old.defOrder()) {
    if (name == "EMAIL_ADDRESS") continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(old.searchFldName(name)->type, userFileDef().searchFldName(name)->type);
    EXPECT_EQ(old.getFldLen(name), userFileDef().getFldLen(name));
    EXPECT_EQ(old.searchFldName(name)->flags, userFileDef().searchFldName(name)->flags);
  }
  VRSupportFileDefObj14 support;
  support.staticFileInit();
  EXPECT_EQ(support.searchFldName("CLIENT_1")->type, FT_CLIENT_ID);
  EXPECT_EQ(support.getFldLen("CLIENT_2"), 13);
}

// The same id can map differently by product: 35033 stays as it is under product 0 but becomes
// 33206 under product 1. An entry that is not a number becomes 0 and keeps its place in the list,
// and an empty list gives "0".
TEST(UserConverterText, NavigatorIdsAreTranslatedPerProduct) {
  const struct {
    const char* value;
    int product;
    const char* expected;
  } cases[] = {
      {"32776,100,32900", 0, "33206,100,33227"},
      {"35033", 0, "35033"},
      {"35033,35092", 1, "33206,33223"},
      {"32801,x,32833", 2, "33206,0,33217"},
      {"32789", 3, "33206"},
      {"32829", 4, "33227"},
      {"", 0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(UserRecObj14::convertNavigProfile(c.value, c.product), c.expected);
  }
}

// The new entry fills the first empty slot, so "a||b|" keeps its trailing bar. Without an empty
// slot it is appended, which makes eleven entries twelve; a full list of twelve is returned
// unchanged.
TEST(UserConverterText, FileFolderGetsTheEjotEntry) {
  const std::string twelve = "1|2|3|4|5|6|7|8|9|10|11|12";
  const struct {
    std::string folder, expected;
  } cases[] = {
      {"a,b||c", "a,b|vlsystem,vlejot|c"},
      {"a|b", "a|b|vlsystem,vlejot"},
      {twelve, twelve},
      {"1|2|3|4|5|6|7|8|9|10|11", "1|2|3|4|5|6|7|8|9|10|11|vlsystem,vlejot"},
      {"a||b|", "a|vlsystem,vlejot|b|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(UserRecObj14::addEjotFolder(c.folder), c.expected);
  }
}

// An entry is an id followed by three Y or N characters, so "YNN" is dropped because no id is
// left. A repeated entry is dropped too, but that alone does not make the result true.
TEST(UserConverterText, CalendarRightsListsAreCleaned) {
  const struct {
    const char* list;
    const char* cleaned;
    bool changed;
  } cases[] = {
      {"JDYYN|XY|BOBNNY", "JDYYN|BOBNNY", true},
      {"JDYYN|BOBNNY", "JDYYN|BOBNNY", false},
      {"JDYYX", "", true},
      {"YNN", "", true},
      {"", "", false},
      {"ALYYY|ALYYY", "ALYYY", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::string cleaned;
    EXPECT_EQ(UserRecObj14::fixCalRightsUserIdList(c.list, cleaned), c.changed);
    EXPECT_EQ(cleaned, c.cleaned);
  }
}

}  // namespace
}  // namespace vr::test
