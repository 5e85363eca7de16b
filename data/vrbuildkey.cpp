/*
 * Assembles search keys segment by segment, and pads and compares keys of the same layout. The
 * builder is bound to a definition and to a pointer to an index number; each append asks the
 * definition for the current segment's width, writes there and moves on, so values must come in
 * segment order, with reset between keys. padKey and compareKeys walk the same widths, so all of
 * them must advance their offsets alike. A segment that is missing or does not fit takes no bytes
 * but still counts in the segment number.
 */
#include "data/vrbuildkey.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrfiledef.h"

namespace vr {

// ---- BuildKeyObject ---------------------------------------------------------

BuildKeyObject::BuildKeyObject() { VR_TRACE("BuildKeyObject::BuildKeyObject"); }

BuildKeyObject::~BuildKeyObject() { VR_TRACE("BuildKeyObject::~BuildKeyObject"); }

BuildKeyObject& BuildKeyObject::operator=(const BuildKeyObject& other) {
  VR_TRACE("BuildKeyObject::operator=");
  if (this == &other) return *this;
  // The buffer only grows: a longer one keeps its size, and its bytes past the copied part stay as
  // they were.
  if (buffer_.size() < other.buffer_.size()) buffer_.resize(other.buffer_.size(), 0);
  std::copy(other.buffer_.begin(), other.buffer_.end(), buffer_.begin());
  writePos_ = other.writePos_;
  segNo_ = other.segNo_;
  return *this;
}

void BuildKeyObject::setIndexStruct(const FileDefObj* def, const int* indexNo) {
  VR_TRACE("BuildKeyObject::setIndexStruct");
  def_ = def;
  // The pointer is kept, not the number, so a change of the index number acts on the next append.
  // A key already begun under another index needs reset first.
  indexNo_ = indexNo;
  buffer_.assign(kIndexExtSize, 0);
  writePos_ = 0;
  segNo_ = 1;
}

void BuildKeyObject::reset() {
  VR_TRACE("BuildKeyObject::reset");
  std::fill(buffer_.begin(), buffer_.end(), 0);
  writePos_ = 0;
  segNo_ = 1;
}

int BuildKeyObject::nextSegment() {
  VR_TRACE("BuildKeyObject::nextSegment");
  if (def_ == nullptr || indexNo_ == nullptr) return 0;
  const int len = def_->segmentLen(*indexNo_, segNo_);
  // With a buffer of 20 bytes and 18 written, a 4-byte segment gives 0 and nothing is stored,
  // while a 2-byte one still fits.
  if (len <= 0 || writePos_ + len > static_cast<int>(buffer_.size())) return 0;
  return len;
}

void BuildKeyObject::appendBytes(const void* bytes, int size) {
  VR_TRACE("BuildKeyObject::appendBytes");
  const int len = nextSegment();
  // A value wider than its segment keeps its low bytes: 70000 (70 11 01 00) in a 2-byte segment is
  // stored as 70 11. A narrower value leaves the segment's other bytes untouched, and these are
  // zero only after a reset or a new binding.
  if (len > 0) std::memcpy(buffer_.data() + writePos_, bytes, static_cast<size_t>(std::min(size, len)));
  writePos_ += len;
  ++segNo_;
}

BuildKeyObject& BuildKeyObject::operator+(const char* text) {
  VR_TRACE("BuildKeyObject::operator+");
  const int len = nextSegment();
  if (len > 0 && text != nullptr) {
    // The text, then zeros to the end of the segment.
    const int keep = std::max(0, def_->segmentTextLen(*indexNo_, segNo_));
    // In a segment 9 wide that keeps 8, "ABC" becomes three bytes and six zeros. The fill below
    // needs the kept length never to exceed the segment's width, or its size would wrap.
    const size_t n = strnlen(text, static_cast<size_t>(keep));
    std::memcpy(buffer_.data() + writePos_, text, n);
    std::memset(buffer_.data() + writePos_ + n, 0, static_cast<size_t>(len) - n);
  }
  // A null text writes nothing but still passes over its segment, so later values stay in their
  // places.
  writePos_ += len;
  ++segNo_;
  return *this;
}

// Every value below is appended in the machine's own little-endian bytes.
BuildKeyObject& BuildKeyObject::operator+(int32_t value) {
  VR_TRACE("BuildKeyObject::operator+.2");
  appendBytes(&value, 4);
  return *this;
}

BuildKeyObject& BuildKeyObject::operator+(long value) {
  VR_TRACE("BuildKeyObject::operator+.3");
  const int32_t v = static_cast<int32_t>(value);
  appendBytes(&v, 4);
  return *this;
}

BuildKeyObject& BuildKeyObject::operator+(int16_t value) {
  VR_TRACE("BuildKeyObject::operator+.4");
  appendBytes(&value, 2);
  return *this;
}

BuildKeyObject& BuildKeyObject::operator+(char value) {
  VR_TRACE("BuildKeyObject::operator+.5");
  appendBytes(&value, 1);
  return *this;
}

BuildKeyObject& BuildKeyObject::operator+(double value) {
  VR_TRACE("BuildKeyObject::operator+.6");
  appendBytes(&value, 8);
  return *this;
}

BuildKeyObject& BuildKeyObject::operator+(const DateObject& value) {
  VR_TRACE("BuildKeyObject::operator+.7");
  const int32_t day = value.value();
  appendBytes(&day, 4);
  return *this;
}

// No size is passed, so bytes must hold at least the whole segment's width.
void BuildKeyObject::addBuffer(const void* bytes) {
  VR_TRACE("BuildKeyObject::addBuffer");
  const int len = nextSegment();
  if (bytes != nullptr && len > 0) std::memcpy(buffer_.data() + writePos_, bytes, static_cast<size_t>(len));
  writePos_ += len;
  ++segNo_;
}

// ---- FileDefObj key operations ---------------------------------------------

void FileDefObj::padStr(char* text, int length) {
  VR_TRACE("FileDefObj::padStr");
  if (text == nullptr || length <= 0) return;
  const size_t used = strnlen(text, static_cast<size_t>(length));
  std::memset(text + used, 0, static_cast<size_t>(length) - used);
}

void FileDefObj::padKey(int n, void* dest, const void* src) const {
  VR_TRACE("FileDefObj::padKey");
  if (n < 0 || n >= kIndexTableSize) return;
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(src);
  int pos = 0;
  for (int seg = 1; seg <= ctIdx_[n].inumseg && seg <= kMaxSegments; ++seg) {
    const int len = segmentLen(n, seg);
    if (len <= 0) continue;
    // Bytes after a text's NUL are leftovers that would make equal texts compare as different, so
    // only text segments are cleared there. In a number a zero byte is data, and its segment is
    // copied whole.
    if (segmentMode(n, seg) == SEG_UPPER) {
      const size_t used = strnlen(reinterpret_cast<const char*>(s + pos), static_cast<size_t>(len));
      std::memcpy(d + pos, s + pos, used);
      padStr(reinterpret_cast<char*>(d + pos), len);
      // padStr stops at the first NUL of the destination; clear the rest.
      std::memset(d + pos + used, 0, static_cast<size_t>(len) - used);
    } else {
      std::memmove(d + pos, s + pos, static_cast<size_t>(len));
    }
    pos += len;
  }
}

namespace {

template <class T>
int cmpValues(T a, T b) {
  VR_TRACE("cmpValues");
  // A NaN is neither less nor greater than anything, so it comes out as equal here.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A signed little-endian integer of 1..4 bytes.
int32_t readSignedLe(const uint8_t* p, int len) {
  VR_TRACE("readSignedLe");
  uint32_t v = 0;
  for (int i = 0; i < len; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  // Extends the sign of a short number: the bytes FE FF give 0xFFFE, and setting the upper 16 bits
  // makes it -2.
  if (len < 4 && (p[len - 1] & 0x80) != 0) v |= ~0u << (8 * len);
  return static_cast<int32_t>(v);
}

}  // namespace

// Walks the segments in order, and the first that differs decides with -1 or 1; 0 means that all
// compared segments match. Both keys must be in the layout the builder makes, not the engine's
// stored form.
int FileDefObj::compareKeys(int n, const void* a, const void* b) const {
  VR_TRACE("FileDefObj::compareKeys");
  if (n < 0 || n >= kIndexTableSize) {
    setErrorSourceFile("VRCTFILE");
    errorHandlerBase(2005, 40, ("compareKeys: no index " + std::to_string(n)).c_str(), true);
    return 0;
  }
  const auto* ka = static_cast<const uint8_t*>(a);
  const auto* kb = static_cast<const uint8_t*>(b);
  int pos = 0;
  for (int seg = 1; seg <= ctIdx_[n].inumseg && seg <= kMaxSegments; ++seg) {
    const int len = segmentLen(n, seg);
    if (len <= 0) continue;
    const int16_t mode = segmentMode(n, seg);
    int r = 0;
    switch (mode) {
      case SEG_REGULAR:
      case SEG_UPPER: {
        // Case is not folded, so "a" (0x61) comes after "B" (0x42).
        const int c = std::memcmp(ka + pos, kb + pos, static_cast<size_t>(len));
        r = c < 0 ? -1 : (c > 0 ? 1 : 0);
        break;
      }
      case SEG_SERIAL:
      case SEG_SIGNED: {
        // Two bytes as a 16-bit number, otherwise a 32-bit number; a
        // narrower segment compares only its own bytes.
        const int width = len == 2 ? 2 : std::min(len, 4);
        r = cmpValues(readSignedLe(ka + pos, width), readSignedLe(kb + pos, width));
        break;
      }
      case SEG_FLOAT: {
        if (len < 8) {
          const int c = std::memcmp(ka + pos, kb + pos, static_cast<size_t>(len));
          r = c < 0 ? -1 : (c > 0 ? 1 : 0);
          break;
        }
        double da = 0, db = 0;
        // Copied out because a segment may start at an offset that is not aligned for a double.
        std::memcpy(&da, ka + pos, 8);
        std::memcpy(&db, kb + pos, 8);
        r = cmpValues(da, db);
        break;
      }
      default: {
        setErrorSourceFile("VRCTFILE");
        const std::string text = "compareKeys: index " + std::to_string(n) + " segment " + std::to_string(seg) +
                                 " has mode " + std::to_string(mode);
        errorHandlerBase(2005, 41, text.c_str(), true);
        return 0;
      }
    }
    if (r != 0) return r;
    pos += len;
  }
  return 0;
}

}  // namespace vr
