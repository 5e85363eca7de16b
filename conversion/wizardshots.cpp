// vrconv15shots <data-folder> <picture-folder>: runs the conversion wizard
// on a data folder by itself and saves a picture of each stage as PNG: the
// first page, the last page, the run at work and the finished run. Boxes
// are answered with their default button, and so is every dialog the tool
// does not drive itself (the bad ledger-path dialog and any other); a folder
// with something to convert is converted (with its backup). A run that takes
// longer than its limit ($VRCONV15SHOTS_LIMIT seconds, 240 unless set) ends
// with a message naming the dialog that was up, and exit code 3. For
// looking at the wizard where no one can sit at it; it needs a display
// (xvfb-run gives one).
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "channel/vrinstmon.h"
#include "filelists/vrfilelists.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/wizard/vrconvrun.h"
#include "conversion/wizard/vrconvident.h"
#include "conversion/wizard/vrconvsheet.h"
#include "conversion/wizardui/vrconvwizardui.h"
#include "conversion/wizardui/vrdlganswer.h"
#include "core/vrappstate.h"
#include "core/vrcfg.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrtemppath.h"
#include "data/vrcfgfile.h"
#include "data/vrctinit.h"
#include "channel/taskremote/vrtaskcmd.h"
#include "platform/vrui.h"
#include "sysconfig/vraccess.h"
#include "tasks/vrtaskenv.h"
#include "ui/controls/vrpump.h"

namespace {

QString g_pictures;
QWidget* g_sheet = nullptr;

void picture(const char* name) {
  if (g_sheet == nullptr) return;
  QApplication::processEvents();
  const QString path = g_pictures + QStringLiteral("/") + QString::fromLatin1(name);
  if (g_sheet->grab().save(path))
    std::printf("saved %s\n", path.toLocal8Bit().constData());
  else
    std::fprintf(stderr, "vrconv15shots: could not save %s\n", path.toLocal8Bit().constData());
}

// Answers every box with its default button (the second for a box whose
// default is the second) and prints it; the finished run's box is the
// moment of the last picture.
class AnsweringUi : public vr::UiService {
 public:
  int messageBox(const vr::MessageBoxRequest& r) override {
    std::printf("box: %s\n", r.text.c_str());
    if (r.text.rfind("Data conversion completed", 0) == 0) picture("wizard-4-done.png");
    const uint32_t buttons = r.style & 0xF;
    const bool second = (r.style & vr::MB_DEFBUTTON2) != 0;
    switch (buttons) {
      case vr::MB_YESNO: return second ? vr::IDNO : vr::IDYES;
      case vr::MB_OKCANCEL: return second ? vr::IDCANCEL : vr::IDOK;
      case vr::MB_RETRYCANCEL: return second ? vr::IDCANCEL : vr::IDRETRY;
      default: return vr::IDOK;
    }
  }
  int errorReport(const vr::ErrorReportInfo& report) override {
    std::fprintf(stderr, "error report: %s %s\n", report.errorNumber.c_str(), report.message.c_str());
    return 1;
  }
  void pumpMessages() override { QApplication::processEvents(); }
};

void click(QWidget* w, const char* name) {
  if (auto* b = w->findChild<QAbstractButton*>(QString::fromLatin1(name))) b->click();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data-folder> <picture-folder>\n", argv[0]);
    return 2;
  }
  // The temporary-folder choice reads the Windows names; a Linux session
  // usually has only TMPDIR.
  if (std::getenv("TMP") == nullptr && std::getenv("TEMP") == nullptr) {
    const char* tmpdir = std::getenv("TMPDIR");
    setenv("TMP", tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", 0);
  }
  g_pictures = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  QDir().mkpath(g_pictures);
  std::error_code ec;
  std::filesystem::current_path(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "vrconv15shots: cannot open the data folder %s\n", argv[1]);
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Version 15 Conversion"));
  AnsweringUi answering;
  vr::setUi(&answering);
  vr::AppState& app = vr::appState();
  app.mainThreadId = std::this_thread::get_id();
  vr::recordConversionIdentity();
  app.initialWorkingDirectory = std::filesystem::current_path().string();
  app.dataFolderPath = app.initialWorkingDirectory;
  vr::startCoreRuntime();
  vr::installTaskFileLists();
  // Where "vrsrvr.cfg" names a director, the pictures show the run against it.
  vr::InstallationMonitorClient::installTransactionMonitor();
  vr::registerTaskCommandClasses();
  vr::initializeDatabase(false, -1);
  vr::installCfgFileOpener();
  {
    vr::VrCfg cfg;
    cfg.create("vrcfg.dat", false);
    vr::setVrCfg(&cfg);
    vr::setTempPath();
    vr::ZLRClientUtil::instance().connect();
    vr::ZLRClientUtil::instance().sendUserId();
    vr::setVrCfg(nullptr);
  }
  vr::installAccessRightsHooks();
  vr::registerWizardProducts();
  vr::installGLBadPathDialog();
  // The run at work: pictured as System Configuration's step begins.
  if (const vr::ConvProduct* sc = vr::convProduct(vr::PROD_SYSCONFIG)) {
    vr::ConvProduct p = *sc;
    p.before = [before = p.before](vr::ConvManager& m) {
      picture("wizard-3-running.png");
      return before ? before(m) : true;
    };
    vr::registerConvProduct(std::move(p));
  }
  int result = 0;
  {
    // Dialogs nobody answers would keep the run waiting for ever.
    vr::DialogAnswerer answerer(vr::unattendedLimit("VRCONV15SHOTS_LIMIT", 240), [](const std::string& why) {
      std::fprintf(stderr, "vrconv15shots: %s; stopped.\n", why.c_str());
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(3);
    });
    answerer.leaveAlone({QStringLiteral("ConvPropSheet"), QStringLiteral("ConvBackup"), QStringLiteral("ConvRestore")});
    answerer.onAnswer([](const std::string& line) { std::printf("dialog: %s\n", line.c_str()); });
    answerer.start();
    vr::QtWizardDialogs dialogs;
    vr::ConvWizard wizard(dialogs);
    wizard.resize(560, 520);
    g_sheet = &wizard;
    vr::setMainWindow(&wizard);
    QTimer::singleShot(500, &wizard, [&wizard] {
      picture("wizard-1-first.png");
      click(&wizard, "next");
      QTimer::singleShot(300, &wizard, [&wizard] {
        if (wizard.currentPage() != wizard.lastPage()) return;
        picture("wizard-2-last.png");
        click(&wizard, "finish");
      });
    });
    result = wizard.run();
    g_sheet = nullptr;
    vr::setMainWindow(nullptr);
  }
  vr::tearDownAfterWizard(result);
  vr::setUi(nullptr);
  std::printf("wizard ended with %d\n", result);
  return 0;
}
