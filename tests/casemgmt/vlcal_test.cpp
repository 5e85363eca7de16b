// The calendar file on the real engine: new entries, the entry checks, the
// assignment rules of add and update, the planning product's records, the
// calendar rights and private entries, and the GroupWise operations (pure
// parts, and the session that never opens here).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vlfixture.h"
#include "casemgmt/vlcal.h"
#include "casemgmt/vlcalrights.h"
#include "casemgmt/vlcase.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlgroupwise.h"
#include "casemgmt/vlsettings.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrmemo.h"
#include "sysconfig/vruser.h"

namespace vr::test {
namespace {

// Fixture for the calendar tests. The current user, the GroupWise switch and the session factory
// are process-wide state, not members, so they are put back around each test and a test that needs
// GroupWise switches it on itself.
class VLCalTest : public VLFileTest {
 protected:
  // The base set-up runs first, so the user and the switch set here are what the test body finds.
  // ANNE is only the current user id at this point; a test that needs her user record adds it with
  // addUser.
  void SetUp() override {
    VLFileTest::SetUp();
    appState().currentUserId = "ANNE";
    vlGroupWiseEnabled() = false;
  }
  void TearDown() override {
    setGWSessionFactory(nullptr);
    vlGroupWiseEnabled() = false;
    VLFileTest::TearDown();
  }
  // The defaults give a plain user: no GroupWise, no planning product, no group. The rights text
  // goes into USER_ID_LIST, which holds calendar rights for a person, such as JONESYNY, and the
  // members for a group, such as ANNE|BOB. A failed ASSERT leaves this helper but not the calling
  // test.
  static void addUser(const char* id, const char* groupwise = "N", const char* planning = "N",
                      const char* integration = "", const char* rights = "", const char* group = "N") {
    UserFileObj users(0);
    CtRecObj& rec = *users.record();
    rec.initializeRecord();
    rec.fldRef("USER_ID").setFromStr(id);
    rec.fldRef("GROUPWISE_SW").setFromStr(groupwise);
    rec.fldRef("VAVIVERE_SW").setFromStr(planning);
    rec.fldRef("INTEGRATION_PREFS").setFromStr(integration);
    rec.fldRef("USER_ID_LIST").setFromStr(rights);
    rec.fldRef("GROUP_SW").setFromStr(group);
    ASSERT_EQ(users.addRecordPF(), 1);
  }
  // Fills an event of user on 03/05/2026 from 9:30 to 10:15.
  static void fillEvent(CtRecObj* r, const char* user) {
    // Starting from an initialised record lets a test call this repeatedly on one buffer without
    // values of the former entry staying behind. GroupInfo is not set here; tests that depend on
    // it fill it afterwards.
    r->initializeRecord();
    r->fldRef("Type").setFromStr("E");
    r->fldRef("User_ID").setFromStr(user);
    r->fldRef("Due_Date").setFromStr("03/05/2026");
    // Times are milliseconds since midnight: 9:30 is 34,200,000 and 10:15 is 36,900,000.
    dynamic_cast<Time*>(r->fldPtr("Start_Time"))->setTimeValue(9 * 3600000 + 30 * 60000);
    dynamic_cast<Time*>(r->fldPtr("End_Time"))->setTimeValue(10 * 3600000 + 15 * 60000);
  }
  // Runs the record's validation and returns each message as "field:message", in the order
  // reported. The validation also changes the record, which EntryChecks relies on, so a call can
  // matter even when its result is dropped.
  static std::vector<std::string> errorsOf(CtRecObj* r) {
    ErrListObj errors;
    r->validateRec(errors);
    std::vector<std::string> out;
    for (int i = 0; i < errors.getCount(); ++i) {
      // Messages about required fields are left out, so a test can compare the exact list of
      // calendar messages without filling fields that have nothing to do with it. Names and
      // messages are parallel lists, read with the same index.
      if (errors.messages()[static_cast<size_t>(i)].find("required") != std::string::npos) continue;
      out.push_back(errors.fieldNames()[static_cast<size_t>(i)] + ":" + errors.messages()[static_cast<size_t>(i)]);
    }
    return out;
  }
};

TEST_F(VLCalTest, NewEntryDefaults) {
  VLCalFileObj cal(nullptr, 0);
  ASSERT_TRUE(cal.opened());
  cal.record()->initializeRecord();
  EXPECT_STREQ(cal.record()->fldRef("Type").cvtToStr(), "T");
  EXPECT_EQ(cal.record()->fldRef("Priority").cvtToDouble(), 5);
  // The second argument is the file number, and 2 must give the calendar file. The cast also
  // yields null if no object was made, so the one check covers both failures.
  auto f = newVLFileObj(0, 2, 0);
  EXPECT_NE(dynamic_cast<VLCalFileObj*>(f.get()), nullptr);
}

// Nothing is added to the file here; the checks work on the record buffer alone. Comparing whole
// lists proves both that the expected messages come and that no further ones do.
TEST_F(VLCalTest, EntryChecks) {
  VLCalFileObj cal(nullptr, 0);
  CtRecObj* r = cal.record();
  auto setTime = [r](const char* field, int hour, int minute) {
    dynamic_cast<Time*>(r->fldPtr(field))->setTimeValue(hour * 3600000 + minute * 60000);
  };
  // End before start.
  fillEvent(r, "ANNE");
  r->fldRef("GroupInfo").setFromStr("ANNE");
  // The start is 32,400,000 and the end 28,800,000 milliseconds, so the end is the smaller one and
  // the message is attached to End_Time.
  setTime("Start_Time", 9, 0);
  setTime("End_Time", 8, 0);
  EXPECT_EQ(errorsOf(r), (std::vector<std::string>{"End_Time:End time less than start time."}));
  // No start time, no date: one time message, the date still checked.
  fillEvent(r, "ANNE");
  // With both times gone the missing end is not reported on its own. The expected list also fixes
  // the order: the time message comes before the date message.
  r->fldRef("Start_Time").clear();
  r->fldRef("End_Time").clear();
  r->fldRef("Due_Date").clear();
  EXPECT_EQ(errorsOf(r),
            (std::vector<std::string>{"Start_Time:Event needs start time.", "Due_Date:Event needs due date."}));
  // A plan template passes without times, date and user; -3 is no template.
  for (const char* orig : {"-2", "-3"}) {
    SCOPED_TRACE(orig);
    // The entry is built by hand because fillEvent would supply the very values that are to be
    // missing. Root_SeqNo 7 stays the same in both rounds, so the template number alone decides
    // the outcome.
    r->initializeRecord();
    r->fldRef("Type").setFromStr("E");
    r->fldRef("Root_SeqNo").setFromStr("7");
    r->fldRef("Orig_Template_SeqNo").setFromStr(orig);
    const std::vector<std::string> errors = errorsOf(r);
    if (std::string(orig) == "-2") {
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_EQ(errors, (std::vector<std::string>{"Start_Time:Event needs start time.", "Due_Date:Event needs due date.",
                                                  "User_ID:User/GroupInfo both empty."}));
    }
  }
  // An event loses its completion date, a task its end time.
  fillEvent(r, "ANNE");
  r->fldRef("Complet_Dt").setFromStr("03/06/2026");
  // The result is dropped on purpose: the call is made for its side effect, because validating an
  // event blanks Complet_Dt. A non-zero isBlank means the field is empty.
  errorsOf(r);
  EXPECT_NE(r->fldRef("Complet_Dt").isBlank(), 0);
  fillEvent(r, "ANNE");
  // Turning the filled event into a task leaves the 10:15 end time in place. The validation must
  // blank it even though it reports the alarm error in the same run.
  r->fldRef("Type").setFromStr("T");
  r->fldRef("AlarmSw").setFromStr("Y");
  r->fldRef("Start_Time").clear();
  EXPECT_EQ(errorsOf(r), (std::vector<std::string>{"Start_Time:Alarm needs start time."}));
  EXPECT_NE(r->fldRef("End_Time").isBlank(), 0);
}

// The lookup goes against the user file, so the users are added first. ANNE lacks the planning
// product, BOB has it, and TEAM is a group of both.
TEST_F(VLCalTest, GroupInfoCheck) {
  addUser("ANNE");
  addUser("BOB", "N", "Y");
  addUser("TEAM", "N", "N", "", "ANNE|BOB", "Y");
  VLCalFileObj cal(nullptr, 0);
  CtRecObj* r = cal.record();
  r->initializeRecord();
  BaseFldObj* fld = r->fldPtr("GroupInfo");
  // ALL passes without a user record of that name. The ten characters of ABCDEFGHIJ are reported
  // as too long with code 2, although no such user exists either, so the length is judged before
  // the lookup. ZEDDY fits and fails the lookup with code 6.
  const struct {
    const char* text;
    int valid;
    int code;
    const char* shortText;
    const char* longText;
  } rows[] = {
      {"", 1, 0, "", ""},
      {"ANNE|ALL", 1, 0, "", ""},
      {"TEAM", 1, 0, "", ""},
      {"ABCDEFGHIJ", 0, 2, "TOO LONG", "Length is too long."},
      {"ZEDDY", 0, 6, "NOT FOUND", "Not found in lookup file."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // The same text is checked with and without the field object. The answer and the code must
    // agree; only the wording differs, short with the field and long without it.
    for (bool withField : {true, false}) {
      std::string message;
      int code = 0;
      EXPECT_EQ(r->validateFld("GroupInfo", row.text, &message, &code, withField ? fld : nullptr), row.valid);
      // Message and code are compared for refused texts only; for accepted ones the answer alone
      // counts.
      if (row.valid == 0) {
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(message, withField ? row.shortText : row.longText);
      }
    }
  }
  // The planning product's entries only for its users: TEAM holds ANNE.
  r->fldRef("Root_SeqNo").setFromStr("3");
  r->fldRef("CLMisc").setFromStr("a|b");
  std::string message;
  int code = 0;
  EXPECT_EQ(r->validateFld("GroupInfo", "BOB", &message, &code, nullptr), 1);
  EXPECT_EQ(r->validateFld("GroupInfo", "TEAM", &message, &code, nullptr), 0);
  EXPECT_EQ(message, "VavivEre records may be assigned to VavivEre users only.");
}

// User_ID and GroupInfo complete each other on an add: a single name in GroupInfo becomes the
// user, and a user without GroupInfo is copied there. Fee number 0 gives status U, and 12 gives P.
TEST_F(VLCalTest, AssignmentAndStatusOnAdd) {
  VLCalFileObj cal(nullptr, 0);
  CtRecObj* r = cal.record();
  const struct {
    const char* user;
    const char* group;
    const char* fee;
    const char* storedUser;
    const char* storedGroup;
    const char* status;
  } rows[] = {{"", "ANNE", "0", "ANNE", "ANNE", "U"}, {"BOB", "", "12", "BOB", "BOB", "P"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.storedUser);
    fillEvent(r, row.user);
    r->fldRef("GroupInfo").setFromStr(row.group);
    r->fldRef("Fee_SeqNo").setFromStr(row.fee);
    ASSERT_EQ(cal.addRecordPF(), 1);
    // The values are read from the same buffer after the add, so this shows that the add writes
    // the completed assignment back into the caller's record.
    EXPECT_STREQ(r->fldRef("User_ID").cvtToStr(), row.storedUser);
    EXPECT_STREQ(r->fldRef("GroupInfo").cvtToStr(), row.storedGroup);
    EXPECT_STREQ(r->fldRef("Status").cvtToStr(), row.status);
  }
}

// An entry without a user and assigned to several is refused after the
// report: the caller adds one entry per user.
TEST_F(VLCalTest, SeveralUsersWithoutOneAreRefused) {
  VLCalFileObj cal(nullptr, 0);
  fillEvent(cal.record(), "");
  cal.record()->fldRef("GroupInfo").setFromStr("ANNE|BOB");
  // The answer is queued before the add because the report comes up while addRecordPF is running.
  ui_.answerReport(5);
  EXPECT_EQ(cal.addRecordPF(), 0);
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("2005"), std::string::npos);
  // The refusal must come before anything is written, so the file is still empty.
  EXPECT_EQ(cal.recordCount(), 0);
}

// CLMisc is a list of tokens separated by bars. A change to certain fields blanks the token at a
// fixed position, counted from 0: Desc clears token 6 and Due_Date clears token 5. The bars stay,
// so the later tokens keep their positions.
TEST_F(VLCalTest, PlanningTokensAndHiddenPlanRecords) {
  VLCalFileObj cal(nullptr, 0);
  CtRecObj* r = cal.record();
  fillEvent(r, "ANNE");
  r->fldRef("Root_SeqNo").setFromStr("3");
  r->fldRef("CLMisc").setFromStr("t0|t1|t2|t3|t4|t5|t6|t7");
  r->fldRef("Desc").setFromStr("Hearing");
  ASSERT_EQ(cal.addRecordPF(), 1);
  EXPECT_STREQ(r->fldRef("CLActive").cvtToStr(), "Y");
  int lock = 0;
  // The record is locked once and the lock is held over the three updates that follow. It is
  // released before the next entry is filled into the same buffer.
  ASSERT_EQ(cal.lockRecord(0, &lock, 0), 1);
  // Comments has no token of its own, so an update that changes nothing else must leave the list
  // untouched.
  r->fldRef("Comments").setFromStr("only the comments");
  ASSERT_EQ(cal.updateRecord(), 1);
  EXPECT_STREQ(r->fldRef("CLMisc").cvtToStr(), "t0|t1|t2|t3|t4|t5|t6|t7");
  r->fldRef("Desc").setFromStr("Trial");
  ASSERT_EQ(cal.updateRecord(), 1);
  EXPECT_STREQ(r->fldRef("CLMisc").cvtToStr(), "t0|t1|t2|t3|t4|t5||t7");
  // Token 6 was blanked by the previous update and stays blank, so the losses add up: t5 goes now,
  // and t7 is still the last token.
  r->fldRef("Due_Date").setFromStr("03/06/2026");
  ASSERT_EQ(cal.updateRecord(), 1);
  EXPECT_STREQ(r->fldRef("CLMisc").cvtToStr(), "t0|t1|t2|t3|t4|||t7");
  cal.unlockRecord(0);

  // A plan record with a negative template number is hidden unless asked.
  fillEvent(r, "ANNE");
  r->fldRef("Root_SeqNo").setFromStr("3");
  r->fldRef("Orig_Template_SeqNo").setFromStr("-1");
  ASSERT_EQ(cal.addRecordPF(), 1);
  // Counts by stepping through index 0 with the calendar object itself, so whatever that object
  // hides is missing from the count. The walk ends at the first answer other than 1.
  auto count = [&cal] {
    int n = 0;
    cal.setIndex(0);
    for (int s = cal.stepRecord(CT_FIRST); s == 1; s = cal.stepRecord(CT_NEXT)) ++n;
    return n;
  };
  EXPECT_EQ(count(), 1);
  // The switch acts on the open object at once: the count goes from 1 to 2 with no new record and
  // no reopening.
  cal.showPlanTemplates = 1;
  EXPECT_EQ(count(), 2);
}

// ---- rights ------------------------------------------------------------------------------------

TEST_F(VLCalTest, RightsText) {
  const struct {
    const char* text;
    const char* user;
    int edit, browse, editPrivate;
  } rows[] = {
      {"JONESYNY", "JONES", 1, 0, 1},
      {"JONESYNY", "jones", 0, 0, 0},          // user ids compare exactly
      {"JONESYYY|JONESNNN", "JONES", 0, 0, 0},  // the later token wins
      {"AB|Y|JONESNYN", "JONES", 0, 1, 0},     // short tokens name nobody
      {"YYY", "", 1, 1, 1},                    // the empty user id
      {"JONESyYY", "JONES", 0, 1, 1},          // upper-case Y only
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    LoginIdCalRightsObj rights(row.text);
    const CalUserRights& r = rights.getCalendarRights(row.user);
    EXPECT_EQ(r.mayEdit, row.edit);
    EXPECT_EQ(r.mayBrowsePrivate, row.browse);
    EXPECT_EQ(r.mayEditPrivate, row.editPrivate);
  }
  // Neither AB nor Y is long enough to hold three flags, and the text after the last bar is empty,
  // so no user is entered.
  EXPECT_EQ(LoginIdCalRightsObj("AB|Y|").size(), 0u);
}

// Private entries: the owner (any case) sees and changes them; others as
// their rights say. An entry without an owner may be changed by anybody
// and seen in full only with browse rights for the empty user id.
TEST_F(VLCalTest, PrivateEntries) {
  // The rights are those of the current user and come from her own user record. ANNE may edit the
  // entries of JONES, private ones included, but has no right to browse his private ones, and
  // SMITH has no token at all.
  addUser("ANNE", "N", "N", "", "JONESYNY");
  VLCalFileObj cal(nullptr, 0);
  auto* r = dynamic_cast<VLCalRecObj*>(cal.record());
  ASSERT_NE(r, nullptr);
  // JONES with a private entry gives browse 0 and edit 1, straight from the flags YNY. SMITH's
  // open entry may still be seen without any right, but not changed. The owner match ignores case,
  // unlike the ids in the rights text.
  const struct {
    const char* owner;
    const char* priv;
    int browse;
    int edit;
  } rows[] = {
      {"anne", "Y", 1, 1}, {"JONES", "N", 1, 1}, {"JONES", "Y", 0, 1},
      {"SMITH", "N", 1, 0}, {"SMITH", "Y", 0, 0}, {"", "Y", 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.owner) + row.priv);
    r->initializeRecord();
    r->fldRef("User_ID").setFromStr(row.owner);
    r->fldRef("Private").setFromStr(row.priv);
    EXPECT_EQ(r->checkPrivateBrowseRights(), row.browse);
    EXPECT_EQ(r->checkPrivateEditRights(), row.edit);
  }
  fillEvent(r, "JONES");
  r->fldRef("Private").setFromStr("Y");
  r->fldRef("Desc").setFromStr("Secret");
  r->fldRef("Comments").setFromStr("More");
  r->fldRef("Client_ID").setFromStr("1000.00");
  r->fldRef("LinkNo").setFromStr("44");
  // What remains shows that JONES is busy, when, and that the entry is private. The description,
  // the comments and the client are blanked, since they would give the content away.
  r->clearPrivateFields();
  EXPECT_STREQ(r->fldRef("Due_Date").cvtToStr(), "03/05/2026");
  EXPECT_STREQ(r->fldRef("User_ID").cvtToStr(), "JONES");
  EXPECT_STREQ(r->fldRef("Type").cvtToStr(), "E");
  EXPECT_STREQ(r->fldRef("Private").cvtToStr(), "Y");
  EXPECT_EQ(r->fldRef("LinkNo").cvtToDouble(), 44);
  EXPECT_EQ(r->fldRef("Start_Time").isBlank(), 0);
  EXPECT_STREQ(r->fldRef("Desc").cvtToStr(), "");
  EXPECT_NE(r->fldRef("Comments").isBlank(), 0);
  EXPECT_NE(r->fldRef("Client_ID").isBlank(), 0);
}

// ---- GroupWise ---------------------------------------------------------------------------------

TEST_F(VLCalTest, GroupWiseEntryValues) {
  const int32_t day = DateObject("03/05/2026").value();
  const int32_t base = DateObject("12/30/1899").value();
  EXPECT_DOUBLE_EQ(gwDateTime(day, 9 * 3600000 + 30 * 60000 + 59000), (day - base) + 570.0 / 1440.0);
  EXPECT_DOUBLE_EQ(gwDateTime(0, 0), DateObject(0).value() - base);
  // The second number matters only when the first is 1: version 2.0 is above 1.1 although 0 is
  // less than 1, and 0.9 is not, although 9 is greater.
  const struct {
    int first, second;
    bool above;
  } versions[] = {{1, 1, false}, {1, 2, true}, {2, 0, true}, {0, 9, false}};
  for (const auto& v : versions) EXPECT_EQ(gwVersionAbove11(v.first, v.second), v.above) << v.first << v.second;

  {
    // The block closes the case file before the calendar is used. Both cases get the same name and
    // description and differ in Secure_Client, which is Y for the id starting with 2.
    VLCaseFileObj cases(0);
    for (const char* id : {"1001.00", "2002.00"}) {
      cases.record()->initializeRecord();
      cases.record()->fldRef("Client_ID").setFromStr(id);
      cases.record()->fldRef("Name").setFromStr("Smith");
      cases.record()->fldRef("Desc").setFromStr("Estate");
      cases.record()->fldRef("Secure_Client").setFromStr(id[0] == '2' ? "Y" : "N");
      ASSERT_EQ(cases.addRecordPF(), 1);
    }
  }
  VLCalFileObj cal(nullptr, 0);
  CtRecObj* r = cal.record();
  fillEvent(r, "ANNE");
  r->fldRef("Desc").setFromStr("Hearing");
  r->fldRef("Comments").setFromStr("Bring files");
  r->fldRef("Client_ID").setFromStr("1001.00");
  // The subject joins the entry's own description with the case's id and name. The body puts the
  // case's description in front of the comments. The end, 10:15, is minute 615 of the day.
  GWEntry e = gwEntryOf(*r);
  EXPECT_FALSE(e.task);
  EXPECT_EQ(e.subject, "Hearing -- (1001.00) Smith");
  EXPECT_EQ(e.body, "[D:Estate]\r\nBring files");
  EXPECT_DOUBLE_EQ(e.start, (day - base) + 570.0 / 1440.0);
  EXPECT_DOUBLE_EQ(e.end, (day - base) + 615.0 / 1440.0);
  // Only the client changes, yet the entry's own description and comments disappear too: for a
  // secure case the subject is a fixed text and the body is empty.
  r->fldRef("Client_ID").setFromStr("2002.00");
  e = gwEntryOf(*r);
  EXPECT_EQ(e.subject, "VN Secure Record");
  EXPECT_EQ(e.body, "");
  r->fldRef("Type").setFromStr("T");
  r->fldRef("Priority").setFromStr("5");
  r->fldRef("Complet_Dt").setFromStr("03/06/2026");
  // Without a start time the start is the bare day number with no fraction. The record's priority
  // 5 is handed over as 6, and a filled completion date sets the completed flag.
  r->fldRef("Start_Time").clear();
  e = gwEntryOf(*r);
  EXPECT_TRUE(e.task);
  EXPECT_EQ(e.priority, 6);
  EXPECT_TRUE(e.completed);
  EXPECT_DOUBLE_EQ(e.start, day - base);
}

// Without GroupWise the first entry of a GroupWise user tells once that
// the session failed and switches the synchronisation off; the calendar
// change succeeds and the working folder is kept. A user without the
// switch causes nothing.
TEST_F(VLCalTest, GroupWiseSessionThatNeverOpens) {
  // The name is read from the text behind the [GroupWise:User] mark with the blanks around it
  // removed. BOB, who has neither switch nor name, and an unknown user both map to -1.
  addUser("ANNE", "Y", "N", "[GroupWise:User] anne.gw ");
  addUser("BOB");
  EXPECT_EQ(getGWUserMapping("ANNE"), "anne.gw");
  EXPECT_EQ(getGWUserMapping("BOB"), "-1");
  EXPECT_EQ(getGWUserMapping("NOBODY"), "-1");
  const std::string folder = std::filesystem::current_path().string();
  vlGroupWiseEnabled() = true;
  VLCalFileObj cal(nullptr, 0);
  fillEvent(cal.record(), "BOB");
  ASSERT_EQ(cal.addRecordPF(), 1);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(vlGroupWiseEnabled());
  // The box appears inside the add, so its answer has to be waiting beforehand.
  ui_.answerBox(1);
  fillEvent(cal.record(), "ANNE");
  ASSERT_EQ(cal.addRecordPF(), 1);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text,
            "Could not create GroupWise session.  GroupWise integration will be disabled for this session.");
  EXPECT_FALSE(vlGroupWiseEnabled());
  // The first failure has cleared the switch, so this second entry for ANNE makes no further
  // attempt: the number of boxes stays at one while the entry itself is stored as the third.
  fillEvent(cal.record(), "ANNE");
  ASSERT_EQ(cal.addRecordPF(), 1);
  EXPECT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(cal.recordCount(), 3);
  EXPECT_EQ(std::filesystem::current_path().string(), folder);
}

