/*
 * Keeps a journal of fee, cost and payment transactions: three record layouts built from shared
 * field groups, and a file object that writes one journal record for an add, change or delete. A
 * transaction is copied in by matching field names, stamped with the current user, a mode letter
 * and the client's name, and then added. After a change or delete, the same user's earlier 'A'
 * record for that transaction is looked up and brought into line, so it shows the latest state.
 * The values just written are held in a snapshot meanwhile, because the lookup loads another
 * record into the shared record buffer.
 */
#include "billing/xbver.h"

#include <strings.h>

#include <cstring>

#include "billing/xbclient.h"
#include "billing/xbfld.h"
#include "billing/xbtran.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {

// The fields every verification layout starts with.
void commonHead(FileDefObj& d) {
  // Field names here must stay the same as in the transaction layouts, because
  // copyFieldsWithSameName fills the journal record by name.
  addXBField(d, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(d, "REF_NUM", "Reference Num", FT_LONG);
  addXBField(d, "DATE", "Date", FT_DATE);
  addXBField(d, "TCODE", "Tcode", FT_SHORT);
  addXBField(d, "AMOUNT", "Amount", FT_MONEY);
  addXBField(d, "HOLD", "Hold Print", FT_CHARACTER);
  addXBField(d, "SOURCE", "Source", FT_CHARACTER);
  addXBField(d, "USER_ID", "User ID", FT_USER);
  addXBField(d, "CREATE_DATE", "Creation Date", FT_DATE);
}

void commonTail(FileDefObj& d) {
  // MODE, CLIENT_NAME and WORK_DESCRIPTION are filled by addCopy itself after the field copy.
  addXBField(d, "MODE", "Mode", FT_CHARACTER);
  addXBField(d, "CLIENT_NAME", "Client Name", FT_ALPHA, 51);
  addXBField(d, "WORK_DESCRIPTION", "Work Description", FT_ALPHA, 51);
  addXBField(d, "DESCRIPTION", "Description", FT_MEMO, 5000);
}

void feeCostMiddle(FileDefObj& d) {
  addXBField(d, "TIMEKEEPER", "Timekeeper", FT_SHORT);
  addXBField(d, "BILL_CODE", "Billing Code", FT_SHORT);
  addXBField(d, "RATE_CODE", "Rate Code", FT_SHORT);
  addXBField(d, "SALES_TAX", "Sales Tax", FT_SHORT);
  addXBField(d, "PHASE_TASK", "Phase Task", FT_ALPHA, 7);
  addXBField(d, "ACTIVITY", "Activity", FT_ALPHA, 7);
}

// Indexes 1-3 of every layout; 4 and 5 name fourth the field given.
void verIndexes(FileDefObj& d, bool fee) {
  d.addIndexOver(false, {"USER_ID", "Entry Order"});
  d.addIndexOver(false, {"USER_ID", "MODE", "Entry Order"});
  // VerFileObj::addRecord selects this index by its number, 3, and buildSrchKey supplies its
  // segments in this order; change all of them together.
  d.addIndexOver(true, {"USER_ID", "CLIENT_ID", "REF_NUM", "MODE"});
  if (fee) {
    d.addIndexOver(false, {"USER_ID", "MODE", "TIMEKEEPER", "Entry Order"});
    d.addIndexOver(false, {"USER_ID", "MODE", "TIMEKEEPER", "DATE", "Entry Order"});
  } else {
    d.addIndexOver(false, {"USER_ID", "MODE", "TCODE", "Entry Order"});
    d.addIndexOver(false, {"USER_ID", "MODE", "DATE", "Entry Order"});
  }
}

}  // namespace

FeeVerFileDefObj::FeeVerFileDefObj() { setDescription("Fee Verification"); }
CostVerFileDefObj::CostVerFileDefObj() { setDescription("Cost Verification"); }
PymtVerFileDefObj::PymtVerFileDefObj() { setDescription("Payment Verification"); }

// Built on the first call and shared from then on; the file objects keep a pointer to it, so it
// has to outlive them.
FeeVerFileDefObj& feeVerFileDef() {
  static FeeVerFileDefObj d;
  return d;
}
CostVerFileDefObj& costVerFileDef() {
  static CostVerFileDefObj d;
  return d;
}
PymtVerFileDefObj& pymtVerFileDef() {
  static PymtVerFileDefObj d;
  return d;
}

void FeeVerFileDefObj::addFieldsIndexes() {
  VR_TRACE("FeeVerFileDefObj::addFieldsIndexes");
  commonHead(*this);
  feeCostMiddle(*this);
  addXBField(*this, "RATE", "Rate", FT_NUMBER, 0, 2);
  addXBField(*this, "HOURS", "Hours", FT_NUMBER, 0, 2);
  addXBField(*this, "CATEGORY", "Category", FT_SHORT);
  addXBField(*this, "WORKED_HOURS", "Worked Hours", FT_NUMBER, 0, 2);
  commonTail(*this);
  verIndexes(*this, true);
}

