// The time-of-day and duration edits: loose input, exact forms and steps.
#include <gtest/gtest.h>

#include "tests/controls/ctltest.h"
#include "ui/controls/ctlcore/vrtimeedit.h"

namespace vr {
namespace {

using test::BeepRecorder;

struct TimeCase {
  bool twelve, seconds;
  const char* typed;
  const char* want;  // text, or message
  int ok;
};
class TimeFormat : public ::testing::TestWithParam<TimeCase> {};
TEST_P(TimeFormat, Rewrites) {
  const TimeCase& c = GetParam();
  TimeEditEngine e;
  e.setMode(c.twelve, c.seconds);
  std::string t = c.typed, msg;
  EXPECT_EQ(e.formatString(t, &msg), c.ok) << c.typed;
  EXPECT_EQ(c.ok ? t : msg, c.want) << c.typed;
}
const TimeCase kTimes[] = {
    {true, false, "930", "09:30 AM", 1},       {true, false, "130", "01:30 PM", 1},
    {true, false, "1230", "12:30 PM", 1},      {true, false, "0", "12:00 AM", 1},
    {true, false, "1745", "05:45 PM", 1},      {true, false, "9:30p", "09:30 PM", 1},
    {true, true, "93015", "09:30:15 AM", 1},   {true, false, "9:3015", "09:30 AM", 1},
    {false, false, "9p", "21:00", 1},          {false, false, "12a", "00:00", 1},
    {false, false, "2400", "Invalid hour specified.", 0},
    {false, false, "960", "Invalid minute specified.", 0},
    {false, true, "930:75", "Invalid second specified.", 0},
    {true, false, "PM", "Invalid time field.", 0},
    {true, false, "1:2:3:4", "Invalid time field.", 0},
    {true, false, "1234567", "Invalid time field.", 0},
    {true, false, "123:4", "Invalid time field.", 0},
};
INSTANTIATE_TEST_SUITE_P(Table, TimeFormat, ::testing::ValuesIn(kTimes));

TEST(TimeEdit, OnlyPmGoesBackToBlank) {
  TimeEditEngine e;
  e.setWindowText("PM");
  std::string msg;
  EXPECT_EQ(e.validate(&msg, true), 0);
  EXPECT_EQ(e.text(), e.blankText);
}

TEST(TimeEdit, ExactForms) {
  TimeEditEngine e;
  e.setMode(true, false);
  for (const char* ok : {"09:30 AM", "12:00 PM", "01:59 PM"}) {
    const std::string s = ok;
    EXPECT_TRUE(e.isValid(&s)) << ok;
  }
  for (const char* bad : {"9:30 AM", "13:00 PM", "00:30 AM", "09:60 AM", "09:30 XM"}) {
    const std::string s = bad;
    EXPECT_FALSE(e.isValid(&s)) << bad;
  }
  std::string m;
  std::string t = "9:30";
  EXPECT_EQ(e.validateString(t, &m, false), 0);
  EXPECT_EQ(m, "Invalid time field");
  e.setMode(false, true);
  const std::string h24 = "23:59:59";
  EXPECT_TRUE(e.isValid(&h24));
}

TEST(TimeEdit, StepsWrapAroundMidnight) {
  TimeEditEngine e;
  e.setMode(false, false);
  e.setWindowText("00:30");
  e.onChar('<');
  EXPECT_EQ(e.text(), "23:30");
  e.setMode(true, false);
  e.setWindowText("11:30 PM");
  e.onChar('>');
  EXPECT_EQ(e.text(), "12:30 AM");
  e.onChar('-');
  EXPECT_EQ(e.text(), "12:29 AM");
  EXPECT_GT(e.takeChanges(), 0);
}

TEST(TimeEdit, OverwriteTyping) {
  BeepRecorder beeps;
  TimeEditEngine e;
  e.setMode(true, false);
  e.setWindowText("09:30 AM");
  e.setSel(1, 1);
  e.onChar('8');
  EXPECT_EQ(e.text(), "08:30 AM");
  EXPECT_EQ(e.selStart(), 3);  // the ":" is skipped
  e.setSel(8, 8);
  e.onChar('1');  // beyond the last typing position
  EXPECT_EQ(e.text(), "08:30 AM");
  e.onChar('x');
  EXPECT_EQ(beeps.beeps, 1);
  e.setWindowText(e.blankText);
  e.onChar('1');
  EXPECT_EQ(e.text(), "1");
  e.onChar(':');
  e.onChar(':');  // after the same separator: nothing
  EXPECT_EQ(e.text(), "1:");
}

struct SpanCase {
  bool seconds;
  const char* typed;
  const char* want;
  int ok;
};
class SpanFormat : public ::testing::TestWithParam<SpanCase> {};
TEST_P(SpanFormat, Rewrites) {
  const SpanCase& c = GetParam();
  TimeSpanEditEngine e;
  e.showSeconds = c.seconds;
  std::string t = c.typed, msg;
  EXPECT_EQ(e.formatString(t, &msg), c.ok) << c.typed;
  EXPECT_EQ(c.ok ? t : msg, c.want) << c.typed;
}
const SpanCase kSpans[] = {
    {false, "90m", "1:30", 1},
    {false, "1d2h30m", "26:30", 1},
    {false, "1:30:45", "1:30", 1},
    {true, "1:30:45", "1:30:45", 1},
    {false, "2h15m", "2:15", 1},
    {false, "1h30", "1:00", 1},
    {true, "125s", "0:02:05", 1},
    {false, "589999:59", "589999:59", 1},
    {false, "590000", "Invalid time span field", 0},
    // Negative parts are no duration.
    {false, "1:-30", "Invalid time span field", 0},
    {false, "-5m", "Invalid time span field", 0},
    // Days times 24 wrap a 32-bit count to 8 hours; counted in 64 bits the
    // duration is far beyond the largest.
    {false, "178956971d", "Invalid time span field", 0},
};
INSTANTIATE_TEST_SUITE_P(Table, SpanFormat, ::testing::ValuesIn(kSpans));

TEST(TimeSpanEdit, StepsClamp) {
  TimeSpanEditEngine e;
  e.setWindowText("0:00");
  e.onChar('-');
  EXPECT_EQ(e.text(), "0:00");
  e.setWindowText("589999:30");
  e.onChar('>');
  EXPECT_EQ(e.text(), "589999:59");
  e.showSeconds = true;
  e.setWindowText("589999:59:00");
  e.onChar('>');
  EXPECT_EQ(e.text(), "589999:59:59");
  e.setWindowText("1:00:00");
  e.onChar(',');
  EXPECT_EQ(e.text(), "0:59:59");
  EXPECT_EQ(TimeSpanEditEngine::str_to_timeSpan("2:03:04"), 7384);
}

TEST(TimeSpanEdit, ExactForms) {
  TimeSpanEditEngine e;
  for (const char* ok : {"0:00", "589999:59", "12:05"}) {
    const std::string s = ok;
    EXPECT_TRUE(e.isValid(&s)) << ok;
  }
  for (const char* bad : {"1:5", "590000:00", "1:60", "1:00:00", "a:00"}) {
    const std::string s = bad;
    EXPECT_FALSE(e.isValid(&s)) << bad;
  }
  e.showSeconds = true;
  const std::string s = "1:02:03";
  EXPECT_TRUE(e.isValid(&s));
}

}  // namespace
}  // namespace vr
