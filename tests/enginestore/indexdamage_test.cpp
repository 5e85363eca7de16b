// Damaged index files give a result (Corrupt, NotOurFile, or answers from
// what is left), never a crash: LMDB would follow a damaged page number out
// of the file (SIGBUS) or a damaged node offset out of its page. Each case
// runs in a child process, so that a crash is a failure of this test.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

#include <sys/wait.h>

#include <filesystem>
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
  // Both meta pages name a last page past the file's end: what a commit
  // that gave pages back leaves when it is killed before it extends the
  // file. No page the trees reach is there, so the index opens and works.
  std::string lastPage = image_;
  lastPage[136 + 4096] = '\x7F';
  lastPage[136] = '\x7F';
  // A last page beyond any map the index could have is damage.
  std::string lastBeyondMap = image_;
  lastBeyondMap[140 + 4096] = '\x7F';
  lastBeyondMap[140] = '\x7F';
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
  // 1: refused at open; 2: opened, read and changed.
  const std::tuple<const char*, std::string, int> cases[] = {
      {"cut to half", image_.substr(0, image_.size() / 2 / 4096 * 4096), 1},
      {"cut by one page", image_.substr(0, image_.size() - 4096), 1},
      {"last page past the file's end", lastPage, 2},
      {"last page beyond the map", lastBeyondMap, 1},
      {"child page beyond the file", childBeyond, 1},
      {"node offset beyond the page", leafOffsets, 1},
  };
  // The page check alone finds what the open refuses, makes no file beside
  // the index and leaves it as it was.
  auto checkAlone = [&](const char* name, bool sound) {
    const std::string bytes = fileBytes(path_);
    size_t entries = 0;
    for (auto it = std::filesystem::directory_iterator(dir_.path()); it != decltype(it)(); ++it) ++entries;
    EXPECT_EQ(IndexFile::check(path_) == Result::Ok, sound) << name;
    size_t after = 0;
    for (auto it = std::filesystem::directory_iterator(dir_.path()); it != decltype(it)(); ++it) ++after;
    EXPECT_EQ(after, entries) << name;
    EXPECT_TRUE(fileBytes(path_) == bytes) << name;
  };
  for (const auto& [name, bad, want] : cases) {
    removeIndexFile(path_);
    writeBytes(path_, bad);
    checkAlone(name, want == 2);
    int status = Run(bad);
    ASSERT_TRUE(WIFEXITED(status)) << name << ": killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(want, WEXITSTATUS(status)) << name;
  }
  removeIndexFile(path_);
  writeBytes(path_, image_);
  checkAlone("undamaged", true);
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


uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
uint64_t le64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
  return v;
}
void put64At(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

// Opens the index and looks up every entry the fixture added; exits 1 when
// the open refuses, 4 when a search answers an error (the damage was met
// and answered), 3 when an entry is missing or names another position with
// no error (a miss), 2 when everything is found.
int lookUpAll(const std::string& path, uint32_t records) {
  IndexFile ix;
  if (ix.open(path, kExclusive) != Result::Ok) return 1;
  for (uint32_t i = 0; i < records; ++i) {
    std::string rec = makeRecord(i);
    const Pos pos = Pos(512 + 216 * i);
    for (uint32_t k = 0; k < 3; ++k) {
      IndexEntry e;
      std::string key = ix.storedKey(k, keyOf(k, rec), pos);
      Result r = ix.find(k, FindMode::Equal, key, e);
      if (r == Result::NotFound || (r == Result::Ok && (e.pos != pos || e.key != key))) return 3;
      if (r != Result::Ok) return 4;
    }
  }
  for (uint32_t k = 0; k < 3; ++k) {
    uint64_t n = 0;
    Result r = ix.count(k, n);
    if (r != Result::Ok) return 4;
    if (n != records) return 3;
  }
  return 2;
}

// The newest meta page of an image (the one with the higher transaction
// number), and where its database records start.
size_t newestMeta(const std::string& image) {
  const uint32_t psize = uint32_t(le64(image, 40) & 0xFFFFFFFFu);
  return le64(image, psize + 144) > le64(image, 144) ? psize : 0;
}

TEST_F(EngineStoreIndexDamageTest, DamagedMetaPagesAndFreeListsAreRefusedBeforeTheyAreRead) {
  const uint32_t psize = uint32_t(le64(image_, 40) & 0xFFFFFFFFu);
  const size_t meta = newestMeta(image_);
  const size_t older = meta == 0 ? psize : 0;
  // LMDB's readers take the meta page by the parity of the newest
  // transaction number: an older slot given a higher number of the wrong
  // parity is checked by one and read by the other.
  std::string wrongParity = image_;
  put64At(wrongParity, older + 144, le64(image_, meta + 144) + 2);
  std::string otherPageSize = image_;
  otherPageSize[psize + 41] = char(otherPageSize[psize + 41] ^ 0x30);  // 4096 -> 8192
  // A list of free pages whose count, times 8, wraps around to its size.
  std::string freeCount = image_;
  const uint64_t freeRoot = le64(image_, meta + 16 + 24 + 40);
  bool haveFree = false;
  if (freeRoot != ~uint64_t(0) && freeRoot * psize + psize <= image_.size()) {
    const size_t page = size_t(freeRoot) * psize;
    if (le16(image_, page + 10) == 0x02 && le16(image_, page + 12) > 16) {
      const size_t node = page + le16(image_, page + 16);
      const size_t value = node + 8 + le16(image_, node + 6);
      put64At(freeCount, value, le64(image_, value) + (uint64_t(1) << 61));
      haveFree = true;
    }
  }
  // The counts of the newest meta page's main database: entries and leaf
  // pages (what a walk of the tree counts).
  std::string entries = image_;
  entries[meta + 16 + 72 + 32] = char(entries[meta + 16 + 72 + 32] ^ 0x01);
  std::string leaves = image_;
  leaves[meta + 16 + 72 + 16] = char(leaves[meta + 16 + 72 + 16] ^ 0x02);
  std::string farAhead = image_;
  put64At(farAhead, older + 144, le64(image_, meta + 144) + 3);
  // A new index's free database is empty: its flags made those of sorted
  // duplicates, on both meta pages (LMDB sets up its cursor by them).
  const std::string fresh = dir_.file("FRESH.IDX");
  ASSERT_OK(IndexFile::create(fresh, threeKeys()));
  std::string emptyFreeFlags = fileBytes(fresh);
  for (size_t m : {size_t(0), size_t(psize)}) {
    ASSERT_EQ(~uint64_t(0), le64(emptyFreeFlags, m + 16 + 24 + 40)) << "the new index's free database is empty";
    emptyFreeFlags[m + 16 + 24 + 4] = char(emptyFreeFlags[m + 16 + 24 + 4] | 0x04);
  }
  std::vector<std::pair<const char*, std::string>> cases = {
      {"flags of an empty free database", emptyFreeFlags},
      {"newer meta page of the wrong parity", wrongParity},
      {"second meta page with another page size", otherPageSize},
      {"entry count of the main database", entries},
      {"leaf-page count of the main database", leaves},
      {"older meta page numbered far ahead", farAhead},
  };
  if (haveFree) cases.push_back({"free list count wrapping around", freeCount});
  EXPECT_TRUE(haveFree) << "the fixture's index has a list of free pages";
  for (const auto& [name, bad] : cases) {
    int status = Run(bad);
    ASSERT_TRUE(WIFEXITED(status)) << name << ": killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(1, WEXITSTATUS(status)) << name << ": a damaged index was opened";
  }
}

// A page named by a list of free pages while a tree still uses it, or
// named twice by those lists, would be handed out by the next change while
// its entries are still read: the open refuses the file.
TEST_F(EngineStoreIndexDamageTest, APageBothFreeAndInUseIsRefused) {
  const uint32_t psize = uint32_t(le64(image_, 40) & 0xFFFFFFFFu);
  const size_t meta = newestMeta(image_);
  const uint64_t freeRoot = le64(image_, meta + 16 + 24 + 40);
  const uint64_t mainRoot = le64(image_, meta + 16 + 72 + 40);
  ASSERT_NE(~uint64_t(0), freeRoot) << "the fixture's index has a list of free pages";
  const size_t page = size_t(freeRoot) * psize;
  ASSERT_EQ(0x02, le16(image_, page + 10)) << "a leaf";
  const size_t node = page + le16(image_, page + 16);
  const size_t value = node + 8 + le16(image_, node + 6);
  const uint64_t count = le64(image_, value);
  ASSERT_GE(count, 1u) << "a list of free pages";
  std::vector<std::pair<const char*, std::string>> cases;
  cases.emplace_back("free and in a tree", image_);
  put64At(cases.back().second, value + 8, mainRoot);  // the main database's root
  if (count >= 2) {
    cases.emplace_back("free twice", image_);
    put64At(cases.back().second, value + 16, le64(image_, value + 8));
  }
  ASSERT_EQ(2, WEXITSTATUS(Run(image_))) << "the undamaged index";
  for (const auto& [name, bad] : cases) {
    const int status = Run(bad);
    ASSERT_TRUE(WIFEXITED(status)) << name << ": killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(1, WEXITSTATUS(status)) << name << ": opened";
  }
}

// A list of free pages is filed under the transaction that freed them.
// LMDB takes a list filed under 0, or under a transaction not yet
// committed, again and again and hands its pages out twice (it stops the
// process with an assertion at the next change): the open refuses it, as
// it refuses lists out of order.
TEST_F(EngineStoreIndexDamageTest, AFreeListFiledUnderAnUncommittedTransactionIsRefused) {
  const uint32_t psize = uint32_t(le64(image_, 40) & 0xFFFFFFFFu);
  const size_t meta = newestMeta(image_);
  const uint64_t freeRoot = le64(image_, meta + 16 + 24 + 40);
  const uint64_t txn = le64(image_, meta + 144);
  ASSERT_NE(~uint64_t(0), freeRoot) << "the fixture's index has a list of free pages";
  const size_t page = size_t(freeRoot) * psize;
  ASSERT_EQ(0x02, le16(image_, page + 10)) << "a leaf";
  const size_t nodes = (le16(image_, page + 12) - 16u) / 2u;
  ASSERT_GE(nodes, 1u);
  auto keyAt = [&](size_t i) {
    const size_t node = page + le16(image_, page + 16 + 2 * i);
    EXPECT_EQ(8u, le16(image_, node + 6)) << "a free list's key is a transaction number";
    return node + 8;
  };
  std::vector<std::pair<std::string, std::string>> cases;
  for (uint64_t bad : {uint64_t(0), txn + 1, txn + 2, ~uint64_t(0)}) {
    cases.emplace_back("the first list filed under " + std::to_string(bad), image_);
    put64At(cases.back().second, keyAt(0), bad);
  }
  if (nodes >= 2) {
    cases.emplace_back("two lists under one transaction", image_);
    put64At(cases.back().second, keyAt(1), le64(image_, keyAt(0)));
  }
  ASSERT_EQ(2, WEXITSTATUS(Run(image_))) << "the undamaged index";
  for (const auto& [name, bad] : cases) {
    const int status = Run(bad);
    ASSERT_TRUE(WIFEXITED(status)) << name << ": killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(1, WEXITSTATUS(status)) << name << ": opened";
  }
}

// A table of flips over every page of the index: each byte of both meta
// pages, of every page header, and of the node headers of the first, a
// middle and the last node of each page. Each flip is refused at open,
// answered by the search that meets it, or harmless (every entry found at
// its position); never a silent miss. (A key's own bytes are not in the
// table: LMDB keeps no check sum, and a changed key that keeps its place in
// the order is a different key, found by nothing.)
using EngineStoreIndexFlipTest = EngineStoreIndexDamageTest;

TEST_F(EngineStoreIndexFlipTest, FlipsOverEveryPageAreAnsweredOrHarmlessNeverAMiss) {
  const uint32_t psize = uint32_t(le64(image_, 40) & 0xFFFFFFFFu);
  std::vector<size_t> offsets;
  for (size_t page = 0; page * 4096 < 2 * size_t(psize); page += psize / 4096)
    for (size_t at = 16; at < 152; ++at) offsets.push_back(page * 4096 + at);
  for (size_t page = 2 * size_t(psize); page + psize <= image_.size(); page += psize) {
    uint16_t flags = le16(image_, page + 10), lower = le16(image_, page + 12);
    if (flags != 0x01 && flags != 0x02) continue;  // unused or overflow pages
    for (size_t at = 8; at < 16; ++at) offsets.push_back(page + at);
    const uint32_t n = (lower - 16) / 2;
    for (uint32_t i : {0u, n / 2, n - 1}) {
      if (i >= n) continue;
      const size_t node = page + le16(image_, page + 16 + 2 * i);
      for (size_t at = 0; at < 8; ++at) offsets.push_back(node + at);
    }
  }
  const uint32_t records = 600;
  ASSERT_EQ(2, WEXITSTATUS(runChild([&] { return lookUpAll(path_, records); }))) << "the undamaged index";
  int refused = 0, answered = 0, harmless = 0;
  // Every third of them (a different bit in each), to keep the test short.
  for (size_t i = 0; i < offsets.size(); i += 3) {
    const size_t at = offsets[i];
    if (at == 99 || at == psize + 99) continue;  // the transaction mark, the engine's own byte
    std::string bad = image_;
    bad[at] = char(uint8_t(bad[at]) ^ uint8_t(1u << (i % 8)));
    int status = runChild([&] {
      removeIndexFile(path_);
      writeBytes(path_, bad);
      return lookUpAll(path_, records);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "byte " << at << ": killed by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(3, WEXITSTATUS(status)) << "byte " << at << " (page " << at / psize << ", byte " << at % psize
                                      << " of it) flipped: an entry is missed without an error";
    refused += WEXITSTATUS(status) == 1;
    answered += WEXITSTATUS(status) == 4;
    harmless += WEXITSTATUS(status) == 2;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(harmless, 0);
  std::printf("index flips: %d, refused %d, answered %d, harmless %d\n", refused + answered + harmless, refused, answered,
              harmless);
}

// The stored positions of an index over a data file of 600 records (216-byte
// slots): their bytes changed in entries of every leaf page (first, middle
// and last entry), with one bit flipped or, in the byte above the lowest,
// by 27 (a change of 32 slots: another record's position). A check
// of the positions against the data file (what the first user runs at open)
// finds the change, and a rebuild then finds every record once by every
// key; or the change was harmless (every record found at its position).
// Never a search that misses a record or answers another one, and never
// one that meets the damage only when it is used.
TEST_F(EngineStoreIndexFlipTest, ChangedPositionsAreFoundAgainstTheDataFileOrHarmless) {
  const uint32_t records = 600;
  const std::string dataPath = dir_.file("PAIR.DAT"), indexPath = dir_.file("PAIR.IDX");
  makeSamplePair(dataPath, indexPath, records);
  const std::string data = fileBytes(dataPath), image = fileBytes(indexPath);
  const uint32_t psize = uint32_t(le64(image, 40) & 0xFFFFFFFFu);
  // Where the stored position of a key number's entry lies: leaf nodes of
  // 8-byte values naming one of the records, in the databases of the three
  // key numbers (stored keys of 20, 14 and 12 bytes).
  std::vector<size_t> values;
  for (size_t page = 2 * size_t(psize); page + psize <= image.size(); page += psize) {
    if (le16(image, page + 10) != 0x02) continue;
    const uint32_t n = (le16(image, page + 12) - 16) / 2;
    for (uint32_t i : {0u, n / 2, n - 1}) {
      if (i >= n || (i == n / 2 && (i == 0 || i == n - 1))) continue;
      const size_t node = page + le16(image, page + 16 + 2 * i);
      const uint16_t ksize = le16(image, node + 6);
      const uint32_t dsize = uint32_t(le16(image, node)) | uint32_t(le16(image, node + 2)) << 16;
      if (dsize != 8 || le16(image, node + 4) != 0 || (ksize != 20 && ksize != 14 && ksize != 12)) continue;
      const uint64_t pos = le64(image, node + 8 + ksize);
      if (pos < 512 || (pos - 512) % 216 != 0 || (pos - 512) / 216 >= records) continue;
      values.push_back(node + 8 + ksize);
    }
  }
  ASSERT_GE(values.size(), 12u) << "entries of every key number";
  // The child's answer: 1 refused at open; 5 found by the check and every
  // record found once by every key after the rebuild, 6 found but not
  // mended; 2 not found and harmless, 3 not found and a record missed or
  // another one answered, 4 not found and answered as an error when met.
  auto runFlip = [&](const std::string& bad) {
    return runChild([&] {
      removeIndexFile(indexPath);
      writeBytes(indexPath, bad);
      writeBytes(dataPath, data);
      DataFile df;
      if (df.open(dataPath, kExclusive) != Result::Ok) return 7;
      bool sound = true;
      {
        IndexFile ix;
        if (ix.open(indexPath, kExclusive) != Result::Ok) return 1;
        if (ix.checkPositions(df, sound) != Result::Ok) return 7;
        ix.close();
      }
      if (sound) return lookUpAll(indexPath, records);
      if (rebuildIndexFile(df, indexPath, threeKeys(), threeKeyFormer()) != Result::Ok) return 6;
      df.close();
      return lookUpAll(indexPath, records) == 2 ? 5 : 6;
    });
  };
  ASSERT_EQ(2, WEXITSTATUS(runFlip(image))) << "the undamaged index";
  int refused = 0, found = 0, harmless = 0, anotherRecord = 0;
  // Every other entry, one byte of it each (every byte in turn), and the
  // change to another record in every sixth: short enough for every run.
  for (size_t v = 0; v < values.size(); v += 2) {
    for (size_t b : {(v / 2) % 8, size_t(8)}) {
      if (b == 8 && v % 6 != 0) continue;
      std::string bad = image;
      const size_t at = values[v] + (b < 8 ? b : 1);
      if (b < 8) bad[at] = char(uint8_t(bad[at]) ^ uint8_t(1u << ((v / 2 + b / 3) % 8)));
      else bad[at] = char(uint8_t(bad[at]) + 27);
      const uint64_t changed = le64(bad, values[v]);
      const bool onRecord = changed >= 512 && (changed - 512) % 216 == 0 && (changed - 512) / 216 < records;
      const int status = runFlip(bad);
      ASSERT_TRUE(WIFEXITED(status)) << "byte " << at << ": killed by signal "
                                     << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      const int got = WEXITSTATUS(status);
      EXPECT_TRUE(got == 1 || got == 2 || got == 5)
          << (b < 8 ? "a bit of byte " : "27 added to byte ") << (b < 8 ? b : 1) << " of the position at " << values[v]
          << " (file offset) changed (" << le64(image, values[v]) << " -> "
          << changed << "): " << got;
      refused += got == 1;
      found += got == 5;
      harmless += got == 2;
      anotherRecord += onRecord;
    }
  }
  EXPECT_GT(found, 0);
  EXPECT_GT(anotherRecord, 0) << "some changes name another record";
  std::printf("position changes: %d, refused %d, found %d, harmless %d (%d naming another record)\n",
              refused + found + harmless, refused, found, harmless, anotherRecord);
}

}  // namespace
}  // namespace vr::store::test
