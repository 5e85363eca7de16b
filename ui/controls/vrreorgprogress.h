// ReorgProgress: the progress display of long file operations (a copy or an
// index rebuild of many files): file x of y, record x of y, the pass the
// database engine is in, a spinner and two progress bars.
//
// The class owns no window and uses no toolkit: it keeps the counters and
// decides what the display shows, and a host (the page that shows it)
// carries it out through ReorgProgressHost. Three parties feed it:
//   - the host: setTotFiles, startReorgProg, endReorgProg, and doTimer from
//     its display timer (every 333 ms) with the timer's id;
//   - the conversion engine: setFileName, setFilePhases, stepFile, the
//     public counters (recordTotal, currentPhase) and record steps through
//     the host (stepRecord);
//   - the database engine: index and file rebuilds report through the
//     rebuild callback (registered with the engine through the data layer
//     while the display runs) every 100 records.
// The engine callback and the record steps only pump messages, at most
// every 300 ms (the throttle); the timer message that pump dispatches then
// redraws the display through doTimer.
//
// A typical run: setTotFiles(n), startReorgProg(); per file setFileName,
// stepFile, setFilePhases and record steps (or an engine rebuild);
// endReorgProg(true).
//
// Bars. Each bar is kept here as range and position (ReorgBarState) the way
// a progress-bar control holds them: a position outside the range stands at
// the nearer limit. Ranges are full 32-bit values, so a run of any number of
// files gets a file bar of n x 100 steps.
//
// Ticks. The throttle reads a millisecond tick counter (monotonicTicks by
// default); tests hand in their own.
//
// Main thread only, like the engine calls that report to it. One display per
// process receives the engine's callbacks (the active progress): the one
// started last; ending or destroying it clears the reference, after which
// the engine's reports are ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "ui/controls/vrticks.h"

namespace vr {

// The display's four text controls.
enum class ReorgText {
  Special,   // the database engine's phase text
  FileName,  // the current file's name
  Record,    // "Record: %ld of %ld"
  File,      // "File: %d of %d"
};

// The display's two progress bars.
enum class ReorgBar {
  Record,  // the records of the current file (0 to 100)
  File,    // the files of the run (0 to 100 x files)
};

// What the display does with its controls. Every control is optional: a
// host without one leaves the call for it empty (the defaults do nothing).
// The page that hosts the display implements it; everything is called on the
// user-interface thread.
class ReorgProgressHost {
 public:
  virtual ~ReorgProgressHost() = default;

  // Shows text in a text control (an empty text clears it).
  virtual void setProgressText(ReorgText which, const std::string& text) {
    (void)which;
    (void)text;
  }
  // A bar's range (low to high, both within 32 bits) and position (always
  // within the range when the display sets it).
  virtual void setProgressBarRange(ReorgBar which, int32_t low, int32_t high) {
    (void)which;
    (void)low;
    (void)high;
  }
  virtual void setProgressBarPos(ReorgBar which, int32_t pos) {
    (void)which;
    (void)pos;
  }
  // Shows or hides a bar.
  virtual void showProgressBar(ReorgBar which, bool show) {
    (void)which;
    (void)show;
  }

  // The spinner. The host has a hidden place control whose top-left corner
  // (in the host's coordinates) places the spinner; without one the display
  // has no spinner.
  virtual bool hasSpinnerPlace() const { return false; }
  // Shows the place control and at once hides it again (it always ends
  // hidden).
  virtual void flashSpinnerPlace() {}
  // Creates the spinner at the place's top-left corner with the given first
  // delay and frame interval (milliseconds) and starts it.
  virtual void createSpinner(uint32_t firstDelayMs, uint32_t frameIntervalMs) {
    (void)firstDelayMs;
    (void)frameIntervalMs;
  }
  // Lets the spinner show its next frame when one is due.
  virtual void pollSpinner() {}
  // Deletes the spinner, erasing its square.
  virtual void deleteSpinner() {}

  // The display timer: starts a timer of the host with the given id and
  // interval and returns the id its ticks will carry (0 when none could be
  // started). Each tick the host calls ReorgProgress::doTimer with that id.
  virtual uint32_t startDisplayTimer(uint32_t id, uint32_t intervalMs) = 0;
  virtual void stopDisplayTimer(uint32_t timerId) = 0;

  // Handles the pending messages of the user interface (DoEvents).
  virtual void pumpMessages() = 0;
};

// A progress bar's range and position, as the control holds them.
struct ReorgBarState {
  int32_t low = 0;
  int32_t high = 100;
  int32_t pos = 0;
  bool visible = true;

  // Sets the range; the position is kept within it.
  void setRange(int32_t newLow, int32_t newHigh);
  // Sets the position; one outside the range stands at the nearer limit.
  void setPos(int64_t newPos);
};

// Moves a bar of range 0 to 100 by a count of total: to 100 when current >=
// total; then, when current is a multiple of step (a step of 0 counts as 1)
// and total is not 0, to current / total x 100 (truncated). Both may happen
// in one call; the bar holds a position above its range at its upper limit.
void incrementProgressBar(ReorgBarState& bar, int64_t current, int64_t total, uint32_t step);

class ReorgProgress {
 public:
  // Timer id, timer interval, throttle interval and spinner delays (ms).
  static constexpr uint32_t kDisplayTimerId = 1;
  static constexpr uint32_t kDisplayTimerMs = 333;
  static constexpr uint32_t kThrottleMs = 300;
  static constexpr uint32_t kSpinnerFirstDelayMs = 500;
  static constexpr uint32_t kSpinnerFrameMs = 333;
  // The engine reports every this many records.
  static constexpr int32_t kCallbackStep = 100;
  // The log the conversion opens for the engine's log lines (reorgLog).
  static constexpr const char* kReorgLogName = "cvreorg.log";

