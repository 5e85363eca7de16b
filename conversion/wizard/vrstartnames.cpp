#include "conversion/wizard/vrstartnames.h"

#include <sys/stat.h>

#include <cctype>
#include <set>

#include "backup/engine/bkrestore.h"
#include "casemgmt/vlfilelist.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrglmarker.h"
#include "conversion/vrrecover.h"
#include "conversion/vrrunmarker.h"
#include "conversion/wizard/vrconvbackup.h"
#include "conversion/wizard/vrconvrun.h"
#include "conversion/wizard/vrconvsheet.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"

namespace vr {

namespace {

constexpr const char* kSecondNameNote = "  (a file with more than one name)";

// The name as the program shows it when the file has a second name, else
// empty.
std::string withSecondName(const std::string& name) {
  std::string native;
  struct stat st;
  if (resolveExisting(name, &native) && ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_nlink > 1)
    return toProgramPath(native);
  return std::string();
}

// The restore is offered (or its finish asked for) at this start.
bool restoreMayRun() {
  std::string native;
  struct stat st;
  return BackupRestore::restoreInterrupted(kConvBackupBase) ||
         (resolveExisting(kConvArchive, &native) && ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

}  // namespace

std::vector<std::string> startFilesWithSecondNames() {
  VR_TRACE("startFilesWithSecondNames");
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& shown) {
    std::string key = shown;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!shown.empty() && seen.insert(key).second) out.push_back(shown);
  };
  // The start's own files, in the order it opens them; the task file and
  // its lock only where the task table is the folder's own.
  std::vector<std::string> own = {"vrcfg.dat"};
  if (!transactionMonitoring()) own.insert(own.end(), {kTaskFile, "vrxlock.dat"});
  own.insert(own.end(), {"vruser.dat", "vruser.idx", kVLFileListName});
  // The files of a run that the start and the run it finishes write in
  // place: the run marker, the record of its work files, the kept
  // messages, the ledger's client marker, the logs and the error log.
  own.insert(own.end(), {kRunMarkerPath, kConvWorkRecordPath, kRunMessagesPath, kGLClientMarkerPath, kConvLogName,
                         kReindexLog, "vrerror.xml"});
  // The record of a stopped backup's or restore's work files.
  own.push_back(BackupRestore::workRecordName(kConvBackupBase));
  // The work files of a stopped run's swaps, which the start finishes or
  // undoes before anything else.
  for (const std::string& work : interruptedPairFiles()) own.push_back(work);
  for (const std::string& name : own) add(withSecondName(name));
  if (restoreMayRun()) {
    const std::string note = kSecondNameNote;
    for (const std::string& met : restoreNamesInTheWay(kConvArchive)) {
      if (met.size() > note.size() && met.compare(met.size() - note.size(), note.size(), note) == 0)
        add(met.substr(0, met.size() - note.size()));
    }
  }
  return out;
}

bool checkStartSecondNames() {
  VR_TRACE("checkStartSecondNames");
  const std::vector<std::string> names = startFilesWithSecondNames();
  if (names.empty()) return true;
  bool taskFile = false;
  std::string list;
  for (const std::string& name : names) {
    list += "    " + name + "\n";
    taskFile = taskFile || sameNameNoCase(name, kTaskFile);
  }
  std::string text =
      std::string(names.size() == 1 ? "The conversion cannot start: this file in the data folder has"
                                    : "The conversion cannot start: these files in the data folder have") +
      " more than one name (a copy made with hard links, as a snapshot tool makes), and the conversion would "
      "change " + (names.size() == 1 ? "it" : "each") + " under its other names too:\n\n" + list +
      "\nGive each a copy of its own: copy it under another name, then move the copy over it (its other names "
      "keep what it holds now).  ";
  if (taskFile)
    text += std::string("The task file \"") + kTaskFile +
            "\" is the one exception: once no program of the suite runs on any computer, move it out of the data "
            "folder instead (the next program started makes a new one).  ";
  text += "Then start the conversion again.  Nothing was changed.";
  MessageBoxRequest box;
  box.text = text;
  box.style = MB_OK | MB_ICONSTOP;
  ui().messageBox(box);
  return false;
}

}  // namespace vr
