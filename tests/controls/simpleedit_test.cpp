// The simple edits' character filters and keys.
#include <gtest/gtest.h>

#include "tests/controls/ctltest.h"
#include "ui/controls/ctlcore/vrsimpleedit.h"

namespace vr {
namespace {

using test::BeepRecorder;

struct FilterCase {
  SimpleKind kind;
  int c;
  bool extended;
  FilterAction want;
};
class Filters : public ::testing::TestWithParam<FilterCase> {};
TEST_P(Filters, Table) {
  const FilterCase& c = GetParam();
  setExtendedCharsAllowed(c.extended);
  EXPECT_EQ(filterChar(c.kind, c.c, "ABC"), c.want) << c.c;
  setExtendedCharsAllowed(false);
}
using K = SimpleKind;
constexpr FilterAction B = FilterAction::Beep, P = FilterAction::Process, D = FilterAction::Default;
const FilterCase kFilters[] = {
    {K::Bool, 0xE9, false, B}, {K::Bool, 'A', false, P}, {K::Bool, 8, false, P},
    {K::Bool, 'x', false, B},  {K::Bool, 3, false, D},
    {K::Char, 'b', false, B},  {K::Char, 'C', false, P}, {K::Char, 3, false, D},
    {K::Char, 22, false, B},   {K::Char, 24, false, B},  {K::Char, 0xE9, false, B},
    {K::Char, 0xE9, true, B},  {K::Char, kNoByteChar, false, B},
    {K::Str, 0xE9, false, B},  {K::Str, 3, false, D},    {K::Str, 'q', false, D},
    {K::Str, 0xE9, true, D},   {K::Str, kNoByteChar, false, B},
    {K::Phone, 'q', false, D}, {K::Phone, 8, false, D},  {K::Phone, 3, false, B},
    {K::Phone, 0xE9, true, D}, {K::Email, 22, false, B},
};
INSTANTIATE_TEST_SUITE_P(Table, Filters, ::testing::ValuesIn(kFilters));

TEST(BoolEdit, Keys) {
  BeepRecorder beeps;
  BoolEditEngine e;
  e.longForm = true;
  e.setTextTo(true);
  e.onChar('n');
  EXPECT_EQ(e.text(), "No");
  e.onChar(' ');
  EXPECT_EQ(e.text(), "Yes");
  e.onChar('q');
  EXPECT_EQ(beeps.beeps, 1);
  e.setSel(3, 3);
  e.onChar(8);
  e.onKeyDown(VK_DELETE, 0);
  EXPECT_EQ(e.text(), "Yes");
  EXPECT_EQ(e.selStart(), 0);
  e.longForm = false;
  e.setTextTo(false);
  EXPECT_EQ(e.text(), "N");
  e.setWindowText("maybe");
  EXPECT_FALSE(e.value());
}

TEST(CharEdit, Keys) {
  BeepRecorder beeps;
  CharEditEngine e;
  e.validChars = "ABC";
  e.setWindowText("A");
  e.onChar('b');
  EXPECT_EQ(beeps.take(), 1);
  e.onChar('C');
  EXPECT_EQ(e.text(), "C");
  e.onChar(8);
  e.onKeyDown(VK_DELETE, 0);
  EXPECT_EQ(e.text(), "C");
}

TEST(PhoneEdit, DialButtonStaysDisabledWithoutTelephony) {
  EXPECT_FALSE(phoneDialEnabled(true));
  VRPhone p;
  p.overrideReady = 1;
  EXPECT_TRUE(p.isAvailable());
  p = VRPhone{};
  p.primaryReady = 1;
  EXPECT_FALSE(p.isAvailable());
  p.secondaryReady = 1;
  EXPECT_TRUE(p.isAvailable());
  int clicks = 0;
  FilteredEditEngine e(SimpleKind::Phone);
  e.lookupClick = [&] { ++clicks; };
  e.onKeyDown(VK_DOWN, KEY_ALT);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace vr
