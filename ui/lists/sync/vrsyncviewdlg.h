// SyncCompDlg, "Synchronization Exception Resolution" (dialog 1851): the
// records changed in both systems (upper grid) and the fields of the current
// record (lower grid), each row with a check box per system that are always
// opposite, the two values side by side with the winner on yellow, and the
// buttons that choose for all records at once. The dialog changes only the
// choices in the synchronisation data (vrsyncresolve.h); the catch-up run
// writes them. SyncAddLookupDlg (1853) is the lookup-key conflict dialog of
// the same family.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QListWidget>
#include <QTableView>

#include "ui/lists/sync/vrsyncresolve.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QRadioButton;

namespace vr {

class CRichTextEdit;

// Control ids of dialog 1851.
enum : int {
  IDC_SYNC_REC_GRID = 1856, IDC_SYNC_FLD_GRID = 1857, IDC_SYNC_GROUP_A = 1859, IDC_SYNC_USE_A = 1866,
  IDC_SYNC_VALUE_A = 1871, IDC_SYNC_LASTMOD_A = 1875, IDC_SYNC_GROUP_B = 1865, IDC_SYNC_USE_B = 1870,
  IDC_SYNC_VALUE_B = 1873, IDC_SYNC_LASTMOD_B = 1876, IDC_SYNC_LATEST = 1853, IDC_SYNC_SYSTEM_A = 1854,
  IDC_SYNC_SYSTEM_B = 1855, IDC_SYNC_HELP = 57670
};

// The grids' model: columns 0 and 1 are the check boxes of system A and
// system B (opposite), column 2 the text.
class SyncGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  SyncGridModel(SyncResolution& rules, bool fields, QObject* parent);
  void showEntry(int entry);  // the field grid: the entry's fields
  int entry() const { return entry_; }
  void refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  void choiceChanged(int row);

 private:
  int checkValue(int row, int column) const;  // -1: no check box
  SyncResolution& rules_;
  bool fields_;
  int entry_ = -1;
};

// A grid of the dialog: row header hidden, columns 1 and 2 at 0.8 times
// the first column's width, column 3 filling the rest; Tab leaves the grid.
class SyncGridView : public QTableView {
  Q_OBJECT
 public:
  explicit SyncGridView(QWidget* parent);
  void setupColumns();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
};

class SyncCompDlg : public QDialog {
  Q_OBJECT
 public:
  SyncCompDlg(SyncData& data, QWidget* parent = nullptr);
  ~SyncCompDlg() override;

  SyncGridView* recordGrid() const { return recGrid_; }
  SyncGridView* fieldGrid() const { return fldGrid_; }
  int currentRecordRow() const { return curRec_; }
  int currentFieldRow() const { return curFld_; }
  SyncGridModel* recordModel() const { return recModel_; }
  SyncGridModel* fieldModel() const { return fldModel_; }

  void reject() override;  // mode 1: Cancel and Escape do nothing

  // The handlers, also for tests.
  void onChangeRec(bool force);
  void onMovedField(bool force);
  void onChangeField(bool redrawFields);
  void onUseSysAValue();
  void onUseSysBValue();
  void onUseLatest();
  void onUseSystem(bool systemA);
  // The Help button and F1: the help topic of this dialog.
  void onHelp();
  // The value edits' colour request: the edit of a side whose check box is
  // on is drawn on yellow; otherwise it keeps the background it has.
  void onColorValue(CRichTextEdit* edit);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void enableRecordControls(bool on);

  SyncResolution rules_;
  SyncGridModel* recModel_;
  SyncGridModel* fldModel_;
  SyncGridView* recGrid_;
  SyncGridView* fldGrid_;
  QGroupBox* groupA_;
  QGroupBox* groupB_;
  QCheckBox* useA_ = nullptr;
  QCheckBox* useB_ = nullptr;
  CRichTextEdit* valueA_ = nullptr;
  CRichTextEdit* valueB_ = nullptr;
  QLabel* lastModA_;
  QLabel* lastModB_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* latest_;
  QPushButton* systemA_;
  QPushButton* systemB_;
  int curRec_ = -1;
  int curFld_ = -1;
};

// "Identical Lookup Key Conflict" (dialog 1853). Nothing in this program
// opens it.
class SyncAddLookupDlg : public QDialog {
  Q_OBJECT
 public:
  explicit SyncAddLookupDlg(QWidget* parent = nullptr);
  // The new key name's edit and label are enabled exactly while "not the
  // same entity" is chosen.
  void OnChangeSel();
  QRadioButton* sameButton() const { return same_; }
  QRadioButton* differentButton() const { return different_; }
  QLineEdit* newName() const { return newName_; }

 private:
  QRadioButton* same_;
  QRadioButton* different_;
  QLineEdit* newName_;
  QLabel* newNameLabel_;
};

// The value lists of dialog 1853: the arrow, page and Home/End keys scroll
// the list by a line, a page or to an end (the selection does not move);
// other keys are ignored. While a key scrolls, the keyboard flag is set.
class addLuListBox : public QListWidget {
  Q_OBJECT
 public:
  using QListWidget::QListWidget;
  bool keyboardScroll() const { return keyboard_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool keyboard_ = false;
};

}  // namespace vr
