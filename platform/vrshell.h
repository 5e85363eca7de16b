// Shell folders on Linux (XDG base directories).
//
// The program asks the shell for a few well-known folders by their CSIDL
// numbers; here they map to:
//   CSIDL_APPDATA (roaming application data): $XDG_CONFIG_HOME, default
//       ~/.config
//   CSIDL_LOCAL_APPDATA: $XDG_DATA_HOME, default ~/.local/share
//   CSIDL_COMMON_APPDATA (all users): $VRX_COMMON_APPDATA, default the first
//       folder of $XDG_CONFIG_DIRS, default /etc/xdg
//   CSIDL_WINDOWS (the Windows folder, where old programs kept INI files):
//       $VRX_WINDOWS_DIR; there is none when it is not set
// XDG variables that hold a relative path are ignored, as the XDG rules say.
// Results are Linux paths without a trailing separator.
#pragma once

#include <string>

namespace vr {

enum : int {
  CSIDL_APPDATA = 0x001A,
  CSIDL_LOCAL_APPDATA = 0x001C,
  CSIDL_WINDOWS = 0x0024,
  CSIDL_COMMON_APPDATA = 0x0023,
};

// The folder of csidl; false (and *folder untouched) when there is none.
bool getShellFolder(int csidl, std::string* folder);

// The user's home folder ($HOME, else the password database); empty when
// neither names one.
std::string homeFolder();

}  // namespace vr
