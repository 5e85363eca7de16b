#include "core/vrexcept.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrerrlog.h"
#include "core/vrtrace.h"
#include "core/vrxmlesc.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
constexpr size_t kAltStackSize = 1 << 20;  // the full report runs on it

// Fixed when the filter is installed; read by the signal handler.
char crashPath[4096];
mode_t crashMode = 0666;  // the data folder's sharing, whatever the umask
char prebuilt[8192];  // the process facts of the record (escaped)
size_t prebuiltLength = 0;
long utcOffsetSeconds = 0;
volatile sig_atomic_t crashPending = 0;
pthread_t crashThread;  // the thread whose emergency record is pending

// Async-signal-safe text building into a fixed buffer.
struct SafeBuf {
  char data[24576];
  size_t len = 0;
  void put(char c) {
    if (len < sizeof data) data[len++] = c;
  }
  void put(const char* s) {
    for (; s != nullptr && *s != '\0'; ++s) put(*s);
  }
  void putEscaped(const char* s) {
    for (; s != nullptr && *s != '\0'; ++s) {
      if (const char* with = xmlEscapeOf(static_cast<unsigned char>(*s))) put(with);
      else put(*s);
    }
  }
  void putNumber(unsigned long v, unsigned base, int width) {
    char digits[32];
    int n = 0;
    do {
      const unsigned d = static_cast<unsigned>(v % base);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
      v /= base;
    } while (v != 0 && n < 32);
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(digits[--n]);
  }
};

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned long doe = static_cast<unsigned long>(z - era * 146097);
  const unsigned long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  const unsigned long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned long mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

std::string withSeparator(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string dataFolder() {
  std::string dir = appState().initialWorkingDirectory;
  if (dir.empty()) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) dir = cwd;
  }
  return withSeparator(dir);
}

void prepareEmergencyRecord() {
  // Resolved now: the signal handler cannot search folders.
  const std::string path = resolvePath(dataFolder() + "vrcrash.xml");
  std::strncpy(crashPath, path.c_str(), sizeof crashPath - 1);
  crashPath[sizeof crashPath - 1] = '\0';
  crashMode = static_cast<mode_t>(newFileMode());
  const AppState& app = appState();
  const std::string host = vrGetComputerName();
  const std::string dir = xmlEscape(dataFolder());
  std::string facts = "<System ReleaseDate=\"" + xmlEscape(app.releaseDate) + "\" VersionNumber=\"" +
                      xmlEscape(app.releaseVersion) + "\">" + xmlEscape(productCodeOf(app.currentProductId)) +
                      "</System>\r\n<User>" + xmlEscape(app.currentUserId) + "</User>\r\n<ComputerName>" +
                      xmlEscape(host) +
                      "</ComputerName>\r\n<InitialWorkingDirectory>" + dir +
                      "</InitialWorkingDirectory>\r\n<CurrentWorkingDirectory>" + dir +
                      "</CurrentWorkingDirectory>\r\n";
  if (facts.size() >= sizeof prebuilt) facts.resize(sizeof prebuilt - 1);
  std::memcpy(prebuilt, facts.data(), facts.size());
  prebuiltLength = facts.size();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  utcOffsetSeconds = local.tm_gmtoff;
}

void onFatalSignal(int sig, siginfo_t* /*info*/, void* /*context*/) {
  const int code = (sig == SIGSEGV || sig == SIGBUS) ? 3001 : 3000;
  lastExceptionCode = static_cast<uint32_t>(sig);
  writeEmergencyRecord(code, static_cast<unsigned>(sig));
  topLevelExceptionFilter(sig);
  // The report returned (shut-down Retry/Ignore): default handling. The
  // signal is blocked while this handler runs and the disposition is the
  // default again, so the raised signal ends the process on return (a
  // faulting instruction faults again with the default action).
  raise(sig);
}

void onTerminate() {
  std::string what;
  if (std::exception_ptr p = std::current_exception()) {
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception type";
    }
  }
  lastExceptionCode = SIGABRT;
  writeEmergencyRecord(3000, SIGABRT);
  // Remove the filter, then report.
  for (int s : kFatalSignals) signal(s, SIG_DFL);
  std::set_terminate(nullptr);
  setErrorSourceFile("vrerr");
  errorHandlerBase(3000, 0, what.empty() ? "" : ("Uncaught exception: " + what).c_str(), true);
  std::abort();
}

}  // namespace

void topLevelExceptionFilter(int signalNumber) {
  // The code the report prints for rows with the exception-code flag.
  lastExceptionCode = static_cast<uint32_t>(signalNumber);
  // Remove the filter: a fault while reporting takes the default action.
  for (int s : kFatalSignals) signal(s, SIG_DFL);
  std::set_terminate(nullptr);
  // Report it: a memory fault as 3001, any other fatal event as 3000.
  setErrorSourceFile("vrerr");
  const int code = (signalNumber == SIGSEGV || signalNumber == SIGBUS) ? 3001 : 3000;
  errorHandlerBase(code, 0, "", true);
}

std::string crashRecordPath() {
  VR_TRACE("crashRecordPath");
  if (crashPath[0] != '\0') return crashPath;
  return resolvePath(dataFolder() + "vrcrash.xml");
}

