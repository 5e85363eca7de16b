// Data files: records, physical order, deleted-space reuse, header items,
// resources, open modes.
#include "enginestore/storetestutil.h"
#include "support/faultio.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>

namespace vr::store::test {
namespace {

// Each test works on one DataFile in a temporary directory of its own. Create makes the file and
// leaves it open exclusively, Add hands back the position of each new record, and the two walks
// return the live positions in ascending order, so that one list of added positions can be
// compared with both. Tests that look at or change raw bytes close the file first and reopen it
// afterwards, because the reopened file is what they judge. The later tests end a writing open by
// a failed write or a kill and check what the next open keeps.
class EngineStoreDataFileTest : public ::testing::Test {
 protected:
  void Create(bool variable = false, uint32_t recLen = kRecLen) {
    DataFileShape shape;
    shape.recordLength = recLen;
    shape.variableLength = variable;
    shape.fileMode = 0x1234;
    shape.transactionMark = 0x02;
    ASSERT_OK(DataFile::create(path_, shape));
    ASSERT_OK(df_.open(path_, kExclusive));
  }
  // A helper that returns a value cannot use the fatal assertions, so a failed add is recorded
  // here and the test goes on with whatever pos then holds.
  Pos Add(const std::string& rec) {
    Pos pos = 0;
    EXPECT_OK(df_.add(rec, pos));
    return pos;
  }
  // Any answer other than Ok ends the walk, and the check after the loop then tells the normal end
  // (NotFound) from an error halfway, which would otherwise look like a short file.
  std::vector<Pos> Forward() {
    std::vector<Pos> out;
    Pos p = 0;
    Result r = df_.first(p);
    while (r == Result::Ok) {
      out.push_back(p);
      // The same variable is the position to step from and the place for the result, so next has
      // to work with both being one object; prev is used the same way in Backward.
      r = df_.next(p, p);
    }
    EXPECT_EQ(Result::NotFound, r);
    return out;
  }
  std::vector<Pos> Backward() {
    std::vector<Pos> out;
    Pos p = 0;
    Result r = df_.last(p);
    while (r == Result::Ok) {
      // Putting each position in front turns the descending walk into an ascending list, directly
      // comparable with Forward. The cost grows with the square of the count, which is fine for
      // the small files that use it.
      out.insert(out.begin(), p);
      r = df_.prev(p, p);
    }
    EXPECT_EQ(Result::NotFound, r);
    return out;
  }

