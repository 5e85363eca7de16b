/*
 * Shows a modeless wait box whose size follows its message. The constructor builds the controls,
 * and fit() then lays them out, again after each change of text, moving the message into a scroll
 * area when the screen is too low for it. Cancel, Escape and the window's close button all end in
 * reject(), which acts only while the wait is abortable: it sets the cancelled flag and hides the
 * box, leaving its destruction to the owner.
 */
#include "ui/controls/vrwaitview.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <algorithm>

#include "core/vrtrace.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/controls/vrmsgbox.h"

namespace vr {

WaitView::WaitView(const QString& text, bool abortable, bool terminateLabel, QWidget* parent,
                   TickSource ticks)
    : QDialog(parent), abortable_(abortable) {
  VR_TRACE("WaitDlg::OnInitDialog");
  setObjectName(QStringLiteral("waitDialog"));
  setWindowTitle(QStringLiteral("Please Wait"));
  setModal(false);
  setFont(dialogFont());
  message_ = new QLabel(text, this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  help_ = new QPushButton(QStringLiteral("&Help"), this);
  auto* help = help_;
  help->setObjectName(QStringLiteral("helpButton"));
  connect(help, &QPushButton::clicked, this, [] { showMsgBoxHelp(0); });
  // A button reading "Terminate" starts disabled; setAbortable() enables it later and leaves its
  // text alone.
  if (!abortable_) {
    cancel_->setEnabled(false);
    if (terminateLabel) cancel_->setText(QStringLiteral("Terminate"));
  }
  connect(cancel_, &QPushButton::clicked, this, &WaitView::reject);
  // The twirler has to exist before fit(), which moves it to the box's corner.
  twirler_ = std::make_unique<Twirler>(this, 0, 0, 1000, 500, std::move(ticks));
  fit();
  twirler_->start();
}

// The box of 242 x 66 dialog units (no wider than the screen with the
// window's frame) grows to the lines of a long text, as the other boxes
// do; a text taller than the screen leaves room for scrolls in its place,
// the box as high as the screen allows, its buttons on the screen.
void WaitView::fit() {
  const DialogUnits du(font());
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  const QRect work = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const int line = fontMetrics().height();
  const int width = std::min(du.x(242), work.width() - 2 * line);
  const int textWidth = width - du.x(13);
  const int top = du.y(7);
  // Below the text: a gap, the buttons and the margin under them.
  const int below = du.y(24);
  // Two text lines and four pixels are held back from the screen height for the window's frame and
  // title bar.
  const int room = work.height() - (2 * line + 4);
  int textHeight = std::max(du.y(35), message_->heightForWidth(textWidth));
  const bool scrolls = top + textHeight + below > room;
  if (scrolls) {
    // At least three lines of text stay visible, even on a very low screen.
    textHeight = std::max(3 * line, room - top - below);
    if (scroll_ == nullptr) {
      scroll_ = new QScrollArea(this);
      scroll_->setObjectName(QStringLiteral("messageScroll"));
      scroll_->setFrameShape(QFrame::NoFrame);
      scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll_->setWidgetResizable(false);
      scroll_->setWidget(message_);
      scroll_->show();
    }
    scroll_->setGeometry(du.x(6), top, textWidth, textHeight);
    // The label is not resized by the scroll area, so it gets its size here. Its width leaves out
    // the vertical bar, which is always shown; otherwise the ends of the lines would lie under it,
    // with no horizontal bar to reach them.
    const int inside = textWidth - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    message_->resize(inside, message_->heightForWidth(inside));
  } else {
    if (scroll_ != nullptr) {
      // The scroll area owns the label once it is set as its widget, so the label is taken out
      // before the delete, which would destroy it too. A change of parent hides a widget, hence
      // the show() below.
      scroll_->takeWidget();
      message_->setParent(this);
      delete scroll_;
      scroll_ = nullptr;
      message_->show();
    }
    message_->setGeometry(du.x(6), top, textWidth, textHeight);
  }
  const int height = top + textHeight + below;
  setFixedSize(width, height);
  // Two buttons of 50 units with a gap of 8 make 108 units, centred as one group; Help therefore
  // starts 58 units after Cancel.
  const int buttons = du.x(50) * 2 + du.x(8);
  const int left = (width - buttons) / 2;
  const int buttonTop = top + textHeight + du.y(3);
  cancel_->setGeometry(left, buttonTop, du.x(50), du.y(14));
  help_->setGeometry(left + du.x(58), buttonTop, du.x(50), du.y(14));
  twirler_->moveTo(width - 25, height - 25);
  // Grown while shown: it stays on the screen.
  if (isVisible()) keepOnScreen();
}

void WaitView::keepOnScreen() {
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect work = screen->availableGeometry();
  // The window's frame as the window manager draws it; a title bar's
  // height before it is known.
  const QRect frame = frameGeometry();
  const int title = frame.height() > height() ? geometry().top() - frame.top() : 2 * fontMetrics().height();
  const int side = std::max(0, geometry().left() - frame.left());
  QPoint at = pos();
  const int wide = width() + 2 * side;
  const int high = height() + title + side;
  // QRect::right() is the last pixel inside, so one is added: on a screen from 0 to 1023 a window
  // 300 wide may start at 724 at most. The inner max keeps the upper bound from falling below the
  // lower one, which std::clamp requires; a window larger than the screen is put at the left or
  // top edge.
  at.setX(std::clamp(at.x(), work.left(), std::max(work.left(), work.right() + 1 - wide)));
  at.setY(std::clamp(at.y(), work.top(), std::max(work.top(), work.bottom() + 1 - high)));
  if (at != pos()) move(at);
}

WaitView::~WaitView() {
  VR_TRACE("WaitDlg::~WaitView");
  twirler_.reset();
}

void WaitView::setMessage(const QString& text) {
  VR_TRACE("WaitDlg::setMsg");
  // An unchanged text skips the new layout, so repeated calls with one message cost little.
  if (message_->text() == text) return;
  message_->setText(text);
  fit();
}

void WaitView::setAbortable() {
  VR_TRACE("WaitDlg::setAbortable");
  abortable_ = true;
  cancel_->setEnabled(true);
}

// QDialog::reject() is not called, so no finished or rejected signal is sent; cancelled() is how
// the user's choice is read.
void WaitView::reject() {
  VR_TRACE("WaitDlg::OnCancel");
  if (!abortable_) return;
  cancelled_ = true;
  hide();
}

void WaitView::closeEvent(QCloseEvent* event) {
  // The event is refused first, so Qt does not close the window itself; a wait that cannot be
  // aborted stays on the screen.
  event->ignore();
  reject();
}

}  // namespace vr