bool writeEmergencyRecord(int code, unsigned exceptionCode) {
  if (crashPath[0] == '\0') return false;
  SafeBuf b;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const long local = static_cast<long>(ts.tv_sec) + utcOffsetSeconds;
  long days = local / 86400;
  long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  long year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  b.put("<Error Date=\"");
  b.putNumber(static_cast<unsigned long>(year), 10, 1);
  b.put('-');
  b.putNumber(month, 10, 2);
  b.put('-');
  b.putNumber(day, 10, 2);
  b.put("\" Time=\"");
  b.putNumber(static_cast<unsigned long>(secs / 3600), 10, 2);
  b.put(':');
  b.putNumber(static_cast<unsigned long>(secs / 60 % 60), 10, 2);
  b.put(':');
  b.putNumber(static_cast<unsigned long>(secs % 60), 10, 2);
  b.put("\" Sent=\"N\">\r\n");
  for (size_t i = 0; i < prebuiltLength; ++i) b.put(prebuilt[i]);
  b.put("<ErrorNumber VRX=\"");
  b.putNumber(static_cast<unsigned long>(code), 10, 1);
  b.put("\" Location=\"0\" Windows=\"");
  b.putNumber(exceptionCode, 16, 1);
  b.put("\"/>\r\n<FileName>N/A</FileName>\r\n<SourceFile>VRERR</SourceFile>\r\n");
  const ThreadDiagBlock& diag = threadDiag();
  if (diag.threadName[0] != '\0') {
    b.put("<ThreadName>");
    b.putEscaped(diag.threadName);
    b.put("</ThreadName>");
  }
  b.put("<Message>\r\n<Text>Error ");
  b.putNumber(static_cast<unsigned long>(code), 10, 1);
  b.put("-0-");
  b.putNumber(exceptionCode, 16, 1);
  b.put(code == 3001 ? " Access Violation" : " Program Exception");
  b.put(" has occurred in VRERR.</Text>\r\n</Message>\r\n");
  b.put("<AdditionalInformation>\r\n<Message>Recorded by the fatal-signal handler; the full report did not "
        "complete.</Message>\r\n</AdditionalInformation>\r\n");
  b.put("<TracebackPath>\r\n");
  for (const TraceFrame* f = diag.top; f != nullptr; f = f->previous()) {
    b.put("<step>");
    b.putEscaped(f->name());
    b.put("</step>\r\n");
  }
  b.put("</TracebackPath>\r\n<FileHandler>None</FileHandler>\r\n</Error>\r\n");
  // The data folder is shared: a link another user put at the name is not
  // followed, a pipe is not waited on, and a file with other names (a hard
  // link to a file elsewhere) is not emptied.
  const int fd = open(crashPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, crashMode);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(fd, 0) != 0) {
    close(fd);
    return false;
  }
  if (st.st_uid == geteuid()) fchmod(fd, crashMode);
  size_t done = 0;
  bool ok = true;
  while (done < b.len) {
    const ssize_t w = write(fd, b.data + done, b.len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  close(fd);
  if (ok) {
    crashThread = pthread_self();
    crashPending = 1;
  }
  return ok;
}

void discardCrashRecord() {
  // Only the crashing thread's own report holds the record; another thread's
  // report that happens to run first must leave the file alone.
  if (crashPending == 0 || !pthread_equal(crashThread, pthread_self())) return;
  unlink(crashPath);
  crashPending = 0;
}

bool collectCrashRecord() {
  VR_TRACE("collectCrashRecord");
  const std::string path = crashRecordPath();
  // Read through real folders, never through a link, never waiting on a
  // pipe: anything but a file of its own at the name is not this program's
  // record and stays as it is.
  const int fd = openBeneath(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_nlink != 1) {  // a file with other names is not the record written
    close(fd);
    return true;
  }
  std::string record;
  char buf[8192];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    record.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (n < 0) return true;  // unreadable now: kept for the next start
  if (record.empty() || record.compare(0, 11, "<Error Date") != 0) {
    // Not a record (cut short before anything was written): nothing to keep.
    unlinkBeneath(path);
    return true;
  }
  if (!appendErrorLog(record)) return false;
  unlinkBeneath(path);
  return true;
}

void installExceptionFilter() {
  VR_TRACE("installExceptionFilter");
  prepareEmergencyRecord();
  collectCrashRecord();

  // The handlers run on a stack of their own, so a stack overflow can still
  // be reported (on the installing thread).
  static void* altStack = nullptr;
  if (altStack == nullptr) {
    void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem != MAP_FAILED) {
      stack_t ss{};
      ss.ss_sp = mem;
      ss.ss_size = kAltStackSize;
      if (sigaltstack(&ss, nullptr) == 0) altStack = mem;
      else munmap(mem, kAltStackSize);
    }
  }
  struct sigaction sa{};
  sa.sa_sigaction = onFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kFatalSignals) sigaction(s, &sa, nullptr);
  std::set_terminate(onTerminate);

  // A floating division by zero raises SIGFPE from now on.
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO);
}

}  // namespace vr
