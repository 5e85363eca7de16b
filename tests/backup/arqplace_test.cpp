// The members an extraction puts in place: always files it made itself,
// put at their names by their identities, whatever another process holds of
// the files they replace or puts at their names meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/arq/arqengine.h"
#include "core/vrbeneath.h"
#include "tests/backup/arqtestdata.h"
#include "tests/support/tempdir.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

// One stored member of an archive (regular file, mode 0644).
std::vector<uint8_t> storedMember(const std::string& name, const std::string& content) {
  std::vector<uint8_t> a;
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) a.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  a.insert(a.end(), {0x67, 0x57, 0x04, 0x01, 0x31, 0x12});
  le(static_cast<uint32_t>(name.size()), 2);
  a.insert(a.end(), name.begin(), name.end());
  le(1600000000, 4);
  le(0100644, 2);
  le(0, 2);
  le(0, 2);
  le(static_cast<uint32_t>(content.size()), 4);
  le(static_cast<uint32_t>(content.size()), 4);
  le(arqCrc32(0, content.data(), content.size()), 4);
  a.insert(a.end(), {1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  a.insert(a.end(), content.begin(), content.end());
  return a;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The archive's bytes of member i and what stood there before.
std::string archived(size_t i) { return "archived member " + std::to_string(i) + " of the restore\n"; }
std::string older(size_t i) { return "the firm's older file " + std::to_string(i) + "\n"; }

class ArqPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(dir_.file("data"));
    fs::current_path(dir_.file("data"));
    ASSERT_EQ(arqInit(), 0);
  }
  void TearDown() override {
    setUseHook(nullptr);
    arqCloseArchive();
    arqExit();
    fs::current_path(previous_);
  }

  // An archive of the members names[i] (archived(i)), each folder made and
  // its old file (older(i)) written in the data folder.
  std::string makeArchive(const std::vector<std::string>& names) {
    std::vector<uint8_t> a;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::vector<uint8_t> m = storedMember(names[i], archived(i));
      a.insert(a.end(), m.begin(), m.end());
      fs::create_directories(fs::path(names[i]).parent_path().empty() ? "." : fs::path(names[i]).parent_path());
      std::ofstream(names[i], std::ios::binary) << older(i);
    }
    a.resize(a.size() + 41, 0);
    const uint8_t end[] = {0x67, 0x57, 0x04, 0x01, 0x31, 0x12};
    std::copy(std::begin(end), std::end(end), a.end() - 41);
    const std::string arc = dir_.file("members.arq");
    test::writeFile(arc, a);
    return arc;
  }

  // Extracts every member into the data folder as a restore does (batched
  // with batched, else one member at a time).
  int extract(const std::string& arc, bool batched) {
    int r = arqOpenArchive(arc.c_str(), kArqReadOnly | kArqStoreNames | (batched ? kArqDeferSync : 0));
    if (r != 0) return r;
    r = arqAddExtract("*.*", "");
    if (r == 0) r = arqProcess();
    const int c = arqCloseArchive();
    return r != 0 ? r : c;
  }

  // Work files or files set aside left anywhere below the data folder.
  static std::vector<std::string> leftWorkFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator("."))
      if (const std::string leaf = e.path().filename().string();
          leaf.rfind("CX", 0) == 0 || leaf.rfind(".vrgone-", 0) == 0)
        out.push_back(e.path().string());
    return out;
  }

  test::TempDir dir_;
  fs::path previous_;
};

// Another process holds every old file open, with a POSIX lock, an open file
// description lock and (where the file system keeps them) the nodump flag,
// through a restore of more than one batch (1,024 members a batch), and
// writes through its descriptors afterwards: every member holds the
// archive's bytes, and carries no lock or flag of the holder.
TEST_F(ArqPlace, NoOldFileAnotherProcessHoldsBecomesAMember) {
  constexpr size_t kMembers = 1100;
  std::vector<std::string> names;
  for (size_t i = 0; i < kMembers; ++i) names.push_back("F" + std::to_string(i % 4) + "/M" + std::to_string(i) + ".DAT");
  const std::string arc = makeArchive(names);
  int ready[2], go[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    struct rlimit lim;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < kMembers + 64) {
      lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, kMembers + 64);
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::vector<int> fds;
    char flagged = 0;
    for (size_t i = 0; i < kMembers; ++i) {
      const int fd = ::open(names[i].c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) break;
      struct flock lk {};
      lk.l_type = F_WRLCK;
      lk.l_whence = SEEK_SET;
      lk.l_len = 4;
      if (::fcntl(fd, i % 2 ? F_OFD_SETLK : F_SETLK, &lk) != 0) ::_exit(3);
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_NODUMP_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) flagged = 1;
      }
      fds.push_back(fd);
    }
    // Most of the old files held, whatever the descriptor limit.
    if (fds.size() < 900) ::_exit(4);
    if (::write(ready[1], &flagged, 1) != 1) ::_exit(5);
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(6);
    for (const int fd : fds)
      if (::pwrite(fd, "HOLDER!!", 8, 0) != 8) ::_exit(7);
    if (::write(done[1], "d", 1) != 1) ::_exit(8);
    // The locks stay until the test is done looking.
    if (::read(go[0], &c, 1) < 0) ::_exit(9);
    ::_exit(0);
  }
  char flagged = 0;
  ASSERT_EQ(::read(ready[0], &flagged, 1), 1);
  EXPECT_EQ(extract(arc, true), 0);
  char c;
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ASSERT_EQ(::read(done[0], &c, 1), 1);
  size_t differing = 0, locked = 0, flaggedMembers = 0;
  for (size_t i = 0; i < kMembers; ++i) {
    if (slurp(names[i]) != archived(i)) ++differing;
    const int fd = ::open(names[i].c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << names[i];
    for (const int cmd : {F_GETLK, F_OFD_GETLK}) {
      struct flock lk {};
      lk.l_type = F_WRLCK;
      lk.l_whence = SEEK_SET;
      if (::fcntl(fd, cmd, &lk) == 0 && lk.l_type != F_UNLCK) ++locked;
    }
    int flags = 0;
    if (flagged && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NODUMP_FL) != 0) ++flaggedMembers;
    ::close(fd);
  }
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(locked, 0u);
  EXPECT_EQ(flaggedMembers, 0u);
  EXPECT_EQ(leftWorkFiles(), std::vector<std::string>{});
  for (int fd : {ready[0], ready[1], go[0], go[1], done[0], done[1]}) ::close(fd);
}

