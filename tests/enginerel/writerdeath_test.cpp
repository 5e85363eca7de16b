// Writers that die beside live ones, through the call gate: a shared writer
// killed in the middle of an add while another writer keeps the pair open
// and a third joins; a writer's open that races another writer's death; and
// adds of two writers at once, whose sequence numbers keep with their
// records.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "enginerel/relfixture.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

std::string labelled(const char* prefix, int64_t n) {
  char b[16];
  std::snprintf(b, sizeof b, "%s%04lld", prefix, static_cast<long long>(n));
  return b;
}

struct DeathCase {
  bool rewrite;     // W1 dies rewriting "w1-0002" as "w1-moved" (else adding)
  int killAtWrite;  // counted from the change W1 dies in
};

std::ostream& operator<<(std::ostream& os, const DeathCase& c) {
  return os << (c.rewrite ? "rewrite" : "add") << ", killed at write " << c.killAtWrite;
}

class EngineRelWriterDeath : public RelTest, public ::testing::WithParamInterface<DeathCase> {
 protected:
  EngineRelWriterDeath() : RelTest("libct827Mul.so") {}
};

// W1 is killed at its k-th write on the files once it has five records:
// inside the index commits of an add (or of a rewrite that gives a record
// a new name) whose record is already in the data file, so the change was
// never answered. W2 keeps the pair open and adds; W3 joins and adds the
// names after W1's last answered one, the one W1 died with first (or the
// new name of the rewrite). Every answered add keeps its record under its
// unique name, through the open after the last user left (which rebuilds
// the indexes) and through every rebuild after it. W1's unanswered add is
// taken out of the data file (its bytes kept beside it, "client.dat.cut"),
// so no record is left out of an index; W1's unanswered rewrite (of a record
// its add answered) stays in the file, left out of the name index it would
// have taken twice.
TEST_P(EngineRelWriterDeath, AKilledWritersUnansweredAddNeverTakesAUniqueKeyFromAnAnsweredOne) {
  int w2 = createSample("client");
  ASSERT_GE(w2, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {w2}), 0);
  w2 = open("client", 0x31);
  ASSERT_GE(w2, 0) << "isam " << isam();

  SharedCounter answered;
  ASSERT_NE(answered.value, nullptr);
  const DeathCase dc = GetParam();
  const std::string folder = dir_.path().string();
  pid_t w1 = child([&] {
    int d = open("client", 0x31);
    if (d < 0) return 10;
    for (int64_t n = 0; n < 100; ++n) {
      if (n == 5) {
        faultio::Plan plan;
        plan.under = folder;
        plan.killAtWrite = dc.killAtWrite;
        faultio::arm(plan);
      }
      if (n == 5 && dc.rewrite) {
        SampleRec r;
        if (find(d + 2, 0, nameKey("w1-0002"), &r) != 0) return 13;
        r.name("w1-moved").amount(1500);
        gate(engine::FN_REWRITE, {d}, {r.b});
        return 14;
      }
      if (add(d, SampleRec().name(labelled("w1-", n).c_str()).amount(static_cast<int32_t>(1000 + n)).type("E")) != 0)
        return 11;
      *answered.value = n + 1;
    }
    return 12;
  });
  ASSERT_GT(w1, 0);
  ASSERT_EQ(waitExit(w1), 128 + SIGKILL);
  const int64_t inFlight = *answered.value;  // the add W1 died in
  ASSERT_GE(inFlight, 5);

  for (int n = 0; n < 3; ++n)
    ASSERT_EQ(add(w2, SampleRec().name(labelled("w2-", n).c_str()).amount(2000 + n).type("F")), 0);
  pid_t w3 = child([&] {
    int d = open("client", 0x31);
    if (d < 0) return 20;
    if (dc.rewrite && add(d, SampleRec().name("w1-moved").amount(3500).type("E")) != 0) return 30;
    for (int64_t n = inFlight; n < inFlight + 3; ++n) {
      int32_t rc = add(d, SampleRec().name(labelled("w1-", n).c_str()).amount(static_cast<int32_t>(3000 + n)).type("E"));
      if (rc != 0) return 21 + static_cast<int>(n - inFlight);
    }
    return gate(engine::FN_CLOSE_PAIR, {d}) == 0 ? 0 : 29;
  });
  ASSERT_GT(w3, 0);
  ASSERT_EQ(waitExit(w3), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {w2}), 0);

  auto expectAnsweredRecords = [&](int datno) {
    SampleRec r;
    for (int64_t n = 0; n < inFlight + 3; ++n) {
      if (dc.rewrite && n == 2) continue;  // rewritten in place by W1: its old name is gone
      const std::string name = labelled("w1-", n);
      ASSERT_EQ(find(datno + 2, 0, nameKey(name.c_str()), &r), 0) << name;
      EXPECT_EQ(r.amountOf(), n < inFlight ? 1000 + n : 3000 + n) << name;
    }
    for (int n = 0; n < 3; ++n) {
      ASSERT_EQ(find(datno + 2, 0, nameKey(labelled("w2-", n).c_str()), &r), 0) << n;
      EXPECT_EQ(r.amountOf(), 2000 + n);
    }
    if (dc.rewrite) {
      ASSERT_EQ(find(datno + 2, 0, nameKey("w1-moved"), &r), 0);
      EXPECT_EQ(r.amountOf(), 3500);
    }
    // Nothing is destroyed: W1's rewritten record is still in the file;
    // its unanswered add is kept beside it.
    const std::string theirs = dc.rewrite ? "w1-moved" : labelled("w1-", inFlight);
    const int32_t amount = dc.rewrite ? 1500 : static_cast<int32_t>(1000 + inFlight);
    int unanswered = 0;
    for (auto& [pos, rec] : records(datno))
      if (rec.nameOf() == theirs && rec.amountOf() == amount) ++unanswered;
    EXPECT_EQ(unanswered, dc.rewrite ? 1 : 0);
    if (!dc.rewrite) {
      const std::vector<uint8_t> kept = fileBytes(base() + ".dat.cut");
      const std::string keptText(kept.begin(), kept.end());
      EXPECT_NE(keptText.find(theirs), std::string::npos) << "the unanswered add's record is not kept";
    }
  };
  int datno = open("client", 0x31);
  ASSERT_GE(datno, 0) << "isam " << isam();
  expectAnsweredRecords(datno);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);

  // A rebuild asked for later decides alike (and says it left the rewritten
  // record out; the add's record is gone).
  SampleDesc desc(base());
  desc.ifil.tfilno = engine::REBUILD_FULL;
  EXPECT_EQ(gate(engine::FN_REBUILD, {}, {&desc.ifil, nullptr}), dc.rewrite ? 650 : 0) << uerr();
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0) << "isam " << isam();
  expectAnsweredRecords(datno);
  if (!dc.rewrite) {
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
    return;
  }

  // W1's record, left out of the name index for "w1-moved", keeps that
  // name: with W3's record deleted, nobody else may add it; the next first
  // writing open puts W1's record back in under it, reachable again.
  auto movedRecords = [&](int d) {
    int n = 0;
    for (auto& [pos, rec] : records(d))
      if (rec.nameOf() == "w1-moved") ++n;
    return n;
  };
  SampleRec r;
  ASSERT_EQ(find(datno + 2, 0, nameKey("w1-moved"), &r), 0);
  ASSERT_EQ(r.amountOf(), 3500);
  ASSERT_EQ(gate(engine::FN_DELETE, {datno}), 0);
  EXPECT_EQ(add(datno, SampleRec().name("w1-moved").amount(4500).type("E")), 2)
      << "a second record took the name a left-out record carries";
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0) << "isam " << isam();
  ASSERT_EQ(find(datno + 2, 0, nameKey("w1-moved"), &r), 0) << "the left-out record did not go back in";
  EXPECT_EQ(r.amountOf(), 1500);
  EXPECT_EQ(add(datno, SampleRec().name("w1-moved").amount(4600).type("E")), 2);
  EXPECT_EQ(movedRecords(datno), 1);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  // It stays in: a rebuild leaves nobody out now.
  EXPECT_EQ(gate(engine::FN_REBUILD, {}, {&desc.ifil, nullptr}), 0) << uerr();
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0) << "isam " << isam();
  ASSERT_EQ(find(datno + 2, 0, nameKey("w1-moved"), &r), 0);
  EXPECT_EQ(r.amountOf(), 1500);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
}

