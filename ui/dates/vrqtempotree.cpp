// The saved-formula folder tree and its dialogs (see vrqtempotree.h).
#include "ui/dates/vrqtempotree.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>

#include "platform/vrui.h"
#include "ui/controls/ctlcore/vreditcore.h"
#include "ui/controls/ctlcore/vrhelp.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/dates/vrqdatecalc.h"

namespace vr {

// Shows a folder of saved formulas as a tree, edits it through commands and wraps it in a modal
// dialog. Items hold raw pointers to objects that the folders own, so an edit has to change the
// folder's vectors and the items together. Menu, shortcuts and buttons pass through runCommand,
// which tests the enabling rule, then a handler, then the add, edit or remove methods. In setup
// mode the dialog loads a working copy and puts it back into the collection on saving; in
// selection mode the items point straight into the collection. The clipboard is a private folder
// holding one formula or one subfolder.
QTreeWidgetItem* const TempolinkTreeCtrl::kLast = reinterpret_cast<QTreeWidgetItem*>(static_cast<uintptr_t>(0xFFFF0002u));
// Both markers are bare address values with no item behind them. Code that takes an after argument
// must compare it with them before using it as an item.
QTreeWidgetItem* const TempolinkTreeCtrl::kFirst = reinterpret_cast<QTreeWidgetItem*>(static_cast<uintptr_t>(0xFFFF0001u));

namespace {

// The object's address, stored as an integer. The image number in the other role tells whether it
// is a folder or a formula, so the address must not be cast before that is tested.
constexpr int kObjectRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

int showBox(const std::string& text, uint32_t style) {
  MessageBoxRequest box;
  box.text = text;
  box.style = style;
  return ui().messageBox(box);
}

// The tree's four 16 x 16 images: a closed folder, an open folder, and a
// formula (a calendar leaf) twice.
QIcon treeImage(int image) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(128, 128, 0));
  // Images 0 and 1 are folders; a higher number gets the formula drawing, so 2 and 3 look alike.
  if (image <= TT_IMAGE_FOLDER_OPEN) {
    p.setBrush(QColor(255, 255, 128));
    p.drawRect(1, 3, 6, 2);
    if (image == TT_IMAGE_FOLDER) {
      p.drawRect(1, 4, 13, 9);
    } else {
      p.drawRect(1, 4, 12, 9);
      p.setBrush(QColor(255, 255, 192));
      p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 13), QPoint(1, 13)}));
    }
  } else {
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(2, 2, 11, 12);
    p.fillRect(3, 3, 10, 3, QColor(200, 0, 0));
    for (int y = 8; y <= 12; y += 2) p.drawLine(4, y, 11, y);
  }
  return QIcon(pm);
}

}  // namespace

// The label editor of folder items: at most 128 characters; Enter
// validates (a beep keeps a refused name open), Escape ends only the edit,
// leaving the editor by other means stores a valid name.
class TempolinkLabelDelegate : public QStyledItemDelegate {
 public:
  explicit TempolinkLabelDelegate(TempolinkTreeCtrl* tree) : QStyledItemDelegate(tree), tree_(tree) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("labelEditor"));
    e->setMaxLength(kFolderNameMax);
    (void)option;
    (void)index;
    // The guarded pointer turns null when the view deletes the editor, which is how labelEditor
    // can tell that none is left. It is mutable because createEditor is const.
    editor_ = e;
    return e;
  }
  // Reached through commitData, both from finishLabelEdit and when the editor loses the focus. The
  // second way has had no check yet, so the name is validated here again; a refused one leaves
  // folder and item unchanged.
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    auto* e = static_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = tree_->itemFromIndex(index);
    const std::string name = e->text().toLatin1().toStdString();
    if (item == nullptr || !tree_->validateFolderName(item, name)) return;
    // The folder takes the name along with the item; the tree later finds positions by searching
    // the folder for an item's text.
    tree_->folderOf(item)->name = name;
    model->setData(index, e->text());
  }
  // Enter and Escape are consumed here. The base class would otherwise commit and close by itself
  // on Enter, even with a refused name.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        tree_->finishLabelEdit();
        return true;
      }
      if (key == Qt::Key_Escape) {
        tree_->cancelLabelEdit();
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
  }
  QLineEdit* editor() const { return editor_.data(); }

 private:
  TempolinkTreeCtrl* tree_;
  mutable QPointer<QLineEdit> editor_;
};

