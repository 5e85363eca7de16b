/*
 * Shows the conflicting records and their fields in two grids fed by one model class, and writes
 * each choice through SyncResolution straight into the synchronisation data. A tick in a grid goes
 * through setData, which stores it and then emits choiceChanged; the dialog's handlers read the
 * data back and reload the grids, check boxes and values. A change of record reloads the field
 * grid, which in turn reloads the value pane. The handlers hold the current rows counted from 1,
 * with 0 meaning that none is loaded yet. The lookup-key dialog at the end is separate and shares
 * no state with this.
 */
#include "ui/lists/sync/vrsyncviewdlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/vrtrace.h"
#include "platform/vrcodepage.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/controls/vrrichtext.h"

namespace vr {

namespace {
// The texts in the data are Windows-1252 bytes, while fromStdString reads UTF-8, so without the
// conversion accented letters would come out wrong.
QString qs(const std::string& bytes) { return QString::fromStdString(cp1252ToUtf8(bytes)); }
const QColor kWinner(255, 255, 0);
// The framework's help topics of dialogs: this base plus the dialog's id.
constexpr uint32_t kDialogHelpBase = 0x20000;
constexpr uint32_t kSyncCompDlgId = 1851;

// A null colour puts back the style's standard base colour; the edit's own palette can't supply
// it, as it may already hold the yellow.
void setBackground(CRichTextEdit* edit, const QColor* color) {
  QPalette p = edit->palette();
  p.setColor(QPalette::Base, color ? *color : edit->style()->standardPalette().color(QPalette::Base));
  edit->setPalette(p);
}
}  // namespace

// ---- model ------------------------------------------------------------------------------------

SyncGridModel::SyncGridModel(SyncResolution& rules, bool fields, QObject* parent)
    : QAbstractTableModel(parent), rules_(rules), fields_(fields) {}

// The reset makes attached views drop their current cell and selection, so the caller has to
// choose a row again. An entry of -1 is no record and empties the field grid.
void SyncGridModel::showEntry(int entry) {
  beginResetModel();
  entry_ = entry;
  endResetModel();
}

// Reports changed cells without a reset, so the current row and selection stay. It relies on the
// number of rows being unchanged since the last reset.
void SyncGridModel::refresh() {
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 2));
}

int SyncGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return fields_ ? rules_.fieldCount(entry_) : rules_.entryCount();
}

int SyncGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

// Gives 1 or 0 for a ticked or empty box. In the field grid system B's box is derived from useA,
// so the two are opposite; in the record grid each box has its own flag, so a record whose fields
// are split between the systems shows both ticked.
int SyncGridModel::checkValue(int row, int column) const {
  if (column > 1) return -1;
  if (fields_) {
    SyncFieldExcp* f = const_cast<SyncResolution&>(rules_).field(entry_, row);
    if (!f) return -1;
    return column == 0 ? (f->useA != 0) : (f->useA == 0);
  }
  if (!rules_.isRecord(row)) return -1;  // a file entry: empty, read-only
  const SyncExcpRecObj& e = const_cast<SyncResolution&>(rules_).data().entries[size_t(row)];
  return column == 0 ? (e.useA != 0) : (e.useB != 0);
}

QVariant SyncGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row();
  if (index.column() == 2) {
    if (role != Qt::DisplayRole) return {};
    if (fields_) {
      SyncFieldExcp* f = const_cast<SyncResolution&>(rules_).field(entry_, row);
      return f ? qs(f->name) : QVariant();
    }
    return qs(const_cast<SyncResolution&>(rules_).data().entries[size_t(row)].description);
  }
  // A value of -1 leaves the cell without a check state, so the view draws no box there for a file
  // entry.
  const int v = checkValue(row, index.column());
  if (v < 0) return {};
  if (role == Qt::CheckStateRole) return v ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  return {};
}

QVariant SyncGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  const SyncData& d = const_cast<SyncResolution&>(rules_).data();
  if (role == Qt::DisplayRole) {
    if (section == 0) return qs(d.systemAName);
    if (section == 1) return qs(d.systemBName);
    return fields_ ? QStringLiteral("Field Name") : QStringLiteral("Description");
  }
  if (role == Qt::TextAlignmentRole)
    return int(section == 2 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
  return {};
}

