// Process-wide values that the application object records at start-up and
// that the lower layers read (error reports, record headers, product names).
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace vr {

struct AppState {
  std::thread::id mainThreadId;       // the application's main thread
  std::atomic<int> exitInstanceStarted{0};  // 1 once shut-down began
  std::string appName = "Version 15 Conversion";  // the application's name
  std::string releaseDate;            // from the program's version resource
  std::string releaseVersion;
  std::string currentUserId;          // at most 8 characters: "VRCONV15"
  int allRecordAccess = 0;
  std::string initialWorkingDirectory;  // the data folder at start-up
  int currentProductId = 0;           // 20: the conversion program
  std::string dataFolderPath;         // empty until the application stores it
  std::string firmName;               // the firm's name ("vrfirm.dat"); refreshed by a restore
};

AppState& appState();

// The process-wide temporary path (with a trailing "\", empty when none
// qualified) and the temporary folder name, chosen once at start-up by
// setTempPath (core/vrtemppath.h).
const std::string& tempPath();
const std::string& tempFolderName();
void setProcessTempFolder(const std::string& path, const std::string& folderName);

// Whether a product of the suite is installed (product code: 1 billing,
// 2 case management, 4 general ledger, 5 trust accounting, 6 accounts
// payable). The product status detection installs the answer; until it does,
// no product counts as installed.
using ProductInstalledFn = bool (*)(int productCode);
void setProductInstalled(ProductInstalledFn fn);
bool productInstalled(int productCode);

}  // namespace vr
