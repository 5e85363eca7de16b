// The backup dialog (template 1800, "Back Up Data Files") and the restore
// dialog (template 1801, "Restore Data Files"): their controls by id, text
// and dialog-unit position in template order, and what their OK buttons
// do with the backup and restore engine. Each dialog is the engine's view.
//
// The process keeps its scheduling priority during an operation: Linux does
// not let an unprivileged process raise its priority again once lowered.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/engine/bkrestore.h"

class QLabel;
class QPushButton;

namespace vr {

class BackupDialogBase : public QDialog, public BackupView {
  Q_OBJECT

 public:
  // Makes a dialog's operation with the dialog as its view. The dialog
  // makes its operation itself, so that what the operation reports at its
  // start (the "Last Backup" box) reaches the dialog.
  template <typename Op>
  using Maker = std::function<std::unique_ptr<Op>(BackupView* view)>;

  ~BackupDialogBase() override;

  // The control with this id (null when there is none).
  QWidget* control(int id) const;
  // Moves every control after id by (dx, dy) pixels and grows the dialog by
  // the same at its right and bottom edges.
  void shiftControls(int id, int dx, int dy);
  BackupRestore& operation() { return *op_; }

  // One control of a template.
  struct Control {
    int id;
    char kind;  // D default button, B button, G group, L label, I icon, F frame, H line, P bar, C check box
    const char* text;
    int x, y, w, h;
    bool hidden;
  };

  // BackupView.
  void setTypeText(const std::string& text) override;
  void setCurrentLabel(const std::string& text) override;
  void setCurrentBar(int percent) override;
  void setTotalBar(int percent) override;
  void tick(int product, bool restoreColumn) override;
  void setOkButton(bool enabled, const std::string& text) override;
  void setLastBackup(const std::string& date, const std::string& creator, const std::string& type) override;

 protected:
  BackupDialogBase(const char* caption, int width, int height, const std::vector<Control>& controls);
  // The base start: engine, headers, rows of absent products.
  void initOperation(std::unique_ptr<BackupRestore> op);
  void hideMissingSystems();
  void showProgressControls(const char* totalText);
  void setText(int id, const QString& text);
  QPushButton* okButton() const;
  QPushButton* cancelButton() const;

  std::unique_ptr<BackupRestore> op_;

 private:
  std::vector<QWidget*> order_;
  std::map<int, QWidget*> byId_;
  std::map<int, QLabel*> checks_;  // product * 2 + column
};

class BackupDialog : public BackupDialogBase {
  Q_OBJECT

 public:
  // autoStart: the backup starts as soon as the dialog shows and the dialog
  // closes itself at the end (Accepted after success, Rejected otherwise).
  // make: the operation (a plain Backup without it).
  explicit BackupDialog(bool autoStart, const Maker<BackupRestore>& make = nullptr);
  // Hides the note frame and moves the controls below it up.
  void hideNote();
  // The OK button: starts the backup, or while it reads "Abort" stops it.
  void onBackup();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool autoStart_;
  bool started_ = false;
};

class RestoreDialog : public BackupDialogBase {
  Q_OBJECT

 public:
  // hideSecondaryBackup: no secondary backup is offered. make: the
  // operation (a plain Restore without it).
  explicit RestoreDialog(bool hideSecondaryBackup, const Maker<Restore>& make = nullptr);
  // The OK button: checks, asks, optionally backs up, restores; always
  // closes with Rejected.
  void onRestore();

 private:
  bool hideSecondary_;
};

// The warning offered before risky work (template 1805, "Warning"): the last
// backup of "<base>.arq" and the question whether to back up first. Yes ends
// the dialog with 6 (IDYES), No with 7 (IDNO).
class BackupMsgDlg : public BackupDialogBase {
  Q_OBJECT

 public:
  explicit BackupMsgDlg(const std::string& baseName = "backup\\VRBACK");
};

}  // namespace vr
