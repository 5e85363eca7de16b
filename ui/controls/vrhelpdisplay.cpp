/*
 * Carries a help request from a window or a message box to a page opened through the desktop.
 * DisplayHelpTopic wraps the asking window in a short-lived QtHelpHost and passes it to
 * displayHelpTopic, which works through that host for cursor, grabs and notices.
 * installHelpDisplay connects both ends, the backend that opens pages and the handler behind a
 * box's Help button, so it must run before that button can lead here.
 */
#include "ui/controls/vrhelpdisplay.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QWhatsThis>
#include <QWidget>

#include "platform/vrcodepage.h"
#include "ui/controls/vrmsgbox.h"
#include "ui/controls/vrpump.h"

namespace vr {

namespace {

class QtHelpHost : public HelpHost {
 public:
  explicit QtHelpHost(QWidget* window) : window_(window) {}

  void cancelTracking() override {
    if (QWhatsThis::inWhatsThisMode()) QWhatsThis::leaveWhatsThisMode();
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    if (QWidget* grabber = QWidget::keyboardGrabber()) grabber->releaseKeyboard();
  }
  // Qt keeps override cursors on a stack, so each begin needs its own end or the wait cursor stays
  // on.
  void beginWaitCursor() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
  void endWaitCursor() override { QApplication::restoreOverrideCursor(); }
  void showNotLocalNotice(const std::string& text) override {
    MsgBoxParms parms("DisplayHelp", "HelpNotLocal", false, text, MB_ICONINFORMATION,
                      "Install Help Locally");
    parms.ownerWnd = window_;
    MsgBox(parms);
  }
  void showFailure(const std::string& text, uint32_t style) override { MsgBox(text, style, ""); }

 private:
  QWidget* window_;
};

DesktopHelpBackend& desktopBackend() {
  static DesktopHelpBackend backend;
  return backend;
}

}  // namespace

uintptr_t DisplayHelpTopic(QWidget* window, uint32_t data, uint32_t command, const char* helpName,
                           bool nameIsFullPath) {
  if (window == nullptr) return 0;
  QtHelpHost host(window);
  return displayHelpTopic(&host, data, command, helpName, nameIsFullPath);
}

uintptr_t DesktopHelpBackend::openPage(const std::string& nativePath) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(nativePath.c_str()))) ? 1 : 0;
}

void installHelpDisplay() {
  // setHelpBackend returns the backend it replaces, so this call both installs and probes. A
  // non-null result means another backend was there first, and the next line puts it back.
  HelpBackend* current = setHelpBackend(&desktopBackend());
  if (current != nullptr) setHelpBackend(current);
  setMsgBoxHelpHandler([](int32_t topic) {
    // The box asking is the active modal window; failing that the active
    // or main window, or any window on screen.
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr) window = QApplication::activeWindow();
    if (window == nullptr) window = mainWindow();
    if (window == nullptr) {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) window = top;
    }
    DisplayHelpTopic(window, static_cast<uint32_t>(topic), HELP_CONTEXT, nullptr, false);
  });
}

}  // namespace vr
