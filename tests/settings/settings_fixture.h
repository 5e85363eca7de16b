// Shared set-up of the settings tests: a fresh data folder as the working
// folder with the single-user engine open, a private registry and a private
// per-user folder for "VRX.INI", and a scripted user interface.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "core/vrdbhooks.h"
#include "platform/vrregistry.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"
#include "support/testengine.h"
#include "support/tempini.h"
#include "support/testpaths.h"
#include "sysconfig/vrautovar.h"

namespace vr::test {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(data_.path());
    std::ofstream("vrsrvr.kld") << "";
    startTestEngine();
    ASSERT_TRUE(databaseInitialised());
  }
  void TearDown() override {
    closeDatabase(true);
    std::filesystem::current_path(previousDir_);
    dbHooks() = DbHooks();
  }

  // The records of vrconfig in physical order, as "scope/folder/name/path:type=value".
  std::vector<std::string> records() {
    std::vector<std::string> out;
    ReziExFileObj f(0);
    f.setIndex(-1);
    for (int ok = f.stepRecord(CT_FIRST); ok == 1; ok = f.stepRecord(CT_NEXT)) {
      ReziExRecObj& r = *f.rec();
      out.push_back(std::to_string(r.scope()) + "/" + r.folder() + "/" + r.name() + "/" + r.path() + ":" +
                    std::to_string(r.valType()) + "=" + r.value());
    }
    return out;
  }
  // A registry value's type and bytes, or type 0 and nothing when missing.
  static std::pair<uint32_t, std::string> rawRegistry(HKEY root, const char* key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, key, KEY_READ, &k) != ERROR_SUCCESS) return {0, ""};
    uint32_t type = 0, size = 0;
    std::string data;
    if (RegQueryValueEx(k, name, &type, nullptr, &size) == ERROR_SUCCESS) {
      data.resize(size);
      RegQueryValueEx(k, name, &type, reinterpret_cast<uint8_t*>(data.data()), &size);
    }
    RegCloseKey(k);
    return {type, data};
  }
  static void putRegistry(HKEY root, const char* key, const char* name, uint32_t type, const void* data,
                          uint32_t size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, key, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k, name, type, static_cast<const uint8_t*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static std::string rawIni(const char* section, const char* key) {
    char buf[512] = {};
    vrGetProfile(section, key, "<none>", buf, sizeof buf, "VRX.INI");
    return buf;
  }

  TempRegistry registry_;
  TempIni ini_;
  TempDir data_;
  std::filesystem::path previousDir_;
  ScriptedUi ui_;
};

}  // namespace vr::test
