// The holding folders and the program-file replacement.
//
// The conversion never deletes a data or program file it replaces or
// retires: vrRemoveConv moves it, keeping its path relative to the data
// folder, into "VRV14OLD" ("VRV15OLD" in install mode) inside the data
// folder. copyTempNames puts the program files the installer delivered under
// "<code>NEW.<ext>" in place of the installed ones.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr {

inline constexpr const char* kHoldingFolder = "VRV14OLD";
// The names a file can take in a holding folder: its own, then
// "<name> (n).<ext>" for n from 2 up to this; with all taken it is not moved.
inline constexpr int kHoldingNumberedNames = 9999;
inline constexpr const char* kInstallHoldingFolder = "VRV15OLD";

// vrRemoveConv flags.
inline constexpr uint32_t RMCONV_QUIET = 0x1;  // a failed move is returned, not reported

// Moves path (relative to the data folder, "\" or "/" separated) into the
// holding folder under the same relative path. A file the holding folder
// keeps under that name already (in any case) stays: the file moved takes
// the first free name "<name> (2).<ext>", "<name> (3).<ext>" ... beside it.
// True when the file was moved or did not exist; *placedAt (when given) is
// then the holding path it took (empty when there was nothing to move). A
// path that is absolute, names a drive or holds a ".." component is refused
// (error 2005) and nothing moves.
bool vrRemoveConv(const std::string& path, uint32_t flags, bool installMode, std::string* placedAt = nullptr);

// The holding folder's relative path of a file: "VRV14OLD\<path>".
std::string holdingPath(const std::string& path, bool installMode);

// The program path of an existing file or folder with every component as it
// is named on disk ("vlsystem\vlcal.dat" -> "VLSYSTEM\VLCAL.dat"); the path as
// given when nothing of that name exists. A file the conversion makes anew in
// place of an old one takes the old one's name from here.
std::string nameOnDisk(const std::string& path);

// One row of the program-file replacement: the installer's new file, the
// file it replaces and the program's name in the in-use message. A slot
// kept for a sibling program has empty names and is passed over.
struct TempNameRow {
  const char* newFile;
  const char* installedFile;
  const char* displayName;
};

// The 26 rows in the order they are processed.
const std::vector<TempNameRow>& tempNameTable();

// The message shown while the installed file of row cannot be moved aside
// (wizard wording; install mode says "install" for "conversion").
std::string inUseMessage(const TempNameRow& row, bool installMode);

// The help topic of the in-use message in the wizard.
inline constexpr int32_t kInUseHelpTopic = 1126;

// Why the new file of row cannot replace its installed file, as the end of a
// sentence ("is empty", "is a Version 14 program file", "is a Version 16
// program file", "is not a file", "cannot be read by your user account");
// empty when it is missing or of version 15.
std::string unfitNewFile(const TempNameRow& row);
// The first new file of the product's main programs that is there but
// unfit, with why: " Its program file GLNEW.EXE is empty." ...; empty when
// there is none.
std::string unfitNewProgram(int product);

// For each row whose new file exists and is of version 15 (any other, one
// of a later version too, is named in a counted line outside install mode
// and stays under its new name):
// moves the installed file into the holding folder (the install-mode one in
// install mode) and gives the new file its name. While the installed file
// cannot be moved, the user is asked to free it (Retry) or to leave it
// (Cancel: the new file keeps its new name; the wizard's log gets a counted
// line). The wizard's log gets a line per renamed file; install mode logs
// nothing and its boxes are owned by the installer's window ownerWindow.
// Outside install mode a product whose data the run left unconverted
// (leftUnconverted) keeps its main programs; the log says so.
// Outside install mode: for each installed file left in use, the sentence
// that says so and how to finish by hand (also the log's line).
std::vector<std::string> copyTempNames(bool installMode, uintptr_t ownerWindow);
// That sentence for a row.
std::string notReplacedNote(const TempNameRow& row);

// The program files (as named on disk) the wizard's copyTempNames would
// rename or move into the holding folder now: each new file it would put in
// place, and the installed file it replaces.
std::vector<std::string> programFilesReplaced();

}  // namespace vr
