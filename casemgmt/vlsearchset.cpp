/*
 * Loads and switches off the update types of the search indexes, which exist twice: in settings
 * folders and in process-wide values. The folder objects write back when they are destroyed, so
 * their block scopes decide when the settings are stored. The process-wide copy is set separately
 * and must be kept in step by hand. The conflict check's exclusion list is reloaded here too,
 * driven by its file's modification time.
 */
#include "casemgmt/vlsearchset.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/vrappstate.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"

namespace vr {

namespace {

// Folder flags: read with the children at construction, write back with
// the children at destruction.
constexpr uint32_t kReadWriteBack = 0x1 | 0x2 | 0x8 | 0x10;

const char* const kSearchDisabledText =
    "Search features have been disabled.  Use the Search | Search Settings program to modify the Index "
    "Properties and rebuild the indexes.";

bool statNative(const std::string& programPath, struct stat* st) {
  const std::string native = resolvePath(programPath);
  return !native.empty() && ::stat(native.c_str(), st) == 0;
}

bool fileExists(const std::string& programPath) {
  struct stat st;
  // A directory of the same name does not count as the file.
  return statNative(programPath, &st) && S_ISREG(st.st_mode);
}

}  // namespace

RebuildDates::RebuildDates(uint32_t folderFlags)
    : ReziExFolder(2, kSearchIndexDateFolder, folderFlags),
      coiRebuild(this, "COI fields rebuild", 0),
      emailRebuild(this, "E-mail attachments rebuild", 0),
      emailRefresh(this, "E-mail attachments refresh", 0),
      linkedRebuild(this, "Linked documents rebuild", 0),
      linkedRefresh(this, "Linked documents refresh", 0) {
  VR_TRACE("RebuildDates::RebuildDates");
}

SearchUpdateTypes::SearchUpdateTypes(uint32_t folderFlags)
    : ReziExFolder(2, kSearchUpdateTypeFolder, folderFlags),
      conflict(this, "Conflict of interest fields", 0),
      emailAttachments(this, "E-mail attachments", 0),
      linkedDocuments(this, "Linked documents", 0) {
  VR_TRACE("SearchUpdateTypes::SearchUpdateTypes");
}

void updateCOIGlobals() {
  VR_TRACE("updateCOIGlobals");
  if (!productInstalled(2)) return;
  {
    // The enclosing block ends this folder's life, and so writes the types back, before the
    // exclusion list is looked at.
    SearchUpdateTypes types(kReadWriteBack);
    VrReziExWrap<bool, bool> firstTime(2, "Search|First Time", true);
    firstTime.read();
    if (firstTime.get()) {
      if (!fileExists("vlsystem\\vlclient.dat")) {
        types.conflict = 0;
        types.emailAttachments = 0;
        types.linkedDocuments = 0;
      } else {
        types.conflict = fileExists("VLSYSTEM\\COIMAIN.IDX") ? 0 : kSearchIndexOff;
        types.emailAttachments = kSearchIndexOff;
        types.linkedDocuments = kSearchIndexOff;
      }
      // Once false is stored, later calls take the types from the settings and no longer derive
      // them from the files present.
      firstTime = false;
      firstTime.write();
    }
    VLSearchUpdateTypes& now = vlSearchUpdateTypes();
    now.conflict = types.conflict.get();
    now.emailAttachments = types.emailAttachments.get();
    now.linkedDocuments = types.linkedDocuments.get();
  }
  VLConChkExcludeList* list = vlConChkExcludeList();
  if (list == nullptr) return;
  // Tells "not loaded yet" apart from a file whose time happens to be 0; both statics last for the
  // whole process.
  static bool known = false;
  static int64_t knownTime = 0;
  const std::string path = "VLSYSTEM\\COIEXCLD.TXT";
  struct stat st;
  if (!statNative(path, &st)) {
    if (errno == ENOENT || errno == ENOTDIR) return;  // a missing file leaves the list as it is
    list->initExcludeList(path);                      // its status unknown: read it again
    return;
  }
  // Seconds and nanoseconds become one number, so 5 s and 20 ns give 5000000020 and two saves
  // within one second can still differ.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Any difference counts, so a file replaced by an older copy is read again as well.
  if (known && mtime == knownTime) return;
  known = true;
  knownTime = mtime;
  list->initExcludeList(path);
}

VLSearchUpdateTypes turnOffConflictCheck(bool memoryOnly, bool message, bool conflict, bool email, bool linked,
                                         const std::string& dataFolder) {
  VR_TRACE("turnOffConflictCheck");
  VLSearchUpdateTypes& now = vlSearchUpdateTypes();
  // A copy, not a reference, because the values behind now change below and the caller needs the
  // old ones.
  const VLSearchUpdateTypes before = now;
  if (!conflict && !email && !linked) return before;
  // All three types are tested, not just the selected ones: with conflict at 2 and the others at
  // 0, switching conflict off again still shows the message.
  if (!memoryOnly && message &&
      !(now.conflict == kSearchIndexOff && now.emailAttachments == kSearchIndexOff &&
        now.linkedDocuments == kSearchIndexOff)) {
    MessageBoxRequest req;
    req.text = kSearchDisabledText;
    req.caption = appState().appName;
    req.style = MB_OK | MB_ICONINFORMATION;
    ui().messageBox(req);
  }
  if (!memoryOnly) {
    deleteConflictFiles(conflict, email, linked, dataFolder);
    // Both folders live until the end of this block, so they are written back before the
    // process-wide values change.
    RebuildDates dates(0x3f);
    SearchUpdateTypes types(0x39);
    if (conflict) {
      dates.coiRebuild = 0;
      types.conflict = kSearchIndexOff;
    }
    if (email) {
      dates.emailRebuild = 0;
      dates.emailRefresh = 0;
      types.emailAttachments = kSearchIndexOff;
    }
    if (linked) {
      dates.linkedRebuild = 0;
      dates.linkedRefresh = 0;
      types.linkedDocuments = kSearchIndexOff;
    }
  }
  // Runs in both modes. After a memoryOnly call the settings keep their types, and the next
  // updateCOIGlobals() that loads them undoes the switch.
  if (conflict) now.conflict = kSearchIndexOff;
  if (email) now.emailAttachments = kSearchIndexOff;
  if (linked) now.linkedDocuments = kSearchIndexOff;
  return before;
}

}  // namespace vr
