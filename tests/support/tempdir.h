// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
#pragma once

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
