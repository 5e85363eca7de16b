// The Qt dialogs behind the message-box service: the system box of kind 0
// (QMessageBox), the program's own message dialog (kinds 1 and 2) and its
// timed form (kind 3). The user-interface service of the program shows boxes
// through showMsgBoxNow; everything else calls MsgBox (vrmsgbox.h).
//
// Widgets carry object names for tests: "button1" to "button8", "hideCheck",
// "messageText", "icon".
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "ui/controls/vrmsgbox.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace vr {

class MsgBoxDialog : public QDialog {
  Q_OBJECT
 public:
  MsgBoxDialog(const MsgBoxParms& parms, QWidget* parent);
  // Stores the hide choice of a dialog that was laid out.
  ~MsgBoxDialog() override;

  // Lays the dialog out and runs it modally; the end code.
  int run();
  // The code of the default button (fills the button set when not laid out).
  int getDefaultReturn() const;
  bool initialised() const { return initialised_; }
  const MsgBoxParms& parms() const { return parms_; }
  const MsgBoxLayout& boxLayout() const { return layout_; }
  QPushButton* button(int number) const;  // 1 to 8, null when absent

 public slots:
  void onButton(int number);

 protected:
  virtual void initDialog();
  virtual void btnPushed(int number);
  void reject() override;  // Escape
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

  MsgBoxParms parms_;
  std::vector<MsgButton> buttons_;
  QPushButton* buttonWidgets_[8] = {};
  QCheckBox* check_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* icon_ = nullptr;
  MsgBoxLayout layout_;
  bool initialised_ = false;
  bool showAgain_ = true;
  bool noCancel_ = false;

 private:
  int iconWidth();
  void createButtons();
  void centerDialog(QSize size);
  // The work area of the screen the box shows on.
  QRect workArea() const;
};

// The own dialog whose default button counts down and presses itself.
class TimeoutMsgBox : public MsgBoxDialog {
  Q_OBJECT
 public:
  TimeoutMsgBox(const MsgBoxParms& parms, QWidget* parent);
  bool countingDown() const { return countdown_.running(); }

 public slots:
  // One timer period (300 ms); tests call it after moving a fake clock.
  void timerTick();

 protected:
  void initDialog() override;
  void btnPushed(int number) override;
  void reject() override;

 private:
  void stopTimer();
  Countdown countdown_;
  QTimer* timer_ = nullptr;
};

// Shows the record's box now (no hide check, no key rewriting); the end code.
int showMsgBoxNow(const MsgBoxParms& parms);
// Queues the box to be shown from target's event loop (the main window when
// target is null; nothing without one). The copy belongs to the queue.
void PostMessageBox(QObject* target, const MsgBoxParms& parms);

}  // namespace vr