TempolinkTreeCtrl::TempolinkTreeCtrl(bool editMode, QWidget* parent) : QTreeWidget(parent), editMode_(editMode) {
  setObjectName(QString::number(IDC_TEMPOLINK_TREE));
  setHeaderHidden(true);
  setColumnCount(1);
  // With the built-in triggers off, a label edit starts from editFolder, which also records the
  // index that finishLabelEdit needs.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setItemDelegate(new TempolinkLabelDelegate(this));
  setContextMenuPolicy(Qt::DefaultContextMenu);
  struct Command {
    int id;
    const char* text;
    QKeySequence key;
    void (TempolinkTreeCtrl::*handler)();
  };
  const Command commands[] = {
      {TTC_NEW_FORMULA, "Add Tempolink\tCtrl+Q", QKeySequence(Qt::CTRL | Qt::Key_Q), &TempolinkTreeCtrl::onNewFormula},
      {TTC_NEW_FOLDER, "Add Folder\tCtrl+F", QKeySequence(Qt::CTRL | Qt::Key_F), &TempolinkTreeCtrl::onNewFolder},
      {TTC_EDIT, "Edit", QKeySequence(), &TempolinkTreeCtrl::onEdit},
      {TTC_DELETE, "Delete\tDelete", QKeySequence(Qt::Key_Delete), &TempolinkTreeCtrl::onDelete},
      {TTC_CUT, "Cut\tCtrl+X", QKeySequence(Qt::CTRL | Qt::Key_X), &TempolinkTreeCtrl::onCut},
      {TTC_COPY, "Copy\tCtrl+C", QKeySequence(Qt::CTRL | Qt::Key_C), &TempolinkTreeCtrl::onCopy},
      {TTC_PASTE, "Paste\tCtrl+V", QKeySequence(Qt::CTRL | Qt::Key_V), &TempolinkTreeCtrl::onPaste},
  };
  for (const Command& c : commands) {
    auto* a = new QAction(QString::fromLatin1(c.text), this);
    // Edit has no key, so its action is not added to the widget; it is reached through the menu
    // and the map.
    if (!c.key.isEmpty()) {
      a->setShortcut(c.key);
      // Shortcuts of the tree itself: keys typed into the label editor
      // stay the editor's.
      a->setShortcutContext(Qt::WidgetShortcut);
      addAction(a);
    }
    const int id = c.id;
    connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
    // The actions are children of the tree, which deletes them; the map merely points to them.
    actions_[c.id] = a;
  }
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // Expanding turns image 0 into 1 and collapsing turns it back. Both numbers count as a folder,
    // so the item keeps its type while the drawing changes.
    if (imageOf(item) == TT_IMAGE_FOLDER) setImage(item, TT_IMAGE_FOLDER_OPEN);
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (imageOf(item) == TT_IMAGE_FOLDER_OPEN) setImage(item, TT_IMAGE_FOLDER);
  });
}

TempolinkTreeCtrl::~TempolinkTreeCtrl() = default;

// Gives -1 for a null item or one without a stored number. The type tests and folderOf and
// formulaOf build on this, so they accept null.
int TempolinkTreeCtrl::imageOf(const QTreeWidgetItem* item) {
  if (item == nullptr) return -1;
  bool ok = false;
  const int image = item->data(0, kImageRole).toInt(&ok);
  return ok ? image : -1;
}

// Number and icon are set together, because the number decides how the item's pointer is cast.
void TempolinkTreeCtrl::setImage(QTreeWidgetItem* item, int image) {
  item->setData(0, kImageRole, image);
  item->setIcon(0, treeImage(image));
}

bool TempolinkTreeCtrl::isFolderItem(const QTreeWidgetItem* item) const {
  const int image = imageOf(item);
  return image == TT_IMAGE_FOLDER || image == TT_IMAGE_FOLDER_OPEN;
}

bool TempolinkTreeCtrl::isFormulaItem(const QTreeWidgetItem* item) const {
  const int image = imageOf(item);
  return image == TT_IMAGE_FORMULA || image == 3;
}

// The pointer is borrowed from the owning folder's vector and is valid as long as the object stays
// there. Null for a formula item, or for no item.
TempolinkFolder* TempolinkTreeCtrl::folderOf(const QTreeWidgetItem* item) const {
  if (!isFolderItem(item)) return nullptr;
  return reinterpret_cast<TempolinkFolder*>(item->data(0, kObjectRole).value<quintptr>());
}

