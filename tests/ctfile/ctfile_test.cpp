// The c-tree file object through the real single-user engine: creation,
// adds, searches in every mode, steps, sets, rewrites, deletes, counts,
// transactions, opening through the stored definition and rebuilding.
#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "ctfile_fixture.h"
#include "core/vrdbhooks.h"
#include "platform/vrpath.h"

namespace vr::test {
namespace {

// Five records: client, amount, timekeeper.
void fill(TestFile& f) {
  ASSERT_EQ(f.add("BAKER", 10, 2, "note b"), 1);
  ASSERT_EQ(f.add("ADAMS", 20, 1, "note a", "extra a"), 1);
  ASSERT_EQ(f.add("EVANS", 30, 2), 1);
  ASSERT_EQ(f.add("CLARK", 40, 3, "note c"), 1);
  ASSERT_EQ(f.add("DAVIS", 50, 2), 1);
}

std::vector<std::string> walk(TestFile& f, int first, int next) {
  std::vector<std::string> out;
  for (int ok = f.stepRecord(first); ok; ok = f.stepRecord(next)) out.push_back(f.text("Client_ID"));
  return out;
}

// The fee file of the five records, made through the engine and closed.
void makeFeeFile(FeeDef& def, const std::string& name) {
  TestFile f(&def, name);
  ASSERT_TRUE(f.opened);
  fill(f);
}

// The file of that name in folder, whatever the case on disk; empty when
// there is none.
std::filesystem::path fileOnDisk(const std::filesystem::path& folder, const char* name) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (strcasecmp(e.path().filename().c_str(), name) == 0) return e.path();
  return {};
}

// The engine opens a pair by its path: in the shared data folder a pair
// whose data file has a second name (another user's hard link) or whose
// folder is a link is refused before the engine sees it, and the other
// user's files stay as they were.
TEST_F(CtFileTest, APairReachedThroughALinkIsNeverOpened) {
  namespace fs = std::filesystem;
  FeeDef def;
  ASSERT_NO_FATAL_FAILURE(makeFeeFile(def, path("vlfee")));
  const fs::path dat = fileOnDisk(data_.path(), "vlfee.dat");
  const fs::path idx = fileOnDisk(data_.path(), "vlfee.idx");
  ASSERT_FALSE(dat.empty());
  ASSERT_FALSE(idx.empty());
  TempDir outside;
  fs::create_directories(outside.path() / "folder");
  fs::copy_file(dat, outside.path() / "folder" / dat.filename());
  fs::copy_file(idx, outside.path() / "folder" / idx.filename());
  fs::create_hard_link(dat, outside.path() / "second.dat");
  fs::create_directory_symlink(outside.path() / "folder", data_.path() / "linked");
  const auto bytes = [&] {
    std::string all;
    for (const fs::path& f : {fs::path("second.dat"), "folder" / dat.filename(), "folder" / idx.filename()}) {
      std::ifstream in(outside.path() / f, std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) + "|";
    }
    return all;
  };
  const std::string before = bytes();
  for (const char* name : {"vlfee", "linked/vlfee", "LINKED/VLFEE"}) {
    SCOPED_TRACE(name);
    TestFile g(&def, path(name), CTF_QUIET);
    EXPECT_FALSE(g.opened);
    EXPECT_NE(g.ctErr, 0);
    EXPECT_EQ(openCtreeFileCount(), 0);
  }
  EXPECT_EQ(bytes(), before);
  // Back to one name: the pair opens again.
  fs::remove(outside.path() / "second.dat");
  TestFile h(&def, path("vlfee"));
  EXPECT_TRUE(h.opened);
}

// The work file a killed run's copy of its own left beside a pair's data
// file: removed as the conversion opens the pair (unshareOnOpen set),
// though the file has one name by now (the snapshot removed meanwhile), and
// the conversion told so; left as it is by other opens.
TEST_F(CtFileTest, ALeftCopyBesideAPairIsRemovedWhenTheConversionOpensIt) {
  namespace fs = std::filesystem;
  FeeDef def;
  ASSERT_NO_FATAL_FAILURE(makeFeeFile(def, path("vlfee")));
  const fs::path dat = fileOnDisk(data_.path(), "vlfee.dat");
  ASSERT_FALSE(dat.empty());
  const fs::path left = dat.string() + ".vrtmp";
  std::ofstream(left, std::ios::binary) << "half a copy";
  {
    TestFile g(&def, path("vlfee"));
    EXPECT_TRUE(g.opened);
  }
  EXPECT_TRUE(fs::exists(left));
  std::vector<std::string> told;
  unshareOnOpen() = [&told](const std::string& name, UnshareEvent event, int error) {
    told.push_back(name + " " + std::to_string(static_cast<int>(event)) + " " + std::to_string(error));
  };
  {
    TestFile g(&def, path("vlfee"));
    EXPECT_TRUE(g.opened);
    EXPECT_EQ(g.recordCount(), 5);
  }
  unshareOnOpen() = nullptr;
  EXPECT_FALSE(fs::exists(left));
  const std::string removed = std::to_string(static_cast<int>(UnshareEvent::kLeftCopyRemoved));
  EXPECT_EQ(told, std::vector<std::string>{toProgramPath(dat.string()) + " " + removed + " 0"});
}

TEST_F(CtFileTest, CreatedFileIsSearchedAndSteppedEveryWay) {
  FeeDef def;
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.dataFileExisted, 0);
  EXPECT_TRUE(std::filesystem::exists(path("vlfee.dat")) || std::filesystem::exists(path("vlfee.DAT")));
  fill(f);
  EXPECT_EQ(f.recordCount(), 5);
  EXPECT_EQ(openCtreeFileCount(), 1);

