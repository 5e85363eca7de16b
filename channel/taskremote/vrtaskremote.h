// DirectorTaskTracking: the task tracker of a program whose installation
// runs the director service. Every task-table question goes to the director
// as a task command through the installation-monitor client's task channel
// (TaskTrackingChannelClient::request), and the acknowledgement carries the
// answer; registration, starts, ends and resets run in TaskTrackingClient
// over these operations.
//
// A reply is judged in this order: none at all; a NullTaskCmdAck (also a
// TaskCmdError): the connection is gone; the expected acknowledgement; any
// other object. Without a channel every operation gives its no-connection
// answer at once. The server-only operations answer as without a server.
//
// Main thread only.
#pragma once

#include "tasks/vrtaskclient.h"

namespace vr {

class DirectorTaskTracking : public TaskTrackingClient {
 public:
  // Becomes the process's tracker when there is none, and installs the
  // error reports' task-table hook.
  DirectorTaskTracking(int16_t systemNo, TaskWindow owner, TaskTrackingChannelClient* channel);
  // Resets this login at the director when it registered (unless an error
  // report is in progress).
  ~DirectorTaskTracking() override;

  bool isUserTaskActive(int32_t login, int32_t taskId) override;
  void setSystems(const uint8_t systems[7]) override;
  int addNewUser(TaskTableElement* row, bool force, int32_t count, std::string* message) override;
  int updNewUser(TaskTableElement* row, int32_t count, bool force, std::string* message) override;
  TaskTableElement resetUser(const TaskTableElement* row, bool lookOnly, bool force) override;
  int addTableRec(const TaskTableElement* row, bool missingOk, std::string* message) override;
  int delTableRec(TaskTableElement* row, bool missingOk, bool lookOnly, bool* lastRow) override;
  int getUserCount(int system) override;
  int getUserIDCount(int system, const std::string& userId) override;
  bool isSysTaskActive(int system, int32_t taskId) override;
  TaskTrackingServer* getFilteredTaskTable(int system, bool otherUsers, bool conflictsOnly,
                                           bool byLogin, const TaskTableElement* filter) override;
  void changeUserNameID(const TaskTableElement* row) override;
};

}  // namespace vr
