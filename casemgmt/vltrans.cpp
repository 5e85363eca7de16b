/*
 * Keeps fee and cost transactions in step with their partner records in billing. Mirror_Seq_No in
 * each record holds the partner's sequence number and drives the searches, while Archived
 * separates live records from copies of billing's archive. Copying normally runs in the direction
 * asked for, but once either side is billed, billing's values win. Index 2, keyed by Archived and
 * then Mirror_Seq_No, serves the stepping, the search for records without a partner and the test
 * for archive copies already loaded. Code that writes a record whose partner already exists sets
 * mirrorCount to 0 for the write and restores it afterwards.
 */
#include "casemgmt/vltrans.h"

#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "casemgmt/vlfilelist.h"
#include "casemgmt/vllayouts.h"
#include "casemgmt/vlpartners.h"
#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrcatchup.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrmemo.h"
#include "data/vrrectext.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

// Numbers smaller than this count as zero, so rounding residue neither makes a credit nor counts
// as worked hours.
constexpr double kEpsilon = 0.00001;

// Only the first character counts, and its case matters: "s" and "U" are billed, "S" and "u" are
// not.
bool billed(const std::string& hold) { return !hold.empty() && (hold[0] == 's' || hold[0] == 'U'); }

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Whether a definition is that of billing's file named base ("axfee",
// "axcost").
bool isDefOf(const FileDefObj* def, const char* base) {
  // The path is cut after its last slash of either kind and compared without case, so "data\AXFEE"
  // matches "axfee".
  if (def == nullptr || def->ifil().pfilnam == nullptr) return false;
  const char* name = def->ifil().pfilnam;
  const char* b = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') b = p + 1;
  }
  return strcasecmp(b, base) == 0;
}

}  // namespace

// ---- records ------------------------------------------------------------------------

VLTranRecObj::VLTranRecObj(FileDefObj* def, CtFileObj* owner, char codeKind) : VLRecObj(def, owner), codeKind_(codeKind) {}

// The base defaults come first, and the timekeeper, code and category are then filled only where
// still blank, so a default from the definition survives. Archived and Hold are set regardless.
// fldPtr may answer null, in which case that field is passed over.
void VLTranRecObj::initializeRecord() {
  VR_TRACE("VLTranRecObj::initializeRecord");
  VLRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  setFieldText(this, "Archived", "N");
  if (BaseFldObj* f = fldPtr("Timekeeper"); f != nullptr && f->isBlank() != 0) {
    f->setFromStr(std::to_string(vlGet1stTimekeeper()).c_str());
  }
  if (BaseFldObj* f = fldPtr("Tcode"); f != nullptr && f->isBlank() != 0) {
    f->setFromStr(std::to_string(vlGet1stTcode(codeKind_)).c_str());
  }
  if (codeKind_ == 'F') {
    if (BaseFldObj* f = fldPtr("Category"); f != nullptr && f->isBlank() != 0) {
      f->setFromStr(std::to_string(vlGet1stCategory()).c_str());
    }
  }
  setFieldText(this, "Hold", "P");
}

// The base check goes first and its refusal is final. Hold is judged by its first character and
// may be empty. Bill_Code must lie in 0 to 4, and empty text reads as 0 and passes. Both result
// and message may be null.
int VLTranRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                              BaseFldObj* fld) {
  VR_TRACE("VLTranRecObj::validateFld");
  const int base = CtRecObj::validateFld(name, value, message, result, fld);
  if (base != 1 || name == nullptr) return base;
  const char* v = value != nullptr ? value : "";
  int code = 0;
  if (std::strcmp(name, "Hold") == 0 && v[0] != '\0' && std::strchr("PSHUpshu", v[0]) == nullptr) code = 7;
  if (std::strcmp(name, "Bill_Code") == 0) {
    const int n = std::atoi(v);
    if (n < 0 || n > 4) code = 5;
  }
  if (code == 0) return base;
  if (result != nullptr) *result = code;
  if (message != nullptr) *message = fldValMsg(code, fld != nullptr ? 14 : -1, nullptr, nullptr);
  return 0;
}

