// One row of the multi-user task table (TaskTableElement), the start request
// of a task (TaskRequest) and the mode-letter predicates the trackers share.
//
// A row is a framework object (schema 1) so that tables of rows travel in
// archives; its archive form is given at Serialize. The previous/next links
// chain the rows of one login inside an in-memory table (vrtaskserver.h);
// a row outside a table has none.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/vrobject.h"

namespace vr {

// The conversion's own task: "Version 15 Conversion".
inline constexpr int32_t kConversionTaskId = 0xE002;
// The conversion program's system number.
inline constexpr int16_t kConversionSystem = 20;

// The request a program passes to start a task.
struct TaskRequest {
  int32_t taskId = 0;
  char mode = 'M';
  char access = 'R';
  // Letters of systems 1, 2, 4, 5, 6, 0 in that order: 'S', 'M' or 0.
  char interSystem[6] = {0, 0, 0, 0, 0, 0};
};

// 'E', 'O', 'P', 'C'.
bool isExclusiveMode(char mode);
// 'P', 'C'.
bool isExclusiveLikeMode(char mode);
// 'L', 'K'.
bool isLockoutMode(char mode);

// The text of a task id up to its first line break: the conversion's own
// task (57346) is "Version 15 Conversion"; 0 is the running product's long
// name followed by " System Menu"; the texts of other programs' tasks are
// not part of this program (empty).
std::string getTaskDesc(int32_t taskId);

class TaskTableElement : public VrObject {
  VR_DECLARE_SERIAL(TaskTableElement)

 public:
  // The default row: mode 'M', access 'R', everything else 0 or empty.
  TaskTableElement();
  // A row for a request: server connection and computer name of this
  // process, task id and the eight letters from the request.
  TaskTableElement(const TaskRequest& request, const std::string& description, int16_t system,
                   int32_t login, const std::string& userId, const std::string& userName,
                   bool fastMode);
  // Every data field, the record number included; links stay null.
  TaskTableElement(const TaskTableElement& other);
  // Assignment to itself, or into a row linked into a table, changes
  // nothing; otherwise every data field is copied.
  TaskTableElement& operator=(const TaskTableElement& other);
  // Every data field (links not compared); strings byte for byte.
  bool operator==(const TaskTableElement& other) const;
  bool operator!=(const TaskTableElement& other) const { return !(*this == other); }

  // Turns the row into the login row ("... System Menu") of source; the
  // record number stays.
  void makeMenuRec(const TaskTableElement& source);
  // A new unlinked copy; the caller owns it.
  TaskTableElement* makeCopy() const;

  // Little-endian: server connection (32), system (16), login (32), user id,
  // user name, computer name, description (archive strings), fast mode (32,
  // 1 or 0), task id (32), mode, access, six system letters (one byte
  // each). The record number and the links are not written.
  void Serialize(VrArchive& ar) override;

  // The request part of the row.
  TaskRequest request() const;

  TaskTableElement* prev = nullptr;  // toward the head of the login's chain; not owned
  TaskTableElement* next = nullptr;  // the following (older) row; not owned
  int32_t recordNumber = 0;          // slot in the task file, 0 when none
  int32_t serverConnection = 0;
  int16_t system = 0;                // -1 marks the task file's counter record
  int32_t login = 0;
  std::string userId;
  std::string userName;
  std::string computerName;
  std::string description;
  bool fastMode = false;
  int32_t taskId = 0;
  char mode = 'M';
  char access = 'R';
  char interSystem[6] = {0, 0, 0, 0, 0, 0};
};

}  // namespace vr
