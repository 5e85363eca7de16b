// Points "VRX.INI" at a fresh temporary per-user folder for one test, and
// puts the environment back afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/tempdir.h"

namespace vr::test {

class TempIni {
 public:
  TempIni() {
    set("XDG_CONFIG_HOME", dir_.str() + "/roaming");
    set("VRX_WINDOWS_DIR", dir_.str() + "/windows");
    set("VRX_COMMON_APPDATA", dir_.str() + "/common");
  }
  ~TempIni() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }
  TempIni(const TempIni&) = delete;
  TempIni& operator=(const TempIni&) = delete;

 private:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name, value.c_str(), 1);
  }
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vr::test
