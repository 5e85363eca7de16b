// A user-interface service for tests: every box and report is answered from
// a queue given in advance and recorded. A box nobody scripted fails the test
// and answers IDCANCEL (or 1 for reports) instead of waiting for a person.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vrui.h"

namespace vr::test {

class ScriptedUi : public UiService {
 public:
  // Installs itself for its lifetime.
  ScriptedUi();
  ~ScriptedUi() override;

  void answerBox(int button) { std::lock_guard l(mu_); boxAnswers_.push_back(button); }
  void answerReport(int result) { std::lock_guard l(mu_); reportAnswers_.push_back(result); }
  // Drops the answers not yet used.
  void clearAnswers() {
    std::lock_guard l(mu_);
    boxAnswers_.clear();
    reportAnswers_.clear();
  }

  int messageBox(const MessageBoxRequest& request) override;
  int errorReport(const ErrorReportInfo& report) override;
  void pumpMessages() override { std::lock_guard l(mu_); ++pumps; }
  void showWait(const std::string& text) override { std::lock_guard l(mu_); waitTexts.push_back(text); waitShown = true; }
  void hideWait() override { std::lock_guard l(mu_); waitShown = false; }
  bool waitCancelled() override { return cancelWait; }

  std::vector<MessageBoxRequest> boxes;
  std::vector<ErrorReportInfo> reports;
  std::vector<std::string> waitTexts;
  bool waitShown = false;
  bool cancelWait = false;
  int pumps = 0;

 private:
  std::mutex mu_;
  std::deque<int> boxAnswers_;
  std::deque<int> reportAnswers_;
  UiService* previous_;
};

}  // namespace vr::test
