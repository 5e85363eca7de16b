/*
 * Takes one login's tasks through registration, start, end and reset. startTask checks this
 * tracker's own counters, then addRecordToTable asks the table through the virtual addTableRec,
 * and after a success the counters, startedModes and the engine mode are brought in line; endTask
 * undoes the bookkeeping by the mode of the removed row. The table operations defined here answer
 * as if no director were connected. A result of 1 means that the activity table was reset, and
 * once wasReset is set, later starts and ends turn into a request to exit.
 */
#include "tasks/vrtaskclient.h"

#include <thread>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "data/vrtaskstate.h"
#include "tasks/vrblockfiles.h"
#include "tasks/vrtaskenv.h"
#include "tasks/vrtaskfile.h"

namespace vr {

VR_IMPLEMENT_DYNAMIC(TaskTrackingClient, BaseTaskTracking)

namespace {

constexpr const char* kNoConnection = "Missing connection to the director.";

void reportInternal(const std::string& text) {
  setErrorSourceFile("TASKTRACK");
  errorHandlerBase(2005, 2, text.c_str(), true);
}

void stopBox(const std::string& text) {
  MessageBoxRequest box;
  box.text = text;
  box.style = MB_ICONSTOP;
  ui().messageBox(box);
}

// The startTask nesting restores the request it replaced on every way out,
// so that the tracker never points at a request that has gone.
class StartingTaskScope {
 public:
  // Keeps a reference to the tracker's pointer and a copy of its present value. Starts nest when
  // showExclusiveList runs startTask inside startTask, so setting the pointer to null at the end
  // would lose the outer request.
  StartingTaskScope(const TaskRequest*& slot) : slot_(slot), saved_(slot) {}
  ~StartingTaskScope() { slot_ = saved_; }

