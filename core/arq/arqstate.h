// Process-wide state of the archive engine, shared by its memory mode and
// its archive operations (internal to the engine: core/arq and backup/).
#pragma once

#include <cstdint>

#include "core/arq/arqengine.h"

namespace vr::arq {

struct EngineState {
  bool archiveOpen = false;   // also set in memory mode
  bool memoryMode = false;
  ArqCallback eventCallback = nullptr;
  ArqCallback existsCallback = nullptr;
};

EngineState& engineState();

// Raises an event through the installed callback; without one it returns 0.
int raiseEvent(ArqEntryInfo* entry, int event, int64_t value);

}  // namespace vr::arq
