// The -lh4- coder on its own: round trips, damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arq/arqcoder.h"
#include "tests/backup/arqtestdata.h"

namespace vr::arq {
namespace {

std::vector<uint8_t> roundTrip(const std::vector<uint8_t>& in) {
  const std::vector<uint8_t> packed = lh4Compress(in.data(), in.size());
  std::vector<uint8_t> out(in.size());
  EXPECT_EQ(lh4Decompress(packed.data(), packed.size(), out.data(), out.size()), CoderStatus::kOk);
  return out;
}

TEST(Lh4Coder, RoundTripsVariedInputs) {
  for (const auto& [name, data] : test::sampleInputs()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(roundTrip(data), data);
  }
}

// A block whose most frequent symbol occurs a given number of times: the
// literal "A" that often, each followed by two bytes that make every three
// bytes of the input unlike any other (no match is found), so that every
// "A" is a literal of the block's code. Around the top weight at which the
// code-length sort stops counting weights into a table.
TEST(Lh4Coder, RoundTripsBlocksAroundTheCountedSortsLargestWeight) {
  for (const int top : {1023, 1024, 1025}) {
    SCOPED_TRACE(top);
    std::vector<uint8_t> in;
    for (int i = 0; i < top; ++i) {
      in.push_back('A');
      in.push_back(static_cast<uint8_t>(128 + i % 100));
      in.push_back(static_cast<uint8_t>(1 + i / 100));
    }
    EXPECT_EQ(roundTrip(in), in);
  }
}

TEST(Lh4Coder, StreamingDecoderMatchesBufferDecoder) {
  const std::vector<uint8_t> in = test::recordData(300000, 7);
  const std::vector<uint8_t> packed = lh4Compress(in.data(), in.size());
  size_t off = 0;
  Lh4Decoder dec(
      [&](uint8_t* d, size_t n) -> long {
        const size_t k = std::min<size_t>({n, packed.size() - off, 1000});
        std::memcpy(d, packed.data() + off, k);
        off += k;
        return static_cast<long>(k);
      },
      packed.size(), in.size());
  std::vector<uint8_t> out(in.size());
  size_t pos = 0;
  size_t step = 1;
  while (pos < out.size()) {
    const size_t k = std::min(step, out.size() - pos);
    ASSERT_EQ(dec.decode(out.data() + pos, k), CoderStatus::kOk) << pos;
    pos += k;
    step = step * 3 + 1;
    if (step > 100000) step = 7;
  }
  EXPECT_EQ(out, in);
  EXPECT_EQ(dec.remaining(), 0u);
}

// A restore makes a decoder for every member, each taking what the thread's
// last one left: whatever came before (a larger member, a damaged one, one
// left half decoded), each member comes out whole, decoded at once or in
// pieces, and ends where its stream ends.
TEST(Lh4Coder, DecodersOneAfterAnotherDecodeAsNewOnes) {
  struct Step {
    std::vector<uint8_t> in;
    size_t piece;      // 0: the whole member at once
    bool damaged;      // a byte of its stream changed
    bool leftHalfWay;  // dropped after half of it
  };
  const std::vector<Step> steps = {
      {test::recordData(300000, 1), 7000, false, false}, {test::textData(700), 0, false, false},
      {test::recordData(9000, 2), 0, true, false},       {test::recordData(401, 3), 0, false, false},
      {test::recordData(70000, 4), 5000, false, true},   {test::recordData(20000, 5), 0, false, false},
      {std::vector<uint8_t>(5000, ' '), 64, false, false}, {test::recordData(16385, 6), 0, false, false},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& st = steps[i];
    std::vector<uint8_t> packed = lh4Compress(st.in.data(), st.in.size());
    if (st.damaged) packed[packed.size() / 3] ^= 0x5a;
    size_t off = 0;
    Lh4Decoder dec(
        [&](uint8_t* d, size_t n) -> long {
          const size_t k = std::min(n, packed.size() - off);
          std::memcpy(d, packed.data() + off, k);
          off += k;
          return static_cast<long>(k);
        },
        packed.size(), st.in.size());
    std::vector<uint8_t> out(st.in.size());
    const size_t until = st.leftHalfWay ? out.size() / 2 : out.size();
    const size_t piece = st.piece == 0 ? out.size() : st.piece;
    CoderStatus status = CoderStatus::kOk;
    for (size_t pos = 0; pos < until && status == CoderStatus::kOk; pos += piece)
      status = dec.decode(out.data() + pos, std::min(piece, until - pos));
    if (st.damaged) {
      EXPECT_TRUE(status != CoderStatus::kOk || out != st.in);
      continue;
    }
    ASSERT_EQ(status, CoderStatus::kOk);
    if (st.leftHalfWay) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(until), st.in.begin()));
      continue;
    }
    EXPECT_EQ(out, st.in);
    EXPECT_TRUE(dec.atStreamEnd());
  }
}

