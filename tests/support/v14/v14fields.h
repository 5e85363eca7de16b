// A field's stored form written straight into a record's buffer, as the
// version-14 writers lay their records down.
#pragma once

#include <cstring>
#include <string>

#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr::v14 {

// The value's bytes at the field's offset.
template <typename T>
void putField(CtRecObj& rec, const char* field, T v) {
  std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset(field), &v, sizeof v);
}

// The text padded to the field's length.
inline void putPadded(CtRecObj& rec, const char* field, const std::string& text) {
  FileDefObj* d = rec.getFileDef();
  rec.newPutStrPad(d->getFldOffset(field), text.c_str(), d->getFldLen(field));
}

}  // namespace vr::v14
