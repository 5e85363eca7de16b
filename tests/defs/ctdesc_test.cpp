// Record layout and the engine's file description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/vrfiledef.h"
#include "defs_fixture.h"
#include "platform/vrle.h"

namespace vr {
namespace {

using test::addField;
using CtDescTest = test::DefsTest;

// Short, Date, Alpha(13), Memo with one index on the Short field.
void fourFields(FileDefObj& def) {
  addField(def, "Num", FT_SHORT);
  addField(def, "When", FT_DATE);
  addField(def, "Name", FT_ALPHA, 13);
  addField(def, "Notes", FT_MEMO, 500);
  def.addNewIndex(0, "Num");
  def.addNewIndexSegment("Num", 0, 0);
}

TEST_F(CtDescTest, RecordLayoutWithShortAndExtendedHeader) {
  for (bool extended : {false, true}) {
    FileDefObj def;
    def.setHdrFlag(HDR_EXTENDED, extended);
    fourFields(def);
    ASSERT_TRUE(def.setOffsetsIFIL());
    // The fixed fields start behind the header, which takes 10 bytes, or 48 when extended.
    const int h = extended ? 48 : 10;
    EXPECT_EQ(def.getFldOffset("Num"), h);
    EXPECT_EQ(def.getFldOffset("When"), h + 2);
    EXPECT_EQ(def.getFldOffset("Name"), h + 6);
    EXPECT_EQ(def.getFldOffset("Notes"), 1);  // ordinal among the variable-length fields
    // The fixed fields add 2 + 4 + 13 = 19 bytes to the header, giving 29 or 67; the memo adds
    // nothing to the record length.
    EXPECT_EQ(def.getRecLen(), extended ? 67 : 29);
    EXPECT_EQ(def.ifil().dreclen, extended ? 67 : 29);
    // The count includes the sequence index, which the file gets in addition to the one added.
    EXPECT_EQ(def.ifil().dnumidx, 2);
    EXPECT_EQ(def.ifil().ixtdsiz, 8192);
    EXPECT_EQ(def.ifil().dxtdsiz, 16384);  // (29 + 10) * 50 is below the minimum
  }
}

TEST_F(CtDescTest, NoIndexesMeansNoHeaderAndNoEngineDescription) {
  FileDefObj def;
  addField(def, "A", FT_LONG);
  addField(def, "B", FT_ALPHA, 20);
  addField(def, "V", FT_ALPHA, 30, FLD_VIRTUAL);
  addField(def, "M", FT_MEMO, 10);
  ASSERT_TRUE(def.setOffsetsIFIL());
  // Without a header the length is just 4 + 20; neither the virtual field nor the memo takes room
  // in it.
  EXPECT_EQ(def.getRecLen(), 24);
  EXPECT_EQ(def.getFldOffset("A"), 0);
  // A virtual field has no place in the record, so this 0 is not a position, although it equals
  // the offset of A.
  EXPECT_EQ(def.getFldOffset("V"), 0);
  EXPECT_EQ(def.ifil().dnumidx, 0);
}

TEST_F(CtDescTest, SequenceIndexAndSegmentDescriptions) {
  FileDefObj def;
  addField(def, "Client_ID", FT_CLIENT_ID);
  addField(def, "Date", FT_DATE);
  addField(def, "Amount", FT_MONEY);
  addField(def, "Start", FT_TIME);
  addField(def, "Flag", FT_BOOLEAN);
  addField(def, "Kind", FT_CHARACTER);
  addField(def, "Tkpr", FT_TIMEKEEPER);
  addField(def, "Count", FT_LONG);
  addField(def, "Notes", FT_MEMO, 100);
  addField(def, "Mail", FT_EMAIL, 100);
  def.addNewIndex(1, "Client");                        // index 1
  // The name differs in case from the field's, and the offset 10 checked below shows that it is
  // still found.
  def.addNewIndexSegment("client_id", 0, 0);
  def.addNewIndex(0, "Date");                          // index 2
  def.addNewIndexSegment("Date", 0, 1);
  def.addNewIndexSegment("Entry Order", 0, 0);
  def.addNewIndex(0, "Short client");                  // index 3
  def.addNewIndexSegment("Client_ID", 8, 0);
  def.addNewIndexSegment("Mail", 0, 0);
  def.addNewIndexSegment("Notes", 12, 0);
  def.addNewIndex(0, "Numbers");                       // index 4
  def.addNewIndexSegment("Amount", 0, 0);
  def.addNewIndexSegment("Start", 0, 0);
  def.addNewIndexSegment("Flag", 0, 0);
  def.addNewIndexSegment("Kind", 0, 0);
  def.addNewIndexSegment("Tkpr", 0, 0);
  def.addNewIndexSegment("Count", 0, 1);
  ASSERT_TRUE(def.setOffsetsIFIL());

  // Index 0 is the sequence index, so added indexes count from 1. Its single segment lies in the
  // record header at offset 2, and the Entry Order segment of index 2 points to the same bytes.
  const CtIdx& seq = def.ctIndex(0);
  EXPECT_EQ(seq.ikeylen, 4);
  EXPECT_EQ(seq.inumseg, 1);
  EXPECT_EQ(seq.seg[0].soffset, 2);
  EXPECT_EQ(seq.seg[0].slength, 4);
  EXPECT_EQ(seq.seg[0].segmode, 3);

  const CtIdx& client = def.ctIndex(1);
  EXPECT_EQ(client.ikeylen, 17);  // 13 + the 4-byte position suffix
  EXPECT_EQ(client.ikeydup, 1);
  EXPECT_EQ(client.seg[0].soffset, 10);
  EXPECT_EQ(client.seg[0].segmode, 2);

  const CtIdx& date = def.ctIndex(2);
  // Two segments of 4 bytes and no suffix, since this index was added with 0 as its first argument
  // and not 1 as the client index was.
  EXPECT_EQ(date.ikeylen, 8);
  EXPECT_EQ(date.seg[0].soffset, 23);
  EXPECT_EQ(date.seg[0].segmode, 0x18);  // signed, descending
  EXPECT_EQ(date.seg[1].soffset, 2);
  EXPECT_EQ(date.seg[1].segmode, 3);

  // Segments keep the order in which they were added, so Mail comes before Notes although Notes is
  // the earlier field. The key has 8 + 32 + 12 = 52 bytes: a variable-length segment given no
  // length gets 32, one given 12 keeps 12.
  const CtIdx& shortClient = def.ctIndex(3);
  EXPECT_EQ(shortClient.seg[0].slength, 8);
  EXPECT_EQ(shortClient.seg[1].soffset, 1);  // Mail is the second variable-length field
  EXPECT_EQ(shortClient.seg[1].slength, 32);
  EXPECT_EQ(shortClient.seg[1].segmode, 5);
  EXPECT_EQ(shortClient.seg[2].soffset, 0);
  EXPECT_EQ(shortClient.seg[2].slength, 12);
  EXPECT_EQ(shortClient.ikeylen, 52);

  const CtIdx& numbers = def.ctIndex(4);
  // In the order of the segments. Tkpr and Count are both signed numbers; the descending order of
  // Count adds 0x10 to the mode 8.
  const int16_t modes[] = {9, 1, 0, 0, 8, 0x18};
  const int16_t lengths[] = {8, 4, 1, 1, 2, 4};
  ASSERT_EQ(numbers.inumseg, 6);
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(numbers.seg[s].segmode, modes[s]) << s;
    EXPECT_EQ(numbers.seg[s].slength, lengths[s]) << s;
    // segmentLen counts segments from 1, while the seg array starts at 0.
    EXPECT_EQ(def.segmentLen(4, s + 1), lengths[s]);
  }
  // A segment number beyond the last one gives length 0.
  EXPECT_EQ(def.segmentLen(4, 7), 0);
  EXPECT_EQ(def.ifil().dnumidx, 5);
}

TEST_F(CtDescTest, LargeFileKeySuffixAndCreateBlocks) {
  FileDefObj def;
  def.setHdrFlag(HDR_LARGE_FILE, true);
  addField(def, "Name", FT_ALPHA, 13);
  addField(def, "Pad", FT_ALPHA, 1277);  // record length 10 + 13 + 1277 = 1300
  def.addNewIndex(1, "Name");
  def.addNewIndexSegment("Name", 0, 0);
  ASSERT_TRUE(def.setOffsetsIFIL());
  // In a large file the position suffix of an index with duplicates is 8 bytes instead of 4: 13 +
  // 8 = 21.
  EXPECT_EQ(def.ctIndex(1).ikeylen, 21);
  EXPECT_EQ(def.getRecLen(), 1300);
  // (1300 + 10) * 50 = 65500, which still fits in 16 bits and is above the minimum.
  EXPECT_EQ(def.ifil().dxtdsiz, 65500);
  // Two blocks of 64 bytes, the data file's first and the index's second. Each holds its extension
  // size at offset 20, so the index's 8192 is at 64 + 20 = 84.
  const uint8_t* x = def.xCreateBlocks();
  EXPECT_EQ(le::get32(x), 0x40000240u);
  EXPECT_EQ(le::get32(x + 20), 65500u);
  EXPECT_EQ(le::get32(x + 64), 0x40000240u);
  EXPECT_EQ(le::get32(x + 84), 8192u);
  // These bytes lie next to the written values or at the end of a block, so a value written too
  // wide or in the wrong place shows up here.
  for (int i : {4, 16, 24, 63, 68, 88, 127}) EXPECT_EQ(x[i], 0) << i;
}

TEST_F(CtDescTest, DataExtensionSizeWrapsInSixteenBitsThenTakesTheMinimum) {
  FileDefObj def;
  addField(def, "Pad", FT_ALPHA, 1390);  // 10 + 1390 = 1400
  def.addNewIndex(0, "Pad");
  // The segment is cut to 10 bytes because the whole 1390-byte field would break the 200-byte
  // limit on keys.
  def.addNewIndexSegment("Pad", 10, 0);
  ASSERT_TRUE(def.setOffsetsIFIL());
  EXPECT_EQ(def.getRecLen(), 1400);
  // The minimum is applied after the wrap; taken before it, 70500 would have passed and 4964 would
  // have been stored.
  EXPECT_EQ(def.ifil().dxtdsiz, 16384);  // 70500 mod 65536 = 4964
  // No large file: the create blocks stay zero.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(def.xCreateBlocks()[i], 0);
}

TEST_F(CtDescTest, SchemaOfAnExtendedHeaderDefinition) {
  FileDefObj def;
  def.setHdrFlag(HDR_EXTENDED, true);
  addField(def, "Client_ID", FT_CLIENT_ID);
  addField(def, "Amount", FT_MONEY);
  addField(def, "Name", FT_ALPHA, 20, FLD_VIRTUAL);
  addField(def, "Tkpr", FT_TIMEKEEPER);
  addField(def, "When", FT_DATE);
  addField(def, "Notes", FT_MEMO, 300);
  def.addNewIndex(0, "Client");
  def.addNewIndexSegment("Client_ID", 0, 0);
  ASSERT_TRUE(def.setOffsetsIFIL());
  int count = 0;
  const std::vector<CtDodaEntry> doda = def.createDODA(&count);
  // Ten header entries come first, then the five stored fields; the virtual Name gets no entry, so
  // Client_ID is at position 10 and Tkpr follows Amount directly.
  ASSERT_EQ(count, 15);
  ASSERT_EQ(doda.size(), 15u);
  EXPECT_STREQ(doda[0].fsymb, "_DELETE_FLAG");
  EXPECT_EQ(doda[0].ftype, 0x29);
  EXPECT_EQ(doda[0].flen, 2);
  EXPECT_STREQ(doda[3].fsymb, "_CREATION_USER");
  EXPECT_EQ(doda[3].flen, 9);
  EXPECT_STREQ(doda[9].fsymb, "_VRX_FLAGS");
  const char* names[] = {"Client_ID", "Amount", "Tkpr", "When", "Notes"};
  const uint16_t types[] = {0x90, 0x67, 0x21, 0x4b, 0x92};
  const uint16_t lengths[] = {13, 8, 2, 4, 300};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(doda[10 + i].fsymb, names[i]);
    EXPECT_EQ(doda[10 + i].ftype, types[i]);
    EXPECT_EQ(doda[10 + i].flen, lengths[i]);
    EXPECT_EQ(doda[10 + i].fadr, nullptr);
  }
  FileDefObj plain;
  addField(plain, "A", FT_SHORT);
  int plainCount = 0;
  // Without the extended header three entries stand before the field. The schema is made here
  // without setOffsetsIFIL having run.
  EXPECT_EQ(plain.createDODA(&plainCount).size(), 4u);
  EXPECT_EQ(plainCount, 4);
}

