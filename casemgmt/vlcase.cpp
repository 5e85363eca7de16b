/*
 * Keeps the case records of clients in step with billing's client file and with the client's other
 * records. Field and record checks run before a case is stored; an update recomputes the header
 * flags and passes a change on, and a delete asks billing before it touches anything here. The
 * mirror hooks copy fields in both directions and correct values that one side may not take over
 * from the other. All of this works on one case record, which the base class also reaches through
 * its own pointers.
 */
#include "casemgmt/vlcase.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlpartners.h"
#include "casemgmt/vlsettings.h"
#include "casemgmt/vlsilent.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrfmtid.h"
#include "data/vrmemo.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

constexpr int kCaseMgmtProduct = 2;

// Both conditions must hold: with the link on, another program saving the same case is not held to
// these rules.
bool quickBooksRules() { return vlSettings().quickBooksLink() && appState().currentProductId == kCaseMgmtProduct; }

// The client id in its stored form (the format of the firm's client ids).
std::string storedClientId(const char* textIn) {
  ClientIdObject id;
  id.isValidClntStr(textIn != nullptr ? textIn : "", ClientIdObject::kStore);
  // An id may fill the whole array without a NUL, so the length is taken with strnlen and bounded
  // by the array.
  char stored[ClientIdObject::kIdLen] = {};
  id.copyId(stored);
  return std::string(stored, strnlen(stored, sizeof stored));
}

// Whether a definition is that of billing's client file "axclient".
bool isBillingClientDef(const FileDefObj* def) {
  if (def == nullptr) return false;
  const char* name = def->ifil().pfilnam;
  if (name == nullptr) return false;
  const char* base = name;
  // Leaves base after the last slash of either kind, so "data\axclient" and "data/axclient" both
  // compare as "axclient", whatever the case of the letters.
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return strcasecmp(base, "axclient") == 0;
}

int32_t caseFlags(CtRecObj* rec) {
  return (fieldText(rec, "Inactive") == "Y" ? VLHDR_INACTIVE : 0) |
         (fieldText(rec, "Secure_Client") == "Y" ? VLHDR_SECURE : 0);
}

// Reads the raw byte from the record buffer. No record, no such field or no buffer gives 0, so
// callers treat the client as not billed progressively.
uint8_t progressBilling(CtRecObj* billing) {
  if (billing == nullptr) return 0;
  const int offset = billing->getFileDef()->getFldOffset("Progress_Billing");
  if (offset < 0 || billing->buffer() == nullptr) return 0;
  return billing->buffer()[offset];
}

}  // namespace

// Without the partner's callback no client counts as a split-fee client, and a callback result
// other than 1 also means no.
int vlSplitFeeClient(const std::string& clientId) {
  const VLBillingPartners& p = vlBillingPartners();
  if (!p.splitFeeClient) return 0;
  return p.splitFeeClient(storedClientId(clientId.c_str())) == 1 ? 1 : 0;
}

// ---- VLCaseRecObj -----------------------------------------------------------------

VLCaseRecObj::VLCaseRecObj(FileDefObj* def, CtFileObj* owner) : VLRecObj(def, owner) {}

void VLCaseRecObj::initializeRecord() {
  VR_TRACE("VLCaseRecObj::initializeRecord");
  VLRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  // Only a blank date is filled, so a date already set by the base initialisation survives.
  if (auto* open = dynamic_cast<Date*>(fldPtr("Date_Open")); open != nullptr && open->isBlank() != 0) open->setToCurrent();
  if (BaseFldObj* qb = fldPtr("QB_Integration")) qb->setFromStr("Y");
}

int VLCaseRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                              BaseFldObj* fld) {
  VR_TRACE("VLCaseRecObj::validateFld");
  // The general check comes first and its refusal stands. The area check then applies only to a
  // filled AOP; an empty one is accepted.
  const int base = CtRecObj::validateFld(name, value, message, result, fld);
  if (base != 1 || name == nullptr || std::strcmp(name, "AOP") != 0 || value == nullptr || value[0] == '\0') {
    return base;
  }
  VLFileListObj* list = vlFileList();
  // aopNo gives an index, so 0 is a valid area and only a negative result means unknown. With no
  // file list at all, a filled AOP is refused.
  if (list != nullptr && list->aopNo(value) >= 0) return base;
  if (result != nullptr) *result = 7;
  if (message != nullptr) *message = fldValMsg(7, fld != nullptr ? 14 : -1, nullptr, nullptr);
  return 0;
}

