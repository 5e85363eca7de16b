/*
 * Supplies the program with its per-user and system facts: INI values, option words, machine data,
 * the local clock, product names, and whether background work may run now. Both profile calls turn
 * a file name into a path, read the lines into a list and work on that list; nothing is cached
 * between calls, and a change rewrites the file whole. Asking for "VRX.INI" also prepares its
 * folder, which can create it, change its rights, show a message box and copy in an older file.
 * The clock source, the working date and the lock-wait probe are process-wide settings that stay
 * until set again. Product names come from one table, which start-up also hands to the error
 * handler as hooks.
 */
#include "core/vrenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrerr.h"
#include "core/vrexcept.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"
#include "platform/vrshell.h"
#include "platform/vrui.h"

namespace vr {

int32_t InitInstanceDone = 0;

namespace {

// Set once the rights message has been shown, and not cleared again here. From then on
// getVrxAppDataPath neither asks again nor retries the change of rights in this process.
bool permissionPromptShown = false;

// While on, VRGetLocalTime takes its date from workingDate, whose time-of-day fields are not used.
bool workingDateOn = false;
SystemTime workingDate;

// Null means the system clock.
LocalTimeSource timeSource = nullptr;
// Null means no layer has registered a probe, which doAsyncProcess takes as no lock being waited
// for.
bool (*lockWaitProbe)() = nullptr;

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// ---- INI file ----

struct IniLine {
  std::string text;  // without the line end
};

// The file a profile name stands for; false when it stands for none.
bool profilePath(const char* fileName, std::string* path) {
  if (fileName == nullptr) return false;
  // The comparison is exact and regards case: "vrx.ini" falls through to the bare-name rule below
  // and names a file in the Windows folder instead.
  if (std::strcmp(fileName, "VRX.INI") == 0) {
    std::string folder;
    // This call does more than name the folder: it may create it and copy in an older INI file, so
    // even a plain read of "VRX.INI" can change the disk.
    if (!getVrxAppDataPath(&folder)) return false;
    *path = folder + "/VRX.INI";
    return true;
  }
  const std::string name(fileName);
  // A name with a slash, backslash or colon already says where it is and is used as given.
  if (name.find_first_of("\\/:") == std::string::npos) {
    std::string windows;
    if (!getShellFolder(CSIDL_WINDOWS, &windows)) return false;
    *path = windows + "/" + name;
    return true;
  }
  *path = name;
  return true;
}

// Reads the file's lines; false when it cannot be read (missing is empty).
bool readLines(const std::string& path, std::vector<std::string>* lines, bool* crlf) {
  lines->clear();
  *crlf = true;
  std::string native;
  // A missing file is a success with no lines and CR LF chosen, so a first write can create the
  // file.
  if (!resolveExisting(path, &native)) return true;
  // Never waiting on a pipe at the name.
  std::string all;
  if (!readWholeFile(native, &all)) return false;
  // Only a file with line feeds and not one CR LF pair keeps bare line feeds. A file that mixes
  // both comes back with CR LF on every line when it is written.
  if (!all.empty() && all.find("\r\n") == std::string::npos && all.find('\n') != std::string::npos)
    *crlf = false;
  size_t i = 0;
  while (i < all.size()) {
    size_t j = all.find('\n', i);
    if (j == std::string::npos) j = all.size();
    std::string line = all.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    // Stepping past the line feed means a final line end adds no empty last line: "a\nb\n" and
    // "a\nb" both give two lines.
    i = j + 1;
  }
  return true;
}

// "[name]" lines.
bool sectionName(const std::string& line, std::string* name) {
  const std::string t = trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  // The name ends at the first ']' and what follows is ignored, so "[ Main ] note" gives "Main".
  // Without a ']' the line is no section header.
  const size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = trim(t.substr(1, close - 1));
  return true;
}

// "key=value" lines (not comments).
bool keyValue(const std::string& line, std::string* key, std::string* value) {
  const std::string t = trim(line);
  if (t.empty() || t[0] == ';') return false;
  // The split is at the first '=', so "path=a=b" gives the key "path" and the value "a=b". A line
  // without '=' is not an entry and does not show up when keys are listed.
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = trim(t.substr(0, eq));
  *value = trim(t.substr(eq + 1));
  return true;
}

bool sameNoCase(const std::string& a, const char* b) { return sameNameNoCase(a, b); }

// Copies text into buffer the way the profile read does; the length copied.
int copyOut(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // One byte is held back for the NUL: with size 5, "hello" is stored as "hell" and 4 is returned.
  const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

// Copies a list of NUL-terminated names ending with a second NUL.
int copyList(const std::vector<std::string>& names, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  int at = 0;
  for (const std::string& n : names) {
    // One byte beyond the name and its own NUL must stay free for the closing NUL. With size 8 and
    // the names "AB" and "CDEF", the first leaves at = 3; the second would need 3 + 4 + 1 = 8 of
    // the 7 bytes allowed, so room is 3, "CDE" is copied and 6 is returned.
    if (at + static_cast<int>(n.size()) + 1 > size - 1) {
      // Truncated: as much as fits, then the two NULs; size - 2.
      const int room = size - 2 - at;
      // The room is zero or less when the names before it already fill the buffer; then only the
      // two NULs are set.
      if (room > 0) std::memcpy(buffer + at, n.data(), static_cast<size_t>(room));
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buffer + at, n.data(), n.size());
    at += static_cast<int>(n.size());
    buffer[at++] = '\0';
  }
  buffer[at] = '\0';
  return at == 0 ? 0 : at;
}

bool writeLinesAtomically(const std::string& path, const std::vector<std::string>& lines, bool crlf) {
  std::string content;
  for (const std::string& l : lines) content += l + (crlf ? "\r\n" : "\n");
  const std::string target = resolvePath(path);
  if (target.empty()) return false;  // no Linux path (an unmapped drive)
  // Written beside, synced, renamed over the file, its folder synced; the
  // rights of the file replaced kept.
  return durable::replaceFile(target, content, 0600) == 0;
}

// Copies src to dst unless dst exists; dst is made owner-only.
void copyNoOverwrite(const std::string& src, const std::string& dst) {
  std::ifstream in(src, std::ios::binary);
  if (!in) return;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // O_EXCL makes the test for an existing file and its creation one step, so a file another
  // process makes in the meantime is kept. It also means that the unlink below can only meet a
  // file created by this call.
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = durable::writeAll(fd, data.data(), data.size()) == 0 && durable::syncFile(fd) == 0;
  // A write error may be reported only at close, so a failed close counts as a failed copy.
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(dst.c_str());  // never leave half a file
  else syncFolderOf(dst);
}

// ---- products ----

struct ProductRow {
  const char* longName;
  const char* code;
  const char* shortName;
};

// nullptr: no row in that table.
const ProductRow kProducts[24] = {
    {"System Configuration", "SC", "SysConfig"},        // 0
    {"Ardox Billing", "XB", "Ardox"},                   // 1
    {"Veltrano Case Management", "VL", "Veltrano"},     // 2
    {"Ardox Task Monitor", "TM", "Task Monitor"},       // 3
    {"KLD General Ledger", "GL", "KLD"},                // 4
    {"FDX Trust Accounting", "TR", "FDX"},              // 5
    {"PVX Accounts Payable", "AP", "PVX"},              // 6
    {"Ardox Report Writer", "RW", "Report Writer"},     // 7
    {nullptr, nullptr, nullptr},                        // 8
    {"Ardox Document Assembly", "DA", "Documents"},     // 9
    {"Ardox Director Service", "DS", "Director"},       // 10
    {"Ardox Installation Monitor", "IM", "Inst Monitor"},  // 11
    {nullptr, nullptr, nullptr},                        // 12
    {"Ardox Live Backup", "LB", "Live Backup"},         // 13
    {nullptr, nullptr, nullptr},                        // 14
    {"Ardox Backup and Restore", "BR", "Backup"},       // 15
    {"Ardox Reindex Utility", "RI", "Reindex"},         // 16
    {"Ardox Synchronisation", "SY", "Sync"},            // 17
    {"Ardox Data Export", "EX", "Export"},              // 18
    {nullptr, nullptr, nullptr},                        // 19
    {nullptr, "CV", "Conversion"},                      // 20: no long name
    {"Ardox Mail Gateway", "MG", "Mail Gateway"},       // 21
    {"Ardox Calendar Service", "CS", nullptr},          // 22: no short name
    {"Ardox Web Access", "WA", "Web Access"},           // 23
};

// The field is picked by a member pointer, so the three name lookups share one range check and one
// fallback. The id is the row index: id 20 gives the code "CV" but "Unknown" as its long name, and
// id 8 or 24 gives "Unknown" for any field. The result points to static text and must not be
// freed.
const char* productField(int id, const char* ProductRow::*field) {
  if (id < 0 || id > 23) return "Unknown";
  const char* v = kProducts[id].*field;
  return v != nullptr ? v : "Unknown";
}

}  // namespace

// ---------------------------------------------------------------------------

int vrGetProfile(const char* section, const char* key, const char* defaultValue, char* buffer, int size,
                 const char* fileName) {
  VR_TRACE("vrGetProfile");
  std::string path;
  if (!profilePath(fileName, &path)) return 0;
  if (buffer == nullptr || size <= 0) return 0;
  std::vector<std::string> lines;
  bool crlf = true;
  // An unreadable file is treated as empty here, so the caller still gets its default.
  // vrWriteProfile must not do the same.
  if (!readLines(path, &lines, &crlf)) lines.clear();

  if (section == nullptr) {
    std::vector<std::string> names;
    std::string n;
    for (const std::string& l : lines) {
      if (sectionName(l, &n)) names.push_back(n);
    }
    return copyList(names, buffer, size);
  }
  std::vector<std::string> keys;
  bool inSection = false;
  std::string n, k, v;
  for (const std::string& l : lines) {
    if (sectionName(l, &n)) {
      if (inSection) break;  // the first section of that name counts
      inSection = sameNoCase(n, section);
      continue;
    }
    if (!inSection || !keyValue(l, &k, &v)) continue;
    if (key == nullptr) {
      keys.push_back(k);
    } else if (sameNoCase(k, key)) {
      // Quotes are dropped only as a matching pair around the whole value, one pair at most. The
      // length test keeps a value that is a single quote character from being taken as both ends.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return copyOut(v, buffer, size);
    }
  }
  if (key == nullptr) return copyList(keys, buffer, size);
  // Trailing blanks are dropped from the default only; a value from the file was trimmed by
  // keyValue, but blanks inside its quotes stay.
  std::string def = defaultValue != nullptr ? defaultValue : "";
  while (!def.empty() && def.back() == ' ') def.pop_back();
  return copyOut(def, buffer, size);
}

int vrWriteProfile(const char* section, const char* key, const char* value, const char* fileName) {
  VR_TRACE("vrWriteProfile");
  if (section == nullptr) return 0;
  std::string path;
  if (!profilePath(fileName, &path)) return 0;
  std::vector<std::string> lines;
  bool crlf = true;
  // Stopping here protects the file: going on with an empty list would replace all its contents
  // with the one new entry.
  if (!readLines(path, &lines, &crlf)) return 0;
  const bool fileExisted = pathExists(path);

  // Find the section and, within it, the key.
  long secStart = -1, secEnd = static_cast<long>(lines.size()), keyLine = -1, lastContent = -1;
  std::string n, k, v;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (sectionName(lines[i], &n)) {
      // The next header of any name ends the section, so a later section of the same name is not
      // touched. This matches vrGetProfile, which also reads only the first.
      if (secStart >= 0) {
        secEnd = static_cast<long>(i);
        break;
      }
      if (sameNoCase(n, section)) {
        secStart = static_cast<long>(i);
        lastContent = secStart;
      }
      continue;
    }
    if (secStart < 0) continue;
    if (!trim(lines[i]).empty()) lastContent = static_cast<long>(i);
    // The first of several equal keys is the one changed or deleted, the same one vrGetProfile
    // returns. If it is deleted, the next one becomes visible to readers.
    if (keyLine < 0 && key != nullptr && keyValue(lines[i], &k, &v) && sameNoCase(k, key))
      keyLine = static_cast<long>(i);
  }

