// The synchronisation audit files: the record layout ("Record History"),
// the audit file and record classes, the synchronisation task calls and the
// base of a product's file manager, which names the audit files of its
// mirrors.
//
// An audit file of a mirror holds the changes a mirrored file
// (data/vrfsync.h) could not carry to the other product at once; catch-up
// synchronisation applies them later and deletes what it applied. The
// writers themselves are members of SyncFileObj.
//
// Audit types (Audit_Type): "1" deleted, "2" added, "3" one field changed,
// "4" and "5" billing transaction changes (texts chosen by the caller),
// "6" one field of an archived billing transaction changed.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

class SyncFileObj;

// Open options of an audit file (those of CtFileObj::openFile).
enum : int { AUDF_DEF_ONLY = CTF_DEF_ONLY, AUDF_QUIET = CTF_QUIET };

// The audit record layout, "Record History".
class AuditFileDefObj : public FileDefObj {
 public:
  AuditFileDefObj();
  void addFieldsIndexes() override;
};

class AuditRecObj : public CtRecObj {
 public:
  explicit AuditRecObj(FileDefObj* def) : CtRecObj(def) {}
  // 1 when this record is later than other (a later Date, or the same Date
  // and a later Time); -1 otherwise, equal date and time included.
  int compDT(AuditRecObj& other);
  int32_t dateValue();
  uint32_t timeValue();
};

class AuditFileObj : public CtFileObj {
 public:
  // Opens (and, when missing, creates) the named file with def. The record
  // buffer is made unless options hold AUDF_DEF_ONLY, or AUDF_QUIET and the
  // open failed.
  AuditFileObj(const std::string& name, FileDefObj* def, int options);
  ~AuditFileObj() override;

  AuditRecObj* auditRec() const { return static_cast<AuditRecObj*>(recObj); }
  bool opened() const { return opened_; }

  // 1: AOP_ID is left empty (synchronisation audit files); the
  // case-management audit trail sets 0.
  int noAreaId = 1;

 private:
  bool opened_ = false;
};

// Registers a synchronisation task toward a system. This system never
// registers one: the answer is always false, and every mirrored change goes
// to the audit file.
bool startSyncTask(int32_t systemCode);
// Ends one. Nothing to do here.
void endSyncTask(int32_t systemCode);

// A product's file manager for synchronisation.
class SysFileManager {
 public:
  SysFileManager() = default;
  virtual ~SysFileManager() = default;
  SysFileManager(const SysFileManager&) = delete;
  SysFileManager& operator=(const SysFileManager&) = delete;

  // The product's synchronisation names of its files.
  virtual std::vector<std::string> getFileList() = 0;
  // The product's mirrored file for a File_ID; null when it has none. The
  // caller owns the object.
  virtual SyncFileObj* openFile(const char* syncName);
  // The audit definition of mirror index; none in the base.
  virtual AuditFileDefObj* auditFileDef(int index);

  std::string systemName;
  int32_t systemCode = 0;
  int32_t partnerSystemCodes[2] = {0, 0};
  std::string ownAuditNames[2];
  std::string partnerAuditNames[2];
};

}  // namespace vr
