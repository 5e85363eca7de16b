/*
 * Carries the lower layers' requests for boxes, error reports, event pumping and a wait display
 * over to Qt widgets. One wait view serves all the wait calls: showWaitDialog creates it or
 * updates the one on screen, and hideWait deletes it. While it is up, an event filter on the main
 * window swallows close events. On a thread that cannot own widgets, messageBoxParms and
 * errorReport write to standard error and answer at once, and showWaitDialog does nothing.
 */
#include "ui/controls/vrqtui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QThread>
#include <cstdio>

#include "core/vrmainpost.h"
#include "core/vrtrace.h"
#include "ui/controls/vrerrdlg.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/controls/vrmsgbox.h"
#include "ui/controls/vrmsgboxdlg.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrqtext.h"

namespace vr {

// Keeps the main window from being closed while a wait display is up.
class QtUi::CloseBlocker : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Both steps are needed: a close event starts out accepted, so ignore() makes the close count
    // as refused, and returning true keeps the event from the window's own handler.
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

QtUi::QtUi() : closeBlocker_(new CloseBlocker) {
  VR_TRACE("QtUi::QtUi");
  // The message boxes' Help and the program's help requests open the help
  // pages in the desktop's browser.
  installHelpDisplay();
}

QtUi::~QtUi() {
  VR_TRACE("QtUi::~QtUi");
  // Must come before the delete, because hideWait still hands closeBlocker_ to removeEventFilter.
  hideWait();
  delete closeBlocker_;
}

bool QtUi::onGuiThread() const {
  QCoreApplication* app = QCoreApplication::instance();
  // A plain QCoreApplication does not count, since widgets need a QApplication.
  return app != nullptr && qobject_cast<QApplication*>(app) != nullptr &&
         QThread::currentThread() == app->thread();
}

int QtUi::messageBox(const MessageBoxRequest& request) {
  VR_TRACE("QtUi::messageBox");
  return MsgBox(msgBoxFromRequest(request));
}

int QtUi::messageBoxParms(const MsgBoxParms& parms, const MessageBoxRequest& summary) {
  VR_TRACE("QtUi::messageBoxParms");
  if (!onGuiThread()) {
    std::fprintf(stderr, "[%s] %s\n", summary.caption.c_str(), summary.text.c_str());
    if (parms.kind == 0) {
      // The system box's default: the flagged button of the set.
      static const int kIds[][3] = {{IDOK, IDOK, IDOK},       {IDOK, IDCANCEL, IDCANCEL},
                                    {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                    {IDYES, IDNO, IDNO},      {IDRETRY, IDCANCEL, IDCANCEL}};
      const uint32_t set = parms.style & 0xF;
      // The low four bits pick the row and the default-button bits the column: Yes/No/Cancel (3)
      // with the second button as default gives kIds[3][1], IDNO. A fourth-button default falls
      // back to the first column.
      const uint32_t def = (parms.style & MB_DEFMASK) >> 8;
      return set < 6 ? kIds[set][def < 3 ? def : 0] : IDOK;
    }
    return msgBoxDefaultReturn(parms);
  }
  return showMsgBoxNow(parms);
}

int QtUi::errorReport(const ErrorReportInfo& report) {
  VR_TRACE("QtUi::errorReport");
  if (!onGuiThread()) {
    std::fprintf(stderr, "[%s] Error %s\n%s\n%s\n", report.caption.c_str(),
                 report.errorNumber.c_str(), report.message.c_str(), report.traceback.c_str());
    return -1;
  }
  QWidget* owner = mainWindow() != nullptr ? mainWindow() : QApplication::activeWindow();
  ErrorReportDialog dlg(report, owner);
  return dlg.exec();
}

void QtUi::pumpMessages() {
  VR_TRACE("QtUi::pumpMessages");
  DoEvents();
}

void QtUi::wakeForPosts() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [] { runMainThreadPosts(); }, Qt::QueuedConnection);
}

void QtUi::showWait(const std::string& text) {
  VR_TRACE("QtUi::showWait");
  if (wait_ != nullptr) {
    wait_->setMessage(toQt(text));
    return;
  }
  showWaitDialog(text, true, false);
}

void QtUi::showWaitDialog(const std::string& text, bool abortable, bool terminateLabel) {
  VR_TRACE("QtUi::showWaitDialog");
  if (!onGuiThread()) return;
  if (wait_ != nullptr) {
    wait_->setMessage(toQt(text));
    // An update can only add the abort option; passing false does not take it away, and
    // terminateLabel has no effect on an existing view.
    if (abortable) wait_->setAbortable();
    return;
  }
  QWidget* owner = mainWindow() != nullptr ? mainWindow() : QApplication::activeWindow();
  wait_ = new WaitView(toQt(text), abortable, terminateLabel, owner, waitTicks_);
  // Closing must not delete the view, because waitCancelled reads it until hideWait deletes it.
  wait_->setAttribute(Qt::WA_DeleteOnClose, false);
  if (owner != nullptr) {
    wait_->move(owner->frameGeometry().center() - wait_->rect().center());
  }
  // A box as high as the screen (a long text) is not centred past its edge.
  wait_->keepOnScreen();
  wait_->show();
  // The main window cannot be closed while the wait is on screen.
  if (mainWindow() != nullptr) {
    // The window is remembered so that hideWait removes the filter from the one that got it, even
    // if mainWindow() has changed; the QPointer turns null if that window is destroyed first.
    blockedWindow_ = mainWindow();
    blockedWindow_->installEventFilter(closeBlocker_);
  }
}

void QtUi::setWaitText(const std::string& text) {
  VR_TRACE("QtUi::setWaitText");
  if (wait_ != nullptr) wait_->setMessage(toQt(text));
}

void QtUi::hideWait() {
  VR_TRACE("QtUi::hideWait");
  if (blockedWindow_ != nullptr) blockedWindow_->removeEventFilter(closeBlocker_);
  blockedWindow_ = nullptr;
  if (wait_ != nullptr) {
    wait_->hide();
    delete wait_.data();
    // Also false when the destructor runs after the application object is gone, so the cursor is
    // then left alone.
    if (onGuiThread()) restoreBreatheCursor();
  }
  wait_ = nullptr;
}

bool QtUi::waitCancelled() { return wait_ != nullptr && wait_->cancelled(); }

void QtUi::setWaitAbortable() {
  VR_TRACE("QtUi::setWaitAbortable");
  if (wait_ != nullptr) wait_->setAbortable();
}

void QtUi::pollWaitIndicator() {
  VR_TRACE("QtUi::pollWaitIndicator");
  if (wait_ != nullptr) wait_->twirler().poll();
}

void QtUi::breatheWait() {
  VR_TRACE("QtUi::breatheWait");
  Breathe(wait_.data());
}

}  // namespace vr
