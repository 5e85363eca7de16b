// The billing step of the conversion: XBConvManager converts every billing
// data file to its version-15 layout through the conversion engine, with
// record converters of its own for the files whose records change beyond a
// copy by field name:
//   - clients: the version-14 effective dates of fee and cost rates move
//     into the client's own rate records and the records of the clients
//     sharing its rates (a changed date of a sharing client is logged);
//   - ledger records: payments note their sequence number;
//   - accounts-payable cost links: the client id comes from the cost or
//     archive record the link points to, and the sequence number is noted.
// The noted sequence numbers raise the archive, cost and payment counters
// at the end, so that new transactions never reuse a number archived
// history or payable links refer to. The old verification files are
// retired.
//
// The converters add through the engine's plain add: nothing the
// version-15 file classes do when they add a record (mirror and pending
// records, counters, receivable records, export, trust links) happens here.
// A record a converter refuses is logged and counted; the engine then keeps
// the old pair in the holding folder.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conversion/vrconvfile.h"

namespace vr {

class ClntRateFileObj;
class CostRateFileObj;
class GenericCtFileObj;

// Set once a client converter logged a changed effective date; never
// reset for the process.
uint8_t& ratesDateChangeLogged();

// Whether the last billing step changed effective dates of shared rate
// tables: the run tells the user after its end, with its other notices.
bool& stepRateDatesChanged();

// The step's name for that notice in the kept messages (ConvLog::keepNotice):
// kept at the first date changed, before the client file that changes it
// is put in place, so that the run that finishes a killed one tells it.
inline constexpr const char* kRateDatesNotice = "rate dates changed";

// The effective-date message the run ends with.
inline constexpr const char* kRateDatesChangedMessage =
    "The Effective Date(s) of shared fee rate and/or cost rate tables may have been changed.  See the "
    "conversion log (VRConv15.log) for more details";

// The billing step's marker: there from the start of the file conversion
// until its counters are raised. Found at the start, it tells of a step
// that was stopped: the transaction files that step converted already are
// read again for the numbers they refer to, so that the counters end as
// after an uninterrupted run.
inline constexpr const char* kXBStepMarkerPath = "backup\\vrconvax.run";

class XBConvManager : public ConvManager {
 public:
  XBConvManager(std::vector<std::string>* fileList, ConvLog* log) : ConvManager(fileList, log) {}

  void buildFileTable() override;
  ConvFileObj* createOldFile(ConvTableRec& row) override;
  void cleanup() override;

  uint8_t rateDatesChanged = 0;
  // The marker was found: this step resumes a stopped one.
  bool resumed = false;

 private:
  // Notes the numbers the converted archive, ledger and link files refer
  // to (those not converted by this step).
  void noteConvertedSources();
  // With the ledger integration: the numbers the integrated ledger
  // client's journal refers to, whichever run converted it, or still of
  // version 14 when the ledger's step left the client (the maps keep the
  // highest number, so a journal this run's ledger step read changes
  // nothing).
  void noteIntegratedJournal();
  void readJournalReferences(const std::string& journal, int16_t client);
  bool archConverted_ = false, ledgerConverted_ = false, linksConverted_ = false;
};

// Raises map's entry for key 0 to n.
void noteSeqNo(SeqNoMap& map, int32_t n);

// ---- clients ----------------------------------------------------------------------

class ClientFileObj14 : public ConvFileObj {
 public:
  ClientFileObj14(ConvTableRec* row, ConvLog* log);
  ~ClientFileObj14() override;

  // The version-14 effective dates of a client (its 13 stored id bytes):
  // 1 found. The stepping position of the file is not touched: the dates
  // were read once when the file was opened.
  struct Dates {
    std::string fee, cost;          // stored bytes
    std::string feeText, costText;  // as shown
  };
  int searchClient(const std::string& idBytes, Dates* out) const;

