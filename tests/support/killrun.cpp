/*
 * Runs work in a forked child that dies by SIGKILL, either from inside at a counted boundary or
 * from the parent after a delay, and returns a status for the test to judge. The other functions
 * reset the working folder and choose kill points, so that a long sweep can be split into shards.
 */
#include "support/killrun.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/childwait.h"

namespace vr::test {

void BoundaryKillPage::stepBoundary(const char*, const std::string&) {
  if (++seen_ == killAt_) ::kill(::getpid(), SIGKILL);
}

int runInChild(const std::function<void()>& ready, const std::function<bool()>& run, int killAfterUs) {
  ChildLink link;
  if (!link.ok()) return kNoChild;
  const pid_t pid = link.fork();
  if (pid == 0) {
    ready();
    // Sent only after ready() returns, so the parent's kill delay leaves out the setup time.
    link.send('g');
    ::_exit(run() ? 0 : 3);
  }
  if (pid < 0 || !link.expect('g')) return kNoChild;
  if (killAfterUs >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
    ::kill(pid, SIGKILL);
  }
  const int status = link.wait(kStepChildWaitMs);
  // The next run opens the child's files exclusively: not before the kernel
  // let go of the locks the killed child held on them.
  if (status > 128) {
    EXPECT_TRUE(waitFilesUnlocked(std::filesystem::current_path()))
        << "the killed child's file locks stayed in " << std::filesystem::current_path();
  }
  return status;
}

void freshCopy(const std::filesystem::path& from, const std::filesystem::path& work) {
  // Out of the folder before it goes.
  std::filesystem::current_path(work.parent_path());
  // Paths must be absolute: the current folder has just changed, and relative ones would now
  // resolve against work's parent.
  std::filesystem::remove_all(work);
  std::filesystem::copy(from, work, std::filesystem::copy_options::recursive);
  std::filesystem::current_path(work);
}

std::vector<int> shardKillPoints(int shard, int shards, int boundaries) {
  std::vector<int> points;
  // Starts at 1 because boundary 0 never kills: shard 1 of 3 with 8 boundaries gives 2, 5, 8.
  for (int n = shard + 1; n <= boundaries; n += shards) points.push_back(n);
  return points;
}

std::vector<int> sweepPoints(int count, const char* variable) {
  const char* sweep = std::getenv(variable);
  std::vector<int> out;
  if (sweep == nullptr || *sweep == '\0') return out;
  int first = 0, last = 0;
  if (std::sscanf(sweep, "%d-%d", &first, &last) == 2) {
    for (int k = std::max(first, 0); k <= last && k < count; ++k) out.push_back(k);
    return out;
  }
  int shard = 0, shards = 1;
  if (std::string(sweep) != "all" && std::sscanf(sweep, "%d/%d", &shard, &shards) != 2) return out;
  // Points here are 0-based: "1/3" with count 8 gives 1, 4, 7, while "all" keeps 0/1 and takes
  // each one.
  for (int k = shard; k < count; k += std::max(shards, 1)) out.push_back(k);
  return out;
}

}  // namespace vr::test
