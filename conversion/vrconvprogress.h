// The running page as the conversion engine sees it: the status line, the
// progress display and the test hook at every step boundary. The wizard's
// conversion page sets itself here for the whole run; tests set their own.
// Unset, nothing is displayed and every call does nothing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

class ConvProgress {
 public:
  virtual ~ConvProgress() = default;

  // The page's status line ("Converting Ardox files...", "Checking available
  // disk space...", empty to clear).
  virtual void setStatusText(const std::string& text) { (void)text; }
  // The current file's text ("Converting Client File", "Reindexing ...").
  virtual void setFileName(const std::string& text) { (void)text; }
  // Shows or hides the progress controls.
  virtual void showProgress(bool show) { (void)show; }
  // The file total and the step to the next file ("File: %d of %d").
  virtual void setTotFiles(int n) { (void)n; }
  virtual void stepFile() {}
  // Phases of the current file; resets the phase and record counters.
  virtual void setFilePhases(int n) { (void)n; }
  virtual void setPhase(int n) { (void)n; }
  virtual void setRecordTotal(int64_t n) { (void)n; }
  // The current record of the phase; the display refreshes at most every
  // 300 ms and pumps window messages.
  virtual void stepConvProg(int64_t n) { (void)n; }
  // One line of the engine's rebuild messages, for the reindex log.
  virtual void rebuildMessage(const std::string& line) { (void)line; }
  // The database engine's rebuild report as the engine gives it (events
  // 'c', 'd', 'i', 'l', 'm', 'p'). A page that shows the reports itself
  // takes them here and returns true; the rebuild then makes no calls of
  // its own (setRecordTotal, setPhase, stepConvProg, rebuildMessage) for
  // that report.
  virtual bool rebuildReport(uint32_t counter, char event, const char* message) {
    (void)counter;
    (void)event;
    (void)message;
    return false;
  }
  // Pumps pending window messages once.
  virtual void pumpMessages() {}

  // Called at each step boundary of a file's conversion (each move, copy,
  // rebuild, definition write) with the step's name and the file; tests
  // stop the process here. The page does nothing.
  virtual void stepBoundary(const char* step, const std::string& file) {
    (void)step;
    (void)file;
  }
};

// The running page (null: none).
ConvProgress* runningPage();
void setRunningPage(ConvProgress* page);

}  // namespace vr
