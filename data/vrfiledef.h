// FileDefObj: the in-memory description of one data file: its fields in
// physical and declared order, its indexes, its record layout, the engine's
// description of the file and its indexes, and the header attributes stored
// with it in the file.
//
// Every layout is a subclass that overrides addFieldsIndexes and lives as one
// static instance per layout; file objects point to the definition of their
// layout; the conversion reads old definitions out of existing files and
// compares them with the static ones (compareToNew).
//
// Failed lookups by position or name report error 2005 ("Possible data
// corruption") as fatal with the source "VRCTFILE". When the report is
// answered with Ignore the lookup returns null (pointers) or 0 (numbers):
// callers that go on must check.
//
// Record layout and engine description: data/vrctdesc.cpp. Stored
// definition: data/vrdefres.cpp. Key operations: data/vrbuildkey.cpp.
//
// Threads: a definition is used by one thread at a time (the main thread).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/vrflddef.h"
#include "engine/gate/ctgate.h"

namespace vr {

class CtFileObj;
class DefResourceFile;
class MemIoObj;

// The version text every definition this system writes is stamped with.
inline constexpr const char* kDefVersion = "15, 1, 5, 0661";

// Table sizes of the engine description: index 0 is the sequence-number
// index, so at most kMaxIndexes indexes of kMaxSegments segments each.
inline constexpr int kIndexTableSize = 33;
inline constexpr int kMaxIndexes = kIndexTableSize - 1;
inline constexpr int kMaxSegments = 7;
inline constexpr int kMaxKeyLength = 200;
inline constexpr int kIndexExtSize = 8192;
inline constexpr int kXCreateBlockSize = 64;

// Header flag bits (stored flags word of the definition resource).
enum : uint32_t {
  HDR_EXTENDED = 0x1,       // 48-byte record header instead of 10
  HDR_TRANSACTION = 0x2,    // opened in the engine's transaction mode
  HDR_LARGE_FILE = 0x4,     // 8-byte record positions
  HDR_RELATED_PARTY = 0x8,  // some field has type 1
  HDR_AUDITED = 0x10,       // some field is audited
  HDR_EMAIL = 0x20,         // some field has type 20
  HDR_ARCHIVE_EDIT = 0x40,  // some field has type 38
  HDR_USER_DEFINED = 0x80,  // built at run time from the case-management file list
};

// Segment modes of the engine's key segments.
enum : int16_t {
  SEG_REGULAR = 0,
  SEG_UNSIGNED = 1,
  SEG_UPPER = 2,
  SEG_SERIAL = 3,
  SEG_UPPER_VAR = 5,
  SEG_SIGNED = 8,
  SEG_FLOAT = 9,
  SEG_DESCENDING = 0x10,
};

// Record header lengths.
inline constexpr int kShortHeaderLen = 10;
inline constexpr int kExtendedHeaderLen = 48;

// The name a segment uses for the record's sequence number.
inline constexpr const char* kEntryOrder = "Entry Order";

class FileDefObj {
 public:
  FileDefObj();
  virtual ~FileDefObj();
  FileDefObj(const FileDefObj&) = delete;
  // Deep copy into an empty definition (see the .cpp for what is copied);
  // the copy computes its layout again when first used.
  FileDefObj& operator=(const FileDefObj& other);

  // ---- virtual operations -------------------------------------------------
  // The layout's own fields and indexes; the base adds nothing.
  virtual void addFieldsIndexes() {}
  virtual void staticFileInit();
  // Fills an empty definition from the definition stored in the file.
  // False when the definition could not be read (reported, or status 53).
  virtual bool resFileInit(DefResourceFile& file);
  // Marks the definition not stored and frees the engine file name. An
  // ordinary definition (full FALSE) keeps its fields and indexes but drops
  // run-time indexes and its engine description; full TRUE, or a
  // user-definable definition, is emptied.
  virtual void clear(BOOL full);
  // Computes the record layout and, with indexes, the engine description.
  // False (after reporting 2005) when the definition cannot be described:
  // the engine description then stays unbuilt (index count 0).
  virtual bool setOffsetsIFIL();

  // Reads the stored definition when this one is empty, else stores it in
  // the file when it is not stored yet and the file may be written.
  bool fileInit(DefResourceFile& file);

  void makeExtHdrObjs();
  void utilUpdPfilnam(const char* name);
  std::string getVersion() const { return version_; }
  std::string getDescription() const { return description_; }
  // Setting the version text also says whether the definition describes an
  // unstamped file: an empty text does, any other text does not.
  void setVersion(const std::string& v) {
    version_ = v;
    unstamped_ = v.empty();
  }
  // True for a definition that describes a file written before definitions
  // were stamped: read from an unstamped resource, or given an empty version
  // text. Such files hold 5-byte Task Codes. Not changed when
  // staticFileInit empties the version text: a layout keeps its widths
  // however often they are computed.
  bool isUnstamped() const { return unstamped_; }
  void setDescription(const std::string& d) { description_ = d; }

  // ---- adding and removing --------------------------------------------------
  void addNewField(FldDefObj& tmpl, int position = -1, BOOL keepNumbers = 0);
  // A layout's field in one call: the template addNewField takes, filled
  // with what a layout line gives (an empty label sets none).
  void addField(const char* name, const char* label, int32_t type, int32_t length, uint32_t flags = 0);
  void insertFieldAfter(const char* afterName, FldDefObj* tmpl);
  void delField(const char* name);
  void addNewIndex(BOOL allowDups, const char* name);
  void addNewIndex(IndexDefObj& tmpl);
  void addNewIndexSegment(const char* fieldName, int segLen, int descending);
  // A layout's index in one call: an unnamed index over the whole fields
  // given, each ascending.
  void addIndexOver(bool allowDups, std::initializer_list<const char*> fields);

