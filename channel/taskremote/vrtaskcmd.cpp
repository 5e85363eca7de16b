/*
 * Converts the task commands and their acknowledgements to archive data and back. Each Serialize
 * runs the base part first and then passes its members through flag and field, which look at the
 * archive's direction, so one list of statements serves both writer and reader. The order of those
 * statements is the wire layout, and both ends of the channel must agree on it. The one member
 * sent as an object of its own is the task table, whose ownership passes from the archive to the
 * acknowledgement and then to whoever takes it.
 */
#include "channel/taskremote/vrtaskcmd.h"

#include "channel/vrchannel.h"
#include "tasks/vrtaskserver.h"

namespace vr {

// A class sent on the channel has its entry here, the matching declaration in the header and a
// place in the list at the end of this file.
VR_IMPLEMENT_SERIAL(TaskCmd_GetFilteredTaskTable, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_ChangeUserNameID, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_AddNewUser, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_UpdNewUser, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_ResetUser, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_SetSystems, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_IsTaskActive, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_IsSysTaskActive, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_AddTableRec, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_DelTableRec, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_GetUserCount, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmd_GetIDCount, TaskCmd, 1)
VR_IMPLEMENT_SERIAL(TaskCmdAck_TaskTrackingServerPtr, TaskCmdAck, 1)
VR_IMPLEMENT_SERIAL(TaskCmdAck_AddUpdNewUser, TaskCmdAck, 1)
VR_IMPLEMENT_SERIAL(TaskCmdAck_ResetUser, TaskCmdAck, 1)
VR_IMPLEMENT_SERIAL(TaskCmdAck_Bool, TaskCmdAck, 1)
VR_IMPLEMENT_SERIAL(TaskCmdAck_AddTableRec, TaskCmdAck, 1)
VR_IMPLEMENT_SERIAL(TaskCmdAck_DelTableRec, TaskCmdAck, 1)
VR_IMPLEMENT_SERIAL(TaskCmdAck_GetInt, TaskCmdAck, 1)

namespace {

// A flag: written 0 or 1; read as true when not 0, or (strict) only when 1.
void flag(VrArchive& ar, bool& value, bool strict = false) {
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(value ? 1 : 0);
    return;
  }
  // A stored 2 shows the difference: it reads as true by default and as false when strict.
  int32_t v = 0;
  ar >> v;
  value = strict ? v == 1 : v != 0;
}

// The member's own type picks the archive operator, so changing a type in the header, say from
// int16_t to int32_t, can change the layout as well.
template <class T>
void field(VrArchive& ar, T& value) {
  if (ar.IsStoring())
    ar << value;
  else
    ar >> value;
}

}  // namespace

void TaskCmd_GetFilteredTaskTable::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  field(ar, system);
  flag(ar, otherUsers);
  flag(ar, conflictsOnly);
  flag(ar, byLogin);
  filter.Serialize(ar);
}

void TaskCmd_ChangeUserNameID::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  row.Serialize(ar);
}

void TaskCmd_AddNewUser::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  row.Serialize(ar);
  // Sent before count, the reverse of TaskCmd_UpdNewUser, and read strictly.
  flag(ar, force, true);
  field(ar, count);
  field(ar, messageText);
}

void TaskCmd_UpdNewUser::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  row.Serialize(ar);
  field(ar, count);
  flag(ar, force);
  field(ar, messageText);
}

void TaskCmd_ResetUser::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  row.Serialize(ar);
  flag(ar, force);
  flag(ar, lookOnly);
}

// The parameter is really a pointer, so the caller must supply seven readable bytes. A nonzero
// byte becomes true, so a 5 travels as 1 and passes the strict reading on the other side.
TaskCmd_SetSystems::TaskCmd_SetSystems(const uint8_t flags[7]) {
  for (int i = 0; i < 7; ++i) systems[i] = flags[i] != 0;
}

void TaskCmd_SetSystems::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  // No count is written; both ends rely on the array having seven entries.
  for (bool& s : systems) flag(ar, s, true);
}

