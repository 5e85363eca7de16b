// The process's connection to the database engine (source "VRCTFILE"):
// whether the program works alone on local files (single-user engine), as
// one of several users of shared local files (multi-user engine) or as a
// client of a database server; loading the matching engine library at run
// time, registering and initialising an engine instance, checking the
// engine's version, and closing it again. Around it: the server services
// (file blocking, connection list, own connection, ending a connection,
// waiting for a quiet server), flushing, the engine's error values, the
// 64-bit position helpers and two small helpers of the record layer.
//
// Engine libraries. The program names them "ct827Sng.dll" (single-user),
// "ct827Mul.dll" (multi-user) and "ct827ClT.dll" (server client); the file
// loaded is "lib" + name without ".dll" + ".so" (libct827Sng.so, ...), with
// dlopen by full path from the engine folder:
//   - the folder named by the environment variable VRX_ENGINE_DIR, when it
//     is set and not empty (tests point it at the build's bin folder, or at
//     an empty folder to see a failed load);
//   - otherwise the program's own folder (the folder of /proc/self/exe).
// The server client library does not exist on this platform, so a start-up
// against a configured database server fails as a failed library load does
// (error 2020 with "DLL File Name: ct827ClT.dll").
//
// Server logon. The user id and password of the server logon (and the
// credential of a connection-kill request) are settings, not built into the
// program: the string values "ServerLogonUserId" and "ServerLogonPassword"
// of the local machine's registry key "Software\VRX\" (platform/vrregistry.h).
// Both default to "KORVU" when the value is absent. They are read only where
// they are handed to the engine and never logged, shown or kept.
//
// Main thread only; the database state is process-wide and unguarded.
#pragma once

#include <cstdint>
#include <string>

#include "engine/gate/ctgate.h"

