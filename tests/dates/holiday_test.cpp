// Holiday venues: the built-in venue over its whole span against the
// standard library's calendar, the byte layout of both files, venue
// selection and iteration, and the damaged-file cases.
#include "ui/dates/vrholiday.h"

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "dates_fixture.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

using namespace std::chrono;

// The built-in venue's holidays of 1980..2099, computed from the calendar
// rules: fixed days with their Friday/Monday observed days, the last Monday
// of May, the first Monday of September, the fourth Thursday of November,
// and 31 December when the next New Year's Day is a Saturday.
std::map<int32_t, std::string> expectedStandard() {
  std::map<int32_t, std::string> days;
  // Enters a fixed-date holiday and its observed day, with weekdays counted from 0 for Sunday. 4
  // July 2015 is a Saturday, so 3 July is entered too; 4 July 2010 is a Sunday, so 5 July is. A
  // null eve enters no Friday.
  auto fixed = [&days](int y, unsigned m, unsigned d, const char* text, const char* eve) {
    const int32_t j = jdn(y, m, d);
    days[j] = text;
    const unsigned wd = weekdayOf(j);
    if (wd == 6 && eve != nullptr) days[j - 1] = eve;  // Saturday: the Friday before
    if (wd == 0) days[j + 1] = text;                   // Sunday: the Monday after
  };
  for (int y = 1980; y <= 2099; ++y) {
    // The Friday before a Saturday New Year's Day lies in the year before and has a text of its
    // own, so it is left to the 31 December rule below.
    fixed(y, 1, 1, "New Year's Day", nullptr);
    fixed(y, 7, 4, "Independence Day", "Independence Day");
    fixed(y, 12, 25, "Christmas Day", "Christmas Eve");
    // Looks ahead to the next year: 1 January 2011 is a Saturday, so 31 December 2010 is entered
    // while y is 2010.
    if (weekdayOf(jdn(y + 1, 1, 1)) == 6) days[jdn(y, 12, 31)] = "New Year's Eve";
    days[jdn(year_month_day(sys_days(year(y) / May / Monday[last])))] = "Memorial Day";
    days[jdn(year_month_day(sys_days(year(y) / September / Monday[1])))] = "Labor Day";
    days[jdn(year_month_day(sys_days(year(y) / November / Thursday[4])))] = "Thanksgiving Day";
  }
  return days;
}

class HolidayTest : public DataFolderTest {};

TEST_F(HolidayTest, BuiltInVenueMatchesTheCalendarOnEveryDayOfTheSpan) {
  HolidayCollection h(false);
  std::string name = "anything";
  EXPECT_EQ(h.setVenue(name), 0);  // one named record: the first is taken
  EXPECT_EQ(name, "Standard Holidays");
  const std::map<int32_t, std::string> want = expectedStandard();
  ASSERT_EQ(h.firstDay(), jdn(1980, 1, 1));
  ASSERT_EQ(h.endDay(), jdn(2100, 1, 1));
  int holidays = 0;
  // Starts a month early and ends a month late, so both ends of the span are crossed: endDay is
  // the first day outside it, and days beyond either end must have no holiday and an empty text.
  for (int32_t d = jdn(1979, 12, 1); d < jdn(2100, 2, 1); ++d) {
    auto it = want.find(d);
    const bool inSpan = d >= jdn(1980, 1, 1) && d < jdn(2100, 1, 1);
    const bool expected = inSpan && it != want.end();
    ASSERT_EQ(h.isHoliday(d), expected) << "day " << d;
    ASSERT_EQ(h.getHolidayDesc(d), expected ? it->second : std::string()) << "day " << d;
    holidays += expected ? 1 : 0;
  }
  EXPECT_GT(holidays, 120 * 6);
  EXPECT_FALSE(exists("VLHDAY.DAT"));  // a read-only collection writes nothing
  EXPECT_FALSE(exists("VLHDAYD.DAT"));
}

