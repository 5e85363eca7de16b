/*
 * Keeps the fee, cost and payment transactions of a client. TranFileObj holds the common rules:
 * records are locked through the client, an add takes its reference number from a counter in the
 * client record, and billed transactions resist changes and deletion. MirroredTranFileObj adds the
 * exchange of fees and costs with their case-management partner, linked by MIRROR_SEQ_NO. The
 * concrete classes supply layout, verification file and hooks such as beforeRewrite and
 * deleteDependents. A client file must be given or opened before a transaction can be added.
 */
#include "billing/xbtran.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "billing/axsettings.h"
#include "billing/xbapcost.h"
#include "billing/xbarch.h"
#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbdep.h"
#include "billing/xbempl.h"
#include "billing/xbfld.h"
#include "billing/xbnote.h"
#include "billing/xbver.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrmoney.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

constexpr uint32_t M = FLD_MIRRORED;

// By-name field access: the three layouts share names at different offsets.
uint8_t* at(CtRecObj& r, const char* field) { return r.buffer() + r.getFileDef()->getFldOffset(field); }
// Reads at most one byte less than the field length, so a field without a terminator cannot run
// into the next one. A 7-byte ACTIVITY gives up to 6 characters.
std::string text(CtRecObj& r, const char* field) {
  const int n = r.getFileDef()->getFldLen(field);
  const char* p = reinterpret_cast<const char*>(at(r, field));
  return std::string(p, strnlen(p, static_cast<size_t>(n > 0 ? n - 1 : 0)));
}
void putText(CtRecObj& r, const char* field, const std::string& value) {
  r.newPutStrPad(r.getFileDef()->getFldOffset(field), value.c_str(), r.getFileDef()->getFldLen(field));
}
int16_t i16(CtRecObj& r, const char* f) { return loadI16(at(r, f)); }
int32_t i32(CtRecObj& r, const char* f) { return loadI32(at(r, f)); }
double dbl(CtRecObj& r, const char* f) { return loadDoubleLE(at(r, f)); }
void putI16(CtRecObj& r, const char* f, int16_t v) { storeI16(at(r, f), v); }
void putI32(CtRecObj& r, const char* f, int32_t v) { storeI32(at(r, f), v); }
void putDbl(CtRecObj& r, const char* f, double v) { storeDoubleLE(at(r, f), v); }
// Stores a plain 0.0 for anything closer to zero than amountEpsilon, so no rounding residue
// reaches the file.
void putMoney(CtRecObj& r, const char* f, double v) { putDbl(r, f, std::fabs(v) < amountEpsilon ? 0.0 : v); }
char chr(CtRecObj& r, const char* f) { return static_cast<char>(*at(r, f)); }
void putChr(CtRecObj& r, const char* f, char c) { *at(r, f) = static_cast<uint8_t>(c); }

// An empty string counts as blank too.
bool blank(const std::string& s) {
  for (char c : s)
    if (c != ' ') return false;
  return true;
}

int32_t today() {
  DateObject d;
  d.setToCurrent();
  return d.value();
}

int32_t msSinceMidnight() {
  SystemTime t;
  VRGetLocalTime(&t);
  // 01:02:03.004 gives 3723004. The largest value, 86399999, fits easily into 32 bits.
  return t.wHour * 3600000 + t.wMinute * 60000 + t.wSecond * 1000 + t.wMilliseconds;
}

std::string trimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

}  // namespace

// ---- layouts -------------------------------------------------------------------------

FeeFileDefObj::FeeFileDefObj() {
  setDescription("Fee");
  setHdrFlag(HDR_EXTENDED, true);
}
CostFileDefObj::CostFileDefObj() {
  setDescription("Cost");
  setHdrFlag(HDR_EXTENDED, true);
}
PymtFileDefObj::PymtFileDefObj() {
  setDescription("Payment");
  setHdrFlag(HDR_EXTENDED, true);
}
FeeFileDefObj& feeFileDef() {
  // One definition shared by all fee files and their records, which keep its address; as a static
  // it outlives them.
  static FeeFileDefObj d;
  return d;
}
CostFileDefObj& costFileDef() {
  static CostFileDefObj d;
  return d;
}
PymtFileDefObj& pymtFileDef() {
  static PymtFileDefObj d;
  return d;
}

