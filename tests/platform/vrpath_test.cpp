#include "platform/vrpath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vrfind.h"
#include "platform/vrkeptlisting.h"
#include "platform/vrwinerr.h"
#include "support/tempdir.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

// Runs the test body with the working folder set to a fresh temporary folder.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }

  void touch(const std::string& rel, const std::string& text = "x") {
    fs::create_directories((dir_.path() / rel).parent_path());
    std::ofstream(dir_.path() / rel) << text;
  }
  std::string read(const std::string& native) {
    std::ifstream in(native);
    std::string s;
    std::getline(in, s);
    return s;
  }

  test::TempDir dir_;
  fs::path old_;
};

TEST(PathConvertTest, ProgramPathsBecomeLinuxPaths) {
  unsetenv("VRX_DRIVE_C");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\b\\c.dat", "a/b/c.dat"},        {"\\x\\y", "/x/y"},
      {"C:\\DATA\\x.DAT", ""},             {"c:x.dat", "x.dat"},
      {"C:\\", ""},                        {"a\\\\b\\", "a/b"},
      {"..\\up.dat", "../up.dat"},         {"\\\\srv\\share\\f", "/srv/share/f"},
      {"mixed/sep\\x", "mixed/sep/x"},     {"C:", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(toNativePath(c.in), c.out) << c.in;
  EXPECT_EQ(toNativePath(""), "");
}

TEST(PathConvertTest, MappedDriveStandsForItsFolder) {
  setenv("VRX_DRIVE_F", "/srv/data/", 1);
  EXPECT_EQ(toNativePath("f:\\VLSYSTEM\\a.dat"), "/srv/data/VLSYSTEM/a.dat");
  unsetenv("VRX_DRIVE_F");
  EXPECT_EQ(toNativePath("F:\\VLSYSTEM\\a.dat"), "");  // unmapped: no Linux path
}

// A drive without its VRX_DRIVE_<letter> folder is "path not found" for every
// access, never the system's root in its place: nothing is read, found or
// created there.
TEST(PathConvertTest, UnmappedDriveIsPathNotFound) {
  unsetenv("VRX_DRIVE_Q");
  const char* const name = "Q:\\vrx-unmapped-drive-probe.tmp";
  const char* const atRoot = "/vrx-unmapped-drive-probe.tmp";
  ::unlink(atRoot);
  EXPECT_EQ(resolvePath(name), "");
  EXPECT_EQ(resolvePath("Q:\\"), "");
  EXPECT_FALSE(pathExists("Q:\\tmp"));  // "/tmp" exists, "Q:\\tmp" does not
  EXPECT_FALSE(isDirectory("Q:\\"));
  std::string native = "unchanged";
  EXPECT_FALSE(resolveExisting("q:\\tmp", &native));
  EXPECT_EQ(native, "unchanged");

  errno = 0;
  const int fd = openPath(name, O_WRONLY | O_CREAT, 0600);
  const int openErrno = errno;
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(openErrno, ENOTDIR);
  EXPECT_EQ(winErrorFromErrno(openErrno), WIN_ERROR_PATH_NOT_FOUND);
  std::FILE* f = fopenPath(name, "w");
  const int fopenErrno = errno;
  if (f != nullptr) std::fclose(f);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fopenErrno, ENOTDIR);
  EXPECT_FALSE(std::filesystem::exists(atRoot));
  ::unlink(atRoot);

  errno = 0;
  EXPECT_EQ(openPath("", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(PathConvertTest, FileNameAndParent) {
  EXPECT_EQ(pathFileName("a\\b\\C.DAT"), "C.DAT");
  EXPECT_EQ(pathFileName("C:x.dat"), "x.dat");
  EXPECT_EQ(pathFileName("dir\\"), "");
  EXPECT_EQ(pathParent("a\\b\\C.DAT"), "a\\b");
  EXPECT_EQ(pathParent("C.DAT"), "");
  EXPECT_EQ(pathParent("\\x"), "\\");
  EXPECT_EQ(pathParent("C:\\x"), "C:\\");
  EXPECT_EQ(toProgramPath("/a/b"), "\\a\\b");
}

TEST_F(PathTest, ExistingNamesAreFoundWhateverTheirCase) {
  touch("VLSYSTEM/Sub/VlAudit.Dat", "audit");
  std::string native;
  ASSERT_TRUE(resolveExisting("vlsystem\\SUB\\vlaudit.DAT", &native));
  EXPECT_EQ(native, "VLSYSTEM/Sub/VlAudit.Dat");
  EXPECT_EQ(read(native), "audit");
  EXPECT_TRUE(pathExists("VLSYSTEM\\sub"));
  EXPECT_TRUE(isDirectory("vlsystem\\sub"));
  EXPECT_FALSE(isRegularFile("vlsystem\\sub"));
  EXPECT_TRUE(isRegularFile("vlsystem\\sub\\VLAUDIT.DAT"));
  // An absolute path resolves the same way.
  ASSERT_TRUE(resolveExisting(dir_.str() + "\\VLSYSTEM\\SUB\\VLAUDIT.dat", &native));
  EXPECT_EQ(native, dir_.str() + "/VLSYSTEM/Sub/VlAudit.Dat");
}

TEST_F(PathTest, MissingNamesAreReportedMissing) {
  touch("a/b.dat");
  EXPECT_FALSE(pathExists("a\\c.dat"));
  EXPECT_FALSE(pathExists("x\\b.dat"));
  EXPECT_FALSE(isDirectory("a\\b.dat"));
  EXPECT_FALSE(pathExists(""));
  std::string native = "unchanged";
  EXPECT_FALSE(resolveExisting("A\\B.DAT\\more", &native));
  EXPECT_EQ(native, "unchanged");
}

// Within a listing scope a folder of many files is read once for every
// look into it: names in another case and missing names of a long list
// cost one listing, not one each; the answers are those without the scope.
// A name made, removed or renamed in the folder since, by this program or
// another, is seen at the next look, through the path layer and findFiles.
TEST_F(PathTest, AListingScopeReadsAFolderOnceAndSeesItsChanges) {
  for (int i = 0; i < 200; ++i) touch("Data/m" + std::to_string(i) + ".dat");
  // The folder's change time behind the clock's current step (a folder
  // changed within the step it is read in is read again at each look).
  ::usleep(50000);
  auto look = [](const std::string& name) {
    std::string native;
    return resolveExisting("DATA\\" + name, &native) ? native : std::string("-");
  };
  std::vector<std::string> names;
  for (int i = 0; i < 200; i += 4) names.push_back("M" + std::to_string(i) + ".DAT");
  for (int i = 0; i < 50; ++i) names.push_back("GONE" + std::to_string(i) + ".DAT");
  std::vector<std::string> plain;
  const uint64_t plainStart = caseListingsRead();
  for (const std::string& n : names) plain.push_back(look(n));
  // Without a scope each look reads the working folder (for "DATA") and
  // the data folder.
  EXPECT_EQ(caseListingsRead() - plainStart, 2 * names.size());
  {
    const FolderListingScope scope;
    const uint64_t start = caseListingsRead();
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(look(names[i]), plain[i]) << names[i];
    EXPECT_EQ(caseListingsRead() - start, 2u);  // "Data" in the working folder, and its own names
    std::vector<FindData> found;
    ASSERT_TRUE(findFiles("data\\M1*.DAT", &found));
    EXPECT_EQ(found.size(), 111u);  // m1, m10-m19, m100-m199
    // Changes made since: a new name, one removed, one renamed.
    touch("Data/NEW.DAT");
    ASSERT_EQ(::unlink("Data/m3.dat"), 0);
    ASSERT_EQ(::rename("Data/m5.dat", "Data/Moved.dat"), 0);
    EXPECT_EQ(look("new.dat"), "Data/NEW.DAT");
    EXPECT_EQ(look("M3.DAT"), "-");
    EXPECT_EQ(look("M5.DAT"), "-");
    EXPECT_EQ(look("MOVED.DAT"), "Data/Moved.dat");
    ASSERT_TRUE(findFiles("DATA\\n*.dat", &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].fileName, "NEW.DAT");
    EXPECT_FALSE(findFiles("DATA\\m3.dat", &found));
  }
  // Once the scope ends, every look reads the folder again.
  const uint64_t after = caseListingsRead();
  EXPECT_EQ(look("GONE1.DAT"), "-");
  EXPECT_EQ(caseListingsRead() - after, 2u);
}

TEST_F(PathTest, ExactMatchWinsAndCaseVariantsChooseStably) {
  touch("dup/Name.dat", "upper");
  touch("dup/name.dat", "lower");
  std::string native;
  ASSERT_TRUE(resolveExisting("DUP\\name.dat", &native));
  EXPECT_EQ(native, "dup/name.dat");
  ASSERT_TRUE(resolveExisting("DUP\\NAME.DAT", &native));
  EXPECT_EQ(native, "dup/Name.dat");  // "Name" sorts before "name"
}

TEST_F(PathTest, NewFilesKeepTheirCaseInsideResolvedFolders) {
  fs::create_directories(dir_.path() / "Data");
  EXPECT_EQ(resolvePath("DATA\\NewFile.DAT"), "Data/NewFile.DAT");
  EXPECT_EQ(resolvePath("DATA\\NewSub\\x.dat"), "Data/NewSub/x.dat");
  int fd = openPath("data\\Created.Txt", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(dir_.path() / "Data" / "Created.Txt"));
}

TEST_F(PathTest, CreatingAnExistingFileInAnotherCaseReusesIt) {
  touch("LOG.TXT", "old");
  std::FILE* f = fopenPath("log.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  EXPECT_FALSE(fs::exists(dir_.path() / "log.txt"));
  EXPECT_EQ(read((dir_.path() / "LOG.TXT").string()), "new");
}

TEST_F(PathTest, DotDotAndDotComponentsPassThrough) {
  touch("one/two.dat", "2");
  fs::create_directories(dir_.path() / "Other");
  std::string native;
  ASSERT_TRUE(resolveExisting("other\\..\\ONE\\.\\TWO.DAT", &native));
  EXPECT_EQ(read(native), "2");
}

TEST_F(PathTest, OpenOfMissingFileFailsWithNotFound) {
  errno = 0;
  EXPECT_LT(openPath("nothing\\here.dat", O_RDONLY), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fopenPath("", "r"), nullptr);
}

// A pipe another user put at a name the program opens is refused, never
// waited on (with no writer, a read-only open of a pipe waits forever);
// a file still opens in the mode asked, blocking, and a folder opens.
TEST_F(PathTest, APipeAtANameIsRefusedAndNeverWaitedOn) {
  ASSERT_EQ(::mkfifo((dir_.path() / "VRSRVR.CFG").c_str(), 0666), 0);
  ::alarm(60);  // an open that waits fails the test instead of hanging it
  for (int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_WRONLY | O_APPEND | O_CREAT}) {
    errno = 0;
    EXPECT_LT(openPath("vrsrvr.cfg", flags), 0) << flags;
    EXPECT_EQ(errno, ENXIO) << flags;
  }
  for (const char* mode : {"rb", "r+b", "wb", "ab", "a+"}) {
    errno = 0;
    EXPECT_EQ(fopenPath("vrsrvr.cfg", mode), nullptr) << mode;
    EXPECT_EQ(errno, ENXIO) << mode;
  }
  std::string text = "kept";
  EXPECT_FALSE(readWholeFile((dir_.path() / "VRSRVR.CFG").string(), &text));
  EXPECT_TRUE(text.empty());
  ::alarm(0);

  touch("LOG.TXT", "old\n");
  const int fd = openPath("log.txt", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "a file blocks as asked";
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  std::FILE* f = fopenPath("log.txt", "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("new\n", f);
  std::fclose(f);
  ASSERT_TRUE(readWholeFile((dir_.path() / "LOG.TXT").string(), &text));
  EXPECT_EQ(text, "old\nnew\n");
  f = fopenPath("log.txt", "r+");
  ASSERT_NE(f, nullptr);
  std::fputs("NEW", f);
  std::fclose(f);
  ASSERT_TRUE(readWholeFile((dir_.path() / "LOG.TXT").string(), &text));
  EXPECT_EQ(text, "NEW\nnew\n");
  f = fopenPath("log.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(fs::file_size(dir_.path() / "LOG.TXT"), 0u);
  fs::create_directories(dir_.path() / "Sub");
  const int dir = openPath("sub", O_RDONLY | O_DIRECTORY);
  EXPECT_GE(dir, 0);
  if (dir >= 0) ::close(dir);
}

}  // namespace
}  // namespace vr