// Codes 1, 2 and 3 refuse negative amounts: -5.00 with code 1 is an error, while -0.000001 is
// within the tolerance. The answer is 0 as soon as the list holds an entry, including one that was
// there before the call.
int VLTranRecObj::validateRec(ErrListObj& errors) {
  VR_TRACE("VLTranRecObj::validateRec");
  const int base = CtRecObj::validateRec(errors);
  const int bill = static_cast<int>(fieldNumber(this, "Bill_Code"));
  const double amount = fieldNumber(this, "Amount");
  if (bill == 3 && amount < -kEpsilon) {
    errors.add("Bill_Code", "Non-printable credits are not allowed.");
  } else if ((bill == 1 || bill == 2) && amount < -kEpsilon) {
    errors.add("Bill_Code", "Non-billable credits are not allowed.");
  }
  return errors.getCount() > 0 ? 0 : base;
}

// ---- files --------------------------------------------------------------------------

VLTranFileObj::VLTranFileObj(int file, int openFlags) : VLFileObj(0, file, openFlags | VLF_OWN_RECORD) {
  setupMirror(1, productInstalled(1));
}

VLTranFileObj::~VLTranFileObj() = default;

VLFeeFileObj::VLFeeFileObj(int openFlags) : VLTranFileObj(4, openFlags) {
  // The same conditions as for the other system files: where no record is made here, addRecordPF
  // finds recObj null and answers 0.
  if (fileDef == nullptr || ((openFlags & CTF_QUIET) != 0 && !opened()) || (openFlags & CTF_DEF_ONLY) != 0) return;
  ownRec = new VLFeeRecObj(fileDef, this);
  recObj = ownRec;
}

VLCostFileObj::VLCostFileObj(int openFlags) : VLTranFileObj(5, openFlags) {
  if (fileDef == nullptr || ((openFlags & CTF_QUIET) != 0 && !opened()) || (openFlags & CTF_DEF_ONLY) != 0) return;
  ownRec = new VLCostRecObj(fileDef, this);
  recObj = ownRec;
}

// Fills in only what the caller left blank, so a record copied from elsewhere keeps its user, date
// and time.
int VLTranFileObj::addRecordPF() {
  VR_TRACE("VLTranFileObj::addRecordPF");
  if (recObj == nullptr) return 0;
  if (fieldText(recObj, "User_ID").empty()) setFieldText(recObj, "User_ID", appState().currentUserId);
  if (auto* d = dynamic_cast<Date*>(recObj->fldPtr("Create_Date")); d != nullptr && d->isBlank() != 0) d->setToCurrent();
  if (auto* t = dynamic_cast<Time*>(recObj->fldPtr("Create_Time")); t != nullptr && t->isBlank() != 0) t->setToCurrent();
  // A fee entered with Hours 1.5 and no Worked_Hours is stored with 1.5 in both. While mirrorAdd
  // is set, a zero is left as it came.
  if (isFee() && std::fabs(fieldNumber(recObj, "Worked_Hours")) < kEpsilon && mirrorAdd == 0) {
    setFieldText(recObj, "Worked_Hours", fieldText(recObj, "Hours"));
  }
  return VLFileObj::addRecordPF();
}

int VLTranFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

// After the base's own check, access depends on the record's timekeeper. Code that must see all
// timekeepers' records sets alwaysValid around its search and restores it.
int VLTranFileObj::isValidRecord() {
  if (VLFileObj::isValidRecord() == 0) return 0;
  if (appState().allRecordAccess != 0 || alwaysValid != 0) return 1;
  return vlTimekeeperAccess(static_cast<int>(fieldNumber(recObj, "Timekeeper")));
}

// With integration mode 2 a cost refuses every operation, whatever its Hold. Otherwise only 'C'
// and 'D' on a billed record are refused, and other operations pass. The reason goes into errors
// when a list is given.
int VLTranFileObj::checkFileOp(char op, ErrListObj* errors) {
  VR_TRACE("VLTranFileObj::checkFileOp");
  const char* refusal = nullptr;
  const VLBillingPartners& p = vlBillingPartners();
  if (!isFee() && p.qbIntegration && p.qbIntegration() == 2) {
    refusal = "Costs browse only when integ. with QB.";
  } else {
    const std::string hold = fieldText(recObj, "Hold");
    const bool isBilled = hold.find_first_of("sU") != std::string::npos;
    if (op == 'C' && isBilled) refusal = "Update of a billed trans. not allowed.";
    if (op == 'D' && isBilled) refusal = "Deletion of a billed trans. not allowed.";
  }
  if (refusal == nullptr) return 1;
  if (errors != nullptr) errors->add(refusal);
  return 0;
}

