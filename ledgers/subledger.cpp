/*
 * Reads and writes record fields by name directly in the record's buffer, looking up the offset in
 * the file definition on each call, so a value set through one accessor is at once visible to the
 * others.
 */
#include "ledgers/subledger.h"

#include "core/vrmoney.h"

namespace vr {

namespace {

int off(const CtRecObj& rec, const char* name) { return rec.getFileDef()->getFldOffset(name); }

}  // namespace

double SubLedgerRecObj::dbl(const char* field) const {
  double v = 0.0;
  // Copied rather than cast, because a field's offset need not be aligned for a double.
  std::memcpy(&v, buffer() + off(*this, field), sizeof v);
  return v;
}
// The accessor's type sets the number of bytes written, not the field's length, so a name of a
// shorter field would overwrite its neighbour.
void SubLedgerRecObj::dbl(const char* field, double v) { std::memcpy(buffer() + off(*this, field), &v, sizeof v); }
void SubLedgerRecObj::money(const char* field, double v) { dbl(field, MoneyObject(v).raw()); }
int16_t SubLedgerRecObj::i16(const char* field) const {
  int16_t v = 0;
  std::memcpy(&v, buffer() + off(*this, field), sizeof v);
  return v;
}
void SubLedgerRecObj::i16(const char* field, int16_t v) { std::memcpy(buffer() + off(*this, field), &v, sizeof v); }
int32_t SubLedgerRecObj::i32(const char* field) const {
  int32_t v = 0;
  std::memcpy(&v, buffer() + off(*this, field), sizeof v);
  return v;
}
void SubLedgerRecObj::i32(const char* field, int32_t v) { std::memcpy(buffer() + off(*this, field), &v, sizeof v); }
char SubLedgerRecObj::ch(const char* field) const { return static_cast<char>(buffer()[off(*this, field)]); }
void SubLedgerRecObj::ch(const char* field, char c) { buffer()[off(*this, field)] = static_cast<uint8_t>(c); }
std::string SubLedgerRecObj::text(const char* field) const {
  const char* p = reinterpret_cast<const char*>(buffer() + off(*this, field));
  // A text that fills its field has no NUL; the field length stops the scan there.
  return std::string(p, strnlen(p, static_cast<size_t>(getFileDef()->getFldLen(field))));
}
void SubLedgerRecObj::text(const char* field, const std::string& value) {
  newPutStrPad(off(*this, field), value.c_str(), getFileDef()->getFldLen(field));
}

}  // namespace vr
