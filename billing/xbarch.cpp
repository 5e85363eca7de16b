/*
 * Keeps the billing archive and carries changes of an archived fee or cost over to its
 * case-management copy. An update or a full delete settles the copy first: it starts a
 * synchronisation task, opens the partner picked by REC_TYPE, finds the copy by the archive
 * sequence number and locks it without waiting. The archive record itself is written or removed
 * last. Work that cannot be done at once is noted in the pending file. The partner files are owned
 * by the file object and only lent to the mirror slots, so a slot has to be opened before it is
 * searched and is empty again once closed.
 */
#include "billing/xbarch.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "billing/axsettings.h"
#include "billing/xbapcost.h"
#include "billing/xbclient.h"
#include "billing/xbfld.h"
#include "billing/xbnote.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

constexpr uint32_t M = FLD_MIRRORED;

XBFld arClientId("CLIENT_ID"), arRecType("REC_TYPE"), arTimekeeper("TIMEKEEPER"), arDate("DATE"),
    arStmtDate("STATEMENT_DATE"), arAmount("AMOUNT"), arDiscount("COURTESY_DISCOUNT"), arHold("HOLD"),
    arSource("SOURCE"), arRate("RATE"), arHours("HOURS"), arUnits("UNITS"), arCatCost("CATEGORY_COST_TYPE"),
    arStmtNum("STATEMENT_NUMBER"), arReceipt("GL_RECEIPT_TYPE"), arTcodeType("TCODE_TYPE");
// Slots of the accounts-payable link record, not of the archive; deleteRecord reads them from the
// link file's current record.
XBFld lkFile("AX_FILE"), lkSeq("AX_SEQNO");

// The partner's current record is the archived copy of seq.
bool isArchivedCopy(CtRecObj& r, int32_t seq) {
  // Mirror_Seq_No is kept as text, so it is compared as a number. atol turns blank text into 0,
  // which is why the Archived mark is tested as well.
  return fieldText(r, "Archived") == "Y" && std::atol(fieldText(r, "Mirror_Seq_No").c_str()) == seq;
}

}  // namespace

ArchFileDefObj& archFileDef() {
  static ArchFileDefObj d;
  return d;
}

