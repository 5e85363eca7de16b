// Message pumps of long loops on the user-interface thread, the main-window
// registry of the user interface, and the window-placement test.
//
// DoEvents dispatches everything queued; Breathe keeps painting and one
// allowed window alive while refusing user input elsewhere with a beep and
// the hourglass. Both do nothing on any thread but the main thread.
#pragma once

#include <QEvent>

#include "core/vrtrace.h"

class QObject;
class QWidget;

namespace vr {

// The application's main window (the wizard sheet); null while none.
void setMainWindow(QWidget* window);
QWidget* mainWindow();

// True on the thread that ran the program's start-up (the recorded main
// thread id; before one is recorded, the Qt application's thread).
bool isMainThread();

// Starts watching the application for a request to quit: its Quit event
// (QCoreApplication::quit, or the window system asking it to end) or its
// aboutToQuit signal. The program calls it once the application object
// exists; the pumps and setMainWindow call it as well. Main thread only.
void watchForQuit();
// TRUE once the watched application has been asked to quit (the Qt stand-in
// of a WM_QUIT waiting in the queue, which no pump removes).
bool quitRequested();

// Handles the pending events; TRUE once the application has been asked to
// quit or is shutting down. Off the main thread: FALSE and nothing is touched.
bool DoEvents();
bool DoEvents_InAnyThread();

// Handles the pending events, refusing input to every window but allowed and
// its children. Returns TRUE once the application has been asked to quit or
// is shutting down.
bool Breathe(QWidget* allowed = nullptr);
// Handles only the given event for receiver under the same rules.
bool Breathe(QObject* receiver, QEvent* event, QWidget* allowed);
bool Breathe_InAnyThread(QWidget* allowed);
// Takes back the hourglass that Breathe showed over refused windows (done by
// every pump; a wait that ends calls it as well).
void restoreBreatheCursor();

// What Breathe does with one event.
enum class BreatheTarget { Allowed, MainWindow, Other };
enum class BreatheVerdict { Pass, Drop, DropBeep, DropHourglass };
BreatheVerdict breatheVerdict(BreatheTarget target, QEvent::Type type);

// A window rectangle as the program keeps it: left, top, right, bottom
// (right and bottom exclusive), screen pixels.
struct WinRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// TRUE when rect should not be used to place a window: too small, or its
// middle part (without the outer 40 percent each side and the caption) is not
// wholly on the virtual screen.
bool isBadWindowPos(const WinRect& rect, const WinRect& virtualScreen, int captionHeight);
// The same against the desktop's virtual screen.
bool isBadWindowPos(const WinRect& rect);

}  // namespace vr
