// Shared writers killed at chosen steps of their adds and rewrites: the
// repair and rebuild at the next first open keep every acknowledged record
// under its keys, take out a record whose add was never answered when an
// acknowledged one holds its unique key (its bytes kept beside the file),
// and a confirm never clears another user's mark. Also: unknown mark bytes
// on sound slots, names for kept bytes, a short index write on a nearly
// full disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/store/storeinternal.h"
#include "enginestore/storetestutil.h"
#include "support/childwait.h"
#include "support/faultio.h"
#include "support/tempdir.h"

namespace vr::store::test {
namespace {

namespace fs = std::filesystem;

// Where a writer stops (and is killed) in its add or rewrite.
enum class Step {
  DataWritten,  // the record written, none of its keys
  PartKeys,     // rewrite: the old key taken out, the new one not in yet
  KeysIn,       // the keys committed, the record not confirmed
  Done
};

// An add as the call gate makes it in a shared open: the unique keys looked
// for and the record written (marked) under one hold of the header lock,
// then its keys in one commit, then the confirm.
Result gateAdd(DataFile& df, IndexFile& ix, const std::string& rec, Pos& pos, Step stopAfter = Step::Done) {
  df.hold();
  for (uint32_t k : {0u, 2u}) {
    IndexEntry e;
    const Result r = ix.find(k, FindMode::Equal, keyOf(k, rec), e);
    if (r != Result::NotFound) {
      df.endHold();
      return r == Result::Ok ? Result::Duplicate : r;
    }
  }
  Result r = df.add(rec, pos, true);
  df.endHold();
  if (r != Result::Ok || stopAfter == Step::DataWritten) return r;
  ix.beginChanges();
  for (uint32_t k = 0; k < 3 && r == Result::Ok; ++k) r = ix.add(k, keyOf(k, rec), pos);
  const Result ended = ix.endChanges();
  if (r == Result::Ok) r = ended;
  if (r != Result::Ok || stopAfter == Step::KeysIn) return r;
  return df.confirm(pos);
}

// A rewrite as the gate makes it: the record rewritten (marked), each
// changed key taken out and put in, then the confirm.
Result gateRewrite(DataFile& df, IndexFile& ix, Pos pos, const std::string& rec, Step stopAfter = Step::Done) {
  std::string old;
  Result r = df.read(pos, old);
  if (r != Result::Ok) return r;
  Pos newPos = pos;
  r = df.rewrite(pos, rec, newPos, true);
  if (r != Result::Ok || stopAfter == Step::DataWritten) return r;
  for (uint32_t k = 0; k < 3 && r == Result::Ok; ++k) {
    if (keyOf(k, old) == keyOf(k, rec) && newPos == pos) continue;
    r = ix.remove(k, keyOf(k, old), pos);
    if (r != Result::Ok || stopAfter == Step::PartKeys) return r;
    r = ix.add(k, keyOf(k, rec), newPos);
  }
  if (r != Result::Ok || stopAfter == Step::KeysIn) return r;
  return df.confirm(newPos);
}

// Record n with its filler made of c: two adds of the same n carry the same
// keys and are told apart by it.
std::string recordOf(uint32_t n, char c, const char* group = nullptr) {
  std::string r = makeRecord(n);
  for (size_t i = 60; i < r.size(); ++i) r[i] = c;
  if (group != nullptr) r.replace(20, 8, group, 8);
  return r;
}

class EngineStoreMarksTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSamplePair(dat_, idx_, 20); }

