// Retiring a ledger folder's old files into its holding folder: the very
// file found at the name is moved, never an entry another user put there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../ctfile/ctfile_fixture.h"
#include "conversion/glconv/glconv.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class GLRetireTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    const char* drive = getenv("VRX_DRIVE_Q");
    previousDrive_ = drive != nullptr ? drive : "";
    fs::create_directories(away_.file("LEDGER/VRV14OLD"));
    setenv("VRX_DRIVE_Q", away_.str().c_str(), 1);
  }
  void TearDown() override {
    if (previousDrive_.empty()) {
      unsetenv("VRX_DRIVE_Q");
    } else {
      setenv("VRX_DRIVE_Q", previousDrive_.c_str(), 1);
    }
    CtFileTest::TearDown();
  }
  fs::path ledger() const { return away_.path() / "LEDGER"; }

  TempDir away_;
  std::string previousDrive_;
};

// A ledger outside the data folder (drive Q:) and one inside it: the file
// found replaces an earlier copy kept in the holding folder; a link another
// user put at the name (to a file of its own) stays where it is, the file it
// points at is untouched, nothing lands in the holding folder, and the move
// is refused in the plain box that names the link.
TEST_F(GLRetireTest, TheFileFoundIsRetiredNeverALinkAtItsName) {
  fs::create_directories("GL/ONE/VRV14OLD");
  const struct {
    std::string folder;
    fs::path native;
  } places[] = {{"Q:\\LEDGER\\", ledger()}, {"GL\\ONE\\", data_.path() / "GL/ONE"}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.folder);
    std::ofstream(p.native / "k5mstr_14.dat") << "retired now";
    std::ofstream(p.native / "VRV14OLD/k5mstr_14.dat") << "earlier copy";
    EXPECT_TRUE(retireIntoFolder(p.folder, p.folder + "k5mstr_14.dat"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.native / "k5mstr_14.dat")));
    EXPECT_EQ(bytesOf(p.native / "VRV14OLD/k5mstr_14.dat"), "retired now");

    const fs::path theirs = away_.path() / "theirs.dat";
    std::ofstream(theirs) << "another member's file";
    fs::create_symlink(theirs, p.native / "k5mstr_14.idx");
    // The refusal stops the process in its plain box: seen in a child.
    EXPECT_EXIT(
        {
          ui_.answerBox(IDOK);
          const bool moved = retireIntoFolder(p.folder, p.folder + "k5mstr_14.idx");
          std::fprintf(stderr, "retire returned %d\n", moved ? 1 : 0);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p.native / "k5mstr_14.idx")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.native / "VRV14OLD/k5mstr_14.idx")));
    EXPECT_EQ(bytesOf(theirs), "another member's file");
  }
}

}  // namespace
}  // namespace vr::test
