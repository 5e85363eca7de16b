// Field and index definitions: the plain value objects a file definition
// (data/vrfiledef.h) owns, one per field and one per index.
//
// A layout fills a template FldDefObj / IndexDefObj and hands it to its file
// definition, which copies it and clears the template. Both classes have a
// stored form (written into every data file inside the definition header
// resource, data/vrdefres.h) and a comparison that tells the conversion how
// far an old layout differs from a new one.
//
// Stored form (through MemIoObj, so every integer is a 32-bit little-endian
// value and a text is int32 n = length + 1 followed by the text and a NUL):
//   field: type, length, flags, decimals, spare number, lookup file, name,
//          label, spare text 1, default, minimum, maximum, virtFldName,
//          source field name, spare text 2, valid-value count, valid values
//   index: flags, name, description, [condition when flag 8], segment count,
//          per segment: length, descending, field name
//
// Values, not thread-safe; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vr {

class FileDefObj;
class MemIoObj;

using BOOL = int;

// Field type codes.
enum FieldType : int32_t {
  FT_CLIENT_ID = 0,
  FT_RELATED_PARTY = 1,
  FT_CALENDAR_CODE = 2,
  FT_TIMEKEEPER = 3,
  FT_CATEGORY = 4,
  FT_TCODE = 5,
  FT_TASK_CODE = 6,
  FT_LOOKUP = 7,
  FT_USER = 8,
  FT_AOP_ID = 9,
  FT_LOCATION = 10,
  FT_MACROID = 11,
  FT_MONEY = 12,
  FT_TIME = 13,
  FT_BOOLEAN = 14,
  FT_ALPHA = 15,
  FT_MEMO = 16,
  FT_DATE = 17,
  FT_NUMBER = 18,
  FT_PHONE = 19,
  FT_EMAIL = 20,
  FT_SHORT = 21,
  FT_LONG = 22,
  FT_FILE = 23,
  FT_BITMAP_FILE = 24,
  FT_WEB_PAGE = 25,
  FT_TIME_SPAN = 26,
  FT_RPCAT = 27,
  FT_CHARACTER = 28,
  FT_KLD_ACCOUNT = 29,
  FT_UNUSED_30 = 30,
  FT_UNUSED_31 = 31,
  FT_UNUSED_32 = 32,
  FT_UNUSED_33 = 33,
  FT_FEE_COST_DESC = 34,
  FT_PVX_VENDOR = 35,
  FT_HTML_EDIT = 36,
  FT_EMAIL_EDIT = 37,
  FT_ARCHIVE_EDIT = 38,
};

// True for the types stored after the fixed record part.
bool isVariableLengthType(int32_t type);

// For readers of stored definitions: true when count items of at least
// minBytesEach bytes each fit in what is left of the stream; otherwise
// reports error 2005 (naming what) and returns false.
bool defCountFits(MemIoObj& stream, int32_t count, size_t minBytesEach, const char* what);

// Field flag bits.
enum : uint32_t {
  FLD_REQUIRED = 0x1,
  FLD_SYSTEM = 0x2,
  FLD_AUDITED = 0x4,
  FLD_BIT3 = 0x8,
  FLD_BIT4 = 0x10,
  FLD_BIT5 = 0x20,
  FLD_BIT8 = 0x100,
  FLD_BIT9 = 0x200,
  FLD_HAS_VALID_VALUES = 0x400,
  FLD_VALID_VALUES_ONLY = 0x800,
  FLD_BIT12 = 0x1000,
  FLD_BIT13 = 0x2000,
  FLD_MIRRORED = 0x4000,
  FLD_VIRTUAL = 0x8000,
  FLD_INTERNAL = 0x10000,
  FLD_BIT17 = 0x20000,
  FLD_SCRAMBLED = 0x40000,
  FLD_REQUIRED_OPTION = 0x80000,
  FLD_BIT20 = 0x100000,
  FLD_VIRTUAL_KEEP = 0x200000,
};

// Index flag bits.
enum : int32_t {
  IDX_ALLOW_DUPS = 0x1,
  IDX_SYSTEM = 0x2,
  IDX_KEY_TYPE_8 = 0x4,
  IDX_CONDITIONAL = 0x8,
  IDX_RUNTIME = 0x10,
};

class FldDefObj {
 public:
  FldDefObj();
  FldDefObj(const FldDefObj& other);
  FldDefObj& operator=(const FldDefObj& other);
  virtual ~FldDefObj() = default;