int VLCaseRecObj::validateRec(ErrListObj& errors) {
  VR_TRACE("VLCaseRecObj::validateRec");
  const int base = CtRecObj::validateRec(errors);
  if (quickBooksRules()) {
    const std::string name = fieldText(this, "Name");
    if (name.empty()) errors.add("Name", "QuickBooks requires Name.");
    if (name.find(':') != std::string::npos) errors.add("Name", "Invalid QuickBooks Name. Colon not allowed.");
  }
  // The error count overrides the base result, so an entry that was already in the list when this
  // was called also makes the record invalid.
  return errors.getCount() > 0 ? 0 : base;
}

int VLCaseRecObj::calcHdrFlags() { return caseFlags(this); }

// ---- VLCaseFileObj ----------------------------------------------------------------

VLCaseFileObj::VLCaseFileObj(int openFlags) : VLFileObj(0, 0, openFlags | VLF_OWN_RECORD) {
  VR_TRACE("VLCaseFileObj::VLCaseFileObj");
  // The mirror is set up before the early returns below, so it is also set for a file object that
  // gets no case record.
  setupMirror(1, productInstalled(1) || productInstalled(5));
  deleteRelated = 1;
  if (fileDef == nullptr) return;
  if ((openFlags & CTF_QUIET) != 0 && !opened()) return;
  if ((openFlags & CTF_DEF_ONLY) != 0) return;
  // On the early returns above caseRec_ stays null, which is why the methods below test it. When
  // the record is made, three pointers share the one object, and ownRec is the one through which
  // it is deleted.
  caseRec_ = new VLCaseRecObj(fileDef, this);
  ownRec = caseRec_;
  recObj = caseRec_;
}

// The base destructor deletes the case record (it is the own record).
VLCaseFileObj::~VLCaseFileObj() { caseRec_ = nullptr; }

// Sets the flags in the record in memory only; writing them is left to the caller. Null means the
// case record.
void VLCaseFileObj::setHdrFlags(CtRecObj* rec) {
  CtRecObj* r = rec != nullptr ? rec : caseRec_;
  if (r == nullptr) return;
  r->hdrFlags(caseFlags(r));
}

int VLCaseFileObj::addRecordPF() { return VLFileObj::addRecordPF(); }

// Reports any failed add as error 1340, whatever its cause; addRecordPF makes no such report
// itself.
int VLCaseFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

int VLCaseFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("VLCaseFileObj::updateRecord");
  CtRecObj* t = rec != nullptr ? rec : caseRec_;
  if (t == nullptr) return 0;
  // The old flags must be read before setHdrFlags overwrites them, or the comparison below would
  // find no change. A client that becomes inactive goes from 0 to 0x2 and is passed on.
  const int32_t old = t->hdrFlags();
  setHdrFlags(t);
  // Hands on rec rather than t, so the base still sees a null argument as null.
  const int result = VLFileObj::updateRecord(rec);
  if (t->hdrFlags() != old && productInstalled(1)) {
    if (appState().currentProductId == kCaseMgmtProduct && catchUp == 0) return result;
    SilentCRP_HeaderFlag(this, t->hdrFlags(), 1).run();
  }
  return result;
}

