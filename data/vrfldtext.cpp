/*
 * Moves text between callers and record fields: fixed-length texts sit directly in the field's
 * bytes, variable-length ones in a memo value. Typically a method first deals with virtual fields,
 * which have a computed text and ignore writes, and then, for fixed texts, with unbound objects,
 * which work on their own string. putText does the byte-level writing for bound fixed texts, and
 * scrambled ones pass through the record's scrambler on the way in and out. Validators return 0 or
 * the number of the failed check; the derived classes add their own character rules to
 * alphaChecks.
 */
#include "data/vrfldtext.h"

#include <algorithm>
#include <cstring>

#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrfldnum.h"

namespace vr {

namespace {

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// Strips trailing blanks only; tabs and line ends stay, and a text of nothing but blanks becomes
// empty.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// ---- Alpha ----

Alpha::Alpha(FldDefObj* def) : BaseFldObj(def) { VR_TRACE("Alpha::Alpha"); }

bool Alpha::scrambled() const { return def_ != nullptr && (def_->flags & FLD_SCRAMBLED) != 0; }

const char* Alpha::cvtToStr() {
  VR_TRACE("Alpha::cvtToStr");
  if (isVirtualFld()) return useVirtual();
  if (!isBound()) return setText(own_);
  const int len = fldLen();
  if (len <= 0) return setText("");
  if (scrambled()) {
    // A field that was never written (or was cleared) holds only zero
    // bytes, which is no text, not the scrambled form of one.
    if (std::all_of(data_, data_ + len, [](char c) { return c == '\0'; })) return setText("");
    // The record decodes a copy, so reading leaves the field's own bytes scrambled. The last byte
    // lies outside the scrambled part, hence len - 1, and strnlen keeps the scan inside that
    // length if the decoded text fills it without a NUL.
    std::string copy(data_, size_t(len));
    const char* plain = record_->encryptToAscii(copy.data(), len - 1);
    return setText(plain != nullptr ? std::string(plain, strnlen(plain, size_t(len - 1))) : std::string());
  }
  // Bytes that fill the whole field without a NUL are still read safely within its length.
  return setText(std::string(data_, strnlen(data_, size_t(len))));
}

// Callers pass a maxChars below limit, so at least one zero byte ends the text. With maxChars 5
// and limit 6, "ABCDEFG" is stored as "ABCDE" and one NUL; "AB" is followed by four. Bytes from
// limit onward are not touched by the copy or the fill, which is what lets RelPty keep data behind
// its text.
void Alpha::putText(const char* text, int maxChars, int limit, bool trim) {
  VR_TRACE("Alpha::putText");
  if (maxChars < 0 || limit <= 0) return;
  const char* t = text != nullptr ? text : "";
  const int n = std::min(int(std::strlen(t)), maxChars);
  std::memmove(data_, t, size_t(n));  // the text may lie in the field itself
  std::memset(data_ + n, 0, size_t(limit - n));
  if (trim) trimRight(data_);
}

void Alpha::setFromStr(const char* text) {
  VR_TRACE("Alpha::setFromStr");
  if (isVirtualFld()) return;
  const char* t = text != nullptr ? text : "";
  size_t n = std::strlen(t) + 1;
  if (def_ != nullptr) n = std::min(n, size_t(std::max(def_->length, 0)));
  if (!isBound()) {
    own_ = rtrim(std::string(t, std::min(n, std::strlen(t))));
    return;
  }
  const int len = fldLen();
  if (len <= 0) return;
  // A field of two bytes has room for one character; trimming is left off there so that a single
  // blank survives as a value.
  putText(t, len - 1, len, len > 2);
  // The padded plain text is already in the field at this point and is now replaced by its
  // scrambled form. The final byte is kept zero outside the scrambling, matching the len - 1 that
  // cvtToStr decodes.
  if (scrambled()) {
    std::string plain(data_, size_t(len));
    const char* enc = record_->asciiToEncrypt(plain.c_str(), len - 1);
    if (enc != nullptr) {
      std::memcpy(data_, enc, size_t(len - 1));
      data_[len - 1] = '\0';
    }
  }
}

// The virtual newSame supplies an object of the derived class, so Alpha's subclasses need only
// override that and not clone. The value is carried over as text.
BaseFldObj* Alpha::clone() {
  VR_TRACE("Alpha::clone");
  BaseFldObj* copy = newSame();
  copy->copyFromAsText(this);
  return copy;
}

// Returns 2 for too long, 3 for a missing required text, 7 for a text outside the list of valid
// values, else 0; the first failure wins. The length counts the closing NUL, so a length of 6
// admits 5 characters. List values must match exactly, including case, and an empty text is not
// looked up in the list.
int Alpha::alphaChecks(const char* text, int length) {
  VR_TRACE("Alpha::alphaChecks");
  const char* t = text != nullptr ? text : "";
  if (def_ != nullptr && int(std::strlen(t)) + 1 > length) return 2;
  if (isRequired() && *t == '\0') return 3;
  if (def_ != nullptr && (def_->flags & FLD_HAS_VALID_VALUES) && (def_->flags & FLD_VALID_VALUES_ONLY) && *t != '\0') {
    if (std::find(def_->validValues.begin(), def_->validValues.end(), std::string(t)) == def_->validValues.end()) {
      return 7;
    }
  }
  return 0;
}

int Alpha::validate(const char* text) {
  VR_TRACE("Alpha::validate");
  return alphaChecks(text, fldLen());
}

int Alpha::isBlank() {
  VR_TRACE("Alpha::isBlank");
  if (isVirtualFld()) return empty(useVirtual()) ? 1 : 0;
  if (!isBound()) return own_.empty() ? 1 : 0;
  // The first scrambled byte says nothing about the plain text, so the field has to be decoded
  // before it can be judged.
  if (scrambled()) return empty(cvtToStr()) ? 1 : 0;
  return fldLen() <= 0 || data_[0] == '\0' ? 1 : 0;
}

void Alpha::clear() {
  VR_TRACE("Alpha::clear");
  if (isVirtualFld()) return;
  if (!isBound()) {
    own_.clear();
    return;
  }
  // Zero bytes are also the empty state of a scrambled field: cvtToStr tests for them before
  // decoding.
  if (fldLen() > 0) std::memset(data_, 0, size_t(fldLen()));
}

// ---- RelPty ----

void RelPty::setFromStr(const char* text) {
  VR_TRACE("RelPty::setFromStr");
  if (isVirtualFld()) return;
  const char* t = text != nullptr ? text : "";
  const int len = fldLen();
  if (!isBound()) {
    // Five bytes are set aside: four for the sequence number and one for the NUL. A length of 20
    // leaves 15 characters, the same as in the bound case below.
    size_t keep = def_ != nullptr ? size_t(std::max(len - 5, 0)) : std::strlen(t);
    own_ = rtrim(std::string(t, std::min(keep, std::strlen(t))));
    return;
  }
  // With length 20, putText fills bytes 0 to 15 and ends the text by byte 15 at the latest. That
  // NUL keeps Alpha::cvtToStr from running on into the number in bytes 16 to 19.
  if (len < 5) return;
  // The sequence number in the last 4 bytes stays as it is.
  putText(t, len - 5, len - 4, true);
}

int RelPty::validate(const char* text) {
  VR_TRACE("RelPty::validate");
  const char* t = text != nullptr ? text : "";
  int r = 0;
  // alphaChecks would measure against the full field, so the space left by the sequence number is
  // tested first: length 20 admits 15 characters.
  if (def_ != nullptr && int(std::strlen(t)) + 1 > fldLen() - 4) {
    r = 2;
  } else {
    r = alphaChecks(t, fldLen());
  }
  return lookupCheck(r, t, false);
}

int32_t RelPty::xrefSeqNo() const {
  VR_TRACE("RelPty::xrefSeqNo");
  if (!isBound() || fldLen() < 4) return 0;
  return loadI32(data_ + fldLen() - 4);
}

// Does nothing on an unbound or virtual field, since the number has no place outside the record's
// bytes; the getter then gives 0 for an unbound one.
void RelPty::xrefSeqNo(int32_t seqNo) {
  VR_TRACE("RelPty::xrefSeqNo.2");
  if (!isBound() || fldLen() < 4 || isVirtualFld()) return;
  storeI32(data_ + fldLen() - 4, seqNo);
}

// ---- codes and identifiers ----

int CalRef::validate(const char* text) {
  VR_TRACE("CalRef::validate");
  const char* t = text != nullptr ? text : "";
  int r = alphaChecks(t, fldLen());
  // A bad character returns 4 even if alphaChecks already found another failure; otherwise that
  // earlier result goes into the lookup.
  for (const char* p = t; *p != '\0'; ++p) {
    if (!isAsciiAlnum(static_cast<unsigned char>(*p)) && *p != '_') return 4;
  }
  return lookupCheck(r, t, false);
}

int SysLU::validate(const char* text) {
  VR_TRACE("SysLU::validate");
  const char* t = text != nullptr ? text : "";
  int r = alphaChecks(t, fldLen());
  for (const char* p = t; *p != '\0'; ++p) {
    if (!isAsciiAlnum(static_cast<unsigned char>(*p)) && *p != '_') return 4;
  }
  return lookupCheck(r, t, false);
}

int TaskCode::validate(const char* text) {
  VR_TRACE("TaskCode::validate");
  const char* t = text != nullptr ? text : "";
  int r = alphaChecks(t, fldLen());
  // Unlike in CalRef and SysLU, a failure from alphaChecks is returned before the pattern is
  // looked at. An empty text that is not required passes without a lookup.
  if (r != 0) return r;
  if (*t == '\0') return 0;
  const size_t n = std::strlen(t);
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool ok = false;
  // Accepts one capital and three digits, as in "A123", or two capitals and three digits, as in
  // "AB123"; "a123" gives 4.
  if (n == 4) ok = upper(t[0]) && digit(t[1]) && digit(t[2]) && digit(t[3]);
  if (n == 5) ok = upper(t[0]) && upper(t[1]) && digit(t[2]) && digit(t[3]) && digit(t[4]);
  if (!ok) return 4;
  return lookupCheck(0, t, false);
}

int User::validate(const char* text) {
  VR_TRACE("User::validate");
  const char* t = text != nullptr ? text : "";
  for (const char* p = t; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7F || c == ';' || c == '|') return 4;
  }
  const size_t n = std::strlen(t);
  // Blanks are allowed inside the name but not at either end.
  if (n > 0 && (t[0] == ' ' || t[n - 1] == ' ')) return 4;
  return lookupCheck(alphaChecks(t, fldLen()), t, false);
}

int AopID::validate(const char* text) {
  VR_TRACE("AopID::validate");
  const char* t = text != nullptr ? text : "";
  int r = alphaChecks(t, fldLen());
  if (r != 0) return r;
  return validShortFname(t) ? 0 : 4;
}

int Location::validate(const char* text) {
  VR_TRACE("Location::validate");
  const char* t = text != nullptr ? text : "";
  for (const char* p = t; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The lower bound 0x21 shuts out blanks as well as control characters, while User admits inner
    // blanks.
    if (c < 0x21 || c > 0x7F) return 4;
  }
  return lookupCheck(alphaChecks(t, fldLen()), t, false);
}

int MacroId::validate(const char* text) {
  VR_TRACE("MacroId::validate");
  const char* t = text != nullptr ? text : "";
  for (const char* p = t; *p != '\0'; ++p) {
    if (!isKeywordChar(static_cast<unsigned char>(*p))) return 4;
  }
  return lookupCheck(alphaChecks(t, fldLen()), t, false);
}

// ---- Memo ----

Memo::Memo(FldDefObj* def) : BaseFldObj(def) { VR_TRACE("Memo::Memo"); }

void Memo::bindToRecord(FldRecord* rec) {
  VR_TRACE("Memo::bindToRecord");
  // The text lives in the memo value (the record points it into its
  // variable part); no bytes at the field's offset belong to it.
  record_ = rec;
  setRecord(rec);
}

const char* Memo::cvtToStr() {
  VR_TRACE("Memo::cvtToStr");
  if (isVirtualFld()) return useVirtual();
  const char* t = getText();
  return setText(t != nullptr ? t : "");
}

void Memo::setFromStr(const char* text) {
  VR_TRACE("Memo::setFromStr");
  if (isVirtualFld()) return;
  // The text may be this field's own cvtToStr result.
  std::string copy = text != nullptr ? text : "";
  MemoObj::operator=(copy.c_str());
  if (record_ != nullptr && def_ != nullptr && def_->type == FT_TIME_SPAN) setTimeSpanFields(copy.c_str());
}

void Memo::setTimeSpanFields(const char* text) {
  VR_TRACE("Memo::setTimeSpanFields");
  DateObject d1, d2;
  Time t1(nullptr), t2(nullptr);
  std::string duration;
  // The first call takes the text and fills the first date and time; the second gets no text and
  // fills the last ones, so they must run in this order.
  if (getDateTimeTM(0, &d1, &t1, nullptr, nullptr, text) && getDateTimeTM(-1, nullptr, nullptr, &d2, &t2, nullptr)) {
    duration = getDateTimeSpanTM(text);
  } else {
    // The first call may have succeeded and filled its values, so all four are reset together
    // rather than leaving half a span.
    d1.setValue(0);
    t1.clear();
    d2 = d1;
    t2.clear();
    duration = "0:00:00";
  }
  if (BaseFldObj* f = record_->fldPtr("First_Date")) f->setFromStr(d1.getDateStr().c_str());
  if (BaseFldObj* f = record_->fldPtr("Last_Date")) f->setFromStr(d2.getDateStr().c_str());
  if (BaseFldObj* f = record_->fldPtr("First_Time")) f->copyFromAsText(&t1);
  if (BaseFldObj* f = record_->fldPtr("Last_Time")) f->copyFromAsText(&t2);
  if (BaseFldObj* f = record_->fldPtr("Duration")) {
    FldDefObj* dd = f->getFldDef();
    int width = dd != nullptr ? std::max(dd->length - 1, 0) : 0;
    // Pads with blanks to one less than the defined length: with length 11, "0:00:00" gets three
    // blanks to make 10 characters.
    if (int(duration.size()) < width) duration.append(size_t(width) - duration.size(), ' ');
    f->setFromStr(duration.c_str());
  }
}

BaseFldObj* Memo::clone() {
  VR_TRACE("Memo::clone");
  auto* copy = new Memo(def_);
  copy->copyFromAsText(this);
  return copy;
}

int Memo::validate(const char* text) {
  VR_TRACE("Memo::validate");
  const char* t = text != nullptr ? text : "";
  if (fldLen() > 0) {
    // Starts at 1 for the closing NUL. Bytes below 6 and above 127 take up no room in this count,
    // so the limit applies to the counted characters and not to the byte length; a field length of
    // 0 means no limit.
    int count = 1;
    for (const char* p = t; *p != '\0'; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c >= 6 && c <= 127) ++count;
    }
    if (count > fldLen()) return 2;
  }
  if (isRequired() && *t == '\0') return 3;
  return 0;
}

