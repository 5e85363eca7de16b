/*
 * Records this process's login and its running tasks twice, in the task file shared with other
 * processes and in the memory table ownTasks. taskRecordWritten registers the login,
 * addRecordToTable checks a task against the active records before writing it, delRecordInTable
 * takes it out again, and the destructor clears the login's records; these steps change the file
 * under TaskGlobalLock. Rows in ownTasks carry the number of their file record, by which
 * checkReset sees that the login was reset from outside. A lock on one byte of the file, held
 * through livenessFd_, goes with the login.
 */
#include "tasks/vrtasktracking.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "core/vrbeneath.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "data/vrctinit.h"
#include "data/vrfile.h"
#include "data/vrtaskstate.h"
#include "platform/vrlock.h"
#include "platform/vrpath.h"
#include "tasks/vrtaskenv.h"
#include "tasks/vrtaskfile.h"

namespace vr {

VR_IMPLEMENT_DYNAMIC(TaskTracking, TaskTrackingClient)

namespace {

void stopBox(const std::string& text) {
  MessageBoxRequest box;
  box.text = text;
  box.style = MB_ICONSTOP;
  ui().messageBox(box);
}

}  // namespace

TaskTracking::TaskTracking(int16_t system, TaskWindow owner)
    : TaskTrackingClient(system, owner, nullptr) {
  ownTasks = new TaskTrackingServer;
  // The first tracker becomes the one getTaskTracking returns; a later one leaves it in place, but
  // installs its hook all the same.
  if (getTaskTracking() == nullptr) setTaskTracking(this);
  installTaskTableHook(this);
}

TaskTracking::~TaskTracking() {
  // The order matters: holdsLiveness is asked before releaseLiveness closes the descriptor, and
  // the records are cleared while the login's byte is still locked. With the error handler active
  // the records are left as they are.
  if (!errorHandlerActive && taskUserNumber > 0 && holdsLiveness()) {
    resetUserByLogin(taskUserNumber, false);
  }
  if (holdsLiveness()) taskUserNumber = 0;
  releaseLiveness();
  ownerWindow = nullptr;
  if (getTaskTracking() == this) setTaskTracking(nullptr);
}

void TaskTracking::releaseLiveness() {
  if (livenessFd_ >= 0) ::close(livenessFd_);
  livenessFd_ = -1;
}

// ---- registration ----------------------------------------------------------

int TaskTracking::registerLogin(TaskFileObj& file, bool ignoreDuplicates, std::string* message) {
  VR_TRACE("TaskTracking::registerLogin");
  // Held until return, so that for others taking this lock the number, the record and the liveness
  // byte change in one step.
  TaskGlobalLock lock;
  if (!file.usable()) return kTaskFileDamaged;
  takeLoginRefusal(nullptr);
  file.freeDeadRecords();
  // A registration the file refuses records nothing: a start refused while
  // another program (a conversion of another computer among them) holds
  // the data changes nothing that program depends on.
  if (const int refused = file.refusal(systemNo, ignoreDuplicates, message); refused != 0) return refused;
  // Recorded before the record is written: a process killed at any point
  // after leaves a record the program can prove its own.
  const std::string identity = file.identity();
  const int32_t foreseen = file.nextLogin();
  loginEvent(LoginEvent::Foreseen, foreseen, identity);
  // The program could not record the login (its run marker cannot be
  // written, another start records the same login now): nothing is written,
  // for a record whose login nothing proves the program's own would hold
  // the data for good once the process was killed.
  if (std::string why; takeLoginRefusal(&why)) {
    loginEvent(LoginEvent::Refused, foreseen, identity);
    if (message != nullptr) *message = why;
    return kLoginNotRecorded;
  }
  const int result = file.addToFile(systemNo, ignoreDuplicates, message);
  if (result != 0) {
    loginEvent(LoginEvent::Refused, foreseen, identity);
    return result;
  }
  // The login record is the current record: hold the login's liveness byte
  // before any other process may look at it.
  const int32_t login = file.rec()->int32("LOGIN_NUM");
  // Kept because later steps may move the file off this record, and both the undo paths and the
  // final readRec need its number.
  const int written = file.currentRecord();
  releaseLiveness();
  livenessFd_ = openBeneath(kTaskFileName, O_RDWR | O_CLOEXEC);  // never through a link
  // Each login has a byte of its own: login 7 locks the one at kLivenessBase + 7. errno is read
  // right after the failed open, before another call can change it.
  const int err = livenessFd_ < 0 ? errno
                                  : lockRange(livenessFd_, kLivenessBase + static_cast<uint32_t>(login),
                                              1, LockMode::Exclusive, false);
  // A login must not stand in the file without its byte locked, so the record just written is
  // taken back.
  if (err != 0) {
    releaseLiveness();
    file.resetRecord(written);
    loginEvent(LoginEvent::Refused, login, identity);
    if (message != nullptr) {
      *message = "The task file \"vrtask.dat\" could not be locked for this login (" +
                 std::string(std::strerror(err)) + ").  Access Denied.";
    }
    return kTaskFileDamaged;
  }
  // Given, still under the global lock: no other computer's line may name
  // this number any more.
  if (login != foreseen) {
    // The number foreseen went to another start meanwhile: its line is
    // taken back, and the number given recorded.
    loginEvent(LoginEvent::Refused, foreseen, identity);
    loginEvent(LoginEvent::Foreseen, login, identity);
    if (std::string why; takeLoginRefusal(&why)) {
      releaseLiveness();
      file.resetRecord(written);
      loginEvent(LoginEvent::Refused, login, identity);
      if (message != nullptr) *message = why;
      return kLoginNotRecorded;
    }
  }
  loginEvent(LoginEvent::Given, login, identity);
  // Leaves the login record current: taskRecordWritten takes the login number and the first memory
  // row from it.
  file.readRec(written);
  return 0;
}

bool TaskTracking::taskRecordWritten() {
  VR_TRACE("TaskTracking::taskRecordWritten");
  if (ownTasks == nullptr) return false;
  if (!checkUserAccess()) return false;
  TaskFileObj file;
  std::string message;
  int result = registerLogin(file, false, &message);
  bool abandon = false;
  // A duplicate is not final: handleDupUser asks the person and, unless they cancel, registers
  // again with duplicates allowed. That second result replaces the first.
  if (result == ADDTOFILE_DUPLICATE) {
    result = handleDupUser(systemNo, ownerWindow, &file, &abandon, &message, true);
  }
  if (abandon) return false;
  if (result != 0) {
    // A damaged file has been reported already. Without an owner window the
    // caller shows why from the tracker's message.
    failureShown_ = file.damaged();
    // Who holds the data, on which computer, and what the person can do.
    if (result == ADDTOFILE_BLOCKED) message += holderAdvice(file, file.blocker());
    if (ownerWindow != nullptr && !failureShown_) stopBox(message);
    this->message = failureShown_ ? std::string() : message;
    return false;
  }
  failureShown_ = false;
  taskUserNumber = file.rec()->int32("LOGIN_NUM");
  ownTasks->copyElement(file.currentRow());
  return true;
}

// With retry the result is that of the second registration, or 2 if the person cancels. Without
// retry a cancel still returns 0 and shows only in abandon, so the caller must look there.
int TaskTracking::handleDupUser(int16_t system, TaskWindow owner, TaskFileObj* file, bool* abandon,
                                std::string* message, bool retry) {
  VR_TRACE("TaskTracking::handleDupUser");
  (void)system;  // the login record names the tracker's own system
  if (file == nullptr) {
    setErrorSourceFile("TASKTRACK");
    errorHandlerBase(2005, 3, "handleDupUser: no task file", true);
  }
  if (file == nullptr || message == nullptr) return 0;
  if (abandon == nullptr) return 2;
  *abandon = false;
  if (owner != nullptr) {
    MessageBoxRequest box;
    box.text =
        "Duplicate User IDs were found.  It is strongly recommended that each user log on with a "
        "unique User ID.\n\nWould you like to reset the User ID?\n\nNote:  Resetting other active "
        "users may cause Fatal Errors to occur during program execution.";
    box.caption = "Logon";
    box.style = 0x2233;
    const int answer = ui().messageBox(box);
    // Yes opens the list of active users and then goes on like No, whether or not anyone was
    // reset.
    if (answer == IDYES) taskListUi().showActiveUserList(-1, owner);
    else if (answer == IDCANCEL) *abandon = true;
  }
  if (!retry) return 0;
  if (*abandon) return 2;
  return registerLogin(*file, true, message);
}

bool TaskTracking::loginTaskCheck(bool acceptDuplicate) {
  VR_TRACE("TaskTracking::loginTaskCheck");
  TaskFileObj file;
  const int16_t running = static_cast<int16_t>(getCurrentProductId());
  file.updateUserID(running, taskUserNumber);
  std::string message;
  int result = file.checkDupLockout(running, false, &message);
  // Here 2 means a duplicate, as in checkDupUser. handleDupUser runs without retry and so returns
  // 0; cancelling is the one answer that fails the check.
  if (result == 2) {
    if (acceptDuplicate) {
      result = 0;
    } else {
      bool abandon = false;
      result = handleDupUser(running, ownerWindow, &file, &abandon, &message, false);
      if (abandon) return false;
    }
  }
  if (result == kTaskFileDamaged) return false;
  if (result != 0) stopBox(message);
  return result == 0;
}

// ---- start and end -----------------------------------------------------------

void TaskTracking::checkReset(TaskFileObj& file) {
  VR_TRACE("TaskTracking::checkReset");
  if (ownTasks == nullptr) {
    printResetToLog();
    return;
  }
  // The record of each own row must be readable and still bear this login number. If this login is
  // 7 and its record 4 now belongs to login 9, the login was reset; one mismatch is enough.
  // Callers test wasReset afterwards and must read their own record again, since this moves the
  // file's position.
  for (const TaskTableElement* r = ownTasks->getNextRec(nullptr); r != nullptr;
       r = ownTasks->getNextRec(r)) {
    if (!file.readRec(r->recordNumber) || file.rec()->int32("LOGIN_NUM") != taskUserNumber) {
      printResetToLog();
      return;
    }
  }
}

int TaskTracking::addRecordToTable(const TaskRequest* request, bool quiet, TaskWindow owner,
                                   std::string* messageOut, bool* listShown) {
  VR_TRACE("TaskTracking::addRecordToTable");
  if (request == nullptr || startingTask == nullptr || request != startingTask ||
      listShown == nullptr || ownTasks == nullptr) {
    printResetToLog();
    return 1;
  }
  TaskFileObj file;
  // Optional so that it can be let go before a message box or list opens; otherwise other
  // processes would wait for as long as the person takes to answer.
  std::optional<TaskGlobalLock> lock;
  lock.emplace();
  if (!file.usable()) {
    if (messageOut != nullptr) *messageOut = "The task file \"vrtask.dat\" is damaged.";
    return 4;
  }
  if (!wasReset) checkReset(file);
  if (wasReset) return 1;
  file.freeDeadRecords();

  const std::string desc = getTaskDesc(request->taskId);
  const TaskTableElement newRow(*request, desc, systemNo, taskUserNumber, currentUserId(),
                                currentUserName(), fastMode);
  const int count = file.recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!file.readRec(n) || !file.isActive()) continue;
    const TaskTableElement other = file.currentRow();
    // The login's own records are compared too. A value other than 0 means no conflict; on 0 the
    // reason is in message and conflictKind.
    if (conflictCheck(newRow, other) != 0) continue;
    lock.reset();
    // Who holds the data and what clears it, where the file says.
    const std::string text = message + holderAdvice(file, other);
    const int32_t kind = conflictKind;
    if (!quiet) {
      // An exclusive request not already waiting at the list gets showExclusiveList instead of a
      // message box, and its result is returned. Quiet callers get just the text and the kind of
      // conflict.
      if (!waitingAtConflictList && isExclusiveMode(request->mode) &&
          !isExclusiveLikeMode(request->mode)) {
        *listShown = true;
        return showExclusiveList(request, owner);
      }
      stopBox(text);
    }
    if (messageOut != nullptr) *messageOut = text;
    return kind;
  }

  // Mode 'F' is a check only: neither the file nor ownTasks gets a row.
  if (request->mode == 'F') return 0;
  TaskTableElement* head = ownTasks->headOf(taskUserNumber);
  int n = 0;
  // A login at the menu already has a record, which becomes the task's; a login with a task
  // running needs a further one. With the menu row at record 3, the first task rewrites record 3
  // and a second takes what getNextAvailable gives.
  if (head != nullptr && head->mode == ' ') {
    n = head->recordNumber;
    file.readRec(n);
  } else {
    if (!file.hasRoom()) {
      // A further record would make the file longer than a task file can be.
      lock.reset();
      const std::string text = taskFileFullMessage();
      if (!quiet) stopBox(text);
      if (messageOut != nullptr) *messageOut = text;
      return 4;
    }
    n = file.getNextAvailable(systemNo);
    file.rec()->int32("LOGIN_NUM", taskUserNumber);
  }
  TaskRecObj* rec = file.rec();
  rec->letter("MULT_SINGLE_EXCL", request->mode);
  rec->letter("READ_WRITE", request->access);
  rec->letter("FAST_MODE", fastMode ? 1 : 0);
  rec->int32("TASK_ID", request->taskId);
  rec->text("TASK_DESCRIPTION", desc.substr(0, 65));
  for (int i = 0; i < 6; ++i) rec->letter(TaskRecObj::kSystemFields[i], request->interSystem[i]);
  file.writeRec(n);
  // Built from the record after the write, so memory holds what the file holds. Replacing drops
  // the menu row, just as its record was reused above.
  auto* row = new TaskTableElement(file.currentRow());
  if (!ownTasks->addElement(row, true)) delete row;
  return 0;
}

