// Users joining and leaving a pair through the call gate: many processes
// opening and closing at once, a read-only open after a killed writer, an
// index that lost entries outside the engine, and the index's lock file.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/store/ctstore.h"
#include "enginerel/relfixture.h"
#include "support/otheruser.h"

namespace vr::test {
namespace {

uint32_t word(const std::vector<uint8_t>& b, size_t off) {
  if (b.size() < off + 4) return 0xEEEEEEEE;
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

std::string numbered(const char* prefix, int64_t n) {
  char b[48];
  std::snprintf(b, sizeof b, "%s%05lld", prefix, static_cast<long long>(n));
  return b;
}

// Names in the folder that end with suffix.
std::vector<std::string> namesEndingWith(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(n);
  }
  ::closedir(d);
  return out;
}

class EngineRelJoinLeave : public RelTest {
 protected:
  EngineRelJoinLeave() : RelTest("libct827Mul.so") {}
  std::string folder() const {
    std::string b = base();
    return b.substr(0, b.rfind('/'));
  }
};

// Six processes open and close a sound pair at the same moment, round after
// round: no open is refused (24) or finds the file damaged (14), and after
// every round the last user has marked the data file clean with no writer
// left, so the next open rebuilds nothing. No lock file stays behind.
TEST_F(EngineRelJoinLeave, ManyUsersOpeningAndClosingAtOnceLeaveASoundCleanFile) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  constexpr int kChildren = 6;
  SharedCounter go;
  ASSERT_NE(go.value, nullptr);
  for (int round = 1; round <= 12; ++round) {
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
      pid_t pid = child([&, c] {
        alarm(120);
        while (*go.value < round) std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (int i = 0; i < 3; ++i) {
          int d = open("client", 0x31);
          if (d < 0) return 20 + isam() % 100;
          if ((c + i) % 2 == 0 && add(d, SampleRec().name(numbered("r", round * 100 + c * 10 + i).c_str()).type("E")) != 0)
            return 12;
          if (gate(engine::FN_CLOSE_PAIR, {d}) != 0) return 13;
        }
        return 0;
      });
      ASSERT_GT(pid, 0);
      pids.push_back(pid);
    }
    *go.value = round;
    for (pid_t pid : pids) EXPECT_EQ(waitExit(pid), 0) << "round " << round << " (20 + the open's isam error)";
    std::vector<uint8_t> head = fileBytes(base() + ".dat");
    EXPECT_EQ(word(head, 28), 1u) << "round " << round << ": every user closed, yet the file is not marked clean";
    EXPECT_EQ(word(head, 232), 0u) << "round " << round;
    EXPECT_TRUE(namesEndingWith(folder(), "-lock").empty()) << "round " << round;
    if (HasFailure()) break;
  }
  expectIndexesAgreeWithData("client");
}

// A writer whose index changes are batched is killed: its records are in
// the data file, not in the index. A read-only open must not serve that
// index: it repairs through a writing open first, so every record is found.
TEST_F(EngineRelJoinLeave, AReadOnlyOpenAfterAKilledWriterFindsEveryRecord) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  SharedCounter added;
  ASSERT_NE(added.value, nullptr);
  pid_t pid = child([&] {
    int d = open("client", 0x30);
    if (d < 0) return 10;
    for (int64_t n = 0; n < 1000000; ++n) {
      if (add(d, SampleRec().name(numbered("w", n).c_str()).type("F")) != 0) return 11;
      *added.value = n + 1;
    }
    return 12;
  });
  ASSERT_GT(pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildWaitMs);
  while (*added.value < 300 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(pid, SIGKILL);
  ASSERT_EQ(waitExit(pid), 128 + SIGKILL);
  const int64_t told = *added.value;
  ASSERT_GE(told, 300);

  for (int mode : {0x2, 0x3}) {
    datno = open("client", mode);
    ASSERT_GE(datno, 0) << "mode " << mode << " isam " << isam();
    const int64_t records = gate(engine::FN_COUNT_RECORDS, {datno});
    EXPECT_GE(records, 5 + told);
    EXPECT_EQ(count(datno + 1), records) << "mode " << mode;
    EXPECT_EQ(count(datno + 2), records) << "mode " << mode;
    for (int64_t n = 0; n < told; n += 37)
      EXPECT_EQ(find(datno + 2, 0, nameKey(numbered("w", n).c_str()), nullptr), 0) << n;
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  }
  expectIndexesAgreeWithData("client");
}

