#include "conversion/vrconvlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/vrdurable.h"
#include "core/vrbeneath.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"

namespace vr {

namespace {
ConvLog* g_log = nullptr;
}

ConvLog* convLog() { return g_log; }
void setConvLog(ConvLog* log) { g_log = log; }

ConvLog::ConvLog(const std::string& path, bool append) : path_(path) {
  VR_TRACE("ConvLog::ConvLog");
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
  fd_ = openBeneath(path, flags, 0666);  // never through a link
  if (fd_ < 0) lostError_ = errno != 0 ? errno : EIO;
}

ConvLog::~ConvLog() {
  if (fd_ < 0) return;
  // The log of a whole run reaches the disk with it.
  sync();
  ::close(fd_);
}

void ConvLog::sync() {
  if (fd_ < 0 || (synced_ && named_)) return;
  if (const int e = durable::syncFile(fd_); e != 0 && lostError_ == 0) lostError_ = e;
  synced_ = true;
  // A log made by this run is found after a power cut only once its folder
  // was synced.
  if (!named_) named_ = durable::syncFolderOf(resolvePath(path_)) == 0;
}

void ConvLog::writeLine(const std::string& text) {
  if (fd_ < 0) return;
  std::string line = text;
  line += "\r\n";
  synced_ = false;
  if (const int e = durable::writeAll(fd_, line.data(), line.size()); e != 0 && lostError_ == 0) lostError_ = e;
}

void ConvLog::writeLineF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> buf(n > 0 ? static_cast<size_t>(n) + 1 : 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  writeLine(std::string(buf.data()));
}

void ConvLog::writeMessage(const std::string& text) {
  ++messages_;
  writeLine(text);
}

}  // namespace vr