// The order of the addIndexOver calls is part of the interface: setIndex counts from 1 in this
// order, and typeRecordCount relies on index 3 starting with REC_TYPE and TIMEKEEPER. Put a new
// index at the end, or adjust the numbers used in the code. Fields given M are the mirrored ones.
void ArchFileDefObj::addFieldsIndexes() {
  VR_TRACE("ArchFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID, 0, 0, M);
  addXBField(*this, "REC_TYPE", "Record Type", FT_CHARACTER);
  addXBField(*this, "REF_NUM", "Reference Num", FT_LONG);
  addXBField(*this, "TIMEKEEPER", "Timekeeper", FT_SHORT, 0, 0, M);
  addXBField(*this, "DATE", "Date", FT_DATE, 0, 0, M);
  addXBField(*this, "BILL_CODE", "Billing Code", FT_SHORT, 0, 0, M);
  addXBField(*this, "RATE_CODE", "Rate Code", FT_SHORT);
  addXBField(*this, "TCODE", "Tcode", FT_SHORT, 0, 0, M);
  addXBField(*this, "TCODE_TYPE", "Rate Code", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY, 0, 0, M);
  addXBField(*this, "HOLD", "Hold Print", FT_CHARACTER, 0, 0, M);
  addXBField(*this, "SALES_TAX", "Sales Tax", FT_SHORT);
  addXBField(*this, "SOURCE", "Source", FT_CHARACTER);
  addXBField(*this, "PHASE_TASK", "Phase Task", FT_ALPHA, 7, 0, M);
  addXBField(*this, "ACTIVITY", "Activity", FT_ALPHA, 7, 0, M);
  addXBField(*this, "EXPENSE_ADVANCE", "Expense Advance", FT_CHARACTER, 0, 0, M);
  addXBField(*this, "APPLYTO_STMT_NUM", "Apply To Stmt Num", FT_LONG);
  addXBField(*this, "APPLYTO_STMT_ID", "Apply To Statement Id", FT_LONG);
  addXBField(*this, "UNITS", "Units", FT_NUMBER, 0, 2);
  addXBField(*this, "RATE", "Rate", FT_NUMBER, 0, 2, M);
  addXBField(*this, "ORIGINAL_AMT", "Original Amount", FT_MONEY);
  addXBField(*this, "HOURS", "Hours", FT_NUMBER, 0, 2, M);
  addXBField(*this, "CATEGORY_COST_TYPE", "Category Cost Type", FT_SHORT);
  addXBField(*this, "STATEMENT_NUMBER", "Statement Num", FT_LONG);
  addXBField(*this, "STATEMENT_ID", "Statement Id", FT_LONG);
  addXBField(*this, "STATEMENT_DATE", "Statement Date", FT_DATE);
  addXBField(*this, "COURTESY_DISCOUNT", "Courtesy Discount", FT_MONEY);
  addXBField(*this, "COST_PYMT_SEQNO", "Cost/Pymt Seq No", FT_LONG);
  addXBField(*this, "WORKED_HOURS", "Worked Hours", FT_NUMBER, 0, 2, M);
  addXBField(*this, "QBEditSeq", "QB Edit Sequence", FT_ALPHA, 40, 0, M);
  addXBField(*this, "QBTxnID", "QB Txn ID", FT_ALPHA, 40, 0, M);
  addXBField(*this, "QBVendor", "QuickBooks Vendor", FT_ALPHA, 42, 0, M);
  addXBField(*this, "QBAcct", "QuickBooks Account", FT_ALPHA, 32, 0, M);
  addXBField(*this, "USER_ID", "User ID", FT_USER);
  addXBField(*this, "CREATE_DATE", "Creation Date", FT_DATE);
  addXBField(*this, "CREATE_TIME", "Creation Time", FT_TIME);
  addXBField(*this, "GL_CHECK_NUM", "KLD Check Number", FT_LONG);
  addXBField(*this, "GL_REF", "KLD Reference", FT_ALPHA, 13);
  addXBField(*this, "GL_RECEIPT_TYPE", "KLD Receipt Type", FT_SHORT);
  addXBField(*this, "TR_SEQNO", "FDX Seq No", FT_LONG);
  addXBField(*this, "DESCRIPTION", "Description", FT_MEMO, 5000, 0, M);
  addXBField(*this, "CC_TRANS_ID", "CC Transaction Id", FT_ALPHA, 37);
  addIndexOver(true, {"CLIENT_ID", "REC_TYPE"});
  addIndexOver(false, {"STATEMENT_ID", "Entry Order"});
  addIndexOver(false, {"REC_TYPE", "TIMEKEEPER", "DATE", "Entry Order"});
  addIndexOver(true, {"CLIENT_ID", "REC_TYPE", "PHASE_TASK"});
  addIndexOver(true, {"DATE", "REC_TYPE"});
  addIndexOver(true, {"STATEMENT_DATE", "REC_TYPE"});
  addIndexOver(true, {"REC_TYPE", "COST_PYMT_SEQNO"});
  addIndexOver(true, {"REC_TYPE", "CREATE_DATE", "CREATE_TIME"});
  addIndexOver(true, {"QBTxnId"});
}

void ArchRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  // Without a buffer there is nothing to store into, and the slots below would write through a
  // null address.
  if (buffer() == nullptr) return;
  std::memset(arClientId.at(*this), 0, ClientIdObject::kIdLen);
  arTimekeeper.putI16(*this, get1stTimekeeper());
  arDate.putI32(*this, 0);
  arStmtDate.putI32(*this, 0);
  arAmount.putDbl(*this, 0.0);
  arDiscount.putDbl(*this, 0.0);
  arHold.putChar(*this, 'P');
  arSource.putChar(*this, 'B');
  arRate.putDbl(*this, 0.0);
  arHours.putDbl(*this, 0.0);
  arUnits.putDbl(*this, 0.0);
  arCatCost.putI16(*this, 0);
  arStmtNum.putI32(*this, 0);
  arReceipt.putI16(*this, -1);
}

