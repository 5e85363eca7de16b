// Index rebuild: after a killed writer, with conditional keys and
// duplicates in unique keys.
#include "enginestore/storetestutil.h"
#include "engine/store/storeinternal.h"
#include "support/tempdir.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace vr::store::test {
namespace {

// The rebuild's memory limit and smallest sorted part as a test found
// them, put back when it ends.
struct RebuildLimits {
  uint64_t limit = detail::g_rebuildMemoryLimit;
  size_t partMin = detail::g_rebuildPartMin;
  ~RebuildLimits() {
    detail::g_rebuildMemoryLimit = limit;
    detail::g_rebuildPartMin = partMin;
  }
};

class EngineStoreRebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(DataFile::create(dataPath_, DataFileShape{kRecLen}));
    ASSERT_OK(IndexFile::create(indexPath_, threeKeys()));
  }
  vr::test::TempDir dir_;
  std::string dataPath_ = dir_.file("BILL.DAT");
  std::string indexPath_ = dir_.file("BILL.IDX");
};

TEST_F(EngineStoreRebuildTest, KilledWriterLeavesDataThatRebuildMakesWhole) {
  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DataFile df;
    IndexFile ix;
    if (df.open(dataPath_, kExclusive) != Result::Ok || ix.open(indexPath_, kExclusive) != Result::Ok)
      _exit(2);
    for (uint32_t i = 0; i < 10000000; ++i) {
      Pos p = 0;
      if (addWithKeys(df, ix, makeRecord(i), p) != Result::Ok) _exit(3);
      if (i % 997 == 0) df.remove(p);  // some deleted space too
      if (i == 30000 && !link.send('r')) _exit(4);
    }
    _exit(5);
  }
  // The writer may be slow under the sanitizers: a minute before giving up.
  ASSERT_TRUE(link.expect('r', 60000)) << "the writer did not get going";
  kill(pid, SIGKILL);
  ASSERT_EQ(128 + SIGKILL, link.wait());

  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  EXPECT_TRUE(df.recoveredAfterCrash());
  ASSERT_OK(df.check(false));
  uint64_t n = df.recordCount();
  EXPECT_GT(n, 29000u);
  // Every record that is there is whole.
  ASSERT_OK(df.scan([&](Pos, std::string_view rec) {
    uint32_t id = uint32_t(std::stoul(std::string(rec.substr(42, 10))));
    EXPECT_EQ(makeRecord(id), rec);
    return true;
  }));
  uint64_t phases = 0;
  RebuildReport rep;
  ASSERT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer(),
                             [&](RebuildPhase ph, uint64_t) { phases |= 1u << int(ph); }, &rep));
  EXPECT_TRUE(phases & (1u << int(RebuildPhase::Done)));
  EXPECT_TRUE(phases & (1u << int(RebuildPhase::ScanRecords)));
  EXPECT_EQ(n, rep.keysWritten[0]);
  EXPECT_EQ(0u, rep.duplicatesRejected[0]);
  IndexFile ix;
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  expectIndexMatchesData(df, ix);
  // The rebuilt index takes new keys as usual.
  Pos p = 0;
  ASSERT_OK(addWithKeys(df, ix, makeRecord(99999999), p));
  IndexEntry e;
  ASSERT_OK(ix.find(2, FindMode::Equal, keyOf(2, makeRecord(99999999)), e));
  EXPECT_EQ(p, e.pos);
}

