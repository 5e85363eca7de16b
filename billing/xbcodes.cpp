/*
 * Defines the record layouts and file objects for five billing code tables and for the list that
 * pairs clients with users. Each layout is one static object behind an accessor, and its
 * addFieldsIndexes() names the fields, flags the mirrored ones and defines the indexes. The code
 * files hand a Member of constants to XBCodeFileObj, which opens the file and derives searches,
 * mirror lookups and key texts from it. SecClntFileObj does the same work for a two-part key whose
 * user id is scrambled. In both, setupSync() comes before openFile(), and a search uses index 1
 * and then selects the former index again.
 */
#include "billing/xbcodes.h"

#include <cstdio>
#include <cstring>

#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "billing/xbempl.h"
#include "billing/xbfld.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrfmtid.h"

namespace vr {

// ---- layouts ------------------------------------------------------------------

TcodeFileDefObj& tcodeFileDef() {
  // Built on the first call and the same object ever after; the XBCodeFileObj constructor relies
  // on that when it compares addresses to recognise this layout.
  static TcodeFileDefObj d;
  return d;
}
CatFileDefObj& catFileDef() {
  static CatFileDefObj d;
  return d;
}
TaskCodeFileDefObj& taskCodeFileDef() {
  static TaskCodeFileDefObj d;
  return d;
}
LocationFileDefObj& locationFileDef() {
  static LocationFileDefObj d;
  return d;
}
TextMacroFileDefObj& textMacroFileDef() {
  static TextMacroFileDefObj d;
  return d;
}
SecClntFileDefObj& secClntFileDef() {
  static SecClntFileDefObj d;
  return d;
}

// TAXABLE, COST_TYPE, COST_DATE and NEW_RATE are added without FLD_MIRRORED, the other fields with
// it. The index on TCODE has to stay first, because searchNumber() selects index 1; the second one
// orders equal alpha codes by number.
void TcodeFileDefObj::addFieldsIndexes() {
  VR_TRACE("TcodeFileDefObj::addFieldsIndexes");
  addXBField(*this, "TCODE", "Tcode Number", FT_TCODE, 0, 0, FLD_MIRRORED);
  addXBField(*this, "ALPHA_CODE", "Alpha Code", FT_ALPHA, 4, 0, FLD_MIRRORED);
  addXBField(*this, "TCODE_TYPE", "Tcode Type", FT_SHORT, 0, 0, FLD_MIRRORED);
  addXBField(*this, "RATE", "Rate", FT_NUMBER, 0, 3, FLD_MIRRORED);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY, 0, 0, FLD_MIRRORED);
  addXBField(*this, "TAXABLE", "Taxable", FT_BOOLEAN);
  addXBField(*this, "EXP_ADV_FEE_TYPE", "Exp Adv Fee Type", FT_CHARACTER, 0, 0, FLD_MIRRORED);
  addXBField(*this, "BILL_CODE", "Bill Code", FT_SHORT, 0, 0, FLD_MIRRORED);
  addXBField(*this, "COST_TYPE", "Cost Type", FT_SHORT);
  addXBField(*this, "QB_INTEGRATION", "Integrate with QuickBooks", FT_BOOLEAN, 0, 0, FLD_MIRRORED);
  addXBField(*this, "QB_DB_ACCT", "QuickBooks Debit Acct", FT_ALPHA, 32, 0, FLD_MIRRORED);
  addXBField(*this, "QB_CR_ACCT", "QuickBooks Credit Acct", FT_ALPHA, 32, 0, FLD_MIRRORED);
  addXBField(*this, "COST_DATE", "Effective Cost Date", FT_DATE);
  addXBField(*this, "NEW_RATE", "New Rate", FT_NUMBER, 0, 3);
  addXBField(*this, "HOURS", "Hours", FT_NUMBER, 0, 2, FLD_MIRRORED);
  addXBField(*this, "DESC", "Description", FT_MEMO, 1024, 0, FLD_MIRRORED);
  addIndexOver(false, {"TCODE"});
  addIndexOver(false, {"ALPHA_CODE", "TCODE"});
}

