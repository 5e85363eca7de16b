// The user file's operations: verification ids, the preference and
// integration memos, the timer list, group expansion, the user-id check and
// the scrambled access ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/vrappstate.h"
#include "sysfiles_fixture.h"

namespace vr::test {
namespace {

using UserOpsTest = SysFilesTest;

// Runs the user file's operations against a fresh file and checks the stored record as well as the
// returned value. Most tests add a user, load it with searchUser, call one operation and search
// again, because the operations work on the record currently loaded and the second search shows
// what reached the file. The tables run their cases in order on one open file, so state such as
// the last verification id or a memo carries over unless a pass sets it anew. The helper here
// builds the expected memo text, which is stored filled with blanks to a multiple of 4096.
std::string padded(const std::string& s) {
  std::string p = s;
  // The 10 characters of "\r\n[S]\r\nK=V" get 4086 blanks. A text that already fills its block, or
  // an empty one, gets none.
  if (p.size() % 4096 != 0) p.append(4096 - p.size() % 4096, ' ');
  return p;
}

// Each add takes the next id; after 9999 the ids start again at 1, since
// the field holds four digits (10000 would be stored cut as "1000").
TEST_F(UserOpsTest, VerificationIdsWrapAfter9999) {
  const struct {
    int16_t last;
    const char* stored;
    int16_t after;
  } cases[] = {
      {0, "0001", 1},    {41, "0042", 42},   {998, "0999", 999}, {9998, "9999", 9999},
      {9999, "0001", 1}, {10000, "0001", 1}, {-3, "0001", 1},    {32767, "0001", 1},
  };
  UserFileObj file(0);
  ASSERT_TRUE(file.opened());
  int n = 0;
  // The counter holds the last id given out: 9998 leads to 9999, while 9999 and values outside the
  // four-digit range, such as -3 or 32767, lead back to 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    ASSERT_TRUE(file.setLastVerifId(c.last));
    EXPECT_EQ(file.getLastVerifId(), c.last);
    // A new user id on each pass keeps the add from being refused as a duplicate.
    const std::string id = "U" + std::to_string(++n);
    ASSERT_EQ(addUser(file, {id.c_str()}), 1);
    EXPECT_EQ(file.getLastVerifId(), c.after);
    ASSERT_EQ(file.searchUser(id), 1);
    EXPECT_EQ(field(file, "VERIF_ID"), c.stored);
  }
  // The stamp leaves the id alone, and the id leaves the stamp alone.
  ASSERT_TRUE(file.setSignatureCheck());
  // The last case of the table restarted the count, so 1 is the value the stamp must preserve.
  EXPECT_EQ(file.getLastVerifId(), 1);
  ASSERT_TRUE(file.setLastVerifId(77));
  EXPECT_TRUE(file.signatureCheck());
}

// A refused add still uses its id up, and addRecordChecked reports it.
TEST_F(UserOpsTest, RefusedAddUsesTheIdAndReportsDuplicateKey) {
  UserFileObj file(0);
  ASSERT_EQ(addUser(file, {"JD"}), 1);
  EXPECT_EQ(file.getLastVerifId(), 1);
  // The refused add raises an error report, so the scripted answer must be waiting before the
  // call.
  ui_.answerReport(IDIGNORE);
  // USER_ID still holds JD from the first add, which makes the next add collide.
  file.userRec()->fldRef("USER_NAME").setFromStr("Again");
  file.userRec()->fldRef("PASSWORD").setFromStr("Pw4Secret");
  file.userRec()->access(2, "ACCSECRT");
  EXPECT_EQ(file.addRecordChecked(), 0);
  EXPECT_EQ(file.getLastVerifId(), 2);
  EXPECT_EQ(reportsOf(1340), 1);
  // The report names neither the password nor the access id.
  for (const ErrorReportInfo& r : ui_.reports) {
    for (const std::string* text : {&r.message, &r.traceback, &r.caption, &r.fileName}) {
      EXPECT_EQ(text->find("Pw4Secret"), std::string::npos);
      EXPECT_EQ(text->find("ACCSECRT"), std::string::npos);
    }
  }
  // Reads the stored record again, since the buffer still holds the refused values.
  ASSERT_EQ(file.searchUser("JD"), 1);
  EXPECT_EQ(field(file, "USER_NAME"), "Name of JD");
}

TEST_F(UserOpsTest, PreferenceMemoWritesAndReads) {
  UserFileObj file(0);
  ASSERT_EQ(addUser(file, {"JD"}), 1);
  ASSERT_EQ(file.searchUser("JD"), 1);
  ASSERT_TRUE(file.writeUserProfileStr("S", "K", "V"));
  ASSERT_EQ(file.searchUser("JD"), 1);
  EXPECT_EQ(field(file, "PREFERENCES"), padded("\r\n[S]\r\nK=V"));
  ASSERT_TRUE(file.writeUserProfileStr("S", "K", "W"));
  ASSERT_TRUE(file.writeUserProfileStr("S", "L", "1"));
  ASSERT_TRUE(file.writeUserProfileStr("T", "K", "other"));
  ASSERT_EQ(file.searchUser("JD"), 1);
  // L was written to the existing section after K and stands directly below the header, while the
  // new section T goes to the end. K appears once, with its second value.
  EXPECT_EQ(field(file, "PREFERENCES"), padded("\r\n[S]\r\nL=1\r\nK=W\r\n[T]\r\nK=other"));
  EXPECT_STREQ(file.getUserProfileStrST("S", "K"), "W");
  EXPECT_STREQ(file.getUserProfileStrST("S", "L"), "1");
  EXPECT_STREQ(file.getUserProfileStrST("T", "K"), "other");
  EXPECT_EQ(file.getUserProfileStrST("S", "M"), nullptr);
  EXPECT_EQ(file.getUserProfileStrST("U", "K"), nullptr);
  // The limit passed to getUserProfileStr does not count the terminating null, so a limit of 5
  // needs six bytes.
  char buf[6];
  EXPECT_TRUE(file.getUserProfileStr("T", "K", buf, 5));
  EXPECT_STREQ(buf, "other");
  EXPECT_TRUE(file.getUserProfileStr("T", "K", buf, 3));
  EXPECT_STREQ(buf, "oth");
  EXPECT_FALSE(file.getUserProfileStr("T", "Z", buf, 5));

  // The first occurrence of the key must start a line.
  file.userRec()->fldRef("PREFERENCES").setFromStr("\r\n[S]\r\nXA=1\r\nA=2");
  // "A" first turns up inside "XA", so the lookup gives nullptr although A=2 has a line of its own
  // further down.
  EXPECT_EQ(file.getUserProfileStrST("S", "A"), nullptr);
  EXPECT_STREQ(file.getUserProfileStrST("S", "XA"), "1");
}

// Too long texts, and texts that would start or split a section, are
// refused and leave the memo as it was.
TEST_F(UserOpsTest, PreferenceWriteRefusesLongAndSectionBreakingTexts) {
  UserFileObj file(0);
  ASSERT_EQ(addUser(file, {"JD"}), 1);
  ASSERT_EQ(file.searchUser("JD"), 1);
  ASSERT_TRUE(file.writeUserProfileStr("S", "K", "V"));
  // Two limits apply: a value may have 210 characters, and section, key and value together 247. 30
  // + 7 + 210 = 247 is accepted; one more character in the section makes 248 and is refused,
  // though the value alone would pass.
  const struct {
    const char* what;
    std::string section, key, value;
    bool ok;
  } cases[] = {
      {"value of 210", "S", "K", std::string(210, 'v'), true},
      {"value of 211", "S", "K", std::string(211, 'v'), false},
      {"sum of 247", std::string(30, 's'), std::string(7, 'k'), std::string(210, 'v'), true},
      {"sum of 248", std::string(31, 's'), std::string(7, 'k'), std::string(210, 'v'), false},
      {"value forging a section", "S", "K", "x\r\n[Admin]\r\nRights=ALL", false},
      {"value with [", "S", "K", "a[b", false},
      {"value with ]", "S", "K", "a]b", false},
      {"value with CR", "S", "K", "a\rb", false},
      {"value with LF", "S", "K", "a\nb", false},
      {"key with LF", "S", "K\nL", "v", false},
      {"key with [", "S", "[K", "v", false},
      {"section with ]", "S]\r\n[T", "K", "v", false},
      {"section with LF", "S\n", "K", "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(file.searchUser("JD"), 1);
    const std::string before = field(file, "PREFERENCES");
    EXPECT_EQ(file.writeUserProfileStr(c.section, c.key, c.value), c.ok);
    // Loads the record again, so that the check sees the stored memo and not a buffer the call may
    // have changed.
    ASSERT_EQ(file.searchUser("JD"), 1);
    if (c.ok) {
      EXPECT_STREQ(file.getUserProfileStrST(c.section, c.key), c.value.c_str());
    } else {
      EXPECT_EQ(field(file, "PREFERENCES"), before);
    }
  }
  // The forged section in the table must not have become readable under its own name.
  EXPECT_EQ(file.getUserProfileStrST("Admin", "Rights"), nullptr);
}

TEST_F(UserOpsTest, IntegrationMemoBlocks) {
  UserFileObj file(0);
  ASSERT_EQ(addUser(file, {"JD"}), 1);
  // The memo is set in the record buffer and not saved; getIntegrationStr reads it from there.
  file.userRec()->fldRef("INTEGRATION_PREFS").setFromStr("[GroupWise:User]jdoe\r\nx[GroupWise:Other]zz");
  char buf[301];
  ASSERT_TRUE(file.getIntegrationStr("GroupWise", "User", buf, 300));
  // A block's value runs from its closing bracket to the next opening one, so the line break and
  // the x before the second block belong to it.
  EXPECT_STREQ(buf, "jdoe\r\nx");
  ASSERT_TRUE(file.getIntegrationStr("GroupWise", "User", buf, 2));
  EXPECT_STREQ(buf, "jd");
  ASSERT_TRUE(file.getIntegrationStr("GroupWise", "Other", buf, 300));
  EXPECT_STREQ(buf, "zz");
  EXPECT_FALSE(file.getIntegrationStr("GroupWise", "Name", buf, 300));
}

// The timer list of the current user: add puts a new number first, remove
// takes every copy out.
TEST_F(UserOpsTest, TimerList) {
  // Numbers are compared whole, so removing 2 leaves "22|12|" alone. Adding a number already
  // listed changes nothing, not even its position. With both switches on, removal comes first:
  // "12|" ends as "2|12|", where the other order would lose the new number again.
  const struct {
    const char* before;  // nullptr: no entry yet
    int32_t n;
    bool remove, add;
    const char* after;
  } cases[] = {
      {nullptr, 7, false, true, "7|"},    {"12|", 2, false, true, "2|12|"},
      {"12|", 12, false, true, "12|"},    {"3|12|", 12, false, true, "3|12|"},
      {"12|2|", 2, true, false, "12|"},   {"2|12|2|", 2, true, false, "12|"},
      {"12|", 2, true, false, "12|"},     {"22|12|", 2, true, false, "22|12|"},
      {nullptr, 2, true, false, nullptr}, {"12|", 2, true, true, "2|12|"},
  };
  appState().currentUserId = "JD";
  UserFileObj file(0);
  ASSERT_EQ(addUser(file, {"OTHER"}), 1);
  ASSERT_EQ(addUser(file, {"JD"}), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before ? c.before : "none") + " n=" + std::to_string(c.n));
    ASSERT_EQ(file.searchUser("JD"), 1);
    // Empties the memo so that a case without a starting entry does not see the list of the pass
    // before.
    file.userRec()->fldRef("PREFERENCES").setFromStr("");
    ASSERT_EQ(file.updateRecord(), 1);
    if (c.before != nullptr) {
      ASSERT_TRUE(file.writeUserProfileStr("VLTimer", "seqNoList", c.before));
    }
    // The result is 1 even when the list needs no change, as when 2 is removed and there is no
    // entry.
    EXPECT_EQ(file.updateTimerTaskList(c.n, c.remove, c.add), 1);
    ASSERT_EQ(file.searchUser("JD"), 1);
    const char* now = file.getUserProfileStrST("VLTimer", "seqNoList");
    // Removing from a missing list must not create an empty entry.
    if (c.after == nullptr) {
      EXPECT_EQ(now, nullptr);
    } else {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, c.after);
    }
  }
  // Another user's memo is never touched.
  ASSERT_EQ(file.searchUser("OTHER"), 1);
  EXPECT_EQ(field(file, "PREFERENCES"), "");
}