Qt::ItemFlags SyncGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (checkValue(index.row(), index.column()) >= 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

bool SyncGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || checkValue(index.row(), index.column()) < 0) return false;
  const bool on = value.toInt() == Qt::Checked;
  // The two check boxes of a row are always opposite.
  const bool systemA = index.column() == 0 ? on : !on;
  if (fields_) {
    rules_.setFieldUseA(entry_, index.row(), systemA);
  } else {
    rules_.setRecordTakesA(index.row(), systemA);
  }
  // The choice is stored before the signals go out, because the slots of choiceChanged read it
  // back from the data. Both check columns are reported, since a click on one box also changes the
  // other.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 1));
  emit choiceChanged(index.row());
  return true;
}

// ---- grid -------------------------------------------------------------------------------------

SyncGridView::SyncGridView(QWidget* parent) : QTableView(parent) {
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTabKeyNavigation(false);  // Tab goes to the dialog's next control
  // This stops cell editors only; the check boxes still react, because the item delegate handles
  // their clicks and the space key before edit triggers are considered.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  horizontalHeader()->setSectionsClickable(true);
}

// Call this after setModel: the header has no sections 0 to 2 to set modes on until a model with
// columns is attached. The width is truncated, so a default of 101 gives 80.
void SyncGridView::setupColumns() {
  // Columns 1 and 2 at 0.8 times the grid's width of column 1; column 3
  // fills the window.
  const int base = horizontalHeader()->defaultSectionSize();
  const int w = static_cast<int>(base * 0.8);
  horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
  horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  setColumnWidth(0, w);
  setColumnWidth(1, w);
  // A click on the header makes row 1 current, in the clicked system's
  // column (the text column counts as system B's).
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (!model() || model()->rowCount() == 0) return;
    clearSelection();
    selectRow(0);
    // NoUpdate moves only the current cell and leaves the row selection just made as it is.
    selectionModel()->setCurrentIndex(model()->index(0, section == 0 ? 0 : 1), QItemSelectionModel::NoUpdate);
  });
}

void SyncGridView::resizeEvent(QResizeEvent* e) { QTableView::resizeEvent(e); }

void SyncGridView::mousePressEvent(QMouseEvent* e) {
  const QModelIndex at = indexAt(e->position().toPoint());
  // A click on the text of a row makes its system B cell current.
  if (at.isValid() && at.column() == 2) {
    setCurrentIndex(model()->index(at.row(), 1));
    // The press ends here; passed on, the base class would make the text cell current again.
    return;
  }
  QTableView::mousePressEvent(e);
}

// ---- dialog -----------------------------------------------------------------------------------

