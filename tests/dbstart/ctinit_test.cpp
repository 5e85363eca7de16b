// Engine start-up and close through the real engine libraries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/vrenv.h"
#include "core/vrtemppath.h"
#include "dbstart_fixture.h"
#include "platform/vrpath.h"
#include "platform/vrregistry.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

// Looks for the library in the process's own memory map, which shows what was really loaded, not
// what the program believes. The leading slash ties the match to the start of the file name, so
// another library ending in the same letters does not count.
bool libraryMapped(const std::string& fileName) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream s;
  s << maps.rdbuf();
  return s.str().find("/" + fileName) != std::string::npos;
}

// Calls the engine's initialisation once more: 502 proves the instance in
// use was initialised by the start-up.
int32_t initAgain() {
  // The arguments are zeroed first, so slots not set here do not carry stray values into the
  // engine.
  CtArgs a{};
  a.i[0] = 10;
  a.i[1] = 10;
  a.i[2] = 4;
  a.i[3] = 10;
  a.i[4] = 33;
  return ctGate(engine::FN_INIT, &a);
}

using DbStart = DbStartTest;

// Follows one engine through its whole life: temporary folder, start, the state it leaves in the
// program and the engine, close, and the calls that must still be harmless afterwards.
TEST_F(DbStart, SingleUserStartsTheSingleUserEngineAndCloses) {
  // An empty "vrsrvr.kld" keeps the missing server configuration from raising a warning box, as
  // the configuration cases below show. Many tests write it for that reason alone.
  writeFile("vrsrvr.kld", "");
  TempDir temp;
  ::setenv("vrxTemp", temp.str().c_str(), 1);
  // The variable is needed only while the path is worked out, and is removed at once because the
  // environment belongs to the whole process.
  setTempPath();
  ::unsetenv("vrxTemp");
  ASSERT_FALSE(tempPath().empty());
  // -1 leaves the sector count to the environment or the default; see startupSectors below.
  initializeDatabase(false, -1);

  EXPECT_TRUE(databaseInitialised());
  EXPECT_EQ(engineMode(), ENGINE_SINGLE_USER);
  EXPECT_EQ(engineLibraryName(), "ct827Sng.dll");
  EXPECT_EQ(singleUserLibraryName(), "ct827Sng.dll");
  EXPECT_EQ(multiUserLibraryName(), "ct827Mul.dll");
  EXPECT_FALSE(isClientServer());
  // The engine is named as a DLL in the program but loaded as a shared object: "ct827Sng.dll"
  // becomes "libct827Sng.so".
  EXPECT_TRUE(libraryMapped("libct827Sng.so"));
  ASSERT_NE(ctGlobals(), nullptr);
  EXPECT_EQ(initAgain(), engine::CT_INITED);
  // The engine's temporary folder is the program's.
  ASSERT_NE(ctGlobals()->tmpPath, nullptr);
  EXPECT_EQ(std::string(ctGlobals()->tmpPath), toNativePath(tempPath()));
  // A search backwards from position 0 can only match at the start, so this is a test for a
  // prefix. It is used the same way on error numbers and box texts.
  EXPECT_EQ(std::string(ctGlobals()->tmpPath).rfind(temp.str(), 0), 0u) << ctGlobals()->tmpPath;
  EXPECT_TRUE(ui_.boxes.empty());

  EXPECT_TRUE(closeDatabase(false));
  EXPECT_FALSE(databaseInitialised());
  EXPECT_EQ(engineMode(), ENGINE_NONE);
  EXPECT_EQ(engineLibraryName(), "");
  EXPECT_EQ(ctGlobals(), nullptr);
  CtArgs a{};
  // With the engine gone the gate answers with an error code of its own instead of calling into an
  // unloaded library.
  EXPECT_EQ(ctGate(engine::FN_FLUSH, &a), engine::CT_NOINST);
  // Closing again, quiet or not, is a no-op.
  EXPECT_TRUE(closeDatabase(true));
  EXPECT_TRUE(closeDatabase(false));
}

