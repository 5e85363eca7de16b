/*
 * Builds, copies, compares and archives the rows of the task table, and sorts their mode letters
 * into classes. A row comes from a TaskRequest plus the user's identity, or is turned into a login
 * row by makeMenuRec; request() gives the request part back. Copying carries the data fields but
 * not the chain links, so a new data field needs a place in the copy constructor, assignment,
 * comparison and Serialize alike.
 */
#include "tasks/vrtaskelem.h"

#include <cstring>

#include "core/vrenv.h"
#include "data/vrctinit.h"
#include "tasks/vrtaskenv.h"

namespace vr {

VR_IMPLEMENT_SERIAL(TaskTableElement, VrObject, 1)

bool isExclusiveMode(char mode) { return mode == 'E' || mode == 'O' || mode == 'P' || mode == 'C'; }
// P and C pass isExclusiveMode as well, while E and O pass only that one, so the order of the two
// tests matters where a caller branches on both.
bool isExclusiveLikeMode(char mode) { return mode == 'P' || mode == 'C'; }
bool isLockoutMode(char mode) { return mode == 'L' || mode == 'K'; }

namespace {

// The task texts of this program (its string table), by id.
struct TaskText {
  int32_t id;
  const char* text;
};
const TaskText kTaskTexts[] = {
    {kConversionTaskId, "Version 15 Conversion"},
};

}  // namespace

std::string getTaskDesc(int32_t taskId) {
  VR_TRACE("getTaskDesc");
  if (taskId == 0) return std::string(getProductName(getCurrentProductId())) + " System Menu";
  for (const TaskText& t : kTaskTexts) {
    if (t.id == taskId) {
      std::string text = t.text;
      // Without a line break find gives npos, and substr then keeps the whole text.
      return text.substr(0, text.find('\n'));
    }
  }
  return std::string();
}

TaskTableElement::TaskTableElement() = default;

// The record number stays 0 and the links null: the row has no slot in the task file until one is
// assigned.
TaskTableElement::TaskTableElement(const TaskRequest& request, const std::string& desc,
                                   int16_t sys, int32_t loginNo, const std::string& id,
                                   const std::string& name, bool fast)
    : serverConnection(getMyServerConnection(false)),
      system(sys),
      login(loginNo),
      userId(id),
      userName(name),
      computerName(taskComputerName()),
      description(desc),
      fastMode(fast),
      taskId(request.taskId),
      mode(request.mode),
      access(request.access) {
  std::memcpy(interSystem, request.interSystem, sizeof interSystem);
}

TaskTableElement::TaskTableElement(const TaskTableElement& other)
    : VrObject(),
      recordNumber(other.recordNumber),
      serverConnection(other.serverConnection),
      system(other.system),
      login(other.login),
      userId(other.userId),
      userName(other.userName),
      computerName(other.computerName),
      description(other.description),
      fastMode(other.fastMode),
      taskId(other.taskId),
      mode(other.mode),
      access(other.access) {
  std::memcpy(interSystem, other.interSystem, sizeof interSystem);
}

TaskTableElement& TaskTableElement::operator=(const TaskTableElement& other) {
  VR_TRACE("TaskTableElement::operator=");
  // A row linked into a table keeps its place and contents: the table's
  // chain and map entry depend on its login number.
  if (this == &other || prev != nullptr || next != nullptr) return *this;
  recordNumber = other.recordNumber;
  serverConnection = other.serverConnection;
  system = other.system;
  login = other.login;
  userId = other.userId;
  userName = other.userName;
  computerName = other.computerName;
  description = other.description;
  fastMode = other.fastMode;
  taskId = other.taskId;
  mode = other.mode;
  access = other.access;
  std::memcpy(interSystem, other.interSystem, sizeof interSystem);
  return *this;
}

bool TaskTableElement::operator==(const TaskTableElement& o) const {
  if (this == &o) return true;
  // The record number counts: a row from slot 7, stored and read back, has record number 0 and no
  // longer equals its original.
  return recordNumber == o.recordNumber && serverConnection == o.serverConnection &&
         system == o.system && login == o.login && userId == o.userId &&
         userName == o.userName && computerName == o.computerName &&
         description == o.description && fastMode == o.fastMode && taskId == o.taskId &&
         mode == o.mode && access == o.access &&
         std::memcmp(interSystem, o.interSystem, sizeof interSystem) == 0;
}

// Writes the fields directly, so unlike operator= it also changes a linked row. The product name
// comes from the source's system, whereas getTaskDesc(0) uses the running product.
void TaskTableElement::makeMenuRec(const TaskTableElement& source) {
  VR_TRACE("TaskTableElement::makeMenuRec");
  serverConnection = source.serverConnection;
  system = source.system;
  login = source.login;
  userId = source.userId;
  userName = source.userName;
  computerName = source.computerName;
  description = std::string(getProductName(system)) + " System Menu";
  fastMode = false;
  taskId = 0;
  // A blank is in none of the mode classes, so a login row counts as neither exclusive nor
  // lock-out.
  mode = ' ';
  access = ' ';
  std::memset(interSystem, 0, sizeof interSystem);
}

TaskTableElement* TaskTableElement::makeCopy() const {
  // Starts from a default row because its null links let the assignment through; operator= would
  // leave a linked target unchanged.
  auto* copy = new TaskTableElement;
  *copy = *this;
  return copy;
}

TaskRequest TaskTableElement::request() const {
  TaskRequest r;
  r.taskId = taskId;
  r.mode = mode;
  r.access = access;
  std::memcpy(r.interSystem, interSystem, sizeof interSystem);
  return r;
}

// Both branches must keep the same field order and widths, since nothing in the stream marks where
// a field begins.
void TaskTableElement::Serialize(VrArchive& ar) {
  VR_TRACE("TaskTableElement::Serialize");
  if (ar.IsStoring()) {
    ar << serverConnection << system << login << userId << userName << computerName << description
       << static_cast<int32_t>(fastMode ? 1 : 0) << taskId << mode << access;
    for (char c : interSystem) ar << c;
  } else {
    int32_t fast = 0;
    ar >> serverConnection >> system >> login >> userId >> userName >> computerName >>
        description >> fast >> taskId >> mode >> access;
    for (char& c : interSystem) ar >> c;
    fastMode = fast != 0;
    // A slot number is not archived, so any value the target held before loading is dropped.
    recordNumber = 0;
  }
}

}  // namespace vr
