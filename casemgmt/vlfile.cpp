/*
 * Opens the files of case management and adds the side work that goes with each record change.
 * newVLFileObj picks the class for an area and file number; the VLFileObj constructor then takes
 * the definition from the process-wide file list, opens the file and makes a record whose lookup
 * fields share that list's open lookup files. The list must therefore exist first. An add stores
 * the record before the cross-references, history and conflict index follow, since they need its
 * number, while update and delete do their side work before the base call. A plain open leaves out
 * lookups, history and cross-reference files.
 */
#include "casemgmt/vlfile.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "casemgmt/vlcal.h"
#include "casemgmt/vlcase.h"
#include "casemgmt/vlcodes.h"
#include "casemgmt/vlconchk.h"
#include "casemgmt/vljournal.h"
#include "casemgmt/vlrelpty.h"
#include "casemgmt/vlsmall.h"
#include "casemgmt/vltrans.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlfilemgr.h"
#include "casemgmt/vlpartners.h"
#include "casemgmt/vllayouts.h"
#include "casemgmt/vlsettings.h"
#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfldtext.h"
#include "platform/vrui.h"
#include "sysconfig/vremxref.h"
#include "sysconfig/vruser.h"

namespace vr {

namespace {

// While no opener is set, lookup files come from the factory in area 0 with no flags.
VLLookupOpener& lookupOpener() {
  static VLLookupOpener opener = nullptr;
  return opener;
}

std::unique_ptr<CtFileObj> openLookupFile(int index) {
  if (lookupOpener() != nullptr) return lookupOpener()(index);
  return newVLFileObj(0, index, 0);
}

// The resource that holds a file's related-party category list.
constexpr uint32_t kRPCatResType = 65555;
constexpr uint32_t kRPCatResNo = 1;

}  // namespace

// Affects lookup files opened from now on; those already held by the file list stay. Null returns
// to the factory.
void setVLLookupOpener(VLLookupOpener opener) { lookupOpener() = opener; }

// ---- VLRecObj -------------------------------------------------------------------

VLRecObj::VLRecObj(FileDefObj* def, CtFileObj* owner) : CtRecObj(def) { setFldFilePtrs(owner); }

VLRecObj::~VLRecObj() {
  // The fields point into the cells: unbind them before the cells may go.
  for (int n = 1; n <= fldObjCount(); ++n) {
    if (BaseFldObj* f = fldObj(n)) f->setLookupRef(nullptr);
  }
}

// The answer is a file number in area 0, which is also the file list's lookup slot; -1 means that
// the type has no lookup file. A general lookup field names its file in its own definition.
int VLRecObj::lookupFileNo(const FldDefObj& fld) {
  switch (fld.type) {
    case FT_CLIENT_ID: return 0;
    case FT_RELATED_PARTY: return 6;
    case FT_CALENDAR_CODE: return 7;
    case FT_TIMEKEEPER: return 8;
    case FT_CATEGORY: return 9;
    case FT_TCODE: return 10;
    case FT_TASK_CODE: return 11;
    case FT_LOOKUP: return fld.lookupFile;
    case FT_USER: return kVLUserFileNo;
    case FT_LOCATION: return 12;
    case FT_MACROID: return 13;
    default: return -1;
  }
}

// Binds each lookup field to the shared cell of its file, opening that file on first use. Records
// of several files thus look up through one open file and share its current position.
void VLRecObj::setFldFilePtrs(CtFileObj* owner) {
  VR_TRACE("VLRecObj::setFldFilePtrs");
  // The flags are read from the owner, so the owner's file must have been opened before its record
  // is made.
  if (owner != nullptr && (owner->openFlags & VLF_PLAIN_OPEN) != 0) return;
  VLFileListObj* list = vlFileList();
  if (list == nullptr) return;
  for (int n = 1; n <= fldObjCount(); ++n) {
    BaseFldObj* f = fldObj(n);
    if (f == nullptr || f->getFldDef() == nullptr) continue;
    FldDefObj* def = f->getFldDef();
    const int index = lookupFileNo(*def);
    if (index < 0) continue;
    if (def->type == FT_USER) def->lookupFile = kVLUserFileNo;
    std::shared_ptr<VLLookupCell> cell = list->getLUFileCell(index);
    if (cell == nullptr) continue;
    // A free slot is marked as being opened first: a lookup file whose own
    // records look up in it (the case file's Client_ID) does not open
    // itself again.
    if (!list->isLUFileOpen(index)) {
      std::unique_ptr<CtFileObj> file = openLookupFile(index);
      list->setLUFile(index, std::move(file));
    }
    // The field keeps a bare address inside the cell. Holding the shared pointer in cells_ keeps
    // that address good for the life of this record; moving the pointer does not move the cell.
    f->setLookupRef(&cell->ref);
    cells_.push_back(std::move(cell));
  }
}

// Defaults go in after the base has reset the record, as the reset would wipe them. Without a
// buffer there is nowhere to put them.
void VLRecObj::initializeRecord() {
  VR_TRACE("VLRecObj::initializeRecord");
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  for (int n = 1; n <= fldObjCount(); ++n) {
    if (BaseFldObj* f = fldObj(n)) f->setDefault();
  }
}

// Fields are paired by number, not by name, and copied as text, so both records should have the
// same field order. With the reset flag the target starts from its defaults and internal fields
// keep them; without it internal fields are copied too.
void VLRecObj::copyRecord(CtRecObj& source, int mode) {
  VR_TRACE("VLRecObj::copyRecord");
  const bool reset = (mode & kVLResetCopy) != 0;
  if (reset) initializeRecord();
  for (int n = 1; n <= fldObjCount(); ++n) {
    BaseFldObj* to = fldObj(n);
    BaseFldObj* from = source.fldObj(n);
    if (to == nullptr || from == nullptr) continue;
    if (reset && to->getFldDef() != nullptr && (to->getFldDef()->flags & FLD_INTERNAL) != 0) continue;
    to->copyFromAsText(from);
  }
}

// Copies all paired fields, internal ones included, without resetting first. The header goes along
// when either side asks for it.
VLRecObj& VLRecObj::operator=(const CtRecObj& source) {
  VR_TRACE("VLRecObj::operator=");
  if (&source == this) return *this;
  CtRecObj& src = const_cast<CtRecObj&>(source);
  for (int n = 1; n <= fldObjCount(); ++n) {
    BaseFldObj* to = fldObj(n);
    BaseFldObj* from = src.fldObj(n);
    if (to != nullptr && from != nullptr) to->copyFromAsText(from);
  }
  if (copyHdrOnAssign == 1 || source.copyHdrOnAssign == 1) copyHeader(source);
  return *this;
}

// ---- VLFileObj ------------------------------------------------------------------

VLFileObj::VLFileObj(int area, int file, int openFlags) : areaNo(area), fileNo(file) {
  VR_TRACE("VLFileObj::VLFileObj");
  VLFileListObj* list = vlFileList();
  // Leaving here or at the next test keeps catalogued_ false, so the destructor does not report to
  // the list a file that was never set up.
  if (list == nullptr) return;
  // The shared pointer keeps the definition alive for as long as this object, while fileDef is
  // just a plain view of it.
  heldDef = list->aopFileDefShared(area, file);
  if (heldDef == nullptr) return;
  catalogued_ = true;
  aopId = list->aopName(area);
  fileId = list->aopFileName(area, file);
  title = list->aopFileTitle(area, file);
  fileDef = heldDef.get();
  syncOpen = (openFlags & VLF_SYNC_OPEN) != 0 ? 1 : 0;
  opened_ = openFile(list->aopFullName(area, file).c_str(), openFlags);
  // After a failed quiet open there is no record, so callers have to test opened() and record(). A
  // failed open without the quiet flag still goes on to make one.
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  if ((openFlags & CTF_DEF_ONLY) != 0) return;
  // With this flag the derived class makes its own record type, and no general one is built here.
  if ((openFlags & VLF_OWN_RECORD) == 0) {
    ownRec = new VLRecObj(fileDef, this);
    recObj = ownRec;
  }
  if ((this->openFlags & VLF_PLAIN_OPEN) != 0) return;
  if (fileDef->hdrFlag(HDR_AUDITED) && vlSettings().recordHistory != 0) auditMode = VLAUDIT_ON;
  if (auditMode != VLAUDIT_OFF) openHistoryAtConstruction();
  // The related-party file itself (area 0, file 6) is the target of cross-references and keeps
  // none of its own.
  if (fileDef->hdrFlag(HDR_RELATED_PARTY) && !(area == 0 && file == 6)) rpXrefFile = new VLRPXrefFileObj(0);
  if (fileDef->hdrFlag(HDR_EMAIL)) {
    const std::string folder = list->dataFolder();
    emailXRefFile = new EmailXRefFileObj(0, folder.empty() ? nullptr : folder.c_str());
  }
}

// The first try is quiet so that the error can be sorted. A corrupt file gets its own message and
// the object goes on without history; any other failure is tried again without the quiet flag.
// That second object is kept even if it fails too, which is why users of vlAuditFile test both the
// pointer and opened().
void VLFileObj::openHistoryAtConstruction() {
  const std::string folder = vlFileList() != nullptr ? vlFileList()->dataFolder() : vlSettings().dataFolder;
  vlAuditFile = new VLAuditFileObj(folder, CTF_QUIET);
  const int error = vlAuditFile->ctErr;
  if (error == kVLCorruptFileError) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Error (%d) occurred while attempting to open the History file. Run the Reindex program and select "
                  "History File (vlaudit).",
                  error);
    MessageBoxRequest box;
    box.text = text;
    ui().messageBox(box);
    delete vlAuditFile;
    vlAuditFile = nullptr;
  } else if (error != 0 || !vlAuditFile->opened()) {
    delete vlAuditFile;
    vlAuditFile = new VLAuditFileObj(folder, 0);
  }
}

