// BuildKeyObject: assembles a key for a search through an index, segment by
// segment, laid out as the file definition's engine index description lays
// it out.
//
// Key byte layout (the program's form of a key):
//   the segments of the index one after the other, each exactly as wide as
//   the index description says (FileDefObj::segmentLen);
//   text: as the engine forms the key from a record: a segment over a whole
//     fixed text field (which holds at most its length - 1 characters and a
//     NUL) keeps at most width - 1 characters and a NUL; a segment over the
//     first bytes of a wider field, or over a variable-length text, keeps up
//     to width characters; zeros to the segment's end; the case is left as
//     given;
//   4-byte, 2-byte integers, characters, 8-byte doubles, date day numbers:
//     their own little-endian bytes, unchanged.
// Keys in this form are what FileDefObj::compareKeys compares. Turning them
// into the engine's stored form (upper-cased texts, big-endian integers with
// the sign flipped, sortable doubles, inverted descending segments) is the
// engine's key transform (its TFRMKEY export), which the c-tree file object
// applies to every key it hands to a search; nothing here transforms.
//
// Every c-tree file object owns one builder bound to its definition and to
// its current index number, which is read at every append.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace vr {

class DateObject;
class FileDefObj;

class BuildKeyObject {
 public:
  BuildKeyObject();
  ~BuildKeyObject();
  BuildKeyObject(const BuildKeyObject&) = delete;
  // Takes the other builder's key bytes, write offset and segment number;
  // keeps its own definition and index binding.
  BuildKeyObject& operator=(const BuildKeyObject& other);

  // Binds the builder; the key buffer becomes the definition's index file
  // extension size of zeros. indexNo must outlive the binding.
  void setIndexStruct(const FileDefObj* def, const int* indexNo);
  // Write position to the start, the buffer zeroed, segment number 1.
  void reset();

  BuildKeyObject& operator+(const char* text);
  BuildKeyObject& operator+(int32_t value);
  BuildKeyObject& operator+(long value);  // stored as 4 bytes, as int32_t
  BuildKeyObject& operator+(int16_t value);
  BuildKeyObject& operator+(char value);
  BuildKeyObject& operator+(double value);
  BuildKeyObject& operator+(const DateObject& value);
  // Appends the next segment's length of raw bytes from bytes.
  void addBuffer(const void* bytes);

  const uint8_t* key() const { return buffer_.data(); }
  uint8_t* key() { return buffer_.data(); }
  int keyLength() const { return writePos_; }  // bytes written so far
  int segmentNo() const { return segNo_; }
  int bufferSize() const { return static_cast<int>(buffer_.size()); }

 private:
  // The next segment's width, or 0 when the index has no such segment or
  // it would not fit the buffer.
  int nextSegment();
  void appendBytes(const void* bytes, int size);

  std::vector<uint8_t> buffer_;
  const FileDefObj* def_ = nullptr;
  const int* indexNo_ = nullptr;
  int writePos_ = 0;
  int segNo_ = 1;
};

}  // namespace vr
