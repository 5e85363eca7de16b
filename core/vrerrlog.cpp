/*
 * Turns a reported error into an XML record and keeps it in vrerror.xml. buildErrorRecord gathers
 * the text from the application state, the thread's data and the neighbours' hooks; appendErrorLog
 * then locks the file, starts or trims it where its size calls for that, and writes the record
 * over the closing root tag, followed by a new one. A record can also be stored in one of three
 * registry values, from which collectParkedErrors moves it to the log and then frees the value.
 * The key of those values contains the data-folder id, so the id must be set before they are used.
 */
#include "core/vrerrlog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"
#include "platform/vrregistry.h"

namespace vr {

// Written both when a log is begun and when it is trimmed, so either way the file opens with the
// same 102 bytes. With the opening root tag the head is 114 bytes long.
const char kErrorLogHeader[] =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"vrerror.xsl\"?>\r\n";

namespace {

constexpr char kRoot[] = "<ErrorLog>\r\n";
constexpr char kRootEnd[] = "</ErrorLog>";
// Must match the start of what buildErrorRecord writes, because trimLog finds record boundaries by
// it. A shorter "<Error" would also match the root tag and the ErrorNumber element inside a
// record.
constexpr char kRecordStart[] = "<Error Date";
// A log without records is 127 bytes long (114 of head, the closing tag and a line end), so it
// falls below this limit and is simply written anew. Anything else shorter than 150 bytes is
// replaced as well.
constexpr off_t kMinLogSize = 150;
// The wide gap to the 500,000 bytes kept means that a trimmed log can grow by about 2 MB before it
// has to be rewritten again.
constexpr off_t kMaxLogSize = 2500000;
constexpr off_t kKeepTail = 500000;
constexpr size_t kChunk = 32768;
constexpr size_t kWindow = 4096;

// An empty path stays empty: a lone separator would name the root directory. Either kind of slash
// at the end counts as a separator.
std::string withTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path;
}

bool isBlank(const std::string& s) { return is_blank(s); }

// The thread id as the log prints it (hexadecimal of the native id).
unsigned long threadNumber(std::thread::id id) {
  // A thread id can only be streamed, so its text is parsed back as a decimal number; getExtraInfo
  // prints that number in hexadecimal. Text that does not begin with a number gives 0.
  std::ostringstream os;
  os << id;
  return std::strtoul(os.str().c_str(), nullptr, 10);
}

// One task as an XML line. The login number and command are padded on the right to five
// characters, and the user to ten on request. A task without a description is shown as its
// product's short name plus " System Menu".
std::string taskLine(const ActiveTask& t, bool padUser) {
  const std::string desc = t.description.empty() ? productShortNameOf(t.system) + " System Menu" : t.description;
  // Padding applies to the text as shown, so pad before escaping.
  const std::string user = padUser ? fmt("%-10s", t.userId.c_str()) : t.userId;
  return "<task System=\"" + xmlEscape(productCodeOf(t.system)) + "\" User=\"" + xmlEscape(user) +
         "\" LoginNumber=\"" + fmt("%-5d", t.loginNumber) + "\" Cmd=\"" + fmt("%-5d", t.command) + "\">" +
         xmlEscape(desc) + "</task>\r\n";
}

// The error code written after "VRX=" and its opening quote.
int codeFromAttributes(const std::string& attrs) {
  // For VRX="1070" the search stops at the V, four characters and the quote are skipped, and atoi
  // reads 1070 up to the closing quote. Attributes without VRX= give 0.
  const size_t at = attrs.find("VRX=");
  if (at == std::string::npos) return 0;
  size_t p = at + 4;
  if (p < attrs.size() && attrs[p] == '"') ++p;
  return std::atoi(attrs.c_str() + p);
}

// Whole-buffer reads and writes at an offset.
bool readAt(int fd, char* buf, size_t n, off_t at) {
  // A short read continues where it stopped, and one interrupted by a signal is repeated. Reaching
  // the end of the file before n bytes counts as failure, and the buffer may then be partly
  // filled.
  while (n > 0) {
    const ssize_t r = pread(fd, buf, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

bool writeAt(int fd, const char* buf, size_t n, off_t at) {
  // On failure some of the bytes may already be in the file, which is why appendErrorLog restores
  // the old end afterwards.
  while (n > 0) {
    const ssize_t w = pwrite(fd, buf, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// Reserves n bytes at offset at; true also where the file system cannot
// reserve (the write then finds out).
bool roomFor(int fd, off_t at, size_t n) {
  // posix_fallocate returns the error number itself and leaves errno alone. It can also lengthen
  // the file, so a caller that gives up has to cut it back.
  const int r = posix_fallocate(fd, at, static_cast<off_t>(n));
  return r == 0 || r == EOPNOTSUPP || r == EINVAL || r == ENOSYS;
}

// Looks only at the first len bytes, since a reused buffer may hold older data behind them. The
// result is relative to the buffer; callers add the file offset at which they read it.
off_t findIn(const std::vector<char>& buf, size_t len, const char* needle) {
  const size_t n = std::strlen(needle);
  if (len < n) return -1;
  for (size_t i = 0; i + n <= len; ++i)
    if (std::memcmp(buf.data() + i, needle, n) == 0) return static_cast<off_t>(i);
  return -1;
}

// Drops the oldest records of an oversized log: the first record that starts
// in its last 500,000 bytes becomes the first record. The file is changed
// only once such a record start has been found.
bool trimLog(int fd, off_t& size) {
  std::vector<char> buf(kChunk);
  off_t recordStart = -1;
  // Needs a size above 500,000, or the first offset would be negative; the caller trims only above
  // 2,500,000. Example: at 2,600,000 bytes the search starts at 2,100,000; if a record starts at
  // 2,100,300, the 499,700 bytes from there move behind the 114-byte head and the new size is
  // 499,814.
  for (off_t off = size - kKeepTail; off < size; off += static_cast<off_t>(kChunk)) {
    const size_t len = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kChunk), size - off));
    if (!readAt(fd, buf.data(), len, off)) return false;
    const off_t hit = findIn(buf, len, kRecordStart);
    if (hit >= 0) {
      recordStart = off + hit;
      break;
    }
  }
  if (recordStart < 0) return false;
  const std::string head = std::string(kErrorLogHeader) + kRoot;
  if (!writeAt(fd, head.data(), head.size(), 0)) return false;
  off_t to = static_cast<off_t>(head.size());
  // The ranges may overlap, but the target lies below the source, so copying forward overwrites
  // only bytes already read. The closing root tag at the end of the file moves along with the
  // records.
  for (off_t from = recordStart; from < size;) {
    const size_t len = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kChunk), size - from));
    if (!readAt(fd, buf.data(), len, from) || !writeAt(fd, buf.data(), len, to)) return false;
    from += static_cast<off_t>(len);
    to += static_cast<off_t>(len);
  }
  // Without the cut, the old records beyond the new end would remain in the file. The new size
  // goes back through the reference because the caller looks for the closing tag from there.
  if (ftruncate(fd, to) != 0) return false;
  size = to;
  return true;
}

// Position of the closing root tag, searched from the end in windows of
// 4,096 bytes that overlap by 20; the end of the file when there is none.
off_t closingTagPosition(int fd, off_t size) {
  const off_t w = std::min<off_t>(static_cast<off_t>(kWindow), size);
  if (w <= 0) return size;
  std::vector<char> buf(static_cast<size_t>(w));
  for (off_t k = 0;; ++k) {
    // In a log of 600,000 bytes that ends with the 11-byte tag, the first window starts at 595,924
    // and holds 4,076 bytes. The tag is found at 4,065 in it, which gives position 599,989.
    off_t start = size - ((k + 1) * w - 20);
    if (start < 0) start = 0;
    const size_t len = static_cast<size_t>(std::min<off_t>(w, size - start));
    if (!readAt(fd, buf.data(), len, start)) return size;
    const off_t hit = findIn(buf, len, kRootEnd);
    if (hit >= 0) return start + hit;
    if (start == 0) return size;
  }
}

}  // namespace