INSTANTIATE_TEST_SUITE_P(KillAtWrite, EngineRelWriterDeath,
                         ::testing::Values(DeathCase{false, 0}, DeathCase{false, 1}, DeathCase{false, 2},
                                           DeathCase{true, 0}),
                         [](const auto& info) {
                           return std::string(info.param.rewrite ? "Rewrite" : "Add") +
                                  std::to_string(info.param.killAtWrite);
                         });

// A writer's open that finds the pair in use by another writer, which is
// killed while the open goes on (here: right after the open's first look
// at the other users was refused). The open finds itself alone after all:
// it opens as the first user (repairing what the killed writer left) instead
// of answering 24.
pid_t g_victim = -1;
std::string g_victimFile;
bool g_victimKilled = false;

void killVictimOnce() {
  if (g_victimKilled || g_victim <= 0) return;
  g_victimKilled = true;
  ::kill(g_victim, SIGKILL);
  int status = 0;
  ::waitpid(g_victim, &status, 0);
  // Its locks go when the kernel closes its files, a moment after the reap.
  int fd = ::open(g_victimFile.c_str(), O_RDWR | O_CLOEXEC);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildWaitMs);
  while (fd >= 0 && std::chrono::steady_clock::now() < until) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(1ull << 62);  // the open byte
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fd >= 0) ::close(fd);
}

