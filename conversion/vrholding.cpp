#include "conversion/vrholding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "conversion/vrconvlog.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrexevers.h"
#include "core/vrbeneath.h"
#include "core/vrdurable.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrfirmguard.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "platform/vrwinerr.h"

namespace vr {

namespace {

void reportCorrupt(const std::string& text) {
  setErrorSourceFile("vrconvhold");
  errorHandlerBase(kDataCorrupt, 0, text.c_str(), true);
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Relative to the data folder: not rooted, without a drive and without a
// parent reference, whichever separator the caller used. A name that merely
// holds two dots ("old..dat") is a plain name and is accepted.
bool acceptablePath(const std::string& path) {
  if (isSeparator(path.front())) return false;
  if (path.find(':') != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Makes folder (relative) when it is missing; reports an unusable one. The
// move is tried all the same, except when the disk has no room for the
// folder: that is said (unless quiet) and false returned.
bool prepareFolder(const std::string& folder, bool quiet) {
  if (!vrFileExists(folder.c_str())) {
    // A run whose folder another start took makes no holding folder.
    requireFirm();
    errno = 0;
    if (vrMakeDir(folder.c_str()) != 0) {
      if (isDiskFullError(errno)) {
        if (!quiet) {
          MessageBoxRequest box;
          box.text = "The folder " + folder + " could not be made.  " +
                     diskFullText("", "run the conversion again");
          box.style = MB_OK | MB_ICONSTOP;
          ui().messageBox(box);
        }
        return false;
      }
      reportCorrupt("Unable to create folder " + folder);
    }
  } else if (vrAccess(folder.c_str(), 6) != 0) {
    reportCorrupt("No read and write access to folder " + folder);
  }
  return true;
}

// Every occurrence of from in text replaced by to.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The product whose main program a row delivers; -1 for the files the
// products share.
int rowProduct(const TempNameRow& row) {
  static const struct {
    const char* program;
    int product;
  } kPrograms[] = {
      {"APMAIN.EXE", PROD_PAYABLES}, {"PVX.EXE", PROD_PAYABLES},    {"VLMAIN.EXE", PROD_CASEMGMT},
      {"VL.EXE", PROD_CASEMGMT},     {"GLMAIN.EXE", PROD_LEDGER},   {"KLD.EXE", PROD_LEDGER},
      {"SCMAIN.EXE", PROD_SYSCONFIG}, {"VRXCONFG.EXE", PROD_SYSCONFIG}, {"TRMAIN.EXE", PROD_TRUST},
      {"FDX.EXE", PROD_TRUST},       {"XBMAIN.EXE", PROD_BILLING},  {"ARDX.EXE", PROD_BILLING},
      {"XBPALM.EXE", PROD_BILLING},
  };
  for (const auto& p : kPrograms) {
    if (std::string_view(p.program) == row.installedFile) return p.product;
  }
  return -1;
}

// The holding folder's numbered names of a file: "<name> (n).<ext>", n
// from 2 up to this; a file whose every name is taken is not moved.
constexpr int kHighestNumber = kHoldingNumberedNames;

// target for n = 1, else "<name> (n).<ext>" beside it.
std::string numberedName(const std::string& target, int n) {
  if (n <= 1) return target;
  const size_t slash = target.find_last_of('\\');
  const size_t dot = target.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExt ? target.substr(0, dot) : target;
  const std::string ext = hasExt ? target.substr(dot) : std::string();
  return stem + " (" + std::to_string(n) + ")" + ext;
}

// Opens a regular file for reading, never through a link; -1 otherwise.
int openRegular(const std::string& path, struct stat* st) {
  const int fd = openBeneath(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when kept (a file the holding folder keeps) holds exactly what path
// holds, both regular files; kept's bytes are then made durable (its copy
// is about to be the only one).
bool keptAlready(const std::string& path, const std::string& kept) {
  struct stat a {}, b {};
  const int fa = openRegular(path, &a);
  if (fa < 0) return false;
  const int fb = openRegular(kept, &b);
  bool same = fb >= 0 && a.st_size == b.st_size;
  if (same && (a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
    std::vector<char> x(1 << 16), y(1 << 16);
    for (off_t at = 0; same && at < a.st_size;) {
      const ssize_t n = ::pread(fa, x.data(), x.size(), at);
      if (n <= 0 || ::pread(fb, y.data(), static_cast<size_t>(n), at) != n) {
        same = false;
        break;
      }
      same = std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) == 0;
      at += n;
    }
  }
  if (same) same = durable::syncFile(fb) == 0;
  if (fb >= 0) ::close(fb);
  ::close(fa);
  return same;
}

// Says once per file and process, in a plain box, that path could not be
// moved into the holding folder, why, and what to do.
void tellNotMoved(const std::string& path, const std::string& holding, const std::string& why) {
  static std::set<std::string> told;
  if (!told.insert(path).second) return;
  MessageBoxRequest box;
  box.kind = 0;
  box.text = "\"" + path + "\" could not be moved into the folder " + holding + " (" + why +
             ").  Nothing was deleted: it stays where it is.\n\nMake " + holding +
             " a folder that can take it (move what stands in the way there elsewhere), then start the conversion "
             "again; if the conversion has ended, move the file into " + holding + " yourself.";
  box.style = MB_OK | MB_ICONEXCLAMATION;
  ui().messageBox(box);
}

}  // namespace

std::string holdingPath(const std::string& path, bool installMode) {
  std::string rel = path;
  for (char& c : rel) {
    if (c == '/') c = '\\';
  }
  return std::string(installMode ? kInstallHoldingFolder : kHoldingFolder) + "\\" + rel;
}

std::string nameOnDisk(const std::string& path) {
  std::string native;
  if (path.empty() || !resolveExisting(path, &native)) return path;
  return toProgramPath(native);
}

bool vrRemoveConv(const std::string& path, uint32_t flags, bool installMode, std::string* placedAt) {
  VR_TRACE("vrRemoveConv");
  if (path.empty()) return false;
  if (!acceptablePath(path)) {
    reportCorrupt("vrRemoveConv: refused path " + path);
    return false;
  }
  const std::string holding = installMode ? kInstallHoldingFolder : kHoldingFolder;
  const bool quiet = (flags & RMCONV_QUIET) != 0;
  if (!prepareFolder(holding, quiet)) return false;
  // The file keeps its folders' and its own names as they are on disk, so
  // the holding folder's subfolders take one case whoever moves first.
  std::string relative = nameOnDisk(path);
  if (relative.empty() || !acceptablePath(relative)) relative = path;
  std::string target = holdingPath(relative, installMode);
  const size_t slash = target.find_last_of('\\');
  if (slash != std::string::npos && slash > holding.size() && !prepareFolder(target.substr(0, slash), quiet))
    return false;
  if (placedAt != nullptr) placedAt->clear();
  if (!vrFileExists(path.c_str())) return true;
  // The entry found at path (looked at without following a link): only
  // this very one is moved or removed below, by its identity, checked at
  // the act and again after it (another user's entry put there meanwhile
  // stays where it was put).
  std::string native;
  struct stat own;
  if (!resolveExisting(path, &native) || ::lstat(native.c_str(), &own) != 0) return true;
  // What the holding folder keeps under a name already (an earlier run's
  // copy, the data as first found, or anything another user put there) is
  // never replaced or followed: the move itself refuses a taken name, and
  // the file takes the next "<name> (n).<ext>". A file identical to one
  // kept there is not kept twice: it goes from the data folder.
  int error = 0;
  InTheWay met;
  for (int n = 1; n <= kHighestNumber; ++n) {
    const std::string candidate = numberedName(target, n);
    if (pathExists(candidate)) {
      if (keptAlready(path, candidate)) {
        error = removeWrittenBeneath(native, own, &met);
        if (error == ENOENT) return true;
        if (error == 0) error = durable::syncFolderOf(native);
        if (error != 0) break;
        if (placedAt != nullptr) *placedAt = candidate;
        return true;
      }
      error = EEXIST;  // taken by another file
      continue;
    }
    const std::string dst = resolvePath(candidate);
    error = dst.empty() ? ENOENT : renameWrittenBeneath(native, dst, own, RENAME_NOREPLACE, &met);
    if (error == 0) error = durable::syncRenamed(native, dst);
    if (error == 0) {
      if (placedAt != nullptr) *placedAt = candidate;
      return true;
    }
    if (met.found()) break;
    if (!vrFileExists(path.c_str())) return true;  // gone meanwhile: nothing to move
    if (error != EEXIST) break;
  }
  if (met.found()) {
    // Another user's entry at the name: it stays, and the run stops in the
    // plain box that names it.
    noteInTheWay(met);
    setLastErrorFileName(path);
    setLastError(winErrorFromErrno(EEXIST));
    errorHandlerBase(1050, 2, fmt("oldFile:\"%s\", newFile:\"%s\"", path.c_str(), target.c_str()).c_str(),
                     true);
    errno = EEXIST;
    return false;
  }
  const std::string linked = error == ELOOP ? linkRefusedPlace() : std::string();
  const std::string why = error == EEXIST    ? "every name it can take there is taken"
                          : error == ENOTDIR ? "a name on its way there is not a folder"
                          : !linked.empty()  ? "a link at \"" + linked + "\", which is never moved through"
                          : error == ELOOP   ? "a name on its way there is a link, which is never moved through"
                                             : std::strerror(error != 0 ? error : EIO);
  if (!quiet) tellNotMoved(path, holding, why);
  errno = error != 0 ? error : EIO;
  return false;
}

const std::vector<TempNameRow>& tempNameTable() {
  // The empty slots belong to sibling programs of the suite that this
  // build does not deliver; they keep their places in the order.
  static const std::vector<TempNameRow> table = {
      {"APNEW.EXE", "APMAIN.EXE", "Accounts Payable"},
      {"AXNEW.EXE", "PVX.EXE", "Accounts Payable"},
      {"VLNEW.EXE", "VLMAIN.EXE", "Veltrano"},
      {"CXNEW.EXE", "VL.EXE", "Veltrano"},
      {"", "", ""},  // the file-drop program
      {"", "", ""},  // the device-synchronisation program
      {"GLNEW.EXE", "GLMAIN.EXE", "General Ledger"},
      {"GXNEW.EXE", "KLD.EXE", "General Ledger"},
      {"HDNEW.DLL", "VNLINKHD.DLL", "HotDocs Plug-In"},
      {"IENEW.DLL", "VNLINKIE.DLL", "Internet Explorer Plug-In"},
      {"IHNEW.DLL", "VNLINKIEHOOK.DLL", "Internet Explorer Plug-In"},
      {"OLNEW.DLL", "VNLINKOL.DLL", "VN Link"},
      {"", "", ""},  // the billing remote edition's main program
      {"", "", ""},  // the billing remote edition's second program
      {"SCNEW.EXE", "SCMAIN.EXE", "System Configuration"},
      {"SENEW.EXE", "SETUP.EXE", "Workstation Setup"},
      {"SMNEW.EXE", "VRMAPI.EXE", "VRMapi"},
      {"SUNEW.DLL", "VRUINFO.DLL", "VRUInfo"},
      {"SXNEW.EXE", "VRXCONFG.EXE", "System Configuration"},
      {"TANEW.EXE", "TRMAIN.EXE", "Trust Accounting"},
      {"XBNEW.EXE", "XBMAIN.EXE", "Ardox"},
      {"", "", ""},  // the task-billing program
      {"TPNEW.EXE", "XBPALM.EXE", "Ardox Palm Sync"},
      {"TXNEW.EXE", "ARDX.EXE", "Ardox"},
      {"UXNEW.EXE", "FDX.EXE", "Trust Accounting"},
      {"", "", ""},  // the older conversion utility
  };
  return table;
}

std::string inUseMessage(const TempNameRow& row, bool installMode) {
  const std::string installed = row.installedFile;
  // The file as it is named on disk ("apmain.exe"), as the person finds it.
  const std::string onDisk = nameOnDisk(installed);
  std::string text;
  if (installed == "VNLINKOL.DLL") {
    text =
        "The Veltrano Outlook VN Link file (VNLINKOL.DLL) is in use. To complete the conversion, "
        "close Outlook on all workstations that have VN Link installed.";
  } else if (installed == "VNLINKHD.DLL") {
    text =
        "The Veltrano HotDocs Plug-In file (VNLINKHD.DLL) is in use. To complete the conversion, "
        "close HotDocs on all workstations that have the HotDocs Plug-In installed.";
  } else if (installed == "VRMAPI.EXE") {
    text =
        "The Veltrano e-mail program (VRMAPI.EXE) is in use. To complete the conversion, close "
        "Veltrano on all workstations.";
  } else if (installed == "VRUINFO.DLL") {
    text =
        fmt("A common file (%s) necessary for all Ardox and Veltrano programs is in use. To complete "
            "the conversion, close all Ardox and Veltrano programs on all workstations.",
            onDisk.c_str());
  } else {
    text = fmt("The program file %s is in use. To complete the conversion, close %s on all workstations.",
               onDisk.c_str(), row.displayName);
  }
  return installMode ? replaceAll(text, "conversion", "install") : text;
}

std::string unfitNewFile(const TempNameRow& row) {
  if (row.newFile[0] == '\0' || !vrFileExists(row.newFile)) return std::string();
  if (!isRegularFile(row.newFile)) return "is not a file";
  std::string native;
  if (resolveExisting(row.newFile, &native) && ::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0)
    return "cannot be read by your user account";
  // Only the version this conversion writes the data for replaces a
  // program: one of a later version would be left beside a version-14
  // program that cannot read the converted data.
  const int version = getExeVers(row.newFile);
  if (version == 15) return std::string();
  struct stat st {};
  if (!native.empty() && ::stat(native.c_str(), &st) == 0 && st.st_size == 0) return "is empty";
  if (version < 0) return "carries no version information";
  return fmt("is a Version %d program file", version);
}

std::string unfitNewProgram(int product) {
  for (const TempNameRow& row : tempNameTable()) {
    if (rowProduct(row) != product) continue;
    const std::string why = unfitNewFile(row);
    if (!why.empty())
      return fmt(" Its program file %s %s, not the Version 15 one.  Put the Version 15 %s from the installation in "
                 "its place and run the conversion again.",
                 row.newFile, why.c_str(), row.newFile);
  }
  return std::string();
}

std::string notReplacedNote(const TempNameRow& row) {
  // The in-use message's own advice ("close ... on all workstations"), then
  // what the run would have done.
  std::string close = inUseMessage(row, false);
  static const std::string kAdvice = "To complete the conversion, ";
  const size_t at = close.find(kAdvice);
  close = at == std::string::npos ? std::string("close the program on all workstations") : close.substr(at + kAdvice.size());
  while (!close.empty() && close.back() == '.') close.pop_back();
  // Each file as it is named on disk.
  const std::string installed = nameOnDisk(row.installedFile);
  const std::string waiting = nameOnDisk(row.newFile);
  return fmt("%s was in use and was not replaced: the new program file waits as %s.  To finish, %s, then move %s "
             "into the %s folder and rename %s to %s.",
             installed.c_str(), waiting.c_str(), close.c_str(), installed.c_str(), kHoldingFolder, waiting.c_str(),
             installed.c_str());
}

std::vector<std::string> copyTempNames(bool installMode, uintptr_t ownerWindow) {
  VR_TRACE("copyTempNames");
  std::vector<std::string> left;
  for (const TempNameRow& row : tempNameTable()) {
    if (row.newFile[0] == '\0' || !vrFileExists(row.newFile)) continue;
    // Only a version-15 file replaces a working program; any other (one of
    // a later version too) is named and stays under its new name.
    const std::string unfit = unfitNewFile(row);
    if (!unfit.empty()) {
      if (!installMode && convLog() != nullptr)
        convLog()->writeMessage(fmt("  \"%s\" %s, not the Version 15 one, and was not put in place of \"%s\"; "
                                    "it stays as it is.  Put the Version 15 %s from the installation in its place "
                                    "and run the conversion again.",
                                    row.newFile, unfit.c_str(), row.installedFile, row.newFile));
      continue;
    }
    // A product whose data the run left as it was keeps the programs that
    // read that data.
    const int product = rowProduct(row);
    if (!installMode && product >= 0 && leftUnconverted(productStatus(product))) {
      if (convLog() != nullptr)
        convLog()->writeLineF("  \"%s\" was not put in place of \"%s\": %s was not converted.", row.newFile,
                              row.installedFile, productDisplayName(product).c_str());
      continue;
    }
    if (!installMode && product >= 0 && productDataLeft(product)) {
      if (convLog() != nullptr)
        convLog()->writeLineF("  \"%s\" was not put in place of \"%s\": some of the %s data was not converted.",
                              row.newFile, row.installedFile, productDisplayName(product).c_str());
      continue;
    }

    // A second file of the installed name in another case (a copy laid
    // over the folder) goes aside with it: the new file takes the name.
    auto moveAside = [&] {
      for (int twin = 0; twin < 8; ++twin) {
        if (!vrRemoveConv(row.installedFile, RMCONV_QUIET, installMode)) return false;
        if (!vrFileExists(row.installedFile)) return true;
      }
      return false;
    };
    bool aside = moveAside();
    while (!aside) {
      MessageBoxRequest box;
      box.text = inUseMessage(row, installMode);
      box.style = MB_RETRYCANCEL | MB_ICONEXCLAMATION;
      if (installMode) {
        box.kind = 0;  // the plain system box, owned by the installer
        box.ownerHwnd = ownerWindow;
      } else {
        box.kind = 2;  // the program's own dialog, with its Help button
        box.helpTopic = kInUseHelpTopic;
      }
      if (ui().messageBox(box) != IDRETRY) break;
      aside = moveAside();
    }
    if (!aside) {
      // Left by the user: the old program stays, the new one waits under
      // its new name for the next run.
      if (!installMode) {
        left.push_back(notReplacedNote(row));
        if (convLog() != nullptr) convLog()->writeMessage("  " + left.back());
      }
      continue;
    }
    // A failure is reported by the move itself.
    vrMoveFile(row.newFile, row.installedFile, 0);
    if (!installMode && convLog() != nullptr && !vrFileExists(row.newFile))
      convLog()->writeLineF("  Renamed \"%s\" to \"%s\".", row.newFile, row.installedFile);
  }
  // Windows is told here that file associations changed so that it redraws
  // the programs' icons; Linux desktops read the files again themselves, so
  // there is nothing to send.
  return left;
}

std::vector<std::string> programFilesReplaced() {
  std::vector<std::string> files;
  for (const TempNameRow& row : tempNameTable()) {
    if (row.newFile[0] == '\0' || !vrFileExists(row.newFile) || !unfitNewFile(row).empty()) continue;
    const int product = rowProduct(row);
    if (product >= 0 && leftUnconverted(productStatus(product))) continue;
    files.push_back(nameOnDisk(row.newFile));
    if (vrFileExists(row.installedFile)) files.push_back(nameOnDisk(row.installedFile));
  }
  return files;
}

}  // namespace vr
