/*
 * Holds the field and record checks, the defaults of new records and the file objects for billing
 * rows that belong to a client or to one of its ledger entries. A file object is built from a
 * descriptor and an owner, and the owner's current record supplies the key for stepping through
 * the rows below it, so the owner must be positioned first. Locks go through the guarding client
 * where the descriptor asks for it. Adding a ledger entry takes its number from a counter in the
 * client record and then rebuilds the entry's trust rows; deleting one removes its trust rows
 * first. Rate searches first settle whose rates apply, the client's own or those of a client it
 * shares with.
 */
#include "billing/xbdep.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "billing/xbclient.h"
#include "billing/xbfld.h"
#include "billing/xbnote.h"
#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrmoney.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrcttrans.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {

// A field check's failure: the reason and the data layer's text for it
// (the short form when an edit field asks).
int fieldFails(int reason, std::string* message, int* result, BaseFldObj* fld) {
  // Either output may be null. The result is 0, the value for a failed check, so that a
  // validateFld can end with a call to this.
  if (result != nullptr) *result = reason;
  if (message != nullptr) *message = fldValMsg(reason, fld != nullptr ? 14 : -1, nullptr, nullptr);
  return 0;
}

// The name in the field's definition wins over the name argument, so a check also works with a
// null name as long as fld has a definition. Case is ignored, and no name at all matches nothing.
bool isField(const char* name, BaseFldObj* fld, const char* want) {
  const char* n = name;
  if (fld != nullptr && fld->getFldDef() != nullptr) n = fld->getFldDef()->name.c_str();
  return n != nullptr && strcasecmp(n, want) == 0;
}

// Null, or text that does not start with a number, gives 0. The checks that use it refuse 0: it
// lies outside the RECORD_TYPE ranges and applyToOk turns it down.
long number(const char* value) { return value != nullptr ? std::strtol(value, nullptr, 10) : 0; }

// -1 is the one value below 1 that is accepted, so 0, and with it an empty field, fails.
bool applyToOk(long n) { return n >= 1 || n == -1; }
// Looks at the first character only, in upper case; an empty value fails because its first
// character is the terminator.
bool allocTypeOk(const char* v) { return v != nullptr && (v[0] == 'C' || v[0] == 'P' || v[0] == 'W'); }

// Record field slots, per layout.
XBFld lgClientId("CLIENT_ID"), lgRefNum("REFERENCE_NUMBER"), lgRecordType("RECORD_TYPE"),
    lgStatementType("STATEMENT_TYPE"), lgPaymentType("PAYMENT_TYPE");
XBFld laMainRef("MAIN_REF_NUM"), laAmount("AMOUNT"), laDate("DATE"), laWip("WIP_SW"), laAllocType("ALLOC_TYPE");
XBFld saWip("WIP_SW"), saAllocType("ALLOC_TYPE"), saDesignator("DESIGNATOR"), saSourceTkpr("SOURCE_TKPR"),
    saRecordType("RECORD_TYPE"), saNetPaid("NET_PAID"), saAmount("AMOUNT");
XBFld rkTkDesignator("TK_DESIGNATOR"), rkFirmRule("FIRM_RULE_SW"), rkShared("SHARED_CLIENT_ID"),
    rkTimekeeper("TIMEKEEPER"), rkPerc("ALLOCATION_PERC"), rkEffective("EFFECTIVE_DATE"), rkEnd("END_RULE_DATE"),
    rkBegAmt("BEG_ALLOCATION_AMT"), rkEndAmt("END_ALLOCATION_AMT");
XBFld cliLedgRef("LEDG_REFERENCE_NUM");

}  // namespace

// ---- records ----------------------------------------------------------------------

void LedgerRecObj::initializeRecord() {
  // The base call comes first so that the three values below replace what it leaves in those
  // fields. Without a buffer there is nothing to write to.
  VR_TRACE("LedgerRecObj::initializeRecord");
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  lgRecordType.putChar(*this, 'S');
  lgStatementType.putChar(*this, ' ');
  lgPaymentType.putChar(*this, ' ');
}

char LedgerRecObj::statementType() { return lgStatementType.getChar(*this); }
int32_t LedgerRecObj::referenceNumber() { return lgRefNum.getI32(*this); }

void LedgerAllocRecObj::setMainRefNum(int32_t n) { laMainRef.putI32(*this, n); }
void LedgerAllocRecObj::setAmount(double amount) { laAmount.putMoney(*this, amount); }
void LedgerAllocRecObj::setDate(const DateObject& date) { laDate.putI32(*this, date.value()); }

// The base check runs first and a result other than 1 is passed on unchanged, so the rules here
// can only narrow what it accepts. Reason 7 is used for a wrong letter and 5 for a number out of
// range.
int LedgerAllocRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                                   BaseFldObj* fld) {
  const int r = CtRecObj::validateFld(name, value, message, result, fld);
  if (r != 1) return r;
  if (isField(name, fld, "ALLOC_TYPE") && !allocTypeOk(value)) return fieldFails(7, message, result, fld);
  if (isField(name, fld, "RECORD_TYPE")) {
    const long n = number(value);
    // Accepts 1, 1003, 1013 and 1023 to 1026. A value such as 1000, which the statement detail
    // allocation takes, fails here.
    if (!(n == 1 || n == 1003 || n == 1013 || (n >= 1023 && n <= 1026))) return fieldFails(5, message, result, fld);
  }
  if (isField(name, fld, "APPLYTO_SEQNO") && !applyToOk(number(value))) return fieldFails(5, message, result, fld);
  return r;
}

