// The audit file layout and classes, the synchronisation task calls and the
// file manager base. The audit writers are in vrfsync.cpp.
#include "data/vraudit.h"

#include "core/vrtrace.h"
#include "data/vrfldnum.h"
#include "data/vrflddef.h"

namespace vr {

namespace {


}  // namespace

// ---- AuditFileDefObj ---------------------------------------------------------------

AuditFileDefObj::AuditFileDefObj() { setDescription("Record History"); }

void AuditFileDefObj::addFieldsIndexes() {
  VR_TRACE("AuditFileDefObj::addFieldsIndexes");
  addField("AOP_ID", "", FT_ALPHA, 9);
  addField("File_ID", "", FT_ALPHA, 9);
  addField("File_Seq_No", "", FT_LONG, 0);
  addField("User_ID", "", FT_ALPHA, 9);
  addField("Date", "", FT_DATE, 0);
  addField("Time", "", FT_TIME, 0);
  addField("Audit_Type", "", FT_ALPHA, 2);
  addField("Field_Name", "", FT_ALPHA, 21);
  addField("Old_Value", "", FT_MEMO, 45001);
  // Segment calls carry no index number, so each belongs to the index added just before it; moving
  // one across an addNewIndex call changes both keys.
  addNewIndex(0, "User_Key");
  addNewIndexSegment("User_ID", 0, 0);
  addNewIndexSegment(kEntryOrder, 0, 0);
  addNewIndex(0, "Rec Seq No");
  addNewIndexSegment("AOP_ID", 0, 0);
  addNewIndexSegment("File_ID", 0, 0);
  addNewIndexSegment("File_Seq_No", 0, 0);
  addNewIndexSegment("Audit_Type", 0, 0);
  addNewIndexSegment("Field_Name", 0, 0);
  addNewIndexSegment(kEntryOrder, 0, 0);
}

// ---- AuditRecObj ------------------------------------------------------------------------

int32_t AuditRecObj::dateValue() {
  VR_TRACE("AuditRecObj::dateValue");
  // A missing Date field, or one of another type, fails the cast and counts as day 0, so compDT
  // ranks such a record before any record with a positive date.
  Date* d = dynamic_cast<Date*>(fldPtr("Date"));
  return d != nullptr ? d->storedValue() : 0;
}

uint32_t AuditRecObj::timeValue() {
  VR_TRACE("AuditRecObj::timeValue");
  // The time is compared as an unsigned number: a value of -1 becomes 4294967295 and ranks after
  // every other time of that day.
  Time* t = dynamic_cast<Time*>(fldPtr("Time"));
  return t != nullptr ? static_cast<uint32_t>(t->getTimeValue()) : 0;
}

int AuditRecObj::compDT(AuditRecObj& other) {
  VR_TRACE("AuditRecObj::compDT");
  const int32_t d1 = dateValue();
  const int32_t d2 = other.dateValue();
  if (d1 > d2) return 1;
  // Times matter only when the dates are equal. Two records with the same date and time get -1 in
  // both directions, so the answer cannot serve as a test for equality.
  if (d1 == d2 && timeValue() > other.timeValue()) return 1;
  return -1;
}

// ---- AuditFileObj -------------------------------------------------------------------------

AuditFileObj::AuditFileObj(const std::string& name, FileDefObj* def, int options) {
  VR_TRACE("AuditFileObj::AuditFileObj");
  fileDef = def;
  opened_ = openFile(name.c_str(), options);
  const bool defOnly = (options & AUDF_DEF_ONLY) != 0;
  const bool quietFailed = (options & AUDF_QUIET) != 0 && !opened_;
  // Where this condition fails, auditRec() has no buffer to give. That includes a definition whose
  // record length is not positive, whatever the options say.
  if (!defOnly && !quietFailed && def->getRecLen() > 0) recObj = new AuditRecObj(def);
}

AuditFileObj::~AuditFileObj() {
  VR_TRACE("AuditFileObj::~AuditFileObj");
  delete recObj;
  // The base destructor runs after this body and must find null here, not a pointer to the deleted
  // record.
  recObj = nullptr;
}

// ---- synchronisation tasks ----------------------------------------------------------------

bool startSyncTask(int32_t systemCode) {
  VR_TRACE("startSyncTask");
  (void)systemCode;
  return false;
}

void endSyncTask(int32_t systemCode) {
  VR_TRACE("endSyncTask");
  (void)systemCode;
}

// ---- SysFileManager -------------------------------------------------------------------------

SyncFileObj* SysFileManager::openFile(const char* syncName) {
  VR_TRACE("SysFileManager::openFile");
  (void)syncName;
  // A product that does not override this has no mirrored files, so callers must test for null.
  return nullptr;
}

AuditFileDefObj* SysFileManager::auditFileDef(int index) {
  VR_TRACE("SysFileManager::auditFileDef");
  (void)index;
  return nullptr;
}

}  // namespace vr
