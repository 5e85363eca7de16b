#include "conversion/wizardui/vrconvstart.h"

#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "channel/taskremote/vrtaskcmd.h"
#include "channel/vrinstmon.h"
#include "conversion/vrprecheck.h"
#include "conversion/vrproductlinks.h"
#include "conversion/wizard/vrconvident.h"
#include "conversion/wizard/vrconvrun.h"
#include "conversion/wizard/vrconvsheet.h"
#include "conversion/wizard/vrstartnames.h"
#include "conversion/wizardui/vrconvwizardui.h"
#include "core/vrappstate.h"
#include "core/vrcfg.h"
#include "core/vrenv.h"
#include "core/vrerrlog.h"
#include "core/vrmainpost.h"
#include "core/vrtemppath.h"
#include "core/vrtrace.h"
#include "data/vrcfgfile.h"
#include "data/vrctinit.h"
#include "filelists/vrfilelists.h"
#include "platform/vrcodepage.h"
#include "platform/vrui.h"
#include "sysconfig/vraccess.h"
#include "tasks/vrtaskelem.h"
#include "tasks/vrtaskserver.h"
#include "ui/controls/vrprogfile.h"
#include "ui/controls/vrpump.h"

namespace vr {

namespace {

// Task-table rows and tables are created by name when an archive of them is
// read; nothing else in the program names their classes, so the linker
// would leave their class records out. Comparing each record with the one
// registered under its name keeps the reference and checks it.
void referenceClassesFoundByName() {
  const std::pair<const char*, const VrRuntimeClass*> classes[] = {
      {"TaskTableElement", VR_RUNTIME_CLASS(TaskTableElement)},
      {"TaskTrackingServer", VR_RUNTIME_CLASS(TaskTrackingServer)},
  };
  for (const auto& [name, record] : classes) {
    if (VrRuntimeClass::FromName(name) != record)
      std::fprintf(stderr, "VRCONV15: class %s is not registered\n", name);
  }
}

// A lock-out notice: a box that does not hold the wizard up, over the
// main window when there is one.
void showLockoutNotice(const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Version 15 Conversion"),
                              QString::fromStdString(cp1252ToUtf8(text)), QMessageBox::Ok, mainWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

// Windows gives every process "TMP" and "TEMP"; a Linux session usually has
// only TMPDIR. The temporary-folder choice reads the Windows names, so they
// get the session's temporary folder when neither is set.
void provideTempVariables() {
  if (std::getenv("TMP") != nullptr || std::getenv("TEMP") != nullptr) return;
  const char* tmpdir = std::getenv("TMPDIR");
  setenv("TMP", tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", 0);
}

}  // namespace

void recordConversionProcess() {
  VR_TRACE("VRConvApp::recordApplication");
  provideTempVariables();
  referenceClassesFoundByName();
  AppState& app = appState();
  app.mainThreadId = std::this_thread::get_id();
  recordConversionIdentity();
  app.initialWorkingDirectory = std::filesystem::current_path().string();
  app.dataFolderPath = app.initialWorkingDirectory;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  getReleaseDate(self, &app.releaseDate);
  getVersion(self, &app.releaseVersion);
  startCoreRuntime();
  // Billing and case management open each other's mirrored files.
  linkBillingAndCaseMgmt();
}

bool openConversionStart() {
  VR_TRACE("VRConvApp::openConversionStart");
  // Blocking server files for an exclusive task reads the products' lists.
  installTaskFileLists();
  // Transactions ask the installation monitor for leave.
  InstallationMonitorClient::installTransactionMonitor();
  registerTaskCommandClasses();
  // A lock-out notice of another program is shown beside the wizard, never
  // in its way: the bee that receives it posts it to the main thread.
  InstallationMonitorClient::setLockoutSink([](const std::string& text) {
    postToMainThread([text] { showLockoutNotice(text); });
  });
  // The conversion has the data to itself: the engine runs single-user.
  initializeDatabase(false, -1);

  // The keyed configuration file names the data folder (its id keys the
  // error slots and the temporary folder); its file is the data layer's
  // flat file.
  installCfgFileOpener();
  // A data folder or configuration file this account may not change is
  // named in a plain box, never met by the open; so is every file with a
  // second name that any check of this start would refuse, all at once.
  if (!checkStartFolder() || !checkStartSecondNames() || !checkStartFiles({"vrcfg.dat"})) {
    tearDownAfterWizard(kSheetEarlyEnd);
    InstallationMonitorClient::setLockoutSink(nullptr);
    return false;
  }
  auto cfg = std::make_unique<VrCfg>();
  cfg->create("vrcfg.dat", false);
  if (!cfg->damage().empty()) {
    // Named with what to do, in the error log too; nothing was changed.
    MessageBoxRequest box;
    box.text = cfg->damageMessage();
    box.style = MB_OK | MB_ICONSTOP;
    ui().messageBox(box);
    tearDownAfterWizard(kSheetEarlyEnd);
    InstallationMonitorClient::setLockoutSink(nullptr);
    return false;
  }
  setVrCfg(cfg.get());
  setTempPath();
  // Reports an earlier run could not write into the error log (a full
  // disk) are parked in the registry: they go into the log now.
  collectParkedErrors();

  // Where "vrsrvr.cfg" names a server and a director, the program connects
  // to the director and announces itself; the wizard's task tracking then
  // registers there. The installation id comes from the open keyed file.
  ZLRClientUtil::instance().connect();
  ZLRClientUtil::instance().sendUserId();
  setVrCfg(nullptr);
  cfg.reset();

  // Task tracking asks the System Configuration's access rights.
  installAccessRightsHooks();
  registerWizardProducts();
  installGLBadPathDialog();
  return true;
}

}  // namespace vr
