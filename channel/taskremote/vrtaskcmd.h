// The task commands that the director-backed tracker sends on the task
// channel, and the acknowledgements that carry its answers. Each is a
// framework object (schema 1) created by its name; a command takes its
// message id from the one process-wide counter of TaskCmd.
//
// Flags travel as 32-bit 0 or 1. Read back, the seven flags of
// TaskCmd_SetSystems and the force flag of TaskCmd_AddNewUser count only
// when they are 1; every other flag counts when it is not 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel/vrtaskreq.h"
#include "tasks/vrtaskelem.h"

namespace vr {

class TaskTrackingServer;

class TaskCmd_GetFilteredTaskTable : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_GetFilteredTaskTable)
 public:
  TaskCmd_GetFilteredTaskTable() = default;
  TaskCmd_GetFilteredTaskTable(int32_t system, bool otherUsers, bool conflictsOnly, bool byLogin,
                               const TaskTableElement& filter)
      : system(system), otherUsers(otherUsers), conflictsOnly(conflictsOnly), byLogin(byLogin),
        filter(filter) {}
  void Serialize(VrArchive& ar) override;
  int32_t system = -1;
  bool otherUsers = false;
  bool conflictsOnly = false;
  bool byLogin = false;
  TaskTableElement filter;
};

class TaskCmd_ChangeUserNameID : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_ChangeUserNameID)
 public:
  TaskCmd_ChangeUserNameID() = default;
  explicit TaskCmd_ChangeUserNameID(const TaskTableElement& row) : row(row) {}
  void Serialize(VrArchive& ar) override;
  TaskTableElement row;
};

class TaskCmd_AddNewUser : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_AddNewUser)
 public:
  TaskCmd_AddNewUser() = default;
  TaskCmd_AddNewUser(const TaskTableElement& row, bool force, int32_t count, const std::string& text)
      : row(row), force(force), count(count), messageText(text) {}
  void Serialize(VrArchive& ar) override;
  TaskTableElement row;
  bool force = false;
  int32_t count = 0;
  std::string messageText;
};

class TaskCmd_UpdNewUser : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_UpdNewUser)
 public:
  TaskCmd_UpdNewUser() = default;
  TaskCmd_UpdNewUser(const TaskTableElement& row, int32_t count, bool force, const std::string& text)
      : row(row), count(count), force(force), messageText(text) {}
  void Serialize(VrArchive& ar) override;
  TaskTableElement row;
  int32_t count = 0;
  bool force = false;
  std::string messageText;
};

// Made with (row, lookOnly, force); written row, force, lookOnly.
class TaskCmd_ResetUser : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_ResetUser)
 public:
  TaskCmd_ResetUser() = default;
  TaskCmd_ResetUser(const TaskTableElement& row, bool lookOnly, bool force)
      : row(row), force(force), lookOnly(lookOnly) {}
  void Serialize(VrArchive& ar) override;
  TaskTableElement row;
  bool force = false;
  bool lookOnly = false;
};

class TaskCmd_SetSystems : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_SetSystems)
 public:
  TaskCmd_SetSystems() = default;
  explicit TaskCmd_SetSystems(const uint8_t flags[7]);
  void Serialize(VrArchive& ar) override;
  bool systems[7] = {false, false, false, false, false, false, false};
};

class TaskCmd_IsTaskActive : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_IsTaskActive)
 public:
  TaskCmd_IsTaskActive() = default;
  TaskCmd_IsTaskActive(int32_t login, int32_t taskId) : login(login), taskId(taskId) {}
  void Serialize(VrArchive& ar) override;
  int32_t login = 0;
  int32_t taskId = 0;
};

class TaskCmd_IsSysTaskActive : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_IsSysTaskActive)
 public:
  TaskCmd_IsSysTaskActive() = default;
  TaskCmd_IsSysTaskActive(int16_t system, int32_t taskId) : system(system), taskId(taskId) {}
  void Serialize(VrArchive& ar) override;
  int16_t system = -1;
  int32_t taskId = 0;
};