  ClntRateFileObj* feeRates() const { return feeRates_; }
  CostRateFileObj* costRates() const { return costRates_; }
  ConvLog* log() const { return log_; }

 private:
  std::map<std::string, Dates> dates_;
  ClntRateFileObj* feeRates_ = nullptr;
  CostRateFileObj* costRates_ = nullptr;
  ConvLog* log_;
};

class ClientRecObj14 : public ConvRecObj {
 public:
  ClientRecObj14(FileDefObj* def, ClientFileObj14* owner) : ConvRecObj(def), owner_(owner) {}
  bool convert(CtRecObj* target) override;

 private:
  // Sets the date field of the rate records of the client (own records
  // through index ownIndex, skipping shared ones; then every record sharing
  // the client's rates through sharedIndex) and logs a sharing client whose
  // own old date differed.
  void updateRates(CtFileObj* rates, const char* dateField, int ownIndex, int sharedIndex,
                   const std::string& idBytes, const std::string& date, const std::string& dateText,
                   bool fee);
  ClientFileObj14* owner_;
};

// ---- ledger records -----------------------------------------------------------------

class LedgerFileObj14 : public ConvFileObj {
 public:
  explicit LedgerFileObj14(ConvTableRec* row);
};

class LedgerRecObj14 : public ConvRecObj {
 public:
  LedgerRecObj14(FileDefObj* def, ConvTableRec* row) : ConvRecObj(def), row_(row) {}
  bool convert(CtRecObj* target) override;

 private:
  ConvTableRec* row_;
};

// ---- payments and archived transactions ---------------------------------------------

// GL_RECEIPT_TYPE: version 14 kept one signed byte, version 15 a 16-bit
// number; 0 to 4 stay, anything else becomes -1.
int16_t receiptType14To15(uint8_t stored);

// The version-14 payment and archive files, read with the given layout
// (the process-wide version-14 one; null: the row's old layout).
class PymtFileObj14 : public ConvFileObj {
 public:
  PymtFileObj14(ConvTableRec* row, FileDefObj* layout);
};

class PymtRecObj14 : public ConvRecObj {
 public:
  PymtRecObj14(FileDefObj* def, ConvTableRec* row) : ConvRecObj(def), row_(row) {}
  bool convert(CtRecObj* target) override;

 protected:
  ConvTableRec* row_;
};

class ArchFileObj14 : public ConvFileObj {
 public:
  ArchFileObj14(ConvTableRec* row, FileDefObj* layout);
};

// Also notes the sequence numbers archived costs (REC_TYPE 'C') and
// payments (REC_TYPE 'P' with TCODE_TYPE 1, 2 or 3) refer to.
class ArchRecObj14 : public PymtRecObj14 {
 public:
  ArchRecObj14(FileDefObj* def, ConvTableRec* row) : PymtRecObj14(def, row) {}
  bool convert(CtRecObj* target) override;
};

// ---- accounts-payable cost links --------------------------------------------------

class APCostFileObj14 : public ConvFileObj {
 public:
  explicit APCostFileObj14(ConvTableRec* row);
  ~APCostFileObj14() override;
  CtFileObj* archive() const { return archive_; }
  CtFileObj* cost() const { return cost_; }

 private:
  CtFileObj* archive_ = nullptr;
  CtFileObj* cost_ = nullptr;
};

class APCostRecObj14 : public ConvRecObj {
 public:
  APCostRecObj14(FileDefObj* def, APCostFileObj14* owner) : ConvRecObj(def), owner_(owner) {}
  bool convert(CtRecObj* target) override;

 private:
  APCostFileObj14* owner_;
};

// A record a converter could not carry over: logged and counted against
// the row (the engine keeps the old pair in the holding folder).
void refuseRecord(ConvTableRec* row, const char* why);

// Registers the billing step (product 1): the settings conversion where
// billing is installed, then the files; the run's effective-date message
// when a sharing client's date changed.
void registerXBConversion();

}  // namespace vr