// Runs in three stages: start the synchronisation tasks, ask billing, then delete here. A refusal
// in the first two returns 0 before any local record is removed.
int VLCaseFileObj::deleteRecord() {
  VR_TRACE("VLCaseFileObj::deleteRecord");
  if (caseRec_ == nullptr) return 0;
  int ok = 1;
  int pairsOk = 1;
  bool started[kMaxMirrors] = {false, false};
  // Stops at the first mirror that fails; started remembers which tasks were begun so that exactly
  // those are ended later.
  for (int i = 0; i < mirrorCount && i < kMaxMirrors; ++i) {
    const bool active = partnerMarkers[i] != 0;
    if (active) {
      if (!startSyncTask(i, false)) {
        ok = 0;
        break;
      }
      started[i] = true;
    }
    // A partner system with code 1 but no active marker blocks the delete, because the pair could
    // not be deleted together.
    if (fileManager != nullptr && fileManager->partnerSystemCodes[i] == 1 && !active) {
      pairsOk = 0;
      break;
    }
  }
  if (ok == 1 && pairsOk == 1 && productInstalled(1) && appState().currentProductId == kCaseMgmtProduct) {
    const VLBillingPartners& p = vlBillingPartners();
    // Only an answer of 0 is a refusal; a missing callback lets the delete go on.
    if (p.deleteClient && p.deleteClient(fieldText(caseRec_, "Client_ID")) == 0) ok = 0;
  }
  // Runs after a failure as well, so a task begun for the first mirror does not stay open when the
  // second one fails.
  for (int i = 0; i < kMaxMirrors; ++i) {
    if (started[i]) endSyncTask(i);
  }
  // A refused delete leaves the case and every associated record alone,
  // and says so to the caller.
  if (ok != 1 || pairsOk != 1) return 0;
  // Billing has had its turn by now, so synchronisation is switched off for the local deletes.
  const bool was = disableSync();
  // The associated records go first, while the case that identifies the client is still there.
  if (deleteRelated == 1) SilentCRP_Delete(this, 1).run();
  const int result = VLFileObj::deleteRecord();
  // Sets the mirror count according to what disableSync returned: 1 if it was true, otherwise 0.
  mirrorCount = was ? 1 : 0;
  return result;
}

