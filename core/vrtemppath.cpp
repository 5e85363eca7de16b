/*
 * Chooses the process's temporary path and builds the name of its temporary folder. setTempPath
 * takes a path from the environment, has qualifyTempPath check it and gets the folder name from
 * initialize. That method reads the data folder id from the configuration file and the machine id
 * from the registry, and creates what is missing while it holds the configuration lock. The name
 * is the two ids joined, for example "02KCA" and "00F" as "02KCA00F".
 */
#include "core/vrtemppath.h"

#include <cstring>
#include <vector>

#include "core/vrcfg.h"
#include "core/vrdate.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"
#include "platform/vrregistry.h"

extern char** environ;

namespace vr {

namespace {

constexpr int kBadTempPath = 1180;
// The largest number that fits in three base-32 digits: 15 bits, 32767, written "VVV".
constexpr int32_t kMaxMachineNumber = 0x7FFF;
constexpr const char* kRegBase = "Software\\VRX\\QETempDir\\";


Cfg* openCfg() {
  VrCfg* cfg = getVrCfg();
  if (cfg == nullptr || cfg->file() == nullptr || !cfg->file()->isOpen()) return nullptr;
  return cfg;
}

void reportCorrupt() {
  setErrorSourceFile("vrtemppath");
  errorHandlerBase(kDataCorrupt, 0, "", true);
}

// The value of an environment variable whose name matches without regard to
// case; false when none is set.
bool envNoCase(const char* name, std::string* value) {
  size_t n = std::strlen(name);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // The length must match before the names are compared, so "tmp" does not match an entry such
    // as "TMPDIR=/x".
    if (eq == nullptr || static_cast<size_t>(eq - *e) != n) continue;
    if (sameNameNoCase(std::string_view(*e, n), name)) {
      *value = eq + 1;
      return true;
    }
  }
  return false;
}

// Mode 6 asks for read (4) and write (2) access together.
bool folderReadWrite(const std::string& path) { return vrAccess(path.c_str(), 6) == 0; }

}  // namespace


std::string encodeBase32(long value, int width) {
  VR_TRACE("encodeBase32");
  if (width <= 0) return std::string();
  std::string out(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    // Each round takes the lowest five bits and fills the text from the right: 33 with width 3
    // gives '1', '1' and '0', so "011".
    int digit = static_cast<int>(value & 31);
    out[static_cast<size_t>(i)] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    value >>= 5;
  }
  return out;
}

// On failure *id tells initialize what is missing: a 5-character id stays in it when only the
// machine id cannot be read, while an id of another length is cleared so that a new one is made.
bool QETempDirNameGenerator::read(std::string* id, std::string* machineId) {
  VR_TRACE("QETempDirNameGenerator::read");
  Cfg* cfg = openCfg();
  if (cfg == nullptr) return false;
  if (!cfg->get("dataDirId", id)) return false;
  if (id->size() != 5) {
    id->clear();
    return false;
  }
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, (kRegBase + *id).c_str(), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    return false;
  }
  // Room for the three characters and the NUL that generateMachineIdStr stores; strnlen stays
  // within the returned size when the NUL is absent.
  uint8_t buf[4] = {};
  uint32_t size = sizeof buf;
  uint32_t type = 0;
  long rc = RegQueryValueEx(key, "machineId", &type, buf, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  std::string text(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), size));
  if (text.size() != 3) return false;
  *machineId = text;
  return true;
}

int QETempDirNameGenerator::generateDataDirIdStr(std::string* id) {
  VR_TRACE("QETempDirNameGenerator::generateDataDirIdStr");
  Cfg* cfg = openCfg();
  if (cfg == nullptr) return 0;
  SystemTime now;
  VRGetLocalTime(&now);
  DateObject today;
  today.setDateFromInts(now.wMonth, now.wDay, now.wYear);
  DateObject newYear;
  newYear.setDateFromInts(1, 1, now.wYear);
  // Seconds since New Year. A leap year has 31,622,400 of them, fewer than the 33,554,432 values
  // of five base-32 digits, so no bits are dropped. January 2 at 00:00:10 is 86400 + 10 = 86410,
  // which becomes "02KCA".
  long day = static_cast<long>(today.value()) - newYear.value();
  long t = day * 86400L + now.wHour * 3600L + now.wMinute * 60L + now.wSecond;
  *id = encodeBase32(t, 5);
  cfg->set("dataDirId", *id);
  return 1;
}

