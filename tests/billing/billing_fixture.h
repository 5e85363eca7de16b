// Shared set-up of the billing tests: a fresh data folder with the engine
// open (CtFileTest), the billing settings and first-code caches reset, the
// client-number format 'N' with 2 matter places, and the installed products
// as each test sets them (none by default).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../ctfile/ctfile_fixture.h"
#include "billing/axsettings.h"
#include "billing/xbcustom.h"
#include "core/vrappstate.h"

namespace vr::test {

inline bool g_installed[8] = {};
inline bool fakeInstalled(int code) { return code >= 0 && code < 8 && g_installed[code]; }

class BillingTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    for (bool& b : g_installed) b = false;
    setProductInstalled(fakeInstalled);
    axSettings() = AXSettings();
    resetFirstCodeCaches();
    applyClientIdSettings('N', 2);
  }
  void TearDown() override {
    setProductInstalled(nullptr);
    axSettings() = AXSettings();
    resetFirstCodeCaches();
    CtFileTest::TearDown();
  }
  static void install(int product, bool on = true) { g_installed[product] = on; }

  // A settings file written by the settings file class: the defaults, then
  // edit's changes.
  template <class Edit>
  static void writeSettings(Edit edit) {
    CustomFileObj f(0x800);
    f.customRec()->initializeRecord();
    edit(*f.customRec());
    f.writeRecord();
  }
  static uint8_t* field(CtRecObj& r, const char* name) {
    return r.buffer() + r.getFileDef()->getFldOffset(name);
  }
  static void putText(CtRecObj& r, const char* name, const char* text) {
    const int len = r.getFileDef()->getFldLen(name);
    std::memset(field(r, name), 0, static_cast<size_t>(len));
    std::memcpy(field(r, name), text, std::min<size_t>(std::strlen(text), static_cast<size_t>(len - 1)));
  }
};

}  // namespace vr::test
