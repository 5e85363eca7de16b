// Error texts and the refusal of names the program cannot hold whole.
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "bkfixture.h"

namespace vr::test {
namespace {

TEST(BackupTextsTest, EngineCodesHaveTheirTextsAndTheNameRefusalItsOwn) {
  const std::pair<int, const char*> cases[] = {
      {-1, "general-purpose error return code"},
      {-2, "Unknown Error"},
      {-7, "CRC-32 error"},
      {-13, "file write error"},
      {-30, "operation canceled by user"},
      {-33, "not enough space on disk to complete operation"},
      {-35, "File Locked"},
      {-36, "file is a link, never read through"},
      {-37, "Unknown Error"},
      {0, "Unknown Error"},
      {5, "Unknown Error"},
      {0x10000 - 7, "CRC-32 error"},  // compared as a 16-bit value
  };
  // The cast narrows before the lookup, so 0x10000 - 7 = 65529 arrives as -7 and must give the
  // CRC-32 text.
  for (const auto& [code, text] : cases)
    EXPECT_EQ(BackupRestore::getErrMsg(static_cast<int16_t>(code)), text) << code;
  // The same code yields two texts: the second argument selects between them.
  EXPECT_EQ(BackupRestore::getErrMsg(kArqBadName, kLocBackupFolder), "path 'backup' could not be created");
  EXPECT_EQ(BackupRestore::getErrMsg(kArqBadName, kLocProcess),
            "file name refused (outside the destination folder or too long)");
}

TEST(BackupTextsTest, LastBackupDateUsesTheTwelveHourClock) {
  const char* tz = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned; afterwards tz
  // serves only as a null test.
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // Expected texts are UTC clock times. 1767261599 is 09:59:59, so the last row also shows that
  // seconds are dropped, not rounded, and the hour has no leading zero.
  const std::pair<int64_t, const char*> cases[] = {
      {1767225900, "01/01/2026   12:05 AM"},  // 00:05
      {1767268800, "01/01/2026   12:00 PM"},  // noon
      {1767311940, "01/01/2026   11:59 PM"},
      {1767261599, "01/01/2026   9:59 AM"},
  };
  for (const auto& [when, text] : cases) EXPECT_EQ(formatBackupDate(when), text) << when;
  // A TZ that was absent is removed again, since an empty TZ does not mean the same as an unset
  // one.
  if (tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();

  HeadlessView view;
  BackupRestore::updateBKInfoGroupBox(&view, nullptr);
  EXPECT_EQ(view.lastBackup, (std::vector<std::string>{"Backup file has not been created yet.", "", "All Systems"}));
  ARQMetaData h;
  h.creator = "VRCONV15";
  BackupRestore::updateBKInfoGroupBox(&view, &h);
  EXPECT_EQ(view.lastBackup[1], "VRCONV15");
  // Both sides are formatted under the restored zone, so this holds in whatever zone the test
  // runs.
  EXPECT_EQ(view.lastBackup[0], formatBackupDate(h.created));
}

// Gives the test a public way into addFileName, with its first argument fixed to false.
class NameProbe : public Backup {
 public:
  NameProbe() : Backup(nullptr) {}
  int16_t add(const std::string& name) { return addFileName(false, name); }
};

TEST_F(BkTest, ANameLongerThanTheProgramCanHoldIsRefusedNotCut) {
  // 259 characters pass to the engine; 260 are refused before it.
  const std::string ok = "G:\\" + std::string(252, 'A') + ".DAT";
  // 3 characters of "G:\", 253 letters and 4 of ".DAT" make 260, one more than the accepted name.
  const std::string tooLong = "G:\\" + std::string(253, 'A') + ".DAT";
  ASSERT_EQ(ok.size(), 259u);
  ASSERT_EQ(tooLong.size(), 260u);
  std::filesystem::create_directories("backup");
  ASSERT_EQ(arqInit(), 0);
  ASSERT_GE(arqOpenArchive("backup\\probe.arq", kArqStoreNames), 0);
  NameProbe probe;
  EXPECT_EQ(probe.add(ok), 0);
  EXPECT_EQ(probe.add(tooLong), kArqBadName);
  // An empty name has its own code, distinct from the length refusal.
  EXPECT_EQ(probe.add(""), kArqNoFile);
  arqCloseArchive();
  arqExit();
}

}  // namespace
}  // namespace vr::test
