/*
 * Checks how a data folder and its workstations get the name of their temporary folder, and how
 * the path is chosen from the environment. The name is a five-digit base-32 id, taken from the
 * second of the year and kept in the configuration file, followed by a three-digit machine number
 * kept in the workstation's registry. The file also holds the next free number. The naming tests
 * run on a fixed clock; the path tests set variables and read back the path or the report.
 */
#include "core/vrtemppath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/vrcfg.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrerrlog.h"
#include "data/datatest.h"
#include "data/vrcfgfile.h"
#include "platform/vrregistry.h"

namespace vr {
namespace {

// The program installs the file under its configuration file at start-up.
[[maybe_unused]] const bool kCfgFileOpener = (installCfgFileOpener(), true);

using test::DataFolderTest;

SystemTime makeTime(int year, int month, int day, int hour, int minute, int second) {
  SystemTime t;
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  return t;
}

// The local time the tests' clock gives.
SystemTime fixedNow;
// The time source is a plain function without context, so the time passes through fixedNow; a test
// changes the clock by assigning it, even between two calls.
void fixedClock(SystemTime* t) { *t = fixedNow; }

// A missing key and a key without the value give different marks, so a test can tell a deleted key
// from an empty one.
std::string registryMachineId(const std::string& id) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, ("Software\\VRX\\QETempDir\\" + id).c_str(), KEY_READ, &key) != ERROR_SUCCESS) {
    return "<no key>";
  }
  char buf[32] = {};
  uint32_t size = sizeof buf;
  uint32_t type = 0;
  long rc = RegQueryValueEx(key, "machineId", &type, reinterpret_cast<uint8_t*>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

TEST(EncodeBase32Test, WritesWidthDigitsMostSignificantFirst) {
  EXPECT_EQ(encodeBase32(0, 3), "000");
  // 32767 is 31*1024 + 31*32 + 31, three times the highest digit V and the largest number that
  // three digits hold.
  EXPECT_EQ(encodeBase32(32767, 3), "VVV");
  EXPECT_EQ(encodeBase32(31, 5), "0000V");
  // The last second of a leap year, 366*86400 - 1. Five digits reach 32^5 - 1 = 33554431, so the
  // seconds of a year fit.
  EXPECT_EQ(encodeBase32(31622399, 5), "U517V");
  EXPECT_EQ(encodeBase32(32768, 3), "000");  // higher bits dropped
  EXPECT_EQ(encodeBase32(10, 1), "A");
}

class TempNameTest : public DataFolderTest {
 protected:
  TempNameTest() {
    cfg_.create("vrcfg.dat", false);
    setVrCfg(&cfg_);
    fixedNow = makeTime(2026, 1, 1, 0, 0, 0);
    setLocalTimeSource(fixedClock);
  }
  // The body runs before cfg_ is destroyed, so the global pointer is withdrawn while the object
  // still exists. The clock and the id are global too and would otherwise reach the next test.
  ~TempNameTest() override {
    setVrCfg(nullptr);
    setLocalTimeSource(nullptr);
    setDataFolderId("");
  }
  // The short key gets its VR|QETEMPDIR prefix from the lock, so the read has to stay inside the
  // bracket. The start value -1 is one that no test expects.
  int32_t nextMachineId() {
    cfg_.lock("VR", "QETempDir");
    int32_t n = -1;
    cfg_.getInt("nextMachineId", &n);
    cfg_.unlock();
    return n;
  }

  VrCfg cfg_;
};

TEST_F(TempNameTest, DataFolderIdComesFromTheDayAndTime) {
  // The id counts seconds since the start of the year: 31 December 2024, 23:59:59 is 365*86400 +
  // 86399 = 31622399, or "U517V". 1 March 2025 has 31 + 28 = 59 full days before it. The year
  // itself does not enter, so the same moment of two years can give the same id.
  struct Case {
    SystemTime when;
    std::string id;
  } cases[] = {
      {makeTime(2025, 1, 1, 0, 0, 0), "00000"},
      {makeTime(2024, 12, 31, 23, 59, 59), "U517V"},  // day 365 of a leap year
      {makeTime(2025, 1, 1, 0, 0, 31), "0000V"},
      {makeTime(2025, 3, 1, 0, 0, 0), encodeBase32(59L * 86400, 5)},
  };
  for (const Case& c : cases) {
    fixedNow = c.when;
    // The bracket spans the generating and the reading back, because "dataDirId" without its
    // prefix is found under this lock alone.
    cfg_.lock("VR", "QETempDir");
    std::string id;
    EXPECT_EQ(QETempDirNameGenerator::generateDataDirIdStr(&id), 1);
    EXPECT_EQ(id, c.id);
    std::string stored;
    EXPECT_TRUE(cfg_.get("dataDirId", &stored));
    EXPECT_EQ(stored, c.id);
    cfg_.unlock();
  }
}

TEST_F(TempNameTest, EachWorkstationOfANewDataFolderTakesTheNextNumber) {
  fixedNow = makeTime(2026, 1, 11, 1, 2, 3);
  // 11 January has 10 full days before it, and 01:02:03 adds 3723 seconds: 867723 in all.
  const std::string id = encodeBase32(10 * 86400 + 3600 + 120 + 3, 5);
  std::string name;
  EXPECT_EQ(QETempDirNameGenerator::initialize(&name), 1);
  EXPECT_EQ(name, id + "000");
  EXPECT_EQ(nextMachineId(), 1);
  EXPECT_EQ(registryMachineId(id), "000");

  // The same workstation again: nothing new.
  EXPECT_EQ(QETempDirNameGenerator::initialize(&name), 1);
  EXPECT_EQ(name, id + "000");
  EXPECT_EQ(nextMachineId(), 1);
  EXPECT_EQ(QETempDirNameGenerator::getDataDirIdStr(), id);

  // A second workstation (its own registry) shares the data folder.
  {
    // Stands in for the registry until the scope ends. It holds no machineId for this data folder,
    // so a number is taken from the shared file: 001, and the counter moves on to 2.
    test::TempRegistry other;
    EXPECT_EQ(QETempDirNameGenerator::initialize(&name), 1);
    EXPECT_EQ(name, id + "001");
    EXPECT_EQ(nextMachineId(), 2);
  }
}

// A data folder without an id gets one at the first start, and the error
// reports of that same process are keyed by it (and so reach the log).
TEST_F(TempNameTest, ANewIdIsTheProcesssDataFolderIdAtOnce) {
  ASSERT_EQ(dataFolderId(), "");
  std::string name;
  QETempDirNameGenerator::initialize(&name);
  ASSERT_EQ(name.size(), 8u);
  EXPECT_EQ(dataFolderId(), name.substr(0, 5));
  EXPECT_EQ(errorSlotKeyPath(), "Software\\VRX\\QETempDir\\" + name.substr(0, 5) + "\\Errors");
}

TEST_F(TempNameTest, DamagedMachineIdIsMadeAgainWithTheNextNumber) {
  std::string name;
  QETempDirNameGenerator::initialize(&name);
  const std::string id = name.substr(0, 5);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, ("Software\\VRX\\QETempDir\\" + id).c_str(), KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // Five characters where a machine number has three; the size 6 includes the ending zero. The
  // first start already raised the counter to 1, so the replacement is 001 and 000 is not given
  // out again.
  RegSetValueEx(key, "machineId", REG_SZ, reinterpret_cast<const uint8_t*>("12345"), 6);
  RegCloseKey(key);
  QETempDirNameGenerator::initialize(&name);
  EXPECT_EQ(name, id + "001");
  EXPECT_EQ(registryMachineId(id), "001");
}

TEST_F(TempNameTest, CounterOutOfRangeResetsIdAndCounter) {
  cfg_.lock("VR", "QETempDir");
  cfg_.set("dataDirId", std::string("OLDID"));
  // One more than "VVV" (32767). Encoded in three digits it would wrap to "000", the number of the
  // first workstation, so a fresh id is made and counting restarts at 0.
  cfg_.setInt("nextMachineId", 32768);
  cfg_.unlock();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\VRX\\QETempDir\\OLDID", KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // Four characters are no machine number, so the start has to ask the file for a new one and
  // meets the counter that is out of range.
  RegSetValueEx(key, "machineId", REG_SZ, reinterpret_cast<const uint8_t*>("bad!"), 5);
  RegCloseKey(key);
  fixedNow = makeTime(2026, 1, 1, 0, 1, 0);
  std::string name;
  QETempDirNameGenerator::initialize(&name);
  EXPECT_EQ(name, "0001S000");  // 60 seconds = "0001S", machine 0
  EXPECT_EQ(nextMachineId(), 1);
  // The workstation's key under the replaced id is removed as well.
  EXPECT_EQ(registryMachineId("OLDID"), "<no key>");
}

TEST_F(TempNameTest, WrongLengthIdCountsAsMissing) {
  cfg_.lock("VR", "QETempDir");
  cfg_.set("dataDirId", std::string("AB"));
  cfg_.unlock();
  std::string name;
  QETempDirNameGenerator::initialize(&name);
  // The two-character id is replaced by one from the fixture's clock, midnight of 1 January, which
  // is second 0; no counter is stored yet, so the machine number is 0 too.
  EXPECT_EQ(name, "00000000");
}

using TempNameNoCfgTest = DataFolderTest;

TEST_F(TempNameNoCfgTest, WithoutConfigurationFileTheNameIsVRXTemp) {
  setVrCfg(nullptr);
  std::string name;
  EXPECT_EQ(QETempDirNameGenerator::initialize(&name), 1);
  EXPECT_EQ(name, "VRXTemp");
  // The id is the first five characters of the name, even when the name is the fixed one and holds
  // no id.
  EXPECT_EQ(QETempDirNameGenerator::getDataDirIdStr(), "VRXTe");
}

// Sets (or unsets) the temporary-folder variables for a test and restores
// them afterwards.
class TempEnv {
 public:
  TempEnv() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // An unset variable is kept as nullopt, apart from one set to empty text, so that the
      // destructor can unset it again. The text is copied before unsetenv, which may invalidate
      // the pointer from getenv.
      saved_.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  ~TempEnv() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }

 private:
  // Environment names are case-sensitive here, so the spellings are separate variables and one
  // left set could decide a test's result. saved_ follows this order, and the destructor pairs the
  // two by index.
  static constexpr const char* kNames[] = {"tmp", "TMP", "temp", "TEMP", "vrxTemp", "VRXTEMP", "vrxtemp", "Tmp", "Temp"};
  std::vector<std::optional<std::string>> saved_;
};

