// Backups that fail keep the previous archive and leave nothing half-made;
// the next backup succeeds.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "bkfixture.h"
#include "core/arq/arqengine.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// A backup whose file system reports a fixed free space.
class TightBackup : public Backup {
 public:
  TightBackup(BackupView* view, double freeBytes) : Backup(view), free_(freeBytes) {}

 protected:
  double diskSpaceRemaining(const std::string&) const override { return free_; }

 private:
  double free_;
};

class TightRestore : public Restore {
 public:
  TightRestore(BackupView* view, double freeBytes) : Restore(view), free_(freeBytes) {}

 protected:
  double diskSpaceRemaining(const std::string&) const override { return free_; }

 private:
  double free_;
};

class BackupFailureTest : public BkTest {
 protected:
  void SetUp() override {
    makeDataFolder();
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
    first_ = readAll("backup/VRBACK.arq");
    writeAll("P8NEW.DAT", records(400000, 40));
  }
  // Only the previous archive is left in "backup", and a new backup works.
  void expectPreviousKeptAndNextWorks() {
    EXPECT_EQ(readAll("backup/VRBACK.arq"), first_);
    EXPECT_FALSE(fs::exists("backup/VRBACK.tmp"));
    EXPECT_FALSE(fs::exists("backup/VRBACK.bak"));
    EXPECT_FALSE(fs::exists("ARQ.TMP"));
    const size_t boxes = ui_.boxes.size();
    Backup b(nullptr);
    b.start();
    EXPECT_TRUE(b.backup(false));
    EXPECT_EQ(ui_.boxes.size(), boxes);
    EXPECT_EQ(readAll("backup/VRBACK.bak"), first_);
    EXPECT_NE(readAll("backup/VRBACK.arq"), first_);
  }
  std::string first_;
};

TEST_F(BackupFailureTest, AbortWhileCompressing) {
  HeadlessView view;
  Backup b(&view);
  view.onLabel = [&](const std::string& l) {
    if (l.find("P8NEW.DAT") != std::string::npos) b.abort();
  };
  b.start();
  EXPECT_FALSE(b.backup(false));
  EXPECT_TRUE(ui_.boxes.empty());  // a cancel is not shown as an error
  expectPreviousKeptAndNextWorks();
}

TEST_F(BackupFailureTest, ShortFreeSpaceStopsBeforeAnythingIsWritten) {
  ui_.answerBox(IDOK);
  TightBackup b(nullptr, 1000.0);
  b.start();
  EXPECT_FALSE(b.backup(false));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text.rfind("Not enough free disk space available. ", 0), 0u) << ui_.boxes[0].text;
  expectPreviousKeptAndNextWorks();
}

TEST_F(BackupFailureTest, FreeSpaceIsComparedInSixtyFourBits) {
  // A listed file of 5 GiB (sparse): with 2 GiB free the backup refuses;
  // a 32-bit count would see 1 GiB and go on.
  {
    std::ofstream out("P8HUGE.DAT");
  }
  fs::resize_file("P8HUGE.DAT", (5ull << 30));
  ui_.answerBox(IDOK);
  TightBackup b(nullptr, static_cast<double>(2ull << 30));
  b.start();
  EXPECT_FALSE(b.backup(false));
  EXPECT_GT(b.listedBytes(), (5ull << 30));
  EXPECT_GT(b.productBytes(6), (5ull << 30));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("Not enough free disk space"), std::string::npos);
  fs::remove("P8HUGE.DAT");
  expectPreviousKeptAndNextWorks();
}

TEST_F(BackupFailureTest, AFileTheArchiveCannotHoldFailsTheIntegrityCheck) {
  // Two dots in its name, and 4 GiB or more: the engine leaves it out, and
  // the check names it.
  {
    std::ofstream out("P8BIG.2026.DAT");
  }
  fs::resize_file("P8BIG.2026.DAT", (4ull << 30) + 1);
  ui_.answerBox(IDOK);
  TightBackup b(nullptr, 1e15);
  b.start();
  EXPECT_FALSE(b.backup(false));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Backup NOT successful.  'P8BIG.2026.DAT' did not get backed up.");
  fs::remove("P8BIG.2026.DAT");
  expectPreviousKeptAndNextWorks();
}

// An entry the list pass did not name (here put into the work archive after
// the archive pass, as another writer could) fails the check by its name:
// the restore would hold the archive to a list that lacks it.
TEST_F(BackupFailureTest, AnEntryTheListDoesNotNameFailsTheIntegrityCheck) {
  HeadlessView view;
  view.onLabel = [](const std::string& l) {
    if (l != "Checking Backup Integrity") return;
    ASSERT_GE(arqOpenArchive("backup\\VRBACK.tmp", 0), 0);
    ASSERT_GE(arqAddFile("notlisted.txt"), 0);
    ASSERT_GE(arqProcess(), 0);
    ASSERT_GE(arqCloseArchive(), 0);
  };
  ui_.answerBox(IDOK);
  Backup b(&view);
  b.start();
  EXPECT_FALSE(b.backup(false));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Backup NOT successful.  'notlisted.txt' got into the backup without being listed.");
  expectPreviousKeptAndNextWorks();
}

TEST_F(BackupFailureTest, ABakThatCannotBeKeptFailsAndLeavesTheArchive) {
  fs::create_directories("backup/VRBACK.bak/blocker");
  ui_.answerBox(IDOK);  // could not move
  ui_.answerBox(IDOK);  // the engine-error message
  Backup b(nullptr);
  b.start();
  EXPECT_FALSE(b.backup(false));
  ASSERT_GE(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("VRBACK.bak"), std::string::npos);
  EXPECT_EQ(readAll("backup/VRBACK.arq"), first_);
  EXPECT_FALSE(fs::exists("backup/VRBACK.tmp"));
  fs::remove_all("backup/VRBACK.bak");
  expectPreviousKeptAndNextWorks();
}