// Checks what single fields cannot show: a record with WIP_SW set must have allocation type 'P'.
int LedgerAllocRecObj::validateRec(ErrListObj& errors) {
  const int r = CtRecObj::validateRec(errors);
  if (laWip.getBool(*this) && laAllocType.getChar(*this) != 'P') errors.add("ALLOC_TYPE", "Alloc type is not a pymt.");
  // The count covers the whole list, so errors added by the base check also turn the result into
  // 0.
  return errors.getCount() > 0 ? 0 : r;
}

int StmtDetailAllocRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                                       BaseFldObj* fld) {
  const int r = CtRecObj::validateFld(name, value, message, result, fld);
  if (r != 1) return r;
  if (isField(name, fld, "ALLOC_TYPE") && !allocTypeOk(value)) return fieldFails(7, message, result, fld);
  if (isField(name, fld, "RECORD_TYPE")) {
    const long n = number(value);
    // 1 to 999 are timekeepers and 1000 is the firm, as validateRec below requires; 1001 and 1002
    // fall into the gap between the ranges and fail.
    if (!((n >= 1 && n <= 1000) || (n >= 1003 && n <= 1022))) return fieldFails(5, message, result, fld);
  }
  if (isField(name, fld, "APPLYTO_SEQNO") && !applyToOk(number(value))) return fieldFails(5, message, result, fld);
  // Null is tested first because strpbrk needs a real string. An empty value holds none of the
  // letters and fails too.
  if (isField(name, fld, "DESIGNATOR") && (value == nullptr || std::strpbrk(value, "PSOWF") == nullptr))
    return fieldFails(7, message, result, fld);
  return r;
}

// Knows two shapes of row. A 'W' row may carry an amount but no source timekeeper; a row with
// another designator must be a payment with a zero amount and names its timekeeper or the firm in
// RECORD_TYPE. Errors are collected instead of stopping at the first, so that the caller gets them
// together.
int StmtDetailAllocRecObj::validateRec(ErrListObj& errors) {
  const int r = CtRecObj::validateRec(errors);
  const bool payment = saAllocType.getChar(*this) == 'P';
  if (saWip.getBool(*this) && !payment) errors.add("ALLOC_TYPE", "Alloc type is not a pymt.");
  const char designator = saDesignator.getChar(*this);
  const int16_t recordType = saRecordType.getI16(*this);
  const double amount = saAmount.getDbl(*this);
  const double netPaid = saNetPaid.getDbl(*this);
  if (designator == 'W') {
    if (saSourceTkpr.getI16(*this) != 0) errors.add("SOURCE_TKPR", "Timekeeper is not zero");
    // A 'W' payment with a record type of 1000 or more must have net paid equal to its amount;
    // below 1000 the two are not compared. The difference is held against amountEpsilon because
    // doubles for the same sum can differ in their last bits.
    if (payment && recordType >= 1000 && std::fabs(netPaid - amount) >= amountEpsilon)
      errors.add("NET_PAID", "Not equal to 'AMOUNT'.");
    // A row that is not a payment may not show anything as paid.
    if (!payment && std::fabs(netPaid) >= amountEpsilon) errors.add("NET_PAID", "Amount is not zero.");
  } else {
    // The firm's number and the timekeepers' numbers may not be mixed: 'F' with record type 12
    // fails, and so does 'P' with 1000.
    if (designator == 'F') {
      if (recordType != 1000) errors.add("RECORD_TYPE", "Must be Firm.");
    } else if (recordType < 1 || recordType > 999) {
      errors.add("RECORD_TYPE", "Must be a Timekeeper.");
    }
    if (std::fabs(amount) >= amountEpsilon) errors.add("AMOUNT", "Amount is not zero.");
    if (!payment) errors.add("ALLOC_TYPE", "Alloc type is not a pymt.");
  }
  return errors.getCount() > 0 ? 0 : r;
}

int StmtDetailRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                                  BaseFldObj* fld) {
  const int r = CtRecObj::validateFld(name, value, message, result, fld);
  if (r != 1) return r;
  if (isField(name, fld, "RECORD_TYPE")) {
    const long n = number(value);
    // Unlike the allocation rows, a detail row cannot belong to the firm: 999 passes and 1000
    // fails.
    if (!((n >= 1 && n <= 999) || (n >= 1003 && n <= 1022))) return fieldFails(5, message, result, fld);
  }
  return r;
}

void RateRecObj::initializeRecord() {
  CtRecObj::initializeRecord();  // empty ids, switch off, rate 0
}

void RATkRuleRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  // 'P' is one of the letters validateFld accepts, so a new rule starts with a valid designator.
  if (buffer() != nullptr) rkTkDesignator.putChar(*this, 'P');
}

int RATkRuleRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                                BaseFldObj* fld) {
  const int r = CtRecObj::validateFld(name, value, message, result, fld);
  if (r != 1) return r;
  if (isField(name, fld, "TK_DESIGNATOR") && (value == nullptr || std::strpbrk(value, "PSO") == nullptr))
    return fieldFails(7, message, result, fld);
  return r;
}

// A rule is one of two kinds. With a SHARED_CLIENT_ID it only points to another client, and the
// fields checked below must be empty; without one it must carry a percentage and an allocation
// timekeeper of its own. A firm rule and a shared rule exclude each other, and both need
// timekeeper 0.
int RATkRuleRecObj::validateRec(ErrListObj& errors) {
  const int r = CtRecObj::validateRec(errors);
  const bool shared = !rkShared.getStr(*this).empty();
  const bool firm = rkFirmRule.getBool(*this);
  const int16_t perc = rkPerc.getI16(*this);
  const int32_t effective = rkEffective.getI32(*this);
  const int32_t end = rkEnd.getI32(*this);
  const double beg = rkBegAmt.getDbl(*this);
  const double endAmt = rkEndAmt.getDbl(*this);
  // ALLOCATION_TK is read as text through its field object, since only blank or not blank matters
  // here. A missing field or null text counts as blank.
  BaseFldObj* tk = fldPtr("ALLOCATION_TK");
  const char* tkText = tk != nullptr ? tk->cvtToStr() : nullptr;
  const bool tkEmpty = tkText == nullptr || tkText[0] == '\0';
  if ((firm || shared) && rkTimekeeper.getI16(*this) != 0) errors.add("TIMEKEEPER", "Timekeeper is not zero.");
  if (shared) {
    if (firm) errors.add("FIRM_RULE_SW", "Firm Rule is not false.");
    if (perc != 0) errors.add("ALLOCATION_PERC", "Percentage is not zero.");
    if (effective >= 1) errors.add("EFFECTIVE_DATE", "Date is not blank.");
    if (end >= 1) errors.add("END_RULE_DATE", "Date is not blank.");
    if (std::fabs(beg) >= amountEpsilon) errors.add("BEG_ALLOCATION_AMT", "Amount is not zero.");
    if (std::fabs(endAmt) >= amountEpsilon) errors.add("END_ALLOCATION_AMT", "Amount is not zero.");
    if (!tkEmpty) errors.add("ALLOCATION_TK", "Should be blank.");
  } else {
    // Both ends belong to the range: 1 and 10000 pass, 0 and 10001 fail.
    if (perc < 1 || perc > 10000) errors.add("ALLOCATION_PERC", "Invalid Percentage.");
    // An end date below 1 is a blank one, so a rule without an end passes. An end on the effective
    // date itself is accepted.
    if (end >= 1 && end < effective) errors.add("END_RULE_DATE", "Invalid Date.");
    // An end amount of zero leaves the range open at the top. Otherwise the end must lie above the
    // start: 500 to 500 has a difference of 0 and fails, while 500 to 0 passes as open.
    if (std::fabs(endAmt) >= amountEpsilon && endAmt - beg < amountEpsilon)
      errors.add("END_ALLOCATION_AMT", "Invalid Amount.");
    if (tkEmpty) errors.add("ALLOCATION_TK", "Should not be blank.");
  }
  return errors.getCount() > 0 ? 0 : r;
}

void ClntCustRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  static XBFld type("FLD_TYPE");
  if (buffer() != nullptr) type.putI32(*this, FT_ALPHA);
}

void SplitRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  static XBFld sw("MAIN_RECORD_SW");
  if (buffer() != nullptr) sw.putChar(*this, 'M');
}

// A new tracking record gets the lowest client id instead of an empty one.
// StmtTrackFileObj::openDummyRecord depends on this when it adds its dummy record to an empty
// file.
void StmtTrackRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  static XBFld id("CLIENT_ID");
  if (buffer() == nullptr) return;
  ClientIdObject min;
  min.setToMin();
  min.copyId(reinterpret_cast<char*>(id.at(*this)));
}

// ---- the dependent file base --------------------------------------------------------------

XBDepFileObj::XBDepFileObj(const FileDesc& desc, CtFileObj* owner, Owner kind, int openFlags)
    : desc_(desc), badId_(desc.clientField), owner_(owner), ownerKind_(owner != nullptr ? kind : Owner::None) {
  // The layout is set before the file is opened. The record object is not made here: the derived
  // constructors do that with makeRecord, each with its own record type. A null owner has already
  // turned the owner kind into None, so no later cast touches it.
  fileDef = desc.def;
  opened_ = openFile(desc.file, openFlags | desc.addFlags);
}

// The record belongs to this object and the owner does not. recObj is cleared because the base
// destructors run after this one and must not see the freed pointer.
XBDepFileObj::~XBDepFileObj() {
  delete recObj;
  recObj = nullptr;
  owner_ = nullptr;
}