// New data and index files take the sharing their folder gives its files,
// not a fixed mode: the other users of a shared folder keep writing them and
// nobody else gains access. A rebuilt index keeps the old one's mode.
TEST_F(EngineStoreRebuildTest, NewFilesTakeTheirFoldersSharingAndARebuildKeepsTheMode) {
  struct Case {
    mode_t folder, umask, file;
  } cases[] = {{02775, 002, 0664}, {02770, 002, 0660}, {02770, 000, 0660}, {0755, 000, 0644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder) + " umask " + std::to_string(c.umask));
    vr::test::TempDir folder;
    ASSERT_EQ(::chmod(folder.str().c_str(), c.folder), 0);
    const mode_t old = ::umask(c.umask);
    const std::string dat = folder.file("VRUSER.DAT"), idx = folder.file("VRUSER.IDX");
    const Result made = DataFile::create(dat, DataFileShape{kRecLen});
    const Result indexed = IndexFile::create(idx, threeKeys());
    ::umask(old);
    ASSERT_OK(made);
    ASSERT_OK(indexed);
    for (const std::string& f : {dat, idx}) {
      struct stat st;
      ASSERT_EQ(::stat(f.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.file) << f;
    }
  }
  // The firm's index is 0660; the rebuild's new one takes its place with
  // that mode, whatever the folder gives.
  ASSERT_EQ(::chmod(indexPath_.c_str(), 0660), 0);
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  ASSERT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer()));
  struct stat st;
  ASSERT_EQ(::stat(indexPath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(EngineStoreRebuildTest, ConditionalKeysAreLeftOutAndLaterDuplicatesRejected) {
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  std::vector<Pos> pos;
  for (uint32_t i = 0; i < 100; ++i) {
    Pos p = 0;
    ASSERT_OK(df.add(makeRecord(i), p));
    pos.push_back(p);
  }
  Pos copy = 0;
  ASSERT_OK(df.add(makeRecord(10), copy));  // same keys as record 10
  KeyFormer former = [](uint32_t keyNo, std::string_view rec, std::string& key, bool& inIndex) {
    key = keyOf(keyNo, rec);
    // Key 0 only for records with an even id.
    inIndex = keyNo != 0 || (rec[51] - '0') % 2 == 0;
    return Result::Ok;
  };
  RebuildReport rep;
  ASSERT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), former, {}, &rep));
  EXPECT_EQ(50u, rep.keysWritten[0]);  // 50 even ids; the copy of 10 is rejected
  EXPECT_EQ(1u, rep.duplicatesRejected[0]);
  EXPECT_EQ(101u, rep.keysWritten[1]);  // duplicates allowed
  EXPECT_EQ(100u, rep.keysWritten[2]);
  EXPECT_EQ(1u, rep.duplicatesRejected[2]);
  IndexFile ix;
  ASSERT_OK(ix.open(indexPath_, kShared));
  IndexEntry e;
  ASSERT_OK(ix.find(2, FindMode::Equal, keyOf(2, makeRecord(10)), e));
  EXPECT_EQ(pos[10], e.pos);  // the earlier record keeps the key
  EXPECT_EQ(Result::NotFound, ix.find(0, FindMode::Equal, keyOf(0, makeRecord(11)), e));
  // An open index is not replaced under its user.
  EXPECT_EQ(Result::FileInUse, rebuildIndexFile(df, indexPath_, threeKeys(), former));
}

TEST_F(EngineStoreRebuildTest, KeyFormerFailureStopsTheRebuildAndKeepsTheOldIndex) {
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  Pos p = 0;
  ASSERT_OK(df.add(makeRecord(1), p));
  KeyFormer bad = [](uint32_t, std::string_view, std::string&, bool&) { return Result::Corrupt; };
  EXPECT_EQ(Result::Corrupt, rebuildIndexFile(df, indexPath_, threeKeys(), bad));
  IndexFile ix;
  ASSERT_OK(ix.open(indexPath_, kShared));
  EXPECT_EQ(3u, ix.keyCount());
  KeyFormer wrongLength = [](uint32_t, std::string_view, std::string& key, bool&) {
    key = "x";
    return Result::Ok;
  };
  ASSERT_OK(ix.close());
  EXPECT_EQ(Result::BadArgument, rebuildIndexFile(df, indexPath_, threeKeys(), wrongLength));
}

TEST_F(EngineStoreRebuildTest, ChunksSpilledToFilesGiveTheSameIndexAsMemory) {
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  for (uint32_t i = 0; i < 5000; ++i) {
    Pos p = 0;
    ASSERT_OK(df.add(makeRecord(i * 7919 % 5000), p));
    if (i % 13 == 0) {
      ASSERT_OK(df.remove(p));
    }
  }
  Pos copy = 0;
  ASSERT_OK(df.add(makeRecord(10), copy));
  auto rebuildAndRead = [&](RebuildReport& rep) {
    std::vector<std::vector<std::pair<std::string, Pos>>> all;
    EXPECT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer(), {}, &rep));
    IndexFile ix;
    EXPECT_OK(ix.open(indexPath_, kShared));
    for (uint32_t k = 0; k < 3; ++k) all.push_back(allEntries(ix, k));
    return all;
  };
  RebuildReport inMemory;
  auto expected = rebuildAndRead(inMemory);
  RebuildLimits restore;
  // Budgets of about 40 and 160 records per run (merged two at a time, in
  // several passes) and 2000 per run (three runs merged at once).
  for (uint64_t budget : {4u * 1024, 16u * 1024, 200u * 1024}) {
    RebuildReport spilled;
    detail::g_rebuildMemoryLimit = budget;
    auto got = rebuildAndRead(spilled);
    EXPECT_EQ(expected, got) << budget;
    EXPECT_EQ(inMemory.keysWritten, spilled.keysWritten) << budget;
    EXPECT_EQ(inMemory.duplicatesRejected, spilled.duplicatesRejected) << budget;
    EXPECT_EQ(1u, spilled.duplicatesRejected[2]) << budget;
    EXPECT_EQ(df.recordCount() - 1, spilled.keysWritten[2]) << budget;
  }
  // Runs in memory sorted in parts (a thread each), merged while written.
  {
    detail::g_rebuildMemoryLimit = restore.limit;
    detail::g_rebuildPartMin = 700;
    RebuildReport parts;
    auto got = rebuildAndRead(parts);
    EXPECT_EQ(expected, got);
    EXPECT_EQ(inMemory.keysWritten, parts.keysWritten);
    EXPECT_EQ(inMemory.duplicatesRejected, parts.duplicatesRejected);
  }
  // No chunk files are left behind.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    ++files;
    EXPECT_EQ(std::string::npos, e.path().string().find(".rebuild")) << e.path();
  }
  EXPECT_EQ(2u, files);  // data, index (the last close removed the lock file)
}