int VLCaseFileObj::searchCase(const char* clientId) {
  VR_TRACE("VLCaseFileObj::searchCase");
  if (recObj == nullptr) return 0;
  // The index is switched for this search only, and the caller's index is put back whether or not
  // a case was found.
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj + storedClientId(clientId).c_str();
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

int VLCaseFileObj::searchMain(const char* textIn) { return searchCase(textIn); }

int VLCaseFileObj::isValidRecord() { return alwaysValid != 0 ? 1 : VLFileObj::isValidRecord(); }

// ---- mirror ---------------------------------------------------------------------------

void VLCaseFileObj::openMirrorFile(int index) { openBillingMirror(index, "VLCLIENT"); }

int VLCaseFileObj::searchMirrorFile(int index, const char* key) {
  // A given key is brought into stored form; without one the client id of the current case record
  // is used as it is.
  const std::string client = key != nullptr ? storedClientId(key) : fieldText(caseRec_, "Client_ID");
  return searchBillingMirror(index, "VLCLIENT", {client});
}

// Walks the source's fields, adjusts some values and copies the mirrored ones by name. The
// adjustments are written into the source record itself, so the source can be changed by this
// call; the copy at the end of the loop then carries the new value.
void VLCaseFileObj::moveMirrorFlds(CtRecObj* dest, CtRecObj* source) {
  VR_TRACE("VLCaseFileObj::moveMirrorFlds");
  if (dest == nullptr || source == nullptr) return;
  const bool toBilling = isBillingClientDef(dest->getFileDef());
  const bool fromBilling = isBillingClientDef(source->getFileDef());
  FileDefObj* sdef = source->getFileDef();
  FileDefObj* ddef = dest->getFileDef();
  const int n = static_cast<int>(sdef->physOrder().size());
  // Field numbers start at 1, hence the inclusive end.
  for (int i = 1; i <= n; ++i) {
    BaseFldObj* f = source->fldObj(i);
    if (f == nullptr || f->getFldDef() == nullptr) continue;
    const bool mirrored = (f->getFldDef()->flags & FLD_MIRRORED) != 0;
    const std::string& name = f->getFldDef()->name;
    bool copy = true;
    if (toBilling && mirrored && strcasecmp(name.c_str(), "STATE") == 0) {
      std::string s = fieldText(source, name.c_str());
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      f->setFromStr(s.c_str());
    }
    if (fromBilling && mirrored && strcasecmp(name.c_str(), "EMAIL_ADDRESS") == 0 && ddef->searchFldName(name)) {
      // A billing address that is the shortened case-management one keeps
      // the longer address.
      const std::string s = fieldText(source, name.c_str());
      const std::string d = fieldText(dest, name.c_str());
      const size_t width = static_cast<size_t>(std::max(0, f->getFldDef()->length - 1));
      if (std::strncmp(s.c_str(), d.c_str(), width) == 0) copy = false;
    }
    if (toBilling && mirrored && strcasecmp(name.c_str(), "Task_Based_Billing") == 0 &&
        fieldText(source, name.c_str()) == "Y" && progressBilling(dest) == 1) {
      f->setFromStr("N");
    }
    // Steps in only when the case would turn an active billing client inactive. The case goes back
    // to "N", and the null argument recomputes the flags of caseRec_, which still had the inactive
    // bit.
    if (toBilling && mirrored && strcasecmp(name.c_str(), "INACTIVE") == 0 &&
        fieldText(source, name.c_str()) == "Y" && fieldText(dest, "INACTIVE") == "N" &&
        vlSplitFeeClient(fieldText(source, "Client_ID")) == 1) {
      f->setFromStr("N");
      setHdrFlags(nullptr);
    }
    // Fields without the mirrored flag, or without a field of the same name in the destination,
    // are left alone.
    if (mirrored && copy && ddef->searchFldName(name) != nullptr) {
      if (BaseFldObj* to = dest->fldPtr(name.c_str())) to->copyFrom(f);
    }
  }
}

// Fills the name parts from billing's single name after the base has made the record. "Doe/Jane"
// gives last "Doe", first "Jane" and full "Jane Doe"; without a slash the whole name becomes both
// first and full name, and the last name is empty.
int VLCaseFileObj::newRecord(CtRecObj* source) {
  VR_TRACE("VLCaseFileObj::newRecord");
  const int result = SyncFileObj::newRecord(source);
  const std::string n = fieldText(source, "Name");
  std::string first;
  std::string last;
  std::string full;
  const size_t slash = n.find('/');
  if (slash != std::string::npos) {
    first = n.substr(slash + 1);
    last = n.substr(0, slash);
    full = first + " " + last;
  } else {
    first = n;
    full = n;
  }
  if (fileDef->searchFldName("First_Name") != nullptr) recObj->fldRef("First_Name").setFromStr(first.c_str());
  if (fileDef->searchFldName("Last_Name") != nullptr) recObj->fldRef("Last_Name").setFromStr(last.c_str());
  if (fileDef->searchFldName("Full_Name") != nullptr) recObj->fldRef("Full_Name").setFromStr(full.c_str());
  return result;
}

// Called with an audit entry, whose Field_Name decides which correction applies. The corrections
// change the case record, or trust's search name, rather than the billing record.
void VLCaseFileObj::doCUSyncHelper(AuditRecObj* audit, int index, SyncData* data) {
  VR_TRACE("VLCaseFileObj::doCUSyncHelper");
  (void)data;
  SyncFileObj* m = mirrorFile(index);
  CtRecObj* billing = m != nullptr ? m->record() : nullptr;
  if (audit == nullptr || billing == nullptr || caseRec_ == nullptr) return;
  const std::string n = fieldText(audit, "Field_Name");
  if (strcasecmp(n.c_str(), "STATE") == 0) {
    std::string s = fieldText(caseRec_, "STATE");
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    caseRec_->fldRef("STATE").setFromStr(s.c_str());
  }
  if (productInstalled(5) && strcasecmp(n.c_str(), "ALPHA_SEARCH") == 0) {
    const std::string mine = fieldText(caseRec_, "ALPHA_SEARCH");
    if (mine != fieldText(billing, "Alpha_Search"))
      fixTrustAlphaSearch(fieldText(billing, "Client_ID"), mine);
  }
  if (strcasecmp(n.c_str(), "Task_Based_Billing") == 0 && fieldText(caseRec_, "Task_Based_Billing") == "Y" &&
      progressBilling(billing) == 1) {
    caseRec_->fldRef("Task_Based_Billing").setFromStr("N");
    // The qualified call bypasses this class's updateRecord, so the correction is stored without
    // its header flag step.
    CtFileObj::updateRecord(nullptr);
  }
  if (strcasecmp(n.c_str(), "Inactive") == 0 && fieldText(caseRec_, "Inactive") == "Y" &&
      vlSplitFeeClient(fieldText(caseRec_, "Client_ID")) == 1) {
    caseRec_->fldRef("Inactive").setFromStr("N");
    setHdrFlags(nullptr);
    CtFileObj::updateRecord(nullptr);
    // Needed because the direct update above does not pass on changed flags: the client's other
    // records would otherwise keep the inactive flag.
    SilentCRP_HeaderFlag(this, caseRec_->hdrFlags(), 1).run();
  }
}

}  // namespace vr
