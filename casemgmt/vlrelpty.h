// The related-party file "VLSYSTEM\VLRELATE" (area 0, file 6): persons and
// organisations that take part in clients' matters, keyed by RP_Key. Each
// carries its categories in RP_Cat ("|"-separated names), which the file
// keeps in step in the category link file "VLSYSTEM\VLRELLNK" (one record
// per party and category). Opening the file seeds its list of known
// categories when that list is empty. Not mirrored.
//
// Main thread only.
#pragma once

#include <string>

#include "casemgmt/vlfile.h"

namespace vr {

class VLRelPtyRecObj : public VLRecObj {
 public:
  using VLRecObj::VLRecObj;
  // RP_Cat must pass the category-name rules (names of letters, digits and
  // "_" of at most 20 characters, at most 8 names): result code 4 otherwise,
  // with "INVALID FORMAT" for a caller with a field object, else the rule's
  // own message.
  int validateFld(const char* name, const char* value, std::string* message, int* result, BaseFldObj* fld) override;
};

// The category list a new related-party file starts with.
inline constexpr const char* kVLDefaultRPCategories = "Court Reporter|Attorney|Court|Judge";

class VLRelPtyFileObj : public VLFileObj {
 public:
  explicit VLRelPtyFileObj(int openFlags);
  ~VLRelPtyFileObj() override;

  int addRecordPF() override;
  int addRecord() override;
  // Renews the link records when RP_Cat was set since the record was read.
  int updateRecord(CtRecObj* rec = nullptr) override;
  int deleteRecord() override;
  int searchMain(const char* text) override;

  // Index 1, an equal key; the previous index is kept. 1 found.
  int searchRelPty(const char* key);
  // One link record per category of the current record (a failed add is
  // reported as 1340 "Duplicate Key" and the next still added).
  void addRPLinkRecs();
  // Deletes the current record's link records that can be locked.
  void deleteRPLinkRecs();
  static std::string getEmailKeyList() { return "RP_Key|Name|Organization"; }

  VLRPLinkFileObj* linkFile() const { return linkFile_; }

 private:
  VLRPLinkFileObj* linkFile_ = nullptr;
};

}  // namespace vr
