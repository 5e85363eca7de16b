// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
//
// All folders of one test process live under a single root folder
// ("vrtest-XXXXXX") that the process makes on first use and removes when it
// exits. Processes it starts (forked children, death-test children that run
// the test program again) inherit the root through the environment, make
// their folders inside it and never remove it, so a child that ends without
// running destructors leaves nothing behind once the test process is done.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vr::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // path() / name as a string.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  pid_t owner_;  // only the process that made the folder removes it
};

// Points the registry store at a fresh temporary folder for the object's
// lifetime (VRX_REGISTRY_DIR).
class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string previous_;
  bool hadPrevious_;
};

}  // namespace vr::test
