// CtRecObj: the in-memory image of one record of a c-tree data file, laid
// out exactly as the record is stored, with one field object per field
// bound to it.
//
// Layout (little-endian, no gaps):
//   0 .. h-1   record header, h = 10, or 48 with the extended header
//   h .. L-1   the fixed-length fields at the definition's offsets
//   L ..       variable part: one NUL-terminated text per memo field, in
//              physical order
//
// Header: _DELETE_FLAG (0, 2 bytes, always 0), _SEQUENCE_NO (2, int32, key
// of index 0), _VRX_INTERNAL (6, 4 bytes, always 0); extended header only:
// _CREATION_USER (10, 9), _CREATION_DATE (19, 4), _CREATION_TIME (23, 4),
// _UPDATE_USER (27, 9), _UPDATE_DATE (36, 4), _UPDATE_TIME (40, 4),
// _VRX_FLAGS (44, int32).
//
// Variable part safety: a record whose variable part was not read with it
// (postRead(0)) does not know the stored texts of its memo fields.
// varPartLoaded() tells; the file object reads the stored variable part and
// merges it (mergeVarPart) before it rewrites such a record, so that memo
// fields the caller did not set keep their stored texts.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/vrfile.h"
#include "data/vrfiledef.h"
#include "data/vrfldobj.h"

namespace vr {

class Date;
class ErrListObj;
class Memo;
class Time;

// Set (never cleared) once the case-management file list was rewritten or
// re-read: cached field lookups look the field up every time from then on.
extern bool fieldLookupRefresh;

// Record header offsets.
enum : int {
  HDR_OFS_DELETE_FLAG = 0,
  HDR_OFS_SEQUENCE_NO = 2,
  HDR_OFS_INTERNAL = 6,
  HDR_OFS_CREATION_USER = 10,
  HDR_OFS_CREATION_DATE = 19,
  HDR_OFS_CREATION_TIME = 23,
  HDR_OFS_UPDATE_USER = 27,
  HDR_OFS_UPDATE_DATE = 36,
  HDR_OFS_UPDATE_TIME = 40,
  HDR_OFS_FLAGS = 44,
};

class CtRecObj : public MainRecObj, public FldRecord {
 public:
  explicit CtRecObj(FileDefObj* def);
  ~CtRecObj() override;
  CtRecObj(const CtRecObj&) = delete;
  // Source of the same definition (see the .cpp).
  CtRecObj& operator=(const CtRecObj& source);

  // ---- virtual operations ----
  void initializeRecord() override;
  virtual void syncFixFldToCurbuf();
  virtual void syncVarFldToCurbuf();
  virtual void clearVarFlds();
  virtual void postCopy(CtRecObj* source) { (void)source; }
  virtual void copyFieldsWithSameName(CtRecObj& source);
  virtual void postRead(int varPartRead);
  virtual void preWrite();
  virtual int validateFld(const char* name, const char* value, std::string* message, int* result,
                          BaseFldObj* fld);
  virtual int validateRec(ErrListObj& errors);
  virtual void excludeCopy(const char* names, CtRecObj& source);
  virtual int checkPrivateBrowseRights() { return 1; }
  virtual int checkPrivateEditRights() { return 1; }
  virtual void clearPrivateFields() {}

  // ---- FldRecord ----
  char* getRecBuffer() override { return reinterpret_cast<char*>(buffer()); }
  BaseFldObj* fldPtr(const char* name) override;
  const char* asciiToEncrypt(const char* text, int n) override;
  const char* encryptToAscii(const char* bytes, int n) override;

  // ---- buffer ----
  void checkVarLen(int n);
  bool variableChanged() const;
  // The variable part is known: constructed, initialised, read with the
  // record, or built by preWrite.
  bool varPartLoaded() const { return varLoaded_; }
  // For each memo field the caller did not set, takes the stored text of
  // the same field from stored (a record of the same definition read with
  // its variable part); the variable part is then known.
  void mergeVarPart(CtRecObj& stored);
  // What the last placing of the variable part's texts found: every byte
  // up to the stored length in a memo field's text (whole), a last text
  // without its terminator (its bytes kept up to the stored length), or
  // bytes after the last memo field's text that no field takes.
  enum VarPartFault { VarPartWhole = 0, VarPartUnterminated = 1, VarPartExtra = 2 };
  VarPartFault varPartFault() const { return varPartFault_; }
  // The memo field of variable-length field number i (0-based), or null.
  Memo* varFld(int i) const;
  int varFldCount() const { return varCount(); }
  // Makes texts[i] the text of the memo field of variable-length field
  // number i (null, or i past count: no text), each without its trailing
  // blanks, in one pass: the variable part is then what setting each memo
  // field's text (setFromStr) and preWrite would make of them. No text may
  // lie in this record's own buffer.
  void setVarTexts(const char* const* texts, int count);

  // ---- header ----
  void copyHeader(const CtRecObj& source);
  void crtHeader();
  void updHeader();
  int32_t hdrFlags() const;
  void hdrFlags(int32_t value);
  int32_t seqNo() const;
  void seqNo(int32_t value);
  char* updUser();
  Date* updDate();
  Time* updTime();

  // ---- fields ----
  BaseFldObj& fldRef(const char* name);
  BaseFldObj* fldObj(int physNo) const;  // 1-based; null when none
  void putStrAt(int offset, const char* text);
  void newPutStrPad(int offset, const char* text, int width);
  void putStringEnc(int offset, const char* text, int width);
  const char* getStringEnc(int offset, int width);

  int getFldOffsetCached(const char* name, int& cache) const {
    if (cache == 0 || fieldLookupRefresh) cache = fileDef->getFldOffset(name);
    return cache;
  }
  int getFldLenCached(const char* name, int& cache) const {
    if (cache == 0 || fieldLookupRefresh) cache = fileDef->getFldLen(name);
    return cache;
  }
  int getFldPhyNoCached(const char* name, int& cache) const {
    if (cache == -1 || fieldLookupRefresh) cache = fileDef->getFldPhyNo(name);
    return cache;
  }

  FileDefObj* getFileDef() const { return fileDef; }
  int getDataLen() const { return dataLen; }
  void setDataLen(int n) { dataLen = n; }
  int getAllocLen() const { return allocLen; }
  int fldObjCount() const { return fldCount_; }

  int copyHdrOnAssign = 0;

 protected:
  FileDefObj* fileDef;
  BaseFldObj** fldObjs = nullptr;
  int fldCount_ = 0;
  std::vector<char> encBuf;
  int dataLen = 0;
  int allocLen = 0;

 private:
  int varCount() const { return fileDef->getVarLenCount(); }
  int firstVarIndex() const;
  bool extended() const { return fileDef->hdrFlag(HDR_EXTENDED); }
  void growEncBuf(int n);
  bool varLoaded_ = true;
  VarPartFault varPartFault_ = VarPartWhole;
  // The memo objects of the variable part as the field objects were made
  // (they never change afterwards), and the index of the first of them.
  std::vector<Memo*> varFlds_;
  int varFirst_ = -1;
};

}  // namespace vr