namespace {
// Fields 1-17 of the fee and cost layouts (field 5's title differs).
void tranHead(FileDefObj& d, const char* typeTitle) {
  // Both the fee and the cost definition start with this call, so a change here alters both
  // layouts.
  addXBField(d, "CLIENT_ID", "Client ID", FT_CLIENT_ID, 0, 0, M);
  addXBField(d, "REF_NUM", "Reference Num", FT_LONG);
  addXBField(d, "DATE", "Date", FT_DATE, 0, 0, M);
  addXBField(d, "TCODE", "Tcode", FT_TCODE, 0, 0, M);
  addXBField(d, "TCODE_TYPE", typeTitle, FT_SHORT);
  addXBField(d, "AMOUNT", "Amount", FT_MONEY, 0, 2, M);
  addXBField(d, "HOLD", "Hold Print", FT_CHARACTER, 0, 0, M);
  addXBField(d, "SOURCE", "Source", FT_CHARACTER);
  addXBField(d, "USER_ID", "User ID", FT_USER, 0, 0, M);
  addXBField(d, "CREATE_DATE", "Creation Date", FT_DATE, 0, 0, M);
  addXBField(d, "CREATE_TIME", "Creation Time", FT_TIME, 0, 0, M);
  addXBField(d, "TIMEKEEPER", "Timekeeper", FT_TIMEKEEPER, 0, 0, M);
  addXBField(d, "BILL_CODE", "Billing Code", FT_SHORT, 0, 0, M);
  addXBField(d, "RATE_CODE", "Rate Code", FT_SHORT);
  addXBField(d, "SALES_TAX", "Sales Tax", FT_SHORT);
  addXBField(d, "PHASE_TASK", "Phase Task", FT_ALPHA, 7, 0, M);
  addXBField(d, "ACTIVITY", "Activity", FT_ALPHA, 7, 0, M);
}
}  // namespace

void FeeFileDefObj::addFieldsIndexes() {
  VR_TRACE("FeeFileDefObj::addFieldsIndexes");
  tranHead(*this, "Rate Code");
  addXBField(*this, "RATE", "Rate", FT_NUMBER, 0, 2, M);
  addXBField(*this, "HOURS", "Hours", FT_NUMBER, 0, 2, M);
  addXBField(*this, "CATEGORY", "Category", FT_CATEGORY, 0, 0, M);
  addXBField(*this, "WORKED_HOURS", "Worked Hours", FT_NUMBER, 0, 2, M);
  addXBField(*this, "MIRROR_SEQ_NO", "Mirror Seq No", FT_LONG);
  addXBField(*this, "QBEditSeq", "QB Edit Sequence", FT_ALPHA, 40, 0, M);
  addXBField(*this, "QBTxnID", "QB Txn ID", FT_ALPHA, 40, 0, M);
  addXBField(*this, "DESCRIPTION", "Description", FT_MEMO, 5000, 0, M);
  addIndexOver(false, {"CLIENT_ID", "REF_NUM"});
  addIndexOver(false, {"TIMEKEEPER", "DATE", "Entry Order"});
  addIndexOver(false, {"Mirror_Seq_No", "Entry Order"});
  addIndexOver(true, {"CREATE_DATE", "CREATE_TIME"});
  addIndexOver(true, {"QBTxnId"});
  addIndexOver(false, {"DATE", "TIMEKEEPER", "Entry Order"});
  addIndexOver(true, {"TCODE", "CLIENT_ID"});
  addIndexOver(true, {"ACTIVITY", "CLIENT_ID"});
}

void CostFileDefObj::addFieldsIndexes() {
  VR_TRACE("CostFileDefObj::addFieldsIndexes");
  tranHead(*this, "Tcode Type");
  addXBField(*this, "EXPENSE_ADVANCE", "Expense Advance", FT_CHARACTER);
  addXBField(*this, "ORIGINAL_AMT", "Original Amount", FT_MONEY);
  addXBField(*this, "COST_TYPE", "Cost Type", FT_SHORT);
  addXBField(*this, "UNITS", "Units", FT_NUMBER, 0, 2, M);
  addXBField(*this, "RATE", "Rate", FT_NUMBER, 0, 3, M);
  addXBField(*this, "MIRROR_SEQ_NO", "Mirror Seq No", FT_LONG);
  addXBField(*this, "QBEditSeq", "QB Edit Sequence", FT_ALPHA, 40, 0, M);
  addXBField(*this, "QBTxnId", "QB Txn ID", FT_ALPHA, 40, 0, M);
  addXBField(*this, "QBVendor", "QuickBooks Vendor", FT_ALPHA, 42, 0, M);
  addXBField(*this, "QBAcct", "QuickBooks Account", FT_ALPHA, 32, 0, M);
  addXBField(*this, "DESCRIPTION", "Description", FT_MEMO, 5000, 0, M);
  addIndexOver(false, {"CLIENT_ID", "REF_NUM"});
  addIndexOver(true, {"TIMEKEEPER", "DATE"});
  addIndexOver(false, {"Mirror_Seq_No", "Entry Order"});
  addIndexOver(true, {"CREATE_DATE", "CREATE_TIME"});
  addIndexOver(true, {"QBTxnId"});
  addIndexOver(false, {"DATE", "TIMEKEEPER", "Entry Order"});
  addIndexOver(true, {"TCODE", "CLIENT_ID"});
  addIndexOver(true, {"ACTIVITY", "CLIENT_ID"});
}