VLFileObj::~VLFileObj() {
  VR_TRACE("VLFileObj::~VLFileObj");
  // Mirror files still open (a big update keeps them) close with the file.
  bigUpdate = 0;
  for (int i = 0; i < kMaxMirrors; ++i) closeMirrorFile(i);
  // A record put in recObj by someone else is not ours to delete; our own is unhooked before it
  // goes.
  if (recObj == ownRec) recObj = nullptr;
  delete ownRec;
  ownRec = nullptr;
  delete vlAuditFile;
  vlAuditFile = nullptr;
  delete rpXrefFile;
  rpXrefFile = nullptr;
  delete emailXRefFile;
  emailXRefFile = nullptr;
  // The list may already be gone at shutdown. heldDef is a member and outlives this body, so
  // fileDef can still be passed.
  if (catalogued_ && vlFileList() != nullptr) vlFileList()->checkCloseLUFiles(fileDef);
}

void VLFileObj::setupMirror(int count, bool active) {
  mirrorCount = count;
  fileManager = &vlFileManager();
  partnerMarkers[0] = active ? 1 : 0;
}

// Does nothing when the slot is taken or billing supplied no opener. The mirror takes over this
// file's alwaysValid setting as it stands now; a later change here is not passed on by this
// method.
void VLFileObj::openBillingMirror(int index, const char* syncName) {
  VR_TRACE("VLFileObj::openBillingMirror");
  if (!validIndex(index) || mirrorFiles[index] != nullptr) return;
  const VLBillingPartners& p = vlBillingPartners();
  if (!p.open) return;
  SyncFileObj* m = p.open(syncName);
  if (m == nullptr) return;
  m->setSyncSys(2, 0);
  m->setAlwaysValid(alwaysValid);
  mirrorFiles[index] = m;
}

