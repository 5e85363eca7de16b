#include "data/vrtaskstate.h"

namespace vr {

namespace {
TaskTracking* tracker = nullptr;
}

int32_t taskUserNumber = 0;
bool exclusiveTaskRunning = false;
bool exclusiveTaskKeepsLocking = false;

TaskTracking* getTaskTracking() { return tracker; }
void setTaskTracking(TaskTracking* t) { tracker = t; }

}  // namespace vr
