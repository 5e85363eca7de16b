// Records waiting for a unique key, through the call gate: a record whose
// add was answered but whose rewrite was not (its writer killed before the
// keys went in) gives way in a rebuild to an unmarked record holding the
// same unique key, and waits, left out of that index, until the key is free
// again. However many wait, no other record takes a key one of them
// carries; and putting one back once its key is free is left to a later
// writer when the disk has no room for it: no open needs that room.
#include <fcntl.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/store/ctstore.h"
#include "enginerel/relfixture.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

std::string waitName(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "wait%05d", n);
  return b;
}

constexpr int32_t kWaitingAmount = 70000;  // amount of the waiting copy of record n: this + n

std::vector<std::pair<char, std::string>> g_waitEvents;
int32_t recordWaitEvent(uint32_t, char event, const char* message) {
  g_waitEvents.emplace_back(event, message ? message : "");
  return 0;
}

class EngineRelWaiting : public RelTest {
 protected:
  EngineRelWaiting() : RelTest("libct827Mul.so") {}

  // The pair "client" with `plain` records (record n named waitName(n),
  // amount n) and, for each of the first `waiting` of them, a second record
  // of the same name (amount kWaitingAmount + n, a sequence number of its
  // own) marked as rewritten and never confirmed, as a writer killed in
  // the middle of its rewrite leaves it. The first writing open rebuilds the
  // index (its records and entries disagree) and each copy gives way.
  void makeWaiting(int plain, int waiting) {
    int d = createSample("client");
    ASSERT_GE(d, 0);
    for (int n = 0; n < plain; ++n)
      ASSERT_EQ(add(d, SampleRec().name(waitName(n).c_str()).amount(n).type("E")), 0) << n;
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
    const std::string dat = base() + ".dat";
    std::vector<store::Pos> copies;
    {
      store::DataFile df;
      ASSERT_EQ(df.open(dat, store::kExclusive), store::Result::Ok);
      std::vector<std::string> originals;
      store::Pos p = 0;
      for (store::Result r = df.first(p); r == store::Result::Ok && int(originals.size()) < waiting;
           r = df.next(p, p)) {
        std::string rec;
        ASSERT_EQ(df.read(p, rec), store::Result::Ok);
        originals.push_back(rec);
      }
      ASSERT_EQ(int(originals.size()), waiting);
      for (int n = 0; n < waiting; ++n) {
        SampleRec copy;
        std::memcpy(copy.b, originals[size_t(n)].data(), kRecLen);
        ASSERT_EQ(copy.nameOf(), waitName(n));
        const int32_t seq = 500000 + n;
        std::memcpy(copy.b + 2, &seq, 4);
        copy.amount(kWaitingAmount + n);
        store::Pos at = 0;
        ASSERT_EQ(df.add(std::string(reinterpret_cast<const char*>(copy.b), kRecLen), at), store::Result::Ok);
        copies.push_back(at);
      }
      ASSERT_EQ(df.close(), store::Result::Ok);
    }
    const int fd = ::open(dat.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint8_t rewritten = 0xB4;  // the slot's mark byte: a rewrite whose keys may not all be in
    for (store::Pos p : copies) ASSERT_EQ(::pwrite(fd, &rewritten, 1, off_t(p + 1)), 1);
    ::close(fd);
  }
};

// The index as a build that listed only the first 32 waiting records wrote
// it: the entries of the main database beyond its own meta record and key
// numbers are dropped.
void dropWaitingEntries(const std::string& indexPath) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  ASSERT_EQ(mdb_env_set_maxdbs(env, 70), 0);
  ASSERT_EQ(mdb_env_set_mapsize(env, size_t(1) << 30), 0);
  ASSERT_EQ(mdb_env_open(env, indexPath.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0600), 0);
  MDB_txn* txn = nullptr;
  MDB_dbi main = 0;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &main), 0);
  MDB_cursor* c = nullptr;
  ASSERT_EQ(mdb_cursor_open(txn, main, &c), 0);
  MDB_val k, v;
  int dropped = 0;
  for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    const std::string key(static_cast<const char*>(k.mv_data), k.mv_size);
    if (key == "vrx.meta" || (key.size() == 4 && key[0] == 'k')) continue;
    ASSERT_EQ(mdb_cursor_del(c, 0), 0);
    ++dropped;
  }
  mdb_cursor_close(c);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
  EXPECT_GT(dropped, 0) << "the index listed no waiting record beside its first page";
}

