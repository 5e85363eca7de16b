// Index keys: the layout of an index (its segments), forming a key from a
// record and the transform between the program's key form and the engine's.
//
// Two forms of one key:
// - program form: what the program's key builder writes and compares:
//   segments one after the other, integers and floating-point numbers in
//   their own little-endian bytes, texts of modes 2 and 5 upper-cased, up
//   to the segment's full length (ending at the text's NUL) and zero-filled.
// - engine form: what the index stores and compares with memcmp: integers
//   big-endian with the sign bit flipped (mode 8 and 3), unsigned big-endian
//   (mode 1), floating-point numbers in their sortable bit order (-0 as +0),
//   texts of modes 2 and 5 upper-cased (ASCII letters only, whatever the
//   locale), every byte of a descending segment
//   inverted. A duplicates index appends the record position big-endian
//   (4 bytes, 8 in a large file) so equal keys keep position order.
// Both forms have the same length; `toEngineForm` (the TFRMKEY export) maps
// program form to engine form in place, and forming a key from a record
// (gate 3517) gives program form, so the program's own key comparison of
// two formed keys agrees with the index order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vr::engine {

enum : int {
  SEG_REGULAR = 0,
  SEG_UNSIGNED = 1,
  SEG_UPPER = 2,
  SEG_SERIAL = 3,
  SEG_VUPPER = 5,
  SEG_SIGNED = 8,
  SEG_FLOAT = 9,
  SEG_DESCENDING = 0x10,
};

struct KeySegment {
  int offset = 0;  // record offset; mode 5: ordinal of the variable field
  int length = 0;
  int mode = 0;    // with SEG_DESCENDING possibly added
};

struct KeyLayout {
  std::vector<KeySegment> segs;
  bool duplicates = false;
  int suffixLen = 0;   // 4 or 8 with duplicates, else 0
  int keyLen = 0;      // from the description; >= partLen() + suffixLen

  int partLen() const;
  // Checks the description: 1..7 segments, known modes, positive lengths,
  // key length within 1..255 and holding the segments (and the suffix).
  bool valid() const;
};

// Largest key the engine handles (the program's key buffers are 200 bytes).
constexpr int kMaxKeyLen = 255;

// Forms the program-form key part (partLen bytes) of a record. fixedLen is
// the data file's fixed record length (start of the variable part).
// Returns false when a fixed segment lies beyond the record.
bool formKey(const KeyLayout& k, const uint8_t* rec, size_t recLen, size_t fixedLen, uint8_t* out);

// Program form -> engine form, in place, over the first partLen bytes.
void toEngineForm(const KeyLayout& k, uint8_t* key);

// The stored index key: engine form of the part plus the position suffix.
std::string storedKey(const KeyLayout& k, const uint8_t* rec, size_t recLen, size_t fixedLen, uint64_t pos, bool* ok);

// Appends the big-endian position suffix.
void appendSuffix(std::string& key, uint64_t pos, int suffixLen);

}  // namespace vr::engine
