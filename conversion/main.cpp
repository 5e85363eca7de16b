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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "conversion/vrholding.h"
#include "conversion/wizard/vrconvsheet.h"
#include "conversion/wizardui/vrconvstart.h"
#include "conversion/wizardui/vrconvwizardui.h"
#include "channel/vrinstmon.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "platform/vrui.h"
#include "ui/taskdlg/vrtasklistdlg.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrqtui.h"
#include "ui/dates/vrqdatecalc.h"

namespace {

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
  vr::recordConversionProcess();
  if (install) {
    const int result = runInstallMode(installerWindow);
    vr::setTaskListUi(nullptr);
    return result;
  }
  // The start the headless runner makes too: the folder's and the
  // configuration file's checks, the database, the configuration file.
  if (!vr::openConversionStart()) {
    vr::setTaskListUi(nullptr);
    vr::setUi(nullptr);
    return 1;
  }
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
