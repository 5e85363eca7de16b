// The numeric edit's keystroke engine, paste and validation, and the pop-up
// calculator's tape.
#include <gtest/gtest.h>

#include "tests/controls/ctltest.h"
#include "ui/controls/ctlcore/vrnumedit.h"

namespace vr {
namespace {

using test::BeepRecorder;
using test::typeKeys;

// Single keys are sent to the numeric edit engine, then whole pastes and validated values, and
// last the pop-up calculator that works on top of it. A row here gives the field's format, the
// text and selection before the keys, and the text, caret, beeps and change flag expected after
// them. Keys either edit the text, are dropped without a sound, or are refused with a beep, and
// the tables keep these outcomes apart. A calculator is built on a field's engine with an opening
// operator, takes its own entry characters, and writes to the field only when finish succeeds.
struct KeyCase {
  const char* name;
  double length;
  bool allowNegative;
  const char* text;
  int selStart, selEnd;
  const char* keys;  // '\b' Backspace, '\x7f' Delete key
  const char* wantText;
  int wantCaret;
  int wantBeeps;
  bool wantChanged;
};

class NumKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NumKeys, TextCaretBeepChange) {
  const KeyCase& c = GetParam();
  BeepRecorder beeps;
  NumEditEngine e;
  e.allowNegative = c.allowNegative;
  e.setLength(c.length);
  // The format must be set before the text, since setWindowText rewrites what it is given: with
  // length 9.2 a "5" becomes "5.00". The selection comes last because its positions refer to the
  // formatted text.
  e.setWindowText(c.text);
  e.setSel(c.selStart, c.selEnd);
  for (const char* k = c.keys; *k; ++k) {
    // Delete arrives as a key press and not as a character, so the table's 0x7f is turned into
    // onKeyDown.
    if (*k == '\x7f')
      e.onKeyDown(VK_DELETE, 0);
    else
      e.onChar(static_cast<unsigned char>(*k));
  }
  EXPECT_EQ(e.text(), c.wantText);
  EXPECT_EQ(e.selStart(), c.wantCaret);
  EXPECT_EQ(e.selEnd(), c.wantCaret);
  EXPECT_EQ(beeps.beeps, c.wantBeeps);
  // takeChanges gives the number of change notices, so a dropped or refused key must leave it at
  // 0.
  EXPECT_EQ(e.takeChanges() > 0, c.wantChanged);
}

const KeyCase kNumKeys[] = {
    {"SixDigitsThenFull", 9.2, true, "0.00", 0, 0, "1234567", "123,456.00", 7, 0, true},
    {"BackspaceAfterFirstDigit", 9.2, true, "1,234.50", 1, 1, "\b", "234.50", 0, 0, true},
    {"BackspaceSkipsSeparator", 9.2, true, "1,234.50", 2, 2, "\b", "234.50", 0, 0, true},
    {"DeleteBeforeSeparator", 9.2, true, "1,234.50", 1, 1, "\x7f", "134.50", 1, 0, true},
    {"DecimalsOverwrite", 9.2, true, "12.34", 3, 3, "9", "12.94", 4, 0, true},
    {"DecimalsFullDropped", 9.2, true, "12.34", 5, 5, "9", "12.34", 5, 0, false},
    {"ZeroReplaced", 9.2, true, "0.00", 0, 0, "7", "7.00", 1, 0, true},
    {"LeadingZeroDropped", 9.2, true, "5.00", 0, 0, "0", "5.00", 0, 0, false},
    {"StepDownBarredBelowOne", 9.2, false, "0.50", 2, 2, "<", "0.50", 2, 0, false},
    {"StepDownWithNegatives", 9.2, true, "0.50", 2, 2, "<", "-0.50", 0, 0, true},
    {"SignAtStart", 9.2, true, "5.00", 0, 0, "-", "-5.00", 1, 0, true},
    {"LetterBeeps", 9.2, true, "5.00", 0, 0, "a", "5.00", 0, 1, false},
    {"PointJumpsToDecimals", 9.2, true, "12.34", 0, 0, ".", "12.34", 3, 0, false},
    {"SelectionReplacedByDigit", 9.2, true, "1,234.50", 0, 5, "7", "7.50", 1, 0, true},
    {"AboveAsciiBeeps", 9.2, true, "5.00", 0, 0, "\xe9", "5.00", 0, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Table, NumKeys, ::testing::ValuesIn(kNumKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumEdit, RangeRefusesFourthDigitWithBeep) {
  BeepRecorder beeps;
  NumEditEngine e;
  // Four digits would fit this length, so it is the upper limit of 999 that refuses 9999, and with
  // a beep.
  e.setLength(4);
  e.checkMax = e.checkMin = true;
  e.minValue = -999;
  e.maxValue = 999;
  e.setWindowText("999");
  e.setSel(3, 3);
  e.onChar('9');
  EXPECT_EQ(e.text(), "999");
  EXPECT_EQ(beeps.beeps, 1);
}

TEST(NumEdit, OperatorsOpenTheCalculatorOnlyWhenOn) {
  BeepRecorder beeps;
  NumEditEngine e;
  e.setLength(9.2);
  e.setWindowText("5");
  std::string opened;
  e.openCalculator = [&](char op) { opened += op; };
  // The caret is moved off the start because a '-' there would be taken as the sign and not as an
  // operator.
  e.setSel(2, 2);
  typeKeys(e, "*-m");
  // The 'm' key reaches the callback as '='.
  EXPECT_EQ(opened, "*-=");
  e.calculatorOn = false;
  opened.clear();
  typeKeys(e, "*");
  // With the calculator off the operator is swallowed: no callback, no beep and no change to the
  // text.
  EXPECT_EQ(opened, "");
  EXPECT_EQ(beeps.beeps, 0);
  EXPECT_EQ(e.text(), "5.00");
}

struct PasteCase {
  const char* name;
  bool allowNegative;
  const char* clip;
  const char* want;
  int wantBeeps;
};
class NumPaste : public ::testing::TestWithParam<PasteCase> {};
TEST_P(NumPaste, OverWholeText) {
  const PasteCase& c = GetParam();
  BeepRecorder beeps;
  NumEditEngine e;
  e.allowNegative = c.allowNegative;
  e.setLength(9.2);
  e.setWindowText("7");
  // The end value -1 selects through to the end of the text. A paste that is accepted replaces
  // "7.00" as a whole, and one that is refused must leave it.
  e.setSel(0, -1);
  e.paste(c.clip);
  EXPECT_EQ(e.text(), c.want);
  EXPECT_EQ(beeps.beeps, c.wantBeeps);
}
const PasteCase kPastes[] = {
    {"Grouped", true, "1,234.5", "1,234.50", 0},
    {"CurrencySign", true, "$5", "5.00", 0},
    {"TwoPointsIsZero", true, "1.2.3", "0.00", 0},
    {"StrayLetterRefused", true, "12a", "7.00", 1},
    {"Negative", true, "-5", "-5.00", 0},
    // A sign the field bars refuses the paste; it is not silently dropped.
    {"NegativeBarred", false, "-5", "7.00", 1},
};
INSTANTIATE_TEST_SUITE_P(Table, NumPaste, ::testing::ValuesIn(kPastes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumEdit, SetValueValidateMessages) {
  NumEditEngine e;
  e.setLength(6.2);
  e.checkMax = e.checkMin = true;
  e.minValue = -999;
  e.maxValue = 999;
  std::string msg;
  EXPECT_TRUE(e.setValueValidate("999.5", &msg));
  EXPECT_EQ(e.text(), "999.50");
  EXPECT_EQ(msg, "");
  EXPECT_FALSE(e.setValueValidate("1000", &msg));
  // The number 1000.00 would also be too long for this field, but the range is checked first and
  // gives the message.
  EXPECT_EQ(msg, "The number 1,000.00 is not in the valid range.\n(Valid range is -999.00 to 999.00)");
  EXPECT_EQ(e.text(), "999.50");
  EXPECT_FALSE(e.setValueValidate("12x", &msg));
  EXPECT_EQ(msg, "An invalid character was found.");
  e.checkMax = false;
  // With the upper limit off, the length rule applies: 1234.50 takes seven characters where six
  // are allowed.
  EXPECT_FALSE(e.setValueValidate("1234.5", &msg));
  EXPECT_EQ(msg, "The number 1234.50 is too long.\n(This field is limited to 6 digits).");

  e.allowNegative = false;
  EXPECT_FALSE(e.setValueValidate("-5", &msg));
  EXPECT_EQ(msg, "The number -5.00 is not valid.\n(Negative numbers are not allowed in this field)");
  // The refused values in between have left the last accepted text in place.
  EXPECT_EQ(e.text(), "999.50");
}

TEST(NumEdit, ValuesBlankAndLength) {
  NumEditEngine e;
  e.setLength(9.2);
  EXPECT_EQ(e.digits, 9);
  EXPECT_EQ(e.decimals, 2);
  // The whole part of the number is the length and its first decimal the count of decimal places,
  // so 12.1 means 12 and 1.
  e.setLength(12.1);
  EXPECT_EQ(e.digits, 12);
  EXPECT_EQ(e.decimals, 1);
  e.setLength(9.2);
  e.setWindowText("12.99");
  // The whole-number value is cut off, not rounded: 12.99 gives 12.
  EXPECT_EQ(e.getLongValue(), 12);
  e.setWindowText("1234.5");
  EXPECT_EQ(e.text(), "1,234.50");
  EXPECT_DOUBLE_EQ(e.getDblValue(), 1234.5);
  // windowText gives the number without separators, while text gives the form shown on screen.
  EXPECT_EQ(e.windowText(), "1234.50");
  e.setSel(0, -1);
  e.clearSelection();
  // Clearing the field leaves a zero unless blanks are allowed, as the second round shows.
  EXPECT_EQ(e.text(), "0.00");
  e.allowBlank = true;
  e.setSel(0, -1);
  e.clearSelection();
  EXPECT_EQ(e.text(), "");
  e.setWindowText("1234567890123");
  // A value set by the program is not cut to the field's length; that limit applies to typed
  // digits.
  EXPECT_EQ(e.text(), "1,234,567,890,123.00");
}

// ---- calculator ----

struct Field {
  NumEditEngine e;
  // The length goes first so that the value is formatted with two decimals. The calculator is
  // given a pointer to this engine, so the field has to be declared before it and outlive it.
  explicit Field(double v) {
    e.setLength(9.2);
    e.setValue(v);
  }
};

TEST(NumCalc, AddAndTotal) {
  Field f(100);
  NumCalcCore calc(&f.e, '+');
  typeKeys(calc.entry(), "");
  // Opening with '+' puts the field's 100.00 on the tape as the first row. The '=' then adds 50.00
  // as the second row and the total as the third, which has no operator.
  for (char c : std::string("50=")) calc.entryChar(c);
  ASSERT_EQ(calc.rowCount(), 3);
  EXPECT_EQ(calc.rows()[0].text, "100.00");
  EXPECT_EQ(calc.rows()[0].op, '+');
  EXPECT_EQ(calc.rows()[1].text, "50.00");
  EXPECT_EQ(calc.rows()[1].op, '=');
  EXPECT_EQ(calc.rows()[2].text, "150.00");
  EXPECT_EQ(calc.rows()[2].op, 0);
  EXPECT_EQ(calc.entry().text(), "150.00");
  calc.finish();
  EXPECT_EQ(f.e.text(), "150.00");
}

TEST(NumCalc, TimesThenEqualsGivesTheValueBack) {
  Field f(42.5);
  NumCalcCore calc(&f.e, '*');
  // The entry starts at 1 for a multiplication, so pressing '=' at once gives 42.50 * 1 and leaves
  // the value as it was.
  EXPECT_EQ(calc.entry().text(), "1.00");
  calc.entryChar('=');
  calc.finish();
  EXPECT_EQ(f.e.text(), "42.50");
}

TEST(NumCalc, MemoryKeyEditsTheValue) {
  Field f(12);
  NumCalcCore calc(&f.e, '=');
  // Opened with '=', the calculator has no pending operation: the tape is empty and the entry
  // itself holds the field's value.
  EXPECT_EQ(calc.rowCount(), 0);
  EXPECT_EQ(calc.entry().text(), "12.00");
  calc.entry().setSel(0, -1);
  calc.entryChar('3');
  calc.finish();
  EXPECT_EQ(f.e.text(), "3.00");
}

TEST(NumCalc, MinusIsSignAtStartElseSubtracts) {
  Field f(10);
  NumCalcCore calc(&f.e, '+');
  calc.entry().setSel(0, 0);
  calc.entryChar('4');  // "4.00", caret after the 4
  calc.entry().setSel(0, 0);
  calc.entryChar('-');
  EXPECT_EQ(calc.entry().text(), "-4.00");
  // Away from the start, '-' is an operator. It first completes the pending addition, 10 + -4 = 6,
  // and then waits as the next operation.
  calc.entry().setSel(2, 2);
  calc.entryChar('-');  // 10 + -4, then subtract
  EXPECT_EQ(calc.pendingOp(), '-');
  EXPECT_DOUBLE_EQ(calc.accumulator(), 6.0);
}

TEST(NumCalc, TapeScrollsAtFifteenRows) {
  Field f(1);
  NumCalcCore calc(&f.e, '+');
  // The opening row and these 15 make 16, one more than the tape keeps. The oldest row goes, but
  // the accumulator still counts it: 1 + 15 * 1 = 16.
  for (int i = 0; i < 15; ++i) {
    calc.entry().setValue(1.0);
    calc.entryChar('+');
  }
  EXPECT_EQ(calc.rowCount(), 15);
  EXPECT_EQ(calc.rows().back().text, "1.00");
  EXPECT_DOUBLE_EQ(calc.accumulator(), 16.0);
  const NumCalcCore::Rect field{100, 200, 180, 220};
  const NumCalcCore::Rect w = calc.windowRect(field);
  EXPECT_EQ(w.height(), 262);
  // The tape's 15 rows take 225 of the height, and the window reaches from there to 7 below the
  // field's bottom: 227 - (-35) = 262.
  EXPECT_EQ(w, (NumCalcCore::Rect{95, 220 - 30 - 225, 195, 227}));
  EXPECT_EQ(NumCalcCore::entryRect(w), (NumCalcCore::Rect{15, 240, 95, 255}));
}

TEST(NumCalc, DivisionByZeroKeepsThePendingDivide) {
  Field f(100);
  NumCalcCore calc(&f.e, '/');
  std::vector<std::string> warnings;
  calc.warn = [&](const std::string& t, const std::string& cap) { warnings.push_back(cap + ":" + t); };
  calc.entry().setValue(0.0);
  calc.entryChar('=');
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Warning:Cannot divide by 0.");
  // The failed division adds no row and keeps '/' pending, so typing another divisor is enough:
  // 100 / 4 gives 25.00.
  EXPECT_EQ(calc.pendingOp(), '/');
  EXPECT_EQ(calc.rowCount(), 1);
  calc.entry().setValue(4.0);
  calc.entryChar('=');
  EXPECT_EQ(calc.entry().text(), "25.00");
}

TEST(NumCalc, DivisionByZeroWhileFinishingKeepsTheField) {
  Field f(100);
  NumCalcCore calc(&f.e, '+');
  int warnings = 0;
  calc.warn = [&](const std::string&, const std::string&) { ++warnings; };
  calc.entry().setValue(50.0);
  calc.entryChar('/');  // 150, pending divide
  calc.entry().setValue(0.0);
  // Finishing first carries out the pending divide, 150 / 0. That warns and fails, so the field
  // keeps its 100.00 and does not receive the intermediate 150.
  calc.finish();
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(f.e.text(), "100.00");
}

TEST(NumCalc, NegativeResultInFieldWithoutNegativesIsRefused) {
  Field f(10);
  f.e.allowNegative = false;
  NumCalcCore calc(&f.e, '-');
  std::string warned;
  calc.warn = [&](const std::string& t, const std::string&) { warned = t; };
  calc.entry().setValue(25.0);
  // The subtraction itself works, 10 - 25 = -15; it is the field's own validation that refuses the
  // result, and its message is passed to warn.
  calc.finish();
  EXPECT_EQ(f.e.text(), "10.00");
  EXPECT_EQ(warned, "The number -15.00 is not valid.\n(Negative numbers are not allowed in this field)");
}

TEST(NumCalc, EscLeavesTheField) {
  Field f(7);
  NumCalcCore calc(&f.e, '+');
  calc.entry().setValue(5.0);
  calc.cancel();
  // After cancel, finish must not write anything, so closing the window after Esc is harmless to
  // the field's value.
  calc.finish();
  EXPECT_EQ(f.e.text(), "7.00");
}

TEST(NumCalc, TornEdgePoints) {
  // The zigzag takes steps of 5 across 0 to 12, giving x = 0, 5 and 10 with y going 0, 5, 0. The
  // remaining run of 2 ends at 12 with the previous y. The first and last points, at y = 6, close
  // the shape on both sides.
  const auto pts = NumCalcCore::tornEdge(13);  // W-1 = 12: n = 3 + 3
  ASSERT_EQ(pts.size(), 6u);
  EXPECT_EQ(pts[0], (std::pair<int, int>{0, 6}));
  EXPECT_EQ(pts[1], (std::pair<int, int>{0, 0}));
  EXPECT_EQ(pts[2], (std::pair<int, int>{5, 5}));
  EXPECT_EQ(pts[3], (std::pair<int, int>{10, 0}));
  EXPECT_EQ(pts[4], (std::pair<int, int>{12, 0}));  // run of 2: previous y
  EXPECT_EQ(pts[5], (std::pair<int, int>{12, 6}));
}

}  // namespace
}  // namespace vr
