/*
 * Holds task rows in memory as one doubly linked chain per login and applies the login and task
 * rules to them. A login starts with a menu row (mode ' ') from addNewUser; addTableRec puts the
 * first task in its place and chains further tasks in front, and delTableRec can bring the menu
 * row back when the last task ends. The map and the chains change together in addElement,
 * delElement and clearUser, which rely on a stored head being non-null with a null prev.
 */
#include "tasks/vrtaskserver.h"

#include <strings.h>

#include <cstring>
#include <memory>

namespace vr {

VR_IMPLEMENT_SERIAL(TaskTrackingServer, BaseTaskTracking, 1)

TaskTrackingServer::TaskTrackingServer() = default;

TaskTrackingServer::~TaskTrackingServer() { clearAll(); }

void TaskTrackingServer::clearAll() {
  // clearUser takes the login out of its bucket before freeing the chain, so the front entry is a
  // new one each time round and the loop ends.
  for (auto& bucket : buckets_) {
    while (!bucket.empty()) clearUser(bucket.front().second, false);
  }
}

TaskTrackingServer::Entry* TaskTrackingServer::find(int32_t login) {
  for (auto& e : buckets_[bucketOf(login)]) {
    if (e.first == login) return &e;
  }
  return nullptr;
}

const TaskTrackingServer::Entry* TaskTrackingServer::find(int32_t login) const {
  for (const auto& e : buckets_[bucketOf(login)]) {
    if (e.first == login) return &e;
  }
  return nullptr;
}

void TaskTrackingServer::setHead(int32_t login, TaskTableElement* head) {
  // A known login keeps its place in the iteration order; only a new entry goes to the front. The
  // old head is not freed here.
  if (Entry* e = find(login)) {
    e->second = head;
    return;
  }
  auto& bucket = buckets_[bucketOf(login)];
  bucket.insert(bucket.begin(), Entry{login, head});
}

// Drops the map entry only. The rows stay allocated, so the caller must already hold them and free
// them.
void TaskTrackingServer::removeLogin(int32_t login) {
  auto& bucket = buckets_[bucketOf(login)];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->first == login) {
      bucket.erase(it);
      return;
    }
  }
}

TaskTableElement* TaskTrackingServer::headOf(int32_t login) const {
  const Entry* e = find(login);
  return e != nullptr ? e->second : nullptr;
}

std::vector<int32_t> TaskTrackingServer::loginsInOrder() const {
  std::vector<int32_t> out;
  for (const auto& bucket : buckets_) {
    for (const auto& e : bucket) out.push_back(e.first);
  }
  return out;
}

bool TaskTrackingServer::addElement(TaskTableElement* row, bool replace) {
  VR_TRACE("TaskTrackingServer::addElement");
  // Only a loose row with a positive login gets in; a row with links could still belong to another
  // chain.
  if (row == nullptr || row->login <= 0 || row->prev != nullptr || row->next != nullptr) return false;
  if (Entry* e = find(row->login)) {
    TaskTableElement* head = e->second;
    if (head == nullptr || head->prev != nullptr) return false;
    // A menu row must be alone in its chain. Taking the login out and entering it again also moves
    // it to the front of its bucket: with logins 2, 1 in bucket 0, replacing the menu row of 1
    // gives 1, 2.
    if (replace && head->mode == ' ') {
      if (head->next != nullptr) return false;
      removeLogin(row->login);
      delete head;
    } else {
      row->next = head;
      head->prev = row;
    }
  }
  setHead(row->login, row);
  return true;
}

bool TaskTrackingServer::delElement(TaskTableElement* row, bool leaveLoginRow) {
  VR_TRACE("TaskTrackingServer::delElement");
  if (row == nullptr) return false;
  if (row->prev != nullptr) row->prev->next = row->next;
  if (row->next != nullptr) row->next->prev = row->prev;
  if (row->prev == nullptr) {
    if (row->next != nullptr) {
      setHead(row->login, row->next);
    } else {
      removeLogin(row->login);
      if (leaveLoginRow) {
        // Built while row is still alive, since the menu row is made from it and keeps its record
        // number.
        auto* menu = new TaskTableElement;
        menu->makeMenuRec(*row);
        menu->recordNumber = row->recordNumber;
        setHead(menu->login, menu);
      }
    }
  }
  row->prev = row->next = nullptr;
  delete row;
  return true;
}

