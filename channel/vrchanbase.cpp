/*
 * Supplies the channel code with a millisecond clock, events that can be waited on together, and a
 * log. An event is only a flag under a shared lock; setting one wakes all waiters, and each checks
 * its own list again. Clock and log output can both be replaced.
 */
#include "channel/vrchanbase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vr {

namespace {

std::atomic<uint64_t (*)()> g_clock{nullptr};

// All events share one lock and one condition: a wait for any of several
// events is then a plain condition wait.
std::mutex& eventMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& eventCv() {
  static std::condition_variable cv;
  return cv;
}

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& logSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

uint64_t channelNowMs() {
  if (auto* clock = g_clock.load()) return clock();
  // The steady clock does not follow wall-time changes, so use these values only for differences.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void setChannelClock(uint64_t (*clock)()) { g_clock.store(clock); }

void VrEvent::set() { assign(true); }
void VrEvent::reset() { assign(false); }

void VrEvent::assign(bool on) {
  {
    std::lock_guard<std::mutex> lock(eventMutex());
    on_ = on;
  }
  // Waiters for different events share the condition, so waking just one could miss the right one.
  if (on) eventCv().notify_all();
}

bool VrEvent::isSet() const {
  std::lock_guard<std::mutex> lock(eventMutex());
  return on_;
}

// Returns the position of the first set event, or -1 on timeout, and resets nothing. Null entries
// keep their place: {null, a, b} with only b set gives 2. A negative timeout waits without limit.
int VrEvent::waitAny(std::initializer_list<const VrEvent*> events, int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(eventMutex());
  auto firstSet = [&]() {
    int i = 0;
    for (const VrEvent* e : events) {
      if (e != nullptr && e->on_) return i;
      ++i;
    }
    return -1;
  };
  int hit = firstSet();
  if (hit >= 0) return hit;
  if (timeoutMs < 0) {
    eventCv().wait(lock, [&] { return (hit = firstSet()) >= 0; });
    return hit;
  }
  eventCv().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return (hit = firstSet()) >= 0; });
  return hit;
}

void channelLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex());
  if (logSink()) {
    // Runs under the log lock, so a sink must not call channelLog or setChannelLogSink.
    logSink()(line);
    return;
  }
  static const bool toStderr = std::getenv("VRX_CHANNEL_TRACE") != nullptr;
  if (toStderr) std::fprintf(stderr, "channel: %s\n", line.c_str());
}

void setChannelLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  logSink() = std::move(sink);
}

}  // namespace vr