// One encoder packs every file of a backup: whatever it packed before, each
// file comes out exactly as a new encoder packs it (small inputs around the
// size whose tables are cleared piecemeal, large ones that slide).
TEST(Lh4Coder, AnEncoderUsedAgainPacksAsANewOne) {
  const std::vector<std::vector<uint8_t>> inputs = {
      test::recordData(400, 1),    test::recordData(16384, 2), test::recordData(300000, 3),
      test::recordData(16385, 4),  test::textData(700),        test::recordData(400, 1),
      test::recordData(9000, 5),   std::vector<uint8_t>(5000, ' '), test::recordData(20000, 6),
      test::recordData(401, 7),
  };
  Lh4Encoder enc;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& in = inputs[i];
    size_t off = 0;
    std::vector<uint8_t> packed;
    ASSERT_EQ(enc.encode(
                  [&](uint8_t* d, size_t n) -> long {
                    const size_t k = std::min(n, in.size() - off);
                    std::memcpy(d, in.data() + off, k);
                    off += k;
                    return static_cast<long>(k);
                  },
                  [&](const uint8_t* p, size_t n) {
                    packed.insert(packed.end(), p, p + n);
                    return true;
                  },
                  false),
              CoderStatus::kOk);
    EXPECT_EQ(packed, lh4Compress(in.data(), in.size()));
  }
}

TEST(Lh4Coder, GiveUpOnIncompressibleData) {
  const std::vector<uint8_t> in = test::randomBytes(100000, 3);
  size_t off = 0;
  uint64_t written = 0;
  Lh4Encoder enc;
  const CoderStatus st = enc.encode(
      [&](uint8_t* d, size_t n) -> long {
        const size_t k = std::min(n, in.size() - off);
        std::memcpy(d, in.data() + off, k);
        off += k;
        return static_cast<long>(k);
      },
      [&](const uint8_t*, size_t k) {
        written += k;
        return true;
      },
      true);
  EXPECT_EQ(st, CoderStatus::kDoesNotPay);
}

TEST(Lh4Coder, DamagedStreamsGiveErrorsNotCrashes) {
  const std::vector<uint8_t> in = test::recordData(50000, 11);
  const std::vector<uint8_t> packed = lh4Compress(in.data(), in.size());
  std::vector<uint8_t> out(in.size());
  // Truncated streams, flipped bytes, wrong sizes: never a crash, never
  // more than the buffer; a truncated stream cannot decode.
  EXPECT_NE(lh4Decompress(packed.data(), packed.size() / 2, out.data(), out.size()), CoderStatus::kOk);
  std::mt19937 rng(5);
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bad = packed;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (lh4Decompress(bad.data(), bad.size(), out.data(), out.size()) != CoderStatus::kOk || out != in)
      ++failures;
  }
  EXPECT_GT(failures, 250);
  // Asking for more output than the stream holds.
  std::vector<uint8_t> longer(in.size() + 100);
  EXPECT_EQ(lh4Decompress(packed.data(), packed.size(), longer.data(), longer.size()), CoderStatus::kCorrupt);
}

TEST(Lh4Coder, HandCraftedBadTablesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Bit strings written MSB first.
  auto bits = [](const std::string& s) {
    std::vector<uint8_t> v((s.size() + 7) / 8 + 16, 0);
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '1') v[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return v;
  };
  const std::vector<Case> cases = {
      // count 1; pretree n=3, lengths 1,1,1 (over-subscribed).
      {"over-subscribed pretree", bits("0000000000000001" "00011" "001001001" "00")},
      // count 1; pretree single symbol 25 (beyond 19 symbols).
      {"pretree symbol out of range", bits("0000000000000001" "00000" "11001")},
      // count 1; pretree n=20 (more than 19).
      {"pretree count too big", bits("0000000000000001" "10100")},
      // count 1; pretree single 0; c single 600 (beyond 510).
      {"literal symbol out of range", bits("0000000000000001" "00000" "00000" "000000000" "100101100")},
      // count 1; pretree single 0; c single 300 (a length); p single 12:
      // distance 2048+ before the start of the output.
      {"distance before start",
       bits("0000000000000001" "00000" "00000" "000000000" "100101100" "0000" "1100" "00000000000")},
      // length code with unary run beyond 16 bits.
      {"pretree length too long", bits("0000000000000001" "00001" "1111111111111111111111")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(4000);
    EXPECT_EQ(lh4Decompress(c.bytes.data(), c.bytes.size(), out.data(), out.size()), CoderStatus::kCorrupt);
  }
}

TEST(Lh4Coder, ReadsSingleSymbolAndZeroRunForms) {
  // One block of 5 symbols: pretree single 0, literal table single 'A'
  // (code length 0), position table single 0: "AAAAA" from zero code bits.
  auto bits = [](const std::string& s) {
    std::vector<uint8_t> v((s.size() + 7) / 8, 0);
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '1') v[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return v;
  };
  const auto stream = bits("0000000000000101" "00000" "00000" "000000000" "001000001" "0000" "0000" "0000000");
  std::vector<uint8_t> out(5);
  ASSERT_EQ(lh4Decompress(stream.data(), stream.size(), out.data(), out.size()), CoderStatus::kOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "AAAAA");
}

}  // namespace
}  // namespace vr::arq
