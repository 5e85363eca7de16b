// The checks that guard the conversion run before anything is changed:
//
//   - checkGLPaths: when the general ledger will be converted, every ledger
//     client's folder must be usable, lie inside the data folder and hold
//     version-14 ledger data (or a log that a stopped run stamped when it
//     began the client, as the ledger client marker of conversion/vrglmarker.h
//     tells: the resumed ledger step converts it). Client folders given as
//     full paths inside the data folder are rewritten in the client list to
//     their relative form.
//     When any client fails, the wizard's bad-path dialog is shown, the
//     server configuration "vrsrvr.cfg" is parked as "vrsrvr.kld" (so the
//     suite's programs run without it) and the run stops. A later check
//     that passes moves it back.
//   - checkWriteAccess: asks of each file of the run's lists what the run
//     will do with it (runFileUses). A file the run writes must be
//     writable by this process; a file it moves or replaces by a rename (a
//     c-tree file it converts, a file a step registered as replaced, the
//     files it retires) needs its folder writable, and in a folder with the
//     sticky bit the process must own the file or the folder; a file the
//     run only backs up must be readable. Any that is not: one box names each with the permission it
//     lacks and what to do, the log counts a line, and the run stops before
//     anything is changed (also before the backup).
//   - CheckAvailableDiskSpace: estimates the space the conversion needs
//     (with the copy of its own each c-tree file of several names is given)
//     and asks the user whether to go on when too little is free.
//
//   - checkStartFiles: the files the sheet's start opens to change before
//     the run's write check (the task file, the user file, the
//     case-management file list): each that exists and that this process
//     may not read and write is named in one plain box that says what to
//     do; the start then ends before it changes anything.
//   - checkStartFolder: the program makes and changes files in the data
//     folder from its first step (its configuration file, the task file):
//     a data folder this process may not list, enter or write, or whose
//     disk has less room than the start writes before it could say a full
//     disk in a box (the task file's record, the run marker, the lock file
//     of the user file's index, in whole blocks, as the free-space source
//     reads the free bytes), is named in one plain box that says what to
//     do, before anything is opened there.
//
// Problems are written to the run's conversion log (convLog(), none: not
// written), each counted once. Both work on the working folder, which is the
// data folder. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vr {

inline constexpr const char* kServerConfigFile = "vrsrvr.cfg";
inline constexpr const char* kParkedServerConfigFile = "vrsrvr.kld";

// True when the check of the ledger's paths will write the client list: a
// live client's folder inside the data folder is stored in another form
// than its relative one. Read only; nothing is probed.
bool glClientListRewritten();

// True when the run may go on.
bool checkGLPaths();

// The last words of a box that stops a run before it changed anything:
// "Nothing has been converted.", or, where the run was to finish an
// interrupted one, what that run had converted or begun.
std::string nothingConvertedText();
bool checkWriteAccess();
// Beside each c-tree pair a step converts it makes the new pair under the
// name with "_15" and sets the old pair aside under the name with "_14";
// a file of several names is given a copy of its own under "<file>.vrtmp".
// A regular file at one of those names is what a stopped run left only
// where that run's record says so (workFilesOfStoppedRun for the swap's
// names, leftCopyOfStoppedRun for the copy): the step clears
// or finishes it itself, which the account must be allowed to do (the
// folder writable, and in a folder with the sticky bit the file or the
// folder its own). Anything else there is in the way: a folder, a link, a
// fifo, the firm's own file, a stopped run's file the account cannot
// remove. pairWorkNamesInTheWay names each as "<path>  (<what it is>)",
// and each folder of such pairs it cannot list in *unlisted (what stands
// there cannot be told). Pairs a step only sets aside have no work names.
std::vector<std::string> pairWorkNamesInTheWay(std::vector<std::string>* unlisted);
// Shows them in one stop box before anything changes; false when there was
// one.
bool checkPairWorkNames();
bool checkStartFiles(const std::vector<std::string>& names);
bool checkStartFolder();
bool CheckAvailableDiskSpace();

// The wizard's bad-ledger-path dialog, shown modally by checkGLPaths before
// it stops the run. Unset (the default, and after an empty function):
// nothing is shown.
void setGLBadPathDialog(std::function<void()> show);

// Where CheckAvailableDiskSpace reads the free bytes of the working
// folder's volume (-1 when they cannot be read). Empty function: the
// file-system's figure (getDiskSpaceRemaining).
void setFreeSpaceSource(std::function<double(const std::string& folder)> source);

// The file patterns of the data the run converts and backs up, from the
// steps the run takes: the step of every product that will be converted
// (status 4) and the one each needs of another product (the ledger's for
// accounts payable, billing's for trust accounting), each with its
// product's lists and the files it registers beyond them (registerStepFiles:
// every ledger client's folder the ledger's step reaches, System
// Configuration's settings file that case management's writes), whatever
// the first page found of that product; and "vrudata.dat".
std::vector<std::string> conversionFilePatterns();

// What the run does with one existing file of its lists and steps:
// reads it for the backup; writes it (in place, or as a new file put in its
// place); moves it (renames it, replaces it by a rename, moves it into the
// holding folder or removes it). The first two need the file's
// permissions, the last its folder's (and in a folder with the sticky bit
// the file's or the folder's ownership).
struct RunFileUse {
  std::string path;    // as the run names it, relative to the data folder where inside it
  std::string native;  // the file's path on disk
  bool reads = false;
  bool writes = false;
  bool moves = false;
  // Written under its own inode (opened and changed where it is, never a
  // new file put in its place): a second name of the file (a copy made
  // with hard links) would see the change. Never so a c-tree pair a step
  // converts or opens: a pair with more than one name is given a copy of
  // its own before it is opened for writing (data/vrctfile.h
  // unshareOnOpen), so its other names keep it as it was.
  bool inPlace = false;
  // Only tidied away by the clean-up of obsolete files, which logs what it
  // cannot move and goes on: never a reason to refuse the run.
  bool tidiedOnly = false;
  // A file of the firm's data that no step keeps a copy of: the backup must
  // hold it when the run changes it. Not so the files the run's end moves
  // whole into the holding folder under their own names (the clean-up's,
  // the program files replaced) nor the run's own (the task file, its lock
  // file, the run marker).
  bool backedUp = false;
  // A file of a c-tree pair a step converts: given a copy of its own before
  // it is opened to be changed where it has more than one name
  // (unshareOnOpen), which takes its size again on the disk.
  bool ctreePair = false;
};
// Each existing file the run will read, write or move, once, with all the
// run does with it, as the run's own steps say: the steps of the products it
// converts and the steps another product needs (the ledger's for accounts
// payable, billing's for trust accounting). checkWriteAccess asks it of
// each; the conversion's backup holds every file it names as backedUp that
// the run writes or moves.
std::vector<RunFileUse> runFileUses();

// The text of up to 20 bytes read from a ledger log's start, as the log
// shows it: up to the first NUL, other bytes outside printable ASCII as ".".
std::string logVersionText(const char* bytes, size_t count);

}  // namespace vr