using TempPathTest = DataFolderTest;

TEST_F(TempPathTest, LastAccessibleFolderWinsAndGetsABackslash) {
  TempEnv env;
  std::filesystem::create_directory("tmpdir");
  const std::string good = (dir_.path() / "tmpdir").string();
  setenv("TMP", good.c_str(), 1);
  // Names a folder that does not exist: it is passed over without a report, and the one from TMP
  // stays.
  setenv("temp", (dir_.path() / "missing").string().c_str(), 1);
  setTempPath();
  EXPECT_EQ(tempPath(), good + "\\");
  EXPECT_EQ(tempFolderName(), "VRXTemp");
  EXPECT_TRUE(ui_.reports.empty());

  std::filesystem::create_directory("other");
  // TMP still names a usable folder, so this shows that VRXTEMP takes precedence over it.
  setenv("VRXTEMP", (dir_.path() / "other").string().c_str(), 1);
  setTempPath();
  EXPECT_EQ(tempPath(), (dir_.path() / "other").string() + "\\");
}

TEST_F(TempPathTest, DotDotOrNoUsableFolderIsReported) {
  TempEnv env;
  std::filesystem::create_directory("tmpdir");
  // The folder exists and can be reached this way, so the ".." in its spelling is what gets it
  // refused.
  const std::string dotted = (dir_.path() / "tmpdir" / ".." / "tmpdir").string();
  setenv("tmp", dotted.c_str(), 1);
  // The answer is queued before the call that reports; Ignore lets setTempPath return so that the
  // test can go on.
  ui_.answerReport(IDIGNORE);
  setTempPath();
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber.substr(0, 7), "1180-0-");
  // The message uses capitals although the variable set was "tmp", and it lists an unset TEMP as
  // empty. VRXTEMP appears just when it is set, as the second half shows.
  EXPECT_NE(ui_.reports[0].message.find("TMP=\"" + dotted + "\"\r\nTEMP=\"\""), std::string::npos);
  EXPECT_EQ(ui_.reports[0].message.find("VRXTEMP"), std::string::npos);

  unsetenv("tmp");
  setenv("vrxtemp", "/no/such/folder", 1);
  ui_.answerReport(IDIGNORE);
  setTempPath();
  ASSERT_EQ(ui_.reports.size(), 2u);
  EXPECT_NE(ui_.reports[1].message.find("VRXTEMP=\"/no/such/folder\""), std::string::npos);
  EXPECT_EQ(tempPath(), "");
  unsetenv("vrxtemp");
}

