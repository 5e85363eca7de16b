#include "ui/controls/vrmsgboxdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrqtext.h"

namespace vr {

namespace {

QString captionOf(const MsgBoxParms& p) {
  return toQt(p.caption.empty() ? appState().appName : p.caption);
}

// The owner rule of the boxes: the record's window, else its native id,
// else the active window; inside the error handler, the main window.
QWidget* ownerOf(const MsgBoxParms& p) {
  VR_TRACE("preMsgBox");
  QWidget* owner = p.ownerWnd;
  if (owner == nullptr && p.ownerHwnd != 0) owner = QWidget::find(static_cast<WId>(p.ownerHwnd));
  if (owner == nullptr) owner = QApplication::activeWindow();
  if (owner == nullptr && threadDiag().inErrorHandler) owner = mainWindow();
  return owner;
}

// The width a window needs for the whole caption in its title bar: the
// caption in a bold face a little larger than the dialogs' (window managers
// draw titles so), beside the window's icon and its buttons.
int titleBarWidth(const QString& caption) {
  QFont title = QApplication::font();
  title.setBold(true);
  if (title.pointSizeF() > 0) title.setPointSizeF(title.pointSizeF() + 1);
  const QFontMetrics fm(title);
  return fm.horizontalAdvance(caption) + 8 * fm.height();
}

void beepFor(uint32_t style) {
  (void)style;  // one sound for every icon here
  QApplication::beep();
}

QStyle::StandardPixmap systemIcon(uint32_t style) {
  switch (style & 0xF0) {
    case 0x10: return QStyle::SP_MessageBoxCritical;
    case 0x20: return QStyle::SP_MessageBoxQuestion;
    case 0x30: return QStyle::SP_MessageBoxWarning;
    case 0x40: return QStyle::SP_MessageBoxInformation;
    default: return QStyle::SP_CustomBase;
  }
}

// A box too tall for its screen (a long list of names) shows its longest
// paragraph, the list, in a scrolling field of its own, between the text
// before it and the text after it: the advice after the list and the
// buttons stay on the screen. So does a box with a name too long to wrap
// (no space in it) within the widest box (textRoom, the text's part of it):
// the paragraph that holds it scrolls across; a shorter name wraps with its
// sentence. A box whose paragraphs are all one line (many short ones), or
// whose text is too tall even with its list scrolling, shows its whole text
// in the scrolling field.
void fitToScreen(QMessageBox& box, const QString& text, int textRoom) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  QScreen* screen = box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
  if (grid == nullptr || label == nullptr || screen == nullptr) return;
  const int available = screen->availableGeometry().height();
  const QFontMetrics fm(box.font());
  // Room for the window's title bar and frame.
  const int frame = 3 * fm.height();
  // The width the box takes for a long text: half the screen, at most 500
  // pixels, or the width its layout keeps (the text's room beside the
  // icon), as the framework's box sizes itself when it is shown.
  const int half = std::min(screen->availableGeometry().width() / 2, 500);
  int width = half;
  // The box's height as it will be shown: its text wrapped at that width.
  auto heightAt = [&] {
    label->setWordWrap(true);
    grid->activate();
    return grid->hasHeightForWidth() ? grid->totalHeightForWidth(width) : grid->totalMinimumSize().height();
  };
  box.ensurePolished();
  heightAt();
  width = std::max(half, grid->totalMinimumSize().width());
  const QStringList parts = text.split(QStringLiteral("\n\n"));
  // A line wider than the box takes (a long name without a space) would
  // widen the box past the screen's edge: its paragraph is the list, which
  // scrolls across.
  int widestPart = -1;
  int widestLine = std::max(half, textRoom);
  for (int i = 0; i < parts.size(); ++i)
    for (const QString& line : parts[i].split(QLatin1Char('\n'))) {
      const int w = fm.horizontalAdvance(line);
      if (w > widestLine && !line.contains(QLatin1Char(' '))) {
        widestLine = w;
        widestPart = i;
      } else if (w > widestLine) {
        // Words wrap; only a run without a space cannot.
        for (const QString& word : line.split(QLatin1Char(' ')))
          if (fm.horizontalAdvance(word) > widestLine) {
            widestLine = w;
            widestPart = i;
          }
      }
    }
  const bool tall = heightAt() + frame > available;
  if (!tall && widestPart < 0) return;
  int longest = widestPart;
  qsizetype lines = longest < 0 ? 1 : parts[longest].count(QLatin1Char('\n')) + 1;
  for (int i = 0; tall && widestPart < 0 && i < parts.size(); ++i) {
    const qsizetype n = parts[i].count(QLatin1Char('\n')) + 1;
    if (n > lines) {
      lines = n;
      longest = i;
    }
  }
  // No paragraph of several lines (many short paragraphs): a list of one
  // line would not make the box lower, the whole text scrolls.
  bool whole = tall && widestPart < 0 && longest < 0;
  if (whole) longest = 0;
  if (longest < 0) return;
  auto* body = new QWidget(&box);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  // The box's own label keeps the whole text, hidden: the box sizes it as
  // one line before it wraps it, and the column would keep that width.
  delete grid->replaceWidget(label, body);
  label->hide();
  auto* before = new QLabel(parts.mid(0, longest).join(QStringLiteral("\n\n")), body);
  before->setObjectName(QStringLiteral("messageBefore"));
  before->setWordWrap(true);
  before->setTextInteractionFlags(label->textInteractionFlags());
  before->setVisible(longest > 0);
  column->addWidget(before);
  auto* list = new QPlainTextEdit(parts[longest], body);
  list->setObjectName(QStringLiteral("messageList"));
  list->setReadOnly(true);
  list->setLineWrapMode(QPlainTextEdit::NoWrap);
  column->addWidget(list);
  const QString rest = parts.mid(longest + 1).join(QStringLiteral("\n\n"));
  QLabel* after = nullptr;
  if (!rest.isEmpty()) {
    after = new QLabel(rest, body);
    after->setObjectName(QStringLiteral("messageAfter"));
    after->setWordWrap(true);
    after->setTextInteractionFlags(label->textInteractionFlags());
    column->addWidget(after);
  }
  const int margins = 2 * list->frameWidth() + 2 * static_cast<int>(list->document()->documentMargin()) + 4;
  const int lineHeight = QFontMetrics(list->font()).lineSpacing();
  const int least = 3 * lineHeight + margins;
  list->setFixedHeight(least);
  // The text around the list too tall by itself (a paragraph that scrolls
  // across among them): the whole text scrolls, wrapped.
  if (!whole && heightAt() + frame > available) whole = true;
  if (whole) {
    before->hide();
    if (after != nullptr) after->hide();
    list->setPlainText(text);
    list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    lines = text.count(QLatin1Char('\n')) + 1;
    // The box measures the column again: what it held before is hidden.
    body->updateGeometry();
  }
  // As wide as its longest line allows, within half the screen's width.
  int widest = 0;
  for (const QString& line : list->toPlainText().split(QLatin1Char('\n')))
    widest = std::max(widest, fm.horizontalAdvance(line));
  list->setMinimumWidth(std::min(widest + margins + list->verticalScrollBar()->sizeHint().width(),
                                 screen->availableGeometry().width() / 2));
  // The list as tall as the screen leaves it, at least three lines: the
  // box grows before its text scrolls. The whole text wraps at the list's
  // width, so its height is that of its wrapped lines.
  int all = static_cast<int>(lines) * lineHeight + margins + list->horizontalScrollBar()->sizeHint().height();
  const int others = heightAt() - least;
  if (whole) {
    grid->setGeometry(QRect(0, 0, width, others + least));
    const int inside = std::max(1, body->width() - margins - list->verticalScrollBar()->sizeHint().width());
    all = fm.boundingRect(QRect(0, 0, inside, QWIDGETSIZE_MAX), Qt::TextWordWrap, list->toPlainText()).height() +
          lineHeight + margins;
  }
  list->setFixedHeight(std::clamp(available - frame - others, least, std::max(least, all)));
}

// The plain system box.
int systemBox(const MsgBoxParms& p) {
  VR_TRACE("MsgBox.2");
  const std::string frameName = "Text: " + p.text.substr(0, 50);
  TraceFrame outer(frameName.c_str());
  QMessageBox box(ownerOf(p));
  box.setObjectName(QStringLiteral("systemMsgBox"));
  box.setWindowTitle(captionOf(p));
  const QString text = shownTextToQt(p.text);
  box.setText(text);
  switch (p.style & 0xF0) {
    case 0x10: box.setIcon(QMessageBox::Critical); break;
    case 0x20: box.setIcon(QMessageBox::Question); break;
    case 0x30: box.setIcon(QMessageBox::Warning); break;
    case 0x40: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct B { const char* label; int code; };
  std::vector<B> set;
  switch (p.style & 0xF) {
    case 1: set = {{"OK", IDOK}, {"Cancel", IDCANCEL}}; break;
    case 2: set = {{"&Abort", IDABORT}, {"&Retry", IDRETRY}, {"&Ignore", IDIGNORE}}; break;
    case 3: set = {{"&Yes", IDYES}, {"&No", IDNO}, {"Cancel", IDCANCEL}}; break;
    case 4: set = {{"&Yes", IDYES}, {"&No", IDNO}}; break;
    case 5: set = {{"&Retry", IDRETRY}, {"Cancel", IDCANCEL}}; break;
    default: set = {{"OK", IDOK}}; break;
  }
  const int def = (p.style & MB_DEFMASK) == 0x100 ? 1 : (p.style & MB_DEFMASK) == 0x200 ? 2
                : (p.style & MB_DEFMASK) == 0x300 ? 3 : 0;
  std::vector<QPushButton*> made;
  QPushButton* escape = nullptr;
  for (size_t i = 0; i < set.size(); ++i) {
    QPushButton* b = box.addButton(QString::fromLatin1(set[i].label), QMessageBox::ActionRole);
    b->setObjectName(QStringLiteral("button%1").arg(i + 1));
    b->setProperty("vrCode", set[i].code);
    made.push_back(b);
    if (set[i].code == IDCANCEL) escape = b;
  }
  // Escape answers a question with its safe button: Cancel where there is
  // one, else No; OK on a lone OK; nothing on Abort, Retry, Ignore.
  for (QPushButton* b : made)
    if (escape == nullptr && b->property("vrCode").toInt() == IDNO) escape = b;
  if (escape == nullptr && set.size() == 1) escape = made[0];
  if (escape != nullptr) box.setEscapeButton(escape);
  if (def < static_cast<int>(made.size())) box.setDefaultButton(made[def]);
  // A short text makes a narrow box; the title bar keeps the whole caption.
  // A line wraps only where the widest box (480 dialog units, or the
  // screen's width) cannot hold it, as in the own box, not at the half of
  // the screen the framework's box would take.
  int textRoom = 0;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const QFontMetrics fm(box.font());
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    QScreen* screen = box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
    const int icon = box.icon() == QMessageBox::NoIcon ? 0 : box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    const int room = std::min(DialogUnits(box.font()).x(480), screenWidth - 3 * fm.height());
    const int width = std::max(titleBarWidth(box.windowTitle()), std::min(widest + icon + 4 * fm.height(), room));
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
    textRoom = room - icon - 4 * fm.height();
  }
  fitToScreen(box, text, textRoom);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return escape != nullptr ? escape->property("vrCode").toInt() : IDCANCEL;
  return clicked->property("vrCode").toInt();
}

}  // namespace

