/*
 * Keeps the payables records in step with one another when vendors, invoices and recurring entries
 * are added, changed or deleted. The vendor record is the hub: an invoice is locked through it,
 * draws its reference number from it and may set its flag for checks to post. Adding an invoice
 * goes from the vendor lock to the counter, the address record, the invoice and the trail record.
 * Deleting goes from dependent records to their owner, since the owner's sequence number is what
 * finds them. Index numbers and key parts used here must match the order of the indexes in
 * payables/aplayouts.cpp.
 */
#include "payables/apfiles.h"

#include <cstdlib>
#include <cstring>

#include "billing/xbapcost.h"
#include "billing/xbclient.h"
#include "billing/xbtran.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrmoney.h"
#include "core/vrtrace.h"
#include "data/vrfldnum.h"
#include "data/vrfmtid.h"
#include "payables/aplayouts.h"
#include "payables/apsettings.h"

namespace vr {

namespace {

// Byte offset of a field by its layout name, for the places that work on raw record bytes, such as
// one-byte flags and fixed-width text.
int off(const CtRecObj& rec, const char* name) { return rec.getFileDef()->getFldOffset(name); }

// The vendor number as the vendor-number format shows it, read back.
double keyedVendor(double vendor) {
  // Formatting and reading back gives the double the precision of the edit format, so a value with
  // extra digits from arithmetic still builds the key of the number the user sees.
  VendorObject v;
  v.setValue(vendor);
  return std::atof(v.getEditStr().c_str());
}

// The sequence numbers of the records whose key on the file's current index
// starts with the key builder's bytes, in key order.
std::vector<int32_t> setMembers(CtFileObj& f) {
  // The prefix is copied out of the key builder first, so the stepping does not depend on what the
  // builder holds later. Callers choose the index and fill the key beforehand. They get a finished
  // list and can delete its members without disturbing a walk in progress.
  const int length = f.keyObj.keyLength();
  const std::vector<uint8_t> prefix(f.keyObj.key(), f.keyObj.key() + length);
  std::vector<int32_t> seqs;
  f.changeSet(0);
  f.clearRecord();
  for (int r = f.stepSet(prefix.data(), length, CT_NEXT); r == 1; r = f.stepSet(prefix.data(), length, CT_NEXT))
    seqs.push_back(f.getCurrSeqNo());
  return seqs;
}

// Deletes the distribution lines of the invoice or recurring entry whose
// sequence number is ownerSeq.
void deleteLines(CtFileObj& lines, int32_t ownerSeq) {
  // Index 1 of both line files starts with the owner's sequence number, so that number alone is a
  // prefix matching the owner's lines. The same code therefore serves invoice and recurring lines.
  lines.setIndex(1);
  lines.keyObj.reset();
  lines.keyObj + ownerSeq;
  for (int32_t seq : setMembers(lines)) {
    if (lines.readSeqNo(seq) == 1) lines.CtFileObj::deleteRecord();
  }
}

// Writes the current user's id padded with spaces to one byte less than the field, followed by a
// zero byte. With a field length of 9, "ANN" becomes "ANN", five spaces and the terminator; an id
// longer than 8 is cut.
void stampUser(CtRecObj& rec, const char* field) {
  std::string id = appState().currentUserId;
  const int len = rec.getFileDef()->getFldLen(field);
  id.resize(static_cast<size_t>(len - 1), ' ');
  std::memset(rec.buffer() + off(rec, field), 0, static_cast<size_t>(len));
  std::memcpy(rec.buffer() + off(rec, field), id.data(), id.size());
}

// Shared answer of the three delBadData methods. Kind 1 answers 1 for whatever record is current,
// kind 2 answers 1 when the vendor number is not valid, and kind 3 writes the log line, if there
// is a log, and gives the caller's answer3. The line is a printf format and must take exactly one
// string. The vendor is copied out with memcpy because its offset in the buffer need not be
// aligned for a double.
int badVendorData(CtFileObj& f, int kind, std::FILE* log, const char* line, int answer3) {
  if (f.recObj == nullptr) return 0;
  double vendor = 0.0;
  std::memcpy(&vendor, f.recObj->buffer() + off(*f.recObj, "VENDOR"), sizeof vendor);
  VendorObject v;
  v.setValue(vendor);
  switch (kind) {
    case 1:
      return 1;
    case 2:
      return v.isValidVendor() ? 0 : 1;
    case 3:
      if (log != nullptr) std::fprintf(log, line, v.getEditStr().c_str());
      return answer3;
    default:
      return 0;
  }
}

}  // namespace

// The order must follow the MISC_NAME to MISC_ZIP enum, because loops use one index for both this
// table and the misc texts. The names must exist in the miscellaneous-vendor layout and in the
// verification layout.
const char* const kMiscFields[InvoiceRecObj::MISC_TEXTS] = {"NAME", "ADDR1", "ADDR2", "ADDR3",
                                                            "CITY", "STATE", "ZIP"};

// ---- records ------------------------------------------------------------------------

void VendorRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  dbl("VENDOR", 0.0);
  dbl("DISC_PERC", 0.0);
  for (const char* f : {"MTD_PAID", "YTD_PAID", "TD_PAID", "MTD_DISC", "YTD_DISC", "TD_DISC"}) money(f, 0.0);
}

void InvoiceRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  // The texts live outside the record buffer, so they are emptied even when there is no buffer to
  // fill.
  clearMiscTexts();
  if (buffer() == nullptr) return;
  dbl("VENDOR", 0.0);
  DateObject today;
  today.setToCurrent();
  i32("INV_DATE", today.value());
  for (const char* f : {"DUE_DATE", "DISC_DATE", "DATE_PAID", "UNPAID_POST_DATE"}) i32(f, 0);
  for (const char* f : {"INV_AMT", "DISC_AMT", "AMT_PAID", "AMT_TO_PAY", "ORIG_AMT"}) money(f, 0.0);
  ch("HOLD", 'P');
  ch("SAVE_PURGE", 'S');
  ch("AUTO_MANUAL", 'A');
  // Opens and reads the bank file each time a record is initialized.
  i16("BANK", get1stAPBank());
  // Marks the time as not yet set; addRecordPF replaces it with the current time just when it
  // still finds -1.
  i32("CREATE_TIME", -1);
}

void InvoiceRecObj::clearMiscTexts() {
  for (std::string& s : misc) s.clear();
}

bool InvoiceRecObj::miscTextsEmpty() const {
  for (const std::string& s : misc) {
    if (!s.empty()) return false;
  }
  return true;
}

void APRecurRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  dbl("VENDOR", 0.0);
  i16("BANK", get1stAPBank());
  ch("HOLD", 'N');
  money("AMT", 0.0);
}

APVerifRecObj& APVerifRecObj::operator=(InvoiceRecObj& invoice) {
  // Copies the shared fields by name, so a field added to both layouts follows without a change
  // here. The address comes from the invoice's in-memory texts, not from the address file: an
  // invoice just read has MISC_SEQNO above 0 but empty texts until someone fills them.
  copyFieldsWithSameName(invoice);
  dbl("VENDOR", invoice.dbl("VENDOR"));
  if (invoice.i32("MISC_SEQNO") > 0) {
    for (int i = 0; i < InvoiceRecObj::MISC_TEXTS; ++i) text(kMiscFields[i], invoice.misc[i]);
  }
  return *this;
}

// ---- bank -----------------------------------------------------------------------------

APBankFileObj::APBankFileObj(int openFlags) {
  fileDef = &apBankFileDef();
  opened_ = openFile(kAPBankFile, openFlags);
  // A quiet open that fails leaves recObj null, which methods here test before working. Without
  // the quiet flag the record object is created even if the open failed, so callers that need the
  // file must ask opened() as well. The other file classes below follow the same pattern.
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new APRecObj(fileDef);
}

APBankFileObj::~APBankFileObj() {
  delete recObj;
  recObj = nullptr;
}

int16_t get1stAPBank() {
  VR_TRACE("get1stAPBank");
  APBankFileObj banks(0);
  if (banks.recObj == nullptr) return 1;
  // Clearing the record makes the step start at the beginning of the file. The fallback number 1
  // covers both an empty file and a failed read.
  banks.clearRecord();
  if (banks.stepRecord(CT_NEXT) == 1) return banks.bankRec()->i16("BANK");
  return 1;
}

