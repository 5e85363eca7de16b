// The sample version-14 folder of the conversion program: what a
// stand-alone installation of the suite's version-14 programs leaves for
// the products this build converts, with the version-15 programs the
// installer delivered beside it.
//
// Needs the database engine started in any folder; main thread only;
// failures throw std::runtime_error (see v14data.h).
#pragma once

#include <string>
#include <vector>

namespace vr::v14 {

class Folder;

// The obsolete files the sample carries for the clean-up to retire.
const std::vector<std::string>& sampleObsoleteFiles();

// Writes into folder: the System Configuration files (users, access
// records, settings, support log, user data, firm), an old text error log
// "vrerror.log", the old System Configuration program "scmain.exe"
// (version 14), the delivered "SCNEW.EXE" (version 15.1), the obsolete
// files, and the data of every other product registered with the writer.
void writeConversionSample(const Folder& folder);

}  // namespace vr::v14
