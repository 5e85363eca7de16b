// Database engine start-up and the process-wide database state.
#include "data/vrctinit.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrfirmguard.h"
#include "core/vrmainpost.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "core/vrdbhooks.h"
#include "data/vrseqfile.h"
#include "data/vrwaitdlg.h"
#include "platform/vrpath.h"
#include "platform/vrregistry.h"
#include "platform/vrui.h"
#include "data/vrtaskstate.h"

namespace vr {

namespace {

// Loads the database engine as a shared library, registers and initialises an instance on it, and
// keeps the state of that engine for the whole process. State lives in one object behind db(): the
// library's resolved entry points, the engine mode, the server name and the count of open files.
// Initialisation reads the server configuration, picks the library name, starts the library and
// initialises the engine; closing runs the reverse way and resets the entry points. Engine calls
// go through ctGate, which checks the data folder around calls that may write and holds back
// posted work meanwhile. The server services further down do nothing unless the engine runs
// multi-user against a named server.
constexpr const char* kSource = "VRCTFILE";

// blockServerFile hands this engine result back unreported, so its caller can tell a busy server
// from a finished request.
constexpr int32_t kServerBusy = 454;
constexpr int32_t kFiles = 1019;
constexpr int kTempPathMax = 260;

// Error codes of this module.
enum : int {
  ERR_DATA_CORRUPT = 2005, ERR_SERVER_TIMEOUT = 2018, ERR_DLL_LOAD = 2020, ERR_REGISTER = 2030,
  ERR_SWITCH = 2040, ERR_INIT = 2060, ERR_BLOCK = 2080, ERR_DB_CLOSE = 1300,
};

// The loaded engine library and the instance registered on it.
struct EngineLibrary {
  // Null means no library is loaded. The function pointers below point into this library, so they
  // must not outlive the handle; unloadEngine resets the whole struct at once for that reason.
  void* handle = nullptr;
  std::string name;  // the program's name of the library
  CtreeFn ctree = nullptr;
  InitCtreeGVFn initGV = nullptr;
  FreeCtreeGVFn freeGV = nullptr;
  SetCtreeGVFn setGV = nullptr;
  GetCtreeGVFn getGV = nullptr;
  VtcloseFn vtclose = nullptr;
  TfrmkeyFn tfrmkey = nullptr;
  CtGetHghFn getHigh = nullptr;
  CtSetHghFn setHigh = nullptr;
  CtSetFolderCheckFn setFolderCheck = nullptr;
  // Made by initGV and given back through freeGV. It stays null when a required export is missing,
  // which startEngine treats as a failed registration.
  CtGlobals* instance = nullptr;
};

struct DatabaseState {
  std::string serverName;
  bool clientServer = false;
  int engineMode = ENGINE_NONE;
  // Set only at the end of a successful initializeDatabase. The handle can be set while this is
  // still false, so code that cleans up has to look at both.
  bool initialised = false;
  bool transactionMonitoring = false;
  std::string singleLibName;
  std::string multiLibName;
  EngineLibrary lib;
  std::string nodeName;
  // The connection number of this process on the server: -1 before it was first looked up, 0 when
  // there is none or it was not found, above 0 when known.
  int ownConnection = -1;
  bool configWarningsPending = true;
  // The engine is given a pointer to this buffer, not a copy, so it has to live as long as the
  // engine does. The extra byte keeps the text terminated at full length.
  char tempPathCopy[kTempPathMax + 1] = {};
  int openFiles = 0;
};

// The state is built on first use, so a call made while other files' globals are still being
// constructed finds it ready.
DatabaseState& db() {
  static DatabaseState state;
  return state;
}

// The source name is set right before the report, so the error is attributed to this module
// whatever was reported last.
void report(int code, int16_t location, const std::string& text) {
  setErrorSourceFile(kSource);
  errorHandlerBase(code, location, text.c_str(), true);
}

int showBox(const std::string& text, uint32_t style, int kind, int timeout) {
  MessageBoxRequest box;
  box.kind = kind;
  box.text = text;
  box.style = style;
  box.timeout = timeout;
  return ui().messageBox(box);
}

// The format must hold exactly one %s. Text beyond 599 characters is cut off.
std::string fmt1(const char* format, const std::string& value) {
  char buf[600];
  std::snprintf(buf, sizeof buf, format, value.c_str());
  return buf;
}

// Both parts are needed: a server may be named in the configuration while the single-user library
// is the one started, and then no server call applies. The engine mode is set after startEngine,
// so this is false until then.
bool serverMultiUser() { return db().clientServer && db().engineMode == ENGINE_MULTI_USER; }

// ---- the settings of the server logon -------------------------------------------

std::string readLogonSetting(const char* valueName) {
  VR_TRACE("readLogonSetting");
  // This default is returned when the key or value is missing, is not a string, has size 0 or
  // cannot be read. A stored string that is merely empty is returned as empty, not replaced.
  std::string value = "KORVU";
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\VRX", KEY_READ, &key) != ERROR_SUCCESS) return value;
  uint32_t type = 0;
  uint32_t size = 0;
  // The first query passes no buffer and only learns type and size; the second one fills a buffer
  // of that size.
  if (RegQueryValueEx(key, valueName, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size > 0) {
    std::string data(size, '\0');
    if (RegQueryValueEx(key, valueName, &type, reinterpret_cast<uint8_t*>(data.data()), &size) ==
        ERROR_SUCCESS) {
      // The size from the registry may count the terminating zero. Cutting at the first zero keeps
      // it out of the string, where it would otherwise count as a character.
      data.resize(std::strlen(data.c_str()));
      value = data;
    }
  }
  RegCloseKey(key);
  return value;
}

// Copies text into a zero-filled field of width bytes (at most width - 1
// characters).
void fillField(char* field, size_t width, const std::string& text) {
  // Zeroing first ends the text with a zero and leaves no stack bytes in the rest of the field.
  // The width must be at least 1: with 0, width - 1 would wrap around and the copy would lose its
  // limit.
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// ---- the error handler's view -----------------------------------------------------

bool engineErrorsHook(int16_t* uerr, int16_t* isam, int16_t* sysiocod) {
  // False tells the error handler that there are no engine codes to show because no engine is
  // loaded. A null pointer argument means the caller does not want that code.
  CtGlobals* g = ctGlobals();
  if (g == nullptr) return false;
  if (uerr != nullptr) *uerr = g->uerr_cod;
  if (isam != nullptr) *isam = g->isam_err;
  if (sysiocod != nullptr) *sysiocod = g->sysiocod;
  return true;
}

void closeDatabaseHook(bool quiet) { closeDatabase(quiet); }

std::string serverNameHook() { return db().serverName; }

// Runs at the start of every initializeDatabase. Repeating it just stores the same pointers, and
// having it before the library load lets a load failure already be reported with the server's
// name.
void installHooks() {
  dbHooks().closeDatabase = &closeDatabaseHook;
  dbHooks().engineErrors = &engineErrorsHook;
  errorHandlerHooks().engineLibraryName = &engineLibraryName;
  errorHandlerHooks().serverName = &serverNameHook;
}

// ---- the call-gate layer ------------------------------------------------------------

// dlopen of the library's file; null when it cannot be loaded.
void* loadLibrary(const std::string& libraryName) {
  VR_TRACE("loadLibrary");
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later engine call.
  // RTLD_LOCAL keeps the library's symbols out of the lookup of libraries loaded afterwards.
  return ::dlopen(engineLibraryPath(libraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Resolves the exports of a loaded library; false when a required one is
// missing.
bool resolveExports(EngineLibrary& lib) {
  VR_TRACE("resolveExports");
  auto sym = [&](const char* name) { return ::dlsym(lib.handle, name); };
  lib.initGV = reinterpret_cast<InitCtreeGVFn>(sym("InitCtreeGV"));
  lib.freeGV = reinterpret_cast<FreeCtreeGVFn>(sym("FreeCtreeGV"));
  lib.ctree = reinterpret_cast<CtreeFn>(sym("ctree"));
  lib.setGV = reinterpret_cast<SetCtreeGVFn>(sym("SetCtreeGV"));
  lib.getGV = reinterpret_cast<GetCtreeGVFn>(sym("GetCtreeGV"));
  lib.vtclose = reinterpret_cast<VtcloseFn>(sym("_vtclose"));
  // The export is looked for under two names, with the underscore first.
  if (lib.vtclose == nullptr) lib.vtclose = reinterpret_cast<VtcloseFn>(sym("vtclose"));
  lib.tfrmkey = reinterpret_cast<TfrmkeyFn>(sym("TFRMKEY"));
  lib.getHigh = reinterpret_cast<CtGetHghFn>(sym("ctGETHGH"));
  lib.setHigh = reinterpret_cast<CtSetHghFn>(sym("ctSETHGH"));
  lib.setFolderCheck = reinterpret_cast<CtSetFolderCheckFn>(sym("ctSetFolderCheck"));
  // The exports not tested here (vtclose, tfrmkey, getHigh, setHigh) are optional, and their
  // wrappers below do without them when the pointer is null. A new required export has to be added
  // to this test, or its first call would go through a null pointer.
  return lib.initGV != nullptr && lib.freeGV != nullptr && lib.ctree != nullptr &&
         lib.setGV != nullptr && lib.getGV != nullptr && lib.setFolderCheck != nullptr;
}

// Unregisters the instance (result ignored) and frees the library.
void unloadEngine() {
  VR_TRACE("unloadEngine");
  EngineLibrary& lib = db().lib;
  // The instance is freed before dlclose, because freeGV is itself code inside the library.
  if (lib.instance != nullptr && lib.freeGV != nullptr) lib.freeGV(lib.instance);
  if (lib.handle != nullptr) ::dlclose(lib.handle);
  // With the pointers reset, ctGate answers CT_NOINST and ctGlobals gives null instead of reaching
  // into unmapped code. The server name and the client/server flag are kept.
  lib = EngineLibrary();
  db().initialised = false;
  db().engineMode = ENGINE_NONE;
}

// Adapts the guard's answer to the integer the engine's callback expects: 1 while the folder is
// still this run's, otherwise 0.
int32_t firmStillOurs() { return mayChangeFirm() ? 1 : 0; }

// Loads the library, registers and switches to the named instance. False
// (nothing left loaded) when a step failed and its report returned.
bool startEngine(const std::string& libraryName, const char* instanceName, int16_t location) {
  VR_TRACE("startEngine");
  DatabaseState& s = db();
  const std::string text = fmt1("DLL File Name: %s", libraryName);
  void* handle = loadLibrary(libraryName);
  // Without a server the same load is tried a second time before the failure is reported; as a
  // client one failure is enough.
  if (handle == nullptr && !s.clientServer) handle = loadLibrary(libraryName);
  if (handle == nullptr) {
    report(ERR_DLL_LOAD, 0, text);
    return false;
  }
  s.lib = EngineLibrary();
  s.lib.handle = handle;
  s.lib.name = libraryName;
  // A missing export and a refused registration both leave the instance null, so both end in the
  // ERR_REGISTER report below.
  if (resolveExports(s.lib)) s.lib.instance = s.lib.initGV(instanceName);
  if (s.lib.instance == nullptr) {
    report(ERR_REGISTER, location, text);
    // The report comes first and the unload second, so the error handler can still ask for the
    // library name and the engine's codes while the library is loaded.
    unloadEngine();
    return false;
  }
  if (s.lib.setGV(s.lib.instance) != 0) {
    report(ERR_SWITCH, location, text);
    unloadEngine();
    return false;
  }
  // The gate asks the firm guard before and after each call that may write;
  // an open or a create of the engine also asks it in between, once it holds
  // the file and before it writes: a run held up inside the call writes
  // nothing into a file another start put at the name after taking the
  // folder.
  s.lib.setFolderCheck(firmStillOurs);
  return true;
}

// The fallback counts only for an unset variable. With CTBufs unset the result is 180 and with
// "200" it is 200, but text that is no number gives 0, since atoi does.
int intFromEnv(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

// Reads "vrsrvr.cfg" and shows the configuration warnings.
void readServerConfig() {
  VR_TRACE("readServerConfig");
  DatabaseState& s = db();
  if (pathExists("vrsrvr.cfg")) {
    {
      // The inner block ends the life of the file object before a message box can keep the user
      // waiting.
      SeqAsciiFileObj cfg("vrsrvr.cfg", 256, 2048);
      if (cfg.readLine()) s.serverName = cfg.line();
      if (cfg.readLine()) {
        const std::string line2 = cfg.line();
        const bool blank = line2.find_first_not_of(" \t") == std::string::npos;
        // The second line switches monitoring on unless it is blank or starts with a semicolon:
        // "1" turns it on, "; 1" leaves it off. The semicolon must be the very first character to
        // count.
        if (!blank && line2[0] != ';') s.transactionMonitoring = true;
      }
    }
    if (s.configWarningsPending && s.serverName.empty()) {
      // Said once per process, like the other configuration warnings: every
      // later start of the engine (the run opens it again) would repeat it.
      s.configWarningsPending = false;
      // A program without a name of its own in the product table (the
      // conversion) is named by its application name.
      std::string product = getCurrentProductName();
      if (product == "Unknown" && !appState().appName.empty()) product = appState().appName;
      showBox("The VRSRVR.CFG file does not contain the information needed for the Client/Server features of " +
                  product +
                  ": its first line, the name of the database server, is empty.\n\nIf this is not "
                  "intentional, contact Technical Support for assistance.",
              MB_ICONINFORMATION, 3, 5);
    }
  } else if (s.configWarningsPending) {
    if (pathExists("vrsrvr.off")) {
      showBox("The data you are currently using has been restored from a\n"
              "Lumisave and the software is now running without Client/Server\n"
              "functionality.\n"
              "\n"
              "If this folder is intended to be used as your live data, contact\n"
              "Technical Support for assistance.",
              MB_ICONINFORMATION, 3, 5);
    } else if (!pathExists("vrsrvr.kld")) {
      showBox("Warning: VRSRVR.CFG not found.", MB_ICONEXCLAMATION, 3, 5);
    }
    // Cleared in all three cases, also when vrsrvr.kld kept the warning away, so a later start in
    // this process does not look for these files again.
    s.configWarningsPending = false;
  }
}

// The engine's initialisation.
int32_t initEngine(int buffers, int sectors) {
  VR_TRACE("initEngine");
  CtArgs a{};
  // The file limit and the sector count go to both forms of the call; the buffer count is passed
  // only without a server.
  a.i[1] = kFiles;
  a.i[2] = sectors;
  if (serverMultiUser()) {
    char userId[32];
    char password[10];
    char server[256];
    // Longer settings are cut to the width of the field, so at most 31 characters of the user ID
    // and 9 of the password reach the engine.
    fillField(userId, sizeof userId, readLogonSetting("ServerLogonUserId"));
    fillField(password, sizeof password, readLogonSetting("ServerLogonPassword"));
    fillField(server, sizeof server, db().serverName);
    a.i[0] = 0;
    a.i[3] = 0;
    a.i[4] = 1;
    a.p[0] = userId;
    a.p[1] = password;
    a.p[2] = server;
    const int32_t rc = ctGate(engine::FN_INIT, &a);
    // The field is wiped as soon as the engine has had it, so it does not linger on the stack.
    std::memset(password, 0, sizeof password);
    // The version can only be asked once the logon succeeded. A server that is too old is
    // reported, but the result stays 0, so if the report returns, start-up goes on.
    if (rc == 0 && !checkServerVers()) report(ERR_DATA_CORRUPT, 0, "");
    return rc;
  }
  a.i[0] = buffers;
  a.i[3] = buffers;
  a.i[4] = 33;
  return ctGate(engine::FN_INIT, &a);
}

void setStateBits(int32_t value) {
  VR_TRACE("setStateBits");
  CtArgs a{};
  a.i[0] = value;
  // The bits are added to those already set, which is why initializeDatabase can set its two
  // values in two calls.
  a.i[1] = engine::STATE_ADD_BITS;
  ctGate(engine::FN_STATE_BITS, &a);
}

int64_t position64(int32_t low) {
  // A low half of 0 is taken as "no position", and the high half is not asked for, so a leftover
  // high half cannot turn a failed call into a position.
  if (low == 0) return 0;
  // The engine returns 32 bits and keeps the upper half aside, so this must run before another
  // engine call replaces it. The cast to unsigned stops sign extension: high 1 and low -1 give
  // 0x1FFFFFFFF, while a plain widening of -1 would set all upper bits.
  return (static_cast<int64_t>(ctGetHigh()) << 32) | static_cast<uint32_t>(low);
}

}  // namespace

// ---- start-up and close ---------------------------------------------------------------

void initializeDatabase(bool multiUser, int sectors) {
  VR_TRACE("initializeDatabase");
  DatabaseState& s = db();
  installHooks();
  // A start over a running engine closes it first. closeDatabase returns at once when start-up
  // never finished, so a library left loaded in that state is unloaded separately.
  if (s.initialised || s.lib.handle != nullptr) {
    closeDatabase(false);
    if (s.lib.handle != nullptr) unloadEngine();
  }

  // The server configuration (products 7 and 9 never use a server).
  s.serverName.clear();
  s.transactionMonitoring = false;
  const int product = getCurrentProductId();
  if (product != 7 && product != 9) readServerConfig();

  // A named server makes this a client: its multi-user library is the client one.
  s.clientServer = !s.serverName.empty();
  s.singleLibName = std::string("ct827") + "Sng" + ".dll";
  // Gives "ct827ClT.dll" with a server and "ct827Mul.dll" without. These are the program's names;
  // engineLibraryPath turns them into the names of the files to load.
  s.multiLibName = std::string("ct827") + (s.clientServer ? "ClT" : "Mul") + ".dll";

  // Load the library, register the instance on it and make it current.
  const int buffers = startupBuffers(multiUser);
  if (multiUser) {
    if (!startEngine(s.multiLibName, "multi", 0)) return;
    // Must be set before initEngine, which chooses between the server logon and the local form by
    // serverMultiUser().
    s.engineMode = ENGINE_MULTI_USER;
  } else {
    if (!startEngine(s.singleLibName, "single", 1)) return;
    s.engineMode = ENGINE_SINGLE_USER;
  }

  const int sects = startupSectors(sectors);

  // Initialise the engine and learn this process's connection on the server.
  const int32_t rc = initEngine(buffers, sects);
  // Runs even when the initialisation failed. Without a server it merely sets the connection
  // number to 0.
  updateNodeName();
  if (rc == engine::CT_NOSRV && serverMultiUser()) {
    showBox(fmt1("The server: '%s' can't be found.", s.serverName), MB_OK, 0, 0);
  }

  // The engine's version, every part on its own.
  const std::string& libName = multiUser ? s.multiLibName : s.singleLibName;
  auto versions = reinterpret_cast<GetCtCompileVersFn>(::dlsym(s.lib.handle, "getCtCompileVers"));
  // The parts stay 0 when the export is missing. An old library is only announced: start-up
  // continues after the box.
  int32_t parts[4] = {0, 0, 0, 0};
  if (versions != nullptr) versions(&parts[0], &parts[1], &parts[2], &parts[3]);
  if (versions == nullptr || !engineVersionAccepted(parts)) {
    showBox(fmt1("The software has not been installed correctly - '%s' is an old version.", libName),
            MB_OK, 0, 0);
  }

  // An engine that did not initialise is not left open as if it had.
  if (rc != 0) {
    report(ERR_INIT, 0, "");
    // The unload also sets the engine mode back to ENGINE_NONE, so serverMultiUser() is false
    // again for the code that runs after a failed start.
    unloadEngine();
    return;
  }

  // Set the engine's operation-state bits the program runs with.
  setStateBits(1);
  // This is 2 to the power of 25, so the call adds one single bit beside bit 0 from the call
  // before.
  setStateBits(33554432);
  s.initialised = true;

  // The engine's temporary folder.
  if (!serverMultiUser()) {
    const std::string native = toNativePath(tempPath());
    std::memset(s.tempPathCopy, 0, sizeof s.tempPathCopy);
    // The copy stops at 260 bytes, and the cleared byte after them ends the string.
    std::memcpy(s.tempPathCopy, native.data(), std::min<size_t>(native.size(), kTempPathMax));
    if (CtGlobals* g = ctGlobals()) g->tmpPath = s.tempPathCopy;
  }
}

int startupBuffers(bool multiUser) {
  VR_TRACE("startupBuffers");
  // The variable CTBufs has no effect in multi-user mode, where the count is fixed at 3.
  return multiUser ? 3 : intFromEnv("CTBufs", 180);
}

int startupSectors(int sectors) {
  VR_TRACE("startupSectors");
  // -1 is the caller's way to ask for the default, taken from CTSects or else 64. Other values, 0
  // included, are passed on as they are.
  return sectors != -1 ? sectors : intFromEnv("CTSects", 64);
}

bool closeDatabase(bool quiet) {
  VR_TRACE("closeDatabase");
  DatabaseState& s = db();
  // A database that is not open counts as closed, so a second close succeeds without touching
  // anything.
  if (!s.initialised) return true;
  // Files still open are reported but do not stop the close. A quiet close skips this check.
  if (!quiet && s.openFiles != 0) report(ERR_DATA_CORRUPT, 0, "");
  CtArgs a{};
  if (ctGate(engine::FN_CLOSE_ENGINE, &a) != 0) {
    // A quiet close that fails leaves the engine loaded and initialised, so it can be tried again.
    // Otherwise the failure is reported and the library is unloaded all the same, and the result
    // is true.
    if (quiet) return false;
    report(ERR_DB_CLOSE, 0, "");
  }
  // The engine must let go of the pointer into this program's buffer before its instance is freed.
  if (CtGlobals* g = ctGlobals()) g->tmpPath = nullptr;
  unloadEngine();
  return true;
}

// ---- database state ------------------------------------------------------------------

int engineMode() { return db().engineMode; }
bool databaseInitialised() { return db().initialised; }
const std::string& serverName() { return db().serverName; }
bool isClientServer() { return db().clientServer; }
bool transactionMonitoring() { return db().transactionMonitoring; }
const std::string& singleUserLibraryName() { return db().singleLibName; }
const std::string& multiUserLibraryName() { return db().multiLibName; }
std::string engineLibraryName() { return db().lib.handle != nullptr ? db().lib.name : std::string(); }
// Returned by reference: the code that opens and closes files changes the count directly, and
// closeDatabase checks it.
int& openCtreeFileCount() { return db().openFiles; }

bool serverConfigWarningsPending() { return db().configWarningsPending; }
void setServerConfigWarningsPending(bool pending) { db().configWarningsPending = pending; }

// ---- engine library location ------------------------------------------------------------

std::string engineLibraryFolder() {
  VR_TRACE("engineLibraryFolder");
  const char* dir = std::getenv("VRX_ENGINE_DIR");
  // An empty variable is treated like an unset one. Otherwise the folder is that of the running
  // program and not the current folder, which may be the data folder; "." remains when the link
  // cannot be read.
  if (dir != nullptr && dir[0] != '\0') return dir;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

std::string engineLibraryPath(const std::string& libraryName) {
  VR_TRACE("engineLibraryPath");
  std::string base = libraryName;
  // The ending is compared without regard to case. With the folder /opt/vrx, "ct827Mul.dll"
  // becomes "/opt/vrx/libct827Mul.so"; a name without the ending just gets the prefix and the
  // suffix.
  if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0) {
    base.resize(base.size() - 4);
  }
  return engineLibraryFolder() + "/lib" + base + ".so";
}

ServerLogon serverLogon() {
  VR_TRACE("serverLogon");
  return ServerLogon{readLogonSetting("ServerLogonUserId"), readLogonSetting("ServerLogonPassword")};
}

// ---- version checks ---------------------------------------------------------------------

bool engineVersionAccepted(const int32_t parts[4]) {
  VR_TRACE("engineVersionAccepted");
  static constexpr int32_t kLeast[4] = {8, 27, 159, 24};
  for (int i = 0; i < 4; ++i) {
    if (parts[i] < kLeast[i]) return false;
  }
  return true;
}

bool serverVersionAccepted(uint32_t value) {
  VR_TRACE("serverVersionAccepted");
  // The top four bits must be 0xA and the seven below hold one decimal digit each. An array that
  // could not be read gives 0 and is refused here.
  if ((value >> 28) != 0xA) return false;
  int digits[7];
  for (int i = 0; i < 7; ++i) {
    digits[i] = static_cast<int>((value >> (4 * i)) & 0xF);
    // A group of four bits above 9 is no decimal digit, so the value is not a version in this
    // form.
    if (digits[i] > 9) return false;
  }
  // Highest digit first: major, then three of minor, three of build.
  const int major = digits[6];
  const int minor = digits[5] * 100 + digits[4] * 10 + digits[3];
  const int build = digits[2] * 100 + digits[1] * 10 + digits[0];
  // A higher part decides before the lower ones are looked at. 0xA8027159 reads as 8.027.159 and
  // is just accepted, 0xA8027158 is refused, and 0xA8028000 is accepted because minor 28 is above
  // 27 whatever the build is.
  if (major != 8) return major > 8;
  if (minor != 27) return minor > 27;
  return build >= 159;
}

// ---- the call gate -------------------------------------------------------------------------

namespace {

// The engine's calls that may write to a file: while a run holds the data
// folder, each asks right before it whether the folder is still the run's.
bool mayWrite(int32_t function) {
  switch (function) {
    case engine::FN_OPEN_STORED:  // an open for writing marks the file's header
    case engine::FN_OPEN_GIVEN:
    case engine::FN_LOW_OPEN:
    case engine::FN_CLOSE_ENGINE:
    case engine::FN_FLUSH:
    case engine::FN_CREATE_PAIR:
    case engine::FN_STORE_DESC:
    case engine::FN_CLOSE_PAIR:
    case engine::FN_LOW_CLOSE:
    case engine::FN_CREATE_INDEX:
    case engine::FN_REBUILD:
    case engine::FN_SET_MODE:
    case engine::FN_SET_HEADER:
    case engine::FN_PUT_SCHEMA:
    case engine::FN_PUT_CONDITION:
    case engine::FN_ADD:
    case engine::FN_ADD_VAR:
    case engine::FN_REWRITE:
    case engine::FN_REWRITE_VAR:
    case engine::FN_DELETE:
    case engine::FN_DELETE_VAR:
    case engine::FN_KEY_ADD:
    case engine::FN_KEY_DELETE:
    case engine::FN_UPDATE_RES:
    case engine::FN_ADD_RES:
    case engine::FN_COMMIT:
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t ctGate(int32_t function, CtArgs* args) {
  VR_TRACE("ctGate");
  const EngineLibrary& lib = db().lib;
  // Without a loaded library the caller gets an ordinary engine error code, so a call after the
  // database was closed fails like any other engine call.
  if (lib.ctree == nullptr) return engine::CT_NOINST;
  // A run whose folder another start took writes nothing more to it.
  const bool writes = mayWrite(function);
  if (writes) requireFirm();
  // The engine's progress callbacks pump; work posted for the main thread
  // (which may close the database) waits until the engine call returned.
  int32_t result = 0;
  {
    // The inner block ends the deferral as soon as the engine has returned, before the folder is
    // checked again.
    MainPostDeferral deferPosts;
    result = lib.ctree(function, args);
  }
  // Asked again after: a run held up between the question and the call
  // goes no further (what failed meanwhile is never reported as its own).
  if (writes) requireFirm();
  return result;
}

int32_t registerRebuildCallback(CtRebuildCallback callback, int32_t step) {
  VR_TRACE("registerRebuildCallback");
  // Unused slots of the argument block are zeroed, here and in the other wrappers, so no stray
  // value reaches the engine.
  CtArgs a{};
  a.i[0] = step;
  a.p[0] = reinterpret_cast<void*>(callback);
  return ctGate(engine::FN_REBUILD_CALLBACK, &a);
}

CtGlobals* ctGlobals() {
  const EngineLibrary& lib = db().lib;
  // Null before the library is loaded and after it is unloaded, so callers test the result before
  // they use it.
  return lib.getGV != nullptr ? lib.getGV() : nullptr;
}

void* ctTransformKey(int16_t keyNumber, void* key) {
  VR_TRACE("ctTransformKey");
  const EngineLibrary& lib = db().lib;
  // Without the export the key is returned untransformed, so the caller can use the returned
  // pointer either way.
  return lib.tfrmkey != nullptr ? lib.tfrmkey(keyNumber, key) : key;
}

int32_t ctVtclose() {
  VR_TRACE("ctVtclose");
  const EngineLibrary& lib = db().lib;
  return lib.vtclose != nullptr ? lib.vtclose() : 0;
}

int32_t ctGetHigh() {
  const EngineLibrary& lib = db().lib;
  // An engine without this export has no upper half to give, and positions then stay within 32
  // bits.
  return lib.getHigh != nullptr ? lib.getHigh() : 0;
}

void ctSetHigh(int32_t high) {
  const EngineLibrary& lib = db().lib;
  if (lib.setHigh != nullptr) lib.setHigh(high);
}

int64_t ctCurrentPosition(int32_t dataFile) {
  VR_TRACE("ctCurrentPosition");
  CtArgs a{};
  a.i[0] = dataFile;
  // 0 means there is no position, which includes a call made with no engine loaded only as far as
  // the gate's result is 0; other results are joined as a position.
  return position64(ctGate(engine::FN_CURRENT_POS, &a));
}

int32_t ctLockAtPosition(int32_t dataFile, int64_t position, int32_t mode) {
  VR_TRACE("ctLockAtPosition");
  // The upper half has to be set right before the call that uses the lower half. For position
  // 0x100000010 the engine is given 1 here and 16 in the argument.
  ctSetHigh(static_cast<int32_t>(position >> 32));
  CtArgs a{};
  a.i[0] = dataFile;
  a.i[1] = static_cast<int32_t>(static_cast<uint32_t>(position));
  a.i[2] = mode;
  return ctGate(engine::FN_LOCK, &a);
}

int64_t ctKeyPosition(int32_t keyNumber, void* key) {
  VR_TRACE("ctKeyPosition");
  CtArgs a{};
  a.i[0] = keyNumber;
  a.p[0] = key;
  // The result is the position found for the key, with its upper half read back at once, or 0.
  return position64(ctGate(engine::FN_KEY_VALUE, &a));
}

int64_t ctReadResource(int32_t dataFile, void* buffer, int32_t size, int32_t mode) {
  VR_TRACE("ctReadResource");
  CtArgs a{};
  // The position slot i[1] stays 0; reading from a given position is what ctReadResourceAt is for.
  a.i[0] = dataFile;
  a.p[0] = buffer;
  a.i[4] = size;
  a.i[5] = mode;
  return position64(ctGate(engine::FN_READ_RES, &a));
}

int64_t ctReadResourceAt(int32_t dataFile, int64_t position, void* buffer, int32_t size,
                         int32_t mode) {
  VR_TRACE("ctReadResourceAt");
  ctSetHigh(static_cast<int32_t>(position >> 32));
  CtArgs a{};
  a.i[0] = dataFile;
  a.i[1] = static_cast<int32_t>(static_cast<uint32_t>(position));
  a.p[0] = buffer;
  a.i[4] = size;
  // The flag tells the engine to take the position from i[1] and the upper half set above, so
  // callers need not put it in the mode.
  a.i[5] = mode | engine::RES_AT_POS;
  return position64(ctGate(engine::FN_READ_RES, &a));
}

void clearCtErrs() {
  VR_TRACE("clearCtErrs");
  if (CtGlobals* g = ctGlobals()) {
    // Resets the two error codes but leaves sysiocod as it was. Used when a result was expected,
    // so that a later error report does not show the old code.
    g->uerr_cod = 0;
    g->isam_err = 0;
  }
}

void flushAllCtreeFiles() {
  VR_TRACE("flushAllCtreeFiles");
  CtArgs a{};
  // -1 stands in place of a file number. Flushing counts as writing, so the gate checks the folder
  // for this call too.
  a.i[0] = -1;
  ctGate(engine::FN_FLUSH, &a);
}

// ---- server services -----------------------------------------------------------------------

bool ServerConnectionInfo::inUse() const {
  // Joining the four bytes with OR tests whether the field is nonzero without depending on byte
  // order or alignment.
  return (bytes[88] | bytes[89] | bytes[90] | bytes[91]) != 0;
}

std::string ServerConnectionInfo::nodeName() const {
  const char* p = reinterpret_cast<const char*>(bytes + 112);
  // The length is limited to the rest of the block, so a name that fills it without a terminating
  // zero is not read past the end.
  return std::string(p, strnlen(p, kSize - 112));
}

int blockServerFile(const std::string& fileName, bool block) {
  VR_TRACE("blockServerFile");
  if (!serverMultiUser() || fileName.empty()) return 0;
  // 2825 asks for the block and 2826 lifts it.
  const int32_t action = 2824 + (block ? 1 : 2);
  std::error_code ec;
  std::string folder = toProgramPath(std::filesystem::current_path(ec).string());
  fixLocalPath(folder);
  std::string name = fixPath(fileName, false);
  fixLocalPath(name);
  if (!name.empty() && name.back() == '\\') name.pop_back();
  std::string relative = name;
  if (!folder.empty() && name.find(folder) != std::string::npos) relative = name.substr(folder.size());
  if (relative.empty()) relative = fileName;
  CtArgs a{};
  a.i[0] = 31;
  a.p[0] = relative.data();
  // The length counts the terminating zero, which std::string keeps behind its characters.
  a.i[1] = static_cast<int32_t>(relative.size() + 1);
  a.i[2] = action;
  const int32_t rc = ctGate(engine::FN_SRV_FILE_BLOCK, &a);
  // These results count as done. CT_KDUP is accepted only when blocking and CT_INOT only when
  // unblocking; the other way round they are reported.
  if (rc == 0 || rc == engine::CT_FBAD || rc == engine::CT_FCRP || (block && rc == engine::CT_KDUP) ||
      (!block && rc == engine::CT_INOT)) {
    clearCtErrs();
    return 0;
  }
  if (rc == kServerBusy) return kServerBusy;
  report(ERR_BLOCK, 0, relative);
  // A reported failure also returns 0, so the caller can tell only the busy case from the result.
  return 0;
}

void updateNodeName() {
  VR_TRACE("updateNodeName");
  DatabaseState& s = db();
  if (!serverMultiUser()) {
    s.ownConnection = 0;
    return;
  }
  std::string computer = vrGetComputerName();
  // A computer name in the form \\NAME loses its two backslashes. User 12 on OFFICE becomes
  // "12|OFFICE", the form killServerConnection takes apart again.
  if (computer.rfind("\\\\", 0) == 0) computer.erase(0, 2);
  char buf[300];
  std::snprintf(buf, sizeof buf, "%d|%s", static_cast<int>(taskUserNumber), computer.c_str());
  s.nodeName = buf;
  CtArgs a{};
  a.p[0] = s.nodeName.data();
  ctGate(engine::FN_SRV_NODE_NAME, &a);
  // The name must be registered first, since the connection is recognised by it. Forcing the
  // lookup checks a number kept from an earlier start before it is used again.
  getMyServerConnection(true);
}

bool getServerConnectionList(int16_t* list) {
  VR_TRACE("getServerConnectionList");
  if (!serverMultiUser() || list == nullptr) return false;
  // The caller's array must hold SERVER_CONNECTION_LIST_SIZE entries, as that many are cleared and
  // offered to the server. Entry 0 is read as the count of the numbers that follow.
  std::memset(list, 0, sizeof(int16_t) * SERVER_CONNECTION_LIST_SIZE);
  CtArgs a{};
  a.p[0] = list;
  a.i[0] = SERVER_CONNECTION_LIST_SIZE;
  return ctGate(engine::FN_SRV_CONN_LIST, &a) == 0;
}

bool getServerConnectionInfo(int connection, ServerConnectionInfo* info) {
  VR_TRACE("getServerConnectionInfo");
  if (!serverMultiUser() || info == nullptr) return false;
  *info = ServerConnectionInfo();
  CtArgs a{};
  a.i[0] = connection;
  a.p[0] = info->bytes;
  a.i[1] = ServerConnectionInfo::kSize;
  // A connection that is answered for but not in use also gives false, so callers may rely on the
  // name after true.
  return ctGate(engine::FN_SRV_CONN_INFO, &a) == 0 && info->inUse();
}

int16_t getMyServerConnection(bool force) {
  VR_TRACE("getMyServerConnection");
  DatabaseState& s = db();
  if (!serverMultiUser()) {
    s.ownConnection = 0;
    return 0;
  }
  // A known number is returned without asking the server. 0 and -1 do not count as known, so those
  // cases are looked up again at every call.
  if (!force && s.ownConnection > 0) return static_cast<int16_t>(s.ownConnection);
  ServerConnectionInfo info;
  // With force set, the old number is kept if the server still shows this process's node name for
  // it, which spares the search.
  if (s.ownConnection > 0 && getServerConnectionInfo(s.ownConnection, &info) &&
      info.nodeName() == s.nodeName) {
    return static_cast<int16_t>(s.ownConnection);
  }
  s.ownConnection = 0;
  std::unique_ptr<int16_t[]> list(new int16_t[SERVER_CONNECTION_LIST_SIZE]);
  if (!getServerConnectionList(list.get())) return 0;
  const int count = std::min<int>(list[0], SERVER_CONNECTION_LIST_SIZE - 1);
  int cursor = 1;
  for (int n = 3; n <= 1024; ++n) {
    if (cursor <= count && list[cursor] == n) {
      if (cursor < count) ++cursor;
      continue;
    }
    if (getServerConnectionInfo(n, &info) && info.nodeName() == s.nodeName) {
      s.ownConnection = n;
      break;
    }
  }
  return static_cast<int16_t>(s.ownConnection);
}

void killServerConnection(int connection, int userNumber) {
  VR_TRACE("killServerConnection");
  if (!serverMultiUser() || connection <= 0) return;
  std::unique_ptr<int16_t[]> list(new int16_t[SERVER_CONNECTION_LIST_SIZE]);
  if (!getServerConnectionList(list.get())) return;
  // The count comes from the server, so it is limited to the entries the array really holds.
  const int count = std::min<int>(list[0], SERVER_CONNECTION_LIST_SIZE - 1);
  bool listed = false;
  for (int i = 1; i <= count && !listed; ++i) listed = list[i] == connection;
  if (!listed) return;
  ServerConnectionInfo info;
  if (!getServerConnectionInfo(connection, &info)) return;
  const std::string node = info.nodeName();
  const std::string first = node.substr(0, node.find('|'));
  // The number may belong to someone else by now, so the user in front of the bar must match:
  // "12|OFFICE" is ended only for user 12. A name without a bar is read as a whole.
  if (std::atoi(first.c_str()) != userNumber) return;
  char credential[33];
  fillField(credential, sizeof credential, readLogonSetting("ServerLogonPassword"));
  CtArgs a{};
  a.i[0] = connection;
  a.p[0] = credential;
  ctGate(engine::FN_SRV_END_CONN, &a);
  std::memset(credential, 0, sizeof credential);
}

namespace {

// The server configuration array; false when it could not be read.
bool readServerConfigArray(int32_t* values) {
  VR_TRACE("readServerConfigArray");
  // Cleared before the call, so callers that ignore the result find zeros when nothing was filled
  // in.
  std::memset(values, 0, sizeof(int32_t) * SERVER_CONFIG_SIZE);
  CtArgs a{};
  a.p[0] = values;
  a.i[0] = SERVER_CONFIG_SIZE;
  return ctGate(engine::FN_SRV_CONFIG, &a) == 0;
}

}  // namespace

void waitForQuietServer() {
  VR_TRACE("waitForQuietServer");
  if (!serverMultiUser()) return;
  std::unique_ptr<WaitDlg> wait;
  int32_t values[SERVER_CONFIG_SIZE];
  for (;;) {
    // An unreadable array is taken as empty queues: there is nothing to
    // wait for on a server that does not answer.
    readServerConfigArray(values);
    const long q1 = values[195];
    const long q2 = values[196];
    // The function returns only here, when both values are 0 in the same reading.
    if (q1 == 0 && q2 == 0) return;
    // The dialog is made on the first busy reading, so a server that is already quiet causes no
    // dialog at all. It is then kept, so that its waiting time runs on across the readings.
    if (!wait) {
      WaitDlgParms parms("", false);
      parms.showAfter = 10;
      parms.abortableAfter = 600;
      parms.timeout = 0;
      parms.passLength = 300;
      wait = std::make_unique<WaitDlg>(parms);
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "The server is currently finishing some housekeeping tasks.\nQ1: %ld, Q2: %ld", q1, q2);
    wait->setMsg(text);
    if (wait->sleep()) {
      report(ERR_SERVER_TIMEOUT, 0, "");
      // After the report the wait starts over with a new dialog and fresh times; giving up the
      // wait does not end the function.
      wait.reset();
    }
  }
}

bool checkServerVers() {
  VR_TRACE("checkServerVers");
  int32_t values[SERVER_CONFIG_SIZE];
  readServerConfigArray(values);
  // A failed read leaves 0 here, which is refused, so a server that does not answer is shown as
  // too old.
  if (serverVersionAccepted(static_cast<uint32_t>(values[184]))) return true;
  showBox("The VRX Server must be at least version 8.27.159", MB_ICONSTOP, 0, 0);
  return false;
}

// ---- record-layer helpers ------------------------------------------------------------------

std::string fldValMsg(int result, int version, const char* low, const char* high) {
  VR_TRACE("fldValMsg");
  // Both tables are indexed by the result code, so a new code needs an entry in each at the same
  // place, and the limit of 8 below has to grow with them.
  static const char* const kSentences[] = {
      "Validation passed.", "Field ID doesn't exist.", "Length is too long.",
      "Required field cannot be blank.", "Invalid format or invalid characters.", "Out of range.",
      "Not found in lookup file.", "Not found in the list of valid options.",
      "Rovana can't update this field"};
  static const char* const kTags[] = {"VALID",          "MISSING FLD ID", "TOO LONG",
                                      "REQUIRED FIELD", "INVALID FORMAT", "OUT OF RANGE",
                                      "NOT FOUND",      "NOT IN LIST",    "PROTECTED FLD"};
  if (result < 0 || result > 8) return std::string();
  // Versions up to 14 get the short tags and later ones the sentences; -1 also selects the
  // sentences.
  const bool sentences = version == -1 || version > 14;
  if (!sentences) return kTags[result];
  std::string msg = kSentences[result];
  // The limits are added only to the sentence for "Out of range", and only when both pointers are
  // given. An empty string means that side has no limit: "1" and "10" give "between 1 and 10", an
  // empty low with "10" gives "less than 10".
  if (result == 5 && low != nullptr && high != nullptr) {
    char buf[600];
    if (low[0] == '\0') {
      std::snprintf(buf, sizeof buf, "  Value must be less than %s.", high);
    } else if (high[0] != '\0') {
      std::snprintf(buf, sizeof buf, "  Value must be between %s and %s.", low, high);
    } else {
      std::snprintf(buf, sizeof buf, "  Value must be greater than %s.", low);
    }
    msg += buf;
  }
  return msg;
}

bool isMemoType(int type) {
  VR_TRACE("isMemoType");
  switch (type) {
    case 16: case 20: case 23: case 24: case 25: case 26: case 27: case 34: case 36: case 37:
    case 38:
      return true;
    default:
      return false;
  }
}

}  // namespace vr
