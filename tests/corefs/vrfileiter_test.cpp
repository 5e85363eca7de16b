#include "core/vrfileiter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corefs_fixture.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using test::put;

class FileIterTest : public test::CoreFsTest {
 protected:
  template <class Iter>
  static std::vector<std::string> names(Iter& it) {
    std::vector<std::string> out;
    it.rewind();
    while (it.getNext()) out.push_back(it.getFileName(-1));
    return out;
  }
};

TEST_F(FileIterTest, NullFolderSearchesTheCurrentFolderWithBareNames) {
  put(at("b.dat"), "22");
  put(at("A.DAT"), "1");
  put(at("c.idx"), "333");
  fs::create_directory(at("d.dat"));  // folders are not taken by the base filter
  VRFileIter it;
  it.findFiles(nullptr, "*.dat", false);
  EXPECT_EQ(names(it), (std::vector<std::string>{"A.DAT", "b.dat"}));
  EXPECT_EQ(it.getPathName(-1), "b.dat");
  EXPECT_EQ(it.filesAccepted, 2);
  EXPECT_EQ(it.entriesExamined, 3);
  EXPECT_EQ(it.foldersSearched, 1);
  EXPECT_EQ(it.totalSize, 3.0);
  EXPECT_EQ(it.getMaxFileSize(), 2.0);
  EXPECT_EQ(it.getPathName(-1), "b.dat");  // stands on the last entry afterwards
}

TEST_F(FileIterTest, RecursiveSearchIsDepthFirst) {
  put(at("a/y.txt"), "");
  put(at("a/x.txt"), "");
  put(at("a/b/z.txt"), "");
  fs::create_directory(at("a/c"));
  VRFileIter it;
  it.findFiles("a", "", true);
  EXPECT_EQ(names(it), (std::vector<std::string>{"x.txt", "y.txt", "z.txt"}));
  EXPECT_EQ(it.foldersSearched, 3);  // a, a\b and the empty a\c
  it.rewind();
  ASSERT_TRUE(it.getNext());
  EXPECT_EQ(it.getPathName(-1), "a\\x.txt");
  EXPECT_EQ(it.getPathName(2), "a\\b\\z.txt");

  // addFiles accumulates; findFiles starts again.
  it.addFiles("a\\b", "*.txt", false, nullptr);
  EXPECT_EQ(it.getCount(), 4);
  it.findFiles("a\\b", "*.txt", false);
  EXPECT_EQ(it.getCount(), 1);
}

TEST_F(FileIterTest, WalkingPastTheEndAndBadIndexes) {
  VRFileIter empty;
  empty.findFiles(nullptr, "*.none", false);
  EXPECT_FALSE(empty.getNext());
  EXPECT_EQ(empty.getMaxFileSize(), 0.0);

  put(at("only.dat"), "x");
  VRFileIter it;
  it.findFiles(nullptr, "*.dat", false);
  EXPECT_TRUE(it.getNext());
  EXPECT_FALSE(it.getNext());
  EXPECT_FALSE(it.getNext());
  EXPECT_EQ(it.getPathName(-1), "only.dat");

  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(it.getIterNode(5), nullptr);
  EXPECT_EQ(reportCode(0), "2005-0");
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(it.getFileSize(-2), -1.0);
}

// Takes only names that stand in a list (as the converter's filter does).
class ListFilter : public FileIterFilter {
 public:
  bool isMatch(const std::string& folder, const char* name, const FindData& data) override {
    seenFolder = folder;
    return !data.isDirectory() && (std::string(name) == "keep.dat" || std::string(name) == "KEEP.IDX");
  }
  std::string seenFolder;
};

TEST_F(FileIterTest, FilterDecidesAndSeesTheFolder) {
  put(at("f/keep.dat"), "");
  put(at("f/KEEP.IDX"), "");
  put(at("f/drop.dat"), "");
  ListFilter filter;
  VRFileIter it;
  it.findFiles("f", "*.*", false, &filter);
  EXPECT_EQ(names(it), (std::vector<std::string>{"keep.dat", "KEEP.IDX"}));
  EXPECT_EQ(filter.seenFolder, "f\\");
  EXPECT_EQ(it.entriesExamined, 5);  // "*.*" also matches "." and ".."
}