SyncCompDlg::SyncCompDlg(SyncData& data, QWidget* parent) : QDialog(parent), rules_(data) {
  VR_TRACE("SyncCompDlg::SyncCompDlg");
  setObjectName(QStringLiteral("SyncCompDlg"));
  setWindowTitle(QStringLiteral("Synchronization Exception Resolution"));
  recModel_ = new SyncGridModel(rules_, false, this);
  fldModel_ = new SyncGridModel(rules_, true, this);
  recGrid_ = new SyncGridView(this);
  recGrid_->setObjectName(QStringLiteral("Rec List"));
  recGrid_->setModel(recModel_);
  fldGrid_ = new SyncGridView(this);
  fldGrid_->setObjectName(QStringLiteral("Field List"));
  fldGrid_->setModel(fldModel_);
  // The models are already attached at this point, as setupColumns needs.
  recGrid_->setupColumns();
  fldGrid_->setupColumns();

  // Builds one system's value pane and stores its widgets in the members passed by reference, so
  // both sides get the same layout and differ only in texts and ids.
  auto side = [this](const std::string& name, QGroupBox*& group, QCheckBox*& use, CRichTextEdit*& value,
                     QLabel*& lastMod, const char* useText, int groupId, int useId, int valueId, int modId) {
    group = new QGroupBox(qs(name), this);
    group->setObjectName(QString::number(groupId));
    use = new QCheckBox(QString::fromLatin1(useText), group);
    use->setObjectName(QString::number(useId));
    value = new CRichTextEdit(group, valueId);
    value->setReadOnly(true);
    // A scrolling edit paints on its viewport, so the filter has to sit there to see the paint
    // events.
    value->viewport()->installEventFilter(this);
    lastMod = new QLabel(group);
    lastMod->setObjectName(QString::number(modId));
    auto* l = new QVBoxLayout(group);
    l->addWidget(use);
    l->addWidget(value);
    l->addWidget(lastMod);
  };
  side(data.systemAName, groupA_, useA_, valueA_, lastModA_, "Va&lue:", IDC_SYNC_GROUP_A, IDC_SYNC_USE_A,
       IDC_SYNC_VALUE_A, IDC_SYNC_LASTMOD_A);
  side(data.systemBName, groupB_, useB_, valueB_, lastModB_, "V&alue:", IDC_SYNC_GROUP_B, IDC_SYNC_USE_B,
       IDC_SYNC_VALUE_B, IDC_SYNC_LASTMOD_B);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("1"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("2"));
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  help->setObjectName(QString::number(IDC_SYNC_HELP));
  latest_ = new QPushButton(QStringLiteral("&Latest"), this);
  latest_->setObjectName(QString::number(IDC_SYNC_LATEST));
  // The ampersand makes the first character of the system's name the button's Alt shortcut.
  systemA_ = new QPushButton(QStringLiteral("&") + qs(data.systemAName), this);
  systemA_->setObjectName(QString::number(IDC_SYNC_SYSTEM_A));
  systemB_ = new QPushButton(QStringLiteral("&") + qs(data.systemBName), this);
  systemB_->setObjectName(QString::number(IDC_SYNC_SYSTEM_B));

  auto* grid = new QGridLayout(this);
  grid->addWidget(recGrid_, 0, 0, 1, 2);
  grid->addWidget(fldGrid_, 1, 0, 1, 2);
  grid->addWidget(groupA_, 2, 0);
  grid->addWidget(groupB_, 2, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {latest_, systemA_, systemB_}) buttons->addWidget(b);
  buttons->addStretch();
  for (QPushButton* b : {ok_, cancel_, help}) buttons->addWidget(b);
  grid->addLayout(buttons, 3, 0, 1, 2);

  if (!rules_.cancelAllowed()) cancel_->hide();
  if (!rules_.latestShown()) latest_->hide();

  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &SyncCompDlg::reject);
  connect(help, &QPushButton::clicked, this, &SyncCompDlg::onHelp);
  connect(latest_, &QPushButton::clicked, this, &SyncCompDlg::onUseLatest);
  connect(systemA_, &QPushButton::clicked, this, [this] { onUseSystem(true); });
  connect(systemB_, &QPushButton::clicked, this, [this] { onUseSystem(false); });
  // The clicked signal comes only from the user, not from setChecked, so the handlers can set
  // these boxes while loading a field without being called again.
  connect(useA_, &QCheckBox::clicked, this, &SyncCompDlg::onUseSysAValue);
  connect(useB_, &QCheckBox::clicked, this, &SyncCompDlg::onUseSysBValue);
  // The current cell also changes when only the column moves; the false lets the handler skip a
  // row that is already loaded.
  connect(recGrid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { onChangeRec(false); });
  // The row usually stays the same after a tick, so the reload has to be forced to bring the new
  // choice into the field grid and the value pane.
  connect(recModel_, &SyncGridModel::choiceChanged, this, [this] { onChangeRec(true); });
  connect(fldGrid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { onMovedField(false); });
  // No redraw of the field grid is asked for, since the model has already reported the changed
  // row.
  connect(fldModel_, &SyncGridModel::choiceChanged, this, [this] { onChangeField(false); });

  // Row 2 (the first record of the first file) is current at the start.
  curRec_ = 0;
  if (recModel_->rowCount() > 1) {
    recGrid_->setCurrentIndex(recModel_->index(1, 0));
    recGrid_->selectRow(1);
  }
  onChangeRec(false);
}

SyncCompDlg::~SyncCompDlg() = default;

// Escape reaches this override too, through QDialog's key handling, so mode 1 is enforced here and
// not just by hiding the button. Where cancelling is allowed, choices already made stay in the
// data; nothing is rolled back.
void SyncCompDlg::reject() {
  if (!rules_.cancelAllowed()) return;
  QDialog::reject();
}

void SyncCompDlg::onHelp() {
  DisplayHelpTopic(this, kDialogHelpBase + kSyncCompDlgId, HELP_CONTEXT, nullptr, false);
}

void SyncCompDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
    onHelp();
    return;
  }
  QDialog::keyPressEvent(e);
}

