/*
 * Runs the lookup edits for folders, reminder dates and date ranges, and a set of small shared
 * dialogs. Widgets hold Unicode text while the core helpers take cp1252 bytes, so fromBytes and
 * toBytes stand at the border between them. The folder and reminder edits write the picked value,
 * then drop and retake the focus, so that their focusInEvent can move on to the next field. In
 * FieldMapDlg the aligning_ flag keeps the two lists from answering each other's signals, and an
 * open row editor has to be ended before the mapping is read.
 */
#include "ui/controls/vrshareddlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "platform/vrcodepage.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/controls/vrmsgbox.h"
#include "ui/controls/ctlcore/vrdatelookups.h"

namespace vr {

namespace {
QString fromBytes(const std::string& s) { return QString::fromStdString(cp1252ToUtf8(s)); }
std::string toBytes(const QString& s) { return utf8ToCp1252(s.toStdString()); }
}  // namespace

// ---- CDirEdit ----

// The folder field's character filter: above 126 beeps; the valid
// characters (any printable one when none are given) and control
// characters go to the edit; anything else beeps.
class CDirEdit::Filter : public EditEngine {
 public:
  // Keeps a pointer, not a copy, so a later change to the edit's validChars takes effect at the
  // next key.
  explicit Filter(const std::string* valid) : valid_(valid) {}
  KeyResult onChar(int c) override {
    if (c > 126) {
      beep();
      return KeyResult::Handled;
    }
    // With validChars "ABC", 'B' and code 8 go to the edit while 'x' beeps.
    if (c < 32 || valid_->empty() || valid_->find(char(c)) != std::string::npos) return KeyResult::Default;
    beep();
    return KeyResult::Handled;
  }

