/*
 * Builds the widgets of the two synchronisation forms and connects them to the code that does the
 * work. Controls are named after their numbers, and the progress writer finds them by those names
 * at the moment it writes. The catch-up form passes timer ticks, posted messages and cancel
 * requests to a run object that exists once setup has been called, so setup belongs before
 * OnInitialUpdate. The full form holds its options in public members, which DoDataExchange copies
 * to or from the controls. Closing goes through OnCommand in both forms, and button or run
 * requests reach it through the event queue.
 */
#include "ui/lists/sync/vrsyncviewforms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "platform/vrcodepage.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrviewfactory.h"
#include "ui/lists/sync/vrsyncviewdlg.h"

namespace vr {

namespace {
// The text arrives as code page 1252 bytes while fromStdString reads UTF-8, so an accented letter
// would be garbled without the conversion.
QString qs(const std::string& bytes) { return QString::fromStdString(cp1252ToUtf8(bytes)); }
QString idName(int id) { return QString::number(id); }
}  // namespace

// ---- progress ---------------------------------------------------------------------------------

void addSyncProgressControls(QWidget* form, QLayout* layout) {
  auto* grid = new QGridLayout;
  auto* phase = new QLabel(QStringLiteral("Synchronizing Files"), form);
  phase->setObjectName(idName(IDC_SYNC_PHASE));
  grid->addWidget(phase, 0, 0, 1, 4);
  auto* what = new QLabel(QStringLiteral("Case File"), form);
  what->setObjectName(idName(IDC_SYNC_WHAT));
  grid->addWidget(what, 1, 0);
  // These three fill columns 1 to 3 beside the label in column 0, which is why the phase line and
  // the bar span four columns.
  const std::pair<int, const char*> counts[] = {{IDC_SYNC_COUNT, "0"}, {IDC_SYNC_OF, "of"}, {IDC_SYNC_TOTAL, "0"}};
  int col = 1;
  for (const auto& [id, text] : counts) {
    auto* l = new QLabel(QString::fromLatin1(text), form);
    l->setObjectName(idName(id));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(l, 1, col++);
  }
  auto* bar = new QProgressBar(form);
  bar->setObjectName(idName(IDC_SYNC_BAR));
  bar->setRange(0, 100);
  bar->setValue(0);
  grid->addWidget(bar, 2, 0, 1, 4);
  if (auto* box = qobject_cast<QBoxLayout*>(layout)) box->addLayout(grid);
}

// throttle_ is initialised by calling ticks_, so ticks_ must stay declared before throttle_ in the
// class. An empty tick source is replaced by monotonicTicks.
SyncProgress::SyncProgress(QWidget* form, uint32_t intervalMs, TickSource ticks)
    : form_(form), ticks_(ticks ? std::move(ticks) : TickSource(monotonicTicks)),
      throttle_(intervalMs, ticks_()) {}

// The search by name gives null when the form has no such control; the writers below test for that
// and skip the control.
QLabel* SyncProgress::label(int id) const { return form_->findChild<QLabel*>(idName(id)); }
QProgressBar* SyncProgress::bar() const { return form_->findChild<QProgressBar*>(idName(IDC_SYNC_BAR)); }

void SyncProgress::progMsg(const std::string& text) {
  if (QLabel* l = label(IDC_SYNC_PHASE)) l->setText(qs(text));
}

void SyncProgress::initProg(const std::string& text, int32_t maximum) {
  if (QLabel* l = label(IDC_SYNC_WHAT)) l->setText(qs(text));
  if (QLabel* l = label(IDC_SYNC_COUNT)) l->setText(QStringLiteral("0"));
  if (QLabel* l = label(IDC_SYNC_OF)) l->setText(QStringLiteral("of"));
  if (QLabel* l = label(IDC_SYNC_TOTAL)) l->setText(QString::number(maximum));
  if (QProgressBar* b = bar()) {
    b->setRange(0, 100);
    b->setValue(0);
  }
  // Kept for stepProg, which needs it for the percentage, and for maxProg, which shows it as the
  // final count.
  maximum_ = maximum;
}

// count is the absolute position, not an increment, so a call dropped by the throttle loses
// nothing: the next one that is due shows the right number. Breathe runs pending events, so
// handlers such as a button click can execute before this returns.
void SyncProgress::stepProg(int32_t count) {
  if (!throttle_.due(ticks_())) return;
  if (QLabel* l = label(IDC_SYNC_COUNT)) l->setText(QString::number(count));
  // Without a positive maximum there is no percentage to show and the bar stays as it was.
  if (maximum_ > 0)
    if (QProgressBar* b = bar()) b->setValue(syncProgressPercent(count, maximum_));
  Breathe();
}

// Skips the throttle, so the end is shown even if the last step was dropped: with a maximum of 240
// and 200 last shown, the count still ends at 240.
void SyncProgress::maxProg() {
  if (QLabel* l = label(IDC_SYNC_COUNT)) l->setText(QString::number(maximum_));
  if (QProgressBar* b = bar()) b->setValue(100);
}

// ---- catch-up form ----------------------------------------------------------------------------

CatchupSyncFV::CatchupSyncFV(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CatchupSyncFV"));
  auto* l = new QVBoxLayout(this);
  addSyncProgressControls(this, l);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("2"));
  cancel_->hide();
  cancel_->setEnabled(false);
  l->addWidget(cancel_);
  // run_ is null until setup, so this handler and the timer's test it first.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (run_) run_->cancel();
  });
  timer_ = new QTimer(this);
  timer_->setInterval(kSyncWaitTimerMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (run_) run_->onTimer();
  });
  progress_ = std::make_unique<SyncProgress>(this, 300);
}

