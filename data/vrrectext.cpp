#include "data/vrrectext.h"

#include "data/vrctrec.h"
#include "data/vrfldobj.h"

namespace vr {

std::string fieldText(CtRecObj* rec, const char* name) {
  BaseFldObj* f = rec != nullptr ? rec->fldPtr(name) : nullptr;
  const char* t = f != nullptr ? f->cvtToStr() : nullptr;
  return t != nullptr ? std::string(t) : std::string();
}

std::string fieldText(CtRecObj& rec, const char* name) { return fieldText(&rec, name); }

}  // namespace vr
