// The in-memory task table: its order (the framework hash map's), the table
// operations, the task-tracking operations over its rows and its archive
// form.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/vrobject.h"
#include "tasks/vrtaskserver.h"
#include "tasktest.h"

namespace vr {
namespace {

using test::TaskFolderTest;

// Makes a heap row that the table takes over once addElement answers true; a refused row stays the
// caller's to delete. The description is "T" plus the task id, so task 70 appears as "T70" in
// conflict messages.
TaskTableElement* newRow(int32_t login, char mode, int32_t taskId, const char* id = "JDOE",
                         int16_t system = 1) {
  auto* r = new TaskTableElement;
  r->login = login;
  r->mode = mode;
  r->taskId = taskId;
  r->userId = id;
  r->system = system;
  r->description = "T" + std::to_string(taskId);
  return r;
}

TaskTableElement rowValue(int32_t login, char mode, int32_t taskId, const char* id = "JDOE",
                          int16_t system = 1) {
  std::unique_ptr<TaskTableElement> r(newRow(login, mode, taskId, id, system));
  return TaskTableElement(*r);
}

// A null argument asks for the table's first row and a row asks for the one after it, so the walk
// crosses from one login's chain into the next login. An entry reads "login:taskId".
std::vector<std::string> walk(const TaskTrackingServer& t) {
  std::vector<std::string> out;
  for (const TaskTableElement* r = t.getNextRec(nullptr); r != nullptr; r = t.getNextRec(r)) {
    out.push_back(std::to_string(r->login) + ":" + std::to_string(r->taskId));
  }
  return out;
}

using Strings = std::vector<std::string>;

class TaskServerTest : public TaskFolderTest {};

TEST_F(TaskServerTest, IteratesInTheHashMapsOrder) {
  TaskTrackingServer t;
  // The expected order fits a hash of the login shifted right by four over 17 buckets: 1 gives
  // bucket 0, 16 and 17 give 1, and 288 gives 18, which wraps to 1. Within that bucket the newest
  // login stands first.
  for (int32_t login : {1, 16, 17, 288}) ASSERT_TRUE(t.addElement(newRow(login, 'M', login), false));
  EXPECT_EQ(t.loginsInOrder(), (std::vector<int32_t>{1, 288, 17, 16}));
  // A second row of a login goes in front of its older one.
  ASSERT_TRUE(t.addElement(newRow(17, 'S', 99), false));
  // Login 17 keeps its place among the logins, since a further row changes its chain and not its
  // key.
  EXPECT_EQ(walk(t), (Strings{"1:1", "288:288", "17:99", "17:17", "16:16"}));
  EXPECT_EQ(t.getElementCount(), 5);
  // A login entered again after it left goes first in its bucket.
  t.clearUser(t.headOf(288), false);
  ASSERT_TRUE(t.addElement(newRow(288, 'M', 5), false));
  EXPECT_EQ(t.loginsInOrder(), (std::vector<int32_t>{1, 288, 17, 16}));
  t.clearUser(t.headOf(16), false);
  ASSERT_TRUE(t.addElement(newRow(16, 'M', 6), false));
  EXPECT_EQ(t.loginsInOrder(), (std::vector<int32_t>{1, 16, 288, 17}));
}

TEST_F(TaskServerTest, AddElementRefusesWhatCannotBeChained) {
  TaskTrackingServer t;
  TaskTableElement* none = newRow(0, 'M', 1);
  EXPECT_FALSE(t.addElement(none, false));
  delete none;
  TaskTableElement* linked = newRow(3, 'M', 1);
  TaskTableElement other;
  linked->prev = &other;
  EXPECT_FALSE(t.addElement(linked, false));
  linked->prev = nullptr;
  delete linked;
  EXPECT_FALSE(t.addElement(nullptr, false));

  // A task row replaces a lone login row; with other rows behind the login
  // row, the replacing add is refused.
  ASSERT_TRUE(t.addElement(newRow(4, ' ', 0), false));
  ASSERT_TRUE(t.addElement(newRow(4, 'M', 7), true));
  EXPECT_EQ(walk(t), (Strings{"4:7"}));
  ASSERT_TRUE(t.addElement(newRow(5, 'M', 8), false));
  // The login row is entered last and so heads the chain with task 8 behind it, which is the state
  // the replacing add refuses.
  ASSERT_TRUE(t.addElement(newRow(5, ' ', 0), false));
  TaskTableElement* refused = newRow(5, 'S', 9);
  EXPECT_FALSE(t.addElement(refused, true));
  delete refused;
}

TEST_F(TaskServerTest, DeletingALoginsLastRowCanLeaveItsLoginRow) {
  TaskTrackingServer t;
  ASSERT_TRUE(t.addElement(newRow(4, 'E', 70, "BOB", 4), false));
  TaskTableElement* only = t.headOf(4);
  // Marked with a number so that the login row left in its place can be shown to carry it on.
  only->recordNumber = 6;
  // The second argument asks for a login row when the last row goes; with false, as below, the
  // login disappears from the table.
  EXPECT_TRUE(t.delElement(only, true));
  ASSERT_NE(t.headOf(4), nullptr);
  EXPECT_EQ(t.headOf(4)->description, "KLD General Ledger System Menu");
  EXPECT_EQ(t.headOf(4)->mode, ' ');
  EXPECT_EQ(t.headOf(4)->recordNumber, 6);
  EXPECT_TRUE(t.delElement(t.headOf(4), false));
  EXPECT_EQ(t.headOf(4), nullptr);
  EXPECT_EQ(t.getElementCount(), 0);
  // The middle of a chain.
  for (int32_t task : {1, 2, 3}) ASSERT_TRUE(t.addElement(newRow(9, 'M', task), false));
  // The chain is 3, 2, 1, so removing 2 must join 3 to 1. No login row appears although true is
  // passed, because rows are left.
  EXPECT_TRUE(t.delElement(t.getElement(9, 2, 0), true));
  EXPECT_EQ(walk(t), (Strings{"9:3", "9:1"}));
  EXPECT_TRUE(t.delElement(t.headOf(9), true));
  EXPECT_EQ(walk(t), (Strings{"9:1"}));
}

TEST_F(TaskServerTest, ClearUserAnswersTheFirstExclusiveRowElseTheLast) {
  TaskTrackingServer t;
  ASSERT_TRUE(t.addElement(newRow(3, 'S', 1), false));
  ASSERT_TRUE(t.addElement(newRow(3, 'E', 2), false));
  ASSERT_TRUE(t.addElement(newRow(3, 'M', 3), false));  // chain: M, E, S
  // With true the call just answers and the three rows stay; with false it gives the same answer
  // and empties the login.
  EXPECT_EQ(t.clearUser(t.headOf(3), true).taskId, 2);
  EXPECT_EQ(t.getElementCount(), 3);
  EXPECT_EQ(t.clearUser(t.headOf(3), false).taskId, 2);
  EXPECT_EQ(t.getElementCount(), 0);
  ASSERT_TRUE(t.addElement(newRow(3, 'S', 1), false));
  ASSERT_TRUE(t.addElement(newRow(3, 'M', 3), false));
  // No row is exclusive now, so the answer is the chain's last row, the 'S' row entered first.
  EXPECT_EQ(t.clearUser(t.headOf(3), true).taskId, 1);
}

TEST_F(TaskServerTest, TrackingOperationsOverTheRows) {
  TaskTrackingServer t;
  std::string message;
  // New users.
  TaskTableElement bob = rowValue(7, ' ', 0, "BOB", 4);
  EXPECT_EQ(t.addNewUser(&bob, false, 0, &message), 0);
  TaskTableElement bobAgain = bob;
  bobAgain.login = 8;
  EXPECT_EQ(t.addNewUser(&bobAgain, false, 0, &message), 2);
  EXPECT_EQ(message, "Duplicate users not allowed.  Access Denied.");
  EXPECT_EQ(t.addNewUser(&bobAgain, true, 0, &message), 0);
  // Tasks.
  TaskTableElement task = rowValue(7, 'E', 70, "BOB", 4);
  EXPECT_EQ(t.addTableRec(&task, false, &message), 0);
  EXPECT_EQ(t.headOf(7)->taskId, 70);  // replaced the login row
  TaskTableElement absent = rowValue(30, 'M', 1);
  EXPECT_EQ(t.addTableRec(&absent, false, &message), 1);
  TaskTableElement clash = rowValue(8, 'E', 71, "BOB", 4);
  EXPECT_EQ(t.addTableRec(&clash, false, &message), 4);
  EXPECT_EQ(message, "BOB is accessing files using\nT70.");
  TaskTableElement probe = rowValue(8, 'F', 72, "BOB", 5);
  EXPECT_EQ(t.addTableRec(&probe, false, &message), 0);
  EXPECT_EQ(t.getElement(8, 72, 0), nullptr);  // a probe is never stored
  EXPECT_TRUE(t.isUserTaskActive(7, 70));
  EXPECT_FALSE(t.isUserTaskActive(8, 0));  // a login row
  // A task id of -1 matches any row of the login, the login row included.
  EXPECT_TRUE(t.isUserTaskActive(8, -1));
  EXPECT_EQ(t.getUserCount(4), 2);
  EXPECT_EQ(t.getUserIDCount(4, "BOB"), 2);
  EXPECT_TRUE(t.isSysTaskActive(4, 70));
  EXPECT_FALSE(t.isSysTaskActive(5, 0));
  // Resetting a login that runs an exclusive task needs force.
  EXPECT_EQ(t.resetUser(&task, false, false).login, 0);
  EXPECT_NE(t.headOf(7), nullptr);
  EXPECT_EQ(t.resetUser(&task, false, true).taskId, 70);
  EXPECT_EQ(t.headOf(7), nullptr);
  // Ending a task.
  TaskTableElement end = rowValue(8, 0, 0, "BOB", 4);
  bool lastRow = false;
  // Login 8 has just its login row, so task 0 matches it, and it counts as the last row.
  EXPECT_EQ(t.delTableRec(&end, false, false, &lastRow), 0);
  EXPECT_TRUE(lastRow);
  ASSERT_NE(t.headOf(8), nullptr);
  EXPECT_EQ(t.headOf(8)->mode, ' ');  // the login keeps its login row
  end.taskId = 555;
  // For a task that is not in the table the second argument decides between -1 and 1; a null
  // lastRow answers -1.
  EXPECT_EQ(t.delTableRec(&end, true, false, &lastRow), -1);
  EXPECT_EQ(t.delTableRec(&end, false, false, &lastRow), 1);
  EXPECT_EQ(t.delTableRec(&end, false, false, nullptr), -1);
}

TEST_F(TaskServerTest, AnySuperExclusiveRowRefusesNewUsersEvenWithForce) {
  TaskTrackingServer t;
  ASSERT_TRUE(t.addElement(newRow(2, 'O', 57346, "VRCONV15", 20), false));
  TaskTableElement computer = rowValue(3, ' ', 0, "COMPUTER", 1);
  std::string message;
  // The row in mode 'O' belongs to another login, user and system, and force is set, yet the
  // answer is 1. A row in mode 'L' gives 4 with the lock message.
  EXPECT_EQ(t.addNewUser(&computer, true, 0, &message), 1);
  EXPECT_EQ(message, "VRCONV15, a Conversion user, is currently using\nT57346.");
  TaskTrackingServer lock;
  ASSERT_TRUE(lock.addElement(newRow(2, 'L', 5, "BOB", 4), false));
  EXPECT_EQ(lock.addNewUser(&computer, true, 0, &message), 4);
  EXPECT_EQ(message, "BOB has locked the system.  Access Denied.");
}

TEST_F(TaskServerTest, FilteredTablesKeepTheOrderAndAChainComesBackReversed) {
  TaskTrackingServer t;
  for (int32_t login : {1, 16, 17}) ASSERT_TRUE(t.addElement(newRow(login, 'M', login), false));
  ASSERT_TRUE(t.addElement(newRow(17, 'S', 99), false));
  TaskTableElement filter;
  std::unique_ptr<TaskTrackingServer> all(t.getFilteredTaskTable(0, true, false, false, &filter));
  ASSERT_NE(all, nullptr);
  // Copies are entered one after the other: each chain comes out reversed,
  // and so does the order of the logins that share a bucket.
  EXPECT_EQ(walk(*all), (Strings{"1:1", "16:16", "17:17", "17:99"}));

  std::vector<uint8_t> bytes;
  {
    VrArchive ar(VrArchive::store, bytes);
    ar.WriteObject(&t);
  }
  VrArchive in(bytes.data(), bytes.size());
  std::unique_ptr<TaskTrackingServer> back(in.ReadObjectOf<TaskTrackingServer>());
  ASSERT_NE(back, nullptr);
  // Rows are stored in walking order, 1:1, 17:99, 17:17, 16:16, and added again one by one. 17:17
  // then lands in front of 17:99, and login 16 in front of login 17.
  EXPECT_EQ(walk(*back), (Strings{"1:1", "16:16", "17:17", "17:99"}));
}

TEST_F(TaskServerTest, ATablesArchiveForm) {
  TaskTrackingServer t;
  TaskTableElement* row = newRow(2, 'M', 7, "AB", 1);
  row->description = "D";
  ASSERT_TRUE(t.addElement(row, false));
  std::vector<uint8_t> bytes;
  {
    VrArchive ar(VrArchive::store, bytes);
    ar.WriteObject(&t);
  }
  std::string expected;
  // A new class opens with FF FF, a two-byte schema number 1 and a two-byte name length, low byte
  // first: 0x12 is 18, the length of "TaskTrackingServer". The explicit count keeps the zero
  // bytes, which would end a plain C string.
  expected.append("\xFF\xFF\x01\x00\x12\x00", 6);
  expected.append("TaskTrackingServer");
  expected += std::string("\x00", 1);                    // message ""
  expected += std::string("\x00\x00\x00\x00", 4);        // conflict kind
  expected += std::string("\x01\x00\x00\x00", 4);        // one row
  expected.append("\xFF\xFF\x01\x00\x10\x00", 6);
  expected.append("TaskTableElement");
  expected += std::string("\x00\x00\x00\x00", 4);        // server connection
  expected += std::string("\x01\x00", 2);                // system 1
  expected += std::string("\x02\x00\x00\x00", 4);        // login 2
  // Four strings, each with a length byte in front: "AB", two empty ones and "D", 3 + 1 + 1 + 2 =
  // 7 bytes. The literals are split because A, B and D are hex digits and would otherwise be read
  // as part of the escape.
  expected += std::string("\x02" "AB" "\x00" "\x00" "\x01" "D", 7);
  expected += std::string("\x00\x00\x00\x00", 4);        // fast mode
  expected += std::string("\x07\x00\x00\x00", 4);        // task id
  expected += std::string("MR\0\0\0\0\0\0", 8);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  // Both classes are found by name.
  EXPECT_NE(VrRuntimeClass::FromName("TaskTableElement"), nullptr);
  EXPECT_NE(VrRuntimeClass::FromName("TaskTrackingServer"), nullptr);
}

}  // namespace
}  // namespace vr
