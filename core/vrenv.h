// Environment and system helpers: the per-user INI file "VRX.INI" and its
// folder, the option words of "wvrxOpt", the operating system, rights, the
// computer name, local time, whether background timer work may run, the
// running product's names, and the diagnostics switch.
//
// INI files are read and written by our own reader/writer with the rules of
// the Windows private-profile calls (sections and keys without regard to
// ASCII case, ';' comment lines, CR LF line ends kept, quotes around a value
// dropped on reading). A bare file name (no folder) names a file in the
// Windows folder (platform/vrshell.h, CSIDL_WINDOWS), as on Windows.
//
// Main thread only; the process-wide flags are unguarded.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

// ---- INI profile ----

// Reads a value like GetPrivateProfileString: the value (or default) into
// buffer, at most size - 1 characters and a NUL; returns the length. Null
// key: every key of the section, null section: every section name, each
// NUL-terminated, with a second NUL at the end. A null fileName returns 0;
// "VRX.INI" (exactly) means the file in the per-user application folder
// (0 when that folder cannot be determined).
int vrGetProfile(const char* section, const char* key, const char* defaultValue, char* buffer,
                 int size, const char* fileName);
// Writes a value like WritePrivateProfileString (null value deletes the
// key, null key the section); the file is replaced atomically. 1 on
// success, 0 on failure or for a null section.
int vrWriteProfile(const char* section, const char* key, const char* value, const char* fileName);

// The per-user application folder ("Ardox" under the roaming application
// data folder), made (owner-only) when missing, with an older "VRX.INI"
// copied in. False when the application-data folder cannot be named or out
// is null.
bool getVrxAppDataPath(std::string* out);

// ---- option words ----

std::string getWVrxOptVar(const char* word, bool suppress);
bool wvrxOptVarExists(const char* word, bool suppress);

// ---- machine and user ----

// An OS code of the Windows table; Linux is none of those Windows versions:
// 0, with the name "Linux <kernel release>".
int GetOSVersion(std::string* name);
// True for the superuser.
bool runningElevated();
// User account control: there is none on Linux.
bool isUACEnabled();
// "\\" and the computer name (the host name up to its first '.', at most 15
// characters, in upper case, as Windows gives it); "" when there is none.
std::string vrGetComputerName();

// ---- local time ----

struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};
void VRGetLocalTime(SystemTime* time);
// date "mm/dd/yy" (or "mm/dd/yyyy"), time "hh:mm AM" / "hh:mm PM".
void getCurrSystemDateTime(std::string* date, std::string* time, bool fourDigitYear);
// The working-date override: when on, VRGetLocalTime gives this date (year,
// month, day of week, day) with the current time of day.
void setWorkingDate(bool on, uint16_t year, uint16_t month, uint16_t dayOfWeek, uint16_t day);
// Replaces the clock behind VRGetLocalTime (tests); null restores it.
using LocalTimeSource = void (*)(SystemTime* time);
void setLocalTimeSource(LocalTimeSource source);
// The clock installed with setLocalTimeSource; null for the real one.
LocalTimeSource localTimeSource();

// ---- background work ----

// True when timer-driven background work may run now.
bool doAsyncProcess();
// Installed by the flat-file layer: true while a lock file is waited for.
void setLockWaitProbe(bool (*probe)());

// ---- products ----

int getCurrentProductId();
const char* getProductName(int productId);
const char* getProductCode(int productId);
const char* getProductShortName(int productId);
const char* getCurrentProductName();
const char* getCurrentProductCode();
// Gives the error handler the product tables (its code and short-name hooks).
void installProductNameHooks();

// The core runtime's part of the program's start-up, on the main thread once
// the application values are recorded and before anything can report: the
// exception filter and the error handler's product-name hooks.
void startCoreRuntime();

bool diagnosticsEnabled();

// Set when the application's start-up has finished; this program never
// sets it (it stays 0).
extern int32_t InitInstanceDone;

}  // namespace vr
