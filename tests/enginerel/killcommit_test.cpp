// Two users of the same files through the multi-user library: one runs
// transactions and is killed while it commits; the other goes on adding
// records outside transactions. Recovery of the killed commit never lands
// on the other user's later records: after every round each of them is
// still there, read and found by its key, and no transaction is half in.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "enginerel/relfixture.h"

namespace vr::test {
namespace {

class EngineRelKillDuringCommit : public RelTest {
 protected:
  EngineRelKillDuringCommit() : RelTest("libct827Mul.so") {}
};

std::string named(const char* prefix, int64_t n) {
  char b[48];
  std::snprintf(b, sizeof b, "%s%06lld", prefix, static_cast<long long>(n));
  return b;
}

TEST_F(EngineRelKillDuringCommit, TheOtherUsersRecordsSurviveEveryRound) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::mt19937 random(12);
  std::vector<std::string> mine;
  int64_t theirs = 0;  // transactions the killed users were told were committed
  for (int round = 0; round < 12; ++round) {
    datno = open("client", 0x31);
    ASSERT_GE(datno, 0) << "round " << round << " isam " << isam();
    SharedCounter phase;  // 2t + 1 while transaction t commits, 2t + 2 after
    SharedCounter took;   // microseconds the last commit took
    ASSERT_NE(phase.value, nullptr);
    ASSERT_NE(took.value, nullptr);
    pid_t pid = child([&] {
      alarm(30);  // a child that hangs ends, and the test fails
      int d = open("client", 0x31);
      if (d < 0) return 10;
      for (int64_t t = 0; t < 100000; ++t) {
        if (gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}) <= 0) return 11;
        for (const char* p : {"a", "b", "c"}) {
          std::string name = named(p, round * 100000 + t);
          if (add(d, SampleRec().name(name.c_str()).amount(static_cast<int32_t>(t)).type("E")) != 0) return 12;
        }
        auto start = std::chrono::steady_clock::now();
        *phase.value = 2 * t + 1;
        if (gate(engine::FN_COMMIT, {engine::TRAN_END}) != 0) return 13;
        *phase.value = 2 * t + 2;
        *took.value = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      }
      return 14;
    });
    ASSERT_GT(pid, 0);
    // Kill it at a random moment of its third commit or a later one, most
    // often in the part after the commit point (the later part of the time
    // a commit takes), where a journal is left to recover.
    bool committing = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!committing && std::chrono::steady_clock::now() < until) {
      int64_t v = *phase.value;
      committing = v >= 5 && v % 2 == 1;
      if (!committing) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::yield();
      }
    }
    const int64_t lastTook = *took.value;
    const int64_t span = std::max<int64_t>(lastTook, 50);
    std::this_thread::sleep_for(std::chrono::microseconds(span / 3 + static_cast<int64_t>(random() % static_cast<uint32_t>(span))));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(waitExit(pid), 128 + SIGKILL);
    ASSERT_TRUE(committing) << "round " << round << ": the child never reached a commit";
    theirs += (*phase.value) / 2;
    // This user goes on at once, then closes: the next round's open (or
    // the last check) recovers whatever the killed commit left.
    for (int i = 0; i < 20; ++i) {
      mine.push_back(named("m", round * 100 + i));
      ASSERT_EQ(add(datno, SampleRec().name(mine.back().c_str()).amount(i).type("F")), 0) << mine.back();
    }
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  }

  datno = open("client", 0x31);
  ASSERT_GE(datno, 0);
  for (const std::string& m : mine) {
    SampleRec r;
    ASSERT_EQ(find(datno + 2, 0, nameKey(m.c_str()), &r), 0) << m;
    EXPECT_EQ(r.nameOf(), m);
  }
  const int32_t found = gate(engine::FN_COUNT_RECORDS, {datno});
  const int64_t fromTransactions = found - static_cast<int64_t>(mine.size());
  EXPECT_EQ(fromTransactions % 3, 0) << "half a transaction reached the file";
  EXPECT_GE(fromTransactions / 3, theirs);
  EXPECT_LE(fromTransactions / 3, theirs + 12);  // at most the killed one per round
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  expectIndexesAgreeWithData("client");
}

}  // namespace
}  // namespace vr::test