// The casts rely on ownerKind_ alone, so the kind given to the constructor must match the owner's
// real type. A ledger-owned file reaches the client through its ledger; for the other kinds the
// result is null.
ClientFileObj* XBDepFileObj::guardingClient() const {
  switch (ownerKind_) {
    case Owner::Client: return static_cast<ClientFileObj*>(owner_);
    case Owner::Ledger: return static_cast<LedgerFileObj*>(owner_)->clientFile();
    default: return nullptr;
  }
}

// Builds the key afresh from the client's current record on each call, so a loop over this must
// not move the client in between. Without a client or a client record it returns 0, which ends
// such a loop.
int XBDepFileObj::stepByClient(int mode) {
  ClientFileObj* client = guardingClient();
  if (client == nullptr || client->recObj == nullptr) return 0;
  changeSet(0);
  keyObj.reset();
  keyObj.addBuffer(client->recObj->buffer() + client->fileDef->getFldOffset("CLIENT_ID"));
  return stepSet(mode);
}

// Works for ledger-owned files only. The key is the ledger entry's client id and reference number,
// so the ledger must stand on the wanted entry.
int XBDepFileObj::stepByLedger(int mode) {
  if (ownerKind_ != Owner::Ledger) return 0;
  LedgerFileObj* ledger = static_cast<LedgerFileObj*>(owner_);
  if (ledger->recObj == nullptr) return 0;
  changeSet(0);
  keyObj.reset();
  keyObj.addBuffer(lgClientId.at(*ledger->recObj));
  // Where allocKey is set, the key has one more character between the id and the reference number.
  // Left out, the number would be placed where that character belongs and the search would miss
  // the rows.
  if (desc_.allocKey) keyObj + static_cast<char>(0);
  keyObj + lgRefNum.getI32(*ledger->recObj);
  return stepSet(mode);
}

// With lockViaOwner the lock is taken through the guarding client, so a nonzero seqNo has to be
// read here first to make that record current. If it cannot be read, the caller gets LOCK_GONE and
// no lock is taken.
int XBDepFileObj::lockRecord(int flags, int* result, int32_t seqNo) {
  if (!desc_.lockViaOwner) return CtFileObj::lockRecord(flags, result, seqNo);
  if (seqNo != 0 && readSeqNo(seqNo) != 1) {
    if (result != nullptr) *result = LOCK_GONE;
    return 0;
  }
  return dependent_lockRecord(guardingClient(), flags, result);
}

// Must branch on the same test as lockRecord, so that the lock given back is the one that was
// taken.
void XBDepFileObj::unlockRecord(int arg) {
  if (!desc_.lockViaOwner) {
    CtFileObj::unlockRecord(arg);
    return;
  }
  dependent_unlockRecord(guardingClient(), arg);
}

// An owner of kind Other has no guarding client, so the question goes to that owner itself.
int XBDepFileObj::isRecordLocked(int mode) {
  if (ownerKind_ == Owner::Other) return owner_->isRecordLocked(mode);
  return dependent_isRecordLocked(guardingClient(), mode, desc_.shortcut ? 1 : 0);
}

// One entry point for three questions: kind 1 asks whether the file takes part, 2 whether the
// current record has a bad client id, and 3 writes the record's line to the log. A file without a
// badLine answers 0 to them all.
int XBDepFileObj::delBadData(int kind, std::FILE* log) {
  if (desc_.badLine == nullptr || recObj == nullptr) return 0;
  switch (kind) {
    case 1: return 1;
    case 2: return xbClientIdIsBad(badId_.getStr(*recObj)) ? 1 : 0;
    case 3:
      if (log != nullptr) std::fputs(xbBadDataLine(desc_.badLine, badId_.getStr(*recObj)).c_str(), log);
      return 0;
    default: return 0;
  }
}

// Names CtFileObj's version outright, because LedgerFileObj::addRecordPF itself calls this helper
// and must not be entered again. A result other than 1 is reported and returned as 0.
int XBDepFileObj::addReported() {
  const int r = CtFileObj::addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r == 1 ? 1 : 0;
}

// ---- the ledger file ---------------------------------------------------------------------------

LedgerFileObj::LedgerFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&LedgerFileDefObjInstance(), "axledger", 0, true, false, "Client Ledger File", false, "CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  makeRecord<LedgerRecObj>(openFlags);
}

// The trust file has this ledger as its owner, so it goes while the ledger still exists. If it was
// never opened the pointer is null, which delete accepts.
LedgerFileObj::~LedgerFileObj() { delete trust_; }

ClientFileObj* LedgerFileObj::clientFile() const { return static_cast<ClientFileObj*>(owner_); }

int LedgerFileObj::stepByClient(int mode) {
  ClientFileObj* client = clientFile();
  // A counter of 0 means no reference number has been given out yet, so there are no entries to
  // look for.
  if (client == nullptr || client->recObj == nullptr || cliLedgRef.getI32(*client->recObj) == 0) return 0;
  return XBDepFileObj::stepByClient(mode);
}

