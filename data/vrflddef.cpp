/*
 * Holds the attributes of fields and indexes, writes them to a memory stream, reads them back and
 * grades how far two definitions differ. Each readMem takes values in exactly the order its
 * writeMem puts them, so the two must change together. Counts read from a stream pass through
 * defCountFits before a loop relies on them. A failed read leaves a partly filled object. The
 * lengths a field type implies are applied separately by setConstFldAttribs, which needs type and
 * owner to be set first.
 */
#include "data/vrflddef.h"

#include <string>

#include "core/vrerr.h"
#include "core/vrmemio.h"
#include "core/vrtrace.h"
#include "data/vrfiledef.h"

namespace vr {

// Codes not listed, including unknown ones, count as fixed length, so a new variable-length type
// has to be added here.
bool isVariableLengthType(int32_t type) {
  VR_TRACE("isVariableLengthType");
  switch (type) {
    case FT_MEMO:
    case FT_EMAIL:
    case FT_FILE:
    case FT_BITMAP_FILE:
    case FT_WEB_PAGE:
    case FT_TIME_SPAN:
    case FT_RPCAT:
    case FT_FEE_COST_DESC:
    case FT_HTML_EDIT:
    case FT_EMAIL_EDIT:
    case FT_ARCHIVE_EDIT:
      return true;
    default:
      return false;
  }
}

bool defCountFits(MemIoObj& stream, int32_t count, size_t minBytesEach, const char* what) {
  VR_TRACE("defCountFits");
  const size_t left = stream.getLength() - stream.getPosition();
  // With 20 bytes left and 5 bytes each, a count of 4 passes and 5 fails. The sign is tested first
  // because a negative count would turn into a huge unsigned number in the cast.
  if (count >= 0 && static_cast<size_t>(count) * minBytesEach <= left) return true;
  // A quiet stream gets the same false result, only without the error report.
  if (stream.quiet()) return false;
  setErrorSourceFile("VRCTFILE");
  const std::string text = std::string(what) + " count " + std::to_string(count) + " exceeds the " +
                           std::to_string(left) + " bytes left in the stored definition";
  errorHandlerBase(2005, 0, text.c_str(), true);
  return false;
}

// ---- FldDefObj --------------------------------------------------------------

FldDefObj::FldDefObj() { VR_TRACE("FldDefObj::FldDefObj"); }

FldDefObj::FldDefObj(const FldDefObj& other) {
  VR_TRACE("FldDefObj::FldDefObj.2");
  *this = other;
}

// Copies member by member, so a new member must be added here or copies will silently lack it; the
// copy constructor relies on this too. The owner is copied as a plain pointer, so the copy refers
// to the same file definition.
FldDefObj& FldDefObj::operator=(const FldDefObj& other) {
  VR_TRACE("FldDefObj::operator=");
  if (this == &other) return *this;
  flags = other.flags;
  type = other.type;
  name = other.name;
  label = other.label;
  spareText1 = other.spareText1;
  length = other.length;
  offset = other.offset;
  physNo = other.physNo;
  decimals = other.decimals;
  spareNum = other.spareNum;
  lookupFile = other.lookupFile;
  defaultValue = other.defaultValue;
  minValue = other.minValue;
  maxValue = other.maxValue;
  virtFldName = other.virtFldName;
  srcFldName = other.srcFldName;
  spareText2 = other.spareText2;
  validValues = other.validValues;
  emailMark = other.emailMark;
  owner = other.owner;
  return *this;
}

void FldDefObj::clear() {
  VR_TRACE("FldDefObj::clear");
  flags = 0;
  name.clear();
  label.clear();
  spareText1.clear();
  length = 0;
  decimals = 0;
  spareNum = 0;
  lookupFile = 0;
  defaultValue.clear();
  minValue.clear();
  maxValue.clear();
  virtFldName.clear();
  srcFldName.clear();
  spareText2.clear();
  validValues.clear();
  emailMark = 0;
  // Until an owner is set again, setConstFldAttribs gives a Task Code the 7-byte length.
  owner = nullptr;
}

// Shared by the public setters; any non-zero value of on sets the bit, and the other bits stay as
// they are.
void FldDefObj::setBit(uint32_t bit, BOOL on) {
  VR_TRACE("FldDefObj::setBit");
  if (on) {
    flags |= bit;
  } else {
    flags &= ~bit;
  }
}

void FldDefObj::setRequired(BOOL on) { VR_TRACE("FldDefObj::setRequired"); setBit(FLD_REQUIRED, on); }
// The number in such a name is the bit position: bit 1 is 0x2, bit 10 is 0x400.
void FldDefObj::setFlagBit1(BOOL on) { VR_TRACE("FldDefObj::setFlagBit1"); setBit(FLD_SYSTEM, on); }
void FldDefObj::setAudited(BOOL on) { VR_TRACE("FldDefObj::setAudited"); setBit(FLD_AUDITED, on); }
void FldDefObj::setFlagBit3(BOOL on) { VR_TRACE("FldDefObj::setFlagBit3"); setBit(FLD_BIT3, on); }
void FldDefObj::setFlagBit4(BOOL on) { VR_TRACE("FldDefObj::setFlagBit4"); setBit(FLD_BIT4, on); }
void FldDefObj::setFlagBit5(BOOL on) { VR_TRACE("FldDefObj::setFlagBit5"); setBit(FLD_BIT5, on); }
void FldDefObj::setFlagBit8(BOOL on) { VR_TRACE("FldDefObj::setFlagBit8"); setBit(FLD_BIT8, on); }
void FldDefObj::setFlagBit9(BOOL on) { VR_TRACE("FldDefObj::setFlagBit9"); setBit(FLD_BIT9, on); }
// Changes the flag only; the validValues list is filled and emptied independently of it.
void FldDefObj::setFlagBit10(BOOL on) { VR_TRACE("FldDefObj::setFlagBit10"); setBit(FLD_HAS_VALID_VALUES, on); }
void FldDefObj::setFlagBit11(BOOL on) { VR_TRACE("FldDefObj::setFlagBit11"); setBit(FLD_VALID_VALUES_ONLY, on); }
void FldDefObj::setFlagBit12(BOOL on) { VR_TRACE("FldDefObj::setFlagBit12"); setBit(FLD_BIT12, on); }
void FldDefObj::setFlagBit13(BOOL on) { VR_TRACE("FldDefObj::setFlagBit13"); setBit(FLD_BIT13, on); }
void FldDefObj::setMirrored(BOOL on) { VR_TRACE("FldDefObj::setMirrored"); setBit(FLD_MIRRORED, on); }
void FldDefObj::setVirtual(BOOL on) { VR_TRACE("FldDefObj::setVirtual"); setBit(FLD_VIRTUAL, on); }
void FldDefObj::setFlagBit16(BOOL on) { VR_TRACE("FldDefObj::setFlagBit16"); setBit(FLD_INTERNAL, on); }
void FldDefObj::setFlagBit17(BOOL on) { VR_TRACE("FldDefObj::setFlagBit17"); setBit(FLD_BIT17, on); }
void FldDefObj::setFlagBit18(BOOL on) { VR_TRACE("FldDefObj::setFlagBit18"); setBit(FLD_SCRAMBLED, on); }
void FldDefObj::setRequiredOption(BOOL on) {
  VR_TRACE("FldDefObj::setRequiredOption");
  setBit(FLD_REQUIRED_OPTION, on);
}
void FldDefObj::setFlagBit20(BOOL on) { VR_TRACE("FldDefObj::setFlagBit20"); setBit(FLD_BIT20, on); }

// Overwrites whatever the layout had set for the listed types, while types that are not listed,
// such as Alpha, keep their own length. Running it again gives the same result, so repeated layout
// computations do no harm.
void FldDefObj::setConstFldAttribs() {
  VR_TRACE("FldDefObj::setConstFldAttribs");
  switch (type) {
    case FT_CLIENT_ID: length = 13; break;
    case FT_RELATED_PARTY: length = 55; break;
    case FT_CALENDAR_CODE: length = 9; break;
    case FT_TIMEKEEPER:
    case FT_CATEGORY:
    case FT_TCODE:
      length = 2;
      // The limits are texts because validate parses them. Short::shortChecks exempts the text "0"
      // from the range, so a field that is not required may still hold 0.
      minValue = "1";
      maxValue = "999";
      break;
    case FT_TASK_CODE:
      // A field without an owner is treated as belonging to a stamped file and gets 7.
      length = (owner != nullptr && owner->isUnstamped()) ? 5 : 7;
      break;
    case FT_LOOKUP: length = 31; break;
    case FT_USER:
    case FT_AOP_ID:
    case FT_LOCATION:
      length = 9;
      break;
    case FT_MACROID: length = 11; break;
    case FT_MONEY:
      length = 8;
      decimals = 2;
      // Without this bit, validate accepts an empty amount instead of returning 3.
      flags &= ~FLD_REQUIRED;
      break;
    case FT_TIME: length = 4; break;
    case FT_BOOLEAN:
      length = 1;
      flags &= ~FLD_REQUIRED;
      break;
    case FT_DATE: length = 4; break;
    case FT_NUMBER:
      length = 8;
      flags &= ~FLD_REQUIRED;
      break;
    case FT_SHORT:
    case FT_UNUSED_30:
      length = 2;
      break;
    case FT_LONG:
    case FT_UNUSED_31:
      length = 4;
      break;
    case FT_CHARACTER:
    case FT_UNUSED_32:
      length = 1;
      break;
    case FT_KLD_ACCOUNT:
    case FT_PVX_VENDOR:
      length = 8;
      break;
    default:
      break;
  }
  // Has to come after the switch so that it has the last word on the flags. A virtual field with
  // flags 0x8005 ends up with 0x8000: Required and Audited are dropped.
  if (isVirtual()) flags &= (FLD_VIRTUAL | FLD_VIRTUAL_KEEP);
}

// The chain stops at the first write that fails, so a false result can leave part of a definition
// in the stream. offset and physNo are not written.
bool FldDefObj::writeMem(MemIoObj& s) const {
  VR_TRACE("FldDefObj::writeMem");
  // The stream takes signed 32-bit values; the bits are unchanged and readMem casts them back.
  const int32_t f = static_cast<int32_t>(flags);
  bool ok = s.write(&type) && s.write(&length) && s.write(&f) && s.write(&decimals) && s.write(&spareNum) &&
            s.write(&lookupFile) && s.write(name) && s.write(label) && s.write(spareText1) &&
            s.write(defaultValue) && s.write(minValue) && s.write(maxValue) && s.write(virtFldName) &&
            s.write(srcFldName) && s.write(spareText2);
  if (!ok) return false;
  const int32_t n = static_cast<int32_t>(validValues.size());
  if (!s.write(&n)) return false;
  for (const std::string& v : validValues) {
    if (!s.write(v)) return false;
  }
  return true;
}

// Reads straight into the members, so after a failure some hold new values and others old ones.
// offset, physNo, emailMark and owner are not touched.
bool FldDefObj::readMem(MemIoObj& s) {
  VR_TRACE("FldDefObj::readMem");
  int32_t f = 0;
  bool ok = s.read(&type) && s.read(&length) && s.read(&f) && s.read(&decimals) && s.read(&spareNum) &&
            s.read(&lookupFile) && s.read(name) && s.read(label) && s.read(spareText1) && s.read(defaultValue) &&
            s.read(minValue) && s.read(maxValue) && s.read(virtFldName) && s.read(srcFldName) &&
            s.read(spareText2);
  flags = static_cast<uint32_t>(f);
  // Done before the result is tested, so that a failed read does not leave the previous valid
  // values behind.
  validValues.clear();
  if (!ok) return false;
  int32_t n = 0;
  if (!s.read(&n)) return false;
  // Each value takes at least its count and a NUL.
  if (!defCountFits(s, n, 5, "Valid-value")) return false;
  // Reserving only after the count check keeps a damaged count from requesting memory out of
  // proportion to the stream.
  validValues.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    std::string v;
    if (!s.read(v)) return false;
    validValues.push_back(v);
  }
  return true;
}