// What another user puts at a member's place or at its work file's name at
// the instant of the rename (the test's hook at the act) is never moved
// into the member's place: the member's name keeps what stood there, the
// extraction stops at it, and what stood in the way is noted for the plain
// box (place and kind). Batched and one member at a time alike.
std::function<void(const std::string& use, const std::string& place)> gRacer;
void racerHook(const char* use, const std::string& place) {
  if (gRacer) gRacer(use, place);
}
// The values of the members' "cannot replace" events; each stops the
// extraction, as the restore's callback does.
std::vector<int64_t> gCannotReplace;
int stopAtCannotReplace(ArqEntryInfo* e, int event, int64_t value) {
  if (e != nullptr && event == kArqEvCannotReplace) {
    gCannotReplace.push_back(value);
    e->cancel = 30;
  }
  return 0;
}

TEST_F(ArqPlace, WhatIsPutAtAMembersNameAtTheRenameStaysAndIsNamed) {
  enum class At { kWork, kPlace };
  enum class Put { kSymlink, kOtherFile, kSecondName };
  struct Case {
    At at;
    Put put;
    const char* what;
  } cases[] = {
      {At::kWork, Put::kSymlink, "a symbolic link"},    {At::kWork, Put::kOtherFile, "another file"},
      {At::kWork, Put::kSecondName, "a file with more than one name"},
      {At::kPlace, Put::kSymlink, "a symbolic link"},   {At::kPlace, Put::kOtherFile, "another file"},
      {At::kPlace, Put::kSecondName, "a file with more than one name"},
  };
  const std::string outside = dir_.file("outside.txt");
  for (const bool batched : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (batched ? "batched " : "one at a time ")
                                        << (c.at == At::kWork ? "work file: " : "member's place: ") << c.what);
      fs::remove_all("GL");
      fs::remove_all(dir_.file("aside"));
      std::ofstream(outside) << "ANOTHER ACCOUNT'S TEXT";
      const std::string arc = makeArchive({"GL/ONE/K5MSTR.DAT", "GL/ONE/K5TRANS.DAT"});
      std::string planted;  // the place (program form) the racer acted at
      gRacer = [&](const std::string& use, const std::string& place) {
        if (!planted.empty() || use != (c.at == At::kWork ? "restore work" : "restore place")) return;
        planted = place;
        std::string native = place;
        std::replace(native.begin(), native.end(), '\\', '/');
        switch (c.put) {
          case Put::kSymlink:
            fs::rename(native, dir_.file("aside"));
            fs::create_symlink(outside, native);
            break;
          case Put::kOtherFile:
            fs::rename(native, dir_.file("aside"));
            std::ofstream(native) << "ANOTHER ACCOUNT'S FILE";
            break;
          case Put::kSecondName:
            fs::create_hard_link(native, dir_.file("aside"));
            break;
        }
      };
      setUseHook(racerHook);
      takeInTheWay();
      gCannotReplace.clear();
      ASSERT_EQ(arqSetCallback(kArqCallbackEvent, stopAtCannotReplace), 0);
      EXPECT_EQ(extract(arc, batched), kArqCancelled);
      arqSetCallback(kArqCallbackEvent, nullptr);
      setUseHook(nullptr);
      EXPECT_EQ(gCannotReplace, std::vector<int64_t>{EEXIST});
      gRacer = nullptr;
      ASSERT_FALSE(planted.empty());
      const InTheWay met = takeInTheWay();
      EXPECT_EQ(met.place, planted);
      EXPECT_EQ(met.what, c.what);
      // The first member's name holds what the racer left there (its place
      // case) or the old file (the work file case): never the racer's file
      // moved from the work name, never the archive's bytes beside a link.
      const fs::file_status st = fs::symlink_status("GL/ONE/K5MSTR.DAT");
      if (c.at == At::kPlace && c.put == Put::kSymlink) {
        EXPECT_TRUE(fs::is_symlink(st));
      } else {
        ASSERT_TRUE(fs::is_regular_file(st));
        const std::string expect =
            c.at == At::kPlace && c.put == Put::kOtherFile ? "ANOTHER ACCOUNT'S FILE" : older(0);
        EXPECT_EQ(slurp("GL/ONE/K5MSTR.DAT"), expect);
      }
      EXPECT_EQ(slurp(outside), "ANOTHER ACCOUNT'S TEXT");
      // What the racer put at the work name stays there, nothing else of the
      // extraction's is left.
      std::vector<std::string> left = leftWorkFiles();
      if (c.at == At::kWork && c.put != Put::kSecondName) {
        EXPECT_EQ(left.size(), 1u);
      } else {
        EXPECT_EQ(left, std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace vr
