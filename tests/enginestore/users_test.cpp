// Users joining and leaving a data file: the last user's clean mark and a
// join during that close.
#include "engine/store/storeinternal.h"
#include "enginestore/storetestutil.h"
#include "support/otheruser.h"
#include "support/faultio.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vr::store::test {
namespace {

uint32_t headerWord(const std::string& path, off_t off) {
  uint8_t b[4] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::pread(fd, b, 4, off) != 4) b[0] = 0xEE;
    ::close(fd);
  }
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

vr::test::ChildLink* g_joinLink = nullptr;
// The last user's close, after it knew it was the last: the waiting child
// opens the file now, and the close goes on while it does. Once the close
// gave back the users lock, it waits again before its descriptor goes: the
// child, waiting for the users lock, gets it now and must find the file
// without users (the first user, which clears the clean mark).
void joinNow(int stage) {
  if (stage == 0) g_joinLink->send('j');
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// A writer that opens the file while its last user is closing it, and is
// killed after writing: the file must not be left marked clean, so that
// the next open repairs it and reports the crash (its indexes are rebuilt).
TEST(EngineStoreUsers, AJoinDuringTheLastCloseNeverInheritsTheCleanMark) {
  vr::test::TempDir dir;
  const std::string path = dir.file("JOIN.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  for (int round = 0; round < 3; ++round) {
    // The child is forked before the parent opens the file, so it holds
    // none of the parent's open file descriptions (and their locks).
    vr::test::ChildLink link;
    ASSERT_TRUE(link.ok());
    pid_t pid = link.fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(30);
      if (!link.expect('j')) _exit(10);
      DataFile b;
      if (b.open(path, kShared) != Result::Ok) _exit(11);
      if (!b.firstUser()) _exit(13);  // joined the leaving user's open
      Pos p = 0;
      if (b.add(makeRecord(1000 + round), p) != Result::Ok) _exit(12);
      link.send('a');
      for (;;) pause();  // killed here, never closes
    }
    DataFile a;
    ASSERT_OK(a.open(path, kShared));
    Pos p = 0;
    ASSERT_OK(a.add(makeRecord(round), p));
    g_joinLink = &link;
    detail::g_lastCloseHook = joinNow;
    Result closed = a.close();
    detail::g_lastCloseHook = nullptr;
    ASSERT_OK(closed);
    if (!link.expect('a')) {
      ::kill(pid, SIGKILL);
      FAIL() << "round " << round << ": the joiner ended with " << link.wait()
             << " (11: open failed, 13: not the first user)";
    }
    ::kill(pid, SIGKILL);
    ASSERT_EQ(128 + SIGKILL, link.wait());
    EXPECT_EQ(0u, headerWord(path, 28)) << "round " << round << ": a killed writer left the file marked clean";
    ASSERT_OK(a.open(path, kShared));
    EXPECT_TRUE(a.recoveredAfterCrash()) << "round " << round;
    EXPECT_EQ(uint64_t(2 * (round + 1)), a.recordCount());
    ASSERT_OK(a.close());
    EXPECT_EQ(1u, headerWord(path, 28));
  }
}

// A writer that joins a file only readers hold (marked clean when they
// opened it) and is killed after writing: the file must not stay marked
// clean when the readers leave, so that the next open repairs it.
TEST(EngineStoreUsers, AWriterJoiningReadersNeverInheritsTheCleanMark) {
  vr::test::TempDir dir;
  const std::string path = dir.file("READERS.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    if (!link.expect('r')) _exit(10);
    DataFile b;
    if (b.open(path, kShared) != Result::Ok) _exit(11);
    Pos p = 0;
    if (b.add(makeRecord(7), p) != Result::Ok) _exit(12);
    link.send('a');
    for (;;) pause();  // killed here, never closes
  }
  DataFile reader;
  ASSERT_OK(reader.open(path, kReadOnly));
  ASSERT_TRUE(link.send('r'));
  ASSERT_TRUE(link.expect('a')) << "the writer ended with " << link.wait();
  ::kill(pid, SIGKILL);
  ASSERT_EQ(128 + SIGKILL, link.wait());
  ASSERT_OK(reader.close());
  EXPECT_EQ(0u, headerWord(path, 28)) << "a killed writer left the file marked clean";
  DataFile a;
  ASSERT_OK(a.open(path, kShared));
  EXPECT_TRUE(a.recoveredAfterCrash());
  EXPECT_EQ(1u, a.recordCount());
  ASSERT_OK(a.close());
  EXPECT_EQ(1u, headerWord(path, 28));
}

