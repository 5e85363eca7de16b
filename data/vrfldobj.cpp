/*
 * Supplies the type-independent half of the field objects and the factory that picks a class from
 * a definition's type code. Each object reaches its value through one pointer, which starts at the
 * object's own storage and moves into the record buffer on binding; the id, account and vendor
 * classes must pass that pointer on to their parsing base each time. Copying, comparing and lookup
 * work on text from the virtual conversions, with a byte copy as a shortcut for bound fields of
 * one type. Virtual fields follow another field of the same record into its lookup file and read
 * the value there.
 */
#include "data/vrfldobj.h"

#include <cstring>

#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrfiledef.h"
#include "data/vrfldnum.h"
#include "data/vrfldtext.h"
#include "platform/vrle.h"

namespace vr {

// The position is the type code, so entries can't be reordered or removed: "Money" must stay at 12
// and "Archive Edit" at 38. The four "Not Used" entries hold places 30 to 33.
const char* const fldTypeNames[kFldTypeCount] = {
    "Client ID", "Related Party", "Calendar Code", "Timekeeper", "Category", "Tcode", "Task Code",
    "Lookup", "User", "AOP ID", "LOCATION", "MACROID", "Money", "Time", "Boolean", "Alpha", "Memo",
    "Date", "Number", "Phone", "E-Mail", "Short", "Long", "File", "Bitmap File", "Web Page",
    "Time Span", "RPCAT", "Character", "KLD Account", "Not Used", "Not Used", "Not Used", "Not Used",
    "Fee/Cost Desc", "PVX Vendor", "HTML Edit", "Email Edit", "Archive Edit"};

FldRecord::~FldRecord() = default;
FldLookupFile::~FldLookupFile() = default;

// ---- little-endian integers ----

int16_t loadI16(const void* where) {
  return le::getI16(where);
}

int32_t loadI32(const void* where) {
  return le::getI32(where);
}

void storeI16(void* where, int16_t v) {
  // The cast keeps the bit pattern: -2 is written as FE FF, and loadI16 reads -2 back.
  le::put16(where, static_cast<uint16_t>(v));
}

void storeI32(void* where, int32_t v) {
  le::put32(where, static_cast<uint32_t>(v));
}

// ---- BaseFldObj ----

BaseFldObj::BaseFldObj(FldDefObj* def) : def_(def) { VR_TRACE("BaseFldObj::BaseFldObj"); }

BaseFldObj::~BaseFldObj() { VR_TRACE("BaseFldObj::~BaseFldObj"); }

void BaseFldObj::bindToRecord(FldRecord* rec) {
  VR_TRACE("BaseFldObj::bindToRecord");
  // Set before the early return because a virtual field still needs its record: getVirtFldObj
  // finds the linking field through it.
  record_ = rec;
  // A virtual field has no bytes of its own (its offset is 0, which is the
  // record header): it keeps working on the object's own storage.
  if (rec == nullptr || def_ == nullptr || def_->isVirtual()) return;
  char* buffer = rec->getRecBuffer();
  if (buffer == nullptr) return;
  data_ = buffer + def_->offset;
  valPtr_ = data_;
}

void BaseFldObj::setDefault() {
  VR_TRACE("BaseFldObj::setDefault");
  if (def_ != nullptr && !def_->defaultValue.empty()) {
    setFromStr(def_->defaultValue.c_str());
  } else {
    clear();
  }
}

// The base has no text and answers null, so the callers in this class turn null into "" before
// using the result.
const char* BaseFldObj::cvtToStr() {
  VR_TRACE("BaseFldObj::cvtToStr");
  return nullptr;
}

void BaseFldObj::setFromStr(const char*) { VR_TRACE("BaseFldObj::setFromStr"); }

// Classes without their own clone, such as GLAcct and APVendor, inherit this null, so a caller
// must test the result.
BaseFldObj* BaseFldObj::clone() {
  VR_TRACE("BaseFldObj::clone");
  return nullptr;
}

int BaseFldObj::validate(const char*) {
  VR_TRACE("BaseFldObj::validate");
  return 0;
}

// A class that doesn't override this, such as Short, never counts as blank, whatever number it
// holds.
int BaseFldObj::isBlank() {
  VR_TRACE("BaseFldObj::isBlank");
  return 0;
}

void BaseFldObj::clear() { VR_TRACE("BaseFldObj::clear"); }

double BaseFldObj::cvtToDouble() {
  VR_TRACE("BaseFldObj::cvtToDouble");
  return 0.0;
}

// Takes two steps: the field named by virtFldName, in the same record, supplies the key for its
// lookup file; then srcFldName picks the field in the record found. The result belongs to that
// lookup record, so the caller must not delete it, and its value changes when the file moves to
// another record.
BaseFldObj* BaseFldObj::getVirtFldObj() {
  VR_TRACE("BaseFldObj::getVirtFldObj");
  if (def_ == nullptr || record_ == nullptr || resolving_) return nullptr;
  BaseFldObj* link = record_->fldPtr(def_->virtFldName.c_str());
  if (link == nullptr || link == this) return nullptr;
  // Held while the link produces its own text. If that leads back here, as when A links to B and B
  // to A, the inner call returns null instead of recursing without end.
  resolving_ = true;
  int found = link->lookUp(nullptr);
  resolving_ = false;
  if (found != 1) return nullptr;
  // Neither pointer needs a test here: lookUp returns 0 when the reference or the file is null, so
  // a result of 1 proves both are set.
  FldLookupFile* file = *link->lookup_;
  FldRecord* rec = file->getLookupRecord();
  if (rec == nullptr) return nullptr;
  return rec->fldPtr(def_->srcFldName.c_str());
}

const char* BaseFldObj::useVirtual() {
  VR_TRACE("BaseFldObj::useVirtual");
  BaseFldObj* source = getVirtFldObj();
  const char* text = source != nullptr ? source->cvtToStr() : nullptr;
  // Copies the text into this object, so it no longer depends on the source object's buffer.
  return setText(text != nullptr ? text : "");
}

int BaseFldObj::lookUp(const char* text) {
  VR_TRACE("BaseFldObj::lookUp");
  if (lookup_ == nullptr || *lookup_ == nullptr) return 0;
  std::string key = text != nullptr ? std::string(text) : std::string();
  if (text == nullptr) {
    const char* own = cvtToStr();
    key = own != nullptr ? own : "";
  }
  // A hit also makes the found record the file's current one, which getVirtFldObj relies on right
  // after the call.
  return (*lookup_)->searchMain(key.c_str());
}

// Can only turn a 0 into 6; an earlier error code passes through without a search.
int BaseFldObj::lookupCheck(int result, const char* text, bool zeroCountsEmpty) {
  VR_TRACE("BaseFldObj::lookupCheck");
  if (result != 0) return result;
  if (lookup_ == nullptr || *lookup_ == nullptr) return result;
  // A field of the lookup file's own layout is exempt, since a new key typed there is not yet in
  // the file and would be refused with 6.
  if (def_ != nullptr && def_->owner != nullptr && (*lookup_)->getLookupFileDef() == def_->owner) return result;
  if (text == nullptr || *text == '\0') return result;
  // Only the exact text "0" is let through; "00" is still searched.
  if (zeroCountsEmpty && std::strcmp(text, "0") == 0) return result;
  return (*lookup_)->searchMain(text) == 0 ? 6 : result;
}

void BaseFldObj::copyFromAsText(BaseFldObj* source) {
  VR_TRACE("BaseFldObj::copyFromAsText");
  if (source == nullptr || isVirtualFld()) return;
  const char* text = source->cvtToStr();
  // The text may belong to the source object: take a copy first.
  std::string copy = text != nullptr ? text : "";
  setFromStr(copy.c_str());
}

void BaseFldObj::copyFrom(BaseFldObj* source) {
  VR_TRACE("BaseFldObj::copyFrom");
  if (source == nullptr) return;
  FldDefObj* sd = source->def_;
  // The byte copy needs both fields bound and stored, with the same type. In other cases the value
  // travels as text, which also lets unbound objects and different types exchange values.
  if (def_ != nullptr && sd != nullptr && def_->type == sd->type && !isVariableLengthType(def_->type) &&
      isBound() && source->isBound() && !isVirtualFld() && !source->isVirtualFld() && def_->length > 0) {
    // Byte copy between bound fields; never more than either field holds.
    int n = std::min(def_->length, sd->length);
    // memmove, because both objects may be bound to the same bytes.
    std::memmove(data_, source->data_, size_t(n));
    // Clears the rest of a longer target: 12 bytes copied into a field of 20 leave 8 to zero, so
    // nothing of the old value remains.
    if (n < def_->length) std::memset(data_ + n, 0, size_t(def_->length - n));
    if (def_->type == FT_ALPHA) {
      // A shorter target may have cut off the source's NUL. With 20 bytes going into 12, the byte
      // at index 11 becomes the NUL and 11 characters remain; trimRight gets no length, so the NUL
      // must be in place first.
      data_[def_->length - 1] = '\0';
      if (def_->length > 2) trimRight(data_);
    }
    return;
  }
  copyFromAsText(source);
}

int BaseFldObj::sameText(BaseFldObj* other) {
  VR_TRACE("BaseFldObj::sameText");
  if (other == nullptr) return 0;
  const char* a = cvtToStr();
  // Copied before the second conversion, which would overwrite the text if other is this same
  // object.
  std::string mine = a != nullptr ? a : "";
  const char* b = other->cvtToStr();
  return mine == (b != nullptr ? b : "") ? 1 : 0;
}

// ---- CaseID ----

CaseID::CaseID(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("CaseID::CaseID");
  valPtr_ = id_;
  bindId(id_);
}

void CaseID::bindToRecord(FldRecord* rec) {
  VR_TRACE("CaseID::bindToRecord");
  BaseFldObj::bindToRecord(rec);
  // Must follow the base call, which may have moved valPtr_. Otherwise the id rules would go on
  // writing to the old place while isBlank and clear use the new one. For a virtual field this
  // simply binds id_ again.
  bindId(static_cast<char*>(valPtr_));
}

const char* CaseID::idText() {
  VR_TRACE("CaseID::idText");
  const char* v = static_cast<const char*>(valPtr_);
  // The length is capped, so an id that fills its bytes without a NUL is not read past its end.
  return setText(std::string(v, strnlen(v, kIdLen - 1)));
}

const char* CaseID::cvtToStr() {
  VR_TRACE("CaseID::cvtToStr");
  return idText();
}

void CaseID::setFromStr(const char* text) {
  VR_TRACE("CaseID::setFromStr");
  if (isVirtualFld()) return;
  // With kStore this call does the storing, into the bytes last given to bindId.
  isValidClntStr(text, kStore);
}

BaseFldObj* CaseID::clone() {
  VR_TRACE("CaseID::clone");
  auto* copy = new CaseID(def_);
  copy->copyFromAsText(this);
  return copy;
}

int CaseID::validate(const char* text) {
  VR_TRACE("CaseID::validate");
  const bool empty = text == nullptr || *text == '\0';
  int r = 0;
  if (isRequired() && empty) {
    r = 3;
  } else if (!empty && !isValidNewClntStr(text)) {
    r = 4;
  }
  // Runs for every outcome, but searches only for a nonempty id in valid format; false means "0"
  // is looked up like other ids.
  return lookupCheck(r, text, false);
}

int CaseID::isBlank() {
  VR_TRACE("CaseID::isBlank");
  return static_cast<const char*>(valPtr_)[0] == '\0' ? 1 : 0;
}

void CaseID::clear() {
  VR_TRACE("CaseID::clear");
  if (isVirtualFld()) return;
  std::memset(valPtr_, 0, kIdLen);
}

// ---- GLAcct / APVendor ----

namespace {

// The buffer keeps what fits (15 characters and the NUL).
void fillTextBuf(char (&buf)[16], const std::string& s) {
  size_t n = std::min(s.size(), sizeof buf - 1);
  std::memcpy(buf, s.data(), n);
  // n is at most 15, so at least one zero byte always ends the text.
  std::memset(buf + n, 0, sizeof buf - n);
}

}  // namespace

GLAcct::GLAcct(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("GLAcct::GLAcct");
  valPtr_ = &num_;
  bindValue(&num_);
}

void GLAcct::bindToRecord(FldRecord* rec) {
  VR_TRACE("GLAcct::bindToRecord");
  BaseFldObj::bindToRecord(rec);
  bindValue(valPtr_);
}

const char* GLAcct::cvtToStr() {
  VR_TRACE("GLAcct::cvtToStr");
  std::string s = getStr();
  // textBuf_ is refreshed only here and in setFromStr. After a new binding or a byte copy,
  // textBuffer() shows the earlier text until cvtToStr runs.
  fillTextBuf(textBuf_, s);
  return setText(s);
}

void GLAcct::setFromStr(const char* text) {
  VR_TRACE("GLAcct::setFromStr");
  if (isVirtualFld()) return;
  // The base name is required: a plain setFromStr would call this override again without end.
  KLDAccountObject::setFromStr(text);
  // Filled from the stored value, not from the entered text, so the buffer shows what was really
  // kept.
  fillTextBuf(textBuf_, getStr());
}

APVendor::APVendor(FldDefObj* def) : BaseFldObj(def) {
  VR_TRACE("APVendor::APVendor");
  valPtr_ = &num_;
  bindValue(&num_);
}

void APVendor::bindToRecord(FldRecord* rec) {
  VR_TRACE("APVendor::bindToRecord");
  BaseFldObj::bindToRecord(rec);
  bindValue(valPtr_);
}

const char* APVendor::cvtToStr() {
  VR_TRACE("APVendor::cvtToStr");
  std::string s = getStr();
  fillTextBuf(textBuf_, s);
  return setText(s);
}

void APVendor::setFromStr(const char* text) {
  VR_TRACE("APVendor::setFromStr");
  if (isVirtualFld()) return;
  VendorObject::setFromStr(text);
  fillTextBuf(textBuf_, getStr());
}

// ---- factory ----

BaseFldObj* createFldObj(FldDefObj* def) {
  VR_TRACE("createFldObj");
  if (def == nullptr) return nullptr;
  switch (def->type) {
    case FT_CLIENT_ID: return new CaseID(def);
    case FT_RELATED_PARTY: return new RelPty(def);
    case FT_CALENDAR_CODE: return new CalRef(def);
    case FT_TIMEKEEPER: return new Tkpr(def);
    case FT_CATEGORY: return new Cat(def);
    case FT_TCODE: return new Tcode(def);
    case FT_TASK_CODE: return new TaskCode(def);
    case FT_LOOKUP: return new SysLU(def);
    case FT_USER: return new User(def);
    case FT_AOP_ID: return new AopID(def);
    case FT_LOCATION: return new Location(def);
    case FT_MACROID: return new MacroId(def);
    case FT_MONEY: return new Money(def);
    case FT_TIME: return new Time(def);
    case FT_BOOLEAN: return new Boolean(def);
    case FT_ALPHA: return new Alpha(def);
    case FT_DATE: return new Date(def);
    case FT_NUMBER: return new Number(def);
    case FT_PHONE: return new Phone(def);
    case FT_EMAIL: return new EMail(def);
    case FT_SHORT: return new Short(def);
    case FT_LONG: return new LongInt(def);
    case FT_MEMO:
    case FT_FILE:
    case FT_BITMAP_FILE:
    case FT_WEB_PAGE:
    case FT_TIME_SPAN:
    case FT_RPCAT:
    case FT_HTML_EDIT:
    case FT_EMAIL_EDIT:
    case FT_ARCHIVE_EDIT: return new Memo(def);
    case FT_CHARACTER: return new Character(def);
    case FT_KLD_ACCOUNT: return new GLAcct(def);
    case FT_FEE_COST_DESC: return new FeeCostDesc(def);
    case FT_PVX_VENDOR: return new APVendor(def);
    default: return nullptr;
  }
}

BaseFldObj** allocFldObjArray(const FileDefObj& def, int* count) {
  VR_TRACE("allocFldObjArray");
  const int n = static_cast<int>(def.physOrder().size());
  const bool ext = def.hdrFlag(HDR_EXTENDED);
  const int total = n + (ext ? 4 : 0);
  if (count != nullptr) *count = 0;
  if (total == 0) return nullptr;
  // The trailing () sets all entries to null, so a slot is never undefined.
  auto** objects = new BaseFldObj*[size_t(total)]();
  bool any = false;
  for (int i = 1; i <= n; ++i) {
    // getFldPhy counts from 1 and the array from 0, hence i - 1 below.
    FldDefObj* fld = def.getFldPhy(i);
    objects[i - 1] = createFldObj(fld);
    any = any || objects[i - 1] != nullptr;
  }
  if (ext) {
    for (int k = 0; k < 4; ++k) {
      FldDefObj* hdr = def.hdrFld(k);
      // Even k gives a Date and odd k a Time. With 12 stored fields they take entries 12 to 15.
      if (k % 2 == 0) {
        objects[n + k] = new Date(hdr);
      } else {
        objects[n + k] = new Time(hdr);
      }
      any = true;
    }
  }
  // Reached without objects only when no type code has a class and there is no extended header;
  // *count is still 0 from the start.
  if (!any) {
    delete[] objects;
    return nullptr;
  }
  // Counts null entries too, so the array index keeps matching the physical field order.
  if (count != nullptr) *count = total;
  return objects;
}

void freeFldObjArray(BaseFldObj** objects, int count) {
  VR_TRACE("freeFldObjArray");
  if (objects == nullptr) return;
  // count must be the value allocFldObjArray reported. Null entries are harmless to delete, and
  // the virtual destructor frees each object as its own class.
  for (int i = 0; i < count; ++i) delete objects[i];
  delete[] objects;
}

}  // namespace vr
