// Every serializable class of the director channel. Calling
// registerChannelClasses (the program and the stand-in director do, at
// start-up) references each class record, so that the linker keeps them all
// and a class that arrives from a director can be created by its name.
#pragma once

#include <vector>

#include "core/vrobject.h"

namespace vr {

const std::vector<const VrRuntimeClass*>& registerChannelClasses();

}  // namespace vr
