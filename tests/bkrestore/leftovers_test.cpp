// What a stopped backup or restore left behind is removed at the next
// start, but never through a link: a folder of the archive's entries that
// became a link to another place, or a leftover's name taken by a link,
// leaves the other place as it is.
#include <filesystem>

#include "bkfixture.h"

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

  const std::vector<std::string> removed = BackupRestore::removeLeftovers("backup\\VRBACK");
  EXPECT_EQ(removed, std::vector<std::string>{"CX00002.$$$"});
  EXPECT_FALSE(fs::exists("CX00002.$$$"));
  EXPECT_EQ(readAll(outside.path() / "CX00001.$$$"), "another place's file");
  EXPECT_EQ(readAll(outside.path() / "target.dat"), "linked to");
  for (const char* link : {"CX00003.$$$", "ARQ.TMP", "backup/VRBACK.tmp"})
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
  EXPECT_TRUE(fs::exists("CL2.real/CX00004.$$$"));
}

}  // namespace
}  // namespace vr::test