// Reads the client record again so that the number follows the counter on file: a stored 7 gives
// 8. It does not store the new value, so the caller must hold the lock until it has done so. The
// client must not be null.
int32_t LedgerFileObj::newRefNumber() {
  ClientFileObj* client = clientFile();
  client->readRecord();
  return cliLedgRef.getI32(*client->recObj) + 1;
}

int LedgerFileObj::addRecordPF() {
  VR_TRACE("LedgerFileObj::addRecordPF");
  ClientFileObj* client = clientFile();
  if (client == nullptr) return 0;
  int result = 0;
  // The lock has to cover the reading of the counter, the add and the writing back; otherwise two
  // adds could read the same counter and take the same number.
  if (lockRecord(LOCKF_DEP_NO_REREAD, &result, 0) != 1) return 0;
  const int32_t n = newRefNumber();
  lgRefNum.putI32(*recObj, n);
  const int added = addReported();
  // The client's counter follows the number tried, added or not.
  cliLedgRef.putI32(*client->recObj, n);
  // With a counter of 7, a failed add of number 8 still stores 8, so the next try uses 9 and does
  // not run into the same number again.
  client->CtFileObj::updateRecord();
  if (added == 1) updateTrustInfo();
  unlockRecord(0);
  return added;
}

int LedgerFileObj::addRecordChecked() {
  const int r = addRecordPF();
  if (r == 0) fileError(1340, 0, "Unable to lock Client Record");
  return r;
}

// Opened on first use and kept until the destructor, so that a run of adds or deletes opens it
// once. The index is chosen here because the callers step through the rows without setting it.
LedgerTrustFileObj* LedgerFileObj::trustFile() {
  if (trust_ == nullptr) {
    trust_ = new LedgerTrustFileObj(this, 0);
    trust_->changeSet(0);
    trust_->setIndex(1);
  }
  return trust_;
}

// Replaces the entry's trust rows instead of comparing them: the old ones are deleted, then one is
// added for each bank with an amount. Amounts for banks 3 and 7 alone give two rows.
void LedgerFileObj::updateTrustInfo() {
  VR_TRACE("LedgerFileObj::updateTrustInfo");
  LedgerTrustFileObj* t = trustFile();
  if (t->recObj == nullptr) return;
  t->clearRecord();
  // Starts from the first row each time, because the row just handled is gone. The break on a
  // failed delete is needed: the same row would come back as the first and the loop would not end.
  while (t->stepByLedger(CT_FIRST) == 1) {
    if (t->deleteRecord() != 1) break;
  }
  static XBFld tId("CLIENT_ID"), tRef("REFERENCE_NUMBER"), tBank("BANK"), tAmount("AMOUNT");
  LedgerRecObj& l = *ledgerRec();
  // The index into trustAmount is the bank number stored in the row, so the order of the array
  // matters.
  for (int bank = 0; bank < 100; ++bank) {
    if (std::fabs(l.trustAmount[bank]) < amountEpsilon) continue;
    t->recObj->initializeRecord();
    std::memcpy(tId.at(*t->recObj), lgClientId.at(l), ClientIdObject::kIdLen);
    tRef.putI32(*t->recObj, l.referenceNumber());
    tBank.putI16(*t->recObj, static_cast<int16_t>(bank));
    tAmount.putDbl(*t->recObj, l.trustAmount[bank]);
    // A failed add is reported, and the loop goes on with the remaining banks.
    if (t->CtFileObj::addRecordPF() != 1) t->fileError(1340, 0, "Duplicate Key");
  }
}

// The dependent rows go before the entry, since their keys are taken from this ledger's current
// record. With dependents at 0 only the trust rows and the entry itself are deleted.
int LedgerFileObj::deleteRecord() {
  VR_TRACE("LedgerFileObj::deleteRecord");
  LedgerTrustFileObj* t = trustFile();
  if (t->recObj != nullptr) {
    t->clearRecord();
    while (t->stepByLedger(CT_NEXT) == 1) {
      if (t->deleteRecord() != 1) break;
    }
  }
  if (dependents != 0) {
    // Deletes the rows of the current entry from one file. The two switches say whether the pass
    // needs the always-valid setting or index 1, and the old values are put back afterwards. A
    // failed delete ends the pass.
    auto sweep = [](XBDepFileObj& f, bool allValid, bool index1) {
      if (f.recObj == nullptr) return;
      const int oldValid = allValid ? f.setAlwaysValid(1) : 0;
      const int oldIndex = index1 ? f.setIndex(1) : 0;
      f.clearRecord();
      while (f.stepByLedger(CT_NEXT) == 1) {
        if (f.deleteRecord() != 1) break;
      }
      if (allValid) f.setAlwaysValid(oldValid);
      if (index1) f.setIndex(oldIndex);
    };
    // The three files use this ledger as their owner and live only inside this block, so they are
    // gone before the entry itself is deleted.
    StmtDetailFileObj detail(this, 0);
    sweep(detail, true, false);
    LedgerAllocFileObj alloc(this, 0);
    sweep(alloc, false, true);
    StmtDetailAllocFileObj detailAlloc(this, 0);
    sweep(detailAlloc, true, true);
  }
  return CtFileObj::deleteRecord();
}

