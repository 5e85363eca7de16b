// The time-of-day and duration edits' engines: overwrite typing, loose
// input ("930p", "2h15m") rewritten in one display form on validation, and
// stepping with "+", "-", "<", ">", "," and ".".
#pragma once

#include <cstdint>
#include <string>

#include "ui/controls/ctlcore/vreditcore.h"

namespace vr {

// What the time-of-day and duration engines share: the blank text, the text
// of the last validation, and the keys both handle alike.
class ClockEditEngine : public EditEngine {
 public:
  std::string blankText;
  std::string lastText;

 protected:
  // Typing into the blank text clears it first; then Backspace and Delete
  // remove, "+", "-", "<", ">", "," and "." step, "C" blanks the field.
  // True when c was one of these keys (nothing more to do).
  bool processCommonChar(int c, bool forwardDelete);
  virtual void step(int c) = 0;
  virtual void put(const std::string& text, int caret) = 0;
};

class TimeEditEngine : public ClockEditEngine {
 public:
  TimeEditEngine();

  std::string allowedChars;
  bool twelveHour = true;
  bool showSeconds = false;
  bool allowBlank = true;

  // Sets the display form (and the matching blank text).
  void setMode(bool twelve, bool seconds);
  std::string getTextValue() const;
  int validate(std::string* message, bool rewrite);
  int validateString(std::string& text, std::string* message, bool rewrite) const;
  bool isValid(const std::string* text) const;
  int formatString(std::string& text, std::string* message) const;
  void processChar(int c, bool forwardDelete);
  void setCurrentTime();
  // Milliseconds since midnight of a display text; -1 when it is none.
  int32_t timeValue(const std::string& text) const;
  std::string formatTime(int32_t ms) const;

  KeyResult onChar(int c) override;
  KeyResult onKeyDown(int vk, uint32_t mods) override;
  // Double click: the whole text.
  void onDoubleClick() { setSel(0, -1); }

 private:
  void step(int c) override;
  void put(const std::string& text, int caret) override;
};

class TimeSpanEditEngine : public ClockEditEngine {
 public:
  static constexpr int64_t kMaxSeconds = 2123999999;  // 589999:59:59
  static constexpr int64_t kMaxHours = 589999;

  TimeSpanEditEngine();

  std::string allowedChars;
  bool showSeconds = false;
  bool allowBlank = true;
  // The Insert key's toggle: typed characters are inserted while it is on.
  bool insertToggled = false;

  std::string getTextValue() const;
  int validate(std::string* message, bool rewrite);
  int validateString(std::string& text, std::string* message, bool rewrite) const;
  bool isValid(const std::string* text) const;
  int formatString(std::string& text, std::string* message) const;
  void processChar(int c, bool forwardDelete);
  // Seconds of "h", "h:m" or "h:m:s".
  static int64_t str_to_timeSpan(const std::string& text);

  KeyResult onChar(int c) override;
  KeyResult onKeyDown(int vk, uint32_t mods) override;

 private:
  void step(int c) override;
  void put(const std::string& text, int caret) override;
};

}  // namespace vr