// Any answer other than 1 becomes 0, as does a missing mirror or search function, so 0 does not
// tell an absent partner from an absent record.
int VLFileObj::searchBillingMirror(int index, const char* syncName, const std::vector<std::string>& key) {
  SyncFileObj* m = mirrorFile(index);
  const VLBillingPartners& p = vlBillingPartners();
  if (m == nullptr || !p.search) return 0;
  return p.search(m, syncName, key) == 1 ? 1 : 0;
}

// Switching off keeps the history file open, so switching on again costs no second open.
void VLFileObj::setAuditMode(int mode) {
  VR_TRACE("VLFileObj::setAuditMode");
  auditMode = mode;
  if (mode != VLAUDIT_OFF && vlAuditFile == nullptr) vlAuditFile = new VLAuditFileObj(vlSettings().dataFolder, 0);
}

// Removes at most one record a call, the oldest, once the file is over the limit. A large excess
// therefore goes down step by step over many calls.
void VLFileObj::checkAuditFileSize() {
  VR_TRACE("VLFileObj::checkAuditFileSize");
  VLAuditFileObj* audit = vlAuditFile;
  if (audit == nullptr || !audit->opened() || audit->auditRec() == nullptr) return;
  if (audit->fileSize(1) <= static_cast<int64_t>(vlSettings().maxHistorySize)) return;
  // Index 0 orders the records by sequence number: the first is the oldest.
  const int previous = audit->setIndex(0);
  if (audit->stepRecord(CT_FIRST) == 1) {
    int result = 0;
    // Without waiting: if another user holds the oldest record, the trimming is left to a later
    // call.
    if (audit->lockRecord(LOCKF_NO_WAIT, &result, 0) == 1) {
      audit->deleteRecord();
      audit->unlockRecord(0);
    }
  }
  audit->setIndex(previous);
}

// The caller owns the result, which can be null. It is a fresh object with the same area, file and
// flags, not a copy of the current record or position.
CtFileObj* VLFileObj::clone() { return newVLFileObj(areaNo, fileNo, openFlags).release(); }

// Just the exact text Y switches a flag on. A missing field, or no case file at all, counts as
// off.
int32_t VLFileObj::calcHdrFlags(CtFileObj* caseFile) {
  if (caseFile == nullptr || caseFile->record() == nullptr) return 0;
  CtRecObj* c = caseFile->record();
  auto on = [c](const char* name) {
    BaseFldObj* f = c->fldPtr(name);
    return f != nullptr && std::strcmp(f->cvtToStr(), "Y") == 0;
  };
  return (on("Inactive") ? VLHDR_INACTIVE : 0) | (on("Secure_Client") ? VLHDR_SECURE : 0);
}

