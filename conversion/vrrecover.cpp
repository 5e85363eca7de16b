#include "conversion/vrrecover.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "conversion/vrconvfile.h"
#include "conversion/vrholding.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "core/vrfileutil.h"
#include "filelists/vrfilelists.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

namespace fs = std::filesystem;

bool endsWithNoCase(const std::string& text, const char* end) {
  const size_t n = std::char_traits<char>::length(end);
  return text.size() > n && strcasecmp(text.c_str() + text.size() - n, end) == 0;
}

// The names a swap's old and new pairs take after their base.
constexpr const char* kPairEnds[] = {"_14.dat", "_14.idx", "_15.dat", "_15.idx"};

// The base of a swap's work or old file ("name" of "name_15.dat"), or "".
std::string pairBase(const std::string& fileName) {
  for (const char* end : kPairEnds) {
    if (endsWithNoCase(fileName, end)) return fileName.substr(0, fileName.size() - 7);
  }
  return std::string();
}

bool passedOver(const std::string& folderName) {
  return strcasecmp(folderName.c_str(), kHoldingFolder) == 0 ||
         strcasecmp(folderName.c_str(), kInstallHoldingFolder) == 0 || strcasecmp(folderName.c_str(), "backup") == 0;
}

// The relative bases of every pair below folder (relative prefix rel).
void collect(const fs::path& folder, const std::string& rel, int depth, std::set<std::string>& bases) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    std::error_code tec;
    if (e.is_symlink(tec)) continue;
    if (e.is_directory(tec)) {
      if (depth < 8 && !passedOver(name)) collect(e.path(), rel + name + "\\", depth + 1, bases);
      continue;
    }
    const std::string base = pairBase(name);
    if (!base.empty()) bases.insert(rel + base);
  }
}

bool pairLeft(const std::string& base) {
  for (const char* end : kPairEnds) {
    if (vrFileExists((base + end).c_str())) return true;
  }
  return false;
}

// The product whose step converts the pair of leaf name stem; -1 where no
// product's list names it (case management's lists are its own catalogue's).
int pairProduct(const std::string& stem) {
  const std::pair<int, void (*)(FileNameList&)> lists[] = {{PROD_SYSCONFIG, &SCCtreeFiles},
                                                           {PROD_BILLING, &XBCtreeFiles},
                                                           {PROD_LEDGER, &GLCtreeFiles},
                                                           {PROD_PAYABLES, &APCtreeFiles},
                                                           {PROD_TRUST, &TRCtreeFiles}};
  for (const auto& [code, files] : lists) {
    FileNameList names;
    files(names);
    for (const std::string& name : names)
      if (name.size() == stem.size() + 4 && strncasecmp(name.c_str(), stem.c_str(), stem.size()) == 0) return code;
  }
  return -1;
}

}  // namespace

bool workFilesOfStoppedRun(const std::string& base) {
  if (!runMarkerExists()) return false;
  const std::vector<int> begun = productsInProgress();
  if (begun.empty()) return false;
  const size_t slash = base.find_last_of("\\/");
  const int code = pairProduct(slash == std::string::npos ? base : base.substr(slash + 1));
  return code < 0 || std::find(begun.begin(), begun.end(), code) != begun.end();
}

bool leftCopyOfStoppedRun() { return runMarkerExists(); }

std::vector<std::string> interruptedPairFiles() {
  std::vector<std::string> out;
  if (!runMarkerExists()) return out;
  std::set<std::string> bases;
  collect(fs::path("."), "", 0, bases);
  for (const std::string& base : bases) {
    if (!workFilesOfStoppedRun(base)) continue;
    for (const char* end : kPairEnds)
      if (vrFileExists((base + end).c_str())) out.push_back(base + end);
  }
  return out;
}

PairRecovery mendInterruptedPairs() {
  VR_TRACE("mendInterruptedPairs");
  std::set<std::string> bases;
  collect(fs::path("."), "", 0, bases);
  PairRecovery out;
  for (const std::string& base : bases) {
    // The firm's own file at a work name: no stopped run's to finish.
    if (!workFilesOfStoppedRun(base)) continue;
    ConvManager::mendInterrupted(base);
    (pairLeft(base) ? out.left : out.mended).push_back(base);
  }
  return out;
}

}  // namespace vr
