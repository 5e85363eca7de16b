// mkv14sample <folder> [seed]: writes the sample version-14 data folder of
// the conversion program: a stand-alone installation of the products this
// build converts, as the version-14 programs left it, with the version-15
// programs the installer delivered. Refuses a non-empty folder it did not
// make.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "data/vrctinit.h"
#include "support/v14/v14data.h"
#include "support/v14/v14sample.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <folder> [seed]\n", argv[0]);
    return 2;
  }
  const uint32_t seed = argc == 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 15;
  try {
    const vr::v14::Folder folder = vr::v14::Folder::make(argv[1], seed);
    // A stand-alone installation: no database server is expected.
    vr::v14::writeFile(folder, "vrsrvr.kld", "");
    vr::AppState& app = vr::appState();
    app.mainThreadId = std::this_thread::get_id();
    app.currentProductId = 20;
    app.currentUserId = "VRCONV15";
    vr::setServerConfigWarningsPending(false);
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(folder.path());
    vr::initializeDatabase(false, -1);
    std::filesystem::current_path(previous);
    if (!vr::databaseInitialised()) {
      std::fprintf(stderr, "mkv14sample: the database engine did not start\n");
      return 1;
    }
    vr::v14::writeConversionSample(folder);
    if (!vr::closeDatabase(true)) {
      std::fprintf(stderr, "mkv14sample: the database engine did not close\n");
      return 1;
    }
    std::printf("version-14 sample folder written: %s (seed %u)\n", folder.path().c_str(), seed);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkv14sample: %s\n", e.what());
    return 1;
  }
}
