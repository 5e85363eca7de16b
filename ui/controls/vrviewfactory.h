// Views created by name: a view class registers a creator under its class
// name, and a frame that wants it creates it by that name, as a document
// frame creates a dynamically creatable view from its run-time class.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vr {

using ViewCreator = std::function<QWidget*(QWidget* parent)>;

// Registers (or replaces) the creator of a view name. Main thread only.
void registerView(const std::string& name, ViewCreator creator);
// A new view of that name, owned by parent (or by the caller when parent is
// null); null for a name nobody registered.
QWidget* createView(const std::string& name, QWidget* parent);
// The registered names, sorted.
std::vector<std::string> registeredViews();

}  // namespace vr