  // Searches on the client index (keys are compared in upper case).
  struct Case {
    const char* key;
    int mode;
    int found;
    const char* client;
  } cases[] = {
      {"clark", SRCH_EQ, 1, "CLARK"}, {"CLARX", SRCH_EQ, 0, ""},     {"C", SRCH_GE, 1, "CLARK"},
      {"CLARK", SRCH_GT, 1, "DAVIS"}, {"CLARK", SRCH_LT, 1, "BAKER"}, {"CZ", SRCH_LE, 1, "CLARK"},
      {"A", SRCH_LT, 0, ""},          {"F", SRCH_GE, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.findClient(c.key, c.mode), c.found) << c.key << " mode " << c.mode;
    if (c.found) {
      EXPECT_EQ(f.text("Client_ID"), c.client) << c.key << " mode " << c.mode;
    }
    EXPECT_EQ(f.hasCurrentRecord(), c.found == 1);
  }

  // The memo texts come back with the record.
  ASSERT_EQ(f.findClient("ADAMS"), 1);
  EXPECT_EQ(f.text("Notes"), "note a");
  EXPECT_EQ(f.text("Extra"), "extra a");
  EXPECT_STREQ(f.rec().updUser(), "VRCONV15");
  const int32_t adamsSeq = f.getCurrSeqNo();
  EXPECT_EQ(adamsSeq, 2);

  // Index order, both ways; physical order; next without a record is first.
  f.setIndex(1);
  EXPECT_EQ(walk(f, CT_FIRST, CT_NEXT), (std::vector<std::string>{"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS"}));
  EXPECT_EQ(walk(f, CT_LAST, CT_PREV), (std::vector<std::string>{"EVANS", "DAVIS", "CLARK", "BAKER", "ADAMS"}));
  f.setIndex(-1);
  EXPECT_EQ(walk(f, CT_FIRST, CT_NEXT), (std::vector<std::string>{"BAKER", "ADAMS", "EVANS", "CLARK", "DAVIS"}));
  EXPECT_EQ(walk(f, CT_LAST, CT_PREV), (std::vector<std::string>{"DAVIS", "CLARK", "EVANS", "ADAMS", "BAKER"}));
  f.clearRecord();
  ASSERT_EQ(f.stepRecord(CT_NEXT), 1);
  EXPECT_EQ(f.text("Client_ID"), "BAKER");