TEST_F(BackupFailureTest, AChildKilledMidBackupLeavesThePreviousArchive) {
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HeadlessView view;
    Backup b(&view);
    view.onLabel = [&](const std::string& l) {
      if (l.find("P8NEW.DAT") != std::string::npos) {
        link.send('c');
        link.expect('x', 20000);  // killed while waiting here
        _exit(3);
      }
    };
    b.start();
    b.backup(false);
    _exit(2);
  }
  ASSERT_TRUE(link.expect('c'));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(link.wait(), 128 + SIGKILL);
  EXPECT_EQ(readAll("backup/VRBACK.arq"), first_);
  // The dead child's work archive stays until the next backup replaces it.
  Backup b(nullptr);
  b.start();
  EXPECT_TRUE(b.backup(false));
  EXPECT_EQ(readAll("backup/VRBACK.bak"), first_);
  EXPECT_FALSE(fs::exists("backup/VRBACK.tmp"));
}

TEST_F(BackupFailureTest, ARestoreNeedsTheGrowthOverReplacedFilesNotTheArchiveSize) {
  // Nothing changed since the backup except a deleted file: the growth is
  // that file plus the largest entry, far below the whole data.
  const uint64_t deleted = fs::file_size("P8VENDOR.IDX");
  const uint64_t largest = fs::file_size("VRFIRM.DAT");
  fs::remove("P8VENDOR.IDX");
  fs::remove("P8NEW.DAT");
  {
    TightRestore tight(nullptr, static_cast<double>(deleted + largest - 1));
    ui_.answerBox(IDNO);   // the outside client
    ui_.answerBox(IDOK);   // the disk-space message
    tight.start();
    EXPECT_FALSE(tight.restore());
    EXPECT_FALSE(fs::exists("P8VENDOR.IDX"));
    EXPECT_NE(ui_.boxes.back().text.find("Not enough free disk space"), std::string::npos);
  }
  ui_.answerBox(IDNO);
  ui_.answerBox(IDOK);  // the outside files named
  uint64_t total = 0;
  for (const auto& [name, state] : snapshot(dir_.path())) total += state.bytes.size();
  ASSERT_GT(total, deleted + largest + 65536);
  // The header member is written too; still far below the data's total.
  TightRestore enough(nullptr, static_cast<double>(deleted + largest + 65536));
  enough.start();
  EXPECT_TRUE(enough.restore());
  EXPECT_TRUE(fs::exists("P8VENDOR.IDX"));
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// A ledger of many client folders inside the data folder, each with its
// log and one more file.
class ManyFoldersTest : public BkTest {
 protected:
  static constexpr int kClients = 60;
  void SetUp() override {
    writeAll("VRFIRM.DAT", records(500, 1));
    writeAll("K5CONFIG.DAT", records(300, 2));
    std::vector<std::pair<std::string, std::string>> rows;
    for (int n = 1; n <= kClients; ++n) {
      char folder[16];
      std::snprintf(folder, sizeof folder, "C%04d", n);
      writeAll(std::string(folder) + "/k5log.dat", records(100, n));
      writeAll(std::string(folder) + "/K5MSTR.DAT", records(200, n));
      rows.emplace_back("Client " + std::to_string(n), folder);
    }
    writeClients(rows);
  }
  // How many listed names lie in the client folders.
  static int clientFilesListed(const std::vector<std::string>& names) {
    return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.size() > 6 && n[0] == 'C' && n[5] == '\\';
    }));
  }
};

// The list pass holds no descriptor for a folder once it is listed: under a
// limit of open files far below the number of folders, the backup holds
// every client's files. A backup is never short of a listed file.
TEST_F(ManyFoldersTest, ALowLimitOfOpenFilesStillBacksUpEveryFolder) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int open = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      (void)e;
      ++open;
    }
    const rlim_t limit = static_cast<rlim_t>(open + 24);
    const struct rlimit rl = {limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(90);
    Backup b(nullptr);
    b.start();
    const bool made = b.backup(false);
    const int listed = clientFilesListed(b.listedNames());
    // 1: failed; 2: short of client files; 0: whole.
    _exit(!made ? 1 : listed != 2 * kClients ? 2 : 0);
  }
  EXPECT_EQ(waitExitWithin(pid), 0);
}

// A client folder the account may not list fails the backup with a box
// that names it; the earlier archive stays as it was.
TEST_F(ManyFoldersTest, AFolderThatCannotBeListedFailsTheBackupAndIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
  ::chmod(dir_.path().c_str(), 0777);
  ::chmod(config_->path().c_str(), 0777);
  // Its files can be reached, the folder cannot be listed.
  ::chmod("C0030", 0333);
  const int failed = runAsNobody([&] {
    ui_.answerBox(IDOK);  // the failure
    Backup b(nullptr);
    b.start();
    if (b.backup(false)) return clientFilesListed(b.listedNames()) == 2 * kClients ? 2 : 3;
    for (const MessageBoxRequest& box : ui_.boxes)
      if (box.text.find("/C0030' could not be read (Permission denied)") != std::string::npos) return 0;
    return 4;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(fs::exists("backup/VRBACK.arq"));
}

}  // namespace
}  // namespace vr::test
