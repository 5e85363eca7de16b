/*
 * Reads the billing settings record into process-wide values and answers small lookups on the
 * billing files. readCustomFile has checkArdoxVersionString load and check the record, fills a
 * copy of the settings, and only then publishes it together with the ledger switches and the
 * client-number format. The first-code lookups search their file once and keep a nonzero answer
 * until resetFirstCodeCaches. A static initializer at the end registers the secure-client loader
 * and the rule classes, so no caller has to.
 */
#include "billing/axsettings.h"

#include "core/vrtrace.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {
// The only way to change these values; axClientIdSettings hands out a const view, so a change has
// to go through applyClientIdSettings. As a local static it is built on first use, whatever the
// start-up order of the source files.
AXClientIdSettings& settings() {
  static AXClientIdSettings s;
  return s;
}
}  // namespace

const AXClientIdSettings& axClientIdSettings() { return settings(); }

// Updates the kept values and ClientIdObject's static format in one step; setting only one of them
// would let the two disagree.
void applyClientIdSettings(char keyType, int16_t matterLength) {
  VR_TRACE("applyClientIdSettings");
  settings().keyType = keyType;
  settings().matterLength = matterLength;
  ClientIdObject::setStaticVars(keyType, matterLength);
}

}  // namespace vr

namespace vr {

namespace {
bool g_kldIntegration = false;
int16_t g_kldClient = 0;
}  // namespace

bool kldIntegration() { return g_kldIntegration; }
int16_t kldClient() { return g_kldClient; }
void setKldIntegration(bool on) { g_kldIntegration = on; }
void setKldClient(int16_t client) { g_kldClient = client; }

}  // namespace vr

// ---- the billing settings reader ---------------------------------------------

#include <cctype>
#include <cstdio>
#include <cstring>

#include "billing/xbcodes.h"
#include "billing/xbcustom.h"
#include "platform/vrpath.h"
#include "billing/xbempl.h"
#include "ledgers/glsettings.h"
#include "billing/xbfld.h"
#include "billing/xbpso.h"
#include "core/vrappstate.h"
#include "core/vrmoney.h"
#include "data/vrfldobj.h"
#include "data/vrseccache.h"
#include "platform/vrui.h"

namespace vr {

namespace {


// Settings-record field slots (the settings layout's offsets).
XBFld sSystemId("SYSTEM_ID");

// The GST text file: at most 60 bytes, up to the first CR, LF or NUL.
constexpr const char* kGstFileName = "xbgst.dta";
// The read buffer has exactly this size and no room for a closing NUL, so the text is taken by its
// length and not as a C string.
constexpr int kGstTextMax = 60;

}  // namespace

// The reference stays good across reloads: readCustomFile assigns into this same object, so
// holders of the reference see the new values.
AXSettings& axSettings() {
  static AXSettings s;
  return s;
}

// Only the first run of blanks counts: "HOME  PHONE NO" has its blank at 4 and the next character
// at 6, and becomes "Home  Phone no". With a leading blank the whole text stays lower case.
std::string convertPromptStr(const std::string& text) {
  std::string s = text;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.empty()) return s;
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  const size_t blank = s.find(' ');
  if (blank != std::string::npos && blank != 0) {
    const size_t next = s.find_first_not_of(' ', blank);
    if (next != std::string::npos) s[next] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[next])));
  }
  return s;
}

// A caller's file keeps the record loaded here, and readCustomFile goes on to take its fields from
// it. A file opened here is held by own and closed on return. The size is checked before the read,
// so an empty file gives -1 rather than a version mismatch.
int checkArdoxVersionString(CustomFileObj* file) {
  VR_TRACE("checkArdoxVersionString");
  std::unique_ptr<CustomFileObj> own;
  if (file == nullptr) {
    if (!pathExists(kCustomFileName)) return -1;
    own = std::make_unique<CustomFileObj>(0x800);
    file = own.get();
  }
  if (file->fileSize() == 0) return -1;
  file->readRecord();
  return sSystemId.getStr(*file->customRec()) == kBillingVersionId ? 0 : 1;
}