  // A set: the records of timekeeper 2 in entry order.
  f.setIndex(2);
  f.changeSet(3);
  f.key().reset();
  f.key() + static_cast<int16_t>(2);
  std::vector<std::string> set;
  for (int ok = f.stepSet(CT_FIRST); ok; ok = f.stepSet(CT_NEXT)) set.push_back(f.text("Client_ID"));
  EXPECT_EQ(set, (std::vector<std::string>{"BAKER", "EVANS", "DAVIS"}));
  ASSERT_EQ(f.stepSet(CT_LAST), 1);
  EXPECT_EQ(f.text("Client_ID"), "DAVIS");

  // Sequence-number reads, rewrite and delete.
  ASSERT_EQ(f.readSeqNo(adamsSeq), 1);
  EXPECT_EQ(f.text("Client_ID"), "ADAMS");
  f.rec().fldRef("Amount").setFromStr("99");
  ASSERT_EQ(f.updateRecord(), 1);
  ASSERT_EQ(f.findClient("ADAMS"), 1);
  EXPECT_EQ(f.rec().fldRef("Amount").cvtToDouble(), 99.0);
  EXPECT_EQ(f.text("Extra"), "extra a");
  ASSERT_EQ(f.deleteRecord(), 1);
  EXPECT_EQ(f.recordCount(), 4);
  EXPECT_EQ(f.findClient("ADAMS"), 0);
  EXPECT_EQ(f.readSeqNo(adamsSeq), 0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, DuplicateKeyAddIsRefusedAndChangesNothing) {
  FeeDef def;
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  fill(f);
  EXPECT_EQ(f.add("clark", 1, 9, "dup"), 0);
  EXPECT_EQ(f.recordCount(), 5);
  ASSERT_EQ(f.findClient("CLARK"), 1);
  EXPECT_EQ(f.text("Notes"), "note c");
  EXPECT_EQ(f.rec().fldRef("Amount").cvtToDouble(), 40.0);
  // The next add takes the next sequence number: none was used up.
  ASSERT_EQ(f.add("FOX", 1, 1), 1);
  EXPECT_EQ(f.getCurrSeqNo(), 6);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, FatalReportAbortsTheOpenTransaction) {
  GTEST_FLAG_SET(death_test_style, "fast");
  FeeDef def;
  {
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    fill(f);
  }
  // The report makes the data safe first (the transaction is aborted) and
  // then ends the program.
  auto failInsideTransaction = [&]() {
    TestFile f(&def, path("vlfee"));
    CtTransProc outer;
    CtTransProc inner;
    if (transactionDepth() != 2 || !isTransOpen()) ::_exit(3);
    if (f.add("GREEN", 1, 1, "lost") != 1) ::_exit(4);
    if (f.findClient("BAKER") != 1 || f.deleteRecord() != 1) ::_exit(5);
    ui_.answerReport(IDIGNORE);
    setErrorSourceFile("VRCTFILE");
    errorHandlerBase(1360, 1, "test failure", true);
    ::_exit(6);
  };
  EXPECT_EXIT(failInsideTransaction(), ::testing::ExitedWithCode(1), "");

  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.recordCount(), 5);
  EXPECT_EQ(f.findClient("GREEN"), 0);
  EXPECT_EQ(f.findClient("BAKER"), 1);
  EXPECT_EQ(f.text("Notes"), "note b");

