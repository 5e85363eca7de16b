// Fixed font measures for the list tests: widest digit 7, average width 6,
// maximum width 11, text height 13; text is 6 pixels a character (bold
// variants 7).
#pragma once

#include <string>

#include "ui/lists/vrlistlayout.h"

namespace vr::test {

class FakeMetrics : public ListMetrics {
 public:
  int aveCharWidth() const override { return ave; }
  int maxCharWidth() const override { return max; }
  int maxNumCharWidth() const override { return digit; }
  int textWidth(const std::string& text, int variant = 0) const override {
    return static_cast<int>(text.size()) * ((variant & 1) ? ave + 1 : ave);
  }
  int textHeight() const override { return height; }
  int ave = 6;
  int max = 11;
  int digit = 7;
  int height = 13;
};

}  // namespace vr::test
