// What the lower layers read of multi-user task tracking.
#pragma once

#include <cstdint>

namespace vr {

class TaskTracking;  // the tracker; built with task tracking

// The process's task tracker; null until the wizard creates one.
TaskTracking* getTaskTracking();
void setTaskTracking(TaskTracking* tracker);

// The task-tracking user number: 0 until this program's task record has
// been written.
extern int32_t taskUserNumber;

// Locking-mode flags set by the tracking client while an exclusive task runs.
extern bool exclusiveTaskRunning;
extern bool exclusiveTaskKeepsLocking;

}  // namespace vr