void CostVerFileDefObj::addFieldsIndexes() {
  VR_TRACE("CostVerFileDefObj::addFieldsIndexes");
  commonHead(*this);
  feeCostMiddle(*this);
  addXBField(*this, "EXPENSE_ADVANCE", "Expense Advance", FT_CHARACTER);
  addXBField(*this, "UNITS", "Units", FT_NUMBER, 0, 2);
  addXBField(*this, "RATE", "Rate", FT_NUMBER, 0, 3);
  commonTail(*this);
  verIndexes(*this, false);
}

void PymtVerFileDefObj::addFieldsIndexes() {
  VR_TRACE("PymtVerFileDefObj::addFieldsIndexes");
  commonHead(*this);
  addXBField(*this, "EXPENSE_ADVANCE", "Expense Advance", FT_CHARACTER);
  addXBField(*this, "APPLYTO_STMT_NUM", "Apply To Stmt Num", FT_LONG);
  commonTail(*this);
  verIndexes(*this, false);
}

// ---- records -----------------------------------------------------------------------

void VerRecObj::setDescription(const std::string& text) { fldRef("DESCRIPTION").setFromStr(text.c_str()); }
std::string VerRecObj::getDescription() { return fldRef("DESCRIPTION").cvtToStr(); }

VerRecObj& VerRecObj::operator=(TranRecObj& tran) {
  copyFrom(tran, tran.getDescription());
  return *this;
}

// The record is initialized first so that fields with no counterpart in the source don't keep
// values from the record journalled before. The description is passed in as text and set
// separately.
void VerRecObj::copyFrom(CtRecObj& source, const std::string& description) {
  CtRecObj::initializeRecord();
  copyFieldsWithSameName(source);
  setDescription(description);
}

// ---- files -------------------------------------------------------------------------

VerFileObj::VerFileObj(FileDefObj* def, const char* file, ClientFileObj* client, int openFlags,
                       std::vector<std::string> zeroOnDelete, const char* refField, const char* holdField)
    : client_(client), zeroOnDelete_(std::move(zeroOnDelete)), refField_(refField), holdField_(holdField) {
  fileDef = def;
  // After a failed quiet open recObj stays null, and addCopy then returns 0 without writing
  // anything.
  opened_ = openFile(file, openFlags | CTF_VARLEN);
  if ((openFlags & CTF_QUIET) == 0 || opened_) recObj = new VerRecObj(fileDef);
}

VerFileObj::~VerFileObj() {
  // The record belongs to this object; the pointer is cleared because the base destructors still
  // run after this.
  delete recObj;
  recObj = nullptr;
}

FeeVerFileObj::FeeVerFileObj(ClientFileObj* client, int openFlags)
    : VerFileObj(&feeVerFileDef(), "axfeever", client, openFlags, {"HOURS", "WORKED_HOURS"}) {}
// The listed fields are overwritten with storeDoubleLE on a delete, so only fields that hold a
// double may be named. Payments list none and lose only their amount.
CostVerFileObj::CostVerFileObj(ClientFileObj* client, int openFlags)
    : VerFileObj(&costVerFileDef(), "axcstver", client, openFlags, {"UNITS"}) {}
PymtVerFileObj::PymtVerFileObj(ClientFileObj* client, int openFlags)
    : VerFileObj(&pymtVerFileDef(), "axpytver", client, openFlags, {}) {}

namespace {
// One slot per (layout, field) is the XBFld rule; the three layouts differ
// in their offsets, so these helpers look the fields up by name.
uint8_t* at(CtRecObj& r, const char* field) { return r.buffer() + r.getFileDef()->getFldOffset(field); }
// The length is bounded by the field width, since a value may fill the field with no terminating
// zero.
std::string text(CtRecObj& r, const char* field) {
  const int n = r.getFileDef()->getFldLen(field);
  const char* p = reinterpret_cast<const char*>(at(r, field));
  return std::string(p, strnlen(p, static_cast<size_t>(n > 0 ? n : 0)));
}
void putText(CtRecObj& r, const char* field, const std::string& value) {
  r.newPutStrPad(r.getFileDef()->getFldOffset(field), value.c_str(), r.getFileDef()->getFldLen(field));
}
}  // namespace