TEST_F(DbStart, MultiUserStartsTheMultiUserEngineAndSwitchesBack) {
  writeFile("vrsrvr.kld", "");
  initializeDatabase(true, -1);
  EXPECT_TRUE(databaseInitialised());
  EXPECT_EQ(engineMode(), ENGINE_MULTI_USER);
  EXPECT_EQ(engineLibraryName(), "ct827Mul.dll");
  EXPECT_TRUE(libraryMapped("libct827Mul.so"));
  EXPECT_EQ(initAgain(), engine::CT_INITED);

  // Switching engines is closing and starting again; starting while one is
  // open closes it first.
  initializeDatabase(false, 4);
  // The multi-user engine was still open at this start. The library name and the repeated
  // initialisation show that the new engine took its place and was itself initialised.
  EXPECT_EQ(engineMode(), ENGINE_SINGLE_USER);
  EXPECT_EQ(engineLibraryName(), "ct827Sng.dll");
  EXPECT_EQ(initAgain(), engine::CT_INITED);
  EXPECT_TRUE(closeDatabase(false));
  initializeDatabase(true, -1);
  EXPECT_EQ(engineMode(), ENGINE_MULTI_USER);
  EXPECT_TRUE(closeDatabase(false));
  EXPECT_TRUE(ui_.reports.empty());
}

// Shows the order of precedence: the argument, then the environment, then the default.
TEST_F(DbStart, BuffersAndSectorsFromDefaultsEnvironmentAndArgument) {
  EXPECT_EQ(startupBuffers(false), 180);
  EXPECT_EQ(startupBuffers(true), 3);
  EXPECT_EQ(startupSectors(-1), 64);
  EXPECT_EQ(startupSectors(4), 4);
  ::setenv("CTBufs", "40", 1);
  ::setenv("CTSects", "8", 1);
  EXPECT_EQ(startupBuffers(false), 40);
  // CTBufs changes the single-user count only; multi-user stays at 3.
  EXPECT_EQ(startupBuffers(true), 3);
  EXPECT_EQ(startupSectors(-1), 8);
  EXPECT_EQ(startupSectors(4), 4);  // the argument wins

  // The engine takes them.
  writeFile("vrsrvr.kld", "");
  // Starts with the 40 buffers from the environment and the argument's 4 sectors, so the engine
  // itself has to accept the combination.
  initializeDatabase(false, 4);
  ::unsetenv("CTBufs");
  ::unsetenv("CTSects");
  EXPECT_TRUE(databaseInitialised());
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(DbStart, ServerModeIsRefusedBecauseTheClientLibraryIsMissing) {
  writeFile("vrsrvr.cfg", "VRXSERVER\r\n10.1.2.3:7000\r\n");
  // The answer must be queued before the call that raises the report. IDIGNORE lets the program go
  // on, so the state after the failure can be examined.
  ui_.answerReport(IDIGNORE);
  initializeDatabase(true, -1);

  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber.rfind("2020-0-", 0), 0u) << ui_.reports[0].errorNumber;
  // The report has to name the library that failed to load and the source it was raised in.
  EXPECT_NE(ui_.reports[0].message.find("Unable to load File Handler DLL"), std::string::npos);
  EXPECT_NE(ui_.reports[0].message.find("DLL File Name: ct827ClT.dll"), std::string::npos);
  EXPECT_NE(ui_.reports[0].message.find(" in VRCTFILE."), std::string::npos) << ui_.reports[0].message;
  // Nothing is left open as if the start-up had worked.
  EXPECT_FALSE(databaseInitialised());
  EXPECT_EQ(engineMode(), ENGINE_NONE);
  EXPECT_EQ(engineLibraryName(), "");
  // The configuration was read before the load failed and stays in force: the server is still
  // named and the multi-user library is still the client one, though no engine is running.
  EXPECT_EQ(serverName(), "VRXSERVER");
  EXPECT_TRUE(isClientServer());
  EXPECT_TRUE(transactionMonitoring());
  EXPECT_EQ(multiUserLibraryName(), "ct827ClT.dll");
  EXPECT_FALSE(libraryMapped("libct827ClT.so"));
  EXPECT_TRUE(closeDatabase(false));

  // The same configuration single-user runs locally.
  initializeDatabase(false, -1);
  // The server matters only to a multi-user start. Single-user takes the local engine, and the
  // report count stays at 1.
  EXPECT_TRUE(databaseInitialised());
  EXPECT_EQ(engineMode(), ENGINE_SINGLE_USER);
  EXPECT_EQ(ui_.reports.size(), 1u);
}

