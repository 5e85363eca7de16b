#include "conversion/vrconvadvice.h"

#include <cerrno>

#include "conversion/vrconvlog.h"
#include "core/vrerr.h"
#include "core/vrerradvice.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"

namespace vr {

namespace {

// The engine's result numbers that name the cause.
constexpr int kEngineFileDamaged = 14;  // header or stored description fails the checks
constexpr int kEngineNotItsFile = 13;   // not a file of the engine
constexpr int kEngineIoError = 35;      // the system refused a read or write
constexpr int kEngineDiskFull = 36;
constexpr int kEngineSchemaDamaged = 594;
// The flat-file layer's system code of a full disk (the Windows error).
constexpr int kSystemDiskFull = 112;

std::string& currentFile() {
  static std::string name;
  return name;
}

bool diskFull(int engineError, int sysiocod) {
  return engineError == kEngineDiskFull || sysiocod == ENOSPC || sysiocod == EDQUOT || sysiocod == EFBIG ||
         sysiocod == kSystemDiskFull;
}

bool fileDamaged(int engineError, int sysiocod) {
  return engineError == kEngineFileDamaged || engineError == kEngineNotItsFile ||
         engineError == kEngineSchemaDamaged || (engineError == kEngineIoError && sysiocod == EIO);
}

// The file the report is about: the one being converted, else the one the
// failing operation named.
std::string reportedFile() {
  if (!currentFile().empty()) return currentFile();
  return std::string(lastErrorFileName);
}

void copyIntoLog(const std::string& message) {
  if (ConvLog* log = convLog()) log->writeMessage(message);
}

}  // namespace

void setConvCurrentFile(const std::string& fileName) { currentFile() = fileName; }

const std::string& convCurrentFile() { return currentFile(); }

std::string convReportAdvice(int code, int engineError, int sysiocod) {
  (void)code;
  if (convLog() == nullptr) return std::string();
  const std::string file = reportedFile();
  const std::string where = file.empty() ? std::string() : " while converting " + file;
  if (diskFull(engineError, sysiocod))
    return "The conversion stopped" + where + ".  " + diskFullText("", "run the conversion again");
  if (fileDamaged(engineError, sysiocod)) {
    return "The data file " + (file.empty() ? std::string("being converted") : file) +
           " is damaged: the conversion stopped.  Restore your data from the backup made before the "
           "conversion, then run the conversion again.  That backup holds the file as it was before the "
           "conversion: if it was damaged then, restoring it stops the conversion at the same place; restore "
           "the file from an earlier backup of your own instead.";
  }
  return std::string();
}

void installConvReportAdvice() {
  reportAdviceHooks().advice = convReportAdvice;
  reportAdviceHooks().advised = copyIntoLog;
}

}  // namespace vr
