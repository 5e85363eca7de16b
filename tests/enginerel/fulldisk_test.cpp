// A full file system, through the call gate: a child process may not grow
// its files past a size limit (RLIMIT_FSIZE, SIGXFSZ ignored). Every write
// that fails answers 36 (disk full), a lost batch of index changes is
// answered by flush and close and by every later change, and the next open
// makes the indexes whole again: every record the data file holds is
// found through its keys.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "enginerel/relfixture.h"

namespace vr::test {
namespace {

struct FullCase {
  const char* lib;
  int mode;  // 0x30 exclusive (index changes batched), 0x31 shared
};

class EngineRelFullDisk : public RelTest, public ::testing::WithParamInterface<FullCase> {
 protected:
  EngineRelFullDisk() : RelTest(GetParam().lib) {}
};

uint64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void limitFileSize(uint64_t bytes) {
  struct rlimit rl;
  getrlimit(RLIMIT_FSIZE, &rl);
  rl.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &rl);
}

std::string named(int n) {
  char b[32];
  std::snprintf(b, sizeof b, "full%06d", n);
  return b;
}

TEST_P(EngineRelFullDisk, EveryFailedWriteIsAnsweredAndNoRecordIsMissedAfterward) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  const int mode = GetParam().mode;
  const std::string idxPath = base() + ".idx";
  ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = child([&] {
    alarm(30);  // a child that hangs ends, and the test fails
    signal(SIGXFSZ, SIG_IGN);
    int d = open("client", mode);
    if (d < 0) return 10;
    int n = 0;
    for (; n < 3000; ++n)
      if (add(d, SampleRec().name(named(n).c_str()).amount(n).type(n % 2 ? "E" : "F")) != 0) return 11;
    // The index may now grow by less than one page: a write across the
    // limit is cut short, as on a full disk.
    limitFileSize(sizeOf(idxPath) + 100);
    int32_t first = 0;  // the first failure: of flush (exclusive) or of an add (shared)
    if (mode & 1) {
      for (; n < 6000 && first == 0; ++n) {
        first = add(d, SampleRec().name(named(n).c_str()).amount(n).type("E"));
        if (first != 0) --n;  // not added
      }
    } else {
      first = gate(engine::FN_FLUSH, {engine::FLUSH_ALL});
    }
    limitFileSize(RLIM_INFINITY);  // room again
    int32_t later = add(d, SampleRec().name("later").amount(1).type("E"));
    int32_t flushed = gate(engine::FN_FLUSH, {engine::FLUSH_ALL});
    int32_t closed = gate(engine::FN_CLOSE_PAIR, {d});
    int32_t words[5] = {first, later, flushed, closed, n};
    return link.send(words, sizeof words) ? 0 : 12;
  }, &link);
  ASSERT_GT(pid, 0);
  int32_t words[5] = {};
  ASSERT_TRUE(link.receive(words, sizeof words));
  ASSERT_EQ(link.wait(), 0);
  const int32_t first = words[0], later = words[1], flushed = words[2], closed = words[3], told = words[4];
  EXPECT_EQ(first, engine::CT_NOSPACE) << "the first write that did not fit";
  if (mode & 1) {
    // Each change is its own commit: the refused add changed nothing and
    // the file goes on once there is room.
    EXPECT_EQ(later, 0);
    EXPECT_EQ(flushed, 0);
    EXPECT_EQ(closed, 0);
  } else {
    // The batch of index changes is lost: every later change, flush and
    // close answer it (nothing is passed off as written).
    EXPECT_NE(later, 0);
    EXPECT_NE(flushed, 0);
    EXPECT_NE(closed, 0);
  }

  // The next open makes the indexes whole: every record is found.
  datno = open("client", mode);
  ASSERT_GE(datno, 0) << "isam " << isam();
  const int32_t found = gate(engine::FN_COUNT_RECORDS, {datno});
  EXPECT_GE(found, told);
  for (int n = 0; n < told; ++n) ASSERT_EQ(find(datno + 2, 0, nameKey(named(n).c_str()), nullptr), 0) << n;
  EXPECT_EQ(count(datno + 2), found);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  expectIndexesAgreeWithData("client");
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineRelFullDisk,
                         ::testing::Values(FullCase{"libct827Sng.so", 0x30}, FullCase{"libct827Mul.so", 0x31}),
                         [](const auto& info) {
                           return std::string(info.param.mode & 1 ? "Shared" : "Exclusive");
                         });

// A really full file system: a small tmpfs mounted for the test (in a
// child of its own mount namespace), filled to the last byte. Opening the
// pair and rebuilding its indexes need new room (LMDB's lock file, the new
// index): they answer 36 instead of dying on a mapped page (SIGBUS), and
// once there is room again nothing is lost.
class EngineRelSmallDisk : public RelTest {};

TEST_F(EngineRelSmallDisk, AFullTmpfsAnswersDiskFullAndNeverKillsTheProcess) {
  const std::string folder = base("small");
  ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = child([&] {
    alarm(60);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mkdir(folder.c_str(), 0755) != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") != 0)
      return 77;
    int d = createSample("small/client");
    if (d < 0) return 10;
    for (int n = 0; n < 40; ++n)
      if (add(d, SampleRec().name(named(n).c_str()).amount(n).type("E")) != 0) return 11;
    if (gate(engine::FN_CLOSE_PAIR, {d}) != 0) return 12;
    // Fill the file system: whole pages, then single bytes.
    const std::string filler = folder + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 13;
    std::vector<char> page(4096, 'x');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    while (::write(fd, page.data(), 1) > 0) {
    }
    ::close(fd);
    int32_t words[6] = {};
    words[0] = open("small/client", 0x31);
    words[1] = isam();
    if (words[0] >= 0) gate(engine::FN_CLOSE_PAIR, {words[0]});
    SampleDesc desc(base("small/client"));
    desc.ifil.tfilno = -99;
    words[2] = gate(engine::FN_REBUILD, {}, {&desc.ifil, nullptr});
    ::unlink(filler.c_str());
    words[3] = open("small/client", 0x31);
    words[4] = isam();
    if (words[3] >= 0) {
      words[5] = gate(engine::FN_COUNT_RECORDS, {words[3]});
      gate(engine::FN_CLOSE_PAIR, {words[3]});
    }
    return link.send(words, sizeof words) ? 0 : 14;
  }, &link);
  ASSERT_GT(pid, 0);
  int32_t words[6] = {};
  bool told = link.receive(words, sizeof words);
  int code = link.wait();
  if (code == 77) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root and a mount namespace)";
  ASSERT_EQ(code, 0) << "the child died (signal " << code - 128 << ") or failed";
  ASSERT_TRUE(told);
  EXPECT_EQ(words[0], -1) << "open on the full disk";
  EXPECT_EQ(words[1], engine::CT_NOSPACE) << "open on the full disk";
  EXPECT_EQ(words[2], engine::CT_NOSPACE) << "rebuild on the full disk";
  EXPECT_GE(words[3], 0) << "isam " << words[4];
  EXPECT_EQ(words[5], 40);
}

}  // namespace
}  // namespace vr::test
