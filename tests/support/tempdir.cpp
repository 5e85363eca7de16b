#include "support/tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace vr::test {

namespace {

// "<pid>:<folder>" of the process that owns the root.
constexpr const char* kRootVariable = "VRTEST_TEMP_ROOT";

std::filesystem::path makeFolder(const std::filesystem::path& parent) {
  std::string tmpl = (parent / "vrtest-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent.string());
  return tmpl;
}

// The folder every TempDir of this test run lives in.
class Root {
 public:
  Root() {
    if (const char* inherited = std::getenv(kRootVariable)) {
      const std::string value = inherited;
      const auto colon = value.find(':');
      if (colon != std::string::npos) {
        std::error_code ec;
        const std::filesystem::path folder = value.substr(colon + 1);
        if (value.substr(0, colon) != std::to_string(getpid()) &&
            std::filesystem::is_directory(folder, ec)) {
          path_ = folder;  // made by the process that started this one
          return;
        }
      }
    }
    path_ = makeFolder(std::filesystem::temp_directory_path());
    // Passable (not readable) by others: tests that drop privileges in a
    // child open their own folder up and must be able to reach it.
    ::chmod(path_.c_str(), 0711);
    owner_ = getpid();
    setenv(kRootVariable, (std::to_string(owner_) + ":" + path_.string()).c_str(), 1);
  }

  ~Root() {
    // A forked child that runs exit handlers must not take the folder from
    // its parent.
    if (owner_ == 0 || owner_ != getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    unsetenv(kRootVariable);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  pid_t owner_ = 0;
};

Root& root() {
  static Root r;
  return r;
}

// Made when the test program starts, before any test forks or runs the
// program again, so that every child finds it in its environment.
[[maybe_unused]] const bool kRootMade = (root(), true);

}  // namespace

TempDir::TempDir() : path_(makeFolder(root().path())), owner_(getpid()) {}

TempDir::~TempDir() {
  if (owner_ != getpid()) return;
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
