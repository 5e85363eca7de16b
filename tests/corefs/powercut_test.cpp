// The fault layer's power cut (support/faultio): a child process writes,
// renames, unlinks and syncs in a folder in every way the program does and
// is cut at a kill point; the folder the cut leaves holds exactly what was
// durable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/faultio.h"
#include "support/filebytes.h"
#include "support/tempdir.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// relative path -> bytes ("/" for a folder).
std::map<std::string, std::string> contentOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).generic_string()] = e.is_directory() ? "/" : readAll(e.path().string());
  return out;
}

bool syncPath(const fs::path& p, int flags = O_RDONLY) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool writeFd(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// A new file: written and, with sync, synced.
bool create(const fs::path& p, const std::string& bytes, bool sync) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeFd(fd, bytes);
  if (sync) ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  return ok;
}

// Each case is one way of changing a file or a folder's entries, with what
// a power cut after it must leave. Folder "a" is never synced after arm,
// folder "b" is.
TEST(PowerCut, LeavesWhatWasDurableAndNothingElse) {
  TempDir dir;
  const fs::path root = dir.path() / "data";
  const fs::path a = root / "a", b = root / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  for (const char* name : {"kept.txt", "stdio.txt", "renamed-from", "gone.txt", "moved.txt", "mapped.dat", "grown.txt"})
    put(a / name, std::string("old ") + name);
  put(b / "replaced.txt", "old replaced");
  const std::string image = dir.file("cut");

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    faultio::Plan plan;
    plan.under = root.string();
    plan.killAtPath = "/end";
    plan.powerCutImage = image;
    faultio::arm(plan);
    bool ok = true;
    // Rewritten in place and synced, then appended to: the synced bytes.
    int fd = ::open((a / "kept.txt").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ok = ok && fd >= 0 && writeFd(fd, "synced") && ::fdatasync(fd) == 0 && writeFd(fd, " and lost");
    ::close(fd);
    // Grown and synced through a descriptor open for writing only.
    fd = ::open((a / "grown.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ok = ok && fd >= 0 && writeFd(fd, " grown") && ::fsync(fd) == 0;
    ::close(fd);
    // Rewritten through stdio, never synced: the old bytes.
    put(a / "stdio.txt", "new bytes");
    // Written through a shared map: durable up to its sync only.
    fd = ::open((a / "mapped.dat").c_str(), O_RDWR | O_CLOEXEC);
    void* map = fd >= 0 ? ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ok = ok && map != MAP_FAILED;
    if (map != MAP_FAILED) {
      std::memcpy(map, "MAP1", 4);
      ok = ::fsync(fd) == 0 && ok;
      std::memcpy(map, "MAP2", 4);
      ::munmap(map, 4);
    }
    ::close(fd);
    // Folder "a" never synced: its create, rename and unlink are undone.
    ok = ok && create(a / "created.txt", "created", true);
    ok = ok && ::rename((a / "renamed-from").c_str(), (a / "renamed-to").c_str()) == 0;
    ok = ok && ::unlink((a / "gone.txt").c_str()) == 0;
    // Folder "b" synced: its entries stay, a file never synced empty.
    ok = ok && create(b / "empty.txt", "never synced", false);
    ok = ok && create(b / "whole.txt", "whole", true);
    ok = ok && create(b / "replaced.tmp", "new replaced", true);
    ok = ok && ::rename((b / "replaced.tmp").c_str(), (b / "replaced.txt").c_str()) == 0;
    // Moved from "a" to "b", only "b" synced: the rename is durable whole.
    ok = ok && ::rename((a / "moved.txt").c_str(), (b / "moved.txt").c_str()) == 0;
    ok = ok && syncPath(b, O_RDONLY | O_DIRECTORY);
    // Made after b's sync: undone.
    ok = ok && create(b / "late.txt", "late", true);
    if (!ok) ::_exit(3);
    // The cut, before this sync.
    ok = create(root / "end", "", false) && syncPath(root / "end");
    ::_exit(ok ? 4 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  ASSERT_TRUE(faultio::applyPowerCut(image, root.string()));
  const std::map<std::string, std::string> want = {
      {"a", "/"},
      {"a/kept.txt", "synced"},
      {"a/grown.txt", "old grown.txt grown"},
      {"a/stdio.txt", "old stdio.txt"},
      {"a/mapped.dat", "MAP1mapped.dat"},
      {"a/renamed-from", "old renamed-from"},
      {"a/gone.txt", "old gone.txt"},
      {"b", "/"},
      {"b/empty.txt", ""},
      {"b/whole.txt", "whole"},
      {"b/replaced.txt", "new replaced"},
      {"b/moved.txt", "old moved.txt"},
  };
  EXPECT_EQ(contentOf(root), want);
  // Nothing to apply a second time.
  EXPECT_FALSE(faultio::applyPowerCut(image, root.string()));
}

}  // namespace
}  // namespace vr::test
