// Damaged index files give a result (Corrupt, NotOurFile, or answers from
// what is left), never a crash: LMDB would follow a damaged page number out
// of the file (SIGBUS) or a damaged node offset out of its page. Each case
// runs in a child process, so that a crash is a failure of this test.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

#include <sys/wait.h>

#include <fstream>

namespace vr::store::test {
namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Opens the index, steps through every key number and searches it, adds
// and removes an entry; returns how far it got (1 refused at open, 2 read
// and changed).
int useIndex(const std::string& path) {
  IndexFile ix;
  if (ix.open(path, kExclusive) != Result::Ok) return 1;
  for (uint32_t k = 0; k < ix.keyCount(); ++k) {
    IndexEntry e;
    int steps = 0;
    for (Result r = ix.find(k, FindMode::First, {}, e); r == Result::Ok && steps < 5000; ++steps)
      r = ix.find(k, FindMode::Greater, e.key, e);
    ix.find(k, FindMode::LessEqual, std::string(ix.keyShape(k).keyLength, 'M'), e);
    uint64_t n = 0;
    ix.count(k, n);
    std::string key(ix.keyShape(k).keyLength, 'z');
    ix.add(k, key, 4096);
    ix.remove(k, key, 4096);
  }
  ix.close();
  return 2;
}

class EngineStoreIndexDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(IndexFile::create(path_, threeKeys()));
    IndexFile ix;
    ASSERT_OK(ix.open(path_, kExclusive));
    for (uint32_t i = 0; i < 600; ++i) {
      std::string rec = makeRecord(i);
      for (uint32_t k = 0; k < 3; ++k) ASSERT_OK(ix.add(k, keyOf(k, rec), Pos(512 + 216 * i)));
    }
    ASSERT_OK(ix.close());
    image_ = fileBytes(path_);
    ASSERT_GE(image_.size(), 16u * 4096);
  }
  // The status of a child that writes bad over the index and uses it.
  int Run(const std::string& bad) {
    return runChild([&] {
      removeIndexFile(path_);
      writeBytes(path_, bad);
      return useIndex(path_);
    });
  }
  vr::test::TempDir dir_;
  std::string path_ = dir_.file("DAMAGED.IDX");
  std::string image_;
};

TEST_F(EngineStoreIndexDamageTest, CutOrDamagedPagesAreRefusedNotFollowed) {
  std::string lastPage = image_;
  lastPage[136 + 4096] = '\x7F';  // the second meta page names a last page far beyond the file
  lastPage[136] = '\x7F';
  std::string childBeyond = image_;
  std::string leafOffsets = image_;
  // Every page after the meta pages: a branch page's child numbers, a leaf
  // page's node offsets, damaged in each.
  for (size_t at = 2 * 4096; at + 4096 <= image_.size(); at += 4096) {
    uint16_t flags = uint16_t(uint8_t(image_[at + 10]) | uint8_t(image_[at + 11]) << 8);
    uint16_t lower = uint16_t(uint8_t(image_[at + 12]) | uint8_t(image_[at + 13]) << 8);
    if (flags == 0x01 && lower > 16) {
      uint16_t node = uint16_t(uint8_t(image_[at + 16]) | uint8_t(image_[at + 17]) << 8);
      childBeyond[at + node + 2] = '\x40';  // child page number + 2^22
    }
    if (flags == 0x02 && lower > 18) leafOffsets[at + 18] = '\xF0', leafOffsets[at + 19] = '\xFF';
  }
  const std::pair<const char*, std::string> cases[] = {
      {"cut to half", image_.substr(0, image_.size() / 2 / 4096 * 4096)},
      {"cut by one page", image_.substr(0, image_.size() - 4096)},
      {"last page beyond the file", lastPage},
      {"child page beyond the file", childBeyond},
      {"node offset beyond the page", leafOffsets},
  };
  for (const auto& [name, bad] : cases) {
    int status = Run(bad);
    ASSERT_TRUE(WIFEXITED(status)) << name << ": killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(1, WEXITSTATUS(status)) << name << ": a damaged index was opened";
  }
  EXPECT_EQ(2, WEXITSTATUS(Run(image_))) << "the undamaged index opens";
}

TEST_F(EngineStoreIndexDamageTest, FlippedBytesGiveResultsNotCrashes) {
  // Every 509th byte over the whole file (meta pages, branch and leaf pages).
  int opened = 0;
  for (size_t at = 0; at < image_.size(); at += 509) {
    std::string bad = image_;
    bad[at] = char(uint8_t(bad[at]) ^ 0xA5);
    int status = Run(bad);
    ASSERT_TRUE(WIFEXITED(status)) << "byte " << at << ": killed by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    opened += WEXITSTATUS(status) == 2;
  }
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace vr::store::test