 private:
  const std::string* valid_;
};

// The base is built without an engine because filter_ does not exist yet at that point; the body
// sets engine_ once the filter has been constructed.
CDirEdit::CDirEdit(QWidget* parent) : TypedLineEdit(nullptr, parent), filter_(std::make_unique<Filter>(&validChars)) {
  engine_ = filter_.get();
  rules.confirmCreate = [](const std::string& q) { return confirmMsg(q, "", false); };
  makeButton();
}

// Works on a byte copy that validateDirField may rewrite, and sets the field's text only when the
// copy differs. The message may be null, as in the call from focusInEvent.
bool CDirEdit::validate(std::string* message) {
  std::string t = toBytes(text());
  const bool ok = validateDirField(t, rules, message, &lastValid);
  if (toBytes(text()) != t) setWindowText(t);
  return ok;
}

void CDirEdit::focusInEvent(QFocusEvent* ev) {
  TypedLineEdit::focusInEvent(ev);
  if (!picked_) return;
  // Cleared before validating, so another focus-in arriving meanwhile counts as an ordinary one.
  picked_ = false;
  // A refused folder keeps the focus here for correction. The zero timer delays the move to the
  // next field until the current focus change is complete.
  if (validate(nullptr)) QTimer::singleShot(0, this, [this] { focusNextChild(); });
}

void CDirEdit::lookup() {
  const std::string cwd = vrGetCWD();
  std::string start = cwd + toBytes(text());
  std::string pick;
  // A chooseFolder callback wins over useShellBrowser, and CGetDirectory is the fallback. An empty
  // pick leaves the text and picked_ as they were.
  if (chooseFolder) {
    pick = chooseFolder(start);
  } else if (useShellBrowser) {
    // The desktop's folder browser; cancelling picks nothing and opens
    // nothing else.
    const QString dir = QFileDialog::getExistingDirectory(parentWidget(), QString(), fromBytes(start));
    if (!dir.isEmpty()) pick = chosenDirectory(toBytes(dir));
  } else {
    CGetDirectory chooser;
    if (chooser.doModal(start)) pick = chooser.folder();
  }
  if (!pick.empty()) {
    setWindowText(pick);
    picked_ = true;
  }
  // Calling setFocus on a field that already has the focus sends no focus-in event, so the focus
  // is dropped first. This is what makes focusInEvent run and act on picked_.
  clearFocus();
  setFocus();
}

// ---- ReminderDateEdit ----

ReminderDateEdit::ReminderDateEdit(QWidget* parent) : TypedLineEdit(&plain_, parent) {
  makeButton();
  // The button starts disabled when dateLookups() gives null at construction; lookup() tests for
  // null again itself.
  if (button_ != nullptr) button_->setEnabled(isEnabled() && dateLookups() != nullptr);
}

int ReminderDateEdit::validate() {
  std::string t = toBytes(text());
  const int r = core.validate(t);
  // Only a result of 1 writes the text back; with other results the user's typing stays as it is.
  if (r == 1) setWindowText(t);
  return r;
}

void ReminderDateEdit::setValue(int32_t date) {
  // Dates below 1 mean no date and empty the field.
  if (date < 1) {
    setWindowText("");
    return;
  }
  setWindowText(core.setValue(date));
}

void ReminderDateEdit::focusInEvent(QFocusEvent* ev) {
  TypedLineEdit::focusInEvent(ev);
  // Moves on only after a calendar pick and only if the host set advanceAfterLookup; the move is
  // posted so that this focus change can finish first.
  if (lookedUp_ && advanceAfterLookup) {
    lookedUp_ = false;
    QTimer::singleShot(0, this, [this] { focusNextChild(); });
  }
}

void ReminderDateEdit::lookup() {
  DateLookups* lookups = dateLookups();
  if (lookups == nullptr) return;
  int32_t start = core.baseDate;
  // The calendar opens on the date the typed text gives, or on baseDate when the text is refused
  // or yields no date. The validate() call comes first because core.reminderDate is read after it.
  if (validate() == 1 && core.reminderDate >= 1) start = core.reminderDate;
  const std::optional<int32_t> picked = lookups->runCalendar(start, this);
  if (picked) {
    // Set before the focus cycle below, since focusInEvent reads it when the focus returns.
    lookedUp_ = true;
    setValue(*picked);
  }
  clearFocus();
  setFocus();
}

// ---- DateRangeCB ----

DateRangeCB::DateRangeCB(CDateEdit* from, CDateEdit* to, QWidget* parent)
    : QComboBox(parent), from_(from), to_(to) {
  connect(this, &QComboBox::currentIndexChanged, this, [this] { onSelectionChange(); });
}

void DateRangeCB::onSelectionChange() {
  DateRangeCB* target = rangeTarget;
  if (target == nullptr) return;
  const int index = target->currentIndex();
  // Index -1, meaning no selection, and rows past the eighteenth change nothing.
  if (index < 0 || index > 17) return;
  const int kind = target->itemData(index).toInt();
  // Choosing the kind already in force leaves the dates alone, unless the from-date is 0; then the
  // range is filled in again.
  if (kind == target->range.getRange() && target->from_->date().dateValue != 0) return;
  target->range.setRange(kind);
  target->refresh();
}

void DateRangeCB::refresh() {
  // A kind without an item gives -1, which leaves the selection as it is while both dates are
  // still filled.
  const int at = findData(range.getRange());
  if (at >= 0 && at != currentIndex()) {
    // Without the blocker, setCurrentIndex would call onSelectionChange in the middle of the
    // refresh.
    const QSignalBlocker block(this);
    setCurrentIndex(at);
  }
  from_->setValue(range.getBeginningDate().value());
  to_->setValue(range.getEndDate().value());
}

// ---- PowerDialog ----

bool PowerDialog::OnCommandHelp() {
  const int32_t id = helpContextId();
  if (id < 1) return false;
  DisplayHelpTopic(this, static_cast<uint32_t>(id), HELP_CONTEXT, nullptr, false);
  return true;
}

void PowerDialog::keyPressEvent(QKeyEvent* ev) {
  // F1 is consumed only when a topic was shown; with the default context id of 0 it goes on to
  // QDialog.
  if (ev->key() == Qt::Key_F1 && OnCommandHelp()) return;
  QDialog::keyPressEvent(ev);
}

// ---- CProgressDlg ----

CProgressDlg::CProgressDlg(const QString& title, QWidget* parent) : QDialog(parent) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  abort_ = new QPushButton(QStringLiteral("&Abort"), this);
  abort_->setObjectName(QStringLiteral("abortButton"));
  layout->addWidget(abort_);
  // Only raises the flag; the dialog stays open and nothing here resets the flag.
  connect(abort_, &QPushButton::clicked, this, [this] { abortRequested = true; });
}

