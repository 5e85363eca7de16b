// The tests' own wait for a killed child's file locks: it must see the
// locks on the folder's files, and nothing else.
#include "support/childwait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/tempdir.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

int lockWhole(const fs::path& file, short type) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1LL << 62;
  fl.l_len = 1;
  if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ChildWaitTest, FilesUnlockedSeesOnlyLocksOnTheFolderFiles) {
  TempDir dir;
  const fs::path sub = fs::path(dir.str()) / "sub";
  fs::create_directories(sub);
  const fs::path inside = sub / "a.dat";
  const fs::path outside = fs::path(dir.str()) / "b.dat";
  std::ofstream(inside) << "x";
  std::ofstream(outside) << "x";
  EXPECT_TRUE(waitFilesUnlocked(sub, 50));

  // A lock on a file outside the folder is not waited for.
  const int other = lockWhole(outside, F_WRLCK);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(waitFilesUnlocked(sub, 50));
  ::close(other);

  // Held by this process: still there when the time is up.
  const int held = lockWhole(inside, F_RDLCK);
  ASSERT_GE(held, 0);
  EXPECT_FALSE(waitFilesUnlocked(sub, 50));
  ::close(held);
  EXPECT_TRUE(waitFilesUnlocked(sub, 50));

  // Held by a child that is killed: gone once the child is reaped and the
  // kernel let go of its files.
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  if (pid == 0) {
    const bool locked = lockWhole(inside, F_WRLCK) >= 0;
    link.send(locked ? 'l' : 'n');
    ::pause();
    ::_exit(0);
  }
  ASSERT_TRUE(link.expect('l'));
  EXPECT_FALSE(waitFilesUnlocked(sub, 20));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(link.wait(), 128 + SIGKILL);
  EXPECT_TRUE(waitFilesUnlocked(sub, 5000));
}

}  // namespace
}  // namespace vr::test