TempolinkFormula* TempolinkTreeCtrl::formulaOf(const QTreeWidgetItem* item) const {
  if (!isFormulaItem(item)) return nullptr;
  return reinterpret_cast<TempolinkFormula*>(item->data(0, kObjectRole).value<quintptr>());
}

// Creates the item and places it among the parent's children, or at top level without a parent.
// The object is stored but not owned. An index outside the range appends: with 3 children, both -1
// and 5 become 3.
QTreeWidgetItem* TempolinkTreeCtrl::makeItem(QTreeWidgetItem* parent, int index, const std::string& text, void* object,
                                             int image) {
  auto* item = new QTreeWidgetItem();
  item->setText(0, QString::fromLatin1(text.c_str()));
  item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
  setImage(item, image);
  // The view opens an editor only on an editable item. The root has no parent and therefore cannot
  // be renamed.
  if (editMode_ && image == TT_IMAGE_FOLDER && parent != nullptr) item->setFlags(item->flags() | Qt::ItemIsEditable);
  const int count = parent != nullptr ? parent->childCount() : topLevelItemCount();
  if (index < 0 || index > count) index = count;
  if (parent != nullptr) {
    parent->insertChild(index, item);
  } else {
    insertTopLevelItem(index, item);
  }
  return item;
}

// Builds the items for a folder and, by recursion, for its whole content. The folder is not taken
// over and must outlive the items. Returns the new item, or null without a folder.
QTreeWidgetItem* TempolinkTreeCtrl::loadFolder(TempolinkFolder* folder, QTreeWidgetItem* parent, QTreeWidgetItem* after) {
  if (folder == nullptr) return nullptr;
  int index = -1;
  if (after == kFirst) {
    index = 0;
  } else if (after != kLast && after != nullptr) {
    // Behind the given sibling: one at row 2 gives index 3. An item that is not among the siblings
    // gives -1 + 1 = 0, the front.
    index = (parent != nullptr ? parent->indexOfChild(after) : indexOfTopLevelItem(after)) + 1;
  }
  QTreeWidgetItem* item = makeItem(parent, index, folder->name, folder, TT_IMAGE_FOLDER);
  // Formulas go in before subfolders, so formula i of the vector is child i of the item.
  // addFormula and getLastFormulaItem depend on this order.
  for (auto& f : folder->formulas) makeItem(item, -1, f->name, f.get(), TT_IMAGE_FORMULA);
  for (auto& sub : folder->subFolders) loadFolder(sub.get(), item, kLast);
  // Expanding fires the itemExpanded handler, which switches to the open image. An empty folder
  // stays collapsed and keeps the closed one.
  if (item->childCount() > 0) item->setExpanded(true);
  return item;
}

// Joins the texts from the root down, with the root itself adding just a backslash. For a formula
// Due in folder Tax the steps give "\", "\Tax\" and "\Tax\Due"; a folder's path ends in a
// backslash.
std::string TempolinkTreeCtrl::getItemPath(const QTreeWidgetItem* item) const {
  if (item == nullptr) return std::string();
  std::string path;
  if (item->parent() != nullptr) path = getItemPath(item->parent()) + item->text(0).toLatin1().toStdString();
  if (isFolderItem(item)) path += "\\";
  return path;
}

// Resolves the part before the last backslash by recursion, then looks for the tail among that
// item's children, ignoring case. "\Tax\Due" first resolves "\Tax", whose backslash at position 0
// means the root. A path without a backslash starts at the current item. A part that is not found
// is skipped, so the result is the nearest item reached, not proof of a match.
QTreeWidgetItem* TempolinkTreeCtrl::findItemFromPath(const std::string& path) const {
  const size_t last = path.rfind('\\');
  QTreeWidgetItem* base = nullptr;
  if (last == 0) {
    base = topLevelItem(0);
  } else if (last == std::string::npos) {
    base = currentItem();
  } else {
    base = findItemFromPath(path.substr(0, last));
  }
  const std::string tail = last == std::string::npos ? path : path.substr(last + 1);
  if (tail.empty() || base == nullptr) return base;
  const QString want = QString::fromLatin1(tail.c_str());
  for (int i = 0; i < base->childCount(); ++i) {
    if (base->child(i)->text(0).compare(want, Qt::CaseInsensitive) == 0) return base->child(i);
  }
  return base;
}

// An empty path resolves to the current item, so the selection stays where it is.
void TempolinkTreeCtrl::selectItemFromPath(const std::string& path) {
  QTreeWidgetItem* item = findItemFromPath(path);
  if (item == nullptr) return;
  scrollToItem(item);
  setCurrentItem(item);
}