int TaskTracking::delRecordInTable(TaskRequest* request, bool* lastRow, int32_t taskId, char mode) {
  VR_TRACE("TaskTracking::delRecordInTable");
  if (request == nullptr || lastRow == nullptr || ownTasks == nullptr) return -1;
  *lastRow = true;
  TaskFileObj file;
  TaskGlobalLock lock;
  if (!file.usable()) return -1;
  if (!wasReset) checkReset(file);
  if (wasReset) return 1;
  TaskTableElement* found = ownTasks->getElement(taskUserNumber, taskId, mode);
  if (found == nullptr) {
    printResetToLog();
    return 1;
  }
  // A copy, because delElement frees found while the record number is still needed after it.
  const TaskTableElement ending(*found);
  file.readRec(ending.recordNumber);
  TaskRecObj* rec = file.rec();
  request->taskId = rec->int32("TASK_ID");
  request->mode = rec->letter("MULT_SINGLE_EXCL");
  request->access = rec->letter("READ_WRITE");
  for (int i = 0; i < 6; ++i) request->interSystem[i] = rec->letter(TaskRecObj::kSystemFields[i]);

  // The counters still include the task that is ending, so one of its own kind is allowed: an 'S'
  // task with singleCount 1 and nothing else running is the last, with singleCount 2 it is not.
  // For an exclusive task only an active lockout counts as something left.
  switch (request->mode) {
    case 'M':
      if (singleCount > 0 || lockoutActive || exclusiveActive || multipleCount > 1) *lastRow = false;
      break;
    case 'L':
    case 'K':
      if (exclusiveActive || singleCount > 0 || multipleCount > 0) *lastRow = false;
      break;
    case 'S':
      if (singleCount > 1 || multipleCount > 0 || lockoutActive) *lastRow = false;
      break;
    default:
      if (!isExclusiveMode(request->mode)) {
        setErrorSourceFile("TASKTRACK");
        errorHandlerBase(2005, 4,
                         (std::string("delRecordInTable: mode letter '") + request->mode + "'").c_str(),
                         true);
      }
      if (lockoutActive) *lastRow = false;
      break;
  }
  switchDll(ending, isClientServer(), true);
  // The table is not asked for a menu row: the block below writes the menu record first and copies
  // the row from it, so that both agree.
  ownTasks->delElement(found, false);
  // The last task turns its record back into the login's menu record, so the login stays
  // registered; another task gives its record up.
  if (*lastRow) {
    rec->letter("MULT_SINGLE_EXCL", ' ');
    rec->letter("READ_WRITE", ' ');
    rec->letter("FAST_MODE", 0);
    rec->int32("TASK_ID", 0);
    rec->text("TASK_DESCRIPTION", getTaskDesc(0).substr(0, 65));
    for (const char* f : TaskRecObj::kSystemFields) rec->letter(f, 0);
    file.writeRec(ending.recordNumber);
    ownTasks->copyElement(file.currentRow());
  } else {
    file.resetRecord(ending.recordNumber);
  }
  return 0;
}

