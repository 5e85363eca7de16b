/*
 * Supplies the plain edit behaviour that an engine builds on, together with three process-wide
 * settings: the beep handler, the menu command router and the extended-character flag. The editing
 * methods rely on selStart_ <= selEnd_, both inside text_. setSel establishes that, and each edit
 * keeps it by collapsing the selection to a caret.
 */
#include "ui/controls/ctlcore/vreditcore.h"

#include <algorithm>
#include <utility>

namespace vr {

namespace {
// The function-local static is built on first use, so a handler can be installed even while other
// globals are still being initialised.
std::function<void(uint32_t)>& beepHandler() {
  static std::function<void(uint32_t)> h;
  return h;
}
std::function<void(int, int)>& menuRouter() {
  static std::function<void(int, int)> r;
  return r;
}
bool g_extendedChars = false;
}  // namespace

void messageBeep(uint32_t type) {
  if (beepHandler()) beepHandler()(type);
}
void setMessageBeepHandler(std::function<void(uint32_t)> handler) { beepHandler() = std::move(handler); }

bool extendedCharsAllowed() { return g_extendedChars; }
void setExtendedCharsAllowed(bool on) { g_extendedChars = on; }

void setMenuCommandRouter(std::function<void(int, int)> router) { menuRouter() = std::move(router); }
void routeMenuCommand(int command, int controlId) {
  if (menuRouter()) menuRouter()(command, controlId);
}

EditEngine::~EditEngine() = default;

// Each end is clamped before the two are ordered. On a 5-character text, (4, 1) becomes 1..4 and
// (0, -1) becomes 0..5.
void EditEngine::setSel(int start, int end) {
  const int n = static_cast<int>(text_.size());
  if (start < 0) start = 0;
  if (end < 0 || end > n) end = n;
  if (start > n) start = n;
  selStart_ = start;
  selEnd_ = end;
  if (selEnd_ < selStart_) std::swap(selStart_, selEnd_);
}

void EditEngine::rawSetText(const std::string& text) {
  text_ = text;
  selStart_ = selEnd_ = 0;
}

void EditEngine::setWindowText(const std::string& text) { rawSetText(text); }

KeyResult EditEngine::onChar(int) { return KeyResult::Default; }
KeyResult EditEngine::onKeyDown(int, uint32_t) { return KeyResult::Default; }

int EditEngine::takeChanges() { return std::exchange(changes_, 0); }

// Does not count a change itself; typeDefault adds the notice afterwards.
void EditEngine::defaultChar(int c) {
  if (readOnly_) return;
  if (c == VK_BACK) {
    if (selStart_ != selEnd_) {
      text_.erase(size_t(selStart_), size_t(selEnd_ - selStart_));
      selEnd_ = selStart_;
    } else if (selStart_ > 0) {
      text_.erase(size_t(selStart_ - 1), 1);
      selEnd_ = --selStart_;
    }
    return;
  }
  // With no selection the replaced length is 0, so this becomes a plain insertion.
  text_.replace(size_t(selStart_), size_t(selEnd_ - selStart_), 1, static_cast<char>(c));
  selEnd_ = ++selStart_;
}

void EditEngine::defaultDelete() {
  if (readOnly_) return;
  if (selStart_ != selEnd_) {
    text_.erase(size_t(selStart_), size_t(selEnd_ - selStart_));
  } else if (selStart_ < static_cast<int>(text_.size())) {
    text_.erase(size_t(selStart_), 1);
  }
  selEnd_ = selStart_;
}

int stripCharsFromOutside(std::string& text, const std::string& set) {
  if (text.empty()) return 0;
  const size_t before = text.size();
  const size_t b = text.find_first_not_of(set);
  if (b == std::string::npos) {
    text.clear();
    return static_cast<int>(before);
  }
  text.erase(0, b);
  // A character outside the set is known to remain, so this search cannot fail. Stripping spaces
  // from "  ab " finds e = 1, keeps "ab" and returns 3.
  const size_t e = text.find_last_not_of(set);
  text.erase(e + 1);
  return static_cast<int>(before - text.size());
}

}  // namespace vr