// ---- mirror -------------------------------------------------------------------------

void VLTranFileObj::openMirrorFile(int index) { openBillingMirror(index, syncName()); }

int VLTranFileObj::searchMirrorFile(int index, const char* key) {
  VR_TRACE("VLTranFileObj::searchMirrorFile");
  SyncFileObj* m = mirrorFile(index);
  if (m == nullptr || m->record() == nullptr) return 0;
  if (fieldText(recObj, "Archived") == "Y") {
    // Nothing reaches billing for an archived copy: a partner with
    // sequence number 0 is left alone.
    m->record()->seqNo(0);
    return 1;
  }
  // Without a key the number stored in the record is used. Both 0 and 1 mean no partner, since
  // afterAddUpdate writes 1 when it gets no record, so only numbers from 2 up are read.
  const int32_t seq = key != nullptr ? static_cast<int32_t>(std::atol(key))
                                     : static_cast<int32_t>(fieldNumber(recObj, "Mirror_Seq_No"));
  return seq > 1 && m->readSeqNo(seq) == 1 ? 1 : 0;
}

// Answers 1 to let the operation go on and 0 to stop it. Only audit type "1" with a billed partner
// is stopped.
int VLTranFileObj::checkSyncOp(int index, const char* auditType) {
  VR_TRACE("VLTranFileObj::checkSyncOp");
  if (auditType == nullptr || std::strcmp(auditType, "1") != 0) return 1;
  SyncFileObj* m = mirrorFile(index);
  if (m == nullptr || !billed(fieldText(m->record(), "HOLD"))) return 1;
  // A billed transaction stays in billing; its case-management copy comes
  // back.
  const int32_t saved = mirrorCount;
  // With the count at 0 the re-added record is not mirrored, which would give billing a second
  // copy of a transaction it already holds. newRecord has by then linked the copy to the billing
  // record.
  mirrorCount = 0;
  newRecord(m->record());
  addRecordPF();
  m->afterAddUpdate(recObj);
  mirrorCount = saved;
  return 0;
}

// The caller's direction holds unless the swap below reverses it. Records that do not belong to
// billing's fee or cost file get the base copy only.
void VLTranFileObj::moveMirrorFlds(CtRecObj* dest, CtRecObj* source) {
  VR_TRACE("VLTranFileObj::moveMirrorFlds");
  if (dest == nullptr || source == nullptr) return;
  const char* billingName = isFee() ? "axfee" : "axcost";
  const bool rules = isDefOf(dest->getFileDef(), billingName) || isDefOf(source->getFileDef(), billingName);
  // Only an existing billing record can reverse the copy. If its HOLD is "s" while this record has
  // "P", the two are swapped and billing's values flow back here. A new billing record has
  // sequence number 0 and is always filled from this side.
  if (rules && dest != recObj && dest->seqNo() != 0) {
    // The billing record wins whenever the two disagree about billed.
    if (billed(fieldText(dest, "HOLD")) != billed(fieldText(source, "Hold"))) std::swap(dest, source);
  }
  SyncFileObj::moveMirrorFlds(dest, source);
  // The description is handled after the general copy, so that the trimmed text is what remains on
  // both sides.
  if (!rules) return;
  // The billing record's description goes through billing's own accessors
  // when the billing record is the current record of the billing file of
  // mirror 0 (it always is when the machinery copies); any other billing
  // record takes its memo field as text.
  CtRecObj* billingRec = dest == recObj ? source : dest;
  SyncFileObj* billing = mirrorFile(0);
  // The accessors work on the file's current record, so they must not be used for a different
  // billing record.
  if (billing != nullptr && billing->record() != billingRec) billing = nullptr;
  const VLBillingPartners& p = vlBillingPartners();
  auto billingDescription = [&]() {
    return billing != nullptr && p.description ? p.description(billing)
                                               : fieldText(billingRec, "DESCRIPTION");
  };
  auto setBillingDescription = [&](const std::string& d) {
    if (billing != nullptr && p.setDescription) {
      p.setDescription(billing, d);
    } else {
      setFieldText(billingRec, "DESCRIPTION", d);
    }
  };
  if (dest == recObj) {
    // The trimmed text is also written back to its source, so trailing blanks cannot make the two
    // sides differ.
    const std::string d = trimRight(billingDescription());
    setFieldText(dest, "Description", d);
    setBillingDescription(d);
  } else {
    const std::string d = trimRight(fieldText(source, "Description"));
    setBillingDescription(d);
    setFieldText(source, "Description", d);
    // Billing repairs what it does not accept and hands the repaired values
    // back to this record, so both copies agree.
    if (billing != nullptr && p.repair) p.repair(billing, source);
  }
}

