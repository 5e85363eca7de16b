/*
 * Turns integers, bytes and strings into a flat byte block and back, over one buffer with a single
 * position shared by reading and writing. Writes go through writeBytes, which alone grows the
 * buffer; reads check the remaining bytes before they copy. The code keeps position <= length <=
 * capacity, and the subtractions that compute the room left rely on it. To read back what was just
 * written, seek to 0 first.
 */
#include "core/vrmemio.h"

#include <cstdlib>
#include <cstring>

#include "core/vrerr.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"

namespace vr {

namespace {
constexpr size_t kGrowStep = 1024;
}  // namespace

// The whole buffer counts as content from the start, so it can be read at once, and writes
// overwrite it from position 0. A null buffer or a length below 1 gives an empty stream.
MemIoObj::MemIoObj(void* buffer, int length)
    : buffer_(static_cast<uint8_t*>(buffer)),
      capacity_(buffer != nullptr && length > 0 ? static_cast<size_t>(length) : 0),
      length_(capacity_) {}

MemIoObj::MemIoObj() : owns_(true), growBy_(kGrowStep) {}

MemIoObj::~MemIoObj() {
  if (owns_) std::free(buffer_);
}

// Returns false in both cases, so callers can return its result directly.
bool MemIoObj::fail(int16_t location, const std::string& text) {
  if (quiet_) return false;
  setErrorSourceFile("vrmemio");
  errorHandlerBase(kDataCorrupt, location, text.c_str(), true);
  return false;
}

size_t MemIoObj::readBytes(void* data, size_t n) {
  size_t left = length_ - pos_;
  if (n > left) n = left;
  if (n > 0) std::memcpy(data, buffer_ + pos_, n);
  pos_ += n;
  return n;
}

bool MemIoObj::writeBytes(const void* data, size_t n) {
  if (n == 0) return true;
  // Compared with the room left, because pos_ + n could wrap for a huge n.
  if (n > capacity_ - pos_) {
    if (growBy_ == 0)
      return fail(1, fmt("Memory stream full: %zu bytes do not fit in the %zu left", n, capacity_ - pos_));
    size_t need = pos_ + n;
    // Rounds up to whole steps: a need of 1,024 stays 1,024, a need of 1,025 becomes 2,048.
    size_t newCapacity = (need + growBy_ - 1) / growBy_ * growBy_;
    // Kept apart from buffer_ until checked, since a failed realloc leaves the old block valid and
    // still owned. The first write passes null, which allocates.
    void* grown = std::realloc(buffer_, newCapacity);
    if (grown == nullptr) return fail(2, fmt("Memory stream cannot grow to %zu bytes", newCapacity));
    buffer_ = static_cast<uint8_t*>(grown);
    capacity_ = newCapacity;
  }
  std::memcpy(buffer_ + pos_, data, n);
  pos_ += n;
  // Overwriting earlier bytes after a seek leaves the length alone.
  if (pos_ > length_) length_ = pos_;
  return true;
}

bool MemIoObj::seek(size_t pos) {
  if (pos > length_) return false;
  pos_ = pos;
  return true;
}

bool MemIoObj::write(const int32_t* value) {
  VR_TRACE("MemIoObj::write");
  uint8_t b[4];
  uint32_t v = static_cast<uint32_t>(*value);
  // Lowest byte first whatever the machine's own order: 258 is stored as 02 01 00 00.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return writeBytes(b, 4);
}

bool MemIoObj::write(const uint32_t* value) {
  VR_TRACE("MemIoObj::write.2");
  int32_t v = static_cast<int32_t>(*value);
  return write(&v);
}

bool MemIoObj::write(const uint8_t* value) {
  VR_TRACE("MemIoObj::write.9");
  return writeBytes(value, 1);
}

bool MemIoObj::write(const char* text) {
  VR_TRACE("MemIoObj::write.3");
  if (text == nullptr) text = "";
  size_t len = std::strlen(text);
  // Leaves room for the NUL in the int32 length.
  if (len >= 0x7FFFFFFF) return fail(3, "Memory stream: string too long");
  int32_t n = static_cast<int32_t>(len + 1);
  // The whole item or nothing: a fixed buffer that cannot take it stays as it was.
  if (growBy_ == 0 && static_cast<size_t>(n) + 4 > capacity_ - pos_)
    return fail(1, fmt("Memory stream full: %zu bytes do not fit in the %zu left", len + 5, capacity_ - pos_));
  return write(&n) && writeBytes(text, static_cast<size_t>(n));
}

bool MemIoObj::write(const std::string& text) {
  VR_TRACE("MemIoObj::write.5");
  if (text.size() >= 0x7FFFFFFF) return fail(3, "Memory stream: string too long");
  // "abc" gives n = 4 and takes 8 bytes in all, the length field included.
  int32_t n = static_cast<int32_t>(text.size() + 1);
  if (growBy_ == 0 && static_cast<size_t>(n) + 4 > capacity_ - pos_)
    return fail(1, fmt("Memory stream full: %zu bytes do not fit in the %zu left", text.size() + 5,
                       capacity_ - pos_));
  const char nul = '\0';
  return write(&n) && writeBytes(text.data(), text.size()) && writeBytes(&nul, 1);
}

bool MemIoObj::read4(void* value, const char* what) {
  // Cleared before the check, so a failed read leaves zero and not an old value.
  std::memset(value, 0, 4);
  size_t left = length_ - pos_;
  if (left < 4) return fail(4, fmt("Memory stream ends inside %s: %zu of 4 bytes left", what, left));
  uint8_t b[4];
  readBytes(b, 4);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[i]) << (8 * i);
  std::memcpy(value, &v, 4);
  return true;
}

bool MemIoObj::read(int32_t* value) {
  VR_TRACE("MemIoObj::read");
  return read4(value, "a 4-byte value");
}

bool MemIoObj::read(uint32_t* value) {
  VR_TRACE("MemIoObj::read.2");
  return read4(value, "a 4-byte value");
}

bool MemIoObj::read(uint8_t* value) {
  VR_TRACE("MemIoObj::read.9");
  *value = 0;
  if (pos_ >= length_) return fail(5, "Memory stream ends before a byte");
  readBytes(value, 1);
  return true;
}

bool MemIoObj::read(std::string& text) {
  VR_TRACE("MemIoObj::read.5");
  text.clear();
  size_t start = pos_;
  int32_t n = 0;
  if (!read4(&n, "a string length")) return false;
  size_t left = length_ - pos_;
  // The test for n < 1 comes first, as a negative n cast to size_t would become huge.
  if (n < 1 || static_cast<size_t>(n) > left) {
    // read4 has already passed the length field, so step back to the start of the item.
    pos_ = start;
    return fail(6, fmt("Memory stream: string length %d does not fit the %zu bytes left", n, left));
  }
  const char* bytes = reinterpret_cast<const char*>(buffer_ + pos_);
  // Bounded by n in case the bytes hold no NUL. The position still moves by all n bytes, so the
  // next item is found even when the text ends early.
  text.assign(bytes, strnlen(bytes, static_cast<size_t>(n)));
  pos_ += static_cast<size_t>(n);
  return true;
}

uint8_t* MemIoObj::detachBuffer(int* length) {
  VR_TRACE("MemIoObj::detachBuffer");
  uint8_t* out = buffer_;
  if (length != nullptr) *length = static_cast<int>(length_);
  // With buffer_ null the destructor frees nothing of the caller's. A growable stream can be
  // written again and allocates anew; a fixed one has no capacity left.
  buffer_ = nullptr;
  capacity_ = length_ = pos_ = 0;
  return out;
}

}  // namespace vr
