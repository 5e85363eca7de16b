// TaskTrackingServer: task-table rows in memory, keyed by login number.
//
// The local tracker keeps its login's rows in one; a filtered copy of the
// whole task table comes back in one; and it answers every task-tracking
// operation over the rows it holds, with the rules of BaseTaskTracking.
//
// The map from login number to the login's newest row (its head) is laid
// out like the program's framework hash map: 17 buckets, a login's bucket is
// (login >> 4) mod 17, and a login newly entered goes first in its bucket.
// Iteration order (getNextRec, Serialize, every whole-table walk): buckets
// in ascending order, within a bucket the most recently entered login first,
// within a login its chain from the head (newest row first). So logins added
// 1, 16, 17, 288 iterate 1, 288, 17, 16.
//
// The table owns its rows. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tasks/vrtaskbase.h"

namespace vr {

class TaskTrackingServer : public BaseTaskTracking {
  VR_DECLARE_SERIAL(TaskTrackingServer)

 public:
  static constexpr uint32_t kBuckets = 17;

  // This program never carries an installation identifier in a table.
  TaskTrackingServer();
  ~TaskTrackingServer() override;
  TaskTrackingServer(const TaskTrackingServer&) = delete;
  TaskTrackingServer& operator=(const TaskTrackingServer&) = delete;

  // ---- table operations ----
  // Takes row (owned from then on) when true; the caller keeps it otherwise.
  bool addElement(TaskTableElement* row, bool replaceLoginRow);
  // Removes and deletes a row of the table; with leaveLoginRow a login that
  // loses its last row keeps its login row.
  bool delElement(TaskTableElement* row, bool leaveLoginRow);
  // taskId <= 0 and mode 0 match any.
  TaskTableElement* getElement(int32_t login, int32_t taskId, char mode) const;
  TaskTableElement* getElement(const TaskTableElement& row) const;
  int getElementCount() const;
  // Null: the first row. Null at the end.
  TaskTableElement* getNextRec(const TaskTableElement* row) const;
  bool copyElement(const TaskTableElement& row);
  TaskTableElement clearUser(TaskTableElement* head, bool lookOnly);
  bool isUserExclusive(const TaskTableElement* row) const;
  int checkDupUser(const TaskTableElement* existing, const TaskTableElement* newRow,
                   std::string* message) const;
  int checkLockout(const TaskTableElement* existing, const TaskTableElement* newRow,
                   std::string* message) const;
  // The head row of a login, or null.
  TaskTableElement* headOf(int32_t login) const;
  // Login numbers in map order.
  std::vector<int32_t> loginsInOrder() const;

  // ---- task-tracking operations ----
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

  // The base part, the row count (32 bits), every row as an object in
  // iteration order. Loading adds the rows without replacing, so each
  // login's chain comes back reversed.
  void Serialize(VrArchive& ar) override;

 private:
  using Entry = std::pair<int32_t, TaskTableElement*>;
  static uint32_t bucketOf(int32_t login) { return (static_cast<uint32_t>(login) >> 4) % kBuckets; }
  Entry* find(int32_t login);
  const Entry* find(int32_t login) const;
  void setHead(int32_t login, TaskTableElement* head);
  void removeLogin(int32_t login);
  void clearAll();

  std::array<std::vector<Entry>, kBuckets> buckets_;
};

}  // namespace vr
