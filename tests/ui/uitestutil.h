// Helpers of the user-interface tests: the one QApplication, and driving
// modal dialogs by object name without ever blocking.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>

namespace vr::test {

// Creates the process's QApplication on first use (offscreen platform).
void ensureApp();

// Runs action on the modal dialog named name as soon as it is the active
// modal widget. When it does not come up within a few seconds, every visible
// dialog is closed with -99 so the test fails instead of hanging.
void whenModal(const QString& name, std::function<void(QDialog*)> action);

// A child of w by object name (null when absent).
template <typename T>
T* child(QWidget* w, const char* name) {
  return w->findChild<T*>(QString::fromLatin1(name));
}

// Sends a key press and release to w.
void pressKey(QWidget* w, int key);

}  // namespace vr::test
