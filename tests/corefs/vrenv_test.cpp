/*
 * Tests the INI profile calls, the application-data folder, option words, date and product texts,
 * the background-work gate and what the machine says about itself. The fixture points the folder
 * variables into the test's own folder, so a value written through the API can be checked as raw
 * bytes on disk, and a file put on disk can be read back through the API. Clock source, working
 * date, lock registry and lock probe are process-wide, so the tests that change them also set them
 * back before they end. Code that installs lasting hooks runs in a child process instead.
 */
#include "core/vrenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corefs_fixture.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

// INI tests: the roaming application-data folder, the Windows folder and the
// all-users folder all live in the test's folder.
class EnvTest : public test::CoreFsTest {
 protected:
  // The base set-up runs first, and the variables are then set on top of it. wvrxOpt is removed so
  // that option words from the developer's own environment cannot reach a test.
  void SetUp() override {
    CoreFsTest::SetUp();
    env_.set("XDG_CONFIG_HOME", dir_.str() + "/roaming");
    env_.set("VRX_WINDOWS_DIR", dir_.str() + "/windows");
    env_.set("VRX_COMMON_APPDATA", dir_.str() + "/common");
    env_.set("wvrxOpt", std::nullopt);
  }
  // The result is built from the returned count and not up to the first NUL, so the NUL-separated
  // lists come back whole. The '#' filling makes a count that runs past the written text show up
  // in the comparison.
  std::string get(const char* section, const char* key, const char* def = "",
                  const char* file = "VRX.INI", int size = 256) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
    const int n = vrGetProfile(section, key, def, buf.data(), size, file);
    return std::string(buf.data(), static_cast<size_t>(n));
  }
  fs::path userIni() const { return at("roaming/Ardox/VRX.INI"); }
};

