#include "conversion/vrrunmarker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

#include "core/vrbeneath.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

struct Marker {
  std::vector<int> begun;  // product steps begun ("<code>")
  std::vector<int> plan;   // products of the run's plan ("P<code>")
  std::vector<int> ends;   // end steps still to do ("E<step>")
};

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void addOnce(std::vector<int>& list, int value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Marker load() {
  Marker m;
  std::ifstream in(toNativePath(kRunMarkerPath));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<int>* list = &m.begun;
    size_t at = 0;
    if (!line.empty() && line[0] == 'P') {
      list = &m.plan;
      at = 1;
    } else if (!line.empty() && line[0] == 'E') {
      list = &m.ends;
      at = 1;
    }
    try {
      size_t used = 0;
      const int value = std::stoi(line.substr(at), &used);
      if (used > 0) addOnce(*list, value);
    } catch (...) {
      // a damaged line names nothing
    }
  }
  return m;
}

// Replaces the marker by m (removed when no product step and no end step is
// left: the plan alone owes nothing).
bool store(const Marker& m) {
  const std::string native = toNativePath(kRunMarkerPath);
  if (m.begun.empty() && m.ends.empty()) {
    if (::unlink(native.c_str()) != 0 && errno != ENOENT) return false;
    syncFolderOf(native);
    return true;
  }
  if (vrMakeDir("backup") != 0) return false;
  std::string text;
  for (int c : m.begun) text += std::to_string(c) + "\n";
  for (int c : m.plan) text += "P" + std::to_string(c) + "\n";
  for (int e : m.ends) text += "E" + std::to_string(e) + "\n";
  const std::string work = native + ".tmp";
  const int fd = openBeneath(work, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The content reaches the disk before the name does: after a power cut
  // the marker is the old one or the new one, never an empty file.
  const bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || renameBeneath(work, native) != 0) {
    ::unlink(work.c_str());
    return false;
  }
  return syncFolderOf(native) == 0;
}

}  // namespace

std::vector<int> productsInProgress() { return load().begun; }

bool productInProgress(int productCode) { return contains(load().begun, productCode); }

bool markProductBegun(int productCode) {
  VR_TRACE("markProductBegun");
  Marker m = load();
  if (contains(m.begun, productCode)) return true;
  m.begun.push_back(productCode);
  return store(m);
}

bool markProductEnded(int productCode) {
  VR_TRACE("markProductEnded");
  Marker m = load();
  m.begun.erase(std::remove(m.begun.begin(), m.begun.end(), productCode), m.begun.end());
  return store(m);
}

bool runMarkerExists() { return pathExists(kRunMarkerPath); }

bool markRunPlan(const std::vector<int>& products) {
  VR_TRACE("markRunPlan");
  Marker m = load();
  for (int p : products) addOnce(m.plan, p);
  for (int e : {kEndProgramFiles, kEndCleanup, kEndArchive, kEndTaskFile}) addOnce(m.ends, e);
  std::sort(m.ends.begin(), m.ends.end());
  return store(m);
}

std::vector<int> runPlanProducts() { return load().plan; }

std::vector<int> runEndStepsPending() { return load().ends; }

bool runEndStepPending(int step) { return contains(load().ends, step); }

bool markRunEndStepDone(int step) {
  VR_TRACE("markRunEndStepDone");
  Marker m = load();
  if (!contains(m.ends, step)) return true;
  m.ends.erase(std::remove(m.ends.begin(), m.ends.end(), step), m.ends.end());
  return store(m);
}

}  // namespace vr