// The run was given this form as its view, so it is ended here, while the timer, the progress
// writer and the controls still exist.
CatchupSyncFV::~CatchupSyncFV() {
  timer_->stop();
  run_.reset();  // ends the open files' updates and the catch-up task
}

// data is dereferenced at once and must not be null. A second call replaces the earlier run.
void CatchupSyncFV::setup(SyncData* data, std::unique_ptr<AuditFileObj> auditA,
                          std::unique_ptr<AuditFileObj> auditB, int mirrorIndexA, int mirrorIndexB) {
  run_ = std::make_unique<CatchupSyncRun>(*this, *data, std::move(auditA), std::move(auditB), mirrorIndexA,
                                          mirrorIndexB);
}

void CatchupSyncFV::OnInitialUpdate() {
  VR_TRACE("CatchupSyncFV::OnInitialUpdate");
  if (run_) run_->initialUpdate();
  if (QWidget* frame = parentWidget()) frame->adjustSize();
}

// Queued, so dispatch starts from the event loop and not inside the caller. A message still
// waiting when the form is destroyed is dropped with it, as the form is the call's context object.
void CatchupSyncFV::post(int message) {
  QMetaObject::invokeMethod(
      this,
      [this, message] {
        if (run_) run_->dispatch(message);
      },
      Qt::QueuedConnection);
}

void CatchupSyncFV::startWaitTimer() { timer_->start(kSyncWaitTimerMs); }
void CatchupSyncFV::stopWaitTimer() { timer_->stop(); }

// A replacement runner takes precedence; otherwise the dialog is modal and anything but acceptance
// returns false.
bool CatchupSyncFV::runExceptionDialog(SyncData& data) {
  if (exceptionDialog) return exceptionDialog(data);
  SyncCompDlg dlg(data, this);
  return dlg.exec() == QDialog::Accepted;
}

// The close waits in the queue so that the run is not cancelled in the middle of its own call.
void CatchupSyncFV::requestClose() {
  QMetaObject::invokeMethod(this, [this] { OnCommand(ID_FILE_CLOSE); }, Qt::QueuedConnection);
}

bool CatchupSyncFV::OnCommand(int id) {
  if (id == kSyncFrameCommand) return run_ && run_->handlesFrameCommand();
  if (id == ID_FILE_CLOSE) {
    // The run is cancelled and the timer stopped before closed() is emitted, so listeners find the
    // work already told to end.
    if (run_) run_->cancel();
    timer_->stop();
    emit closed();
    // Inside a frame the whole top-level window is closed; a form without a parent closes itself.
    QWidget* frame = parentWidget() ? window() : this;
    frame->close();
    return true;
  }
  return false;
}

// ---- full-synchronisation form ----------------------------------------------------------------