TEST_F(DbStart, MissingEngineLibraryIsReportedAndNothingStarts) {
  // An existing but empty folder makes the load fail because the file is absent, not because the
  // path is wrong.
  TempDir empty;
  ::setenv("VRX_ENGINE_DIR", empty.str().c_str(), 1);
  writeFile("vrsrvr.kld", "");
  EXPECT_EQ(engineLibraryPath("ct827Sng.dll"), empty.str() + "/libct827Sng.so");
  // Two starts fail, one per mode, and each asks for its own answer.
  ui_.answerReport(IDIGNORE);
  ui_.answerReport(IDIGNORE);
  initializeDatabase(false, -1);
  initializeDatabase(true, -1);
  ASSERT_EQ(ui_.reports.size(), 2u);
  EXPECT_NE(ui_.reports[0].message.find("DLL File Name: ct827Sng.dll"), std::string::npos);
  EXPECT_NE(ui_.reports[1].message.find("DLL File Name: ct827Mul.dll"), std::string::npos);
  EXPECT_FALSE(databaseInitialised());
  EXPECT_EQ(ctGlobals(), nullptr);
}

TEST_F(DbStart, FailedLoadEndsTheProgramWhenTheUserEndsIt) {
  TempDir empty;
  ::setenv("VRX_ENGINE_DIR", empty.str().c_str(), 1);
  writeFile("vrsrvr.kld", "");
  // The statement runs in a child process, so the program may really end there. Exit code 1 can
  // only come from the failure path, since falling through ends with 0.
  EXPECT_EXIT(
      {
        ui_.answerReport(IDOK);
        initializeDatabase(false, -1);
        std::_Exit(0);  // reached only if the failure were passed off
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(DbStart, DefaultEngineFolderIsTheProgramsOwnFolder) {
  char exe[4096] = {};
  // readlink writes no closing zero. The buffer is cleared and one byte held back, so the path
  // ends properly even if it fills the space.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(engineLibraryFolder(), std::filesystem::path(exe).parent_path().string());
  EXPECT_EQ(engineLibraryPath("ct827Mul.dll"), engineLibraryFolder() + "/libct827Mul.so");
}

// A test child that runs as another user (runAsNobody and every child that
// becomes a user of its own) starts the engine where its libraries lie in a
// folder closed to that user, as the build folder of a checkout in a private
// folder is: the child used to fail to load them ("Unable to load File
// Handler DLL") and its test to fail wherever the checkout sat so.
TEST_F(DbStart, AChildOfAnotherUserStartsTheEngineFromAFolderClosedToIt) {
  // Changing to another user needs root, so elsewhere the test is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  TempDir closed;
  // 0700 leaves the folder to its owner alone, which is what shuts the child out.
  ASSERT_EQ(::chmod(closed.str().c_str(), 0700), 0);
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  // The libraries are copied from beside the test program, so the closed folder is the only
  // difference from a normal start.
  for (const char* lib : {"libct827Sng.so", "libct827Mul.so"})
    std::filesystem::copy_file(std::filesystem::path(exe).parent_path() / lib, closed.path() / lib);
  ::setenv("VRX_ENGINE_DIR", closed.str().c_str(), 1);
  writeFile("vrsrvr.kld", "");
  // The data folder is the child's to work in.
  ASSERT_EQ(::chmod(data_.str().c_str(), 0777), 0);
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    // The child cannot report test failures to the parent, so each step that goes wrong has its
    // own return value and 0 means the engine started and closed.
    const int failed = runAsNobody([&] {
      // Checks the premise first. If the child could read the library by its path, a good start
      // would prove nothing about a closed folder.
      if (::access((closed.str() + "/libct827Sng.so").c_str(), R_OK) == 0) return 10;  // not closed to it
      initializeDatabase(multiUser, -1);
      if (!ui_.reports.empty()) {
        std::fprintf(stderr, "  %s\n", ui_.reports[0].message.c_str());
        return 1;
      }
      // Separates a start that failed without a report from one that raised one.
      if (!databaseInitialised()) return 2;
      return closeDatabase(false) ? 0 : 3;
    });
    EXPECT_EQ(failed, 0) << "10: the folder was not closed to the child, 1: a report, 2: no engine";
  }
}

// ---- the server configuration file ------------------------------------------------

struct ConfigCase {
  // Also used as the suffix of the test's name, so it may hold letters and digits only and must
  // differ from case to case.
  const char* name;
  const char* cfg;       // null: no "vrsrvr.cfg"
  bool off;              // "vrsrvr.off" present
  bool kld;              // "vrsrvr.kld" present
  const char* box;       // beginning of the expected box text, null: none
  // The box's expected style: the exclamation mark for a missing file, the information sign for a
  // restore or an empty first line. Unused when no box is expected.
  uint32_t icon;
  const char* server;
  bool monitoring;
  // Whether the warnings are still due after the start. In these cases they stay due when a server
  // is named and are used up otherwise, even when "vrsrvr.kld" kept them quiet.
  bool pendingAfter;
};

// The first line names the server and the second the director, which switches transaction
// monitoring on unless it is blank or starts with a semicolon. The two are read independently: an
// empty first line still gives monitoring when the second is filled. "vrsrvr.off" wins over
// "vrsrvr.kld", further lines are ignored, and bare line feeds or a missing last line end are
// accepted.
const ConfigCase kConfigCases[] = {
    {"MissingWarns", nullptr, false, false, "Warning: VRSRVR.CFG not found.", MB_ICONEXCLAMATION, "",
     false, false},
    {"MissingWithKldIsQuiet", nullptr, false, true, nullptr, 0, "", false, false},
    {"MissingWithOffTellsOfRestore", nullptr, true, false,
     "The data you are currently using has been restored from a\nLumisave", MB_ICONINFORMATION, "",
     false, false},
    {"OffWinsOverKld", nullptr, true, true, "The data you are currently using", MB_ICONINFORMATION, "",
     false, false},
    {"EmptyFirstLineLacksInformation", "\r\n10.0.0.1:80\r\n", false, false,
     "The VRSRVR.CFG file does not contain the information needed", MB_ICONINFORMATION, "", true, false},
    {"ServerWithoutDirector", "SRV1\r\n", false, false, nullptr, 0, "SRV1", false, true},
    {"DirectorLineCommentedOut", "SRV1\r\n;10.0.0.1:80\r\n", false, false, nullptr, 0, "SRV1", false, true},
    {"DirectorLineBlank", "SRV1\r\n   \r\n", false, false, nullptr, 0, "SRV1", false, true},
    {"DirectorNamed", "SRV1\r\n10.0.0.1:80\r\nignored\r\n", false, false, nullptr, 0, "SRV1", true, true},
    {"LineFeedsOnly", "SRV2\n10.0.0.1:80", false, false, nullptr, 0, "SRV2", true, true},
};

// Lets GoogleTest print the case's name in messages; without it the structure would be shown as
// raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// Joins the engine fixture with a ConfigCase parameter, so each case gets a fixture object of its
// own.
class DbStartServerConfig : public DbStartTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(DbStartServerConfig, ReadsTheFileAndWarnsAsConfigured) {
  const ConfigCase& c = GetParam();
  // Null means no file at all, which differs from an empty one: only the first leads to the "not
  // found" warning.
  if (c.cfg != nullptr) writeFile("vrsrvr.cfg", c.cfg);
  if (c.off) writeFile("vrsrvr.off", "");
  if (c.kld) writeFile("vrsrvr.kld", "");
  // An answer is queued only where a box is expected.
  if (c.box != nullptr) ui_.answerBox(IDOK);

  initializeDatabase(false, -1);

  // The engine starts in each case, because a warning about the configuration does not stop a
  // single-user start.
  EXPECT_TRUE(databaseInitialised());
  if (c.box == nullptr) {
    EXPECT_TRUE(ui_.boxes.empty());
  } else {
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text.rfind(c.box, 0), 0u) << ui_.boxes[0].text;
    EXPECT_EQ(ui_.boxes[0].kind, 3);
    EXPECT_EQ(ui_.boxes[0].timeout, 5);
    EXPECT_EQ(ui_.boxes[0].style, c.icon);
  }
  EXPECT_EQ(serverName(), c.server);
  // A named server makes the program client/server even though this start was single-user; that
  // also decides which multi-user library would be loaded.
  EXPECT_EQ(isClientServer(), std::string(c.server) != "");
  EXPECT_EQ(transactionMonitoring(), c.monitoring);
  EXPECT_EQ(serverConfigWarningsPending(), c.pendingAfter);
  EXPECT_EQ(multiUserLibraryName(), isClientServer() ? "ct827ClT.dll" : "ct827Mul.dll");
  EXPECT_TRUE(closeDatabase(false));
}

// The cases are named by their own text instead of by index, so a failure points at the case.
INSTANTIATE_TEST_SUITE_P(Cases, DbStartServerConfig, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pending flag outlives a close, so restarting the engine does not repeat a warning the user
// has seen.
TEST_F(DbStart, ConfigurationWarningsAreShownOncePerProcess) {
  ui_.answerBox(IDOK);
  initializeDatabase(false, -1);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  closeDatabase(false);
  initializeDatabase(false, -1);  // no second warning
  EXPECT_EQ(ui_.boxes.size(), 1u);
  closeDatabase(false);

  // The missing-information box too is said once, naming the program and
  // what the file lacks.
  setServerConfigWarningsPending(true);
  writeFile("vrsrvr.cfg", "\r\n");
  ui_.answerBox(IDOK);
  initializeDatabase(false, -1);
  closeDatabase(false);
  initializeDatabase(false, -1);
  // Two starts with the empty line add one box: 1 + 1 = 2.
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[1].text,
            "The VRSRVR.CFG file does not contain the information needed for the Client/Server features of "
            "Version 15 Conversion: its first line, the name of the database server, is empty.\n\nIf this is "
            "not intentional, contact Technical Support for assistance.");
}

TEST_F(DbStart, RemoteEditionsDoNotReadTheServerConfiguration) {
  writeFile("vrsrvr.cfg", "SRV1\r\n10.0.0.1:80\r\n");
  // Product 7 must ignore the file although it names both a server and a director.
  appState().currentProductId = 7;
  initializeDatabase(false, -1);
  // The product is put back before the checks, since the application state is shared and later
  // code would otherwise run as product 7.
  appState().currentProductId = 20;
  EXPECT_EQ(serverName(), "");
  EXPECT_FALSE(transactionMonitoring());
  EXPECT_TRUE(ui_.boxes.empty());
}

// ---- the version check ---------------------------------------------------------------

TEST(DbStartEngineVersion, EveryPartIsComparedOnItsOwn) {
  struct Case {
    int32_t parts[4];
    bool accepted;
  } cases[] = {
      {{8, 27, 159, 24}, true},  {{8, 27, 159, 25}, true},   {{9, 28, 160, 24}, true},
      {{9, 0, 0, 0}, false},     {{8, 27, 159, 23}, false},  {{8, 26, 200, 30}, false},
      {{8, 27, 158, 99}, false}, {{7, 99, 999, 99}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engineVersionAccepted(c.parts), c.accepted)
        << c.parts[0] << "." << c.parts[1] << "." << c.parts[2] << "." << c.parts[3];
  }
}

TEST(DbStartServerVersion, DigitsAndTopMarkAreChecked) {
  // The top hex digit must be A and the other seven must be decimal digits: 0xA8027159 reads as 8,
  // 027, 159. Unlike the engine's version this is ordered as one number, so 0xA8100000 and
  // 0xA9000000 pass though their last digits are lower. 0xA802715A and 0xA90F0000 are refused for
  // a digit above 9.
  struct Case {
    uint32_t value;
    bool accepted;
  } cases[] = {
      {0xA8027159u, true},  {0xA8027160u, true},  {0xA8100000u, true},  {0xA9000000u, true},
      {0xA8027158u, false}, {0xA8026999u, false}, {0xA7999999u, false}, {0xB8027159u, false},
      {0x08027159u, false}, {0xA802715Au, false}, {0xA90F0000u, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serverVersionAccepted(c.value), c.accepted) << std::hex << c.value;
  }
}

// ---- the error handler's view of the engine ----------------------------------------

TEST_F(DbStart, EngineErrorNumbersReachTheErrorReport) {
  writeFile("vrsrvr.kld", "");
  // Started at 1, so the zeros expected after clearing must have been written by the call.
  int16_t u = 1, i = 1, s = 1;
  EXPECT_FALSE(dbEngineErrors(&u, &i, &s));  // no engine yet

  initializeDatabase(false, -1);
  ASSERT_TRUE(databaseInitialised());
  // Both hooks are called right after this, so a missing one has to stop the test here.
  ASSERT_NE(errorHandlerHooks().engineLibraryName, nullptr);
  ASSERT_NE(errorHandlerHooks().serverName, nullptr);
  EXPECT_EQ(errorHandlerHooks().engineLibraryName(), "ct827Sng.dll");
  EXPECT_EQ(errorHandlerHooks().serverName(), "");

  CtArgs a{};
  // No file 77 was opened, so closing it is a simple way to leave a known error in the engine.
  a.i[0] = 77;  // not open
  EXPECT_EQ(ctGate(engine::FN_CLOSE_PAIR, &a), engine::CT_FNOTOPEN);
  ASSERT_TRUE(dbEngineErrors(&u, &i, &s));
  EXPECT_EQ(u, engine::CT_FNOTOPEN);
  EXPECT_EQ(i, engine::CT_FNOTOPEN);

  ui_.answerReport(IDIGNORE);
  // The report names the source it came from, so this is set before the handler runs.
  setErrorSourceFile("VRCTFILE");
  errorHandlerBase(1330, 3, "", true);
  ASSERT_EQ(ui_.reports.size(), 1u);
  // The number is made of the two values passed in and then the engine's own error, 26, which was
  // still standing from the failed close.
  EXPECT_EQ(ui_.reports[0].errorNumber.rfind("1330-3-26-", 0), 0u) << ui_.reports[0].errorNumber;
  EXPECT_NE(ui_.reports[0].message.find("uerr:26   sysiocod:0"), std::string::npos)
      << ui_.reports[0].message;

  // Clearing changes only the numbers; the engine is still running, so the query succeeds and
  // gives zeros.
  clearCtErrs();
  ASSERT_TRUE(dbEngineErrors(&u, &i, &s));
  EXPECT_EQ(u, 0);
  EXPECT_EQ(i, 0);

  // The error handler closes the database through its hook.
  ASSERT_NE(dbHooks().closeDatabase, nullptr);
  // Closing through the hook must have the same effect as a direct close: the error query fails
  // again and the library name is empty.
  dbCloseDatabase(true);
  EXPECT_FALSE(databaseInitialised());
  EXPECT_FALSE(dbEngineErrors(&u, &i, &s));
  EXPECT_EQ(errorHandlerHooks().engineLibraryName(), "");
}

TEST_F(DbStart, ClosingWithFilesOpenIsReportedAndStillCloses) {
  writeFile("vrsrvr.kld", "");
  initializeDatabase(false, -1);
  // The function returns a reference to the program's count, so the test can pretend that two
  // files are open without opening any.
  openCtreeFileCount() = 2;
  ui_.answerReport(IDIGNORE);
  // The count leads to a report, yet the close goes through and returns true, so the engine is not
  // left loaded.
  EXPECT_TRUE(closeDatabase(false));
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber.rfind("2005-0", 0), 0u) << ui_.reports[0].errorNumber;
  EXPECT_FALSE(databaseInitialised());

  // Quiet (the error handler's own close) does not report.
  initializeDatabase(false, -1);
  EXPECT_TRUE(closeDatabase(true));
  EXPECT_EQ(ui_.reports.size(), 1u);
}