void CProgressDlg::closeEvent(QCloseEvent* ev) {
  if (progressCloseAborts(abort_ != nullptr, abort_ != nullptr && abort_->isEnabled())) abortRequested = true;
  // An accepted close event would hide the window while the host may still be working.
  ev->ignore();
}

// ---- StartTimeDlg ----

StartTimeDlg::StartTimeDlg(int startHour, int startMinute, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Start Time Countdown"));
  countdown.startHour = startHour;
  countdown.startMinute = startMinute;
  auto* layout = new QVBoxLayout(this);
  now_ = new QLabel(this);
  start_ = new QLabel(this);
  left_ = new QLabel(this);
  left_->setObjectName(QStringLiteral("timeLeft"));
  auto* startNow = new QPushButton(QStringLiteral("&Start Now"), this);
  for (QWidget* w : std::initializer_list<QWidget*>{now_, start_, left_, startNow}) layout->addWidget(w);
  connect(startNow, &QPushButton::clicked, this, &QDialog::accept);
  connect(&timer_, &QTimer::timeout, this, [this] {
    SystemTime now;
    VRGetLocalTime(&now);
    OnTimer(now);
  });
  timer_.start(1000);
}

void StartTimeDlg::OnTimer(const SystemTime& now) {
  // The labels below read the same countdown object after its tick, so they show the new state,
  // also on the tick that ends the dialog.
  const bool end = countdown.tick(now);
  const StartTimeCountdown& c = countdown;
  now_->setText(QString::fromStdString(c.dateMonth + "/" + c.dateDay + "/" + c.dateYear + "  " + c.curHour +
                                       ":" + c.curMinute + " " + c.curAmPm));
  start_->setText(QString::fromStdString(c.startHour12 + ":" + c.startMinuteText + " " + c.startAmPm));
  left_->setText(QString::fromStdString(c.hoursLeft + ":" + c.minutesLeft + ":" + c.secondsLeft));
  if (end) {
    // Stopped before accept(), so no further timeout can accept the dialog a second time.
    timer_.stop();
    accept();
  }
}

// ---- NewsletterReminderDlg ----