TEST_F(CtDescTest, HeaderFlagsFollowTheFields) {
  FileDefObj def;
  addField(def, "Party", FT_RELATED_PARTY);
  addField(def, "Amount", FT_MONEY, 0, FLD_AUDITED);
  addField(def, "Mail", FT_EMAIL, 80);
  addField(def, "Archive", FT_ARCHIVE_EDIT, 80);
  ASSERT_TRUE(def.setOffsetsIFIL());
  // The test sets no header flag itself. HDR_AUDITED goes with the flag on Amount, the
  // related-party, email and archive flags with field types. The comparison is exact, so an extra
  // flag would fail as well.
  EXPECT_EQ(def.hdrFlags(), HDR_TRANSACTION | HDR_RELATED_PARTY | HDR_AUDITED | HDR_EMAIL | HDR_ARCHIVE_EDIT);
}

TEST_F(CtDescTest, EngineKeyNumbers) {
  FileDefObj def;
  fourFields(def);
  IndexDefObj runtime;
  runtime.flags = IDX_RUNTIME;
  runtime.ctKeyNo = 77;
  ASSERT_TRUE(def.setOffsetsIFIL());
  def.addNewIndex(runtime);  // added after the description was built
  // Keys are numbered on from the data file's number, with the sequence index first: index 0 is 40
  // + 1 and index 1 is 40 + 2.
  def.ifil().tfilno = 40;
  EXPECT_EQ(def.getCtKeyNo(0), 41);
  EXPECT_EQ(def.getCtKeyNo(1), 42);
  // A runtime index keeps the key number it was given and is not counted on from the file.
  EXPECT_EQ(def.getCtKeyNo(2), 77);
  allowReports(1);
  // No index 3 exists, so the call reports the fault and returns -1.
  EXPECT_EQ(def.getCtKeyNo(3), -1);
  EXPECT_EQ(corruptReports(), 1);
}

