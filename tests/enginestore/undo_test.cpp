// The undo of a call the folder check told no: a create, the making of an
// index's lock file and a rebuild's rename take back only the very files
// they made (by identity), also when another user renamed a file of its own
// onto the name while the check was held, and leave the folder as they
// found it.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace vr::store::test {
namespace {

// The folder check: counts its calls and says no at call g_noAt (0: never);
// at that call another user's file (g_otherFrom) is first renamed onto
// g_otherTo, as another start would while this one is held in the check.
int g_calls = 0;
int g_noAt = 0;
std::string g_otherFrom, g_otherTo;
bool folderCheck() {
  if (++g_calls != g_noAt) return true;
  if (!g_otherFrom.empty()) std::rename(g_otherFrom.c_str(), g_otherTo.c_str());
  return false;
}

class EngineStoreUndo : public ::testing::Test {
 protected:
  void SetUp() override { setMayChangeFolderCheck(folderCheck); }
  void TearDown() override {
    setMayChangeFolderCheck(nullptr);
    g_calls = g_noAt = 0;
    g_otherFrom.clear();
    g_otherTo.clear();
  }
  // Says no at the call n of the next call made, with another's file (its
  // bytes: other) renamed onto name there when other is not empty.
  void sayNoAt(int n, const std::string& name = "", const std::string& other = "") {
    g_calls = 0;
    g_noAt = n;
    g_otherFrom.clear();
    g_otherTo.clear();
    if (other.empty()) return;
    g_otherFrom = dir_.file("other.tmp");
    g_otherTo = name;
    std::ofstream(g_otherFrom, std::ios::binary) << other;
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) out.insert(e.path().filename().string());
    return out;
  }
  vr::test::TempDir dir_;
};

const std::string kOther = "another start's file\n";

// A create of a data or an index file told no once it made the file: the
// file is gone, or, when another's file was renamed onto the name in the
// meantime, that file stays as it is; no other name is left.
TEST_F(EngineStoreUndo, ACreateToldNoRemovesOnlyTheFileItMade) {
  const std::string dat = dir_.file("U.DAT"), idx = dir_.file("U.IDX");
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "another's file renamed onto the name" : "nobody else");
    for (const std::string& path : {dat, idx}) {
      sayNoAt(1, path, another ? kOther : "");
      const Result r = path == dat ? DataFile::create(path, DataFileShape{kRecLen})
                                   : IndexFile::create(path, threeKeys());
      EXPECT_EQ(Result::FileInUse, r) << path;
      std::set<std::string> want;
      if (another) want.insert(std::filesystem::path(path).filename().string());
      EXPECT_EQ(want, names()) << path;
      if (another) EXPECT_EQ(kOther, fileBytes(path)) << path;
      std::filesystem::remove(path);
    }
  }
}

// An open of an index that made its lock file, told no once the lock file
// got its name: the lock file goes, or another's file renamed onto its
// name stays; the index is as it was.
TEST_F(EngineStoreUndo, AnOpenToldNoRemovesOnlyTheLockFileItMade) {
  const std::string dat = dir_.file("L.DAT"), idx = dir_.file("L.IDX");
  setMayChangeFolderCheck(nullptr);
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
  setMayChangeFolderCheck(folderCheck);
  const std::string before = fileBytes(idx);
  // How many times an open asks.
  int asks = 0;
  {
    sayNoAt(0);
    IndexFile ix;
    ASSERT_OK(ix.open(idx, kShared));
    asks = g_calls;
  }
  ASSERT_GE(asks, 2);
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "another's file renamed onto the lock file's name" : "nobody else");
    // The last question is asked once the lock file has its name.
    sayNoAt(asks, idx + "-lock", another ? kOther : "");
    IndexFile ix;
    EXPECT_EQ(Result::FileInUse, ix.open(idx, kShared));
    std::set<std::string> want = {"L.DAT", "L.IDX"};
    if (another) want.insert("L.IDX-lock");
    EXPECT_EQ(want, names());
    if (another) EXPECT_EQ(kOther, fileBytes(idx + "-lock"));
    EXPECT_TRUE(before == fileBytes(idx)) << "the index changed";
    std::filesystem::remove(idx + "-lock");
  }
}

// A rebuild told no right after it renamed the new index into place: the
// old index is back at its name, byte for byte; when another's file was
// renamed onto the name in the meantime, that file stays. Either way no
// work file of the rebuild is left.
TEST_F(EngineStoreUndo, ARebuildToldNoAfterItsRenameLeavesThePairAsItWas) {
  const std::string dat = dir_.file("R.DAT"), idx = dir_.file("R.IDX");
  setMayChangeFolderCheck(nullptr);
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 20));
  setMayChangeFolderCheck(folderCheck);
  // How many times a rebuild asks (the last question after its rename).
  int asks = 0;
  {
    DataFile df;
    ASSERT_OK(df.open(dat, kExclusive));
    sayNoAt(0);
    ASSERT_OK(rebuildIndexFile(df, idx, threeKeys(), threeKeyFormer()));
    asks = g_calls;
    ASSERT_OK(df.close());
  }
  ASSERT_GE(asks, 2);
  const std::string old = fileBytes(idx);
  for (const int at : {asks - 1, asks}) {
    for (const bool another : {false, true}) {
      SCOPED_TRACE(std::string(at == asks ? "after" : "before") + " the rename, " +
                   (another ? "another's file renamed onto the index's name" : "nobody else"));
      DataFile df;
      sayNoAt(0);
      ASSERT_OK(df.open(dat, kExclusive));
      sayNoAt(at, idx, another ? kOther : "");
      EXPECT_EQ(Result::FileInUse, rebuildIndexFile(df, idx, threeKeys(), threeKeyFormer()));
      ASSERT_OK(df.close());
      EXPECT_EQ((std::set<std::string>{"R.DAT", "R.IDX"}), names());
      if (another) {
        EXPECT_EQ(kOther, fileBytes(idx));
        std::ofstream(idx, std::ios::binary | std::ios::trunc) << old;
        continue;
      }
      EXPECT_TRUE(old == fileBytes(idx)) << "the old index is not back as it was";
      IndexFile ix;
      ASSERT_OK(ix.open(idx, kShared));
      uint64_t n = 0;
      EXPECT_OK(ix.count(0, n));
      EXPECT_EQ(20u, n);
      ASSERT_OK(ix.close());
    }
  }
}

}  // namespace
}  // namespace vr::store::test
