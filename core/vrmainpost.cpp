/*
 * Holds a mutex-guarded queue of functions that threads fill and the main thread empties, and a
 * separate list of ending hooks that has no lock. Two per-thread counters, raised and lowered by
 * the deferral objects, decide whether a run may start. The ordinary run checks the safe-point
 * counter and then hands over to the safe-point run, which checks the thread and the other
 * counter.
 */
#include "core/vrmainpost.h"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "platform/vrui.h"

namespace vr {

namespace {

std::mutex& postMutex() {
  static std::mutex m;
  return m;
}
std::deque<std::function<void()>>& posts() {
  static std::deque<std::function<void()>> q;
  return q;
}
// Per thread: only the main thread's counts hold its posts back.
thread_local int g_deferrals = 0;
// A count rather than a flag, so nested deferrals hold until the outermost one ends.
thread_local int g_safePointDeferrals = 0;

std::vector<std::function<void()>>& endingHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

bool onMainThread() {
  const std::thread::id main = appState().mainThreadId;
  return main == std::thread::id() || main == std::this_thread::get_id();
}

}  // namespace

void postToMainThread(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(postMutex());
    posts().push_back(std::move(fn));
  }
  ui().wakeForPosts();
}

size_t runMainThreadPosts() {
  VR_TRACE("runMainThreadPosts");
  if (g_safePointDeferrals > 0) return 0;
  return runMainThreadPostsAtSafePoint();
}

size_t runMainThreadPostsAtSafePoint() {
  VR_TRACE("runMainThreadPostsAtSafePoint");
  if (!onMainThread() || g_deferrals > 0) return 0;
  size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(postMutex());
      if (posts().empty()) break;
      // Taken out under the lock but called after it is released, so a post may itself post
      // without deadlock; what it adds runs in this same loop.
      fn = std::move(posts().front());
      posts().pop_front();
    }
    fn();
    ++ran;
  }
  return ran;
}

size_t pendingMainThreadPosts() {
  std::lock_guard<std::mutex> lock(postMutex());
  return posts().size();
}

MainPostDeferral::MainPostDeferral() { ++g_deferrals; }
MainPostDeferral::~MainPostDeferral() { --g_deferrals; }
MainPostSafePointDeferral::MainPostSafePointDeferral() { ++g_safePointDeferrals; }
MainPostSafePointDeferral::~MainPostSafePointDeferral() { --g_safePointDeferrals; }

void addEndingHook(std::function<void()> hook) { endingHooks().push_back(std::move(hook)); }

void runEndingHooks() {
  VR_TRACE("runEndingHooks");
  std::vector<std::function<void()>> hooks;
  // Emptying the list first means a hook that calls runEndingHooks again finds nothing to repeat.
  hooks.swap(endingHooks());
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

}  // namespace vr
