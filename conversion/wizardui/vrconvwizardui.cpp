#include "conversion/wizardui/vrconvwizardui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "backup/dialogs/bkdialogs.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrprecheck.h"
#include "core/vrtrace.h"
#include "platform/vrregistry.h"
#include "platform/vrresource.h"
#include "platform/vrui.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/controls/vrlabel.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrtwirler.h"

namespace vr {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QPixmap iconResource(uint32_t id) {
  QPixmap pixmap;
  if (const EmbeddedResource* r = findResource(id, "ICON"))
    pixmap.loadFromData(reinterpret_cast<const uchar*>(r->data), static_cast<uint>(r->size), "XPM");
  return pixmap;
}

QLabel* namedLabel(QWidget* parent, const char* name, const QString& text = QString()) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  return l;
}

// A page's wrapped lines need more height the narrower the page is; the
// wizard sizes its window without asking its pages. Where the page shown is
// lower than its lines need, the window grows by the difference and keeps
// that as its least height: every line whole instead of squeezed.
class WholeLines : public QObject {
 public:
  explicit WholeLines(QWidget* page) : QObject(page), page_(page) { page->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == page_ && page_->isVisible() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) {
      QLayout* l = page_->layout();
      if (l != nullptr && l->hasHeightForWidth()) {
        const int lacking =
            std::max(l->totalHeightForWidth(page_->width()), l->totalMinimumSize().height()) - page_->height();
        QWidget* window = page_->window();
        if (lacking > 0 && window != page_) window->setMinimumHeight(window->height() + lacking);
      }
    }
    return false;
  }

 private:
  QWidget* page_;
};

}  // namespace

QIcon programIcon() { return QIcon(iconResource(10)); }

void chooseScreenScaling() {
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::RoundPreferFloor);
}

QPixmap productIcon(int productCode) {
  switch (productCode) {
    case PROD_SYSCONFIG: return iconResource(100);
    case PROD_CASEMGMT: return iconResource(101);
    case PROD_BILLING: return iconResource(102);
    case PROD_LEDGER: return iconResource(103);
    case PROD_PAYABLES: return iconResource(104);
    case PROD_TRUST: return iconResource(105);
    default: return QPixmap();
  }
}

// ---- backup and restore ----------------------------------------------------------

std::unique_ptr<BackupDialog> QtWizardDialogs::backupDialog() {
  auto dialog = std::make_unique<BackupDialog>(
      true, [](BackupView* view) { return std::make_unique<Conv_Backup>(view); });
  dialog->setObjectName(QStringLiteral("ConvBackup"));
  dialog->hideNote();
  return dialog;
}

std::unique_ptr<RestoreDialog> QtWizardDialogs::restoreDialog() {
  auto dialog = std::make_unique<RestoreDialog>(
      true, [](BackupView* view) { return std::make_unique<Conv_Restore>(view); });
  dialog->setObjectName(QStringLiteral("ConvRestore"));
  return dialog;
}

ConvBackupOutcome QtWizardDialogs::runBackup() {
  VR_TRACE("QtWizardDialogs::runBackup");
  std::unique_ptr<BackupDialog> dialog = backupDialog();
  dialog->exec();
  return backupOutcome(dialog->operation());
}

void QtWizardDialogs::runRestore() {
  VR_TRACE("QtWizardDialogs::runRestore");
  restoreDialog()->exec();
}

// ---- first page --------------------------------------------------------------------

FirstPageWidget::FirstPageWidget(ConvSheet& sheet, QWidget* parent) : QWizardPage(parent), sheet_(sheet) {
  setObjectName(QStringLiteral("FirstPage"));
  setTitle(QStringLiteral("Version 15 Conversion"));
  auto* layout = new QVBoxLayout(this);
  auto* warning = new QGroupBox(QStringLiteral("Warning:"), this);
  warning->setObjectName(QStringLiteral("warning"));
  auto* wl = new QVBoxLayout(warning);
  wl->addWidget(namedLabel(warning, "warningText",
                           QStringLiteral("It is important to back up your data prior to running this program. If "
                                          "this program is interrupted for any reason, it will be necessary to "
                                          "restore your data files and rerun this program.")));
  layout->addWidget(warning);
  const int codes[] = {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST};
  for (int i = 0; i < 6; ++i) {
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon%1").arg(1016 + i));
    icon->setPixmap(productIcon(codes[i]));
    icon->setFixedSize(34, 34);
    QLabel* line = namedLabel(this, "", QString());
    line->setObjectName(QStringLiteral("line%1").arg(1016 + i));
    row->addWidget(icon);
    row->addWidget(line, 1);
    layout->addLayout(row);
    lines_.push_back(line);
  }
  layout->addStretch(1);
}

