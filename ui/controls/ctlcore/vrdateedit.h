// The date edit's engine: a date as "mm/dd/yyyy" (or the blank text),
// short forms completed from today, insert typing while partial and
// overwrite typing once full, quick keys that step the date, and the
// context menu's commands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/controls/ctlcore/vreditcore.h"

namespace vr {

// The dates that have a text form.
inline constexpr int32_t kFirstDate = 1757585;  // 01/01/0100
inline constexpr int32_t kLastDate = 5373484;   // 12/31/9999

// Context menu 337 of the date edit: command, item text, quick key.
struct DateMenuItem {
  int command;
  const char* text;
  char quickKey;
};
extern const DateMenuItem kDateMenu[7];

class DateEditEngine : public EditEngine {
 public:
  DateEditEngine();

  bool allowBlank = true;
  int32_t dateValue = 0;
  std::string allowedChars;
  std::string separators = "/-";
  std::string quickKeys;
  std::string lastText;
  std::string blankText = "mm/dd/yyyy";
  int32_t minDate = 0;  // 0: no lower limit
  int32_t maxDate = 0;  // 0: no upper limit
  bool tabAfterPick = false;
  bool advanceAfterPick = false;

  // The weekday label ("" for no date); null: no label.
  std::function<void(const std::string& name)> weekdayLabel;
  // Shows a quick key's validation message (exclamation icon); default:
  // the message box service.
  std::function<void(const std::string& text)> showMessage;
  // Alt+Down / Alt+Up: a click on the lookup button.
  std::function<void()> lookupClick;

  int32_t getDateObj() const;
  bool doesDateExist() const { return getDateObj() != 0; }
  void setValue(int32_t date);
  bool validate(std::string* message);
  void setDowText(int32_t date);
  bool processNumKey(int c);
  void processQuickKey(int k);

  KeyResult onChar(int c) override;
  KeyResult onKeyDown(int vk, uint32_t mods) override;
  // A mouse click's caret after the button went up; previous is the
  // selection before it went down.
  void afterClick(int prevStart, int prevEnd);
  // Focus gained: true when the edit should move the focus on (Tab).
  bool onSetFocus();
  // Focus lost: validates silently.
  void onKillFocus();

 private:
  bool isSep(char c) const { return separators.find(c) != std::string::npos; }
  void writeDate(int32_t date);
  void message(const std::string& text);
};

}  // namespace vr
