// Shared pieces of the edit-control tests: a beep recorder and a fixed
// working date.
#pragma once

#include <cstdint>
#include <string>

#include "core/vrenv.h"
#include "ui/controls/ctlcore/vreditcore.h"

namespace vr::test {

// Counts the beeps while it lives.
class BeepRecorder {
 public:
  BeepRecorder() {
    setMessageBeepHandler([this](uint32_t) { ++beeps; });
  }
  ~BeepRecorder() { setMessageBeepHandler(nullptr); }
  int take() {
    const int n = beeps;
    beeps = 0;
    return n;
  }
  int beeps = 0;
};

// Today is the given date while it lives.
class FixedToday {
 public:
  FixedToday(int year, int month, int day) {
    setWorkingDate(true, uint16_t(year), uint16_t(month), 0, uint16_t(day));
  }
  ~FixedToday() { setWorkingDate(false, 0, 0, 0, 0); }
};

// Types each byte of keys as WM_CHAR.
inline void typeKeys(EditEngine& e, const std::string& keys) {
  for (unsigned char c : keys) e.onChar(c);
}

}  // namespace vr::test
