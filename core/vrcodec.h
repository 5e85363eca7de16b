// The binary-field codec: turns a byte block into a printable (Base64) or
// high-bit (7-in-8) string behind a one-byte header, optionally compressed
// first, and back.
//
// Encoded string: header byte (compression << 4 | encoding) + payload.
//   encoding 1: Base64 with "=" padding; 2: 7-in-8 packing (every payload
//   character 0x80..0xFF).
//   compression 1: none; 2: the archive engine's -lh4- buffer coder;
//   3: zlib. Methods 2 and 3 encode a block:
//     method:1 uncompressedLength:4 dataLength:4 reserved:2 data
//   (little-endian; method 2 stores plain bytes with uncompressed length 0
//   when the coder cannot shrink them).
//
// Buffers handed out come from the C heap (malloc); the caller frees them.
// Nothing is reported: failures are results. Main thread only (method 2 uses
// the archive engine's single memory mode).
#pragma once

#include <cstdint>
#include <string>

#include <zlib.h>

namespace vr {

inline constexpr int kCodecBase64 = 1;
inline constexpr int kCodecPacked7 = 2;
inline constexpr int kCodecNone = 1;
inline constexpr int kCodecArq = 2;
inline constexpr int kCodecZlib = 3;
inline constexpr int kCodecBlockHeader = 11;

// Reads the header byte; true when compression is 1..3 and encoding 1..2.
bool getMethods(const char* text, int* encoding, int* compression);

// Length of the encoded string including the header for n payload bytes;
// -1 for another encoding or a third argument other than 1.
int getEncodedLength(int n, int encoding, int third);

// Encodes length bytes of src into *out. An empty source gives "" and true.
bool encode(const void* src, int length, std::string* out, int encoding, int compression);

// Decodes text into a new C-heap buffer at *out; returns its length, 0 for a
// text of length 0 or 1 (no buffer), -1 on any failure (no buffer).
int decode(const char* text, char** out);

// Compresses into a block (header included) in a new C-heap buffer; returns
// the block length, 0 for method 1, -1 on failure.
int compress(const void* src, int length, char** out, int method);

// Restores the data of a block of blockLength bytes into a new C-heap buffer
// (with a zero byte after the data); returns the data length, 0 for method
// 1, -1 for a damaged block (lengths that do not fit the block or the data,
// another method, a damaged stream).
int decompress(const void* block, int blockLength, char** out);

// Buffer-to-buffer wrapper over zlib.
class VRZlib {
 public:
  VRZlib(const void* source, long length);
  ~VRZlib();
  VRZlib(const VRZlib&) = delete;
  VRZlib& operator=(const VRZlib&) = delete;

  // Deflates the whole source; returns the compressed length and hands out
  // the buffer, or 0 with errorText() set.
  long compress(char** out, int level);
  // Inflates the whole source; returns the data length and hands out a
  // buffer at least one byte longer, or 0 with errorText() set. A positive
  // maxLength fails streams that inflate to more.
  long decompress(char** out, long maxLength = -1);

  const std::string& errorText() const { return error_; }

 private:
  void commonConstructor();
  void readBuf();
  void bumpOutSize();

  z_stream stream_;
  const unsigned char* source_;
  long sourceLength_;
  long readPos_ = 0;
  char* outBuf_ = nullptr;
  long outCapacity_ = 0;
  unsigned char outChunk_[16384];
  unsigned char inChunk_[16384];
  std::string error_;
};

}  // namespace vr