void CatFileDefObj::addFieldsIndexes() {
  VR_TRACE("CatFileDefObj::addFieldsIndexes");
  addXBField(*this, "CATEGORY_NUMBER", "Category Number", FT_CATEGORY, 0, 0, FLD_MIRRORED);
  addXBField(*this, "DESCRIPTION", "Description", FT_ALPHA, 31, 0, FLD_MIRRORED);
  addXBField(*this, "CODE_SET", "Code Set", FT_ALPHA, 4, 0, FLD_MIRRORED);
  addIndexOver(false, {"CATEGORY_NUMBER"});
  // The number follows the text so that categories sharing a description still have a definite
  // order.
  addIndexOver(false, {"DESCRIPTION", "CATEGORY_NUMBER"});
}

// Index 1 holds the ID alone, so searchTaskCode() finds a code without being told its TYPE. TYPE
// is also the one field here without FLD_MIRRORED.
void TaskCodeFileDefObj::addFieldsIndexes() {
  VR_TRACE("TaskCodeFileDefObj::addFieldsIndexes");
  addXBField(*this, "TYPE", "Type", FT_CHARACTER);
  addXBField(*this, "PHASE_ACTIVITY_ID", "Phase Activity ID", FT_ALPHA, 7, 0, FLD_MIRRORED);
  addXBField(*this, "DESCRIPTION", "Description", FT_ALPHA, 71, 0, FLD_MIRRORED);
  addXBField(*this, "TCODE_TRANSLATION", "Tcode", FT_SHORT, 0, 0, FLD_MIRRORED);
  addIndexOver(false, {"PHASE_ACTIVITY_ID"});
  addIndexOver(false, {"TYPE", "PHASE_ACTIVITY_ID"});
}

void LocationFileDefObj::addFieldsIndexes() {
  VR_TRACE("LocationFileDefObj::addFieldsIndexes");
  addXBField(*this, "LOCATION_ID", "Location ID", FT_ALPHA, 9, 0, FLD_MIRRORED);
  addXBField(*this, "DESCRIPTION", "Description", FT_ALPHA, 41, 0, FLD_MIRRORED);
  addIndexOver(false, {"LOCATION_ID"});
}

void TextMacroFileDefObj::addFieldsIndexes() {
  VR_TRACE("TextMacroFileDefObj::addFieldsIndexes");
  addXBField(*this, "MACRO_TEXT", "Macro Text", FT_ALPHA, 11, 0, FLD_MIRRORED);
  addXBField(*this, "FULL_TEXT", "Full Text", FT_MEMO, 1024, 0, FLD_MIRRORED);
  addIndexOver(false, {"MACRO_TEXT"});
}

void SecClntFileDefObj::addFieldsIndexes() {
  VR_TRACE("SecClntFileDefObj::addFieldsIndexes");
  // The client prompt comes from the settings, so this description is made when the layout is
  // filled; the other layouts set a fixed one in their constructors.
  setDescription(promptDescription(axSettings().clientPrompt, " Security", "Client Security"));
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID, 0, 0, FLD_MIRRORED);
  addXBField(*this, "USER_ID", "User Id", FT_USER, 0, 0, FLD_MIRRORED | FLD_SCRAMBLED);
  addIndexOver(false, {"CLIENT_ID", "USER_ID"});
  addIndexOver(false, {"USER_ID", "CLIENT_ID"});
}

// ---- records ------------------------------------------------------------------

void TcodeRecObj::initializeRecord() {
  VR_TRACE("TcodeRecObj::initializeRecord");
  // The base goes first, since its clearing would wipe any defaults written before it.
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  static XBFld rate("RATE"), amount("AMOUNT"), taxable("TAXABLE"), kind("EXP_ADV_FEE_TYPE"),
      debit("QB_DB_ACCT"), credit("QB_CR_ACCT");
  rate.putDbl(*this, 0.0);
  amount.putDbl(*this, 0.0);
  taxable.putBool(*this, false);
  kind.putChar(*this, 'E');
  debit.putStr(*this, "");
  credit.putStr(*this, "");
}

// ---- the code files --------------------------------------------------------------

XBCodeFileObj::XBCodeFileObj(const Member& m, int openFlags) : member_(m) {
  VR_TRACE("XBCodeFileObj::XBCodeFileObj");
  fileDef = m.def;
  // Mirroring needs both products, and is set up before the file is opened.
  setupSync(m.syncName, m.title, productInstalled(2) && productInstalled(1));
  const bool opened = openFile(m.file, openFlags | m.addFlags);
  // A quiet open that fails leaves recObj null, which keyText() allows for; without CTF_QUIET the
  // record object is made even when the open failed.
  if ((openFlags & CTF_QUIET) == 0 || opened) {
    recObj = m.def == &tcodeFileDef() ? new TcodeRecObj(fileDef) : new CtRecObj(fileDef);
  }
}

