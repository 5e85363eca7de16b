// The rebuild progress display (see the header).
#include "ui/controls/vrreorgprogress.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/vrtrace.h"
#include "data/vrctinit.h"

namespace vr {

namespace {

// The display that receives the engine's callbacks; null when none runs.
ReorgProgress* g_active = nullptr;

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

int32_t clampTo32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// value / total x 100 in floating point, truncated toward zero.
int64_t percentOf(int64_t value, int64_t total) {
  // The caller must rule out a total of 0. 1 of 3 gives 33.
  return static_cast<int64_t>(static_cast<double>(value) / static_cast<double>(total) * 100.0);
}

std::string formatText(const char* format, long a, long b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

// ---- bars ---------------------------------------------------------------------------

void ReorgBarState::setRange(int32_t newLow, int32_t newHigh) {
  low = newLow;
  high = newHigh;
  // Setting the old position again pulls it into the new range: 250 becomes 100 when the range
  // shrinks to 0 to 100.
  setPos(pos);
}

void ReorgBarState::setPos(int64_t newPos) {
  // std::clamp needs low <= high, so a reversed range collapses to low: with 0 to -100 the
  // position stays 0.
  pos = clampTo32(std::clamp<int64_t>(newPos, low, std::max(low, high)));
}

void incrementProgressBar(ReorgBarState& bar, int64_t current, int64_t total, uint32_t step) {
  if (step == 0) step = 1;
  // A total of 0 with a current of 0 or more ends here at 100, as the next line then skips the
  // division. For 300 of 200 the next line asks for 150, which the bar holds at its upper limit.
  if (current >= total) bar.setPos(100);
  if (static_cast<uint64_t>(current) % step == 0 && total != 0) bar.setPos(percentOf(current, total));
}

// ---- ReorgProgress -----------------------------------------------------------------

ReorgProgress::ReorgProgress(ReorgProgressHost* host, TickSource ticks)
    : host_(host), ticks_(std::move(ticks)) {}

ReorgProgress::~ReorgProgress() {
  throttle_.reset();
  spinner_ = false;
  reorgLog = nullptr;
  if (g_active == this) g_active = nullptr;
}

uint32_t ReorgProgress::now() const { return ticks_ ? ticks_() : monotonicTicks(); }

bool ReorgProgress::throttleDue() {
  if (!throttle_) return false;
  const uint32_t tick = now();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x150 the
  // difference is 352, which is due. A difference of exactly the interval is not yet due.
  if (tick - throttle_->lastTick <= throttle_->interval) return false;
  throttle_->lastTick = tick;
  return true;
}

void ReorgProgress::setText(ReorgText which, const std::string& text) {
  if (host_ != nullptr) host_->setProgressText(which, text);
}

void ReorgProgress::setBarRange(ReorgBar which, int32_t low, int32_t high) {
  ReorgBarState& b = which == ReorgBar::Record ? recordBar_ : fileBar_;
  b.setRange(low, high);
  if (host_ != nullptr) {
    // The host gets the range before the position, and both are sent because the new range may
    // have moved the position.
    host_->setProgressBarRange(which, b.low, b.high);
    host_->setProgressBarPos(which, b.pos);
  }
}

void ReorgProgress::setBarPos(ReorgBar which, int64_t pos) {
  ReorgBarState& b = which == ReorgBar::Record ? recordBar_ : fileBar_;
  b.setPos(pos);
  if (host_ != nullptr) host_->setProgressBarPos(which, b.pos);
}

void ReorgProgress::applyIncrement(ReorgBar which, int64_t current, int64_t total) {
  ReorgBarState& b = which == ReorgBar::Record ? recordBar_ : fileBar_;
  incrementProgressBar(b, current, total, 1);
  if (host_ != nullptr) host_->setProgressBarPos(which, b.pos);
}

void ReorgProgress::pump() {
  if (host_ == nullptr) return;
  host_->pumpMessages();
  if (spinner_) host_->pollSpinner();
}

void ReorgProgress::setTotFiles(int32_t files) {
  VR_TRACE("ReorgProgress::setTotFiles");
  fileTotal = files;
  currentFile = 0;
  logLineCount = 0;
  // The full range, however many files: n x 100 steps.
  const int64_t high = files == 1 ? 100 : static_cast<int64_t>(files) * 100;
  // The product is formed in 64 bits and then limited: 30,000,000 files would need 3,000,000,000
  // steps and get 2,147,483,647.
  setBarRange(ReorgBar::File, 0, clampTo32(high));
}

void ReorgProgress::startReorgProg() {
  VR_TRACE("ReorgProgress::startReorgProg");
  hideProgress(true);
  throttle_ = Throttle{now(), kThrottleMs};
  timerId = host_ != nullptr ? host_->startDisplayTimer(kDisplayTimerId, kDisplayTimerMs) : 0;
  if (host_ != nullptr && host_->hasSpinnerPlace() && !spinner_) {
    host_->createSpinner(kSpinnerFirstDelayMs, kSpinnerFrameMs);
    spinner_ = true;
  }
  // stepFile raises this to 0, so the display starts with file 0 of n. The file bar position it
  // computes, -100, is held at 0. fileTotal must already be set by setTotFiles.
  currentFile = -1;
  stepFile();
  setBarPos(ReorgBar::Record, 0);
  setBarPos(ReorgBar::File, 0);
  setRebuildCallback();
}

void ReorgProgress::setFilePhases(int32_t phases) {
  phaseCount = phases;
  currentPhase = 0;
  currentRecord = 0;
}

void ReorgProgress::setFileName(const std::string& text) { setText(ReorgText::FileName, text); }

// Clears phaseCount and recordTotal, so setFilePhases and the new record total must come after
// this call. The file bar shows only finished files: on reaching file 3 it stands at 200.
void ReorgProgress::stepFile() {
  ++currentFile;
  recordTotal = 0;
  phaseCount = 0;
  currentRecord = 0;
  currentPhase = 0;
  phaseText.clear();
  setText(ReorgText::File, formatText("File: %d of %d", currentFile, fileTotal));
  setText(ReorgText::Special, "");
  setBarPos(ReorgBar::Record, 0);
  setBarPos(ReorgBar::File, (static_cast<int64_t>(currentFile) - 1) * 100);
}

void ReorgProgress::doTimer(uint32_t id) {
  // endReorgProg sets timerId to 0, so a late tick carrying the old nonzero id is ignored.
  if (id != timerId) return;
  if (recordTotal != 0) {
    // Before the first pass has started, the records reported belong to it.
    const int64_t phase = std::max<int32_t>(currentPhase, 1);
    // Progress is counted over all passes of the file. With 1000 records, 3 passes and record 500
    // of pass 2, done is 1500 and all is 3000, so the record bar shows 50. As file 2 of 4, the
    // file bar stands at 100 + 50 = 150.
    const int64_t done = (phase - 1) * static_cast<int64_t>(recordTotal) + currentRecord;
    const int64_t all = static_cast<int64_t>(recordTotal) * phaseCount;
    setText(ReorgText::Record, formatText("Record: %ld of %ld", static_cast<long>(currentRecord),
                                          static_cast<long>(recordTotal)));
    applyIncrement(ReorgBar::Record, done, all);
    if (fileTotal == 1) {
      applyIncrement(ReorgBar::File, done, all);
    } else {
      // No passes are set yet, so percentOf would divide by 0; the tick ends before the phase text
      // and the pump.
      if (all == 0) return;
      setBarPos(ReorgBar::File, (static_cast<int64_t>(currentFile) - 1) * 100 + percentOf(done, all));
    }
  } else {
    setText(ReorgText::Record, "");
  }
  if (!keepSpecialText) setText(ReorgText::Special, phaseText);
  // Comes last because the host may deliver another timer tick while pumping, which enters doTimer
  // again.
  pump();
}

void ReorgProgress::endReorgProg(bool hideControls) {
  VR_TRACE("ReorgProgress::endReorgProg");
  if (host_ != nullptr && timerId != 0) host_->stopDisplayTimer(timerId);
  timerId = 0;
  // Without a throttle, rebuildCallBack returns at once and stepRecord only stores the record
  // number.
  throttle_.reset();
  if (hideControls) hideProgress(false);
  if (spinner_) {
    if (host_ != nullptr) host_->deleteSpinner();
    spinner_ = false;
  }
  // A display started later may have taken over the callbacks, so only this object's own reference
  // is cleared.
  if (g_active == this) g_active = nullptr;
}

void ReorgProgress::hideProgress(bool show) {
  setText(ReorgText::Special, "");
  setText(ReorgText::FileName, "");
  setText(ReorgText::Record, "");
  setText(ReorgText::File, "");
  recordBar_.visible = show;
  fileBar_.visible = show;
  if (host_ == nullptr) return;
  host_->showProgressBar(ReorgBar::Record, show);
  host_->showProgressBar(ReorgBar::File, show);
  if (host_->hasSpinnerPlace()) host_->flashSpinnerPlace();
}

int32_t ReorgProgress::setRebuildCallback() {
  // Set before the registration result is known, so this object is the active progress even when
  // the engine refuses the callback.
  g_active = this;
  return registerRebuildCallback(&ReorgProgress::engineCallback, kCallbackStep);
}

void ReorgProgress::stepRecord(uint32_t record) {
  currentRecord = record;
  // Passing timerId itself satisfies the id check, so the display is redrawn even when the host
  // could start no timer.
  if (throttleDue()) doTimer(timerId);
}

void ReorgProgress::rebuildCallBack(uint32_t counter, char event, const char* message) {
  if (!throttle_) return;
  const std::string text = message != nullptr ? message : "";
  // Judged by the phase message stored before this event; an 'm' event replaces it only further
  // down.
  const bool building = startsWith(phaseText, kBuildingIndex);
  const bool writing = !building && startsWith(phaseText, kWritingIndex);
  switch (event) {
    case 'c':
      if (counter != 0) recordTotal = counter;
      break;
    case 'd':
    case 'i':
      if (counter != 0) {
        // An index is one pass: its first half building, its second writing.
        if (building) {
          currentRecord = counter / 2;
        } else if (writing) {
          // With recordTotal 1000 and a counter of 400, building gives record 200 and writing
          // gives 500 + 200 = 700, so the bar runs through both halves without falling back.
          currentRecord = recordTotal / 2 + counter / 2;
        } else {
          currentRecord = counter;
        }
        // The last report of a pass may fall within the throttle interval, so it is drawn at once.
        if (counter == recordTotal) doTimer(timerId);
      }
      break;
    case 'l':
      if (!text.empty()) {
        // Without a log stream the line is dropped and not counted, and this report does not pump.
        if (reorgLog == nullptr) return;
        std::fputs(text.c_str(), reorgLog);
        if (counter != 0) ++logLineCount;
      }
      break;
    case 'm':
      phaseText = text;
      // Each index starts a new pass here. The writing message leaves currentPhase and
      // currentRecord alone, since it is the second half of the same pass.
      if (startsWith(text, kBuildingIndex)) {
        currentRecord = 0;
        ++currentPhase;
      }
      if (text == kCheckingSpace) {
        currentRecord = 0;
        ++currentPhase;
      }
      if (text == kRebuildingData) {
        currentRecord = 0;
        ++currentPhase;
      }
      break;
    case 'p':
      if (counter != 0) {
        // A report above 100 percent counts as the whole pass.
        const double percent = std::min<uint32_t>(counter, 100);
        // A report of 40 percent with recordTotal 1000 gives record 400.
        currentRecord = static_cast<uint32_t>(static_cast<double>(recordTotal) * (percent / 100.0));
      }
      break;
    default:
      break;
  }
  // Only pumps; the texts and bars change when the host's timer tick reaches doTimer.
  if (throttleDue()) pump();
}

ReorgProgress* ReorgProgress::activeProgress() { return g_active; }

int32_t ReorgProgress::engineCallback(uint32_t counter, char event, const char* message) {
  // The engine may still report after the display has ended, when there is no object to forward
  // to.
  if (g_active != nullptr) g_active->rebuildCallBack(counter, event, message);
  return 0;
}

}  // namespace vr