TEST_F(CtDescTest, MoreThan32IndexesAreRefusedWithoutTouchingTheTables) {
  FileDefObj def;
  addField(def, "A", FT_LONG);
  for (int i = 0; i < 33; ++i) {
    def.addNewIndex(1, ("I" + std::to_string(i)).c_str());
    def.addNewIndexSegment("A", 0, 0);
  }
  allowReports(1);
  EXPECT_FALSE(def.setOffsetsIFIL());
  ASSERT_EQ(corruptReports(), 1);
  EXPECT_NE(lastMessage().find("33 indexes; a file can have at most 32"), std::string::npos) << lastMessage();
  EXPECT_EQ(def.ifil().dnumidx, 0);
  // Slot 32 is the last one a permitted definition fills, since the sequence index takes slot 0;
  // it must still be empty after the refusal.
  EXPECT_EQ(def.ctIndex(32).inumseg, 0);

  // 32 are fine.
  FileDefObj ok;
  addField(ok, "A", FT_LONG);
  for (int i = 0; i < 32; ++i) {
    // An index may be added without a name.
    ok.addNewIndex(1, nullptr);
    ok.addNewIndexSegment("A", 0, 0);
  }
  EXPECT_TRUE(ok.setOffsetsIFIL());
  // The limit of 32 applies to added indexes; the sequence index comes on top of it.
  EXPECT_EQ(ok.ifil().dnumidx, 33);
  EXPECT_EQ(ok.ctIndex(32).ikeylen, 8);
}