// The root folder is never a temporary path, however it is spelled; a folder
// gets one trailing separator.
TEST_F(TempPathTest, RootAndCurrentFolderAreRefused) {
  // Slash and backslash both count as separators: "/tmp" gains a backslash, while "/tmp/" keeps
  // its slash and gets no second one. "C:" stays without one, and a path with ".." is refused.
  struct Case {
    const char* folder;
    const char* path;  // empty: refused
  } cases[] = {
      {"/", ""},          {"\\", ""},           {"//", ""},          {"/\\", ""},
      {".", ""},          {"./", ""},           {".\\", ""},         {"/tmp/../x", ""},
      {"", ""},           {"/tmp", "/tmp\\"},   {"/tmp/", "/tmp/"},  {"C:", "C:"},
      {"C:\\", "C:\\"},   {"/var/tmp\\", "/var/tmp\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(qualifyTempPath(c.folder), c.path) << "\"" << c.folder << "\"";

  TempEnv env;
  // The same refusal through the environment: with "/" as the sole candidate, the path stays empty
  // and the report quotes the value.
  setenv("TMP", "/", 1);
  ui_.answerReport(IDIGNORE);
  setTempPath();
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber.substr(0, 7), "1180-0-");
  EXPECT_NE(ui_.reports[0].message.find("TMP=\"/\""), std::string::npos);
  EXPECT_EQ(tempPath(), "");
}

}  // namespace
}  // namespace vr
