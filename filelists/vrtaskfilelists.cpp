// The products' back-up lists and c-tree names as task tracking's blocking
// of server files reads them.
#include <memory>

#include "casemgmt/vlfilelist.h"
#include "filelists/vrfilelists.h"
#include "core/vrfileutil.h"
#include "tasks/vrblockfiles.h"

namespace vr {

namespace {

void addSC(std::vector<std::string>* list) { addSCBackupFileList(*list); }
void addAP(std::vector<std::string>* list) { addAPBackupFileList(*list); }
void addGL(std::vector<std::string>* list) { addGLBackupFileList(*list); }
void addXB(std::vector<std::string>* list) { addXBBackupFileList(*list); }
void addTR(std::vector<std::string>* list, bool withBilling) { addTRBackupFileList(*list, withBilling); }

void addVL(std::vector<std::string>* list) {
  // A catalogue of its own, read from the case-management file list; only
  // when that file is there, since one made without it writes a default
  // file.
  std::unique_ptr<VLFileListObj> catalogue;
  if (vrFileExists(kVLFileListName) && fileSizeNoOpen(kVLFileListName) > 0)
    catalogue = std::make_unique<VLFileListObj>();
  addVLBackupFileList(*list, catalogue.get(), false);
  addVLNonBackupFileList(*list);
}

std::vector<std::string> ctreeFiles() {
  getCtreeFileList();
  return ctreeFileList();
}

}  // namespace

void installTaskFileLists() {
  TaskFileLists& hooks = taskFileLists();
  hooks.addSC = &addSC;
  hooks.addAP = &addAP;
  hooks.addVL = &addVL;
  hooks.addGL = &addGL;
  hooks.addXB = &addXB;
  hooks.addTR = &addTR;
  hooks.ctreeFiles = &ctreeFiles;
}

}  // namespace vr
