// The billing client file's add, change and mirror operations with the side
// files they keep in step, and the opening receivable records of a new
// client.
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "billing/xbcustom.h"
#include "billing/xbdep.h"
#include "billing/xbfld.h"
#include "billing/xbfund.h"
#include "billing/xbnote.h"
#include "billing/xbtran.h"
#include "billing/xbza3.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrmoney.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrfsync.h"
#include "data/vrrectext.h"
#include "data/vrseccache.h"

namespace vr {

namespace {

uint8_t* at(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
int16_t i16(CtRecObj& r, const char* f) { return loadI16(at(r, f)); }
int32_t i32(CtRecObj& r, const char* f) { return loadI32(at(r, f)); }
double dbl(CtRecObj& r, const char* f) { return loadDoubleLE(at(r, f)); }
void putI16(CtRecObj& r, const char* f, int16_t v) { storeI16(at(r, f), v); }
void putI32(CtRecObj& r, const char* f, int32_t v) { storeI32(at(r, f), v); }
// Amounts within amountEpsilon of zero are stored as exactly 0.0, so rounding dust, and a negative
// zero from negation, do not reach the file.
void putMoney(CtRecObj& r, const char* f, double v) { storeDoubleLE(at(r, f), std::fabs(v) < amountEpsilon ? 0.0 : v); }
void putChr(CtRecObj& r, const char* f, char c) { *at(r, f) = static_cast<uint8_t>(c); }
char chr(CtRecObj& r, const char* f) { return static_cast<char>(*at(r, f)); }
// A fixed-length field may be filled to its last byte without a terminator, so the read stops at
// the first NUL or at the field length, whichever comes first.
std::string str(CtRecObj& r, const char* f) {
  const int n = r.getFileDef()->getFldLen(f);
  const char* p = reinterpret_cast<const char*>(at(r, f));
  return std::string(p, strnlen(p, static_cast<size_t>(n > 0 ? n : 0)));
}
void putStr(CtRecObj& r, const char* f, const std::string& v) {
  r.newPutStrPad(r.getFileDef()->getFldOffset(f), v.c_str(), r.getFileDef()->getFldLen(f));
}
// Copies the raw ID bytes instead of going through a string, so padding stays identical in the
// client's side files and keys built from it match. Both layouts must have a CLIENT_ID of at least
// kIdLen bytes.
void copyId(CtRecObj& to, CtRecObj& from) {
  std::memcpy(at(to, "CLIENT_ID"), at(from, "CLIENT_ID"), ClientIdObject::kIdLen);
}

// The sign tests are strict while nonzero includes the boundary: a value of exactly amountEpsilon
// is nonzero but neither positive nor negative.
bool pos(double v) { return v > amountEpsilon; }
bool neg(double v) { return v < -amountEpsilon; }
bool nonzero(double v) { return std::fabs(v) >= amountEpsilon; }
double sum(double a, double b) { return roundToCents(a + b); }
double diff(double a, double b) { return roundToCents(a - b); }

// Compares the bare file name, so the same layout is recognised under any directory or extension.
// The directory is cut first, because a dot in a directory name would otherwise end the name too
// early. With "a.b/name.dat" the compared part is "name".
bool isClientDef(CtRecObj* r) {
  const char* n = r != nullptr ? r->getFileDef()->ifil().pfilnam : nullptr;
  if (n == nullptr) return false;
  std::string s = n;
  const size_t slash = s.find_last_of("/\\");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s = s.substr(0, dot);
  return strcasecmp(s.c_str(), kClientFileName) == 0;
}

// The order matches ClientRecObj::billTo index by index. updateBillTo and readStmtInfo both walk
// the two arrays together, so a reordering here would move text into the wrong field.
const char* const kBillToFields[ClientRecObj::kBillToTexts] = {"NAME", "ADDRESS1", "ADDRESS2", "ADDRESS3",
                                                                "CITY", "STATE",    "COUNTRY",  "ZIPCODE"};

}  // namespace

// Returns a reference to the pointer, so a caller can install another cache or set it to null.
// With null, isValidRecord refuses secure clients unless one of its overrides applies.
SecureClientCache*& xbSecureClientCache() {
  static SecureClientCache cache;
  static SecureClientCache* current = &cache;
  return current;
}

// ---- validity, bad data, mirror keys ------------------------------------------------------

int ClientFileObj::isValidRecord() {
  if (openedForSync != 0 || appState().allRecordAccess != 0 || alwaysValid != 0) return 1;
  if (recObj == nullptr || *at(*recObj, "SECURE_CLIENT") == 0) return 1;
  SecureClientCache* cache = xbSecureClientCache();
  if (cache == nullptr) return 0;
  return cache->isValid(clientRec()->clientId().c_str(), appState().currentUserId.c_str()) ? 1 : 0;
}

// Kind 1 accepts the record unconditionally, kind 2 accepts it if its ID is bad, and kind 3 writes
// the report line when a log is given and returns 1 either way. The ID is read from the raw buffer
// with a bounded length because a damaged one may lack its terminator.
int ClientFileObj::delBadData(int kind, std::FILE* log) {
  if (recObj == nullptr) return 0;
  const char* raw = reinterpret_cast<const char*>(at(*recObj, "CLIENT_ID"));
  const std::string id(raw, strnlen(raw, ClientIdObject::kIdLen));
  switch (kind) {
    case 1: return 1;
    case 2: return xbClientIdIsBad(id) ? 1 : 0;
    case 3:
      if (log != nullptr) std::fputs(xbBadDataLine("Client File", id).c_str(), log);
      return 1;
    default: return 0;
  }
}

std::string ClientFileObj::mainKeyDesc() { return "Client ID: " + clientRec()->clientId(); }
std::string ClientFileObj::mirSrchKey() { return clientRec()->clientId(); }

// ---- the mirror copy -------------------------------------------------------------------

void ClientFileObj::moveMirrorFlds(CtRecObj* dest, CtRecObj* source) {
  VR_TRACE("ClientFileObj::moveMirrorFlds");
  if (dest == nullptr || source == nullptr) return;
  const bool toClient = isClientDef(dest);
  const bool fromClient = isClientDef(source);
  FileDefObj* sdef = source->getFileDef();
  const int n = static_cast<int>(sdef->physOrder().size());
  // Field objects are numbered from 1, hence the inclusive upper bound.
  for (int i = 1; i <= n; ++i) {
    BaseFldObj* from = source->fldObj(i);
    if (from == nullptr || from->getFldDef() == nullptr) continue;
    if ((from->getFldDef()->flags & FLD_MIRRORED) == 0) continue;
    const std::string name = from->getFldDef()->name;
    const char* nm = name.c_str();
    // A field unknown to dest leaves this null. The source-side rules below still run for it, but
    // the copy at the end is skipped.
    BaseFldObj* to = dest->getFileDef()->searchFldName(name) != nullptr ? dest->fldPtr(nm) : nullptr;
    if (toClient && strcasecmp(nm, "STATE") == 0) {
      std::string t = from->cvtToStr();
      for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      from->setFromStr(t.c_str());
    }
    // The partner's address field can be longer than the client's. If both agree over what the
    // client field can hold, the partner keeps its longer text: with a client length of 5, "abcd"
    // does not overwrite "abcdefg". The max keeps a zero length from wrapping to a huge size_t.
    if (fromClient && strcasecmp(nm, "EMAIL_ADDRESS") == 0 && to != nullptr) {
      const size_t keep = static_cast<size_t>(std::max(0, from->getFldDef()->length - 1));
      const std::string a = from->cvtToStr();
      const std::string b = to->cvtToStr();
      if (a.substr(0, keep) == b.substr(0, keep)) continue;
    }
    // Task-based and progress billing exclude each other, and the value already in dest wins. The
    // test reads dest as it stands at this point of the loop, so a mirrored field earlier in
    // source order has already been copied.
    if (toClient && strcasecmp(nm, "TASK_BASED_BILLING") == 0 && std::string(from->cvtToStr()) == "Y" &&
        fieldText(*dest, "PROGRESS_BILLING") == "Y")
      from->setFromStr("N");
    // A client going from active to inactive is checked against the split file first. If it takes
    // part in a split, on either side, the request is turned back to "N" and the client stays
    // active.
    if (toClient && strcasecmp(nm, "INACTIVE") == 0 && std::string(from->cvtToStr()) == "Y" &&
        fieldText(*dest, "INACTIVE") == "N") {
      ClientIdObject idObj;
      idObj.isValidClntStr(fieldText(*source, "CLIENT_ID").c_str(), ClientIdObject::kStore);
      char id[ClientIdObject::kIdLen] = {};
      idObj.copyId(id);
      SplitFileObj split(nullptr, 0);
      bool splitting = false;
      if (split.recObj != nullptr) {
        // Each index is paired with the ID field it is searched by, so one loop covers both the
        // main and the split role.
        for (const auto& [index, field] : {std::pair{1, "MAIN_CLIENT_ID"}, std::pair{2, "SPLIT_CLIENT_ID"}}) {
          split.setIndex(index);
          split.keyObj.reset();
          split.keyObj.addBuffer(id);
          // The search finds the first key at or after the ID, which may belong to another client,
          // so the ID in the record found must be compared as well.
          if (split.searchRecord(SRCH_GE) == 1 && strcasecmp(str(*split.recObj, field).c_str(), id) == 0) {
            splitting = true;
            break;
          }
        }
      }
      if (splitting) from->setFromStr("N");
    }
    if (to != nullptr) to->copyFrom(from);
  }
}

// ---- side files -------------------------------------------------------------------------

NoteFileObj* ClientFileObj::noteFile() {
  if (noteFile_ == nullptr) {
    noteFile_ = new NoteFileObj(this, openFlags);
    noteFile_->changeSet(0);
    if (needToSync()) noteFile_->partnerMarkers[0] = productInstalled(2) ? 1 : 0;
    else noteFile_->partnerMarkers[0] = 0;
  }
  return noteFile_;
}

void ClientFileObj::updateBillTo() {
  VR_TRACE("ClientFileObj::updateBillTo");
  BilltoFileObj b(this, 0);
  if (b.recObj == nullptr) return;
  const std::string id = clientRec()->clientId();
  // The search also positions the file: a hit makes the later write an update of that record,
  // which keeps whatever it holds outside the ID and the eight texts.
  const bool found = b.searchBillto(id.c_str()) == 1;
  // With code 'N' an existing bill-to record is left as it is, neither changed nor removed.
  if (chr(*recObj, "BILL_TO_CODE") == 'N') return;
  copyId(*b.recObj, *recObj);
  for (int i = 0; i < ClientRecObj::kBillToTexts; ++i) putStr(*b.recObj, kBillToFields[i], clientRec()->billTo[i]);
  if (found) {
    b.updateRecord();
  } else if (b.CtFileObj::addRecordPF() != 1) {
    b.fileError(1340, 0, "Duplicate Key");
  }
}

// Writes the four note texts held in the client record, one note record per type. An empty text
// creates nothing, but it does overwrite an existing note, so clearing a note leaves an empty
// record behind.
void ClientFileObj::updateNotes() {
  VR_TRACE("ClientFileObj::updateNotes");
  NoteFileObj* n = noteFile();
  if (n->recObj == nullptr) return;
  const std::string id = clientRec()->clientId();
  for (int t = 0; t < 4; ++t) {
    const char type = ClientRecObj::kNoteTypes[t];
    const std::string& text = clientRec()->noteText[t];
    const bool exists = n->searchType(id.c_str(), type) == 1;
    if (text.empty() && !exists) continue;
    // Kept across initializeRecord, which resets the buffer, and put back before the update so
    // that the write goes to the record just found.
    const int32_t seq = n->recObj->seqNo();
    n->recObj->initializeRecord();
    copyId(*n->recObj, *recObj);
    putChr(*n->recObj, "RECORD_TYPE", type);
    n->recObj->fldRef("DESC").setFromStr(text.c_str());
    if (exists) {
      n->recObj->seqNo(seq);
      n->updateRecord();
    } else {
      n->addRecord();
    }
  }
}

void ClientFileObj::readNotes() {
  NoteFileObj* n = noteFile();
  const std::string id = clientRec()->clientId();
  for (int t : {static_cast<int>(ClientRecObj::NOTE_N), static_cast<int>(ClientRecObj::NOTE_I)}) {
    clientRec()->noteText[t] = n->recObj != nullptr && n->searchType(id.c_str(), ClientRecObj::kNoteTypes[t]) == 1
                                   ? std::string(n->recObj->fldRef("DESC").cvtToStr())
                                   : std::string();
  }
}

void ClientFileObj::readStmtInfo(BilltoFileObj& billto) {
  NoteFileObj* n = noteFile();
  const std::string id = clientRec()->clientId();
  for (int t : {static_cast<int>(ClientRecObj::NOTE_B), static_cast<int>(ClientRecObj::NOTE_E)}) {
    clientRec()->noteText[t] = n->recObj != nullptr && n->searchType(id.c_str(), ClientRecObj::kNoteTypes[t]) == 1
                                   ? std::string(n->recObj->fldRef("DESC").cvtToStr())
                                   : std::string();
  }
  // With no bill-to record all eight texts are emptied, for the same reason as the notes.
  const bool found = billto.recObj != nullptr && billto.searchBillto(id.c_str()) == 1;
  for (int i = 0; i < ClientRecObj::kBillToTexts; ++i)
    clientRec()->billTo[i] = found ? str(*billto.recObj, kBillToFields[i]) : std::string();
}

void ClientFileObj::updateAmicus() { ArdxZA3FileObj::writeClient(*clientRec(), 'C'); }

void ClientFileObj::updateTrustInfo() {
  VR_TRACE("ClientFileObj::updateTrustInfo");
  if (trustFile_ == nullptr) trustFile_ = new ClientTrustFileObj(this, 0);
  auto* t = static_cast<ClientTrustFileObj*>(trustFile_);
  // Banks 0..98 take part: the link layout numbers banks below 99.
  t->rewrite(clientRec()->clientId(), clientRec()->trustAmount, 99);
}

// ---- add and change ------------------------------------------------------------------------

int ClientFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

// Runs in a fixed order: fill defaults, add the client, lock it, write the side files, bring the
// counters up to date, open the receivables, unlock. Side files are reached only after the client
// itself was added, so a refused add returns 0 and leaves them untouched.
int ClientFileObj::addRecordPF() {
  VR_TRACE("ClientFileObj::addRecordPF");
  if (recObj == nullptr) return 0;
  ClientRecObj& c = *clientRec();
  // A switch byte of 0xFF is turned into 0 before the write. Left alone it would count as set,
  // since the switches are tested against zero elsewhere.
  for (const char* f : {"INACTIVE", "TASK_BASED_BILLING", "SECURE_CLIENT"})
    if (*at(c, f) == 0xFF) *at(c, f) = 0;
  // Codes below 1 are replaced by the first timekeeper or category on file, so the stored client
  // does not start with an unusable code.
  for (const char* f : {"PRIM_TKPR", "SEC_TKPR", "ORIG_TKPR"})
    if (i16(c, f) < 1) putI16(c, f, get1stTimekeeper());
  if (i16(c, "CATEGORY") < 1) putI16(c, "CATEGORY", get1stCategory());
  if (i32(c, "DATE_OPEN") == 0) {
    DateObject today;
    today.setToCurrent();
    putI32(c, "DATE_OPEN", today.value());
  }
  if (SyncFileObj::addRecordPF() != 1) return 0;
  int result = 0;
  if (lockRecord(0, &result, 0) != 1) {
    setErrorSourceFile("XBCLIENT");
    errorHandlerBase(1080, 0, "", true);
  }
  if (chr(c, "BILL_TO_CODE") != 'N') updateBillTo();
  updateNotes();
  // The share request is used once: it becomes a rule record pointing at the other client and is
  // then cleared, so a later save does not add the rule again.
  if (!c.shareRuleClient.empty()) {
    RATkRuleFileObj rules(this, 0);
    if (rules.recObj != nullptr) {
      rules.recObj->initializeRecord();
      copyId(*rules.recObj, c);
      ClientIdObject shared;
      shared.isValidClntStr(c.shareRuleClient.c_str(), ClientIdObject::kStore);
      char sid[ClientIdObject::kIdLen] = {};
      shared.copyId(sid);
      std::memcpy(at(*rules.recObj, "SHARED_CLIENT_ID"), sid, ClientIdObject::kIdLen);
      if (rules.CtFileObj::addRecordPF() != 1) rules.fileError(1340, 0, "Duplicate Key");
    }
    c.shareRuleClient.clear();
    // The base class call writes the client directly, bypassing this class's own updateRecord with
    // its before image and trust handling.
    CtFileObj::updateRecord();
  }
  // Counters continue after the numbers a surviving client's transactions use.
  auto counter = [&](TranFileObj& f, const char* field) {
    if (f.recObj == nullptr) return;
    f.setIndex(1);
    f.clearRecord();
    if (f.stepByClient(CT_FIRST) != 1) return;
    if (f.stepByClient(CT_LAST) == 1) putI32(c, field, f.tranRec()->refNum());
    CtFileObj::updateRecord();
  };
  {
    FeeFileObj fees(this, 0);
    counter(fees, "FEE_REFERENCE_NUM");
    CostFileObj costs(this, 0);
    counter(costs, "COST_REFERENCE_NUM");
    PymtFileObj pymts(this, 0);
    counter(pymts, "PYMT_REFERENCE_NUM");
    FundFileObj funds(this, 0);
    // Same steps as the lambda, but the fund number is read from its field by name instead of
    // through tranRec().
    if (funds.recObj != nullptr) {
      funds.setIndex(1);
      funds.clearRecord();
      if (funds.stepByClient(CT_FIRST) == 1) {
        if (funds.stepByClient(CT_LAST) == 1) putI32(c, "FUND_REFERENCE_NUM", i32(*funds.recObj, "REFERENCE_NUMBER"));
        CtFileObj::updateRecord();
      }
    }
  }
  // Still under the lock, because this call rewrites the client record with its statement number
  // and ledger counter.
  addLedgerRARecords();
  ArdxZA3FileObj::writeClient(c, 'A');
  updateTrustInfo();
  unlockRecord(0);
  return 1;
}

int ClientFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("ClientFileObj::updateRecord");
  const bool trust = productInstalled(5);
  // The stored record has to be read before the write, while it still holds the old ALPHA_SEARCH.
  // After a successful update a changed value is passed on to the trust side; if the update fails,
  // nothing is passed on.
  if (trust && beforeImage_ != nullptr) readRecord(beforeImage_);
  const int r = SyncFileObj::updateRecord(rec);
  if (trust && beforeImage_ != nullptr && r == 1) {
    const std::string now = str(*recObj, "ALPHA_SEARCH");
    if (str(*beforeImage_, "ALPHA_SEARCH") != now) fixTrustAlphaSearch(clientRec()->clientId(), now);
  }
  return r;
}

// The return value reports the client update alone, not the side files.
int ClientFileObj::updateRecordAndFiles() {
  const int r = updateRecord();
  if (chr(*recObj, "BILL_TO_CODE") != 'N') updateBillTo();
  updateNotes();
  // Opening receivables are posted only while the client has no ledger record, so repeated saves
  // do not enter the balances again.
  if (!clientRec()->hasLedgerRec()) addLedgerRARecords();
  updateAmicus();
  return r;
}

// ---- a new matter of an existing client ------------------------------------------------------

void ClientFileObj::createClntDefaultRec(ClntRateFileObj* feeRates, CostRateFileObj* costRates,
                                         CustomRecObj& settings) {
  VR_TRACE("ClientFileObj::createClntDefaultRec");
  {
    BilltoFileObj b(nullptr, 0);
    // Must run before the copy to q, since the bill-to texts travel to the new matter through it.
    // The two statement notes it also loads are dropped again just below.
    readStmtInfo(b);
  }
  ClientRecObj& c = *clientRec();
  c.noteText[ClientRecObj::NOTE_B].clear();
  c.noteText[ClientRecObj::NOTE_E].clear();
  ClientRecObj q(fileDef);
  q = c;
  // The lookups further down are keyed by the sibling's ID in q, because c has lost it by then.
  std::memcpy(at(q, "CLIENT_ID"), at(c, "CLIENT_ID"), ClientIdObject::kIdLen);
  c.initializeRecord();
  for (const char* f : {"NAME", "ALPHA_SEARCH", "ADDR1", "ADDR2", "ADDR3", "CITY", "STATE", "COUNTRY", "ZIP", "CONTACT",
                        "PHONE", "PHONE_EXT", "FAX_PHONE", "FAX_PHONE_EXT", "HOME_PHONE", "CELLULAR_PHONE",
                        "LOCATION"})
    putStr(c, f, str(q, f));
  c.fldRef("EMAIL_ADDRESS").setFromStr(q.fldRef("EMAIL_ADDRESS").cvtToStr());
  for (const char* f : {"PRIM_TKPR", "SEC_TKPR", "ORIG_TKPR", "CATEGORY", "BILLING_RATE_CODE"})
    putI16(c, f, i16(q, f));
  storeDoubleLE(at(c, "HOURLY_RATE"), dbl(q, "HOURLY_RATE"));
  putChr(c, "LEVEL_TYPE_CODE", chr(q, "LEVEL_TYPE_CODE"));
  for (int i = 1; i <= 9; ++i) {
    const std::string r = "LEVEL_HOURLY_RATE" + std::to_string(i), l = "LEVEL_CODE" + std::to_string(i);
    storeDoubleLE(at(c, r.c_str()), dbl(q, r.c_str()));
    putI16(c, l.c_str(), i16(q, l.c_str()));
  }
  // An inactive sibling is not a good model for statements, so the general settings are used in
  // its place.
  if (*at(q, "INACTIVE") != 0) c.assignStmtFields(settings);
  else c.assignStmtFields(q);
  for (int i = 0; i < ClientRecObj::kBillToTexts; ++i) c.billTo[i] = q.billTo[i];
  // Positions a side file on the sibling's first record and tells whether there is one.
  auto first = [&q](CtFileObj& f) {
    f.changeSet(0);
    f.keyObj.reset();
    f.keyObj.addBuffer(at(q, "CLIENT_ID"));
    f.clearRecord();
    return f.stepSet(CT_FIRST) == 1;
  };
  {
    RATkRuleFileObj rules(nullptr, 0);
    if (rules.recObj != nullptr && first(rules) && !str(*rules.recObj, "SHARED_CLIENT_ID").empty())
      c.shareRuleClient = str(*rules.recObj, "SHARED_CLIENT_ID");
  }
  // Only shared rates carry over. When the sibling has rates of its own, the record is cleared,
  // and newRecord then skips that file through hasCurrentRecord().
  if (feeRates != nullptr && feeRates->recObj != nullptr && first(*feeRates)) {
    if (*at(*feeRates->recObj, "SHARED_SWITCH") != 0) c.shareRateClient = str(*feeRates->recObj, "SHARED_CLIENT_ID");
    else feeRates->clearRecord();
  }
  if (costRates != nullptr && costRates->recObj != nullptr && first(*costRates)) {
    if (*at(*costRates->recObj, "SHARED_SWITCH") != 0)
      c.shareCostClient = str(*costRates->recObj, "SHARED_CLIENT_ID");
    else costRates->clearRecord();
  }
}

// Prepares the client record for a matter arriving from source but does not add it; the rate
// records of a sibling are the exception and are added here. Defaults come from the sibling or the
// settings, then the mirrored source fields are laid over them.
int ClientFileObj::newRecord(CtRecObj* source) {
  VR_TRACE("ClientFileObj::newRecord");
  if (source == nullptr || recObj == nullptr) return 0;
  ClientIdObject idObj;
  idObj.isValidClntStr(fieldText(*source, "Client_ID").c_str(), ClientIdObject::kStore);
  char newId[ClientIdObject::kIdLen] = {};
  idObj.copyId(newId);
  CustomFileObj settingsFile(0x800);
  settingsFile.readRecord();
  CustomRecObj& settings = *settingsFile.customRec();
  changeSet(0);
  // Only the client part of the ID is matched, so the step finds the last matter of the same
  // client, whatever its matter part. The previous index is restored afterwards.
  const int prefix = idObj.getClientOnlySetLen();
  const int previous = setIndex(1);
  clearRecord();
  const bool sibling = stepSet(newId, prefix, CT_LAST) == 1;
  setIndex(previous);
  // Detaches the buffer from the sibling it was just read into, so a later write is not tied to
  // that record's position.
  recObj->seqNo(0);
  if (sibling) {
    ClntRateFileObj feeRates(this, 0);
    CostRateFileObj costRates(this, 0);
    createClntDefaultRec(&feeRates, &costRates, settings);
    for (XBDepFileObj* f : {static_cast<XBDepFileObj*>(&feeRates), static_cast<XBDepFileObj*>(&costRates)}) {
      if (f->recObj == nullptr || !f->hasCurrentRecord()) continue;
      // The duplicate check below searches with the same file object and overwrites its record, so
      // the sibling's rates are held aside and put back afterwards. Rates already on file for the
      // new ID are kept.
      CtRecObj copy(f->fileDef);
      copy = *f->recObj;
      f->setIndex(1);
      f->keyObj.reset();
      f->keyObj.addBuffer(newId);
      if (f->searchRecord(SRCH_GE) == 1 && strcasecmp(str(*f->recObj, "CLIENT_ID").c_str(), newId) == 0) continue;
      *f->recObj = copy;
      std::memcpy(at(*f->recObj, "CLIENT_ID"), newId, ClientIdObject::kIdLen);
      if (f->CtFileObj::addRecordPF() != 1) f->fileError(1340, 0, "Duplicate Key");
    }
  } else {
    clientRec()->initializeRecord();
    clientRec()->assignStmtFields(settings);
  }
  // Missing codes are filled in on the source side. The mirror copy at the end would otherwise
  // replace the defaults in the client record with the source's empty values.
  for (const char* f : {"Category", "Prim_Tkpr", "Sec_Tkpr", "Orig_Tkpr"}) {
    if (std::atol(fieldText(*source, f).c_str()) < 1) {
      char upper[32];
      std::snprintf(upper, sizeof upper, "%s", f);
      for (char* p = upper; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      BaseFldObj* pf = source->fldPtr(f);
      if (pf != nullptr) pf->setFromStr(std::to_string(i16(*recObj, upper)).c_str());
    }
  }
  BaseFldObj* open = source->fldPtr("Date_Open");
  if (open != nullptr && std::string(open->cvtToStr()).empty())
    open->setFromStr(recObj->fldRef("DATE_OPEN").cvtToStr());
  moveMirrorFlds(recObj, source);
  return 1;
}

// ---- opening receivables -------------------------------------------------------------------

void ClientFileObj::addLedgerRARecords() {
  VR_TRACE("ClientFileObj::addLedgerRARecords");
  ClientRecObj& c = *clientRec();
  const int32_t dateOpen = i32(c, "DATE_OPEN");
  const int32_t stmtDate = c.statementDate.value() != 0 ? c.statementDate.value() : dateOpen;
  const int32_t lastPayDate = c.lastPaymentDate.value();
  const int32_t payDate = lastPayDate != 0 ? lastPayDate : dateOpen;
  // The unapplied part is taken out of the last payment, since it gets its own payment record. A
  // payment of 500 with 200 unapplied is shown as 300; the result is not allowed below zero and is
  // stored back in the client record.
  double lastPay = diff(c.lastPaymentAmount.raw(), c.unappliedPayment.raw());
  if (neg(lastPay)) lastPay = 0.0;
  c.lastPaymentAmount.setRaw(lastPay);

  LedgerFileObj ledger(this, 0);
  if (ledger.recObj == nullptr) return;
  // Moves a counter already in use to the reference number of the client's last ledger record
  // before new ones are added.
  if (i32(c, "LEDG_REFERENCE_NUM") != 0) {
    ledger.setIndex(1);
    ledger.clearRecord();
    if (ledger.stepByClient(CT_LAST) == 1) {
      putI32(c, "LEDG_REFERENCE_NUM", ledger.ledgerRec()->referenceNumber());
      CtFileObj::updateRecord();
    }
  }
  double fees = c.arDue[ClientRecObj::AR_FEES].raw(), exps = c.arDue[ClientRecObj::AR_EXPENSES].raw(),
         advs = c.arDue[ClientRecObj::AR_ADVANCES].raw(), fin = c.arDue[ClientRecObj::AR_FINCHG].raw(),
         feeTax = c.arDue[ClientRecObj::AR_FEE_TAX].raw(), expTax = c.arDue[ClientRecObj::AR_EXP_TAX].raw(),
         advTax = c.arDue[ClientRecObj::AR_ADV_TAX].raw(), lastFees = c.arDue[ClientRecObj::AR_LAST_FEES].raw(),
         lastFeeTax = c.arDue[ClientRecObj::AR_LAST_FEE_TAX].raw(), unapplied = c.unappliedPayment.raw();
  bool any = nonzero(unapplied);
  for (double v : {fees, exps, advs, fin, feeTax, expTax, advTax, lastFees, lastFeeTax}) any = any || nonzero(v);
  if (!any) return;
  const bool numberByClient = axSettings().numberingLevel == 'C';
  int32_t stmtNumber = numberByClient ? 1 : c.statementNumber;
  double feeCredit = 0, expCredit = 0, advCredit = 0;
  // A negative balance is money in the client's favour: it moves to the credit sum and the due
  // becomes zero. Fees of -50 with fee tax of -4 give a fee credit of 54 and nothing due.
  auto credit = [](double& due, double& creditSum) {
    if (neg(due)) {
      creditSum = sum(creditSum, -due);
      due = 0.0;
    }
  };
  credit(fees, feeCredit);
  credit(feeTax, feeCredit);
  credit(exps, expCredit);
  credit(expTax, expCredit);
  credit(advs, advCredit);
  credit(advTax, advCredit);
  // Taken before the paid part of the last fees is added to feeCredit, so it holds just the credit
  // that is still free to use.
  const double feeCreditLeft = feeCredit;
  double feePaid = 0, feeTaxPaid = 0;
  int32_t stmtId = 0, applyTo = 0;
  // All ledger records go through the one buffer of the ledger file. Once this is called again, an
  // earlier reference such as l no longer shows the values it was filled with.
  auto newLedger = [&](char type) {
    LedgerRecObj& l = *ledger.ledgerRec();
    l.initializeRecord();
    putChr(l, "RECORD_TYPE", type);
    copyId(l, c);
    return &l;
  };
  auto addLedger = [&]() {
    ledger.addRecordChecked();
    return ledger.getCurrSeqNo();
  };
  auto stmtHead = [&](LedgerRecObj& l) {
    putI32(l, "DATE", stmtDate);
    putI32(l, "_LAST_PYMT_DATE", lastPayDate);
    putMoney(l, "_LAST_PYMT_AMOUNT", lastPay);
    putI32(l, "STATEMENT_NUMBER", stmtNumber);
  };
  // After the credit step the ordinary dues cannot be negative, so they are tested for positive
  // amounts; the finance charge and last fees were not adjusted and count with either sign.
  bool statements = pos(fees) || pos(exps) || pos(advs) || pos(feeTax) || pos(expTax) || pos(advTax) ||
                    nonzero(fin) || nonzero(lastFees) || nonzero(lastFeeTax);
  if (statements) {
    LedgerRecObj& l = *newLedger('S');
    stmtHead(l);
    bool singlePaid = false;
    if (!nonzero(lastFees) && !nonzero(lastFeeTax)) {
      putMoney(l, "FEE_AMOUNT", fees);
      putMoney(l, "FEE_AMOUNT_DUE", fees);
      putMoney(l, "FEE_TAX_AMOUNT", feeTax);
      putMoney(l, "FEE_TAX_AMOUNT_DUE", feeTax);
    } else {
      // The last fees less what is still due is what was paid on them. With last fees of 1000 and
      // 400 due, 600 was paid: one statement carries 1000 billed and 400 due, and the 600 joins
      // the fee credit to become a payment.
      feePaid = diff(lastFees, fees);
      feeTaxPaid = diff(lastFeeTax, feeTax);
      if (!neg(feePaid) && !neg(feeTaxPaid)) {
        putChr(l, "STATEMENT_TYPE", 'P');
        feeCredit = sum(feeCredit, sum(feePaid, feeTaxPaid));
        putMoney(l, "FEE_AMOUNT", lastFees);
        putMoney(l, "FEE_AMOUNT_DUE", fees);
        putMoney(l, "FEE_TAX_AMOUNT", lastFeeTax);
        putMoney(l, "FEE_TAX_AMOUNT_DUE", feeTax);
        singlePaid = true;
      } else {
        // More is due than was last billed, so part of it is older. With 1500 due and last fees of
        // 1000, the first statement takes the older 500 and fees drops to 1000 for the second.
        // Fees and tax are split independently.
        if (neg(feePaid)) {
          putMoney(l, "FEE_AMOUNT", -feePaid);
          putMoney(l, "FEE_AMOUNT_DUE", -feePaid);
          fees = diff(fees, -feePaid);
        } else {
          feeCredit = sum(feeCredit, feePaid);
        }
        if (neg(feeTaxPaid)) {
          putMoney(l, "FEE_TAX_AMOUNT", -feeTaxPaid);
          putMoney(l, "FEE_TAX_AMOUNT_DUE", -feeTaxPaid);
          feeTax = diff(feeTax, -feeTaxPaid);
        } else {
          feeCredit = sum(feeCredit, feeTaxPaid);
        }
      }
    }
    putMoney(l, "EXPENSE_AMOUNT", exps);
    putMoney(l, "EXPENSE_AMOUNT_DUE", exps);
    putMoney(l, "ADVANCE_AMOUNT", advs);
    putMoney(l, "ADVANCE_AMOUNT_DUE", advs);
    putMoney(l, "EXP_TAX_AMOUNT", expTax);
    putMoney(l, "EXP_TAX_AMOUNT_DUE", expTax);
    putMoney(l, "ADV_TAX_AMOUNT", advTax);
    putMoney(l, "ADV_TAX_AMOUNT_DUE", advTax);
    putMoney(l, "FINCHG_AMOUNT", fin);
    putMoney(l, "FINCHG_AMOUNT_DUE", fin);
    // The add comes before the details because they store the statement's reference number, and
    // its sequence number ties payments to it.
    stmtId = addLedger();
    const char st = l.statementType();
    if (st == 'P' || st == 'R') applyTo = stmtId;
    {
      // Details are written now, while the buffer still holds this statement. Fee details use the
      // timekeeper number as their record type, falling back to the primary timekeeper, and are
      // left out for statement types P and R.
      StmtDetailFileObj detail(&ledger, 0);
      if (detail.recObj != nullptr) {
        detail.recObj->initializeRecord();
        copyId(*detail.recObj, c);
        putI32(*detail.recObj, "LEDGER_REF_NUM", l.referenceNumber());
        auto addDetail = [&](int16_t type, const char* amount, const char* due) {
          putI16(*detail.recObj, "RECORD_TYPE", type);
          putMoney(*detail.recObj, "AMOUNT", dbl(l, amount));
          putMoney(*detail.recObj, "AMOUNT_DUE", dbl(l, due));
          if (detail.CtFileObj::addRecordPF() != 1) detail.fileError(1340, 0, "Duplicate Key");
        };
        if (nonzero(dbl(l, "FEE_AMOUNT")) && st != 'P' && st != 'R')
          addDetail(c.feeTimekeeper != 0 ? c.feeTimekeeper : i16(c, "PRIM_TKPR"), "FEE_AMOUNT", "FEE_AMOUNT_DUE");
        if (nonzero(dbl(l, "EXPENSE_AMOUNT"))) addDetail(1003, "EXPENSE_AMOUNT", "EXPENSE_AMOUNT_DUE");
        if (nonzero(dbl(l, "ADVANCE_AMOUNT"))) addDetail(1013, "ADVANCE_AMOUNT", "ADVANCE_AMOUNT_DUE");
      }
    }
    // The last billed fees get a statement of their own when the first one could not hold them.
    // Numbering by client makes it number 2; otherwise both share the client's statement number.
    // Allocations then point to this one.
    if (!singlePaid && (pos(lastFees) || pos(lastFeeTax))) {
      LedgerRecObj& s2 = *newLedger('S');
      putChr(s2, "STATEMENT_TYPE", 'P');
      if (numberByClient) stmtNumber = 2;
      stmtHead(s2);
      if (pos(lastFees)) {
        putMoney(s2, "FEE_AMOUNT", lastFees);
        putMoney(s2, "FEE_AMOUNT_DUE", fees);
      }
      if (pos(lastFeeTax)) {
        putMoney(s2, "FEE_TAX_AMOUNT", lastFeeTax);
        putMoney(s2, "FEE_TAX_AMOUNT_DUE", feeTax);
      }
      applyTo = addLedger();
    }
  } else if (pos(unapplied) || pos(feeCredit) || pos(expCredit) || pos(advCredit)) {
    LedgerRecObj& l = *newLedger('S');
    stmtHead(l);
    stmtId = addLedger();
  }
  auto payment = [&](char type, double amount, double left) {
    LedgerRecObj& p = *newLedger('P');
    putI32(p, "DATE", payDate);
    putI32(p, "STATEMENT_NUMBER", stmtNumber);
    putI32(p, "STATEMENT_ID", stmtId);
    putChr(p, "PAYMENT_TYPE", type);
    putMoney(p, "PAYMENT_AMOUNT", amount);
    putMoney(p, "PAYMENT_LEFT", left);
    addLedger();
  };
  if (pos(unapplied)) payment('R', unapplied, unapplied);
  if (pos(feeCredit)) {
    // The amount includes fees already paid, while the part left covers the free credit alone. For
    // fees of -50 and last fees of 1000 the payment is 1050 with 50 left, and the allocation below
    // accounts for the other 1000.
    payment('F', feeCredit, feeCreditLeft);
    if (pos(feePaid) || pos(feeTaxPaid)) {
      LedgerAllocFileObj alloc(&ledger, 0);
      if (alloc.recObj != nullptr) {
        CtRecObj& a = *alloc.recObj;
        a.initializeRecord();
        copyId(a, *ledger.recObj);
        // The ledger buffer still holds the payment just added, so this is the payment's reference
        // number. The allocation must be written before the next payment reuses the buffer.
        putI32(a, "MAIN_REF_NUM", ledger.ledgerRec()->referenceNumber());
        putI32(a, "APPLYTO_SEQNO", applyTo);
        putI32(a, "DATE", payDate);
        putChr(a, "ALLOC_TYPE", 'P');
        putChr(a, "PROGRESS_SW", 1);
        auto addAlloc = [&](int16_t type, double amount) {
          putI16(a, "RECORD_TYPE", type);
          putMoney(a, "AMOUNT", amount);
          if (alloc.CtFileObj::addRecordPF() != 1) alloc.fileError(1340, 0, "Duplicate Key");
        };
        if (pos(feePaid)) addAlloc(1, feePaid);
        if (pos(feeTaxPaid)) addAlloc(1024, feeTaxPaid);
      }
    }
  }
  if (pos(expCredit)) payment('E', expCredit, expCredit);
  if (pos(advCredit)) payment('A', advCredit, advCredit);
  // Stores the last statement number used, which is 2 after a second statement under numbering by
  // client, and writes the client directly through the base class.
  putI32(c, "STATEMENT_NUM", stmtNumber);
  CtFileObj::updateRecord();
}

}  // namespace vr