NewsletterReminderDlg::NewsletterReminderDlg(const std::string& user, const std::string& password,
                                             const QPixmap& background, QWidget* parent)
    : QDialog(parent), background_(background) {
  setWindowTitle(QStringLiteral("Newsletter Reminder"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  auto* layout = new QVBoxLayout(this);
  auto* userLabel = new QLabel(fromBytes(user), this);
  userLabel->setObjectName(QStringLiteral("userName"));
  // The site's password is never shown in clear: one mark per character.
  password_ = new QLabel(QString(static_cast<int>(password.size()), QChar(0x25CF)), this);
  password_->setObjectName(QStringLiteral("password"));
  layout->addWidget(userLabel);
  layout->addWidget(password_);
}

bool NewsletterReminderDlg::event(QEvent* e) {
  if (e->type() == QEvent::EnterWhatsThisMode) {
    // No What's This pointer: the help topic of dialog 372 opens at once.
    QWhatsThis::leaveWhatsThisMode();
    // The dialog number is added to a base of 0x20000, which gives topic 131444.
    DisplayHelpTopic(this, 0x20000u + 372u, HELP_CONTEXT, nullptr, false);
    return true;
  }
  return QDialog::event(e);
}

void NewsletterReminderDlg::paintEvent(QPaintEvent*) {
  // Without a bitmap the dialog keeps its ordinary background; otherwise the pixmap is scaled to
  // the current size without keeping its proportions.
  if (background_.isNull()) return;
  QPainter p(this);
  p.drawPixmap(rect(), background_);
}

// ---- TransparentRadio ----

TransparentRadio::TransparentRadio(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
  // The parent's background shows through: nothing fills the button first.
  setAutoFillBackground(false);
  // Tells Qt that the button does not cover its whole area, so the parent is painted beneath it
  // first.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setAttribute(Qt::WA_NoSystemBackground, true);
}

void TransparentRadio::repaintAround() {
  // geometry() is in the parent's coordinates, as its update() expects: a 100 by 20 button at (10,
  // 10) gives 106 by 26 at (7, 7). The update is only queued, so it can be requested before the
  // base class handles the focus change.
  if (QWidget* p = parentWidget()) p->update(geometry().adjusted(-3, -3, 3, 3));
}

void TransparentRadio::focusInEvent(QFocusEvent* ev) {
  repaintAround();
  QRadioButton::focusInEvent(ev);
}

void TransparentRadio::focusOutEvent(QFocusEvent* ev) {
  repaintAround();
  QRadioButton::focusOutEvent(ev);
}

// ---- FieldMapDlg ----

FieldMapDlg::FieldMapDlg(std::string defaultNames, int rowCount, QWidget* parent)
    : QDialog(parent), defaultNames_(std::move(defaultNames)), rowCount_(rowCount) {
  setWindowTitle(QStringLiteral("Field Mapping"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("Veltrano Fields:"), this);
  label->setObjectName(QStringLiteral("1433"));
  layout->addWidget(label);
  auto* lists = new QHBoxLayout;
  layout->addLayout(lists);
  src_ = new QListWidget(this);
  src_->setObjectName(QStringLiteral("1434"));
  map_ = new QListWidget(this);
  map_->setObjectName(QStringLiteral("1435"));
  for (QListWidget* l : {src_, map_}) {
    // One scroll step per row, so a scroll position is a top row.
    l->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    l->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lists->addWidget(l);
  }
  auto* def = new QPushButton(QStringLiteral("&Default"), this);
  def->setObjectName(QStringLiteral("1436"));
  layout->addWidget(def);
  connect(def, &QPushButton::clicked, this, [this] { onDefault(); });
  connect(src_, &QListWidget::currentRowChanged, this, [this] { onSrcListSelChange(); });
  connect(map_, &QListWidget::currentRowChanged, this, [this] { onMapListSelChange(); });
  connect(map_, &QListWidget::itemDoubleClicked, this, [this] { onMapListDblClk(); });
  // Scroll changes made while aligning arrive with the flag set and are skipped; otherwise the
  // lists would scroll each other in turn, and the mapping list would also commit an open editor.
  connect(src_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!aligning_) alignSel(src_, map_);
  });
  connect(map_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!aligning_) onListBoxScroll();
  });
}

FieldMapDlg::~FieldMapDlg() = default;

void FieldMapDlg::loadList(QListWidget* list, const std::string& names) {
  // The edited row is about to vanish, so the editor's choice is thrown away.
  if (list == map_) endEdit(true);
  // Emptying a list must not empty the other one's selection.
  aligning_ = true;
  list->clear();
  for (const std::string& n : fieldmap::loadRows(names, rowCount_)) list->addItem(fromBytes(n));
  aligning_ = false;
}

// Copies the current row first and the scroll position second, because setCurrentRow may scroll
// the list to reveal the row. With from on row 7 and top row 4, to is set to the same two values.
// A nested call, caused by the signals of to, returns at once.
void FieldMapDlg::alignSel(QListWidget* from, QListWidget* to) {
  if (aligning_) return;
  aligning_ = true;
  to->setCurrentRow(from->currentRow());
  to->verticalScrollBar()->setValue(from->verticalScrollBar()->value());
  aligning_ = false;
}

void FieldMapDlg::onSrcListSelChange() { alignSel(src_, map_); }

void FieldMapDlg::onMapListSelChange() { alignSel(map_, src_); }