void TaskCmd_IsTaskActive::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  field(ar, login);
  field(ar, taskId);
}

void TaskCmd_IsSysTaskActive::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  field(ar, system);
  field(ar, taskId);
}

void TaskCmd_AddTableRec::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  row.Serialize(ar);
  flag(ar, missingOk);
}

void TaskCmd_DelTableRec::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  row.Serialize(ar);
  // Both values are 32-bit flags, so swapping these two lines at one end would raise no error but
  // would exchange their meanings.
  flag(ar, missingOk);
  flag(ar, lookOnly);
}

void TaskCmd_GetUserCount::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  field(ar, system);
}

void TaskCmd_GetIDCount::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  field(ar, system);
  field(ar, userId);
}

TaskCmdAck_TaskTrackingServerPtr::~TaskCmdAck_TaskTrackingServerPtr() { delete table; }

// Clearing the member keeps the destructor from deleting a table the caller now owns; a second
// call gives null.
TaskTrackingServer* TaskCmdAck_TaskTrackingServerPtr::takeTable() {
  TaskTrackingServer* t = table;
  table = nullptr;
  return t;
}

void TaskCmdAck_TaskTrackingServerPtr::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteObject(table);
    return;
  }
  // Frees a table left from an earlier read. The pointer is cleared before the read so that, if
  // reading throws, the destructor does not delete the old table again.
  delete table;
  table = nullptr;
  table = readOwned<TaskTrackingServer>(ar);
}

void TaskCmdAck_AddUpdNewUser::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  field(ar, result);
  field(ar, messageText);
  row.Serialize(ar);
}

void TaskCmdAck_ResetUser::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  row.Serialize(ar);
}

void TaskCmdAck_Bool::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  flag(ar, value);
}

void TaskCmdAck_AddTableRec::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  field(ar, result);
  field(ar, messageText);
}

void TaskCmdAck_DelTableRec::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  // The row comes first here, whereas TaskCmdAck_AddUpdNewUser sends it last.
  row.Serialize(ar);
  field(ar, result);
  flag(ar, lastRow);
}

void TaskCmdAck_GetInt::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  field(ar, value);
}

// The list is built on the first call and shared by later ones.
const std::vector<const VrRuntimeClass*>& registerTaskCommandClasses() {
  static const std::vector<const VrRuntimeClass*> classes = {
      BaseTaskTrackMessageObj::GetThisClass(), TaskCmd::GetThisClass(),
      TaskCmdAck::GetThisClass(), NullTaskCmdAck::GetThisClass(), TaskCmdError::GetThisClass(),
      TaskCmd_GetFilteredTaskTable::GetThisClass(), TaskCmd_ChangeUserNameID::GetThisClass(),
      TaskCmd_AddNewUser::GetThisClass(), TaskCmd_UpdNewUser::GetThisClass(),
      TaskCmd_ResetUser::GetThisClass(), TaskCmd_SetSystems::GetThisClass(),
      TaskCmd_IsTaskActive::GetThisClass(), TaskCmd_IsSysTaskActive::GetThisClass(),
      TaskCmd_AddTableRec::GetThisClass(), TaskCmd_DelTableRec::GetThisClass(),
      TaskCmd_GetUserCount::GetThisClass(), TaskCmd_GetIDCount::GetThisClass(),
      TaskCmdAck_TaskTrackingServerPtr::GetThisClass(), TaskCmdAck_AddUpdNewUser::GetThisClass(),
      TaskCmdAck_ResetUser::GetThisClass(), TaskCmdAck_Bool::GetThisClass(),
      TaskCmdAck_AddTableRec::GetThisClass(), TaskCmdAck_DelTableRec::GetThisClass(),
      TaskCmdAck_GetInt::GetThisClass(), TaskTableElement::GetThisClass(),
      TaskTrackingServer::GetThisClass(),
  };
  return classes;
}

}  // namespace vr
