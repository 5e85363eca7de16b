/*
 * Keeps the ledger step's progress per client in an append-only text file, and looks in the data
 * files themselves for work that step left. Notes are only added, and reading folds them into a
 * map. Each lookup reads the file afresh, so it also sees what a stopped run noted.
 */
#include "conversion/vrglmarker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "casemgmt/vlfilelist.h"
#include "conversion/vrconvfile.h"
#include "core/vrbeneath.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "ledgers/glclient.h"
#include "ledgers/gllayouts.h"
#include "platform/vrpath.h"

namespace vr {

std::map<int32_t, char> readGLClientMarker() {
  std::map<int32_t, char> states;
  std::FILE* f = fopenBeneath(kGLClientMarkerPath, "rb");  // never through a link
  if (f == nullptr) return states;
  // A later line overwrites an earlier one for its client: "B 7" then "F 7" leaves 7 as 'F'.
  // Reading ends at the first line that does not parse and keeps the states before it.
  char state = 0;
  long client = 0;
  while (std::fscanf(f, " %c %ld", &state, &client) == 2) states[static_cast<int32_t>(client)] = state;
  std::fclose(f);
  return states;
}

bool noteGLClient(char state, int32_t client) {
  VR_TRACE("noteGLClient");
  vrMakeDir("backup");
  // Asked before the open, because O_CREAT would make the file exist either way.
  const bool created = !pathExists(kGLClientMarkerPath);
  const int fd = openBeneath(kGLClientMarkerPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string line = fmt("%c %ld\n", state, static_cast<long>(client));
  bool ok = durable::writeAll(fd, line.data(), line.size()) == 0 && durable::syncFile(fd) == 0;
  ::close(fd);
  // A new marker's name must survive a power cut as well as its lines.
  if (ok && created) ok = syncFolderOf(resolvePath(kGLClientMarkerPath)) == 0;
  return ok;
}

bool glClientNoted(int32_t client) {
  if (client == kGLStepEntry) return false;
  const std::map<int32_t, char> states = readGLClientMarker();
  auto it = states.find(client);
  return it != states.end() && (it->second == 'B' || it->second == 'F');
}

std::string glClientFileLeft(const std::string& folder) {
  for (const char* name : {kGLAccrualFile, kGLDeptFile, kGLDepositFile, kGLJrnlNameFile, kGLAccountFile, kGLRecurFile,
                           kGLJournalFile}) {
    const std::string data = folder + name + ".dat";
    if (vrFileExists(data.c_str()) && holdsOlderDefinition(data)) return data;
  }
  return std::string();
}

std::string glFileLeftInAnyClient() {
  std::string left;
  eachStoredGLClientFolder(kGLClientReadFlags, [&](long, const std::string& stored) {
    // glClientFileLeft joins folder and file name directly, so "GL1" must become "GL1\" here; an
    // empty folder stays empty and means the data folder.
    std::string folder = stored;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    // A folder outside the data folder is the path check's to refuse; what
    // it holds is never read here.
    if (!folder.empty() && leavesDataFolder(folder)) return true;
    left = glClientFileLeft(folder);
    // True goes on to the next client; false ends the walk, so a later client cannot overwrite the
    // file found.
    return left.empty();
  });
  return left;
}

void removeGLClientMarker() {
  if (!pathExists(kGLClientMarkerPath)) return;
  vrRemove(kGLClientMarkerPath, VRREMOVE_QUIET);  // its folder synced
}

}  // namespace vr
