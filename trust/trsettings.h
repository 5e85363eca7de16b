// The trust-accounting product's two flat files beside its data files:
//
// "f6config.dat", CR LF text, nothing after the last CR LF:
//   "VRXV15"
//   client-id kind, client-id decimals, three switches, one character, a number
//   switch, ledger interface switch, ledger client number
//   Switches are written "Y" or "N" and read as on only for 'Y'. A switch
//   that excludes the ledger interface clears it wherever both are on.
//
// "f6log.dat", one 128-byte record: the tag at 0, three "mm/dd/yy" dates at
//   8, 16 and 24 (the text "mm/dd/yy" for no date), blanks, CR LF at 126.
//   Bytes after the first 128 of a longer file are kept.
//
// Both name "trlock.dat" as their lock-information file. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrfile.h"

namespace vr {

inline constexpr const char* kTRConfigFileName = "f6config.dat";
inline constexpr const char* kTRLogFileName = "f6log.dat";
inline constexpr const char* kTRVersionTag = "VRXV15";
inline constexpr int kTRConfigRecordLength = 300;
inline constexpr int kTRLogRecordLength = 128;
// The value buffer of the settings reader: a longer value is cut to 71
// characters.
inline constexpr int kTRValueBufferSize = 72;

class FDXCustomRecObj : public MainRecObj {
 public:
  FDXCustomRecObj() : MainRecObj(kTRConfigRecordLength) { initializeRecord(); }
  void initializeRecord() override;

  std::string versionTag;
  char clientIdKind = 'N';
  int32_t clientIdDecimals = 2;
  bool flag1 = false, flag2 = false, flag3 = false;
  char code1 = 'T';
  int32_t number1 = 0;
  bool flag4 = false;
  bool glInterface = false;
  int32_t glClientNumber = 1;
};

class FDXCustomFileObj : public DataFileObj {
 public:
  explicit FDXCustomFileObj(int flags = 0x800);
  std::string lockFileName() const override { return "trlock.dat"; }
  int addRecord() override { return 0; }

  // Parses the file into the record; a file shorter than 10 bytes leaves the
  // record as it was.
  void readRecord();
  // True after a readRecord that found every value in the file: a file cut
  // short holds no settings to write back.
  bool readWhole() const { return whole_; }
  // Writes the three lines with the tag "VRXV15" and ends the file there.
  void writeRecord();
  // The next value from the read position, cut to 71 characters.
  const char* getNextValue();

  FDXCustomRecObj* config() const { return static_cast<FDXCustomRecObj*>(recordObj()); }

 private:
  int pos_ = 0;
  int got_ = 0;  // bytes readRecord found
  bool whole_ = false;
  char value_[kTRValueBufferSize] = {};
};

class FDXLogRecObj : public MainRecObj {
 public:
  FDXLogRecObj() : MainRecObj(kTRLogRecordLength) {}
  std::string versionTag;
  int32_t date1 = 0, date2 = 0, date3 = 0;
};

class FDXLogFileObj : public DataFileObj {
 public:
  explicit FDXLogFileObj(int flags = 0x800);
  std::string lockFileName() const override { return "trlock.dat"; }
  int addRecord() override { return 0; }

  void readRecord();
  // Writes the first 128 bytes; the rest of a longer file stays.
  void writeRecord();

  FDXLogRecObj* log() const { return static_cast<FDXLogRecObj*>(recordObj()); }
};

// The folder in front of "f6log.dat" (empty: the working folder).
std::string& trLogFolder();

}  // namespace vr