// Not every 'P' record counts as a payment: one with TCODE_TYPE 5 gives 0, one with TCODE_TYPE 2
// gives 1.
int ArchRecObj::isPymt() {
  const int16_t t = arTcodeType.getI16(*this);
  return arRecType.getChar(*this) == 'P' && (t == 1 || t == 2 || t == 3) ? 1 : 0;
}

ArchFileObj::ArchFileObj(ClientFileObj* client, int openFlags) : client_(client) {
  VR_TRACE("ArchFileObj::ArchFileObj");
  fileDef = &archFileDef();
  // The archive registers under the fee file's name; pending switches name and title to suit the
  // record at hand. Mirroring needs both products installed.
  setupSync("VLFEE", "Fee File", productInstalled(2) && productInstalled(1));
  opened_ = openFile(kArchFileName, openFlags | CTF_VARLEN);
  // After a failed quiet open recObj stays null, which delBadData, openMirrorFile and deleteRecord
  // test for.
  if ((openFlags & CTF_QUIET) == 0 || opened_) recObj = new ArchRecObj(fileDef);
}

ArchFileObj::~ArchFileObj() {
  // The slots only borrow the cached partners.
  for (SyncFileObj*& m : mirrorFiles) m = nullptr;
  delete costPartner_;
  delete feePartner_;
  delete recObj;
  // The base destructor still runs after this body and must not find a pointer to the deleted
  // record.
  recObj = nullptr;
  client_ = nullptr;
}

// Goes straight to CtFileObj and so passes over the synchronising base class; that is what keeps
// additions out of the mirror.
int ArchFileObj::addRecordPF() { return CtFileObj::addRecordPF(); }

