// The backup's own files in the shared data folder: never written through a
// link another user planted at their names, and never more open than the
// data they hold.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "bkfixture.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// A backup that lets the test change the folder at two moments: during the
// list pass (after the header member was first written) and just before the
// archive's work names are opened (the free-space check).
class HookedBackup : public Backup {
 public:
  using Backup::Backup;
  std::function<void()> duringList;
  mutable std::function<void()> beforeOpen;

 protected:
  int16_t addFileNames(bool listOnly) override {
    if (listOnly && duringList) std::exchange(duringList, nullptr)();
    return Backup::addFileNames(listOnly);
  }
  double diskSpaceRemaining(const std::string& folder) const override {
    if (beforeOpen) std::exchange(beforeOpen, nullptr)();
    return Backup::diskSpaceRemaining(folder);
  }
};

class BackupSharingTest : public BkTest {
 protected:
  void makeFiles(unsigned mode, unsigned privateMode) {
    writeAll("VRFIRM.DAT", records(20000, 1), mode);
    writeAll("VrConfig.Idx", records(5000, 2), mode);
    writeAll("p8vendor.dat", records(30000, 4), privateMode);
    writeAll("P8VENDOR.IDX", records(4096, 5), mode);
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
  }
  std::string lastBox() const { return ui_.boxes.empty() ? std::string() : ui_.boxes.back().text; }
};

// The archive takes the permission bits every archived file shares, within
// what the folder gives its files, whatever the umask; the "backup" folder
// takes the data folder's own sharing.
TEST_F(BackupSharingTest, TheArchiveIsNoMoreOpenThanItsMostPrivateFile) {
  struct Case {
    unsigned folder, files, privateFile;
    mode_t umask;
    unsigned archive, backupFolder;
  } cases[] = {
      {0755, 0644, 0600, 022, 0600, 0755},   {0755, 0600, 0600, 000, 0600, 0755},
      {02770, 0660, 0660, 000, 0660, 02770}, {02770, 0660, 0600, 002, 0600, 02770},
      {02775, 0664, 0664, 022, 0664, 02775}, {02775, 0664, 0664, 077, 0664, 02775},
      {02775, 0666, 0664, 027, 0664, 02775},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "folder " << c.folder << " files " << c.files << "/"
                                      << c.privateFile << " umask " << c.umask);
    fs::remove_all("backup");
    makeFiles(c.files, c.privateFile);
    ASSERT_EQ(::chmod(".", c.folder), 0);
    const mode_t old = ::umask(c.umask);
    bool made = false;
    {
      HeadlessView view;
      Backup b(&view);
      b.start();
      made = b.backup(false);
    }
    ::umask(old);
    ::chmod(".", 0700);
    ASSERT_TRUE(made) << lastBox();
    EXPECT_EQ(modeOf("backup/VRBACK.arq"), c.archive);
    EXPECT_EQ(modeOf("backup"), c.backupFolder);
  }
}

// Under the common umask a restore puts the shared files back as the folder
// shares them, so every member of the group can open them again.
TEST_F(BackupSharingTest, ARestoreGivesTheFilesBackTheFoldersSharing) {
  makeFiles(0664, 0664);
  ASSERT_EQ(::chmod(".", 02775), 0);
  const mode_t old = ::umask(022);
  bool made = false, restored = false;
  {
    HeadlessView view;
    Backup b(&view);
    b.start();
    made = b.backup(false);
  }
  if (made) {
    fs::remove("p8vendor.dat");
    writeAll("VRFIRM.DAT", "damaged", 0664);
    HeadlessView view;
    Restore r(&view);
    r.start();
    restored = r.restore();
  }
  ::umask(old);
  ::chmod(".", 0700);
  ASSERT_TRUE(made) << lastBox();
  ASSERT_TRUE(restored) << lastBox();
  EXPECT_EQ(readAll("p8vendor.dat"), records(30000, 4));
  for (const char* name : {"VRFIRM.DAT", "VrConfig.Idx", "p8vendor.dat", "P8VENDOR.IDX"})
    EXPECT_EQ(modeOf(name), 0664u) << name;
}

// Another user of the shared folder plants a link at a name the backup
// writes, just before or while the backup runs: the header member, the
// archive's folder and the archive's work name.
// Nothing outside the data folder changes; the backup either succeeds
// without following the link or fails naming it.
TEST_F(BackupSharingTest, LinksPlantedAtTheBackupsNamesAreNeverFollowed) {
  enum When { kBefore, kDuringList, kBeforeOpen };
  enum Kind { kSymbolic, kHard, kFolder };
  struct Case {
    const char* what;
    const char* place;
    Kind kind;
    When when;
  } cases[] = {
      {"header member, symbolic, before", "ARQ.TMP", kSymbolic, kBefore},
      {"header member, hard, before", "ARQ.TMP", kHard, kBefore},
      {"header member, symbolic, during", "ARQ.TMP", kSymbolic, kDuringList},
      {"header member, hard, during", "ARQ.TMP", kHard, kDuringList},
      {"archive folder, before the open", "backup", kFolder, kBeforeOpen},
      {"archive folder, during", "backup", kFolder, kDuringList},
      {"archive work name, before the open", "backup/VRBACK.tmp", kSymbolic, kBeforeOpen},
      {"archive work name, hard, before the open", "backup/VRBACK.tmp", kHard, kBeforeOpen},
  };
  const fs::path outside = drive_.path() / "theirs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("backup");
    fs::remove_all("ARQ.TMP");
    fs::remove_all(outside);
    fs::create_directories(outside);
    writeAll(outside / "victim.dat", "the other user's file", 0666);
    fs::create_directories("backup");
    makeFiles(0644, 0644);
    ui_.boxes.clear();
    ui_.answerBox(IDOK);  // the box that names a link
    auto plant = [&] {
      const fs::path at = c.place;
      std::error_code ec;
      if (c.kind == kFolder) {
        fs::remove_all(at, ec);
        fs::create_directory_symlink(outside, at);
      } else {
        fs::remove(at, ec);
        if (c.kind == kHard)
          fs::create_hard_link(outside / "victim.dat", at);
        else
          fs::create_symlink(outside / "victim.dat", at);
      }
    };
    bool made = false;
    {
      HeadlessView view;
      HookedBackup b(&view);
      if (c.when == kBefore) plant();
      if (c.when == kDuringList) b.duringList = plant;
      if (c.when == kBeforeOpen) b.beforeOpen = plant;
      b.start();
      made = b.backup(false);
    }
    const std::string victim = readAll(outside / "victim.dat");
    EXPECT_TRUE(victim == "the other user's file")
        << "the outside file now holds " << victim.size() << " bytes";
    std::vector<std::string> there;
    for (const auto& e : fs::directory_iterator(outside)) there.push_back(e.path().filename().string());
    EXPECT_EQ(there, std::vector<std::string>{"victim.dat"});
    if (made) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("backup/VRBACK.arq"))) << c.what;
    } else {
      const std::string place = c.place;
      EXPECT_NE(lastBox().find("'" + place.substr(0, place.find('/')) + "' is a link"), std::string::npos)
          << lastBox();
    }
    std::error_code ec;
    fs::remove("backup", ec);  // a folder link
  }
}

}  // namespace
}  // namespace vr::test