// The link is set after the base has filled the record, so the copied fields cannot overwrite it.
// With no source it is 0, which previousRecords looks for.
int VLTranFileObj::newRecord(CtRecObj* source) {
  SyncFileObj::newRecord(source);
  setFieldText(recObj, "Mirror_Seq_No", std::to_string(source != nullptr ? source->seqNo() : 0));
  return 1;
}

// Called with the partner just written, or null when there is none, which is stored as 1 and so
// keeps the record out of previousRecords. The qualified call goes straight to CtFileObj's update
// and bypasses this class's virtual updateRecord.
void VLTranFileObj::afterAddUpdate(CtRecObj* rec) {
  setFieldText(recObj, "Mirror_Seq_No", std::to_string(rec != nullptr ? rec->seqNo() : 1));
  CtFileObj::updateRecord(nullptr);
}

void VLTranFileObj::doCUSyncHelper(AuditRecObj* audit, int index, SyncData* data) {
  VR_TRACE("VLTranFileObj::doCUSyncHelper");
  (void)audit;
  (void)data;
  SyncFileObj* m = mirrorFile(index);
  CtRecObj* billingRec = m != nullptr ? m->record() : nullptr;
  if (billingRec == nullptr || recObj == nullptr || billingRec->seqNo() == 0) return;
  // When neither side is billed, nothing is changed here.
  if (!billed(fieldText(billingRec, "HOLD")) && !billed(fieldText(recObj, "Hold"))) return;
  // The billed side wins: billing's values (description included) replace
  // this record's, and the field the catch-up copies next is then billing's
  // own value.
  moveMirrorFlds(recObj, billingRec);
  CtFileObj::updateRecord(nullptr);
}

// Builds an archived copy from rec or, when rec is null, from the archive record whose sequence
// number is in textIn. The archive is opened on first need and kept in archive_ for later calls.
// The record is only filled here; the caller adds it.
int VLTranFileObj::spcNewRecord(CtRecObj* rec, const char* textIn) {
  VR_TRACE("VLTranFileObj::spcNewRecord");
  if (rec == nullptr) {
    if (archive_ == nullptr && vlBillingPartners().openArchive) archive_.reset(vlBillingPartners().openArchive());
    if (archive_ == nullptr) return 0;
    if (archive_->readSeqNo(static_cast<int32_t>(std::atol(textIn != nullptr ? textIn : "0"))) != 1) return 0;
    rec = archive_->record();
  }
  // The base version is called directly because the link and the fields whose names differ are set
  // by hand below.
  SyncFileObj::newRecord(rec);
  if (isFee()) setFieldText(recObj, "Category", fieldText(rec, "CATEGORY_COST_TYPE"));
  setFieldText(recObj, "Archived", "Y");
  setFieldText(recObj, "Stmt_Date", fieldText(rec, "STATEMENT_DATE"));
  setFieldText(recObj, "Stmt_Num", fieldText(rec, "STATEMENT_NUMBER"));
  setFieldText(recObj, "Description", fieldText(rec, "DESCRIPTION"));
  // For an archived copy the link is the archive record's number, by which specialUpdateSync
  // recognises a copy it has already loaded.
  setFieldText(recObj, "Mirror_Seq_No", std::to_string(rec->seqNo()));
  return 1;
}

std::string VLTranFileObj::mainKeyDesc() {
  char buf[300];
  // Longer text is cut to 299 characters.
  std::snprintf(buf, sizeof buf, "Client ID: %s  %s  Date: %s  Amount: %s",
                fieldText(recObj, "Client_ID").c_str(), isFee() ? "Fee" : "Cost",
                fieldText(recObj, "Date").c_str(), fieldText(recObj, "Amount").c_str());
  return buf;
}

