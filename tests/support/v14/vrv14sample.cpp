// vrv14sample <folder> [seed]: writes a sample version-14 data folder (a
// stand-alone installation as the version-14 programs left it) for trying
// the conversion by hand. Refuses a non-empty folder it did not make.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "data/vrctinit.h"
#include "data/vrfiledef.h"
#include "support/v14/v14data.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14sysconfig.h"

namespace {

// The demonstration file's layout: a few fields of several types and an
// index by client.
class DemoLayout : public vr::FileDefObj {
 public:
  DemoLayout() { setHdrFlag(vr::HDR_EXTENDED, true); }
  void addFieldsIndexes() override {
    add("Client_ID", vr::FT_ALPHA, 13);
    add("Name", vr::FT_ALPHA, 41);
    add("Amount", vr::FT_MONEY, 0);
    add("Entry_Date", vr::FT_DATE, 0);
    add("Entry_Time", vr::FT_TIME, 0);
    add("Hours", vr::FT_SHORT, 0);
    add("Billed", vr::FT_BOOLEAN, 0);
    add("Notes", vr::FT_MEMO, 8000);
    addNewIndex(1, "Client");
    addNewIndexSegment("Client_ID", 0, 0);
    addNewIndexSegment(vr::kEntryOrder, 0, 0);
  }

 private:
  void add(const char* name, int32_t type, int32_t length) {
    vr::FldDefObj f;
    f.name = name;
    f.type = type;
    f.length = length;
    addNewField(f, -1, 0);
  }
};

struct NamedVersion {
  const char* name;
  const char* id;
};

void writeSample(const vr::v14::Folder& folder) {
  using namespace vr::v14;
  // The products' configuration files with their version-14 ids.
  const NamedVersion configs[] = {
      {"axcustom.dat", "ARDX14"}, {"p8config.dat", "OLDPVX14"}, {"f6config.dat", "OLDFDX14"}};
  for (const NamedVersion& c : configs) writeConfigFile(folder, c.name, c.id);
  // The version-15 programs the installation put in place, and the old
  // main programs.
  for (const char* name : {"SCNEW.EXE", "XBNEW.EXE", "GLNEW.EXE", "APNEW.EXE", "TANEW.EXE", "VLNEW.EXE"})
    writeProgramFile(folder, name, 15, 1);
  for (const char* name : {"scmain.exe", "xbmain.exe", "glmain.exe", "apmain.exe", "trmain.exe", "vlmain.exe"})
    writeProgramFile(folder, name, 14, 0);
  writeFile(folder, "vrerror.log", errorLogText(seededErrorLog(folder.seed(), 12)));
  for (int code : registeredProducts()) writeProduct(folder, code);

  DemoLayout layout;
  CtFileRecipe demo;
  demo.name = "V14DEMO";
  demo.layout = &layout;
  demo.defForm = DefForm::Unstamped;
  demo.records = 200;
  demo.seed = 1;
  writeCtFile(folder, demo);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <folder> [seed]\n", argv[0]);
    return 2;
  }
  const uint32_t seed = argc == 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 14;
  try {
    vr::v14::registerSysConfigWriter();
    vr::v14::registerLedgerWriter();
    const vr::v14::Folder folder = vr::v14::Folder::make(argv[1], seed);
    // A stand-alone installation: no database server is expected.
    vr::v14::writeFile(folder, "vrsrvr.kld", "");
    vr::AppState& app = vr::appState();
    app.mainThreadId = std::this_thread::get_id();
    app.currentProductId = 20;
    app.currentUserId = "VRCONV15";
    vr::setServerConfigWarningsPending(false);
    // The engine starts in the data folder, as the programs do.
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(folder.path());
    vr::initializeDatabase(false, -1);
    std::filesystem::current_path(previous);
    if (!vr::databaseInitialised()) {
      std::fprintf(stderr, "vrv14sample: the database engine did not start\n");
      return 1;
    }
    writeSample(folder);
    if (!vr::closeDatabase(true)) {
      std::fprintf(stderr, "vrv14sample: the database engine did not close\n");
      return 1;
    }
    std::printf("version-14 sample folder written: %s (seed %u)\n", folder.path().c_str(), seed);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vrv14sample: %s\n", e.what());
    return 1;
  }
}
