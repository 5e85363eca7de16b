// Processes killed while they work on the files, through the call gate: a
// kill in the middle of adds outside a transaction leaves records whose
// keys may be missing from the indexes, and a rebuild (FN_REBUILD) makes
// every index agree with the data file again; a committed transaction
// survives a kill right after the commit, and a kill at any moment of a
// run of transactions keeps every committed one and never half of one.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "enginerel/relfixture.h"

namespace vr::test {
namespace {

struct KillCase {
  const char* lib;
  int mode;  // 0x30: exclusive (index changes batched), 0x31: shared
};

// Waits until *value reaches want; false when the child has ended first or
// it takes longer than kChildWaitMs.
bool waitFor(volatile int64_t* value, int64_t want, pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildWaitMs);
  while (std::chrono::steady_clock::now() < until) {
    if (*value >= want) return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string numbered(const char* prefix, int64_t n) {
  char b[48];
  std::snprintf(b, sizeof b, "%s%05lld", prefix, static_cast<long long>(n));
  return b;
}

class EngineRelKill : public RelTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  EngineRelKill() : RelTest(GetParam().lib) {}
};

TEST_P(EngineRelKill, RebuildAfterAKillInTheMiddleOfAddsMakesEveryIndexAgree) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  SharedCounter added;
  ASSERT_NE(added.value, nullptr);
  const int mode = GetParam().mode;
  pid_t pid = child([&] {
    int d = open("client", mode);
    if (d < 0) return 10;
    for (int64_t n = 0; n < 1000000; ++n) {
      SampleRec r;
      r.name(numbered("rec", n).c_str())
          .amount(static_cast<int32_t>(n % 97))
          .type(n % 3 ? "F" : "E")
          .due(static_cast<int32_t>(n));
      if (add(d, r) != 0) return 11;
      *added.value = n + 1;
    }
    return 12;
  });
  ASSERT_GT(pid, 0);
  bool running = waitFor(added.value, 400, pid);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(waitExit(pid), 128 + SIGKILL);
  ASSERT_TRUE(running) << "the child ended before it was killed";
  const int64_t told = *added.value;

  // The exclusive child keeps its index changes in a batch that the kill
  // throws away: its records are in the data file, not in the indexes. The
  // next open finds the file not closed cleanly and rebuilds the indexes
  // before it returns: every record is found through every index at once.
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0) << "isam " << isam();
  const int64_t found = gate(engine::FN_COUNT_RECORDS, {datno});
  EXPECT_GE(found, 5 + told);  // nothing the child was told was written is lost
  EXPECT_LE(found, 5 + told + 1);
  for (int m = 0; m < 5; ++m) EXPECT_EQ(count(datno + 1 + m), m == 3 ? 3 + (found - 5 + 2) / 3 : found) << m;
  for (int64_t n = 0; n < told; ++n) ASSERT_EQ(find(datno + 2, 0, nameKey(numbered("rec", n).c_str()), nullptr), 0) << n;
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  expectIndexesAgreeWithData("client");

  SampleDesc d(base());
  d.ifil.tfilno = -99;
  ASSERT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), 0) << uerr();
  expectIndexesAgreeWithData("client");
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), found);
  for (int m = 0; m < 5; ++m) EXPECT_EQ(count(datno + 1 + m), m == 3 ? 3 + (found - 5 + 2) / 3 : found) << m;
  // Every record is whole, and the file goes on: the next add takes a
  // sequence number no record has.
  std::set<std::string> names;
  for (auto& [pos, rec] : records(datno)) names.insert(rec.nameOf());
  EXPECT_EQ(names.size(), static_cast<size_t>(found));
  for (int64_t n = 0; n < found - 5; ++n) EXPECT_EQ(names.count(numbered("rec", n)), 1u) << n;
  ASSERT_EQ(add(datno, SampleRec().name("after")), 0);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), found + 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineRelKill,
                         ::testing::Values(KillCase{"libct827Sng.so", 0x30},
                                           KillCase{"libct827Mul.so", 0x31}),
                         [](const auto& info) {
                           return std::string(info.param.mode & 1 ? "Shared" : "Exclusive");
                         });

class EngineRelKillBesideAnotherUser : public RelTest {
 protected:
  EngineRelKillBesideAnotherUser() : RelTest("libct827Mul.so") {}
};