TaskTableElement* TaskTrackingServer::getElement(int32_t login, int32_t taskId, char mode) const {
  for (TaskTableElement* r = headOf(login); r != nullptr; r = r->next) {
    if ((taskId <= 0 || r->taskId == taskId) && (mode == 0 || r->mode == mode)) return r;
  }
  return nullptr;
}

TaskTableElement* TaskTrackingServer::getElement(const TaskTableElement& row) const {
  for (TaskTableElement* r = headOf(row.login); r != nullptr; r = r->next) {
    if (*r == row) return r;
  }
  return nullptr;
}

int TaskTrackingServer::getElementCount() const {
  int n = 0;
  for (const TaskTableElement* r = getNextRec(nullptr); r != nullptr; r = getNextRec(r)) ++n;
  return n;
}

TaskTableElement* TaskTrackingServer::getNextRec(const TaskTableElement* row) const {
  // At the end of a chain the map is scanned from the start for the row's login, and the next
  // entry's head is the answer. A walk therefore needs its current row to stay in the table: once
  // that login is gone, the scan finds nothing and the walk ends.
  bool after = row == nullptr;
  if (row != nullptr && row->next != nullptr) return row->next;
  for (const auto& bucket : buckets_) {
    for (const auto& e : bucket) {
      if (after) return e.second;
      if (e.second != nullptr && e.second->login == row->login) after = true;
    }
  }
  return nullptr;
}

bool TaskTrackingServer::copyElement(const TaskTableElement& row) {
  TaskTableElement* copy = row.makeCopy();
  if (addElement(copy, false)) return true;
  delete copy;
  return false;
}

// Returns a copy of one row to stand for the login: the first with mode 'E' or 'O' from the head
// on, or else the last of the chain. Modes 'S', 'E', 'M' give the 'E' row, and 'S', 'M' give 'M'.
// With lookOnly nothing is removed; a null or non-head row gives a blank row.
TaskTableElement TaskTrackingServer::clearUser(TaskTableElement* head, bool lookOnly) {
  VR_TRACE("TaskTrackingServer::clearUser");
  if (head == nullptr || head->prev != nullptr) return TaskTableElement();
  if (!lookOnly) removeLogin(head->login);
  TaskTableElement work;
  bool keep = false;
  for (TaskTableElement* r = head; r != nullptr;) {
    TaskTableElement* following = r->next;
    if (!keep) {
      work = *r;
      keep = r->mode == 'E' || r->mode == 'O';
    }
    if (!lookOnly) {
      r->prev = r->next = nullptr;
      delete r;
    }
    r = following;
  }
  return TaskTableElement(work);
}

bool TaskTrackingServer::isUserExclusive(const TaskTableElement* row) const {
  if (row == nullptr) return false;
  if (row->prev != nullptr) return true;
  for (const TaskTableElement* r = row; r != nullptr && r->login == row->login; r = r->next) {
    if (r->mode == 'E' || r->mode == 'O') return true;
  }
  return false;
}

int TaskTrackingServer::checkLockout(const TaskTableElement* existing,
                                     const TaskTableElement* newRow, std::string* msg) const {
  if (existing == nullptr || newRow == nullptr || msg == nullptr) return 4;
  // Only mode 'L' of a different user blocks; the user who set the lock gets through. Null
  // arguments also give 4, with no message.
  if (existing->mode == 'L' && existing->userId != newRow->userId) {
    *msg = (existing->userName.empty() ? existing->userId : existing->userName) +
           " has locked the system.  Access Denied.";
    return 4;
  }
  return 0;
}

int TaskTrackingServer::checkDupUser(const TaskTableElement* existing,
                                     const TaskTableElement* newRow, std::string* msg) const {
  if (existing == nullptr || newRow == nullptr || msg == nullptr) return 2;
  // A duplicate is the same user id, upper and lower case alike, on the same system under another
  // login number.
  if (::strcasecmp(existing->userId.c_str(), newRow->userId.c_str()) != 0 ||
      existing->system != newRow->system || existing->login == newRow->login) {
    return 0;
  }
  *msg = "Duplicate users not allowed.  Access Denied.";
  return 2;
}

