// Views created by name (see vrviewfactory.h).
#include "ui/controls/vrviewfactory.h"

#include <map>

namespace vr {

namespace {
// The table is a local static, built on the first call, so a registerView run from another file's
// static initializer finds it ready whatever the start-up order.
std::map<std::string, ViewCreator>& creators() {
  static std::map<std::string, ViewCreator> table;
  return table;
}
}  // namespace

void registerView(const std::string& name, ViewCreator creator) { creators()[name] = std::move(creator); }

QWidget* createView(const std::string& name, QWidget* parent) {
  auto it = creators().find(name);
  // An empty ViewCreator counts as unregistered, because calling an empty std::function throws.
  return it == creators().end() || !it->second ? nullptr : it->second(parent);
}

std::vector<std::string> registeredViews() {
  std::vector<std::string> names;
  for (const auto& entry : creators()) names.push_back(entry.first);
  return names;
}

}  // namespace vr
