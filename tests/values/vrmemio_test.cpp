/*
 * Checks MemIoObj, a byte stream that either grows as it is written or works on a caller's fixed
 * buffer. Most tests write items into a growable stream, take the bytes out by copying or with
 * detachBuffer, and read them back through a second stream over those bytes. The remaining tests
 * feed hand-made or damaged bytes and expect a failing call to return false and leave the position
 * where it was. Reports collected by the fixture are the shared state: a test announces its
 * expected count with allowReports before the failing calls and compares corruptReports
 * afterwards.
 */
#include "core/vrmemio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "values_fixture.h"

namespace vr {
namespace {

using MemIoTest = test::ReportingTest;

// Copies the content from the start whatever the current position is, so looking at the bytes
// consumes nothing and the result stays valid when the stream changes later.
std::vector<uint8_t> bytesOf(const MemIoObj& s) { return std::vector<uint8_t>(s.data(), s.data() + s.getLength()); }

// A string item is a four-byte little-endian length, the text and a NUL, and the length counts the
// NUL: "abc" stores 4 and takes 4 + 3 + 1 = 8 bytes. An empty string and a null pointer take 5
// bytes each, which gives 8 + 5 + 5 = 18.
TEST_F(MemIoTest, StringItemLayout) {
  MemIoObj out;
  ASSERT_TRUE(out.write("abc"));
  EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{0x04, 0, 0, 0, 'a', 'b', 'c', 0}));
  ASSERT_TRUE(out.write(std::string()));
  ASSERT_TRUE(out.write(static_cast<const char*>(nullptr)));
  EXPECT_EQ(out.getLength(), 18u);
  EXPECT_EQ(bytesOf(out)[8], 1);  // "" is the length 1 and a NUL

