/*
 * Produces the date and version texts for a program file, taking one from the file's status and
 * the other from its version block; text is written just when the function returns true.
 */
#include "ui/controls/vrprogfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "core/vrtrace.h"
#include "platform/vrpath.h"
#include "platform/vrversion.h"

namespace vr {

bool getReleaseDate(const std::string& programPath, std::string* text) {
  VR_TRACE("getReleaseDate");
  const int fd = openPath(programPath, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  // Closed before the result is tested, so a failed fstat does not leak the descriptor.
  close(fd);
  if (!ok) return false;
  const time_t written = st.st_mtime;
  struct tm local {};
  if (localtime_r(&written, &local) == nullptr) return false;
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%x", &local) == 0) return false;
  *text = buf;
  return true;
}

bool getVersion(const std::string& programPath, std::string* text) {
  VR_TRACE("getVersion");
  if (versionInfoSize(programPath) == 0) return false;
  ProgramVersionInfo info;
  if (!readVersionInfo(programPath, &info)) {
    text->clear();
    return true;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", info.fileVersionMS() >> 16,
                info.fileVersionMS() & 0xFFFF, info.fileVersionLS() >> 16,
                info.fileVersionLS() & 0xFFFF);
  *text = buf;
  return true;
}

}  // namespace vr