// The parent folder judges the name, since it must be unique there. The folder itself is passed
// along so that its present name is no clash. A refusal by the parent leaves its reason in
// message_; the root is refused without one.
bool TempolinkTreeCtrl::validateFolderName(QTreeWidgetItem* folderItem, const std::string& name) {
  if (folderItem == nullptr || folderItem->parent() == nullptr) return false;
  TempolinkFolder* parent = folderOf(folderItem->parent());
  if (parent == nullptr) return false;
  if (parent->validateSubFolderName(folderOf(folderItem), name) != 0) return true;
  message_ = parent->getMessage();
  return false;
}

// Relies on formulas standing before subfolders: the walk stops at the first folder child. Gives
// kFirst when there is no formula, so the result can serve directly as an insert-after argument. A
// formula item stands for its parent.
QTreeWidgetItem* TempolinkTreeCtrl::getLastFormulaItem(QTreeWidgetItem* item) const {
  if (isFormulaItem(item)) item = item->parent();
  if (!isFolderItem(item)) return kFirst;
  QTreeWidgetItem* last = kFirst;
  for (int i = 0; i < item->childCount(); ++i) {
    if (isFolderItem(item->child(i))) break;
    last = item->child(i);
  }
  return last;
}

// On 1 the parent folder owns the new folder; on 0 nothing was inserted and the caller still owns
// it and must delete it. The name may be changed to a free one.
int TempolinkTreeCtrl::addFolder(TempolinkFolder* folder, QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                 bool editLabel) {
  if (!isFolderItem(parent) || folder == nullptr) return 0;
  TempolinkFolder* pf = folderOf(parent);
  pf->makeUniqueName(folder->name);
  QTreeWidgetItem* item = nullptr;
  if (after == kLast) {
    pf->subFolders.emplace_back(folder);
    item = loadFolder(folder, parent, kLast);
  } else {
    int index = 0;
    // Vector position behind the given sibling. With subfolders X and Y and after = X,
    // findSubFolder gives 0 and the index is 1. A formula, null or kFirst leaves 0.
    if (after != kFirst && isFolderItem(after)) index = pf->findSubFolder(after->text(0).toLatin1().toStdString()) + 1;
    index = std::clamp(index, 0, static_cast<int>(pf->subFolders.size()));
    QTreeWidgetItem* before = after;
    // Position 0 among the subfolders is not row 0 of the item: the formulas come first. With two
    // formulas the new folder belongs in row 2.
    if (index == 0) before = getLastFormulaItem(parent);
    pf->subFolders.emplace(pf->subFolders.begin() + index, folder);
    item = loadFolder(folder, parent, before);
  }
  scrollToItem(item);
  setCurrentItem(item);
  if (editLabel) editFolder(item);
  return 1;
}

// Ownership follows the same rule as in addFolder: 1 means taken over, 0 means still the caller's.
// Cancelling the properties dialog also gives 0, before anything has been inserted.
int TempolinkTreeCtrl::addFormula(TempolinkFormula* formula, QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                  bool showProps) {
  if (!isFolderItem(parent) || formula == nullptr) return 0;
  TempolinkFolder* pf = folderOf(parent);
  // The name is made free before the dialog opens, so the dialog starts from one that does not
  // clash.
  pf->makeUniqueName(formula->name);
  if (showProps) {
    TempolinkPropsDlg props(this);
    if (props.doModal(formula, pf) != IDOK) return 0;
  }
  int index = 0;
  if (after == kLast) {
    index = static_cast<int>(pf->formulas.size());
  } else if (after != kFirst && isFormulaItem(after)) {
    // With formulas A, B, C and after = B, findFormula gives 1 and the new one goes to 2, between
    // B and C. A selected folder leaves 0, so the formula becomes the first.
    index = pf->findFormula(after->text(0).toLatin1().toStdString()) + 1;
  }
  index = std::clamp(index, 0, static_cast<int>(pf->formulas.size()));
  pf->formulas.emplace(pf->formulas.begin() + index, formula);
  // The vector index serves as the row as well, because formulas are the first children.
  QTreeWidgetItem* item = makeItem(parent, index, formula->name, formula, TT_IMAGE_FORMULA);
  scrollToItem(item);
  setCurrentItem(item);
  return 1;
}

