#include "uitestutil.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <memory>

// Fontconfig (2.14) loses two small blocks while it parses the system's font
// configuration, the first time Qt looks for a font. The library's own loss,
// outside anything these tests or the program can free, so the leak checker
// of the sanitizer build is told to pass over allocations made inside it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace vr::test {

void ensureApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "ui_controls_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

namespace {

void attempt(const QString& name, std::shared_ptr<std::function<void(QDialog*)>> action, int left) {
  QWidget* modal = QApplication::activeModalWidget();
  auto* dlg = qobject_cast<QDialog*>(modal);
  if (dlg != nullptr && dlg->objectName() == name && dlg->isVisible()) {
    (*action)(dlg);
    return;
  }
  if (left <= 0) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) d->done(-99);
    return;
  }
  QTimer::singleShot(10, [name, action, left] { attempt(name, action, left - 1); });
}

}  // namespace

void whenModal(const QString& name, std::function<void(QDialog*)> action) {
  auto shared = std::make_shared<std::function<void(QDialog*)>>(std::move(action));
  QTimer::singleShot(0, [name, shared] { attempt(name, shared, 500); });
}

void pressKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

}  // namespace vr::test