// A shared user is killed in the middle of its adds (outside a transaction)
// while another user keeps the files open and goes on. The killed user
// never closed: the last user to close leaves the file unclean, and the
// next open rebuilds the indexes, so every record is found through every
// index without an explicit rebuild.
TEST_F(EngineRelKillBesideAnotherUser, TheNextOpenAfterTheLastCloseMakesTheIndexesWhole) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  int64_t theirs = 0;
  for (int round = 0; round < 3; ++round) {
    datno = open("client", 0x31);
    ASSERT_GE(datno, 0) << "isam " << isam();
    SharedCounter added;
    ASSERT_NE(added.value, nullptr);
    pid_t pid = child([&] {
      int d = open("client", 0x31);
      if (d < 0) return 10;
      for (int64_t n = 0; n < 1000000; ++n) {
        SampleRec r;
        r.name(numbered("k", round * 100000 + n).c_str()).amount(static_cast<int32_t>(n)).type("E");
        if (add(d, r) != 0) return 11;
        *added.value = n + 1;
      }
      return 12;
    });
    ASSERT_GT(pid, 0);
    bool running = waitFor(added.value, 50 + round * 17, pid);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(pid), 128 + SIGKILL);
    ASSERT_TRUE(running) << "the child ended before it was killed";
    theirs += *added.value;
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(add(datno, SampleRec().name(numbered("mine", round * 100 + i).c_str()).type("F")), 0);
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);

    datno = open("client", 0x31);
    ASSERT_GE(datno, 0) << "isam " << isam();
    const int64_t found = gate(engine::FN_COUNT_RECORDS, {datno});
    EXPECT_GE(found, theirs + 10 * (round + 1));
    EXPECT_EQ(count(datno + 2), found);
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
    expectIndexesAgreeWithData("client");
  }
}

class EngineRelCommitKill : public RelTest {};

TEST_F(EngineRelCommitKill, ACommittedTransactionSurvivesAKillRightAfterTheCommit) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  pid_t pid = child([&] {
    int d = open("client", 0x30);
    if (d < 0) return 10;
    if (gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}) <= 0) return 11;
    if (add(d, SampleRec().name("kilo").amount(11).type("E").due(3)) != 0) return 12;
    SampleRec r;
    std::vector<uint8_t> k = nameKey("alpha");
    k.resize(200);
    lib_.tfrmkey(static_cast<int16_t>(d + 2), k.data());
    if (gate(engine::FN_EQUAL, {d + 2}, {k.data(), r.b}) != 0) return 13;
    r.amount(1234).type("F");
    if (gate(engine::FN_REWRITE, {d}, {r.b}) != 0) return 14;
    k = nameKey("bravo");
    k.resize(200);
    lib_.tfrmkey(static_cast<int16_t>(d + 2), k.data());
    if (gate(engine::FN_EQUAL, {d + 2}, {k.data(), r.b}) != 0) return 15;
    if (gate(engine::FN_DELETE, {d}) != 0) return 16;
    if (gate(engine::FN_COMMIT, {engine::TRAN_END}) != 0) return 17;
    ::kill(::getpid(), SIGKILL);
    return 18;
  });
  ASSERT_GT(pid, 0);
  ASSERT_EQ(waitExit(pid), 128 + SIGKILL);

  // No rebuild: the committed work is in the data file and in every index.
  expectIndexesAgreeWithData("client");
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0);
  SampleRec r;
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 5);
  ASSERT_EQ(find(datno + 2, 0, nameKey("kilo"), &r), 0);
  EXPECT_EQ(r.seq(), 6);
  ASSERT_EQ(find(datno + 3, 0, intKey(1234), &r), 0);
  EXPECT_EQ(r.nameOf(), "alpha");
  EXPECT_EQ(find(datno + 2, 0, nameKey("bravo"), nullptr), engine::CT_INOT);
  EXPECT_EQ(count(datno + 4), 3);  // alpha left the "E" index, kilo joined it
}

TEST_F(EngineRelCommitKill, AKillDuringARunOfTransactionsKeepsEachCommittedOneWhole) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  SharedCounter committed;
  ASSERT_NE(committed.value, nullptr);
  pid_t pid = child([&] {
    int d = open("client", 0x31);
    if (d < 0) return 10;
    for (int64_t t = 0; t < 100000; ++t) {
      if (gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}) <= 0) return 11;
      for (int k = 0; k < 3; ++k) {
        SampleRec r;
        r.name(numbered(k == 0   ? "a"
                        : k == 1 ? "b"
                                 : "c",
                        t)
                   .c_str())
            .amount(static_cast<int32_t>(t))
            .type("E");
        if (add(d, r) != 0) return 12;
      }
      if (gate(engine::FN_COMMIT, {engine::TRAN_END}) != 0) return 13;
      *committed.value = t + 1;
    }
    return 14;
  });
  ASSERT_GT(pid, 0);
  bool running = waitFor(committed.value, 8, pid);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(waitExit(pid), 128 + SIGKILL);
  ASSERT_TRUE(running) << "the child ended before it was killed";
  const int64_t told = *committed.value;

  expectIndexesAgreeWithData("client");
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0);
  const int64_t found = gate(engine::FN_COUNT_RECORDS, {datno});
  ASSERT_EQ(found % 3, 0) << "half a transaction reached the file";
  EXPECT_GE(found / 3, told);
  EXPECT_LE(found / 3, told + 1);
  for (int64_t t = 0; t < found / 3; ++t) {
    SampleRec r;
    for (const char* p : {"a", "b", "c"}) {
      ASSERT_EQ(find(datno + 2, 0, nameKey(numbered(p, t).c_str()), &r), 0) << p << t;
      EXPECT_EQ(r.amountOf(), t);
    }
  }
}

}  // namespace
}  // namespace vr::test