  // Phase messages of the database engine that the display knows.
  static constexpr const char* kBuildingIndex = "Building index #";
  static constexpr const char* kWritingIndex = "Writing index";
  static constexpr const char* kCheckingSpace = "Checking space from deleted records.";
  static constexpr const char* kRebuildingData = "Rebuilding data file...";

  // host may be null (then nothing is shown and no timer runs) and set later.
  explicit ReorgProgress(ReorgProgressHost* host = nullptr, TickSource ticks = {});
  // Forgets the log stream without closing it; stops being the active
  // progress. Does not call the host (end the display first).
  virtual ~ReorgProgress();
  ReorgProgress(const ReorgProgress&) = delete;
  ReorgProgress& operator=(const ReorgProgress&) = delete;

  void setHost(ReorgProgressHost* host) { host_ = host; }
  ReorgProgressHost* host() const { return host_; }

  // ---- counters (public: the conversion engine sets some directly) ----
  uint32_t recordTotal = 0;    // records of the current pass (0: none reported)
  int32_t phaseCount = 0;      // passes the current file makes
  int32_t fileTotal = 0;       // files of the run
  uint32_t currentRecord = 0;  // records done in the current pass
  int32_t currentPhase = 0;    // current pass, from 1 (0 before the first)
  int32_t currentFile = 0;     // current file, from 1
  bool keepSpecialText = false;  // the timer leaves the special text alone
  std::string phaseText;       // the engine's last phase message
  uint32_t logLineCount = 0;   // engine log lines received
  uint32_t timerId = 0;        // the host's display timer (0: none runs)
  // The stream engine log lines are written to ("cvreorg.log" in the
  // conversion), or null. The host opens it before the run and closes and
  // clears it afterwards; the display never closes it.
  std::FILE* reorgLog = nullptr;

  // ---- operations ----
  // fileTotal = n, currentFile = 0, logLineCount = 0; the file bar's range
  // becomes 0 to 100 for one file, else 0 to n x 100.
  void setTotFiles(int32_t files);
  // Starts the display: controls shown, throttle, timer, spinner, file 0 of
  // n, both bars at 0, and this object the active progress.
  void startReorgProg();
  // phaseCount = n, currentPhase = 0, currentRecord = 0.
  void setFilePhases(int32_t phases);
  // Shows the current file's name.
  void setFileName(const std::string& text);
  // Moves on to the next file: per-file counters reset, "File: %d of %d",
  // special text emptied, record bar 0, file bar at the files done.
  void stepFile();
  // Redraws the display for a tick of timer id (nothing for another id).
  void doTimer(uint32_t id);
  // Stops the display: timer, throttle, (hideControls) the controls,
  // spinner, and the active progress.
  void endReorgProg(bool hideControls);
  // Clears the four texts, shows or hides the two bars and flashes the
  // spinner place.
  void hideProgress(bool show);
  // Makes this object the active progress and registers the engine callback
  // (step 100). Returns the engine's result (0 when registered).
  int32_t setRebuildCallback();
  // The host's record step: currentRecord = record; when the throttle
  // interval has passed since the last pump, redraws at once (doTimer).
  void stepRecord(uint32_t record);
  // The database engine's progress report (events 'c', 'd', 'i', 'l', 'm',
  // 'p'); nothing happens unless the display runs.
  virtual void rebuildCallBack(uint32_t counter, char event, const char* message);

  // ---- state ----
  bool running() const { return throttle_.has_value(); }
  bool hasSpinner() const { return spinner_; }
  const ReorgBarState& bar(ReorgBar which) const {
    return which == ReorgBar::Record ? recordBar_ : fileBar_;
  }

  // The progress that receives the engine's callbacks; null when none.
  static ReorgProgress* activeProgress();
  // The plain function the engine calls: forwards to the active progress,
  // does nothing without one. Always 0 (go on).
  static int32_t engineCallback(uint32_t counter, char event, const char* message);

 private:
  struct Throttle {
    uint32_t lastTick = 0;
    uint32_t interval = kThrottleMs;
  };

  uint32_t now() const;
  // TRUE (and the last tick moved to now) when more than the throttle
  // interval has passed since its last tick.
  bool throttleDue();
  void setText(ReorgText which, const std::string& text);
  void setBarRange(ReorgBar which, int32_t low, int32_t high);
  void setBarPos(ReorgBar which, int64_t pos);
  void applyIncrement(ReorgBar which, int64_t current, int64_t total);
  void pump();

  ReorgProgressHost* host_ = nullptr;
  TickSource ticks_;
  std::optional<Throttle> throttle_;
  bool spinner_ = false;
  ReorgBarState recordBar_;
  ReorgBarState fileBar_;
};

}  // namespace vr