int Memo::isBlank() {
  VR_TRACE("Memo::isBlank");
  if (isVirtualFld()) return empty(useVirtual()) ? 1 : 0;
  return empty(getText()) ? 1 : 0;
}

void Memo::clear() {
  VR_TRACE("Memo::clear");
  if (isVirtualFld()) return;
  MemoObj::operator=("");
}

// Memo::clone builds a plain Memo, so this class needs its own version to keep its type.
BaseFldObj* EMail::clone() {
  VR_TRACE("EMail::clone");
  auto* copy = new EMail(def_);
  copy->copyFromAsText(this);
  return copy;
}

void FeeCostDesc::setFromStr(const char* text, int trim) {
  VR_TRACE("FeeCostDesc::setFromStr");
  // Trimming would reduce the single blank to an empty text, and the two could no longer be told
  // apart in the stored value.
  if (text != nullptr && std::strcmp(text, " ") == 0) trim = 0;
  MemoObj::setFromStr(text, trim);
}

const char* FeeCostDesc::cvtToStr() {
  VR_TRACE("FeeCostDesc::cvtToStr");
  const char* t = getText();
  if (t == nullptr || std::strcmp(t, " ") == 0) return setText("");
  return setText(t);
}

int FeeCostDesc::isBlank() {
  VR_TRACE("FeeCostDesc::isBlank");
  const char* t = getText();
  return (t == nullptr || *t == '\0' || std::strcmp(t, " ") == 0) ? 1 : 0;
}

}  // namespace vr