int ArchFileObj::addRecord() {
  const int r = CtFileObj::addRecordPF();
  // Whatever result other than 1 comes back is reported under this text and still returned to the
  // caller.
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

// The archive has no locks of its own: a record counts as locked through its client in client_.
int ArchFileObj::isRecordLocked(int mode) { return dependent_isRecordLocked(client_, mode, 0); }

int ArchFileObj::isValidRecord() {
  if (appState().allRecordAccess != 0 || alwaysValid != 0) return 1;
  return timekeeperAccess(arTimekeeper.getI16(*recObj));
}

// One entry point for three questions, told apart by kind: 1 answers that the check is supported,
// 2 tells whether the current record's client id is bad, 3 writes the log line for it. Other kinds
// give 0.
int ArchFileObj::delBadData(int kind, std::FILE* log) {
  if (recObj == nullptr) return 0;
  const char* raw = reinterpret_cast<const char*>(arClientId.at(*recObj));
  // strnlen stops at the field's end, so an id that fills the whole field without a closing zero
  // byte is still read within bounds.
  const std::string id(raw, strnlen(raw, ClientIdObject::kIdLen));
  switch (kind) {
    case 1: return 1;
    case 2: return xbClientIdIsBad(id) ? 1 : 0;
    case 3:
      if (log != nullptr) std::fputs(xbBadDataLine("Archive File", id).c_str(), log);
      return 0;
    default: return 0;
  }
}

// Counts by key range on index 3 instead of reading records. For 'F' the range runs from 'F' with
// timekeeper 0 to 'F' with timekeeper 4096. The remaining key bytes are zero at both ends, so the
// upper end lies just past the last entry of timekeeper 4095.
int ArchFileObj::typeRecordCount(char recType) {
  const int previous = setIndex(3);
  uint8_t low[kCtKeyBuf] = {}, high[kCtKeyBuf] = {};
  low[0] = high[0] = static_cast<uint8_t>(recType);
  storeI16(low + 1, 0);
  storeI16(high + 1, 4096);
  const int n = recordCount(low, high);
  // The caller may be stepping through the file on another index, so its choice is put back.
  setIndex(previous);
  return n;
}

void ArchFileObj::openMirrorFile(int index) {
  VR_TRACE("ArchFileObj::openMirrorFile");
  if (!validIndex(index) || recObj == nullptr) return;
  const char type = arRecType.getChar(*recObj);
  // Only 'F' and 'C' have a partner. For other types cache is null and the slot is left empty,
  // which searchMirrorFile answers with 0.
  SyncFileObj** cache = type == 'F' ? &feePartner_ : type == 'C' ? &costPartner_ : nullptr;
  mirrorFiles[index] = cache != nullptr ? *cache : nullptr;
  if (cache != nullptr && *cache == nullptr) {
    const CaseMgmtPartners& p = caseMgmtPartners();
    // The partner interface may have no open function, and open may return null; in both cases the
    // cache and the slot stay null.
    if (p.open) *cache = p.open(type == 'F' ? "VLFEE" : "VLCOST", 0);
    mirrorFiles[index] = *cache;
  }
  if (mirrorFiles[index] != nullptr) {
    // Applied on each opening, also to a cached partner, because alwaysValid may have changed
    // since the partner was first opened.
    mirrorFiles[index]->setSyncSys(kBillingSystem, 0);
    mirrorFiles[index]->setAlwaysValid(alwaysValid);
  }
}

void ArchFileObj::closeMirrorFile(int index) {
  // During a big update the call does nothing, so the partners stay open from one record to the
  // next instead of being reopened each time.
  if (!validIndex(index) || bigUpdate != 0) return;
  delete costPartner_;
  costPartner_ = nullptr;
  delete feePartner_;
  feePartner_ = nullptr;
  mirrorFiles[index] = nullptr;
}

// Finds the copy of the archive record numbered by key, or of the current record when key is null.
// SRCH_GE lands on the first entry at or after the wanted one, so a hit may belong to another
// record; isArchivedCopy decides. Looking for 120 and landing on 125 gives 0.
int ArchFileObj::searchMirrorFile(int index, const char* key) {
  SyncFileObj* m = mirrorFile(index);
  if (m == nullptr || m->recObj == nullptr) return 0;
  const char type = arRecType.getChar(*recObj);
  if (type == 'F' || type == 'C') m->setIndex(2);
  const int32_t seq = key != nullptr ? static_cast<int32_t>(std::atol(key)) : getCurrSeqNo();
  m->keyObj.reset();
  m->keyObj + static_cast<char>(1);
  m->keyObj + seq;
  if (m->searchRecord(SRCH_GE) != 1) return 0;
  return isArchivedCopy(*m->recObj, seq) ? 1 : 0;
}

int ArchFileObj::syncFilter() {
  if (arRecType.getChar(*recObj) == 'U') return 0;
  const int16_t t = arTcodeType.getI16(*recObj);
  return t == 0 || t == 5 ? 1 : 0;
}

int ArchFileObj::getSyncKey(CtRecObj* rec, void* keyOut) {
  CtRecObj* r = rec != nullptr ? rec : recObj;
  // keyOut must have room for the four bytes of the sequence number.
  storeI32(static_cast<uint8_t*>(keyOut), r->seqNo());
  return 1;
}

std::string ArchFileObj::mainKeyDesc() {
  ClientIdObject id;
  char stored[ClientIdObject::kIdLen] = {};
  // Copies one byte less than the field holds, so the zero-filled last byte always ends the text.
  std::memcpy(stored, arClientId.at(*recObj), ClientIdObject::kIdLen - 1);
  id.bindId(stored);
  char line[128];
  std::snprintf(line, sizeof line, "Client ID: %s  Archive Seq No %d", id.getEditStr().c_str(), getCurrSeqNo());
  return line;
}

std::string ArchFileObj::mirSrchKey() { return std::to_string(getCurrSeqNo()); }

// Records that the copy of the current archive record still has to be changed or deleted, and sets
// syncResult to 2. The record is named by its sequence number, so this has to run while it is
// still current, before a delete.
void ArchFileObj::pending(const char* kind) {
  const bool cost = arRecType.getChar(*recObj) == 'C';
  openSyncAudFile(0);
  fileId = cost ? "VLCOST" : "VLFEE";
  title = cost ? "Cost File" : "Fee File";
  auditSpcRec(auditFile(0), kind, std::to_string(getCurrSeqNo()).c_str());
  closeSyncAudFile(0);
  syncResult = 2;
}

// The copy is handled before the archive record is written. A copy that is not found, or that has
// gone by the time it is locked, is no failure. A task that cannot start, or a copy locked
// elsewhere, leaves a pending "6", and the archive record is written all the same.
int ArchFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("ArchFileObj::updateRecord");
  const bool mirrors = needToSync() && syncFilter() == 1;
  if (mirrors && takesPart(0) && isMirrorFldChg(-1)) {
    bool failed = false;
    if (!startSyncTask(0, false)) {
      failed = true;
    } else {
      openMirrorFile(0);
      if (searchMirrorFile(0, nullptr) == 1) {
        const int lock = lockMirrorRec(0, LOCKF_NO_WAIT);
        if (lock == 1) {
          SyncFileObj* m = mirrorFile(0);
          moveMirrorFlds(m->recObj, recObj);
          m->updateRecord();
          unlockMirrorRec(0);
          syncResult = 1;
        } else if (lock != LOCK_GONE) {
          failed = true;
        }
      }
      closeMirrorFile(0);
      endSyncTask(0);
    }
    if (failed) pending("6");
  }
  const int r = CtFileObj::updateRecord(rec);
  if (mirrors) {
    // The record just passed on becomes the new lock image, header included. copyHdrOnAssign is
    // raised for this one assignment and lowered again at once.
    if (!lockImage) lockImage = std::make_unique<CtRecObj>(fileDef);
    lockImage->copyHdrOnAssign = 1;
    *lockImage = rec != nullptr ? *rec : *recObj;
    lockImage->copyHdrOnAssign = 0;
  }
  return r;
}