void PymtFileDefObj::addFieldsIndexes() {
  VR_TRACE("PymtFileDefObj::addFieldsIndexes");
  // None of the payment fields has the mirrored flag: PymtFileObj builds directly on TranFileObj
  // and has no partner.
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "REF_NUM", "Reference Num", FT_LONG);
  addXBField(*this, "DATE", "Date", FT_DATE);
  addXBField(*this, "TCODE", "Tcode", FT_SHORT);
  addXBField(*this, "TCODE_TYPE", "Rate Code", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);
  addXBField(*this, "HOLD", "Hold Print", FT_CHARACTER);
  addXBField(*this, "SOURCE", "Source", FT_CHARACTER);
  addXBField(*this, "USER_ID", "User ID", FT_USER);
  addXBField(*this, "CREATE_DATE", "Creation Date", FT_DATE);
  addXBField(*this, "CREATE_TIME", "Creation Time", FT_TIME);
  addXBField(*this, "EXPENSE_ADVANCE", "Expense Advance", FT_CHARACTER);
  addXBField(*this, "APPLYTO_STMT_NUM", "Apply To Stmt Num", FT_LONG);
  addXBField(*this, "APPLYTO_STMT_ID", "Apply To Stmt ID", FT_LONG);
  addXBField(*this, "PAYMENT_LEFT", "Payment Left", FT_MONEY);
  addXBField(*this, "GL_CHECK_NUM", "KLD Check Number", FT_LONG);
  addXBField(*this, "GL_REF", "KLD Reference", FT_ALPHA, 13);
  addXBField(*this, "GL_RECEIPT_TYPE", "KLD Receipt Type", FT_SHORT);
  addXBField(*this, "TR_SEQNO", "FDX Seq No", FT_LONG);
  addXBField(*this, "DESCRIPTION", "Description", FT_MEMO, 5000);
  addXBField(*this, "CC_TRANS_ID", "CC Transaction Id", FT_ALPHA, 37);
  addIndexOver(false, {"CLIENT_ID", "REF_NUM"});
  addIndexOver(true, {"CREATE_DATE", "CREATE_TIME"});
  addIndexOver(false, {"DATE", "Entry Order"});
  addIndexOver(true, {"TCODE", "CLIENT_ID"});
  addIndexOver(false, {"CLIENT_ID", "DATE", "REF_NUM"});
}

// ---- records -------------------------------------------------------------------------

void TranRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  // The base may leave the record without a buffer, and then there is nothing to fill. The derived
  // versions repeat this test for the same reason.
  if (buffer() == nullptr) return;
  putText(*this, "USER_ID", appState().currentUserId);
  putI32(*this, "CREATE_DATE", today());
  // -1 marks a time not set yet, which addRecord replaces when the record is stored. 0 could not
  // serve as the mark, because it is midnight.
  putI32(*this, "CREATE_TIME", -1);
}

std::string TranRecObj::clientId() { return text(*this, "CLIENT_ID"); }
char TranRecObj::hold() { return chr(*this, "HOLD"); }
int32_t TranRecObj::refNum() { return i32(*this, "REF_NUM"); }
double TranRecObj::amount() { return dbl(*this, "AMOUNT"); }

namespace {
// Defaults shared by the three record types. They run after TranRecObj::initializeRecord, which
// has already set user and creation date.
void tranDefaults(TranRecObj& r) {
  std::memset(at(r, "CLIENT_ID"), 0, ClientIdObject::kIdLen);
  putI32(r, "DATE", today());
  putMoney(r, "AMOUNT", 0.0);
  putChr(r, "HOLD", 'P');
  // Entered in billing; newRecord changes this to 'P' for records that come from the partner.
  putChr(r, "SOURCE", 'B');
}
}  // namespace

void FeeRecObj::initializeRecord() {
  TranRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  tranDefaults(*this);
  putI16(*this, "TIMEKEEPER", get1stTimekeeper());
  putDbl(*this, "RATE", 0.0);
  putDbl(*this, "HOURS", 0.0);
}
void FeeRecObj::setDescription(const std::string& t) { fldRef("DESCRIPTION").setFromStr(t.c_str()); }
std::string FeeRecObj::getDescription() { return fldRef("DESCRIPTION").cvtToStr(); }