FullSyncFV::FullSyncFV(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FullSyncFV"));
  auto* l = new QVBoxLayout(this);
  // Radio buttons under one parent exclude each other by default. The two groups split them into
  // independent pairs, 1851/1852 for the mode and 1854/1855 for the system.
  mode_ = new QButtonGroup(this);
  system_ = new QButtonGroup(this);
  const std::pair<int, const char*> radios[] = {
      {1851, "Perform synchronization and pr&ompt for a resolution to all conflicts"},
      {1852, "&Perform synchronization and do not prompt for conflicts"},
      {1854, "Use System A to reso&lve conflicts"},
      {1855, "Use System B to resolve co&nflicts"}};
  for (const auto& [id, text] : radios) {
    auto* r = new QRadioButton(QString::fromLatin1(text), this);
    r->setObjectName(idName(id));
    (id < 1854 ? mode_ : system_)->addButton(r, id);
    l->addWidget(r);
  }
  const std::pair<int, const char*> checks[] = {
      {1869, "Convert Ardox &archive records to Veltrano fee and cost records"},
      {1877, "Save Veltrano time records in a \"Previous &Time File\""},
      {1878, "Save Veltrano cost records in a \"Previous Co&st File\""}};
  for (const auto& [id, text] : checks) {
    auto* c = new QCheckBox(QString::fromLatin1(text), this);
    c->setObjectName(idName(id));
    l->addWidget(c);
  }
  addSyncProgressControls(this, l);
  auto* start = new QPushButton(QStringLiteral("&Start Synchronization"), this);
  start->setObjectName(QStringLiteral("1850"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("2"));
  cancel_ = cancel;
  l->addWidget(start);
  l->addWidget(cancel);
  // idClicked reports user clicks, not setChecked, which is why OnInitialUpdate has to call
  // OnChangeMode itself.
  connect(mode_, &QButtonGroup::idClicked, this, [this] { OnChangeMode(); });
  connect(start, &QPushButton::clicked, this, [this] { OnStartBtn(); });
  connect(cancel, &QPushButton::clicked, this,
          [this] { QMetaObject::invokeMethod(this, [this] { OnCommand(ID_FILE_CLOSE); }, Qt::QueuedConnection); });
}

QRadioButton* FullSyncFV::radio(int id) const { return findChild<QRadioButton*>(idName(id)); }
QCheckBox* FullSyncFV::check(int id) const { return findChild<QCheckBox*>(idName(id)); }

// The members do not follow clicks; they change when this runs with false. Values are normalised
// on the way: a convertArchive of 5 checks the box and reads back as 1, and a promptChoice other
// than 1 selects prompting.
void FullSyncFV::DoDataExchange(bool toControls) {
  if (toControls) {
    radio(promptChoice == 1 ? 1852 : 1851)->setChecked(true);
    radio(resolvingSystem == 1 ? 1855 : 1854)->setChecked(true);
    check(1869)->setChecked(convertArchive != 0);
    check(1877)->setChecked(saveTime != 0);
    check(1878)->setChecked(saveCost != 0);
  } else {
    promptChoice = radio(1852)->isChecked() ? 1 : 0;
    resolvingSystem = radio(1855)->isChecked() ? 1 : 0;
    convertArchive = check(1869)->isChecked() ? 1 : 0;
    saveTime = check(1877)->isChecked() ? 1 : 0;
    saveCost = check(1878)->isChecked() ? 1 : 0;
  }
}

// The exchange comes first because OnChangeMode reads the radio buttons it sets. The frame is
// sized last, when the hidden progress controls no longer take up room.
void FullSyncFV::OnInitialUpdate() {
  DoDataExchange(true);
  radio(1854)->setText(qs(fmt("Use %s to resolve conflicts", systemAName.c_str())));
  radio(1855)->setText(qs(fmt("Use %s to resolve conflicts", systemBName.c_str())));
  hideProgress();
  OnChangeMode();
  if (QWidget* frame = parentWidget()) frame->adjustSize();
}

// The choice of a winning system has no use while each conflict is prompted for, so its buttons
// are disabled then.
void FullSyncFV::OnChangeMode() {
  const bool prompt = radio(1851)->isChecked();
  radio(1854)->setEnabled(!prompt);
  radio(1855)->setEnabled(!prompt);
}

void FullSyncFV::hideProgress() {
  for (int id : {int(IDC_SYNC_PHASE), int(IDC_SYNC_WHAT), int(IDC_SYNC_COUNT), int(IDC_SYNC_OF), int(IDC_SYNC_TOTAL)})
    if (auto* w = findChild<QLabel*>(idName(id))) w->hide();
  if (auto* b = findChild<QProgressBar*>(idName(IDC_SYNC_BAR))) b->hide();
}

bool FullSyncFV::OnCommand(int id) {
  if (id == kSyncFrameCommand) return busy;
  if (id == ID_FILE_CLOSE) {
    emit closed();
    QWidget* frame = parentWidget() ? window() : this;
    frame->close();
    return true;
  }
  return false;
}

bool FullSyncFV::PreTranslateMessage(QKeyEvent* e) {
  // The keypad flag is let through so that the keypad's Enter works; with Shift, Ctrl or Alt held
  // the key is left alone.
  if (e->modifiers() & ~Qt::KeypadModifier) return false;
  switch (e->key()) {
    case Qt::Key_Escape:
      if (!cancel_->isEnabled()) return false;
      cancel_->click();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // With the focus on a check box or radio button the cast gives null, and Enter is passed on
      // untouched.
      auto* button = qobject_cast<QPushButton*>(focusWidget());
      if (button == nullptr || !isAncestorOf(button) || !button->isEnabled()) return false;
      button->click();
      return true;
    }
    default:
      return false;
  }
}

// Keys that PreTranslateMessage does not take go to the base class for the default handling.
void FullSyncFV::keyPressEvent(QKeyEvent* e) {
  if (PreTranslateMessage(e)) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void registerSyncViews() {
  registerView("CatchupSyncFV", [](QWidget* parent) -> QWidget* { return new CatchupSyncFV(parent); });
  registerView("FullSyncFV", [](QWidget* parent) -> QWidget* { return new FullSyncFV(parent); });
}

}  // namespace vr
