/*
 * Assembles a whole version-14 folder and supplies the shared main routine of the sample programs.
 * sampleProgramMain makes the folder, prepares the application state, starts the database engine,
 * runs the caller's write function and closes the engine before it reports success.
 * writeConversionSample is one such body: it writes the task file, the System Configuration files,
 * programs and leftovers, then the data of the chosen products. writeFolderOddments comes after
 * the product data because it replaces or removes some of the files at the products' names.
 */
#include "support/v14/v14sample.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

#include "conversion/vrconvstatus.h"
#include "core/vrappstate.h"
#include "data/vrctinit.h"
#include "support/v14/v14data.h"
#include "support/v14/v14sysconfig.h"

namespace vr::v14 {

const std::vector<std::string>& sampleObsoleteFiles() {
  static const std::vector<std::string> names = {"vrwork.tmp", "vrhelp.gid", "vrsetup.old", "RESTART.BAT"};
  return names;
}

void writeV14TaskFile(const Folder& folder) {
  constexpr size_t kRecLen = 126;
  // Version-14 offsets: no COMPUTER_NAME, so every field after USER_NAME
  // lies 31 bytes before its version-15 offset.
  constexpr size_t kUserName = 12, kTaskId = 109, kMode = 113, kAccess = 114, kLogin = 122;
  // Stores the low byte first whatever the host's byte order, so 0x0136 becomes 36 01 00 00. The
  // last field, at 122, ends exactly at the record's 126 bytes.
  const auto put32 = [](std::string& rec, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // A freed slot is NUL except for blanks in mode and access. The counter record starts as a copy,
  // so it carries the same two blanks.
  std::string blank(kRecLen, '\0');
  blank[kMode] = ' ';
  blank[kAccess] = ' ';
  std::string counter = blank;
  counter[0] = '\xFF';  // SYSTEM_NO -1
  counter[1] = '\xFF';
  counter[2] = 1;  // ACTIVE_SW
  const std::string name = "Login Count";
  // The eleven letters replace eleven NULs, which keeps the record at 126 bytes and the later
  // offsets valid.
  counter.replace(kUserName, name.size(), name);
  // The result lies between 40 and 239; seed 14 gives 54.
  put32(counter, kTaskId, 40 + folder.seed() % 200);  // the last login number issued
  put32(counter, kLogin, 0xFFFFFFFFu);
  // The counter first, then the freed slots of the logins that ran at once.
  writeFile(folder, "vrtask.dat", counter + blank + blank + blank);
}

const std::vector<ProductPrograms>& productPrograms() {
  static const std::vector<ProductPrograms> programs = {{PROD_LEDGER, "glmain.exe", "GLNEW.EXE"},
                                                        {PROD_PAYABLES, "apmain.exe", "APNEW.EXE"},
                                                        {PROD_TRUST, "trmain.exe", "TANEW.EXE"},
                                                        {PROD_CASEMGMT, "vlmain.exe", "VLNEW.EXE"},
                                                        {PROD_BILLING, "xbmain.exe", "XBNEW.EXE"}};
  return programs;
}

// Takes whatever has been registered so far, so the register functions have to be called first.
void writeConversionSample(const Folder& folder) { writeConversionSample(folder, registeredProducts()); }

void writeConversionSample(const Folder& folder, const std::vector<int>& products) {
  writeV14TaskFile(folder);
  writeSysConfigFiles(folder);
  writeFile(folder, "vrerror.log", errorLogText(seededErrorLog(folder.seed(), 12)));
  writeProgramFile(folder, "scmain.exe", 14, 0);
  writeProgramFile(folder, "SCNEW.EXE", 15, 1);
  for (const std::string& name : sampleObsoleteFiles()) writeFile(folder, name, "obsolete\r\n");
  for (int code : products) {
    // Code 0 is System Configuration, whose files were already written above; without the test a
    // list that includes it would write them twice.
    if (code != 0) writeProduct(folder, code);
  }
}


void writeFolderOddments(const Folder& folder) {
  namespace fs = std::filesystem;
  // Verification journals: never opened by the conversion, only set aside.
  writeFile(folder, "axcstver.dat", std::string(3000, '\x5a'));
  // Removing a file that does not exist returns false and does not throw, so this also works when
  // no product wrote the index.
  fs::remove(folder.file("axcstver.idx"));
  writeFile(folder, "axfeever.dat", std::string(120, '\x11'));
  writeFile(folder, "axfeever.idx", std::string(2, '\0'));
  writeFile(folder, "p8verif.dat", std::string(2000, '\x33'));
  fs::remove(folder.file("p8verif.idx"));
  // The client folder exists only when the ledger's data were written; a sample without the ledger
  // skips this journal.
  if (fs::is_directory(folder.file("GL\\ONE"))) {
    writeFile(folder, "GL\\ONE\\k5verif.dat", std::string(1500, '\x44'));
    fs::remove(folder.file("GL\\ONE\\k5verif.idx"));
  }
  // The firm's own files at names near the programs' own.
  writeFile(folder, "axclient copy.dat", "a copy the firm made by hand\r\n");
  writeFile(folder, "vruser.dat.bak", "an old copy of the user file\r\n");
  writeFile(folder, "axfee_15.txt", "notes on the fees of 2015\r\n");
  writeFile(folder, "k5mstr_14.doc", "notes on the accounts of 2014\r\n");
}

int sampleProgramMain(int argc, char** argv, uint32_t defaultSeed, const std::function<void(const Folder&)>& write) {
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <folder> [seed]\n", program.c_str());
    return 2;
  }
  // Text that is not a number gives seed 0 and no error, and "12abc" gives 12.
  const uint32_t seed = argc == 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : defaultSeed;
  try {
    const Folder folder = Folder::make(argv[1], seed);
    // A stand-alone installation: no database server is expected.
    writeFile(folder, "vrsrvr.kld", "");
    AppState& app = appState();
    // The calling thread is recorded as the main thread, so this routine has to run on the thread
    // that will use the engine.
    app.mainThreadId = std::this_thread::get_id();
    app.currentProductId = 20;
    app.currentUserId = "VRCONV15";
    setServerConfigWarningsPending(false);
    // The engine starts in the data folder, as the programs do.
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(folder.path());
    initializeDatabase(false, -1);
    // Going back before anything else is written keeps a folder given as a relative path pointing
    // to the same place.
    std::filesystem::current_path(previous);
    // A failed start is found by asking for the state, as the start call's result is not used
    // here.
    if (!databaseInitialised()) {
      std::fprintf(stderr, "%s: the database engine did not start\n", program.c_str());
      return 1;
    }
    write(folder);
    // The success message waits for the close, so exit code 0 also means that the engine shut down
    // properly.
    if (!closeDatabase(true)) {
      std::fprintf(stderr, "%s: the database engine did not close\n", program.c_str());
      return 1;
    }
    std::printf("version-14 sample folder written: %s (seed %u)\n", folder.path().c_str(), seed);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    return 1;
  }
}

}  // namespace vr::v14
