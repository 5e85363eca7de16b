#include "ui/controls/vrwaitview.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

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
  const DialogUnits du(font());
  setFixedSize(du.x(242), du.y(66));
  message_ = new QLabel(text, this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setGeometry(du.rect(6, 7, 229, 35));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setGeometry(du.rect(66, 45, 50, 14));
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  help->setObjectName(QStringLiteral("helpButton"));
  help->setGeometry(du.rect(124, 45, 50, 14));
  connect(help, &QPushButton::clicked, this, [] { showMsgBoxHelp(0); });
  if (!abortable_) {
    cancel_->setEnabled(false);
    if (terminateLabel) cancel_->setText(QStringLiteral("Terminate"));
  }
  connect(cancel_, &QPushButton::clicked, this, &WaitView::reject);
  twirler_ = std::make_unique<Twirler>(this, width() - 25, height() - 25, 1000, 500, std::move(ticks));
  twirler_->start();
}

WaitView::~WaitView() {
  VR_TRACE("WaitDlg::~WaitView");
  twirler_.reset();
}

void WaitView::setMessage(const QString& text) {
  VR_TRACE("WaitDlg::setMsg");
  message_->setText(text);
}

void WaitView::setAbortable() {
  VR_TRACE("WaitDlg::setAbortable");
  abortable_ = true;
  cancel_->setEnabled(true);
}

void WaitView::reject() {
  VR_TRACE("WaitDlg::OnCancel");
  if (!abortable_) return;
  cancelled_ = true;
  hide();
}

void WaitView::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

}  // namespace vr