 private:
  const TaskRequest*& slot_;
  const TaskRequest* saved_;
};

// Not owned; the destructor clears it so that an error report cannot reach a tracker that has
// gone.
TaskTrackingClient* hookedTracker = nullptr;

bool taskTableForReports(bool filtered, std::vector<ActiveTask>* rows) {
  if (hookedTracker == nullptr || rows == nullptr) return false;
  // Owns the filtered table, which belongs to the caller; the tracker's own table is reached
  // through the plain pointer and must not be deleted here.
  std::unique_ptr<TaskTrackingServer> own;
  TaskTrackingServer* table = nullptr;
  // Asking the director means a request with its wait box: only the main
  // thread (any thread while none is recorded) may do that; another thread
  // reports from the local table.
  const std::thread::id mainThread = appState().mainThreadId;
  const bool onMainThread = mainThread == std::thread::id() || mainThread == std::this_thread::get_id();
  if (filtered && onMainThread) {
    TaskTableElement filter;
    own.reset(hookedTracker->getFilteredTaskTable(0, true, false, false, &filter));
    table = own.get();
  } else {
    table = hookedTracker->ownTaskTable();
  }
  // No table gives false with rows untouched; otherwise the tasks are added behind what rows
  // already holds.
  if (table == nullptr) return false;
  for (const TaskTableElement* r = table->getNextRec(nullptr); r != nullptr; r = table->getNextRec(r)) {
    ActiveTask t;
    t.system = r->system;
    t.loginNumber = r->login;
    t.userId = r->userId;
    t.description = r->description;
    t.command = r->taskId;
    rows->push_back(t);
  }
  return true;
}

}  // namespace

void installTaskTableHook(TaskTrackingClient* tracker) {
  hookedTracker = tracker;
  errorHandlerHooks().taskTable = tracker != nullptr ? &taskTableForReports : nullptr;
}

TaskTrackingClient::TaskTrackingClient(int16_t system, TaskWindow owner,
                                       TaskTrackingChannelClient* ch)
    : channel(ch), systemNo(system), ownerWindow(owner) {
  setExclusiveTaskFlags(false, false, false);
}

// The hook goes first, so that an error during the reset does not list tasks from a tracker being
// destroyed. The reset runs while the login number and channel are still set. Virtual calls made
// from here reach this class's versions, so a derived tracker that needs its own resetUser has to
// call it in its own destructor.
TaskTrackingClient::~TaskTrackingClient() {
  if (hookedTracker == this) installTaskTableHook(nullptr);
  if (registered && !errorHandlerActive) resetUserByLogin(taskUserNumber, true);
  registered = false;
  channel = nullptr;
  ownerWindow = nullptr;
  startingTask = nullptr;
  delete ownTasks;
  ownTasks = nullptr;
}

// ---- the director's operations: no connection here ---------------------------

bool TaskTrackingClient::isCopyActive(const TaskTableElement*) { return false; }

bool TaskTrackingClient::isUserTaskActive(int32_t, int32_t) {
  VR_TRACE("TaskTrackingClient::isUserTaskActive");
  return false;
}

void TaskTrackingClient::setSystems(const uint8_t*) { VR_TRACE("TaskTrackingClient::setSystems"); }

// Answers -1, not 2, so taskRecordWritten treats it as a plain failure and does not ask about
// duplicate IDs.
int TaskTrackingClient::addNewUser(TaskTableElement* row, bool, int32_t, std::string* msg) {
  VR_TRACE("TaskTrackingClient::addNewUser");
  if (msg == nullptr) return -1;
  *msg = row == nullptr ? "User info not provided." : kNoConnection;
  return -1;
}

int TaskTrackingClient::updNewUser(TaskTableElement*, int32_t, bool, std::string* msg) {
  VR_TRACE("TaskTrackingClient::updNewUser");
  if (msg == nullptr) return -1;
  *msg = kNoConnection;
  return -1;
}

TaskTableElement TaskTrackingClient::resetUser(const TaskTableElement*, bool, bool) {
  VR_TRACE("TaskTrackingClient::resetUser");
  return TaskTableElement();
}

int TaskTrackingClient::addTableRec(const TaskTableElement*, bool, std::string* msg) {
  VR_TRACE("TaskTrackingClient::addTableRec");
  if (msg != nullptr) *msg = kNoConnection;
  return -1;
}

// Leaves row untouched and answers -1, which sends endTask to its own startedModes record.
int TaskTrackingClient::delTableRec(TaskTableElement*, bool, bool, bool*) {
  VR_TRACE("TaskTrackingClient::delTableRec");
  return -1;
}

int TaskTrackingClient::getUserCount(int) {
  VR_TRACE("TaskTrackingClient::getUserCount");
  return 0;
}

int TaskTrackingClient::getUserIDCount(int, const std::string&) {
  VR_TRACE("TaskTrackingClient::getUserIDCount");
  return -1;
}

bool TaskTrackingClient::isSysTaskActive(int, int32_t) {
  VR_TRACE("TaskTrackingClient::isSysTaskActive");
  return false;
}

// Null leaves fetchOwnTasks without a table, so code that reads ownTasks has to allow for null.
TaskTrackingServer* TaskTrackingClient::getFilteredTaskTable(int, bool, bool, bool,
                                                             const TaskTableElement*) {
  VR_TRACE("TaskTrackingClient::getFilteredTaskTable");
  return nullptr;
}

void TaskTrackingClient::changeUserNameID(const TaskTableElement*) {
  VR_TRACE("TaskTrackingClient::changeUserNameID");
}

bool TaskTrackingClient::isTaskActive(int32_t taskId) {
  return isUserTaskActive(taskUserNumber, taskId);
}

bool TaskTrackingClient::isOtherTaskActive(int, int32_t, std::string*) { return false; }

// ---- start and end -----------------------------------------------------------

int TaskTrackingClient::refuse(int result, const char* text, bool quiet, TaskWindow,
                               std::string* messageOut) {
  // The text goes to messageOut even when quiet holds back the box.
  if (!quiet) stopBox(text);
  if (messageOut != nullptr) *messageOut = text;
  return result;
}

// Gives 0 when the task has started, 1 after a reset, 2 or 3 when this tracker's own state refuses
// it, and otherwise the code that came from the table.
int TaskTrackingClient::startTask(const TaskRequest* request, bool quiet, TaskWindow owner,
                                  bool force, std::string* messageOut) {
  const std::string frame =
      "TaskTrackingClient::startTask" +
      (request != nullptr ? fmtTaskStr(request->taskId, getTaskDesc(request->taskId).c_str())
                          : std::string());
  TraceFrame trace(frame.c_str());
  StartingTaskScope scope(startingTask);
  if (request == nullptr) {
    printResetToLog();
    return 1;
  }
  if (wasReset) {
    exitOnImproperReset();
    return 1;
  }
  // showExclusiveList passes force to get its two starts through; unforced starts are turned away
  // until the list is closed.
  if (waitingAtConflictList && !force) {
    return refuse(2, "This task cannot be started while waiting at the Conflicting Activities List.",
                  quiet, owner, messageOut);
  }
  if (owner == nullptr) owner = taskListUi().mainWindow();
  startingTask = request;
  const char mode = request->mode;
  if (isLockoutMode(mode)) {
    if (lockoutActive) {
      return refuse(2, "This task cannot be started while a lock out task is active.", quiet, owner,
                    messageOut);
    }
  } else {
    if (exclusiveActive) {
      return refuse(2, "This task cannot be started because an exclusive task is active.", quiet,
                    owner, messageOut);
    }
    // Fast mode 'F' is in neither count, so it does not hold back an exclusive task.
    if (isExclusiveMode(mode) && (multipleCount > 0 || singleCount > 0)) {
      return refuse(3, "This task cannot be started while other tasks are active.", quiet, owner,
                    messageOut);
    }
  }
  bool listShown = false;
  const int result = addRecordToTable(request, quiet, owner, messageOut, &listShown);
  // The list path has already run a complete nested startTask for this request, counters and
  // engine switch included. Going on would count the task twice.
  if (listShown) return result;
  if (result == 1 || wasReset) {
    exitOnImproperReset();
    return 1;
  }
  if (result == 0) {
    // Fast mode is a setting rather than a running task: it marks the rows built later and gets no
    // counter, no startedModes entry and no engine switch.
    if (mode == 'F') {
      fastMode = true;
      return 0;
    }
    if (isExclusiveMode(mode)) {
      exclusiveActive = true;
      setExclusiveTaskFlags(true, isExclusiveLikeMode(mode), mode == 'O');
    } else if (mode == 'S') {
      ++singleCount;
    } else if (mode == 'M') {
      ++multipleCount;
    } else if (isLockoutMode(mode)) {
      lockoutActive = true;
    } else {
      reportInternal(std::string("startTask: mode letter '") + mode + "'");
    }
    startedModes.emplace_back(request->taskId, mode);
    const TaskTableElement row(*request, std::string(), systemNo, taskUserNumber, currentUserId(),
                               currentUserName(), fastMode);
    switchDll(row, isClientServer(), false);
  }
  return result;
}

void TaskTrackingClient::endTask(int32_t taskId, bool, char mode) {
  const std::string frame =
      "TaskTrackingClient::endTask" + fmtTaskStr(taskId, getTaskDesc(taskId).c_str());
  TraceFrame trace(frame.c_str());
  if (wasReset) {
    exitOnImproperReset();
    return;
  }
  TaskRequest removed;
  removed.mode = 0;
  removed.access = 0;
  bool lastRow = false;
  const int result = delRecordInTable(&removed, &lastRow, taskId, mode);
  if (result == 1 || wasReset) {
    exitOnImproperReset();
    return;
  }
  // The row this end removed, else (the table could not say: a lost
  // connection) the newest task of that id (any id for 0) this tracker
  // started, so that the bookkeeping never keeps a task that has ended.
  char endedMode = removed.mode;
  // Searches from the newest start backwards. When the table gave the removed row, its mode has to
  // match; otherwise the mode argument is used, and 0 accepts any mode. If task 500 was started as
  // 'K' and then as 'E', ending 500 with mode 'K' skips the newer 'E' entry.
  auto started = startedModes.end();
  for (auto it = startedModes.rbegin(); it != startedModes.rend(); ++it) {
    const bool idMatches = taskId <= 0 || it->first == taskId;
    const bool modeMatches = result == 0 ? it->second == removed.mode : mode == 0 || it->second == mode;
    if (idMatches && modeMatches) {
      // A reverse iterator's base() lies one element further on, so it is moved a step before the
      // conversion: with three entries and a match on the last, the result is the entry at index
      // 2, which erase can take.
      started = std::next(it).base();
      break;
    }
  }
  if (result != 0) {
    // With neither a table row nor a record of the start, it is not known which counter the task
    // belongs to, so none is changed.
    if (started == startedModes.end()) return;
    endedMode = started->second;
  }
  if (started != startedModes.end()) startedModes.erase(started);
  switch (endedMode) {
    case 'M': --multipleCount; break;
    case 'L':
    case 'K': lockoutActive = false; break;
    case 'S': --singleCount; break;
    default:
      if (!isExclusiveMode(endedMode)) {
        reportInternal(std::string("endTask: mode letter '") + endedMode + "'");
      }
      exclusiveActive = false;
      setExclusiveTaskFlags(false, false, false);
      break;
  }
}

// Takes a lock-out under the wanted task's id, shows the list of conflicting activities while the
// lock-out holds off new tasks, tries the wanted task and then releases the lock-out. The result
// is that of the wanted task's start.
int TaskTrackingClient::showExclusiveList(const TaskRequest* request, TaskWindow owner) {
  VR_TRACE("TaskTrackingClient::showExclusiveList");
  if (request == nullptr) {
    printResetToLog();
    return 1;
  }
  // Must be set before the first start below: it turns away unforced starts while the list is
  // open, and stops addRecordToTable from opening a second list when the wanted task is refused
  // again.
  waitingAtConflictList = true;
  const TaskRequest task = *request;
  TaskRequest lockout = *request;
  lockout.access = 'R';
  // A super-exclusive request becomes an 'L' without system letters; another request becomes a 'K'
  // that keeps its letters, because a 'K' is compared system by system.
  if (request->mode == 'O') {
    lockout.mode = 'L';
    for (char& c : lockout.interSystem) c = 0;
  } else {
    lockout.mode = 'K';
  }
  bool lockoutStarted = false;
  // Stays IDOK when the lock-out is refused, so the wanted start below is not quiet and its
  // refusal is shown.
  int listResult = IDOK;
  if (startTask(&lockout, true, owner, true, nullptr) == 0) {
    lockoutStarted = true;
    const TaskRequest* saved = startingTask;
    // Makes getStartingTask give the wanted task while the list is open. task is a local, so the
    // former pointer has to be put back before returning.
    startingTask = &task;
    listResult = taskListUi().showConflictList(this, task, getCurrentProductId(), true, nullptr);
    startingTask = saved;
  }
  std::string message;
  // Tried whatever the answer was; Cancel just makes the start quiet.
  const int result = startTask(&task, listResult == IDCANCEL, owner, true, &message);
  // Released after the wanted start, so that no gap is left in which another user could start a
  // task. The mode is passed because both tasks have the same id, and after a successful start the
  // lock-out is not the newest record.
  if (lockoutStarted) endTask(lockout.taskId, true, lockout.mode);
  waitingAtConflictList = false;
  return result;
}

// ---- resets ------------------------------------------------------------------------

void TaskTrackingClient::printResetToLog() {
  VR_TRACE("TaskTrackingClient::printResetToLog");
  if (wasReset) return;
  wasReset = true;
  if (ownTasks == nullptr) return;
  std::string lines;
  const std::string code = getCurrentProductCode();
  const std::string computer = taskComputerName();
  for (const TaskTableElement* r = ownTasks->getNextRec(nullptr); r != nullptr;
       r = ownTasks->getNextRec(r)) {
    lines += resetLogLine(code, currentUserId(), computer, getTaskDesc(r->taskId));
  }
  appendResetLog(lines);
  // The log lines came from this table's rows, so it is replaced after they are written. The empty
  // table that follows lists no tasks that the reset has ended.
  delete ownTasks;
  ownTasks = new TaskTrackingServer;
}

void TaskTrackingClient::exitOnImproperReset() {
  VR_TRACE("TaskTrackingClient::exitOnImproperReset");
  // The call that brings the counter to 0 shows the box and asks the window to close. One that
  // arrives while either is still running finds a higher count, steps it back and leaves, so the
  // boxes do not pile up.
  ++exitNesting;
  if (exitNesting == 0) {
    if (exitNoticeCount == 0) {
      ++exitNoticeCount;
      MessageBoxRequest box;
      box.kind = 3;
      box.text = "System activity information has been reset.  You will have to exit the program.";
      box.style = MB_ICONSTOP;
      // The default button counts down from the start and presses itself
      // after 30 seconds, whether or not this process holds locks: the
      // program has to end either way.
      box.timeout = 0;
      box.timeoutMax = 30;
      box.alwaysCounting = true;
      ui().messageBox(box);
    }
    if (ownerWindow != nullptr) taskListUi().requestClose(ownerWindow);
  }
  --exitNesting;
}

// ---- registration, rows and resets over the task-table slots ----------------------

TaskTableElement TaskTrackingClient::loginRow() const {
  TaskTableElement row;
  row.system = systemNo;
  row.userId = currentUserId();
  row.userName = currentUserName();
  row.computerName = taskComputerName();
  // Without a user ID and name the computer stands in: the ID becomes "COMPUTER" and the name the
  // first 30 characters of the computer name. If either is filled in, the row stays as it is.
  if (row.userId.empty() && row.userName.empty() && !row.computerName.empty()) {
    row.userId = std::string("COMPUTER").substr(0, 8);
    row.userName = row.computerName.substr(0, 30);
  }
  return row;
}

void TaskTrackingClient::fetchOwnTasks() {
  VR_TRACE("TaskTrackingClient::fetchOwnTasks");
  // The old table goes with its rows, so pointers got from it must not be kept across a start or
  // an end.
  delete ownTasks;
  ownTasks = nullptr;
  TaskTableElement row;
  row.login = taskUserNumber;
  ownTasks = getFilteredTaskTable(systemNo, false, false, true, &row);
}

// Registers the login: access check, system list, then the row itself. The login number comes back
// in row.login and is taken over after a success; fetchOwnTasks filters by that number and so has
// to come after it.
bool TaskTrackingClient::taskRecordWritten() {
  VR_TRACE("TaskTrackingClient::taskRecordWritten");
  if (!checkUserAccess()) return false;
  initSystemList();
  TaskTableElement row = loginRow();
  std::string message;
  int result = addNewUser(&row, false, 0, &message);
  if (result == 2) {
    bool abandon = false;
    result = handleDupUser(&row, ownerWindow, &abandon, &message, true);
    if (abandon) return false;
  }
  if (result != 0) {
    if (ownerWindow != nullptr) stopBox(message);
    return false;
  }
  taskUserNumber = row.login;
  updateNodeName();
  fetchOwnTasks();
  return true;
}

// Updates a login that already has its number. On a duplicate ID (result 2) the user is asked,
// unless acceptDuplicate is set, and the update is repeated with force. handleDupUser is called
// without retry because its retry goes through addNewUser, not updNewUser.
bool TaskTrackingClient::loginTaskCheck(bool acceptDuplicate) {
  VR_TRACE("TaskTrackingClient::loginTaskCheck");
  TaskTableElement row = loginRow();
  row.login = taskUserNumber;
  std::string message;
  int result = updNewUser(&row, 0, false, &message);
  if (result == 2) {
    if (!acceptDuplicate) {
      bool abandon = false;
      handleDupUser(&row, ownerWindow, &abandon, &message, false);
      if (abandon) return false;
    }
    result = updNewUser(&row, 0, true, &message);
  }
  if (result == 0) {
    fetchOwnTasks();
    return true;
  }
  stopBox(message);
  return false;
}

int TaskTrackingClient::handleDupUser(TaskTableElement* row, TaskWindow owner, bool* abandon,
                                      std::string* message, bool retry) {
  VR_TRACE("TaskTrackingClient::handleDupUser");
  bool gaveUp = false;
  if (owner != nullptr) {
    MessageBoxRequest box;
    box.text =
        "Duplicate User IDs were found.  It is strongly recommended that each user log on with a "
        "unique User ID.\n\nWould you like to reset the User ID?\n\nNote:  Resetting other active "
        "users may cause Fatal Errors to occur during program execution.";
    box.caption = "Logon";
    box.style = 0x2233;
    const int answer = ui().messageBox(box);
    // Yes opens the user list and then goes on, No goes on at once, and Cancel gives up.
    if (answer == IDYES) taskListUi().showActiveUserList(-1, owner);
    else if (answer == IDCANCEL) gaveUp = true;
  }
  if (abandon != nullptr) *abandon = gaveUp;
  if (!retry) return 0;
  if (gaveUp) return 2;
  // No owner: nobody to ask, the login is registered with force at once.
  return addNewUser(row, true, 0, message);
}

int TaskTrackingClient::addRecordToTable(const TaskRequest* request, bool quiet, TaskWindow owner,
                                         std::string* messageOut, bool* listShown) {
  VR_TRACE("TaskTrackingClient::addRecordToTable");
  if (request == nullptr || listShown == nullptr) {
    printResetToLog();
    return 1;
  }
  const TaskTableElement row(*request, getTaskDesc(request->taskId), systemNo, taskUserNumber,
                             currentUserId(), currentUserName(), fastMode);
  std::string message;
  int result = addTableRec(&row, false, &message);
  if (messageOut != nullptr) *messageOut = message;
  if (result == 1) {
    printResetToLog();
    return 1;
  }
  // A quiet refusal leaves its text in messageOut and shows nothing. Otherwise an 'E' or 'O' task
  // gets the conflict list, whose nested start replaces this result, and other modes get a box.
  if (!quiet && result != 0) {
    if (!waitingAtConflictList && (request->mode == 'E' || request->mode == 'O')) {
      *listShown = true;
      result = showExclusiveList(request, owner);
    } else {
      stopBox(message);
    }
  }
  if (result == 0) fetchOwnTasks();
  return result;
}

// Works in two calls to delTableRec: a look-only one, then the removal with this process's
// connection number. The number is set after the look, so that nothing the look writes to row can
// replace it. The final row values go back through request, where endTask reads the mode.
int TaskTrackingClient::delRecordInTable(TaskRequest* request, bool* lastRow, int32_t taskId,
                                         char mode) {
  VR_TRACE("TaskTrackingClient::delRecordInTable");
  if (request == nullptr || lastRow == nullptr) {
    printResetToLog();
    return 1;
  }
  TaskTableElement row(*request, std::string(), systemNo, taskUserNumber, currentUserId(),
                       currentUserName(), fastMode);
  row.taskId = taskId;
  row.mode = mode;
  delTableRec(&row, false, true, lastRow);
  row.serverConnection = getMyServerConnection(false);
  const int result = delTableRec(&row, false, false, lastRow);
  if (result == 1) {
    printResetToLog();
    return 1;
  }
  request->taskId = row.taskId;
  request->mode = row.mode;
  request->access = row.access;
  for (int i = 0; i < 6; ++i) request->interSystem[i] = row.interSystem[i];
  fetchOwnTasks();
  return result;
}

// Looks first and resets last: the look-only call gives the row whose files are unblocked and
// whose server connection is ended, and that has to be read before the real reset clears it.
void TaskTrackingClient::resetUserByLogin(int32_t login, bool force) {
  VR_TRACE("TaskTrackingClient::resetUserByLogin");
  TaskTableElement row;
  row.system = systemNo;
  row.login = login;
  row.userId = currentUserId();
  row.userName = currentUserName();
  row.computerName = taskComputerName();
  const TaskTableElement significant = resetUser(&row, true, force);
  unblockCtreeFiles(significant);
  killServerConnection(significant.serverConnection, login);
  resetUser(&row, false, force);
}

// ---- helpers ------------------------------------------------------------------------

TaskTableElement TaskTrackingClient::getStartingTask() const {
  if (startingTask == nullptr) return TaskTableElement();
  return TaskTableElement(*startingTask, getTaskDesc(startingTask->taskId), systemNo,
                          taskUserNumber, currentUserId(), currentUserName(), fastMode);
}

void TaskTrackingClient::initSystemList() {
  const uint8_t systems[7] = {1,
                              static_cast<uint8_t>(productInstalled(1)),
                              static_cast<uint8_t>(productInstalled(2)),
                              0,
                              static_cast<uint8_t>(productInstalled(4)),
                              static_cast<uint8_t>(productInstalled(5)),
                              static_cast<uint8_t>(productInstalled(6))};
  // Slot 7 of installed is not part of the list and keeps the constructor's value.
  for (int i = 0; i < 7; ++i) installed[i] = systems[i];
  setSystems(systems);
}

bool TaskTrackingClient::checkUserAccess() {
  VR_TRACE("TaskTrackingClient::checkUserAccess");
  if (systemNo == 26) reportInternal("checkUserAccess: system 26");
  // An empty user ID and systems 0, 18 and 20 pass without a look at the user's rights.
  if (currentUserId().empty() || systemNo == 0 || systemNo == 18 || systemNo == 20) return true;
  if (userHasAnySystemRights(systemNo)) return true;
  if (ownerWindow != nullptr) stopBox("User has no access rights to this system.  Access Denied.");
  return false;
}

void TaskTrackingClient::switchDll(const TaskTableElement& row, bool blockFiles, bool ending) {
  VR_TRACE("TaskTrackingClient::switchDll");
  if (isLockoutMode(row.mode)) return;
  // Without an open engine there is nothing to switch.
  if (!databaseInitialised()) return;
  // Other exclusive modes do not ask for the single-user engine. A start in another mode, or the
  // end of an 'E' or 'O' task, brings a single-user engine back to multi-user.
  const bool wantSingle = (row.mode == 'E' || row.mode == 'O') && !ending;
  const int current = engineMode();
  if (current == ENGINE_MULTI_USER && wantSingle) {
    // The default blocker does nothing unless the engine is open multi-user, so blocking comes
    // before the close here and unblocking after the reopening below. In the opposite order the
    // files would be passed over without a message.
    if (blockFiles) blockServerFileList(row, true);
    closeDatabase(false);
    initializeDatabase(false, -1);
  } else if (current == ENGINE_SINGLE_USER && !wantSingle) {
    closeDatabase(false);
    initializeDatabase(true, -1);
    if (blockFiles) blockServerFileList(row, false);
  }
}

void TaskTrackingClient::unblockCtreeFiles(const TaskTableElement& row) {
  if (row.mode == 'E' || row.mode == 'O') blockServerFileList(row, false);
}

}  // namespace vr
