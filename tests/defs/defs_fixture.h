// Fixture of the definition tests: damaged definitions and failed lookups
// go through the real error handler, answered by a scripted user interface.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrfiledef.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

class DefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appState().mainThreadId = std::this_thread::get_id();
    setDataFolderId("");
  }
  // Answers the next n reports with Ignore, so that the code goes on.
  void allowReports(int n) {
    for (int i = 0; i < n; ++i) ui.answerReport(IDIGNORE);
  }
  // Reports of error 2005 ("Possible data corruption") so far.
  int corruptReports() const {
    int n = 0;
    for (const ErrorReportInfo& r : ui.reports) n += r.errorNumber.rfind("2005-", 0) == 0 ? 1 : 0;
    return n;
  }
  std::string lastMessage() const { return ui.reports.empty() ? std::string() : ui.reports.back().message; }

  TempRegistry registry;
  ScriptedUi ui;
};

// A field template as the layouts fill them.
inline FldDefObj makeField(const std::string& name, int32_t type, int32_t length = 0, uint32_t flags = 0) {
  FldDefObj f;
  f.name = name;
  f.type = type;
  f.length = length;
  f.flags = flags;
  return f;
}

// Adds a field the way a layout does.
inline void addField(FileDefObj& def, const std::string& name, int32_t type, int32_t length = 0,
                     uint32_t flags = 0) {
  FldDefObj f = makeField(name, type, length, flags);
  def.addNewField(f, -1, 0);
}

}  // namespace vr::test