TEST_F(FileIterTest, ExtendedIteratorMergesSortsAndDropsRepeats) {
  put(at("one/B.DAT"), "");
  put(at("one/a.dat"), "");
  put(at("one/c.DAT"), "");
  put(at("Two/a.dat"), "");
  VRFileIterEx it;
  it.addFiles("one\\*.dat", false);
  it.addFiles("ONE\\a.*", false);  // the same file of the same folder again
  EXPECT_EQ(names(it), (std::vector<std::string>{"a.dat", "B.DAT", "c.DAT"}));
  it.addFiles("two\\*.DAT", false);  // the same name in another folder
  EXPECT_EQ(it.getCount(), 4);
  EXPECT_EQ(it.filesAccepted, 4);
  EXPECT_EQ(it.foldersSearched, 2);
  it.rewind();
  ASSERT_TRUE(it.getNext());
  ASSERT_TRUE(it.getNext());
  const std::string second = it.getPathName(-1);
  it.rewind();
  ASSERT_TRUE(it.getNext());
  const std::string first = it.getPathName(-1);
  // Both a.dat entries lead, each under the folder it was found in.
  EXPECT_NE(first, second);
  EXPECT_TRUE(first == dir_.str() + "/one/a.dat" || first == dir_.str() + "/Two/a.dat") << first;
  EXPECT_TRUE(second == dir_.str() + "/one/a.dat" || second == dir_.str() + "/Two/a.dat") << second;
  EXPECT_EQ(it.getFileName(3), "c.DAT");
  EXPECT_EQ(it.getIterNode(4), nullptr);  // no report from the extended iterator
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(FileIterTest, ExtendedIteratorFolderRecords) {
  put(at("root/x.dat"), "");
  fs::create_directory(at("root/empty"));
  put(at("root/zsub/y.dat"), "");
  VRFileIterEx it;
  it.addFiles("root\\*.dat", true);
  ASSERT_EQ(it.folderRecords().size(), 2u);  // the empty folder takes no index
  std::vector<int32_t> indexes;
  for (const auto& r : it.folderRecords()) indexes.push_back(r.pathIndex);
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(it.folderRecords().front().path, dir_.str() + "/root/");
  EXPECT_EQ(it.folderRecords().back().path, dir_.str() + "/root/zsub/");

  VRFileIterEx none;
  EXPECT_FALSE(none.getNext());
  EXPECT_EQ(none.getIterNode(-1), nullptr);
  EXPECT_EQ(none.getFilePath(-1), "");
}

TEST_F(FileIterTest, EqualNamesFromAnotherFolderLandBesideTheFirst) {
  put(at("p/m.dat"), "");
  put(at("p/a.dat"), "");
  put(at("q/M.DAT"), "");
  VRFileIterEx it;
  it.addFiles("p\\*.dat", false);
  it.addFiles("q\\*.dat", false);
  EXPECT_EQ(names(it), (std::vector<std::string>{"a.dat", "M.DAT", "m.dat"}));
  it.clear();
  EXPECT_EQ(it.getCount(), 0);
  EXPECT_TRUE(it.folderRecords().empty());
}

// A recursive search never goes through a symbolic link to a folder (a loop,
// a link to "..", a link out of the tree), for both iterators; a link to a
// file is listed as the file.
TEST_F(FileIterTest, RecursiveSearchDoesNotFollowLinkedFolders) {
  put(at("outside/secret.txt"), "s");
  put(at("tree/a.txt"), "1");
  put(at("tree/sub/b.txt"), "22");
  fs::create_directory(at("tree/other"));
  put(at("target.txt"), "4444");
  // One link per folder, so that a search that does follow them ends (at the
  // system's limit of links in one path) instead of branching for ever.
  fs::create_directory_symlink(".", at("tree/sub/loop"));
  fs::create_directory_symlink("..", at("tree/other/up"));
  fs::create_directory_symlink(at("outside"), at("tree/away"));
  fs::create_symlink(at("target.txt"), at("tree/linked.txt"));

  VRFileIter it;
  it.findFiles("tree", "", true);
  EXPECT_EQ(names(it), (std::vector<std::string>{"a.txt", "linked.txt", "b.txt"}));
  EXPECT_EQ(it.foldersSearched, 3);  // tree, tree\other and tree\sub
  EXPECT_EQ(it.totalSize, 7.0);      // the linked file counts with its target's size

  VRFileIterEx ex;
  ex.addFiles("tree\\*.txt", true);
  EXPECT_EQ(names(ex), (std::vector<std::string>{"a.txt", "b.txt", "linked.txt"}));
  EXPECT_EQ(ex.filesAccepted, 3);
}

TEST(SplitPathTest, FourParts) {
  SplitPath s("C:\\data\\sub\\file.tar.gz");
  EXPECT_EQ(s.drive, "C:");
  EXPECT_EQ(s.folder, "\\data\\sub\\");
  EXPECT_EQ(s.name, "file.tar");
  EXPECT_EQ(s.extension, ".gz");
}

}  // namespace
}  // namespace vr
