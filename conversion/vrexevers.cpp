/*
 * Takes the upper 16 bits of the version's high word as the major version, so 0x000F0002 gives 15;
 * failures give -1, which isNewExe's comparison turns into false.
 */
#include "conversion/vrexevers.h"

#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"
#include "platform/vrversion.h"

namespace vr {

int getExeVers(const std::string& name) {
  VR_TRACE("getExeVers");
  if (name.empty() || !vrFileExists(name.c_str())) return -1;
  ProgramVersionInfo info;
  if (!readVersionInfo(toNativePath(name), &info)) return -1;
  return static_cast<int>(info.fileVersionMS() >> 16);
}

bool isNewExe(const std::string& name) {
  if (name.empty()) return false;
  return getExeVers(name) >= 15;
}

}  // namespace vr