void FirstPageWidget::showLines(const std::vector<ProductLine>& lines) {
  for (size_t i = 0; i < lines.size() && i < lines_.size(); ++i) {
    lines_[i]->setText(q(lines[i].text));
    lines_[i]->setEnabled(lines[i].enabled);
  }
}

bool FirstPageWidget::validatePage() {
  if (sheet_.onWizardNext()) return true;
  // Nothing to convert: the wizard ends as if cancelled.
  QTimer::singleShot(0, wizard(), &QWizard::reject);
  return false;
}

// ---- last page ---------------------------------------------------------------------

LastPageWidget::LastPageWidget(ConvSheet& sheet, QWidget* parent) : QWizardPage(parent), sheet_(sheet) {
  setObjectName(QStringLiteral("LastPage"));
  setTitle(QStringLiteral("Version 15 Conversion"));
  setFinalPage(true);
  auto* layout = new QVBoxLayout(this);
  heading_ = namedLabel(this, "heading", QStringLiteral("Ready to Convert"));
  QFont big = heading_->font();
  big.setPointSize(big.pointSize() + 5);
  big.setWeight(QFont::ExtraBold);
  heading_->setFont(big);
  layout->addWidget(heading_);

  instructionsFrame_ = new QFrame(this);
  instructionsFrame_->setObjectName(QStringLiteral("instructionsFrame"));
  instructionsFrame_->setFrameShape(QFrame::StyledPanel);
  auto* il = new QVBoxLayout(instructionsFrame_);
  instructions_ = namedLabel(instructionsFrame_, "instructions");
  il->addWidget(instructions_);
  layout->addWidget(instructionsFrame_);

  backupFrame_ = new QFrame(this);
  backupFrame_->setObjectName(QStringLiteral("backupFrame"));
  backupFrame_->setFrameShape(QFrame::StyledPanel);
  auto* bl = new QVBoxLayout(backupFrame_);
  backupText_ = namedLabel(backupFrame_, "backupText");
  bl->addWidget(backupText_);
  layout->addWidget(backupFrame_);
  skip_ = new QCheckBox(QStringLiteral("&Skip the backup"), this);
  skip_->setObjectName(QStringLiteral("skipBackup"));
  layout->addWidget(skip_);

  status_ = namedLabel(this, "status");
  layout->addWidget(status_);
  texts_[static_cast<int>(ReorgText::FileName)] = namedLabel(this, "fileName");
  texts_[static_cast<int>(ReorgText::Special)] = namedLabel(this, "specialText");
  texts_[static_cast<int>(ReorgText::Record)] = namedLabel(this, "recordText");
  texts_[static_cast<int>(ReorgText::File)] = namedLabel(this, "fileText");
  recordBar_ = new QProgressBar(this);
  recordBar_->setObjectName(QStringLiteral("recordBar"));
  fileBar_ = new QProgressBar(this);
  fileBar_->setObjectName(QStringLiteral("fileBar"));
  for (QProgressBar* b : {recordBar_, fileBar_}) b->setTextVisible(false);
  auto* fileRow = new QHBoxLayout;
  spinnerPlace_ = new QWidget(this);
  spinnerPlace_->setObjectName(QStringLiteral("spinnerPlace"));
  spinnerPlace_->setFixedSize(Twirler::kFrameSize, Twirler::kFrameSize);
  // Its room stays while it is hidden: the spinner drawn there never lies
  // over the file's name or the line below.
  QSizePolicy keep = spinnerPlace_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  spinnerPlace_->setSizePolicy(keep);
  fileRow->addWidget(texts_[static_cast<int>(ReorgText::FileName)], 1);
  fileRow->addWidget(spinnerPlace_);
  layout->addLayout(fileRow);
  layout->addWidget(texts_[static_cast<int>(ReorgText::Special)]);
  layout->addWidget(texts_[static_cast<int>(ReorgText::Record)]);
  layout->addWidget(recordBar_);
  layout->addWidget(texts_[static_cast<int>(ReorgText::File)]);
  layout->addWidget(fileBar_);
  layout->addStretch(1);
  spinnerPlace_->hide();

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (run_) run_->onTimer(timerId_);
  });
}

LastPageWidget::~LastPageWidget() { run_.reset(); }

void LastPageWidget::initializePage() {
  if (!run_) {
    run_ = std::make_unique<RunPage>(sheet_, *this);
    run_->init();
  }
  run_->setActive();
}

bool LastPageWidget::validatePage() {
  if (!run_ || running_) return false;
  running_ = true;
  const bool done = run_->finish();
  running_ = false;
  return done;
}

