// TaskTrackingClient: the tracker's life of one program's registration on
// top of the task-table operations: starting and ending tasks with the
// bookkeeping of what this program runs, the lock-out and Conflicting
// Activities wait for exclusive tasks, the switch of the database engine
// for exclusive tasks, resets of this login by other users with the reset
// log and the forced exit, and the access check.
//
// Its task-table operations go to the director service through the task
// channel: this class gives their no-connection answers, and the
// director-backed tracker (channel/taskremote/vrtaskremote.h) sends them as task
// commands. Registration, the start and end of a row, the re-check of the
// login and the reset of a login run here over those operations. The local
// tracker (vrtasktracking.h) overrides the operations that touch the task
// table, so startTask and endTask serve both.
//
// Results of startTask, addRecordToTable and delRecordInTable: 0 done; 1
// this login has been reset and the program must end; otherwise refused:
// 2 or 3 from startTask's own checks, or the conflict kind.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tasks/vrtaskchannel.h"
#include "tasks/vrtaskserver.h"
#include "tasks/vrtaskui.h"

namespace vr {

class TaskTrackingClient : public BaseTaskTracking {
  VR_DECLARE_DYNAMIC(TaskTrackingClient)

 public:
  // Clears the three process-wide exclusive-task flags.
  TaskTrackingClient(int16_t systemNo, TaskWindow owner, TaskTrackingChannelClient* channel);
  ~TaskTrackingClient() override;
  TaskTrackingClient(const TaskTrackingClient&) = delete;
  TaskTrackingClient& operator=(const TaskTrackingClient&) = delete;

  // ---- BaseTaskTracking slots: the director's answers ----
  bool isCopyActive(const TaskTableElement* row) override;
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

  // ---- the tracker's own slots ----
  // The director-backed forms below run over the task-table slots; the
  // local tracker replaces them with its task file.
  virtual int addRecordToTable(const TaskRequest* request, bool quiet, TaskWindow owner,
                               std::string* messageOut, bool* listShown);
  virtual int delRecordInTable(TaskRequest* request, bool* lastRow, int32_t taskId, char mode);
  // Registers this program's login with the director.
  virtual bool taskRecordWritten();
  virtual bool loginTaskCheck(bool acceptDuplicate);
  virtual int startTask(const TaskRequest* request, bool quiet, TaskWindow owner, bool force,
                        std::string* messageOut);
  virtual void endTask(int32_t taskId, bool flag, char mode);
  virtual bool isTaskActive(int32_t taskId);
  virtual bool isOtherTaskActive(int system, int32_t taskId, std::string* userName);
  virtual void resetUserByLogin(int32_t login, bool force);

  // ---- other operations ----
  TaskTableElement getStartingTask() const;
  // The duplicate-user question (with an owner window; without one nothing
  // is asked and abandon is cleared) and, with retry, the registration
  // again with duplicates accepted.
  int handleDupUser(TaskTableElement* row, TaskWindow owner, bool* abandon, std::string* message,
                    bool retry);
  // Replaces the local table by this login's rows as the director has them.
  void fetchOwnTasks();
  // The default row of this program's login (registration and re-check).
  TaskTableElement loginRow() const;
  void initSystemList();
  // Records this login's rows in "reset.log", replaces the local table by an
  // empty one and sets the reset flag (once).
  void printResetToLog();
  // Shows the lock-out and Conflicting Activities wait for an 'E' or 'O'
  // start; answers the retried start's result.
  int showExclusiveList(const TaskRequest* request, TaskWindow owner);
  bool checkUserAccess();
  void switchDll(const TaskTableElement& row, bool blockFiles, bool ending);
  void exitOnImproperReset();
  void unblockCtreeFiles(const TaskTableElement& row);

  // ---- state ----
  TaskTrackingServer* ownTaskTable() const { return ownTasks; }
  int16_t systemNumber() const { return systemNo; }
  TaskWindow owner() const { return ownerWindow; }
  const TaskRequest* startingRequest() const { return startingTask; }
  // The Conflicting Activities list points the tracker at its own copy.
  void setStartingTask(const TaskRequest* request) { startingTask = request; }
  bool isWaitingAtConflictList() const { return waitingAtConflictList; }
  bool isLockoutActive() const { return lockoutActive; }
  bool isExclusiveActive() const { return exclusiveActive; }
  int32_t multipleTasks() const { return multipleCount; }
  int32_t singleTasks() const { return singleCount; }
  bool isReset() const { return wasReset; }
  bool isFastMode() const { return fastMode; }
  bool isRegistered() const { return registered; }

 protected:
  // The refusal of startTask's own checks: shown unless quiet, copied out.
  int refuse(int result, const char* text, bool quiet, TaskWindow owner, std::string* messageOut);

  bool registered = false;
  TaskTrackingChannelClient* channel = nullptr;
  TaskTrackingServer* ownTasks = nullptr;
  int16_t systemNo = 0;
  TaskWindow ownerWindow = nullptr;
  bool waitingAtConflictList = false;
  const TaskRequest* startingTask = nullptr;
  bool lockoutActive = false;
  bool exclusiveActive = false;
  int32_t multipleCount = 0;
  int32_t singleCount = 0;
  bool wasReset = false;
  int32_t exitNesting = -1;
  int32_t exitNoticeCount = 0;
  bool fastMode = false;
  // The modes of the tasks this tracker started and has not ended (task id,
  // mode letter), newest last: an end the table could not confirm clears
  // the bookkeeping by the mode the task was started with.
  std::vector<std::pair<int32_t, char>> startedModes;
};

// Installs the tracker's table in the error handler's hooks (the task rows
// of an error report): tracker null removes it.
void installTaskTableHook(TaskTrackingClient* tracker);

}  // namespace vr