TEST_F(UserOpsTest, GroupExpansion) {
  UserFileObj file(0);
  const UserPlan users[] = {
      {"AL"},
      {"BO", false, true},          // inactive
      {"CY", false, false, false},  // not a login user
      {"DI"},
      {"STAFF", true, false, true, "AL||BO|CY|DI|GONE|"},
      {"PAIR", true, false, true, "A||B|"},
  };
  for (const UserPlan& u : users) ASSERT_EQ(addUser(file, u), 1);
  file.setIndex(0);
  // With activeOnly, STAFF loses BO (inactive), CY (no login) and GONE (no user record); without
  // it, the listed names are kept even if no record exists. The filter applies to members, not to
  // a single user asked for by name, so BO gives "BO". Empty entries in a list are skipped.
  const struct {
    const char* name;
    bool activeOnly;
    const char* expected;
  } cases[] = {
      {"all", true, "AL|DI"},   {"ALL", false, "AL|BO|CY|DI"},
      {"STAFF", true, "AL|DI"}, {"STAFF", false, "AL|BO|CY|DI|GONE"},
      {"PAIR", false, "A|B"},   {"PAIR", true, ""},
      {"BO", true, "BO"},       {"NOBODY", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file.expandGroup(c.name, c.activeOnly), c.expected);
    // The expansion searches the file by user id and must put back the index the caller had
    // chosen, here 0.
    EXPECT_EQ(file.getIndex(), 0);
  }
  // STAFF expands to AL and DI, but DI is already in the result and is not repeated. BO stays
  // although inactive, because the text names it directly.
  EXPECT_EQ(file.expandTokenStr("DI|STAFF|BO", true), "DI|AL|BO");
  EXPECT_EQ(file.expandTokenStr("PAIR|STAFF", false), "A|B|AL|BO|CY|DI|GONE");
}

