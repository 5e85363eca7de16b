// Shared set-up of the diagnostics tests: a temporary data folder as the
// working directory, a temporary registry, a scripted user interface and
// clean handler state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrerrlog.h"
#include "core/vrdbhooks.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

// A file that cannot be opened gives an empty string, the same as an empty file; logExists tells
// the two apart for the log.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier content. The stream closes on return, so the text can be read back at once.
inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
inline size_t countOf(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class DiagTest : public ::testing::Test {
 protected:
  // Gives each test the same starting state. The old working directory is saved before the switch,
  // because TearDown has to return to it.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(data_.path());
    AppState& app = appState();
    app.mainThreadId = std::this_thread::get_id();
    app.exitInstanceStarted = 0;
    app.appName = " Version 15 Conversion ";
    app.releaseDate = "12/01/2026";
    app.releaseVersion = "15.1.5";
    app.currentUserId = "VRCONV15";
    app.currentProductId = 20;
    app.initialWorkingDirectory = data_.str();
    setDataFolderId("0A1B2");
    setLastErrorFileName("");
    setErrorSourceFile(nullptr);
    // Hooks and locks are put back to their defaults here and in TearDown, so nothing a test
    // installs reaches the next one.
    errorHandlerHooks() = ErrorHandlerHooks();
    dbHooks() = DbHooks();
    lockRegistry() = LockRegistry();
  }
  void TearDown() override {
    // Leaves the temporary folder while data_ still exists; members are destroyed only after
    // TearDown.
    std::filesystem::current_path(previousDir_);
    errorHandlerHooks() = ErrorHandlerHooks();
    dbHooks() = DbHooks();
    lockRegistry() = LockRegistry();
    appState().exitInstanceStarted = 0;
  }

  std::string logPath() const { return data_.file("vrerror.xml"); }
  std::string log() const { return readFile(logPath()); }
  bool logExists() const { return std::filesystem::exists(logPath()); }

  // Runs the log through the stylesheet with xsltproc; the HTML, or "" when
  // xsltproc refused the document.
  std::string transformLog() const {
    const std::string xsl = std::string(vrTestSourceDir()) + "/resources/vrerror.xsl";
    const std::string out = data_.file("report.html");
    // The quotes keep paths with spaces in one piece, and messages from xsltproc go to a file in
    // the data folder.
    const std::string cmd = "xsltproc -o '" + out + "' '" + xsl + "' '" + logPath() + "' 2>'" +
                            data_.file("xsltproc.err") + "'";
    // A non-zero result covers a missing xsltproc as well as a rejected document.
    if (std::system(cmd.c_str()) != 0) return std::string();
    return readFile(out);
  }

  TempRegistry registry_;
  TempDir data_;
  ScriptedUi ui_;

 private:
  std::filesystem::path previousDir_;
};

}  // namespace vr::test