// Takes the inactive and secure flags over from the client's case record. A blank client, or a
// file not tied to one, ends with both flags clear.
void VLFileObj::setHdrFlags(CtRecObj* rec) {
  VR_TRACE("VLFileObj::setHdrFlags");
  CtRecObj* r = rec != nullptr ? rec : recObj;
  if (r == nullptr) return;
  CtFileObj* caseFile = nullptr;
  const AopFileRec* entry = vlFileList() != nullptr ? vlFileList()->aopFile(areaNo, fileNo) : nullptr;
  const int32_t w = entry != nullptr ? entry->flags : 0;
  // Catalogue flags of 9 (8 + 1) make this false, since bit 1 is set and bits 4 and 16 are clear;
  // 0, also used when there is no entry, makes it true.
  const bool fromClient = (w & 0x1) == 0 || (w & 0x10) != 0 || (w & 0x4) != 0;
  if (fromClient && r->getFileDef()->searchFldName("Client_ID") != nullptr) {
    BaseFldObj& client = r->fldRef("Client_ID");
    if (client.lookUp(nullptr) == 1) {
      // The successful lookUp has just placed the shared lookup file on this client, so its
      // current record is the one to read the flags from.
      FldLookupFile** ref = client.getLookupRef();
      caseFile = ref != nullptr ? dynamic_cast<CtFileObj*>(*ref) : nullptr;
    } else if (client.isBlank() == 0) {
      return;  // a client that is not found leaves the flags as they are
    }
  }
  r->hdrFlags(calcHdrFlags(caseFile));
}

int VLFileObj::addRecordPF() {
  VR_TRACE("VLFileObj::addRecordPF");
  // Before the base call, so that the flags are stored with the new record.
  setHdrFlags(nullptr);
  const int result = SyncFileObj::addRecordPF();
  if (result != 1) return result;
  // From here on the record exists and has its sequence number, which the cross-references and
  // index keys carry.
  addXrefs();
  updateEmailXRefFile(1);
  if (auditMode != VLAUDIT_OFF && vlAuditFile != nullptr && vlAuditFile->opened()) auditAddRec(vlAuditFile, true);
  if ((openFlags & VLF_PLAIN_OPEN) == 0) updateConflictIndexFiles(*this, nullptr);
  return 1;
}

int VLFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("VLFileObj::updateRecord");
  // First, because it writes new cross-reference numbers into the fields of the current record,
  // and the base call at the end has to store them.
  updateXrefs();
  updateEmailXRefFile(2);
  if (auditMode != VLAUDIT_OFF && vlAuditFile != nullptr && vlAuditFile->opened()) {
    auditUpdRec(vlAuditFile, true, 1);
  }
  if (vlSearchUpdateTypes().conflict == 0 && (openFlags & VLF_PLAIN_OPEN) == 0 && recObj != nullptr) {
    // The stored version of the record, to index only the new words.
    if (oldRec == nullptr) oldRec = std::make_unique<CtRecObj>(fileDef);
    // Must come before the base call, while the file still holds the old text. It reads into a
    // separate buffer, so the edited record is not overwritten.
    readSeqNo(recObj->seqNo(), oldRec.get());
    updateConflictIndexFiles(*this, oldRec.get());
  }
  return SyncFileObj::updateRecord(rec);
}

int VLFileObj::deleteRecord() {
  VR_TRACE("VLFileObj::deleteRecord");
  // Before the delete, while the record's fields still give the numbers of its cross-references.
  // Words in the conflict index are not removed here.
  deleteXrefs();
  updateEmailXRefFile(3);
  return SyncFileObj::deleteRecord();
}

// ---- related-party cross-references ---------------------------------------------------

bool VLFileObj::keepsXrefs() const {
  // The gate of the three xref methods below: past it, rpXrefFile, its record and recObj may be
  // used without further tests.
  return fileDef != nullptr && fileDef->hdrFlag(HDR_RELATED_PARTY) && !(areaNo == 0 && fileNo == 6) &&
         rpXrefFile != nullptr && rpXrefFile->opened && rpXrefFile->record() != nullptr && recObj != nullptr;
}

// Relies on a successful lookUp of the field just before, since the party's number is taken from
// the current position of the shared lookup file. It fills the record only; storing it is up to
// the caller.
void VLFileObj::fillXref(int physNo, BaseFldObj& field) {
  CtRecObj* x = rpXrefFile->record();
  x->initializeRecord();
  FldLookupFile** ref = field.getLookupRef();
  auto* parties = ref != nullptr ? dynamic_cast<CtFileObj*>(*ref) : nullptr;
  const int32_t partySeq = parties != nullptr ? parties->getCurrSeqNo() : 0;
  x->fldRef("RP_Seq_No").setFromStr(std::to_string(partySeq).c_str());
  if (fileDef->searchFldName("Client_ID") != nullptr) {
    x->fldRef("Client_ID").setFromStr(recObj->fldRef("Client_ID").cvtToStr());
  }
  x->fldRef("AOP_ID").setFromStr(aopId.c_str());
  x->fldRef("File_ID").setFromStr(fileId.c_str());
  x->fldRef("Field_No").setFromStr(std::to_string(physNo).c_str());
  x->fldRef("File_Seq_No").setFromStr(std::to_string(recObj->seqNo()).c_str());
}