TEST_F(UserOpsTest, UserIdValidation) {
  UserFileObj file(0);
  UserRecObj* rec = file.userRec();
  // The field name is matched without regard to case, and parentheses pass in an id. A hyphen is
  // refused in USER_ID but not in USER_NAME, as the check concerns the id field alone.
  const struct {
    const char* field;
    const char* value;
    int valid;
  } cases[] = {
      {"USER_ID", "JD_1", 1}, {"user_id", "(X)", 1}, {"USER_ID", "J-D", 0},
      {"USER_ID", "J D", 0},  {"USER_ID", "J.D", 0}, {"USER_NAME", "J-D Smith", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    std::string message;
    int code = 0;
    EXPECT_EQ(rec->validateFld(c.field, c.value, &message, &code, nullptr), c.valid);
    if (c.valid == 0) {
      EXPECT_EQ(message, "Only letters, numbers and underscores allowed.");
      EXPECT_EQ(code, 4);
    }
  }
}

// The access ids are stored scrambled and read back unchanged.
TEST_F(UserOpsTest, AccessIdsAreScrambled) {
  UserFileObj file(0);
  ASSERT_EQ(addUser(file, {"JD"}), 1);
  UserRecObj* rec = file.userRec();
  for (int n = 1; n <= 5; ++n) rec->access(n, "ACC" + std::to_string(n));
  // Replaces the ACC3 that the loop has just put into slot 3.
  rec->access(3, "MANAGER");
  ASSERT_EQ(file.updateRecord(), 1);
  ASSERT_EQ(file.searchUser("JD"), 1);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const std::string expected = n == 3 ? "MANAGER" : "ACC" + std::to_string(n);
    EXPECT_EQ(rec->access(n), expected);
    // Reads the bytes at the field's offset directly, past the accessor that would unscramble
    // them.
    const char* raw = reinterpret_cast<const char*>(rec->buffer()) +
                      userFileDef().getFldOffset("ACCESS" + std::to_string(n));
    EXPECT_NE(std::string(raw, expected.size()), expected);
  }
  // The slots run from 1 to 5; a number on either side gives an empty id.
  EXPECT_EQ(rec->access(0), "");
  EXPECT_EQ(rec->access(6), "");
}

}  // namespace
}  // namespace vr::test
