#include "conversion/vrrunmarker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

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

// Replaces the marker by one naming codes (removed when codes is empty).
bool store(const std::vector<int>& codes) {
  const std::string native = toNativePath(kRunMarkerPath);
  if (codes.empty()) {
    if (::unlink(native.c_str()) != 0 && errno != ENOENT) return false;
    syncFolderOf(native);
    return true;
  }
  if (vrMakeDir("backup") != 0) return false;
  std::string text;
  for (int c : codes) text += std::to_string(c) + "\n";
  const std::string work = native + ".tmp";
  const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(work.c_str(), native.c_str()) != 0) {
    ::unlink(work.c_str());
    return false;
  }
  return syncFolderOf(native) == 0;
}

}  // namespace

std::vector<int> productsInProgress() {
  std::vector<int> codes;
  std::ifstream in(toNativePath(kRunMarkerPath));
  std::string line;
  while (std::getline(in, line)) {
    try {
      size_t used = 0;
      const int code = std::stoi(line, &used);
      if (used > 0 && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    } catch (...) {
      // a damaged line names nothing
    }
  }
  return codes;
}

bool productInProgress(int productCode) {
  const std::vector<int> codes = productsInProgress();
  return std::find(codes.begin(), codes.end(), productCode) != codes.end();
}

bool markProductBegun(int productCode) {
  VR_TRACE("markProductBegun");
  std::vector<int> codes = productsInProgress();
  if (std::find(codes.begin(), codes.end(), productCode) != codes.end()) return true;
  codes.push_back(productCode);
  return store(codes);
}

bool markProductEnded(int productCode) {
  VR_TRACE("markProductEnded");
  std::vector<int> codes = productsInProgress();
  codes.erase(std::remove(codes.begin(), codes.end(), productCode), codes.end());
  return store(codes);
}

}  // namespace vr