bool TaskTrackingServer::isCopyActive(const TaskTableElement* row) {
  return row != nullptr && getElement(*row) != nullptr;
}

bool TaskTrackingServer::isUserTaskActive(int32_t login, int32_t taskId) {
  // A negative taskId asks whether the login has a row at all; from 0 up, the newest match must
  // also be neither a menu row nor a lockout. With just a menu row, -1 gives true and 0 gives
  // false.
  const TaskTableElement* r = getElement(login, taskId, 0);
  if (r == nullptr) return false;
  if (taskId < 0) return true;
  return r->mode != ' ' && !isLockoutMode(r->mode);
}

void TaskTrackingServer::setSystems(const uint8_t systems[7]) {
  // installed[7] marks the list as set, so the first list given stays and later calls change
  // nothing.
  if (systems == nullptr || installed[7] != 0) return;
  for (int i = 0; i < 7; ++i) installed[i] = systems[i];
  installed[7] = 1;
}

int TaskTrackingServer::addNewUser(TaskTableElement* row, bool force, int32_t, std::string* msg) {
  VR_TRACE("TaskTrackingServer::addNewUser");
  if (row == nullptr || msg == nullptr) return -1;
  msg->clear();
  for (TaskTableElement* r = getNextRec(nullptr); r != nullptr; r = getNextRec(r)) {
    // A row of mode 'O' turns the newcomer away even with force, which lifts only the duplicate
    // check.
    if (r->mode == 'O') {
      ConflictInfo info;
      info.system = row->system;
      *msg = getErrMsg(info, *r);
      return 1;
    }
    if (int res = checkLockout(r, row, msg); res != 0) return res;
    if (row->userId != "COMPUTER" && !force) {
      if (int res = checkDupUser(r, row, msg); res != 0) return res;
    }
  }
  auto* menu = new TaskTableElement;
  menu->makeMenuRec(*row);
  if (!addElement(menu, true)) delete menu;
  return 0;
}

int TaskTrackingServer::updNewUser(TaskTableElement* row, int32_t, bool force, std::string* msg) {
  VR_TRACE("TaskTrackingServer::updNewUser");
  if (row == nullptr || msg == nullptr) return -1;
  msg->clear();
  if (!force) {
    // A login entered as COMPUTER, which addNewUser lets past the duplicate check, gets the user's
    // names here, and the loop below makes that check.
    if (TaskTableElement* head = headOf(row->login); head != nullptr && head->userId == "COMPUTER") {
      head->userId = row->userId;
      head->userName = row->userName;
      head->computerName = row->computerName;
    }
    for (int32_t login : loginsInOrder()) {
      const TaskTableElement* head = headOf(login);
      if (int res = checkLockout(head, row, msg); res != 0) return res;
      if (int res = checkDupUser(head, row, msg); res != 0) return res;
    }
  }
  return 0;
}

TaskTableElement TaskTrackingServer::resetUser(const TaskTableElement* row, bool lookOnly,
                                               bool force) {
  VR_TRACE("TaskTrackingServer::resetUser");
  if (row == nullptr) return TaskTableElement();
  TaskTableElement* head = headOf(row->login);
  if (head == nullptr) return TaskTableElement();
  if (!force && isUserExclusive(head)) return TaskTableElement();
  return clearUser(head, lookOnly);
}

int TaskTrackingServer::addTableRec(const TaskTableElement* row, bool missingOk, std::string* msg) {
  VR_TRACE("TaskTrackingServer::addTableRec");
  if (row == nullptr || msg == nullptr) return -1;
  if (!missingOk && headOf(row->login) == nullptr) return 1;
  for (TaskTableElement* r = getNextRec(nullptr); r != nullptr; r = getNextRec(r)) {
    // conflictCheck gives 0 for a conflict, not for success; message and conflictKind then
    // describe it.
    if (conflictCheck(*row, *r) == 0) {
      *msg = message;
      return conflictKind;
    }
  }
  // Mode 'F' asks only for the checks and leaves no row. Another mode adds a copy, which replaces
  // a menu row at the head.
  if (row->mode != 'F') {
    auto* copy = new TaskTableElement(*row);
    if (!addElement(copy, true)) delete copy;
  }
  return 0;
}

