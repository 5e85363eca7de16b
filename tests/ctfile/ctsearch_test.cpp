// Searches and steps that pass over records the file class rejects, the
// buffer-growing read of a long record, and the data-only numbered open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctfile_fixture.h"

namespace vr::test {
namespace {

// Rejects the records of one client.
class PickyFile : public TestFile {
 public:
  using TestFile::TestFile;
  int isValidRecord() override { return text("Client_ID") == rejected ? 0 : 1; }
  std::string rejected;
};

void fill(TestFile& f) {
  for (const char* c : {"BAKER", "ADAMS", "EVANS", "CLARK", "DAVIS"}) ASSERT_EQ(f.add(c, 1, 1), 1) << c;
}

TEST_F(CtFileTest, RejectedRecordsArePassedOver) {
  FeeDef def;
  PickyFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  fill(f);
  f.rejected = "CLARK";
  EXPECT_EQ(f.findClient("CLARK"), 0);
  EXPECT_FALSE(f.hasCurrentRecord());
  EXPECT_EQ(f.skippedInvalid, 1);
  ASSERT_EQ(f.findClient("C", SRCH_GE), 1);
  EXPECT_EQ(f.text("Client_ID"), "DAVIS");
  ASSERT_EQ(f.findClient("D", SRCH_LT), 1);
  EXPECT_EQ(f.text("Client_ID"), "BAKER");

  // Passing over the last record and reaching the end: the start stays.
  f.rejected = "EVANS";
  ASSERT_EQ(f.findClient("DAVIS"), 1);
  EXPECT_EQ(f.stepRecord(CT_NEXT), 0);
  ASSERT_TRUE(f.hasCurrentRecord());
  EXPECT_EQ(f.text("Client_ID"), "DAVIS");
  f.setAlwaysValid(1);
  ASSERT_EQ(f.stepRecord(CT_NEXT), 1);
  EXPECT_EQ(f.text("Client_ID"), "EVANS");
  EXPECT_TRUE(ui_.reports.empty());
}

// A unique index over the first four bytes of a ten-byte client field, and
// one over the first bytes of a memo: a key of the index's width finds the
// record whose field begins with it.
class NarrowKeyDef : public TestLayout {
 public:
  void addFieldsIndexes() override {
    add("Client_ID", FT_ALPHA, 10);
    add("Amount", FT_MONEY, 0);
    add("Tkpr_No", FT_SHORT, 0);
    add("Notes", FT_MEMO, 4000);
    add("Extra", FT_MEMO, 4000);
    addNewIndex(0, "Prefix");
    addNewIndexSegment("Client_ID", 4, 0);
    addNewIndex(1, "Note");
    addNewIndexSegment("Notes", 0, 0);
  }
};

TEST_F(CtFileTest, KeyOverTheFirstBytesOfAFieldFindsItsRecord) {
  NarrowKeyDef def;
  TestFile f(&def, path("narrow"));
  ASSERT_TRUE(f.opened);
  const std::string note(40, 'q');
  ASSERT_EQ(f.add("ABCD1", 1, 1, (note + "1").c_str()), 1);
  ASSERT_EQ(f.add("ABCE2", 2, 2, "short"), 1);
  struct Case {
    const char* key;
    int mode;
    int found;
    const char* client;
  } cases[] = {
      {"ABCD", SRCH_EQ, 1, "ABCD1"},  {"abce", SRCH_EQ, 1, "ABCE2"}, {"ABCD9", SRCH_EQ, 1, "ABCD1"},
      {"ABCD", SRCH_GT, 1, "ABCE2"},  {"ABCE", SRCH_LT, 1, "ABCD1"}, {"ABC", SRCH_EQ, 0, ""},
      {"ABC", SRCH_GE, 1, "ABCD1"},   {"ABCF", SRCH_EQ, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.findClient(c.key, c.mode), c.found) << c.key << " mode " << c.mode;
    if (c.found == 1) EXPECT_EQ(f.text("Client_ID"), c.client) << c.key << " mode " << c.mode;
  }
  // The memo's first 32 characters make its key.
  f.setIndex(2);
  f.key().reset();
  f.key() + note.c_str();
  ASSERT_EQ(f.searchRecord(SRCH_EQ), 1);
  EXPECT_EQ(f.text("Client_ID"), "ABCD1");
  // A second record of the same four bytes is refused.
  EXPECT_EQ(f.add("ABCD3", 3, 3), 0);
  EXPECT_EQ(f.recordCount(), 2);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, LongRecordGrowsTheBufferOfTheReader) {
  FeeDef def;
  TestFile writer(&def, path("vlfee"));
  ASSERT_TRUE(writer.opened);
  const std::string big(20000, 'm');
  ASSERT_EQ(writer.add("LONG", 1, 1, big.c_str(), "tail"), 1);
  TestFile reader(&def, path("vlfee"));
  ASSERT_TRUE(reader.opened);
  EXPECT_LT(reader.rec().getAllocLen(), 20000);
  ASSERT_EQ(reader.findClient("LONG"), 1);
  EXPECT_EQ(reader.text("Notes"), big);
  EXPECT_EQ(reader.text("Extra"), "tail");
  EXPECT_EQ(reader.rec().getDataLen(), def.getRecLen() + 20001 + 5);
  reader.setIndex(-1);
  ASSERT_EQ(reader.stepRecord(CT_LAST), 1);
  EXPECT_EQ(reader.text("Notes"), big);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, DataOnlyOpenNumbersRecordsItselfAndRebuildIndexesThem) {
  FeeDef def;
  {
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    fill(f);
  }
  {
    TestFile f(&def, path("vlfee"), CTF_DATA_ONLY_NUMBERED);
    ASSERT_TRUE(f.opened);
    EXPECT_EQ(f.lastSerial, 5);
    EXPECT_EQ(f.getIndex(), -1);
    ASSERT_EQ(f.add("FOX", 1, 1), 1);
    EXPECT_EQ(f.rec().seqNo(), 6);
    std::vector<std::string> all;
    for (int ok = f.stepRecord(CT_FIRST); ok; ok = f.stepRecord(CT_NEXT)) all.push_back(f.text("Client_ID"));
    EXPECT_EQ(all.size(), 6u);
  }
  {
    TestFile only(&def, path("vlfee"), CTF_DEF_ONLY);
    ASSERT_TRUE(only.opened);
    ASSERT_EQ(only.rebuild(0), 1);
  }
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  ASSERT_EQ(f.findClient("FOX"), 1);
  EXPECT_EQ(f.getCurrSeqNo(), 6);
  EXPECT_EQ(f.recordCount(), 6);
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// One record as a walk met it: position, client, the fixed part's bytes and
// the memo texts; and where the walk left the file.
struct Met {
  int64_t pos;
  std::string client, bytes;
  bool operator==(const Met&) const = default;
};
struct Walk {
  std::vector<Met> met;
  bool current = false;
  std::string currentClient;
};

Walk walkFile(TestFile& f, bool inRuns, bool memos) {
  Walk w;
  f.setIndex(-1);
  f.clearRecord();
  while ((inRuns ? f.stepPhysical(CT_NEXT) : f.stepRecord(CT_NEXT)) == 1) {
    CtRecObj& r = f.rec();
    std::string bytes(reinterpret_cast<const char*>(r.buffer()), static_cast<size_t>(r.recordLength()));
    if (memos) bytes += "|" + f.text("Notes") + "|" + f.text("Extra") + "|" + std::to_string(r.getDataLen());
    w.met.push_back({f.currentPosition(), f.text("Client_ID"), bytes});
  }
  w.current = f.hasCurrentRecord();
  if (w.current) w.currentClient = f.text("Client_ID");
  return w;
}

// Index of the first record two walks disagree on (the size when none).
size_t firstDifference(const Walk& a, const Walk& b) {
  size_t i = 0;
  while (i < a.met.size() && i < b.met.size() && a.met[i] == b.met[i]) ++i;
  return i;
}

void expectSameWalks(TestFile& f, bool memos) {
  const Walk steps = walkFile(f, false, memos);
  const Walk runs = walkFile(f, true, memos);
  EXPECT_EQ(runs.met.size(), steps.met.size());
  const size_t at = firstDifference(steps, runs);
  EXPECT_EQ(at, std::max(steps.met.size(), runs.met.size())) << "first difference at record " << at;
  EXPECT_EQ(runs.current, steps.current);
  EXPECT_EQ(runs.currentClient, steps.currentClient);
}

// The walk in runs gives what the engine's physical steps give, record for
// record: records of every length (some longer than a run), holes of
// deleted records and records put into some of them, records a file class
// rejects (also the last one), the fixed part alone, and the records of an
// open transaction.
TEST_F(CtFileTest, WalkInRunsGivesWhatPhysicalStepsGive) {
  FeeDef def;
  PickyFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  uint32_t seed = 7;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  int added = 0;
  auto add = [&](int i, size_t len) {
    std::string notes(len, static_cast<char>('a' + i % 26));
    if (i % 7 == 0) notes += "  ";
    ASSERT_EQ(f.add(("C" + std::to_string(i)).c_str(), i, static_cast<int16_t>(i % 40), notes.c_str(),
                    i % 3 == 0 ? "" : "extra"),
              1);
    ++added;
  };
  for (int i = 0; i < 400; ++i) add(i, i % 97 == 5 ? 300000 + static_cast<size_t>(i) : next() % 3000);
  for (int i = 0; i < 400; i += 5) {
    ASSERT_EQ(f.findClient(("C" + std::to_string(i)).c_str()), 1);
    ASSERT_EQ(f.deleteRecord(), 1);
    --added;
  }
  for (int i = 400; i < 480; ++i) add(i, next() % 400);
  ASSERT_EQ(f.recordCount(), added);

  expectSameWalks(f, true);
  EXPECT_EQ(walkFile(f, true, true).met.size(), static_cast<size_t>(added));
  f.setVarLenReads(0);
  expectSameWalks(f, false);
  f.setVarLenReads(1);

  // Rejected records passed over; the last one rejected: the walk ends on
  // the record before it.
  const Walk all = walkFile(f, false, true);
  ASSERT_GE(all.met.size(), 2u);
  f.rejected = all.met.back().client;
  expectSameWalks(f, true);
  f.rejected = all.met[all.met.size() / 2].client;
  expectSameWalks(f, true);
  f.rejected.clear();

  {
    CtTransProc t;
    for (int i = 480; i < 490; ++i) add(i, 100 + static_cast<size_t>(i));
    ASSERT_EQ(f.findClient("C401"), 1);
    ASSERT_EQ(f.deleteRecord(), 1);
    expectSameWalks(f, true);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// A fixed-length file (no memo fields).
class FixedDef : public TestLayout {
 public:
  void addFieldsIndexes() override {
    add("Client_ID", FT_ALPHA, 13);
    add("Amount", FT_MONEY, 0);
    addNewIndex(0, "Client");
    addNewIndexSegment("Client_ID", 0, 0);
  }
};

TEST_F(CtFileTest, WalkInRunsOfAFixedLengthFile) {
  FixedDef def;
  def.staticFileInit();
  TestFile f(&def, path("fixed"));
  ASSERT_TRUE(f.opened);
  for (int i = 0; i < 5000; ++i) {
    f.rec().initializeRecord();
    f.rec().fldRef("Client_ID").setFromStr(("F" + std::to_string(i)).c_str());
    f.rec().fldRef("Amount").setFromStr(std::to_string(i).c_str());
    ASSERT_EQ(f.addRecordPF(), 1);
  }
  for (int i = 0; i < 5000; i += 3) {
    ASSERT_EQ(f.findClient(("F" + std::to_string(i)).c_str()), 1);
    ASSERT_EQ(f.deleteRecord(), 1);
  }
  expectSameWalks(f, false);
  EXPECT_EQ(walkFile(f, true, false).met.size(), static_cast<size_t>(f.recordCount()));
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
