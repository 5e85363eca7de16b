/*
 * Keeps a record's field list, derives each field's place from the order of entries, and converts
 * the list to and from its stored bytes. Offsets are not stored: parse feeds every entry through
 * add, which computes them again. For a variable field, the ordinal that add assigns is what
 * variableText takes to find the text in a record.
 */
#include "engine/gate/ctschema.h"

#include <strings.h>

#include <cstring>

#include "platform/vrle.h"

namespace vr::engine {

// With a 4-byte long, a VTEXT and a 20-byte text, the offsets are 0, ordinal 0 and 4; the VTEXT
// leaves fixedPos_ alone.
void Schema::add(std::string name, uint16_t type, uint16_t length) {
  SchemaField f;
  f.name = std::move(name);
  f.type = type;
  f.length = length;
  if (type == CT_TYPE_VTEXT) {
    f.variable = true;
    f.offset = varCount_++;
  } else {
    f.offset = fixedPos_;
    fixedPos_ += length;
  }
  fields_.push_back(std::move(f));
}

// The first match wins when names repeat. The pointer goes into fields_, so a later add may
// invalidate it.
const SchemaField* Schema::find(std::string_view name) const {
  for (const SchemaField& f : fields_) {
    if (f.name.size() == name.size() && strncasecmp(f.name.data(), name.data(), name.size()) == 0) return &f;
  }
  return nullptr;
}

std::vector<uint8_t> Schema::serialize() const {
  std::vector<uint8_t> out;
  uint32_t n = static_cast<uint32_t>(fields_.size());
  le::append32(out, n);
  for (const SchemaField& f : fields_) {
    le::append16(out, static_cast<uint16_t>(f.name.size()));
    out.insert(out.end(), f.name.begin(), f.name.end());
    le::append16(out, f.type);
    le::append16(out, f.length);
  }
  return out;
}

std::optional<Schema> Schema::parse(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4) return std::nullopt;
  uint32_t n = le::get32(data);
  // Each entry takes at least 6 bytes: a count beyond that is damage.
  if (n > (size - 4) / 6) return std::nullopt;
  Schema s;
  size_t pos = 4;
  for (uint32_t i = 0; i < n; ++i) {
    // pos never passes size, so this unsigned subtraction can't wrap.
    if (size - pos < 2) return std::nullopt;
    uint16_t len = le::get16(data + pos);
    pos += 2;
    // The extra 4 bytes are the type and length read after the name.
    if (len == 0 || len > 255 || size - pos < static_cast<size_t>(len) + 4) return std::nullopt;
    std::string name(reinterpret_cast<const char*>(data + pos), len);
    if (name.find('\0') != std::string::npos) return std::nullopt;
    pos += len;
    uint16_t type = le::get16(data + pos);
    uint16_t flen = le::get16(data + pos + 2);
    pos += 4;
    s.add(std::move(name), type, flen);
  }
  // Leftover bytes after the last entry count as damage too.
  if (pos != size) return std::nullopt;
  return s;
}

// With fixedLen 4 and a variable part "ab\0cd\0", ordinal 1 skips to byte 7 and gives "cd";
// ordinal 2 starts at recLen and gives an empty view. The view points into rec and lives no longer
// than it.
std::string_view variableText(const uint8_t* rec, size_t recLen, size_t fixedLen, uint32_t ordinal) {
  if (rec == nullptr || recLen <= fixedLen) return {};
  size_t pos = fixedLen;
  for (uint32_t i = 0;; ++i) {
    if (pos >= recLen) return {};
    const void* z = std::memchr(rec + pos, 0, recLen - pos);
    // A last text without its NUL ends at the record's end.
    size_t end = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - rec) : recLen;
    if (i == ordinal) return std::string_view(reinterpret_cast<const char*>(rec + pos), end - pos);
    pos = end + 1;
  }
}

}  // namespace vr::engine
