// Results that can say why they failed (RVal), guards that release a system
// resource exactly once, a stopwatch (CodeTimer) and the process-wide
// GlobalVars object.
//
// None of these report to the user: RVal carries the failure to the caller,
// a guard's failed release goes to the developer trace output only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vrregistry.h"

namespace vr {

// The system's pass/fail value.
enum PF : int { PF_FAIL = 0, PF_PASS = 1 };

// A system result code (success when not negative), kept apart from plain
// ints so that the RVal constructors cannot be confused.
struct SysResult {
  int32_t code;
};

// The result of an operation. Which threads: any; an RVal is a value.
class RVal {
 public:
  enum Kind : int { kSuccess = 0, kFailure = 1, kErrorCode = 2, kSysResult = 3, kSysError = 4 };

  RVal(bool ok, const char* text);
  RVal(PF result, const char* text);
  RVal(SysResult result, const char* text);
  RVal(int kind, int code, const char* text);
  RVal(const char* failureText);
  RVal(const RVal& other);

  RVal& operator=(const RVal& other);
  // kind := success when result is PF_PASS, else failure; the rest stays.
  RVal& operator=(PF result);

  // True for kind 0, and for kind 3 when code >= 0.
  operator bool() const;
  operator PF() const;
  // 1 for kind 0, 0 for kind 1, the code otherwise.
  operator long() const;

  // The text to report (see the kinds); kinds 3 and 4 store the system's text
  // into the message (hasText stays false).
  std::string getMsg();
  // message := text + getMsg() when text is not null or empty.
  void prependMsg(const char* text);
  // getMsg() then yields the empty text.
  void clearMsg();

  int kind() const { return kind_; }
  int code() const { return code_; }
  bool hasText() const { return hasText_; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  int kind_;
  int code_;
  bool hasText_;
};

// The developer trace output. Discarded unless a sink is installed (tests).
using DebugTraceSink = void (*)(const std::string& line);
DebugTraceSink setDebugTraceSink(DebugTraceSink sink);
void debugTrace(const std::string& line);

// Guard base: releases the handle once, on release() or in the destructor,
// and remembers where the resource was taken. A failed release writes
// "%s(%d): Unable to release resource allocated at this location\n%s" to the
// developer trace output and changes nothing else.
template <class H>
class ResBase {
 public:
  ResBase(const ResBase&) = delete;
  ResBase& operator=(const ResBase&) = delete;
  virtual ~ResBase() = default;

  void release() {
    if (released_) return;
    releaseNow();
  }
  bool released() const { return released_; }
  H handle() const { return handle_; }

 protected:
  ResBase(H handle, const char* file, int line) : released_(false), file_(file), line_(line), handle_(handle) {}
  // Called by the concrete guard's constructor when the handle is not null.
  virtual void onAcquire() {}
  // Releases the handle; false with failureText on failure.
  virtual bool doRelease(std::string& failureText) = 0;
  // For the concrete guards' destructors (the base cannot call doRelease
  // once the derived part is gone).
  void releaseInDestructor() {
    if (!released_ && handle_ != H()) releaseNow();
  }

 private:
  void releaseNow() {
    std::string failure;
    if (!doRelease(failure)) {
      const char* file = (file_ != nullptr && *file_ != '\0') ? file_ : "Unknown file";
      debugTrace(std::string(file) + "(" + std::to_string(line_) +
                 "): Unable to release resource allocated at this location\n" + failure);
    }
    released_ = true;
  }

  bool released_;
  const char* file_;
  int line_;
  H handle_;
};

// An open registry key.
class ResRegistryKey : public ResBase<HKEY> {
 public:
  ResRegistryKey(HKEY* key, const char* file, int line);
  ~ResRegistryKey() override { releaseInDestructor(); }

 protected:
  bool doRelease(std::string& failureText) override;
};

// A block of the shell's allocator; on this platform that is the C heap.
class ResIMalloc : public ResBase<void*> {
 public:
  ResIMalloc(void** block, const char* file, int line);
  ~ResIMalloc() override { releaseInDestructor(); }

 protected:
  bool doRelease(std::string& failureText) override;
};

// A block of the C heap. Over a plain pointer it records no file and line -1.
class ResMalloc : public ResBase<void*> {
 public:
  ResMalloc(void** block, const char* file, int line);
  explicit ResMalloc(void* block);
  ~ResMalloc() override { releaseInDestructor(); }

 protected:
  bool doRelease(std::string& failureText) override;
};
// The two further variants, identical in behaviour.
class ResMalloc2 : public ResMalloc {
 public:
  using ResMalloc::ResMalloc;
};
class ResMalloc3 : public ResMalloc2 {
 public:
  using ResMalloc2::ResMalloc2;
};

// A stopwatch on the monotonic clock (counts of nanoseconds).
class CodeTimer {
 public:
  explicit CodeTimer(const char* name, bool reportOnDestroy = false);
  virtual ~CodeTimer();

  void start();
  double elapsed() const;  // seconds
  void reset();
  bool running() const { return running_; }

  // The counter the timers read; tests install a fake. Null restores the
  // monotonic clock.
  using CounterFn = int64_t (*)();
  static CounterFn setCounter(CounterFn fn);

 private:
  int64_t startCount_ = 0;
  int64_t spare_ = 0;  // only ever cleared
  int64_t accumulated_ = 0;
  int64_t frequency_ = 0;
  bool running_ = false;
  bool reportOnDestroy_;
  std::string name_;
};

// The process-wide object of the system; nothing reads or changes its value.
class GlobalVars {
 public:
  GlobalVars() = default;
  virtual ~GlobalVars() = default;
  int value = 0;
};
GlobalVars& globalVars();

}  // namespace vr