  // A committed transaction keeps its changes; only the outer scope ends it.
  {
    CtTransProc outer;
    {
      CtTransProc inner;
      ASSERT_EQ(f.add("GREEN", 1, 1), 1);
      EXPECT_EQ(f.add("green", 2, 2), 0);  // rolled back to its save point only
    }
    EXPECT_TRUE(isTransOpen());
    // What the user interface sees of it: a local transaction, no server's.
    ASSERT_NE(dbHooks().serverTransactionOpen, nullptr);
    EXPECT_TRUE(dbLocalTransactionOpen());
    EXPECT_FALSE(dbServerTransactionOpen());
  }
  EXPECT_FALSE(isTransOpen());
  EXPECT_FALSE(dbLocalTransactionOpen());
  EXPECT_EQ(f.recordCount(), 6);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, RewriteOfARecordReadWithoutItsMemosKeepsThem) {
  FeeDef def;
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  fill(f);
  f.setVarLenReads(0);
  ASSERT_EQ(f.findClient("ADAMS"), 1);
  EXPECT_FALSE(f.rec().varPartLoaded());
  f.rec().fldRef("Notes").setFromStr("changed");
  ASSERT_EQ(f.updateRecord(), 1);
  f.setVarLenReads(1);
  ASSERT_EQ(f.findClient("ADAMS"), 1);
  EXPECT_EQ(f.text("Notes"), "changed");
  EXPECT_EQ(f.text("Extra"), "extra a");

  // Nothing set at all: the stored texts stay as they were.
  f.setVarLenReads(0);
  ASSERT_EQ(f.findClient("BAKER"), 1);
  f.rec().fldRef("Amount").setFromStr("11");
  ASSERT_EQ(f.updateRecord(), 1);
  f.setVarLenReads(1);
  ASSERT_EQ(f.findClient("BAKER"), 1);
  EXPECT_EQ(f.text("Notes"), "note b");
  EXPECT_EQ(f.rec().fldRef("Amount").cvtToDouble(), 11.0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, FileOpensThroughItsStoredDefinitionAlone) {
  {
    FeeDef def;
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    fill(f);
  }
  EXPECT_EQ(openCtreeFileCount(), 0);
  FileDefObj stored;  // knows no layout of its own
  TestFile f(&stored, path("vlfee"));
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.dataFileExisted, 1);
  EXPECT_EQ(stored.getFldCount(), 5);
  EXPECT_EQ(stored.getIndexCount(), 2);
  EXPECT_TRUE(stored.hdrFlag(HDR_EXTENDED));
  EXPECT_EQ(f.recordCount(), 5);
  ASSERT_EQ(f.findClient("EVANS"), 1);
  EXPECT_EQ(f.rec().fldRef("Amount").cvtToDouble(), 30.0);

  // A second object of the same definition gets its own position.
  TestFile g(&stored, path("vlfee"));
  ASSERT_TRUE(g.opened);
  EXPECT_EQ(openCtreeFileCount(), 2);
  ASSERT_EQ(g.findClient("ADAMS"), 1);
  ASSERT_EQ(f.stepRecord(CT_NEXT), 0);  // EVANS is the last by client
  EXPECT_EQ(g.text("Client_ID"), "ADAMS");
  ASSERT_EQ(g.stepRecord(CT_NEXT), 1);
  EXPECT_EQ(g.text("Client_ID"), "BAKER");

  // An exclusive open of a definition already open is refused.
  ui_.answerReport(IDIGNORE);
  TestFile h(&stored, path("vlfee"), CTF_EXCLUSIVE);
  EXPECT_FALSE(h.opened);
  EXPECT_EQ(reportsOf(1310), 1);
}

TEST_F(CtFileTest, QuietOpenOfAMissingDefinitionOnlyFileFails) {
  FileDefObj stored;
  TestFile f(&stored, path("nothere"), CTF_DEF_ONLY | CTF_QUIET);
  EXPECT_FALSE(f.opened);
  EXPECT_EQ(f.dataFileExisted, 0);
  EXPECT_FALSE(std::filesystem::exists(path("nothere.dat")));
  EXPECT_TRUE(ui_.reports.empty());
}

std::vector<std::string>* rebuildMessages = nullptr;
int32_t onRebuild(uint32_t, char event, const char* message) {
  if (event == 'm' && rebuildMessages != nullptr) rebuildMessages->push_back(message);
  return 0;
}

