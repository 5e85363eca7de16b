/*
 * Holds the rules of calendar entries and mirrors the entries to GroupWise. A record is checked by
 * validateFld and validateRec; addRecordPF and updateRecord then fill the derived fields, store
 * the record and only afterwards call GroupWise, while deleteRecord calls GroupWise first. The
 * link between both sides is IntegID, "GW" followed by the GroupWise id, which storeIntegId writes
 * back into the record. The file methods share calRec_, the current entry, and oldRec, its stored
 * values before an update. Plan templates are exempt from many of the rules and are not added to
 * GroupWise.
 */
#include "casemgmt/vlcal.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "casemgmt/vlcalrights.h"
#include "casemgmt/vlgroupwise.h"
#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrmemo.h"
#include "data/vrrectext.h"
#include "platform/vrui.h"
#include "sysconfig/vruser.h"

namespace vr {

namespace {

// A missing record or a missing field counts as blank, so callers need no test of their own.
bool blank(CtRecObj* rec, const char* name) {
  BaseFldObj* f = rec != nullptr ? rec->fldPtr(name) : nullptr;
  return f == nullptr || f->isBlank() != 0;
}

uint32_t timeValue(CtRecObj* rec, const char* name) {
  auto* t = dynamic_cast<Time*>(rec->fldPtr(name));
  return t != nullptr ? static_cast<uint32_t>(t->getTimeValue()) : 0;
}

// Empty parts are kept: "A||B" gives "A", "" and "B", "A|" gives "A" and "", and empty text gives
// one empty part. Callers that cannot use an empty part must skip it.
std::vector<std::string> splitBar(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= s.size()) {
    const size_t bar = s.find('|', from);
    out.push_back(s.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return out;
}

// A template has a root and one of the two marks -1 or -2 in Orig_Template_SeqNo; the root alone
// is not enough.
bool planTemplate(CtRecObj* r) {
  const int32_t orig = static_cast<int32_t>(fieldNumber(r, "Orig_Template_SeqNo"));
  return fieldNumber(r, "Root_SeqNo") >= 1 && (orig == -1 || orig == -2);
}

// Depends on CLMisc, not on the template marks, so a record can be a template and a planning
// record at once.
bool planningRecord(CtRecObj* r) { return fieldNumber(r, "Root_SeqNo") >= 1 && !fieldText(r, "CLMisc").empty(); }

void setPlanActive(CtRecObj* r) { setFieldText(r, "CLActive", fieldText(r, "CLMisc").empty() ? "N" : "Y"); }

// Status is derived, so a value set by hand is overwritten: Fee_SeqNo 12 gives "P", 0 gives "U". A
// definition lacking either field is left alone.
void statusRule(CtRecObj* r) {
  FileDefObj* def = r->getFileDef();
  if (def->searchFldName("Fee_SeqNo") == nullptr || def->searchFldName("Status") == nullptr) return;
  setFieldText(r, "Status", fieldNumber(r, "Fee_SeqNo") > 0 ? "P" : "U");
}

// Keeps the working folder across a GroupWise operation; a folder that
// cannot be restored is a fatal error.
class WorkingFolder {
 public:
  WorkingFolder() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) != nullptr) folder_ = buf;
  }
  ~WorkingFolder() {
    // An empty folder_ means the constructor could not read the working folder; that is reported
    // here too, as there is nothing to go back to.
    if (folder_.empty() || chdir(folder_.c_str()) != 0) {
      setErrorSourceFile("VLFILE");
      errorHandlerBase(2005, 2, "", true);
    }
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::string folder_;
};

void infoBox(const char* textIn) {
  MessageBoxRequest box;
  box.text = textIn;
  ui().messageBox(box);
}

}  // namespace

// Returned by reference so that a caller can set and reset it. While it is true, updateRecord
// leaves the CLMisc tokens as they are; the flag holds for the whole process, not for one file
// object.
bool& vlPlanTokenUpkeepSuspended() {
  static bool suspended = false;
  return suspended;
}

// ---- VLCalRecObj ----------------------------------------------------------------------

bool VLCalRecObj::isPlanTemplate() { return planTemplate(this); }
bool VLCalRecObj::isPlanningRecord() { return planningRecord(this); }

void VLCalRecObj::initializeRecord() {
  VR_TRACE("VLCalRecObj::initializeRecord");
  VLRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  const std::string type = fieldText(this, "Type");
  // Runs after the base has filled the record, so a Type of "T" set there survives and other
  // values become "E".
  if (type != "E" && type != "T") setFieldText(this, "Type", "E");
}