// The selection decides both the folder and the place: behind a selected formula, or first in a
// selected folder. Without a selection addFormula gets a null parent and returns 0.
int TempolinkTreeCtrl::newFormula(TempolinkFormula* formula) {
  QTreeWidgetItem* selected = currentItem();
  QTreeWidgetItem* folderItem = isFormulaItem(selected) ? selected->parent() : selected;
  return addFormula(formula, folderItem, selected, true);
}

void TempolinkTreeCtrl::editFolder(QTreeWidgetItem* item) {
  if (!editMode_ || !isFolderItem(item) || item->parent() == nullptr) return;
  editItem(item, 0);
  // A persistent index follows its row when other rows are inserted or removed, so finishLabelEdit
  // still reaches the right item.
  editing_ = indexFromItem(item);
}

void TempolinkTreeCtrl::editFormula(QTreeWidgetItem* item) {
  TempolinkFormula* formula = formulaOf(item);
  if (formula == nullptr) return;
  TempolinkPropsDlg props(this);
  // The item's text is a copy of the name and has to be refreshed after OK.
  if (props.doModal(formula, folderOf(item->parent())) == IDOK) item->setText(0, QString::fromLatin1(formula->name.c_str()));
}

// Takes the folder out of its parent and either destroys it or moves it to the clipboard,
// replacing what was there. Returns 0 and changes nothing outside edit mode, for the root, or when
// the parent does not hold the folder.
int TempolinkTreeCtrl::removeFolder(QTreeWidgetItem* item, bool toClipboard) {
  if (!editMode_ || !isFolderItem(item) || !isFolderItem(item->parent())) return 0;
  TempolinkFolder* pf = folderOf(item->parent());
  const int index = pf->findSubFolderIndex(folderOf(item));
  if (index < 0) return 0;
  // The item goes first, together with its child items, while the objects they point to still
  // exist. The index was worked out before this because it needs the item's pointer.
  delete item;
  std::unique_ptr<TempolinkFolder> folder = std::move(pf->subFolders[static_cast<size_t>(index)]);
  pf->subFolders.erase(pf->subFolders.begin() + index);
  if (toClipboard) {
    clipboard_ = std::make_unique<TempolinkFolder>();
    clipboard_->subFolders.push_back(std::move(folder));
  }
  return 1;
}

// The counterpart of removeFolder for a formula, with the same order: find the index by address,
// delete the item, then take the object out of the vector. Without toClipboard the formula is
// destroyed on return.
int TempolinkTreeCtrl::removeFormula(QTreeWidgetItem* item, bool toClipboard) {
  if (!editMode_ || !isFormulaItem(item) || !isFolderItem(item->parent())) return 0;
  TempolinkFolder* pf = folderOf(item->parent());
  const int index = pf->findFormulaIndex(formulaOf(item));
  if (index < 0) return 0;
  delete item;
  std::unique_ptr<TempolinkFormula> formula = std::move(pf->formulas[static_cast<size_t>(index)]);
  pf->formulas.erase(pf->formulas.begin() + index);
  if (toClipboard) {
    clipboard_ = std::make_unique<TempolinkFolder>();
    clipboard_->formulas.push_back(std::move(formula));
  }
  return 1;
}

// Selection mode allows no command. Edit, Delete and Cut need an item with a parent, which rules
// out the root. Copy is allowed even for the root, and onCopy itself deals with an empty
// selection.
bool TempolinkTreeCtrl::commandEnabled(int id) const {
  if (!editMode_) return false;
  QTreeWidgetItem* selected = currentItem();
  switch (id) {
    case TTC_NEW_FORMULA:
    case TTC_NEW_FOLDER:
    case TTC_COPY:
      return true;
    case TTC_EDIT:
    case TTC_DELETE:
    case TTC_CUT:
      return selected != nullptr && selected->parent() != nullptr;
    case TTC_PASTE:
      return clipboard_ != nullptr;
    default:
      return false;
  }
}

void TempolinkTreeCtrl::runCommand(int id) {
  if (!commandEnabled(id)) return;
  switch (id) {
    case TTC_NEW_FORMULA: onNewFormula(); break;
    case TTC_NEW_FOLDER: onNewFolder(); break;
    case TTC_EDIT: onEdit(); break;
    case TTC_DELETE: onDelete(); break;
    case TTC_CUT: onCut(); break;
    case TTC_COPY: onCopy(); break;
    case TTC_PASTE: onPaste(); break;
    default: break;
  }
}