TEST_F(CtFileTest, RebuildReportsItsPhasesThroughTheCallback) {
  FeeDef def;
  {
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    fill(f);
    // Its own creation: nothing to rebuild (the engine would refuse the
    // open file with a report).
    EXPECT_EQ(f.dataFileExisted, 0);
    EXPECT_EQ(f.rebuild(0), 1);
  }
  // The engine's indexes: the sequence-number index and the two declared.
  std::vector<std::string> messages;
  rebuildMessages = &messages;
  CtArgs a{};
  a.p[0] = reinterpret_cast<void*>(&onRebuild);
  a.i[0] = 1;
  ASSERT_EQ(ctGate(engine::FN_REBUILD_CALLBACK, &a), 0);
  {
    TestFile only(&def, path("vlfee"), CTF_DEF_ONLY);
    ASSERT_TRUE(only.opened);
    EXPECT_EQ(only.rebuild(0), 1);
  }
  rebuildMessages = nullptr;
  EXPECT_EQ(messages, (std::vector<std::string>{"Rebuilding data file...", "Checking space from deleted records.",
                                                "Building index #1", "Writing index", "Building index #2",
                                                "Writing index", "Building index #3", "Writing index"}));
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.recordCount(), 5);
  ASSERT_EQ(f.findClient("DAVIS"), 1);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, FileServicesCountSizeResourcesAndModes) {
  FeeDef def;
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  fill(f);
  // Counts between two keys of the client index, both ends included.
  f.setIndex(1);
  uint8_t low[kCtKeyBuf] = {}, high[kCtKeyBuf] = {};
  std::strcpy(reinterpret_cast<char*>(low), "B");
  std::strcpy(reinterpret_cast<char*>(high), "DAVIS");
  EXPECT_EQ(f.recordCount(low, high), 3);
  EXPECT_EQ(f.recordCount(), 5);
  const int64_t dataOnly = f.fileSize(1);
  EXPECT_GT(dataOnly, 0);
  EXPECT_GT(f.fileSize(0), dataOnly);

  // Resources: a missing one is no error; a written one reads back.
  EXPECT_EQ(f.readResRec(70000, 3), 0);
  f.setResBufferSize(5);
  std::memcpy(f.getResBuffer(nullptr), "hello", 5);
  {
    CtTransProc tp;
    ASSERT_EQ(f.updateResRec(70000, 3), 1);  // added through the second call
    std::memcpy(f.getResBuffer(nullptr), "HELLO", 5);
    ASSERT_EQ(f.updateResRec(70000, 3), 1);
  }
  f.setResBufferSize(0);
  ASSERT_EQ(f.readResRec(70000, 3), 1);
  int len = 0;
  const uint8_t* data = f.getResBuffer(&len);
  ASSERT_EQ(len, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 5), "HELLO");
  EXPECT_EQ(f.getResNo(), 3);

  // Transaction logging off and on again.
  ASSERT_EQ(f.setTransProcMode(2, 0), 1);
  CtArgs a{};
  a.i[0] = f.dataFileNo();
  a.i[1] = engine::ITEM_MODE;
  EXPECT_EQ(ctGate(engine::FN_FILE_ITEM, &a) & engine::MODE_TRAN_LOG, 0);
  EXPECT_EQ(def.ifil().dfilmod & engine::MODE_TRAN_LOG, 0);
  ASSERT_EQ(f.setTransProcMode(0, 2), 1);
  EXPECT_EQ(ctGate(engine::FN_FILE_ITEM, &a) & engine::MODE_TRAN_LOG, engine::MODE_TRAN_LOG);
  EXPECT_TRUE(ui_.reports.empty());

  // A set number outside 0..9 is an internal fault.
  ui_.answerReport(IDIGNORE);
  f.changeSet(10);
  EXPECT_EQ(reportsOf(2005), 1);
}