// A pair a killed writer left behind, opened read-only by a user who may
// only read it: the repair it needs is refused (no right to write), and the
// open says so in a log line naming the file, besides the answer. A user
// who may write opens it afterwards and repairs it.
std::vector<std::string> g_readerLog;
int32_t readerLogLine(uint32_t, char event, const char* message) {
  if (event == 'l') g_readerLog.emplace_back(message != nullptr ? message : "");
  return 0;
}

TEST_F(EngineRelJoinLeave, AReaderWhoMayNotWriteIsToldThePairNeedsARepairByAWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user who may only read the pair";
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = child([&] {
    int d = open("client", 0x31);
    if (d < 0) return 10;
    if (add(d, SampleRec().name("killed").type("F")) != 0) return 11;
    link.send('a');
    for (;;) pause();  // killed here, never closes
  }, &link);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(link.expect('a')) << "the writer ended with " << link.wait();
  ::kill(pid, SIGKILL);
  ASSERT_EQ(link.wait(), 128 + SIGKILL);
  ASSERT_TRUE(waitFilesUnlocked(folder()));
  for (const char* ext : {".dat", ".idx"}) ASSERT_EQ(::chmod((base() + ext).c_str(), 0644), 0);
  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  pid = child([&] {
    if (!vr::test::becomeUser(65534, 65534)) return 20;
    if (gate(engine::FN_REBUILD_CALLBACK, {100}, {reinterpret_cast<void*>(&readerLogLine)}) != 0) return 21;
    if (open("client", 0x3) >= 0) return 22;
    if (isam() != engine::CT_RONLY) return 23;
    int said = 0;
    for (const std::string& line : g_readerLog)
      said += line.find(base() + ".dat") != std::string::npos &&
              line.find("only a user who may write it") != std::string::npos;
    return said == 1 ? 0 : 24;
  });
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitExit(pid), 0) << "(22: opened, 23: another answer, 24: not said in the log)";
  ::chmod(folder().c_str(), 0700);
  datno = open("client", 0x3);
  ASSERT_GE(datno, 0) << "isam " << isam();
  EXPECT_EQ(find(datno + 2, 0, nameKey("killed"), nullptr), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
}

// Entries lost from a sound index file without the engine knowing (nothing
// marks it): the open compares each index's entry count with the record
// count the data file keeps, and rebuilds.
TEST_F(EngineRelJoinLeave, AnIndexMissingEntriesIsRebuiltAtOpen) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(add(datno, SampleRec().name(numbered("x", i).c_str()).type("F")), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  for (uint32_t keyNo : {1u, 2u}) {
    {
      store::IndexFile ix;
      ASSERT_EQ(ix.open(base() + ".idx", store::kExclusive), store::Result::Ok);
      store::IndexEntry e;
      ASSERT_EQ(ix.find(keyNo, store::FindMode::First, {}, e), store::Result::Ok);
      ASSERT_EQ(ix.remove(keyNo, e.key.substr(0, ix.keyShape(keyNo).keyLength), e.pos), store::Result::Ok);
      ASSERT_EQ(ix.close(), store::Result::Ok);
    }
    datno = open("client", 0x31);
    ASSERT_GE(datno, 0) << "isam " << isam();
    EXPECT_EQ(count(datno + 1 + static_cast<int>(keyNo)), 25) << keyNo;
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
    expectIndexesAgreeWithData("client");
  }
}

// The index's lock file lives only while the pair is open: the last close
// removes it, also when another user closed before.
TEST_F(EngineRelJoinLeave, TheLastCloseRemovesTheIndexLockFile) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  EXPECT_TRUE(namesEndingWith(folder(), "-lock").empty());
  // The child is forked before this process opens the pair: it shares none
  // of its open files.
  ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = child(
      [&] {
        if (!link.expect('g')) return 9;
        int d = open("client", 0x31);
        if (d < 0) return 10;
        if (!link.send('o') || !link.expect('c')) return 11;
        return gate(engine::FN_CLOSE_PAIR, {d}) == 0 ? 0 : 12;
      },
      &link);
  ASSERT_GT(pid, 0);
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0);
  ASSERT_TRUE(link.send('g'));
  ASSERT_TRUE(link.expect('o'));
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  EXPECT_FALSE(namesEndingWith(folder(), ".idx-lock").empty()) << "another user still has the index open";
  ASSERT_TRUE(link.send('c'));
  ASSERT_EQ(link.wait(), 0);
  EXPECT_TRUE(namesEndingWith(folder(), "-lock").empty());
}

}  // namespace
}  // namespace vr::test