QAction* TempolinkTreeCtrl::commandAction(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

// A selected formula stands for the folder it is in. Null when nothing is selected, which the add
// methods refuse.
QTreeWidgetItem* TempolinkTreeCtrl::targetFolderItem() const {
  QTreeWidgetItem* selected = currentItem();
  return isFormulaItem(selected) ? selected->parent() : selected;
}

void TempolinkTreeCtrl::onNewFolder() {
  auto* folder = new TempolinkFolder();
  folder->name = "New Folder";
  // A result of 0 means the tree did not take the folder, so it is freed here. On success the
  // label editor is already open on the new item.
  if (addFolder(folder, targetFolderItem(), kLast, true) == 0) delete folder;
}

void TempolinkTreeCtrl::onNewFormula() {
  auto* formula = new TempolinkFormula();
  formula->name = "New Tempolink";
  // Cancelling the properties dialog ends here as well, and the unused formula is freed.
  if (newFormula(formula) == 0) delete formula;
}

void TempolinkTreeCtrl::onEdit() {
  QTreeWidgetItem* selected = currentItem();
  if (isFormulaItem(selected)) {
    editFormula(selected);
  } else if (isFolderItem(selected)) {
    editFolder(selected);
  }
}

// A formula or an empty folder goes without a question; a folder with content needs a Yes.
void TempolinkTreeCtrl::onDelete() {
  QTreeWidgetItem* selected = currentItem();
  if (isFormulaItem(selected)) {
    removeFormula(selected, false);
  } else if (TempolinkFolder* folder = folderOf(selected)) {
    if (!folder->formulas.empty() || !folder->subFolders.empty()) {
      if (showBox("Are you sure you want to remove this folder and all of its contents?", MB_YESNO | MB_ICONQUESTION) !=
          IDYES) {
        return;
      }
    }
    removeFolder(selected, false);
  }
}

void TempolinkTreeCtrl::onCut() {
  // The old content is dropped first; the remove method then moves the object itself to the
  // clipboard, without a copy.
  clipboard_.reset();
  QTreeWidgetItem* selected = currentItem();
  if (isFormulaItem(selected)) {
    removeFormula(selected, true);
  } else if (isFolderItem(selected)) {
    removeFolder(selected, true);
  }
}

void TempolinkTreeCtrl::onCopy() {
  QTreeWidgetItem* selected = currentItem();
  // Tested before the clipboard is cleared, so copying without a selection keeps the earlier
  // content.
  if (selected == nullptr) return;
  clipboard_.reset();
  if (TempolinkFormula* formula = formulaOf(selected)) {
    clipboard_ = std::make_unique<TempolinkFolder>();
    auto copy = std::make_unique<TempolinkFormula>();
    *copy = *formula;
    clipboard_->formulas.push_back(std::move(copy));
  } else if (TempolinkFolder* folder = folderOf(selected)) {
    clipboard_ = std::make_unique<TempolinkFolder>();
    // The assignment makes a deep copy, so later edits in the tree do not reach the clipboard.
    auto copy = std::make_unique<TempolinkFolder>();
    *copy = *folder;
    clipboard_->subFolders.push_back(std::move(copy));
  }
}

// Inserts a copy and keeps the clipboard, so the same content can be pasted repeatedly. A formula
// goes behind the selected one, a folder to the end. The add methods free the name: pasting Due
// twice beside the original gives "Due (2)" and "Due (3)".
void TempolinkTreeCtrl::onPaste() {
  QTreeWidgetItem* target = targetFolderItem();
  if (!isFolderItem(target) || !clipboard_) return;
  if (!clipboard_->formulas.empty()) {
    auto* copy = new TempolinkFormula();
    *copy = *clipboard_->formulas.front();
    if (addFormula(copy, target, currentItem(), false) == 0) delete copy;
  } else if (!clipboard_->subFolders.empty()) {
    auto* copy = new TempolinkFolder();
    *copy = *clipboard_->subFolders.front();
    if (addFolder(copy, target, kLast, false) == 0) delete copy;
  }
}

// A 0 in the order stands for a separator. The caller owns the menu; the actions belong to the
// tree and survive it.
QMenu* TempolinkTreeCtrl::buildContextMenu() {
  auto* menu = new QMenu(this);
  const int order[] = {TTC_NEW_FORMULA, TTC_NEW_FOLDER, 0, TTC_EDIT, 0, TTC_DELETE, 0, TTC_CUT, TTC_COPY, TTC_PASTE};
  for (int id : order) {
    if (id == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* a = actions_[id];
    // These are the same action objects that carry the shortcuts, and a disabled action ignores
    // its key. Whoever shows the menu must therefore enable them again afterwards.
    a->setEnabled(commandEnabled(id));
    menu->addAction(a);
  }
  return menu;
}

void TempolinkTreeCtrl::contextMenuEvent(QContextMenuEvent* event) {
  if (!editMode_) return;
  QTreeWidgetItem* item = nullptr;
  QPoint at = event->globalPos();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    item = currentItem();
    if (item != nullptr) at = viewport()->mapToGlobal(visualItemRect(item).center());
  } else {
    QTreeWidgetItem* under = itemAt(viewport()->mapFrom(this, event->pos()));
    // With the mouse the menu opens only over the current item. mousePressEvent has already made
    // the item under a right click current, so a click on empty space shows nothing.
    if (under != nullptr && under == currentItem()) item = under;
  }
  if (item == nullptr) return;
  std::unique_ptr<QMenu> menu(buildContextMenu());
  menu->exec(at);
  for (auto& [id, action] : actions_) action->setEnabled(true);  // the rules run again on use
}

// A right press selects the item under it and is not passed on to the base class; contextMenuEvent
// relies on that selection.
void TempolinkTreeCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    if (QTreeWidgetItem* item = itemAt(event->position().toPoint())) setCurrentItem(item);
    setFocus(Qt::MouseFocusReason);
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void TempolinkTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = itemAt(event->position().toPoint());
  if (item == nullptr || item != currentItem()) return;
  if (isFormulaItem(item)) {
    if (editMode_) {
      editFormula(item);
    } else {
      emit chooseRequested();
    }
    return;
  }
  // In edit mode a double click renames a folder. The root, and folders in selection mode, fall
  // through to the base class, which expands or collapses them.
  if (editMode_ && item->parent() != nullptr) {
    editFolder(item);
    return;
  }
  QTreeWidget::mouseDoubleClickEvent(event);
}

