/*
 * Checks a file search that follows Windows rules on a POSIX file system, from the matching of
 * single names up to whole folder listings. The listing tests build a temporary folder, search it
 * with a backslash pattern and compare names, order, attributes, sizes and error codes. Symbolic
 * links are tested separately, because they take their data from the target but must stay
 * recognisable to recursive searches. The last test uses findFiles as the measure for FindCache,
 * which keeps to its first reading of a folder and so differs once the folder changes.
 */
#include "platform/vrfind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vrwinerr.h"
#include "support/tempdir.h"

namespace vr {
namespace {

TEST(WildcardTest, WindowsPatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"VLCLIENT.DAT", "*.dat", true},  {"vlclient.idx", "*.DAT", false},
      {"abc", "*.*", true},             {"vrxa", "vrx*.*", true},
      {"a.b.c", "*.c", true},           {"abc", "*.", true},
      {"abc.d", "*.", false},           {"cv12.tmp", "cv??.tmp", true},
      {"cv1.tmp", "cv??.tmp", false},   {"x", "", false},
      {".", "*", true},                 {"Data", "data", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchWildcard(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

// The expected order ignores letter case: by plain byte values "Sub.dat" would come before
// "b.DAT". The read-only attribute of A.dat comes from its mode 0444, and a folder whose name
// matches is listed among the files.
TEST(FindFilesTest, ListsMatchesSortedWithRecords) {
  test::TempDir dir;
  std::ofstream(dir.file("b.DAT")) << "12345";
  std::ofstream(dir.file("A.dat")) << "1";
  std::ofstream(dir.file("c.idx")) << "";
  std::filesystem::create_directory(dir.path() / "Sub.dat");
  ::chmod(dir.file("A.dat").c_str(), 0444);
  std::vector<FindData> found;
  ASSERT_TRUE(findFiles(dir.str() + "\\*.DAT", &found));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_STREQ(found[0].fileName, "A.dat");
  EXPECT_STREQ(found[1].fileName, "b.DAT");
  EXPECT_STREQ(found[2].fileName, "Sub.dat");
  EXPECT_EQ(found[0].attributes, uint32_t(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(found[1].size(), 5u);
  EXPECT_TRUE(found[2].isDirectory());
  // Windows file times count 100-nanosecond steps from 1601, and this number is the start of 1970
  // in them. A time left in Unix seconds would be far below it.
  EXPECT_GT(found[1].lastWriteTime, 116444736000000000ull);  // after 1970

  // The vector still holds the three earlier records. The search replaces them, so "." can be the
  // first entry.
  ASSERT_TRUE(findFiles(dir.str() + "\\*", &found));
  EXPECT_STREQ(found[0].fileName, ".");  // listed like Windows lists them
  EXPECT_STREQ(found[1].fileName, "..");

  uint32_t err = 0;
  // The two errors must stay distinct: a folder that exists but holds no match gives "file not
  // found", a folder that is missing gives "path not found".
  EXPECT_FALSE(findFiles(dir.str() + "\\*.none", &found, &err));
  EXPECT_EQ(err, uint32_t(WIN_ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(findFiles(dir.str() + "\\nofolder\\*.*", &found, &err));
  EXPECT_EQ(err, uint32_t(WIN_ERROR_PATH_NOT_FOUND));
  FindData one;
  // The single lookup also ignores case and returns the name as it is spelled on disk.
  ASSERT_TRUE(findDataOf(dir.str() + "\\B.dat", &one));
  EXPECT_STREQ(one.fileName, "b.DAT");

  // A name ending in a dot finds that name without an extension, as the
  // Windows search does; a name with an extension is not taken.
  std::ofstream(dir.file("0100")) << "";
  std::ofstream(dir.file("0100.dat")) << "";
  ASSERT_TRUE(findFiles(dir.str() + "\\0100.", &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(found[0].fileName, "0100");
  EXPECT_FALSE(findFiles(dir.str() + "\\0200.", &found, &err));
}

// Symbolic links are listed by what they point at, and a link to a folder
// carries the reparse-point mark that keeps recursive searches out of it.
TEST(FindFilesTest, LinksAreListedByTheirTargets) {
  test::TempDir dir;
  std::ofstream(dir.file("file.txt")) << "12345";
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(dir.path() / "file.txt", dir.path() / "toFile");
  std::filesystem::create_directory_symlink(dir.path() / "folder", dir.path() / "toFolder");
  // This link leads to the parent of the test folder, so a recursive search that followed it would
  // come back to where it started.
  std::filesystem::create_directory_symlink("..", dir.path() / "toParent");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  std::vector<FindData> found;
  ASSERT_TRUE(findFiles(dir.str() + "\\to*", &found));
  // The dangling link does not fit "to*" and is looked up on its own below.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_STREQ(found[0].fileName, "toFile");
  EXPECT_EQ(found[0].attributes, uint32_t(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(found[0].size(), 5u);
  // Both folder links carry the mark. They count as directories but not as real ones, so code that
  // descends into folders has to ask isRealDirectory.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(found[i].attributes, uint32_t(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        << found[i].fileName;
    EXPECT_TRUE(found[i].isDirectory());
    EXPECT_FALSE(found[i].isRealDirectory());
  }
  ASSERT_TRUE(findFiles(dir.str() + "\\folder", &found));
  EXPECT_TRUE(found[0].isRealDirectory());
  // A link without a target is still found, and it is listed as something other than a folder.
  ASSERT_TRUE(findFiles(dir.str() + "\\dangling", &found));
  EXPECT_FALSE(found[0].isDirectory());
}


// The cache answers every search as findFiles does for the folder as the
// cache first read it: the same records in the same order, the same errors;
// a file made after that reading is not in its answers.
TEST(FindCacheTest, AnswersAsFindFilesForTheFolderAsFirstRead) {
  test::TempDir dir;
  std::ofstream(dir.file("b.DAT")) << "12345";
  std::ofstream(dir.file("A.dat")) << "1";
  std::ofstream(dir.file("c.idx")) << "";
  std::ofstream(dir.file("noext")) << "22";
  std::ofstream(dir.file(".hidden.dat")) << "3";
  std::filesystem::create_directory(dir.path() / "Sub.dat");
  std::ofstream(dir.file("Sub.dat/IN.DAT")) << "4444";
  std::filesystem::create_symlink("b.DAT", dir.path() / "link.dat");
  ::chmod(dir.file("A.dat").c_str(), 0444);
  const std::string d = dir.str() + "\\";
  // The patterns cover wildcards, exact names in another case, names ending in a dot, a subfolder
  // spelled in another case, a search without a match and a missing folder, so that both errors
  // are compared too.
  const std::vector<std::string> patterns = {d + "*.DAT", d + "a.DAT", d + "B.dat", d + "*", d + "*.*", d + "*.",
                                             d + "noext.", d + "?.dat", d + "*.none", d + "sub.DAT\\*.dat",
                                             d + "nofolder\\*.*", d + "c.idx"};
  // Two listings are the same only if they have equal length and agree entry by entry, so a
  // difference in order alone also fails.
  auto same = [](const std::vector<FindData>& a, const std::vector<FindData>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::string(a[i].fileName) != b[i].fileName || a[i].attributes != b[i].attributes ||
          a[i].size() != b[i].size() || a[i].unixMode != b[i].unixMode || a[i].lastWriteTime != b[i].lastWriteTime)
        return false;
    return true;
  };
  FindCache cache;
  // The first pass makes the cache read the folders, and the second asks again for what it already
  // holds. Both must agree with a fresh search.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& p : patterns) {
      SCOPED_TRACE(p);
      std::vector<FindData> direct, cached;
      // Both start from the same odd value, so an error code set by only one of the two searches
      // shows as a difference.
      uint32_t directErr = 99, cachedErr = 99;
      const bool directFound = findFiles(p, &direct, &directErr);
      EXPECT_EQ(cache.findFiles(p, &cached, &cachedErr), directFound);
      EXPECT_EQ(cachedErr, directErr);
      EXPECT_TRUE(same(cached, direct)) << cached.size() << " against " << direct.size();
    }
  }
  // Made after the cache read the folder: findFiles sees it, the cache not.
  std::ofstream(dir.file("late.dat")) << "5";
  std::vector<FindData> direct, cached;
  ASSERT_TRUE(findFiles(d + "late.dat", &direct));
  // The folder was read in the passes above, and that reading is not renewed even for a name that
  // was never asked for.
  EXPECT_FALSE(cache.findFiles(d + "late.dat", &cached));
}

}  // namespace
}  // namespace vr