// ---- the server logon setting -----------------------------------------------------------

TEST_F(DbStart, ServerLogonComesFromTheSettingWithTheOldDefault) {
  // With no setting stored, both parts come from the built-in default.
  ServerLogon logon = serverLogon();
  EXPECT_EQ(logon.userId, "KORVU");
  EXPECT_EQ(logon.password, "KORVU");

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\VRX", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const char user[] = "ADMIN7";
  const char pass[] = "s3cret";
  // The size includes the closing zero, which a REG_SZ value is expected to carry.
  ASSERT_EQ(RegSetValueEx(key, "ServerLogonUserId", REG_SZ, reinterpret_cast<const uint8_t*>(user),
                          sizeof user),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "ServerLogonPassword", REG_SZ, reinterpret_cast<const uint8_t*>(pass),
                          sizeof pass),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Asked again after the values are stored, the function returns them, so the earlier default was
  // not kept from the first call.
  logon = serverLogon();
  EXPECT_EQ(logon.userId, "ADMIN7");
  EXPECT_EQ(logon.password, "s3cret");
}

// ---- server services without a server ------------------------------------------------------

TEST_F(DbStart, ServerServicesDoNothingWithoutAServer) {
  writeFile("vrsrvr.kld", "");
  initializeDatabase(true, -1);
  ASSERT_EQ(engineMode(), ENGINE_MULTI_USER);
  EXPECT_EQ(blockServerFile("vlclient.dat", true), 0);
  EXPECT_EQ(blockServerFile("", false), 0);
  // The caller provides the room, and the list must be at least this long.
  int16_t list[SERVER_CONNECTION_LIST_SIZE];
  EXPECT_FALSE(getServerConnectionList(list));
  ServerConnectionInfo info;
  EXPECT_FALSE(getServerConnectionInfo(3, &info));
  EXPECT_EQ(getMyServerConnection(true), 0);
  killServerConnection(5, 1);
  waitForQuietServer();  // returns at once
  flushAllCtreeFiles();
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_TRUE(ui_.boxes.empty());
}