void VLCalRecObj::copyRecord(CtRecObj& source, int mode) {
  VLRecObj::copyRecord(source, mode);
  // The copy belongs to its User_ID alone: a group list such as "ANN|BOB" taken from the source is
  // replaced.
  setFieldText(this, "GroupInfo", fieldText(this, "User_ID"));
}

// The base check comes first, and only a GroupInfo value that passes it is examined further. The
// text examined is the value passed in, not what the record holds.
int VLCalRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                             BaseFldObj* fld) {
  VR_TRACE("VLCalRecObj::validateFld");
  const int base = CtRecObj::validateFld(name, value, message, result, fld);
  if (base != 1 || name == nullptr || std::strcmp(name, "GroupInfo") != 0) return base;
  const std::string v = value != nullptr ? value : "";
  if (v.empty()) return 1;
  UserFileObj* users = nullptr;
  // The user file is borrowed from the lookup of the User_ID field. Without one, the tokens are
  // checked for length only and the planning check is skipped.
  if (BaseFldObj* user = fldPtr("User_ID")) {
    FldLookupFile** ref = user->getLookupRef();
    users = ref != nullptr ? dynamic_cast<UserFileObj*>(*ref) : nullptr;
  }
  const int width = fld != nullptr ? 14 : -1;
  int answer = 1;
  for (const std::string& token : splitBar(v)) {
    int code = 0;
    if (token.size() > 8) {
      code = 2;
    } else if (strcasecmp(token.c_str(), "ALL") != 0 && users != nullptr && users->searchUser(token) != 1) {
      // "ALL", in either case, needs no user entry; other tokens of up to 8 characters must be
      // found. The first bad token ends the loop, so one message is given.
      code = 6;
    }
    if (code != 0) {
      if (result != nullptr) *result = code;
      if (message != nullptr) *message = fldValMsg(code, width, nullptr, nullptr);
      answer = 0;
      break;
    }
  }
  // For planning records the value is expanded to user ids first, and each nonempty id is tested
  // for the switch. This also runs after a failed token check, and its message then replaces the
  // earlier one.
  if (users != nullptr && isPlanningRecord()) {
    for (const std::string& id : splitBar(users->expandTokenStr(v, false))) {
      if (id.empty()) continue;
      if (users->searchUser(id) != 1 || fieldText(users->record(), "VAVIVERE_SW") != "Y") {
        if (message != nullptr) *message = "VavivEre records may be assigned to VavivEre users only.";
        answer = 0;
        break;
      }
    }
  }
  return answer;
}

int VLCalRecObj::validateRec(ErrListObj& errors) {
  VR_TRACE("VLCalRecObj::validateRec");
  const int base = CtRecObj::validateRec(errors);
  const bool templ = isPlanTemplate();
  const std::string type = fieldText(this, "Type");
  if (type == "E") {
    if (!templ) {
      // The chain reports at most one time error, and the times are compared only when both are
      // filled. Equal times pass: 09:00 to 09:00 is accepted, 09:00 to 08:59 is not.
      if (blank(this, "Start_Time")) {
        errors.add("Start_Time", "Event needs start time.");
      } else if (blank(this, "End_Time")) {
        errors.add("End_Time", "Event needs end time.");
      } else if (timeValue(this, "End_Time") < timeValue(this, "Start_Time")) {
        errors.add("End_Time", "End time less than start time.");
      }
      if (blank(this, "Due_Date")) errors.add("Due_Date", "Event needs due date.");
    }
    // Validation also changes the record: an "E" entry loses its completion date and a "T" entry
    // its end time, without an error being reported.
    if (!blank(this, "Complet_Dt")) fldRef("Complet_Dt").clear();
  } else if (type == "T") {
    if (!templ) {
      const bool alarm = fieldText(this, "AlarmSw") == "Y";
      if (alarm && blank(this, "Start_Time")) errors.add("Start_Time", "Alarm needs start time.");
      if (alarm && blank(this, "Due_Date")) errors.add("Due_Date", "Alarm needs due date.");
    }
    if (!blank(this, "End_Time")) fldRef("End_Time").clear();
  }
  if (!templ) {
    const bool groupEmpty = fieldText(this, "GroupInfo").empty();
    const bool userEmpty = fieldText(this, "User_ID").empty();
    // A stored record must have both fields. A new one needs just one of them, because addRecordPF
    // fills the other from it.
    if (seqNo() != 0) {
      if (groupEmpty) errors.add("GroupInfo", "GroupInfo field is empty.");
      if (userEmpty) errors.add("User_ID", "User_ID field is empty.");
    } else if (groupEmpty && userEmpty) {
      errors.add("User_ID", "User/GroupInfo both empty.");
    }
  }
  // Errors already in the list when it was passed in count as well, so the caller should start
  // with an empty one.
  return errors.getCount() > 0 ? 0 : base;
}