// A blank ledger record, with an empty id and reference number 0, does not yet name an entry. In
// mode 2 the question then goes to the client file itself.
int LedgerFileObj::isRecordLocked(int mode) {
  ClientFileObj* client = clientFile();
  if (client != nullptr && mode == 2 && recObj != nullptr && lgClientId.getStr(*recObj).empty() &&
      lgRefNum.getI32(*recObj) == 0)
    return client->isRecordLocked(0);
  return dependent_isRecordLocked(client, mode, 0);
}

// ---- rates ---------------------------------------------------------------------------------

namespace {
XBFld rtClientId("CLIENT_ID"), rtShared("SHARED_SWITCH"), rtSharedId("SHARED_CLIENT_ID");
XBFld crClientId("CLIENT_ID"), crShared("SHARED_SWITCH"), crSharedId("SHARED_CLIENT_ID"), crTcode("TCODE"),
    crActivity("ACTIVITY");

// The client id as stored in a key: at most 12 characters, zero-filled.
void idBytes(const char* text, char out[ClientIdObject::kIdLen]) {
  // Clearing first matters because keys are built from the whole array: "C100" fills 4 bytes and
  // leaves the other 9 zero. The copy stops one byte short of the end, so the result is also a
  // terminated string. Null leaves it all zero.
  std::memset(out, 0, ClientIdObject::kIdLen);
  if (text != nullptr) std::memcpy(out, text, strnlen(text, ClientIdObject::kIdLen - 1));
}
}  // namespace

// Searches with the client id alone to reach the client's first rate record, whose switch decides
// for the client as a whole. If "A10" is shared with "B20", target becomes "B20". Only one such
// step is taken: a switch on B20's own records is not followed. target must have room for kIdLen
// bytes.
bool XBDepFileObj::sharedRateTarget(const char* clientId, XBFld& clientFld, XBFld& sharedFld, XBFld& sharedIdFld,
                                    char* target) {
  char id[ClientIdObject::kIdLen];
  idBytes(clientId, id);
  keyObj.reset();
  keyObj.addBuffer(id);
  // SRCH_GE also succeeds on a later client's record when this one has none, so the id found must
  // be compared.
  if (searchRecord(SRCH_GE) != 1 || strcasecmp(clientFld.getStr(*recObj).c_str(), id) != 0) return false;
  if (sharedFld.getBool(*recObj)) {
    idBytes(sharedIdFld.getStr(*recObj).c_str(), target);
  } else {
    std::memcpy(target, id, ClientIdObject::kIdLen);
  }
  return true;
}

ClntRateFileObj::ClntRateFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&ClntRateFileDefObjInstance(), "axclrate", 0, true, true, "Client Rate File", false, "CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  makeRecord<ClntRateRecObj>(openFlags);
}

// For client "A10" sharing with "B20", timekeeper 5 is searched as B20 and 5. On success the rate
// record found is the current one. A client without any rate record gives 0.
int ClntRateFileObj::searchRate(const char* clientId, int16_t timekeeper) {
  VR_TRACE("ClntRateFileObj::searchRate");
  char target[ClientIdObject::kIdLen];
  if (!sharedRateTarget(clientId, rtClientId, rtShared, rtSharedId, target)) return 0;
  keyObj.reset();
  keyObj.addBuffer(target);
  keyObj + timekeeper;
  return searchRecord(SRCH_EQ) == 1 ? 1 : 0;
}

CostRateFileObj::CostRateFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&CostRateFileDefObjInstance(), "axcostrt", 0, true, true, "Cost Rate File", false, "CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  makeRecord<RateRecObj>(openFlags);
}

// The index must be set before sharedRateTarget, which searches on it too. It stays at 1
// afterwards.
int CostRateFileObj::searchRate(const char* clientId, int16_t tcode) {
  VR_TRACE("CostRateFileObj::searchRate");
  if (getIndex() != 1) setIndex(1);
  char target[ClientIdObject::kIdLen];
  if (!sharedRateTarget(clientId, crClientId, crShared, crSharedId, target)) return 0;
  keyObj.reset();
  keyObj.addBuffer(target);
  keyObj + tcode;
  if (searchRecord(SRCH_GE) != 1) return 0;
  // The search may stop at the next higher key, so both the id and the code must match before the
  // record counts as found.
  return strcasecmp(crClientId.getStr(*recObj).c_str(), target) == 0 && crTcode.getI16(*recObj) == tcode ? 1 : 0;
}

// The same search by activity, on index 2, which stays set. A null activity is searched as an
// empty one, and the comparison ignores case.
int CostRateFileObj::searchRate(const char* clientId, const char* activity) {
  VR_TRACE("CostRateFileObj::searchRate.2");
  if (getIndex() != 2) setIndex(2);
  char target[ClientIdObject::kIdLen];
  if (!sharedRateTarget(clientId, crClientId, crShared, crSharedId, target)) return 0;
  const std::string act = activity != nullptr ? activity : "";
  keyObj.reset();
  keyObj.addBuffer(target);
  keyObj + act.c_str();
  if (searchRecord(SRCH_GE) != 1) return 0;
  return strcasecmp(crClientId.getStr(*recObj).c_str(), target) == 0 &&
                 strcasecmp(crActivity.getStr(*recObj).c_str(), act.c_str()) == 0
             ? 1
             : 0;
}