bool TempolinkTreeCtrl::isEditingLabel() const {
  auto* d = static_cast<TempolinkLabelDelegate*>(itemDelegate());
  // Both tests are needed: a closed editor is deleted later by the event loop, so the pointer can
  // outlast the edit, while the view's state changes at once.
  return d->editor() != nullptr && state() == QAbstractItemView::EditingState;
}

QLineEdit* TempolinkTreeCtrl::labelEditor() const {
  return static_cast<TempolinkLabelDelegate*>(itemDelegate())->editor();
}

bool TempolinkTreeCtrl::finishLabelEdit() {
  QLineEdit* editor = labelEditor();
  if (editor == nullptr) return false;
  QTreeWidgetItem* item = itemFromIndex(editing_);
  if (item == nullptr || !validateFolderName(item, editor->text().toLatin1().toStdString())) {
    messageBeep(MB_ICONEXCLAMATION);
    return false;
  }
  // Committing calls the delegate's setModelData, which stores the name; it must come before the
  // editor is closed.
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
  return true;
}

void TempolinkTreeCtrl::cancelLabelEdit() {
  QLineEdit* editor = labelEditor();
  // Closes without committing, so folder and item keep the old name.
  if (editor != nullptr) closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

// ---- the selector ----

TempolinkSelector::TempolinkSelector(TempolinkCollection& collection, bool setupMode, QWidget* parent)
    : QDialog(parent), collection_(collection), setup_(setupMode) {
  // The child widgets are created later, in initDialog. The collection is held by reference and
  // must outlive the dialog.
  setObjectName(setupMode ? QStringLiteral("dialog366") : QStringLiteral("dialog371"));
  setWindowTitle(setupMode ? QStringLiteral("Tempolink Setup") : QStringLiteral("Tempolink Selector"));
  setFont(dialogFont());
}

TempolinkSelector::~TempolinkSelector() = default;

void TempolinkSelector::initDialog() {
  // Builds the content once; a further call returns at once and keeps the existing tree.
  if (initialized_) return;
  initialized_ = true;
  const DialogUnits du(font());
  resize(du.x(246), du.y(214));
  tree_ = new TempolinkTreeCtrl(setup_, this);
  tree_->setGeometry(du.rect(7, 7, 175, 200));
  auto makeButton = [this, &du](int id, const char* text, int y) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QString::number(id));
    b->setGeometry(du.rect(189, y, 50, 14));
    return b;
  };
  QPushButton* ok = makeButton(IDOK, "OK", 7);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TempolinkSelector::accept);
  connect(makeButton(IDCANCEL, "Cancel", 24), &QPushButton::clicked, this, &TempolinkSelector::reject);
  const uint32_t topic = kHelpTopicBase + (setup_ ? 366u : 371u);
  connect(makeButton(IDC_HELP, "&Help", 41), &QPushButton::clicked, this,
          [this, topic] { DisplayHelpTopic(this, topic, HELP_CONTEXT, nullptr, false); });
  if (setup_) {
    connect(makeButton(IDC_SETUP_ADD, "&Add", 100), &QPushButton::clicked, this,
            [this] { tree_->runCommand(TTC_NEW_FORMULA); });
    connect(makeButton(IDC_SETUP_EDIT, "&Edit", 117), &QPushButton::clicked, this, [this] { tree_->runCommand(TTC_EDIT); });
    connect(makeButton(IDC_SETUP_DELETE, "&Delete", 134), &QPushButton::clicked, this,
            [this] { tree_->runCommand(TTC_DELETE); });
    // The items will point into this copy, so the commands leave the collection alone until
    // saveCollection. The copy must stay in place while the tree shows it.
    working_ = std::make_unique<TempolinkFolder>();
    *working_ = collection_;
    tree_->loadFolder(working_.get(), nullptr, TempolinkTreeCtrl::kLast);
  } else {
    tree_->loadFolder(&collection_, nullptr, TempolinkTreeCtrl::kLast);
  }
  connect(tree_, &TempolinkTreeCtrl::chooseRequested, this, &TempolinkSelector::accept);
  // The root has to be current before the path is looked up: stored paths have no leading
  // backslash, and findItemFromPath resolves those from the current item.
  tree_->setCurrentItem(tree_->topLevelItem(0));
  tree_->selectItemFromPath(path_);
  tree_->setFocus();
}

