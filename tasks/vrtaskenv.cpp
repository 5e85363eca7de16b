#include "tasks/vrtaskenv.h"

#include <optional>

#include "core/vrappstate.h"
#include "core/vrenv.h"

namespace vr {

namespace {
std::string userName;
std::optional<std::string> computerOverride;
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

TaskAccessHooks& taskAccessHooks() { return accessHooks; }

bool userHasAnySystemRights(int system) {
  return accessHooks.anySystemRights == nullptr || accessHooks.anySystemRights(system);
}

bool userIsManager() { return accessHooks.manager == nullptr || accessHooks.manager(); }

}  // namespace vr