// Reads the key from the current record, so it must run before the search replaces that record.
void VerFileObj::buildSrchKey() {
  keyObj.reset();
  keyObj + text(*recObj, "USER_ID").c_str();
  keyObj.addBuffer(at(*recObj, "CLIENT_ID"));
  keyObj + loadI32(at(*recObj, refField_));
  keyObj + 'A';
}

// Needed because an SRCH_GE search also succeeds on the next higher key. If reference 120 has no
// 'A' record, the search lands on its 'C' or 'D' record, and the MODE test turns that down. The
// client id is compared without regard to case, the user id exactly.
int VerFileObj::isAddRec() {
  if (!snapshot_) return 0;
  CtRecObj& cur = *recObj;
  CtRecObj& snap = *snapshot_;
  if (text(cur, "USER_ID") != text(snap, "USER_ID")) return 0;
  if (strncasecmp(reinterpret_cast<const char*>(at(cur, "CLIENT_ID")),
                  reinterpret_cast<const char*>(at(snap, "CLIENT_ID")), ClientIdObject::kIdLen) != 0)
    return 0;
  if (loadI32(at(cur, refField_)) != loadI32(at(snap, refField_))) return 0;
  return *at(cur, "MODE") == 'A' ? 1 : 0;
}

// For 'C' the add record takes over all the values of the change, and MODE goes back to 'A'
// because the snapshot carries 'C'. For 'D' it keeps its other fields: a fee of 2.5 hours and
// 500.00 ends with HOLD 'D', hours 0 and amount 0, its rate unchanged.
void VerFileObj::modifyAddRec(char mode) {
  if (mode == 'C') {
    if (!snapshot_) return;
    CtRecObj& cur = *recObj;
    cur = *snapshot_;  // fields and texts; the header stays the add record's
    *at(cur, "MODE") = 'A';
  } else if (mode == 'D') {
    *at(*recObj, holdField_) = 'D';
    storeDoubleLE(at(*recObj, "AMOUNT"), 0.0);
    for (const std::string& f : zeroOnDelete_) storeDoubleLE(at(*recObj, f.c_str()), 0.0);
  }
}

// The result tells only whether the new record was added; it is 1 as well when there is no add
// record to adjust or it can't be locked.
int VerFileObj::addRecord(char mode) {
  VR_TRACE("VerFileObj::addRecord");
  if (CtFileObj::addRecordPF() != 1) {
    fileError(1340, 0, "Duplicate Key");
    // Nothing was journalled: the add record must not claim a change that
    // has no record of its own.
    return 0;
  }
  if (mode != 'C' && mode != 'D') return 1;
  // The caller's index is put back at the end, whether or not an add record was found.
  const int previous = setIndex(3);
  buildSrchKey();
  if (searchRecord(SRCH_GE) == 1 && isAddRec() == 1) {
    if (lockRecord(0, nullptr, 0) == 1) {
      modifyAddRec(mode);
      CtFileObj::updateRecord();
      unlockRecord(0);
    }
  }
  setIndex(previous);
  return 1;
}

int VerFileObj::addRecord(char mode, TranRecObj& tran, ClientFileObj* client) {
  return addCopy(mode, tran, tran.getDescription(), client);
}

int VerFileObj::addCopy(char mode, CtRecObj& source, const std::string& description, ClientFileObj* client) {
  VR_TRACE("VerFileObj::addCopy");
  if (recObj == nullptr) return 0;
  VerRecObj& v = *verRec();
  v.initializeRecord();
  snapshot_.reset();
  v.copyFrom(source, description);
  // Must follow copyFrom, which brings in the transaction's own USER_ID. As the user is part of
  // the search key, a change by one user leaves the add record of another untouched.
  putText(v, "USER_ID", appState().currentUserId);
  *at(v, "MODE") = static_cast<uint8_t>(mode);
  std::string name, desc;
  // Name and description come from the client file's current record, so the caller must have it
  // positioned on the transaction's client; without a client both are left blank.
  if (client != nullptr && client->recObj != nullptr) {
    name = text(*client->recObj, "NAME");
    desc = text(*client->recObj, "DESC");
  }
  putText(v, "CLIENT_NAME", name);
  putText(v, "WORK_DESCRIPTION", desc);
  if (mode == 'C' || mode == 'D') {
    // Taken once all fields are stamped, so the add record also receives the user and client
    // names.
    snapshot_ = std::make_unique<VerRecObj>(fileDef);
    *snapshot_ = static_cast<CtRecObj&>(v);
  } else if (mode == 'O') {
    *at(v, "MODE") = 'C';
    v.setDescription("");
  }
  // For an old copy the stored MODE is already 'C', but 'O' is still passed on, which keeps
  // addRecord from writing the old values into the add record.
  const int r = addRecord(mode);
  snapshot_.reset();
  return r;
}

}  // namespace vr