  // A shared writer that keeps the pair open until Release: the writers
  // killed meanwhile leave no trace a joining writer is refused for, and
  // the next first open repairs the file.
  void Hold() {
    ASSERT_TRUE(holder_.ok());
    const pid_t pid = holder_.fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DataFile df;
      IndexFile ix;
      if (df.open(dat_, kShared) != Result::Ok || ix.open(idx_, kShared) != Result::Ok) _exit(40);
      if (!holder_.send('o') || !holder_.expect('c', 60000)) _exit(41);
      ix.close();
      df.close();
      _exit(0);
    }
    ASSERT_TRUE(holder_.expect('o'));
  }
  void Release() {
    ASSERT_TRUE(holder_.send('c'));
    ASSERT_EQ(0, holder_.wait());
  }

  // Runs fn in a child process with the pair open shared: its exit code,
  // or 128 + 9 when fn killed it.
  int Writer(const std::function<int(DataFile&, IndexFile&)>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
      DataFile df;
      IndexFile ix;
      if (df.open(dat_, kShared) != Result::Ok || ix.open(idx_, kShared) != Result::Ok) _exit(50);
      const int code = fn(df, ix);
      ix.close();
      df.close();
      _exit(code);
    }
    return vr::test::waitExitWithin(pid);
  }
  static int Killed() {
    raise(SIGKILL);
    return 99;
  }

  // The next first user: the repairing open and the rebuild the gate makes
  // after a crash (an exclusive open, or a shared one that holds new users
  // out until the indexes are rebuilt).
  void Recover(RebuildReport& rep, unsigned flags = kExclusive) {
    ASSERT_TRUE(vr::test::waitFilesUnlocked(dir_.path()));
    DataFile df;
    ASSERT_OK(df.open(dat_, flags));
    EXPECT_TRUE(df.recoveredAfterCrash());
    EXPECT_TRUE(df.alone());
    ASSERT_OK(rebuildIndexFile(df, idx_, threeKeys(), threeKeyFormer(), {}, &rep));
    df.admitOthers();
    ASSERT_OK(df.close());
  }

  // The record the unique key of want finds is want, the file holds no
  // other record with that key, and every record is in every key number.
  void ExpectOnly(const std::string& want) {
    DataFile df;
    IndexFile ix;
    ASSERT_OK(df.open(dat_, kExclusive));
    ASSERT_OK(ix.open(idx_, kExclusive));
    for (uint32_t k : {0u, 2u}) {
      IndexEntry e;
      ASSERT_OK(ix.find(k, FindMode::Equal, keyOf(k, want), e));
      std::string rec;
      ASSERT_OK(df.read(e.pos, rec));
      EXPECT_TRUE(rec == want) << "key " << k << " finds another record (filler " << rec[60] << ")";
    }
    int same = 0;
    ASSERT_OK(df.scan([&](Pos, std::string_view rec) {
      same += keyOf(2, rec) == keyOf(2, want);
      return true;
    }));
    EXPECT_EQ(1, same) << "records with the same unique key in the file";
    expectIndexMatchesData(df, ix);
    ASSERT_OK(ix.close());
    ASSERT_OK(df.close());
  }

  // The bytes the rebuild took out of the file are kept beside it.
  static void ExpectKept(const RebuildReport& rep, const std::string& record, size_t count) {
    EXPECT_EQ(count, rep.data.takenOut.size());
    ASSERT_FALSE(rep.data.keptCutPath.empty());
    EXPECT_EQ(count * (16 + kRecLen), rep.data.keptTakenOutBytes);
    EXPECT_NE(std::string::npos, fileBytes(rep.data.keptCutPath).find(record)) << "the record's bytes are not kept";
  }

  vr::test::TempDir dir_;
  std::string dat_ = dir_.file("MARKS.DAT"), idx_ = dir_.file("MARKS.IDX");
  vr::test::ChildLink holder_;
};

// One writer killed after writing its record, before its keys; another
// adds the same unique key and is answered: after the repair the answered
// record is the only one with it, and the killed add's record is gone from
// the file (kept beside it), not left in the other key numbers.
TEST_F(EngineStoreMarksTest, AKilledAddLeavesNoHalfRecordBehind) {
  const std::string ghost = recordOf(900, 'g'), answered = recordOf(900, 'a');
  Hold();
  ASSERT_EQ(128 + SIGKILL, Writer([&](DataFile& df, IndexFile& ix) {
    Pos p = 0;
    return gateAdd(df, ix, ghost, p, Step::DataWritten) == Result::Ok ? Killed() : 1;
  }));
  ASSERT_EQ(0, Writer([&](DataFile& df, IndexFile& ix) {
    Pos p = 0;
    return gateAdd(df, ix, answered, p) == Result::Ok ? 0 : 2;
  }));
  Release();
  RebuildReport rep;
  Recover(rep, kShared | kHoldNewUsers);
  if (HasFatalFailure()) return;
  ExpectKept(rep, ghost, 1);
  ExpectOnly(answered);
}