int VLCalRecObj::checkPrivateBrowseRights() {
  const std::string owner = fieldText(this, "User_ID");
  const std::string me = appState().currentUserId;
  // Owners are compared ignoring case. The rights are looked up only for another user's private
  // entry.
  if (strcasecmp(owner.c_str(), me.c_str()) == 0) return 1;
  if (fieldText(this, "Private") != "Y") return 1;
  return calendarRightsMgr().getCalendarRights(me, owner).mayBrowsePrivate;
}

// An entry without an owner may be changed by anybody, even a private one:
// the rights are kept per owner, and such an entry has none to ask.
int VLCalRecObj::checkPrivateEditRights() {
  const std::string owner = fieldText(this, "User_ID");
  const std::string me = appState().currentUserId;
  if (strcasecmp(owner.c_str(), me.c_str()) == 0) return 1;
  if (owner.empty()) return 1;
  const CalUserRights& r = calendarRightsMgr().getCalendarRights(me, owner);
  // Another user's entry needs a right even when it is not private, unlike in the browse check.
  return fieldText(this, "Private") == "Y" ? r.mayEditPrivate : r.mayEdit;
}

// Clears the values in the record in memory, except the listed fields and those flagged internal;
// nothing is stored here.
void VLCalRecObj::clearPrivateFields() {
  VR_TRACE("VLCalRecObj::clearPrivateFields");
  std::vector<std::string> keep = splitBar("Due_Date|Start_Time|End_Time|User_ID|Type|Private");
  for (int n = 1; n <= fldObjCount(); ++n) {
    BaseFldObj* f = fldObj(n);
    if (f == nullptr || f->getFldDef() == nullptr) continue;
    if ((f->getFldDef()->flags & FLD_INTERNAL) != 0) continue;
    const std::string& name = f->getFldDef()->name;
    bool listed = false;
    for (auto it = keep.begin(); it != keep.end(); ++it) {
      if (strcasecmp(it->c_str(), name.c_str()) == 0) {
        // Each listed name is used up by its first match, which shortens later searches. The loop
        // must end here, as erasing invalidates the iterator.
        keep.erase(it);
        listed = true;
        break;
      }
    }
    if (!listed) f->clear();
  }
}

// ---- VLCalFileObj ---------------------------------------------------------------------

VLCalFileObj::VLCalFileObj(CtFileObj* associated, int openFlags)
    : VLFileObj(0, 2, openFlags | VLF_OWN_RECORD), associated_(associated) {
  VR_TRACE("VLCalFileObj::VLCalFileObj");
  // These cases end without a calendar record, which is why the add, update and GroupWise methods
  // test calRec_ first.
  if (fileDef == nullptr || ((openFlags & CTF_QUIET) != 0 && !opened()) || (openFlags & CTF_DEF_ONLY) != 0) return;
  calRec_ = new VLCalRecObj(fileDef, this);
  // One object serves under three pointers: calRec_ gives the calendar type, the other two are
  // those the base class works with.
  ownRec = calRec_;
  recObj = calRec_;
}

// Only the typed pointer is dropped; the record itself is not deleted here.
VLCalFileObj::~VLCalFileObj() { calRec_ = nullptr; }

