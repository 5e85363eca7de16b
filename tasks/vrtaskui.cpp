/*
 * Keeps one installed pointer; the getter falls back to the static headless object whenever it is
 * null.
 */
#include "tasks/vrtaskui.h"

namespace vr {

namespace {
TaskListUi headless;
TaskListUi* installed = nullptr;
}  // namespace

TaskListUi& taskListUi() { return installed != nullptr ? *installed : headless; }

TaskListUi* setTaskListUi(TaskListUi* service) {
  TaskListUi* previous = installed;
  installed = service;
  return previous;
}

}  // namespace vr