int FldDefObj::compare(const FldDefObj& o) const {
  VR_TRACE("FldDefObj::compare");
  // Layout differences are tested first and win: a changed length together with a changed label
  // gives 1, the label alone gives 2.
  if (isVirtual() != o.isVirtual() || type != o.type || length != o.length) return 1;
  const bool same = flags == o.flags && name == o.name && label == o.label && spareText1 == o.spareText1 &&
                    decimals == o.decimals && spareNum == o.spareNum && defaultValue == o.defaultValue &&
                    minValue == o.minValue && maxValue == o.maxValue && virtFldName == o.virtFldName &&
                    srcFldName == o.srcFldName && spareText2 == o.spareText2 && lookupFile == o.lookupFile &&
                    validValues == o.validValues;
  return same ? 0 : 2;
}

// ---- IndexDefObj ------------------------------------------------------------

void IndexDefObj::clear() {
  VR_TRACE("IndexDefObj::clear");
  flags = 0;
  name.clear();
  description.clear();
  condition.clear();
  ctKeyNo = 0;
  segments.clear();
}

void IndexDefObj::setBit(int32_t bit, BOOL on) {
  VR_TRACE("IndexDefObj::setBit");
  if (on) {
    flags |= bit;
  } else {
    flags &= ~bit;
  }
}

