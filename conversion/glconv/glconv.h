// The general ledger's step of the conversion: GLConvManager runs the
// conversion engine once per ledger client of "k5client.dat", with the
// client's folder in front of every file name, and converts the version-14
// journal with a record converter of its own that also records, per client,
// the highest billing sequence numbers the journal refers to (the billing
// step reads them).
//
// Per client: the log "k5log.dat" is read; a client whose log already
// carries "VRXV15" is passed over with a counted line, unless one of its
// seven files still stores an earlier definition (a step left it): that
// client is converted again, its converted files left as they are.
// Otherwise the client is noted as begun in the ledger's client marker, its
// log is stamped, its settings are loaded, the engine converts its seven
// files, its verification file is retired and the client is noted as
// finished, only when none of its files was left (else the ledger is left
// in part, the client stays begun and the next run converts it). A step
// resumed after a kill converts a begun client again and passes over a
// finished one, reading its converted journal (read only) into the sequence
// maps, so they end as after an uninterrupted run. The client marker
// (conversion/vrglmarker.h) outlives the step: a run stopped later resumes
// with the ledger passed over as ended, and its accounts-payable-only pass
// leaves the deleted clients alone, as the ended step did.
//
// Client folders may lie outside the data folder (absolute program paths,
// mapped through VRX_DRIVE_<letter>): files retired from such a folder go
// into its own holding folder "VRV14OLD", by a rename within the folder.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/vrconvfile.h"
#include "conversion/vrglmarker.h"

namespace vr {

class GLConvManager : public ConvManager {
 public:
  GLConvManager(std::vector<std::string>* fileList, ConvLog* log) : ConvManager(fileList, log) {}

  // The client folder in front of the file name; folders outside the data
  // folder mend a killed conversion's leftovers themselves first.
  void addTableRec(const std::string& displayName, const std::string& fileName, FileDefObj* oldDef,
                   FileDefObj* newDef, int group = -1, int index = -1) override;
  void buildFileTable() override;
  // Retires the old pair of a folder outside the data folder itself.
  int convertFile(ConvTableRec& row) override;
  // The version-14 journal through JournalFileObj14; every other file
  // through the engine.
  ConvFileObj* createOldFile(ConvTableRec& row) override;
  // Nothing: the client loop writes its own lines.
  void cleanup() override {}
  void convert() override;

  // The accounts-payable-only pass (the ledger is not to be converted, but
  // accounts payable is).
  bool apOnly = false;
  // No client is converted: the ledger's settings could not be.
  bool holdClients = false;

 private:
  void retireClientVerif();
  void readJournalIntoMaps(int32_t client);
};

// Retires path (a program path in folder, folder with its trailing
// separator) into folder's own holding folder "VRV14OLD". A missing file is
// no failure; false when the move failed (reported).
bool retireIntoFolder(const std::string& folder, const std::string& path);
// True for a path outside the data folder: a drive, a root or a share.
bool isAbsoluteProgramPath(const std::string& path);

// The version-14 journal read in place with the version-14 layout.
class JournalFileObj14 : public ConvFileObj {
 public:
  JournalFileObj14(ConvTableRec* row, int flags);
};

// One version-14 journal record: RECEIPT_TYPE from one signed byte to a
// 16-bit number (-1 for anything outside 0 to 4), and the billing sequence
// maps raised for the current client by AX_FILE "U", "C" or "P".
class JournalRecObj14 : public ConvRecObj {
 public:
  explicit JournalRecObj14(FileDefObj* def) : ConvRecObj(def) {}
  bool convert(CtRecObj* target) override;

 private:
  int oldReceipt_ = -1;
  int newReceipt_ = -1;
  int axFile_ = -1;
  int axSeqNo_ = -1;
};

// Raises the map of the billing file letter for client to seqNo.
void noteBillingSeqNo(char axFile, int32_t client, int32_t seqNo);

// Registers the ledger's step (product 4) with the conversion: apOnly from
// the ledger and accounts-payable statuses, "k5config.dat" read and loaded
// (unless apOnly and it is missing), then the client loop; the settings are
// stamped "VRXV15" at the step's end, only when no client was left over.
void registerGLConversion();

}  // namespace vr