std::string VLTranFileObj::mirSrchKey() { return fieldText(recObj, "Mirror_Seq_No"); }

// keyOut must have room for four bytes. They are copied in the machine's own byte order, and
// memcpy spares the caller any alignment rule.
int VLTranFileObj::getSyncKey(CtRecObj* rec, void* keyOut) {
  const int32_t seq = static_cast<int32_t>(fieldNumber(rec != nullptr ? rec : recObj, "Mirror_Seq_No"));
  std::memcpy(keyOut, &seq, sizeof seq);
  return 1;
}

void VLTranFileObj::syncStepSetup() {
  setIndex(2);
  changeSet(0);
  noCurRec = 1;
}

// Each call moves one record on through the live ones, those with Archived "N". If another index
// was chosen in between, the walk is set up afresh.
int VLTranFileObj::stepSync() {
  CtRecObj scratch(fileDef);
  scratch.initializeRecord();
  setFieldText(&scratch, "Archived", "N");
  if (getIndex() != 2) syncStepSetup();
  keyObj.reset();
  scratch.fldRef("Archived").appendBko(keyObj);
  // A copy of its own, so the prefix does not depend on keyObj staying unchanged during the step.
  const std::vector<uint8_t> prefix(keyObj.key(), keyObj.key() + keyObj.keyLength());
  return stepSet(prefix.data(), static_cast<int>(prefix.size()), hasCurrentRecord() ? CT_NEXT : CT_FIRST);
}

// ---- previous records ---------------------------------------------------------------

std::vector<int32_t> VLTranFileObj::previousRecords() {
  std::vector<int32_t> out;
  const int previous = setIndex(2);
  CtRecObj scratch(fileDef);
  scratch.initializeRecord();
  setFieldText(&scratch, "Archived", "N");
  setFieldText(&scratch, "Mirror_Seq_No", "0");
  keyObj.reset();
  scratch.fldRef("Archived").appendBko(keyObj);
  scratch.fldRef("Mirror_Seq_No").appendBko(keyObj);
  const std::vector<uint8_t> prefix(keyObj.key(), keyObj.key() + keyObj.keyLength());
  // Records of timekeepers closed to the current user must be found too.
  const int saveValid = setAlwaysValid(1);
  for (int r = stepSet(prefix.data(), static_cast<int>(prefix.size()), CT_FIRST); r == 1;
       r = stepSet(prefix.data(), static_cast<int>(prefix.size()), CT_NEXT)) {
    out.push_back(recObj->seqNo());
  }
  setAlwaysValid(saveValid);
  setIndex(previous);
  return out;
}

void VLTranFileObj::log(SyncData* data, const std::string& line) {
  if (data != nullptr) data->logMsg(line);
}