  std::vector<uint8_t> bytes = bytesOf(out);
  MemIoObj in(bytes.data(), static_cast<int>(bytes.size()));
  // Starts non-empty to show that read replaces the string and does not append to it.
  std::string s = "junk";
  ASSERT_TRUE(in.read(s));
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(in.getPosition(), 8u);
  ASSERT_TRUE(in.read(s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(ui.reports.empty());
}

TEST_F(MemIoTest, RoundTripOfEveryItemKind) {
  MemIoObj out;
  int32_t i = -5;
  uint32_t u = 0xFFFFFFFEu;
  uint8_t b = 0x7F;
  std::string longText(3000, 'x');
  ASSERT_TRUE(out.write(&i));
  ASSERT_TRUE(out.write(&u));
  ASSERT_TRUE(out.write(&b));
  ASSERT_TRUE(out.write("x y"));
  ASSERT_TRUE(out.write(longText));
  EXPECT_EQ(bytesOf(out)[0], 0xFB);  // little-endian, low byte first

  int len = 0;
  uint8_t* raw = out.detachBuffer(&len);
  // "x y" takes 4 + 3 + 1 = 8 bytes, and the long text 4 + 3000 + 1 = 3005.
  ASSERT_EQ(len, 4 + 4 + 1 + 8 + 3005);
  MemIoObj in(raw, len);
  int32_t i2 = 0;
  uint32_t u2 = 0;
  uint8_t b2 = 0;
  std::string s1, s2;
  EXPECT_TRUE(in.read(&i2));
  EXPECT_TRUE(in.read(&u2));
  EXPECT_TRUE(in.read(&b2));
  EXPECT_TRUE(in.read(s1));
  EXPECT_TRUE(in.read(s2));
  EXPECT_EQ(i2, -5);
  EXPECT_EQ(u2, 0xFFFFFFFEu);
  EXPECT_EQ(b2, 0x7F);
  EXPECT_EQ(s1, "x y");
  EXPECT_EQ(s2, longText);
  EXPECT_EQ(in.getPosition(), static_cast<size_t>(len));
  // The detached buffer belongs to the caller and is released with std::free, after the last read
  // because the second stream works directly on it.
  std::free(raw);
}

TEST_F(MemIoTest, GrowableStreamHandsOutWhatWasWritten) {
  MemIoObj out;
  for (int k = 0; k < 5000; ++k) {
    // Multiplying by 7 and keeping the low byte gives a pattern that repeats after 256 bytes, so a
    // block misplaced by less than that while the stream grows shows up.
    uint8_t v = static_cast<uint8_t>(k * 7);
    ASSERT_TRUE(out.write(&v));
  }
  int len = 0;
  uint8_t* raw = out.detachBuffer(&len);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(len, 5000);
  for (int k = 0; k < 5000; ++k) ASSERT_EQ(raw[k], static_cast<uint8_t>(k * 7)) << k;
  std::free(raw);
  EXPECT_EQ(out.getLength(), 0u);  // the stream no longer holds it

  MemIoObj empty;
  // A stream that was not written to has no buffer to give, and the length is set to 0 rather than
  // left at the 5000 from above.
  EXPECT_EQ(empty.detachBuffer(&len), nullptr);
  EXPECT_EQ(len, 0);
}

TEST_F(MemIoTest, StringTextEndsAtFirstNul) {
  // The stored length 6 covers the inner NUL, so the position moves past all 4 + 6 bytes although
  // the text stops after "ab".
  uint8_t bytes[] = {6, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 0};
  MemIoObj in(bytes, sizeof bytes);
  std::string s;
  ASSERT_TRUE(in.read(s));
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(in.getPosition(), sizeof bytes);
}

TEST_F(MemIoTest, FixedBufferNeverWrittenPast) {
  uint8_t backing[16];
  std::memset(backing, 0xEE, sizeof backing);
  MemIoObj out(backing, 10);
  int32_t v = 1;
  ASSERT_TRUE(out.write(&v));
  allowReports(2);
  EXPECT_FALSE(out.write("abcdef"));  // 4 + 7 bytes do not fit in 6
  EXPECT_EQ(out.getPosition(), 4u);   // nothing of the item was written
  // The refused item left the position at 4, so 4 + 2 bytes end exactly at the limit of 10 and the
  // stream stays usable after a failure.
  ASSERT_TRUE(out.write("a"));        // 6 bytes fit exactly
  EXPECT_FALSE(out.write(&v));
  EXPECT_EQ(corruptReports(), 2);
  for (int k = 10; k < 16; ++k) EXPECT_EQ(backing[k], 0xEE) << k;
}

struct Damage {
  const char* what;
  std::vector<uint8_t> bytes;
};

// Each case must fail with one report, an emptied string and the position still at 0. Zero is
// invalid because the length includes the NUL and so is at least 1.
TEST_F(MemIoTest, DamagedStringLengthsAreReportedNotFollowed) {
  const Damage cases[] = {
      {"length beyond the end", {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}},
      {"length one past the end", {3, 0, 0, 0, 'a', 0}},
      {"length zero", {0, 0, 0, 0, 'a', 0}},
      {"negative length", {0xFE, 0xFF, 0xFF, 0xFF, 'a', 0}},
      {"length cut short", {2, 0}},
      {"nothing at all", {}},
  };
  for (const Damage& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    MemIoObj in(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
    allowReports(1);
    std::string s = "old";
    EXPECT_FALSE(in.read(s)) << c.what;
    EXPECT_EQ(s, "") << c.what;
    EXPECT_EQ(in.getPosition(), 0u) << c.what;
  }
  EXPECT_EQ(corruptReports(), 6);
}

TEST_F(MemIoTest, ShortValuesAreReported) {
  uint8_t bytes[] = {1, 2, 3};
  MemIoObj in(bytes, sizeof bytes);
  int32_t v = 99;
  allowReports(2);
  EXPECT_FALSE(in.read(&v));
  EXPECT_EQ(v, 0);
  uint8_t b = 0;
  // Seeking to the end is allowed, seeking beyond it is not. The two reports come from the two
  // short reads; the refused seek adds none.
  ASSERT_TRUE(in.seek(3));
  EXPECT_FALSE(in.read(&b));
  EXPECT_FALSE(in.seek(4));
  EXPECT_EQ(corruptReports(), 2);
}

// A quiet stream fails exactly where a reporting one does, with the same
// results, and reports nothing.
TEST_F(MemIoTest, QuietStreamFailsTheSameWithoutReports) {
  std::vector<uint8_t> bytes = {4, 0, 0, 0, 'a', 0, 7};  // a text one byte too long, then a short value
  MemIoObj in(bytes.data(), static_cast<int>(bytes.size()));
  in.setQuiet(true);
  allowReports(3);  // should it report anyway, the test goes on to count them
  std::string s = "old";
  EXPECT_FALSE(in.read(s));
  EXPECT_EQ(s, "");
  EXPECT_EQ(in.getPosition(), 0u);
  // Skips the length, which leaves three bytes where an int32_t needs four.
  ASSERT_TRUE(in.seek(4));
  int32_t v = 99;
  EXPECT_FALSE(in.read(&v));
  EXPECT_EQ(v, 0);
  uint8_t backing[4];
  MemIoObj out(backing, sizeof backing);
  out.setQuiet(true);
  EXPECT_FALSE(out.write("abc"));
  EXPECT_EQ(out.getPosition(), 0u);
  EXPECT_EQ(corruptReports(), 0);
  in.setQuiet(false);
  EXPECT_FALSE(in.read(&v));
  EXPECT_EQ(corruptReports(), 1);
}

// Every truncation and every single-byte change of a valid stream either
// parses or is reported; none reads outside the buffer.
TEST_F(MemIoTest, TruncatedAndFlippedStreamsFailCleanly) {
  MemIoObj out;
  int32_t count = 3;
  out.write(&count);
  out.write("first");
  out.write("second item");
  out.write("");
  int len = 0;
  uint8_t* raw = out.detachBuffer(&len);
  std::vector<uint8_t> good(raw, raw + len);
  std::free(raw);

  auto parse = [this](std::vector<uint8_t> bytes) {
    // A heap copy of exactly the stream's size, so a stray read would leave it.
    uint8_t* exact = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
    MemIoObj in(exact, static_cast<int>(bytes.size()));
    allowReports(1);
    int32_t n = 0;
    bool ok = in.read(&n);
    std::string s;
    // Reads three strings whatever the count says, so a changed count alone still parses. The loop
    // stops at the first failure, which keeps a bad stream to one report.
    for (int k = 0; ok && k < 3; ++k) ok = in.read(s);
    bool inside = in.getPosition() <= bytes.size();
    std::free(exact);
    EXPECT_TRUE(inside);
    return ok;
  };
  ASSERT_TRUE(parse(good));
  size_t before = ui.reports.size();
  // The stream is 4 + 10 + 16 + 5 = 35 bytes with nothing optional at its end, so each shorter
  // prefix must fail, and with exactly one report.
  for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(parse({good.begin(), good.begin() + cut})) << cut;
  EXPECT_EQ(ui.reports.size() - before, good.size());
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = good;
      bad[at] ^= flip;
      size_t reportsBefore = ui.reports.size();
      bool ok = parse(bad);
      // A flipped text byte may still parse and a flipped length may not; either way success and
      // the absence of a report must go together.
      EXPECT_EQ(ok, ui.reports.size() == reportsBefore) << "byte " << at;
    }
  }
}

}  // namespace
}  // namespace vr
