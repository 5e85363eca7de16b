// The index-of-indexes file through the real engine.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "ctfile/ctfile_fixture.h"
#include "data/vridxidx.h"
#include "platform/vrpath.h"

namespace vr::test {
namespace {

// Drives an index file that maps fixed-length binary keys to 32-bit values, through adds,
// replacements, deletes, ordered walks and transactions. Each test opens the file through the
// fixture's helper and gets its keys from the key helper, so that buffers can be compared byte for
// byte. The expected return codes separate an added key (0), a refused add (1) and a duplicate
// (2), while the other calls answer true or false. Tests that expect an error report queue the
// answer before the call that raises it.
class IdxIdxTest : public CtFileTest {
 protected:
  using Key = std::array<uint8_t, StoreIndexFileObj::kKeyLength>;
  // The bytes around the text stay zero, so two keys are equal only if text and position agree.
  // The copy has no bounds check: at plus the text length must not exceed kKeyLength.
  static Key key(const char* text, int at = 1) {
    Key k{};
    std::memcpy(k.data() + at, text, std::strlen(text));
    return k;
  }
  // The path and both folding ranges are set before the open. Range ends are inclusive: bytes 1 to
  // 16 and 21 to 40 are folded to upper case, while byte 0 and bytes 17 to 20 keep their exact
  // values.
  void open(StoreIndexFileObj& f, bool exclusive = false) {
    f.setPath("test0.idx");
    f.setUpperRange(0, 1, 16);
    f.setUpperRange(1, 21, 40);
    f.openFile(exclusive);
  }
};

TEST_F(IdxIdxTest, AddSetGetDeleteRoundTrip) {
  StoreIndexFileObj f;
  open(f);
  ASSERT_TRUE(f.isOpen());
  EXPECT_TRUE(pathExists("test0.idx"));
  int32_t v = 99;
  // v starts at 99 to show that a miss writes 0 to the output instead of leaving it alone.
  EXPECT_FALSE(f.getIndex(key("ALPHA").data(), &v));
  EXPECT_EQ(v, 0);

  EXPECT_EQ(f.addIndex(key("ALPHA").data(), 7), 0);
  EXPECT_TRUE(f.getIndex(key("ALPHA").data(), &v));
  EXPECT_EQ(v, 7);
  // An existing key is not replaced by an add.
  EXPECT_EQ(f.addIndex(key("ALPHA").data(), 8), 2);
  EXPECT_TRUE(f.getIndex(key("ALPHA").data(), &v));
  EXPECT_EQ(v, 7);

  // Same value: nothing to change; another value replaces the entry.
  EXPECT_TRUE(f.setIndex(key("ALPHA").data(), 7));
  EXPECT_TRUE(f.setIndex(key("ALPHA").data(), -5));
  EXPECT_TRUE(f.getIndex(key("ALPHA").data(), &v));
  EXPECT_EQ(v, -5);
  // setIndex of a new key adds it.
  EXPECT_TRUE(f.setIndex(key("BETA").data(), 3));
  EXPECT_TRUE(f.getIndex(key("BETA").data(), &v));
  EXPECT_EQ(v, 3);

  EXPECT_TRUE(f.delIndex(key("ALPHA").data()));
  EXPECT_FALSE(f.getIndex(key("ALPHA").data(), &v));
  EXPECT_FALSE(f.delIndex(key("ALPHA").data()));
  EXPECT_TRUE(f.getIndex(key("BETA").data(), &v));

  // Entries survive closing and a new open of the existing file.
  f.closeFile();
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(f.getIndex(key("BETA").data(), &v));
  // The path and ranges set by the helper still hold after closeFile, so only openFile is
  // repeated, this time in exclusive mode.
  f.openFile(true);
  ASSERT_TRUE(f.isOpen());
  EXPECT_TRUE(f.getIndex(key("BETA").data(), &v));
  EXPECT_EQ(v, 3);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(IdxIdxTest, LetterCaseIsFoldedOnlyInsideTheRanges) {
  StoreIndexFileObj f;
  open(f);
  ASSERT_TRUE(f.isOpen());
  ASSERT_EQ(f.addIndex(key("Mixed").data(), 11), 0);       // bytes 1..5: first range
  ASSERT_EQ(f.addIndex(key("field", 21).data(), 12), 0);   // bytes 21..25: second range
  ASSERT_EQ(f.addIndex(key("out", 17).data(), 13), 0);     // bytes 17..19: outside
  int32_t v = 0;
  EXPECT_TRUE(f.getIndex(key("MIXED").data(), &v));
  EXPECT_EQ(v, 11);
  // "mixed" folds to the same stored key as "Mixed", so the add counts as a duplicate and 11
  // stays.
  EXPECT_EQ(f.addIndex(key("mixed").data(), 21), 2);
  EXPECT_TRUE(f.getIndex(key("FiElD", 21).data(), &v));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(f.getIndex(key("out", 17).data(), &v));
  EXPECT_FALSE(f.getIndex(key("OUT", 17).data(), &v));
  // The stored key carries the folded bytes.
  const std::vector<uint8_t> built = f.buildKey(key("ab", 15).data());
  // Bytes 15 and 16 are the last two of the first range, which proves that its upper end, 16, is
  // folded too.
  EXPECT_EQ(built[15], 'A');
  EXPECT_EQ(built[16], 'B');
}

TEST_F(IdxIdxTest, WalksKeysInOrder) {
  StoreIndexFileObj f;
  open(f);
  ASSERT_TRUE(f.isOpen());
  Key buf;
  // A nonzero fill makes it visible that a start on an empty file clears the whole key buffer.
  buf.fill(0x55);
  int32_t v = 1;
  EXPECT_FALSE(f.getStartIndex(buf.data(), &v));
  EXPECT_EQ(buf, Key{});

  ASSERT_EQ(f.addIndex(key("CHARLIE").data(), 3), 0);
  ASSERT_EQ(f.addIndex(key("ALPHA").data(), 1), 0);
  ASSERT_EQ(f.addIndex(key("BRAVO").data(), 2), 0);

  ASSERT_TRUE(f.getStartIndex(buf.data(), &v));
  EXPECT_EQ(buf, key("ALPHA"));
  EXPECT_EQ(v, 1);
  // The walk continues from the key left in the buffer by the previous call, so the buffer must be
  // passed on unchanged.
  ASSERT_TRUE(static_cast<bool>(f.getNextIndex(buf.data(), &v)));
  EXPECT_EQ(buf, key("BRAVO"));
  EXPECT_EQ(v, 2);
  ASSERT_TRUE(static_cast<bool>(f.getNextIndex(buf.data(), &v)));
  EXPECT_EQ(buf, key("CHARLIE"));
  EXPECT_EQ(v, 3);
  // From the last key: failure, buffer unchanged.
  EXPECT_FALSE(static_cast<bool>(f.getNextIndex(buf.data(), &v)));
  EXPECT_EQ(buf, key("CHARLIE"));

  Key found{};
  // The search key need not exist: BZ sorts between BRAVO and CHARLIE, so the nearest smaller key
  // is BRAVO. The comparison is strict, hence no result for ALPHA, the first key.
  ASSERT_TRUE(f.findIndexLT(key("BZ").data(), found.data(), &v));
  EXPECT_EQ(found, key("BRAVO"));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(f.findIndexLT(key("ALPHA").data(), found.data(), &v));
}

TEST_F(IdxIdxTest, ChangesFollowTheTransaction) {
  StoreIndexFileObj f;
  open(f);
  ASSERT_TRUE(f.isOpen());
  ASSERT_EQ(f.addIndex(key("KEEP").data(), 1), 0);
  {
    CtTransProc scope;
    EXPECT_TRUE(f.setIndex(key("KEEP").data(), 2));
    EXPECT_EQ(f.addIndex(key("NEW").data(), 3), 0);
    // The abort undoes both the replaced value and the new key, so KEEP reads 1 again and NEW is
    // gone.
    CtTransProc::abort();
  }
  int32_t v = 0;
  EXPECT_TRUE(f.getIndex(key("KEEP").data(), &v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(f.getIndex(key("NEW").data(), &v));
  {
    // Leaving the scope without an abort keeps the change.
    CtTransProc scope;
    EXPECT_TRUE(f.setIndex(key("KEEP").data(), 4));
  }
  EXPECT_TRUE(f.getIndex(key("KEEP").data(), &v));
  EXPECT_EQ(v, 4);
}

TEST_F(IdxIdxTest, ValueZeroIsRefusedAndWritesNothing) {
  StoreIndexFileObj f;
  open(f);
  ASSERT_TRUE(f.isOpen());
  // Two answers are queued because the add and the set below each raise report 1340.
  ui_.answerReport(IDIGNORE);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(f.addIndex(key("ZERO").data(), 0), 1);
  ASSERT_EQ(f.addIndex(key("KEPT").data(), 5), 0);
  EXPECT_FALSE(f.setIndex(key("KEPT").data(), 0));
  EXPECT_EQ(reportsOf(1340), 2);
  int32_t v = 0;
  EXPECT_TRUE(f.getIndex(key("KEPT").data(), &v));
  EXPECT_EQ(v, 5);
  // Nothing was written under the refused key: it can be added normally.
  EXPECT_EQ(f.addIndex(key("ZERO").data(), 9), 0);
  EXPECT_TRUE(f.getIndex(key("ZERO").data(), &v));
  EXPECT_EQ(v, 9);
}

TEST_F(IdxIdxTest, FileThatCannotBeMadeIsReportedAndStaysClosed) {
  StoreIndexFileObj f;
  f.setPath("no-such-folder/test0.idx");
  ui_.answerReport(IDIGNORE);
  f.openFile(false);
  EXPECT_FALSE(f.isOpen());
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(reportsOf(1620), 1);
  EXPECT_NE(std::string(lastErrorFileName).find("test0.idx"), std::string::npos);
  // Operations on the closed file change nothing and report nothing more.
  int32_t v = 0;
  // Each call fails by its own return value: 1 from the add, false from the other two. The report
  // count stays at the one from the failed open.
  EXPECT_EQ(f.addIndex(key("A").data(), 1), 1);
  EXPECT_FALSE(f.setIndex(key("A").data(), 1));
  EXPECT_FALSE(f.getIndex(key("A").data(), &v));
  EXPECT_EQ(ui_.reports.size(), 1u);
}

}  // namespace
}  // namespace vr::test
