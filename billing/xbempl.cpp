/*
 * Lays out the timekeeper table, fills in new records and finds timekeepers by number. Text keys
 * are first narrowed to 16 bits and then take the same numeric search; a miss writes placeholder
 * text into the current record, so a caller can show the name without testing the result. The
 * mirror calls turn the number back into text for the partner table. The slots and the initializer
 * reach fields by name, so a field renamed in the layout must be renamed there too.
 */
#include "billing/xbempl.h"

#include <cstdio>
#include <cstdlib>

#include "billing/axsettings.h"
#include "billing/xbfld.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {
XBFld fEmpl("EMPL");
XBFld fName("NAME");
XBFld fInitials("INITIALS");
XBFld fLevel("LEVEL");
}  // namespace

// The value is held in 64 bits until the range test is done, so 32768 is refused and does not wrap
// to -32768. On false, *out is left as it was. A null key reads as empty text.
bool keyTextToShort(const char* key, int16_t* out) {
  const int64_t n = leadingInt(key != nullptr ? key : "");
  if (n < INT16_MIN || n > INT16_MAX) return false;
  *out = static_cast<int16_t>(n);
  return true;
}

EmplFileDefObj& emplFileDef() {
  static EmplFileDefObj def;
  return def;
}

void EmplFileDefObj::addFieldsIndexes() {
  VR_TRACE("EmplFileDefObj::addFieldsIndexes");
  setDescription(promptDescription(axSettings().timekeeperPrompt, "", "Timekeeper"));
  addXBField(*this, "EMPL", "Timekeeper Num", FT_TIMEKEEPER, 0, 0, FLD_MIRRORED);
  addXBField(*this, "NAME", "Name", FT_ALPHA, 36, 0, FLD_MIRRORED);
  addXBField(*this, "INITIALS", "Initials", FT_ALPHA, 4, 0, FLD_MIRRORED);
  // RATE1 alone carries the mirror flag; RATE2 to RATE6 get no flags.
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    addXBField(*this, ("RATE" + n).c_str(), ("Rate " + n).c_str(), FT_NUMBER, 0, 2, i == 1 ? static_cast<uint32_t>(FLD_MIRRORED) : 0u);
  }
  addXBField(*this, "FEE_DATE", "Effective Fee Date", FT_DATE);
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    addXBField(*this, ("NEW_RATE" + n).c_str(), ("New Rate " + n).c_str(), FT_NUMBER, 0, 2);
  }
  addXBField(*this, "LEVEL", "Level", FT_SHORT);
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    addXBField(*this, ("MONTHLY_COST" + n).c_str(), ("Monthly Cost" + n).c_str(), FT_MONEY);
  }
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    addXBField(*this, ("CALCULATED_RA" + n).c_str(), ("Calculated RA" + n).c_str(), FT_MONEY);
  }
  // searchEmpl selects index 1 and builds a key of EMPL alone, so this index must stay first. In
  // the other two, the closing EMPL segment puts equal initials or names in number order.
  addNewIndex(0, "");
  addNewIndexSegment("EMPL", 0, 0);
  addNewIndex(0, "");
  addNewIndexSegment("INITIALS", 0, 0);
  addNewIndexSegment("EMPL", 0, 0);
  addNewIndex(0, "");
  addNewIndexSegment("NAME", 0, 0);
  addNewIndexSegment("EMPL", 0, 0);
}

void EmplRecObj::initializeRecord() {
  VR_TRACE("EmplRecObj::initializeRecord");
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  static XBFld rates[6] = {XBFld("RATE1"), XBFld("RATE2"), XBFld("RATE3"),
                           XBFld("RATE4"), XBFld("RATE5"), XBFld("RATE6")};
  for (XBFld& f : rates) f.putDbl(*this, 0.0);
  fLevel.putI16(*this, 1);
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    // These fields have no slots, so each offset is looked up by name on every call. The value is
    // written as a plain double, the form putDbl also uses.
    storeDoubleLE(buffer() + fileDef->getFldOffset("MONTHLY_COST" + n), 0.0);
    storeDoubleLE(buffer() + fileDef->getFldOffset("CALCULATED_RA" + n), 0.0);
  }
}

EmplFileObj::EmplFileObj(int openFlags) {
  VR_TRACE("EmplFileObj::EmplFileObj");
  fileDef = &emplFileDef();
  setupSync("VLEMPL", "Timekeeper File", productInstalled(2));
  const bool opened = openFile(kEmplFileName, openFlags);
  // After a failed quiet open no record is made, so test the open before calling empl() or a
  // search, which use recObj unchecked.
  if ((openFlags & CTF_QUIET) == 0 || opened) recObj = new EmplRecObj(fileDef);
}

EmplFileObj::~EmplFileObj() {
  delete recObj;
  recObj = nullptr;
}

int16_t EmplFileObj::empl() { return fEmpl.getI16(*recObj); }

int EmplFileObj::searchEmpl(int16_t timekeeper) {
  VR_TRACE("EmplFileObj::searchEmpl");
  const int previous = setIndex(1);
  keyObj.reset();
  // The operator is used for its effect on keyObj; its result is dropped.
  keyObj + timekeeper;
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  // The caller's index is already restored here, on a hit and on a miss. The placeholders go into
  // the record buffer only; nothing is written to the file.
  if (found != 1) {
    fName.putStr(*recObj, kDeletedTimekeeperName);
    fInitials.putStr(*recObj, "***");
  }
  return found;
}

int EmplFileObj::searchMain(const char* key) {
  int16_t n = 0;
  if (keyTextToShort(key, &n)) return searchEmpl(n);
  // A number beyond the key's 16 bits names no timekeeper.
  fName.putStr(*recObj, kDeletedTimekeeperName);
  fInitials.putStr(*recObj, "***");
  return 0;
}

void EmplFileObj::openMirrorFile(int index) { openPartner(index, "VLEMPL", 0x40000); }

int EmplFileObj::searchMirrorFile(int index, const char* key) {
  // A null key stands for the current record's number. Going through a number also normalizes the
  // text: "007" is searched as "7".
  const int n = key != nullptr ? static_cast<int>(leadingInt(key)) : empl();
  return searchPartner(index, "VLEMPL", {std::to_string(static_cast<int16_t>(n))});
}

std::string EmplFileObj::mainKeyDesc() { return "Timekeeper Number: " + std::to_string(empl()); }
std::string EmplFileObj::mirSrchKey() { return std::to_string(empl()); }

}  // namespace vr
