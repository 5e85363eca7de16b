// A conversion step run in a child process that is killed (SIGKILL) part
// way, for the tests that kill a step and run it again: the child's running
// page kills it at a chosen step boundary, or the test kills it a while
// after it began. Also the step boundaries of a whole run, the kill points
// of one shard of such a test, and the loop of kills each followed by the
// test's own run again and comparison.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrconvstatus.h"
#include "support/testengine.h"

namespace vr::test {

// A running page that kills its process (SIGKILL) at its killAt-th step
// boundary (1-based; 0 or less, or past the last boundary: never).
class BoundaryKillPage : public ConvProgress {
 public:
  explicit BoundaryKillPage(int killAt) : killAt_(killAt) {}
  void stepBoundary(const char* step, const std::string& file) override;

 private:
  int killAt_;
  int seen_ = 0;
};

// A running page that counts the step boundaries.
class BoundaryCountPage : public ConvProgress {
 public:
  void stepBoundary(const char*, const std::string&) override { ++boundaries; }
  int boundaries = 0;
};

// The step boundaries `run` passes, counted by a running page set for it;
// the page set before is set again after.
inline int stepBoundaries(const std::function<void()>& run) {
  ConvProgress* const before = runningPage();
  BoundaryCountPage page;
  setRunningPage(&page);
  run();
  setRunningPage(before);
  return page.boundaries;
}

// What runInChild returns when no child could be started or it never got
// ready.
constexpr int kNoChild = -2;

// How long a child may take for a whole step: on a loaded machine a child
// that meets a late boundary has run most of a step first.
constexpr int kStepChildWaitMs = 90000;

// Forks a child that readies itself (ready), tells the test so and runs
// (run: true ends the child with exit code 0, false with 3). With
// killAfterUs >= 0 the test kills the child that many microseconds after it
// was told. The child's exit code, or 128 + the signal that ended it, -1
// when it did not end within kStepChildWaitMs (see waitExitWithin), or
// kNoChild. After a child that a signal ended, the files in the working
// folder are unlocked (see waitFilesUnlocked) before it returns.
int runInChild(const std::function<void()>& ready, const std::function<bool()>& run, int killAfterUs = -1);

// A conversion step in a child (see runInChild) whose running page kills it
// at its killAt-th step boundary (see BoundaryKillPage). ready readies the
// child for the step (the engine started, the conversions registered, the
// products' states), step runs it; the child closes its database after it.
inline int runStepInChild(int killAt, const std::function<void()>& ready, const std::function<bool()>& step,
                          int killAfterUs = -1) {
  BoundaryKillPage page(killAt);
  return runInChild(
      [&] {
        ready();
        setRunningPage(&page);
      },
      [&] {
        const bool ok = step();
        closeDatabase(true);
        return ok;
      },
      killAfterUs);
}

// The kill points of one of `shards` shards that share the boundaries
// 1 to `boundaries` of a step: shard + 1, shard + 1 + shards, ...
std::vector<int> shardKillPoints(int shard, int shards, int boundaries);

// The kill points 0 to count - 1 a sweep asks for through the environment
// variable: "all", one shard "<shard>/<shards>", or the points
// "<first>-<last>" (around one to be looked at); empty when it is not set
// or names something else (a test's chosen cases, "chosen").
std::vector<int> sweepPoints(int count, const char* variable);

// One kill test's parts, for killEachThenCheck.
struct KillLoop {
  // In the test: the folder as it was before the step, the working folder.
  std::function<void()> fresh;
  // In the child, before and for the step (see runStepInChild).
  std::function<void()> ready;
  std::function<bool()> step;
  // In the test, after the child died, the engine open: the step run again
  // and what it leaves compared with an uninterrupted run's result.
  std::function<void()> check;
};

// The child's parts of a kill loop over one product's conversion step: the
// engine started, the step registered (registerStep) and the product marked
// for conversion; the step run with a log of its own.
inline void stepInChildOf(KillLoop& loop, int product, void (*registerStep)()) {
  loop.ready = [registerStep, product] {
    startTestEngine();
    registerStep();
    productStatus(product) = STAT_CONVERT;
  };
  loop.step = [product] {
    ConvLog log;
    return runProductStep(product, nullptr, &log);
  };
}

// Replaces the folder work with a copy of the folder from (sub-folders
// included) and makes it the current folder.
void freshCopy(const std::filesystem::path& from, const std::filesystem::path& work);

// For each kill point: a fresh folder, the engine closed, the step in a
// child that must die at that boundary, the engine started again, and the
// test's check.
inline void killEachThenCheck(const std::vector<int>& points, const KillLoop& loop) {
  for (const int killAt : points) {
    SCOPED_TRACE("killed at boundary " + std::to_string(killAt));
    loop.fresh();
    stopTestEngine();
    const int status = runStepInChild(killAt, loop.ready, loop.step);
    ASSERT_NE(status, kNoChild);
    EXPECT_EQ(status, 128 + SIGKILL);
    startTestEngine();
    loop.check();
  }
}

}  // namespace vr::test