// The "CV" for product 20 applies only while no hook is installed. Once there is one, its null
// answer becomes "Unknown" for every id, 20 included.
std::string productCodeOf(int productId) {
  VR_TRACE("productCodeOf");
  if (errorHandlerHooks().productCode != nullptr) {
    const char* code = errorHandlerHooks().productCode(productId);
    return code != nullptr ? code : "Unknown";
  }
  return productId == 20 ? "CV" : "Unknown";
}

std::string productShortNameOf(int productId) {
  VR_TRACE("productShortNameOf");
  if (errorHandlerHooks().productShortName != nullptr) {
    const char* name = errorHandlerHooks().productShortName(productId);
    return name != nullptr ? name : "Unknown";
  }
  return "Unknown";
}

// The xml switch affects only the thread name; task lines are escaped either way. The rows come
// from the tracker's local table, and without a valid table the ActiveTasks element stays empty.
std::string getExtraInfo(bool xml) {
  VR_TRACE("getExtraInfo");
  const AppState& app = appState();
  std::string text;
  text += fmt("\n<InitInstanceDone>%d</InitInstanceDone>", 0);
  text += fmt("\n<ExitInstanceStarted>%d</ExitInstanceStarted>", app.exitInstanceStarted.load());
  text += fmt("\n<BeeHivesAborted>%d</BeeHivesAborted>", 0);
  text += fmt("\n<ExitInstanceDone>%d</ExitInstanceDone>", 0);
  const std::string name = xml ? xmlEscape(threadDiag().threadName) : std::string(threadDiag().threadName);
  text += fmt("\n<Thread>%s 0x%lx</Thread>", name.c_str(), threadNumber(std::this_thread::get_id()));
  text += fmt("\n<MainThreadID>0x%lx</MainThreadID>", threadNumber(app.mainThreadId));
  text += "\n\n<ActiveTasks>\n";
  std::vector<ActiveTask> rows;
  if (errorHandlerHooks().taskTable != nullptr && errorHandlerHooks().taskTable(false, &rows)) {
    for (const ActiveTask& t : rows) text += taskLine(t, false);
  }
  text += "\n</ActiveTasks>\n";
  return text;
}