int TaskTrackingServer::delTableRec(TaskTableElement* row, bool missingOk, bool lookOnly,
                                    bool* lastRow) {
  VR_TRACE("TaskTrackingServer::delTableRec");
  if (row == nullptr || lastRow == nullptr) return -1;
  *lastRow = false;
  // taskId and mode in row may be the wildcards of getElement, so the values found are copied back
  // to tell the caller which task it was.
  TaskTableElement* found = getElement(row->login, row->taskId, row->mode);
  if (found == nullptr) return missingOk ? -1 : 1;
  *lastRow = found->prev == nullptr && found->next == nullptr;
  row->taskId = found->taskId;
  row->mode = found->mode;
  row->access = found->access;
  std::memcpy(row->interSystem, found->interSystem, sizeof row->interSystem);
  found->serverConnection = row->serverConnection;
  // lastRow is worked out earlier because found is gone after this. A login losing its last row
  // gets a menu row only when missingOk is false.
  if (!lookOnly) delElement(found, !missingOk);
  return 0;
}

int TaskTrackingServer::getUserCount(int system) {
  int n = 0;
  for (int32_t login : loginsInOrder()) {
    if (const TaskTableElement* h = headOf(login); h != nullptr && h->system == system) ++n;
  }
  return n;
}

int TaskTrackingServer::getUserIDCount(int system, const std::string& userId) {
  int n = 0;
  for (int32_t login : loginsInOrder()) {
    const TaskTableElement* h = headOf(login);
    if (h != nullptr && h->system == system && h->userId == userId) ++n;
  }
  return n;
}

bool TaskTrackingServer::isSysTaskActive(int system, int32_t taskId) {
  for (const TaskTableElement* r = getNextRec(nullptr); r != nullptr; r = getNextRec(r)) {
    if (r->system == system && (taskId == 0 || r->taskId == taskId)) return true;
  }
  return false;
}

TaskTrackingServer* TaskTrackingServer::getFilteredTaskTable(int system, bool otherUsers,
                                                             bool conflictsOnly, bool byLogin,
                                                             const TaskTableElement* filter) {
  VR_TRACE("TaskTrackingServer::getFilteredTaskTable");
  if (filter == nullptr) return nullptr;
  auto* table = new TaskTrackingServer;
  // Rows arrive newest first and copyElement puts each in front, so a chain 3, 2, 1 becomes 1, 2,
  // 3 in the copy. The caller owns the table.
  for (const TaskTableElement* r = getNextRec(nullptr); r != nullptr; r = getNextRec(r)) {
    if (filterTableRec(*r, *filter, system, otherUsers, conflictsOnly, byLogin)) {
      table->copyElement(*r);
    }
  }
  return table;
}

void TaskTrackingServer::changeUserNameID(const TaskTableElement* row) {
  if (row == nullptr) return;
  for (TaskTableElement* r = headOf(row->login); r != nullptr; r = r->next) {
    r->userId = row->userId;
    r->userName = row->userName;
    r->computerName = row->computerName;
  }
}

void TaskTrackingServer::Serialize(VrArchive& ar) {
  VR_TRACE("TaskTrackingServer::Serialize");
  BaseTaskTracking::Serialize(ar);
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(getElementCount());
    for (const TaskTableElement* r = getNextRec(nullptr); r != nullptr; r = getNextRec(r)) {
      ar.WriteObject(r);
    }
  } else {
    int32_t count = 0;
    ar >> count;
    for (int32_t i = 0; i < count; ++i) {
      // A row the table refuses is freed by the unique_ptr, yet it has been read, so the archive
      // stands at the next row. Loading does not clear rows already in the table.
      std::unique_ptr<TaskTableElement> row(ar.ReadObjectOf<TaskTableElement>());
      if (row && addElement(row.get(), false)) row.release();
    }
  }
}

}  // namespace vr
