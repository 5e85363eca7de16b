// Field objects: one per stored field of a record, of the class that the
// field's type code selects, bound to the record's buffer. A field object
// turns the field's bytes into text and back (cvtToStr / setFromStr), tells
// whether the field is blank, clears it, checks an entered text (validate),
// gives the value as a number, appends it to an index key, and resolves a
// virtual (not stored) field through a lookup file.
//
// Every value crosses layouts as text, so every class reads back what it
// writes. Classes: this header (base, client id, account and vendor
// numbers), data/vrfldnum.h (numbers, dates, times), data/vrfldtext.h
// (texts and memos).
//
// Type codes (stored width; blank form):
//    0 CaseID 13        1 RelPty 55       2 CalRef 9        3 Tkpr 2
//    4 Cat 2            5 Tcode 2         6 TaskCode 7 (5)  7 SysLU 31
//    8 User 9           9 AopID 9        10 Location 9     11 MacroId 11
//   12 Money 8 (-0.0)  13 Time 4 (-1)    14 Boolean 1      15 Alpha layout
//   16 Memo var        17 Date 4 (0)     18 Number 8 (-0.0) 19 Phone layout
//   20 EMail var       21 Short 2        22 LongInt 4      23-27 Memo var
//   28 Character 1     29 GLAcct 8       30-33 none        34 FeeCostDesc var
//   35 APVendor 8      36-38 Memo var
//
// A virtual field (definition flag 0x8000) has no bytes: binding keeps such
// an object on its own storage, and no operation writes through it into
// the record.
//
// Validation results: 0 valid, 2 too long, 3 required, 4 invalid format,
// 5 out of range, 6 not found (lookup), 7 not in list.
//
// Field objects belong to their record and are used on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrflddef.h"
#include "data/vrfmtid.h"

namespace vr {

class BaseFldObj;
class BuildKeyObject;
class FileDefObj;

// What a field object needs of the record buffer it is bound to; the c-tree
// record buffer implements it.
class FldRecord {
 public:
  virtual ~FldRecord();
  // Start of the record's bytes (header first); field offsets count from it.
  virtual char* getRecBuffer() = 0;
  // The field object of the named field, null when the layout has none.
  virtual BaseFldObj* fldPtr(const char* name) = 0;
  // The record's field scrambler: n bytes of text (zero bytes once its NUL
  // is reached) scrambled, or n scrambled bytes restored; the result holds
  // n bytes and a NUL and stays valid until the next scrambler call.
  virtual const char* asciiToEncrypt(const char* text, int n) = 0;
  virtual const char* encryptToAscii(const char* bytes, int n) = 0;
};

// What a field object needs of a lookup file; the c-tree file object
// implements it. The case-management records fill the lookup references of
// their fields; no other records have lookup files, and a field without one
// answers "not found" to lookUp and skips the lookup check of validate.
class FldLookupFile {
 public:
  virtual ~FldLookupFile();
  // 1 when the file holds a record for the key text, which then becomes the
  // file's current record; 0 when not.
  virtual int searchMain(const char* key) = 0;
  virtual const FileDefObj* getLookupFileDef() const = 0;
  // The file's current record (null when it has none).
  virtual FldRecord* getLookupRecord() = 0;
};

// The type-name table, indexed by type code.
inline constexpr int kFldTypeCount = 39;
extern const char* const fldTypeNames[kFldTypeCount];

class BaseFldObj {
 public:
  explicit BaseFldObj(FldDefObj* def);
  virtual ~BaseFldObj();
  BaseFldObj(const BaseFldObj&) = delete;
  BaseFldObj& operator=(const BaseFldObj&) = delete;

  // record := rec; data and value pointers := its buffer + the field's
  // offset (a virtual field, or one without a definition, keeps its own
  // storage). Reads and changes no bytes.
  virtual void bindToRecord(FldRecord* rec);
  // setFromStr of the definition's default value, else clear.
  virtual void setDefault();
  // The field's text; valid until the next operation on this object.
  virtual const char* cvtToStr();
  virtual void setFromStr(const char* text);
  // A new unbound object of the same class and definition holding the same
  // text; null for the classes that have no copy this way.
  virtual BaseFldObj* clone();
  virtual int validate(const char* text);
  virtual int isBlank();
  virtual void clear();
  virtual BuildKeyObject& appendBko(BuildKeyObject& bko);
  virtual double cvtToDouble();

