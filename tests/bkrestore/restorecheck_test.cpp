// The restore's check before anything is changed and its removal, after a
// successful extraction, of listed files the archive did not hold.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "bkfixture.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

class RestoreCheckTest : public BkTest {
 protected:
  void SetUp() override {
    makeDataFolder();
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
};

TEST_F(RestoreCheckTest, OtherClientsAskAndNoLeavesEverythingAlone) {
  {
    Restore same(nullptr);
    same.start();
    EXPECT_TRUE(same.systemRestoreCheck());
    EXPECT_TRUE(ui_.boxes.empty());
  }
  // A client renamed since the backup.
  writeClients({{"Outside Client", "G:\\GL\\CL1\\"}, {"Renamed Client", "CL2"}});
  ui_.answerBox(IDNO);
  Restore r(nullptr);
  r.start();
  EXPECT_FALSE(r.systemRestoreCheck());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Warning");
  EXPECT_EQ(ui_.boxes[0].style, MB_YESNO | MB_ICONEXCLAMATION);
}

TEST_F(RestoreCheckTest, WithoutAHeaderTheRestoreIsRefused) {
  fs::remove("backup/VRBACK.arq");
  ui_.answerBox(IDOK);
  Restore r(nullptr);
  r.start();
  EXPECT_FALSE(r.systemRestoreCheck());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Backup missing program setup information (data was not restored).");
}

TEST_F(RestoreCheckTest, StaleFilesGoOnlyAfterASuccessfulExtractionAndOnlyInListedClientFolders) {
  // Made after the backup: not in the archive.
  writeAll("VRCONFIG.DAT", "stale configuration");
  writeAll("CL2/K5VERIF.DAT", "stale ledger file");
  writeAll(drive_.path() / "GL/CL1/K5VERIF.DAT", "outside, kept on No");

  // A damaged archive: nothing is deleted.
  const std::string good = readAll("backup/VRBACK.arq");
  {
    std::string bad = good;
    bad[bad.size() / 2] ^= 0x40;
    writeAll("backup/VRBACK.arq", bad);
    ui_.answerReport(IDIGNORE);
    ui_.answerBox(IDOK);
    Restore r(nullptr);
    r.start();
    EXPECT_FALSE(r.restore());
    EXPECT_TRUE(r.removed().empty());
    EXPECT_TRUE(fs::exists("VRCONFIG.DAT"));
    EXPECT_TRUE(fs::exists("CL2/K5VERIF.DAT"));
  }
  writeAll("backup/VRBACK.arq", good);
  {
    // An extraction that fails part-way (a folder where a file goes back,
    // made by someone else once every entry was checked): nothing is
    // deleted either.
    HeadlessView view;
    view.onType = [](const std::string& t) {
      if (t != "Restoring Data") return;
      fs::remove("VRFIRM.DAT");
      fs::create_directories("VRFIRM.DAT/in-the-way");
    };
    ui_.answerBox(IDNO);          // the outside client folder
    ui_.answerReport(IDIGNORE);   // the restore error
    ui_.answerReport(IDIGNORE);   // the firm file, a folder now, cannot be read again
    ui_.answerBox(IDOK);          // its message
    ui_.answerBox(IDOK);          // the outside files named
    Restore r(&view);
    r.start();
    EXPECT_FALSE(r.restore());
    EXPECT_TRUE(r.removed().empty());
    EXPECT_TRUE(fs::exists("VRCONFIG.DAT"));
    EXPECT_TRUE(fs::exists("CL2/K5VERIF.DAT"));
    // The engine's "cannot replace" event is reported as a locked file.
    ASSERT_GE(ui_.boxes.size(), 2u);
    EXPECT_EQ(ui_.boxes[ui_.boxes.size() - 2].text,
              "The data compression utility returned error code -35,0 (File Locked).  Restoration aborted."
              "\nFile 'VRFIRM.DAT' is locked and could not be updated.");
    fs::remove_all("VRFIRM.DAT");
  }
  ui_.answerBox(IDNO);  // the outside client folder
  ui_.answerBox(IDOK);  // its files named
  {
    Restore r(nullptr);
    r.start();
    ASSERT_TRUE(r.restore());
    EXPECT_FALSE(fs::exists("VRCONFIG.DAT"));
    EXPECT_FALSE(fs::exists("CL2/K5VERIF.DAT"));
    EXPECT_TRUE(fs::exists(drive_.path() / "GL/CL1/K5VERIF.DAT"));
    EXPECT_EQ(r.removed().size(), 2u);
  }
  // Now the list names only the outside client: CL2, which the archive's
  // header still names (and whose list the archive brings back), keeps its
  // files.
  writeAll("CL2/K5VERIF.DAT", "again");
  writeAll("CL2/K5RECUR.DAT", "kept: CL2 dropped from the list");
  writeClients({{"Outside Client", "G:\\GL\\CL1\\"}});
  ui_.answerBox(IDYES);
  Restore r(nullptr);
  r.start();
  ASSERT_TRUE(r.restore());
  EXPECT_TRUE(fs::exists("CL2/K5VERIF.DAT"));
  EXPECT_TRUE(fs::exists("CL2/K5RECUR.DAT"));
  // The outside folder was put back, so its stale file went.
  EXPECT_FALSE(fs::exists(drive_.path() / "GL/CL1/K5VERIF.DAT"));
}

// A shared data folder with the sticky bit, whose files another user owns
// (writable by all): the user's account may not replace them, as the
// restore does by a rename. The restore says so before anything changes,
// as a permission the account lacks, never as a locked file.
TEST_F(RestoreCheckTest, AFileTheAccountMayNotReplaceIsAPermissionNotALock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    ::chmod(e.path().c_str(), e.is_directory() ? 01777 : 0666);
  ::chmod(dir_.path().c_str(), 01777);
  for (const auto& e : fs::recursive_directory_iterator(drive_.path()))
    ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
  ::chmod(drive_.path().c_str(), 0777);
  ::chmod(config_->path().c_str(), 0777);
  const std::string before = readAll("VRFIRM.DAT");
  const int failed = runAsNobody([&] {
    ui_.answerBox(IDNO);  // the outside client folder
    ui_.answerBox(IDOK);  // the refusal
    Restore r(nullptr);
    r.start();
    if (r.restore()) return 1;
    std::string told;
    for (const MessageBoxRequest& b : ui_.boxes) told += b.text + "\n";
    for (const ErrorReportInfo& e : ui_.reports) told += e.message + "\n";
    if (told.find("ocked") != std::string::npos) return 2;
    if (told.find("no permission") == std::string::npos) return 3;
    return 0;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(readAll("VRFIRM.DAT"), before);
}

}  // namespace
}  // namespace vr::test