// The row must not be null, since its flags are read unchecked. The attributes, message and steps
// go in as they are and must already be valid XML; the source file name is escaped here. The file
// name comes from the process-wide lastErrorFileName, so that has to be set before the call.
std::string buildErrorRecord(const std::string& xmlAttributes, const ErrorTableEntry* row,
                             const std::string& sourceFile, const std::string& xmlMessage,
                             const std::string& xmlSteps) {
  VR_TRACE("buildErrorRecord");
  const AppState& app = appState();
  std::string rec;
  SystemTime now;
  VRGetLocalTime(&now);
  rec += fmt("<Error Date=\"%d-%02d-%02d\" Time=\"%02d:%02d:%02d\" Sent=\"N\">\r\n", now.wYear, now.wMonth,
             now.wDay, now.wHour, now.wMinute, now.wSecond);
  rec += "<System ReleaseDate=\"" + xmlEscape(app.releaseDate) + "\" VersionNumber=\"" +
         xmlEscape(app.releaseVersion) + "\">" + xmlEscape(productCodeOf(app.currentProductId)) + "</System>\r\n";
  rec += "<User>" + xmlEscape(app.currentUserId) + "</User>\r\n";
  rec += "<ComputerName>" + xmlEscape(vrGetComputerName()) + "</ComputerName>\r\n";
  rec += "<InitialWorkingDirectory>" + xmlEscape(withTrailingSeparator(app.initialWorkingDirectory)) +
         "</InitialWorkingDirectory>\r\n";
  char cwd[4096];
  std::string current = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  // The cut comes before the separator is added, so the element can hold 261 characters. If the
  // directory cannot be read, the element is empty.
  if (current.size() > 260) current.resize(260);
  rec += "<CurrentWorkingDirectory>" + xmlEscape(withTrailingSeparator(current)) + "</CurrentWorkingDirectory>\r\n";
  if (!localInstallDir().empty())
    rec += "<LocalInstallDir>" + xmlEscape(withTrailingSeparator(localInstallDir())) + "</LocalInstallDir>";
  rec += "<ErrorNumber " + xmlAttributes + "/>\r\n";
  const std::string fileName = lastErrorFileName;
  rec += "<FileName>" +
         ((row->flags & EF_FILE_NAME) != 0 && !isBlank(fileName) ? xmlEscape(fileName) : std::string("N/A")) +
         "</FileName>\r\n";
  // The two flags work in opposite ways: the file name above appears only when its flag is set,
  // the source file unless its flag is set. A blank value gives N/A in both cases.
  rec += "<SourceFile>" +
         ((row->flags & EF_NO_SOURCE) == 0 && !isBlank(sourceFile) ? xmlEscape(sourceFile) : std::string("N/A")) +
         "</SourceFile>\r\n";
  if (threadDiag().threadName[0] != '\0')
    rec += "<ThreadName>" + xmlEscape(threadDiag().threadName) + "</ThreadName>";
  rec += xmlMessage;
  rec += "<TracebackPath>\r\n" + xmlSteps + "</TracebackPath>\r\n";
  const std::string engine =
      errorHandlerHooks().engineLibraryName != nullptr ? errorHandlerHooks().engineLibraryName() : std::string();
  rec += engine.empty() ? std::string("<FileHandler>None</FileHandler>\r\n")
                        : "<FileHandler>" + xmlEscape(engine) + "</FileHandler>\r\n";
  const std::string server =
      errorHandlerHooks().serverName != nullptr ? errorHandlerHooks().serverName() : std::string();
  if (!server.empty()) rec += "<ServerName>" + xmlEscape(server) + "</ServerName>\r\n";
  const int code = codeFromAttributes(xmlAttributes);
  // Only these two codes list the tasks, from the filtered table and with padded users. The
  // element is written even when no rows are available.
  if (code == 1070 || code == 1385) {
    rec += "<ActiveTasks>\r\n";
    std::vector<ActiveTask> rows;
    if (errorHandlerHooks().taskTable != nullptr && errorHandlerHooks().taskTable(true, &rows)) {
      for (const ActiveTask& t : rows) rec += taskLine(t, true);
    }
    rec += "</ActiveTasks>\r\n";
  }
  // Process facts when the report came from outside any traced function.
  if (vrTraceFrame_.getTracebackPath(2, 3).empty()) {
    const std::string extra = getExtraInfo(true);
    if (!extra.empty()) {
      // Extra facts go in just before the closing tag of an element the message already brought,
      // so the record does not get a second AdditionalInformation.
      const size_t close = rec.find("</AdditionalInformation>");
      if (rec.find("<AdditionalInformation>") == std::string::npos || close == std::string::npos)
        rec += "<AdditionalInformation>" + extra + "</AdditionalInformation>";
      else
        rec.insert(close, extra);
    }
  }
  rec += "</Error>\r\n";
  return rec;
}