// Users closing at the same moment, writers and readers: one of them is the
// last and marks the file clean; nobody's open is refused.
TEST(EngineStoreUsers, UsersClosingTogetherLeaveTheFileClean) {
  vr::test::TempDir dir;
  const std::string path = dir.file("MANY.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  constexpr int kChildren = 6;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<vr::test::ChildLink>> links;
    for (int c = 0; c < kChildren; ++c) {
      links.push_back(std::make_unique<vr::test::ChildLink>());
      ASSERT_TRUE(links.back()->ok());
      pid_t pid = links.back()->fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        alarm(60);
        vr::test::ChildLink& link = *links.back();
        int code = 0;
        DataFile f;
        Result r = f.open(path, c % 3 == 2 ? kReadOnly : kShared);  // readers among them
        if (r != Result::Ok) code = 20 + int(r);
        if (!link.send('o')) code = 11;
        if (!link.expect('c')) code = 12;
        if (code == 0 && f.close() != Result::Ok) code = 13;
        _exit(code);
      }
    }
    // Every child holds the file open; then they all close at once.
    for (auto& l : links) ASSERT_TRUE(l->expect('o')) << "round " << round;
    for (auto& l : links) ASSERT_TRUE(l->send('c'));
    for (auto& l : links) EXPECT_EQ(0, l->wait()) << "round " << round;
    EXPECT_EQ(1u, headerWord(path, 28)) << "round " << round << ": every user closed, the file is not marked clean";
    EXPECT_EQ(0u, headerWord(path, 232)) << "round " << round;
  }
}

// A writer and a reader sharing a file, both closing normally, in either
// order of opening: the reader, last to leave, finds every writer closed
// and marks the file clean, so the next open repairs nothing (and the gate
// rebuilds no index).
TEST(EngineStoreUsers, AReaderLeavingLastAfterAWriterClosedMarksTheFileClean) {
  vr::test::TempDir dir;
  const std::string path = dir.file("SHARED.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  for (bool readerFirst : {true, false}) {
    vr::test::ChildLink link;
    ASSERT_TRUE(link.ok());
    pid_t pid = link.fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(30);
      if (readerFirst && !link.expect('r')) _exit(10);
      DataFile w;
      if (w.open(path, kShared) != Result::Ok) _exit(11);
      Pos p = 0;
      if (w.add(makeRecord(readerFirst ? 1 : 2), p) != Result::Ok) _exit(12);
      if (!readerFirst && (!link.send('w') || !link.expect('r'))) _exit(13);
      _exit(w.close() == Result::Ok ? 0 : 14);
    }
    DataFile reader;
    if (!readerFirst) ASSERT_TRUE(link.expect('w')) << "the writer ended with " << link.wait();
    ASSERT_OK(reader.open(path, kReadOnly));
    ASSERT_TRUE(link.send('r'));
    ASSERT_EQ(0, link.wait()) << "reader first " << readerFirst;
    // The last writer has gone with every write accounted for: the file is
    // marked clean while the reader still has it open (a reader who may not
    // write could not mark it when it leaves).
    EXPECT_EQ(1u, headerWord(path, 28)) << "reader first " << readerFirst << ": the last writer closed normally";
    ASSERT_OK(reader.close());
    EXPECT_EQ(1u, headerWord(path, 28)) << "reader first " << readerFirst << ": every user closed normally";
    DataFile a;
    ASSERT_OK(a.open(path, kShared));
    EXPECT_FALSE(a.recoveredAfterCrash()) << "reader first " << readerFirst;
    ASSERT_OK(a.close());
  }
}

