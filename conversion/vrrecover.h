// The recovery of a killed run's file swaps, done at start before status
// detection. A file conversion builds its new pair under "<name>_15",
// moves the old pair to "<name>_14", moves the new pair in and retires
// "<name>_14" into the holding folder (conversion/vrconvfile.h). Killed
// anywhere in that, the folder holds a pair without its base, a "_15" pair
// alone or a "_14" pair beside a converted base. Every such pair in the
// data folder and its sub-folders (the holding folders and "backup" passed
// over) is finished or undone by the rule the conversion itself applies
// (ConvManager::mendInterrupted): a "_15" pair alone is removed (the old
// pair is whole); beside a "_14" pair the swap is finished; a "_14" pair is
// retired. Status detection then sees every file as whole.
//
// Main thread only; the data folder is the working folder.
#pragma once

#include <string>
#include <vector>

namespace vr {

struct PairRecovery {
  // The files (relative, without "_14"/"_15" and extension) whose swap was
  // finished or undone.
  std::vector<std::string> mended;
  // The files whose pairs are still there after the rule ran.
  std::vector<std::string> left;
};

// Applies the rule to every interrupted swap the record of the work files
// (kConvWorkRecordPath) names in the working folder, each name only where
// it holds the very file recorded; every other "_14"/"_15" file is the
// firm's and is left as it is. A ledger client's folder outside the data
// folder is mended by its step.
PairRecovery mendInterruptedPairs();

// The files at the work names of every swap mendInterruptedPairs would
// finish or undo ("GL\ONE\k5dept_15.dat"), as they are there now.
std::vector<std::string> interruptedPairFiles();

// Whether the record of the work files claims files at the work names of
// the swap of the pair base ("GL\ONE\k5dept": "_15"/"_14" with
// ".dat"/".idx"): a new pair's name written down, or an old file set aside
// that is the very file recorded. Otherwise a file at such a name is the
// firm's own: never removed, moved or finished.
bool workFilesOfStoppedRun(const std::string& base);
// Whether a regular file at "<file>.vrtmp" beside a c-tree file can be the
// copy of its own a stopped run was giving it: only where the run marker
// exists (a step opens other products' files too, and so does the run's end).
bool leftCopyOfStoppedRun();

}  // namespace vr
