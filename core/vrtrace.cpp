/*
 * Turns the calling thread's chain of trace frames into text, and keeps the thread's name and
 * error source file in the same thread-local block. Each thread reaches its own block through
 * threadDiag, so walking the chain needs no lock.
 */
#include "core/vrtrace.h"

#include <cstring>

#include "core/vrxmlesc.h"

namespace vr {

namespace {
thread_local ThreadDiagBlock tlsBlock;
}

ThreadDiagBlock& threadDiag() noexcept { return tlsBlock; }

std::string TraceFrame::getTracebackPath(int skip, int max) const {
  // Collect outward, then print outermost first.
  const TraceFrame* printed[1024];
  int count = 0;
  int visited = 0;
  for (const TraceFrame* f = this; f != nullptr && visited < max; f = f->previous_, ++visited) {
    if (visited < skip) continue;
    // Frames beyond 1024 are visited but not stored, so a very deep stack loses its outermost
    // names. With skip 1 and max 3, only the second and third frames are printed.
    if (count < static_cast<int>(sizeof printed / sizeof printed[0])) printed[count++] = f;
  }
  std::string out;
  for (int i = count - 1; i >= 0; --i) {
    if (i != count - 1) out += " -> ";
    if (printed[i]->name_ != nullptr) out += printed[i]->name_;
  }
  return out;
}

std::string TraceFrame::getTracebackSteps(int skip, bool xml) const {
  std::string out;
  int index = 0;
  for (const TraceFrame* f = this; f != nullptr; f = f->previous_, ++index) {
    if (index < skip) continue;
    const char* name = f->name_ != nullptr ? f->name_ : "";
    if (!xml) {
      out += name;
      out += '\n';
      continue;
    }
    out += "<step>";
    appendXmlEscaped(out, name);
    out += "</step>\r\n";
  }
  return out;
}

std::string TraceFrame::getCallerName() const {
  if (previous_ == nullptr || previous_->name_ == nullptr) return std::string();
  return previous_->name_;
}

void setThreadName(const char* name) {
  ThreadDiagBlock& b = threadDiag();
  if (name == nullptr) name = "";
  std::strncpy(b.threadName, name, sizeof b.threadName - 1);
  // strncpy writes no NUL when name has 255 or more characters.
  b.threadName[sizeof b.threadName - 1] = '\0';
}

const char* setErrorSourceFile(const char* path) {
  threadDiag().sourceFile = path;
  return path;
}

}  // namespace vr
