// Fixture for value tests whose damaged input goes through the real error
// handler: a scripted user interface answers each report with Ignore, a
// temporary registry takes the parked record, and no data-folder id keeps the
// XML log out of the picture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

class ReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appState().mainThreadId = std::this_thread::get_id();
    setDataFolderId("");
  }
  // Answers the next n reports with Ignore.
  void allowReports(int n) {
    for (int i = 0; i < n; ++i) ui.answerReport(IDIGNORE);
  }
  // Reports of error 2005 ("Possible data corruption") so far.
  int corruptReports() const {
    int n = 0;
    for (const ErrorReportInfo& r : ui.reports) n += r.errorNumber.find("2005") != std::string::npos ? 1 : 0;
    return n;
  }

  TempRegistry registry;
  ScriptedUi ui;
};

}  // namespace vr::test