RATkRuleFileObj::RATkRuleFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&RATkRuleFileDefObjInstance(), "axemplra", CTF_VARLEN, true, false, "RA Tk Rule File", false,
                    "CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  makeRecord<RATkRuleRecObj>(openFlags);
}

// ---- trust links, bill-to and the small client files ------------------------------------------------

ClientTrustFileObj::ClientTrustFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&ClientTrustFileDefObjInstance(), "axf6clnt", 0, false, false, "Client Trust File", false,
                    "CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  makeRecord<ClientTrustRecObj>(openFlags);
}

// Replaces the client's trust rows with one for each nonzero amount; the position in amounts is
// the bank number. The old rows are found through the owner's current record but the new ones are
// written under clientId, so the two must name the same client.
void ClientTrustFileObj::rewrite(const std::string& clientId, const double* amounts, int banks) {
  VR_TRACE("ClientTrustFileObj::rewrite");
  if (recObj == nullptr) return;
  changeSet(0);
  setIndex(1);
  clearRecord();
  // As in LedgerFileObj::updateTrustInfo, the first remaining row is taken each time, and a failed
  // delete must leave the loop.
  while (stepByClient(CT_FIRST) == 1) {
    if (deleteRecord() != 1) break;
  }
  static XBFld tId("CLIENT_ID"), tBank("BANK"), tAmount("AMOUNT");
  for (int bank = 0; bank < banks; ++bank) {
    if (std::fabs(amounts[bank]) < amountEpsilon) continue;
    recObj->initializeRecord();
    char id[ClientIdObject::kIdLen];
    idBytes(clientId.c_str(), id);
    std::memcpy(tId.at(*recObj), id, sizeof id);
    tBank.putI16(*recObj, static_cast<int16_t>(bank));
    tAmount.putDbl(*recObj, amounts[bank]);
    addReported();
  }
}

BilltoFileObj::BilltoFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&BilltoFileDefObjInstance(), "axbillto", 0, false, false, "Bill To File", false, "CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  makeRecord<CtRecObj>(openFlags);
}

// The index in use before is put back whether or not a record is found, so a caller's own stepping
// order is kept. An id longer than 12 characters is cut before the search.
int BilltoFileObj::searchBillto(const char* clientId) {
  char id[ClientIdObject::kIdLen];
  idBytes(clientId, id);
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj.addBuffer(id);
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found == 1 ? 1 : 0;
}

TaskBudgetFileObj::TaskBudgetFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&TaskBudgetFileDefObjInstance(), "axtbbudg", 0, false, false, nullptr, false, "CLIENT_ID"}, client,
                   Owner::Client, openFlags) {
  makeRecord<TaskBudgetRecObj>(openFlags);
}

ClntCustFileObj::ClntCustFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&ClntCustFileDefObjInstance(), "axclntct", 0, false, false, "Client Custom File", false,
                    "CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  makeRecord<ClntCustRecObj>(openFlags);
}

SplitFileObj::SplitFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&SplitFileDefObjInstance(), "axsplit", 0, true, false, "Split Fee File", false, "MAIN_CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  // This layout names the owning client in MAIN_CLIENT_ID, so delBadData tests that field here.
  makeRecord<SplitRecObj>(openFlags);
}

// ---- pre-bill tracking ----------------------------------------------------------------------------

StmtTrackFileObj::StmtTrackFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&StmtTrackFileDefObjInstance(), "axstrack", 0, false, false, nullptr, false, "CLIENT_ID"}, client,
                   Owner::Client, openFlags) {
  makeRecord<StmtTrackRecObj>(openFlags);
  if (recObj != nullptr && (openFlags & CTF_DEF_ONLY) == 0) openDummyRecord();
}

// Makes sure the file starts with a dummy record under the lowest client id and notes its sequence
// number in dummySeqNo, which isRecordLocked uses. An empty file gets the record added; otherwise
// the first record is taken as the dummy. It ends with no current record, so the caller does not
// start on the dummy.
void StmtTrackFileObj::openDummyRecord() {
  VR_TRACE("StmtTrackFileObj::openDummyRecord");
  static XBFld tId("CLIENT_ID"), tBatch("BATCH_NUMBER");
  ClientIdObject min;
  min.setToMin();
  // Cleared first because the comparison below covers the whole array, not only the text of the
  // id.
  char minId[ClientIdObject::kIdLen] = {};
  min.copyId(minId);
  if (recordCount() == 0) {
    recObj->initializeRecord();
    tBatch.putI32(*recObj, 1);
    CtTransProc tran;
    if (CtFileObj::addRecordPF() != 1) fileError(1340, 0, "Duplicate Key");
    dummySeqNo = recObj->seqNo();
  } else {
    const int previous = setIndex(0);
    clearRecord();
    // The file has records, so failing to reach the first one is an error. dummySeqNo is then left
    // as it was.
    if (stepRecord(CT_FIRST) != 1) {
      setErrorSourceFile("XBFILE");
      errorHandlerBase(2005, 0, "", true);
    } else {
      dummySeqNo = recObj->seqNo();
      // If the first record carries another id, it is set to the lowest one, under a lock. When
      // the lock is refused the id stays as it is, but the sequence number has already been noted.
      if (std::memcmp(tId.at(*recObj), minId, sizeof minId) != 0) {
        CtTransProc tran;
        int result = 0;
        if (lockRecord(0, &result, 0) == 1) {
          std::memcpy(tId.at(*recObj), minId, sizeof minId);
          updateRecord();
          unlockRecord(0);
        }
      }
    }
    setIndex(previous);
  }
  clearRecord();
}

