// MemIoObj: the in-memory stream through which definitions, definition
// headers, saved formulas and channel messages become byte blocks and back.
//
// Stream format, little-endian, no alignment, no separators:
//   4-byte value   the 4 bytes of the value
//   single byte    1 byte
//   string         int32 n = length + 1, then the characters and a NUL (n bytes);
//                  "" is 01 00 00 00 00.
//
// A stream works either over a caller's buffer of fixed length, which it does
// not own and never writes past, or over a buffer of its own that grows in
// steps of 1,024 bytes while it is written. Every read is checked against the
// bytes that remain: a short or damaged stream (a length below 1 or beyond the
// end) reports error 2005 ("Possible data corruption") through the error
// handler and the read returns false, leaving the value zero or empty and the
// position at the start of the item. A write that does not fit a fixed buffer
// reports 2005 as well and writes nothing. A quiet stream (setQuiet) fails
// the same way but reports nothing: its reader decides what to say.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vr {

class MemIoObj {
 public:
  // A stream over buffer[0..length), which must outlive the stream.
  MemIoObj(void* buffer, int length);
  // An empty stream that owns its buffer and grows in steps of 1,024 bytes.
  MemIoObj();
  ~MemIoObj();
  MemIoObj(const MemIoObj&) = delete;
  MemIoObj& operator=(const MemIoObj&) = delete;

  bool write(const int32_t* value);
  bool write(const uint32_t* value);
  bool write(const uint8_t* value);
  bool write(const char* text);  // null writes ""
  bool write(const std::string& text);
  bool read(int32_t* value);
  bool read(uint32_t* value);
  bool read(uint8_t* value);
  // Reads a string item; the text ends at the first NUL of its bytes.
  bool read(std::string& text);

  // Hands the buffer and the stream's length to the caller. A growable
  // stream's buffer comes from the C heap (release it with free; null when
  // nothing was written); a fixed stream hands back the caller's own buffer.
  // The stream is empty afterwards.
  uint8_t* detachBuffer(int* length);

  // The memory file underneath: raw bytes at the current position.
  size_t readBytes(void* data, size_t n);  // returns the bytes read
  bool writeBytes(const void* data, size_t n);
  size_t getPosition() const { return pos_; }
  size_t getLength() const { return length_; }
  // Moves to pos (0..length); false and no move beyond the end.
  bool seek(size_t pos);
  const uint8_t* data() const { return buffer_; }
  void setQuiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }

 private:
  bool fail(int16_t location, const std::string& text);
  bool read4(void* value, const char* what);

  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t pos_ = 0;
  bool owns_ = false;
  size_t growBy_ = 0;  // 0: fixed size
  bool quiet_ = false;
};

}  // namespace vr