void TaskTracking::resetUserByLogin(int32_t login, bool) {
  VR_TRACE("TaskTracking::resetUserByLogin");
  // With the error handler running during a lock wait, the lock is not asked for again.
  if (errorHandlerActive && lockWaitFlag) return;
  // A task file moved away at the end of the run holds no login any more:
  // opening it here would leave a new, empty one behind.
  if (!vrFileExists(kTaskFileName)) return;
  TaskFileObj file;
  TaskGlobalLock lock;
  if (!file.usable()) return;
  const int count = file.recordCount();
  for (int n = 1; n <= count; ++n) {
    file.readRec(n);
    if (errorHandlerActive && file.currentRecord() == 0) break;
    // A login can have a record for each running task, so the loop goes on after a match.
    if (!file.isActive() || file.rec()->int32("LOGIN_NUM") != login) continue;
    // Needs the row as it stood, so it comes before initializeRecord.
    unblockCtreeFiles(file.currentRow());
    file.rec()->initializeRecord();
    file.writeRec(n);
  }
}

// ---- queries ------------------------------------------------------------------

bool TaskTracking::isTaskActive(int32_t taskId) {
  return ownTasks != nullptr && ownTasks->isUserTaskActive(taskUserNumber, taskId);
}

bool TaskTracking::isOtherTaskActive(int system, int32_t taskId, std::string* userName) {
  VR_TRACE("TaskTracking::isOtherTaskActive");
  if (userName == nullptr) return false;
  TaskFileObj file;
  TaskGlobalLock lock;
  if (!file.usable()) return false;
  const int count = file.recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!file.readRec(n) || !file.isActive() || file.isCounter()) continue;
    const int16_t sys = file.rec()->systemNo();
    // A different system or a different task is enough: asked for system 2 and task 50, a record
    // of system 2 at the menu, with task 0, gives true and its user's name.
    if (sys != system || file.rec()->int32("TASK_ID") != taskId) {
      *userName = file.rec()->text("USER_NAME");
      return true;
    }
  }
  return false;
}