int readCustomFile() {
  VR_TRACE("readCustomFile");
  if (!pathExists(kCustomFileName)) return -1;
  CustomFileObj file(0x800);
  const int version = checkArdoxVersionString(&file);
  if (version == -1) return -1;
  if (version == 1) {
    MessageBoxRequest box;
    box.kind = 0;
    box.text = kNotVersion15Message;
    box.style = MB_OK;
    ui().messageBox(box);
    return 1;
  }
  CtRecObj& r = *file.customRec();
  const FileDefObj& def = *r.getFileDef();
  auto at = [&r, &def](const char* field) { return r.buffer() + def.getFldOffset(field); };
  auto text = [&r, &def](const char* field) {
    const int len = def.getFldLen(field);
    const char* p = reinterpret_cast<const char*>(r.buffer() + def.getFldOffset(field));
    // Takes at most one byte less than the field's length, stopping at a NUL: a field of 21 bytes
    // yields up to 20 characters, and one of length 0 an empty string.
    return std::string(p, strnlen(p, static_cast<size_t>(len > 0 ? len - 1 : 0)));
  };
  // Widens a single byte and keeps its value, so callers should test for nonzero rather than for
  // 1. Switches stored in four bytes, such as QB_INTEGRATION, go through loadI32 instead.
  auto flag = [&at](const char* field) { return static_cast<int32_t>(*at(field)); };
  auto i16 = [&at](const char* field) { return loadI16(at(field)); };
  auto dbl = [&at](const char* field) { return loadDoubleLE(at(field)); };
  // The fields of one group follow one another in physical order.
  auto series = [&def, &r](const char* first, int n, double* out) {
    // Only the first field is found by name and the rest by the physical numbers after it, so
    // inserting a field within a group in the definition would shift the values. A number without
    // a field gives 0.0.
    const int phy = def.getFldPhyNo(first);
    for (int i = 0; i < n; ++i) {
      const FldDefObj* f = def.getFldPhy(phy + i);
      out[i] = f != nullptr ? loadDoubleLE(r.buffer() + f->offset) : 0.0;
    }
  };

  // Starts from the current settings, not from blank ones, so a member left unassigned below keeps
  // its value; gstText relies on this when the GST file is gone.
  AXSettings s = axSettings();
  const char keyType = static_cast<char>(*at("KEY_TYPE"));
  const int16_t matterLength = i16("MATTER_LENGTH");
  s.beginReportMonth = i16("BEGIN_REPORT_MONTH");
  s.clientPrompt = convertPromptStr(text("CLIENT_PROMPT"));
  s.timekeeperPrompt = convertPromptStr(text("TIMEKEEPER_PROMPT"));
  for (int i = 0; i < 4; ++i) s.phonePrompt[i] = convertPromptStr(text(("PHONE" + std::to_string(i + 1) + "_PROMPT").c_str()));
  s.emailPrompt = convertPromptStr(text("EMAIL_PROMPT"));
  s.feeVerification = flag("FEE_VERIFICATION");
  s.costVerification = flag("COST_VERIFICATION");
  s.pymtVerification = flag("PYMT_VERIFICATION");
  s.fundVerification = flag("FUND_VERIFICATION");
  s.verifDelete = flag("VERIF_DELETE");
  s.editLedger = flag("EDIT_LEDGER");
  s.fdxIntegration = flag("FDX_INTEGRATION");
  s.fdxBalanceStmt = flag("FDX_BALANCE_STMT");
  s.fdxWipOnly = flag("FDX_WIP_ONLY");
  // The outside case-management export is off while case management itself
  // is installed.
  s.za3Integration = productInstalled(2) ? 0 : flag("ZA3_INTEGRATION");
  s.qbIntegration = loadI32(at("QB_INTEGRATION"));
  s.qbCompany = text("QB_COMPANY");
  s.qbTimer = loadI32(at("QB_TIMER"));
  s.qbClientSw = flag("QB_CLIENTSW");
  s.timerMinimum = dbl("TIMER_MINIMUM");
  s.timerIncrement = dbl("TIMER_INCREMENT");
  s.numberingLevel = static_cast<char>(*at("NUMBERING_LEVEL"));
  // Steps through the categories by offset from the first, two bytes each: i = 3 reads at offset
  // 6. The five fields must therefore stay adjacent.
  for (int i = 0; i < 5; ++i) s.ageCategory[i] = loadI16(at("AGE_CATEGORY1") + 2 * i);
  s.feeTaxSw = flag("FEE_TAX_SW");
  s.expTaxSw = flag("EXP_TAX_SW");
  s.advTaxSw = flag("ADV_TAX_SW");
  series("TAX_RATE1", 9, s.taxRate);
  s.financeCharge = flag("FINANCE_CHARGE");
  s.finchgOnFinchg = flag("FINCHG_ON_FINCHG");
  series("FINCHG_RATE1", 5, s.finchgRate);
  s.autoFeeTcode = i16("AUTO_FEE_TCODE");
  s.autoExpTcode = i16("AUTO_EXP_TCODE");
  s.autoAdvTcode = i16("AUTO_ADV_TCODE");
  s.autoCostTcode = i16("AUTO_COST_TCODE");
  s.autoAllTcode = i16("AUTO_ALL_TCODE");
  s.fundBalOnlyWips = flag("FUND_BAL_ONLY_WIPS");
  s.fundBalOnlyStmt = flag("FUND_BAL_ONLY_STMT");
  s.fundBillIncrement = i16("FUND_BILL_INCREMENT");
  const bool kld = flag("KLD_INTEGRATION") != 0;
  const int16_t kldClientNo = i16("KLD_CLIENT");
  s.kldFeeComp = flag("KLD_FEE_COMP");
  s.accrualSw = kld ? flag("ACCRUAL_SW") : 0;
  s.ccEnableSw = flag("CC_ENABLESW");

  if (pathExists(kGstFileName)) {
    s.gstSw = 1;
    // The ninth tax rate doubles as the GST rate, so this must come after the tax rates are
    // loaded.
    s.gstRate = s.taxRate[8];
    // Both names through the path layer: found in any letter case.
    char buf[kGstTextMax] = {};
    // Stays 0 when the file cannot be opened, which leaves gstText empty while gstSw is still 1.
    size_t got = 0;
    if (std::FILE* gst = fopenPath(kGstFileName, "rb")) {
      got = std::fread(buf, 1, kGstTextMax, gst);
      std::fclose(gst);
    }
    // For the bytes "GST 123" followed by CR and LF, got is 9 and end stops at 7. Without a
    // terminator, end stops at got.
    size_t end = 0;
    while (end < got && buf[end] != '\r' && buf[end] != '\n' && buf[end] != '\0') ++end;
    s.gstText.assign(buf, end);
  } else {
    s.gstSw = 0;
    s.gstRate = 0.0;
  }

  // Everything is published from here on, after the last early return, so a failed read cannot
  // leave a mixture of old and new settings.
  axSettings() = s;
  setKldIntegration(kld);
  setKldClient(kldClientNo);
  applyClientIdSettings(keyType, matterLength);
  // The ledger's account scale multiplies and divides account numbers: never 0.
  if (glContext().ledgerFactor == 0.0) glContext().ledgerFactor = 1.0;
  return 0;
}

