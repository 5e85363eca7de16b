// What task tracking asks of the user interface beyond message boxes: the
// two task-list dialogs, the main window and the close request. The program
// installs the Qt dialogs beside its user-interface service; tests script
// them. Until one is installed the headless answers below hold: no dialog is
// shown, so nothing can wait on one.
//
// Main thread only.
#pragma once

#include "platform/vrui.h"
#include "tasks/vrtaskelem.h"

namespace vr {

class TaskTrackingClient;

// A window of the user interface, opaque here.
using TaskWindow = void*;

class TaskListUi {
 public:
  virtual ~TaskListUi() = default;
  // The Active User List (dialog 302) modally, where the user may reset
  // logins. Headless: not shown.
  virtual void showActiveUserList(int systemFilter, TaskWindow owner) {
    (void)systemFilter;
    (void)owner;
  }
  // The Conflicting Activities list for request, modally: IDCANCEL when it
  // was shown (the user cancelled, or the conflicts ended and it closed
  // itself), IDOK at once when nothing conflicts. Headless: IDOK, not shown,
  // so that the retried start reports its refusal in a message box.
  virtual int showConflictList(TaskTrackingClient* tracker, const TaskRequest& request, int system,
                               bool lockOut, TaskWindow parent) {
    (void)tracker;
    (void)request;
    (void)system;
    (void)lockOut;
    (void)parent;
    return IDOK;
  }
  // The main window of the calling thread, or null. Headless: null.
  virtual TaskWindow mainWindow() { return nullptr; }
  // Asks window to close (posts the close request). Headless: nothing.
  virtual void requestClose(TaskWindow window) { (void)window; }
};

// The installed service (the headless one until one is installed).
TaskListUi& taskListUi();
// Installs service (not owned; null restores the headless one); returns
// the previous one.
TaskListUi* setTaskListUi(TaskListUi* service);

}  // namespace vr
