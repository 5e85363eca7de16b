// The program's start, shared by the program (vrconv15) and the tool that
// runs its wizard where nobody sits at it (vrconv15shots): both meet the
// same checks of the data folder and its files, in the same order, before
// anything there is opened or written.
#pragma once

namespace vr {

// Records the process (its thread, identity, working folder as the data
// folder, release date and version, the temporary folder's variables) and
// starts the runtime the lower layers read; install mode needs no more
// than this.
void recordConversionProcess();

// Opens the data folder the process works in (its working folder): the
// engine, the task commands, the checks of the folder and of the
// configuration file (a folder this account may not change or whose disk
// is full, a file it may not open to change or that has a second name:
// one plain box), the configuration file and the temporary folder, the
// director when one is configured, and the wizard's products. False when
// the start ends there: a box has said why, nothing was changed, and the
// database is closed again. Main thread, once the user interface is set.
bool openConversionStart();

}  // namespace vr
