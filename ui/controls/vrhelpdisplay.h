// The help display on Qt: the window that asks is cleared of popups, mouse
// grabs and What's This mode, the wait cursor shows while the page is
// found, and the page opens in the desktop's browser. The rules live in
// ui/controls/ctlcore/vrhelp.h.
#pragma once

#include <cstdint>

#include "ui/controls/ctlcore/vrhelp.h"

class QWidget;

namespace vr {

// The program's one road to help: data and command as WinHelp takes them
// (HELP_CONTEXT with a context id, HELP_INDEX, HELP_FINDER, HELP_QUIT), a
// help file stem or full path, or null for the program's own. Non-zero when
// a page was opened; 0 for a null window.
uintptr_t DisplayHelpTopic(QWidget* window, uint32_t data, uint32_t command, const char* helpName,
                           bool nameIsFullPath);

// Opens pages with QDesktopServices::openUrl.
class DesktopHelpBackend : public HelpBackend {
 public:
  uintptr_t openPage(const std::string& nativePath) override;
};

// Installs the desktop backend (unless one is installed) and routes the
// message boxes' Help to DisplayHelpTopic. Called by the Qt user-interface
// service when it is made.
void installHelpDisplay();

}  // namespace vr
