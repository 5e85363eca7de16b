/*
 * Turns a help request into one page of a help folder and hands that page to the installed
 * backend. displayHelpTopic chooses the help file name, warns when it lies on a network share,
 * maps the WinHelp command to an HTML Help one and calls htmlHelp, which finds the folder and
 * page. Failures travel back through g_lastError, which htmlHelp clears on entry, so it has to be
 * read before the next call. The backend, path reader, support details and cached path are
 * process-wide state.
 */
#include "ui/controls/ctlcore/vrhelp.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <utility>

#include "core/vrenv.h"
#include "core/vrfileiter.h"
#include "core/vrstring.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"

namespace vr {

namespace {
HelpBackend* g_backend = nullptr;
std::string& cache() {
  static std::string c;
  return c;
}
std::function<std::string()>& pathReader() {
  static std::function<std::string()> r;
  return r;
}
std::string g_article, g_address;
HelpLastError g_lastError;

std::string programPath() {
  if (pathReader()) return pathReader()();
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, size_t(n));
}

// The help folder a ".CHM" path stands for: "<stem>.help" beside it, found
// whatever its case. Empty when there is none.
std::string helpFolder(const std::string& chmPath) {
  std::string p = chmPath;
  const size_t slash = p.find_last_of("\\/");
  const size_t dot = p.rfind('.');
  // The dot counts as an extension only after the last separator: "/opt/v1.2/app" stays whole,
  // while "/opt/app.CHM" loses ".CHM".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.erase(dot);
  if (p.empty()) return std::string();
  std::string native;
  if (!resolveExisting(p + ".help", &native) || !isDirectory(native)) return std::string();
  return native;
}
}  // namespace

HelpBackend* setHelpBackend(HelpBackend* backend) { return std::exchange(g_backend, backend); }
void setProgramPathReader(std::function<std::string()> reader) { pathReader() = std::move(reader); }
void setHelpSupportInfo(const std::string& articleId, const std::string& address) {
  g_article = articleId;
  g_address = address;
}
void resetHelpPathCache() { cache().clear(); }
const std::string& helpPathCache() { return cache(); }
HelpLastError htmlHelpLastError() { return g_lastError; }

bool pathIsNetworkPath(const std::string& path) {
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'))
    return true;
  // statfs fails for a path that does not exist, so the loop climbs to the nearest ancestor that
  // does, and that file system decides the answer. It gives up with false before asking about the
  // root itself.
  std::string native = resolvePath(path);
  while (!native.empty()) {
    struct statfs st;
    if (statfs(native.c_str(), &st) == 0) {
      // f_type may be a signed type, in which 0xFF534D42 would be negative; the cast lets it match
      // the unsigned constants.
      switch (static_cast<unsigned long>(st.f_type)) {
        case 0x6969UL:      // NFS
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x517BUL:      // SMB
        case 0x65735546UL:  // FUSE (sshfs and the like)
          return true;
        default:
          return false;
      }
    }
    const size_t slash = native.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    native.erase(slash);
  }
  return false;
}

// A missing folder or page records a negative hr with a description. An unknown command, an absent
// backend or a backend that answers 0 leaves hr at 0, and displayHelpTopic uses that difference to
// pick its message.
uintptr_t htmlHelp(const std::string& path, uint32_t command, uint32_t data) {
  g_lastError = HelpLastError{};
  const std::string folder = helpFolder(path);
  if (folder.empty()) {
    g_lastError = HelpLastError{-2147024894,  // file not found
                                fmt("The help file \"%s\" cannot be found.", path.c_str())};
    return 0;
  }
  std::string page;
  switch (command) {
    // Context 1200 asks for "1200.html".
    case HH_HELP_CONTEXT: page = fmt("%u.html", data); break;
    case HH_DISPLAY_INDEX: page = "keywords.html"; break;
    case HH_DISPLAY_TOPIC: page = "index.html"; break;
    default: return 0;
  }
  std::string native;
  if (!resolveExisting(folder + "/" + page, &native)) {
    g_lastError = HelpLastError{-2147467259, fmt("The help topic \"%s\" does not exist.", page.c_str())};
    return 0;
  }
  if (g_backend == nullptr) return 0;
  return g_backend->openPage(native);
}

uintptr_t displayHelpTopic(HelpHost* host, uint32_t data, uint32_t command, const char* helpName,
                           bool nameIsFullPath) {
  if (host == nullptr) return 0;
  std::string path;
  if (helpName == nullptr) {
    // The default name is worked out once and then reused. If the program path cannot be read the
    // cache stays empty, so the next request tries again.
    if (cache().empty()) {
      const std::string prog = programPath();
      if (!prog.empty()) {
        const SplitPath sp(prog);
        cache() = fmt("%s%s%s.CHM", sp.drive.c_str(), sp.folder.c_str(), sp.name.c_str());
      }
    }
    path = cache();
  } else if (nameIsFullPath) {
    path = helpName;
  } else {
    const std::string prog = programPath();
    if (!prog.empty()) {
      const SplitPath sp(prog);
      path = fmt("%s%s%s.CHM", sp.drive.c_str(), sp.folder.c_str(), helpName);
    }
  }
  // The notice only informs; the attempt to open the help goes on afterwards.
  if (InitInstanceDone != 0 && pathIsNetworkPath(path)) {
    const std::string product = getCurrentProductName();
    std::string text = "The " + product +
                       " Help file you're trying to open is not installed locally.\n\nWhile at the "
                       "workstation, please run Setup.exe from the Ardox data folder on the server to "
                       "install " +
                       product + " and its Help file locally.";
    if (!g_article.empty() && !g_address.empty())
      text += " If Setup.exe has already been run, refer to KB article " + g_article +
              " for additional troubleshooting steps (" + g_address + ").";
    host->showNotLocalNotice(text);
  }
  host->beginWaitCursor();
  host->cancelTracking();
  uintptr_t result = 0;
  uint32_t hhCommand;
  switch (command) {
    case HELP_CONTEXT: hhCommand = HH_HELP_CONTEXT; break;
    case HELP_INDEX: hhCommand = HH_DISPLAY_INDEX; break;
    // The default topic takes no argument, so the caller's data is dropped.
    case HELP_FINDER: hhCommand = HH_DISPLAY_TOPIC, data = 0; break;
    default:
      // This early exit has to end the wait cursor as well, to balance beginWaitCursor.
      host->endWaitCursor();
      return 0;
  }
  result = htmlHelp(path, hhCommand, data);
  if (result == 0) {
    // Copied before the retry, because the second htmlHelp call resets the stored error. A context
    // request whose page is missing falls back to the default topic, and if that fails too the
    // user is told about the first failure.
    const HelpLastError err = htmlHelpLastError();
    if (command == HELP_CONTEXT) result = htmlHelp(path, HH_DISPLAY_TOPIC, 0);
    if (result == 0) {
      if (err.hr < 0)
        host->showFailure(err.description, MB_ICONEXCLAMATION);
      else
        host->showFailure(kFailedToLaunchHelp, MB_OK);
    }
  }
  host->endWaitCursor();
  return result;
}

}  // namespace vr