class EngineRelWaitingList : public EngineRelWaiting, public ::testing::WithParamInterface<bool> {};

// More records wait than any fixed list would hold: after the rebuild, with
// the answered record of each name deleted, an add of that name is refused
// for every one of them (2), and the next first writing open puts each
// waiting record back under its name. Also when the index lists only the
// first ones (written by an earlier build): its first writing open lists
// them all.
TEST_P(EngineRelWaitingList, NoCountOfWaitingRecordsLetsASecondRecordTakeTheKeyOneOfThemCarries) {
  constexpr int kWaiting = 40;
  ASSERT_NO_FATAL_FAILURE(makeWaiting(kWaiting, kWaiting));
  int d = open("client", 0x31);
  ASSERT_GE(d, 0) << "isam " << isam();
  if (GetParam()) {
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
    ASSERT_NO_FATAL_FAILURE(dropWaitingEntries(base() + ".idx"));
    d = open("client", 0x31);
    ASSERT_GE(d, 0) << "isam " << isam();
  }
  EXPECT_EQ(count(d + 2), kWaiting) << "the name index holds a waiting record";
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {d}), 2 * kWaiting);
  SampleRec r;
  for (int n = 0; n < kWaiting; ++n) {
    const std::string name = waitName(n);
    ASSERT_EQ(find(d + 2, 0, nameKey(name.c_str()), &r), 0) << name;
    ASSERT_EQ(r.amountOf(), n) << name;
    ASSERT_EQ(gate(engine::FN_DELETE, {d}), 0) << name;
    EXPECT_EQ(add(d, SampleRec().name(name.c_str()).amount(90000 + n).type("E")), 2)
        << name << ": a second record took the name a waiting record carries";
  }
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
  d = open("client", 0x31);
  ASSERT_GE(d, 0) << "isam " << isam();
  for (int n = 0; n < kWaiting; ++n) {
    const std::string name = waitName(n);
    ASSERT_EQ(find(d + 2, 0, nameKey(name.c_str()), &r), 0) << name << " was not put back";
    EXPECT_EQ(r.amountOf(), kWaitingAmount + n) << name;
  }
  EXPECT_EQ(count(d + 2), kWaiting);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
}