bool TaskTracking::isCopyActive(const TaskTableElement* row) {
  // Looks in the file, not in ownTasks, and does not compare login numbers, so the same user
  // running the same task under another login counts. Outside a task start the answer is false.
  if (startingTask == nullptr || row == nullptr) return false;
  TaskFileObj file;
  if (!file.usable()) return false;
  const int count = file.recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!file.readRec(n) || !file.isActive()) continue;
    const TaskTableElement r = file.currentRow();
    if (r.userId == row->userId && r.system == row->system && r.taskId == row->taskId &&
        r.mode == row->mode && r.access == row->access &&
        std::memcmp(r.interSystem, row->interSystem, sizeof r.interSystem) == 0) {
      return true;
    }
  }
  return false;
}

int TaskTracking::getUserCount(int) { return 0; }

int TaskTracking::getUserIDCount(int system, const std::string& userId) {
  if (userId.empty()) return 0;
  TaskFileObj file;
  TaskGlobalLock lock;
  if (!file.usable()) return 0;
  int n = 0;
  const int count = file.recordCount();
  // Ids are compared by their first 8 characters, so ACCOUNTING and ACCOUNTI are the same. The
  // count is of records, not of logins as in the memory table.
  const std::string id = userId.substr(0, 8);
  for (int i = 1; i <= count; ++i) {
    if (!file.readRec(i)) continue;
    if (file.rec()->text("USER_ID").substr(0, 8) == id && file.rec()->systemNo() == system) ++n;
  }
  return n;
}

