// Reading and setting a record's field by its name, where a field the record
// does not have simply reads as empty (or zero) and takes nothing.
//
// Unlike CtRecObj::fldRef, which reports a missing field as a damaged
// definition, these never report: they suit code that reads fields a
// definition may or may not carry.
#pragma once

#include <string>

namespace vr {

class BaseFldObj;
class CtRecObj;

// The text form (cvtToStr) of the field called name; empty when rec is
// null, the record has no such field, or the field gives no text.
std::string fieldText(CtRecObj* rec, const char* name);
std::string fieldText(CtRecObj& rec, const char* name);
// The text form of field f; empty when f is null or gives no text.
std::string fieldText(BaseFldObj* f);
// The field called name as a number (cvtToDouble); 0 when rec is null or the
// record has no such field.
double fieldNumber(CtRecObj* rec, const char* name);
// Sets the field called name from text (setFromStr); nothing happens when
// rec is null or the record has no such field.
void setFieldText(CtRecObj* rec, const char* name, const std::string& value);
void setFieldText(CtRecObj& rec, const char* name, const std::string& value);

}  // namespace vr
