// A temporary working folder, a temporary registry and a scripted user
// interface for the file-system and environment tests.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "platform/vrui.h"
#include "support/childwait.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put(const std::filesystem::path& p, const std::string& text) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Sets environment variables for one test and puts the old values back.
class EnvSet {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvSet() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class CoreFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    appState().mainThreadId = std::this_thread::get_id();
    appState().dataFolderPath.clear();
    setLastErrorFileName("");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::filesystem::path at(const std::string& rel) const { return dir_.path() / rel; }
  // The error number of report i ("1050-1"), without further parts.
  std::string reportCode(size_t i) const {
    if (i >= ui_.reports.size()) return "<none>";
    const std::string& n = ui_.reports[i].errorNumber;
    const size_t second = n.find('-', n.find('-') + 1);
    return n.substr(0, second);
  }

  // Runs body as an unprivileged user and gives its result (0 = passed):
  // directly when the test does not run as the superuser, else in a child
  // process that has dropped to the user "nobody" (65534).
  int asUnprivileged(const std::function<int()>& body) {
    if (::geteuid() == 0) ::chmod(dir_.str().c_str(), 0777);
    return runAsNobody(body);
  }

  TempRegistry registry_;
  TempDir dir_;
  ScriptedUi ui_;
  EnvSet env_;

 private:
  std::filesystem::path previous_;
};

}  // namespace vr::test