void LastPageWidget::setHeading(const std::string& text) { heading_->setText(q(text)); }
void LastPageWidget::setInstructions(const std::string& text) { instructions_->setText(q(text)); }
void LastPageWidget::showInstructionsFrame(bool show) { instructionsFrame_->setVisible(show); }
void LastPageWidget::setBackupText(const std::string& text) { backupText_->setText(q(text)); }

void LastPageWidget::showBackupControls(bool show) {
  backupFrame_->setVisible(show);
  skip_->setVisible(show);
}

bool LastPageWidget::skipBackup() const { return skip_->isChecked(); }
void LastPageWidget::setSkipBackup(bool checked) { skip_->setChecked(checked); }
void LastPageWidget::setStatusText(const std::string& text) { status_->setText(q(text)); }

void LastPageWidget::setWizardButtons(bool back, bool finish) {
  if (QWizard* w = wizard()) {
    w->button(QWizard::BackButton)->setEnabled(back);
    w->button(QWizard::FinishButton)->setEnabled(finish);
    w->button(QWizard::NextButton)->setEnabled(false);
  }
}

void LastPageWidget::setFinishText(const std::string& text) {
  // Its first letter is the button's key ("&Convert").
  QString shown = q(text);
  if (!shown.isEmpty() && !shown.contains(QLatin1Char('&'))) shown.prepend(QLatin1Char('&'));
  if (QWizard* w = wizard()) w->setButtonText(QWizard::FinishButton, shown);
}

void LastPageWidget::enableCancelHelp(bool enable) {
  if (QWizard* w = wizard()) {
    w->button(QWizard::CancelButton)->setEnabled(enable);
    w->button(QWizard::HelpButton)->setEnabled(enable);
  }
}

bool LastPageWidget::sheetEnabled() const { return wizard() == nullptr || wizard()->isEnabled(); }

void LastPageWidget::setSheetEnabled(bool enable) {
  if (QWizard* w = wizard()) w->setEnabled(enable);
}

void LastPageWidget::setProgressText(ReorgText which, const std::string& text) {
  texts_[static_cast<int>(which)]->setText(q(text));
}

QProgressBar* LastPageWidget::bar(ReorgBar which) const { return which == ReorgBar::Record ? recordBar_ : fileBar_; }

void LastPageWidget::setProgressBarRange(ReorgBar which, int32_t low, int32_t high) {
  bar(which)->setRange(low, high);
}

void LastPageWidget::setProgressBarPos(ReorgBar which, int32_t pos) { bar(which)->setValue(pos); }

void LastPageWidget::showProgressBar(ReorgBar which, bool show) {
  bar(which)->setVisible(show);
  for (QLabel* t : texts_) t->setVisible(show);
}

void LastPageWidget::flashSpinnerPlace() {
  spinnerPlace_->show();
  spinnerPlace_->hide();
}

void LastPageWidget::createSpinner(uint32_t firstDelayMs, uint32_t frameIntervalMs) {
  const QPoint at = spinnerPlace_->mapTo(this, QPoint(0, 0));
  spinner_ = std::make_unique<Twirler>(this, at.x(), at.y(), firstDelayMs, frameIntervalMs);
  spinner_->start();
}

void LastPageWidget::pollSpinner() {
  if (spinner_) spinner_->poll();
}

void LastPageWidget::deleteSpinner() { spinner_.reset(); }

uint32_t LastPageWidget::startDisplayTimer(uint32_t id, uint32_t intervalMs) {
  timerId_ = id;
  timer_->start(static_cast<int>(intervalMs));
  return id;
}

void LastPageWidget::stopDisplayTimer(uint32_t /*timerId*/) { timer_->stop(); }

void LastPageWidget::pumpMessages() { DoEvents(); }

// ---- the sheet ---------------------------------------------------------------------

