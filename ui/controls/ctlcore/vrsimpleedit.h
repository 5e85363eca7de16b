// Simple typed edits: yes/no, one character from a set, 7-bit text, phone
// number and e-mail address, and their character filters as one table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/controls/ctlcore/vreditcore.h"

namespace vr {

// What a filter does with a typed character.
enum class FilterAction { Beep, Process, Default };
enum class SimpleKind { Bool, Char, Str, Phone, Email };

// One rule of a filter: the codes it matches (from..to, inclusive), whether
// it matches only characters in the valid set, and only while extended
// characters are (or are not) allowed; the first matching rule wins.
struct FilterRule {
  int from, to;
  enum Cond : uint8_t { Any, InValidSet, ExtendedOn, ExtendedOff } cond;
  FilterAction action;
};
// The filter of a kind: the action for character c (0..255, or kNoByteChar).
FilterAction filterChar(SimpleKind kind, int c, const std::string& validChars);

class BoolEditEngine : public EditEngine {
 public:
  std::string validChars = "YyNn +-";
  bool longForm = false;
  bool value() const { return !text_.empty() && text_[0] == 'Y'; }
  void setTextTo(bool value) { rawSetText(value ? (longForm ? "Yes" : "Y") : (longForm ? "No" : "N")); }
  void processChar(int c);
  KeyResult onChar(int c) override;
  KeyResult onKeyDown(int vk, uint32_t mods) override;
};

class CharEditEngine : public EditEngine {
 public:
  std::string validChars;
  void processChar(int c);
  KeyResult onChar(int c) override;
  KeyResult onKeyDown(int vk, uint32_t mods) override;
};

// 7-bit text; phone and e-mail fields; each only filters characters.
class FilteredEditEngine : public EditEngine {
 public:
  explicit FilteredEditEngine(SimpleKind kind) : kind_(kind) {}
  SimpleKind kind() const { return kind_; }
  // Alt+Down / Alt+Up on the phone and e-mail fields: the button's click.
  std::function<void()> lookupClick;
  KeyResult onChar(int c) override;
  KeyResult onKeyDown(int vk, uint32_t mods) override;

 private:
  SimpleKind kind_;
};

// The suite's telephone-dialling service. This program never creates the
// process-wide instance, so the dial button stays disabled.
class VRPhone {
 public:
  int32_t primaryReady = 0;
  int32_t reserved = 0;
  int32_t secondaryReady = 0;
  int32_t overrideReady = 0;
  bool isAvailable() const { return overrideReady != 0 || (primaryReady != 0 && secondaryReady != 0); }
};
// The process-wide instance, or null (always null in this program).
VRPhone* theVRPhone();
// Whether the phone edit's dial button may be enabled.
bool phoneDialEnabled(bool fieldEnabled);

// Menu 338 of the phone edit: command and item text (0: separator).
struct PhoneMenuItem {
  int command;
  const char* text;
};
extern const PhoneMenuItem kPhoneMenu[6];

}  // namespace vr
