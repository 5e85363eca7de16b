// Index files: key numbers, duplicates with position suffixes, every find
// mode, counts and batches.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

namespace vr::store::test {
namespace {

// The tests build an index with two key numbers of 3-byte keys, 0 unique and 1 with duplicates,
// and check what adds, finds, counts and removals answer. SetUp just creates the file; each test
// opens it itself, because the open mode is part of what is tested. For duplicates the record's
// position is appended to the stored key, which orders equal keys and lets one of them be removed.
class EngineStoreIndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(IndexFile::create(path_, {KeyShape{3, false, 4}, KeyShape{3, true, 4}}));
  }
  vr::test::TempDir dir_;
  std::string path_ = dir_.file("CLIENT.IDX");
  IndexFile ix_;
};

struct FindCase {
  FindMode mode;
  const char* key;
  const char* wantKey;  // null: NotFound
  Pos wantPos;
};

TEST_F(EngineStoreIndexFileTest, EveryFindModeOnAUniqueKey) {
  ASSERT_OK(ix_.open(path_, kShared));
  ASSERT_OK(ix_.add(0, "BBB", 200));
  ASSERT_OK(ix_.add(0, "DDD", 400));
  ASSERT_OK(ix_.add(0, "FFF", 600));
  // A unique key refuses the second entry even though its position differs. The two lines after it
  // show that a key too short and one too long get different codes.
  EXPECT_EQ(Result::Duplicate, ix_.add(0, "DDD", 999));
  EXPECT_EQ(Result::BadArgument, ix_.add(0, "DD", 999));
  EXPECT_EQ(Result::TooLong, ix_.add(0, "DDDD", 999));
  // The stored keys leave gaps, so searches can fall before, between and behind them. Equal also
  // accepts a shorter key as a prefix: "D" finds DDD, while "DDE" finds nothing. First and Last
  // are given an empty key.
  const FindCase cases[] = {
      {FindMode::Equal, "DDD", "DDD", 400},       {FindMode::Equal, "DDE", nullptr, 0},
      {FindMode::Equal, "D", "DDD", 400},         {FindMode::GreaterEqual, "DDD", "DDD", 400},
      {FindMode::GreaterEqual, "CCC", "DDD", 400}, {FindMode::GreaterEqual, "GGG", nullptr, 0},
      {FindMode::Greater, "DDD", "FFF", 600},     {FindMode::Greater, "FFF", nullptr, 0},
      {FindMode::Greater, "A", "BBB", 200},       {FindMode::LessEqual, "DDD", "DDD", 400},
      {FindMode::LessEqual, "EEE", "DDD", 400},   {FindMode::LessEqual, "AAA", nullptr, 0},
      {FindMode::LessEqual, "ZZZ", "FFF", 600},   {FindMode::Less, "DDD", "BBB", 200},
      {FindMode::Less, "BBB", nullptr, 0},        {FindMode::Less, "ZZZ", "FFF", 600},
      {FindMode::First, "", "BBB", 200},          {FindMode::Last, "", "FFF", 600},
      {FindMode::LastWithPrefix, "D", "DDD", 400}, {FindMode::LastWithPrefix, "E", nullptr, 0},
  };
  for (const FindCase& c : cases) {
    IndexEntry e;
    Result r = ix_.find(0, c.mode, c.key, e);
    SCOPED_TRACE(std::string("mode ") + std::to_string(int(c.mode)) + " key " + c.key);
    if (c.wantKey == nullptr) {
      EXPECT_EQ(Result::NotFound, r);
    } else {
      ASSERT_OK(r);
      EXPECT_EQ(c.wantKey, e.key);
      EXPECT_EQ(c.wantPos, e.pos);
    }
  }
  // Removal needs the position the key points at.
  EXPECT_EQ(Result::NotFound, ix_.remove(0, "DDD", 401));
  ASSERT_OK(ix_.remove(0, "DDD", 400));
  // The entry is gone, so even the right position no longer finds it; 3 - 1 = 2 entries remain.
  EXPECT_EQ(Result::NotFound, ix_.remove(0, "DDD", 400));
  uint64_t n = 0;
  ASSERT_OK(ix_.count(0, n));
  EXPECT_EQ(2u, n);
}