// Gives each filled related-party field a cross-reference and keeps its number in the field, 0
// standing for none. The new record is locked meanwhile, because it is written once more at the
// end.
void VLFileObj::addXrefs() {
  if (!keepsXrefs()) return;
  int lockResult = 0;
  if (lockRecord(0, &lockResult, 0) != 1) return;
  for (int n = 1; n <= recObj->fldObjCount(); ++n) {
    auto* field = dynamic_cast<RelPty*>(recObj->fldObj(n));
    if (field == nullptr || field->getFldDef() == nullptr || field->getFldDef()->type != FT_RELATED_PARTY) continue;
    if (field->isBlank() != 0 || field->lookUp(nullptr) != 1) {
      field->xrefSeqNo(0);
      continue;
    }
    fillXref(field->getFldDef()->physNo, *field);
    CtRecObj* x = rpXrefFile->record();
    if (rpXrefFile->CtFileObj::addRecordPF() == 1) {
      field->xrefSeqNo(x->seqNo());
      continue;
    }
    // The same cross-reference exists already: take its number.
    BuildKeyObject& key = rpXrefFile->key();
    // The parts go in by the order and width of the index's segments, hence the casts: 32 bits for
    // the two sequence numbers, 16 for the field number.
    key.reset();
    key + static_cast<int32_t>(x->fldRef("RP_Seq_No").cvtToDouble());
    key + x->fldRef("Client_ID").cvtToStr();
    key + x->fldRef("AOP_ID").cvtToStr();
    key + x->fldRef("File_ID").cvtToStr();
    key + static_cast<int16_t>(x->fldRef("Field_No").cvtToDouble());
    key + static_cast<int32_t>(x->fldRef("File_Seq_No").cvtToDouble());
    rpXrefFile->setIndex(1);
    field->xrefSeqNo(rpXrefFile->searchRecord(SRCH_EQ) == 1 ? x->seqNo() : 0);
  }
  // The base version on purpose: this class's own updateRecord would run the cross-reference,
  // e-mail, history and index work again for a record just added.
  CtFileObj::updateRecord(nullptr);
  unlockRecord(0);
}

// Compares each field's stored number with its present content. No number and a party: an entry is
// added. A number and a blank field: the entry is deleted and the number set to 0. A number and a
// party: the entry is rewritten under the same number. The changed numbers reach the file through
// the update that follows in updateRecord.
void VLFileObj::updateXrefs() {
  if (!keepsXrefs()) return;
  for (int n = 1; n <= recObj->fldObjCount(); ++n) {
    auto* field = dynamic_cast<RelPty*>(recObj->fldObj(n));
    if (field == nullptr || field->getFldDef() == nullptr || field->getFldDef()->type != FT_RELATED_PARTY) continue;
    const int32_t number = field->xrefSeqNo();
    const bool blank = field->isBlank() != 0;
    int lockResult = 0;
    if (number == 0 && !blank && field->lookUp(nullptr) == 1) {
      fillXref(field->getFldDef()->physNo, *field);
      if (rpXrefFile->CtFileObj::addRecordPF() != 1) {
        rpXrefFile->fileError(1340, 0, "Duplicate Key");
        continue;
      }
      field->xrefSeqNo(rpXrefFile->record()->seqNo());
    } else if (number != 0 && blank) {
      if (rpXrefFile->readSeqNo(number) && rpXrefFile->lockRecord(0, &lockResult, number) == 1) {
        rpXrefFile->CtFileObj::deleteRecord();
        rpXrefFile->unlockRecord(0);
      }
      // Back to 0, so that a party entered later is added as new.
      field->xrefSeqNo(0);
    } else if (number != 0 && field->lookUp(nullptr) == 1) {
      if (rpXrefFile->lockRecord(0, &lockResult, number) == 1) {
        CtRecObj* x = rpXrefFile->record();
        FldLookupFile** ref = field->getLookupRef();
        auto* parties = ref != nullptr ? dynamic_cast<CtFileObj*>(*ref) : nullptr;
        x->fldRef("RP_Seq_No").setFromStr(std::to_string(parties != nullptr ? parties->getCurrSeqNo() : 0).c_str());
        if (fileDef->searchFldName("Client_ID") != nullptr) {
          x->fldRef("Client_ID").setFromStr(recObj->fldRef("Client_ID").cvtToStr());
        }
        rpXrefFile->CtFileObj::updateRecord(nullptr);
        rpXrefFile->unlockRecord(0);
      }
    }
  }
}