// An empty id is turned down before a key is built. The previous index is restored on both
// outcomes, as in searchBillto.
int StmtTrackFileObj::searchClient(const char* clientId) {
  if (clientId == nullptr || clientId[0] == '\0') return 0;
  char id[ClientIdObject::kIdLen];
  idBytes(clientId, id);
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj.addBuffer(id);
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found == 1 ? 1 : 0;
}

int StmtTrackFileObj::isRecordLocked(int mode) {
  // Without a noted dummy record, mode 2 is answered as locked.
  if (mode == 2 && dummySeqNo == 0) return 1;
  // The dummy record belongs to no real client, so its own lock is asked about and not the
  // client's.
  if (mode == 1 && recObj != nullptr && hasCurrentRecord() && recObj->seqNo() == dummySeqNo)
    return CtFileObj::isRecordLocked(mode);
  if (owner_ != nullptr) return dependent_isRecordLocked(guardingClient(), mode, 0);
  return 0;
}

// ---- ledger-owned files ------------------------------------------------------------------------------

LedgerAllocFileObj::LedgerAllocFileObj(LedgerFileObj* ledger, int openFlags)
    : XBDepFileObj({&LedgerAllocFileDefObjInstance(), "axldgal", 0, false, false, "Ledger Alloc File", true,
                    "CLIENT_ID"},
                   ledger, Owner::Ledger, openFlags) {
  makeRecord<LedgerAllocRecObj>(openFlags);
}

LedgerAllocFileObj::LedgerAllocFileObj(CtFileObj* other, int openFlags)
    : XBDepFileObj({&LedgerAllocFileDefObjInstance(), "axldgal", 0, false, false, "Ledger Alloc File", true,
                    "CLIENT_ID"},
                   other, Owner::Other, openFlags) {
  // With an owner of kind Other, stepByLedger returns 0 and there is no guarding client. Callers
  // of this form must find their records by other searches.
  makeRecord<LedgerAllocRecObj>(openFlags);
}

// Unlike the ledger's version this takes no lock and gives out no number, so the caller fills in
// the key fields, MAIN_REF_NUM among them, beforehand.
int LedgerAllocFileObj::addRecordChecked() { return addReported(); }

StmtDetailAllocFileObj::StmtDetailAllocFileObj(LedgerFileObj* ledger, int openFlags)
    : XBDepFileObj({&StmtDetailAllocFileDefObjInstance(), "axstdtal", CTF_VARLEN, false, false,
                    "Stmt Detail Allocation File", true, "CLIENT_ID"},
                   ledger, Owner::Ledger, openFlags) {
  makeRecord<StmtDetailAllocRecObj>(openFlags);
}

StmtDetailAllocFileObj::StmtDetailAllocFileObj(CtFileObj* other, int openFlags)
    : XBDepFileObj({&StmtDetailAllocFileDefObjInstance(), "axstdtal", CTF_VARLEN, false, false,
                    "Stmt Detail Allocation File", true, "CLIENT_ID"},
                   other, Owner::Other, openFlags) {
  // The same limits hold as for the ledger allocation file opened with such an owner: no stepping
  // by ledger entry, and lock questions go to the owner.
  makeRecord<StmtDetailAllocRecObj>(openFlags);
}

StmtDetailFileObj::StmtDetailFileObj(LedgerFileObj* ledger, int openFlags)
    : XBDepFileObj({&StmtDetailFileDefObjInstance(), "axstmtdt", 0, false, false, "Stmt Detail File", false,
                    "CLIENT_ID"},
                   ledger, Owner::Ledger, openFlags) {
  makeRecord<StmtDetailRecObj>(openFlags);
}

LedgerTrustFileObj::LedgerTrustFileObj(LedgerFileObj* ledger, int openFlags)
    : XBDepFileObj({&LedgerTrustFileDefObjInstance(), "axf6ledg", 0, false, false, "Ledger Trust File", false,
                    "CLIENT_ID"},
                   ledger, Owner::Ledger, openFlags) {
  // LedgerFileObj keeps one of these through trustFile and fills it in updateTrustInfo.
  makeRecord<LedgerTrustRecObj>(openFlags);
}

}  // namespace vr
