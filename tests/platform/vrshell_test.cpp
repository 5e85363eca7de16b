/*
 * Checks which Linux folder stands for each Windows shell folder id, driven wholly by environment
 * variables. Each test changes them through an EnvGuard, whose destructor restores the old values
 * even when an ASSERT leaves the test early.
 */
#include "platform/vrshell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vr {
namespace {

// Sets or clears environment variables for one test and puts them back.
class EnvGuard {
 public:
  // A null value removes the variable. Only the first change of a name saves its old value; a
  // later one would otherwise save the test's own setting as the original.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // Copied into a string because the pointer from getenv may not outlive the setenv below.
      // nullopt records that the variable was not set, which differs from set but empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ShellFolderTest, RoamingAppDataFollowsXdgConfigHome) {
  EnvGuard env;
  env.set("HOME", "/home/tester");
  std::string f;
  // The closing slash is dropped from the result.
  env.set("XDG_CONFIG_HOME", "/cfg/here/");
  ASSERT_TRUE(getShellFolder(CSIDL_APPDATA, &f));
  EXPECT_EQ(f, "/cfg/here");
  env.set("XDG_CONFIG_HOME", nullptr);
  ASSERT_TRUE(getShellFolder(CSIDL_APPDATA, &f));
  EXPECT_EQ(f, "/home/tester/.config");
  // The XDG rules accept only absolute paths, so a relative one counts as not set and the default
  // under HOME applies.
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  ASSERT_TRUE(getShellFolder(CSIDL_APPDATA, &f));
  EXPECT_EQ(f, "/home/tester/.config");
  env.set("XDG_DATA_HOME", nullptr);
  ASSERT_TRUE(getShellFolder(CSIDL_LOCAL_APPDATA, &f));
  EXPECT_EQ(f, "/home/tester/.local/share");
}

TEST(ShellFolderTest, CommonAndWindowsFolders) {
  EnvGuard env;
  std::string f = "untouched";
  env.set("VRX_WINDOWS_DIR", nullptr);
  // There is no default for this folder: without the variable the call fails and leaves the output
  // alone.
  EXPECT_FALSE(getShellFolder(CSIDL_WINDOWS, &f));
  EXPECT_EQ(f, "untouched");
  env.set("VRX_WINDOWS_DIR", "/opt/win");
  ASSERT_TRUE(getShellFolder(CSIDL_WINDOWS, &f));
  EXPECT_EQ(f, "/opt/win");
  env.set("VRX_COMMON_APPDATA", nullptr);
  // The variable is a colon-separated list in order of preference, and the first entry is taken.
  env.set("XDG_CONFIG_DIRS", "/etc/one:/etc/two");
  ASSERT_TRUE(getShellFolder(CSIDL_COMMON_APPDATA, &f));
  EXPECT_EQ(f, "/etc/one");
  env.set("XDG_CONFIG_DIRS", nullptr);
  ASSERT_TRUE(getShellFolder(CSIDL_COMMON_APPDATA, &f));
  EXPECT_EQ(f, "/etc/xdg");
  EXPECT_FALSE(getShellFolder(0x7777, &f));
}

}  // namespace
}  // namespace vr