// ---- first codes ---------------------------------------------------------------

namespace {

// In these caches 0 means not found yet.
int16_t g_firstTimekeeper = 0;
int16_t g_firstCategory = 0;
int16_t g_firstTcode[7] = {};

// Unlisted letters can share slot 6 because tcodeSuits accepts every code for them. A new letter
// needs a case in both functions, or it would share its answer with the others.
int tcodeSlot(char kind) {
  switch (kind) {
    case 'C': return 0;
    case 'D': return 1;
    case 'E': return 2;
    case 'F': return 3;
    case 'P': return 4;
    case 'R': return 5;
    default: return 6;
  }
}

// Types 0 and 5 always suit 'F' and also suit 'E' and 'C' unless expAdvFee is 'F'. So type 5 with
// 'F' is a fee only, while type 6 is a fee whatever expAdvFee holds.
bool tcodeSuits(char kind, int16_t type, char expAdvFee) {
  const bool isE = (type == 0 || type == 5) && expAdvFee != 'F';
  const bool isP = type == 1 || type == 2 || type == 3 || type == 9;
  switch (kind) {
    case 'F': return type == 0 || type == 5 || type == 6;
    case 'E': return isE;
    case 'P': return isP;
    case 'C': return isP || isE;
    case 'D': return type == 4;
    case 'R': return type == 7;
    default: return true;
  }
}

XBFld sEmplNo("EMPL");
XBFld sTcodeNo("TCODE");
XBFld sTcodeType("TCODE_TYPE");
XBFld sTcodeExpAdvFee("EXP_ADV_FEE_TYPE");
XBFld sCategoryNo("CATEGORY_NUMBER");

}  // namespace

