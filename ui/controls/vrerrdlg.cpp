/*
 * Builds the two modal windows shown for a program error: a short report and, behind its link, the
 * details. Both lay out their controls in dialog units through the helpers at the top, and each
 * button ends its dialog with a result code that exec returns. Retry and Ignore exist only in the
 * details dialog; onLinkNotify passes those codes on by closing the report with the same one,
 * while a plain close returns to the report. Sharing creates a registry key and closes the report.
 */
#include "ui/controls/vrerrdlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "platform/vrregistry.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/controls/vrlabel.h"
#include "ui/controls/vrqtext.h"

namespace vr {

namespace {

// Strips blanks, tabs and line ends from both ends, keeping those inside: "  a b " becomes "a b".
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  // Text made only of such characters must leave here, since substr would throw with npos as its
  // start.
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Makes a wrapped label placed in dialog units. The parent owns it; name may be null for labels
// that nothing looks up.
QLabel* staticText(QWidget* parent, const DialogUnits& du, const char* name, const QString& text,
                   int x, int y, int w, int h) {
  auto* l = new QLabel(text, parent);
  if (name != nullptr) l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(du.rect(x, y, w, h));
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

QLineEdit* readOnlyEdit(QWidget* parent, const DialogUnits& du, const char* name,
                        const std::string& text, int x, int y, int w, int h) {
  auto* e = new QLineEdit(toQt(text), parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  e->setGeometry(du.rect(x, y, w, h));
  // Long text then shows its beginning rather than its end.
  e->setCursorPosition(0);
  return e;
}

QPlainTextEdit* readOnlyMemo(QWidget* parent, const DialogUnits& du, const char* name,
                             const std::string& text, int x, int y, int w, int h) {
  // CR LF line ends become the widget's own.
  QString t = toQt(text);
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  auto* e = new QPlainTextEdit(t, parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  e->setGeometry(du.rect(x, y, w, h));
  return e;
}

QPushButton* pushButton(QWidget* parent, const DialogUnits& du, const char* name,
                        const QString& text, int x, int y, int w, int h) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(du.rect(x, y, w, h));
  // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus would
  // take over Enter from the button chosen with setDefault.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

std::string errorSubmitKeyPath() {
  return "Software\\VRX\\QETempDir\\" + dataFolderId() + "\\Errors\\submit";
}

// Creates the key, or opens it when it exists already, and returns the registry's code. No value
// is written, so sharing twice leaves the same state; the handle is closed only when the call
// succeeded.
long shareErrorReport() {
  VR_TRACE("ErrorReportDialog::OnShare");
  HKEY key = nullptr;
  const long rc = RegCreateKeyEx(HKEY_CURRENT_USER, errorSubmitKeyPath().c_str(), KEY_ALL_ACCESS, &key);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

ErrorDetailsDialog::ErrorDetailsDialog(const ErrorReportInfo& info, QWidget* parent)
    : QDialog(parent), info_(info) {
  VR_TRACE("ErrorDetailsDialog::OnInitDialog");
  setObjectName(QStringLiteral("errorDetailsDialog"));
  setModal(true);
  setWindowTitle(toQt(info_.caption));
  // The font comes before the units, because DialogUnits measures it; the other order would size
  // the window for a different face.
  setFont(dialogFont());
  const DialogUnits du(font());
  setFixedSize(du.x(325), du.y(220));
  const AppState& app = appState();

  staticText(this, du, nullptr, QStringLiteral("Error Number:  "), 1, 11, 48, 8);
  readOnlyEdit(this, du, "errorNumberEdit", info_.errorNumber, 53, 10, 75, 13);
  staticText(this, du, nullptr, QStringLiteral("File Name:"), 1, 26, 52, 8);
  readOnlyEdit(this, du, "fileNameEdit", info_.fileName, 53, 26, 131, 13);
  staticText(this, du, nullptr, QStringLiteral("Release Date:"), 195, 26, 48, 8);
  readOnlyEdit(this, du, "releaseDateEdit", app.releaseDate, 250, 26, 73, 13);
  staticText(this, du, nullptr, QStringLiteral("Source File:"), 1, 42, 43, 8);
  readOnlyEdit(this, du, "sourceFileEdit", info_.sourceFile, 53, 42, 131, 13);
  staticText(this, du, nullptr, QStringLiteral("Version:"), 195, 42, 44, 8);
  readOnlyEdit(this, du, "versionEdit", app.releaseVersion, 250, 42, 73, 13);
  staticText(this, du, nullptr, QStringLiteral("Function:"), 1, 58, 30, 8);
  readOnlyEdit(this, du, "functionEdit", info_.function, 53, 58, 270, 13);
  staticText(this, du, nullptr, QStringLiteral("Message:"), 1, 74, 54, 8);
  readOnlyMemo(this, du, "messageEdit", info_.message, 1, 85, 321, 53);
  staticText(this, du, nullptr, QStringLiteral("Function Traceback Path:"), 1, 141, 93, 8);
  readOnlyMemo(this, du, "tracebackEdit", info_.traceback, 1, 152, 322, 50);

  // This flag changes only the button's caption. The result is IDOK either way, so the caller has
  // to act on the flag itself.
  const bool terminate = (info_.flags & kErrorFlagTerminate) != 0;
  QPushButton* close = pushButton(this, du, "closeButton",
                                  terminate ? QStringLiteral("&Terminate") : QStringLiteral("&Close"),
                                  137, 205, 50, 14);
  close->setDefault(true);
  close->setFocus();
  QPushButton* retry = pushButton(this, du, "retryButton", QStringLiteral("&Retry"), 205, 205, 50, 14);
  QPushButton* ignore = pushButton(this, du, "ignoreButton", QStringLiteral("&Ignore"), 258, 205, 50, 14);
  // Retry and Ignore appear together under this one flag. Otherwise they are hidden and disabled,
  // which also puts their keyboard shortcuts out of action.
  const bool retryAllowed = (info_.flags & kErrorFlagRetry) != 0;
  retry->setEnabled(retryAllowed);
  retry->setVisible(retryAllowed);
  ignore->setEnabled(retryAllowed);
  ignore->setVisible(retryAllowed);
  connect(close, &QPushButton::clicked, this, [this] { done(IDOK); });
  connect(retry, &QPushButton::clicked, this, [this] { done(IDRETRY); });
  connect(ignore, &QPushButton::clicked, this, [this] { done(IDIGNORE); });
}

// Escape and the window's close box end up here. They give the Close button's result instead of
// QDialog's own 0, so the caller sees only IDOK, IDRETRY or IDIGNORE.
void ErrorDetailsDialog::reject() {
  VR_TRACE("ErrorDetailsDialog::OnCancel");
  done(IDOK);
}

ErrorReportDialog::ErrorReportDialog(const ErrorReportInfo& info, QWidget* parent)
    : QDialog(parent), info_(info) {
  VR_TRACE("ErrorReportDialog::OnInitDialog");
  setObjectName(QStringLiteral("errorReportDialog"));
  setModal(true);
  setFont(dialogFont());
  const DialogUnits du(font());
  setFixedSize(du.x(279), du.y(156));
  setWindowTitle(toQt(info_.caption));
  // Trimmed because the name is put into the middle of sentences, where padding would show as
  // gaps.
  const QString appName = toQt(trimmed(appState().appName));

  // This label is never seen: it stays hidden and only keeps the rectangle that paintEvent fills
  // with white.
  whiteBand_ = staticText(this, du, "whiteBand", QString(), 0, 0, 279, 47);
  whiteBand_->setEnabled(false);
  whiteBand_->hide();

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("errorIcon"));
  icon->setGeometry(du.rect(7, 12, 20, 20));
  // The smaller side is used, as horizontal and vertical units differ in pixels and the icon has
  // to fit its label both ways.
  const int px = std::min(du.x(20), du.y(20));
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(px, px));

  staticText(this, du, "headline",
             QStringLiteral("%1 has encountered a problem and needs to close.").arg(appName), 39, 19,
             233, 21);

  QLabel* advice =
      staticText(this, du, "adviceText",
                 QStringLiteral("To resolve the problem, please contact your System Administrator or "
                                "Technical Support. If you were in the middle of something, the "
                                "information you were working on may be lost. We are sorry for the "
                                "inconvenience."),
                 7, 49, 265, 25);
  QLabel* report =
      staticText(this, du, "reportText",
                 QStringLiteral("A report has been created with information regarding the error you "
                                "encountered. Help make %1 more reliable by sharing this report with "
                                "us. The report does not include any information about your firm or "
                                "clients and will be treated as anonymous and confidential. We will "
                                "not contact you about the error report.")
                     .arg(appName),
                 7, 97, 265, 32);
  QLabel* share = staticText(this, du, "shareText",
                             QStringLiteral("Please share this information with us."), 7, 86, 215, 10);
  QFont arial(QStringLiteral("Arial"));
  // A size in pixels, so this line does not follow the dialog font's point size.
  arial.setPixelSize(10);
  share->setFont(arial);

  link_ = new CLabel(this, 1006);
  link_->setObjectName(QStringLiteral("detailsLink"));
  link_->setText(QStringLiteral("Click here for Error Details"));
  link_->SetStaticStyle(SS_RIGHT);
  link_->SetLink(true, true)
      .SetTextColor(QColor(0, 0, 150))
      .SetFontUnderline(true)
      .SetLinkCursor(QCursor(Qt::PointingHandCursor));
  // Right-aligned on its place; wider to the left when the face needs it.
  const QRect place = du.rect(190, 74, 82, 8);
  // Measured after the link's text and font settings are in place, since both affect the width.
  const QFontMetrics lfm(link_->font());
  const int linkWidth = std::max(place.width(), lfm.horizontalAdvance(link_->text()) + 4);
  // QRect's right() is the last pixel inside, hence the + 1. For a place at 285 that is 123 wide,
  // right() is 407; a link 140 wide then starts at 268 and still ends at the same edge.
  link_->setGeometry(place.right() + 1 - linkWidth, place.top(), linkWidth,
                     std::max(place.height(), lfm.height()));
  connect(link_, &CLabel::linkNotify, this, [this](CLabel*, int, int code) { onLinkNotify(code); });

  QPushButton* shareButton =
      pushButton(this, du, "shareButton", QStringLiteral("&Share the Report"), 147, 135, 71, 14);
  shareButton->setDefault(true);
  shareButton->setFocus();
  QPushButton* close = pushButton(this, du, "closeButton", QStringLiteral("&Close"), 60, 135, 71, 14);
  // The template's places hold the texts in its own face; where this face
  // wraps a paragraph to more lines, the paragraph grows and everything
  // below it moves down, so that no line is cut off.
  int grown = 0;
  // The order matters: growth of the upper paragraph moves the lower one down before that one's
  // own bottom is taken.
  for (QLabel* paragraph : {advice, report}) {
    // The extra height the wrapped text needs at its present width: 60 pixels needed in a label of
    // 48 give 12. Zero or less means it fits already.
    const int more = paragraph->heightForWidth(paragraph->width()) - paragraph->height();
    if (more <= 0) continue;
    const int bottom = paragraph->y() + paragraph->height();
    // Direct children only, because a nested widget moves with its parent and would otherwise be
    // shifted twice.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (w != paragraph && w != whiteBand_ && w->y() >= bottom) w->move(w->x(), w->y() + more);
    paragraph->resize(paragraph->width(), paragraph->height() + more);
    grown += more;
  }
  // The window has a fixed size, so it must be set again or the buttons moved down could fall
  // outside it.
  if (grown > 0) setFixedSize(width(), height() + grown);
  connect(shareButton, &QPushButton::clicked, this, &ErrorReportDialog::onShare);
  connect(close, &QPushButton::clicked, this, [this] { done(IDOK); });
}

void ErrorReportDialog::onLinkNotify(int code) {
  VR_TRACE("ErrorReportDialog::OnNotify");
  // Other notifications from the label are ignored.
  if (code != kLabelLinkNotify) return;
  ErrorDetailsDialog details(info_, this);
  const int result = details.exec();
  // Retry or Ignore also ends the report and becomes its result. After IDOK the report stays open,
  // so the user can still share it or read the details again.
  if (result != IDOK) done(result);
}

void ErrorReportDialog::onShare() {
  VR_TRACE("ErrorReportDialog::OnShare");
  // Creating the key is the whole of sharing; the report itself stays put.
  shareErrorReport();
  // The report closes whether or not the key could be created; the return code is not looked at.
  done(IDOK);
}

// Escape and the close box count as Close here too, so leaving without sharing gives the same
// result as sharing.
void ErrorReportDialog::reject() {
  VR_TRACE("ErrorReportDialog::OnCancel");
  done(IDOK);
}

void ErrorReportDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter p(this);
  // Painted after the dialog's own background. Child widgets are drawn later, so the icon and the
  // headline appear on top of the band.
  p.fillRect(whiteBand_->geometry(), Qt::white);
}

}  // namespace vr
