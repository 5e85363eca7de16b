// Catch-up synchronisation data: the field exceptions collected while the
// audit records of two products are applied to each other's mirrored files
// (SyncFileObj::doCUSync, in vrcatchup.cpp), grouped by file and record.
//
// Entries: per file one header entry (kind 1) followed by its record
// exceptions (kind 0) in the order they were first met. Each record
// exception owns a contiguous run of the field-exception array.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/vraudit.h"
#include "data/vrseqfile.h"

namespace vr {

class CtRecObj;
class SyncFileObj;

// Answers of SyncFileObj::doCUSync. The caller deletes the audit record
// only on CUSYNC_DONE.
enum : int {
  CUSYNC_DONE = 0,       // applied, or nothing left to apply it to
  CUSYNC_EXCEPTION = 1,  // a field exception was recorded for it
  CUSYNC_LATER = 2,      // the mirror record is held: keep it for a later pass
};

// One side's last change of a record exception.
struct SyncSide {
  int32_t seqNo = 0;
  std::string lastChange;  // "date  time  user" or "Not Available"
  int32_t date = 0;
  int32_t time = -1;
  int32_t timeFlags = 0;
};

class SyncExcpRecObj {
 public:
  // Whether system A's last change is the later one.
  bool isALater() const;

  int32_t kind = 0;  // 1 file header, 0 record exception
  std::string aopId;
  std::string fileId;
  std::string description;
  SyncSide a;
  SyncSide b;
  int32_t firstField = 0;
  int32_t fieldCount = 0;
  int32_t useA = 0;
  int32_t useB = 0;
};

struct SyncFieldExcp {
  std::string name;
  std::string aValue;
  int32_t useA = 0;
  std::string bValue;
};

class SyncData {
 public:
  SyncData(SysFileManager* systemA, SysFileManager* systemB) : sysA(systemA), sysB(systemB) {}

  // 1 when a new field exception was stored; 0 when the field of that
  // record had one already (its last-change information is refreshed).
  int addFldExcp(SyncFileObj* source, SyncFileObj* mirror, AuditRecObj* audit);
  void addFileRec(SyncFileObj* file);
  void setLastMod(SyncExcpRecObj& excp, char side, CtRecObj* rec, AuditRecObj* audit);
  // The next record exception after the cursor, or null at the end.
  SyncExcpRecObj* nextExcpRec();
  // One line of the synchronisation log, cut to the log's line length.
  void logMsg(const std::string& text);
  void setLog(std::unique_ptr<SeqAsciiFileObj> log) { log_ = std::move(log); }

  int32_t cursor = -1;
  std::vector<SyncExcpRecObj> entries;
  std::vector<SyncFieldExcp> fields;
  SysFileManager* sysA;
  SysFileManager* sysB;
  int32_t latestWins = 0;
  int32_t systemAWins = 0;
  // 1: the exception dialog cannot be cancelled; 0 and 1 hide its
  // "Latest" choice.
  int32_t mode = 0;
  // The display names of system A and system B.
  std::string systemAName;
  std::string systemBName;

 private:
  void insertField(size_t at, const SyncFieldExcp& f, size_t owner);
  std::unique_ptr<SeqAsciiFileObj> log_;
};

}  // namespace vr
