/*
 * Defines the merchant and card authorisation layouts, checks values entered for an authorisation,
 * and opens the authorisation file. Opening compares the layout version stored in the file with
 * the required one and creates the record object only after that check. An outdated file that
 * holds no records can be reported back to the caller instead of raising an error, and then there
 * is no record object. Field checks run the base class first and add their own rules only to
 * values it accepted.
 */
#include "billing/xbccauth.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "billing/xbfld.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrfldobj.h"

namespace vr {

namespace {

XBFld caStatus("STATUS");

// Fills in reason and text where the caller asked for them and returns 0, so that validateFld can
// return the call directly.
int fails(int reason, std::string* message, int* result, BaseFldObj* fld) {
  if (result != nullptr) *result = reason;
  if (message != nullptr) *message = fldValMsg(reason, fld != nullptr ? 14 : -1, nullptr, nullptr);
  return 0;
}

// The name in the field's own definition wins over the name passed in. Case does not matter, and
// without either name nothing matches.
bool named(const char* name, BaseFldObj* fld, const char* want) {
  const char* n = name;
  if (fld != nullptr && fld->getFldDef() != nullptr) n = fld->getFldDef()->name.c_str();
  return n != nullptr && strcasecmp(n, want) == 0;
}

// "a, b, c, d" as four numbers; anything else as 0, 0, 0, 0.
void versionParts(const std::string& text, long out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == ',') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  // A text with more or fewer than three commas keeps the zeros set above. "15, 1, 1, 0470"
  // becomes 15, 1, 1 and 470: strtol skips the blanks, and base 10 keeps the leading zero from
  // meaning octal.
  if (parts.size() != 4) return;
  for (int i = 0; i < 4; ++i) out[i] = std::strtol(parts[static_cast<size_t>(i)].c_str(), nullptr, 10);
}

}  // namespace

void MerchantIdObject::setMerchantId(const char* text) {
  if (text == nullptr) {
    id_.clear();
    return;
  }
  std::string t = text;
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // "1234" gets five blanks in front. A text longer than nine characters is not cut; it fails
  // isValid below and is cleared.
  if (t.size() < 9) t.insert(0, 9 - t.size(), ' ');
  id_ = t;
  if (!isValid()) id_.clear();
}

bool MerchantIdObject::isValid() const {
  if (id_.size() != 9) return false;
  size_t i = 0;
  while (i < id_.size() && id_[i] == ' ') ++i;
  // Nine blanks are no merchant number.
  if (i == id_.size()) return false;
  // Past the leading blanks only digits may follow, so a blank between digits is refused too.
  for (; i < id_.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(id_[i]))) return false;
  return true;
}

MerchantFileDefObj& merchantFileDef() {
  static MerchantFileDefObj d;
  return d;
}

void MerchantFileDefObj::addFieldsIndexes() {
  VR_TRACE("MerchantFileDefObj::addFieldsIndexes");
  addXBField(*this, "MERCHANT_ID", "Merchant Id", FT_ALPHA, 10);
  addXBField(*this, "PAYLOX_USER_ID", "Paylox User Id", FT_ALPHA, 33);
  addXBField(*this, "PAYLOX_PWD", "Paylox Password", FT_ALPHA, 17);
  addXBField(*this, "DESC", "Description", FT_ALPHA, 51);
  addXBField(*this, "CARD_TYPES", "Card Types", FT_LONG);
  addXBField(*this, "LOCATION", "Location", FT_LOCATION);
  addXBField(*this, "PRIM_TKPR", "Primary Timekeeper", FT_TIMEKEEPER);
  addXBField(*this, "LAST_ACTIVITY_DATE", "Last Activity Date", FT_DATE);
  addIndexOver(false, {"PRIM_TKPR", "LOCATION"});
  addIndexOver(false, {"MERCHANT_ID", "Entry Order"});
}

CCAuthFileDefObj::CCAuthFileDefObj() {
  setDescription("Credit Card Authorization");
  // Set in the constructor, so the flag is on the shared definition before a file is opened with
  // it.
  setHdrFlag(HDR_TRANSACTION, true);
}

CCAuthFileDefObj& ccAuthFileDef() {
  static CCAuthFileDefObj d;
  return d;
}

