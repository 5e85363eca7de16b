// Direct field access for the billing records: every billing record class
// reaches its fields by byte offset in the record buffer. An XBFld is one
// process-wide slot for one field of one layout: it looks the field's offset
// and length up by name (case-insensitive) in the record's definition on
// first use and keeps them; while the data layer's definitions-changed flag
// (fieldLookupRefresh) is set it looks them up again on every use.
//
// A slot serves one layout: declare one per (layout, field), as a static of
// the file that uses it. Every record object of that layout has the same
// offsets, so the slot is shared by all of them.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

class XBFld {
 public:
  explicit XBFld(const char* name) : name_(name) {}
  const char* name() const { return name_; }

  int offset(const FileDefObj& def) {
    if (offset_ < 0 || fieldLookupRefresh) offset_ = def.getFldOffset(name_);
    return offset_;
  }
  int length(const FileDefObj& def) {
    if (length_ < 0 || fieldLookupRefresh) length_ = def.getFldLen(name_);
    return length_;
  }

  // Readers and writers on a record of the slot's layout.
  uint8_t* at(CtRecObj& rec) { return rec.buffer() + offset(*rec.getFileDef()); }
  char getChar(CtRecObj& rec) { return static_cast<char>(*at(rec)); }
  void putChar(CtRecObj& rec, char c) { *at(rec) = static_cast<uint8_t>(c); }
  bool getBool(CtRecObj& rec) { return *at(rec) != 0; }
  void putBool(CtRecObj& rec, bool on) { *at(rec) = on ? 1 : 0; }
  int16_t getI16(CtRecObj& rec);
  void putI16(CtRecObj& rec, int16_t v);
  int32_t getI32(CtRecObj& rec);
  void putI32(CtRecObj& rec, int32_t v);
  double getDbl(CtRecObj& rec);
  void putDbl(CtRecObj& rec, double v);
  // An amount: a magnitude below the money tolerance is stored as 0.0.
  void putMoney(CtRecObj& rec, double v);
  // The text up to its terminator, at most the field length less one.
  std::string getStr(CtRecObj& rec);
  // The data layer's padded store: at most length - 1 characters, trailing
  // blanks dropped, zeros to the field's end.
  void putStr(CtRecObj& rec, const std::string& text);

 private:
  const char* name_;
  int offset_ = -1;
  int length_ = -1;
};

// Adds one field to a layout: its upper-case name, label, type and only the
// attributes the layout sets (length 0: the type's own length).
void addXBField(FileDefObj& def, const char* name, const char* label, int32_t type, int32_t length = 0,
                int32_t decimals = 0, uint32_t flags = 0);

// A description built from the firm's word: prompt + suffix, or fallback
// when the prompt is empty.
std::string promptDescription(const std::string& prompt, const char* suffix, const char* fallback);

}  // namespace vr
