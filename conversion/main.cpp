// VRCONV15: the Version 15 Conversion program.
//
// Usage: vrconv15 [data-folder]
//        vrconv15 -hwnd <window>   (install mode, started by the installer)
// The program works in its data folder (its working directory, or the folder
// given; an argument starting with "-" is never a data folder). It opens
// the database, runs the conversion wizard and tears everything down again,
// whichever way the wizard ended.
//
// Install mode puts the program files the installer delivered under their
// temporary names in place of the installed ones and moves the program's
// own files aside; it opens no database and writes no log.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "channel/vrinstmon.h"
#include "filelists/vrfilelists.h"
#include "conversion/vrholding.h"
#include "conversion/vrprecheck.h"
#include "conversion/vrproductlinks.h"
#include "conversion/wizard/vrconvrun.h"
#include "conversion/wizard/vrconvident.h"
#include "conversion/wizard/vrconvsheet.h"
#include "conversion/wizardui/vrconvwizardui.h"
#include "core/vrappstate.h"
#include "core/vrcfg.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrerrlog.h"
#include "core/vrtemppath.h"
#include "core/vrmainpost.h"
#include "core/vrtrace.h"
#include "data/vrcfgfile.h"
#include "data/vrctinit.h"
#include "platform/vrcodepage.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "sysconfig/vraccess.h"
#include "ui/taskdlg/vrtasklistdlg.h"
#include "channel/taskremote/vrtaskcmd.h"
#include "tasks/vrtaskelem.h"
#include "tasks/vrtaskenv.h"
#include "tasks/vrtaskserver.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrprogfile.h"
#include "ui/controls/vrqtui.h"
#include "ui/dates/vrqdatecalc.h"

