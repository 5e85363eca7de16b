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
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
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

// The most a top-level window may take of its screen's available area:
// that area less the window manager's frame (known once the window is
// framed, else taken as two lines of text).
QSize roomOnScreen(QWidget* window) {
  QScreen* s = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  const QRect work = s != nullptr ? s->availableGeometry() : QRect(0, 0, 1024, 768);
  QSize frame = window->frameGeometry().size() - window->size();
  if (!window->isVisible() || frame.height() <= 0) frame = QSize(window->fontMetrics().height(), 2 * window->fontMetrics().height());
  return (work.size() - frame).expandedTo(QSize(1, 1));
}

// Moves a top-level window that reaches past its screen's available area
// back into it (the top-left corner first: its title bar stays reachable).
void keepOnScreen(QWidget* window) {
  QScreen* s = window->screen();
  if (s == nullptr || !window->isVisible()) return;
  const QRect work = s->availableGeometry();
  const QRect frame = window->frameGeometry();
  if (work.contains(frame)) return;
  const int x = std::max(work.left(), std::min(frame.left(), work.right() + 1 - frame.width()));
  const int y = std::max(work.top(), std::min(frame.top(), work.bottom() + 1 - frame.height()));
  if (x != frame.left() || y != frame.top()) window->move(x, y);
}

// A page's content in a field that scrolls (where the screen is lower than
// the page's lines need); the widget to lay the content on.
QWidget* scrolledContent(QWizardPage* page) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea(page);
  area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  auto* content = new QWidget;
  content->setObjectName(page->objectName() + QStringLiteral("Content"));
  area->setWidget(content);
  outer->addWidget(area);
  return content;
}