// The numbers in the fields are left as they are, since the record holding them is deleted next.
void VLFileObj::deleteXrefs() {
  if (!keepsXrefs()) return;
  for (int n = 1; n <= recObj->fldObjCount(); ++n) {
    auto* field = dynamic_cast<RelPty*>(recObj->fldObj(n));
    if (field == nullptr || field->getFldDef() == nullptr || field->getFldDef()->type != FT_RELATED_PARTY) continue;
    const int32_t number = field->xrefSeqNo();
    int lockResult = 0;
    if (number != 0 && rpXrefFile->lockRecord(0, &lockResult, number) == 1) {
      rpXrefFile->CtFileObj::deleteRecord();
      rpXrefFile->unlockRecord(0);
    }
  }
}

// The kind is 1 for an add, 2 for an update and 3 for a delete. Files 0 and 6 of area 0 are
// handled, and they differ in the fields named as keys: Client_ID identifies a record of file 0,
// RP_Key one of file 6.
void VLFileObj::updateEmailXRefFile(int kind) {
  VR_TRACE("VLFileObj::updateEmailXRefFile");
  if (fileDef == nullptr || !fileDef->hdrFlag(HDR_EMAIL) || emailXRefFile == nullptr || !emailXRefFile->opened()) return;
  if (areaNo != 0 || (fileNo != 0 && fileNo != 6) || recObj == nullptr) return;
  EmailXRefRequest request;
  request.sourceFile = this;
  request.aopName = aopId;
  request.aopFileName = fileId;
  request.keyFields = fileNo == 0 ? "Name||Contact" : "RP_Key|Name|Organization";
  // Reads the header flags as they stand, so on an add setHdrFlags has to run earlier, as it does
  // in addRecordPF.
  request.secure = recObj->hdrFlags() & VLHDR_SECURE;
  request.clientRpKey = recObj->fldRef(fileNo == 0 ? "Client_ID" : "RP_Key").cvtToStr();
  if (kind == 1) emailXRefFile->addRecords(request);
  if (kind == 2) emailXRefFile->updateRecords(request);
  if (kind == 3) emailXRefFile->deleteRecords(request);
}

// The cheap tests come first: general access, then the secure flag. Only a secure record with a
// client reaches the cache, which decides by client and current user.
int VLFileObj::isValidRecord() {
  VR_TRACE("VLFileObj::isValidRecord");
  if (appState().allRecordAccess != 0 || alwaysValid != 0) return 1;
  if (recObj == nullptr || (recObj->hdrFlags() & VLHDR_SECURE) == 0) return 1;
  if (fileDef->searchFldName("Client_ID") == nullptr) {
    // A secure record without a client cannot be judged: it is not shown.
    setErrorSourceFile("VLFILE");
    errorHandlerBase(2005, 1, "", true);
    return 0;
  }
  const std::string client = recObj->fldRef("Client_ID").cvtToStr();
  return vlSecureClientCache().isValid(client.c_str(), appState().currentUserId.c_str()) ? 1 : 0;
}

// ---- secure-client cache ------------------------------------------------------------

VLSecureClientCache& vlSecureClientCache() {
  static VLSecureClientCache cache;
  return cache;
}

// Adds the clients granted to the current user. The answer is 1 on every path, so it does not tell
// whether the file could be read.
int VLSecureClientCache::loadCache() {
  VR_TRACE("VLSecureClientCache::loadCache");
  // A plain open is enough for reading and avoids opening lookup and history files.
  VLFileObj secure(0, 14, VLF_PLAIN_OPEN);
  CtRecObj* rec = secure.record();
  if (!secure.opened() || rec == nullptr) return 1;
  const std::string user = appState().currentUserId;
  // Index 2 begins with User_ID, stored scrambled over the field's length
  // less its NUL.
  const int width = rec->getFileDef()->getFldLen("User_ID");
  if (width <= 1) return 1;
  // For a field length of 9 the prefix is 8 scrambled bytes and a closing 0. All 9 are compared,
  // so another user's entries end the loop.
  std::vector<char> prefix(static_cast<size_t>(width), '\0');
  std::memcpy(prefix.data(), rec->asciiToEncrypt(user.c_str(), width - 1), static_cast<size_t>(width - 1));
  secure.setIndex(2);
  rec->initializeRecord();
  for (int r = secure.stepSet(prefix.data(), width, CT_FIRST); r == 1;
       r = secure.stepSet(prefix.data(), width, CT_NEXT)) {
    const std::string client = rec->fldRef("Client_ID").cvtToStr();
    addValidClient(client.c_str(), user.c_str());
  }
  return 1;
}

std::string VLFileObj::RPCatList() {
  VR_TRACE("VLFileObj::RPCatList");
  if (readResRec(kRPCatResType, kRPCatResNo) != 1) return std::string();
  int length = 0;
  const uint8_t* data = getResBuffer(&length);
  if (data == nullptr || length <= 0) return std::string();
  // The text ends at the first 0 byte, or at the resource's length when there is none, so the read
  // stays within the buffer.
  const void* nul = std::memchr(data, 0, static_cast<size_t>(length));
  const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : static_cast<size_t>(length);
  return std::string(reinterpret_cast<const char*>(data), n);
}

