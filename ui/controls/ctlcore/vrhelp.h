// The program's help display. A help request names a help file
// "<drive><folder><stem>.CHM" beside the program file (or another stem, or a
// full path); on Linux that name stands for the folder "<stem>.help" beside
// it (any case) holding one page per topic: "index.html" (the default
// topic), "keywords.html" (the index) and "<context id>.html". A help
// backend opens a page in the desktop's browser; tests install a recording
// one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vr {

// WinHelp commands.
enum : uint32_t {
  HELP_CONTEXT = 1, HELP_QUIT = 2, HELP_INDEX = 3, HELP_CONTENTS = 3, HELP_CONTEXTPOPUP = 8,
  HELP_FINDER = 11
};
// HTML Help commands the display issues.
enum : uint32_t { HH_DISPLAY_TOPIC = 0, HH_DISPLAY_INDEX = 2, HH_HELP_CONTEXT = 15 };

class HelpBackend {
 public:
  virtual ~HelpBackend() = default;
  // Opens a page (a native file path); non-zero when it was opened.
  virtual uintptr_t openPage(const std::string& nativePath) = 0;
};
// Installs the backend (not owned; null: none, every request fails).
// Returns the previous one.
HelpBackend* setHelpBackend(HelpBackend* backend);

// What the display needs of the window that asks for help.
class HelpHost {
 public:
  virtual ~HelpHost() = default;
  // Leaves context-help mode, closes popups, releases the mouse grab.
  virtual void cancelTracking() = 0;
  virtual void beginWaitCursor() = 0;
  virtual void endWaitCursor() = 0;
  // The not-installed-locally notice: a hideable box (group "DisplayHelp",
  // name "HelpNotLocal", information icon, caption "Install Help Locally").
  virtual void showNotLocalNotice(const std::string& text) = 0;
  // A failure prompt (style MB_ICONEXCLAMATION, the warning icon, or MB_OK).
  virtual void showFailure(const std::string& text, uint32_t style) = 0;
};

// The running program's file (a native path); tests replace it. A reader
// that returns "" stands for a path that cannot be read. Null restores the
// real one (/proc/self/exe).
void setProgramPathReader(std::function<std::string()> reader);
// The support article and address named by the not-installed notice; its
// sentence is left out while either is empty.
void setHelpSupportInfo(const std::string& articleId, const std::string& address);
// Forgets the cached help path (tests).
void resetHelpPathCache();
// The cached help path ("" until the first request without a help name).
const std::string& helpPathCache();

// The HTML Help stand-in: command and data on the help file path. Returns
// the opened page's handle, 0 on failure (see htmlHelpLastError).
uintptr_t htmlHelp(const std::string& path, uint32_t command, uint32_t data);
struct HelpLastError {
  int32_t hr = 0;  // negative: a failure
  std::string description;
};
HelpLastError htmlHelpLastError();
// True for a path on a network share (a "\\" path, or a file system that is
// mounted from the network).
bool pathIsNetworkPath(const std::string& path);

// The display: host null answers 0. Returns the help window (non-zero) or 0.
uintptr_t displayHelpTopic(HelpHost* host, uint32_t data, uint32_t command, const char* helpName,
                           bool nameIsFullPath);

// The framework's prompt for a help start that failed.
inline constexpr const char* kFailedToLaunchHelp = "Unable to start the help.";

}  // namespace vr