void resetFirstCodeCaches() {
  g_firstTimekeeper = 0;
  g_firstCategory = 0;
  for (int16_t& c : g_firstTcode) c = 0;
}

// Takes the first number in the order of index 1 that timekeeperAccess allows. The access check
// runs only during the search; a kept answer is returned without it.
int16_t get1stTimekeeper() {
  VR_TRACE("get1stTimekeeper");
  if (g_firstTimekeeper != 0) return g_firstTimekeeper;
  EmplFileObj file(CTF_QUIET);
  if (file.recObj == nullptr) return 0;
  file.setIndex(1);
  for (int step = file.stepRecord(CT_FIRST); step == 1; step = file.stepRecord(CT_NEXT)) {
    const int16_t n = sEmplNo.getI16(*file.recObj);
    if (timekeeperAccess(n) == 1) {
      g_firstTimekeeper = n;
      break;
    }
  }
  return g_firstTimekeeper;
}

int16_t get1stTcode(char kind) {
  VR_TRACE("get1stTcode");
  // A reference into the cache, so the assignment in the loop below also keeps the answer.
  int16_t& slot = g_firstTcode[tcodeSlot(kind)];
  if (slot != 0) return slot;
  TcodeFileObj file(CTF_QUIET);
  if (file.recObj == nullptr) return 0;
  file.setIndex(1);
  for (int step = file.stepRecord(CT_FIRST); step == 1; step = file.stepRecord(CT_NEXT)) {
    CtRecObj& r = *file.recObj;
    if (tcodeSuits(kind, sTcodeType.getI16(r), sTcodeExpAdvFee.getChar(r))) {
      slot = sTcodeNo.getI16(r);
      break;
    }
  }
  return slot;
}

int16_t get1stCategory() {
  VR_TRACE("get1stCategory");
  if (g_firstCategory != 0) return g_firstCategory;
  CatFileObj file(CTF_QUIET);
  if (file.recObj == nullptr) return 0;
  file.setIndex(1);
  if (file.stepRecord(CT_FIRST) == 1) g_firstCategory = sCategoryNo.getI16(*file.recObj);
  return g_firstCategory;
}

// Number 0 is answered before the list is searched, so zero entries in the list have no effect.
int timekeeperAccess(int16_t timekeeper) {
  const ThreadDiagBlock& b = threadDiag();
  if (b.timekeeperFilterOn == 0 || timekeeper == 0) return 1;
  for (int16_t n : b.allowedTimekeepers)
    if (n == timekeeper) return 1;
  return 0;
}

// ---- the secure-client cache's loader --------------------------------------------

namespace {

XBFld sSecClientId("CLIENT_ID");

// Searches by the scrambled user id as key prefix, but adds each client under the plain user id.
// Returns 1 even when there is no record object; the cache then simply gains no clients.
int loadBillingSecureClients(SecureClientCache& cache) {
  VR_TRACE("XBSecureClientCache::loadCacheFromFile");
  SecClntFileObj file(nullptr, CTF_QUIET);
  if (file.recObj == nullptr) return 1;
  file.changeSet(0);
  file.setIndex(2);
  const std::vector<uint8_t>& prefix = file.scrambledUserId();
  const std::string user = appState().currentUserId;
  file.clearRecord();
  for (int step = file.stepSet(prefix.data(), static_cast<int>(prefix.size()), CT_NEXT); step == 1;
       step = file.stepSet(prefix.data(), static_cast<int>(prefix.size()), CT_NEXT)) {
    const std::string id = sSecClientId.getStr(*file.recObj);
    cache.addValidClient(id.c_str(), user.c_str());
  }
  return 1;
}

}  // namespace

void installBillingSecureClientLoader() { setSecureClientLoader(loadBillingSecureClients); }

// Runs during static initialization, where the order between source files is not fixed, so nothing
// called here may depend on another file's dynamically initialized globals.
void startBillingLibrary() {
  installBillingSecureClientLoader();
  linkBillingRuleClasses();
}

namespace {
// The start-up of every program that links the billing settings (the
// conversion reaches them through the general-ledger switches).
const bool g_billingStarted = (startBillingLibrary(), true);
}  // namespace

}  // namespace vr