// The links go first, then the copy, then the record itself, because the first two steps still
// read SOURCE, REC_TYPE and CLIENT_ID from the current record. With full = 0 both are skipped.
int ArchFileObj::deleteRecord(int full) {
  VR_TRACE("ArchFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  if (full == 0) return CtFileObj::deleteRecord();
  const int32_t seq = getCurrSeqNo();
  if (productInstalled(6) && arSource.getChar(*recObj) == 'A') {
    APCostFileObj links(client_, 0);
    // The key is 'A' plus the sequence number, the order of the link file's third index. The
    // search is SRCH_GE, so the loop compares both parts again and stops at the first link of
    // another transaction.
    if (links.recObj != nullptr) {
      links.setIndex(3);
      links.keyObj.reset();
      links.keyObj + 'A';
      links.keyObj + seq;
      for (int s = links.searchRecord(SRCH_GE);
           s == 1 && lkSeq.getI32(*links.recObj) == seq && lkFile.getChar(*links.recObj) == 'A';
           s = links.stepRecord(CT_NEXT)) {
        if (links.deleteRecord() != 1) break;
      }
    }
  }
  const CaseMgmtPartners& p = caseMgmtPartners();
  if (needToSync() && syncFilter() == 1 && p.archiveDelete && p.archiveDelete()) {
    bool failed = false;
    if (!startSyncTask(0, false)) {
      failed = true;
    } else {
      openMirrorFile(0);
      SyncFileObj* m = mirrorFile(0);
      const std::string key = std::to_string(seq);
      // Several partner records can carry the same sequence number, so the loop walks on until one
      // also has this client's number. It handles that one copy and stops.
      for (int s = searchMirrorFile(0, key.c_str()); m != nullptr && s == 1 && isArchivedCopy(*m->recObj, seq);
           s = m->stepRecord(CT_NEXT)) {
        const int off = m->fileDef->getFldOffset("Client_ID");
        if (off < 0 || strncasecmp(reinterpret_cast<const char*>(m->recObj->buffer() + off),
                                   reinterpret_cast<const char*>(arClientId.at(*recObj)), ClientIdObject::kIdLen) != 0)
          continue;
        const int lock = lockMirrorRec(0, LOCKF_NO_WAIT);
        if (lock == 1) {
          m->deleteRecord();
          unlockMirrorRec(0);
        } else if (lock != LOCK_GONE) {
          failed = true;
        }
        break;
      }
      closeMirrorFile(0);
      endSyncTask(0);
      syncResult = 1;
    }
    // pending comes after syncResult has been set to 1 and turns it into 2, so a failure wins.
    if (failed) pending("5");
  }
  return CtFileObj::deleteRecord();
}

}  // namespace vr