// ctKeyNo is not written, so it is 0 after a readMem.
bool IndexDefObj::writeMem(MemIoObj& s) const {
  VR_TRACE("IndexDefObj::writeMem");
  if (!s.write(&flags) || !s.write(name) || !s.write(description)) return false;
  // The condition is present only when its flag is set. The flags therefore go out first, and the
  // reader knows from them whether to expect this text.
  if ((flags & IDX_CONDITIONAL) != 0 && !s.write(condition)) return false;
  const int32_t n = static_cast<int32_t>(segments.size());
  if (!s.write(&n)) return false;
  for (const IndexSegment& seg : segments) {
    if (!s.write(&seg.segLen) || !s.write(&seg.descending) || !s.write(seg.fieldName)) return false;
  }
  return true;
}

bool IndexDefObj::readMem(MemIoObj& s) {
  VR_TRACE("IndexDefObj::readMem");
  // Segments are appended below, so without this a second read would add to the old list.
  clear();
  if (!s.read(&flags) || !s.read(name) || !s.read(description)) return false;
  if ((flags & IDX_CONDITIONAL) != 0 && !s.read(condition)) return false;
  int32_t n = 0;
  if (!s.read(&n)) return false;
  // A segment is two numbers and a text: at least 13 bytes.
  if (!defCountFits(s, n, 13, "Index segment")) return false;
  for (int32_t i = 0; i < n; ++i) {
    IndexSegment seg;
    if (!s.read(&seg.segLen) || !s.read(&seg.descending) || !s.read(seg.fieldName)) return false;
    segments.push_back(seg);
  }
  return true;
}

// Tests run from the gravest result to the mildest: 3, then 1, then 2. An index whose condition
// and name both changed therefore reports 3.
int IndexDefObj::compare(const IndexDefObj& n) const {
  VR_TRACE("IndexDefObj::compare");
  const bool condOld = (flags & IDX_CONDITIONAL) != 0;
  const bool condNew = (n.flags & IDX_CONDITIONAL) != 0;
  if (condOld != condNew) return 3;
  // The condition text matters only while the flag is set; leftover text on an unconditional index
  // is ignored.
  if (condOld && condition != n.condition) return 3;
  if ((flags & IDX_ALLOW_DUPS) != (n.flags & IDX_ALLOW_DUPS) || segments.size() != n.segments.size()) return 1;
  // The sizes are known to be equal here. Position counts, so the same segments in another order
  // give 1.
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!(segments[i] == n.segments[i])) return 1;
  }
  if (name != n.name || description != n.description || (flags & IDX_SYSTEM) != (n.flags & IDX_SYSTEM)) return 2;
  return 0;
}

}  // namespace vr
