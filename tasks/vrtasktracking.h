// TaskTracking: the task tracker of a program that works without the
// director service. The shared task table is the task file "vrtask.dat"
// (vrtaskfile.h), changed only under the global lock on "vrxlock.dat"; this
// login's own rows are mirrored in the local table (ownTaskTable). The
// client's startTask and endTask run unchanged on top of the file through
// addRecordToTable and delRecordInTable.
//
// Several processes: from registration to destruction the tracker holds the
// liveness lock of its login (vrtaskfile.h) on a descriptor of its own,
// taken before the global lock that wrote the login record is released.
// Before registering and before every conflict walk (a start, a refresh of
// the conflict list) the records of dead logins are freed, one "reset.log"
// line each.
//
// A damaged task file is reported and never written: registration fails and
// a start is refused with kind 4.
//
// Main thread only.
#pragma once

#include <string>

#include "tasks/vrtaskclient.h"

namespace vr {

class TaskFileObj;

class TaskTracking : public TaskTrackingClient {
  VR_DECLARE_DYNAMIC(TaskTracking)

 public:
  // Empty local table, no login yet. Becomes the process's tracker when
  // there is none, and installs the error reports' task-table hook.
  TaskTracking(int16_t systemNo, TaskWindow owner);
  // Frees every record of the login (unless an error report is in
  // progress), then lets the liveness lock go.
  ~TaskTracking() override;

  bool isCopyActive(const TaskTableElement* row) override;
  int getUserCount(int system) override;
  int getUserIDCount(int system, const std::string& userId) override;
  bool isSysTaskActive(int system, int32_t taskId) override;
  TaskTrackingServer* getFilteredTaskTable(int system, bool otherUsers, bool conflictsOnly,
                                           bool byLogin, const TaskTableElement* filter) override;
  void changeUserNameID(const TaskTableElement* row) override;
  int addRecordToTable(const TaskRequest* request, bool quiet, TaskWindow owner,
                       std::string* messageOut, bool* listShown) override;
  int delRecordInTable(TaskRequest* request, bool* lastRow, int32_t taskId, char mode) override;
  // On a refusal the tracker's message (getMessage) says why: who holds the
  // data, or that the file is full.
  bool taskRecordWritten() override;
  bool loginTaskCheck(bool acceptDuplicate) override;
  bool isTaskActive(int32_t taskId) override;
  bool isOtherTaskActive(int system, int32_t taskId, std::string* userName) override;
  void resetUserByLogin(int32_t login, bool force) override;

  // The duplicate-user question (with an owner window) and, with retry, the
  // registration again with duplicates accepted.
  int handleDupUser(int16_t system, TaskWindow owner, TaskFileObj* file, bool* abandon,
                    std::string* message, bool retry);
  // Runs the reset handling when a row of the local table no longer names
  // this login's record.
  void checkReset(TaskFileObj& file);

  // Whether this tracker holds its liveness lock.
  bool holdsLiveness() const { return livenessFd_ >= 0; }

 private:
  // Under the global lock: frees dead logins' records, writes the login
  // record (addToFile) and takes the liveness lock of the new login.
  int registerLogin(TaskFileObj& file, bool ignoreDuplicates, std::string* message);
  void releaseLiveness();

  int livenessFd_ = -1;
};

}  // namespace vr