struct DeathCase {
  const char* name;
  bool answeredFirst;  // the answered record lies before the killed add's
  Step rewriteStop;    // where the answered record's rewrite is killed
};

class EngineStoreTwoDeathsTest : public EngineStoreMarksTest, public ::testing::WithParamInterface<DeathCase> {};

// Two writers killed in turn: W1 after writing record 900 (no keys); W3
// adds 900 (answered), then rewrites it with another group and is killed
// in the rewrite. The unique keys find W3's record in whichever order the
// two records lie, and W1's record is taken out of the file.
TEST_P(EngineStoreTwoDeathsTest, TheAnsweredRecordKeepsItsUniqueKey) {
  const DeathCase& c = GetParam();
  const std::string ghost = recordOf(900, 'g'), answered = recordOf(900, 'a');
  const std::string rewritten = recordOf(900, 'a', "GRPZZZZZ");
  Hold();
  ASSERT_EQ(128 + SIGKILL, Writer([&](DataFile& df, IndexFile& ix) {
    Pos p = 0;
    return gateAdd(df, ix, ghost, p, Step::DataWritten) == Result::Ok ? Killed() : 1;
  }));
  if (c.answeredFirst) {
    // A slot before the killed add's record, freed for W3's add.
    ASSERT_EQ(0, Writer([&](DataFile& df, IndexFile& ix) {
      const std::string r5 = makeRecord(5);
      IndexEntry e;
      if (ix.find(2, FindMode::Equal, keyOf(2, r5), e) != Result::Ok) return 3;
      for (uint32_t k = 0; k < 3; ++k)
        if (ix.remove(k, keyOf(k, r5), e.pos) != Result::Ok) return 4;
      return df.remove(e.pos) == Result::Ok ? 0 : 5;
    }));
  }
  ASSERT_EQ(128 + SIGKILL, Writer([&](DataFile& df, IndexFile& ix) {
    Pos p = 0;
    if (gateAdd(df, ix, answered, p) != Result::Ok) return 6;
    return gateRewrite(df, ix, p, rewritten, c.rewriteStop) == Result::Ok ? Killed() : 7;
  }));
  Release();
  RebuildReport rep;
  Recover(rep);
  if (HasFatalFailure()) return;
  ExpectKept(rep, ghost, 1);
  ExpectOnly(rewritten);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineStoreTwoDeathsTest,
                         ::testing::Values(DeathCase{"KilledAddFirst_RewriteKilledBeforeItsKeys", false, Step::DataWritten},
                                           DeathCase{"KilledAddFirst_RewriteKilledAmidItsKeys", false, Step::PartKeys},
                                           DeathCase{"KilledAddFirst_RewriteKilledBeforeItsConfirm", false, Step::KeysIn},
                                           DeathCase{"AnsweredFirst_RewriteKilledBeforeItsKeys", true, Step::DataWritten},
                                           DeathCase{"AnsweredFirst_RewriteKilledAmidItsKeys", true, Step::PartKeys}),
                         [](const auto& info) { return std::string(info.param.name); });

