#include "conversion/wizard/vrconvsheet.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "casemgmt/vlfilelist.h"
#include "channel/vrinstmon.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrholding.h"
#include "conversion/vrprecheck.h"
#include "conversion/vrrecover.h"
#include "conversion/vrrunmarker.h"
#include "conversion/wizard/vrconvbackup.h"
#include "conversion/wizard/vrconvrun.h"
#include "conversion/vrstatus.h"
#include "core/vrerradvice.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrtaskstate.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "tasks/vrtaskelem.h"
#include "tasks/vrtaskenv.h"
#include "tasks/vrtaskfile.h"
#include "channel/taskremote/vrtaskremote.h"
#include "tasks/vrtasktracking.h"

namespace vr {

namespace {

int box(const std::string& text, uint32_t style) {
  MessageBoxRequest req;
  req.text = text;
  req.style = style;
  return ui().messageBox(req);
}

// Whether the task file was there when the sheet started (one this start
// made is taken back by a refused start).
bool gTaskFileFound = true;

// The task file into the holding folder, once the program's own records
// are gone, and only while no other program has registered in it. One the
// holding folder keeps already (the version-14 file a first run retired)
// stays there alone: a task file the suite's programs made since stays in
// the data folder, and one this start made itself (a start on a converted
// folder, or one that finished a run killed just after it retired its task
// file) holds nothing but this start's records and goes.
// Quiet: a holding folder that a full disk has no room for is not said (the
// box that ended the start has said it).
void retireTheTaskFile(bool quiet = false) {
  retireTaskFile([quiet] {
    if (pathExists(holdingPath(kTaskFile, false)))
      return gTaskFileFound || vrRemove(kTaskFile, VRREMOVE_QUIET);
    return vrRemoveConv(kTaskFile, quiet ? RMCONV_QUIET : 0, false);
  });
}

// The program's own logins, as the run marker records them.
std::vector<OwnLogin> ownLoginsOfTheMarker() {
  std::vector<OwnLogin> out;
  for (const RunLogin& l : runLogins())
    out.push_back({l.login, l.taskId, l.host, l.userId, l.file, l.machine, l.alive});
  return out;
}

// This start's own line in the run marker, once its login is given.
std::optional<RunLogin> gOwnLine;

// A run of another start that the run marker shows alive (runSeenAlive),
// on whatever computer, in whatever task file (one moved out of the folder
// since that run registered included): what the box says of it, empty when
// none. Its task-file record may be where this start does not see it, and
// its lock where this computer does not see it; nothing may be freed,
// restored or converted beside it.
// A run this start found standing still, taken by another start at the
// same moment: that start converts now. Empty when none.
std::string lostToAnotherStart() {
  for (const RunLogin& l : runLinesLostToAnotherStart()) {
    const OwnLogin o{l.login, l.taskId, l.host, l.userId, l.file, l.machine, l.alive};
    return "Another start of Version 15 Conversion took over the data folder at this very moment: it found "
           "the run "
           "of " +
           runComputerText(o) + " (user " + l.userId + ", login " + std::to_string(l.login) +
           ") standing still in the run marker \"" + kRunMarkerPath +
           "\", as this start did, and took it first.  "
           "This start changed nothing.  Let that start run; once it has ended, start the conversion again "
           "should "
           "anything be left to convert.";
  }
  return std::string();
}

std::string liveRunElsewhere() {
  if (std::string lost = lostToAnotherStart(); !lost.empty()) return lost;
  for (const RunLogin& l : runLogins()) {
    if (gOwnLine && sameRunLogin(l, *gOwnLine)) continue;
    const OwnLogin o{l.login, l.taskId, l.host, l.userId, l.file, l.machine, l.alive};
    if (!runSeenAlive(o)) continue;
    return "Version 15 Conversion runs on " + runComputerText(o) + " (user " + l.userId + ", login " +
           std::to_string(l.login) + "), as the run marker \"" + kRunMarkerPath +
           "\" shows, so nothing was changed: let it end, then start the conversion again.  " +
           runAliveAdvice(&o);
  }
  return std::string();
}

// A run whose line another start took (it found the line standing still:
// the run frozen, its computer suspended) stops before its next change and
// says so; the process ends, leaving everything as it stands for the start
// that took the folder: nothing more is written (no log line, no folder,
// no report), only the box is shown.
void stopForTakenFolder() {
  box(takenFolderText(), MB_OK | MB_ICONSTOP);
  std::_Exit(kRunTakenExitCode);
}

}  // namespace

std::string takenFolderText() {
  // Where the backup is now: the other start may have finished its run and
  // retired the archive into the holding folder (under a numbered name
  // where an earlier one stands there); the latest written is the one.
  std::string where;
  if (vrFileExists(kConvArchive)) {
    where = std::string("The backup of the data to be converted, \"") + kConvArchive +
            "\", is where it was: no run changes it.";
  } else {
    const std::string held = holdingPath(kConvArchive, false);
    const std::string folder = held.substr(0, held.find_last_of('\\'));
    const std::string leaf = held.substr(held.find_last_of('\\') + 1);
    const std::string stem = leaf.substr(0, leaf.find_last_of('.'));
    std::string newest;
    struct timespec newestAt {};
    if (const std::string native = resolvePath(folder); !native.empty()) {
      if (DIR* dir = ::opendir(native.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
          const std::string name = e->d_name;
          if (name.size() < leaf.size() || strncasecmp(name.c_str(), stem.c_str(), stem.size()) != 0 ||
              strcasecmp(name.c_str() + name.size() - 4, ".arq") != 0)
            continue;
          struct stat st {};
          if (::lstat((native + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
          if (newest.empty() || st.st_mtim.tv_sec > newestAt.tv_sec ||
              (st.st_mtim.tv_sec == newestAt.tv_sec && st.st_mtim.tv_nsec > newestAt.tv_nsec)) {
            newest = folder + "\\" + name;
            newestAt = st.st_mtim;
          }
        }
        ::closedir(dir);
      }
    }
    where = newest.empty() ? std::string("No backup of the data to be converted stands at \"") +
                                 kConvArchive + "\" or in the holding folder " + kHoldingFolder + " now."
                           : std::string("The backup of the data to be converted is now \"") + newest +
                                 "\": the other start ended its run and moved it from \"" + kConvArchive +
                                 "\" into the holding folder.";
  }
  return std::string(
             "Another start of Version 15 Conversion took over the data folder while this run was held up "
             "(its computer suspended, or cut off from the data folder), and may be converting it now: its "
             "line in the run marker \"") +
         kRunMarkerPath +
         "\" replaced this run's.  This run stopped before its next change, and changed nothing "
         "after it was held up.\n\n" +
         where +
         "  Do not start the conversion here while the other start runs.  Once it has ended, start the "
         "conversion "
         "again on one computer: it finishes what is left, or offers to restore the backup when the run "
         "cannot be "
         "finished.";
}

namespace {

// Whether this start registered in the task file: one refused before (the
// data held by another program, a conversion of another computer among
// them) writes nothing to the run marker.
bool gRegistered = false;

// What the registration tells of its login (see setLoginEventHook): the
// number foreseen is recorded, taken back when refused; once given, no other
// computer's line names it, whatever task file it names. The line carries
// the run's proof of life from the start on, and a thread of the run keeps
// it fresh once the login is given.
void noteOwnLogin(LoginEvent event, int32_t login, const std::string& file) {
  const RunLogin mine{login, kConvTaskId, taskHostName(), file, currentUserId(), taskMachineId(),
                      {taskClockNow(), taskBootId(), ::getpid()}};
  switch (event) {
    case LoginEvent::Foreseen: {
      // A login the marker does not record could not be proven this
      // program's own by any later start: the registration is refused.
      // (What stands at the marker's name and cannot be read as one, and a
      // link on its way, are named by the start's own checks a moment later,
      // before it changes anything.)
      const bool recorded = claimRunLogin(mine);
      const int e = errno;
      if (!recorded && e != ELOOP && !runMarkerUnreadable()) {
        // EEXIST: another start's change of the marker took its name at the
        // very moment this one put its own in place.
        refuseLoginRecord(
            e == EBUSY || e == EEXIST
                ? std::string("Another start of Version 15 Conversion registered in the task file at this very moment "
                              "(on this computer or on another one of the data folder), so this start changed "
                              "nothing.  Let that start run; should no Version 15 Conversion run on any computer, "
                              "start the conversion again.")
                : isDiskFullError(e)
                ? std::string("This start could not record its login in the run marker \"") + kRunMarkerPath +
                      "\", where a run records it so that a later start can free it should the run be stopped.  "
                      "Nothing was changed.  " + diskFullText("", "start the conversion again")
                : std::string("The run marker \"") + kRunMarkerPath + "\" could not be written (" + std::strerror(e) +
                      "), so this start changed nothing: a run records its login there, so that a later start can "
                      "free it should the run be stopped.  Make the folder \"backup\" of the data folder writable "
                      "for this user, then start the conversion again.");
      }
      break;
    }
    case LoginEvent::Refused:
      forgetRunLogin(mine);
      releaseRunLoginClaim();
      break;
    case LoginEvent::Given: {
      forgetOtherComputersLogin(login, mine.host, mine.machine);
      // A claim taken while this start was held up in its registration (it
      // stood still through another start's watch): that start went on, and
      // this one stops as a run whose line was taken does.
      const bool stood = releaseRunLoginClaim();
      gOwnLine = mine;
      startRunAliveKeeper(mine);
      if (!stood) stopForTakenFolder();
      break;
    }
  }
}

RunLogin asRunLogin(const OwnLogin& o) {
  return {o.login, o.taskId, o.host, o.file, o.userId, o.machine, o.alive};
}

// This process as the taker of a stopped run's line.
RunLogin takerOf(const OwnLogin& o) {
  RunLogin taker = asRunLogin(o);
  taker.alive = {taskClockNow(), taskBootId(), ::getpid()};
  return taker;
}

// A stopped run's line taken with its record (see setRunLineTakeHooks).
bool takeStoppedRunLine(const OwnLogin& stale) {
  return takeRunLine(asRunLogin(stale), takerOf(stale));
}
void dropStoppedRunLine(const OwnLogin& stale) {
  dropTakenRunLine(asRunLogin(stale), takerOf(stale));
}

// The marker's lines of this computer (its host name and machine id) whose
// logins no longer stand in the task file (or with no task file at all)
// are forgotten: their records have been freed. A line whose login still
// stands stays, whatever task file it names: a start that cannot prove it
// its own (the file seen by another identity, the folder copied) must not
// take away what proves it elsewhere, or to a later start. Another
// computer's lines stay (its registration may be under way, or its killed
// run wait for its next start there), but for runFinished: once a run has
// been finished from here, a line of any computer whose login no longer
// stands goes too (a run that computer began and can no longer finish, its
// task file moved out as the refusal's box says). A task file that cannot
// be examined or read tells nothing: the marker stays as it is (the
// registration has shown the file's box). All under the global lock, under
// which every registration records its line.
void forgetDeadLogins(bool runFinished) {
  if (runLogins().empty()) return;
  const std::string host = taskHostName();
  const std::string machine = taskMachineId();
  TaskGlobalLock lock;
  const std::string native = resolvePath(kTaskFile);
  if (native.empty()) return;
  struct stat st {};
  std::unique_ptr<TaskFileObj> file;
  if (::lstat(native.c_str(), &st) != 0) {
    if (errno != ENOENT) return;
  } else {
    file = std::make_unique<TaskFileObj>(2048, false);
    if (file->damaged() || !file->usable()) return;
  }
  std::vector<RunLogin> kept;
  for (const RunLogin& l : runLogins()) {
    const bool ours = l.host == host && l.machine == machine;
    if ((!ours && !runFinished) || (file != nullptr && file->holdsLogin(l.login))) kept.push_back(l);
  }
  keepRunLogins(kept);
}

// The products of the first page, in page order.
struct PageRow {
  int control;
  const char* name;
  int code;
};
constexpr PageRow kPageRows[] = {
    {1016, "System Configuration", PROD_SYSCONFIG}, {1017, "Veltrano", PROD_CASEMGMT},
    {1018, "Ardox", PROD_BILLING},                  {1019, "KLD", PROD_LEDGER},
    {1020, "PVX", PROD_PAYABLES},                   {1021, "FDX", PROD_TRUST},
};

bool isProductCode(int code) {
  return code == PROD_SYSCONFIG || code == PROD_BILLING || code == PROD_CASEMGMT || code == PROD_LEDGER ||
         code == PROD_TRUST || code == PROD_PAYABLES;
}


// The plain box that stops a run or a restore where another user of the
// data folder put something at a name it uses (a link, a fifo, a folder):
// what stands where, what is safe, what to do. Said in "VRConv15.log" too:
// the run's log has it already (the handler copies the box there); a
// restore, which keeps no log of its own, adds it at the log's end.
std::string inTheWayText(const std::string& place, const std::string& what) {
  const std::string restoreMarker = std::string(kConvBackupBase) + ".rst";
  if (vrFileExists(restoreMarker.c_str())) {
    const std::string text =
        "The restore stopped: " + place + " (" + what + ") is in the way of a file the restore puts back.  "
        "Another user of the data folder may have put it there while the restore was running.  Nothing was read "
        "or changed through it, and nothing was put in its place.\n\nThe backup " + kConvArchive +
        " is as it was, and the files restored so far are in place.\n\nMove " + place +
        " out of the data folder, then start the program again and answer Yes to finish the restore.  Do not use "
        "the data until the restore is finished.";
    if (convLog() == nullptr) {
      ConvLog restoreLog(kConvLogName, true);
      if (restoreLog.isOpen()) restoreLog.writeLine(text);
    }
    return text;
  }
  const bool backedUp = vrFileExists(kConvArchive);
  return "The conversion stopped: " + place + " (" + what + ") is in the way of a file the conversion works on.  "
         "Another user of the data folder may have put it there while the conversion was running.  Nothing was "
         "read or changed through it, and nothing was put in its place.\n\nYour data is safe: " +
         (backedUp ? std::string("the backup ") + kConvArchive + " holds it as it was before the conversion, and "
                   : std::string()) +
         "what was converted so far stays converted.\n\nMove " + place +
         " out of the data folder, then start the conversion again: it finishes the rest.";
}

// Before a restore changes anything: what stands in the way of the files
// it puts back (restoreNamesInTheWay) is named in one plain box with what
// to do, and the restore is not begun; false then. finishing: the restore
// would finish an interrupted one (the data files are partly restored).
bool restoreCanStart(bool finishing) {
  const std::vector<std::string> inTheWay = restoreNamesInTheWay(kConvArchive);
  if (inTheWay.empty()) return true;
  bool shared = false, other = false;
  std::string list;
  for (const std::string& name : inTheWay) {
    list += "    " + name + "\n";
    (name.find("  (a file with more than one name)") != std::string::npos ? shared : other) = true;
  }
  std::string text =
      inTheWay.size() == 1
          ? "The restore cannot start: this name in the data folder is in the way of a file the "
            "restore puts back:\n\n"
          : "The restore cannot start: these names in the data folder are in the way of files the "
            "restore puts back:\n\n";
  text += list + "\n";
  if (shared)
    text +=
        "A file with more than one name (a copy made with hard links, as a snapshot tool makes) would change "
        "under its other names too when the program writes it.  Give each a copy of its own: copy it under "
        "another name, then move the copy over it (its other names keep what it holds now), or remove its "
        "other names.  ";
  if (other) text += "Move each link, fifo or folder out of the data folder.  ";
  text += "Then start the program again and answer Yes to restore the backup.\n\n";
  text += finishing ? "Nothing more was restored: the data files stay partly restored until the restore is "
                      "finished; do not use them until then.  The backup " +
                          std::string(kConvArchive) + " is as it was."
                    : "Nothing was restored: the data files and the backup " + std::string(kConvArchive) +
                          " are as they were.";
  box(text, MB_OK | MB_ICONSTOP);
  return false;
}

}  // namespace

ConvBackupOutcome WizardDialogs::runBackup() {
  Conv_Backup op(nullptr);
  op.start();
  op.backup(false);
  return backupOutcome(op);
}

void WizardDialogs::runRestore() {
  Conv_Restore op(nullptr);
  op.start();
  if (op.existingHeader() == nullptr || !op.systemRestoreCheck()) return;
  op.restore();
}

const std::string& ConvSheet::getStatStr(int code) const {
  return texts_[isProductCode(code) ? code : PROD_SYSCONFIG];
}

void ConvSheet::setStatStr(int code, const std::string& text) {
  if (isProductCode(code)) texts_[code] = text;
}

int ConvSheet::start() {
  VR_TRACE("ConvSheet::start");
  reportAdviceHooks().inTheWay = inTheWayText;
  // Where "vrsrvr.cfg" names a director, the task table is the director's,
  // where every workstation sees it: a local task file would be invisible
  // to the director's users. Without a server line the client stays
  // unconnected and the registration below fails.
  TaskTrackingClient* tracker = nullptr;
  gTaskFileFound = vrFileExists(kTaskFile);
  gRegistered = false;
  gOwnLine.reset();
  setStartRefused(false);
  const bool local = !transactionMonitoring();
  // The task file is opened to be changed first of all: one this account
  // may not change is named in plain words, never met by the open. The
  // global lock is the data folder's under a director too.
  if (!checkStartFiles(local ? std::vector<std::string>{kTaskFile, "vrxlock.dat"}
                             : std::vector<std::string>{"vrxlock.dat"}))
    return kSheetEarlyEnd;
  // Whether a run the marker names still runs is seen by its line moving
  // (watched here, before the registration, which frees records and drops
  // lines only where their run is not seen alive, and never under the
  // global lock those runs need to move their lines).
  setOwnLoginsSource(ownLoginsOfTheMarker);
  clearRunLinesLost();
  // The claims there now that stand through the watch were left by killed
  // starts.
  noteRunClaims();
  // Its Cancel ends the start before anything was changed.
  if (!watchRunLines()) return kSheetEarlyEnd;
  bool cancelled = false;
  const std::vector<std::string> standing = settleRunClaims(&cancelled);
  if (cancelled) return kSheetEarlyEnd;
  if (!standing.empty()) {
    box("Another start of Version 15 Conversion has been taking over or registering in the data folder since this "
        "start looked at it, and has not finished: its claim \"" + standing.front() + "\" stood unchanged for " +
            agoText((kRunWatchPeriods * runAlivePeriodMs() + 999) / 1000) +
            ".  Nothing was changed.  Start the conversion again in a moment.  Should this be said again, that start "
            "was stopped in the middle (its computer switched off, or cut off from the data folder): then, once no "
            "Version 15 Conversion runs on any computer, move \"" + standing.front() +
            "\" out of the data folder and start the conversion again.",
        MB_OK | MB_ICONSTOP);
    return kSheetEarlyEnd;
  }
  setRunTakenStop(stopForTakenFolder);
  if (!local) {
    tracker = new DirectorTaskTracking(kConvSystemNumber, nullptr, &InstallationMonitorClient::instance());
  } else {
    // A killed run's records are freed once the marker proves them ours;
    // the login is recorded there before its record is written.
    setOwnLoginsSource(ownLoginsOfTheMarker);
    setLoginEventHook(noteOwnLogin);
    setRunLineTakeHooks({takeStoppedRunLine, dropStoppedRunLine});
    tracker = new TaskTracking(kConvSystemNumber, nullptr);
  }
  setTaskTracking(tracker);
  if (!tracker->taskRecordWritten()) {
    // Who holds the data, or that the task file is full, when known: said
    // alone, for the account's rights are not the cause then. A damaged
    // task file has had its own box, which says what to do.
    std::string why = tracker->getMessage();
    // Refused because another start took the stopped run's record at the
    // same moment: that is what happened, whatever the record now says.
    if (std::string lost = lostToAnotherStart(); !lost.empty()) why = lost;
    if (!tracker->failureShown())
      box(why.empty() ? std::string("Failed to write the task record.  Access Denied.") : why, MB_OK | MB_ICONSTOP);
    delete tracker;
    return kSheetEarlyEnd;
  }
  gRegistered = true;
  TaskRequest request;
  request.taskId = kConvTaskId;
  request.mode = 'O';
  request.access = 'W';
  if (tracker->startTask(&request, false, nullptr, false, nullptr) != 0) {
    delete tracker;
    stopRunAliveKeeper();
    return kSheetEarlyEnd;
  }
  // A run alive elsewhere whose lock and record this start may not see (a
  // share without byte-range locks, a computer imaged from this one's disk,
  // the task file moved out beneath it).
  if (const std::string live = liveRunElsewhere(); !live.empty()) {
    box(live, MB_OK | MB_ICONSTOP);
    tracker->endTask(kConvTaskId, true, 0);
    return kSheetEarlyEnd;
  }
  // Going on: every line the watch saw standing still is taken first,
  // whatever task file it names and whether its record is there or not
  // (moved out with its task file, kept in a file since replaced), so that
  // its run, should it wake, finds it taken and changes nothing.
  if (!takeStoppedRunLines()) {
    const int e = errno;
    // Lost to another start that took it at this very moment, or its run
    // woke and moved it since it was judged.
    std::string why = liveRunElsewhere();
    if (why.empty() && isDiskFullError(e))
      why = std::string("This start could not record in the run marker \"") + kRunMarkerPath +
            "\" that it takes the data folder over from a run that stood still.  Nothing was changed.  " +
            diskFullText("", "start the conversion again");
    if (why.empty())
      why = std::string("The run marker \"") + kRunMarkerPath + "\" could not be written (" + std::strerror(e) +
            "), so this start changed nothing: a start that takes the data folder over from a run that stood "
            "still records that there first.  Make the folder \"backup\" of the data folder writable for this "
            "user, then start the conversion again.";
    box(why, MB_OK | MB_ICONSTOP);
    tracker->endTask(kConvTaskId, true, 0);
    return kSheetEarlyEnd;
  }
  // The files the status detection opens to change (the user file, the
  // case-management file list), before anything is changed.
  if (!checkStartFiles({"vruser.dat", "vruser.idx", kVLFileListName})) {
    tracker->endTask(kConvTaskId, true, 0);
    return kSheetEarlyEnd;
  }
  // A backup or restore that was stopped left its work files; nothing else
  // can be running now that the task is exclusively ours.
  BackupRestore::removeLeftovers(kConvBackupBase);
  // So did a change of the run marker: every other start is now refused
  // before it writes one.
  removeRunMarkerLeftovers();
  // What a killed run left in the middle of a file's swap is finished or
  // undone first, so that status detection sees every file whole.
  const bool interrupted = runMarkerExists();
  bool itsOwn = false;
  // A marker that cannot be read may be all that tells what an interrupted
  // run did: nothing is mended or converted without it, and it stays.
  if (std::string why; interrupted && runMarkerUnreadable(&why, &itsOwn)) {
    // The marker's own file wants its right to be read back; anything else
    // at its name is no marker, and the marker the run left belongs there.
    const std::string mend =
        itsOwn ? std::string("Make the marker readable for this user and start the program again")
               : std::string("Put the marker the interrupted run left back in the place of what is there now and "
                             "start the program again");
    box(std::string("The run marker \"") + kRunMarkerPath + "\" cannot be used: " + why +
            ".\nA conversion may have been interrupted, and what it did cannot be told without the marker, so "
            "nothing was converted. " + mend + "; or delete \"" + kRunMarkerPath +
            "\" and restore the data as it was before the conversion (the backup of the data to be converted, "
            "offered at the next start when there is one, or your own backup) before converting again.",
        MB_OK | MB_ICONSTOP);
    tracker->endTask(kConvTaskId, true, 0);
    return kSheetEarlyEnd;
  }
  std::vector<std::string> unfinished;
  if (interrupted) unfinished = mendInterruptedPairs().left;
  const BackupRestore::InterruptedRestore marker = BackupRestore::interruptedRestore(kConvBackupBase, true);
  if (marker.state == BackupRestore::MarkerState::kUnreadable) {
    // It may be the marker of a restore that stopped half way.
    box(std::string("The restore marker \"") + BackupRestore::restoreMarkerName(kConvBackupBase) +
            "\" cannot be used: " + marker.foreign +
            ".\nA restore of the backup of the data to be converted may have been interrupted, leaving the data "
            "files partly restored, so nothing was converted. Make the marker readable and start the program "
            "again; or restore your data from your own backup, then delete \"" +
            BackupRestore::restoreMarkerName(kConvBackupBase) + "\" and run the conversion again.",
        MB_OK | MB_ICONSTOP);
    tracker->endTask(kConvTaskId, true, 0);
    return kSheetEarlyEnd;
  }
  if (marker.state == BackupRestore::MarkerState::kForeign) {
    // Not this program's marker: no restore is taken to be unfinished.
    box(std::string("\"") + BackupRestore::restoreMarkerName(kConvBackupBase) +
            "\" is not taken for the marker of an interrupted restore: " + marker.foreign +
            ".\nIt is left as it is, no restore is taken to be unfinished, and the conversion can go on. Remove it "
            "or move it elsewhere if nobody needs it: while it is there, this is said at every start.",
        MB_OK | MB_ICONEXCLAMATION);
  }
  if (marker.state == BackupRestore::MarkerState::kOurs && marker.archive != BackupRestore::MarkedArchive::kWhole) {
    // The restore cannot be finished from that archive: asking would only
    // lead to the same refusal at every start.
    const bool missing = marker.archive == BackupRestore::MarkedArchive::kMissing;
    box(std::string("The restore of the backup of the data to be converted was interrupted: the data files are "
                    "partly restored, and the restore cannot be finished: the backup \"") +
            kConvArchive + "\" " + (missing ? std::string("is missing") : "cannot be used: " + marker.damage) +
            ".\n\nNothing was converted. Restore your data from your own backup, then delete \"" +
            BackupRestore::restoreMarkerName(kConvBackupBase) +
            "\" and run the conversion again; or put the whole backup \"" + kConvArchive +
            "\" back and start the program again to finish the restore.",
        MB_OK | MB_ICONSTOP);
    tracker->endTask(kConvTaskId, true, 0);
    return kSheetEarlyEnd;
  }
  if (marker.state == BackupRestore::MarkerState::kOurs) {
    // Part of the folder is the backup, part what it replaced: nothing can
    // be converted or backed up until the restore is finished.
    const int answer =
        box("The restore of the backup of the data to be converted was interrupted: the data files are partly "
            "restored.\nDo you want to finish the restore now?",
            MB_YESNO | MB_ICONEXCLAMATION);
    if (answer == IDYES) {
      if (!restoreCanStart(true)) {
        tracker->endTask(kConvTaskId, true, 0);
        return kSheetEarlyEnd;
      }
      noteInstalledProducts();
      dialogs_.runRestore();
      if (!BackupRestore::stoppedByFullDisk()) vrRemoveConv(kConvLogName, 0, false);
    }
    if (BackupRestore::restoreInterrupted(kConvBackupBase)) {
      // A restore stopped by a full disk has said so, and that the data
      // files are partly restored until it is finished.
      if (answer == IDYES && BackupRestore::stoppedByFullDisk()) {
        tracker->endTask(kConvTaskId, true, 0);
        return kSheetEarlyEnd;
      }
      box("The restore was not finished, so nothing was converted. Start the program again to finish the "
          "restore before you use the data.",
          MB_OK | MB_ICONSTOP);
      tracker->endTask(kConvTaskId, true, 0);
      return kSheetEarlyEnd;
    }
  } else if (vrFileExists(kConvArchive) && !isRegularFile(std::string_view(kConvArchive))) {
    // A pipe or a device another user put at the archive's name: never
    // read, and the backup cannot be made under that name.
    box(std::string("\"") + kConvArchive +
            "\" is not a backup: it is not a file. It is left as it is.\nThe backup of the data to be converted is "
            "made under that name: remove it or give it another name before you convert.",
        MB_OK | MB_ICONEXCLAMATION);
  } else if (vrFileExists(kConvArchive)) {
    // Offered only when it can be read: an archive whose header cannot be
    // read is no backup to restore.
    std::string error;
    const bool readable = BackupRestore::getBackupInfo(kConvArchive, &error) != nullptr;
    const int answer =
        readable ? box("A backup of data to be converted has been found.\nDo you want to restore it?",
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)
                 : box(std::string("The backup of the data to be converted, \"") + kConvArchive + "\", is damaged: " +
                           (error.empty() ? std::string("its description cannot be read") : error) +
                           ".\nIt cannot be restored. It is left as it is.",
                       MB_OK | MB_ICONEXCLAMATION);
    if (readable && answer == IDYES) {
      if (!restoreCanStart(false)) {
        tracker->endTask(kConvTaskId, true, 0);
        return kSheetEarlyEnd;
      }
      // The restore compares the archive's header with the installed
      // products and ledger clients: they must be known first.
      noteInstalledProducts();
      dialogs_.runRestore();
      // Stopped by a full disk: its box said what to free and in what
      // state it left the data files; nothing more is done or said.
      if (BackupRestore::stoppedByFullDisk()) {
        tracker->endTask(kConvTaskId, true, 0);
        return kSheetEarlyEnd;
      }
      vrRemoveConv(kConvLogName, 0, false);
    }
  }
  if (initStats() == 0) {
    tracker->endTask(kConvTaskId, true, 0);
    delete tracker;  // frees the login's record
    setTaskTracking(nullptr);
    stopRunAliveKeeper();
    // initStats has said why the start ends.
    retireTheTaskFile(true);
    return kSheetEarlyEnd;
  }
  if (interrupted && !finishInterruptedRun(unfinished)) {
    tracker->endTask(kConvTaskId, true, 0);
    return kSheetEarlyEnd;
  }
  updateStrings();
  return 0;
}

bool ConvSheet::finishInterruptedRun(const std::vector<std::string>& unfinished) {
  VR_TRACE("ConvSheet::finishInterruptedRun");
  // A step that began and that the run cannot take again (no product it
  // works for is to be converted), or a file whose swap no rule finishes:
  // the run cannot be completed. A step that works for another product
  // than its own (the billing step for trust) is taken again for that one,
  // whether its own product is installed or not.
  std::string why;
  for (const std::string& base : unfinished) why += "\n  the file " + base + " is in the middle of its conversion";
  for (int code : productsInProgress()) {
    if (!isProductCode(code) || productStepRuns(code)) continue;
    // The detection's own reason where it has one (a file it names).
    auto sentence = [](int product) {
      const std::string& note = productStatusNote(product);
      return note.empty() ? statusSentence(productStatus(product)) : note;
    };
    std::string held;
    for (int product : productsOfStep(code))
      if (productStatus(product) != STAT_NOT_INSTALLED) held += "\n  " + productDisplayName(product) + sentence(product);
    why += held.empty() ? "\n  " + productDisplayName(code) + sentence(code) : held;
  }
  if (!why.empty()) {
    const std::string text = "The conversion was interrupted and cannot be finished:" + why;
    if (vrFileExists(kConvArchive)) {
      if (box(text + "\n\nDo you want to restore the backup of the data to be converted?",
              MB_YESNO | MB_ICONSTOP) == IDYES &&
          restoreCanStart(false)) {
        dialogs_.runRestore();
        vrRemoveConv(kConvLogName, 0, false);
      }
    } else {
      box(text + "\n\nRestore your data from your own backup before running the conversion again.",
          MB_OK | MB_ICONSTOP);
    }
    return false;
  }
  // Every product step ended: only the end of the run is left.
  bool anyToConvert = false;
  for (const PageRow& row : kPageRows) anyToConvert = anyToConvert || productStatus(row.code) == STAT_CONVERT;
  const std::vector<int> ends = runEndStepsPending();
  const bool beforeTaskFile = std::any_of(ends.begin(), ends.end(), [](int e) { return e != kEndTaskFile; });
  // The run's messages not yet told in its closing box (it was stopped
  // before it): told now, in the box that run would have shown.
  const bool untold = runMessagesKept();
  if (!anyToConvert && productsInProgress().empty() && (beforeTaskFile || untold)) {
    const std::vector<std::string> earlier = readRunMessages();
    ConvLog log(kConvLogName, true);
    ConvLog* const before = convLog();
    setConvLog(&log);
    std::string notes;
    if (beforeTaskFile) {
      log.writeLine("");
      log.writeLine("The end of the interrupted run was finished at the next start.");
      // A step of the end done again says what it said before: told once.
      if (untold) log.keepMessagesIn(kRunMessagesPath);
      log.toldBefore(readKeptMessages());
      for (const std::string& note : finishRunEnd()) notes += "\n\n" + note;
    }
    if (untold) {
      const int count = static_cast<int>(earlier.size()) + log.messageCount();
      if (count <= 0)
        log.writeLine("\r\n*No error messages were generated by the conversion.");
      else
        log.writeLineF("\r\n*%9d message(s) were generated by the conversion.", count);
      log.sync();
      log.keepMessagesIn(std::string());
      // The notices that run kept come before its closing box, as they
      // would have.
      for (const RunNotice& notice : runNotices(readKeptNotices(), false)) box(notice.text, notice.style);
      box(closingBoxText(count, notes), MB_OK);
      runFinished_ = true;
      removeRunMessages();
    }
    setConvLog(before);
  }
  return true;
}

std::vector<ProductLine> ConvSheet::updateStrings() {
  std::vector<ProductLine> lines;
  for (const PageRow& row : kPageRows) {
    const int status = productStatus(row.code);
    ProductLine line{row.control, row.name, row.code, std::string(row.name) + productStatusSentence(row.code),
                     status != STAT_NOT_INSTALLED};
    setStatStr(row.code, line.text);
    lines.push_back(std::move(line));
  }
  return lines;
}

bool ConvSheet::onWizardNext() {
  for (const PageRow& row : kPageRows)
    if (productStatus(row.code) == STAT_CONVERT) return true;
  if (!runFinished_) box("There is no data that requires conversion.", MB_OK | MB_ICONEXCLAMATION);
  return false;
}

void tearDownAfterWizard(int wizardResult) {
  VR_TRACE("tearDownAfterWizard");
  TaskTrackingClient* tracker = getTaskTracking();
  const bool used = wizardResult != kSheetEarlyEnd && tracker != nullptr;
  if (used) tracker->endTask(kConvTaskId, true, 0);
  delete tracker;
  setTaskTracking(nullptr);
  // The login's record is freed: the run no longer proves itself alive.
  stopRunAliveKeeper();
  gOwnLine.reset();
  // The login's records are freed: the marker no longer needs to name it.
  // A start refused before it registered writes nothing to the marker (a
  // conversion of another computer may be at work on it).
  const bool registered = gRegistered;
  gRegistered = false;
  if (registered) forgetDeadLogins(false);
  setVLFileList(nullptr);
  if (databaseInitialised()) closeDatabase(false);
  // The director hears the sign-off once the database is closed.
  ZLRClientUtil::instance().disconnect(true);
  if (used) {
    // Moved only while no other program has registered in it; either way
    // this was the last step of the run's end: the run marker goes with it.
    // A refused start changed nothing: a task file it found stays where it
    // is, one it made goes (again only while nobody else is registered).
    if (!startRefused())
      retireTheTaskFile();
    else if (!gTaskFileFound)
      retireTaskFile([] { return vrRemove(kTaskFile, VRREMOVE_QUIET); });
    if (productsInProgress().empty() && runEndStepsPending() == std::vector<int>{kEndTaskFile})
      markRunEndStepDone(kEndTaskFile);
    // A run finished from here: no computer's line of a login no longer
    // standing is needed any more.
    if (!startRefused() && !runMarkerExists()) forgetDeadLogins(true);
  }
}

}  // namespace vr