// The id is read on each call, so a record stored under one id is not found after the id changes.
std::string errorSlotKeyPath() {
  VR_TRACE("errorSlotKeyPath");
  return "Software\\VRX\\QETempDir\\" + dataFolderId() + "\\Errors";
}

// Returns the slot used, 0 to 2, or -1 when nothing was stored. A key that already holds three
// values takes no more.
int writeErrorRegistrySlot(const std::string& record) {
  VR_TRACE("writeErrorRegistrySlot");
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, errorSlotKeyPath().c_str(), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return -1;
  int slot = -1;
  uint32_t values = 0;
  if (RegQueryInfoKey(key, nullptr, &values) == ERROR_SUCCESS && values <= 2) {
    // The first unused name, so a parked report is never overwritten.
    for (int i = 0; i < 3 && slot < 0; ++i) {
      const std::string name = "Error" + std::to_string(i);
      uint32_t size = 0;
      // Free slots need not be at the end: with Error0 and Error2 present the count is 2, and the
      // record goes into Error1. The stored size includes the terminating zero.
      if (RegQueryValueEx(key, name.c_str(), nullptr, nullptr, &size) == ERROR_FILE_NOT_FOUND) {
        if (RegSetValueEx(key, name.c_str(), REG_SZ, reinterpret_cast<const uint8_t*>(record.c_str()),
                          static_cast<uint32_t>(record.size() + 1)) == ERROR_SUCCESS)
          slot = i;
        break;
      }
    }
  }
  RegCloseKey(key);
  return slot;
}

void clearRegistryEntry(int slot) {
  VR_TRACE("clearRegistryEntry");
  // The -1 of a failed writeErrorRegistrySlot may be passed here and does nothing.
  if (slot < 0) return;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, errorSlotKeyPath().c_str(), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValue(key, ("Error" + std::to_string(slot)).c_str());
  RegCloseKey(key);
}

