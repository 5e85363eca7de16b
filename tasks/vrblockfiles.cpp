/*
 * Works out which c-tree files a task's row covers and blocks or unblocks them on the database
 * server. The row's mode and system letters choose the installed lists to ask, ctreeFilesOf
 * expands their entries into files found on disk, and the walk passes those to the current
 * ServerFileBlocker one at a time. The lists and the blocker pointer are shared by the whole
 * process and have no lock, so they must be in place before a walk starts.
 */
#include "tasks/vrblockfiles.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrctinit.h"
#include "platform/vrfind.h"

namespace vr {

namespace {

TaskFileLists fileLists;
ServerFileBlocker dataLayerBlocker;
ServerFileBlocker* blocker = nullptr;

constexpr int kServerBusy = 454;

}  // namespace

TaskFileLists& taskFileLists() { return fileLists; }

bool ServerFileBlocker::workingAgainstServer() {
  return isClientServer() && engineMode() == ENGINE_MULTI_USER;
}
int ServerFileBlocker::blockFile(const std::string& path, bool block) {
  return blockServerFile(path, block);
}
void ServerFileBlocker::flushAll() { flushAllCtreeFiles(); }
void ServerFileBlocker::waitForQuiet() { waitForQuietServer(); }

ServerFileBlocker& serverFileBlocker() { return blocker != nullptr ? *blocker : dataLayerBlocker; }
void setServerFileBlocker(ServerFileBlocker* b) { blocker = b; }

std::vector<std::string> ctreeFilesOf(const std::string& entry,
                                      const std::vector<std::string>& ctreeNames) {
  std::string folder;
  std::string pattern = entry;
  // Either slash ends the folder part, but the path is joined again with a backslash:
  // "data/gl*.dat" is searched as "data\gl*.dat".
  const size_t cut = entry.find_last_of("\\/");
  if (cut != std::string::npos) {
    folder = entry.substr(0, cut);
    pattern = entry.substr(cut + 1);
  }
  std::vector<FindData> found;
  const std::string full = folder.empty() ? pattern : folder + "\\" + pattern;
  std::vector<std::string> out;
  if (!findFiles(full, &found)) return out;
  for (const FindData& f : found) {
    if (f.isDirectory()) continue;
    std::string lower = f.fileName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Finds the extension anywhere in the name, so "x.dat.bak" gets past this test; the whole-name
    // comparison below is what drops it, unless ctreeNames holds that very name.
    if (lower.find(".dat") == std::string::npos && lower.find(".idx") == std::string::npos) continue;
    const bool known = std::any_of(ctreeNames.begin(), ctreeNames.end(), [&](const std::string& n) {
      return ::strcasecmp(n.c_str(), f.fileName) == 0;
    });
    if (known) out.push_back(folder.empty() ? std::string(f.fileName) : folder + "\\" + f.fileName);
  }
  return out;
}

void blockServerFileList(const TaskTableElement& row, bool block) {
  VR_TRACE("blockServerFileList");
  ServerFileBlocker& server = serverFileBlocker();
  if (!server.workingAgainstServer()) return;
  if (row.mode != 'E' && row.mode != 'O') return;
  const bool all = row.mode == 'O';
  // Position of each system's letter: 1, 2, 4, 5, 6, 0.
  auto takes = [&](int system, int position, bool needsInstall) {
    // System 0 is taken without an installation test; for the others a product that is not
    // installed adds nothing, even for mode 'O'.
    if (needsInstall && !productInstalled(system)) return false;
    return all || row.system == system || row.interSystem[position] == 'S';
  };
  std::vector<std::string> entries;
  const TaskFileLists& lists = taskFileLists();
  if (takes(0, 5, false) && lists.addSC) lists.addSC(&entries);
  if (takes(6, 4, true) && lists.addAP) lists.addAP(&entries);
  if (takes(2, 1, true) && lists.addVL) lists.addVL(&entries);
  if (takes(4, 2, true) && lists.addGL) lists.addGL(&entries);
  if (takes(1, 0, true) && lists.addXB) lists.addXB(&entries);
  if (takes(5, 3, true) && lists.addTR) lists.addTR(&entries, row.interSystem[0] == 'S' || all);

  // With no ctreeFiles callback the name list is empty, so no file matches and nothing is blocked.
  const std::vector<std::string> names = lists.ctreeFiles ? lists.ctreeFiles() : std::vector<std::string>{};
  std::vector<std::string> left;
  for (const std::string& entry : entries) {
    for (const std::string& file : ctreeFilesOf(entry, names)) {
      int result = server.blockFile(file, block);
      if (result == kServerBusy) {
        // Busy: let the server finish its housekeeping, then try the file
        // again and go on with the rest.
        if (block) server.flushAll();
        server.waitForQuiet();
        result = server.blockFile(file, block);
      }
      // Only a second 454 counts as left over; another failure code is left to blockFile's own
      // report and does not stop the walk.
      if (result == kServerBusy) left.push_back(file);
    }
  }
  if (!left.empty()) {
    std::string text = std::string(block ? "Blocking" : "Unblocking") +
                       " files on the database server: the server stayed busy; not " +
                       (block ? "blocked" : "unblocked") + ":";
    for (const std::string& f : left) text += "\n" + f;
    setErrorSourceFile("TASKTRACK");
    errorHandlerBase(2080, 1, text.c_str(), false);
  }
}

}  // namespace vr