MsgBoxDialog::MsgBoxDialog(const MsgBoxParms& parms, QWidget* parent)
    : QDialog(parent), parms_(parms) {
  VR_TRACE("MsgBoxDialog::MsgBoxDialog");
  parms_.checkDefBtn();
  setObjectName(QStringLiteral("msgBoxDialog"));
  setModal(true);
  setFont(dialogFont());
}

MsgBoxDialog::~MsgBoxDialog() {
  VR_TRACE("MsgBoxDialog::~MsgBoxDialog");
  if (initialised_ && parms_.hideable) storeHideChoice(parms_, showAgain_);
}

QPushButton* MsgBoxDialog::button(int n) const {
  return n >= 1 && n <= 8 ? buttonWidgets_[n - 1] : nullptr;
}

int MsgBoxDialog::getDefaultReturn() const {
  VR_TRACE("MsgBoxDialog::getDefaultReturn");
  return msgBoxDefaultReturn(parms_);
}

int MsgBoxDialog::run() {
  VR_TRACE("MsgBoxDialog::DoModal");
  initDialog();
  return exec();
}

int MsgBoxDialog::iconWidth() {
  VR_TRACE("MsgBoxDialog::setIcon");
  const DialogUnits du(font());
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("icon"));
  if (parms_.noIcon) {
    icon_->hide();
    return 0;
  }
  const QStyle::StandardPixmap sp = systemIcon(parms_.style);
  if (sp != QStyle::SP_CustomBase) {
    const int px = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    const QIcon ic = style()->standardIcon(sp, nullptr, this);
    if (ic.isNull() || px <= 0) {
      icon_->hide();
      return 0;
    }
    icon_->setPixmap(ic.pixmap(px, px));
    icon_->setGeometry(du.x(8), du.y(8), px, px);
    return du.toDuX(px);
  }
  // The program's own icon.
  QIcon own = QApplication::windowIcon();
  if (own.isNull()) own = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this);
  icon_->setPixmap(own.pixmap(du.x(24), du.y(24)));
  icon_->setGeometry(du.rect(8, 8, 24, 24));
  return 24;
}

