// Millisecond tick counters of timers and spinners.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vr {

// A millisecond tick counter. 32 bits wide, so it wraps; users subtract
// modulo 2^32, which stays right across one wrap.
using TickSource = std::function<uint32_t()>;

// Milliseconds of the monotonic clock, cut to 32 bits.
inline uint32_t monotonicTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace vr