// The caller's path is replaced on IDOK alone. When reject saves and ends with IDOK, path_ still
// holds the path passed in, so nothing changes.
int TempolinkSelector::doModal(std::string& path) {
  path_ = path;
  initDialog();
  const int result = exec();
  if (result == IDOK) path = path_;
  return result;
}

int TempolinkSelector::saveCollection() {
  // Assigns the folder part alone; the collection keeps its own change counter, file and lock.
  // Needs the working copy, which exists in setup mode.
  static_cast<TempolinkFolder&>(collection_) = *working_;
  return collection_.write();
}

// IDNO also means that there was nothing to save: no working copy, or one equal to the collection.
// A failed write turns Yes into IDCANCEL, which keeps the dialog open.
int TempolinkSelector::checkSaveChanges() {
  if (!working_ || *working_ == collection_) return IDNO;
  int answer = showBox("Data has been changed.  Do you want to save?", MB_YESNOCANCEL | MB_ICONEXCLAMATION);
  if (answer == IDYES && saveCollection() == 0) {
    showBox(collection_.getErrorText(), MB_ICONEXCLAMATION);
    answer = IDCANCEL;
  }
  return answer;
}

void TempolinkSelector::accept() {
  if (tree_ == nullptr) return;
  // While a label is being edited, OK just tries to end that edit; a further OK is needed to close
  // the dialog.
  if (setup_ && tree_->isEditingLabel()) {
    tree_->finishLabelEdit();
    return;
  }
  if (setup_ && !(*working_ == collection_) && saveCollection() == 0) {
    showBox(collection_.getErrorText(), MB_ICONEXCLAMATION);
    return;
  }
  QTreeWidgetItem* selected = tree_->currentItem();
  if (tree_->isFormulaItem(selected)) {
    std::string path = tree_->getItemPath(selected);
    // "\Tax\Due" is stored as "Tax\Due".
    if (!path.empty() && path[0] == '\\') path.erase(0, 1);
    path_ = path;
    done(IDOK);
  } else {
    // A folder, or no selection, ends with IDNO and leaves the path alone. In setup mode changes
    // have been saved by then.
    done(IDNO);
  }
}

// The first Escape or Cancel ends an open label edit, the next one closes the dialog. After a Yes
// that was saved the result is IDOK; after No, or without changes, it is IDCANCEL.
void TempolinkSelector::reject() {
  if (tree_ != nullptr && tree_->isEditingLabel()) {
    tree_->cancelLabelEdit();
    return;
  }
  const int answer = checkSaveChanges();
  if (answer == IDCANCEL) return;
  done(answer == IDYES ? IDOK : IDCANCEL);
}

}  // namespace vr
