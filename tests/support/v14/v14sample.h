// The sample version-14 folder of the conversion program: what a
// stand-alone installation of the suite's version-14 programs leaves for
// the products this build converts, with the version-15 programs the
// installer delivered beside it.
//
// Needs the database engine started in any folder; main thread only;
// failures throw std::runtime_error (see v14data.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vr::v14 {

class Folder;

// The obsolete files the sample carries for the clean-up to retire.
const std::vector<std::string>& sampleObsoleteFiles();

// Writes the task file "vrtask.dat" as a version-14 installation without a
// director leaves it once every program has ended: no header, 126-byte
// records, no computer name; the login counter record (active, system -1,
// "Login Count", the last login number issued, login number -1) and the
// slots of earlier logins, freed (blank). The seed chooses the counter.
void writeV14TaskFile(const Folder& folder);

// The program of each product besides System Configuration that a
// version-14 installation runs, and the one its installer delivered for
// version 15.1 (product: the conversion's product code).
struct ProductPrograms {
  int product;
  const char* installed;
  const char* delivered;
};
const std::vector<ProductPrograms>& productPrograms();

// Writes into folder: the task file (writeV14TaskFile), the System Configuration files (users, access
// records, settings, support log, user data, firm), an old text error log
// "vrerror.log", the old System Configuration program "scmain.exe"
// (version 14), the delivered "SCNEW.EXE" (version 15.1), the obsolete
// files, and the data of every other product registered with the writer.
void writeConversionSample(const Folder& folder);
// The same with the data of these products alone besides System
// Configuration's (a firm that has only some of the suite's products).
void writeConversionSample(const Folder& folder, const std::vector<int>& products);

// Writes into folder what real firms' folders hold beside the programs' own
// files, which the conversion must pass: verification journals an
// independent report generator left (a billing journal's data file without
// its index, another's files both cut short, the accounts-payable journal's
// data file alone, and in each ledger client folder written, "GL\ONE\",
// the ledger's journal without its index) and files of the firm at names
// near the programs' own (a copy of a file under a name with a blank, a
// ".bak" copy, notes whose names end in "_14"/"_15" with other extensions).
// Call after the products' data are written.
void writeFolderOddments(const Folder& folder);

// The body of a sample-folder program "<program> <folder> [seed]": makes
// the folder (refusing a non-empty one it did not make), starts the engine
// in it as a stand-alone installation, calls write, closes the engine and
// says what it wrote. The program's exit code: 0, 1 on failure, 2 on a
// wrong call.
int sampleProgramMain(int argc, char** argv, uint32_t defaultSeed, const std::function<void(const Folder&)>& write);

}  // namespace vr::v14
