// The major version of a program file in the data folder, read from its
// version block (platform/vrversion.h).
#pragma once

#include <string>

namespace vr {

// The file's major version; -1 when the file does not exist or carries no
// version block. name is relative to the data folder.
int getExeVers(const std::string& name);
// True when getExeVers gives 15 or more; false for an empty name.
bool isNewExe(const std::string& name);

}  // namespace vr
