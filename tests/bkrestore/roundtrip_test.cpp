// A data folder backed up, damaged and restored.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "bkfixture.h"
#include "core/vrenv.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;


class RoundTripTest : public BkTest {
 protected:
  // Backs the folder up and damages it; returns the snapshots taken before.
  void backUpAndDamage(Snapshot* data, Snapshot* drive) {
    makeDataFolder();
    *data = snapshot(dir_.path());
    *drive = snapshot(drive_.path());
    {
      HeadlessView view;
      Backup b(&view);
      b.start();
      ASSERT_TRUE(b.backup(false)) << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
      // The header member came first, every listed file after it.
      const auto names = b.listedNames();
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "ARQ.TMP");
      EXPECT_NE(std::find(names.begin(), names.end(), "G:\\GL\\CL1\\K5MSTR.DAT"), names.end());
      EXPECT_NE(std::find(names.begin(), names.end(), "CL2\\K5MSTR.DAT"), names.end());
      EXPECT_EQ(std::find(names.begin(), names.end(), ".hidden.dat"), names.end());
      EXPECT_EQ(std::find(names.begin(), names.end(), "notlisted.txt"), names.end());
      // Both bars reached 100, products ticked, the integrity label shown.
      EXPECT_EQ(view.current.back(), 100);
      EXPECT_EQ(view.total.back(), 100);
      EXPECT_TRUE(view.backupTicks.count(0) && view.backupTicks.count(4) && view.backupTicks.count(6));
      EXPECT_NE(std::find(view.labels.begin(), view.labels.end(), "Checking Backup Integrity"), view.labels.end());
      EXPECT_TRUE(std::any_of(view.labels.begin(), view.labels.end(),
                              [](const std::string& l) { return l.find(" - ") != std::string::npos; }));
      ASSERT_NE(b.existingHeader(), nullptr);
      EXPECT_EQ(b.existingHeader()->clientFolders[0], "G:\\GL\\CL1\\");
      EXPECT_EQ(b.existingHeader()->clientFolders[1], "CL2\\");
      EXPECT_EQ(b.existingHeader()->progVers(4), "VRXV15");
    }
    EXPECT_TRUE(fs::exists("backup/VRBACK.arq"));
    EXPECT_FALSE(fs::exists("backup/VRBACK.tmp"));
    EXPECT_FALSE(fs::exists("ARQ.TMP"));
    EXPECT_TRUE(ui_.boxes.empty());

    // The damage.
    fs::remove("VRCFG.DAT");
    fs::resize_file("VRFIRM.DAT", 1000);
    {
      std::string v = readAll("p8vendor.dat");
      v[5000] ^= 0x5A;
      writeAll("p8vendor.dat", v);
    }
    ::chmod("P8VENDOR.IDX", 0644);
    fs::remove_all("CL2");
    writeAll("EXTRA.DAT", "added after the backup");
    fs::resize_file(drive_.path() / "GL/CL1/K5MSTR.DAT", 10);
    fs::remove(drive_.path() / "GL/CL1/k5trans.dat");
  }
};

TEST_F(RoundTripTest, RestoreWithYesPutsBackEveryByteAndModeInsideAndOutside) {
  Snapshot data, drive;
  backUpAndDamage(&data, &drive);
  ui_.answerBox(IDYES);
  HeadlessView view;
  Restore r(&view);
  r.start();
  ASSERT_NE(r.existingHeader(), nullptr);
  ASSERT_TRUE(r.restore()) << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("G:\\GL\\CL1\\"), std::string::npos);
  EXPECT_NE(ui_.boxes[0].style & MB_DEFBUTTON2, 0u);  // default No

  Snapshot after = snapshot(dir_.path());
  ASSERT_TRUE(after.count("EXTRA.DAT"));
  after.erase("EXTRA.DAT");
  EXPECT_EQ(after.size(), data.size());
  for (const auto& [name, state] : data) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after[name] == state) << name << " mode " << std::oct << after[name].mode;
  }
  const Snapshot driveAfter = snapshot(drive_.path());
  EXPECT_EQ(driveAfter.size(), drive.size());
  for (const auto& [name, state] : drive) EXPECT_TRUE(driveAfter.at(name) == state) << name;
  // Nothing left behind: no staging folder, no header member.
  EXPECT_FALSE(fs::exists("ARQ.TMP"));
  for (const auto& e : fs::directory_iterator("backup")) EXPECT_EQ(e.path().filename(), "VRBACK.arq");
  EXPECT_EQ(view.total.back(), 100);
  EXPECT_EQ(view.current.back(), 100);
  EXPECT_EQ(view.restoreTicks, (std::set<int>{0, 1, 2, 4, 5, 6}));
  // The label follows the products in the archive's order, each learnt
  // from the check pass: System Configuration first, then the ledger and
  // accounts-payable files, each with the entry's name.
  auto shown = [&](int product) {
    const std::string name = getProductName(product);
    return std::any_of(view.labels.begin(), view.labels.end(), [&](const std::string& l) {
      return l.rfind(name + " - ", 0) == 0;
    });
  };
  EXPECT_TRUE(shown(0));
  EXPECT_TRUE(shown(4));
  EXPECT_TRUE(shown(6));
  EXPECT_NE(std::find(view.labels.begin(), view.labels.end(), "Checking Backup Integrity"), view.labels.end());
  // After its last reset (the check pass's totals) the total bar only rises.
  const auto reset = std::find(view.total.rbegin(), view.total.rend(), 0);
  ASSERT_NE(reset, view.total.rend());
  EXPECT_TRUE(std::is_sorted(reset.base() - 1, view.total.end()));
  EXPECT_NE(std::find(view.types.begin(), view.types.end(), "CRC Check"), view.types.end());
}

