/*
 * Lets long-running work process pending Qt events and learn whether the application was asked to
 * quit. DoEvents lets everything through; Breathe puts a filter on the application that sorts each
 * receiver with targetOf, asks breatheVerdict and drops user input outside the allowed window. The
 * main window, the hourglass flag and the quit watch are shared by the passes, and each pass first
 * takes back the hourglass of an earlier one. The watch has to be installed before a quit is asked
 * for, or that request goes unrecorded. Separate checks judge whether a window position is usable.
 */
#include "ui/controls/vrpump.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QWidget>
#include <thread>

#include "core/vrappstate.h"

namespace vr {

namespace {

// The QPointer turns null when the window is destroyed, so mainWindow() does not return a dangling
// pointer.
QPointer<QWidget>& mainWnd() {
  static QPointer<QWidget> wnd;
  return wnd;
}

// The hourglass shown over refused windows; taken back at the next pass.
bool hourglassShown = false;

// Qt stacks override cursors, so each one set needs exactly one restore. The flag keeps the two
// paired and makes repeated calls harmless.
void restoreHourglass() {
  if (hourglassShown) {
    QGuiApplication::restoreOverrideCursor();
    hourglassShown = false;
  }
}

// The allowed window is tested first, so the main window passes when it is itself the allowed one.
// isAncestorOf stops at window borders: a separate dialog owned by the allowed window is not
// covered. A child widget of the main window counts as Other, since just the main window itself is
// compared.
BreatheTarget targetOf(QObject* receiver, QWidget* allowed) {
  auto* w = qobject_cast<QWidget*>(receiver);
  if (w == nullptr) return BreatheTarget::Allowed;  // not a window: not user input
  if (allowed != nullptr && (w == allowed || allowed->isAncestorOf(w))) return BreatheTarget::Allowed;
  if (w == mainWindow()) return BreatheTarget::MainWindow;
  return BreatheTarget::Other;
}

// Applies the verdict; true when the event is to be dropped.
bool refuse(QObject* receiver, QEvent* event, QWidget* allowed) {
  switch (breatheVerdict(targetOf(receiver, allowed), event->type())) {
    case BreatheVerdict::Pass: return false;
    case BreatheVerdict::Drop: return true;
    case BreatheVerdict::DropBeep: QApplication::beep(); return true;
    case BreatheVerdict::DropHourglass:
      // Many mouse moves may be refused in one pass; the cursor is pushed for the first of them
      // alone.
      if (!hourglassShown) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        hourglassShown = true;
      }
      return true;
  }
  return false;
}

// Event filter of one Breathe pass.
class BreatheFilter : public QObject {
 public:
  explicit BreatheFilter(QWidget* allowed) : allowed_(allowed) {}
  bool eventFilter(QObject* receiver, QEvent* event) override {
    return refuse(receiver, event, allowed_);
  }

 private:
  // A handler run during the pass may delete the allowed window. The pointer then reads null and
  // the rest of the pass treats no widget as allowed.
  QPointer<QWidget> allowed_;
};

// Watches the application object for its Quit event (sent by
// QCoreApplication::quit and when the window system asks the application to
// end). Child of the application, so a new application starts unasked.
class QuitWatch : public QObject {
 public:
  explicit QuitWatch(QCoreApplication* app) : QObject(app) {
    app->installEventFilter(this);
    // Catches an event loop that ends through exit, where no Quit event is sent.
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { asked = true; });
  }
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() == QEvent::Quit && receiver == parent()) asked = true;
    // The event is just observed and goes on to the application. Once set, asked stays set for the
    // life of this watch.
    return false;
  }
  bool asked = false;
};

QPointer<QuitWatch>& quitWatch() {
  static QPointer<QuitWatch> watch;
  return watch;
}

// TRUE once the application has been asked to quit (or is being destroyed).
bool quitAsked() {
  watchForQuit();
  const QuitWatch* watch = quitWatch().data();
  return (watch != nullptr && watch->asked) || QCoreApplication::closingDown();
}

}  // namespace

// May be called repeatedly; a new watch is made when there is none or it belongs to another
// application object. Other threads return at once, because a QObject child and an event filter
// must live in the thread of the object they attach to.
void watchForQuit() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return;
  QPointer<QuitWatch>& watch = quitWatch();
  if (watch.isNull() || watch->parent() != app) watch = new QuitWatch(app);
}

// Unlike quitAsked, this neither installs a watch nor looks at closingDown, so it answers false
// while no watch exists.
bool quitRequested() {
  const QuitWatch* watch = quitWatch().data();
  return watch != nullptr && watch->asked;
}

void restoreBreatheCursor() { restoreHourglass(); }

void setMainWindow(QWidget* window) {
  // Installing the watch here records a quit asked for before the first event pass.
  watchForQuit();
  mainWnd() = window;
}
QWidget* mainWindow() { return mainWnd().data(); }

