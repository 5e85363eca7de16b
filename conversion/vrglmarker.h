// The ledger step's client marker "backup\vrconvgl.run" beside the run
// marker: "B <n>" for a ledger client begun, "F <n>" for one finished, and
// "E 0" once the step walked the whole client list; one line each, the
// latest state of a client last. It stays until every product step of the
// run ended, so that the next start of a stopped run knows which client
// logs that run stamped (they pass the ledger path check), and so that the
// accounts-payable-only pass of a resumed run leaves the clients alone that
// the ended ledger step passed over (deleted ones).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vr {

inline constexpr const char* kGLClientMarkerPath = "backup\\vrconvgl.run";
// The marker's entry for the ended step ("E 0": client numbers begin at 1).
inline constexpr int32_t kGLStepEntry = 0;
inline constexpr char kGLStepEnded = 'E';

// client -> 'B', 'F' (and kGLStepEntry -> 'E'); empty without a marker.
std::map<int32_t, char> readGLClientMarker();
// Appends one state line and makes it durable; false when it could not be
// written.
bool noteGLClient(char state, int32_t client);
// True when the marker names client as begun or finished.
bool glClientNoted(int32_t client);
// Removes the marker (every step of the run ended).
void removeGLClientMarker();

// The data file (".dat") of the first of the seven files the ledger step
// converts in a client's folder (a program path with its trailing
// separator, empty for the data folder) that still stores the definition of
// an earlier version; empty when none does. A client whose log is stamped
// and whose marker calls it finished is not converted while such a file is
// there: the step left it, and the next run converts it (whatever the log
// and the marker say). Reads each file's stored definition alone.
std::string glClientFileLeft(const std::string& folder);
// The first such file of any live client of the ledger's client list whose
// folder lies in the data folder (the list only read); empty when there is
// none. The ledger's conversion is then being finished: the logs it stamped
// are its own work.
std::string glFileLeftInAnyClient();

}  // namespace vr
