// The billing timekeeper file "axempl": one record per timekeeper (number,
// name, initials, six rates and six new rates from a date, a level, twelve
// monthly costs and twelve calculated amounts). Mirrored with the
// case-management timekeeper file ("VLEMPL") when case management is
// installed: number, name, initials and the first rate.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "billing/xbsync.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kEmplFileName = "axempl";
inline constexpr const char* kDeletedTimekeeperName = "*** Deleted Timekeeper ***";

class EmplFileDefObj : public FileDefObj {
 public:
  // Description: the timekeeper prompt of the billing settings at that
  // moment, or "Timekeeper".
  void addFieldsIndexes() override;
};
EmplFileDefObj& emplFileDef();

class EmplRecObj : public CtRecObj {
 public:
  explicit EmplRecObj(FileDefObj* def) : CtRecObj(def) {}
  // Empty record, LEVEL 1, rates, monthly costs and calculated amounts 0.
  void initializeRecord() override;
};

class EmplFileObj : public XBSyncFileObj {
 public:
  // Opens "axempl" with openFlags. The record is made unless a quiet open
  // (0x2000) failed.
  explicit EmplFileObj(int openFlags);
  ~EmplFileObj() override;

  // Exact search on index 1 (the previous index is selected again). Not
  // found: the current record shows "*** Deleted Timekeeper ***" / "***".
  int searchEmpl(int16_t timekeeper);
  // The text's leading integer as a timekeeper number; a number that does
  // not fit the 16-bit key (or a text without one) finds nothing, "" finds
  // timekeeper 0.
  int searchMain(const char* key) override;
  int isValidRecord() override { return 1; }
  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  // "Timekeeper Number: %d" / "%d" of the current record's EMPL.
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;

  int16_t empl();
};

// The 16-bit number a key text names: its leading integer (as atoi reads
// it); false when it does not fit 16 bits.
bool keyTextToShort(const char* key, int16_t* out);

}  // namespace vr