// A recorded thread id decides alone. A default-constructed id means none was recorded, and then
// the application object's thread is taken, or false without an application.
bool isMainThread() {
  const std::thread::id recorded = appState().mainThreadId;
  if (recorded != std::thread::id()) return std::this_thread::get_id() == recorded;
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

bool DoEvents_InAnyThread() {
  VR_TRACE("DoEvents_InAnyThread");
  if (QCoreApplication::instance() == nullptr) return false;
  watchForQuit();
  restoreHourglass();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return quitAsked();
}

// False covers two cases: no quit was asked, or the call came from another thread and no events
// were processed.
bool DoEvents() {
  VR_TRACE("DoEvents");
  if (!isMainThread()) return false;
  return DoEvents_InAnyThread();
}

bool Breathe_InAnyThread(QWidget* allowed) {
  VR_TRACE("Breathe_InAnyThread");
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  watchForQuit();
  restoreHourglass();
  BreatheFilter filter(allowed);
  // Qt runs the filter installed last first. If a handler starts a nested pass, an event the inner
  // filter lets through still meets the outer one, so it must be allowed by both.
  app->installEventFilter(&filter);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  app->removeEventFilter(&filter);
  return quitAsked();
}

bool Breathe(QWidget* allowed) {
  VR_TRACE("Breathe");
  if (!isMainThread()) return false;
  return Breathe_InAnyThread(allowed);
}

// Handles one event the caller already holds. It is delivered synchronously and stays the
// caller's. A hourglass set here remains until the next pass or restoreBreatheCursor, and the quit
// state is returned even when the event was dropped.
bool Breathe(QObject* receiver, QEvent* event, QWidget* allowed) {
  VR_TRACE("Breathe.2");
  if (!isMainThread() || receiver == nullptr || event == nullptr) return false;
  if (!refuse(receiver, event, allowed)) QCoreApplication::sendEvent(receiver, event);
  return quitAsked();
}

BreatheVerdict breatheVerdict(BreatheTarget target, QEvent::Type type) {
  VR_TRACE("Breathe.verdict");
  if (target == BreatheTarget::Allowed) return BreatheVerdict::Pass;
  const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
  const bool button = press || type == QEvent::MouseButtonRelease;
  const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease ||
                   type == QEvent::ShortcutOverride || type == QEvent::Shortcut;
  // Beeping goes with the start of an action; releases are dropped silently, so one click beeps
  // once.
  const bool beep = press || type == QEvent::KeyPress || type == QEvent::Close ||
                    type == QEvent::NonClientAreaMouseButtonPress;
  if (target == BreatheTarget::MainWindow) {
    // Painting, moving and minimising go on; clicks, keys and closing do not.
    if (button || key || type == QEvent::Close)
      return beep ? BreatheVerdict::DropBeep : BreatheVerdict::Drop;
    return BreatheVerdict::Pass;
  }
  const bool nonClient = type == QEvent::NonClientAreaMouseButtonPress ||
                         type == QEvent::NonClientAreaMouseButtonRelease ||
                         type == QEvent::NonClientAreaMouseButtonDblClick ||
                         type == QEvent::NonClientAreaMouseMove;
  if (type == QEvent::MouseMove) return BreatheVerdict::DropHourglass;
  if (button || key || nonClient) return beep ? BreatheVerdict::DropBeep : BreatheVerdict::Drop;
  return BreatheVerdict::Pass;
}

// Asks whether the middle fifth of the width, from below the caption down to 60 percent of the
// height, lies inside the screen. Right and bottom edges are exclusive. A window 200 wide at left
// -80 has its strip start at 0 and is fine on a screen starting at 0; at -81 it is bad.
bool isBadWindowPos(const WinRect& r, const WinRect& screen, int captionHeight) {
  VR_TRACE("isBadWindowPos");
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width < 50 || height < 50) return true;
  // Forty percent rounded to the nearest, with 64 bits against overflow: 51 gives 2090 / 100 = 20.
  auto mulDiv40 = [](int v) { return static_cast<int>((static_cast<int64_t>(v) * 40 + 50) / 100); };
  const WinRect s{r.left + mulDiv40(width), r.top + captionHeight, r.right - mulDiv40(width),
                  r.bottom - mulDiv40(height)};
  const bool shrunkEmpty = s.right <= s.left || s.bottom <= s.top;
  const bool screenEmpty = screen.right <= screen.left || screen.bottom <= screen.top;
  if (shrunkEmpty && screenEmpty) return true;  // the union is empty
  // A low window under a tall caption can leave no strip: height 50 with caption 30 shrinks to
  // nothing. An empty strip adds nothing to the union with the screen, so the position is
  // accepted.
  if (shrunkEmpty) return false;
  if (screenEmpty) return true;
  return !(s.left >= screen.left && s.top >= screen.top && s.right <= screen.right &&
           s.bottom <= screen.bottom);
}

bool isBadWindowPos(const WinRect& rect) {
  VR_TRACE("isBadWindowPos.2");
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return true;
  // The virtual geometry spans the monitors of the desktop, so a window on a second one is not
  // judged bad. Edges are built from left plus width because QRect::right() is one less than the
  // exclusive edge needed here.
  const QRect v = screen->virtualGeometry();
  const int caption = QApplication::style() != nullptr
                          ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight)
                          : 20;
  return isBadWindowPos(rect, WinRect{v.left(), v.top(), v.left() + v.width(), v.top() + v.height()},
                        caption);
}

}  // namespace vr
