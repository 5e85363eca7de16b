// BaseTaskTracking: the base of every task tracker and of the in-memory task
// table. It holds the rules that decide whether a new task may run beside an
// active row (conflictCheck with the checks it calls and the task pair
// table), the refusal texts, and the filter of filtered task tables.
//
// Results of the rules: conflictCheck answers 1 (allowed) or 0 (refused; the
// message and the conflict kind are set). Conflict kinds: 2 the login already
// runs a 'P'/'C' task, 3 a new 'P'/'C' task beside a task of its own login,
// 4 every other refusal, 5 the same single task in the same system or a
// fast-access clash.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/vrobject.h"
#include "tasks/vrtaskelem.h"

namespace vr {

class TaskTrackingServer;

// What the system checks hand to the message builder.
struct ConflictInfo {
  bool conflict = false;
  bool newFast = false;    // the new row may not use fast access
  bool otherFast = false;  // the other row is in fast access mode
  int16_t system = 0;      // the new row's system
};

// One row of the task pair table: a synchronisation row (sync 1) refuses the
// task while a synchronisation marker file exists; a pair row refuses the
// task beside the other task.
struct TaskPairRow {
  int32_t sync;
  int32_t system;
  int32_t taskId;
  int32_t otherSystem;
  int32_t otherTaskId;
};
// The 40 rows and the closing row of zeros.
extern const TaskPairRow kTaskPairTable[41];

class BaseTaskTracking : public VrObject {
  VR_DECLARE_DYNAMIC(BaseTaskTracking)

 public:
  // Empty message, conflict kind 0, installed systems from the process-wide
  // product-installed flags.
  BaseTaskTracking();
  ~BaseTaskTracking() override;

  // ---- virtual operations, in slot order ----
  virtual bool isCopyActive(const TaskTableElement* row) = 0;
  virtual bool filterTableRec(const TaskTableElement& row, const TaskTableElement& filter,
                              int system, bool otherUsers, bool conflictsOnly, bool byLogin);
  virtual bool isUserTaskActive(int32_t login, int32_t taskId) = 0;
  virtual void setSystems(const uint8_t systems[7]) = 0;
  virtual int addNewUser(TaskTableElement* row, bool force, int32_t count, std::string* message) = 0;
  virtual int updNewUser(TaskTableElement* row, int32_t count, bool force, std::string* message) = 0;
  virtual TaskTableElement resetUser(const TaskTableElement* row, bool lookOnly, bool force) = 0;
  virtual int addTableRec(const TaskTableElement* row, bool missingOk, std::string* message) = 0;
  virtual int delTableRec(TaskTableElement* row, bool missingOk, bool lookOnly, bool* lastRow) = 0;
  virtual int getUserCount(int system) = 0;
  virtual int getUserIDCount(int system, const std::string& userId) = 0;
  virtual bool isSysTaskActive(int system, int32_t taskId) = 0;
  // A new table the caller owns, or null.
  virtual TaskTrackingServer* getFilteredTaskTable(int system, bool otherUsers, bool conflictsOnly,
                                                   bool byLogin, const TaskTableElement* filter) = 0;
  virtual void changeUserNameID(const TaskTableElement* row) = 0;

  // 1 when newRow may run beside other, else 0 with message and kind set.
  int conflictCheck(const TaskTableElement& newRow, const TaskTableElement& other);
  static std::string getErrMsg(const ConflictInfo& info, const TaskTableElement& other);

  // The message, then the conflict kind (32 bits); the installed systems are
  // not written.
  void Serialize(VrArchive& ar) override;

  const std::string& getMessage() const { return message; }
  // Whether the last failure has been shown to the person already (a
  // damaged task file's box): the caller adds no box of its own.
  bool failureShown() const { return failureShown_; }
  int32_t getConflictKind() const { return conflictKind; }
  const uint8_t* installedSystems() const { return installed; }

 protected:
  int lockoutSuperConflictCheck(const TaskTableElement& newRow, const TaskTableElement& other);
  int lockoutSelectiveConflictCheck(const TaskTableElement& newRow, const TaskTableElement& other,
                                    bool sameLogin);
  int conflictCheckXtd(const TaskTableElement& newRow, const TaskTableElement& other);
  static void getSysTaskEntries(const TaskTableElement& newRow, const TaskTableElement& other,
                                int position, char newEntry[4], char otherEntry[4]);
  static int sysConflictCheck(const char* newEntry, const char* otherEntry, bool sameLogin,
                              ConflictInfo* info, int32_t* kind);

  std::string message;
  int32_t conflictKind = 0;
  bool failureShown_ = false;
  // Byte s: system s installed; byte 7: the flags are set.
  uint8_t installed[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

}  // namespace vr
