// Reading a record's field as text by its name, where a field the record
// does not have simply reads as empty.
//
// Unlike CtRecObj::fldRef, which reports a missing field as a damaged
// definition, these never report: they suit code that reads fields a
// definition may or may not carry.
#pragma once

#include <string>

namespace vr {

class CtRecObj;

// The text form (cvtToStr) of the field called name; empty when rec is
// null, the record has no such field, or the field gives no text.
std::string fieldText(CtRecObj* rec, const char* name);
std::string fieldText(CtRecObj& rec, const char* name);

}  // namespace vr
