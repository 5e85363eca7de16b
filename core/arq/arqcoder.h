// The archive engine's compressor: the LHA "-lh4-" method.
//
// LZSS over a 4096-byte sliding dictionary, followed by Huffman codes built
// for each block and sent in front of it:
//   block      := count:16 pretree cTable pTable symbol{count}
//   pretree    := n:5 (n = 0: sym:5 | len{n} with a 2-bit zero run after
//                  the third length)           -- 19 symbols
//   cTable     := n:9 (n = 0: sym:9 | pretree-coded lengths)   -- 510 symbols
//   pTable     := n:4 (n = 0: sym:4 | len{n})   -- 13 symbols
//   symbol     := literal (0..255) | length L (3..256) as L + 253, then a
//                 position symbol k (0..12) and the k-1 bits below the top
//                 bit of distance-1
// Bits are packed most significant first; the last block is followed by 7
// zero bits. Codes are canonical, at most 16 bits long.
//
// Both classes are single-threaded objects; one object per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vr::arq {

inline constexpr int kDicBits = 12;
inline constexpr int kDicSize = 1 << kDicBits;   // 4096
inline constexpr int kMaxMatch = 256;
inline constexpr int kThreshold = 3;             // shortest match
inline constexpr int kNC = 256 + kMaxMatch - kThreshold + 1;  // 510
inline constexpr int kNT = 19;
inline constexpr int kNP = kDicBits + 1;         // 13
inline constexpr int kCBit = 9;
inline constexpr int kTBit = 5;
inline constexpr int kPBit = 4;
inline constexpr int kMaxCodeLen = 16;

enum class CoderStatus {
  kOk = 0,
  kDoesNotPay,    // the packed output reached the input size
  kReadError,
  kWriteError,
  kCancelled,
  kCorrupt,       // damaged stream (decoder)
};

// Reads up to n bytes; returns the count (0 at the end) or -1 on failure.
using CoderRead = std::function<long(uint8_t* dst, size_t n)>;
// Writes n bytes; false on failure.
using CoderWrite = std::function<bool(const uint8_t* src, size_t n)>;
// Progress: bytes of input consumed so far; false asks the coder to stop.
using CoderProgress = std::function<bool(uint64_t inBytes)>;

class Lh4Encoder {
 public:
  Lh4Encoder();
  ~Lh4Encoder();
  Lh4Encoder(const Lh4Encoder&) = delete;
  Lh4Encoder& operator=(const Lh4Encoder&) = delete;

  // Encodes everything read() delivers. With giveUp set the coder stops with
  // kDoesNotPay as soon as its output reaches the number of input bytes
  // coded so far, and at the end when the output is not smaller than the
  // input (so an empty input also "does not pay"). progress (optional) is
  // called about every 8 KB of input.
  CoderStatus encode(const CoderRead& read, const CoderWrite& write, bool giveUp,
                     const CoderProgress& progress = {});

  uint64_t bytesIn() const;
  uint64_t bytesOut() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Compresses a whole buffer (no give-up rule): the raw -lh4- stream.
std::vector<uint8_t> lh4Compress(const uint8_t* src, size_t n);

class Lh4Decoder {
 public:
  // read delivers the packed bytes (the decoder never asks for more than
  // packedSize in total; past that it reads zero bits).
  Lh4Decoder(CoderRead read, uint64_t packedSize, uint64_t unpackedSize);
  ~Lh4Decoder();
  Lh4Decoder(const Lh4Decoder&) = delete;
  Lh4Decoder& operator=(const Lh4Decoder&) = delete;

  // Produces the next n bytes of output (n <= remaining()).
  CoderStatus decode(uint8_t* out, size_t n);
  uint64_t remaining() const;
  // After the last byte: true when the stream ends there too (no symbol of
  // the block left, no match pending, and nothing of the packed data unread
  // but the closing bits), so the declared size is the stream's own.
  bool atStreamEnd() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Decodes a whole buffer: kOk only when exactly dstLen bytes came out of a
// sound stream.
CoderStatus lh4Decompress(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen);

// The bytes every -lh4- decoder of the process has produced so far: the
// decoding work a restore did, its own figure besides the time it took.
uint64_t lh4DecodedBytes();

}  // namespace vr::arq
