// The general ledger's process-wide context and its two small flat files
// besides the client list (ledgers/glclient.h):
//
// "k5config.dat" (data folder), text:
//   "VRXV15" CR LF "Y,N,Y" CR LF   (the three switches, in file order)
//   and nothing after the second CR LF.
//
// "k5log.dat" (each client's folder), one 52-byte record:
//   0-5   version tag ("VRXV15" once converted), trailing blanks trimmed
//   6-7   never written: kept as read (an 8-character old tag keeps its tail)
//   8-9   base month, two digits, "MM" for 0
//   10-11 base year within the century, two digits, "YY" for -1
//   12-19 date 1 as mm/dd/yy ("mm/dd/yy" for no date)
//   20-21 first fiscal month, two digits
//   22-23 the account format times 10, "%2.0f" (8.2 -> "82")
//   24-27 record number of the retained-earnings account, little-endian
//   28-35 date 2 as mm/dd/yy
//   36-51 four little-endian 32-bit values
// The base month and year name the month before the current period.
//
// The readers load these files into the ledger context; each returns what
// its callers test and shows its own messages. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrfile.h"

namespace vr {

inline constexpr const char* kGLConfigFileName = "k5config.dat";
inline constexpr const char* kGLLogFileName = "k5log.dat";
inline constexpr const char* kGLVersionTag = "VRXV15";
inline constexpr int kGLConfigBufferLength = 100;
inline constexpr int kGLLogRecordLength = 52;

// The ledger context of the current ledger client: one set for the process.
struct GLContext {
  // "k5config.dat"
  bool glSwitch1 = false;
  bool glSwitch2 = false;
  bool glSwitch3 = false;
  // The client list: the current client's record (1-based, 0 none chosen),
  // folder (trailing backslash, empty for the data folder), name and flags.
  int32_t currentGLClient = 0;
  std::string glClientPath;
  std::string glClientName;
  bool glClientFlag1 = false;
  bool glClientFlag2 = false;
  int16_t glClientCode = 0;
  // "k5log.dat": the calendar (dates are Julian day numbers, 0 no date).
  int32_t firstFiscalMonth = 1;
  int32_t currentPeriodIndex = 0;
  int32_t periodStart = 0;
  int32_t periodEnd = 0;
  int32_t fiscalYearStart = 0;
  int32_t priorYearStart = 0;
  int32_t secondPriorYearStart = 0;
  // Record sequence number of the account of type "R" (0 none).
  int32_t retainedAccountSeqNo = 0;
  // The account number format and what follows from it.
  double accountFormat = 0.0;
  int32_t accountWidth = 0;
  int32_t accountDecimals = 0;
  int32_t accountMainDigits = 0;
  double accountTolerance = 0.0;
  double ledgerFactor = 1.0;
  // Two fixed values the log reader sets with the format (30 and 99).
  int32_t glFixedValue1 = 0;
  int32_t glFixedValue2 = 0;
};

GLContext& glContext();

// ---- "k5config.dat" ----

class GLCustomRecObj : public MainRecObj {
 public:
  GLCustomRecObj() : MainRecObj(kGLConfigBufferLength) {}
  // Tag empty, switches off.
  void initializeRecord() override;

  std::string versionTag;
  bool glSwitch1 = false;
  bool glSwitch2 = false;
  bool glSwitch3 = false;
};

class GLCustomFileObj : public DataFileObj {
 public:
  // "k5config.dat" in the working folder (callers pass 0x800, which creates
  // a missing file).
  explicit GLCustomFileObj(int flags = 0x800);
  std::string lockFileName() const override { return "gllock.dat"; }

  // Loads the record from the file's first 100 bytes; a file shorter than
  // 10 bytes leaves the record as it was.
  void readRecord();
  // True after a readRecord that found the tag line and all three switches
  // in the file: a file cut short holds no settings to write back.
  bool readWhole() const { return whole_; }
  // Writes "VRXV15" CR LF, the switches as read, CR LF, and ends the file.
  void writeRecord();
  // The next value of the record buffer from position pos: up to a comma,
  // CR or the end of the buffer; the terminator and one LF after it are
  // passed. The value is cut to size - 1 characters (size >= 1).
  void getNextValue(int& pos, char* value, int size);

  GLCustomRecObj* config() const { return static_cast<GLCustomRecObj*>(recordObj()); }

 private:
  bool whole_ = false;
};

// ---- "k5log.dat" ----

class GLLogRecObj : public MainRecObj {
 public:
  GLLogRecObj() : MainRecObj(kGLLogRecordLength) {}
  // The values of an empty log (no tag, month 0, year -1, fiscal month 1,
  // format 8.2, everything else 0).
  void initializeRecord() override;

  std::string versionTag;
  int16_t baseMonth = 0;
  int16_t baseYear = -1;
  int32_t logDate1 = 0;
  int16_t firstFiscalMonth = 1;
  double accountFormat = 8.2;
  int32_t retainedAccountSeqNo = 0;
  int32_t logDate2 = 0;
  int32_t logValue1 = 0;
  int32_t logValue2 = 0;
  int32_t logValue3 = 0;
  int32_t logValue4 = 0;
};

class GLLogFileObj : public DataFileObj {
 public:
  // folder + "k5log.dat" (folder with its trailing separator, or empty for
  // the data folder); by default the current client's folder.
  explicit GLLogFileObj(int flags = 0x800);
  GLLogFileObj(const std::string& folder, int flags);
  std::string lockFileName() const override { return "gllock.dat"; }

  // True when the log of folder exists.
  static bool exists(const std::string& folder);

  // Loads record 1; a file shorter than 10 bytes leaves the record as it
  // was (no tag).
  void readRecord();
  // Puts the fields into the buffer read (bytes 6-7 untouched), with the
  // tag "VRXV15", and writes record 1.
  void writeRecord();

  GLLogRecObj* log() const { return static_cast<GLLogRecObj*>(recordObj()); }
};

// ---- the readers ----

// -1 missing or empty (silently), 1 not converted (a message unless
// quiet), 0 loaded.
int readGLCustomFile(bool quiet = false);
// 1 when the current client was loaded; 0 when the client list is missing
// or holds no live client ("KLD Client file is missing."). A current client
// that is 0, out of range or deleted falls back to the first live client.
int readGLClientFile();
// 1 when the current client's log was loaded; 0 otherwise (missing or
// empty: a message unless quiet; wrong tag: "Invalid KLD Log file." always).
int readGLLogFile(bool quiet);
// The whole ledger: client 0 taken as 1, then the three readers; when one
// fails the ledger factor becomes 1.0. True when all three loaded. quiet:
// settings not converted and a missing or empty log show no message (a
// conversion step, whose run tells at its end what it left unconverted).
bool readGLGlobals(bool quiet = false);

// Stores the retained-earnings account's record number in the context and in
// the current client's log (read, set, written). False when the log is
// missing.
bool storeRetainedAccountSeqNo(int32_t seqNo);

// Two-digit year arithmetic of the ledger calendar: 99 + 1 wraps to 0 and
// 0 - 1 to 99.
int glYearAdd(int year, int delta);

}  // namespace vr