bool TaskTracking::isSysTaskActive(int system, int32_t taskId) {
  TaskFileObj file;
  if (!file.usable()) return false;
  const int count = file.recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!file.readRec(n) || !file.isActive()) continue;
    // Task 0 stands for any task, records at the menu included.
    if (file.rec()->systemNo() == system && (taskId == 0 || file.rec()->int32("TASK_ID") == taskId)) {
      return true;
    }
  }
  return false;
}

TaskTrackingServer* TaskTracking::getFilteredTaskTable(int system, bool otherUsers,
                                                       bool conflictsOnly, bool byLogin,
                                                       const TaskTableElement* filter) {
  VR_TRACE("TaskTracking::getFilteredTaskTable");
  const TaskTableElement none;
  if (filter == nullptr) filter = &none;
  auto* table = new TaskTrackingServer;
  TaskFileObj file;
  std::optional<TaskGlobalLock> lock;
  // Freeing dead records changes the file, so the lock is taken for a conflict list, where they
  // are freed, and not for a plain one.
  if (conflictsOnly) lock.emplace();
  // An unusable file gives an empty table, not null; the caller owns it either way.
  if (!file.usable()) return table;
  if (conflictsOnly) file.freeDeadRecords();
  const int count = file.recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!file.readRec(n) || !file.isActive() || file.isCounter()) continue;
    const TaskTableElement row = file.currentRow();
    if (filterTableRec(row, *filter, system, otherUsers, conflictsOnly, byLogin)) {
      table->copyElement(row);
    }
  }
  return table;
}

void TaskTracking::changeUserNameID(const TaskTableElement* row) {
  if (row == nullptr) return;
  TaskFileObj file;
  TaskGlobalLock lock;
  if (!file.usable()) return;
  const int count = file.recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!file.readRec(n) || !file.isActive()) continue;
    // The loop does not stop at a match: a login with several tasks has several records, and all
    // of them must bear the new names.
    if (file.rec()->systemNo() != row->system || file.rec()->int32("LOGIN_NUM") != row->login) continue;
    file.rec()->text("USER_ID", row->userId);
    file.rec()->text("USER_NAME", row->userName);
    if (file.rec()->hasComputerName()) file.rec()->text("COMPUTER_NAME", row->computerName);
    file.writeRec(n);
  }
}

}  // namespace vr