// Keys of one to more than four words (a short one, long ones differing
// only beyond 32 bytes, duplicates with a suffix) come out in key order with
// the earlier record keeping a unique key, whether sorted in memory, in
// parts or spilled to runs.
TEST_F(EngineStoreRebuildTest, KeysOfEveryLengthComeOutInKeyOrder) {
  const std::vector<KeyShape> shapes{KeyShape{4, false, 4}, KeyShape{40, false, 4}, KeyShape{36, true, 4},
                                     KeyShape{100, false, 4}};
  const uint32_t off[] = {0, 10, 60, 100};
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  auto record = [](uint32_t n) {
    std::string r(kRecLen, 'x');
    const uint32_t h = n * 2654435761u;  // unique per n
    for (int b = 0; b < 4; ++b) r[size_t(b)] = char(h >> (24 - 8 * b));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08u", h % 100000000u);
    r.replace(10 + 32, 8, buf, 8);                // differs after 32 equal bytes
    r[60 + 33] = char('a' + n % 5);               // duplicates, differing in the tail
    r.replace(100 + 90, 8, buf, 8);               // differs late in a 100-byte key
    return r;
  };
  std::vector<std::string> recs;
  std::vector<Pos> pos;
  for (uint32_t i = 0; i < 3000; ++i) {
    recs.push_back(record(i * 7919 % 3000));
    Pos p = 0;
    ASSERT_OK(df.add(recs.back(), p));
    pos.push_back(p);
  }
  recs.push_back(record(17));  // every unique key again: rejected
  pos.emplace_back();
  ASSERT_OK(df.add(recs.back(), pos.back()));
  KeyFormer former = [&](uint32_t keyNo, std::string_view rec, std::string& key, bool& inIndex) {
    key = std::string(rec.substr(off[keyNo], shapes[keyNo].keyLength));
    inIndex = true;
    return Result::Ok;
  };
  std::filesystem::remove(indexPath_);
  ASSERT_OK(IndexFile::create(indexPath_, shapes));
  std::vector<std::vector<std::pair<std::string, Pos>>> expected(shapes.size());
  {
    IndexFile ix;
    ASSERT_OK(ix.open(indexPath_, kShared));
    for (uint32_t k = 0; k < shapes.size(); ++k) {
      std::map<std::string, Pos> first;
      for (size_t r = 0; r < recs.size(); ++r) {
        std::string key = ix.storedKey(k, recs[r].substr(off[k], shapes[k].keyLength), pos[r]);
        first.emplace(key, pos[r]);  // records in position order: the earlier one stays
      }
      expected[k].assign(first.begin(), first.end());
    }
    ASSERT_OK(ix.close());
  }
  RebuildLimits restore;
  // In memory; in parts; spilled (about 100 and 1000 records per run).
  const std::pair<uint64_t, size_t> settings[] = {
      {restore.limit, restore.partMin}, {restore.limit, 500}, {12u * 1024, restore.partMin}, {120u * 1024, 500}};
  for (auto [limit, partMin] : settings) {
    detail::g_rebuildMemoryLimit = limit;
    detail::g_rebuildPartMin = partMin;
    RebuildReport rep;
    ASSERT_OK(rebuildIndexFile(df, indexPath_, shapes, former, {}, &rep));
    EXPECT_EQ((std::vector<uint64_t>{1, 1, 0, 1}), rep.duplicatesRejected) << limit << " " << partMin;
    IndexFile ix;
    ASSERT_OK(ix.open(indexPath_, kShared));
    for (uint32_t k = 0; k < shapes.size(); ++k)
      EXPECT_EQ(expected[k], allEntries(ix, k)) << "key " << k << ", " << limit << " " << partMin;
    ASSERT_OK(ix.close());
  }
}

