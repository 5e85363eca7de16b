// Shared pieces of the date tests: a temporary data folder that is the
// working folder for the test's lifetime, a scripted user interface, and
// Julian day numbers from the standard library's calendar (independent of
// the code under test: 1 January 1970 is 2440588).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

inline int32_t jdn(std::chrono::year_month_day ymd) {
  return static_cast<int32_t>(std::chrono::sys_days(ymd).time_since_epoch().count() + 2440588);
}
inline int32_t jdn(int y, unsigned m, unsigned d) {
  return jdn(std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)));
}
inline std::chrono::year_month_day ymdOf(int32_t julian) {
  return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(julian - 2440588)));
}
inline unsigned weekdayOf(int32_t julian) {
  return std::chrono::weekday(std::chrono::sys_days(std::chrono::days(julian - 2440588))).c_encoding();
}

class DataFolderTest : public ::testing::Test {
 protected:
  DataFolderTest() : previous_(std::filesystem::current_path()) {
    appState().mainThreadId = std::this_thread::get_id();
    setDataFolderId("");
    std::filesystem::current_path(dir.path());
  }
  ~DataFolderTest() override { std::filesystem::current_path(previous_); }

  static std::string readAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void writeAll(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static bool exists(const std::string& name) { return std::filesystem::exists(name); }
  // Reports of error 2005 ("Possible data corruption") so far.
  int corruptReports() const {
    int n = 0;
    for (const ErrorReportInfo& r : ui.reports) n += r.errorNumber.find("2005") != std::string::npos ? 1 : 0;
    return n;
  }

  TempRegistry registry;
  TempDir dir;
  ScriptedUi ui;

 private:
  std::filesystem::path previous_;
};

}  // namespace vr::test
