// Install mode of the program itself: the built vrconv15 run in a data
// folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "convcleanup_fixture.h"
#include "support/childwait.h"
#include "support/testpaths.h"

namespace vr::test {
namespace {

class InstallModeTest : public ConvFolderTest {
 protected:
  // Runs the program in the data folder with args; its exit code.
  int run(const std::vector<std::string>& args, int timeoutMs = kChildWaitMs) {
    const std::string exe = std::string(vrTestEngineDir()) + "/vrconv15";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(exe.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ChildGuard child(pid);
    return child.wait(timeoutMs);
  }

  void installedFolder() {
    program("vrconv15.exe", 15, "own");
    put("vrconv15.chm", "help");
    program("GLNEW.EXE", 15, "new gl");
    program("GLMAIN.EXE", 14, "old gl");
    put("data.dat", "data");
  }
};

TEST_F(InstallModeTest, ReplacesTheProgramFilesAndMovesItsOwnAsideWithoutTouchingTheData) {
  installedFolder();
  ASSERT_EQ(run({"-hwnd", "1234"}), 0);
  EXPECT_NE(slurp("GLMAIN.EXE").find("new gl"), std::string::npos);
  EXPECT_NE(slurp("VRV15OLD/GLMAIN.EXE").find("old gl"), std::string::npos);
  EXPECT_NE(slurp("VRV15OLD/vrconv15.exe").find("own"), std::string::npos);
  EXPECT_EQ(slurp("VRV15OLD/vrconv15.chm"), "help");
  EXPECT_FALSE(has("vrconv15.exe"));
  EXPECT_FALSE(has("GLNEW.EXE"));
  EXPECT_FALSE(has("VRV14OLD"));
  // No database, no configuration file, no log: the folder holds what it
  // held, with the program files swapped.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GLMAIN.EXE", "VRV15OLD", "data.dat"}));
  EXPECT_EQ(slurp("data.dat"), "data");
}

TEST_F(InstallModeTest, OnlyTheExactLowerCaseSwitchWithItsBlankSelectsInstallMode) {
  installedFolder();
  // These open the wizard, which waits for the user (the guard ends it
  // after a few seconds; install mode ends well within them); none of them
  // may replace or move a program file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-HWND", "1234"}, std::vector<std::string>{"-hwnd1234"},
        std::vector<std::string>{"-Hwnd", "1234"}}) {
    SCOPED_TRACE(args[0]);
    run(args, 8000);
    EXPECT_TRUE(has("GLNEW.EXE"));
    EXPECT_TRUE(has("vrconv15.exe"));
    EXPECT_TRUE(has("vrconv15.chm"));
    EXPECT_FALSE(has("VRV15OLD"));
  }
}

}  // namespace
}  // namespace vr::test