std::string readRegistrySlot(int slot) {
  VR_TRACE("readRegistrySlot");
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, errorSlotKeyPath().c_str(), KEY_READ, &key) != ERROR_SUCCESS) return {};
  const std::string name = "Error" + std::to_string(slot);
  uint32_t size = 0;
  std::string out;
  // The first query gets only the size, the second the data. The text ends at the first zero byte
  // or at the size read, so a value without a terminator is not read past its end. A missing slot
  // gives an empty string, which collectParkedErrors skips.
  if (RegQueryValueEx(key, name.c_str(), nullptr, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    std::vector<uint8_t> buf(size);
    if (RegQueryValueEx(key, name.c_str(), nullptr, buf.data(), &size) == ERROR_SUCCESS)
      out.assign(reinterpret_cast<const char*>(buf.data()), strnlen(reinterpret_cast<const char*>(buf.data()), size));
  }
  RegCloseKey(key);
  return out;
}

// Uses the directory recorded at start-up, so a later change of directory does not move the log.
// Only when none is recorded does the current directory take its place.
std::string errorLogPath() {
  VR_TRACE("errorLogPath");
  std::string dir = appState().initialWorkingDirectory;
  if (dir.empty()) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) dir = cwd;
  }
  return withTrailingSeparator(dir) + "vrerror.xml";
}

int collectParkedErrors() {
  VR_TRACE("collectParkedErrors");
  if (dataFolderId().empty()) return 0;
  int moved = 0;
  for (int slot = 0; slot < 3; ++slot) {
    // The value is deleted only after the log has taken the record. If the process ends between
    // the two steps, the record is logged twice rather than lost.
    const std::string record = readRegistrySlot(slot);
    if (record.empty()) continue;
    if (!appendErrorLog(record)) break;  // the log cannot take it now: it stays parked
    clearRegistryEntry(slot);
    ++moved;
  }
  return moved;
}

bool appendErrorLog(const std::string& record) {
  VR_TRACE("appendErrorLog");
  const int fd = openBeneath(errorLogPath(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Deny other writers for as long as the file is open.
  struct flock lk{};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;
  // This call does not wait: if another open of the log holds the lock, the function returns false
  // and leaves the contents alone. The lock belongs to this open file and ends with the close
  // below. Locks of this kind require l_pid to be zero, which the empty braces provide.
  bool ok = fcntl(fd, F_OFD_SETLK, &lk) == 0;
  struct stat st{};
  off_t size = 0;
  if (ok) {
    ok = fstat(fd, &st) == 0;
    size = st.st_size;
  }
  // A log begun here whose first lines the disk cannot take is removed
  // again: a log is never left empty or cut inside its first lines.
  bool headFailed = false;
  if (ok && size < kMinLogSize) {
    const std::string empty = std::string(kErrorLogHeader) + kRoot + kRootEnd + "\r\n";
    ok = ftruncate(fd, 0) == 0 && roomFor(fd, 0, empty.size()) && writeAt(fd, empty.data(), empty.size(), 0);
    // Set only after the lock was obtained and a new head failed, so a log that is merely locked
    // by someone else is not removed below.
    headFailed = !ok;
    size = static_cast<off_t>(empty.size());
  }
  if (ok && size > kMaxLogSize) ok = trimLog(fd, size);
  if (ok) {
    // In a log just begun this is 114, so the first record replaces the 13 bytes of closing tag
    // and line end. Without a closing tag it is the end of the file, and the record is added
    // there.
    const off_t at = closingTagPosition(fd, size);
    // What the record overwrites (the closing tag) is put back when the
    // record does not fit: the log stays whole without it.
    std::string end(static_cast<size_t>(size - at), '\0');
    const bool endRead = end.empty() || readAt(fd, end.data(), end.size(), at);
    const std::string tail = record + kRootEnd;
    // The room is taken first where the file system can reserve it: on a
    // full disk nothing of the record is written.
    ok = roomFor(fd, at, tail.size()) && writeAt(fd, tail.data(), tail.size(), at);
    // Cutting to the old size first removes whatever was reserved or written beyond it; then the
    // saved bytes go back over the start of the record. This is skipped if they could not be read
    // beforehand.
    if (!ok && endRead && ftruncate(fd, size) == 0) writeAt(fd, end.data(), end.size(), at);
  }
  if (headFailed) unlinkBeneath(errorLogPath());
  close(fd);
  return ok;
}

}  // namespace vr