// A session that opens (a test stand-in) stores the message id; a change
// of user deletes the old copy and makes a new one.
TEST_F(VLCalTest, GroupWiseIdsWithASessionThatOpens) {
  addUser("ANNE", "Y", "N", "[GroupWise:User]anne");
  addUser("BOB", "Y", "N", "[GroupWise:User]bob");
  // The log is shared because a new session object is made for each operation. The calls and the
  // id counter must survive those objects, so that the second created message gets id 2 and not 1
  // again.
  struct Log {
    std::vector<std::string> calls;
    int next = 0;
  };
  auto log = std::make_shared<Log>();
  class FakeSession : public GWSession {
   public:
    explicit FakeSession(std::shared_ptr<Log> l) : log_(std::move(l)) {}
    bool open(const std::string& name) override {
      log_->calls.push_back("open " + name);
      return true;
    }
    void version(int* a, int* b) override { *a = 1, *b = 2; }
    bool createEntry(const GWEntry& e, bool priv, std::string* id) override {
      *id = std::to_string(++log_->next);
      log_->calls.push_back("create " + e.subject + (priv ? " private" : ""));
      return true;
    }
    bool updateEntry(const std::string& id, const GWEntry& e, bool, std::string* newId) override {
      *newId = id;
      log_->calls.push_back("update " + id + " " + e.subject);
      return true;
    }
    bool deleteEntry(const std::string& id) override {
      log_->calls.push_back("delete " + id);
      return true;
    }

   private:
    std::shared_ptr<Log> log_;
  };
  // The lambda holds its own reference to the log and stays registered until TearDown clears the
  // factory.
  setGWSessionFactory([log] { return std::make_unique<FakeSession>(log); });
  vlGroupWiseEnabled() = true;
  VLCalFileObj cal(nullptr, 0);
  fillEvent(cal.record(), "ANNE");
  cal.record()->fldRef("Desc").setFromStr("Meet");
  ASSERT_EQ(cal.addRecordPF(), 1);
  EXPECT_STREQ(cal.record()->fldRef("IntegID").cvtToStr(), "GW1");
  int lock = 0;
  ASSERT_EQ(cal.lockRecord(0, &lock, 0), 1);
  dynamic_cast<Time*>(cal.record()->fldPtr("Start_Time"))->setTimeValue(8 * 3600000);
  ASSERT_EQ(cal.updateRecord(), 1);
  EXPECT_STREQ(cal.record()->fldRef("IntegID").cvtToStr(), "GW1");
  // User and GroupInfo are changed together so that the assignment stays consistent. The stored id
  // then moves from GW1 to GW2, as the old message is deleted and a new one created.
  cal.record()->fldRef("User_ID").setFromStr("BOB");
  cal.record()->fldRef("GroupInfo").setFromStr("BOB");
  ASSERT_EQ(cal.updateRecord(), 1);
  cal.unlockRecord(0);
  EXPECT_STREQ(cal.record()->fldRef("IntegID").cvtToStr(), "GW2");
  // Each operation opens its own session, giving four opens for four calls. The deletion of
  // message 1 runs in a session opened as bob, the new user, and comes before the creation.
  EXPECT_EQ(log->calls, (std::vector<std::string>{"open anne", "create Meet private", "open anne", "update 1 Meet",
                                                  "open bob", "delete 1", "open bob", "create Meet private"}));
  EXPECT_TRUE(ui_.boxes.empty());
}

}  // namespace
}  // namespace vr::test
