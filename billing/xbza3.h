// The client export "ardx_za3.dta" for an outside practice-management
// product: while the billing setting ZA3_INTEGRATION is on, every client
// billing adds ('A') or changes ('C') is appended as one 437-byte text
// record (fixed-width fields, CR LF at its end) under the billing
// system-file lock "xblock.dat". Nothing in this system reads it back.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/vrdate.h"
#include "data/vrfile.h"

namespace vr {

class ClientRecObj;

inline constexpr const char* kZA3FileName = "ardx_za3.dta";
inline constexpr int kZA3RecordLength = 437;

class ArdxZA3RecObj : public MainRecObj {
 public:
  ArdxZA3RecObj() : MainRecObj(kZA3RecordLength) {}
  // The client's values: texts whole, PHONE and FAX_PHONE cut to 12, the
  // MISC lines to 35, the codes and the two dates.
  ArdxZA3RecObj& operator=(ClientRecObj& client);
  // The 437 bytes of the table (blanks where nothing is written).
  void structToBuffer() override;
  // MMDDYYYY of the date's own year, or 8 blanks for no date.
  static void dateConvert(char* dest, int32_t date);

  char code = 'A';
  std::string clientId;  // the stored form
  std::string name, desc, addr[3], city, state, zip, contact, phone, fax, misc[3];
  int16_t primTkpr = 0, secTkpr = 0, origTkpr = 0, category = 0;
  int32_t dateOpen = 0, closeDate = 0;
  // Codes above 999 do not fit the three digits; structToBuffer counts them.
  int codesCut = 0;
};

class ArdxZA3FileObj : public DataFileObj {
 public:
  // -1 means 68; the writers pass 0x800 (read and write, shared, created
  // when missing).
  explicit ArdxZA3FileObj(int flags = 0x800);
  ArdxZA3RecObj* za3Rec() const { return static_cast<ArdxZA3RecObj*>(recordObj()); }
  // The file holds records only (no count header): the count is its length
  // in records, and appending needs no count to store.
  int recordCount() override { return lofRecordCount(); }
  void recordCount(int n) override { (void)n; }

  // The export of one client when ZA3_INTEGRATION is on: 'A' added, 'C'
  // changed. A code cut to three digits is reported (logged). False when
  // the setting is off or the record could not be written.
  static bool writeClient(ClientRecObj& client, char code);
};

}  // namespace vr
