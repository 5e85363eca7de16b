#include "conversion/vrholding.h"

#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

constexpr int kDataCorrupt = 2005;  // "Possible data corruption"

void reportCorrupt(const std::string& text) {
  setErrorSourceFile("vrconvhold");
  errorHandlerBase(kDataCorrupt, 0, text.c_str(), true);
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Relative to the data folder, without a drive and without parent
// references, whichever separator the caller used.
bool acceptablePath(const std::string& path) {
  if (isSeparator(path.front())) return false;
  if (path.find(':') != std::string::npos) return false;
  if (path.find("..") != std::string::npos) return false;
  return true;
}

// Makes folder (relative) when it is missing; reports an unusable one. The
// move is tried all the same.
void prepareFolder(const std::string& folder) {
  if (!vrFileExists(folder.c_str())) {
    if (vrMakeDir(folder.c_str()) != 0) reportCorrupt("Unable to create folder " + folder);
  } else if (vrAccess(folder.c_str(), 6) != 0) {
    reportCorrupt("No read and write access to folder " + folder);
  }
}

}  // namespace

std::string holdingPath(const std::string& path, bool installMode) {
  std::string rel = path;
  for (char& c : rel) {
    if (c == '/') c = '\\';
  }
  return std::string(installMode ? kInstallHoldingFolder : kHoldingFolder) + "\\" + rel;
}

bool vrRemoveConv(const std::string& path, uint32_t flags, bool installMode) {
  VR_TRACE("vrRemoveConv");
  if (path.empty()) return false;
  if (!acceptablePath(path)) {
    reportCorrupt("vrRemoveConv: refused path " + path);
    return false;
  }
  const std::string holding = installMode ? kInstallHoldingFolder : kHoldingFolder;
  prepareFolder(holding);
  const std::string target = holdingPath(path, installMode);
  const size_t slash = target.find_last_of('\\');
  if (slash != std::string::npos && slash > holding.size()) prepareFolder(target.substr(0, slash));
  uint32_t moveFlags = VRMOVE_REPLACE;
  if ((flags & RMCONV_QUIET) != 0) moveFlags |= VRMOVE_QUIET;
  return vrMoveFile(path.c_str(), target.c_str(), moveFlags) == 0;
}

}  // namespace vr