TEST_F(CtDescTest, MoreThan7SegmentsAreRefused) {
  FileDefObj def;
  // Eight shorts make a key of only 16 bytes, so the number of segments is the one limit broken
  // here.
  for (int i = 0; i < 8; ++i) addField(def, "F" + std::to_string(i), FT_SHORT);
  def.addNewIndex(0, "Wide");
  for (int i = 0; i < 8; ++i) def.addNewIndexSegment(("F" + std::to_string(i)).c_str(), 0, 0);
  allowReports(1);
  EXPECT_FALSE(def.setOffsetsIFIL());
  ASSERT_EQ(corruptReports(), 1);
  EXPECT_NE(lastMessage().find("index 1 has 8 segments; an index can have at most 7"), std::string::npos)
      << lastMessage();
  EXPECT_EQ(def.ifil().dnumidx, 0);
}

TEST_F(CtDescTest, LayoutFaultsAreReported) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as none of the builders captures anything.
    void (*build)(FileDefObj&);
  };
  const Case cases[] = {
      {"key longer than 200 bytes",
       [](FileDefObj& d) {
         // Each field alone would fit in a key; together they make 210 bytes.
         addField(d, "A", FT_ALPHA, 150);
         addField(d, "B", FT_ALPHA, 60);
         d.addNewIndex(0, "AB");
         d.addNewIndexSegment("A", 0, 0);
         d.addNewIndexSegment("B", 0, 0);
       }},
      {"segment names a missing field",
       [](FileDefObj& d) {
         addField(d, "A", FT_SHORT);
         d.addNewIndex(0, "X");
         d.addNewIndexSegment("Missing", 0, 0);
       }},
      {"type outside the table",
       [](FileDefObj& d) {
         addField(d, "A", 39, 4);
         d.addNewIndex(0, "X");
         d.addNewIndexSegment("A", 0, 0);
       }},
      {"record longer than 65535 bytes",
       [](FileDefObj& d) {
         // The fields add up to 70000 bytes. The segment is cut to 8 so that the key stays within
         // its limit and only the record length is at fault.
         addField(d, "A", FT_ALPHA, 40000);
         addField(d, "B", FT_ALPHA, 30000);
         d.addNewIndex(0, "X");
         d.addNewIndexSegment("A", 8, 0);
       }},
      {"negative length",
       [](FileDefObj& d) {
         // No index is added, so a negative length is refused even where no key or header is laid
         // out.
         addField(d, "A", FT_ALPHA, -3);
       }},
  };
  for (const Case& c : cases) {
    FileDefObj def;
    c.build(def);
    // The report count runs on through the loop, so each case compares with its own starting value
    // and must add exactly one.
    const int before = corruptReports();
    allowReports(1);
    EXPECT_FALSE(def.setOffsetsIFIL()) << c.what;
    EXPECT_EQ(corruptReports(), before + 1) << c.what;
    // A refused definition leaves no engine description, not even the sequence index.
    EXPECT_EQ(def.ifil().dnumidx, 0) << c.what;
  }
}

}  // namespace
}  // namespace vr
