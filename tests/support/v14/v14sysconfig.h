// The System Configuration's version-14 files for the version-14 writer:
// every file of the conversion's own file list (sysConfigFiles) written in
// its old layout, the user file with its version resource ("VRXV14", 1999),
// plus the firm file "vrfirm.dat". Registered as product 0.
#pragma once

namespace vr::v14 {

class Folder;

inline constexpr int kSysConfigRecords = 12;

void writeSysConfigFiles(const Folder& folder);
// registerProduct(0, "System Configuration", writeSysConfigFiles).
void registerSysConfigWriter();

}  // namespace vr::v14
