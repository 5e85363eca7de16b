#include "conversion/wizardui/vrdlganswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <cstdlib>

namespace vr {

namespace {

// How often the active modal widget is looked at.
constexpr int kPollMs = 100;

std::string nameOf(QWidget* w) {
  QString title = w->windowTitle();
  if (title.isEmpty()) title = w->objectName();
  if (title.isEmpty()) title = QString::fromLatin1(w->metaObject()->className());
  return title.toStdString();
}

// The button a user pressing Enter would press: the default push button,
// else the one the dialog would make default (its first auto-default one).
QPushButton* defaultButton(QWidget* dialog) {
  QPushButton* autoDefault = nullptr;
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (!b->isVisible() || !b->isEnabled() || b->window() != dialog) continue;
    if (b->isDefault()) return b;
    if (autoDefault == nullptr && b->autoDefault()) autoDefault = b;
  }
  return autoDefault;
}

}  // namespace

DialogAnswerer::DialogAnswerer(std::chrono::milliseconds limit, std::function<void(const std::string&)> onExpiry,
                               QObject* parent)
    : QObject(parent), limit_(limit), onExpiry_(std::move(onExpiry)) {
  timer_.setInterval(kPollMs);
  connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
}

void DialogAnswerer::start() {
  clock_.start();
  expired_ = false;
  timer_.start();
}

void DialogAnswerer::stop() { timer_.stop(); }

void DialogAnswerer::poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!expired_ && clock_.isValid() && clock_.elapsed() >= limit_.count()) {
    expired_ = true;
    timer_.stop();
    std::string text = "the run did not finish within " + std::to_string(limit_.count() / 1000) + " s";
    if (modal != nullptr && modal->isVisible()) text += " (the dialog \"" + nameOf(modal) + "\" was open)";
    if (onExpiry_) onExpiry_(text);
    return;
  }
  if (modal == nullptr || !modal->isVisible() || known_.contains(modal->objectName())) return;
  // A dialog the caller answered is its own from then on.
  if (handled_.contains(modal)) return;
  if (before_ && modal != last_) {
    const Verdict v = before_(modal);
    if (v == Verdict::Later) return;
    if (v == Verdict::Done) {
      handled_.removeAll(nullptr);
      handled_.append(modal);
      ++answered_;
      return;
    }
  }
  answer(modal);
}

void DialogAnswerer::answer(QWidget* modal) {
  // A dialog still up after its default button was pressed (a choice it
  // refuses, a file dialog without a file) is cancelled, and then closed.
  if (modal == last_) {
    ++triesOnLast_;
  } else {
    last_ = modal;
    triesOnLast_ = 0;
  }
  const std::string name = nameOf(modal);
  auto* dialog = qobject_cast<QDialog*>(modal);
  QPushButton* button = triesOnLast_ == 0 ? defaultButton(modal) : nullptr;
  std::string how;
  // The answer is given from the event loop, not from this poll: what it
  // starts (a dialog of its own, a run) may show further dialogs, which
  // this timer could not answer from inside its own slot.
  if (button != nullptr) {
    how = button->text().remove(QLatin1Char('&')).toStdString();
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
  } else if (dialog != nullptr && triesOnLast_ <= 1) {
    how = "Cancel";
    QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
  } else {
    how = "closed";
    QPointer<QWidget> target = modal;
    QMetaObject::invokeMethod(
        modal,
        [target] {
          if (target == nullptr) return;
          if (auto* d = qobject_cast<QDialog*>(target.data())) d->done(QDialog::Rejected);
          target->close();
        },
        Qt::QueuedConnection);
  }
  ++answered_;
  if (report_) report_(name + ": " + how);
}

std::chrono::milliseconds unattendedLimit(const char* name, int fallbackSeconds) {
  const char* text = name != nullptr ? std::getenv(name) : nullptr;
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end != nullptr && *end == '\0' && v > 0 && v <= 24L * 3600) return std::chrono::seconds(v);
  }
  return std::chrono::seconds(fallbackSeconds);
}

}  // namespace vr