// W3's add of 700 is held between its key commit and its confirm; X deletes
// 700 meanwhile and Y adds 800 (into the slot 700 had) and is killed before
// its keys; Z then adds 800 and is answered. W3's confirm must not clear
// Y's mark: after the repair the unique keys find Z's record, and Y's is
// gone from the file. (The delete waits for W3's confirm: the slot cannot
// change hands before it.)
TEST_F(EngineStoreMarksTest, AConfirmClearsOnlyItsOwnRecordsMark) {
  const std::string r700 = recordOf(700, 'w'), killed800 = recordOf(800, 'y'), answered800 = recordOf(800, 'z');
  Hold();
  vr::test::ChildLink w3;
  ASSERT_TRUE(w3.ok());
  const pid_t w3pid = w3.fork();
  ASSERT_GE(w3pid, 0);
  if (w3pid == 0) {
    DataFile df;
    IndexFile ix;
    if (df.open(dat_, kShared) != Result::Ok || ix.open(idx_, kShared) != Result::Ok) _exit(60);
    Pos p = 0;
    if (gateAdd(df, ix, r700, p, Step::KeysIn) != Result::Ok) _exit(61);
    if (!w3.send('k') || !w3.expect('g')) _exit(62);
    const int code = df.confirm(p) == Result::Ok ? 0 : 63;
    ix.close();
    df.close();
    _exit(code);
  }
  ASSERT_TRUE(w3.expect('k'));
  // X: finds 700 by its key and deletes it.
  const pid_t x = fork();
  ASSERT_GE(x, 0);
  if (x == 0) {
    DataFile df;
    IndexFile ix;
    if (df.open(dat_, kShared) != Result::Ok || ix.open(idx_, kShared) != Result::Ok) _exit(70);
    IndexEntry e;
    if (ix.find(2, FindMode::Equal, keyOf(2, r700), e) != Result::Ok) _exit(71);
    for (uint32_t k = 0; k < 3; ++k)
      if (ix.remove(k, keyOf(k, r700), e.pos) != Result::Ok) _exit(72);
    const int code = df.remove(e.pos) == Result::Ok ? 0 : 73;
    ix.close();
    df.close();
    _exit(code);
  }
  vr::test::ChildGuard xGuard(x);
  auto addKilled800 = [&] {
    ASSERT_EQ(128 + SIGKILL, Writer([&](DataFile& df, IndexFile& ix) {
      Pos p = 0;
      return gateAdd(df, ix, killed800, p, Step::DataWritten) == Result::Ok ? Killed() : 1;
    }));
  };
  // The delete either waits for W3's confirm or (were the slot free to
  // change hands) ends at once: then Y reuses the slot before the confirm.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 200 && ended == 0; ++i) {
    ended = waitpid(x, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended == x) {
    xGuard.reset(-1);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    addKilled800();
    ASSERT_TRUE(w3.send('g'));
    ASSERT_EQ(0, w3.wait());
  } else {
    ASSERT_TRUE(w3.send('g'));
    ASSERT_EQ(0, w3.wait());
    ASSERT_EQ(0, xGuard.wait());
    addKilled800();
  }
  ASSERT_EQ(0, Writer([&](DataFile& df, IndexFile& ix) {
    Pos p = 0;
    return gateAdd(df, ix, answered800, p) == Result::Ok ? 0 : 2;
  }));
  Release();
  RebuildReport rep;
  Recover(rep, kShared | kHoldNewUsers);
  if (HasFatalFailure()) return;
  ExpectKept(rep, killed800, 1);
  ExpectOnly(answered800);
}

// A rewrite of a record whose add was never answered (another writer was
// killed before its keys) does not make it an answered one: it still gives
// way to an answered record with its unique key.
TEST_F(EngineStoreMarksTest, ARewriteKeepsTheMarkOfAnAddNeverAnswered) {
  const std::string ghost = recordOf(900, 'g'), answered = recordOf(900, 'a');
  Hold();
  ASSERT_EQ(128 + SIGKILL, Writer([&](DataFile& df, IndexFile& ix) {
    Pos p = 0;
    return gateAdd(df, ix, ghost, p, Step::DataWritten) == Result::Ok ? Killed() : 1;
  }));
  // Found by a walk and rewritten in place, its unique keys unchanged.
  ASSERT_EQ(0, Writer([&](DataFile& df, IndexFile& ix) {
    Pos p = 0;
    if (df.last(p) != Result::Ok) return 3;
    return gateRewrite(df, ix, p, recordOf(900, 'r')) == Result::Ok ? 0 : 4;
  }));
  ASSERT_EQ(0, Writer([&](DataFile& df, IndexFile& ix) {
    Pos p = 0;
    return gateAdd(df, ix, answered, p) == Result::Ok ? 0 : 2;
  }));
  Release();
  RebuildReport rep;
  Recover(rep);
  if (HasFatalFailure()) return;
  ExpectKept(rep, recordOf(900, 'r'), 1);
  ExpectOnly(answered);
}

