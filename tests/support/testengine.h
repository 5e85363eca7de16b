// The database engine started the way the program starts it, for tests that
// work in a data folder of their own (the working folder): the application
// values the program records first, then the engine libraries of this build.
#pragma once

#include <stdlib.h>

#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "data/vrgenfile.h"
#include "support/testpaths.h"

namespace vr::test {

// The values the program records at start-up, and a fresh engine state.
inline void recordTestApplication() {
  AppState& app = appState();
  app.mainThreadId = std::this_thread::get_id();
  app.currentProductId = 20;
  app.currentUserId = "VRCONV15";
  app.allRecordAccess = 1;
  setDataFolderId("");
  setServerConfigWarningsPending(false);
  openCtreeFileCount() = 0;
  setCtWaitClock(nullptr, nullptr);
}

// Starts the engine (single-user unless asked) from this build's libraries.
inline void startTestEngine(bool multiUser = false) {
  recordTestApplication();
  ::setenv("VRX_ENGINE_DIR", VR_ENGINE_LIB_DIR, 1);
  initializeDatabase(multiUser, -1);
}

// Closes the engine and forgets the definitions read from files.
inline void stopTestEngine() {
  closeDatabase(true);
  GenericFileDefMap::instance().clearAll();
}

}  // namespace vr::test
