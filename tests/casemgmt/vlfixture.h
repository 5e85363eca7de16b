// The fixture of the case-management file tests: a fresh folder on the
// engine (CtFileTest) with default case-management settings and a published
// file list; the current user is given back afterwards. A test that depends
// on installed products names them (installProducts).
#pragma once

#include <memory>
#include <set>
#include <string>

#include "../ctfile/ctfile_fixture.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlsettings.h"
#include "core/vrappstate.h"

namespace vr::test {

class VLFileTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    vlSettings() = VLSettings();
    setVLFileList(std::make_unique<VLFileListObj>());
    vlFileList()->publishSettings();
    previousUser_ = appState().currentUserId;
  }
  void TearDown() override {
    setVLFileList(nullptr);
    setProductInstalled(nullptr);
    installedProducts().clear();
    appState().currentUserId = previousUser_;
    vlSettings() = VLSettings();
    CtFileTest::TearDown();
  }

  // From now on exactly these products count as installed (by code).
  static void installProducts(std::set<int> codes) {
    installedProducts() = std::move(codes);
    setProductInstalled([](int code) { return installedProducts().count(code) != 0; });
  }

 private:
  static std::set<int>& installedProducts() {
    static std::set<int> codes;
    return codes;
  }
  std::string previousUser_;
};

}  // namespace vr::test