namespace {

// Records what the lower layers read of the application.
void recordApplication() {
  VR_TRACE("VRConvApp::recordApplication");
  vr::AppState& app = vr::appState();
  app.mainThreadId = std::this_thread::get_id();
  vr::recordConversionIdentity();
  app.initialWorkingDirectory = std::filesystem::current_path().string();
  app.dataFolderPath = app.initialWorkingDirectory;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  vr::getReleaseDate(self, &app.releaseDate);
  vr::getVersion(self, &app.releaseVersion);
}

// Task-table rows and tables are created by name when an archive of them is
// read; nothing else in the program names their classes, so the linker
// would leave their class records out. Comparing each record with the one
// registered under its name keeps the reference and checks it.
void referenceClassesFoundByName() {
  using vr::TaskTableElement;
  using vr::TaskTrackingServer;
  const std::pair<const char*, const vr::VrRuntimeClass*> classes[] = {
      {"TaskTableElement", VR_RUNTIME_CLASS(TaskTableElement)},
      {"TaskTrackingServer", VR_RUNTIME_CLASS(TaskTrackingServer)},
  };
  for (const auto& [name, record] : classes) {
    if (vr::VrRuntimeClass::FromName(name) != record)
      std::fprintf(stderr, "VRCONV15: class %s is not registered\n", name);
  }
}

// A lock-out notice: a box that does not hold the wizard up, over the
// main window when there is one.
void showLockoutNotice(const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Version 15 Conversion"),
                              QString::fromStdString(vr::cp1252ToUtf8(text)), QMessageBox::Ok,
                              vr::mainWindow());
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

// The arguments as the one command line the installer passed.
std::string commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

// Install mode: the command line starts with "-hwnd " (exactly so) and the
// rest is the installer's window, in decimal.
bool installMode(const std::string& line, uintptr_t* window) {
  static constexpr char kPrefix[] = "-hwnd ";
  if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return false;
  *window = static_cast<uintptr_t>(std::strtoull(line.c_str() + sizeof kPrefix - 1, nullptr, 10));
  return true;
}

int runInstallMode(uintptr_t window) {
  VR_TRACE("VRConvApp::installMode");
  vr::copyTempNames(true, window);
  vr::vrRemoveConv("vrconv15.exe", vr::RMCONV_QUIET, true);
  vr::vrRemoveConv("vrconv15.chm", vr::RMCONV_QUIET, true);
  vr::setUi(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  VR_TRACE("main");
  provideTempVariables();
  uintptr_t installerWindow = 0;
  const bool install = installMode(commandLine(argc, argv), &installerWindow);
  // Anything but install mode runs the wizard; an argument starting with
  // "-" (an option of another form, "-hwnd" without its blank) is never
  // taken for the data folder: the program then works in the current one.
  if (argc > 1 && !install && argv[1][0] == '-')
    std::fprintf(stderr, "VRCONV15: %s is not a data folder; working in the current folder\n", argv[1]);
  if (argc > 1 && !install && argv[1][0] != '-') {
    std::error_code ec;
    std::filesystem::current_path(argv[1], ec);
    if (ec) {
      std::fprintf(stderr, "VRCONV15: cannot open the data folder %s: %s\n", argv[1],
                   ec.message().c_str());
      return 1;
    }
  }

  vr::chooseScreenScaling();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Version 15 Conversion"));
  // From now on the pumps of long loops answer TRUE once the application is
  // asked to quit.
  vr::watchForQuit();
  vr::QtUi qtUi;
  vr::setUi(&qtUi);
  // The date edits' calendar and calculator.
  vr::registerDateLookups();
  // The task trackers' lists, main window and close request.
  vr::QtTaskListUi taskListUi;
  vr::setTaskListUi(&taskListUi);
  referenceClassesFoundByName();

  recordApplication();
  vr::startCoreRuntime();
  // Billing and case management open each other's mirrored files.
  vr::linkBillingAndCaseMgmt();
  if (install) {
    const int result = runInstallMode(installerWindow);
    vr::setTaskListUi(nullptr);
    return result;
  }
  // Blocking server files for an exclusive task reads the products' lists.
  vr::installTaskFileLists();
  // Transactions ask the installation monitor for leave.
  vr::InstallationMonitorClient::installTransactionMonitor();
  vr::registerTaskCommandClasses();
  // A lock-out notice of another program is shown beside the wizard, never
  // in its way: the bee that receives it posts it to the main thread.
  vr::InstallationMonitorClient::setLockoutSink([](const std::string& text) {
    vr::postToMainThread([text] { showLockoutNotice(text); });
  });
  // The conversion has the data to itself: the engine runs single-user.
  vr::initializeDatabase(false, -1);

  // The keyed configuration file names the data folder (its id keys the
  // error slots and the temporary folder); its file is the data layer's
  // flat file.
  vr::installCfgFileOpener();
  // A data folder or configuration file this account may not change is
  // named in a plain box, never met by the open.
  if (!vr::checkStartFolder() || !vr::checkStartFiles({"vrcfg.dat"})) {
    vr::tearDownAfterWizard(vr::kSheetEarlyEnd);
    vr::setTaskListUi(nullptr);
    vr::setUi(nullptr);
    return 1;
  }
  auto cfg = std::make_unique<vr::VrCfg>();
  cfg->create("vrcfg.dat", false);
  if (!cfg->damage().empty()) {
    // Named with what to do, in the error log too; nothing was changed.
    vr::MessageBoxRequest box;
    box.text = cfg->damageMessage();
    box.style = vr::MB_OK | vr::MB_ICONSTOP;
    vr::ui().messageBox(box);
    vr::tearDownAfterWizard(vr::kSheetEarlyEnd);
    vr::setTaskListUi(nullptr);
    vr::setUi(nullptr);
    return 1;
  }
  vr::setVrCfg(cfg.get());
  vr::setTempPath();
  // Reports an earlier run could not write into the error log (a full
  // disk) are parked in the registry: they go into the log now.
  vr::collectParkedErrors();

  // Where "vrsrvr.cfg" names a server and a director, the program connects
  // to the director and announces itself; the wizard's task tracking then
  // registers there. The installation id comes from the open keyed file.
  vr::ZLRClientUtil::instance().connect();
  vr::ZLRClientUtil::instance().sendUserId();
  vr::setVrCfg(nullptr);
  cfg.reset();

  // Task tracking asks the System Configuration's access rights.
  vr::installAccessRightsHooks();
  vr::registerWizardProducts();
  vr::installGLBadPathDialog();
  int result = 0;
  {
    vr::QtWizardDialogs dialogs;
    vr::ConvWizard wizard(dialogs);
    vr::setMainWindow(&wizard);
    result = wizard.run();
    vr::setMainWindow(nullptr);
  }
  // Every way out closes the database; the task file leaves with the task
  // only after a wizard that was used.
  vr::tearDownAfterWizard(result);
  vr::InstallationMonitorClient::setLockoutSink(nullptr);
  vr::appState().exitInstanceStarted = 1;
  vr::setTaskListUi(nullptr);
  vr::setUi(nullptr);
  return 0;
}