namespace vr {

// ---- start-up and close ----------------------------------------------------

// Opens the engine: single-user (multiUser false, engine mode 1) or
// multi-user / server client (multiUser true, engine mode 2); sectors -1
// takes the default (64, or the environment variable "CTSects"). Reads
// "vrsrvr.cfg" (with the marker files "vrsrvr.off" and "vrsrvr.kld") in the
// working folder first. Failures go to the error handler; when a failed
// step's report returns, the start-up stops there and leaves no engine open
// (databaseInitialised() tells). An engine that is already open is closed
// first.
void initializeDatabase(bool multiUser, int sectors);

// Closes the engine. TRUE when closed or when none was open; FALSE only when
// quiet and the engine's close failed (then nothing is released). Not quiet:
// c-tree files still open report error 2005, a failed close error 1300.
bool closeDatabase(bool quiet);

// The engine's buffers for a start-up: 3 multi-user; single-user 180, or
// the integer value of the environment variable "CTBufs" when it is set.
int startupBuffers(bool multiUser);
// The engine's sectors for a start-up: 64, replaced by the environment
// variable "CTSects" when it is set, replaced by sectors when it is not -1.
int startupSectors(int sectors);

// ---- database state -------------------------------------------------------

enum : int { ENGINE_NONE = 0, ENGINE_SINGLE_USER = 1, ENGINE_MULTI_USER = 2 };

// 0 no engine open, 1 single-user, 2 multi-user (or server client).
int engineMode();
bool databaseInitialised();
// Line 1 of "vrsrvr.cfg"; empty when no server is configured.
const std::string& serverName();
// The server name is not empty.
bool isClientServer();
// Line 2 of "vrsrvr.cfg" names a director service.
bool transactionMonitoring();
// The program's library names ("ct827Sng.dll"; "ct827Mul.dll", or
// "ct827ClT.dll" when a server is named). Set by the start-up.
const std::string& singleUserLibraryName();
const std::string& multiUserLibraryName();
// The name of the engine library in use; empty when none is loaded.
std::string engineLibraryName();
// The number of c-tree files open in the process (kept by the c-tree file
// object); closing the database while it is not 0 is an error.
int& openCtreeFileCount();

// ---- engine library location -------------------------------------------------

// The folder the engine libraries are loaded from (see the top of the file).
std::string engineLibraryFolder();
// The file loaded for a program library name: "ct827Sng.dll" ->
// <engine folder>/libct827Sng.so.
std::string engineLibraryPath(const std::string& libraryName);

// ---- server logon ---------------------------------------------------------------

// The server logon from its settings (see the top of the file). Hand it to
// the engine only; never log, show or keep it.
struct ServerLogon {
  std::string userId;
  std::string password;
};
ServerLogon serverLogon();

// ---- version checks --------------------------------------------------------------

// The engine's four version parts, each compared on its own with 8, 27, 159
// and 24.
bool engineVersionAccepted(const int32_t parts[4]);
// A server version value (element 184 of the server configuration array):
// eight 4-bit digits, the top one hexadecimal A, the seven lower ones 0 to 9
// forming major (1), minor (3) and build (3); at least 8.27.159.
bool serverVersionAccepted(uint32_t value);

// ---- configuration warnings (process-wide) ----------------------------------------

// True until a start-up found no "vrsrvr.cfg"; the warnings about the server
// configuration are shown only while it is set. Tests set it back.
bool serverConfigWarningsPending();
void setServerConfigWarningsPending(bool pending);

// ---- the call gate -----------------------------------------------------------------

// Calls the engine's gate; 500 when no engine is loaded.
int32_t ctGate(int32_t function, CtArgs* args);
// Registers the rebuild progress callback of the current engine instance
// (FN_REBUILD_CALLBACK): the engine calls it during its rebuilds, every step
// records (a step below 1 takes 100); null stops the reports. The engine's
// result: 0, or 500 when no engine is loaded.
int32_t registerRebuildCallback(CtRebuildCallback callback, int32_t step);
// The current engine instance's global block; null when none.
CtGlobals* ctGlobals();
// Rewrites a padded program-form key in place into engine form; the key is
// left unchanged when the library has no key transform. Returns key (null
// when the engine refused the key number).
void* ctTransformKey(int16_t keyNumber, void* key);
// Gives back the engine's operating-system handles ("_vtclose"); 0 when no
// engine is loaded.
int32_t ctVtclose();
// The engine's high-word register of 64-bit positions.
int32_t ctGetHigh();
void ctSetHigh(int32_t high);

// 64-bit positions: the 32-bit engine result (taken unsigned) and the
// engine's high word.
// Current record position of a data file (FN_CURRENT_POS); 0 when none.
int64_t ctCurrentPosition(int32_t dataFile);
// Locks (mode 2 write, 1 read) or unlocks (0) the record at a position
// (FN_LOCK, high word set first); the engine result.
int32_t ctLockAtPosition(int32_t dataFile, int64_t position, int32_t mode);
// Equal-key lookup returning the record position (FN_KEY_VALUE); 0 when missing.
int64_t ctKeyPosition(int32_t keyNumber, void* key);
// Reads a resource record (FN_READ_RES) by the type and number in the
// buffer's first 8 bytes; its position, 0 on failure.
int64_t ctReadResource(int32_t dataFile, void* buffer, int32_t size, int32_t mode);
// Reads the resource record at a position (mode 32 added; high word set
// first); its position, 0 on failure.
int64_t ctReadResourceAt(int32_t dataFile, int64_t position, void* buffer, int32_t size,
                         int32_t mode);

// Sets the instance's user and ISAM error values to 0.
void clearCtErrs();
// Flushes every open file (FN_FLUSH, -1).
void flushAllCtreeFiles();

// ---- server services (client/server multi-user only) ---------------------------------

// One connection's information record as the server fills it.
struct ServerConnectionInfo {
  static constexpr int kSize = 512;
  uint8_t bytes[kSize] = {};
  // The 32-bit value at byte 88: non-zero while the connection is in use.
  bool inUse() const;
  // The zero-terminated node name at byte 112.
  std::string nodeName() const;
};

enum : int { SERVER_CONNECTION_LIST_SIZE = 1024, SERVER_CONFIG_SIZE = 256 };

// Blocks (block true) or unblocks a file on the server: 0, or 454 when the
// server is busy; other failures report error 2080. An empty name returns 0.
int blockServerFile(const std::string& fileName, bool block);
// Sends this client's node name ("%d|%s": task-tracking user number,
// computer name) and finds the own connection again.
void updateNodeName();
// list: 1024 entries; entry 0 the count, then the connection numbers.
bool getServerConnectionList(int16_t* list);
bool getServerConnectionInfo(int connection, ServerConnectionInfo* info);
int16_t getMyServerConnection(bool force);
void killServerConnection(int connection, int userNumber);
void waitForQuietServer();
bool checkServerVers();

// ---- record-layer helpers ---------------------------------------------------------------

// The validation message of a field check result: sentences for version -1
// or above 14, upper-case tags otherwise. low/high: the range's bound texts
// (null when not given).
std::string fldValMsg(int result, int version, const char* low, const char* high);
// TRUE for the variable-length (memo) field type codes.
bool isMemoType(int type);

}  // namespace vr
