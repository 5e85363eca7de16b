// The files of the data folder with a second name (a copy of the folder
// made with hard links, as "cp -al" or a snapshot tool makes) that the
// start would meet: the configuration file, the task file and its lock, the
// user file's pair and the case-management file list, which the start
// opens to change in place; the work files of a stopped run's swaps, which
// the start finishes or undoes; the files of a run that the start (finishing a
// stopped run) and the run write in place (the run marker and its kept
// messages, the ledger's client marker, the logs, the error log); and,
// where the start would offer or finish the restore of the backup, every
// file the restore puts back. Each would
// change under its other names too, so each check of the start refuses it;
// named here all at once, before the first of them, the person needs only
// one start to learn what to do. Main thread; the working folder is the
// data folder.
#pragma once

#include <string>
#include <vector>

namespace vr {

// Their names, as the program shows them, each once.
std::vector<std::string> startFilesWithSecondNames();

// Shows them in one plain box with what to do; false when there was one
// (the start ends then, having changed nothing).
bool checkStartSecondNames();

}  // namespace vr
