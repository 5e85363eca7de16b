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
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "enginerel/relfixture.h"
#include "support/faultio.h"
#include "support/superuser.h"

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
  if (code == 77) VR_CANNOT_RUN("a tmpfs cannot be mounted here (needs root and a mount namespace)");
  ASSERT_EQ(code, 0) << "the child died (signal " << code - 128 << ") or failed";
  ASSERT_TRUE(told);
  EXPECT_EQ(words[0], -1) << "open on the full disk";
  EXPECT_EQ(words[1], engine::CT_NOSPACE) << "open on the full disk";
  EXPECT_EQ(words[2], engine::CT_NOSPACE) << "rebuild on the full disk";
  EXPECT_GE(words[3], 0) << "isam " << words[4];
  EXPECT_EQ(words[5], 40);
}

// Every way of opening the pair, or one of its files, on a full disk. An
// open that needs room (LMDB's lock file, a repair's new index) answers 36
// with the system's errno (28), leaves nothing beside the pair, and the pair
// opens whole once there is room again; an open that needs none succeeds.
struct OpenTry {
  const char* what;
  int fn;       // FN_OPEN_STORED or FN_LOW_OPEN
  const char* file;  // low open: the file's name
  int mode;
  bool needsRoom;
};
const OpenTry kOpenTries[] = {
    {"stored, exclusive", engine::FN_OPEN_STORED, nullptr, 0x0, true},
    {"stored, shared", engine::FN_OPEN_STORED, nullptr, engine::MODE_SHARED, true},
    {"stored, read-only", engine::FN_OPEN_STORED, nullptr, engine::MODE_READ_ONLY, true},
    {"stored, shared read-only", engine::FN_OPEN_STORED, nullptr, engine::MODE_READ_ONLY | engine::MODE_SHARED, true},
    {"stored, logged", engine::FN_OPEN_STORED, nullptr, engine::MODE_TRAN_LOG | engine::MODE_SHARED, true},
    {"index alone, exclusive", engine::FN_LOW_OPEN, ".idx", 0x0, true},
    {"index alone, shared", engine::FN_LOW_OPEN, ".idx", engine::MODE_SHARED, true},
    {"index alone, read-only", engine::FN_LOW_OPEN, ".idx", engine::MODE_READ_ONLY, true},
    {"data file alone, exclusive", engine::FN_LOW_OPEN, ".dat", 0x0, false},
    {"data file alone, read-only", engine::FN_LOW_OPEN, ".dat", engine::MODE_READ_ONLY, false},
};
constexpr int kTries = sizeof kOpenTries / sizeof kOpenTries[0];

// What each open answered: result, isam error, errno, and whether a lock
// file was left beside the pair after it.
struct OpenAnswer {
  int32_t result, isam, sysiocod, lockLeft;
};

class EngineRelNoRoom : public RelTest {
 protected:
  // Tries every open of the pair name (below the test folder) in turn.
  void tryOpens(const std::string& name, OpenAnswer* out) {
    const std::string path = base(name);
    for (int t = 0; t < kTries; ++t) {
      const OpenTry& o = kOpenTries[t];
      int32_t r;
      if (o.fn == engine::FN_OPEN_STORED) {
        r = open(name, o.mode);
        if (r >= 0) gate(engine::FN_CLOSE_PAIR, {r});
      } else {
        std::string file = path + o.file;
        r = gate(engine::FN_LOW_OPEN, {50, o.mode}, {file.data()});
        if (r == 0) gate(engine::FN_LOW_CLOSE, {50, 0});
      }
      out[t] = {r, r < 0 || (o.fn == engine::FN_LOW_OPEN && r != 0) ? isam() : 0, inst()->sysiocod,
                std::filesystem::exists(path + ".idx-lock") ? 1 : 0};
    }
  }
  CtGlobals* inst() const { return lib_.getGV(); }

