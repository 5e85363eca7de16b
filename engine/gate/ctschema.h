// Record schema: the field list a data file stores (names, engine types,
// lengths) and the record layout that follows from it. Used by the
// condition expressions of conditional indexes.
//
// Layout rule: the fixed fields lie one after the other from byte 0 in schema
// order; fields of the variable-length text type (0x92) live in the record's
// variable part (after the fixed record length), one NUL-terminated text per
// field, in schema order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr::engine {

enum : uint16_t {
  CT_TYPE_BOOL = 0x08,
  CT_TYPE_CHAR = 0x10,
  CT_TYPE_SHORT = 0x21,
  CT_TYPE_UFLAG = 0x29,   // 2-byte unsigned
  CT_TYPE_LONG = 0x33,
  CT_TYPE_ULONG4 = 0x3b,  // 4-byte (header words)
  CT_TYPE_DATE = 0x4b,
  CT_TYPE_TIME = 0x53,    // 4-byte unsigned
  CT_TYPE_DOUBLE = 0x67,
  CT_TYPE_TEXT = 0x90,
  CT_TYPE_VTEXT = 0x92,
};

struct SchemaField {
  std::string name;
  uint16_t type = 0;
  uint16_t length = 0;
  // Fixed fields: byte offset in the record. Variable fields: 0-based
  // ordinal among the variable-length fields.
  uint32_t offset = 0;
  bool variable = false;
};

class Schema {
 public:
  Schema() = default;
  // Builds the layout from the entries in order. An entry with an empty name
  // ends the list.
  void add(std::string name, uint16_t type, uint16_t length);
  const std::vector<SchemaField>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  // Case-insensitive lookup; null when missing.
  const SchemaField* find(std::string_view name) const;

  // Stored form: u32 count, then per field u16 name length, name bytes,
  // u16 type, u16 length (little-endian).
  std::vector<uint8_t> serialize() const;
  // Checks every count and length against the bytes; nullopt when damaged.
  static std::optional<Schema> parse(const uint8_t* data, size_t size);

 private:
  std::vector<SchemaField> fields_;
  uint32_t fixedPos_ = 0;
  uint32_t varCount_ = 0;
};

// Where the variable part's texts lie in one record: record bytes, the
// fixed length. Returns the n-th NUL-terminated text (0-based) of the
// variable part, or an empty view when the record has fewer.
std::string_view variableText(const uint8_t* rec, size_t recLen, size_t fixedLen, uint32_t ordinal);

}  // namespace vr::engine