TEST_F(EnvTest, ProfileWritesAndReadsInThePerUserFolder) {
  ASSERT_EQ(vrWriteProfile("Settings", "DataPath", "F:\\DATA", "VRX.INI"), 1);
  ASSERT_EQ(vrWriteProfile("Settings", "Mode", "2", "VRX.INI"), 1);
  ASSERT_EQ(vrWriteProfile("Other", "x", "y", "VRX.INI"), 1);
  // Comparing raw bytes fixes the layout: CR LF line ends, keys in the order written and a blank
  // line between sections.
  EXPECT_EQ(slurp(userIni()), "[Settings]\r\nDataPath=F:\\DATA\r\nMode=2\r\n\r\n[Other]\r\nx=y\r\n");
  struct stat st;
  ASSERT_EQ(::stat(at("roaming/Ardox").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the per-user folder is the user's own

  EXPECT_EQ(get("settings", "DATAPATH"), "F:\\DATA");
  // Trailing blanks are cut from the default text as well.
  EXPECT_EQ(get("Settings", "absent", "fallback  "), "fallback");
  EXPECT_EQ(get("Nowhere", "x", "d"), "d");
  EXPECT_EQ(get("Settings", "DataPath", "", "VRX.INI", 4), "F:\\");  // size - 1 characters
  // A null buffer gives 0 whatever size is claimed, and so does a null file name.
  EXPECT_EQ(vrGetProfile("Settings", "Mode", "", nullptr, 10, "VRX.INI"), 0);
  EXPECT_EQ(vrGetProfile("Settings", "Mode", "", nullptr, 10, nullptr), 0);

  ASSERT_EQ(vrWriteProfile("SETTINGS", "mode", "3", "VRX.INI"), 1);  // replaces in place
  EXPECT_EQ(get("Settings", "Mode"), "3");
  EXPECT_EQ(vrWriteProfile(nullptr, "k", "v", "VRX.INI"), 0);
}

TEST_F(EnvTest, ProfileListsDeletesAndUnquotes) {
  put(userIni(), "; comment\r\n[A]\r\nk1 = \"quoted value\" \r\nk2=plain\r\n[B]\r\nz=1\r\n");
  // A null key lists the keys of the section, with a NUL after each. The expected strings carry
  // their length (k1, NUL, k2, NUL is 6) because a plain literal would end at the first NUL.
  const std::string keys = get("a", nullptr);
  EXPECT_EQ(keys, std::string("k1\0k2\0", 6));
  EXPECT_EQ(get(nullptr, nullptr), std::string("A\0B\0", 4));
  EXPECT_EQ(get("A", "K1"), "quoted value");
  // A null value deletes one key, and a null key deletes the whole section. The comment line and
  // the odd spacing of k1 must survive both rewrites byte for byte.
  ASSERT_EQ(vrWriteProfile("A", "k2", nullptr, "VRX.INI"), 1);
  ASSERT_EQ(vrWriteProfile("B", nullptr, nullptr, "VRX.INI"), 1);
  EXPECT_EQ(slurp(userIni()), "; comment\r\n[A]\r\nk1 = \"quoted value\" \r\n");
}

TEST_F(EnvTest, OnlyTheExactNameIsRedirected) {
  // The two names differ in letter case alone: "VRX.INI" goes to the per-user folder, while
  // "vrx.ini" is looked up in the Windows folder.
  put(at("windows/vrx.ini"), "[S]\r\nk=windows\r\n");
  put(userIni(), "[S]\r\nk=user\r\n");
  EXPECT_EQ(get("S", "k", "", "vrx.ini"), "windows");
  EXPECT_EQ(get("S", "k", "", "VRX.INI"), "user");
  put(at("elsewhere/app.ini"), "[S]\r\nk=path\r\n");
  EXPECT_EQ(get("S", "k", "", "elsewhere\\APP.INI"), "path");
}

TEST_F(EnvTest, OldIniIsCopiedInOnceAndNeverOverwritten) {
  // With both older files present, the one in the Windows folder is copied and the all-users one
  // is passed over.
  put(at("windows/VRX.INI"), "[Old]\r\nv=1\r\n");
  put(at("common/Ardox/VRX.INI"), "[Common]\r\nv=2\r\n");
  std::string folder;
  ASSERT_TRUE(getVrxAppDataPath(&folder));
  EXPECT_EQ(folder, dir_.str() + "/roaming/Ardox");
  EXPECT_EQ(slurp(userIni()), "[Old]\r\nv=1\r\n");
  // A changed source after the first copy must not replace the user's file, which may hold
  // settings of its own by then.
  put(at("windows/VRX.INI"), "[Newer]\r\nv=3\r\n");
  ASSERT_TRUE(getVrxAppDataPath(&folder));
  EXPECT_EQ(slurp(userIni()), "[Old]\r\nv=1\r\n");
  EXPECT_FALSE(getVrxAppDataPath(nullptr));
}

TEST_F(EnvTest, AllUsersCopyIsTheFallback) {
  put(at("common/Ardox/VRX.INI"), "[Common]\r\nv=2\r\n");
  EXPECT_EQ(get("Common", "v"), "2");
}

TEST_F(EnvTest, RoamingFolderDefaultsToTheHomeConfigFolder) {
  // Without XDG_CONFIG_HOME the path is built from HOME. Nothing has made the home folder here, so
  // the call has to create all levels itself.
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("HOME", dir_.str() + "/home");
  std::string folder;
  ASSERT_TRUE(getVrxAppDataPath(&folder));
  EXPECT_EQ(folder, dir_.str() + "/home/.config/Ardox");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(EnvTest, OptionWordsAreSubstringsUpToTheNextBlank) {
  env_.set("wvrxOpt", std::string("abc NODELCLNTPROMPTX def"));
  // The search ignores case, and the answer is the text from the match to the next blank. Asking
  // for noDelClntPrompt therefore returns the longer word with its final X, in the variable's own
  // spelling.
  EXPECT_EQ(getWVrxOptVar("noDelClntPrompt", false), "NODELCLNTPROMPTX");
  EXPECT_EQ(getWVrxOptVar("def", false), "def");
  EXPECT_EQ(getWVrxOptVar("xyz", false), "");
  // An empty word counts as not found, although an empty string is a substring of any text.
  EXPECT_EQ(getWVrxOptVar("", false), "");
  EXPECT_EQ(getWVrxOptVar("abc", true), "");
  EXPECT_TRUE(wvrxOptVarExists("nodelclntprompt", false));
  EXPECT_FALSE(wvrxOptVarExists("noDelClntPrompt", true));
  env_.set("wvrxOpt", std::string("   "));
  EXPECT_FALSE(wvrxOptVarExists("a", false));
}

// Kept at namespace level because the clock source is a plain function and can carry no state of
// its own.
SystemTime fakeNow;
void fakeClock(SystemTime* t) { *t = fakeNow; }

TEST_F(EnvTest, DateAndTimeTexts) {
  setLocalTimeSource(&fakeClock);
  // The hours sit on the edges of the 12-hour clock: 0 becomes 12 AM, 12 stays 12 PM and 13
  // becomes 01 PM.
  struct Case {
    uint16_t hour, minute;
    const char* text;
  } cases[] = {{0, 5, "12:05 AM"}, {11, 59, "11:59 AM"}, {12, 0, "12:00 PM"}, {13, 7, "01:07 PM"},
               {23, 30, "11:30 PM"}};
  // The order is year, month, weekday, day, as in the Windows SYSTEMTIME. So 3, 4, 5 means
  // Thursday, March 5, and a swapped weekday and day would print 03/04.
  fakeNow = SystemTime{2009, 3, 4, 5, 0, 0, 0, 0};
  for (const Case& c : cases) {
    fakeNow.wHour = c.hour;
    fakeNow.wMinute = c.minute;
    std::string date, time;
    getCurrSystemDateTime(&date, &time, false);
    EXPECT_EQ(time, c.text);
    EXPECT_EQ(date, "03/05/09");
  }
  std::string date;
  // The time output may be null when the date alone is wanted. The last argument picks a
  // four-digit year.
  getCurrSystemDateTime(&date, nullptr, true);
  EXPECT_EQ(date, "03/05/2009");

  setWorkingDate(true, 2015, 6, 2, 30);
  SystemTime t;
  VRGetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2015);
  EXPECT_EQ(t.wDay, 30);
  EXPECT_EQ(t.wHour, 23);  // the time of day stays
  setWorkingDate(false, 0, 0, 0, 0);
  VRGetLocalTime(nullptr);
  // A null source brings back the system clock, so the check on the year depends on the machine's
  // date being sensible.
  setLocalTimeSource(nullptr);
  VRGetLocalTime(&t);
  EXPECT_GE(t.wYear, 2024);
}

TEST_F(EnvTest, ProductTables) {
  // The tables do not share their gaps: product 20 has a code and a short name but no name.
  EXPECT_STREQ(getProductName(20), "Unknown");
  EXPECT_STREQ(getProductCode(20), "CV");
  EXPECT_STREQ(getProductShortName(20), "Conversion");
  EXPECT_STREQ(getProductShortName(4), "KLD");
  EXPECT_STREQ(getProductShortName(5), "FDX");
  EXPECT_STREQ(getProductShortName(6), "PVX");
  EXPECT_STREQ(getProductShortName(22), "Unknown");
  for (int id : {8, 12, 14, 19, 24, -1, 100}) {
    EXPECT_STREQ(getProductName(id), "Unknown") << id;
    EXPECT_STREQ(getProductCode(id), "Unknown") << id;
    EXPECT_STREQ(getProductShortName(id), "Unknown") << id;
  }
  appState().currentProductId = 20;
  EXPECT_EQ(getCurrentProductId(), 20);
  EXPECT_STREQ(getCurrentProductCode(), "CV");
  EXPECT_STREQ(getCurrentProductName(), "Unknown");
  EXPECT_FALSE(diagnosticsEnabled());
}

// The program's start-up gives the error handler the product tables: its
// reports and log records name the running product by its short name.
// (A child process: the start-up also installs the exception filter.)
TEST_F(EnvTest, StartUpInstallsTheProductNameHooks) {
  // The threadsafe style starts the test binary afresh for the child, so before=0 does not depend
  // on what earlier tests installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool before = errorHandlerHooks().productShortName != nullptr;
        startCoreRuntime();
        std::fprintf(stderr, "before=%d code=%d name=%d short=%s\n", before,
                     errorHandlerHooks().productCode == &getProductCode,
                     errorHandlerHooks().productShortName == &getProductShortName,
                     productShortNameOf(5).c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "before=0 code=1 name=1 short=FDX");
}

bool waiting = false;
bool lockWait() { return waiting; }

TEST_F(EnvTest, BackgroundWorkWaitsForQuietMoments) {
  // The registry is process-wide, so the test starts from an empty one. Below, one obstacle at a
  // time is raised and cleared, which ties a refusal to its cause.
  lockRegistry() = LockRegistry();
  EXPECT_TRUE(doAsyncProcess());
  appState().dataFolderPath = dir_.str();  // the working folder, without separator
  EXPECT_TRUE(doAsyncProcess());
  appState().dataFolderPath = dir_.str() + "/elsewhere";
  EXPECT_FALSE(doAsyncProcess());
  appState().dataFolderPath.clear();
  lockRegistry().globalLockCount = 1;
  EXPECT_FALSE(doAsyncProcess());
  lockRegistry().globalLockCount = 0;
  setLockWaitProbe(&lockWait);
  waiting = true;
  EXPECT_FALSE(doAsyncProcess());
  waiting = false;
  EXPECT_TRUE(doAsyncProcess());
  setLockWaitProbe(nullptr);
  errorHandlerActive = 1;
  EXPECT_FALSE(doAsyncProcess());
  errorHandlerActive = 0;
}

TEST_F(EnvTest, MachineAnswersAsLinux) {
  std::string name;
  EXPECT_EQ(GetOSVersion(&name), 0);
  EXPECT_EQ(name.rfind("Linux ", 0), 0u) << name;
  EXPECT_EQ(GetOSVersion(nullptr), 0);
  EXPECT_EQ(runningElevated(), ::geteuid() == 0);
  EXPECT_FALSE(isUACEnabled());
  const std::string computer = vrGetComputerName();
  ASSERT_GE(computer.size(), 3u);
  EXPECT_EQ(computer.substr(0, 2), "\\\\");
  // The upper limit is the two leading backslashes plus 15 characters, the length of a NetBIOS
  // name.
  EXPECT_LE(computer.size(), 17u);
  EXPECT_EQ(computer.find('.'), std::string::npos);
}

TEST_F(EnvTest, UnusableFolderPromptsOnceAndIsNotOpenedToOthers) {
  // Root ignores permission bits, so the steps run without its rights. The returned number tells
  // which step failed, and 0 means that all held.
  const int failed = asUnprivileged([this] {
    fs::create_directories(at("roaming/Ardox"));
    ::chmod(at("roaming/Ardox").c_str(), 0500);
    ui_.answerBox(IDOK);
    std::string folder;
    if (!getVrxAppDataPath(&folder)) return 1;
    if (ui_.boxes.size() != 1) return 2;
    if (ui_.boxes[0].kind != 2 || ui_.boxes[0].caption != "Permissions Change Required") return 3;
    if (ui_.boxes[0].text !=
        "The Ardox application data folder needs to be updated.\n"
        "This process will require administrative user rights.")
      return 4;
    struct stat st;
    // Agreeing to the prompt gives the owner's write permission back, 0500 to 0700, and gives
    // group and others nothing.
    if (::stat(at("roaming/Ardox").c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) return 5;
    // Shown once per process.
    ::chmod(at("roaming/Ardox").c_str(), 0500);
    if (!getVrxAppDataPath(&folder) || ui_.boxes.size() != 1) return 6;
    return 0;
  });
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace vr
