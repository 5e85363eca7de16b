/*
 * Both answering methods record the request before they look for an answer, so an unscripted call
 * still shows in the public lists.
 */
#include "support/scriptedui.h"

#include <gtest/gtest.h>

namespace vr::test {

// previous_ is declared last, so the mutex and queues exist before setUi publishes this object.
// Nested instances must end in reverse order.
ScriptedUi::ScriptedUi() : previous_(setUi(this)) {}
ScriptedUi::~ScriptedUi() { setUi(previous_); }

int ScriptedUi::messageBox(const MessageBoxRequest& request) {
  std::lock_guard l(mu_);
  boxes.push_back(request);
  if (boxAnswers_.empty()) {
    ADD_FAILURE() << "unexpected message box: " << request.text;
    return IDCANCEL;
  }
  int answer = boxAnswers_.front();
  boxAnswers_.pop_front();
  return answer;
}

int ScriptedUi::errorReport(const ErrorReportInfo& report) {
  std::lock_guard l(mu_);
  reports.push_back(report);
  if (reportAnswers_.empty()) {
    ADD_FAILURE() << "unexpected error report: " << report.errorNumber << " " << report.message;
    return IDOK;
  }
  int answer = reportAnswers_.front();
  reportAnswers_.pop_front();
  return answer;
}

}  // namespace vr::test
