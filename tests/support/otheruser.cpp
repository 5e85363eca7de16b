#include "support/otheruser.h"

#include <dlfcn.h>
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

// The build's engine folder of a test program (its generated paths file;
// a program without one has none).
const char* vrTestEngineDir() __attribute__((weak));

namespace vr::test {

namespace {

namespace fs = std::filesystem;

// Loads every engine library of the build ("libct827*.so" beside the test
// program) under each name a load may give it: the engine folder of the
// environment, the build's, the program's own. Kept loaded for the child's
// life.
void loadEngineLibraries() {
  std::error_code ec;
  const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return;
  std::set<std::string> folders = {bin.string()};
  if (const char* env = std::getenv("VRX_ENGINE_DIR"); env != nullptr && *env != '\0') folders.insert(env);
  if (vrTestEngineDir != nullptr) folders.insert(vrTestEngineDir());
  for (const auto& e : fs::directory_iterator(bin, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("libct827", 0) != 0 || name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
    for (const std::string& folder : folders) ::dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
}

}  // namespace

bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  loadEngineLibraries();
  return ::setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) == 0 && ::setgid(gid) == 0 &&
         ::setuid(uid) == 0;
}

}  // namespace vr::test