// Keys that fit in a few words together with their record's position are
// held with it: keys ending just short of, at and just past the room for
// the position (three bytes in a small file held alone, eight in a shared
// one), duplicates whose suffix is the position. Equal keys differ only in
// their last bytes; records taken out and added again sit before earlier
// ones, so a unique key's first record is not the first added.
TEST_F(EngineStoreRebuildTest, KeysHeldWithTheirPositionsKeepKeyAndPositionOrder) {
  const std::vector<KeyShape> shapes{KeyShape{5, false, 4},  KeyShape{6, false, 4},  KeyShape{24, false, 4},
                                     KeyShape{25, false, 4}, KeyShape{29, false, 4}, KeyShape{30, false, 4},
                                     KeyShape{4, true, 4},   KeyShape{28, true, 4},  KeyShape{29, true, 4}};
  constexpr uint32_t kValues = 300;
  auto keyOf = [](uint32_t v, uint32_t len) {
    std::string k(len, 'k');
    k[0] = char(v % 3 == 0 ? 0x00 : v % 3 == 1 ? 'k' : 0xFF);
    k[len - 2] = char(v >> 8);
    k[len - 1] = char(v & 0xFF);
    return k;
  };
  auto record = [](uint32_t v) {
    std::string r(kRecLen, 'r');
    detail::put32(reinterpret_cast<uint8_t*>(r.data()), v);
    return r;
  };
  std::vector<std::pair<Pos, uint32_t>> held;  // position, value
  {
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive));
    std::vector<std::pair<Pos, uint32_t>> added;
    for (uint32_t i = 0; i < 1200; ++i) {
      const uint32_t v = i * 7919 % kValues;
      Pos p = 0;
      ASSERT_OK(df.add(record(v), p));
      added.emplace_back(p, v);
    }
    // Slots freed early in the file take later records.
    for (size_t i = 0; i < 40; ++i) ASSERT_OK(df.remove(added[i * 3].first));
    for (size_t i = 0; i < 40; ++i) {
      const uint32_t v = uint32_t(i * 13 % kValues);
      Pos p = 0;
      ASSERT_OK(df.add(record(v), p));
      added.emplace_back(p, v);
    }
    ASSERT_GT(df.fileSize(), uint64_t(1) << 16);  // positions of three bytes
    ASSERT_OK(df.close());
    std::map<Pos, uint32_t> live(added.begin(), added.begin() + 1200);
    for (size_t i = 0; i < 40; ++i) live.erase(added[i * 3].first);
    for (size_t i = 1200; i < added.size(); ++i) live[added[i].first] = added[i].second;
    ASSERT_LT(added.back().first, added[1199].first) << "freed slots taken again";
    held.assign(live.begin(), live.end());
  }
  KeyFormer former = [&](uint32_t keyNo, std::string_view rec, std::string& key, bool& inIndex) {
    key = keyOf(detail::get32(reinterpret_cast<const uint8_t*>(rec.data())), shapes[keyNo].keyLength);
    inIndex = true;
    return Result::Ok;
  };
  std::filesystem::remove(indexPath_);
  ASSERT_OK(IndexFile::create(indexPath_, shapes));
  std::vector<std::vector<std::pair<std::string, Pos>>> expected(shapes.size());
  std::vector<uint64_t> rejected(shapes.size(), 0);
  {
    IndexFile ix;
    ASSERT_OK(ix.open(indexPath_, kShared));
    for (uint32_t k = 0; k < shapes.size(); ++k) {
      std::map<std::string, Pos> first;
      for (auto [p, v] : held) {
        if (!first.emplace(ix.storedKey(k, keyOf(v, shapes[k].keyLength), p), p).second) ++rejected[k];
      }
      expected[k].assign(first.begin(), first.end());
    }
    ASSERT_OK(ix.close());
  }
  RebuildLimits restore;
  // Held alone and shared; in memory, in parts, spilled to runs.
  const std::pair<uint64_t, size_t> settings[] = {
      {restore.limit, restore.partMin}, {restore.limit, 500}, {16u * 1024, restore.partMin}};
  for (uint32_t mode : {kExclusive, kShared}) {
    for (auto [limit, partMin] : settings) {
      detail::g_rebuildMemoryLimit = limit;
      detail::g_rebuildPartMin = partMin;
      DataFile df;
      ASSERT_OK(df.open(dataPath_, mode));
      RebuildReport rep;
      ASSERT_OK(rebuildIndexFile(df, indexPath_, shapes, former, {}, &rep));
      EXPECT_EQ(rejected, rep.duplicatesRejected) << mode << " " << limit << " " << partMin;
      IndexFile ix;
      ASSERT_OK(ix.open(indexPath_, kShared));
      for (uint32_t k = 0; k < shapes.size(); ++k)
        EXPECT_EQ(expected[k], allEntries(ix, k)) << "key " << k << ", " << mode << " " << limit << " " << partMin;
      ASSERT_OK(ix.close());
      ASSERT_OK(df.close());
    }
  }
}

