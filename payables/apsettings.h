// The accounts-payable product's two flat files beside its data files and
// their loaders:
//
// "p8config.dat", CR LF text of 23 values on six lines:
//   "VRXV15"
//   five aging numbers                         "%d,%d,%d,%d,%d"
//   vendor format x 10, four switches          "%2.0f,%c,%c,%c,%c"
//   billing link switch, one character         "%c,%c"
//   ledger switch, ledger client, switch, four characters, switch
//                                              "%c,%d,%c,%c,%c,%c,%c,%c"
//   one number, one switch                     "%d,%c"
//   A switch is written 'Y' or 'N' and read as on only for 'Y'. Values are
//   read in order, whatever separates the lines (CR LF, CR, or none).
//
// "p8log.dat", one 128-byte record: the tag at 0, six "mmddyy" dates at 8,
//   14, 21, 27, 33 and 39, a 'Y'/'N' switch at 20, blanks elsewhere.
//
// Both name "aplock.dat" as their lock-information file. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrfile.h"

namespace vr {

inline constexpr const char* kAPConfigFileName = "p8config.dat";
inline constexpr const char* kAPLogFileName = "p8log.dat";
inline constexpr const char* kAPVersionTag = "VRXV15";
inline constexpr int kAPConfigRecordLength = 1024;
inline constexpr int kAPLogRecordLength = 128;
// The value buffer of the settings reader: a longer value is cut to 71
// characters.
inline constexpr int kAPValueBufferSize = 72;

// ---- "p8config.dat" ----

class APConfigRecObj : public MainRecObj {
 public:
  // The five aging numbers 90, 60, 30, 0, -30.
  APConfigRecObj();
  // Every value but the five aging numbers to its default.
  void initializeRecord() override;

  std::string versionTag;       // value 1
  int16_t aging[5] = {90, 60, 30, 0, -30};  // values 2-6
  double vendorFormat = 8.2;    // value 7
  bool switch8 = false, switch9 = false, switch10 = false, switch11 = false;
  bool billingLink = false;     // value 12
  char char13 = 'N';
  bool glInterface = false;     // value 14
  int16_t glClient = 1;         // value 15
  bool switch16 = false;
  char char17 = 'D', char18 = 'D', char19 = '0', char20 = 'C';
  bool switch21 = false;
  int16_t number22 = 0;
  bool switch23 = false;
};

class APConfigFileObj : public DataFileObj {
 public:
  // "p8config.dat" in the working folder (0x800 creates a missing file).
  explicit APConfigFileObj(int flags = 0x800);
  std::string lockFileName() const override { return "aplock.dat"; }
  int recordCount() override { return 0; }
  int stepRecord(int) override { return 0; }

  // Loads the 23 values from the file's first 1024 bytes; a file shorter
  // than 10 bytes leaves the record as it was, a value the file does not
  // hold keeps its default.
  void readRecord();
  // True after a readRecord that found every value in the file: a file cut
  // short holds no settings to write back.
  bool readWhole() const { return whole_; }
  // Writes the six lines with the tag "VRXV15" and ends the file there.
  void writeRecord();
  // The next value from the read position: up to a comma, CR or the end of
  // the record; the delimiter and an LF after it are passed. Cut to the
  // value buffer (71 characters).
  const char* getNextValue();

  APConfigRecObj* config() const { return static_cast<APConfigRecObj*>(recordObj()); }

 private:
  int pos_ = 0;
  int got_ = 0;  // bytes readRecord found
  bool whole_ = false;
  bool missing_ = false;  // the last value began beyond what the file held
  char value_[kAPValueBufferSize] = {};
};

// ---- "p8log.dat" ----

class APLogRecObj : public MainRecObj {
 public:
  APLogRecObj() : MainRecObj(kAPLogRecordLength) {}
  void initializeRecord() override;

  std::string versionTag;
  int32_t dates[6] = {};  // Julian day numbers, 0 no date
  int32_t logSwitch = 0;
};

class APLogFileObj : public DataFileObj {
 public:
  explicit APLogFileObj(int flags = 0x800);
  std::string lockFileName() const override { return "aplock.dat"; }
  // The log is one record: adding is refused, counting and stepping are
  // not offered.
  int addRecord() override { return 0; }
  int recordCount() override { return 0; }
  int stepRecord(int) override { return 0; }

  // Loads record 1; a file shorter than 10 bytes leaves the record as it was.
  void readRecord();
  // Writes record 1 with the tag "VRXV15".
  void writeRecord();

  APLogRecObj* log() const { return static_cast<APLogRecObj*>(recordObj()); }
};

// ---- the process-wide values ----

struct APSettings {
  double vendorFormat = 0.0;
  int16_t aging[5] = {};
  bool switch8 = false, switch9 = false, switch10 = false, switch11 = false;
  bool billingLink = false;
  char char13 = 0;
  bool glInterface = false;
  int16_t glClient = 0;
  bool switch16 = false;
  char char17 = 0, char19 = 0, char20 = 0;
  bool switch21 = false;
  int16_t number22 = 0;
  bool switch23 = false;
  // The vendor-number layout that follows from the format.
  int32_t vendorWidth = 0;
  int32_t vendorDecimals = 0;
  double vendorScale = 0.0;
  int32_t vendorIntDigits = 0;
  double vendorTolerance = 0.0;
  // Two fixed values the loader sets.
  int32_t fixedValue16 = 0;
  int32_t fixedValue32 = 0;
  // The log.
  int32_t logDates[6] = {};
  int32_t logSwitch = 0;
};

APSettings& apSettings();

// -1 missing or empty (silently), 1 not converted (message), 0 loaded.
int readAPConfigFile();
// 1 loaded; 0 missing or not converted (message).
int readAPLogFile();

}  // namespace vr
