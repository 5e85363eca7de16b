#include "support/tempdir.h"

#include <cstdlib>
#include <stdexcept>

namespace vr::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vrtest-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempRegistry::TempRegistry() {
  const char* old = std::getenv("VRX_REGISTRY_DIR");
  hadPrevious_ = old != nullptr;
  if (hadPrevious_) previous_ = old;
  setenv("VRX_REGISTRY_DIR", dir_.str().c_str(), 1);
}

TempRegistry::~TempRegistry() {
  if (hadPrevious_) setenv("VRX_REGISTRY_DIR", previous_.c_str(), 1);
  else unsetenv("VRX_REGISTRY_DIR");
}

}  // namespace vr::test