TEST_F(CtFileTest, StoredModeBit0x80IsClearedOnOpen) {
  FeeDef def;
  CtArgs a{};
  {
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    fill(f);
    a.i[0] = f.dataFileNo();
    a.i[1] = engine::ITEM_MODE;
    const int32_t mode = ctGate(engine::FN_FILE_ITEM, &a);
    CtArgs set{};
    set.i[0] = f.dataFileNo();
    set.i[1] = mode | engine::MODE_STALE;
    ASSERT_EQ(ctGate(engine::FN_SET_MODE, &set), 0);
    ASSERT_NE(ctGate(engine::FN_FILE_ITEM, &a) & engine::MODE_STALE, 0);
  }
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  a.i[0] = f.dataFileNo();
  EXPECT_EQ(ctGate(engine::FN_FILE_ITEM, &a) & engine::MODE_STALE, 0);
  EXPECT_EQ(f.recordCount(), 5);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, NumberedDataOnlyAddsAndARebuildLeaveTheCounterAheadOfTheRecords) {
  // The conversion's path: create, copy records without the indexes (the
  // file object numbers them), rebuild, then add as the program does.
  FeeDef def;
  {
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    ASSERT_EQ(f.add("ADAMS", 1, 1), 1);
    ASSERT_EQ(f.add("BAKER", 2, 1), 1);
  }
  {
    TestFile copy(&def, path("vlfee"), CTF_DATA_ONLY_NUMBERED);
    ASSERT_TRUE(copy.opened);
    EXPECT_EQ(copy.lastSerial, 2);
    ASSERT_EQ(copy.add("CLARK", 3, 1), 1);
    ASSERT_EQ(copy.add("DAVIS", 4, 1), 1);
    ASSERT_EQ(copy.add("EVANS", 5, 1), 1);
    EXPECT_EQ(copy.lastSerial, 5);
  }
  {
    // A second copying open goes on from the numbers already given.
    TestFile copy(&def, path("vlfee"), CTF_DATA_ONLY_NUMBERED);
    ASSERT_TRUE(copy.opened);
    EXPECT_EQ(copy.lastSerial, 5);
  }
  {
    TestFile only(&def, path("vlfee"), CTF_DEF_ONLY);
    ASSERT_TRUE(only.opened);
    EXPECT_EQ(only.rebuild(0), 1);
  }
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.recordCount(), 5);
  ASSERT_EQ(f.add("FOX", 6, 1), 1);
  EXPECT_EQ(f.getCurrSeqNo(), 6);
  ASSERT_EQ(f.findClient("EVANS"), 1);
  EXPECT_EQ(f.getCurrSeqNo(), 5);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtFileTest, AnAddWhoseSequenceNumberIsInUseIsReportedNotTakenForADuplicate) {
  FeeDef def;
  TestFile f(&def, path("vlfee"));
  ASSERT_TRUE(f.opened);
  fill(f);
  // Put the file's counter behind its records.
  CtArgs a{};
  a.i[0] = f.dataFileNo();
  a.i[1] = 2;
  a.i[2] = engine::ITEM_SERIAL;
  ASSERT_EQ(ctGate(engine::FN_SET_HEADER, &a), 0);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(f.add("FOX", 1, 1), 0);
  EXPECT_EQ(f.ctErr, engine::CT_SERIAL_USED);
  EXPECT_EQ(reportsOf(1340), 1);
  EXPECT_EQ(f.recordCount(), 5);
  // A true duplicate is still no error.
  a.i[1] = 5;
  ASSERT_EQ(ctGate(engine::FN_SET_HEADER, &a), 0);
  EXPECT_EQ(f.add("CLARK", 1, 1), 0);
  EXPECT_EQ(f.ctErr, engine::CT_KDUP);
  EXPECT_EQ(reportsOf(1340), 1);
  ASSERT_EQ(f.add("FOX", 1, 1), 1);
  EXPECT_EQ(f.getCurrSeqNo(), 6);
}

}  // namespace
}  // namespace vr::test
