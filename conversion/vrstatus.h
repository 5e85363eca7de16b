// Product status detection: before the wizard shows its first page, the
// program decides per product what the run will do with it (the status
// codes of conversion/vrconvstatus.h). The decision rests on the version id
// at the start of the product's configuration file (System Configuration:
// the user file's version resource), the major version of the product's
// programs and the presence of files of older layouts. A product that the
// run marker names (a run was stopped during its step) is to be converted
// again whatever its id says; so is one whose id says converted while one
// of its data files in the data folder still stores the definition of an
// earlier version (a step that stamps its settings before its files left
// that file as it was). Only each data file's stored definition is read.
//
// Works in the working folder (the data folder). Main thread only.
#pragma once

#include <string>
#include <vector>

namespace vr {

// Sets the six status codes and installs the product-installed answer
// (statuses 1, 2, 4, 8 and 32 count as installed). 0 when the user file
// exists but cannot be opened (the user was told; the other products are
// not evaluated), else 1. Leaves the case-management catalogue it read as
// the process-wide one (casemgmt/vlfilelist.h) when the product's list file
// exists.
int initStats();

// Notes which products are installed (the product-installed answer of
// initStats) without telling the user anything, before the restore offered
// at start compares an archive's header with the present data. Sets the
// five products' statuses as initStats would; System Configuration's stays
// as it was. Keeps no case-management catalogue. initStats runs afterwards.
void noteInstalledProducts();

// Sets one product's status from its configuration file, its main and new
// program and its version-14 and version-15 ids. Nothing happens when status
// is null, a name is empty or the code is not 1, 2, 4, 5 or 6.
void setSystemStats(int productCode, int* status, const std::string& configFile, const std::string& mainProgram,
                    const std::string& newProgram, const std::string& id14, const std::string& id15);

// True when storedId is of a version older than 14 for the product: one of
// the product's older ids is a prefix of it, without regard to case.
bool isOldData(int productCode, const std::string& storedId);

// True when any of the files exists in the working folder.
bool hasOldFiles(const std::vector<std::string>& names);

// What a file the detection reads is to the product.
enum class StatusFileRole {
  kSettings,     // the id file (case management: its file list; System Configuration: its user file)
  kMainProgram,  // the installed program
  kNewProgram,   // the program the installer delivered under its new name
  kList,         // the ledger's client list and its key file
};
struct StatusFile {
  std::string name;
  StatusFileRole role;
};
// The files the detection reads to decide about a product (0, 1, 2, 4, 5,
// 6), in the data folder (System Configuration's id file: its user file);
// none for any other code.
std::vector<StatusFile> productStatusFiles(int productCode);

}  // namespace vr