// ---- vendors --------------------------------------------------------------------------

VendorFileObj::VendorFileObj(int openFlags) {
  fileDef = &vendorFileDef();
  opened_ = openFile(kAPVendorFile, openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new VendorRecObj(fileDef);
}

VendorFileObj::~VendorFileObj() {
  delete recObj;
  recObj = nullptr;
}

// Searches for the first vendor at or after the rounded key, then compares the number found with
// the one asked for. With vendors 99 and 101 in the file, a search for 100 lands on 101 and
// answers 0. After such a miss the record buffer holds that neighbour, so vendorRec() may be used
// just after an answer of 1. The caller's index is restored either way.
int VendorFileObj::searchVendor(double vendor) {
  VR_TRACE("VendorFileObj::searchVendor");
  if (recObj == nullptr) return 0;
  const int old = setIndex(1);
  keyObj.reset();
  keyObj + keyedVendor(vendor);
  int r = searchRecord(SRCH_GE);
  setIndex(old);
  if (r == 1 && VendorObject::compareVendorNos(vendorRec()->dbl("VENDOR"), vendor) != 0) r = 0;
  return r;
}

int VendorFileObj::searchMain(const char* key) {
  VendorObject v;
  v.setFromStr(key != nullptr ? key : "");
  return searchVendor(v.value());
}

int VendorFileObj::addRecordPF() {
  VR_TRACE("VendorFileObj::addRecordPF");
  if (recObj == nullptr || CtFileObj::addRecordPF() != 1) return 0;
  // The vendor is in the file now: a record that cannot be locked only
  // keeps its reference number as given (a retry would meet a duplicate).
  if (lockRecord(0, nullptr, 0) != 1) return 1;
  {
    InvoiceFileObj invoices(this, 0);
    // Only a vendor with an invoice that is not voided; then the highest
    // reference number of all its invoices.
    if (invoices.opened() && invoices.stepByVendor(CT_FIRST) == 1) {
      // Voided invoices keep their reference numbers, so they count here. With invoices 1 to 7 of
      // which 7 is voided, the counter becomes 7 and the next invoice gets 8.
      invoices.skipVoided = false;
      if (invoices.stepByVendor(CT_LAST) == 1) {
        vendorRec()->i32("LAST_REF_NUM", invoices.invoiceRec()->i32("REF_NUM"));
        updateRecord();
      }
    }
  }
  unlockRecord(0);
  return 1;
}

int VendorFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

int VendorFileObj::deleteRecord() {
  VR_TRACE("VendorFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  const double vendor = vendorRec()->dbl("VENDOR");
  {
    InvoiceFileObj invoices(this, 0);
    // Removing a whole vendor leaves no trail record for the separate invoices.
    invoices.writeVerification = false;
    if (invoices.opened()) {
      invoices.clearRecord();
      // Each pass takes the first remaining invoice, since the previous one is gone. The break on
      // a failed delete is what keeps the loop from meeting the same invoice forever.
      while (invoices.stepByVendor(CT_FIRST) == 1) {
        if (invoices.deleteRecord() != 1) break;
        invoices.clearRecord();
      }
    }
  }
  {
    APRecurFileObj recur(0);
    if (recur.opened()) {
      // Index 2 of the recurring file is the one over VENDOR; index 1 runs in entry order and
      // could not find the vendor's entries by key.
      recur.setIndex(2);
      recur.keyObj.reset();
      recur.keyObj + vendor;
      for (int32_t seq : setMembers(recur)) {
        if (recur.lockRecord(0, nullptr, seq) != 1) continue;
        recur.deleteRecord();
        recur.unlockRecord(0);
      }
    }
  }
  return CtFileObj::deleteRecord();
}

int VendorFileObj::delBadData(int kind, std::FILE* log) {
  return badVendorData(*this, kind, log, "Vendor File: Invalid Record has been deleted.  Vendor = %13s\n", 1);
}

// ---- invoices -------------------------------------------------------------------------

InvoiceFileObj::InvoiceFileObj(VendorFileObj* vendors, int openFlags) : OwnedFileObj(vendors) {
  fileDef = &invoiceFileDef();
  opened_ = openFile(kAPInvoiceFile, openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new InvoiceRecObj(fileDef);
}

InvoiceFileObj::~InvoiceFileObj() {
  delete recObj;
  recObj = nullptr;
}

// The texts do not belong to the record buffer, so a read does not replace them. Without this step
// the address of the invoice read before would stick to the next one and could be written under
// it.
void InvoiceFileObj::postRead(CtRecObj* rec) {
  CtFileObj::postRead(rec);
  if (auto* inv = dynamic_cast<InvoiceRecObj*>(rec != nullptr ? rec : recObj)) inv->clearMiscTexts();
}

// With LAST_REF_NUM 41 the answer is 42; with no vendor file or no such vendor it is 1. The search
// reads the vendor record again, so addRecordPF calls this while holding the vendor lock: two
// stations adding at once cannot then draw the same number. The counter itself is stored by the
// caller.
int32_t InvoiceFileObj::newRefNumber() {
  if (owner_ == nullptr || owner_->searchVendor(invoiceRec()->dbl("VENDOR")) != 1) return 1;
  return owner_->vendorRec()->i32("LAST_REF_NUM") + 1;
}

// Needs a current record in the vendor file, whose number forms the key. Index 1 is VENDOR with
// REF_NUM, so CT_FIRST gives the lowest reference number of the vendor and CT_LAST the highest.
int InvoiceFileObj::stepByVendor(int direction) {
  VR_TRACE("InvoiceFileObj::stepByVendor");
  if (recObj == nullptr || owner_ == nullptr || !owner_->hasCurrentRecord()) return 0;
  changeSet(1);
  setIndex(1);
  keyObj.reset();
  keyObj + owner_->vendorRec()->dbl("VENDOR");
  return stepPassingVoided(direction);
}

int InvoiceFileObj::lockRecord(int flags, int* result, int32_t seqNo) {
  VR_TRACE("InvoiceFileObj::lockRecord");
  if (owner_ == nullptr || recObj == nullptr) return 0;
  // A sequence number other than 0 makes that invoice current first; 0 keeps the invoice already
  // in the buffer, as the add needs.
  if (seqNo != 0 && readSeqNo(seqNo) != 1) return 0;
  return dependent_lockRecord(owner_, flags, result);
}

int InvoiceFileObj::addRecordPF() {
  VR_TRACE("InvoiceFileObj::addRecordPF");
  lockRefused_ = false;
  if (owner_ == nullptr || recObj == nullptr) return 0;
  InvoiceRecObj& inv = *invoiceRec();
  // The vendor's record guards its reference numbers: nothing is written
  // without it.
  if (owner_->searchVendor(inv.dbl("VENDOR")) != 1 || lockRecord(LOCKF_DEP_NO_REREAD, nullptr, 0) != 1) {
    // Set both when the vendor is not found and when its lock is refused, so that addRecord can
    // tell these from a refused key, which has been reported by then.
    lockRefused_ = true;
    return 0;
  }
  VendorRecObj& vendor = *owner_->vendorRec();
  const int32_t ref = newRefNumber();
  inv.i32("REF_NUM", ref);
  vendor.i32("LAST_REF_NUM", ref);
  if (inv.ch("HOLD") == 'P') vendor.buffer()[off(vendor, "CHECKS_TO_POST")] = 1;
  // The vendor with its new counter is stored before the invoice. If the work stops in between, a
  // number is lost rather than given out twice.
  owner_->updateRecord();
  // Must come before the invoice is written, because it sets the MISC_SEQNO that the invoice
  // stores.
  if (vendor.buffer()[off(vendor, "MISC_VENDOR")] != 0) writeMiscAddress();
  const std::string user = inv.text("USER_ID");
  if (user.find_first_not_of(' ') == std::string::npos) {
    std::string id = appState().currentUserId;
    inv.text("USER_ID", id);
  }
  if (inv.i32("CREATE_DATE") == 0) {
    DateObject today;
    today.setToCurrent();
    inv.i32("CREATE_DATE", today.value());
  }
  if (inv.i32("CREATE_TIME") == -1) {
    if (auto* t = dynamic_cast<Time*>(&inv.fldRef("CREATE_TIME"))) t->setToCurrent();
  }
  // A refused add leaves no trail record and answers 0; the vendor's
  // counter may stay advanced (a gap in the reference numbers).
  if (CtFileObj::addRecordPF() != 1) {
    fileError(1340, 0, "Duplicate Key");
    unlockRecord(0);
    return 0;
  }
  if (writeVerification) {
    APVerifFileObj verif(0);
    if (verif.opened()) verif.addRecord('A', inv, owner_->recObj);
  }
  unlockRecord(0);
  return 1;
}

int InvoiceFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1 && lockRefused_) fileError(1340, 0, "Unable to lock Vendor Record");
  return r;
}

int InvoiceFileObj::updateInvoice() {
  VR_TRACE("InvoiceFileObj::updateInvoice");
  if (recObj == nullptr) return 0;
  const InvoiceRecObj& inv = *invoiceRec();
  if (owner_ != nullptr && owner_->hasCurrentRecord() && inv.ch("HOLD") == 'P' && inv.i32("DATE_PAID") > 0) {
    VendorRecObj& vendor = *owner_->vendorRec();
    uint8_t& post = vendor.buffer()[off(vendor, "CHECKS_TO_POST")];
    // The vendor is rewritten just when the flag changes. The method relies on the vendor file
    // standing on this invoice's vendor; it does not search for it.
    if (post != 1) {
      post = 1;
      owner_->updateRecord();
    }
  }
  return CtFileObj::updateRecord();
}

// Reuses the address record named by MISC_SEQNO when it can be locked, and otherwise adds a new
// one and points the invoice to it. If the add is refused, MISC_SEQNO becomes 0, so the invoice
// does not refer to a missing address. Only the invoice's buffer changes here; storing it is left
// to the caller.
void InvoiceFileObj::writeMiscAddress() {
  VR_TRACE("InvoiceFileObj::writeMiscAddress");
  InvoiceRecObj& inv = *invoiceRec();
  if (inv.miscTextsEmpty()) {
    inv.i32("MISC_SEQNO", 0);
    return;
  }
  MiscVendorFileObj misc(0);
  if (misc.recObj == nullptr) return;
  int32_t seq = inv.i32("MISC_SEQNO");
  bool locked = false;
  if (seq > 0) {
    locked = misc.lockRecord(0, nullptr, seq) == 1;
    if (!locked) seq = 0;
  }
  if (seq <= 0) misc.miscRec()->initializeRecord();
  for (int i = 0; i < InvoiceRecObj::MISC_TEXTS; ++i) misc.miscRec()->text(kMiscFields[i], inv.misc[i]);
  if (seq <= 0) {
    if (misc.addRecordPF() != 1) {
      misc.fileError(1340, 0, "Duplicate Key");
      inv.i32("MISC_SEQNO", 0);
    } else {
      inv.i32("MISC_SEQNO", misc.getCurrSeqNo());
    }
  } else {
    misc.updateRecord();
    misc.unlockRecord(0);
  }
}

void InvoiceFileObj::deleteBillingLinks() {
  VR_TRACE("InvoiceFileObj::deleteBillingLinks");
  // Holds a client file opened here until the method ends; links and costs keep using it through
  // the clients pointer, so it is declared before them.
  std::unique_ptr<ClientFileObj> own;
  ClientFileObj* clients = billingClients;
  if (clients == nullptr) {
    own = std::make_unique<ClientFileObj>(0);
    clients = own.get();
  }
  if (clients->recObj == nullptr) return;
  APCostFileObj links(clients, 0);
  CostFileObj costs(clients, 0);
  if (links.recObj == nullptr || costs.recObj == nullptr) return;
  links.setIndex(2);
  links.keyObj.reset();
  links.keyObj + getCurrSeqNo();
  // The set is collected first: its members are deleted on the way.
  for (int32_t seq : setMembers(links)) {
    if (links.readSeqNo(seq) != 1) continue;
    const char* raw = reinterpret_cast<const char*>(links.recObj->buffer() + off(*links.recObj, "CLIENT_ID"));
    // strnlen bounds the copy at the id length, since an id that fills the field need not be
    // followed by a zero byte.
    const std::string client(raw, strnlen(raw, ClientIdObject::kIdLen));
    // A link whose client is missing or locked by another stays.
    if (clients->searchClient(client.c_str()) != 1) continue;
    if (clients->lockRecord(0, nullptr, 0) != 1) continue;
    // Read again now that the client is locked: another station may have removed the link between
    // the collecting and the lock.
    if (links.readSeqNo(seq) == 1) {
      const char kind = static_cast<char>(links.recObj->buffer()[off(*links.recObj, "AX_FILE")]);
      int32_t costSeq = 0;
      // The cost's number is taken out before the link is deleted, as the link record is what
      // leads to the cost.
      std::memcpy(&costSeq, links.recObj->buffer() + off(*links.recObj, "AX_SEQNO"), sizeof costSeq);
      links.deleteRecord();
      // A cost already billed stays with its statement.
      if (kind == 'C' && costs.readSeqNo(costSeq) == 1 && !isBilledHold(costs.tranRec()->hold()))
        costs.deleteRecord();
    }
    clients->unlockRecord(0);
  }
}

// The invoice goes last. Its buffer supplies the trail record and MISC_SEQNO, and its sequence
// number is the key of the cost links and distribution lines, so the steps before the final delete
// need it current.
int InvoiceFileObj::deleteRecord() {
  VR_TRACE("InvoiceFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  InvoiceRecObj& inv = *invoiceRec();
  if (apSettings().billingLink) deleteBillingLinks();
  if (writeVerification) {
    APVerifFileObj verif(0);
    if (verif.opened()) verif.addRecord('D', inv, owner_ != nullptr ? owner_->recObj : nullptr);
  }
  const int32_t miscSeq = inv.i32("MISC_SEQNO");
  if (miscSeq > 0) {
    MiscVendorFileObj misc(0);
    if (misc.recObj != nullptr && misc.lockRecord(0, nullptr, miscSeq) == 1) {
      misc.deleteRecord();
      misc.unlockRecord(0);
    }
  }
  if (apSettings().glInterface) {
    APInvGLFileObj lines(this, 0);
    if (lines.opened()) deleteLines(lines, getCurrSeqNo());
  }
  return CtFileObj::deleteRecord();
}

// Unlike the vendor file, kind 3 answers 0 here after logging; the recurring file does the same.
int InvoiceFileObj::delBadData(int kind, std::FILE* log) {
  return badVendorData(*this, kind, log, "PVX Invoice File: Invalid Record has been deleted.  Vendor = %13s\n", 0);
}

// ---- distribution lines ---------------------------------------------------------------

APInvGLFileObj::APInvGLFileObj(InvoiceFileObj* invoices, int openFlags) : invoices_(invoices) {
  fileDef = &apInvGLFileDef();
  opened_ = openFile(kAPInvGLFile, openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new APRecObj(fileDef);
}

APInvGLFileObj::~APInvGLFileObj() {
  delete recObj;
  recObj = nullptr;
}

// Follows the chain from line to invoice to vendor, and answers 0 when any link of it is not
// current. A line of invoice 12 while the invoice file stands on 13 counts as not locked, even if
// the vendor is.
int APInvGLFileObj::isRecordLocked(int mode) {
  if (invoices_ == nullptr || invoices_->vendorFile() == nullptr || recObj == nullptr) return 0;
  if (!invoices_->hasCurrentRecord() || lineRec()->i32("INV_SEQNO") != invoices_->getCurrSeqNo()) return 0;
  VendorFileObj* vendors = invoices_->vendorFile();
  if (!vendors->hasCurrentRecord() ||
      VendorObject::compareVendorNos(invoices_->invoiceRec()->dbl("VENDOR"), vendors->vendorRec()->dbl("VENDOR")) != 0)
    return 0;
  return vendors->isRecordLocked(mode == 2 ? 1 : mode);
}

APRecurGLFileObj::APRecurGLFileObj(APRecurFileObj* recur, int openFlags) {
  fileDef = &apRecurGLFileDef();
  opened_ = openFile(kAPRecurGLFile, openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new APRecObj(fileDef);
  recur_ = recur;
}

APRecurGLFileObj::~APRecurGLFileObj() {
  delete recObj;
  recObj = nullptr;
}

// Works like the invoice lines, but the chain ends at the recurring entry's own lock; no vendor is
// involved.
int APRecurGLFileObj::isRecordLocked(int mode) {
  if (recur_ == nullptr || recObj == nullptr || !recur_->hasCurrentRecord()) return 0;
  if (lineRec()->i32("RECUR_SEQNO") != recur_->getCurrSeqNo()) return 0;
  return recur_->isRecordLocked(mode == 2 ? 1 : mode);
}

// ---- verification ---------------------------------------------------------------------

APVerifFileObj::APVerifFileObj(int openFlags)
    : TrailFileObj(apVerifFileDef(), kAPVerifFile, openFlags, "APVerifFileObj::addRecord") {}

int APVerifFileObj::addRecord(char mode, InvoiceRecObj& invoice, CtRecObj* vendor) {
  VR_TRACE("APVerifFileObj::addRecord.3");
  if (recObj == nullptr) return 0;
  APVerifRecObj& v = *verifRec();
  v.initializeRecord();
  v = invoice;
  // Has to follow the copy, which brings over the invoice's USER_ID. The trail is kept per user,
  // so the entry must carry the one working now, not the one who created the invoice.
  stampUser(v, "USER_ID");
  v.ch("MODE", mode);
  v.i32("INV_SEQNO", invoice.seqNo());
  // Without a miscellaneous name the entry shows the vendor's name, provided a vendor record was
  // given.
  if (v.text("NAME").empty() && vendor != nullptr) {
    BaseFldObj* name = vendor->fldPtr("Name");
    if (name != nullptr) v.text("NAME", name->cvtToStr());
  }
  if (mode == 'O') {
    v.ch("MODE", 'C');
    v.text("DESC", "");
  }
  // Passes the original mode on, so addEntry still sees 'O' although the stored MODE is 'C'.
  return addEntry(mode);
}

void APVerifFileObj::addEntryKey(const APVerifRecObj& v) { keyObj + v.dbl("VENDOR"); }

bool APVerifFileObj::sameEntry(const APVerifRecObj& a, const APVerifRecObj& b) const {
  return VendorObject::compareVendorNos(a.dbl("VENDOR"), b.dbl("VENDOR")) == 0;
}

void APVerifFileObj::markDeleted(APVerifRecObj& addRec) {
  addRec.ch("HOLD", 'D');
  for (const char* f : {"INV_AMT", "AMT_PAID", "AMT_TO_PAY"}) addRec.money(f, 0.0);
}

// ---- recurring entries ----------------------------------------------------------------

APRecurFileObj::APRecurFileObj(int openFlags) {
  fileDef = &apRecurFileDef();
  opened_ = openFile(kAPRecurFile, openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new APRecurRecObj(fileDef);
}

APRecurFileObj::~APRecurFileObj() {
  delete recObj;
  recObj = nullptr;
}

int APRecurFileObj::deleteRecord() {
  VR_TRACE("APRecurFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  // The lines are found by the entry's sequence number, so they are deleted while the entry is
  // still current.
  if (apSettings().glInterface) {
    APRecurGLFileObj lines(this, 0);
    if (lines.opened()) deleteLines(lines, getCurrSeqNo());
  }
  return CtFileObj::deleteRecord();
}

int APRecurFileObj::delBadData(int kind, std::FILE* log) {
  return badVendorData(*this, kind, log,
                       "PVX Recurring Entry File: Invalid Record has been deleted.  Vendor = %13s\n", 0);
}

MiscVendorFileObj::MiscVendorFileObj(int openFlags) {
  fileDef = &miscVendorFileDef();
  opened_ = openFile(kAPMiscVendorFile, openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new APRecObj(fileDef);
}

MiscVendorFileObj::~MiscVendorFileObj() {
  delete recObj;
  recObj = nullptr;
}

}  // namespace vr