TEST_F(EngineStoreIndexFileTest, DuplicatesAreOrderedByPosition) {
  ASSERT_OK(ix_.open(path_, kExclusive));
  // The positions are added out of order, so the ascending result must come from the index and not
  // from the order of adding.
  ASSERT_OK(ix_.add(1, "KEY", 0x300));
  ASSERT_OK(ix_.add(1, "KEY", 0x100));
  ASSERT_OK(ix_.add(1, "KEY", 0x20000));
  ASSERT_OK(ix_.add(1, "KEZ", 0x50));
  EXPECT_EQ(Result::Duplicate, ix_.add(1, "KEY", 0x100));
  auto entries = allEntries(ix_, 1);
  ASSERT_EQ(4u, entries.size());
  EXPECT_EQ(0x100u, entries[0].second);
  EXPECT_EQ(0x300u, entries[1].second);
  EXPECT_EQ(0x20000u, entries[2].second);
  EXPECT_EQ(0x50u, entries[3].second);
  // The suffix holds the position high byte first, so that comparing bytes compares numbers. Low
  // byte first, 0x20000 (00 00 02 00) would sort before 0x100 (00 01 00 00). The explicit length 7
  // keeps the zero bytes in the string.
  EXPECT_EQ(std::string("KEY\0\0\x01\0", 7), entries[0].first);
  IndexEntry e;
  ASSERT_OK(ix_.find(1, FindMode::Equal, "KEY", e));
  EXPECT_EQ(0x100u, e.pos);
  ASSERT_OK(ix_.find(1, FindMode::LastWithPrefix, "KEY", e));
  EXPECT_EQ(0x20000u, e.pos);
  // A search key padded with a zero suffix finds the first duplicate.
  ASSERT_OK(ix_.find(1, FindMode::GreaterEqual, std::string("KEY\0\0\0\0", 7), e));
  EXPECT_EQ(0x100u, e.pos);
  uint64_t n = 0;
  // The bounds apply to the key without its suffix, so KEY to KEY takes in all three duplicates,
  // and KEZ as upper bound below includes its own entry.
  ASSERT_OK(ix_.countRange(1, "KEY", "KEY", n));
  EXPECT_EQ(3u, n);
  ASSERT_OK(ix_.countRange(1, "KEA", "KEZ", n));
  EXPECT_EQ(4u, n);
  ASSERT_OK(ix_.countRange(1, "KF", "ZZZ", n));
  EXPECT_EQ(0u, n);
  ASSERT_OK(ix_.remove(1, "KEY", 0x300));
  EXPECT_EQ(3u, allEntries(ix_, 1).size());
}

TEST_F(EngineStoreIndexFileTest, BatchedChangesAreSeenAtOnceAndKeptAtClose) {
  ASSERT_OK(ix_.open(path_, kExclusive));
  for (uint32_t i = 1; i <= 30000; ++i) {
    char k[8];
    // The keys repeat every 1000: 1 and 1001 both give "001". Each of the 1000 keys gets 30
    // entries, which differ by position alone.
    std::snprintf(k, sizeof k, "%03u", i % 1000);
    ASSERT_OK(ix_.add(1, std::string(k, 3), i));
  }
  uint64_t n = 0;
  ASSERT_OK(ix_.count(1, n));
  EXPECT_EQ(30000u, n);
  ASSERT_OK(ix_.close());
  IndexFile other;
  EXPECT_EQ(Result::Ok, other.open(path_, kShared));
  ASSERT_OK(other.count(1, n));
  EXPECT_EQ(30000u, n);
  // The other object still holds its shared open, so the exclusive one is refused.
  EXPECT_EQ(Result::FileInUse, ix_.open(path_, kExclusive));
}

TEST_F(EngineStoreIndexFileTest, KeyNumbersCanBeAddedAndAreKeptInTheFile) {
  ASSERT_OK(ix_.open(path_, kShared));
  EXPECT_EQ(2u, ix_.keyCount());
  uint32_t k = 0;
  ASSERT_OK(ix_.addKeyNumber(KeyShape{8, true, 8}, k));
  EXPECT_EQ(2u, k);
  // Position 2^40 does not fit in 4 bytes, so this key number needs the 8-byte suffix; the stored
  // key is then 8 + 8 = 16 bytes long.
  ASSERT_OK(ix_.add(2, "ABCDEFGH", Pos(1) << 40));
  ASSERT_OK(ix_.close());
  ASSERT_OK(ix_.open(path_, kShared));
  ASSERT_EQ(3u, ix_.keyCount());
  KeyShape s = ix_.keyShape(2);
  EXPECT_EQ(8, s.keyLength);
  EXPECT_TRUE(s.duplicates);
  EXPECT_EQ(8, s.suffixLength);
  IndexEntry e;
  ASSERT_OK(ix_.find(2, FindMode::Equal, "ABCDEFGH", e));
  EXPECT_EQ(Pos(1) << 40, e.pos);
  EXPECT_EQ(16u, e.key.size());
  EXPECT_EQ(Result::BadArgument, ix_.addKeyNumber(KeyShape{0, false, 4}, k));
  EXPECT_EQ(Result::BadArgument, ix_.add(7, "ABC", 1));
}

TEST_F(EngineStoreIndexFileTest, CreateRefusesBadDescriptionsAndExistingFiles) {
  EXPECT_EQ(Result::FileExists, IndexFile::create(path_, {KeyShape{3, false, 4}}));
  // Each bad shape gets a file name not yet used, so the refusal cannot come from an existing
  // file.
  EXPECT_EQ(Result::BadArgument, IndexFile::create(dir_.file("a.idx"), {KeyShape{201, false, 4}}));
  EXPECT_EQ(Result::BadArgument, IndexFile::create(dir_.file("b.idx"), {KeyShape{3, true, 5}}));
  EXPECT_EQ(Result::FileNotFound, ix_.open(dir_.file("missing.idx")));
}

}  // namespace
}  // namespace vr::store::test
