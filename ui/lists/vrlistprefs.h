// Display preferences of a list control: lines per row, divider lines and
// the row colours (COLORREF values: red in the low byte).
#pragma once

#include <cstdint>

namespace vr {

using ColorRef = uint32_t;

constexpr ColorRef rgb(int r, int g, int b) {
  return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int redOf(ColorRef c) { return static_cast<int>(c & 0xFF); }
constexpr int greenOf(ColorRef c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blueOf(ColorRef c) { return static_cast<int>((c >> 16) & 0xFF); }

class ListPreferences {
 public:
  ListPreferences();
  virtual ~ListPreferences() = default;

  // Nothing is stored anywhere: save keeps nothing, load restores the defaults.
  virtual void save() {}
  virtual void load() { SetToDefault(); }
  virtual void SetToDefault();

  uint16_t linesPerRow = 1;
  bool dividerLines = true;
  ColorRef textColor = rgb(0, 0, 0);
  ColorRef bkColor = rgb(255, 255, 255);
  ColorRef altTextColor = rgb(0, 0, 0);
  ColorRef altBkColor = rgb(240, 240, 240);
};

}  // namespace vr
