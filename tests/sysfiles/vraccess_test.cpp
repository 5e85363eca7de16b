// The access file's record defaults and the current user's rights: the
// union over the named access records, manager level, backup and restore
// rights shared by all products, and the repair of billing right 138.
#include "sysconfig/vraccess.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/vrappstate.h"
#include "sysfiles_fixture.h"
#include "tasks/vrtaskenv.h"

namespace vr::test {
namespace {

// Writes access records and users through the real file objects, then asks AccessRights what the
// current user may do. The rights live in static arrays that are filled from the files on the
// first query or by InitAccessArray, so a test must write its records and set currentUserId before
// asking. The fixture resets that shared state around each test. Grant names one character of a
// flags field by field name and zero-based position.
struct Grant {
  const char* field;
  int right;
};

class AccessTest : public SysFilesTest {
 protected:
  void SetUp() override {
    SysFilesTest::SetUp();
    // Rights loaded for an earlier test's user would otherwise still answer here, because the
    // loaded flag and the arrays are static.
    AccessRights::reset();
  }
  void TearDown() override {
    AccessRights::reset();
    SysFilesTest::TearDown();
  }
  // An access record with the given rights (and the 'N' of the defaults
  // elsewhere); set overrides single characters.
  static void addAccess(const char* id, const std::vector<Grant>& grants,
                        const std::vector<std::pair<Grant, char>>& set = {}) {
    AccessFileObj f(0);
    ASSERT_TRUE(f.opened());
    AccessRecObj& rec = *f.accessRec();
    rec.initializeRecord();
    rec.fldRef("ACCESS_ID").setFromStr(id);
    // Changes one character by reading the whole field, editing the copy and writing it back. The
    // position must lie inside the text that initializeRecord left, since the string is not
    // extended.
    auto put = [&](const char* field, int right, char c) {
      std::string flags = rec.fldRef(field).cvtToStr();
      flags[static_cast<size_t>(right)] = c;
      rec.fldRef(field).setFromStr(flags.c_str());
    };
    for (const Grant& g : grants) put(g.field, g.right, 'Y');
    // Runs after the grants, so a character given in both lists ends with the value from set.
    for (const auto& [g, c] : set) put(g.field, g.right, c);
    ASSERT_EQ(f.addRecordPF(), 1);
  }
  static void addUserWith(const char* id, const std::vector<std::pair<int, const char*>>& access) {
    UserFileObj users(0);
    UserRecObj& rec = *users.userRec();
    rec.initializeRecord();
    rec.fldRef("USER_ID").setFromStr(id);
    // The number is the access slot on the user record and the value is the id of the access
    // record it names.
    for (const auto& [n, value] : access) rec.access(n, value);
    ASSERT_EQ(users.addRecordPF(), 1);
  }
  // Adds the entries up, which gives the number of rights held as long as each entry is 0 or 1.
  static int granted(const int32_t* rights, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += rights[i];
    return n;
  }
};

TEST_F(AccessTest, RecordDefaultsAreAllNo) {
  AccessFileDefObj& def = accessFileDef();
  def.staticFileInit();
  EXPECT_EQ(def.getDescription(), "Access");
  EXPECT_FALSE(def.hdrFlag(HDR_EXTENDED));
  AccessFileObj f(0);
  AccessRecObj& rec = *f.accessRec();
  rec.initializeRecord();
  const struct {
    const char* field;
    size_t count;
  } fields[] = {{"SM_ACCESS_FLAGS", 20}, {"AX_ACCESS_FLAGS", 250}, {"VL_ACCESS_FLAGS", 110},
                {"GL_ACCESS_FLAGS", 70}, {"TR_ACCESS_FLAGS", 70},  {"AP_ACCESS_FLAGS", 70}};
  for (const auto& fl : fields) {
    SCOPED_TRACE(fl.field);
    EXPECT_EQ(std::string(rec.fldRef(fl.field).cvtToStr()), std::string(fl.count, 'N'));
  }
  EXPECT_EQ(std::string(rec.fldRef("ACCESS_ID").cvtToStr()), "");
}

TEST_F(AccessTest, ManagerInAnySlotHoldsEveryRight) {
  // No access record called MANAGER is written: the name itself in a slot is enough, and slot 3
  // shows that it need not be the first.
  addUserWith("BOSS", {{3, "MANAGER"}});
  appState().currentUserId = "BOSS";
  EXPECT_EQ(AccessRights::Manager(), 1);
  EXPECT_EQ(AccessRights::AccessSys(16), 1);
  EXPECT_EQ(AccessRights::AnySystemRights(0), 1);
  EXPECT_EQ(granted(AccessRights::axRights, AccessRights::kAxCount), AccessRights::kAxCount);
  EXPECT_EQ(granted(AccessRights::trRights, AccessRights::kTrCount), AccessRights::kTrCount);
  // System rights are answered for 0 to 16. Outside that range the answer is 0 even for a manager,
  // and so it is for a system number that is not known, such as 3.
  EXPECT_EQ(AccessRights::AccessSys(17), 0);
  EXPECT_EQ(AccessRights::AccessSys(-1), 0);
  EXPECT_EQ(AccessRights::AnySystemRights(3), 0);
}

TEST_F(AccessTest, RightsAreTheUnionOfTheNamedRecords) {
  addAccess("BILL5", {{"AX_ACCESS_FLAGS", 5}, {"SM_ACCESS_FLAGS", 1}});
  addAccess("BILL7", {{"AX_ACCESS_FLAGS", 7}, {"AX_ACCESS_FLAGS", 200}, {"SM_ACCESS_FLAGS", 4}});
  addAccess("UNUSED", {{"AX_ACCESS_FLAGS", 9}});
  // Slot 2 names a record that does not exist; it adds nothing and does not stop slot 5 from being
  // read. UNUSED is in the file but in no slot, so its right 9 stays 0.
  addUserWith("JD", {{1, "BILL5"}, {2, "NOSUCH"}, {5, "BILL7"}});
  appState().currentUserId = "JD";
  // This first query also loads the arrays that the next lines read directly.
  EXPECT_EQ(AccessRights::Manager(), 0);
  EXPECT_EQ(AccessRights::axRights[5], 1);
  EXPECT_EQ(AccessRights::axRights[7], 1);
  EXPECT_EQ(AccessRights::axRights[9], 0);
  // Beyond the rights read from the field: only managers hold it.
  EXPECT_EQ(AccessRights::axRights[200], 0);
  EXPECT_EQ(granted(AccessRights::axRights, AccessRights::kAxCount), 2);
  // System rights 1 and 4 are held here, and they answer for systems 2 and 5. System 0 looks at
  // rights 6 to 16, so neither of them counts for it.
  const struct {
    int system;
    int answer;
  } systems[] = {{1, 0}, {10, 0}, {13, 0}, {2, 1}, {4, 0}, {5, 1}, {6, 0}, {0, 0}, {3, 0}, {7, 0}};
  for (const auto& s : systems) {
    SCOPED_TRACE(s.system);
    EXPECT_EQ(AccessRights::AnySystemRights(s.system), s.answer);
  }
}

// A backup or restore right in one product gives it in every product.
TEST_F(AccessTest, BackupAndRestoreRightsSpreadToAllProducts) {
  addAccess("GLBACK", {{"GL_ACCESS_FLAGS", 14}});
  addAccess("VLREST", {{"VL_ACCESS_FLAGS", 49}});
  addUserWith("JD", {{2, "GLBACK"}, {4, "VLREST"}});
  appState().currentUserId = "JD";
  // The arrays are read directly below, without a query that would load them first.
  AccessRights::InitAccessArray();
  ASSERT_TRUE(AccessRights::rightsLoaded);
  // Backup and restore sit at different positions in each product's array. The user holds backup
  // from the GL record alone and restore from the VL record alone, yet both must appear in all six
  // arrays.
  const struct {
    const int32_t* rights;
    int backup, restore;
  } products[] = {{AccessRights::smRights, 12, 13}, {AccessRights::axRights, 39, 40},
                  {AccessRights::vlRights, 48, 49}, {AccessRights::glRights, 14, 15},
                  {AccessRights::apRights, 12, 13}, {AccessRights::trRights, 14, 15}};
  for (const auto& p : products) {
    EXPECT_EQ(p.rights[p.backup], 1);
    EXPECT_EQ(p.rights[p.restore], 1);
  }
  EXPECT_EQ(AccessRights::AccessSys(12), 1);
  EXPECT_EQ(AccessRights::AnySystemRights(0), 1);  // 12 and 13 lie in 6..16
}

// Billing right 138 follows right 94 in the stored record, once.
TEST_F(AccessTest, BillingRight138FollowsRight94) {
  // The defaults leave 138 at 'N', so a 'Y' there after loading can come only from the repair.
  addAccess("OLD", {{"AX_ACCESS_FLAGS", 94}});
  addAccess("BLANK", {}, {{{"AX_ACCESS_FLAGS", 94}, ' '}, {{"AX_ACCESS_FLAGS", 138}, 'Y'}});
  addUserWith("JD", {{1, "OLD"}, {2, "BLANK"}});
  appState().currentUserId = "JD";
  // Loading also writes the repaired flags back to the access file, which is why the records are
  // read again below.
  AccessRights::InitAccessArray();
  EXPECT_EQ(AccessRights::axRights[94], 1);
  EXPECT_EQ(AccessRights::axRights[138], 1);
  AccessFileObj f(0);
  auto flagsOf = [&](const char* id) {
    f.setIndex(1);
    f.key().reset();
    // The operator appends the id to the key in place, so its result is not used. The index must
    // be chosen and the key reset first, or the search would use a key left from the call before.
    f.key() + id;
    EXPECT_EQ(f.searchRecord(SRCH_EQ), 1);
    return std::string(f.record()->fldRef("AX_ACCESS_FLAGS").cvtToStr());
  };
  const std::string old = flagsOf("OLD");
  EXPECT_EQ(old[94], 'Y');
  EXPECT_EQ(old[138], 'Y');
  // Neither 'Y' nor 'N' at 94: left alone.
  const std::string blank = flagsOf("BLANK");
  EXPECT_EQ(blank[94], ' ');
  EXPECT_EQ(blank[138], 'Y');
}

// Task tracking asks its access questions through the installed hooks.
TEST_F(AccessTest, TaskTrackingAsksThroughTheHooks) {
  addAccess("BILL", {{"SM_ACCESS_FLAGS", 0}});
  addUserWith("JD", {{1, "BILL"}});
  appState().currentUserId = "JD";
  // The hooks outlast this test, so the earlier set is put back at the end. The checks in between
  // are EXPECTs, which do not return early and skip that step.
  const TaskAccessHooks saved = taskAccessHooks();
  installAccessRightsHooks();
  EXPECT_TRUE(userHasAnySystemRights(1));
  EXPECT_FALSE(userHasAnySystemRights(2));
  EXPECT_FALSE(userIsManager());
  taskAccessHooks() = saved;
}

TEST_F(AccessTest, NoUserNoRights) {
  addAccess("ALL", {{"SM_ACCESS_FLAGS", 0}});
  const char* users[] = {"", "COMPUTER", "NOBODY"};
  for (const char* u : users) {
    SCOPED_TRACE(u);
    // Without this reset a pass that had loaded rights would leave the flag set for the next user.
    AccessRights::reset();
    appState().currentUserId = u;
    EXPECT_EQ(AccessRights::Manager(), 0);
    EXPECT_EQ(AccessRights::AccessSys(0), 0);
    EXPECT_EQ(AccessRights::AnySystemRights(1), 0);
    // Without a user id nothing is loaded and the next query tries again.
    EXPECT_EQ(AccessRights::rightsLoaded, std::string(u) == "NOBODY");
  }
}

}  // namespace
}  // namespace vr::test
