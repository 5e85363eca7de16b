#include "data/vrwaitdlg.h"

#include <chrono>
#include <thread>

#include "core/vrtrace.h"
#include "platform/vrui.h"

namespace vr {

namespace {

uint32_t tickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

WaitDlgParms::WaitDlgParms(std::string m, bool a) : message(std::move(m)), abortable(a) {}

WaitDlg::WaitDlg(const WaitDlgParms& parms) : WaitDlg(parms, nullptr, nullptr) {}

WaitDlg::WaitDlg(const WaitDlgParms& parms, Ticks ticks, Sleeper sleeper)
    : parms_(parms), ticks_(ticks ? std::move(ticks) : Ticks(tickCount)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(sleepMs)) {
  VR_TRACE("WaitDlg::WaitDlg");
  commonConstructor();
}

void WaitDlg::commonConstructor() {
  VR_TRACE("WaitDlg::commonConstructor");
  ended_ = false;
  onScreen_ = false;
  startTick_ = ticks_();
  if (parms_.showAfter == 0) showDialog();
}

WaitDlg::~WaitDlg() {
  VR_TRACE("WaitDlg::~WaitDlg");
  if (onScreen_) ui().hideWait();
}

void WaitDlg::showDialog() {
  VR_TRACE("WaitDlg::showDialog");
  if (onScreen_) return;
  // Not abortable now but later: the stop button reads "Terminate".
  ui().showWaitDialog(parms_.message, parms_.abortable,
                      !parms_.abortable && parms_.abortableAfter > 0);
  onScreen_ = true;
}

void WaitDlg::setMsg(const std::string& text) {
  VR_TRACE("WaitDlg::setMsg");
  parms_.message = text;
  if (onScreen_) ui().setWaitText(text);
}

void WaitDlg::onCancel() {
  VR_TRACE("WaitDlg::OnCancel");
  if (!parms_.abortable) return;
  ended_ = true;
  if (onScreen_) {
    ui().hideWait();
    onScreen_ = false;
  }
}

void WaitDlg::setAbortable() {
  VR_TRACE("WaitDlg::setAbortable");
  parms_.abortable = true;
  if (onScreen_) ui().setWaitAbortable();
}

void WaitDlg::writeLog() {
  VR_TRACE("WaitDlg::writeLog");
  parms_.logAfter = 0;
}

bool WaitDlg::sleep() {
  VR_TRACE("WaitDlg::sleep");
  const uint32_t callStart = ticks_();
  uint32_t now = callStart;
  // A wrapped counter restarts the count from its zero.
  if (now < startTick_) startTick_ = 0;
  const int64_t elapsed = (now - startTick_) / 1000;
  if (elapsed >= parms_.showAfter) {
    // Once ended by the user the box stays away.
    if (!onScreen_ && parms_.showAfter >= 0 && !ended_) showDialog();
    if (parms_.abortableAfter > 0 && parms_.abortableAfter < elapsed && !parms_.abortable)
      setAbortable();
  }
  if (onScreen_) {
    ui().breatheWait();
    if (ui().waitCancelled()) onCancel();
  }
  if (parms_.timeout > 0 && elapsed >= parms_.timeout) ended_ = true;
  if (!ended_) {
    if (parms_.logAfter > 0 && elapsed >= parms_.logAfter) writeLog();
    if (parms_.passLength != 0) {
      const int64_t taken = static_cast<uint32_t>(ticks_() - callStart);
      const int64_t rest = parms_.passLength - taken;
      if (rest > 0) sleeper_(static_cast<uint32_t>(rest));
    }
    if (onScreen_) ui().pollWaitIndicator();
  }
  return ended_;
}

}  // namespace vr