// A writer killed while a reader has the file open leaves it needing its
// repair, which only a first user can make: a writer joining the reader is
// refused (it would write against indexes missing the killed writer's
// record), a reader joining is told; once they are gone the next open
// repairs the file.
TEST(EngineStoreUsers, AWriterNeverJoinsAFileAKilledWriterLeftToRepair) {
  vr::test::TempDir dir;
  const std::string path = dir.file("KILLED.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    DataFile w;
    if (w.open(path, kShared) != Result::Ok) _exit(11);
    Pos p = 0;
    if (w.add(makeRecord(5), p) != Result::Ok) _exit(12);
    link.send('a');
    for (;;) pause();  // killed here, never closes
  }
  ASSERT_TRUE(link.expect('a')) << "the writer ended with " << link.wait();
  DataFile reader;
  ASSERT_OK(reader.open(path, kReadOnly));
  EXPECT_FALSE(reader.needsRecovery()) << "the writer is still open";
  ::kill(pid, SIGKILL);
  ASSERT_EQ(128 + SIGKILL, link.wait());
  DataFile writer;
  EXPECT_EQ(Result::FileInUse, writer.open(path, kShared)) << "a writer joined a file left to repair";
  writer.close();
  DataFile second;
  ASSERT_OK(second.open(path, kReadOnly));
  EXPECT_TRUE(second.needsRecovery());
  ASSERT_OK(second.close());
  ASSERT_OK(reader.close());
  EXPECT_EQ(0u, headerWord(path, 28)) << "a killed writer left the file marked clean";
  DataFile a;
  ASSERT_OK(a.open(path, kShared));
  EXPECT_TRUE(a.recoveredAfterCrash());
  EXPECT_EQ(1u, a.recordCount());
  ASSERT_OK(a.close());
  EXPECT_EQ(1u, headerWord(path, 28));
}

vr::test::ChildLink* g_growLink = nullptr;
uint32_t g_grownAdds = 0;
pid_t g_growPid = 0;
// The joining open has mapped the file: the writer now adds until the file
// grew past that map, and is killed once its last add was answered.
void growAndDie() {
  g_growLink->send('g');
  if (!g_growLink->receiveValue(g_grownAdds)) g_grownAdds = 0;
  ::kill(g_growPid, SIGKILL);
  g_growLink->wait();
}

// A writer killed while a second user opens the file: the second user
// joined while the writer lived and mapped the file then; by the time it
// finds itself alone and repairs, the writer had added past that map. Every
// answered record stays, nothing is cut beside the file.
TEST(EngineStoreUsers, ARepairAfterJoiningKeepsWhatTheWriterAddedPastTheJoinersMap) {
  vr::test::TempDir dir;
  const std::string path = dir.file("GROWN.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    DataFile w;
    if (w.open(path, kShared) != Result::Ok) _exit(11);
    Pos p = 0;
    uint32_t n = 0;
    for (; n < 10; ++n)
      if (w.add(makeRecord(n), p) != Result::Ok) _exit(12);
    link.send('o');
    if (!link.expect('g')) _exit(13);
    // Past the physical end the joiner mapped, and a few slots further.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) _exit(14);
    const off_t mapped = st.st_size;
    uint32_t past = 0;
    while (past < 5) {
      if (w.add(makeRecord(n++), p) != Result::Ok) _exit(12);
      if (::stat(path.c_str(), &st) != 0) _exit(14);
      if (off_t(p) > mapped) ++past;
    }
    link.sendValue(n);
    for (;;) pause();  // killed here, never closes
  }
  ASSERT_TRUE(link.expect('o')) << "the writer ended with " << link.wait();
  DataFile b;
  g_growLink = &link;
  g_growPid = pid;
  detail::g_joinedUncleanHook = growAndDie;
  const Result opened = b.open(path, kShared);
  detail::g_joinedUncleanHook = nullptr;
  ASSERT_OK(opened);
  ASSERT_GT(g_grownAdds, 10u) << "the writer did not add past the joiner's map";
  EXPECT_TRUE(b.firstUser());
  EXPECT_TRUE(b.recoveredAfterCrash());
  EXPECT_EQ(0u, b.repairedAtOpen().truncatedBytes);
  EXPECT_EQ(uint64_t(g_grownAdds), b.recordCount());
  uint32_t seen = 0;
  ASSERT_OK(b.scan([&](Pos, std::string_view rec) {
    EXPECT_EQ(makeRecord(seen), std::string(rec)) << "record " << seen;
    ++seen;
    return true;
  }));
  EXPECT_EQ(g_grownAdds, seen);
  ASSERT_OK(b.close());
  EXPECT_FALSE(std::filesystem::exists(path + ".cut")) << "answered records were cut beside the file";
}