// Only ever sets the yellow. Taking it away is left to onMovedField and enableRecordControls.
void SyncCompDlg::onColorValue(CRichTextEdit* edit) {
  if ((edit == valueA_ && useA_->isChecked()) || (edit == valueB_ && useB_->isChecked()))
    setBackground(edit, &kWinner);
}

bool SyncCompDlg::eventFilter(QObject* watched, QEvent* e) {
  // Each value edit asks for its colours as it paints.
  if (e->type() == QEvent::Paint) {
    if (valueA_ != nullptr && watched == valueA_->viewport()) onColorValue(valueA_);
    if (valueB_ != nullptr && watched == valueB_->viewport()) onColorValue(valueB_);
  }
  // The event is passed on, so the edit still paints its text after the colour is set.
  return QDialog::eventFilter(watched, e);
}

// Switching off also empties the pane, so a file entry doesn't show the values of the record
// before it. Switching on fills nothing in; onMovedField does that.
void SyncCompDlg::enableRecordControls(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{fldGrid_, groupA_, groupB_, useA_, useB_, valueA_, valueB_})
    w->setEnabled(on);
  if (!on) {
    useA_->setChecked(false);
    useB_->setChecked(false);
    valueA_->setText("");
    valueB_->setText("");
    setBackground(valueA_, nullptr);
    setBackground(valueB_, nullptr);
    lastModA_->clear();
    lastModB_->clear();
  }
}

void SyncCompDlg::onChangeRec(bool force) {
  if (curRec_ < 0) return;
  const QModelIndex cur = recGrid_->currentIndex();
  if (!cur.isValid()) return;
  const int row = cur.row() + 1;  // grid rows count from 1 below the header
  if (!force && row == curRec_) return;
  // Set before the field grid is touched: the calls below change that grid's current cell, which
  // runs onMovedField, and that finds its record through curRec_. Grid row 2 is entry 1.
  curRec_ = row;
  const int entry = row - 1;
  enableRecordControls(rules_.isRecord(entry));
  fldModel_->showEntry(rules_.isRecord(entry) ? entry : -1);
  if (fldModel_->rowCount() > 0) {
    fldGrid_->setCurrentIndex(fldModel_->index(0, 0));
    fldGrid_->selectRow(0);
  }
  // Forgets the old field row. Field 1 of the new record would otherwise look the same as field 1
  // of the last one, and onMovedField would return with the old values still shown.
  curFld_ = 0;
  onMovedField(false);
  latest_->setEnabled(rules_.latestEnabled(entry));
}

// Loads the current field into the value pane. It only reads the choices, so it can be called
// again at will; force is for a field whose choice changed while the row did not.
void SyncCompDlg::onMovedField(bool force) {
  const int entry = curRec_ - 1;
  if (!rules_.isRecord(entry)) return;
  const QModelIndex cur = fldGrid_->currentIndex();
  if (!cur.isValid()) return;
  const int row = cur.row() + 1;
  if (!force && row == curFld_) return;
  curFld_ = row;
  SyncFieldExcp* f = rules_.field(entry, row - 1);
  if (!f) return;
  // The last changes belong to the record, so they are the same for each of its fields.
  lastModA_->setText(qs(rules_.lastModification(entry, true)));
  lastModB_->setText(qs(rules_.lastModification(entry, false)));
  useA_->setChecked(f->useA != 0);
  valueA_->setText(f->aValue);
  useB_->setChecked(f->useA == 0);
  valueB_->setText(f->bValue);
  // A background is set on both sides, so the side that just lost goes back to its normal colour.
  setBackground(valueA_, f->useA != 0 ? &kWinner : nullptr);
  setBackground(valueB_, f->useA == 0 ? &kWinner : nullptr);
}

// The record's flags have to be summed up before the record grid is refreshed, because that grid
// draws from them. The refresh emits no choiceChanged, so this does not call itself again.
void SyncCompDlg::onChangeField(bool redrawFields) {
  const int entry = curRec_ - 1;
  rules_.summarise(entry);
  recModel_->refresh();
  if (redrawFields) fldModel_->refresh();
  onMovedField(true);
  latest_->setEnabled(rules_.latestEnabled(entry));
}

