// The benchmark's hand on the program: a library that wholerestore_bench
// preloads (LD_PRELOAD) into the program it starts, so that the very
// program a user starts runs unchanged while nobody sits at it. Once the
// application object is made it answers every box as a user who wants the
// backup restored does: the offer of the backup with Yes, the Restore Data
// Files dialog with OK, every other box with its default button (named in
// the notes, so that the benchmark can refuse a run that met one); once the
// wizard's first page is filled after the restore, it leaves the wizard as
// Cancel does. It notes each step with the monotonic clock's time, one line
// "<nanoseconds> <step> <text>" into the file $VRBENCH_ANSWERS (nothing is
// done without it). A run longer than $VRBENCH_LIMIT seconds (900 unless
// set) ends the program with exit code 3.
//
// It looks at the active modal window every 5 ms on a timer of the main
// thread's event loop: a box is answered within a few milliseconds of its
// coming up, which the benchmark's times can bear (a tenth of a second per
// box would not).
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWizard>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

long long monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void note(const char* step, const QString& text = QString()) {
  const char* path = std::getenv("VRBENCH_ANSWERS");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%lld %s %s\n", monotonicNs(), step, text.simplified().toUtf8().constData());
    std::fclose(f);
  }
}

// Every text a window shows in its labels, in one line.
QString textOf(QWidget* window) {
  QString all;
  for (QLabel* l : window->findChildren<QLabel*>())
    if (l->window() == window && !l->text().isEmpty()) all += l->text() + QLatin1Char(' ');
  return all.simplified();
}

QString labelOf(const QPushButton* b) { return b->text().remove(QLatin1Char('&')); }

// The window's own shown and enabled button with that label, or null.
QPushButton* buttonLabelled(QWidget* window, const QString& label) {
  for (QPushButton* b : window->findChildren<QPushButton*>())
    if (b->window() == window && b->isVisible() && b->isEnabled() && labelOf(b) == label) return b;
  return nullptr;
}

// The button Enter would press: the default one, else the first auto-default.
QPushButton* defaultButton(QWidget* window) {
  QPushButton* autoDefault = nullptr;
  for (QPushButton* b : window->findChildren<QPushButton*>()) {
    if (b->window() != window || !b->isVisible() || !b->isEnabled()) continue;
    if (b->isDefault()) return b;
    if (autoDefault == nullptr && b->autoDefault()) autoDefault = b;
  }
  return autoDefault;
}

class Answerer : public QObject {
 public:
  explicit Answerer(QObject* parent) : QObject(parent) {
    const char* limit = std::getenv("VRBENCH_LIMIT");
    limitMs_ = (limit != nullptr && std::atol(limit) > 0 ? std::atol(limit) : 900) * 1000LL;
    clock_.start();
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
  }

 private:
  // Pressed from the event loop, not from inside this poll: what it starts
  // (the restore, a further box) runs loops of its own.
  static void press(QPushButton* b) { QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection); }

  void poll() {
    if (clock_.elapsed() > limitMs_) {
      note("limit");
      std::fflush(nullptr);
      std::_Exit(3);
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || answered_.contains(modal)) return;
    if (auto* wizard = qobject_cast<QWizard*>(modal)) {
      // The start is over once the first page's lines are filled: the
      // wizard is left as Cancel leaves it.
      const auto* line = wizard->findChild<QLabel*>(QStringLiteral("line1016"));
      if (line == nullptr || line->text().isEmpty()) return;
      answered_.append(modal);
      note("wizard", line->text());
      QMetaObject::invokeMethod(wizard, &QWizard::reject, Qt::QueuedConnection);
      return;
    }
    const QString text = textOf(modal);
    QPushButton* button = nullptr;
    const char* step = "box";
    if (text.contains(QStringLiteral("Do you want to restore it?"))) {
      step = "offer";
      button = buttonLabelled(modal, QStringLiteral("Yes"));
    } else if (text.contains(QStringLiteral("Restore Successful."))) {
      step = "restored";
      button = defaultButton(modal);
    } else if (modal->windowTitle() == QStringLiteral("Restore Data Files") &&
               qobject_cast<QMessageBox*>(modal) == nullptr && modal->objectName() != QStringLiteral("msgBoxDialog")) {
      step = "restore";
      button = buttonLabelled(modal, QStringLiteral("OK"));
    } else {
      button = defaultButton(modal);
    }
    answered_.removeAll(nullptr);
    answered_.append(modal);
    note(step, modal->windowTitle() + QStringLiteral(": ") + text);
    if (button != nullptr) {
      press(button);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
  }

  QTimer timer_;
  QElapsedTimer clock_;
  long long limitMs_ = 0;
  QList<QPointer<QWidget>> answered_;
};

void startAnswering() {
  const char* path = std::getenv("VRBENCH_ANSWERS");
  if (path == nullptr || *path == '\0' || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
    return;
  note("application");
  new Answerer(QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startAnswering)