bool VLFileObj::RPCatList(const std::string& text) {
  VR_TRACE("VLFileObj::RPCatList.set");
  // One more byte than the text, for the closing 0 that the reading version looks for: a
  // two-character list takes 3 bytes.
  setResBufferSize(static_cast<int>(text.size() + 1));
  int length = 0;
  uint8_t* data = getResBuffer(&length);
  if (data == nullptr || length < static_cast<int>(text.size() + 1)) return false;
  std::memcpy(data, text.c_str(), text.size() + 1);
  return updateResRec(kRPCatResType, kRPCatResNo) == 1;
}

int VLFileObj::mirSeqNoCount() {
  VR_TRACE("VLFileObj::mirSeqNoCount");
  uint8_t low[kCtKeyBuf] = {};
  uint8_t high[kCtKeyBuf] = {};
  // {character 0, integer 0, integer 0} .. {character 0, integer 0, max}.
  const int32_t top = 2147483647;
  // Offset 5 skips the character and the first integer. The low key stays all zero, so the range
  // covers every non-negative last integer under a zero character and a zero first integer.
  std::memcpy(high + 1 + 4, &top, sizeof top);
  return recordCount(low, high);
}

// ---- first codes ------------------------------------------------------------------

VLTimekeeperRestriction& vlTimekeeperRestriction() {
  static VLTimekeeperRestriction r;
  return r;
}

// Number 0 is allowed even under a restriction. Entries beyond the list size are ignored, so a
// number placed there is refused.
int vlTimekeeperAccess(int number) {
  const VLTimekeeperRestriction& r = vlTimekeeperRestriction();
  if (!r.on || number == 0) return 1;
  const size_t n = std::min(r.numbers.size(), static_cast<size_t>(kVLTimekeeperListSize));
  for (size_t i = 0; i < n; ++i) {
    if (r.numbers[i] == number) return 1;
  }
  return 0;
}

namespace {

// Steps through system file k of area 0 in its first index's order until
// take answers true for a record; the answer is what take stored.
template <typename Take>
void stepCodes(int file, Take take) {
  // A file object of its own, so stepping does not disturb the position of any lookup file; it
  // closes on return.
  VLFileObj codes(0, file, 0);
  if (!codes.opened() || codes.record() == nullptr) return;
  codes.setIndex(1);
  for (int r = codes.stepRecord(CT_FIRST); r == 1; r = codes.stepRecord(CT_NEXT)) {
    if (take(*codes.record())) return;
  }
}

int fieldInt(CtRecObj& rec, const char* name) { return static_cast<int>(rec.fldRef(name).cvtToDouble()); }

}  // namespace

// The answer is 0 when no timekeeper is allowed or the file cannot be opened.
int vlGet1stTimekeeper() {
  VR_TRACE("vlGet1stTimekeeper");
  int found = 0;
  stepCodes(8, [&found](CtRecObj& rec) {
    const int number = fieldInt(rec, "Empl");
    if (vlTimekeeperAccess(number) != 1) return false;
    found = number;
    return true;
  });
  return found;
}

// Looks at codes of type 0 and 5 alone. A blank kind takes the first of them, and kind C also
// takes a fee type containing E or A. If nothing matches the answer is 1, whether or not such a
// code exists.
int vlGet1stTcode(char kind) {
  VR_TRACE("vlGet1stTcode");
  int found = 1;
  stepCodes(10, [&found, kind](CtRecObj& rec) {
    const int type = fieldInt(rec, "Tcode_Type");
    if (type != 0 && type != 5) return false;
    const std::string fee = rec.fldRef("Exp_Adv_Fee_Type").cvtToStr();
    const bool match = (!fee.empty() && fee[0] == kind) || kind == ' ' ||
                       (kind == 'C' && fee.find_first_of("EA") != std::string::npos);
    if (!match) return false;
    found = fieldInt(rec, "Tcode");
    return true;
  });
  return found;
}

// Takes the first record in index order; 1 stands when there is none.
int vlGet1stCategory() {
  VR_TRACE("vlGet1stCategory");
  int found = 1;
  stepCodes(9, [&found](CtRecObj& rec) {
    found = fieldInt(rec, "Category_Number");
    return true;
  });
  return found;
}

// ---- the factory ------------------------------------------------------------------

