// The Qt face of the wait box (the logic is WaitDlg of the data layer): a
// modeless "Please Wait" dialog with the message, a Cancel button that reads
// "Terminate" for waits that become abortable later, and the busy spinner.
//
// Object names: "waitDialog", "message", "cancelButton", "helpButton".
#pragma once

#include <QDialog>
#include <memory>

#include "ui/controls/vrticks.h"
#include "ui/controls/vrtwirler.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace vr {

class WaitView : public QDialog {
  Q_OBJECT
 public:
  WaitView(const QString& text, bool abortable, bool terminateLabel, QWidget* parent = nullptr,
           TickSource ticks = {});
  ~WaitView() override;

  void setMessage(const QString& text);
  void setAbortable();
  bool abortable() const { return abortable_; }
  // True once the user ended an abortable wait.
  bool cancelled() const { return cancelled_; }
  Twirler& twirler() { return *twirler_; }
  // Moves the box within the screen's available area where it reaches out
  // of it (its frame counted).
  void keepOnScreen();

 protected:
  void reject() override;  // Escape and Cancel
  void closeEvent(QCloseEvent* event) override;

 private:
  // Sizes the box to its text (see the constructor).
  void fit();

  QLabel* message_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPushButton* help_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool abortable_;
  bool cancelled_ = false;
  std::unique_ptr<Twirler> twirler_;
};

}  // namespace vr
