/*
 * Turns operation outcomes into values and text, releases owned resources, and measures time. An
 * RVal keeps a kind, a code and optional text; its conversions read kind and code, while getMsg
 * uses the text if it was given and otherwise derives one from the kind. The guards copy a handle
 * on construction and supply doRelease, which the base class calls and whose failures end up in
 * debugTrace. CodeTimer reads a replaceable counter and can report through the same trace. The
 * sink and the counter are process-wide atomics, so installing one affects every later call.
 */
#include "core/vrrval.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/vrerrtab.h"
#include "core/vrtrace.h"

namespace vr {

// ---- RVal -----------------------------------------------------------------

RVal::RVal(bool ok, const char* text)
    : message_(text != nullptr ? text : ""), kind_(ok ? kSuccess : kFailure), code_(0), hasText_(text != nullptr) {}

// Null text and empty text differ: null leaves hasText_ false, so getMsg picks a default for the
// kind, while "" counts as given and is returned as it is.
RVal::RVal(PF result, const char* text)
    : message_(text != nullptr ? text : ""),
      kind_(result == PF_PASS ? kSuccess : kFailure),
      code_(0),
      hasText_(text != nullptr) {}

RVal::RVal(SysResult result, const char* text)
    : message_(text != nullptr ? text : ""), kind_(kSysResult), code_(result.code), hasText_(text != nullptr) {}

// The kind is stored unchecked; a value outside the enum converts to false and, without text,
// reads as "Unknown message".
RVal::RVal(int kind, int code, const char* text)
    : message_(text != nullptr ? text : ""), kind_(kind), code_(code), hasText_(text != nullptr) {}

RVal::RVal(const char* failureText)
    : message_(failureText != nullptr ? failureText : ""), kind_(kFailure), code_(0), hasText_(failureText != nullptr) {}

RVal::RVal(const RVal& other) = default;

RVal& RVal::operator=(const RVal& other) {
  VR_TRACE("RVal::operator=");
  if (this != &other) {
    message_ = other.message_;
    kind_ = other.kind_;
    code_ = other.code_;
    hasText_ = other.hasText_;
  }
  return *this;
}

// Message, code and hasText_ survive, so text set for an earlier outcome is still what getMsg
// returns afterwards.
RVal& RVal::operator=(PF result) {
  VR_TRACE("RVal::operator=.3");
  kind_ = result == PF_PASS ? kSuccess : kFailure;
  return *this;
}

RVal::operator bool() const {
  VR_TRACE("RVal::operator bool");
  if (kind_ == kSuccess) return true;
  // Zero and positive system results are successes, so code 1 gives true and -5 gives false. Kinds
  // kErrorCode and kSysError fall through to false even when their code is 0.
  if (kind_ == kSysResult) return code_ >= 0;
  return false;
}

RVal::operator PF() const {
  VR_TRACE("RVal::operator PF");
  return static_cast<bool>(*this) ? PF_PASS : PF_FAIL;
}

RVal::operator long() const {
  VR_TRACE("RVal::operator long");
  if (kind_ == kSuccess) return 1;
  if (kind_ == kFailure) return 0;
  return code_;
}

std::string RVal::getMsg() {
  VR_TRACE("RVal::getMsg");
  if (hasText_) return message_;
  switch (kind_) {
    case kSuccess: return "The operation succeeded";
    case kFailure: return "The operation failed";
    case kErrorCode: return lookupError(code_)->message;
    case kSysResult:
    case kSysError:
      // Because hasText_ stays false, the text is looked up again on each call and message_ is
      // overwritten.
      message_ = getErrorString(code_, false, false);
      return message_;
    default: return "Unknown message";
  }
}

void RVal::prependMsg(const char* text) {
  VR_TRACE("RVal::prependMsg");
  if (text == nullptr || *text == '\0') return;
  // getMsg supplies the default when no text was given: "Save: " before a plain failure gives
  // "Save: The operation failed". Setting hasText_ afterwards keeps getMsg from deriving a new
  // text over it.
  message_ = std::string(text) + getMsg();
  hasText_ = true;
}

void RVal::clearMsg() {
  VR_TRACE("RVal::clearMsg");
  message_.clear();
  hasText_ = true;
}

// ---- developer trace output -------------------------------------------------

namespace {
std::atomic<DebugTraceSink> traceSink{nullptr};
}

DebugTraceSink setDebugTraceSink(DebugTraceSink sink) { return traceSink.exchange(sink); }

void debugTrace(const std::string& line) {
  // One load serves both the test and the call, so a sink swapped in between by another thread
  // cannot turn the call into one through null.
  DebugTraceSink sink = traceSink.load();
  if (sink != nullptr) sink(line);
}

// ---- guards -----------------------------------------------------------------

ResRegistryKey::ResRegistryKey(HKEY* key, const char* file, int line)
    : ResBase<HKEY>(key != nullptr ? *key : nullptr, file, line) {
  VR_TRACE("ResRegistryKey::ResRegistryKey");
  // During construction the virtual call reaches this class's version at most, not an override in
  // a class derived from it.
  if (handle() != nullptr) onAcquire();
}

bool ResRegistryKey::doRelease(std::string& failureText) {
  VR_TRACE("ResRegistryKey::doRelease");
  HKEY key = handle();
  // The destructor path skips null handles, so null arrives here only through an explicit
  // release(); a handle of -1 can come from either.
  if (key == nullptr || key == reinterpret_cast<HKEY>(static_cast<intptr_t>(-1))) {
    failureText = "Invalid registry key";
    return false;
  }
  const long err = RegCloseKey(key);
  if (err != ERROR_SUCCESS) {
    failureText = "Error closing registry key\nReason: " + getErrorString(static_cast<int>(err), false, false);
    return false;
  }
  return true;
}

ResIMalloc::ResIMalloc(void** block, const char* file, int line)
    : ResBase<void*>(block != nullptr ? *block : nullptr, file, line) {
  VR_TRACE("ResIMalloc::ResIMalloc");
  if (handle() != nullptr) onAcquire();
}

bool ResIMalloc::doRelease(std::string& failureText) {
  VR_TRACE("ResIMalloc::doRelease");
  // An explicit release() of a null block counts as a failure here, unlike in ResMalloc.
  if (handle() == nullptr) {
    failureText = "Invalid heap pointer";
    return false;
  }
  std::free(handle());
  return true;
}

ResMalloc::ResMalloc(void** block, const char* file, int line)
    : ResBase<void*>(block != nullptr ? *block : nullptr, file, line) {
  VR_TRACE("ResMalloc::ResMalloc");
  if (handle() != nullptr) onAcquire();
}

ResMalloc::ResMalloc(void* block) : ResBase<void*>(block, nullptr, -1) {
  VR_TRACE("ResMalloc::ResMalloc.2");
  if (handle() != nullptr) onAcquire();
}

bool ResMalloc::doRelease(std::string& /*failureText*/) {
  VR_TRACE("ResMalloc::doRelease");
  // free accepts null and does nothing, so no check is needed and release always succeeds.
  std::free(handle());
  return true;
}

// ---- CodeTimer ----------------------------------------------------------------

namespace {
int64_t monotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::atomic<CodeTimer::CounterFn> counterFn{nullptr};
// A replacement counter must also count nanoseconds, since CodeTimer divides by a fixed
// 1000000000: a difference of 1500000000 reads as 1.5 seconds.
int64_t readCounter() {
  CodeTimer::CounterFn fn = counterFn.load();
  return fn != nullptr ? fn() : monotonicNanos();
}
}  // namespace

CodeTimer::CounterFn CodeTimer::setCounter(CounterFn fn) { return counterFn.exchange(fn); }

CodeTimer::CodeTimer(const char* name, bool reportOnDestroy)
    : frequency_(1000000000), reportOnDestroy_(reportOnDestroy), name_(name != nullptr ? name : "") {
  VR_TRACE("CodeTimer::CodeTimer");
}

CodeTimer::~CodeTimer() {
  VR_TRACE("CodeTimer::~CodeTimer");
  if (reportOnDestroy_) {
    char line[64];
    std::snprintf(line, sizeof line, "%f", elapsed());
    debugTrace("CodeTimer '" + name_ + "' destructs with " + line + " seconds\n");
  }
}

void CodeTimer::start() {
  VR_TRACE("CodeTimer::start");
  // Starting a running timer keeps the first start point, so the time already measured is not
  // lost.
  if (!running_) startCount_ = readCounter();
  running_ = true;
}

double CodeTimer::elapsed() const {
  VR_TRACE("CodeTimer::elapsed");
  int64_t count = accumulated_;
  if (running_) count += readCounter() - startCount_;
  return static_cast<double>(count) / static_cast<double>(frequency_);
}

// Also stops the timer; start() must be called again before elapsed() moves away from 0.
void CodeTimer::reset() {
  VR_TRACE("CodeTimer::reset");
  startCount_ = 0;
  spare_ = 0;
  accumulated_ = 0;
  running_ = false;
}

namespace {
// Constructed during static initialisation, destroyed at exit.
GlobalVars theGlobalVars;
}  // namespace

GlobalVars& globalVars() { return theGlobalVars; }

}  // namespace vr
