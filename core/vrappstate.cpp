/*
 * Keeps process-wide values behind accessor functions; until the setters run, the temporary folder
 * strings are empty and no product counts as installed.
 */
#include "core/vrappstate.h"

namespace vr {

AppState& appState() {
  static AppState state;
  return state;
}

namespace {
ProductInstalledFn productInstalledFn = nullptr;
std::string processTempPath;
std::string processTempFolderName;
}

const std::string& tempPath() { return processTempPath; }
const std::string& tempFolderName() { return processTempFolderName; }
void setProcessTempFolder(const std::string& path, const std::string& folderName) {
  processTempPath = path;
  processTempFolderName = folderName;
}

void setProductInstalled(ProductInstalledFn fn) { productInstalledFn = fn; }
bool productInstalled(int productCode) {
  // The null test comes first so that an unset function is never called.
  return productInstalledFn != nullptr && productInstalledFn(productCode);
}

}  // namespace vr