ConvWizard::ConvWizard(WizardDialogs& dialogs, QWidget* parent) : QWizard(parent), sheet_(dialogs) {
  setObjectName(QStringLiteral("ConvPropSheet"));
  setWindowTitle(QStringLiteral("Version 15 Conversion"));
  // The program's icon for the sheet and for every window without an owner
  // that shows with it (the restore offer and its dialog, the Conflicting
  // Activities list, the boxes at the end).
  QApplication::setWindowIcon(programIcon());
  setWindowIcon(programIcon());
  setWizardStyle(QWizard::ClassicStyle);
  setOption(QWizard::HaveHelpButton, true);
  setOption(QWizard::NoBackButtonOnStartPage, false);
  first_ = new FirstPageWidget(sheet_, this);
  last_ = new LastPageWidget(sheet_, this);
  addPage(first_);
  addPage(last_);
  for (QWizardPage* page : {static_cast<QWizardPage*>(first_), static_cast<QWizardPage*>(last_)})
    new WholeLines(page);
  const std::pair<WizardButton, const char*> names[] = {{BackButton, "back"},     {NextButton, "next"},
                                                        {FinishButton, "finish"}, {CancelButton, "cancel"},
                                                        {HelpButton, "help"}};
  for (const auto& [which, name] : names) button(which)->setObjectName(QString::fromLatin1(name));
  setButtonText(FinishButton, QStringLiteral("&Convert"));
  // Help opens the page of the page shown: the framework's help id of a
  // dialog is 0x20000 + its template (106 the first page, 107 the last).
  connect(this, &QWizard::helpRequested, this, [this] {
    const uint32_t page = currentPage() == last_ ? 107u : 106u;
    DisplayHelpTopic(this, 0x20000u + page, HELP_CONTEXT, nullptr, false);
  });
}

ConvWizard::~ConvWizard() = default;

int ConvWizard::run() {
  VR_TRACE("ConvWizard::run");
  // Modal from the start: the start's boxes and the restore dialog come up
  // over the sheet, and the modal loop below finds it shown already.
  setWindowModality(Qt::ApplicationModal);
  // As wide as the pages ask, within the screen: a window left to size
  // itself takes two thirds of a small screen (a large font on a laptop),
  // and its lines wrap into more than the screen's height.
  if (QScreen* s = screen()) {
    const QRect work = s->availableGeometry();
    const int frame = 2 * fontMetrics().height();
    // Some seventy characters across: a larger font keeps the lines as long
    // instead of wrapping them into a taller page.
    const int width = std::min(std::max(sizeHint().width(), 70 * fontMetrics().averageCharWidth()), work.width() - frame);
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    resize(width, std::min(std::max(height, sizeHint().height()), work.height() - frame));
  }
  show();
  const int start = sheet_.start();
  if (start == kSheetEarlyEnd) {
    hide();
    return kSheetEarlyEnd;
  }
  first_->showLines(sheet_.updateStrings());
  return exec();
}

void ConvWizard::reject() {
  // No way out while the run converts.
  if (last_->running()) return;
  QWizard::reject();
}

// ---- the bad ledger-path dialog ------------------------------------------------------

std::string GLBadPathDlg::knowledgeBaseAddress() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\VRX\\VRCONV15", KEY_READ, &key) != ERROR_SUCCESS) return {};
  char buffer[1024] = {};
  uint32_t type = 0;
  uint32_t size = sizeof buffer - 1;
  const long r = RegQueryValueEx(key, "KnowledgeBaseAddress", &type, reinterpret_cast<uint8_t*>(buffer), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::string(buffer);
}

GLBadPathDlg::GLBadPathDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("GLBadPathDlg"));
  setWindowTitle(QStringLiteral("VRCONV15 - Error"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon1009"));
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* text = namedLabel(
      this, "text",
      QStringLiteral("The Conversion program has encountered an invalid KLD Data Path for one or more KLD Clients.  "
                     "Please review the VRConv15.log file located in the data folder to determine which KLD "
                     "Client(s) have an invalid KLD Data Path.\n\n"
                     "Once you have fixed the invalid path(s), you will need to run vrconv15 again to convert "
                     "your data."));
  // Wide enough for the paragraphs to read as lines, not as a column.
  text->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
  top->addWidget(text, 1);
  layout->addLayout(top);
  // The pointer to the article reads as one line, the article number last.
  auto* linkRow = new QHBoxLayout;
  linkRow->setSpacing(fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  QLabel* kbText = namedLabel(this, "kbText", QStringLiteral("For more information, see knowledge base article"));
  kbText->setWordWrap(false);
  linkRow->addWidget(kbText);
  auto* link = new CLabel(this, 2446);
  link->setObjectName(QStringLiteral("kbLink"));
  link->SetText(QStringLiteral("KB-1501"));
  link->setWordWrap(false);
  const std::string address = knowledgeBaseAddress();
  if (!address.empty()) {
    link->SetLink(true, false)
        .SetTextColor(QColor(0, 150, 0))
        .SetFontUnderline(true)
        .SetLinkCursor(QCursor(Qt::PointingHandCursor))
        .SetHyperLink(q(address));
  }
  linkRow->addWidget(link);
  linkRow->addStretch(1);
  layout->addLayout(linkRow);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

void installGLBadPathDialog() {
  setGLBadPathDialog([] {
    GLBadPathDlg dialog(mainWindow());
    dialog.exec();
  });
}

}  // namespace vr
