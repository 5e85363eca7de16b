// The binary-field codec: both encodings, the zlib and archive-engine
// compression methods, and damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arq/arqengine.h"
#include "core/vrcodec.h"

namespace vr {
namespace {

// Data made by two generators goes through encode or compress and comes back through decode or
// decompress, where it is compared with the input. The generators give opposite material: seeded
// random bytes that do not shrink, and repetitive table entries that do. Results arrive in a
// buffer set through a char pointer, and the caller releases it with std::free. The archive method
// also relies on one engine-wide memory mode, so a test that takes that mode must give it back.
// Damage tests start from a good block and change one thing at a time.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Each entry starts zeroed, so the bytes after the text are zeros: "ENTRY00000 PRINTER
// \\SRV\LASER0" is 31 characters and leaves 7 of them. The result is exactly 38 bytes per entry,
// for example 7600 for 200 entries.
std::vector<uint8_t> entryTable(size_t entries) {
  // A user-data block: fixed 38-byte entries of text and numbers.
  std::vector<uint8_t> v;
  for (size_t i = 0; i < entries; ++i) {
    char e[38] = {};
    std::snprintf(e, sizeof e, "ENTRY%05zu PRINTER \\\\SRV\\LASER%zu", i, i % 4);
    v.insert(v.end(), e, e + sizeof e);
  }
  return v;
}

// Decodes text, returning the bytes (and freeing the buffer); *n the result.
std::vector<uint8_t> decodeAll(const std::string& text, int* n) {
  // Starts as null so that the check below sees what decode leaves behind when there is nothing to
  // return. The free at the end accepts null too.
  char* out = nullptr;
  *n = decode(text.c_str(), &out);
  std::vector<uint8_t> v;
  if (*n > 0) v.assign(out, out + *n);
  if (*n <= 0) {
    EXPECT_EQ(out, nullptr) << "no buffer is handed out";
  }
  std::free(out);
  return v;
}

TEST(VRCodec, KnownEncodings) {
  std::string s;
  // The first character carries both methods as encoding + 16 * compression, so Base64 (1) without
  // compression (1) gives 0x11. The encoded data follows it.
  ASSERT_TRUE(encode("abc", 3, &s, kCodecBase64, kCodecNone));
  EXPECT_EQ(s, "\x11YWJj");
  ASSERT_TRUE(encode("a", 1, &s, kCodecBase64, kCodecNone));
  EXPECT_EQ(s, "\x11YQ==");
  const std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(encode(seven.data(), 7, &s, kCodecPacked7, kCodecNone));
  // Seven bytes are 56 bits, which fill exactly eight 7-bit characters; the method character makes
  // nine. Eight bytes are 64 bits and need ten characters, so the next case gives eleven.
  EXPECT_EQ(s.size(), 9u);
  const std::vector<uint8_t> eight(8, 0xFF);
  ASSERT_TRUE(encode(eight.data(), 8, &s, kCodecPacked7, kCodecNone));
  EXPECT_EQ(s.size(), 11u);
  EXPECT_EQ(static_cast<uint8_t>(s[0]), 0x12);
  // Payload characters of this encoding have the high bit set, so none of them can be a
  // terminating zero.
  for (size_t i = 1; i < s.size(); ++i) EXPECT_GE(static_cast<uint8_t>(s[i]), 0x80u);
  EXPECT_EQ(getEncodedLength(7, 2, 1), 9);
  // Base64 turns 4 bytes into 8 characters, padding included, plus the method character. Encoding
  // 3 and compression 0 do not exist and give -1.
  EXPECT_EQ(getEncodedLength(4, 1, 1), 9);
  EXPECT_EQ(getEncodedLength(4, 3, 1), -1);
  EXPECT_EQ(getEncodedLength(4, 1, 0), -1);
  int e = 0, c = 0;
  // The low half of the first byte is the encoding and the high half the compression. 0x13 fails
  // on encoding 3, 0x41 on compression 4, and 0x32 splits into 2 and 3.
  EXPECT_FALSE(getMethods("\x13xyz", &e, &c));
  EXPECT_FALSE(getMethods("\x41xyz", &e, &c));
  EXPECT_TRUE(getMethods("\x32xyz", &e, &c));
  EXPECT_EQ(e, 2);
  EXPECT_EQ(c, 3);
  EXPECT_FALSE(getMethods("", &e, &c));
  // Length 0 succeeds with an empty text that lacks even the method character. Null data with a
  // length is refused instead.
  EXPECT_TRUE(encode("x", 0, &s, kCodecBase64, kCodecNone));
  EXPECT_EQ(s, "");
  EXPECT_FALSE(encode(nullptr, 3, &s, kCodecBase64, kCodecNone));
  EXPECT_FALSE(encode("abc", 3, &s, 3, kCodecNone));
}

TEST(VRCodec, EveryEncodingAndCompressionRoundTrips) {
  // Six and seven bytes lie on both sides of a 7-bit group boundary: 48 bits leave one spare bit
  // in seven characters, 56 bits fill eight exactly.
  const std::vector<std::vector<uint8_t>> inputs = {
      {0x00}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7}, entryTable(500), randomBytes(3000, 1),
      std::vector<uint8_t>(100000, 'Q'),
  };
  for (const auto& in : inputs) {
    for (int enc : {kCodecBase64, kCodecPacked7}) {
      for (int comp : {kCodecNone, kCodecArq, kCodecZlib}) {
        SCOPED_TRACE("size " + std::to_string(in.size()) + " encoding " + std::to_string(enc) +
                     " compression " + std::to_string(comp));
        std::string text;
        ASSERT_TRUE(encode(in.data(), static_cast<int>(in.size()), &text, enc, comp));
        ASSERT_EQ(static_cast<uint8_t>(text[0]), enc + 16 * comp);
        int n = 0;
        EXPECT_EQ(decodeAll(text, &n), in);
        EXPECT_EQ(n, static_cast<int>(in.size()));
      }
    }
  }
}

TEST(VRCodec, ArchiveMethodStoresDataThatDoesNotShrink) {
  const auto in = randomBytes(2000, 5);
  char* block = nullptr;
  const int n = compress(in.data(), static_cast<int>(in.size()), &block, kCodecArq);
  // Plain storage costs just the block header on top of the 2000 input bytes.
  ASSERT_EQ(n, 2000 + kCodecBlockHeader);
  EXPECT_EQ(block[0], kCodecArq);
  EXPECT_EQ(std::memcmp(block + 1, "\0\0\0\0", 4), 0) << "uncompressed length 0 marks plain bytes";
  EXPECT_EQ(std::memcmp(block + kCodecBlockHeader, in.data(), in.size()), 0);
  std::free(block);
  // The engine is left as it was found: another user can take memory mode.
  ASSERT_EQ(arqBeginMemory(), 0);
  // The test itself holds the engine's memory mode here, so compress cannot get it and reports -1.
  // The arqEndMemory call below releases it for the tests that follow.
  EXPECT_EQ(compress(in.data(), 100, &block, kCodecArq), -1) << "memory mode is busy";
  EXPECT_EQ(arqEndMemory(), 0);
}

TEST(VRCodec, DamagedBlocksAndTextsFail) {
  const auto table = entryTable(200);
  for (int method : {kCodecArq, kCodecZlib}) {
    SCOPED_TRACE(method);
    char* block = nullptr;
    const int n = compress(table.data(), static_cast<int>(table.size()), &block, method);
    ASSERT_GT(n, kCodecBlockHeader);
    // A copy lets the codec's buffer be freed at once and gives each case below an undamaged block
    // to start from.
    std::vector<uint8_t> good(block, block + n);
    std::free(block);
    auto tryBlock = [](std::vector<uint8_t> b) {
      char* out = nullptr;
      const int r = decompress(b.data(), static_cast<int>(b.size()), &out);
      std::free(out);
      return r;
    };
    // The undamaged block has to pass first; otherwise the -1 results below would prove nothing
    // about the damage.
    ASSERT_EQ(tryBlock(good), static_cast<int>(table.size()));
    // Stored data length beyond the block.
    auto bad = good;
    bad[5] = static_cast<uint8_t>(bad[5] + 1);
    EXPECT_EQ(tryBlock(bad), -1);
    // A block cut short.
    bad = good;
    bad.resize(good.size() - 10);
    EXPECT_EQ(tryBlock(bad), -1);
    // Uncompressed length that is not what the data gives.
    bad = good;
    // The length is stored low byte first. The table has 7600 bytes, 0x1DB0, so raising 0xB0 by 3
    // makes the header claim 7603.
    bad[1] = static_cast<uint8_t>(bad[1] + 3);
    EXPECT_EQ(tryBlock(bad), -1);
    // Negative lengths, another method, a header only.
    bad = good;
    // Byte 4 is the top byte of the uncompressed length, so 0x80 sets its sign bit.
    bad[4] = 0x80;
    EXPECT_EQ(tryBlock(bad), -1);
    bad = good;
    bad[0] = 4;
    EXPECT_EQ(tryBlock(bad), -1);
    EXPECT_EQ(tryBlock(std::vector<uint8_t>(good.begin(), good.begin() + 5)), -1);
    // Damaged stream bytes.
    int failures = 0;
    // A flipped stream byte need not make decompress fail, so wrong output counts as a failure as
    // well. Only the data after the header is touched, which leaves the stated lengths intact.
    for (size_t i = kCodecBlockHeader; i < good.size(); i += 7) {
      bad = good;
      bad[i] ^= 0x55;
      char* out = nullptr;
      const int r = decompress(bad.data(), static_cast<int>(bad.size()), &out);
      if (r < 0 || std::memcmp(out, table.data(), table.size()) != 0) ++failures;
      std::free(out);
    }
    EXPECT_GT(failures, 0);
  }
  int n = 0;
  decodeAll("\x11YWJ", &n);
  EXPECT_EQ(n, -1) << "payload not a multiple of 4";
  decodeAll("\x11YW Jj", &n);
  EXPECT_EQ(n, -1);
  // Eight payload characters pass the multiple-of-4 rule, so it is the blank itself that must be
  // refused. The five-character text above already breaks the length rule.
  decodeAll("\x11YW Jjxyz", &n);
  EXPECT_EQ(n, -1) << "a blank is not Base64";
  decodeAll("\x11", &n);
  EXPECT_EQ(n, 0);
  decodeAll("\x12\xC0", &n);
  EXPECT_EQ(n, 0) << "a lone 7-in-8 character holds no byte";
  // The payload decodes to "abc", but compression method 2 then needs a block header, which three
  // bytes cannot hold.
  decodeAll("\x21YWJj", &n);
  EXPECT_EQ(n, -1) << "three bytes are no compressed block";
  EXPECT_EQ(decode(nullptr, nullptr), -1);
}

TEST(VRZlib, WrapsZlibBothWays) {
  const auto table = entryTable(3000);
  VRZlib z(table.data(), static_cast<long>(table.size()));
  char* packed = nullptr;
  const long n = z.compress(&packed, -1);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(z.errorText().empty());
  VRZlib back(packed, n);
  char* plain = nullptr;
  const long m = back.decompress(&plain);
  ASSERT_EQ(m, static_cast<long>(table.size()));
  EXPECT_EQ(std::memcmp(plain, table.data(), table.size()), 0);
  std::free(plain);
  // Flipping a single bit in the middle damages the stream while its length stays the same.
  packed[n / 2] ^= 0x40;
  VRZlib bad(packed, n);
  // This class reports failure as 0 together with an error text, unlike the free decompress
  // function, which returns -1.
  EXPECT_EQ(bad.decompress(&plain), 0);
  EXPECT_FALSE(bad.errorText().empty());
  std::free(packed);
}

}  // namespace
}  // namespace vr
