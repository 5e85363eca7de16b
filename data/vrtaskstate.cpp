#include "data/vrtaskstate.h"

namespace vr {

namespace {
TaskTrackingClient* tracker = nullptr;
}

int32_t taskUserNumber = 0;
bool exclusiveTaskRunning = false;
bool exclusiveTaskKeepsLocking = false;
bool exclusiveTaskCoversInstallation = false;

TaskTrackingClient* getTaskTracking() { return tracker; }
void setTaskTracking(TaskTrackingClient* t) { tracker = t; }

}  // namespace vr
