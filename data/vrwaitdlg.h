// WaitDlg: the "Please Wait" box of every loop that waits for another process
// (a lock held by another user, a read blocked by another process, a busy
// server). The waiting code creates it and calls sleep once per attempt; the
// box comes up through the user-interface service after its delay, keeps the
// program's windows responsive, may become abortable later, and sleep tells
// whether the wait was ended by the user or by the time-out.
//
// Main thread only. Tests give it a fake tick counter and sleeper and answer
// the display through ScriptedUi.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vr {

struct WaitDlgParms {
  std::string message;
  bool abortable = false;  // the user may end the wait from the start
  int showAfter = 0;       // seconds; 0 at once, negative never
  int abortableAfter = 0;  // seconds; above 0: abortable once more than this passed
  int timeout = 0;         // seconds; above 0: the wait ends by itself
  int logAfter = 0;        // seconds; above 0: the log threshold, cleared once passed
  int passLength = 50;     // milliseconds, the least duration of one sleep
  std::string extraText;   // carried along (the lock wait puts the file's path here)

  WaitDlgParms(std::string message, bool abortable);
};

class WaitDlg {
 public:
  // A millisecond tick counter (32 bits, wraps) and a sleeper.
  using Ticks = std::function<uint32_t()>;
  using Sleeper = std::function<void(uint32_t ms)>;

  explicit WaitDlg(const WaitDlgParms& parms);
  WaitDlg(const WaitDlgParms& parms, Ticks ticks, Sleeper sleeper);
  ~WaitDlg();
  WaitDlg(const WaitDlg&) = delete;
  WaitDlg& operator=(const WaitDlg&) = delete;

  // Puts the box on screen.
  void showDialog();
  void setMsg(const std::string& text);
  // The user's Cancel: ends the wait only when it is abortable.
  void onCancel();
  void setAbortable();
  // Clears the log threshold.
  void writeLog();
  // One pass of the wait; true once the wait has ended.
  bool sleep();

  bool ended() const { return ended_; }
  bool onScreen() const { return onScreen_; }
  bool abortable() const { return parms_.abortable; }
  const WaitDlgParms& parms() const { return parms_; }

 private:
  void commonConstructor();

  WaitDlgParms parms_;
  Ticks ticks_;
  Sleeper sleeper_;
  bool ended_ = false;
  bool onScreen_ = false;
  uint32_t startTick_ = 0;
};

}  // namespace vr