void SyncCompDlg::onUseSysAValue() {
  // The other box is set first to keep the pair opposite, then the field takes its value from
  // system A's box. With curFld_ still 0 the row is -1, field returns null and nothing is stored.
  useB_->setChecked(!useA_->isChecked());
  if (SyncFieldExcp* f = rules_.field(curRec_ - 1, curFld_ - 1)) f->useA = useA_->isChecked() ? 1 : 0;
  onChangeField(true);
}

void SyncCompDlg::onUseSysBValue() {
  // System A's box is derived from B's first, since the next line reads it: ticking B clears A and
  // stores useA as 0.
  useA_->setChecked(!useB_->isChecked());
  if (SyncFieldExcp* f = rules_.field(curRec_ - 1, curFld_ - 1)) f->useA = useA_->isChecked() ? 1 : 0;
  onChangeField(true);
}

void SyncCompDlg::onUseLatest() {
  rules_.useLatest();
  recModel_->refresh();
  // The choices changed under an unchanged row, so the reload is forced. It also returns the field
  // grid to its first field.
  onChangeRec(true);
}

void SyncCompDlg::onUseSystem(bool systemA) {
  rules_.useSystem(systemA);
  recModel_->refresh();
  onChangeRec(true);
}

// ---- lookup-key conflict ----------------------------------------------------------------------

SyncAddLookupDlg::SyncAddLookupDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SyncAddLookupDlg"));
  setWindowTitle(QStringLiteral("Identical Lookup Key Conflict"));
  auto* l = new QVBoxLayout(this);
  l->addWidget(new QLabel(
      QStringLiteral("An identical lookup key field was added to both the Rovana and the host systems."), this));
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(new QLabel(QStringLiteral("File:"), this));
  auto* file = new QLabel(QStringLiteral("Case"), this);
  file->setObjectName(QStringLiteral("1884"));
  fileRow->addWidget(file);
  l->addLayout(fileRow);
  auto* lists = new QGridLayout;
  // The titles and ids are matched by position, and the ids are not in ascending order: the middle
  // list, "Host Value", has 6019.
  const char* titles[] = {"Field Name", "Host Value", "Rovana Value"};
  const int ids[] = {6017, 6019, 6018};
  for (int i = 0; i < 3; ++i) {
    lists->addWidget(new QLabel(QString::fromLatin1(titles[i]), this), 0, i);
    auto* box = new addLuListBox(this);
    box->setObjectName(QString::number(ids[i]));
    lists->addWidget(box, 1, i);
  }
  l->addLayout(lists);
  same_ = new QRadioButton(
      QStringLiteral("These fields represent the &same lookup entity (combine the two records into one)."), this);
  same_->setObjectName(QStringLiteral("1881"));
  different_ = new QRadioButton(
      QStringLiteral("These fields do &not represent the same entity (create two different records)."), this);
  different_->setObjectName(QStringLiteral("1882"));
  newNameLabel_ = new QLabel(QStringLiteral("New name for the Rovana &key:"), this);
  newNameLabel_->setObjectName(QStringLiteral("1880"));
  newName_ = new QLineEdit(this);
  newName_->setObjectName(QStringLiteral("1883"));
  // As the label's buddy, the edit gets the focus on the label's Alt+K.
  newNameLabel_->setBuddy(newName_);
  for (QWidget* w : std::initializer_list<QWidget*>{same_, different_, newNameLabel_, newName_}) l->addWidget(w);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  l->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(same_, &QRadioButton::clicked, this, &SyncAddLookupDlg::OnChangeSel);
  connect(different_, &QRadioButton::clicked, this, &SyncAddLookupDlg::OnChangeSel);
  // Neither choice is ticked at the start, so this first call disables the new name and its label.
  OnChangeSel();
}

// Runs on a click; code that ticks a button with setChecked has to call this itself to bring the
// edit and label up to date.
void SyncAddLookupDlg::OnChangeSel() {
  const bool on = different_->isChecked();
  newName_->setEnabled(on);
  newNameLabel_->setEnabled(on);
}

void addLuListBox::keyPressEvent(QKeyEvent* e) {
  // triggerAction moves the bar and emits its signals before it returns, so slots called during
  // the scroll see the flag set, and it can be cleared straight after the switch.
  keyboard_ = true;
  QScrollBar* bar = verticalScrollBar();
  switch (e->key()) {
    case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
    default: break;
  }
  keyboard_ = false;
  // Keys without a case are accepted as well, so Return or Escape pressed in a list does not go on
  // to the dialog and close it.
  e->accept();
}

}  // namespace vr
