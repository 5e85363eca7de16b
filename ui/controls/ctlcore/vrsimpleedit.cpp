/*
 * Decides what a typed character does in the yes/no, single-character, plain text, phone and
 * e-mail fields. Each onChar asks filterChar for an action from its kind's rule table, and act
 * turns that into a beep, a call of processChar or a key left to the caller. The Bool and Char
 * engines write their own text in processChar; the other kinds have no Process rule and only let
 * characters through or refuse them.
 */
#include "ui/controls/ctlcore/vrsimpleedit.h"

#include <iterator>

namespace vr {

namespace {
using C = FilterRule;
constexpr FilterAction kBeep = FilterAction::Beep, kProc = FilterAction::Process,
                       kDef = FilterAction::Default;
constexpr int kTop = kNoByteChar;

// The filters, first match wins.
const FilterRule kBoolRules[] = {
    {127, kTop, C::Any, kBeep}, {8, 8, C::Any, kProc}, {0, kTop, C::InValidSet, kProc},
    {32, 126, C::Any, kBeep},   {0, 31, C::Any, kDef}};
// Order matters: the valid set is tested before the 32..126 beep, which would otherwise refuse
// every printable character. While extended characters are allowed, the fifth rule takes all that
// is left, so the two control-code rows count only while they are off.
const FilterRule kCharRules[] = {
    {127, kTop, C::ExtendedOff, kBeep}, {8, 8, C::Any, kProc}, {0, kTop, C::InValidSet, kProc},
    {32, 126, C::Any, kBeep},           {0, kTop, C::ExtendedOn, kBeep}, {0, 21, C::Any, kDef},
    {22, 31, C::Any, kBeep}};
const FilterRule kStrRules[] = {
    {0, 126, C::Any, kDef}, {0, kTop, C::ExtendedOn, kDef}, {0, kTop, C::Any, kBeep}};
const FilterRule kPhoneRules[] = {
    {32, 126, C::Any, kDef}, {8, 8, C::Any, kDef}, {0, kTop, C::ExtendedOn, kDef},
    {0, kTop, C::Any, kBeep}};

template <size_t N>
FilterAction run(const FilterRule (&rules)[N], int c, const std::string& valid) {
  for (const FilterRule& r : rules) {
    if (c < r.from || c > r.to) continue;
    switch (r.cond) {
      case C::InValidSet:
        // Codes above 255 are stopped before char(c) could cut them down to some valid byte; each
        // continue here moves on to the next rule.
        if (c > 255 || c == 0 || valid.find(char(c)) == std::string::npos) continue;
        break;
      case C::ExtendedOn:
        if (!extendedCharsAllowed()) continue;
        break;
      case C::ExtendedOff:
        if (extendedCharsAllowed()) continue;
        break;
      case C::Any:
        break;
    }
    return r.action;
  }
  return kBeep;
}
}  // namespace

FilterAction filterChar(SimpleKind kind, int c, const std::string& validChars) {
  switch (kind) {
    case SimpleKind::Bool: return run(kBoolRules, c, validChars);
    case SimpleKind::Char: return run(kCharRules, c, validChars);
    case SimpleKind::Str: return run(kStrRules, c, validChars);
    case SimpleKind::Phone:
    case SimpleKind::Email: return run(kPhoneRules, c, validChars);
  }
  return kBeep;
}

namespace {
KeyResult act(FilterAction a, EditEngine* e, const std::function<void()>& process) {
  switch (a) {
    case FilterAction::Beep: messageBeep(0); return KeyResult::Handled;
    case FilterAction::Process: process(); return KeyResult::Handled;
    case FilterAction::Default: break;
  }
  (void)e;
  return KeyResult::Default;
}
}  // namespace

void BoolEditEngine::processChar(int c) {
  bool v = value();
  if (c == ' ')
    v = !v;
  else if (c == '+' || c == 'Y' || c == 'y')
    v = true;
  else if (c == '-' || c == 'N' || c == 'n')
    v = false;
  // Backspace and other codes without a meaning keep the value but still write it in normal form,
  // so an empty field becomes "N". The change is posted only if the text differs: "Y" typed over
  // "Y" posts nothing.
  const std::string before = text_;
  setTextTo(v);
  setSel(0, 0);
  if (text_ != before) postChanged();
}

KeyResult BoolEditEngine::onChar(int c) {
  return act(filterChar(SimpleKind::Bool, c, validChars), this, [&] { processChar(c); });
}

KeyResult BoolEditEngine::onKeyDown(int vk, uint32_t mods) {
  if (vk == VK_DELETE && !(mods & (KEY_CTRL | KEY_SHIFT))) {
    processChar(VK_BACK);
    return KeyResult::Handled;
  }
  return KeyResult::Default;
}

void CharEditEngine::processChar(int c) {
  // Backspace, and Delete which arrives as Backspace, is swallowed here, so the field keeps its
  // character; any other code replaces the whole text.
  if (c == VK_BACK) return;
  const std::string before = text_;
  rawSetText(std::string(1, char(c)));
  if (text_ != before) postChanged();
}

KeyResult CharEditEngine::onChar(int c) {
  return act(filterChar(SimpleKind::Char, c, validChars), this, [&] { processChar(c); });
}

KeyResult CharEditEngine::onKeyDown(int vk, uint32_t mods) {
  if (vk == VK_DELETE && !(mods & (KEY_CTRL | KEY_SHIFT))) {
    processChar(VK_BACK);
    return KeyResult::Handled;
  }
  return KeyResult::Default;
}

KeyResult FilteredEditEngine::onChar(int c) {
  // The empty valid set and empty callback suffice because the Str and Phone tables hold neither
  // InValidSet nor Process rules.
  return act(filterChar(kind_, c, std::string()), this, [] {});
}

KeyResult FilteredEditEngine::onKeyDown(int vk, uint32_t mods) {
  // lookupClick is tested first because calling an empty std::function throws; without one the key
  // stays with the caller.
  if ((kind_ == SimpleKind::Phone || kind_ == SimpleKind::Email) && (mods & KEY_ALT) &&
      (vk == VK_DOWN || vk == VK_UP) && lookupClick) {
    lookupClick();
    return KeyResult::Handled;
  }
  return KeyResult::Default;
}

VRPhone* theVRPhone() { return nullptr; }

bool phoneDialEnabled(bool fieldEnabled) {
  const VRPhone* phone = theVRPhone();
  return fieldEnabled && phone != nullptr && phone->isAvailable();
}

const PhoneMenuItem kPhoneMenu[6] = {{33004, "&Dial Phone"},     {0, nullptr},
                                     {57635, "Cu&t\tCtrl+X"},    {57634, "&Copy\tCtrl+C"},
                                     {57637, "&Paste\tCtrl+V"}, {57642, "Select &All\tCtrl+A"}};

}  // namespace vr
