/*
 * Tells the task code which user, computer and boot it runs under, what time it is and what the
 * user may do. Each machine fact and the clock can be replaced through its setter, and a null
 * argument brings the system's own answer back. Facts that can't be read come back as empty
 * strings, so callers must expect those.
 */
#include "tasks/vrtaskenv.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <ctime>
#include <fstream>
#include <optional>

#include "core/vrappstate.h"
#include "core/vrenv.h"

namespace vr {

namespace {
std::string userName;
// Optional rather than a plain string, so that an empty override still counts as set and is
// returned as it is.
std::optional<std::string> computerOverride;
std::optional<std::string> hostOverride;
std::optional<std::string> machineOverride;
std::optional<std::string> bootOverride;
std::atomic<int64_t (*)()> posedClock{nullptr};

// The id in a machine-id file: its first line, 32 hexadecimal digits, not
// all zero (systemd leaves an empty or "uninitialized" file until the
// first boot has made one). Empty otherwise.
std::string machineIdIn(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  // "uninitialized" has 13 characters and fails here.
  if (line.size() != 32) return std::string();
  bool zero = true;
  for (char& c : line) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
    // Lower case makes two spellings of the same id compare equal.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    zero = zero && c == '0';
  }
  return zero ? std::string() : line;
}
TaskAccessHooks accessHooks;
}  // namespace

std::string& currentUserId() { return appState().currentUserId; }
std::string& currentUserName() { return userName; }

std::string taskComputerName() {
  return computerOverride ? *computerOverride : vrGetComputerName();
}

void setTaskComputerName(const std::string* name) {
  if (name == nullptr) computerOverride.reset();
  else computerOverride = *name;
}

std::string taskHostName() {
  if (hostOverride) return *hostOverride;
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::string();
  return host;
}

void setTaskHostName(const std::string* name) {
  if (name == nullptr) hostOverride.reset();
  else hostOverride = *name;
}

std::string taskMachineId() {
  if (machineOverride) return *machineOverride;
  // The second path is tried when the first file is absent or holds no valid id.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
    if (std::string id = machineIdIn(path); !id.empty()) return id;
  return std::string();
}

void setTaskMachineId(const std::string* id) {
  if (id == nullptr) machineOverride.reset();
  else machineOverride = *id;
}

std::string taskBootId() {
  if (bootOverride) return *bootOverride;
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string line;
  // A line with a blank or tab in it is refused as not being an id.
  if (!in || !std::getline(in, line) || line.find_first_of(" \t") != std::string::npos) return std::string();
  return line;
}

void setTaskBootId(const std::string* id) {
  if (id == nullptr) bootOverride.reset();
  else bootOverride = *id;
}

int64_t taskClockNow() {
  // The pointer is loaded once, so a setTaskClock(nullptr) on another thread cannot fall between
  // the test and the call.
  if (int64_t (*now)() = posedClock.load()) return now();
  return static_cast<int64_t>(std::time(nullptr));
}

void setTaskClock(int64_t (*now)()) { posedClock.store(now); }

TaskAccessHooks& taskAccessHooks() { return accessHooks; }

// A null hook answers yes, here and in userIsManager; the test comes first so that a null pointer
// is not called.
bool userHasAnySystemRights(int system) {
  return accessHooks.anySystemRights == nullptr || accessHooks.anySystemRights(system);
}

bool userIsManager() { return accessHooks.manager == nullptr || accessHooks.manager(); }

}  // namespace vr