// ---- positions and keys through the engine ----------------------------------------------

TEST_F(DbStart, PositionHelpersAnswerZeroWithTheEngineError) {
  writeFile("vrsrvr.kld", "");
  uint8_t key[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
  // Without an engine the same pointer comes back and the key is untouched, so callers can use the
  // result directly.
  EXPECT_EQ(ctTransformKey(1, key), key);  // no engine: unchanged
  EXPECT_EQ(key[0], 'a');
  initializeDatabase(false, -1);
  // No file 9 is open. Zero stands for "no position", and the reason is left in the engine's error
  // code.
  EXPECT_EQ(ctCurrentPosition(9), 0);
  EXPECT_NE(ctGlobals()->uerr_cod, 0);
  EXPECT_EQ(ctKeyPosition(9, key), 0);
  EXPECT_NE(ctGlobals()->uerr_cod, 0);
  // With an engine running, an unknown key number gives null, unlike the call before the start, so
  // the two situations can be told apart.
  EXPECT_EQ(ctTransformKey(99, key), nullptr);  // no such key number
  EXPECT_EQ(ctVtclose(), 0);
}

// ---- record-layer helpers -------------------------------------------------------------------

TEST(DbStartFldValMsg, SentencesTagsAndRanges) {
  // The first argument is the validation result and the second chooses the wording: -1 gives a
  // sentence, while tags such as 0 and 14 give a short text in capitals. Unknown results, 9 and -1
  // here, give an empty string.
  EXPECT_EQ(fldValMsg(0, -1, nullptr, nullptr), "Validation passed.");
  EXPECT_EQ(fldValMsg(8, 15, nullptr, nullptr), "Rovana can't update this field");
  EXPECT_EQ(fldValMsg(3, 14, nullptr, nullptr), "REQUIRED FIELD");
  // The short form leaves the limits out even when both are passed.
  EXPECT_EQ(fldValMsg(5, 0, "1", "9"), "OUT OF RANGE");
  EXPECT_EQ(fldValMsg(9, -1, nullptr, nullptr), "");
  EXPECT_EQ(fldValMsg(-1, 14, nullptr, nullptr), "");
  // A null limit means that no range is known, so no value is named. An empty limit means that
  // side is open, and the sentence speaks of the other side only: "" and "9" give "less than 9".
  EXPECT_EQ(fldValMsg(5, -1, nullptr, "9"), "Out of range.");
  EXPECT_EQ(fldValMsg(5, -1, "", "9"), "Out of range.  Value must be less than 9.");
  // Tag 20 has no short text for this result, so the full sentence is used.
  EXPECT_EQ(fldValMsg(5, 20, "1", "9"), "Out of range.  Value must be between 1 and 9.");
  EXPECT_EQ(fldValMsg(5, -1, "1", ""), "Out of range.  Value must be greater than 1.");
}

TEST(DbStartMemoTypes, OnlyTheVariableLengthTypes) {
  const int memo[] = {16, 20, 23, 24, 25, 26, 27, 34, 36, 37, 38};
  int count = 0;
  // The loop goes past both ends of the list, 16 and 38, and includes a negative type, so a check
  // by range instead of by value would fail.
  for (int t = -1; t <= 40; ++t) {
    const bool expected = std::find(std::begin(memo), std::end(memo), t) != std::end(memo);
    EXPECT_EQ(isMemoType(t), expected) << t;
    count += isMemoType(t) ? 1 : 0;
  }
  // Counted from the function's own answers, this must agree with the 11 entries in the list.
  EXPECT_EQ(count, 11);
}

}  // namespace
}  // namespace vr::test
