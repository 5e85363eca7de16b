// Per-thread function trace stack and diagnostics block.
//
// Every function opens with a TraceFrame naming itself ("Class::method",
// ".2"/".3" for further overloads). Frames live on the machine stack, are
// pushed by the constructor and popped by the destructor, so the chain always
// mirrors the real call stack, also through early returns and exceptions.
// Everything here is per thread; no locking.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

class TraceFrame;

// One block per thread, zero when the thread starts.
struct ThreadDiagBlock {
  int inErrorHandler = 0;          // 1 while errorHandlerBase runs on this thread
  char threadName[256] = {};       // at most 255 characters, NUL-terminated
  int timekeeperFilterOn = 0;      // billing timekeeper filter (unused here)
  int16_t allowedTimekeepers[20] = {};
  TraceFrame* top = nullptr;       // innermost frame, null when none
  const char* sourceFile = nullptr;  // source file of the next error report
  int nesting = 0;                 // active errorHandlerBase calls on this thread
};

// The calling thread's block.
ThreadDiagBlock& threadDiag() noexcept;

class TraceFrame {
 public:
  // REQUIRES: name outlives the frame (a string literal in practice).
  explicit TraceFrame(const char* name) noexcept : name_(name) {
    ThreadDiagBlock& b = threadDiag();
    previous_ = b.top;
    b.top = this;
  }
  ~TraceFrame() {
    threadDiag().top = previous_;
    name_ = nullptr;
    previous_ = nullptr;
  }
  TraceFrame(const TraceFrame&) = delete;
  TraceFrame& operator=(const TraceFrame&) = delete;

  const char* name() const noexcept { return name_; }
  TraceFrame* previous() const noexcept { return previous_; }

  // Names from this frame outward, outermost first, joined by " -> ".
  // Each visited frame uses up one of max; the first skip are not printed.
  std::string getTracebackPath(int skip, int max) const;
  // Every frame from this one outward, innermost first, after skipping skip
  // frames. Plain: "name\n" each. XML: "<step>name</step>\r\n" with the
  // name escaped (core/vrxmlesc.h).
  std::string getTracebackSteps(int skip, bool xml) const;
  // The previous frame's name, empty when there is none.
  std::string getCallerName() const;

 private:
  const char* name_;
  TraceFrame* previous_;
};

// The calling thread's innermost frame, or null.
inline TraceFrame* currentFrame() noexcept { return threadDiag().top; }

// Copies at most 255 characters of name into the thread's block.
void setThreadName(const char* name);
// Stores path as the source file of the next error report and returns it.
// REQUIRES: path outlives the report (a string literal).
const char* setErrorSourceFile(const char* path);

}  // namespace vr

// Opens the trace frame of the enclosing function.
#define VR_TRACE(name) ::vr::TraceFrame vrTraceFrame_(name)