void CostRecObj::initializeRecord() {
  TranRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  tranDefaults(*this);
  putI16(*this, "TIMEKEEPER", get1stTimekeeper());
  putChr(*this, "EXPENSE_ADVANCE", ' ');
  putMoney(*this, "ORIGINAL_AMT", 0.0);
}
void CostRecObj::setDescription(const std::string& t) { fldRef("DESCRIPTION").setFromStr(t.c_str()); }
std::string CostRecObj::getDescription() { return fldRef("DESCRIPTION").cvtToStr(); }

void PymtRecObj::initializeRecord() {
  TranRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  tranDefaults(*this);
  putChr(*this, "EXPENSE_ADVANCE", ' ');
  putI16(*this, "GL_RECEIPT_TYPE", -1);
  putI32(*this, "GL_CHECK_NUM", 0);
  std::memset(at(*this, "GL_REF"), 0, static_cast<size_t>(getFileDef()->getFldLen("GL_REF")));
  putI32(*this, "TR_SEQNO", 0);
}
void PymtRecObj::setDescription(const std::string& t) { fldRef("DESCRIPTION").setFromStr(t.c_str()); }
std::string PymtRecObj::getDescription() { return fldRef("DESCRIPTION").cvtToStr(); }

// ---- the transaction file base ---------------------------------------------------------

TranFileObj::TranFileObj(ClientFileObj* client, const Kind& kind) : client_(client), kind_(kind) {}

TranFileObj::~TranFileObj() {
  // A client file passed in belongs to the caller. One opened by openPrimaryFileForSync is deleted
  // here.
  if (ownsClient_) delete client_;
  client_ = nullptr;
  delete tcode_;
  delete oldRec_;
  delete recObj;
  // The pointer is a base class member, so it is cleared to keep the base destructor from finding
  // a deleted record.
  recObj = nullptr;
}

TcodeFileObj* TranFileObj::tcodeFile() {
  // Opened on first use and kept until the destructor.
  if (tcode_ == nullptr) tcode_ = new TcodeFileObj(0);
  return tcode_;
}

void TranFileObj::openPrimaryFileForSync() {
  // Does nothing when a client file is there, so it can be called before each use, as
  // positionClient does.
  if (client_ != nullptr) return;
  client_ = new ClientFileObj(0);
  ownsClient_ = true;
}

// The lock is on the client record, not on the transaction. A non-zero seqNo makes that
// transaction current first; when it can't be read, the answer is 0 with LOCK_GONE and no lock is
// tried.
int TranFileObj::lockRecord(int flags, int* result, int32_t seqNo) {
  if (seqNo != 0 && readSeqNo(seqNo) != 1) {
    if (result != nullptr) *result = LOCK_GONE;
    return 0;
  }
  return dependent_lockRecord(client_, flags, result);
}

void TranFileObj::unlockRecord(int arg) { dependent_unlockRecord(client_, arg); }

int TranFileObj::isRecordLocked(int mode) { return dependent_isRecordLocked(client_, mode, 0); }

int TranFileObj::stepByClient(int mode) {
  // Steps through the transactions of the client that is current in client_, so that file must be
  // positioned beforehand. Without a client the answer is 0.
  if (client_ == nullptr || client_->recObj == nullptr) return 0;
  changeSet(0);
  keyObj.reset();
  keyObj.addBuffer(at(*client_->recObj, "CLIENT_ID"));
  return stepSet(mode);
}

int TranFileObj::addRecord() {
  VR_TRACE("TranFileObj::addRecord");
  // Fills user, creation date and time just where they are missing, so values brought along by the
  // record survive.
  CtRecObj& r = *recObj;
  if (blank(text(r, "USER_ID"))) putText(r, "USER_ID", appState().currentUserId);
  if (i32(r, "CREATE_DATE") == 0) putI32(r, "CREATE_DATE", today());
  if (i32(r, "CREATE_TIME") < 0) putI32(r, "CREATE_TIME", msSinceMidnight());
  // The qualified call is needed: addRecordPF of this class calls addRecord itself, and an
  // unqualified call would recurse.
  const int added = SyncFileObj::addRecordPF();
  if (added != 1) fileError(1340, 0, "Duplicate Key");
  return added == 1 ? 1 : 0;
}

// Reads the client record again, because the lock was taken without a reread and another station
// may have moved the counter. Call it with the lock held, or two adds could get the same number. A
// counter of 41 gives 42, which addRecordPF stores later.
int32_t TranFileObj::newRefNumber() {
  client_->readRecord();
  return i32(*client_->recObj, kind_.counterField) + 1;
}