int VLCalFileObj::addRecordPF() {
  VR_TRACE("VLCalFileObj::addRecordPF");
  if (calRec_ == nullptr) return 0;
  if (!calRec_->isPlanTemplate()) {
    const std::string group = fieldText(calRec_, "GroupInfo");
    // A single name in GroupInfo becomes the owner: "ANN" with an empty User_ID gives User_ID
    // "ANN". A list has no single owner and is refused.
    if (fieldText(calRec_, "User_ID").empty() && !group.empty()) {
      if (group.find('|') != std::string::npos) {
        // One record per user is the caller's work: this one is not added.
        setErrorSourceFile("VLFILE");
        errorHandlerBase(2005, 1, "", true);
        return 0;
      }
      setFieldText(calRec_, "User_ID", group);
    }
    if (fieldText(calRec_, "GroupInfo").empty() && !fieldText(calRec_, "User_ID").empty()) {
      setFieldText(calRec_, "GroupInfo", fieldText(calRec_, "User_ID"));
    }
    statusRule(calRec_);
  }
  // Applies to templates too, unlike the owner and Status rules above.
  setPlanActive(calRec_);
  const int result = VLFileObj::addRecordPF();
  if (result != 1) return 0;
  // The GroupWise step stores the record a second time to keep its IntegID. With auditing off,
  // that write is not logged as another change. A failure there leaves the result at 1, since the
  // record is already added.
  const int mode = auditMode;
  auditMode = VLAUDIT_OFF;
  if (vlGroupWiseEnabled()) addToGroupWise();
  auditMode = mode;
  return result;
}

int VLCalFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

int VLCalFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("VLCalFileObj::updateRecord");
  if (calRec_ == nullptr) return VLFileObj::updateRecord(rec);
  if (!calRec_->isPlanTemplate()) statusRule(calRec_);
  // The stored values must be read before the update overwrites them. The token upkeep below and
  // the Type and User_ID comparison in updateGroupWise depend on them. The read is skipped when
  // oldRec already has this SeqNo.
  if (vlGroupWiseEnabled() || calRec_->isPlanningRecord()) {
    if (oldRec == nullptr) oldRec = std::make_unique<CtRecObj>(fileDef);
    if (oldRec->seqNo() != calRec_->seqNo()) readSeqNo(calRec_->seqNo(), oldRec.get());
  }
  if (calRec_->isPlanningRecord() && oldRec != nullptr && planningRecord(oldRec.get()) &&
      !vlPlanTokenUpkeepSuspended()) {
    VRString misc(fieldText(calRec_, "CLMisc"));
    // A new due date or start time empties token 5 of CLMisc, a new description token 6. Both the
    // old and the new values must form a planning record for this.
    if (fieldText(calRec_, "Due_Date") != fieldText(oldRec.get(), "Due_Date") ||
        fieldText(calRec_, "Start_Time") != fieldText(oldRec.get(), "Start_Time")) {
      misc.replaceToken('|', 5, "");
    }
    if (fieldText(calRec_, "Desc") != fieldText(oldRec.get(), "Desc")) misc.replaceToken('|', 6, "");
    if (misc != fieldText(oldRec.get(), "CLMisc")) setFieldText(calRec_, "CLMisc", misc);
  }
  // Must follow the token upkeep, because CLActive is derived from the final CLMisc.
  setPlanActive(calRec_);
  setHdrFlags(nullptr);
  const int result = VLFileObj::updateRecord(rec);
  const int mode = auditMode;
  auditMode = VLAUDIT_OFF;
  if (vlGroupWiseEnabled()) updateGroupWise();
  auditMode = mode;
  return result;
}

int VLCalFileObj::deleteRecord() {
  // GroupWise goes first because it needs IntegID and User_ID from the record. The record is
  // deleted whether or not that step succeeds.
  if (vlGroupWiseEnabled()) deleteFromGroupWise();
  return VLFileObj::deleteRecord();
}

int VLCalFileObj::isValidRecord() {
  if (VLFileObj::isValidRecord() == 0) return 0;
  // Hides records with a root and a negative Orig_Template_SeqNo unless templates are to be shown.
  // Root 5 with origin 0 is an ordinary entry and stays visible.
  if (showPlanTemplates != 0 || fieldNumber(recObj, "Root_SeqNo") <= 0 || fieldNumber(recObj, "Orig_Template_SeqNo") >= 0) {
    return 1;
  }
  return 0;
}

// ---- GroupWise ------------------------------------------------------------------------

bool VLCalFileObj::openSession(GWSession& session, const std::string& name) {
  if (session.open(name)) return true;
  infoBox("Could not create GroupWise session.  GroupWise integration will be disabled for this session.");
  // Switching the integration off keeps later adds and updates from repeating the message. Callers
  // leave at once on false.
  vlGroupWiseEnabled() = false;
  return false;
}

