// The task table row and the conflict rules: every rule as one table of
// (new row, other row, result, kind, text), the pair table, the lock-out
// combinations the rules never pass on, and the row's archive form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrobject.h"
#include "tasks/vrtaskserver.h"
#include "tasktest.h"

namespace vr {
namespace {

using test::TaskFolderTest;

// One row in short form for the rule tables, so that a case names only what matters to it. The
// text members are plain pointers that the tests fill from string literals, so copies of a plan
// can share them. makeRow turns a plan into the real element.
struct RowPlan {
  int16_t system = 1;
  int32_t login = 1;
  const char* userId = "JDOE";
  const char* userName = "Jane Doe";
  char mode = 'M';
  char access = 'R';
  int32_t taskId = 100;
  const char* description = "Task A";
  const char* letters = "";  // up to six letters of systems 1, 2, 4, 5, 6, 0; '-' for 0
  bool fast = false;
};

// Builds the element field by field. Letters go in by position, not by system number: "--S" stores
// 0, 0 and 'S' at index 2, which is the place of system 4. Letters beyond the sixth are ignored,
// and places past the end of a shorter string keep the element's own default.
TaskTableElement makeRow(const RowPlan& s) {
  TaskTableElement r;
  r.system = s.system;
  r.login = s.login;
  r.userId = s.userId;
  r.userName = s.userName;
  r.mode = s.mode;
  r.access = s.access;
  r.taskId = s.taskId;
  r.description = s.description;
  r.fastMode = s.fast;
  for (size_t i = 0; i < 6 && i < std::strlen(s.letters); ++i) {
    r.interSystem[i] = s.letters[i] == '-' ? 0 : s.letters[i];
  }
  return r;
}

// Leaves letters, access and fast mode at the RowPlan defaults; wrap the result in with() to set
// them.
RowPlan rowOf(int16_t system, int32_t login, const char* id, char mode, int32_t task,
             const char* desc = "Task A") {
  RowPlan s;
  s.system = system;
  s.login = login;
  s.userId = id;
  // BOB gets no user name, so that both ways of naming a user are covered: the refusals say "Jane
  // Doe is accessing files" for JDOE but "BOB is accessing files" for the row with an empty name.
  // The comparison is case-sensitive, and any id other than BOB, such as "jdoe", gets the name.
  s.userName = std::strcmp(id, "BOB") == 0 ? "" : "Jane Doe";
  s.mode = mode;
  s.taskId = task;
  s.description = desc;
  return s;
}

// Works on its own copy of the plan, so the argument stays as it was. Access and fast mode are
// overwritten on every call: leaving them out sets 'R' and false, whatever the plan held before.
RowPlan with(RowPlan s, const char* letters, char access = 'R', bool fast = false) {
  s.letters = letters;
  s.access = access;
  s.fast = fast;
  return s;
}

bool allInstalled(int) { return true; }
bool noneInstalled(int) { return false; }

class TaskRulesTest : public TaskFolderTest {
 protected:
  void TearDown() override {
    // The query is set through a free function and not through the fixture, so it is put back
    // here; otherwise a test that installs one would leave it to the tests after it.
    setProductInstalled(nullptr);
    TaskFolderTest::TearDown();
  }
};

// The order of the two rows matters: newRow is the task that wants to start and other is a row
// already in the table. A result of 1 lets the start go on and 0 refuses it. Passing cases expect
// an empty text and kind 4, so kind 4 alone does not mean a refusal.
TEST_F(TaskRulesTest, ConflictRulesAsOneTable) {
  struct Case {
    const char* what;
    RowPlan newRow;
    RowPlan other;
    int result;
    int kind;
    const char* text;
  };
  // The new row used beside this record is an 'O' row, which is refused beside another login's
  // ordinary row further down. A pass therefore shows that the counter record is let through
  // before that rule can apply.
  RowPlan counter;
  counter.system = -1;
  counter.login = -1;
  counter.mode = 'O';  // even a counter record marked 'O' never refuses
  // Many cases come in pairs that differ in one point, so that the refusal can be tied to that
  // point. For example, an 'E' row with "--S" passes beside "--M" but is refused beside "--S",
  // both at index 2, system 4. The next case gives the system 4 row no letters at all and still
  // expects a refusal beside "--R", because the row's own system counts as single. When a rule is
  // changed, keep both halves of such a pair.
  const Case cases[] = {
      {"the counter record always passes", rowOf(20, 5, "VRCONV15", 'O', 57346), counter, 1, 4, ""},
      {"an active super-exclusive row refuses everything", rowOf(1, 2, "JDOE", 'M', 100),
       rowOf(20, 5, "VRCONV15", 'O', 57346), 0, 4,
       "No other tasks can start while a super-exclusive task is active."},
      {"super-exclusive beside another login", rowOf(20, 5, "VRCONV15", 'O', 57346),
       rowOf(1, 2, "JDOE", ' ', 0), 0, 4, "All other users must exit before this task can be run."},
      {"super-exclusive beside its own login row", rowOf(20, 5, "VRCONV15", 'O', 57346),
       rowOf(20, 5, "VRCONV15", ' ', 0), 1, 4, ""},
      {"two reindex tasks, any case", rowOf(2, 3, "JDOE", 'M', 7, "Reindex Files"),
       rowOf(1, 4, "BOB", 'M', 8, "nightly REINDEX"), 0, 4,
       "BOB is running Reindex in Ardox. Only one Reindex task can be run at a time."},
      {"a reindex lock-out is judged as a lock-out", rowOf(2, 3, "JDOE", 'M', 7, "Reindex Files"),
       rowOf(1, 4, "BOB", 'L', 8, "Reindex all"), 0, 4,
       "BOB has locked the system.  Please exit the program."},
      {"a login row never refuses by itself", rowOf(1, 3, "JDOE", 'S', 7), rowOf(1, 4, "BOB", ' ', 0),
       1, 4, ""},
      {"the same single task in the same system", rowOf(1, 3, "JDOE", 'S', 7),
       rowOf(1, 4, "BOB", 'M', 7, "Task B"), 0, 5, "BOB is accessing files using\nTask B."},
      {"a 'P' task beside a task of its own login", rowOf(1, 3, "JDOE", 'P', 7),
       rowOf(1, 3, "JDOE", 'M', 8, "Task B"), 0, 3, "Jane Doe is accessing files using\nTask B."},
      {"kind 2 wins when both rows are 'P'", rowOf(1, 3, "JDOE", 'P', 7),
       rowOf(1, 3, "JDOE", 'P', 8, "Task B"), 0, 2, "Jane Doe is accessing files using\nTask B."},
      {"'E' single in the ledger beside a shared use", with(rowOf(1, 3, "JDOE", 'E', 7), "--S"),
       with(rowOf(6, 4, "BOB", 'M', 8, "Checks"), "--M"), 1, 4, ""},
      {"'E' single in the ledger beside a single use", with(rowOf(1, 3, "JDOE", 'E', 7), "--S"),
       with(rowOf(6, 4, "BOB", 'M', 8, "Checks"), "--S"), 0, 4,
       "BOB, an PVX user, is currently using\nChecks."},
      {"a row's own system counts as single", rowOf(4, 3, "JDOE", 'E', 7),
       with(rowOf(5, 4, "BOB", 'M', 8, "Deposits"), "--R"), 0, 4,
       "BOB, a FDX user, is currently using\nDeposits."},
      {"a fast writer beside another login's use", with(rowOf(1, 3, "JDOE", 'M', 7), "S", 'W', true),
       with(rowOf(1, 4, "BOB", 'M', 8, "Task B"), "S"), 0, 5,
       "BOB is accessing files using\nTask B\nFast access mode cannot be used."},
      {"beside a row in fast mode", with(rowOf(1, 3, "JDOE", 'M', 7), "S", 'W'),
       with(rowOf(1, 4, "BOB", 'M', 8, "Task B"), "S", 'R', true), 0, 5,
       "BOB is accessing files using\nFast Access Mode."},
      {"a probe 'F' beside a writer", with(rowOf(1, 3, "JDOE", 'F', 7), "S"),
       with(rowOf(1, 4, "BOB", 'M', 8, "Task B"), "S", 'W'), 0, 5,
       "BOB is accessing files using\nTask B\nFast access mode cannot be used."},
      {"fast rows of one login never clash", with(rowOf(1, 3, "JDOE", 'M', 7), "S", 'W', true),
       with(rowOf(1, 3, "JDOE", 'M', 8, "Task B"), "S"), 1, 4, ""},
      {"pair table, another user", rowOf(6, 3, "JDOE", 'M', 33215, "Print Checks"),
       rowOf(6, 4, "BOB", 'M', 33216, "Void Checks"), 0, 4,
       "Can't start \"Print Checks\" while user BOB is running \"Void Checks\"."},
      {"pair table, the same user", rowOf(6, 3, "JDOE", 'M', 33215, "Print Checks"),
       rowOf(6, 4, "JDOE", 'M', 33216, "Void Checks"), 0, 4,
       "\"Void Checks\" must be closed before running \"Print Checks\"."},
      {"pair table across systems", rowOf(2, 3, "JDOE", 'M', 33034, "Merge"),
       rowOf(1, 4, "BOB", 'M', 33034, "Merge"), 0, 4,
       "Can't start \"Merge\" while user BOB is running \"Merge\"."},
      {"a lock-out of the same user beside its lock-out", rowOf(1, 3, "JDOE", 'L', 7),
       rowOf(4, 4, "jdoe", 'L', 8), 0, 4,
       "You have already locked the system from KLD.  Access Denied."},
      {"a lock-out beside another user's selective lock-out", rowOf(1, 3, "JDOE", 'L', 7),
       rowOf(4, 4, "BOB", 'K', 8), 0, 4, "BOB has locked the system.  Access Denied."},
      {"a task of the lock-out's own user", rowOf(1, 3, "JDOE", 'M', 7), rowOf(4, 4, "JDOE", 'L', 8),
       1, 4, ""},
      {"selective lock-out of another user, a clash", with(rowOf(1, 3, "JDOE", 'M', 7), "--S"),
       with(rowOf(4, 4, "BOB", 'K', 8, "Close Year"), "--S"), 0, 4,
       "BOB, a KLD user, is currently using\nClose Year."},
      {"selective lock-out of another user, no clash", with(rowOf(1, 3, "JDOE", 'M', 7), "S"),
       with(rowOf(4, 4, "BOB", 'K', 8, "Close Year"), "-"), 1, 4, ""},
      {"a selective lock-out of the same user twice", rowOf(1, 3, "JDOE", 'K', 7),
       rowOf(5, 4, "JDOE", 'K', 8), 0, 4,
       "You have already locked the system from FDX.  Access Denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rules object for each case: the kind and the text are read back from the object after
    // the check, so a shared one could show what an earlier case left behind.
    TaskTrackingServer rules;
    EXPECT_EQ(rules.conflictCheck(makeRow(c.newRow), makeRow(c.other)), c.result);
    EXPECT_EQ(rules.getConflictKind(), c.kind);
    EXPECT_EQ(rules.getMessage(), c.text);
  }
}

// The same two rows are judged twice, and only the content of the table differs. With the user's
// own row copied in, BOB's lock-out lets the task pass; with an empty table it is refused.
TEST_F(TaskRulesTest, ALockOutPassesACopyOfATaskTheUserAlreadyRuns) {
  TaskTrackingServer rules;
  const TaskTableElement mine = makeRow(rowOf(1, 3, "JDOE", 'M', 7));
  rules.copyElement(mine);  // the same task already runs: isCopyActive
  EXPECT_EQ(rules.conflictCheck(mine, makeRow(rowOf(4, 4, "BOB", 'L', 8))), 1);
  TaskTrackingServer empty;
  EXPECT_EQ(empty.conflictCheck(mine, makeRow(rowOf(4, 4, "BOB", 'L', 8))), 0);
}

TEST_F(TaskRulesTest, SynchronisationTasksWaitForTheMarkerFilesOnlyWithBothProductsInstalled) {
  const TaskTableElement sync = makeRow(rowOf(1, 3, "JDOE", 'M', 33224, "Sync Out"));
  // A login row with mode ' ' and task 0, which never refuses by itself. Any refusal in this test
  // must therefore come from the marker files.
  const TaskTableElement other = makeRow(rowOf(1, 4, "BOB", ' ', 0));
  // The text contains the description of the new row, "Sync Out", so it has to change together
  // with the row above.
  const std::string refused = "Ardox/Veltrano synchronization pending, Sync Out cannot be started.";
  struct Case {
    const char* what;
    bool installed;
    const char* marker;
    int result;
  };
  // Either marker is enough to refuse the start when the products are installed. The last case
  // repeats a marker that refused before, now with nothing installed, and expects a pass: the file
  // alone does not count.
  const Case cases[] = {
      {"no marker", true, nullptr, 1},
      {"billing's marker", true, "axsyncvl.dat", 0},
      {"case management's marker", true, "vlsystem/vlsyncax.dat", 0},
      {"case management not installed", false, "axsyncvl.dat", 1},
  };
  std::filesystem::create_directory("vlsystem");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setProductInstalled(c.installed ? &allInstalled : &noneInstalled);
    // Both markers are removed first, so at most the one named by the case exists. Removing a file
    // that is not there is no error for this call.
    std::filesystem::remove("axsyncvl.dat");
    std::filesystem::remove("vlsystem/vlsyncax.dat");
    if (c.marker != nullptr) writeAll(c.marker, "x");
    TaskTrackingServer rules;
    EXPECT_EQ(rules.conflictCheck(sync, other), c.result);
    EXPECT_EQ(rules.getMessage(), c.result == 0 ? refused : "");
  }
}

TEST_F(TaskRulesTest, ThePairTableHasItsFortyRowsInOrder) {
  int rows = 0;
  int syncRows = 0;
  // The table has no stored length: a row with task id 0 ends it. A zero id in the middle would
  // cut the walk short and show up as a count below 40.
  for (const TaskPairRow* r = kTaskPairTable; r->taskId != 0; ++r) {
    ++rows;
    syncRows += r->sync;
  }
  EXPECT_EQ(rows, 40);
  EXPECT_EQ(syncRows, 10);
  const TaskPairRow& first = kTaskPairTable[0];
  // Checks two fields in one comparison: system 6 and task 33215 give 633215. Task ids below
  // 100000 cannot run into the system part.
  EXPECT_EQ(first.system * 100000 + first.taskId, 6 * 100000 + 33215);
  // Samples from the middle and the end catch rows that were moved or swapped, which the two
  // totals would not notice. Index 39 is the last real row and index 40 the terminator.
  EXPECT_EQ(kTaskPairTable[12].taskId, 32817);
  EXPECT_EQ(kTaskPairTable[26].sync, 1);
  EXPECT_EQ(kTaskPairTable[39].otherTaskId, 33045);
  EXPECT_EQ(kTaskPairTable[40].sync + kTaskPairTable[40].system + kTaskPairTable[40].otherSystem, 0);
}

// The lock-out checks are only ever handed their own letter; anything else
// is an internal error (2005), after which the check goes on.
class ExposedRules : public TaskTrackingServer {
 public:
  using TaskTrackingServer::lockoutSelectiveConflictCheck;
  using TaskTrackingServer::lockoutSuperConflictCheck;
};

// Calls the two checks directly, because conflictCheck does not hand them these combinations. Each
// case expects exactly one report and also a definite result, since the check continues after the
// error: two 'M' rows end in 0, while 'L' beside 'O' ends in 1.
TEST_F(TaskRulesTest, ImpossibleLockOutCombinationsAreInternalErrors) {
  struct Case {
    const char* what;
    bool selective;
    RowPlan newRow;
    RowPlan other;
    int result;
  };
  const Case cases[] = {
      {"no lock-out row in the lock-out check", false, rowOf(1, 3, "JDOE", 'M', 7),
       rowOf(1, 4, "BOB", 'M', 8), 0},
      {"a lock-out beside a super-exclusive row", false, rowOf(1, 3, "JDOE", 'L', 7),
       rowOf(1, 4, "BOB", 'O', 8), 1},
      {"no selective row in the selective check", true, rowOf(1, 3, "JDOE", 'M', 7),
       rowOf(1, 4, "BOB", 'M', 8), 0},
      {"a selective lock-out beside a lock-out", true, rowOf(1, 3, "JDOE", 'K', 7),
       rowOf(1, 4, "BOB", 'L', 8), 1},
      {"a super-exclusive row beside another user's selective lock-out", true,
       rowOf(1, 3, "JDOE", 'O', 7), rowOf(4, 4, "BOB", 'K', 8), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.reports.clear();
    // The answer must be in place before the check runs, because the report is raised inside it.
    ui_.answerReport(IDIGNORE);
    ExposedRules rules;
    const TaskTableElement n = makeRow(c.newRow);
    const TaskTableElement o = makeRow(c.other);
    const int result = c.selective ? rules.lockoutSelectiveConflictCheck(n, o, false)
                                   : rules.lockoutSuperConflictCheck(n, o);
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(ui_.reports.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. What follows "2005-" is left open.
    EXPECT_EQ(ui_.reports[0].errorNumber.rfind("2005-", 0), 0u) << ui_.reports[0].errorNumber;
  }
}

// The two rows are opposites: one shares system, login and user with the filter, the other none of
// them. Each combination of arguments thus shows which side it keeps, but not which of the three
// fields decided it.
TEST_F(TaskRulesTest, FilteredTablesSelectByLoginUserSystemOrConflict) {
  TaskTrackingServer rules;
  TaskTableElement filter = makeRow(rowOf(20, 5, "VRCONV15", 'O', 57346));
  const TaskTableElement sameLogin = makeRow(rowOf(20, 5, "VRCONV15", ' ', 0));
  const TaskTableElement otherUser = makeRow(rowOf(1, 6, "JDOE", 'M', 7));
  EXPECT_TRUE(rules.filterTableRec(sameLogin, filter, 1, true, true, true));
  EXPECT_FALSE(rules.filterTableRec(otherUser, filter, 1, true, true, true));
  EXPECT_FALSE(rules.filterTableRec(otherUser, filter, -1, false, false, false));
  EXPECT_TRUE(rules.filterTableRec(sameLogin, filter, -1, false, false, false));
  // With the flags off, the answers for 1 agree with the conflict rules: the filter's 'O' is
  // refused beside another login's row, which is kept, and passes beside its own login row, which
  // is left out. The filter's mode matters here.
  EXPECT_TRUE(rules.filterTableRec(otherUser, filter, 1, false, false, false));
  EXPECT_FALSE(rules.filterTableRec(sameLogin, filter, 1, false, false, false));
  EXPECT_TRUE(rules.filterTableRec(otherUser, filter, 0, true, true, false));
  EXPECT_FALSE(rules.filterTableRec(sameLogin, filter, 0, true, true, false));
  // Differs from the call before it only in the second flag, which is what left the filter's own
  // login out.
  EXPECT_TRUE(rules.filterTableRec(sameLogin, filter, 0, true, false, false));
}

TEST_F(TaskRulesTest, RowsCompareAndAssignByTheirDataOnly) {
  TaskTableElement a = makeRow(rowOf(1, 3, "JDOE", 'M', 7));
  a.recordNumber = 9;
  TaskTableElement b(a);
  EXPECT_EQ(b.recordNumber, 9);
  EXPECT_TRUE(a == b);
  // Stricter than the lock-out rule, which takes "JDOE" and "jdoe" for the same user.
  b.userId = "jdoe";
  EXPECT_FALSE(a == b);  // byte for byte
  // A row linked into a table is never overwritten.
  TaskTableElement linked = makeRow(rowOf(2, 8, "BOB", 'S', 1));
  TaskTableElement neighbour;
  linked.next = &neighbour;
  linked = a;
  EXPECT_EQ(linked.login, 8);
  // Unlinked before the scope ends: neighbour is declared later and so destroyed first, which
  // would leave this pointer dangling.
  linked.next = nullptr;
  // This is copy construction, so record number 9 comes along. makeMenuRec then takes the system
  // from its argument, but neither that row's mode 'E' nor its task 70, and the record number
  // stays.
  TaskTableElement menu = a;
  menu.makeMenuRec(makeRow(rowOf(4, 11, "BOB", 'E', 70)));
  EXPECT_EQ(menu.description, "KLD General Ledger System Menu");
  EXPECT_EQ(menu.mode, ' ');
  EXPECT_EQ(menu.taskId, 0);
  EXPECT_EQ(menu.recordNumber, 9);
}

TEST_F(TaskRulesTest, ARowsArchiveFormIsItsFieldsInOrder) {
  TaskTableElement row = makeRow(with(rowOf(20, 1, "VRCONV15", 'O', 57346, "Version 15 Conversion"),
                                      "S-M---", 'W', true));
  row.serverConnection = 3;
  row.computerName = "\\\\PC";
  row.recordNumber = 12;
  std::vector<uint8_t> bytes;
  {
    // The inner scope ends the archive before the bytes are compared.
    VrArchive ar(VrArchive::store, bytes);
    row.Serialize(ar);
  }
  std::string expected;
  // Pieces with zero bytes need the explicit length, as a plain literal would stop at the first
  // zero. Numbers are stored low byte first: 57346 is 0xE002 and becomes 02 E0 00 00. Texts carry
  // a length byte in front, such as 0x15 for the 21 characters of the description. A change in
  // order or width here means that rows written in the old form no longer read back.
  expected += std::string("\x03\x00\x00\x00", 4);        // server connection
  expected += std::string("\x14\x00", 2);                // system 20
  expected += std::string("\x01\x00\x00\x00", 4);        // login 1
  expected += "\x08" "VRCONV15";                         // user id
  expected += "\x08" "Jane Doe";                         // user name
  expected += "\x04" "\\\\PC";                           // computer name
  expected += "\x15" "Version 15 Conversion";            // description
  expected += std::string("\x01\x00\x00\x00", 4);        // fast mode
  expected += std::string("\x02\xE0\x00\x00", 4);        // task id 57346
  expected += "OW";                                      // mode, access
  expected += std::string("S\0M\0\0\0", 6);              // six system letters
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

  VrArchive in(bytes.data(), bytes.size());
  TaskTableElement back;
  back.Serialize(in);
  row.recordNumber = 0;  // not stored
  EXPECT_TRUE(back == row);
}

}  // namespace
}  // namespace vr
