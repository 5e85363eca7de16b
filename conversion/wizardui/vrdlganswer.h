// DialogAnswerer: for a wizard run nobody sits at (the picture tool
// vrconv15shots), answers every modal dialog it is not told to leave alone
// with the dialog's default button, or closes it as Cancel when it has
// none; and ends the wait when the run takes longer than its time limit,
// saying which dialog was up.
//
// It looks at the active modal widget on a timer of the thread's event
// loop, so it answers dialogs shown with exec() as well as any nested loop.
// Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

class QWidget;

namespace vr {

class DialogAnswerer : public QObject {
 public:
  // limit: how long the run may take in all; onExpiry receives a message
  // that says so and names the dialog that was up (the caller ends the run
  // or the process).
  DialogAnswerer(std::chrono::milliseconds limit, std::function<void(const std::string&)> onExpiry,
                 QObject* parent = nullptr);

  // Dialogs with these object names are the caller's (they are driven by
  // the caller or end by themselves) and are never answered.
  void leaveAlone(const QStringList& objectNames) { known_ = objectNames; }
  // Called with a line for every dialog answered ("title: button").
  void onAnswer(std::function<void(const std::string&)> report) { report_ = std::move(report); }
  // What the caller does with a dialog before it is answered.
  enum class Verdict {
    Answer,  // answer it now (the default button)
    Later,   // look again at the next poll
    Done,    // the caller answered it
  };
  void beforeAnswer(std::function<Verdict(QWidget*)> hook) { before_ = std::move(hook); }

  void start();
  void stop();
  int answered() const { return answered_; }

 private:
  void poll();
  void answer(QWidget* modal);

  std::chrono::milliseconds limit_;
  std::function<void(const std::string&)> onExpiry_;
  std::function<void(const std::string&)> report_;
  std::function<Verdict(QWidget*)> before_;
  QStringList known_;
  QTimer timer_;
  QElapsedTimer clock_;
  QPointer<QWidget> last_;  // the dialog answered last
  QList<QPointer<QWidget>> handled_;  // the dialogs the caller answered
  int triesOnLast_ = 0;
  int answered_ = 0;
  bool expired_ = false;
};

// The time limit of an unattended run: the number of seconds in the
// environment variable name when it holds a positive number, else
// fallbackSeconds.
std::chrono::milliseconds unattendedLimit(const char* name, int fallbackSeconds);

}  // namespace vr