int TranFileObj::addRecordPF() {
  // Runs lock, number, add, counter, verification, unlock in this order, so that the number stays
  // unique and the counter matches what is stored. lockRefused_ tells addChecked whether a 0 came
  // from the missing lock or from the add.
  VR_TRACE("TranFileObj::addRecordPF");
  lockRefused_ = false;
  if (client_ == nullptr || recObj == nullptr) {
    lockRefused_ = true;
    return 0;
  }
  // The reread is left out here because newRefNumber reads the client record itself.
  if (lockRecord(LOCKF_DEP_NO_REREAD, nullptr, 0) != 1) {
    lockRefused_ = true;
    return 0;
  }
  const int32_t n = newRefNumber();
  putI32(*recObj, "REF_NUM", n);
  // A refused add (reported by addRecord) takes no number and leaves no
  // verification record: the counter only moves for a transaction that is
  // there.
  if (TranFileObj::addRecord() != 1) {
    // The client must be unlocked on this path too, or it would stay locked after a failed add.
    unlockRecord(0);
    return 0;
  }
  putI32(*client_->recObj, kind_.counterField, n);
  // Calls the plain file update and so bypasses the client file's own override for a mere counter
  // change.
  client_->CtFileObj::updateRecord();
  verify('A', *tranRec());
  unlockRecord(0);
  return 1;
}

int TranFileObj::addChecked() {
  const int r = addRecordPF();
  // Reports the refused lock alone, since addRecord has already shown its own message for a failed
  // add.
  if (r == 0 && lockRefused_) fileError(1340, 0, "Unable to lock Client Record");
  return r;
}

bool TranFileObj::finStmtChange(TranRecObj& old, TranRecObj& now) {
  // These three values decide whether a change to a billed transaction marks the client. A new
  // amount of 120 for 100 does, a new description does not.
  return i16(old, "BILL_CODE") != i16(now, "BILL_CODE") || std::fabs(old.amount() - now.amount()) >= amountEpsilon ||
         i16(old, "SALES_TAX") != i16(now, "SALES_TAX");
}

int TranFileObj::updateRecord(CtRecObj* rec) {
  // Compares the edited buffer with the stored record before writing. Refusals come first, then
  // the client's mark, the rewrite, and the verification records for both versions.
  VR_TRACE("TranFileObj::updateRecord");
  (void)rec;
  if (recObj == nullptr || oldRec_ == nullptr) return 0;
  // The stored copy decides the billed rules; without it nothing is written.
  if (readSeqNo(recObj->seqNo(), oldRec_) != 1) {
    setErrorSourceFile("XBTRAN");
    errorHandlerBase(2005, 1, "", true);
    return 0;
  }
  // Tested before the billed rules below, so a catch-up ends with 1 and without an error message.
  if (isBilledHold(oldRec_->hold()) && catchUp != 0) {
    // A catch-up replaying a change made on the other side never reaches
    // a billed transaction: the billed record stays as it is (the other
    // side's copy takes its values), so the buffer goes back to it.
    readSeqNo(recObj->seqNo());
    return 1;
  }
  if (isBilledHold(oldRec_->hold())) {
    // A billed transaction may be edited, but its hold code must remain a billed one.
    if (!isBilledHold(tranRec()->hold())) {
      setErrorSourceFile("XBTRAN");
      errorHandlerBase(2005, 2, "", true);
      return 0;
    }
    if (finStmtChange(*oldRec_, *tranRec()) && client_ != nullptr && client_->recObj != nullptr) {
      *at(*client_->recObj, "_FIN_STMT_CHANGED") = 1;
      client_->CtFileObj::updateRecord();
    }
  }
  // Placed after the refusals, so that a rejected change does not touch anything the hook handles,
  // such as a cost's QuickBooks link.
  beforeRewrite();
  const int r = SyncFileObj::updateRecord(nullptr);
  // Verification records are written just for a change that reached the file.
  if (r != 1) return r;
  verify('C', *tranRec());
  // The new values go in as 'C' and the stored ones as 'O', so the pair shows what changed.
  verify('O', *oldRec_);
  return r;
}

