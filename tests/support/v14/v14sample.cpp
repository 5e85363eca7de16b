#include "support/v14/v14sample.h"

#include "support/v14/v14data.h"
#include "support/v14/v14sysconfig.h"

namespace vr::v14 {

const std::vector<std::string>& sampleObsoleteFiles() {
  static const std::vector<std::string> names = {"vrwork.tmp", "vrhelp.gid", "vrsetup.old", "RESTART.BAT"};
  return names;
}

void writeConversionSample(const Folder& folder) {
  writeSysConfigFiles(folder);
  writeFile(folder, "vrerror.log", errorLogText(seededErrorLog(folder.seed(), 12)));
  writeProgramFile(folder, "scmain.exe", 14, 0);
  writeProgramFile(folder, "SCNEW.EXE", 15, 1);
  for (const std::string& name : sampleObsoleteFiles()) writeFile(folder, name, "obsolete\r\n");
  for (int code : registeredProducts()) {
    if (code != 0) writeProduct(folder, code);
  }
}

}  // namespace vr::v14