  static void expectDiskFull(const OpenAnswer* got) {
    for (int t = 0; t < kTries; ++t) {
      const OpenTry& o = kOpenTries[t];
      SCOPED_TRACE(o.what);
      if (o.needsRoom) {
        EXPECT_EQ(got[t].result, o.fn == engine::FN_OPEN_STORED ? -1 : engine::CT_NOSPACE);
        EXPECT_EQ(got[t].isam, engine::CT_NOSPACE);
        EXPECT_EQ(got[t].sysiocod, ENOSPC);
      } else {
        EXPECT_EQ(got[t].result, 0) << "isam " << got[t].isam;
      }
      EXPECT_EQ(got[t].lockLeft, 0) << "a lock file left beside the pair";
    }
  }
};

TEST_F(EngineRelNoRoom, EveryOpenThatNeedsRoomAnswersDiskFullWithItsErrno) {
  int d = createSample("client");
  ASSERT_GE(d, 0);
  for (int n = 0; n < 40; ++n) ASSERT_EQ(add(d, SampleRec().name(named(n).c_str()).amount(n).type("E")), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
  // Not a byte more fits: every write and every reservation of room in the
  // folder fails as on a full file system.
  faultio::Plan plan;
  plan.under = dir_.str();
  plan.failAfterBytes = 0;
  faultio::arm(plan);
  OpenAnswer got[kTries] = {};
  tryOpens("client", got);
  faultio::disarm();
  expectDiskFull(got);
  // Room again: the pair opens with every record.
  d = open("client", engine::MODE_SHARED);
  ASSERT_GE(d, 0) << "isam " << isam();
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {d}), 40);
  EXPECT_EQ(count(d + 2), 40);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {d}), 0);
}

// The same on a real ext4 file system: a small image mounted through a loop
// device (in a child of its own mount namespace, so the mount goes with it),
// filled to its last byte.
TEST_F(EngineRelNoRoom, AFullExt4AnswersDiskFullWithItsErrno) {
  const std::string folder = base("ext4");
  const std::string image = base("ext4.img");
  ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = child([&] {
    alarm(120);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mkdir(folder.c_str(), 0755) != 0)
      return 77;
    const std::string make = "truncate -s 20M '" + image + "' && mkfs.ext4 -q '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + folder + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) return 77;
    int d = createSample("ext4/client");
    if (d < 0) return 10;
    for (int n = 0; n < 40; ++n)
      if (add(d, SampleRec().name(named(n).c_str()).amount(n).type("E")) != 0) return 11;
    if (gate(engine::FN_CLOSE_PAIR, {d}) != 0) return 12;
    // Filled: large writes, then blocks, then single bytes.
    const std::string filler = folder + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 13;
    std::vector<char> bytes(65536, 'x');
    for (size_t piece : {bytes.size(), size_t(1024), size_t(1)})
      while (::write(fd, bytes.data(), piece) > 0) {
      }
    ::fsync(fd);
    ::close(fd);
    OpenAnswer words[kTries + 1] = {};
    tryOpens("ext4/client", words);
    ::unlink(filler.c_str());
    ::sync();
    words[kTries].result = open("ext4/client", engine::MODE_SHARED);
    words[kTries].isam = isam();
    if (words[kTries].result >= 0) {
      words[kTries].sysiocod = gate(engine::FN_COUNT_RECORDS, {words[kTries].result});
      gate(engine::FN_CLOSE_PAIR, {words[kTries].result});
    }
    return link.send(words, sizeof words) ? 0 : 14;
  }, &link);
  ASSERT_GT(pid, 0);
  OpenAnswer words[kTries + 1] = {};
  const bool told = link.receive(words, sizeof words);
  const int code = link.wait();
  std::filesystem::remove(image);
  if (code == 77)
    VR_CANNOT_RUN(
        "an ext4 image cannot be loop-mounted here (needs root, a mount namespace, mkfs.ext4 and "
        "loop devices)");
  ASSERT_EQ(code, 0) << "the child died (signal " << code - 128 << ") or failed";
  ASSERT_TRUE(told);
  expectDiskFull(words);
  EXPECT_GE(words[kTries].result, 0) << "isam " << words[kTries].isam;
  EXPECT_EQ(words[kTries].sysiocod, 40);
}

}  // namespace
}  // namespace vr::test
