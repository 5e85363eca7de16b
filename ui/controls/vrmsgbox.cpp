/*
 * Decides whether a message box is shown, what it contains and what it returns, leaving the window
 * itself to ui(). Every MsgBox form ends in routeBox, which settles the default button, refuses
 * invalid parms, answers for hidden boxes and passes the rest on. The button list is the common
 * base: default returns and layout both count positions in it. Hide choices, the tick source and
 * the help handler are process-wide state that outlives any one box. Countdown keeps only time and
 * reports what the window should do on each tick.
 */
#include "ui/controls/vrmsgbox.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "core/vrdbhooks.h"

namespace vr {

namespace {

// Hide choices kept for the run: key group + name, value "SHOW" or "HIDE".
// Main thread only in practice; guarded all the same.
std::mutex hideMu;
std::unordered_map<std::string, std::string>& hideMap() {
  static std::unordered_map<std::string, std::string> map(10);
  return map;
}
HideProfileStore* profileStore = nullptr;

std::mutex tickMu;
TickSource& tickSource() {
  static TickSource source;
  return source;
}

std::function<void(int32_t)>& helpHandler() {
  static std::function<void(int32_t)> handler;
  return handler;
}

std::string productCode() { return productCodeOf(appState().currentProductId); }

// Text for the outer trace frame of a box: names the message in tracebacks.
std::string textFrameName(const std::string& text) { return "Text: " + text.substr(0, 50); }

// Takes the parms by value because the default button and hide keys are changed on the way, which
// must not reach the caller.
int routeBox(MsgBoxParms p) {
  VR_TRACE("msgBoxRoute");
  p.checkDefBtn();
  if (p.kind > 3) return IDCANCEL;
  // The countdown display may not start before zero or later than the timeout: start 10 with
  // timeout 30 passes, start 40 with timeout 30 returns IDCANCEL.
  if (p.kind == 3 && (p.countdownStart < 0 || p.timeoutSeconds < p.countdownStart)) return IDCANCEL;
  // Must come before checkHideMsg, and the box shown later gets the same rewritten keys, so a
  // stored choice is found again.
  if (p.kind == 1) rewriteHideKeys(&p);
  // Kept in a named string declared before the frame, so the pointer given to TraceFrame stays
  // valid until the frame is gone.
  const std::string frameName = textFrameName(p.text);
  TraceFrame outer(frameName.c_str());
  // A hidden box of kind 1 returns -1, which tells the caller that nobody was asked; kinds 2 and 3
  // answer as if the default button had been pressed. Kind 0 is not checked.
  if (p.kind != 0 && checkHideMsg(p)) return p.kind == 1 ? -1 : msgBoxDefaultReturn(p);
  return ui().messageBoxParms(p, msgBoxSummary(p));
}

}  // namespace

MsgBoxParms::MsgBoxParms(uint32_t k, std::string t, uint32_t s, std::string c)
    : kind(k), text(std::move(t)), caption(std::move(c)), style(s) {}

MsgBoxParms::MsgBoxParms(uintptr_t owner, uint32_t k, std::string t, uint32_t s, std::string c)
    : kind(k), text(std::move(t)), caption(std::move(c)), style(s), ownerHwnd(owner) {}

MsgBoxParms::MsgBoxParms(std::string group, std::string name, bool currentRunOnly, std::string t,
                         uint32_t s, std::string c)
    : kind(1), text(std::move(t)), caption(std::move(c)), style(s), hideable(1),
      forThisRunOnly(currentRunOnly ? 1 : 0), hideGroup(std::move(group)),
      hideName(std::move(name)) {}

// Brings the two ways of naming the default button together. Style bits fill in defaultButton only
// while it is 1, so 0x100 gives button 2 but an explicit 3 stays 3. Without style bits the number
// is written into the style instead, 3 becoming 0x200, so code that sees only the style, as in a
// MessageBoxRequest, still knows the default.
void MsgBoxParms::checkDefBtn() {
  VR_TRACE("MsgBoxParms::checkDefBtn");
  const uint32_t bits = style & MB_DEFMASK;
  if (bits != 0) {
    if (defaultButton != 1) return;
    switch (bits) {
      case 0x100: defaultButton = 2; break;
      case 0x200: defaultButton = 3; break;
      case 0x300: defaultButton = 4; break;
      case 0xC00: defaultButton = 5; break;
      case 0xD00: defaultButton = 6; break;
      case 0xE00: defaultButton = 7; break;
      case 0xF00: defaultButton = 8; break;
      default: break;
    }
    return;
  }
  static const uint32_t kBits[] = {0, 0, 0x100, 0x200, 0x300, 0xC00, 0xD00, 0xE00, 0xF00};
  if (defaultButton >= 2 && defaultButton <= 8) style |= kBits[defaultButton];
}

int MsgBox(const std::string& text, uint32_t style, const std::string& caption) {
  VR_TRACE("MsgBox");
  return MsgBox(uintptr_t{0}, text, style, caption);
}

int MsgBox(uintptr_t ownerHwnd, const std::string& text, uint32_t style,
           const std::string& caption) {
  VR_TRACE("MsgBox.2");
  return routeBox(MsgBoxParms(ownerHwnd, 0, text, style, caption));
}

int MsgBox(const MsgBoxParms& parms) {
  VR_TRACE("MsgBox.3");
  return routeBox(parms);
}

bool confirmMsg(const std::string& text, const std::string& caption, bool defaultNo) {
  VR_TRACE("confirmMsg");
  return confirmMsg(uintptr_t{0}, text, caption, defaultNo);
}

bool confirmMsg(uintptr_t ownerHwnd, const std::string& text, const std::string& caption,
                bool defaultNo) {
  VR_TRACE("confirmMsg.2");
  MsgBoxParms p(ownerHwnd, 0, text, MB_YESNO | MB_ICONQUESTION, caption);
  if (defaultNo) p.defaultButton = 2;
  // Only Yes counts as consent; any other result, such as a closed box, is false.
  return MsgBox(p) == IDYES;
}

int MsgBoxEx(const std::string& text, uint32_t style, const std::string& caption,
             int32_t helpTopic, int32_t reserved) {
  VR_TRACE("MsgBoxEx");
  MsgBoxParms p(2, text, style, caption);
  p.helpTopic = helpTopic;
  p.reserved1 = reserved;
  return routeBox(p);
}

// The order here is a contract: defaultButton is a 1-based position in this list, and layoutMsgBox
// places its rectangles in the same order.
std::vector<MsgButton> msgBoxButtons(const MsgBoxParms& parms) {
  VR_TRACE("MsgBoxDialog::setButtonValText");
  std::vector<MsgButton> b;
  switch (parms.style & 0xF) {
    case 0: b = {{"&OK", IDOK}}; break;
    case 1: b = {{"&OK", IDOK}, {"&Cancel", IDCANCEL}}; break;
    case 2: b = {{"&Abort", IDABORT}, {"&Retry", IDRETRY}, {"&Ignore", IDIGNORE}}; break;
    case 3: b = {{"&Yes", IDYES}, {"&No", IDNO}, {"&Cancel", IDCANCEL}}; break;
    case 4: b = {{"&Yes", IDYES}, {"&No", IDNO}}; break;
    case 5: b = {{"&Retry", IDRETRY}, {"&Cancel", IDCANCEL}}; break;
    case 6: case 7: case 8: case 9: b = {{"", IDCANCEL}}; break;
    case 10: b = {{"&Yes", IDYES}, {"&No", IDNO}, {"&Create", IDCREATE}}; break;
    case 11: b = {{"&Yes", IDYES}, {"&No", IDNO}, {"&Create", IDCREATE}, {"Cancel", IDCANCEL}}; break;
    case 12:
      b = {{"&Yes", IDYES}, {"&No", IDNO}, {"Yes To &All", IDYESTOALL}, {"No &To All", IDNOTOALL}};
      break;
    case 13:
      b = {{"&Yes", IDYES}, {"&No", IDNO}, {"&Cancel", IDCANCEL}, {"Yes To &All", IDYESTOALL},
           {"No &To All", IDNOTOALL}};
      break;
    case 14:
      b = {{"&Yes", IDYES}, {"&No", IDNO}, {"&Create New", IDCREATE}, {"Yes To &All", IDYESTOALL},
           {"No &To All", IDNOTOALL}, {"C&reate New All", IDCREATENEWALL}};
      break;
    default:
      b = {{"&Yes", IDYES}, {"&No", IDNO}, {"&Create New", IDCREATE}, {"Cancel", IDCANCEL},
           {"Yes To &All", IDYESTOALL}, {"No &To All", IDNOTOALL},
           {"C&reate New All", IDCREATENEWALL}};
      break;
  }
  // Help goes last so that it does not shift the positions of the other buttons.
  if (parms.helpTopic != 0 && parms.showHelpButton) b.push_back({"&Help", IDHELPBUTTON});
  return b;
}

int msgBoxDefaultReturn(const MsgBoxParms& parms) {
  VR_TRACE("MsgBoxDialog::getDefaultReturn");
  const std::vector<MsgButton> b = msgBoxButtons(parms);
  // For Yes, No and Cancel, defaultButton 2 gives IDNO; a position past the end, such as 4, gives
  // IDCANCEL.
  if (parms.defaultButton >= 1 && parms.defaultButton <= 8 &&
      parms.defaultButton <= static_cast<int>(b.size()))
    return b[parms.defaultButton - 1].code;
  return IDCANCEL;
}

bool msgBoxNoCancel(uint32_t style) {
  const uint32_t set = style & 0xF;
  // These are the sets with several buttons and none that returns IDCANCEL. A lone OK button is
  // not among them.
  return set == 2 || set == 4 || set == 10 || set == 12 || set == 14;
}

// Estimates the text block without a font, at 4 units per character and 8 per line. With 100
// usable units, 60 characters measure 240, wrap to three lines and give {100, 24}.
std::pair<int, int> msgBoxTextSize(const std::string& text, int usable) {
  VR_TRACE("MsgBoxDialog::setTextSize");
  // A usable width of zero would keep the wrapping loop below from ending.
  if (usable < 1) usable = 1;
  // One line of n characters: its height in lines and its width after wrapping.
  auto wrapLine = [usable](size_t chars, int* height) {
    int width = 4 * static_cast<int>(chars);
    *height += 8;
    if (width <= usable) return width;
    while (width > usable) {
      *height += 8;
      width -= usable;
    }
    return usable;
  };
  int height = 0;
  if (text.find('\n') == std::string::npos) {
    const int width = wrapLine(text.size(), &height);
    return {width, height};
  }
  int widest = 0;
  size_t from = 0;
  // Each newline starts another measured line, so an empty line, or the end of a text that closes
  // with a newline, still adds 8 to the height.
  for (;;) {
    const size_t nl = text.find('\n', from);
    const size_t len = (nl == std::string::npos ? text.size() : nl) - from;
    widest = std::max(widest, wrapLine(len, &height));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return {widest, height};
}

MsgBoxLayout layoutMsgBox(const MsgBoxParms& parms, int iconWidth, int leastWidth, int leastTextHeight,
                          int widest, std::pair<int, int> textBlock) {
  VR_TRACE("MsgBoxDialog::layout");
  MsgBoxLayout l;
  l.iconWidth = iconWidth;
  l.textLeft = iconWidth == 0 ? 8 : 8 + iconWidth + 16;
  const int n = static_cast<int>(msgBoxButtons(parms).size());
  // Up to four buttons share one row; more are split over two with the larger half on top, so 5
  // gives 3 and 2, and 7 gives 4 and 3.
  l.perRow = n <= 4 ? n : (n + 1) / 2;
  l.minWidth = (parms.hideable && parms.forThisRunOnly && n == 1) ? 124 : l.perRow * 58 + 8;
  // The requested least width is honoured only up to widest.
  l.minWidth = std::max(l.minWidth, std::min(leastWidth, widest));
  // A text block already measured by the caller is used as it is; otherwise the size is estimated
  // from what remains beside the icon and margins.
  const auto [tw, measured] =
      textBlock.first > 0 ? textBlock : msgBoxTextSize(parms.text, widest - l.textLeft - 8);
  const int th = std::max(measured, leastTextHeight);
  l.textWidth = tw;
  l.textHeight = th;
  l.width = std::max(l.textLeft + tw + 8, l.minWidth);
  l.checkHeight = parms.hideable ? 7 : 0;
  // The icon counts as square, its width standing in for its height. One text line of 8 without
  // icon or check box gives 8 + 28 + 14 = 50, which puts the buttons at 29 and leaves 7 below
  // them.
  l.height = std::max(th, iconWidth) + 28 + l.checkHeight + 14 + (n > 4 ? 21 : 0);
  l.buttonsTop = l.height - 21 - l.checkHeight - (n > 4 ? 21 : 0);
  for (int i = 0; i < n; ++i) {
    const int row = i < l.perRow ? 0 : 1;
    const int inRow = row == 0 ? l.perRow : n - l.perRow;
    const int col = row == 0 ? i : i - l.perRow;
    // Buttons are 50 wide with a gap of 8, hence the step of 58, and each row is centred by
    // itself. Two buttons in a width of 124 start at 8 and 66, leaving 8 on both sides.
    const int left = (l.width - inRow * 58 - 8) / 2 + 8;
    l.buttons.push_back({left + col * 58, l.buttonsTop + row * 21, 50, 14});
  }
  l.text = {l.textLeft, l.buttonsTop / 2 - th / 2, tw, th};
  if (parms.hideable) l.check = {8, l.height - 14, 182, 13};
  return l;
}

// The store is not owned: it must stay alive until another, or null, replaces it.
HideProfileStore* setHideProfileStore(HideProfileStore* store) {
  std::lock_guard l(hideMu);
  HideProfileStore* previous = profileStore;
  profileStore = store;
  return previous;
}

bool checkHideMsg(const MsgBoxParms& parms) {
  VR_TRACE("MsgBoxDialog::checkHideMsg");
  if (!parms.hideable || parms.hideGroup.empty() || parms.hideName.empty()) return false;
  // The lock is held while the store is read, so a store must not call back into the hide
  // functions.
  std::lock_guard l(hideMu);
  if (!parms.forThisRunOnly && profileStore != nullptr) {
    std::string value;
    // With a store in use, a failed read means the box is shown; the in-memory map is not
    // consulted.
    if (!profileStore->read(parms.hideGroup, parms.hideName, &value)) return false;
    // Only the first four characters count, so a stored value with something after "HIDE" still
    // hides the box.
    return value.substr(0, 4) == "HIDE";
  }
  // For this run (or no per-user store yet): the in-memory map.
  auto it = hideMap().find(parms.hideGroup + parms.hideName);
  return it != hideMap().end() && it->second == "HIDE";
}

// Chooses between store and map by the same test as checkHideMsg. Both need the same keys and the
// same forThisRunOnly, or the choice would be written where it is not looked for.
void storeHideChoice(const MsgBoxParms& parms, bool showAgain) {
  VR_TRACE("MsgBoxDialog::storeHideChoice");
  if (!parms.hideable) return;
  const std::string value = showAgain ? "SHOW" : "HIDE";
  std::lock_guard l(hideMu);
  if (!parms.forThisRunOnly && profileStore != nullptr) {
    profileStore->write(parms.hideGroup, parms.hideName, value);
    return;
  }
  hideMap()[parms.hideGroup + parms.hideName] = value;
}

void rewriteHideKeys(MsgBoxParms* parms) {
  VR_TRACE("xMsgBox.rewriteHideKeys");
  // The product current at this moment becomes part of the group, so products keep separate
  // choices. Calling this twice on the same parms would add the prefixes twice.
  parms->hideGroup = "XMSG1_" + productCode() + "_" + parms->hideGroup;
  parms->hideName = "XMSG2_" + parms->hideName;
}

bool processHoldsLocks() {
  VR_TRACE("TimeoutMsgBox::processHoldsLocks");
  const LockRegistry& reg = lockRegistry();
  if (reg.globalLockCount > 0) return true;
  for (const auto& [name, count] : reg.lockCounts)
    if (count > 0) return true;
  return dbHoldsRecordLocks() || dbServerTransactionOpen();
}

bool countdownRuns(const MsgBoxParms& parms) {
  if (!parms.timeoutOnlyWhileLocked) return true;
  // A local transaction has no monitor that would end it for an unattended
  // workstation: pressing the default button would only go on with it
  // unasked, so the box waits for the user.
  if (dbLocalTransactionOpen()) return false;
  return processHoldsLocks();
}

Countdown::Countdown(int countdownStart, int timeoutSeconds, int defaultButton, TickSource ticks)
    : countdownStart_(countdownStart), timeoutSeconds_(timeoutSeconds),
      defaultButton_(defaultButton), ticks_(std::move(ticks)) {
  // Without a source of its own, the countdown follows the process-wide one, including a
  // replacement set while it runs.
  if (!ticks_) ticks_ = msgBoxTicks;
}

void Countdown::start() {
  VR_TRACE("TimeoutMsgBox::startTimer");
  startTick_ = ticks_();
  running_ = true;
}

void Countdown::stop() {
  VR_TRACE("TimeoutMsgBox::stopTimer");
  running_ = false;
  countdownStart_ = -1;
}

// With start 10 and timeout 30, a tick at 12.5 seconds counts as 12 and asks for a label showing
// 18; at 30 seconds it shows 0 and asks for the press. A stopped countdown returns an untouched
// Step.
Countdown::Step Countdown::tick() {
  VR_TRACE("TimeoutMsgBox::OnTimer");
  Step s;
  if (!running_ || defaultButton_ < 1 || defaultButton_ > 8) return s;
  // Modulo 2^32: a wrap of the counter during the countdown changes nothing.
  const uint32_t elapsedMs = ticks_() - startTick_;
  const int64_t elapsed = elapsedMs / 1000;
  if (elapsed >= countdownStart_) {
    s.relabel = true;
    s.remaining = static_cast<int>(std::max<int64_t>(0, timeoutSeconds_ - elapsed));
  }
  // Only buttons 1 to 3 are pressed automatically; for 4 to 8 the label counts down to 0 and stays
  // there.
  if (elapsed >= timeoutSeconds_ && defaultButton_ >= 1 && defaultButton_ <= 3) s.press = true;
  return s;
}

void setMsgBoxTickSource(TickSource ticks) {
  std::lock_guard l(tickMu);
  tickSource() = std::move(ticks);
}

uint32_t msgBoxTicks() {
  TickSource source;
  {
    std::lock_guard l(tickMu);
    // The source is copied under the lock and called after its release, so it may itself replace
    // the tick source without a deadlock.
    source = tickSource();
  }
  return source ? source() : monotonicTicks();
}

void setMsgBoxHelpHandler(std::function<void(int32_t)> handler) {
  helpHandler() = std::move(handler);
}

void showMsgBoxHelp(int32_t topic) {
  VR_TRACE("MsgBoxDialog::OnCommandHelp");
  // Calling an empty std::function would throw, so Help does nothing until a handler is set.
  if (helpHandler()) helpHandler()(topic);
}

MessageBoxRequest msgBoxSummary(const MsgBoxParms& p) {
  MessageBoxRequest r;
  r.kind = static_cast<int>(p.kind);
  r.text = p.text;
  r.caption = p.caption;
  r.style = p.style;
  r.timeout = p.countdownStart;
  r.timeoutMax = p.timeoutSeconds;
  r.alwaysCounting = p.kind == 3 && !p.timeoutOnlyWhileLocked;
  if (p.hideable) r.hideKey = p.hideGroup + "\\" + p.hideName;
  // A topic is passed on only when its button is shown, which lets msgBoxFromRequest take a
  // non-zero topic as a request for the button.
  if (p.showHelpButton) r.helpTopic = p.helpTopic;
  r.ownerHwnd = p.ownerHwnd;
  return r;
}

// Rebuilds parms from a summary. defaultButton is not set here; checkDefBtn can recover it from
// the style bits.
MsgBoxParms msgBoxFromRequest(const MessageBoxRequest& r) {
  MsgBoxParms p(static_cast<uint32_t>(r.kind), r.text, r.style, r.caption);
  p.ownerHwnd = r.ownerHwnd;
  if (r.helpTopic != 0) {
    p.helpTopic = r.helpTopic;
    p.showHelpButton = 1;
  }
  if (r.kind == 3) {
    p.countdownStart = r.timeout;
    p.timeoutSeconds = r.timeoutMax;
    p.timeoutOnlyWhileLocked = r.alwaysCounting ? 0 : 1;
  }
  if (!r.hideKey.empty()) {
    // "group\name"; a key without a backslash serves as both.
    const size_t cut = r.hideKey.find('\\');
    p.hideable = 1;
    // A choice rebuilt from a request stays in memory for this run, whatever the original parms
    // asked for.
    p.forThisRunOnly = 1;
    p.hideGroup = cut == std::string::npos ? r.hideKey : r.hideKey.substr(0, cut);
    p.hideName = cut == std::string::npos ? r.hideKey : r.hideKey.substr(cut + 1);
  }
  return p;
}

}  // namespace vr
