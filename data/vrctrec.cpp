/*
 * Holds a record as one byte buffer and keeps two kinds of field object in step with it: fixed
 * fields are bound to the record, while memo fields either point into the variable part or own a
 * text outside the buffer. After a read, postRead decides whether the memo texts are placed from
 * the buffer or left unknown; before a write, preWrite packs owned texts back behind the fixed
 * part. Growing the buffer moves it, so checkVarLen rebinds the fixed fields and drops the memo
 * pointers, and syncVarFldToCurbuf places them again. The stored length dataLen, not the allocated
 * size, says where the variable part ends.
 */
#include "data/vrctrec.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrfldtext.h"
#include "data/vrmemo.h"

namespace vr {

bool fieldLookupRefresh = false;

namespace {

// Room set aside behind the fixed part, so checkVarLen need not reallocate until a variable part
// passes 4096 bytes.
constexpr int kVarReserve = 4096;

void reportCorrupt(int16_t location, const std::string& text) {
  setErrorSourceFile("VRCTFILE");
  errorHandlerBase(2005, location, text.c_str(), true);
}

// The key stream of the field scrambler: one byte per position, restarting
// with every field.
uint8_t scrambleKey(int pos) {
  uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(pos * 0x45D9F3B);
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  return static_cast<uint8_t>(x & 0xFF);
}

}  // namespace

// A null definition or a record length of zero leaves the object without buffer and field objects;
// fldObj and varFld then return null. Otherwise the field objects must exist before the two sync
// calls, which bind them to the new buffer.
CtRecObj::CtRecObj(FileDefObj* def) : MainRecObj(0), fileDef(def) {
  VR_TRACE("CtRecObj::CtRecObj");
  recordLength_ = def != nullptr ? def->getRecLen() : 0;
  if (recordLength_ <= 0) return;
  allocLen = recordLength_ + (varCount() > 0 ? kVarReserve : 0);
  buffer_.assign(static_cast<size_t>(allocLen), 0);
  // An empty variable part is still one terminator per memo field: with a fixed length of 200 and
  // 3 memo fields, dataLen starts at 203.
  dataLen = recordLength_ + varCount();
  fldObjs = allocFldObjArray(*fileDef, &fldCount_);
  varFirst_ = firstVarIndex();
  for (int i = 0; i < varCount(); ++i) varFlds_.push_back(dynamic_cast<Memo*>(fldObjs[varFirst_ + i]));
  syncFixFldToCurbuf();
  syncVarFldToCurbuf();
}

CtRecObj::~CtRecObj() {
  VR_TRACE("CtRecObj::~CtRecObj");
  // The field objects go first, while the buffer they are bound to still exists; the members are
  // destroyed only after this body.
  if (fldObjs != nullptr) freeFldObjArray(fldObjs, fldCount_);
}

// Relies on the memo fields coming last in physical order: with 12 fields, 3 of them memos, the
// first memo has index 9.
int CtRecObj::firstVarIndex() const {
  return static_cast<int>(fileDef->physOrder().size()) - varCount();
}

Memo* CtRecObj::varFld(int i) const {
  if (fldObjs == nullptr || i < 0 || i >= varCount()) return nullptr;
  const int first = firstVarIndex();
  // The cached pointers spare a dynamic_cast per access, but hold only while the definition still
  // gives the index they were collected with; otherwise the object is looked up anew.
  if (first == varFirst_ && static_cast<size_t>(i) < varFlds_.size()) return varFlds_[static_cast<size_t>(i)];
  return dynamic_cast<Memo*>(fldObjs[first + i]);
}

BaseFldObj* CtRecObj::fldObj(int physNo) const {
  if (fldObjs == nullptr || physNo < 1 || physNo > static_cast<int>(fileDef->physOrder().size())) return nullptr;
  return fldObjs[physNo - 1];
}

// Copies everything behind the header and leaves this record's own header alone unless either side
// sets copyHdrOnAssign. Both records need the same fixed length, since source offsets are used
// unchanged.
CtRecObj& CtRecObj::operator=(const CtRecObj& source) {
  VR_TRACE("CtRecObj::operator=");
  if (&source == this || recordLength_ <= 0) return *this;
  if (source.allocLen > allocLen) checkVarLen(source.allocLen - recordLength_);
  const int h = fileDef->hdrLen();
  const int end = std::min(source.allocLen, allocLen);
  if (end > h) std::memcpy(buffer_.data() + h, source.buffer_.data() + h, static_cast<size_t>(end - h));
  dataLen = source.dataLen;
  // The copied bytes lie in this buffer, so the memo fields have to be pointed at them here and
  // not at the source's buffer.
  syncVarFldToCurbuf();
  for (int i = 0; i < varCount(); ++i) {
    Memo* src = source.varFld(i);
    Memo* dst = varFld(i);
    // A text the source memo owns is outside its buffer and was not covered by the byte copy, so
    // it is handed over separately. The qualified call runs MemoObj's version, not an override.
    if (src != nullptr && dst != nullptr && src->ownsText()) dst->MemoObj::setFromStr(src->getText(), 0);
  }
  varLoaded_ = source.varLoaded_;
  if (copyHdrOnAssign == 1 || source.copyHdrOnAssign == 1) copyHeader(source);
  postCopy(const_cast<CtRecObj*>(&source));
  return *this;
}

// Blanks the fields and the variable part but keeps the header bytes, so the sequence number and
// flags survive.
void CtRecObj::initializeRecord() {
  VR_TRACE("CtRecObj::initializeRecord");
  if (recordLength_ <= 0) return;
  const int h = fileDef->hdrLen();
  if (allocLen > h) std::memset(buffer_.data() + h, 0, static_cast<size_t>(allocLen - h));
  dataLen = recordLength_ + varCount();
  for (int i = 0; i < varCount(); ++i) {
    if (Memo* m = varFld(i)) m->MemoObj::setFromStr(nullptr, 0);
  }
  syncVarFldToCurbuf();
  varLoaded_ = true;
}

// Makes sure n bytes fit behind the fixed part; it never shrinks the buffer. With a fixed length
// of 200 and 4296 bytes allocated, n = 4096 changes nothing, while n = 5000 reallocates to 5200.
// After growth, raw pointers into the old buffer are invalid and memo fields without an own text
// point nowhere until they are placed again.
void CtRecObj::checkVarLen(int n) {
  VR_TRACE("CtRecObj::checkVarLen");
  if (n <= 0 || allocLen - recordLength_ >= n) return;
  std::vector<uint8_t> fresh(static_cast<size_t>(recordLength_ + n), 0);
  // The whole buffer is kept: a variable part read into it stays.
  std::memcpy(fresh.data(), buffer_.data(), static_cast<size_t>(allocLen));
  buffer_.swap(fresh);
  allocLen = recordLength_ + n;
  syncFixFldToCurbuf();
  // The memo texts pointed into the old buffer: they are gone with it.
  for (int i = 0; i < varCount(); ++i) {
    if (Memo* m = varFld(i); m != nullptr && !m->ownsText()) m->pointAt(nullptr);
  }
}

void CtRecObj::syncFixFldToCurbuf() {
  VR_TRACE("CtRecObj::syncFixFldToCurbuf");
  for (int i = 0; i < fldCount_; ++i) {
    if (fldObjs[i] != nullptr) fldObjs[i]->bindToRecord(this);
  }
}

// Walks the terminated texts and gives each memo field the next one. With a fixed length of 100
// and the stored bytes "ab\0cd\0", dataLen is 106: the first memo points at 100, the second at
// 103, and a third gets null.
void CtRecObj::syncVarFldToCurbuf() {
  VR_TRACE("CtRecObj::syncVarFldToCurbuf");
  varPartFault_ = VarPartWhole;
  if (varCount() == 0) return;
  // The texts lie between the fixed part and the stored length; past it the
  // buffer holds nothing of this record.
  int end = std::clamp(dataLen, recordLength_, allocLen);
  // A last text without its terminator keeps its bytes up to the stored
  // length: the terminator is added past them, outside the stored record.
  if (end > recordLength_ && buffer_[static_cast<size_t>(end - 1)] != 0) {
    // Growing clears the memo pointers, which does no harm at this point because the loop below
    // sets each of them again.
    if (end >= allocLen) checkVarLen(end - recordLength_ + 1);
    buffer_[static_cast<size_t>(end)] = 0;
    varPartFault_ = VarPartUnterminated;
    ++end;
  }
  int pos = recordLength_;
  for (int i = 0; i < varCount(); ++i) {
    Memo* m = varFld(i);
    const char* text = nullptr;
    if (pos < end) {
      text = reinterpret_cast<const char*>(buffer_.data() + pos);
      // The byte before end is zero, either stored so or just added, so the search finds a
      // terminator whenever pos is below end.
      const void* nul = std::memchr(text, 0, static_cast<size_t>(end - pos));
      pos += static_cast<int>(static_cast<const char*>(nul) - text) + 1;
    }
    if (m != nullptr) m->pointAt(text);
  }
  // Text past the last memo field's (zero bytes are no text): no field
  // takes it.
  const int stored = std::min(dataLen, allocLen);
  // This finding replaces an unterminated one: with a single memo field and the stored bytes
  // "ab\0cd", the last text lacks its terminator, yet "cd" belongs to no field, and VarPartExtra
  // is what remains.
  if (pos < stored && std::any_of(buffer_.begin() + pos, buffer_.begin() + stored, [](uint8_t b) { return b != 0; }))
    varPartFault_ = VarPartExtra;
}

void CtRecObj::clearVarFlds() {
  VR_TRACE("CtRecObj::clearVarFlds");
  for (int i = 0; i < varCount(); ++i) {
    if (Memo* m = varFld(i)) m->pointAt(nullptr);
  }
}

// To be called after the buffer was filled. Any value but 1 means the variable part did not come
// along: the memo pointers are cleared so that they do not show leftover bytes, and varLoaded_
// turns false, which makes preWrite rebuild the part.
void CtRecObj::postRead(int varPartRead) {
  VR_TRACE("CtRecObj::postRead");
  if (varCount() == 0) return;
  // Texts set before the read belong to the record that was there before.
  for (int i = 0; i < varCount(); ++i) {
    if (Memo* m = varFld(i); m != nullptr && m->ownsText()) m->MemoObj::setFromStr(nullptr, 0);
  }
  if (varPartRead == 1) {
    syncVarFldToCurbuf();
    varLoaded_ = true;
  } else {
    clearVarFlds();
    varLoaded_ = false;
  }
}

// Only a text owned by a memo counts as a change; one that points into the buffer is already where
// it will be written from.
bool CtRecObj::variableChanged() const {
  for (int i = 0; i < varCount(); ++i) {
    if (Memo* m = varFld(i); m != nullptr && m->ownsText()) return true;
  }
  return false;
}

void CtRecObj::preWrite() {
  VR_TRACE("CtRecObj::preWrite");
  if (varCount() == 0) return;
  // A variable part that was never read is rebuilt from the memo texts
  // (absent texts empty) rather than written as whatever the buffer holds.
  if (!variableChanged() && varLoaded_) return;
  // The part is collected in a separate string because the texts may still lie in the buffer that
  // is about to be grown and overwritten. Texts "ab", none and "c" give "ab\0\0c\0", so total is
  // 6.
  std::string part;
  for (int i = 0; i < varCount(); ++i) {
    Memo* m = varFld(i);
    const char* t = m != nullptr ? m->getText() : nullptr;
    if (t != nullptr) part += t;
    part.push_back('\0');
  }
  const int total = static_cast<int>(part.size());
  checkVarLen(total);
  std::memcpy(buffer_.data() + recordLength_, part.data(), part.size());
  for (int i = 0; i < varCount(); ++i) {
    // The owned texts are now in the buffer; dropping them makes variableChanged false again, and
    // the sync below points the memos at the packed copies.
    if (Memo* m = varFld(i)) m->MemoObj::setFromStr(nullptr, 0);
  }
  dataLen = recordLength_ + total;
  syncVarFldToCurbuf();
  varLoaded_ = true;
}

// Works in two passes: the kept lengths are summed first, so the buffer grows at most once, then
// the texts are copied. For two memo fields, "ab  " and null give lengths 2 and 0, total 4 and the
// bytes "ab\0\0".
void CtRecObj::setVarTexts(const char* const* texts, int count) {
  VR_TRACE("CtRecObj::setVarTexts");
  const int n = varCount();
  if (n == 0) return;
  // The length of text i as a memo field keeps it: trailing blanks removed.
  auto kept = [&](int i) -> size_t {
    const char* t = i < count ? texts[i] : nullptr;
    if (t == nullptr) return 0;
    size_t len = std::strlen(t);
    while (len > 0 && t[len - 1] == ' ') --len;
    return len;
  };
  std::vector<size_t> lengths(static_cast<size_t>(n));
  int total = 0;
  for (int i = 0; i < n; ++i) {
    lengths[static_cast<size_t>(i)] = kept(i);
    total += static_cast<int>(lengths[static_cast<size_t>(i)]) + 1;
  }
  checkVarLen(total);
  // Taken only after checkVarLen, which may have replaced the buffer.
  char* const start = reinterpret_cast<char*>(buffer_.data()) + recordLength_;
  char* out = start;
  for (int i = 0; i < n; ++i) {
    const size_t len = lengths[static_cast<size_t>(i)];
    if (len > 0) std::memcpy(out, texts[i], len);
    out[len] = '\0';
    out += len + 1;
  }
  // Each memo field points at its text, as the buffer's terminated texts
  // place them.
  out = start;
  for (int i = 0; i < n; ++i) {
    Memo* m = varFld(i);
    if (m != nullptr) {
      if (m->ownsText()) m->MemoObj::setFromStr(nullptr, 0);
      m->pointAt(out);
    }
    out += lengths[static_cast<size_t>(i)] + 1;
  }
  dataLen = recordLength_ + total;
  varLoaded_ = true;
}

void CtRecObj::mergeVarPart(CtRecObj& stored) {
  VR_TRACE("CtRecObj::mergeVarPart");
  for (int i = 0; i < varCount(); ++i) {
    Memo* m = varFld(i);
    Memo* s = stored.varFld(i);
    if (m == nullptr || m->ownsText()) continue;
    const char* t = s != nullptr ? s->getText() : nullptr;
    // A stored text that is absent is passed as an empty string, because null is what the other
    // methods pass to drop a memo's text.
    m->MemoObj::setFromStr(t != nullptr ? t : "", 0);
  }
  varLoaded_ = true;
}

BaseFldObj* CtRecObj::fldPtr(const char* name) {
  VR_TRACE("CtRecObj::fldPtr");
  // The name is checked first, so a physical number is asked for only when the definition has the
  // field.
  if (name == nullptr || fileDef->searchFldName(name) == nullptr) return nullptr;
  return fldObj(fileDef->getFldPhyNo(name));
}

BaseFldObj& CtRecObj::fldRef(const char* name) {
  VR_TRACE("CtRecObj::fldRef");
  BaseFldObj* f = fldPtr(name);
  if (f == nullptr) {
    reportCorrupt(3, std::string("fldRef: no field object for \"") + (name != nullptr ? name : "") + "\"");
    // One static object serves all failed lookups, so callers get a valid reference after the
    // error report; it belongs to no record.
    static BaseFldObj none(nullptr);
    return none;
  }
  return *f;
}

void CtRecObj::copyHeader(const CtRecObj& source) {
  VR_TRACE("CtRecObj::copyHeader");
  const int h = std::min(fileDef->hdrLen(), std::min(source.recordLength_, recordLength_));
  if (h > 0) std::memcpy(buffer_.data(), source.buffer_.data(), static_cast<size_t>(h));
}

void CtRecObj::crtHeader() {
  VR_TRACE("CtRecObj::crtHeader");
  if (!extended() || recordLength_ < kExtendedHeaderLen) return;
  // Clears the bytes up to the flags, sequence number included, and leaves the flags as they are.
  // The zeroed ninth byte of each user field is the terminator that strncpy does not write for an
  // eight-character name.
  std::memset(buffer_.data(), 0, HDR_OFS_FLAGS);
  const std::string& user = appState().currentUserId;
  std::strncpy(reinterpret_cast<char*>(buffer_.data() + HDR_OFS_CREATION_USER), user.c_str(), 8);
  std::strncpy(reinterpret_cast<char*>(buffer_.data() + HDR_OFS_UPDATE_USER), user.c_str(), 8);
  const int n = static_cast<int>(fileDef->physOrder().size());
  // The header's field objects follow the physical fields in the array: creation date, creation
  // time, update date, update time. updDate and updTime count on the same order.
  if (auto* d = dynamic_cast<Date*>(fldObjs[n + 0])) d->setToCurrent();
  if (auto* t = dynamic_cast<Time*>(fldObjs[n + 1])) t->setToCurrent();
  if (auto* d = dynamic_cast<Date*>(fldObjs[n + 2])) d->setToCurrent();
  if (auto* t = dynamic_cast<Time*>(fldObjs[n + 3])) t->setToCurrent();
}

void CtRecObj::updHeader() {
  VR_TRACE("CtRecObj::updHeader");
  if (!extended() || recordLength_ < kExtendedHeaderLen) return;
  char* u = updUser();
  // All nine bytes are cleared so that a shorter user name leaves no tail of the former one.
  std::memset(u, 0, 9);
  std::strncpy(u, appState().currentUserId.c_str(), 8);
  if (Date* d = updDate()) d->setToCurrent();
  if (Time* t = updTime()) t->setToCurrent();
}

// 48 is the end of the flags field, offset 44 plus 4 bytes; a shorter record reads as 0 and
// ignores a set. The sequence number is guarded likewise with 2 + 4 = 6.
int32_t CtRecObj::hdrFlags() const { return recordLength_ >= 48 ? loadI32(buffer_.data() + HDR_OFS_FLAGS) : 0; }
void CtRecObj::hdrFlags(int32_t value) {
  if (recordLength_ >= 48) storeI32(buffer_.data() + HDR_OFS_FLAGS, value);
}
int32_t CtRecObj::seqNo() const { return recordLength_ >= 6 ? loadI32(buffer_.data() + HDR_OFS_SEQUENCE_NO) : 0; }
void CtRecObj::seqNo(int32_t value) {
  if (recordLength_ >= 6) storeI32(buffer_.data() + HDR_OFS_SEQUENCE_NO, value);
}
char* CtRecObj::updUser() { return reinterpret_cast<char*>(buffer_.data() + HDR_OFS_UPDATE_USER); }
Date* CtRecObj::updDate() {
  if (!extended() || fldObjs == nullptr) return nullptr;
  return dynamic_cast<Date*>(fldObjs[fileDef->physOrder().size() + 2]);
}
Time* CtRecObj::updTime() {
  if (!extended() || fldObjs == nullptr) return nullptr;
  return dynamic_cast<Time*>(fldObjs[fileDef->physOrder().size() + 3]);
}

// The text is cut only at the end of the buffer, not at the end of a field, so the caller must
// know that it fits.
void CtRecObj::putStrAt(int offset, const char* text) {
  VR_TRACE("CtRecObj::putStrAt");
  const size_t room = static_cast<size_t>(std::max(0, allocLen - offset));
  const size_t len = std::min(std::strlen(text), room > 0 ? room - 1 : 0);
  char* dst = getRecBuffer() + offset;
  std::memcpy(dst, text, len);
  dst[len] = '\0';
  for (size_t i = len; i > 0 && dst[i - 1] == ' '; --i) dst[i - 1] = '\0';
}

// Zeroes the whole field before copying at most width - 1 characters, so nothing of an older text
// remains: width 5 turns "abcdef" into "abcd", and "ab  " into "ab" followed by zeros.
void CtRecObj::newPutStrPad(int offset, const char* text, int width) {
  VR_TRACE("CtRecObj::newPutStrPad");
  if (width <= 0) return;
  char* dst = getRecBuffer() + offset;
  std::memset(dst, 0, static_cast<size_t>(width));
  size_t len = strnlen(text, static_cast<size_t>(width - 1));
  std::memcpy(dst, text, len);
  while (len > 0 && dst[len - 1] == ' ') dst[--len] = '\0';
}

// Growing replaces the contents, so a pointer returned by an earlier encoding or decoding call
// must not be used after the next one.
void CtRecObj::growEncBuf(int n) {
  if (static_cast<int>(encBuf.size()) < n + 1) encBuf.assign(static_cast<size_t>(n + 1), 0);
}

// Once the terminator is met the source is no longer read, and the rest is filled with encoded
// zeros. Decoding exactly n bytes thus gives the text back, followed by zeros.
const char* CtRecObj::asciiToEncrypt(const char* text, int n) {
  VR_TRACE("CtRecObj::asciiToEncrypt");
  growEncBuf(n);
  bool ended = false;
  for (int i = 0; i < n; ++i) {
    const uint8_t c = ended ? 0 : static_cast<uint8_t>(text[i]);
    if (c == 0) ended = true;
    encBuf[static_cast<size_t>(i)] = static_cast<char>(c ^ scrambleKey(i));
  }
  encBuf[static_cast<size_t>(n)] = '\0';
  return encBuf.data();
}

// XOR with the same key bytes undoes the encoding, so the position has to count from the start of
// the field.
const char* CtRecObj::encryptToAscii(const char* bytes, int n) {
  VR_TRACE("CtRecObj::encryptToAscii");
  growEncBuf(n);
  for (int i = 0; i < n; ++i) {
    encBuf[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ scrambleKey(i));
  }
  encBuf[static_cast<size_t>(n)] = '\0';
  return encBuf.data();
}

void CtRecObj::putStringEnc(int offset, const char* text, int width) {
  VR_TRACE("CtRecObj::putStringEnc");
  if (width <= 0) return;
  const char* enc = asciiToEncrypt(text, width - 1);
  char* dst = getRecBuffer() + offset;
  // An encoded byte is zero wherever the character equals its key byte, so the field is copied by
  // length and never as a string.
  std::memcpy(dst, enc, static_cast<size_t>(width - 1));
  dst[width - 1] = '\0';
}

const char* CtRecObj::getStringEnc(int offset, int width) {
  VR_TRACE("CtRecObj::getStringEnc");
  return encryptToAscii(getRecBuffer() + offset, std::max(0, width - 1));
}

// Fields without a partner stay blank, because the target is initialised first; source must
// therefore be another record. Values travel as text, which lets the field types differ. A target
// shorter than its source is reported and skipped: 20 into 10 is refused, 10 into 20 is copied.
void CtRecObj::copyFieldsWithSameName(CtRecObj& source) {
  VR_TRACE("CtRecObj::copyFieldsWithSameName");
  initializeRecord();
  FileDefObj* sdef = source.fileDef;
  const int n = static_cast<int>(sdef->physOrder().size());
  for (int i = 1; i <= n; ++i) {
    FldDefObj* sf = sdef->getFldPhy(i);
    if (sf == nullptr || sf->isVirtual()) continue;
    if (sf->name.empty()) {
      reportCorrupt(0, "copyFieldsWithSameName: empty field name");
      continue;
    }
    FldDefObj* tf = fileDef->searchFldName(sf->name);
    if (tf == nullptr) continue;
    BaseFldObj* target = fldObj(tf->physNo);
    BaseFldObj* src = source.fldObj(i);
    if (target == nullptr || src == nullptr || tf->length < sf->length || tf->isVirtual() != sf->isVirtual()) {
      reportCorrupt(0, "copyFieldsWithSameName: field \"" + sf->name + "\" does not match");
      continue;
    }
    const std::string text = src->cvtToStr();
    target->setFromStr(text.c_str());
  }
}

// Pairs fields by physical number, not by name, so both records need matching definitions. The
// names, separated by '|', have to stand in physical order, because only the next unused one is
// compared. For fields A, B, C, the list "A|C" leaves out both, but "C|A" leaves out C and still
// copies A.
void CtRecObj::excludeCopy(const char* names, CtRecObj& source) {
  VR_TRACE("CtRecObj::excludeCopy");
  std::vector<std::string> list;
  if (names != nullptr) {
    std::string cur;
    for (const char* p = names;; ++p) {
      if (*p == '|' || *p == '\0') {
        if (!cur.empty()) list.push_back(cur);
        cur.clear();
        if (*p == '\0') break;
      } else {
        cur.push_back(*p);
      }
    }
  }
  size_t next = 0;
  const int n = static_cast<int>(fileDef->physOrder().size());
  for (int i = 1; i <= n; ++i) {
    FldDefObj* f = fileDef->getFldPhy(i);
    if (f != nullptr && next < list.size() && strcasecmp(f->name.c_str(), list[next].c_str()) == 0) {
      ++next;
      continue;
    }
    BaseFldObj* target = fldObj(i);
    BaseFldObj* src = source.fldObj(i);
    if (target == nullptr || src == nullptr) continue;
    const std::string text = src->cvtToStr();
    target->setFromStr(text.c_str());
  }
}

// Returns 1 when the value is accepted, and then leaves result and message untouched. A field
// object passed in takes precedence over the name. Virtual fields are accepted without a check.
int CtRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                          BaseFldObj* fld) {
  VR_TRACE("CtRecObj::validateFld");
  const bool given = fld != nullptr;
  if (fld == nullptr) {
    if (name == nullptr || fileDef->searchFldName(name) == nullptr) {
      if (result != nullptr) *result = 1;
      if (message != nullptr) *message = fldValMsg(1, -1, nullptr, nullptr);
      return 0;
    }
    fld = fldPtr(name);
    if (fld == nullptr) return 1;
  }
  FldDefObj* def = fld->getFldDef();
  if (def != nullptr && def->isVirtual()) return 1;
  const int r = fld->validate(value);
  if (r == 0) return 1;
  if (result != nullptr) *result = r;
  if (message != nullptr) {
    *message = fldValMsg(r, given ? 14 : -1, def != nullptr ? def->minValue.c_str() : nullptr,
                         def != nullptr ? def->maxValue.c_str() : nullptr);
  }
  return 0;
}

// Collects an error for each blank required field instead of stopping at the first, so the caller
// can show them together.
int CtRecObj::validateRec(ErrListObj& errors) {
  VR_TRACE("CtRecObj::validateRec");
  errors.clear();
  const int n = static_cast<int>(fileDef->physOrder().size());
  for (int i = 1; i <= n; ++i) {
    FldDefObj* f = fileDef->getFldPhy(i);
    BaseFldObj* o = fldObj(i);
    if (f == nullptr || o == nullptr || (f->flags & FLD_REQUIRED) == 0) continue;
    if (o->isBlank() == 1) errors.add(f->name.c_str(), "Field is required.");
  }
  return errors.getCount() == 0 ? 1 : 0;
}

}  // namespace vr
