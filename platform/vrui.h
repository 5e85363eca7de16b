// The user-interface service: the one way code below the user interface
// (core, data, the conversion engine) reaches the user. The program installs
// the Qt implementation (ui/controls); tests install ScriptedUi
// (tests/support/scriptedui.h), which answers from a queue and records everything.
//
// Extending: add virtual methods with a default body only, so that every
// implementation keeps compiling.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

// The full parameter record of the user interface's own message boxes
// (ui/controls/vrmsgbox.h).
struct MsgBoxParms;

// Win32 button ids and box styles the program uses.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };
enum : uint32_t {
  MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5,
  MB_ICONSTOP = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
  MB_TASKMODAL = 0x2000,
};

// One message box as the program asks for it. kind: 0 plain system box,
// 1 hideable, 2 the program's own message dialog, 3 timed box.
struct MessageBoxRequest {
  int kind = 0;
  std::string text;
  std::string caption;      // empty: the application's name
  uint32_t style = 0;       // icon and buttons
  int timeout = 0;          // seconds, timed boxes
  int timeoutMax = 30;
  // Timed boxes: the countdown runs whatever the process holds (normally it
  // runs only while the process holds locks or a server transaction).
  bool alwaysCounting = false;
  std::string hideKey;      // hideable boxes: the hide-again key
  int32_t helpTopic = 0;    // the program's own dialog: non-zero adds a Help button for it
  uintptr_t ownerHwnd = 0;  // native window that owns the box (0: none)
};

// The eight values of an error report (error report and details dialogs).
struct ErrorReportInfo {
  std::string caption;
  std::string errorNumber;
  uint16_t flags = 0;
  std::string function;
  std::string sourceFile;
  std::string fileName;
  std::string message;    // CR LF line ends
  std::string traceback;  // CR LF line ends
};

class UiService {
 public:
  virtual ~UiService() = default;
  // Shows a box modally; returns the id of the button pressed.
  virtual int messageBox(const MessageBoxRequest& request) = 0;
  // Shows the error report dialog modally; returns 1, 4 or 5, or -1 when it
  // cannot be shown.
  virtual int errorReport(const ErrorReportInfo& report) = 0;
  // Handles the pending window messages once (main thread only).
  virtual void pumpMessages() {}
  // Wait display of waits for another process; text may change while shown.
  virtual void showWait(const std::string& /*text*/) {}
  virtual void hideWait() {}
  // True once the user asked to stop the current wait.
  virtual bool waitCancelled() { return false; }

  // A box given by the full parameter record of the user interface's own
  // message service; summary carries what messageBox understands of it. The
  // default answers through messageBox.
  virtual int messageBoxParms(const MsgBoxParms& /*parms*/, const MessageBoxRequest& summary) {
    return messageBox(summary);
  }
  // The wait display of a wait for another process. abortable: the user may
  // end the wait now; terminateLabel: the stop button reads "Terminate" (a
  // wait that becomes abortable later). The default shows the plain display.
  virtual void showWaitDialog(const std::string& text, bool /*abortable*/,
                              bool /*terminateLabel*/) {
    showWait(text);
  }
  // New text for the wait display on screen.
  virtual void setWaitText(const std::string& text) { showWait(text); }
  // From now on the user may end the wait shown.
  virtual void setWaitAbortable() {}
  // Turns the wait display's busy indicator when a frame is due.
  virtual void pollWaitIndicator() {}
  // Handles pending window messages once while a wait is shown, refusing
  // input to every window but the wait display. The default pumps as
  // pumpMessages does.
  virtual void breatheWait() { pumpMessages(); }
  // Called from any thread when work was posted for the main thread
  // (core/vrmainpost.h): makes the main thread's event loop run the posts
  // soon. The default does nothing (the next pump runs them).
  virtual void wakeForPosts() {}
};

// The installed service. Until one is installed, a headless service answers
// every box with its default button and writes it to standard error, so no
// code path can hang on a dialog that nobody will see.
UiService& ui();
// Installs service (not owned; null restores the headless one). Returns the
// previous one.
UiService* setUi(UiService* service);

}  // namespace vr
