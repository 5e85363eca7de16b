// What the channel's threads share underneath: the millisecond clock every
// wait, poll and grace period reads (a 64-bit steady clock that tests
// replace), manual-reset events with a wait for any of several, and the
// channel's diagnostic log.
//
// The log names message types, codes, channels, classes and lengths, never
// body bytes or texts: objects from a director may carry mail settings.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace vr {

// Milliseconds of the steady clock (or of the installed test clock).
uint64_t channelNowMs();
// Installs a test clock; null restores the steady clock.
void setChannelClock(uint64_t (*clock)());

// A manual-reset event: stays set until reset.
class VrEvent {
 public:
  VrEvent() = default;
  VrEvent(const VrEvent&) = delete;
  VrEvent& operator=(const VrEvent&) = delete;
  void set();
  void reset();
  bool isSet() const;
  // Sets or resets.
  void assign(bool on);
  // Index of the first set event (in the list's order) once any is set, or
  // -1 when timeoutMs (real milliseconds; negative: no limit) passes first.
  static int waitAny(std::initializer_list<const VrEvent*> events, int64_t timeoutMs);

 private:
  bool on_ = false;
};

// One line to the channel log. Lines go to the installed sink; without one
// to standard error when VRX_CHANNEL_TRACE is set, else nowhere.
void channelLog(const std::string& line);
void setChannelLogSink(std::function<void(const std::string&)> sink);

}  // namespace vr