INSTANTIATE_TEST_SUITE_P(Written, EngineRelWaitingList, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ByAnEarlierBuild" : "Now"; });

// An index of an earlier build (more records waiting than its first page
// lists) held by a read-only user, who cannot write it anew: a writer who
// joins the pair lists every waiting record all the same, and an add of a
// name that any one of them carries, whose answered record is gone, is
// refused (2), listed or not.
TEST_F(EngineRelWaiting, AWriterJoiningAReadOnlyHolderOfAnEarlierBuildsIndexListsEveryWaitingRecord) {
  constexpr int kWaiting = 40;
  ASSERT_NO_FATAL_FAILURE(makeWaiting(kWaiting, kWaiting));
  int d = open("client", 0x31);
  ASSERT_GE(d, 0) << "isam " << isam();
  SampleRec r;
  for (int n = 0; n < kWaiting; ++n) {
    const std::string name = waitName(n);
    ASSERT_EQ(find(d + 2, 0, nameKey(name.c_str()), &r), 0) << name;
    ASSERT_EQ(gate(engine::FN_DELETE, {d}), 0) << name;
  }
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
  ASSERT_NO_FATAL_FAILURE(dropWaitingEntries(base() + ".idx"));

  ChildLink reader;
  ASSERT_TRUE(reader.ok());
  const pid_t pid = child(
      [&] {
        const int held = open("client", 0x3);
        reader.send(held >= 0 ? 'o' : 'f');
        if (held < 0) return 10;
        if (!reader.expect('c')) return 11;
        return gate(engine::FN_CLOSE_PAIR, {held}) == 0 ? 0 : 12;
      },
      &reader);
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(reader.expect('o')) << "the read-only user could not open the pair";
  d = open("client", 0x31);
  ASSERT_GE(d, 0) << "isam " << isam();
  for (int n = 0; n < kWaiting; ++n) {
    const std::string name = waitName(n);
    EXPECT_EQ(add(d, SampleRec().name(name.c_str()).amount(90000 + n).type("E")), 2)
        << name << ": a second record took the name a waiting record carries";
  }
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
  {
    // The index lists them all now, for every later open.
    store::IndexFile ix;
    ASSERT_EQ(ix.open(base() + ".idx", store::kReadOnly), store::Result::Ok);
    uint64_t count = 0;
    EXPECT_EQ(ix.recordsWaiting(count).size(), size_t(kWaiting));
    EXPECT_EQ(count, uint64_t(kWaiting));
    EXPECT_EQ(ix.close(), store::Result::Ok);
  }
  reader.send('c');
  EXPECT_EQ(reader.wait(), 0);
}

// A waiting record whose key is free again, on a disk without room for the
// index written anew (72 KiB free): every open, writing or read-only, opens
// the pair as it is; putting the record back is left to a writing open that
// finds the room, and said in a log line.
TEST_F(EngineRelWaiting, APutBackWithoutRoomIsLeftToALaterWriterAndNoOpenNeedsTheRoom) {
  ASSERT_NO_FATAL_FAILURE(makeWaiting(2000, 1));
  const std::string name = waitName(0);
  int d = open("client", 0x31);
  ASSERT_GE(d, 0) << "isam " << isam();
  SampleRec r;
  ASSERT_EQ(find(d + 2, 0, nameKey(name.c_str()), &r), 0);
  ASSERT_EQ(r.amountOf(), 0);
  ASSERT_EQ(gate(engine::FN_DELETE, {d}), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);

  g_waitEvents.clear();
  ASSERT_EQ(gate(engine::FN_REBUILD_CALLBACK, {100}, {reinterpret_cast<void*>(&recordWaitEvent)}), 0);
  faultio::Plan plan;
  plan.under = dir_.str();
  plan.failAfterBytes = plan.freeBytes = 72 * 1024;
  const struct {
    const char* what;
    int mode;
  } tries[] = {{"writing", 0x31}, {"read-only", 0x3}, {"writing again", 0x31}, {"read-only again", 0x3}};
  for (const auto& t : tries) {
    faultio::arm(plan);
    const int got = open("client", t.mode);
    const int err = isam();
    const int closed = got >= 0 ? gate(engine::FN_CLOSE_PAIR, {got}) : 0;
    faultio::disarm();
    EXPECT_GE(got, 0) << t.what << " open on the full disk: isam " << err;
    EXPECT_EQ(closed, 0) << t.what;
  }
  int said = 0;
  for (const auto& [e, text] : g_waitEvents) said += e == 'l' && text.find("not put back") != std::string::npos;
  EXPECT_EQ(said, 2) << "each writing open says it left the put-back";
  EXPECT_EQ(gate(engine::FN_REBUILD_CALLBACK), 0);

  // Room again: the next writing open puts the record back.
  d = open("client", 0x31);
  ASSERT_GE(d, 0) << "isam " << isam();
  ASSERT_EQ(find(d + 2, 0, nameKey(name.c_str()), &r), 0) << "the waiting record was not put back";
  EXPECT_EQ(r.amountOf(), kWaitingAmount);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
}

}  // namespace
}  // namespace vr::test