void CCAuthFileDefObj::addFieldsIndexes() {
  VR_TRACE("CCAuthFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "CC_TRANS_TYPE", "CC Transaction Type", FT_CHARACTER);
  addXBField(*this, "CC_TRANS_ID", "CC Transaction Id", FT_ALPHA, 37);
  addXBField(*this, "CC_ORDER_ID", "CC Order Id", FT_ALPHA, 37);
  addXBField(*this, "AUTH_CODE", "Authorization Code", FT_ALPHA, 7);
  addXBField(*this, "DATE", "Date", FT_DATE);
  addXBField(*this, "TIME", "Time", FT_TIME);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);
  addXBField(*this, "CARD_TYPE", "Card Type", FT_ALPHA, 3);
  addXBField(*this, "CARD_NUM_MASK", "Card Number Mask", FT_ALPHA, 17);
  addXBField(*this, "NAME", "Cardholder Name", FT_ALPHA, 66);
  addXBField(*this, "BUSINESS", "Business Name", FT_ALPHA, 41);
  addXBField(*this, "BILL_ADDR_1", "Bill Address Line 1", FT_ALPHA, 61);
  addXBField(*this, "BILL_ADDR_2", "Bill Address Line 2", FT_ALPHA, 61);
  addXBField(*this, "BILL_ADDR_3", "Bill Address Line 3", FT_ALPHA, 61);
  addXBField(*this, "BILL_CITY", "Bill City", FT_ALPHA, 26);
  addXBField(*this, "BILL_STATE", "Bill State", FT_ALPHA, 26);
  addXBField(*this, "BILL_ZIP", "Bill Zip Code", FT_ALPHA, 10);
  addXBField(*this, "SWIPE_SW", "Swipe Switch", FT_BOOLEAN);
  addXBField(*this, "WIPPYMT_SEQNO", "WIP Payment Seq No", FT_LONG);
  addXBField(*this, "STATUS", "Status", FT_CHARACTER);
  addXBField(*this, "MERCHANT_ID", "Merchant Id", FT_ALPHA, 10);
  addXBField(*this, "MERCHANT_TYPE", "Merchant Type", FT_SHORT);
  addXBField(*this, "MERCHANT_DESC", "Merchant Desc", FT_ALPHA, 51);
  addXBField(*this, "USER_ID", "User ID", FT_USER);
  addIndexOver(true, {"CLIENT_ID", "STATUS"});
  addIndexOver(false, {"CC_TRANS_ID", "STATUS", "CC_TRANS_TYPE"});
  addIndexOver(true, {"CC_ORDER_ID", "STATUS"});
  addIndexOver(true, {"DATE", "TIME"});
  addIndexOver(false, {"WIPPYMT_SEQNO", "Entry Order"});
  addIndexOver(false, {"MERCHANT_ID", "DATE", "TIME", "Entry Order"});
}

void CCAuthRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  // 'A' is one of the three codes validateFld accepts, so a new record passes its own check.
  if (buffer() != nullptr) caStatus.putChar(*this, 'A');
}

int CCAuthRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                              BaseFldObj* fld) {
  const int r = CtRecObj::validateFld(name, value, message, result, fld);
  if (r != 1) return r;
  // Only the first character is looked at; a null value fails with reason 7.
  if (named(name, fld, "STATUS") && (value == nullptr || (value[0] != 'A' && value[0] != 'D' && value[0] != 'X')))
    return fails(7, message, result, fld);
  if (named(name, fld, "AMOUNT")) {
    // Null counts as 0.00 and passes. strtod also yields 0 for text that is no number, so refusing
    // such text is up to the base check above.
    const double v = value != nullptr ? std::strtod(value, nullptr) : 0.0;
    if (v < -999999.99 || v > 9999999.99) return fails(5, message, result, fld);
  }
  // A null or blank value gives an empty MerchantIdObject and fails with reason 4.
  if (named(name, fld, "MERCHANT_ID") && !MerchantIdObject(value).isValid()) return fails(4, message, result, fld);
  return r;
}

// Compares from the first part down; a later part counts only while the parts before it are equal.
// Against "15, 1, 1, 0470", a stored "15, 1, 1, 0469" gives 5 and "15, 2, 0, 0" gives 0, since a
// higher second part passes. A higher first part does not: "16, 0, 0, 0" gives 2.
int ccAuthVersionMismatch(const std::string& stored, const std::string& required) {
  long s[4], q[4];
  versionParts(stored, s);
  versionParts(required, q);
  if (s[0] < q[0]) return 1;
  if (s[0] > q[0]) return 2;
  if (s[1] < q[1]) return 3;
  if (s[1] == q[1] && s[2] < q[2]) return 4;
  if (s[1] == q[1] && s[2] == q[2] && s[3] < q[3]) return 5;
  return 0;
}

CCAuthFileObj::CCAuthFileObj(int openFlags, int* emptyResult) {
  VR_TRACE("CCAuthFileObj::CCAuthFileObj");
  fileDef = &ccAuthFileDef();
  opened_ = openFile(kCCAuthFileName, openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  // A variable that is set but empty counts as not set, and the check is made.
  const char* skip = std::getenv("noVrxFileVerCheck");
  if (opened_ && (skip == nullptr || skip[0] == '\0')) {
    const bool empty = recordCount() == 0;
    const std::string stored = storedVersion();
    const int location = ccAuthVersionMismatch(stored);
    if (location != 0) {
      // emptyResult is only ever set to 1, never cleared, so the caller has to start it at 0 and
      // must not use recObj when it comes back as 1.
      if (empty && emptyResult != nullptr) {
        *emptyResult = 1;
        return;
      }
      setLastErrorFileName(fileName);
      setErrorSourceFile("XBCCAUTH");
      const std::string text = "File Version: (" + stored + ")";
      errorHandlerBase(1190, static_cast<int16_t>(location), text.c_str(), true);
    }
  }
  // Also reached after a version error if the error handler returns.
  recObj = new CCAuthRecObj(fileDef);
}

CCAuthFileObj::~CCAuthFileObj() {
  delete recObj;
  recObj = nullptr;
}

std::string CCAuthFileObj::storedVersion() {
  std::vector<uint8_t> data;
  // Both failures give an empty text. ccAuthVersionMismatch reads that as 0, 0, 0, 0 and reports
  // location 1, so a file without a readable definition does not pass as current.
  if (readDefResource(data) != 0) return std::string();
  FileDefObj stored;
  if (!stored.readDefFromMem(data.data(), data.size(), true)) return std::string();
  return stored.getVersion();
}

}  // namespace vr