XBCodeFileObj::~XBCodeFileObj() {
  delete recObj;
  recObj = nullptr;
}

// Exact search on index 1. keyObj is reset first so that nothing of an earlier key remains in it,
// and the former index is selected again so that a caller working in another order keeps it.
int XBCodeFileObj::searchNumber(int16_t n) {
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj + n;
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

int XBCodeFileObj::searchText(const char* text) {
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj + (text != nullptr ? text : "");
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

// Reads the key out of the current record and gives an empty text when there is no record object,
// field or data. Text stops at the first zero or after length - 1 bytes: LOCATION_ID, 9 long,
// yields at most 8 characters.
std::string XBCodeFileObj::keyText() {
  BaseFldObj* f = recObj != nullptr ? recObj->fldPtr(member_.keyField) : nullptr;
  if (f == nullptr || f->getDataPtr() == nullptr) return std::string();
  if (member_.numeric) return std::to_string(loadI16(f->getDataPtr()));
  const char* p = static_cast<const char*>(f->getDataPtr());
  const int len = f->getFldDef() != nullptr ? f->getFldDef()->length : 0;
  return std::string(p, strnlen(p, static_cast<size_t>(len > 0 ? len - 1 : 0)));
}

void XBCodeFileObj::openMirrorFile(int index) { openPartner(index, member_.syncName, 0x40000); }

int XBCodeFileObj::searchMirrorFile(int index, const char* key) {
  std::string k = key != nullptr ? std::string(key) : keyText();
  // Brings a number to the plain decimal form keyText() gives, so a key passed in and one taken
  // from the record look alike.
  if (member_.numeric) k = std::to_string(static_cast<int16_t>(leadingInt(k.c_str())));
  return searchPartner(index, member_.syncName, {k});
}

std::string XBCodeFileObj::mainKeyDesc() { return std::string(member_.descPrefix) + keyText(); }
std::string XBCodeFileObj::mirSrchKey() { return keyText(); }

// CTF_VARLEN is added for the two layouts with a memo field, this one and the text macros; the
// other three code files add no flags.
TcodeFileObj::TcodeFileObj(int openFlags)
    : XBCodeFileObj({&tcodeFileDef(), "axtcode", CTF_VARLEN, "VLTCODE", "Transaction Code File", "TCODE", true,
                     "Transaction Code Number: "},
                    openFlags) {}

int TcodeFileObj::searchMain(const char* key) {
  int16_t n = 0;
  // Text that does not convert counts as not found, and the 0 in n is not searched for.
  return keyTextToShort(key, &n) ? searchTcode(n) : 0;
}

CatFileObj::CatFileObj(int openFlags)
    : XBCodeFileObj({&catFileDef(), "axcat", 0, "VLCAT", "Category File", "CATEGORY_NUMBER", true,
                     "Category Number: "},
                    openFlags) {}

int CatFileObj::searchMain(const char* key) {
  int16_t n = 0;
  return keyTextToShort(key, &n) ? searchCat(n) : 0;
}

TaskCodeFileObj::TaskCodeFileObj(int openFlags)
    : XBCodeFileObj({&taskCodeFileDef(), "axtbcode", 0, "VLTBCODE", "Task Code File", "PHASE_ACTIVITY_ID", false,
                     "Task Code ID: "},
                    openFlags) {}

LocationFileObj::LocationFileObj(int openFlags)
    : XBCodeFileObj({&locationFileDef(), "axloc", 0, "VLLOC", "Location File", "LOCATION_ID", false, "Location: "},
                    openFlags) {}

TextMacroFileObj::TextMacroFileObj(int openFlags)
    : XBCodeFileObj({&textMacroFileDef(), "axmacro", CTF_VARLEN, "VLMACRO", "Text Macro File", "MACRO_TEXT", false,
                     "Macro ID: "},
                    openFlags) {}

// ---- the secure-client file --------------------------------------------------------

namespace {
XBFld sClientId("CLIENT_ID");
XBFld sUserId("USER_ID");
}  // namespace

SecClntFileObj::SecClntFileObj(ClientFileObj* client, int openFlags) : client_(client) {
  VR_TRACE("SecClntFileObj::SecClntFileObj");
  fileDef = &secClntFileDef();
  setupSync("VLSECCAS", "Secure Client File", productInstalled(2) && productInstalled(1));
  const bool opened = openFile("axseccas", openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened) return;
  recObj = new CtRecObj(fileDef);
  if ((openFlags & CTF_DEF_ONLY) != 0) return;
  // The order matters: scramble() needs both recObj and userIdLen_. A definition-only open has
  // returned by now, so its length stays 0 and scrambledUserId() is empty.
  userIdLen_ = fileDef->getFldLen("USER_ID");
  userIdScrambled_ = scramble(appState().currentUserId.c_str());
}

SecClntFileObj::~SecClntFileObj() {
  // Only a client file opened by openPrimaryFileForSync() is deleted here; one passed to the
  // constructor belongs to the caller.
  if (ownsClient_) delete client_;
  client_ = nullptr;
  delete recObj;
  recObj = nullptr;
}

std::vector<uint8_t> SecClntFileObj::scramble(const char* userId) {
  // The stored form: the first length - 1 characters scrambled (a shorter
  // text is padded by the scrambler itself), a zero at the end.
  std::vector<uint8_t> out(static_cast<size_t>(std::max(userIdLen_, 1)), 0);
  // With no length or record object the result is zero bytes, but at least one, so data() can
  // still be read.
  if (userIdLen_ <= 1 || recObj == nullptr) return out;
  const char* enc = recObj->asciiToEncrypt(userId != nullptr ? userId : "", userIdLen_ - 1);
  std::memcpy(out.data(), enc, static_cast<size_t>(userIdLen_ - 1));
  return out;
}

std::string SecClntFileObj::plainUserId() {
  return recObj->getStringEnc(sUserId.offset(*fileDef), sUserId.length(*fileDef));
}

std::string SecClntFileObj::clientId() { return sClientId.getStr(*recObj); }

int SecClntFileObj::searchClient(const char* clientId, const char* userId) {
  VR_TRACE("SecClntFileObj::searchClient");
  const int previous = setIndex(1);
  // The client id as stored: 12 characters at most, zero-filled to 13.
  char id[ClientIdObject::kIdLen] = {};
  if (clientId != nullptr) std::memcpy(id, clientId, strnlen(clientId, ClientIdObject::kIdLen - 1));
  keyObj.reset();
  keyObj.addBuffer(id);
  // Null means the current user, whereas an empty text is scrambled and searched as such. Client
  // and user are added in the field order of index 1.
  const std::vector<uint8_t> user = userId != nullptr ? scramble(userId) : userIdScrambled_;
  keyObj.addBuffer(user.data());
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

// A nonzero seqNo is read first, so the lock applies to that record; if it cannot be read, the
// result is LOCK_GONE and no lock is tried. Zero locks without reading.
int SecClntFileObj::lockRecord(int flags, int* result, int32_t seqNo) {
  if (seqNo != 0 && readSeqNo(seqNo) != 1) {
    if (result != nullptr) *result = LOCK_GONE;
    return 0;
  }
  return dependent_lockRecord(client_, flags, result);
}

void SecClntFileObj::unlockRecord(int arg) { dependent_unlockRecord(client_, arg); }

int SecClntFileObj::isRecordLocked(int mode) { return dependent_isRecordLocked(client_, mode, 1); }

void SecClntFileObj::openMirrorFile(int index) { openPartner(index, "VLSECCAS", 0); }

// Splits the form mirSrchKey() writes at the first comma: "1001,AB" gives client "1001" and user
// "AB", while "1001" alone gives an empty user. The current record's ids are fetched even when a
// key is given, so recObj must exist.
int SecClntFileObj::searchMirrorFile(int index, const char* key) {
  std::string client = clientId();
  std::string user = plainUserId();
  if (key != nullptr) {
    const std::string k = key;
    const size_t comma = k.find(',');
    client = k.substr(0, comma);
    user = comma == std::string::npos ? std::string() : k.substr(comma + 1);
  }
  return searchPartner(index, "VLSECCAS", {client, user});
}

std::string SecClntFileObj::mainKeyDesc() { return "Client: " + clientId() + "  User: " + plainUserId(); }
std::string SecClntFileObj::mirSrchKey() { return clientId() + "," + plainUserId(); }

// Does nothing when a client file is already there, so a caller's file is not replaced;
// ownsClient_ makes the destructor delete the one opened here.
void SecClntFileObj::openPrimaryFileForSync() {
  if (client_ != nullptr) return;
  client_ = new ClientFileObj(0);
  client_->openedForSync = 1;
  ownsClient_ = true;
}

}  // namespace vr