void VLCalFileObj::storeIntegId(const std::string& id, bool setGwStart, bool unlock) {
  int status = 0;
  // Without the lock nothing is written, and IntegID keeps its old value.
  if (lockRecord(0, &status, 0) != 1) return;
  setFieldText(calRec_, "IntegID", id);
  if (setGwStart) {
    if (auto* d = dynamic_cast<Date*>(calRec_->fldPtr(kGWStartDateField))) d->setToCurrent();
  }
  // The base update is called on purpose: this class's updateRecord would call updateGroupWise
  // again and never settle.
  VLFileObj::updateRecord(nullptr);
  if (unlock) unlockRecord(0);
}

void VLCalFileObj::addToGroupWise() {
  VR_TRACE("VLCalFileObj::addToGroupWise");
  if (calRec_ == nullptr || calRec_->isPlanTemplate()) return;
  const std::string name = getGWUserMapping(fieldText(calRec_, "User_ID"));
  // A mapping of "-1" means that the user's entries are not mirrored, so this is no error and
  // shows no message.
  if (name == "-1") return;
  const GWEntry entry = gwEntryOf(*calRec_);
  std::string id;
  bool created = false;
  {
    // Declared before the session, so it is destroyed after it: the session ends first, then the
    // folder is restored. The block closes before IntegID is stored, so the record is written with
    // the original working folder in place.
    WorkingFolder folder;
    std::unique_ptr<GWSession> session = newGWSession();
    if (!openSession(*session, name)) return;
    int first = 0;
    int second = 0;
    session->version(&first, &second);
    created = session->createEntry(entry, gwVersionAbove11(first, second), &id);
  }
  // The start date is set to today only when the entry has that field and it was empty.
  if (created) storeIntegId("GW" + id, entry.hasGwStart && entry.gwStartEmpty, true);
  if (!created) infoBox("Could not create GroupWise calendar entry.");
}

void VLCalFileObj::updateGroupWise() {
  VR_TRACE("VLCalFileObj::updateGroupWise");
  if (calRec_ == nullptr || calRec_->isPlanTemplate()) return;
  const std::string integ = fieldText(calRec_, "IntegID");
  // Without the "GW" prefix the record has no GroupWise entry yet, so the update becomes an add.
  // "GW123" yields the id "123" below.
  if (integ.rfind("GW", 0) != 0) {
    addToGroupWise();
    return;
  }
  const std::string id = integ.substr(2);
  CtRecObj* old = oldRec.get();
  // A changed Type or User_ID is handled as a delete followed by a new add. IntegID is emptied in
  // between, so a failed add does not leave the old id behind.
  if (old != nullptr && (fieldText(calRec_, "Type") != fieldText(old, "Type") ||
                         fieldText(calRec_, "User_ID") != fieldText(old, "User_ID"))) {
    deleteFromGroupWise();
    storeIntegId("", false, true);
    // Asked again because the delete may have failed to open a session, which switches the
    // integration off.
    if (vlGroupWiseEnabled()) addToGroupWise();
    return;
  }
  const std::string name = getGWUserMapping(fieldText(calRec_, "User_ID"));
  if (name == "-1") return;
  const GWEntry entry = gwEntryOf(*calRec_);
  std::string newId;
  bool updated = false;
  {
    WorkingFolder folder;
    std::unique_ptr<GWSession> session = newGWSession();
    if (!openSession(*session, name)) return;
    int first = 0;
    int second = 0;
    session->version(&first, &second);
    updated = session->updateEntry(id, entry, gwVersionAbove11(first, second), &newId);
  }
  // The caller that is updating the record releases its lock.
  if (updated) storeIntegId("GW" + newId, false, false);
  if (!updated) infoBox("Could not update GroupWise calendar entry.");
}

// Leaves IntegID untouched: updateGroupWise empties it afterwards, and deleteRecord goes on to
// delete the record itself.
void VLCalFileObj::deleteFromGroupWise() {
  VR_TRACE("VLCalFileObj::deleteFromGroupWise");
  if (calRec_ == nullptr) return;
  const std::string integ = fieldText(calRec_, "IntegID");
  if (integ.rfind("GW", 0) != 0) return;
  const std::string name = getGWUserMapping(fieldText(calRec_, "User_ID"));
  if (name == "-1") return;
  bool deleted = false;
  {
    WorkingFolder folder;
    std::unique_ptr<GWSession> session = newGWSession();
    if (!openSession(*session, name)) return;
    deleted = session->deleteEntry(integ.substr(2));
  }
  if (!deleted) infoBox("Could not delete GroupWise calendar entry.");
}

}  // namespace vr