  // ---- lookups (names ignore case) ----------------------------------------
  FldDefObj* getFldPhy(int n) const;
  FldDefObj* getFldDef(int n) const;
  FldDefObj* getFldDef(const std::string& name) const;
  FldDefObj* searchFldName(const std::string& name) const;
  FldDefObj* searchFldNo(int n) const;
  int getFldPhyNo(const std::string& name) const;
  int getFldDefNo(const std::string& name) const;
  int getFldOffset(const std::string& name) const;
  int getFldLen(const std::string& name) const;
  IndexDefObj* getIndDef(int n);
  int searchIndName(const std::string& name) const;

  int getFldCount() const { return static_cast<int>(fields_.size()); }
  int getIndexCount() const { return static_cast<int>(indexes_.size()); }
  int getRecLen() const { return recLen_; }
  int getVarLenCount() const { return varLenCount_; }
  const std::vector<std::string>& physOrder() const { return physOrder_; }
  const std::vector<std::string>& defOrder() const { return defOrder_; }
  FldDefObj* hdrFld(int i) const { return (i >= 0 && i < 4) ? hdrFlds_[i].get() : nullptr; }

  // ---- header flags ----------------------------------------------------------
  bool hdrFlag(uint32_t bit) const { return (hdrFlags_ & bit) != 0; }
  void setHdrFlag(uint32_t bit, bool on) { hdrFlags_ = on ? (hdrFlags_ | bit) : (hdrFlags_ & ~bit); }
  uint32_t hdrFlags() const { return hdrFlags_; }
  bool isStored() const { return stored_; }
  void setStored(bool s) { stored_ = s; }
  int hdrLen() const { return hdrFlag(HDR_EXTENDED) ? kExtendedHeaderLen : kShortHeaderLen; }

  // ---- engine description ----------------------------------------------------
  void initializeIFIL();
  // The record schema: header entries, then every stored field. Names point
  // into this definition (valid while it lives and is not changed).
  std::vector<CtDodaEntry> createDODA(int* count) const;
  int translateType(const FldDefObj& fld) const;
  int getCtKeyNo(int n) const;
  int segmentLen(int index, int segment) const;
  int16_t segmentMode(int index, int segment) const;
  // How many characters of a text a key keeps in that segment: the
  // segment's length when it covers only the first bytes of a wider fixed
  // field or a variable-length text (the engine keys those bytes as they
  // stand), otherwise one less (a whole field holds a NUL after its text).
  int segmentTextLen(int index, int segment) const;
  CtIfil& ifil() { return ifil_; }
  const CtIfil& ifil() const { return ifil_; }
  const CtIdx& ctIndex(int n) const { return ctIdx_[n]; }
  const uint8_t* xCreateBlocks() const { return xcreblk_; }
  bool hasEngineIndexes() const { return ifil_.dnumidx > 0; }

  // ---- key operations (index numbers as in the engine description) -------
  void padKey(int n, void* dest, const void* src) const;
  static void padStr(char* text, int length);
  int compareKeys(int n, const void* a, const void* b) const;

  // ---- definition resource -------------------------------------------------
  void writeResHeader(MemIoObj& stream) const;
  // Returns the field count, or -1 (after a 2005 report) when the header
  // is damaged (-1 is never a field count: it is the header's marker).
  int readResHeader(MemIoObj& stream);
  // The whole stored definition as bytes (not yet rounded up).
  std::vector<uint8_t> writeDefToMem() const;
  // Fills an empty definition from stored bytes; false (after 2005) when
  // they are damaged, the definition then stays empty. A quiet read reports
  // nothing (the file object was opened to report no errors).
  bool readDefFromMem(const uint8_t* data, size_t length, bool quiet = false);
  bool writeDefToFile(DefResourceFile& file);
  int compareToNew(const FileDefObj& newer) const;

  // Process state kept by the file objects.
  std::map<int32_t, CtFileObj*>& recordLocks() { return recordLocks_; }
  int32_t flushOpenCount = 0;
  int16_t currentContext = -1;
  int32_t openCount = 0;

 protected:
  std::string description_;

 private:
  static std::string keyOf(const std::string& name);
  void renumberFrom(size_t firstIndex, BOOL keepNumbers);
  bool layoutFailed(const std::string& text);

  std::string version_;
  bool unstamped_ = false;
  bool quietLayout_ = false;  // a quiet read computes the layout: no reports
  int32_t recLen_ = 0;
  int32_t varLenCount_ = 0;
  std::map<std::string, std::unique_ptr<FldDefObj>> fields_;
  std::map<std::string, int> positions_;
  std::vector<std::string> physOrder_;
  std::vector<std::string> defOrder_;
  std::vector<IndexDefObj> indexes_;
  std::map<int32_t, CtFileObj*> recordLocks_;
  CtIdx ctIdx_[kIndexTableSize];
  CtSeg ctSeg_[kIndexTableSize][kMaxSegments];
  bool stored_ = false;
  uint32_t hdrFlags_ = HDR_TRANSACTION;
  std::unique_ptr<FldDefObj> hdrFlds_[4];
  CtIfil ifil_;
  std::string fileName_;  // owns the text ifil_.pfilnam points at
  bool hasFileName_ = false;
  uint8_t xcreblk_[2 * kXCreateBlockSize];
};

}  // namespace vr
