/*
 * Looks fields up by name and converts them, turning a null record, field or text into an empty or
 * zero result. The reference overloads forward to the pointer ones, so the null checks live in one
 * place.
 */
#include "data/vrrectext.h"

#include "data/vrctrec.h"
#include "data/vrfldobj.h"

namespace vr {

std::string fieldText(BaseFldObj* f) {
  // cvtToStr may give null, and building a std::string from null is undefined, hence the second
  // test.
  const char* t = f != nullptr ? f->cvtToStr() : nullptr;
  return t != nullptr ? std::string(t) : std::string();
}

std::string fieldText(CtRecObj* rec, const char* name) {
  return fieldText(rec != nullptr ? rec->fldPtr(name) : nullptr);
}

std::string fieldText(CtRecObj& rec, const char* name) { return fieldText(&rec, name); }

double fieldNumber(CtRecObj* rec, const char* name) {
  BaseFldObj* f = rec != nullptr ? rec->fldPtr(name) : nullptr;
  return f != nullptr ? f->cvtToDouble() : 0.0;
}

void setFieldText(CtRecObj* rec, const char* name, const std::string& value) {
  if (BaseFldObj* f = rec != nullptr ? rec->fldPtr(name) : nullptr) f->setFromStr(value.c_str());
}

void setFieldText(CtRecObj& rec, const char* name, const std::string& value) { setFieldText(&rec, name, value); }

}  // namespace vr
