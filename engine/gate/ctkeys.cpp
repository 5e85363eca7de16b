/*
 * Builds the bytes an index stores and compares for a record. formKey copies the segments out of
 * the record one after the other, toEngineForm rewrites those bytes in place so that plain byte
 * order is index order, and storedKey runs both and then adds the record position. Each step walks
 * the segments in layout order and advances by their lengths, so both must get the same layout.
 * toEngineForm must run once per key: a second run over a number or a descending segment spoils
 * the order.
 */
#include "engine/gate/ctkeys.h"

#include <cstring>

#include "engine/gate/ctschema.h"

namespace vr::engine {

namespace {

bool knownMode(int mode) {
  switch (mode & ~SEG_DESCENDING) {
    case SEG_REGULAR: case SEG_UNSIGNED: case SEG_UPPER: case SEG_SERIAL:
    case SEG_VUPPER: case SEG_SIGNED: case SEG_FLOAT:
      return true;
    default:
      return false;
  }
}

// Upper-cases the ASCII letters a..z only: the index order must not
// depend on the process's locale.
uint8_t upperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - ('a' - 'A')) : c; }

// Copies a text over the segment's full width (stopping at its NUL, so a
// text that fills the width keeps its last character), upper-cased, and
// zero-fills the rest of len bytes.
void putUpperText(uint8_t* out, const char* src, size_t srcLen, int len) {
  std::memset(out, 0, static_cast<size_t>(len));
  size_t n = 0;
  size_t limit = len > 0 ? static_cast<size_t>(len) : 0;
  while (n < limit && n < srcLen && src[n] != '\0') {
    out[n] = upperAscii(static_cast<uint8_t>(src[n]));
    ++n;
  }
}

// Reverses byte order (little-endian value -> big-endian bytes).
void reverse(uint8_t* p, int len) {
  for (int a = 0, b = len - 1; a < b; ++a, --b) std::swap(p[a], p[b]);
}

}  // namespace

int KeyLayout::partLen() const {
  int n = 0;
  for (const KeySegment& s : segs) n += s.length;
  return n;
}

bool KeyLayout::valid() const {
  if (segs.empty() || segs.size() > 7) return false;
  for (const KeySegment& s : segs) {
    if (s.length <= 0 || s.length > kMaxKeyLen || s.offset < 0 || !knownMode(s.mode)) return false;
  }
  if (suffixLen != 0 && suffixLen != 4 && suffixLen != 8) return false;
  // The sum stays small, at most 7 * 255 = 1785, because the loop has already bounded each length.
  // A keyLen larger than needed is accepted.
  return keyLen > 0 && keyLen <= kMaxKeyLen && partLen() + suffixLen <= keyLen;
}

bool formKey(const KeyLayout& k, const uint8_t* rec, size_t recLen, size_t fixedLen, uint8_t* out) {
  int pos = 0;
  for (const KeySegment& s : k.segs) {
    int base = s.mode & ~SEG_DESCENDING;
    uint8_t* dst = out + pos;
    if (base == SEG_VUPPER) {
      std::string_view t = variableText(rec, recLen, fixedLen, static_cast<uint32_t>(s.offset));
      putUpperText(dst, t.data(), t.size(), s.length);
    } else {
      // Offset 10 with length 4 needs a record of at least 14 bytes. On failure the segments
      // before this one are already written to out.
      if (static_cast<size_t>(s.offset) + static_cast<size_t>(s.length) > recLen) return false;
      const uint8_t* src = rec + s.offset;
      if (base == SEG_UPPER) {
        putUpperText(dst, reinterpret_cast<const char*>(src), static_cast<size_t>(s.length), s.length);
      } else {
        std::memcpy(dst, src, static_cast<size_t>(s.length));
      }
    }
    pos += s.length;
  }
  return true;
}

void toEngineForm(const KeyLayout& k, uint8_t* key) {
  int pos = 0;
  for (const KeySegment& s : k.segs) {
    uint8_t* p = key + pos;
    int len = s.length;
    switch (s.mode & ~SEG_DESCENDING) {
      case SEG_UPPER:
      case SEG_VUPPER:
        for (int i = 0; i < len; ++i) p[i] = upperAscii(p[i]);
        break;
      case SEG_UNSIGNED:
        reverse(p, len);
        break;
      case SEG_SIGNED:
      case SEG_SERIAL:
        reverse(p, len);
        // With the sign bit flipped, negatives sort first: in 4 bytes -1 becomes 7F FF FF FF and 1
        // becomes 80 00 00 01.
        p[0] ^= 0x80;
        break;
      case SEG_FLOAT:
        if (len == 8 || len == 4) {
          reverse(p, len);
          bool allZeroButSign = (p[0] & 0x7F) == 0;
          for (int i = 1; i < len && allZeroButSign; ++i) allZeroButSign = p[i] == 0;
          if (allZeroButSign) p[0] = 0;  // -0 sorts as +0
          // Inverting a negative number puts larger magnitudes lower: -2.0 starts 3F FF and -1.0
          // starts 40 0F, both below 1.0 with BF F0.
          if (p[0] & 0x80) {
            for (int i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(~p[i]);
          } else {
            p[0] ^= 0x80;
          }
        }
        break;
      default:
        break;
    }
    if (s.mode & SEG_DESCENDING) {
      for (int i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(~p[i]);
    }
    pos += len;
  }
}

void appendSuffix(std::string& key, uint64_t pos, int suffixLen) {
  for (int i = suffixLen - 1; i >= 0; --i) key.push_back(static_cast<char>((pos >> (8 * i)) & 0xFF));
}

// When forming fails a key of full length still comes back, with zeros as the input of the
// segments not reached, so only ok tells the caller.
std::string storedKey(const KeyLayout& k, const uint8_t* rec, size_t recLen, size_t fixedLen, uint64_t pos, bool* ok) {
  std::string key(static_cast<size_t>(k.partLen()), '\0');
  bool formed = formKey(k, rec, recLen, fixedLen, reinterpret_cast<uint8_t*>(key.data()));
  if (ok) *ok = formed;
  toEngineForm(k, reinterpret_cast<uint8_t*>(key.data()));
  // Added after the transform, so positions ascend among equal keys even when the segments are
  // descending.
  if (k.duplicates) appendSuffix(key, pos, k.suffixLen);
  return key;
}

}  // namespace vr::engine