int QETempDirNameGenerator::generateMachineIdStr(const std::string& id, std::string* machineId) {
  VR_TRACE("QETempDirNameGenerator::generateMachineIdStr");
  Cfg* cfg = openCfg();
  if (cfg == nullptr) return 0;
  int32_t n = 0;
  if (!cfg->getInt("nextMachineId", &n)) n = 0;
  // An exhausted or damaged counter is refused before anything is written; initialize then calls
  // reset and starts again under a new data folder id.
  if (n < 0 || n > kMaxMachineNumber) return 0;
  *machineId = encodeBase32(n, 3);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, (kRegBase + id).c_str(), KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegSetValueEx(key, "machineId", REG_SZ, reinterpret_cast<const uint8_t*>(machineId->c_str()),
                  static_cast<uint32_t>(machineId->size() + 1));
    RegCloseKey(key);
  }
  // The counter moves on even when the registry key could not be created, so this number is not
  // handed out twice under the same id. After 32767 it holds 32768, which the next call refuses.
  cfg->setInt("nextMachineId", n + 1);
  return 1;
}

void QETempDirNameGenerator::reset(const std::string& id) {
  VR_TRACE("QETempDirNameGenerator::reset");
  Cfg* cfg = openCfg();
  if (!id.empty()) RegDeleteKey(HKEY_CURRENT_USER, (kRegBase + id).c_str());
  if (cfg == nullptr) return;
  cfg->set("dataDirId", std::string());
  cfg->setInt("nextMachineId", 0);
}

int QETempDirNameGenerator::initialize(std::string* name) {
  VR_TRACE("QETempDirNameGenerator::initialize");
  Cfg* cfg = openCfg();
  if (cfg == nullptr) {
    *name = "VRXTemp";
    return 1;
  }
  // Held from the read to the last write, so that two workstations cannot take the same machine
  // number or give one data folder two ids.
  cfg->lock("VR", "QETempDir");
  std::string id;
  std::string machine;
  if (!read(&id, &machine)) {
    if (id.empty() && !generateDataDirIdStr(&id)) reportCorrupt();
    if (!generateMachineIdStr(id, &machine)) {
      reset(id);
      if (!generateDataDirIdStr(&id)) reportCorrupt();
      if (!generateMachineIdStr(id, &machine)) reportCorrupt();
    }
  }
  cfg->unlock();
  // A data folder that got its id just now: the error log and the error
  // slots are keyed by it from this report on.
  if (dataFolderId().empty() && !id.empty()) setDataFolderId(id);
  *name = id + machine;
  return 1;
}

// Runs the whole of initialize, so a first call can create and store both ids.
std::string QETempDirNameGenerator::getDataDirIdStr() {
  VR_TRACE("QETempDirNameGenerator::getDataDirIdStr");
  std::string name;
  initialize(&name);
  return name.substr(0, 5);
}

std::string qualifyTempPath(const std::string& folder) {
  VR_TRACE("qualifyTempPath");
  if (folder.empty() || folder.find("..") != std::string::npos) return std::string();
  const size_t end = folder.find_last_not_of("/\\");
  // Only separators: the root folder.
  if (end == std::string::npos) return std::string();
  std::string path = folder;
  // The separator is added before the test for the current folder, so that a plain "." is also
  // caught, as ".\" by then.
  if (path.back() != '\\' && path.back() != '/' && path.back() != ':') path += "\\";
  // Linux has no short (8.3) names: the path is already its long form.
  if (path == ".\\" || path == "./") return std::string();
  return path;
}

void setTempPath() {
  VR_TRACE("setTempPath");
  const char* const names[] = {"tmp", "temp", "vrxTemp"};
  std::string found[3];
  std::string path;
  for (int i = 0; i < 3; ++i) {
    std::string value;
    if (!envNoCase(names[i], &value)) continue;
    found[i] = value;
    // A later name overrides an earlier one only when its folder can be read and written: with a
    // usable tmp and an unusable temp, tmp stays chosen.
    if (folderReadWrite(value)) path = value;
  }
  path = qualifyTempPath(path);
  if (path.empty()) {
    std::string text = "TMP=\"" + found[0] + "\"\nTEMP=\"" + found[1] + "\"";
    if (!found[2].empty()) text += "\nVRXTEMP=\"" + found[2] + "\"";
    setErrorSourceFile("vrtemppath");
    errorHandlerBase(kBadTempPath, 0, text.c_str(), true);
  }
  std::string folderName;
  QETempDirNameGenerator::initialize(&folderName);
  setProcessTempFolder(path, folderName);
}

}  // namespace vr
