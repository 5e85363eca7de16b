// What the lower layers read of multi-user task tracking. The tracker
// (tasks/) fills it in; the data layer only reads it.
#pragma once

#include <cstdint>

namespace vr {

class TaskTrackingClient;  // the tracker (tasks/vrtaskclient.h)

// The process's task tracker; null until the wizard creates one.
TaskTrackingClient* getTaskTracking();
void setTaskTracking(TaskTrackingClient* tracker);

// The login number of this program in the task table: 0 until the tracker
// has registered the login.
extern int32_t taskUserNumber;

// The exclusive-task flags the tracker sets while an exclusive task runs:
// one runs; it is bound to one login (mode 'P' or 'C': record locking and
// transactions stay in force); it covers the whole installation (mode 'O').
extern bool exclusiveTaskRunning;
extern bool exclusiveTaskKeepsLocking;
extern bool exclusiveTaskCoversInstallation;

}  // namespace vr