TEST_F(HolidayTest, WithoutAFileOnlyTheBuiltInVenueIsListed) {
  HolidayCollection fresh(false);
  EXPECT_FALSE(fresh.isHoliday(jdn(2015, 7, 4)));  // nothing read, no venue current
  HolidayCollection h(false);
  std::vector<std::string> names;
  // getNextVenue moves pos on itself and makes it negative after the last venue, so the loop has
  // no step of its own.
  for (int pos = h.getFirstVenuePosition(); pos >= 0;) {
    std::string n;
    h.getNextVenue(pos, n);
    names.push_back(n);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Standard Holidays"});
  std::string name = "Standard Holidays";
  EXPECT_EQ(h.setVenue(name), 1);
  // 4 July 2015 is a Saturday, so Friday the 3rd is observed and Monday the 6th is not. 26
  // November is that month's fourth Thursday, the 19th its third.
  const struct { int32_t day; bool holiday; } cases[] = {
      {jdn(2015, 7, 4), true},   {jdn(2015, 7, 3), true},     {jdn(2015, 11, 26), true},
      {jdn(2015, 11, 19), false}, {jdn(2099, 12, 25), true},  {jdn(2100, 1, 1), false},
      {jdn(1979, 12, 31), false}, {jdn(1980, 1, 1), true},    {jdn(2015, 7, 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(h.isHoliday(c.day), c.holiday) << c.day;
  int index = -1;
  uint8_t mask = 0;
  ASSERT_TRUE(h.locateDay(jdn(2015, 7, 4), &index, &mask));
  // 4 July 2015 is 12968 days after 1 January 1980; 12968 / 8 is 1621 with nothing left over,
  // hence byte 1621 and the lowest bit.
  EXPECT_EQ(index, 1621);
  EXPECT_EQ(mask, 1);
  ASSERT_TRUE(h.locateDay(jdn(2099, 12, 31), &index, &mask));
  // The last day is number 43829 counting from 0: 5478 * 8 is 43824, which leaves bit 5. The day
  // bits therefore fill 5479 bytes.
  EXPECT_EQ(index, 5478);
  EXPECT_EQ(mask, 1 << 5);
  EXPECT_FALSE(h.locateDay(jdn(2100, 1, 1), &index, &mask));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(mask, 0);
}

TEST_F(HolidayTest, EditableCollectionWritesBothFilesByteForByte) {
  {
    // The files are written when the collection is destroyed, so the inner block has to end before
    // they are read.
    HolidayCollection h(true);
    std::string name = "Standard Holidays";
    ASSERT_EQ(h.setVenue(name), 1);
    EXPECT_EQ(h.setHolidayDesc(jdn(2015, 7, 4), "Fourth of July, the nation's birthday"), 1);
  }
  const std::string bits = readAll("VLHDAY.DAT");
  // One venue record is 5479 bytes of day bits followed by a 41-byte name field: up to 40
  // characters and a closing zero.
  ASSERT_EQ(bits.size(), 5520u);
  EXPECT_EQ(bits.substr(5479), std::string("Standard Holidays") + std::string(24, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(bits[1621]) & 1, 1);
  const std::string desc = readAll("VLHDAYD.DAT");
  // A description record is 40 bytes of venue name, a bar, the day number in 10 characters, a bar,
  // 20 characters of text and a bar, 73 in all.
  ASSERT_EQ(desc.size() % 73, 0u);
  // Find the record of 07/04/2015.
  char day[16];
  std::snprintf(day, sizeof day, "%10d", jdn(2015, 7, 4));
  size_t at = desc.find(day);
  ASSERT_NE(at, std::string::npos);
  // The day number begins 41 bytes into its record, after the name and the first bar, so stepping
  // back 41 finds the record's start.
  const std::string rec = desc.substr(at - 41, 73);
  EXPECT_EQ(rec.substr(0, 40), std::string("Standard Holidays") + std::string(23, '\0'));
  EXPECT_EQ(rec[40], '|');
  EXPECT_EQ(rec[51], '|');
  EXPECT_EQ(rec.substr(52, 20), "Fourth of July, the ");  // cut at 20 characters
  EXPECT_EQ(rec[72], '|');

  // Read back by a new collection.
  HolidayCollection again(false);
  std::string name = "Standard Holidays";
  ASSERT_EQ(again.setVenue(name), 1);
  EXPECT_EQ(again.getHolidayDesc(jdn(2015, 7, 4)), "Fourth of July, the");  // trailing blank dropped
  EXPECT_EQ(again.getHolidayDesc(jdn(2015, 12, 25)), "Christmas Day");
}

TEST_F(HolidayTest, UnnamedVenueFileIsStandardHolidays) {
  // Only the 5479 bytes of day bits, without the 41-byte name field: a file of this size is read
  // as one unnamed venue.
  std::string bits(5479, '\0');
  bits[0] = 0x04;  // 01/03/1980
  writeAll("VLHDAY.DAT", bits);
  HolidayCollection h(false);
  std::vector<std::string> names;
  for (int pos = h.getFirstVenuePosition(); pos >= 0;) {
    // Without a name field the position is 0; in a file with names it is where the name starts,
    // 5479 for the first venue.
    EXPECT_EQ(pos, 0);
    std::string n;
    h.getNextVenue(pos, n);
    names.push_back(n);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Standard Holidays"});
  // With a single unnamed venue, a name that is not empty matches it, and an empty one is refused
  // with -1.
  EXPECT_EQ(h.getVenueOffset("whatever"), 0);
  EXPECT_EQ(h.getVenueOffset(""), -1);
  std::string name = "Court of Appeals";
  EXPECT_EQ(h.setVenue(name), 1);
  EXPECT_EQ(name, "Standard Holidays");
  EXPECT_TRUE(h.isHoliday(jdn(1980, 1, 3)));
  EXPECT_FALSE(h.isHoliday(jdn(1980, 1, 1)));  // the file's bits, not the built-in rules
}

TEST_F(HolidayTest, CopyingTheUnnamedVenueNamesItAndRefusesItsNameTwice) {
  std::string bits(5479, '\0');
  bits[1621] = 0x01;
  writeAll("VLHDAY.DAT", bits);
  {
    HolidayCollection h(true);
    EXPECT_EQ(h.createCopyVenue("Standard Holidays", "Standard Holidays"), 0);
    EXPECT_EQ(h.createCopyVenue("District Court", "Standard Holidays"), 1);
    EXPECT_EQ(h.createCopyVenue("District Court", ""), 0);
    // Two records of 5520 bytes: the venue that came without a name has gained its name field as
    // well.
    EXPECT_EQ(h.dataLength(), 11040);
  }
  const std::string out = readAll("VLHDAY.DAT");
  ASSERT_EQ(out.size(), 11040u);
  EXPECT_EQ(out.substr(5479, 41), std::string("Standard Holidays") + std::string(24, '\0'));
  EXPECT_EQ(out.substr(5520 + 5479, 41), std::string("District Court") + std::string(27, '\0'));
  EXPECT_EQ(out[5520 + 1621], 0x01);  // the copy took the source's days
}

TEST_F(HolidayTest, NamesAreCutAtFortyCharactersAndCompareWithCase) {
  const std::string longName(41, 'N');
  {
    HolidayCollection h(true);
    ASSERT_EQ(h.createBlankVenue(longName), 1);
    EXPECT_EQ(h.createBlankVenue(longName.substr(0, 40)), 0);  // the same name once cut
    EXPECT_EQ(h.createBlankVenue("standard holidays"), 1);      // case counts
  }
  const std::string out = readAll("VLHDAY.DAT");
  ASSERT_EQ(out.size(), 3u * 5520);
  EXPECT_EQ(out.substr(5520 + 5479, 41), std::string(40, 'N') + std::string(1, '\0'));
  HolidayCollection h(false);
  std::string name = longName;
  EXPECT_EQ(h.setVenue(name), 1);
  EXPECT_EQ(h.getVenue(), std::string(40, 'N'));
  std::string unknown = "Tax Court";
  EXPECT_EQ(h.setVenue(unknown), 0);
  EXPECT_EQ(unknown, "Standard Holidays");
}

TEST_F(HolidayTest, AVenueMadeBeforeAnyUseKeepsTheFilesVenues) {
  {
    HolidayCollection h(true);
    ASSERT_EQ(h.createBlankVenue("County Court"), 1);
  }
  ASSERT_EQ(readAll("VLHDAY.DAT").size(), 2u * 5520);
  {
    HolidayCollection h(true);
    // Making a venue has to read the file first. If it started from the built-in venue alone,
    // saving would replace the file and lose County Court.
    ASSERT_EQ(h.createBlankVenue("Federal Court"), 1);  // first thing done
  }
  const std::string out = readAll("VLHDAY.DAT");
  ASSERT_EQ(out.size(), 3u * 5520);
  HolidayCollection h(false);
  std::vector<std::string> names;
  for (int pos = h.getFirstVenuePosition(); pos >= 0;) {
    std::string n;
    h.getNextVenue(pos, n);
    names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Standard Holidays", "County Court", "Federal Court"}));
}

TEST_F(HolidayTest, WrongSizedFileSurvivesAnEditableCollection) {
  // One byte more than a named venue's record, so the size fits neither a file of 5520-byte
  // records nor the unnamed 5479-byte form.
  const std::string bits(5521, '\x5a');
  writeAll("VLHDAY.DAT", bits);
  ui.answerBox(IDOK);  // the corrupt-file message
  ui.answerBox(IDOK);  // the changes that could not be saved
  {
    HolidayCollection h(true);
    std::string name = "x";
    h.setVenue(name);
    EXPECT_EQ(name, "Standard Holidays");
    EXPECT_TRUE(h.isHoliday(jdn(2015, 7, 3)));  // the built-in venue instead
    // The change is what gives the destructor something to save, and so what brings up the second
    // message.
    EXPECT_EQ(h.toggleHoliday(jdn(2015, 7, 6)), 1);
    EXPECT_EQ(h.getFirstVenuePosition(), 5479);  // no second message
  }
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, "File VLHDAY.DAT is corrupt.  Loading blank venue instead.");
  EXPECT_EQ(ui.boxes[0].style, 48u);
  EXPECT_EQ(ui.boxes[0].caption, "");
  EXPECT_NE(ui.boxes[1].text.find("VLHDAY.DAT"), std::string::npos);
  EXPECT_EQ(readAll("VLHDAY.DAT"), bits);
}

TEST_F(HolidayTest, WrongSizedDescriptionFileIsNotOverwritten) {
  // 100 is not a multiple of the 73-byte record, so the file cannot be cut into records.
  const std::string desc(100, 'd');
  writeAll("VLHDAYD.DAT", desc);
  ui.answerBox(IDOK);
  {
    HolidayCollection h(true);
    std::string name = "Standard Holidays";
    h.setVenue(name);
    EXPECT_EQ(h.readDesc(), 1);  // later calls answer 1
    EXPECT_EQ(h.setHolidayDesc(jdn(2015, 7, 4), "Fireworks"), 1);
  }
  EXPECT_EQ(readAll("VLHDAYD.DAT"), desc);
  EXPECT_EQ(readAll("VLHDAY.DAT").size(), 5520u);  // the day bits were fine to write
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_NE(ui.boxes[0].text.find("VLHDAYD.DAT"), std::string::npos);
}

TEST_F(HolidayTest, ADamagedFileLeftAloneWithoutChangesSaysNothing) {
  const std::string bits(100, 'x');
  writeAll("VLHDAY.DAT", bits);
  ui.answerBox(IDOK);  // only the corrupt-file message
  {
    // No change is made in this block, so the destructor has nothing to save and no second message
    // is due.
    HolidayCollection h(true);
    std::string name = "Standard Holidays";
    h.setVenue(name);
  }
  EXPECT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(readAll("VLHDAY.DAT"), bits);
}

TEST_F(HolidayTest, TogglingAndDescribing) {
  HolidayCollection h(true);
  const int32_t day = jdn(2016, 3, 15);
  EXPECT_EQ(h.toggleHoliday(day), -1);  // no venue current
  EXPECT_EQ(h.setHolidayDesc(day, "x"), 0);
  std::string name = "Standard Holidays";
  h.setVenue(name);
  // Toggling answers the new state, 1 for a holiday and 0 for none, and -1 when it is refused.
  EXPECT_EQ(h.toggleHoliday(day), 1);
  EXPECT_EQ(h.setHolidayDesc(day, "Court closed"), 1);
  EXPECT_EQ(h.setHolidayDesc(day, "Court closed"), 0);
  EXPECT_EQ(h.toggleHoliday(day), 0);
  EXPECT_EQ(h.getHolidayDesc(day), "");
  EXPECT_EQ(h.toggleHoliday(day), 1);
  // Clearing the day removed its description for good; setting it again does not bring the old
  // text back.
  EXPECT_EQ(h.getHolidayDesc(day), "");
  EXPECT_EQ(h.setHolidayDesc(day + 1, ""), 0);
  EXPECT_EQ(h.toggleHoliday(jdn(2100, 1, 1)), -1);
  HolidayCollection ro(false);
  ro.setVenue(name);
  EXPECT_EQ(ro.toggleHoliday(day), -1);
  EXPECT_EQ(ro.setHolidayDesc(day, "x"), 0);
  EXPECT_EQ(ro.createBlankVenue("New"), 0);
}

TEST_F(HolidayTest, DescriptionsOfUnknownVenuesAreDropped) {
  {
    HolidayCollection h(true);
    ASSERT_EQ(h.createBlankVenue("County"), 1);
  }
  std::string extra(73, '\0');
  extra.replace(0, 5, "Ghost");
  extra[40] = '|';
  char day[16];
  std::snprintf(day, sizeof day, "%10d", jdn(2016, 1, 5));
  extra.replace(41, 10, day);
  extra[51] = '|';
  extra.replace(52, 4, "Boo!");
  extra[72] = '|';
  writeAll("VLHDAYD.DAT", readAll("VLHDAYD.DAT") + extra);
  {
    // No day or text is changed here, yet once the collection is gone the stray record has left
    // the file.
    HolidayCollection h(true);
    std::string name = "County";
    ASSERT_EQ(h.setVenue(name), 1);
  }
  EXPECT_EQ(readAll("VLHDAYD.DAT").find("Ghost"), std::string::npos);
}

TEST_F(HolidayTest, AFileThatCannotBeOpenedIsReportedNotPassedOff) {
  ui.answerReport(IDIGNORE);  // the file object's report of the failed open
  ui.answerBox(IDOK);         // the destructor's word that nothing was saved
  {
    HolidayCollection h(true);
    std::string name = "Standard Holidays";
    h.setVenue(name);
    std::filesystem::create_directory("VLHDAY.DAT");  // nothing can open it as a file
    // A direct call answers 0 and leaves its message in getErrorText without a box; the one box
    // comes from the destructor, which tries again and so causes the second report.
    EXPECT_EQ(h.write(), 0);
    EXPECT_NE(h.getErrorText().find("VLHDAY.DAT"), std::string::npos);
    ui.answerReport(IDIGNORE);
  }
  EXPECT_EQ(ui.reports.size(), 2u);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_NE(ui.boxes[0].text.find("VLHDAY.DAT"), std::string::npos);
}

// A write that fails while the file lock is held is a fatal report: the
// handler releases the locks and the program ends; it never goes on as if
// the venues were saved.
TEST_F(HolidayTest, AFailedWriteUnderTheLockEndsTheProgramAfterTheReport) {
  // The block runs in a child process, as the program ends inside it. The 100-byte limit is below
  // one 5520-byte record, so the first venue cannot be written whole. Should write return,
  // _Exit(0) gives a code other than the expected 1 and the test fails; it also skips the
  // collection's destructor.
  EXPECT_EXIT(
      {
        HolidayCollection h(true);
        std::string name = "Standard Holidays";
        h.setVenue(name);
        faultio::Plan plan;
        plan.under = dir.str();
        plan.failAfterBytes = 100;
        faultio::arm(plan);
        ui.answerReport(IDIGNORE);
        h.write();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vr::test
