/*
 * Works out folder paths from environment variables, with the home folder or a fixed path as
 * fallback. getShellFolder picks the variable for a CSIDL number, and absoluteEnv lets only
 * absolute values through, so an empty string means "none" from one helper to the next. Paths are
 * not checked on disk, and each call reads the environment anew.
 */
#include "platform/vrshell.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vr {

namespace {

// An absolute path from the environment variable, else empty.
std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::string();
  return v;
}

// Stops at one character so that the root "/" survives; "/home/x//" becomes "/home/x".
std::string trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string underHome(const char* rel) {
  std::string home = homeFolder();
  // Without a home the result stays empty; adding rel would name a folder at the root.
  if (home.empty()) return home;
  return trimmed(home) + rel;
}

}  // namespace

std::string homeFolder() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) return trimmed(home);
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return trimmed(found->pw_dir);
  }
  return std::string();
}

bool getShellFolder(int csidl, std::string* folder) {
  std::string out;
  switch (csidl) {
    case CSIDL_APPDATA:
      out = absoluteEnv("XDG_CONFIG_HOME");
      if (out.empty()) out = underHome("/.config");
      break;
    case CSIDL_LOCAL_APPDATA:
      out = absoluteEnv("XDG_DATA_HOME");
      if (out.empty()) out = underHome("/.local/share");
      break;
    case CSIDL_COMMON_APPDATA: {
      out = absoluteEnv("VRX_COMMON_APPDATA");
      if (out.empty()) {
        const char* dirs = std::getenv("XDG_CONFIG_DIRS");
        // The text before the first colon: "/a:/b" gives "/a", while ":/b" gives an empty entry
        // and so selects /etc/xdg.
        std::string first = dirs != nullptr ? std::string(dirs).substr(0, std::string(dirs).find(':'))
                                            : std::string();
        out = !first.empty() && first[0] == '/' ? first : "/etc/xdg";
      }
      break;
    }
    case CSIDL_WINDOWS:
      out = absoluteEnv("VRX_WINDOWS_DIR");
      break;
    default:
      return false;
  }
  if (out.empty() || folder == nullptr) return false;
  *folder = trimmed(out);
  return true;
}

}  // namespace vr