std::unique_ptr<CtFileObj> newVLFileObj(int area, int file, int openFlags) {
  VR_TRACE("newVLFileObj");
  VLFileListObj* list = vlFileList();
  if (list == nullptr) return nullptr;
  // Ahead of the catalogue test, because the user file has its own class and path and needs no
  // catalogue entry.
  if (area == 0 && file == kVLUserFileNo) {
    const std::string folder = list->dataFolder();
    return std::make_unique<UserFileObj>(openFlags, folder.empty() ? nullptr : folder.c_str());
  }
  // Also guarantees the entry that the flags test for files from 18 up reads without a null check.
  if (list->aopFile(area, file) == nullptr) return nullptr;
  if (area != 0) return std::make_unique<VLCaseRelFileObj>(area, file, openFlags);
  switch (file) {
    case 0: return std::make_unique<VLCaseFileObj>(openFlags);
    case 1: return std::make_unique<VLTimerFileObj>(openFlags);
    case 2: return std::make_unique<VLCalFileObj>(nullptr, openFlags);
    case 3: return std::make_unique<VLDocHistFileObj>(nullptr, openFlags);
    case 4: return std::make_unique<VLFeeFileObj>(openFlags);
    case 5: return std::make_unique<VLCostFileObj>(openFlags);
    case 6: return std::make_unique<VLRelPtyFileObj>(openFlags);
    case 7: return std::make_unique<VLCalRefFileObj>(openFlags);
    case 8: return std::make_unique<VLTkprFileObj>(openFlags);
    case 9: return std::make_unique<VLCatFileObj>(openFlags);
    case 10: return std::make_unique<VLTcodeFileObj>(openFlags);
    case 11: return std::make_unique<VLTaskCodeFileObj>(openFlags);
    case 12: return std::make_unique<VLLocFileObj>(openFlags);
    case 13: return std::make_unique<VLTextMacroFileObj>(openFlags);
    case 14: return std::make_unique<VLSecCaseFileObj>(openFlags);
    case 17: return std::make_unique<VLIMFileObj>(openFlags);
    default: break;
  }
  if (file == 15) return std::make_unique<VLRPLinkFileObj>(openFlags);
  if (file == 16) return std::make_unique<VLAuditFileObj>(list->dataFolder(), openFlags);
  if (file >= 18) {
    // The whole flags value must be 9; any other combination is treated as a file of case-related
    // records.
    if (list->aopFile(0, file)->flags == 9) return std::make_unique<VLSysLUFileObj>(file, openFlags);
    return std::make_unique<VLCaseRelFileObj>(0, file, openFlags);
  }
  return nullptr;
}

VLCaseRelFileObj::VLCaseRelFileObj(int area, int file, int openFlags) : VLFileObj(area, file, openFlags) {}
VLCaseRelFileObj::~VLCaseRelFileObj() = default;

VLSysLUFileObj::VLSysLUFileObj(int file, int openFlags) : VLFileObj(0, file, openFlags) {}
VLSysLUFileObj::~VLSysLUFileObj() = default;

// Null searches for the empty text. On a hit the record holds the entry found, and the caller's
// index is put back either way.
int VLSysLUFileObj::searchSysLU(const char* text) {
  VR_TRACE("VLSysLUFileObj::searchSysLU");
  if (recObj == nullptr) return 0;
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj + (text != nullptr ? text : "");
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

namespace {

// The folder must be empty or end in a separator, as none is added here.
std::string systemPath(const char* name) {
  const std::string folder = vlFileList() != nullptr ? vlFileList()->dataFolder() : vlSettings().dataFolder;
  return folder + "VLSYSTEM\\" + name;
}

// Tells the definition functions whether a data folder is set; it uses the same choice of folder
// as systemPath.
bool inFolder() {
  return !(vlFileList() != nullptr ? vlFileList()->dataFolder() : vlSettings().dataFolder).empty();
}

}  // namespace

VLRPXrefFileObj::VLRPXrefFileObj(int openFlags) {
  fileDef = &vlRPXrefFileDef(inFolder());
  opened = openFile(systemPath("VLXREF").c_str(), openFlags);
  const bool quietFailed = (openFlags & CTF_QUIET) != 0 && !opened;
  // The record has no owner, so the plain-open test in setFldFilePtrs is passed over and its
  // lookup fields are bound whatever the flags.
  if (!quietFailed && (openFlags & CTF_DEF_ONLY) == 0) recObj = new VLRecObj(fileDef, nullptr);
}

VLRPXrefFileObj::~VLRPXrefFileObj() {
  // This class made the record itself and frees it here; the pointer is cleared so that nothing
  // later sees a freed record.
  delete recObj;
  recObj = nullptr;
}

VLRPLinkFileObj::VLRPLinkFileObj(int openFlags) {
  fileDef = &vlRPLinkFileDef(inFolder());
  opened = openFile(systemPath("VLRELLNK").c_str(), openFlags);
  // As with the cross-reference file, a failed quiet open or a definition-only open leaves recObj
  // without a record, so callers test for it.
  const bool quietFailed = (openFlags & CTF_QUIET) != 0 && !opened;
  if (!quietFailed && (openFlags & CTF_DEF_ONLY) == 0) recObj = new VLRecObj(fileDef, nullptr);
}

VLRPLinkFileObj::~VLRPLinkFileObj() {
  delete recObj;
  recObj = nullptr;
}

}  // namespace vr
