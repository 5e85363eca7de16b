// Memo values, time lists, error lists and the "Time Span" field that fills
// its record's derived fields.
#include "fieldstest.h"

namespace vr::test {
namespace {

// 01/15/2020 is Julian day 2458864.
const char* const kOneGroup = "|2458864|3600000|2458864|7200000";
// Behind the leading bar each group has four items: start day, start milliseconds, end day, end
// milliseconds. These two groups run from 1:00 to 2:00 and, on the next day, from 0:00 to 1:00.
const char* const kTwoGroups = "|2458864|3600000|2458864|7200000|2458865|0|2458865|3600000";

// Capacity counts the terminator: five characters need 6. The shorter "abc" reuses that buffer,
// and only a null text releases it, so the following "xyz" starts afresh with 4.
TEST(FieldsMemoObj, BufferGrowsOnlyWhenNeeded) {
  MemoObj m;
  m.setFromStr("12345", 0);
  EXPECT_EQ(m.getCapacity(), 6);
  m.setFromStr("abc", 0);
  EXPECT_EQ(m.getCapacity(), 6);
  EXPECT_STREQ(m.getText(), "abc");
  m.setFromStr(nullptr, 0);
  EXPECT_EQ(m.getCapacity(), 0);
  EXPECT_EQ(m.getText(), nullptr);
  m.setFromStr("xyz", 0);
  EXPECT_EQ(m.getCapacity(), 4);
  // Assigning a text drops its trailing blanks.
  m = "abc  ";
  EXPECT_STREQ(m.getText(), "abc");
  EXPECT_TRUE(m.ownsText());
  // Setting a memo from its own text keeps the text.
  m.setFromStr(m.getText() + 1, 1);
  EXPECT_STREQ(m.getText(), "bc");
  MemoObj other;
  other = m;
  EXPECT_STREQ(other.getText(), "bc");
  const char inRecord[] = "from the record";
  // The memo now borrows the array instead of copying it, so the array must stay alive while the
  // memo's text is read.
  other.pointAt(inRecord);
  EXPECT_FALSE(other.ownsText());
  EXPECT_STREQ(other.getText(), inRecord);
}

// The parser keeps its last list between calls. Index -1 with a null text reads from that list, so
// the result depends on the call before it.
TEST(FieldsTimeList, GroupsAndSpans) {
  DateObject d1, d2;
  Time t1(nullptr), t2(nullptr);
  ASSERT_EQ(getDateTimeTM(0, &d1, &t1, &d2, &t2, kOneGroup), 1);
  EXPECT_EQ(d1.value(), 2458864);
  EXPECT_EQ(t1.getTimeValue(), 3600000);
  EXPECT_EQ(d2.value(), 2458864);
  EXPECT_EQ(t2.getTimeValue(), 7200000);
  DateObject e1, e2;
  Time u1(nullptr), u2(nullptr);
  ASSERT_EQ(getDateTimeTM(-1, &e1, &u1, &e2, &u2, nullptr), 1);
  EXPECT_EQ(e1.value(), d1.value());
  EXPECT_EQ(u2.getTimeValue(), t2.getTimeValue());
  d1.setValue(5);
  // Three items are too few for a list: the call returns 0 and leaves the outputs alone. Outputs
  // that are not wanted may be null.
  EXPECT_EQ(getDateTimeTM(0, &d1, nullptr, nullptr, nullptr, "a|b|c"), 0);
  EXPECT_EQ(d1.value(), 5);  // untouched
  // A group past the end reads empty items.
  EXPECT_EQ(getDateTimeTM(3, &d1, nullptr, nullptr, nullptr, kOneGroup), 1);
  EXPECT_EQ(d1.value(), 0);
  EXPECT_EQ(getDateTimeTM(-2, &d1, nullptr, nullptr, nullptr, kOneGroup), 0);
  EXPECT_EQ(itemsPerElementTM(), 4);

  EXPECT_STREQ(getDateTimeSpanTM(kOneGroup), "1:00:00");
  // The spans of the groups are added, one hour each.
  EXPECT_STREQ(getDateTimeSpanTM(kTwoGroups), "2:00:00");
  EXPECT_STREQ(getDateTimeSpanTM("no list"), "0:00:00");
  EXPECT_STREQ(getDateTimeSpanTM(""), "");
  // Empty text and this list of letters come back as they are, whereas "no list" gives a zero
  // span.
  EXPECT_STREQ(getDateTimeSpanTM("a|b|c|d|e|f"), "a|b|c|d|e|f");
  // With day 0 the span is zero, although the times are an hour apart.
  EXPECT_STREQ(getDateTimeSpanTM("|0|3600000|0|7200000"), "0:00:00");
}

// A message without a field still adds an empty name and an empty extra text, so one index fits
// all three lists.
TEST(FieldsErrList, ParallelLists) {
  ErrListObj list;
  list.add("Client_ID", "Field is required.");
  list.add("Update of a billed trans. not allowed.");
  ASSERT_EQ(list.getCount(), 2);
  EXPECT_EQ(list.fieldNames()[1], "");
  EXPECT_EQ(list.messages()[1], "Update of a billed trans. not allowed.");
  EXPECT_EQ(list.extraTexts().size(), 2u);
  EXPECT_EQ(list.extraTexts()[0], "");
  list.clear();
  EXPECT_EQ(list.getCount(), 0);
  EXPECT_TRUE(list.fieldNames().empty());
  EXPECT_TRUE(list.extraTexts().empty());
}

// Member order matters: the definitions come before the fields that take their addresses, and the
// fields are destroyed before the definitions and the record. Offsets 20 to 32 place the four-byte
// dates and times side by side, with the duration behind them at 36.
class FieldsTimeSpan : public ::testing::Test {
 protected:
  FieldsTimeSpan()
      : spanDef(makeDef(FT_TIME_SPAN)),
        firstDate(makeDef(FT_DATE, 0, 20)),
        lastDate(makeDef(FT_DATE, 0, 24)),
        firstTime(makeDef(FT_TIME, 0, 28)),
        lastTime(makeDef(FT_TIME, 0, 32)),
        durDef(makeDef(FT_ALPHA, 12, 36)),
        span(&spanDef),
        fd(&firstDate),
        ld(&lastDate),
        ft(&firstTime),
        lt(&lastTime),
        dur(&durDef) {
    // The span reaches its sibling fields through the record, where fldPtr finds them by these
    // names.
    rec.add("Date_Time", &span);
    rec.add("First_Date", &fd);
    rec.add("Last_Date", &ld);
    rec.add("First_Time", &ft);
    rec.add("Last_Time", &lt);
    rec.add("Duration", &dur);
  }
  TestRecord rec;
  FldDefObj spanDef, firstDate, lastDate, firstTime, lastTime, durDef;
  Memo span;
  Date fd, ld;
  Time ft, lt;
  Alpha dur;
};

// The first date and time come from the first group's start, the last ones from the second group's
// end. These are 24 hours apart, but the duration is the sum of the groups, 2:00:00.
TEST_F(FieldsTimeSpan, SettingAListFillsTheDerivedFields) {
  span.setFromStr(kTwoGroups);
  EXPECT_STREQ(span.cvtToStr(), kTwoGroups);
  EXPECT_STREQ(fd.cvtToStr(), "01/15/2020");
  EXPECT_STREQ(ld.cvtToStr(), "01/16/2020");
  EXPECT_STREQ(ft.cvtToStr(), "01:00:00 AM");
  EXPECT_STREQ(lt.cvtToStr(), "01:00:00 AM");
  EXPECT_STREQ(dur.cvtToStr(), "2:00:00");
}

// A valid list is set first, so that blank fields prove a clearing and not just a fresh record. A
// cleared time must hold the empty value, because 0 means midnight. The duration reads "0:00:00"
// and is not blank.
TEST_F(FieldsTimeSpan, TextThatIsNoListClearsTheDerivedFields) {
  span.setFromStr(kOneGroup);
  span.setFromStr("not a list");
  EXPECT_STREQ(span.cvtToStr(), "not a list");
  EXPECT_EQ(fd.isBlank(), 1);
  EXPECT_EQ(ld.isBlank(), 1);
  EXPECT_EQ(ft.isBlank(), 1);
  EXPECT_EQ(lt.isBlank(), 1);
  EXPECT_STREQ(dur.cvtToStr(), "0:00:00");
}

// Here fldPtr returns null for every derived field, and the memo must still keep its text.
TEST_F(FieldsTimeSpan, LayoutWithoutDerivedFieldsIsLeftAlone) {
  TestRecord bare;
  Memo alone(&spanDef);
  bare.add("Date_Time", &alone);
  alone.setFromStr(kOneGroup);
  EXPECT_STREQ(alone.cvtToStr(), kOneGroup);
}

}  // namespace
}  // namespace vr::test