// When the keys need more than one pass over the records, the passes share
// them out evenly: the key memory is as large as the largest pass holds.
// Entries of 8, 24, 16 and 16 bytes a record in a budget of 50: two passes
// of 32 (key numbers 0-1, then 2-3), not 48 and 16.
TEST_F(EngineStoreRebuildTest, PassesOverTheRecordsShareTheKeysOutEvenly) {
  const std::vector<KeyShape> shapes{KeyShape{4, false, 4}, KeyShape{20, false, 4}, KeyShape{10, true, 4},
                                     KeyShape{12, false, 4}};
  constexpr uint32_t kRecords = 1000;
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  for (uint32_t i = 0; i < kRecords; ++i) {
    Pos p = 0;
    ASSERT_OK(df.add(makeRecord(i), p));
  }
  ASSERT_GT(df.fileSize(), uint64_t(1) << 16);  // positions of three bytes
  ASSERT_LT(df.fileSize(), uint64_t(1) << 24);
  std::filesystem::remove(indexPath_);
  ASSERT_OK(IndexFile::create(indexPath_, shapes));
  std::vector<unsigned> passes;  // key numbers formed in each pass, as bits
  Pos firstPos = 0;
  RecordKeyFormer former = [&](Pos pos, std::string_view rec, const bool* wanted, uint8_t* const* out,
                               bool* inIndex) {
    if (firstPos == 0) firstPos = pos;
    unsigned mask = 0;
    for (uint32_t k = 0; k < shapes.size(); ++k) {
      if (!wanted[k]) continue;
      mask |= 1u << k;
      std::memset(out[k], 'k', shapes[k].keyLength);
      std::memcpy(out[k] + shapes[k].keyLength - 4, rec.data() + 15, 4);  // unique per record
      inIndex[k] = true;
    }
    if (pos == firstPos) passes.push_back(mask);
    return Result::Ok;
  };
  RebuildLimits restore;
  detail::g_rebuildMemoryLimit = 50 * kRecords;
  RebuildReport rep;
  ASSERT_OK(rebuildIndexFile(df, indexPath_, shapes, former, {}, &rep));
  EXPECT_EQ((std::vector<unsigned>{0x3, 0xC}), passes);
  EXPECT_EQ(std::vector<uint64_t>(shapes.size(), kRecords), rep.keysWritten);
  EXPECT_EQ(std::vector<uint64_t>(shapes.size(), 0), rep.duplicatesRejected);
  // Nothing spilled to run files.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(std::string::npos, e.path().string().find(".rebuild")) << e.path();
}

// The merge holds a bounded number of runs open at a time: with 120 runs per
// key number and a limit of 40 open files the rebuild still succeeds. The
// sanitized child merges slowly on a loaded machine: it gets more time than
// the usual child wait, still well within the suite's limit per test.
constexpr int kManyRunsWaitMs = 90000;
TEST_F(EngineStoreRebuildTest, ManyRunsAreMergedWithinFewOpenFiles) {
  {
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive));
    for (uint32_t i = 0; i < 5000; ++i) {
      Pos p = 0;
      ASSERT_OK(df.add(makeRecord(i * 7919 % 5000), p));
    }
    ASSERT_OK(df.close());
  }
  int status = runChild([&] {
    detail::g_rebuildMemoryLimit = 4 * 1024;
    rlimit few{40, 40};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 2;
    DataFile df;
    if (df.open(dataPath_, kExclusive) != Result::Ok) return 3;
    RebuildReport rep;
    Result r = rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer(), {}, &rep);
    if (r != Result::Ok) {
      std::fprintf(stderr, "rebuild: %s\n", resultName(r));
      return 4;
    }
    return rep.keysWritten == std::vector<uint64_t>{5000, 5000, 5000} ? 0 : 5;
  }, kManyRunsWaitMs);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
  DataFile df;
  ASSERT_OK(df.open(dataPath_, kExclusive));
  IndexFile ix;
  ASSERT_OK(ix.open(indexPath_, kShared));
  expectIndexMatchesData(df, ix);
}

}  // namespace
}  // namespace vr::store::test
