// A data folder as the working folder, a scripted user interface, a
// temporary registry and the conversion's process-wide state put back after
// each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/vrcleanup.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrconvstatus.h"
#include "core/vrappstate.h"
#include "platform/vrversion.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

namespace fs = std::filesystem;

class ConvFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directory(data());
    fs::current_path(data());
    savedCwd_ = appState().initialWorkingDirectory;
    appState().initialWorkingDirectory = data().string();
    resetProductStatuses();
    clearFileDeleteLists();
  }
  void TearDown() override {
    setConvLog(nullptr);
    setRunningPage(nullptr);
    resetProductStatuses();
    clearFileDeleteLists();
    appState().initialWorkingDirectory = savedCwd_;
    fs::current_path(previous_);
  }

  // The data folder (a folder of its own, so that "..\x" names a real file
  // beside it).
  fs::path data() const { return dir_.path() / "data"; }
  fs::path at(const std::string& rel) const { return data() / rel; }
  bool has(const std::string& rel) const { return fs::exists(at(rel)); }

  static void putFile(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  void put(const std::string& rel, const std::string& text = "x") const { putFile(at(rel), text); }
  static std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string slurp(const std::string& rel) const { return readFile(at(rel)); }

  // A program file: a few bytes, the version block of major.0.0.0 (none
  // for -1), a few bytes more; tag tells copies apart.
  void program(const std::string& rel, int major, const std::string& tag = "") const {
    std::string bytes = "MZ program " + tag + "\n";
    if (major >= 0) {
      ProgramVersionInfo info;
      info.fileVersion = {static_cast<uint16_t>(major), 0, 0, 0};
      info.productVersion = info.fileVersion;
      bytes += encodeVersionBlock(info);
    }
    bytes += "\nend " + tag;
    put(rel, bytes);
  }

  // The error number of report i without its location ("2005").
  std::string reportCode(size_t i) const {
    if (i >= ui_.reports.size()) return "<none>";
    const std::string& n = ui_.reports[i].errorNumber;
    return n.substr(0, n.find('-'));
  }

  TempRegistry registry_;
  TempDir dir_;
  ScriptedUi ui_;

 private:
  fs::path previous_;
  std::string savedCwd_;
};

}  // namespace vr::test
