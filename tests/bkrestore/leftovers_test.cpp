// What a stopped backup or restore left behind is removed at the next
// start, but never through a link: a folder of the archive's entries that
// became a link to another place, or a leftover's name taken by a link,
// leaves the other place as it is.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "bkfixture.h"
#include "core/vrworkrecord.h"
#include "support/childwait.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

class LeftoversTest : public BkTest {};

TEST_F(LeftoversTest, LeftoversAreNeverRemovedThroughALink) {
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  TempDir outside;
  writeAll(outside.path() / "CX00001.$$$", "another place's file");
  writeAll(outside.path() / "target.dat", "linked to");
  // The client folder CL2 (entries "CL2\...") is now a link elsewhere.
  fs::rename("CL2", "CL2.real");
  fs::create_directory_symlink(outside.path(), "CL2");
  // Work files of the data folder: one real, the others links.
  writeAll("CX00002.$$$", "left by a stopped restore");
  writeAll("CL2.real/CX00004.$$$", "not in a folder of the archive any more");
  fs::create_symlink(outside.path() / "target.dat", "CX00003.$$$");
  fs::create_symlink(outside.path() / "target.dat", "ARQ.TMP");
  fs::create_symlink(outside.path() / "target.dat", "backup/VRBACK.tmp");
  // All of them names a stopped operation wrote down.
  {
    WorkRecord record(BackupRestore::workRecordName("backup\\VRBACK"));
    ASSERT_EQ(record.addEntries({{"CX00002.$$$", WorkRecord::identityAt("CX00002.$$$")},
                                 {"CX00003.$$$", ""},
                                 {"ARQ.TMP", ""},
                                 {"backup\\VRBACK.tmp", ""},
                                 {"CL2\\CX00001.$$$", ""},
                                 {"CL2\\CX00004.$$$", ""}}),
              0);
  }

  const std::vector<std::string> removed = BackupRestore::removeLeftovers("backup\\VRBACK");
  EXPECT_EQ(removed, std::vector<std::string>{"CX00002.$$$"});
  EXPECT_FALSE(fs::exists("CX00002.$$$"));
  EXPECT_EQ(readAll(outside.path() / "CX00001.$$$"), "another place's file");
  EXPECT_EQ(readAll(outside.path() / "target.dat"), "linked to");
  for (const char* link : {"CX00003.$$$", "ARQ.TMP", "backup/VRBACK.tmp"})
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
  EXPECT_TRUE(fs::exists("CL2.real/CX00004.$$$"));
  EXPECT_FALSE(fs::exists("backup/VRBACK.rwk"));
}

// Files of the firm at the names a backup or a restore uses for its work
// (the engine's "CXnnnnn.$$$" in the data folder, in "backup" and in a
// folder of the archive's entries, the header member, the work archive):
// an ordinary start keeps them, and so does the start after a restore
// stopped at any point, which removes every work file of that restore.
class FirmFilesAtWorkNamesTest : public BkTest {
 protected:
  void SetUp() override {
    makeDataFolder();
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
    // Changed since, so that the restore replaces files.
    writeAll("VRFIRM.DAT", records(40000, 31), 0600);
    writeAll("CL2/K5MSTR.DAT", records(1000, 32), 0600);
    for (const char* name : {"CX00001.$$$", "backup/CX00003.$$$", "CL2/CX00002.$$$", "ARQ.TMP", "backup/VRBACK.tmp"})
      writeAll(name, std::string("the firm's own file ") + name, 0644);
    firm_ = firmFiles();
  }
  // The firm's files at work names, with their bytes.
  static std::map<std::string, std::string> firmFiles() {
    std::map<std::string, std::string> out;
    for (const char* name : {"CX00001.$$$", "backup/CX00003.$$$", "CL2/CX00002.$$$", "ARQ.TMP", "backup/VRBACK.tmp"})
      if (fs::exists(fs::symlink_status(name))) out[name] = readAll(name);
    return out;
  }
  // Work files anywhere below the data folder that are not the firm's.
  std::vector<std::string> workFilesLeft() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      const std::string rel = fs::relative(e.path(), dir_.path()).string();
      const std::string leaf = e.path().filename().string();
      if ((leaf.rfind("CX", 0) == 0 || leaf.rfind(".vrgone-", 0) == 0 || leaf == "ARQ.TMP" ||
           leaf.find(".new") != std::string::npos || leaf.find(".rwk") != std::string::npos) &&
          firm_.count(rel) == 0)
        out.push_back(rel);
    }
    return out;
  }
  std::map<std::string, std::string> firm_;
};

TEST_F(FirmFilesAtWorkNamesTest, AnOrdinaryStartKeepsThem) {
  EXPECT_EQ(BackupRestore::removeLeftovers("backup\\VRBACK"), std::vector<std::string>{});
  EXPECT_EQ(firmFiles(), firm_);
}

TEST_F(FirmFilesAtWorkNamesTest, AStartAfterARestoreStoppedAtAnyPointRemovesOnlyWhatThatRestoreMade) {
  TempDir saved;
  fs::copy(dir_.path(), saved.path() / "data", fs::copy_options::recursive);
  auto restoreKilledAt = [&](int killAt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      faultio::Plan plan;
      plan.under = dir_.path().string();
      plan.killAt = killAt;
      faultio::arm(plan);
      ui_.answerBox(IDNO);  // the ledger client outside the data folder stays
      ui_.answerBox(IDOK);  // and is named as not restored
      Restore r(nullptr);
      r.start();
      const bool ok = r.restore();
      const int passed = faultio::killPointsPassed();
      faultio::disarm();
      std::ofstream(saved.path() / "points") << passed;
      ::_exit(ok ? 0 : 1);
    }
    return waitExitWithin(pid, 60000);
  };
  ASSERT_EQ(restoreKilledAt(-1), 0);
  int points = 0;
  std::ifstream(saved.path() / "points") >> points;
  ASSERT_GT(points, 5);
  for (int k = 0; k < points; ++k) {
    SCOPED_TRACE(::testing::Message() << "killed at point " << k << " of " << points);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    fs::copy(saved.path() / "data", dir_.path(), fs::copy_options::recursive);
    ASSERT_EQ(restoreKilledAt(k), 128 + SIGKILL);
    BackupRestore::removeLeftovers("backup\\VRBACK");
    EXPECT_EQ(firmFiles(), firm_);
    EXPECT_EQ(workFilesLeft(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vr::test