  // The text of a virtual field ("" when it has no source).
  const char* useVirtual();
  // The field object of the lookup file's current record that holds this
  // virtual field's value, or null.
  BaseFldObj* getVirtFldObj();
  // searchMain of the lookup file with text (null: this field's own text);
  // 0 when no lookup file is attached.
  int lookUp(const char* text);
  void copyFromAsText(BaseFldObj* source);
  // Same type (not a memo type): the bytes; otherwise through the text.
  void copyFrom(BaseFldObj* source);
  int sameText(BaseFldObj* other);

  FldDefObj* getFldDef() const { return def_; }
  FldRecord* getRecord() const { return record_; }
  char* getDataPtr() const { return data_; }
  void* getValuePtr() const { return valPtr_; }
  // slot: where the lookup file of this field is kept (may hold null).
  void setLookupRef(FldLookupFile** slot) { lookup_ = slot; }
  FldLookupFile** getLookupRef() const { return lookup_; }
  bool isVirtualFld() const { return def_ != nullptr && def_->isVirtual(); }

 protected:
  bool isRequired() const { return def_ != nullptr && (def_->flags & FLD_REQUIRED) != 0; }
  int fldLen() const { return def_ != nullptr ? def_->length : 0; }
  bool isBound() const { return record_ != nullptr && data_ != nullptr; }
  // The lookup check that ends validate of the classes with a lookup file.
  int lookupCheck(int result, const char* text, bool zeroCountsEmpty);
  const char* setText(const std::string& s) {
    text_ = s;
    return text_.c_str();
  }

  char* data_ = nullptr;
  std::string text_;
  void* valPtr_ = nullptr;
  FldLookupFile** lookup_ = nullptr;
  FldRecord* record_ = nullptr;
  FldDefObj* def_;

 private:
  bool resolving_ = false;  // guards a virtual field that names itself
};

// Type 0: client/matter id with the rules of ClientIdObject.
class CaseID : public BaseFldObj, public ClientIdObject {
 public:
  explicit CaseID(FldDefObj* def);
  void bindToRecord(FldRecord* rec) override;
  const char* cvtToStr() override;
  void setFromStr(const char* text) override;
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;
  // The stored client id text (at most 12 characters).
  virtual const char* idText();

 private:
  char id_[kIdLen] = {};
};

// Type 29: general-ledger account number held as a double.
class GLAcct : public BaseFldObj, public KLDAccountObject {
 public:
  explicit GLAcct(FldDefObj* def);
  void bindToRecord(FldRecord* rec) override;
  // "%9.*f" with the account decimals. The 16-byte text buffer keeps at
  // most 15 characters of it; the text returned is always the whole text.
  const char* cvtToStr() override;
  void setFromStr(const char* text) override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;
  const char* textBuffer() const { return textBuf_; }

 private:
  double num_ = 0.0;
  char textBuf_[16] = {};
};

// Type 35: accounts-payable vendor number held as a double.
class APVendor : public BaseFldObj, public VendorObject {
 public:
  explicit APVendor(FldDefObj* def);
  void bindToRecord(FldRecord* rec) override;
  const char* cvtToStr() override;
  // VendorObject::setFromStr: a text with other than 0-9 and '.' gives -1.0.
  void setFromStr(const char* text) override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;
  const char* textBuffer() const { return textBuf_; }

 private:
  double num_ = 0.0;
  char textBuf_[16] = {};
};

// The field object for a definition's type code; null for codes 30..33 and
// codes outside 0..38.
BaseFldObj* createFldObj(FldDefObj* def);
// The field-object array of a file definition: one entry per stored field
// in physical order (null for codes without a class), then, with the
// extended record header, Date, Time, Date, Time for the header's creation
// and update dates and times. Null (and *count 0) when no object at all was
// made. The caller owns the array and frees it with freeFldObjArray.
BaseFldObj** allocFldObjArray(const FileDefObj& def, int* count);
void freeFldObjArray(BaseFldObj** objects, int count);

// Little-endian integers at any address.
int16_t loadI16(const void* where);
int32_t loadI32(const void* where);
void storeI16(void* where, int16_t v);
void storeI32(void* where, int32_t v);

}  // namespace vr