// Deals with the records that have no partner in one of three ways: savePrevious copies them to a
// separate file and deletes them, deletePrevious equal to 1 just deletes them, and otherwise they
// are added to billing. Saving takes precedence when both are set. Archive loading follows if
// asked for. An answer of 0 can come after part of the work is done, and that part stays.
int VLTranFileObj::specialUpdateSync(VLSyncProgress* progress, VLPrevRecordOptions& options, SyncData* data) {
  VR_TRACE("VLTranFileObj::specialUpdateSync");
  VLFileListObj* list = vlFileList();
  if (list == nullptr || recObj == nullptr) return 0;
  const bool fee = isFee();
  const std::string noun = fee ? "Time" : "Cost";
  auto start = [progress](const std::string& t, int total) {
    if (progress != nullptr) progress->start(t, total);
  };
  int count = 0;
  // count serves the progress display of this call, while options.counter runs on in the caller's
  // options.
  auto stepOne = [&] {
    ++count;
    if (progress != nullptr) progress->step(count);
    ++options.counter;
  };
  const std::vector<int32_t> records = previousRecords();
  const int total = static_cast<int>(records.size());
  // The records that may be deleted: every one, or when saving only those
  // the previous-record file took (a record whose save failed stays).
  std::vector<int32_t> toDelete;
  bool deleting = false;
  if (options.savePrevious != 0) {
    const std::string name = fee ? "VLFEEO" : "VLCOSTO";
    // A negative number means the file is not in the list yet: leftovers on disk are then removed
    // and a new entry is made. If it is listed, a message is given and that entry is used.
    int prevNo = list->aopFileNo(0, name);
    if (prevNo >= 0) {
      setErrorSourceFile("VLFILE");
      errorHandlerBase(2005, 1, "", true);
    } else {
      for (const char* ext : {".dat", ".idx"}) {
        std::string native;
        std::string base = "VLSYSTEM\\" + name;
        for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only the file found at the name is removed: what another user
        // puts there meanwhile, or a link, stays, and the new file is then
        // refused at its making.
        struct stat st;
        if (resolveExisting(list->dataFolder() + base + ext, &native) && ::lstat(native.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
          removeWrittenBeneath(native, st);
      }
      AopFileRec rec;
      rec.name = name;
      rec.title = fee ? "Previous Time File" : "Previous Cost File";
      rec.flags = 17;
      if (fee) {
        rec.def = std::make_shared<VLPrevTimeFileDefObj>();
      } else {
        rec.def = std::make_shared<VLPrevCostFileDefObj>();
      }
      list->addAopFile(0, rec, -1);
      if (auto* own = dynamic_cast<VLRecObj*>(recObj)) own->setFldFilePtrs(this);
      // The new entry is the last one, so with 12 entries its number is 11.
      prevNo = list->aopFileCnt(0) - 1;
    }
    std::unique_ptr<CtFileObj> prev = newVLFileObj(0, prevNo, 0);
    start("Saving Previous " + noun + " Records", total);
    for (int32_t seq : records) {
      // A record that can no longer be read is not saved and therefore never reaches toDelete.
      if (prev == nullptr || prev->record() == nullptr || readSeqNo(seq) != 1) continue;
      prev->record()->initializeRecord();
      prev->record()->copyFieldsWithSameName(*recObj);
      auto* prevSync = dynamic_cast<SyncFileObj*>(prev.get());
      const int added = prevSync != nullptr ? prevSync->addRecord() : prev->addRecordPF();
      if (added == 1) {
        toDelete.push_back(seq);
        log(data, "   " + mainKeyDesc() + " added to Previous " + noun + " File.");
      }
      stepOne();
    }
    // Releases the saved file before the originals are deleted.
    prev.reset();
    start("Deleting Previous " + noun + " Records", total);
    deleting = true;
  } else if (options.deletePrevious == 1) {
    start("Deleting Previous " + noun + " Records", total);
    toDelete = records;
    deleting = true;
  }
  if (deleting) {
    for (int32_t seq : toDelete) {
      if (readSeqNo(seq) != 1) continue;
      int status = 0;
      if (lockRecord(0, &status, 0) == 1) {
        // Taken before the delete, while the record still holds the values to be logged.
        const std::string desc = mainKeyDesc();
        if (deleteRecord() == 1) log(data, "   " + desc + " deleted.");
        unlockRecord(0);
      }
      stepOne();
    }
  } else {
    start(std::string("Adding Previous ") + noun + " Records to Ardox.", total);
    const VLBillingPartners& p = vlBillingPartners();
    SyncFileObj* billing = p.open ? p.open(syncName()) : nullptr;
    if (billing == nullptr || billing->record() == nullptr) {
      delete billing;
      return 0;
    }
    billing->setSyncSys(2, 0);
    // Billing keeps no verification record of these earlier entries.
    if (p.setVerification) p.setVerification(billing, false);
    closeMirrorFile(0);
    // Placed as mirror 0 so that moveMirrorFlds finds it through mirrorFile and uses billing's
    // description and repair functions. This function owns the object: each way out deletes it and
    // clears the slot, or a stale pointer would remain.
    mirrorFiles[0] = billing;
    for (int32_t seq : records) {
      if (readSeqNo(seq) != 1) continue;
      // Locked first: the lock reads the record again, and the copy below
      // takes billing's repairs into it.
      int status = 0;
      const bool locked = lockRecord(0, &status, 0) == 1;
      CtRecObj* b = billing->record();
      b->initializeRecord();
      // Number 0 marks the record as new. Without it a "U" in this record's Hold would make
      // moveMirrorFlds copy the empty billing record over this one.
      b->seqNo(0);
      moveMirrorFlds(b, recObj);
      setFieldText(b, "SOURCE", "P");
      // Links billing to this record; the update below writes the link in the other direction.
      setFieldText(b, "MIRROR_SEQ_NO", std::to_string(seq));
      // A refused add ends the whole run, archive loading included.
      if (billing->addRecordPF() != 1) {
        if (locked) unlockRecord(0);
        delete billing;
        mirrorFiles[0] = nullptr;
        return 0;
      }
      if (locked) {
        setFieldText(recObj, "Mirror_Seq_No", std::to_string(b->seqNo()));
        const int32_t savedCount = mirrorCount;
        mirrorCount = 0;  // the partner exists now: nothing to mirror
        updateRecord(nullptr);
        mirrorCount = savedCount;
        unlockRecord(0);
      }
      char line[300];
      std::snprintf(line, sizeof line,
                    "   Previous %s Record Client: %s  Date: %s  Amount: %s added to Ardox", noun.c_str(),
                    fieldText(recObj, "Client_ID").c_str(), fieldText(recObj, "Date").c_str(),
                    fieldText(recObj, "Amount").c_str());
      log(data, line);
      stepOne();
    }
    delete billing;
    mirrorFiles[0] = nullptr;
  }
  if (options.loadArchive != 0) {
    const VLBillingPartners& p = vlBillingPartners();
    std::unique_ptr<CtFileObj> arch(p.openArchive ? p.openArchive() : nullptr);
    if (arch != nullptr && arch->record() != nullptr) {
      // The walk must cover all archive records, whatever the user's access.
      arch->setAlwaysValid(1);
      arch->changeSet(0);
      arch->setIndex(3);
      const char type = fee ? 'F' : 'C';
      std::vector<int32_t> archived;
      // The one-byte prefix selects fees or costs in index 3. The numbers are collected first,
      // which also gives the progress total.
      for (int r = arch->stepSet(&type, 1, CT_FIRST); r == 1; r = arch->stepSet(&type, 1, CT_NEXT)) {
        archived.push_back(arch->record()->seqNo());
      }
      start(fee ? "Fee Archive File" : "Cost Archive File", static_cast<int>(archived.size()));
      for (int32_t aseq : archived) {
        if (arch->readSeqNo(aseq) != 1) continue;
        CtRecObj* a = arch->record();
        const int tcodeType = static_cast<int>(fieldNumber(a, "TCODE_TYPE"));
        // Only types 0 and 5 are loaded.
        if (tcodeType != 0 && tcodeType != 5) continue;
        // Already here?
        CtRecObj scratch(fileDef);
        scratch.initializeRecord();
        setFieldText(&scratch, "Archived", "Y");
        setFieldText(&scratch, "Mirror_Seq_No", std::to_string(aseq));
        const int previous = setIndex(2);
        keyObj.reset();
        scratch.fldRef("Archived").appendBko(keyObj);
        scratch.fldRef("Mirror_Seq_No").appendBko(keyObj);
        // A copy hidden by timekeeper access would otherwise be missed and added a second time.
        const int saveValid = setAlwaysValid(1);
        // The search may stop at the next higher key, so both parts are compared. Looking for 57
        // where only 58 exists finds 58, and 57 counts as absent.
        const bool present = searchRecord(SRCH_GE) == 1 && fieldText(recObj, "Archived") == "Y" &&
                             static_cast<int32_t>(fieldNumber(recObj, "Mirror_Seq_No")) == aseq;
        setAlwaysValid(saveValid);
        setIndex(previous);
        if (present) continue;
        spcNewRecord(a, nullptr);
        // Copies added before a failure stay, and a later run passes over them as present.
        if (addRecordPF() != 1) return 0;
        ++options.counter;
        ++count;
        if (progress != nullptr) progress->step(count);
        char line[300];
        std::snprintf(line, sizeof line,
                      "   %s Archive Record Client: %s  Date: %s  Amount: %s added to Veltrano",
                      fee ? "Fee" : "Cost", fieldText(recObj, "Client_ID").c_str(),
                      fieldText(recObj, "Date").c_str(), fieldText(recObj, "Amount").c_str());
        log(data, line);
      }
    }
  }
  return 1;
}

}  // namespace vr
