// Shared fixture of the data-layer tests: a fresh data folder as the working
// folder, a private registry, and a scripted user interface.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

// A scripted user interface that also prints each report, so that a death
// test can see which report ended the process (a fatal report made while a
// lock file is held always ends it).
class EchoUi : public ScriptedUi {
 public:
  int errorReport(const ErrorReportInfo& report) override {
    std::fprintf(stderr, "report %s: %s\n", report.errorNumber.c_str(), report.message.c_str());
    std::fflush(stderr);
    return ScriptedUi::errorReport(report);
  }
};

class DataFolderTest : public ::testing::Test {
 protected:
  DataFolderTest() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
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

  TempRegistry registry_;
  TempDir dir_;
  std::filesystem::path previous_;
  ScriptedUi ui_;
};

}  // namespace vr::test