void FieldMapDlg::setCurSel(int row) {
  map_->setCurrentRow(row);
  // A real change of row has already aligned the source list through the signal; this call covers
  // a row that was current before, for which no signal is sent.
  alignSel(map_, src_);
}

void FieldMapDlg::onDefault() {
  loadList(map_, defaultNames_);
  // Reloading leaves the mapping list without a current row, so the source list's row and scroll
  // position are copied onto it.
  alignSel(src_, map_);
}

void FieldMapDlg::onMapListDblClk() { beginEdit(map_->currentRow()); }

void FieldMapDlg::beginEdit(int row) {
  if (row < 0 || row >= map_->count()) return;
  // endEdit writes to the current row, so the edited row must be the current one.
  if (map_->currentRow() != row) setCurSel(row);
  // Taken after setCurSel, which may have scrolled the list. The rectangle is in viewport
  // coordinates, matching the editor's parent.
  QRect r = map_->visualItemRect(map_->item(row));
  // A row lower than a scroll bar's arrow would squeeze the drop-down's
  // button: the editor grows upwards to that height.
  const int arrow = map_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, map_);
  // With a row of 14 pixels and an extent of 17, the top moves up by 3 and the bottom stays in
  // place.
  if (r.height() < arrow) r.setTop(r.top() - (arrow - r.height()));
  // An editor still open is dropped together with its choice; deleting a null pointer does
  // nothing.
  delete editor_;
  editor_ = new QComboBox(map_->viewport());
  editor_->setObjectName(QStringLiteral("1437"));
  editor_->setEditable(false);
  editor_->setFont(map_->font());
  // The choices come from the default mapping, not from the rows as edited so far.
  const std::vector<std::string> items = fieldmap::editorItems(defaultNames_);
  for (const std::string& it : items) editor_->addItem(fromBytes(it));
  editor_->setCurrentIndex(fieldmap::editorSelection(items, toBytes(map_->item(row)->text())));
  editor_->setGeometry(r);
  editor_->show();
  editor_->setFocus();
}

void FieldMapDlg::endEdit(bool cancel) {
  if (editor_ == nullptr) return;
  QComboBox* ed = editor_;
  // Cleared before the list is touched, so a nested endEdit finds no editor and returns.
  editor_ = nullptr;
  const int row = map_->currentRow();
  if (!cancel && row >= 0 && row < map_->count()) {
    // commitEdit works on a byte copy of the rows, of which only the edited one goes back into the
    // list.
    std::vector<std::string> rows = mapping();
    fieldmap::commitEdit(rows, row, toBytes(ed->currentText()), false);
    // Taking an item out and putting one in can move the current row and scroll the list; under
    // the flag neither reaches the source list. takeItem hands over ownership, hence the delete.
    aligning_ = true;
    delete map_->takeItem(row);
    map_->insertItem(row, fromBytes(rows[static_cast<size_t>(row)]));
    map_->setCurrentRow(row);
    aligning_ = false;
  }
  delete ed;
}

int FieldMapDlg::onListBoxScroll() {
  endEdit(false);
  alignSel(map_, src_);
  // repaint() draws at once instead of queueing, so the rows are up to date before the handler
  // returns.
  map_->viewport()->repaint();
  return 0;
}

std::vector<std::string> FieldMapDlg::mapping() const {
  std::vector<std::string> rows;
  // The choice in an open editor is missing here until endEdit(false) has put it into the list.
  for (int i = 0; i < map_->count(); ++i) rows.push_back(toBytes(map_->item(i)->text()));
  return rows;
}

void FieldMapDlg::accept() {
  // Commits an open editor first, so mapping() contains the last choice once the dialog has been
  // accepted.
  endEdit(false);
  QDialog::accept();
}

// ---- CGetDirectory ----

bool CGetDirectory::doModal(const std::string& start) {
  QFileDialog dialog(parent_, QStringLiteral("Choose a directory"), fromBytes(start));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  // Cancelling leaves folder_ with its previous value, so folder() should be read only after a
  // true result.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  folder_ = chosenDirectory(toBytes(dialog.selectedFiles().first()));
  return true;
}

