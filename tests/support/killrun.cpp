#include "support/killrun.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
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
    link.send('g');
    ::_exit(run() ? 0 : 3);
  }
  if (pid < 0 || !link.expect('g')) return kNoChild;
  if (killAfterUs >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
    ::kill(pid, SIGKILL);
  }
  return link.wait();
}

std::vector<int> shardKillPoints(int shard, int shards, int boundaries) {
  std::vector<int> points;
  for (int n = shard + 1; n <= boundaries; n += shards) points.push_back(n);
  return points;
}

}  // namespace vr::test
