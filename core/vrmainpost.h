// Work posted to the main thread by other threads, and the program's ending
// hooks.
//
// Any thread may post; the main thread runs the posts at its next pump
// (pumpMessagesWhileWaiting, and the user interface's event loop, which the
// installed UiService wakes through wakeForPosts). A post never runs while a
// MainPostDeferral is alive on the main thread: code that calls into the
// database engine holds one, because the engine's progress callbacks pump
// and a post that closes the database must not run beneath the engine.
#pragma once

#include <cstddef>
#include <functional>

namespace vr {

// Queues fn for the main thread and wakes its event loop. Any thread.
void postToMainThread(std::function<void()> fn);
// Runs the posts waiting, oldest first, unless a deferral is alive or the
// caller is not the main thread (the thread recorded in the application
// state; any thread while none is recorded). Returns how many ran.
size_t runMainThreadPosts();
size_t pendingMainThreadPosts();

// Holds the posts back while it lives (main thread).
class MainPostDeferral {
 public:
  MainPostDeferral();
  ~MainPostDeferral();
  MainPostDeferral(const MainPostDeferral&) = delete;
  MainPostDeferral& operator=(const MainPostDeferral&) = delete;
};

// Holds the posts back for a stretch of work that may only be left at its
// safe points (a conversion step: between its files, where everything done
// so far is complete and the run marker says where the run stands). The
// pumps inside run no posts; runMainThreadPostsAtSafePoint does.
class MainPostSafePointDeferral {
 public:
  MainPostSafePointDeferral();
  ~MainPostSafePointDeferral();
  MainPostSafePointDeferral(const MainPostSafePointDeferral&) = delete;
  MainPostSafePointDeferral& operator=(const MainPostSafePointDeferral&) = delete;
};
// Called at a safe point: runs the posts waiting as runMainThreadPosts does,
// held back only by a MainPostDeferral (never beneath the engine).
size_t runMainThreadPostsAtSafePoint();

// What the program does on every way out that bypasses its normal end
// (the director's terminate command): hooks registered at start-up, run
// once each, newest first.
void addEndingHook(std::function<void()> hook);
void runEndingHooks();

}  // namespace vr
