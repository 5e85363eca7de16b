#include "tasks/vrtaskenv.h"

#include <unistd.h>

#include <optional>

#include "core/vrappstate.h"
#include "core/vrenv.h"

namespace vr {

namespace {
std::string userName;
std::optional<std::string> computerOverride;
std::optional<std::string> hostOverride;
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
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::string();
  return host;
}

void setTaskHostName(const std::string* name) {
  if (name == nullptr) hostOverride.reset();
  else hostOverride = *name;
}

TaskAccessHooks& taskAccessHooks() { return accessHooks; }

bool userHasAnySystemRights(int system) {
  return accessHooks.anySystemRights == nullptr || accessHooks.anySystemRights(system);
}

bool userIsManager() { return accessHooks.manager == nullptr || accessHooks.manager(); }

}  // namespace vr