// ---- ExpressionPickerDlg ----

ExpressionPickerDlg::ExpressionPickerDlg(bool functions, std::vector<ExprFunction> catalogue, QWidget* parent)
    : QDialog(parent), functions_(functions), catalogue_(std::move(catalogue)) {
  setWindowTitle(functions ? QStringLiteral("Available Functions") : QStringLiteral("Available Operators"));
  auto* layout = new QHBoxLayout(this);
  list_ = new QListWidget(this);
  layout->addWidget(list_);
  auto* buttons = new QVBoxLayout;
  layout->addLayout(buttons);
  const std::vector<std::pair<int, const char*>> fb = {{1356, "&All Functions"},     {1350, "&Numeric Functions"},
                                                        {1348, "&String Functions"},  {1352, "&Time Functions"},
                                                        {1354, "&Date Functions"}};
  const std::vector<std::pair<int, const char*>> ob = {{1357, "&All Operators"},       {1349, "&Numeric Operators"},
                                                        {1351, "&String Operators"},    {1353, "&Relational Operators"},
                                                        {1355, "&Logical Operators"}};
  // The numbers serve both as object names and as the argument that tells filter() which rows to
  // list. The list stays empty until filter() first runs.
  for (const auto& [id, text] : functions ? fb : ob) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QString::number(id));
    // A lambda cannot capture a structured binding before C++20, so the id is copied into an
    // ordinary variable.
    const int button = id;
    connect(b, &QPushButton::clicked, this, [this, button] { filter(button); });
    buttons->addWidget(b);
  }
  // No OK button is created; double-clicking a row accepts the dialog, and chosen() then returns
  // that row.
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

void ExpressionPickerDlg::filter(int button) {
  // Clearing also drops the current row, so chosen() gives an empty string until another row
  // becomes current.
  list_->clear();
  const std::vector<std::string> rows =
      functions_ ? expressionFunctionRows(catalogue_, button) : expressionOperatorRows(button);
  for (const std::string& r : rows) list_->addItem(fromBytes(r));
}

std::string ExpressionPickerDlg::chosen() const {
  const QListWidgetItem* item = list_->currentItem();
  return item != nullptr ? toBytes(item->text()) : std::string();
}

// ---- SpellOptionsDlg ----

SpellOptionsDlg::SpellOptionsDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Options"));
  auto* layout = new QVBoxLayout(this);
  for (const char* t : {"&Typographical suggestions", "&Phonetic suggestions", "Suggest sp&lit words"}) {
    suggest_.push_back(new QCheckBox(QString::fromLatin1(t), this));
    layout->addWidget(suggest_.back());
    connect(suggest_.back(), &QCheckBox::clicked, this, [this] { onSuggestChk(); });
  }
  for (const char* t : {"&Fast but less accurate", "&Moderately fast and accurate", "Slo&w but accurate"}) {
    speed_.push_back(new QRadioButton(QString::fromLatin1(t), this));
    layout->addWidget(speed_.back());
  }
  // No box is ticked yet, so the speed choices start out disabled.
  onSuggestChk();
}

// One ticked box is enough to enable the speed choices. The clicked signal is not sent for
// setChecked(), so code that ticks boxes itself must call this afterwards.
void SpellOptionsDlg::onSuggestChk() {
  bool any = false;
  for (QCheckBox* c : suggest_) any = any || c->isChecked();
  for (QRadioButton* r : speed_) r->setEnabled(any);
}

bool SpellOptionsDlg::onCommandHelp() {
  DisplayHelpTopic(this, 200, HELP_CONTEXT, "VRSSCE", false);
  return true;
}

void SpellOptionsDlg::keyPressEvent(QKeyEvent* ev) {
  if (ev->key() == Qt::Key_F1) {
    onCommandHelp();
    return;
  }
  QDialog::keyPressEvent(ev);
}

}  // namespace vr
