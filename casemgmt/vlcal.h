// The calendar "VLSYSTEM\VLCAL" (area 0, file 2): events (Type "E": a date,
// a start and an end time) and tasks ("T": a due date, a priority, a
// completion date) of users, optionally private, assigned through GroupInfo
// ("|"-separated users, groups or ALL), and plan records of the outside
// planning product (Root_SeqNo > 0; a plan template has Orig_Template_SeqNo
// -1 or -2 and is exempt from the entry rules).
//
// Private entries follow the calendar rights (casemgmt/vlcalrights.h);
// GroupWise copies go through casemgmt/vlgroupwise.h while its switch is on.
//
// Main thread only.
#pragma once

#include <string>

#include "casemgmt/vlfile.h"

namespace vr {

class ErrListObj;
class GWSession;

class VLCalRecObj : public VLRecObj {
 public:
  using VLRecObj::VLRecObj;
  // The defaults; a Type other than E and T becomes E.
  void initializeRecord() override;
  // GroupInfo: tokens of at most 8 characters (code 2) naming users or
  // groups of the user file or ALL (code 6); the planning product's entries
  // only for its users.
  int validateFld(const char* name, const char* value, std::string* message, int* result, BaseFldObj* fld) override;
  int validateRec(ErrListObj& errors) override;
  // The base copy, then GroupInfo := User_ID.
  void copyRecord(CtRecObj& source, int mode) override;
  // The owner, a non-private entry, or the browse right.
  int checkPrivateBrowseRights() override;
  // The owner, an entry without owner, or the edit right (of private
  // entries for a private one).
  int checkPrivateEditRights() override;
  // Clears everything but the time slot, the owner, the type, the private
  // flag and the kept fields.
  void clearPrivateFields() override;

  bool isPlanTemplate();
  bool isPlanningRecord();
};

// Suspends the upkeep of the planning product's tokens in CLMisc (off at
// start).
bool& vlPlanTokenUpkeepSuspended();

class VLCalFileObj : public VLFileObj {
 public:
  VLCalFileObj(CtFileObj* associated, int openFlags);
  ~VLCalFileObj() override;

  // Requests to change the variable-length reads are ignored: the memo
  // parts are always read.
  void setVarLenReads(int value) override { (void)value; }
  // 1 added; 0 refused: the add failed, or the entry has no user and a
  // GroupInfo of several (reported as 2005: the caller adds one record per
  // user).
  int addRecordPF() override;
  int addRecord() override;
  int updateRecord(CtRecObj* rec = nullptr) override;
  int deleteRecord() override;
  // Hidden plan records (Orig_Template_SeqNo < 0) only with the switch.
  int isValidRecord() override;

  void addToGroupWise();
  void updateGroupWise();
  void deleteFromGroupWise();

  int showPlanTemplates = 0;
  CtFileObj* associatedFile() const { return associated_; }

 private:
  // Stores IntegID (and the GroupWise start date) through the base update
  // under the record lock; unlock as told.
  void storeIntegId(const std::string& id, bool setGwStart, bool unlock);
  // Opens a session for name; false (after the message, with the switch
  // off) when there is none. The working folder is restored by the caller.
  bool openSession(GWSession& session, const std::string& name);
  CtFileObj* associated_ = nullptr;
  VLCalRecObj* calRec_ = nullptr;
};

}  // namespace vr