void MsgBoxDialog::createButtons() {
  VR_TRACE("MsgBoxDialog::createButtons");
  const DialogUnits du(font());
  for (size_t i = 0; i < buttons_.size() && i < 8; ++i) {
    auto* b = new QPushButton(toQt(buttons_[i].label), this);
    const int n = static_cast<int>(i) + 1;
    b->setObjectName(QStringLiteral("button%1").arg(n));
    const DuRect& r = layout_.buttons[i];
    b->setGeometry(du.rect(r.x, r.y, r.w, r.h));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, n] { onButton(n); });
    if (n == parms_.defaultButton) {
      b->setDefault(true);
      b->setFocus();
    }
    buttonWidgets_[i] = b;
  }
  check_ = new QCheckBox(QStringLiteral("&Do not show again."), this);
  check_->setObjectName(QStringLiteral("hideCheck"));
  if (parms_.hideable) {
    check_->setGeometry(du.rect(layout_.check.x, layout_.check.y, layout_.check.w, layout_.check.h));
    if (parms_.forThisRunOnly) check_->setText(QStringLiteral("&Do not show again this session."));
  } else {
    check_->hide();
  }
}

QRect MsgBoxDialog::workArea() const {
  QWidget* ref = parms_.ownerWnd != nullptr ? parms_.ownerWnd : mainWindow();
  QScreen* screen = ref != nullptr && ref->screen() != nullptr ? ref->screen()
                                                               : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void MsgBoxDialog::centerDialog(QSize size) {
  VR_TRACE("MsgBoxDialog::centerDialog");
  QWidget* ref = parms_.ownerWnd != nullptr ? parms_.ownerWnd : mainWindow();
  const QRect work = workArea();
  size = size.boundedTo(work.size());
  setFixedSize(size);
  const QRect around = ref != nullptr ? ref->frameGeometry() : work;
  QPoint pos = around.center() - QPoint(size.width() / 2, size.height() / 2);
  pos.setX(std::clamp(pos.x(), work.left(), std::max(work.left(), work.right() - size.width())));
  pos.setY(std::clamp(pos.y(), work.top(), std::max(work.top(), work.bottom() - size.height())));
  move(pos);
}

void MsgBoxDialog::initDialog() {
  VR_TRACE("MsgBoxDialog::OnInitDialog");
  const DialogUnits du(font());
  buttons_ = msgBoxButtons(parms_);
  noCancel_ = msgBoxNoCancel(parms_.style);
  // A screen narrower than the widest box (a large font on a small
  // screen) takes the text's lines, never their ends: the box is no wider
  // than the screen with the window's frame.
  const int widest = std::clamp(du.toDuX(workArea().width() - 2 * fontMetrics().height()), 124, 480);
  const int least = std::min(du.toDuX(titleBarWidth(captionOf(parms_))) + 1, widest);
  const int icon = iconWidth();
  layout_ = layoutMsgBox(parms_, icon, least, 0, widest);
  text_ = new QLabel(shownTextToQt(parms_.text), this);
  text_->setObjectName(QStringLiteral("messageText"));
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The measure counts every character alike; the box takes the text's
  // block as the dialog's font draws it instead: as wide as its widest
  // line (no wider than the measure allows, where the lines wrap), and as
  // high as its lines need at that width.
  int widestLine = 0;
  for (const QString& line : text_->text().split(QLatin1Char('\n')))
    widestLine = std::max(widestLine, text_->fontMetrics().horizontalAdvance(line));
  int textWidth = std::min(layout_.textWidth, du.toDuX(widestLine));
  while (textWidth < layout_.textWidth && du.x(textWidth) < widestLine) ++textWidth;
  // A unit to spare: the font's advances are not whole pixels.
  textWidth = std::min(layout_.textWidth, textWidth + 1);
  auto heightOf = [&du](int px) { return (px * 8 + du.baseY() - 1) / du.baseY(); };
  int textHeight = heightOf(text_->heightForWidth(du.x(textWidth)));
  layout_ = layoutMsgBox(parms_, icon, least, 0, widest, {textWidth, textHeight});
  // A text taller than the screen leaves room for (a long list, many
  // paragraphs) scrolls in its place: the buttons stay on the screen.
  const int room = workArea().height() - (2 * fontMetrics().height() + 4);
  QScrollArea* scroll = nullptr;
  if (du.y(layout_.height) > room) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int usable = widest - layout_.textLeft - 8;
    textWidth = std::min(textWidth + (bar * 4 + du.baseX() - 1) / du.baseX() + 1, usable);
    textHeight = std::max(8 * 3, textHeight - heightOf(du.y(layout_.height) - room));
    layout_ = layoutMsgBox(parms_, icon, least, 0, widest, {textWidth, textHeight});
    scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("messageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
  }
  centerDialog(QSize(du.x(layout_.width), du.y(layout_.height)));
  createButtons();
  const QRect textPlace = du.rect(layout_.text.x, layout_.text.y, layout_.text.w, layout_.text.h);
  if (scroll != nullptr) {
    scroll->setGeometry(textPlace);
    const int inside = textPlace.width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    text_->resize(inside, text_->heightForWidth(inside));
    scroll->setWidget(text_);
  } else {
    text_->setGeometry(textPlace);
  }
  setWindowTitle(captionOf(parms_));
  // Help through the caption only when there is no Help push button.
  setWindowFlag(Qt::WindowContextHelpButtonHint, parms_.helpTopic != 0 && !parms_.showHelpButton);
  if (noCancel_) setWindowFlag(Qt::WindowCloseButtonHint, false);
  initialised_ = true;
  if (checkHideMsg(parms_)) {
    if (check_ != nullptr) check_->setChecked(true);
    const int n = parms_.defaultButton;
    QTimer::singleShot(0, this, [this, n] { onButton(n); });
  }
  beepFor(parms_.style);
  // The elevation shield (shieldButtons) has no counterpart here: nothing runs elevated.
}

void MsgBoxDialog::onButton(int n) { btnPushed(n); }

void MsgBoxDialog::btnPushed(int n) {
  VR_TRACE("MsgBoxDialog::btnPushed");
  if (n < 1 || n > 8 || n > static_cast<int>(buttons_.size())) return;
  if (buttons_[n - 1].code == IDHELPBUTTON) {
    showMsgBoxHelp(parms_.helpTopic);
    return;
  }
  showAgain_ = check_ == nullptr || !check_->isChecked();
  done(buttons_[n - 1].code);
}

void MsgBoxDialog::reject() {
  VR_TRACE("MsgBoxDialog::OnCancel");
  if (noCancel_) return;
  showAgain_ = check_ == nullptr || !check_->isChecked();
  done(IDCANCEL);
}

void MsgBoxDialog::closeEvent(QCloseEvent* event) {
  VR_TRACE("MsgBoxDialog::OnSysCommand");
  event->ignore();
  reject();
}

bool MsgBoxDialog::event(QEvent* e) {
  if (e->type() == QEvent::EnterWhatsThisMode && parms_.helpTopic != 0) {
    showMsgBoxHelp(parms_.helpTopic);
    return true;
  }
  return QDialog::event(e);
}

TimeoutMsgBox::TimeoutMsgBox(const MsgBoxParms& parms, QWidget* parent)
    : MsgBoxDialog(parms, parent),
      countdown_(parms.countdownStart, parms.timeoutSeconds, 1, msgBoxTicks) {
  VR_TRACE("TimeoutMsgBox::TimeoutMsgBox");
  // The constructor of the base brought the default button into line.
  countdown_ = Countdown(parms_.countdownStart, parms_.timeoutSeconds, parms_.defaultButton,
                         msgBoxTicks);
}

void TimeoutMsgBox::initDialog() {
  VR_TRACE("TimeoutMsgBox::OnInitDialog");
  MsgBoxDialog::initDialog();
  if (!countdownRuns(parms_)) return;
  countdown_.start();
  timer_ = new QTimer(this);
  timer_->setInterval(300);
  connect(timer_, &QTimer::timeout, this, &TimeoutMsgBox::timerTick);
  timer_->start();
}

void TimeoutMsgBox::timerTick() {
  VR_TRACE("TimeoutMsgBox::OnTimer");
  const Countdown::Step s = countdown_.tick();
  const int n = parms_.defaultButton;
  if (s.relabel && button(n) != nullptr)
    button(n)->setText(QStringLiteral("%1 (%2)").arg(toQt(buttons_[n - 1].label)).arg(s.remaining));
  if (s.press) btnPushed(n);
}

void TimeoutMsgBox::stopTimer() {
  VR_TRACE("TimeoutMsgBox::stopTimer");
  if (timer_ != nullptr) timer_->stop();
  countdown_.stop();
  parms_.countdownStart = -1;
}

void TimeoutMsgBox::btnPushed(int n) {
  VR_TRACE("TimeoutMsgBox::btnPushed");
  MsgBoxDialog::btnPushed(n);
  if (n >= 1 && n <= static_cast<int>(buttons_.size()) && buttons_[n - 1].code == IDHELPBUTTON)
    return;
  stopTimer();
}

void TimeoutMsgBox::reject() {
  VR_TRACE("TimeoutMsgBox::OnCancel");
  stopTimer();
  MsgBoxDialog::reject();
}

int showMsgBoxNow(const MsgBoxParms& parms) {
  VR_TRACE("showMsgBoxNow");
  if (parms.kind == 0) return systemBox(parms);
  const char* names[] = {"", "xMsgBox", "msgBoxDialog", "timeoutMsgBox"};
  if (parms.kind > 3) return IDCANCEL;
  TraceFrame kindFrame(names[parms.kind]);
  const std::string frameName = "Text: " + parms.text.substr(0, 50);
  TraceFrame outer(frameName.c_str());
  QWidget* owner = ownerOf(parms);
  if (parms.kind == 3) {
    if (parms.countdownStart < 0 || parms.timeoutSeconds < parms.countdownStart) return IDCANCEL;
    TimeoutMsgBox dlg(parms, owner);
    return dlg.run();
  }
  MsgBoxDialog dlg(parms, owner);
  return dlg.run();
}

void PostMessageBox(QObject* target, const MsgBoxParms& parms) {
  VR_TRACE("PostMessageBox");
  if (target == nullptr) target = mainWindow();
  if (target == nullptr) return;
  MsgBoxParms copy = parms;
  QMetaObject::invokeMethod(target, [copy] { MsgBox(copy); }, Qt::QueuedConnection);
}

}  // namespace vr