// Byte 1 of a sound record slot changed to values it never holds (every
// single flipped bit of 0 and of both marks, and others): the repair keeps
// the record (counted, marked for the rebuild to put its keys right), sets
// nothing aside and cuts nothing; the rebuild indexes it.
TEST_F(EngineStoreMarksTest, AnUnknownMarkByteOnASoundSlotKeepsTheRecord) {
  const std::string clean = fileBytes(dat_);
  const Pos at = 512 + 7 * (16 + kRecLen);
  ASSERT_EQ(char(0xA1), clean[at]);
  ASSERT_EQ(0, clean[at + 1]);
  std::vector<int> values = {0x4A, 0x0B, 0xFF, 0x4C, 0x7F, 0xA1};
  for (int bit = 0; bit < 8; ++bit)
    for (int base : {0x00, 0x4B, 0xB4}) values.push_back(base ^ (1 << bit));
  int cases = 0;
  for (int v : values) {
    SCOPED_TRACE("mark byte " + std::to_string(v));
    std::string bad = clean;
    bad[at + 1] = char(v);
    bad[28] = 0;  // not marked clean: the open repairs
    {
      std::ofstream out(dat_, std::ios::binary | std::ios::trunc);
      out.write(bad.data(), std::streamsize(bad.size()));
    }
    DataFile df;
    ASSERT_OK(df.open(dat_, kExclusive));
    const DataCheckReport& rep = df.repairedAtOpen();
    EXPECT_EQ(1u, rep.marksRepaired);
    EXPECT_EQ(0u, rep.damagedSlots);
    EXPECT_EQ(0u, rep.truncatedBytes);
    EXPECT_EQ(20u, df.recordCount());
    std::string rec;
    ASSERT_OK(df.read(at, rec));
    EXPECT_TRUE(rec == makeRecord(7));
    if (cases % 4 == 0) {
      RebuildReport rb;
      ASSERT_OK(rebuildIndexFile(df, idx_, threeKeys(), threeKeyFormer(), {}, &rb));
      EXPECT_EQ(20u, rb.keysWritten[2]);
      ASSERT_OK(df.close());
      EXPECT_EQ(0, fileBytes(dat_)[at + 1]) << "the mark is cleared once the keys are in";
    }
    ASSERT_OK(df.close());
    ++cases;
    if (HasFailure()) return;
  }
  EXPECT_EQ(int(values.size()), cases);
}

// Every numbered name for kept bytes taken by other bytes: a new name is
// found, and the same bytes found again use it again.
TEST_F(EngineStoreMarksTest, KeptBytesAlwaysFindAName) {
  for (int n = 1; n <= 99; ++n) {
    std::ofstream out(dat_ + (n == 1 ? std::string(".tail") : ".tail" + std::to_string(n)), std::ios::binary);
    out << "other bytes " << n;
  }
  std::string tail(8192, '\0');
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = char('a' + i % 19);
  {
    std::ofstream out(dat_, std::ios::binary | std::ios::app);
    out << tail;
  }
  std::string kept;
  for (int round = 0; round < 2; ++round) {
    DataFile df;
    ASSERT_OK(df.open(dat_, kShared));
    EXPECT_EQ(tail.size(), df.repairedAtOpen().keptTailBytes);
    const std::string path = df.repairedAtOpen().keptTailPath;
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fileBytes(path) == tail);
    if (round == 0) kept = path;
    EXPECT_EQ(kept, path) << "the same bytes are kept once";
    ASSERT_OK(df.close());
  }
  size_t names = 0;
  for (const auto& e : fs::directory_iterator(dir_.path()))
    names += e.path().filename().string().rfind("MARKS.DAT.tail", 0) == 0;
  EXPECT_EQ(100u, names);
}

// LMDB answers a short write with EIO. Where the file could still grow by
// a page but not by what LMDB's write held (the blocks a file system keeps
// back for root, here a file-size limit a little above the file), the
// failure is a full disk, not an I/O error.
TEST(EngineStoreFullDisk, AShortWriteWhereOnePageStillFitsIsNoSpace) {
  vr::test::TempDir dir;
  const std::string path = dir.file("SHORT.IDX");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(64 * 1024, 'x');
  }
  const int status = vr::test::faultio::runWithFileSizeLimit(64 * 1024 + 8192, [&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 10;
    const Result r = detail::lmdbWriteFailure(EIO, fd);
    ::close(fd);
    return r == Result::NoSpace ? 0 : r == Result::IoError ? 11 : 12;
  });
  EXPECT_EQ(0, status);
  EXPECT_EQ(64u * 1024, fs::file_size(path)) << "the probe left the file longer";
}

}  // namespace
}  // namespace vr::store::test
