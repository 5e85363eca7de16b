// QtUi: the program's user-interface service on Qt Widgets. The program
// creates one after QApplication and installs it with vr::setUi; from then
// on every box, error report, pump and wait display of the layers below the
// user interface comes here.
//
// Widgets exist only on the Qt application's thread. A box or report asked
// for on any other thread is not shown: it is written to standard error and
// answered as the headless service answers (the default button; -1 for a
// report), so that a worker never blocks on a window it cannot own.
#pragma once

#include <QObject>
#include <QPointer>

#include "platform/vrui.h"
#include "ui/controls/vrwaitview.h"

namespace vr {

class QtUi : public UiService {
 public:
  QtUi();
  ~QtUi() override;

  int messageBox(const MessageBoxRequest& request) override;
  int messageBoxParms(const MsgBoxParms& parms, const MessageBoxRequest& summary) override;
  int errorReport(const ErrorReportInfo& report) override;
  void pumpMessages() override;
  void showWait(const std::string& text) override;
  void hideWait() override;
  bool waitCancelled() override;
  void showWaitDialog(const std::string& text, bool abortable, bool terminateLabel) override;
  void setWaitText(const std::string& text) override;
  void setWaitAbortable() override;
  void pollWaitIndicator() override;
  void breatheWait() override;
  // Queues a call of runMainThreadPosts on the application's event loop
  // (safe from any thread).
  void wakeForPosts() override;

  // The wait display on screen, or null.
  WaitView* waitView() const { return wait_.data(); }
  // The tick counter of the wait display's spinner (tests: a fake clock).
  void setWaitTicks(TickSource ticks) { waitTicks_ = std::move(ticks); }

 private:
  class CloseBlocker;
  bool onGuiThread() const;

  QPointer<WaitView> wait_;
  CloseBlocker* closeBlocker_ = nullptr;
  QPointer<QWidget> blockedWindow_;
  TickSource waitTicks_;
};

}  // namespace vr
