// The products this build can convert: each product registers under its
// code the factory of its conversion manager and the work around the
// manager's convert (steps before it, work after it). The run asks here
// which products it can convert and runs each product's step through
// runProductStep.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vr {

class ConvLog;
class ConvManager;

struct ConvProduct {
  int code = 0;
  // The name in the log header ("Ardox", "System Configuration", ...).
  std::string logName;
  // Makes the product's manager over the run's file list and log.
  std::function<std::unique_ptr<ConvManager>(std::vector<std::string>* fileList, ConvLog* log)> makeManager;
  // Work before the manager's convert, with the manager made; false stops
  // the product's step (the manager's convert does not run).
  std::function<bool(ConvManager& manager)> before;
  // Work after the manager's convert and destruction.
  std::function<void()> after;
};

// Registers (or replaces) the product of product.code.
void registerConvProduct(ConvProduct product);
// Removes every registration (tests), the retired, rewritten and step files' too.
void clearConvProducts();
// The files of the data folder besides its c-tree files that the step of
// code renames or moves into the holding folder: the write check before
// the run asks for each that exists whether it may be moved. Registered
// with the product (replacing an earlier list).
void registerRetiredFiles(int code, std::vector<std::string> names);
std::vector<std::string> retiredFiles(int code);
// The files of the data folder besides the engine's file pairs (which the
// engine replaces by a rename) that the step of code changes, each with how
// it changes it: written in place (the file keeps its inode; the file must
// be writable) or replaced by a rename of a new file in its folder (the
// folder must let this account rename it). A name without a folder matches
// the file of that name in any folder of the products' lists; a name with
// one (a ledger client's log) names that file. The write check before the
// run asks here, and the status detection holds a product whose file here
// is no file or cannot be read. Asked when each runs, so that a list of the
// data (the ledger's clients) is read then. Registered with the product
// (replacing an earlier one).
struct RewrittenFile {
  std::string name;
  bool replaced = false;  // else written in place
};
void registerRewrittenFiles(int code, std::function<std::vector<RewrittenFile>()> files);
std::vector<RewrittenFile> rewrittenFiles(int code);
// The files the step of code converts or changes beyond its own product's
// lists (filelists/), wherever they lie: the ledger's step converts the
// files of every client folder its client list names, for accounts payable
// too whatever the ledger's own settings and programs; case management's
// writes its search settings into System Configuration's settings file.
// Names and "*"/"?" patterns relative to the data folder, as the lists give
// them. The run's lists (its file list, the checks before it, the backup)
// take them for every step that runs. Asked when the lists are made, so
// that a list of the data (the ledger's clients) is read then. Registered
// with the product (replacing an earlier one).
void registerStepFiles(int code, std::function<std::vector<std::string>()> files);
std::vector<std::string> stepFiles(int code);
// Whether the step of code reads a ledger client's files through the
// ledger's client list (billing integrated with a ledger client raises its
// counters past that client's journal; trust accounting integrated with one
// reads its log): the status detection holds the product while the list
// cannot be walked or the ledger's data is held. Asked when the detection
// runs; registered with the product; false when none is.
void registerLedgerClientUse(int code, std::function<bool()> uses);
// The c-tree pairs the step of code never opens: it only sets each aside
// (into the holding folder) where either of its files is there, whatever
// they hold (the verification journals). Names without folder or
// extension ("axcstver"); a name matches the pair of that name in any
// folder. The checks before the run never judge such a pair for damage,
// nor look for the work names of a swap beside it. Registered with the
// product (replacing an earlier list).
void registerSetAsidePairs(int code, std::vector<std::string> names);
std::vector<std::string> setAsidePairs(int code);
// True when the file at path (any folder, ".dat" or ".idx", any case) is a
// file of a pair some registered step only sets aside.
bool setAsideOnly(const std::string& path);
bool usesLedgerClients(int code);
// The registered product of code, or null.
const ConvProduct* convProduct(int code);
// The registered codes, in the order they were registered.
std::vector<int> convProductCodes();

// One product step of the run: marks the product begun in the run marker,
// makes its manager, writes the log header, runs the steps before, convert,
// destroys the manager, runs the work after and marks the product ended.
// A killed step leaves the product named in the marker. False when no
// product of that code is registered, the marker could not be written, or
// a step before stopped it (the product then stays named in the marker).
bool runProductStep(int code, std::vector<std::string>* fileList, ConvLog* log);

}  // namespace vr