int TranFileObj::deleteRecord() {
  VR_TRACE("TranFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  // alwaysValid lifts the ban on deleting billed transactions.
  if (isBilledHold(tranRec()->hold()) && alwaysValid == 0) {
    setErrorSourceFile("XBTRAN");
    errorHandlerBase(2005, 3, "", true);
    return 0;
  }
  // Verification and dependents come before the deletion, because both still need the values of
  // the current record.
  verify('D', *tranRec());
  deleteDependents();
  return SyncFileObj::deleteRecord();
}

void TranFileObj::verify(char mode, TranRecObj& rec) {
  // Both the object's own switch and the setting for this kind of transaction must be on. The
  // verification file is opened for this one record and closed again.
  if (verification == 0 || !verificationSetting()) return;
  VerFileObj* v = newVerFile();
  v->addRecord(mode, rec, client_);
  delete v;
}

int TranFileObj::delBadData(int kind, std::FILE* log) {
  if (recObj == nullptr) return 0;
  // The length is bounded, because a damaged record may hold an id without a terminator.
  const std::string id(reinterpret_cast<const char*>(at(*recObj, "CLIENT_ID")),
                       strnlen(reinterpret_cast<const char*>(at(*recObj, "CLIENT_ID")), ClientIdObject::kIdLen));
  switch (kind) {
    case 1: return 1;
    case 2: return xbClientIdIsBad(id) ? 1 : 0;
    case 3:
      if (log != nullptr) std::fputs(xbBadDataLine(kind_.badLine, id).c_str(), log);
      return 0;
    default: return 0;
  }
}

// ---- fees and costs ---------------------------------------------------------------------

int MirroredTranFileObj::isValidRecord() {
  // Answers 2 for a type 4 record with an amount. This comes before the access shortcuts, so full
  // access or alwaysValid does not skip it. Otherwise the result is 1 or that of the timekeeper
  // check.
  if (i16(*recObj, "TCODE_TYPE") == 4 && std::fabs(dbl(*recObj, "AMOUNT")) >= amountEpsilon) return 2;
  if (appState().allRecordAccess != 0 || alwaysValid != 0) return 1;
  return timekeeperAccess(i16(*recObj, "TIMEKEEPER"));
}

int MirroredTranFileObj::searchMirrorFile(int index, const char* key) {
  // Uses the given key, or the stored link when there is none. Values below 2 name no partner: 1
  // is what afterAddUpdate stores when it gets no partner record.
  const int32_t n = key != nullptr ? static_cast<int32_t>(std::atol(key)) : i32(*recObj, "MIRROR_SEQ_NO");
  if (n < 2) return 0;
  SyncFileObj* m = mirrorFile(index);
  if (m == nullptr) return 0;
  return m->readSeqNo(n) == 1 ? 1 : 0;
}

int MirroredTranFileObj::spcSrchMirrorFile(int index, const char* key) {
  // Looks for an archived partner record that points to the given number. The search accepts the
  // next greater key, so the record found must be checked: for key "57" it may land on 58. The key
  // is compared as text and must look just as the field prints it.
  SyncFileObj* m = mirrorFile(index);
  if (m == nullptr || key == nullptr || m->recObj == nullptr) return 0;
  m->setIndex(2);
  m->keyObj.reset();
  m->keyObj + static_cast<char>(1);
  m->keyObj + static_cast<int32_t>(std::atol(key));
  if (m->searchRecord(SRCH_GE) != 1) return 0;
  return fieldText(*m->recObj, "Archived") == "Y" && fieldText(*m->recObj, "Mirror_Seq_No") == key ? 1 : 0;
}

// The caller takes over the returned object, or gets null when the archive file did not open.
CtFileObj* MirroredTranFileObj::openArchFileForSync() {
  auto* arch = new ArchFileObj(nullptr, 0);
  if (!arch->opened()) {
    delete arch;
    return nullptr;
  }
  return arch;
}

void MirroredTranFileObj::moveMirrorFlds(CtRecObj* dest, CtRecObj* source) {
  VR_TRACE("MirroredTranFileObj::moveMirrorFlds");
  if (dest == nullptr || source == nullptr) return;
  // Applies to stored records; a new one without a sequence number has no billed state to protect.
  if (dest == recObj && recObj->seqNo() > 0) {
    const bool mine = isBilledHold(chr(*recObj, "HOLD"));
    const std::string other = fieldText(*source, "Hold");
    // 's' or 'U' in the partner's hold field counts as billed there.
    const bool theirs = other.find_first_of("sU") != std::string::npos;
    // When the two sides disagree on being billed, the direction is reversed and billing's values
    // go to the partner.
    if (mine != theirs) std::swap(dest, source);
  }
  SyncFileObj::moveMirrorFlds(dest, source);
  TranRecObj& mine = *tranRec();
  // After a possible swap, dest tells which way the values went. Trailing white space is cut and
  // the trimmed text stored on both sides, so the copies match. The repair by setInvalidFields is
  // needed just for values that come in from the partner.
  if (dest == recObj) {
    const std::string d = trimRight(fieldText(*source, "Description"));
    mine.setDescription(d);
    setFieldText(*source, "Description", d);
    setInvalidFields(source);
  } else {
    const std::string d = trimRight(mine.getDescription());
    setFieldText(*dest, "Description", d);
    mine.setDescription(d);
  }
}

int MirroredTranFileObj::positionClient(const std::string& clientId) {
  // Makes the given client current, opening a client file if needed. When it is current already,
  // apart from upper and lower case, the search is saved and its record buffer stays as it is.
  openPrimaryFileForSync();
  ClientRecObj* c = client_->clientRec();
  if (c == nullptr) return 0;
  const std::string current = text(*c, "CLIENT_ID");
  if (current.empty() || strcasecmp(current.c_str(), clientId.c_str()) != 0)
    return client_->searchClient(clientId.c_str()) == 1 ? 1 : 0;
  return 1;
}

int MirroredTranFileObj::newRecord(CtRecObj* source) {
  VR_TRACE("MirroredTranFileObj::newRecord");
  if (source == nullptr) return 0;
  // Brings the partner's client id into stored form first, since positionClient compares and
  // searches with that.
  ClientIdObject id;
  id.isValidClntStr(fieldText(*source, "Client_ID").c_str(), ClientIdObject::kStore);
  char stored[ClientIdObject::kIdLen] = {};
  id.copyId(stored);
  if (positionClient(stored) != 1) return 0;
  SyncFileObj::newRecord(source);
  // Must follow the base call, so that the source code and the link to the partner are the last
  // values put in these fields.
  putChr(*recObj, "SOURCE", 'P');
  putI32(*recObj, "MIRROR_SEQ_NO", source->seqNo());
  return 1;
}

void MirroredTranFileObj::afterAddUpdate(CtRecObj* rec) {
  putI32(*recObj, "MIRROR_SEQ_NO", rec != nullptr ? rec->seqNo() : 1);
  // Writes the link with the plain file update. Going through this class's updateRecord would
  // apply the billed rules, write verification records and start mirroring again.
  CtFileObj::updateRecord();
}

int MirroredTranFileObj::getSyncKey(CtRecObj* rec, void* keyOut) {
  CtRecObj* r = rec != nullptr ? rec : recObj;
  // Writes 4 bytes, so keyOut must have room for them.
  storeI32(static_cast<uint8_t*>(keyOut), i32(*r, "MIRROR_SEQ_NO"));
  return 1;
}

// The decimal text that searchMirrorFile turns back into a number: a link of 57 becomes "57".
std::string MirroredTranFileObj::mirSrchKey() { return std::to_string(i32(*recObj, "MIRROR_SEQ_NO")); }

std::string MirroredTranFileObj::mainKeyDesc() {
  ClientIdObject id;
  char stored[ClientIdObject::kIdLen] = {};
  // Copies one byte less than the buffer, so the zero at its end remains as terminator.
  std::memcpy(stored, at(*recObj, "CLIENT_ID"), ClientIdObject::kIdLen - 1);
  id.bindId(stored);
  char line[128];
  std::snprintf(line, sizeof line, "Client ID: %s  %s Reference %d", id.getEditStr().c_str(), descWord_,
                i32(*recObj, "REF_NUM"));
  return line;
}

FeeFileObj::FeeFileObj(ClientFileObj* client, int openFlags)
    : MirroredTranFileObj(client, {"FEE_REFERENCE_NUM", "Fee File"}, "VLFEE", "Fee") {
  VR_TRACE("FeeFileObj::FeeFileObj");
  fileDef = &feeFileDef();
  // The mirror is active when products 1 and 2 are both installed.
  setupSync("VLFEE", "Fee File", productInstalled(1) && productInstalled(2));
  opened_ = openFile(kFeeFileName, openFlags | CTF_VARLEN);
  // With CTF_QUIET a failed open leaves recObj null, so such a caller must test it before use.
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new FeeRecObj(fileDef);
  // A second buffer for the stored version, which updateRecord compares with the edited one.
  oldRec_ = new FeeRecObj(fileDef);
}

FeeFileObj::~FeeFileObj() {
  delete rates_;
  delete empl_;
}

void FeeFileObj::openMirrorFile(int index) { openPartner(index, "VLFEE", 0); }

int FeeFileObj::syncFilter() {
  const int16_t type = i16(*recObj, "TCODE_TYPE");
  // Types 4 and 6 stay in billing. These are the types whose hours and rate setInvalidFields
  // clears.
  return type == 4 || type == 6 ? 0 : 1;
}

bool FeeFileObj::verificationSetting() const { return axSettings().feeVerification != 0; }
VerFileObj* FeeFileObj::newVerFile() { return new FeeVerFileObj(client_, 0); }

CostFileObj::CostFileObj(ClientFileObj* client, int openFlags)
    : MirroredTranFileObj(client, {"COST_REFERENCE_NUM", "Cost File"}, "VLCOST", "Cost") {
  VR_TRACE("CostFileObj::CostFileObj");
  fileDef = &costFileDef();
  setupSync("VLCOST", "Cost File", productInstalled(1) && productInstalled(2));
  opened_ = openFile(kCostFileName, openFlags | CTF_VARLEN);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new CostRecObj(fileDef);
  oldRec_ = new CostRecObj(fileDef);
}

CostFileObj::~CostFileObj() { delete rates_; }

void CostFileObj::openMirrorFile(int index) { openPartner(index, "VLCOST", 0); }

// Just type 4 is held back for costs; type 6 passes, unlike with fees.
int CostFileObj::syncFilter() { return i16(*recObj, "TCODE_TYPE") == 4 ? 0 : 1; }

int CostFileObj::newRecord(CtRecObj* source) {
  VR_TRACE("CostFileObj::newRecord");
  if (source == nullptr) return 0;
  ClientIdObject id;
  id.isValidClntStr(fieldText(*source, "Client_ID").c_str(), ClientIdObject::kStore);
  char stored[ClientIdObject::kIdLen] = {};
  id.copyId(stored);
  if (positionClient(stored) != 1) return 0;
  SyncFileObj::newRecord(source);
  putChr(*recObj, "SOURCE", 'P');
  // Repeats the steps of the base version and adds this repair, so that a cost whose client or
  // code data cannot be completed is given up before it is linked to the partner.
  if (setInvalidFields(source) == 0) return 0;
  putI32(*recObj, "MIRROR_SEQ_NO", source->seqNo());
  return 1;
}

bool CostFileObj::verificationSetting() const { return axSettings().costVerification != 0; }
VerFileObj* CostFileObj::newVerFile() { return new CostVerFileObj(client_, 0); }

void CostFileObj::beforeRewrite() {
  if (axSettings().qbIntegration != 0) qbBreakLink();
}

void CostFileObj::deleteDependents() {
  VR_TRACE("CostFileObj::deleteDependents");
  // Costs with source 'A' or 'a' have link records, and those exist just with product 6. Others
  // end here without opening that file.
  if (!productInstalled(6) || std::toupper(static_cast<unsigned char>(chr(*recObj, "SOURCE"))) != 'A') return;
  APCostFileObj links(client_, 0);
  if (links.recObj == nullptr) return;
  links.changeSet(0);
  links.setIndex(3);
  links.keyObj.reset();
  // The key is 'C' and the cost's sequence number, so the loop meets the links of this cost alone.
  links.keyObj + 'C';
  links.keyObj + recObj->seqNo();
  links.clearRecord();
  while (links.stepSet(CT_NEXT) == 1) {
    // Ends at the first link that cannot be deleted, so a failure does not turn into an endless
    // loop.
    if (links.deleteRecord() != 1) break;
  }
}

PymtFileObj::PymtFileObj(ClientFileObj* client, int openFlags)
    : TranFileObj(client, {"PYMT_REFERENCE_NUM", "Payment File"}) {
  VR_TRACE("PymtFileObj::PymtFileObj");
  fileDef = &pymtFileDef();
  opened_ = openFile(kPymtFileName, openFlags | CTF_VARLEN);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new PymtRecObj(fileDef);
  oldRec_ = new PymtRecObj(fileDef);
}

PymtFileObj::~PymtFileObj() = default;

bool PymtFileObj::verificationSetting() const { return axSettings().pymtVerification != 0; }
VerFileObj* PymtFileObj::newVerFile() { return new PymtVerFileObj(client_, 0); }

bool PymtFileObj::finStmtChange(TranRecObj& old, TranRecObj& now) {
  // Compares the amount alone, because the payment layout has no BILL_CODE or SALES_TAX field for
  // the base version to read.
  return std::fabs(old.amount() - now.amount()) >= amountEpsilon;
}

void PymtFileObj::deleteDependents() {
  VR_TRACE("PymtFileObj::deleteDependents");
  // Removes the payment's allocations from both allocation files, unless the switch is off.
  if (allocations == 0) return;
  auto sweep = [this](XBDepFileObj& f) {
    if (f.recObj == nullptr) return;
    // The index in use is remembered and selected again after the loop.
    const int previous = f.setIndex(1);
    f.keyObj.reset();
    // The key is built from the client id, the value 1 and the reference number, so the payment
    // must still be the current record, as deleteRecord arranges.
    f.keyObj.addBuffer(at(*recObj, "CLIENT_ID"));
    f.keyObj + static_cast<char>(1);
    f.keyObj + i32(*recObj, "REF_NUM");
    f.changeSet(0);
    f.clearRecord();
    while (f.stepSet(CT_NEXT) == 1) {
      if (f.deleteRecord() != 1) break;
    }
    f.setIndex(previous);
  };
  LedgerAllocFileObj alloc(static_cast<CtFileObj*>(this), 0);
  sweep(alloc);
  StmtDetailAllocFileObj detail(static_cast<CtFileObj*>(this), 0);
  sweep(detail);
}

}  // namespace vr
