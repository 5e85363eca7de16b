#include "conversion/vrrecover.h"

#include <strings.h>

#include <set>
#include <string>

#include "conversion/vrconvfile.h"
#include "conversion/vrholding.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "core/vrfileutil.h"
#include "filelists/vrfilelists.h"
#include "core/vrtrace.h"
#include "core/vrworkrecord.h"

namespace vr {

namespace {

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

// True for a path outside the data folder ("\\x", "C:\\x").
bool isAbsolutePath(const std::string& path) {
  return !path.empty() && (path[0] == '\\' || path[0] == '/' || (path.size() >= 2 && path[1] == ':'));
}

// The bases of the swaps the record of the work files names inside the data
// folder; nothing else at a work name is a stopped run's. A ledger client's
// folder outside the data folder is mended by its step.
std::set<std::string> recordedPairBases() {
  std::set<std::string> bases;
  WorkRecord record(kConvWorkRecordPath);
  if (record.load() != 0) return bases;
  for (const WorkRecord::Entry& e : record.entries()) {
    const std::string leaf = e.name.substr(e.name.find_last_of("\\/") + 1);
    if (pairBase(leaf).empty()) continue;
    const std::string base = e.name.substr(0, e.name.size() - 7);
    if (!isAbsolutePath(base)) bases.insert(base);
  }
  return bases;
}

}  // namespace

bool workFilesOfStoppedRun(const std::string& base) {
  WorkRecord record(kConvWorkRecordPath);
  if (record.load() != 0) return false;
  const std::string newPair = base + kNewPairSuffix;
  const std::string oldPair = ConvManager::getTempFileName(base);
  for (const char* ext : {".dat", ".idx"}) {
    // A new pair's name written down (its identity may not have been), an
    // old file set aside only where it is the very file recorded.
    if (record.find(newPair + ext) != nullptr) return true;
    if (record.holds(oldPair + ext)) return true;
  }
  return false;
}

bool leftCopyOfStoppedRun() { return runMarkerExists(); }

std::vector<std::string> interruptedPairFiles() {
  std::vector<std::string> out;
  for (const std::string& base : recordedPairBases()) {
    if (!workFilesOfStoppedRun(base)) continue;
    for (const char* end : kPairEnds)
      if (vrFileExists((base + end).c_str())) out.push_back(base + end);
  }
  return out;
}

PairRecovery mendInterruptedPairs() {
  VR_TRACE("mendInterruptedPairs");
  PairRecovery out;
  for (const std::string& base : recordedPairBases()) {
    ConvManager::mendInterrupted(base);
    (workFilesOfStoppedRun(base) ? out.left : out.mended).push_back(base);
  }
  WorkRecord(kConvWorkRecordPath).removeIfEmpty();
  return out;
}

}  // namespace vr
