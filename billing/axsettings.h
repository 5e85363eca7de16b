// The billing settings that the shared data layer depends on: the
// client-number key type ("KEY_TYPE": 'N' numeric, 'A' alphanumeric, 'M'
// alphanumeric client with numeric matter) and the matter length
// ("MATTER_LENGTH"). The billing settings reader and the billing settings
// conversion hand the values they read to applyClientIdSettings, which keeps
// them and sets the process-wide client-number format (data/vrfmtid.h) before
// any client number is handled.
//
// Main thread only; the values stay as last set for the rest of the process.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

struct AXClientIdSettings {
  char keyType = 0;          // KEY_TYPE
  int16_t matterLength = 0;  // MATTER_LENGTH
};

// The process-wide values as last applied (zero until then).
const AXClientIdSettings& axClientIdSettings();

// Keeps keyType and matterLength and sets the client-number format from them.
void applyClientIdSettings(char keyType, int16_t matterLength);

// The general-ledger integration switch ("KLD_INTEGRATION") and the
// general-ledger client number ("KLD_CLIENT") of the billing settings, as the
// billing settings reader leaves them; 0 until it sets them.
bool kldIntegration();
int16_t kldClient();
void setKldIntegration(bool on);
void setKldClient(int16_t client);


// The billing settings as readCustomFile leaves them: zero, blank or empty
// until the first successful read; each successful read overwrites them and
// a failed one leaves them. KEY_TYPE and MATTER_LENGTH stay in
// axClientIdSettings; KLD_INTEGRATION and KLD_CLIENT behind kldIntegration
// and kldClient.
struct AXSettings {
  int16_t beginReportMonth = 0;
  std::string clientPrompt;      // capitalised by convertPromptStr
  std::string timekeeperPrompt;  // capitalised
  std::string phonePrompt[4];    // capitalised
  std::string emailPrompt;       // capitalised
  int32_t feeVerification = 0;
  int32_t costVerification = 0;
  int32_t pymtVerification = 0;
  int32_t fundVerification = 0;
  int32_t verifDelete = 0;
  int32_t editLedger = 0;
  int32_t fdxIntegration = 0;
  int32_t fdxBalanceStmt = 0;
  int32_t fdxWipOnly = 0;
  int32_t za3Integration = 0;  // 0 whenever case management is installed
  int32_t qbIntegration = 0;
  std::string qbCompany;
  int32_t qbTimer = 0;
  int32_t qbClientSw = 0;
  double timerMinimum = 0.0;
  double timerIncrement = 0.0;
  char numberingLevel = 0;
  int16_t ageCategory[5] = {};
  int32_t feeTaxSw = 0;
  int32_t expTaxSw = 0;
  int32_t advTaxSw = 0;
  double taxRate[9] = {};
  int32_t financeCharge = 0;
  int32_t finchgOnFinchg = 0;
  double finchgRate[5] = {};
  int16_t autoFeeTcode = 0;
  int16_t autoExpTcode = 0;
  int16_t autoAdvTcode = 0;
  int16_t autoCostTcode = 0;
  int16_t autoAllTcode = 0;
  int32_t fundBalOnlyWips = 0;
  int32_t fundBalOnlyStmt = 0;
  int16_t fundBillIncrement = 0;
  int32_t kldFeeComp = 0;
  int32_t accrualSw = 0;  // 0 whenever KLD_INTEGRATION is
  int32_t ccEnableSw = 0;
  // From "xbgst.dta": the switch and rate follow the file's presence; the
  // text (at most 60 characters) keeps its last value when the file is gone.
  int32_t gstSw = 0;
  double gstRate = 0.0;
  std::string gstText;
};

// The process-wide billing settings (tests may reset them).
AXSettings& axSettings();

// A settings prompt as shown: all lower case, then the first character
// raised, and when the first blank is not at the start, the first character
// after that run of blanks raised too.
std::string convertPromptStr(const std::string& text);

class CustomFileObj;
// The version check of the settings file. With file given, reads the
// settings record into its record; without, opens "axcustom.dat" itself.
// -1 missing or empty, 1 SYSTEM_ID not exactly "VRXV15", 0 version 15.
int checkArdoxVersionString(CustomFileObj* file);
// Loads the billing settings from "axcustom.dat": -1 missing or empty
// (nothing changed, no message), 1 not converted to version 15 (message
// box, nothing changed), 0 loaded.
int readCustomFile();
inline constexpr const char* kNotVersion15Message =
    "Ardox version 15 will only operate with data that has been converted to version 15 format.  "
    "Conversion program(s) must be run before continuing.";

// The first timekeeper the current user may use, the first transaction code
// for a kind letter ('F', 'E', 'P', 'C', 'D', 'R'; any other: the first
// code), the first category; 0 when there is none. A found answer is kept
// for the rest of the process, a 0 is not (the next call looks again).
int16_t get1stTimekeeper();
int16_t get1stTcode(char kind);
int16_t get1stCategory();
// Forgets the found answers (tests; a new data folder).
void resetFirstCodeCaches();

// 1 when the current user may use the timekeeper: the calling thread's
// timekeeper filter (its diagnostic block, core/vrtrace.h) when on limits the
// user to its 20 numbers; 0 is always allowed. Nothing in this system sets
// the filter.
int timekeeperAccess(int16_t timekeeper);

// Installs the billing loader of the secure-client cache: the current
// user's client ids from the secure-client file "axseccas". Done at start-up.
void installBillingSecureClientLoader();

// What the program does for billing at start-up: the secure-client loader
// and the registration of the billing rule record classes. Runs by itself
// when the process starts in every program that links the billing settings.
void startBillingLibrary();

}  // namespace vr
