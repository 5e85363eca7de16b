// The task commands and acknowledgements on the wire: field order and widths,
// the message-id counter, the flags read strictly, the acknowledgements'
// class records and the table acknowledgement's one accepted class.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channel/taskremote/vrtaskcmd.h"
#include "tasks/vrtaskserver.h"

namespace vr::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Calls Serialize directly, so the bytes are the bare fields without the class record that
// WriteObject puts before an object.
template <class T>
Bytes fields(T& object) {
  Bytes b;
  VrArchive ar(VrArchive::store, b);
  object.Serialize(ar);
  return b;
}

// Lowest byte first: 0xE002 becomes 02 E0 00 00 and -1 becomes FF FF FF FF. The value is shifted
// as unsigned so that the sign does not matter.
Bytes le32(int32_t v) {
  Bytes b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
  return b;
}
// The two-byte form used for most system numbers; -2 becomes FE FF.
Bytes le16(int16_t v) {
  return {static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF), static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TaskTableElement sampleRow() {
  TaskTableElement row;
  row.system = 20;
  row.login = 7;
  row.userId = "VRCONV15";
  row.taskId = 0xE002;
  row.mode = 'O';
  row.access = 'W';
  return row;
}

// The reverse of fields(): T is made empty, as a receiver makes it, and then filled from the
// bytes.
template <class T>
std::unique_ptr<T> readBack(const Bytes& b) {
  auto o = std::make_unique<T>();
  VrArchive ar(b.data(), b.size());
  o->Serialize(ar);
  return o;
}

// The order of the three declarations matters, since each constructor takes the next number.
TEST(TaskCommands, ConsecutiveIdsAlsoForCommandsMadeToBeRead) {
  TaskCmd_GetUserCount first(3);
  TaskCmd_ResetUser empty;  // made to be read: takes an id all the same
  TaskCmd_IsTaskActive third(1, 2);
  EXPECT_EQ(empty.messageId, first.messageId + 1);
  EXPECT_EQ(third.messageId, first.messageId + 2);
}

// The first command of a process is 1: checked in a fresh run of this
// program that makes one command only.
TEST(TaskCommands, FirstCommandOfAProcessIsOne) {
  // The variable is set only in the child run started below. There the test makes its one command
  // and leaves at once, with 0 for id 1 and otherwise 10 plus the id, so an id of 3 ends with 13.
  if (std::getenv("VR_TASKCMD_FIRST_ID") != nullptr) {
    TaskCmd_GetUserCount only(0);
    std::exit(only.messageId == 1 ? 0 : 10 + only.messageId);
  }
  // The id counter belongs to the process, and other tests may already have used it, so the
  // program starts itself again with a filter that runs this test alone.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd = "VR_TASKCMD_FIRST_ID=1 " + self +
                          " --gtest_filter=TaskCommands.FirstCommandOfAProcessIsOne >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The constructor takes lookOnly before force, but the wire has force first. The two flags differ
// here, so a swap would show as 1, 0 instead of 0, 1.
TEST(TaskCommands, ResetUserLookOnlyWritesIdRowForceThenLookOnly) {
  const TaskTableElement row = sampleRow();
  TaskCmd_ResetUser cmd(row, /*lookOnly=*/true, /*force=*/false);
  // fields() needs an object it can call Serialize on, and row is const.
  TaskTableElement copy(row);
  EXPECT_EQ(fields(cmd), cat({le32(cmd.messageId), fields(copy), le32(0), le32(1)}));
  auto back = readBack<TaskCmd_ResetUser>(fields(cmd));
  EXPECT_TRUE(back->lookOnly);
  EXPECT_FALSE(back->force);
  EXPECT_EQ(back->row, row);
}

// The single-system queries send the system in two bytes, while the filtered table request sends
// it in four. A mix-up would shift each field after it.
TEST(TaskCommands, SystemWidths) {
  TaskCmd_IsSysTaskActive sys(static_cast<int16_t>(-2), 0xE002);
  EXPECT_EQ(fields(sys), cat({le32(sys.messageId), le16(-2), le32(0xE002)}));
  TaskCmd_GetUserCount count(static_cast<int16_t>(4));
  EXPECT_EQ(fields(count), cat({le32(count.messageId), le16(4)}));
  TaskCmd_GetIDCount ids(static_cast<int16_t>(1), "AB");
  const Bytes idBytes = fields(ids);
  // Compares the first six bytes, four of id and two of system; the text after them is left out.
  EXPECT_EQ(Bytes(idBytes.begin(), idBytes.begin() + 6), cat({le32(ids.messageId), le16(1)}));
  TaskTableElement filter;
  TaskCmd_GetFilteredTaskTable table(-1, true, false, true, filter);
  EXPECT_EQ(fields(table),
            cat({le32(table.messageId), le32(-1), le32(1), le32(0), le32(1), fields(filter)}));
}

TEST(TaskCommands, OnlyTheIdIsWrittenOfTheBase) {
  TaskCmd_GetUserCount cmd(0);
  // Both members get values of their own, so if either were written the length would exceed the
  // six bytes of id and system.
  cmd.reserved = 99;
  cmd.installationId = InstallationId("ABCDE");
  EXPECT_EQ(fields(cmd).size(), 6u);
}

TEST(TaskCommands, FlagsReadStrictlyOnlyWhereTheWireSaysSo) {
  // A flag of 2: SetSystems and AddNewUser's force count only 1; the others
  // count anything but 0.
  {
    // After the id 5 come the seven flags 1, 2, 0, 1, 2, 1, 1. The 2s in the second and fifth
    // places must read as false, which the expected list below shows.
    Bytes b = cat({le32(5), le32(1), le32(2), le32(0), le32(1), le32(2), le32(1), le32(1)});
    auto s = readBack<TaskCmd_SetSystems>(b);
    const bool expected[7] = {true, false, false, true, false, true, true};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(s->systems[i], expected[i]) << i;
  }
  TaskTableElement row = sampleRow();
  const Bytes rowBytes = fields(row);
  const Bytes str = {0};  // an empty archive text
  // The first flag after the row is force here; its 2 is not 1 and so reads as false.
  auto add = readBack<TaskCmd_AddNewUser>(cat({le32(1), rowBytes, le32(2), le32(0), str}));
  EXPECT_FALSE(add->force);
  // In this command force is the second flag after the row, and the same 2 reads as true.
  auto upd = readBack<TaskCmd_UpdNewUser>(cat({le32(1), rowBytes, le32(0), le32(2), str}));
  EXPECT_TRUE(upd->force);
  auto reset = readBack<TaskCmd_ResetUser>(cat({le32(1), rowBytes, le32(2), le32(2)}));
  EXPECT_TRUE(reset->force);
  EXPECT_TRUE(reset->lookOnly);
}

// IsKindOf follows the bases named in the class records. The acknowledgements' chain leads through
// TaskCmdAck and does not reach BaseTaskTrackMessageObj, whereas a command's does.
TEST(TaskCommands, AcknowledgementRecordsNameTheRootClassAsBase) {
  NullTaskCmdAck null;
  TaskCmdError error;
  TaskCmdAck_Bool boolean;
  EXPECT_TRUE(null.IsKindOf(VR_RUNTIME_CLASS(TaskCmdAck)));
  EXPECT_TRUE(error.IsKindOf(VR_RUNTIME_CLASS(NullTaskCmdAck)));
  EXPECT_TRUE(boolean.IsKindOf(VR_RUNTIME_CLASS(TaskCmdAck)));
  EXPECT_FALSE(boolean.IsKindOf(VR_RUNTIME_CLASS(BaseTaskTrackMessageObj)));
  EXPECT_FALSE(null.IsKindOf(VR_RUNTIME_CLASS(BaseTaskTrackMessageObj)));
  TaskCmd_GetUserCount cmd(0);
  EXPECT_TRUE(cmd.IsKindOf(VR_RUNTIME_CLASS(BaseTaskTrackMessageObj)));
  EXPECT_TRUE(cmd.isCommand());
}

// Covers the three things that can stand in the table's place: no object, a table, and an object
// of a class that is not accepted.
TEST(TaskCommands, TableAcknowledgement) {
  TaskCmdAck_TaskTrackingServerPtr none;
  none.messageId = 3;
  // The null object: two zero bytes after the id.
  EXPECT_EQ(fields(none), cat({le32(3), Bytes{0, 0}}));
  auto back = readBack<TaskCmdAck_TaskTrackingServerPtr>(fields(none));
  EXPECT_EQ(back->messageId, 3);
  EXPECT_EQ(back->table, nullptr);

  TaskCmdAck_TaskTrackingServerPtr full;
  full.table = new TaskTrackingServer;
  TaskTableElement row = sampleRow();
  ASSERT_TRUE(full.table->addElement(row.makeCopy(), true));
  auto withTable = readBack<TaskCmdAck_TaskTrackingServerPtr>(fields(full));
  // takeTable hands the table over and clears the member, so from here the unique_ptr must free it
  // and the acknowledgement no longer refers to it.
  std::unique_ptr<TaskTrackingServer> taken(withTable->takeTable());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(withTable->table, nullptr);
  EXPECT_EQ(taken->getElementCount(), 1);

  // Any other class in the table's place is refused.
  Bytes wrong = le32(4);
  {
    VrArchive ar(VrArchive::store, wrong);
    // WriteObject puts the class record in front of the row. The reader thus meets a well-formed
    // object after the id 4 and refuses it for its class, not for broken bytes.
    ar.WriteObject(&row);
  }
  auto bad = std::make_unique<TaskCmdAck_TaskTrackingServerPtr>();
  VrArchive in(wrong.data(), wrong.size());
  EXPECT_THROW(bad->Serialize(in), VrArchiveException);
  // The refusal must leave the pointer null, so that no object of the wrong class is kept as a
  // table.
  EXPECT_EQ(bad->table, nullptr);
}

// The flag lastRow takes four bytes like the result before it, and a negative count keeps its
// sign: -1 goes out as four FF bytes.
TEST(TaskCommands, AcknowledgementFieldOrder) {
  TaskCmdAck_DelTableRec del;
  del.messageId = 9;
  del.row = sampleRow();
  del.result = 4;
  del.lastRow = true;
  EXPECT_EQ(fields(del), cat({le32(9), fields(del.row), le32(4), le32(1)}));
  TaskCmdAck_GetInt count;
  count.messageId = 2;
  count.value = -1;
  EXPECT_EQ(fields(count), cat({le32(2), le32(-1)}));
}

// The lookup must give back the very same class record, so two classes sharing a name would fail
// here. CreateObject then shows that each can be made empty, which reading an object from an
// archive needs.
TEST(TaskCommands, EveryClassIsCreatableByName) {
  for (const VrRuntimeClass* cls : registerTaskCommandClasses()) {
    EXPECT_EQ(VrRuntimeClass::FromName(cls->className), cls) << cls->className;
    std::unique_ptr<VrObject> o(VrRuntimeClass::CreateObject(cls->className));
    EXPECT_NE(o, nullptr) << cls->className;
  }
}

}  // namespace
}  // namespace vr::test