class TaskCmd_AddTableRec : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_AddTableRec)
 public:
  TaskCmd_AddTableRec() = default;
  TaskCmd_AddTableRec(const TaskTableElement& row, bool missingOk) : row(row), missingOk(missingOk) {}
  void Serialize(VrArchive& ar) override;
  TaskTableElement row;
  bool missingOk = false;
};

class TaskCmd_DelTableRec : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_DelTableRec)
 public:
  TaskCmd_DelTableRec() = default;
  TaskCmd_DelTableRec(const TaskTableElement& row, bool missingOk, bool lookOnly)
      : row(row), missingOk(missingOk), lookOnly(lookOnly) {}
  void Serialize(VrArchive& ar) override;
  TaskTableElement row;
  bool missingOk = false;
  bool lookOnly = false;
};

class TaskCmd_GetUserCount : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_GetUserCount)
 public:
  TaskCmd_GetUserCount() = default;
  explicit TaskCmd_GetUserCount(int16_t system) : system(system) {}
  void Serialize(VrArchive& ar) override;
  int16_t system = -1;
};

class TaskCmd_GetIDCount : public TaskCmd {
  VR_DECLARE_SERIAL(TaskCmd_GetIDCount)
 public:
  TaskCmd_GetIDCount() = default;
  TaskCmd_GetIDCount(int16_t system, const std::string& userId) : system(system), userId(userId) {}
  void Serialize(VrArchive& ar) override;
  int16_t system = -1;
  std::string userId;
};

// ---- acknowledgements

class TaskCmdAck_TaskTrackingServerPtr : public TaskCmdAck {
  VR_DECLARE_SERIAL(TaskCmdAck_TaskTrackingServerPtr)
 public:
  TaskCmdAck_TaskTrackingServerPtr() = default;
  ~TaskCmdAck_TaskTrackingServerPtr() override;
  TaskCmdAck_TaskTrackingServerPtr(const TaskCmdAck_TaskTrackingServerPtr&) = delete;
  TaskCmdAck_TaskTrackingServerPtr& operator=(const TaskCmdAck_TaskTrackingServerPtr&) = delete;
  void Serialize(VrArchive& ar) override;
  // Hands the table over (the caller owns it from then on); a table nobody
  // took goes with the acknowledgement.
  TaskTrackingServer* takeTable();
  TaskTrackingServer* table = nullptr;  // owned until taken
};

class TaskCmdAck_AddUpdNewUser : public TaskCmdAck {
  VR_DECLARE_SERIAL(TaskCmdAck_AddUpdNewUser)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t result = 0;
  std::string messageText;
  TaskTableElement row;
};

class TaskCmdAck_ResetUser : public TaskCmdAck {
  VR_DECLARE_SERIAL(TaskCmdAck_ResetUser)
 public:
  void Serialize(VrArchive& ar) override;
  TaskTableElement row;
};

class TaskCmdAck_Bool : public TaskCmdAck {
  VR_DECLARE_SERIAL(TaskCmdAck_Bool)
 public:
  void Serialize(VrArchive& ar) override;
  bool value = false;
};

class TaskCmdAck_AddTableRec : public TaskCmdAck {
  VR_DECLARE_SERIAL(TaskCmdAck_AddTableRec)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t result = 0;
  std::string messageText;
};

class TaskCmdAck_DelTableRec : public TaskCmdAck {
  VR_DECLARE_SERIAL(TaskCmdAck_DelTableRec)
 public:
  void Serialize(VrArchive& ar) override;
  TaskTableElement row;
  int32_t result = 0;
  bool lastRow = false;
};

class TaskCmdAck_GetInt : public TaskCmdAck {
  VR_DECLARE_SERIAL(TaskCmdAck_GetInt)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t value = 0;
};

// Every class of the task channel (the bases of the channel included), so
// that the linker keeps their records and each can be created by its name.
const std::vector<const VrRuntimeClass*>& registerTaskCommandClasses();

}  // namespace vr