  if (key == nullptr) {
    // Delete the whole section.
    if (secStart < 0) return 1;
    // The range runs from the header up to the next header or the end of the file, so comments and
    // blank lines in between go too.
    lines.erase(lines.begin() + secStart, lines.begin() + secEnd);
  } else if (value == nullptr) {
    // Deleting what is not there counts as success and leaves the file unwritten.
    if (keyLine < 0) return 1;
    lines.erase(lines.begin() + keyLine);
  } else {
    // The value is written as given, without added quotes. Blanks at its ends survive a later read
    // only if the value brings its own quotes.
    const std::string entry = std::string(key) + "=" + value;
    if (keyLine >= 0) {
      lines[static_cast<size_t>(keyLine)] = entry;
    } else if (secStart >= 0) {
      lines.insert(lines.begin() + lastContent + 1, entry);
    } else {
      if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(entry);
    }
  }
  if (!fileExisted && lines.empty()) return 1;
  return writeLinesAtomically(path, lines, crlf) ? 1 : 0;
}

bool getVrxAppDataPath(std::string* out) {
  VR_TRACE("getVrxAppDataPath");
  if (out == nullptr) return false;
  // Cleared first, so a false return leaves an empty string and not an old path.
  out->clear();
  std::string appData;
  if (!getShellFolder(CSIDL_APPDATA, &appData) || appData.size() >= static_cast<size_t>(kVrMaxPath))
    return false;
  const std::string folder = appData + "/Ardox";
  *out = folder;
  if (!isDirectory(folder)) {
    vrMakeDir(folder.c_str());
    std::string native;
    // The rights are narrowed only right after the folder was missing; those of a folder already
    // there are left to the access check below.
    if (resolveExisting(folder, &native)) ::chmod(native.c_str(), 0700);  // the user's own
  }

  if (vrAccess(folder.c_str(), GENERIC_READ | GENERIC_WRITE) != 0 && !permissionPromptShown) {
    // With isUACEnabled giving false and GetOSVersion giving 0, this comes down to not being the
    // superuser. The superuser gets no message, and as the flag then stays unset, the change of
    // rights is tried on each call that finds access refused.
    if (!runningElevated() && (isUACEnabled() || GetOSVersion(nullptr) != 10)) {
      MessageBoxRequest box;
      box.kind = 2;
      box.caption = "Permissions Change Required";
      box.text =
          "The Ardox application data folder needs to be updated.\n"
          "This process will require administrative user rights.";
      box.style = MB_OK | MB_ICONINFORMATION;
      ui().messageBox(box);
      permissionPromptShown = true;
    }
    setAppDataAccess(folder, 0);
  }

  if (!pathExists(folder + "/VRX.INI")) {
    std::string source;
    std::string windows;
    if (getShellFolder(CSIDL_WINDOWS, &windows) && resolveExisting(windows + "/VRX.INI", &source)) {
      // found in the Windows folder
    } else {
      std::string common;
      // An empty source is what says below that there is nothing to copy, so anything the first
      // lookup left in it must go.
      source.clear();
      if (getShellFolder(CSIDL_COMMON_APPDATA, &common)) resolveExisting(common + "/Ardox/VRX.INI", &source);
    }
    if (!source.empty()) copyNoOverwrite(source, resolvePath(folder) + "/VRX.INI");
  }
  // True means the folder could be named. A failure to create it, change its rights or copy the
  // INI file is not reported to the caller.
  return true;
}

std::string getWVrxOptVar(const char* word, bool suppress) {
  VR_TRACE("getWVrxOptVar");
  if (suppress || word == nullptr || *word == '\0') return std::string();
  const char* env = std::getenv("wvrxOpt");
  if (env == nullptr || is_blank(env)) return std::string();
  // The result runs from the match to the next space, so a value joined to the word comes along:
  // with "log dbg=3 x" the word "dbg" gives "dbg=3".
  const char* hit = findNoCase(env, word);
  if (hit == nullptr) return std::string();
  const char* end = std::strchr(hit, ' ');
  return end != nullptr ? std::string(hit, end) : std::string(hit);
}

bool wvrxOptVarExists(const char* word, bool suppress) {
  VR_TRACE("wvrxOptVarExists");
  if (suppress) return false;
  return !getWVrxOptVar(word, false).empty();
}

int GetOSVersion(std::string* name) {
  VR_TRACE("GetOSVersion");
  if (name != nullptr) {
    struct utsname u;
    *name = ::uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : std::string("Unknown OS");
  }
  return 0;
}

bool runningElevated() {
  VR_TRACE("runningElevated");
  return ::geteuid() == 0;
}

bool isUACEnabled() {
  VR_TRACE("isUACEnabled");
  return false;
}

std::string vrGetComputerName() {
  VR_TRACE("vrGetComputerName");
  char host[256] = {};
  // One byte less than the array is offered, so the zeroed last byte still ends a name that was
  // cut off.
  if (::gethostname(host, sizeof host - 1) != 0) return std::string();
  std::string name(host);
  name = name.substr(0, name.find('.'));
  // The cut comes after the domain is removed: "build-server-east.lan" becomes
  // "build-server-east", then its first 15 characters, and the result is "\\BUILD-SERVER-EA".
  if (name.size() > 15) name.resize(15);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (name.empty()) return std::string();
  return "\\\\" + name;
}

void VRGetLocalTime(SystemTime* t) {
  VR_TRACE("VRGetLocalTime");
  if (t == nullptr) return;
  if (timeSource != nullptr) {
    timeSource(t);
  } else {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    ::localtime_r(&ts.tv_sec, &tm);
    t->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    t->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    t->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    t->wDay = static_cast<uint16_t>(tm.tm_mday);
    t->wHour = static_cast<uint16_t>(tm.tm_hour);
    t->wMinute = static_cast<uint16_t>(tm.tm_min);
    t->wSecond = static_cast<uint16_t>(tm.tm_sec);
    t->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  }
  // This comes after both clock branches, so the working date also replaces the date of an
  // installed time source; the time of day is kept.
  if (workingDateOn) {
    t->wYear = workingDate.wYear;
    t->wMonth = workingDate.wMonth;
    t->wDayOfWeek = workingDate.wDayOfWeek;
    t->wDay = workingDate.wDay;
  }
}

// The date is stored without checks, even when the override is switched off. The day of the week
// is not worked out from the date, so the caller must pass one that fits.
void setWorkingDate(bool on, uint16_t year, uint16_t month, uint16_t dayOfWeek, uint16_t day) {
  VR_TRACE("setWorkingDate");
  workingDateOn = on;
  workingDate.wYear = year;
  workingDate.wMonth = month;
  workingDate.wDayOfWeek = dayOfWeek;
  workingDate.wDay = day;
}

void setLocalTimeSource(LocalTimeSource source) {
  VR_TRACE("setLocalTimeSource");
  timeSource = source;
}

LocalTimeSource localTimeSource() { return timeSource; }

void getCurrSystemDateTime(std::string* date, std::string* time, bool fourDigitYear) {
  VR_TRACE("getCurrSystemDateTime");
  SystemTime t;
  VRGetLocalTime(&t);
  if (date != nullptr) {
    *date = fmt("%02d/%02d/%02d", t.wMonth, t.wDay, fourDigitYear ? t.wYear : t.wYear % 100);
  }
  if (time != nullptr) {
    int hour = t.wHour;
    const char* marker = hour >= 12 ? "PM" : "AM";
    // Twelve-hour clock: hour 13 becomes 01 PM, hour 12 stays 12 PM and hour 0 becomes 12 AM. The
    // marker is chosen before the hour is changed.
    if (hour > 12) hour -= 12;
    if (hour == 0) hour = 12;
    *time = fmt("%02d:%02d %s", hour, t.wMinute, marker);
  }
}

void setLockWaitProbe(bool (*probe)()) {
  VR_TRACE("setLockWaitProbe");
  lockWaitProbe = probe;
}

bool doAsyncProcess() {
  VR_TRACE("doAsyncProcess");
  // errorHandlerBase sets this flag before it shows a report and clears it only when the program
  // goes on, so timer work stays off while a report dialog pumps messages.
  if (errorHandlerActive != 0) return false;
  const std::string& dataFolder = appState().dataFolderPath;
  if (!dataFolder.empty()) {
    // Brings both paths to one spelling before they are compared: "/data/firm" and "/data/firm/"
    // both become "\data\firm\". Letter case still counts.
    auto canonical = [](std::string p) {
      for (char& c : p) {
        if (c == '/') c = '\\';
      }
      if (p.empty() || p.back() != '\\') p.push_back('\\');
      return p;
    };
    std::vector<char> buf(4096);
    // If the current folder cannot be read, the empty text becomes "\" and matches no ordinary
    // data folder, so background work is refused.
    const std::string cwd = ::getcwd(buf.data(), buf.size()) != nullptr ? buf.data() : "";
    if (canonical(dataFolder) != canonical(cwd)) return false;
  }
  if (lockWaitProbe != nullptr && lockWaitProbe()) return false;
  return lockRegistry().globalLockCount <= 0;
}

int getCurrentProductId() {
  VR_TRACE("getCurrentProductId");
  return appState().currentProductId;
}

const char* getProductName(int productId) {
  VR_TRACE("getProductName");
  return productField(productId, &ProductRow::longName);
}

const char* getProductCode(int productId) {
  VR_TRACE("getProductCode");
  return productField(productId, &ProductRow::code);
}

const char* getProductShortName(int productId) {
  VR_TRACE("getProductShortName");
  return productField(productId, &ProductRow::shortName);
}

const char* getCurrentProductName() {
  VR_TRACE("getCurrentProductName");
  return getProductName(getCurrentProductId());
}

const char* getCurrentProductCode() {
  VR_TRACE("getCurrentProductCode");
  return getProductCode(getCurrentProductId());
}

// Must run before the first report if that report is to have these lookups. The hooks are plain
// function pointers to static tables, so nothing has to be released.
void installProductNameHooks() {
  VR_TRACE("installProductNameHooks");
  errorHandlerHooks().productCode = &getProductCode;
  errorHandlerHooks().productShortName = &getProductShortName;
}

void startCoreRuntime() {
  VR_TRACE("startCoreRuntime");
  installExceptionFilter();
  installProductNameHooks();
}

bool diagnosticsEnabled() {
  VR_TRACE("diagnosticsEnabled");
  return false;
}

}  // namespace vr
