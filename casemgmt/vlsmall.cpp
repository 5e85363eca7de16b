/*
 * Gives three record files their behaviour by overriding hooks of the shared base file class. Each
 * constructor opens its file through the base and then makes a record object, unless the open
 * flags or a failed quiet open rule that out. Adds and updates first derive the dependent fields
 * (bare file names, status word) in the record and then pass to the base, so what is stored agrees
 * with its sources. Lookups borrow an index and put the previous one back.
 */
#include "casemgmt/vlsmall.h"

#include <strings.h>

#include <memory>
#include <string>

#include "core/vrappstate.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

// Without a definition there is no layout to build a record from. A quiet open that failed and a
// definition-only open also go without, so recObj may stay null and the methods must test it.
bool makesRecord(VLFileObj& f, int openFlags) {
  return f.definition() != nullptr && !((openFlags & CTF_QUIET) != 0 && !f.opened()) &&
         (openFlags & CTF_DEF_ONLY) == 0;
}

}  // namespace

// ---- calendar codes -----------------------------------------------------------------

void VLCalRefRecObj::initializeRecord() {
  VLRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  fldRef("Txt_Color").setFromStr("0");
  fldRef("Bk_Color").setFromStr("16777215");
}

VLCalRefFileObj::VLCalRefFileObj(int openFlags) : VLFileObj(0, 7, openFlags | VLF_OWN_RECORD) {
  if (!makesRecord(*this, openFlags)) return;
  ownRec = new VLCalRefRecObj(fileDef, this);
  recObj = ownRec;
}

VLCalRefFileObj::~VLCalRefFileObj() = default;

int VLCalRefFileObj::searchCalRef(BaseFldObj& code) {
  VR_TRACE("VLCalRefFileObj::searchCalRef");
  if (recObj == nullptr) return 0;
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj + code.cvtToStr();
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

int VLCalRefFileObj::searchMain(const char* textIn) {
  if (recObj == nullptr) return 0;
  // The clone takes the text in the code field's own format, while the current record's field
  // keeps its value.
  std::unique_ptr<BaseFldObj> code(recObj->fldRef("Cal_Code").clone());
  code->setFromStr(textIn != nullptr ? textIn : "");
  return searchCalRef(*code);
}

// ---- document history ---------------------------------------------------------------

VLDocHistFileObj::VLDocHistFileObj(CtFileObj* associated, int openFlags)
    : VLFileObj(0, 3, openFlags | VLF_OWN_RECORD), associated_(associated) {
  if (!makesRecord(*this, openFlags)) return;
  ownRec = new VLRecObj(fileDef, this);
  recObj = ownRec;
}

VLDocHistFileObj::~VLDocHistFileObj() = default;

void VLDocHistFileObj::setNameFields(CtRecObj* rec) {
  if (rec == nullptr) return;
  rec->fldRef("Coded_Name_Only").setFromStr(filename(fieldText(rec, "Coded_Doc").c_str()).c_str());
  rec->fldRef("Assemb_Name_Only").setFromStr(filename(fieldText(rec, "Assemb_Doc").c_str()).c_str());
}

int VLDocHistFileObj::addRecordPF() {
  setNameFields(recObj);
  return VLFileObj::addRecordPF();
}

int VLDocHistFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

// A null rec means the current record here, but the null itself is passed on for the base to
// interpret.
int VLDocHistFileObj::updateRecord(CtRecObj* rec) {
  setNameFields(rec != nullptr ? rec : recObj);
  return VLFileObj::updateRecord(rec);
}

// ---- instant messages ---------------------------------------------------------------

void VLIMRecObj::setStatusField() {
  auto on = [this](const char* name) { return fieldText(this, name) == "Y"; };
  // With Read and Replied on, this gives 0x101, stored as the decimal text "257".
  const int status = (on("Read") ? 0x1 : 0) | (on("Forwarded") ? 0x10 : 0) | (on("Replied") ? 0x100 : 0) |
                     (on("Deleted") ? 0x1000 : 0);
  fldRef("Status").setFromStr(std::to_string(status).c_str());
}

VLIMFileObj::VLIMFileObj(int openFlags) : VLFileObj(0, 17, openFlags | VLF_OWN_RECORD) {
  if (!makesRecord(*this, openFlags)) return;
  imRec_ = new VLIMRecObj(fileDef, this);
  ownRec = imRec_;
  recObj = imRec_;
}

VLIMFileObj::~VLIMFileObj() { imRec_ = nullptr; }

int VLIMFileObj::addRecordPF() {
  VR_TRACE("VLIMFileObj::addRecordPF");
  if (imRec_ == nullptr) return 0;
  imRec_->setStatusField();
  if (VLFileObj::addRecordPF() != 1) return 0;
  // The sequence number exists only after the base has added the record, so the message id needs
  // this second write.
  if (imRec_->fldRef("Message_ID").cvtToDouble() == 0) {
    // The current user may be adding a copy that belongs to another Owner, which isValidRecord
    // would otherwise refuse.
    const int previous = setAlwaysValid(1);
    int status = 0;
    if (lockRecord(0, &status, 0) == 1) {
      // Tested again under the lock, since the id may have been set before the lock was held.
      if (imRec_->fldRef("Message_ID").cvtToDouble() == 0) {
        imRec_->fldRef("Message_ID").setFromStr(std::to_string(imRec_->seqNo()).c_str());
        updateRecord(nullptr);
      }
      unlockRecord(0);
    }
    setAlwaysValid(previous);
  }
  return 1;
}

int VLIMFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

int VLIMFileObj::updateRecord(CtRecObj* rec) {
  if (auto* im = dynamic_cast<VLIMRecObj*>(rec != nullptr ? rec : imRec_)) im->setStatusField();
  return VLFileObj::updateRecord(rec);
}

// Owner is compared without regard to case.
int VLIMFileObj::isValidRecord() {
  if (VLFileObj::isValidRecord() == 0) return 0;
  if (appState().allRecordAccess != 0 || alwaysValid != 0) return 1;
  return strcasecmp(fieldText(recObj, "Owner").c_str(), appState().currentUserId.c_str()) == 0 ? 1 : 0;
}

}  // namespace vr
