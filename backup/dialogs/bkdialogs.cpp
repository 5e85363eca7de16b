/*
 * Builds the backup, restore and warning dialogs from tables of controls and runs the backup or
 * restore behind them. The base class turns a table into widgets, finds them by numeric id and
 * keeps their table order, which the layout changes depend on. The backup and restore dialogs hand
 * their operation to initOperation, which starts it, fits the rows to the systems present and
 * connects the OK button. During a run that button reads "Abort", and its text decides what a
 * click does. The warning dialog has no operation; it shows the last backup and returns the
 * answer.
 */
#include "backup/dialogs/bkdialogs.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "core/vrtrace.h"
#include "platform/vrui.h"
#include "ui/controls/vrdlgunits.h"

namespace vr {

namespace {

// Product index to row number (0 to 5); -1 for index 3 and others.
int rowOf(int product) {
  // The row is added to a base id: 1825 for the system's name, 1831 for the backup column, 1837
  // for the restore column. Product 4 gives row 3, and so the name 1828, "General Ledger".
  switch (product) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 5: return 4;
    case 6: return 5;
    default: return -1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

BackupDialogBase::BackupDialogBase(const char* caption, int width, int height,
                                   const std::vector<Control>& controls) {
  setWindowTitle(QString::fromLatin1(caption));
  // The font must be set before du is built, because the dialog units that size and place
  // everything are taken from font().
  setFont(dialogFont());
  const DialogUnits du(font());
  setFixedSize(du.x(width), du.y(height));
  for (const Control& c : controls) {
    QWidget* w = nullptr;
    const QString text = QString::fromLatin1(c.text);
    switch (c.kind) {
      case 'D':
      // Both kinds are push buttons; 'D' is also the one that Enter presses.
      case 'B': {
        auto* b = new QPushButton(text, this);
        b->setDefault(c.kind == 'D');
        w = b;
        break;
      }
      case 'G':
        w = new QGroupBox(text, this);
        break;
      case 'F':
      case 'H': {
        auto* f = new QFrame(this);
        f->setFrameStyle(c.kind == 'H' ? (QFrame::HLine | QFrame::Plain) : (QFrame::Box | QFrame::Sunken));
        w = f;
        break;
      }
      case 'P': {
        auto* p = new QProgressBar(this);
        // The bars take percentages, as setCurrentBar and setTotalBar pass them on unchanged.
        p->setRange(0, 100);
        p->setTextVisible(false);
        w = p;
        break;
      }
      case 'C':
        w = new QCheckBox(text, this);
        break;
      // Kinds 'L' and 'I' both end here; an 'I' label starts empty and is given its picture by the
      // dialog.
      default: {
        auto* l = new QLabel(text, this);
        // One line of text is 8 units high, so a taller label, such as the note with its 18 units,
        // is meant to wrap.
        l->setWordWrap(c.h > 8);
        w = l;
        break;
      }
    }
    w->setGeometry(du.rect(c.x, c.y, c.w, c.h));
    // The template's widths hold its texts in its own face; a one-line text
    // that needs more here grows to the right, as far as the dialog's edge.
    if (c.kind != 'G' && c.kind != 'F' && c.kind != 'H' && c.kind != 'P' && c.h <= 14) {
      // The cast gives null for buttons and check boxes, which may grow as well; only wrapping
      // labels are left out.
      const auto* label = qobject_cast<QLabel*>(w);
      if (label == nullptr || !label->wordWrap()) {
        // The space from the widget's left edge to 4 units short of the dialog's right edge. In a
        // dialog 252 units wide, a label at x 60 may grow to about 188 units.
        const int room = du.x(width) - du.x(4) - w->x();
        const int needed = std::min(w->sizeHint().width(), room);
        if (needed > w->width()) w->resize(needed, w->height());
      }
    }
    // Entries with id -1 cannot be looked up later, but they still join order_ and move with the
    // rest.
    if (c.id >= 0) {
      w->setObjectName(QString::number(c.id));
      byId_[c.id] = w;
    }
    // An explicit hide is needed, since Qt otherwise shows child widgets together with their
    // parent.
    if (c.hidden) w->hide();
    order_.push_back(w);
  }
  // The warning dialog has no control 2, hence the test.
  if (QPushButton* cancel = cancelButton()) connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

BackupDialogBase::~BackupDialogBase() = default;

// Returns null for an id that this dialog's table lacks. Ids have a meaning per table only: 1832
// is a column cell in two dialogs and the icon in the third.
QWidget* BackupDialogBase::control(int id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

QPushButton* BackupDialogBase::okButton() const { return qobject_cast<QPushButton*>(control(1802)); }
QPushButton* BackupDialogBase::cancelButton() const { return qobject_cast<QPushButton*>(control(2)); }

// Does nothing when the id is absent or is not a label.
void BackupDialogBase::setText(int id, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(control(id))) l->setText(text);
}

// Moves the controls listed after id in the table, whatever their place on screen, and resizes the
// dialog by the same amount. The control id itself stays put, so callers name the last control
// above the gap. An unknown id changes nothing.
void BackupDialogBase::shiftControls(int id, int dx, int dy) {
  QWidget* from = control(id);
  if (!from) return;
  auto it = std::find(order_.begin(), order_.end(), from);
  for (++it; it != order_.end(); ++it) (*it)->move((*it)->pos() + QPoint(dx, dy));
  // The tick icons are made later by tick() and are not in order_, so they need their own pass.
  for (auto& [key, check] : checks_) check->move(check->pos() + QPoint(dx, dy));
  setFixedSize(width() + dx, height() + dy);
}

// Takes ownership of op, which must not be null, and reads its headers only after start().
// Controls 1802 and, through hideMissingSystems, 1848 must exist, so this does not suit the
// warning table.
void BackupDialogBase::initOperation(std::unique_ptr<BackupRestore> op) {
  VR_TRACE("BackupDialogBase::initOperation");
  op_ = std::move(op);
  op_->start();
  hideMissingSystems();
  const ARQMetaData* current = op_->currentHeader();
  // "N/A" is cleared for each system that has a version, which leaves an empty cell for tick() to
  // fill; the others keep the text.
  if (current)
    for (int p : kBkProducts)
      if (!current->progVers(p).empty()) setText(1831 + rowOf(p), QString());
  if (op_->isRestore()) {
    if (const ARQMetaData* existing = op_->existingHeader()) {
      for (int p : kBkProducts)
        if (!existing->progVers(p).empty()) setText(1837 + rowOf(p), QString());
    } else {
      // Without an archive header there is nothing to restore.
      okButton()->setEnabled(false);
    }
  }
  // The casts run at the click, when the derived object is fully built, and pick the handler that
  // fits the dialog.
  connect(okButton(), &QPushButton::clicked, this, [this] {
    if (auto* b = qobject_cast<BackupDialog*>(this)) b->onBackup();
    if (auto* r = qobject_cast<RestoreDialog*>(this)) r->onRestore();
  });
}

// Removes the row of each system that has no version in the current header nor, for a restore, in
// the archive's, and closes the gaps. It relies on the name being the last entry of its row in the
// table, because both the row height and the shift start from it.
void BackupDialogBase::hideMissingSystems() {
  VR_TRACE("BackupDialogBase::hideMissingSystems");
  const ARQMetaData* current = op_->currentHeader();
  if (!current) return;
  const ARQMetaData* existing = op_->isRestore() ? op_->existingHeader() : nullptr;
  QWidget* group = control(1848);
  int hidden = 0;
  for (int p : kBkProducts) {
    const int row = rowOf(p);
    if (!current->progVers(p).empty() || (existing && !existing->progVers(p).empty())) continue;
    QWidget* label = control(1825 + row);
    auto it = std::find(order_.begin(), order_.end(), label);
    // The row height is the distance to the next table entry: in the backup table names at 108 and
    // 120 give 12 units, while the last row, 168 to 183, gives 15. Earlier shifts are already in
    // these positions.
    const int next = (it + 1 != order_.end()) ? (*(it + 1))->y() : label->y() + label->height();
    const int rowHeight = next - label->y();
    label->hide();
    if (QWidget* w = control(1831 + row)) w->hide();
    if (QWidget* w = control(1837 + row)) w->hide();
    shiftControls(1825 + row, 0, -rowHeight);
    // The group box stands before the rows in the table, so the shift leaves it in place and it
    // must shrink by itself.
    group->resize(group->width(), group->height() - rowHeight);
    ++hidden;
  }
  if (hidden == 5) {
    group->hide();
    QWidget* label = control(1811);
    QWidget* bar = control(1810);
    const int gap = bar->y() + bar->height() - label->y() + 8;
    label->hide();
    bar->hide();
    shiftControls(1810, 0, -gap);
  }
}

// The four controls must exist, as they are used without a null test. A null totalText keeps the
// present text of 1824.
void BackupDialogBase::showProgressControls(const char* totalText) {
  for (int id : {1810, 1811, 1823, 1824}) control(id)->show();
  setText(1811, QString());
  if (totalText) setText(1824, QString::fromLatin1(totalText));
}

void BackupDialogBase::setTypeText(const std::string& text) { setText(1803, QString::fromStdString(text)); }
void BackupDialogBase::setCurrentLabel(const std::string& text) { setText(1811, QString::fromStdString(text)); }
// The cast relies on the table giving 1810 and 1823 the kind 'P'. QProgressBar ignores a value
// outside its range.
void BackupDialogBase::setCurrentBar(int percent) { static_cast<QProgressBar*>(control(1810))->setValue(percent); }
void BackupDialogBase::setTotalBar(int percent) { static_cast<QProgressBar*>(control(1823))->setValue(percent); }

// The text is more than a caption: onBackup and onRestore take a click as an abort exactly when it
// reads "Abort".
void BackupDialogBase::setOkButton(bool enabled, const std::string& text) {
  if (!okButton()) return;
  okButton()->setEnabled(enabled);
  okButton()->setText(QString::fromStdString(text));
}

// Writes all three texts or none. Control 1846 is the "Type:" caption, which is required but left
// unchanged.
void BackupDialogBase::setLastBackup(const std::string& date, const std::string& creator, const std::string& type) {
  if (!control(1801) || !control(1807) || !control(1803) || !control(1846)) return;
  setText(1801, QString::fromStdString(date));
  setText(1807, QString::fromStdString(creator));
  setText(1803, QString::fromStdString(type));
}

// Replaces a system's cell with a check mark. The version comes from the archive's header while
// restoring and from the current one otherwise; a system without a version keeps its "N/A".
void BackupDialogBase::tick(int product, bool restoreColumn) {
  if (!op_) return;
  const int row = rowOf(product);
  if (row < 0 || !op_) return;
  const ARQMetaData* header = op_->restoring() ? op_->existingHeader() : op_->currentHeader();
  if (!header || header->progVers(product).empty()) return;
  // One key for each product and column: product 4 gives 8 in the backup column and 9 in the
  // restore column. A key already in checks_ means the mark is there, so a repeated call adds
  // none.
  const int key = product * 2 + (restoreColumn ? 1 : 0);
  if (checks_.count(key)) return;
  QWidget* text = control((restoreColumn ? 1837 : 1831) + row);
  if (!text) return;
  text->hide();
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("check%1").arg(key));
  icon->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(12, 12));
  // The hidden text still has its position, with earlier shifts included, so the icon lands in the
  // right row.
  icon->setGeometry(text->x() + 2, text->y(), 12, 12);
  // A child added to a dialog that is already visible stays hidden until it is shown.
  icon->show();
  checks_[key] = icon;
}

// ---------------------------------------------------------------------------

namespace {

// Declared ahead because the constructor below needs the table, which is defined near the end.
const std::vector<BackupDialogBase::Control>& backupControls();

}  // namespace

BackupDialog::BackupDialog(bool autoStart, const Maker<BackupRestore>& make)
    : BackupDialogBase("Back Up Data Files", 252, 273, backupControls()), autoStart_(autoStart) {
  // An empty make falls back to the real Backup. This runs in the body because the operation is
  // given this dialog, whose controls the base constructor has to create first.
  initOperation(make ? make(this) : std::unique_ptr<BackupRestore>(std::make_unique<Backup>(this)));
  // The advertisement of the live-backup service: its addresses are
  // settings, and none ship, so it stays hidden.
  QWidget* ad = control(1868);
  const int h = ad->height();
  for (int id : {1868, 1869, 1808, 1870, 1809}) control(id)->hide();
  // Only the hidden advertisement follows 1823 in the table, so the visible effect is a dialog
  // that is shorter by h.
  shiftControls(1823, 0, -h);
}

// In this table 1837 is the frame around the note, not a restore cell. The shift starts at 1806,
// the last of the three note controls, so the progress group and all after it move up.
void BackupDialog::hideNote() {
  QWidget* frame = control(1837);
  const int h = frame->height();
  for (int id : {1837, 1805, 1806}) control(id)->hide();
  shiftControls(1806, 0, -h);
}

void BackupDialog::showEvent(QShowEvent* event) {
  BackupDialogBase::showEvent(event);
  // A dialog can get several show events, so started_ keeps the automatic run to one.
  if (autoStart_ && !started_) {
    started_ = true;
    // The zero timer lets the show event finish first; the backup then starts from the event loop.
    QTimer::singleShot(0, this, [this] { onBackup(); });
  }
}

// Starts the backup, or aborts it when the click comes during a run. The call to backup() returns
// when the work is over, so a click in the meantime enters this method a second time.
void BackupDialog::onBackup() {
  VR_TRACE("BackupDialog::onBackup");
  if (okButton()->text() == QLatin1String("Abort")) {
    op_->abort();
    return;
  }
  // A disabled Cancel button marks a run that has begun, and it is not enabled again here. The
  // abort test has to come first, or this return would swallow it.
  if (!cancelButton()->isEnabled()) return;
  cancelButton()->setEnabled(false);
  showProgressControls("Backing Up Data");
  okButton()->setText(QStringLiteral("Abort"));
  op_->backup(false);
  // The button still reads "Abort" at this point, so it is disabled to keep a late click from
  // reaching the finished operation.
  okButton()->setEnabled(false);
  control(1810)->hide();
  control(1811)->hide();
  const bool failed = op_->failed();
  setText(1824, failed ? QStringLiteral("Backup Aborted (data was not backed up).")
                       : QStringLiteral("Backup Successful."));
  // The result is captured by value and the dialog closes from the event loop, after this method
  // has returned. Callers get Rejected for a failed backup and Accepted otherwise.
  QTimer::singleShot(0, this, [this, failed] {
    if (failed)
      reject();
    else
      accept();
  });
}

// ---------------------------------------------------------------------------

namespace {

const std::vector<BackupDialogBase::Control>& restoreControls();

}  // namespace

RestoreDialog::RestoreDialog(bool hideSecondaryBackup, const Maker<Restore>& make)
    : BackupDialogBase("Restore Data Files", 250, 230, restoreControls()), hideSecondary_(hideSecondaryBackup) {
  auto* box = static_cast<QCheckBox*>(control(1800));
  if (hideSecondary_) {
    // The hidden box must be unchecked as well, since onRestore reads its state to decide on the
    // secondary backup.
    box->setChecked(false);
    box->hide();
    box->setEnabled(false);
    // The box is the last control above the gap, so the progress group moves up by its height and
    // 8 pixels of spacing.
    shiftControls(1800, 0, -(box->height() + 8));
  } else {
    box->setChecked(true);
  }
  initOperation(make ? make(this) : std::make_unique<Restore>(this));
}

void RestoreDialog::onRestore() {
  VR_TRACE("RestoreDialog::onRestore");
  if (okButton()->text() == QLatin1String("Abort")) {
    op_->abort();
    return;
  }
  // The cast holds because the constructor only ever installs a Restore.
  auto* restore = static_cast<Restore*>(op_.get());
  // OK is disabled at the start when there is no header, but setOkButton can enable it, so the
  // header is tested again.
  if (!restore->existingHeader()) {
    MessageBoxRequest req;
    req.text = "There isn't a backup file to restore.";
    ui().messageBox(req);
    return;
  }
  // The system check runs only when no restore has begun, and a refusal leaves the dialog as it
  // was.
  if (!cancelButton()->isEnabled() || !restore->systemRestoreCheck()) return;
  auto* box = static_cast<QCheckBox*>(control(1800));
  const bool secondary = box->isChecked();
  // The question is asked only when the user could see the box and cleared it; a dialog made
  // without the box goes straight on.
  if (!secondary && !hideSecondary_) {
    MessageBoxRequest req;
    req.text =
        "If you select 'YES', all of your current data will be overwritten.\nAre you absolutely sure that you "
        "want the data to be overwritten without making a secondary backup?";
    req.caption = "Warning";
    // "No" is the default button, so pressing Enter does not overwrite the data.
    req.style = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
    if (ui().messageBox(req) != IDYES) return;
  }
  box->setEnabled(false);
  cancelButton()->setEnabled(false);
  showProgressControls(nullptr);
  okButton()->setText(QStringLiteral("Abort"));
  if (secondary) {
    setText(1824, QStringLiteral("Backing Up Data"));
    // The secondary backup has to run before restore(), while the current data is still in place.
    restore->backup(true);
    setText(1824, QStringLiteral("Restoring Data"));
    restore->readArchiveHeader();
  }
  restore->restore();
  okButton()->setEnabled(false);
  control(1810)->hide();
  control(1811)->hide();
  const bool failed = restore->failed();
  // Said as the data files are: untouched, or partly the backup's.
  const bool partly = failed && restore->partlyRestored();
  const char* text = !failed ? "Restore Successful."
                     : partly ? "Restoration Aborted (data partly restored)."
                              : "Restoration Aborted (data was not restored).";
  setText(1824, QString::fromLatin1(text));
  MessageBoxRequest req;
  req.text = partly ? "Restoration Aborted: the data files are partly restored, partly as they were.\nRestore the "
                      "backup again, and do not use the data until a restore has completed."
                    : text;
  req.caption = "Restore Data Files";
  req.style = failed ? MB_ICONEXCLAMATION : MB_ICONINFORMATION;
  ui().messageBox(req);
  // The dialog closes with Rejected after a success too, so its result code does not tell how the
  // restore went.
  QTimer::singleShot(0, this, &QDialog::reject);
}

// ---------------------------------------------------------------------------

namespace {

const std::vector<BackupDialogBase::Control>& warningControls() {
  // Each entry holds id, kind, text, x, y, width, height and a hidden flag, with the measures in
  // dialog units.
  static const std::vector<BackupDialogBase::Control> c = {
      {-1, 'L', "If this program is interrupted for any reason, you may lose data.", 48, 13, 214, 8, false},
      {1832, 'I', "", 15, 35, 20, 20, false},
      {1843, 'G', "Last Backup", 48, 25, 196, 46, false},
      {1844, 'L', "Date:", 54, 38, 18, 8, false},
      {1801, 'L', "Date of last backup", 98, 38, 144, 8, false},
      {1845, 'L', "Created By:", 54, 48, 38, 8, false},
      {1807, 'L', "User that created backup", 98, 48, 144, 8, false},
      {1846, 'L', "Type:", 54, 58, 25, 8, false},
      {1803, 'L', "All Programs", 98, 58, 144, 8, false},
      {-1, 'L', "Would you like to back up your data before continuing?", 48, 76, 200, 8, false},
      {6, 'D', "&Yes", 76, 95, 50, 14, false},
      {7, 'B', "&No", 140, 95, 50, 14, false},
      {1868, 'G', "", 7, 113, 254, 31, false},
      {1869, 'L', "Make your backup while people keep working. To learn more, e-mail", 15, 122, 219, 8, false},
      {1808, 'L', "", 15, 131, 75, 8, false},
      {1870, 'L', "or visit", 91, 131, 21, 8, false},
      {1809, 'L', "", 113, 131, 119, 8, false},
  };
  return c;
}

}  // namespace

BackupMsgDlg::BackupMsgDlg(const std::string& baseName)
    : BackupDialogBase("Warning", 268, 151, warningControls()) {
  static_cast<QLabel*>(control(1832))->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  // The codes 6 and 7 equal IDYES and IDNO, so callers can treat the result like that of a message
  // box. Closing the dialog in another way gives 0.
  connect(static_cast<QPushButton*>(control(6)), &QPushButton::clicked, this, [this] { done(6); });
  connect(static_cast<QPushButton*>(control(7)), &QPushButton::clicked, this, [this] { done(7); });
  // The live-backup advertisement: no addresses ship, so it stays hidden.
  const int h = control(1868)->height();
  for (int id : {1868, 1869, 1808, 1870, 1809}) control(id)->hide();
  // The advertisement is at the bottom with nothing below it, so cutting the height is enough and
  // no control moves.
  setFixedSize(width(), height() - h);
  std::string error;
  // baseName comes without the extension. The header is needed only to fill the "Last Backup"
  // group and is gone when the constructor ends.
  auto header = BackupRestore::getBackupInfo(baseName + ".arq", &error);
  BackupRestore::updateBKInfoGroupBox(this, header.get());
}

// ---------------------------------------------------------------------------

namespace {

const std::vector<BackupDialogBase::Control>& backupControls() {
  // The order of entries matters: each cell stands before its system's name, and 1823 is the last
  // entry before the advertisement. Sorting the table would break the shifts in hideMissingSystems
  // and the constructor.
  static const std::vector<BackupDialogBase::Control> c = {
      {1802, 'D', "OK", 195, 7, 50, 14, false},
      {2, 'B', "Cancel", 195, 26, 50, 14, false},
      {1843, 'G', "Last Backup", 7, 3, 182, 46, false},
      {1844, 'L', "Date:", 13, 16, 18, 8, false},
      {1801, 'L', "Date of last backup", 60, 16, 128, 8, false},
      {1845, 'L', "Created By:", 13, 26, 38, 8, false},
      {1807, 'L', "User that created backup", 60, 26, 128, 8, false},
      {1846, 'L', "Type:", 13, 36, 25, 8, false},
      {1803, 'L', "All Programs", 60, 36, 128, 8, false},
      {1837, 'F', "", 7, 55, 238, 24, false},
      {1805, 'L', "Note:", 17, 61, 18, 8, false},
      {1806, 'L',
       "This backup method is a temporary backup and is not intended to replace your regular backup procedures.",
       42, 59, 198, 18, false},
      {1848, 'G', "Progress", 7, 83, 238, 151, false},
      {-1, 'L', "System", 26, 94, 24, 8, false},
      {-1, 'H', "", 26, 102, 24, 1, false},
      {-1, 'L', "Complete", 123, 94, 30, 8, false},
      {-1, 'H', "", 123, 102, 30, 1, false},
      {1831, 'L', "N/A", 130, 108, 14, 8, false},
      {1825, 'L', "System Configuration", 26, 108, 67, 8, false},
      {1832, 'L', "N/A", 130, 120, 14, 8, false},
      {1826, 'L', "Ardox", 26, 120, 21, 8, false},
      {1833, 'L', "N/A", 130, 132, 14, 8, false},
      {1827, 'L', "Veltrano", 26, 132, 48, 8, false},
      {1834, 'L', "N/A", 130, 144, 14, 8, false},
      {1828, 'L', "General Ledger", 26, 144, 50, 8, false},
      {1835, 'L', "N/A", 130, 156, 14, 8, false},
      {1829, 'L', "Trust Accounting", 26, 156, 55, 8, false},
      {1836, 'L', "N/A", 130, 168, 14, 8, false},
      {1830, 'L', "Accounts Payable", 26, 168, 58, 8, false},
      {1811, 'L', "Current Program", 18, 183, 180, 8, true},
      {1810, 'P', "", 13, 194, 222, 8, true},
      {1824, 'L', "Total Processing Time for All Systems", 18, 207, 180, 8, true},
      {1823, 'P', "", 13, 218, 222, 8, true},
      {1868, 'G', "", 7, 234, 238, 31, false},
      {1869, 'L', "Make your backup while people keep working. To learn more, e-mail", 15, 243, 219, 8, false},
      {1808, 'L', "", 15, 252, 75, 8, false},
      {1870, 'L', "or visit", 91, 252, 21, 8, false},
      {1809, 'L', "", 113, 252, 119, 8, false},
  };
  return c;
}

const std::vector<BackupDialogBase::Control>& restoreControls() {
  // The lambda runs once, on the first call; later calls return the same vector.
  static const std::vector<BackupDialogBase::Control> c = [] {
    std::vector<BackupDialogBase::Control> v = {
        {1802, 'D', "OK", 193, 7, 50, 14, false},
        {2, 'B', "Cancel", 193, 26, 50, 14, false},
        {1843, 'G', "Data to Be Restored", 7, 3, 182, 46, false},
        {1844, 'L', "Date:", 13, 16, 18, 8, false},
        {1801, 'L', "Date of last backup", 59, 16, 128, 8, false},
        {1845, 'L', "Created By:", 13, 26, 38, 8, false},
        {1807, 'L', "User that created backup", 59, 26, 128, 8, false},
        {1846, 'L', "Type:", 13, 36, 25, 8, false},
        {1803, 'L', "All Programs", 59, 36, 128, 8, false},
        {1800, 'C', "&Store current data in a secondary backup file before restoring.", 13, 56, 213, 11, false},
        {1848, 'G', "Progress", 7, 72, 236, 151, false},
        {-1, 'L', "System", 26, 83, 24, 8, false},
        {-1, 'H', "", 26, 91, 24, 1, false},
        {-1, 'L', "Secondary Backup", 110, 83, 60, 8, false},
        {-1, 'H', "", 110, 91, 60, 1, false},
        {-1, 'L', "Restore", 191, 83, 26, 8, false},
        {-1, 'H', "", 191, 91, 26, 1, false},
    };
    static const char* const kNames[] = {"System Configuration", "Ardox",            "Veltrano",
                                         "General Ledger",       "Trust Accounting", "Accounts Payable"};
    // Runs parallel to kNames, one width for each name.
    static const int kWidths[] = {67, 21, 48, 50, 55, 58};
    // Rows are 12 units apart: r = 3 gives y 133 and the ids 1840, 1834 and 1828. The name is
    // added last, as hideMissingSystems requires.
    for (int r = 0; r < 6; ++r) {
      const int y = 97 + 12 * r;
      v.push_back({1837 + r, 'L', "N/A", 198, y, 14, 8, false});
      v.push_back({1831 + r, 'L', "N/A", 132, y, 14, 8, false});
      v.push_back({1825 + r, 'L', kNames[r], 26, y, kWidths[r], 8, false});
    }
    v.push_back({1811, 'L', "Current Program", 18, 172, 180, 8, true});
    v.push_back({1810, 'P', "", 13, 183, 222, 8, true});
    v.push_back({1824, 'L', "Total Processing Time for All Systems", 18, 196, 180, 8, true});
    v.push_back({1823, 'P', "", 13, 207, 222, 8, true});
    return v;
  }();
  return c;
}

}  // namespace

}  // namespace vr
