// VRCONV15: the Version 15 Conversion program.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "conversion/vrappstate.h"
#include "core/vrtrace.h"

int main(int argc, char** argv) {
  VR_TRACE("main");
  vr::AppState& app = vr::appState();
  app.mainThreadId = std::this_thread::get_id();
  app.currentProductId = 20;
  app.currentUserId = "VRCONV15";
  app.allRecordAccess = 1;
  if (argc > 1) {
    std::error_code ec;
    std::filesystem::current_path(argv[1], ec);
    if (ec) {
      std::fprintf(stderr, "VRCONV15: cannot open the data folder %s: %s\n", argv[1], ec.message().c_str());
      return 1;
    }
  }
  app.initialWorkingDirectory = std::filesystem::current_path().string();
  std::printf("VRCONV15: initialised in %s\n", app.initialWorkingDirectory.c_str());
  return 0;
}