TEST_F(RoundTripTest, RestoreWithNoLeavesTheOutsideFolderAsDamagedAndNamesIt) {
  Snapshot data, drive;
  backUpAndDamage(&data, &drive);
  const Snapshot damagedDrive = snapshot(drive_.path());
  ui_.answerBox(IDNO);
  ui_.answerBox(IDOK);
  HeadlessView view;
  Restore r(&view);
  r.start();
  EXPECT_TRUE(r.restore());
  EXPECT_EQ(snapshot(drive_.path()), damagedDrive);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_NE(ui_.boxes[1].text.find("G:\\GL\\CL1\\K5MSTR.DAT"), std::string::npos);
  EXPECT_EQ(r.notRestored().size(), 3u);
  // Inside the data folder everything is back.
  Snapshot after = snapshot(dir_.path());
  after.erase("EXTRA.DAT");
  EXPECT_EQ(after, data);
}

TEST_F(RoundTripTest, SecondBackupKeepsTheFirstAsBakAndReplacesAnOldBak) {
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  const std::string first = readAll("backup/VRBACK.arq");
  writeAll("backup/VRBACK.bak", "an older bak");
  writeAll("EXTRA.APD", "new");
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  EXPECT_EQ(readAll("backup/VRBACK.bak"), first);
  EXPECT_NE(readAll("backup/VRBACK.arq"), first);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(RoundTripTest, AHeaderIsReadBackFromTheArchiveWithoutADialog) {
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  std::string error;
  auto h = BackupRestore::getBackupInfo("backup\\VRBACK.arq", &error);
  ASSERT_NE(h, nullptr) << error;
  EXPECT_EQ(h->creator, "VRCONV15");
  EXPECT_EQ(h->clientNumbers[0], 1u);
  EXPECT_FALSE(fs::exists("ARQ.TMP"));
  // Not an archive: no header, and the reason.
  writeAll("junk.arq", "not an archive at all, just text");
  EXPECT_EQ(BackupRestore::getBackupInfo("junk.arq", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(BackupRestore::getBackupInfo("", &error), nullptr);
  EXPECT_EQ(error, "file does not exist");
}

// A client list the account may not read (the ledger is then held, not
// converted): the backup takes no ledger client and never reads the list,
// so that nothing stops with an error report and the other products go on.
TEST_F(RoundTripTest, AnUnreadableClientListLeavesTheLedgerClientsOutOfTheBackup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  makeDataFolder();
  for (const char* name : {"k5client.dat", "k5client.idx"}) {
    SCOPED_TRACE(name);
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) ::chmod(e.path().c_str(), 0644);
    ASSERT_EQ(::chmod(name, 0), 0);
    ui_.boxes.clear();
    ui_.reports.clear();
    const int failed = runAsNobody([&] {
      std::array<uint32_t, kArqClientSlots> clients;
      clients.fill(7);
      if (BackupRestore::backupScope(clients)) return 1;
      if (std::any_of(clients.begin(), clients.end(), [](uint32_t n) { return n != 0; })) return 2;
      Backup b(nullptr);
      b.start();
      if (!ui_.reports.empty()) return 3;
      return ui_.boxes.empty() ? 0 : 4;
    });
    EXPECT_EQ(failed, 0);
  }
}

}  // namespace
}  // namespace vr::test
