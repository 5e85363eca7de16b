// Shared set-up of the database start-up tests: a fresh data folder as the
// working folder, a private registry, a scripted user interface, clean
// handler hooks and no engine open before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrctinit.h"
#include "core/vrdbhooks.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

class DbStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(data_.path());
    AppState& app = appState();
    app.mainThreadId = std::this_thread::get_id();
    app.exitInstanceStarted = 0;
    app.currentProductId = 20;
    app.currentUserId = "VRCONV15";
    setDataFolderId("");
    errorHandlerHooks() = ErrorHandlerHooks();
    dbHooks() = DbHooks();
    lockRegistry() = LockRegistry();
    ::unsetenv("VRX_ENGINE_DIR");
    ::unsetenv("CTSects");
    ::unsetenv("CTBufs");
    setServerConfigWarningsPending(true);
    openCtreeFileCount() = 0;
  }
  void TearDown() override {
    closeDatabase(true);
    openCtreeFileCount() = 0;
    ::unsetenv("VRX_ENGINE_DIR");
    std::filesystem::current_path(previousDir_);
    errorHandlerHooks() = ErrorHandlerHooks();
    dbHooks() = DbHooks();
    lockRegistry() = LockRegistry();
  }

  static void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  TempRegistry registry_;
  TempDir data_;
  std::filesystem::path previousDir_;
  ScriptedUi ui_;
};

}  // namespace vr::test
