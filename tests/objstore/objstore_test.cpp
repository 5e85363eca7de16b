// The object store through the real engine.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "ctfile/ctfile_fixture.h"
#include "data/vrobjstore.h"
#include "platform/vrpath.h"

namespace vr::test {
namespace {

// Checks how object ids lead to numbered data files and how a store keeps its configuration in an
// index file. The top byte of an id picks the data file and the lower 24 bits the record in it,
// with position 0 meaning the file alone. Tests first build data files through a short-lived
// store, then open them through another, since a file held by one store cannot be opened by a
// second. Sizes and the last error are read back from the index through the config helper.
class ObjStoreTest : public CtFileTest {
 protected:
  // Makes data file n of the store "VLArc" with count records.
  void makeDataFile(int n, int count) {
    // The store is local, so its data file is released on return and a later store can open it.
    ObjectStore store("VLArc", 1);
    // Shifting n into the top byte gives an id with position 0, which makes or opens the file
    // without reading a record.
    StoreDataFileObj* f = store.datafile(static_cast<uint32_t>(n) << 24, true);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < count; ++i) {
      f->record()->initializeRecord();
      f->record()->fldRef("AOP_Name").setFromStr("CASES");
      f->record()->fldRef("ItemID").setFromStr(std::to_string(100 + i).c_str());
      ASSERT_EQ(f->addRecordPF(), 1);
    }
  }
  // Configuration entries use first byte 255, empty texts and the number in the last key field.
  // The result of getIndex is ignored, so a missing entry reads as 0.
  static int32_t config(IndexFileObj* index, int32_t number) {
    KeyObj key(255, "", "", 0, "", number);
    int32_t v = 0;
    index->getIndex(key.buf(), &v);
    return v;
  }
};

TEST_F(ObjStoreTest, KeyLayoutCutsTextsAndStoresNumbersBigEndian) {
  // The texts are cut to 8 and 20 bytes, so they fill bytes 1 to 8 and 21 to 40. The numbers start
  // at bytes 17 and 41, high byte first: -2 becomes FF FF FF FE.
  KeyObj key(7, "ABCDEFGHIJ", "file", 0x01020304, "a-field-name-longer-than-twenty", -2);
  EXPECT_EQ(key.text1, "ABCDEFGH");
  EXPECT_EQ(key.text3, "a-field-name-longer-");
  const uint8_t* b = key.buf();
  std::array<uint8_t, 45> expect{};
  expect[0] = 7;
  std::memcpy(&expect[1], "ABCDEFGH", 8);
  std::memcpy(&expect[9], "file", 4);
  expect[17] = 1; expect[18] = 2; expect[19] = 3; expect[20] = 4;
  std::memcpy(&expect[21], "a-field-name-longer-", 20);
  expect[41] = 0xFF; expect[42] = 0xFF; expect[43] = 0xFF; expect[44] = 0xFE;
  EXPECT_EQ(std::memcmp(b, expect.data(), 45), 0);
  EXPECT_EQ(std::memcmp(key.lastKey(), expect.data(), 45), 0);
}

TEST_F(ObjStoreTest, NamesAndObjectIds) {
  ObjectStore store("VLArc", 1);
  EXPECT_EQ(store.indexBaseName(), "VLArc0");
  EXPECT_EQ(store.fmtDataFilename(7), "VLArc7");
  std::string name;
  int32_t pos = 0;
  // 0xFF000123 splits into file 255 and position 0x123.
  store.transformIndex(0xFF000123u, &name, &pos);
  EXPECT_EQ(name, "VLArc255");
  EXPECT_EQ(pos, 0x123);
  EXPECT_EQ(ObjectStore::kFileNoBound, 256);
  // No object: file number 0, and -2; nothing is made for them.
  for (uint32_t id : {0u, 5u, 0x00FFFFFFu, 0xFFFFFFFEu}) {
    EXPECT_EQ(store.datafile(id, true), nullptr) << id;
  }
  EXPECT_FALSE(pathExists("VLArc0.dat"));
  EXPECT_FALSE(pathExists("VLArc255.dat"));
  // A missing data file is not made unless asked.
  EXPECT_EQ(store.datafile(0x02000001u, false), nullptr);
  EXPECT_FALSE(pathExists("VLArc2.dat"));
  EXPECT_EQ(store.openDataFileCount(), 0u);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(ObjStoreTest, OpensTheDataFileOfAnObjectAndReadsItsRecord) {
  makeDataFile(1, 6);
  ObjectStore store("VLArc", 1);
  StoreDataFileObj* f = store.datafile(0x01000005u, false);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->hasCurrentRecord());
  EXPECT_EQ(f->record()->seqNo(), 5);
  // Item ids start at 100 for record 1, so record 5 holds 104.
  EXPECT_EQ(std::string(f->record()->fldRef("ItemID").cvtToStr()), "104");
  EXPECT_EQ(f->definition()->getFldLen("Field_Name"), 21);
  // Position 0: the same open file, no record read.
  StoreDataFileObj* again = store.datafile(0x01000000u, false);
  EXPECT_EQ(again, f);
  // Repeated calls for one file number share a single open object, so a later call also moves the
  // current record seen through earlier pointers.
  EXPECT_EQ(store.openDataFileCount(), 1u);
  // An id whose record does not exist: the file, without a current record.
  StoreDataFileObj* missing = store.datafile(0x01000063u, false);
  // 0x63 is position 99, past the six records made above.
  EXPECT_EQ(missing, f);
  EXPECT_FALSE(missing->hasCurrentRecord());
  store.closeFiles(true, false);
  EXPECT_EQ(store.openDataFileCount(), 0u);
  EXPECT_FALSE(store.hasIndexFile());
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(ObjStoreTest, OptionOneDataFileKeepsOnlyOneOpen) {
  makeDataFile(1, 1);
  makeDataFile(2, 1);
  {
    ObjectStore store("VLArc", ObjectStore::OPT_ONE_DATA_FILE);
    ASSERT_NE(store.datafile(0x01000001u, false), nullptr);
    ASSERT_NE(store.datafile(0x02000001u, false), nullptr);
    // Opening file 2 has closed file 1, so a pointer to the earlier file must not be used after
    // such a call.
    EXPECT_EQ(store.openDataFileCount(), 1u);
  }
  ObjectStore plain("VLArc", 1);
  ASSERT_NE(plain.datafile(0x01000001u, false), nullptr);
  ASSERT_NE(plain.datafile(0x02000001u, false), nullptr);
  EXPECT_EQ(plain.openDataFileCount(), 2u);
}

TEST_F(ObjStoreTest, DataFileThatCannotBeOpenedGivesNoneAndRecordsTheError) {
  makeDataFile(4, 1);
  ASSERT_TRUE(pathExists("VLArc4.dat"));
  ObjectStore holder("VLArc", 1);
  ASSERT_NE(holder.datafile(0x04000001u, false), nullptr);
  // A second store of the same process cannot open the file the first holds.
  ObjectStore store("VLArc", 1);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(store.datafile(0x04000001u, false), nullptr);
  EXPECT_EQ(reportsOf(1310), 1);
  EXPECT_EQ(store.openDataFileCount(), 0u);
  EXPECT_EQ(store.lastError(), -8);
  // The failure is kept both in the store and in the index, under number 1001.
  EXPECT_EQ(config(store.indexfile(), 1001), -8);
  // Once the file is free again the next call opens it.
  holder.closeFiles(true, false);
  // The failed attempt is not remembered against the file, and the report count stays at one.
  EXPECT_NE(store.datafile(0x04000001u, false), nullptr);
  EXPECT_EQ(ui_.reports.size(), 1u);
}

TEST_F(ObjStoreTest, UpdateFileSizesWritesOneRecordPerExistingFile) {
  makeDataFile(1, 2);
  makeDataFile(3, 1);
  ObjectStore store("VLArc", 1);
  store.updateFileSizes();
  ASSERT_TRUE(pathExists("VLArc0.idx"));
  IndexFileObj* index = store.indexfile();
  ASSERT_TRUE(index->isOpen());
  StoreDataFileObj* one = store.datafile(0x01000000u, false);
  StoreDataFileObj* three = store.datafile(0x03000000u, false);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(config(index, 1), static_cast<int32_t>(one->fileSize(0)));
  EXPECT_GT(config(index, 1), 0);
  EXPECT_EQ(config(index, 3), static_cast<int32_t>(three->fileSize(0)));
  // Files 2 and 4 do not exist and get no entry; the count of two entries below confirms that
  // these zeros are misses.
  EXPECT_EQ(config(index, 2), 0);
  EXPECT_EQ(config(index, 4), 0);
  // The configuration records are the file's only entries.
  std::array<uint8_t, 45> k{};
  int32_t v = 0;
  int entries = 0;
  // k serves as both result and position: getStartIndex fills it and each getNextIndex moves on
  // from it.
  for (bool more = index->getStartIndex(k.data(), &v); more; more = index->getNextIndex(k.data(), &v)) ++entries;
  EXPECT_EQ(entries, 2);

  // A value of 0 is stored as -1; the last error goes to record 1001.
  EXPECT_TRUE(store.setConfig(9, 0));
  EXPECT_EQ(config(index, 9), -1);
  store.setLastError(-1);
  EXPECT_EQ(store.lastError(), -1);
  // An error of -1 is kept in the store but not written to the index, whereas -8 reaches both.
  EXPECT_EQ(config(index, 1001), 0);
  store.setLastError(-8);
  EXPECT_EQ(store.lastError(), -8);
  EXPECT_EQ(config(index, 1001), -8);
  EXPECT_TRUE(ui_.reports.empty());

  // Entries survive the store.
  const int32_t size3 = config(index, 3);
  store.closeFiles(true, false);
  ObjectStore later("VLArc", 1);
  EXPECT_EQ(config(later.indexfile(), 3), size3);
  EXPECT_EQ(config(later.indexfile(), 1001), -8);
}

TEST_F(ObjStoreTest, CompressionFilesAreNoticed) {
  EXPECT_TRUE(ObjectStore::noCompressFilesTest());
  EXPECT_TRUE(ObjectStore("VLArc", 1).noCompress());
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next check.
  std::ofstream("TmpArc1.dat") << "x";
  EXPECT_FALSE(ObjectStore::noCompressFilesTest());
  EXPECT_FALSE(ObjectStore("VLArc", 1).noCompress());
}

}  // namespace
}  // namespace vr::test
