// The saved-formula folder tree (TempolinkTreeCtrl) and the dialogs over it:
// the "Tempolink Selector" (371, pick a formula) and the "Tempolink Setup"
// (366, edit the folders on a working copy, then save or discard).
//
// Items carry their folder or formula (owned by the folders) and their
// image: 0 a collapsed folder, 1 an expanded one, 2 a formula. A folder's
// children are its formulas, then its subfolders. In edit mode seven
// commands change the folders at once; each checks its enabling rule when
// it runs, whatever started it (menu, shortcut, the dialog's buttons).
#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <map>
#include <memory>
#include <string>

#include "ui/dates/vrtempolink.h"

class QLineEdit;

namespace vr {

enum : int {
  TTC_NEW_FORMULA = 33053, TTC_NEW_FOLDER = 33052, TTC_EDIT = 33054, TTC_DELETE = 33003,
  TTC_CUT = 57635, TTC_COPY = 57634, TTC_PASTE = 57637,
};
enum : int { TT_IMAGE_FOLDER = 0, TT_IMAGE_FOLDER_OPEN = 1, TT_IMAGE_FORMULA = 2 };
enum : int { IDC_TEMPOLINK_TREE = 1398, IDC_SETUP_ADD = 1423, IDC_SETUP_EDIT = 1424, IDC_SETUP_DELETE = 1425 };
constexpr int kFolderNameMax = 128;

class TempolinkTreeCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  // The insert-after markers.
  static QTreeWidgetItem* const kLast;
  static QTreeWidgetItem* const kFirst;

  explicit TempolinkTreeCtrl(bool editMode, QWidget* parent = nullptr);
  ~TempolinkTreeCtrl() override;

  bool editMode() const { return editMode_; }
  QTreeWidgetItem* loadFolder(TempolinkFolder* folder, QTreeWidgetItem* parent, QTreeWidgetItem* after);
  bool isFolderItem(const QTreeWidgetItem* item) const;
  bool isFormulaItem(const QTreeWidgetItem* item) const;
  static int imageOf(const QTreeWidgetItem* item);
  TempolinkFolder* folderOf(const QTreeWidgetItem* item) const;
  TempolinkFormula* formulaOf(const QTreeWidgetItem* item) const;
  std::string getItemPath(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* findItemFromPath(const std::string& path) const;
  void selectItemFromPath(const std::string& path);
  bool validateFolderName(QTreeWidgetItem* folderItem, const std::string& name);
  int addFolder(TempolinkFolder* folder, QTreeWidgetItem* parent, QTreeWidgetItem* after, bool editLabel);
  int addFormula(TempolinkFormula* formula, QTreeWidgetItem* parent, QTreeWidgetItem* after, bool showProps);
  int newFormula(TempolinkFormula* formula);
  void editFolder(QTreeWidgetItem* item);
  void editFormula(QTreeWidgetItem* item);
  int removeFolder(QTreeWidgetItem* item, bool toClipboard);
  int removeFormula(QTreeWidgetItem* item, bool toClipboard);
  QTreeWidgetItem* getLastFormulaItem(QTreeWidgetItem* item) const;

  // The enabling rule of a command, and the command itself (nothing when
  // the rule says no at that moment).
  bool commandEnabled(int id) const;
  void runCommand(int id);
  // The command's QAction (text, shortcut), for menus and tests.
  QAction* commandAction(int id) const;
  QMenu* buildContextMenu();
  const TempolinkFolder* clipboard() const { return clipboard_.get(); }
  const std::string& message() const { return message_; }

  // Label editing of the selected item.
  bool isEditingLabel() const;
  QLineEdit* labelEditor() const;
  // Enter in the label editor: the name is validated; valid ends the edit
  // and stores it, otherwise a beep and the edit stays open. True when ended.
  bool finishLabelEdit();
  void cancelLabelEdit();

 signals:
  // A double click on a formula in selection mode (the dialog's OK).
  void chooseRequested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  friend class TempolinkLabelDelegate;
  QTreeWidgetItem* makeItem(QTreeWidgetItem* parent, int index, const std::string& text, void* object, int image);
  QTreeWidgetItem* targetFolderItem() const;
  void onNewFolder();
  void onNewFormula();
  void onEdit();
  void onDelete();
  void onCut();
  void onCopy();
  void onPaste();
  void setImage(QTreeWidgetItem* item, int image);

  bool editMode_;
  std::unique_ptr<TempolinkFolder> clipboard_;
  std::string message_;
  std::map<int, QAction*> actions_;
  QPersistentModelIndex editing_;
};

class TempolinkSelector : public QDialog {
  Q_OBJECT
 public:
  TempolinkSelector(TempolinkCollection& collection, bool setupMode, QWidget* parent);
  ~TempolinkSelector() override;
  // Runs the dialog; on 1 path becomes the chosen formula's path. Returns
  // 1 (OK), 2 (Cancel) or 7 (OK with a folder selected).
  int doModal(std::string& path);
  void initDialog();
  int saveCollection();
  int checkSaveChanges();
  TempolinkTreeCtrl* tree() const { return tree_; }
  TempolinkFolder* workingCopy() const { return working_.get(); }

 public slots:
  void accept() override;
  void reject() override;

 private:
  TempolinkTreeCtrl* tree_ = nullptr;
  TempolinkCollection& collection_;
  std::unique_ptr<TempolinkFolder> working_;
  bool setup_;
  std::string path_;
  bool initialized_ = false;
};

}  // namespace vr