// A reader who may only read a data file, and a writer opening it beside
// the reader: the reader has looked at the other users (nobody) and is about
// to join when the writer's open comes. Whichever order the two opens take,
// the reader joins a live file, never one a killed writer left behind: it
// needs no repair, reads, and the two leave the file clean.
int g_writerGoFd = -1, g_writerAnswerFd = -1;
// In the reader, after its look at the others: the writer opens now; the
// reader goes on once the writer has opened the file or waits for it.
void writerOpensNow() {
  char c = 'g';
  if (::write(g_writerGoFd, &c, 1) != 1) return;
  vr::test::readWithin(g_writerAnswerFd, &c, 1);
}
// In the writer: a lock it needs is held by the reader, so it waits.
void writerWaits() {
  static bool told = false;
  char c = 'w';
  if (!told) told = ::write(g_writerAnswerFd, &c, 1) == 1;
}

TEST(EngineStoreUsers, AReaderWhoMayNotWriteJoinsAWriterOpeningBesideItAsALiveFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user who may only read the file";
  vr::test::TempDir dir;
  const std::string path = dir.file("LIVE.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  {
    DataFile a;
    ASSERT_OK(a.open(path, kExclusive));
    Pos p = 0;
    for (int i = 0; i < 3; ++i) ASSERT_OK(a.add(makeRecord(i), p));
    ASSERT_OK(a.close());
  }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
  int go[2], answer[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(answer), 0);
  vr::test::ChildLink w;
  ASSERT_TRUE(w.ok());
  const pid_t pid = w.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    char c = 0;
    if (!vr::test::readWithin(go[0], &c, 1)) _exit(10);
    g_writerAnswerFd = answer[1];
    vr::test::faultio::setLockRefusedHook(writerWaits);
    DataFile b;
    if (b.open(path, kShared) != Result::Ok) _exit(11);
    vr::test::faultio::setLockRefusedHook(nullptr);
    c = 'o';
    if (::write(answer[1], &c, 1) != 1) _exit(12);
    Pos p = 0;
    if (b.add(makeRecord(50), p) != Result::Ok) _exit(13);
    w.send('a');
    if (!w.expect('c')) _exit(14);
    _exit(b.close() == Result::Ok ? 0 : 15);
  }
  const int status = runChild([&] {
    if (!vr::test::becomeUser(65534, 65534)) return 20;
    g_writerGoFd = go[1];
    g_writerAnswerFd = answer[0];
    detail::g_readerLookedHook = writerOpensNow;
    DataFile r;
    const Result opened = r.open(path, kReadOnly);
    detail::g_readerLookedHook = nullptr;
    if (opened != Result::Ok) return 21;
    if (r.needsRecovery()) return 22;
    Pos p = 0;
    std::string rec;
    if (r.first(p) != Result::Ok || r.read(p, rec) != Result::Ok) return 23;
    return r.close() == Result::Ok ? 0 : 24;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the reader: " << WEXITSTATUS(status) << " (22: it took the live file for one to repair)";
  EXPECT_TRUE(w.expect('a')) << "the writer ended with " << w.wait();
  w.send('c');
  EXPECT_EQ(w.wait(), 0);
  for (int fd : {go[0], go[1], answer[0], answer[1]}) ::close(fd);
  EXPECT_EQ(1u, headerWord(path, 28)) << "the last user left the file unclean";
  ::chmod(dir.str().c_str(), 0700);
}

// The same reader, and a writer that has the file open and closes while
// the reader looks: the reader has counted the writer in and is about to
// look whether the writer still holds the writer lock. A writer that left
// normally meanwhile is never taken for a killed one.
TEST(EngineStoreUsers, AReaderWhoMayNotWriteNeverTakesAWriterClosingBesideItForAKilledOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user who may only read the file";
  vr::test::TempDir dir;
  const std::string path = dir.file("LEAVING.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
  int go[2], answer[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(answer), 0);
  vr::test::ChildLink w;
  ASSERT_TRUE(w.ok());
  const pid_t pid = w.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    DataFile b;
    if (b.open(path, kShared) != Result::Ok) _exit(10);
    Pos p = 0;
    if (b.add(makeRecord(60), p) != Result::Ok) _exit(11);
    w.send('a');
    char c = 0;
    if (!vr::test::readWithin(go[0], &c, 1)) _exit(12);
    g_writerAnswerFd = answer[1];
    vr::test::faultio::setLockRefusedHook(writerWaits);
    if (b.close() != Result::Ok) _exit(13);
    c = 'c';
    _exit(::write(answer[1], &c, 1) == 1 ? 0 : 14);
  }
  ASSERT_TRUE(w.expect('a')) << "the writer ended with " << w.wait();
  const int status = runChild([&] {
    if (!vr::test::becomeUser(65534, 65534)) return 20;
    g_writerGoFd = go[1];
    g_writerAnswerFd = answer[0];
    detail::g_readerCountedHook = writerOpensNow;
    DataFile r;
    const Result opened = r.open(path, kReadOnly);
    detail::g_readerCountedHook = nullptr;
    if (opened != Result::Ok) return 21;
    if (r.needsRecovery()) return 22;
    return r.close() == Result::Ok ? 0 : 23;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the reader: " << WEXITSTATUS(status) << " (22: it took the writer for a killed one)";
  EXPECT_EQ(w.wait(), 0);
  for (int fd : {go[0], go[1], answer[0], answer[1]}) ::close(fd);
  ::chmod(dir.str().c_str(), 0700);
}

// A reader who may not write a data file, last to leave after a writer
// closed beside it: it cannot write the clean mark, yet every writer
// closed normally. Its next open, alone on the file, finds nothing to
// repair: it reads, where a killed writer's trace would send it to a writer.
TEST(EngineStoreUsers, AReaderWhoMayNotWriteAndLeftLastLeavesNothingToRepair) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user who may only read the file";
  vr::test::TempDir dir;
  const std::string path = dir.file("LAST.DAT");
  ASSERT_OK(DataFile::create(path, DataFileShape{kRecLen}));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    if (!vr::test::becomeUser(65534, 65534)) _exit(20);
    DataFile r;
    if (r.open(path, kReadOnly) != Result::Ok || r.needsRecovery()) _exit(21);
    link.send('o');
    if (!link.expect('x')) _exit(22);
    if (r.close() != Result::Ok) _exit(23);
    if (r.open(path, kReadOnly) != Result::Ok) _exit(24);
    if (r.needsRecovery()) _exit(25);
    Pos p = 0;
    std::string rec;
    if (r.first(p) != Result::Ok || r.read(p, rec) != Result::Ok) _exit(26);
    _exit(r.close() == Result::Ok ? 0 : 27);
  }
  ASSERT_TRUE(link.expect('o')) << "the reader ended with " << link.wait();
  {
    DataFile w;
    ASSERT_OK(w.open(path, kShared));
    Pos p = 0;
    ASSERT_OK(w.add(makeRecord(3), p));
    ASSERT_OK(w.close());
  }
  ASSERT_TRUE(link.send('x'));
  EXPECT_EQ(link.wait(), 0) << "(25: the reader took the file for one a killed writer left)";
  ::chmod(dir.str().c_str(), 0700);
}

}  // namespace
}  // namespace vr::store::test