  // The order of these members matters: path_ is built from dir_, and df_, declared last, is
  // destroyed first, so the file is closed before its directory goes.
  vr::test::TempDir dir_;
  std::string path_ = dir_.file("CLIENT.DAT");
  DataFile df_;
};

TEST_F(EngineStoreDataFileTest, AddedRecordsReadBackInPhysicalOrderBothWays) {
  Create();
  std::vector<Pos> added;
  for (uint32_t i = 0; i < 50; ++i) added.push_back(Add(makeRecord(i)));
  EXPECT_EQ(50u, df_.recordCount());
  EXPECT_EQ(added, Forward());
  EXPECT_EQ(added, Backward());
  for (uint32_t i = 0; i < 50; ++i) {
    std::string rec;
    ASSERT_OK(df_.read(added[i], rec));
    EXPECT_EQ(makeRecord(i), rec);
  }
  // Survives close and reopen.
  ASSERT_OK(df_.close());
  ASSERT_OK(df_.open(path_, kShared));
  EXPECT_FALSE(df_.recoveredAfterCrash());
  EXPECT_EQ(added, Forward());
  std::string rec;
  ASSERT_OK(df_.read(added[49], rec));
  EXPECT_EQ(makeRecord(49), rec);
}

TEST_F(EngineStoreDataFileTest, DeletedSlotsAreSkippedAndReused) {
  Create();
  std::vector<Pos> pos;
  for (uint32_t i = 0; i < 10; ++i) pos.push_back(Add(makeRecord(i)));
  ASSERT_OK(df_.remove(pos[3]));
  // Position 9 is the last record, so together with position 3 there is one hole in the middle and
  // one at the end, and both walks must cope with each.
  ASSERT_OK(df_.remove(pos[9]));
  // Removing a slot twice must not lower the count twice: 10 records less 2 removals leave the 8
  // expected below.
  EXPECT_EQ(Result::RecordDeleted, df_.remove(pos[3]));
  std::string rec;
  EXPECT_EQ(Result::RecordDeleted, df_.read(pos[3], rec));
  EXPECT_EQ(8u, df_.recordCount());
  std::vector<Pos> live = Forward();
  EXPECT_EQ(8u, live.size());
  EXPECT_EQ(live, Backward());
  uint64_t size = df_.fileSize();
  Pos a = Add(makeRecord(100));
  Pos b = Add(makeRecord(101));
  // Compared as sets, because the test does not fix which hole is filled first; the unchanged file
  // size then shows that neither add was appended.
  EXPECT_EQ((std::set<Pos>{pos[3], pos[9]}), (std::set<Pos>{a, b}));
  EXPECT_EQ(size, df_.fileSize());
  DataCheckReport rep;
  ASSERT_OK(df_.check(false, &rep));
  EXPECT_EQ(10u, rep.activeRecords);
  EXPECT_EQ(0u, rep.deletedSlots);
}

TEST_F(EngineStoreDataFileTest, VariableLengthRecordsGrowShrinkAndMove) {
  // Here 20 is the length of the fixed part that every record must have; what follows it may vary.
  Create(true, 20);
  std::string small(20, 'x');
  std::string longer = small + std::string(300, 'v');
  Pos p1 = Add(small);
  Pos p2 = Add(small + "tail");
  Pos moved = 0;
  // The record grows from 20 to 320 bytes while p2 already lies behind it, so it has to move, and
  // its old slot must then answer as deleted.
  ASSERT_OK(df_.rewrite(p1, longer, moved));
  EXPECT_NE(p1, moved);
  std::string rec;
  ASSERT_OK(df_.read(moved, rec));
  EXPECT_EQ(longer, rec);
  EXPECT_EQ(Result::RecordDeleted, df_.read(p1, rec));
  Pos same = 0;
  // Shrinking from 320 to 22 bytes fits the slot the record already has, so the position must stay
  // the same.
  ASSERT_OK(df_.rewrite(moved, small + "ab", same));
  EXPECT_EQ(moved, same);
  uint32_t total = 0;
  // The read is cut at 20 bytes, yet total still gives the full length, 20 + 2 = 22.
  ASSERT_OK(df_.readPrefix(same, 20, rec, &total));
  EXPECT_EQ(small, rec);
  EXPECT_EQ(22u, total);
  EXPECT_EQ(2u, df_.recordCount());
  // The walk follows the place in the file, not the order of adding: the first record now lies
  // behind p2.
  EXPECT_EQ((std::vector<Pos>{p2, same}), Forward());
  // Too short for the fixed part.
  Pos none = 0;
  EXPECT_EQ(Result::BadArgument, df_.add(std::string(19, 'x'), none));
}

TEST_F(EngineStoreDataFileTest, NextAddPositionIsWhereTheAddGoesAlsoAfterAFlush) {
  Create();
  // More than a megabyte of appends: the flush drops the file's pages from
  // the map before its sync; later reads and adds map them again.
  std::vector<Pos> pos;
  for (uint32_t i = 0; i < 6000; ++i) {
    Pos planned = 0;
    // The plan has to be asked for before the add, as the add itself changes where the next record
    // goes.
    ASSERT_OK(df_.nextAddPosition(kRecLen, planned));
    pos.push_back(Add(makeRecord(i)));
    ASSERT_EQ(planned, pos.back()) << i;
  }
  ASSERT_OK(df_.flush());
  for (uint32_t i = 0; i < 6000; i += 7) {
    std::string rec;
    ASSERT_OK(df_.read(pos[i], rec));
    ASSERT_EQ(makeRecord(i), rec) << i;
  }
  // A deleted slot is planned and taken first, then the end of the file.
  ASSERT_OK(df_.remove(pos[10]));
  Pos planned = 0;
  ASSERT_OK(df_.nextAddPosition(kRecLen, planned));
  EXPECT_EQ(pos[10], planned);
  EXPECT_EQ(pos[10], Add(makeRecord(6000)));
  // The only hole has just been filled, so this plan must name new space, and the add after it
  // must land exactly there.
  ASSERT_OK(df_.nextAddPosition(kRecLen, planned));
  const Pos last = Add(makeRecord(6001));
  EXPECT_EQ(planned, last);
  EXPECT_EQ(Result::BadArgument, df_.nextAddPosition(kRecLen - 1, planned));
  ASSERT_OK(df_.flush());
  ASSERT_OK(df_.close());
  ASSERT_OK(df_.open(path_, kShared));
  EXPECT_FALSE(df_.recoveredAfterCrash());
  // A position can be planned under the exclusive open but not under a shared one.
  EXPECT_EQ(Result::FileInUse, df_.nextAddPosition(kRecLen, planned));
  // 6000 records, less one removed, plus two added make 6001.
  EXPECT_EQ(6001u, df_.recordCount());
  ASSERT_OK(df_.close());
  ASSERT_OK(df_.open(path_, kExclusive));
  DataCheckReport rep;
  ASSERT_OK(df_.check(false, &rep));
  EXPECT_EQ(6001u, rep.activeRecords);
  std::string rec;
  ASSERT_OK(df_.read(pos[10], rec));
  EXPECT_EQ(makeRecord(6000), rec);
  ASSERT_OK(df_.read(last, rec));
  EXPECT_EQ(makeRecord(6001), rec);
  ASSERT_OK(df_.read(pos[5999], rec));
  EXPECT_EQ(makeRecord(5999), rec);
}

TEST_F(EngineStoreDataFileTest, WrongSizesAndPositionsAreRefused) {
  Create();
  Pos p = Add(makeRecord(1));
  Pos none = 0;
  EXPECT_EQ(Result::TooLong, df_.add(std::string(kRecLen + 1, 'x'), none));
  EXPECT_EQ(Result::BadArgument, df_.add(std::string(kRecLen - 1, 'x'), none));
  std::string rec;
  // The start of the file, an odd offset near it, two offsets inside a valid slot and one far past
  // the end (2^40). The loop asks just for a refusal; the exact code is checked for p + 1 alone.
  for (Pos bad : {Pos(0), Pos(1), p + 1, p + 16, Pos(1) << 40})
    EXPECT_NE(Result::Ok, df_.read(bad, rec)) << bad;
  EXPECT_EQ(Result::BadPosition, df_.read(p + 1, rec));
}

TEST_F(EngineStoreDataFileTest, HeaderItemsAreStoredWhereTheProgramReadsThem) {
  Create();
  EXPECT_EQ(0x1234, df_.fileMode());
  EXPECT_EQ(0x02, df_.transactionMark());
  ASSERT_OK(df_.setFileMode(0x00B5));
  ASSERT_OK(df_.setHeaderItem(20, 512));
  uint64_t s = 0;
  // The first call moves the serial from 0 to 1 and the second to 2; the last value must still be
  // there after the reopen.
  ASSERT_OK(df_.nextSerial(s));
  ASSERT_OK(df_.nextSerial(s));
  EXPECT_EQ(2u, s);
  ASSERT_OK(df_.writeUserArea(10, "schema"));
  // Offset 250 plus 8 bytes would end at 258, and the write must be refused rather than cut short.
  EXPECT_EQ(Result::BadArgument, df_.writeUserArea(250, "too long"));
  // The file is closed before its bytes are read and changed from outside, so that the open file
  // neither holds back a change nor writes over the one made below.
  ASSERT_OK(df_.close());

  std::string raw = fileBytes(path_);
  ASSERT_GE(raw.size(), 512u);
  // The word is stored low byte first: 0x00B5 becomes B5 at byte 50 and 00 at byte 51.
  EXPECT_EQ(0xB5, uint8_t(raw[50]));
  EXPECT_EQ(0x00, uint8_t(raw[51]));
  EXPECT_EQ(0x02, uint8_t(raw[99]));

  // The program clears bit 0x80 of the word at 50 through a plain file write.
  int fd = ::open(path_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // 0xB5 without bit 0x80 is 0x35; the high byte stays 0.
  uint8_t word[2] = {0x35, 0x00};
  ASSERT_EQ(2, pwrite(fd, word, 2, 50));
  ::close(fd);

  ASSERT_OK(df_.open(path_, kShared));
  EXPECT_EQ(0x0035, df_.fileMode());
  EXPECT_EQ(512u, df_.headerItem(20));
  // The argument is an item number, not a byte offset: byte 99 holds 0x02, while item 99 was not
  // set and reads as 0.
  EXPECT_EQ(0u, df_.headerItem(99));
  EXPECT_EQ(2u, df_.serial());
  std::string user;
  ASSERT_OK(df_.readUserArea(10, 6, user));
  EXPECT_EQ("schema", user);
}

TEST_F(EngineStoreDataFileTest, ResourcesAreKeptApartFromRecords) {
  Create();
  Pos rec = Add(makeRecord(1));
  Pos rp = 0;
  ASSERT_OK(df_.addResource(1, 1, "", "definition", &rp));
  ASSERT_OK(df_.addResource(7, 3, "named", "x"));
  // Type, number and name together repeat the first resource, so the add is refused and the old
  // data must survive, as the read below shows.
  EXPECT_EQ(Result::Duplicate, df_.addResource(1, 1, "", "again"));
  std::string data;
  ResourceInfo info;
  ASSERT_OK(df_.readResource(1, 1, data, &info));
  EXPECT_EQ("definition", data);
  EXPECT_EQ(rp, info.pos);
  EXPECT_EQ(10u, info.length);
  EXPECT_EQ(Result::NotFound, df_.readResource(1, 2, data));
  // Shorter in place, longer moves.
  ASSERT_OK(df_.updateResource(1, 1, "", "def"));
  // The shorter text must come back as 3 bytes, without the rest of the 10 that stood there
  // before.
  ASSERT_OK(df_.readResource(1, 1, data));
  EXPECT_EQ("def", data);
  std::string big(5000, 'r');
  Pos moved = 0;
  ASSERT_OK(df_.updateResource(1, 1, "", big, &moved));
  EXPECT_NE(rp, moved);
  ASSERT_OK(df_.readResource(1, 1, data));
  EXPECT_EQ(big, data);
  ASSERT_OK(df_.readResourceAt(moved, false, data, &info));
  EXPECT_EQ(1u, info.type);
  std::vector<ResourceInfo> all;
  ASSERT_OK(df_.listResources(all));
  // Still two: both updates replaced the resource, and the move left no second copy in the list.
  ASSERT_EQ(2u, all.size());
  ASSERT_OK(df_.deleteResource(7, 3));
  EXPECT_EQ(Result::NotFound, df_.deleteResource(7, 3));
  ASSERT_OK(df_.listResources(all));
  EXPECT_EQ(1u, all.size());
  // Resources are no records.
  EXPECT_EQ(1u, df_.recordCount());
  EXPECT_EQ((std::vector<Pos>{rec}), Forward());
  EXPECT_EQ((std::vector<Pos>{rec}), Backward());
  // A resource's position is not accepted as a record position, even though it is valid for
  // readResourceAt.
  EXPECT_EQ(Result::BadPosition, df_.read(moved, data));
  ASSERT_OK(df_.check(false));
}

TEST_F(EngineStoreDataFileTest, ExclusiveOpenKeepsOthersOut) {
  Create();
  DataFile other;
  EXPECT_EQ(Result::FileInUse, other.open(path_, kShared));
  EXPECT_EQ(Result::FileInUse, other.open(path_, kReadOnly));
  ASSERT_OK(df_.close());
  ASSERT_OK(df_.open(path_, kShared));
  ASSERT_OK(other.open(path_, kShared));
  DataFile third;
  // The rule holds in both directions: an open by others, even a shared one, keeps the exclusive
  // open out.
  EXPECT_EQ(Result::FileInUse, third.open(path_, kExclusive));
  // A change by one shared user is seen by the other.
  Pos p = Add(makeRecord(5));
  std::string rec;
  ASSERT_OK(other.read(p, rec));
  EXPECT_EQ(makeRecord(5), rec);
  EXPECT_EQ(1u, other.recordCount());
  EXPECT_EQ(Result::FileExists, DataFile::create(path_, DataFileShape{kRecLen}));
  EXPECT_EQ(Result::FileNotFound, third.open(dir_.file("missing.dat")));
}

// Gathered appends: every record is seen at once by this open (read, walk,
// delete among them), and whole in the file after the close; only an
// exclusive writing open gathers.
TEST_F(EngineStoreDataFileTest, GatheredAppendsAreSeenAtOnceAndKeptWhole) {
  Create(true, 16);
  ASSERT_OK(df_.setGatherAppends(true));
  auto record = [](int n) {
    // Lengths from 16 bytes to several pages, so that slots end inside pages
    // and pieces of the gathering end inside slots.
    std::string r(size_t(16 + (n * 7919) % 9000), '\0');
    for (size_t i = 0; i < r.size(); ++i) r[i] = char('a' + (n + i) % 26);
    return r;
  };
  std::vector<Pos> added;
  // Maps a live position to the number its contents are made from. When an add takes a freed slot,
  // its position enters again with the new number.
  std::map<Pos, int> kept;
  for (int n = 0; n < 3000; ++n) {
    Pos p = Add(record(n));
    added.push_back(p);
    kept[p] = n;
    // For example n = 102 leaves 5 and reads record 51, so the reads reach back by half the file
    // while appends are still being gathered.
    if (n % 97 == 5) {
      std::string rec;
      ASSERT_OK(df_.read(added[size_t(n / 2)], rec));
      ASSERT_EQ(record(n / 2), rec) << n;
    }
    if (n % 1000 == 999) {
      // A change elsewhere in the file among the gathered ones.
      ASSERT_OK(df_.remove(added[size_t(n - 500)]));
      kept.erase(added[size_t(n - 500)]);
    }
  }
  std::vector<Pos> walk = Forward();
  ASSERT_EQ(kept.size(), walk.size());
  EXPECT_EQ(kept.size(), df_.recordCount());
  ASSERT_OK(df_.setGatherAppends(false));
  DataCheckReport rep;
  ASSERT_OK(df_.check(false, &rep));
  EXPECT_EQ(kept.size(), rep.activeRecords);
  ASSERT_OK(df_.setGatherAppends(true));
  // One record is left gathered on purpose, so that the close has something to write.
  Pos last = Add(record(3000));
  kept[last] = 3000;
  ASSERT_OK(df_.close());

  ASSERT_OK(df_.open(path_, kExclusive));
  EXPECT_FALSE(df_.recoveredAfterCrash());
  ASSERT_OK(df_.check(false, &rep));
  EXPECT_EQ(kept.size(), rep.activeRecords);
  EXPECT_EQ(0u, rep.damagedSlots);
  std::vector<Pos> all = Forward();
  ASSERT_EQ(kept.size(), all.size());
  for (Pos p : all) {
    std::string rec;
    ASSERT_OK(df_.read(p, rec));
    // This must come before kept[p], which would quietly insert a missing position with the number
    // 0.
    ASSERT_EQ(1u, kept.count(p));
    EXPECT_EQ(record(kept[p]), rec) << p;
  }
  ASSERT_OK(df_.close());
  ASSERT_OK(df_.open(path_, kShared));
  EXPECT_EQ(Result::FileInUse, df_.setGatherAppends(true));
}

// A gathered piece that cannot be written is answered, never passed off:
// by the call that wrote it and by every later add and the close, and the
// next open keeps every record written before it.
TEST_F(EngineStoreDataFileTest, AGatheredPieceThatCannotBeWrittenIsAnsweredUntilTheClose) {
  Create();
  std::vector<Pos> written;
  for (int n = 0; n < 20; ++n) written.push_back(Add(makeRecord(n)));
  // Fixes the first 20 records in the file before any fault; the 20 after them stay gathered and
  // are the ones to be lost.
  ASSERT_OK(df_.flush());
  ASSERT_OK(df_.setGatherAppends(true));
  for (int n = 20; n < 40; ++n) Add(makeRecord(n));
  // An index beside it, searched between the failure and the next add (as
  // the duplicate check of a keyed add is).
  const std::string indexPath = dir_.file("CLIENT.IDX");
  ASSERT_OK(IndexFile::create(indexPath, threeKeys()));
  IndexFile ix;
  ASSERT_OK(ix.open(indexPath, kExclusive));
  vr::test::faultio::Plan plan;
  plan.under = dir_.str();
  plan.failAfterBytes = 0;
  plan.shortWrite = false;
  vr::test::faultio::arm(plan);
  EXPECT_EQ(Result::NoSpace, df_.flush());
  // Every later answer carries the failure's errno, not the code of a call
  // in between.
  const int code = lastSystemCode();
  EXPECT_GT(code, 0);
  IndexEntry e;
  // The index is empty, so NotFound is right; the call is there because it could replace the
  // stored system code.
  EXPECT_EQ(Result::NotFound, ix.find(0, FindMode::Equal, keyOf(0, makeRecord(40)), e));
  Pos none = 0;
  EXPECT_EQ(Result::NoSpace, df_.add(makeRecord(40), none));
  EXPECT_EQ(code, lastSystemCode());
  EXPECT_EQ(Result::NoSpace, df_.setGatherAppends(false));
  EXPECT_EQ(code, lastSystemCode());
  EXPECT_EQ(Result::NoSpace, df_.close());
  EXPECT_EQ(code, lastSystemCode());
  // Asked before the disarm, to show that the errors came from the planned fault and not from a
  // full disk.
  EXPECT_TRUE(vr::test::faultio::injected());
  vr::test::faultio::disarm();
  ASSERT_OK(ix.close());

  // This open works although the close answered an error, so a failed close must still release the
  // file.
  ASSERT_OK(df_.open(path_, kExclusive));
  EXPECT_TRUE(df_.recoveredAfterCrash());
  EXPECT_EQ(20u, df_.recordCount());
  EXPECT_EQ(written, Forward());
  for (int n = 0; n < 20; ++n) {
    std::string rec;
    ASSERT_OK(df_.read(written[size_t(n)], rec));
    EXPECT_EQ(makeRecord(n), rec);
  }
  // The file goes on.
  Pos p = Add(makeRecord(41));
  std::string rec;
  ASSERT_OK(df_.read(p, rec));
  EXPECT_EQ(makeRecord(41), rec);
}

// Gathered appends, flushed, then more gathered and the process killed: the
// header's end of file covered only what was written, so the next open
// keeps every flushed record (the last one too) and sets nothing aside.
TEST_F(EngineStoreDataFileTest, AKillAfterAFlushOfGatheredAppendsKeepsEveryFlushedRecord) {
  Create();
  // The child needs the exclusive open, so the parent has to let go of the file first.
  ASSERT_OK(df_.close());
  constexpr int kFlushed = 7000, kMore = 3000;
  // Each step that can fail has its own exit code, 2 to 6, so a child that was not killed tells
  // how far it came.
  int status = runChild([&] {
    DataFile df;
    if (df.open(path_, kExclusive) != Result::Ok || df.setGatherAppends(true) != Result::Ok) return 2;
    Pos p = 0;
    for (int n = 0; n < kFlushed; ++n)
      if (df.add(makeRecord(uint32_t(n)), p) != Result::Ok) return 3;
    if (df.flush() != Result::Ok) return 4;
    for (int n = kFlushed; n < kFlushed + kMore; ++n)
      if (df.add(makeRecord(uint32_t(n)), p) != Result::Ok) return 5;
    // SIGKILL runs no destructors, so neither a flush nor a close can write the records still
    // gathered.
    raise(SIGKILL);
    return 6;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  ASSERT_OK(df_.open(path_, kExclusive));
  EXPECT_TRUE(df_.recoveredAfterCrash());
  EXPECT_EQ(0u, df_.repairedAtOpen().damagedSlots);
  EXPECT_EQ(0u, df_.repairedAtOpen().damagedBytes);
  EXPECT_EQ(0u, df_.repairedAtOpen().truncatedBytes);
  ASSERT_EQ(uint64_t(kFlushed), df_.recordCount());
  std::vector<Pos> all = Forward();
  ASSERT_EQ(size_t(kFlushed), all.size());
  for (int n = 0; n < kFlushed; ++n) {
    std::string rec;
    ASSERT_OK(df_.read(all[size_t(n)], rec));
    ASSERT_EQ(makeRecord(uint32_t(n)), rec) << n;
  }
}

TEST_F(EngineStoreDataFileTest, ReadOnlyOpenRefusesChanges) {
  Create();
  Pos p = Add(makeRecord(1));
  ASSERT_OK(df_.close());
  ASSERT_OK(df_.open(path_, kReadOnly));
  Pos none = 0;
  EXPECT_EQ(Result::ReadOnly, df_.add(makeRecord(2), none));
  EXPECT_EQ(Result::ReadOnly, df_.remove(p));
  EXPECT_EQ(Result::ReadOnly, df_.setFileMode(1));
  std::string rec;
  ASSERT_OK(df_.read(p, rec));
}

TEST_F(EngineStoreDataFileTest, RepairRebuildsCountsAndChainsFromTheSlots) {
  Create();
  std::vector<Pos> pos;
  for (uint32_t i = 0; i < 20; ++i) pos.push_back(Add(makeRecord(i)));
  ASSERT_OK(df_.addResource(2, 2, "", "r"));
  ASSERT_OK(df_.remove(pos[4]));
  ASSERT_OK(df_.close());
  // Damage the record count (bytes 40..47) and the free-chain head (56..63).
  int fd = ::open(path_.c_str(), O_RDWR);
  // Read low byte first this is 592137, far from the true count of 19.
  uint8_t junk[8] = {9, 9, 9, 0, 0, 0, 0, 0};
  ASSERT_EQ(8, pwrite(fd, junk, 8, 40));
  uint8_t zero[8] = {};
  ASSERT_EQ(8, pwrite(fd, zero, 8, 56));
  ::close(fd);
  ASSERT_OK(df_.open(path_, kExclusive));
  DataCheckReport rep;
  // A check without repair reports and leaves the damage in place; headerRepaired is set by this
  // call too, so it does not prove that anything was mended.
  EXPECT_EQ(Result::Corrupt, df_.check(false, &rep));
  EXPECT_TRUE(rep.headerRepaired);
  ASSERT_OK(df_.check(true, &rep));
  EXPECT_EQ(19u, rep.activeRecords);
  EXPECT_EQ(1u, rep.deletedSlots);
  EXPECT_EQ(1u, rep.resources);
  ASSERT_OK(df_.check(false));
  EXPECT_EQ(19u, df_.recordCount());
  EXPECT_EQ(pos[4], Add(makeRecord(99)));  // the deleted slot is chained again
}

}  // namespace
}  // namespace vr::store::test
