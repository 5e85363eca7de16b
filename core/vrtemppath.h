// Temporary folder naming. Every data folder gets a 5-character id (kept in
// its keyed configuration file under "VR" | "QETempDir" | "dataDirId"), every
// workstation user that works on it a 3-character machine id (the current
// user's registry value "machineId" under "Software\VRX\QETempDir\" + id,
// numbered from "nextMachineId" in the configuration file). Together they
// name the process's temporary folder, so that workstations sharing a data
// folder never collide. setTempPath runs once at start-up, after the
// configuration file is open. Main thread only.
#pragma once

#include <string>

#include "core/vrappstate.h"

namespace vr {

// width base-32 digits of value (0-9, then A-V), most significant first;
// higher bits are dropped.
std::string encodeBase32(long value, int width);

class QETempDirNameGenerator {
 public:
  // The temporary folder name (id + machine id, or "VRXTemp" without an open
  // configuration file) into *name. Returns 1.
  static int initialize(std::string* name);
  // The first 5 characters of the name initialize gives.
  static std::string getDataDirIdStr();

  // The helpers below assume the caller holds the configuration file's lock
  // with the prefix "VR" | "QETempDir".
  static bool read(std::string* id, std::string* machineId);
  static int generateDataDirIdStr(std::string* id);
  static int generateMachineIdStr(const std::string& id, std::string* machineId);
  static void reset(const std::string& id);
};

// The temporary path made of a chosen folder: the folder with a trailing
// separator ("\\" added unless it ends in "\\", "/" or ":"), or empty when it
// may not be used: empty, the root folder (separators only), the current
// folder (".\\", "./") or anything containing "..".
std::string qualifyTempPath(const std::string& folder);

// Chooses the temporary path from the environment ("tmp", "temp", "vrxTemp",
// the last accessible one wins), checks it (error 1180 when none is usable)
// and computes the temporary folder name. A refused path leaves the
// temporary path empty.
void setTempPath();

// tempPath() and tempFolderName() give what it chose (core/vrappstate.h).

}  // namespace vr