class EngineRelJoinRace : public RelTest {
 protected:
  EngineRelJoinRace() : RelTest("libct827Mul.so") {}
};

TEST_F(EngineRelJoinRace, AWriterJoiningAsAnotherWriterDiesOpensAsTheFirstUser) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t w1 = child(
      [&] {
        int d = open("client", 0x31);
        if (d < 0) return 10;
        if (add(d, SampleRec().name("w1").amount(7).type("E")) != 0) return 11;
        link.send('1');
        link.expect('x');  // never comes: killed first
        return 12;
      },
      &link);
  ASSERT_GT(w1, 0);
  ASSERT_TRUE(link.expect('1')) << "the first writer did not open";
  g_victim = w1;
  g_victimFile = base() + ".dat";
  g_victimKilled = false;
  faultio::setLockRefusedHook(killVictimOnce);
  datno = open("client", 0x31);
  faultio::setLockRefusedHook(nullptr);
  ASSERT_TRUE(g_victimKilled) << "the open never waited for the first writer";
  ASSERT_GE(datno, 0) << "isam " << isam();
  // It repaired the pair as its first user: every record is in every index.
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 6);
  EXPECT_EQ(count(datno + 2), 6);
  ASSERT_EQ(add(datno, SampleRec().name("w2").amount(8).type("F")), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  expectIndexesAgreeWithData("client");
}

// Two writers add at once. The number an add takes and its record are
// written under one hold of the file: no other add comes between, so the
// records follow each other in the order of their numbers (nothing is
// deleted here, so every add appends).
class EngineRelSerials : public RelTest {
 protected:
  EngineRelSerials() : RelTest("libct827Mul.so") {}
};

TEST_F(EngineRelSerials, SharedAddsKeepTheirSequenceNumbersWithTheirRecords) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  constexpr int kAdds = 1500;
  SharedCounter ready;
  ASSERT_NE(ready.value, nullptr);
  auto writer = [&](const char* own) {
    return [&, own] {
      int d = open("client", 0x31);
      if (d < 0) return 10;
      __atomic_add_fetch(ready.value, 1, __ATOMIC_SEQ_CST);
      while (__atomic_load_n(ready.value, __ATOMIC_SEQ_CST) < 2) {
      }
      for (int n = 0; n < kAdds; ++n) {
        if (add(d, SampleRec().name(labelled(own, n).c_str()).amount(n).type("E")) != 0) return 20;
      }
      return gate(engine::FN_CLOSE_PAIR, {d}) == 0 ? 0 : 21;
    };
  };
  pid_t a = child(writer("a-"));
  pid_t b = child(writer("b-"));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(waitExit(a), 0);
  EXPECT_EQ(waitExit(b), 0);

  datno = open("client", 0x31);
  ASSERT_GE(datno, 0) << "isam " << isam();
  std::vector<std::pair<uint64_t, SampleRec>> recs = records(datno);
  EXPECT_EQ(recs.size(), static_cast<size_t>(2 * kAdds));
  int inversions = 0;
  for (size_t i = 1; i < recs.size(); ++i)
    if (recs[i].second.seq() <= recs[i - 1].second.seq()) ++inversions;
  EXPECT_EQ(inversions, 0) << "records out of the order of their sequence numbers";
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  expectIndexesAgreeWithData("client");
}

}  // namespace
}  // namespace vr::test
