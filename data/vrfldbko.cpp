// Key segments of the field classes (appendBko).
#include "core/vrtrace.h"
#include "data/vrbuildkey.h"
#include "data/vrfldnum.h"
#include "data/vrfldobj.h"
#include "data/vrfldtext.h"

namespace vr {

// Appends one field's value to an index key, choosing the operand type that each class hands to
// BuildKeyObject's operator+. Most classes start from cvtToStr and turn the text back into a
// number, flag or date; Character and Time use the stored value directly. The base version adds
// the text itself, with an empty text in place of null.
BuildKeyObject& BaseFldObj::appendBko(BuildKeyObject& bko) {
  VR_TRACE("BaseFldObj::appendBko");
  const char* text = cvtToStr();
  return bko + (text != nullptr ? text : "");
}

BuildKeyObject& GLAcct::appendBko(BuildKeyObject& bko) {
  VR_TRACE("GLAcct::appendBko");
  return bko + leadingNumber(cvtToStr());
}

BuildKeyObject& APVendor::appendBko(BuildKeyObject& bko) {
  VR_TRACE("APVendor::appendBko");
  return bko + leadingNumber(cvtToStr());
}

BuildKeyObject& Money::appendBko(BuildKeyObject& bko) {
  VR_TRACE("Money::appendBko");
  return bko + leadingNumber(cvtToStr());
}

BuildKeyObject& Number::appendBko(BuildKeyObject& bko) {
  VR_TRACE("Number::appendBko");
  return bko + leadingNumber(cvtToStr());
}

BuildKeyObject& Short::appendBko(BuildKeyObject& bko) {
  VR_TRACE("Short::appendBko");
  // The value wraps to 16 bits as in Short::setFromStr, so 40000 becomes -25536.
  return bko + static_cast<int16_t>(static_cast<uint16_t>(leadingInt(cvtToStr())));
}

BuildKeyObject& LongInt::appendBko(BuildKeyObject& bko) {
  VR_TRACE("LongInt::appendBko");
  return bko + static_cast<int32_t>(static_cast<uint32_t>(leadingInt(cvtToStr())));
}

BuildKeyObject& Boolean::appendBko(BuildKeyObject& bko) {
  VR_TRACE("Boolean::appendBko");
  const char* text = cvtToStr();
  // Tests for the capital Y that Boolean::cvtToStr produces for a non-zero byte.
  return bko + static_cast<char>(text != nullptr && text[0] == 'Y' ? 1 : 0);
}

BuildKeyObject& Character::appendBko(BuildKeyObject& bko) {
  VR_TRACE("Character::appendBko");
  return bko + *static_cast<char*>(valPtr_);
}

BuildKeyObject& Date::appendBko(BuildKeyObject& bko) {
  VR_TRACE("Date::appendBko");
  DateObject d(cvtToStr());
  return bko + d;
}

BuildKeyObject& Time::appendBko(BuildKeyObject& bko) {
  VR_TRACE("Time::appendBko");
  // The number is independent of the display flags; a blank time enters the key as -1.
  return bko + getTimeValue();
}

}  // namespace vr