// A page's wrapped lines need more height the narrower the page is; the
// wizard sizes its window without asking its pages. Where the page's field
// is lower than its lines need, the window grows by the difference and
// keeps that as its least height: every line whole instead of squeezed. It
// grows only as far as the screen's available area allows (a small screen
// at a large text size): the rest of the page scrolls, and the window's
// buttons stay on the screen.
class WholeLines : public QObject {
 public:
  explicit WholeLines(QScrollArea* area) : QObject(area), area_(area) {
    area->installEventFilter(this);
    area->widget()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    // Looked at once the layouts have settled: while the window is being
    // shown the field's width is not yet its own, and a height asked at a
    // passing width would stay as the window's least height.
    if (!pending_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
                      event->type() == QEvent::Show)) {
      pending_ = true;
      QTimer::singleShot(0, this, [this] {
        pending_ = false;
        fit();
      });
    }
    return false;
  }

 private:
  void fit() {
    QLayout* l = area_->widget()->layout();
    QWidget* window = area_->window();
    if (!area_->isVisible() || l == nullptr || window == area_) return;
    const int viewWidth = area_->viewport()->width();
    const int need = std::max(l->hasHeightForWidth() ? l->totalHeightForWidth(viewWidth) : 0,
                              l->totalMinimumSize().height());
    const int lacking = need - area_->viewport()->height();
    const int height = std::min(window->height() + std::max(lacking, 0), roomOnScreen(window).height());
    if (lacking > 0 && height > window->height()) {
      window->setMinimumHeight(height);
      keepOnScreen(window);
    }
  }

  QScrollArea* area_;
  bool pending_ = false;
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
  QWidget* content = scrolledContent(this);
  auto* layout = new QVBoxLayout(content);
  auto* warning = new QGroupBox(QStringLiteral("Warning:"), content);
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
    auto* icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("icon%1").arg(1016 + i));
    icon->setPixmap(productIcon(codes[i]));
    icon->setFixedSize(34, 34);
    QLabel* line = namedLabel(content, "", QString());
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
  QWidget* content = scrolledContent(this);
  auto* layout = new QVBoxLayout(content);
  // The wizard's line and buttons lie below the page: no blank margin under
  // its last line, which would make a page that just fits a small screen
  // scroll.
  QMargins margins = layout->contentsMargins();
  margins.setBottom(0);
  layout->setContentsMargins(margins);
  heading_ = namedLabel(content, "heading", QStringLiteral("Ready to Convert"));
  QFont big = heading_->font();
  big.setPointSize(big.pointSize() + 5);
  big.setWeight(QFont::ExtraBold);
  heading_->setFont(big);
  layout->addWidget(heading_);

  instructionsFrame_ = new QFrame(content);
  instructionsFrame_->setObjectName(QStringLiteral("instructionsFrame"));
  instructionsFrame_->setFrameShape(QFrame::StyledPanel);
  auto* il = new QVBoxLayout(instructionsFrame_);
  instructions_ = namedLabel(instructionsFrame_, "instructions");
  il->addWidget(instructions_);
  layout->addWidget(instructionsFrame_);

  backupFrame_ = new QFrame(content);
  backupFrame_->setObjectName(QStringLiteral("backupFrame"));
  backupFrame_->setFrameShape(QFrame::StyledPanel);
  auto* bl = new QVBoxLayout(backupFrame_);
  backupText_ = namedLabel(backupFrame_, "backupText");
  bl->addWidget(backupText_);
  layout->addWidget(backupFrame_);
  skip_ = new QCheckBox(QStringLiteral("&Skip the backup"), content);
  skip_->setObjectName(QStringLiteral("skipBackup"));
  layout->addWidget(skip_);

  status_ = namedLabel(content, "status");
  layout->addWidget(status_);
  texts_[static_cast<int>(ReorgText::FileName)] = namedLabel(content, "fileName");
  texts_[static_cast<int>(ReorgText::Special)] = namedLabel(content, "specialText");
  texts_[static_cast<int>(ReorgText::Record)] = namedLabel(content, "recordText");
  texts_[static_cast<int>(ReorgText::File)] = namedLabel(content, "fileText");
  recordBar_ = new QProgressBar(content);
  recordBar_->setObjectName(QStringLiteral("recordBar"));
  fileBar_ = new QProgressBar(content);
  fileBar_->setObjectName(QStringLiteral("fileBar"));
  for (QProgressBar* b : {recordBar_, fileBar_}) b->setTextVisible(false);
  auto* fileRow = new QHBoxLayout;
  spinnerPlace_ = new QWidget(content);
  spinnerPlace_->setObjectName(QStringLiteral("spinnerPlace"));
  spinnerPlace_->setFixedSize(Twirler::kFrameSize, Twirler::kFrameSize);
  // Once the run shows its progress its room stays while it is hidden: the
  // spinner drawn there never lies over the file's name or the line below
  // (showProgressBar). Before that the page has no blank room to scroll to.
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
  // Shown with its first words, or with the run's progress.
  status_->hide();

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
void LastPageWidget::setStatusText(const std::string& text) {
  status_->setText(q(text));
  status_->setVisible(progressShown_ || !text.empty());
}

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
  if (show && !progressShown_) {
    progressShown_ = true;
    QSizePolicy keep = spinnerPlace_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    spinnerPlace_->setSizePolicy(keep);
    status_->show();
  }
  bar(which)->setVisible(show);
  for (QLabel* t : texts_) t->setVisible(show);
}

void LastPageWidget::flashSpinnerPlace() {
  spinnerPlace_->show();
  spinnerPlace_->hide();
}

void LastPageWidget::createSpinner(uint32_t firstDelayMs, uint32_t frameIntervalMs) {
  // Drawn on the page's content, which scrolls with it.
  QWidget* host = spinnerPlace_->parentWidget();
  const QPoint at = spinnerPlace_->mapTo(host, QPoint(0, 0));
  spinner_ = std::make_unique<Twirler>(host, at.x(), at.y(), firstDelayMs, frameIntervalMs);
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
    new WholeLines(page->findChild<QScrollArea*>());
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
  // and its lines wrap into more than the screen's height. Never larger
  // than the screen's available area, nor held larger: what the pages hold
  // beyond that scrolls.
  const QSize room = roomOnScreen(this);
  // Some seventy characters across: a larger font keeps the lines as long
  // instead of wrapping them into a taller page.
  const int width = std::min(std::max(sizeHint().width(), 70 * fontMetrics().averageCharWidth()), room.width());
  const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
  setMinimumSize(minimumSize().boundedTo(room));
  resize(width, std::min(std::max(height, sizeHint().height()), room.height()));
  show();
  keepOnScreen(this);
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