  // Empties flags, texts, length, decimals, spare number, lookup file, valid
  // values and owner; type, offset and physical number keep their values.
  void clear();

  void setRequired(BOOL on);
  void setFlagBit1(BOOL on);
  void setAudited(BOOL on);
  void setFlagBit3(BOOL on);
  void setFlagBit4(BOOL on);
  void setFlagBit5(BOOL on);
  void setFlagBit8(BOOL on);
  void setFlagBit9(BOOL on);
  void setFlagBit10(BOOL on);
  void setFlagBit11(BOOL on);
  void setFlagBit12(BOOL on);
  void setFlagBit13(BOOL on);
  void setMirrored(BOOL on);
  void setVirtual(BOOL on);
  void setFlagBit16(BOOL on);
  void setFlagBit17(BOOL on);
  void setFlagBit18(BOOL on);
  void setRequiredOption(BOOL on);
  void setFlagBit20(BOOL on);

  bool isVirtual() const { return (flags & FLD_VIRTUAL) != 0; }
  bool isVariableLength() const { return isVariableLengthType(type); }

  // Fixes the length (and a few attributes) the type implies; run on every
  // field each time the owner computes its record layout. A Task Code takes
  // 7 bytes, 5 when the owner describes an unstamped file (isUnstamped).
  void setConstFldAttribs();

  // Stored form. readMem returns false (after the stream reported 2005) when
  // the stream is short or damaged; the definition is then incomplete.
  bool readMem(MemIoObj& stream);
  bool writeMem(MemIoObj& stream) const;

  // 0 same, 1 layout difference (virtual flag, type or length), 2 any other
  // stored difference.
  int compare(const FldDefObj& other) const;

  uint32_t flags = 0;
  int32_t type = 0;
  std::string name;
  std::string label;
  std::string spareText1;
  int32_t length = 0;
  int32_t offset = 0;   // computed by the record layout
  int32_t physNo = 0;   // 1-based physical position
  int32_t decimals = 0;
  int32_t spareNum = 0;
  int32_t lookupFile = 0;
  std::string defaultValue;
  std::string minValue;
  std::string maxValue;
  std::string virtFldName;
  std::string srcFldName;
  std::string spareText2;
  std::vector<std::string> validValues;
  // An Alpha field that holds e-mail addresses: set when a field stored as
  // E-Mail in an unstamped definition is read as the fixed Alpha it was.
  // Not stored; the case-management merge turns such a field into E-Mail.
  uint8_t emailMark = 0;
  FileDefObj* owner = nullptr;  // not owned

 private:
  void setBit(uint32_t bit, BOOL on);
};

// One part of an index key, most significant first.
struct IndexSegment {
  IndexSegment() = default;
  IndexSegment(const std::string& field, int32_t segLength, int32_t descend)
      : segLen(segLength), descending(descend), fieldName(field) {}
  bool operator==(const IndexSegment& o) const {
    return segLen == o.segLen && descending == o.descending && fieldName == o.fieldName;
  }

  int32_t segLen = 0;      // <= 0: the whole field
  int32_t descending = 0;  // 1: descending order
  std::string fieldName;   // "Entry Order": the record's sequence number
};

class IndexDefObj {
 public:
  IndexDefObj() = default;

  void clear();
  void setAllowDups(BOOL on) { setBit(IDX_ALLOW_DUPS, on); }
  void setFlagBit1(BOOL on) { setBit(IDX_SYSTEM, on); }
  void setFlagBit2(BOOL on) { setBit(IDX_KEY_TYPE_8, on); }
  void setFlagBit3(BOOL on) { setBit(IDX_CONDITIONAL, on); }

  bool readMem(MemIoObj& stream);  // clears first
  bool writeMem(MemIoObj& stream) const;

  // Called on the old index with the new one: 0 same, 1 key difference,
  // 2 description difference, 3 record-layout difference (conditions).
  int compare(const IndexDefObj& newer) const;

  int32_t flags = 0;
  std::string name;
  std::string description;
  std::string condition;   // stored only with IDX_CONDITIONAL
  int32_t ctKeyNo = 0;     // run-time indexes (IDX_RUNTIME) only
  std::vector<IndexSegment> segments;

 private:
  void setBit(int32_t bit, BOOL on);
};

}  // namespace vr
